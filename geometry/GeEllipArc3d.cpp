/*
 * Models an arc of an ellipse or circle and answers evaluation, projection, distance and
 * intersection queries on it, in closed form where it can. A parameter t stands for the angle t +
 * angleOffset_, and the point there is the centre plus the major semi-axis times the cosine plus
 * the minor one times the sine. Code that starts from a geometric angle therefore subtracts the
 * offset first and then moves the result by whole turns into the range from startParam_ to
 * endParam_. Circles get shortcuts behind isCircular, and several queries on true ellipses fall
 * back to the base curve. Setters and transformations broadcast once the fields are updated,
 * setAngles just on request.
 */
#include "geometry/GeEllipArc3d.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "geometry/GeBoundBlock3d.h"
#include "geometry/GeCurveIntersectionSet.h"
#include "geometry/GeLinearEnt3d.h"
#include "geometry/GePlane.h"
#include "geometry/GePointEnt3d.h"

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// The smallest whole number of turns that lifts `angle` to at least `floor`.
double turnsUpTo(double angle, double floor) noexcept { return std::ceil((floor - angle) / kTwoPi); }

}  // namespace

// ---- angles ----

double ZuGeImpEllipArc3d::wrapAngle(double angle) noexcept {
  // The remainder of an infinity is NaN, so non-finite angles are passed through as they came.
  if (!std::isfinite(angle)) return angle;
  // The window runs from -0.1 to 2 pi - 0.1, so an angle a hair below zero stays where it is
  // instead of jumping to almost a full turn: -0.05 is kept, -0.2 becomes 6.083.
  constexpr double low = -0.1;
  constexpr double centre = low + kPi;
  double r = std::remainder(angle - centre, kTwoPi) + centre;
  // Rounding or a tie in the remainder can land on or past a window edge; these two steps restore
  // the half-open range.
  if (r < low) r += kTwoPi;
  if (r >= low + kTwoPi) r -= kTwoPi;
  return r;
}

// Moves the angle by whole turns into the range, or as near as it can get. For a range [0, 1], the
// angle 5 has the equivalents 5 and -1.283; the second is 1.283 away against 4, so -1.283 is
// returned. A result can thus lie outside the range, and callers that care must check it.
// Non-finite input gives the start.
double ZuGeImpEllipArc3d::fitAngleToRange(double angle) const noexcept {
  if (!std::isfinite(angle)) return startParam_;
  double a = angle;
  if (a < startParam_) a += kTwoPi * turnsUpTo(a, startParam_);
  if (a > endParam_) {
    const double turns = std::ceil((a - endParam_) / kTwoPi);
    // `above` is the last equivalent still past the end and `a` becomes the first one that is not,
    // so these two enclose the range when neither lies in it.
    const double above = a - kTwoPi * (turns - 1.0);
    a -= kTwoPi * turns;
    if (a < startParam_) {
      // In the gap: keep the neighbour nearer to the range.
      if (startParam_ - a > above - endParam_) a = above;
    }
  }
  return a;
}

// Tests membership modulo whole turns and hands back the equivalent that fits: 0.5 against [6, 7]
// succeeds and becomes 6.783. On failure `angle` keeps its value. With a positive tol the returned
// angle may lie up to tol outside the range.
bool ZuGeImpEllipArc3d::inRange(double start, double end, double& angle, double tol) noexcept {
  if (!std::isfinite(angle) || !std::isfinite(start) || !std::isfinite(end)) return false;
  const double lo = start - tol, hi = end + tol;
  double a = angle;
  if (a < lo) a += kTwoPi * turnsUpTo(a, lo);
  if (a > hi) a -= kTwoPi * std::ceil((a - hi) / kTwoPi);
  if (a < lo || a > hi) return false;
  angle = a;
  return true;
}

// ---- construction ----

ZuGeImpEllipArc3d::ZuGeImpEllipArc3d() noexcept { setStoredKind(geKindEllipArc); }

ZuGeImpEllipArc3d::ZuGeImpEllipArc3d(const ZuGeImpEllipArc3d& other) noexcept
    : ZuGeImpCurve3d(other),
      centre_(other.centre_),
      majorAxis_(other.majorAxis_),
      minorAxis_(other.minorAxis_),
      minorRadius_(other.minorRadius_),
      majorRadius_(other.majorRadius_),
      startParam_(other.startParam_),
      endParam_(other.endParam_),
      angleOffset_(other.angleOffset_) {}

ZuGeImpEllipArc3d& ZuGeImpEllipArc3d::operator=(const ZuGeImpEllipArc3d& other) noexcept {
  // Returning early also spares the listeners a broadcast for a change that did not happen.
  if (this == &other) return *this;
  ZuGeImpCurve3d::operator=(other);
  centre_ = other.centre_;
  majorAxis_ = other.majorAxis_;
  minorAxis_ = other.minorAxis_;
  minorRadius_ = other.minorRadius_;
  majorRadius_ = other.majorRadius_;
  startParam_ = other.startParam_;
  endParam_ = other.endParam_;
  angleOffset_ = other.angleOffset_;
  broadcastModified(this);
  return *this;
}

// Gives the full ellipse with parameter 0 at the major axis. The stored kind is not touched here,
// so a caller that wants a circle kind sets it separately.
ZuGeImpEllipArc3d& ZuGeImpEllipArc3d::set(const ZuGePoint3d& centre, const ZuGeVector3d& majorAxis,
                                          const ZuGeVector3d& minorAxis, double majorRadius,
                                          double minorRadius) noexcept {
  centre_ = centre;
  majorAxis_ = majorAxis.normal(GeometryTolerance);
  minorAxis_ = minorAxis.normal(GeometryTolerance);
  // A negative radius is moved into the direction: radius -2 along +x is stored as radius 2 along
  // -x. The semi-axis vector is the same, so the curve and its sense do not change.
  if (majorRadius < 0.0) majorAxis_.negate();
  if (minorRadius < 0.0) minorAxis_.negate();
  majorRadius_ = std::fabs(majorRadius);
  minorRadius_ = std::fabs(minorRadius);
  startParam_ = 0.0;
  endParam_ = kTwoPi;
  angleOffset_ = 0.0;
  broadcastModified(this);
  return *this;
}

ZuGeImpEllipArc3d& ZuGeImpEllipArc3d::set(const ZuGePoint3d& centre, const ZuGeVector3d& majorAxis,
                                          const ZuGeVector3d& minorAxis, double majorRadius, double minorRadius,
                                          double startAngle, double endAngle) noexcept {
  set(centre, majorAxis, minorAxis, majorRadius, minorRadius);
  // The full-ellipse call above has zeroed angleOffset_, so the given angles serve as parameters
  // unchanged.
  startParam_ = startAngle;
  endParam_ = endAngle;
  // An end below the start is lifted by whole turns: start 3 and end 1 are stored as 3 and 7.283.
  // Equal angles are left alone and give an empty range, not a full turn.
  if (endParam_ < startParam_) endParam_ += kTwoPi * turnsUpTo(endParam_, startParam_);
  broadcastModified(this);
  return *this;
}

ZuGeImpEllipArc3d& ZuGeImpEllipArc3d::set(const ZuGePoint3d& centre, const ZuGeVector3d& normal,
                                          double radius) noexcept {
  centre_ = centre;
  // The normal alone fixes the major axis, so callers cannot choose where parameter 0 lies with
  // this overload.
  majorAxis_ = normal.perpVector().normal(GeometryTolerance);
  // Normal cross major makes the circle run counter-clockwise about the given normal; the opposite
  // order would reverse it.
  minorAxis_ = normal.normal(GeometryTolerance).crossProduct(majorAxis_).normal(GeometryTolerance);
  majorRadius_ = minorRadius_ = std::fabs(radius);
  startParam_ = 0.0;
  endParam_ = kTwoPi;
  angleOffset_ = 0.0;
  broadcastModified(this);
  return *this;
}

// Takes geometric angles and stores parameters: with an offset of 0.5 the start angle 1 is kept as
// 0.5. The end is lifted above the start by whole turns just when both are finite, because a turn
// count made from an infinity would spoil the bound.
ZuGeImpEllipArc3d& ZuGeImpEllipArc3d::setAngles(double start, double end, bool notify) noexcept {
  startParam_ = start - angleOffset_;
  endParam_ = end - angleOffset_;
  if (endParam_ < startParam_ && std::isfinite(endParam_) && std::isfinite(startParam_))
    endParam_ += kTwoPi * turnsUpTo(endParam_, startParam_);
  if (notify) broadcastParameterChanged(this);
  return *this;
}

// ---- kinds, copies, comparison, transformation ----

bool ZuGeImpEllipArc3d::isKindOf(int kindCode, bool handleKind) const {
  // Circles and ellipses share this class. With handleKind false both answer geKindEllipArc, and
  // the handle kind is what tells them apart.
  if (handleKind) {
    if (kindCode == kind(true)) return true;
  } else if (kindCode == geKindEllipArc) {
    return true;
  }
  return ZuGeImpCurve3d::isKindOf(kindCode, handleKind);
}

int ZuGeImpEllipArc3d::kind(bool handleKind) const { return handleKind ? handleKindCode() : geKindEllipArc; }

ZuGeImpObject* ZuGeImpEllipArc3d::copy(const void* owner) const {
  return newGeometryObject<ZuGeImpEllipArc3d>(owner, *this);
}
ZuGeImpObject* ZuGeImpEllipArc3d::clone() const { return cloneGeometryObject<ZuGeImpEllipArc3d>(*this); }

// The stored kind wins without a look at the radii; geKindCircArc - 1 is the planar twin of the
// circle kind, as convertTo2d assigns it. Otherwise the two radii are laid off along the same axis
// and compared as points, so the point tolerance decides.
bool ZuGeImpEllipArc3d::isCircular(const ZuGeTol& tol) const noexcept {
  const int stored = storedKind();
  if (stored == geKindCircArc || stored == geKindCircArc - 1) return true;
  return (centre_ + majorAxis_ * majorRadius_).isEqualTo(centre_ + majorAxis_ * minorRadius_, tol);
}

