#pragma once
// QvSystem: facts of the machine the library runs on.
#include <cstdint>

namespace Korveth::Nexmora::Foundation {

class QvSystem {
 public:
  QvSystem() = delete;

  // The total physical memory in MB (0 when it cannot be read), or the
  // override when one is set.
  static uint64_t getTotalMemoryInMB() noexcept;
  // Replaces the physical memory reported above; 0 restores the machine's
  // own. For tests.
  static void setTotalMemoryOverrideInMB(uint64_t megabytes) noexcept;

  // A point-engine memory limit asked for in MB, kept between 128 MB and
  // the physical memory less 2048 MB (128 MB when that leaves less).
  static uint64_t clampMemoryLimitInMB(uint64_t requestedMB, uint64_t totalMB) noexcept;
};

}  // namespace Korveth::Nexmora::Foundation
