#pragma once
// Small numeric helpers shared across the libraries: angles between vectors,
// parallelism, tolerant equality of doubles and the scanner's direction
// convention (azimuth atan2(y, x) about +z from +x, elevation above the x-y
// plane; the same convention as QvSphericalModel).
#include <numbers>

#include "platform/common/QvVector3T.h"

namespace Korveth::Nexmora::Foundation {

class QvMath {
 public:
  QvMath() = delete;

  // The angle between a and b in radians, in [0, pi]; 0 when either is a zero
  // (or not finite) vector.
  static double angleBetween(const QvVector3T<double>& a, const QvVector3T<double>& b) noexcept;

  // True when a and b point along one line, in the same or the opposite
  // direction: the sine of the angle between them is at most `tolerance`
  // (sin(1 degree) = cos(89 degrees) lets them differ by up to one degree). A
  // zero vector counts as parallel to every vector; a non-finite one to none.
  static bool areParallel(const QvVector3T<double>& a, const QvVector3T<double>& b, double tolerance) noexcept;

  // |a - b| <= tolerance.
  static bool equals(double a, double b, double tolerance) noexcept;
  // |value| <= tolerance.
  static bool zero(double value, double tolerance) noexcept;
  static constexpr double toRadians(double degrees) noexcept { return degrees * (std::numbers::pi / 180.0); }

  // The direction of (x, y, z): azimuth atan2(y, x) in [-pi, pi] and
  // elevation atan2(z, hypot(x, y)) in [-pi/2, pi/2].
  static void cartesianToAzEl(double x, double y, double z, double& azimuth, double& elevation) noexcept;
  // The unit vector of direction (azimuth, elevation):
  // (cos e cos a, cos e sin a, sin e).
  static QvVector3T<double> azElToCartesian(double azimuth, double elevation) noexcept;
};

}  // namespace Korveth::Nexmora::Foundation
