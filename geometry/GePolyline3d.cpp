/*
 * Implements a polyline as a degree-one curve whose knots are running chord lengths, so a
 * parameter is the distance travelled from the first vertex. Evaluation finds the knot span
 * holding a parameter and interpolates between its two vertices. Most queries build on this, while
 * point location and closest-point searches walk the segments and turn the best one back into a
 * parameter. Whoever changes vertex spacing must call recomputeKnots and then resetInterval, in
 * that order, because the interval is read from the last knot.
 */
#include "geometry/GePolyline3d.h"

#include <algorithm>
#include <cmath>

#include "geometry/GeBoundBlock3d.h"
#include "geometry/GeLinearEnt3d.h"
#include "geometry/GePlane.h"
#include "geometry/GePointEnt3d.h"

ZuGeImpPolyline3d::ZuGeImpPolyline3d() noexcept {
  setStoredKind(geKindPolyline);
  flags_ = 0;
  knownFlags_ = 4;
}

ZuGeImpPolyline3d::ZuGeImpPolyline3d(const ZuGePoint3d* vertices, int count) noexcept : ZuGeImpPolyline3d() {
  // A count of zero or less, or a failed allocation, leaves an empty polyline. Otherwise vertices
  // must point to at least count points.
  if (count <= 0 || !controlPoints_.setLength(count)) return;
  for (int i = 0; i < count; ++i) controlPoints_[i] = vertices[i];
  // Vertices without matching knots cannot be evaluated, so they are dropped if the knots cannot
  // be allocated.
  if (!recomputeKnots()) controlPoints_.setLength(0);
  resetInterval();
}

ZuGeImpPolyline3d::ZuGeImpPolyline3d(const ZuGeImpPolyline3d& other) noexcept : ZuGeImpSplineEnt3d(other) {}

ZuGeImpPolyline3d& ZuGeImpPolyline3d::operator=(const ZuGeImpPolyline3d& other) noexcept {
  if (this == &other) return *this;
  ZuGeImpSplineEnt3d::operator=(other);
  broadcastModified(this);
  return *this;
}

// Sets each knot to the previous one plus the distance between the two vertices. Vertices (0,0,0),
// (3,4,0), (3,4,2) give knots 0, 5, 7. Coinciding neighbours give equal knots, so code that
// divides by a knot difference must expect zero.
bool ZuGeImpPolyline3d::recomputeKnots() {
  const int n = controlPoints_.length();
  if (!knots_.setLength(n)) return false;
  for (int i = 0; i < n; ++i)
    knots_[i] = i == 0 ? 0.0 : knots_[i - 1] + controlPoints_[i].distanceTo(controlPoints_[i - 1]);
  broadcastModified(this);
  return true;
}

