/*
 * Checks polynomial evaluation, real root finding and the roots of a quadratic form in cosine and
 * sine, using tables worked by hand, seeded random input and numpy. Coefficients stand in
 * ascending powers here and are reversed only for the numpy script. Roots are judged in two ways:
 * the residual must be small beside the size of the terms or coefficients, and the set of roots
 * must be complete, judged by expected lists, by numpy or by sign changes on a fine grid.
 */
#include "geometry/NmPolynomial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "NmTestSupport.h"

namespace {

constexpr double kPi = std::numbers::pi;

// The degree is one less than the number of coefficients, so poly({1, 2, 3}) is 1 + 2x + 3x^2. A
// tiny or zero last coefficient still counts towards the degree until something trims it.
NmPolynomial poly(std::initializer_list<double> ascending) {
  return NmPolynomial(static_cast<int>(ascending.size()) - 1, ascending.begin());
}

// Sums |c_i| |x|^i, the size of the terms before they cancel. Rounding error in an evaluation
// follows this sum and not the result: 2 - 3x + x^2 at x = 1 has value 0 but magnitude 2 + 3 + 1 =
// 6.
double magnitudeAt(const NmPolynomial& p, double x) {
  double m = 0;
  for (int i = 0; i <= p.degree(); ++i) m += std::fabs(p.coefficient(i)) * std::pow(std::fabs(x), i);
  return m;
}

std::vector<double> values(const NmVector& v) { return std::vector<double>(v.data(), v.data() + v.size()); }

TEST(NmPolynomial, EvaluationAndDivision) {
  // At x = 2 the value is 1 + 4 + 12 = 17 and the derivative 2 + 6x is 14, all exact in double, so
  // equality is compared without a tolerance.
  const NmPolynomial p = poly({1, 2, 3});
  EXPECT_EQ(p.valueAt(2), 17);
  double v, d;
  p.valueAndDerivative(2, v, d);
  EXPECT_EQ(v, 17);
  EXPECT_EQ(d, 14);
  EXPECT_EQ(p.valueBySplitSums(2), 17);
  const NmPolynomial dp = p.derivativePolynomial();
  ASSERT_EQ(dp.degree(), 1);
  EXPECT_EQ(dp.coefficient(0), 2);
  EXPECT_EQ(dp.coefficient(1), 6);
  // The derivative of a constant stays a polynomial of degree 0 holding 0; it does not drop to
  // degree -1.
  const NmPolynomial constant = poly({4}).derivativePolynomial();
  EXPECT_EQ(constant.degree(), 0);
  EXPECT_EQ(constant.coefficient(0), 0);

  NmPolynomial q;
  double remainder = -1;
  // x^2 - 3x + 2 is (x - 1)(x - 2), so dividing by x - 1 leaves x - 2 and no remainder. Dividing
  // by x - 3 leaves the value at 3, which is 9 - 9 + 2 = 2.
  poly({2, -3, 1}).divideByRoot(1, q, remainder);
  ASSERT_EQ(q.degree(), 1);
  EXPECT_EQ(q.coefficient(0), -2);
  EXPECT_EQ(q.coefficient(1), 1);
  EXPECT_EQ(remainder, 0);
  poly({2, -3, 1}).divideByRoot(3, q, remainder);
  EXPECT_EQ(remainder, 2);

  NmPolynomial t = poly({1, 1, 1e-15});
  t.trim(1e-12);
  EXPECT_EQ(t.degree(), 1);
  EXPECT_EQ(t.coefficients().size(), 3);  // storage is not shrunk
  NmPolynomial zero = poly({0, 0});
  zero.trim(1e-12);
  EXPECT_EQ(zero.degree(), 0);
  // 12 is 6 / 0.5, the larger of the ratios of the lower coefficients to the leading one; the
  // other is 2 / 0.5 = 4.
  EXPECT_EQ(poly({-6, 2, 0.5}).rootBoundRatio(), 12);
  EXPECT_EQ(NmPolynomial(-1).valueAt(3), 0);
  // Even powers sum to 2 and odd powers to -2, so the two partial sums must cancel exactly.
  EXPECT_EQ(poly({1, -1, 1, -1}).valueBySplitSums(1), 0);
}

TEST(NmPolynomial, RealRootsOfTheListedPolynomials) {
  struct Case {
    NmPolynomial p;
    // A multiple root is listed once: (x - 1)^2 expects just 1. Rows that are not ordered must
    // list their roots ascending, because only the found ones are sorted.
    std::vector<double> roots;
    bool ordered;  // in the order found
  } cases[] = {
      {poly({2, -3, 1}), {1, 2}, true},
      {poly({1, 0, 1}), {}, true},
      {poly({1, -2, 1}), {1}, true},
      {poly({-6, 11, -6, 1}), {1, 3, 2}, true},
      {poly({-1, 0, 0, 1}), {1}, true},
      {poly({0, 1, 0, 1}), {0}, true},
      {poly({2, -3, 0, 1}), {-2, 1}, false},
      {poly({4, 0, -5, 0, 1}), {-2, -1, 1, 2}, false},
      {poly({3, 2}), {-1.5}, true},
      {poly({5}), {}, true},
      {poly({2, -3, 1, 1e-14}), {1, 2}, false},  // own degree 3, trimmed to 2
      {poly({-2, 0, 1, 0, 0, 1e-13}), {-std::sqrt(2.0), std::sqrt(2.0)}, false},
      {poly({1, 0, 0, 0, 0, 0, 1}), {}, true},
      {poly({-1, 0, 0, 0, 0, 1}), {1}, true},
  };
  for (Case& c : cases) {
    // Two stale nines go in, so realRoots has to replace both size and contents, down to empty for
    // x^2 + 1.
    NmVector roots(2, 9.0);
    c.p.realRoots(roots);
    std::vector<double> found = values(roots);
    if (!c.ordered) std::sort(found.begin(), found.end());
    ASSERT_EQ(found.size(), c.roots.size()) << "degree " << c.p.degree() << ": " << ::testing::PrintToString(found);
    for (size_t i = 0; i < found.size(); ++i) EXPECT_NEAR(found[i], c.roots[i], 1e-7);
    for (double x : found) EXPECT_LE(std::fabs(c.p.valueAt(x)), 1e-8 * magnitudeAt(c.p, x));
  }
}

TEST(NmPolynomial, RandomPolynomialsAgainstNumpyRoots) {
  auto rng = nmtest::seeded(59);
  std::vector<double> input;
  std::vector<std::vector<double>> found;
  std::vector<NmPolynomial> polys;
  for (int trial = 0; trial < 500; ++trial) {
    const int degree = 3 + trial % 3;
    NmPolynomial p(degree);
    for (int i = 0; i <= degree; ++i) p.coefficient(i) = nmtest::uniform(rng, -3, 3);
    NmVector roots;
    p.realRoots(roots);
    for (int i = 0; i < roots.size(); ++i)
      EXPECT_LE(std::fabs(p.valueAt(roots[i])), 1e-8 * magnitudeAt(p, roots[i])) << "trial " << trial;
    std::vector<double> r = values(roots);
    std::sort(r.begin(), r.end());
    found.push_back(r);
    polys.push_back(p);
    // One record per polynomial: the number of coefficients, then the coefficients from the
    // highest power down, as np.roots expects.
    input.push_back(degree + 1);
    for (int i = degree; i >= 0; --i) input.push_back(p.coefficient(i));
  }
  // The appended lines run inside the while loop opened by the script head, so their four-space
  // indent has to match it. Each pass prints the number of real roots, the smallest gap and the
  // real roots ascending.
  const std::vector<double> numpy = nmtest::runNumpy(std::string(nmtest::kNumpyPolynomialRoots) + R"(
    real = np.sort(r[np.abs(r.imag) < 1e-9 * np.maximum(1, np.abs(r))].real)
    # the smallest gap to any other root, real or complex
    gaps = [min([abs(r[i] - r[j]) for j in range(len(r)) if j != i] or [9]) for i in range(len(r))]
    print(len(real), min(gaps or [9]), " ".join(repr(v) for v in real))
)",
                                                     input);
  // An empty answer from a failed numpy run skips the loop, leaving compared at 0, and the last
  // check then fails too.
  size_t k = 0;
  int compared = 0;
  for (size_t t = 0; t < found.size() && k < numpy.size(); ++t) {
    const int count = static_cast<int>(numpy[k++]);
    const double gap = numpy[k++];
    std::vector<double> reference(numpy.begin() + k, numpy.begin() + k + count);
    // Step past the roots before a record can be skipped, or the next count would be read from the
    // middle of this one.
    k += count;
    if (gap < 1e-3) continue;  // nearly multiple roots are ill-conditioned
    ++compared;
    ASSERT_EQ(found[t].size(), reference.size())
        << "trial " << t << " coefficients " << ::testing::PrintToString(values(polys[t].coefficients())) << " numpy "
        << ::testing::PrintToString(reference) << " found " << ::testing::PrintToString(found[t]);
    for (size_t i = 0; i < reference.size(); ++i)
      EXPECT_NEAR(found[t][i], reference[i], 1e-8 * std::max(1.0, std::fabs(reference[i])));
  }
  // At most 49 of the 500 polynomials may be skipped for close roots, so the comparison cannot
  // pass by comparing hardly anything.
  EXPECT_GT(compared, 450);
}

