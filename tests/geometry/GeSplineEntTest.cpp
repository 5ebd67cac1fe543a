// Knot vectors, array reversals and the spline base, through a small
// piecewise-linear spline whose knots are its vertex parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

#include "geometry/GeBoundBlock3d.h"
#include "geometry/GeLinearEnt3d.h"
#include "geometry/GePlane.h"
#include "geometry/GePointEnt3d.h"
#include "geometry/GeSplineEnt3d.h"
#include "geometry/GeTestSupport.h"

namespace {

// Values go in exactly as listed, unsorted and with repeats, so a test can build clamped vectors
// as well as near-equal knots that run slightly backwards.
ZuGeKnotVector knotsOf(std::initializer_list<double> values) {
  ZuGeKnotVector k;
  for (double v : values) k.append(v);
  return k;
}

// Vertices joined by segments; knot i is the parameter of vertex i.
class TestChain : public ZuGeImpSplineEnt3d {
 public:
  // At degree 1 the two lists need equal length, because knot i belongs to vertex i. The degree 3
  // chain used below follows the usual count instead: 5 vertices plus order 4 make 9 knots.
  TestChain(std::initializer_list<ZuGePoint3d> vertices, std::initializer_list<double> params, int degree = 1) noexcept
      : degree_(degree) {
    for (const ZuGePoint3d& p : vertices) controlPoints_.append(p);
    for (double t : params) knots_.append(t);
    // Comes after both loops because the range is read back from the knots just appended.
    interval_.set(startKnotParam(), endKnotParam());
  }
  void makePeriodic() { flags_ |= periodicFlag; }
  int kind(bool) const override { return geKindSpline; }
  ZuGeImpObject* copy(const void* owner) const override { return newGeometryObject<TestChain>(owner, *this); }
  ZuGeImpObject* clone() const override { return new TestChain(*this); }
  void split(double, ZuGeImpCurve3d*& a, ZuGeImpCurve3d*& b) const override { a = b = nullptr; }
  int degree() const override { return degree_; }
  // Degree 1 answers 1 rather than 2: the chain has one knot per vertex and no repeated end knots,
  // so its range starts at knot 0.
  int order() const override { return degree_ == 1 ? 1 : degree_ + 1; }
  bool passesThroughControlPoints() const override { return true; }
  bool recomputeKnots() override { return true; }
  // Finds the segment holding the parameter and walks along it. With knots {0, 2, 5} and parameter
  // 3 the loop stops at i = 1, the span is 3, and the point lies one parameter unit past vertex 1.
  // The index stops at n - 2, so parameters outside the range extend the first or last segment. A
  // parameter equal to an inner knot belongs to the later segment. Neighbouring knots must differ,
  // since their difference is the divisor, and the degree is not consulted.
  void evaluate(int, ZuGeCurveEvalRecord& record, const void*) const override {
    const int n = knots_.length();
    int i = 0;
    while (i + 2 < n && record.param >= knots_[i + 1]) ++i;
    const double span = knots_[i + 1] - knots_[i];
    const ZuGeVector3d d = (controlPoints_[i + 1] - controlPoints_[i]) / span;
    record.setPoint(controlPoints_[i] + d * (record.param - knots_[i]));
    record.setDerivative(1, d);
    record.setDerivative(2, ZuGeVector3d());
    record.setDerivative(3, ZuGeVector3d());
  }

 private:
  int degree_;
};

}  // namespace

