// The lasting intersection of two curves: lazy computation over given ranges
// with the curves' intervals put back, the answer forgotten when a curve
// changes, one curve intersected with itself, the derived direction, copies,
// moving the kept answer, and failing allocations.
#include <gtest/gtest.h>

#include <cmath>

#include "geometry/GeCurveCurveInt3d.h"
#include "geometry/GeEllipArc3d.h"
#include "geometry/GeLinearEnt3d.h"
#include "geometry/GePolyline3d.h"
#include "geometry/GeTestSupport.h"

namespace {

constexpr double kPi = 3.141592653589793;

ZuGeImpLinearEnt3d segment(const ZuGePoint3d& a, const ZuGePoint3d& b) {
  ZuGeImpLinearEnt3d s(a, b, true, true);
  s.setStoredKind(geKindLineSeg);
  return s;
}

// A polyline through (0,0) (2,2) (2,0) (0,2): its first and last legs cross at (1, 1).
const ZuGePoint3d kLoop[] = {{0, 0, 0}, {2, 2, 0}, {2, 0, 0}, {0, 2, 0}};

}  // namespace

TEST(GeCurveCurveInt, ComputesOnceOverTheRangesAndRestoresTheCurves) {
  ZuGeImpEllipArc3d circle;
  circle.set(ZuGePoint3d(), zAxis3d, 1.0);
  ZuGeImpLinearEnt3d axis = segment(ZuGePoint3d(-2, 0, 0), ZuGePoint3d(2, 0, 0));
  ZuGeImpCurveCurveInt3d both;
  ASSERT_TRUE(both.set(&circle, &axis, ZuGeVector3d(), GeometryTolerance));
  EXPECT_EQ(both.kind(), geKindCurveCurveInt);
  EXPECT_TRUE(both.isKindOf(geKindCurveCurveInt) && both.isKindOf(geKindEntity));
  // The zero direction is derived from the common plane.
  EXPECT_NEAR(std::fabs(both.direction().z), 1.0, 1e-12);
  EXPECT_FALSE(both.isValid());
  EXPECT_EQ(both.numIntersections(), 2);
  EXPECT_TRUE(both.isValid());
  EXPECT_TRUE(both.isOn(ZuGePoint3d(-1, 0, 0), GeometryTolerance));
  EXPECT_FALSE(both.isOn(ZuGePoint3d(0, 1, 0), GeometryTolerance));

  // Only the half of the circle left of the axis, and the axis right of -1.5.
  ZuGeImpCurveCurveInt3d ranged;
  ASSERT_TRUE(ranged.set(&circle, &axis, ZuGeInterval(kPi / 2, 3 * kPi / 2), ZuGeInterval(0.0, 1.0), zAxis3d,
                         GeometryTolerance));
  GeometryArray<ZuGePoint3d> points;
  GeometryArray<double> on1, on2, tolerances;
  GeometryArray<int> codes1, codes2;
  ASSERT_TRUE(ranged.getAll(points, on1, on2, codes1, codes2, tolerances));
  ASSERT_EQ(points.length(), 1);
  EXPECT_NEAR(points[0].distanceTo(ZuGePoint3d(-1, 0, 0)), 0.0, 1e-9);
  EXPECT_NEAR(on1[0], kPi, 1e-9);
  EXPECT_NEAR(axis.evalPoint(on2[0]).distanceTo(points[0]), 0.0, 1e-9);
  EXPECT_TRUE((codes1[0] == 4 && codes2[0] == 8) || (codes1[0] == 8 && codes2[0] == 4));
  EXPECT_EQ(tolerances[0], GeometryTolerance.equalPoint());
  double s = 0.0, t = 0.0;
  EXPECT_TRUE(ranged.getIntersectionParams(0, s, t));
  EXPECT_EQ(s, on1[0]);
  EXPECT_FALSE(ranged.getIntersectionParams(1, s, t));
  EXPECT_TRUE(ranged.getIntersectionPoint(5).isEqualTo(ZuGePoint3d()));
  // The curves run over their own intervals again.
  ZuGeInterval own(1e-12);
  circle.getInterval(own, false, false);
  EXPECT_EQ(own.lowerBound(), 0.0);
  EXPECT_NEAR(own.upperBound(), 2 * kPi, 1e-15);
  axis.getInterval(own, false, false);
  EXPECT_TRUE(own == ZuGeInterval(0.0, 1.0));
}

