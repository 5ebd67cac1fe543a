// The generic closest-point bodies of the curve base: the point search, the
// two-curve search with its Newton stage, the closest approach to a line, the
// projected point search, the foot of a perpendicular, the coplanarity test,
// and the generic length, parameter at length, closedness and bound block.
#include <algorithm>
#include <cmath>

#include "geometry/GeBoundBlock3d.h"
#include "geometry/GeCurve3d.h"
#include "geometry/GeCurveNodeIntersect.h"
#include "geometry/GeLinearEnt3d.h"
#include "geometry/GeOffsetCurve3d.h"
#include "geometry/GePlane.h"
#include "geometry/GePointEnt3d.h"
#include "geometry/GeSampleTree.h"
#include "geometry/NmFunction.h"
#include "geometry/NmMatrix.h"

namespace {

// Parameter end used for an open side in the two-curve search; a refined parameter that reaches
// this size is dropped there in favour of its grid start.
constexpr double kFar = 1e21;

// Evaluates a curve through its own evaluator into a private record, so that
// a query links nothing to the curve and keeps no state on it.
class CurveProbe {
 public:
  explicit CurveProbe(const ZuGeImpCurve3d& curve) noexcept : curve_(curve) {}
  // Copying is barred because the destructor releases what the record holds. The context structs
  // below still hold a probe by value: `CurveProbe(*this)` in their braces is built in place,
  // which C++17 guarantees.
  CurveProbe(const CurveProbe&) = delete;
  CurveProbe& operator=(const CurveProbe&) = delete;
  ~CurveProbe() { record_.releaseMatrix(); }

  // The point is set to NaN first, so an evaluator that writes nothing leaves NaN behind, and the
  // finite and NaN tests of the searches catch it. Derivatives are not reset here: read d1() only
  // after an order of at least 1, and d2() only after order 2.
  void at(double t, int order) noexcept {
    record_.param = t;
    record_.clearFlags();
    record_.point = ZuGePoint3d(std::nan(""), std::nan(""), std::nan(""));
    curve_.evaluate(order, record_, nullptr);
  }
  // The accessors return references into the one record, so the next at() overwrites what they
  // refer to. Code that needs a value across evaluations copies it, as the refinement does with
  // its old points.
  const ZuGePoint3d& point() const noexcept { return record_.point; }
  const ZuGeVector3d& d1() const noexcept { return record_.derivatives[0]; }
  const ZuGeVector3d& d2() const noexcept { return record_.derivatives[1]; }

 private:
  const ZuGeImpCurve3d& curve_;
  ZuGeCurveEvalRecord record_;
};

// Each open side is replaced on its own: a curve on [5, infinity) with `far` = 1e6 is searched
// over [5, 1e6]. The callers choose `far` to suit their sampling.
void boundedInterval(const ZuGeImpCurve3d& curve, double& lo, double& hi, double far) {
  ZuGeInterval interval(1e-12);
  curve.getInterval(interval, false, false);
  lo = interval.isBoundedBelow() ? interval.lowerBound() : -far;
  hi = interval.isBoundedAbove() ? interval.upperBound() : far;
}

// g(t) = 2 (P(t) - Q) . P'(t), the derivative of the squared distance.
struct PointSearch {
  CurveProbe probe;
  ZuGePoint3d target;
  // Static with a context pointer because the root finder takes plain function pointers. The
  // PointSearch object must therefore outlive the NmFuncC1 built on it.
  static double value(void* context, double t) {
    auto* s = static_cast<PointSearch*>(context);
    s->probe.at(t, 2);
    return 2.0 * (s->probe.point() - s->target).dotProduct(s->probe.d1());
  }
  // The product rule applied to value(). On a straight line of unit speed P'' is zero and the
  // slope is the constant 2, so the only root is the foot of the perpendicular.
  static double slope(void* context, double t) {
    auto* s = static_cast<PointSearch*>(context);
    s->probe.at(t, 2);
    return 2.0 * ((s->probe.point() - s->target).dotProduct(s->probe.d2()) + s->probe.d1().dotProduct(s->probe.d1()));
  }
};

// The component of v across the unit direction (v itself for a zero direction).
ZuGeVector3d across(const ZuGeVector3d& v, const ZuGeVector3d& unit) noexcept { return v - unit * v.dotProduct(unit); }

double squaredDistance(const ZuGePoint3d& a, const ZuGePoint3d& b) noexcept {
  const ZuGeVector3d d = a - b;
  return d.dotProduct(d);
}

}  // namespace

// ---- closest point to a point ----

void ZuGeImpCurve3d::getClosestPointTo(const ZuGePoint3d& point, PoC& onThis, const ZuGeTol& tol) const {
  onThis.setCurve(this);
  double lo = 0.0, hi = 0.0;
  boundedInterval(*this, lo, hi, 1e6);
  // An interval this short against the vector tolerance is not searched; its middle is the answer.
  // With a tolerance of 1e-3 that holds for intervals shorter than 0.0051.
  if (tol.equalVector() > (hi - lo) / 5.1) {
    onThis.setParam((lo + hi) / 2.0);
    return;
  }
  PointSearch search{CurveProbe(*this), point};
  NmFuncC1 g(&search, &PointSearch::value, &PointSearch::slope, lo, hi);
  NmVector roots;
  // Roots of g are the stationary points of the distance, maxima as well as minima, so each one is
  // measured before it counts. The two ends are offered too, because the nearest point can lie
  // there with g not zero, and they still give an answer when no root is found.
  g.findAllRoots(18, roots, tol.equalPoint());
  double best = 0.0, bestT = lo;
  bool have = false;
  auto offer = [&](double t) {
    search.probe.at(t, 0);
    const double d = squaredDistance(search.probe.point(), point);
    // `have` lets the first candidate in whatever its distance; after that only a strictly nearer
    // one replaces it, so a tie keeps the earlier candidate.
    if (!have || d < best) {
      best = d;
      bestT = t;
      have = true;
    }
  };
  for (int i = 0; i < roots.size(); ++i) offer(roots[i]);
  offer(lo);
  offer(hi);
  onThis.setParam(bestT);
}

// ---- closest approach to a line ----

