/*
 * Implements lines, rays and segments, in 3-D and flat 2-D form, as one class holding an origin, a
 * direction and a parameter interval. A point is origin + direction * t, so the direction's length
 * sets the parameter scale and the interval decides how much of the carrier line exists.
 * Projection onto that line is the basis for the closest-point and on-curve queries, while
 * intersections solve for a crossing and then check it against both intervals. Changes to the
 * geometry or interval are broadcast to linked objects. The handle classes at the end create these
 * objects and forward calls to them when one is present.
 */
#include "geometry/GeLinearEnt3d.h"

#include <cfloat>
#include <cmath>

#include "geometry/GeBoundBlock3d.h"
#include "geometry/GeCurveIntersectionSet.h"
#include "geometry/GeExternalObject.h"
#include "geometry/GePlane.h"
#include "geometry/GePointEnt3d.h"

namespace {

// A ray results from either end being bounded; which end it is can be read only from the interval.
int boundedKind(bool boundedStart, bool boundedEnd) noexcept {
  if (boundedStart && boundedEnd) return geKindLineSeg;
  if (boundedStart || boundedEnd) return geKindRay;
  return geKindLine;
}

// Both flavours are stored in the same implementation class, so a true answer permits a cast to
// ZuGeImpLinearEnt3d.
bool isLinearOfEitherFlavour(const ZuGeImpCurve3d& curve) {
  return curve.isKindOf(geKindLinearEnt, true) || curve.isKindOf(geKindLinearEnt2d, true);
}

}  // namespace

// ---- construction ----

ZuGeImpLinearEnt3d::ZuGeImpLinearEnt3d() noexcept { setStoredKind(geKindLine); }

ZuGeImpLinearEnt3d::ZuGeImpLinearEnt3d(bool boundedStart, bool boundedEnd) noexcept {
  if (boundedStart && boundedEnd) interval_.set(0.0, 1.0);
  else if (boundedStart) interval_.set(true, 0.0);
  else if (boundedEnd) interval_.set(false, 0.0);
  setStoredKind(boundedKind(boundedStart, boundedEnd));
}

ZuGeImpLinearEnt3d::ZuGeImpLinearEnt3d(const ZuGePoint3d& origin, const ZuGeVector3d& direction, bool boundedStart,
                                       bool boundedEnd) noexcept
    : origin_(origin), direction_(direction) {
  // Parameter 0 is the origin and 1 is origin + direction, so a segment built from two points runs
  // over [0, 1].
  if (boundedStart) interval_.setLower(0.0);
  if (boundedEnd) interval_.setUpper(1.0);
  setStoredKind(boundedKind(boundedStart, boundedEnd));
}

ZuGeImpLinearEnt3d::ZuGeImpLinearEnt3d(const ZuGePoint3d& start, const ZuGePoint3d& end, bool boundedStart,
                                       bool boundedEnd) noexcept
    : ZuGeImpLinearEnt3d(start, end - start, boundedStart, boundedEnd) {}

ZuGeImpLinearEnt3d::ZuGeImpLinearEnt3d(const ZuGeImpLinearEnt3d& other) noexcept
    : ZuGeImpCurve3d(other), origin_(other.origin_), direction_(other.direction_), interval_(other.interval_) {}

ZuGeImpLinearEnt3d& ZuGeImpLinearEnt3d::operator=(const ZuGeImpLinearEnt3d& other) noexcept {
  // Self-assignment returns before the broadcast, so linked objects are not told of a change that
  // did not happen.
  if (this == &other) return *this;
  ZuGeImpCurve3d::operator=(other);
  origin_ = other.origin_;
  direction_ = other.direction_;
  interval_ = other.interval_;
  // Sent last, so that listeners reading this entity see the new values.
  broadcastModified(this);
  return *this;
}

// Maps a 3-D kind code to the code of this entity's flavour. For a 2-D entity the result is the
// negative of the code less one, so an input of 5 becomes -4; a 3-D entity gets the code back
// unchanged. Pass only 3-D codes, since a code already converted would be converted again.
int ZuGeImpLinearEnt3d::derivedKind(int code3d) const noexcept { return is2d() ? -(code3d - 1) : code3d; }

ZuGeImpLinearEnt3d& ZuGeImpLinearEnt3d::set(const ZuGePoint3d& origin, const ZuGeVector3d& direction, bool boundedStart,
                                            bool boundedEnd) noexcept {
  origin_ = origin;
  direction_ = direction;
  // Bounds from the earlier state are dropped first, or a segment reset as a line would keep them.
  interval_.setUnbounded();
  if (boundedStart) interval_.setLower(0.0);
  if (boundedEnd) interval_.setUpper(1.0);
  // The flavour (2-D or 3-D) stays; the code follows the bounds.
  setStoredKind(derivedKind(boundedKind(boundedStart, boundedEnd)));
  broadcastModified(this);
  return *this;
}

ZuGeImpLinearEnt3d& ZuGeImpLinearEnt3d::set(const ZuGePoint3d& start, const ZuGePoint3d& end, bool boundedStart,
                                            bool boundedEnd) noexcept {
  return set(start, end - start, boundedStart, boundedEnd);
}

// ---- kinds, copies, comparison, transformation ----

bool ZuGeImpLinearEnt3d::isKindOf(int kindCode, bool handleKind) const {
  // A handle-kind question is answered by flavour, so a 2-D entity does not match the 3-D linear
  // code at this point. Without handleKind both flavours match geKindLinearEnt, because they share
  // this class.
  if (handleKind) {
    if (kindCode == kind(true) || kindCode == (is2d() ? geKindLinearEnt2d : geKindLinearEnt)) return true;
  } else if (kindCode == geKindLinearEnt) {
    return true;
  }
  return ZuGeImpCurve3d::isKindOf(kindCode, handleKind);
}

