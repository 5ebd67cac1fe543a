#pragma once
// Failing allocations for the out-of-memory tests of a test binary: the
// binary's global operator new / new[] count the allocations of the thread
// that armed them and refuse the k-th and every later one (std::bad_alloc,
// or null from the nothrow forms). Other threads allocate as usual, so the
// count of a run does not depend on how worker threads are scheduled. The
// geometry hook table is left alone (its own tests fail it).
//
// The replacement operators are defined here: include this header in exactly
// one source file of a test binary.
#include <cstddef>
#include <cstdlib>
#include <new>

namespace qvtest {

class FailingAllocations {
 public:
  // Arms this thread: its allocation number `k` (counted from 1) and every
  // later one fail until disarm.
  static void arm(long k) noexcept {
    count_ = 0;
    refused_ = 0;
    failFrom_ = k;
    armed_ = true;
  }
  // Disarms; answers how many allocations were refused.
  static long disarm() noexcept {
    armed_ = false;
    return refused_;
  }

  // One allocation of `bytes`: null when it is refused.
  static void* tryAllocate(size_t bytes) noexcept {
    if (armed_ && ++count_ >= failFrom_) {
      ++refused_;
      return nullptr;
    }
    return std::malloc(bytes == 0 ? 1 : bytes);
  }

 private:
  static inline thread_local bool armed_ = false;
  static inline thread_local long count_ = 0;
  static inline thread_local long refused_ = 0;
  static inline thread_local long failFrom_ = 0;
};

}  // namespace qvtest

inline void* qvTestAllocateOrThrow(std::size_t bytes) {
  if (void* p = qvtest::FailingAllocations::tryAllocate(bytes)) return p;
  throw std::bad_alloc();
}

void* operator new(std::size_t bytes) { return qvTestAllocateOrThrow(bytes); }
void* operator new[](std::size_t bytes) { return qvTestAllocateOrThrow(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  return qvtest::FailingAllocations::tryAllocate(bytes);
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  return qvtest::FailingAllocations::tryAllocate(bytes);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
