/*
 * Checks closest points, splitting, reversal, intersection, bounding and projection of lines, rays
 * and segments. Expected values come from three sources: Eigen's solution of the normal equations,
 * dense sampling along an entity, and small coordinates worked out by hand. Calls go either
 * through the handle types or, via linearImp(), straight to the implementation object behind them,
 * and some cases compare the two. A line, a ray and a segment share one implementation class and
 * differ in which sides of their parameter interval are bounded. Several calls return new
 * entities, which the calling test deletes.
 */
#include <gtest/gtest.h>

#include <thread>

#include "geometry/GeBoundBlock3d.h"
#include "geometry/GeCurveIntersectionSet.h"
#include "geometry/GeLinearEnt3d.h"
#include "geometry/GePlane.h"
#include "geometry/GePointEnt3d.h"
#include "GeTestSupport.h"

namespace {

using getest::eig;
using getest::nearRel;

// Distance from q to the segment [a, b], the parameter clamped by hand (plain
// doubles: the sampling loops run this millions of times).
double pointSegmentDistance(const double q[3], const double a[3], const double b[3], double lower = 0.0,
                            double upper = 1.0) {
  const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  // With a equal to b the division would be 0/0, so t is set to 0 and the result is the distance
  // to a.
  double t = dd > 0 ? ((q[0] - a[0]) * d[0] + (q[1] - a[1]) * d[1] + (q[2] - a[2]) * d[2]) / dd : 0.0;
  // The default bounds keep the foot on the segment. A huge upper bound turns the same code into a
  // ray from a through b, which the bounded-entity test relies on.
  t = std::min(std::max(t, lower), upper);
  const double r[3] = {a[0] + t * d[0] - q[0], a[1] + t * d[1] - q[1], a[2] + t * d[2] - q[2]};
  return std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
}
double pointSegmentDistance(const Eigen::Vector3d& q, const Eigen::Vector3d& a, const Eigen::Vector3d& b,
                            double lower = 0.0, double upper = 1.0) {
  // Passes Eigen's storage on to the raw-array version, so both share one formula. The sampling
  // loops call the array version directly.
  return pointSegmentDistance(q.data(), a.data(), b.data(), lower, upper);
}

// Minimizing |pa + s*da - pb - t*db|^2 over s and t and setting both partial derivatives to zero
// gives a 2x2 linear system. Its solution is independent of the code under test, and the pair
// returned by closestPointTo must match it.
TEST(GeometryLine, SkewLineFeetAgreeWithTheNormalEquations) {
  getest::Random rng(21);
  for (int i = 0; i < 300; ++i) {
    const Eigen::Vector3d pa = rng.vec(20.0), da = rng.vec(3.0), pb = rng.vec(20.0), db = rng.vec(3.0);
    // The system's determinant is |da|^2 |db|^2 sin^2 of the angle between the lines, so it
    // vanishes for parallel ones. Pairs whose sine is below 1e-2 are skipped because the reference
    // solution itself would lose accuracy there.
    if (da.normalized().cross(db.normalized()).norm() < 1e-2) continue;
    Eigen::Matrix2d m;
    m << da.dot(da), -da.dot(db), -da.dot(db), db.dot(db);
    // With w = pa - pb, the derivative in s gives -w.da on the right, and the derivative in t
    // gives w.db.
    const Eigen::Vector2d rhs(-(pa - pb).dot(da), (pa - pb).dot(db));
    const Eigen::Vector2d st = m.fullPivLu().solve(rhs);
    const ZuGeLine3d a(getest::point(pa), getest::vector(da));
    const ZuGeLine3d b(getest::point(pb), getest::vector(db));
    ZuGePoint3d onB;
    // The return value is the foot on the object called, and the out argument is the foot on the
    // other entity. The closest-pair checks further down depend on this order.
    const ZuGePoint3d onA = a.closestPointTo(b, onB);
    EXPECT_TRUE(nearRel(onA, pa + st(0) * da, 1e-8));
    EXPECT_TRUE(nearRel(onB, pb + st(1) * db, 1e-8));
  }
}

// Segment/segment and ray/segment pairs against dense sampling of the first
// entity, each sample's foot on the second found by hand.
TEST(GeometryLine, ClosestPairsOfBoundedEntitiesAgreeWithSampling) {
  getest::Random rng(22);
  for (int i = 0; i < 200; ++i) {
    const Eigen::Vector3d a0 = rng.vec(5.0), a1 = rng.vec(5.0), b0 = rng.vec(5.0), b1 = rng.vec(5.0);
    const bool ray = i % 2 == 1;  // odd cases: A is a ray from a0 through a1
    // The cast gives both branches of the conditional a common pointer type, since a line pointer
    // and a segment pointer do not convert to each other.
    ZuGeLinearEnt3d* a = ray ? static_cast<ZuGeLinearEnt3d*>(new ZuGeLine3d(getest::point(a0), getest::vector(a1 - a0)))
                             : new ZuGeLineSeg3d(getest::point(a0), getest::point(a1));
    // Resets the line's implementation to be bounded below and open above, which leaves a ray
    // starting at a0 with parameter 0.
    if (ray) a->linearImp()->set(getest::point(a0), getest::vector(a1 - a0), true, false);
    const ZuGeLineSeg3d b(getest::point(b0), getest::point(b1));
    ZuGePoint3d onB;
    const ZuGePoint3d onA = a->closestPointTo(b, onB);
    const double found = (eig(onA) - eig(onB)).norm();
    double sampled = 1e300;
    const int n = 40000;
    // Far enough along the ray to pass every point of b for these sizes.
    const double reach = ray ? 40.0 / (a1 - a0).norm() : 1.0;
    // For a ray the samples cover a length of 40 in 40000 steps, so neighbours are 0.001 apart.
    for (int k = 0; k <= n; ++k) {
      const double t = reach * k / n;
      const double p[3] = {a0.x() + t * (a1.x() - a0.x()), a0.y() + t * (a1.y() - a0.y()),
                           a0.z() + t * (a1.z() - a0.z())};
      sampled = std::min(sampled, pointSegmentDistance(p, b0.data(), b1.data()));
    }
    // No sample can be closer than the true minimum, so the answer may exceed the best sample only
    // by rounding.
    EXPECT_LE(found, sampled + 1e-9) << "case " << i;
    // The best sample may be worse than the true minimum, but moving along A changes the distance
    // by no more than the distance moved. Half a step is 0.0005 on a ray, well inside the 1e-2
    // allowed.
    EXPECT_GE(found, sampled - 1e-2) << "case " << i;
    // A small distance alone would also accept points off the entities, so both feet are checked
    // to lie on their own entity.
    EXPECT_TRUE(nearRel(pointSegmentDistance(eig(onB), b0, b1), 0.0));
    // The upper limit of 1e9 lets the foot pass a1 when A is a ray, while a segment keeps the
    // limit 1.
    EXPECT_TRUE(nearRel(pointSegmentDistance(eig(onA), a0, a1, 0.0, ray ? 1e9 : 1.0), 0.0));
    delete a;
  }
}

TEST(GeometryLine, PointToSegmentAgreesWithSampling) {
  getest::Random rng(23);
  for (int i = 0; i < 300; ++i) {
    const Eigen::Vector3d a = rng.vec(10.0), b = rng.vec(10.0), q = rng.vec(20.0);
    const ZuGeLineSeg3d segment(getest::point(a), getest::point(b));
    const ZuGePoint3d viaHandle = segment.closestPointTo(getest::point(q));
    // The handle takes no tolerance here and the implementation takes one explicitly. Both routes
    // must give the same foot.
    const ZuGePoint3d viaImp = segment.linearImp()->closestPointTo(getest::point(q), GeometryTolerance);
    EXPECT_TRUE(nearRel(viaHandle, eig(viaImp)));
    double sampled = 1e300;
    for (int k = 0; k <= 20000; ++k) {
      const double t = k / 20000.0;
      const double r[3] = {a.x() + t * (b.x() - a.x()) - q.x(), a.y() + t * (b.y() - a.y()) - q.y(),
                           a.z() + t * (b.z() - a.z()) - q.z()};
      sampled = std::min(sampled, std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]));
    }
    const double found = (eig(viaHandle) - q).norm();
    EXPECT_LE(found, sampled + 1e-9);
    // Looser than the upper check because a sample can miss the true foot by up to half a step,
    // which is 1/40000 of the segment's length.
    EXPECT_GE(found, sampled - 1e-3);
  }
}

