// Uniform and chord-tolerance samples, and winding counts about curves.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "geometry/GeAugPolyline3d.h"
#include "geometry/GeEllipArc3d.h"
#include "geometry/GeLinearEnt3d.h"
#include "geometry/GePointEnt3d.h"
#include "geometry/GePolyline3d.h"
#include "geometry/GeSampleTree.h"
#include "geometry/GeTestSupport.h"

namespace {

// Samples the whole curve into a list and hands the list, with its first and last index, to
// windingCount. Sampling has to succeed before counting; -99 reports a failure there and matches
// none of the expected counts.
int windingOf(const ZuGeImpCurve3d& c, const ZuGePoint3d& q) {
  ZuGeInterval r(1e-12);
  c.getInterval(r, false, false);
  ZuGeImpPointOnCurve3d poc(c);
  ZuGeSampleList list;
  int32_t first = 0, last = 0, mid = -1;
  if (!sampleCurveHermite(poc, r.lowerBound(), r.upperBound(), 2, list, first, last, mid)) return -99;
  return windingCount(c, q, r.lowerBound(), r.upperBound(), list, first, last, 1e-9);
}

}  // namespace

TEST(GeCurveSampling, WindingCountsAboutClosedCurves) {
  ZuGeImpEllipArc3d ccw;
  ccw.set(ZuGePoint3d(1, 1, 0), ZuGeVector3d(1, 0, 0), ZuGeVector3d(0, 1, 0), 2.0, 1.0);
  ZuGeImpEllipArc3d cw;
  // Turning the minor axis to -y reverses the sense of travel while the set of points stays the
  // same.
  cw.set(ZuGePoint3d(1, 1, 0), ZuGeVector3d(1, 0, 0), ZuGeVector3d(0, -1, 0), 2.0, 1.0);
  struct Case {
    ZuGePoint3d q;
    // One counter-clockwise turn counts as 2, a point outside gets 0, and 11111 answers a point on
    // the curve, such as (3, 1), the end of the major axis at 1 + 2.
    int count;
  } cases[] = {{{1, 1, 0}, 2},  {{2.5, 1.2, 0}, 2}, {{1, 2.5, 0}, 0},
               {{-5, 1, 0}, 0}, {{4, 1, 0}, 0},     {{3, 1, 0}, 11111}};
  for (const Case& k : cases) {
    EXPECT_EQ(windingOf(ccw, k.q), k.count) << k.q.x << " " << k.q.y;
    // Reversing the curve negates the count, but the on-curve answer has no sign and stays 11111.
    EXPECT_EQ(windingOf(cw, k.q), k.count == 11111 ? 11111 : -k.count) << k.q.x << " " << k.q.y;
  }
  const getest::FigureEight eight;
  const int right = windingOf(eight, ZuGePoint3d(0.5, 0.5, 0));
  const int left = windingOf(eight, ZuGePoint3d(-0.5, -0.5, 0));
  EXPECT_EQ(std::abs(right), 2);
  // The two lobes are run through in opposite senses, so their counts cancel. Which lobe is
  // positive is left open.
  EXPECT_EQ(right, -left);
  EXPECT_EQ(windingOf(eight, ZuGePoint3d(2, 0.3, 0)), 0);
}

