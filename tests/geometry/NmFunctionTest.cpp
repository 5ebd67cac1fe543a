/*
 * Exercises root finding, minimisation and integration in one variable on functions passed as
 * plain callbacks with a context pointer. The context counts calls, so the tests check not only
 * the results but also the work done and the iteration limits. One function type works from values
 * alone, the other also uses a derivative for Newton steps and for bisection on the slope. Minimum
 * searches narrow a, x and b in place, so these are set again before each call. Expected results
 * come from closed forms, known roots or numpy.
 */
#include "geometry/NmFunction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <utility>
#include <vector>

#include "NmTestSupport.h"

namespace {

constexpr double kPi = std::numbers::pi;

// A callback context over std::function, counting the calls.
struct Fn {
  // Either function may be nullptr if it is not needed: calling an empty std::function throws, so
  // a value-only test would notice a request for the slope.
  Fn(std::function<double(double)> value, std::function<double(double)> slope)
      : f(std::move(value)), df(std::move(slope)) {}
  std::function<double(double)> f;
  std::function<double(double)> df;
  int values = 0;
  int derivatives = 0;
  // Arguments of the value calls, in call order.
  std::vector<double> trials;

  // A static member fits a plain function pointer; the context pointer leads back to the object.
  static double value(void* c, double x) {
    Fn& self = *static_cast<Fn*>(c);
    ++self.values;
    self.trials.push_back(x);
    return self.f(x);
  }
  static double slope(void* c, double x) {
    Fn& self = *static_cast<Fn*>(c);
    ++self.derivatives;
    return self.df(x);
  }
  // The result keeps a pointer to this object, so the object must stay in place and outlive it.
  // Because f and df are looked up at each call, they may be replaced later.
  NmFunc func(double a, double b) { return NmFunc(this, &value, a, b); }
  NmFuncC1 func1(double a, double b) { return NmFuncC1(this, &value, &slope, a, b); }
};

TEST(NmFunc, BoundsAreOrdered) {
  Fn fn{[](double x) { return x; }, [](double) { return 1.0; }};
  const NmFunc f = fn.func(2, 1);
  EXPECT_EQ(f.lower(), 1);
  EXPECT_EQ(f.upper(), 2);
  const NmFuncC1 g = fn.func1(-1, 3);
  EXPECT_EQ(g.lower(), -1);
  EXPECT_EQ(g.upper(), 3);
}

TEST(NmFunc, BracketedRoots) {
  struct Case {
    std::function<double(double)> f;
    double a, b;
    bool ok;
    double root;
  } cases[] = {
      {[](double x) { return x - 0.3; }, 0, 1, true, 0.3},
      {[](double x) { return x * x + 1; }, 0, 1, false, 0},
      // A root exactly at an end is that end.
      {[](double x) { return x - 0.3; }, 0.3, 1, true, 0.3},
      {[](double x) { return x - 1; }, 0, 1, true, 1},
      {[](double x) { return x; }, 0, 2, true, 0},
      {[](double x) { return std::cos(x); }, 0, 3, true, kPi / 2},
      {[](double x) { return x * x * x - 0.001; }, -1, 1, true, 0.1},
      {[](double x) { return std::exp(x) - 2; }, -5, 5, true, std::log(2.0)},
  };
  for (const Case& c : cases) {
    Fn fn{c.f, nullptr};
    NmFunc f = fn.func(c.a, c.b);
    // -99 lies outside the intervals used here, so finding it unchanged shows that a failed search
    // does not write its result.
    double x = -99;
    EXPECT_EQ(f.findRootBracketed(x, c.a, c.b, 1e-12), c.ok) << c.a << " " << c.b;
    if (c.ok) {
      EXPECT_NEAR(x, c.root, 1e-9);
      // The tolerance applies to |f|, not to x. For x^3 - 0.001 the slope at the root is 0.03, so
      // 1e-12 in f still allows about 3e-11 in x.
      EXPECT_LE(std::fabs(c.f(x)), 1e-12);
    } else {
      EXPECT_EQ(x, -99);
      EXPECT_EQ(fn.values, 2);  // gives up after the two end values
    }
    double y = -99;
    EXPECT_EQ(f.findRootInInterval(y, 1e-12), c.ok);
    if (c.ok) {
      EXPECT_NEAR(y, c.root, 1e-9);
    }
  }
}

TEST(NmFuncC1, RootSearchNewtonAndFallback) {
  struct Case {
    std::function<double(double)> f, df;
    double a, b, root;
  } cases[] = {
      {[](double x) { return x * x - 2; }, [](double x) { return 2 * x; }, 0.5, 2, std::sqrt(2.0)},
      // Newton from a leaves the interval: the bracket search takes over.
      {[](double x) { return std::atan(x - 0.7); }, [](double x) { return 1 / (1 + (x - 0.7) * (x - 0.7)); }, -5, 1,
       0.7},
      // Flat start (0.3 |f| > |f'| (b - a)).
      {[](double x) { return std::tanh(20 * (x - 0.9)); },
       [](double x) { return 20 / std::pow(std::cosh(20 * (x - 0.9)), 2); }, 0, 1, 0.9},
      {[](double x) { return x - 0.25; }, [](double) { return 1.0; }, 0, 1, 0.25},
  };
  // For the arctangent the Newton step from -5 is 1.40 / 0.030, about 47, far past b = 1. For the
  // hyperbolic tangent the slope at 0 is only about 2e-14, so a Newton step from there would be
  // useless.
  for (const Case& c : cases) {
    Fn fn{c.f, c.df};
    NmFuncC1 f = fn.func1(c.a, c.b);
    double x = -99;
    ASSERT_TRUE(f.findRootBracketed(x, c.a, c.b, 1e-12));
    EXPECT_NEAR(x, c.root, 1e-11);
    double y = -99;
    ASSERT_TRUE(f.findRootInInterval(y, 1e-12));
    EXPECT_NEAR(y, c.root, 1e-11);
  }
}

TEST(NmFuncC1, NewtonRootLimits) {
  // e^x has no root: 66 steps of -1 each, then false.
  Fn fn{[](double x) { return std::exp(x); }, [](double x) { return std::exp(x); }};
  NmFuncC1 f = fn.func1(-1000, 10);
  double x = 0;
  // The tolerance is far below e^-66, about 2e-29, and -1000 leaves room for all the steps, so
  // only the iteration limit can end the search.
  EXPECT_FALSE(f.newtonRoot(x, -1000, 10, 1e-300));
  EXPECT_EQ(fn.values, 66);
  EXPECT_EQ(fn.derivatives, 66);
  EXPECT_DOUBLE_EQ(x, -66);

  struct Case {
    std::function<double(double)> f, df;
    double start, lo, hi;
    bool ok;
    double root;
  } cases[] = {
      {[](double x) { return x * x - 4; }, [](double x) { return 2 * x; }, 3, 0, 5, true, 2},
      {[](double x) { return x * x - 4; }, [](double x) { return 2 * x; }, 0, 0, 5, false, 0},  // flat
      {[](double x) { return x - 7; }, [](double) { return 1.0; }, 5, 0, 5, false, 5},          // blocked at hi
      {[](double x) { return x + 1; }, [](double) { return 1.0; }, 2, 0, 5, false, 0},          // clamped to lo
      {[](double x) { return std::sin(x); }, [](double x) { return std::cos(x); }, 3, 2, 4, true, kPi},
  };
  for (const Case& c : cases) {
    Fn g{c.f, c.df};
    NmFuncC1 h = g.func1(c.lo, c.hi);
    double r = c.start;
    EXPECT_EQ(h.newtonRoot(r, c.lo, c.hi, 1e-13), c.ok) << c.start;
    if (c.ok) {
      EXPECT_NEAR(r, c.root, 1e-12);
    }
    // The result stays within the limits even on failure: x + 1 steps from 2 to -1, is clamped to
    // 0 and cannot go further, while x - 7 starts at the upper limit and would have to leave it.
    EXPECT_GE(r, c.lo);
    EXPECT_LE(r, c.hi);
  }
}

TEST(NmFuncC1, AllRootsEdgeCases) {
  struct Case {
    std::function<double(double)> f, df;
    int pieces;
    std::vector<double> roots;
  } cases[] = {
      {[](double x) { return (x - 0.3) * (x - 0.7); }, [](double x) { return 2 * x - 1; }, 4, {0.3, 0.7}},
      {[](double x) { return x - 0.5; }, [](double) { return 1.0; }, 2, {0.5}},
      {[](double x) { return x - 0.5; }, [](double) { return 1.0; }, 1, {0.5}},
      {[](double x) { return x - 0.5; }, [](double) { return 1.0; }, 4, {0.5}},
      {[](double x) { return x; }, [](double) { return 1.0; }, 3, {0.0}},
      {[](double x) { return x - 1; }, [](double) { return 1.0; }, 3, {1.0}},
      {[](double x) { return std::sin(10 * x); },
       [](double x) { return 10 * std::cos(10 * x); },
       7,
       {0, kPi / 10, 2 * kPi / 10, 3 * kPi / 10}},
      {[](double x) { return x * x + 1; }, [](double x) { return 2 * x; }, 5, {}},
      // A double root at a piece end, then a simple root beyond it.
      {[](double x) { return (x - 0.5) * (x - 0.5) * (x - 0.8); },
       [](double x) { return 2 * (x - 0.5) * (x - 0.8) + (x - 0.5) * (x - 0.5); },
       2,
       {0.5, 0.8}},
  };
  for (const Case& c : cases) {
    Fn fn{c.f, c.df};
    NmFuncC1 f = fn.func1(0, 1);
    // Three stale entries show that the search replaces the old contents, down to size 0 when
    // there is no root.
    NmVector roots(3, 5.0);
    f.findAllRoots(c.pieces, roots, 1e-10);
    // Several piece counts put a root on a shared end, such as 0.5 with 2 or 4 pieces; it must be
    // reported once and not by both neighbours.
    ASSERT_EQ(roots.size(), static_cast<int>(c.roots.size())) << "pieces " << c.pieces;
    for (int i = 0; i < roots.size(); ++i) EXPECT_NEAR(roots[i], c.roots[i], 1e-7);
  }
}

TEST(NmFuncC1, AllRootsMatchNumpyRoots) {
  auto rng = nmtest::seeded(41);
  std::vector<double> input;
  struct Poly {
    std::vector<double> c;  // ascending
    std::vector<double> roots;
    double first;
  };
  std::vector<Poly> polys;
  for (int trial = 0; trial < 200; ++trial) {
    const int degree = 2 + trial % 5;
    Poly p;
    // Roots spread over [-1.2, 1.2] so that some fall outside [-1, 1].
    // At most one root per piece of the 18 (width 1/9): a piece whose ends
    // change sign is searched for one root.
    std::vector<double> r;
    // The loop can't run out of room: at most five earlier roots each block a stretch of 0.24, 1.2
    // in all, out of a range of 2.4.
    while (static_cast<int>(r.size()) < degree) {
      const double candidate = nmtest::uniform(rng, -1.2, 1.2);
      bool apart = true;
      for (double other : r) apart = apart && std::fabs(other - candidate) > 0.12;
      if (apart) r.push_back(candidate);
    }
    p.c = {1.0};
    for (double root : r) {
      // Multiplies the polynomial by (x - root): each coefficient moves up one power and also
      // contributes -root times itself to its own power. Starting from {1}, a root of 2 gives {-2,
      // 1}.
      std::vector<double> next(p.c.size() + 1, 0.0);
      for (size_t i = 0; i < p.c.size(); ++i) {
        next[i + 1] += p.c[i];
        next[i] -= root * p.c[i];
      }
      p.c = next;
    }
    // Both lambdas evaluate by Horner's rule and refer to p itself, so p is copied into the list
    // only after the searches are done.
    Fn fn{[&p](double x) {
            double v = 0;
            for (size_t i = p.c.size(); i-- > 0;) v = v * x + p.c[i];
            return v;
          },
          [&p](double x) {
            double d = 0;
            for (size_t i = p.c.size(); i-- > 1;) d = d * x + i * p.c[i];
            return d;
          }};
    NmFuncC1 f = fn.func1(-1, 1);
    NmVector roots;
    f.findAllRoots(18, roots, 1e-3);
    for (int i = 0; i < roots.size(); ++i) p.roots.push_back(roots[i]);
    double single = 0;
    const bool found = f.findRootInInterval(single, 1e-14);
    // NaN marks a polynomial for which the single-root search found nothing, so the later check
    // can skip it.
    p.first = found ? single : NAN;
    input.push_back(p.c.size());
    for (size_t i = p.c.size(); i-- > 0;) input.push_back(p.c[i]);  // numpy wants descending
    polys.push_back(p);
  }
  const std::vector<double> numpy = nmtest::runNumpy(std::string(nmtest::kNumpyPolynomialRoots) + R"(
    real = np.sort(r[np.abs(r.imag) < 1e-7].real)
    inside = real[(real >= -1) & (real <= 1)]
    print(len(inside), " ".join(repr(v) for v in inside))
)",
                                                     input);
  size_t k = 0;
  int compared = 0;
  for (const Poly& p : polys) {
    ASSERT_LT(k, numpy.size());
    // The output is one flat run of numbers: for each polynomial a count, then that many roots in
    // ascending order. k must move past both, even for skipped cases, or the following ones would
    // be read from the wrong place.
    const int count = static_cast<int>(numpy[k++]);
    std::vector<double> reference(numpy.begin() + k, numpy.begin() + k + count);
    k += count;
    // A root at the very end may be missed by rounding: skip those cases.
    bool separated = true;
    for (double r : reference) separated = separated && std::fabs(std::fabs(r) - 1) > 1e-6;
    if (!separated) continue;
    ++compared;
    // The sizes must agree before the loop below indexes both vectors.
    ASSERT_EQ(p.roots.size(), reference.size())
        << "polynomial of degree " << p.c.size() - 1 << " roots " << ::testing::PrintToString(reference) << " found "
        << ::testing::PrintToString(p.roots);
    for (int i = 0; i < count; ++i) EXPECT_NEAR(p.roots[i], reference[i], 1e-9);
    // A single root when the end values change sign: one of numpy's.
    if (!std::isnan(p.first)) {
      double nearest = 1e9;
      for (double r : reference) nearest = std::min(nearest, std::fabs(r - p.first));
      EXPECT_LT(nearest, 1e-9);
    }
  }
  EXPECT_GT(compared, 190);
}

