/*
 * Finds roots, minima and integrals of a one-variable function given by callbacks. NmFunc works
 * from values alone, with golden-section and parabolic steps and adaptive quadrature. NmFuncC1
 * adds the derivative for Newton steps and slope tests, and falls back on the NmFunc root search
 * when Newton fails. The minimum searches narrow the caller's a and b in place, so an end needed
 * later must be copied first. Iteration, depth and evaluation limits bound the work when a
 * function does not converge.
 */
#include "geometry/NmFunction.h"

#include <cmath>

namespace {

// The golden-weighted point between p and q, nearer p.
inline double goldenNear(double p, double q) noexcept { return NmGoldenFar * p + NmGoldenNear * q; }

// An interior start for a minimum search on [a, b], nearer the lower end.
void placeInside(double a, double& x, double b, double fa, double fb, double tol) noexcept {
  // A caller's start strictly inside the interval is kept. Otherwise the choice needs a difference
  // above tol: fa = 1 and fb = 5 start nearer a, nearly equal ends start in the middle.
  if (x > a && x < b) return;
  if (fb - tol > fa) x = goldenNear(a, b);
  else if (fa - tol > fb) x = goldenNear(b, a);
  else x = (a + b) / 2.0;
}

// The end with the lower value (a on a tie) as the minimum.
void takeLowerEnd(double a, double b, double fa, double fb, double& x, double& value) noexcept {
  x = fa <= fb ? a : b;
  value = fa <= fb ? fa : fb;
}

// A bracket search shrinks its width by at least the golden factor per trial,
// so this bound is never reached on finite input; it only guards the loop.
constexpr int kBracketGuard = 4096;

}  // namespace

// The ends may come in either order; 5 and 2 are stored as lower 2 and upper 5.
NmFunc::NmFunc(void* context, ValueCallback value, double a, double b) noexcept
    : lower_(b >= a ? a : b), upper_(b >= a ? b : a), context_(context), value_(value) {}

bool NmFunc::findRootBracketed(double& x, double a, double b, double tol) noexcept {
  const double fa = value(a);
  const double fb = value(b);
  // Ends of the same sign are refused before the tests against tol, and x is left untouched.
  if (fa * fb > 0.0) return false;
  // A root at an end is that end.
  if (std::fabs(fa) <= tol) {
    x = a;
    return true;
  }
  if (std::fabs(fb) <= tol) {
    x = b;
    return true;
  }
  // The bracket is kept as offsets from a. From here flo and fhi have opposite signs, and each
  // trial replaces the end whose sign it shares.
  double lo = 0.0, hi = b - a, flo = fa, fhi = fb;
  double previous = -(b - a);
  double t = 0.0, ft = fa;
  for (int guard = 0; guard < kBracketGuard; ++guard) {
    // The trial goes nearer the end with the smaller function value, where the root is more
    // likely.
    t = std::fabs(fhi) > std::fabs(flo) ? goldenNear(lo, hi) : goldenNear(hi, lo);
    ft = value(a + t);
    if (ft * flo < 0.0) {
      hi = t;
      fhi = ft;
    } else {
      lo = t;
      flo = ft;
    }
    // A repeated trial means rounding no longer lets the bracket shrink.
    if (t == previous) break;
    previous = t;
    if (std::fabs(flo) <= tol || std::fabs(fhi) <= tol) break;
    if (!(hi - lo > 2.220446049250313e-13)) break;
  }
  // The last trial, unless the other end of the bracket is strictly closer.
  const double other = t == lo ? hi : lo;
  const double fother = t == lo ? fhi : flo;
  // The sign change alone decides success: when the width ends the search, as at a jump, the value
  // at x may still exceed tol.
  x = a + (std::fabs(fother) < std::fabs(ft) ? other : t);
  return true;
}

bool NmFunc::findRootInInterval(double& x, double tol) noexcept { return findRootBracketed(x, lower_, upper_, tol); }

void NmFunc::startMinimum(double a, double& x, double b, double& fa, double& fb, double& value, double tol) noexcept {
  fa = this->value(a);
  fb = this->value(b);
  placeInside(a, x, b, fa, fb, tol);
  value = this->value(x);
}

bool NmFunc::findMinimum(double& a, double& x, double& b, double& value, double tol) noexcept {
  double fa, fb;
  startMinimum(a, x, b, fa, fb, value, tol);
  const double fx = value;
  // Only an inner point below both ends by more than tol proves an inner minimum worth refining;
  // otherwise the lower end is the answer.
  if (fx < fa - tol && fx < fb - tol) return minimizeInBracket(a, x, b, value, tol);
  takeLowerEnd(a, b, fa, fb, x, value);
  return true;
}

