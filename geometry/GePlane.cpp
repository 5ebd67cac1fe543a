/*
 * Implements planes and planar patches held as an origin, two axes that need be neither unit nor
 * perpendicular, and up to four optional parameter bounds, plus the handle classes and the point
 * and matrix operations that use them. Queries first work on the unbounded carrier plane, through
 * the projection in paramOf or a line meeting, then test the answer with isWithinBounds and fall
 * back to the patch edges when it lies outside. Curves that are neither linear nor elliptical are
 * searched numerically for the point nearest the plane. A bound value counts only while its bit in
 * boundFlags_ is set. The normal is the cross product of the axes, negated while the surface's
 * reversed flag is on, so code that builds or reflects the axes has to take that flag into
 * account.
 */
#include "geometry/GePlane.h"

#include <cfloat>
#include <cmath>

#include "geometry/GeEllipArc3d.h"
#include "geometry/GeExternalObject.h"
#include "geometry/GeLinearEnt3d.h"
#include "geometry/NmFunction.h"

// ---- construction ----

ZuGeImpPlanarEnt::ZuGeImpPlanarEnt() noexcept { setStoredKind(geKindPlane); }

// Only the direction of the normal matters, since storeFromNormal derives unit axes from it.
// Parameters on such a plane are therefore plain lengths.
ZuGeImpPlanarEnt::ZuGeImpPlanarEnt(const ZuGePoint3d& origin, const ZuGeVector3d& normal) noexcept {
  setStoredKind(geKindPlane);
  storeFromNormal(origin, normal);
}

// The vector (a, b, c) must not be zero, because everything is divided by its length. For (0, 0,
// 2, -6) the length is 2, n is (0, 0, 1) and the origin becomes (0, 0, 3), which satisfies 2z - 6
// = 0.
ZuGeImpPlanarEnt::ZuGeImpPlanarEnt(double a, double b, double c, double d) noexcept {
  setStoredKind(geKindPlane);
  const double len = std::sqrt(a * a + b * b + c * c);
  const ZuGeVector3d n = ZuGeVector3d(a, b, c) / len;
  origin_ = ZuGePoint3d() - (n * d) / len;
  uAxis_ = n.perpVector();
  // With u perpendicular to n, u x (n x u) points along n, so this order of factors makes normal()
  // return the side that (a, b, c) names. When the reversed flag is on, v is negated to cancel the
  // negation normal() will apply.
  vAxis_ = n.crossProduct(uAxis_);
  if (isNormalReversed()) vAxis_.negate();
}

// The axes are stored as given, without normalising, so their lengths set the parameter scale:
// with uAxis (4, 0, 0), u = 0.5 is 2 units from the origin. They must not be parallel, since
// paramOf divides by quantities that vanish with u x v.
ZuGeImpPlanarEnt::ZuGeImpPlanarEnt(const ZuGePoint3d& origin, const ZuGeVector3d& uAxis, const ZuGeVector3d& vAxis,
                                   bool bounded) noexcept
    : origin_(origin), vAxis_(vAxis), uAxis_(uAxis) {
  setPatchBounds(bounded);
}

// The middle argument is the corner shared by both axes: u runs from it to p1 and v to p2.
// Swapping p1 and p2 turns the normal to the other side.
ZuGeImpPlanarEnt::ZuGeImpPlanarEnt(const ZuGePoint3d& p1, const ZuGePoint3d& origin, const ZuGePoint3d& p2,
                                   bool bounded) noexcept
    : origin_(origin), vAxis_(p2 - origin), uAxis_(p1 - origin) {
  if (isNormalReversed()) vAxis_.negate();
  setPatchBounds(bounded);
}

ZuGeImpPlanarEnt::ZuGeImpPlanarEnt(const ZuGeImpPlanarEnt& other) noexcept
    : ZuGeImpSurface(other),
      boundFlags_(other.boundFlags_ & allBoundFlags),
      origin_(other.origin_),
      vAxis_(other.vAxis_),
      uAxis_(other.uAxis_) {
  // All four values are copied, even those whose flag is off, since readers consult the flag
  // before the value.
  for (int i = 0; i < 4; ++i) bounds_[i] = other.bounds_[i];
}

ZuGeImpPlanarEnt& ZuGeImpPlanarEnt::operator=(const ZuGeImpPlanarEnt& other) noexcept {
  // Returning early on self-assignment also avoids announcing a modification that did not happen.
  if (this == &other) return *this;
  ZuGeImpSurface::operator=(other);
  origin_ = other.origin_;
  uAxis_ = other.uAxis_;
  vAxis_ = other.vAxis_;
  broadcastModified(this);
  return *this;
}

// Gives a patch the unit square in parameter space, so its corners are origin, origin + u, origin
// + v and origin + u + v. The unbounded branch does not clear the flags; it relies on being called
// from constructors, where they are still zero.
void ZuGeImpPlanarEnt::setPatchBounds(bool bounded) noexcept {
  if (bounded) {
    boundFlags_ |= allBoundFlags;
    bounds_[0] = 0.0;
    bounds_[1] = 1.0;
    bounds_[2] = 0.0;
    bounds_[3] = 1.0;
  }
  setStoredKind(bounded ? geKindBoundedPlane : geKindPlane);
}

// Both axes come out unit length whatever the length of the normal, and v is taken as normal x u
// so that u x v points along the normal. The bounds and the stored kind are left for the caller to
// settle.
void ZuGeImpPlanarEnt::storeFromNormal(const ZuGePoint3d& origin, const ZuGeVector3d& normal) noexcept {
  origin_ = origin;
  uAxis_ = normal.perpVector().normalize(GeometryTolerance);
  vAxis_ = normal.crossProduct(uAxis_).normalize(GeometryTolerance);
  if (isNormalReversed()) vAxis_.negate();
}

ZuGeImpPlanarEnt& ZuGeImpPlanarEnt::set(const ZuGePoint3d& origin, const ZuGeVector3d& normal) noexcept {
  storeFromNormal(origin, normal);
  // Replacing the geometry also turns a patch back into a full plane. The old bound values stay in
  // bounds_ but are ignored once their flags are off, and the modification is broadcast only after
  // flags and kind agree.
  boundFlags_ &= static_cast<uint16_t>(~allBoundFlags);
  setStoredKind(geKindPlane);
  broadcastModified(this);
  return *this;
}

