// The host-facing filter kinds.
#include <cmath>
#include <limits>

#include "platform/common/QvBoundary.h"
#include "platform/filter/PlaneEquation.h"
#include "QvBoxFilter.h"
#include "QvConvexFilter.h"
#include "QvPlaneSlabFilter.h"
#include "QvPolygonPrismFilter.h"
#include "QvSphereFilter.h"

namespace Korveth::Nexmora::Data {

using Foundation::QvSharedPtr;
using Foundation::QvTransform;

namespace {
// The fallback covers a zero vector as well as a length that is infinite or NaN.
QvVector3T<double> unitOr(const QvVector3T<double>& v, const QvVector3T<double>& fallback) {
  const double len = std::sqrt(v.lengthSquared());
  return len > 0.0 && std::isfinite(len) ? v / len : fallback;
}
// An independent copy of a filter; empty when memory runs out.
template <class Filter>
QvSharedPtr<QvSpatialFilter> cloneOf(const Filter& filter) noexcept {
  // Allocation and copy run inside qvBoundary because cloneOf is noexcept: an exception leaving it
  // would end the program.
  return Foundation::qvBoundary([&] { return QvSharedPtr<QvSpatialFilter>(new Filter(filter)); },
                                Foundation::qvAnswer(QvSharedPtr<QvSpatialFilter>()));
}
// The normal carried by t (inverse transpose), of unit length.
QvVector3T<double> moveNormal(const QvTransform& t, const QvVector3T<double>& n) {
  // The offset is irrelevant to the direction, so a plane through the origin serves and only its
  // normal is read back.
  return PlaneEquation{n, 0.0}.transformed(t).n;
}
}  // namespace

// --- box ---------------------------------------------------------------------

QvBoxFilter::QvBoxFilter(const QvTransform& boxToFrame, const QvVector3T<double>& halfExtent)
    : boxToFrame_(boxToFrame), frameToBox_(boxToFrame.getInverse()), half_(halfExtent) {}

// Corners (0,0,0) and (4,2,6) give half extent (2,1,3) and centre (2,1,3). If a minimum exceeds
// its maximum, that half extent is negative and contains is false for every point.
QvBoxFilter::QvBoxFilter(const QvVector3T<double>& minimum, const QvVector3T<double>& maximum)
    : half_((maximum - minimum) * 0.5) {
  boxToFrame_.setTranslation((minimum + maximum) * 0.5);
  frameToBox_ = boxToFrame_.getInverse();
}

QvSharedPtr<QvSpatialFilter> QvBoxFilter::clone() const { return cloneOf(*this); }

void QvBoxFilter::transformBy(const QvTransform& transform) {
  // The new move is multiplied on the left, so it applies after the box's existing placement. The
  // cached inverse must follow at once, because contains reads only that.
  boxToFrame_ = transform * boxToFrame_;
  frameToBox_ = boxToFrame_.getInverse();
}

bool QvBoxFilter::contains(const QvVector3T<double>& point) const {
  // In the box's own frame the faces are axis-aligned, so three comparisons suffice; points on a
  // face are inside.
  const QvVector3T<double> local = frameToBox_ * point;
  return std::fabs(local.x) <= half_.x && std::fabs(local.y) <= half_.y && std::fabs(local.z) <= half_.z;
}

// --- sphere ------------------------------------------------------------------

QvSharedPtr<QvSpatialFilter> QvSphereFilter::clone() const { return cloneOf(*this); }
// Only the centre moves; the radius keeps its value.
void QvSphereFilter::transformBy(const QvTransform& transform) { center_ = transform * center_; }
bool QvSphereFilter::contains(const QvVector3T<double>& point) const {
  return (point - center_).lengthSquared() <= radius_ * radius_;
}

// --- polygon prism -------------------------------------------------------------

QvPolygonPrismFilter::QvPolygonPrismFilter(const QvVector3T<double>& origin, const QvVector3T<double>& normal,
                                           std::vector<QvVector3T<double>> polygon, double minDepth, double maxDepth)
    : origin_(origin),
      normal_(unitOr(normal, {0, 0, 1})),
      polygon_(std::move(polygon)),
      minDepth_(minDepth),
      maxDepth_(maxDepth) {
  // contains reads flat_, not polygon_, so the flat copy must exist before first use.
  project();
}

// The axes depend on the normal alone, so project and contains get the same pair without storing
// it. The helper switches to y when the normal is near x, where the cross product would almost
// vanish. Normal (0,0,1) gives u = (0,-1,0) and v = (1,0,0).
void QvPolygonPrismFilter::getPlaneAxes(QvVector3T<double>& u, QvVector3T<double>& v) const noexcept {
  const QvVector3T<double>& n = normal_;
  const QvVector3T<double> helper = std::fabs(n.x) < 0.9 ? QvVector3T<double>(1, 0, 0) : QvVector3T<double>(0, 1, 0);
  u = unitOr(helper.cross(n), {1, 0, 0});
  v = n.cross(u);
}

void QvPolygonPrismFilter::project() {
  QvVector3T<double> u, v;
  getPlaneAxes(u, v);
  flat_.clear();
  for (QvVector3T<double>& p : polygon_) {
    const QvVector3T<double> rel = p - origin_;
    p = p - normal_ * normal_.dot(rel);  // onto the plane
    // Both axes are perpendicular to the normal, so the offset taken before flattening gives the
    // same coordinates.
    flat_.push_back({u.dot(rel), v.dot(rel), 0.0});
  }
}

QvSharedPtr<QvSpatialFilter> QvPolygonPrismFilter::clone() const { return cloneOf(*this); }

void QvPolygonPrismFilter::transformBy(const QvTransform& transform) {
  // Depths are kept as distances along the normal: exact for rigid moves.
  origin_ = transform * origin_;
  normal_ = moveNormal(transform, normal_);
  for (QvVector3T<double>& p : polygon_) p = transform * p;
  // A new normal can yield quite different axes, so the old flat coordinates no longer apply.
  project();
}

bool QvPolygonPrismFilter::contains(const QvVector3T<double>& point) const {
  const QvVector3T<double> rel = point - origin_;
  const double depth = normal_.dot(rel);
  // Infinite bounds work here unchanged, and a NaN depth is rejected.
  if (!(depth >= minDepth_ && depth <= maxDepth_)) return false;
  QvVector3T<double> u, v;
  getPlaneAxes(u, v);
  const double x = u.dot(rel), y = v.dot(rel);
  bool inside = false;
  const size_t n = flat_.size();
  // With no corners n - 1 wraps, but the loop body never runs and the answer is false.
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    const auto& a = flat_[i];
    const auto& b = flat_[j];
    // Even-odd rule: counts edges crossed by a ray towards larger x. The strict comparison on both
    // ends counts a shared corner consistently and keeps b.y - a.y from being zero. In a flat unit
    // square, (0.5, 0.5) crosses only the edge at x = 1, so it is inside.
    if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) inside = !inside;
  }
  return inside;
}

