// The scan writer's rate and peak memory for large scans.
//
// For each size (default 20 M and 60 M points) and each way of handing the
// points over (one writePoint per point, or writePoints per block of 1 M),
// a forked child generates ExtendedOctreeImportPoint blocks (RGB, intensity,
// classification, timestamps; a terrestrial-looking scan, denser near the
// scanner) and writes them to a scan file. Only the writer's calls are
// timed (writePoint/writePoints and writeOutQVS); the block being generated
// is the only input held. The parent reads the child's peak resident set
// (ru_maxrss from wait4, which also counts touched pages of file mappings).
// A last child per size cancels writeOutQVS at a few moments and reports
// the longest time from the flag to the answer.
//
// Usage: ScanWriterBench [million points ... (default 20 60)] [--folder DIR] [--no-cancel]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <tbb/parallel_for.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchVerdict.h"
#include "platform/export/QvSExporter.h"

using Korveth::Nexmora::ImportExport::ExtendedOctreeImportPoint;
using Korveth::Nexmora::ImportExport::QvSExporter;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

constexpr uint64_t kBlock = uint64_t(1) << 20;

// Point i of the scan, the same whatever the block size.
void makeBlock(uint64_t first, uint64_t count, std::vector<ExtendedOctreeImportPoint>& out) {
  out.resize(count);
  constexpr uint64_t kPiece = 1 << 14;
  tbb::parallel_for(uint64_t(0), (count + kPiece - 1) / kPiece, [&](uint64_t piece) {
    std::mt19937_64 rng(0x5EED0000 + (first + piece * kPiece) / kPiece);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (uint64_t i = piece * kPiece; i < std::min(count, (piece + 1) * kPiece); ++i) {
      ExtendedOctreeImportPoint& p = out[i];
      const double kind = u(rng);
      const double r = 1.5 + 80.0 * u(rng) * u(rng) * u(rng);  // denser near the scanner
      const double a = 6.283185307179586 * u(rng);
      if (kind < 0.6) {
        p.x = r * std::cos(a), p.y = r * std::sin(a);
        p.z = -1.6 + 0.3 * std::sin(p.x * 0.1) + 0.2 * std::cos(p.y * 0.13) + 0.01 * u(rng);
      } else if (kind < 0.9) {
        p.x = 20.0 * std::round(r * std::cos(a) / 20.0) + 0.02 * u(rng), p.y = r * std::sin(a), p.z = 8.0 * u(rng);
      } else {
        p.x = r * std::cos(a), p.y = r * std::sin(a), p.z = 3.0 * u(rng);
      }
      const uint64_t bits = rng();
      p.rgba[0] = static_cast<uint8_t>(bits), p.rgba[1] = static_cast<uint8_t>(bits >> 8);
      p.rgba[2] = static_cast<uint8_t>(bits >> 16), p.rgba[3] = 255;
      p.intensity = static_cast<float>((bits >> 24) & 0xFFF);
      p.classification = static_cast<uint8_t>((bits >> 40) % 8);
      p.timestamp = 1.7e9 + static_cast<double>(first + i) * 2e-6;
    }
  });
}

void configure(QvSExporter<ExtendedOctreeImportPoint>& e) {
  e.setHasRGB(true);
  e.setHasIntensity(true);
  e.setHasClassification(true);
  e.setHasTimestamps(true);
}

struct Figures {
  double handOver = 0.0;  // writePoint / writePoints
  double build = 0.0;     // writeOutQVS
  double cancelWorst = 0.0;
  uint64_t inputRss = 0;  // resident bytes before the first point
  bool ok = false;
};

uint64_t residentBytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  return 0;
}

enum class Mode { PerPoint, Bulk, Cancel };