int ZuGeImpLinearEnt3d::kind(bool handleKind) const { return handleKind ? handleKindCode() : geKindLinearEnt; }

ZuGeImpObject* ZuGeImpLinearEnt3d::copy(const void* owner) const {
  return newGeometryObject<ZuGeImpLinearEnt3d>(owner, *this);
}
ZuGeImpObject* ZuGeImpLinearEnt3d::clone() const { return cloneGeometryObject<ZuGeImpLinearEnt3d>(*this); }

bool ZuGeImpLinearEnt3d::isEqualTo(const ZuGeImpEntity3d& other, const ZuGeTol& tol) const {
  if (other.kind(true) != kind(true) || !other.isKindOf(geKindLinearEnt)) return false;
  // The cast is valid because the linear kind was tested just above.
  const auto& that = static_cast<const ZuGeImpLinearEnt3d&>(other);
  return origin_.isEqualTo(that.origin_, tol) && direction_.isEqualTo(that.direction_, tol);
}

ZuGeImpEntity3d& ZuGeImpLinearEnt3d::transformBy(const ZuGeMatrix3d& matrix) {
  origin_.transformBy(matrix);
  direction_.transformBy(matrix);
  // The interval needs no update: origin and direction move together, so a parameter still names
  // the same, now transformed, point.
  broadcastTransformed(this, matrix);
  return *this;
}

ZuGeImpEntity3d& ZuGeImpLinearEnt3d::translateBy(const ZuGeVector3d& vector) {
  origin_ += vector;
  // The direction is unaffected by a shift; the matrix is built only so that linked objects can
  // follow it.
  ZuGeMatrix3d m;
  m.setToTranslation(vector);
  broadcastTransformed(this, m);
  return *this;
}

// The closest point is limited to the interval, so a point on the carrier line but beyond an end
// is off the entity unless it lies within tolerance of that end.
bool ZuGeImpLinearEnt3d::isOn(const ZuGePoint3d& point, const ZuGeTol& tol) const {
  return closestPointTo(point, tol).isEqualTo(point, tol);
}

void* ZuGeImpLinearEnt3d::createExternalEntity() const { return externalCreateCurve(*this); }

void ZuGeImpLinearEnt3d::convertTo2d(void* handle) {
  // Dropping z flattens the entity onto the XY plane; converting back to 3-D does not restore it.
  origin_.z = 0.0;
  direction_.z = 0.0;
  const int code = kind(true);
  // Codes of both flavours are accepted, so converting an entity that is already 2-D keeps its
  // kind.
  const int code2d = (code == geKindLineSeg || code == geKindLineSeg2d) ? geKindLineSeg2d
                     : (code == geKindRay || code == geKindRay2d)       ? geKindRay2d
                                                                        : geKindLine2d;
  bindTo2dHandle(handle, code2d);
}

void ZuGeImpLinearEnt3d::convertTo3d(void* handle) {
  const int code = kind(true);
  const int code3d = (code == geKindLineSeg2d || code == geKindLineSeg) ? geKindLineSeg
                     : (code == geKindRay2d || code == geKindRay)       ? geKindRay
                                                                        : geKindLine;
  bindToHandle(handle, code3d);
}

// ---- intervals ----

void ZuGeImpLinearEnt3d::getInterval(ZuGeInterval& interval, ZuGePoint3d& start, ZuGePoint3d& end) const {
  interval = interval_;
  // Each point is written only when its end exists, so the caller has to check the interval's
  // flags before using `start` or `end`.
  if (interval_.isBoundedBelow()) start = evalPoint(interval_.lowerBound());
  if (interval_.isBoundedAbove()) end = evalPoint(interval_.upperBound());
}

void ZuGeImpLinearEnt3d::getInterval(ZuGeInterval& interval, bool extendLower, bool extendUpper) const {
  interval = interval_;
  // Extending a side removes its bound and keeps the other: [2, 5] with extendLower alone becomes
  // everything up to 5.
  if (extendLower && extendUpper) {
    interval.setUnbounded();
  } else if (extendLower) {
    if (interval_.isBoundedAbove()) interval.set(false, interval_.upperBound());
    else interval.setUnbounded();
  } else if (extendUpper) {
    if (interval_.isBoundedBelow()) interval.set(true, interval_.lowerBound());
    else interval.setUnbounded();
  }
}

ZuGeImpCurve3d& ZuGeImpLinearEnt3d::resetInterval() {
  // Only the interval changes, not the origin or direction. An entity that ran over [2, 5]
  // therefore covers the stretch from parameter 0 to 1 afterwards.
  if (interval_.isBounded()) interval_.set(0.0, 1.0);
  else if (interval_.isBoundedBelow()) interval_.set(true, 0.0);
  else if (interval_.isBoundedAbove()) interval_.set(false, 0.0);
  broadcastParameterChanged(this);
  return *this;
}

ZuGeImpCurve3d& ZuGeImpLinearEnt3d::setInterval(const ZuGeInterval& interval, bool notify) {
  interval_ = interval;
  // With notify false, linked objects are not told and the caller has to deal with them.
  if (notify) broadcastParameterChanged(this);
  return *this;
}

ZuGeImpCurve3d& ZuGeImpLinearEnt3d::reverseParam() {
  if (interval_.isBounded()) {
    // A bounded entity keeps its interval and moves its origin instead. Over [2, 5] the new origin
    // is the old point at 7, so with the direction negated the new parameter 2 lands on the old 5,
    // and 5 on the old 2. This has to run before the direction is negated.
    origin_ = evalPoint(interval_.lowerBound() + interval_.upperBound());
  } else if (interval_.isBoundedBelow()) {
    // Here the origin stays and each parameter changes sign, so a ray bounded below at 3 becomes
    // one bounded above at -3.
    interval_.set(false, -interval_.lowerBound());
  } else if (interval_.isBoundedAbove()) {
    interval_.set(true, -interval_.upperBound());
  }
  direction_.negate();
  broadcastModified(this);
  return *this;
}

