/*
 * Caches the intersection of two curves and keeps it in step with them through association links.
 * Setting the curves stores the tolerance, links the curves, settles the direction and fills the
 * ranges, but intersects nothing. The first query reaches compute through results, which fills the
 * set and marks it valid. Notifications from a linked curve go through setDirection, which empties
 * the set, so the next query computes again. While computing_ is set, modified and transformed
 * notifications are ignored.
 */
#include "geometry/GeCurveCurveInt3d.h"

#include "geometry/GePlane.h"

namespace {
// The notify methods compare a link's name with this one, so links attached under another name do
// not disturb the answer.
constexpr const char* kLinkName = "CurveCurveInt3d_Curve3d";
}

ZuGeImpCurveCurveInt3d::ZuGeImpCurveCurveInt3d() noexcept { setStoredKind(geKindCurveCurveInt); }

// The order matters: attach may need tol_ to derive a direction, and it empties the answer, so the
// ranges and results are copied after it.
ZuGeImpCurveCurveInt3d::ZuGeImpCurveCurveInt3d(const ZuGeImpCurveCurveInt3d& other) noexcept : ZuGeImpEntity3d(other) {
  tol_ = other.tol_;
  attach(other.curve1_, other.curve2_, other.direction_);
  range1_ = other.range1_;
  range2_ = other.range2_;
  results_ = other.results_;
  // A copy whose answer could not be stored computes it again.
  const bool complete = results_.numIntersections() == other.results_.numIntersections() &&
                        results_.numOverlaps() == other.results_.numOverlaps();
  // When linking failed, the curve pointers here are null and differ from the source's, so the
  // copied answer is dropped.
  valid_ = complete && curve1_ == other.curve1_ && curve2_ == other.curve2_ ? other.valid_ : 0;
  if (valid_ == 0) results_.clear();
  broadcastModified(this);
}

bool ZuGeImpCurveCurveInt3d::isKindOf(int kindCode, bool handleKind) const {
  if (handleKind ? kindCode == kind(true) : kindCode == geKindCurveCurveInt) return true;
  return ZuGeImpEntity3d::isKindOf(kindCode, handleKind);
}

int ZuGeImpCurveCurveInt3d::kind(bool handleKind) const { return handleKind ? handleKindCode() : geKindCurveCurveInt; }

ZuGeImpObject* ZuGeImpCurveCurveInt3d::copy(const void* owner) const {
  return newGeometryObject<ZuGeImpCurveCurveInt3d>(owner, *this);
}

ZuGeImpObject* ZuGeImpCurveCurveInt3d::clone() const { return cloneGeometryObject<ZuGeImpCurveCurveInt3d>(*this); }

void ZuGeImpCurveCurveInt3d::detachAll() noexcept {
  // Every link of this kind goes, including one left to a surviving curve
  // after its partner was deleted.
  for (GeometryAssociationLink* link = findAssociation(this, kLinkName); link != nullptr;
       link = findAssociation(this, kLinkName)) {
    // A failed removal must end the loop, since the search would find the same link again and
    // never finish.
    if (!removeAssociation(this, link->partnerOf(this), kLinkName)) break;
  }
  curve1_ = nullptr;
  curve2_ = nullptr;
}

bool ZuGeImpCurveCurveInt3d::attach(ZuGeImpCurve3d* curve1, ZuGeImpCurve3d* curve2,
                                    const ZuGeVector3d& direction) noexcept {
  detachAll();
  bool linked = true;
  if (curve1 != nullptr && !linkAssociation(this, curve1, kLinkName)) linked = false;
  // One link serves when both arguments are the same curve. If the second link fails, the first is
  // taken back, so no half-attached pair remains.
  if (linked && curve2 != nullptr && curve2 != curve1 && !linkAssociation(this, curve2, kLinkName)) {
    removeAssociation(this, curve1, kLinkName);
    linked = false;
  }
  // Without its links the object would not hear of a curve's end, so a curve
  // that cannot be linked is not kept.
  if (linked) {
    curve1_ = curve1;
    curve2_ = curve2;
  }
  computing_ = 0;
  // Comes after the curves are stored, because a zero direction is derived from curve1_ and
  // curve2_.
  setDirection(direction);
  broadcastModified(this);
  return linked;
}

