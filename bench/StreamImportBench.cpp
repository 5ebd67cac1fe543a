// Speed of streamed import: host point batches through the stream
// processors and the stream importer.
//
// Sections:
// - processor: the basic stream processor alone on one core, identity
//   transform, 20 M points (xyz, RGB, intensity) in batches of 1 M, into the
//   scan's temporary point files (goal: at least 20 M points/s).
//
// Each figure is the best of the rounds (3 by default). Exit 1 when a goal is missed.
//
// Usage: StreamImportBench [--rounds N]
#include <sched.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "import/QvScanDataStreamProcessor.h"

namespace fs = std::filesystem;
namespace ie = Korveth::Nexmora::ImportExport;
using namespace Korveth::Nexmora::Data;
using namespace Korveth::Nexmora::Foundation;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kBatchPoints = 1u << 20;
constexpr uint32_t kBatches = 20;
constexpr double M = 1e6;

bool check(bool ok, const char* what) {
  std::printf("  %-64s %s\n", what, ok ? "met" : "MISSED");
  return ok;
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
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const bool complete = data->pointsKept == uint64_t(kBatchPoints) * kBatches;
  for (const std::wstring& f : data->tempFiles) fs::remove(f);
  return complete ? double(kBatchPoints) * kBatches / seconds : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
  }
  std::string tmpl = (fs::temp_directory_path() / "qvbench-stream-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return 2;
  const fs::path work(tmpl);
  bool ok = true;
  std::printf("Goals:\n");

  // ---- processor ----
  {
    std::vector<QvPointBuffer> batches;
    for (uint32_t k = 0; k < 4; ++k) batches.push_back(makeBatch(k));
    double best = 0.0;
    onOneCore([&] {
      for (int r = 0; r < rounds; ++r) best = std::max(best, processorRate(batches, work));
    });
    char what[128];
    std::snprintf(what, sizeof what, "basic stream processor, one core: %.2f M points/s >= 20", best / M);
    ok = check(best >= 20 * M, what) && ok;
  }

  std::error_code ec;
  fs::remove_all(work, ec);
  return ok ? 0 : 1;
}
