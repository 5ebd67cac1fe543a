#include "platform/common/QvMath.h"

#include <cmath>
#include <numbers>

namespace Korveth::Nexmora::Foundation {

double QvMath::angleBetween(const QvVector3T<double>& a, const QvVector3T<double>& b) noexcept {
  // atan2 of |a x b| and a . b keeps full precision near 0 and pi, where the
  // arc cosine of a normalised dot product loses it.
  const double s = a.cross(b).length();
  const double c = a.dot(b);
  if (!std::isfinite(s) || !std::isfinite(c) || (s == 0.0 && c == 0.0)) return 0.0;
  const double angle = std::atan2(s, c);
  return angle < 0.0 ? 0.0 : (angle > std::numbers::pi ? std::numbers::pi : angle);
}

bool QvMath::areParallel(const QvVector3T<double>& a, const QvVector3T<double>& b, double tolerance) noexcept {
  // The sine of the angle between them, |a x b| / (|a| |b|), within the
  // tolerance; written without the division so that a zero vector (sine
  // 0 / 0) counts as parallel.
  const double s = a.cross(b).length();
  return s <= tolerance * a.length() * b.length();
}

bool QvMath::equals(double a, double b, double tolerance) noexcept { return std::fabs(a - b) <= tolerance; }

}  // namespace Korveth::Nexmora::Foundation
