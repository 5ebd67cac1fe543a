// Intersections of general curve pairs and self-intersections, found on
// samplings: polylines against brute-force segment tests, ellipses against
// closed forms, crossing codes, and loops.
#include <gtest/gtest.h>

#include <vector>

#include <atomic>

#include "geometry/GeBoundBlock3d.h"
#include "geometry/GeCurveIntersectionSet.h"
#include "geometry/GeEllipArc3d.h"
#include "geometry/GePointEnt3d.h"
#include "geometry/GePolyline3d.h"
#include "geometry/GeTestSupport.h"

using getest::eig;

namespace {

// Proper crossings of two planar segments (XY), closed form.
bool segmentsCross(const ZuGePoint3d& a, const ZuGePoint3d& b, const ZuGePoint3d& c, const ZuGePoint3d& d) {
  // Twice the signed area of triangle p, q, r: positive when r lies left of the direction from p
  // to q. With p (0, 0), q (2, 0) and r (1, 1) it gives 2 * 1 - 0 * 1 = 2.
  auto orient = [](const ZuGePoint3d& p, const ZuGePoint3d& q, const ZuGePoint3d& r) {
    return (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x);
  };
  const double o1 = orient(a, b, c), o2 = orient(a, b, d), o3 = orient(c, d, a), o4 = orient(c, d, b);
  // Both products must be strictly negative, so each segment has its ends on opposite sides of the
  // other. An end lying exactly on the other line gives 0 and is not counted.
  return o1 * o2 < 0 && o3 * o4 < 0;
}

// Either order of 4 and 8 is accepted, since it depends on which way the two curves pass each
// other. An empty set passes without a check, so callers compare the count themselves.
void expectOneFourAndOneEight(const ZuGeCurveIntersectionSet& set) {
  for (int i = 0; i < set.numIntersections(); ++i) {
    int a = 0, b = 0;
    set.getCrossingCodes(i, a, b);
    EXPECT_TRUE((a == 4 && b == 8) || (a == 8 && b == 4)) << a << " " << b;
  }
}

}  // namespace

TEST(GeCurveIntersect, PolylinePairsMatchSegmentTests) {
  getest::Random rnd(31);
  for (int k = 0; k < 40; ++k) {
    std::vector<ZuGePoint3d> v, w;
    // With z fixed at 0 both polylines stay in the plane that segmentsCross works in and that
    // zAxis3d is the normal of.
    for (int i = 0; i < 8; ++i) v.emplace_back(rnd.uniform(-5, 5), rnd.uniform(-5, 5), 0);
    for (int i = 0; i < 7; ++i) w.emplace_back(rnd.uniform(-5, 5), rnd.uniform(-5, 5), 0);
    const ZuGeImpPolyline3d a(v.data(), 8), b(w.data(), 7);
    // Each of the 7 segments of a is tried against each of the 6 of b, 42 pairs, and every proper
    // crossing adds 1.
    int expected = 0;
    for (int i = 0; i + 1 < 8; ++i)
      for (int j = 0; j + 1 < 7; ++j) expected += segmentsCross(v[i], v[i + 1], w[j], w[j + 1]);
    ZuGeCurveIntersectionSet set;
    // The result is not asserted because a random pair may have no crossing at all; the comparison
    // of counts covers that case too.
    a.intersectWith(b, zAxis3d, set, GeometryTolerance);
    EXPECT_EQ(set.numIntersections(), expected) << k;
    for (int i = 0; i < set.numIntersections(); ++i) {
      EXPECT_TRUE(a.isOn(set.getIntersectionPoint(i), ZuGeTol(1e-8, 1e-8)));
      EXPECT_TRUE(b.isOn(set.getIntersectionPoint(i), ZuGeTol(1e-8, 1e-8)));
    }
    expectOneFourAndOneEight(set);
  }
}

