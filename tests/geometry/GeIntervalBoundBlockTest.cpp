/*
 * Checks a cache of bounding blocks kept on a curve, each stored with the parameter interval it
 * was computed for. Entries hang on the curve as named associations, so the curve carries them
 * along, transforms them, drops them when its shape changes and releases them when it dies. The
 * tests drive the caching and lookup functions directly with made-up boxes, so an answer can only
 * come from the cache.
 */
#include <gtest/gtest.h>

#include "geometry/GeEllipArc3d.h"
#include "geometry/GeIntervalBoundBlock.h"
#include "geometry/GeTestSupport.h"

namespace {

int cachedCount(const ZuGeImpCurve3d& curve) {
  int n = 0;
  // Walks the associations of that name on the curve; other names are not counted.
  for (GeometryAssociationLink* link = findAssociation(&curve, "Curve_IntervalBoundBlock"); link != nullptr;
       link = nextAssociation(&curve, link, "Curve_IntervalBoundBlock"))
    ++n;
  return n;
}

ZuGeImpBoundBlock3d box(double x0, double y0, double z0, double x1, double y1, double z1) {
  return ZuGeImpBoundBlock3d(ZuGePoint3d(x0, y0, z0), ZuGePoint3d(x1, y1, z1));
}

}  // namespace

TEST(GeIntervalBoundBlock, ObjectKindCopiesAndAccessors) {
  const ZuGeIntervalBoundBlock entry(box(0, 0, 0, 1, 2, 3), ZuGeInterval(0.5, 1.5));
  EXPECT_EQ(entry.kind(), geKindIntervalBoundBlock);
  EXPECT_TRUE(entry.isKindOf(geKindIntervalBoundBlock));
  EXPECT_FALSE(entry.isKindOf(geKindCurve));
  // Both ways of duplicating return a new object that the caller deletes.
  ZuGeImpObject* copies[2] = {entry.copy(nullptr), entry.clone()};
  for (ZuGeImpObject* c : copies) {
    ASSERT_NE(c, nullptr);
    ZuGeImpBoundBlock3d block;
    ZuGeInterval interval;
    static_cast<ZuGeIntervalBoundBlock*>(c)->getBlock(block);
    static_cast<ZuGeIntervalBoundBlock*>(c)->getInterval(interval);
    EXPECT_TRUE(block.isEqualTo(box(0, 0, 0, 1, 2, 3), GeometryTolerance));
    EXPECT_TRUE(interval == ZuGeInterval(0.5, 1.5));
    delete c;
  }
}

// The cache lives on the curve: found again for an equal interval only, kept
// through an interval change, moved by a transformation, dropped by a
// modification, and released with the curve.
TEST(GeIntervalBoundBlock, CacheFollowsTheCurve) {
  getest::HookGuard guard;
  guard.counting();
  {
    ZuGeImpEllipArc3d arc;
    arc.set(ZuGePoint3d(), ZuGeVector3d(1, 0, 0), ZuGeVector3d(0, 1, 0), 1.0, 1.0, 0.0, 1.0);
    ZuGeImpBoundBlock3d found;
    EXPECT_FALSE(findCachedBoundBlock(arc, ZuGeInterval(0.0, 1.0), found));
    ASSERT_TRUE(cacheBoundBlock(arc, box(0, 0, 0, 1, 1, 0), ZuGeInterval(0.0, 1.0)));
    ASSERT_TRUE(cacheBoundBlock(arc, box(0, 0, 0, 1, 2, 0), ZuGeInterval(0.0, 2.0)));
    EXPECT_EQ(cachedCount(arc), 2);

    ASSERT_TRUE(findCachedBoundBlock(arc, ZuGeInterval(0.0, 2.0), found));
    EXPECT_TRUE(found.isEqualTo(box(0, 0, 0, 1, 2, 0), GeometryTolerance));
    // A recognizable box, to show that a failed lookup leaves its output argument alone.
    const ZuGeImpBoundBlock3d untouched = box(7, 7, 7, 8, 8, 8);
    ZuGeImpBoundBlock3d missed = untouched;
    EXPECT_FALSE(findCachedBoundBlock(arc, ZuGeInterval(0.0, 1.5), missed));
    EXPECT_TRUE(missed.isEqualTo(untouched, GeometryTolerance));

    arc.setAngles(0.0, 0.5, true);  // only the curve's own interval: the cache stays
    EXPECT_EQ(cachedCount(arc), 2);

    ZuGeMatrix3d shift;
    shift.setToTranslation(ZuGeVector3d(10, 0, -1));
    arc.transformBy(shift);
    ASSERT_TRUE(findCachedBoundBlock(arc, ZuGeInterval(0.0, 1.0), found));
    // The shift by (10, 0, -1) moves the stored box from x 0..1 to 10..11 and from z 0 to -1,
    // under the unchanged interval.
    EXPECT_TRUE(found.isEqualTo(box(10, 0, -1, 11, 1, -1), GeometryTolerance));

    arc.set(ZuGePoint3d(), ZuGeVector3d(1, 0, 0), ZuGeVector3d(0, 1, 0), 3.0, 3.0, 0.0, 1.0);
    EXPECT_EQ(cachedCount(arc), 0);
    EXPECT_FALSE(findCachedBoundBlock(arc, ZuGeInterval(0.0, 1.0), found));

    // Left in place on purpose, so that the destructor of the arc has an entry to release.
    ASSERT_TRUE(cacheBoundBlock(arc, box(0, 0, 0, 3, 3, 0), ZuGeInterval(0.0, 1.0)));
    EXPECT_GT(getest::CountingHooks::live.load(), 0);
  }
  EXPECT_EQ(getest::CountingHooks::live.load(), 0);
}

TEST(GeIntervalBoundBlock, FailedAllocationAttachesNothing) {
  ZuGeImpEllipArc3d arc;
  arc.set(ZuGePoint3d(), ZuGeVector3d(0, 0, 1), 1.0);
  // Lets k allocations succeed before the next fails, so the failure strikes at a different step
  // each time. Whatever the step, the lookup must agree with the returned flag. The interval
  // differs for each k, so an entry from an earlier pass cannot answer.
  for (long k = 0; k < 4; ++k) {
    getest::HookGuard guard;
    guard.failingAfter(k);
    const bool cached = cacheBoundBlock(arc, box(0, 0, 0, 1, 1, 1), ZuGeInterval(0.0, 1.0 + k));
    ZuGeImpBoundBlock3d found;
    EXPECT_EQ(findCachedBoundBlock(arc, ZuGeInterval(0.0, 1.0 + k), found), cached);
  }
}
