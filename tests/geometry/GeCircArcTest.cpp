// Circles and the measurement road through them: construction, point and
// pair closest points against closed forms and against numpy's dense
// sampling, thread safety of the const queries, and the allocation hooks.
#include <gtest/gtest.h>

#include <cstdio>
#include <numbers>
#include <thread>
#include <vector>

#include "CirclePairReference.h"
#include "geometry/GeEllipArc3d.h"
#include "geometry/GeLinearEnt3d.h"
#include "geometry/GePlane.h"
#include "geometry/GePointEnt3d.h"
#include "geometry/GeTestSupport.h"

using getest::eig;
using getest::nearRel;

namespace {

constexpr double kPi = std::numbers::pi;

using Circle = getest::CircleSpec;

// The point of the circle nearest to q, by projecting into its plane.
Eigen::Vector3d circleFoot(const Circle& k, const Eigen::Vector3d& q) {
  const Eigen::Vector3d n = k.n.normalized();
  Eigen::Vector3d d = q - k.c;
  // Dropping the part along the normal leaves the direction from the centre to the foot. A point
  // on the axis leaves no direction at all, so this formula does not cover it and the axis points
  // are tested separately against the start point.
  d -= n * n.dot(d);
  return k.c + std::fabs(k.r) * d.normalized();
}

double pairDistance(const ZuGeCircArc3d& a, const ZuGeCircArc3d& b, ZuGePoint3d* pa = nullptr,
                    ZuGePoint3d* pb = nullptr) {
  ZuGePoint3d onB;
  // The call returns the point on the first circle and fills in the one on the second; the
  // distance is then taken between those two.
  const ZuGePoint3d onA = a.closestPointTo(b, onB);
  if (pa != nullptr) *pa = onA;
  if (pb != nullptr) *pb = onB;
  return onA.distanceTo(onB);
}

}  // namespace

TEST(GeCircArc, ConstructionGivesUnitNormalAndStartOnRim) {
  // The cases include normals that are not unit length, a slightly tilted normal, a negative
  // radius and a very small one.
  const struct {
    Eigen::Vector3d c, n;
    double r;
  } cases[] = {
      {{0, 0, 0}, {0, 0, 1}, 1.0},       {{1, 2, 3}, {0, 0, 5}, 2.5},   {{-4, 1, 0}, {1, 1, 1}, 0.3},
      {{0, 0, 0}, {0.001, 0.002, 1}, 4}, {{5, 5, 5}, {3, -4, 0}, -2.0}, {{0, 1, 0}, {1, 0, 0}, 1e-3},
  };
  for (const auto& k : cases) {
    ZuGeCircArc3d arc(getest::point(k.c), getest::vector(k.n), k.r);
    ASSERT_NE(arc.arcImp(), nullptr);
    EXPECT_TRUE(nearRel(arc.center(), k.c));
    EXPECT_TRUE(nearRel(arc.normal(), k.n.normalized()));
    EXPECT_EQ(arc.type(), geKindCircArc);
    EXPECT_TRUE(arc.isKindOf(geKindCircArc));
    const Eigen::Vector3d start = eig(arc.evalPoint(0.0));
    // The allowed error grows with the radius, so large and small circles are held to a similar
    // relative accuracy.
    EXPECT_NEAR((start - k.c).norm(), std::fabs(k.r), 1e-12 * (1 + std::fabs(k.r)));
    EXPECT_NEAR((start - k.c).dot(k.n.normalized()), 0.0, 1e-12);
    // A negative radius makes the same circle as its magnitude.
    ZuGeCircArc3d positive(getest::point(k.c), getest::vector(k.n), std::fabs(k.r));
    // Comparing several parameters, not only the rim, shows that a negative radius neither shifts
    // the start by half a turn nor reverses the direction of travel.
    for (double t : {0.0, 1.0, 2.5, 4.0}) EXPECT_TRUE(nearRel(arc.evalPoint(t), eig(positive.evalPoint(t)), 1e-14));
  }
}