TEST(GeometryLine, SegmentEndsLengthAndClosestPoints) {
  // The ends differ by (3, 4, 0), so the length is exactly 5.
  ZuGeLineSeg3d segment(ZuGePoint3d(1, 2, 3), ZuGePoint3d(4, 6, 3));
  EXPECT_TRUE(segment.startPoint().isEqualTo(ZuGePoint3d(1, 2, 3)));
  EXPECT_TRUE(segment.endPoint().isEqualTo(ZuGePoint3d(4, 6, 3)));
  EXPECT_DOUBLE_EQ(segment.length(), 5.0);
  // Swapping the ends makes the direction (-3, -4, 0). The point (10, 14, 0) queried below then
  // projects to parameter -50/25 = -2, which is clamped to 0 and gives the new start (4, 6, 3).
  segment.set(ZuGePoint3d(4, 6, 3), ZuGePoint3d(1, 2, 3));
  EXPECT_TRUE(segment.startPoint().isEqualTo(ZuGePoint3d(4, 6, 3)));
  EXPECT_TRUE(segment.endPoint().isEqualTo(ZuGePoint3d(1, 2, 3)));
  EXPECT_DOUBLE_EQ(segment.length(), 5.0);
  // The kind follows the bounded sides: 23 with both ends, 27 with one end, as for the ray below,
  // and 19 with none.
  EXPECT_EQ(segment.imp()->kind(true), 23);
  // Beyond an end: the end point. An unbounded line: the plain projection.
  EXPECT_TRUE(segment.closestPointTo(ZuGePoint3d(10, 14, 0)).isEqualTo(ZuGePoint3d(4, 6, 3)));
  const ZuGeLine3d line(ZuGePoint3d(), ZuGeVector3d(1, 0, 0));
  EXPECT_TRUE(line.closestPointTo(ZuGePoint3d(-7, 3, 4)).isEqualTo(ZuGePoint3d(-7, 0, 0)));
  // Behind a ray's start: the start.
  const ZuGeImpLinearEnt3d ray(ZuGePoint3d(1, 1, 1), ZuGeVector3d(0, 2, 0), true, false);
  // Relative to the start the point is (4, -4, 0), so its parameter is -8/4 = -2, before the ray
  // begins at 0.
  EXPECT_TRUE(ray.closestPointTo(ZuGePoint3d(5, -3, 1), GeometryTolerance).isEqualTo(ZuGePoint3d(1, 1, 1)));
  EXPECT_EQ(ray.kind(true), 27);
  // A segment with p = q answers p through the curve handle.
  const ZuGeLineSeg3d point(ZuGePoint3d(2, 2, 2), ZuGePoint3d(2, 2, 2));
  int degenerateKind = 0;
  // The integer form reports only the kind of entity the segment collapses to. The pointer form
  // below builds that entity, and the caller must delete it.
  EXPECT_TRUE(point.linearImp()->isDegenerate(degenerateKind, GeometryTolerance));
  EXPECT_EQ(degenerateKind, 5);
  ZuGeImpEntity3d* position = nullptr;
  EXPECT_TRUE(point.linearImp()->isDegenerate(position, GeometryTolerance));
  // Stops the test here if no entity came back, since the next lines dereference the pointer.
  ASSERT_NE(position, nullptr);
  EXPECT_EQ(position->kind(true), 5);
  EXPECT_TRUE(position->isOn(ZuGePoint3d(2, 2, 2), GeometryTolerance));
  delete position;
  for (const ZuGePoint3d& q : {ZuGePoint3d(0, 0, 0), ZuGePoint3d(9, -9, 1), ZuGePoint3d(2, 2, 2)})
    EXPECT_TRUE(point.closestPointTo(q).isEqualTo(ZuGePoint3d(2, 2, 2)));
  // The derived ZuGeCurve3d road: an interval handle.
  ZuGeIntervalHandle interval;
  ASSERT_TRUE(segment.getInterval(interval));
  EXPECT_TRUE(interval.imp()->isBounded());
  EXPECT_DOUBLE_EQ(interval.representativeValue(), 1.0);
}

