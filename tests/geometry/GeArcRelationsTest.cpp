// Arcs against lines and other arcs: closest pairs against dense sampling,
// intersections against closed forms with their crossing codes, and offsets.
#include <gtest/gtest.h>

#include <numbers>

#include "geometry/GeCurveIntersectionSet.h"
#include "geometry/GeEllipArc3d.h"
#include "geometry/GeLinearEnt3d.h"
#include "geometry/GePlane.h"
#include "geometry/GePointEnt3d.h"
#include "geometry/GeTestSupport.h"

using getest::eig;

namespace {

constexpr double kPi = std::numbers::pi;

// Least distance between a circle and a segment [p, q] (or a whole line) by
// dense sampling of the circle and the line's closed-form foot, refined by
// golden sections around the best sample.
double sampledCircleLine(const ZuGeImpEllipArc3d& arc, const Eigen::Vector3d& p, const Eigen::Vector3d& q,
                         bool segment) {
  auto dist = [&](double t) {
    const Eigen::Vector3d x = eig(arc.evalPoint(t));
    const Eigen::Vector3d d = q - p;
    double s = (x - p).dot(d) / d.squaredNorm();
    if (segment) s = std::clamp(s, 0.0, 1.0);
    return (x - (p + s * d)).norm();
  };
  constexpr int n = 20000;
  double best = 1e300;
  int at = 0;
  for (int i = 0; i <= n; ++i) {
    const double d = dist(2 * kPi * i / n);
    if (d < best) best = d, at = i;
  }
  double lo = 2 * kPi * (at - 1) / n, hi = 2 * kPi * (at + 1) / n;
  for (int k = 0; k < 200; ++k) {
    const double m1 = lo + (hi - lo) * 0.381966, m2 = lo + (hi - lo) * 0.618034;
    if (dist(m1) < dist(m2)) hi = m2;
    else lo = m1;
  }
  return std::min(best, dist(0.5 * (lo + hi)));
}

bool hasCodes(const ZuGeCurveIntersectionSet& set, int i, int a, int b) {
  int ca = 0, cb = 0;
  set.getCrossingCodes(i, ca, cb);
  return ca == a && cb == b;
}

}  // namespace

TEST(GeArcRelations, LineClosestPairsMatchDenseSampling) {
  getest::Random rnd(17);
  for (int i = 0; i < 120; ++i) {
    ZuGeCircArc3d circle(getest::point(rnd.vec(1)), getest::vector(rnd.unit()), rnd.uniform(0.2, 3));
    const Eigen::Vector3d p = rnd.vec(3), q = p + rnd.vec(3);
    const bool segment = i % 2 == 0;
    ZuGeImpLinearEnt3d line(getest::point(p), getest::point(q), segment, segment);
    ZuGePoint3d onLine;
    const ZuGePoint3d onArc = circle.arcImp()->closestPointTo(line, onLine, GeometryTolerance);
    const double reference = sampledCircleLine(*circle.arcImp(), p, q, segment);
    EXPECT_NEAR(onArc.distanceTo(onLine), reference, 1e-7) << i;
    EXPECT_TRUE(line.isOn(onLine, ZuGeTol(1e-9, 1e-9)));
  }
  // A line along the axis: every rim point is r away.
  ZuGeCircArc3d circle(ZuGePoint3d(), zAxis3d, 2.0);
  ZuGeImpLinearEnt3d axis(ZuGePoint3d(), zAxis3d, false, false);
  ZuGePoint3d onAxis;
  EXPECT_NEAR(circle.arcImp()->closestPointTo(axis, onAxis, GeometryTolerance).distanceTo(onAxis), 2.0, 1e-9);
}

