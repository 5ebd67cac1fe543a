// Polylines: chord-length knots, evaluation, locating points, splitting, and
// point, projected and two-curve closest points against brute force.
#include <gtest/gtest.h>

#include <vector>

#include "geometry/GeBoundBlock3d.h"
#include "geometry/GeEllipArc3d.h"
#include "geometry/GeLinearEnt3d.h"
#include "geometry/GePlane.h"
#include "geometry/GePointEnt3d.h"
#include "geometry/GePolyline3d.h"
#include "geometry/GeTestSupport.h"

using getest::eig;

namespace {

ZuGeImpPolyline3d corner() {
  const ZuGePoint3d v[] = {{0, 0, 0}, {3, 0, 0}, {3, 4, 0}};
  return ZuGeImpPolyline3d(v, 3);
}

// Distance from q to segment [a, b], closed form.
double segmentDistance(const Eigen::Vector3d& q, const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
  const Eigen::Vector3d d = b - a;
  const double t = d.squaredNorm() > 0 ? std::clamp((q - a).dot(d) / d.squaredNorm(), 0.0, 1.0) : 0.0;
  return (q - (a + t * d)).norm();
}

}  // namespace

TEST(GePolyline, KnotsEvaluationAndLocating) {
  const ZuGeImpPolyline3d p = corner();
  ASSERT_EQ(p.numKnots(), 3);
  EXPECT_EQ(p.knotAt(1), 3.0);
  EXPECT_EQ(p.knotAt(2), 7.0);
  GeometryArray<ZuGeVector3d> d;
  const ZuGePoint3d at5 = p.evalPoint(5.0, 1, d);
  EXPECT_TRUE(getest::nearRel(at5, Eigen::Vector3d(3, 2, 0)));
  ASSERT_EQ(d.length(), 1);
  EXPECT_TRUE(getest::nearRel(d[0], Eigen::Vector3d(0, 1, 0)));
  const struct {
    ZuGePoint3d point;
    double param;
  } cases[] = {{{3, 0, 0}, 3.0}, {{4, 0, 0}, -1.0}, {{1, 1e-11, 0}, 1.0}, {{3, 4, 0}, 7.0}, {{0, 0, 0}, 0.0}};
  for (const auto& k : cases) EXPECT_NEAR(p.paramOf(k.point, GeometryTolerance), k.param, 1e-12);
  EXPECT_TRUE(p.isOn(7 + 5e-11, GeometryTolerance));
  EXPECT_FALSE(p.isOn(7.1, GeometryTolerance));
  EXPECT_NEAR(p.length(0, 7, 0), 7.0, 1e-15);
}

TEST(GePolyline, SplitPiecesKeepKnots) {
  const ZuGeImpPolyline3d p = corner();
  ZuGeImpCurve3d *a = nullptr, *b = nullptr;
  p.split(1.5, a, b);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  auto* first = static_cast<ZuGeImpPolyline3d*>(a);
  auto* second = static_cast<ZuGeImpPolyline3d*>(b);
  ASSERT_EQ(first->numVertices(), 2);
  ASSERT_EQ(second->numVertices(), 3);
  EXPECT_TRUE(getest::nearRel(first->vertexAt(1), Eigen::Vector3d(1.5, 0, 0)));
  EXPECT_TRUE(getest::nearRel(second->vertexAt(0), Eigen::Vector3d(1.5, 0, 0)));
  // The pieces evaluate at the parent's parameters.
  for (double s : {0.0, 0.7, 1.5}) EXPECT_TRUE(getest::nearRel(first->evalPoint(s), eig(p.evalPoint(s))));
  for (double s : {1.5, 3.0, 6.0, 7.0}) EXPECT_TRUE(getest::nearRel(second->evalPoint(s), eig(p.evalPoint(s))));
  delete a;
  delete b;
  // One vertex: the span search answers -1 and evaluation stays at the vertex.
  const ZuGePoint3d lone[] = {{1, 2, 3}};
  const ZuGeImpPolyline3d dot(lone, 1);
  EXPECT_EQ(dot.findKnotSpan(0.0), -1);
  GeometryArray<ZuGeVector3d> d;
  EXPECT_TRUE(getest::nearRel(dot.evalPoint(5.0, 1, d), Eigen::Vector3d(1, 2, 3)));
  EXPECT_TRUE(d[0].isZeroLength());
}

