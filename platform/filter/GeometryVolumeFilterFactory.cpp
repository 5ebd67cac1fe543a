/*
 * Tests the host filter's dynamic type branch by branch; the first match checks its measurements,
 * computes corners or planes in the filter's outer frame and hands the result to make. Since make
 * alone assigns the output pointer, every refusal leaves the caller's pointer as it was. The
 * polygon branch goes through 2-D: corners are flattened onto the polygon's plane, earClipPolygon
 * cuts them into index triples, and the same indices lift each triangle back to 3-D for extrusion.
 */
#include "platform/filter/GeometryVolumeFilterFactory.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "QvBoxFilter.h"
#include "QvConvexFilter.h"
#include "QvPlaneSlabFilter.h"
#include "QvPolygonPrismFilter.h"

namespace Korveth::Nexmora::Data {

using Foundation::QvBox;
using Foundation::QvCode;
using Foundation::QvSharedPtr;

namespace {

// Twice the signed area of triangle o, a, b: positive when b lies left of the line from o to a.
// With (0,0), (1,0), (0,1) it gives 1.
double cross2(const QvVector3T<double>& o, const QvVector3T<double>& a, const QvVector3T<double>& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// Needs a, b, c counter-clockwise. Points on an edge count as inside, so a corner that merely
// touches a candidate ear blocks it.
bool inTriangle(const QvVector3T<double>& p, const QvVector3T<double>& a, const QvVector3T<double>& b,
                const QvVector3T<double>& c) {
  return cross2(a, b, p) >= 0.0 && cross2(b, c, p) >= 0.0 && cross2(c, a, p) >= 0.0;
}

// Memory running out throws std::bad_alloc, as the lists built here do: a
// filter that could not be made is not a filter the factory refuses.
QvCode make(GeometryVolumeFilter filter, QvSharedPtr<GeometryVolumeFilter>& out) {
  QvSharedPtr<GeometryVolumeFilter> made(new (std::nothrow) GeometryVolumeFilter(std::move(filter)));
  if (!made) throw std::bad_alloc();
  out = made;
  return Foundation::QV_SUCCESS;
}

}  // namespace

// Works on a ring of indices into the polygon, removing one corner per pass. After a false return
// the list may hold triangles already cut, so callers must not use it.
bool earClipPolygon(const std::vector<QvVector3T<double>>& polygon, std::vector<std::array<size_t, 3>>& triangles) {
  triangles.clear();
  std::vector<size_t> ring;
  for (size_t i = 0; i < polygon.size(); ++i) {
    if (!isFinitePoint(polygon[i])) return false;
    // A repeat of the last kept corner would form an edge of zero length.
    if (!ring.empty() && polygon[ring.back()].x == polygon[i].x && polygon[ring.back()].y == polygon[i].y) continue;
    ring.push_back(i);
  }
  // Drops a closing corner that repeats the first: (0,0), (1,0), (1,1), (0,0) becomes three
  // corners.
  while (ring.size() > 1 && polygon[ring.front()].x == polygon[ring.back()].x &&
         polygon[ring.front()].y == polygon[ring.back()].y)
    ring.pop_back();
  if (ring.size() < 3) return false;
  // The shoelace sum is twice the signed area: 2 for a counter-clockwise unit square, -2 for a
  // clockwise one.
  double area = 0.0;
  for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++)
    area += polygon[ring[j]].x * polygon[ring[i]].y - polygon[ring[i]].x * polygon[ring[j]].y;
  if (!(area != 0.0)) return false;
  // The convexity test and inTriangle both assume counter-clockwise order. Only the ring is
  // reversed, so the triples still index the caller's polygon.
  if (area < 0.0) std::reverse(ring.begin(), ring.end());
  size_t guard = 0;
  while (ring.size() > 3) {
    bool clipped = false;
    for (size_t k = 0; k < ring.size(); ++k) {
      // Adding the size before subtracting 1 keeps the unsigned index from wrapping at k = 0.
      const size_t ia = ring[(k + ring.size() - 1) % ring.size()], ib = ring[k], ic = ring[(k + 1) % ring.size()];
      const auto &a = polygon[ia], &b = polygon[ib], &c = polygon[ic];
      const double turn = cross2(a, b, c);
      if (turn < 0.0) continue;  // reflex corner
      if (turn == 0.0) {         // collinear corner: drop it
        // Such a corner adds no area, so it leaves without a triangle. The scan then restarts,
        // because the erase has shifted the positions.
        ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(k));
        clipped = true;
        break;
      }
      bool empty = true;
      for (size_t other : ring) {
        if (other == ia || other == ib || other == ic) continue;
        if (inTriangle(polygon[other], a, b, c)) {
          empty = false;
          break;
        }
      }
      if (!empty) continue;
      // For the unit square (0,0), (1,0), (1,1), (0,1) the first ear is {3, 0, 1}; the ring left
      // over gives {1, 2, 3}.
      triangles.push_back({ia, ib, ic});
      ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(k));
      clipped = true;
      break;
    }
    // A full scan without a removal can never progress, so it ends the search.
    if (!clipped || ++guard > polygon.size() * 2) return false;
  }
  // The last three corners may be collinear; the ears found before them still make a valid result.
  if (cross2(polygon[ring[0]], polygon[ring[1]], polygon[ring[2]]) > 0.0)
    triangles.push_back({ring[0], ring[1], ring[2]});
  return !triangles.empty();
}