TEST(GeometryLine, SkewAndParallelLines) {
  const ZuGeLine3d a(ZuGePoint3d(0, 0, 0), ZuGeVector3d(1, 0, 0));
  const ZuGeLine3d b(ZuGePoint3d(0, 5, 2), ZuGeVector3d(0, 1, 0));
  ZuGePoint3d onB;
  // The common perpendicular is the z axis, which meets the first line at the origin and the
  // second at (0, 0, 2).
  EXPECT_TRUE(a.closestPointTo(b, onB).isEqualTo(ZuGePoint3d(0, 0, 0)));
  EXPECT_TRUE(onB.isEqualTo(ZuGePoint3d(0, 0, 2)));
  // Parallel: the first origin and its projection on the second.
  const ZuGeLine3d c(ZuGePoint3d(3, 1, 1), ZuGeVector3d(-2, 0, 0));
  const ZuGeLine3d d(ZuGePoint3d(7, 4, 1), ZuGeVector3d(1, 0, 0));
  EXPECT_TRUE(c.closestPointTo(d, onB).isEqualTo(ZuGePoint3d(3, 1, 1)));
  EXPECT_TRUE(onB.isEqualTo(ZuGePoint3d(3, 4, 1)));
  // A common perpendicular outside one segment: the end-point pair.
  const ZuGeLineSeg3d s1(ZuGePoint3d(0, 0, 0), ZuGePoint3d(1, 0, 0));
  // Unbounded, the first line would reach x = 3, parameter 3. Clamped to 1 it stops at (1, 0, 0),
  // and the foot on s2 is then found from there, halfway along at y = 0.
  const ZuGeLineSeg3d s2(ZuGePoint3d(3, -1, 1), ZuGePoint3d(3, 1, 1));
  EXPECT_TRUE(s1.closestPointTo(s2, onB).isEqualTo(ZuGePoint3d(1, 0, 0)));
  EXPECT_TRUE(onB.isEqualTo(ZuGePoint3d(3, 0, 1)));
  // Both points land in point-on-curve records with their parameters.
  ZuGeImpPointOnCurve3d pa, pb;
  s1.linearImp()->getClosestPointTo(*s2.linearImp(), pa, pb, GeometryTolerance);
  // The record refers to the curve by address, so the implementation has to outlive it.
  EXPECT_EQ(pa.curve(), s1.linearImp());
  EXPECT_DOUBLE_EQ(pa.param(), 1.0);
  // The foot at y = 0 on a segment running from y = -1 to y = 1 has parameter 1/2.
  EXPECT_DOUBLE_EQ(pb.param(), 0.5);
  EXPECT_TRUE(pb.point().isEqualTo(ZuGePoint3d(3, 0, 1)));
}

