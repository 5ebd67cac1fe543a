#pragma once
// A gridded point source for the structured import's tests: the file holds
// "rows columns"; the scene is a station inside a box room, posed in the
// world. Pixel (row, column) looks along a direction off its nominal angle by
// up to 0.35 pixel, some pixels hold no point (not delivered), and colour and
// intensity are fixed functions of the pixel (the colour smooth, as the
// cache keeps colour as a JPEG). The columns run from azimuth
// pi/2 downward through +-pi (the azimuths the source gives wrap there), the
// rows from the top down. It splits into ranges of rows.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>

#include "importlibrary/FileReaderFactory.h"
#include "importlibrary/StructuredDataSource.h"
#include "importlibrary/StructuredDataSourceProcessor.h"
#include "platform/common/QvQuaternion.h"
#include "platform/common/QvUtf8.h"
#include "support/Files.h"

namespace qvtest {

struct GridScene {
  uint64_t rows = 0;
  uint64_t columns = 0;

  // Angular step of both axes.
  double step() const { return 2.0 * std::numbers::pi / double(columns); }
  double azimuth(uint64_t r, uint64_t c) const {
    const double a =
        std::numbers::pi / 2 - (double(c) + 0.5) * step() + 0.35 * step() * std::sin(double(r) * 1.3 + double(c) * 0.7);
    return std::remainder(a, 2.0 * std::numbers::pi);
  }
  double elevation(uint64_t r, uint64_t c) const {
    return (double(rows) / 2 - double(r) - 0.5) * step() + 0.35 * step() * std::cos(double(r) * 0.9 + double(c) * 1.7);
  }
  // A patch of sky and scattered drop-outs give no point.
  static bool valid(uint64_t r, uint64_t c) { return !(r < 8 && c >= 96 && c < 160) && (r * 13 + c * 7) % 251 != 0; }
  // Distance to the room's walls (the scanner stands off its centre).
  double range(uint64_t r, uint64_t c) const {
    const double a = azimuth(r, c), e = elevation(r, c);
    const double d[3] = {std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), std::sin(e)};
    const double low[3] = {-5.0, -3.0, -1.5}, high[3] = {7.0, 6.0, 2.5};
    double out = 1e9;
    for (int k = 0; k < 3; ++k) {
      if (d[k] > 1e-12) out = std::min(out, high[k] / d[k]);
      if (d[k] < -1e-12) out = std::min(out, low[k] / d[k]);
    }
    return out;
  }
  static void colour(uint64_t r, uint64_t c, uint8_t& red, uint8_t& green, uint8_t& blue) {
    red = uint8_t(40 + (r * 160) / 128);
    green = uint8_t(20 + (c * 200) / 400);
    blue = uint8_t(140);
  }
  static float intensity(uint64_t r, uint64_t c) { return float((r * 31 + c * 17) % 1000) + 0.25f; }
  static constexpr double kIntensityMin = 0.0;
  static constexpr double kIntensityMax = 1000.0;
  static constexpr std::array<double, 3> kTranslation{100.5, -20.25, 3.0};
  static Korveth::Nexmora::Foundation::QvQuaternion rotation() {
    return Korveth::Nexmora::Foundation::QvQuaternion::fromAxisAngle({0.2, -0.3, 1.0}, 0.8);
  }
};

class GeneratedGridSource : public Korveth::Nexmora::ImportExport::StructuredDataSource {
 public:
  using QvScanMetaData = Korveth::Nexmora::Foundation::QvScanMetaData;

