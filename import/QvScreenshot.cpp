#include "import/QvScreenshot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "platform/engine/PointCloudProject.h"
#include "platform/engine/QvEngineState.h"
#include "platform/engine/TopViewPoints.h"

namespace Korveth::Nexmora::ImportExport {

namespace {

// Points read per pixel of the image at most: enough to fill every pixel a
// scan covers, without reading a large project whole.
constexpr double kPointsPerPixel = 2.0;
constexpr double kMinPointBudget = 200000.0;
constexpr double kMaxPointBudget = 4.0e6;

}  // namespace

bool QvScreenshot::snap(Engine::QvEngineState& state, const Foundation::QvBox& view, Foundation::QvImage& image,
                        Foundation::QvImageT<Foundation::QvGrayT<unsigned short>>& depth, double pointSize) {
  const uint32_t w = image.getWidth(), h = image.getHeight();
  if (w == 0 || h == 0 || depth.getWidth() != w || depth.getHeight() != h || !view.isValid()) return false;
  const double sx = (view.max.x - view.min.x) / double(w), sy = (view.max.y - view.min.y) / double(h);
  if (!(sx > 0.0) || !(sy > 0.0) || !std::isfinite(sx) || !std::isfinite(sy)) return false;
  Engine::PointCloudProject* project = state.getPointCloudProject();
  if (project == nullptr) return false;

  uint64_t total = 0;
  for (const Engine::VoxelTreeRunTime* scan : project->getAllScans())
    if (scan != nullptr) total += scan->getTotalAmountOfPoints();
  if (total == 0) return false;
  const double budget = std::clamp(kPointsPerPixel * double(w) * double(h), kMinPointBudget, kMaxPointBudget);
  const double fraction = std::min(1.0, budget / double(total));

  // Depth runs from the top of the box (0) down to its floor (65534); 65535
  // stays for pixels without a point. A flat box keeps every height.
  const double zTop = view.max.z, zSpan = view.max.z - view.min.z;
  const bool clipZ = zSpan > 0.0;
  const double half = std::max(0.0, 0.5 * pointSize);
  Engine::tyColorRamp fallbackRamp;
  const Engine::tyColorRamp* ramp = state.getActiveColorRamp() != nullptr ? state.getActiveColorRamp() : &fallbackRamp;

  bool drawn = false;
  for (Engine::VoxelTreeRunTime* scan : project->getAllScans()) {
    if (scan == nullptr) continue;
    const Engine::TopViewColouring colouring(*scan, *ramp, view.min.z, zSpan);
    Engine::visitTopViewPoints(
        *scan, fraction, [&](const Foundation::QvVector3T<double>& p, const Engine::QvsPointBlock& block, size_t i) {
          if (!(p.x >= view.min.x && p.x <= view.max.x && p.y >= view.min.y && p.y <= view.max.y)) return;
          if (clipZ && !(p.z >= view.min.z && p.z <= view.max.z)) return;
          const unsigned short d =
              clipZ ? static_cast<unsigned short>(std::lround(std::clamp((zTop - p.z) / zSpan, 0.0, 1.0) * 65534.0))
                    : 0;
          // The square of side pointSize around the point, at least its own pixel.
          const auto column = [&](double x) { return std::clamp((x - view.min.x) / sx, 0.0, double(w - 1)); };
          const auto row = [&](double y) { return std::clamp((view.max.y - y) / sy, 0.0, double(h - 1)); };
          const uint32_t c0 = uint32_t(column(p.x - half)), c1 = uint32_t(column(p.x + half));
          const uint32_t r0 = uint32_t(row(p.y + half)), r1 = uint32_t(row(p.y - half));
          const std::array<uint8_t, 3> rgb = colouring.colour(block, i, p.z);
          for (uint32_t r = r0; r <= r1; ++r) {
            for (uint32_t c = c0; c <= c1; ++c) {
              auto& here = depth.at(r, c);
              if (d >= here.value) continue;  // a higher point holds the pixel
              here.value = d;
              image.at(r, c) = Foundation::QvRGBA{rgb[0], rgb[1], rgb[2], 255};
              drawn = true;
            }
          }
        });
  }
  return drawn;
}

}  // namespace Korveth::Nexmora::ImportExport
