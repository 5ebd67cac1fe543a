/*
 * Replaces entries of the global GeometryHooks table and checks that object, array and kernel
 * allocations, and the matching releases, go through them. A test that changes the table first
 * creates a SlotGuard, which restores the saved copy on scope exit. The counters are shared by the
 * whole file, so a test zeroes the ones it reads before it allocates.
 */
#include "geometry/GeometryHooks.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "geometry/GeometryTypes.h"
#include "platform/common/QvSharedPtr.h"

namespace {

int constructed = 0;
int allocations = 0;

struct HeapThing : QvHookAllocated {
  HeapThing() { ++constructed; }
  double payload[4] = {};
};

void* failingAllocate(size_t) { return nullptr; }
// Uses malloc because the default release hook, left in place by the test, frees this memory.
void* countingAllocate(size_t bytes) {
  ++allocations;
  return std::malloc(bytes);
}

// Puts a slot back even when an expectation fails.
struct SlotGuard {
  // Copies the whole table, so one guard covers any number of replaced slots, provided it is
  // created before the first replacement.
  GeometryHooksTable saved = GeometryHooks;
  ~SlotGuard() { GeometryHooks = saved; }
};

TEST(GeometryHooks, DefaultsAllocateFromTheHeap) {
  HeapThing* thing = new HeapThing;
  ASSERT_NE(thing, nullptr);
  delete thing;
  HeapThing* many = new HeapThing[3];
  ASSERT_NE(many, nullptr);
  delete[] many;
  void* object = allocateGeometryObject(64, 0, nullptr);
  ASSERT_NE(object, nullptr);
  qvRelease(object, 64);
  void* array = allocateGeometryArray(80, 0, 10, nullptr);
  ASSERT_NE(array, nullptr);
  qvReleaseArray(array);
  EXPECT_EQ(GeometryHooks.perpendicularVector, &defaultPerpendicularVector);
  EXPECT_EQ(GeometryHooks.knotTolerance, 1e-9);
}

TEST(GeometryHooks, FailedAllocationGivesNullWithoutConstructing) {
  SlotGuard guard;
  constructed = 0;
  GeometryHooks.allocate = &failingAllocate;
  GeometryHooks.allocateArray = &failingAllocate;
  // A null result skips the constructor only because this operator new is declared non-throwing;
  // otherwise the constructor would run on a null pointer.
  HeapThing* thing = new HeapThing;
  EXPECT_EQ(thing, nullptr);
  HeapThing* many = new HeapThing[4];
  EXPECT_EQ(many, nullptr);
  HeapThing* nothrow = new (std::nothrow) HeapThing;
  EXPECT_EQ(nothrow, nullptr);
  EXPECT_EQ(constructed, 0);
  // Kernel objects go through the library's operator new (slot 2) by default.
  EXPECT_EQ(allocateGeometryObject(32, 0, nullptr), nullptr);
  // A handle over a failed allocation is empty.
  EXPECT_FALSE(Korveth::Nexmora::Foundation::makeQvShared<HeapThing>());
  EXPECT_EQ(constructed, 0);
}

int scalarReleases = 0;
int arrayReleases = 0;
void countingReleaseSized(void* p, size_t) {
  ++scalarReleases;
  std::free(p);
}
void countingRelease(void* p) {
  ++arrayReleases;
  std::free(p);
}

struct ThrowingThing : QvHookAllocated {
  // The thrown int is what the EXPECT_THROW checks below match on.
  ThrowingThing() { throw 7; }
  double payload[2] = {};
};

// A constructor that throws inside a nothrow new-expression: the memory goes
// back through the release that pairs with the hook that gave it.
TEST(GeometryHooks, NothrowNewUnwindsThroughTheScalarRelease) {
  SlotGuard guard;
  scalarReleases = 0;
  arrayReleases = 0;
  GeometryHooks.releaseSized = &countingReleaseSized;
  GeometryHooks.release = &countingRelease;
  // The object never comes into being, so no delete follows; the language itself calls the
  // deallocation function matching this form of new.
  EXPECT_THROW((void)new (std::nothrow) ThrowingThing, int);
  EXPECT_EQ(scalarReleases, 1);
  EXPECT_EQ(arrayReleases, 0);
  EXPECT_THROW((void)new ThrowingThing, int);
  EXPECT_EQ(scalarReleases, 2);
  EXPECT_EQ(arrayReleases, 0);
}

TEST(GeometryHooks, ReplacedSlotSeesEveryAllocation) {
  SlotGuard guard;
  allocations = 0;
  GeometryHooks.allocate = &countingAllocate;
  delete new HeapThing;
  delete new HeapThing;
  EXPECT_EQ(allocations, 2);
  QvHookAllocator<int> allocator;
  int* ints = allocator.allocate(5);
  allocator.deallocate(ints, 5);
  // The count stays at 2 because the five ints are requested through the array slot, which still
  // holds its default.
  EXPECT_EQ(allocations, 2);  // arrays use slot 3
}

}  // namespace
