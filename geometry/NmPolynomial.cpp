/*
 * Evaluates real polynomials, finds their real roots, and finds the zeros of a quadratic form in
 * cosine and sine by reducing it to a linear form or a quartic. The root finder runs Newton steps
 * inward from a bound on either side, deflates each root that survives polishing, and finally
 * polishes the collected values on the undeflated polynomial. The trigonometric part passes its
 * quartic to that finder, turns the roots into angles and polishes each one on the form itself. A
 * polynomial whose storage does not match its degree drops to degree -1, which evaluates to zero
 * and has no roots.
 */
#include "geometry/NmPolynomial.h"

#include <cmath>
#include <numbers>

#include "geometry/NmFunction.h"

namespace {
constexpr double kPi = std::numbers::pi;
}

NmPolynomial::NmPolynomial(int degree) noexcept : degree_(degree), coefficients_(degree >= 0 ? degree + 1 : 0) {
  // A vector of the wrong size marks the polynomial as unusable; degree -1 keeps the loops below
  // from indexing it. A negative degree other than -1 is also brought to -1 here.
  if (coefficients_.size() != degree_ + 1) degree_ = -1;
}

NmPolynomial::NmPolynomial(int degree, const double* coefficients) noexcept
    : degree_(degree), coefficients_(degree >= 0 ? degree + 1 : 0, coefficients) {
  if (coefficients_.size() != degree_ + 1) degree_ = -1;
}

double NmPolynomial::valueAt(double x) const noexcept {
  if (degree_ < 0) return 0.0;
  double v = coefficients_[degree_];
  for (int i = degree_ - 1; i >= 0; --i) v = v * x + coefficients_[i];
  return v;
}

void NmPolynomial::valueAndDerivative(double x, double& value, double& derivative) const noexcept {
  value = 0.0;
  derivative = 0.0;
  if (degree_ < 0) return;
  // Horner's scheme for both at once: d must be updated before v, because it needs the v of the
  // previous step. For x^2 - 3x + 2 at x = 3, the passes give d = 1, v = 0, then d = 3, v = 2.
  double v = coefficients_[degree_], d = 0.0;
  for (int i = degree_ - 1; i >= 0; --i) {
    d = d * x + v;
    v = v * x + coefficients_[i];
  }
  value = v;
  derivative = d;
}

// Collecting the two signs separately leaves a single subtraction at the end, so cancellation
// happens once instead of at each term.
double NmPolynomial::valueBySplitSums(double x) const noexcept {
  double positive = 0.0, negative = 0.0, power = 1.0;
  for (int i = 0; i <= degree_; ++i) {
    const double term = coefficients_[i] * power;
    if (term > 0.0) positive += term;
    else negative -= term;
    power *= x;
  }
  return positive - negative;
}

NmPolynomial NmPolynomial::derivativePolynomial() const noexcept {
  if (degree_ <= 0) return NmPolynomial(0);
  NmPolynomial out(degree_ - 1);
  if (out.degree_ != degree_ - 1) return out;
  for (int i = 0; i < degree_; ++i) out.coefficients_[i] = (i + 1) * coefficients_[i + 1];
  return out;
}

// The quotient must be a different object from this polynomial, since it is overwritten before the
// coefficients are read. Dividing x^2 - 3x + 2 by r = 1 gives quotient coefficients 1 and -3 + 1 =
// -2, and remainder 2 - 2 = 0.
void NmPolynomial::divideByRoot(double r, NmPolynomial& quotient, double& remainder) const noexcept {
  if (degree_ <= 0) {
    quotient = NmPolynomial(0);
    remainder = degree_ == 0 ? coefficients_[0] : 0.0;
    return;
  }
  quotient = NmPolynomial(degree_ - 1);
  if (quotient.degree_ != degree_ - 1) {
    remainder = 0.0;
    return;
  }
  quotient.coefficients_[degree_ - 1] = coefficients_[degree_];
  for (int i = degree_ - 1; i >= 1; --i)
    quotient.coefficients_[i - 1] = coefficients_[i] + r * quotient.coefficients_[i];
  remainder = coefficients_[0] + r * quotient.coefficients_[0];
}

