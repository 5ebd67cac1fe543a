/*
 * Exercises the link between geometry handles and the implementation objects they point to, which
 * also point back to a handle. A handle with marker 37 owns its implementation and one with -37
 * only borrows it; copying and assigning yield owners with their own deep copies. The tests follow
 * this through self-assignment, handles made on request, kind queries and failed allocations.
 * Replaceable allocation hooks count live blocks or refuse memory, and the counts are read only
 * after the objects under test have gone out of scope.
 */
#include <gtest/gtest.h>

#include "geometry/GeBoundBlock3d.h"
#include "geometry/GeExternalObject.h"
#include "geometry/GeLinearEnt3d.h"
#include "geometry/GePlane.h"
#include "geometry/GePointEnt3d.h"
#include "GeTestSupport.h"

namespace {

TEST(GeometryHandles, CopiedPlaneOutlivesItsSource) {
  auto* source = new ZuGePlane(ZuGePoint3d(1, 2, 3), ZuGeVector3d(0, 0, 2));
  ZuGePlane copy(*source);
  EXPECT_NE(copy.imp(), source->imp());
  EXPECT_EQ(copy.marker(), 37);
  delete source;
  ASSERT_NE(copy.imp(), nullptr);
  EXPECT_EQ(copy.imp()->kind(true), 25);
  EXPECT_EQ(copy.imp()->owner(), &copy);
  // The plane is z = 3, so the point at z = 5 is 2 away. The normal was given with length 2, so an
  // answer of 4 would mean it had not been normalized.
  EXPECT_NEAR(copy.signedDistanceTo(ZuGePoint3d(0, 0, 5)), 2.0, 1e-15);
}

TEST(GeometryHandles, AssignmentMakesAnOwnedDeepCopy) {
  ZuGePlane a(ZuGePoint3d(0, 0, 1), ZuGeVector3d(0, 0, 1));
  ZuGePlane b(ZuGePoint3d(0, 0, 7), ZuGeVector3d(1, 0, 0));
  // Kept as an address to compare with; the object behind it is not used after the assignment.
  ZuGeImpEntity3d* before = a.imp();
  a = b;
  EXPECT_NE(a.imp(), before);
  EXPECT_NE(a.imp(), b.imp());
  EXPECT_EQ(a.imp()->owner(), &a);
  EXPECT_NEAR(a.normal().x, 1.0, 1e-15);
  // Self-assignment of an owner keeps its implementation.
  ZuGeImpEntity3d* own = a.imp();
  ZuGePlane& alias = a;
  a = alias;
  EXPECT_EQ(a.imp(), own);
  EXPECT_EQ(a.marker(), 37);
  // A segment assigned to a line handle keeps the segment's stored kind.
  ZuGeLineSeg3d segment(ZuGePoint3d(0, 0, 0), ZuGePoint3d(1, 1, 1));
  ZuGeLine3d line;
  // The cast selects the assignment of the base class, which accepts any entity. The handle's C++
  // type stays a line while its implementation now answers 23, the kind of a segment, and not 19.
  static_cast<ZuGeEntity3d&>(line) = segment;
  EXPECT_EQ(line.imp()->kind(true), 23);
}

// Building a borrower redirects the back pointer of the implementation, and assigning the borrower
// to itself gives it a copy of its own. The original implementation has to survive both, since the
// first handle still uses it.
TEST(GeometryHandles, SelfAssignmentOfABorrowerTurnsItIntoAnOwner) {
  ZuGePlane owner(ZuGePoint3d(0, 0, 3), ZuGeVector3d(0, 1, 0));
  ZuGeImpEntity3d* imp = owner.imp();
  {
    ZuGeEntity3d borrower(*imp);
    EXPECT_EQ(borrower.marker(), -37);
    EXPECT_EQ(imp->owner(), &borrower);
    ZuGeEntity3d& alias = borrower;
    borrower = alias;
    EXPECT_EQ(borrower.marker(), 37);
    ASSERT_NE(borrower.imp(), nullptr);
    EXPECT_NE(borrower.imp(), imp);
    EXPECT_EQ(borrower.imp()->kind(true), 25);
  }  // the borrower now deletes only its own copy
  // The back pointer was taken over by the borrower, which no longer exists, so it is set to the
  // owner again before further use.
  imp->bindToHandle(&owner, 25);
  EXPECT_NEAR(owner.signedDistanceTo(ZuGePoint3d(0, 4, 0)), 4.0, 1e-15);
}

TEST(GeometryHandles, OwnerHandleLifetimes) {
  getest::HookGuard guard;
  guard.counting();
  {
    // Created without a handle, so asking for one with false yields null; asking with true makes
    // one.
    auto* imp = newGeometryObject<ZuGeImpLinearEnt3d>(nullptr, ZuGePoint3d(), ZuGeVector3d(1, 0, 0), true, true);
    ASSERT_NE(imp, nullptr);
    EXPECT_EQ(imp->getOwnerHandle(false), nullptr);
    ZuGeEntity3d* handle = imp->getOwnerHandle(true);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->marker(), -37);
    EXPECT_EQ(handle->imp(), imp);
    EXPECT_TRUE(imp->ownsHandle());
    EXPECT_EQ(imp->getOwnerHandle(true), handle);  // the same handle again
    // Here ownership runs the other way: the implementation owns the handle it made, so deleting
    // the handle as well would free it twice.
    delete imp;                                    // takes the handle with it
  }
  EXPECT_EQ(getest::CountingHooks::live, 0);
  {
    // A 2-D handle is not handed out as a polymorphic one.
    ZuGeLine2d line2d;
    EXPECT_EQ(line2d.imp->getOwnerHandle(false), nullptr);
    EXPECT_EQ(line2d.imp->getOwnerHandle(true), nullptr);
    EXPECT_EQ(line2d.imp->owner(), &line2d);
  }
  {
    // Destroying a borrowing handle leaves its implementation alive.
    auto* imp = newGeometryObject<ZuGeImpPosition3d>(nullptr, ZuGePoint3d(1, 2, 3));
    // This handle was made by the test and not by the implementation, so the two have to be
    // deleted separately.
    auto* handle = new ZuGeEntity3d(*imp);
    delete handle;
    EXPECT_TRUE(imp->isOn(ZuGePoint3d(1, 2, 3), GeometryTolerance));
    delete imp;
  }
  EXPECT_EQ(getest::CountingHooks::live, 0);
}

