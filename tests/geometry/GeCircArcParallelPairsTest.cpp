// Closest pairs of circles in parallel planes (coaxial, offset, facing either
// way): against the closed form sqrt(gap^2 + in-plane distance^2) and against
// numpy's dense sampling for seeded pairs.
#include <gtest/gtest.h>

#include <vector>

#include "CirclePairReference.h"
#include "geometry/GeEllipArc3d.h"
#include "geometry/GeTestSupport.h"

using getest::eig;

namespace {

using Rim = getest::CircleSpec;

// The in-plane distance of two coplanar circles with centres `d` apart.
double coplanarGap(double d, double r1, double r2) {
  // Two rims meet when the centre distance lies between the difference and the sum of the radii,
  // ends included.
  if (d <= r1 + r2 && d >= std::fabs(r1 - r2)) return 0.0;
  // Radii 1 and 1.5 with centres 5 apart leave 2.5. For a nested pair, radii 4 and 1 with centres
  // sqrt(2) apart leave 3 - sqrt(2), about 1.59.
  return d > r1 + r2 ? d - r1 - r2 : std::fabs(r1 - r2) - d;
}

double pairDistance(const Rim& a, const Rim& b, Eigen::Vector3d& pa, Eigen::Vector3d& pb) {
  ZuGeCircArc3d ca(getest::point(a.c), getest::vector(a.n), a.r);
  ZuGeCircArc3d cb(getest::point(b.c), getest::vector(b.n), b.r);
  ZuGePoint3d onB;
  pa = eig(ca.closestPointTo(cb, onB));
  pb = eig(onB);
  // The distance is measured between the two returned points, so a wrong point on either circle
  // shows up in it.
  return (pa - pb).norm();
}

bool onRim(const Rim& k, const Eigen::Vector3d& p) {
  const Eigen::Vector3d n = k.n.normalized(), d = p - k.c;
  // A point is on the rim when its height above the circle's plane is zero and its in-plane
  // distance from the centre equals the radius.
  return std::fabs(d.dot(n)) < 1e-9 && std::fabs((d - n * n.dot(d)).norm() - k.r) < 1e-9;
}

}  // namespace

TEST(GeCircArcParallel, PairsMatchClosedForm) {
  const Eigen::Vector3d z(0, 0, 1);
  const struct {
    const char* name;
    Rim a, b;
  } cases[] = {
      {"coaxial", {{0, 0, 0}, z, 1}, {{0, 0, 3}, z, 5}},
      {"coaxial, facing the other way", {{0, 0, 0}, z, 1}, {{0, 0, 3}, -z, 5}},
      {"coaxial, equal radii", {{1, 2, 3}, z, 2}, {{1, 2, -1}, z * 4, 2}},
      {"coaxial, tilted", {{1, 0, 0}, {1, 2, 2}, 0.5}, {{2, 2, 2}, {-1, -2, -2}, 0.7}},
      {"offset apart", {{0, 0, 0}, z, 1}, {{5, 0, 2}, z, 1.5}},
      {"offset nested", {{0, 0, 0}, z, 4}, {{1, 1, -2}, -z, 1}},
      {"offset crossing in projection", {{0, 0, 0}, z, 2}, {{2, 0, 1}, z, 2}},
      {"tilted", {{0, 0, 0}, {1, 1, 1}, 1}, {Eigen::Vector3d(2, 2, 2) + Eigen::Vector3d(1, -1, 0), {-1, -1, -1}, 3}},
  };
  for (const auto& k : cases) {
    const Eigen::Vector3d n = k.a.n.normalized();
    const Eigen::Vector3d between = k.b.c - k.a.c;
    // The gap is signed, which hypot ignores. In the first case it is 3 and the radii differ by 4,
    // giving 5. In the last it is 2 sqrt(3) with in-plane distance 2 - sqrt(2), giving about 3.51.
    const double gap = between.dot(n);
    const double inPlane = coplanarGap((between - n * gap).norm(), k.a.r, k.b.r);
    Eigen::Vector3d pa, pb;
    EXPECT_NEAR(pairDistance(k.a, k.b, pa, pb), std::hypot(gap, inPlane), 1e-9) << k.name;
    EXPECT_TRUE(onRim(k.a, pa)) << k.name;
    EXPECT_TRUE(onRim(k.b, pb)) << k.name;
  }
}

TEST(GeCircArcParallel, SeededPairsMatchDenseSampling) {
  // The fixed seed draws the same pairs on every run, so a reported index can be looked up again.
  getest::Random rnd(418);
  std::vector<std::pair<Rim, Rim>> pairs;
  for (int i = 0; i < 60; ++i) {
    const Eigen::Vector3d n = rnd.unit();
    Rim a{rnd.vec(2), n, rnd.uniform(0.1, 3.0)};
    // Off the axis: coaxial pairs (a flat valley of minima, slow to sample)
    // are the closed-form table's.
    pairs.push_back({a, Rim{rnd.vec(2), i % 2 == 0 ? n : Eigen::Vector3d(-n), rnd.uniform(0.1, 3.0)}});
  }
  const std::vector<double> minima = getest::denseCirclePairMinima(pairs);
  // The minima are matched to the pairs by index, so a short result must stop the test before the
  // loop.
  ASSERT_EQ(minima.size(), pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) {
    Eigen::Vector3d pa, pb;
    // The tolerance is wider than in the closed-form test because the reference itself comes from
    // sampling.
    EXPECT_NEAR(pairDistance(pairs[i].first, pairs[i].second, pa, pb), minima[i], 1e-6) << i;
    EXPECT_TRUE(onRim(pairs[i].first, pa)) << i;
    EXPECT_TRUE(onRim(pairs[i].second, pb)) << i;
  }
}
