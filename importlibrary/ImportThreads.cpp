/*
 * Counts the cores in the calling thread's affinity mask, falling back to the hardware count, and
 * never answers less than 1.
 */
#include "importlibrary/ImportThreads.h"

#include <sched.h>

#include <thread>

namespace Korveth::Nexmora::ImportExport {

unsigned importThreadCount() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return unsigned(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

}  // namespace Korveth::Nexmora::ImportExport
