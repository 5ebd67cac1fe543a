/*
 * Checks the container that curve intersections are written to and read from, first filled by hand
 * and then by linear entities. Isolated points and overlaps are counted and indexed separately,
 * and a swap flag decides which curve's values come first on reading and writing. In the later
 * tests intersectWith fills the set for entities on one line: a common stretch becomes an overlap,
 * a single shared point an intersection, and a gap leaves the set empty. The expected stretches
 * come from interval arithmetic on the x axis, independent of the code under test.
 */
#include <gtest/gtest.h>

#include "geometry/GeCurveIntersectionSet.h"
#include "geometry/GeLinearEnt3d.h"
#include "GeTestSupport.h"

namespace {

TEST(GeometryIntersectionSet, IsolatedPointsStayAheadOfOverlapEnds) {
  ZuGeCurveIntersectionSet set;
  set.addIntersection(ZuGePoint3d(1, 0, 0), 0.1, 0.2, 4, 8, 1e-10);
  set.addIntersection(ZuGePoint3d(2, 0, 0), 0.3, 0.4, 8, 4, 1e-10);
  set.addOverlap(ZuGeInterval(0.0, 1.0), ZuGeInterval(2.0, 3.0), ZuGePoint3d(5, 0, 0), ZuGePoint3d(6, 0, 0), true);
  // A point added after an overlap must still get index 2, right behind the two earlier points,
  // and must not disturb the overlap's own end points, which are read back next.
  set.addIntersection(ZuGePoint3d(3, 0, 0), 0.5, 0.6, 16, 32, 1e-9);
  EXPECT_EQ(set.numIntersections(), 3);
  EXPECT_EQ(set.numOverlaps(), 1);
  EXPECT_TRUE(set.getIntersectionPoint(2).isEqualTo(ZuGePoint3d(3, 0, 0)));
  ZuGeInterval ra, rb;
  ZuGePoint3d start, end;
  bool same = false;
  set.getOverlap(0, ra, rb, start, end, same);
  EXPECT_TRUE(start.isEqualTo(ZuGePoint3d(5, 0, 0)) && end.isEqualTo(ZuGePoint3d(6, 0, 0)));
  EXPECT_TRUE(same);
  EXPECT_EQ(ra.upperBound(), 1.0);
  EXPECT_EQ(rb.lowerBound(), 2.0);
  EXPECT_EQ(set.getPointTolerance(2), 1e-9);
  // Removal closes the gap: the old point 1 becomes 0, with parameter 0.3, and the old point 2
  // becomes 1, with codes 16 and 32. The overlap has to keep its end points through this shift.
  set.removeIntersection(0);
  EXPECT_EQ(set.numIntersections(), 2);
  double pa, pb;
  set.getIntersectionParams(0, pa, pb);
  EXPECT_EQ(pa, 0.3);
  int ca, cb;
  set.getCrossingCodes(1, ca, cb);
  EXPECT_EQ(ca, 16);
  EXPECT_EQ(cb, 32);
  set.getOverlap(0, ra, rb, start, end, same);
  EXPECT_TRUE(start.isEqualTo(ZuGePoint3d(5, 0, 0)));
  // Copies own their overlap intervals.
  ZuGeCurveIntersectionSet copy(set);
  // The source is emptied before the copy is read, so an interval shared between the two could not
  // be relied on to still end at 3.0.
  set.clear();
  copy.getOverlap(0, ra, rb, start, end, same);
  EXPECT_EQ(rb.upperBound(), 3.0);
  EXPECT_EQ(set.numIntersections() + set.numOverlaps(), 0);
}

TEST(GeometryIntersectionSet, SwapFlagReordersTheAnswers) {
  ZuGeCurveIntersectionSet set;
  set.addIntersection(ZuGePoint3d(), 0.25, 0.75, 4, 8, 1e-10);
  double a, b;
  // The flag acts on entries that are already stored: the pair written as 0.25, 0.75 now reads
  // 0.75, 0.25, and the codes change places with it. A second toggle restores the first order.
  set.toggleSwap();
  set.getIntersectionParams(0, a, b);
  EXPECT_EQ(a, 0.75);
  EXPECT_EQ(b, 0.25);
  int ca, cb;
  set.getCrossingCodes(0, ca, cb);
  EXPECT_EQ(ca, 8);
  EXPECT_EQ(cb, 4);
  set.toggleSwap();
  set.getIntersectionParams(0, a, b);
  EXPECT_EQ(a, 0.25);
  // Entries written while swapped read back in the writer's order.
  set.toggleSwap();
  set.addIntersection(ZuGePoint3d(), 0.1, 0.9, 16, 32, 1e-10);
  set.addOverlap(ZuGeInterval(0.0, 1.0), ZuGeInterval(5.0, 6.0), ZuGePoint3d(1, 0, 0), ZuGePoint3d(2, 0, 0), false);
  set.getIntersectionParams(1, a, b);
  EXPECT_EQ(a, 0.1);
  EXPECT_EQ(b, 0.9);
  ZuGeInterval ra, rb;
  ZuGePoint3d start, end;
  // Starts as the opposite of the expected answer, so the false checked below can only have come
  // from getOverlap.
  bool same = true;
  set.getOverlap(0, ra, rb, start, end, same);
  EXPECT_FALSE(same);
  EXPECT_TRUE(start.isEqualTo(ZuGePoint3d(1, 0, 0)));
  EXPECT_TRUE(end.isEqualTo(ZuGePoint3d(2, 0, 0)));
  EXPECT_EQ(ra.lowerBound(), 0.0);
  EXPECT_EQ(rb.lowerBound(), 5.0);
  EXPECT_TRUE(set.isSwapped());
  set.clear();
  EXPECT_TRUE(set.isSwapped());  // clear keeps the flag
}

TEST(GeometryIntersectionSet, FailedAllocationAddsNothing) {
  ZuGeCurveIntersectionSet set;
  getest::HookGuard guard;
  // Set up after the set is constructed, so the failures hit the two add calls. Each must return
  // false and leave its count at 0, with no half-written entry.
  guard.failing();
  EXPECT_FALSE(set.addIntersection(ZuGePoint3d(), 0, 0, 4, 8, 1e-10));
  EXPECT_FALSE(set.addOverlap(ZuGeInterval(0.0, 1.0), ZuGeInterval(0.0, 1.0), ZuGePoint3d(), ZuGePoint3d(), true));
  EXPECT_EQ(set.numIntersections(), 0);
  EXPECT_EQ(set.numOverlaps(), 0);
}

// Coincident linear entities against interval arithmetic done here: B's
// parameters mapped onto A's line, the common range, and back onto B.
TEST(GeometryIntersectionSet, CoincidentLinearEntities) {
  // The two points of an entity sit at parameters 0 and 1. A true flag ends the entity at that
  // point; a false one lets it run on without bound on that side.
  struct Case {
    const char* name;
    ZuGePoint3d a0, a1;
    bool aBelow, aAbove;
    ZuGePoint3d b0, b1;
    bool bBelow, bAbove;
  };
  const ZuGePoint3d o(0, 0, 0), x1(1, 0, 0), x2(2, 0, 0), x3(3, 0, 0), xm(-1, 0, 0), xh(0.5, 0, 0), xq(1.5, 0, 0);
  const Case cases[] = {
      {"identical", o, x1, true, true, o, x1, true, true},
      {"B inside A", o, x3, true, true, x1, x2, true, true},
      {"A inside B, reversed", x1, x2, true, true, x3, o, true, true},
      {"partial, same way", o, x2, true, true, x1, x3, true, true},
      {"partial, other way", o, x2, true, true, x3, x1, true, true},
      {"partial from below", x1, x3, true, true, xm, xq, true, true},
      {"ray over a segment", o, x1, true, false, xh, x3, true, true},
      {"segment on a ray", xh, x3, true, true, o, x1, true, false},
      {"unbounded lines", o, x1, false, false, x2, x3, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ZuGeImpLinearEnt3d a(c.a0, c.a1, c.aBelow, c.aAbove);
    const ZuGeImpLinearEnt3d b(c.b0, c.b1, c.bBelow, c.bAbove);
    ZuGeCurveIntersectionSet set;
    ASSERT_TRUE(a.intersectWith(b, ZuGeVector3d(0, 0, 1), set, GeometryTolerance));
    ASSERT_EQ(set.numOverlaps(), 1);
    EXPECT_EQ(set.numIntersections(), 0);
    // The expected overlap, by interval arithmetic on the x axis.
    const double ax = c.a1.x - c.a0.x, bx = c.b1.x - c.b0.x;
    // Magnitudes of 1e300 mark an open end, and the comparisons with 1e299 below recognise it.
    const double aLo = c.aBelow ? 0.0 : -1e300, aHi = c.aAbove ? 1.0 : 1e300;
    const double bLo = c.bBelow ? 0.0 : -1e300, bHi = c.bAbove ? 1.0 : 1e300;
    // B's parameter range expressed on A.
    auto onA = [&](double tb) { return (c.b0.x + tb * bx - c.a0.x) / ax; };
    // The inverse mapping: the x reached at ta on A, expressed as a parameter of B.
    auto onB = [&](double ta) { return (c.a0.x + ta * ax - c.b0.x) / bx; };
    // Open ends skip the mapping, which would scale the mark, and take their sign from the
    // direction: if B runs against A, its lower end lies on A's upper side.
    double lo = std::fabs(bLo) < 1e299 ? onA(bLo) : (bx / ax > 0 ? -1e300 : 1e300);
    double hi = std::fabs(bHi) < 1e299 ? onA(bHi) : (bx / ax > 0 ? 1e300 : -1e300);
    // For "A inside B, reversed", x runs 1 to 2 on A and 3 to 0 on B. Then onA(0) = 2 and onA(1) =
    // -1, swapped to [-1, 2], and the common range with [0, 1] is [0, 1].
    if (hi < lo) std::swap(lo, hi);
    const double commonLo = std::max(aLo, lo), commonHi = std::min(aHi, hi);
    ZuGeInterval ra, rb;
    ZuGePoint3d start, end;
    bool same = false;
    set.getOverlap(0, ra, rb, start, end, same);
    EXPECT_EQ(same, bx / ax > 0);
    if (commonLo > -1e299) {
      ASSERT_TRUE(ra.isBoundedBelow());
      EXPECT_NEAR(ra.lowerBound(), commonLo, 1e-12);
      EXPECT_NEAR(start.x, c.a0.x + commonLo * ax, 1e-12);
    } else {
      // Only the unbounded lines get here, since in the other cases at least one entity is bounded
      // on both sides. An open end has no point, so the default one is expected.
      EXPECT_FALSE(ra.isBoundedBelow());
      EXPECT_TRUE(start.isEqualTo(ZuGePoint3d()));
    }
    if (commonHi < 1e299) {
      ASSERT_TRUE(ra.isBoundedAbove());
      EXPECT_NEAR(ra.upperBound(), commonHi, 1e-12);
      EXPECT_NEAR(end.x, c.a0.x + commonHi * ax, 1e-12);
    } else {
      EXPECT_FALSE(ra.isBoundedAbove());
      EXPECT_TRUE(end.isEqualTo(ZuGePoint3d()));
    }
    // The matching range on B covers the same points.
    double bFrom = commonLo > -1e299 ? onB(commonLo) : (same ? -1e300 : 1e300);
    double bTo = commonHi < 1e299 ? onB(commonHi) : (same ? 1e300 : -1e300);
    // Needed when the directions differ. In the reversed case onB(0) = 2/3 and onB(1) = 1/3, so
    // B's range is [1/3, 2/3].
    if (bTo < bFrom) std::swap(bFrom, bTo);
    EXPECT_EQ(rb.isBoundedBelow(), bFrom > -1e299);
    EXPECT_EQ(rb.isBoundedAbove(), bTo < 1e299);
    if (rb.isBoundedBelow()) {
      EXPECT_NEAR(rb.lowerBound(), bFrom, 1e-12);
    }
    if (rb.isBoundedAbove()) {
      EXPECT_NEAR(rb.upperBound(), bTo, 1e-12);
    }
    // The overlap of the two as a new linear entity.
    ZuGeImpLinearEnt3d* piece = a.overlap(b, GeometryTolerance);
    ASSERT_NE(piece, nullptr);
    // The piece keeps A's parametrisation, so its interval equals the overlap's range on A. It
    // belongs to the caller, who deletes it.
    EXPECT_TRUE(piece->interval() == ra);
    delete piece;
  }
}

TEST(GeometryIntersectionSet, TouchingAndSeparateSegments) {
  const ZuGeImpLinearEnt3d a(ZuGePoint3d(0, 0, 0), ZuGePoint3d(1, 0, 0), true, true);
  const ZuGeImpLinearEnt3d b(ZuGePoint3d(1, 0, 0), ZuGePoint3d(3, 0, 0), true, true);
  ZuGeCurveIntersectionSet set;
  // The normal is a default vector: entities on one line are handled without a usable plane.
  ASSERT_TRUE(a.intersectWith(b, ZuGeVector3d(), set, GeometryTolerance));
  EXPECT_EQ(set.numOverlaps(), 0);
  ASSERT_EQ(set.numIntersections(), 1);
  EXPECT_TRUE(set.getIntersectionPoint(0).isEqualTo(ZuGePoint3d(1, 0, 0)));
  int ca, cb;
  set.getCrossingCodes(0, ca, cb);
  EXPECT_EQ(ca, 16384);
  EXPECT_EQ(cb, 16384);
  double pa, pb;
  set.getIntersectionParams(0, pa, pb);
  EXPECT_DOUBLE_EQ(pa, 1.0);
  EXPECT_DOUBLE_EQ(pb, 0.0);
  EXPECT_EQ(set.getPointTolerance(0), GeometryTolerance.equalPoint());
  ZuGePoint3d x;
  EXPECT_TRUE(a.intersectLines(b, x, GeometryTolerance));
  EXPECT_TRUE(x.isEqualTo(ZuGePoint3d(1, 0, 0)));
  // Apart on one line, and parallel but not on one line.
  const ZuGeImpLinearEnt3d far(ZuGePoint3d(2, 0, 0), ZuGePoint3d(3, 0, 0), true, true);
  // The set still holds the touching point from above, so a query that finds nothing also has to
  // empty it.
  EXPECT_FALSE(a.intersectWith(far, ZuGeVector3d(), set, GeometryTolerance));
  EXPECT_EQ(set.numIntersections() + set.numOverlaps(), 0);
  const ZuGeImpLinearEnt3d beside(ZuGePoint3d(0, 1, 0), ZuGePoint3d(1, 1, 0), true, true);
  EXPECT_FALSE(a.intersectWith(beside, ZuGeVector3d(), set, GeometryTolerance));
  EXPECT_EQ(a.overlap(beside, GeometryTolerance), nullptr);
}

}  // namespace