bool ZuGeImpEllipArc3d::isEqualTo(const ZuGeImpEntity3d& other, const ZuGeTol& tol) const {
  // The handle kinds must agree first, so an arc labelled as a circle differs from an ellipse arc
  // of equal radii.
  if (other.kind(true) != kind(true) || !other.isKindOf(geKindEllipArc)) return false;
  const auto& that = static_cast<const ZuGeImpEllipArc3d&>(other);
  if (!centre_.isEqualTo(that.centre_, tol) || !startPoint().isEqualTo(that.startPoint(), tol) ||
      !endPoint().isEqualTo(that.endPoint(), tol))
    return false;
  // For a circle the direction of the major axis is arbitrary, since angleOffset_ can make up for
  // it; the centre, both ends and the normal decide. Two full circles whose seams lie at different
  // places therefore compare unequal.
  if (isCircular(tol)) return normal().isEqualTo(that.normal(), tol);
  const ZuGeVector3d a = majorAxis_ * majorRadius_, b = minorAxis_ * minorRadius_;
  const ZuGeVector3d oa = that.majorAxis_ * that.majorRadius_, ob = that.minorAxis_ * that.minorRadius_;
  // Flipping both axes gives the same ellipse run the same way. Flipping one alone would reverse
  // the sense, so that case is not accepted.
  return (a.isEqualTo(oa, tol) && b.isEqualTo(ob, tol)) || (a.isEqualTo(-oa, tol) && b.isEqualTo(-ob, tol));
}

ZuGeImpEntity3d& ZuGeImpEllipArc3d::transformBy(const ZuGeMatrix3d& matrix) {
  centre_.transformBy(matrix);
  majorAxis_.transformBy(matrix);
  minorAxis_.transformBy(matrix);
  // The axes pick up the matrix's scale, which is moved into the radii here: under a uniform scale
  // of 2, a unit axis with radius 3 becomes length 2 and then a unit axis with radius 6. Both axes
  // are divided by one length and both radii multiplied by it, so the semi-axis vectors are
  // unchanged by this step. A major axis crushed to zero skips it to avoid the division.
  const double l = majorAxis_.length();
  if (l > 0.0) {
    majorAxis_ = majorAxis_ / l;
    minorAxis_ = minorAxis_ / l;
    majorRadius_ *= l;
    minorRadius_ *= l;
  }
  broadcastTransformed(this, matrix);
  return *this;
}

ZuGeImpEntity3d& ZuGeImpEllipArc3d::translateBy(const ZuGeVector3d& vector) {
  centre_ += vector;
  // Listeners are told of changes as a matrix, so the shift is put into that form for them.
  ZuGeMatrix3d m;
  m.setToTranslation(vector);
  broadcastTransformed(this, m);
  return *this;
}

ZuGeImpEntity3d& ZuGeImpEllipArc3d::scaleBy(double factor, const ZuGePoint3d& point) {
  centre_ = point + (centre_ - point) * factor;
  majorRadius_ *= factor;
  minorRadius_ *= factor;
  ZuGeMatrix3d m;
  m.setToScaling(factor, point);
  broadcastTransformed(this, m);
  return *this;
}

// Dropping z keeps the shape just for an arc parallel to the XY plane, since the axes are not
// rescaled afterwards. The planar kind codes lie one below their spatial counterparts.
void ZuGeImpEllipArc3d::convertTo2d(void* handle) {
  centre_.z = 0.0;
  majorAxis_.z = 0.0;
  minorAxis_.z = 0.0;
  bindTo2dHandle(handle, kind(true) == geKindCircArc ? geKindCircArc - 1 : geKindEllipArc - 1);
}

void ZuGeImpEllipArc3d::convertTo3d(void* handle) {
  // Restores the kind and nothing else: z values zeroed by convertTo2d do not come back.
  bindToHandle(handle, kind(true) == geKindCircArc - 1 ? geKindCircArc : geKindEllipArc);
}

// ---- intervals ----

void ZuGeImpEllipArc3d::getInterval(ZuGeInterval& interval, ZuGePoint3d& start, ZuGePoint3d& end) const {
  start = startPoint();
  end = endPoint();
  getInterval(interval, false, false);
}

void ZuGeImpEllipArc3d::getInterval(ZuGeInterval& interval, bool extendLower, bool extendUpper) const {
  // An extended interval is one full turn that keeps the other end fixed. For [1, 2], extending
  // below gives [-4.283, 2] and extending above gives [1, 7.283]. With both flags set, the lower
  // one wins.
  if (extendLower) interval.set(endParam_ - kTwoPi, endParam_);
  else if (extendUpper) interval.set(startParam_, startParam_ + kTwoPi);
  else interval.set(startParam_, endParam_);
}

ZuGeImpCurve3d& ZuGeImpEllipArc3d::resetInterval() {
  // The angle offset is kept, so parameter 0 stays at the same point of the ellipse as before.
  startParam_ = 0.0;
  endParam_ = kTwoPi;
  broadcastParameterChanged(this);
  return *this;
}

ZuGeImpCurve3d& ZuGeImpEllipArc3d::setInterval(const ZuGeInterval& interval, bool notify) {
  // setAngles subtracts the offset again, so the interval's bounds arrive as parameters, and an
  // end below the start gets the same lift by whole turns.
  setAngles(interval.lowerBound() + angleOffset_, interval.upperBound() + angleOffset_, notify);
  return *this;
}

// Reverses the direction of travel while the range stays the same. With the major axis negated,
// the point at old angle x is found at pi - x, and parameter t must turn into start + end - t;
// solving for the offset gives the line below. For a range [0, pi/2] with offset 0 the new offset
// is pi/2, so parameter 0 now gives the old end point. The normal flips as well.
ZuGeImpCurve3d& ZuGeImpEllipArc3d::reverseParam() {
  majorAxis_.negate();
  double offset = kPi - startParam_ - endParam_ - angleOffset_;
  // Repeated reversals would otherwise let the offset grow by turns and cost precision.
  if (std::isfinite(offset)) offset = std::remainder(offset, kTwoPi);
  angleOffset_ = offset;
  broadcastModified(this);
  return *this;
}

// ---- evaluation ----

void ZuGeImpEllipArc3d::applyEvaluation(double param, ZuGePoint3d& point, ZuGeVector3d* derivs,
                                        int numDeriv) const noexcept {
  // `derivs` needs room for the orders asked for, three at the most, and may be null when numDeriv
  // is 0.
  const double x = wrapAngle(param + angleOffset_);
  const double c = std::cos(x), s = std::sin(x);
  const ZuGeVector3d a = majorAxis_ * majorRadius_, b = minorAxis_ * minorRadius_;
  point = centre_ + a * c + b * s;
  if (numDeriv >= 1) derivs[0] = b * c - a * s;
  // Differentiating sine and cosine twice changes their sign, so the second derivative points from
  // the curve to the centre and the third is the first negated.
  if (numDeriv >= 2) derivs[1] = centre_ - point;
  if (numDeriv >= 3) derivs[2] = -derivs[0];
}

ZuGePoint3d ZuGeImpEllipArc3d::evalPoint(double param, int numDeriv, GeometryArray<ZuGeVector3d>& derivatives) const {
  ZuGePoint3d p;
  ZuGeVector3d d[3];
  const int n = numDeriv < 0 ? 0 : numDeriv;
  // Three orders are computed at the most; further entries are filled with zero vectors so that
  // the array has the length asked for. The first derivative sits at index 0. If the array cannot
  // be resized, the point is still returned.
  applyEvaluation(param, p, d, n > 3 ? 3 : n);
  if (!derivatives.setLength(n)) return p;
  for (int i = 0; i < n; ++i) derivatives[i] = i < 3 ? d[i] : ZuGeVector3d();
  return p;
}

ZuGePoint3d ZuGeImpEllipArc3d::evalPoint(double param) const {
  ZuGePoint3d p;
  applyEvaluation(param, p, nullptr, 0);
  return p;
}

void ZuGeImpEllipArc3d::evaluate(int numDeriv, ZuGeCurveEvalRecord& record, const void*) const {
  // The first call on a record stores a private copy of the arc with the record's matrix already
  // applied, and later calls reuse it. A record must therefore stay with one arc and one matrix.
  if (record.evalData == nullptr) {
    auto* data = newGeometryObject<ZuGeEllipEvalData>(this);
    if (data == nullptr) return;
    data->arc = *this;
    if (record.matrix != nullptr) data->arc.transformBy(*record.matrix);
    // In the cached copy the axes hold full semi-axis vectors, not directions, so its ordinary
    // methods must not be used. The scaling has to follow transformBy, which brings the major axis
    // back to unit length and would undo it.
    data->arc.majorAxis_ *= data->arc.majorRadius_;
    data->arc.minorAxis_ *= data->arc.minorRadius_;
    record.evalData = data;
  }
  auto* data = static_cast<ZuGeEllipEvalData*>(record.evalData);
  const ZuGeImpEllipArc3d& arc = data->arc;
  // Sine and cosine are refreshed together with the point. The derivatives below reuse them, which
  // is right as long as the record drops its point-valid state whenever its parameter changes.
  if (!record.isPointValid()) {
    const double x = wrapAngle(angleOffset_ + record.param);
    data->cosine = std::cos(x);
    data->sine = std::sin(x);
    record.setPoint(arc.centre_ + arc.majorAxis_ * data->cosine + arc.minorAxis_ * data->sine);
  }
  const ZuGeVector3d first = arc.minorAxis_ * data->cosine - arc.majorAxis_ * data->sine;
  if (numDeriv >= 1 && !record.flag(1)) record.setDerivative(1, first);
  if (numDeriv >= 2 && !record.flag(2)) record.setDerivative(2, arc.centre_ - record.getPoint());
  if (numDeriv >= 3 && !record.flag(3)) record.setDerivative(3, -first);
}

// ---- point queries ----

