// Exact offset curves: points and derivatives against closed forms and
// finite differences, chain collapsing, reversal, transformation, degenerate
// offsets, reversed ranges, the generic offset slot, and allocation.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "geometry/GeCurveIntersectionSet.h"
#include "geometry/GeEllipArc3d.h"
#include "geometry/GeLinearEnt3d.h"
#include "geometry/GeOffsetCurve3d.h"
#include "geometry/GePointEnt3d.h"
#include "geometry/GeTestSupport.h"

namespace {

constexpr double kPi = std::numbers::pi;
const ZuGeVector3d zAxis(0, 0, 1);

// Builds a full counterclockwise circle about +z. The result must live as long as the offset
// curves made from it, because they keep the address of their base.
ZuGeImpEllipArc3d circleOf(const ZuGePoint3d& c, double r) {
  ZuGeImpEllipArc3d arc;
  arc.set(c, ZuGeVector3d(1, 0, 0), ZuGeVector3d(0, 1, 0), r, r, 0.0, 2 * kPi);
  // The equal radii alone are not relied on: the kind is set explicitly so that the arc answers as
  // a circle.
  arc.setStoredKind(geKindCircArc);
  return arc;
}

// (t^3, t^2, 0): the speed vanishes at t = 0, where the curve has a cusp.
class Cusp : public getest::PeriodicTestCurve<Cusp> {
 public:
  // Replaces the range with [-1, 1] so that the cusp at t = 0 lies inside it.
  void getInterval(ZuGeInterval& interval, bool, bool) const override { interval.set(-1.0, 1.0); }
  using ZuGeImpCurve3d::getInterval;
  bool isPeriodic(double&, bool) const override { return false; }
  void evaluate(int, ZuGeCurveEvalRecord& record, const void*) const override {
    const double t = record.param;
    record.setPoint(ZuGePoint3d(t * t * t, t * t, 0));
    // This is the zero vector at t = 0, where only the second derivative (0, 2, 0) still gives a
    // direction.
    record.setDerivative(1, ZuGeVector3d(3 * t * t, 2 * t, 0));
    record.setDerivative(2, ZuGeVector3d(6 * t, 2, 0));
    record.setDerivative(3, ZuGeVector3d(6, 0, 0));
  }
};

// Central differences of the point and first derivative.
void expectDerivativesMatchDifferences(const ZuGeImpCurve3d& c, double t) {
  // The error of a central difference shrinks with h^2, while rounding grows as h gets smaller.
  // The tolerances of 1e-6 and 1e-5 leave room for both.
  const double h = 1e-5;
  GeometryArray<ZuGeVector3d> d(0, 2);
  c.evalPoint(t, 2, d);
  // Derivative k is stored at index k - 1. A failed ASSERT leaves only this helper, and the
  // calling test goes on.
  ASSERT_EQ(d.length(), 2);
  GeometryArray<ZuGeVector3d> dp(0, 2), dm(0, 2);
  const ZuGePoint3d pp = c.evalPoint(t + h, 1, dp), pm = c.evalPoint(t - h, 1, dm);
  EXPECT_TRUE(getest::nearRel(d[0], getest::eig(pp - pm) / (2 * h), 1e-6)) << t;
  // The second derivative is checked against differences of the first, which avoids dividing
  // rounding errors by h^2.
  EXPECT_TRUE(getest::nearRel(d[1], (getest::eig(dp[0]) - getest::eig(dm[0])) / (2 * h), 1e-5)) << t;
}

}  // namespace

TEST(GeOffsetCurve, CircleOffsetsLieOnConcentricCircles) {
  const ZuGeImpEllipArc3d circle = circleOf(ZuGePoint3d(1, 2, 0), 5.0);
  struct Case {
    double d;
    double radius;
  } cases[] = {{2.0, 3.0}, {-2.0, 7.0}, {0.0, 5.0}};
  // For a counterclockwise circle a positive distance points to the centre, so the radius becomes
  // 5 - d: 3 for 2, and 7 for -2.
  for (const Case& k : cases) {
    const ZuGeImpOffsetCurve3d off(circle, zAxis, k.d);
    EXPECT_EQ(off.kind(true), geKindOffsetCurve);
    // Compares addresses: the offset refers to the circle itself and holds no copy.
    EXPECT_EQ(off.baseCurve(), &circle);
    for (double t : {0.0, 0.7, 2.0, 5.5}) {
      EXPECT_NEAR(off.evalPoint(t).distanceTo(ZuGePoint3d(1, 2, 0)), k.radius, 1e-12) << k.d;
      expectDerivativesMatchDifferences(off, t);
      // Through a point on curve the same values.
      ZuGeImpPointOnCurve3d poc(off, t);
      EXPECT_TRUE(getest::nearRel(poc.point(), getest::eig(off.evalPoint(t)), 1e-12));
      GeometryArray<ZuGeVector3d> d(0, 2);
      off.evalPoint(t, 2, d);
      EXPECT_TRUE(getest::nearRel(poc.derivative(1), getest::eig(d[0]), 1e-12));
      EXPECT_TRUE(getest::nearRel(poc.derivative(2), getest::eig(d[1]), 1e-12));
    }
    EXPECT_NEAR(off.length(0, 2 * kPi, 1e-10), 2 * kPi * k.radius, 1e-6) << k.d;
  }
}