double closestApproachToLine(const ZuGeImpCurve3d& curve, const ZuGePoint3d& point, double a, double b,
                             const ZuGeVector3d& direction, double e) {
  // With a zero direction `unit` is zero too and across() removes nothing, so the distance to the
  // line becomes the plain distance to `point`.
  const ZuGeVector3d unit =
      direction.isZeroLength(ZuGeTol(0.0, 0.0)) ? ZuGeVector3d() : direction.normal(ZuGeTol(0.0, 0.0));
  CurveProbe probe(curve);
  struct Sample {
    double f, distance;
  };
  // f is half the derivative of the squared distance from the line: negative while the curve
  // approaches the line, positive while it recedes.
  auto sample = [&](double t) {
    probe.at(t, 2);
    const ZuGeVector3d v = across(probe.point() - point, unit);
    const ZuGeVector3d d = across(probe.d1(), unit);
    return Sample{v.dotProduct(d), v.length()};
  };
  // Works on whatever the probe evaluated last, so sample(t) has to be called for the same t just
  // before it. The result is the derivative of f.
  auto slope = [&]() {
    const ZuGeVector3d v = across(probe.point() - point, unit);
    const ZuGeVector3d d = across(probe.d1(), unit);
    return d.dotProduct(d) + v.dotProduct(across(probe.d2(), unit));
  };
  const Sample sa = sample(a), sb = sample(b);
  // The nearer end is the starting answer, and offer() replaces it only by a strictly smaller
  // distance, so a failed Newton run or bisection costs nothing.
  double bestT = sb.distance < sa.distance ? b : a;
  double best = std::min(sa.distance, sb.distance);
  if (!(sa.f < 0.0 && sb.f > 0.0) && sa.f * sb.f > -e) {
    // No interior minimum is bracketed; Newton may still find one.
  }
  auto offer = [&](double t) {
    const Sample s = sample(t);
    if (s.distance < best) {
      best = s.distance;
      bestT = t;
    }
  };
  // Newton from the midpoint, clamped to the piece.
  double t = 0.5 * (a + b);
  int clamps = 0;
  double previous = 1e21;
  // Ends one step after |f| fell below `e`, when the slope is too small to divide by (the negated
  // test also catches NaN), or at the third step that left the piece. The t reached is offered
  // afterwards if it is finite, even when the loop ended early.
  for (int i = 0; i < 21; ++i) {
    const Sample s = sample(t);
    if (std::fabs(previous) < e) break;
    const double fp = slope();
    if (!(std::fabs(fp) >= e)) break;
    previous = s.f;
    t -= s.f / fp;
    if (t < a || t > b) {
      t = t < a ? a : b;
      if (++clamps >= 3) break;
    }
    if (!std::isfinite(t)) break;
  }
  if (std::isfinite(t)) offer(t);
  // A bracketed minimum: bisection on the sign of f.
  if (sa.f < 0.0 && sb.f > 0.0) {
    // The distance falls at `a` and grows at `b`, so a minimum lies between them. Halving keeps f
    // negative at `lo`: with the zero at 0.3 in [0, 1], m = 0.5 moves `hi`, then m = 0.25 moves
    // `lo`. The 1e-300 keeps the width limit above zero when both ends are 0.
    double lo = a, hi = b;
    for (int i = 0; i < 66 && hi - lo > 1e-15 * (std::fabs(lo) + std::fabs(hi) + 1e-300); ++i) {
      const double m = 0.5 * (lo + hi);
      const Sample s = sample(m);
      if (s.f < 0.0) lo = m;
      else hi = m;
    }
    offer(0.5 * (lo + hi));
  }
  return bestT;
}

void ZuGeImpCurve3d::getProjClosestPointTo(const ZuGePoint3d& point, const ZuGeVector3d& direction, PoC& onThis,
                                           const ZuGeTol& tol) const {
  onThis.setCurve(this);
  double lo = 0.0, hi = 0.0;
  boundedInterval(*this, lo, hi, 1e6);
  const ZuGeVector3d unit =
      direction.isZeroLength(ZuGeTol(0.0, 0.0)) ? ZuGeVector3d() : direction.normal(ZuGeTol(0.0, 0.0));
  // The distance can have several minima, so the range is cut into 21 pieces that are searched
  // separately. A range of [0, 42] gives s = 2 and pieces [0, 2] to [40, 42]; the last piece ends
  // at `hi` itself, so rounding cannot shift the end.
  const double s = (hi - lo) / 21.0;
  CurveProbe probe(*this);
  auto distance = [&](double t) {
    probe.at(t, 0);
    return across(probe.point() - point, unit).length();
  };
  double best = 1e21, bestT = lo;
  for (int k = 1; k <= 21; ++k) {
    const double b = k == 21 ? hi : lo + k * s;
    const double t = closestApproachToLine(*this, point, b - s, b, direction, tol.equalPoint());
    // The piece search returns only a parameter, so the distance is evaluated again to compare the
    // pieces. A NaN distance fails the comparison and leaves the earlier choice, `lo` at first.
    const double d = distance(t);
    if (d < best) {
      best = d;
      bestT = t;
    }
  }
  onThis.setParam(bestT);
}

// ---- the two-curve search ----

