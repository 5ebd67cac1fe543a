/*
 * Checks the generic curve code through a circle that supplies little beyond its evaluator, so
 * lengths, areas, samples, offsets and nearest points must come from the shared bodies. Points on
 * curves are tested with it: they cache an evaluation, carry their own matrix and react when their
 * curve is modified or deleted. The circle records its evaluations in static members that all its
 * instances share, so a test resets the count, or reads the last parameter, right around the call
 * it checks.
 */
#include <gtest/gtest.h>

#include <numbers>

#include "geometry/GeBoundBlock3d.h"
#include "geometry/GeCurveIntersectionSet.h"
#include "geometry/GeLinearEnt3d.h"
#include "geometry/GeOffsetCurve3d.h"
#include "geometry/GePlane.h"
#include "geometry/GePointEnt3d.h"
#include "GeTestSupport.h"

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// A circle about `centre` in the XY plane that gives only its evaluator (its
// interval, period and the fixed-curve slots come from the test base).
class TestCircle : public getest::PeriodicTestCurve<TestCircle> {
 public:
  // A zero radius is accepted: the curve then stays at its centre with zero derivatives, which the
  // curvature test uses as its singular case.
  TestCircle(const ZuGePoint3d& centre, double radius) noexcept : centre_(centre), radius_(radius) {}
  // Static, so the const evaluator can write to it; every circle adds to the same count, hence the
  // reset before counting.
  static inline int evaluations = 0;
  // Keeps the exact double that was passed in, which lets a test see steps as small as 1e-20.
  static inline double lastParam = 0.0;

  // Takes the parameter from the record and writes the point plus the derivatives up to numDeriv;
  // higher orders in the record stay untouched. With radius 2 at t = 0 the point is centre + (2,
  // 0, 0), the first derivative (0, 2, 0) and the second (-2, 0, 0).
  void evaluate(int numDeriv, ZuGeCurveEvalRecord& record, const void*) const override {
    ++evaluations;
    const double t = record.param;
    lastParam = t;
    const double c = std::cos(t), s = std::sin(t), r = radius_;
    record.setPoint(centre_ + ZuGeVector3d(r * c, r * s, 0));
    if (numDeriv >= 1) record.setDerivative(1, ZuGeVector3d(-r * s, r * c, 0));
    if (numDeriv >= 2) record.setDerivative(2, ZuGeVector3d(-r * c, -r * s, 0));
    if (numDeriv >= 3) record.setDerivative(3, ZuGeVector3d(r * s, -r * c, 0));
  }

 private:
  ZuGePoint3d centre_;
  double radius_;
};

