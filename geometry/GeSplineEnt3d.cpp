// Knot vectors and the spline base: everything answered from the knots and
// the control polygon.
#include "geometry/GeSplineEnt3d.h"

#include <algorithm>
#include <cmath>

#include "geometry/GeBestFit.h"
#include "geometry/GeBoundBlock3d.h"
#include "geometry/GeLinearEnt3d.h"
#include "geometry/GePlane.h"
#include "geometry/GePointEnt3d.h"

// ---- knot vector ----

int ZuGeKnotVector::findKnotSpan(int order, double param, ZuGeInterval& span) const noexcept {
  const int n = length();
  if (n < 2) return -1;
  // Binary search over the indices order - 1 to n - order. With knots 0,0,0,1,2,2,2, order 3 and
  // param 0.5, low is 2, high 4 and mid 3; k[3] = 1 lies above 0.5, so high drops to 2, mid
  // becomes 2 and the span is [0, 1].
  int low = order - 1, high = n - order;
  int mid = (low + high) / 2;
  const ZuGeKnotVector& k = *this;
  while (low < high) {
    // With an order of 1 or more mid stays inside the array; this covers an order below 1, where
    // low starts negative.
    if (mid < 0 || mid + 1 >= n) break;
    if (k[mid] > param) {
      high = mid - 1;
    } else {
      low = mid + 1;
      if (param < k[mid + 1]) break;
    }
    mid = (low + high) / 2;
  }
  // With order 1, a param at or past the last knot leaves mid at n - 1, but k[mid + 1] must still
  // exist, hence the limit n - 2.
  mid = std::clamp(mid, 0, n - 2);
  span.set(k[mid], k[mid + 1]);
  return mid;
}

// Counts neighbours on both sides within the tolerance of knot[index] itself, stopping at the
// first that differs, which relies on ascending knots. For 0,0,0,1 and index 1 the forward pass
// finds two and the backward pass one, giving 3. An index out of range answers 1.
int ZuGeKnotVector::multiplicityAt(int index) const noexcept {
  const ZuGeKnotVector& k = *this;
  if (index < 0 || index >= length()) return 1;
  const double v = k[index];
  int count = 0;
  for (int j = index; j < length() && std::fabs(v - k[j]) < tolerance_; ++j) ++count;
  for (int j = index - 1; j >= 0 && std::fabs(v - k[j]) < tolerance_; --j) ++count;
  // Under a zero tolerance the strict comparison rejects even the knot itself, so a count of 0 is
  // raised to 1.
  return count > 0 ? count : 1;
}

void ZuGeKnotVector::distinctKnots(GeometryArray<double>& out) const noexcept {
  out.setLength(0);
  const ZuGeKnotVector& k = *this;
  for (int i = 0; i < length(); ++i)
    if (i == 0 || k[i] - k[i - 1] > tolerance_) out.append(k[i]);
}

// Applies this vector's tolerance and ignores the other's; a difference equal to the tolerance
// still matches.
bool ZuGeKnotVector::isEqualTo(const ZuGeKnotVector& other) const noexcept {
  if (length() != other.length()) return false;
  for (int i = 0; i < length(); ++i)
    if (std::fabs((*this)[i] - other[i]) > tolerance_) return false;
  return true;
}

// Reverses the order, then replaces each knot k by first + last - k, which keeps both end values:
// 0,0,1,3,3 becomes 0,0,2,3,3. The sum is saved beforehand because the loop overwrites k[0].
ZuGeKnotVector& ZuGeKnotVector::reverse() noexcept {
  const int n = length();
  if (n == 0) return *this;
  ZuGeKnotVector& k = *this;
  const double s = k[0] + k[n - 1];
  reverseArray(k);
  for (int i = 0; i < n; ++i) k[i] = s - k[i];
  return *this;
}

namespace {

template <class T>
void reverseElements(GeometryArray<T>& values) noexcept {
  const int n = values.length();
  for (int i = 0; i < n / 2; ++i) std::swap(values[i], values[n - 1 - i]);
}

}  // namespace

void reverseArray(GeometryArray<double>& values) noexcept { reverseElements(values); }
void reverseArray(GeometryArray<ZuGePoint3d>& values) noexcept { reverseElements(values); }