// The largest lower coefficient relative to the leading one. One plus this ratio bounds the
// magnitude of every root (Cauchy's bound), which is how realRoots picks its starting points. The
// leading coefficient must not be zero.
double NmPolynomial::rootBoundRatio() const noexcept {
  if (degree_ <= 0) return 0.0;
  double m = 0.0;
  for (int i = 0; i < degree_; ++i)
    if (std::fabs(coefficients_[i]) > m) m = std::fabs(coefficients_[i]);
  return m / std::fabs(coefficients_[degree_]);
}

// Only the degree drops; the coefficient vector keeps its size, so code must take the length from
// the degree and not from the vector.
void NmPolynomial::trim(double tol) noexcept {
  while (degree_ > 0 && std::fabs(coefficients_[degree_]) <= tol) --degree_;
}

// The tolerance scales with the sum of |c_i| |x|^i, the size of the terms that cancel at a root,
// so large coefficients or a large x do not cause a true root to be rejected. A NaN fails the
// comparison.
bool NmPolynomial::isRootWithinRounding(double x) const noexcept {
  double magnitude = 0.0, power = 1.0;
  for (int i = 0; i <= degree_; ++i) {
    magnitude += std::fabs(coefficients_[i]) * power;
    power *= std::fabs(x);
  }
  return std::fabs(valueAt(x)) <= 1000.0 * NmEpsilon * magnitude;
}

bool NmPolynomial::settlesOnRoot(double& x) const noexcept {
  double polished = x;
  // The result of polishRoot is ignored on purpose: the rounding test decides, and if the polished
  // value fails it, the starting value still gets its own chance.
  polishRoot(polished);
  if (std::isfinite(polished) && isRootWithinRounding(polished)) {
    x = polished;
    return true;
  }
  return std::isfinite(x) && isRootWithinRounding(x);
}

bool NmPolynomial::bisectSignChange(double p0, double p1, double p2, double p3, double& root) const noexcept {
  double points[4] = {p0, p1, p2, p3};
  // Insertion sort, so that each neighbouring pair forms an interval with a < b.
  for (int i = 1; i < 4; ++i)
    for (int j = i; j > 0 && points[j] < points[j - 1]; --j) {
      const double t = points[j];
      points[j] = points[j - 1];
      points[j - 1] = t;
    }
  for (int i = 0; i < 3; ++i) {
    double a = points[i], b = points[i + 1];
    double fa = valueAt(a);
    const double fb = valueAt(b);
    // Only strictly opposite signs count, so an endpoint where the value is exactly zero does not
    // qualify its interval.
    if (!std::isfinite(a) || !std::isfinite(b) || !((fa < 0.0 && fb > 0.0) || (fa > 0.0 && fb < 0.0))) continue;
    for (int step = 0; step < 2200; ++step) {
      const double m = (a + b) / 2.0;
      // The midpoint no longer lies strictly between a and b once they are adjacent doubles, so
      // this is the normal end of the bisection; the step count is only a backstop.
      if (m <= a || m >= b) break;
      const double fm = valueAt(m);
      if (fm == 0.0) {
        a = b = m;
        break;
      }
      if ((fm < 0.0) == (fa < 0.0)) {
        a = m;
        fa = fm;
      } else {
        b = m;
      }
    }
    root = (a + b) / 2.0;
    return true;
  }
  return false;
}