// ---- closest points ----

bool ZuGeImpLinearEnt3d::projectPoint(const ZuGePoint3d& point, double& param, ZuGePoint3d& foot) const noexcept {
  const double dd = direction_.dotProduct(direction_);
  // A zero direction would mean dividing by zero. In that case the parameter is 0 and `foot` is
  // left as the caller had it.
  if (std::fabs(dd) <= DBL_MIN) {
    param = 0.0;
    return false;
  }
  double t = (point - origin_).dotProduct(direction_) / dd;
  if (!interval_.isUnbounded()) {
    if (interval_.isBoundedBelow()) t = std::max(t, interval_.lowerBound());
    if (interval_.isBoundedAbove()) t = std::min(t, interval_.upperBound());
  }
  param = t;
  foot = evalPoint(t);
  return true;
}

ZuGePoint3d ZuGeImpLinearEnt3d::closestPointTo(const ZuGePoint3d& point, const ZuGeTol&) const {
  ZuGePoint3d result;
  double t = 0.0;
  projectPoint(point, t, result);
  return result;
}

ZuGePoint3d ZuGeImpLinearEnt3d::closestPointToLinear(const ZuGeImpLinearEnt3d& b, ZuGePoint3d& pointOnOther,
                                                     const ZuGeTol& tol) const noexcept {
  const ZuGeImpLinearEnt3d& a = *this;
  ZuGePoint3d resultA;
  pointOnOther = ZuGePoint3d();
  const ZuGeVector3d& dA = a.direction_;
  const ZuGeVector3d& dB = b.direction_;
  // The common perpendicular of two lines runs along this cross product, which vanishes for
  // parallel directions, so those skip to the end point search below.
  const ZuGeVector3d n = dA.crossProduct(dB);
  if (!n.isZeroLength(GeometryTolerance) && !dA.isParallelTo(dB, GeometryTolerance)) {
    // A plane through one line that also contains the perpendicular cuts the other line at its
    // closest point. For A along x through the origin and B along y through (0,0,5), n is z and
    // normalB is x, so the plane through B meets A at (0,0,0).
    const ZuGeVector3d normalB = dB.crossProduct(n);
    const ZuGeVector3d normalA = dA.crossProduct(n);
    if (!normalB.isZeroLength(GeometryTolerance) && !normalA.isZeroLength(GeometryTolerance)) {
      // Unbounded carriers are used so that the plane cuts cannot fail because of an interval; the
      // isOnCurve tests below then check the real ranges.
      const ZuGeImpLinearEnt3d lineA(a.origin_, dA, false, false);
      const ZuGeImpLinearEnt3d lineB(b.origin_, dB, false, false);
      const ZuGeImpPlanarEnt planeB(b.origin_, normalB);
      const ZuGeImpPlanarEnt planeA(a.origin_, normalA);
      ZuGePoint3d pa, pb;
      if (planeB.intersectWith(lineA, pa, GeometryTolerance) && planeA.intersectWith(lineB, pb, GeometryTolerance) &&
          a.isOnCurve(pa, GeometryTolerance) && b.isOnCurve(pb, GeometryTolerance)) {
        pointOnOther = pb;
        return pa;
      }
    }
  }
  ZuGePoint3d pa, pb;
  double ta = 0.0, tb = 0.0;
  // Reached for parallel directions and when a foot lies outside its interval.
  if (closestEndPointPair(a, b, pa, pb, ta, tb, tol)) {
    pointOnOther = pb;
    return pa;
  }
  resultA = a.origin_;
  // Last resort when no end point pair is found: this entity's origin and the point of the other
  // nearest to it.
  pointOnOther = b.closestPointTo(a.origin_, GeometryTolerance);
  return resultA;
}

ZuGePoint3d ZuGeImpLinearEnt3d::closestPointTo(const ZuGeImpCurve3d& curve, ZuGePoint3d& pointOnOther,
                                               const ZuGeTol& tol) const {
  if (!isLinearOfEitherFlavour(curve)) {
    ZuGePoint3d onThis;
    // The other curve does the work with the roles exchanged: its return value lies on that curve,
    // while its output argument lies on this one.
    pointOnOther = curve.closestPointTo(*this, onThis, tol);
    return onThis;
  }
  return closestPointToLinear(static_cast<const ZuGeImpLinearEnt3d&>(curve), pointOnOther, tol);
}

void ZuGeImpLinearEnt3d::getClosestPointTo(const ZuGeImpCurve3d& curve, PoC& onThis, PoC& onOther,
                                           const ZuGeTol& tol) const {
  onThis.setCurve(this);
  onOther.setCurve(&curve);
  if (!isLinearOfEitherFlavour(curve)) {
    // The two result objects are passed in exchanged order to match the exchanged roles.
    curve.getClosestPointTo(*this, onOther, onThis, tol);
    return;
  }
  ZuGePoint3d pointOnOther;
  const ZuGePoint3d pointOnThis =
      closestPointToLinear(static_cast<const ZuGeImpLinearEnt3d&>(curve), pointOnOther, tol);
  onThis.setParam(paramOf(pointOnThis, tol), pointOnThis);
  // Each parameter is recomputed from the point by the curve it lies on, as the shared search
  // returns points only.
  onOther.setParam(curve.paramOf(pointOnOther, tol), pointOnOther);
}