TEST(GeKnotVector, SpansMultiplicitiesAndReversal) {
  const ZuGeKnotVector k = knotsOf({0, 0, 0, 1, 2, 3, 3, 3});
  ZuGeInterval span(1e-12);
  // 1.5 lies between knot 3 (value 1) and knot 4 (value 2); the call returns the lower index and
  // fills the interval with both values.
  EXPECT_EQ(k.findKnotSpan(3, 1.5, span), 3);
  EXPECT_EQ(span.lowerBound(), 1.0);
  EXPECT_EQ(span.upperBound(), 2.0);
  // At the upper end the answer is index 5, the first of the three 3s, so the interval shrinks to
  // a single point.
  EXPECT_EQ(k.findKnotSpan(3, 3.0, span), 5);
  EXPECT_EQ(span.lowerBound(), 3.0);
  EXPECT_EQ(span.upperBound(), 3.0);
  // A parameter below the range is not an error: it gets index 2, the last of the leading zeros.
  EXPECT_EQ(k.findKnotSpan(3, -7.0, span), 2);
  EXPECT_EQ(k.multiplicityAt(0), 3);
  EXPECT_EQ(k.multiplicityAt(4), 1);
  // Fewer than two knots have no span.
  EXPECT_EQ(knotsOf({2.0}).findKnotSpan(1, 2.0, span), -1);
  EXPECT_EQ(ZuGeKnotVector().findKnotSpan(1, 0.0, span), -1);

  // The three middle knots spread over 9e-10, inside the 1e-9 knot tolerance, so they count as one
  // knot of multiplicity 3 even though they are not in ascending order.
  const ZuGeKnotVector close = knotsOf({0, 1, 1 + 5e-10, 1 - 4e-10, 2});
  EXPECT_EQ(close.multiplicityAt(2), 3);

  ZuGeKnotVector r = knotsOf({0, 1, 3});
  // Reversal mirrors the values inside the same range instead of just swapping them: the middle
  // knot becomes 0 + 3 - 1 = 2, and the ends stay 0 and 3.
  r.reverse();
  ASSERT_EQ(r.length(), 3);
  EXPECT_EQ(r[0], 0.0);
  EXPECT_EQ(r[1], 2.0);
  EXPECT_EQ(r[2], 3.0);

  GeometryArray<double> distinct(0, 4);
  knotsOf({0, 0, 1, 1, 2}).distinctKnots(distinct);
  ASSERT_EQ(distinct.length(), 3);
  EXPECT_EQ(distinct[2], 2.0);

  EXPECT_TRUE(knotsOf({0, 1}).isEqualTo(knotsOf({0, 1 + 1e-10})));
  EXPECT_FALSE(knotsOf({0, 1}).isEqualTo(knotsOf({0, 1.1})));
  EXPECT_TRUE(ZuGeKnotVector().isEqualTo(ZuGeKnotVector()));

  GeometryArray<ZuGePoint3d> pts(0, 4);
  for (int i = 0; i < 5; ++i) pts.append(ZuGePoint3d(i, 0, 0));
  // An odd count leaves the middle point in place while the outer pairs swap.
  reverseArray(pts);
  EXPECT_EQ(pts[0].x, 4.0);
  EXPECT_EQ(pts[2].x, 2.0);
  EXPECT_EQ(pts[4].x, 0.0);
}

TEST(GeSplineEnt, KnotRangeIntervalAndContinuity) {
  TestChain c({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 3});
  EXPECT_EQ(c.startKnotParam(), 0.0);
  EXPECT_EQ(c.endKnotParam(), 3.0);
  c.setInterval(ZuGeInterval(0.5, 2.5), false);
  ZuGeInterval r(1e-12);
  // The two flags choose per end: false keeps the trimmed bound 0.5, true gives the knot bound 3
  // in place of the trimmed 2.5.
  c.getInterval(r, false, true);
  EXPECT_EQ(r.lowerBound(), 0.5);
  EXPECT_EQ(r.upperBound(), 3.0);
  c.resetToKnotRange();
  c.getInterval(r, false, false);
  EXPECT_EQ(r.lowerBound(), 0.0);
  EXPECT_EQ(r.upperBound(), 3.0);
  EXPECT_TRUE(c.isKindOf(geKindSpline));

  const TestChain cubic({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}}, {0, 0, 0, 0, 1, 2, 2, 2, 2}, 3);
  // Continuity is degree minus multiplicity: knot 4 occurs once, giving 3 - 1 = 2, while knot 0
  // occurs four times, giving 3 - 4 = -1.
  EXPECT_EQ(cubic.continuityAtKnot(4, GeometryTolerance), 2);
  EXPECT_EQ(cubic.continuityAtKnot(0, GeometryTolerance), -1);

  // A periodic spline stays periodic only over its full knot range.
  TestChain loop({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}}, {0, 1, 2, 3});
  loop.makePeriodic();
  double period = 0;
  ASSERT_TRUE(loop.isPeriodic(period, false));
  EXPECT_EQ(period, 3.0);
  // Setting the full range explicitly must not cost the curve its periodicity; only the shorter
  // range below does.
  loop.setInterval(ZuGeInterval(0.0, 3.0), true);
  EXPECT_TRUE(loop.isPeriodic(period, false));
  loop.setInterval(ZuGeInterval(0.0, 2.0), true);
  EXPECT_FALSE(loop.isPeriodic(period, false));
}