TEST(NmFunc, MinimumAtAnEndAndInTheBracket) {
  Fn line{[](double x) { return x; }, [](double) { return 1.0; }};
  NmFunc f = line.func(0, 1);
  double a = 0, x = 0, b = 1, value = -1;
  ASSERT_TRUE(f.findMinimum(a, x, b, value, 1e-10));
  // A rising line is lowest at its lower end, and the search must return that end exactly.
  EXPECT_EQ(x, 0);
  EXPECT_EQ(value, 0);

  // The bracket search ends at the minimum of an exact quadratic.
  Fn quad{[](double x) { return (x - 0.25) * (x - 0.25); }, [](double x) { return 2 * (x - 0.25); }};
  NmFunc q = quad.func(0, 1);
  // A bracket needs an inner point below both ends: f(0.381966) is about 0.017, against 0.0625 at
  // 0 and 0.5625 at 1.
  a = 0, x = 0.381966, b = 1;
  ASSERT_TRUE(q.minimizeInBracket(a, x, b, value, 1e-12));
  EXPECT_NEAR(x, 0.25, 1e-6);
  EXPECT_LE(value, 1e-12);
  // The starting x lies outside [a, b], so findMinimum must work without a ready bracket.
  a = 0, x = -1, b = 1;
  ASSERT_TRUE(q.findMinimum(a, x, b, value, 1e-12));
  EXPECT_NEAR(x, 0.25, 1e-6);
}

