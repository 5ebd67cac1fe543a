#pragma once
// Shared by the numeric toolbox tests: counting allocation hooks swapped in
// under a guard, a numpy runner, and seeded random tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/GeometryHooks.h"
#include "support/TestData.h"

namespace nmtest {

// Records every array block the kernel takes and gives back; a failing mode
// refuses allocations after a number of successes.
struct AllocationLog {
  int allocations = 0;
  int releases = 0;
  int refuseAfter = -1;  // negative: never refuse
  std::set<void*> live;
};

inline AllocationLog*& currentLog() {
  static AllocationLog* log = nullptr;
  return log;
}

inline void* countingArrayAllocate(size_t bytes, uint32_t, uint32_t, const void*) {
  AllocationLog& log = *currentLog();
  if (log.refuseAfter >= 0 && log.allocations >= log.refuseAfter) return nullptr;
  ++log.allocations;
  void* p = std::malloc(bytes);
  log.live.insert(p);
  return p;
}

inline void countingRelease(void* p) {
  AllocationLog& log = *currentLog();
  if (log.live.erase(p) == 1) ++log.releases;
  std::free(p);
}

// Swaps the array hooks for counting ones and restores the table on exit.
class CountingHooks {
 public:
  explicit CountingHooks(int refuseAfter = -1) : saved_(GeometryHooks) {
    log_.refuseAfter = refuseAfter;
    currentLog() = &log_;
    GeometryHooks.allocateObjectArray = &countingArrayAllocate;
    GeometryHooks.release = &countingRelease;
  }
  ~CountingHooks() {
    GeometryHooks = saved_;
    currentLog() = nullptr;
  }
  CountingHooks(const CountingHooks&) = delete;
  CountingHooks& operator=(const CountingHooks&) = delete;
  AllocationLog& log() { return log_; }

 private:
  GeometryHooksTable saved_;
  AllocationLog log_;
};

// Runs a Python script with numpy on whitespace-separated input numbers and
// returns the numbers it prints. The script reads the input from the file
// named by sys.argv[1]. Fails the test when Python or numpy is missing.
inline std::vector<double> runNumpy(const std::string& script, const std::vector<double>& input) {
  qvtest::ScratchDir dir;
  const auto scriptPath = dir / "check.py";
  const auto inputPath = dir / "input.txt";
  {
    std::ofstream s(scriptPath);
    s << "import sys\nimport numpy as np\nnp.set_printoptions(precision=17)\n" << script;
    std::ofstream in(inputPath);
    in.precision(17);
    for (double v : input) in << v << '\n';
  }
  const auto result =
      qvtest::runCommand(qvtest::python() + " '" + scriptPath.string() + "' '" + inputPath.string() + "'");
  std::vector<double> out;
  if (result.status != 0) {
    ADD_FAILURE() << "numpy check failed: " << result.output;
    return out;
  }
  std::istringstream stream(result.output);
  std::string token;
  while (stream >> token) out.push_back(std::strtod(token.c_str(), nullptr));
  return out;
}

// Script head that walks records (count, coefficients in descending powers)
// and leaves numpy's roots of each in r, inside the loop.
inline constexpr const char* kNumpyPolynomialRoots = R"(
data = np.loadtxt(sys.argv[1])
k = 0
while k < len(data):
    n = int(data[k]); c = data[k + 1:k + 1 + n]; k += 1 + n
    r = np.roots(c)
)";

inline std::mt19937_64 seeded(uint64_t seed) { return std::mt19937_64(seed); }

inline double uniform(std::mt19937_64& rng, double lo, double hi) {
  return lo + (hi - lo) * (static_cast<double>(rng() >> 11) * 0x1.0p-53);
}

}  // namespace nmtest