void refineClosestPoints(const ZuGeImpCurve3d& a, const ZuGeImpCurve3d& b, ZuGeImpPointOnCurve3d& onA,
                         ZuGeImpPointOnCurve3d& onB, const ZuGeInterval* windowA, const ZuGeInterval* windowB,
                         const ZuGeTol& tol) {
  // Distances are kept squared throughout the refinement, so the tolerance is squared once here to
  // match.
  const double e2 = tol.equalPoint() * tol.equalPoint();
  double loA = 0.0, hiA = 0.0, loB = 0.0, hiB = 0.0;
  boundedInterval(a, loA, hiA, kFar);
  boundedInterval(b, loB, hiB, kFar);
  // A bounded side of a window replaces the curve's own bound rather than being intersected with
  // it. This lets the caller open a window across the seam of a closed periodic curve; for other
  // curves the caller cuts the window to the interval first.
  if (windowA != nullptr) {
    if (windowA->isBoundedBelow()) loA = windowA->lowerBound();
    if (windowA->isBoundedAbove()) hiA = windowA->upperBound();
  }
  if (windowB != nullptr) {
    if (windowB->isBoundedBelow()) loB = windowB->lowerBound();
    if (windowB->isBoundedAbove()) hiB = windowB->upperBound();
  }
  CurveProbe pa(a), pb(b);
  // `onA` and `onB` are input as well as output: their parameters are the starting pair, and the
  // refined pair is written back at the end.
  double ta = onA.param(), tb = onB.param();
  pa.at(ta, 2);
  pb.at(tb, 2);
  double current = squaredDistance(pa.point(), pb.point());
  int clamps = 0;
  for (int pass = 0; pass < 44 && std::isfinite(current); ++pass) {
    if (current < e2) break;
    const ZuGeVector3d d = pa.point() - pb.point();
    const ZuGeVector3d a1 = pa.d1(), b1 = pb.d1();
    // The Hessian of |A - B|^2 / 2 is [[|A'|^2 + A''.D, -A'.B'], [-A'.B', |B'|^2 - B''.D]];
    // where it is not positive definite the curvature terms are dropped
    // (the Gauss-Newton matrix), and where that is singular too the step
    // follows the gradient.
    const double ca = pa.d2().dotProduct(d);
    const double cb = -pb.d2().dotProduct(d);
    const double sa = a1.dotProduct(a1), sb = b1.dotProduct(b1), ab = a1.dotProduct(b1);
    // The gradient of |A - B|^2 / 2. Take A(t) = (t, 0, 0) and B(s) = (0, s, 1) from t = 3, s = 4:
    // D = (3, -4, -1), ga = 3, gb = 4, and the matrix is the identity. The step is (-3, -4), which
    // reaches the nearest pair (0, 0) at once.
    const double ga = a1.dotProduct(d), gb = -b1.dotProduct(d);
    double h00 = sa + ca, h11 = sb + cb;
    if (!(h00 > 0.0 && h11 > 0.0 && h00 * h11 - ab * ab > 1e-12 * (h00 * h11 + ab * ab))) {
      h00 = sa;
      h11 = sb;
    }
    double da = 0.0, db = 0.0;
    NmMatrix m(2, 2);
    NmVector rhs(2);
    // If the matrix or the vector did not get its size, nothing is written into it and the
    // refinement ends with the pair reached so far.
    if (m.rows() != 2 || rhs.size() != 2) break;
    m.at(0, 0) = h00;
    m.at(0, 1) = m.at(1, 0) = -ab;
    m.at(1, 1) = h11;
    rhs[0] = -ga;
    rhs[1] = -gb;
    // The solver replaces `rhs` by the step. The step is used only if it points downhill, that is,
    // if its product with the gradient is negative; otherwise the halving below could shrink it
    // without finding a nearer pair.
    if (solveLinear(m, rhs, 1.1102230246251565e-15) && rhs.size() == 2 && std::isfinite(rhs[0]) &&
        std::isfinite(rhs[1]) && rhs[0] * ga + rhs[1] * gb < 0.0) {
      da = rhs[0];
      db = rhs[1];
    } else {
      // Steepest descent, scaled by each curve's speed.
      da = sa > 0.0 ? -ga / sa : 0.0;
      db = sb > 0.0 ? -gb / sb : 0.0;
    }
    if (!std::isfinite(da) || !std::isfinite(db) || (da == 0.0 && db == 0.0)) break;
    // Each step is cut in its own parameter so that the pair stays inside the bounds; landing
    // exactly on a bound counts as a cut as well. The count runs over all passes, and the fifth
    // cut pass ends the search before its step is taken.
    bool clamped = false;
    if (ta + da <= loA) da = loA - ta, clamped = true;
    if (ta + da >= hiA) da = hiA - ta, clamped = true;
    if (tb + db <= loB) db = loB - tb, clamped = true;
    if (tb + db >= hiB) db = hiB - tb, clamped = true;
    if (clamped && ++clamps > 4) break;
    // Halve the step until the distance does not grow.
    const ZuGePoint3d oldA = pa.point(), oldB = pb.point();
    double next = 0.0;
    bool accepted = false;
    // A pair is accepted only if it is no farther apart than the last one, so the result cannot be
    // worse than the start. A NaN distance fails the test and halves the step again. Evaluation is
    // at order 2 because the next pass reads its derivatives from the accepted probes.
    for (int h = 0; h < 40; ++h) {
      pa.at(ta + da, 2);
      pb.at(tb + db, 2);
      next = squaredDistance(pa.point(), pb.point());
      if (next <= current) {
        accepted = true;
        break;
      }
      da *= 0.5;
      db *= 0.5;
    }
    if (!accepted) {
      pa.at(ta, 2);
      pb.at(tb, 2);
      break;
    }
    ta += da;
    tb += db;
    current = next;
    // Measured on the points, not the parameters, so the criterion does not depend on how fast
    // either curve runs.
    if (squaredDistance(oldA, pa.point()) < e2 && squaredDistance(oldB, pb.point()) < e2) break;
  }
  onA.setParam(ta);
  onB.setParam(tb);
}

namespace {

// Lowest local minima of the 22 x 22 grid (up to four), wrapping the index of
// a closed periodic curve.
struct GridMinima {
  int count = 0;
  int i[4] = {};
  int j[4] = {};
  double value[4] = {};
  // Insertion into a list kept in ascending order. With 1, 3, 5, 7 held, offering 4 stops at slot
  // 2, moves 5 to slot 3 and drops 7, leaving 1, 3, 4, 5. Equal values keep their order of
  // arrival, and a value no better than four held ones is ignored.
  void offer(int ii, int jj, double v) {
    int at = count < 4 ? count : 4;
    while (at > 0 && value[at - 1] > v) --at;
    if (at >= 4) return;
    for (int k = (count < 4 ? count : 3); k > at; --k) {
      i[k] = i[k - 1];
      j[k] = j[k - 1];
      value[k] = value[k - 1];
    }
    i[at] = ii;
    j[at] = jj;
    value[at] = v;
    if (count < 4) ++count;
  }
};

// True only if the interval spans one whole period within a relative 1e-9. A curve trimmed to part
// of its period fails this, so its two ends are not treated as neighbours. `period` may be set
// even when the result is false.
bool isClosedPeriodic(const ZuGeImpCurve3d& curve, double lo, double hi, double& period) {
  period = 0.0;
  if (!curve.isPeriodic(period, false) || !(period > 0.0)) return false;
  return std::fabs((hi - lo) - period) <= 1e-9 * (1.0 + period);
}

// t brought into [lo, hi] by whole periods.
double intoPeriod(double t, double lo, double hi, double period) {
  // With [0, 6] and period 6, t = -1 gains one period and becomes 5, while t = 14 loses two and
  // becomes 2. A value on either end stays, and without a positive period t is returned unchanged.
  if (!(period > 0.0) || !std::isfinite(t)) return t;
  if (t < lo) t += period * std::ceil((lo - t) / period);
  if (t > hi) t -= period * std::ceil((t - hi) / period);
  return t;
}

}  // namespace