bool NmFunc::minimizeInBracket(double& a, double& x, double& b, double& value, double tol) noexcept {
  double fa = this->value(a);
  double fb = this->value(b);
  if (!(x > a && x < b)) x = (a + b) / 2.0;
  double fx = this->value(x);
  value = fx;
  // The loop below needs a < x < b with fx under both end values, so anything else ends here with
  // the lower end.
  if (fx >= fa || fx >= fb) {
    takeLowerEnd(a, b, fa, fb, x, value);
    return true;
  }
  // Parabolic steps that keep trimming the same end leave the far end in
  // place; while that lasts, every other step is a golden step into the
  // larger side.
  int lastEnd = 0;  // -1: a was replaced last, +1: b
  int sameEndRun = 0;
  bool lastWasGolden = false;
  for (int iteration = 0; iteration < NmBracketLimit; ++iteration) {
    bool golden = sameEndRun >= 2 && !lastWasGolden;
    double t = x;
    if (!golden) {
      // The vertex of the parabola through the three points. For (s - 1.5)^2 at a = 0, x = 1, b =
      // 4 the values 2.25, 0.25 and 6.25 give num = -36 and den = 12, so u = 0 + 0.5 * 36 / 12 =
      // 1.5.
      const double num = (fx - fa) * (b - a) * (b - a) - (fb - fa) * (x - a) * (x - a);
      const double den = (fb - fa) * (x - a) - (fx - fa) * (b - a);
      double u = a - 0.5 * num / den;
      const double left = (a + x) / 2.0, right = (x + b) / 2.0;
      // Limiting u to the midpoints of the two sides keeps the trial away from a and b, where it
      // would hardly shrink the bracket.
      if (u < left) u = left;
      if (u > right) u = right;
      if (den == 0.0 || !std::isfinite(u) || u == x) {
        // No usable parabola: done when the bracket has closed on x,
        // otherwise a golden step into the larger side.
        if (x - a <= tol && b - x <= tol) return true;
        golden = true;
      } else {
        t = u;
      }
    }
    if (golden) t = b - x >= x - a ? goldenNear(x, b) : goldenNear(x, a);
    double ft = this->value(t);
    int replaced = 0;
    // A trial no better than x becomes the new end on its side. A second trial halfway back to x
    // then uses the same iteration to look for a lower point.
    if (ft >= fx) {
      if (t < x) {
        a = t;
        fa = ft;
        replaced = -1;
      } else {
        b = t;
        fb = ft;
        replaced = 1;
      }
      t = (t + x) / 2.0;
      ft = this->value(t);
    }
    // A better trial becomes x, and the old x becomes the end on the side it was left behind.
    if (ft < fx) {
      if (t >= x) {
        a = x;
        fa = fx;
        replaced = -1;
      } else {
        b = x;
        fb = fx;
        replaced = 1;
      }
      x = t;
      fx = ft;
      value = ft;
    }
    if (!golden) {
      // Golden steps do not change the run, so after two parabolic steps on the same end the kinds
      // alternate until a parabolic step replaces the other end.
      sameEndRun = replaced != 0 && replaced == lastEnd ? sameEndRun + 1 : 1;
      lastEnd = replaced;
    }
    lastWasGolden = golden;
    if (fb - fx < tol && fa - fx < tol) return true;
  }
  // The limit was reached without convergence; x and value still hold the best point found.
  return false;
}

// ---------------------------------------------------------------------------
// Integration

namespace {

// Node offsets from the centre and weights, both as fractions of the width. Each node is used on
// both sides and the two weights sum to 0.5, so a constant function integrates to its value times
// the width.
constexpr double kNode0 = 0.169990521792428;
constexpr double kNode1 = 0.4305681557970265;
constexpr double kWeight0 = 0.326072577431273;
constexpr double kWeight1 = 0.173927422568727;

// Keeps the place of the first failure; later ones do not move it.
void recordFailure(NmIntegrationState& state, double a) noexcept {
  if (!state.failed) state.failedAt = a;
  state.failed = true;
}

}  // namespace

bool NmFunc::integrate(double a, double b, double& result, double tol, double& errorEstimate,
                       double& failedAt) noexcept {
  NmIntegrationState state;
  state.tolerance = tol;
  state.failedAt = a;
  state.width = b - a;
  const double s = integrateAdaptive(a, (a + b) / 2.0, b, 0.0, state);
  // The result and failedAt are written even on failure, errorEstimate only on success.
  result = s + state.correctionTotal;
  failedAt = state.failedAt;
  if (state.failed) return false;
  const double floor = std::fabs(result) * NmEpsilon;
  errorEstimate = state.errorTotal > floor ? state.errorTotal : floor;
  return true;
}

