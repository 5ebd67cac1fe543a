#pragma once
// Allocation hooks for the out-of-memory tests of the document layer: they
// count allocations, refuse the one numbered failAt and track what is live.
#include <cstddef>
#include <cstdlib>

#include "geometry/GeometryHooks.h"

namespace documenttest {

struct FailingHooks {
  static inline long count = 0;
  static inline long failAt = -1;
  static inline long live = 0;
  static void* allocate(size_t bytes) {
    if (++count == failAt) return nullptr;
    ++live;
    return std::malloc(bytes);
  }
  static void releaseSized(void* p, size_t) { release(p); }
  static void release(void* p) {
    if (p != nullptr) --live;
    std::free(p);
  }
  // Resets the counters and routes the hook table through these hooks; the
  // caller restores the table it saved.
  static void install(long refuse) {
    count = 0;
    live = 0;
    failAt = refuse;
    GeometryHooks.allocate = &allocate;
    GeometryHooks.allocateArray = &allocate;
    GeometryHooks.releaseSized = &releaseSized;
    GeometryHooks.release = &release;
  }
};

}  // namespace documenttest