void ZuGeImpCurve3d::getClosestPointTo(const ZuGeImpCurve3d& curve, PoC& onThis, PoC& onOther,
                                       const ZuGeTol& tol) const {
  // The call is turned round so that the composite curve is the one doing the search; the two
  // results are swapped along with it, so the caller still gets each point on its own curve.
  if (curve.isKindOf(geKindCompositeCurve, true) || curve.isKindOf(geKindCompositeCurve2d, true) ||
      curve.isKindOf(geKindCompositeCurve)) {
    curve.getClosestPointTo(*this, onOther, onThis, tol);
    return;
  }
  const ZuGeImpCurve3d& a = *this;
  const ZuGeImpCurve3d& b = curve;
  onThis.setCurve(&a);
  onOther.setCurve(&b);
  double loA = 0.0, hiA = 0.0, loB = 0.0, hiB = 0.0;
  boundedInterval(a, loA, hiA, kFar);
  boundedInterval(b, loB, hiB, kFar);

  // A line is searched only over the part that faces the other curve's box.
  auto clip = [&](const ZuGeImpCurve3d& line, const ZuGeImpCurve3d& other, double otherLo, double otherHi, double& lo,
                  double& hi, PoC& onLine, PoC& onOtherCurve) -> bool {
    // The cast needs a linear entity, which the callers of this lambda check first. True means
    // that both results are already set; false means that `lo` and `hi` were narrowed and the grid
    // search goes on.
    const auto& linear = static_cast<const ZuGeImpLinearEnt3d&>(line);
    ZuGeImpBoundBlock3d block;
    other.getBoundBlock(block, 3, ZuGeInterval(otherLo, otherHi), true);
    // The same line without ends, with the same origin and direction, so the range it reports for
    // the block is in the parameters of `line`.
    const ZuGeImpLinearEnt3d carrier(linear.origin(), linear.directionVector(), false, false);
    ZuGeInterval range(1e-12);
    carrier.getParamRangeOfBlock(block, range);
    // The line's part misses the block's range entirely, so its end nearer to that range is taken:
    // a segment over [0, 1] against a range of [5, 8] gives parameter 1. The other curve is then
    // searched from that one point.
    if (range.upperBound() < lo || range.lowerBound() > hi) {
      onLine.setParam(hi < range.lowerBound() ? hi : lo);
      other.getClosestPointTo(onLine.point(), onOtherCurve, tol);
      return true;
    }
    // An endless line would otherwise be sampled from -1e21 to 1e21, about 1e20 between samples.
    // Narrowed to a range of [-3, 4], the grid step becomes 1/3.
    lo = std::max(lo, range.lowerBound());
    hi = std::min(hi, range.upperBound());
    return false;
  };
  if (a.isKindOf(geKindLinearEnt) && clip(a, b, loB, hiB, loA, hiA, onThis, onOther)) return;
  if (b.isKindOf(geKindLinearEnt)) {
    // If the first curve was a line too, `loA` and `hiA` are already narrowed, so the box used
    // here encloses only that shorter part.
    if (clip(b, a, loA, hiA, loB, hiB, onOther, onThis)) return;
    if (hiB - loB < 1.0 && a.isKindOf(geKindPolyline)) {
      loB -= 0.1;
      hiB += 0.1;
    }
  }

  // The grid.
  constexpr int n = 22;
  // 22 samples make 21 steps, so index 0 and index 21 are the two ends. The std::min below keeps
  // the rounding of the last step from passing the upper end.
  const double stepA = (hiA - loA) / 21.0, stepB = (hiB - loB) / 21.0;
  double grid[n][n];
  ZuGePoint3d pointsB[n];
  CurveProbe pa(a), pb(b);
  // The second curve's points are stored once, so the 484 distances of the grid need only 44
  // evaluations.
  for (int j = 0; j < n; ++j) {
    pb.at(std::min(loB + j * stepB, hiB), 0);
    pointsB[j] = pb.point();
  }
  double best = 1e66;
  int bi = 0, bj = 0;
  for (int i = 0; i < n; ++i) {
    pa.at(std::min(loA + i * stepA, hiA), 0);
    for (int j = 0; j < n; ++j) {
      const double d = squaredDistance(pa.point(), pointsB[j]);
      // A point that does not evaluate counts as extremely far away. Left as NaN it would fail the
      // `<` tests below and pass for a local minimum.
      grid[i][j] = std::isnan(d) ? 1e66 : d;
      if (grid[i][j] < best) {
        best = grid[i][j];
        bi = i;
        bj = j;
      }
    }
  }
  double periodA = 0.0, periodB = 0.0;
  const bool wrapA = isClosedPeriodic(a, loA, hiA, periodA);
  const bool wrapB = isClosedPeriodic(b, loB, hiB, periodB);
  // Returns -1 where there is no neighbour. With wrapping, a step down from 0 gives 20 and a step
  // up from 21 gives 1: the duplicate sample at the seam is skipped, as it is the same point.
  auto neighbour = [](int k, int delta, bool wrap) {
    int m = k + delta;
    if (m >= 0 && m < n) return m;
    if (!wrap) return -1;
    // Index 21 is index 0 again on a closed periodic curve.
    return m < 0 ? m + 21 : m - 21;
  };
  GridMinima minima;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const double v = grid[i][j];
      bool isMinimum = true;
      for (int di = -1; di <= 1 && isMinimum; ++di)
        for (int dj = -1; dj <= 1; ++dj) {
          if (di == 0 && dj == 0) continue;
          const int ii = neighbour(i, di, wrapA), jj = neighbour(j, dj, wrapB);
          // Missing neighbours are skipped, so a sample on the border of the grid can be a minimum
          // as well. Equal neighbours do not disqualify one either, which means a flat valley
          // offers several starts.
          if (ii < 0 || jj < 0) continue;
          if (grid[ii][jj] < v) {
            isMinimum = false;
            break;
          }
        }
      if (isMinimum) minima.offer(i, j, v);
    }
  if (minima.count == 0) minima.offer(bi, bj, best);

  const double gridA = std::min(loA + bi * stepA, hiA), gridB = std::min(loB + bj * stepB, hiB);
  // The best grid pair is the answer to beat. A refined pair must be strictly nearer, so a
  // refinement that diverges or yields NaN cannot spoil the result.
  double bestA = gridA, bestB = gridB, bestDistance = best;
  for (int k = 0; k < minima.count; ++k) {
    const double ta = std::min(loA + minima.i[k] * stepA, hiA), tb = std::min(loB + minima.j[k] * stepB, hiB);
    // Two grid steps either way keep each refinement near its own minimum. On a closed periodic
    // curve the window may cross the seam, and intoPeriod() brings the result back into the
    // interval; otherwise it is cut to the interval.
    ZuGeInterval windowA(ta - 2.0 * stepA, ta + 2.0 * stepA), windowB(tb - 2.0 * stepB, tb + 2.0 * stepB);
    if (!wrapA) windowA.set(std::max(loA, ta - 2.0 * stepA), std::min(hiA, ta + 2.0 * stepA));
    if (!wrapB) windowB.set(std::max(loB, tb - 2.0 * stepB), std::min(hiB, tb + 2.0 * stepB));
    ZuGeImpPointOnCurve3d ra(a, ta), rb(b, tb);
    refineClosestPoints(a, b, ra, rb, &windowA, &windowB, tol);
    double sa = ra.param(), sb = rb.param();
    if (std::fabs(sa) >= kFar) sa = ta;
    if (std::fabs(sb) >= kFar) sb = tb;
    if (wrapA) sa = intoPeriod(sa, loA, hiA, periodA);
    if (wrapB) sb = intoPeriod(sb, loB, hiB, periodB);
    pa.at(sa, 0);
    pb.at(sb, 0);
    const double d = squaredDistance(pa.point(), pb.point());
    if (d < bestDistance) {
      bestDistance = d;
      bestA = sa;
      bestB = sb;
    }
  }
  onThis.setParam(bestA);
  onOther.setParam(bestB);
}

// ---- foot of a perpendicular ----

