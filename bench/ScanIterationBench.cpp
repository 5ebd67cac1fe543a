// Scan reading speed of the engine, printed as figures.
//
// (2) One core, warm page cache: every point of a scan of N points (xyz,
//     RGB, intensity; N = 20 M unless given as the first argument) through
//     QvScanPointIterator, position, colour and intensity read for each,
//     against laszip_read_point over a LAS 1.2 point format 3 file of the
//     same points that this program writes. Target: at least 0.5 times the
//     LAS rate.
// (4) 100 scans of 200,000 points (the second argument changes the count):
//     loadFromMedium, levels 0 and 1 of every container and
//     loadVoxelLayerCache, in a TBB loop over the scans against the same
//     work on one thread (best of five passes each; the scans are released
//     outside the timing). Target: speedup at least 0.6 x min(cores, 8),
//     counting the cores this process may run on (its affinity mask).
//
// Files go to a temporary folder that is removed at the end.
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchVerdict.h"
#include "platform/common/QvUtf8.h"
#include "platform/dataaccess/QvPointIterators.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/QvEngineState.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "platform/export/QvSExporter.h"
#include "platform/laszip/LaszipApi.h"

using namespace Korveth::Nexmora::Engine;
using namespace Korveth::Nexmora::Data;
using Korveth::Nexmora::Foundation::fromUtf8;
using Korveth::Nexmora::ImportExport::BasicOctreeImportPoint;
using Korveth::Nexmora::ImportExport::QvSExporter;

