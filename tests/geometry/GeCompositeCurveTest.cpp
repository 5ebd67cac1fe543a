// Composite curves: member lists and parameter mapping, measures, shape
// tests, pieces, closest points against dense sampling, offsets with their
// joints against closed forms, intersections at joints, and allocation.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "geometry/GeBoundBlock3d.h"
#include "geometry/GeCompositeCurve3d.h"
#include "geometry/GeCurveIntersectionSet.h"
#include "geometry/GeEllipArc3d.h"
#include "geometry/GeLinearEnt3d.h"
#include "geometry/GePlane.h"
#include "geometry/GePointEnt3d.h"
#include "geometry/GePolyline3d.h"
#include "geometry/GeTestSupport.h"

namespace {

constexpr double kPi = std::numbers::pi;
// The reference normal passed to offsets and intersections. With offsets it fixes the side: the
// shift direction is normal x tangent, so travelling along +x a positive distance moves the curve
// toward +y.
const ZuGeVector3d zAxis(0, 0, 1);

// Heap segment with parameters 0 to 1 from a to b. Both flags set bound it at its two ends, where
// the tests that need an endless line pass false, false. The caller owns the result until a
// composite takes it up.
ZuGeImpLinearEnt3d* segment(const ZuGePoint3d& a, const ZuGePoint3d& b) {
  return newGeometryObject<ZuGeImpLinearEnt3d>(nullptr, a, b, true, true);
}

// Circular arc whose point at angle t is c + r (cos t * major + sin t * minor), running from a0 to
// a1. The order of major and minor therefore sets the turning direction. Example: centre (2, 1),
// major (0, -1), minor (1, 0) starts at (2, 0) heading along +x.
ZuGeImpEllipArc3d* arc(const ZuGePoint3d& c, const ZuGeVector3d& major, const ZuGeVector3d& minor, double r, double a0,
                       double a1) {
  auto* e = newGeometryObject<ZuGeImpEllipArc3d>(nullptr);
  e->set(c, major, minor, r, r, a0, a1);
  // Equal radii are set through the general ellipse call, so the stored kind has to be marked as a
  // circular arc separately.
  e->setStoredKind(geKindCircArc);
  return e;
}

// A composite that owns its members: they die with it.
ZuGeImpCompositeCurve3d* chain(std::initializer_list<ZuGeImpCurve3d*> members, bool explode = true) {
  GeometryArray<ZuGeImpCurve3d*> list(0, 8);
  for (ZuGeImpCurve3d* m : members) list.append(m);
  auto* c = newGeometryObject<ZuGeImpCompositeCurve3d>(nullptr, list, explode);
  // Members the composite took up are referenced by now and survive this loop. It frees what the
  // composite did not keep, for example when zero-length members were replaced, or when the
  // composite itself could not be allocated.
  for (ZuGeImpCurve3d* m : members) deleteIfUnreferenced(m);
  return c;
}

// Straight members between consecutive vertices. When closed, the modulo adds the side from the
// last vertex back to the first: four vertices give four sides, the last from v[3] to v[0]. When
// open, three vertices give two. The open form needs at least one vertex, because size() - 1 is
// unsigned.
ZuGeImpCompositeCurve3d* polygon(const std::vector<ZuGePoint3d>& v, bool closed) {
  GeometryArray<ZuGeImpCurve3d*> list(0, 8);
  const size_t n = closed ? v.size() : v.size() - 1;
  for (size_t i = 0; i < n; ++i) list.append(segment(v[i], v[(i + 1) % v.size()]));
  auto* c = newGeometryObject<ZuGeImpCompositeCurve3d>(nullptr, list, true);
  for (int i = 0; i < list.length(); ++i) deleteIfUnreferenced(list[i]);
  return c;
}

// Segments of lengths 3 and 4: joints [0, 3, 7].
ZuGeImpCompositeCurve3d* threeFour() {
  // The corner lies at (3, 0, 0): parameters up to 3 give (t, 0, 0), later ones give (3, t - 3,
  // 0).
  return chain(
      {segment(ZuGePoint3d(0, 0, 0), ZuGePoint3d(3, 0, 0)), segment(ZuGePoint3d(3, 0, 0), ZuGePoint3d(3, 4, 0))});
}

// Counter-clockwise from the origin, so with more than one member the joints fall at multiples of
// the side: 0, 2, 4, 6, 8 for side 2. The turning direction decides the sign of the area and which
// offset side is outward.
ZuGeImpCompositeCurve3d* unitSquare(double side = 1.0) {
  return polygon({{0, 0, 0}, {side, 0, 0}, {side, side, 0}, {0, side, 0}}, true);
}

// Minimum distance of `p` to the curve by dense sampling of its interval.
double denseDistance(const ZuGeImpCurve3d& c, const ZuGePoint3d& p, int samples = 200000) {
  ZuGeInterval range(1e-12);
  c.getInterval(range, false, false);
  double best = 1e300;
  for (int i = 0; i <= samples; ++i) {
    // Both ends of the interval are sampled. Each sample is a point of the curve, so the result
    // can exceed the true distance but not undercut it beyond rounding. On an arc-length parameter
    // the excess is at most about half a step. The interval must be bounded.
    const double t = range.lowerBound() + (range.upperBound() - range.lowerBound()) * i / samples;
    best = std::min(best, c.evalPoint(t).distanceTo(p));
  }
  return best;
}

}  // namespace

// With a single member the composite takes over that member's parameter instead of measuring
// length: this segment is sqrt(5) long yet its joints are 0 and 1, and the arc keeps its angles.
TEST(GeCompositeCurve, OneMemberKeepsItsOwnParameter) {
  ZuGeImpCompositeCurve3d* line = chain({segment(ZuGePoint3d(1, 1, 0), ZuGePoint3d(2, 3, 0))});
  ASSERT_EQ(line->numMembers(), 1);
  EXPECT_EQ(line->jointParam(0), 0.0);
  EXPECT_EQ(line->jointParam(1), 1.0);
  // Parameters outside the joints extend the member: t = 1.7 gives (2.7, 4.4, 0).
  for (double t : {-0.5, 0.0, 0.3, 1.0, 1.7}) EXPECT_TRUE(getest::nearRel(line->evalPoint(t), {1 + t, 1 + 2 * t, 0}));
  EXPECT_EQ(line->kind(), geKindCompositeCurve);
  EXPECT_TRUE(line->isKindOf(geKindCurve));
  delete line;

  ZuGeImpCompositeCurve3d* a = chain({arc(ZuGePoint3d(), {1, 0, 0}, {0, 1, 0}, 2.0, kPi / 4, kPi / 2)});
  EXPECT_DOUBLE_EQ(a->jointParam(0), kPi / 4);
  EXPECT_DOUBLE_EQ(a->jointParam(1), kPi / 2);
  EXPECT_TRUE(getest::nearRel(a->evalPoint(kPi / 3), {2 * std::cos(kPi / 3), 2 * std::sin(kPi / 3), 0}));
  delete a;
}