// With handleKind true the question is put to the kind of the handle, with false to the kind of
// the implementation and its base kinds. A plane answers 25 to the first and 24 to the second, so
// code 25 matches only with true, while 24 and 28 match with false.
TEST(GeometryHandles, IsKindOfTable) {
  ZuGePlane plane;
  ZuGeImpPlanarEnt patch(ZuGePoint3d(), ZuGeVector3d(1, 0, 0), ZuGeVector3d(0, 1, 0), true);
  ZuGeLine3d line;
  ZuGeLineSeg3d segment(ZuGePoint3d(), ZuGePoint3d(1, 0, 0));
  ZuGeImpLinearEnt3d ray(true, false);
  ZuGeLine2d line2d;
  ZuGeImpPosition3d position(1, 2, 3);
  ZuGeImpPointOnCurve3d onCurve;
  ZuGeImpBoundBlock3d block;
  ZuGeImpExternalObject external(nullptr, 15);
  struct Case {
    const ZuGeImpObject* object;
    int code;
    bool handleKind;
    bool expected;
  };
  const Case cases[] = {
      {plane.imp(), 25, true, true},   {plane.imp(), 25, false, false}, {plane.imp(), 24, false, true},
      {plane.imp(), 28, false, true},  {plane.imp(), 1, false, true},   {plane.imp(), 67, false, true},
      {plane.imp(), 15, false, false}, {plane.imp(), 0, true, false},   {&patch, 9, true, true},
      {&patch, 25, true, false},       {line.imp(), 19, true, true},    {line.imp(), 21, false, true},
      {line.imp(), 21, true, true},    {line.imp(), 15, false, true},   {line.imp(), 23, true, false},
      {line.imp(), 28, false, false},  {segment.imp(), 23, true, true}, {segment.imp(), 19, true, false},
      {&ray, 27, true, true},          {line2d.imp, 18, true, true},    {line2d.imp, 20, true, true},
      {line2d.imp, 14, true, true},    {line2d.imp, 0, true, true},     {line2d.imp, 1, true, false},
      {line2d.imp, 1, false, true},    {line2d.imp, 21, false, true},   {line2d.imp, 21, true, false},
      {&position, 5, false, true},     {&position, 3, false, true},     {&position, 7, false, false},
      {&onCurve, 7, false, true},      {&onCurve, 3, true, true},       {&onCurve, 5, false, false},
      {&block, 62, false, true},       {&block, 1, false, true},        {&external, 77, false, true},
      {&external, 1, false, false},    {&external, 67, false, true},
  };
  // The message names the object's kind, the code and the flag, so a failing row can be found in
  // the table.
  for (const Case& c : cases)
    EXPECT_EQ(c.object->isKindOf(c.code, c.handleKind), c.expected)
        << "kind " << c.object->kind(true) << " asked " << c.code << " handleKind " << c.handleKind;
  // Two-dimensional handles store their kind negated: -18 is reported as 18 when the handle kind
  // is asked for, while the implementation kind is 21, the same as for a line in space.
  EXPECT_EQ(line2d.imp->storedKind(), -18);
  EXPECT_EQ(line2d.imp->kind(true), 18);
  EXPECT_EQ(line2d.imp->kind(false), 21);
  EXPECT_EQ(plane.imp()->kind(false), 24);
  EXPECT_EQ(patch.kind(true), 9);
}