// ---- spline base ----

ZuGeImpSplineEnt3d::ZuGeImpSplineEnt3d() noexcept { setStoredKind(geKindSpline); }

ZuGeImpSplineEnt3d& ZuGeImpSplineEnt3d::operator=(const ZuGeImpSplineEnt3d& other) noexcept {
  if (this == &other) return *this;
  ZuGeImpCurve3d::operator=(other);
  knots_ = other.knots_;
  controlPoints_ = other.controlPoints_;
  flags_ = other.flags_;
  knownFlags_ = other.knownFlags_;
  interval_ = other.interval_;
  return *this;
}

bool ZuGeImpSplineEnt3d::isKindOf(int kindCode, bool handleKind) const {
  if (kindCode == (handleKind && is2d() ? geKindSpline2d : geKindSpline)) return true;
  return ZuGeImpCurve3d::isKindOf(kindCode, handleKind);
}

// Control points are compared under tol, knots under this spline's own knot tolerance. Interval
// and flags are left out, so splines that differ only in their trimmed range are equal here.
bool ZuGeImpSplineEnt3d::isEqualTo(const ZuGeImpEntity3d& other, const ZuGeTol& tol) const {
  if (other.kind(true) != kind(true) || !other.isKindOf(geKindSpline)) return false;
  const auto& that = static_cast<const ZuGeImpSplineEnt3d&>(other);
  if (numControlPoints() != that.numControlPoints()) return false;
  for (int i = 0; i < numControlPoints(); ++i)
    if (!controlPoints_[i].isEqualTo(that.controlPoints_[i], tol)) return false;
  return knots_.isEqualTo(that.knots_);
}

ZuGeImpEntity3d& ZuGeImpSplineEnt3d::transformBy(const ZuGeMatrix3d& matrix) {
  for (int i = 0; i < controlPoints_.length(); ++i) controlPoints_[i].transformBy(matrix);
  // Scaling, for one, can change whether the points pass as a line or plane under a tolerance, so
  // the cached answers are dropped.
  knownFlags_ = 0;
  broadcastTransformed(this, matrix);
  return *this;
}

// Moving all points by one vector keeps a line a line and a plane a plane, so the cached answers
// stay. The matrix is built just for the broadcast.
ZuGeImpEntity3d& ZuGeImpSplineEnt3d::translateBy(const ZuGeVector3d& vector) {
  for (int i = 0; i < controlPoints_.length(); ++i) controlPoints_[i] += vector;
  ZuGeMatrix3d m;
  m.setToTranslation(vector);
  broadcastTransformed(this, m);
  return *this;
}

// Takes knot[order - 1], or the first knot if the spline is periodic or has too few knots for its
// order. For order 4 and the eight knots 0 to 7 this gives 3, and endKnotParam gives knot[8 - 4] =
// 4.
double ZuGeImpSplineEnt3d::startKnotParam() const {
  const int n = knots_.length();
  if (n == 0) return 0.0;
  const int o = order();
  if ((flags_ & periodicFlag) != 0 || o < 1 || o - 1 >= n || n - o < 0) return knots_[0];
  return knots_[o - 1];
}

double ZuGeImpSplineEnt3d::endKnotParam() const {
  const int n = knots_.length();
  if (n == 0) return 0.0;
  const int o = order();
  if ((flags_ & periodicFlag) != 0 || o < 1 || n - o < 0 || n - o >= n) return knots_[n - 1];
  return knots_[n - o];
}

// The ends of the current interval, which may be narrower than the range from startKnotParam to
// endKnotParam.
double ZuGeImpSplineEnt3d::startParam() const { return interval_.lowerBound(); }
double ZuGeImpSplineEnt3d::endParam() const { return interval_.upperBound(); }
ZuGePoint3d ZuGeImpSplineEnt3d::startPoint(ZuGePoint3d& point) const { return point = evalPoint(startParam()); }
ZuGePoint3d ZuGeImpSplineEnt3d::endPoint(ZuGePoint3d& point) const { return point = evalPoint(endParam()); }
int ZuGeImpSplineEnt3d::order() const { return degree() + 1; }