namespace {

double seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Points of a 200 x 100 x 20 m site on a millimetre grid (exact in LAS and
// in the scan file's 0.1 mm grid).
BasicOctreeImportPoint pointAt(std::mt19937_64& rng) {
  BasicOctreeImportPoint p;
  p.x = static_cast<double>(rng() % 200000) * 0.001;
  p.y = static_cast<double>(rng() % 100000) * 0.001;
  p.z = static_cast<double>(rng() % 20000) * 0.001;
  p.rgba[0] = static_cast<uint8_t>(rng());
  p.rgba[1] = static_cast<uint8_t>(rng());
  p.rgba[2] = static_cast<uint8_t>(rng());
  p.intensity = static_cast<float>(rng() % 65536);
  return p;
}

bool writeScan(const std::string& path, uint64_t count, uint64_t seed) {
  QvSExporter<BasicOctreeImportPoint> exporter{std::wstring_view(fromUtf8(path))};
  exporter.setHasRGB(true);
  exporter.setHasIntensity(true);
  std::mt19937_64 rng(seed);
  for (uint64_t i = 0; i < count; ++i)
    if (!exporter.writePoint(pointAt(rng))) return false;
  return exporter.writeOutQVS();
}

template <class T>
void put(std::vector<uint8_t>& out, T v) {
  const size_t at = out.size();
  out.resize(at + sizeof(T));
  std::memcpy(out.data() + at, &v, sizeof(T));
}

// LAS 1.2, point format 3 (34-byte records), scale 0.001, offset 0.
bool writeLas(const std::string& path, uint64_t count, uint64_t seed) {
  std::vector<uint8_t> header{'L', 'A', 'S', 'F'};
  put<uint16_t>(header, 0);
  put<uint16_t>(header, 0);
  header.resize(header.size() + 16, 0);  // project GUID
  put<uint8_t>(header, 1);
  put<uint8_t>(header, 2);
  header.resize(header.size() + 64, 0);  // system and software
  put<uint16_t>(header, 1);
  put<uint16_t>(header, 2026);
  put<uint16_t>(header, 227);
  put<uint32_t>(header, 227);
  put<uint32_t>(header, 0);
  put<uint8_t>(header, 3);
  put<uint16_t>(header, 34);
  put<uint32_t>(header, static_cast<uint32_t>(count));
  put<uint32_t>(header, static_cast<uint32_t>(count));
  for (int i = 0; i < 4; ++i) put<uint32_t>(header, 0);
  for (int i = 0; i < 3; ++i) put<double>(header, 0.001);
  for (int i = 0; i < 3; ++i) put<double>(header, 0.0);
  for (double v : {200.0, 0.0, 100.0, 0.0, 20.0, 0.0}) put<double>(header, v);
  if (header.size() != 227) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size();
  std::mt19937_64 rng(seed);
  std::vector<uint8_t> record;
  for (uint64_t i = 0; i < count && ok; ++i) {
    const BasicOctreeImportPoint p = pointAt(rng);
    record.clear();
    put<int32_t>(record, static_cast<int32_t>(std::lround(p.x * 1000)));
    put<int32_t>(record, static_cast<int32_t>(std::lround(p.y * 1000)));
    put<int32_t>(record, static_cast<int32_t>(std::lround(p.z * 1000)));
    put<uint16_t>(record, static_cast<uint16_t>(p.intensity));
    put<uint8_t>(record, 0x09);  // return 1 of 1
    put<uint8_t>(record, 1);
    put<int8_t>(record, 0);
    put<uint8_t>(record, 0);
    put<uint16_t>(record, 1);
    put<double>(record, static_cast<double>(i));
    for (int c = 0; c < 3; ++c) put<uint16_t>(record, static_cast<uint16_t>(p.rgba[c] * 257));
    ok = std::fwrite(record.data(), 1, record.size(), f) == record.size();
  }
  return (std::fclose(f) == 0) && ok;
}

// Points per second of one pass; `sum` keeps the reads from being dropped.
double iterateScan(const std::string& path, uint64_t& points, double& sum) {
  QvEngineState state;
  auto* scan = new VoxelTreeRunTime(&state);
  if (scan->loadFromMedium(fromUtf8(path)) != 100) return 0;
  state.getPointCloudProject()->addScan(scan);
  const double t0 = seconds();
  QvScanPointIterator it(state.getPointCloudProject(), scan, false, true);
  points = 0;
  for (; !it.atEnd(); it.moveToNextPoint()) {
    const IQvPointAccessor& a = it.getPoint();
    const auto p = a.getPosition(0);
    const auto c = a.getColor(0);
    sum += p.x + p.y + p.z + c.x + a.getIntensity(0);
    ++points;
  }
  return static_cast<double>(points) / (seconds() - t0);
}

double iterateLas(const std::string& path, uint64_t count, double& sum) {
  laszip_POINTER reader = nullptr;
  laszip_create(&reader);
  laszip_BOOL compressed = 0;
  if (laszip_open_reader(reader, path.c_str(), &compressed) != 0) return 0;
  laszip_point_struct* point = nullptr;
  laszip_get_point_pointer(reader, &point);
  const double t0 = seconds();
  for (uint64_t i = 0; i < count; ++i) {
    laszip_read_point(reader);
    sum += point->X * 0.001 + point->Y * 0.001 + point->Z * 0.001 + (point->rgb[0] >> 8) + point->intensity;
  }
  const double rate = static_cast<double>(count) / (seconds() - t0);
  laszip_close_reader(reader);
  laszip_destroy(reader);
  return rate;
}

struct ScanFiles {
  std::vector<std::wstring> scans;
  std::vector<std::wstring> caches;
  std::vector<QvUUID> layers;
};

// Opens one scan, loads levels 0-1 and its layer cache; the points loaded.
// The scan is kept in `slot`, so that its release is not part of the timing.
uint64_t openScan(QvEngineState& state, const ScanFiles& files, int i, std::unique_ptr<VoxelTreeRunTime>& slot) {
  slot = std::make_unique<VoxelTreeRunTime>(&state);
  VoxelTreeRunTime& scan = *slot;
  if (scan.loadFromMedium(files.scans[i]) != 100) return 0;
  uint64_t loaded = 0;
  for (VoxelContainer* c : scan.getVoxelContainerList()) {
    c->loadTerrestialLODInternal(1, nullptr, true);
    loaded += c->getLoadedPointCount();
  }
  if (scan.loadVoxelLayerCache(files.caches[i], files.layers[i]) == 0) return 0;
  return loaded;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t bigCount = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20000000ull;
  const uint64_t smallCount = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 200000ull;
  char pattern[] = "/tmp/qv-scan-bench-XXXXXX";
  const char* dir = ::mkdtemp(pattern);
  if (dir == nullptr) return 1;
  const std::filesystem::path folder(dir);
  int status = 0;

  // (4) first, while the process has not yet held the large scan's memory.
  {
    constexpr int kScans = 100;
    ScanFiles files;
    QvEngineState state;
    for (int i = 0; i < kScans; ++i) {
      const std::string path = (folder / ("s" + std::to_string(i) + ".qvs")).string();
      if (!writeScan(path, smallCount, 1000 + i)) {
        std::filesystem::remove_all(folder);
        return 1;
      }
      files.scans.push_back(fromUtf8(path));
      VoxelTreeRunTime scan(&state);
      scan.loadFromMedium(files.scans.back());
      QvUUID layer = QvUUID::nil();
      uint32_t crc = 0;
      if (!scan.saveVoxelLayerCache(fromUtf8(folder.string()), layer, crc)) {
        std::filesystem::remove_all(folder);
        return 1;
      }
      files.layers.push_back(layer);
      files.caches.push_back(fromUtf8((folder / (layer.getString() + ".vch")).string()));
    }
    std::vector<std::unique_ptr<VoxelTreeRunTime>> opened(kScans);
    auto serial = [&] {
      uint64_t n = 0;
      for (int i = 0; i < kScans; ++i) n += openScan(state, files, i, opened[i]);
      return n;
    };
    auto parallel = [&] {
      std::vector<uint64_t> n(kScans);
      tbb::parallel_for(0, kScans, [&](int i) { n[i] = openScan(state, files, i, opened[i]); });
      uint64_t total = 0;
      for (uint64_t v : n) total += v;
      return total;
    };
    ::sync();  // no write-back of the new files during the timing
    serial();  // warm
    double tSerial = 1e30, tParallel = 1e30;
    uint64_t a = 0, b = 0;
    for (int pass = 0; pass < 5; ++pass) {
      for (auto& scan : opened) scan.reset();
      double t0 = seconds();
      a = serial();
      tSerial = std::min(tSerial, seconds() - t0);
      for (auto& scan : opened) scan.reset();
      t0 = seconds();
      b = parallel();
      tParallel = std::min(tParallel, seconds() - t0);
    }
    const unsigned cores = qvbench::allowedCores();
    const double speedup = tSerial / tParallel;
    const double target = 0.6 * std::min(cores, 8u);
    std::printf("(4) %d scans of %llu points: one thread %.1f ms, TBB %.1f ms (%d workers, %u allowed cores)\n", kScans,
                static_cast<unsigned long long>(smallCount), tSerial * 1e3, tParallel * 1e3,
                tbb::info::default_concurrency(), cores);
    std::printf("    speedup %.2f (target >= %.2f) %s; level 0-1 points loaded %llu / %llu\n", speedup, target,
                speedup >= target ? "met" : "NOT MET", static_cast<unsigned long long>(a),
                static_cast<unsigned long long>(b));
    qvbench::printLoadAverage();
    if (a != b || a == 0) status = 1;
  }
  // (2) iteration against LAS reading.
  {
    const std::string qvs = (folder / "big.qvs").string();
    const std::string las = (folder / "big.las").string();
    if (!writeScan(qvs, bigCount, 42) || !writeLas(las, bigCount, 42)) {
      std::fprintf(stderr, "could not write the benchmark files\n");
      std::filesystem::remove_all(folder);
      return 1;
    }
    double sum = 0;
    uint64_t points = 0;
    iterateScan(qvs, points, sum);  // warm the page cache
    iterateLas(las, bigCount, sum);
    double scanRate = 0, lasRate = 0;
    for (int pass = 0; pass < 3; ++pass) {
      scanRate = std::max(scanRate, iterateScan(qvs, points, sum));
      lasRate = std::max(lasRate, iterateLas(las, bigCount, sum));
    }
    const double ratio = scanRate / lasRate;
    std::printf("(2) QvScanPointIterator: %.1f M points/s over %llu points (%.1f bytes/point on disk)\n",
                scanRate / 1e6, static_cast<unsigned long long>(points),
                static_cast<double>(std::filesystem::file_size(qvs)) / static_cast<double>(bigCount));
    std::printf("    laszip_read_point LAS 1.2 format 3: %.1f M points/s\n", lasRate / 1e6);
    std::printf("    ratio %.2f (target >= 0.50) %s   [checksum %.3g]\n", ratio, ratio >= 0.5 ? "met" : "NOT MET", sum);
    qvbench::printLoadAverage();
    if (points != bigCount) status = 1;
    std::filesystem::remove(qvs);
    std::filesystem::remove(las);
  }

  std::filesystem::remove_all(folder);
  return status;
}