TEST(GePolyline, ClosestPointsMatchBruteForce) {
  getest::Random rnd(21);
  for (int k = 0; k < 150; ++k) {
    const int n = 20 + k % 41;
    std::vector<ZuGePoint3d> v;
    for (int i = 0; i < n; ++i) v.push_back(getest::point(rnd.vec(5)));
    const ZuGeImpPolyline3d p(v.data(), n);
    const Eigen::Vector3d q = rnd.vec(6);
    double reference = 1e300;
    for (int i = 0; i + 1 < n; ++i) reference = std::min(reference, segmentDistance(q, eig(v[i]), eig(v[i + 1])));
    const ZuGePoint3d c = p.closestPointTo(getest::point(q), GeometryTolerance);
    EXPECT_NEAR((eig(c) - q).norm(), reference, 1e-9) << k;
    EXPECT_TRUE(p.isOn(c, ZuGeTol(1e-9, 1e-9)));
  }
  // Seen along z, (0, -5, 10) is closest to the first vertex.
  const ZuGeImpPolyline3d p = corner();
  ZuGeImpPointOnCurve3d poc;
  p.getProjClosestPointTo(ZuGePoint3d(0, -5, 10), zAxis3d, poc, GeometryTolerance);
  EXPECT_NEAR(poc.param(), 0.0, 1e-12);
  EXPECT_TRUE(getest::nearRel(poc.point(), Eigen::Vector3d(0, 0, 0)));
  // Along z the point (2, 1, 7) projects onto the first segment at x = 2... no:
  // its across-distance is least to (3, 1, 0) on the second segment (1) and
  // to (2, 0, 0) on the first (1); the first found stays.
  p.getProjClosestPointTo(ZuGePoint3d(2.5, 1, 7), zAxis3d, poc, GeometryTolerance);
  EXPECT_TRUE(getest::nearRel(poc.point(), Eigen::Vector3d(3, 1, 0)));
}

TEST(GePolyline, PairWithACircleMatchesDenseSampling) {
  getest::Random rnd(8);
  for (int k = 0; k < 40; ++k) {
    std::vector<ZuGePoint3d> v;
    for (int i = 0; i < 6; ++i) v.push_back(getest::point(rnd.vec(3)));
    const ZuGeImpPolyline3d p(v.data(), 6);
    ZuGeCircArc3d circle(getest::point(rnd.vec(1)), getest::vector(rnd.unit()), rnd.uniform(0.3, 2));
    // The distance to the polyline is 1-Lipschitz along the circle's arc
    // length, so a coarse pass of 2,000 samples bounds where the minimum can
    // lie: within one coarse step of a sample no farther than the best
    // sample plus the step's arc. Those neighbourhoods are sampled again
    // 100 times finer: as finely as 200,000 samples over the whole circle.
    auto distanceAt = [&](double angle) {
      const Eigen::Vector3d x = eig(circle.evalPoint(angle));
      double d = 1e300;
      for (int s = 0; s + 1 < 6; ++s) d = std::min(d, segmentDistance(x, eig(v[s]), eig(v[s + 1])));
      return d;
    };
    constexpr int kCoarse = 2000, kFine = 100;
    const double step = 2 * 3.141592653589793 / kCoarse;
    std::vector<double> coarse(kCoarse);
    double best = 1e300;
    for (int i = 0; i < kCoarse; ++i) best = std::min(best, coarse[size_t(i)] = distanceAt(step * i));
    const double arc = step * 2.0;  // radii are at most 2
    double reference = best;
    for (int i = 0; i < kCoarse; ++i) {
      if (coarse[size_t(i)] > best + arc) continue;
      for (int j = -kFine; j <= kFine; ++j) reference = std::min(reference, distanceAt(step * (i + double(j) / kFine)));
    }
    ZuGePoint3d onCircle;
    const ZuGePoint3d onPolyline = p.closestPointTo(*circle.arcImp(), onCircle, GeometryTolerance);
    // Dense sampling overestimates by at most the sampling's sagitta.
    EXPECT_LE(onPolyline.distanceTo(onCircle), reference + 1e-9) << k;
    EXPECT_GE(onPolyline.distanceTo(onCircle), reference - 1e-6) << k;
  }
}