// Integrates [a, b] with midpoint m by applying the rule to both halves and comparing their sum
// with coarse, the parent's estimate for the same piece. The state carries depth, piece count and
// totals through the recursion.
double NmFunc::integrateAdaptive(double a, double m, double b, double coarse, NmIntegrationState& state) noexcept {
  if (state.depth > 30) {
    recordFailure(state, a);
    return coarse;
  }
  ++state.depth;
  state.pieces *= 2;
  const double h = state.width / static_cast<double>(state.pieces);
  const double cl = (a + m) / 2.0, cr = (m + b) / 2.0;
  const double o0 = h * kNode0, o1 = h * kNode1;
  double l0 = value(cl - o0);
  l0 += value(cl + o0);
  double r0 = value(cr - o0);
  r0 += value(cr + o0);
  double l1 = value(cl - o1);
  l1 += value(cl + o1);
  double r1 = value(cr - o1);
  r1 += value(cr + o1);
  state.evaluations += 8;
  const double left = h * (kWeight0 * l0 + kWeight1 * l1);
  const double right = h * (kWeight0 * r0 + kWeight1 * r1);
  double s = left + right;
  const double diff = s - coarse;
  // Replaces the coarse share of this piece in the running total by the finer one, so the
  // tolerance is measured against the best estimate of the whole integral.
  state.runningEstimate += diff;
  state.lastCorrection = diff * 0.00390625;
  state.lastError = std::fabs(diff * 0.00390625);
  bool split = false;
  // Each piece may use its share of the relative tolerance, a quarter of it when pieces is 4. The
  // negated comparison also sends a NaN into refinement, which ends in a recorded failure.
  if (!(state.lastError <= std::fabs(state.runningEstimate) * state.tolerance / static_cast<double>(state.pieces))) {
    if (state.depth >= state.maxDepth) {
      recordFailure(state, a);
    } else if (state.evaluations >= state.evaluationBudget) {
      // Accept this piece, but limit further refinement elsewhere.
      state.evaluationBudget *= 2;
      state.failedAt = a;
      // From now on a piece at depth 7 or more that misses its tolerance is recorded as a failure.
      state.maxDepth = 7;
    } else {
      split = true;
      // Each half receives its own estimate as the coarse value to be compared on the next level.
      s = integrateAdaptive(m, (m + b) / 2.0, b, right, state);
      s += integrateAdaptive(a, (a + m) / 2.0, m, left, state);
    }
  }
  if (!state.failed) {
    // A split piece's own estimate was replaced by its halves, which have
    // added their corrections already.
    if (!split) {
      state.correctionTotal += state.lastCorrection;
      state.errorTotal += state.lastError;
    }
    // Undoes the changes made on entry, so that the sibling piece starts with the same depth and
    // width.
    --state.depth;
    state.pieces /= 2;
  }
  return s;
}

// ---------------------------------------------------------------------------
// NmFuncC1

NmFuncC1::NmFuncC1(void* context, ValueCallback value, DerivativeCallback derivative, double a, double b) noexcept
    : NmFunc(context, value, a, b), derivative_(derivative) {}

bool NmFuncC1::findRootBracketed(double& x, double a, double b, double tol) noexcept {
  double t = a;
  bool near = false;
  for (int step = 0; step < NmNewtonLimit; ++step) {
    const double f = value(t);
    if (std::fabs(f) < tol) {
      near = true;
      break;
    }
    const double d = derivative(t);
    // Gives up Newton when the step f / d would exceed the interval width by more than a factor of
    // 1 / 0.3, about 3.3. This also catches a zero derivative before the division.
    if (0.3 * std::fabs(f) > std::fabs(d) * (b - a)) break;
    t -= f / d;
    if (!(t >= a - tol && t <= b + tol)) break;
  }
  if (!near) return NmFunc::findRootBracketed(x, a, b, tol);
  // Widen around the near-root until the bracket changes sign or covers the
  // whole interval.
  double w = tol;
  double left = t - w, right = t + w;
  // The widening is bounded by the function's own interval, not by a and b. A positive double can
  // be doubled fewer than 2100 times before it overflows, so for a positive tol the guard is not
  // what ends the loop.
  for (int guard = 0; guard < 2200 && (left > lower_ || right < upper_); ++guard) {
    if (value(left) * value(right) <= 0.0) break;
    w *= 2.0;
    left = t - w > lower_ ? t - w : lower_;
    right = t + w < upper_ ? t + w : upper_;
  }
  return NmFunc::findRootBracketed(x, left, right, tol);
}