// ---- kinds, copies, comparison, transformation ----

bool ZuGeImpPlanarEnt::isKindOf(int kindCode, bool handleKind) const {
  // The general planar kind is answered for planes and patches alike. The exact stored kind, which
  // tells the two apart, is matched only when the caller asks with handleKind.
  if (kindCode == geKindPlanarEnt) return true;
  if (handleKind && kindCode == storedKind()) return true;
  return ZuGeImpSurface::isKindOf(kindCode, handleKind);
}

int ZuGeImpPlanarEnt::kind(bool handleKind) const { return handleKind ? storedKind() : geKindPlanarEnt; }

ZuGeImpObject* ZuGeImpPlanarEnt::copy(const void* owner) const {
  return newGeometryObject<ZuGeImpPlanarEnt>(owner, *this);
}
ZuGeImpObject* ZuGeImpPlanarEnt::clone() const { return cloneGeometryObject<ZuGeImpPlanarEnt>(*this); }

// Compares the representation and not just the point set: two planes covering the same points with
// different origins or axes are unequal here. isCoplanarWith is the test for lying in one plane.
bool ZuGeImpPlanarEnt::isEqualTo(const ZuGeImpEntity3d& other, const ZuGeTol& tol) const {
  if (!ZuGeImpSurface::isEqualTo(other, tol)) return false;
  if (!other.isKindOf(geKindPlanarEnt)) return false;
  const auto& that = static_cast<const ZuGeImpPlanarEnt&>(other);
  return origin_.isEqualTo(that.origin_, tol) && uAxis_.isEqualTo(that.uAxis_, tol) &&
         vAxis_.isEqualTo(that.vAxis_, tol);
}

// The bounds need no change because they are in parameter units and the axes carry the scale.
// Scaling by 2 doubles both axes, so a patch bounded by 0 and 1 doubles with them.
ZuGeImpEntity3d& ZuGeImpPlanarEnt::transformBy(const ZuGeMatrix3d& matrix) {
  origin_.transformBy(matrix);
  uAxis_.transformBy(matrix);
  vAxis_.transformBy(matrix);
  // A reflection turns u x v against the reflected normal.
  if (matrix.det3x3() < 0.0) flipNormalReversed();
  broadcastTransformed(this, matrix);
  return *this;
}

ZuGeImpEntity3d& ZuGeImpPlanarEnt::translateBy(const ZuGeVector3d& vector) {
  // A translation leaves the axes alone, so only the origin moves; the matrix is built solely for
  // the broadcast.
  origin_ += vector;
  ZuGeMatrix3d m;
  m.setToTranslation(vector);
  broadcastTransformed(this, m);
  return *this;
}

void* ZuGeImpPlanarEnt::createExternalEntity() const { return externalCreateSurface(*this); }

// ---- queries ----

ZuGeVector3d ZuGeImpPlanarEnt::normal() const noexcept {
  // The axes may be skew or of any length, so the cross product gives the direction and has to be
  // normalised at the end.
  ZuGeVector3d n = uAxis_.crossProduct(vAxis_);
  if (isNormalReversed()) n.negate();
  return n.normalize(GeometryTolerance);
}

// The coefficients come back with a unit normal, so they can differ by a factor from those given
// to the constructor. A plane made from (0, 0, 2, -6) has origin (0, 0, 3) and returns (0, 0, 1,
// -3).
void ZuGeImpPlanarEnt::getCoefficients(double& a, double& b, double& c, double& d) const noexcept {
  const ZuGeVector3d n = normal();
  a = n.x;
  b = n.y;
  c = n.z;
  d = -n.dotProduct(origin_.asVector());
}

void ZuGeImpPlanarEnt::getCoordSystem(ZuGePoint3d& origin, ZuGeVector3d& uAxis, ZuGeVector3d& vAxis) const noexcept {
  origin = origin_;
  uAxis = uAxis_;
  vAxis = vAxis_;
}

// Keeps the direction of u and turns v within the plane until it is perpendicular. The reversed
// flag is not consulted, so the cross product of the returned axes follows the raw u x v and is
// opposite to normal() on a reversed surface.
void ZuGeImpPlanarEnt::getOrthoCoordSystem(ZuGePoint3d& origin, ZuGeVector3d& uAxis,
                                           ZuGeVector3d& vAxis) const noexcept {
  origin = origin_;
  uAxis = uAxis_.normal(GeometryTolerance);
  const ZuGeVector3d n = uAxis_.crossProduct(vAxis_).normal(GeometryTolerance);
  vAxis = n.crossProduct(uAxis).normal(GeometryTolerance);
}

// Positive on the side normal() points to, and measured to the carrier plane, so the bounds of a
// patch play no part.
double ZuGeImpPlanarEnt::signedDistanceTo(const ZuGePoint3d& point) const noexcept {
  return (point - origin_).dotProduct(normal());
}

// Solves point = origin + u uAxis + v vAxis for skew axes. nv lies in the plane perpendicular to
// vAxis, so dotting with it removes the v part, and nu does the same for u. With axes (2, 0, 0)
// and (1, 1, 0) and an offset (5, 3, 7), nv is (-2, 2, 0), giving u = -4 / -4 = 1, and nu is (0,
// 4, 0), giving v = 12 / 4 = 3. The height 7 drops out, so a point off the plane gets the
// parameters of its foot.
ZuGePoint2d ZuGeImpPlanarEnt::paramOf(const ZuGePoint3d& point) const noexcept {
  const ZuGeVector3d n = uAxis_.crossProduct(vAxis_);
  const ZuGeVector3d w = point - origin_;
  const ZuGeVector3d nu = n.crossProduct(uAxis_);
  const ZuGeVector3d nv = n.crossProduct(vAxis_);
  return {w.dotProduct(nv) / uAxis_.dotProduct(nv), w.dotProduct(nu) / vAxis_.dotProduct(nu)};
}

