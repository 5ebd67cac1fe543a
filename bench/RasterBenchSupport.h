#pragma once
// Measuring helpers of the raster benchmarks: clocks, repeated timings, the
// resident-memory figures of this process, and the zlib anchor of tile
// decoding (every plane of a cache inflated from memory, nothing else).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/io/ZlibBuffers.h"
#include "structured/RasterFile.h"

namespace rasterbench {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A resident-set figure of this process from /proc/self/status, in bytes.
inline uint64_t statusField(const char* name) {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == name) {
      uint64_t kb = 0;
      status >> kb;
      return kb * 1024;
    }
    status.ignore(1 << 20, '\n');
  }
  return 0;
}

// Resets the peak resident-set figure (VmHWM) to the current one.
inline bool resetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return bool(clear.flush());
}

// The timings of the repetitions of one measurement.
struct Timings {
  std::vector<double> values;
  void add(double value) { values.push_back(value); }
  double best() const { return *std::min_element(values.begin(), values.end()); }
  double median() const {
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const size_t half = sorted.size() / 2;
    return sorted.size() % 2 == 1 ? sorted[half] : 0.5 * (sorted[half - 1] + sorted[half]);
  }
};

// Inflates every plane of every tile of `layout` (a read-mode file) from the
// file's bytes with one reused zlib stream into `planes` (room for 8 x side x
// side + 258 bytes). False, naming the tile in `failedTile`, when one does not
// inflate to its size.
inline bool inflateEveryPlane(const Korveth::Nexmora::Data::RasterFile& layout, const std::vector<char>& bytes,
                              Korveth::Nexmora::Data::Inflater& inflater, std::vector<uint8_t>& planes,
                              uint64_t& failedTile) {
  const uint64_t n = uint64_t(layout.tileSide()) * layout.tileSide();
  for (uint64_t t = 0; t < layout.tileCount(); ++t) {
    const Korveth::Nexmora::Data::RasterTile& tile = layout.tile(t);
    const uint64_t sizes[4] = {tile.rangeSize, tile.azimuthSize, tile.elevationSize,
                               uint64_t(tile.totalSize) - tile.rangeSize - tile.azimuthSize - tile.elevationSize};
    const uint64_t lengths[4] = {4 * n, n, n, 2 * n};
    uint64_t from = tile.dataPosition;
    uint64_t to = 0;
    for (int plane = 0; plane < 4; ++plane) {
      uint64_t produced = 0, consumed = 0;
      if (from + sizes[plane] > bytes.size() ||
          !inflater.inflate(bytes.data() + from, sizes[plane], planes.data() + to, lengths[plane] + 258, produced,
                            consumed) ||
          produced != lengths[plane]) {
        failedTile = t;
        return false;
      }
      from += sizes[plane];
      to += lengths[plane];
    }
  }
  return true;
}

// Times decoding every tile of the cache at `path` (opened fresh, so that no
// tile is resident) into pixel records. False, after saying which tile, when
// one does not decode.
inline bool timeTileDecoding(const std::wstring& path, uint64_t cacheLimit, double& elapsed) {
  Korveth::Nexmora::Data::RasterFile file(path, cacheLimit);
  const auto start = Clock::now();
  for (uint64_t tile = 0; tile < file.tileCount(); ++tile) {
    if (!file.loadRasterTile(tile)) {
      std::fprintf(stderr, "tile %llu does not decode\n", (unsigned long long)tile);
      return false;
    }
  }
  elapsed = seconds(start);
  return true;
}

// Times inflateEveryPlane; false, after saying which tile, when one fails.
inline bool timeEveryPlaneInflated(const Korveth::Nexmora::Data::RasterFile& layout, const std::vector<char>& bytes,
                                   Korveth::Nexmora::Data::Inflater& inflater, std::vector<uint8_t>& planes,
                                   double& elapsed) {
  const auto start = Clock::now();
  uint64_t failedTile = 0;
  if (!inflateEveryPlane(layout, bytes, inflater, planes, failedTile)) {
    std::fprintf(stderr, "tile %llu does not inflate\n", (unsigned long long)failedTile);
    return false;
  }
  elapsed = seconds(start);
  return true;
}

}  // namespace rasterbench