// The result is the degree minus the multiplicity: for a cubic, 2 at a simple knot, 0 at a triple
// one. Counting on a copy leaves the spline's own knot tolerance alone, and max keeps the divisor
// above zero.
int ZuGeImpSplineEnt3d::continuityAtKnot(int knotIndex, const ZuGeTol& tol) const {
  ZuGeKnotVector counting(knots_);
  counting.setTolerance(tol.equalPoint() / std::max(order(), 1));
  return order() - 1 - counting.multiplicityAt(knotIndex);
}

ZuGePoint3d ZuGeImpSplineEnt3d::controlPointAt(ZuGePoint3d& point, int index) const {
  return point = controlPoints_[index];
}

ZuGeImpSplineEnt3d& ZuGeImpSplineEnt3d::setControlPointAt(int index, const ZuGePoint3d& point) {
  controlPoints_[index] = point;
  // Clears only the known bits. The linear and planar bits in flags_ may hold an old answer, so
  // they count only while the matching known bit is set.
  knownFlags_ = static_cast<uint8_t>(knownFlags_ & ~(linearFlag | planarFlag));
  broadcastModified(this);
  return *this;
}

ZuGeImpSplineEnt3d& ZuGeImpSplineEnt3d::resetToKnotRange() {
  setInterval(ZuGeInterval(startKnotParam(), endKnotParam(), 1e-12), true);
  return *this;
}

ZuGeImpCurve3d& ZuGeImpSplineEnt3d::resetInterval() { return resetToKnotRange(); }

void ZuGeImpSplineEnt3d::getInterval(ZuGeInterval& interval, bool extendLower, bool extendUpper) const {
  interval = interval_;
  if (extendLower) interval.setLower(startKnotParam());
  if (extendUpper) interval.setUpper(endKnotParam());
}

void ZuGeImpSplineEnt3d::getInterval(ZuGeInterval& interval, ZuGePoint3d& start, ZuGePoint3d& end) const {
  startPoint(start);
  endPoint(end);
  getInterval(interval, false, false);
}

// A periodic spline has to span its whole knot range; a narrower interval makes it an ordinary
// one, and a later full interval does not bring the flag back. isPeriodic relies on this when it
// takes the interval length as the period.
ZuGeImpCurve3d& ZuGeImpSplineEnt3d::setInterval(const ZuGeInterval& interval, bool notify) {
  double period = 0.0;
  if (isPeriodic(period, false)) {
    const double t = interval.tolerance();
    // Must be worked out before the flag is cleared, since startKnotParam and endKnotParam may
    // pick other knots once periodicFlag is gone.
    const bool full = interval.isBoundedBelow() && std::fabs(interval.lowerBound() - startKnotParam()) <= t &&
                      interval.isBoundedAbove() && std::fabs(interval.upperBound() - endKnotParam()) <= t;
    if (!full) {
      flags_ = static_cast<uint8_t>(flags_ & ~periodicFlag);
      broadcastModified(this);
    }
  }
  interval_ = interval;
  if (notify) broadcastParameterChanged(this);
  return *this;
}

bool ZuGeImpSplineEnt3d::isPeriodic(double& period, bool) const {
  if ((flags_ & periodicFlag) == 0) return false;
  period = endParam() - startParam();
  return true;
}

// Knots and control points are reversed together; reversing one alone would in general describe a
// different curve.
ZuGeImpCurve3d& ZuGeImpSplineEnt3d::reverseParam() {
  knots_.reverse();
  reverseArray(controlPoints_);
  broadcastModified(this);
  return *this;
}

bool ZuGeImpSplineEnt3d::isClosed(const ZuGeTol& tol) const {
  ZuGePoint3d s, e;
  if (startPoint(s).isEqualTo(endPoint(e), tol)) return true;
  // Over the full range the control polygon can decide too. An end knot repeated order times makes
  // the curve meet its end control point, so the first and last control points can replace the
  // evaluated ends. A periodic spline is tested for this at the start knot only.
  if (!(interval_ == ZuGeInterval(startKnotParam(), endKnotParam(), 1e-12))) return false;
  const int n = knots_.length(), o = order();
  if (n == 0 || controlPoints_.isEmpty()) return false;
  if (knots_.multiplicityAt(0) < o) return false;
  if ((flags_ & periodicFlag) == 0 && knots_.multiplicityAt(n - 1) < o) return false;
  return controlPoints_[0].isEqualTo(controlPoints_[controlPoints_.length() - 1], tol);
}