void ZuGeImpLinearEnt3d::getClosestPointTo(const ZuGePoint3d& point, PoC& onThis, const ZuGeTol&) const {
  onThis.setCurve(this);
  double t = 0.0;
  ZuGePoint3d foot;
  if (projectPoint(point, t, foot)) onThis.setParam(t, foot);
  else onThis.setParam(t);
}

void ZuGeImpLinearEnt3d::getProjClosestPointTo(const ZuGePoint3d& point, const ZuGeVector3d& direction, PoC& onThis,
                                               const ZuGeTol& tol) const {
  // The point and projection direction define an unbounded line, which turns the question into an
  // ordinary closest-point search between two linear entities.
  const ZuGeImpLinearEnt3d through(point, direction, false, false);
  PoC onThrough;
  getClosestPointTo(through, onThis, onThrough, tol);
}

bool ZuGeImpLinearEnt3d::getNormalPoint(const ZuGePoint3d& point, PoC& foot, const ZuGeTol& tol) const {
  foot.setCurve(this);
  double t = 0.0;
  ZuGePoint3d at;
  if (!projectPoint(point, t, at)) {
    foot.setParam(t);
    // A degenerate entity is treated as a point at its origin.
    at = origin_;
  } else {
    foot.setParam(t, at);
  }
  const ZuGeVector3d v = point - at;
  // The projection may have been cut off at an end, and then the connecting vector is not
  // perpendicular and the answer is false. A point lying on the entity gives a zero vector, which
  // has no direction to test and counts as normal.
  return v.isZeroLength(tol) || v.isPerpendicularTo(direction_, tol);
}

ZuGeImpEntity3d* ZuGeImpLinearEnt3d::orthoProject(const ZuGeImpPlanarEnt& plane, const ZuGeVector3d& direction,
                                                  const ZuGeTol& tol) const {
  const ZuGeVector3d n = plane.normal();
  ZuGePoint3d projected = origin_;
  ZuGeVector3d projectedDirection = direction_;
  // A projection direction lying in the plane never reaches it and would make the divisor zero, so
  // origin and direction are then kept as they are.
  if (!direction.isPerpendicularTo(n, GeometryTolerance)) {
    // The signed distance along n is divided by how far one unit of `direction` moves along n. An
    // origin 6 above the plane, with a direction that moves 2 along n, gives t = 3.
    const double t = (origin_ - plane.pointOnPlane()).dotProduct(n) / direction.dotProduct(n);
    projected = origin_ - direction * t;
    projectedDirection = direction_.project(n, direction);
  }
  // Looking along the entity itself collapses it to a single point, so a position is returned
  // instead of a line. Callers must therefore check the kind of the result, and also for null when
  // memory runs out.
  if (direction.isParallelTo(direction_, tol)) {
    auto* position = newGeometryObject<ZuGeImpPosition3d>(this, projected);
    if (position != nullptr) position->setStoredKind(derivedKind(geKindPosition));
    return position;
  }
  auto* line = newGeometryObject<ZuGeImpLinearEnt3d>(this, projected, projectedDirection, interval_.isBoundedBelow(),
                                                     interval_.isBoundedAbove());
  // The constructor stores a 3-D code; this turns it into the matching code of the source's
  // flavour.
  if (line != nullptr) line->setStoredKind(derivedKind(line->storedKind()));
  return line;
}

ZuGeImpCurve3d* ZuGeImpLinearEnt3d::offset(double distance, const ZuGeVector3d& planeNormal,
                                           GeometryArray<double>* rangeStarts, GeometryArray<double>* rangeEnds, int,
                                           const ZuGeTol& tol) const {
  auto* copy = newGeometryObject<ZuGeImpLinearEnt3d>(this, *this);
  if (copy == nullptr) return nullptr;
  // Within tolerance the copy stays where it is. Otherwise it moves sideways in the plane: with
  // normal z and direction x the cross product is y, so a distance of 3 shifts it by 3 along y and
  // a negative distance the other way.
  if (std::fabs(distance) > tol.equalPoint())
    copy->translateBy(planeNormal.crossProduct(direction_).normal(GeometryTolerance) * distance);
  // The copy is the first partner and this entity the second. The const cast is needed because
  // linking changes the bookkeeping of both.
  linkAssociation(copy, const_cast<ZuGeImpLinearEnt3d*>(this), "ExactOffsetCurve_Curve");
  // The arrays are emptied only when both are given.
  if (rangeStarts != nullptr && rangeEnds != nullptr) {
    rangeStarts->setLength(0);
    rangeEnds->setLength(0);
  }
  return copy;
}

// ---- point tests and parameters ----

bool ZuGeImpLinearEnt3d::isOn(double param, const ZuGeTol& tol) const {
  const bool belowLower = interval_.isBoundedBelow() && param < interval_.lowerBound();
  const bool aboveUpper = interval_.isBoundedAbove() && param > interval_.upperBound();
  if (!belowLower && !aboveUpper) return true;
  // A parameter outside the interval still counts when its point is within tolerance of an end,
  // which makes the test one of distance and not of parameter difference.
  const ZuGePoint3d p = evalPoint(param);
  if (interval_.isBoundedBelow() && p.isEqualTo(startPoint(), tol)) return true;
  if (interval_.isBoundedAbove() && p.isEqualTo(endPoint(), tol)) return true;
  return false;
}

bool ZuGeImpLinearEnt3d::isOn(const ZuGePoint3d& point, double& param, const ZuGeTol& tol) const {
  if (!isOn(point, tol)) return false;
  // The parameter is set only on success, so a caller's value survives a false answer.
  param = paramOf(point, GeometryTolerance);
  return true;
}

