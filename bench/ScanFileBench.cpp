// Writing a large scan file through the export library's scan writer, and
// reading only the coarsest level of every container from a cold cache.
//
// Figures:
//  (1) N points (default 20 M) with position, RGB and intensity through
//      QvSExporter: points per second (writePoint calls and writeOutQVS,
//      wall clock), file bytes per point (a LAS format 3 record takes 34),
//      the scan writer's peak resident memory per point, and the anchor: a
//      plain write of the same number of bytes (write, fsync, rename).
//  (3) the file synced and dropped from the page cache (POSIX_FADV_DONTNEED),
//      level 0 of every container loaded by positioned reads with random
//      access advised: the share of the file resident afterwards (mincore)
//      and the bytes the reads asked for.
//
// Usage: ScanFileBench [million points (default 20)] [work folder (default system temp)] [rounds (default 3)]
// The write figure is the best of the rounds; the peak memory that of the first.
// Exits with 1 when a target is missed: >= 3 M points/s, <= 20 bytes per
// point, <= 5% of the file resident after the level-0 loads.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "BenchVerdict.h"
#include "platform/engine/scanfile/QvsReader.h"
#include "platform/export/QvSExporter.h"

using Korveth::Nexmora::Engine::QvsColumn;
using Korveth::Nexmora::Engine::QvsPointBlock;
using Korveth::Nexmora::Engine::QvsReader;
using Korveth::Nexmora::ImportExport::BasicOctreeImportPoint;
using Korveth::Nexmora::ImportExport::QvSExporter;

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Resident-set figures of this process from /proc/self/status, in bytes.
uint64_t statusBytes(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::strtoull(line.c_str() + std::strlen(key), nullptr, 10) * 1024;
  return 0;
}

// Resets the peak resident size to the current one (Linux clear_refs 5).
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A terrestrial-looking scan: ground with relief, walls and scattered
// clutter around the origin, byte intensities and varied colours.
BasicOctreeImportPoint nextPoint(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  BasicOctreeImportPoint p;
  const double kind = u(rng);
  const double r = 2.0 + 80.0 * u(rng) * u(rng);  // denser near the scanner
  const double a = 6.283185307179586 * u(rng);
  if (kind < 0.6) {
    p.x = r * std::cos(a), p.y = r * std::sin(a);
    p.z = 0.3 * std::sin(p.x * 0.1) + 0.2 * std::cos(p.y * 0.13) + 0.01 * u(rng);
  } else if (kind < 0.9) {
    p.x = 20.0 * std::round(r * std::cos(a) / 20.0) + 0.02 * u(rng), p.y = r * std::sin(a), p.z = 8.0 * u(rng);
  } else {
    p.x = r * std::cos(a), p.y = r * std::sin(a), p.z = 3.0 * u(rng);
  }
  const uint64_t bits = rng();
  p.rgba[0] = static_cast<uint8_t>(bits), p.rgba[1] = static_cast<uint8_t>(bits >> 8),
  p.rgba[2] = static_cast<uint8_t>(bits >> 16), p.rgba[3] = 255;
  p.intensity = static_cast<float>((bits >> 24) & 0xFF);
  return p;
}

bool plainWrite(const std::filesystem::path& target, uint64_t bytes) {
  const std::string temp = target.string() + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  std::vector<uint8_t> block(size_t(4) << 20, 0x5A);
  bool ok = true;
  for (uint64_t done = 0; ok && done < bytes;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), bytes - done));
    ok = ::write(fd, block.data(), n) == static_cast<ssize_t>(n);
    done += n;
  }
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  return ok && ::rename(temp.c_str(), target.c_str()) == 0;
}