// From two members on, the composite parameter is accumulated length. Mapping it to a member
// subtracts the joint before it and rescales to the member's own range.
TEST(GeCompositeCurve, ParameterMappingOfTwoSegments) {
  ZuGeImpCompositeCurve3d* c = threeFour();
  ASSERT_EQ(c->jointParams().length(), 3);
  EXPECT_NEAR(c->jointParam(1), 3.0, 1e-12);
  EXPECT_NEAR(c->jointParam(2), 7.0, 1e-12);
  struct Case {
    double t;
    int member;
    double local;
  } cases[] = {{3.0, 0, 1.0}, {3.0 + 1e-9, 1, 0.25e-9}, {10.0, 1, 1.75}, {-1.0, 0, -1.0 / 3}, {0.0, 0, 0.0}};
  // A parameter exactly on a joint belongs to the member before it: 3.0 is member 0 at local 1,
  // while 3.0 + 1e-9 is member 1 at 1e-9 / 4. Values beyond the ends extend the end members: 10
  // gives (10 - 3) / 4 = 1.75 and -1 gives -1 / 3.
  for (const Case& k : cases) {
    int m = -1;
    double s = 0;
    const double l = c->paramToMember(k.t, m, s);
    EXPECT_EQ(m, k.member) << k.t;
    EXPECT_NEAR(l, k.local, 1e-12) << k.t;
    // The way back takes the local parameter and the member index together and has to restore the
    // joint and out-of-range cases too.
    EXPECT_NEAR(c->memberToParam(l, m), k.t, 1e-12);
  }
  GeometryArray<ZuGeVector3d> d(0, 2);
  // Derivatives are taken by the composite parameter. The member moves 4 units per local unit, and
  // the chain rule divides by its length 4, which leaves a unit vector. Asking for order 1 yields
  // one entry, without the point itself.
  c->evalPoint(5.0, 1, d);
  ASSERT_EQ(d.length(), 1);
  EXPECT_TRUE(getest::nearRel(d[0], {0, 4.0 / 4.0, 0}));
  // Through a point on curve (the cached evaluator path) the same values.
  ZuGeImpPointOnCurve3d poc(*c, 5.0);
  EXPECT_TRUE(getest::nearRel(poc.point(), {3, 2, 0}));
  EXPECT_TRUE(getest::nearRel(poc.derivative(1), {0, 1, 0}));
  // pointAt moves the point on curve to 1.5, so the same derivative call afterwards answers for
  // the first member. Any values held for the old parameter, which was on the other member, must
  // be dropped.
  EXPECT_TRUE(getest::nearRel(poc.pointAt(1.5), {1.5, 0, 0}));
  EXPECT_TRUE(getest::nearRel(poc.derivative(1), {1, 0, 0}));
  delete c;
}

TEST(GeCompositeCurve, LengthsAndParamAtLength) {
  ZuGeImpCompositeCurve3d* c = threeFour();
  EXPECT_NEAR(c->length(0, 7, 1e-9), 7.0, 1e-12);
  // A reversed range measures zero, not a negative length and not the length of the swapped range.
  EXPECT_EQ(c->length(5, 2, 1e-9), 0.0);
  EXPECT_NEAR(c->length(1, 5, 1e-9), 4.0, 1e-12);
  struct Case {
    double datum, len;
    bool forward;
    double expected;
  } cases[] = {{0, 5, true, 5}, {7, 5, false, 2}, {0, 3, true, 3}, {0, 10, true, 7}, {0, 0, true, 0}, {6, -2, true, 4}};
  // The walk starts at the datum and covers len. Backward from 7 by 5 ends at 2, a negative length
  // turns the direction round (6 with -2 ends at 4), and a walk past the chain stops at its end
  // (10 from 0 gives 7).
  for (const Case& k : cases)
    EXPECT_NEAR(c->paramAtLength(k.datum, k.len, k.forward, 1e-9), k.expected, 1e-12)
        << k.datum << " " << k.len << " " << k.forward;
  delete c;

  // Arc-length parameter of a segment and a quarter arc: round trips.
  ZuGeImpCompositeCurve3d* sa = chain({segment(ZuGePoint3d(0, 0, 0), ZuGePoint3d(2, 0, 0)),
                                       arc(ZuGePoint3d(2, 1, 0), {0, -1, 0}, {1, 0, 0}, 1, 0, kPi / 2)});
  // The quarter arc starts at (2, 0) where the segment ends, so the joints are 0, 2 and 2 + pi /
  // 2, about 3.571.
  EXPECT_NEAR(sa->jointParam(2), 2 + kPi / 2, 1e-6);
  // The four lengths cover the inside of the segment, the joint itself and two places on the arc,
  // where length and angle have to be converted into each other.
  for (double L : {0.5, 2.0, 2.7, 3.3})
    EXPECT_NEAR(sa->length(0, sa->paramAtLength(0, L, true, 1e-10), 1e-10), L, 1e-8) << L;
  delete sa;
}

// When every member has zero length there is nothing to parametrize. The chain then holds one
// replacement segment from the first point, one unit along x: (2, 3, 4) to (3, 3, 4). The second
// point (5, 5, 5) is dropped.
TEST(GeCompositeCurve, PointsOnlyBecomeOneUnitSegment) {
  ZuGeImpCompositeCurve3d* c =
      chain({segment(ZuGePoint3d(2, 3, 4), ZuGePoint3d(2, 3, 4)), segment(ZuGePoint3d(5, 5, 5), ZuGePoint3d(5, 5, 5))});
  ASSERT_EQ(c->numMembers(), 1);
  EXPECT_EQ(c->jointParam(0), 0.0);
  EXPECT_EQ(c->jointParam(1), 1.0);
  EXPECT_TRUE(getest::nearRel(c->evalPoint(0), {2, 3, 4}));
  EXPECT_TRUE(getest::nearRel(c->evalPoint(1), {3, 3, 4}));
  delete c;
}

TEST(GeCompositeCurve, EmptyChainAnswersNeutralResults) {
  GeometryArray<ZuGeImpCurve3d*> none(0, 1);
  // An empty member list is accepted. Queries then answer with the origin, zero length or false,
  // and the chain counts as degenerate to a position.
  ZuGeImpCompositeCurve3d c(none, true);
  EXPECT_TRUE(getest::nearRel(c.evalPoint(0.5), {0, 0, 0}));
  EXPECT_EQ(c.length(0, 1, 1e-9), 0.0);
  int kind = 0;
  EXPECT_TRUE(c.isDegenerate(kind, GeometryTolerance));
  EXPECT_EQ(kind, geKindPosition);
  GeometryArray<ZuGeImpCurve3d*> pieces(0, 2);
  GeometryArray<int> flags(0, 2);
  // With nothing to hand out, explode reports failure, so the output arrays must not be read.
  EXPECT_FALSE(c.explode(pieces, flags, nullptr));
  ZuGeImpPointOnCurve3d poc(c);
  // The point on curve still has to be left usable: it answers with the origin, here and at any
  // parameter asked for next, such as 3.0.
  c.getClosestPointTo(ZuGePoint3d(1, 2, 3), poc, GeometryTolerance);
  EXPECT_TRUE(getest::nearRel(poc.point(), {0, 0, 0}));
  EXPECT_EQ(poc.pointAt(3.0).x, 0.0);
}

