// Speed, memory and cancel latency of streamed import: host point batches
// through the stream processors and the stream importer into a scan file.
//
// Sections (every one runs by default; --only picks one):
// - processor: the basic stream processor alone on one core, identity
//   transform, 20 M points (xyz, RGB, intensity) in batches of 1 M, into the
//   scan's temporary point files. Goal: at least 20 M points/s (best round).
// - import: the same 20 M points in batches of 1 M through
//   QvScanDataStreamImporter into one .qvs (batches in, startImport, wait for
//   the completion, scan file written), against QvSExporter alone writing the
//   same points from memory into a .qvs. After one untimed run of each, the
//   two run in the same round, their order alternating round by round. Goal:
//   the median of the per-round ratios (import rate / exporter rate) at
//   least 0.8. The phases of both are printed (batches, startImport, index
//   task; writePoints, writeOutQVS).
// - memory: peak resident memory (VmHWM) of the whole import of 20 M and of
//   60 M points, each in a fresh child process (this program re-run with a
//   hidden flag). Goals: each at most 1.2 GiB, and the 60 M peak not above
//   the 20 M peak by more than 64 MiB: both scans pass the scan writer's
//   spill threshold (6 M points), past which what it holds in memory no
//   longer grows with the scan (see QvScanBuilder), so only tables that scale
//   with the container count may add to it. The 60 M run is skipped (and
//   said so) when the temporary folder has too little free space, or on
//   --skip-60m.
// - cancel: cancel during the indexing of the 20 M-point scan, at a point
//   that moves round by round (just after indexing starts, when the scan
//   writer starts on the points, halfway through writing the containers).
//   The latency runs from the cancel call to the delivery of the completion
//   with code 102. Goal: the worst round at most 1 s.
//
// The load average is printed beside the verdicts: on a busy machine the
// rates are lower than the code can do. Everything is written under a folder
// of its own in the system temporary folder (the importer's temporary
// folders too) and removed afterwards. Exit 1 when a goal is missed, 2 when
// the bench cannot run.
//
// Usage: StreamImportBench [--rounds N] [--only processor|import|memory|cancel] [--skip-60m]
#include <sched.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchVerdict.h"
#include "import/QvScanDataStreamProcessor.h"
#include "platform/dispatch/QvTaskQueue.h"
#include "platform/export/QvSExporter.h"
#include "QvScanDataStreamImporter.h"

extern char** environ;

namespace fs = std::filesystem;
namespace ie = Korveth::Nexmora::ImportExport;
using namespace Korveth::Nexmora::Data;
using namespace Korveth::Nexmora::Foundation;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kBatchPoints = 1u << 20;
constexpr uint32_t kBatches = 20;
constexpr double M = 1e6;
constexpr double MiB = 1024.0 * 1024.0;
constexpr double GiB = 1024.0 * MiB;
constexpr double kMaxPeakBytes = 1.2 * GiB;
constexpr double kMaxGrowthBytes = 64 * MiB;
// Bytes of one point (xyz, RGB, intensity) in the scan writer's memory.
constexpr double kRecordBytes = 32.0;
// Disk a whole import takes at its peak, per point, with room to spare: the
// temporary point files (40 bytes a point), the scan writer's spill and
// partition files (32 bytes each) and the scan file.
constexpr double kDiskBytesPerPoint = 136.0;
const char* const kChildFlag = "--memory-child";

double seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

double loadAverage() {
  double load[1] = {-1.0};
  return getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

bool check(bool ok, const char* what) {
  std::printf("  %-78s %-6s (load %.2f)\n", what, ok ? "met" : "MISSED", loadAverage());
  return ok;
}

using qvbench::median;

double freeBytes(const fs::path& dir) {
  struct statvfs st {};
  if (::statvfs(dir.c_str(), &st) != 0) return 0.0;
  return double(st.f_bavail) * double(st.f_frsize);
}

// The peak resident memory of this process in bytes (VmHWM), 0 when unknown.
double peakResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) * 1024.0;
  }
  return 0.0;
}

// Runs body on the calling thread pinned to one core.
template <class Body>
void onOneCore(const Body& body) {
  cpu_set_t saved, one;
  const bool pinned = sched_getaffinity(0, sizeof saved, &saved) == 0;
  if (pinned) {
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &saved)) ++first;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    sched_setaffinity(0, sizeof one, &one);
  }
  body();
  if (pinned) sched_setaffinity(0, sizeof saved, &saved);
}

