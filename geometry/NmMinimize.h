#pragma once
// N-dimensional function objects of the numeric toolbox: a callback with an
// opaque context and a box of bounds (`NmFuncN`), optionally with its gradient
// (`NmFuncNC1`); bounded line searches and conjugate-gradient minimisation
// inside the box.
#include <cstdint>

#include "geometry/NmFunction.h"
#include "geometry/NmVector.h"

enum class NmLineSearchResult : int32_t {
  bracketFailed = 4,   // the minimisation in the found bracket failed; x unchanged
  movedToMinimum = 5,  // x moved to the minimum found in the bracket
  noDecrease = 6,      // no step along d lowers f; x unchanged
  zeroDirection = 7,   // nothing of d is left after blocking at the bounds
  fullStep = 8,        // the longest admissible step lowers f and was taken
};

class NmFuncN {
 public:
  using ValueCallback = double (*)(void* context, const NmVector& x);

  NmFuncN() noexcept {}
  NmFuncN(void* context, uint32_t dimension, ValueCallback value, const NmVector& lower,
          const NmVector& upper) noexcept;
  NmFuncN(const NmFuncN&) noexcept = default;
  NmFuncN& operator=(const NmFuncN&) noexcept = default;
  virtual ~NmFuncN() = default;

  // Moves x along d inside the box; components of d that point out of the box
  // at a bound are set to 0. `value` is the value at the returned x.
  virtual NmLineSearchResult lineSearch(NmVector& x, NmVector& d, double& value, double tol) noexcept;

  double value(const NmVector& x) const noexcept { return value_(context_, x); }
  uint32_t dimension() const noexcept { return dimension_; }
  void* context() const noexcept { return context_; }
  const NmVector& lower() const noexcept { return lower_; }
  const NmVector& upper() const noexcept { return upper_; }

 protected:
  // The box bounds fit the dimension and x; otherwise every search fails.
  bool fits(const NmVector& x, const NmVector& d) const noexcept;
  void clampIntoBox(NmVector& x) const noexcept;

  uint32_t dimension_ = 0;
  void* context_ = nullptr;
  ValueCallback value_ = nullptr;
  NmVector lower_;
  NmVector upper_;
};

class NmFuncNC1 : public NmFuncN {
 public:
  using GradientCallback = NmVector& (*)(NmVector& out, void* context, const NmVector& x);

  NmFuncNC1() noexcept {}
  NmFuncNC1(void* context, uint32_t dimension, ValueCallback value, GradientCallback gradient, const NmVector& lower,
            const NmVector& upper) noexcept;
  // The value-only function with a gradient callback (null for none).
  NmFuncNC1(const NmFuncN& function, GradientCallback gradient) noexcept : NmFuncN(function), gradient_(gradient) {}
  NmFuncNC1(const NmFuncNC1&) noexcept = default;
  NmFuncNC1& operator=(const NmFuncNC1&) noexcept = default;

  NmLineSearchResult lineSearch(NmVector& x, NmVector& d, double& value, double tol) noexcept override;
  // Polak-Ribiere conjugate gradients inside the box. True on convergence, a
  // zero direction or a zero gradient; false after 66 iterations. x always
  // comes back inside the box.
  bool minimize(NmVector& x, double& value, double tol) noexcept;

  NmVector& gradient(NmVector& out, const NmVector& x) const noexcept { return gradient_(out, context_, x); }
  GradientCallback gradientCallback() const noexcept { return gradient_; }

 private:
  GradientCallback gradient_ = nullptr;
};

// The restriction of an N-dimensional function to the line p + t d; the
// context of the one-dimensional objects a line search builds.
class NmLineFunction {
 public:
  NmLineFunction(const NmVector& point, const NmFuncNC1& function) noexcept;

  void setDirection(const NmVector& direction) noexcept { direction_ = direction; }
  // g(t) = f(p + t d) and g'(t) = grad f(p + t d) . d.
  static double valueAt(void* line, double t) noexcept;
  static double slopeAt(void* line, double t) noexcept;

 private:
  const NmVector& pointAt(double t) noexcept;

  NmVector point_;
  NmVector direction_;
  NmFuncNC1 function_;
  NmVector work_;
  NmVector gradient_;
};
