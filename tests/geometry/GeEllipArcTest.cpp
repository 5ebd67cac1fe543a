// Ellipses and elliptical arcs: feet of perpendiculars against dense sampling,
// lengths against numpy's Gauss-Legendre rule, parameter at length, sampling,
// degenerate forms, and the angle reductions on huge or infinite input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <numbers>

#include "geometry/GeBoundBlock3d.h"
#include "geometry/GeCurveIntersectionSet.h"
#include "geometry/GeEllipArc3d.h"
#include "geometry/GeLinearEnt3d.h"
#include "geometry/GePlane.h"
#include "geometry/GePointEnt3d.h"
#include "geometry/GeTestSupport.h"
#include "support/TestData.h"

using getest::eig;

namespace {

constexpr double kPi = std::numbers::pi;

// An ellipse in the XY plane with radii a (along x) and b (along y).
ZuGeImpEllipArc3d ellipse(double a, double b) {
  ZuGeImpEllipArc3d e;
  e.set(ZuGePoint3d(), xAxis3d, yAxis3d, a, b);
  return e;
}

// Least distance from q to (a cos t, b sin t, 0) by dense sampling, then
// golden-section refinement around the best sample.
double sampledDistance(double a, double b, const Eigen::Vector3d& q) {
  // Distance from q to the curve point at angle t; q may have a z part, since the curve stays at z
  // = 0.
  auto dist = [&](double t) { return (Eigen::Vector3d(a * std::cos(t), b * std::sin(t), 0) - q).norm(); };
  constexpr int n = 20000;
  double best = 1e300;
  int at = 0;
  // Inside an ellipse the distance can have two separate minima, so the whole turn is scanned
  // first and only the best sample is refined. A golden-section search started blindly could
  // settle in the farther minimum.
  for (int i = 0; i < n; ++i) {
    const double d = dist(2 * kPi * i / n);
    if (d < best) best = d, at = i;
  }
  // The bracket reaches one sample to either side of the best. For at = 0 the lower end is
  // negative, which does no harm because cosine and sine are periodic.
  double lo = 2 * kPi * (at - 1) / n, hi = 2 * kPi * (at + 1) / n;
  // Each pass keeps about 0.618 of the bracket, so 200 passes shrink it far below the resolution
  // of a double.
  for (int k = 0; k < 200; ++k) {
    const double m1 = lo + (hi - lo) * 0.381966, m2 = lo + (hi - lo) * 0.618034;
    if (dist(m1) < dist(m2)) hi = m2;
    else lo = m1;
  }
  return std::min(best, dist(0.5 * (lo + hi)));
}

}  // namespace

// Runs 5 scales, 3 pairs of radii and 9 points each. The points are multiples of a and b, so each
// one keeps its place relative to the ellipse when the scale changes.
TEST(GeEllipArc, FeetMatchDenseSamplingAtAllScales) {
  getest::Random rnd(11);
  int cases = 0;
  for (double scale : {1e-3, 1e-1, 1.0, 10.0, 1e3}) {
    for (const auto& radii : {std::pair{2.0, 1.0}, std::pair{1.0, 3.0}, std::pair{1.0, 0.2}}) {
      const double a = radii.first * scale, b = radii.second * scale;
      ZuGeImpEllipArc3d e = ellipse(a, b);
      // The larger radius turns the distance tolerance into a relative one; a fixed 1e-9 would
      // mean something different at scale 1e-3 than at 1e3.
      const double m = std::max(a, b);
      // Inside, outside, on both axes and off the plane.
      const Eigen::Vector3d points[] = {
          {0.3 * a, 0.2 * b, 0},
          {1.7 * a, -0.9 * b, 0},
          {-0.5 * a, 0, 0},
          {0, 0.4 * b, 0},
          {0, -2.0 * b, 0},
          {2.5 * a, 0, 0},
          {-0.9 * a, 0.1 * b, 0.5 * m},
          {rnd.uniform(-2, 2) * a, rnd.uniform(-2, 2) * b, 0},
          {rnd.uniform(-0.5, 0.5) * a, rnd.uniform(-0.5, 0.5) * b, 0},
      };
      for (const Eigen::Vector3d& q : points) {
        const ZuGePoint3d foot = e.closestPointTo(getest::point(q), GeometryTolerance);
        // The foot lies on the ellipse and is as near as dense sampling finds.
        EXPECT_NEAR(foot.x * foot.x / (a * a) + foot.y * foot.y / (b * b), 1.0, 1e-9);
        // Height above the plane adds the same amount to the squared distance of every curve
        // point, so the foot of q is also the foot of its projection. The comparison can therefore
        // be made in the plane.
        const Eigen::Vector3d planar(q.x(), q.y(), 0);
        const double reference = sampledDistance(a, b, planar);
        // Distances are compared, not positions, because symmetric points have two equally near
        // feet. For radii 2 and 1 the point (-1, 0) has feet at x = -4/3 with either sign of y.
        EXPECT_NEAR((eig(foot) - planar).norm(), reference, 1e-9 * m) << a << " " << b << " " << q.transpose();
        ++cases;
      }
    }
  }
  // 5 * 3 * 9 = 135 shows that no combination was skipped.
  EXPECT_EQ(cases, 135);
}