// One batch of points in a 100 m cube with colour and intensity.
QvPointBuffer makeBatch(uint32_t seed) {
  std::vector<double> xyz(size_t(kBatchPoints) * 3);
  std::vector<uint32_t> rgb(kBatchPoints);
  std::vector<uint8_t> intensity(kBatchPoints);
  uint64_t s = 0x9E3779B97F4A7C15ull * (seed + 1);
  for (uint32_t i = 0; i < kBatchPoints; ++i) {
    for (int k = 0; k < 3; ++k) {
      s = s * 6364136223846793005ull + 1442695040888963407ull;
      xyz[size_t(i) * 3 + size_t(k)] = double(s >> 11) * (100.0 / 9007199254740992.0);
    }
    rgb[i] = QvPointBuffer::packColor(uint8_t(s >> 8), uint8_t(s >> 16), uint8_t(s >> 24), 255);
    intensity[i] = uint8_t(s >> 32);
  }
  QvPointBuffer b(kBatchPoints);
  b.setPositions(std::move(xyz));
  b.setColors(std::move(rgb));
  b.setIntensities(std::move(intensity));
  return b;
}

std::vector<QvPointBuffer> makeBatches(uint32_t count) {
  std::vector<QvPointBuffer> batches;
  batches.reserve(count);
  for (uint32_t k = 0; k < count; ++k) batches.push_back(makeBatch(k));
  return batches;
}

// The points of the batches as the scan writer takes them.
std::vector<ie::BasicOctreeImportPoint> writerPoints(const std::vector<QvPointBuffer>& batches) {
  std::vector<ie::BasicOctreeImportPoint> points;
  points.reserve(size_t(kBatchPoints) * batches.size());
  for (const QvPointBuffer& b : batches) {
    for (uint32_t i = 0; i < b.getSize(); ++i) {
      ie::BasicOctreeImportPoint p;
      b.getPosition(i, p.x, p.y, p.z);
      b.getColor(i, p.rgba);
      uint8_t v = 0;
      if (b.getIntensity(i, v)) p.intensity = float(v);
      points.push_back(p);
    }
  }
  return points;
}

// ---- processor ----

// Points per second of the basic processor converting `batches` (used in
// turn up to kBatches batches) and finishing the temporary files.
double processorRate(const std::vector<QvPointBuffer>& batches, const fs::path& temp) {
  QvScanMetadata m;
  m.name = L"bench";
  m.pointCount = uint64_t(kBatchPoints) * kBatches;
  auto data = std::make_shared<ie::ImportStatusData>(L"bench");
  data->setTempFolder(temp.wstring());
  auto processor = createScanDataStreamProcessor(m);
  processor->getProcessor().setImportData(data);
  const auto start = Clock::now();
  for (uint32_t k = 0; k < kBatches; ++k) {
    if (processor->addPoints(batches[k % batches.size()], 1.0) != QV_SUCCESS) return 0.0;
  }
  if (processor->getProcessor().processScan() != 0) return 0.0;
  const double took = seconds(start, Clock::now());
  const bool complete = data->pointsKept == uint64_t(kBatchPoints) * kBatches;
  for (const std::wstring& f : data->tempFiles) fs::remove(f);
  return complete ? double(kBatchPoints) * kBatches / took : 0.0;
}

bool processorSection(int rounds, const fs::path& work) {
  const std::vector<QvPointBuffer> batches = makeBatches(4);
  double best = 0.0;
  onOneCore([&] {
    for (int r = 0; r < rounds; ++r) best = std::max(best, processorRate(batches, work));
  });
  char what[160];
  std::snprintf(what, sizeof what, "processor: basic stream processor, one core: %.2f M points/s >= 20", best / M);
  return check(best >= 20 * M, what);
}

// ---- the whole import ----

// What a completion callback saw, and when.
struct Completion {
  std::mutex mutex;
  std::condition_variable changed;
  int code = 0;
  Clock::time_point at;
  bool indexing = false;  // a progress report came from the index task's thread

