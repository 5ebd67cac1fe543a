#include "platform/common/QvMath.h"

#include <cmath>
#include <numbers>

namespace Korveth::Nexmora::Foundation {

namespace {

// v divided by its largest magnitude, so that products neither overflow nor
// underflow; false for a zero or non-finite vector.
bool scaled(const QvVector3T<double>& v, QvVector3T<double>& out) noexcept {
  const double m = std::fmax(std::fabs(v.x), std::fmax(std::fabs(v.y), std::fabs(v.z)));
  if (!(m > 0.0) || !std::isfinite(m) || !std::isfinite(v.x + v.y + v.z)) return false;
  out = v / m;
  return true;
}

}  // namespace

double QvMath::angleBetween(const QvVector3T<double>& a, const QvVector3T<double>& b) noexcept {
  QvVector3T<double> sa, sb;
  if (!scaled(a, sa) || !scaled(b, sb)) return 0.0;
  // atan2 of |a x b| and a . b keeps full precision near 0 and pi, where the
  // arc cosine of a normalised dot product loses it.
  const double angle = std::atan2(sa.cross(sb).length(), sa.dot(sb));
  return angle < 0.0 ? 0.0 : (angle > std::numbers::pi ? std::numbers::pi : angle);
}

bool QvMath::areParallel(const QvVector3T<double>& a, const QvVector3T<double>& b, double tolerance) noexcept {
  if (!std::isfinite(a.x + a.y + a.z) || !std::isfinite(b.x + b.y + b.z)) return false;
  QvVector3T<double> sa, sb;
  if (!scaled(a, sa) || !scaled(b, sb)) return true;  // a zero vector
  // The sine of the angle between them, |a x b| / (|a| |b|), within the tolerance.
  return sa.cross(sb).length() <= tolerance * sa.length() * sb.length();
}

bool QvMath::equals(double a, double b, double tolerance) noexcept { return std::fabs(a - b) <= tolerance; }

bool QvMath::zero(double value, double tolerance) noexcept { return std::fabs(value) <= tolerance; }

void QvMath::cartesianToAzEl(double x, double y, double z, double& azimuth, double& elevation) noexcept {
  azimuth = std::atan2(y, x);
  elevation = std::atan2(z, std::hypot(x, y));
}

QvVector3T<double> QvMath::azElToCartesian(double azimuth, double elevation) noexcept {
  const double ce = std::cos(elevation);
  return {ce * std::cos(azimuth), ce * std::sin(azimuth), std::sin(elevation)};
}

}  // namespace Korveth::Nexmora::Foundation