TEST(NmFunc, SmoothBracketedMinimaAllSucceed) {
  auto rng = nmtest::seeded(43);
  int cases = 0;
  for (int trial = 0; trial < 2100; ++trial) {
    const double c = nmtest::uniform(rng, 0.05, 0.95);
    const double k = nmtest::uniform(rng, 0.5, 6.0);
    const int kind = trial % 3;
    // Each of the three shapes has zero slope at u = 0 and curves upward, so its only minimum is
    // at x = c.
    Fn fn{[=](double x) {
            const double u = x - c;
            if (kind == 0) return std::exp(k * u) - k * u;
            if (kind == 1) return u * u + k * u * u * u * u;
            return std::cosh(k * u) + 0.1 * u * u;
          },
          nullptr};
    NmFunc f = fn.func(0, 1);
    double a = 0, b = 1, x = c + nmtest::uniform(rng, -0.04, 0.04), value = 0;
    // Confirms the bracket that minimizeInBracket relies on; these calls go past the counter.
    ASSERT_TRUE(fn.f(x) < fn.f(a) && fn.f(x) < fn.f(b));
    fn.values = 0;
    const bool ok = f.minimizeInBracket(a, x, b, value, 1e-12);
    ++cases;
    ASSERT_TRUE(ok) << "kind " << kind << " c " << c << " k " << k;
    // Near a minimum the value changes with the square of the offset, about 1e-12 for an offset of
    // 1e-6 in the second shape. The position is therefore known much less closely than the value.
    EXPECT_NEAR(x, c, 2e-5) << "kind " << kind;
    // Three evaluations to start and at most two for each of the 44 iterations.
    EXPECT_LE(fn.values, 3 + 2 * 44);
  }
  EXPECT_EQ(cases, 2100);
}