  void deliver(int c) {
    std::lock_guard<std::mutex> lock(mutex);
    at = Clock::now();
    code = c;
    changed.notify_all();
  }
};

using BatchSource = std::function<const QvPointBuffer&(uint32_t)>;

// A stream importer into `out` with the points of `batches` batches handed
// over; null when one is refused.
QvSharedPtr<QvScanDataStreamImporter> importerWith(const fs::path& out, uint32_t batches, const BatchSource& batch) {
  QvScanMetadata m;
  m.name = L"bench";
  m.pointCount = uint64_t(kBatchPoints) * batches;
  QvCode code = QV_FAILURE;
  std::shared_ptr<Korveth::Nexmora::Dispatch::QvTaskQueue> ownQueue;
  auto importer = QvScanDataStreamImporter::create(QvString(out.wstring()), m, {}, code, ownQueue, {});
  if (!importer || code != QV_SUCCESS) return {};
  for (uint32_t k = 0; k < batches; ++k) {
    if (importer->importPoints(batch(k)) != QV_SUCCESS) return {};
  }
  return importer;
}

// The phases of one whole import, in seconds; total is negative on failure.
struct ImportTimes {
  double batches = 0;  // the batches converted (importPoints)
  double start = 0;    // startImport: the temporary files finished, the index task queued
  double index = 0;    // the index task, up to its completion
  double total = -1;
};

// Imports `batches` batches into out/bench.qvs, from the first batch to the
// completion.
ImportTimes wholeImport(const fs::path& out, uint32_t batches, const BatchSource& batch) {
  ImportTimes times;
  const auto start = Clock::now();
  QvSharedPtr<QvScanDataStreamImporter> importer = importerWith(out, batches, batch);
  if (!importer) return times;
  const auto handedOver = Clock::now();
  Completion done;
  importer->startImport({}, [&](const QvScanImportStatus& s) { done.deliver(s.result); });
  const auto started = Clock::now();
  if (importer->waitTillFinished() != QV_SUCCESS || done.code != QV_SUCCESS) return times;
  const auto end = Clock::now();
  importer = {};
  if (!fs::exists(out / "bench.qvs")) return times;
  times.batches = seconds(start, handedOver);
  times.start = seconds(handedOver, started);
  times.index = seconds(started, end);
  times.total = seconds(start, end);
  return times;
}

// The phases of the scan writer alone, in seconds; total is negative on failure.
struct ExporterTimes {
  double handOver = 0;  // writePoints
  double write = 0;     // writeOutQVS
  double total = -1;
};

// The scan writer alone writing `points` from memory into out/anchor.qvs,
// handed over in batches like the import's.
ExporterTimes exporterAlone(const fs::path& out, const std::vector<ie::BasicOctreeImportPoint>& points) {
  ExporterTimes times;
  const fs::path target = out / "anchor.qvs";
  const auto start = Clock::now();
  ie::QvSExporter<ie::BasicOctreeImportPoint> writer(target.wstring());
  writer.setHasRGB(true);
  writer.setHasIntensity(true);
  for (size_t at = 0; at < points.size(); at += kBatchPoints) {
    if (!writer.writePoints(points.data() + at, std::min<size_t>(kBatchPoints, points.size() - at))) return times;
  }
  const auto handedOver = Clock::now();
  if (!writer.writeOutQVS()) return times;
  const auto end = Clock::now();
  if (!fs::exists(target)) return times;
  times.handOver = seconds(start, handedOver);
  times.write = seconds(handedOver, end);
  times.total = seconds(start, end);
  return times;
}