TEST(GeCompositeCurve, ExplodeFlattensNestedCompositesAndCutsPartialMembers) {
  ZuGeImpCompositeCurve3d* inner = chain({arc(ZuGePoint3d(), {1, 0, 0}, {0, 1, 0}, 1, 0, kPi / 2),
                                          arc(ZuGePoint3d(), {1, 0, 0}, {0, 1, 0}, 1, kPi / 2, kPi)});
  // Give the inner chain an invalid arc; the outer one must take it over.
  ZuGeImpEllipArc3d* bad = arc(ZuGePoint3d(5, 5, 0), {1, 0, 0}, {0, 1, 0}, 1, 0, 1);
  // The association holds a reference to the arc. That is why the next line leaves it alive and
  // the pointer can still be compared further down.
  linkAssociation(inner, bad, "CompositeCurve_InvalidArc");
  deleteIfUnreferenced(bad);
  GeometryArray<ZuGeImpCurve3d*> list(0, 2);
  list.append(inner);
  // With explode set, the constructor replaces the inner chain by its two arcs and collects the
  // inner chain's invalid arcs. It does not take over the inner chain object, which is deleted
  // separately below.
  ZuGeImpCompositeCurve3d* outer = newGeometryObject<ZuGeImpCompositeCurve3d>(nullptr, list, true);
  ASSERT_EQ(outer->numMembers(), 2);
  EXPECT_TRUE(outer->member(0)->isKindOf(geKindEllipArc));
  EXPECT_TRUE(outer->member(1)->isKindOf(geKindEllipArc));
  GeometryArray<ZuGeImpCurve3d*> arcs(0, 2);
  outer->getInvalidArcs(arcs);
  ASSERT_EQ(arcs.length(), 1);
  EXPECT_EQ(arcs[0], bad);
  delete inner;  // the outer chain still holds the members and the arc
  // The range starts at joint 0 instead of a literal 0, so the check does not depend on where the
  // chain's parameter begins. Two quarter turns of radius 1 add up to pi.
  EXPECT_NEAR(outer->length(outer->jointParam(0), outer->jointParam(2), 1e-9), kPi, 1e-6);
  delete outer;

  ZuGeImpCompositeCurve3d* c = threeFour();
  GeometryArray<ZuGeImpCurve3d*> pieces(0, 2);
  GeometryArray<int> flags(0, 2);
  const ZuGeInterval inside(0.6, 2.4);
  // The interval 0.6 to 2.4 lies within the first member, so one partial piece comes back. Flag 1
  // marks it as created for this call, which makes the caller responsible for deleting it.
  ASSERT_TRUE(c->explode(pieces, flags, &inside));
  ASSERT_EQ(pieces.length(), 1);
  EXPECT_EQ(flags[0], 1);
  // A cut piece reports itself as an offset curve here, so callers cannot expect the member's own
  // kind from it. Its end points are still those of the cut, at 0.6 and 2.4.
  EXPECT_EQ(pieces[0]->kind(true), geKindOffsetCurve);
  ZuGePoint3d s, e;
  ZuGeInterval r(1e-12);
  pieces[0]->getInterval(r, s, e);
  EXPECT_TRUE(getest::nearRel(s, {0.6, 0, 0}));
  EXPECT_TRUE(getest::nearRel(e, {2.4, 0, 0}));
  delete pieces[0];
  // Without an interval the pieces are the members themselves with flag 0. They belong to the
  // chain and must not be deleted by the caller. The arrays are refilled, not extended: two
  // entries after the earlier one.
  ASSERT_TRUE(c->explode(pieces, flags, nullptr));
  ASSERT_EQ(pieces.length(), 2);
  EXPECT_EQ(pieces[0], c->member(0));
  EXPECT_EQ(flags[0] + flags[1], 0);
  delete c;
}

TEST(GeCompositeCurve, MembersOverIntervalAtJoints) {
  ZuGeImpCompositeCurve3d* c = threeFour();
  GeometryArray<ZuGeImpCurve3d*> members(0, 2);
  ZuGeInterval first(1e-12), last(1e-12);
  ZuGePoint3d sp, fs, ep, le;
  // An interval that starts on a joint leaves out the member that merely ends there. This differs
  // from paramToMember, which gives 3.0 to member 0. The first range is in the member's own
  // parameter, 0 to 1.
  c->getMembersOverInterval(ZuGeInterval(3.0, 7.0), members, first, last, sp, fs, ep, le, GeometryTolerance);
  ASSERT_EQ(members.length(), 1);
  EXPECT_EQ(members[0], c->member(1));
  EXPECT_EQ(first.lowerBound(), 0.0);
  EXPECT_EQ(first.upperBound(), 1.0);
  c->getMembersOverInterval(ZuGeInterval(1.5, 5.0), members, first, last, sp, fs, ep, le, GeometryTolerance);
  ASSERT_EQ(members.length(), 2);
  // Both cuts are local: 1.5 / 3 = 0.5 on the first member and (5 - 3) / 4 = 0.5 on the second.
  EXPECT_NEAR(first.lowerBound(), 0.5, 1e-12);
  EXPECT_NEAR(last.upperBound(), 0.5, 1e-12);
  delete c;

  ZuGeImpCompositeCurve3d* square = unitSquare();
  square->getMembersOverInterval(ZuGeInterval(4.0, 4.0), members, first, last, sp, fs, ep, le, GeometryTolerance);
  ASSERT_GE(members.length(), 0);
  // The zero-width interval sits at the closing point of the loop, parameter 4. The answer is
  // member 0, which starts there, not member 3, which ends there.
  EXPECT_EQ(square->firstMemberOverInterval(ZuGeInterval(4.0, 4.0), GeometryTolerance), 0);
  delete square;
}