double ZuGeImpEllipArc3d::paramOf(const ZuGePoint3d& point, const ZuGeTol& tol) const {
  const ZuGeVector3d n = normal();
  const ZuGeVector3d d = point - centre_;
  // A point on the axis through the centre is equally far from the whole circle and has no angle
  // of its own, so 0 is the answer.
  if (point.isEqualTo(centre_ + n * n.dotProduct(d), tol)) return 0.0;
  // Crossing over the radii gives the angle of y/b against x/a without a division, so a zero
  // radius does no harm. With radii 2 and 1, the point (1.414, 0.707) gives 1.414 and 1.414, hence
  // pi/4. For a point off a true ellipse this is not the nearest parameter; ellipseFootParam finds
  // that one.
  const double x = majorAxis_.dotProduct(d) * minorRadius_;
  const double y = minorAxis_.dotProduct(d) * majorRadius_;
  // atan2 has no direction to work from here, as happens when both radii are zero.
  if (x == 0.0 && y == 0.0) return startParam_;
  const double t = std::atan2(y, x) - angleOffset_;
  if (std::isnan(t)) return startParam_;
  return fitAngleToRange(t);
}

namespace {

// F(s) = a^2 u^2 / (a^2 + s)^2 + b^2 v^2 / (b^2 + s)^2 - 1 and its derivative;
// decreasing for s > -b^2 (a >= b).
struct FootEquation {
  // With the point at (u, v), the foot lies at (a2 u / (a2 + s), b2 v / (b2 + s)) for some s. The
  // value is zero exactly when that foot satisfies the ellipse equation. au2 and bv2 are a2 u^2
  // and b2 v^2, kept so that iterations do not recompute them.
  double a2, b2, au2, bv2;
  double value(double s) const noexcept {
    const double p = a2 + s, q = b2 + s;
    return au2 / (p * p) + bv2 / (q * q) - 1.0;
  }
  double slope(double s) const noexcept {
    const double p = a2 + s, q = b2 + s;
    return -2.0 * au2 / (p * p * p) - 2.0 * bv2 / (q * q * q);
  }
};

// Safeguarded Newton on a bracket [lo, hi] with F(lo) >= 0 >= F(hi).
double footRoot(const FootEquation& f, double lo, double hi) noexcept {
  double s = 0.5 * (lo + hi);
  for (int i = 0; i < 200; ++i) {
    const double v = f.value(s);
    if (v == 0.0) return s;
    // The bracket shrinks from whichever side the sign shows, so F(lo) >= 0 >= F(hi) holds on
    // every pass.
    if (v > 0.0) lo = s;
    else hi = s;
    const double d = f.slope(s);
    double next = d != 0.0 ? s - v / d : 0.5 * (lo + hi);
    // A Newton step that leaves the bracket is replaced by halving it. The negated test also
    // catches a NaN step.
    if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
    if (std::fabs(next - s) <= 4e-16 * std::max(std::fabs(s), f.b2) || hi - lo <= 4e-16 * std::fabs(hi)) return next;
    s = next;
  }
  return s;
}

}  // namespace

// x and y are the point's coordinates along the major and minor axis, measured from the centre;
// its height above the plane has no influence on the foot. The result lies in the arc's range.
double ZuGeImpEllipArc3d::ellipseFootParam(const ZuGePoint3d&, double x, double y, const ZuGeTol& tol) const {
  const double e = tol.equalPoint();
  // A local frame with a >= b along the first axis.
  double a = majorRadius_, b = minorRadius_;
  ZuGeVector3d first = majorAxis_, second = minorAxis_;
  // When the minor radius is the longer one, the frame is turned by a quarter so that the formulas
  // below can count on a >= b. With radii 1 and 3, the point (2, 5) becomes (5, -2) along the
  // minor and the negated major axis, which is the same place.
  if (b > a) {
    std::swap(a, b);
    const double ox = x;
    x = y;
    y = -ox;
    first = minorAxis_;
    second = -majorAxis_;
  }
  ZuGePoint3d foot;
  // On the short axis the nearest point is the end of that axis on the point's side. Close to the
  // centre both ends are equally good, and the positive one is taken.
  if (std::fabs(x) < a * e) {
    foot = centre_ + second * (y < -e * b ? -b : b);
  } else if (std::fabs(y) < b * e) {
    // The centre of curvature of the long axis's end lies this far out. With a = 2 and b = 1 that
    // is 1.5, and a point at x = 0.75 has its foot at (1, 0.866), 0.90 away, where the axis end
    // would be 1.25 away.
    const double evolute = (a * a - b * b) / a;
    if (std::fabs(x) < evolute && a > b) {
      // Inside on the major axis short of the centre of curvature: the foot
      // lies off the axis.
      const double fx = a * a * x / (a * a - b * b);
      const double r = 1.0 - (fx / a) * (fx / a);
      const double fy = b * std::sqrt(r > 0.0 ? r : 0.0);
      // Two mirrored feet are equally near; the sign of y picks one, and y = 0 goes to the
      // positive side.
      foot = centre_ + first * fx + second * (y < 0.0 ? -fy : fy);
    } else {
      foot = centre_ + first * (x < -e * a ? -a : a);
    }
  } else {
    // The ellipse is symmetric, so the equation is solved in the first quadrant and the signs are
    // put back on the foot.
    const double u = std::fabs(x), v = std::fabs(y);
    const FootEquation f{a * a, b * b, a * a * u * u, b * b * v * v};
    // At lo the second fraction of F is exactly 1, so F >= 0. At hi the larger denominator a2 + s
    // can just lower the sum from 1, so F <= 0. For a = 2, b = 1 and the point (2, 1) the bracket
    // is [0, 3.123], with F(0) = 1.
    const double lo = b * v - b * b;
    const double hi = std::sqrt(f.au2 + f.bv2) - b * b;
    const double s = footRoot(f, lo, hi);
    double fx = u / (s / (a * a) + 1.0), fy = v / (s / (b * b) + 1.0);
    if (x < 0.0) fx = -fx;
    if (y < 0.0) fy = -fy;
    foot = centre_ + first * fx + second * fy;
  }
  double p = paramOf(foot, GeometryTolerance);
  // A foot off the arc is replaced by the end of the range closer to it in parameter.
  if (p < startParam_ || p > endParam_)
    p = std::fabs(p - endParam_) < std::fabs(p - startParam_) ? endParam_ : startParam_;
  return p;
}

void ZuGeImpEllipArc3d::getClosestPointTo(const ZuGePoint3d& point, PoC& onThis, const ZuGeTol& tol) const {
  onThis.setCurve(this);
  const double e = tol.equalPoint();
  const ZuGeVector3d d = point - centre_;
  // Working with in-plane coordinates is enough: the height above the plane adds the same amount
  // to the squared distance of every point of the arc.
  const double x = d.dotProduct(majorAxis_), y = d.dotProduct(minorAxis_);
  // The end point nearer in the plane; the start wins a tie.
  const ZuGeVector3d ds = startPoint() - centre_, de = endPoint() - centre_;
  const double sx = ds.dotProduct(majorAxis_) - x, sy = ds.dotProduct(minorAxis_) - y;
  const double ex = de.dotProduct(majorAxis_) - x, ey = de.dotProduct(minorAxis_) - y;
  const double endCandidate = ex * ex + ey * ey < sx * sx + sy * sy ? endParam_ : startParam_;
  // Close to circular, the nearest point is found straight from the direction, without the
  // iteration. The angle must land within the range; if it falls in the gap, or the point lies at
  // the centre where no direction exists, the nearer end is used.
  if (majorRadius_ * e > std::fabs(majorRadius_ - minorRadius_)) {
    if (std::sqrt(x * x + y * y) > e) {
      const double t = fitAngleToRange(std::atan2(y, x) - angleOffset_);
      if (t >= startParam_ && t <= endParam_) {
        onThis.setParam(t);
        return;
      }
    }
    onThis.setParam(endCandidate);
    return;
  }
  onThis.setParam(ellipseFootParam(point, x, y, tol));
}

ZuGePoint3d ZuGeImpEllipArc3d::closestPointTo(const ZuGePoint3d& point, const ZuGeTol& tol) const {
  ZuGeImpPointOnCurve3d poc;
  getClosestPointTo(point, poc, tol);
  return poc.point();
}

bool ZuGeImpEllipArc3d::getNormalPoint(const ZuGePoint3d& point, PoC& foot, const ZuGeTol& tol) const {
  if (!isCircular(tol)) return ZuGeImpCurve3d::getNormalPoint(point, foot, tol);
  const ZuGeImpPlanarEnt plane(centre_, normal());
  // In the plane and away from the centre, exactly one diameter passes through the point, and its
  // two ends are the feet. At the centre every diameter would do, so no foot is reported.
  if (std::fabs(plane.signedDistanceTo(point)) > tol.equalPoint() || point.isEqualTo(centre_, tol)) return false;
  const ZuGeVector3d u = (point - centre_).normal() * majorRadius_;
  const ZuGePoint3d p1 = centre_ + u, p2 = centre_ - u;
  double t1 = paramOf(p1, tol), t2 = paramOf(p2, tol);
  // Rounding can push an angle just past the range, so a foot that meets an end point within
  // tolerance counts as well.
  const bool ok1 =
      inRange(startParam_, endParam_, t1, 0.0) || p1.isEqualTo(startPoint(), tol) || p1.isEqualTo(endPoint(), tol);
  const bool ok2 =
      inRange(startParam_, endParam_, t2, 0.0) || p2.isEqualTo(startPoint(), tol) || p2.isEqualTo(endPoint(), tol);
  // The incoming position of `foot` is the hint that chooses between two valid feet, so it is read
  // before the curve is replaced. When both are equally near to it, the far-side one, p2, is
  // taken.
  const ZuGePoint3d held = foot.point();
  foot.setCurve(this);
  if (ok1 && (!ok2 || p2.distanceTo(held) > p1.distanceTo(held))) {
    foot.setParam(t1, p1);
    return true;
  }
  if (ok2) {
    foot.setParam(t2, p2);
    return true;
  }
  return false;
}