ZuGePoint2d ZuGeImpPlanarEnt::paramOf(const ZuGePoint3d& point, const ZuGeTol&) const { return paramOf(point); }

ZuGePoint3d ZuGeImpPlanarEnt::evalPoint(const ZuGePoint2d& params) const {
  return origin_ + uAxis_ * params.x + vAxis_ * params.y;
}

// Expects q to lie on the carrier plane, because the tolerance test below measures a full 3D
// distance and any height would count as overshoot. An entity with no bounds accepts every point.
bool ZuGeImpPlanarEnt::isWithinBounds(const ZuGePoint3d& q, const ZuGeTol& tol) const noexcept {
  if ((boundFlags_ & allBoundFlags) == 0) return true;
  const ZuGePoint2d uv = paramOf(q);
  struct Bound {
    uint16_t flag;
    int index;
    bool isU;
    bool isLower;
  };
  // Ties each flag to its slot in bounds_: even slots hold lower bounds and odd slots upper ones,
  // u before v. The loops and edge builders in the other methods depend on the same layout.
  static constexpr Bound kBounds[4] = {{uLowerFlag, 0, true, true},
                                       {uUpperFlag, 1, true, false},
                                       {vLowerFlag, 2, false, true},
                                       {vUpperFlag, 3, false, false}};
  for (const Bound& b : kBounds) {
    if ((boundFlags_ & b.flag) == 0) continue;
    const double value = b.isU ? uv.x : uv.y;
    const double bound = bounds_[b.index];
    const bool outside = b.isLower ? value < bound : value > bound;
    if (!outside) continue;
    // An overshoot is judged in model space by moving the one offending parameter onto its bound
    // and comparing points. With uAxis (10, 0, 0) and an upper bound of 1, u = 1.001 is 0.01 units
    // outside, and that length is what tol is compared with.
    const ZuGePoint2d atBound = b.isU ? ZuGePoint2d(bound, uv.y) : ZuGePoint2d(uv.x, bound);
    if (!evalPoint(atBound).isEqualTo(q, tol)) return false;
  }
  return true;
}

bool ZuGeImpPlanarEnt::intersectWith(const ZuGeImpLinearEnt3d& line, ZuGePoint3d& result,
                                     const ZuGeTol& tol) const noexcept {
  // A line running along the plane within the angular tolerance is rejected before result is
  // touched, so the caller must not read it in that case.
  if (normal().isPerpendicularTo(line.directionVector(), tol)) return false;
  const ZuGeVector3d n = uAxis_.crossProduct(vAxis_);
  const ZuGeVector3d& d = line.directionVector();
  const ZuGePoint3d& p0 = line.origin();
  // The cross product is used without normalising because its length and sign cancel in the
  // quotient. For the plane z = 3 and a line from the origin with direction (0, 0, 2), t is 3 / 2
  // and the point is at z = 3. The check on den guards the division.
  const double den = n.dotProduct(d);
  if (std::fabs(den) <= DBL_MIN) return false;
  const double t = n.dotProduct(origin_ - p0) / den;
  result = p0 + d * t;
  if (!line.isOn(line.paramOf(result, tol), tol)) return false;
  return isWithinBounds(result, tol);
}

// Lets the other queries drop the bounds without altering this object. Only the flags are cleared,
// and isBounded and the bound tests read nothing else.
ZuGeImpPlanarEnt ZuGeImpPlanarEnt::unboundedCopy() const noexcept {
  ZuGeImpPlanarEnt copy(*this);
  copy.boundFlags_ &= static_cast<uint16_t>(~allBoundFlags);
  return copy;
}

// Bounds are dropped on both sides so that two patches lying apart in one plane still count as
// coplanar.
bool ZuGeImpPlanarEnt::isCoplanarWith(const ZuGeImpPlanarEnt& other, const ZuGeTol& tol) const noexcept {
  const ZuGeImpPlanarEnt a = unboundedCopy();
  const ZuGeImpPlanarEnt b = other.unboundedCopy();
  return a.isOn(b.origin_, tol) && a.normal().isParallelTo(b.normal(), tol);
}

// Along the line both parameters change linearly with t, so each active bound cuts the t axis to a
// half line, and the cuts are intersected. Starting at u = -2 with rate 0.5 and bounds 0 and 1, t
// must lie between 2 / 0.5 = 4 and 3 / 0.5 = 6. When the answer is false, range does not describe
// the empty result.
bool ZuGeImpPlanarEnt::clipLine(const ZuGePoint3d& origin, const ZuGeVector3d& direction,
                                ZuGeInterval& range) const noexcept {
  range.setUnbounded();
  if ((boundFlags_ & allBoundFlags) == 0) return true;
  const ZuGePoint2d uv0 = paramOf(origin);
  const ZuGeVector3d n = uAxis_.crossProduct(vAxis_);
  const ZuGeVector3d nu = n.crossProduct(uAxis_);
  const ZuGeVector3d nv = n.crossProduct(vAxis_);
  const double du = direction.dotProduct(nv) / uAxis_.dotProduct(nv);
  const double dv = direction.dotProduct(nu) / vAxis_.dotProduct(nu);
  // Parameter slack equivalent to the point tolerance along each axis.
  const double slackU = GeometryTolerance.equalPoint() / uAxis_.length();
  const double slackV = GeometryTolerance.equalPoint() / vAxis_.length();
  bool hasLower = false, hasUpper = false;
  double lower = 0.0, upper = 0.0;
  // Applies one bound and returns false when no t can satisfy it. A rate of practically zero means
  // the line runs parallel to that edge, so the start value alone decides for the whole line, with
  // slack so that a line on the edge is kept.
  auto constrain = [&](double start, double rate, double bound, bool isLower, double slack) {
    // isLower: start + t rate >= bound; otherwise start + t rate <= bound.
    if (std::fabs(rate) <= 1e-300) return isLower ? start >= bound - slack : start <= bound + slack;
    const double t = (bound - start) / rate;
    // A falling parameter swaps the roles of the bounds. From u = 2 with rate -0.5, the upper
    // bound 1 gives the lower limit t = 2 and the lower bound 0 gives the upper limit t = 4.
    const bool givesLower = (rate > 0.0) == isLower;
    if (givesLower) {
      if (!hasLower || t > lower) lower = t;
      hasLower = true;
    } else {
      if (!hasUpper || t < upper) upper = t;
      hasUpper = true;
    }
    return true;
  };
  if ((boundFlags_ & uLowerFlag) && !constrain(uv0.x, du, bounds_[0], true, slackU)) return false;
  if ((boundFlags_ & uUpperFlag) && !constrain(uv0.x, du, bounds_[1], false, slackU)) return false;
  if ((boundFlags_ & vLowerFlag) && !constrain(uv0.y, dv, bounds_[2], true, slackV)) return false;
  if ((boundFlags_ & vUpperFlag) && !constrain(uv0.y, dv, bounds_[3], false, slackV)) return false;
  if (hasLower) range.setLower(lower);
  if (hasUpper) range.setUpper(upper);
  if (hasLower && hasUpper) {
    // A line through a corner can yield limits crossed by rounding. The point tolerance is divided
    // by the direction's length to turn it into a t value, and limits crossed by less than that
    // collapse to the single parameter lower.
    const double slack = GeometryTolerance.equalPoint() / direction.length();
    if (upper < lower - slack) return false;
    if (upper < lower) range.set(lower, lower);
  }
  return true;
}

