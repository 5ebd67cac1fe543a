/*
 * Minimises a function of several variables inside a box by repeated one-dimensional searches. A
 * line object restricts the function to point + t * direction and passes itself as the context of
 * one-dimensional callbacks, so the interval toolbox can work on it. The line searches cut the
 * direction at the box walls, limit the step and report how the search ended; the
 * conjugate-gradient loop uses that result to continue, restart or stop.
 */
#include "geometry/NmMinimize.h"

#include <cmath>

NmFuncN::NmFuncN(void* context, uint32_t dimension, ValueCallback value, const NmVector& lower,
                 const NmVector& upper) noexcept
    : dimension_(dimension), context_(context), value_(value), lower_(lower), upper_(upper) {}

NmFuncNC1::NmFuncNC1(void* context, uint32_t dimension, ValueCallback value, GradientCallback gradient,
                     const NmVector& lower, const NmVector& upper) noexcept
    : NmFuncN(context, dimension, value, lower, upper), gradient_(gradient) {}

bool NmFuncN::fits(const NmVector& x, const NmVector& d) const noexcept {
  const int n = static_cast<int>(dimension_);
  return n > 0 && value_ != nullptr && x.size() == n && d.size() == n && lower_.size() == n && upper_.size() == n;
}

void NmFuncN::clampIntoBox(NmVector& x) const noexcept {
  const int n = x.size() < lower_.size() ? x.size() : lower_.size();
  for (int i = 0; i < n && i < upper_.size(); ++i) {
    if (x[i] < lower_[i]) x[i] = lower_[i];
    if (x[i] > upper_[i]) x[i] = upper_[i];
  }
}

NmLineFunction::NmLineFunction(const NmVector& point, const NmFuncNC1& function) noexcept
    : point_(point), direction_(point.size()), function_(function), work_(point.size()), gradient_(point.size()) {}

// The returned reference is to the shared work vector, which the next evaluation overwrites. The
// direction must be set before the first call.
const NmVector& NmLineFunction::pointAt(double t) noexcept {
  for (int i = 0; i < work_.size(); ++i) work_[i] = point_[i] + t * direction_[i];
  return work_;
}

double NmLineFunction::valueAt(void* line, double t) noexcept {
  NmLineFunction& self = *static_cast<NmLineFunction*>(line);
  return self.function_.value(self.pointAt(t));
}

double NmLineFunction::slopeAt(void* line, double t) noexcept {
  NmLineFunction& self = *static_cast<NmLineFunction*>(line);
  const NmVector& g = self.function_.gradient(self.gradient_, self.pointAt(t));
  // By the chain rule, the slope along the line is the gradient times the direction.
  return dot(g, self.direction_);
}

NmLineSearchResult NmFuncN::lineSearch(NmVector& x, NmVector& d, double& value, double tol) noexcept {
  value = fits(x, d) ? this->value(x) : 0.0;
  if (!fits(x, d)) return NmLineSearchResult::zeroDirection;
  // The wrapper has a null gradient, so this line may be asked for values only; hence the plain
  // NmFunc below.
  NmLineFunction line(x, NmFuncNC1(*this, nullptr));
  double maxStep = 1.0 / tol;
  bool moving = false;
  for (int i = 0; i < x.size(); ++i) {
    if (x[i] < lower_[i] + tol && d[i] < 0.0) d[i] = 0.0;
    if (x[i] > upper_[i] - tol && d[i] > 0.0) d[i] = 0.0;
    if (std::fabs(d[i]) >= tol) {
      // The walls are widened by 10 * tol, so a step may end slightly outside the box. With x =
      // 0.5 in [0, 1], d = 2 and tol = 0.001, the ratios are -0.255 and 0.255, and the step limit
      // becomes 0.255.
      const double bounds[2] = {lower_[i] - 10.0 * tol, upper_[i] + 10.0 * tol};
      for (double bound : bounds) {
        const double r = (bound - x[i]) / d[i];
        if (r >= 0.0 && r < maxStep) maxStep = r;
      }
    }
    if (std::fabs(d[i]) > 2.0 * tol) moving = true;
  }
  if (!moving) return NmLineSearchResult::zeroDirection;
  line.setDirection(d);
  NmFunc g(&line, &NmLineFunction::valueAt, 0.0, maxStep);
  const double g0 = g.value(0.0);
  const double g1 = g.value(maxStep);
  value = g1;
  double s = maxStep;
  // The full step does not improve, so it is halved until the value drops below the start. That
  // gives a bracket 0 < s < maxStep whose interior point is lower than both ends.
  if (g1 >= g0) {
    while (s > tol) {
      s /= 2.0;
      value = g.value(s);
      if (value < g0) break;
    }
  }
  if (s < 2.0 * tol) {
    value = g0;
    return NmLineSearchResult::noDecrease;
  }
  if (g1 < g0) {
    for (int i = 0; i < x.size(); ++i) x[i] += maxStep * d[i];
    value = g1;
    return NmLineSearchResult::fullStep;
  }
  double a = 0.0, t = s, b = maxStep, found = value;
  if (!g.minimizeInBracket(a, t, b, found, tol)) {
    value = g0;
    return NmLineSearchResult::bracketFailed;
  }
  for (int i = 0; i < x.size(); ++i) x[i] += t * d[i];
  value = found;
  return NmLineSearchResult::movedToMinimum;
}