double ZuGeImpLinearEnt3d::paramOf(const ZuGePoint3d& point, const ZuGeTol& tol) const {
  int degenerateKind = 0;
  // A degenerate direction would divide by almost zero, so 0 stands for the single point.
  // Otherwise the result is not limited to the interval and can lie beyond either end.
  if (isDegenerate(degenerateKind, tol)) return 0.0;
  return (point - origin_).dotProduct(direction_) / direction_.dotProduct(direction_);
}

bool ZuGeImpLinearEnt3d::isClosed(const ZuGeTol&) const { return false; }

bool ZuGeImpLinearEnt3d::isPlanar(ZuGePlane& plane, const ZuGeTol&) const {
  // Infinitely many planes contain a line; one is picked by taking a vector perpendicular to the
  // direction as its normal.
  plane.set(origin_, direction_.perpVector());
  return true;
}

bool ZuGeImpLinearEnt3d::isLinear(ZuGeLine3d& line, const ZuGeTol&) const {
  line.set(origin_, direction_);
  return true;
}

bool ZuGeImpLinearEnt3d::isPeriodic(double&, bool) const { return false; }

double ZuGeImpLinearEnt3d::length(double fromParam, double toParam, double) const {
  // The distance between the points is the length on a straight entity; the order of the
  // parameters does not matter and the interval is not consulted.
  return evalPoint(fromParam).distanceTo(evalPoint(toParam));
}

double ZuGeImpLinearEnt3d::paramAtLength(double datumParam, double length, bool forward, double) const {
  // Converts a distance to parameter units: with a direction of length 2, a length of 6 is a step
  // of 3. The direction must not be zero, and the result may leave the interval.
  const double step = length / direction_.length();
  return forward ? datumParam + step : datumParam - step;
}

bool ZuGeImpLinearEnt3d::isDegenerate(ZuGeImpEntity3d*& degenerateEntity, const ZuGeTol& tol) const {
  int degenerateKind = 0;
  if (!isDegenerate(degenerateKind, tol)) {
    degenerateEntity = nullptr;
    return false;
  }
  // True is returned even when this allocation fails, so callers must test the entity for null
  // before using it.
  auto* position = newGeometryObject<ZuGeImpPosition3d>(this, origin_);
  if (position != nullptr) position->setStoredKind(derivedKind(geKindPosition));
  degenerateEntity = position;
  return true;
}

bool ZuGeImpLinearEnt3d::isDegenerate(int& degenerateKind, const ZuGeTol& tol) const {
  // Compares squares to avoid a square root. When the direction is long enough, `degenerateKind`
  // is not written.
  if (direction_.dotProduct(direction_) > tol.equalVector() * tol.equalVector()) return false;
  degenerateKind = is2d() ? geKindPosition2d : geKindPosition;
  return true;
}

void ZuGeImpLinearEnt3d::split(double param, ZuGeImpCurve3d*& piece1, ZuGeImpCurve3d*& piece2) const {
  // Both pieces stay null on each early return, so null outputs mean that no split took place.
  piece1 = piece2 = nullptr;
  const ZuGePoint3d p = evalPoint(param);
  ZuGeInterval range(1e-12);
  ZuGePoint3d start, end;
  getInterval(range, start, end);
  // The end tests apply only at an end that exists.
  if (range.isBoundedBelow() && (param < range.lowerBound() || p.isEqualTo(start, GeometryTolerance))) return;
  // A cut beyond the end, or so near it that one piece would have no length, is refused.
  if (range.isBoundedAbove() && (param > range.upperBound() || p.isEqualTo(end, GeometryTolerance))) return;
  ZuGeImpLinearEnt3d* first = nullptr;
  if (range.isBoundedBelow()) {
    first = newGeometryObject<ZuGeImpLinearEnt3d>(this, start, p, true, true);
  } else {
    // There is no start point to build from, so the piece begins as a ray from the cut running
    // backwards. Reversing it restores the original direction and leaves it bounded above at 0,
    // the cut.
    first = newGeometryObject<ZuGeImpLinearEnt3d>(this, p, -direction_, true, false);
    if (first != nullptr) first->reverseParam();
  }
  // The pieces get parameters of their own: a bounded one runs over [0, 1], so the split parameter
  // of the source does not carry over.
  ZuGeImpLinearEnt3d* second = range.isBoundedAbove()
                                   ? newGeometryObject<ZuGeImpLinearEnt3d>(this, p, end, true, true)
                                   : newGeometryObject<ZuGeImpLinearEnt3d>(this, p, direction_, true, false);
  // Either both pieces are delivered or neither is. Deleting the null one has no effect.
  if (first == nullptr || second == nullptr) {
    delete first;
    delete second;
    return;
  }
  first->setStoredKind(derivedKind(first->storedKind()));
  second->setStoredKind(derivedKind(second->storedKind()));
  piece1 = first;
  piece2 = second;
}

ZuGePoint3d ZuGeImpLinearEnt3d::evalPoint(double param, int numDeriv, GeometryArray<ZuGeVector3d>& derivatives) const {
  if (numDeriv < 0) numDeriv = 0;
  // If the array cannot be resized the derivatives are skipped, but the point is still returned.
  if (derivatives.setLength(numDeriv)) {
    if (numDeriv >= 1) derivatives[0] = direction_;
    // The first derivative is the constant direction, so the higher ones are zero.
    for (int i = 1; i < numDeriv; ++i) derivatives[i] = ZuGeVector3d();
  }
  return evalPoint(param);
}

ZuGePoint3d ZuGeImpLinearEnt3d::evalPoint(double param) const { return origin_ + direction_ * param; }

bool ZuGeImpLinearEnt3d::area(double, double, double& area, const ZuGeTol&) const {
  area = 0.0;
  return true;
}