bool ZuGeImpPlanarEnt::intersectWith(const ZuGeImpPlanarEnt& other, ZuGeImpLinearEnt3d& result,
                                     const ZuGeTol& tol) const noexcept {
  const ZuGeVector3d m = normal();
  const ZuGeVector3d n = other.normal();
  if (m.isParallelTo(n, tol)) return false;
  // The carrier line of the two unbounded planes.
  const ZuGeVector3d d = m.crossProduct(n);
  // w lies in this plane at right angles to the meeting line, so walking from origin_ along w is
  // sure to reach that line. The other plane must be unbounded for that step, since its patch may
  // not contain the point found.
  const ZuGeVector3d w = m.crossProduct(d);
  const ZuGeImpLinearEnt3d towards(origin_, w, false, false);
  ZuGePoint3d x;
  if (!other.unboundedCopy().intersectWith(towards, x, tol)) return false;
  ZuGeInterval range, otherRange, common;
  // Both clips use the same point x and direction d, so their ranges share one parameter and can
  // be intersected directly. An empty overlap means the patches do not touch even though their
  // planes cross.
  if (!clipLine(x, d, range) || !other.clipLine(x, d, otherRange)) return false;
  if (!range.intersectWith(otherRange, common)) return false;
  // Both limits finite gives a segment, one gives a ray and none gives a full line. The limits are
  // multiples of d, which is not unit length unless the planes are perpendicular.
  if (common.isBounded()) result.set(x + d * common.lowerBound(), x + d * common.upperBound(), true, true);
  else if (common.isBoundedBelow()) result.set(x + d * common.lowerBound(), d, true, false);
  else if (common.isBoundedAbove())
    result.set(x + d * common.upperBound(), -d, true, false);  // the ray points into the patch
  else result.set(x, d, false, false);
  return true;
}

ZuGePoint3d ZuGeImpPlanarEnt::closestPointTo(const ZuGePoint3d& point, const ZuGeTol& tol) const {
  // Subtracting the signed height along the unit normal gives the foot on the carrier plane, which
  // is the answer if it falls inside the patch. Otherwise the nearest point has to be on an edge.
  const ZuGePoint3d q = point - normal() * signedDistanceTo(point);
  if (isWithinBounds(q, tol)) return q;
  return boundaryClosestPointTo(point, tol);
}

// Tries the meeting point first, where the distance is zero, and after that compares edge and end
// point candidates. For the segment from (0, 0, 5) to (0, 0, 2) over the unbounded plane z = 0
// there is no meeting point, and the second end wins with distance 2 against 5.
ZuGePoint3d ZuGeImpPlanarEnt::closestPointToLinear(const ZuGeImpLinearEnt3d& line, ZuGePoint3d& pointOnLine,
                                                   const ZuGeTol& tol) const noexcept {
  ZuGePoint3d x;
  if (intersectWith(line, x, tol)) {
    pointOnLine = x;
    return x;
  }
  const ZuGeInterval& range = line.interval();
  // A full line that misses a full plane is parallel to it, so its distance is the same everywhere
  // and its origin serves as well as any other point.
  if (range.isUnbounded() && !isBounded()) {
    pointOnLine = line.origin();
    return closestPointTo(line.origin(), tol);
  }
  bool have = false;
  ZuGePoint3d best;
  ZuGePoint3d bestOnLine;
  if (range.isUnbounded() || isBounded()) {
    best = boundaryClosestPointTo(line, bestOnLine, tol);
    have = true;
  }
  const ZuGeImpPlanarEnt carrier = unboundedCopy();
  // An end of the line counts only if its foot lies inside the patch; an end beyond the edges is
  // already covered by the boundary search. The foot is taken on the carrier so that it is a plain
  // projection, and a tie keeps the earlier candidate.
  auto consider = [&](const ZuGePoint3d& end) {
    const ZuGePoint3d projection = carrier.closestPointTo(end, tol);
    if (!isWithinBounds(projection, tol)) return;
    if (!have || end.distanceTo(projection) < bestOnLine.distanceTo(best)) {
      best = projection;
      bestOnLine = end;
      have = true;
    }
  };
  if (range.isBoundedBelow()) consider(line.startPoint());
  if (range.isBoundedAbove()) consider(line.endPoint());
  if (!have) return ZuGePoint3d();
  pointOnLine = bestOnLine;
  return best;
}