TEST(GeOffsetCurve, ReversedRangesWhereTheOffsetRunsBackwards) {
  const ZuGeImpEllipArc3d circle = circleOf(ZuGePoint3d(), 5.0);
  GeometryArray<double> starts(0, 2), ends(0, 2);
  // The signed radius is 5 - 6 = -1, so the offset runs against the base all the way round and a
  // single range covers the full turn.
  const ZuGeImpOffsetCurve3d beyond(circle, zAxis, 6.0);
  beyond.getReversedRanges(starts, ends, 21);
  ASSERT_EQ(starts.length(), 1);
  EXPECT_NEAR(starts[0], 0.0, 1e-9);
  EXPECT_NEAR(ends[0], 2 * kPi, 1e-9);
  const ZuGeImpOffsetCurve3d within(circle, zAxis, 2.0);
  within.getReversedRanges(starts, ends, 21);
  // The arrays still held one range from the call above, so this also shows that old results are
  // discarded.
  EXPECT_EQ(starts.length(), 0);
  // An ellipse offset inward past its smallest curvature radius runs
  // backwards around the two ends of its major axis; the one at t = 0 is
  // cut by the seam into a first and a last range.
  ZuGeImpEllipArc3d ellipse;
  ellipse.set(ZuGePoint3d(), ZuGeVector3d(1, 0, 0), ZuGeVector3d(0, 1, 0), 2.0, 1.0);
  const ZuGeImpOffsetCurve3d inward(ellipse, zAxis, 0.9);  // b^2 / a = 0.5 < 0.9 < a^2 / b
  inward.getReversedRanges(starts, ends, 21);
  // The ranges are one starting at 0, one centred on pi, and one ending at 2*pi. The first and
  // last are mirror images across the seam.
  ASSERT_EQ(starts.length(), 3);
  EXPECT_EQ(starts[0], 0.0);
  EXPECT_EQ(ends[2], 2 * kPi);
  EXPECT_NEAR(0.5 * (starts[1] + ends[1]), kPi, 1e-6);
  EXPECT_NEAR(ends[0], 2 * kPi - starts[2], 1e-6);
  // Where the curvature radius (a^2 sin^2 + b^2 cos^2)^1.5 / (a b) is 0.9.
  EXPECT_NEAR(ends[0], std::asin(std::sqrt((std::pow(1.8, 2.0 / 3.0) - 1.0) / 3.0)), 1e-8);
  for (int i = 0; i < 3; ++i) {
    // The speed of the offset along the base tangent is negative inside.
    const double mid = 0.5 * (starts[i] + ends[i]);
    GeometryArray<ZuGeVector3d> d(0, 1), b(0, 1);
    inward.evalPoint(mid, 1, d);
    ellipse.evalPoint(mid, 1, b);
    EXPECT_LT(d[0].dotProduct(b[0]), 0.0) << i;
  }
}