TEST(GeometryLine, SplitsReversalAndEquality) {
  const ZuGeLineSeg3d segment(ZuGePoint3d(0, 0, 0), ZuGePoint3d(2, 0, 0));
  // Both pointers start with a non-null dummy value that is never dereferenced, so the null checks
  // below prove that split itself writes its outputs even when it has nothing to return.
  ZuGeImpCurve3d* p1 = reinterpret_cast<ZuGeImpCurve3d*>(1);
  ZuGeImpCurve3d* p2 = reinterpret_cast<ZuGeImpCurve3d*>(1);
  // At an end of [0, 1] or outside it, one part would be empty, so split returns neither part.
  for (double at : {0.0, 1.0, -0.5, 1.5}) {
    segment.linearImp()->split(at, p1, p2);
    EXPECT_EQ(p1, nullptr) << at;
    EXPECT_EQ(p2, nullptr) << at;
  }
  segment.linearImp()->split(0.25, p1, p2);
  ASSERT_TRUE(p1 && p2);
  EXPECT_EQ(p1->kind(true), 23);
  // The parts are numbered afresh over [0, 1]. The split point 0.25 * 2 = 0.5 is therefore
  // parameter 1 of the first part and parameter 0 of the second.
  EXPECT_TRUE(p1->evalPoint(1.0).isEqualTo(ZuGePoint3d(0.5, 0, 0)));
  EXPECT_TRUE(p2->evalPoint(0.0).isEqualTo(ZuGePoint3d(0.5, 0, 0)));
  EXPECT_TRUE(p2->evalPoint(1.0).isEqualTo(ZuGePoint3d(2, 0, 0)));
  // The caller owns both parts. The pointers are then reused as outputs for the line below.
  delete p1;
  delete p2;
  // A line through the origin splits into two rays that meet at the split point.
  const ZuGeLine3d line(ZuGePoint3d(0, 0, 0), ZuGeVector3d(0, 0, 3));
  line.linearImp()->split(0.0, p1, p2);
  ASSERT_TRUE(p1 && p2);
  auto* r1 = static_cast<ZuGeImpLinearEnt3d*>(p1);
  auto* r2 = static_cast<ZuGeImpLinearEnt3d*>(p2);
  EXPECT_EQ(r1->kind(true), 27);
  EXPECT_EQ(r2->kind(true), 27);
  // The first part keeps the side below the split point and the second the side above, so each has
  // one bounded end.
  EXPECT_TRUE(r1->interval().isBoundedAbove() && !r1->interval().isBoundedBelow());
  EXPECT_TRUE(r2->interval().isBoundedBelow() && !r2->interval().isBoundedAbove());
  EXPECT_TRUE(r1->endPoint().isEqualTo(ZuGePoint3d()));
  EXPECT_TRUE(r2->startPoint().isEqualTo(ZuGePoint3d()));
  EXPECT_TRUE(r1->directionVector().isEqualTo(ZuGeVector3d(0, 0, 3)));
  // The direction is unchanged, so z = -5 has parameter -5/3 and lies on the first part, while z =
  // 5 has parameter 5/3 and lies past its end at 0.
  EXPECT_TRUE(r1->isOnCurve(ZuGePoint3d(0, 0, -5), GeometryTolerance));
  EXPECT_FALSE(r1->isOnCurve(ZuGePoint3d(0, 0, 5), GeometryTolerance));
  delete p1;
  delete p2;
  // reverseParam of a segment swaps its ends over [0, 1]; of a ray it flips the side.
  ZuGeLineSeg3d reversed(ZuGePoint3d(1, 0, 0), ZuGePoint3d(1, 4, 0));
  reversed.linearImp()->reverseParam();
  EXPECT_TRUE(reversed.startPoint().isEqualTo(ZuGePoint3d(1, 4, 0)));
  EXPECT_TRUE(reversed.endPoint().isEqualTo(ZuGePoint3d(1, 0, 0)));
  EXPECT_DOUBLE_EQ(reversed.linearImp()->interval().lowerBound(), 0.0);
  EXPECT_DOUBLE_EQ(reversed.linearImp()->interval().upperBound(), 1.0);
  ZuGeImpLinearEnt3d ray(ZuGePoint3d(5, 5, 5), ZuGeVector3d(1, 0, 0), true, false);
  // The direction becomes (-1, 0, 0) and the interval [0, inf) becomes (-inf, 0]. The point set
  // stays the same: parameter -2 gives x = 5 + 2 = 7.
  ray.reverseParam();
  EXPECT_TRUE(ray.interval().isBoundedAbove() && !ray.interval().isBoundedBelow());
  EXPECT_DOUBLE_EQ(ray.interval().upperBound(), 0.0);
  EXPECT_TRUE(ray.endPoint().isEqualTo(ZuGePoint3d(5, 5, 5)));
  EXPECT_TRUE(ray.evalPoint(-2.0).isEqualTo(ZuGePoint3d(7, 5, 5)));
  // Equality compares kinds, origins and directions, not intervals.
  const ZuGeLine3d l(ZuGePoint3d(), ZuGeVector3d(1, 0, 0));
  const ZuGeLineSeg3d s(ZuGePoint3d(), ZuGePoint3d(1, 0, 0));
  // Origin and direction agree here, so only the kind tells the line from the segment.
  EXPECT_FALSE(l.isEqualTo(s));
  ZuGeLineSeg3d shorter(ZuGePoint3d(), ZuGePoint3d(1, 0, 0));
  // Shrinks the interval to half without touching origin or direction, which leaves the two
  // segments equal.
  shorter.linearImp()->setInterval(ZuGeInterval(0.0, 0.5), true);
  EXPECT_TRUE(s.isEqualTo(shorter));
}

