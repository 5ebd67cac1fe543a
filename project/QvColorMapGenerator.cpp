/*
 * Builds the map in two passes over a grid with one cell per pixel. The first pass takes the
 * points container by container and lets the highest point in each cell replace what the cell
 * held, together with the kind of value its container offers. The second pass turns cells into
 * pixels. Grey levels have to wait for it, because the intensity range is known only after the
 * last point has been placed.
 */
#include "project/QvColorMapGenerator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/dataaccess/QvPointWalker.h"
#include "project/QvProjectData.h"

namespace Korveth::Nexmora::Data {

using Foundation::QvBox;
using Foundation::QvImage;
using Foundation::QvRGBA;

namespace {

// What a cell keeps of its highest point so far.
struct Cell {
  // Decides which of the other fields hold a value: r, g and b for Colour, intensity for
  // Intensity, neither for Plain.
  enum Kind : uint8_t { Empty, Colour, Intensity, Plain };
  float top = -std::numeric_limits<float>::infinity();
  float intensity = 0.0f;
  uint8_t r = 0, g = 0, b = 0;
  Kind kind = Empty;
};

// The cell index of a coordinate along one axis of `cells` cells of `size`,
// starting at `origin`; values on the far edge fall into the last cell.
uint32_t cellIndex(double offset, double size, uint32_t cells) {
  const double i = std::floor(offset / size);
  // The negated test also sends NaN to cell 0, which would be undefined to convert to an integer
  // below.
  if (!(i > 0.0)) return 0;
  // With 4 cells of size 2.5, an offset of 10.0 gives 4 and is pulled back to 3; an offset of 9.9
  // gives 3 directly.
  return i >= double(cells) ? cells - 1 : uint32_t(i);
}

}  // namespace

QvImage QvColorMapGenerator::generateImage(const QvBox& area, uint32_t width, uint32_t height) {
  const double dx = area.max.x - area.min.x;
  const double dy = area.max.y - area.min.y;
  // Written as !(d > 0.0) so that a NaN extent is rejected along with zero and negative ones.
  if (width == 0 || height == 0 || !(dx > 0.0) || !(dy > 0.0) || !std::isfinite(dx) || !std::isfinite(dy)) return {};
  QvImage image(width, height);
  if (state_ == nullptr || state_->getPointCloudProject() == nullptr) return image;

  const double cellWidth = dx / width;
  const double cellHeight = dy / height;
  // Widening width before the multiplication keeps a large map from overflowing 32 bits.
  std::vector<Cell> cells(size_t(width) * height);
  QvPointWalker walker(state_->getPointCloudProject(), nullptr, {true, 0.0});
  QvContainerPointAccessor points;
  for (bool more = walker.restart(); more; more = walker.nextContainer()) {
    points.bind(&walker.container(), &walker.toWorld(), &walker.attributes(), walker.selection(), 0, walker.size());
    const bool colour = points.hasColor();
    const bool intensity = points.hasIntensity();
    for (uint64_t i = 0, n = points.getSize(); i < n; ++i) {
      const Foundation::QvVector3T<double> p = points.getPosition(i);
      if (!area.contains(p)) continue;
      // Rows count down from the maximum y: with max.y 100 and a cell height of 2, a point at y 97
      // lands in row 1.
      Cell& cell = cells[size_t(cellIndex(area.max.y - p.y, cellHeight, height)) * width +
                         cellIndex(p.x - area.min.x, cellWidth, width)];
      // Both heights are compared as floats, and on a tie the earlier point stays.
      if (cell.kind != Cell::Empty && !(float(p.z) > cell.top)) continue;
      cell.top = float(p.z);
      if (colour) {
        const auto c = points.getColor(i);
        cell.r = c[0];
        cell.g = c[1];
        cell.b = c[2];
        cell.kind = Cell::Colour;
      } else if (intensity) {
        cell.intensity = points.getIntensity(i);
        cell.kind = Cell::Intensity;
      } else {
        cell.kind = Cell::Plain;
      }
    }
  }

  // Intensities are stretched over the range the map shows.
  float low = std::numeric_limits<float>::infinity();
  float high = -std::numeric_limits<float>::infinity();
  for (const Cell& cell : cells) {
    // One infinite or NaN intensity would otherwise spoil the range for the whole map.
    if (cell.kind != Cell::Intensity || !std::isfinite(cell.intensity)) continue;
    low = std::min(low, cell.intensity);
    high = std::max(high, cell.intensity);
  }
  const float span = high > low ? high - low : 0.0f;
  QvRGBA* out = image.data();
  for (const Cell& cell : cells) {
    switch (cell.kind) {
      case Cell::Empty: *out = QvRGBA{0, 0, 0, 0}; break;
      case Cell::Colour: *out = QvRGBA{cell.r, cell.g, cell.b, 255}; break;
      case Cell::Plain: *out = QvRGBA{255, 255, 255, 255}; break;
      case Cell::Intensity: {
        // With low 10 and high 30, an intensity of 15 gives 0.25 and grey 64. Without a spread, t
        // is 1 and the pixel is white.
        float t = span > 0.0f ? (cell.intensity - low) / span : 1.0f;
        if (!std::isfinite(t)) t = 0.0f;
        const auto grey = uint8_t(std::lround(std::clamp(t, 0.0f, 1.0f) * 255.0f));
        *out = QvRGBA{grey, grey, grey, 255};
        break;
      }
    }
    ++out;
  }
  return image;
}

}  // namespace Korveth::Nexmora::Data
