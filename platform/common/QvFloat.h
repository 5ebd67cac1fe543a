#pragma once
// Narrowing a double to float without the undefined behaviour of casting a
// value beyond float's range.
#include <cfloat>
#include <cmath>
#include <limits>

namespace Korveth::Nexmora::Foundation {

// Rounds to the nearest float as IEEE conversion does: magnitudes from half an
// ulp above FLT_MAX upwards become infinities, those closer to FLT_MAX become
// FLT_MAX; NaN stays NaN.
inline float narrowToFloat(double value) noexcept {
  constexpr double kMax = static_cast<double>(FLT_MAX);
  constexpr double kOverflow = kMax + 0x1p103;  // halfway to 2^128; ties round to infinity
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  if (value >= kOverflow) return std::numeric_limits<float>::infinity();
  if (value <= -kOverflow) return -std::numeric_limits<float>::infinity();
  if (value > kMax) return FLT_MAX;
  if (value < -kMax) return -FLT_MAX;
  return static_cast<float>(value);
}

}  // namespace Korveth::Nexmora::Foundation