  explicit GeneratedGridSource(std::wstring path, uint64_t firstRow = 0, uint64_t endRow = UINT64_MAX,
                               bool opened = false)
      : path_(std::move(path)), firstRow_(firstRow), endRow_(endRow) {
    if (opened) open();
  }
  uint64_t getNumPoints() const override { return (endRow_ - firstRow_) * scene_.columns; }
  double getProgress() const override {
    const uint64_t total = getNumPoints();
    return total == 0 ? 1.0 : double(next_ - firstRow_ * scene_.columns) / double(total);
  }
  void getStatusText(std::wstring& text) const override { text = L"Reading"; }
  bool open() override {
    std::istringstream in(readFile(std::filesystem::path(Korveth::Nexmora::Foundation::toUtf8(path_))));
    if (!(in >> scene_.rows >> scene_.columns)) {
      errorCode_ = 1;
      return false;
    }
    endRow_ = std::min(endRow_, scene_.rows);
    firstRow_ = std::min(firstRow_, endRow_);
    next_ = firstRow_ * scene_.columns;
    meta_.capabilities = QvScanMetaData::kColour | QvScanMetaData::kIntensity;
    opened_ = true;
    return true;
  }
  bool close() override {
    opened_ = false;
    return true;
  }
  bool readNextPoint() override {
    if (!opened_) return false;
    while (next_ < endRow_ * scene_.columns) {
      const uint64_t i = next_++;
      row_ = i / scene_.columns;
      column_ = i % scene_.columns;
      if (GridScene::valid(row_, column_)) return true;
    }
    return false;
  }
  void getPosition(double& x, double& y, double& z) const override {
    double r, a, e;
    getSpherical(r, a, e);
    x = r * std::cos(e) * std::cos(a);
    y = r * std::cos(e) * std::sin(a);
    z = r * std::sin(e);
  }
  void getColor(uint8_t& r, uint8_t& g, uint8_t& b) const override { GridScene::colour(row_, column_, r, g, b); }
  void getIntensity(float& v) const override { v = GridScene::intensity(row_, column_); }
  void getClassification(uint8_t& c) const override { c = 0; }
  void getTimestamp(double& t) const override { t = 0.0; }
  const QvScanMetaData* getScanMetaData() const override { return &meta_; }
  std::vector<ReadRange> getReadRanges(unsigned maxRanges) const override {
    std::vector<ReadRange> out;
    if (maxRanges < 2 || scene_.rows < 2) return out;
    const uint64_t step = (scene_.rows + maxRanges - 1) / maxRanges;
    for (uint64_t b = 0; b < scene_.rows; b += step) out.push_back({b, std::min(scene_.rows, b + step)});
    return out;
  }
  std::unique_ptr<IQvUserDataSource> openRange(const ReadRange& r) const override {
    return std::make_unique<GeneratedGridSource>(path_, r.begin, r.end, true);
  }

  void getPixel(uint64_t& row, uint64_t& column) const override {
    row = row_;
    column = column_;
  }
  void getSpherical(double& range, double& azimuth, double& elevation) const override {
    range = scene_.range(row_, column_);
    azimuth = scene_.azimuth(row_, column_);
    elevation = scene_.elevation(row_, column_);
  }
  void getGridSize(uint64_t& rows, uint64_t& columns) const override {
    rows = scene_.rows;
    columns = scene_.columns;
  }
  void getScanTransform(std::array<double, 3>& translation, std::array<double, 3>& eulerAngles) const override {
    translation = GridScene::kTranslation;
    const auto q = GridScene::rotation();
    eulerAngles = eulerAnglesFromQuaternion(q.w, q.x, q.y, q.z);
  }
  void getIntensityRange(double& min, double& max) const override {
    min = GridScene::kIntensityMin;
    max = GridScene::kIntensityMax;
  }

 private:
  std::wstring path_;
  uint64_t firstRow_;
  uint64_t endRow_;
  uint64_t next_ = 0;
  uint64_t row_ = 0;
  uint64_t column_ = 0;
  bool opened_ = false;
  GridScene scene_;
  QvScanMetaData meta_;
};

// Registers the generated grid under ".grid", read by `Processor`.
template <class Processor = Korveth::Nexmora::ImportExport::StructuredDataSourceProcessor>
void registerGeneratedGrid(Korveth::Nexmora::ImportExport::FileReaderFactory& factory) {
  using namespace Korveth::Nexmora::ImportExport;
  factory.registerReader(
      L".grid",
      [](const std::wstring&, FileReaderFactory::DataSourceSlot& slot, const ScanImportData& data,
         const std::wstring&) -> std::unique_ptr<PointCloudProcessor> {
        auto source = std::make_unique<GeneratedGridSource>(data.sourcePath);
        auto processor = std::make_unique<Processor>(source.get(), data.sourcePath);
        slot = std::move(source);
        return processor;
      },
      [](const std::wstring&) { return false; });
}

}  // namespace qvtest