bool ZuGeImpCurve3d::getNormalPoint(const ZuGePoint3d& point, PoC& foot, const ZuGeTol& tol) const {
  double period = 0.0;
  const bool periodic = isPeriodic(period, false);
  ZuGePoint3d target = point;
  ZuGePlane plane;
  if (isPlanar(plane, GeometryTolerance) && plane.planarImp() != nullptr) {
    // Moving the point along the plane's normal leaves T . (P - target) unchanged, since the
    // tangent lies in the plane, so the feet are the same. With the target in the plane, a foot
    // lying on the target can be recognised by its zero distance.
    const ZuGePoint3d onPlane = plane.closestPointTo(point, GeometryTolerance);
    if (!onPlane.isEqualTo(point, tol)) target = onPlane;
  } else {
    target.z = 0.0;
  }
  double lo = 0.0, hi = 0.0;
  boundedInterval(*this, lo, hi, 1e6);
  // A `foot` already on this curve supplies the starting guess; among several feet the one nearest
  // to it in parameter is pursued. It has to be read before setCurve() attaches `foot` anew.
  const double t0 = foot.curve() == this ? foot.param() : lo;
  foot.setCurve(this);
  CurveProbe probe(*this);
  // Sign changes of f = T . (P - target) on a fine uniform sampling.
  constexpr int samples = 256;
  const double h = (hi - lo) / samples;
  // Without a sign change the Newton stage starts from t0 itself.
  double chosen = t0, nearest = (hi - lo) + 1.0;
  probe.at(lo, 1);
  double prevT = lo, prevF = probe.d1().dotProduct(probe.point() - target);
  for (int k = 1; k <= samples; ++k) {
    const double t = k == samples ? hi : lo + k * h;
    probe.at(t, 1);
    const double f = probe.d1().dotProduct(probe.point() - target);
    double c = 0.0;
    bool candidate = false;
    if (prevF == 0.0) {
      c = prevT;
      candidate = true;
    } else if ((prevF < 0.0) != (f < 0.0)) {
      // The zero of the straight line through the two samples: f = -2 at 1 and f = 2 at 2 give (1
      // * 2 + 2 * 2) / 4 = 1.5. The signs differ, so the divisor is not zero.
      c = (prevT * f - t * prevF) / (f - prevF);
      candidate = true;
    }
    if (candidate && std::fabs(c - t0) < nearest) {
      nearest = std::fabs(c - t0);
      chosen = c;
    }
    prevT = t;
    prevF = f;
  }
  double t = chosen;
  for (int step = 0; step < 44; ++step) {
    probe.at(t, 2);
    const ZuGeVector3d v = probe.point() - target;
    const ZuGeVector3d tangent = probe.d1();
    // Success is judged by geometry and not by the size of the step: either the target lies on the
    // curve, or the connecting vector is perpendicular to the tangent within the tolerance.
    if (v.isZeroLength(ZuGeTol(tol.equalPoint(), tol.equalPoint())) || v.isPerpendicularTo(tangent, tol)) {
      foot.setParam(t);
      return true;
    }
    const double f = v.dotProduct(tangent);
    const double fp = v.dotProduct(probe.d2()) + tangent.dotProduct(tangent);
    if (!(std::fabs(fp) > 1e-16)) break;
    t -= f / fp;
    if (periodic && period > 0.0) {
      if (t < lo) t += period;
      if (t > hi) t -= period;
    }
    if (!std::isfinite(t)) break;
  }
  // After a failure `foot` still receives the last parameter reached, so the return value has to
  // be checked before it is used.
  foot.setParam(t);
  return false;
}

// ---- coplanarity ----

bool isCoplanarWith(const ZuGeImpCurve3d& a, const ZuGeImpCurve3d& b, ZuGePlane& plane, const ZuGeTol& tol) {
  if (a.is2d() && b.is2d()) {
    plane.set(ZuGePoint3d(), zAxis3d);
    return true;
  }
  // Lines are sorted out first because a straight curve has no single plane, and isPlanar() above
  // a line would reject it.
  ZuGeLine3d lineA, lineB;
  const bool linearA = a.isLinear(lineA, tol), linearB = b.isLinear(lineB, tol);
  if (!linearA && !linearB) {
    ZuGePlane other;
    if (!a.isPlanar(plane, tol) || !b.isPlanar(other, tol)) return false;
    return plane.isCoplanarWith(other, tol);
  }
  if (linearA != linearB) {
    const ZuGeImpCurve3d& curved = linearA ? b : a;
    const ZuGeLine3d& line = linearA ? lineA : lineB;
    if (!curved.isPlanar(plane, tol) || plane.planarImp() == nullptr || line.linearImp() == nullptr) return false;
    const ZuGePoint3d p = line.pointOnLine();
    // A line lies in the plane when one of its points does and its direction is perpendicular to
    // the normal; both are needed, since a line can pierce the plane at just that point.
    return std::fabs(plane.signedDistanceTo(p)) < tol.equalPoint() &&
           std::fabs(plane.normal().dotProduct(line.direction())) < tol.equalVector() + tol.equalPoint();
  }
  if (lineA.linearImp() == nullptr || lineB.linearImp() == nullptr) return false;
  const ZuGeVector3d da = lineA.direction().normal(), db = lineB.direction().normal();
  const ZuGeVector3d w = lineB.pointOnLine() - lineA.pointOnLine();
  const ZuGeVector3d n = da.crossProduct(db);
  // Both directions are unit vectors, so |n| is the sine of the angle between the lines. If they
  // are not parallel, they share a plane only when they meet, and w . n measures the gap between
  // them, scaled by that sine.
  if (n.length() >= tol.equalPoint()) {
    if (!(std::fabs(w.dotProduct(n)) < tol.equalPoint())) return false;
    plane.set(lineA.pointOnLine(), n);
    return true;
  }
  // Parallel lines span a plane with the vector between them. If they coincide, that vector is
  // zero or runs along the line and the cross product vanishes, so any perpendicular will do.
  ZuGeVector3d normal = w.crossProduct(da);
  if (w.length() < tol.equalPoint() || normal.isZeroLength(tol)) normal = da.perpVector();
  plane.set(lineA.pointOnLine(), normal);
  return true;
}

// ---- length, closedness, bound block ----

namespace {

struct SpeedIntegrand {
  CurveProbe probe;
  static double value(void* context, double t) {
    auto* s = static_cast<SpeedIntegrand*>(context);
    s->probe.at(t, 1);
    return s->probe.d1().length();
  }
};

}  // namespace

double ZuGeImpCurve3d::length(double fromParam, double toParam, double tolerance) const {
  if (!std::isfinite(fromParam) || !std::isfinite(toParam) || fromParam == toParam) return 0.0;
  double a = fromParam, b = toParam;
  // The length carries no sign: the order of the two parameters does not matter.
  if (a > b) std::swap(a, b);
  SpeedIntegrand speed{CurveProbe(*this)};
  NmFunc f(&speed, &SpeedIntegrand::value, a, b);
  double result = 0.0, error = 0.0, failedAt = 0.0;
  // A tolerance outside (0, 1e-3) falls back to 1e-10, so 0 and 0.01 are both treated as unset.
  const double rel = tolerance > 0.0 && tolerance < 1e-3 ? tolerance : 1e-10;
  f.integrate(a, b, result, rel, error, failedAt);
  return std::isfinite(result) ? result : 0.0;
}

