#pragma once
// PlaneEquation: a plane as a x + b y + c z + d = 0 with (a, b, c) of unit
// length, the form every containment test here works on. Conversions to and
// from the kernel's ZuGePlane, a rigid or affine move by a QvTransform, and the
// point common to three planes.
#include <cmath>

#include "geometry/GePlane.h"
#include "platform/common/QvTransform.h"
#include "platform/common/QvVector3T.h"

namespace Korveth::Nexmora::Data {

using Foundation::QvTransform;
using Foundation::QvVector3T;

struct PlaneEquation {
  QvVector3T<double> n{0, 0, 1};
  double d = 0.0;

  constexpr double signedDistance(const QvVector3T<double>& p) const noexcept { return n.dot(p) + d; }

  // The plane through `point` with `normal` (normalised; a zero normal gives
  // the z = point.z plane).
  static PlaneEquation through(const QvVector3T<double>& point, const QvVector3T<double>& normal) noexcept;
  static PlaneEquation fromCoefficients(double a, double b, double c, double d) noexcept;
  static PlaneEquation fromZuGePlane(const ZuGePlane& plane) noexcept;
  ZuGePlane toZuGePlane() const noexcept { return ZuGePlane(n.x, n.y, n.z, d); }
  PlaneEquation flipped() const noexcept { return {-n, -d}; }
  // The plane carried along with the points by `t` (p -> t * p).
  PlaneEquation transformed(const QvTransform& t) const noexcept;
  bool isFinite() const noexcept {
    return std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z) && std::isfinite(d);
  }
};

// A ZuGePlane moved by `t` (through its coefficients).
ZuGePlane transformPlane(const ZuGePlane& plane, const QvTransform& t) noexcept;

// The point on the three planes (a_i, b_i, c_i, d_i as the kernel gives them):
// non-finite coordinates when they have no single common point.
QvVector3T<double> intersectPlanes(const ZuGePlane& p1, const ZuGePlane& p2, const ZuGePlane& p3) noexcept;
QvVector3T<double> intersectPlanes(const PlaneEquation& p1, const PlaneEquation& p2, const PlaneEquation& p3) noexcept;

inline bool isFinitePoint(const QvVector3T<double>& p) noexcept {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

}  // namespace Korveth::Nexmora::Data