TEST(GeOffsetCurve, OffsetsOfOffsetsCollapse) {
  const ZuGeImpEllipArc3d circle = circleOf(ZuGePoint3d(), 5.0);
  const ZuGeImpOffsetCurve3d first(circle, zAxis, 1.0);
  // Equal normals add their distances, 1 + 2 = 3, and the result refers straight to the circle,
  // with radius 5 - 3 = 2.
  const ZuGeImpOffsetCurve3d same(first, zAxis, 2.0);
  EXPECT_EQ(same.baseCurve(), &circle);
  EXPECT_NEAR(same.distance(), 3.0, 1e-15);
  EXPECT_NEAR(same.evalPoint(1.0).distanceTo(ZuGePoint3d()), 2.0, 1e-12);
  // Seen from -z the first offset counts as -1, so the total is 2 - 1 = 1 along -z. That points
  // away from the centre and gives radius 6.
  const ZuGeImpOffsetCurve3d opposite(first, -zAxis, 2.0);
  EXPECT_EQ(opposite.baseCurve(), &circle);
  EXPECT_TRUE(getest::nearRel(opposite.normal(), {0, 0, -1}));
  EXPECT_NEAR(opposite.distance(), 1.0, 1e-15);
  EXPECT_NEAR(opposite.evalPoint(1.0).distanceTo(ZuGePoint3d()), 6.0, 1e-12);
  // The offset slot of an offset curve collapses the same way.
  ZuGeImpCurve3d* again = first.offset(2.0, zAxis, nullptr, nullptr, 0, GeometryTolerance);
  ASSERT_NE(again, nullptr);
  EXPECT_NEAR(again->evalPoint(0.3).distanceTo(ZuGePoint3d()), 2.0, 1e-12);
  delete again;
}

TEST(GeOffsetCurve, ReverseTransformAndEquality) {
  const ZuGeImpLinearEnt3d seg(ZuGePoint3d(0, 0, 0), ZuGePoint3d(4, 0, 0), true, true);
  ZuGeImpOffsetCurve3d off(seg, zAxis, 1.0);
  const ZuGePoint3d start = off.evalPoint(0), end = off.evalPoint(1);
  // The offset goes along normal x tangent: z x x = y, so the segment moves to y = 1.
  EXPECT_TRUE(getest::nearRel(start, {0, 1, 0}));
  GeometryArray<ZuGeVector3d> before(0, 2), after(0, 2);
  off.evalPoint(0.25, 2, before);
  off.reverseParam();
  ZuGeInterval r(1e-12);
  off.getInterval(r, false, false);
  EXPECT_EQ(r.lowerBound(), 0.0);
  EXPECT_EQ(r.upperBound(), 1.0);
  EXPECT_TRUE(getest::nearRel(off.evalPoint(0), getest::eig(end)));
  EXPECT_TRUE(getest::nearRel(off.evalPoint(1), getest::eig(start)));
  // After the reversal, parameter 0.75 is the point that was at 0.25. The first derivative changes
  // sign there, and the second, with two sign changes, does not.
  off.evalPoint(0.75, 2, after);
  EXPECT_TRUE(getest::nearRel(after[0], -getest::eig(before[0])));
  EXPECT_TRUE(getest::nearRel(after[1], getest::eig(before[1])));
  // Restores the original direction for the transformation checks.
  off.reverseParam();

  ZuGeMatrix3d shift;
  shift.setToTranslation(ZuGeVector3d(1, 2, 3));
  off.transformBy(shift);
  // Applied twice to show that transformations accumulate: the midpoint (2, 1, 0) moves by (2, 4,
  // 6) to (4, 5, 6).
  off.transformBy(shift);
  EXPECT_TRUE(getest::nearRel(off.evalPoint(0.5), {4, 5, 6}));
  EXPECT_TRUE(getest::nearRel(seg.evalPoint(0.5), {2, 0, 0}));  // the base stays
  ASSERT_NE(off.transformation(), nullptr);
  EXPECT_TRUE(getest::nearRel(off.transformation()->translation(), {2, 4, 6}));

  // The distance of b differs by 1e-11, within the tolerance, and that of c by 0.1, well outside
  // it.
  const ZuGeImpOffsetCurve3d a(seg, zAxis, 1.0), b(seg, zAxis, 1.0 + 1e-11), c(seg, zAxis, 1.1);
  EXPECT_TRUE(a.isEqualTo(b, GeometryTolerance));
  EXPECT_FALSE(a.isEqualTo(c, GeometryTolerance));
  EXPECT_FALSE(a.isEqualTo(off, GeometryTolerance));  // transformed

  // Distance 0 with no normal over part of a line: the line itself there.
  ZuGeImpOffsetCurve3d part(seg, ZuGeVector3d(), 0.0);
  part.setInterval(ZuGeInterval(0.25, 0.75), false);
  for (double t : {0.25, 0.4, 0.75}) EXPECT_TRUE(getest::nearRel(part.evalPoint(t), getest::eig(seg.evalPoint(t))));
  // Half the parameter range of a segment of length 4 is 2 long. By the same speed, a length of 1
  // from 0.25 ends at 0.5.
  EXPECT_NEAR(part.length(0.25, 0.75, 1e-9), 2.0, 1e-12);
  EXPECT_NEAR(part.paramAtLength(0.25, 1.0, true, 1e-9), 0.5, 1e-12);
  part.reverseParam();  // the same numbers mirrored
  EXPECT_NEAR(part.length(0.25, 0.75, 1e-9), 2.0, 1e-12);
  EXPECT_NEAR(part.paramAtLength(0.25, 1.0, true, 1e-9), 0.5, 1e-12);
  EXPECT_TRUE(getest::nearRel(part.evalPoint(0.5), {2, 0, 0}));
}

