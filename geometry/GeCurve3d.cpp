// The curve base: the generic evaluation bodies, the point-test and
// closest-point wrappers and the overlap case of intersections. The generic
// searches, measures and sampled engines are in GeCurveClosest.cpp. A curve
// with no closed-form projection onto a plane answers none (null), and one
// that is not made of pieces does not explode (both outputs emptied, false);
// the classes that can do either override those slots.
#include "geometry/GeCurve3d.h"

#include <cmath>

#include "geometry/GeCurveIntersectionSet.h"
#include "geometry/GeCurveNodeIntersect.h"
#include "geometry/GeLinearEnt3d.h"
#include "geometry/GePointEnt3d.h"
#include "geometry/GeSurface.h"

// The planar kind code matches only when the caller asks for handle kinds and this curve reports
// itself as 2d. Other codes are left to the entity base.
bool ZuGeImpCurve3d::isKindOf(int kindCode, bool handleKind) const {
  if (kindCode == geKindCurve) return true;
  if (handleKind && is2d() && kindCode == geKindCurve2d) return true;
  return ZuGeImpEntity3d::isKindOf(kindCode, handleKind);
}

// Runs the full closest-point search through the overload that also reports a parameter, then
// drops the parameter. A caller that needs both should use that overload directly rather than
// search twice.
bool ZuGeImpCurve3d::isOn(const ZuGePoint3d& point, const ZuGeTol& tol) const {
  double param = 0.0;
  return isOn(point, param, tol);
}

void ZuGeImpCurve3d::convertTo2d(void*) {}
void ZuGeImpCurve3d::convertTo3d(void*) {}

// Both points are valid only when at least one end is bounded. A curve bounded on one side gets
// the same point twice: for an interval from 2 upward without limit, start and end are both the
// point at 2. With no bound at all the two points keep whatever the caller passed in, so callers
// must check the interval before using them.
void ZuGeImpCurve3d::getInterval(ZuGeInterval& interval, ZuGePoint3d& start, ZuGePoint3d& end) const {
  ZuGeInterval own(1e-12);
  getInterval(own, false, false);
  interval = own;
  if (own.isBoundedBelow()) {
    start = evalPoint(own.lowerBound());
    if (!own.isBoundedAbove()) end = start;
  }
  if (own.isBoundedAbove()) {
    end = evalPoint(own.upperBound());
    if (!own.isBoundedBelow()) start = end;
  }
}

// ---- distances and closest-point wrappers ----

double ZuGeImpCurve3d::distanceTo(const ZuGeImpSurface& surface, const ZuGeTol& tol) const {
  // Filled by the search on the next line, whose return value is the matching point on this curve.
  // The distance is therefore between the two halves of one result.
  ZuGePoint3d onSurface;
  return closestPointTo(surface, onSurface, tol).distanceTo(onSurface);
}
double ZuGeImpCurve3d::distanceTo(const ZuGeImpCurve3d& curve, const ZuGeTol& tol) const {
  ZuGePoint3d onOther;
  return closestPointTo(curve, onOther, tol).distanceTo(onOther);
}
double ZuGeImpCurve3d::distanceTo(const ZuGePoint3d& point, const ZuGeTol& tol) const {
  return closestPointTo(point, tol).distanceTo(point);
}

ZuGePoint3d ZuGeImpCurve3d::closestPointTo(const ZuGeImpSurface& surface, ZuGePoint3d& pointOnSurface,
                                           const ZuGeTol& tol) const {
  ZuGePoint3d onCurve;
  // The surface runs the search with the roles exchanged: it returns its own point and hands back
  // the curve's point through the output argument. The two are crossed over here to suit this
  // method's signature.
  pointOnSurface = surface.closestPointTo(*this, onCurve, tol);
  return onCurve;
}

ZuGePoint3d ZuGeImpCurve3d::closestPointTo(const ZuGeImpCurve3d& curve, ZuGePoint3d& pointOnOther,
                                           const ZuGeTol& tol) const {
  // The search works on point-on-curve objects bound to their curves. It moves both of them, and
  // the plain points are read only afterwards.
  PoC onThis(*this);
  PoC onOther(curve);
  getClosestPointTo(curve, onThis, onOther, tol);
  pointOnOther = onOther.point();
  return onThis.point();
}

ZuGePoint3d ZuGeImpCurve3d::closestPointTo(const ZuGePoint3d& point, const ZuGeTol& tol) const {
  PoC onThis(*this);
  getClosestPointTo(point, onThis, tol);
  return onThis.point();
}