TEST(GeCircArc, FullCircleShapeAndMeasures) {
  const Circle k{{1, -2, 0.5}, {0.2, 0.3, 1}, 2.0};
  ZuGeCircArc3d arc(getest::point(k.c), getest::vector(k.n), k.r);
  const ZuGeImpEllipArc3d& imp = *arc.arcImp();
  EXPECT_TRUE(imp.isClosed(GeometryTolerance));
  ZuGeInterval interval;
  imp.getInterval(interval, false, false);
  EXPECT_DOUBLE_EQ(interval.lowerBound(), 0.0);
  EXPECT_DOUBLE_EQ(interval.upperBound(), 2 * kPi);
  // The length is angle times radius: 4 pi for the full turn with radius 2, and half of that for
  // the next line.
  EXPECT_TRUE(nearRel(imp.length(0, 2 * kPi, 1e-9), 2 * kPi * k.r));
  EXPECT_TRUE(nearRel(imp.length(0, kPi, 1e-9), kPi * k.r));
  // Short arcs keep their length r * dtheta (no arc cosine near 1).
  for (double dt : {1e-3, 1e-6, 1e-9}) EXPECT_NEAR(imp.length(0.3, 0.3 + dt, 0) / (k.r * dt), 1.0, 1e-6) << dt;
  ZuGeCircArc3d big(ZuGePoint3d(), zAxis3d, 1000.0);
  // Radius 1000 times an angle of 1e-9 is a length of 1e-6.
  EXPECT_NEAR(big.arcImp()->length(1.0, 1.0 + 1e-9, 0), 1e-6, 1e-12);
  // paramAtLength round trip.
  EXPECT_NEAR(imp.paramAtLength(0.5, imp.length(0.5, 2.0, 0), true, 0), 2.0, 1e-12);
  // Point on the axis: parameter 0 even when the range does not contain 0.
  ZuGeImpEllipArc3d part(imp);
  // The copy is narrowed to [1, 2] so that the original circle keeps its full range.
  part.setInterval(ZuGeInterval(1.0, 2.0), false);
  EXPECT_EQ(part.paramOf(getest::point(k.c + 3 * k.n.normalized()), GeometryTolerance), 0.0);
}

TEST(GeCircArc, IntervalAndReversal) {
  ZuGeImpEllipArc3d arc;
  arc.set(ZuGePoint3d(1, 1, 0), xAxis3d, yAxis3d, 2.0, 2.0, 0.0, kPi / 2);
  // The ends and the normal are saved first because reverseParam changes the arc in place.
  const ZuGePoint3d s = arc.startPoint(), e = arc.endPoint();
  const ZuGeVector3d n = arc.normal();
  arc.reverseParam();
  EXPECT_TRUE(nearRel(arc.startPoint(), eig(e), 1e-12));
  EXPECT_TRUE(nearRel(arc.endPoint(), eig(s), 1e-12));
  // Running the same arc backwards swaps its ends, and the turning sense can only flip if the
  // normal does too.
  EXPECT_TRUE(nearRel(arc.normal(), -eig(n), 1e-12));
  ZuGeImpEllipArc3d other;
  other.setInterval(ZuGeInterval(3.0, 1.0), false);
  EXPECT_DOUBLE_EQ(other.startParam(), 3.0);
  // An upper bound below the lower one is raised by a full turn, so (3, 1) becomes 3 to about 7.28
  // and the arc still runs forward.
  EXPECT_NEAR(other.endParam(), 1.0 + 2 * kPi, 1e-15);
}

TEST(GeCircArc, PointClosestPointsMatchClosedForm) {
  getest::Random rnd(7);
  // Random points practically never fall on a circle's axis, where the closed form has no answer.
  for (int i = 0; i < 200; ++i) {
    const Circle k{rnd.vec(5), rnd.unit(), rnd.uniform(0.1, 3.0)};
    ZuGeCircArc3d arc(getest::point(k.c), getest::vector(k.n), k.r);
    const Eigen::Vector3d q = rnd.vec(6);
    EXPECT_TRUE(nearRel(arc.closestPointTo(getest::point(q)), circleFoot(k, q), 1e-12));
  }
  // The centre and any point of the axis give the start point.
  const Circle k{{1, 2, 3}, {0, 1, 1}, 1.5};
  ZuGeCircArc3d arc(getest::point(k.c), getest::vector(k.n), k.r);
  const Eigen::Vector3d start = eig(arc.evalPoint(0.0));
  // All rim points are equally far from a point on the axis, so a fixed choice is needed, and the
  // point at parameter 0 is the one expected.
  EXPECT_TRUE(nearRel(arc.closestPointTo(getest::point(k.c)), start));
  EXPECT_TRUE(nearRel(arc.closestPointTo(getest::point(k.c + 4 * k.n.normalized())), start));
}