TEST(NmPolynomial, NewtonFromBoundReachesMultipleRoots) {
  struct Case {
    NmPolynomial p;
    // Each start lies outside all the roots, and Newton's method then reaches the nearest one: -12
    // leads to 1 and 12 to 3 for the same cubic. Accuracy loosens with multiplicity, since an
    // evaluation error e shifts an m-fold root by about e^(1/m).
    double start, root, accuracy;
  } cases[] = {
      {poly({-1, 3, -3, 1}), 5, 1, 1e-4},  // (x - 1)^3
      {poly({1, -2, 1}), -4, 1, 1e-6},     // (x - 1)^2
      {poly({-6, 11, -6, 1}), -12, 1, 1e-12},
      {poly({-6, 11, -6, 1}), 12, 3, 1e-12},
  };
  for (Case& c : cases) {
    double x = c.start;
    EXPECT_TRUE(c.p.newtonFromBound(x));
    EXPECT_NEAR(x, c.root, c.accuracy);
    double polished = x;
    EXPECT_TRUE(c.p.polishRoot(polished));
    EXPECT_NEAR(polished, c.root, c.accuracy);
  }
  double x = 3;
  EXPECT_FALSE(poly({1, 0, 1}).newtonFromBound(x) && std::fabs(poly({1, 0, 1}).valueAt(x)) < 1e-6);
}