void ZuGeImpCurve3d::getClosestPointTo(const ZuGeImpSurface& surface, PoC& onThis, ZuGeImpPointOnSurface& onSurface,
                                       const ZuGeTol& tol) const {
  // The surface does the work. Its implementation must not pass this overload back to the curve,
  // or the two would call each other without end.
  surface.getClosestPointTo(*this, onThis, onSurface, tol);
}

ZuGePoint3d ZuGeImpCurve3d::projClosestPointTo(const ZuGeImpCurve3d& curve, const ZuGeVector3d& direction,
                                               ZuGePoint3d& pointOnOther, const ZuGeTol& tol) const {
  PoC onThis(*this);
  PoC onOther(curve);
  getProjClosestPointTo(curve, direction, onThis, onOther, tol);
  pointOnOther = onOther.point();
  return onThis.point();
}

ZuGePoint3d ZuGeImpCurve3d::projClosestPointTo(const ZuGePoint3d& point, const ZuGeVector3d& direction,
                                               const ZuGeTol& tol) const {
  PoC onThis(*this);
  getProjClosestPointTo(point, direction, onThis, tol);
  return onThis.point();
}

ZuGeImpEntity3d* ZuGeImpCurve3d::orthoProject(const ZuGeImpPlanarEnt&, const ZuGeVector3d&, const ZuGeTol&) const {
  return nullptr;
}

// Walks the links stored under this key and takes the first one in which this curve is the first
// member. Links that hold it as the second member are passed over, and with no match the result is
// null. intersectCoincident uses the result only as an address, to see whether two offset curves
// share a source.
ZuGeImpCurve3d* ZuGeImpCurve3d::offsetSource() const {
  for (GeometryAssociationLink* link = findAssociation(this, "ExactOffsetCurve_Curve"); link != nullptr;
       link = nextAssociation(this, link, "ExactOffsetCurve_Curve"))
    if (link->first == this) return static_cast<ZuGeImpCurve3d*>(link->second);
  return nullptr;
}

// ---- point tests and parameters ----

bool ZuGeImpCurve3d::isOn(double param, const ZuGeTol& tol) const {
  // A parameter inside the bounds is accepted without evaluating the curve. One outside is still
  // accepted if its point falls within the point tolerance of a bounded end, so the tolerance is a
  // distance in space and not in parameter. With bounds 0 to 1, the parameter 1.0001 passes only
  // if the curve there is within tolerance of an end point. This needs evalPoint to cope with
  // parameters outside the interval.
  ZuGeInterval interval(1e-12);
  ZuGePoint3d start, end;
  getInterval(interval, start, end);
  const bool belowLower = interval.isBoundedBelow() && param < interval.lowerBound();
  const bool aboveUpper = interval.isBoundedAbove() && param > interval.upperBound();
  if (!belowLower && !aboveUpper) return true;
  const ZuGePoint3d p = evalPoint(param);
  if (interval.isBoundedBelow() && p.isEqualTo(start, tol)) return true;
  if (interval.isBoundedAbove() && p.isEqualTo(end, tol)) return true;
  return false;
}

bool ZuGeImpCurve3d::isOn(const ZuGePoint3d& point, double& param, const ZuGeTol& tol) const {
  PoC onThis(*this);
  getClosestPointTo(point, onThis, tol);
  // Set before the test, so a caller that gets false still receives the parameter of the nearest
  // point.
  param = onThis.param();
  return onThis.point().isEqualTo(point, tol);
}

// Gives the parameter of the nearest point and does not check that the point lies on the curve.
// Callers that need that check should use isOn with the parameter output.
double ZuGeImpCurve3d::paramOf(const ZuGePoint3d& point, const ZuGeTol& tol) const {
  PoC onThis(*this);
  getClosestPointTo(point, onThis, tol);
  return onThis.param();
}

bool ZuGeImpCurve3d::isOnCurve(const ZuGePoint3d& point, const ZuGeTol& tol) const { return isOn(point, tol); }

// The base answer covers equal curves only, which necessarily run the same way. A class that can
// recognise partly shared or reversed curves has to override this, because intersectCoincident
// takes its direction from here. The flag is set to true even when the answer is false.
bool ZuGeImpCurve3d::isCoincident(const ZuGeImpCurve3d& curve, bool& sameDirection, const ZuGeTol& tol) const {
  sameDirection = true;
  return isEqualTo(curve, tol);
}