TEST(GeOffsetCurve, DegenerateOnlyWhereACircleCollapses) {
  const ZuGeImpEllipArc3d circle = circleOf(ZuGePoint3d(3, 4, 0), 2.0);
  // The distance equals the radius, so all points of the offset fall on the centre.
  const ZuGeImpOffsetCurve3d collapsed(circle, zAxis, 2.0);
  ZuGeImpEntity3d* point = nullptr;
  ASSERT_TRUE(collapsed.isDegenerate(point, GeometryTolerance));
  ASSERT_NE(point, nullptr);
  EXPECT_TRUE(point->isKindOf(geKindPosition, true));
  EXPECT_TRUE(getest::nearRel(static_cast<ZuGeImpPointEnt3d*>(point)->point(), {3, 4, 0}));
  // The entity was created for the caller, who has to delete it.
  delete point;
  int kind = 0;
  EXPECT_TRUE(collapsed.isDegenerate(kind, GeometryTolerance));
  EXPECT_EQ(kind, geKindPosition);
  const ZuGeImpOffsetCurve3d shrunk(circle, zAxis, 1.0);
  EXPECT_FALSE(shrunk.isDegenerate(kind, GeometryTolerance));
  const ZuGeImpLinearEnt3d line(ZuGePoint3d(), ZuGeVector3d(1, 0, 0), false, false);
  const ZuGeImpOffsetCurve3d moved(line, zAxis, 3.0);
  EXPECT_FALSE(moved.isDegenerate(kind, GeometryTolerance));
  ZuGeLine3d asLine;
  ASSERT_TRUE(moved.isLinear(asLine, GeometryTolerance));
  // The absolute value leaves open to which side of the base the line moved.
  EXPECT_NEAR(std::fabs(asLine.pointOnLine().y), 3.0, 1e-12);
}

TEST(GeOffsetCurve, WhereTheBaseStopsTheSecondDerivativeGivesTheDirection) {
  const Cusp cusp;
  const ZuGeImpOffsetCurve3d off(cusp, zAxis, 0.5);
  GeometryArray<ZuGeVector3d> d(0, 2);
  const ZuGePoint3d p = off.evalPoint(0.0, 2, d);
  ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
  EXPECT_NEAR(p.distanceTo(ZuGePoint3d()), 0.5, 1e-12);
  // The limit from the side where the tangent turns towards +y.
  EXPECT_TRUE(off.evalPoint(1e-7).isEqualTo(p, ZuGeTol(1e-5, 1e-5)));
  // Only finite values are required here, because no closed form is compared at the cusp.
  for (int i = 0; i < d.length(); ++i) EXPECT_TRUE(std::isfinite(d[i].length()));
  ZuGeImpPointOnCurve3d poc(off, 0.0);
  EXPECT_TRUE(getest::nearRel(poc.point(), getest::eig(p)));
}

TEST(GeOffsetCurve, GenericOffsetOfAnEllipse) {
  ZuGeImpEllipArc3d ellipse;
  ellipse.set(ZuGePoint3d(), ZuGeVector3d(1, 0, 0), ZuGeVector3d(0, 1, 0), 2.0, 1.0);
  for (double d : {0.3, -0.3}) {
    GeometryArray<double> starts(0, 2), ends(0, 2);
    ZuGeImpCurve3d* off = ellipse.offset(d, zAxis, &starts, &ends, 0, GeometryTolerance);
    ASSERT_NE(off, nullptr);
    EXPECT_EQ(off->kind(true), geKindOffsetCurve);
    EXPECT_EQ(starts.length(), 0);  // 0.3 is below the smallest curvature radius 0.5
    EXPECT_TRUE(off->isClosed(GeometryTolerance));
    for (int i = 0; i < 64; ++i) {
      const double t = 2 * kPi * i / 64;
      const ZuGePoint3d p = off->evalPoint(t);
      // The nearest ellipse point is exactly |d| away only while |d| stays below the smallest
      // curvature radius b^2 / a = 0.5. A larger inward distance would break this check near the
      // ends of the major axis.
      EXPECT_NEAR(ellipse.closestPointTo(p, GeometryTolerance).distanceTo(p), std::fabs(d), 1e-9) << d << " " << t;
      // The left side of the ellipse equation x^2/4 + y^2 = 1, which is below 1 inside.
      const double inside = (p.x / 2) * (p.x / 2) + p.y * p.y;
      EXPECT_EQ(inside<1.0, d> 0) << t;  // positive distances go inward
    }
    delete off;
  }
}