TEST(NmAngle, AngleOfDirections) {
  struct Case {
    double c, s, angle;
  } cases[] = {
      {1, 0, 0},
      {0, 1, kPi / 2},
      {-1, 0, kPi},
      {0, -1, -kPi / 2},
      {std::sqrt(0.5), std::sqrt(0.5), kPi / 4},
      {-std::sqrt(0.5), -std::sqrt(0.5), 5 * kPi / 4},
      {-0.6, -0.8, -std::acos(-0.6)},
  };
  // Angles are compared as returned, not modulo a full turn. The two third-quadrant rows differ on
  // purpose: one expects 5 pi / 4, the other a negative angle of about -2.21.
  for (const Case& c : cases) EXPECT_NEAR(angleOf(c.c, c.s), c.angle, 1e-15) << c.c << ", " << c.s;
}

// Compares in the order found, without sorting or reducing by full turns. A size mismatch leaves
// only this helper, so the caller goes on with its next case.
void expectAngles(const NmVector& found, std::vector<double> expected) {
  ASSERT_EQ(found.size(), static_cast<int>(expected.size())) << ::testing::PrintToString(values(found));
  for (int i = 0; i < found.size(); ++i) EXPECT_NEAR(found[i], expected[i], 1e-12) << "angle " << i;
}