TEST(GeometryLine, ParameterTestsAtTheEnds) {
  const ZuGeLineSeg3d segment(ZuGePoint3d(0, 0, 0), ZuGePoint3d(1, 0, 0));
  const ZuGeImpLinearEnt3d& imp = *segment.linearImp();
  struct Case {
    double param;
    bool expected;
  };
  // The segment has length 1, so parameter and distance have the same scale. An overshoot of
  // 0.0005 passes the point tolerance of 1e-3, and one of 0.01 fails it.
  const ZuGeTol loose(1e-3, 1e-12);
  const Case cases[] = {{0.5, true},     {0.0, true},   {1.0, true},  {1.0005, true},
                        {-0.0005, true}, {1.01, false}, {-0.5, false}};
  for (const Case& c : cases) EXPECT_EQ(imp.isOn(c.param, loose), c.expected) << c.param;
  double param = -1;
  // This overload takes a point and also writes the parameter it found.
  EXPECT_TRUE(imp.isOn(ZuGePoint3d(0.25, 0, 0), param, GeometryTolerance));
  EXPECT_DOUBLE_EQ(param, 0.25);
  EXPECT_FALSE(imp.isOn(ZuGePoint3d(0.25, 1e-3, 0), param, GeometryTolerance));
  EXPECT_DOUBLE_EQ(imp.paramOf(ZuGePoint3d(3, 7, 7), GeometryTolerance), 3.0);  // not clamped
  // Walking a length of 2 backwards from 0.5 at unit speed gives 0.5 - 2 = -1.5. The result is not
  // held to the segment's interval.
  EXPECT_DOUBLE_EQ(imp.paramAtLength(0.5, 2.0, false, 0.0), -1.5);
  ZuGePlane carrier;
  EXPECT_TRUE(imp.isPlanar(carrier, GeometryTolerance));
  // A straight segment lies in many planes, so the test asks only that the one returned contains
  // the carrier line, probed here beyond the segment's end.
  EXPECT_TRUE(carrier.isOn(ZuGePoint3d(5, 0, 0)));
  ZuGeImpPointOnCurve3d poc;
  EXPECT_TRUE(imp.getNormalPoint(ZuGePoint3d(0.5, 3, 0), poc, GeometryTolerance));
  // The perpendicular foot is at x = 2, outside the segment. The call returns false but still
  // fills the record with the clamped end, as the next check shows.
  EXPECT_FALSE(imp.getNormalPoint(ZuGePoint3d(2, 3, 0), poc, GeometryTolerance));  // clamped at an end
  EXPECT_DOUBLE_EQ(poc.param(), 1.0);
}

TEST(GeometryLine, IntersectionsAndCrossingCodes) {
  const ZuGeLine3d a(ZuGePoint3d(0, 0, 0), ZuGeVector3d(1, 0, 0));
  const ZuGeLine3d b(ZuGePoint3d(2, -1, 0), ZuGeVector3d(0, 1, 0));
  struct Case {
    ZuGeVector3d reference;
    int codeA, codeB;
  };
  // (dA x dB) = +z: a positive reference gives 4/8, otherwise 8/4.
  for (const Case& c : {Case{{0, 0, 1}, 4, 8}, Case{{0, 0, -1}, 8, 4}, Case{{0, 0, 0}, 8, 4}}) {
    // A fresh set for each reference vector, so a count of 1 belongs to this round alone.
    ZuGeCurveIntersectionSet result;
    ASSERT_TRUE(a.linearImp()->intersectWith(*b.linearImp(), c.reference, result, GeometryTolerance));
    ASSERT_EQ(result.numIntersections(), 1);
    EXPECT_TRUE(result.getIntersectionPoint(0).isEqualTo(ZuGePoint3d(2, 0, 0)));
    double pa, pb;
    result.getIntersectionParams(0, pa, pb);
    // The lines cross at (2, 0, 0): two units along a, and one unit along b, which starts at y =
    // -1.
    EXPECT_DOUBLE_EQ(pa, 2.0);
    EXPECT_DOUBLE_EQ(pb, 1.0);
    int ca, cb;
    result.getCrossingCodes(0, ca, cb);
    EXPECT_EQ(ca, c.codeA);
    EXPECT_EQ(cb, c.codeB);
  }
  // Skew lines report nothing; so do segments that stop short.
  const ZuGeLine3d skew(ZuGePoint3d(2, -1, 1), ZuGeVector3d(0, 1, 0));
  ZuGeCurveIntersectionSet result;
  EXPECT_FALSE(a.linearImp()->intersectWith(*skew.linearImp(), ZuGeVector3d(0, 0, 1), result, GeometryTolerance));
  EXPECT_EQ(result.numIntersections(), 0);
  const ZuGeLineSeg3d shortA(ZuGePoint3d(0, 0, 0), ZuGePoint3d(1, 0, 0));
  // The crossing at x = 2 lies beyond this segment's end at x = 1, although the carrier lines do
  // meet.
  EXPECT_FALSE(shortA.linearImp()->intersectWith(*b.linearImp(), ZuGeVector3d(), result, GeometryTolerance));
  ZuGePoint3d x;
  EXPECT_TRUE(a.intersectWith(b, x));
  EXPECT_TRUE(x.isEqualTo(ZuGePoint3d(2, 0, 0)));
  EXPECT_FALSE(a.intersectWith(skew, x));
}