// For a point (x, 0) an off-axis foot has cos t = a x / (a^2 - b^2). With x = 0.5 that is 1/3,
// giving x = 2/3 on the curve; with x = 1.8 it would be 1.2, so no such foot exists and the vertex
// remains. The change comes at x = 1.5.
TEST(GeEllipArc, InnerMajorAxisPointHasOffAxisFoot) {
  // (0.5, 0) inside the 2/1 ellipse: the foot is (2/3, +-0.943), 0.957 away,
  // nearer than the vertex (2, 0) at 1.5.
  ZuGeImpEllipArc3d e = ellipse(2.0, 1.0);
  const ZuGePoint3d foot = e.closestPointTo(ZuGePoint3d(0.5, 0, 0), GeometryTolerance);
  EXPECT_NEAR(foot.x, 2.0 / 3.0, 1e-12);
  // The feet above and below the axis are equally near, so either sign of y is accepted.
  EXPECT_NEAR(std::fabs(foot.y), std::sqrt(8.0) / 3.0, 1e-12);
  EXPECT_NEAR(foot.distanceTo(ZuGePoint3d(0.5, 0, 0)), sampledDistance(2, 1, {0.5, 0, 0}), 1e-12);
  // Beyond the centre of curvature the vertex is the foot.
  EXPECT_NEAR(e.closestPointTo(ZuGePoint3d(1.8, 0, 0), GeometryTolerance).x, 2.0, 1e-12);
}

// The reference comes from a Python script run as a separate process, once per case. The cases
// cover a full turn, a partial arc, a very flat ellipse with a negative start angle, and radii in
// the thousandths.
TEST(GeEllipArc, LengthsMatchGaussLegendre) {
  const std::string script = std::string(QV_SOURCE_DIR) + "/tests/geometry/scripts/curve_pair_reference.py";
  const struct {
    double a, b, t0, t1;
  } cases[] = {{2, 1, 0, 2 * kPi}, {2, 1, 0.3, 1.9}, {5, 0.5, -1, 4}, {1e-3, 3e-3, 0, kPi}};
  for (const auto& k : cases) {
    // Seventeen significant digits reproduce a double exactly, so the script integrates between
    // the same limits as the code under test.
    char args[200];
    std::snprintf(args, sizeof args, " ellipse-length %.17g %.17g %.17g %.17g", k.a, k.b, k.t0, k.t1);
    const qvtest::CommandResult run = qvtest::runCommand(qvtest::python() + " " + script + args);
    // Stops the test here, because strtod returns 0 for text that holds no number and the
    // comparisons below would then fail without showing the cause.
    ASSERT_EQ(run.status, 0) << run.output;
    const double reference = std::strtod(run.output.c_str(), nullptr);
    ZuGeImpEllipArc3d e = ellipse(k.a, k.b);
    const double length = e.length(k.t0, k.t1, 1e-10);
    EXPECT_NEAR(length, reference, 1e-8 * reference) << k.a << " " << k.b;
    // paramAtLength inverts it, forwards and backwards.
    EXPECT_NEAR(e.paramAtLength(k.t0, length, true, 1e-10), k.t1, 1e-7);
    // With false the length is measured back from t1, so the result has to be the start angle t0.
    EXPECT_NEAR(e.paramAtLength(k.t1, length, false, 1e-10), k.t0, 1e-7);
  }
}