TEST(GeCircArc, ArcEndWinsWhenFootIsOutside) {
  // Arc over [0, pi/2] of the unit circle; the radial foot of (-2, 0.1) is
  // near angle pi, so the nearer end (0, 1) answers.
  ZuGeImpEllipArc3d arc;
  arc.set(ZuGePoint3d(), xAxis3d, yAxis3d, 1.0, 1.0, 0.0, kPi / 2);
  // The end (0, 1) is about 2.19 away from the query and the end (1, 0) about 3.00.
  EXPECT_TRUE(nearRel(arc.closestPointTo(ZuGePoint3d(-2, 0.1, 0), GeometryTolerance), Eigen::Vector3d(0, 1, 0)));
  // This is the mirrored query: its foot is near angle -pi/2, outside the arc again, and now the
  // start (1, 0) is the nearer end.
  EXPECT_TRUE(nearRel(arc.closestPointTo(ZuGePoint3d(0.1, -2, 0), GeometryTolerance), Eigen::Vector3d(1, 0, 0)));
}

TEST(GeCircArc, CoplanarPairsMatchClosedForms) {
  const Eigen::Vector3d n(0, 0, 1);
  const struct {
    const char* name;
    Circle a, b;
    // Expected values follow from the radii and the centre distance: nested gives 5 - 1 - 1 = 3,
    // while touching has centres exactly 1 + 2 apart and so gives 0.
    double distance;
  } cases[] = {
      {"apart", {{0, 0, 0}, n, 1}, {{5, 0, 0}, n, 2}, 2.0},
      {"nested", {{0, 0, 0}, n, 5}, {{1, 0, 0}, n, 1}, 3.0},
      {"nested, small first", {{1, 0, 0}, n, 1}, {{0, 0, 0}, n, 5}, 3.0},
      {"crossing", {{0, 0, 0}, n, 2}, {{3, 0, 0}, n, 2}, 0.0},
      {"touching", {{0, 0, 0}, n, 1}, {{3, 0, 0}, n, 2}, 0.0},
      {"concentric", {{0, 0, 0}, n, 1}, {{0, 0, 0}, n, 3}, 2.0},
      {"tilted plane", {{0, 0, 0}, {1, 1, 1}, 1}, {{0, 0, 0}, {1, 1, 1}, 0.5}, 0.5},
  };
  for (const auto& k : cases) {
    ZuGeCircArc3d a(getest::point(k.a.c), getest::vector(k.a.n), k.a.r);
    ZuGeCircArc3d b(getest::point(k.b.c), getest::vector(k.b.n), k.b.r);
    ZuGePoint3d pa, pb;
    // Concentric and crossing pairs have more than one closest pair, so only the distance and the
    // rims are checked, never which points were chosen.
    EXPECT_NEAR(pairDistance(a, b, &pa, &pb), k.distance, 1e-9) << k.name;
    // Both points lie on their rims.
    EXPECT_NEAR((eig(pa) - k.a.c).norm(), k.a.r, 1e-9) << k.name;
    EXPECT_NEAR((eig(pb) - k.b.c).norm(), k.b.r, 1e-9) << k.name;
  }
}

namespace {

using RandomPair = std::pair<Circle, Circle>;

std::vector<RandomPair> randomPairs(int count, unsigned seed) {
  getest::Random rnd(seed);
  std::vector<RandomPair> pairs;
  // The loop runs on accepted pairs, not on draws, so the caller gets exactly the requested count
  // even when some draws are thrown away.
  while (static_cast<int>(pairs.size()) < count) {
    RandomPair p{{rnd.vec(2), rnd.unit(), rnd.uniform(0.1, 3.0)}, {rnd.vec(2), rnd.unit(), rnd.uniform(0.1, 3.0)}};
    // Both normals are unit vectors, so the product is the cosine of their angle, and 0.999
    // rejects planes within about 2.6 degrees of parallel. The absolute value covers opposite
    // normals.
    if (std::fabs(p.first.n.dot(p.second.n)) > 0.999) continue;  // keep them non-coplanar
    pairs.push_back(p);
  }
  return pairs;
}

}  // namespace

