/*
 * Checks the links between geometry objects and the growable array of the geometry kernel. Probe
 * objects stand at both ends of a link and count the notifications they receive, while a shared
 * counter records destructions, so a test can link, broadcast, unlink or delete and then read off
 * who was told and who was freed. A link belongs to the lists of both its objects, and its named
 * kind decides which side hears a broadcast. The array tests cover growth, editing and failed
 * allocation, the last with the same allocation hook that the link tests use.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "geometry/GeExternalObject.h"
#include "geometry/GeImpObject.h"
#include "GeTestSupport.h"

namespace {

// Counts destroyed probes across all tests, including those on the stack, so a test that reads it
// sets it to zero first.
int destroyedCount = 0;

// A bare implementation object that records what it was told.
class Probe : public ZuGeImpObject {
 public:
  ~Probe() override { ++destroyedCount; }
  // The probe reports kind 1, yet tests link it under rows that name other kinds, such as 7 and
  // 15. They therefore rely on linkAssociation accepting such a mismatch.
  int kind(bool) const override { return 1; }
  ZuGeImpObject* copy(const void* owner) const override { return newGeometryObject<Probe>(owner); }
  ZuGeImpObject* clone() const override { return new Probe; }
  void notifyModified(GeometryAssociationLink*) override { ++modified; }
  void notifyDeleted(GeometryAssociationLink*) override { ++deleted; }
  void notifyParameterChanged(GeometryAssociationLink* link) override {
    ++parameterChanged;
    if (unlinkOnParameterChange != nullptr) removeAssociation(this, unlinkOnParameterChange, "ExactOffsetCurve_Curve");
    (void)link;
  }
  int modified = 0;
  int deleted = 0;
  int parameterChanged = 0;
  // While this is null, a parameter change is only counted.
  ZuGeImpObject* unlinkOnParameterChange = nullptr;
};

// Counts the links in the object's list, where a null list means none. nextLink needs the object
// as well as the link, because the same link is chained into its partner's list too.
int linkCount(const ZuGeImpObject* object) {
  int n = 0;
  if (object->associationList() == nullptr) return 0;
  for (GeometryAssociationLink* l = object->associationList()->first; l != nullptr; l = nextLink(object, l)) ++n;
  return n;
}

TEST(GeometryAssociations, RegistryRowsAreFoundByExactName) {
  struct Row {
    const char* name;
    uint32_t first, second;
    int32_t minFps, maxFps, minSpf, maxSpf;
    uint8_t notifyFirst, notifySecond;
  };
  // Rows stand in the order they were registered. The last two columns say which side is notified:
  // 1, 0 in the PointOnCurve3d_Curve3d row means that the point hears the curve but not the
  // reverse.
  const Row rows[] = {
      {"PointOnCurve3d_Curve3d", 7, 15, 0, -1, 1, 1, 1, 0},
      {"PointOnSurface_Surface", 8, 28, 0, -1, 1, 1, 1, 0},
      {"ExactOffsetCurve_Curve", 15, 15, 0, -1, 0, -1, 1, 0},
      {"ExactOffsetSurface_Surface", 51, 28, 0, -1, 1, 1, 1, 0},
      {"CompositeCurve_Curve3d", 47, 15, 0, -1, 1, -1, 1, 0},
      {"CurveCurveInt3d_Curve3d", 60, 15, 0, -1, 2, 2, 1, 0},
      {"Curve_SamplePoints", 15, 41, 0, 1, 0, -1, 1, 1},
      {"Curve_IntervalBoundBlock", 15, 75, 0, 1, 0, -1, 1, 1},
      {"Curve_SampleData", 15, 72, 0, 1, 0, -1, 1, 1},
      {"CompositeCurve_InvalidArc", 47, 17, 0, -1, 0, -1, 1, 0},
      {"Entity_ExternalObj", 1, 77, 0, 1, 0, 1, 1, 1},
      {"CurveSurfaceInt_Entity3d", 78, 1, 0, -1, 2, 2, 1, 0},
      {"SurfaceSurfaceInt_Surface", 79, 28, 0, -1, 2, 2, 1, 0},
  };
  // The list runs from the last row added to the first.
  int index = 12;
  for (const GeometryAssociationKind* k = geometryAssociationRegistry(); k != nullptr; k = k->next, --index) {
    // Stops before a registry longer than the table could index below rows[0].
    ASSERT_GE(index, 0);
    const Row& r = rows[index];
    EXPECT_STREQ(k->name, r.name);
    // Getting the very same record back shows that no other entry with this name is found ahead of
    // it.
    EXPECT_EQ(k, findAssociationKind(r.name));
    EXPECT_EQ(k->firstKind, r.first);
    EXPECT_EQ(k->secondKind, r.second);
    EXPECT_EQ(k->minFirstPerSecond, r.minFps);
    EXPECT_EQ(k->maxFirstPerSecond, r.maxFps);
    EXPECT_EQ(k->minSecondPerFirst, r.minSpf);
    EXPECT_EQ(k->maxSecondPerFirst, r.maxSpf);
    EXPECT_EQ(k->notifyFirst, r.notifyFirst);
    EXPECT_EQ(k->notifySecond, r.notifySecond);
  }
  // Thirteen entries take index from 12 down to -1; a missing entry would leave it at 0 or more.
  EXPECT_EQ(index, -1);
  // These cover an unregistered name, wrong case, a trailing space and an empty name, so neither
  // folding, trimming nor prefix matching may creep into the lookup.
  for (const char* wrong : {"Curve_Curve", "pointoncurve3d_curve3d", "PointOnCurve3d_Curve3d ", ""})
    EXPECT_EQ(findAssociationKind(wrong), nullptr) << wrong;
}

TEST(GeometryAssociations, UnknownNameIsRefusedAndLeavesNoRecord) {
  Probe a, b;
  EXPECT_FALSE(linkAssociation(&a, &b, "Curve_Curve"));
  // The lists must still be null, not merely empty: a refused link may not leave a list behind.
  EXPECT_EQ(a.associationList(), nullptr);
  EXPECT_EQ(b.associationList(), nullptr);
  EXPECT_FALSE(removeAssociation(&a, &b, "Curve_Curve"));
}

TEST(GeometryAssociations, BroadcastsReachOnlyTheNotifiedSide) {
  Probe point, curve;
  // The argument order sets the roles: point is the first side and curve the second. This kind
  // notifies only the first, so the curve's counters stay at zero below.
  ASSERT_TRUE(linkAssociation(&point, &curve, "PointOnCurve3d_Curve3d"));
  broadcastModified(&curve);
  EXPECT_EQ(point.modified, 1);
  broadcastModified(&point);
  EXPECT_EQ(curve.modified, 0);
  broadcastTransformed(&curve, ZuGeMatrix3d());  // the default hands on to notifyModified
  EXPECT_EQ(point.modified, 2);
  broadcastParameterChanged(&curve);
  EXPECT_EQ(point.parameterChanged, 1);
  EXPECT_EQ(curve.parameterChanged, 0);
  // Both sides of a two-way kind hear each other.
  Probe entity, external;
  ASSERT_TRUE(linkAssociation(&entity, &external, "Entity_ExternalObj"));
  broadcastModified(&entity);
  broadcastModified(&external);
  EXPECT_EQ(external.modified, 1);
  EXPECT_EQ(entity.modified, 1);
  // A broadcast of the curve's destruction reaches the point.
  auto* doomed = newGeometryObject<Probe>(nullptr);
  ASSERT_NE(doomed, nullptr);
  Probe listener;
  ASSERT_TRUE(linkAssociation(&listener, doomed, "PointOnCurve3d_Curve3d"));
  delete doomed;
  // Deleting one end tells the survivor and also takes the link out of its list, which goes back
  // to null because that was its only link.
  EXPECT_EQ(listener.deleted, 1);
  EXPECT_EQ(listener.associationList(), nullptr);
}

TEST(GeometryAssociations, LinkRemovedDuringABroadcastIsSkipped) {
  Probe source, first, second;
  // Both listen to `source`; the first to be told removes the other's link.
  ASSERT_TRUE(linkAssociation(&first, &source, "ExactOffsetCurve_Curve"));
  ASSERT_TRUE(linkAssociation(&second, &source, "ExactOffsetCurve_Curve"));
  // List order is newest first: `second` is told first and unlinks `first`.
  second.unlinkOnParameterChange = nullptr;
  first.unlinkOnParameterChange = nullptr;
  // Removes another listener's link from inside its own notification, while the broadcast is still
  // walking the source's list.
  struct Remover : Probe {
    ZuGeImpObject* victim = nullptr;
    ZuGeImpObject* source = nullptr;
    void notifyParameterChanged(GeometryAssociationLink*) override {
      ++parameterChanged;
      removeAssociation(victim, source, "ExactOffsetCurve_Curve");
    }
  } remover;
  remover.victim = &first;
  remover.source = &source;
  // Linked last, so remover is told first, then second; first would have been next, but its link
  // is gone by then.
  ASSERT_TRUE(linkAssociation(&remover, &source, "ExactOffsetCurve_Curve"));
  broadcastParameterChanged(&source);
  EXPECT_EQ(remover.parameterChanged, 1);
  EXPECT_EQ(second.parameterChanged, 1);
  EXPECT_EQ(first.parameterChanged, 0);
  // Of the three links, those of second and remover are left.
  EXPECT_EQ(linkCount(&source), 2);
}

TEST(GeometryAssociations, RemovalIsDirectionSensitive) {
  Probe a, b;
  ASSERT_TRUE(linkAssociation(&b, &a, "ExactOffsetCurve_Curve"));
  // The same two objects and kind with the sides swapped name a different link, so nothing is
  // removed. A wrong kind with the right sides fails likewise.
  EXPECT_FALSE(removeAssociation(&a, &b, "ExactOffsetCurve_Curve"));
  EXPECT_EQ(linkCount(&a), 1);
  EXPECT_FALSE(removeAssociation(&b, &a, "CompositeCurve_Curve3d"));
  EXPECT_TRUE(removeAssociation(&b, &a, "ExactOffsetCurve_Curve"));
  EXPECT_EQ(a.associationList(), nullptr);
  EXPECT_EQ(b.associationList(), nullptr);
}

// The hub is the second side of its links with p1 and p3 but the first side of the one with p2, so
// walking its list has to choose the right chain at each link.
TEST(GeometryAssociations, ListsKeepTheirOrderAndFindWalksBothSides) {
  Probe hub, p1, p2, p3;
  ASSERT_TRUE(linkAssociation(&p1, &hub, "PointOnCurve3d_Curve3d"));
  ASSERT_TRUE(linkAssociation(&hub, &p2, "Curve_SampleData"));
  ASSERT_TRUE(linkAssociation(&p3, &hub, "PointOnCurve3d_Curve3d"));
  std::vector<ZuGeImpObject*> order;
  for (GeometryAssociationLink* l = hub.associationList()->first; l != nullptr; l = nextLink(&hub, l))
    order.push_back(l->partnerOf(&hub));
  // New links go to the front, so p1, p2, p3 come back as p3, p2, p1.
  EXPECT_EQ(order, (std::vector<ZuGeImpObject*>{&p3, &p2, &p1}));
  GeometryAssociationLink* found = findAssociation(&hub, "PointOnCurve3d_Curve3d");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->first, &p3);
  // The search resumes after the given link and passes over the Curve_SampleData link in between,
  // which is of another kind.
  GeometryAssociationLink* next = nextAssociation(&hub, found, "PointOnCurve3d_Curve3d");
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->first, &p1);
  EXPECT_EQ(nextAssociation(&hub, next, "PointOnCurve3d_Curve3d"), nullptr);
  EXPECT_EQ(findAssociation(&hub, "Curve_SampleData")->second, &p2);
  // Removing the middle link joins its neighbours.
  EXPECT_TRUE(removeAssociation(&hub, &p2, "Curve_SampleData"));
  order.clear();
  for (GeometryAssociationLink* l = hub.associationList()->first; l != nullptr; l = nextLink(&hub, l))
    order.push_back(l->partnerOf(&hub));
  EXPECT_EQ(order, (std::vector<ZuGeImpObject*>{&p3, &p1}));
}

TEST(GeometryAssociations, PendingPartnerDiesWithItsEntity) {
  destroyedCount = 0;
  auto* entity = newGeometryObject<Probe>(nullptr);
  auto* external = newGeometryObject<Probe>(entity);
  ASSERT_TRUE(entity && external);
  ASSERT_TRUE(linkAssociation(entity, external, "Entity_ExternalObj"));
  // A refused deletion is remembered: the link is flagged on the side of external, its second
  // object, and the object lives on until that link goes.
  EXPECT_FALSE(deleteIfUnreferenced(external));  // waits on the link
  EXPECT_EQ(destroyedCount, 0);
  EXPECT_EQ(entity->associationList()->first->flags & GeometryAssociationLink::secondPending,
            GeometryAssociationLink::secondPending);
  delete entity;
  // One delete destroys both: the entity's end removes the link, and that releases the waiting
  // partner. The test must not delete external itself.
  EXPECT_EQ(destroyedCount, 2);
  // Nothing holds an unlinked object: it goes at once.
  auto* loose = newGeometryObject<Probe>(nullptr);
  EXPECT_TRUE(deleteIfUnreferenced(loose));
  EXPECT_EQ(destroyedCount, 3);
}

// The curve lives on the stack until the test ends, so the count of 1 can only be the cache.
// Unlinking destroys it, and its pointer is dead from then on.
TEST(GeometryAssociations, RemovingTheBlockingLinkFreesAPendingObject) {
  destroyedCount = 0;
  Probe curve;
  auto* cache = newGeometryObject<Probe>(&curve);
  ASSERT_TRUE(linkAssociation(&curve, cache, "Curve_SampleData"));
  EXPECT_FALSE(deleteIfUnreferenced(cache));
  EXPECT_TRUE(removeAssociation(&curve, cache, "Curve_SampleData"));
  EXPECT_EQ(destroyedCount, 1);
  EXPECT_EQ(curve.associationList(), nullptr);
}

// b hangs from both root and a, so the cascade can reach it by two paths. A count of exactly three
// shows that each object is destroyed once.
TEST(GeometryAssociations, CascadeThroughAChainDeletesEveryPendingPartner) {
  // root -> a -> b, each waiting on the one before; deleting root frees all.
  destroyedCount = 0;
  auto* root = newGeometryObject<Probe>(nullptr);
  auto* a = newGeometryObject<Probe>(nullptr);
  auto* b = newGeometryObject<Probe>(nullptr);
  ASSERT_TRUE(linkAssociation(root, a, "Curve_SampleData"));
  ASSERT_TRUE(linkAssociation(a, b, "Curve_SampleData"));
  ASSERT_TRUE(linkAssociation(root, b, "Entity_ExternalObj"));
  EXPECT_FALSE(deleteIfUnreferenced(b));
  EXPECT_FALSE(deleteIfUnreferenced(a));
  delete root;
  EXPECT_EQ(destroyedCount, 3);
}

// Both ends of the link are the same object, so it must not be chained or notified twice: one link
// is counted and one broadcast raises modified by one.
TEST(GeometryAssociations, AnObjectLinkedWithItselfIsLockedOnce) {
  Probe self;
  ASSERT_TRUE(linkAssociation(&self, &self, "ExactOffsetCurve_Curve"));
  EXPECT_EQ(linkCount(&self), 1);
  broadcastModified(&self);
  EXPECT_EQ(self.modified, 1);
  EXPECT_TRUE(removeAssociation(&self, &self, "ExactOffsetCurve_Curve"));
  EXPECT_EQ(self.associationList(), nullptr);
}

TEST(GeometryAssociations, FailedAllocationLinksNothing) {
  Probe a, b;
  {
    // The inner scope ends the forced allocation failure, which the successful link further down
    // depends on.
    getest::HookGuard guard;
    guard.failing();
    EXPECT_FALSE(linkAssociation(&a, &b, "PointOnCurve3d_Curve3d"));
  }
  EXPECT_EQ(a.associationList(), nullptr);
  EXPECT_EQ(b.associationList(), nullptr);
  // With a list already in place, a failed second list still changes nothing.
  Probe c;
  ASSERT_TRUE(linkAssociation(&a, &c, "PointOnCurve3d_Curve3d"));
  {
    getest::HookGuard guard;
    guard.failing();
    // Here a already has a list and b has none, so a failure halfway must neither add to a's count
    // nor leave b with an empty list.
    EXPECT_FALSE(linkAssociation(&a, &b, "PointOnCurve3d_Curve3d"));
  }
  EXPECT_EQ(linkCount(&a), 1);
  EXPECT_EQ(b.associationList(), nullptr);
}

// The constructor takes the initial capacity and the grow length. Each case fills the array
// exactly, then appends one element to force a single growth step.
TEST(GeometryArray, GrowthRuleAndCapacities) {
  GeometryArray<void*> pointers(8, 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(pointers.append(&pointers), i);
  EXPECT_EQ(pointers.capacity(), 8);
  pointers.append(nullptr);
  EXPECT_EQ(pointers.capacity(), 16);
  // Doubling while the elements hold less than 64 KiB, then steps of 64 KiB.
  struct Case {
    int elementBytes;
    int length;
    int expected;
  };
  // 16384 elements of 4 bytes are exactly 64 KiB, where doubling and a 64 KiB step both add 16384.
  GeometryArray<int32_t> ints(16384, 1);
  ints.setLength(16384);
  ints.append(1);
  EXPECT_EQ(ints.capacity(), 16384 + 16384);
  GeometryArray<int32_t> smallInts(100, 1);
  smallInts.setLength(100);
  smallInts.append(1);
  EXPECT_EQ(smallInts.capacity(), 200);
  GeometryArray<double> doubles(8192, 1);
  doubles.setLength(8192);
  doubles.append(1.0);
  EXPECT_EQ(doubles.capacity(), 8192 + 8192);
  // This size tells the two rules apart: a step of 65536 / 24 bytes rounds down to 2730 points and
  // gives 5461, while doubling would give 5462.
  GeometryArray<ZuGePoint3d> points(2731, 1);
  points.setLength(2731);  // 65544 bytes: past 64 KiB
  points.append(ZuGePoint3d(1, 2, 3));
  EXPECT_EQ(points.capacity(), 2731 + 2730);
  EXPECT_EQ(points[100].x, 0.0);  // new points start at the origin
  EXPECT_EQ(points[2731].z, 3.0);
  // A grow length above the doubling step wins; a zero initial capacity gives none.
  GeometryArray<double> wide(0, 50);
  EXPECT_EQ(wide.capacity(), 0);
  wide.append(1.0);
  EXPECT_EQ(wide.capacity(), 50);
}

TEST(GeometryArray, EditingOperations) {
  GeometryArray<int32_t> a(0, 4);
  EXPECT_TRUE(a.isEmpty());
  a.removeAt(0);  // an empty array stays empty
  EXPECT_EQ(a.length(), 0);
  for (int v : {1, 2, 3}) a.append(v);
  EXPECT_TRUE(a.insertAt(1, 9));
  EXPECT_EQ(a.length(), 4);
  EXPECT_EQ(a[0], 1);
  EXPECT_EQ(a[1], 9);
  EXPECT_EQ(a[3], 3);
  EXPECT_EQ(a.find(3, 0), 3);
  // The second argument is where the search starts, so the 1 at index 0 is not seen.
  EXPECT_EQ(a.find(1, 1), -1);
  int index = -5;
  EXPECT_TRUE(a.find(9, index, 0));
  EXPECT_EQ(index, 1);
  // A miss returns false and leaves index at its earlier value, so callers have to test the result
  // and not the index.
  EXPECT_FALSE(a.find(42, index, 0));
  EXPECT_EQ(index, 1);
  a.removeAt(1);
  EXPECT_EQ(a.length(), 3);
  EXPECT_EQ(a[1], 2);
  // Shrinking the capacity below the length cuts the array: 1, 2, 3 becomes 1, 2.
  a.setCapacity(2);
  EXPECT_EQ(a.length(), 2);
  EXPECT_EQ(a[1], 2);
  // A negative length is taken as zero.
  a.setLength(-3);
  EXPECT_EQ(a.length(), 0);
  a.setCapacity(0);
  EXPECT_EQ(a.capacity(), 0);
  a.append(a.length());  // appending a value of the array itself
  EXPECT_EQ(a[0], 0);
}

TEST(GeometryArray, AnArrayThatCannotGrowWritesNothing) {
  GeometryArray<double> a(2, 2);
  a.append(1.0);
  a.append(2.0);
  // Starts only after the array is full at two elements, so each call below needs memory it cannot
  // get.
  getest::HookGuard guard;
  guard.failing();
  // Append normally returns the new element's index; -1 reports that nothing was stored.
  EXPECT_EQ(a.append(3.0), -1);
  EXPECT_FALSE(a.insertAt(0, 3.0));
  EXPECT_FALSE(a.setLength(10));
  EXPECT_EQ(a.length(), 2);
  EXPECT_EQ(a[0], 1.0);
  EXPECT_EQ(a[1], 2.0);
  // A constructor has no result to return, so a failed initial allocation shows as capacity 0.
  GeometryArray<double> none(4, 1);
  EXPECT_EQ(none.capacity(), 0);
}

}  // namespace