TEST(GeometryLine, BoundBlocksAndParameterRanges) {
  const ZuGeLineSeg3d segment(ZuGePoint3d(1, 2, 3), ZuGePoint3d(3, 2, 7));
  ZuGeImpBoundBlock3d box;
  // The last argument chooses an axis-aligned block (false) or one oriented along the segment
  // (true).
  segment.linearImp()->getBoundBlock(box, 3, segment.linearImp()->interval(), false);
  ZuGePoint3d lo, hi;
  box.getMinMaxPoints(lo, hi);
  // The block grows by 1e-8 on each side, so even the flat y extent gets a thickness.
  EXPECT_TRUE(nearRel(lo, Eigen::Vector3d(1 - 1e-8, 2 - 1e-8, 3 - 1e-8)));
  EXPECT_TRUE(nearRel(hi, Eigen::Vector3d(3 + 1e-8, 2 + 1e-8, 7 + 1e-8)));
  EXPECT_TRUE(box.isBox());
  ZuGeImpBoundBlock3d oriented;
  segment.linearImp()->getBoundBlock(oriented, 3, segment.linearImp()->interval(), true);
  ZuGePoint3d base;
  ZuGeVector3d s1, s2, s3;
  oriented.get(base, s1, s2, s3);
  EXPECT_FALSE(oriented.isBox());
  // The long side follows the segment, whose length is sqrt(4 + 16), and the three sides each grow
  // by 2e-8, giving 6e-8 in total. Summing the lengths avoids relying on the order in which the
  // sides come back.
  EXPECT_NEAR(eig(s1).norm() + eig(s2).norm() + eig(s3).norm(), std::sqrt(20.0) + 6e-8, 1e-12);
  // An unbounded line stands in at +-1e12.
  const ZuGeLine3d line(ZuGePoint3d(), ZuGeVector3d(1, 0, 0));
  ZuGeImpBoundBlock3d far;
  line.linearImp()->getBoundBlock(far, 3, line.linearImp()->interval(), false);
  far.getMinMaxPoints(lo, hi);
  // Doubles near 1e12 are about 1.2e-4 apart, so the 1e-8 margin is rounded away and the bound is
  // 1e12 itself.
  EXPECT_DOUBLE_EQ(lo.x, -1e12 - 1e-8);
  EXPECT_DOUBLE_EQ(hi.x, 1e12 + 1e-8);
  // The parameter range of a block covers its corners.
  getest::Random rng(24);
  for (int i = 0; i < 100; ++i) {
    const ZuGeLine3d probe(getest::point(rng.vec(5.0)), getest::vector(rng.vec(2.0)));
    // The three sides are random and in general not perpendicular, so the block is skewed.
    const ZuGeImpBoundBlock3d block(getest::point(rng.vec(5.0)), getest::vector(rng.vec(1.0)),
                                    getest::vector(rng.vec(1.0)), getest::vector(rng.vec(1.0)));
    ZuGeInterval range(1e-12);
    probe.linearImp()->getParamRangeOfBlock(block, range);
    ZuGePoint3d corners[8];
    block.getCorners(corners);
    const Eigen::Vector3d o = eig(probe.linearImp()->origin()), d = eig(probe.linearImp()->directionVector());
    for (const ZuGePoint3d& c : corners) {
      // The corner's parameter on the line, by projection. A block is the convex hull of its
      // corners, so a range that holds all eight parameters holds those of the whole block. How
      // tight the range is goes unchecked.
      const double t = (eig(c) - o).dot(d) / d.squaredNorm();
      EXPECT_GE(t, range.lowerBound() - 1e-12);
      EXPECT_LE(t, range.upperBound() + 1e-12);
    }
  }
}