TEST(GeArcRelations, LineIntersectionsAndCodes) {
  ZuGeCircArc3d circle(ZuGePoint3d(1, 1, 0), zAxis3d, 2.0);
  const ZuGeImpEllipArc3d& arc = *circle.arcImp();
  const ZuGeVector3d up = zAxis3d;
  {
    // Through the centre, in the plane: two transversal points.
    ZuGeImpLinearEnt3d line(ZuGePoint3d(1, 1, 0), ZuGeVector3d(1, 0, 0), false, false);
    ZuGeCurveIntersectionSet set;
    ASSERT_TRUE(arc.intersectWith(line, up, set, GeometryTolerance));
    ASSERT_EQ(set.numIntersections(), 2);
    for (int i = 0; i < 2; ++i) {
      const ZuGePoint3d p = set.getIntersectionPoint(i);
      EXPECT_NEAR(std::fabs(p.x - 1), 2.0, 1e-12);
      EXPECT_NEAR(p.y, 1.0, 1e-12);
      EXPECT_TRUE(hasCodes(set, i, 4, 8) || hasCodes(set, i, 8, 4));
    }
    EXPECT_FALSE(hasCodes(set, 0, 4, 8) == hasCodes(set, 1, 4, 8));
  }
  {
    // Tangent: one point with tangency codes.
    ZuGeImpLinearEnt3d line(ZuGePoint3d(0, 3, 0), ZuGeVector3d(1, 0, 0), false, false);
    ZuGeCurveIntersectionSet set;
    ASSERT_TRUE(arc.intersectWith(line, up, set, GeometryTolerance));
    ASSERT_EQ(set.numIntersections(), 1);
    EXPECT_NEAR(set.getIntersectionPoint(0).x, 1.0, 1e-9);
    int a = 0, b = 0;
    set.getCrossingCodes(0, a, b);
    EXPECT_TRUE((a == 16 || a == 32) && (b == 16 || b == 32)) << a << " " << b;
  }
  {
    // Along the axis through the centre: nothing.
    ZuGeImpLinearEnt3d line(ZuGePoint3d(1, 1, 0), zAxis3d, false, false);
    ZuGeCurveIntersectionSet set;
    EXPECT_FALSE(arc.intersectWith(line, up, set, GeometryTolerance));
  }
  // Random in-plane lines against the closed form: two points when the line
  // passes closer to the centre than the radius, each on both curves.
  getest::Random rnd(4);
  for (int i = 0; i < 100; ++i) {
    const Eigen::Vector3d p(rnd.uniform(-4, 4), rnd.uniform(-4, 4), 0);
    const double angle = rnd.uniform(0, kPi);
    const Eigen::Vector3d d(std::cos(angle), std::sin(angle), 0);
    ZuGeImpLinearEnt3d line(getest::point(p), getest::vector(d), false, false);
    ZuGeCurveIntersectionSet set;
    arc.intersectWith(line, up, set, GeometryTolerance);
    const Eigen::Vector3d c(1, 1, 0);
    const double gap = ((c - p) - d * d.dot(c - p)).norm();
    if (std::fabs(gap - 2.0) < 1e-6) continue;
    ASSERT_EQ(set.numIntersections(), gap < 2.0 ? 2 : 0) << i;
    for (int k = 0; k < set.numIntersections(); ++k) {
      const Eigen::Vector3d x = eig(set.getIntersectionPoint(k));
      EXPECT_NEAR((x - c).norm(), 2.0, 1e-9);
      EXPECT_NEAR(((x - p) - d * d.dot(x - p)).norm(), 0.0, 1e-9);
    }
  }
}