TEST(NmTrigQuadratic, ClosedFormCases) {
  struct Case {
    // Three leading numbers weigh cos, sin and 1, so (1, 0, -0.5) means cos = 0.5. Six weigh
    // cos^2, the mixed term, sin^2, cos, sin and 1, so (1, 0, 0, 0, 0, -0.25) means cos = 0.5 or
    // -0.5, with four roots.
    NmTrigQuadratic q;
    std::vector<double> angles;
  } cases[] = {
      {NmTrigQuadratic(1, 0, -0.5, 1e-12), {std::acos(0.5), -std::acos(0.5)}},
      {NmTrigQuadratic(1, 0, 0, 0, 0, -0.25, 1e-12), {kPi / 3, -kPi / 3, kPi / 3 + kPi, -kPi / 3 + kPi}},
      {NmTrigQuadratic(0, 1, 0, 1e-12), {kPi / 2 + kPi / 2, kPi / 2 - kPi / 2}},  // sin = 0
      {NmTrigQuadratic(1, 0, 1, 1e-12), {0 + kPi}},                               // tangent: cos = -1
      {NmTrigQuadratic(1, 0, -1, 1e-12), {0}},                                    // tangent: cos = 1
      {NmTrigQuadratic(1, 0, 2, 1e-12), {}},
      {NmTrigQuadratic(0, 0, 0, 1e-12), {}},  // identically zero
      {NmTrigQuadratic(0, 0, 0, 0, 0, 0, 1e-12), {}},
      {NmTrigQuadratic(1, 0, 1, 0, 0, 1, 1e-12), {}},  // constant 2
  };
  for (const Case& c : cases) {
    NmVector angles(3, 1.0);
    c.q.roots(angles);
    expectAngles(angles, c.angles);
  }
  // The half-angle case lists theta = pi first when it is a root.
  const NmTrigQuadratic general(1, 0.5, 2, 1, 0, 0, 1e-12);  // A - D + F = 0
  NmVector angles;
  general.roots(angles);
  ASSERT_GE(angles.size(), 1);
  // At theta = pi the form is 1 - 1 + 0 = 0. tan(theta / 2) has no finite value there, so a
  // half-angle substitution cannot deliver this root by itself.
  EXPECT_NEAR(angles[0], kPi, 1e-12);
  NmVector cosines, sines;
  general.rootsAsCosSin(cosines, sines);
  ASSERT_EQ(cosines.size(), angles.size());
  for (int i = 0; i < angles.size(); ++i) {
    double q, dq;
    general.valueAndDerivative(angles[i], q, dq);
    EXPECT_LE(std::fabs(q), 1e-12);
    EXPECT_DOUBLE_EQ(cosines[i], std::cos(angles[i]));
    EXPECT_DOUBLE_EQ(sines[i], std::sin(angles[i]));
  }
}

TEST(NmTrigQuadratic, RandomFormsFindEverySignChange) {
  auto rng = nmtest::seeded(61);
  constexpr int kSamples = 400000;
  int roots = 0;
  for (int trial = 0; trial < 120; ++trial) {
    double c[6];
    for (double& v : c) v = nmtest::uniform(rng, -1, 1);
    if (trial % 4 == 1) c[3] = c[4] = 0;         // no linear part
    if (trial % 4 == 2) c[0] = c[1] = c[2] = 0;  // linear form
    const NmTrigQuadratic q(c[0], c[1], c[2], c[3], c[4], c[5], 1e-12);
    double scale = 0;
    for (double v : c) scale += std::fabs(v);
    NmVector angles;
    q.roots(angles);
    std::vector<double> reduced;
    for (int i = 0; i < angles.size(); ++i) {
      double value, slope;
      q.valueAndDerivative(angles[i], value, slope);
      EXPECT_LE(std::fabs(value), 1e-9 * scale) << "trial " << trial;
      // Brings each root into -pi to pi, the period sampled below; 4 pi / 3 becomes -2 pi / 3.
      reduced.push_back(std::remainder(angles[i], 2 * kPi));
    }
    roots += angles.size();
    // Every sign change of Q over one period holds one of the roots.
    const double step = 2 * kPi / kSamples;
    double previousAngle = -kPi, previous, slope;
    q.valueAndDerivative(previousAngle, previous, slope);
    for (int s = 1; s <= kSamples; ++s) {
      const double angle = -kPi + s * step;
      double value;
      q.valueAndDerivative(angle, value, slope);
      // Samples that are exactly zero are passed over, since zero has no sign to compare.
      if ((value < 0) != (previous < 0) && value != 0 && previous != 0) {
        bool seen = false;
        // Measures from the middle of the sampling interval, modulo a full turn, so a root at -pi
        // matches a crossing next to pi. The crossing lies within half a step of the middle, which
        // leaves another half step for error in the root.
        for (double r : reduced) seen = seen || std::fabs(std::remainder(r - (angle - step / 2), 2 * kPi)) <= step;
        EXPECT_TRUE(seen) << "trial " << trial << " sign change near " << angle;
      }
      previous = value;
    }
  }
  EXPECT_GT(roots, 200);
}

}  // namespace