TEST(GeometryCurveInterface, PointsOnANewCurveClassEvaluate) {
  const TestCircle circle(ZuGePoint3d(1, 2, 3), 2.0);
  // A quarter turn puts the cosine at 0 and the sine at 1: (1, 2 + 2, 3) for the point and (-2, 0,
  // 0) for the tangent.
  ZuGeImpPointOnCurve3d onCircle(circle, std::numbers::pi / 2);
  EXPECT_TRUE(onCircle.point().isEqualTo(ZuGePoint3d(1, 4, 3)));
  EXPECT_TRUE(onCircle.derivative(1).isEqualTo(ZuGeVector3d(-2, 0, 0)));
  EXPECT_TRUE(onCircle.pointAt(0.0).isEqualTo(ZuGePoint3d(3, 2, 3)));
  EXPECT_TRUE(onCircle.derivativeAt(2, std::numbers::pi).isEqualTo(ZuGeVector3d(2, 0, 0)));
  // pointAt and derivativeAt move the stored parameter, so it is now the one of the last call.
  EXPECT_DOUBLE_EQ(onCircle.param(), std::numbers::pi);
  // The generic evaluation bodies.
  GeometryArray<ZuGeVector3d> derivatives(0, 4);
  // The array holds derivatives only, so index 0 is the first derivative and not the point.
  const ZuGePoint3d p = circle.evalPoint(0.0, 2, derivatives);
  EXPECT_TRUE(p.isEqualTo(ZuGePoint3d(3, 2, 3)));
  ASSERT_EQ(derivatives.length(), 2);
  EXPECT_TRUE(derivatives[0].isEqualTo(ZuGeVector3d(0, 2, 0)));
  EXPECT_TRUE(derivatives[1].isEqualTo(ZuGeVector3d(-2, 0, 0)));
  EXPECT_TRUE(circle.evalPoint(std::numbers::pi).isEqualTo(ZuGePoint3d(-1, 2, 3)));
  ZuGeInterval range(1e-12);
  ZuGePoint3d start, end;
  circle.getInterval(range, start, end);
  EXPECT_TRUE(range.isBounded());
  EXPECT_TRUE(start.isEqualTo(ZuGePoint3d(3, 2, 3)));
  // The closing point comes from a rounded two pi, whose sine is not exactly zero, so the
  // comparison gets an explicit tolerance.
  EXPECT_TRUE(end.isEqualTo(ZuGePoint3d(3, 2, 3), ZuGeTol(1e-9, 1e-9)));
  EXPECT_TRUE(hasStartPoint(circle, start));
  EXPECT_TRUE(hasEndPoint(circle, end));
  // isOn (param) outside the interval holds only where the point is an end point.
  EXPECT_TRUE(circle.isOn(kTwoPi + 0.5, ZuGeTol(1e-9, 1e-9)) == false);
  // Two full turns bring the circle back to its start point, so this parameter passes although it
  // is outside the interval; half a radian past one turn does not.
  EXPECT_TRUE(circle.isOn(2 * kTwoPi, ZuGeTol(1e-9, 1e-9)));
  EXPECT_TRUE(circle.isOn(1.0, GeometryTolerance));
}

TEST(GeometryCurveInterface, CurvatureOfTheCircle) {
  for (double r : {0.5, 1.0, 7.0}) {
    // Centred on the origin, so that the negated point is the inward direction.
    const TestCircle circle(ZuGePoint3d(0, 0, 0), r);
    for (double t : {0.0, 0.7, 2.0, 4.5}) {
      const ZuGeImpPointOnCurve3d onCircle(circle, t);
      double kappa = 0.0;
      ZuGeVector3d normalPart;
      ASSERT_TRUE(onCircle.curvature(kappa, normalPart));
      EXPECT_TRUE(getest::nearRel(kappa, 1.0 / r));
      // Towards the centre.
      const Eigen::Vector3d inward = -getest::eig(onCircle.point()).normalized();
      EXPECT_TRUE(getest::nearRel(getest::eig(normalPart).normalized(), inward));
      EXPECT_FALSE(onCircle.isSingular(GeometryTolerance));
    }
  }
  // Without a tangent there is no curvature: the call fails and must leave kappa alone, which the
  // starting value of -1 reveals.
  const TestCircle point(ZuGePoint3d(), 0.0);
  const ZuGeImpPointOnCurve3d onPoint(point, 1.0);
  double kappa = -1;
  ZuGeVector3d normalPart(9, 9, 9);
  EXPECT_FALSE(onPoint.curvature(kappa, normalPart));
  EXPECT_EQ(kappa, -1);
}