TEST(GeCurveCurveInt, ChangedCurvesAreIntersectedAgain) {
  ZuGeImpLinearEnt3d a = segment(ZuGePoint3d(0, 0, 0), ZuGePoint3d(2, 2, 0));
  ZuGeImpLinearEnt3d b = segment(ZuGePoint3d(2, 0, 0), ZuGePoint3d(0, 2, 0));
  ZuGeImpCurveCurveInt3d x;
  x.set(&a, &b, ZuGeVector3d(), GeometryTolerance);
  ASSERT_EQ(x.numIntersections(), 1);
  EXPECT_NEAR(x.getIntersectionPoint(0).distanceTo(ZuGePoint3d(1, 1, 0)), 0.0, 1e-12);
  // A transformation forgets the answer; the next query computes again.
  b.translateBy(ZuGeVector3d(5, 0, 0));
  EXPECT_FALSE(x.isValid());
  EXPECT_EQ(x.numIntersections(), 0);
  // So does a modification.
  b.set(ZuGePoint3d(0, 2, 0), ZuGePoint3d(2, 0, 0), true, true);
  EXPECT_FALSE(x.isValid());
  ASSERT_EQ(x.numIntersections(), 1);
  // A change of a curve's own interval leaves the answer alone.
  b.setInterval(ZuGeInterval(0.0, 0.25), true);
  EXPECT_TRUE(x.isValid());
  EXPECT_EQ(x.numIntersections(), 1);
}

TEST(GeCurveCurveInt, OneCurveTwiceUsesItsStretchesOrItsSelfIntersections) {
  ZuGeImpPolyline3d loop(kLoop, 4);
  const double second = loop.paramOf(kLoop[1], GeometryTolerance);
  const double third = loop.paramOf(kLoop[2], GeometryTolerance);
  ZuGeInterval whole(1e-12);
  loop.getInterval(whole, false, false);
  struct Case {
    ZuGeInterval range1, range2;
    int expected;
  } cases[] = {
      {whole, whole, 1},                                                                       // self-intersection
      {ZuGeInterval(whole.lowerBound(), second), ZuGeInterval(third, whole.upperBound()), 1},  // first and last legs
      {ZuGeInterval(whole.lowerBound(), 0.4 * second), ZuGeInterval(third, whole.upperBound()), 0},
  };
  for (const Case& c : cases) {
    ZuGeImpCurveCurveInt3d x;
    ASSERT_TRUE(x.set(&loop, &loop, c.range1, c.range2, ZuGeVector3d(), GeometryTolerance));
    EXPECT_EQ(x.curve1(), x.curve2());
    ASSERT_EQ(x.numIntersections(), c.expected) << c.range1.upperBound();
    if (c.expected == 1) EXPECT_NEAR(x.getIntersectionPoint(0).distanceTo(ZuGePoint3d(1, 1, 0)), 0.0, 1e-9);
    ZuGeInterval own(1e-12);
    loop.getInterval(own, false, false);
    EXPECT_TRUE(own == whole);
  }
}

