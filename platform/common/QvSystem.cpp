/*
 * Reports physical memory in whole megabytes, with a process-wide override, and bounds a requested
 * limit by a total the caller passes in, so the clamp itself reads no machine state.
 */
#include "platform/common/QvSystem.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace Korveth::Nexmora::Foundation {

namespace {
std::atomic<uint64_t> totalMemoryOverrideMB{0};
}  // namespace

uint64_t QvSystem::getTotalMemoryInMB() noexcept {
  if (const uint64_t forced = totalMemoryOverrideMB.load(std::memory_order_relaxed); forced != 0) return forced;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return (static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize)) >> 20;
}

void QvSystem::setTotalMemoryOverrideInMB(uint64_t megabytes) noexcept {
  totalMemoryOverrideMB.store(megabytes, std::memory_order_relaxed);
}

uint64_t QvSystem::clampMemoryLimitInMB(uint64_t requestedMB, uint64_t totalMB) noexcept {
  constexpr uint64_t kMinimumMB = 128;
  constexpr uint64_t kReservedMB = 2048;
  // Below 2048 MB of memory the subtraction would wrap around.
  const uint64_t ceiling = std::max(kMinimumMB, totalMB > kReservedMB ? totalMB - kReservedMB : 0);
  // The ceiling comes last and is never below 128, so it wins over the request: with a total of
  // 8192, a request of 7000 gives 6144, and a total of 0 gives 128 for any request.
  return std::min(std::max(requestedMB, kMinimumMB), ceiling);
}

}  // namespace Korveth::Nexmora::Foundation
