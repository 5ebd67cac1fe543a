/*
 * Opening a source reads the total from the file and clips the half-open index range from first_
 * to end_ to it. Each readNextPoint then moves current_ to the next index, and the getters work
 * out their values from current_ alone. No point data is stored, so a point has the same values
 * whether one source reads the whole file or several sources made by openRange read parts of it.
 * Reading needs a successful open first, and getReadRanges gives nothing until open has set
 * total_.
 */
#pragma once
// A point source for the converter's tests: the file holds one number, the
// count of points; point i is a fixed function of i. It splits into point
// ranges, so it exercises the parallel read as the LAS reader does.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "importlibrary/DataSourceProcessor.h"
#include "importlibrary/FileReaderFactory.h"
#include "platform/common/IQvUserDataSource.h"
#include "platform/common/QvUtf8.h"
#include "support/Files.h"

namespace qvtest {

using Korveth::Nexmora::Foundation::IQvUserDataSource;
using Korveth::Nexmora::Foundation::QvScanMetaData;

struct GeneratedPoint {
  static double x(uint64_t i) { return double(i) * 0.001; }
  static double y(uint64_t i) { return std::sin(double(i) * 0.01) * 5.0; }
  static double z(uint64_t i) { return double(i % 1000) * 0.01; }
  // The modulus keeps the value within a byte: point 250 gives 250 and point 251 gives 0 again.
  static uint8_t red(uint64_t i) { return uint8_t(i % 251); }
  static float intensity(uint64_t i) { return float(i % 4096); }
};

class GeneratedPointSource : public IQvUserDataSource {
 public:
  explicit GeneratedPointSource(std::wstring path, uint64_t first = 0, uint64_t end = UINT64_MAX, bool opened = false)
      : path_(std::move(path)), first_(first), end_(end), next_(first) {
    // A failed open leaves opened_ false, and readNextPoint then gives no points.
    if (opened) open();
    next_ = first_;
  }
  uint64_t getNumPoints() const override { return count_; }
  double getProgress() const override {
    // Progress is relative to this source's own range: for 250 to 500 with next_ at 300 it is 50 /
    // 250 = 0.2. An empty range counts as done, which also avoids dividing by zero.
    return count_ == 0 ? 1.0 : double(next_ - std::min(next_, first_)) / double(count_);
  }
  void getStatusText(std::wstring& text) const override { text = L"Reading"; }
  bool open() override {
    const std::string content = readFile(std::filesystem::path(Korveth::Nexmora::Foundation::toUtf8(path_)));
    if (content.empty()) {
      errorCode_ = 1;
      return false;
    }
    total_ = std::stoull(content);
    end_ = std::min(end_, total_);
    // A range that starts past the end must count zero points, not wrap around: with first_ 1200
    // and a total of 1000, end_ becomes 1000 and the count is 1000 - 1000 = 0.
    count_ = end_ - std::min(first_, end_);
    meta_.capabilities = QvScanMetaData::kColour | QvScanMetaData::kIntensity;
    opened_ = true;
    return true;
  }
  bool close() override {
    opened_ = false;
    return true;
  }
  bool readNextPoint() override {
    if (!opened_ || next_ >= end_) return false;
    // The getters describe the point just delivered, so current_ keeps the index from before the
    // increment.
    current_ = next_++;
    return true;
  }
  void getPosition(double& x, double& y, double& z) const override {
    x = GeneratedPoint::x(current_);
    y = GeneratedPoint::y(current_);
    z = GeneratedPoint::z(current_);
  }
  void getColor(uint8_t& r, uint8_t& g, uint8_t& b) const override {
    r = GeneratedPoint::red(current_);
    g = 7;
    b = 9;
  }
  void getIntensity(float& v) const override { v = GeneratedPoint::intensity(current_); }
  void getClassification(uint8_t& c) const override { c = 0; }
  void getTimestamp(double& t) const override { t = double(current_); }
  const QvScanMetaData* getScanMetaData() const override { return &meta_; }
  std::vector<ReadRange> getReadRanges(unsigned maxRanges) const override {
    std::vector<ReadRange> out;
    if (!splittable || maxRanges < 2 || total_ < 2) return out;
    // Rounding up keeps the number of ranges within maxRanges. For 10 points and 4 ranges the step
    // is 13 / 4 = 3, giving 0-3, 3-6, 6-9 and a shorter 9-10.
    const uint64_t step = (total_ + maxRanges - 1) / maxRanges;
    for (uint64_t b = 0; b < total_; b += step) out.push_back({b, std::min(total_, b + step)});
    return out;
  }
  std::unique_ptr<IQvUserDataSource> openRange(const ReadRange& r) const override {
    return std::make_unique<GeneratedPointSource>(path_, r.begin, r.end, true);
  }

  // Shared by all sources: while it is false, getReadRanges offers no ranges, and it stays so
  // until set back.
  static inline bool splittable = true;

 private:
  std::wstring path_;
  uint64_t first_;
  uint64_t end_;
  uint64_t next_;
  uint64_t current_ = 0;
  uint64_t total_ = 0;
  uint64_t count_ = 0;
  bool opened_ = false;
  QvScanMetaData meta_;
};

// Registers the generated source under ".gen".
inline void registerGeneratedSource(Korveth::Nexmora::ImportExport::FileReaderFactory& factory) {
  using namespace Korveth::Nexmora::ImportExport;
  factory.registerReader(
      L".gen",
      [](const std::wstring&, FileReaderFactory::DataSourceSlot& slot, const ScanImportData& data,
         const std::wstring&) -> std::unique_ptr<PointCloudProcessor> {
        // The slot owns the source and the processor gets a plain pointer to it, so the slot must
        // be filled first.
        slot = std::make_unique<GeneratedPointSource>(data.sourcePath);
        return std::make_unique<DataSourceProcessor<ExtendedOctreeImportPoint>>(slot.get(), data.sourcePath, 0);
      },
      [](const std::wstring&) { return false; });
}

}  // namespace qvtest