TEST(GeArcRelations, CircleIntersections) {
  const ZuGeVector3d up = zAxis3d;
  ZuGeCircArc3d a(ZuGePoint3d(), zAxis3d, 2.0);
  {
    ZuGeCircArc3d b(ZuGePoint3d(3, 0, 0), zAxis3d, 2.0);
    ZuGeCurveIntersectionSet set;
    ASSERT_TRUE(a.arcImp()->intersectWith(*b.arcImp(), up, set, GeometryTolerance));
    ASSERT_EQ(set.numIntersections(), 2);
    for (int i = 0; i < 2; ++i) {
      const ZuGePoint3d p = set.getIntersectionPoint(i);
      EXPECT_NEAR(p.x, 1.5, 1e-12);
      EXPECT_NEAR(std::fabs(p.y), std::sqrt(4 - 2.25), 1e-12);
      EXPECT_TRUE(hasCodes(set, i, 4, 8) || hasCodes(set, i, 8, 4));
    }
  }
  {
    // External touch.
    ZuGeCircArc3d b(ZuGePoint3d(3, 0, 0), zAxis3d, 1.0);
    ZuGeCurveIntersectionSet set;
    ASSERT_TRUE(a.arcImp()->intersectWith(*b.arcImp(), up, set, GeometryTolerance));
    ASSERT_EQ(set.numIntersections(), 1);
    EXPECT_NEAR(set.getIntersectionPoint(0).x, 2.0, 1e-9);
    int ca = 0, cb = 0;
    set.getCrossingCodes(0, ca, cb);
    EXPECT_TRUE((ca == 16 || ca == 32) && (cb == 16 || cb == 32));
  }
  {
    // Perpendicular planes: the circle in the XZ plane about (-1, 0, 0) of
    // radius 1 meets the first circle only at (-2, 0, 0).
    ZuGeCircArc3d c(ZuGePoint3d(-1, 0, 0), yAxis3d, 1.0);
    ZuGeCurveIntersectionSet set;
    a.arcImp()->intersectWith(*c.arcImp(), up, set, GeometryTolerance);
    ASSERT_EQ(set.numIntersections(), 1);
    EXPECT_NEAR(set.getIntersectionPoint(0).distanceTo(ZuGePoint3d(-2, 0, 0)), 0.0, 1e-9);
    EXPECT_TRUE(hasCodes(set, 0, 4, 8) || hasCodes(set, 0, 8, 4));
  }
  {
    // Same centre and radius: the common arcs are overlaps.
    ZuGeCircArc3d b(ZuGePoint3d(), zAxis3d, 2.0);
    ZuGeCurveIntersectionSet set;
    EXPECT_TRUE(a.arcImp()->intersectWith(*b.arcImp(), up, set, GeometryTolerance));
    EXPECT_GE(set.numOverlaps() + set.numIntersections(), 1);
  }
}

TEST(GeArcRelations, CircleOffsets) {
  ZuGeCircArc3d circle(ZuGePoint3d(1, 2, 3), zAxis3d, 2.0);
  const ZuGeImpEllipArc3d& arc = *circle.arcImp();
  GeometryArray<double> starts, ends;
  const struct {
    double d, radius;
    bool inverted;
  } cases[] = {{0.5, 1.5, false}, {-1.0, 3.0, false}, {3.0, 1.0, true}, {2.0, 0.0, false}};
  for (const auto& k : cases) {
    ZuGeImpCurve3d* result = arc.offset(k.d, zAxis3d, &starts, &ends, 0, GeometryTolerance);
    ASSERT_NE(result, nullptr);
    ASSERT_TRUE(result->isKindOf(geKindEllipArc));
    const auto* copy = static_cast<const ZuGeImpEllipArc3d*>(result);
    EXPECT_NEAR(copy->majorRadius(), k.radius, 1e-12);
    EXPECT_EQ(result->offsetSource(), &arc);
    EXPECT_EQ(starts.length(), k.inverted ? 1 : 0);
    // Each offset point is its base point moved by d towards the centre
    // (the plane normal agrees with the circle's).
    if (k.radius > 0) {
      for (double t : {0.0, 1.0, 4.0}) {
        const Eigen::Vector3d base = eig(arc.evalPoint(t)), c = eig(arc.centre());
        const Eigen::Vector3d expected = base - k.d * (base - c).normalized();
        EXPECT_TRUE(getest::nearRel(result->evalPoint(t), expected, 1e-12));
        EXPECT_NEAR(result->evalPoint(t).distanceTo(arc.centre()), k.radius, 1e-12);
      }
    } else {
      int kind = 0;
      EXPECT_TRUE(result->isDegenerate(kind, GeometryTolerance));
      EXPECT_EQ(kind, geKindPosition);
    }
    delete result;
  }
}