bool ZuGeImpEllipArc3d::isOn(double param, const ZuGeTol& tol) const {
  double t = param;
  // Whole turns are ignored here, and the test after it gives the ends a tolerance in distance
  // rather than in angle.
  if (inRange(startParam_, endParam_, t, 0.0)) return true;
  const ZuGePoint3d p = evalPoint(param);
  return p.isEqualTo(startPoint(), tol) || p.isEqualTo(endPoint(), tol);
}

bool ZuGeImpEllipArc3d::isOn(const ZuGePoint3d& point, double& param, const ZuGeTol& tol) const {
  const ZuGeImpPlanarEnt plane(centre_, normal());
  if (std::fabs(plane.signedDistanceTo(point)) > tol.equalPoint()) return false;
  const ZuGeVector3d d = point - centre_;
  if (majorRadius_ == 0.0 || minorRadius_ == 0.0) return false;
  const double x = d.dotProduct(majorAxis_) / majorRadius_, y = d.dotProduct(minorAxis_) / minorRadius_;
  double t = std::atan2(y, x) - angleOffset_;
  // The angle is known for any point in the plane; evaluating it and comparing shows whether the
  // point is on the ellipse at all. `param` is written just when the answer is true.
  if (!evalPoint(t).isEqualTo(point, tol)) return false;
  if (inRange(startParam_, endParam_, t, 0.0)) {
    param = t;
    return true;
  }
  // A point matching an end although its angle fell outside gets that end's exact parameter, so
  // callers receive a value within the range.
  if (point.isEqualTo(startPoint(), tol)) {
    param = startParam_;
    return true;
  }
  if (point.isEqualTo(endPoint(), tol)) {
    param = endParam_;
    return true;
  }
  return false;
}

// Checks the angular range and not the distance: on a quarter arc of radius 1 the point (100, 100)
// passes. It is meant for points already known to be on the full ellipse, as the computed
// candidates passed from the methods below are.
bool ZuGeImpEllipArc3d::isOnCurve(const ZuGePoint3d& point, const ZuGeTol& tol) const {
  double p = paramOf(point, GeometryTolerance);
  return inRange(startParam_, endParam_, p, 0.0) || point.isEqualTo(startPoint(), tol) ||
         point.isEqualTo(endPoint(), tol);
}

// Refers to the full ellipse, whatever the arc's range. With radii 2 and 1, the point (1, 0.5)
// gives 0.25 + 0.25, which is inside. Points within tolerance of the rim do not count.
bool ZuGeImpEllipArc3d::isInside(const ZuGePoint3d& point, const ZuGeTol& tol) const noexcept {
  const ZuGeImpPlanarEnt plane(centre_, normal());
  if (std::fabs(plane.signedDistanceTo(point)) > tol.equalPoint()) return false;
  if (majorRadius_ <= 0.0 || minorRadius_ <= 0.0) return false;
  const ZuGeVector3d d = point - centre_;
  const double x = d.dotProduct(majorAxis_) / majorRadius_, y = d.dotProduct(minorAxis_) / minorRadius_;
  if (x * x + y * y >= 1.0) return false;
  // Not on the ellipse itself.
  const double t = std::atan2(y, x) - angleOffset_;
  return !evalPoint(t).isEqualTo(point, tol);
}

// ---- shape and measures ----

bool ZuGeImpEllipArc3d::isClosed(const ZuGeTol& tol) const {
  // More than three quarters of a turn is required, so a tiny arc whose ends merely fall within
  // tolerance of each other is not taken for a closed one.
  if (!(endParam_ - startParam_ > 1.5 * kPi)) return false;
  return startPoint().isEqualTo(endPoint(), tol);
}

bool ZuGeImpEllipArc3d::isPlanar(ZuGePlane& plane, const ZuGeTol&) const {
  plane.set(centre_, normal());
  return true;
}

bool ZuGeImpEllipArc3d::isLinear(ZuGeLine3d&, const ZuGeTol&) const { return false; }

bool ZuGeImpEllipArc3d::isPeriodic(double& period, bool underlying) const {
  // The period is written even when the answer is false. `underlying` asks about the full ellipse
  // behind the arc.
  period = kTwoPi;
  return underlying || isClosed(GeometryTolerance);
}

double ZuGeImpEllipArc3d::length(double fromParam, double toParam, double tolerance) const {
  if (!isCircular(GeometryTolerance)) return ZuGeImpCurve3d::length(fromParam, toParam, tolerance);
  const ZuGePoint3d p0 = evalPoint(fromParam), p1 = evalPoint(toParam);
  // With coinciding ends the angle between them says nothing; the parameter distance tells a full
  // circle from an empty stretch.
  if (p0.isEqualTo(p1, GeometryTolerance)) return std::fabs(fromParam - toParam) > kPi ? kTwoPi * majorRadius_ : 0.0;
  const ZuGeVector3d v = p0 - centre_, w = p1 - centre_;
  const ZuGeVector3d n = normal().normal();
  // Measures from the first point to the second in the arc's own sense, as an angle from 0 to 2
  // pi. On radius 2, from 0 to pi/2 gives pi, while the swapped order measures the rest of the
  // circle, 3 pi.
  double angle = std::atan2(n.dotProduct(v.crossProduct(w)), v.dotProduct(w));
  if (angle < 0.0) angle += kTwoPi;
  return majorRadius_ * angle;
}

double ZuGeImpEllipArc3d::paramAtLength(double datumParam, double length, bool forward, double tolerance) const {
  if (!isCircular(GeometryTolerance)) return ZuGeImpCurve3d::paramAtLength(datumParam, length, forward, tolerance);
  // On a circle, length is radius times angle: 3 units on radius 2 are 1.5 radians. A zero radius
  // makes the step non-finite, and fitAngleToRange then answers the start.
  const double step = length / majorRadius_;
  return fitAngleToRange(forward ? datumParam + step : datumParam - step);
}

bool ZuGeImpEllipArc3d::isDegenerate(int& degenerateKind, const ZuGeTol& tol) const {
  const bool noMajor = centre_.isEqualTo(centre_ + majorAxis_ * majorRadius_, tol);
  const bool noMinor = centre_.isEqualTo(centre_ + minorAxis_ * minorRadius_, tol);
  const bool flat = is2d();
  if (noMajor && noMinor) {
    degenerateKind = flat ? geKindPosition2d : geKindPosition;
    return true;
  }
  // The limit of an eighth of a turn separates an arc shrunk to a point from a full ellipse, whose
  // ends also coincide.
  if (endParam_ - startParam_ < kPi / 4.0 && startPoint().isEqualTo(endPoint(), tol)) {
    degenerateKind = flat ? geKindPosition2d : geKindPosition;
    return true;
  }
  // Both radii vanishing was handled first, so exactly one is gone here and the ellipse is
  // flattened onto the other axis.
  if (noMajor || noMinor) {
    degenerateKind = flat ? geKindLineSeg2d : geKindLineSeg;
    return true;
  }
  return false;
}

// The new entity belongs to the caller, who must test the pointer as well: in the point case the
// answer is true even if the allocation gave nothing.
bool ZuGeImpEllipArc3d::isDegenerate(ZuGeImpEntity3d*& degenerateEntity, const ZuGeTol& tol) const {
  degenerateEntity = nullptr;
  int k = 0;
  if (!isDegenerate(k, tol)) return false;
  if (k == geKindPosition || k == geKindPosition2d) {
    auto* position = newGeometryObject<ZuGeImpPosition3d>(this, startPoint());
    if (position != nullptr && is2d()) position->setStoredKind(-geKindPosition2d);
    degenerateEntity = position;
    return true;
  }
  const bool noMajor = centre_.isEqualTo(centre_ + majorAxis_ * majorRadius_, tol);
  const double r = noMajor ? minorRadius_ : majorRadius_;
  const ZuGeVector3d axis = noMajor ? minorAxis_ : majorAxis_;
  // Position along the surviving axis. The point swings back and forth on it, so the range's ends
  // need not be the segment's ends.
  auto coord = [&](double t) { return noMajor ? r * std::sin(t + angleOffset_) : r * std::cos(t + angleOffset_); };
  double lo = coord(startParam_), hi = coord(endParam_);
  if (lo > hi) std::swap(lo, hi);
  const double plus = noMajor ? kPi / 2.0 - angleOffset_ : -angleOffset_;
  const double minus = noMajor ? -kPi / 2.0 - angleOffset_ : kPi - angleOffset_;
  double t = plus;
  // The turning points at plus and minus r count if the arc reaches them. With the major radius 2
  // left and the range [-pi/3, pi/2], the ends lie at 1 and 0, but angle 0 is passed, so the
  // segment is [0, 2]. inRange overwrites t, hence the fresh value before each call.
  if (inRange(startParam_, endParam_, t, 0.0)) hi = std::max(hi, r);
  t = minus;
  if (inRange(startParam_, endParam_, t, 0.0)) lo = std::min(lo, -r);
  auto* segment = newGeometryObject<ZuGeImpLinearEnt3d>(this, centre_ + axis * lo, centre_ + axis * hi, true, true);
  degenerateEntity = segment;
  return segment != nullptr;
}

void ZuGeImpEllipArc3d::split(double param, ZuGeImpCurve3d*& piece1, ZuGeImpCurve3d*& piece2) const {
  piece1 = piece2 = nullptr;
  double t = param;
  // The cut may be given in any turn: on [6, 8], 1 stands for 7.283, and the pieces are [6, 7.283]
  // and [7.283, 8]. Both outputs stay null when the cut is off the arc or at an end, where one
  // piece would be empty. The caller owns the pieces.
  if (!inRange(startParam_, endParam_, t, 0.0)) return;
  const ZuGePoint3d p = evalPoint(t);
  if (p.isEqualTo(startPoint(), GeometryTolerance) || p.isEqualTo(endPoint(), GeometryTolerance)) return;
  auto* first = cloneGeometryObject<ZuGeImpEllipArc3d>(*this);
  auto* second = cloneGeometryObject<ZuGeImpEllipArc3d>(*this);
  // One clone may exist without the other, so both are released and the outputs stay null
  // together.
  if (first == nullptr || second == nullptr) {
    delete first;
    delete second;
    return;
  }
  first->endParam_ = t;
  second->startParam_ = t;
  piece1 = first;
  piece2 = second;
}