TEST(GeCurveIntersect, CrossedEllipsesMeetAtTheDiagonals) {
  ZuGeImpEllipArc3d a, b;
  a.set(ZuGePoint3d(), xAxis3d, yAxis3d, 2.0, 1.0);
  b.set(ZuGePoint3d(), xAxis3d, yAxis3d, 1.0, 2.0);
  ZuGeCurveIntersectionSet set;
  ASSERT_TRUE(a.intersectWith(b, zAxis3d, set, GeometryTolerance));
  ASSERT_EQ(set.numIntersections(), 4);
  // The curves are x²/4 + y² = 1 and x² + y²/4 = 1. Subtracting them gives |x| = |y|, so 5x²/4 = 1
  // and x = 2/√5, about 0.894.
  const double x = 2.0 / std::sqrt(5.0);
  for (int i = 0; i < 4; ++i) {
    const ZuGePoint3d p = set.getIntersectionPoint(i);
    EXPECT_NEAR(std::fabs(p.x), x, 1e-9);
    EXPECT_NEAR(std::fabs(p.y), x, 1e-9);
    double s = 0.0, t = 0.0;
    set.getIntersectionParams(i, s, t);
    // The first parameter must belong to the curve the call was made on and the second to its
    // argument; if they came back exchanged, these evaluations would miss p.
    EXPECT_NEAR(a.evalPoint(s).distanceTo(p), 0.0, 1e-9);
    EXPECT_NEAR(b.evalPoint(t).distanceTo(p), 0.0, 1e-9);
  }
  expectOneFourAndOneEight(set);
}

TEST(GeCurveIntersect, SelfIntersections) {
  const getest::FigureEight eight;
  ZuGeCurveIntersectionSet set;
  ASSERT_TRUE(eight.getSelfIntersections(set, zAxis3d, 0.0, GeometryTolerance));
  ASSERT_EQ(set.numIntersections(), 1);
  EXPECT_NEAR(set.getIntersectionPoint(0).distanceTo(ZuGePoint3d()), 0.0, 1e-9);
  double s = 0.0, t = 0.0;
  set.getIntersectionParams(0, s, t);
  // Every point of a curve trivially meets itself at equal parameters, so a real loop has to show
  // two clearly different ones.
  EXPECT_GT(std::fabs(s - t), 1.0);
  expectOneFourAndOneEight(set);
  // A looped polyline against brute force; a segment has none.
  getest::Random rnd(12);
  for (int k = 0; k < 20; ++k) {
    std::vector<ZuGePoint3d> v;
    for (int i = 0; i < 9; ++i) v.emplace_back(rnd.uniform(-5, 5), rnd.uniform(-5, 5), 0);
    const ZuGeImpPolyline3d p(v.data(), 9);
    int expected = 0;
    // Segments i and i + 1 share a vertex, which is no self-intersection, so j starts at i + 2.
    // Eight segments leave 21 pairs.
    for (int i = 0; i + 1 < 9; ++i)
      for (int j = i + 2; j + 1 < 9; ++j) expected += segmentsCross(v[i], v[i + 1], v[j], v[j + 1]);
    ZuGeCurveIntersectionSet loops;
    p.getSelfIntersections(loops, zAxis3d, 0.0, GeometryTolerance);
    EXPECT_EQ(loops.numIntersections(), expected) << k;
    for (int i = 0; i < loops.numIntersections(); ++i) {
      loops.getIntersectionParams(i, s, t);
      // The bound is much smaller than for the figure eight because a short segment between two
      // crossing ones can bring their parameters close together.
      EXPECT_GT(std::fabs(s - t), 1e-6);
    }
  }
  const ZuGePoint3d ends[] = {{0, 0, 0}, {1, 1, 0}};
  const ZuGeImpPolyline3d segment(ends, 2);
  ZuGeCurveIntersectionSet none;
  EXPECT_FALSE(segment.getSelfIntersections(none, zAxis3d, 0.0, GeometryTolerance));
  EXPECT_FALSE(segment.getSelfIntersections(none, zAxis3d, std::nan(""), GeometryTolerance));
}