double ZuGeImpCurve3d::paramAtLength(double datumParam, double length, bool forward, double tolerance) const {
  if (!std::isfinite(datumParam) || !std::isfinite(length)) return datumParam;
  double lo = 0.0, hi = 0.0;
  boundedInterval(*this, lo, hi, 1e11);
  // A periodic carrier may be walked past its interval.
  double period = 0.0;
  if (isPeriodic(period, true)) {
    lo = -1e11;
    hi = 1e11;
  }
  // Newton on the arc length, bracketed, at most 24 integrations.
  double a = forward ? datumParam : lo, b = forward ? hi : datumParam;
  double t = forward ? datumParam : datumParam;
  CurveProbe probe(*this);
  probe.at(datumParam, 1);
  const double speed = probe.d1().length();
  // The first guess assumes constant speed. On a circle of radius 2 run by angle, a length of 3
  // gives a step of 1.5, which is already exact.
  if (speed > 0.0) t = forward ? datumParam + length / speed : datumParam - length / speed;
  for (int i = 0; i < 24; ++i) {
    if (!(t > a && t < b)) t = 0.5 * (a + b);
    const double l = forward ? this->length(datumParam, t, tolerance) : this->length(t, datumParam, tolerance);
    const double error = l - length;
    if (std::fabs(error) <= 1e-12 * (1.0 + length)) break;
    // The length grows away from the datum. Going forward, too long a piece lowers the upper end
    // of the bracket; going backward, t lies too far below the datum and the lower end rises.
    // Newton's correction changes sign for the same reason.
    if ((error > 0.0) == forward) b = t;
    else a = t;
    probe.at(t, 1);
    const double v = probe.d1().length();
    const double next = v > 0.0 ? (forward ? t - error / v : t + error / v) : 0.5 * (a + b);
    t = next;
  }
  return t < a ? a : (t > b ? b : t);
}

bool ZuGeImpCurve3d::isClosed(const ZuGeTol& tol) const {
  ZuGeInterval interval(1e-12);
  ZuGePoint3d start, end;
  getInterval(interval, start, end);
  // An unbounded curve is never closed. Only the end positions are compared, so a curve that meets
  // itself at a corner counts as closed.
  return interval.isBounded() && start.isEqualTo(end, tol);
}

// ---- sampling and shape tests ----

bool appendSample(GeometryArray<ZuGePoint3d>& points, GeometryArray<double>& params,
                  GeometryArray<ZuGeVector3d>* firstDerivatives, GeometryArray<ZuGeVector3d>* secondDerivatives,
                  const ZuGePoint3d& point, double param, const ZuGeVector3d& first,
                  const ZuGeVector3d& second) noexcept {
  // All or nothing: if one append fails, all the arrays are emptied, so they never differ in
  // length and a caller finds no samples instead of a truncated set.
  if (points.append(point) >= 0 && params.append(param) >= 0 &&
      (firstDerivatives == nullptr || firstDerivatives->append(first) >= 0) &&
      (secondDerivatives == nullptr || secondDerivatives->append(second) >= 0))
    return true;
  points.setLength(0);
  params.setLength(0);
  if (firstDerivatives != nullptr) firstDerivatives->setLength(0);
  if (secondDerivatives != nullptr) secondDerivatives->setLength(0);
  return false;
}

void ZuGeImpCurve3d::getSamplePoints(double fromParam, double toParam, double approxEps, PoC&,
                                     GeometryArray<ZuGePoint3d>& points, GeometryArray<double>& params,
                                     GeometryArray<ZuGeVector3d>* firstDerivatives,
                                     GeometryArray<ZuGeVector3d>* secondDerivatives) const {
  points.setLength(0);
  params.setLength(0);
  if (firstDerivatives != nullptr) firstDerivatives->setLength(0);
  if (secondDerivatives != nullptr) secondDerivatives->setLength(0);
  if (!std::isfinite(fromParam) || !std::isfinite(toParam)) return;
  CurveProbe probe(*this);
  // A sample that cannot be stored ends the sampling.
  bool stored = true;
  auto emit = [&](double t) {
    probe.at(t, 2);
    stored =
        appendSample(points, params, firstDerivatives, secondDerivatives, probe.point(), t, probe.d1(), probe.d2());
  };
  // Eight starting pieces, each halved until its midpoint lies within eps of
  // its chord, at most 20 levels deep; an explicit stack keeps the order.
  const double eps = approxEps > 0.0 ? approxEps : 1e-3;
  constexpr int kPieces = 8, kDepth = 20, kMaxSamples = 100000;
  emit(fromParam);
  for (int piece = 0; stored && piece < kPieces; ++piece) {
    const double a0 = fromParam + (toParam - fromParam) * piece / kPieces;
    const double b0 = piece + 1 == kPieces ? toParam : fromParam + (toParam - fromParam) * (piece + 1) / kPieces;
    struct Span {
      double a, b;
      int depth;
    } stack[kDepth + 2];
    // Left halves are taken first, so at depth d the stack holds at most d waiting right halves
    // and the current piece. With 20 levels that is 21 entries, which fit in kDepth + 2; a larger
    // depth limit grows the array with it.
    int top = 0;
    stack[top++] = {a0, b0, 0};
    while (stored && top > 0) {
      const Span span = stack[--top];
      probe.at(span.a, 0);
      const ZuGePoint3d pa = probe.point();
      probe.at(span.b, 0);
      const ZuGePoint3d pb = probe.point();
      const double m = 0.5 * (span.a + span.b);
      probe.at(m, 0);
      const ZuGePoint3d pm = probe.point();
      const ZuGeVector3d chord = pb - pa;
      const double len2 = chord.dotProduct(chord);
      ZuGeVector3d off = pm - pa;
      // Removes the part along the chord. For a chord from (0, 0) to (4, 0) and a midpoint (2, 1),
      // the factor is 8 / 16, so (2, 0) goes and the deviation is 1. When both ends coincide there
      // is no chord direction, and the distance from the end itself is used.
      if (len2 > 0.0) off -= chord * (off.dotProduct(chord) / len2);
      // A piece whose points are not finite is not refined further.
      const double deviation = off.length();
      if (span.depth < kDepth && std::isfinite(deviation) && deviation > eps && points.length() + top < kMaxSamples) {
        // The right half goes on first so that the left one comes off next and the samples keep
        // the order of the curve.
        stack[top++] = {m, span.b, span.depth + 1};
        stack[top++] = {span.a, m, span.depth + 1};
        continue;
      }
      // Only the end is stored, since the start was stored by the piece before or by the first
      // emit(). A straight curve thus yields 9 samples: the start and one for each of the eight
      // pieces.
      emit(span.b);
    }
  }
}

bool ZuGeImpCurve3d::isLinear(ZuGeLine3d& line, const ZuGeTol& tol) const {
  double lo = 0.0, hi = 0.0;
  boundedInterval(*this, lo, hi, 1e6);
  CurveProbe probe(*this);
  constexpr int n = 64;
  probe.at(lo, 0);
  const ZuGePoint3d p0 = probe.point();
  probe.at(hi, 0);
  const ZuGePoint3d p1 = probe.point();
  const ZuGeVector3d d = p1 - p0;
  // Coinciding ends give no direction to test against, so a closed curve is reported as not
  // linear.
  if (d.isZeroLength(ZuGeTol(tol.equalPoint(), tol.equalPoint()))) return false;
  const ZuGeVector3d u = d.normal(ZuGeTol(0.0, 0.0));
  for (int k = 1; k < n; ++k) {
    probe.at(lo + (hi - lo) * k / n, 0);
    const ZuGeVector3d v = probe.point() - p0;
    // Written as a negated `<=` so that a NaN sample fails. Only the distance across the line is
    // tested, so a curve that runs back over itself on one line still passes.
    if (!((v - u * v.dotProduct(u)).length() <= tol.equalPoint())) return false;
  }
  line.set(p0, u);
  return true;
}