bool ZuGeImpEllipArc3d::area(double fromParam, double toParam, double& result, const ZuGeTol&) const {
  // Spans over one turn and NaN are refused; the negated comparison catches the latter.
  if (!(std::fabs(toParam - fromParam) <= kTwoPi)) return false;
  const double x = toParam - fromParam;
  // The area between the arc and its chord, as a circle's segment stretched by both radii. Half an
  // ellipse with radii 2 and 1 gives pi / 2 * 2 = pi. Swapped parameters give a negative area.
  result = (x - std::sin(x)) / 2.0 * majorRadius_ * minorRadius_;
  return true;
}

// ---- projection along a direction ----

void ZuGeImpEllipArc3d::unprojectPoint(const PoC& source, const ZuGeImpPlanarEnt& plane, const ZuGeVector3d& direction,
                                       PoC& out, const ZuGeTol& tol) const {
  const ZuGeVector3d m = plane.normal();
  const double along = direction.dotProduct(m);
  // A direction lying in the plane projects nothing onto it. On this and the other early returns
  // `out` is left as it was.
  if (along == 0.0 || !std::isfinite(along)) return;
  const ZuGePoint3d o = plane.pointOnPlane();
  auto projectPoint = [&](const ZuGePoint3d& p) { return p - direction * ((p - o).dotProduct(m) / along); };
  auto projectVector = [&](const ZuGeVector3d& v) { return v - direction * (v.dotProduct(m) / along); };
  const ZuGePoint3d c = projectPoint(centre_);
  const ZuGeVector3d a = projectVector(majorAxis_ * majorRadius_), b = projectVector(minorAxis_ * minorRadius_);
  if ((c + a).isEqualTo(c, tol) || (c + b).isEqualTo(c, tol)) return;
  const ZuGeVector3d w = source.point() - c;
  // The projected semi-axes are in general no longer perpendicular, so plain dot products would
  // not give the coordinates. The 2 by 2 system of their products is solved for the shares of a
  // and b in w.
  const double g11 = a.dotProduct(a), g12 = a.dotProduct(b), g22 = b.dotProduct(b);
  const double wa = a.dotProduct(w), wb = b.dotProduct(w);
  const double det = g11 * g22 - g12 * g12;
  if (det == 0.0 || !std::isfinite(det)) return;
  const double alpha = (wa * g22 - wb * g12) / det, beta = (wb * g11 - wa * g12) / det;
  out.setCurve(this);
  // The shares are the cosine and sine of the wanted angle, and atan2 tolerates a common factor if
  // the source is slightly off the projected curve. The parameter is not moved into the arc's
  // range.
  out.setParam(std::atan2(beta, alpha) - angleOffset_);
}

// ---- bound block ----

void ZuGeImpEllipArc3d::getBoundBlock(ZuGeImpBoundBlock3d& out, int, const ZuGeInterval& range, bool orthogonal) const {
  const double lo = range.isBoundedBelow() ? range.lowerBound() : startParam_;
  const double hi = range.isBoundedAbove() ? range.upperBound() : endParam_;
  const ZuGeVector3d a = majorAxis_ * majorRadius_, b = minorAxis_ * minorRadius_;
  int k = 0;
  const bool degenerate = isDegenerate(k, GeometryTolerance);
  if (orthogonal) {
    // This form spans the full ellipse along its own axes and takes no account of the range.
    out.set(centre_ - a - b, a * 2.0, b * 2.0, ZuGeVector3d());
  } else {
    const ZuGePoint3d s = evalPoint(lo), e = evalPoint(hi);
    ZuGePoint3d mn(std::min(s.x, e.x), std::min(s.y, e.y), std::min(s.z, e.z));
    ZuGePoint3d mx(std::max(s.x, e.x), std::max(s.y, e.y), std::max(s.z, e.z));
    if (!degenerate) {
      for (int axis = 0; axis < 3; ++axis) {
        const double ak = a[axis], bk = b[axis];
        // Along one coordinate the curve swings by rho about the centre. Components 3 and 4 reach
        // 5 at the angle 0.927 and -5 half a turn later. These extremes widen the box just where
        // the range contains them; a coordinate in which the ellipse is flat has none.
        const double rho = std::sqrt(ak * ak + bk * bk);
        if (!(rho > 0.0)) continue;
        // c + V sits at angle atan2(bk, ak), c - V half a turn on.
        const double x = std::atan2(bk, ak);
        for (int side = 0; side < 2; ++side) {
          double t = x + side * kPi - angleOffset_;
          if (!inRange(lo, hi, t, 1e-12)) continue;
          const double value = centre_[axis] + (side == 0 ? rho : -rho);
          if (value < mn[axis]) mn[axis] = value;
          if (value > mx[axis]) mx[axis] = value;
        }
      }
    }
    out.set(mn, mx);
  }
  out.enlarge(1e-8);
}

// ---- coincidence ----

bool ZuGeImpEllipArc3d::isCoincident(const ZuGeImpCurve3d& curve, bool& sameDirection, const ZuGeTol& tol) const {
  // Compares the full curves behind the arcs; neither range is looked at. `sameDirection` is
  // written just for a true answer.
  if (!curve.isKindOf(geKindEllipArc)) return false;
  const auto& other = static_cast<const ZuGeImpEllipArc3d&>(curve);
  if (!centre_.isEqualTo(other.centre_, tol)) return false;
  if (isCircular(tol)) {
    if (!other.isCircular(tol)) return false;
    if (!(centre_ + majorAxis_ * majorRadius_).isEqualTo(centre_ + majorAxis_ * other.majorRadius_, tol)) return false;
    if (!normal().isParallelTo(other.normal(), tol)) return false;
  } else {
    ZuGeVector3d oa = other.majorAxis_ * other.majorRadius_, ob = other.minorAxis_ * other.minorRadius_;
    // An ellipse does not change when an axis is negated, so the other arc's axes are turned to
    // this one's side before the comparison. The direction of travel is judged separately from the
    // normals.
    if (oa.dotProduct(majorAxis_) < 0.0) oa.negate();
    if (ob.dotProduct(minorAxis_) < 0.0) ob.negate();
    if (!(centre_ + oa).isEqualTo(centre_ + majorAxis_ * majorRadius_, tol) ||
        !(centre_ + ob).isEqualTo(centre_ + minorAxis_ * minorRadius_, tol))
      return false;
  }
  sameDirection = normal().dotProduct(other.normal()) > 0.0;
  return true;
}

// ---- sampling ----

void ZuGeImpEllipArc3d::getSamplePoints(double fromParam, double toParam, double approxEps, PoC&,
                                        GeometryArray<ZuGePoint3d>& points, GeometryArray<double>& params,
                                        GeometryArray<ZuGeVector3d>* firstDerivatives,
                                        GeometryArray<ZuGeVector3d>* secondDerivatives) const {
  const ZuGeVector3d a = majorAxis_ * majorRadius_, b = minorAxis_ * minorRadius_;
  const double r = majorRadius_;
  // On this path the output arrays keep what they held.
  if (a.isZeroLength(GeometryTolerance) || !std::isfinite(fromParam) || !std::isfinite(toParam)) return;
  double eps = approxEps;
  if (!(eps >= 0.0 && eps <= 2.0 * r)) eps = r / 2.0;
  // A chord over the half angle alpha departs from the circle by r - r cos(alpha), which is set
  // equal to eps. Radius 10 and eps 0.1 give alpha = 0.1415 and pieces of 0.283, so a quarter turn
  // holds 5.55 of them and is cut into 6. The major radius stands in for the whole ellipse.
  double c = (r - eps) / r;
  c = c > 1.0 ? 1.0 : (c < -1.0 ? -1.0 : c);
  const double alpha = std::acos(c);
  const double piece = std::min(2.0 * alpha, 2.0 * kPi / 3.0);
  // Tolerance 0 leaves pieces of no size, so the cap of 1500 is used. It also keeps the conversion
  // to int within range.
  double count = piece > 0.0 ? std::trunc((toParam - fromParam) / piece) : 1500.0;
  // A reversed range gives a negative count and ends up as one step.
  if (!(count >= 0.0)) count = 0.0;
  const int steps = static_cast<int>(std::min(count + 1.0, 1500.0));
  const double h = (toParam - fromParam) / steps;
  if (!points.setLength(steps + 1) || !params.setLength(steps + 1)) return;
  if (firstDerivatives != nullptr && !firstDerivatives->setLength(steps + 1)) return;
  if (secondDerivatives != nullptr && !secondDerivatives->setLength(steps + 1)) return;
  const double x = fromParam + angleOffset_;
  ZuGeVector3d rv = a * std::cos(x) + b * std::sin(x);
  ZuGeVector3d qv = b * std::cos(x) - a * std::sin(x);
  const double ch = std::cos(h), sh = std::sin(h);
  double t = fromParam;
  for (int i = 0; i <= steps; ++i) {
    points[i] = centre_ + rv;
    params[i] = t;
    if (firstDerivatives != nullptr) (*firstDerivatives)[i] = qv;
    if (secondDerivatives != nullptr) (*secondDerivatives)[i] = -rv;
    // Turning by the fixed angle h saves a sine and cosine per sample. Both new vectors must be
    // built from the old pair before either is replaced. Since t is summed too, the last parameter
    // equals toParam just up to rounding.
    const ZuGeVector3d nr = rv * ch + qv * sh;
    const ZuGeVector3d nq = qv * ch - rv * sh;
    rv = nr;
    qv = nq;
    t += h;
  }
}

// ---- closest pairs with other curves ----