TEST(GeCurveCurveInt, DirectionIsKeptGivenOrDerivedWithItsSign) {
  ZuGeImpLinearEnt3d a = segment(ZuGePoint3d(0, 0, 0), ZuGePoint3d(2, 2, 0));
  ZuGeImpLinearEnt3d b = segment(ZuGePoint3d(2, 0, 0), ZuGePoint3d(0, 2, 0));
  ZuGeImpLinearEnt3d skew = segment(ZuGePoint3d(2, 0, 1), ZuGePoint3d(0, 2, 3));
  ZuGeImpEllipArc3d tilted;
  tilted.set(ZuGePoint3d(1, 1, 0), ZuGeVector3d(1, 0, 1), 1.0);
  ZuGeImpCurveCurveInt3d x;
  x.set(&a, &b, ZuGeVector3d(0, 0, -3), GeometryTolerance);
  EXPECT_TRUE(x.direction().isEqualTo(ZuGeVector3d(0, 0, -3)));
  int c1 = 0, c2 = 0;
  ASSERT_EQ(x.numIntersections(), 1);
  x.results().getCrossingCodes(0, c1, c2);
  const int downCode = c1;
  // A modification derives the direction again, on the side it was.
  a.set(ZuGePoint3d(0, 0, 0), ZuGePoint3d(2, 2, 0), true, true);
  EXPECT_NEAR(x.direction().z, -1.0, 1e-12);
  x.results().getCrossingCodes(0, c1, c2);
  EXPECT_EQ(c1, downCode);
  // Against the normal the codes swap.
  x.set(&a, &b, zAxis3d, GeometryTolerance);
  x.results().getCrossingCodes(0, c1, c2);
  EXPECT_NE(c1, downCode);
  // Curves in no common plane leave it zero: the crossing is unclassified.
  x.set(&a, &tilted, ZuGeVector3d(), GeometryTolerance);
  EXPECT_TRUE(x.direction().isZeroLength());
  ZuGeImpCurveCurveInt3d y;
  y.set(&a, &skew, ZuGeVector3d(), GeometryTolerance);
  EXPECT_TRUE(y.direction().isZeroLength());
  EXPECT_EQ(y.numIntersections(), 0);
  // A transformed curve turns the direction with it.
  x.set(&a, &b, zAxis3d, GeometryTolerance);
  ZuGeMatrix3d flip;
  flip.setToRotation(kPi / 2, xAxis3d, ZuGePoint3d());
  b.transformBy(flip);
  EXPECT_NEAR(std::fabs(x.direction().y), 1.0, 1e-12);
  EXPECT_NEAR(x.direction().z, 0.0, 1e-12);
}