// Newton's iteration in three modes: 0 takes plain steps and watches how fast they shrink, 1 takes
// lengthened steps, and 2 takes plain steps after a step back. True means that the search stopped,
// not that x is a root, which is why realRoots follows it with settlesOnRoot.
bool NmPolynomial::newtonFromBound(double& x) const noexcept {
  // Zero previous values keep the sign-change tests quiet on the first pass, when there is no
  // earlier point to return to.
  double xPrevious = x + 1.0, fPrevious = 0.0, dPrevious = 0.0;
  double reference = 4.0 * std::fabs(x);
  double factor = 1.0;
  int mode = 0;
  for (int step = 0; step < NmNewtonLimit; ++step) {
    double f, d;
    valueAndDerivative(x, f, d);
    if (x == xPrevious || f == fPrevious || std::fabs(f) < 1e-36) return true;
    if ((f > 0.0 && fPrevious < 0.0) || (f < 0.0 && fPrevious > 0.0)) {
      // Crossed the root: go back and take plain steps.
      if (mode == 2) return true;
      x = xPrevious;
      f = fPrevious;
      d = dPrevious;
      mode = 2;
    }
    if ((d > 0.0 && dPrevious < 0.0) || (d < 0.0 && dPrevious > 0.0)) {
      // Crossed an extremum.
      if (mode == 2) return std::fabs(f) < 1e-24;
      x = xPrevious;
      f = fPrevious;
      d = dPrevious;
      mode = 2;
    }
    if (d == 0.0) return false;
    const double h = -f / d;
    if (h == 0.0) return true;
    double move = h;
    if (mode == 0) {
      // Near a root of multiplicity m, Newton steps shrink by (m - 1) / m, so 1 / (1 - ratio)
      // estimates m. At a double root the ratio is 0.5 and the factor 2, lowered to 1.8 so that
      // the longer step is less likely to overshoot.
      const double ratio = std::fabs(h / reference);
      if (1.0 - ratio != 0.0) factor = 1.0 / (1.0 - ratio);
      if (factor > 1.5) {
        // Steps shrink slowly: a multiple root. Accelerate.
        factor *= 0.9;
        move = h * factor;
        mode = 1;
      }
    } else if (mode == 1) {
      move = h * factor;
    }
    fPrevious = f;
    dPrevious = d;
    xPrevious = x;
    x = xPrevious + move;
    // Keeps the plain Newton step, not the lengthened move, so the next ratio compares like with
    // like.
    reference = h;
  }
  return false;
}

// Newton's iteration with the split-sum value. A sign change of the value or the slope ends it as
// a success with x at the latest point, so callers check the result with isRootWithinRounding.
bool NmPolynomial::polishRoot(double& x) const noexcept {
  const NmPolynomial derivative = derivativePolynomial();
  double xPrevious = x + 1.0, fPrevious = 0.0, dPrevious = 0.0;
  for (int step = 0; step < NmNewtonLimit; ++step) {
    const double f = valueBySplitSums(x);
    const double d = derivative.valueAt(x);
    if (std::fabs(f) < 1e-36 || x == xPrevious || f * fPrevious < 0.0 || d * dPrevious < 0.0) return true;
    if (d == 0.0) return false;
    xPrevious = x;
    fPrevious = f;
    dPrevious = d;
    x -= f / d;
  }
  return false;
}