TEST(GeCircArc, NonCoplanarPairsMatchDenseSampling) {
  const std::vector<RandomPair> pairs = randomPairs(300, 2026);
  const std::vector<double> minima = getest::denseCirclePairMinima(pairs);
  ASSERT_EQ(minima.size(), pairs.size());
  int missed = 0;
  for (size_t i = 0; i < pairs.size(); ++i) {
    const double reference = minima[i];
    ZuGeCircArc3d a(getest::point(pairs[i].first.c), getest::vector(pairs[i].first.n), pairs[i].first.r);
    ZuGeCircArc3d b(getest::point(pairs[i].second.c), getest::vector(pairs[i].second.n), pairs[i].second.r);
    ZuGePoint3d pa, pb;
    const double d = pairDistance(a, b, &pa, &pb);
    // The points lie on their rims, and their distance is the minimum.
    EXPECT_NEAR((eig(pa) - pairs[i].first.c).norm(), pairs[i].first.r, 1e-9);
    EXPECT_NEAR((eig(pb) - pairs[i].second.c).norm(), pairs[i].second.r, 1e-9);
    // Each miss is reported with its index and both distances, and the loop goes on, so one run
    // lists all the bad pairs.
    if (std::fabs(d - reference) > 1e-6) {
      ++missed;
      ADD_FAILURE() << "pair " << i << ": " << d << " vs dense " << reference;
    }
  }
  EXPECT_EQ(missed, 0);
}

TEST(GeCircArc, ThreadsQueryingOnePairAgree) {
  const std::vector<RandomPair> pairs = randomPairs(8, 99);
  // Pair i sits at positions 2 * i and 2 * i + 1, and all the threads share these same objects.
  std::vector<ZuGeCircArc3d*> arcs;
  for (const RandomPair& p : pairs) {
    arcs.push_back(new ZuGeCircArc3d(getest::point(p.first.c), getest::vector(p.first.n), p.first.r));
    arcs.push_back(new ZuGeCircArc3d(getest::point(p.second.c), getest::vector(p.second.n), p.second.r));
  }
  std::vector<double> expected;
  // The reference values are computed on this thread before the others start.
  for (size_t i = 0; i < pairs.size(); ++i) expected.push_back(pairDistance(*arcs[2 * i], *arcs[2 * i + 1]));
  // The outer vector gets its full size up front and each thread appends only to its own entry, so
  // no lock is needed. Growing it while threads run would move the entries under them.
  std::vector<std::vector<double>> got(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round)
        for (size_t i = 0; i < pairs.size(); ++i) got[t].push_back(pairDistance(*arcs[2 * i], *arcs[2 * i + 1]));
    });
  // The threads use the local vectors by reference, so all of them must finish before the results
  // are read and the arcs deleted.
  for (auto& th : threads) th.join();
  // Equality is exact because the same calculation on the same objects must give the same bits.
  // Results repeat in rounds of eight, so entry 13 belongs to pair 5.
  for (int t = 0; t < 8; ++t)
    for (size_t k = 0; k < got[t].size(); ++k) EXPECT_EQ(got[t][k], expected[k % pairs.size()]);
  for (ZuGeCircArc3d* a : arcs) delete a;
}