TEST(GeometryCurveInterface, StepsBelowAndAbove) {
  struct Case {
    double param;
    double below;
    double above;
  };
  // Each step is 1e-20 doubled until it is large enough to change the parameter. Just below 1.0
  // doubles are 1.11e-16 apart, so 8.192e-17 (13 doublings) rounds to the next one while half of
  // it would round back to 1. Above 1.0 the spacing is twice as wide and takes one doubling more.
  // At zero 1e-20 itself is enough.
  const Case cases[] = {
      {1e10, 1.40737488355328e-06, 1.40737488355328e-06}, {1.0, 8.192e-17, 1.6384e-16}, {0.0, 1e-20, 1e-20}};
  for (const Case& c : cases) {
    EXPECT_TRUE(getest::nearRel(evalStepBelow(c.param), c.below, 1e-12)) << c.param;
    EXPECT_TRUE(getest::nearRel(evalStepAbove(c.param), c.above, 1e-12)) << c.param;
  }
  EXPECT_TRUE(getest::nearRel(evalStepBelow(1e10), 1e-20 * std::pow(2.0, 47), 1e-15));
  const TestCircle circle(ZuGePoint3d(), 1.0);
  GeometryArray<ZuGeVector3d> derivatives(0, 2);
  circle.evalPointBelow(1.0, 1, derivatives);
  // Exact equality is intended: the same subtraction of doubles is made on both sides.
  EXPECT_EQ(TestCircle::lastParam, 1.0 - 8.192e-17);
  EXPECT_LT(TestCircle::lastParam, 1.0);
  circle.evalPointAbove(1.0, 1, derivatives);
  EXPECT_GT(TestCircle::lastParam, 1.0);
  EXPECT_EQ(derivatives.length(), 1);
  circle.evalPointBelow(0.0, 0, derivatives);
  EXPECT_EQ(TestCircle::lastParam, -1e-20);
}

TEST(GeometryCurveInterface, SetParamWithAPointDoesNotEvaluate) {
  const TestCircle circle(ZuGePoint3d(), 1.0);
  ZuGeImpPointOnCurve3d onCircle(circle);
  TestCircle::evaluations = 0;
  // (5, 5, 5) is not on the circle, so getting it back shows that the given point was stored and
  // not computed.
  onCircle.setParam(0.3, ZuGePoint3d(5, 5, 5));
  EXPECT_TRUE(onCircle.point().isEqualTo(ZuGePoint3d(5, 5, 5)));
  EXPECT_EQ(TestCircle::evaluations, 0);
  // The parameter is unchanged, yet setting it without a point discards the stored one and costs
  // one evaluation.
  onCircle.setParam(0.3);
  EXPECT_TRUE(onCircle.point().isEqualTo(ZuGePoint3d(std::cos(0.3), std::sin(0.3), 0)));
  EXPECT_EQ(TestCircle::evaluations, 1);
  onCircle.point();  // cached
  EXPECT_EQ(TestCircle::evaluations, 1);
  // A modification of the curve drops the cache.
  broadcastModified(const_cast<TestCircle*>(&circle));
  onCircle.point();
  EXPECT_EQ(TestCircle::evaluations, 2);
  // A default point on a curve is the zero point with zero derivatives.
  const ZuGeImpPointOnCurve3d lonely;
  EXPECT_TRUE(lonely.point().isEqualTo(ZuGePoint3d()));
  EXPECT_TRUE(lonely.derivative(1).isZeroLength());
  EXPECT_TRUE(lonely.derivative(2).isZeroLength());
}

TEST(GeometryCurveInterface, DeletingTheCurveLeavesItsPointsAtTheOrigin) {
  // Allocated on the heap so that it can be deleted while two points still refer to it.
  auto* circle = newGeometryObject<TestCircle>(nullptr, ZuGePoint3d(4, 4, 4), 1.0);
  ZuGeImpPointOnCurve3d a(*circle, 0.0);
  ZuGeImpPointOnCurve3d b(*circle, 1.0);
  EXPECT_TRUE(a.point().isEqualTo(ZuGePoint3d(5, 4, 4)));
  // One point has a cached position and the other was never evaluated; both must let go of the
  // curve, and the cached (5, 4, 4) must not survive.
  delete circle;
  EXPECT_EQ(a.curve(), nullptr);
  EXPECT_EQ(b.curve(), nullptr);
  EXPECT_TRUE(a.point().isEqualTo(ZuGePoint3d()));
  EXPECT_TRUE(b.pointAt(2.0).isEqualTo(ZuGePoint3d()));
  EXPECT_DOUBLE_EQ(b.param(), 1.0);  // left unchanged without a curve
  EXPECT_TRUE(b.derivativeAt(1, 3.0).isZeroLength());
  // A point on a line goes the same way.
  ZuGeImpPointOnCurve3d onLine;
  {
    // The segment ends with this block while the point on it lives on. Its parameter runs from 0
    // to 1, so 0.5 is the middle, (1, 0, 0).
    const ZuGeLineSeg3d segment(ZuGePoint3d(), ZuGePoint3d(2, 0, 0));
    onLine.setCurve(segment.linearImp());
    EXPECT_TRUE(onLine.pointAt(0.5).isEqualTo(ZuGePoint3d(1, 0, 0)));
  }
  EXPECT_TRUE(onLine.point().isEqualTo(ZuGePoint3d()));
}

