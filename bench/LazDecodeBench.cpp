// Reading speed of the LAS/LAZ reader through its C interface, one core:
// LAZ decoding of point format 3 (coordinates, GPS time, RGB: simple.laz)
// against reading the same points from the uncompressed file (simple.las).
//
// The samples hold 1065 points, so larger inputs are made: by seeking back to
// the first point after each pass (every pass then also restarts the chunk's
// models; the data stay in the CPU caches), by a file of 400 copies of the
// sample's chunk (426,000 points, read front to back), and for plain LAS by a
// file larger than the last-level cache, so that its figure includes the
// memory traffic a real file causes.
//
// Every round runs each measurement once, in turn, so that the anchor (plain
// LAS) and the LAZ decoder see the same machine state; the summary takes the
// best round of each and prints the rates, the LAZ/LAS ratio and whether each
// target is met.
//
// Targets: LAZ format 3 at least 3 million points per second, plain LAS at
// least 50 million (cached and beyond the cache).
//
// For the layered items (point format 8 with NIR and extra bytes:
// append-bug.laz, 37,805 points) the rate is printed too; there is no target
// and no LAS twin.
//
// Usage: LazDecodeBench [rounds (default 7)]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <chrono>

#include "platform/laszip/LaszipApi.h"
#include "support/TestDataDir.h"

namespace {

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

struct Reader {
  explicit Reader(const std::string& path) {
    laszip_create(&handle);
    if (laszip_open_reader(handle, path.c_str(), nullptr) != 0) {
      laszip_CHAR* e = nullptr;
      laszip_get_error(handle, &e);
      std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), e ? e : "?");
      std::exit(1);
    }
    laszip_get_point_pointer(handle, &point);
    laszip_header_struct* header = nullptr;
    laszip_get_header_pointer(handle, &header);
    count = header->version_minor >= 4 && header->extended_number_of_point_records != 0
                ? laszip_I64(header->extended_number_of_point_records)
                : laszip_I64(header->number_of_point_records);
  }
  ~Reader() {
    laszip_close_reader(handle);
    laszip_destroy(handle);
  }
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
    if (laszip_seek_point(r.handle, 0) != 0) {
      std::fprintf(stderr, "seek failed\n");
      std::exit(1);
    }
    for (laszip_I64 i = 0; i < r.count; ++i) {
      if (laszip_read_point(r.handle) != 0) {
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
  double best = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  if (!std::filesystem::exists(testData() / "simple.laz")) {
    std::fprintf(stderr, "sample files not found at %s\n", testData().string().c_str());
    return 1;
  }
  // A plain LAS file of at least twice the last-level cache (and 64 MB).
  const uint64_t cache = lastLevelCacheBytes();
  const uint64_t largeBytes = std::max<uint64_t>(2 * cache, uint64_t(64) << 20);
  const uint32_t largeCopies = uint32_t(largeBytes / (1065 * 34) + 1);
  Measure measures[] = {
      {"LAS format 3, cached (simple.las)", (testData() / "simple.las").string(), 400},
      {"LAZ format 3, cached (simple.laz)", (testData() / "simple.laz").string(), 40},
      {"LAS format 3, 400 copies", repeatedLas(400, "repeated.las"), 2},
      {"LAZ format 3, 400 chunks", repeatedLaz(400), 1},
      {"LAS format 3, beyond the last-level cache", repeatedLas(largeCopies, "large.las"), 1},
      {"LAZ format 8, layered (append-bug.laz)", (testData() / "append-bug.laz").string(), 4},
  };
  std::printf("last-level cache %.0f MB; large LAS file %.0f MB (%u points); %d rounds\n", double(cache) / 1048576.0,
              double(std::filesystem::file_size(measures[4].path)) / 1048576.0, largeCopies * 1065, rounds);
  std::vector<std::unique_ptr<Reader>> readers;
  for (const Measure& m : measures) readers.push_back(std::make_unique<Reader>(m.path));
  for (int round = 0; round < rounds; ++round) {
    for (size_t k = 0; k < std::size(measures); ++k) {
      measures[k].best = std::max(measures[k].best, readAllPoints(*readers[k], measures[k].passes));
    }
  }
  for (const Measure& m : measures) std::printf("  %-44s best %7.2f M points/s\n", m.name, m.best / 1e6);
  auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
  const double lazCached = measures[1].best, lasCached = measures[0].best;
  const double laz400 = measures[3].best, las400 = measures[2].best, lasLarge = measures[4].best;
  std::printf("LAZ/LAS ratio: cached %.3f, 400 chunks/copies %.3f\n", lazCached / lasCached, laz400 / las400);
  std::printf("target LAZ format 3 >= 3 M points/s: cached %.2f %s, 400 chunks %.2f %s\n", lazCached / 1e6,
              verdict(lazCached >= 3e6), laz400 / 1e6, verdict(laz400 >= 3e6));
  std::printf("target plain LAS >= 50 M points/s: cached %.2f %s, beyond the cache %.2f %s\n", lasCached / 1e6,
              verdict(lasCached >= 50e6), lasLarge / 1e6, verdict(lasLarge >= 50e6));
  readers.clear();
  std::error_code ec;
  for (const char* name : {"repeated.laz", "repeated.las", "large.las"}) std::filesystem::remove(scratch(name), ec);
  return lazCached >= 3e6 && laz400 >= 3e6 && lasCached >= 50e6 && lasLarge >= 50e6 ? 0 : 1;
}