// --- plane slab ------------------------------------------------------------------

QvPlaneSlabFilter::QvPlaneSlabFilter(const QvVector3T<double>& point, const QvVector3T<double>& normal,
                                     double halfThickness) noexcept
    : point_(point), normal_(unitOr(normal, {0, 0, 1})), halfThickness_(halfThickness) {}

QvSharedPtr<QvSpatialFilter> QvPlaneSlabFilter::clone() const { return cloneOf(*this); }
void QvPlaneSlabFilter::transformBy(const QvTransform& transform) {
  point_ = transform * point_;
  // The thickness is left alone and stays a distance along the new unit normal.
  normal_ = moveNormal(transform, normal_);
}
bool QvPlaneSlabFilter::contains(const QvVector3T<double>& point) const {
  return std::fabs(normal_.dot(point - point_)) <= halfThickness_;
}

// --- convex ------------------------------------------------------------------------

QvSharedPtr<QvSpatialFilter> QvConvexFilter::clone() const { return cloneOf(*this); }
void QvConvexFilter::transformBy(const QvTransform& transform) {
  for (Plane& p : planes_) {
    // The stored coefficients come back normalised, so normal and d change scale together.
    const PlaneEquation moved =
        PlaneEquation::fromCoefficients(p.normal.x, p.normal.y, p.normal.z, p.d).transformed(transform);
    p.normal = moved.n;
    p.d = moved.d;
  }
}
bool QvConvexFilter::contains(const QvVector3T<double>& point) const {
  // Only the sign matters, so normals need not be of unit length. With no planes every point is
  // inside.
  for (const Plane& p : planes_)
    if (p.normal.dot(point) + p.d > 0.0) return false;
  return true;
}

}  // namespace Korveth::Nexmora::Data