// The main demand is that the reductions return at all: at 1e300 subtracting 2 pi changes nothing,
// so a loop taking off one turn at a time would never end.
TEST(GeEllipArc, AngleReductionsEndOnHugeAndInfiniteInput) {
  ZuGeImpEllipArc3d arc;
  arc.set(ZuGePoint3d(), xAxis3d, yAxis3d, 1.0, 1.0, 0.5, 2.0);
  for (double angle : {1e300, -1e300, 1e17, HUGE_VAL, -HUGE_VAL, std::nan("")}) {
    const double fitted = arc.fitAngleToRange(angle);
    EXPECT_TRUE(std::isfinite(fitted)) << angle;
    double shifted = angle;
    // No result is checked here; the call only has to come back.
    ZuGeImpEllipArc3d::inRange(0.5, 2.0, shifted, 0.0);
    const double wrapped = ZuGeImpEllipArc3d::wrapAngle(angle);
    // Infinities and NaN have no meaningful reduced angle, so the range from -0.1 up to 2 pi - 0.1
    // is demanded for finite input only.
    if (std::isfinite(angle)) {
      EXPECT_TRUE(wrapped >= -0.1 && wrapped < 2 * kPi - 0.1) << angle;
    }
  }
  EXPECT_EQ(arc.fitAngleToRange(HUGE_VAL), 0.5);
  // A circle of radius 0: the parameter at a length is finite.
  ZuGeCircArc3d dot(ZuGePoint3d(1, 1, 1), zAxis3d, 0.0);
  // On a circle of radius 0 no angle yields a length of 1, and dividing the length by the radius
  // would give infinity.
  EXPECT_TRUE(std::isfinite(dot.arcImp()->paramAtLength(0.0, 1.0, true, 1e-9)));
  // Sampling with an eps of 0 is capped.
  ZuGeImpPointOnCurve3d poc;
  GeometryArray<ZuGePoint3d> points;
  GeometryArray<double> params;
  arc.getSamplePoints(0.0, 2 * kPi, 0.0, poc, points, params, nullptr, nullptr);
  EXPECT_LE(points.length(), 1501);
}

// Checks that points, parameters and first derivatives stay in step by index, and that the last
// sample lies at the end parameter even though it coincides with the first point.
TEST(GeEllipArc, SamplesOfAFullCircle) {
  ZuGeCircArc3d circle(ZuGePoint3d(1, 2, 3), ZuGeVector3d(0, 0, 1), 1.0);
  ZuGeImpPointOnCurve3d poc;
  GeometryArray<ZuGePoint3d> points;
  GeometryArray<double> params;
  GeometryArray<ZuGeVector3d> first;
  circle.arcImp()->getSamplePoints(0.0, 2 * kPi, 0.01, poc, points, params, &first, nullptr);
  // A chord over the angle s strays from a unit circle by 1 - cos(s / 2). For 0.01 the widest step
  // is 2 acos(0.99), about 0.283, and 2 pi / 0.283 is about 22.2, so 23 steps and 24 points are
  // expected.
  const int steps = static_cast<int>(std::trunc(2 * kPi / (2 * std::acos(0.99)))) + 1;
  ASSERT_EQ(points.length(), steps + 1);
  for (int i = 0; i < points.length(); ++i) {
    EXPECT_NEAR(points[i].distanceTo(circle.evalPoint(params[i])), 0.0, 1e-12);
    EXPECT_NEAR(first[i].length(), 1.0, 1e-12);
  }
  EXPECT_NEAR(params[steps], 2 * kPi, 1e-12);
}

TEST(GeEllipArc, DegenerateFormsAndArea) {
  ZuGeImpEllipArc3d flat;
  // With the second radius 0 the curve is x = 1 + 2 cos t on a line, so it runs from 3 down to 1.
  // The segment checked below starts at 1 and ends at 3, against the direction of the arc.
  flat.set(ZuGePoint3d(1, 0, 0), xAxis3d, yAxis3d, 2.0, 0.0, 0.0, kPi / 2);
  int k = 0;
  ASSERT_TRUE(flat.isDegenerate(k, GeometryTolerance));
  EXPECT_EQ(k, geKindLineSeg);
  ZuGeImpEntity3d* entity = nullptr;
  ASSERT_TRUE(flat.isDegenerate(entity, GeometryTolerance));
  auto* segment = static_cast<ZuGeImpLinearEnt3d*>(entity);
  // The quarter from angle 0 to pi/2 covers x in [1, 3].
  EXPECT_NEAR(segment->startPoint().x, 1.0, 1e-12);
  EXPECT_NEAR(segment->endPoint().x, 3.0, 1e-12);
  // The replacement entity belongs to the caller.
  delete entity;
  ZuGeImpEllipArc3d point;
  point.set(ZuGePoint3d(4, 4, 4), xAxis3d, yAxis3d, 0.0, 0.0);
  ASSERT_TRUE(point.isDegenerate(k, GeometryTolerance));
  EXPECT_EQ(k, geKindPosition);
  ZuGeImpEllipArc3d e = ellipse(2, 1);
  EXPECT_FALSE(e.isDegenerate(k, GeometryTolerance));
  double area = 0.0;
  EXPECT_TRUE(e.area(0, 2 * kPi, area, GeometryTolerance));
  // The full area is pi * 2 * 1; a range of 7 is refused below because it exceeds one turn, about
  // 6.283.
  EXPECT_NEAR(area, 2 * kPi, 1e-12);
  EXPECT_FALSE(e.area(0, 7, area, GeometryTolerance));
}