TEST(GeOffsetCurve, IntersectionsWithDistanceZeroAnswerInOwnParameters) {
  const ZuGeImpLinearEnt3d seg(ZuGePoint3d(0, 0, 0), ZuGePoint3d(4, 0, 0), true, true);
  // Distance 0 without a normal makes the offset a view of part of its base, with its own interval
  // and direction.
  ZuGeImpOffsetCurve3d view(seg, ZuGeVector3d(), 0.0);
  view.setInterval(ZuGeInterval(0.25, 1.0), false);
  view.reverseParam();  // runs from (4, 0) back to (1, 0) over [0, 0.75]
  const ZuGeImpLinearEnt3d cross(ZuGePoint3d(3, -1, 0), ZuGePoint3d(3, 1, 0), true, true);
  ZuGeCurveIntersectionSet set;
  ASSERT_TRUE(view.intersectWith(cross, zAxis, set, GeometryTolerance));
  ASSERT_EQ(set.numIntersections(), 1);
  double s = 0, t = 0;
  set.getIntersectionParams(0, s, t);
  // The parameter has to be the view's own: x = 4 - 4s is 3 at s = 0.25, whereas the base reaches
  // x = 3 at 0.75.
  EXPECT_TRUE(view.evalPoint(s).isEqualTo(ZuGePoint3d(3, 0, 0)));
  EXPECT_NEAR(t, 0.5, 1e-12);
  ZuGeInterval base(1e-12);
  seg.getInterval(base, false, false);
  EXPECT_EQ(base.lowerBound(), 0.0);  // the base got its interval back
  EXPECT_EQ(base.upperBound(), 1.0);
  // Outside the view's part nothing is found.
  const ZuGeImpLinearEnt3d left(ZuGePoint3d(0.5, -1, 0), ZuGePoint3d(0.5, 1, 0), true, true);
  EXPECT_FALSE(view.intersectWith(left, zAxis, set, GeometryTolerance));
}

TEST(GeOffsetCurve, EverythingIsReleasedAndFailingAllocationsLeakNothing) {
  // Holds its objects inside the lambda, so that everything has been destroyed by the time the
  // live count is read.
  auto workload = []() {
    ZuGeImpEllipArc3d ellipse;
    ellipse.set(ZuGePoint3d(), ZuGeVector3d(1, 0, 0), ZuGeVector3d(0, 1, 0), 2.0, 1.0);
    GeometryArray<double> starts(0, 2), ends(0, 2);
    // The distance 0.9 exceeds the smallest curvature radius 0.5, so this is a case with reversed
    // ranges to report as well.
    ZuGeImpCurve3d* off = ellipse.offset(0.9, zAxis, &starts, &ends, 0, GeometryTolerance);
    // The offset can come back null when an allocation fails. The check on the second offset below
    // is there for the same reason.
    if (off == nullptr) return;
    ZuGeImpPointOnCurve3d poc(*off, 1.0);
    poc.derivative(2);
    ZuGeImpCurve3d* again = off->offset(0.1, zAxis, nullptr, nullptr, 0, GeometryTolerance);
    ZuGeMatrix3d shift;
    shift.setToTranslation(ZuGeVector3d(1, 0, 0));
    if (again != nullptr) again->transformBy(shift);
    // Both start as null so that the deletes below do nothing if split produces no parts.
    ZuGeImpCurve3d *a = nullptr, *b = nullptr;
    off->split(1.0, a, b);
    delete a;
    delete b;
    delete again;
    delete off;
  };
  {
    // The guard lives in its own block and is gone before the loop below installs its own.
    getest::HookGuard guard;
    guard.counting();
    workload();
    EXPECT_EQ(getest::CountingHooks::live.load(), 0);
  }
  // Each round passes a different k to failingAfter, so the failure can strike at different stages
  // of the workload. Whatever had been allocated by then must still be released.
  for (long k = 0; k < 40; ++k) {
    getest::HookGuard guard;
    guard.failingAfter(k);
    workload();
    EXPECT_EQ(getest::CountingHooks::live.load(), 0) << k;
  }
}
