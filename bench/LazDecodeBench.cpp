// Reading speed of the LAS/LAZ reader through its C interface, one core:
// LAZ decoding of point format 3 (coordinates, GPS time, RGB: simple.laz)
// against reading the same points from the uncompressed file (simple.las),
// and the layered formats 6, 7 and 8 against format 3 on dense files of one
// survey (bench/dense-f{3,6,7,8}.laz of the test data).
//
// The samples hold 1065 points, so larger inputs are made: by seeking back to
// the first point after each pass (every pass then also restarts the chunk's
// models; the data stay in the CPU caches), by a file of 400 copies of the
// sample's chunk (426,000 points, read front to back), and for plain LAS by a
// file larger than the last-level cache, so that its figure includes the
// memory traffic a real file causes.
//
// Every round runs each measurement once, in turn, so that the anchor (plain
// LAS, format 3) and the candidates see the same machine state. Rates are
// the best round of each; the ratios are the median of the per-round ratios
// (the best rounds' ratio beside them), with the load average printed.
//
// Targets: LAZ format 3 at least 3 million points per second, plain LAS at
// least 50 million (cached and beyond the cache); in points per second
// relative to dense-f3.laz, dense-f6.laz at least 1.27, dense-f7.laz 0.93
// and dense-f8.laz 0.86.
//
// With --previous LIB (a shared library exporting the C interface of an
// earlier commit's decoder, as scripts/bench-laz-previous.sh builds it) the
// dense files are read by both decoders in every round, and format 3 must be
// at least as fast as before (within 2 %, the noise of a shared machine).
//
// For the layered items with NIR and extra bytes (append-bug.laz, format 8,
// 37,805 points) the rate is printed too; there is no target and no LAS twin.
//
// Usage: LazDecodeBench [rounds (default 9)] [--previous LIB]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>

#include "BenchVerdict.h"
#include "platform/laszip/LaszipApi.h"
#include "support/TestDataDir.h"

namespace {

using qvbench::medianOfRatios;
using qvbench::printLoadAverage;

std::filesystem::path testData() { return qvtest::testDataDir(); }

std::vector<uint8_t> readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

template <typename T>
T getAt(const std::vector<uint8_t>& b, size_t at) {
  T v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}
template <typename T>
void putAt(std::vector<uint8_t>& b, size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof v);
}

std::filesystem::path scratch(const char* name) {
  return std::filesystem::temp_directory_path() /
         (std::string("qv-lazbench-") + std::to_string(::getpid()) + "-" + name);
}

// simple.laz's chunk repeated: chunk size 1065, no chunk table (its offset
// points past the end), so the reader finds the chunks one after the other.
std::string repeatedLaz(uint32_t copies) {
  std::vector<uint8_t> laz = readBytes(testData() / "simple.laz");
  uint32_t pointData = getAt<uint32_t>(laz, 96);
  int64_t table = getAt<int64_t>(laz, pointData);
  std::vector<uint8_t> out(laz.begin(), laz.begin() + pointData + 8);
  // The LASzip record is the only VLR: its chunk size field.
  putAt<uint32_t>(out, getAt<uint16_t>(laz, 94) + 54 + 12, 1065);
  putAt<uint32_t>(out, 107, 1065 * copies);
  for (uint32_t i = 0; i < copies; ++i) out.insert(out.end(), laz.begin() + pointData + 8, laz.begin() + table);
  putAt<int64_t>(out, pointData, static_cast<int64_t>(out.size() + 4096));
  std::string path = scratch("repeated.laz").string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), out.size());
  return path;
}

// simple.las's records repeated, written piece by piece.
std::string repeatedLas(uint32_t copies, const char* name) {
  std::vector<uint8_t> las = readBytes(testData() / "simple.las");
  uint32_t pointData = getAt<uint32_t>(las, 96);
  std::vector<uint8_t> header(las.begin(), las.begin() + pointData);
  putAt<uint32_t>(header, 107, 1065 * copies);
  std::string path = scratch(name).string();
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
  for (uint32_t i = 0; i < copies; ++i) out.write(reinterpret_cast<const char*>(las.data() + pointData), 1065 * 34);
  return path;
}

