#pragma once
// TextDataSource: the points of a text point file (".pts", ".xyz", ".txt"),
// one point a line, read as the scan's text settings say.
//
// - The first `headerLines` lines are skipped whatever they hold; a UTF-8
//   byte order mark before them is dropped.
// - The blank delimiter (" ", or an empty one) separates fields by runs of
//   blanks and tabs, and blanks and tabs before the first field are ignored.
//   Any other delimiter separates single fields (",," gives an empty field);
//   blanks around such a field are not part of it.
// - A field is a number when the whole field is one in the C locale's syntax
//   (optional sign, digits with '.', optional exponent, "inf", "nan"). Column
//   k has kind `columnKinds[k]`; columns past the kinds given, and columns of
//   the ignored kind, are not read at all.
// - A line gives a point when it has a field for every column whose kind is
//   read and each of those is a number. Other lines (text, too few fields, a
//   line longer than kMaxLineBytes) are skipped and counted; lines that hold
//   only blanks are skipped without being counted.
// - Positions are the X, Y, Z fields times the scale, given as they are
//   (also when they are not finite). Colours are R, G, B rounded and clamped
//   to 0..255, classification alike; intensity keeps the file's range (the
//   metadata records the least and the greatest seen); normals are V1..V3.
//   Attributes without a column read 0 (normals: none).
// - A file in UTF-16 (a byte order mark FF FE or FE FF, or NUL bytes in its
//   first 4 KiB) is refused by `open`: it is not a text this source reads.
//
// The file is read through a buffer of fixed size: memory does not grow with
// the file or with its lines. The source can be split for parallel reading
// into byte ranges that begin at line starts after the header lines.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "importlibrary/ScanImportData.h"
#include "platform/common/IQvUserDataSource.h"

namespace Korveth::Nexmora::ImportExport {

class TextDataSource : public Foundation::IQvUserDataSource {
 public:
  // Lines longer than this (without their line end) hold no point and are skipped.
  static constexpr size_t kMaxLineBytes = size_t(64) << 10;
  // Ranges smaller than this are not made (a smaller file is read as one).
  static constexpr uint64_t kDefaultMinimumRangeBytes = uint64_t(4) << 20;

  TextDataSource(std::wstring path, ScanTextSettings settings);
  ~TextDataSource() override;

  // Whether `path` is a file this source can open: a regular file that is
  // not UTF-16 and has no NUL bytes in its first 4 KiB.
  static bool isReadableTextFile(const std::wstring& path);

  const std::wstring& getPath() const noexcept { return path_; }
  // The least size of the ranges getReadRanges makes (at least 1).
  void setMinimumRangeBytes(uint64_t bytes) noexcept { minimumRangeBytes_ = bytes == 0 ? 1 : bytes; }

  // An estimate from the line lengths of the file's first 64 KiB; exact for
  // a file that short (lines, not points: skipped lines are counted in).
  uint64_t getNumPoints() const override { return estimatedPoints_; }
  // The share of the source's bytes read.
  double getProgress() const override;
  void getStatusText(std::wstring& text) const override;
  bool open() override;
  bool close() override;
  bool readNextPoint() override;
  void getPosition(double& x, double& y, double& z) const override;
  void getColor(uint8_t& r, uint8_t& g, uint8_t& b) const override;
  void getIntensity(float& intensity) const override;
  bool getNormal(float& nx, float& ny, float& nz) const override;
  void getClassification(uint8_t& classification) const override;
  void getTimestamp(double& timestamp) const override;
  // The attributes the columns give; the intensities seen, by this source
  // and, for the source the ranges were made from, by its range sources
  // that have read to their end.
  const Foundation::QvScanMetaData* getScanMetaData() const override;

  // Byte ranges of the lines after the header lines, each beginning at a
  // line start, at most `maxRanges`, none smaller than the minimum range
  // size (so a small file gives one range). None before a successful open.
  std::vector<ReadRange> getReadRanges(unsigned maxRanges) const override;
  // A source that reads the lines that begin inside `range` (a begin that
  // is not a line start moves to the next one; the header is never read).
  std::unique_ptr<Foundation::IQvUserDataSource> openRange(const ReadRange& range) const override;
  uint64_t getSkippedRecordCount() const override { return skipped_; }

 private:
  struct Shared;
  class LineReader;

  TextDataSource(std::shared_ptr<Shared> shared, uint64_t begin, uint64_t end);
  // Reads the line's fields into values_ and takes them; false when the
  // line gives no point.
  bool parseLine(const char* begin, const char* end);
  void allocateFields();
  double valueOf(uint32_t kind) const noexcept;
  void finishRange();

  std::wstring path_;
  ScanTextSettings settings_;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<LineReader> reader_;
  uint64_t begin_ = 0;
  uint64_t end_ = 0;
  uint64_t minimumRangeBytes_ = kDefaultMinimumRangeBytes;
  uint64_t estimatedPoints_ = 0;
  uint64_t skipped_ = 0;
  bool isRange_ = false;
  bool finished_ = false;
  mutable Foundation::QvScanMetaData meta_;

  // The point last read: its values by column.
  std::vector<double> values_;
  std::vector<const char*> fieldBegins_;
  std::vector<const char*> fieldEnds_;
  bool hasNormals_ = false;
  bool hasIntensity_ = false;
};

}  // namespace Korveth::Nexmora::ImportExport