bool ZuGeImpCurve3d::explode(GeometryArray<ZuGeImpCurve3d*>& curves, GeometryArray<int>& ownership,
                             const ZuGeInterval*) const {
  curves.setLength(0);
  ownership.setLength(0);
  return false;
}

// ---- evaluation ----

ZuGePoint3d ZuGeImpCurve3d::evalPoint(double param, int numDeriv, GeometryArray<ZuGeVector3d>& derivatives) const {
  PoC at(*this, param);
  derivatives.setLength(0);
  // At most three derivatives are delivered, the first at index 0. A request for five gets three
  // with no error, so callers should go by the array's length and not by the number they asked
  // for.
  for (int i = 1; i <= numDeriv && i <= 3; ++i) derivatives.append(at.derivative(i));
  return at.point();
}

ZuGePoint3d ZuGeImpCurve3d::evalPoint(double param) const {
  GeometryArray<ZuGeVector3d> none(0, 1);
  return evalPoint(param, 0, none);
}

// Finds a step just large enough to change the parameter in floating point. At 0 the first try,
// 1e-20, is enough. At 1.0 it takes 13 doublings, to about 8.2e-17, because anything below about
// 5.6e-17 rounds back to 1.0. The finite test ends the loop for an infinite parameter, which no
// finite step can move.
double evalStepBelow(double param) noexcept {
  double h = 1e-20;
  while (param - h == param && std::isfinite(h)) h *= 2.0;
  return h;
}

// Needs its own loop because the spacing of doubles can differ on the two sides of a value. Above
// 1.0 the step reaches about 1.6e-16, one doubling more than is needed below it.
double evalStepAbove(double param) noexcept {
  double h = 1e-20;
  while (param + h == param && std::isfinite(h)) h *= 2.0;
  return h;
}

// Evaluates just to the lower side of the parameter, so that at a break the derivatives come from
// the stretch before it. The shifted parameter is not held to the interval: at a lower bound it
// falls just outside.
ZuGePoint3d ZuGeImpCurve3d::evalPointBelow(double param, int numDeriv, GeometryArray<ZuGeVector3d>& derivatives) const {
  return evalPoint(param - evalStepBelow(param), numDeriv, derivatives);
}

ZuGePoint3d ZuGeImpCurve3d::evalPointAbove(double param, int numDeriv, GeometryArray<ZuGeVector3d>& derivatives) const {
  return evalPoint(param + evalStepAbove(param), numDeriv, derivatives);
}

// The point of this curve that projects along `direction` onto the source
// point: where the line through it along the direction meets this curve,
// else the interval's representative end.
void ZuGeImpCurve3d::unprojectPoint(const PoC& source, const ZuGeImpPlanarEnt&, const ZuGeVector3d& direction, PoC& out,
                                    const ZuGeTol& tol) const {
  const ZuGeImpLinearEnt3d line(source.point(), direction, false, false);
  out.setCurve(this);
  ZuGeCurveIntersectionSet found;
  // A zero direction defines no line, so it goes straight to the fallback. When the line meets the
  // curve several times, only the first entry of the set is used.
  if (!direction.isZeroLength() && intersectWith(line, ZuGeVector3d(), found, tol) && found.numIntersections() > 0) {
    double s = 0.0, t = 0.0;
    found.getIntersectionParams(0, s, t);
    out.setParam(s, found.getIntersectionPoint(0));
    return;
  }
  ZuGeInterval range(1e-12);
  getInterval(range, false, false);
  // The fallback prefers the upper bound, then the lower bound, then 0. No status is returned, so
  // the caller cannot tell this point from a true intersection.
  out.setParam(range.isBoundedAbove() ? range.upperBound() : range.isBoundedBelow() ? range.lowerBound() : 0.0);
}

// Where two stretches of this curve meet.
bool ZuGeImpCurve3d::intersectWith(const ZuGeInterval& range1, const ZuGeInterval& range2, const ZuGeVector3d& vector,
                                   ZuGeCurveIntersectionSet& result, const ZuGeTol& tol) const {
  return intersectCurves(*this, *this, range1, range2, vector, result, tol);
}