// Binary search for the last span whose start knot is not above param. The result stays within 0
// and n - 2, so parameters before the start or past the end map to the first or last span. With
// knots 0, 5, 5, 9 and param 5 it returns 2, stepping over the zero-length span. Fewer than two
// knots give -1.
int ZuGeImpPolyline3d::findKnotSpan(double param) const noexcept {
  const int n = knots_.length();
  if (n < 2) return -1;
  int lo = 0, hi = n - 2;
  while (lo < hi) {
    // Rounds up: with lo and hi adjacent, rounding down would give mid equal to lo, and the loop
    // would not end.
    const int mid = (lo + hi + 1) / 2;
    if (knots_[mid] <= param) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

bool ZuGeImpPolyline3d::isKindOf(int kindCode, bool handleKind) const {
  if (handleKind) {
    if (kindCode == (is2d() ? 34 : geKindPolyline)) return true;
  } else if (kindCode == geKindPolyline) {
    return true;
  }
  return ZuGeImpSplineEnt3d::isKindOf(kindCode, handleKind);
}

int ZuGeImpPolyline3d::kind(bool handleKind) const { return handleKind ? handleKindCode() : geKindPolyline; }

ZuGeImpObject* ZuGeImpPolyline3d::copy(const void* owner) const {
  return newGeometryObject<ZuGeImpPolyline3d>(owner, *this);
}
ZuGeImpObject* ZuGeImpPolyline3d::clone() const { return cloneGeometryObject<ZuGeImpPolyline3d>(*this); }

bool ZuGeImpPolyline3d::isEqualTo(const ZuGeImpEntity3d& other, const ZuGeTol& tol) const {
  if (other.kind(true) != kind(true) || !other.isKindOf(geKindPolyline)) return false;
  const auto& that = static_cast<const ZuGeImpPolyline3d&>(other);
  // Vertices are compared pairwise in order, so the same shape run backwards is not equal. The
  // interval plays no part.
  if (that.controlPoints_.length() != controlPoints_.length()) return false;
  for (int i = 0; i < controlPoints_.length(); ++i)
    if (!controlPoints_[i].isEqualTo(that.controlPoints_[i], tol)) return false;
  return true;
}

ZuGeImpEntity3d& ZuGeImpPolyline3d::transformBy(const ZuGeMatrix3d& matrix) {
  for (int i = 0; i < controlPoints_.length(); ++i) controlPoints_[i].transformBy(matrix);
  broadcastTransformed(this, matrix);
  return *this;
}

// ---- intervals ----

void ZuGeImpPolyline3d::getInterval(ZuGeInterval& interval, bool, bool) const { interval = interval_; }

ZuGeImpCurve3d& ZuGeImpPolyline3d::resetInterval() {
  // Covers the whole polyline; an empty one gets the interval from 0 to 0.
  interval_.set(0.0, knots_.length() > 0 ? knots_[knots_.length() - 1] : 0.0);
  broadcastParameterChanged(this);
  return *this;
}

ZuGeImpCurve3d& ZuGeImpPolyline3d::setInterval(const ZuGeInterval& interval, bool notify) {
  interval_ = interval;
  if (notify) broadcastParameterChanged(this);
  return *this;
}

ZuGeImpCurve3d& ZuGeImpPolyline3d::reverseParam() {
  const int n = controlPoints_.length();
  // Swaps the vertices from both ends towards the middle; with an odd count the middle one stays.
  for (int i = 0; i < n / 2; ++i) {
    const ZuGePoint3d t = controlPoints_[i];
    controlPoints_[i] = controlPoints_[n - 1 - i];
    controlPoints_[n - 1 - i] = t;
  }
  // Reversal changes the order of the chords, so the knots cannot be kept: 0, 5, 7 becomes 0, 2,
  // 7.
  recomputeKnots();
  resetInterval();
  return *this;
}

// ---- evaluation ----

void ZuGeImpPolyline3d::evaluate(int, ZuGeCurveEvalRecord& record, const void*) const {
  // The evaluator data is built once per record and reused for later parameters. It goes stale
  // when the polyline or the record's matrix changes, so the record's owner has to release it
  // then, as ZuGeImpPointOnCurve3d does.
  if (record.evalData == nullptr) {
    auto* data = newGeometryObject<ZuGePolylineEvalData>(this);
    if (data == nullptr) return;
    if (record.matrix != nullptr) {
      // The transformed copy keeps the original knots, so the record's parameter still addresses
      // the same place on it. Without a matrix no copy is made and this polyline is read directly.
      data->polyline = *this;
      data->polyline.transformBy(*record.matrix);
      data->transformed = true;
    }
    record.evalData = data;
  }
  const auto* data = static_cast<const ZuGePolylineEvalData*>(record.evalData);
  const ZuGeImpPolyline3d& p = data->transformed ? data->polyline : *this;
  const int i = p.findKnotSpan(record.param);
  if (i < 0) {
    // One vertex (or none): the point itself, at rest.
    record.setPoint(p.controlPoints_.length() > 0 ? p.controlPoints_[0] : ZuGePoint3d());
    for (int k = 1; k <= 3; ++k) record.setDerivative(k, ZuGeVector3d());
    return;
  }
  const double h = p.knots_[i + 1] - p.knots_[i];
  const ZuGeVector3d d = p.controlPoints_[i + 1] - p.controlPoints_[i];
  // The fraction is not clamped, so a parameter beyond the ends extends the first or last segment:
  // with knots 0, 5 and param 6, t is 1.2. A zero-length span uses its start vertex.
  const double t = h > 0.0 ? (record.param - p.knots_[i]) / h : 0.0;
  record.setPoint(p.controlPoints_[i] + d * t);
  // Divides by the knot span because the derivative is taken by parameter, not by fraction. Where
  // the span equals the chord length, this is a unit vector.
  record.setDerivative(1, h > 0.0 ? d / h : ZuGeVector3d());
  // Straight segments have no higher derivatives. Storing the zeros explicitly marks them as
  // evaluated.
  record.setDerivative(2, ZuGeVector3d());
  record.setDerivative(3, ZuGeVector3d());
}

// Evaluates through a temporary record without a matrix, so nothing is cached between calls. The
// derivatives array is emptied first and receives at most three entries, the first derivative at
// index 0.
ZuGePoint3d ZuGeImpPolyline3d::evalPoint(double param, int numDeriv, GeometryArray<ZuGeVector3d>& derivatives) const {
  ZuGeCurveEvalRecord record;
  record.param = param;
  evaluate(numDeriv, record, nullptr);
  derivatives.setLength(0);
  for (int i = 1; i <= numDeriv && i <= 3; ++i) derivatives.append(record.getDerivative(i));
  const ZuGePoint3d p = record.getPoint();
  record.releaseMatrix();
  return p;
}

// ---- point queries ----

bool ZuGeImpPolyline3d::locatePoint(const ZuGePoint3d& p, int& segment, double& fraction,
                                    const ZuGeTol& tol) const noexcept {
  // Finds the segment that passes closest to p within tolerance and how far along it p lies.
  // segment and fraction are written only when the result is true.
  const double e = tol.equalPoint();
  const int n = controlPoints_.length();
  if (n == 1) {
    if (!p.isEqualTo(controlPoints_[0], tol)) return false;
    segment = 0;
    fraction = 0.0;
    return true;
  }
  bool found = false;
  double best = 0.0;
  for (int i = 0; i + 1 < n; ++i) {
    const ZuGePoint3d& a = controlPoints_[i];
    const ZuGePoint3d& b = controlPoints_[i + 1];
    bool outside = false;
    for (int c = 0; c < 3 && !outside; ++c)
      outside = p[c] < std::min(a[c], b[c]) - e || p[c] > std::max(a[c], b[c]) + e;
    if (outside) continue;
    const ZuGeVector3d w = p - a, d = b - a;
    const double dd = d.dotProduct(d), wd = w.dotProduct(d), ww = w.dotProduct(w);
    // A segment of practically no length has no direction, and dd is a divisor below.
    if (dd < 1e-199) continue;
    const ZuGeVector3d cross = w.crossProduct(d);
    // The squared cross product over dd is the squared distance from the line; multiplying by dd
    // instead avoids a division. A point beyond the segment's end is rejected, while one before
    // its start passes if it is within tolerance of the start vertex.
    if (cross.dotProduct(cross) > e * e * dd || wd > dd || (wd < 0.0 && ww > e * e)) continue;
    // Squared distance from the segment's line. For a segment from (0,0,0) to (10,0,0) and p =
    // (4,0.001,0), dd is 100, wd is 40 and q is about 1e-6, with a fraction of about 0.4.
    const double q = (dd * ww - wd * wd) / dd;
    // The strict comparison keeps the earlier segment on a tie, for instance at a shared vertex.
    if (!found || q < best) {
      best = q;
      segment = i;
      const double len = std::sqrt(dd);
      fraction = len < e ? 0.0 : std::min(1.0, std::sqrt(ww) / len);
      found = true;
    }
  }
  if (found) return true;
  // Catches a point slightly past the last vertex, which the end test above rejects, and also
  // polylines whose segments were skipped as too short.
  if (n >= 2 && p.isEqualTo(controlPoints_[n - 1], tol)) {
    segment = n - 2;
    fraction = 1.0;
    return true;
  }
  return false;
}

bool ZuGeImpPolyline3d::isOn(const ZuGePoint3d& point, const ZuGeTol& tol) const {
  int i = 0;
  double t = 0.0;
  return locatePoint(point, i, t, tol);
}

bool ZuGeImpPolyline3d::isOn(const ZuGePoint3d& point, double& param, const ZuGeTol& tol) const {
  int i = 0;
  double t = 0.0;
  if (!locatePoint(point, i, t, tol)) return false;
  // Blends the two knots of the segment: with knots 0, 5, 7, segment 1 and fraction 0.5 the
  // parameter is 6. A single vertex has no second knot and uses its only one.
  param = knots_.length() > i + 1 ? knots_[i + 1] * t + knots_[i] * (1.0 - t) : (knots_.length() > 0 ? knots_[0] : 0.0);
  return true;
}

double ZuGeImpPolyline3d::paramOf(const ZuGePoint3d& point, const ZuGeTol& tol) const {
  // Minus one signals that the point is not on the polyline. It cannot be confused with a hit on
  // knots made by recomputeKnots, which start at 0.
  double param = -1.0;
  return isOn(point, param, tol) ? param : -1.0;
}

bool ZuGeImpPolyline3d::isOn(double param, const ZuGeTol& tol) const {
  if (knots_.length() == 0) return false;
  // Tests against the full knot range and not against interval_, with the point tolerance allowed
  // at both ends.
  return param >= knots_[0] - tol.equalPoint() && param <= knots_[knots_.length() - 1] + tol.equalPoint();
}

void ZuGeImpPolyline3d::getClosestPointTo(const ZuGePoint3d& point, PoC& onThis, const ZuGeTol& tol) const {
  // Per segment: the projected form with no direction.
  getProjClosestPointTo(point, ZuGeVector3d(), onThis, tol);
}

void ZuGeImpPolyline3d::getProjClosestPointTo(const ZuGePoint3d& point, const ZuGeVector3d& direction, PoC& onThis,
                                              const ZuGeTol& tol) const {
  onThis.setCurve(this);
  const int n = controlPoints_.length();
  // The curve is already set at this point, but the parameter in onThis stays as it was.
  if (n == 0 || knots_.length() != n) return;
  const ZuGeVector3d a = direction.normal(GeometryTolerance);
  // A zero direction switches the projection off, which turns the search into the ordinary
  // closest-point one.
  const bool useDirection = !a.isZeroLength(GeometryTolerance);
  const double lo = interval_.lowerBound(), hi = interval_.upperBound();
  // Squared distance with the component along the direction removed. For w = (3,4,0) and direction
  // (1,0,0) this is 25 - 9 = 16.
  auto across = [&](const ZuGeVector3d& w) {
    const double along = useDirection ? w.dotProduct(a) : 0.0;
    return w.dotProduct(w) - along * along;
  };
  // Only the part of the polyline inside its interval takes part.
  auto pointAt = [&](double s) { return evalPoint(s); };
  // The interval's lower end is the first candidate, so there is a result even if no segment
  // overlaps the interval. Later offers must be strictly better to replace it.
  double bestParam = lo;
  ZuGePoint3d bestPoint = pointAt(lo);
  double best = across(bestPoint - point);
  auto offer = [&](double s, const ZuGePoint3d& p, double value) {
    if (value < best) {
      best = value;
      bestParam = s;
      bestPoint = p;
    }
  };
  const ZuGePoint3d endPoint = pointAt(hi);
  offer(hi, endPoint, across(endPoint - point));
  for (int i = 0; i + 1 < n; ++i) {
    double s0 = knots_[i], s1 = knots_[i + 1];
    // Segments outside the interval are skipped, and those crossing a bound are cut there, points
    // and parameters alike, so that the fraction f below fits both.
    if (s1 < lo || s0 > hi) continue;
    const ZuGePoint3d p0 = s0 < lo ? pointAt(lo) : controlPoints_[i];
    const ZuGePoint3d p1 = s1 > hi ? pointAt(hi) : controlPoints_[i + 1];
    s0 = std::max(s0, lo);
    s1 = std::min(s1, hi);
    const ZuGeVector3d w0 = p0 - point, w1 = p1 - point;
    const double b0 = across(w0), b1 = across(w1);
    // Together with b0 and b1 this gives the squared length of the segment, seen across the
    // direction, as b1 - 2c + b0, without forming the projected points.
    const double c = w0.dotProduct(w1) - (useDirection ? w0.dotProduct(a) * w1.dotProduct(a) : 0.0);
    const double dd = b1 - 2.0 * c + b0;
    // The two factors have opposite signs when the perpendicular foot lies between the ends. For
    // the point (4,3,0) and a segment from (0,0,0) to (10,0,0), b0 is 25, b1 is 45, c is -15 and
    // dd is 100, so f is 0.4 and value is 9.
    if ((b1 - c) * (c - b0) <= 0.0 && dd > 0.0) {
      // The foot across the direction lies within the segment.
      double f = (b0 - c) / dd;
      if (std::fabs(dd) < tol.equalPoint() * tol.equalPoint()) f = 0.0;
      f = std::clamp(f, 0.0, 1.0);
      // Rounding can push the difference slightly below zero when the point is on the segment.
      const double value = std::max(0.0, (b1 * b0 - c * c) / dd);
      offer(s0 + (s1 - s0) * f, p0 + (p1 - p0) * f, value);
    }
    offer(s1, p1, b1);
  }
  // Hands over the point along with its parameter, so that reading it from onThis needs no further
  // evaluation.
  onThis.setParam(bestParam, bestPoint);
}

void ZuGeImpPolyline3d::getClosestPointTo(const ZuGeImpCurve3d& curve, PoC& onThis, PoC& onOther,
                                          const ZuGeTol& tol) const {
  const int n = controlPoints_.length();
  // The base class handles polylines without a segment, and composite curves as the other operand.
  if (n < 2 || knots_.length() != n || curve.isKindOf(geKindCompositeCurve)) {
    ZuGeImpCurve3d::getClosestPointTo(curve, onThis, onOther, tol);
    return;
  }
  onThis.setCurve(this);
  onOther.setCurve(&curve);
  const double lo = interval_.lowerBound(), hi = interval_.upperBound();
  double best = 1e300, bestThis = lo, bestOther = 0.0;
  for (int i = 0; i + 1 < n; ++i) {
    // Clips the segment to the interval. An empty overlap gives s1 below s0 and is skipped.
    const double s0 = std::max(knots_[i], lo), s1 = std::min(knots_[i + 1], hi);
    if (s1 < s0) continue;
    const ZuGePoint3d a = evalPoint(s0), b = evalPoint(s1);
    const ZuGeImpLinearEnt3d segment(a, b, true, true);
    // Both are linked to curves, one of them to the local segment. Being declared after it, they
    // are destroyed first and unlink while it still exists; only numbers leave the loop.
    ZuGeImpPointOnCurve3d onSegment, onCurve;
    segment.getClosestPointTo(curve, onSegment, onCurve, tol);
    const double d = onSegment.point().distanceTo(onCurve.point());
    if (d < best) {
      best = d;
      // The parameter on the segment is taken as a fraction from 0 to 1 and mapped back to the
      // knots: with s0 = 5, s1 = 7 and 0.25 the result is 5.5.
      bestThis = s0 + (s1 - s0) * std::clamp(onSegment.param(), 0.0, 1.0);
      bestOther = onCurve.param();
    }
  }
  onThis.setParam(bestThis);
  onOther.setParam(bestOther);
}

// ---- measures and shape ----

bool ZuGeImpPolyline3d::isPeriodic(double& period, bool) const {
  period = 0.0;
  return false;
}

double ZuGeImpPolyline3d::length(double fromParam, double toParam, double) const {
  // Knots are chord lengths; a segment of zero length adds nothing.
  return std::fabs(toParam - fromParam);
}

double ZuGeImpPolyline3d::paramAtLength(double datumParam, double length, bool forward, double) const {
  // Since parameters measure length, the offset is applied directly. The result is not limited to
  // the interval.
  return forward ? datumParam + length : datumParam - length;
}

bool ZuGeImpPolyline3d::isDegenerate(int& degenerateKind, const ZuGeTol& tol) const {
  const int n = controlPoints_.length();
  // Degenerate means that the vertices coincide with the first within tolerance. With no vertices
  // or just one the loop finds nothing to object to, so the answer is true as well.
  for (int i = 1; i < n; ++i)
    if (!controlPoints_[i].isEqualTo(controlPoints_[0], tol)) return false;
  degenerateKind = is2d() ? geKindPosition2d : geKindPosition;
  return true;
}

bool ZuGeImpPolyline3d::isDegenerate(ZuGeImpEntity3d*& degenerateEntity, const ZuGeTol& tol) const {
  degenerateEntity = nullptr;
  int k = 0;
  if (!isDegenerate(k, tol)) return false;
  degenerateEntity =
      newGeometryObject<ZuGeImpPosition3d>(this, controlPoints_.length() > 0 ? controlPoints_[0] : ZuGePoint3d());
  // On success the caller receives a new position object. A failed allocation is reported as
  // false, with the pointer null.
  return degenerateEntity != nullptr;
}

void ZuGeImpPolyline3d::split(double param, ZuGeImpCurve3d*& piece1, ZuGeImpCurve3d*& piece2) const {
  // Both outputs stay null if there is no segment to split or an allocation fails.
  piece1 = piece2 = nullptr;
  const int i = findKnotSpan(param);
  if (i < 0) return;
  const double h = knots_[i + 1] - knots_[i];
  const ZuGePoint3d x =
      controlPoints_[i] + (controlPoints_[i + 1] - controlPoints_[i]) * (h > 0.0 ? (param - knots_[i]) / h : 0.0);
  auto* first = newGeometryObject<ZuGeImpPolyline3d>(this);
  auto* second = newGeometryObject<ZuGeImpPolyline3d>(this);
  const int n = controlPoints_.length();
  // The short-circuit order matters: the pointers are tested before they are used. The first piece
  // takes vertices 0 to i plus the split point, the second the split point plus the rest.
  bool ok = first != nullptr && second != nullptr && first->controlPoints_.setLength(i + 2) &&
            first->knots_.setLength(i + 2) && second->controlPoints_.setLength(n - i) &&
            second->knots_.setLength(n - i);
  if (ok) {
    // The pieces keep the parent's knots, with the split parameter inserted.
    for (int k = 0; k <= i; ++k) {
      first->controlPoints_[k] = controlPoints_[k];
      first->knots_[k] = knots_[k];
    }
    first->controlPoints_[i + 1] = x;
    first->knots_[i + 1] = param;
    // With knots 0, 5, 7 and a split at 6, i is 1: the first piece gets knots 0, 5, 6 and the
    // second 6, 7. Parameters therefore mean the same place on the pieces as on the parent.
    second->controlPoints_[0] = x;
    second->knots_[0] = param;
    for (int k = i + 1; k < n; ++k) {
      second->controlPoints_[k - i] = controlPoints_[k];
      second->knots_[k - i] = knots_[k];
    }
    first->interval_.set(first->knots_[0], param);
    second->interval_.set(param, second->knots_[n - i - 1]);
    // The pieces were constructed with the 3D kind, so a 2D parent has to set theirs again.
    if (is2d()) {
      first->setStoredKind(-34);
      second->setStoredKind(-34);
    }
    piece1 = first;
    piece2 = second;
    return;
  }
  // Either pointer may be null here, which delete accepts.
  delete first;
  delete second;
}

void ZuGeImpPolyline3d::getBoundBlock(ZuGeImpBoundBlock3d& out, int, const ZuGeInterval& range, bool) const {
  const int n = controlPoints_.length();
  if (n == 0) return;
  // A side on which the range is unbounded falls back to the polyline's own interval.
  const double lo = range.isBoundedBelow() ? range.lowerBound() : interval_.lowerBound();
  const double hi = range.isBoundedAbove() ? range.upperBound() : interval_.upperBound();
  ZuGePoint3d mn = evalPoint(lo), mx = mn;
  auto include = [&](const ZuGePoint3d& p) {
    for (int c = 0; c < 3; ++c) {
      mn[c] = std::min(mn[c], p[c]);
      mx[c] = std::max(mx[c], p[c]);
    }
  };
  // Coordinates vary linearly between vertices, so the extremes lie at the two range ends or at a
  // vertex strictly between them. Nothing else needs to be examined.
  include(evalPoint(hi));
  for (int i = 0; i < n && i < knots_.length(); ++i)
    if (knots_[i] > lo && knots_[i] < hi) include(controlPoints_[i]);
  out.set(mn, mx);
  // Adds a small margin, since a polyline lying in a coordinate plane would otherwise give a box
  // of no thickness.
  out.enlarge(1e-8);
}

void ZuGeImpPolyline3d::getSamplePoints(double fromParam, double toParam, double, PoC&,
                                        GeometryArray<ZuGePoint3d>& points, GeometryArray<double>& params,
                                        GeometryArray<ZuGeVector3d>* firstDerivatives,
                                        GeometryArray<ZuGeVector3d>* secondDerivatives) const {
  points.setLength(0);
  params.setLength(0);
  if (firstDerivatives != nullptr) firstDerivatives->setLength(0);
  if (secondDerivatives != nullptr) secondDerivatives->setLength(0);
  // Written as a negation so that a NaN bound is rejected too. The output arrays are already empty
  // by then.
  if (!(fromParam <= toParam)) return;
  GeometryArray<ZuGeVector3d> d(1, 1);
  // Appends one sample and reports whether that worked; a false result ends the sampling with what
  // has been gathered so far. The second derivative is zero on straight segments.
  auto emit = [&](double s) {
    const ZuGePoint3d p = evalPoint(s, 1, d);
    return appendSample(points, params, firstDerivatives, secondDerivatives, p, s,
                        d.length() > 0 ? d[0] : ZuGeVector3d(), ZuGeVector3d());
  };
  if (!emit(fromParam)) return;
  // Straight segments need no samples between their vertices. The strict comparisons keep the ends
  // from appearing twice: from 2 to 7 with knots 0, 5, 7 the samples are 2, 5, 7. At an inner
  // vertex the derivative is that of the segment starting there.
  for (int i = 0; i < knots_.length(); ++i)
    if (knots_[i] > fromParam && knots_[i] < toParam && !emit(knots_[i])) return;
  if (toParam > fromParam) emit(toParam);
}

ZuGeImpEntity3d* ZuGeImpPolyline3d::orthoProject(const ZuGeImpPlanarEnt& plane, const ZuGeVector3d& direction,
                                                 const ZuGeTol&) const {
  auto* copy = newGeometryObject<ZuGeImpPolyline3d>(this, *this);
  if (copy == nullptr) return nullptr;
  const ZuGeVector3d m = plane.normal();
  const ZuGePoint3d o = plane.pointOnPlane();
  const double along = direction.dotProduct(m);
  if (along != 0.0 && std::isfinite(along))
    for (int i = 0; i < copy->controlPoints_.length(); ++i) {
      ZuGePoint3d& v = copy->controlPoints_[i];
      // Slides the vertex along the direction until it meets the plane. With the plane z = 0,
      // normal (0,0,1), direction (1,0,1) and v = (2,0,3), the factor is 3 and v becomes (-1,0,0).
      v -= direction * ((v - o).dotProduct(m) / along);
    }
  // Projection changes the chord lengths, so the copied knots no longer fit.
  if (!copy->recomputeKnots()) {
    delete copy;
    return nullptr;
  }
  // The copied interval refers to the old knots; the result spans its full new length instead.
  copy->resetInterval();
  return copy;
}

// ---- spline slots ----

int ZuGeImpPolyline3d::degree() const { return 1; }
int ZuGeImpPolyline3d::order() const { return 1; }
bool ZuGeImpPolyline3d::passesThroughControlPoints() const { return true; }
// Writes the result to the argument and returns it as well. Takes the first vertex whatever
// interval_ says, and a default point when there are none; endPoint does the same with the last
// vertex.
ZuGePoint3d ZuGeImpPolyline3d::startPoint(ZuGePoint3d& point) const {
  return point = controlPoints_.isEmpty() ? ZuGePoint3d() : controlPoints_[0];
}
ZuGePoint3d ZuGeImpPolyline3d::endPoint(ZuGePoint3d& point) const {
  return point = controlPoints_.isEmpty() ? ZuGePoint3d() : controlPoints_[controlPoints_.length() - 1];
}