TEST(NmFunc, MinimizeInBracketStopsAfter44Iterations) {
  Fn fn{[](double x) { return std::cosh(x - 0.3); }, nullptr};
  NmFunc f = fn.func(0, 1);
  double a = 0, x = 0.35, b = 1, value = 0;
  EXPECT_FALSE(f.minimizeInBracket(a, x, b, value, 0.0));  // a zero tolerance never stops
  EXPECT_GT(fn.values, 3 + 44);
  EXPECT_LE(fn.values, 3 + 2 * 44);
  // Even after giving up, the bracket is still in order and x is close to the minimum.
  EXPECT_LE(a, x);
  EXPECT_LE(x, b);
  EXPECT_NEAR(x, 0.3, 1e-6);
}

TEST(NmFuncC1, DerivativeBisection) {
  Fn quad{[](double x) { return (x - 0.25) * (x - 0.25); }, [](double x) { return 2 * (x - 0.25); }};
  NmFuncC1 f = quad.func1(0, 1);
  double a = 0, x = 0.5, b = 1, value = 1;
  quad.trials.clear();
  ASSERT_TRUE(f.minimizeInBracket(a, x, b, value, 1e-10));
  EXPECT_NEAR(x, 0.25, 1e-8);
  // Two slopes to start, then at most one for each of the 44 steps.
  EXPECT_LE(quad.derivatives, 2 + 44);
  // The first trial leans toward a, where the slope is smaller.
  Fn probe{quad.f, [](double x) { return 2 * (x - 0.25); }};
  std::vector<double> seen;
  // The slope is replaced by one that also records where it was asked, which reveals the order of
  // the trials.
  probe.df = [&seen](double x) {
    seen.push_back(x);
    return 2 * (x - 0.25);
  };
  NmFuncC1 g = probe.func1(0, 1);
  a = 0, x = 0.5, b = 1;
  g.minimizeInBracket(a, x, b, value, 1e-10);
  ASSERT_GE(seen.size(), 3u);
  // Index 2 is the first trial after the two starting slopes. The magnitudes are 0.5 at 0 and 1.5
  // at 1, so the trial takes the smaller golden-section fraction, counted from 0.
  EXPECT_DOUBLE_EQ(seen[2], 0.381966);

  // A zero tolerance runs all 44 steps and still answers true.
  probe.derivatives = 0;
  a = 0, x = 0.5, b = 1;
  // The value-only search reports false in the same situation; here using up the steps counts as
  // success, because bisection has narrowed the bracket anyway.
  EXPECT_TRUE(g.minimizeInBracket(a, x, b, value, 0.0));
  EXPECT_EQ(probe.derivatives, 2 + 44);

  struct Case {
    std::function<double(double)> f, df;
    double minimum;
  } cases[] = {
      {[](double x) { return x; }, [](double) { return 1.0; }, 0},
      {[](double x) { return -x; }, [](double) { return -1.0; }, 1},
      {[](double x) { return (x - 0.7) * (x - 0.7); }, [](double x) { return 2 * (x - 0.7); }, 0.7},
      {[](double x) { return std::exp(x) - 3 * x; }, [](double x) { return std::exp(x) - 3; }, 1},
      {[](double x) { return (x - 0.1) * (x - 0.1) * (x + 0.5); },
       [](double x) { return 2 * (x - 0.1) * (x + 0.5) + (x - 0.1) * (x - 0.1); }, 0.1},
  };
  // The two lines and e^x - 3x have no zero slope inside [0, 1], since e^x stays below 3 there.
  // Their minimum must be found at an end.
  for (const Case& c : cases) {
    Fn fn{c.f, c.df};
    NmFuncC1 h = fn.func1(0, 1);
    double at = -1, v = 0;
    ASSERT_TRUE(h.findMinimumInInterval(at, v, 1e-10));
    EXPECT_NEAR(at, c.minimum, 1e-4);
    // The search must leave the function's own interval unchanged.
    EXPECT_EQ(h.lower(), 0);
    EXPECT_EQ(h.upper(), 1);
  }
}