// Stores a usable direction as given and derives one from a zero-length argument. Either way the
// kept answer is dropped, because it depends on the direction.
void ZuGeImpCurveCurveInt3d::setDirection(const ZuGeVector3d& direction) noexcept {
  if (!direction.isZeroLength(GeometryTolerance)) {
    direction_ = direction;
  } else {
    const ZuGeVector3d previous = direction_;
    // Stays zero when the curves share no plane; the sign test below then leaves it alone.
    direction_ = ZuGeVector3d();
    if (curve1_ == nullptr || curve2_ == nullptr) {
      direction_ = zAxis3d;
    } else {
      ZuGePlane plane;
      if (!plane.isNull() && isCoplanarWith(*curve1_, *curve2_, plane, tol_)) direction_ = plane.normal();
    }
    // A plane's normal may come out on either side. Keeping it on the side of the previous
    // direction stops it from flipping between updates: with (0, 0, 1) before and (0, 0, -1)
    // derived, the dot product is -1 and the result is (0, 0, 1) again.
    if (direction_.dotProduct(previous) < 0.0) direction_.negate();
  }
  results_.clear();
  valid_ = 0;
}

bool ZuGeImpCurveCurveInt3d::set(ZuGeImpCurve3d* curve1, ZuGeImpCurve3d* curve2, const ZuGeVector3d& direction,
                                 const ZuGeTol& tol) noexcept {
  // Must precede attach, which may test the curves for a common plane under this tolerance.
  tol_ = tol;
  const bool linked = attach(curve1, curve2, direction);
  // A missing curve leaves its range at this starting value; otherwise getInterval overwrites it.
  range1_ = ZuGeInterval(1e-12);
  range2_ = ZuGeInterval(1e-12);
  if (curve1_ != nullptr) curve1_->getInterval(range1_, false, false);
  if (curve2_ != nullptr) curve2_->getInterval(range2_, false, false);
  return linked;
}

bool ZuGeImpCurveCurveInt3d::set(ZuGeImpCurve3d* curve1, ZuGeImpCurve3d* curve2, const ZuGeInterval& range1,
                                 const ZuGeInterval& range2, const ZuGeVector3d& direction,
                                 const ZuGeTol& tol) noexcept {
  const bool linked = set(curve1, curve2, direction, tol);
  // Assigned after the shorter overload, which fills both ranges from the curves' own intervals.
  range1_ = range1;
  range2_ = range2;
  return linked;
}

// Does nothing when the answer is current, when a computation is already running or when a curve
// is missing. In the last case valid_ stays 0 and the set stays empty, so queries report no
// intersections.
void ZuGeImpCurveCurveInt3d::compute() const noexcept {
  if (valid_ != 0 || computing_ != 0 || curve1_ == nullptr || curve2_ == nullptr) return;
  computing_ = 1;
  results_.clear();
  // The intervals are narrowed and restored within this call without a
  // broadcast: nothing attached to the curves needs to hear of it.
  ZuGeInterval saved1(1e-12), saved2(1e-12);
  curve1_->getInterval(saved1, false, false);
  curve2_->getInterval(saved2, false, false);
  // Two different curves can each be narrowed to their own range. A single curve has only one
  // interval to narrow, so differing ranges such as [0, 1] and [2, 3] are passed as arguments
  // instead, while [0, 1] given twice becomes a search for self-intersections within that range.
  if (curve1_ != curve2_) {
    curve1_->setInterval(range1_, false);
    curve2_->setInterval(range2_, false);
    curve1_->intersectWith(*curve2_, direction_, results_, tol_);
    curve1_->setInterval(saved1, false);
    curve2_->setInterval(saved2, false);
  } else if (range1_ != range2_) {
    curve1_->intersectWith(range1_, range2_, direction_, results_, tol_);
  } else {
    curve1_->setInterval(range1_, false);
    curve1_->getSelfIntersections(results_, direction_, 0.0, tol_);
    curve1_->setInterval(saved1, false);
  }
  valid_ = 1;
  computing_ = 0;
}

// The reference is to the kept set itself, so a later change to a curve empties what the caller
// holds.
const ZuGeCurveIntersectionSet& ZuGeImpCurveCurveInt3d::results() const noexcept {
  compute();
  return results_;
}

int ZuGeImpCurveCurveInt3d::numIntersections() const noexcept { return results().numIntersections(); }

int ZuGeImpCurveCurveInt3d::numOverlaps() const noexcept { return results().numOverlaps(); }

ZuGePoint3d ZuGeImpCurveCurveInt3d::getIntersectionPoint(int i) const noexcept {
  const ZuGeCurveIntersectionSet& set = results();
  // The count covers isolated points only, so the ends of overlaps cannot be reached through this
  // index.
  if (i < 0 || i >= set.numIntersections()) return ZuGePoint3d();
  return set.getIntersectionPoint(i);
}

bool ZuGeImpCurveCurveInt3d::getIntersectionParams(int i, double& paramOn1, double& paramOn2) const noexcept {
  const ZuGeCurveIntersectionSet& set = results();
  // The set's own lookup does no range check, so the index is tested here.
  if (i < 0 || i >= set.numIntersections()) return false;
  set.getIntersectionParams(i, paramOn1, paramOn2);
  return true;
}