bool importSection(int rounds, const fs::path& work, const std::vector<QvPointBuffer>& batches) {
  const fs::path out = work / "import";
  fs::create_directories(out);
  const std::vector<ie::BasicOctreeImportPoint> points = writerPoints(batches);
  const double total = double(points.size());
  const BatchSource batch = [&](uint32_t k) -> const QvPointBuffer& { return batches[k]; };
  std::vector<double> ratios;
  double bestImport = 0.0, bestAnchor = 0.0;
  bool failed = false;
  std::printf("import: %u M points, batches of 1 M\n", kBatches);
  {
    // One untimed run of each first: the first files a process writes are
    // much slower to write than the later ones (fresh page-cache pages).
    std::error_code ec;
    const ImportTimes warm = wholeImport(out, kBatches, batch);
    const ExporterTimes anchorWarm = exporterAlone(out, points);
    fs::remove(out / "bench.qvs", ec);
    fs::remove(out / "anchor.qvs", ec);
    std::printf("  warm-up (not counted): whole import %.2f s, QvSExporter alone %.2f s\n", warm.total,
                anchorWarm.total);
  }
  for (int r = 0; r < rounds && !failed; ++r) {
    ImportTimes times;
    ExporterTimes anchor;
    for (int step = 0; step < 2; ++step) {
      // Even rounds run the import first, odd rounds the writer alone.
      if ((step == 0) == (r % 2 == 0)) times = wholeImport(out, kBatches, batch);
      else anchor = exporterAlone(out, points);
      std::error_code ec;
      fs::remove(out / "bench.qvs", ec);
      fs::remove(out / "anchor.qvs", ec);
    }
    const double importSeconds = times.total, anchorSeconds = anchor.total;
    if (importSeconds <= 0 || anchorSeconds <= 0) {
      std::printf("  round %d: %s failed\n", r + 1, importSeconds <= 0 ? "the import" : "the scan writer");
      failed = true;
      break;
    }
    const double importRate = total / importSeconds, anchorRate = total / anchorSeconds;
    bestImport = std::max(bestImport, importRate);
    bestAnchor = std::max(bestAnchor, anchorRate);
    ratios.push_back(importRate / anchorRate);
    std::printf("  round %d: whole import %6.2f M points/s (%.2f s), QvSExporter alone %6.2f M points/s (%.2f s), "
                "ratio %.3f (load %.2f)\n",
                r + 1, importRate / M, importSeconds, anchorRate / M, anchorSeconds, ratios.back(), loadAverage());
    std::printf("           import: batches %.2f s, startImport %.2f s, index task %.2f s; "
                "QvSExporter: writePoints %.2f s, writeOutQVS %.2f s\n",
                times.batches, times.start, times.index, anchor.handOver, anchor.write);
  }
  std::error_code ec;
  fs::remove_all(out, ec);
  if (failed) return check(false, "import: a run failed");
  std::printf("  best rounds: whole import %.2f M points/s, QvSExporter alone %.2f M points/s (ratio %.3f)\n",
              bestImport / M, bestAnchor / M, bestImport / bestAnchor);
  char what[160];
  std::snprintf(what, sizeof what, "import: whole import / QvSExporter alone, median of %zu rounds: %.3f >= 0.8",
                ratios.size(), median(ratios));
  return check(median(ratios) >= 0.8, what);
}

// ---- memory ----