namespace {

// A curve whose every point is NaN.
class NanCurve : public getest::FigureEight {
 public:
  // The first and last arguments are ignored: the point and derivatives 1 to 3 are written
  // whatever was asked for, so no caller finds a finite value.
  void evaluate(int, ZuGeCurveEvalRecord& record, const void*) const override {
    const double nan = std::nan("");
    record.setPoint(ZuGePoint3d(nan, nan, nan));
    for (int i = 1; i <= 3; ++i) record.setDerivative(i, ZuGeVector3d(nan, nan, nan));
  }
};

}  // namespace

TEST(GeCurveIntersect, NanCurvesGiveNanBoxesAndNoAnswers) {
  const NanCurve bad;
  ZuGeImpBoundBlock3d block;
  bad.getBoundBlock(block, 3, ZuGeInterval(0.0, 1.0), false);
  ZuGePoint3d lo, hi;
  block.getMinMaxPoints(lo, hi);
  // A curve that does not evaluate gets the fixed box, not a box of NaNs.
  EXPECT_TRUE(lo.isEqualTo(ZuGePoint3d(0, 0, 0)) && hi.isEqualTo(ZuGePoint3d(1e7, 1e7, 1e7)));
  bool positive = false;
  // The answer 2 is also what containment gives for a point on the curve; here it comes back when
  // no side can be decided.
  EXPECT_EQ(bad.containment(ZuGePoint3d(), positive, GeometryTolerance), 2);
  const getest::FigureEight eight;
  ZuGeCurveIntersectionSet set;
  // Both orders are tried, since the NaN curve can be the receiver or the argument. The one set is
  // shared by the three calls, so the final count shows that none of them left an entry behind.
  EXPECT_FALSE(bad.intersectWith(eight, zAxis3d, set, GeometryTolerance));
  EXPECT_FALSE(eight.intersectWith(bad, zAxis3d, set, GeometryTolerance));
  EXPECT_FALSE(bad.getSelfIntersections(set, zAxis3d, 0.0, GeometryTolerance));
  EXPECT_EQ(set.numIntersections(), 0);
}

TEST(GeCurveIntersect, FailingAllocationsLeakNothing) {
  // Static because a member function of a local struct cannot use the automatic variables of the
  // enclosing function.
  static std::atomic<long> budget{0};
  struct Failing {
    static void* allocate(size_t bytes) {
      // The old value is tested. With a budget of 3 the first three calls see 3, 2 and 1 and
      // succeed, the fourth sees 0 and fails, and so do later ones as the counter goes on falling.
      if (budget-- <= 0) return nullptr;
      return getest::CountingHooks::allocate(bytes);
    }
  };
  const getest::FigureEight eight;
  ZuGeImpEllipArc3d ellipse;
  ellipse.set(ZuGePoint3d(), xAxis3d, yAxis3d, 0.8, 0.5);
  // Moving the budget in steps of 3 places the first failure at many different depths of the three
  // algorithms.
  for (long k = 0; k < 400; k += 3) {
    getest::HookGuard guard;
    guard.counting();
    budget = k;
    // Only allocating hooks are replaced, and after guard.counting(), so successful allocations
    // still go through the counter that is read below.
    GeometryHooks.allocate = &Failing::allocate;
    GeometryHooks.allocateArray = &Failing::allocate;
    GeometryHooks.allocateObject = [](size_t bytes, uint32_t, const void*) { return Failing::allocate(bytes); };
    GeometryHooks.allocateObjectArray = [](size_t bytes, uint32_t, uint32_t, const void*) {
      return Failing::allocate(bytes);
    };
    {
      // The set lives in the inner block so that its destructor has run before the live count is
      // read. Results are ignored: with failing allocations only the balance matters.
      ZuGeCurveIntersectionSet set;
      ellipse.intersectWith(eight, zAxis3d, set, GeometryTolerance);
      eight.getSelfIntersections(set, zAxis3d, 0.0, GeometryTolerance);
      bool positive = false;
      eight.containment(ZuGePoint3d(0.5, 0.2, 0), positive, GeometryTolerance);
    }
    EXPECT_EQ(getest::CountingHooks::live.load(), 0) << k;
  }
}