TEST(GeometryLine, ProjectionOffsetAndTwoDimensionalForm) {
  const ZuGeImpPlanarEnt floor(ZuGePoint3d(), ZuGeVector3d(0, 0, 1));
  const ZuGeLineSeg3d slanted(ZuGePoint3d(0, 0, 1), ZuGePoint3d(1, 1, 3));
  ZuGeImpEntity3d* image = slanted.linearImp()->orthoProject(floor, ZuGeVector3d(0, 0, 1), GeometryTolerance);
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->kind(true), 23);
  // Projecting along z drops the height, so the end (1, 1, 3) lands on (1, 1, 0).
  EXPECT_TRUE(static_cast<ZuGeImpLinearEnt3d*>(image)->endPoint().isEqualTo(ZuGePoint3d(1, 1, 0)));
  delete image;
  const ZuGeLineSeg3d vertical(ZuGePoint3d(2, 3, 1), ZuGePoint3d(2, 3, 5));
  image = vertical.linearImp()->orthoProject(floor, ZuGeVector3d(0, 0, 1), GeometryTolerance);
  ASSERT_NE(image, nullptr);
  // A segment parallel to the projection direction shrinks to a point, so the entity returned is
  // of another kind and must not be cast to a linear one.
  EXPECT_EQ(image->kind(true), 5);
  EXPECT_TRUE(image->isOn(ZuGePoint3d(2, 3, 0), GeometryTolerance));
  delete image;
  ZuGeImpCurve3d* offset =
      slanted.linearImp()->offset(2.0, ZuGeVector3d(0, 0, 1), nullptr, nullptr, 0, GeometryTolerance);
  ASSERT_NE(offset, nullptr);
  // The offset moves the line by 2 at right angles to itself, so points with equal parameters are
  // 2 apart.
  EXPECT_NEAR(offset->evalPoint(0.0).distanceTo(ZuGePoint3d(0, 0, 1)), 2.0, 1e-12);
  // The offset curve remembers the address of the curve it was made from. A curve not made by an
  // offset answers null.
  EXPECT_EQ(offset->offsetSource(), slanted.linearImp());
  EXPECT_EQ(slanted.linearImp()->offsetSource(), nullptr);
  delete offset;
  const ZuGeLine2d line2d(ZuGePoint2d(1, 2), ZuGeVector2d(0, 1));
  ASSERT_NE(line2d.imp, nullptr);
  EXPECT_EQ(line2d.imp->storedKind(), -18);
  EXPECT_EQ(line2d.imp->owner(), &line2d);
  // The 2d line is held as a 3d one with z = 0: three units along y from (1, 2).
  EXPECT_TRUE(line2d.linearImp()->evalPoint(3.0).isEqualTo(ZuGePoint3d(1, 5, 0)));
  ZuGeLine3d line3d(ZuGePoint3d(1, 1, 1), ZuGeVector3d(0, 1, 1));
  // Converts the existing implementation in place. The stored kind turns to the 2d form and the
  // origin's z becomes 0; converting back restores the 3d kind.
  line3d.linearImp()->convertTo2d(&line3d);
  EXPECT_EQ(line3d.imp()->storedKind(), -18);
  EXPECT_EQ(line3d.linearImp()->origin().z, 0.0);
  line3d.linearImp()->convertTo3d(&line3d);
  EXPECT_EQ(line3d.imp()->storedKind(), 19);
}

}  // namespace