bool ZuGeImpCurve3d::isPlanar(ZuGePlane& plane, const ZuGeTol& tol) const {
  double lo = 0.0, hi = 0.0;
  boundedInterval(*this, lo, hi, 1e6);
  CurveProbe probe(*this);
  constexpr int n = 64;
  ZuGePoint3d samples[n + 1];
  for (int k = 0; k <= n; ++k) {
    probe.at(lo + (hi - lo) * k / n, 0);
    samples[k] = probe.point();
  }
  // The sample farthest from the first, then the one farthest from their line.
  int far = 0;
  double best = 0.0;
  for (int k = 1; k <= n; ++k)
    if (samples[k].distanceTo(samples[0]) > best) best = samples[k].distanceTo(samples[0]), far = k;
  if (!(best > tol.equalPoint())) return false;
  const ZuGeVector3d u = (samples[far] - samples[0]) / best;
  ZuGeVector3d normal;
  double spread = 0.0;
  for (int k = 1; k <= n; ++k) {
    // `u` has unit length, so the length of this product is the sample's distance from the line. A
    // unit circle starting at (1, 0) takes (-1, 0) as its farthest sample, and the largest spread
    // is then 1 at its top or bottom.
    const ZuGeVector3d c = u.crossProduct(samples[k] - samples[0]);
    if (c.length() > spread) spread = c.length(), normal = c;
  }
  if (!(spread > tol.equalPoint())) return false;  // a line: no single plane
  normal = normal / spread;
  // Three samples fixed the plane; now all 65 must lie in it. `plane` is written only after this
  // passes.
  for (int k = 0; k <= n; ++k)
    if (!(std::fabs(normal.dotProduct(samples[k] - samples[0])) <= tol.equalPoint())) return false;
  plane.set(samples[0], normal);
  return true;
}

// ---- self-intersections ----

#include "geometry/GeCurveIntersectionSet.h"

bool ZuGeImpCurve3d::getSelfIntersections(ZuGeCurveIntersectionSet& result, const ZuGeVector3d& planeNormal,
                                          double offsetDistance, const ZuGeTol& tol) const {
  result.clear();
  if (std::isnan(offsetDistance)) return false;
  ZuGeInterval range(1e-12);
  ZuGePoint3d start, end;
  getInterval(range, start, end);
  // A non-zero distance asks about the offset: a temporary offset curve.
  ZuGeImpOffsetCurve3d* offset = nullptr;
  if (offsetDistance != 0.0) {
    offset = newGeometryObject<ZuGeImpOffsetCurve3d>(this, *this, planeNormal, offsetDistance, true);
    if (offset == nullptr) return false;
  }
  const ZuGeImpCurve3d& examined = offset != nullptr ? static_cast<const ZuGeImpCurve3d&>(*offset) : *this;
  // The range comes from this curve even when the offset is examined.
  findSelfIntersections(examined, range, planeNormal, result, tol);
  if (range.isBounded() && start.isEqualTo(end, tol)) {
    // The seam of a closed curve is no crossing.
    const ZuGePoint3d seam = examined.evalPoint(range.lowerBound());
    for (int i = 0; i < result.numIntersections(); ++i) {
      double s = 0.0, t = 0.0;
      result.getIntersectionParams(i, s, t);
      // Both parameters are tested as well as the point, so a real crossing at the seam point
      // survives: on a range of [0, 6] the pair (0, 6) is removed, and the pair (0, 3) stays.
      if (result.getIntersectionPoint(i).isEqualTo(seam, tol) && std::fabs(s - range.lowerBound()) < 0.001 &&
          std::fabs(t - range.upperBound()) < 0.001) {
        result.removeIntersection(i);
        break;
      }
    }
  }
  delete offset;
  return result.numIntersections() > 0;
}

// ---- area, containment and orientation ----

namespace {

struct ChordAreaIntegrand {
  CurveProbe probe;
  ZuGePoint3d centre;
  ZuGeVector3d normal;
  // Twice the signed area swept per unit of parameter by the ray from the centre, which is why
  // area() halves the integral.
  static double value(void* context, double t) {
    auto* s = static_cast<ChordAreaIntegrand*>(context);
    s->probe.at(t, 1);
    return (s->probe.point() - s->centre).crossProduct(s->probe.d1()).dotProduct(s->normal);
  }
};

}  // namespace

bool ZuGeImpCurve3d::area(double fromParam, double toParam, double& result, const ZuGeTol& tol) const {
  ZuGePlane plane;
  if (!isPlanar(plane, tol) || plane.planarImp() == nullptr) return false;
  ZuGeInterval interval(1e-12);
  getInterval(interval, false, false);
  if (!interval.contains(fromParam) || !interval.contains(toParam)) return false;
  double a = fromParam, b = toParam;
  if (a > b) std::swap(a, b);
  ChordAreaIntegrand f{CurveProbe(*this), ZuGePoint3d(), plane.normal()};
  f.probe.at(a, 0);
  const ZuGePoint3d pa = f.probe.point();
  f.probe.at(b, 0);
  // The centre lies on the chord, so closing the piece with its chord adds no area, and the
  // integral over the curve alone gives the area between the two. A unit semicircle has its centre
  // at the origin and an integrand of magnitude 1, so the area has magnitude pi / 2; the sign
  // follows the plane's normal.
  f.centre = pa + (f.probe.point() - pa) * 0.5;
  NmFunc g(&f, &ChordAreaIntegrand::value, a, b);
  double integral = 0.0, error = 0.0, failedAt = 0.0;
  if (!g.integrate(a, b, integral, std::max(tol.equalPoint(), 1e-12), error, failedAt) || !std::isfinite(integral))
    return false;
  result = 0.5 * integral;
  return true;
}

namespace {

// Twice the turns of the curve piece [from, to] about q in the XY plane, on a
// fresh two-dimensional Hermite sampling of the piece; 11111 when undecided
// (q on the curve, or no storage for the samples).
int windingOver(const ZuGeImpCurve3d& curve, const ZuGePoint3d& q, double from, double to, double eps) {
  // An empty piece makes no turn. isCounterClockwise() relies on this when its gap reaches past an
  // end of the curve.
  if (!(from < to)) return 0;
  ZuGeImpPointOnCurve3d poc(curve);
  ZuGeSampleList list;
  int32_t first = 0, last = 0, mid = -1;
  if (!sampleCurveHermite(poc, from, to, 2, list, first, last, mid)) return 11111;
  return windingCount(curve, q, from, to, list, first, last, eps);
}

}  // namespace