void ZuGeImpLinearEnt3d::unprojectPoint(const PoC& source, const ZuGeImpPlanarEnt&, const ZuGeVector3d&, PoC& out,
                                        const ZuGeTol&) const {
  out.setCurve(this);
  out.setParam(source.param());
}

void ZuGeImpLinearEnt3d::getBoundBlock(ZuGeImpBoundBlock3d& out, int, const ZuGeInterval& range,
                                       bool orthogonal) const {
  // The block covers the interval passed in, not the entity's own. A missing bound is replaced by
  // a large finite parameter because the block needs two real points.
  const double lower = range.isBoundedBelow() ? range.lowerBound() : -1e12;
  const double upper = range.isBoundedAbove() ? range.upperBound() : 1e12;
  const ZuGePoint3d p0 = evalPoint(lower);
  const ZuGePoint3d p1 = evalPoint(upper);
  // The oriented form has its single extent along the entity and no width; the other form is
  // spanned by the two points along the axes.
  if (orthogonal) out.set(p0, p1 - p0, ZuGeVector3d(), ZuGeVector3d());
  else out.set(p0, p1);
  // Gives the flat block some thickness, so points that are off by rounding still fall inside.
  out.enlarge(1e-8);
}

void ZuGeImpLinearEnt3d::getParamRangeOfBlock(const ZuGeImpBoundBlock3d& block, ZuGeInterval& range) const noexcept {
  ZuGePoint3d corners[8];
  block.getCorners(corners);
  double t = 0.0;
  ZuGePoint3d foot;
  projectPoint(corners[0], t, foot);
  // The first corner starts the range as a single value and makes both sides bounded;
  // extendToInclude would leave unbounded sides unchanged. Corner projections are limited to this
  // entity's interval, so the range stays within it.
  range.set(t, t);
  for (int i = 1; i < 8; ++i) {
    t = 0.0;
    projectPoint(corners[i], t, foot);
    range.extendToInclude(t);
  }
}

// ---- intersections ----

bool ZuGeImpLinearEnt3d::intersectWith(const ZuGeInterval&, const ZuGeInterval&, const ZuGeVector3d&,
                                       ZuGeCurveIntersectionSet& result, const ZuGeTol&) const {
  result.clear();
  return false;
}

bool ZuGeImpLinearEnt3d::getSelfIntersections(ZuGeCurveIntersectionSet& result, const ZuGeVector3d&, double,
                                              const ZuGeTol&) const {
  result.clear();
  return false;
}

bool ZuGeImpLinearEnt3d::intersectWith(const ZuGeImpPlanarEnt& plane, ZuGePoint3d& point,
                                       const ZuGeTol& tol) const noexcept {
  return plane.intersectWith(*this, point, tol);
}

bool ZuGeImpLinearEnt3d::intersectLines(const ZuGeImpLinearEnt3d& b, ZuGePoint3d& point,
                                        const ZuGeTol& tol) const noexcept {
  const ZuGeImpLinearEnt3d& a = *this;
  const ZuGeVector3d& dA = a.direction_;
  const ZuGeVector3d& dB = b.direction_;
  // Parallel lines have no unique crossing. They intersect only when they lie on the same carrier
  // and share something, and then the first touching point, or else the start of the first
  // overlap, is reported.
  if (dA.isParallelTo(dB, tol)) {
    ZuGeCurveIntersectionSet overlaps;
    if (!intersectCoincident(a, b, overlaps, tol)) return false;
    if (overlaps.numIntersections() > 0) {
      point = overlaps.getIntersectionPoint(0);
    } else {
      ZuGeInterval ra, rb;
      ZuGePoint3d start, end;
      bool same = true;
      overlaps.getOverlap(0, ra, rb, start, end, same);
      point = start;
    }
    return true;
  }
  // When both entities lie exactly in the plane z = 0, the computed crossing is on both carriers
  // and only the ranges need checking later.
  const bool flat = a.origin_.z == 0.0 && b.origin_.z == 0.0 && dA.z == 0.0 && dB.z == 0.0;
  const ZuGeVector3d n = dA.crossProduct(dB);
  const double ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
  // Dropping the axis where the cross product is largest leaves the 2-D view in which the lines
  // are furthest from parallel. The divisor below is minus that component, so it is not zero here.
  const int k = (ax >= ay && ax >= az) ? 0 : (ay >= az ? 1 : 2);
  const int i = (k + 1) % 3;
  const int j = (i + 1) % 3;
  const ZuGePoint3d& pA = a.origin_;
  const ZuGePoint3d& pB = b.origin_;
  // Solves for B's parameter in that view. With A along x from the origin and B from (2,-3,0)
  // along y, k is 2, i is 0 and j is 1, so s = -3 / -1 = 3 and the candidate is (2,0,0).
  const double s = ((pA[i] - pB[i]) * dA[j] - (pA[j] - pB[j]) * dA[i]) / (dA[j] * dB[i] - dB[j] * dA[i]);
  const ZuGePoint3d candidate = pB + dB * s;
  if (!b.isOnCurve(candidate, tol)) return false;
  // The candidate was built on B from two coordinates only. In space the lines may pass each other
  // in the third, so the full distance test against A is needed to reject skew lines.
  if (flat ? !a.isOnCurve(candidate, tol) : !a.isOn(candidate, tol)) return false;
  point = candidate;
  return true;
}