namespace {

TEST(GeometryLine, IntervalFormsAndResets) {
  ZuGeImpLinearEnt3d segment(ZuGePoint3d(), ZuGePoint3d(2, 0, 0), true, true);
  // Wider than the natural [0, 1], so the extend flags and the later reset both have something to
  // change.
  segment.setInterval(ZuGeInterval(-1.0, 3.0), false);
  struct Case {
    bool extendLower, extendUpper;
    bool below, above;
  };
  for (const Case& c : {Case{false, false, true, true}, Case{true, false, false, true}, Case{false, true, true, false},
                        Case{true, true, false, false}}) {
    ZuGeInterval range(1e-12);
    // An extend flag opens its side in the answer only. The stored interval stays, as the
    // following rounds need.
    segment.getInterval(range, c.extendLower, c.extendUpper);
    EXPECT_EQ(range.isBoundedBelow(), c.below);
    EXPECT_EQ(range.isBoundedAbove(), c.above);
    if (c.below) {
      EXPECT_EQ(range.lowerBound(), -1.0);
    }
    if (c.above) {
      EXPECT_EQ(range.upperBound(), 3.0);
    }
  }
  EXPECT_EQ(segment.kind(true), 23);  // the interval does not change the kind
  // The reset goes back to [0, 1] because both sides are bounded at this moment.
  segment.resetInterval();
  EXPECT_TRUE(segment.interval() == ZuGeInterval(0.0, 1.0));
  ZuGeImpLinearEnt3d ray(ZuGePoint3d(), ZuGeVector3d(1, 0, 0), false, true);
  ray.setInterval(ZuGeInterval(), false);
  // The ray was built with an upper bound, but its current interval is unbounded, and it stays so.
  // The reset goes by the present interval, not by the constructor's flags.
  ray.resetInterval();
  EXPECT_TRUE(ray.interval().isUnbounded());
  ZuGeInterval above(1e-12);
  above.set(false, 4.0);
  ray.setInterval(above, true);
  // With only the upper side bounded, the bound moves from 4 back to 0.
  ray.resetInterval();
  EXPECT_TRUE(ray.interval().isBoundedAbove() && !ray.interval().isBoundedBelow());
  EXPECT_EQ(ray.interval().upperBound(), 0.0);
  // The ray's one end is its start and end point for the generic readers.
  ZuGePoint3d start(9, 9, 9), end(8, 8, 8);
  ray.getInterval(above, start, end);
  EXPECT_TRUE(start.isEqualTo(ZuGePoint3d(9, 9, 9)));  // an unbounded end is left alone
  EXPECT_TRUE(end.isEqualTo(ZuGePoint3d()));
  // The constructor without geometry: bounded at 0 on the side asked for.
  const ZuGeImpLinearEnt3d endOnly(false, true);
  EXPECT_TRUE(endOnly.interval().isBoundedAbove());
  EXPECT_EQ(endOnly.interval().upperBound(), 0.0);
  EXPECT_EQ(endOnly.kind(true), 27);
  EXPECT_EQ(ZuGeImpLinearEnt3d(false, false).kind(true), 19);
}

TEST(GeometryLine, ClosestPointsToSurfacesAndLineRelations) {
  const ZuGePlane floor(ZuGePoint3d(0, 0, 1), ZuGeVector3d(0, 0, 1));
  const ZuGeLineSeg3d segment(ZuGePoint3d(0, 0, 4), ZuGePoint3d(3, 0, 2));
  ZuGePoint3d onSurface;
  // The carrier line has height 4 - 2t and would reach the plane z = 1 at t = 1.5. The segment
  // stops at t = 1, which leaves its end (3, 0, 2) one unit above the plane.
  const ZuGePoint3d onSegment = segment.linearImp()->closestPointTo(*floor.planarImp(), onSurface, GeometryTolerance);
  EXPECT_TRUE(onSegment.isEqualTo(ZuGePoint3d(3, 0, 2)));
  EXPECT_TRUE(onSurface.isEqualTo(ZuGePoint3d(3, 0, 1)));
  EXPECT_DOUBLE_EQ(segment.linearImp()->distanceTo(*floor.planarImp(), GeometryTolerance), 1.0);
  // The hand-off to the surface fills both records.
  ZuGeImpPointOnCurve3d onCurve;
  ZuGeImpPointOnSurface onPlane;
  segment.linearImp()->getClosestPointTo(*floor.planarImp(), onCurve, onPlane, GeometryTolerance);
  EXPECT_EQ(onCurve.curve(), segment.linearImp());
  EXPECT_DOUBLE_EQ(onCurve.param(), 1.0);
  EXPECT_TRUE(onPlane.point().isEqualTo(ZuGePoint3d(3, 0, 1)));
  EXPECT_EQ(onPlane.surface(), floor.planarImp());
  // The same distance asked from the surface's side has to agree.
  EXPECT_DOUBLE_EQ(floor.planarImp()->distanceTo(*segment.linearImp(), GeometryTolerance), 1.0);
  // Distances between curves and to points.
  const ZuGeLine3d other(ZuGePoint3d(0, 5, 0), ZuGeVector3d(0, 0, 1));
  // The segment lies in y = 0 and the other line at x = 0, y = 5, so the nearest point is the
  // segment's start.
  EXPECT_DOUBLE_EQ(segment.linearImp()->distanceTo(*other.linearImp(), GeometryTolerance), 5.0);
  // In the plane y = 0 the carrier is 2x + 3z = 12, at distance 12 / sqrt(13) from the origin. The
  // foot has parameter 8/13, inside the segment.
  EXPECT_DOUBLE_EQ(segment.linearImp()->distanceTo(ZuGePoint3d(0, 0, 0), GeometryTolerance), 12.0 / std::sqrt(13.0));
  // Colinear, on a plane, projected closest points.
  const ZuGeImpLinearEnt3d along(ZuGePoint3d(6, 0, 0), ZuGeVector3d(-1.5, 0, 1), false, false);
  EXPECT_TRUE(segment.linearImp()->isColinearTo(along, GeometryTolerance));
  EXPECT_FALSE(segment.linearImp()->isColinearTo(*other.linearImp(), GeometryTolerance));
  const ZuGeImpLinearEnt3d inFloor(ZuGePoint3d(0, 0, 1), ZuGeVector3d(1, 1, 0), false, false);
  EXPECT_TRUE(inFloor.isOnPlane(*floor.planarImp(), GeometryTolerance));
  EXPECT_FALSE(segment.linearImp()->isOnPlane(*floor.planarImp(), GeometryTolerance));
  // The point is moved along (1, 0, 0) until it meets the line x = 0, y = 5, which changes only
  // its x.
  const ZuGePoint3d projected =
      other.linearImp()->projClosestPointTo(ZuGePoint3d(3, 5, 7), ZuGeVector3d(1, 0, 0), GeometryTolerance);
  EXPECT_TRUE(projected.isEqualTo(ZuGePoint3d(0, 5, 7)));
  bool sameDirection = false;
  EXPECT_TRUE(segment.linearImp()->isCoincident(along, sameDirection, GeometryTolerance));
  EXPECT_FALSE(sameDirection);
}

}  // namespace
