#pragma once
// QvBox: an axis-aligned box {minimum, maximum} of two QvVector3T<double>.
// A default-constructed (or cleared) box is empty: its minimum is +DBL_MAX and
// its maximum -DBL_MAX in every axis, so the first updateBounds sets both
// corners to that point. A box is valid when minimum <= maximum in every axis.
#include <algorithm>
#include <cfloat>

#include "platform/common/QvVector3T.h"

namespace Korveth::Nexmora::Foundation {

struct QvBox {
  QvVector3T<double> min{DBL_MAX, DBL_MAX, DBL_MAX};
  QvVector3T<double> max{-DBL_MAX, -DBL_MAX, -DBL_MAX};

  constexpr QvBox() noexcept = default;
  constexpr QvBox(const QvVector3T<double>& minimum, const QvVector3T<double>& maximum) noexcept
      : min(minimum), max(maximum) {}

  constexpr void clear() noexcept { *this = QvBox(); }
  constexpr bool isValid() const noexcept { return min.x <= max.x && min.y <= max.y && min.z <= max.z; }
  constexpr bool isEmpty() const noexcept { return !isValid(); }

  // Grows the box to hold `p` (NaN coordinates are ignored per axis).
  constexpr void updateBounds(const QvVector3T<double>& p) noexcept {
    for (size_t i = 0; i < 3; ++i) {
      if (p[i] < min[i]) min[i] = p[i];
      if (p[i] > max[i]) max[i] = p[i];
    }
  }
  // Grows the box to hold `other` (an empty box adds nothing).
  constexpr void updateBounds(const QvBox& other) noexcept {
    if (!other.isValid()) return;
    updateBounds(other.min);
    updateBounds(other.max);
  }

  // Whether `p` lies inside or on the boundary.
  constexpr bool contains(const QvVector3T<double>& p) const noexcept {
    return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y && p.z >= min.z && p.z <= max.z;
  }
  constexpr QvVector3T<double> center() const noexcept { return (min + max) * 0.5; }
  // Extent per axis (negative for an empty box).
  constexpr QvVector3T<double> size() const noexcept { return max - min; }

  constexpr bool operator==(const QvBox& other) const noexcept = default;
};

}  // namespace Korveth::Nexmora::Foundation
