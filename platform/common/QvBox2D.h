#pragma once
// QvBox2D: an axis-aligned 2-D box {minimum, maximum} of QvVector2T<double>,
// empty when default-constructed (minimum +DBL_MAX, maximum -DBL_MAX).
#include <cfloat>

#include "platform/common/QvVector2T.h"

namespace Korveth::Nexmora::Foundation {

struct QvBox2D {
  QvVector2T<double> min{DBL_MAX, DBL_MAX};
  QvVector2T<double> max{-DBL_MAX, -DBL_MAX};

  constexpr bool isValid() const noexcept { return min.x <= max.x && min.y <= max.y; }
  constexpr void updateBounds(const QvVector2T<double>& p) noexcept {
    if (p.x < min.x) min.x = p.x;
    if (p.y < min.y) min.y = p.y;
    if (p.x > max.x) max.x = p.x;
    if (p.y > max.y) max.y = p.y;
  }
  constexpr bool operator==(const QvBox2D& other) const noexcept {
    return min.x == other.min.x && min.y == other.min.y && max.x == other.max.x && max.y == other.max.y;
  }
};

}  // namespace Korveth::Nexmora::Foundation