// Share of the file's pages that are resident, by mincore on a fresh mapping.
double residentShare(const std::filesystem::path& path, uint64_t size) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  void* m = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  const long page = ::sysconf(_SC_PAGESIZE);
  std::vector<unsigned char> vec((size + page - 1) / page);
  double share = -1.0;
  if (m != MAP_FAILED && ::mincore(m, size, vec.data()) == 0) {
    size_t resident = 0;
    for (unsigned char v : vec) resident += v & 1;
    share = static_cast<double>(resident) / static_cast<double>(vec.size());
  }
  if (m != MAP_FAILED) ::munmap(m, size);
  ::close(fd);
  return share;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t n = static_cast<uint64_t>((argc > 1 ? std::atof(argv[1]) : 20.0) * 1e6);
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const std::filesystem::path work =
      (argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path()) / "qv-scanfile-bench";
  std::filesystem::create_directories(work);
  const auto scan = work / "bench.qvs";
  bool ok = true;

  // (1) The scan writer, fed from points made beforehand.
  std::vector<BasicOctreeImportPoint> input(n);
  {
    std::mt19937_64 rng(42);
    for (auto& p : input) p = nextPoint(rng);
  }
  const uint64_t before = statusBytes("VmRSS:");
  double exportSeconds = 1e30, firstSeconds = 0.0;
  uint64_t peak = 0;
  for (int round = 0; round < rounds; ++round) {
    resetPeak();
    const auto start = std::chrono::steady_clock::now();
    QvSExporter<BasicOctreeImportPoint> exporter{scan.wstring()};
    exporter.setHasRGB(true);
    exporter.setHasIntensity(true);
    for (const auto& p : input) exporter.writePoint(p);
    if (!exporter.writeOutQVS()) {
      std::fprintf(stderr, "scan write failed\n");
      return 1;
    }
    const double took = seconds(start);
    if (round == 0) firstSeconds = took;
    exportSeconds = std::min(exportSeconds, took);
    if (round == 0) peak = statusBytes("VmHWM:");  // later rounds also hold what the allocator kept
  }
  std::vector<BasicOctreeImportPoint>().swap(input);
  const uint64_t fileBytes = std::filesystem::file_size(scan);
  double plainSeconds = 1e30;
  for (int round = 0; round < rounds; ++round) {
    const auto plainStart = std::chrono::steady_clock::now();
    if (!plainWrite(work / "plain.bin", fileBytes)) std::fprintf(stderr, "plain write failed\n");
    plainSeconds = std::min(plainSeconds, seconds(plainStart));
    std::filesystem::remove(work / "plain.bin");
  }

  const double rate = static_cast<double>(n) / exportSeconds;
  const double bytesPerPoint = static_cast<double>(fileBytes) / static_cast<double>(n);
  std::printf("(1) scan writer, %.1f M points (xyz, RGB, intensity), best of %d rounds\n", n / 1e6, rounds);
  std::printf("    QvSExporter       %8.3f s  %6.2f M points/s (first round %.3f s, %.2f M points/s)\n", exportSeconds,
              rate / 1e6, firstSeconds, static_cast<double>(n) / firstSeconds / 1e6);
  std::printf("    plain write       %8.3f s  of the same %llu bytes (writer at %.2fx its time)\n", plainSeconds,
              static_cast<unsigned long long>(fileBytes), exportSeconds / plainSeconds);
  std::printf("    file              %8.2f bytes per point (LAS format 3: 34)\n", bytesPerPoint);
  std::printf("    peak memory       %8.2f bytes per point (peak RSS %.0f MB over %.0f MB holding the input)\n",
              static_cast<double>(peak - before) / static_cast<double>(n), peak / 1e6, before / 1e6);
  ok = ok && rate >= 3e6 && bytesPerPoint <= 20.0;

  // (3) Level 0 of every container from a cold cache.
  {
    const int fd = ::open(scan.c_str(), O_RDONLY);
    ::fsync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
  const double coldShare = residentShare(scan, fileBytes);
  QvsReader reader;
  const auto loadStart = std::chrono::steady_clock::now();
  if (reader.open(scan.wstring()) != 100) {
    std::fprintf(stderr, "scan open failed\n");
    return 1;
  }
  reader.file().adviseRandomAccess();
  uint64_t requested = 98605 + reader.containerCount() * 168ull, points = 0;
  QvsPointBlock block;
  for (size_t c = 0; c < reader.containerCount(); ++c) {
    if (!reader.readLevels(c, 0, 1, block, false)) {
      std::fprintf(stderr, "level read failed\n");
      return 1;
    }
    points += block.size();
    for (QvsColumn col : {QvsColumn::Position, QvsColumn::Colour, QvsColumn::Intensity}) {
      uint64_t offset, bytes;
      if (reader.columnRange(c, col, 0, reader.container(c).levelEnd(0), offset, bytes)) requested += bytes;
    }
  }
  const double loadSeconds = seconds(loadStart);
  const double share = residentShare(scan, fileBytes);
  std::printf("(3) level 0 of %zu containers from a cold cache: %llu points in %.3f s\n", reader.containerCount(),
              static_cast<unsigned long long>(points), loadSeconds);
  std::printf("    resident          %8.2f %% of the file afterwards (%.2f %% before the loads)\n", share * 100.0,
              coldShare * 100.0);
  std::printf("    requested         %8.0f KB (header, table and level-0 columns; %.3f %% of the file)\n",
              requested / 1024.0, 100.0 * static_cast<double>(requested) / static_cast<double>(fileBytes));
  ok = ok && share >= 0.0 && share <= 0.05;
  reader.close();
  std::filesystem::remove_all(work);
  qvbench::printLoadAverage();
  return ok ? 0 : 1;
}
