// The subdivision engine of curve-curve intersections against closed forms
// and brute force, its crossing codes, limits and allocation behaviour.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "geometry/GeCurveIntersectionSet.h"
#include "geometry/GeCurveNodeIntersect.h"
#include "geometry/GeEllipArc3d.h"
#include "geometry/GeLinearEnt3d.h"
#include "geometry/GePlane.h"
#include "geometry/GePointEnt3d.h"
#include "geometry/GePolyline3d.h"
#include "geometry/GeTestSupport.h"

namespace {

constexpr double kPi = std::numbers::pi;

// Reads the curve's own parameter range, so that the calls below search whole curves.
ZuGeInterval own(const ZuGeImpCurve3d& c) {
  ZuGeInterval r(1e-12);
  c.getInterval(r, false, false);
  return r;
}

// Runs the engine over the full range of both curves. The result is passed on so that tests with
// random input can ignore it and compare counts instead.
bool intersect(const ZuGeImpCurve3d& a, const ZuGeImpCurve3d& b, const ZuGeVector3d& n, ZuGeCurveIntersectionSet& s) {
  return intersectCurves(a, b, own(a), own(b), n, s, GeometryTolerance);
}

// Evaluates each curve at its own parameter, u on a and v on b, and expects the stored point from
// both. It has nothing to check in an empty set, so the count is asserted separately where it is
// known.
void expectOnBoth(const ZuGeImpCurve3d& a, const ZuGeImpCurve3d& b, const ZuGeCurveIntersectionSet& s) {
  for (int i = 0; i < s.numIntersections(); ++i) {
    double u = 0, v = 0;
    s.getIntersectionParams(i, u, v);
    EXPECT_TRUE(a.evalPoint(u).isEqualTo(s.getIntersectionPoint(i), ZuGeTol(1e-9, 1e-9))) << i;
    EXPECT_TRUE(b.evalPoint(v).isEqualTo(s.getIntersectionPoint(i), ZuGeTol(1e-9, 1e-9))) << i;
  }
}

class NotANumber : public getest::PeriodicTestCurve<NotANumber> {
 public:
  // Writes NaN into the point and derivatives 1 to 3 regardless of the first argument, so no
  // finite value ever reaches the engine.
  void evaluate(int, ZuGeCurveEvalRecord& record, const void*) const override {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    record.setPoint(ZuGePoint3d(nan, nan, nan));
    for (int k = 1; k <= 3; ++k) record.setDerivative(k, ZuGeVector3d(nan, nan, nan));
  }
};

}  // namespace

TEST(GeCurveNodeIntersect, CoplanarCrossingsCarryOppositeCodes) {
  // A circle and an ellipse in a tilted plane, crossing at four points.
  const ZuGeVector3d u = ZuGeVector3d(1, 0, 1).normal(), v(0, 1, 0);
  ZuGeImpEllipArc3d circle, ellipse;
  circle.set(ZuGePoint3d(1, 2, 3), u, v, 1.5, 1.5);
  // Along u the ellipse reaches 2.0, beyond the circle's 1.5, and along v only 1.0, inside it. The
  // curves therefore swap sides once in each quadrant, which makes four crossings.
  ellipse.set(ZuGePoint3d(1, 2, 3), u, v, 2.0, 1.0);
  ZuGeCurveIntersectionSet s;
  // The normal has to be that of the tilted plane, u x v, because the crossing codes tell sides
  // within that plane.
  ASSERT_TRUE(intersect(circle, ellipse, u.crossProduct(v), s));
  EXPECT_EQ(s.numIntersections(), 4);
  expectOnBoth(circle, ellipse, s);
  for (int i = 0; i < s.numIntersections(); ++i) {
    int a = 0, b = 0;
    s.getCrossingCodes(i, a, b);
    EXPECT_TRUE((a == 4 && b == 8) || (a == 8 && b == 4)) << a << " " << b;
  }
  // The same query again starts from an empty set.
  ASSERT_TRUE(intersect(circle, ellipse, u.crossProduct(v), s));
  EXPECT_EQ(s.numIntersections(), 4);
}