bool ZuGeImpLinearEnt3d::intersectWith(const ZuGeImpCurve3d& curve, const ZuGeVector3d& vector,
                                       ZuGeCurveIntersectionSet& result, const ZuGeTol& tol) const {
  result.clear();
  if (!isLinearOfEitherFlavour(curve)) {
    // An already swapped result means the other curve passed the request here, so handing it back
    // would recurse without end; the base class takes over instead.
    if (result.isSwapped()) return ZuGeImpCurve3d::intersectWith(curve, vector, result, tol);
    // The other curve intersects itself with this entity, so the result is marked as swapped for
    // the call and toggled back afterwards to leave its state as it was.
    result.toggleSwap();
    const bool found = curve.intersectWith(*this, vector, result, tol);
    result.toggleSwap();
    return found;
  }
  const auto& b = static_cast<const ZuGeImpLinearEnt3d&>(curve);
  if (direction_.isParallelTo(b.direction_, tol)) return intersectCoincident(*this, b, result, tol);
  ZuGePoint3d p;
  if (!intersectLines(b, p, tol)) return false;
  // The sign tells on which side B crosses as seen along `vector`. For this direction x, B along y
  // and vector z it is 1, so the first crossing type is the not-positive one and the second the
  // positive one; exchanging the directions reverses both.
  const double c = direction_.crossProduct(b.direction_).dotProduct(vector);
  const double paramB = b.paramOf(p, tol);
  const double paramA = paramOf(p, tol);
  const bool positive = c > 0.0;
  result.addIntersection(p, paramA, paramB, positive ? geCrossingTransversalNotPositive : geCrossingTransversalPositive,
                         positive ? geCrossingTransversalPositive : geCrossingTransversalNotPositive, tol.equalPoint());
  return true;
}

bool ZuGeImpLinearEnt3d::isCoincident(const ZuGeImpCurve3d& curve, bool& sameDirection, const ZuGeTol& tol) const {
  if (!curve.isKindOf(geKindLinearEnt)) return false;
  const auto& b = static_cast<const ZuGeImpLinearEnt3d&>(curve);
  if (!direction_.isParallelTo(b.direction_, tol)) return false;
  // Both intervals are ignored: two separate segments on the same infinite line are coincident
  // here.
  const ZuGeImpLinearEnt3d carrier(origin_, direction_, false, false);
  if (!carrier.isOn(b.origin_, tol)) return false;
  // Written only on success, so callers must not read it after a false answer.
  sameDirection = direction_.dotProduct(b.direction_) > 0.0;
  return true;
}

bool ZuGeImpLinearEnt3d::isColinearTo(const ZuGeImpLinearEnt3d& other, const ZuGeTol& tol) const noexcept {
  const ZuGeImpLinearEnt3d carrier(origin_, direction_, false, false);
  return carrier.isOn(other.origin_, tol) && direction_.isParallelTo(other.direction_, tol);
}

bool ZuGeImpLinearEnt3d::isOnPlane(const ZuGeImpPlanarEnt& plane, const ZuGeTol& tol) const noexcept {
  const ZuGeImpPlanarEnt copy(plane);
  ZuGePoint3d onLine;
  const ZuGePoint3d onPlane = copy.closestPointToLinear(*this, onLine, tol);
  // Touching the plane is not enough, since a line crossing it touches too; the direction must
  // also run within the plane.
  return onPlane.isEqualTo(onLine, tol) && direction_.isPerpendicularTo(copy.normal(), tol);
}

ZuGeImpLinearEnt3d* ZuGeImpLinearEnt3d::overlap(const ZuGeImpLinearEnt3d& other, const ZuGeTol& tol) const noexcept {
  ZuGeCurveIntersectionSet result;
  // Entities that share only a touching point have no overlap and give null.
  if (!intersectCoincident(*this, other, result, tol) || result.numOverlaps() < 1) return nullptr;
  ZuGeInterval onThis, onOther;
  ZuGePoint3d start, end;
  bool same = true;
  result.getOverlap(0, onThis, onOther, start, end, same);
  auto* piece = newGeometryObject<ZuGeImpLinearEnt3d>(this, *this);
  // The piece keeps this entity's origin and direction and only narrows the interval, so its
  // parameters still match those of the source.
  if (piece != nullptr) piece->setInterval(onThis, true);
  return piece;
}

// ---- evaluation ----

void ZuGeImpLinearEnt3d::evaluate(int, ZuGeCurveEvalRecord& record, const void*) const {
  // The first call stores a copy of the line, already transformed, in the record. Later calls
  // reuse it, so a matrix changed afterwards has no effect while evalData stays set.
  if (record.evalData == nullptr) {
    auto* data = newGeometryObject<ZuGeLineEvalData>(this);
    // Without memory the record keeps its old point and derivatives.
    if (data == nullptr) return;
    data->line = *this;
    if (record.matrix != nullptr) data->line.transformBy(*record.matrix);
    record.evalData = data;
  }
  const ZuGeImpLinearEnt3d& line = static_cast<const ZuGeLineEvalData*>(record.evalData)->line;
  record.setPoint(line.origin_ + line.direction_ * record.param);
  record.setDerivative(1, line.direction_);
  record.setDerivative(2, ZuGeVector3d());
  record.setDerivative(3, ZuGeVector3d());
}

bool ZuGeImpLinearEnt3d::isOnCurve(const ZuGePoint3d& point, const ZuGeTol& tol) const {
  // Only the range is checked, never the distance from the line, so the point must already be
  // known to lie on the carrier. For an unbounded entity the answer is therefore true for every
  // point.
  if (interval_.isUnbounded()) return true;
  const double p = paramOf(point, tol);
  // A parameter slightly before the start is accepted when the point itself is within tolerance of
  // the start.
  if (interval_.isBoundedBelow() && p < interval_.lowerBound() && !point.isEqualTo(startPoint(), tol)) return false;
  if (interval_.isBoundedAbove() && p > interval_.upperBound() && !point.isEqualTo(endPoint(), tol)) return false;
  return true;
}

// ---- handles ----