TEST(GeometryCurveInterface, MatricesOfPointsOnCurves) {
  const ZuGeLineSeg3d segment(ZuGePoint3d(), ZuGePoint3d(1, 0, 0));
  ZuGeImpPointOnCurve3d a(*segment.linearImp(), 0.5);
  ZuGeImpPointOnCurve3d b(*segment.linearImp(), 0.5);
  EXPECT_TRUE(a.isEqualTo(b, GeometryTolerance));
  b.transformBy(ZuGeMatrix3d());  // same point, but a matrix on one side only
  EXPECT_TRUE(b.point().isEqualTo(a.point()));
  // Asked from both sides, since the matrix may be missing on either operand.
  EXPECT_FALSE(a.isEqualTo(b, GeometryTolerance));
  EXPECT_FALSE(b.isEqualTo(a, GeometryTolerance));
  // The evaluator applies the matrix; a copy gets its own matrix.
  ZuGeMatrix3d shift;
  shift.setToTranslation(ZuGeVector3d(0, 0, 1));
  a.transformBy(shift);
  EXPECT_TRUE(a.point().isEqualTo(ZuGePoint3d(0.5, 0, 1)));
  ZuGeImpPointOnCurve3d copy(a);
  ASSERT_NE(copy.matrix(), nullptr);
  EXPECT_NE(copy.matrix(), a.matrix());
  EXPECT_TRUE(copy.isEqualTo(a, GeometryTolerance));
  // The second shift adds to the copied one, taking z from 1 to 2, while the original stays at 1;
  // a shared matrix would move both.
  copy.transformBy(shift);
  EXPECT_TRUE(copy.point().isEqualTo(ZuGePoint3d(0.5, 0, 2)));
  EXPECT_TRUE(a.point().isEqualTo(ZuGePoint3d(0.5, 0, 1)));
  // Unlike the matrix, the curve is shared between copies.
  EXPECT_EQ(copy.curve(), segment.linearImp());
  // Assignment takes the curve, the record and a fresh matrix copy.
  ZuGeImpPointOnCurve3d assigned;
  assigned = copy;
  EXPECT_NE(assigned.matrix(), copy.matrix());
  EXPECT_TRUE(assigned.point().isEqualTo(ZuGePoint3d(0.5, 0, 2)));
  // A translation moves the point but leaves the tangent as it was.
  EXPECT_TRUE(assigned.derivative(1).isEqualTo(ZuGeVector3d(1, 0, 0)));
  EXPECT_TRUE(assigned.derivative(3).isZeroLength());
  // Points on different but equal curves are equal.
  const ZuGeLineSeg3d twin(ZuGePoint3d(), ZuGePoint3d(1, 0, 0));
  // The two segments are separate objects, so comparing curve addresses would not be enough here.
  const ZuGeImpPointOnCurve3d onTwin(*twin.linearImp(), 0.5);
  const ZuGeImpPointOnCurve3d onOriginal(*segment.linearImp(), 0.5);
  EXPECT_TRUE(onTwin.isEqualTo(onOriginal, GeometryTolerance));
}

