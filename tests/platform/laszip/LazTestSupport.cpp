// Counts the allocations of the test program (the reader's included) while a
// test asks for it, to show that damaged files cannot make the reader
// allocate what their header claims.
#include "LazTestSupport.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool tracking = false;
thread_local laztest::AllocationStats stats;

void* allocate(std::size_t n) {
  if (tracking) {
    if (n > stats.largest) stats.largest = n;
    stats.total += n;
  }
  void* p = std::malloc(n != 0 ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace laztest {

void startTrackingAllocations() {
  stats = AllocationStats{};
  tracking = true;
}

AllocationStats stopTrackingAllocations() {
  tracking = false;
  return stats;
}

}  // namespace laztest
