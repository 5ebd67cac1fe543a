#pragma once
// E57DataSource: the points of one 3-D scan of an E57 file, one at a time.
//
// Which scan: a file of one scan is read whatever the import calls it; in a
// file of several, the scan whose import name (e57ScanNames) equals the
// entry's scan name. A name that none has fails the open.
//
// Per point: the position (cartesian coordinates, or the spherical ones
// turned into cartesian when the scan has no cartesian fields) in the file's
// frame, that is after the scan's pose; the colour brought from the file's
// colour limits to 0-255 (black for a point whose colour is marked invalid);
// the intensity as the file stores it (the scan file keeps the source's
// range and records it); the time stamp. Records whose coordinates are
// marked invalid or direction-only are no points: they are skipped and
// counted (getSkippedRecordCount).
//
// A gridded scan (row and column index in every record) is read by
// E57StructuredDataSource instead: its points stay in the scan's own frame
// and the pose goes to the scan file's header (a structured scan keeps its
// transform apart from its points).
//
// A read that fails (a damaged page or packet) ends the points with error
// code 2: what was read is not the whole scan.
//
// The source may be split for parallel reading into runs of records that
// the file's packets allow to decode apart.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "importlibrary/StructuredDataSource.h"
#include "platform/common/IQvUserDataSource.h"
#include "platform/common/QvRotationMatrix.h"
#include "platform/e57/E57Reader.h"

namespace Korveth::Nexmora::ImportExport {

// The import names of the file's scans, in the file's order: each scan's own
// name made safe as a file name (ImportUtils::sanitizeScanName), an unnamed
// scan the file's supported base name followed by "-" and its number from 1,
// and a name met before (compared without regard to case) followed by "-"
// and the smallest number from 2 that makes it new. Empty when the file
// cannot be read as E57.
std::vector<std::wstring> e57ScanNames(const std::wstring& path, const E57::E57Reader& reader);
std::vector<std::wstring> e57ScanNames(const std::wstring& path);

// The index of the scan the import named `scanName`; a file of one scan
// answers 0 for any name. -1 when none is.
int findE57Scan(const std::wstring& path, const E57::E57Reader& reader, const std::wstring& scanName);

// How a scan's records become point attributes: the colour limits and the
// rotation of the pose.
struct E57PointMapping {
  std::array<double, 3> colourMinimum{0.0, 0.0, 0.0};
  std::array<double, 3> colourScale{1.0, 1.0, 1.0};  // 255 / (maximum - minimum)
  Foundation::QvRotationMatrix rotation;             // identity
  std::array<double, 3> translation{0.0, 0.0, 0.0};
  bool applyPose = false;

  static E57PointMapping of(const E57::E57ScanInfo& scan, bool applyPose);
  uint8_t colour(int channel, double value) const noexcept;
};

// The reading shared by the two E57 sources, over the interface `Base`
// (IQvUserDataSource or StructuredDataSource).
template <class Base>
class E57SourceBase : public Base {
 public:
  ~E57SourceBase() override;

  uint64_t getNumPoints() const override { return end_ - begin_; }
  double getProgress() const override;
  void getStatusText(std::wstring& text) const override;
  bool open() override;
  bool close() override;
  bool readNextPoint() override;
  void getPosition(double& x, double& y, double& z) const override;
  void getColor(uint8_t& r, uint8_t& g, uint8_t& b) const override;
  void getIntensity(float& intensity) const override;
  void getClassification(uint8_t& classification) const override { classification = 0; }
  void getTimestamp(double& timestamp) const override;
  const Foundation::QvScanMetaData* getScanMetaData() const override { return &meta_; }
  std::vector<Foundation::IQvUserDataSource::ReadRange> getReadRanges(unsigned maxRanges) const override;
  uint64_t getSkippedRecordCount() const override { return skipped_; }

  // After open: the scan read.
  const E57::E57ScanInfo* getScanInfo() const noexcept;
  int getScanIndex() const noexcept { return scan_; }
  // Why the last open or read failed (Ok when none did).
  E57::E57Status getStatus() const noexcept { return status_; }

 protected:
  E57SourceBase(std::wstring path, std::wstring scanName, bool applyPose);
  // A source over records [begin, end) of an opened file's scan.
  E57SourceBase(std::shared_ptr<const E57::E57Reader> reader, std::wstring path, int scan, uint64_t begin, uint64_t end,
                bool applyPose);

  // Checks of the opened scan by a derived source; false fails the open.
  virtual bool acceptScan(const E57::E57ScanInfo& /*scan*/) { return true; }
  // Whether the current record is a point of the source; false skips it.
  virtual bool acceptRecord(size_t /*index*/) { return true; }
  // The record of the current point in the batch.
  size_t current() const noexcept { return at_ - 1; }

  bool openFile();
  bool openRecords();
  // Makes the next record current; false at the end or on failure.
  bool nextRecord();
  // Whether the current record holds a point, and its position in the
  // scan's own frame.
  bool currentPoint(double& x, double& y, double& z) const;

  std::wstring path_;
  std::wstring scanName_;
  std::shared_ptr<const E57::E57Reader> reader_;
  std::unique_ptr<E57::E57RecordReader> records_;
  int scan_ = -1;
  uint64_t begin_ = 0;
  uint64_t end_ = 0;
  bool isRange_ = false;
  bool applyPose_ = true;
  E57PointMapping mapping_;
  E57::E57PointBatch batch_;
  size_t at_ = 0;  // the current record of the batch, plus one
  uint64_t consumed_ = 0;
  uint64_t skipped_ = 0;
  double position_[3] = {0.0, 0.0, 0.0};
  Foundation::QvScanMetaData meta_;
  E57::E57Status status_ = E57::E57Status::Ok;
};

class E57DataSource : public E57SourceBase<Foundation::IQvUserDataSource> {
 public:
  E57DataSource(std::wstring path, std::wstring scanName);
  std::unique_ptr<IQvUserDataSource> openRange(const ReadRange& range) const override;

 private:
  E57DataSource(std::shared_ptr<const E57::E57Reader> reader, std::wstring path, int scan, uint64_t begin,
                uint64_t end);
};

// The points of a gridded scan in the scan's own frame, with their pixels
// (row and column index less the grid's first ones) and directions; the
// pose is the scan's transform. Records outside the grid are skipped. The
// grid is its index bounds, refused (the open fails) when an axis is empty
// or the grid holds more than 8 cells per record of the scan plus 2^24.
class E57StructuredDataSource : public E57SourceBase<StructuredDataSource> {
 public:
  E57StructuredDataSource(std::wstring path, std::wstring scanName);
  std::unique_ptr<IQvUserDataSource> openRange(const ReadRange& range) const override;

  void getPixel(uint64_t& row, uint64_t& column) const override;
  void getSpherical(double& range, double& azimuth, double& elevation) const override;
  void getGridSize(uint64_t& rows, uint64_t& columns) const override;
  void getScanTransform(std::array<double, 3>& translation, std::array<double, 3>& eulerAngles) const override;
  void getIntensityRange(double& min, double& max) const override;

 private:
  E57StructuredDataSource(std::shared_ptr<const E57::E57Reader> reader, std::wstring path, int scan, uint64_t begin,
                          uint64_t end);
  bool acceptScan(const E57::E57ScanInfo& scan) override;
  bool acceptRecord(size_t index) override;

  int64_t firstRow_ = 0;
  int64_t firstColumn_ = 0;
  uint64_t rows_ = 0;
  uint64_t columns_ = 0;
};

}  // namespace Korveth::Nexmora::ImportExport