ZuGeLinearEnt3d::~ZuGeLinearEnt3d() = default;

// The handles can be empty when allocation failed, so their accessors test for that and return
// default values.
ZuGePoint3d ZuGeLinearEnt3d::pointOnLine() const noexcept {
  return linearImp() != nullptr ? linearImp()->origin() : ZuGePoint3d();
}
ZuGeVector3d ZuGeLinearEnt3d::direction() const noexcept {
  return linearImp() != nullptr ? linearImp()->direction() : ZuGeVector3d();
}
bool ZuGeLinearEnt3d::intersectWith(const ZuGeLinearEnt3d& other, ZuGePoint3d& point,
                                    const ZuGeTol& tol) const noexcept {
  if (linearImp() == nullptr || other.linearImp() == nullptr) return false;
  return linearImp()->intersectLines(*other.linearImp(), point, tol);
}
bool ZuGeLinearEnt3d::isColinearTo(const ZuGeLinearEnt3d& other, const ZuGeTol& tol) const noexcept {
  return linearImp() != nullptr && other.linearImp() != nullptr && linearImp()->isColinearTo(*other.linearImp(), tol);
}

ZuGeLine3d::ZuGeLine3d() noexcept { adopt(newGeometryObject<ZuGeImpLinearEnt3d>(this), geKindLine); }
ZuGeLine3d::ZuGeLine3d(const ZuGePoint3d& point, const ZuGeVector3d& vector) noexcept {
  adopt(newGeometryObject<ZuGeImpLinearEnt3d>(this, point, vector, false, false), geKindLine);
}
ZuGeLine3d::~ZuGeLine3d() = default;
ZuGeLine3d& ZuGeLine3d::set(const ZuGePoint3d& point, const ZuGeVector3d& vector) noexcept {
  if (linearImp() != nullptr) linearImp()->set(point, vector, false, false);
  return *this;
}

ZuGeLineSeg3d::ZuGeLineSeg3d() noexcept {
  // The two flags select the constructor that bounds both ends, giving the interval [0, 1].
  adopt(newGeometryObject<ZuGeImpLinearEnt3d>(this, true, true), geKindLineSeg);
}
ZuGeLineSeg3d::ZuGeLineSeg3d(const ZuGePoint3d& start, const ZuGePoint3d& end) noexcept {
  adopt(newGeometryObject<ZuGeImpLinearEnt3d>(this, start, end, true, true), geKindLineSeg);
}
ZuGeLineSeg3d::~ZuGeLineSeg3d() = default;
ZuGeLineSeg3d& ZuGeLineSeg3d::set(const ZuGePoint3d& start, const ZuGePoint3d& end) noexcept {
  if (linearImp() != nullptr) linearImp()->set(start, end, true, true);
  return *this;
}
ZuGePoint3d ZuGeLineSeg3d::startPoint() const noexcept {
  return linearImp() != nullptr ? linearImp()->startPoint() : ZuGePoint3d();
}
ZuGePoint3d ZuGeLineSeg3d::endPoint() const noexcept {
  return linearImp() != nullptr ? linearImp()->endPoint() : ZuGePoint3d();
}
double ZuGeLineSeg3d::length() const noexcept {
  if (linearImp() == nullptr) return 0.0;
  // Measures over the current interval, which need not be [0, 1] once it has been changed.
  ZuGeInterval range(1e-12);
  linearImp()->getInterval(range, false, false);
  return linearImp()->length(range.lowerBound(), range.upperBound(), GeometryTolerance.equalPoint());
}

ZuGeLine2d::ZuGeLine2d() noexcept {
  imp = newGeometryObject<ZuGeImpLinearEnt3d>(this);
  // The object is created with a 3-D line code; binding it to the 2-D handle supplies the 2-D
  // code.
  if (imp != nullptr) imp->bindTo2dHandle(this, geKindLine2d);
}

ZuGeLine2d::ZuGeLine2d(const ZuGePoint2d& point, const ZuGeVector2d& vector) noexcept {
  // A 2-D line is stored as a 3-D one with z = 0, so the same calculations serve both.
  imp = newGeometryObject<ZuGeImpLinearEnt3d>(this, ZuGePoint3d(point.x, point.y, 0.0),
                                              ZuGeVector3d(vector.x, vector.y, 0.0), false, false);
  if (imp != nullptr) imp->bindTo2dHandle(this, geKindLine2d);
}

ZuGeLine2d::ZuGeLine2d(const ZuGeLine2d& other) noexcept {
  if (other.imp == nullptr) return;
  imp = static_cast<ZuGeImpEntity3d*>(other.imp->copy(this));
  if (imp != nullptr) imp->bindToHandle(this, other.imp->storedKind());
}

ZuGeLine2d& ZuGeLine2d::operator=(const ZuGeLine2d& other) noexcept {
  // An owning handle has nothing to do for itself. One that does not own its object goes on and
  // gets a private copy.
  if (&other == this && marker > 0) return *this;
  // The copy and the kind are taken before the old object is deleted, since `other` may refer to
  // that same object.
  ZuGeImpEntity3d* copy = other.imp != nullptr ? static_cast<ZuGeImpEntity3d*>(other.imp->copy(this)) : nullptr;
  const int kindCode = other.imp != nullptr ? other.imp->storedKind() : 0;
  if (marker > 0) delete imp;
  imp = copy;
  // From here on the handle owns what it points to, even if it was only borrowing before.
  marker = geHandleOwns;
  if (copy != nullptr) copy->bindToHandle(this, kindCode);
  return *this;
}

ZuGeLine2d::~ZuGeLine2d() {
  // A handle that does not own its object leaves it alone.
  if (marker > 0) {
    delete imp;
    imp = nullptr;
    marker = 0;
  }
}