TEST(GeCircArc, PlaneClosestPointIsFootOfNearestRimPoint) {
  // A circle of radius 2 about (0, 0, 3), tilted 30 degrees: its lowest rim
  // point has height 3 - 2 sin 30 = 2... the plane z = 0 answers that point's foot.
  const double tilt = kPi / 6;
  // The unit normal leans by the tilt angle from Z towards X, so the rim's height varies by 2 sin
  // 30 = 1 around the centre.
  const Eigen::Vector3d n(std::sin(tilt), 0, std::cos(tilt));
  ZuGeCircArc3d arc(ZuGePoint3d(0, 0, 3), getest::vector(n), 2.0);
  ZuGePlane plane(ZuGePoint3d(), zAxis3d);
  ZuGePoint3d onCurve;
  // The plane's own point is returned and the circle's point comes back through onCurve.
  const ZuGePoint3d onPlane = plane.planarImp()->closestPointTo(*arc.arcImp(), onCurve, GeometryTolerance);
  // Dense sampling of the rim for the lowest point.
  double lowest = 1e9;
  // Samples are about 3.1e-5 apart in angle, and near the lowest point the height changes with the
  // square of the offset, so the sampled minimum is off by roughly 1e-10 at most, well within the
  // 1e-9 allowed below.
  for (int i = 0; i < 200000; ++i) lowest = std::min(lowest, arc.evalPoint(2 * kPi * i / 200000).z);
  EXPECT_NEAR(onCurve.z, lowest, 1e-9);
  EXPECT_NEAR(onPlane.distanceTo(onCurve), 3.0 - 2.0 * std::sin(tilt), 1e-9);
  EXPECT_NEAR(onPlane.z, 0.0, 1e-12);
  // Equal x and y mean that the plane's point lies straight below the rim point, which is what the
  // foot on z = 0 requires.
  EXPECT_NEAR(onPlane.x, onCurve.x, 1e-12);
  EXPECT_NEAR(onPlane.y, onCurve.y, 1e-12);
  // A circle crossing the plane meets it.
  ZuGeCircArc3d crossing(ZuGePoint3d(0, 0, 0.5), getest::vector(n), 2.0);
  const ZuGePoint3d hit = plane.planarImp()->closestPointTo(*crossing.arcImp(), onCurve, GeometryTolerance);
  EXPECT_NEAR(hit.distanceTo(onCurve), 0.0, 1e-9);
}

TEST(GeCircArc, QueriesReleaseEverythingAndSurviveFailingHooks) {
  const std::vector<RandomPair> pairs = randomPairs(3, 5);
  {
    getest::HookGuard guard;
    guard.counting();
    {
      for (const RandomPair& p : pairs) {
        ZuGeCircArc3d a(getest::point(p.first.c), getest::vector(p.first.n), p.first.r);
        ZuGeCircArc3d b(getest::point(p.second.c), getest::vector(p.second.n), p.second.r);
        // The results are dropped on purpose, since only the allocations behind the queries matter
        // here.
        pairDistance(a, b);
        a.closestPointTo(ZuGePoint3d(1, 2, 3));
      }
    }
    // The count is read after the inner block so that the circles themselves are gone too.
    EXPECT_EQ(getest::CountingHooks::live.load(), 0);
  }
  // The k-th allocation fails, for every k of one query.
  static std::atomic<long> budget{0};
  struct Failing {
    static void* allocate(size_t bytes) {
      // The old value is tested and then lowered, so exactly k requests succeed and each later one
      // fails as well: with k = 2 the third request gets null, and so does the fourth.
      if (budget-- <= 0) return nullptr;
      return getest::CountingHooks::allocate(bytes);
    }
  };
  // Moving the first failure one request further each round reaches each allocation the block
  // makes within the first 60. Once k is past the last of them, the block simply runs without a
  // failure.
  for (long k = 0; k < 60; ++k) {
    getest::HookGuard guard;
    guard.counting();
    budget = k;
    // These assignments come after counting() so that they replace its allocators. Successful
    // requests still go through the counting allocator, which keeps the live count in step with
    // the frees.
    GeometryHooks.allocate = &Failing::allocate;
    GeometryHooks.allocateArray = &Failing::allocate;
    GeometryHooks.allocateObject = [](size_t bytes, uint32_t, const void*) { return Failing::allocate(bytes); };
    GeometryHooks.allocateObjectArray = [](size_t bytes, uint32_t, uint32_t, const void*) {
      return Failing::allocate(bytes);
    };
    {
      const RandomPair& p = pairs[0];
      ZuGeCircArc3d a(getest::point(p.first.c), getest::vector(p.first.n), p.first.r);
      ZuGeCircArc3d b(getest::point(p.second.c), getest::vector(p.second.n), p.second.r);
      // No result is checked, as a failed allocation may change the answer. What is required is
      // that the constructors and queries get through it and release what they did obtain.
      pairDistance(a, b);
      a.closestPointTo(ZuGePoint3d(1, 2, 3));
    }
    EXPECT_EQ(getest::CountingHooks::live.load(), 0) << k;
  }
}
