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
void* countingAllocate(size_t bytes) {
  ++allocations;
  return std::malloc(bytes);
}

// Puts a slot back even when an expectation fails.
struct SlotGuard {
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
  EXPECT_EQ(allocations, 2);  // arrays use slot 3
}

}  // namespace
