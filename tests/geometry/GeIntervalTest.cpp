/*
 * Checks parameter intervals and the external objects attached to entities. An interval keeps two
 * values, a tolerance and a flag for each bounded side, and its queries, comparisons and
 * intersections go by the flags before the values. The second part covers an entity whose external
 * counterpart cannot be created: a placeholder is attached to it all the same, answers later
 * requests and is dropped when the entity changes.
 */
#include <gtest/gtest.h>

#include "geometry/GeExternalObject.h"
#include "geometry/GeInterval.h"
#include "geometry/GeLinearEnt3d.h"
#include "geometry/GePlane.h"
#include "GeTestSupport.h"

namespace {

TEST(GeometryInterval, BoundsAndTolerance) {
  const ZuGeInterval unit(0.0, 1.0);
  struct Case {
    double t;
    bool contained;
  };
  // The ends are widened by a tolerance of about 1e-12: 5e-13 outside still counts as inside,
  // 2e-12 does not.
  for (const Case& c :
       {Case{1 + 5e-13, true}, Case{1 + 2e-12, false}, Case{-5e-13, true}, Case{-2e-12, false}, Case{0.5, true}})
    EXPECT_EQ(unit.contains(c.t), c.contained) << c.t;
  const ZuGeInterval open;
  EXPECT_TRUE(open.contains(-1e300) && open.contains(1e300));
  // A length of -1 marks an interval without both bounds; it is not a measure.
  EXPECT_EQ(open.length(), -1.0);
  EXPECT_TRUE(open.isUnbounded());
  EXPECT_FALSE(open.isBounded());
  EXPECT_EQ(open.representativeValue(), 0.0);
  ZuGeInterval below;
  // The first argument of set picks the side: true bounds the interval below, false above.
  below.set(true, 2.0);
  EXPECT_FALSE(below.isUnbounded());
  EXPECT_FALSE(below.isBounded());
  EXPECT_TRUE(below.isBoundedBelow() && !below.isBoundedAbove());
  EXPECT_EQ(below.representativeValue(), 2.0);
  EXPECT_EQ(below.flags(), ZuGeInterval::boundedBelowFlag);
  ZuGeInterval above;
  above.set(false, -3.0);
  EXPECT_EQ(above.flags(), ZuGeInterval::boundedAboveFlag);
  EXPECT_EQ(above.representativeValue(), -3.0);
  // The upper bound is preferred when there is one, then the lower, and an unbounded interval
  // gives 0. Hence 1 here, 2 and -3 for the one-sided intervals above.
  EXPECT_EQ(unit.representativeValue(), 1.0);
  EXPECT_EQ(unit.length(), 1.0);
  const ZuGeInterval point(2.0, 2.0 + 1e-13);
  EXPECT_TRUE(point.isSingleton());
  // The width of 1e-13 is within the tolerance, so the length is exactly 0 and not the tiny
  // difference.
  EXPECT_EQ(point.length(), 0.0);
  EXPECT_FALSE(unit.isSingleton());
  // Raw setters keep the flags; setLower / setUpper set them.
  ZuGeInterval raw;
  raw.setLowerValue(4.0);
  EXPECT_TRUE(raw.isUnbounded());
  raw.setUpper(5.0);
  EXPECT_TRUE(raw.isBoundedAbove() && !raw.isBoundedBelow());
  double lo, hi;
  // The stored values come back whatever the flags say: 4 is returned although the lower side is
  // not bounded.
  raw.getBounds(lo, hi);
  EXPECT_EQ(lo, 4.0);
  EXPECT_EQ(hi, 5.0);
  raw.setUnbounded();
  EXPECT_TRUE(raw.isUnbounded());
  EXPECT_TRUE(unit.isEqualAtLower(5e-13));
  EXPECT_FALSE(unit.isEqualAtLower(2e-12));
  EXPECT_TRUE(unit.isEqualAtUpper(1.0));
  // An unbounded side equals no value.
  EXPECT_FALSE(open.isEqualAtUpper(0.0));
}

TEST(GeometryInterval, DisjointnessEqualityAndIntersection) {
  const ZuGeInterval unit(0.0, 1.0);
  // The gap of 1e-13 is within the tolerance, so the intervals count as touching.
  EXPECT_FALSE(unit.isDisjoint(ZuGeInterval(1 + 1e-13, 2.0)));
  EXPECT_TRUE(unit.isDisjoint(ZuGeInterval(1.1, 2.0)));
  EXPECT_TRUE(ZuGeInterval(1.1, 2.0).isDisjoint(unit));
  EXPECT_TRUE(unit.overlaps(ZuGeInterval(0.5, 3.0)));
  EXPECT_FALSE(unit.isDisjoint(ZuGeInterval()));
  EXPECT_TRUE(unit == ZuGeInterval(5e-13, 1.0));
  EXPECT_TRUE(unit != ZuGeInterval(0.0, 1.1));
  ZuGeInterval half;
  half.set(true, 0.0);
  // The lower ends agree, but one interval has no upper bound, and that alone makes them unequal.
  EXPECT_TRUE(unit != half);
  // The single argument is a tolerance and not a bound, so both intervals are unbounded and
  // therefore equal.
  EXPECT_TRUE(ZuGeInterval() == ZuGeInterval(7.0));
  ZuGeInterval result;
  EXPECT_FALSE(unit.intersectWith(ZuGeInterval(2.0, 3.0), result));
  ZuGeInterval fromHalf;
  fromHalf.set(true, 0.5);
  // The result takes the tighter bound on each side: 0.5 from the half-open interval and 1 from
  // the unit interval.
  EXPECT_TRUE(unit.intersectWith(fromHalf, result));
  EXPECT_TRUE(result.isBounded());
  EXPECT_EQ(result.lowerBound(), 0.5);
  EXPECT_EQ(result.upperBound(), 1.0);
  EXPECT_TRUE(ZuGeInterval().intersectWith(fromHalf, result));
  EXPECT_TRUE(result.isBoundedBelow() && !result.isBoundedAbove());
  ZuGeInterval grow(0.0, 1.0);
  grow.extendToInclude(-2.0);
  grow.extendToInclude(3.0);
  EXPECT_EQ(grow.lowerBound(), -2.0);
  EXPECT_EQ(grow.upperBound(), 3.0);
  ZuGeInterval oneSided;
  oneSided.set(true, 0.0);
  oneSided.extendToInclude(10.0);
  // An interval open above already includes 10, so extending it must not create an upper bound.
  EXPECT_FALSE(oneSided.isBoundedAbove());
  // A copy drops the owner but keeps bounds, tolerance and flags.
  ZuGeIntervalHandle handle(1e-6);
  ASSERT_NE(handle.imp(), nullptr);
  EXPECT_EQ(handle.imp()->owner(), &handle);
  handle.set(1.0, 2.0);
  const ZuGeInterval copy(*handle.imp());
  EXPECT_EQ(copy.owner(), nullptr);
  EXPECT_EQ(copy.tolerance(), 1e-6);
  EXPECT_TRUE(copy.isBounded());
  EXPECT_EQ(handle.representativeValue(), 2.0);
}

TEST(GeometryExternal, WithoutTheLibraryThePlaneCarriesANullTwin) {
  // Looks up a function by its decorated C++ name; the answer is null when the library cannot
  // supply it.
  EXPECT_EQ(loadExternalGeometryFunction("?ZuGeCreateExternalSurface@@YAPEAXAEBVZuGeImpEntity3d@@@Z"), nullptr);
  getest::HookGuard guard;
  guard.counting();
  {
    ZuGePlane plane(ZuGePoint3d(), ZuGeVector3d(0, 0, 1));
    EXPECT_EQ(plane.imp()->getExternalEntity(), nullptr);
    GeometryAssociationLink* link = findAssociation(plane.imp(), "Entity_ExternalObj");
    // The link is there although the answer was null, so the second request below finds the same
    // object and makes no new one.
    ASSERT_NE(link, nullptr);
    const auto* external = static_cast<const ZuGeImpExternalObject*>(link->second);
    EXPECT_EQ(external->kind(false), 77);
    // The attached object records the general kind of its entity: 28 for a plane and, further
    // down, 15 for a segment.
    EXPECT_EQ(external->externalKind(), 28);
    EXPECT_EQ(plane.imp()->getExternalEntity(), nullptr);  // the same object answers again
    EXPECT_EQ(findAssociation(plane.imp(), "Entity_ExternalObj"), link);
    plane.set(ZuGePoint3d(0, 0, 1), ZuGeVector3d(0, 0, 1));  // a modification removes it
    EXPECT_EQ(findAssociation(plane.imp(), "Entity_ExternalObj"), nullptr);
    plane.imp()->getExternalEntity();
    plane.imp()->translateBy(ZuGeVector3d(1, 0, 0));  // so does a transformation
    EXPECT_EQ(findAssociation(plane.imp(), "Entity_ExternalObj"), nullptr);
    plane.imp()->getExternalEntity();
    ZuGeInterval u, v;
    // Both intervals are unbounded; the call alone counts as a change.
    plane.planarImp()->setEnvelope(u, v);  // and a parameter change
    EXPECT_EQ(findAssociation(plane.imp(), "Entity_ExternalObj"), nullptr);
    plane.imp()->getExternalEntity();  // this one dies with the plane
    ZuGeLineSeg3d segment(ZuGePoint3d(), ZuGePoint3d(1, 1, 1));
    segment.imp()->getExternalEntity();
    link = findAssociation(segment.imp(), "Entity_ExternalObj");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(static_cast<const ZuGeImpExternalObject*>(link->second)->externalKind(), 15);
  }
  EXPECT_EQ(getest::CountingHooks::live, 0);
}

TEST(GeometryExternal, CopiesAndClonesHoldNoTwin) {
  // Its address serves as a twin: a non-null pointer that a copy can be checked not to share.
  int twin = 0;
  ZuGeImpExternalObject original(nullptr, 28);
  // A clone and a copy are new objects: deleting them leaves the original alone.
  ZuGeImpObject* clone = original.clone();
  ASSERT_NE(clone, nullptr);
  EXPECT_NE(clone, &original);
  EXPECT_EQ(static_cast<ZuGeImpExternalObject*>(clone)->external(), nullptr);
  EXPECT_EQ(static_cast<ZuGeImpExternalObject*>(clone)->externalKind(), 28);
  delete clone;
  // Passing the object itself as the argument must still yield a new object; handing back the
  // original would make the delete below destroy a local variable.
  ZuGeImpObject* copy = original.copy(&original);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, &original);
  delete copy;
  EXPECT_EQ(original.kind(true), 77);
  EXPECT_TRUE(original.isKindOf(77, true));
  // A copy of an object holding a twin does not share it.
  ZuGeImpExternalObject holder(&twin, 15);
  ZuGeImpObject* copied = holder.copy(nullptr);
  EXPECT_EQ(static_cast<ZuGeImpExternalObject*>(copied)->external(), nullptr);
  EXPECT_EQ(holder.external(), &twin);
  delete copied;
}

}  // namespace