void ZuGeImpEllipArc3d::closestPairCoplanarCircles(const ZuGeImpEllipArc3d& other, PoC& onThis, PoC& onOther,
                                                   const ZuGeTol& tol) const {
  // Expects two circles in one plane and points that are already tied to their curves, since just
  // their parameters and positions are set here.
  const ZuGePoint3d c1 = centre_, c2 = other.centre_;
  const double r1 = majorRadius_, r2 = other.majorRadius_;
  ZuGePoint3d pairs[2][2];
  int count = 0;
  if (!c1.isEqualTo(c2, tol)) {
    const ZuGeVector3d between = c2 - c1;
    const double d = between.length();
    const ZuGeVector3d u = between / d;
    const ZuGeVector3d v = normal().normal().crossProduct(u);
    if (d <= r1 + r2 && d >= std::fabs(r1 - r2) && r1 >= tol.equalPoint() && r2 >= tol.equalPoint()) {
      // The rims meet: each crossing is a pair with itself.
      const double along = (d * d + r1 * r1 - r2 * r2) / (2.0 * d);
      // With both radii 5 and the centres 6 apart, `along` is 3 and h is 4: the crossings lie 3
      // along the line of centres and 4 to either side. Rounding near a touch can make h2 slightly
      // negative, which counts as 0.
      const double h2 = r1 * r1 - along * along;
      const double h = h2 > 0.0 ? std::sqrt(h2) : 0.0;
      pairs[0][0] = pairs[0][1] = c1 + u * along + v * h;
      pairs[1][0] = pairs[1][1] = c1 + u * along - v * h;
      count = h > tol.equalPoint() ? 2 : 1;
    } else {
      ZuGePoint3d p1 = c1 + u * r1;
      // When the rims do not meet, the nearest points lie on the line of centres, and the side
      // flips if a point falls inside the other circle. Radius 1 at 0 and radius 5 at 1: the first
      // point moves from 1 to -1, the second stays at -4, and the gap is 3.
      if ((p1 - c2).length() < r2) p1 = c1 - u * r1;
      ZuGePoint3d p2 = c2 - u * r2;
      if ((p2 - c1).length() < r1) p2 = c2 + u * r2;
      pairs[0][0] = p1;
      pairs[0][1] = p2;
      count = 1;
    }
  }
  for (int i = 0; i < count; ++i) {
    // The pairs were found for full circles, so both points must also lie on their arcs; the first
    // pair that does is used.
    if (!isOnCurve(pairs[i][0], tol) || !other.isOnCurve(pairs[i][1], tol)) continue;
    onThis.setParam(paramOf(pairs[i][0], tol), pairs[i][0]);
    onOther.setParam(other.paramOf(pairs[i][1], tol), pairs[i][1]);
    return;
  }
  // Reached by concentric circles and by arcs that miss the candidate pairs; the end points then
  // supply the answer.
  ZuGePoint3d pa, pb;
  double ta = startParam_, tb = other.startParam_;
  if (closestEndPointPair(*this, other, pa, pb, ta, tb, tol)) {
    onThis.setParam(ta);
    onOther.setParam(tb);
  }
}

void ZuGeImpEllipArc3d::getClosestPointTo(const ZuGeImpCurve3d& curve, PoC& onThis, PoC& onOther,
                                          const ZuGeTol& tol) const {
  if (curve.isKindOf(geKindLinearEnt)) {
    // Arc against a line: the closest approach to the line over nine pieces,
    // then the line's bounded ends.
    const auto& line = static_cast<const ZuGeImpLinearEnt3d&>(curve);
    onThis.setCurve(this);
    onOther.setCurve(&curve);
    const ZuGePoint3d l0 = line.origin();
    const ZuGeVector3d dir = line.directionVector();
    const double dd = dir.dotProduct(dir);
    ZuGeInterval li(1e-12);
    line.getInterval(li, false, false);
    // An unbounded side gets a value beyond the 1e21 that the end tests further down compare with,
    // so such a side is not tried as an end.
    const double lo = li.isBoundedBelow() ? li.lowerBound() : -1e22;
    const double hi = li.isBoundedAbove() ? li.upperBound() : 1e22;
    double best = 1e21, bestU = startParam_, bestS = 0.0;
    // A line without length has no direction to divide by, so its ends alone are tried.
    if (dd > 0.0) {
      const double piece = (endParam_ - startParam_) / 9.0;
      for (int k = 0; k < 9; ++k) {
        const double a = startParam_ + k * piece;
        // The distance can have several local minima along the arc; searching nine pieces
        // separately keeps one of them from hiding the best.
        const double u = closestApproachToLine(*this, l0, a, a + piece, dir, tol.equalPoint());
        const ZuGePoint3d p = evalPoint(u);
        const double s = (p - l0).dotProduct(dir) / dd;
        // The approach was measured to the endless line. Feet beyond a bounded end are dropped,
        // and tryLineEnd covers that end.
        if (s < lo || s > hi) continue;
        const double distance = (p - (l0 + dir * s)).length();
        if (distance < best) {
          best = distance;
          bestU = u;
          bestS = s;
        }
      }
    }
    auto tryLineEnd = [&](double s) {
      ZuGeImpPointOnCurve3d poc;
      const ZuGePoint3d q = l0 + dir * s;
      getClosestPointTo(q, poc, tol);
      const double distance = poc.point().distanceTo(q);
      if (distance < best) {
        best = distance;
        bestU = poc.param();
        bestS = s;
      }
    };
    if (lo > -1e21) tryLineEnd(lo);
    if (hi < 1e21) tryLineEnd(hi);
    onThis.setParam(bestU);
    onOther.setParam(bestS);
    return;
  }
  if (curve.isKindOf(geKindEllipArc)) {
    const auto& other = static_cast<const ZuGeImpEllipArc3d&>(curve);
    ZuGePlane plane;
    if (isCircular(tol) && other.isCircular(tol) && isCoplanarWith(*this, other, plane, tol)) {
      onThis.setCurve(this);
      onOther.setCurve(&curve);
      closestPairCoplanarCircles(other, onThis, onOther, tol);
      return;
    }
    if (isCircular(tol) && other.isCircular(tol) &&
        normal().normal().crossProduct(other.normal().normal()).length() <= tol.equalVector()) {
      // Circles in parallel planes: the squared distance of two points is the
      // planes' gap squared plus that of the points seen along the normal, so
      // the pair is the coplanar pair with the other circle moved into this
      // plane. The generic search wanders on the flat valley of coaxial
      // circles, where every facing pair is closest.
      const ZuGeVector3d n = normal().normal();
      ZuGeImpEllipArc3d moved(other);
      // Takes away the height of the other centre above this plane: at height 3 the copy moves by
      // -3 along the normal. A shift leaves the parameters as they were, so those found on the
      // copy hold for the original.
      moved.translateBy(n * -(other.centre_ - centre_).dotProduct(n));
      onThis.setCurve(this);
      onOther.setCurve(&curve);
      closestPairCoplanarCircles(moved, onThis, onOther, tol);
      // The parameter is the same on both; the point is the other circle's.
      onOther.setParam(onOther.param());
      return;
    }
    ZuGeImpCurve3d::getClosestPointTo(curve, onThis, onOther, tol);
    return;
  }
  // Other kinds do the work themselves, with the two result points swapped so that each still
  // belongs to its own curve. Such a kind must not hand an arc back to this method, or the calls
  // would not end.
  curve.getClosestPointTo(*this, onOther, onThis, tol);
}

// ---- intersections ----

bool ZuGeImpEllipArc3d::intersectPlane(const ZuGeVector3d& planeNormal, const ZuGePoint3d& point, int& count,
                                       ZuGePoint3d& point1, ZuGePoint3d& point2, bool& tangent,
                                       const ZuGeTol& tol) const noexcept {
  count = 0;
  tangent = false;
  const ZuGeVector3d a = majorAxis_ * majorRadius_, b = minorAxis_ * minorRadius_;
  // Putting the arc's point into the plane equation leaves alpha cos x + beta sin x + gamma = 0.
  double alpha = planeNormal.dotProduct(a), beta = planeNormal.dotProduct(b);
  double gamma = planeNormal.dotProduct(centre_ - point);
  double rho = std::sqrt(alpha * alpha + beta * beta);
  if (!(rho >= 1e-15)) return false;  // parallel to the plane
  // Dividing by a negative rho makes gamma positive or zero, so a miss has to be tested on one
  // side alone.
  if (gamma < 0.0) rho = -rho;
  alpha /= rho;
  beta /= rho;
  gamma /= rho;
  // alpha cos x + beta sin x = -gamma with alpha^2 + beta^2 = 1.
  if (gamma > 1.0) {
    // Only a touch within the tolerance can remain.
    const ZuGePoint3d p = centre_ - a * alpha - b * beta;
    // This is a true distance just for a unit planeNormal, which intersectLine and intersectCircle
    // provide. Setting gamma to 1 then makes both solutions coincide.
    if (std::fabs(planeNormal.dotProduct(p - point)) > tol.equalPoint()) return false;
    gamma = 1.0;
  }
  // For a circle of radius 5 at the origin and the plane x = 3, gamma becomes 0.6 and s is 0.8, so
  // the candidates are (3, 4) and (3, -4).
  const double s = std::sqrt(std::max(0.0, 1.0 - gamma * gamma));
  ZuGePoint3d candidates[2] = {centre_ + a * (-alpha * gamma + s * beta) + b * (-beta * gamma - s * alpha),
                               centre_ + a * (-alpha * gamma - s * beta) + b * (-beta * gamma + s * alpha)};
  tangent = candidates[0].isEqualTo(candidates[1], tol);
  for (int i = 0; i < (tangent ? 1 : 2); ++i) {
    // The solutions belong to the full ellipse, so those outside the arc are dropped and the rest
    // packed to the front.
    if (!isOnCurve(candidates[i], tol)) continue;
    (count == 0 ? point1 : point2) = candidates[i];
    ++count;
  }
  return count > 0;
}

