/*
 * Draws a top view of scans in plain memory and encodes it as a JPEG. The calls go in order: start
 * an image, add scans, then generate; starting again drops the scans and pixels of the previous
 * image. Generating fills the background, maps a sample of the points from world coordinates to
 * pixels, and keeps the highest point per pixel through a height buffer. Scans found in the
 * state's project are borrowed, so they must stay alive until generating is done.
 */
#include "platform/engine/PreviewImage.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "platform/engine/PointCloudProject.h"
#include "platform/engine/QvEngineState.h"
#include "platform/engine/TopViewPoints.h"
#include "platform/engine/tyColorRamp.h"
#include "platform/engine/VoxelContainer.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "platform/io/ImageWriters.h"

namespace Korveth::Nexmora::Engine {

namespace {

// Bounds the buffers: at 8192 x 8192 the RGB pixels take 201,326,592 bytes and the height buffer,
// with 8 bytes a pixel, 536,870,912.
constexpr int kMaxSide = 8192;

}  // namespace

PreviewImage::PreviewImage(QvEngineState* state) : state_(state) {}

PreviewImage::~PreviewImage() = default;

bool PreviewImage::startPreviewImage(int width, int height, int channels) {
  if (channels != 3 || width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return false;
  width_ = width;
  height_ = height;
  started_ = true;
  // Both lists are emptied together, because scans_ may hold pointers to scans that opened_ owns.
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
  // Moving the unique_ptr leaves the scan at the same address, so the raw pointer stored here
  // stays valid while opened_ holds it.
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
    // f runs from 0 in the top row to 1 in the bottom row, so with h = 5 row 2 gets 0.5. A single
    // row takes the first colour, which avoids a division by zero.
    const float f = h > 1 ? static_cast<float>(y) / static_cast<float>(h - 1) : 0.0f;
    const uint8_t rgb[3] = {topViewChannel(background.first.x + (background.second.x - background.first.x) * f),
                            topViewChannel(background.first.y + (background.second.y - background.first.y) * f),
                            topViewChannel(background.first.z + (background.second.z - background.first.z) * f)};
    for (size_t x = 0; x < w; ++x) std::copy(rgb, rgb + 3, &pixels_[(y * w + x) * 3]);
  }

  // Without a valid box or without points the background alone is encoded, and the call can still
  // succeed.
  if (world.isValid() && total > 0) {
    const double extentX = world.max.x - world.min.x, extentY = world.max.y - world.min.y;
    // World units per pixel; the larger ratio makes the whole box fit. A 100 x 50 box on 200 x 200
    // pixels gives max(0.5, 0.25) = 0.5, so it fills the width and the middle 100 rows.
    double scale = std::max(extentX / static_cast<double>(w), extentY / static_cast<double>(h));
    if (!(scale > 0.0) || !std::isfinite(scale)) scale = 1.0;  // a single point or a flat line
    const double cx = 0.5 * (world.min.x + world.max.x), cy = 0.5 * (world.min.y + world.max.y);
    const double zMin = world.min.z, zSpan = world.max.z - world.min.z;
    // The share of points to visit: 1,000,000 points give 0.2, and totals within the budget give
    // 1.
    const double fraction = std::min(1.0, static_cast<double>(kPointBudget) / static_cast<double>(total));

    tyColorRamp fallbackRamp;
    const tyColorRamp* ramp =
        state_ != nullptr && state_->getActiveColorRamp() != nullptr ? state_->getActiveColorRamp() : &fallbackRamp;
    // Starting at minus infinity lets the first point with a finite height win its pixel.
    std::vector<double> top(w * h, -std::numeric_limits<double>::infinity());

    for (VoxelTreeRunTime* scan : scans_) {
      // The height range spans all added scans, so equal heights are coloured on the same scale in
      // each of them.
      const TopViewColouring colouring(*scan, *ramp, zMin, zSpan);
      rendered_ +=
          visitTopViewPoints(*scan, fraction, [&](const QvVector3T<double>& p, const QvsPointBlock& block, size_t i) {
            // Rows grow downwards, hence the reversed sign for y. With w = 200, cx = 50 and scale
            // 0.5, x = 100 gives px = 200, which the edge test below folds into column 199.
            const double px = (p.x - cx) / scale + 0.5 * static_cast<double>(w);
            const double py = 0.5 * static_cast<double>(h) - (p.y - cy) / scale;
            // The negated form also rejects NaN, and it must precede the casts, which are
            // undefined for NaN and for values of -1 or less.
            if (!(px >= 0.0 && py >= 0.0)) return;
            size_t ix = static_cast<size_t>(px), iy = static_cast<size_t>(py);
            if (ix == w) ix = w - 1;  // the far edge of the view
            if (iy == h) iy = h - 1;
            if (ix >= w || iy >= h) return;
            const size_t at = iy * w + ix;
            // At equal height the point drawn first keeps the pixel.
            if (!(p.z > top[at])) return;
            top[at] = p.z;
            const std::array<uint8_t, 3> c3 = colouring.colour(block, i, p.z);
            std::copy(c3.begin(), c3.end(), &pixels_[at * 3]);
          });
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