// The C interface of one decoder: this tree's, or an earlier build's loaded
// from a shared library (see scripts/bench-laz-previous.sh), so that both are
// timed in the same run.
struct DecoderApi {
  const char* label = "current";
  laszip_I32 (*create)(laszip_POINTER*) = laszip_create;
  laszip_I32 (*getError)(laszip_POINTER, laszip_CHAR**) = laszip_get_error;
  laszip_I32 (*openReader)(laszip_POINTER, const laszip_CHAR*, laszip_BOOL*) = laszip_open_reader;
  laszip_I32 (*getHeaderPointer)(laszip_POINTER, laszip_header_struct**) = laszip_get_header_pointer;
  laszip_I32 (*getPointPointer)(laszip_POINTER, laszip_point_struct**) = laszip_get_point_pointer;
  laszip_I32 (*seekPoint)(laszip_POINTER, laszip_I64) = laszip_seek_point;
  laszip_I32 (*readPoint)(laszip_POINTER) = laszip_read_point;
  laszip_I32 (*closeReader)(laszip_POINTER) = laszip_close_reader;
  laszip_I32 (*destroy)(laszip_POINTER) = laszip_destroy;
};

// The library names its functions previous_laszip_*.
template <typename F>
void bind(void* library, const char* name, F& function) {
  void* symbol = ::dlsym(library, (std::string("previous_") + name).c_str());
  if (symbol == nullptr) {
    std::fprintf(stderr, "the earlier decoder lacks previous_%s\n", name);
    std::exit(1);
  }
  function = reinterpret_cast<F>(symbol);
}

// The decoder of the shared library at path (kept loaded until the end).
DecoderApi loadDecoder(const char* path) {
  // Local binding: the library's own symbols never mix with this program's.
  void* library = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", path, ::dlerror());
    std::exit(1);
  }
  DecoderApi api;
  api.label = "previous";
  bind(library, "laszip_create", api.create);
  bind(library, "laszip_get_error", api.getError);
  bind(library, "laszip_open_reader", api.openReader);
  bind(library, "laszip_get_header_pointer", api.getHeaderPointer);
  bind(library, "laszip_get_point_pointer", api.getPointPointer);
  bind(library, "laszip_seek_point", api.seekPoint);
  bind(library, "laszip_read_point", api.readPoint);
  bind(library, "laszip_close_reader", api.closeReader);
  bind(library, "laszip_destroy", api.destroy);
  return api;
}

struct Reader {
  Reader(const DecoderApi& decoder, const std::string& path) : api(decoder) {
    api.create(&handle);
    if (api.openReader(handle, path.c_str(), nullptr) != 0) {
      laszip_CHAR* e = nullptr;
      api.getError(handle, &e);
      std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), e ? e : "?");
      std::exit(1);
    }
    api.getPointPointer(handle, &point);
    laszip_header_struct* header = nullptr;
    api.getHeaderPointer(handle, &header);
    count = header->version_minor >= 4 && header->extended_number_of_point_records != 0
                ? laszip_I64(header->extended_number_of_point_records)
                : laszip_I64(header->number_of_point_records);
  }
  ~Reader() {
    api.closeReader(handle);
    api.destroy(handle);
  }
  DecoderApi api;
  laszip_POINTER handle = nullptr;
  laszip_point_struct* point = nullptr;
  laszip_I64 count = 0;
};

using Clock = std::chrono::steady_clock;
int64_t checksum = 0;  // keeps the reads from being optimised away

