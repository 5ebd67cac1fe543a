// Reading speed of the LAS/LAZ reader through its C interface, one core:
// LAZ decoding of point format 3 (coordinates, GPS time, RGB: simple.laz)
// against reading the same points from the uncompressed file (simple.las).
//
// The samples hold 1065 points, so larger inputs are made two ways: by
// seeking back to the first point after each pass (every pass then also
// restarts the chunk's models), and by a file of 400 copies of the sample's
// chunk (426,000 points, read front to back). At the end the program prints
// both rates and the ratio of LAZ decoding to plain LAS reading.
//
// Targets: LAZ format 3 at least 3 million points per second, plain LAS at
// least 50 million.
//
// For the layered items (point format 8 with NIR and extra bytes:
// append-bug.laz, 37,805 points) the rate is printed too; there is no target
// and no LAS twin.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/laszip/LaszipApi.h"

namespace {

// The sample folder beside the checkout (or where QV_TESTDATA_DIR says).
std::filesystem::path testData() {
  if (const char* dir = std::getenv("QV_TESTDATA_DIR")) return dir;
  return std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "shared" / "testdata";
}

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
  return std::filesystem::temp_directory_path() / (std::string("qv-lazbench-") + name);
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

// simple.las's records repeated.
std::string repeatedLas(uint32_t copies) {
  std::vector<uint8_t> las = readBytes(testData() / "simple.las");
  uint32_t pointData = getAt<uint32_t>(las, 96);
  std::vector<uint8_t> out(las.begin(), las.begin() + pointData);
  putAt<uint32_t>(out, 107, 1065 * copies);
  for (uint32_t i = 0; i < copies; ++i) out.insert(out.end(), las.begin() + pointData, las.begin() + pointData + 1065 * 34);
  std::string path = scratch("repeated.las").string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), out.size());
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

// Reads all points of the file per iteration (seeking back to the start).
void readAllPoints(benchmark::State& state, const std::string& path) {
  Reader r(path);
  int64_t sum = 0;
  for (auto _ : state) {
    if (laszip_seek_point(r.handle, 0) != 0) state.SkipWithError("seek failed");
    for (laszip_I64 i = 0; i < r.count; ++i) {
      if (laszip_read_point(r.handle) != 0) {
        state.SkipWithError("read failed");
        break;
      }
      sum += r.point->X + r.point->rgb[0];
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * r.count);
}

void BM_LazFormat3_SeekAndReread(benchmark::State& state) { readAllPoints(state, (testData() / "simple.laz").string()); }
void BM_LasFormat3_SeekAndReread(benchmark::State& state) { readAllPoints(state, (testData() / "simple.las").string()); }
void BM_LazFormat3_400Chunks(benchmark::State& state) {
  static const std::string path = repeatedLaz(400);
  readAllPoints(state, path);
}
void BM_LasFormat3_400Copies(benchmark::State& state) {
  static const std::string path = repeatedLas(400);
  readAllPoints(state, path);
}
void BM_LazFormat8_Layered(benchmark::State& state) { readAllPoints(state, (testData() / "append-bug.laz").string()); }

// Repeated, because a shared machine slows single runs down at random; the
// summary takes the best repetition of each.
BENCHMARK(BM_LazFormat3_SeekAndReread)->Repetitions(6);
BENCHMARK(BM_LasFormat3_SeekAndReread)->Repetitions(6);
BENCHMARK(BM_LazFormat3_400Chunks)->Repetitions(6);
BENCHMARK(BM_LasFormat3_400Copies)->Repetitions(6);
BENCHMARK(BM_LazFormat8_Layered)->Repetitions(6);

// Keeps the best rate of each benchmark for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      auto it = run.counters.find("items_per_second");
      if (it == run.counters.end()) continue;
      double& best = rates[run.run_name.function_name];
      best = std::max(best, static_cast<double>(it->second.value));
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto show = [&](const char* laz, const char* las) {
    auto a = reporter.rates.find(laz), b = reporter.rates.find(las);
    if (a == reporter.rates.end() || b == reporter.rates.end()) return;
    std::printf("best of each: %-26s LAZ %5.2f M points/s (target 3), LAS %6.2f M points/s (target 50), LAZ/LAS %.3f\n",
                laz + 3, a->second / 1e6, b->second / 1e6, a->second / b->second);
  };
  show("BM_LazFormat3_SeekAndReread", "BM_LasFormat3_SeekAndReread");
  show("BM_LazFormat3_400Chunks", "BM_LasFormat3_400Copies");
  if (auto it = reporter.rates.find("BM_LazFormat8_Layered"); it != reporter.rates.end())
    std::printf("best of each: %-26s LAZ %5.2f M points/s (layered items, no target)\n", "LazFormat8_Layered",
                it->second / 1e6);
  std::error_code ec;
  std::filesystem::remove(scratch("repeated.laz"), ec);
  std::filesystem::remove(scratch("repeated.las"), ec);
  return 0;
}