TEST(GeCompositeCurve, ReverseTransformSplitAndEquality) {
  ZuGeImpCompositeCurve3d* c = threeFour();
  // Reversal turns the order of the members as well as each member, so the joints become 0, 4, 7.
  // Parameter 5 is then one unit past the corner on the segment running back to the origin: (2, 0,
  // 0).
  c->reverseParam();
  EXPECT_NEAR(c->jointParam(1), 4.0, 1e-12);
  EXPECT_NEAR(c->jointParam(2), 7.0, 1e-12);
  EXPECT_TRUE(getest::nearRel(c->evalPoint(0), {3, 4, 0}));
  EXPECT_TRUE(getest::nearRel(c->evalPoint(7), {0, 0, 0}));
  EXPECT_TRUE(getest::nearRel(c->evalPoint(5), {2, 0, 0}));
  // A second reversal restores the original direction; the scaled joints 6 and 14 below rely on
  // it.
  c->reverseParam();

  ZuGeMatrix3d twice;
  ZuGeScale3d(2.0).getMatrix(twice);
  // The joints are lengths, so scaling by 2 must recompute them: 3 and 7 become 6 and 14.
  // Parameter 10 then lies 4 units up the second member, at (6, 4, 0).
  c->transformBy(twice);
  EXPECT_NEAR(c->jointParam(1), 6.0, 1e-12);
  EXPECT_NEAR(c->jointParam(2), 14.0, 1e-12);
  ZuGeInterval range(1e-12);
  c->getInterval(range, false, false);
  EXPECT_NEAR(range.upperBound(), 14.0, 1e-12);  // the interval follows the joints
  EXPECT_TRUE(getest::nearRel(c->evalPoint(10), {6, 4, 0}));
  EXPECT_NEAR(c->length(0, 14, 1e-9), 14.0, 1e-12);

  ZuGeImpCurve3d *p1 = nullptr, *p2 = nullptr;
  // A parameter outside the range yields no pieces, and both pointers stay null.
  c->split(20.0, p1, p2);
  EXPECT_EQ(p1, nullptr);
  EXPECT_EQ(p2, nullptr);
  // Parameter 9 lies inside the second member. The pieces keep the parameters of the whole chain,
  // 0 to 9 and 9 to 14, and the first still lists both members. What makes it a piece is its
  // narrowed interval, which also makes it unequal to the chain.
  c->split(9.0, p1, p2);
  ASSERT_NE(p1, nullptr);
  ASSERT_NE(p2, nullptr);
  ZuGeInterval r1(1e-12), r2(1e-12);
  p1->getInterval(r1, false, false);
  p2->getInterval(r2, false, false);
  EXPECT_EQ(r1.lowerBound(), 0.0);
  EXPECT_EQ(r1.upperBound(), 9.0);
  EXPECT_EQ(r2.lowerBound(), 9.0);
  EXPECT_NEAR(r2.upperBound(), 14.0, 1e-12);
  EXPECT_EQ(static_cast<ZuGeImpCompositeCurve3d*>(p1)->numMembers(), 2);
  EXPECT_FALSE(p1->isEqualTo(*c, GeometryTolerance));  // narrowed interval
  auto* whole = static_cast<ZuGeImpCompositeCurve3d*>(c->copy(nullptr));
  EXPECT_TRUE(whole->isEqualTo(*c, GeometryTolerance));
  // A copy has members of its own, so it can be deleted or changed without touching the original.
  EXPECT_NE(whole->member(0), c->member(0));
  delete whole;
  delete p1;
  delete p2;
  delete c;

  // A single member keeps its own parameter under a scale.
  ZuGeImpCompositeCurve3d* one = chain({segment(ZuGePoint3d(0, 0, 0), ZuGePoint3d(1, 0, 0))});
  one->transformBy(twice);
  // The segment is now 2 long, but a lone member's parameter is not a length and its end stays at
  // 1.
  EXPECT_EQ(one->jointParam(1), 1.0);
  EXPECT_TRUE(getest::nearRel(one->evalPoint(1.0), {2, 0, 0}));
  delete one;
}

TEST(GeCompositeCurve, PlanarLinearAndClosedTests) {
  // Deliberately unrelated to the curves below, so that a plane left untouched can be told from
  // one that was filled in.
  ZuGePlane plane(ZuGePoint3d(9, 9, 9), ZuGeVector3d(1, 0, 0));
  ZuGeImpCompositeCurve3d* colinear =
      chain({segment(ZuGePoint3d(0, 0, 0), ZuGePoint3d(1, 0, 0)), segment(ZuGePoint3d(1, 0, 0), ZuGePoint3d(3, 0, 0))});
  // Collinear members lie in many planes, so the answer is true but no particular plane is chosen.
  EXPECT_TRUE(colinear->isPlanar(plane, GeometryTolerance));
  EXPECT_TRUE(getest::nearRel(plane.pointOnPlane(), {9, 9, 9}));  // left as given
  ZuGeLine3d line;
  EXPECT_TRUE(colinear->isLinear(line, GeometryTolerance));
  EXPECT_FALSE(colinear->isClosed(GeometryTolerance));
  delete colinear;

  ZuGeImpCompositeCurve3d* corner = threeFour();
  EXPECT_TRUE(corner->isPlanar(plane, GeometryTolerance));
  // The direction of the normal is left open, hence the absolute value. The corner point pins down
  // the plane's position.
  EXPECT_NEAR(std::fabs(plane.normal().z), 1.0, 1e-12);
  EXPECT_NEAR(plane.signedDistanceTo(ZuGePoint3d(3, 0, 0)), 0.0, 1e-12);
  EXPECT_FALSE(corner->isLinear(line, GeometryTolerance));
  delete corner;

  // A segment along z followed by an arc in the XY plane not containing it.
  ZuGeImpCompositeCurve3d* skew = chain(
      {segment(ZuGePoint3d(1, 0, -1), ZuGePoint3d(1, 0, 0)), arc(ZuGePoint3d(), {1, 0, 0}, {0, 1, 0}, 1, 0, kPi / 2)});
  // The arc fixes the plane z = 0, and the segment touches it at its end (1, 0, 0) alone.
  EXPECT_FALSE(skew->isPlanar(plane, GeometryTolerance));
  delete skew;

  ZuGeImpCompositeCurve3d* square = unitSquare();
  EXPECT_TRUE(square->isClosed(GeometryTolerance));
  EXPECT_TRUE(square->isPlanar(plane, GeometryTolerance));
  delete square;
}