// Writes n points; with `cancelAfter` >= 0 cancels writeOutQVS that long after it starts.
Figures writeScan(const std::filesystem::path& target, uint64_t n, Mode mode, double cancelAfter) {
  Figures f;
  std::vector<ExtendedOctreeImportPoint> block;
  makeBlock(0, std::min(n, kBlock), block);
  f.inputRss = residentBytes();
  QvSExporter<ExtendedOctreeImportPoint> e{target.wstring()};
  configure(e);
  std::atomic<bool> cancel{false};
  e.setCancelFlag(&cancel);
  for (uint64_t first = 0; first < n; first += kBlock) {
    const uint64_t count = std::min(kBlock, n - first);
    if (first != 0) makeBlock(first, count, block);
    const auto start = Clock::now();
    if (mode == Mode::PerPoint) {
      for (uint64_t i = 0; i < count; ++i) e.writePoint(block[i]);
    } else {
      e.writePoints(block.data(), count);
    }
    f.handOver += seconds(start);
  }
  std::vector<ExtendedOctreeImportPoint>().swap(block);
  if (mode == Mode::Cancel) {
    std::atomic<double> flagged{0.0};
    const auto start = Clock::now();
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::duration<double>(cancelAfter));
      flagged = seconds(start);
      cancel = true;
    });
    const bool written = e.writeOutQVS();
    const double answered = seconds(start);
    canceller.join();
    f.cancelWorst = written ? -1.0 : answered - flagged.load();
    f.ok = !written && !std::filesystem::exists(target);
    return f;
  }
  const auto start = Clock::now();
  f.ok = e.writeOutQVS();
  f.build = seconds(start);
  return f;
}

// Runs one write in a forked child; answers its figures and its peak RSS.
bool inChild(const std::filesystem::path& target, uint64_t n, Mode mode, double cancelAfter, Figures& f,
             uint64_t& peak) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::close(fds[0]);
    const Figures mine = writeScan(target, n, mode, cancelAfter);
    const bool sent = ::write(fds[1], &mine, sizeof mine) == static_cast<ssize_t>(sizeof mine);
    ::_exit(sent ? 0 : 1);
  }
  ::close(fds[1]);
  const bool got = ::read(fds[0], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
  ::close(fds[0]);
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid) return false;
  peak = static_cast<uint64_t>(usage.ru_maxrss) * 1024;
  return got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<double> sizes;
  std::filesystem::path folder = std::filesystem::temp_directory_path();
  bool cancelRuns = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--folder") == 0 && i + 1 < argc) folder = argv[++i];
    else if (std::strcmp(argv[i], "--no-cancel") == 0) cancelRuns = false;
    else sizes.push_back(std::atof(argv[i]));
  }
  if (sizes.empty()) sizes = {20, 60};
  const std::filesystem::path work = folder / ("qv-scanwriter-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(work);
  const auto target = work / "bench.qvs";
  bool ok = true;
  std::printf("scan writer: ExtendedOctreeImportPoint with RGB, intensity, classification, timestamps; %u threads\n",
              qvbench::allowedCores());
  for (double millions : sizes) {
    const uint64_t n = static_cast<uint64_t>(millions * 1e6);
    for (Mode mode : {Mode::PerPoint, Mode::Bulk}) {
      Figures f;
      uint64_t peak = 0;
      const bool ran = inChild(target, n, mode, -1.0, f, peak) && f.ok;
      ok = ok && ran;
      const double total = f.handOver + f.build;
      std::printf("%6.1f M %-11s %s hand-over %6.3f s, writeOutQVS %6.3f s, total %6.3f s = %6.2f M points/s; "
                  "peak RSS %6.0f MiB (%.0f MiB with the first input block), file %.0f MiB\n",
                  millions, mode == Mode::PerPoint ? "writePoint" : "writePoints", ran ? "  " : "!!", f.handOver,
                  f.build, total, static_cast<double>(n) / total / 1e6, peak / 1048576.0, f.inputRss / 1048576.0,
                  ran ? std::filesystem::file_size(target) / 1048576.0 : 0.0);
      std::fflush(stdout);
      std::filesystem::remove(target);
    }
    if (!cancelRuns) continue;
    double worst = 0.0;
    for (double after : {0.02, 0.15, 0.4, 0.8, 1.6}) {
      Figures f;
      uint64_t peak = 0;
      const bool ran = inChild(target, n, Mode::Cancel, after, f, peak);
      if (!ran || !f.ok || f.cancelWorst < 0.0) {
        std::printf("%6.1f M cancel after %.2f s: the write %s\n", millions, after,
                    f.cancelWorst < 0.0 ? "finished first" : "failed to cancel cleanly");
        if (f.cancelWorst >= 0.0) ok = false;
        continue;
      }
      worst = std::max(worst, f.cancelWorst);
    }
    std::printf("%6.1f M cancel: longest time from the flag to the answer %.3f s\n", millions, worst);
    std::fflush(stdout);
  }
  std::filesystem::remove_all(work);
  qvbench::printLoadAverage();
  return ok ? 0 : 1;
}
