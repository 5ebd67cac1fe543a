#pragma once
// Failing allocations for the out-of-memory tests of a test binary: the
// binary's global operator new / new[] count the allocations of the thread
// that armed them and refuse the k-th and every later one (std::bad_alloc,
// or null from the nothrow forms). Other threads allocate as usual, so the
// count of a run does not depend on how worker threads are scheduled. The
// geometry hook table is left alone (its own tests fail it).
//
// The replacement operators are those of ReplacedGlobalNew.h, with the
// hook defined here: include this header in exactly one source file of a
// test binary.
#include <climits>
#include <cstddef>
#include <new>

#include "support/ReplacedGlobalNew.h"

namespace qvtest {

class FailingAllocations {
 public:
  // Arms this thread: its allocation number `k` (counted from 1) and every
  // later one fail until disarm.
  static void arm(long k) noexcept {
    count_ = 0;
    refused_ = 0;
    failFrom_ = k;
    failUntil_ = LONG_MAX;
    armed_ = true;
  }
  // Arms this thread so that only its allocation number `k` fails (code
  // that retries a failed allocation, as TBB's task allocator does, then
  // goes on).
  static void armOnce(long k) noexcept {
    arm(k);
    failUntil_ = k;
  }
  // Disarms; answers how many allocations were refused.
  static long disarm() noexcept {
    armed_ = false;
    return refused_;
  }

  // Counts one allocation of this thread; true when it is to be refused.
  static bool refuse() noexcept {
    if (!armed_ || ++count_ < failFrom_ || count_ > failUntil_) return false;
    ++refused_;
    return true;
  }

 private:
  static inline thread_local bool armed_ = false;
  static inline thread_local long count_ = 0;
  static inline thread_local long refused_ = 0;
  static inline thread_local long failFrom_ = 0;
  static inline thread_local long failUntil_ = 0;
};

}  // namespace qvtest

// The binary's operator new asks before each allocation.
void qvtestAllocationHook(std::size_t) {
  if (qvtest::FailingAllocations::refuse()) throw std::bad_alloc();
}