TEST(GeCurveNodeIntersect, TangentContactWithASegment) {
  ZuGeImpEllipArc3d circle;
  circle.set(ZuGePoint3d(), ZuGeVector3d(1, 0, 0), ZuGeVector3d(0, 1, 0), 1.0, 1.0);
  // The segment y = 1 touches the unit circle at (0, 1) and nowhere else.
  const ZuGeImpLinearEnt3d top(ZuGePoint3d(-2, 1, 0), ZuGePoint3d(2, 1, 0), true, true);
  ZuGeCurveIntersectionSet s;
  ASSERT_TRUE(intersect(circle, top, ZuGeVector3d(0, 0, 1), s));
  ASSERT_EQ(s.numIntersections(), 1);
  // The tolerance is looser than elsewhere because the gap at a tangency grows only with the
  // square of the offset: 1e-3 along the line leaves about 5e-7 between the curves, so the
  // position is hard to pin down.
  EXPECT_TRUE(s.getIntersectionPoint(0).isEqualTo(ZuGePoint3d(0, 1, 0), ZuGeTol(1e-6, 1e-6)));
  int a = 0, b = 0;
  s.getCrossingCodes(0, a, b);
  // Several codes are accepted for a touch, but not 4 or 8, which the crossings in these tests
  // carry: the circle stays on one side of the line.
  for (int c : {a, b}) EXPECT_TRUE(c == 2 || c == 16 || c == 32) << c;
  // An unbounded line across gives the two closed-form points.
  const ZuGeImpLinearEnt3d across(ZuGePoint3d(0, 0.5, 0), ZuGeVector3d(1, 0, 0), false, false);
  ASSERT_TRUE(intersect(circle, across, ZuGeVector3d(0, 0, 1), s));
  ASSERT_EQ(s.numIntersections(), 2);
  expectOnBoth(circle, across, s);
  // At y = 0.5 the unit circle has x = ±√(1 - 0.25), about ±0.866.
  for (int i = 0; i < 2; ++i) EXPECT_NEAR(std::fabs(s.getIntersectionPoint(i).x), std::sqrt(0.75), 1e-9);
}

TEST(GeCurveNodeIntersect, SkewCurvesMeetWithUnclassifiedCodes) {
  ZuGeImpEllipArc3d flat, upright;
  flat.set(ZuGePoint3d(), ZuGeVector3d(1, 0, 0), ZuGeVector3d(0, 1, 0), 1.0, 1.0);
  // This circle stands in the plane y = 0 around (1, 0, 1), so its lowest point is (1, 0, 0). The
  // flat circle meets that plane at x = 1 and x = -1, and only the first lies at distance 1 from
  // the centre.
  upright.set(ZuGePoint3d(1, 0, 1), ZuGeVector3d(1, 0, 0), ZuGeVector3d(0, 0, 1), 1.0, 1.0);
  ZuGeCurveIntersectionSet s;
  ASSERT_TRUE(intersect(flat, upright, ZuGeVector3d(0, 0, 1), s));
  ASSERT_EQ(s.numIntersections(), 1);
  EXPECT_TRUE(s.getIntersectionPoint(0).isEqualTo(ZuGePoint3d(1, 0, 0), ZuGeTol(1e-7, 1e-7)));
  int a = 0, b = 0;
  s.getCrossingCodes(0, a, b);
  // The curves do not share a plane, so there is no left or right to report, and both codes are 1.
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1);
  // The point lies on the flat circle's seam: reported once, at the start.
  double u = 0, v = 0;
  s.getIntersectionParams(0, u, v);
  // On the flat circle (1, 0, 0) belongs to both ends of the parameter range. The two must be
  // merged into one hit, kept at 0 rather than 2 pi.
  EXPECT_NEAR(u, 0.0, 1e-9);
}

TEST(GeCurveNodeIntersect, PolylinePairsMatchSegmentTests) {
  getest::Random rnd(5);
  for (int k = 0; k < 30; ++k) {
    std::vector<ZuGePoint3d> v, w;
    for (int i = 0; i < 7; ++i) v.emplace_back(rnd.uniform(-5, 5), rnd.uniform(-5, 5), 0);
    for (int i = 0; i < 6; ++i) w.emplace_back(rnd.uniform(-5, 5), rnd.uniform(-5, 5), 0);
    const ZuGeImpPolyline3d a(v.data(), 7), b(w.data(), 6);
    int expected = 0;
    for (int i = 0; i + 1 < 7; ++i)
      for (int j = 0; j + 1 < 6; ++j) {
        auto orient = [](const ZuGePoint3d& p, const ZuGePoint3d& q, const ZuGePoint3d& r) {
          return (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x);
        };
        // A pair counts when the ends of each segment lie strictly on opposite sides of the
        // other's line. All 30 pairs of the 6 and 5 segments are tried.
        if (orient(v[i], v[i + 1], w[j]) * orient(v[i], v[i + 1], w[j + 1]) < 0 &&
            orient(w[j], w[j + 1], v[i]) * orient(w[j], w[j + 1], v[i + 1]) < 0)
          ++expected;
      }
    ZuGeCurveIntersectionSet s;
    // Random polylines may not meet, so the result is left unchecked and an expected count of 0 is
    // compared like any other.
    intersect(a, b, ZuGeVector3d(0, 0, 1), s);
    EXPECT_EQ(s.numIntersections(), expected) << k;
    expectOnBoth(a, b, s);
  }
}