bool ZuGeImpSplineEnt3d::isLinear(ZuGeLine3d& line, const ZuGeTol& tol) const {
  // A cached no returns at once, whatever tol is passed. A cached yes still has to fit again,
  // because the caller expects line to be filled.
  if ((knownFlags_ & linearFlag) != 0 && (flags_ & linearFlag) == 0) return false;
  const bool answer = fitLine(controlPoints_, line, tol.equalPoint());
  knownFlags_ |= linearFlag;
  flags_ = static_cast<uint8_t>(answer ? flags_ | linearFlag : flags_ & ~linearFlag);
  return answer;
}

bool ZuGeImpSplineEnt3d::isPlanar(ZuGePlane& plane, const ZuGeTol& tol) const {
  // Same caching as in isLinear, kept under the planar bit.
  if ((knownFlags_ & planarFlag) != 0 && (flags_ & planarFlag) == 0) return false;
  const bool answer = fitPlane(controlPoints_, plane, tol.equalPoint());
  knownFlags_ |= planarFlag;
  flags_ = static_cast<uint8_t>(answer ? flags_ | planarFlag : flags_ & ~planarFlag);
  return answer;
}

// On true the caller owns the entity handed back; on false it is null. A spline without knots or
// control points yields a clone of itself.
bool ZuGeImpSplineEnt3d::isDegenerate(ZuGeImpEntity3d*& degenerateEntity, const ZuGeTol& tol) const {
  degenerateEntity = nullptr;
  if (knots_.isEmpty() || controlPoints_.isEmpty()) {
    degenerateEntity = static_cast<ZuGeImpEntity3d*>(clone());
    return degenerateEntity != nullptr;
  }
  const double lower = interval_.lowerBound(), upper = interval_.upperBound();
  const ZuGePoint3d p = evalPoint(lower), q = evalPoint(upper);
  // A position replaces the spline when the interval is under a ten-thousandth of the knot span
  // and its ends coincide: for knots from 0 to 10, shorter than 0.001. Coinciding ends alone would
  // also fit a closed curve.
  if ((knots_[knots_.length() - 1] - knots_[0]) * 1e-4 > upper - lower && p.isEqualTo(q, tol)) {
    auto* position = newGeometryObject<ZuGeImpPosition3d>(this, p);
    if (position != nullptr) position->setStoredKind(is2d() ? -geKindPosition2d : geKindPosition);
    degenerateEntity = position;
  }
  for (int i = 0; i < knots_.length(); ++i) {
    const ZuGeImpPointOnCurve3d at(*this, knots_[i]);
    // A vanishing first derivative at a knot takes precedence over the position found above, which
    // is deleted before its pointer is overwritten.
    if (at.derivative(1).isZeroLength(tol)) {
      delete degenerateEntity;
      degenerateEntity = static_cast<ZuGeImpEntity3d*>(clone());
      break;
    }
  }
  return degenerateEntity != nullptr;
}

// Builds the entity just to read its kind. degenerateKind stays untouched when the answer is
// false.
bool ZuGeImpSplineEnt3d::isDegenerate(int& degenerateKind, const ZuGeTol& tol) const {
  ZuGeImpEntity3d* entity = nullptr;
  if (!isDegenerate(entity, tol) || entity == nullptr) return false;
  degenerateKind = entity->kind(true);
  delete entity;
  return true;
}