TEST(GeEllipArc, BoundBlocksHoldDenseSamples) {
  getest::Random rnd(3);
  for (int i = 0; i < 30; ++i) {
    ZuGeImpEllipArc3d arc;
    const Eigen::Vector3d u = rnd.unit();
    // The cross product makes the second axis perpendicular to the first, and normalizing leaves
    // the radii alone to set the size.
    const Eigen::Vector3d v = u.cross(rnd.unit()).normalized();
    const double t0 = rnd.uniform(-3, 3), t1 = t0 + rnd.uniform(0.1, 6.2);
    arc.set(getest::point(rnd.vec(3)), getest::vector(u), getest::vector(v), rnd.uniform(0.1, 3), rnd.uniform(0.1, 3),
            t0, t1);
    for (bool oriented : {false, true}) {
      ZuGeImpBoundBlock3d block;
      arc.getBoundBlock(block, 3, ZuGeInterval(arc.startParam(), arc.endParam()), oriented);
      ZuGePoint3d base;
      ZuGeVector3d s[3];
      block.get(base, s[0], s[1], s[2]);
      for (int k = 0; k <= 2000; ++k) {
        const ZuGePoint3d p = arc.evalPoint(t0 + (t1 - t0) * k / 2000);
        if (!oriented) {
          ZuGePoint3d lo, hi;
          block.getMinMaxPoints(lo, hi);
          // There is no tolerance here, so a box that rounding left short by a single bit would
          // fail.
          EXPECT_TRUE(p.x >= lo.x && p.y >= lo.y && p.z >= lo.z && p.x <= hi.x && p.y <= hi.y && p.z <= hi.z);
        } else {
          // Coordinates in the block's (possibly flat) frame lie in [0, 1].
          Eigen::Matrix3d m;
          m.col(0) = eig(s[0]);
          m.col(1) = eig(s[1]);
          // An arc is planar, so the third side of its block may be zero and would make the matrix
          // singular. The unit normal of the first two sides takes its place.
          m.col(2) = eig(s[0]).cross(eig(s[1])).normalized();
          const Eigen::Vector3d c = m.colPivHouseholderQr().solve(eig(p) - eig(base));
          EXPECT_TRUE(c.x() >= -1e-9 && c.x() <= 1 + 1e-9 && c.y() >= -1e-9 && c.y() <= 1 + 1e-9);
        }
      }
    }
  }
}

TEST(GeEllipArc, InwardOffsetSelfIntersections) {
  ZuGeImpEllipArc3d e = ellipse(2.0, 1.0);
  // The inward offset point at t, computed here from the ellipse's inner normal.
  auto offsetPoint = [](double t, double d) {
    const Eigen::Vector3d p(2 * std::cos(t), std::sin(t), 0);
    const Eigen::Vector3d inward = -Eigen::Vector3d(std::cos(t), 2 * std::sin(t), 0).normalized();
    return Eigen::Vector3d(p + d * inward);
  };
  ZuGeCurveIntersectionSet set;
  ASSERT_TRUE(e.getSelfIntersections(set, zAxis3d, 0.9, GeometryTolerance));
  ASSERT_EQ(set.numIntersections(), 2);
  // By symmetry the offset curve crosses itself on the x axis. There y = sin t (1 - 2d / w) with
  // w^2 = 1 + 3 sin^2 t, so w = 2d = 1.8 and cos^2 t = 4 (1 - 0.81) / 3, about 0.253. The
  // crossings lie near x = 0.755 and x = -0.755.
  const double expected = std::acos(2 * std::sqrt(0.19 / 3));
  for (int i = 0; i < 2; ++i) {
    double s = 0.0, t = 0.0;
    set.getIntersectionParams(i, s, t);
    EXPECT_NEAR(std::min(std::fabs(std::sin(s)), std::fabs(std::sin(t))), std::sin(expected), 1e-12);
    // Both parameters' offset points meet at the reported point.
    EXPECT_TRUE(getest::nearRel(offsetPoint(s, 0.9), offsetPoint(t, 0.9), 1e-9));
    EXPECT_TRUE(getest::nearRel(set.getIntersectionPoint(i), offsetPoint(s, 0.9), 1e-9));
    // Without this a pair of equal parameters would pass the checks above trivially.
    EXPECT_GT(std::fabs(s - t), 0.1);
  }
  // Below the least radius of curvature (0.5) and outward: nothing; circles: nothing.
  EXPECT_FALSE(e.getSelfIntersections(set, zAxis3d, 0.4, GeometryTolerance));
  EXPECT_FALSE(e.getSelfIntersections(set, zAxis3d, -0.9, GeometryTolerance));
  ZuGeCircArc3d circle(ZuGePoint3d(), zAxis3d, 1.0);
  // Offsetting a circle inward by less than its radius gives a smaller concentric circle, which
  // never crosses itself.
  EXPECT_FALSE(circle.arcImp()->getSelfIntersections(set, zAxis3d, 0.5, GeometryTolerance));
}
