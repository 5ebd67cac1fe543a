#pragma once
// ImportStatusData: the import library's record of one scan while it is
// imported: its folders, the header facts of the scan file to write, the
// attributes its points carry, its temporary point files, its counts and its
// outcome. One record per scan name, shared (std::shared_ptr) by the status
// manager, the processor and the indexer; the thread that converts a scan
// writes it, others read its outcome once the conversion has ended.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include "platform/common/QvCode.h"

namespace Korveth::Nexmora::Data {
class StructuredScanRaster;
}

namespace Korveth::Nexmora::ImportExport {

class CoordinateReferenceSystemFilter;

// Kind of the records of a scan's temporary point files.
enum class TempPointKind : uint8_t { Basic = 0, Extended = 1, Structured = 2 };

class ImportStatusData {
 public:
  explicit ImportStatusData(std::wstring name) : name_(std::move(name)) {}

  const std::wstring& getName() const noexcept { return name_; }

  void setTempFolder(const std::wstring& folder) { tempFolder_ = folder; }
  const std::wstring& getTempFolder() const noexcept { return tempFolder_; }
  void setOutputFolder(const std::wstring& folder) { outputFolder_ = folder; }
  const std::wstring& getOutputFolder() const noexcept { return outputFolder_; }

  // Scan-to-world transform of a structured scan (Euler angles in radians).
  std::array<double, 3> translation{0, 0, 0};
  std::array<double, 3> eulerAngles{0, 0, 0};
  uint32_t pointFormat = 0;
  bool terrestrial = true;
  uint32_t rowCount = 0;
  uint32_t columnCount = 0;
  double maxAzimuth = -std::numbers::pi;
  double minAzimuth = std::numbers::pi;
  double maxElevation = -std::numbers::pi / 2;
  double minElevation = std::numbers::pi / 2;
  std::wstring coordinateSystem;
  uint8_t structured = 0;
  uint8_t attributeFlags = 0;  // 1 colour, 2 normals, 4 intensity, 8 classification, 16 timestamps
  std::shared_ptr<CoordinateReferenceSystemFilter> crsFilter;
  float rangeLow = 999999.0f;  // an empty range until filled
  float rangeHigh = -999999.0f;
  uint64_t counterA = 0;
  uint64_t counterB = 0;
  uint8_t filled = 0;

  // The range image of a structured scan, from its processor until its
  // raster cache is written.
  std::shared_ptr<Data::StructuredScanRaster> rangeImage;

  // The temporary point files of the scan, in point order, and the kind of
  // their records.
  std::vector<std::wstring> tempFiles;
  TempPointKind tempKind = TempPointKind::Extended;

  // Counts of the conversion.
  uint64_t pointsRead = 0;        // points the source gave
  uint64_t pointsKept = 0;        // points written to the temporary files
  uint64_t droppedNonFinite = 0;  // positions that were not finite
  uint64_t droppedByClip = 0;     // points outside the range or intensity clip
  uint64_t skippedRecords = 0;    // records of the source that held no point
  // Seconds the conversion spent reading the source, writing the scan file
  // and writing a structured scan's raster cache.
  double readSeconds = 0.0;
  double indexSeconds = 0.0;
  double cacheSeconds = 0.0;

  // Forgets what an earlier conversion of the scan found (its kind, grid,
  // transform, coordinate system and filter, attributes, counts and
  // temporary files), so that converting the scan again starts afresh.
  void clearScanFacts() {
    translation = {0, 0, 0};
    eulerAngles = {0, 0, 0};
    pointFormat = 0;
    terrestrial = true;
    rowCount = columnCount = 0;
    maxAzimuth = -std::numbers::pi;
    minAzimuth = std::numbers::pi;
    maxElevation = -std::numbers::pi / 2;
    minElevation = std::numbers::pi / 2;
    coordinateSystem.clear();
    structured = 0;
    attributeFlags = 0;
    crsFilter.reset();
    rangeLow = 999999.0f;
    rangeHigh = -999999.0f;
    rangeImage.reset();
    tempFiles.clear();
    tempKind = TempPointKind::Extended;
    pointsRead = pointsKept = droppedNonFinite = droppedByClip = skippedRecords = 0;
    readSeconds = indexSeconds = cacheSeconds = 0.0;
  }

  // The outcome; 101 until a conversion succeeds.
  Foundation::QvCode getResultCode() const noexcept { return result_.load(std::memory_order_acquire); }
  void setResultCode(Foundation::QvCode code) noexcept { result_.store(code, std::memory_order_release); }

  // The scan file written (empty until it is).
  std::wstring getOutputScanPath() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return outputScanPath_;
  }
  void setOutputScanPath(const std::wstring& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    outputScanPath_ = path;
  }

 private:
  std::wstring name_;
  std::wstring tempFolder_;
  std::wstring outputFolder_;
  std::atomic<Foundation::QvCode> result_{Foundation::QV_FAILURE};
  mutable std::mutex mutex_;
  std::wstring outputScanPath_;
};

}  // namespace Korveth::Nexmora::ImportExport
