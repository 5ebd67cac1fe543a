/*
 * Checks a bounding block that is held either as an axis-aligned box or as a base point with three
 * side vectors. Blocks are built in one of the two forms, then enlarged, transformed or converted
 * to a convex bound and back, and the result is read through the base and sides, the minimum and
 * maximum points, or containment queries. The form matters throughout: equality tells the two
 * apart, a box stays a box under rotation and grows to enclose its turned corners, and an oriented
 * block turns its sides instead. Flat and pointlike blocks are covered as well.
 */
#include <gtest/gtest.h>

#include <numbers>

#include "geometry/GeBoundBlock3d.h"
#include "geometry/GeSampleTree.h"
#include "GeTestSupport.h"

namespace {

using getest::eig;

TEST(GeometryBoundBlock, BoxFromTwoPoints) {
  // The two corners are mixed on purpose: the base must take the smaller value on each axis, (0,
  // 2, 1), and the sides the differences 1, 3 and 2.
  ZuGeImpBoundBlock3d box(ZuGePoint3d(1, 2, 3), ZuGePoint3d(0, 5, 1));
  ZuGePoint3d base;
  ZuGeVector3d s1, s2, s3;
  box.get(base, s1, s2, s3);
  EXPECT_TRUE(base.isEqualTo(ZuGePoint3d(0, 2, 1)));
  EXPECT_TRUE(s1.isEqualTo(ZuGeVector3d(1, 0, 0)));
  EXPECT_TRUE(s2.isEqualTo(ZuGeVector3d(0, 3, 0)));
  EXPECT_TRUE(s3.isEqualTo(ZuGeVector3d(0, 0, 2)));
  EXPECT_TRUE(box.isBox());
  EXPECT_EQ(box.kind(false), 62);
  ZuGePoint3d lo, hi;
  box.getMinMaxPoints(lo, hi);
  EXPECT_TRUE(lo.isEqualTo(ZuGePoint3d(0, 2, 1)) && hi.isEqualTo(ZuGePoint3d(1, 5, 3)));
  // Equality compares the stored fields.
  const ZuGeImpBoundBlock3d same(ZuGePoint3d(0, 5, 1), ZuGePoint3d(1, 2, 3));
  EXPECT_TRUE(box.isEqualTo(same, GeometryTolerance));
  // Built from the box's own base and sides, this block covers the same space, yet it must compare
  // unequal because it was given as three sides and not as two corners.
  const ZuGeImpBoundBlock3d oriented(base, s1, s2, s3);
  EXPECT_FALSE(box.isEqualTo(oriented, GeometryTolerance));
  ZuGeImpBoundBlock3d assigned;
  assigned = box;
  EXPECT_TRUE(assigned.isEqualTo(box, GeometryTolerance));
  ZuGeImpObject* copy = box.copy(nullptr);
  ZuGeImpObject* clone = box.clone();
  EXPECT_TRUE(static_cast<ZuGeImpBoundBlock3d*>(copy)->isEqualTo(box, GeometryTolerance));
  EXPECT_TRUE(static_cast<ZuGeImpBoundBlock3d*>(clone)->isEqualTo(box, GeometryTolerance));
  // Both copy and clone hand a new object to the caller, who has to delete it.
  delete copy;
  delete clone;
}

TEST(GeometryBoundBlock, EnlargingGivesFlatSidesTwiceTheMargin) {
  struct Case {
    ZuGeVector3d s1, s2, s3;
  };
  const double e = 0.25;
  // The cases have one, two or three sides of zero length, with the zero in different places, so
  // the missing directions must be made up from whatever sides remain, or from nothing in the last
  // case.
  for (const Case& c : {Case{{2, 0, 0}, {0, 3, 0}, {0, 0, 0}}, Case{{1, 1, 0}, {0, 0, 0}, {-1, 1, 0}},
                        Case{{0, 0, 0}, {0, 0, 0}, {0, 0, 4}}, Case{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}}) {
    ZuGeImpBoundBlock3d block(ZuGePoint3d(1, 1, 1), c.s1, c.s2, c.s3);
    block.enlarge(e);
    ZuGePoint3d base;
    ZuGeVector3d s[3];
    block.get(base, s[0], s[1], s[2]);
    const double before[3] = {eig(c.s1).norm(), eig(c.s2).norm(), eig(c.s3).norm()};
    // Each side grows by e at both ends: with e = 0.25 a side of length 3 becomes 3.5 and a flat
    // one becomes 0.5.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(eig(s[i]).norm(), before[i] + 2 * e, 1e-12) << i;
    // The sides stay mutually orthogonal, and the centre stays put.
    EXPECT_NEAR(eig(s[0]).dot(eig(s[1])), 0.0, 1e-12);
    EXPECT_NEAR(eig(s[0]).dot(eig(s[2])), 0.0, 1e-12);
    // The centre is the base plus half the sum of the sides, (2, 2.5, 1) in the first case.
    // Growing by e at both ends must therefore also move the base back.
    const Eigen::Vector3d centreBefore = Eigen::Vector3d(1, 1, 1) + (eig(c.s1) + eig(c.s2) + eig(c.s3)) / 2;
    const Eigen::Vector3d centreAfter = eig(base) + (eig(s[0]) + eig(s[1]) + eig(s[2])) / 2;
    EXPECT_TRUE(getest::nearRel(centreAfter, centreBefore));
  }
  ZuGeVector3d axes[3];
  double lengths[3];
  ZuGeImpBoundBlock3d flat(ZuGePoint3d(), ZuGeVector3d(2, 0, 0), ZuGeVector3d(0, 3, 0), ZuGeVector3d());
  flat.getUnitAxes(axes, lengths);
  EXPECT_EQ(lengths[2], 0.0);
  // The sign of a made-up axis is left open, hence the absolute value.
  EXPECT_NEAR(std::fabs(axes[2].z), 1.0, 1e-15);  // the normal of the other two
}

// Rotated boxes hold every transformed corner.
TEST(GeometryBoundBlock, RotatedBoxesContainTheirCorners) {
  const ZuGePoint3d p(1, 2, 3), q(4, 3, 7);
  for (double degrees : {90.0, 30.0, 45.0, 163.0}) {
    for (const ZuGeVector3d& axis : {ZuGeVector3d(0, 0, 1), ZuGeVector3d(1, 1, 0), ZuGeVector3d(0.3, -0.2, 0.9)}) {
      ZuGeMatrix3d m;
      m.setToRotation(degrees * std::numbers::pi / 180.0, axis, ZuGePoint3d(0.5, -1, 2));
      ZuGeImpBoundBlock3d box(p, q);
      box.transformBy(m);
      EXPECT_TRUE(box.isBox());
      ZuGePoint3d lo, hi;
      box.getMinMaxPoints(lo, hi);
      for (int i = 0; i < 8; ++i) {
        // The three low bits of i choose between p and q per axis: i = 5 sets bits 0 and 2 and
        // gives (4, 2, 7).
        ZuGePoint3d corner((i & 1) ? q.x : p.x, (i & 2) ? q.y : p.y, (i & 4) ? q.z : p.z);
        corner.transformBy(m);
        for (int k = 0; k < 3; ++k) {
          // The bounds may exceed the corners, so this loop proves containment only; the quarter
          // turn below pins the exact bounds.
          EXPECT_GE(corner[k], lo[k] - 1e-12);
          EXPECT_LE(corner[k], hi[k] + 1e-12);
        }
      }
    }
  }
  // 90 degrees about Z: the box spanned by the two rotated corners.
  ZuGeMatrix3d quarter;
  quarter.setToRotation(std::numbers::pi / 2, ZuGeVector3d(0, 0, 1));
  ZuGeImpBoundBlock3d box(p, q);
  box.transformBy(quarter);
  ZuGePoint3d lo, hi;
  box.getMinMaxPoints(lo, hi);
  // A quarter turn about Z sends (x, y) to (-y, x), so p becomes (-2, 1, 3) and q becomes (-3, 4,
  // 7). The minimum and maximum have to be sorted again for each axis.
  EXPECT_TRUE(lo.isEqualTo(ZuGePoint3d(-3, 1, 3), ZuGeTol(1e-12, 1e-12)));
  EXPECT_TRUE(hi.isEqualTo(ZuGePoint3d(-2, 4, 7), ZuGeTol(1e-12, 1e-12)));
  // An oriented block moves its base and sides; a projective matrix changes nothing.
  ZuGeImpBoundBlock3d oriented(ZuGePoint3d(1, 0, 0), ZuGeVector3d(1, 0, 0), ZuGeVector3d(0, 1, 0), ZuGeVector3d());
  oriented.transformBy(quarter);
  ZuGePoint3d base;
  ZuGeVector3d s1, s2, s3;
  oriented.get(base, s1, s2, s3);
  EXPECT_TRUE(base.isEqualTo(ZuGePoint3d(0, 1, 0)));
  EXPECT_TRUE(s1.isEqualTo(ZuGeVector3d(0, 1, 0)));
  ZuGeMatrix3d projective;
  // A nonzero entry in the bottom row, outside the last column, is what makes the matrix
  // projective.
  projective.entry[3][0] = 0.5;
  const ZuGeImpBoundBlock3d before(oriented);
  oriented.transformBy(projective);
  EXPECT_TRUE(oriented.isEqualTo(before, GeometryTolerance));
}

}  // namespace