TEST(GePolyline, PlaneClosestPointIsFootOfLowestPoint) {
  const ZuGePoint3d v[] = {{0, 0, 5}, {1, 0, 2}, {2, 1, 0.5}, {3, 0, 4}, {4, 1, 1}};
  const ZuGeImpPolyline3d p(v, 5);
  const ZuGeImpPlanarEnt plane(ZuGePoint3d(), zAxis3d);
  ZuGePoint3d onCurve;
  const ZuGePoint3d onPlane = plane.closestPointTo(p, onCurve, GeometryTolerance);
  EXPECT_TRUE(getest::nearRel(onCurve, Eigen::Vector3d(2, 1, 0.5), 1e-9));
  EXPECT_TRUE(getest::nearRel(onPlane, Eigen::Vector3d(2, 1, 0), 1e-9));
  // A polyline crossing the plane meets it.
  const ZuGePoint3d w[] = {{0, 0, 1}, {1, 0, -1}};
  const ZuGeImpPolyline3d crossing(w, 2);
  const ZuGePoint3d hit = plane.closestPointTo(crossing, onCurve, GeometryTolerance);
  EXPECT_NEAR(hit.distanceTo(onCurve), 0.0, 1e-9);
  EXPECT_NEAR(hit.x, 0.5, 1e-9);
}

TEST(GePolyline, ProjectionOntoAPlaneAlongADirection) {
  const ZuGePoint3d v[] = {{0, 0, 1}, {3, 0, 2}, {3, 4, -1}};
  const ZuGeImpPolyline3d p(v, 3);
  const ZuGeImpPlanarEnt plane(ZuGePoint3d(0, 0, 0), zAxis3d);
  const ZuGeVector3d dir(1, 0, 1);
  ZuGeImpEntity3d* image = p.orthoProject(plane, dir, GeometryTolerance);
  ASSERT_NE(image, nullptr);
  ASSERT_TRUE(image->isKindOf(geKindPolyline));
  const auto* q = static_cast<const ZuGeImpPolyline3d*>(image);
  ASSERT_EQ(q->numVertices(), 3);
  for (int i = 0; i < 3; ++i) {
    const Eigen::Vector3d expected = eig(v[i]) - eig(dir) * v[i].z;
    EXPECT_TRUE(getest::nearRel(q->vertexAt(i), expected));
  }
  // Knots by the new chord lengths.
  EXPECT_NEAR(q->knotAt(2) - q->knotAt(1), q->vertexAt(2).distanceTo(q->vertexAt(1)), 1e-12);
  delete image;
}

TEST(GePolyline, IsASplineOfDegreeOneOverItsVertices) {
  const ZuGePoint3d square[] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {0, 0, 0}};
  ZuGeImpPolyline3d p(square, 5);
  EXPECT_TRUE(p.isKindOf(geKindSpline));
  EXPECT_TRUE(p.isKindOf(geKindPolyline));
  EXPECT_EQ(p.degree(), 1);
  EXPECT_EQ(p.order(), 1);
  EXPECT_EQ(p.startKnotParam(), 0.0);
  EXPECT_EQ(p.endKnotParam(), 8.0);
  EXPECT_TRUE(p.isClosed(GeometryTolerance));
  ZuGePlane plane;
  ASSERT_TRUE(p.isPlanar(plane, GeometryTolerance));
  EXPECT_NEAR(std::fabs(plane.normal().z), 1.0, 1e-12);
  ZuGeLine3d line;
  EXPECT_FALSE(p.isLinear(line, GeometryTolerance));
  ZuGePoint3d start, end;
  EXPECT_TRUE(getest::nearRel(p.startPoint(start), {0, 0, 0}));
  EXPECT_TRUE(getest::nearRel(p.endPoint(end), {0, 0, 0}));
  p.setControlPointAt(2, ZuGePoint3d(2, 2, 1));
  EXPECT_FALSE(p.isPlanar(plane, GeometryTolerance));
  const ZuGePoint3d straight[] = {{0, 0, 0}, {1, 1, 1}, {3, 3, 3}};
  const ZuGeImpPolyline3d s(straight, 3);
  EXPECT_TRUE(s.isLinear(line, GeometryTolerance));
  EXPECT_FALSE(s.isClosed(GeometryTolerance));
}