ZuGePoint3d ZuGeImpPlanarEnt::closestPointTo(const ZuGeImpCurve3d& curve, ZuGePoint3d& pointOnCurve,
                                             const ZuGeTol& tol) const {
  // Lines, rays and segments have an exact solution, so they leave before the arc and general
  // curve methods.
  if (curve.isKindOf(geKindLinearEnt))
    return closestPointToLinear(static_cast<const ZuGeImpLinearEnt3d&>(curve), pointOnCurve, tol);
  const ZuGeImpPlanarEnt carrier = unboundedCopy();
  if (curve.isKindOf(geKindEllipArc)) {
    const auto& arc = static_cast<const ZuGeImpEllipArc3d&>(curve);
    const ZuGeImpPlanarEnt arcPlane(arc.centre(), arc.normal());
    ZuGeImpLinearEnt3d meet;
    if (!arcPlane.normal().isParallelTo(normal(), tol) && carrier.intersectWith(arcPlane, meet, tol)) {
      // The arc point nearest the meeting line is the arc point nearest this
      // plane (the line lies in the arc's plane); its foot is the answer.
      ZuGeImpPointOnCurve3d onLine(meet), onArc(arc);
      // Within the arc's plane, height over this plane is the distance from the meeting line times
      // the sine of the angle between the planes. At 30 degrees, an arc point 4 away from the line
      // is 2 high, so ranking by one distance ranks by the other.
      meet.getClosestPointTo(arc, onLine, onArc, tol);
      const ZuGePoint3d nearest = onArc.point();
      const ZuGePoint3d foot = carrier.closestPointTo(nearest, tol);
      if (isWithinBounds(foot, tol)) {
        pointOnCurve = nearest;
        return foot;
      }
      return boundaryClosestPointTo(curve, pointOnCurve, tol);
    }
    // The arc's plane is parallel to this one here, so all arc points have the same height. For a
    // patch the edges still matter, while for a full plane one representative parameter is enough.
    if (isBounded()) return boundaryClosestPointTo(curve, pointOnCurve, tol);
    ZuGeInterval interval(1e-12);
    arc.getInterval(interval, false, false);
    pointOnCurve = arc.evalPoint(interval.representativeValue());
    return carrier.closestPointTo(pointOnCurve, tol);
  }
  // Any other curve: the point of least |signed distance|, found among the
  // roots of s(t) (n . P'(t)), the derivative of s^2 / 2, and the curve's ends.
  struct Height {
    // Carries the curve and plane through the root finder's untyped context pointer, because its
    // callbacks are static functions. n is stored once so the normal is not recomputed at each
    // evaluation.
    const ZuGeImpCurve3d* curve;
    const ZuGeImpPlanarEnt* plane;
    ZuGeVector3d n;
    static double value(void* context, double t) {
      auto* h = static_cast<Height*>(context);
      GeometryArray<ZuGeVector3d> d(2, 2);
      const ZuGePoint3d p = h->curve->evalPoint(t, 1, d);
      return d.length() >= 1 ? h->plane->signedDistanceTo(p) * h->n.dotProduct(d[0]) : 0.0;
    }
    static double slope(void* context, double t) {
      auto* h = static_cast<Height*>(context);
      GeometryArray<ZuGeVector3d> d(2, 2);
      const ZuGePoint3d p = h->curve->evalPoint(t, 2, d);
      if (d.length() < 2) return 0.0;
      const double along = h->n.dotProduct(d[0]);
      // This is the product rule applied to s s': s' squared plus s s''. Where the curve crosses
      // the plane s is zero and only the square remains.
      return along * along + h->plane->signedDistanceTo(p) * h->n.dotProduct(d[1]);
    }
  };
  Height height{&curve, &carrier, carrier.normal()};
  ZuGeInterval interval(1e-12);
  curve.getInterval(interval, false, false);
  // The root search needs finite ends, so an open side of the curve's interval is cut at 1e6 in
  // parameter value.
  const double lo = interval.isBoundedBelow() ? interval.lowerBound() : -1e6;
  const double hi = interval.isBoundedAbove() ? interval.upperBound() : 1e6;
  NmFuncC1 g(&height, &Height::value, &Height::slope, lo, hi);
  NmVector roots;
  g.findAllRoots(18, roots, tol.equalPoint());
  double best = 0.0, bestT = lo;
  bool have = false;
  // A root may be a crossing, a nearest point or a farthest point, so candidates are ranked by
  // their actual height rather than accepted as found.
  auto offer = [&](double t) {
    const double s = std::fabs(carrier.signedDistanceTo(curve.evalPoint(t)));
    if (!have || s < best) {
      best = s;
      bestT = t;
      have = true;
    }
  };
  for (int i = 0; i < roots.size(); ++i) offer(roots[i]);
  // The least height can sit at an end without being a root. With s = t + 1 on [0, 5] the only
  // root is -1, outside the range, and the end t = 0 gives the minimum 1.
  offer(lo);
  offer(hi);
  const ZuGePoint3d nearest = curve.evalPoint(bestT);
  const ZuGePoint3d foot = carrier.closestPointTo(nearest, tol);
  if (isWithinBounds(foot, tol)) {
    pointOnCurve = nearest;
    return foot;
  }
  return boundaryClosestPointTo(curve, pointOnCurve, tol);
}