bool ZuGeImpEllipArc3d::intersectLine(const ZuGeImpLinearEnt3d& line, int& count, ZuGePoint3d& point1,
                                      ZuGePoint3d& point2, bool& tangent, const ZuGeTol& tol) const noexcept {
  count = 0;
  tangent = false;
  const ZuGeVector3d d = line.direction();
  const ZuGePoint3d l0 = line.origin();
  const ZuGeVector3d n = normal().normal();
  ZuGeVector3d m;
  if (!d.isParallelTo(n, tol)) {
    // This plane holds the line and stands upright on the arc's plane, so any meeting point must
    // lie in it.
    m = d.crossProduct(n);
  } else {
    // A line along the normal would make that product vanish, so the plane through the line and
    // the centre is used instead. If the line runs through the centre, there is no such plane and
    // no hit on the rim.
    if (line.isOn(centre_, tol)) return false;
    m = d.crossProduct(l0 - centre_);
  }
  if (m.isZeroLength(tol)) return false;
  m.normalize(ZuGeTol(0.0, 0.0));
  int found = 0;
  ZuGePoint3d p[2];
  if (!intersectPlane(m, l0, found, p[0], p[1], tangent, tol)) return false;
  for (int i = 0; i < found; ++i) {
    // The plane is larger than the line, so its cuts with the arc may miss the line altogether;
    // each one is checked against the line.
    if (!line.isOn(p[i], tol) || !line.isOnCurve(p[i], tol)) continue;
    (count == 0 ? point1 : point2) = p[i];
    ++count;
  }
  return count > 0;
}

bool ZuGeImpEllipArc3d::intersectCircle(const ZuGeImpEllipArc3d& other, int& count, ZuGePoint3d& point1,
                                        ZuGePoint3d& point2, bool& tangent, const ZuGeTol& tol) const noexcept {
  count = 0;
  tangent = false;
  const double e = tol.equalPoint();
  // Without a distance between the centres there is no line to set the plane on.
  if (majorRadius_ < e || other.majorRadius_ < e || centre_.isEqualTo(other.centre_, tol)) return false;
  // The radical plane of the two spheres about the rims cuts this arc.
  const ZuGeVector3d between = other.centre_ - centre_;
  const double d = between.length();
  const ZuGeVector3d m = between / d;
  // A point on both rims lies on both spheres, and so in the plane where the spheres meet. For
  // radii 3 and 4 and centres 5 apart it stands 1.8 from this centre.
  const double along = (d * d + majorRadius_ * majorRadius_ - other.majorRadius_ * other.majorRadius_) / (2.0 * d);
  int found = 0;
  ZuGePoint3d p[2];
  if (!intersectPlane(m, centre_ + m * along, found, p[0], p[1], tangent, tol)) return false;
  for (int i = 0; i < found; ++i) {
    double t = 0.0;
    // In general the circles lie in different planes, so a cut of this arc need not be on the
    // other one until this test confirms it.
    if (!other.isOn(p[i], t, tol)) continue;
    (count == 0 ? point1 : point2) = p[i];
    ++count;
  }
  return count > 0;
}

bool ZuGeImpEllipArc3d::intersectWith(const ZuGeInterval&, const ZuGeInterval&, const ZuGeVector3d&,
                                      ZuGeCurveIntersectionSet& result, const ZuGeTol&) const {
  result.clear();
  return false;
}

bool ZuGeImpEllipArc3d::intersectWith(const ZuGeImpCurve3d& curve, const ZuGeVector3d& vector,
                                      ZuGeCurveIntersectionSet& result, const ZuGeTol& tol) const {
  result.clear();
  const double e = tol.equalPoint();
  // Tells whether the arc runs counter-clockwise when seen against `vector`; the codes for
  // touching contacts depend on it.
  const bool sigma = normal().dotProduct(vector) > 0.0;
  auto tangentAt = [this](double u) {
    const double x = u + angleOffset_;
    return minorAxis_ * (minorRadius_ * std::cos(x)) - majorAxis_ * (majorRadius_ * std::sin(x));
  };
  if (curve.isKindOf(geKindLinearEnt)) {
    const auto& line = static_cast<const ZuGeImpLinearEnt3d&>(curve);
    int count = 0;
    bool tangent = false;
    ZuGePoint3d p[2];
    if (!intersectLine(line, count, p[0], p[1], tangent, tol)) return false;
    const ZuGeVector3d d = line.direction();
    for (int i = 0; i < count; ++i) {
      const double u = paramOf(p[i], GeometryTolerance), s = line.paramOf(p[i], GeometryTolerance);
      const ZuGeVector3d t = tangentAt(u);
      int codeArc = 0, codeLine = 0;
      // The flag from intersectLine says merely that two solutions fell together. It is decided
      // anew here: one hit, and tangents that are parallel.
      tangent = count == 1 && t.isParallelTo(d, ZuGeTol(e, 1e-9));
      if (!tangent) {
        // The turn from the arc's tangent to the line, judged about `vector`, says which side is
        // crossed to. What is one way for the arc is the other for the line, so the two codes are
        // opposites.
        const bool positive = t.crossProduct(d).dotProduct(vector) > 0.0;
        codeArc = positive ? geCrossingTransversalNotPositive : geCrossingTransversalPositive;
        codeLine = positive ? geCrossingTransversalPositive : geCrossingTransversalNotPositive;
      } else {
        codeArc = (t.dotProduct(d) > 0.0) != sigma ? geCrossingTangentOtherBends : geCrossingTangentThisBends;
        codeLine = sigma ? geCrossingTangentOtherBends : geCrossingTangentThisBends;
      }
      result.addIntersection(p[i], u, s, codeArc, codeLine, e);
    }
    return result.numIntersections() > 0;
  }
  if (curve.isKindOf(geKindEllipArc) && isCircular(tol) &&
      static_cast<const ZuGeImpEllipArc3d&>(curve).isCircular(tol)) {
    const auto& other = static_cast<const ZuGeImpEllipArc3d&>(curve);
    // intersectCircle refuses a shared centre, so this case has to branch off before it.
    if (centre_.isEqualTo(other.centre_, tol)) return intersectCoincident(*this, other, result, tol);
    int count = 0;
    bool tangent = false;
    ZuGePoint3d p[2];
    if (!intersectCircle(other, count, p[0], p[1], tangent, tol)) return false;
    const bool sigmaOther = other.normal().dotProduct(vector) > 0.0;
    for (int i = 0; i < count; ++i) {
      const double u1 = paramOf(p[i], GeometryTolerance), u2 = other.paramOf(p[i], GeometryTolerance);
      int code1 = 0, code2 = 0;
      // Rims in different planes can touch the cutting plane where they cross;
      // a contact is tangential only where the tangents are parallel.
      tangent = tangentAt(u1).isParallelTo(other.tangentOf(u2), ZuGeTol(e, 1e-9));
      if (!tangent) {
        const bool positive = tangentAt(u1).crossProduct(other.tangentOf(u2)).dotProduct(vector) > 0.0;
        code1 = positive ? geCrossingTransversalNotPositive : geCrossingTransversalPositive;
        code2 = positive ? geCrossingTransversalPositive : geCrossingTransversalNotPositive;
      } else {
        // Where the circles touch, a centre inside the other circle means one lies within the
        // other. That is weighed against the other circle's sense of travel to pick the code.
        code1 = other.isInside(centre_, tol) == sigmaOther ? geCrossingTangentThisBends : geCrossingTangentOtherBends;
        code2 = isInside(other.centre_, tol) == sigma ? geCrossingTangentThisBends : geCrossingTangentOtherBends;
      }
      result.addIntersection(p[i], u1, u2, code1, code2, e);
    }
    return result.numIntersections() > 0;
  }
  return ZuGeImpCurve3d::intersectWith(curve, vector, result, tol);
}

// ---- self-intersections of offsets ----

bool ZuGeImpEllipArc3d::getSelfIntersections(ZuGeCurveIntersectionSet& result, const ZuGeVector3d& planeNormal,
                                             double d, const ZuGeTol& tol) const {
  result.clear();
  if (std::isnan(d) || isCircular(tol)) return false;
  // An ellipse can cross itself just when offset towards its inside. If it runs counter-clockwise
  // about planeNormal, that is a positive d; the outward sign ends here.
  if (planeNormal.crossProduct(minorAxis_).dotProduct(majorAxis_) * d >= 0.0) return false;
  const double a = majorRadius_, b = minorRadius_, ad = std::fabs(d);
  double pairs[4][2];
  int count = 0;
  // At a distance equal to the minor radius, both ends of the minor axis move onto the centre,
  // which makes one pair.
  if ((centre_ + minorAxis_ * (ad - b)).isEqualTo(centre_ - minorAxis_ * (ad - b), tol)) {
    pairs[count][0] = kPi / 2;
    pairs[count++][1] = 1.5 * kPi;
  } else {
    // Mirror images across the major axis meet on that axis. For a = 2, b = 1 and d = 0.8, r is
    // 0.12 and the cosine 0.693, so t is about 0.805 and its partner 2 pi - t. At d = 0.5, the
    // smallest radius of curvature, the cosine reaches 1 and the pair vanishes.
    const double r = (b * b - d * d) / (a * a - b * b);
    if (r > 0.0 && std::sqrt(r) * a / b < 1.0) {
      const double t = std::acos(std::sqrt(r) * a / b);
      pairs[count][0] = kTwoPi - t;
      pairs[count++][1] = t;
      // The same crossing mirrored to the other end of the major axis.
      pairs[count][0] = kPi - t;
      pairs[count++][1] = kPi + t;
    }
  }
  if ((centre_ + majorAxis_ * (ad - a)).isEqualTo(centre_ - majorAxis_ * (ad - a), tol)) {
    pairs[count][0] = 0.0;
    pairs[count++][1] = kPi;
  } else {
    // The matching case on the minor axis, for distances beyond the major radius: a = 2, b = 1 and
    // d = 3 give a sine of 0.645 and t about 0.70, paired with pi - t.
    const double r = (d * d - a * a) / (a * a - b * b);
    if (r > 0.0 && std::sqrt(r) * b / a < 1.0) {
      const double t = std::asin(std::sqrt(r) * b / a);
      pairs[count][0] = t;
      pairs[count++][1] = kPi - t;
      pairs[count][0] = kPi + t;
      pairs[count++][1] = kTwoPi - t;
    }
  }
  const ZuGeVector3d n = normal();
  for (int i = 0; i < count; ++i) {
    // The pair's angles as parameters of this arc.
    const double t1 = pairs[i][0] - angleOffset_, t2 = pairs[i][1] - angleOffset_;
    const ZuGePoint3d p1 = evalPoint(t1), p2 = evalPoint(t2);
    // Both feet must be on the arc for the offset to pass there twice, and they must be different
    // points.
    if (!isOnCurve(p1, tol) || !isOnCurve(p2, tol) || p1.isEqualTo(p2, tol)) continue;
    // Normal cross tangent points to the inside, so moving one foot by the offset distance gives
    // the crossing itself.
    const ZuGePoint3d x = p1 + n.crossProduct(tangentOf(t1)).normal() * ad;
    // A single pair arises just in the two centre cases above, where it is coded as a touch; the
    // general cases add crossings in twos.
    const int code1 = count >= 2 ? geCrossingTransversalNotPositive : geCrossingTangentOtherBends;
    const int code2 = count >= 2 ? geCrossingTransversalPositive : geCrossingTangentOtherBends;
    result.addIntersection(x, fitAngleToRange(t1), fitAngleToRange(t2), code1, code2, tol.equalPoint());
  }
  return result.numIntersections() > 0;
}

