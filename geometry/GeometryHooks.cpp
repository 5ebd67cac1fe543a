/*
 * Supplies the default hook table: storage comes from malloc and free, and the object and array
 * entries ignore their extra arguments and call back through `qvAllocate`, so they follow
 * whichever `allocate` entry is installed.
 */
#include "geometry/GeometryHooks.h"

#include <cstdlib>

// Defined with the vector type; computes a vector perpendicular to `in`.
void defaultPerpendicularVector(const ZuGeVector3d& in, ZuGeVector3d& out);

namespace {
void noOperation() {}
bool alwaysTrue() { return true; }
void* heapAllocate(size_t bytes) { return std::malloc(bytes); }
void heapReleaseSized(void* p, size_t) { std::free(p); }
void heapRelease(void* p) { std::free(p); }
void* objectAllocate(size_t bytes, uint32_t, const void*) { return qvAllocate(bytes); }
void* arrayAllocate(size_t bytes, uint32_t, uint32_t, const void*) { return qvAllocate(bytes); }
}  // namespace

// constinit makes the table ready before any dynamic initialiser can allocate.
constinit GeometryHooksTable GeometryHooks = {
    &noOperation,      &defaultPerpendicularVector,
    &heapAllocate,     &heapAllocate,
    &heapReleaseSized, &heapRelease,
    &objectAllocate,   &arrayAllocate,
    &noOperation,      &noOperation,
    &alwaysTrue,       1e-9,
};