// A refused allocation must leave a null implementation and not stop the constructor. The hooks go
// on refusing memory through the whole test, so the copies below are made under the same shortage.
TEST(GeometryHandles, FailedAllocationGivesNullHandlesAndNullCopies) {
  getest::HookGuard guard;
  guard.failing();
  ZuGePlane plane(ZuGePoint3d(), ZuGeVector3d(0, 0, 1));
  ZuGeLine3d line(ZuGePoint3d(), ZuGeVector3d(1, 0, 0));
  ZuGeLineSeg3d segment(ZuGePoint3d(), ZuGePoint3d(1, 0, 0));
  ZuGeLine2d line2d;
  EXPECT_EQ(plane.imp(), nullptr);
  EXPECT_EQ(line.imp(), nullptr);
  EXPECT_EQ(segment.imp(), nullptr);
  EXPECT_EQ(line2d.imp, nullptr);
  // Copies and assignments of a null handle stay null instead of crashing.
  ZuGePlane planeCopy(plane);
  ZuGeLineSeg3d segmentCopy(segment);
  ZuGeLine2d line2dCopy(line2d);
  EXPECT_EQ(planeCopy.imp(), nullptr);
  EXPECT_EQ(segmentCopy.imp(), nullptr);
  EXPECT_EQ(line2dCopy.imp, nullptr);
  planeCopy = plane;
  line2dCopy = line2d;
  EXPECT_EQ(planeCopy.imp(), nullptr);
  EXPECT_EQ(line2dCopy.imp, nullptr);
  // Queries of null handles answer neutral values.
  EXPECT_EQ(plane.signedDistanceTo(ZuGePoint3d(1, 1, 1)), 0.0);
  // Preset to 7 so that a write to the output point by the failed intersection would show.
  ZuGePoint3d hit(7, 7, 7);
  EXPECT_FALSE(plane.intersectWith(line, hit));
  EXPECT_EQ(hit.x, 7.0);
  EXPECT_EQ(segment.length(), 0.0);
  // The answer is the origin, not the query point, whose x is 1.
  EXPECT_EQ(line.closestPointTo(ZuGePoint3d(1, 2, 3)).x, 0.0);
}

