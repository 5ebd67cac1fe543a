#pragma once
// Real polynomials with a real-root finder, and the trigonometric quadratic
// form Q(t) = A cos^2 + B cos sin + C sin^2 + D cos + E sin + F whose zeros
// come in closed form or through the half-angle substitution and a quartic.
#include "geometry/NmVector.h"

class NmPolynomial {
 public:
  // Degree n with n + 1 zero coefficients.
  explicit NmPolynomial(int degree = 0) noexcept;
  // Coefficients c0 .. cn in ascending powers.
  NmPolynomial(int degree, const double* coefficients) noexcept;

  int degree() const noexcept { return degree_; }
  double& coefficient(int i) noexcept { return coefficients_[i]; }
  double coefficient(int i) const noexcept { return coefficients_[i]; }
  const NmVector& coefficients() const noexcept { return coefficients_; }

  double valueAt(double x) const noexcept;
  void valueAndDerivative(double x, double& value, double& derivative) const noexcept;
  // Ascending powers, positive and negative terms summed apart.
  double valueBySplitSums(double x) const noexcept;
  NmPolynomial derivativePolynomial() const noexcept;
  // Synthetic division by (x - r).
  void divideByRoot(double r, NmPolynomial& quotient, double& remainder) const noexcept;
  double rootBoundRatio() const noexcept;
  // Lowers the degree past leading coefficients not above tol (never below 0).
  void trim(double tol) noexcept;
  // The real roots, each once, in the order found.
  void realRoots(NmVector& roots) const noexcept;
  bool newtonFromBound(double& x) const noexcept;
  bool polishRoot(double& x) const noexcept;
  // |p(x)| within rounding of the terms' magnitudes at x.
  bool isRootWithinRounding(double x) const noexcept;

 private:
  // Polishes x; true when it (or the value given) is a root within rounding.
  bool settlesOnRoot(double& x) const noexcept;
  // A root in the first sign change between the four points, by bisection.
  bool bisectSignChange(double p0, double p1, double p2, double p3, double& root) const noexcept;

 public:
 private:
  int degree_;
  NmVector coefficients_;
};

class NmTrigQuadratic {
 public:
  NmTrigQuadratic(double a, double b, double c, double d, double e, double f, double tolerance) noexcept
      : A(a), B(b), C(c), D(d), E(e), F(f), T(tolerance) {}
  // The linear form D cos + E sin + F.
  NmTrigQuadratic(double d, double e, double f, double tolerance) noexcept
      : NmTrigQuadratic(0.0, 0.0, 0.0, d, e, f, tolerance) {}

  void valueAndDerivative(double theta, double& q, double& dq) const noexcept;
  // Zeros of Q in radians (not reduced to a period).
  void roots(NmVector& angles) const noexcept;
  void rootsAsCosSin(NmVector& cosines, NmVector& sines) const noexcept;
  bool polishRoot(double& theta) const noexcept;

  double A, B, C, D, E, F;
  double T;  // coefficients not above T count as zero
};

// The angle of the direction (c, s), in (-3 pi / 4, 5 pi / 4].
double angleOf(double c, double s) noexcept;