// ---- offset ----

ZuGeImpEntity3d* ZuGeImpEllipArc3d::orthoProject(const ZuGeImpPlanarEnt& plane, const ZuGeVector3d& direction,
                                                 const ZuGeTol& tol) const {
  const ZuGeVector3d planeNormal = plane.normal();
  // Along a direction in the target plane nothing reaches the plane.
  if (direction.isZeroLength(ZuGeTol(0.0, 0.0)) || direction.isPerpendicularTo(planeNormal, GeometryTolerance))
    return nullptr;
  const ZuGePoint3d origin = plane.pointOnPlane();
  auto projectPoint = [&](const ZuGePoint3d& p) {
    return p - direction * ((p - origin).dotProduct(planeNormal) / direction.dotProduct(planeNormal));
  };
  ZuGeImpEntity3d* degenerate = nullptr;
  // Must come first, since the axes of a collapsed arc would not span an image ellipse. The
  // intermediate entity is owned here and deleted once its image exists.
  if (isDegenerate(degenerate, tol)) {
    if (degenerate == nullptr) return nullptr;
    ZuGeImpEntity3d* image = nullptr;
    if (degenerate->isKindOf(geKindLinearEnt)) {
      image = static_cast<ZuGeImpLinearEnt3d*>(degenerate)->orthoProject(plane, direction, tol);
    } else {
      // The point the arc shrank to: its start point, which for a short arc
      // of a large circle lies far from the centre.
      image = newGeometryObject<ZuGeImpPosition3d>(this, projectPoint(startPoint()));
    }
    delete degenerate;
    return image;
  }
  const ZuGeVector3d a = majorAxis_ * majorRadius_, b = minorAxis_ * minorRadius_;
  const ZuGeVector3d n = normal();
  const ZuGePoint3d centre = projectPoint(centre_);
  if (direction.isPerpendicularTo(n, tol)) {
    // Seen edge-on: the segment between the extreme points across the direction.
    const ZuGeVector3d w = direction.crossProduct(n);
    // w lies in the arc's plane, across the direction. v leads from the centre to the point of the
    // ellipse farthest along w, so centre plus and minus v bound the flat image.
    const double wa = w.dotProduct(a), wb = w.dotProduct(b);
    const double size = std::sqrt(wa * wa + wb * wb);
    if (!(size > 0.0)) return nullptr;
    const ZuGeVector3d v = (a * wa + b * wb) / size;
    const ZuGePoint3d start = projectPoint(startPoint()), end = projectPoint(endPoint());
    auto extreme = [&](const ZuGePoint3d& p) {
      const ZuGePoint3d e = projectPoint(p);
      if (isOnCurve(p, tol)) return e;
      // An extreme that the arc does not reach is replaced by the nearer of its projected ends.
      return e.distanceTo(start) < e.distanceTo(end) ? start : end;
    };
    auto* segment = newGeometryObject<ZuGeImpLinearEnt3d>(this, extreme(centre_ + v), extreme(centre_ - v), true, true);
    if (segment != nullptr) segment->setStoredKind(geKindLineSeg);
    return segment;
  }
  const ZuGeVector3d pa = a.project(planeNormal, direction);
  ZuGeVector3d pb = b.project(planeNormal, direction);
  // The sense in which the projected points run round the projected centre.
  const ZuGeVector3d sense = pa.crossProduct(pb);
  const double g = pa.dotProduct(pb), h = pb.dotProduct(pb) - pa.dotProduct(pa);
  // Makes `minor` exactly perpendicular to `major` in their common plane while keeping its length.
  auto squared = [](const ZuGeVector3d& major, const ZuGeVector3d& minor) {
    return major.crossProduct(minor).crossProduct(major).normal(GeometryTolerance) * minor.length();
  };
  // For a nearly circular image both g and h are close to zero, and the axis angle would be
  // computed from rounding noise.
  if (!pa.isPerpendicularTo(pb, tol) && std::fabs(g) < tol.equalVector() && std::fabs(h) < tol.equalVector())
    pb = squared(pa, pb);
  ZuGeVector3d x = pa, y = pb;
  if (!pa.isPerpendicularTo(pb, tol)) {
    // The conjugate diameters at phi are perpendicular: the principal axes.
    const double phi = 0.5 * std::atan2(-2.0 * g, h);
    const double c = std::cos(phi), s = std::sin(phi);
    x = pa * c + pb * s;
    y = pb * c - pa * s;
  }
  ZuGeVector3d major = x, minor = y;
  if (y.length() > x.length()) major = y, minor = x;
  // The image runs the way the projected points run, so that its point at t
  // is the projection of this arc's point at t.
  if (major.crossProduct(minor).dotProduct(sense) < 0.0) minor.negate();
  if (!major.isPerpendicularTo(minor, tol)) minor = squared(major, minor);
  const double majorLength = major.length(), minorLength = minor.length();
  if (!(majorLength > 0.0) || !(minorLength > 0.0)) return nullptr;
  auto* image = newGeometryObject<ZuGeImpEllipArc3d>(this);
  if (image == nullptr) return nullptr;
  image->set(centre, major / majorLength, minor / minorLength, majorLength, minorLength);
  // Finds at which angle of the image the source's major axis arrives. Adding that to the source's
  // offset makes equal parameters correspond, so the range can be copied unchanged.
  double offset = image->paramOf(centre + pa, GeometryTolerance) + angleOffset_;
  if (std::isfinite(offset)) offset = std::remainder(offset, kTwoPi);
  image->angleOffset_ = offset;
  image->setInterval(ZuGeInterval(startParam_, endParam_), true);
  if (owner() != nullptr && (minor / minorLength * majorLength).isEqualTo(major, tol))
    image->setStoredKind(geKindCircArc);
  return image;
}

ZuGeImpCurve3d* ZuGeImpEllipArc3d::offset(double distance, const ZuGeVector3d& planeNormal,
                                          GeometryArray<double>* rangeStarts, GeometryArray<double>* rangeEnds,
                                          int joinType, const ZuGeTol& tol) const {
  if (!isCircular(tol)) return ZuGeImpCurve3d::offset(distance, planeNormal, rangeStarts, rangeEnds, joinType, tol);
  const bool both = rangeStarts != nullptr && rangeEnds != nullptr;
  // Emptied even when nothing follows, so that two empty arrays mean no stretch was turned round.
  if (both) {
    rangeStarts->setLength(0);
    rangeEnds->setLength(0);
  }
  // Where the offset moves the rim inward by exactly the radius, this vector equals the major
  // semi-axis.
  const ZuGeVector3d collapse = planeNormal.normal().crossProduct(minorAxis_) * (-distance);
  // A circle offset by its radius collapses onto its centre; the slot answers
  // curves, so the collapse is a circle of radius 0, degenerate to that point.
  const bool collapsed = (majorAxis_ * majorRadius_).isEqualTo(collapse, tol);
  auto* copy = newGeometryObject<ZuGeImpEllipArc3d>(this, *this);
  if (copy == nullptr) return nullptr;
  // On radius 5, a distance of 2 gives 3 when the normals agree and 7 when they oppose.
  double r = planeNormal.dotProduct(normal()) >= 0.0 ? majorRadius_ - distance : majorRadius_ + distance;
  if (collapsed) r = 0.0;
  // Past the centre each point comes out on the opposite side. A distance of 7 on radius 5 gives
  // -2, stored as radius 2 with both axes negated; the normal and the parameters stay, but the
  // curve now runs against its source, so the whole range is reported as reversed.
  if (r < 0.0) {
    r = -r;
    copy->majorAxis_.negate();
    copy->minorAxis_.negate();
    if (both) {
      rangeStarts->append(startParam_);
      rangeEnds->append(endParam_);
    }
  }
  copy->majorRadius_ = copy->minorRadius_ = r;
  linkAssociation(copy, const_cast<ZuGeImpEllipArc3d*>(this), "ExactOffsetCurve_Curve");
  return copy;
}

// ---- handle ----

ZuGeCircArc3d::ZuGeCircArc3d() noexcept { adopt(newGeometryObject<ZuGeImpEllipArc3d>(this), geKindCircArc); }

ZuGeCircArc3d::ZuGeCircArc3d(const ZuGePoint3d& centre, const ZuGeVector3d& normal, double radius) noexcept {
  ZuGeImpEllipArc3d* imp = newGeometryObject<ZuGeImpEllipArc3d>(this);
  // The allocation may fail, and the accessors below then answer with a default point or vector.
  if (imp != nullptr) imp->set(centre, normal, radius);
  adopt(imp, geKindCircArc);
}

ZuGeCircArc3d::~ZuGeCircArc3d() = default;

ZuGePoint3d ZuGeCircArc3d::center() const noexcept { return arcImp() != nullptr ? arcImp()->centre() : ZuGePoint3d(); }

ZuGeVector3d ZuGeCircArc3d::normal() const noexcept {
  return arcImp() != nullptr ? arcImp()->normal() : ZuGeVector3d();
}