TEST(GeometryCurveInterface, GenericBodiesAnswerForANewCurveClass) {
  const TestCircle circle(ZuGePoint3d(), 1.0);
  const ZuGePlane plane;
  // The foot of the perpendicular nearest the starting parameter.
  ZuGeImpPointOnCurve3d foot(circle, 0.25);
  EXPECT_TRUE(circle.getNormalPoint(ZuGePoint3d(2, 0, 0), foot, GeometryTolerance));
  EXPECT_NEAR(foot.param(), 0.0, 1e-9);
  ZuGeImpPointOnCurve3d far(circle, 3.0);
  EXPECT_TRUE(circle.getNormalPoint(ZuGePoint3d(2, 0, 0), far, GeometryTolerance));
  EXPECT_NEAR(far.param(), std::numbers::pi, 1e-9);
  // Length by integration, closedness, the point search and the bound block.
  EXPECT_NEAR(circle.length(0.0, 1.0, 1e-9), 1.0, 1e-9);
  EXPECT_NEAR(circle.length(0.0, kTwoPi, 1e-9), kTwoPi, 1e-9);
  EXPECT_NEAR(circle.paramAtLength(0.5, 2.0, true, 1e-9), 2.5, 1e-9);
  EXPECT_NEAR(circle.paramAtLength(3.0, 2.0, false, 1e-9), 1.0, 1e-9);
  EXPECT_TRUE(circle.isClosed(GeometryTolerance));
  // The query point is 5 from the centre, so dividing by 5 gives the nearest point (0.6, 0.8).
  const ZuGePoint3d nearest = circle.closestPointTo(ZuGePoint3d(3, 4, 0), GeometryTolerance);
  EXPECT_NEAR(nearest.x, 0.6, 1e-9);
  EXPECT_NEAR(nearest.y, 0.8, 1e-9);
  ZuGeImpBoundBlock3d block;
  circle.getBoundBlock(block, 3, ZuGeInterval(0.0, kTwoPi), false);
  ZuGePoint3d lo, hi;
  block.getMinMaxPoints(lo, hi);
  for (int i = 0; i < 1000; ++i) {
    const ZuGePoint3d p = circle.evalPoint(kTwoPi * i / 1000);
    EXPECT_TRUE(p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y) << i;
  }
  // The circle is 2 wide: the box may exceed it by less than 0.1.
  EXPECT_LT(hi.x - lo.x, 2.1);
  // Adaptive samples lie on the curve, in order, with chords within eps.
  ZuGeImpPointOnCurve3d poc;
  GeometryArray<ZuGePoint3d> points;
  GeometryArray<double> params;
  circle.getSamplePoints(0.0, kTwoPi, 1e-3, poc, points, params, nullptr, nullptr);
  ASSERT_GT(points.length(), 2);
  EXPECT_DOUBLE_EQ(params[0], 0.0);
  EXPECT_DOUBLE_EQ(params[params.length() - 1], kTwoPi);
  // Strictly rising parameters rule out duplicate samples. The widest step that keeps the sagitta
  // within 1e-3 is about 0.089.
  for (int i = 1; i < params.length(); ++i) {
    ASSERT_GT(params[i], params[i - 1]);
    // Sagitta of the chord of a unit circle over the step.
    EXPECT_LE(1.0 - std::cos((params[i] - params[i - 1]) / 2), 1e-3);
  }
  ZuGePlane carrier;
  ASSERT_TRUE(circle.isPlanar(carrier, GeometryTolerance));
  // The plane's normal may face either way, so only its size along z is checked.
  EXPECT_NEAR(std::fabs(carrier.normal().z), 1.0, 1e-12);
  ZuGeLine3d straight;
  EXPECT_FALSE(circle.isLinear(straight, GeometryTolerance));
  // Chord area, containment and orientation.
  double area = 0.0;
  // The area lies between the arc and its chord, here half the unit disc. Swapped limits give the
  // same positive value, and 9.0 fails because it is past the end of the interval.
  ASSERT_TRUE(circle.area(0.0, std::numbers::pi, area, GeometryTolerance));
  EXPECT_NEAR(area, std::numbers::pi / 2, 1e-9);
  ASSERT_TRUE(circle.area(std::numbers::pi, 0.0, area, GeometryTolerance));
  EXPECT_NEAR(area, std::numbers::pi / 2, 1e-9);
  EXPECT_FALSE(circle.area(0.0, 9.0, area, GeometryTolerance));
  // Answers are 0 inside, 1 outside and 2 on the curve. The point at height 5 still counts as
  // inside, so its distance from the plane is ignored.
  const struct {
    ZuGePoint3d point;
    int answer;
  } cases[] = {{{0.2, 0.1, 0}, 0}, {{-0.9, 0, 5}, 0}, {{3, 0, 0}, 1}, {{0, -1.01, 0}, 1}, {{1, 0, 0}, 2}};
  for (const auto& k : cases) {
    bool positive = false;
    EXPECT_EQ(circle.containment(k.point, positive, GeometryTolerance), k.answer) << k.point.x << " " << k.point.y;
    // The flag is read only for inside points, where this counter-clockwise circle must report
    // true.
    if (k.answer == 0) {
      EXPECT_TRUE(positive);
    }
  }
  EXPECT_TRUE(circle.isCounterClockwise());
  // A line asked for its closest pair with the circle hands over to the
  // two-curve search.
  const ZuGeLine3d line(ZuGePoint3d(0, 5, 0), ZuGeVector3d(1, 0, 0));
  ZuGePoint3d onCircle;
  // The line's own point is returned and the circle's comes back through the second argument: (0,
  // 5) and (0, 1).
  const ZuGePoint3d onLine = line.linearImp()->closestPointTo(circle, onCircle, GeometryTolerance);
  EXPECT_NEAR(onCircle.x, 0.0, 1e-9);
  EXPECT_NEAR(onCircle.y, 1.0, 1e-9);
  EXPECT_NEAR(onLine.x, 0.0, 1e-9);
  EXPECT_NEAR(onLine.y, 5.0, 1e-9);
}