TEST(GeCurveNodeIntersect, CurvesThatAreNotNumbersEndQuickly) {
  const NotANumber bad;
  ZuGeImpEllipArc3d circle;
  // Comparisons with NaN are false, so a subdivision that waits for a gap to fall below a
  // tolerance would not stop by itself. The clock covers both argument orders and bounds their
  // total time.
  const auto start = std::chrono::steady_clock::now();
  ZuGeCurveIntersectionSet s;
  EXPECT_FALSE(intersect(bad, circle, ZuGeVector3d(0, 0, 1), s));
  EXPECT_FALSE(intersect(circle, bad, ZuGeVector3d(0, 0, 1), s));
  EXPECT_EQ(s.numIntersections(), 0);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
}

TEST(GeCurveNodeIntersect, FailingAllocationsLeakNothing) {
  ZuGeImpEllipArc3d circle, ellipse;
  circle.set(ZuGePoint3d(), ZuGeVector3d(1, 0, 0), ZuGeVector3d(0, 1, 0), 1.5, 1.5);
  ellipse.set(ZuGePoint3d(), ZuGeVector3d(1, 0, 0), ZuGeVector3d(0, 1, 0), 2.0, 1.0);
  {
    getest::HookGuard guard;
    // First a run without failures, which shows that the successful path also returns everything
    // it allocated.
    guard.counting();
    {
      ZuGeCurveIntersectionSet s;
      EXPECT_TRUE(intersect(circle, ellipse, ZuGeVector3d(0, 0, 1), s));
    }
    EXPECT_EQ(getest::CountingHooks::live.load(), 0);
  }
  for (long k = 0; k < 400; k += 7) {
    getest::HookGuard guard;
    // Each round moves the point of failure 7 allocations further on, so different stages of the
    // search are interrupted.
    guard.failingAfter(k);
    {
      // The inner block destroys the set before the live count is read; otherwise storage it still
      // owned would look like a leak.
      ZuGeCurveIntersectionSet s;
      intersect(circle, ellipse, ZuGeVector3d(0, 0, 1), s);
    }
    EXPECT_EQ(getest::CountingHooks::live.load(), 0) << k;
  }
}

TEST(GeCurveNodeIntersect, StretchesOfOneCurveAndUnprojection) {
  // A looped polyline: its first and last segments cross at (1, 0).
  const ZuGePoint3d loop[] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {1, 2, 0}, {1, -1, 0}};
  // Parameters follow the length along the polyline: segments of 2, 2, 1 and 3 put the knots at 0,
  // 2, 4, 5 and 8.
  const ZuGeImpPolyline3d p(loop, 5);
  ZuGeCurveIntersectionSet s;
  // The ranges pick out the first segment, 0 to 2, and the last, 5 to 8. The last runs down from
  // (1, 2) and reaches (1, 0) after 2 units, so the crossing is at 1 on the first stretch and 5 +
  // 2 = 7 on the second.
  ASSERT_TRUE(
      p.intersectWith(ZuGeInterval(0.0, 2.0), ZuGeInterval(5.0, 8.0), ZuGeVector3d(0, 0, 1), s, GeometryTolerance));
  ASSERT_EQ(s.numIntersections(), 1);
  EXPECT_TRUE(s.getIntersectionPoint(0).isEqualTo(ZuGePoint3d(1, 0, 0), ZuGeTol(1e-9, 1e-9)));
  double u = 0, v = 0;
  s.getIntersectionParams(0, u, v);
  EXPECT_NEAR(u, 1.0, 1e-9);
  EXPECT_NEAR(v, 7.0, 1e-9);
  // Unprojection: the polyline's point seen along -z from a point above it.
  const ZuGeImpPointOnCurve3d* dummy = nullptr;
  (void)dummy;
  const ZuGePoint3d up[] = {{0, 0, 0}, {2, 0, 2}, {4, 0, 0}};
  const ZuGeImpPolyline3d roof(up, 3);
  const ZuGeImpLinearEnt3d flat(ZuGePoint3d(0, 0, 5), ZuGePoint3d(4, 0, 5), true, true);
  ZuGeImpPointOnCurve3d onFlat(flat, 0.25);  // (1, 0, 5)
  ZuGeImpPointOnCurve3d out;
  const ZuGeImpPlanarEnt plane(ZuGePoint3d(0, 0, 5), ZuGeVector3d(0, 0, 1));
  // On the first slope z equals x, so the ray down from (1, 0, 5) meets the roof at (1, 0, 1).
  roof.unprojectPoint(onFlat, plane, ZuGeVector3d(0, 0, -1), out, GeometryTolerance);
  EXPECT_EQ(out.curve(), &roof);
  EXPECT_TRUE(out.point().isEqualTo(ZuGePoint3d(1, 0, 1), ZuGeTol(1e-9, 1e-9)));
  ZuGeImpPointOnCurve3d beside(flat, 1.5);  // (6, 0, 5): no point of the roof below
  roof.unprojectPoint(beside, plane, ZuGeVector3d(0, 0, -1), out, GeometryTolerance);
  // When the ray misses, the result is not left at the earlier hit but goes to an end of the
  // curve, here the last knot at x = 4, the end nearer to x = 6.
  EXPECT_NEAR(out.param(), roof.knotAt(2), 1e-12);
}

