#include "structured/Preview.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <numbers>

#include "platform/filesystem/QvReplacingFile.h"
#include "platform/io/ImageWriters.h"

namespace Korveth::Nexmora::Data {

namespace {

using std::numbers::pi;

// Canvas coordinates of an angle, rounded down. Values far outside the canvas
// are pinned to +-2^60 so that the integer arithmetic below cannot overflow
// (the bounds still lie far outside, and the canvas clip keeps only the part
// that exists).
int64_t canvasEdge(double value) {
  constexpr double kLimit = 1152921504606846976.0;  // 2^60
  if (value <= -kLimit) return -int64_t(1) << 60;
  if (value >= kLimit) return int64_t(1) << 60;
  return int64_t(std::floor(value));
}

// Index of the image sample for canvas offset `offset` of a span `span` that
// shows `count` samples: floor(offset * count / span), always below count.
uint64_t sampleIndex(uint64_t offset, uint64_t count, uint64_t span) {
  return uint64_t((unsigned __int128)offset * count / span);
}

}  // namespace

void renderLatLongPreview(const Foundation::QvSphericalModel& model, const unsigned char* rgb, unsigned char* canvas) {
  const uint64_t rows = model.getRowCount();
  const uint64_t columns = model.getColumnCount();
  if (rgb == nullptr || rows == 0 || columns == 0) return;
  const auto azimuth = model.getAzimuthParameters();
  const auto elevation = model.getElevationParameters();
  const double az1 = azimuth.first, az2 = azimuth.second;
  const double el1 = elevation.first, el2 = elevation.second;
  if (!std::isfinite(az1) || !std::isfinite(az2) || !std::isfinite(el1) || !std::isfinite(el2)) {
    return;
  }
  // The canvas always spans at least the whole sphere vertically.
  const double top = std::max(el1, pi / 2);
  const double bottom = std::min(el2, -pi / 2);
  const double verticalScale = kLatLongHeight / (top - bottom);
  const double horizontalScale = kLatLongHeight / pi;
  const int64_t x0 = canvasEdge((pi - az1) * horizontalScale);
  const int64_t x1 = canvasEdge((pi - az2) * horizontalScale);
  const int64_t y0 = canvasEdge((top - el1) * verticalScale);
  const int64_t y1 = canvasEdge((top - el2) * verticalScale);
  if (x0 >= x1 || y0 >= y1) return;
  const uint64_t width = uint64_t(x1 - x0);
  const uint64_t height = uint64_t(y1 - y0);
  // Only the part of the image's band that lies on the canvas is drawn.
  const int64_t xFrom = std::max<int64_t>(x0, 0), xTo = std::min<int64_t>(x1, kLatLongWidth);
  const int64_t yFrom = std::max<int64_t>(y0, 0), yTo = std::min<int64_t>(y1, kLatLongHeight);
  if (xFrom >= xTo || yFrom >= yTo) return;

  std::array<uint64_t, kLatLongWidth> imageColumn{};
  for (int64_t x = xFrom; x < xTo; ++x) {
    imageColumn[size_t(x)] = sampleIndex(uint64_t(x - x0), columns, width);
  }
  for (int64_t y = yFrom; y < yTo; ++y) {
    const uint64_t imageRow = sampleIndex(uint64_t(y - y0), rows, height);
    const unsigned char* source = rgb + imageRow * columns * 3;
    unsigned char* target = canvas + size_t(y) * kLatLongWidth * 4;
    for (int64_t x = xFrom; x < xTo; ++x) {
      const unsigned char* pixel = source + imageColumn[size_t(x)] * 3;
      unsigned char* out = target + size_t(x) * 4;
      out[0] = pixel[0];
      out[1] = pixel[1];
      out[2] = pixel[2];
    }
  }
}

void writeLatLongPreview(const Foundation::QvSphericalModel& model, const unsigned char* rgb,
                         const Foundation::QvString& path) {
  std::unique_ptr<unsigned char[]> canvas(new (std::nothrow) unsigned char[kLatLongBytes]());
  if (!canvas) return;
  renderLatLongPreview(model, rgb, canvas.get());
  Foundation::replaceFileContent(path.str(), canvas.get(), kLatLongBytes);
}

uint32_t renderRasterThumbnail(uint64_t rows, uint64_t columns, const unsigned char* rgb, int /*reserved*/,
                               unsigned char* out) {
  if (rows == 0 || columns == 0 || rgb == nullptr || out == nullptr) return 0;
  constexpr uint32_t side = kThumbnailSide;
  constexpr double centre = (side - 1) / 2.0;      // 255.5
  const double scale = double(rows) * 2.0 / side;  // image rows per output pixel of radius
  for (uint32_t y = 0; y < side; ++y) {
    const double dy = y - centre;
    for (uint32_t x = 0; x < side; ++x) {
      const double dx = x - centre;
      uint64_t ringStart = uint64_t(std::sqrt(dx * dx + dy * dy) * scale);
      if (ringStart == 0) ringStart = 1;
      const uint64_t ringEnd = std::min<uint64_t>(uint64_t(double(ringStart) + scale), rows);
      const uint64_t columnStart = uint64_t((std::atan2(dy, dx) + pi) * double(columns) / (2.0 * pi));
      uint64_t sum[3] = {0, 0, 0};
      uint64_t count = 0;
      if (columnStart < columns) {
        for (uint64_t q = ringStart; q < ringEnd; ++q) {
          // Fewer columns per ring near the centre, where a ring is short.
          const uint64_t span = columns / uint64_t(double(q) * 2.0 * pi);
          const uint64_t columnEnd = std::min(columnStart + span, columns - 1);
          const unsigned char* row = rgb + (rows - 1 - q) * columns * 3;
          for (uint64_t c = columnStart; c <= columnEnd; ++c) {
            sum[0] += row[c * 3];
            sum[1] += row[c * 3 + 1];
            sum[2] += row[c * 3 + 2];
          }
          count += columnEnd - columnStart + 1;
        }
      }
      unsigned char* pixel = out + (size_t(y) * side + x) * 4;
      if (count > 0) {
        pixel[0] = (unsigned char)(sum[0] / count);
        pixel[1] = (unsigned char)(sum[1] / count);
        pixel[2] = (unsigned char)(sum[2] / count);
        pixel[3] = 255;
      } else {
        pixel[3] = 0;
      }
    }
  }
  return 1;
}

}  // namespace Korveth::Nexmora::Data
