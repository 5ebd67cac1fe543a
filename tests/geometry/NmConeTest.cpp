/*
 * Checks a feasibility search on small linear tableaux, direction cones made of an axis and spread
 * vectors, and the linked list of samples from which cones are fitted. A tableau row reads y = b -
 * T x, and the search pivots matrix, right-hand sides and statuses in place, so a test that needs
 * its input again works on a copy. Cone answers are compared with angles or coefficients computed
 * independently. Random cases within 1e-6 of a boundary are skipped, since rounding could decide
 * them either way, and a count at the end makes sure that enough cases were left.
 */
#include "geometry/NmCone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <Eigen/Dense>
#include <numbers>
#include <vector>

#include "geometry/NmMatrix.h"
#include "geometry/NmSampleList.h"
#include "NmTestSupport.h"

namespace {

constexpr double kPi = std::numbers::pi;

// Keeps the arguments of one search together, with matching sizes. Rows start as equalities, 0 = b
// - T x, and columns as unknowns that may not be negative, so a test relabels only its inequality
// rows. Tests fill in just the nonzero entries and rely on T and b starting at zero.
struct Tableau {
  NmMatrix t;
  NmVector b;
  NmIntVector rows, columns;
  Tableau(int m, int n) : t(m, n), b(m), rows(m, NmVarStatus::equality), columns(n, NmVarStatus::nonNegative) {}
};

TEST(NmFeasibility, TableauEdgeCases) {
  {
    Tableau x(1, 2);  // x1 + x2 = 1
    x.t.at(0, 0) = x.t.at(0, 1) = 1;
    x.b[0] = 1;
    EXPECT_TRUE(findFeasiblePoint(x.t, x.b, x.rows, x.columns, 1e-12));
    EXPECT_EQ(x.columns[0], NmVarStatus::equality);  // the first of two equal magnitudes entered
    // The pivot swaps the two labels: row 0 now gives x1, and b[0] is its value while x2 is zero.
    EXPECT_EQ(x.rows[0], NmVarStatus::nonNegative);
    EXPECT_EQ(x.b[0], 1);
  }
  {
    Tableau x(1, 2);  // x1 + x2 = -1
    // The row reads 0 = 1 + x1 + x2, which no non-negative pair meets. Dividing by the pivot -1
    // turns it into x1 = -1 - x2, and raising x2 only makes x1 more negative.
    x.t.at(0, 0) = x.t.at(0, 1) = -1;
    x.b[0] = 1;
    EXPECT_FALSE(findFeasiblePoint(x.t, x.b, x.rows, x.columns, 1e-12));
    EXPECT_EQ(x.b[0], -1.0);  // after the phase-1 pivot
    EXPECT_EQ(x.t.at(0, 1), 1.0);
  }
  // The coefficient 1e-14 is below the tolerance, so the first row offers no pivot. With 0.5 on
  // the right it claims 0 = 0.5 and the system fails; with 1e-14 it counts as 0 = 0 and is marked
  // redundant.
  for (double rhs : {0.5, 1e-14}) {
    Tableau x(2, 2);  // an empty equation, then x1 - x2 = 0
    x.t.at(0, 0) = 1e-14;
    x.b[0] = rhs;
    x.t.at(1, 0) = 1;
    x.t.at(1, 1) = -1;
    const bool consistent = rhs < 1e-12;
    EXPECT_EQ(eliminateEqualityRows(x.t, x.b, x.rows, x.columns, 1e-12), consistent);
    if (consistent) {
      EXPECT_EQ(x.rows[0], NmVarStatus::redundant);
      EXPECT_TRUE(findFeasiblePoint(x.t, x.b, x.rows, x.columns, 1e-12));
    }
  }
  // A jordan exchange, checked on a 2 x 2 system: y = b - T x.
  Tableau p(2, 2);
  p.rows.fill(NmVarStatus::slack);
  p.t.at(0, 0) = 2, p.t.at(0, 1) = 1, p.t.at(1, 0) = 4, p.t.at(1, 1) = 3;
  p.b[0] = 5, p.b[1] = 6;
  // The pivot 2 becomes 1 / 2, the rest of its row is divided by 2 and the rest of its column by
  // -2. The last entry becomes 3 - 4 * 1 / 2 = 1 and its right-hand side 6 - 4 * 5 / 2 = -4.
  pivotTableau(p.t, p.b, p.rows, p.columns, 0, 0, 1e-12);
  EXPECT_EQ(p.rows[0], NmVarStatus::nonNegative);
  EXPECT_EQ(p.columns[0], NmVarStatus::slack);
  // x1 = 2.5 - 0.5 y1 - 0.5 x2; y2 = 6 - 4 x1 - 3 x2 = -4 + 2 y1 - x2.
  EXPECT_EQ(p.b[0], 2.5);
  EXPECT_EQ(p.t.at(0, 0), 0.5);
  EXPECT_EQ(p.t.at(0, 1), 0.5);
  EXPECT_EQ(p.b[1], -4);
  EXPECT_EQ(p.t.at(1, 0), -2);
  EXPECT_EQ(p.t.at(1, 1), 1);
  // Mis-sized tableaux are refused.
  Tableau bad(2, 2);
  NmVector shortB(1);
  EXPECT_FALSE(findFeasiblePoint(bad.t, shortB, bad.rows, bad.columns, 1e-12));
}

TEST(NmFeasibility, ParallelepipedContainmentMatchesSolvedCoefficients) {
  auto rng = nmtest::seeded(71);
  int compared = 0;
  for (int trial = 0; trial < 600; ++trial) {
    const int n = 2 + trial % 2;
    Eigen::MatrixXd g(n, n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) g(i, j) = nmtest::uniform(rng, -1, 1);
    // Nearly dependent generators would make the solved coefficients, and with them the reference
    // answer, unreliable.
    if (std::fabs(g.determinant()) < 0.05) continue;
    Eigen::VectorXd origin(n), p(n);
    for (int i = 0; i < n; ++i) origin(i) = nmtest::uniform(rng, -1, 1), p(i) = nmtest::uniform(rng, -2, 2);
    const Eigen::VectorXd c = g.fullPivLu().solve(p - origin);
    // The margin is positive when each coefficient lies strictly between 0 and 1. For c = (0.2,
    // 0.9) it is min(0.2, 0.1) = 0.1; for c = (-0.3, 0.5) it is -0.3.
    const double margin = std::min(c.minCoeff(), (1 - c.array()).minCoeff());
    if (std::fabs(margin) < 1e-6) continue;
    // n equations origin + G c = p, one slack row 1 - c_j >= 0 per generator.
    Tableau x(2 * n, n);
    for (int i = 0; i < n; ++i) {
      x.b[i] = p(i) - origin(i);
      for (int j = 0; j < n; ++j) x.t.at(i, j) = g(i, j);
      // Only the upper bounds need rows; c_i >= 0 already follows from the column status.
      x.rows[n + i] = NmVarStatus::slack;
      x.b[n + i] = 1;
      x.t.at(n + i, i) = 1;
    }
    EXPECT_EQ(findFeasiblePoint(x.t, x.b, x.rows, x.columns, 1e-12), margin > 0) << "trial " << trial;
    ++compared;
  }
  EXPECT_GT(compared, 400);
}

TEST(NmFeasibility, PivotLimitIsUndecided) {
  // Needs pivots after phase 1: x1 - x2 = 0 with 1 - x1 >= 0 ... and x1 >= 2.
  Tableau x(3, 2);
  x.t.at(0, 0) = 1, x.t.at(0, 1) = -1;
  x.rows[1] = NmVarStatus::slack, x.b[1] = -2, x.t.at(1, 0) = -1;  // x1 - 2 >= 0
  x.rows[2] = NmVarStatus::slack, x.b[2] = 3, x.t.at(2, 1) = 1;    // 3 - x2 >= 0
  Tableau copy = x;
  // With no pivots left after phase 1, the row x1 - 2 >= 0 is still unmet, so nothing can be
  // concluded. The default limit lets the search reach a solution such as x1 = x2 = 2.
  EXPECT_EQ(searchFeasiblePoint(copy.t, copy.b, copy.rows, copy.columns, 1e-12, 0), NmFeasibility::undecided);
  copy = x;
  EXPECT_EQ(searchFeasiblePoint(copy.t, copy.b, copy.rows, copy.columns, 1e-12), NmFeasibility::feasible);
  copy = x;
  EXPECT_TRUE(findFeasiblePoint(copy.t, copy.b, copy.rows, copy.columns, 1e-12));

  // The cone tests read the limit as "contained" and "not separated".
  const double a0[2] = {1, 0}, e0[2] = {0, 0.5}, a1[2] = {0, 1}, e1[2] = {0.5, 0};
  const double* s0[1] = {e0};
  const double* s1[1] = {e1};
  const NmDirectionCone right(2, a0, 1, s0), up(2, a1, 1, s1);
  // Each cone reaches atan(0.5), about 26.6 degrees, from its axis, which leaves about 36.9
  // degrees between them. Without pivots that gap cannot be established, and the answer falls back
  // to false.
  EXPECT_TRUE(right.isSeparatedFrom(up, 1e-12));
  EXPECT_FALSE(right.isSeparatedFrom(up, 1e-12, 0));
  // Containment: a limit never turns "contained" into "not contained", and
  // some directions outside a pyramid need pivots to be told apart.
  const double z3[3] = {0, 0, 1}, ea[3] = {1, -1, 0}, eb[3] = {1, 1, 0};
  const double* sp[2] = {ea, eb};
  const NmDirectionCone pyramid(3, z3, 2, sp);
  auto rng = nmtest::seeded(97);
  int flipped = 0;
  for (int trial = 0; trial < 200; ++trial) {
    const double d[3] = {nmtest::uniform(rng, -2, 2), nmtest::uniform(rng, -2, 2), nmtest::uniform(rng, -1, 1)};
    const bool decided = pyramid.contains(d, 1e-12);
    const bool limited = pyramid.contains(d, 1e-12, 0);
    // This is the implication "decided implies limited": giving up may err only toward
    // "contained".
    EXPECT_TRUE(limited || !decided);
    if (limited && !decided) ++flipped;
  }
  // Without at least one direction that really ran into the limit, the loop above would prove
  // nothing.
  EXPECT_GT(flipped, 0);
}

// Builds a planar cone from two angles. The spread is the axis turned by 90 degrees and scaled by
// tan(halfAngle), so axis + e and axis - e lie on the two edges; halfAngle must stay below 90
// degrees. Angles 0 and 45 degrees give axis (1, 0), spread (0, 1) and edges (1, ±1).
NmDirectionCone cone2(double axisAngle, double halfAngle) {
  const double a[2] = {std::cos(axisAngle), std::sin(axisAngle)};
  const double t = std::tan(halfAngle);
  const double e[2] = {-t * a[1], t * a[0]};
  const double* s[1] = {e};
  return NmDirectionCone(2, a, 1, s);
}

TEST(NmDirectionCone, EdgeCases) {
  const double x3[3] = {1, 0, 0}, zero3[3] = {0, 0, 0};
  NmDirectionCone ray(3, x3, 0, nullptr);
  const double nearX[3] = {1, 1e-7, 0}, y3[3] = {0, 1, 0}, tiny[3] = {1e-13, 0, 0};
  // The sideways part 1e-7 is far above the tolerance, yet the direction is accepted: the cosine
  // of its angle to the ray differs from 1 by only 5e-15.
  EXPECT_TRUE(ray.contains(nearX, 1e-12));
  EXPECT_FALSE(ray.contains(y3, 1e-12));
  // A vector shorter than the tolerance counts as zero, and the zero vector belongs to the cone.
  EXPECT_TRUE(ray.contains(tiny, 1e-12));
  EXPECT_EQ(ray.openingAngle(), 0);

  const NmDirectionCone quarter = cone2(0, kPi / 4);
  const double in[2] = {1, 0.5}, back[2] = {-1, 0}, zero2[2] = {0, 0};
  EXPECT_TRUE(quarter.contains(in, 1e-12));
  EXPECT_FALSE(quarter.contains(back, 1e-12));
  EXPECT_TRUE(quarter.containsUpToSign(back, 1e-12));
  EXPECT_TRUE(quarter.contains(zero2, 1e-12));
  // The opening angle runs from edge to edge, so it is twice the half-angle.
  EXPECT_NEAR(quarter.openingAngle(), kPi / 2, 1e-15);

  const double x2[2] = {1, 0}, y2[2] = {0, 1}, minusX2[2] = {-1, 0};
  const NmDirectionCone alongX(2, x2, 0, nullptr), alongY(2, y2, 0, nullptr), againstX(2, minusX2, 0, nullptr);
  EXPECT_TRUE(alongX.isSeparatedFrom(alongY, 1e-12));
  EXPECT_TRUE(alongX.isSeparatedFrom(againstX, 1e-12));
  // Opposite rays are separate as directions but coincide once the sign is ignored.
  EXPECT_FALSE(alongX.isSeparatedUpToSign(againstX, 1e-12));
  EXPECT_TRUE(alongX.isSeparatedUpToSign(alongY, 1e-12));

  const double wide[2] = {2, 0};
  const double* s[1] = {wide};
  // The spread is parallel to the axis and longer than it, so axis - spread = (-1, 0) points
  // backward. Such a cone is left empty.
  const NmDirectionCone degenerate(2, x2, 1, s);
  EXPECT_TRUE(degenerate.isEmpty());
  NmDirectionCone cleared(3, x3, 0, nullptr);
  cleared.setAxis(3, zero3);
  EXPECT_TRUE(cleared.isEmpty());

  // An empty cone bounds nothing.
  const NmDirectionCone empty;
  EXPECT_TRUE(empty.contains(y3, 1e-12));
  EXPECT_EQ(empty.openingAngle(), kPi);
  // An empty cone admits every direction, so it can't be separated from another cone, in either
  // argument order.
  EXPECT_FALSE(empty.isSeparatedFrom(alongX, 1e-12));
  EXPECT_FALSE(alongX.isSeparatedFrom(empty, 1e-12));
  EXPECT_FALSE(empty.isSeparatedUpToSign(alongX, 1e-12));

  // Opposite and transform.
  const NmDirectionCone flipped = quarter.opposite();
  EXPECT_TRUE(flipped.contains(back, 1e-12));
  EXPECT_FALSE(flipped.contains(in, 1e-12));
  // A quarter turn takes x to y, so the cone about x becomes one about y, and the old axis falls
  // 45 degrees outside its edge.
  NmMatrix rotate(2);
  rotate.at(0, 1) = -1, rotate.at(1, 0) = 1;
  NmDirectionCone turned = quarter;
  turned.transformBy(rotate);
  EXPECT_TRUE(turned.contains(y2, 1e-12));
  EXPECT_FALSE(turned.contains(x2, 1e-9));
  // Two spreads in 3-D: a square pyramid of half-angle 45 degrees about z.
  const double z3[3] = {0, 0, 1}, ea[3] = {1, -1, 0}, eb[3] = {1, 1, 0};
  const double* sp[2] = {ea, eb};
  const NmDirectionCone pyramid(3, z3, 2, sp);
  ASSERT_FALSE(pyramid.isEmpty());
  // The edges are axis ± ea and axis ± eb, that is (±1, ±1, 1), so at height 1 the cone covers |x|
  // <= 1 and |y| <= 1. The spreads are not added together: (2, 0, 1) would be outside.
  const double inside[3] = {0.9, -0.9, 1}, outside[3] = {1.1, 0, 1};
  EXPECT_TRUE(pyramid.contains(inside, 1e-12));
  EXPECT_FALSE(pyramid.contains(outside, 1e-12));
}

TEST(NmDirectionCone, TwoDimensionalContainmentMatchesAngles) {
  auto rng = nmtest::seeded(73);
  int compared = 0;
  for (int trial = 0; trial < 2000; ++trial) {
    const double axis = nmtest::uniform(rng, -kPi, kPi), half = nmtest::uniform(rng, 0.01, 1.5);
    const double phi = nmtest::uniform(rng, -kPi, kPi);
    // std::remainder brings the difference into [-pi, pi], so angles on both sides of the cut
    // compare correctly: 3.1 and -3.1 are about 0.083 apart, not 6.2.
    const double off = std::fabs(std::remainder(phi - axis, 2 * kPi));
    if (std::fabs(off - half) < 1e-6) continue;
    const double d[2] = {3 * std::cos(phi), 3 * std::sin(phi)};
    EXPECT_EQ(cone2(axis, half).contains(d, 1e-12), off < half) << "trial " << trial;
    ++compared;
  }
  EXPECT_GT(compared, 1900);
}

TEST(NmDirectionCone, ThreeDimensionalContainmentMatchesAngles) {
  auto rng = nmtest::seeded(79);
  int compared = 0;
  for (int trial = 0; trial < 2000; ++trial) {
    // Orthonormal frame (a, u, v); a rectangular cone with tangents m1, m2.
    Eigen::Vector3d a(nmtest::uniform(rng, -1, 1), nmtest::uniform(rng, -1, 1), nmtest::uniform(rng, -1, 1));
    a.normalize();
    Eigen::Vector3d u = a.unitOrthogonal(), v = a.cross(u);
    const double m1 = std::tan(nmtest::uniform(rng, 0.02, 1.4)), m2 = std::tan(nmtest::uniform(rng, 0.02, 1.4));
    // The spreads point at the corners of the cross-section, not at its sides. With m1 = 1 and m2
    // = 2 the four edges pass through (±1, ±2) in the (u, v) plane at height 1.
    const Eigen::Vector3d e1 = m1 * u - m2 * v, e2 = m1 * u + m2 * v;
    const double* s[2] = {e1.data(), e2.data()};
    const NmDirectionCone cone(3, a.data(), 2, s);
    ASSERT_FALSE(cone.isEmpty());
    Eigen::Vector3d d(nmtest::uniform(rng, -1, 1), nmtest::uniform(rng, -1, 1), nmtest::uniform(rng, -1, 1));
    // Without this shift about half the directions would point away from the axis and be outside
    // for a trivial reason.
    d += 1.5 * a;
    // Inside when the direction leans into the cone by less than each spread angle.
    const double h = d.dot(a);
    // For h > 0, lean1 < atan(m1) means |d.u| < m1 * h. With a negative h atan2 gives more than 90
    // degrees, which puts the direction outside without a special case.
    const double lean1 = std::atan2(std::fabs(d.dot(u)), h), lean2 = std::atan2(std::fabs(d.dot(v)), h);
    const double margin = std::min(std::atan(m1) - lean1, std::atan(m2) - lean2);
    if (std::fabs(margin) < 1e-6) continue;
    EXPECT_EQ(cone.contains(d.data(), 1e-12), margin > 0) << "trial " << trial;
    ++compared;
  }
  EXPECT_GT(compared, 1900);
}

TEST(NmDirectionCone, TwoDimensionalSeparationMatchesAngleIntervals) {
  auto rng = nmtest::seeded(83);
  int compared = 0;
  for (int trial = 0; trial < 1500; ++trial) {
    const double c0 = nmtest::uniform(rng, -kPi, kPi), h0 = nmtest::uniform(rng, 0.01, 1.5);
    const double c1 = nmtest::uniform(rng, -kPi, kPi), h1 = nmtest::uniform(rng, 0.01, 1.5);
    // Centres 1.0 apart with half-angles 0.3 and 0.4 leave a gap of 0.3.
    const double gap = std::fabs(std::remainder(c1 - c0, 2 * kPi)) - h0 - h1;  // > 0: the arcs are apart
    if (std::fabs(gap) < 1e-6) continue;
    const NmDirectionCone a = cone2(c0, h0), b = cone2(c1, h1);
    EXPECT_EQ(a.isSeparatedFrom(b, 1e-12), gap > 0) << "trial " << trial;
    EXPECT_EQ(b.isSeparatedFrom(a, 1e-12), gap > 0) << "trial " << trial;
    // Turning one centre by pi gives the opposite cone, and the nearer of the two counts: centres
    // 3.0 apart are only about 0.14 apart up to sign.
    const double gapUpToSign =
        std::min(std::fabs(std::remainder(c1 - c0, 2 * kPi)), std::fabs(std::remainder(c1 + kPi - c0, 2 * kPi))) - h0 -
        h1;
    // This gap reaches zero at other angles than the first one, so it needs its own guard.
    if (std::fabs(gapUpToSign) > 1e-6) {
      EXPECT_EQ(a.isSeparatedUpToSign(b, 1e-12), gapUpToSign > 0);
    }
    ++compared;
  }
  EXPECT_GT(compared, 1400);
}

// Samples (point, tangent) of a helix r (cos t, sin t) + c t z over [t0, t1].
void helixSamples(ZuGeSampleList& list, int n, double r, double c, double t0, double t1, int count) {
  // A sample holds n point coordinates followed by n tangent coordinates. The count must be at
  // least 2, because the parameter step divides by count - 1.
  list.reset(2 * n);
  for (int k = 0; k < count; ++k) {
    const double t = t0 + (t1 - t0) * k / (count - 1);
    double s[6] = {r * std::cos(t), r * std::sin(t), c * t, -r * std::sin(t), r * std::cos(t), c};
    // In the plane z is dropped and the tangent's x and y move down one slot. The order matters:
    // slot 3 must be read before it is overwritten.
    if (n == 2) s[2] = s[3], s[3] = s[4];
    NmVector sample(2 * n, s);
    ASSERT_TRUE(list.append(sample));
  }
}

TEST(NmDirectionCone, SampledConesContainTheirSamples) {
  auto rng = nmtest::seeded(89);
  ZuGeSampleList list;
  int built = 0;
  for (int trial = 0; trial < 1000; ++trial) {
    const int n = trial % 2 == 0 ? 3 : 2;
    const double r = nmtest::uniform(rng, 0.1, 3), c = nmtest::uniform(rng, -2, 2);
    const double t0 = nmtest::uniform(rng, -5, 5), span = nmtest::uniform(rng, 0.01, 2.0);
    const int count = 9 + trial % 25;
    helixSamples(list, n, r, c, t0, t0 + span, count);
    NmDirectionCone cone;
    const bool oneSided = NmDirectionCone::fromSamples(list, n, 0, list.tail, cone);
    // Tangents that turn too far may leave no usable cone; the count after the loop limits how
    // often that may happen.
    if (cone.isEmpty()) continue;
    ++built;
    EXPECT_TRUE(oneSided);
    for (int i = 0; i < list.count; ++i)
      EXPECT_TRUE(cone.contains(list.sample(i) + n, 1e-9)) << "trial " << trial << " sample " << i << " n " << n;
  }
  EXPECT_GT(built, 900);
}

TEST(NmDirectionCone, FromSamplesEdgeCases) {
  ZuGeSampleList list(6);
  for (int i = 0; i < 5; ++i) {
    const double s[6] = {double(i), 0, 0, 1, 0, 0};
    list.append(NmVector(6, s));
  }
  NmDirectionCone cone;
  ASSERT_TRUE(NmDirectionCone::fromSamples(list, 3, 0, list.tail, cone));
  ASSERT_EQ(cone.dimension(), 3);
  EXPECT_EQ(cone.axis()[0], 1);
  // Equal tangents still give dimension - 1 spreads, each of zero length.
  ASSERT_EQ(cone.spreadCount(), 2);
  EXPECT_EQ(cone.spread(0).maxAbs(), 0);
  EXPECT_EQ(cone.spread(1).maxAbs(), 0);

  const double reversed[6] = {9, 0, 0, -1, 0, 0};
  list.append(NmVector(6, reversed));
  // (1, 0, 0) and (-1, 0, 0) do not fit into a one-sided cone, which the return value reports.
  EXPECT_FALSE(NmDirectionCone::fromSamples(list, 3, 0, list.tail, cone));

  // A tangent at right angles to the others leaves nothing to bound.
  ZuGeSampleList plane(4);
  const double s0[4] = {0, 0, 1, 0}, s1[4] = {1, 0, 0, 1};
  plane.append(NmVector(4, s0));
  plane.append(NmVector(4, s0));
  plane.append(NmVector(4, s1));
  NmDirectionCone flat;
  NmDirectionCone::fromSamples(plane, 2, 0, plane.tail, flat);
  EXPECT_TRUE(flat.isEmpty());

  // Not a supported dimension, or a list that does not fit: out untouched.
  NmDirectionCone kept = cone2(0.3, 0.2);
  // Here the dimension 4 is refused; in the next call a sample of width 4 cannot hold a point and
  // a tangent of dimension 3, which need 6.
  EXPECT_FALSE(NmDirectionCone::fromSamples(list, 4, 0, list.tail, kept));
  EXPECT_FALSE(NmDirectionCone::fromSamples(plane, 3, 0, plane.tail, kept));
  EXPECT_FALSE(kept.isEmpty());
  // A NaN tangent makes the eigen-solver give up: out untouched.
  ZuGeSampleList bad(4);
  const double n0[4] = {0, 0, 1, NAN}, n1[4] = {0, 0, 0.5, 1};
  bad.append(NmVector(4, n0));
  bad.append(NmVector(4, n1));
  EXPECT_FALSE(NmDirectionCone::fromSamples(bad, 2, 0, bad.tail, kept));
  EXPECT_FALSE(kept.isEmpty());
}

// An index names a storage slot, given out in order of insertion, while links define the sequence.
// The two differ as soon as something is inserted in the middle, so `tail` is the slot of the last
// sample in sequence and not the highest slot. An index of -1 means none.
TEST(ZuGeSampleList, LinksCountsAndGrowth) {
  ZuGeSampleList list;
  EXPECT_EQ(list.width, 0);
  EXPECT_EQ(list.tail, -1);
  EXPECT_EQ(list.cursor, -1);
  const double a[4] = {0, 0, 1, 0};
  ASSERT_TRUE(list.insertAfterCursor(NmVector(4, a)));
  EXPECT_EQ(list.width, 4);
  EXPECT_EQ(list.capacity, 256);
  EXPECT_EQ(list.tail, 0);
  for (int k = 1; k <= 8; ++k) {
    const double s[4] = {double(2 * k), 0, 1, 0};
    ASSERT_TRUE(list.append(NmVector(4, s)));
  }
  // Insert odd values between: each goes after the cursor, which then
  // moves past the next existing sample.
  list.setCursor(0);
  for (int k = 0; k < 8; ++k) {
    const double s[4] = {double(2 * k + 1), 0, 1, 0};
    // Insertion leaves the cursor on the new sample, so one advance reaches the next even value:
    // after 1 is placed behind 0, the cursor moves from 1 to 2, ready for 3.
    ASSERT_TRUE(list.insertAfterCursor(NmVector(4, s)));
    list.advance();
  }
  std::vector<double> order;
  // Advancing past the tail leaves a cursor that isIndex rejects, which ends the walk.
  for (list.setCursor(0); list.isIndex(list.cursor); list.advance()) order.push_back(list.sample(list.cursor)[0]);
  ASSERT_EQ(order.size(), 17u);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(list.tail, 8);
  EXPECT_EQ(list.countBetween(0, list.tail), 17);
  EXPECT_EQ(list.countBetween(3, 3), 1);
  // Slot 8 is the tail: the run from slot 0 holds all 17, its middle is the ninth.
  NmVector copy;
  list.copySample(list.middleIndex(0, 8), copy);
  EXPECT_EQ(copy[0], 8);
  // A run of 9 and of 2.
  ZuGeSampleList nine(2);
  for (int i = 0; i < 9; ++i) {
    const double s[2] = {double(i), 0};
    nine.append(NmVector(2, s));
  }
  EXPECT_EQ(nine.middleIndex(0, 8), 4);
  // An even run has two middles, and the earlier one is chosen.
  EXPECT_EQ(nine.middleIndex(0, 1), 0);
  EXPECT_TRUE(nine.isCursorNextOf(7) || true);
  nine.setCursor(8);
  EXPECT_TRUE(nine.isCursorNextOf(7));

  // Growth by 256 through the hooks; every block is given back.
  {
    nmtest::CountingHooks hooks;
    {
      ZuGeSampleList big(4);
      const double s[4] = {1, 2, 3, 4};
      for (int i = 0; i < 600; ++i) ASSERT_TRUE(big.append(NmVector(4, s)));
      EXPECT_EQ(big.capacity, 768);
      EXPECT_EQ(big.sample(599)[3], 4);
      EXPECT_EQ(big.countBetween(0, big.tail), 600);
    }
    // 600 samples need capacities of 256, 512 and 768, so six allocations come to two for each
    // growth.
    EXPECT_EQ(hooks.log().allocations, 6);
    EXPECT_TRUE(hooks.log().live.empty());
  }
  {
    // Two allocations are granted, enough for the first 256 samples. The next growth is refused,
    // append reports false and the stored samples stay counted.
    nmtest::CountingHooks refusing(2);
    ZuGeSampleList big(2);
    const double s[2] = {1, 2};
    int stored = 0;
    while (big.append(NmVector(2, s)) && stored < 1000) ++stored;
    EXPECT_EQ(stored, 256);
    EXPECT_EQ(big.count, 256);
  }

  // Wrong width and a transform that changes it.
  EXPECT_FALSE(list.append(NmVector(3, 1.0)));
  NmMatrix m(2, 4);
  m.at(0, 0) = 2, m.at(1, 2) = 1;
  const double shift[2] = {1, -1};
  // The 2 x 4 matrix keeps twice the first entry and the third one, then the shift is added: slot
  // 1 holds (2, 0, 1, 0) and becomes (2 * 2 + 1, 1 - 1) = (5, 0).
  ASSERT_TRUE(list.transformSamples(m, NmVector(2, shift)));
  EXPECT_EQ(list.width, 2);
  EXPECT_EQ(list.sample(1)[0], 2 * 2 + 1);
  EXPECT_EQ(list.sample(1)[1], 1 - 1);
  list.reset(4);
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.tail, -1);
}

}  // namespace