TEST(GeArcRelations, UnprojectingAPointFindsItsArcParameter) {
  // A tilted ellipse seen along a slanted direction on the XY plane.
  ZuGeImpEllipArc3d arc;
  arc.set(ZuGePoint3d(1, 2, 3), ZuGeVector3d(1, 0, 0.5), ZuGeVector3d(0, 1, 0), 2.0, 1.0);
  const ZuGeImpPlanarEnt plane(ZuGePoint3d(), zAxis3d);
  const Eigen::Vector3d dir(0.2, -0.1, 1.0);
  for (double t : {0.0, 1e-9, 0.7, 3.14159265358979, 3.1415926, 4.5, 6.2}) {
    const Eigen::Vector3d p = eig(arc.evalPoint(t));
    // Its shadow along dir on z = 0.
    const Eigen::Vector3d shadow = p - dir * (p.z() / dir.z());
    ZuGeImpPosition3d at(getest::point(shadow));
    ZuGeImpPointOnCurve3d source, out;
    ZuGeImpLinearEnt3d carrier(getest::point(shadow), ZuGeVector3d(1, 0, 0), false, false);
    source.setCurve(&carrier);
    source.setParam(0.0, getest::point(shadow));
    arc.unprojectPoint(source, plane, getest::vector(dir), out, GeometryTolerance);
    ASSERT_EQ(out.curve(), &arc);
    EXPECT_TRUE(getest::nearRel(out.point(), p, 1e-9)) << t;
  }
  // Seen edge-on the projection is flat: no answer.
  ZuGeImpPointOnCurve3d source(arc, 0.0), out;
  arc.unprojectPoint(source, ZuGeImpPlanarEnt(ZuGePoint3d(), ZuGeVector3d(0, 1, 0)), ZuGeVector3d(0, 0, 1), out,
                     GeometryTolerance);
  EXPECT_EQ(out.curve(), nullptr);
}

TEST(GeArcRelations, ProjectedPairOfTwoCirclesSeenFromAbove) {
  // Two circles at different heights, seen along z: their shadows are the
  // coplanar circles about (0, 0) and (5, 0) of radii 1 and 2.
  ZuGeCircArc3d a(ZuGePoint3d(0, 0, 3), ZuGeVector3d(0, 0, 1), 1.0);
  ZuGeCircArc3d b(ZuGePoint3d(5, 0, -2), ZuGeVector3d(0, 0, 1), 2.0);
  ZuGeImpPointOnCurve3d pa, pb;
  a.arcImp()->getProjClosestPointTo(*b.arcImp(), zAxis3d, pa, pb, GeometryTolerance);
  ASSERT_EQ(pa.curve(), a.arcImp());
  EXPECT_TRUE(getest::nearRel(pa.point(), Eigen::Vector3d(1, 0, 3), 1e-7));
  EXPECT_TRUE(getest::nearRel(pb.point(), Eigen::Vector3d(3, 0, -2), 1e-7));
}

namespace {

ZuGePoint3d projectAlong(const ZuGePoint3d& p, const ZuGePoint3d& origin, const ZuGeVector3d& normal,
                         const ZuGeVector3d& direction) {
  return p - direction * ((p - origin).dotProduct(normal) / direction.dotProduct(normal));
}

}  // namespace

// The projection of an arc onto a plane along a direction: point for point
// the projection of the arc at the same parameter, with perpendicular axes,
// for full and partial arcs, orthogonal and oblique directions (including
// ones that turn the arc over), tilted planes and near-circles.
TEST(GeArcRelations, ProjectionsOntoPlanesMatchProjectedPoints) {
  getest::Random rnd(44);
  int checked = 0;
  for (int k = 0; k < 60; ++k) {
    const ZuGeVector3d major = getest::vector(rnd.unit());
    const ZuGeVector3d minor = major.crossProduct(getest::vector(rnd.unit())).normal();
    const double ra = rnd.uniform(0.5, 3), rb = k % 10 == 0 ? ra : rnd.uniform(0.2, ra);
    const double start = rnd.uniform(-4, 4), sweep = k % 3 == 0 ? 2 * kPi : rnd.uniform(0.3, 6);
    ZuGeImpEllipArc3d arc;
    arc.set(getest::point(rnd.vec(5)), major, minor, ra, rb, start, start + sweep);
    const ZuGeVector3d n = getest::vector(rnd.unit());
    ZuGeVector3d dir = k % 4 == 0 ? n : getest::vector(rnd.unit());
    if (std::fabs(dir.normal().dotProduct(n)) < 0.2 || std::fabs(dir.normal().dotProduct(arc.normal())) < 0.05)
      continue;
    const ZuGePoint3d o = getest::point(rnd.vec(5));
    const ZuGeImpPlanarEnt plane(o, n);
    ZuGeImpEntity3d* image = arc.orthoProject(plane, dir, GeometryTolerance);
    ASSERT_NE(image, nullptr) << k;
    ASSERT_TRUE(image->isKindOf(geKindEllipArc)) << k;
    const auto& e = static_cast<const ZuGeImpEllipArc3d&>(*image);
    EXPECT_GE(e.majorRadius(), e.minorRadius() - 1e-12) << k;
    EXPECT_NEAR(e.majorAxis().dotProduct(e.minorAxis()), 0.0, 1e-9) << k;
    for (int i = 0; i <= 50; ++i) {
      const double t = start + sweep * i / 50;
      const ZuGePoint3d expected = projectAlong(arc.evalPoint(t), o, n, dir);
      EXPECT_NEAR(e.evalPoint(t).distanceTo(expected), 0.0, 1e-9 * (1 + expected.asVector().length())) << k << " " << i;
    }
    ++checked;
    delete image;
  }
  EXPECT_GT(checked, 30);
}