bool ZuGeImpCurve3d::intersectWith(const ZuGeImpCurve3d& curve, const ZuGeVector3d& vector,
                                   ZuGeCurveIntersectionSet& result, const ZuGeTol& tol) const {
  // The more specialised class of the pair gets the first word.
  if (!result.isSwapped()) {
    result.toggleSwap();
    const bool found = curve.intersectWith(*this, vector, result, tol);
    result.toggleSwap();
    return found;
  }
  if (intersectCoincident(*this, curve, result, tol)) return true;
  result.clear();
  ZuGeInterval ownThis(1e-12), ownOther(1e-12);
  getInterval(ownThis, false, false);
  curve.getInterval(ownOther, false, false);
  // The engine clears the set but keeps its swap: answers read in the caller's order.
  return intersectCurves(*this, curve, ownThis, ownOther, vector, result, tol);
}

// ---- free operations ----

bool hasStartPoint(const ZuGeImpCurve3d& curve, ZuGePoint3d& point) {
  ZuGeInterval interval(1e-12);
  ZuGePoint3d start, end;
  curve.getInterval(interval, start, end);
  // The bound has to be checked, because for a curve bounded only above getInterval puts the end
  // point into the start. On false the caller's point is left unchanged.
  if (!interval.isBoundedBelow()) return false;
  point = start;
  return true;
}

bool hasEndPoint(const ZuGeImpCurve3d& curve, ZuGePoint3d& point) {
  ZuGeInterval interval(1e-12);
  ZuGePoint3d start, end;
  curve.getInterval(interval, start, end);
  if (!interval.isBoundedAbove()) return false;
  point = end;
  return true;
}

bool containsEntry(const GeometryArray<void*>& array, const void* pointer, int fromIndex) {
  return array.find(const_cast<void*>(pointer), fromIndex) >= 0;
}

namespace {

// The closest point of `curve` to `point` and its parameter; closed form for
// linear entities, so that their queries leave the curve untouched.
ZuGePoint3d closestWithParam(const ZuGeImpCurve3d& curve, const ZuGePoint3d& point, double& param, const ZuGeTol& tol) {
  // The cast relies on this kind code being reported only by linear entity objects.
  if (curve.isKindOf(geKindLinearEnt)) {
    const auto& line = static_cast<const ZuGeImpLinearEnt3d&>(curve);
    ZuGePoint3d foot;
    param = 0.0;
    line.projectPoint(point, param, foot);
    return foot;
  }
  ZuGeImpPointOnCurve3d poc(curve);
  curve.getClosestPointTo(point, poc, tol);
  param = poc.param();
  return poc.point();
}

}  // namespace

// Compares up to four pairs, each a bounded end of one curve with its nearest point on the other.
// A closer pair between two interiors is not found: for segments from (-1,0) to (1,0) and from
// (0,-1) to (0,1) the answer is (-1,0) with (0,0) at distance 1, not the crossing. On equal
// distances the first pair offered wins. If neither curve has a bounded end, the result is false
// and the outputs are untouched.
bool closestEndPointPair(const ZuGeImpCurve3d& a, const ZuGeImpCurve3d& b, ZuGePoint3d& pointA, ZuGePoint3d& pointB,
                         double& paramA, double& paramB, const ZuGeTol& tol) {
  ZuGeInterval ia(1e-12), ib(1e-12);
  ZuGePoint3d startA, endA, startB, endB;
  a.getInterval(ia, startA, endA);
  b.getInterval(ib, startB, endB);
  double best = 1e111;
  bool found = false;
  auto offer = [&](const ZuGePoint3d& pa, const ZuGePoint3d& pb, double ta, double tb) {
    const double distance = pa.distanceTo(pb);
    if (distance < best) {
      best = distance;
      pointA = pa;
      pointB = pb;
      paramA = ta;
      paramB = tb;
      found = true;
    }
  };
  double t = 0.0;
  if (ia.isBoundedBelow()) {
    // The search writes t, so it has to run as its own statement before t is passed to offer.
    const ZuGePoint3d onB = closestWithParam(b, startA, t, tol);
    offer(startA, onB, ia.lowerBound(), t);
  }
  if (ia.isBoundedAbove()) {
    const ZuGePoint3d onB = closestWithParam(b, endA, t, tol);
    offer(endA, onB, ia.upperBound(), t);
  }
  if (ib.isBoundedBelow()) {
    const ZuGePoint3d onA = closestWithParam(a, startB, t, tol);
    offer(onA, startB, t, ib.lowerBound());
  }
  if (ib.isBoundedAbove()) {
    const ZuGePoint3d onA = closestWithParam(a, endB, t, tol);
    offer(onA, endB, t, ib.upperBound());
  }
  return found;
}