TEST(NmFunc, IntegratesConstantsAndLowDegreePolynomialsExactly) {
  Fn one{[](double) { return 1.0; }, nullptr};
  NmFunc f = one.func(0, 3);
  double result = 0, error = 0, failedAt = -1;
  ASSERT_TRUE(f.integrate(0, 3, result, 1e-9, error, failedAt));
  EXPECT_NEAR(result, 3, 4e-15);
  // When the estimates agree, the reported error is not zero but the size of the result times the
  // machine epsilon.
  EXPECT_DOUBLE_EQ(error, 3 * 2.220446049250313e-16);
  EXPECT_EQ(failedAt, 0);
  // That makes 8 evaluations for each of the three pieces.
  EXPECT_EQ(one.values, 24);  // one split: the whole, then its two halves

  auto rng = nmtest::seeded(47);
  // Degrees 0 to 7 are covered, and only rounding error is allowed for them.
  for (int trial = 0; trial < 50; ++trial) {
    const int degree = trial % 8;
    std::vector<double> c(degree + 1);
    for (double& v : c) v = nmtest::uniform(rng, -2, 2);
    const double lo = nmtest::uniform(rng, -2, 0), hi = nmtest::uniform(rng, 0.5, 3);
    Fn p{[&c](double x) {
           double v = 0;
           for (size_t i = c.size(); i-- > 0;) v = v * x + c[i];
           return v;
         },
         nullptr};
    double exact = 0;
    for (int i = 0; i <= degree; ++i) exact += c[i] * (std::pow(hi, i + 1) - std::pow(lo, i + 1)) / (i + 1);
    NmFunc g = p.func(lo, hi);
    ASSERT_TRUE(g.integrate(lo, hi, result, 1e-9, error, failedAt));
    EXPECT_NEAR(result, exact, 1e-12 * std::max(1.0, std::fabs(exact))) << "degree " << degree;
  }
}

