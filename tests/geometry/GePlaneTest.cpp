/*
 * Checks planes from construction through projection, intersection, closest points and evaluation.
 * Many tests feed the same pseudo-random input to the geometry library and to Eigen, converting
 * with the getest helpers and comparing with nearRel; the others pin hand-computed cases.
 * Unbounded planes mostly go through the ZuGePlane handle, while patches, half planes and rays are
 * built directly on the Imp types, which planarImp() also exposes from a handle. The tests share
 * no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <thread>
#include <vector>

#include "geometry/GeLinearEnt3d.h"
#include "geometry/GePlane.h"
#include "GeTestSupport.h"

namespace {

using getest::eig;
using getest::nearRel;
using Hyperplane = Eigen::Hyperplane<double, 3>;
using PLine = Eigen::ParametrizedLine<double, 3>;

TEST(GeometryPlane, NamedPlanes) {
  // The coefficients mean 2z - 4 = 0, the plane z = 2. Dividing by the length 2 of (0, 0, 2) gives
  // the unit normal (0, 0, 1) and d = -2, so getCoefficients answers the normalised form and not
  // the input.
  const ZuGePlane z2(0, 0, 2, -4);
  EXPECT_TRUE(nearRel(z2.pointOnPlane(), Eigen::Vector3d(0, 0, 2)));
  EXPECT_TRUE(nearRel(z2.normal(), Eigen::Vector3d(0, 0, 1)));
  double a, b, c, d;
  z2.getCoefficients(a, b, c, d);
  EXPECT_TRUE(nearRel(Eigen::Vector3d(a, b, c), Eigen::Vector3d(0, 0, 1)));
  EXPECT_TRUE(nearRel(d, -2.0));
  const ZuGePlane p(ZuGePoint3d(1, 2, 3), ZuGeVector3d(0, 0, 5));
  ZuGePoint3d o;
  ZuGeVector3d u, v;
  // The origin must be the given point itself, not merely some point of the plane. For a normal
  // along +z the axes are x and y, so u x v gives the normal again.
  p.getCoordSystem(o, u, v);
  EXPECT_TRUE(nearRel(o, Eigen::Vector3d(1, 2, 3)));
  EXPECT_TRUE(nearRel(u, Eigen::Vector3d(1, 0, 0)));
  EXPECT_TRUE(nearRel(v, Eigen::Vector3d(0, 1, 0)));
  EXPECT_TRUE(nearRel(p.normal(), Eigen::Vector3d(0, 0, 1)));
  // Distances are positive on the side the normal points to: with the plane at z = 3, the point at
  // z = 1 lies at -2 and the one at z = 4 at +1.
  EXPECT_LT(p.signedDistanceTo(ZuGePoint3d(5, 5, 1)), 0.0);
  EXPECT_GT(p.signedDistanceTo(ZuGePoint3d(5, 5, 4)), 0.0);
  const ZuGePlane xy;
  EXPECT_TRUE(nearRel(xy.normal(), Eigen::Vector3d(0, 0, 1)));
  // The answer depends on the extent: a bounded patch answers 9 to the same call further down.
  EXPECT_EQ(xy.imp()->kind(true), 25);
}

// normal, getCoefficients and signedDistanceTo against Eigen's hyperplane.
TEST(GeometryPlane, AgreesWithEigenHyperplane) {
  getest::Random rng(11);
  for (int i = 0; i < 300; ++i) {
    const Eigen::Vector3d n = rng.vec(5.0);
    // A normal this short has no dependable direction once normalised, so the round is skipped.
    if (n.norm() < 1e-3) continue;
    const Eigen::Vector3d o = rng.vec(100.0);
    // Eigen's hyperplane expects a unit normal and stores offset = -n . o, the same sign
    // convention that getCoefficients is held to below.
    const Hyperplane h(n.normalized(), o);
    const ZuGePlane fromPoint(getest::point(o), getest::vector(n));
    const double k = rng.uniform(0.2, 7.0);  // coefficients need not be unit
    // Scaling all four coefficients by k leaves the plane unchanged. k must stay positive, because
    // a negative factor would flip the normal and the sign of every distance.
    const ZuGePlane fromCoefficients(k * h.coeffs()(0), k * h.coeffs()(1), k * h.coeffs()(2), k * h.coeffs()(3));
    for (const ZuGePlane* plane : {&fromPoint, &fromCoefficients}) {
      EXPECT_TRUE(nearRel(plane->normal(), h.normal()));
      double a, b, c, d;
      plane->getCoefficients(a, b, c, d);
      EXPECT_TRUE(nearRel(Eigen::Vector3d(a, b, c), h.normal()));
      EXPECT_TRUE(nearRel(d, h.offset()));
      for (int j = 0; j < 3; ++j) {
        const Eigen::Vector3d q = rng.vec(200.0);
        EXPECT_TRUE(nearRel(plane->signedDistanceTo(getest::point(q)), h.signedDistance(q)));
      }
      // The coordinate frame built from a normal is orthonormal.
      ZuGePoint3d po;
      ZuGeVector3d u, v;
      plane->getCoordSystem(po, u, v);
      EXPECT_TRUE(nearRel(eig(u).norm(), 1.0));
      EXPECT_TRUE(nearRel(eig(v).norm(), 1.0));
      EXPECT_NEAR(eig(u).dot(eig(v)), 0.0, 1e-12);
      // The origin is only required to lie on the plane. The plane built from coefficients never
      // saw o, so comparing the two points would fail. The allowance grows with the size of o, as
      // rounding does.
      EXPECT_NEAR(h.absDistance(eig(po)), 0.0, 1e-9 * std::max(1.0, o.norm()));
    }
  }
}

TEST(GeometryPlane, ProjectionsAgreeWithEigen) {
  getest::Random rng(12);
  for (int i = 0; i < 300; ++i) {
    const Eigen::Vector3d n = rng.unit();
    const Eigen::Vector3d o = rng.vec(50.0);
    const Hyperplane h(n, o);
    // The normal is handed over with a length between 0.5 and 3 while Eigen gets the unit one, so
    // a projection that forgot to normalise would show up.
    const ZuGePlane plane(getest::point(o), getest::vector(n * rng.uniform(0.5, 3.0)));
    const Eigen::Vector3d p = rng.vec(50.0);
    // Orthogonal projection.
    EXPECT_TRUE(nearRel(getest::point(p).orthoProject(plane), h.projection(p)));
    // Along a direction: the line through p meets the plane.
    const Eigen::Vector3d dir = rng.unit();
    // The oblique projection divides by dir . n, so a direction almost in the plane magnifies
    // rounding. Keeping |dir . n| at 0.05 or more limits that factor to 20. The orthogonal check
    // above has already run for the skipped rounds.
    if (std::fabs(dir.dot(n)) < 0.05) continue;
    const PLine line(p, dir);
    const Eigen::Vector3d expected = line.intersectionPoint(h);
    EXPECT_TRUE(nearRel(getest::point(p).project(plane, getest::vector(dir)), expected, 1e-8));
    // The projection matrix is the oblique projector I - d n^T / (d . n) with its offset.
    ZuGeMatrix3d m;
    m.setToProjection(plane, getest::vector(dir));
    const Eigen::Matrix3d linear = Eigen::Matrix3d::Identity() - dir * n.transpose() / dir.dot(n);
    // Expanding x - d (n . (x - o)) / (d . n) leaves this constant part. For the plane z = 1 and d
    // = (0, 0, 1) it is (0, 0, 1), while the linear part clears z, so points land on z = 1.
    const Eigen::Vector3d offset = dir * (n.dot(o)) / dir.dot(n);
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) EXPECT_TRUE(nearRel(m.entry[r][c], linear(r, c)));
      EXPECT_TRUE(nearRel(m.entry[r][3], offset(r)));
    }
    // The matrix and the point's own project() are separate routes to one answer, so both are held
    // to the same expected point.
    EXPECT_TRUE(nearRel(m * getest::point(p), expected, 1e-8));
    // Mirroring: I - 2 n n^T about the plane's origin.
    ZuGeMatrix3d mirror;
    mirror.setToMirroring(plane);
    const Eigen::Matrix3d reflect = Eigen::Matrix3d::Identity() - 2.0 * n * n.transpose();
    // The reflection acts on p - o because the plane need not pass through the world origin;
    // reflecting p itself would lose the translation.
    const Eigen::Vector3d mirrored = o + reflect * (p - o);
    EXPECT_TRUE(nearRel(mirror * getest::point(p), mirrored, 1e-8));
    // Only the 3x3 block is compared here. The translation column is covered by the mirrored point
    // above.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(mirror.entry[r][c], reflect(r, c), 1e-9);
  }
}

// With n . d = 0 the projection has no solution. The point must then come back unchanged instead
// of being divided by zero, and the matrix must equal a default-constructed one.
TEST(GeometryPlane, ProjectionAlongAnInPlaneDirectionKeepsThePoint) {
  const ZuGePlane plane(ZuGePoint3d(0, 0, 1), ZuGeVector3d(0, 0, 1));
  const ZuGePoint3d p(3, 4, 5);
  const ZuGePoint3d q = p.project(plane, ZuGeVector3d(1, 1, 0));
  // Exact comparison is intended: the coordinates are to be handed back as they are, with no
  // arithmetic applied.
  EXPECT_EQ(q.x, 3.0);
  EXPECT_EQ(q.y, 4.0);
  EXPECT_EQ(q.z, 5.0);
  ZuGeMatrix3d m;
  m.setToProjection(plane, ZuGeVector3d(0, 1, 0));
  EXPECT_TRUE(m.isEqualTo(ZuGeMatrix3d()));
}

// paramOf and convert2d on skewed axes against a least-squares solve.
TEST(GeometryPlane, ParametersOnSkewedAxes) {
  getest::Random rng(13);
  for (int i = 0; i < 300; ++i) {
    const Eigen::Vector3d o = rng.vec(20.0), u = rng.vec(3.0), v = rng.vec(3.0);
    // |u x v| is the area spanned by the axes. When it is small the axes are nearly parallel and
    // the parameters become too sensitive to rounding to compare.
    if (u.cross(v).norm() < 0.5) continue;
    const ZuGeImpPlanarEnt imp(getest::point(o), getest::vector(u), getest::vector(v), false);
    ZuGePlane planar;
    *planar.planarImp() = imp;  // the skewed axes behind a plane handle
    const Eigen::Vector3d q = rng.vec(30.0);
    Eigen::Matrix<double, 3, 2> axes;
    axes << u, v;
    // q is generally off the plane, so three equations meet two unknowns and the least-squares
    // solution gives the parameters of q's foot. With u = (1, 0, 0), v = (1, 1, 0) and q - o = (2,
    // 1, 5) that is (1, 1); plain dot products with the axes would give 2 and 3, which is right
    // only for perpendicular unit axes.
    const Eigen::Vector2d expected = axes.colPivHouseholderQr().solve(q - o);
    const ZuGePoint2d uv = imp.paramOf(getest::point(q));
    EXPECT_TRUE(nearRel(uv.x, expected(0), 1e-8));
    EXPECT_TRUE(nearRel(uv.y, expected(1), 1e-8));
    // The same parameters must come out when the point is asked through the handle, which shows
    // that convert2d uses the stored axes and does not build perpendicular ones from the normal.
    const ZuGePoint2d converted = getest::point(q).convert2d(planar);
    EXPECT_TRUE(nearRel(converted.x, expected(0), 1e-8));
    EXPECT_TRUE(nearRel(converted.y, expected(1), 1e-8));
  }
}

// Plane-line points against ParametrizedLine::intersectionPoint.
TEST(GeometryPlane, LineIntersectionAgreesWithEigen) {
  getest::Random rng(14);
  int checked = 0;
  for (int i = 0; i < 400; ++i) {
    const Eigen::Vector3d n = rng.unit(), o = rng.vec(50.0), p = rng.vec(50.0), d = rng.vec(4.0);
    // d is normalised first so that the limit concerns the angle to the plane and not the length
    // of d.
    if (std::fabs(d.normalized().dot(n)) < 1e-3) continue;
    const ZuGePlane plane(getest::point(o), getest::vector(n));
    const ZuGeLine3d line(getest::point(p), getest::vector(d));
    ZuGePoint3d hit;
    // This has to stop the test on failure, since the comparison below reads hit.
    ASSERT_TRUE(plane.intersectWith(line, hit));
    EXPECT_TRUE(nearRel(hit, PLine(p, d.normalized()).intersectionPoint(Hyperplane(n, o)), 1e-8));
    ++checked;
  }
  // Guards against the skip above silently emptying the test: more than 300 of the 400 rounds must
  // really have been compared.
  EXPECT_GT(checked, 300);
}

TEST(GeometryPlane, LineIntersectionFailures) {
  const ZuGePlane plane(ZuGePoint3d(0, 0, 1), ZuGeVector3d(0, 0, 1));
  // A recognisable start value, so that a write to hit on failure can be noticed.
  ZuGePoint3d hit(9, 9, 9);
  EXPECT_FALSE(plane.intersectWith(ZuGeLine3d(ZuGePoint3d(0, 0, 1), ZuGeVector3d(1, 1, 0)), hit));  // in the plane
  EXPECT_FALSE(plane.intersectWith(ZuGeLine3d(ZuGePoint3d(0, 0, 5), ZuGeVector3d(1, 0, 0)), hit));  // parallel
  // Both failures without a meeting point leave the output as it was, unlike the short segment
  // below.
  EXPECT_EQ(hit.x, 9.0);
  // A short segment fails but still writes where its line would meet the plane.
  EXPECT_FALSE(plane.intersectWith(ZuGeLineSeg3d(ZuGePoint3d(0, 0, 5), ZuGePoint3d(1, 0, 4)), hit));
  // From (0, 0, 5) along (1, 0, -1) the plane z = 1 is reached at t = 4, giving (4, 0, 1), but the
  // segment already ends at t = 1. A caller must therefore check the result before using hit.
  EXPECT_TRUE(nearRel(hit, Eigen::Vector3d(4, 0, 1)));
  // A segment ending exactly on the plane meets it; a ray pointing away does not.
  EXPECT_TRUE(plane.intersectWith(ZuGeLineSeg3d(ZuGePoint3d(0, 0, 5), ZuGePoint3d(0, 0, 1)), hit));
  // The two flags bound the start and leave the end open, which makes a ray. It starts at z = 2
  // and climbs, so z = 1 would need t = -1.
  const ZuGeImpLinearEnt3d away(ZuGePoint3d(0, 0, 2), ZuGeVector3d(0, 0, 1), true, false);
  EXPECT_FALSE(plane.imp() == nullptr);
  EXPECT_FALSE(plane.planarImp()->intersectWith(away, hit, GeometryTolerance));
}

// |n . d| just below and just above equalVector.
TEST(GeometryPlane, ParallelToleranceBoundary) {
  const ZuGePlane plane(ZuGePoint3d(), ZuGeVector3d(0, 0, 1));
  // The second value, 1e-6, is the one under test; n . d equals the z component of the direction,
  // so 0.9e-6 counts as parallel and 1.1e-6 does not.
  const ZuGeTol tol(1e-10, 1e-6);
  ZuGePoint3d hit;
  const double below = 0.9e-6, above = 1.1e-6;
  EXPECT_FALSE(plane.intersectWith(ZuGeLine3d(ZuGePoint3d(0, 0, 1), ZuGeVector3d(1, 0, below)), hit, tol));
  EXPECT_TRUE(plane.intersectWith(ZuGeLine3d(ZuGePoint3d(0, 0, 1), ZuGeVector3d(1, 0, above)), hit, tol));
  // The line must descend by 1 with slope 1.1e-6, so x is about -909091. The loose 1e-3 suits a
  // coordinate of that size.
  EXPECT_NEAR(hit.x, -1.0 / above, 1e-3);
}

TEST(GeometryPlane, ReflectionKeepsTheNormalAndSetKeepsTheGivenDirection) {
  ZuGePlane plane(ZuGePoint3d(1, 2, 3), ZuGeVector3d(1, 2, 2));
  ZuGeMatrix3d reflect;
  reflect.setToMirroring(ZuGePlane(ZuGePoint3d(), ZuGeVector3d(1, 0, 0)));
  plane.transformBy(reflect);
  EXPECT_TRUE(nearRel(plane.normal(), Eigen::Vector3d(-1, 2, 2) / 3.0));
  // A reflection turns u x v into minus the reflected normal, because its determinant is -1. The
  // reversed bit makes up for it, so the plane still reports the mirrored normal (-1, 2, 2) / 3.
  EXPECT_TRUE(plane.planarImp()->isNormalReversed());
  plane.set(ZuGePoint3d(0, 0, 0), ZuGeVector3d(0, 3, 4));
  // The reversed bit was set just before. If it still applied to the freshly given normal, this
  // would come out as (0, -0.6, -0.8).
  EXPECT_TRUE(nearRel(plane.normal(), Eigen::Vector3d(0, 0.6, 0.8)));
  // Reversing by hand, then set: still the given direction.
  plane.planarImp()->reverseNormal();
  plane.set(ZuGePoint3d(0, 0, 0), ZuGeVector3d(0, 0, -2));
  EXPECT_TRUE(nearRel(plane.normal(), Eigen::Vector3d(0, 0, -1)));
  // A rotation keeps the bit.
  ZuGePlane rotated(ZuGePoint3d(), ZuGeVector3d(0, 0, 1));
  rotated.imp()->rotateBy(0.5, ZuGeVector3d(1, 0, 0), ZuGePoint3d());
  EXPECT_FALSE(rotated.planarImp()->isNormalReversed());
  // A rotation has determinant +1, so no correction is needed and (0, 0, 1) simply turns about x
  // towards -y.
  EXPECT_TRUE(nearRel(rotated.normal(), Eigen::Vector3d(0, -std::sin(0.5), std::cos(0.5))));
  // The entity's mirror: a segment reflected in the plane x = 1.
  ZuGeLineSeg3d segment(ZuGePoint3d(0, 0, 0), ZuGePoint3d(0, 1, 0));
  const ZuGePlane mirrorPlane(ZuGePoint3d(1, 0, 0), ZuGeVector3d(1, 0, 0));
  segment.imp()->mirror(*mirrorPlane.planarImp());
  // Mirroring in x = 1 maps x to 2 - x and keeps y and z, so 0 becomes 2 and the end points keep
  // their order.
  EXPECT_TRUE(nearRel(segment.startPoint(), Eigen::Vector3d(2, 0, 0)));
  EXPECT_TRUE(nearRel(segment.endPoint(), Eigen::Vector3d(2, 1, 0)));
}

// Plane-plane lines lie on both planes and run along n1 x n2.
TEST(GeometryPlane, PlanePlaneLines) {
  getest::Random rng(15);
  for (int i = 0; i < 300; ++i) {
    const Eigen::Vector3d n1 = rng.unit(), n2 = rng.unit(), o1 = rng.vec(30.0), o2 = rng.vec(30.0);
    // Nearly parallel planes meet far away along a poorly determined line, so they are left out.
    if (n1.cross(n2).norm() < 1e-2) continue;
    const ZuGeImpPlanarEnt a(getest::point(o1), getest::vector(n1));
    const ZuGeImpPlanarEnt b(getest::point(o2), getest::vector(n2));
    ZuGeImpLinearEnt3d line;
    ASSERT_TRUE(a.intersectWith(b, line, GeometryTolerance));
    EXPECT_TRUE(line.interval().isUnbounded());
    const Eigen::Vector3d x = eig(line.origin());
    // The line's origin may lie far out when the planes meet at a small angle, so the allowance
    // scales with its distance from the world origin.
    EXPECT_NEAR(Hyperplane(n1, o1).signedDistance(x), 0.0, 1e-9 * std::max(1.0, x.norm()));
    EXPECT_NEAR(Hyperplane(n2, o2).signedDistance(x), 0.0, 1e-9 * std::max(1.0, x.norm()));
    // The cross product vanishes for parallel and for opposite vectors alike, so the sense of the
    // line along n1 x n2 is not pinned.
    EXPECT_NEAR(eig(line.direction()).cross(n1.cross(n2).normalized()).norm(), 0.0, 1e-9);
  }
  ZuGeImpLinearEnt3d untouched;
  // The planes z = 0 and z = 3 have opposite normals of different length, yet must still be
  // recognised as parallel.
  const ZuGeImpPlanarEnt p1(ZuGePoint3d(), ZuGeVector3d(0, 0, 1)), p2(ZuGePoint3d(0, 0, 3), ZuGeVector3d(0, 0, -2));
  EXPECT_FALSE(p1.intersectWith(p2, untouched, GeometryTolerance));
}

TEST(GeometryPlane, BoundedPatchesMeetInSegmentsAndRays) {
  // The unit patch in z = 0 and the plane x = 0.5: a segment across the patch.
  const ZuGeImpPlanarEnt patch(ZuGePoint3d(), ZuGeVector3d(1, 0, 0), ZuGeVector3d(0, 1, 0), true);
  EXPECT_EQ(patch.kind(true), 9);
  const ZuGeImpPlanarEnt cut(ZuGePoint3d(0.5, 0, 0), ZuGeVector3d(1, 0, 0));
  ZuGeImpLinearEnt3d line;
  ASSERT_TRUE(patch.intersectWith(cut, line, GeometryTolerance));
  EXPECT_EQ(line.kind(true), 23);
  const Eigen::Vector3d s = eig(line.startPoint()), e = eig(line.endPoint());
  // Taking min and max keeps the check independent of which way the segment runs across the patch.
  EXPECT_NEAR(std::min(s.y(), e.y()), 0.0, 1e-12);
  EXPECT_NEAR(std::max(s.y(), e.y()), 1.0, 1e-12);
  EXPECT_NEAR(s.x(), 0.5, 1e-12);
  // A plane that misses the patch.
  const ZuGeImpPlanarEnt miss(ZuGePoint3d(2, 0, 0), ZuGeVector3d(1, 0, 0));
  // The unbounded planes z = 0 and x = 2 do meet; the answer is false only because the patch ends
  // at x = 1.
  EXPECT_FALSE(patch.intersectWith(miss, line, GeometryTolerance));
  // A half plane (bounded below in u only) gives a ray into it.
  ZuGeImpPlanarEnt half(ZuGePoint3d(), ZuGeVector3d(1, 0, 0), ZuGeVector3d(0, 1, 0), false);
  ZuGeInterval u(1e-12), v(1e-12);
  // Only the lower end of u is set. v stays unbounded, which leaves the half plane x >= 0 in z =
  // 0.
  u.set(true, 0.0);
  half.setEnvelope(u, v);
  // This is the plane x = y. It cuts the half plane from the origin, where u = 0, outwards to
  // growing x, so a positive parameter on the ray must stay within the bounds.
  const ZuGeImpPlanarEnt diagonal(ZuGePoint3d(), ZuGeVector3d(1, -1, 0));
  ASSERT_TRUE(half.intersectWith(diagonal, line, GeometryTolerance));
  EXPECT_EQ(line.kind(true), 27);
  EXPECT_TRUE(half.isWithinBounds(line.evalPoint(5.0), GeometryTolerance));
  EXPECT_TRUE(line.startPoint().isEqualTo(ZuGePoint3d()));
}

TEST(GeometryPlane, ClosestPointsOfPlanesAndLines) {
  const ZuGePlane plane(ZuGePoint3d(0, 0, 1), ZuGeVector3d(0, 0, 1));
  ZuGePoint3d onLine;
  // A crossing line: both answers are the intersection.
  const ZuGeImpLinearEnt3d crossing(ZuGePoint3d(1, 1, 0), ZuGeVector3d(0, 0, 1), false, false);
  // The returned point lies on the entity the method is called on, and the reference argument
  // receives the partner on the other one.
  ZuGePoint3d onPlane = plane.planarImp()->closestPointTo(crossing, onLine, GeometryTolerance);
  EXPECT_TRUE(onPlane.isEqualTo(ZuGePoint3d(1, 1, 1)));
  EXPECT_TRUE(onLine.isEqualTo(ZuGePoint3d(1, 1, 1)));
  // A segment above the plane: its nearer end and that end's foot.
  const ZuGeImpLinearEnt3d above(ZuGePoint3d(0, 0, 3), ZuGePoint3d(2, 0, 5), true, true);
  onPlane = plane.planarImp()->closestPointTo(above, onLine, GeometryTolerance);
  EXPECT_TRUE(onLine.isEqualTo(ZuGePoint3d(0, 0, 3)));
  EXPECT_TRUE(onPlane.isEqualTo(ZuGePoint3d(0, 0, 1)));
  // A parallel unbounded line: its origin and the origin's foot.
  const ZuGeImpLinearEnt3d parallel(ZuGePoint3d(4, 5, 9), ZuGeVector3d(1, 0, 0), false, false);
  onPlane = plane.planarImp()->closestPointTo(parallel, onLine, GeometryTolerance);
  EXPECT_TRUE(onLine.isEqualTo(ZuGePoint3d(4, 5, 9)));
  EXPECT_TRUE(onPlane.isEqualTo(ZuGePoint3d(4, 5, 1)));
  // Outside a patch the closest point is on its boundary.
  const ZuGeImpPlanarEnt patch(ZuGePoint3d(), ZuGeVector3d(1, 0, 0), ZuGeVector3d(0, 1, 0), true);
  // The expected points are the foot of the query with x and y each limited to 0..1, which is
  // exact because the patch axes are perpendicular: (3, 0.5) becomes (1, 0.5) and (-1, -1) the
  // corner (0, 0).
  EXPECT_TRUE(patch.closestPointTo(ZuGePoint3d(3, 0.5, 2), GeometryTolerance).isEqualTo(ZuGePoint3d(1, 0.5, 0)));
  EXPECT_TRUE(patch.closestPointTo(ZuGePoint3d(-1, -1, -1), GeometryTolerance).isEqualTo(ZuGePoint3d(0, 0, 0)));
  EXPECT_TRUE(patch.closestPointTo(ZuGePoint3d(0.3, 0.4, 7), GeometryTolerance).isEqualTo(ZuGePoint3d(0.3, 0.4, 0)));
  // Two parallel planes, and a patch against a plane it crosses.
  ZuGePoint3d onOther;
  const ZuGeImpPlanarEnt high(ZuGePoint3d(0, 0, 4), ZuGeVector3d(0, 0, 1));
  onPlane = plane.planarImp()->closestPointTo(high, onOther, GeometryTolerance);
  // Only the distance from z = 1 to z = 4 is checked, since parallel planes have no unique closest
  // pair.
  EXPECT_NEAR(onPlane.distanceTo(onOther), 3.0, 1e-12);
  const ZuGeImpPlanarEnt slanted(ZuGePoint3d(0.5, 0, 0), ZuGeVector3d(1, 0, 1));
  onPlane = patch.closestPointTo(slanted, onOther, GeometryTolerance);
  EXPECT_NEAR(onPlane.distanceTo(onOther), 0.0, 1e-9);
  EXPECT_TRUE(patch.isWithinBounds(onPlane, GeometryTolerance));
  // Boundary lines in their order, the third and fourth reversed.
  ZuGeImpLinearEnt3d *l1, *l2, *l3, *l4;
  ASSERT_TRUE(patch.getBoundaryLines(l1, l2, l3, l4));
  // The four lines run head to tail around the patch, which is why the last two go against the
  // axes.
  EXPECT_TRUE(l1->startPoint().isEqualTo(ZuGePoint3d(0, 0, 0)) && l1->endPoint().isEqualTo(ZuGePoint3d(1, 0, 0)));
  EXPECT_TRUE(l2->startPoint().isEqualTo(ZuGePoint3d(1, 0, 0)) && l2->endPoint().isEqualTo(ZuGePoint3d(1, 1, 0)));
  EXPECT_TRUE(l3->startPoint().isEqualTo(ZuGePoint3d(1, 1, 0)) && l3->endPoint().isEqualTo(ZuGePoint3d(0, 1, 0)));
  EXPECT_TRUE(l4->startPoint().isEqualTo(ZuGePoint3d(0, 1, 0)) && l4->endPoint().isEqualTo(ZuGePoint3d(0, 0, 0)));
  // The lines were handed over to the caller, who deletes them. After this the four pointers are
  // stale, so the unbounded plane's call below is judged by its result alone.
  delete l1;
  delete l2;
  delete l3;
  delete l4;
  EXPECT_FALSE(plane.planarImp()->getBoundaryLines(l1, l2, l3, l4));
}

TEST(GeometryPlane, EnvelopeEvaluationAndPointsOnThePlane) {
  ZuGePlane plane(ZuGePoint3d(1, 0, 0), ZuGeVector3d(0, 0, 1));
  ZuGeInterval u(1e-12), v(1e-12);
  plane.planarImp()->getEnvelope(u, v);
  EXPECT_TRUE(u.isUnbounded() && v.isUnbounded());
  ZuGeImpPointOnSurface onPlane;
  EXPECT_TRUE(onPlane.point().isEqualTo(ZuGePoint3d()));  // no surface yet
  // The point refers to the plane itself, not to a copy, as the change through set() below shows.
  onPlane.setSurface(plane.planarImp());
  onPlane.setParameters(ZuGePoint2d(2, 3));
  // Origin plus parameters along the axes: (1, 0, 0) + 2 (1, 0, 0) + 3 (0, 1, 0) = (3, 3, 0).
  EXPECT_TRUE(onPlane.point().isEqualTo(ZuGePoint3d(3, 3, 0)));
  plane.set(ZuGePoint3d(0, 0, 5), ZuGeVector3d(0, 0, 1));  // re-evaluates from the new plane
  EXPECT_TRUE(onPlane.point().isEqualTo(ZuGePoint3d(2, 3, 5)));
  ZuGeSurfaceEvalRecord record;
  record.params = ZuGePoint2d(1, 1);
  plane.planarImp()->evaluate(2, record, true);
  plane.planarImp()->normalAt(record);
  EXPECT_TRUE(record.point.isEqualTo(ZuGePoint3d(1, 1, 5)));
  EXPECT_TRUE(record.derivatives[ZuGeSurfaceEvalRecord::duIndex].isEqualTo(ZuGeVector3d(1, 0, 0)));
  EXPECT_TRUE(record.derivatives[ZuGeSurfaceEvalRecord::dvIndex].isEqualTo(ZuGeVector3d(0, 1, 0)));
  EXPECT_TRUE(record.normal.isEqualTo(ZuGeVector3d(0, 0, 1)));
  EXPECT_EQ(record.valid, 0x7Fu);
  EXPECT_EQ(record.evalData->valid, 0x7F);
  // The evaluation data hangs off the record by pointer and is released explicitly once the checks
  // are done.
  record.releaseEvalData();
  // isOn: off the plane never, on the unbounded plane always.
  EXPECT_FALSE(plane.planarImp()->isOn(ZuGePoint3d(1, 1, 6), GeometryTolerance));
  EXPECT_TRUE(plane.planarImp()->isOn(ZuGePoint3d(1e6, -1e6, 5), GeometryTolerance));
  // Coplanarity ignores bounds and orientation.
  const ZuGeImpPlanarEnt patch(ZuGePoint3d(9, 9, 5), ZuGeVector3d(0, 1, 0), ZuGeVector3d(1, 0, 0), true);
  // The patch axes give (0, 1, 0) x (1, 0, 0) = (0, 0, -1), opposite to the plane's normal, but
  // both lie in z = 5.
  EXPECT_TRUE(plane.planarImp()->isCoplanarWith(patch, GeometryTolerance));
  EXPECT_FALSE(
      plane.planarImp()->isCoplanarWith(ZuGeImpPlanarEnt(ZuGePoint3d(), ZuGeVector3d(0, 0, 1)), GeometryTolerance));
  // Destroying the plane leaves its point without a surface.
  {
    ZuGePlane temporary(ZuGePoint3d(0, 0, 1), ZuGeVector3d(0, 0, 1));
    onPlane.setSurface(temporary.planarImp());
    EXPECT_TRUE(onPlane.point().isEqualTo(ZuGePoint3d(2, 3, 1)));
  }
  // The plane's destructor must have cleared this link; otherwise the point would evaluate through
  // a dead object.
  EXPECT_EQ(onPlane.surface(), nullptr);
  EXPECT_TRUE(onPlane.point().isEqualTo(ZuGePoint3d()));
}

// Const calls on a shared plane and line must give the same answers from many threads as from one,
// so a hidden cache written without protection can show up here as a mismatch.
TEST(GeometryPlane, ConstQueriesFromEightThreads) {
  const ZuGePlane plane(ZuGePoint3d(1, 2, 3), ZuGeVector3d(0.3, -0.4, 0.8));
  const ZuGeLine3d line(ZuGePoint3d(-1, 0, 2), ZuGeVector3d(0.2, 0.9, -0.1));
  std::vector<ZuGePoint3d> queries;
  getest::Random rng(16);
  for (int i = 0; i < 2000; ++i) queries.push_back(getest::point(rng.vec(20.0)));
  struct Answer {
    double distance;
    ZuGePoint3d onLine;
    ZuGePoint3d onPlane;
  };
  auto answer = [&](const ZuGePoint3d& q) {
    return Answer{plane.signedDistanceTo(q), line.closestPointTo(q), plane.closestPointTo(q)};
  };
  // Filled before the threads start and only read afterwards, so it needs no lock.
  std::vector<Answer> expected;
  for (const ZuGePoint3d& q : queries) expected.push_back(answer(q));
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int round = 0; round < 5; ++round)
        for (size_t i = 0; i < queries.size(); ++i) {
          const Answer a = answer(queries[i]);
          ZuGePoint3d hit;
          // The line direction and the normal have the dot product 0.06 - 0.36 - 0.08 = -0.38, so
          // the line must meet the plane on every call.
          const bool meets = plane.intersectWith(line, hit);
          // Exact comparison is right here: the same code on the same input should repeat its
          // result bit for bit.
          if (a.distance != expected[i].distance || a.onLine.x != expected[i].onLine.x ||
              a.onLine.y != expected[i].onLine.y || a.onPlane.z != expected[i].onPlane.z || !meets)
            ++mismatches;
        }
    });
  // Joining comes before reading the count, and before the locals that the threads captured by
  // reference go away.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
