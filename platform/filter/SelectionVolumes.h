#pragma once
// The two selection volumes. A tyTriangleSelectionVolume is a triangular
// prism: five planes (the two triangular faces, then the three sides) and six
// corners (the first face's three, then the second's, corner k + 3 joined to
// corner k by a side edge). A tySphereSelectionVolume is a ball.
//
// A point is inside a prism when it lies on the inner side of all five planes
// (boundary included), the inner side of each plane being the side of the
// centroid of the six corners. A prism whose corners are not all finite, or
// whose centroid lies on one of its planes, holds nothing.
#include <array>
#include <vector>

#include "geometry/GePlane.h"
#include "platform/common/QvTransform.h"
#include "platform/common/QvVector3T.h"
#include "platform/filter/PlaneEquation.h"

namespace Korveth::Nexmora::Data {

// The prism in the form the containment loops test: five planes oriented
// so that inside means signed distance <= 0, behind a box around the
// corners (a little larger than they are, so that it never refuses a point
// the planes take).
struct InwardPrism {
  std::array<PlaneEquation, 5> planes{};
  QvVector3T<double> lo{}, hi{};
  bool valid = false;

  bool contains(const QvVector3T<double>& p) const noexcept {
    if (!valid || p.x < lo.x || p.x > hi.x || p.y < lo.y || p.y > hi.y || p.z < lo.z || p.z > hi.z) return false;
    for (const PlaneEquation& plane : planes)
      if (plane.signedDistance(p) > 0.0) return false;
    return true;
  }
};

// Whether any of the prisms holds the point.
inline bool anyPrismContains(const std::vector<InwardPrism>& prisms, const QvVector3T<double>& p) noexcept {
  for (const InwardPrism& prism : prisms)
    if (prism.contains(p)) return true;
  return false;
}

// Whether the point lies on the inner side (signed distance <= 0) of every plane.
inline bool insideAllPlanes(const std::vector<PlaneEquation>& planes, const QvVector3T<double>& p) noexcept {
  for (const PlaneEquation& plane : planes)
    if (plane.signedDistance(p) > 0.0) return false;
  return true;
}

class tyTriangleSelectionVolume {
 public:
  std::array<ZuGePlane, 5> planes;
  std::array<QvVector3T<double>, 6> corners{};

  tyTriangleSelectionVolume() = default;
  // The prism over the triangle (a, b, c) from its plane along `extrusion`
  // (the second face is the first moved by `extrusion`).
  static tyTriangleSelectionVolume fromTriangle(const QvVector3T<double>& a, const QvVector3T<double>& b,
                                                const QvVector3T<double>& c, const QvVector3T<double>& extrusion);

  // Corner k on face 1 and sides 3+k, 3+((k+1) mod 3); corner k+3 the same on
  // face 2 (non-finite where the planes have no single common point).
  void computeCornersFromPlanes() noexcept;
  bool cornersFinite() const noexcept;
  QvVector3T<double> centroid() const noexcept;
  InwardPrism inward() const noexcept;
  bool contains(const QvVector3T<double>& p) const noexcept { return inward().contains(p); }
  // Moves planes and corners by t.
  void transformBy(const QvTransform& t) noexcept;
};

class tySphereSelectionVolume {
 public:
  QvVector3T<double> center{};
  double radius = 0.0;

  bool contains(const QvVector3T<double>& p) const noexcept { return (p - center).lengthSquared() <= radius * radius; }
  void transformBy(const QvTransform& t) noexcept { center = t * center; }
};

}  // namespace Korveth::Nexmora::Data
