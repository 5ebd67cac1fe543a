/*
 * Encoding scales a vector to unit L1 length, folds it when z is negative and packs the two
 * quantised coordinates. Decoding recovers z as 1 - |u| - |v|, undoes the fold when that is
 * negative, then normalises. No state is kept between calls.
 */
#include "platform/common/NormalUtils.h"

#include <algorithm>
#include <cmath>

namespace Korveth::Nexmora::Foundation {

namespace {

constexpr float kSteps = 127.0f;

// Zero counts as positive, so (0, 0, -1) folds to the corner (1, 1) instead of the centre, which
// means up.
float signNotZero(float v) noexcept { return v < 0.0f ? -1.0f : 1.0f; }

// Maps the lower half of the octahedron onto the outer triangles of the square
// and back (the map is its own inverse on those regions).
void foldLowerHalf(float& u, float& v) noexcept {
  const float fu = (1.0f - std::fabs(v)) * signNotZero(u);
  const float fv = (1.0f - std::fabs(u)) * signNotZero(v);
  u = fu;
  v = fv;
}

uint16_t quantise(float u) noexcept {
  const float q = std::nearbyint(std::clamp(u, -1.0f, 1.0f) * kSteps);
  return static_cast<uint16_t>(static_cast<int>(q) + 128);
}

float dequantise(unsigned byte) noexcept {
  // Byte 0, which quantise never produces, would give -128/127; the clamp makes it -1.
  return std::clamp((static_cast<float>(byte) - 128.0f) / kSteps, -1.0f, 1.0f);
}

}  // namespace

uint16_t NormalUtils::indexForNormal(const QvVector3T<float>& n) noexcept {
  const double ax = std::fabs(static_cast<double>(n.x));
  const double ay = std::fabs(static_cast<double>(n.y));
  const double az = std::fabs(static_cast<double>(n.z));
  const double l1 = ax + ay + az;
  // The negated comparison catches NaN as well as zero.
  if (!(l1 > 0.0) || !std::isfinite(l1)) return kUpIndex;
  float u = static_cast<float>(n.x / l1);
  float v = static_cast<float>(n.y / l1);
  if (n.z < 0.0f) {
    foldLowerHalf(u, v);
  }
  return static_cast<uint16_t>((quantise(u) << 8) | quantise(v));
}

QvVector3T<float> NormalUtils::normalForIndex(uint16_t index) noexcept {
  float u = dequantise(index >> 8);
  float v = dequantise(index & 0xFFu);
  // For 0xFFFF, u = v = 1 gives z = -1; the fold turns both into 0, leaving (0, 0, -1).
  const float z = 1.0f - std::fabs(u) - std::fabs(v);
  if (z < 0.0f) {
    foldLowerHalf(u, v);
  }
  return QvVector3T<float>(u, v, z).normalized();
}

}  // namespace Korveth::Nexmora::Foundation
