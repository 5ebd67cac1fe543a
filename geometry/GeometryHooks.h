#pragma once
// The process-wide allocation hook table. Every object the library creates on
// the heap goes through these hooks; the defaults allocate from the runtime heap.
// The host's global operator new is never replaced: the library's own classes
// derive from QvHookAllocated (or use QvHookAllocator) to route through here.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

class ZuGeVector3d;

struct GeometryHooksTable {
  void (*errorHook)();
  void (*perpendicularVector)(const ZuGeVector3d& in, ZuGeVector3d& out);
  void* (*allocate)(size_t bytes);
  void* (*allocateArray)(size_t bytes);
  void (*releaseSized)(void* p, size_t bytes);
  void (*release)(void* p);
  void* (*allocateObject)(size_t bytes, uint32_t flags, const void* owner);
  void* (*allocateObjectArray)(size_t bytes, uint32_t flags, uint32_t count, const void* owner);
  void (*reserved8)();
  void (*reserved9)();
  bool (*reservedPredicate)();
  double knotTolerance;
};

// The table; written only while the library loads.
extern GeometryHooksTable GeometryHooks;
// Parameter tolerance of knot vectors (1e-9), stored beside the hooks.
inline const double& GeometryKnotTolerance = GeometryHooks.knotTolerance;

// The library's allocation operators: one indirect call each. A failed
// allocation returns null; nothing throws.
inline void* qvAllocate(size_t bytes) noexcept { return GeometryHooks.allocate(bytes); }
inline void* qvAllocateArray(size_t bytes) noexcept { return GeometryHooks.allocateArray(bytes); }
inline void qvRelease(void* p, size_t bytes) noexcept { GeometryHooks.releaseSized(p, bytes); }
inline void qvReleaseArray(void* p) noexcept { GeometryHooks.release(p); }

// Kernel objects and arrays (flags 0, owner: the handle or object they serve).
inline void* allocateGeometryObject(size_t bytes, uint32_t flags, const void* owner) noexcept {
  return GeometryHooks.allocateObject(bytes, flags, owner);
}
inline void* allocateGeometryArray(size_t bytes, uint32_t flags, uint32_t count, const void* owner) noexcept {
  return GeometryHooks.allocateObjectArray(bytes, flags, count, owner);
}

// Base of the library's heap objects: class-scoped, non-throwing operator new and
// delete through the hooks. Because the allocation functions are noexcept, a
// new-expression yields null (and runs no constructor) when the hook fails.
struct QvHookAllocated {
  static void* operator new(size_t bytes) noexcept { return qvAllocate(bytes); }
  static void* operator new[](size_t bytes) noexcept { return qvAllocateArray(bytes); }
  static void operator delete(void* p, size_t bytes) noexcept { qvRelease(p, bytes); }
  static void operator delete[](void* p) noexcept { qvReleaseArray(p); }
  static void* operator new(size_t bytes, const std::nothrow_t&) noexcept { return qvAllocate(bytes); }
  static void* operator new[](size_t bytes, const std::nothrow_t&) noexcept { return qvAllocateArray(bytes); }
  // Called when a constructor throws inside a nothrow new-expression: the
  // memory came from the scalar hook, so it goes back through the scalar
  // release (the size is not known here; the default release ignores it).
  static void operator delete(void* p, const std::nothrow_t&) noexcept { qvRelease(p, 0); }
  static void operator delete[](void* p, const std::nothrow_t&) noexcept { qvReleaseArray(p); }
  static void* operator new(size_t, void* where) noexcept { return where; }
  static void operator delete(void*, void*) noexcept {}
};

// Standard allocator over the hooks, for containers of the library's records.
template <class T>
struct QvHookAllocator {
  using value_type = T;
  QvHookAllocator() noexcept = default;
  template <class U>
  QvHookAllocator(const QvHookAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    void* p = qvAllocateArray(n * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) noexcept { qvReleaseArray(p); }
  template <class U>
  bool operator==(const QvHookAllocator<U>&) const noexcept {
    return true;
  }
};