TEST(GeCompositeCurve, AreaBoundBlockAndSamples) {
  ZuGeImpCompositeCurve3d* square = unitSquare(2.0);
  double area = 0;
  ASSERT_TRUE(square->area(0, 8, area, GeometryTolerance));
  // The area is measured about (0, 0, -1): a counter-clockwise loop is negative.
  EXPECT_NEAR(area, -4.0, 1e-9);
  // The range must stay within the joints: 9 lies past the last one at 8, so no area is given.
  EXPECT_FALSE(square->area(0, 9, area, GeometryTolerance));
  // Half the square: the chord from (2, 0) to (0, 2) closes it.
  ASSERT_TRUE(square->area(2, 6, area, GeometryTolerance));
  // Parameters 2 and 6 are the corners (2, 0) and (0, 2). Two sides and the chord bound a triangle
  // of area 2 * 2 / 2 = 2.
  EXPECT_NEAR(std::fabs(area), 2.0, 1e-9);

  ZuGeImpBoundBlock3d block;
  square->getBoundBlock(block, 3, ZuGeInterval(0, 8), false);
  // The running corners start inverted, so the first member's box replaces them.
  ZuGePoint3d mn, mx, unionMin(1e9, 1e9, 1e9), unionMax(-1e9, -1e9, -1e9);
  block.getMinMaxPoints(mn, mx);
  for (int i = 0; i < 4; ++i) {
    ZuGeImpBoundBlock3d own;
    // Members are asked over their own range 0 to 1, while the chain was asked over 0 to 8.
    square->member(i)->getBoundBlock(own, 3, ZuGeInterval(0, 1), false);
    ZuGePoint3d a, b;
    own.getMinMaxPoints(a, b);
    unionMin.set(std::min(unionMin.x, a.x), std::min(unionMin.y, a.y), std::min(unionMin.z, a.z));
    unionMax.set(std::max(unionMax.x, b.x), std::max(unionMax.y, b.y), std::max(unionMax.z, b.z));
  }
  // The chain's box is the union of the member boxes grown by 1e-8 on each side. The tight
  // tolerance checks that margin itself.
  EXPECT_NEAR(mn.x, unionMin.x - 1e-8, 1e-14);
  EXPECT_NEAR(mx.y, unionMax.y + 1e-8, 1e-14);
  delete square;

  ZuGeImpCompositeCurve3d* sa = chain({segment(ZuGePoint3d(0, 0, 0), ZuGePoint3d(2, 0, 0)),
                                       arc(ZuGePoint3d(2, 1, 0), {0, -1, 0}, {1, 0, 0}, 1, 0, kPi)});
  ZuGeInterval whole(1e-12);
  sa->getInterval(whole, false, false);
  for (bool oriented : {false, true}) {
    sa->getBoundBlock(block, 3, whole, oriented);
    ZuGePoint3d base;
    ZuGeVector3d s1, s2, s3;
    block.get(base, s1, s2, s3);
    for (int i = 0; i <= 400; ++i) {
      const double t = whole.lowerBound() + (whole.upperBound() - whole.lowerBound()) * i / 400;
      const ZuGeVector3d v = sa->evalPoint(t) - base;
      // Coordinates along the sides (orthogonal sides for both kinds here).
      for (const ZuGeVector3d& s : {s1, s2}) {
        // A flat box can have a side of zero length, and the division below would then be by zero.
        if (s.length() < 1e-12) continue;
        // Fraction of the side covered by the projected point: 0 at the base corner, 1 at the
        // opposite face. The third side is left out because the chain lies in z = 0.
        const double u = v.dotProduct(s) / s.dotProduct(s);
        EXPECT_GE(u, -1e-6) << oriented << " " << t;
        EXPECT_LE(u, 1 + 1e-6) << oriented << " " << t;
      }
    }
  }
  ZuGeImpPointOnCurve3d poc(*sa);
  GeometryArray<ZuGePoint3d> points(0, 16);
  GeometryArray<double> params(0, 16);
  GeometryArray<ZuGeVector3d> d1(0, 16);
  sa->getSamplePoints(whole.lowerBound(), whole.upperBound(), 1e-3, poc, points, params, &d1, nullptr);
  ASSERT_GE(points.length(), 4);
  for (int i = 0; i < points.length(); ++i) {
    EXPECT_TRUE(getest::nearRel(sa->evalPoint(params[i]), getest::eig(points[i]), 1e-9)) << i;
    EXPECT_NEAR(d1[i].length(), 1.0, 1e-6) << i;  // arc-length parameter
    // Strict growth also rules out a repeated sample where the segment meets the arc, at parameter
    // 2.
    if (i > 0) EXPECT_GT(params[i], params[i - 1]);
  }
  delete sa;
}

TEST(GeCompositeCurve, ClosestPointsMatchDenseSampling) {
  // Segment, half circle and a segment that climbs out of the plane. The total length is 2 + pi +
  // sqrt(5), about 7.38.
  ZuGeImpCompositeCurve3d* sa = chain({segment(ZuGePoint3d(0, 0, 0), ZuGePoint3d(2, 0, 0)),
                                       arc(ZuGePoint3d(2, 1, 0), {0, -1, 0}, {1, 0, 0}, 1, 0, kPi),
                                       segment(ZuGePoint3d(2, 2, 0), ZuGePoint3d(0, 2, 1))});
  // A fixed seed makes the 30 points the same in every run.
  getest::Random rnd(7);
  for (int k = 0; k < 30; ++k) {
    const ZuGePoint3d p = getest::point(rnd.vec(3.0));
    ZuGeImpPointOnCurve3d poc(*sa);
    sa->getClosestPointTo(p, poc, GeometryTolerance);
    // Dense sampling is first-order accurate at a joint: within a step.
    const double dense = denseDistance(*sa, p, 40000);
    // Checked from both sides. The sampled minimum is itself attained on the chain, so the closest
    // point may not be farther. It may be nearer by no more than the sampling error: one step is
    // 7.38 / 40000, about 1.8e-4, just under the 2e-4 allowed.
    EXPECT_LE(poc.point().distanceTo(p), dense + 1e-9) << k;
    EXPECT_GE(poc.point().distanceTo(p), dense - 2e-4) << k;
    EXPECT_TRUE(getest::nearRel(sa->evalPoint(poc.param()), getest::eig(poc.point()), 1e-9));
  }
  // Against another curve: a circle above the chain.
  const ZuGeImpEllipArc3d* circle = arc(ZuGePoint3d(1, 1, 2), {1, 0, 0}, {0, 0, 1}, 0.5, 0, 2 * kPi);
  ZuGeImpPointOnCurve3d onA(*sa), onB(*circle);
  sa->getClosestPointTo(*circle, onA, onB, GeometryTolerance);
  double dense = 1e300;
  for (int i = 0; i <= 2000; ++i) {
    const ZuGePoint3d q = circle->evalPoint(2 * kPi * i / 2000);
    dense = std::min(dense, denseDistance(*sa, q, 3000));
  }
  // Only the upper bound is tested here, because this coarser sampling of both curves can lie well
  // above the true minimum.
  EXPECT_LE(onA.point().distanceTo(onB.point()), dense + 1e-6);
  EXPECT_TRUE(getest::nearRel(sa->evalPoint(onA.param()), getest::eig(onA.point()), 1e-9));
  delete circle;
  delete sa;
}