// Reads every point of the open file once (after seeking to the first) and
// answers the rate in points per second.
double readAllPoints(Reader& r, int passes) {
  int64_t sum = 0;
  const auto start = Clock::now();
  for (int pass = 0; pass < passes; ++pass) {
    if (r.api.seekPoint(r.handle, 0) != 0) {
      std::fprintf(stderr, "seek failed\n");
      std::exit(1);
    }
    for (laszip_I64 i = 0; i < r.count; ++i) {
      if (r.api.readPoint(r.handle) != 0) {
        std::fprintf(stderr, "read failed\n");
        std::exit(1);
      }
      sum += r.point->X + r.point->rgb[0];
    }
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  checksum += sum;
  return double(r.count) * passes / elapsed;
}

// The largest last-level cache size the system reports, in bytes.
uint64_t lastLevelCacheBytes() {
  uint64_t bytes = 0;
  const long conf = ::sysconf(_SC_LEVEL3_CACHE_SIZE);
  if (conf > 0) bytes = uint64_t(conf);
  for (int index = 0; index < 8; ++index) {
    std::ifstream in("/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(index) + "/size");
    std::string text;
    if (!(in >> text) || text.empty()) continue;
    uint64_t value = std::strtoull(text.c_str(), nullptr, 10);
    if (text.back() == 'K') value <<= 10;
    if (text.back() == 'M') value <<= 20;
    bytes = std::max(bytes, value);
  }
  return bytes;
}

struct Measure {
  const char* name;
  std::string path;
  int passes;  // per round
  const DecoderApi* decoder;
  std::vector<double> rates;  // one per round
  double best() const { return rates.empty() ? 0 : *std::max_element(rates.begin(), rates.end()); }
};

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

}  // namespace

int main(int argc, char** argv) {
  int rounds = 9;
  const char* previousPath = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--previous") == 0 && i + 1 < argc) previousPath = argv[++i];
    else rounds = std::max(1, std::atoi(argv[i]));
  }
  if (!std::filesystem::exists(testData() / "simple.laz")) {
    std::fprintf(stderr, "sample files not found at %s\n", testData().string().c_str());
    return 1;
  }
  const std::filesystem::path dense = testData() / "bench";
  for (const char* name : {"dense-f3.laz", "dense-f6.laz", "dense-f7.laz", "dense-f8.laz"}) {
    if (!std::filesystem::exists(dense / name)) {
      std::fprintf(stderr, "benchmark file %s not found\n", (dense / name).string().c_str());
      return 1;
    }
  }
  const DecoderApi current;
  DecoderApi previous;
  if (previousPath != nullptr) previous = loadDecoder(previousPath);

  // A plain LAS file of at least twice the last-level cache (and 64 MB).
  const uint64_t cache = lastLevelCacheBytes();
  const uint64_t largeBytes = std::max<uint64_t>(2 * cache, uint64_t(64) << 20);
  const uint32_t largeCopies = uint32_t(largeBytes / (1065 * 34) + 1);
  std::vector<Measure> measures = {
      {"LAS format 3, cached (simple.las)", (testData() / "simple.las").string(), 400, &current, {}},
      {"LAZ format 3, cached (simple.laz)", (testData() / "simple.laz").string(), 40, &current, {}},
      {"LAS format 3, 400 copies", repeatedLas(400, "repeated.las"), 2, &current, {}},
      {"LAZ format 3, 400 chunks", repeatedLaz(400), 1, &current, {}},
      {"LAS format 3, beyond the last-level cache", repeatedLas(largeCopies, "large.las"), 1, &current, {}},
      {"LAZ format 8, layered (append-bug.laz)", (testData() / "append-bug.laz").string(), 4, &current, {}},
      {"LAZ format 3, dense-f3.laz", (dense / "dense-f3.laz").string(), 1, &current, {}},
      {"LAZ format 6, dense-f6.laz", (dense / "dense-f6.laz").string(), 1, &current, {}},
      {"LAZ format 7, dense-f7.laz", (dense / "dense-f7.laz").string(), 1, &current, {}},
      {"LAZ format 8, dense-f8.laz", (dense / "dense-f8.laz").string(), 1, &current, {}},
  };
  enum { kLasCached, kLazCached, kLas400, kLaz400, kLasLarge, kAppendBug, kDense3, kDense6, kDense7, kDense8 };
  const size_t currentCount = measures.size();
  if (previousPath != nullptr) {
    // The earlier decoder on the dense files, each right after this tree's.
    for (size_t k = kDense3; k < currentCount; ++k) {
      Measure m = measures[k];
      m.decoder = &previous;
      measures.push_back(m);
    }
  }
  std::printf("last-level cache %.0f MB; large LAS file %.0f MB (%u points); %d rounds\n", double(cache) / 1048576.0,
              double(std::filesystem::file_size(measures[kLasLarge].path)) / 1048576.0, largeCopies * 1065, rounds);
  if (rounds < 5) std::printf("note: verdicts need at least 5 rounds\n");
  std::vector<std::unique_ptr<Reader>> readers;
  for (const Measure& m : measures) readers.push_back(std::make_unique<Reader>(*m.decoder, m.path));
  // Every round reads each file once with each decoder, one after the
  // other: the dense files alternate between the two decoders.
  std::vector<size_t> order;
  for (size_t k = 0; k < currentCount; ++k) {
    order.push_back(k);
    if (previousPath != nullptr && k >= kDense3) order.push_back(k + currentCount - kDense3);
  }
  for (int round = 0; round < rounds; ++round)
    for (size_t k : order) measures[k].rates.push_back(readAllPoints(*readers[k], measures[k].passes));

  for (const Measure& m : measures)
    std::printf("  %-44s %-8s best %7.2f M points/s\n", m.name, m.decoder->label, m.best() / 1e6);
  const double lazCached = measures[kLazCached].best(), lasCached = measures[kLasCached].best();
  const double laz400 = measures[kLaz400].best(), las400 = measures[kLas400].best();
  const double lasLarge = measures[kLasLarge].best();
  std::printf("LAZ/LAS ratio: cached %.3f, 400 chunks/copies %.3f\n", lazCached / lasCached, laz400 / las400);
  printLoadAverage();
  std::printf("target LAZ format 3 >= 3 M points/s: cached %.2f %s, 400 chunks %.2f %s\n", lazCached / 1e6,
              verdict(lazCached >= 3e6), laz400 / 1e6, verdict(laz400 >= 3e6));
  std::printf("target plain LAS >= 50 M points/s: cached %.2f %s, beyond the cache %.2f %s\n", lasCached / 1e6,
              verdict(lasCached >= 50e6), lasLarge / 1e6, verdict(lasLarge >= 50e6));
  bool met = lazCached >= 3e6 && laz400 >= 3e6 && lasCached >= 50e6 && lasLarge >= 50e6;

  // The layered formats against format 3 in points per second: the median
  // of the per-round ratios (each round reads the files one after the
  // other), and the ratio of the best rounds beside it.
  struct Layered {
    size_t index;
    double target;
  };
  for (Layered l : {Layered{kDense6, 1.27}, Layered{kDense7, 0.93}, Layered{kDense8, 0.86}}) {
    const Measure& m = measures[l.index];
    const double median = medianOfRatios(m.rates, measures[kDense3].rates);
    std::printf("target %s / dense-f3.laz >= %.2f: median of rounds %.3f %s (best rounds %.3f)\n", m.name + 14,
                l.target, median, verdict(median >= l.target), m.best() / measures[kDense3].best());
    met = met && median >= l.target;
  }
  if (previousPath != nullptr) {
    // This tree's decoder against the earlier one, file by file; format 3
    // must not have become slower (beyond a tolerance for the noise of a
    // shared machine).
    constexpr double kTolerance = 0.98;
    for (size_t k = kDense3; k < currentCount; ++k) {
      const Measure& now = measures[k];
      const Measure& before = measures[k + currentCount - kDense3];
      const double median = medianOfRatios(now.rates, before.rates);
      if (k == kDense3) {
        std::printf("target %s current / previous >= %.2f: median of rounds %.3f %s (best rounds %.3f)\n",
                    now.name + 14, kTolerance, median, verdict(median >= kTolerance), now.best() / before.best());
        met = met && median >= kTolerance;
      } else {
        std::printf("  %s current / previous: median of rounds %.3f (best rounds %.3f)\n", now.name + 14, median,
                    now.best() / before.best());
      }
    }
  } else {
    std::printf("(no earlier decoder given: --previous LIB, see scripts/bench-laz-previous.sh)\n");
  }
  printLoadAverage();
  readers.clear();
  std::error_code ec;
  for (const char* name : {"repeated.laz", "repeated.las", "large.las"}) std::filesystem::remove(scratch(name), ec);
  return met ? 0 : 1;
}