// The limit bounds are read only for a polygon prism with an infinite depth.
QvCode GeometryVolumeFilterFactory::generateGeoVolFilter(const QvSharedPtr<QvSpatialFilter>& filter,
                                                         const QvBox& limitBounds,
                                                         GeometryVolumeFilter::GeoVolumeType type,
                                                         QvSharedPtr<GeometryVolumeFilter>& out) {
  const QvSpatialFilter* f = filter.get();
  if (f == nullptr) return Foundation::QV_FAILURE;

  if (const auto* box = dynamic_cast<const QvBoxFilter*>(f)) {
    const QvTransform& t = box->getBoxTransform();
    const QvVector3T<double> h = box->getHalfExtent();
    // Written as a negated test so that NaN is refused along with zero and negative extents.
    if (!(h.x > 0.0 && h.y > 0.0 && h.z > 0.0)) return Foundation::QV_FAILURE;
    const QvVector3T<double> c0 = t * QvVector3T<double>(-h.x, -h.y, -h.z);
    const QvVector3T<double> c1 = t * QvVector3T<double>(h.x, -h.y, -h.z);
    const QvVector3T<double> c2 = t * QvVector3T<double>(h.x, h.y, -h.z);
    const QvVector3T<double> c3 = t * QvVector3T<double>(-h.x, h.y, -h.z);
    // A difference of two transformed points, so the translation cancels. An unrotated box of half
    // extent (1,2,3) gives (0,0,6).
    const QvVector3T<double> up = t * QvVector3T<double>(-h.x, -h.y, h.z) - c0;
    // The two prisms share the diagonal c0-c2 and the same height vector, so together they fill
    // the box.
    return make(GeometryVolumeFilter::rectangle(tyTriangleSelectionVolume::fromTriangle(c0, c1, c2, up),
                                                tyTriangleSelectionVolume::fromTriangle(c0, c2, c3, up), type),
                out);
  }

  if (const auto* prism = dynamic_cast<const QvPolygonPrismFilter*>(f)) {
    QvVector3T<double> u, v;
    prism->getPlaneAxes(u, v);
    const QvVector3T<double>& o = prism->getOrigin();
    const QvVector3T<double>& n = prism->getNormal();
    double lo = prism->getMinDepth(), hi = prism->getMaxDepth();
    if (std::isinf(lo) || std::isinf(hi)) {
      if (limitBounds.isEmpty()) return Foundation::QV_FAILURE;
      double bmin = std::numeric_limits<double>::infinity(), bmax = -bmin;
      // The bits of i choose min or max per axis: i = 5 is max x, min y, max z.
      for (int i = 0; i < 8; ++i) {
        const QvVector3T<double> corner{(i & 1) ? limitBounds.max.x : limitBounds.min.x,
                                        (i & 2) ? limitBounds.max.y : limitBounds.min.y,
                                        (i & 4) ? limitBounds.max.z : limitBounds.min.z};
        const double depth = n.dot(corner - o);
        bmin = std::min(bmin, depth);
        bmax = std::max(bmax, depth);
      }
      // With limit depths -2 to 5, a prism from minus infinity to 3 becomes -2 to 3.
      if (std::isinf(lo)) lo = lo < 0.0 ? bmin : bmax;
      if (std::isinf(hi)) hi = hi > 0.0 ? bmax : bmin;
    }
    // Also catches an open prism that starts beyond the limit box: from 10 to infinity with a
    // largest limit depth of 5 gives hi = 5, below lo.
    if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi)) return Foundation::QV_FAILURE;
    std::vector<QvVector3T<double>> flat;
    for (const auto& p : prism->getPolygon()) flat.push_back({u.dot(p - o), v.dot(p - o), 0.0});
    std::vector<std::array<size_t, 3>> triangles;
    if (!earClipPolygon(flat, triangles)) return Foundation::QV_FAILURE;
    // Lifts a flat corner back to 3-D on the lower end face, at depth lo.
    auto at = [&](size_t i) { return o + u * flat[i].x + v * flat[i].y + n * lo; };
    std::vector<tyTriangleSelectionVolume> volumes;
    for (const auto& tri : triangles)
      volumes.push_back(tyTriangleSelectionVolume::fromTriangle(at(tri[0]), at(tri[1]), at(tri[2]), n * (hi - lo)));
    return make(GeometryVolumeFilter::lasso(std::move(volumes), type), out);
  }

  if (const auto* slab = dynamic_cast<const QvPlaneSlabFilter*>(f)) {
    // Zero thickness is accepted here, unlike a flat box; negative and NaN are not.
    if (!(slab->getHalfThickness() >= 0.0)) return Foundation::QV_FAILURE;
    return make(GeometryVolumeFilter::plane(PlaneEquation::through(slab->getPoint(), slab->getNormal()).toZuGePlane(),
                                            slab->getHalfThickness(), type),
                out);
  }

  if (const auto* convex = dynamic_cast<const QvConvexFilter*>(f)) {
    std::vector<ZuGePlane> planes;
    for (const auto& p : convex->getPlanes()) {
      // One plane without a direction refuses the whole filter, since leaving it out would enlarge
      // the region.
      if (!(p.normal.lengthSquared() > 0.0)) return Foundation::QV_FAILURE;
      planes.push_back(PlaneEquation::fromCoefficients(p.normal.x, p.normal.y, p.normal.z, p.d).toZuGePlane());
    }
    return make(GeometryVolumeFilter::multiPlane(std::move(planes), type), out);
  }

  return Foundation::QV_FAILURE;  // spheres and unknown kinds have no clip volume
}

}  // namespace Korveth::Nexmora::Data