TEST(GeArcRelations, EdgeOnAndDegenerateProjections) {
  const ZuGeImpPlanarEnt ground(ZuGePoint3d(0, 0, -1), zAxis3d);
  // A vertical circle seen from above: the segment across it.
  ZuGeImpEllipArc3d upright;
  upright.set(ZuGePoint3d(1, 2, 3), xAxis3d, zAxis3d, 2.0, 2.0);
  struct Case {
    const char* name;
    double start, end;
    double x0, x1;  // the expected segment's x range on the line y = 2
  } cases[] = {
      {"full", 0.0, 2 * kPi, -1, 3},
      {"upper half", 0.0, kPi, -1, 3},
      {"quarter", 0.0, kPi / 2, 1, 3},
      {"short piece", 0.5, 1.0, 1 + 2 * std::cos(1.0), 1 + 2 * std::cos(0.5)},
  };
  for (const Case& c : cases) {
    upright.setAngles(c.start, c.end, false);
    ZuGeImpEntity3d* image = upright.orthoProject(ground, zAxis3d, GeometryTolerance);
    ASSERT_NE(image, nullptr) << c.name;
    ASSERT_TRUE(image->isKindOf(geKindLinearEnt)) << c.name;
    const auto& s = static_cast<const ZuGeImpLinearEnt3d&>(*image);
    double lo = std::min(s.startPoint().x, s.endPoint().x), hi = std::max(s.startPoint().x, s.endPoint().x);
    EXPECT_NEAR(lo, c.x0, 1e-12) << c.name;
    EXPECT_NEAR(hi, c.x1, 1e-12) << c.name;
    EXPECT_NEAR(s.startPoint().y, 2.0, 1e-12);
    EXPECT_NEAR(s.endPoint().z, -1.0, 1e-12);
    delete image;
  }
  // A short arc of a large circle shrinks to its own point, far from the centre.
  ZuGeImpEllipArc3d tiny;
  tiny.set(ZuGePoint3d(), xAxis3d, yAxis3d, 1000.0, 1000.0, 0.0, 1e-15);
  ZuGeImpEntity3d* point = tiny.orthoProject(ground, zAxis3d, GeometryTolerance);
  ASSERT_NE(point, nullptr);
  ASSERT_TRUE(point->isKindOf(geKindPosition));
  EXPECT_NEAR(static_cast<ZuGeImpPosition3d*>(point)->point().distanceTo(ZuGePoint3d(1000, 0, -1)), 0.0, 1e-9);
  delete point;
  // A flat ellipse is its segment.
  ZuGeImpEllipArc3d flat;
  flat.set(ZuGePoint3d(0, 0, 4), xAxis3d, yAxis3d, 2.0, 0.0);
  ZuGeImpEntity3d* line = flat.orthoProject(ground, ZuGeVector3d(0, 1, 1), GeometryTolerance);
  ASSERT_NE(line, nullptr);
  ASSERT_TRUE(line->isKindOf(geKindLinearEnt));
  EXPECT_TRUE(line->isOn(ZuGePoint3d(2, -5, -1), GeometryTolerance));
  EXPECT_TRUE(line->isOn(ZuGePoint3d(-2, -5, -1), GeometryTolerance));
  delete line;
  // Along a direction within the target plane there is no image.
  EXPECT_EQ(upright.orthoProject(ground, xAxis3d, GeometryTolerance), nullptr);
}