void NmPolynomial::realRoots(NmVector& roots) const noexcept {
  roots.resize(0);
  NmPolynomial work(*this);
  work.trim(1e-12);
  if (work.degree_ <= 0) return;
  if (work.degree_ == 1) {
    roots.resize(1, -work.coefficients_[0] / work.coefficients_[1]);
    return;
  }
  // Here the working copy has degree 2 or more, so a degree of 2 means nothing was trimmed and the
  // original coefficients can be used. A higher degree trimmed to 2 goes through the Newton search
  // instead.
  if (degree_ == 2) {
    const double p = coefficients_[1] / (2.0 * coefficients_[2]);
    const double q = coefficients_[0] / coefficients_[2];
    const double disc = p * p - q;
    if (disc < -1e-12) return;
    // A discriminant within 1e-12 of zero counts as a double root and is reported once.
    if (disc < 1e-12) {
      roots.resize(1, -p);
      return;
    }
    const double s = std::sqrt(disc);
    roots.resize(2);
    if (roots.size() != 2) return;
    // The root where s and p would cancel is taken from the product of the roots, q. For x^2 - 3x
    // + 2, p = -1.5, q = 2 and s = 0.5, giving 2 / 2 = 1 and 0.5 + 1.5 = 2. Both branches store
    // the smaller root first.
    if (p > 0.0) {
      roots[0] = -s - p;
      roots[1] = -q / (s + p);
    } else {
      roots[0] = q / (s - p);
      roots[1] = s - p;
    }
    return;
  }
  // Newton from both root bounds, deflating each root found.
  NmVector found(degree_);
  if (found.size() != degree_) return;
  int count = 0;
  NmPolynomial quotient;
  double remainder;
  for (;;) {
    const double bound = work.rootBoundRatio() + 1.0;
    double lo = -bound, hi = bound;
    // A bound search can stop on a sign change far from the root; only a
    // value that polishes to a root of the working polynomial is deflated.
    bool foundLow = work.newtonFromBound(lo) && work.settlesOnRoot(lo);
    // At degree 1 both searches would reach the same single root, so the upper one is skipped.
    bool foundHigh = work.degree_ > 1 && work.newtonFromBound(hi) && work.settlesOnRoot(hi);
    if (!foundLow && !foundHigh) {
      // Both searches stopped away from a root: bisect the first sign change
      // among the bounds and the two stopping points.
      foundLow = work.bisectSignChange(-bound, lo, hi, bound, lo) && work.settlesOnRoot(lo);
    }
    if (foundLow && foundHigh && std::fabs(hi - lo) <= 1e-9 * std::fmax(std::fabs(lo), std::fabs(hi))) {
      // Both searches reached the same root: deflate it once.
      foundHigh = false;
    }
    if (foundLow && count < degree_) {
      found[count++] = lo;
      work.divideByRoot(lo, quotient, remainder);
      work = quotient;
    }
    // The lower root may already have used up the last degree, so the degree is tested again
    // before the second division.
    if (foundHigh && count < degree_ && work.degree_ > 0) {
      found[count++] = hi;
      work.divideByRoot(hi, quotient, remainder);
      work = quotient;
    }
    if (!(foundLow || foundHigh) || count >= degree_ || work.degree_ <= 0) break;
  }
  // Polish on the polynomial itself; keep only true roots, each once.
  roots.resize(count);
  if (roots.size() != count) return;
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    double x = found[i];
    // Deflation carries rounding errors into later quotients, so a value that suited the working
    // polynomial can still fail on the full one and is dropped here.
    if (!polishRoot(x) || !std::isfinite(x) || !isRootWithinRounding(x)) continue;
    // A root met twice is reported once: equal within 1e-9 relative, or two
    // values of one multiple root (close, with a root-sized value between).
    int same = -1;
    for (int j = 0; j < kept && same < 0; ++j) {
      const double gap = std::fabs(roots[j] - x);
      const double size = std::fmax(std::fabs(x), std::fabs(roots[j]));
      if (gap <= 1e-9 * size || (gap <= 1e-6 * std::fmax(1.0, size) && isRootWithinRounding((x + roots[j]) / 2.0)))
        same = j;
    }
    if (same < 0) {
      roots[kept++] = x;
      continue;
    }
    // Keep whichever of the two (or their middle) has the smallest value.
    const double candidates[3] = {roots[same], x, (roots[same] + x) / 2.0};
    for (double candidate : candidates)
      if (std::fabs(valueAt(candidate)) < std::fabs(valueAt(roots[same]))) roots[same] = candidate;
  }
  roots.resizeKeep(kept);
}

// ---------------------------------------------------------------------------

double angleOf(double c, double s) noexcept {
  // Expects a unit vector. The angle comes from the component of smaller magnitude, because acos
  // and asin lose accuracy near 1 and -1. For (-0.8, -0.6) the result is pi + asin(0.6), about
  // 3.785.
  if (std::fabs(s) > std::fabs(c)) return s >= 0.0 ? std::acos(c) : -std::acos(c);
  return c >= 0.0 ? std::asin(s) : kPi - std::asin(s);
}

void NmTrigQuadratic::valueAndDerivative(double theta, double& q, double& dq) const noexcept {
  const double c = std::cos(theta), s = std::sin(theta);
  q = A * c * c + B * c * s + C * s * s + D * c + E * s + F;
  dq = (2.0 * C - 2.0 * A) * c * s + B * (c * c - s * s) + E * c - D * s;
}

namespace {

// Roots of d cos + e sin + f with tolerance t, appended to out[count..].
void linearRoots(double d, double e, double f, double t, double out[2], int& count) noexcept {
  // The form equals r cos(theta - phi) + f, so its zeros lie at phi plus or minus acos(-f / r).
  // With d = 1, e = 0, f = -0.5 they are pi / 3 and -pi / 3.
  count = 0;
  const double r = std::sqrt(d * d + e * e);
  if (r == 0.0) return;  // constant form: no isolated zeros
  const double c = f / r;
  if (std::fabs(c) > t + 1.0) return;
  const double phi = angleOf(d / r, e / r);
  if (std::fabs(c) <= 1.0 - t) {
    const double spread = std::acos(-c);
    out[count++] = phi + spread;
    out[count++] = phi - spread;
  } else {
    // Within t of tangency the two zeros merge into one, at the maximum of the cosine when f is
    // negative and at its minimum otherwise.
    out[count++] = c < 0.0 ? phi : phi + kPi;
  }
}

}  // namespace