bool NmFuncC1::newtonRoot(double& x, double lo, double hi, double tol) noexcept {
  for (int step = 0; step < NmNewtonLimit; ++step) {
    const double f = value(x);
    if (std::fabs(f) < tol) return true;
    const double d = derivative(x);
    // A slope too flat to change the value by tol across the whole range is no use for a step; the
    // negated form also rejects a NaN.
    if (!(std::fabs(d) * (hi - lo) >= tol)) return false;
    const double move = -f / d;
    // A step pointing out of the range from one of its ends would be clamped back to the same
    // point forever.
    if ((x == lo && move < 0.0) || (x == hi && move > 0.0)) return false;
    x += move;
    if (x < lo) x = lo;
    if (x > hi) x = hi;
  }
  return false;
}

struct NmFuncC1::RootList {
  NmVector values;
  int count = 0;
  void record(double x) noexcept {
    // The storage grows by ten at a time; if that fails, the root is dropped and the list stays
    // valid.
    if (count == values.size() && !values.resizeKeep(count + 10)) return;
    values[count++] = x;
  }
};

void NmFuncC1::findAllRoots(int pieces, NmVector& roots, double scale) noexcept {
  RootList list;
  const double tol = scale * NmEpsilon;
  if (pieces >= 1) {
    const double step = (upper_ - lower_) / pieces;
    bool leftFound = false, rightFound = false;
    double p0 = lower_, p1 = lower_ + step;
    // The half step of slack absorbs rounding in the summed p1. On [0, 1] with 10 pieces the last
    // p1 is about 1.0, below 1.05, and the next, about 1.1, stops the loop.
    for (int64_t piece = 0; piece <= pieces && p1 < upper_ + step / 2.0; ++piece) {
      findRootsInPiece(p0, p1, list, leftFound, rightFound, tol, 22);
      // The right end of this piece is the left end of the next, so passing the flag on keeps a
      // root there from being recorded twice.
      leftFound = rightFound;
      rightFound = false;
      p0 = p1;
      p1 += step;
    }
  }
  // Exchange sort; the lists are short.
  double* v = list.values.data();
  for (int i = 0; i < list.count; ++i)
    for (int j = i + 1; j < list.count; ++j)
      if (v[j] < v[i]) {
        const double t = v[i];
        v[i] = v[j];
        v[j] = t;
      }
  roots.resize(list.count);
  if (roots.size() == list.count)
    for (int i = 0; i < list.count; ++i) roots[i] = v[i];
}

void NmFuncC1::findRootsInPiece(double a, double b, RootList& roots, bool& leftFound, bool& rightFound, double tol,
                                int depth) noexcept {
  if (depth <= 0) return;
  const double w = b - a;
  double fa = value(a), da = derivative(a), fb = value(b), db = derivative(b);
  if (std::fabs(fa) < tol) fa = 0.0;
  if (std::fabs(fb) < tol) fb = 0.0;
  // A slope that changes the value by less than tol over the piece counts as flat. The exact zeros
  // set here are what the case tests below compare with.
  if (std::fabs(da) < tol / w) da = 0.0;
  if (std::fabs(db) < tol / w) db = 0.0;
  if (!leftFound && fa == 0.0) {
    leftFound = true;
    roots.record(a);
  }
  if (!rightFound && fb == 0.0) {
    rightFound = true;
    roots.record(b);
  }
  // A piece with both ends recorded is not searched inside, so the piece count must be fine enough
  // to separate the roots.
  if ((leftFound && rightFound) || (da == 0.0 && db == 0.0)) return;
  const double m = (a + b) / 2.0;
  const double fm = value(m);
  if (std::fabs(fm) < tol) {
    // Both halves see their common end as already found, so m is recorded once.
    bool middle = true;
    roots.record(m);
    findRootsInPiece(a, m, roots, leftFound, middle, tol, depth - 1);
    findRootsInPiece(m, b, roots, middle, rightFound, tol, depth - 1);
    return;
  }
  double start = m, lo = a, hi = b;
  // The function touches zero at a. Only the half away from a is searched, and only if it changes
  // sign, so that the search does not run back into a.
  if (fa == 0.0 && da == 0.0) {
    if (fm * fb >= 0.0) return;
    lo = m;
    start = (m + b) / 2.0;
  } else if (fb == 0.0 && db == 0.0) {
    if (fm * fa >= 0.0) return;
    hi = m;
    start = (a + m) / 2.0;
  } else if (!(fa * fb < 0.0)) {
    if (fa * fb == 0.0 && da * db >= 0.0) return;
    // The end tangents extended to the opposite ends. If they and both end values share one sign,
    // the piece is taken to have no root. With fa = 1, da = -3 and w = 1, la = -2 hints at a dip,
    // so the piece is split.
    const double la = fa + da * w, lb = fb - db * w;
    if (fa > 0.0 && la > 0.0 && fb > 0.0 && lb > 0.0) return;
    if (fa < 0.0 && la < 0.0 && fb < 0.0 && lb < 0.0) return;
    const double split = std::fabs(fb) >= std::fabs(fa) ? goldenNear(a, b) : goldenNear(b, a);
    bool splitFound = false;
    findRootsInPiece(a, split, roots, leftFound, splitFound, tol, depth - 1);
    findRootsInPiece(split, b, roots, splitFound, rightFound, tol, depth - 1);
    return;
  }
  double x = start;
  if (newtonRoot(x, lo, hi, tol)) {
    roots.record(x);
    return;
  }
  // The failed Newton search has moved x, so it is reset before the bracket search.
  x = start;
  if (NmFunc::findRootBracketed(x, lo, hi, tol)) roots.record(x);
}