// The child: imports `millions` batches (each made when it is handed over,
// one held at a time) and prints its peak resident memory.
int memoryChild(uint32_t millions) {
  std::string tmpl = (fs::temp_directory_path() / "qvbench-child-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return 2;
  const fs::path out(tmpl);
  const double before = peakResidentBytes();
  QvPointBuffer current;
  const BatchSource batch = [&](uint32_t k) -> const QvPointBuffer& {
    current = makeBatch(k);
    return current;
  };
  const double took = wholeImport(out, millions, batch).total;
  const double peak = peakResidentBytes();
  std::error_code ec;
  fs::remove_all(out, ec);
  if (took < 0) return 1;
  std::printf("%.0f %.0f %.3f\n", peak, before, took);
  return 0;
}

struct ChildPeak {
  bool ok = false;
  double peak = 0, before = 0, seconds = 0;
};

// Runs this program again as a memory child for `millions` batches.
ChildPeak runMemoryChild(uint32_t millions) {
  ChildPeak result;
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  const std::string count = std::to_string(millions);
  char self[] = "/proc/self/exe";
  std::string flag = kChildFlag;
  char* args[] = {self, flag.data(), const_cast<char*>(count.c_str()), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self, &actions, nullptr, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
  ::close(pipeFds[0]);
  if (spawned != 0) return result;
  // The child's own VmHWM, not the kernel's maxrss of the child: a spawned
  // child's maxrss starts from the peak of the process it was spawned from.
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return result;
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
              std::sscanf(text.c_str(), "%lf %lf %lf", &result.peak, &result.before, &result.seconds) == 3;
  return result;
}

bool memorySection(const fs::path& work, bool skip60) {
  bool ok = true;
  const double needed60 = kDiskBytesPerPoint * 60.0 * kBatchPoints;
  const double available = freeBytes(work);
  std::printf("memory: peak resident memory of the whole import, each in a fresh process\n");
  std::printf("  free space in %s: %.1f GiB (a 60 M run needs about %.1f GiB)\n", work.c_str(), available / GiB,
              needed60 / GiB);
  // The scan writer past its spill threshold holds the points kept in
  // memory until the end, one working set of half the threshold, two
  // partition rounds of a quarter each and its spill buffer, whatever the
  // number of points (plus the sort and encode memory of one batch of
  // containers).
  const double threshold = double(ie::QvScanBuilder::kDefaultSpillThreshold) * kRecordBytes;
  std::printf("  assumed bound: the scan writer's memory stops growing at its spill threshold (%.0f M points,\n"
              "  %.0f bytes each here): kept points %.0f MiB + working set %.0f MiB + partition rounds %.0f MiB\n"
              "  + spill buffer 16 MiB = %.0f MiB, plus one batch's sort and encode memory; so the 60 M peak\n"
              "  may exceed the 20 M one by at most %.0f MiB\n",
              double(ie::QvScanBuilder::kDefaultSpillThreshold) / double(1 << 20), kRecordBytes, threshold / MiB,
              threshold / 2 / MiB, threshold / 2 / MiB, (2 * threshold) / MiB + 16, kMaxGrowthBytes / MiB);
  ChildPeak peaks[2];
  const uint32_t sizes[2] = {20, 60};
  for (int i = 0; i < 2; ++i) {
    if (i == 1 && (skip60 || available < needed60)) {
      std::printf("  60 M run skipped: %s\n", skip60 ? "--skip-60m" : "too little free disk in the temporary folder");
      break;
    }
    peaks[i] = runMemoryChild(sizes[i]);
    char what[160];
    if (!peaks[i].ok) {
      std::snprintf(what, sizeof what, "memory: the %u M import failed", sizes[i]);
      ok = check(false, what) && ok;
      continue;
    }
    std::printf("  %u M points: peak %.0f MiB (%.0f MiB before the import), import %.2f s\n", sizes[i],
                peaks[i].peak / MiB, peaks[i].before / MiB, peaks[i].seconds);
    std::snprintf(what, sizeof what, "memory: peak RSS, %u M points: %.0f MiB <= %.0f MiB", sizes[i],
                  peaks[i].peak / MiB, kMaxPeakBytes / MiB);
    ok = check(peaks[i].peak <= kMaxPeakBytes, what) && ok;
  }
  if (peaks[0].ok && peaks[1].ok) {
    const double growth = peaks[1].peak - peaks[0].peak;
    char what[160];
    std::snprintf(what, sizeof what, "memory: growth from 20 M to 60 M points: %+.0f MiB <= %.0f MiB", growth / MiB,
                  kMaxGrowthBytes / MiB);
    ok = check(growth <= kMaxGrowthBytes, what) && ok;
  }
  return ok;
}

// ---- cancel ----

struct CancelPoint {
  const char* what;
  double progress;  // the import's progress to wait for once indexing runs
};
// The import's progress runs 50 to 75 while the index task reads the
// temporary files, stays at 75 while the scan writer counts and partitions
// the points, then runs to 100 as it writes the containers.
constexpr CancelPoint kCancelPoints[] = {
    {"indexing started", 0.0}, {"scan writer started", 75.0}, {"containers half written", 87.5}};

bool cancelSection(int rounds, const fs::path& work, const std::vector<QvPointBuffer>& batches) {
  const fs::path out = work / "cancel";
  fs::create_directories(out);
  const BatchSource batch = [&](uint32_t k) -> const QvPointBuffer& { return batches[k]; };
  double best = 1e9, worst = 0.0;
  int measured = 0;
  bool sound = true;
  std::printf("cancel: during the indexing of %u M points\n", kBatches);
  for (int r = 0; r < rounds; ++r) {
    const CancelPoint& at = kCancelPoints[size_t(r) % std::size(kCancelPoints)];
    QvSharedPtr<QvScanDataStreamImporter> importer = importerWith(out, kBatches, batch);
    if (!importer) {
      sound = false;
      break;
    }
    const std::thread::id caller = std::this_thread::get_id();
    Completion done;
    importer->startImport(
        [&](QvIOStatus&) {
          if (std::this_thread::get_id() == caller) return;
          std::lock_guard<std::mutex> lock(done.mutex);
          done.indexing = true;
          done.changed.notify_all();
        },
        [&](const QvScanImportStatus& s) { done.deliver(s.result); });
    {
      std::unique_lock<std::mutex> lock(done.mutex);
      done.changed.wait(lock, [&] { return done.indexing || done.code != 0; });
    }
    while (importer->getProgress() < at.progress) {
      {
        std::lock_guard<std::mutex> lock(done.mutex);
        if (done.code != 0) break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double progress = importer->getProgress();
    const auto start = Clock::now();
    const QvCode cancelled = importer->cancel();
    const auto returned = Clock::now();
    int code;
    Clock::time_point delivered;
    {
      std::lock_guard<std::mutex> lock(done.mutex);
      code = done.code;
      delivered = done.at;
    }
    importer = {};
    const bool left = fs::exists(out / "bench.qvs");
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(out, ec)) fs::remove(e.path(), ec);
    if (cancelled != QV_SUCCESS || code != QV_CANCELLED) {
      std::printf("  round %d (%s): the import ended with %d before the cancel (cancel answered %d)\n", r + 1, at.what,
                  code, int(cancelled));
      continue;
    }
    const double latency = seconds(start, delivered);
    best = std::min(best, latency);
    worst = std::max(worst, latency);
    ++measured;
    if (left) sound = false;
    std::printf("  round %d (%s, at %.1f %%): completion 102 after %.1f ms, cancel returned after %.1f ms%s\n", r + 1,
                at.what, progress, latency * 1e3, seconds(start, returned) * 1e3, left ? ", SCAN FILE LEFT" : "");
  }
  std::error_code ec;
  fs::remove_all(out, ec);
  if (!sound || measured == 0) return check(false, "cancel: no sound cancel measured");
  std::printf("  best %.1f ms, worst %.1f ms over %d rounds\n", best * 1e3, worst * 1e3, measured);
  char what[160];
  std::snprintf(what, sizeof what, "cancel: completion 102 delivered, worst of %d rounds: %.1f ms <= 1000", measured,
                worst * 1e3);
  return check(worst <= 1.0, what);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  std::string only;
  bool skip60 = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], kChildFlag) == 0 && i + 1 < argc) return memoryChild(uint32_t(std::atoi(argv[i + 1])));
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only = argv[++i];
    } else if (std::strcmp(argv[i], "--skip-60m") == 0) {
      skip60 = true;
    } else {
      std::fprintf(stderr, "usage: %s [--rounds N] [--only processor|import|memory|cancel] [--skip-60m]\n", argv[0]);
      return 2;
    }
  }
  if (!only.empty() && only != "processor" && only != "import" && only != "memory" && only != "cancel") {
    std::fprintf(stderr, "unknown section '%s'\n", only.c_str());
    return 2;
  }
  const auto runs = [&](const char* section) { return only.empty() || only == section; };

  std::string tmpl = (fs::temp_directory_path() / "qvbench-stream-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return 2;
  const fs::path work(tmpl);
  // The importers' temporary folders (and the memory children's) go under
  // this folder too, so that removing it leaves nothing behind.
  ::setenv("TMPDIR", work.c_str(), 1);
  std::printf("StreamImportBench: %d rounds, %u hardware threads, load average %.2f at the start\n", rounds,
              std::thread::hardware_concurrency(), loadAverage());
  bool ok = true;
  if (runs("processor")) ok = processorSection(rounds, work) && ok;
  if (runs("import") || runs("cancel")) {
    const std::vector<QvPointBuffer> batches = makeBatches(kBatches);
    if (runs("import")) ok = importSection(rounds, work, batches) && ok;
    if (runs("cancel")) ok = cancelSection(rounds, work, batches) && ok;
  }
  if (runs("memory")) ok = memorySection(work, skip60) && ok;

  std::error_code ec;
  fs::remove_all(work, ec);
  std::printf("%s\n", ok ? "All goals met." : "A goal was missed.");
  return ok ? 0 : 1;
}