ZuGePoint3d ZuGeImpPlanarEnt::closestPointToPlanar(const ZuGeImpPlanarEnt& other, ZuGePoint3d& pointOnOther,
                                                   const ZuGeTol& tol) const noexcept {
  const bool parallel = normal().isParallelTo(other.normal(), tol);
  if (!isBounded()) {
    // Swaps the roles so that the bounded entity does the edge work, and passes its partner's
    // point back through the output. The recursion goes one level deep, since the entity called is
    // bounded.
    if (!parallel && other.isBounded()) {
      ZuGePoint3d onThis;
      pointOnOther = other.closestPointToPlanar(*this, onThis, tol);
      return onThis;
    }
    if (!parallel) {
      ZuGeImpLinearEnt3d line;
      if (intersectWith(other, line, tol)) {
        pointOnOther = line.origin();
        return line.origin();
      }
      return ZuGePoint3d();
    }
    pointOnOther = other.origin_;
    return closestPointTo(other.origin_, tol);
  }
  if (!other.isBounded() && parallel) {
    pointOnOther = other.closestPointTo(origin_, tol);
    return origin_;
  }
  bool have = false;
  double bestDistance = 0.0;
  ZuGePoint3d best;
  // Keeps the closest pair seen so far. The order of the arguments matters: the first point is on
  // this entity, the second on the other, and the two loops below obtain them in opposite order.
  auto offer = [&](const ZuGePoint3d& onThis, const ZuGePoint3d& onOther) {
    const double distance = onThis.distanceTo(onOther);
    if (!have || distance < bestDistance) {
      best = onThis;
      pointOnOther = onOther;
      bestDistance = distance;
      have = true;
    }
  };
  ZuGeImpLinearEnt3d* lines[4] = {nullptr, nullptr, nullptr, nullptr};
  if (getBoundaryLines(lines[0], lines[1], lines[2], lines[3])) {
    for (ZuGeImpLinearEnt3d* line : lines) {
      if (line == nullptr) continue;
      ZuGePoint3d onLine;
      // The call returns the point on the other entity and writes the point on this entity's edge
      // to onLine. Each edge was allocated by getBoundaryLines and has to be deleted here after
      // use.
      const ZuGePoint3d onOther = other.closestPointToLinear(*line, onLine, tol);
      offer(onLine, onOther);
      delete line;
    }
  }
  // Edges of this patch alone are not enough. If the other patch is small and hovers over the
  // middle of this one, the nearest pair joins its edge to this interior, which only this second
  // pass finds.
  if (other.isBounded()) {
    ZuGeImpLinearEnt3d* others[4] = {nullptr, nullptr, nullptr, nullptr};
    if (other.getBoundaryLines(others[0], others[1], others[2], others[3])) {
      for (ZuGeImpLinearEnt3d* line : others) {
        if (line == nullptr) continue;
        ZuGePoint3d onLine;
        const ZuGePoint3d onThis = closestPointToLinear(*line, onLine, tol);
        offer(onThis, onLine);
        delete line;
      }
    }
  }
  return best;
}

ZuGePoint3d ZuGeImpPlanarEnt::closestPointTo(const ZuGeImpSurface& other, ZuGePoint3d& pointOnOther,
                                             const ZuGeTol& tol) const {
  if (other.isKindOf(geKindPlanarEnt))
    return closestPointToPlanar(static_cast<const ZuGeImpPlanarEnt&>(other), pointOnOther, tol);
  // Anything that is not planar is left to the general surface method of the base class.
  return ZuGeImpSurface::closestPointTo(other, pointOnOther, tol);
}

void ZuGeImpPlanarEnt::getClosestPointTo(const ZuGeImpSurface& other, ZuGeImpPointOnSurface& onThis,
                                         ZuGeImpPointOnSurface& onOther, const ZuGeTol& tol) const {
  if (!other.isKindOf(geKindPlanarEnt)) return;
  const auto& planar = static_cast<const ZuGeImpPlanarEnt&>(other);
  ZuGePoint3d pointOnOther;
  const ZuGePoint3d point = closestPointToPlanar(planar, pointOnOther, tol);
  // Each point is given parameters from its own surface, because the two entities have unrelated
  // axes.
  onThis.setFromSurface(this, paramOf(point), point);
  onOther.setFromSurface(&other, planar.paramOf(pointOnOther), pointOnOther);
}

void ZuGeImpPlanarEnt::getClosestPointTo(const ZuGeImpCurve3d& curve, ZuGeImpPointOnCurve3d& onCurve,
                                         ZuGeImpPointOnSurface& onThis, const ZuGeTol& tol) const {
  ZuGePoint3d pointOnCurve;
  const ZuGePoint3d point = closestPointTo(curve, pointOnCurve, tol);
  onThis.setFromSurface(this, paramOf(point), point);
  onCurve.setCurve(&curve);
  // The distance query yields only a point, so the curve parameter is recovered from it
  // afterwards.
  onCurve.setParam(curve.paramOf(pointOnCurve, tol), pointOnCurve);
}

void ZuGeImpPlanarEnt::getClosestPointTo(const ZuGePoint3d& point, ZuGeImpPointOnSurface& onThis,
                                         const ZuGeTol& tol) const {
  const ZuGePoint3d closest = closestPointTo(point, tol);
  onThis.setFromSurface(this, paramOf(closest), closest);
}

// Builds one line for each active bound and leaves null for a missing side, so a caller must test
// each pointer and delete those it receives. The result is false when there is no edge at all. On
// a unit patch the edges run (0, 0), (1, 0), (1, 1), (0, 1) and back, a loop around the patch.
bool ZuGeImpPlanarEnt::getBoundaryLines(ZuGeImpLinearEnt3d*& line1, ZuGeImpLinearEnt3d*& line2,
                                        ZuGeImpLinearEnt3d*& line3, ZuGeImpLinearEnt3d*& line4) const {
  line1 = line2 = line3 = line4 = nullptr;
  ZuGeInterval u, v;
  getEnvelope(u, v);
  // Each edge starts where its running parameter is zero and uses the unscaled axis as direction,
  // so the line's own parameter equals u or v and the envelope range can be applied unchanged. The
  // reversal comes after the interval is set, as the range is expressed in the forward sense.
  auto make = [this](const ZuGePoint3d& origin, const ZuGeVector3d& direction, const ZuGeInterval& range,
                     bool reversed) -> ZuGeImpLinearEnt3d* {
    auto* line =
        newGeometryObject<ZuGeImpLinearEnt3d>(this, origin, direction, range.isBoundedBelow(), range.isBoundedAbove());
    if (line == nullptr) return nullptr;
    line->setInterval(range, false);
    if (reversed) line->reverseParam();
    return line;
  };
  if (boundFlags_ & vLowerFlag) line1 = make(evalPoint({0.0, bounds_[2]}), uAxis_, u, false);
  if (boundFlags_ & uUpperFlag) line2 = make(evalPoint({bounds_[1], 0.0}), vAxis_, v, false);
  if (boundFlags_ & vUpperFlag) line3 = make(evalPoint({0.0, bounds_[3]}), uAxis_, u, true);
  if (boundFlags_ & uLowerFlag) line4 = make(evalPoint({bounds_[0], 0.0}), vAxis_, v, true);
  return line1 != nullptr || line2 != nullptr || line3 != nullptr || line4 != nullptr;
}