bool ZuGeImpCurveCurveInt3d::getAll(GeometryArray<ZuGePoint3d>& points, GeometryArray<double>& paramsOn1,
                                    GeometryArray<double>& paramsOn2, GeometryArray<int>& codes1,
                                    GeometryArray<int>& codes2, GeometryArray<double>& tolerances) const noexcept {
  auto empty = [&] {
    points.setLength(0);
    paramsOn1.setLength(0);
    paramsOn2.setLength(0);
    codes1.setLength(0);
    codes2.setLength(0);
    tolerances.setLength(0);
  };
  empty();
  const ZuGeCurveIntersectionSet& set = results();
  const int n = set.numIntersections();
  if (n == 0) return true;
  // Reserving all six arrays before the first append keeps them the same length: entry i describes
  // the same intersection in each.
  if (!points.reserve(n) || !paramsOn1.reserve(n) || !paramsOn2.reserve(n) || !codes1.reserve(n) ||
      !codes2.reserve(n) || !tolerances.reserve(n)) {
    empty();
    return false;
  }
  for (int i = 0; i < n; ++i) {
    double s = 0.0, t = 0.0;
    int a = 0, b = 0;
    set.getIntersectionParams(i, s, t);
    set.getCrossingCodes(i, a, b);
    points.append(set.getIntersectionPoint(i));
    paramsOn1.append(s);
    paramsOn2.append(t);
    codes1.append(a);
    codes2.append(b);
    tolerances.append(set.getPointTolerance(i));
  }
  return true;
}

// A change signalled during compute is ignored, since it would empty the set being filled. The
// ranges stay as they were set.
void ZuGeImpCurveCurveInt3d::notifyModified(GeometryAssociationLink* link) {
  if (computing_ != 0 || !isAssociationNamed(link, kLinkName)) return;
  // The direction is derived again from the changed curves.
  setDirection(ZuGeVector3d());
}

void ZuGeImpCurveCurveInt3d::notifyDeleted(GeometryAssociationLink* link) {
  if (!isAssociationNamed(link, kLinkName)) return;
  // Both pointers go even if only one curve ended, since an answer needs the two. They are cleared
  // before setDirection, which would otherwise use the deleted curve to look for a plane.
  curve1_ = nullptr;
  curve2_ = nullptr;
  setDirection(ZuGeVector3d());
}

void ZuGeImpCurveCurveInt3d::notifyTransformed(GeometryAssociationLink* link, const ZuGeMatrix3d& matrix) {
  if (computing_ != 0 || !isAssociationNamed(link, kLinkName)) return;
  // The direction moves with the curve instead of being derived, so one chosen by the caller
  // survives. Only a result of zero length is derived again.
  ZuGeVector3d moved = direction_;
  moved.transformBy(matrix);
  setDirection(moved);
}

bool ZuGeImpCurveCurveInt3d::isEqualTo(const ZuGeImpEntity3d& other, const ZuGeTol&) const {
  // Equal kinds make the cast below valid.
  if (other.kind() != kind()) return false;
  const auto& that = static_cast<const ZuGeImpCurveCurveInt3d&>(other);
  // An object without both curves equals nothing, not even itself.
  if (curve1_ == nullptr || curve2_ == nullptr || that.curve1_ == nullptr || that.curve2_ == nullptr) return false;
  return curve1_->isEqualTo(*that.curve1_, GeometryTolerance) && curve2_->isEqualTo(*that.curve2_, GeometryTolerance);
}

ZuGeImpEntity3d& ZuGeImpCurveCurveInt3d::transformBy(const ZuGeMatrix3d& matrix) {
  // The answer has to exist before the move: this call leaves the curves where they are, so one
  // computed later would not carry the transformation.
  compute();
  // Points move in place, so parameters, codes, tolerances and overlaps stay
  // with them and nothing needs new storage.
  results_.transformPoints(matrix);
  direction_.transformBy(matrix);
  broadcastTransformed(this, matrix);
  return *this;
}

bool ZuGeImpCurveCurveInt3d::isOn(const ZuGePoint3d& point, const ZuGeTol& tol) const {
  const ZuGeCurveIntersectionSet& set = results();
  for (int i = 0; i < set.numIntersections(); ++i)
    if (set.getIntersectionPoint(i).isEqualTo(point, tol)) return true;
  // Lying on both curves counts only if they overlap somewhere; otherwise the isolated points
  // tested above are the whole answer.
  if (set.numOverlaps() == 0 || curve1_ == nullptr || curve2_ == nullptr) return false;
  return curve1_->isOn(point, tol) && curve2_->isOn(point, tol);
}
