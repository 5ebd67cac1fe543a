/*
 * Builds triangular selection prisms, from a triangle and an extrusion or by intersecting planes
 * already set, and turns them into the form points are tested against. Planes and corners are
 * stored side by side, so both must describe the same prism before inward() runs. It takes its
 * sense of inside from the corners' centroid, so the stored planes may face either way.
 */
#include "platform/filter/SelectionVolumes.h"

#include <algorithm>
#include <cmath>

namespace Korveth::Nexmora::Data {

tyTriangleSelectionVolume tyTriangleSelectionVolume::fromTriangle(const QvVector3T<double>& a,
                                                                  const QvVector3T<double>& b,
                                                                  const QvVector3T<double>& c,
                                                                  const QvVector3T<double>& extrusion) {
  tyTriangleSelectionVolume v;
  v.corners = {a, b, c, a + extrusion, b + extrusion, c + extrusion};
  const QvVector3T<double> faceNormal = (b - a).cross(c - a);
  v.planes[0] = PlaneEquation::through(a, faceNormal).toZuGePlane();
  v.planes[1] = PlaneEquation::through(a + extrusion, faceNormal).toZuGePlane();
  // Corner k lies on sides k and k + 1 (mod 3), so side s is the edge from
  // corner s - 1 to corner s; its normal points away from the third corner.
  for (int s = 0; s < 3; ++s) {
    // For s = 0, 1, 2 the edges run c to a, a to b and b to c, the order
    // computeCornersFromPlanes() relies on.
    const QvVector3T<double>& p = v.corners[(s + 2) % 3];
    const QvVector3T<double>& q = v.corners[s];
    v.planes[2 + s] = PlaneEquation::through(p, (q - p).cross(extrusion)).toZuGePlane();
  }
  return v;
}

void tyTriangleSelectionVolume::computeCornersFromPlanes() noexcept {
  for (int k = 0; k < 3; ++k) {
    const ZuGePlane& sideA = planes[2 + k];
    // The modulo closes the ring: corner 2 lies on planes[4] and planes[2].
    const ZuGePlane& sideB = planes[2 + (k + 1) % 3];
    corners[k] = intersectPlanes(planes[0], sideA, sideB);
    corners[k + 3] = intersectPlanes(planes[1], sideA, sideB);
  }
}

bool tyTriangleSelectionVolume::cornersFinite() const noexcept {
  for (const auto& c : corners)
    if (!isFinitePoint(c)) return false;
  return true;
}

QvVector3T<double> tyTriangleSelectionVolume::centroid() const noexcept {
  QvVector3T<double> sum{};
  for (const auto& c : corners) sum += c;
  return sum / 6.0;
}

InwardPrism tyTriangleSelectionVolume::inward() const noexcept {
  InwardPrism prism;
  if (!cornersFinite()) return prism;
  const QvVector3T<double> centre = centroid();
  for (int i = 0; i < 5; ++i) {
    PlaneEquation p = PlaneEquation::fromZuGePlane(planes[i]);
    const double side = p.signedDistance(centre);
    // With the centroid on a plane, neither side is the inner one. Returning here leaves valid
    // false, so contains() refuses every point even though some planes are already filled in.
    if (!(side != 0.0) || !p.isFinite()) return prism;
    // A centroid at distance 2.5 has its plane flipped to give -2.5, so inside is negative for all
    // five.
    prism.planes[i] = side > 0.0 ? p.flipped() : p;
  }
  prism.lo = prism.hi = corners[0];
  for (const auto& c : corners) {
    for (int a = 0; a < 3; ++a) {
      prism.lo[a] = std::min(prism.lo[a], c[a]);
      prism.hi[a] = std::max(prism.hi[a], c[a]);
    }
  }
  const QvVector3T<double> extent = prism.hi - prism.lo;
  // The pad grows with size and distance from the origin, as rounding error does; the 1.0 keeps it
  // above zero for a tiny prism at the origin.
  const double pad = 1e-9 * (std::fabs(extent.x) + std::fabs(extent.y) + std::fabs(extent.z) + std::fabs(centre.x) +
                             std::fabs(centre.y) + std::fabs(centre.z) + 1.0);
  prism.lo -= QvVector3T<double>(pad, pad, pad);
  prism.hi += QvVector3T<double>(pad, pad, pad);
  prism.valid = true;
  return prism;
}

void tyTriangleSelectionVolume::transformBy(const QvTransform& t) noexcept {
  for (ZuGePlane& p : planes) p = transformPlane(p, t);
  // An InwardPrism taken before the move keeps the old position and must be rebuilt with inward().
  for (auto& c : corners) c = t * c;
}

}  // namespace Korveth::Nexmora::Data
