#pragma once
// LASDataSource: the points of one LAS or LAZ file, read through the LASzip
// interface of platform/laszip, one at a time.
//
// Per point it answers the position (the file's scaled integers, times the
// unit scale that gives metres), the colour (16-bit colour brought to 8 bits;
// without colour a grey from the intensity), the intensity, the class and
// the GPS time; per file the point count, the attributes found (colour and
// timestamps from the point format when the file is opened, intensity and
// classification once a point has a non-zero one: they are complete after
// the last point), the horizontal coordinate-system code and the linear
// unit of its GeoKeys.
//
// Colour: a file stores 16-bit colour (values up to 65535) or 8-bit colour
// in 16-bit fields. From the first point of the file with a component above
// 255 on, every point's colour is shifted right by 8 bits; points before it
// keep their values.
//
// The header's point count ends the reading; a file that holds fewer points
// ends at its last complete point (what was read stays valid).
//
// The source may be split for parallel reading: LAS files into runs of
// points, LAZ files into runs of whole chunks (each range opens a reader of
// its own and seeks to its first chunk, decoding only its own chunks). A LAZ
// file without a usable chunk table is read in one piece. So that a range's
// colours are those of the whole file read in order, the file's first point
// with a component above 255 is looked for once before ranges are handed
// out (by several readers side by side, all stopping once one finds it: at
// once in a 16-bit file; a whole extra pass only in an 8-bit one).
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "importlibrary/ScanImportData.h"
#include "platform/common/IQvUserDataSource.h"
#include "platform/common/QvString.h"
#include "platform/laszip/LaszipApi.h"

namespace Korveth::Nexmora::ImportExport {

class LASDataSource : public Foundation::IQvUserDataSource {
 public:
  static constexpr uint32_t kNoCode = 0xFFFFFFFFu;

  // What the GeoKey directories of a header give. Keys count only with tag
  // location 0 (their value in the key itself); the values 0 and 32767
  // (undefined, user-defined) give no code. A projected system (key 3072)
  // replaces any code before it; a geographic one (2048) counts only while
  // no system has been found.
  struct GeoKeys {
    uint32_t horizontalCsCode = kNoCode;
    uint32_t linearUnitCode = 9001;
    uint32_t angularUnitCode = 9101;
  };
  static GeoKeys readGeoKeys(const laszip_header_struct& header);
  // The WKT of a header's coordinate-system record ("LASF_Projection" 2112,
  // among the VLRs first, then the extended VLRs), up to its first NUL;
  // empty when there is none.
  static std::wstring readWkt(const laszip_header_struct& header);
  // Whether the header's global encoding says that the coordinate system is
  // given as WKT (bit 4, LAS 1.4).
  static bool isWktEncoded(const laszip_header_struct& header) noexcept { return (header.global_encoding & 0x10) != 0; }

  // The source of the scan's source path; nothing is opened yet.
  explicit LASDataSource(const ScanImportData& data);
  explicit LASDataSource(std::wstring path);
  ~LASDataSource() override;

  uint64_t getNumPoints() const override { return pointCount_; }
  // 0.0 before open; points read / point count (1.0 for a file of no points).
  double getProgress() const override;
  // "Initializing "<path>"" before the first point, "Reading "<path>"" after.
  void getStatusText(std::wstring& text) const override;
  bool open() override;
  // Always true; the reader is destroyed whatever its close answers, and a
  // later open opens the file afresh.
  bool close() override;
  bool readNextPoint() override;
  void getPosition(double& x, double& y, double& z) const override;
  void getColor(uint8_t& r, uint8_t& g, uint8_t& b) const override;
  void getIntensity(float& intensity) const override;
  // Formats 0 to 5: the class of the record's low 5 bits; formats 6 to 10:
  // the full class byte.
  void getClassification(uint8_t& classification) const override;
  void getTimestamp(double& timestamp) const override;
  const Foundation::QvScanMetaData* getScanMetaData() const override { return &meta_; }
  uint32_t getCoordinateSystemCode() const override { return horizontalCsCode_; }
  uint32_t getLinearUnitCode() const override { return linearUnitCode_; }
  uint32_t getAngularUnitCode() const noexcept { return angularUnitCode_; }
  // The WKT of the file's coordinate-system record (readWkt) and whether
  // the header says it is the file's system; known once open.
  const std::wstring& getWkt() const noexcept { return wkt_; }
  bool isWktEncoded() const noexcept { return wktEncoded_; }
  // The system the import reads the file in; the unit scale becomes its
  // horizontal unit in metres, or without one (empty text, a geographic or
  // unknown system) the GeoKeys' linear unit in metres.
  void setCoordinateSystem(const std::wstring& text) override;
  double getUnitScale() const noexcept { return unitScale_; }
  const std::wstring& getPath() const noexcept { return path_; }

