/*
 * Exercises minimisation inside a box, and the line search beneath it, on functions whose
 * behaviour is known: a bowl, random convex quadratics, Rosenbrock's valley and the distance
 * between two circles. An Objective holds the function and its gradient as lambdas and passes them
 * to the minimiser as static callbacks with itself as the context pointer. Where no closed-form
 * answer is at hand, the tests accept a point that lies in the box and has a nearly zero projected
 * gradient.
 */
#include "geometry/NmMinimize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <Eigen/Dense>
#include <functional>
#include <numbers>

#include "NmTestSupport.h"

namespace {

constexpr double kPi = std::numbers::pi;

// Bridges capturing lambdas to plain function pointers: the void* context is the address of this
// object. It must therefore stay in place for as long as a function object built on it is used.
struct Objective {
  std::function<double(const NmVector&)> f;
  std::function<void(const NmVector&, NmVector&)> grad;
  int values = 0;
  int gradients = 0;

  static double value(void* c, const NmVector& x) {
    Objective& self = *static_cast<Objective*>(c);
    ++self.values;
    return self.f(x);
  }
  static NmVector& gradient(NmVector& out, void* c, const NmVector& x) {
    Objective& self = *static_cast<Objective*>(c);
    ++self.gradients;
    // The lambdas write g by index and do not size it, so out must have its length before grad
    // runs.
    out.resize(x.size());
    self.grad(x, out);
    return out;
  }
};

NmVector vec(std::initializer_list<double> v) { return NmVector(static_cast<int>(v.size()), v.begin()); }

// Largest component of the gradient projected onto the box.
double projectedGradient(const Objective& o, const NmVector& x, const NmVector& lo, const NmVector& hi) {
  NmVector g(x.size());
  o.grad(x, g);
  double worst = 0;
  for (int i = 0; i < x.size(); ++i) {
    double gi = g[i];
    // Descent moves against the gradient, so at a lower bound a positive component only pushes out
    // of the box and is dropped; at an upper bound the same holds for a negative one. For the bowl
    // held at x0 <= 0.5 the component there is 2 * (0.5 - 1) = -1, which counts as 0.
    if (x[i] <= lo[i] + 1e-12) gi = std::min(gi, 0.0);
    if (x[i] >= hi[i] - 1e-12) gi = std::max(gi, 0.0);
    worst = std::max(worst, std::fabs(gi));
  }
  return worst;
}

bool insideBox(const NmVector& x, const NmVector& lo, const NmVector& hi) {
  for (int i = 0; i < x.size(); ++i)
    if (!(x[i] >= lo[i] && x[i] <= hi[i])) return false;
  return true;
}

Objective shiftedBowl() {
  return {[](const NmVector& x) { return (x[0] - 1) * (x[0] - 1) + (x[1] - 2) * (x[1] - 2); },
          [](const NmVector& x, NmVector& g) {
            g[0] = 2 * (x[0] - 1);
            g[1] = 2 * (x[1] - 2);
          }};
}

TEST(NmMinimize, BowlInsideAndAgainstABound) {
  struct Case {
    NmVector lo, hi;
    // The bowl treats its coordinates separately, so the constrained minimum is (1, 2) clamped to
    // the box: an upper bound of 0.5 on x0 gives (0.5, 2).
    double x0, x1;
  } cases[] = {
      {vec({0, 0}), vec({5, 5}), 1, 2},
      {vec({0, 0}), vec({0.5, 5}), 0.5, 2},
      {vec({1.5, 2.5}), vec({3, 3}), 1.5, 2.5},
  };
  for (const Case& c : cases) {
    Objective o = shiftedBowl();
    NmFuncNC1 f(&o, 2, &Objective::value, &Objective::gradient, c.lo, c.hi);
    NmVector x = c.lo;
    // The bowl is nowhere negative, so -1 would reveal a value that was not written.
    double value = -1;
    ASSERT_TRUE(f.minimize(x, value, 1e-9));
    EXPECT_NEAR(x[0], c.x0, 1e-6);
    EXPECT_NEAR(x[1], c.x1, 1e-6);
    EXPECT_NEAR(value, o.f(x), 1e-15);
    EXPECT_TRUE(insideBox(x, c.lo, c.hi));
  }
}

TEST(NmLineSearch, ResultCodes) {
  Objective o = shiftedBowl();
  const NmVector lo = vec({0, 0}), hi = vec({5, 5});
  NmFuncNC1 withSlope(&o, 2, &Objective::value, &Objective::gradient, lo, hi);
  NmFuncN valueOnly(&o, 2, &Objective::value, lo, hi);
  struct Case {
    NmVector x, d;
    // Expected codes with and without a gradient. From (0, 0) along (1, 2) the minimum is at step
    // 1, inside the limit of 2.5. From (4, 4) along (-1, -2) the bound y = 0 is met at step 2,
    // where f drops from 13 to 5; that is accepted as fullStep although the line's lowest point is
    // at step 1.4.
    NmLineSearchResult slope, plain;
    bool moves;
  } cases[] = {
      // Out of the box at the bounds on every coordinate.
      {vec({0, 5}), vec({-1, 1}), NmLineSearchResult::zeroDirection, NmLineSearchResult::zeroDirection, false},
      // Uphill.
      {vec({1, 2}), vec({1, 1}), NmLineSearchResult::noDecrease, NmLineSearchResult::noDecrease, false},
      {vec({3, 3}), vec({1, 0.5}), NmLineSearchResult::noDecrease, NmLineSearchResult::noDecrease, false},
      // The minimum lies inside the admissible segment.
      {vec({0, 0}), vec({1, 2}), NmLineSearchResult::movedToMinimum, NmLineSearchResult::movedToMinimum, true},
      // The longest step (to the bound) already lowers f.
      {vec({4, 4}), vec({-1, -2}), NmLineSearchResult::fullStep, NmLineSearchResult::fullStep, true},
  };
  for (const Case& c : cases) {
    for (int form = 0; form < 2; ++form) {
      // Both are passed by non-const reference, so each form gets fresh copies of the case.
      NmVector x = c.x, d = c.d;
      double value = -1;
      const NmLineSearchResult code =
          form == 0 ? withSlope.lineSearch(x, d, value, 1e-9) : valueOnly.lineSearch(x, d, value, 1e-9);
      EXPECT_EQ(code, form == 0 ? c.slope : c.plain) << "form " << form << " at " << c.x[0] << "," << c.x[1];
      // The value must belong to the final x, also when the search did not move.
      EXPECT_NEAR(value, o.f(x), 1e-12);
      if (!c.moves) {
        EXPECT_EQ(x[0], c.x[0]);
        EXPECT_EQ(x[1], c.x[1]);
      } else {
        EXPECT_LT(o.f(x), o.f(c.x));
      }
    }
  }
  // On the bowl the bracket minimum is the vertex (1, 2).
  NmVector x = vec({0, 0}), d = vec({1, 2});
  double value;
  withSlope.lineSearch(x, d, value, 1e-9);
  EXPECT_NEAR(x[0], 1, 1e-6);
  EXPECT_NEAR(x[1], 2, 1e-6);
}

TEST(NmMinimize, RandomConvexQuadraticsInBoxes) {
  auto rng = nmtest::seeded(53);
  for (int trial = 0; trial < 200; ++trial) {
    const int n = 2 + trial % 5;
    Eigen::MatrixXd m(n, n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) m(i, j) = nmtest::uniform(rng, -1, 1);
    // f = (x - c)^T Q (x - c) / 2 with the centre c inside or outside the box.
    const Eigen::MatrixXd q = m * m.transpose() / n + 0.1 * Eigen::MatrixXd::Identity(n, n);
    Eigen::VectorXd c(n);
    // The centre reaches 1.4 while the box ends at 1, so in some trials bounds are active at the
    // solution.
    for (int i = 0; i < n; ++i) c(i) = nmtest::uniform(rng, -1.4, 1.4);
    Objective o{[&](const NmVector& x) {
                  const Eigen::VectorXd v = Eigen::Map<const Eigen::VectorXd>(x.data(), n) - c;
                  return 0.5 * v.dot(q * v);
                },
                [&](const NmVector& x, NmVector& g) {
                  const Eigen::VectorXd v = Eigen::Map<const Eigen::VectorXd>(x.data(), n) - c;
                  // The map writes straight into g's storage, which the caller has already sized
                  // to n.
                  Eigen::Map<Eigen::VectorXd>(g.data(), n) = q * v;
                }};
    NmVector lo(n, -1.0), hi(n, 1.0);
    NmFuncNC1 f(&o, n, &Objective::value, &Objective::gradient, lo, hi);
    NmVector x(n);
    for (int i = 0; i < n; ++i) x[i] = nmtest::uniform(rng, lo[i], hi[i]);
    double value;
    bool ok = f.minimize(x, value, 1e-12);
    // The rare case that needs more than 66 steps finishes from where it stopped.
    for (int restart = 0; restart < 2 && !ok; ++restart) ok = f.minimize(x, value, 1e-12);
    EXPECT_TRUE(ok) << "trial " << trial;
    EXPECT_TRUE(insideBox(x, lo, hi));
    // For a convex function on a box, a vanishing projected gradient is enough to identify the
    // minimum, so no reference solution is needed.
    EXPECT_LT(projectedGradient(o, x, lo, hi), 1e-6) << "trial " << trial << " n " << n;
  }
}

TEST(NmMinimize, RosenbrockAndSkewCircles) {
  Objective rosenbrock{[](const NmVector& x) { return 100 * std::pow(x[1] - x[0] * x[0], 2) + std::pow(1 - x[0], 2); },
                       [](const NmVector& x, NmVector& g) {
                         g[0] = -400 * x[0] * (x[1] - x[0] * x[0]) - 2 * (1 - x[0]);
                         g[1] = 200 * (x[1] - x[0] * x[0]);
                       }};
  // Circle one: radius 1 in the xy plane; circle two: radius 0.8 about
  // (0.4, 0.2, 0.5) in a tilted plane.
  const Eigen::Vector3d centre(0.4, 0.2, 0.5), u(0, 1, 0), w = Eigen::Vector3d(1, 0, 1).normalized();
  auto p = [](double s) { return Eigen::Vector3d(std::cos(s), std::sin(s), 0); };
  auto dp = [](double s) { return Eigen::Vector3d(-std::sin(s), std::cos(s), 0); };
  // u and w are orthonormal, which makes this a circle of radius 0.8. The explicit return type
  // forces evaluation; a returned Eigen expression could refer to temporaries that are already
  // gone.
  auto q = [&](double t) -> Eigen::Vector3d { return centre + 0.8 * (std::cos(t) * u + std::sin(t) * w); };
  auto dq = [&](double t) -> Eigen::Vector3d { return 0.8 * (-std::sin(t) * u + std::cos(t) * w); };
  Objective circles{[&](const NmVector& x) { return (p(x[0]) - q(x[1])).squaredNorm(); },
                    [&](const NmVector& x, NmVector& g) {
                      const Eigen::Vector3d d = p(x[0]) - q(x[1]);
                      g[0] = 2 * d.dot(dp(x[0]));
                      // Negative by the chain rule, since q is subtracted in the distance.
                      g[1] = -2 * d.dot(dq(x[1]));
                    }};
  struct Case {
    Objective* o;
    NmVector lo, hi, start;
  } cases[] = {
      {&rosenbrock, vec({-2, -1}), vec({2, 3}), vec({-1.2, 1})},
      {&rosenbrock, vec({-2, -1}), vec({0.5, 3}), vec({-1.5, 2})},  // the valley meets a bound
      {&circles, vec({0, 0}), vec({2 * kPi, 2 * kPi}), vec({0.3, 2.0})},
      {&circles, vec({0, 0}), vec({2 * kPi, 2 * kPi}), vec({4.0, 5.0})},
      {&circles, vec({1, 1}), vec({2, 2}), vec({1.5, 1.5})},
  };
  for (Case& c : cases) {
    NmFuncNC1 f(c.o, 2, &Objective::value, &Objective::gradient, c.lo, c.hi);
    NmVector x = c.start;
    double value;
    bool ok = false;
    // Each round continues from the x left by the last one, so a run that hits the step limit can
    // still converge.
    for (int round = 0; round < 20 && !ok; ++round) ok = f.minimize(x, value, 1e-12);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(insideBox(x, c.lo, c.hi));
    // These functions are not convex, so the test asks for a stationary point and not for one
    // particular minimum.
    EXPECT_LT(projectedGradient(*c.o, x, c.lo, c.hi), 1e-6) << x[0] << ", " << x[1];
    EXPECT_NEAR(value, c.o->f(x), 1e-12);
  }
}

// Counts the line searches that `minimize` makes.
class CountingFunction : public NmFuncNC1 {
 public:
  using NmFuncNC1::NmFuncNC1;
  // Relies on minimize reaching the search through virtual dispatch; it counts the call and
  // forwards it unchanged.
  NmLineSearchResult lineSearch(NmVector& x, NmVector& d, double& value, double tol) noexcept override {
    ++searches;
    return NmFuncNC1::lineSearch(x, d, value, tol);
  }
  int searches = 0;
};

TEST(NmMinimize, TinyToleranceStopsAfter66Iterations) {
  // An ill-conditioned quadratic in 40 variables needs more than 66
  // conjugate-gradient steps.
  const int n = 40;
  // The weights run from 1 to 1.3^39, about 28,000, and this spread is what slows the conjugate
  // gradients down.
  Objective o{[](const NmVector& x) {
                double s = 0;
                for (int i = 0; i < x.size(); ++i) s += std::pow(1.3, i) * (x[i] - 0.1) * (x[i] - 0.1);
                return s;
              },
              [](const NmVector& x, NmVector& g) {
                for (int i = 0; i < x.size(); ++i) g[i] = 2 * std::pow(1.3, i) * (x[i] - 0.1);
              }};
  const NmVector lo(n, -1.0), hi(n, 1.0);
  CountingFunction f(&o, n, &Objective::value, &Objective::gradient, lo, hi);
  NmVector x(n, 0.9);
  double value;
  EXPECT_FALSE(f.minimize(x, value, 1e-300));
  // One line search per iteration, so this count is the iteration limit itself.
  EXPECT_EQ(f.searches, 66);
  EXPECT_TRUE(insideBox(x, lo, hi));
  // Hitting the limit returns false, yet x and value must still hold the progress made.
  EXPECT_LT(value, o.f(NmVector(n, 0.9)));
}

TEST(NmFuncN, CopiesAreDeepAndMisfitsFail) {
  Objective o = shiftedBowl();
  NmVector lo = vec({0, 0}), hi = vec({5, 5});
  NmFuncNC1 f(&o, 2, &Objective::value, &Objective::gradient, lo, hi);
  NmFuncNC1 copy;
  EXPECT_EQ(copy.dimension(), 0u);
  copy = f;
  // Changing the caller's vector afterwards shows that the bounds were copied: lower()[0] must
  // stay 0.
  lo[0] = 3;
  EXPECT_EQ(copy.lower()[0], 0);
  EXPECT_EQ(copy.dimension(), 2u);
  // Three entries against a dimension of 2 must be refused.
  NmVector wrong(3, 1.0);
  double value;
  EXPECT_FALSE(copy.minimize(wrong, value, 1e-9));
  // Default-constructed, it has dimension 0 and was given no callbacks, so minimize has to return
  // false for a point with two entries.
  NmFuncNC1 empty;
  NmVector x = vec({1, 1});
  EXPECT_FALSE(empty.minimize(x, value, 1e-9));
}

}  // namespace