void endParamsOnCurve(const ZuGeImpCurve3d& a, const ZuGeImpCurve3d& b, bool reversed, double& paramOfStart,
                      double& paramOfEnd, const ZuGeTol& tol) {
  ZuGeInterval ia(1e-12), ib(1e-12);
  ZuGePoint3d startA, endA, startB, endB;
  a.getInterval(ia, startA, endA);
  b.getInterval(ib, startB, endB);
  const bool closedA = a.isClosed(tol);
  // Moves a parameter that lands on A's start or end point onto A's bound.
  auto seamFix = [&](double t, double u, bool forStart) {
    // The search may return a parameter slightly off the bound. Returning the exact bound matters
    // to intersectCoincident, which compares these values with the bounds by plain equality.
    const ZuGePoint3d p = a.evalPoint(t);
    if (ia.isBoundedBelow() && p.isEqualTo(startA, tol)) {
      if (!closedA) return ia.lowerBound();
      GeometryArray<ZuGeVector3d> da(0, 1), db(0, 1);
      a.evalPoint(t, 1, da);
      b.evalPoint(u, 1, db);
      ZuGeVector3d tangentB = db.length() > 0 ? db[0] : ZuGeVector3d();
      if (forStart) tangentB.negate();
      const ZuGeVector3d tangentA = da.length() > 0 ? da[0] : ZuGeVector3d();
      return tangentA.dotProduct(tangentB) > 0.0 ? ia.lowerBound() : ia.upperBound();
    }
    if (ia.isBoundedAbove() && p.isEqualTo(endA, tol) && !closedA) return ia.upperBound();
    return t;
  };
  // A missing end of B is mapped by direction. An unlimited start lies at -1e50 on A when the
  // curves run the same way and at 1e50 when they are opposed; the end is the mirror image.
  if (ib.isBoundedBelow()) paramOfStart = seamFix(a.paramOf(startB, tol), ib.lowerBound(), true);
  else paramOfStart = reversed ? 1e50 : -1e50;
  if (ib.isBoundedAbove()) paramOfEnd = seamFix(a.paramOf(endB, tol), ib.upperBound(), false);
  else paramOfEnd = reversed ? -1e50 : 1e50;
}

namespace {

// A's point at a parameter, or nothing for the +-1e50 stand-ins of a missing end.
ZuGePoint3d pointOrZero(const ZuGeImpCurve3d& curve, double t) {
  if (std::fabs(t) >= 1e50) return ZuGePoint3d();
  return curve.evalPoint(t);
}

ZuGeInterval rangeOf(double lo, double hi) {
  ZuGeInterval range(1e-12);
  if (lo > -1e50) range.setLower(lo);
  if (hi < 1e50) range.setUpper(hi);
  return range;
}

}  // namespace