TEST(GeometryCurveInterface, SlotsLeftToTheCurveNumericsReportFailure) {
  const TestCircle circle(ZuGePoint3d(), 1.0);
  const ZuGePlane plane;
  // The generic offset is an exact offset curve: inward for this counter-clockwise circle.
  ZuGeImpCurve3d* inward = circle.offset(0.5, ZuGeVector3d(0, 0, 1), nullptr, nullptr, 0, GeometryTolerance);
  ASSERT_NE(inward, nullptr);
  EXPECT_EQ(inward->kind(true), geKindOffsetCurve);
  EXPECT_EQ(inward->offsetSource(), circle.offsetSource());  // the base's own source
  // The offset keeps the parameters of its base, and a unit circle moved inward by 0.5 has radius
  // 0.5 throughout.
  for (double t : {0.0, 1.0, 4.0}) EXPECT_NEAR(inward->evalPoint(t).distanceTo(ZuGePoint3d()), 0.5, 1e-12);
  // The caller owns the returned curve.
  delete inward;
  EXPECT_EQ(circle.orthoProject(*plane.planarImp(), ZuGeVector3d(0, 0, 1), GeometryTolerance), nullptr);
  ZuGeCurveIntersectionSet result;
  EXPECT_FALSE(circle.getSelfIntersections(result, ZuGeVector3d(0, 0, 1), 0.0, GeometryTolerance));
  GeometryArray<ZuGeImpCurve3d*> pieces(0, 4);
  GeometryArray<int> owned(0, 4);
  // Both arrays start with an entry, so that the failing explode is seen to empty them.
  pieces.append(nullptr);
  owned.append(1);
  EXPECT_FALSE(circle.explode(pieces, owned, nullptr));
  EXPECT_TRUE(pieces.isEmpty() && owned.isEmpty());
  const ZuGeLine3d line(ZuGePoint3d(0, 5, 0), ZuGeVector3d(1, 0, 0));
  ZuGeCurveIntersectionSet crossings;
  EXPECT_FALSE(line.linearImp()->intersectWith(circle, ZuGeVector3d(0, 0, 1), crossings, GeometryTolerance));
  EXPECT_FALSE(crossings.isSwapped());
  GeometryArray<void*> entries(0, 4);
  int dummy = 0;
  entries.append(&dummy);
  // The only entry sits at index 0: it is found with a third argument of 0 and no longer with 1.
  EXPECT_TRUE(containsEntry(entries, &dummy, 0));
  EXPECT_FALSE(containsEntry(entries, &dummy, 1));
}

}  // namespace