TEST(GeCurveSampling, UniformAndChordToleranceSamples) {
  const ZuGeImpLinearEnt3d seg(ZuGePoint3d(0, 0, 0), ZuGePoint3d(4, 0, 0), true, true);
  GeometryArray<ZuGePoint3d> points(0, 8);
  sampleUniformly(seg, 5, points);
  ASSERT_EQ(points.length(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(points[i].x, i, 1e-12);
  ZuGeImpEllipArc3d circle;
  circle.set(ZuGePoint3d(), ZuGeVector3d(1, 0, 0), ZuGeVector3d(0, 1, 0), 1.0, 1.0);
  // The array still holds the five points of the segment, so the call has to replace its contents
  // rather than append.
  sampleUniformly(circle, 5, points);
  ASSERT_EQ(points.length(), 4);  // the last repeats the first
  EXPECT_TRUE(getest::nearRel(points[1], {0, 1, 0}, 1e-12));
  const ZuGeImpLinearEnt3d line(ZuGePoint3d(), ZuGeVector3d(1, 0, 0), false, false);
  // A line without ends is sampled over a finite stretch instead, from -1000 to 1000.
  sampleUniformly(line, 3, points);
  ASSERT_EQ(points.length(), 3);
  EXPECT_EQ(points[0].x, -1000.0);
  EXPECT_EQ(points[2].x, 1000.0);

  GeometryArray<double> params(0, 8);
  GeometryArray<ZuGeVector3d> d1(0, 8);
  sampleByChordTolerance(circle, 0.5, 2.5, 1e-4, params, &d1, &points);
  // A chord tolerance of 1e-4 on a unit circle allows steps of about 0.028, so a span of 2 needs
  // some 70 samples. Ten is a loose lower limit that also makes the indexing below valid.
  ASSERT_GE(params.length(), 10);
  ASSERT_EQ(points.length(), params.length());
  ASSERT_EQ(d1.length(), params.length());
  EXPECT_EQ(params[0], 0.5);
  EXPECT_NEAR(params[params.length() - 1], 2.5, 1e-12);
  for (int i = 0; i < params.length(); ++i) {
    EXPECT_TRUE(getest::nearRel(points[i], getest::eig(circle.evalPoint(params[i])), 1e-12));
    // On a unit circle parametrised by angle the first derivative has length 1 everywhere.
    EXPECT_NEAR(d1[i].length(), 1.0, 1e-12);
    if (i > 0) {
      // Chords within the tolerance: the sagitta of each step.
      const double step = params[i] - params[i - 1];
      EXPECT_LE(1 - std::cos(step / 2), 1e-4 + 1e-12) << i;
    }
  }
  // Both output arrays are optional; passing null must still deliver the parameters.
  sampleByChordTolerance(circle, 0.5, 2.5, 1e-4, params, nullptr, nullptr);
  EXPECT_GE(params.length(), 10);
}

// Containment against the closed form of the ellipse and of a square, for
// both orientations, and on the curve or at its crossing.
TEST(GeCurveSampling, ContainmentMatchesClosedForms) {
  ZuGeImpEllipArc3d ccw, cw;
  ccw.set(ZuGePoint3d(1, -2, 0), ZuGeVector3d(1, 0, 0), ZuGeVector3d(0, 1, 0), 3.0, 0.5);
  cw.set(ZuGePoint3d(1, -2, 0), ZuGeVector3d(1, 0, 0), ZuGeVector3d(0, -1, 0), 3.0, 0.5);
  getest::Random rnd(7);
  int inside = 0;
  for (int k = 0; k < 300; ++k) {
    // The points also vary in z although the ellipses lie at z = 0, so the answer must depend on x
    // and y alone.
    const ZuGePoint3d q(rnd.uniform(-3, 5), rnd.uniform(-3, -1), rnd.uniform(-1, 1));
    // The implicit form of the ellipse with radii 3 and 0.5 about (1, -2): below 1 inside, above 1
    // outside.
    const double f = (q.x - 1) * (q.x - 1) / 9 + (q.y + 2) * (q.y + 2) / 0.25;
    // Points very near the rim are skipped, because there the tolerance and not the closed form
    // may decide.
    if (std::fabs(f - 1) < 1e-3) continue;
    inside += f < 1;
    for (const ZuGeImpEllipArc3d* e : {&ccw, &cw}) {
      // Starts as the wrong answer for each ellipse, so the check after an inside result proves
      // that containment wrote it.
      bool positive = e == &cw;
      // The answers are 0 for inside, 1 for outside and, further down, 2 for on the curve.
      ASSERT_EQ(e->containment(q, positive, GeometryTolerance), f < 1 ? 0 : 1) << k;
      if (f < 1) EXPECT_EQ(positive, e == &ccw) << k;
    }
  }
  // Makes sure the inside branch was really exercised. The ellipse covers about 29 percent of the
  // sampled rectangle, so some 88 of 300 points are expected.
  EXPECT_GT(inside, 50);
  bool untouched = true;
  EXPECT_EQ(ccw.containment(ZuGePoint3d(4, -2, 0), untouched, GeometryTolerance), 2);
  EXPECT_EQ(ccw.containment(ZuGePoint3d(1, -1.5, 0), untouched, GeometryTolerance), 2);
  // A point on the curve has no sense of rotation around it, so the flag must keep its earlier
  // value.
  EXPECT_TRUE(untouched);
  // Just inside and just outside the rim.
  EXPECT_EQ(ccw.containment(ZuGePoint3d(1, -1.5 - 1e-6, 0), untouched, GeometryTolerance), 0);
  EXPECT_EQ(ccw.containment(ZuGePoint3d(1, -1.5 + 1e-6, 0), untouched, GeometryTolerance), 1);

  const ZuGePoint3d square[] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {0, 0, 0}};
  const ZuGeImpPolyline3d loop(square, 5);
  const struct {
    ZuGePoint3d q;
    // The list includes awkward places: (-1, 0) lies in line with the bottom edge but outside, (2,
    // 1) lies on an edge and (2, 2) on a corner.
    int answer;
  } cases[] = {{{1, 1, 0}, 0},      {{1.999, 0.001, 0}, 0}, {{3, 1, 0}, 1}, {{-1, 0, 0}, 1},
               {{1, -0.001, 0}, 1}, {{2, 1, 0}, 2},         {{2, 2, 0}, 2}};
  for (const auto& c : cases) {
    bool positive = false;
    EXPECT_EQ(loop.containment(c.q, positive, GeometryTolerance), c.answer) << c.q.x << " " << c.q.y;
    if (c.answer == 0) EXPECT_TRUE(positive);
  }
  const getest::FigureEight eight;
  EXPECT_EQ(eight.containment(ZuGePoint3d(), untouched, GeometryTolerance), 2);
  bool right = false, left = false;
  EXPECT_EQ(eight.containment(ZuGePoint3d(0.5, 0.5, 0), right, GeometryTolerance), 0);
  EXPECT_EQ(eight.containment(ZuGePoint3d(-0.5, -0.5, 0), left, GeometryTolerance), 0);
  // Both lobes are inside, but the curve turns around them in opposite senses.
  EXPECT_NE(right, left);
}

// The orientation of closed curves whose middle parameter runs up or down.
TEST(GeCurveSampling, OrientationOfClosedCurves) {
  constexpr double kPi = std::numbers::pi;
  const ZuGePoint3d square[] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {0, 0, 0}};
  const ZuGePoint3d reversed[] = {{0, 0, 0}, {0, 2, 0}, {2, 2, 0}, {2, 0, 0}, {0, 0, 0}};
  const ZuGePoint3d tall[] = {{0, 0, 0}, {1, 0, 0}, {1, 5, 0}, {0, 5, 0}, {0, 0, 0}};
  const ZuGeImpPolyline3d a(square, 5), b(reversed, 5), c(tall, 5);
  struct Case {
    const char* name;
    double start;   // the arc's start angle; its middle runs up from pi, down from 0
    double minorY;  // +1 counter-clockwise, -1 clockwise
    bool ccw;
  } arcs[] = {{"ccw from 0", 0.0, 1, true},
              {"ccw from pi", kPi, 1, true},
              {"cw from 0", 0.0, -1, false},
              {"cw from pi", kPi, -1, false}};
  for (const Case& k : arcs) {
    ZuGeImpEllipArc3d e;
    // The range is a full turn from the given start angle, so only the sign of minorY may change
    // the answer, not where the curve begins.
    e.set(ZuGePoint3d(3, 1, 0), ZuGeVector3d(1, 0, 0), ZuGeVector3d(0, k.minorY, 0), 2.0, 1.0, k.start,
          k.start + 2 * kPi);
    EXPECT_EQ(e.isCounterClockwise(), k.ccw) << k.name;
  }
  EXPECT_TRUE(a.isCounterClockwise());
  EXPECT_FALSE(b.isCounterClockwise());
  EXPECT_TRUE(c.isCounterClockwise());
}