bool NmFuncC1::findMinimum(double& a, double& x, double& b, double& value, double tol) noexcept {
  double fa, fb;
  startMinimum(a, x, b, fa, fb, value, tol);
  const double fx = value;
  if (fx < fa - tol && fx < fb - tol) return minimizeInBracket(a, x, b, value, tol);
  if (fx > fa - tol && fx > fb - tol) {
    takeLowerEnd(a, b, fa, fb, x, value);
    return true;
  }
  // Slopes below tol count as zero, so noise on a flat stretch does not choose a direction.
  auto slope = [this, tol](double at) {
    const double d = derivative(at);
    return std::fabs(d) < tol ? 0.0 : d;
  };
  const double da = slope(a), db = slope(b), dx = slope(x);
  if (fx + tol <= fa || fb + tol <= fx) {
    // The minimum lies toward b.
    if (dx > 0.0) {
      // The function rises at x although b looks lower, so there is a dip before x. The search
      // narrows b, hence the copy, and its result must still be compared with the value at the
      // original end.
      const double endB = b;
      if (!minimizeInBracket(a, x, b, value, tol)) return false;
      if (value > fb) {
        x = endB;
        value = fb;
      }
      return true;
    }
    // Not rising at x but rising into b puts a minimum between them; without that rise b itself is
    // the lowest point.
    if (db > 0.0) {
      a = x;
      return minimizeInBracket(a, x, b, value, tol);
    }
    x = b;
    value = fb;
    return true;
  }
  // Toward a.
  if (dx < 0.0) {
    const double endA = a;
    if (!minimizeInBracket(a, x, b, value, tol)) return false;
    if (value > fa) {
      x = endA;
      value = fa;
    }
    return true;
  }
  if (da < 0.0) {
    b = x;
    return minimizeInBracket(a, x, b, value, tol);
  }
  x = a;
  value = fa;
  return true;
}

// Looks for the sign change of the derivative, expecting a falling slope at a and a rising one at
// b. The incoming x is ignored, and the answer is true even when the iteration limit ends the
// loop.
bool NmFuncC1::minimizeInBracket(double& a, double& x, double& b, double& value, double tol) noexcept {
  double da = derivative(a), db = derivative(b);
  const double stop = (-da > db ? -da : db) * tol;
  for (int iteration = 0; iteration < NmBracketLimit; ++iteration) {
    // The trial goes nearer the end with the flatter slope: da = -1 and db = 4 place it nearer a.
    if (db - tol > -da) x = goldenNear(a, b);
    else if (-da > db + tol) x = goldenNear(b, a);
    else x = (a + b) / 2.0;
    const double dx = derivative(x);
    if (std::fabs(dx) < stop || b - a < tol) break;
    if (dx * da > 0.0) {
      a = x;
      da = dx;
    } else {
      b = x;
      db = dx;
    }
  }
  value = this->value(x);
  return true;
}

bool NmFuncC1::findMinimumInInterval(double& x, double& value, double tol) noexcept {
  // The search narrows its ends, so it works on copies and the function's interval stays as it is.
  // An x already strictly inside serves as the start.
  double a = lower_, b = upper_;
  return findMinimum(a, x, b, value, tol);
}