TEST(NmFunc, IntegralsMatchClosedFormsAndGaussReferences) {
  struct Case {
    const char* name;
    std::function<double(double)> f;
    double a, b;
    const char* numpyExpression;  // of x
  } cases[] = {
      {"sqrt", [](double x) { return std::sqrt(x); }, 0, 1, "np.sqrt(x)"},
      {"exp", [](double x) { return std::exp(x); }, -1, 2, "np.exp(x)"},
      {"runge", [](double x) { return 1 / (1 + 25 * x * x); }, -1, 1, "1 / (1 + 25 * x * x)"},
      {"ellipse", [](double t) { return std::sqrt(9 * std::sin(t) * std::sin(t) + std::cos(t) * std::cos(t)); }, 0,
       2 * kPi, "np.sqrt(9 * np.sin(x) ** 2 + np.cos(x) ** 2)"},
  };
  // The order follows the cases above. The ellipse integral, the perimeter for half-axes 3 and 1,
  // has no elementary closed form, so NaN sends it to the numpy value.
  const double closed[] = {2.0 / 3.0, std::exp(2.0) - std::exp(-1.0), 2 * std::atan(5.0) / 5, NAN};
  std::string script = R"(
from numpy.polynomial.legendre import leggauss
nodes, weights = leggauss(200)
def integral(f, a, b, panels):
    total = 0.0
    for p in range(panels):
        lo = a + (b - a) * p / panels
        hi = a + (b - a) * (p + 1) / panels
        x = (hi - lo) / 2 * nodes + (hi + lo) / 2
        total += (hi - lo) / 2 * np.sum(weights * f(x))
    return total
)";
  for (const Case& c : cases) {
    // std::to_string keeps six decimals, enough for ends such as -1 or 2 but not for 2 pi, which
    // is therefore written as an expression.
    script += std::string("print(repr(integral(lambda x: ") + c.numpyExpression + ", " + std::to_string(c.a) + ", " +
              (std::string(c.name) == "ellipse" ? "2 * np.pi" : std::to_string(c.b)) + ", 64)))\n";
  }
  const std::vector<double> reference = nmtest::runNumpy(script, {0.0});
  ASSERT_EQ(reference.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    const Case& c = cases[i];
    // The square root's reference comes from its closed form; the Gauss sum
    // converges slowly at the singular end.
    const double exact = std::isnan(closed[i]) ? reference[i] : closed[i];
    // Testing the Gauss sums where a closed form exists supports the one case that rests on the
    // sum alone.
    if (!std::isnan(closed[i]) && i != 0) {
      EXPECT_NEAR(reference[i], closed[i], 1e-13);
    }
    // At the square root's singular end the halving rule sees errors fall as
    // h^1.5, not h^8: the tightest tolerance needs more than the 31 levels,
    // and the estimate (a smooth-integrand rule) is not a bound there.
    const bool singularEnd = i == 0;
    for (double tol : {1e-6, 1e-9, 1e-12}) {
      if (singularEnd && tol < 1e-9) continue;
      Fn fn{c.f, nullptr};
      NmFunc f = fn.func(c.a, c.b);
      double result = 0, error = -1, failedAt = 0;
      ASSERT_TRUE(f.integrate(c.a, c.b, result, tol, error, failedAt)) << c.name << " " << tol;
      const double trueError = std::fabs(result - exact);
      // The tolerance is relative to the integral, and the true error may be up to ten times as
      // large.
      EXPECT_LE(trueError, 10 * tol * std::fabs(exact)) << c.name << " " << tol;
      // At 1e-6 large pieces are accepted before the halving rule holds, so
      // the estimate is a bound only from 1e-9 on.
      if (!singularEnd && tol <= 1e-9) {
        // The added 4 epsilon covers rounding in the result and in the reference, which the error
        // estimate does not include.
        EXPECT_GE(error + 4 * 2.220446049250313e-16 * std::fabs(exact), trueError) << c.name << " " << tol;
      }
    }
  }
}