TEST(GeSplineEnt, ShapeTestsAndReversal) {
  TestChain c({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}}, {0, 1, 2, 3, 4});
  EXPECT_TRUE(c.isClosed(GeometryTolerance));
  ZuGeLine3d line;
  EXPECT_FALSE(c.isLinear(line, GeometryTolerance));
  EXPECT_FALSE(c.isLinear(line, GeometryTolerance));  // the known answer
  ZuGePlane plane;
  ASSERT_TRUE(c.isPlanar(plane, GeometryTolerance));
  // The sign is dropped because either normal describes the same plane.
  EXPECT_NEAR(std::fabs(plane.normal().z), 1.0, 1e-12);
  // Flattened onto a line, the control polygon is linear again.
  for (int i = 0; i < c.numControlPoints(); ++i) {
    ZuGePoint3d p;
    c.controlPointAt(p, i);
    // The new x values are 0, 1, 3, 2, 0, so no two neighbours coincide. The edit must also
    // discard the remembered "not linear" answer, or the check after the loop would still see it.
    c.setControlPointAt(i, ZuGePoint3d(p.x + 2 * p.y, 0, 0));
  }
  EXPECT_TRUE(c.isLinear(line, GeometryTolerance));

  TestChain open({{0, 0, 0}, {2, 0, 0}, {2, 3, 0}}, {0, 2, 5});
  EXPECT_FALSE(open.isClosed(GeometryTolerance));
  int kind = 0;
  EXPECT_FALSE(open.isDegenerate(kind, GeometryTolerance));
  // Vertices and knots have to reverse together. The middle knot moves from 2 to 0 + 5 - 2 = 3,
  // which keeps the corner (2, 0, 0) on its own knot; reversing just one of the arrays would shift
  // it.
  open.reverseParam();
  EXPECT_EQ(open.knotAt(1), 3.0);
  EXPECT_TRUE(getest::nearRel(open.evalPoint(0), {2, 3, 0}));
  EXPECT_TRUE(getest::nearRel(open.evalPoint(5), {0, 0, 0}));
  EXPECT_TRUE(getest::nearRel(open.evalPoint(3), {2, 0, 0}));

  // A zero-length stretch makes it degenerate: the output is a copy.
  TestChain stuck({{0, 0, 0}, {0, 0, 0}, {1, 0, 0}}, {0, 1, 2});
  ZuGeImpEntity3d* entity = nullptr;
  ASSERT_TRUE(stuck.isDegenerate(entity, GeometryTolerance));
  ASSERT_NE(entity, nullptr);
  EXPECT_TRUE(entity->isKindOf(geKindSpline));
  // The caller owns the returned entity. It is separate from the spline on the stack, so deleting
  // it leaves that spline alone.
  delete entity;

  TestChain moved({{0, 0, 0}, {1, 0, 0}}, {0, 1});
  const TestChain same({{0, 0, 0}, {1, 0, 0}}, {0, 1});
  EXPECT_TRUE(moved.isEqualTo(same, GeometryTolerance));
  moved.translateBy(ZuGeVector3d(0, 0, 1));
  EXPECT_FALSE(moved.isEqualTo(same, GeometryTolerance));
  EXPECT_TRUE(getest::nearRel(moved.evalPoint(0.5), {0.5, 0, 1}));
}

TEST(GeSplineEnt, DegreeOneSamplesStopAtTheEndOfTheRange) {
  const TestChain c({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 2, 0}}, {0, 1, 2, 3, 4});
  ZuGeImpPointOnCurve3d poc;
  GeometryArray<ZuGePoint3d> points(0, 8);
  GeometryArray<double> params(0, 8);
  GeometryArray<ZuGeVector3d> d1(0, 8);
  // Straight segments need no refinement, so the samples are the two range ends plus the knots
  // strictly between them: 0.5, 1, 2, 2.5.
  c.getSamplePoints(0.5, 2.5, 1e-3, poc, points, params, &d1, nullptr);
  ASSERT_EQ(points.length(), 4);
  const double expected[] = {0.5, 1.0, 2.0, 2.5};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(params[i], expected[i]);
    EXPECT_TRUE(getest::nearRel(c.evalPoint(params[i]), getest::eig(points[i])));
  }
  // 2.5 is halfway between (1, 1, 0) at 2 and (0, 1, 0) at 3.
  EXPECT_TRUE(getest::nearRel(points[3], {0.5, 1, 0}));
  // A range ending on a vertex ends there, once.
  c.getSamplePoints(0.0, 3.0, 1e-3, poc, points, params, nullptr, nullptr);
  // Still four, not eight: the second call replaces the earlier contents of the arrays instead of
  // adding to them.
  ASSERT_EQ(points.length(), 4);
  EXPECT_EQ(params[3], 3.0);
}

TEST(GeSplineEnt, BoundBlockHoldsTheCurveWithinTheControlBox) {
  TestChain c({{0, 0, 0}, {3, 0, 0}, {3, 2, 1}, {0, 2, 0}}, {0, 3, 5.2, 8.4});
  c.setInterval(ZuGeInterval(1.0, 6.0), false);
  ZuGeImpBoundBlock3d block;
  c.getBoundBlock(block, 3, ZuGeInterval(1.0, 6.0), false);
  ZuGePoint3d mn, mx;
  block.getMinMaxPoints(mn, mx);
  // 201 evenly spaced parameters, with both ends 1 and 6 included.
  for (int i = 0; i <= 200; ++i) {
    const ZuGePoint3d p = c.evalPoint(1.0 + 5.0 * i / 200);
    EXPECT_TRUE(p.x >= mn.x - 1e-12 && p.y >= mn.y - 1e-12 && p.z >= mn.z - 1e-12) << i;
    EXPECT_TRUE(p.x <= mx.x + 1e-12 && p.y <= mx.y + 1e-12 && p.z <= mx.z + 1e-12) << i;
  }
  // Containment alone would accept a box of any size, so x is also held to the control points'
  // extent, 0 to 3.
  EXPECT_GE(mn.x, -1e-12);
  EXPECT_LE(mx.x, 3 + 1e-12);
}