  std::vector<ReadRange> getReadRanges(unsigned maxRanges) const override;
  std::unique_ptr<IQvUserDataSource> openRange(const ReadRange& range) const override;

 private:
  struct Reader {
    laszip_POINTER handle = nullptr;
    laszip_header_struct* header = nullptr;
    laszip_point_struct* point = nullptr;
  };
  // How the file splits: its point count, and the first point of each of
  // its chunks (LAZ with a usable chunk table) or none.
  struct Layout {
    bool loaded = false;
    bool compressed = false;
    bool hasRgb = false;
    uint64_t pointCount = 0;
    std::vector<uint64_t> chunkStarts;
  };
  static bool openReader(const std::wstring& path, Reader& reader, bool* compressed = nullptr);
  static void destroyReader(Reader& reader);
  bool isOpen() const noexcept { return opened_ != 0 && reader_.point != nullptr; }
  void applyUnitScale();
  // The layout, read once (the caller holds splitMutex_); false when the
  // file cannot be opened.
  bool loadLayout() const;
  // Pieces of [from, end) for one reader each: whole chunks, or runs of points.
  std::vector<ReadRange> piecesOf(uint64_t from, uint64_t end, size_t maxPieces) const;
  // The index of the first point with a colour component above 255 among
  // the points before `end`, or kNoIndex when none of them has one (the
  // caller holds splitMutex_).
  uint64_t firstWideColourBefore(uint64_t end) const;

  static constexpr uint64_t kNoIndex = ~uint64_t(0);

  std::wstring path_;
  Foundation::QvScanMetaData meta_;
  uint64_t pointsRead_ = 0;
  uint64_t pointCount_ = 0;
  uint32_t horizontalCsCode_ = kNoCode;
  double unitScale_ = 1.0;
  uint32_t linearUnitCode_ = 9001;
  uint32_t angularUnitCode_ = 9101;
  std::wstring wkt_;
  bool wktEncoded_ = false;
  Reader reader_;
  std::wstring coordinateSystem_;
  uint8_t opened_ = 0;

  uint8_t pointFormat_ = 0;
  bool hasRgb_ = false;
  bool extendedFormat_ = false;  // formats 6 to 10
  bool wideColour_ = false;      // a point read so far had a component above 255

  // A range's source (opened by openRange, already positioned at the
  // range's first point; its point count is the range's).
  bool isRange_ = false;
  ReadRange range_;
  bool wideBeforeRange_ = false;  // a point before the range had a colour above 255

  // What splitting the file needs, found once: its layout, and what is
  // known of the colours before the ranges.
  mutable std::mutex splitMutex_;
  mutable Layout layout_;
  mutable uint64_t colourScannedTo_ = 0;
  mutable uint64_t firstWideColour_ = kNoIndex;
};

// The coordinate-system text of a LAS or LAZ file: from its WKT when the
// header says the system is given as WKT or when its GeoKeys name no system
// (QvSpatialReferenceUtils::identifyCoordinateSystem: "EPSG:2991" when PROJ
// identifies it as that EPSG system, else the WKT itself); otherwise from
// its GeoKeys ("EPSG:26910"). Empty when the path does not exist, is neither
// ".las" nor ".laz" (any case), cannot be opened, or names no system PROJ
// knows.
Foundation::QvString getLasCoordinateSystemText(const Foundation::QvString& path);

}  // namespace Korveth::Nexmora::ImportExport