TEST(NmFunc, SingularIntegrandFailsWithAFiniteResult) {
  Fn fn{[](double x) { return 1 / std::sqrt(x); }, nullptr};
  NmFunc f = fn.func(0, 1);
  double result = 0, error = -7, failedAt = 5;
  EXPECT_FALSE(f.integrate(0, 1, result, 1e-9, error, failedAt));
  // The integrand is infinite at 0, so a finite result shows that the end itself was not
  // evaluated. The value still comes close to the true integral, 2.
  EXPECT_TRUE(std::isfinite(result));
  EXPECT_NEAR(result, 2, 0.01);
  // The reported place must lie next to the singular end, where halving does not help.
  EXPECT_LT(failedAt, 1e-6);
  EXPECT_GE(failedAt, 0);
  EXPECT_EQ(error, -7);  // not written on failure
}

TEST(NmFunc, BudgetLimitsRefinement) {
  // Many wiggles exhaust the 2048 evaluations; the integration goes on with
  // a depth limit of 7 and reports where the budget ran out.
  Fn fn{[](double x) { return std::sin(300 * x) + std::sqrt(std::fabs(x - 0.37)); }, nullptr};
  NmFunc f = fn.func(0, 1);
  double result = 0, error = 0, failedAt = -1;
  // The return value is left unchecked: what matters is a finite result and a reported position
  // strictly inside the interval.
  f.integrate(0, 1, result, 1e-12, error, failedAt);
  EXPECT_TRUE(std::isfinite(result));
  // Reaching the budget does not stop the evaluations; it only limits how deep further splitting
  // may go, so the count ends above 2048.
  EXPECT_GT(fn.values, 2048);
  EXPECT_GT(failedAt, 0);
  EXPECT_LT(failedAt, 1);
}

}  // namespace
