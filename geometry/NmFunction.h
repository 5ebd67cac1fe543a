#pragma once
// One-dimensional function objects of the numeric toolbox: a callback with an
// opaque context and the interval it is studied on (`NmFunc`), optionally with
// its derivative (`NmFuncC1`). On them: bracketed root searches, all roots of
// a differentiable function, bracketed minimisation and adaptive 4-point
// Gauss-Legendre integration. Failures are `false` results.
#include <cstdint>

#include "geometry/NmVector.h"

// Bookkeeping of one integration, shared by every level of the recursion.
struct NmIntegrationState {
  int32_t depth = 0;
  int32_t maxDepth = 31;
  int32_t evaluations = 0;
  int32_t evaluationBudget = 2048;
  int64_t pieces = 1;  // 2^depth; reaches 2^31 at the deepest level
  double tolerance = 0.0;
  double errorTotal = 0.0;
  double lastError = 0.0;
  double failedAt = 0.0;
  double width = 0.0;
  double correctionTotal = 0.0;
  double runningEstimate = 0.0;
  double lastCorrection = 0.0;
  bool failed = false;
};

class NmFunc {
 public:
  using ValueCallback = double (*)(void* context, double x);

  // The interval is [min(a, b), max(a, b)].
  NmFunc(void* context, ValueCallback value, double a, double b) noexcept;
  virtual ~NmFunc() = default;

  // A root in [a, b] whose ends do not share a strict sign; x untouched on false.
  virtual bool findRootBracketed(double& x, double a, double b, double tol) noexcept;
  virtual bool findRootInInterval(double& x, double tol) noexcept;
  // Minimum on [a, b] (x an interior guess); an end wins unless x is lower.
  virtual bool findMinimum(double& a, double& x, double& b, double& value, double tol) noexcept;
  // Parabolic steps inside the bracket a < x < b; false after 44 iterations.
  virtual bool minimizeInBracket(double& a, double& x, double& b, double& value, double tol) noexcept;

  double value(double x) const noexcept { return value_(context_, x); }
  double lower() const noexcept { return lower_; }
  double upper() const noexcept { return upper_; }
  void* context() const noexcept { return context_; }

  // Adaptive integral of the value over [a, b] with relative tolerance tol.
  // result and failedAt are always written; errorEstimate only on success.
  bool integrate(double a, double b, double& result, double tol, double& errorEstimate, double& failedAt) noexcept;
  // One piece [a, b] with midpoint m and the parent's estimate for it.
  double integrateAdaptive(double a, double m, double b, double coarse, NmIntegrationState& state) noexcept;

 protected:
  // The end values, an interior start x and value = f(x).
  void startMinimum(double a, double& x, double b, double& fa, double& fb, double& value, double tol) noexcept;

  double lower_;
  double upper_;
  void* context_;
  ValueCallback value_;
};

class NmFuncC1 : public NmFunc {
 public:
  using DerivativeCallback = double (*)(void* context, double x);

  NmFuncC1(void* context, ValueCallback value, DerivativeCallback derivative, double a, double b) noexcept;

  // Newton from a, falling back on the bracket search.
  bool findRootBracketed(double& x, double a, double b, double tol) noexcept override;
  bool findMinimum(double& a, double& x, double& b, double& value, double tol) noexcept override;
  // Bisection on the derivative's sign weighted by the end slopes; always true.
  bool minimizeInBracket(double& a, double& x, double& b, double& value, double tol) noexcept override;
  virtual bool findMinimumInInterval(double& x, double& value, double tol) noexcept;

  double derivative(double x) const noexcept { return derivative_(context_, x); }
  // Bounded Newton iteration from x, at most 66 steps.
  bool newtonRoot(double& x, double lo, double hi, double tol) noexcept;
  // Every root on the interval, ascending; the interval is cut into `pieces`.
  void findAllRoots(int pieces, NmVector& roots, double scale) noexcept;

 private:
  struct RootList;
  void findRootsInPiece(double a, double b, RootList& roots, bool& leftFound, bool& rightFound, double tol,
                        int depth) noexcept;

  DerivativeCallback derivative_;
};

// Trial-point weights of the bracket searches.
inline constexpr double NmGoldenFar = 0.618034;
inline constexpr double NmGoldenNear = 0.381966;
inline constexpr double NmEpsilon = 2.220446049250313e-16;
// Iteration limits of the toolbox.
inline constexpr int NmNewtonLimit = 66;
inline constexpr int NmBracketLimit = 44;