void ZuGeImpSplineEnt3d::getBoundBlock(ZuGeImpBoundBlock3d& out, int dimension, const ZuGeInterval& range,
                                       bool orthogonal) const {
  ZuGeImpCurve3d::getBoundBlock(out, dimension, range, orthogonal);
  if (orthogonal || controlPoints_.isEmpty()) return;
  // Order 1 makes findKnotSpan search from the first knot to the last, the range that
  // startKnotParam and endKnotParam report for a periodic spline.
  const int o = (flags_ & periodicFlag) != 0 ? 1 : order();
  const double tolerance = knots_.tolerance();
  int first = 0, end = controlPoints_.length();
  ZuGeInterval span(1e-12);
  // Span i is shaped by control points i - degree to i. For a cubic with knots 0,0,0,0,1,2,3,3,3,3
  // trimmed to [1.5, 1.8], both ends fall in span 4, so first is 1 and end is 5, which selects
  // points 1 to 4.
  if (startParam() > startKnotParam() + tolerance) first = knots_.findKnotSpan(o, startParam(), span) - degree();
  if (endKnotParam() - tolerance > endParam()) end = knots_.findKnotSpan(o, endParam(), span) + 1;
  first = std::clamp(first, 0, controlPoints_.length() - 1);
  // first is limited beforehand, so first + 1 cannot exceed the length, as std::clamp requires,
  // and at least one point remains.
  end = std::clamp(end, first + 1, controlPoints_.length());
  ZuGePoint3d lo = controlPoints_[first], hi = lo;
  for (int i = first; i < end; ++i) {
    const ZuGePoint3d& p = controlPoints_[i];
    lo.set(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
    hi.set(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
  }
  out.enlarge(1e-8);
  ZuGePoint3d mn, mx;
  out.getMinMaxPoints(mn, mx);
  // Intersects the two boxes axis by axis: a base range of 0 to 5 and a polygon range of 1 to 7
  // leave 1 to 5.
  mn.set(std::max(mn.x, lo.x), std::max(mn.y, lo.y), std::max(mn.z, lo.z));
  mx.set(std::min(mx.x, hi.x), std::min(mx.y, hi.y), std::min(mx.z, hi.z));
  out.set(mn, mx);
}

void ZuGeImpSplineEnt3d::getSamplePoints(double fromParam, double toParam, double approxEps, PoC& poc,
                                         GeometryArray<ZuGePoint3d>& points, GeometryArray<double>& params,
                                         GeometryArray<ZuGeVector3d>* firstDerivatives,
                                         GeometryArray<ZuGeVector3d>* secondDerivatives) const {
  if (degree() != 1) {
    ZuGeImpCurve3d::getSamplePoints(fromParam, toParam, approxEps, poc, points, params, firstDerivatives,
                                    secondDerivatives);
    return;
  }
  points.setLength(0);
  params.setLength(0);
  if (firstDerivatives != nullptr) firstDerivatives->setLength(0);
  if (secondDerivatives != nullptr) secondDerivatives->setLength(0);
  poc.setCurve(this);
  // Appends to each requested array in one step, so an index refers to the same sample in all of
  // them.
  auto take = [&](double t, const ZuGePoint3d* known) {
    const ZuGePoint3d p = known != nullptr ? *known : poc.pointAt(t);
    if (known != nullptr) poc.setParam(t, p);
    points.append(p);
    params.append(t);
    if (firstDerivatives != nullptr) firstDerivatives->append(poc.derivative(1));
    if (secondDerivatives != nullptr) secondDerivatives->append(poc.derivative(2));
  };
  // Taking the start first also guarantees that points[length - 1] exists in the comparisons
  // below.
  take(fromParam, nullptr);
  const int n = knots_.length();
  int k = 0;
  while (k < n && !(knots_[k] > fromParam)) ++k;
  // The vertices up to `to`, then the point at `to` itself.
  for (int c = k + (n - controlPoints_.length()) / 2; c >= 0 && c < controlPoints_.length() && k < n; ++c, ++k) {
    if (knots_[k] >= toParam) break;
    if (!controlPoints_[c].isEqualTo(points[points.length() - 1], GeometryTolerance))
      take(knots_[k], &controlPoints_[c]);
  }
  const ZuGePoint3d last = evalPoint(toParam);
  // An empty or reversed range adds nothing here, so fromParam equal to toParam yields a single
  // sample.
  if (toParam > fromParam && !last.isEqualTo(points[points.length() - 1], GeometryTolerance)) take(toParam, nullptr);
}