TEST(GeometryHandles, CopyOfANullHandleWhenMemoryReturns) {
  // The guard lives only inside the lambda, and the returned plane is built before the guard is
  // destroyed. The handle is therefore null while later allocations work again.
  ZuGePlane empty = [] {
    getest::HookGuard guard;
    guard.failing();
    return ZuGePlane();
  }();
  ASSERT_EQ(empty.imp(), nullptr);
  ZuGePlane good(ZuGePoint3d(), ZuGeVector3d(0, 0, 1));
  good = empty;  // the old implementation goes, the handle becomes null
  EXPECT_EQ(good.imp(), nullptr);
  // The coefficients describe x - 2 = 0, so the point on the plane has x = 2. Assigning to a null
  // handle gives it a fresh implementation.
  empty = ZuGePlane(1, 0, 0, -2);
  ASSERT_NE(empty.imp(), nullptr);
  EXPECT_NEAR(empty.pointOnPlane().x, 2.0, 1e-15);
}

TEST(GeometryHandles, MixedSequenceReleasesEverything) {
  getest::HookGuard guard;
  guard.counting();
  {
    ZuGePlane plane(ZuGePoint3d(1, 2, 3), ZuGeVector3d(0, 1, 1));
    ZuGePlane copy(plane);
    copy = ZuGePlane(0, 0, 1, -5);
    ZuGeLineSeg3d segment(ZuGePoint3d(), ZuGePoint3d(1, 2, 2));
    ZuGeLine3d line(ZuGePoint3d(0, 0, -1), ZuGeVector3d(0.1, 0.2, 1));
    ZuGeLine2d line2d(ZuGePoint2d(1, 1), ZuGeVector2d(0, 1));
    ZuGeLine2d line2dCopy(line2d);
    ZuGePoint3d hit;
    // The plane is y + z = 5 and the line is (0.1 t, 0.2 t, t - 1), so they meet at t = 5 in (0.5,
    // 1, 4).
    EXPECT_TRUE(plane.intersectWith(line, hit));
    plane.imp()->getExternalEntity();                 // attaches an external object
    plane.set(ZuGePoint3d(), ZuGeVector3d(0, 0, 1));  // which dies here
    plane.imp()->getExternalEntity();                 // and a new one that dies with the plane
    ZuGeImpCurve3d* piece1 = nullptr;
    ZuGeImpCurve3d* piece2 = nullptr;
    segment.linearImp()->split(0.5, piece1, piece2);
    ASSERT_TRUE(piece1 && piece2);
    ZuGeImpPointOnCurve3d onPiece(*piece1, 0.5);
    // The first piece ends at (0.5, 1, 1), and its own parameter 0.5 lies halfway along it. Had
    // the piece kept the parameters of the whole segment, the result would be that end point.
    EXPECT_TRUE(onPiece.point().isEqualTo(ZuGePoint3d(0.25, 0.5, 0.5)));
    delete piece1;
    delete piece2;
    ZuGeImpEntity3d* degenerate = nullptr;
    // A segment with a zero direction is only a point; the entity that replaces it is handed to
    // the caller, as are the split pieces and the offset curve.
    ZuGeImpLinearEnt3d zero(ZuGePoint3d(1, 1, 1), ZuGeVector3d(), true, true);
    EXPECT_TRUE(zero.isDegenerate(degenerate, GeometryTolerance));
    delete degenerate;
    ZuGeImpCurve3d* offset = line.linearImp()->offset(2.0, ZuGeVector3d(0, 0, 1), nullptr, nullptr, 0, ZuGeTol());
    ASSERT_NE(offset, nullptr);
    EXPECT_EQ(offset->offsetSource(), line.linearImp());
    delete offset;
    // Shows that the hooks really see these objects; otherwise the zero after the block would
    // prove nothing.
    EXPECT_GT(getest::CountingHooks::live, 0);
  }
  EXPECT_EQ(getest::CountingHooks::live, 0);
  EXPECT_GT(getest::CountingHooks::total, 10);
}

}  // namespace