NmLineSearchResult NmFuncNC1::lineSearch(NmVector& x, NmVector& d, double& value, double tol) noexcept {
  if (!fits(x, d) || gradient_ == nullptr) {
    value = fits(x, d) ? this->value(x) : 0.0;
    return NmLineSearchResult::zeroDirection;
  }
  NmLineFunction line(x, *this);
  value = this->value(x);
  clampIntoBox(x);
  double maxStep = 1.0 / tol;
  bool moving = false;
  for (int i = 0; i < x.size(); ++i) {
    if (d[i] != 0.0) {
      // Distance to the wall the component is heading for. Blocked components are zeroed in the
      // caller's d, which lets the rest of the direction slide along the wall.
      const double room = d[i] > 0.0 ? upper_[i] - x[i] : x[i] - lower_[i];
      if (room < tol) {
        d[i] = 0.0;
      } else {
        const double r = room / std::fabs(d[i]);
        if (r >= 0.0 && r < maxStep) maxStep = r;
      }
    }
    if (std::fabs(d[i]) > 2.0 * tol) moving = true;
  }
  if (!moving) return NmLineSearchResult::zeroDirection;
  line.setDirection(d);
  NmFuncC1 g(&line, &NmLineFunction::valueAt, &NmLineFunction::slopeAt, 0.0, maxStep);
  const double g0 = g.value(0.0);
  // Written as a negation so that a NaN slope is also treated as not descending.
  if (!(g.derivative(0.0) < 0.0)) {
    value = g0;
    return NmLineSearchResult::noDecrease;
  }
  double s = maxStep, gs = g.value(s), b = maxStep;
  value = gs;
  bool halved = false;
  while (gs > g0) {
    // Stops when the step vanishes or the rise is mere rounding noise; for values near 1 that is a
    // difference below about 4.4e-14.
    if (s < NmEpsilon || gs - g0 < (std::fabs(gs) + std::fabs(g0)) * 100.0 * NmEpsilon) {
      value = g0;
      return NmLineSearchResult::noDecrease;
    }
    // b keeps the last step that was still too high, so the minimum searched for below lies
    // between 0 and b.
    b = s;
    s /= 2.0;
    gs = g.value(s);
    value = gs;
    halved = true;
  }
  if (!halved && gs < g0) {
    for (int i = 0; i < x.size(); ++i) x[i] += maxStep * d[i];
    clampIntoBox(x);
    value = gs;
    return NmLineSearchResult::fullStep;
  }
  double a = 0.0, t = s, found = value;
  // The result is not needed, since the derivative version of this search always returns true.
  g.minimizeInBracket(a, t, b, found, tol);
  for (int i = 0; i < x.size(); ++i) x[i] += t * d[i];
  clampIntoBox(x);
  value = found;
  return NmLineSearchResult::movedToMinimum;
}

bool NmFuncNC1::minimize(NmVector& x, double& value, double tol) noexcept {
  const int n = static_cast<int>(dimension_);
  if (n <= 0 || x.size() != n || lower_.size() != n || upper_.size() != n || value_ == nullptr || gradient_ == nullptr)
    return false;
  clampIntoBox(x);
  double fPrevious = this->value(x);
  value = fPrevious;
  NmVector g(n);
  gradient(g, x);
  NmVector r = -g;
  NmVector p(r);
  // lineSearch may zero components of d at the walls, so p keeps the uncut conjugate direction for
  // the next update.
  NmVector d(p);
  NmVector xOld(n);
  if (g.size() != n || r.size() != n || p.size() != n || d.size() != n || xOld.size() != n) return false;
  bool steepest = true;  // d is the steepest-descent direction
  for (int iteration = 0; iteration < NmNewtonLimit; ++iteration) {
    xOld = x;
    const NmLineSearchResult code = lineSearch(x, d, value, tol);
    // A conjugate direction that does not descend says nothing about the
    // point: start again from steepest descent before judging convergence.
    const bool restart = code == NmLineSearchResult::noDecrease && !steepest;
    // A failed search leaves x and value as they were, so the test below would pass as 0 >= 0; a
    // pending restart must therefore override it. Otherwise each component is compared with the
    // change in value: with tol = 0.001 and a move of 0.2, that change may be at most 0.0001.
    bool converged = !restart;
    for (int i = 0; i < n && converged; ++i)
      converged = tol * std::fabs(x[i] - xOld[i]) >= 2.0 * std::fabs(value - fPrevious);
    if (converged) return true;
    if (code == NmLineSearchResult::zeroDirection) return true;
    fPrevious = this->value(x);
    gradient(g, x);
    // A full step ended at a wall or at the length limit, not at a minimum along the line, so the
    // conjugate history is dropped.
    if (code == NmLineSearchResult::fullStep || restart) {
      // Restart with steepest descent.
      r = -g;
      p = r;
      d = p;
      steepest = true;
      continue;
    }
    const double gg = dot(r, r);
    if (gg == 0.0) return true;
    // r still holds the negated previous gradient, so g + r is the change in gradient
    // (Polak-Ribiere). It must be used before r is overwritten.
    const double beta = dot(g + r, g) / gg;
    r = -g;
    p *= beta;
    p += r;
    d = p;
    steepest = false;
  }
  return false;
}