// Offsets of the counter-clockwise square of side 2 about +z: the offset
// direction is normal x tangent, so a negative distance goes outward.
TEST(GeCompositeCurve, SquareOffsetsMatchClosedForms) {
  ZuGeImpCompositeCurve3d* square = unitSquare(2.0);
  const double d = -0.5;
  struct Case {
    int joinType;
    int members;
    double length;
  } cases[] = {{0, 8, 8 + 2 * kPi * 0.5}, {2, 4, 4 * 3.0}, {1, 8, 8 + 16 * 0.5 * std::tan(kPi / 8)}};
  // Join 0 adds four quarter arcs of radius 0.5: 8 + pi. Join 2 extends the sides until they meet,
  // each 2 + 0.5 + 0.5 = 3. Join 1 cuts each corner straight: every side grows by 0.5 tan(pi / 8),
  // about 0.207, at both ends and each cut is twice that, in all about 11.31.
  for (const Case& k : cases) {
    auto* off = static_cast<ZuGeImpCompositeCurve3d*>(
        square->offset(d, zAxis, nullptr, nullptr, k.joinType, GeometryTolerance));
    ASSERT_NE(off, nullptr) << k.joinType;
    ASSERT_TRUE(off->isKindOf(geKindCompositeCurve));
    EXPECT_EQ(off->numMembers(), k.members) << k.joinType;
    ZuGeInterval r(1e-12);
    off->getInterval(r, false, false);
    EXPECT_NEAR(off->length(r.lowerBound(), r.upperBound(), 1e-9), k.length, 1e-6) << k.joinType;
    EXPECT_TRUE(off->isClosed(GeometryTolerance)) << k.joinType;
    // The offset remembers the curve it was made from, as a plain pointer to the same object and
    // not to a copy.
    EXPECT_EQ(off->offsetSource(), square);
    for (int i = 0; i <= 200; ++i) {
      const ZuGePoint3d p = off->evalPoint(r.lowerBound() + (r.upperBound() - r.lowerBound()) * i / 200);
      // Outside the square, and never nearer than |d|.
      const double dist = denseDistance(*square, p, 8000);
      EXPECT_GE(dist, 0.5 - 1e-6) << k.joinType << " " << i;
      if (k.joinType == 0) EXPECT_NEAR(dist, 0.5, 1e-6);
      // The distance alone is the same on both sides of an edge, so this rules out a curve that
      // went inward.
      EXPECT_FALSE(p.x > 0 && p.x < 2 && p.y > 0 && p.y < 2);
    }
    if (k.joinType == 2) {
      for (int i = 0; i < 4; ++i) {
        ZuGePoint3d s;
        ASSERT_TRUE(hasStartPoint(*off->member(i), s));
        // The extended sides meet at -0.5 or 2.5 in both coordinates, which is 1.5 from the centre
        // (1, 1).
        EXPECT_NEAR(std::fabs(s.x - 1), 1.5, 1e-9);
        EXPECT_NEAR(std::fabs(s.y - 1), 1.5, 1e-9);
      }
    }
    GeometryArray<ZuGeImpCurve3d*> arcs(0, 4);
    off->getInvalidArcs(arcs);
    // Going outward the corners open gaps, and the joints fill them as members, so nothing is
    // recorded as invalid.
    EXPECT_EQ(arcs.length(), 0);
    delete off;
  }
  // Inward: four uncut segments and the four corner arcs as invalid arcs.
  auto* in = static_cast<ZuGeImpCompositeCurve3d*>(square->offset(0.5, zAxis, nullptr, nullptr, 0, GeometryTolerance));
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->numMembers(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(in->member(i)->isKindOf(geKindLinearEnt));
  GeometryArray<ZuGeImpCurve3d*> arcs(0, 4);
  in->getInvalidArcs(arcs);
  ASSERT_EQ(arcs.length(), 4);
  int cornerMask = 0;
  for (int i = 0; i < 4; ++i) {
    auto* a = static_cast<ZuGeImpEllipArc3d*>(arcs[i]);
    const ZuGePoint3d c = a->centre();
    EXPECT_TRUE((c.x == 0 || c.x == 2) && (c.y == 0 || c.y == 2) && c.z == 0);
    // Maps the corners to separate bits: (0, 0) to 0, (0, 2) to 1, (2, 0) to 2 and (2, 2) to 3.
    // Four arcs filling all four bits means one arc for each corner.
    cornerMask |= 1 << (int(c.x) + int(c.y) / 2);
    EXPECT_NEAR(a->majorRadius(), 0.5, 1e-12);
    // The quarter between the two inward offset points, inside the corner.
    EXPECT_NEAR(a->endParam() - a->startParam(), 0.5 * kPi, 1e-9);
    const ZuGePoint3d mid = a->evalPoint(0.25 * kPi);
    EXPECT_TRUE(mid.x > 0 && mid.x < 2 && mid.y > 0 && mid.y < 2);
  }
  EXPECT_EQ(cornerMask, 0b1111);
  // The sides were not trimmed against each other, so the total is still 4 * 2 = 8.
  EXPECT_NEAR(in->length(0, in->jointParam(4), 1e-9), 8.0, 1e-9);
  delete in;
  delete square;
}

TEST(GeCompositeCurve, TangentJointsAddNothingAndCollapsesGiveAPoint) {
  // A segment followed by a tangent half circle.
  ZuGeImpCompositeCurve3d* sa = chain({segment(ZuGePoint3d(0, 0, 0), ZuGePoint3d(2, 0, 0)),
                                       arc(ZuGePoint3d(2, 1, 0), {0, -1, 0}, {1, 0, 0}, 1, 0, kPi)});
  // Both offset sides of the smooth joint meet without gap or overlap. At 0.3 the half circle
  // shrinks to radius 0.7, at -0.3 it grows to 1.3, and neither needs a joining arc or leaves an
  // invalid one.
  for (double d : {-0.3, 0.3}) {
    auto* off = static_cast<ZuGeImpCompositeCurve3d*>(sa->offset(d, zAxis, nullptr, nullptr, 0, GeometryTolerance));
    ASSERT_NE(off, nullptr);
    EXPECT_EQ(off->numMembers(), 2) << d;
    GeometryArray<ZuGeImpCurve3d*> arcs(0, 2);
    off->getInvalidArcs(arcs);
    EXPECT_EQ(arcs.length(), 0) << d;
    delete off;
  }
  GeometryArray<double> starts(0, 2), ends(0, 2);
  starts.append(5);
  auto* off = sa->offset(-0.3, zAxis, &starts, nullptr, 0, GeometryTolerance);
  EXPECT_EQ(starts.length(), 1);  // arrays are used only when both are given
  delete off;
  delete sa;

  // A full circle offset inward by its radius collapses to its centre.
  ZuGeImpCompositeCurve3d* circle = chain({arc(ZuGePoint3d(3, 4, 0), {1, 0, 0}, {0, 1, 0}, 1, 0, 2 * kPi)});
  // The distance equals the radius and points toward the centre, so the radius becomes 0. The
  // result is then a point entity and not a composite, so callers must check the kind before
  // casting.
  ZuGeImpCurve3d* point = circle->offset(1.0, zAxis, nullptr, nullptr, 0, GeometryTolerance);
  ASSERT_NE(point, nullptr);
  EXPECT_TRUE(point->isKindOf(geKindPosition, true));
  EXPECT_TRUE(getest::nearRel(point->evalPoint(0.0), {3, 4, 0}));
  delete point;
  delete circle;
}

TEST(GeCompositeCurve, IntersectionsAtJointsAndWithPlainCurves) {
  // Joints at 0, 1 and 2, with the corner at (1, 0, 0).
  ZuGeImpCompositeCurve3d* ell = polygon({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, false);
  struct Case {
    ZuGePoint3d origin;
    ZuGeVector3d direction;
    int count;
  } cases[] = {
      {{0.5, 0.5, 0}, {1, -1, 0}, 1},  // crosses at the corner
      {{0.5, -0.5, 0}, {1, 1, 0}, 1},  // touches the corner from outside
      {{0.5, -1, 0}, {0, 1, 0}, 1},    // crosses the first member
      {{-1, 0.5, 0}, {1, 0, 0}, 1},    // crosses the second member
      {{-1, 3, 0}, {1, 0, 0}, 0},      // misses
  };
  for (const Case& k : cases) {
    // Endless in both directions: the fourth case meets the chain at t = 2, beyond the 0 to 1 of a
    // bounded segment.
    const ZuGeImpLinearEnt3d line(k.origin, k.direction, false, false);
    ZuGeCurveIntersectionSet set;
    ell->intersectWith(line, zAxis, set, GeometryTolerance);
    // Both members report a hit at the corner, and these must be merged into one. A line that
    // touches there without crossing is counted as well.
    ASSERT_EQ(set.numIntersections(), k.count) << k.origin.x << " " << k.origin.y;
    for (int i = 0; i < set.numIntersections(); ++i) {
      double s = 0, t = 0;
      set.getIntersectionParams(i, s, t);
      // The two parameters belong to different curves, the chain first. Each has to lead back to
      // the stored point on its own curve.
      EXPECT_TRUE(ell->evalPoint(s).isEqualTo(set.getIntersectionPoint(i), ZuGeTol(1e-9, 1e-9)));
      EXPECT_TRUE(line.evalPoint(t).isEqualTo(set.getIntersectionPoint(i), ZuGeTol(1e-9, 1e-9)));
    }
  }
  // The transversal corner crossing carries one 4 and one 8.
  const ZuGeImpLinearEnt3d crossing(ZuGePoint3d(0.5, 0.5, 0), ZuGeVector3d(1, -1, 0), false, false);
  ZuGeCurveIntersectionSet set;
  ASSERT_TRUE(ell->intersectWith(crossing, zAxis, set, GeometryTolerance));
  int a = 0, b = 0;
  set.getCrossingCodes(0, a, b);
  EXPECT_TRUE((a == 4 && b == 8) || (a == 8 && b == 4)) << a << " " << b;
  double s = 0, t = 0;
  set.getIntersectionParams(0, s, t);
  // The hit is reported at the joint's composite parameter.
  EXPECT_NEAR(s, 1.0, 1e-9);

  // The plain curve's side answers in its own parameters, the chain's in composite ones.
  const ZuGeImpLinearEnt3d vertical(ZuGePoint3d(0.25, -1, 0), ZuGeVector3d(0, 2, 0), false, false);
  // The set still holds the corner crossing; reading index 0 afterwards relies on each call
  // starting the results afresh.
  ASSERT_TRUE(ell->intersectWith(vertical, zAxis, set, GeometryTolerance));
  set.getIntersectionParams(0, s, t);
  EXPECT_NEAR(s, 0.25, 1e-9);
  // The direction vector is not normalized: with (0, 2, 0) from y = -1 the line reaches y = 0 at t
  // = 0.5, not 1.
  EXPECT_NEAR(t, 0.5, 1e-9);
  delete ell;

  // Two chains against each other: sign changes of a sampled distance.
  ZuGeImpCompositeCurve3d* square = unitSquare(2.0);
  ZuGeImpCompositeCurve3d* zig = polygon({{-1, 0.5, 0}, {1, 3, 0}, {1.5, -1, 0}, {3, 1.3, 0}}, false);
  ASSERT_TRUE(square->intersectWith(*zig, zAxis, set, GeometryTolerance));
  int expected = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) {
      const ZuGePoint3d p0 = zig->member(i)->evalPoint(0), p1 = zig->member(i)->evalPoint(1);
      const ZuGePoint3d q0 = square->member(j)->evalPoint(0), q1 = square->member(j)->evalPoint(1);
      auto orient = [](const ZuGePoint3d& p, const ZuGePoint3d& q, const ZuGePoint3d& r) {
        return (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x);
      };
      // Two segments cross when the ends of each lie on opposite sides of the other, which makes
      // both products negative. The strict test leaves out mere touches. Of the zigzag's legs the
      // first two cross the square twice each and the third passes outside the corner (2, 0), so
      // four are expected.
      if (orient(p0, p1, q0) * orient(p0, p1, q1) < 0 && orient(q0, q1, p0) * orient(q0, q1, p1) < 0) ++expected;
    }
  EXPECT_EQ(set.numIntersections(), expected);
  for (int i = 0; i < set.numIntersections(); ++i) {
    set.getIntersectionParams(i, s, t);
    EXPECT_TRUE(square->evalPoint(s).isEqualTo(zig->evalPoint(t), ZuGeTol(1e-9, 1e-9)));
  }
  delete zig;
  delete square;
}

TEST(GeCompositeCurve, SelfIntersectionsOfAFigureEightChain) {
  // Segment, right half circle, crossing segment, left half circle: the two
  // segments cross at the origin; the joints are no crossings.
  ZuGeImpCompositeCurve3d* eight = chain({segment(ZuGePoint3d(-1, -1, 0), ZuGePoint3d(1, 1, 0)),
                                          arc(ZuGePoint3d(1, 0, 0), {0, 1, 0}, {1, 0, 0}, 1, 0, kPi),
                                          segment(ZuGePoint3d(1, -1, 0), ZuGePoint3d(-1, 1, 0)),
                                          arc(ZuGePoint3d(-1, 0, 0), {0, 1, 0}, {-1, 0, 0}, 1, 0, kPi)});
  // Closure matters for the next call: the end meeting the start is then a joint too and must not
  // count as a crossing.
  ASSERT_TRUE(eight->isClosed(GeometryTolerance));
  ZuGeCurveIntersectionSet set;
  ASSERT_TRUE(eight->getSelfIntersections(set, zAxis, 0.0, GeometryTolerance));
  ASSERT_EQ(set.numIntersections(), 1);
  EXPECT_TRUE(set.getIntersectionPoint(0).isEqualTo(ZuGePoint3d(), ZuGeTol(1e-9, 1e-9)));
  int a = 0, b = 0;
  set.getCrossingCodes(0, a, b);
  EXPECT_TRUE((a == 4 && b == 8) || (a == 8 && b == 4)) << a << " " << b;
  double s = 0, t = 0;
  set.getIntersectionParams(0, s, t);
  // The crossing lies 1.41 along each segment, at about 1.41 and 7.38 in composite parameters. The
  // wide gap shows that two separate passes were found and not one place matched with itself.
  EXPECT_GT(std::fabs(s - t), 1.0);
  delete eight;

  // A plain square has none.
  ZuGeImpCompositeCurve3d* square = unitSquare();
  // The set is reused from the figure eight, so the zero count below also shows that a call
  // without hits empties it.
  EXPECT_FALSE(square->getSelfIntersections(set, zAxis, 0.0, GeometryTolerance));
  EXPECT_EQ(set.numIntersections(), 0);
  delete square;
}

TEST(GeCompositeCurve, EverythingIsReleasedAndFailingAllocationsLeakNothing) {
  // One pass through building, offsetting with each join type, intersecting, evaluating and
  // splitting. Every step may come back empty-handed when storage runs out, so results are handed
  // straight to delete, which accepts null.
  auto workload = []() {
    ZuGeImpCompositeCurve3d* square = unitSquare(2.0);
    // Without the square there is nothing left to exercise or to release.
    if (square == nullptr) return;
    for (int join = 0; join <= 2; ++join) delete square->offset(-0.5, zAxis, nullptr, nullptr, join, GeometryTolerance);
    delete square->offset(0.5, zAxis, nullptr, nullptr, 0, GeometryTolerance);
    const ZuGeImpLinearEnt3d line(ZuGePoint3d(1, 1, 0), ZuGeVector3d(1, -1, 0), false, false);
    ZuGeCurveIntersectionSet set;
    square->intersectWith(line, zAxis, set, GeometryTolerance);
    square->getSelfIntersections(set, zAxis, 0.0, GeometryTolerance);
    ZuGeImpPointOnCurve3d poc(*square, 3.0);
    poc.derivative(1);
    // Null from the start, so the deletes below are harmless when split produces nothing.
    ZuGeImpCurve3d *p1 = nullptr, *p2 = nullptr;
    square->split(1.0, p1, p2);
    delete p1;
    delete p2;
    delete square;
  };
  {
    getest::HookGuard guard;
    guard.counting();
    workload();
    EXPECT_EQ(getest::CountingHooks::live.load(), 0);
    // A zero live count would also result if the hooks saw no allocations, so a minimum total is
    // required too.
    EXPECT_GT(getest::CountingHooks::total.load(), 10);
  }
  // Each run moves the point of failure further into the workload, in steps of two from 0 to 298,
  // and every abandoned run must still release all it had taken.
  for (long k = 0; k < 300; k += 2) {
    getest::HookGuard guard;
    guard.failingAfter(k);
    workload();
    EXPECT_EQ(getest::CountingHooks::live.load(), 0) << k;
  }
}

// Trimming two curves to their meeting point beyond a joint: A is extended
// past its end and B before its start; a meeting behind either joint or no
// meeting at all leaves both curves as they were.
TEST(GeCompositeCurve, TrimToIntersectionBeyondTheJoint) {
  struct Case {
    const char* name;
    bool arc;  // A is the quarter of the unit circle from angle 0, else the segment (0,0)-(1,0)
    ZuGePoint3d bStart, bEnd;
    bool trimmed;
    ZuGePoint3d meeting;
  } cases[] = {
      {"segments meet ahead", false, {2, 1, 0}, {2, 2, 0}, true, {2, 0, 0}},
      {"parallel", false, {0, 1, 0}, {1, 1, 0}, false, {}},
      {"meeting behind A's end", false, {0.5, 1, 0}, {0.5, 2, 0}, false, {}},
      {"meeting past B's start", false, {2, 1, 0}, {2, -1, 0}, false, {}},
      {"arc carried round", true, {-1, 2, 0}, {-1, 3, 0}, true, {-1, 0, 0}},
  };
  // In the first case A grows from x = 1 to 2 and B back from y = 1 to 0. With B at x = 0.5 the
  // meeting lies inside A; with B running from (2, 1) to (2, -1) it lies inside B, so both are
  // refused. The arc case carries A from pi / 2 on to pi.
  for (const Case& c : cases) {
    // Trimming changes its arguments, so each case builds fresh curves.
    ZuGeImpLinearEnt3d line(ZuGePoint3d(0, 0, 0), ZuGePoint3d(1, 0, 0), true, true);
    line.setStoredKind(geKindLineSeg);
    ZuGeImpEllipArc3d arc;
    arc.set(ZuGePoint3d(), xAxis3d, yAxis3d, 1.0, 1.0, 0.0, kPi / 2);
    // The cast gives both branches a common base type, so the reference binds to the chosen object
    // itself and not to a converted copy.
    ZuGeImpCurve3d& a = c.arc ? static_cast<ZuGeImpCurve3d&>(arc) : line;
    ZuGeImpLinearEnt3d b(c.bStart, c.bEnd, true, true);
    b.setStoredKind(geKindLineSeg);
    ZuGeInterval ia(1e-12), ib(1e-12);
    a.getInterval(ia, false, false);
    b.getInterval(ib, false, false);
    // The two parameters name the ends that face each other, the end of A and the start of B;
    // those are the ends allowed to move.
    ASSERT_EQ(trimToIntersection(a, b, ia.upperBound(), ib.lowerBound(), GeometryTolerance), c.trimmed) << c.name;
    ZuGePoint3d aStart, aEnd, bStart, bEnd;
    ZuGeInterval na(1e-12), nb(1e-12);
    a.getInterval(na, aStart, aEnd);
    b.getInterval(nb, bStart, bEnd);
    // The far ends are compared exactly because trimming must not touch them.
    EXPECT_EQ(na.lowerBound(), ia.lowerBound()) << c.name;
    EXPECT_EQ(nb.upperBound(), ib.upperBound()) << c.name;
    if (c.trimmed) {
      EXPECT_NEAR(aEnd.distanceTo(c.meeting), 0.0, 1e-9) << c.name;
      EXPECT_NEAR(bStart.distanceTo(c.meeting), 0.0, 1e-9) << c.name;
    } else {
      // A refused trim must leave no half-done change, so both intervals are compared as a whole.
      EXPECT_TRUE(na == ia && nb == ib) << c.name;
    }
    // Nothing stays attached to the curves.
    EXPECT_EQ(findAssociation(&a, "CurveCurveInt3d_Curve3d"), nullptr) << c.name;
  }
}

// Adaptive samples when storage runs out part way: every output stays empty,
// or every output holds one entry per sample from the start to the end of
// the range, for composites, polylines and the generic sampling.
TEST(GeCompositeCurve, SamplingUnderFailingAllocationsIsWholeOrEmpty) {
  std::vector<ZuGePoint3d> zigzag;
  for (int i = 0; i < 40; ++i) zigzag.emplace_back(i, i % 2, 0);
  const ZuGeImpPolyline3d wiggly(zigzag.data(), 40);
  const getest::FigureEight eight;
  struct Case {
    const char* name;
    bool composite;
    const ZuGeImpCurve3d* curve;
    double from, to;
  } cases[] = {
      {"composite", true, nullptr, 0.5, 2 + kPi},
      {"polyline", false, &wiggly, 0.3, 35.0},
      {"generic", false, &eight, 0.0, 2 * kPi},
  };
  for (const Case& c : cases) {
    bool whole = false;
    // The point of failure moves on one allocation at a time until a run delivers samples. The cap
    // keeps the loop finite if that does not happen.
    for (long k = 0; !whole && k < 4000; ++k) {
      // Built before the failing hooks are set, so the shortage strikes the sampling alone, and
      // deleted after they are gone.
      ZuGeImpCompositeCurve3d* made = c.composite
                                          ? chain({segment(ZuGePoint3d(0, 0, 0), ZuGePoint3d(2, 0, 0)),
                                                   arc(ZuGePoint3d(2, 1, 0), {0, -1, 0}, {1, 0, 0}, 1.0, 0.0, kPi)})
                                          : nullptr;
      if (c.composite) ASSERT_NE(made, nullptr);
      const ZuGeImpCurve3d& curve = c.composite ? *made : *c.curve;
      {
        // Declared first in the block and so destroyed last: the arrays and the point on curve
        // give back their storage while the hooks are still in place.
        getest::HookGuard guard;
        guard.failingAfter(k);
        ZuGeImpPointOnCurve3d poc;
        GeometryArray<ZuGePoint3d> points;
        GeometryArray<double> params;
        GeometryArray<ZuGeVector3d> d1, d2;
        curve.getSamplePoints(c.from, c.to, 1e-3, poc, points, params, &d1, &d2);
        const int n = points.length();
        // A failure between two appends would leave arrays of different lengths, and callers read
        // all four with one index.
        ASSERT_TRUE(params.length() == n && d1.length() == n && d2.length() == n) << c.name << " " << k;
        if (n > 0) {
          // Equal lengths alone would accept samples cut off part way, so the first and last
          // parameters must reach both ends of the range.
          EXPECT_EQ(params[0], c.from) << c.name << " " << k;
          EXPECT_NEAR(params[n - 1], c.to, 1e-12) << c.name << " " << k;
          whole = true;
        }
      }
      delete made;
    }
    // Without this, a sampling that came back empty in every run would pass.
    EXPECT_TRUE(whole) << c.name;
  }
}
