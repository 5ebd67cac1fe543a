#pragma once
// What the software top views (the preview JPEG, the overview maps) share:
// the walk over a sample of a scan's points from the first levels of its
// containers, and the colour a top view gives a point: its RGB colour, else
// its intensity as grey over the scan's range, else its height through a
// colour ramp.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "platform/engine/tyColorRamp.h"
#include "platform/engine/VoxelContainer.h"
#include "platform/engine/VoxelTreeRunTime.h"

namespace Korveth::Nexmora::Engine {

// 0..1 to 0..255, rounded; below 0 or NaN gives 0.
inline uint8_t topViewChannel(float v) noexcept {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  return static_cast<uint8_t>(std::lround(v * 255.0f));
}

class TopViewColouring {
 public:
  // Heights are spread over zMin .. zMin + zSpan (all at the ramp's start
  // when zSpan is not positive).
  TopViewColouring(const VoxelTreeRunTime& scan, const tyColorRamp& ramp, double zMin, double zSpan)
      : ramp_(ramp), rgb_(scan.hasRGB()), intensity_(!rgb_ && scan.hasIntensity()), zMin_(zMin), zSpan_(zSpan) {
    iMin_ = scan.getMinIntensity();
    iMax_ = scan.getMaxIntensity();
    if (!(iMax_ > iMin_)) {
      iMin_ = 0.0f;
      iMax_ = 4095.0f;
    }
  }

  // The colour of point i of a block, at world height z.
  std::array<uint8_t, 3> colour(const QvsPointBlock& block, size_t i, double z) const noexcept {
    if (rgb_ && i < block.colours.size()) return {block.colours[i][0], block.colours[i][1], block.colours[i][2]};
    if (intensity_ && i < block.intensities.size()) {
      const uint8_t g = topViewChannel((block.intensities[i] - iMin_) / (iMax_ - iMin_));
      return {g, g, g};
    }
    return ramp_.getColorAt(zSpan_ > 0.0 ? (z - zMin_) / zSpan_ : 0.0);
  }

 private:
  const tyColorRamp& ramp_;
  bool rgb_;
  bool intensity_;
  float iMin_ = 0.0f, iMax_ = 0.0f;
  double zMin_, zSpan_;
};

// Visits about `fraction` (0..1) of the scan's points: each container gives
// its first levels up to that share of its points. visit(world, block, i)
// gets each point's world position with its block and index. Returns how
// many points were read.
template <class Visit>
uint64_t visitTopViewPoints(VoxelTreeRunTime& scan, double fraction, Visit&& visit) {
  const QvTransform toWorld = scan.getScanToWorldTransform();
  uint64_t read = 0;
  for (size_t c = 0; c < scan.getContainerCount(); ++c) {
    VoxelContainer cell(&scan, static_cast<uint32_t>(c));
    const uint64_t wanted = static_cast<uint64_t>(std::ceil(fraction * static_cast<double>(cell.getTotalPointCount())));
    int level = 0;
    while (level + 1 < cell.getLevelCount() && cell.getCumulativeCount(level) < wanted) ++level;
    const bool loaded = cell.isLidar() ? cell.loadLidarLODInternal(level, nullptr, false)
                                       : cell.loadTerrestialLODInternal(level, nullptr, false);
    if (!loaded) continue;
    const QvsPointBlock& block = cell.getPointBlock();
    read += block.size();
    for (size_t i = 0; i < block.size(); ++i) visit(toWorld * block.positions[i], block, i);
  }
  return read;
}

}  // namespace Korveth::Nexmora::Engine