// ---- envelope and evaluation ----

void ZuGeImpPlanarEnt::getEnvelope(ZuGeInterval& u, ZuGeInterval& v) const {
  // The lower value sits at index and the upper at index + 1, hence 0 for u and 2 for v. A side
  // whose flag is off stays open whatever number its slot holds.
  auto fill = [this](ZuGeInterval& range, uint16_t lowerFlag, uint16_t upperFlag, int index) {
    const bool lower = (boundFlags_ & lowerFlag) != 0;
    const bool upper = (boundFlags_ & upperFlag) != 0;
    if (lower && upper) range.set(bounds_[index], bounds_[index + 1]);
    else if (lower) range.set(true, bounds_[index]);
    else if (upper) range.set(false, bounds_[index + 1]);
    else range.setUnbounded();
  };
  fill(u, uLowerFlag, uUpperFlag, 0);
  fill(v, vLowerFlag, vUpperFlag, 2);
}

void ZuGeImpPlanarEnt::getNaturalEnvelope(ZuGeInterval& u, ZuGeInterval& v) const {
  u.setUnbounded();
  v.setUnbounded();
}

void ZuGeImpPlanarEnt::setEnvelope(const ZuGeInterval& u, const ZuGeInterval& v) {
  // Flags are rebuilt from scratch so that a side now open loses its old bound. All four values
  // are stored regardless, because a value without its flag is never used.
  uint16_t flags = static_cast<uint16_t>(boundFlags_ & ~allBoundFlags);
  if (u.isBoundedBelow()) flags |= uLowerFlag;
  if (u.isBoundedAbove()) flags |= uUpperFlag;
  if (v.isBoundedBelow()) flags |= vLowerFlag;
  if (v.isBoundedAbove()) flags |= vUpperFlag;
  boundFlags_ = flags;
  bounds_[0] = u.lowerBound();
  bounds_[1] = u.upperBound();
  bounds_[2] = v.lowerBound();
  bounds_[3] = v.upperBound();
  broadcastParameterChanged(this);
}

namespace {
// Fills the record's cached frame on first use, already moved by the record's matrix if it has
// one, and reuses it afterwards. The record must therefore stay with the same plane and matrix
// while evalData is set. Null means the allocation failed, and callers then leave the record as it
// is.
ZuGePlaneEvalData* planeData(const ZuGeImpPlanarEnt& plane, ZuGeSurfaceEvalRecord& record) noexcept {
  if (record.evalData == nullptr) {
    auto* data = newGeometryObject<ZuGePlaneEvalData>(&plane);
    if (data == nullptr) return nullptr;
    plane.getCoordSystem(data->origin, data->uAxis, data->vAxis);
    if (record.matrix != nullptr) {
      data->origin.transformBy(*record.matrix);
      data->uAxis.transformBy(*record.matrix);
      data->vAxis.transformBy(*record.matrix);
    }
    record.evalData = data;
  }
  return static_cast<ZuGePlaneEvalData*>(record.evalData);
}
}  // namespace

void ZuGeImpPlanarEnt::evaluate(int order, ZuGeSurfaceEvalRecord& record, bool withFirstDerivatives) const {
  ZuGePlaneEvalData* data = planeData(*this, record);
  if (data == nullptr) return;
  if ((record.valid & ZuGeSurfaceEvalRecord::pointValid) == 0)
    record.setPoint(data->origin + data->uAxis * record.params.x + data->vAxis * record.params.y);
  // The first derivatives are the axes themselves, with their lengths: for uAxis (2, 0, 0) the u
  // derivative is (2, 0, 0), not a unit vector.
  if (order >= 1 || withFirstDerivatives) {
    record.setDerivative(ZuGeSurfaceEvalRecord::duIndex, data->uAxis);
    record.setDerivative(ZuGeSurfaceEvalRecord::dvIndex, data->vAxis);
  }
  // The surface is linear in u and v, so all second derivatives vanish, but they are still written
  // so the record holds values for them.
  if (order >= 2) {
    record.setDerivative(ZuGeSurfaceEvalRecord::duuIndex, ZuGeVector3d());
    record.setDerivative(ZuGeSurfaceEvalRecord::dvvIndex, ZuGeVector3d());
    record.setDerivative(ZuGeSurfaceEvalRecord::duvIndex, ZuGeVector3d());
  }
}

void ZuGeImpPlanarEnt::normalAt(ZuGeSurfaceEvalRecord& record) const {
  ZuGePlaneEvalData* data = planeData(*this, record);
  if (data == nullptr) return;
  // Takes the cached axes, not the members, so the normal includes the record's matrix.
  ZuGeVector3d n = data->uAxis.crossProduct(data->vAxis).normal(GeometryTolerance);
  if (isNormalReversed()) n.negate();
  record.setNormal(n);
}

// ---- handles ----

ZuGePlanarEnt::~ZuGePlanarEnt() = default;

void ZuGePlanarEnt::getCoefficients(double& a, double& b, double& c, double& d) const noexcept {
  // The outputs are cleared first so that a handle without an implementation still gives defined
  // values.
  a = b = c = d = 0.0;
  if (planarImp() != nullptr) planarImp()->getCoefficients(a, b, c, d);
}
ZuGeVector3d ZuGePlanarEnt::normal() const noexcept {
  return planarImp() != nullptr ? planarImp()->normal() : ZuGeVector3d();
}
ZuGePoint3d ZuGePlanarEnt::pointOnPlane() const noexcept {
  return planarImp() != nullptr ? planarImp()->pointOnPlane() : ZuGePoint3d();
}
void ZuGePlanarEnt::getCoordSystem(ZuGePoint3d& origin, ZuGeVector3d& uAxis, ZuGeVector3d& vAxis) const noexcept {
  if (planarImp() != nullptr) planarImp()->getCoordSystem(origin, uAxis, vAxis);
}
void ZuGePlanarEnt::getOrthoCoordSystem(ZuGePoint3d& origin, ZuGeVector3d& uAxis, ZuGeVector3d& vAxis) const noexcept {
  if (planarImp() != nullptr) planarImp()->getOrthoCoordSystem(origin, uAxis, vAxis);
}
// A handle without an implementation is coplanar with nothing, not even with another such handle.
bool ZuGePlanarEnt::isCoplanarWith(const ZuGePlanarEnt& other, const ZuGeTol& tol) const noexcept {
  return planarImp() != nullptr && other.planarImp() != nullptr && planarImp()->isCoplanarWith(*other.planarImp(), tol);
}
ZuGePoint3d ZuGePlanarEnt::closestPointTo(const ZuGePoint3d& point, const ZuGeTol& tol) const noexcept {
  return planarImp() != nullptr ? planarImp()->closestPointTo(point, tol) : ZuGePoint3d();
}