void NmTrigQuadratic::roots(NmVector& angles) const noexcept {
  angles.resize(0);
  double linear[2];
  int n = 0;
  if (std::fabs(A) <= T && std::fabs(B) <= T && std::fabs(C) <= T) {
    linearRoots(D, E, F, T, linear, n);
    angles.assign(n, linear);
    return;
  }
  if (std::fabs(D) < T && std::fabs(E) < T) {
    // A form in 2 theta.
    linearRoots(A - C, B, A + C + 2.0 * F, T, linear, n);
    // Each zero in 2 theta gives two angles half a turn apart, so there can be up to four.
    angles.resize(2 * n);
    if (angles.size() != 2 * n) return;
    for (int i = 0; i < n; ++i) {
      angles[i] = linear[i] / 2.0;
      angles[n + i] = linear[i] / 2.0 + kPi;
    }
    return;
  }
  // Half-angle substitution t = tan(theta / 2).
  const double q[5] = {A + D + F, 2.0 * E + 2.0 * B, 4.0 * C - 2.0 * A + 2.0 * F, 2.0 * E - 2.0 * B, A - D + F};
  // Putting cos = (1 - t^2) / (1 + t^2) and sin = 2t / (1 + t^2) into the form and multiplying by
  // (1 + t^2)^2 gives these coefficients; the factor is never zero, so no real root is added or
  // lost.
  NmPolynomial quartic(4, q);
  quartic.trim(T);
  NmVector t;
  quartic.realRoots(t);
  // The angle pi corresponds to an infinite t, which the quartic cannot return. The form's value
  // there is A - D + F, also the leading coefficient, so the angle is added separately when that
  // vanishes.
  const bool atPi = std::fabs(A - D + F) < T;
  const int total = t.size() + (atPi ? 1 : 0);
  angles.resize(total);
  if (angles.size() != total) return;
  int count = 0;
  if (atPi) angles[count++] = kPi;
  for (int i = 0; i < t.size(); ++i) angles[count++] = 2.0 * std::atan(t[i]);
  // Polish each angle; one that cannot be polished is dropped alone.
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    double theta = angles[i];
    if (polishRoot(theta)) angles[kept++] = theta;
  }
  angles.resizeKeep(kept);
}

void NmTrigQuadratic::rootsAsCosSin(NmVector& cosines, NmVector& sines) const noexcept {
  NmVector angles;
  roots(angles);
  cosines.resize(angles.size());
  sines.resize(angles.size());
  // Either both vectors hold matching pairs or both are emptied.
  if (cosines.size() != angles.size() || sines.size() != angles.size()) {
    cosines.resize(0);
    sines.resize(0);
    return;
  }
  for (int i = 0; i < angles.size(); ++i) {
    cosines[i] = std::cos(angles[i]);
    sines[i] = std::sin(angles[i]);
  }
}

// Newton's iteration on the form; theta is written only on success.
bool NmTrigQuadratic::polishRoot(double& theta) const noexcept {
  double x = theta, xPrevious = x + 1.0, qPrevious = 0.0, lastMove = 0.0;
  for (int step = 0; step < NmNewtonLimit; ++step) {
    double q, dq;
    valueAndDerivative(x, q, dq);
    if (q == 0.0) {
      // An exact zero: the middle of the run of exact zeros ahead.
      if (lastMove == 0.0) {
        theta = x;
        return true;
      }
      double last = x;
      for (int k = 0; k < NmNewtonLimit; ++k) {
        // Near a multiple zero the computed value can be exactly 0 over a stretch of angles. Half
        // steps in the last direction find its far end, and the midpoint is taken.
        const double next = last + lastMove / 2.0;
        double qn, dn;
        valueAndDerivative(next, qn, dn);
        if (qn != 0.0) break;
        last = next;
      }
      theta = (x + last) / 2.0;
      return true;
    }
    if (x == xPrevious || q == qPrevious || q * qPrevious < 0.0) {
      theta = x;
      return true;
    }
    // A zero slope makes the move infinite; the next values are NaN, none of the tests match, and
    // the loop runs out and returns false.
    const double move = -q / dq;
    xPrevious = x;
    qPrevious = q;
    x += move;
    lastMove = move;
  }
  return false;
}
