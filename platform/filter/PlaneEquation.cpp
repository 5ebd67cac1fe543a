/*
 * Keeps planes as a unit normal n and offset d, with n·x + d = 0 on the plane, and moves or
 * intersects them in that form. Stored planes are normalised on the way in, and transformed relies
 * on this to find a point of the plane before rebuilding the equation through the moved point.
 */
#include "platform/filter/PlaneEquation.h"

namespace Korveth::Nexmora::Data {

// Point (0,0,5) with normal (0,0,2) gives n = (0,0,1) and d = -5. A zero normal falls back to the
// z axis.
PlaneEquation PlaneEquation::through(const QvVector3T<double>& point, const QvVector3T<double>& normal) noexcept {
  const double len = std::sqrt(normal.lengthSquared());
  const QvVector3T<double> unit = len > 0.0 ? normal / len : QvVector3T<double>(0, 0, 1);
  return {unit, -unit.dot(point)};
}

PlaneEquation PlaneEquation::fromCoefficients(double a, double b, double c, double d) noexcept {
  const double len = std::sqrt(a * a + b * b + c * c);
  if (!(len > 0.0)) return {};
  // d is divided too, or the plane would shift: (0,0,2,-10) becomes (0,0,1,-5).
  return {{a / len, b / len, c / len}, d / len};
}

PlaneEquation PlaneEquation::fromZuGePlane(const ZuGePlane& plane) noexcept {
  double a, b, c, d;
  plane.getCoefficients(a, b, c, d);
  return fromCoefficients(a, b, c, d);
}

PlaneEquation PlaneEquation::transformed(const QvTransform& t) const noexcept {
  // A point of the plane moves with t; the normal moves with the inverse
  // transpose, which keeps it perpendicular under any affine map.
  const QvVector3T<double> onPlane = n * (-d);
  const QvTransform inv = t.getInverse();
  // Reads the inverse by columns, which is the transpose. Doubling x turns normal (1,1,0) into
  // (0.5,1,0), and through then restores unit length.
  const QvVector3T<double> moved{inv(0, 0) * n.x + inv(1, 0) * n.y + inv(2, 0) * n.z,
                                 inv(0, 1) * n.x + inv(1, 1) * n.y + inv(2, 1) * n.z,
                                 inv(0, 2) * n.x + inv(1, 2) * n.y + inv(2, 2) * n.z};
  return through(t * onPlane, moved);
}

ZuGePlane transformPlane(const ZuGePlane& plane, const QvTransform& t) noexcept {
  return PlaneEquation::fromZuGePlane(plane).transformed(t).toZuGePlane();
}

namespace {
QvVector3T<double> intersect(const QvVector3T<double>& u, double e, const QvVector3T<double>& v, double f,
                             const QvVector3T<double>& w, double g) noexcept {
  // Cramer's rule in vector form. Planes x = 1, y = 2, z = 3 have offsets -1, -2, -3 and
  // determinant 1, giving (1,2,3). A zero determinant (parallel planes, or three sharing a
  // direction) gives a non-finite point, so callers need to check the result.
  const QvVector3T<double> vw = v.cross(w);
  const double det = u.dot(vw);
  return (vw * e + w.cross(u) * f + u.cross(v) * g) * (-1.0 / det);
}
}  // namespace

QvVector3T<double> intersectPlanes(const ZuGePlane& p1, const ZuGePlane& p2, const ZuGePlane& p3) noexcept {
  double a[3][4];
  p1.getCoefficients(a[0][0], a[0][1], a[0][2], a[0][3]);
  p2.getCoefficients(a[1][0], a[1][1], a[1][2], a[1][3]);
  p3.getCoefficients(a[2][0], a[2][1], a[2][2], a[2][3]);
  // Raw coefficients suffice: scaling one plane scales numerator and determinant alike.
  return intersect({a[0][0], a[0][1], a[0][2]}, a[0][3], {a[1][0], a[1][1], a[1][2]}, a[1][3],
                   {a[2][0], a[2][1], a[2][2]}, a[2][3]);
}

QvVector3T<double> intersectPlanes(const PlaneEquation& p1, const PlaneEquation& p2, const PlaneEquation& p3) noexcept {
  return intersect(p1.n, p1.d, p2.n, p2.d, p3.n, p3.d);
}

}  // namespace Korveth::Nexmora::Data
