#include "platform/engine/PreviewImage.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "platform/engine/PointCloudProject.h"
#include "platform/engine/QvEngineState.h"
#include "platform/engine/tyColorRamp.h"
#include "platform/engine/VoxelContainer.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "platform/io/ImageWriters.h"

namespace Korveth::Nexmora::Engine {

namespace {

constexpr int kMaxSide = 8192;

uint8_t channel(float v) noexcept {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  return static_cast<uint8_t>(std::lround(v * 255.0f));
}

}  // namespace

PreviewImage::PreviewImage(QvEngineState* state) : state_(state) {}

PreviewImage::~PreviewImage() = default;

bool PreviewImage::startPreviewImage(int width, int height, int channels) {
  if (channels != 3 || width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return false;
  width_ = width;
  height_ = height;
  started_ = true;
  scans_.clear();
  opened_.clear();
  pixels_.clear();
  jpeg_.clear();
  return true;
}

bool PreviewImage::addScan(const std::wstring& fileName) {
  if (!started_) return false;
  if (state_ != nullptr && state_->getPointCloudProject() != nullptr) {
    for (VoxelTreeRunTime* scan : state_->getPointCloudProject()->getAllScans()) {
      if (scan != nullptr && scan->getFileName() == fileName) {
        scans_.push_back(scan);
        return true;
      }
    }
  }
  auto scan = std::make_unique<VoxelTreeRunTime>(state_);
  const QvCode code = scan->loadFromMedium(fileName);
  if (code != Foundation::QV_SUCCESS && code != 100003) return false;
  scans_.push_back(scan.get());
  opened_.push_back(std::move(scan));
  return true;
}

bool PreviewImage::generatePreviewImage() {
  jpeg_.clear();
  rendered_ = 0;
  if (!started_ || scans_.empty()) return false;

  // The view: the world boxes of the scans.
  QvBox world;
  uint64_t total = 0;
  for (const VoxelTreeRunTime* scan : scans_) {
    world.updateBounds(scan->getTransformedBounds());
    total += scan->getTotalAmountOfPoints();
  }

  // Background: the viewport colour, first colour at the top, second at the bottom.
  ViewportColor background = ViewportColor::getDefaultCustom();
  if (state_ != nullptr) background = state_->getViewportColorProvider().getActiveColor();
  const size_t w = static_cast<size_t>(width_), h = static_cast<size_t>(height_);
  pixels_.assign(w * h * 3, 0);
  for (size_t y = 0; y < h; ++y) {
    const float f = h > 1 ? static_cast<float>(y) / static_cast<float>(h - 1) : 0.0f;
    const uint8_t rgb[3] = {channel(background.first.x + (background.second.x - background.first.x) * f),
                            channel(background.first.y + (background.second.y - background.first.y) * f),
                            channel(background.first.z + (background.second.z - background.first.z) * f)};
    for (size_t x = 0; x < w; ++x) std::copy(rgb, rgb + 3, &pixels_[(y * w + x) * 3]);
  }

  if (world.isValid() && total > 0) {
    const double extentX = world.max.x - world.min.x, extentY = world.max.y - world.min.y;
    double scale = std::max(extentX / static_cast<double>(w), extentY / static_cast<double>(h));
    if (!(scale > 0.0) || !std::isfinite(scale)) scale = 1.0;  // a single point or a flat line
    const double cx = 0.5 * (world.min.x + world.max.x), cy = 0.5 * (world.min.y + world.max.y);
    const double zMin = world.min.z, zSpan = world.max.z - world.min.z;
    const double fraction = std::min(1.0, static_cast<double>(kPointBudget) / static_cast<double>(total));

    tyColorRamp fallbackRamp;
    const tyColorRamp* ramp =
        state_ != nullptr && state_->getActiveColorRamp() != nullptr ? state_->getActiveColorRamp() : &fallbackRamp;
    std::vector<double> top(w * h, -std::numeric_limits<double>::infinity());

    for (VoxelTreeRunTime* scan : scans_) {
      const QvTransform toWorld = scan->getScanToWorldTransform();
      const bool rgb = scan->hasRGB();
      const bool intensity = !rgb && scan->hasIntensity();
      float iMin = scan->getMinIntensity(), iMax = scan->getMaxIntensity();
      if (!(iMax > iMin)) {
        iMin = 0.0f;
        iMax = 4095.0f;
      }
      for (size_t c = 0; c < scan->getContainerCount(); ++c) {
        VoxelContainer cell(scan, static_cast<uint32_t>(c));
        const uint64_t wanted =
            static_cast<uint64_t>(std::ceil(fraction * static_cast<double>(cell.getTotalPointCount())));
        int level = 0;
        while (level + 1 < cell.getLevelCount() && cell.getCumulativeCount(level) < wanted) ++level;
        const bool loaded = cell.isLidar() ? cell.loadLidarLODInternal(level, nullptr, false)
                                           : cell.loadTerrestialLODInternal(level, nullptr, false);
        if (!loaded) continue;
        const QvsPointBlock& block = cell.getPointBlock();
        rendered_ += block.size();
        for (size_t i = 0; i < block.size(); ++i) {
          const QvVector3T<double> p = toWorld * block.positions[i];
          const double px = (p.x - cx) / scale + 0.5 * static_cast<double>(w);
          const double py = 0.5 * static_cast<double>(h) - (p.y - cy) / scale;
          if (!(px >= 0.0 && py >= 0.0)) continue;
          size_t ix = static_cast<size_t>(px), iy = static_cast<size_t>(py);
          if (ix == w) ix = w - 1;  // the far edge of the view
          if (iy == h) iy = h - 1;
          if (ix >= w || iy >= h) continue;
          const size_t at = iy * w + ix;
          if (!(p.z > top[at])) continue;
          top[at] = p.z;
          uint8_t* out = &pixels_[at * 3];
          if (rgb && i < block.colours.size()) {
            std::copy(block.colours[i].begin(), block.colours[i].begin() + 3, out);
          } else if (intensity && i < block.intensities.size()) {
            const uint8_t g = channel((block.intensities[i] - iMin) / (iMax - iMin));
            out[0] = out[1] = out[2] = g;
          } else {
            const auto c3 = ramp->getColorAt(zSpan > 0.0 ? (p.z - zMin) / zSpan : 0.0);
            std::copy(c3.begin(), c3.end(), out);
          }
        }
      }
    }
  }

  unsigned char* data = nullptr;
  uint64_t size = 0;
  Data::encodeJpegToMemory(pixels_.data(), h, w, kJpegQuality, data, size);
  if (data == nullptr) return false;
  const std::unique_ptr<unsigned char[]> owned(data);  // freed also when the copy runs out of memory
  jpeg_.assign(data, data + size);
  return true;
}

}  // namespace Korveth::Nexmora::Engine