TEST(GeCurveCurveInt, CopiesTransformsAndDeletedCurves) {
  ZuGeImpLinearEnt3d a = segment(ZuGePoint3d(0, 0, 0), ZuGePoint3d(2, 0, 0));
  ZuGeImpLinearEnt3d b = segment(ZuGePoint3d(0, 0, 0), ZuGePoint3d(2, 0, 0));
  ZuGeImpLinearEnt3d c = segment(ZuGePoint3d(1, -1, 0), ZuGePoint3d(1, 1, 0));
  ZuGeImpCurveCurveInt3d overlap;
  overlap.set(&a, &b, ZuGeVector3d(), GeometryTolerance);
  ASSERT_EQ(overlap.numOverlaps(), 1);
  EXPECT_EQ(overlap.numIntersections(), 0);
  EXPECT_TRUE(overlap.isOn(ZuGePoint3d(0.5, 0, 0), GeometryTolerance));
  EXPECT_FALSE(overlap.isOn(ZuGePoint3d(3, 0, 0), GeometryTolerance));

  // Moving the object moves its answer, overlaps included, and keeps it.
  ZuGeMatrix3d move;
  move.setToTranslation(ZuGeVector3d(0, 0, 4));
  overlap.transformBy(move);
  EXPECT_TRUE(overlap.isValid());
  ASSERT_EQ(overlap.numOverlaps(), 1);
  ZuGeInterval r1(1e-12), r2(1e-12);
  ZuGePoint3d start, end;
  bool same = false;
  overlap.results().getOverlap(0, r1, r2, start, end, same);
  EXPECT_TRUE(same);
  EXPECT_NEAR(start.z, 4.0, 1e-15);
  EXPECT_NEAR(end.z, 4.0, 1e-15);
  EXPECT_NEAR(end.distanceTo(start), 2.0, 1e-12);
  EXPECT_TRUE(r1 == ZuGeInterval(0.0, 1.0));

  // A copy keeps the curves and the answer, and hears of their changes.
  ZuGeImpCurveCurveInt3d cross;
  cross.set(&a, &c, ZuGeVector3d(), GeometryTolerance);
  ASSERT_EQ(cross.numIntersections(), 1);
  auto* copy = static_cast<ZuGeImpCurveCurveInt3d*>(cross.copy(nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->isValid());
  EXPECT_EQ(copy->curve1(), &a);
  EXPECT_TRUE(copy->isEqualTo(cross, GeometryTolerance));
  EXPECT_FALSE(copy->isEqualTo(overlap, GeometryTolerance));
  EXPECT_FALSE(copy->isEqualTo(a, GeometryTolerance));
  c.translateBy(ZuGeVector3d(5, 0, 0));
  EXPECT_FALSE(copy->isValid());
  EXPECT_EQ(copy->numIntersections(), 0);
  delete copy;
  EXPECT_EQ(findAssociation(&c, "CurveCurveInt3d_Curve3d")->partnerOf(&c), &cross);

  // A deleted curve leaves an object with no curves and no answer.
  auto* gone = newGeometryObject<ZuGeImpLinearEnt3d>(nullptr, ZuGePoint3d(1, -1, 0), ZuGePoint3d(1, 1, 0), true, true);
  ASSERT_NE(gone, nullptr);
  ZuGeImpCurveCurveInt3d orphan;
  orphan.set(&a, gone, ZuGeVector3d(), GeometryTolerance);
  ASSERT_EQ(orphan.numIntersections(), 1);
  delete gone;
  EXPECT_EQ(orphan.curve1(), nullptr);
  EXPECT_EQ(orphan.numIntersections(), 0);
  EXPECT_FALSE(orphan.isEqualTo(orphan, GeometryTolerance));
  // Attaching again drops the link left to the surviving curve.
  orphan.set(&b, &c, ZuGeVector3d(), GeometryTolerance);
  bool stillOnA = false;
  for (GeometryAssociationLink* l = findAssociation(&a, "CurveCurveInt3d_Curve3d"); l != nullptr;
       l = nextAssociation(&a, l, "CurveCurveInt3d_Curve3d"))
    stillOnA = stillOnA || l->partnerOf(&a) == &orphan;
  EXPECT_FALSE(stillOnA);
}

TEST(GeCurveCurveInt, FailingAllocationsLeakNothing) {
  ZuGeImpEllipArc3d circle;
  circle.set(ZuGePoint3d(), zAxis3d, 1.0);
  ZuGeImpPolyline3d loop(kLoop, 4);
  bool completed = false;
  for (long k = 0; !completed && k < 5000; ++k) {
    getest::HookGuard guard;
    guard.failingAfter(k);
    {
      ZuGeImpCurveCurveInt3d x;
      const bool linked = x.set(&circle, &loop, ZuGeVector3d(), GeometryTolerance);
      const int n = x.numIntersections();
      if (!linked) EXPECT_EQ(n, 0) << k;
      ZuGeImpCurveCurveInt3d* copy = static_cast<ZuGeImpCurveCurveInt3d*>(x.copy(nullptr));
      GeometryArray<ZuGePoint3d> points;
      GeometryArray<double> on1, on2, tolerances;
      GeometryArray<int> codes1, codes2;
      const bool all = x.getAll(points, on1, on2, codes1, codes2, tolerances);
      if (!all) EXPECT_EQ(points.length() + on1.length() + codes2.length(), 0) << k;
      if (copy != nullptr) delete copy;
      completed = linked && copy != nullptr && all && n == 1;
    }
    EXPECT_EQ(getest::CountingHooks::live.load(), 0) << k;
  }
  EXPECT_TRUE(completed);
}