TEST(GeBoundBlock, ContainmentThroughConvexBounds) {
  // An axis-aligned box and an oriented block, each against points in and out.
  const ZuGeImpBoundBlock3d box(ZuGePoint3d(0, 0, 0), ZuGePoint3d(2, 1, 1));
  EXPECT_TRUE(box.isOn(ZuGePoint3d(1, 0.5, 0.5), GeometryTolerance));
  // The far corner itself counts as inside, so the boundary belongs to the block.
  EXPECT_TRUE(box.isOn(ZuGePoint3d(2, 1, 1), GeometryTolerance));
  EXPECT_FALSE(box.isOn(ZuGePoint3d(2.1, 0.5, 0.5), GeometryTolerance));
  const ZuGeImpBoundBlock3d tilted(ZuGePoint3d(1, 1, 1), ZuGeVector3d(1, 1, 0), ZuGeVector3d(-1, 1, 0),
                                   ZuGeVector3d(0, 0, 0.5));
  EXPECT_TRUE(tilted.isOn(ZuGePoint3d(1, 2, 1.25), GeometryTolerance));  // a + b halfway, c half
  // From the base this point is half of side a minus half of side b, so it is outside. It still
  // lies within the block's minimum and maximum points, which a test on those alone would accept.
  EXPECT_FALSE(tilted.isOn(ZuGePoint3d(2, 1, 1.25), GeometryTolerance));
  EXPECT_FALSE(tilted.isOn(ZuGePoint3d(1, 2, 1.6), GeometryTolerance));
  // Round trips through the convex bound keep the block.
  for (const ZuGeImpBoundBlock3d* b : {&box, &tilted}) {
    NmBoundBox bound;
    b->toConvexBound(bound);
    ZuGeImpBoundBlock3d back;
    back.setFromConvexBound(bound);
    EXPECT_EQ(back.isBox(), b->isBox());
    ZuGePoint3d mn1, mx1, mn2, mx2;
    b->getMinMaxPoints(mn1, mx1);
    back.getMinMaxPoints(mn2, mx2);
    EXPECT_TRUE(mn1.isEqualTo(mn2) && mx1.isEqualTo(mx2));
    // The first point is inside the box only, the second inside the tilted block only and the
    // third in neither, so a bound that lost its orientation would answer differently.
    for (const ZuGePoint3d& q : {ZuGePoint3d(1, 0.5, 0.5), ZuGePoint3d(1, 2, 1.25), ZuGePoint3d(2.1, 0.5, 0.5)})
      EXPECT_EQ(back.isOn(q, GeometryTolerance), b->isOn(q, GeometryTolerance));
  }
  // A block without extent is its base point.
  const ZuGeImpBoundBlock3d point(ZuGePoint3d(3, 3, 3), ZuGeVector3d(), ZuGeVector3d(), ZuGeVector3d());
  EXPECT_TRUE(point.isOn(ZuGePoint3d(3, 3, 3), GeometryTolerance));
  EXPECT_FALSE(point.isOn(ZuGePoint3d(3, 3, 3.1), GeometryTolerance));
}