// The constructors of this class differ only in the implementation object they create and pass to
// adopt. The methods that forward to it test planarImp() first, since a handle can be without one.
ZuGePlane::ZuGePlane() noexcept { adopt(newGeometryObject<ZuGeImpPlanarEnt>(this), geKindPlane); }
ZuGePlane::ZuGePlane(const ZuGePoint3d& origin, const ZuGeVector3d& normal) noexcept {
  adopt(newGeometryObject<ZuGeImpPlanarEnt>(this, origin, normal), geKindPlane);
}
ZuGePlane::ZuGePlane(double a, double b, double c, double d) noexcept {
  adopt(newGeometryObject<ZuGeImpPlanarEnt>(this, a, b, c, d), geKindPlane);
}
ZuGePlane::~ZuGePlane() = default;

ZuGePlane& ZuGePlane::set(const ZuGePoint3d& origin, const ZuGeVector3d& normal) noexcept {
  if (planarImp() != nullptr) planarImp()->set(origin, normal);
  return *this;
}
double ZuGePlane::signedDistanceTo(const ZuGePoint3d& point) const noexcept {
  return planarImp() != nullptr ? planarImp()->signedDistanceTo(point) : 0.0;
}
bool ZuGePlane::intersectWith(const ZuGeLinearEnt3d& line, ZuGePoint3d& result, const ZuGeTol& tol) const noexcept {
  if (planarImp() == nullptr || line.linearImp() == nullptr) return false;
  return planarImp()->intersectWith(*line.linearImp(), result, tol);
}

// ---- value-type operations with planes ----

ZuGePoint3d ZuGePoint3d::project(const ZuGePlanarEnt& plane, const ZuGeVector3d& direction) const noexcept {
  const ZuGeImpPlanarEnt* imp = plane.planarImp();
  if (imp == nullptr) return *this;
  const ZuGeVector3d n = imp->normal();
  if (direction.isPerpendicularTo(n, GeometryTolerance)) return *this;
  // t is the height over the plane divided by the height gained per unit of direction, so the
  // length and sign of direction cancel. For the plane z = 0, the point (4, 0, 2) and direction
  // (1, 0, -1), t is 2 / -1 = -2 and the result is (6, 0, 0). A direction along the plane has no
  // solution, and the point is returned unchanged.
  const double t = (*this - imp->pointOnPlane()).dotProduct(n) / direction.dotProduct(n);
  return *this - direction * t;
}

ZuGePoint3d ZuGePoint3d::orthoProject(const ZuGePlanarEnt& plane) const noexcept {
  // A null plane handle supplies a zero normal here, but project returns the point before using
  // the direction.
  return project(plane, plane.normal());
}

ZuGePoint2d ZuGePoint3d::convert2d(const ZuGePlanarEnt& plane) const noexcept {
  const ZuGeImpPlanarEnt* imp = plane.planarImp();
  if (imp == nullptr) return {};
  // The coordinates are multiples of the plane's axes, not lengths: with a uAxis of length 2, a
  // point 4 units along it gets x = 2. A point off the plane is converted as its foot.
  return imp->paramOf(*this);
}

// Composes frame x flip x inverse frame: go into plane coordinates, negate the third one, come
// back. For the plane z = 3, a point at z = 5 has local height 2, which becomes -2 and returns as
// z = 1. The orthonormal frame is needed for this to be a true reflection, and a null plane gives
// the identity.
ZuGeMatrix3d& ZuGeMatrix3d::setToMirroring(const ZuGePlanarEnt& plane) noexcept {
  setToIdentity();
  if (plane.planarImp() == nullptr) return *this;
  ZuGePoint3d o;
  ZuGeVector3d u, v;
  plane.getOrthoCoordSystem(o, u, v);
  const ZuGeVector3d n = u.crossProduct(v);
  ZuGeMatrix3d frame;
  frame.setCoordSystem(o, u, v, n);
  *this = frame.inverse();
  ZuGeMatrix3d flip;
  flip.entry[2][2] = -1.0;
  // The matrix starts as the inverse frame, so the factors must be multiplied on the left in
  // exactly this order.
  preMultiplyBy(flip);
  preMultiplyBy(frame);
  return *this;
}

// Matrix form of ZuGePoint3d::project: the 3 x 3 part removes the component along direction and
// the last column restores the plane's offset. For the plane z = 3 and direction (0, 0, 1), the
// third row becomes 0, 0, 0, 3, so every point lands at z = 3. A direction along the plane leaves
// the identity.
ZuGeMatrix3d& ZuGeMatrix3d::setToProjection(const ZuGePlanarEnt& plane, const ZuGeVector3d& direction) noexcept {
  setToIdentity();
  const ZuGeImpPlanarEnt* imp = plane.planarImp();
  if (imp == nullptr) return *this;
  const ZuGeVector3d n = imp->normal();
  if (direction.isPerpendicularTo(n, GeometryTolerance)) return *this;
  const double d = direction.dotProduct(n);
  const double no = n.dotProduct(imp->pointOnPlane().asVector());
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) entry[i][j] = (i == j ? 1.0 : 0.0) - direction[i] * n[j] / d;
    entry[i][3] = direction[i] * no / d;
  }
  return *this;
}