namespace {}  // namespace

TEST(GeCurveNodeIntersect, SelfIntersections) {
  const getest::FigureEight eight;
  ZuGeCurveIntersectionSet s;
  ASSERT_TRUE(findSelfIntersections(eight, own(eight), ZuGeVector3d(0, 0, 1), s, GeometryTolerance));
  ASSERT_EQ(s.numIntersections(), 1);
  double u = 0, v = 0;
  s.getIntersectionParams(0, u, v);
  // The two parameters of one self-intersection come back in ascending order.
  EXPECT_LT(u, v);
  EXPECT_TRUE(s.getIntersectionPoint(0).isEqualTo(ZuGePoint3d(), ZuGeTol(1e-9, 1e-9)));
  // The figure eight passes through its double point at multiples of pi, so the remainder has to
  // vanish. Adding 2 pi keeps the argument of fmod positive, since fmod takes the sign of its
  // first argument.
  EXPECT_NEAR(std::fmod(u + 2 * kPi, kPi), 0.0, 1e-6);
  int a = 0, b = 0;
  s.getCrossingCodes(0, a, b);
  EXPECT_TRUE((a == 4 && b == 8) || (a == 8 && b == 4)) << a << " " << b;

  ZuGeImpEllipArc3d circle;
  EXPECT_FALSE(findSelfIntersections(circle, own(circle), ZuGeVector3d(0, 0, 1), s, GeometryTolerance));
  const ZuGeImpLinearEnt3d seg(ZuGePoint3d(), ZuGePoint3d(1, 2, 3), true, true);
  EXPECT_FALSE(findSelfIntersections(seg, own(seg), ZuGeVector3d(0, 0, 1), s, GeometryTolerance));
  // A stretch only 1e-14 long cannot hold two distinct parameters, so the search must answer false
  // although the full curve has a crossing.
  EXPECT_FALSE(
      findSelfIntersections(eight, ZuGeInterval(1.0, 1.0 + 1e-14), ZuGeVector3d(0, 0, 1), s, GeometryTolerance));

  // Looped polylines against brute force.
  getest::Random rnd(17);
  for (int k = 0; k < 20; ++k) {
    std::vector<ZuGePoint3d> w;
    for (int i = 0; i < 8; ++i) w.emplace_back(rnd.uniform(-5, 5), rnd.uniform(-5, 5), 0);
    const ZuGeImpPolyline3d p(w.data(), 8);
    int expected = 0;
    auto orient = [](const ZuGePoint3d& a, const ZuGePoint3d& b, const ZuGePoint3d& c) {
      return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    };
    for (int i = 0; i + 1 < 8; ++i)
      for (int j = i + 2; j + 1 < 8; ++j)
        if (orient(w[i], w[i + 1], w[j]) * orient(w[i], w[i + 1], w[j + 1]) < 0 &&
            orient(w[j], w[j + 1], w[i]) * orient(w[j], w[j + 1], w[i + 1]) < 0)
          ++expected;
    // The same set is used in every round, so each search has to start by discarding the previous
    // hits; otherwise the counts would add up.
    findSelfIntersections(p, own(p), ZuGeVector3d(0, 0, 1), s, GeometryTolerance);
    EXPECT_EQ(s.numIntersections(), expected) << k;
    for (int i = 0; i < s.numIntersections(); ++i) {
      s.getIntersectionParams(i, u, v);
      // The difference is taken without an absolute value, so this checks the ascending order as
      // well as the separation.
      EXPECT_GT(v - u, 1e-6);
      EXPECT_TRUE(p.evalPoint(u).isEqualTo(p.evalPoint(v), ZuGeTol(1e-9, 1e-9)));
    }
  }
}