bool intersectCoincident(const ZuGeImpCurve3d& a, const ZuGeImpCurve3d& b, ZuGeCurveIntersectionSet& result,
                         const ZuGeTol& tol) {
  result.clear();
  bool sameDirection = true;
  if (!a.isCoincident(b, sameDirection, tol)) return false;
  // For two offset curves with the same source, the raw parameter ranges are compared first,
  // without mapping through points. Ranges that do not overlap end the test here.
  if (a.isKindOf(geKindOffsetCurve) && b.isKindOf(geKindOffsetCurve) && a.offsetSource() != nullptr &&
      a.offsetSource() == b.offsetSource()) {
    ZuGeInterval ia(1e-12), ib(1e-12);
    a.getInterval(ia, false, false);
    b.getInterval(ib, false, false);
    if (!ia.overlaps(ib)) return false;
  }
  ZuGeInterval ia(1e-12), ib(1e-12);
  ZuGePoint3d startA, endA, startB, endB;
  a.getInterval(ia, startA, endA);
  b.getInterval(ib, startB, endB);
  const double a0 = ia.isBoundedBelow() ? ia.lowerBound() : -1e50;
  const double a1 = ia.isBoundedAbove() ? ia.upperBound() : 1e50;
  const double b0 = ib.isBoundedBelow() ? ib.lowerBound() : -1e50;
  const double b1 = ib.isBoundedAbove() ? ib.upperBound() : 1e50;
  // s, e: B's ends on A; u, v: A's ends on B.
  double s = 0.0, e = 0.0, u = 0.0, v = 0.0;
  endParamsOnCurve(a, b, !sameDirection, s, e, tol);
  endParamsOnCurve(b, a, !sameDirection, u, v, tol);
  // B's range on A in A's order, and A's range on B in B's order.
  double lo = s, hi = e;
  // An opposed B has its start later on A than its end: s = 8 and e = 3 become lo = 3 and hi = 8.
  // Only lo and hi are swapped, since onB still needs s and e in B's own order.
  if (hi < lo) std::swap(lo, hi);
  const double ptol = ia.tolerance();
  // The common part on A.
  const double commonLo = std::max(a0, lo);
  // With A from 0 to 10, a B range of 12 to 15 gives a common part from 12 to 10 and so no
  // contact, while 10 to 15 gives 10 to 10, a touch. A range of 4 to 12 gives 4 to 10, an overlap.
  const double commonHi = std::min(a1, hi);
  if (commonHi < commonLo - ptol) return false;  // apart
  const double eqPoint = tol.equalPoint();
  if (commonHi - commonLo <= ptol && std::fabs(commonLo) < 1e50) {
    // The ranges meet in one parameter: a touch.
    const ZuGePoint3d p = a.evalPoint(commonLo);
    const double onB = b.paramOf(p, tol);
    result.addIntersection(p, commonLo, onB, geCrossingTouch, geCrossingTouch, eqPoint);
    return true;
  }
  // The matching part of B: B's parameters of the common part's ends.
  auto onB = [&](double t) -> double {
    if (t == a0) return u;
    if (t == a1) return v;
    // An end of B itself.
    if (t == s) return b0;
    if (t == e) return b1;
    return b.paramOf(a.evalPoint(t), tol);
  };
  double bLo = onB(commonLo), bHi = onB(commonHi);
  // An opposed B yields its parameters in falling order. The range must rise, so the direction
  // survives only in the sameDirection flag passed with the overlap.
  if (bHi < bLo) std::swap(bLo, bHi);
  const ZuGeInterval rangeA = rangeOf(commonLo, commonHi);
  const ZuGeInterval rangeB = rangeOf(bLo, bHi);
  result.addOverlap(rangeA, rangeB, pointOrZero(a, commonLo), pointOrZero(a, commonHi), sameDirection);
  // Success is read from the set's contents, not assumed from the call to addOverlap.
  return result.numOverlaps() > 0 || result.numIntersections() > 0;
}

// ---- public curve handle ----

ZuGeCurve3d::~ZuGeCurve3d() = default;

ZuGePoint3d ZuGeCurve3d::closestPointTo(const ZuGePoint3d& point, const ZuGeTol& tol) const {
  const ZuGeImpCurve3d* curve = curveImp();
  if (curve == nullptr) return ZuGePoint3d();
  int degenerateKind = 0;
  // Degeneracy is judged with the library's default tolerance, while the caller's tolerance
  // applies only to the search that follows. Degenerate kinds other than a point or a segment go
  // on to the general search.
  if (curve->isDegenerate(degenerateKind, GeometryTolerance)) {
    if (degenerateKind == geKindPosition) {
      ZuGeInterval interval(1e-12);
      curve->getInterval(interval, false, false);
      return curve->evalPoint(interval.representativeValue());
    }
    if (degenerateKind == geKindLineSeg) {
      ZuGePoint3d start, end;
      hasStartPoint(*curve, start);
      hasEndPoint(*curve, end);
      const ZuGeImpLinearEnt3d segment(start, end, true, true);
      return segment.closestPointTo(point, tol);
    }
  }
  return curve->closestPointTo(point, tol);
}

ZuGePoint3d ZuGeCurve3d::closestPointTo(const ZuGeCurve3d& other, ZuGePoint3d& pointOnOther, const ZuGeTol& tol) const {
  // With either handle null the result is the origin and pointOnOther is not written, so the
  // caller should check both handles first.
  if (curveImp() == nullptr || other.curveImp() == nullptr) return ZuGePoint3d();
  return curveImp()->closestPointTo(*other.curveImp(), pointOnOther, tol);
}

bool ZuGeCurve3d::getInterval(ZuGeIntervalHandle& interval) const {
  // The curve is tested before the interval handle is asked for storage, so a null curve leaves
  // that handle untouched.
  if (curveImp() == nullptr || !interval.ensure()) return false;
  curveImp()->getInterval(*interval.imp(), false, false);
  return true;
}

ZuGePoint3d ZuGeCurve3d::evalPoint(double param) const {
  // A null handle gives the origin, which cannot be told apart from a curve that really passes
  // through it.
  return curveImp() != nullptr ? curveImp()->evalPoint(param) : ZuGePoint3d();
}
