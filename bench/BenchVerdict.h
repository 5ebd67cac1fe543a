// What every benchmark prints beside its verdict, and how it counts cores.
//
// A verdict is taken on rounds in which the candidate and its anchor run one
// after the other (interleaved), so a load that comes and goes touches both.
// The verdict is the best of those rounds, or the median of the per-round
// ratios; never a ratio of two medians taken apart.
#pragma once

#include <sched.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace qvbench {

// The cores this process may run on (its affinity mask), not the machine's count.
inline unsigned allowedCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<unsigned>(n) : 1u;
}

// "load 1/5/15 min: a b c" on one line, to be printed beside a verdict.
inline void printLoadAverage(std::FILE* out = stdout) {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3) {
    std::fprintf(out, "load average (1/5/15 min): %.2f %.2f %.2f on %u allowed cores\n", load[0], load[1], load[2],
                 allowedCores());
  } else {
    std::fprintf(out, "load average: unavailable; %u allowed cores\n", allowedCores());
  }
}

// The median of the values (the mean of the middle two for an even count);
// 0 for none.
inline double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The median of per-round ratios (candidate / anchor), each taken from one
// interleaved round. Empty input gives 0.
inline double medianOfRatios(const std::vector<double>& candidate, const std::vector<double>& anchor) {
  std::vector<double> ratios;
  const size_t n = std::min(candidate.size(), anchor.size());
  for (size_t i = 0; i < n; ++i) {
    if (anchor[i] > 0) ratios.push_back(candidate[i] / anchor[i]);
  }
  return median(std::move(ratios));
}

}  // namespace qvbench