int ZuGeImpCurve3d::containment(const ZuGePoint3d& point, bool& positive, const ZuGeTol& tol) const {
  double lo = 0.0, hi = 0.0;
  boundedInterval(*this, lo, hi, 1e6);
  const int count = windingOver(*this, point, lo, hi, tol.equalPoint());
  // Has to come before the modulo test: 11111 leaves 3 modulo 4 and would pass for a point inside.
  if (count == 11111) return 2;
  // The count is doubled, so one turn is 2 and two turns are 4. Multiples of 4 are an even number
  // of turns and count as outside (1); a count of 2 or -2 is inside (0). `positive` is written
  // only in the inside case.
  if (count % 4 == 0) return 1;
  positive = count > 0;
  return 0;
}

bool ZuGeImpCurve3d::isCounterClockwise() const {
  double lo = 0.0, hi = 0.0;
  boundedInterval(*this, lo, hi, 1e6);
  const double s = (hi - lo) / 17.0;
  if (!(s > 0.0)) return false;
  // A parameter at which the curve runs across the x direction.
  ZuGeImpPointOnCurve3d poc(*this);
  const double middle = 0.5 * (lo + hi);
  double t = middle;
  bool found = false;
  // Starts in the middle and stays a step away from both ends, so that there is curve on either
  // side of t. A curve that stays horizontal at these parameters is answered with false.
  for (double u = middle; !found && u > lo + s; u -= s)
    if (std::fabs(poc.derivativeAt(1, u).y) > 1e-7) t = u, found = true;
  for (double u = middle; !found && u < hi - s; u += s)
    if (std::fabs(poc.derivativeAt(1, u).y) > 1e-7) t = u, found = true;
  if (!found) return false;
  const double dy = poc.derivativeAt(1, t).y;
  const double ddy = poc.derivativeAt(2, t).y;
  // P(t) is on the curve, so the count about it would be undecided; a piece around t is left out.
  // To first order y' vanishes |dy / ddy| away, so the gap is kept within that: dy = 0.1, ddy = 1
  // and s = 1 give 0.1 instead of 0.5.
  double gap = s / 2.0;
  if (ddy != 0.0 && std::fabs(dy / ddy) < gap) gap = std::fabs(dy / ddy);
  // A counter-clockwise curve has its inside on its left: the +x half-line
  // from P(t) runs into it (an odd number of crossings, 2 modulo 4 in doubled
  // counts) where the curve runs downwards, and away from it where the curve
  // runs upwards, which the 2 for an upward passage makes up.
  const ZuGePoint3d at = poc.pointAt(t);
  const int a = windingOver(*this, at, lo, t - gap, 1e-12);
  const int b = windingOver(*this, at, t + gap, hi, 1e-12);
  // An undecided count also returns false, so false alone does not prove that the curve runs
  // clockwise.
  if (a == 11111 || b == 11111) return false;
  return ((dy > 0.0 ? 2 : 0) + a + b) % 4 != 0;
}

// ---- projected closest points of two curves ----

namespace {

// A curve seen along a unit direction: its points moved along the direction
// onto the plane through the origin across it. Lives for one query.
class ProjectedCurve : public ZuGeImpCurve3d {
 public:
  ProjectedCurve(const ZuGeImpCurve3d& base, const ZuGeVector3d& unit) noexcept : base_(base), unit_(unit) {}
  // The base evaluates into a record of its own, whose matrix is released here. Projection is
  // linear, so the derivatives of the projected curve are the projected derivatives: along (0, 0,
  // 1) the point (3, 4, 5) becomes (3, 4, 0). Derivatives up to the third are passed on.
  void evaluate(int numDeriv, ZuGeCurveEvalRecord& record, const void*) const override {
    ZuGeCurveEvalRecord inner;
    inner.param = record.param;
    base_.evaluate(numDeriv, inner, nullptr);
    const ZuGeVector3d p = inner.point.asVector();
    record.setPoint(ZuGePoint3d() + (p - unit_ * p.dotProduct(unit_)));
    for (int i = 1; i <= 3 && i <= numDeriv; ++i) {
      const ZuGeVector3d d = inner.derivatives[i - 1];
      record.setDerivative(i, d - unit_ * d.dotProduct(unit_));
    }
    inner.releaseMatrix();
  }
  // The interval and the parameter are those of the base, so a parameter found on the projection
  // is valid on the real curve without conversion.
  void getInterval(ZuGeInterval& interval, bool lower, bool upper) const override {
    base_.getInterval(interval, lower, upper);
  }
  using ZuGeImpCurve3d::getInterval;
  bool isPeriodic(double& period, bool underlying) const override { return base_.isPeriodic(period, underlying); }
  bool isClosed(const ZuGeTol& tol) const override { return base_.isClosed(tol); }
  // Reported as a plain curve even if the base is a line: the two-curve search casts linear kinds
  // to ZuGeImpLinearEnt3d, which this class is not.
  int kind(bool) const override { return geKindCurve; }
  ZuGeImpObject* copy(const void*) const override { return nullptr; }
  ZuGeImpObject* clone() const override { return nullptr; }
  bool isEqualTo(const ZuGeImpEntity3d& other, const ZuGeTol&) const override { return &other == this; }
  // The changing operations do nothing, because the base is held by constant reference and belongs
  // to the caller.
  ZuGeImpEntity3d& transformBy(const ZuGeMatrix3d&) override { return *this; }
  ZuGeImpCurve3d& resetInterval() override { return *this; }
  ZuGeImpCurve3d& setInterval(const ZuGeInterval&, bool) override { return *this; }
  ZuGeImpCurve3d& reverseParam() override { return *this; }
  bool isDegenerate(ZuGeImpEntity3d*& entity, const ZuGeTol&) const override {
    entity = nullptr;
    return false;
  }
  bool isDegenerate(int&, const ZuGeTol&) const override { return false; }
  void split(double, ZuGeImpCurve3d*& a, ZuGeImpCurve3d*& b) const override { a = b = nullptr; }

 private:
  const ZuGeImpCurve3d& base_;
  ZuGeVector3d unit_;
};

}  // namespace

void ZuGeImpCurve3d::getProjClosestPointTo(const ZuGeImpCurve3d& curve, const ZuGeVector3d& direction, PoC& onThis,
                                           PoC& onOther, const ZuGeTol& tol) const {
  if (direction.isZeroLength(ZuGeTol(0.0, 0.0))) {
    getClosestPointTo(curve, onThis, onOther, tol);
    return;
  }
  const ZuGeVector3d unit = direction.normal(ZuGeTol(0.0, 0.0));
  double a = 0.0, b = 0.0;
  {
    // The search attaches `pa` and `pb` to the projected curves, which end with this block. Only
    // the two parameters leave it, and they are then set on points attached to the real curves.
    const ProjectedCurve seenA(*this, unit), seenB(curve, unit);
    ZuGeImpPointOnCurve3d pa, pb;
    seenA.getClosestPointTo(seenB, pa, pb, GeometryTolerance);
    a = pa.param();
    b = pb.param();
  }
  onThis.setCurve(this);
  onOther.setCurve(&curve);
  onThis.setParam(a);
  onOther.setParam(b);
}
