#pragma once
// What the stream-importer tests share: a stand-in stream processor that
// keeps the points it is given as they are, indexers that stop at a gate or
// answer without writing, a queue kept busy, and a fixture with an output
// folder and a temporary folder of its own (TMPDIR).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "import/QvScanDataStreamImporterImpl.h"
#include "importlibrary/PointCloudIndexer.h"
#include "importlibrary/PointCloudProcessor.h"
#include "platform/dispatch/QvTaskQueue.h"
#include "platform/export/OctreeImportPoint.h"
#include "QvScanDataStreamImporter.h"
#include "support/TestData.h"
#include "support/TmpDirOverride.h"

namespace streamtest {

namespace fs = std::filesystem;
using namespace Korveth::Nexmora;
using Data::QvPointBuffer;
using Data::QvScanDataStreamImporter;
using Data::QvScanImportOptions;
using Data::QvScanImportStatus;
using Data::QvScanMetadata;
using Foundation::QvCode;
using Foundation::QvSharedPtr;
using Foundation::QvString;
using Importer = QvScanDataStreamImporter::Impl;

// Keeps each point of a batch as given: position (times the unit scale),
// colour and intensity.
class StandInProcessor : public ImportExport::PointCloudProcessorImplBase<ImportExport::BasicOctreeImportPoint>,
                         public Data::IQvScanDataStreamProcessor {
 public:
  QvCode addPoints(const QvPointBuffer& buffer, double unitScale) override {
    if (buffer.getSize() == 0) return Foundation::QV_INVALID_ARGUMENT;
    if (isCancelled()) return Foundation::QV_CANCELLED;
    for (uint32_t i = 0; i < buffer.getSize(); ++i) {
      ImportExport::BasicOctreeImportPoint p;
      if (!buffer.getPosition(i, p.x, p.y, p.z)) continue;
      p.x *= unitScale;
      p.y *= unitScale;
      p.z *= unitScale;
      buffer.getColor(i, p.rgba);
      uint8_t intensity = 0;
      if (buffer.getIntensity(i, intensity)) p.intensity = float(intensity);
      if (addPointToTempFile(p) != 0) return Foundation::QV_FAILURE;
    }
    if (buffer.hasColor()) importData_->attributeFlags |= 1;
    if (buffer.hasIntensity()) importData_->attributeFlags |= 4;
    return Foundation::QV_SUCCESS;
  }
  PointCloudProcessor& getProcessor() noexcept override { return *this; }
  int preParse(const std::wstring&) override { return 0; }
  int parsePoints() override { return writeNewTempFile() ? 0 : 101; }
  int postParse() override { return 0; }
};

inline Importer::Parts standInParts(Data::QvPointCloudIndexTask::IndexerFactory indexer = {}) {
  return {[](const QvScanMetadata&) { return std::make_shared<StandInProcessor>(); }, std::move(indexer)};
}

// The number of seeded runs of a stress test: QV_STREAM_STRESS_RUNS, or
// `fallback` without it.
inline int stressRunCount(int fallback) {
  const char* runs = std::getenv("QV_STREAM_STRESS_RUNS");
  const int n = runs ? std::atoi(runs) : 0;
  return n > 0 ? n : fallback;
}

// A latch that opens once.
class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return open_; });
  }
  bool isOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// How long a test waits for something that, with a fault present, would
// never happen. It is far above what the wait needs and measures nothing:
// it only turns such a fault into a failure instead of a hang.
constexpr std::chrono::seconds kHangLimit{5};

// A guard against a call that would wait for ever with its fault present:
// when the guard is still alive after kHangLimit, it does `rescue` on a
// thread of its own, which lets the call return (a gate opened, a queue let
// go), and its destruction then fails the test with `hang`. Declare it
// before the objects whose calls or destructors it guards, and after what
// `rescue` uses.
class Watchdog {
 public:
  Watchdog(std::string hang, std::function<void()> rescue)
      : hang_(std::move(hang)), thread_([this, rescue = std::move(rescue)] {
          {
            std::unique_lock<std::mutex> lock(mutex_);
            if (cv_.wait_for(lock, kHangLimit, [&] { return stopped_; })) return;
            fired_ = true;
          }
          rescue();
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    cv_.notify_all();
    thread_.join();
    if (fired_) ADD_FAILURE() << hang_ << " (let go after " << kHangLimit.count() << " s)";
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::string hang_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopped_ = false;
  bool fired_ = false;
  std::thread thread_;  // last: it starts once the members above exist
};

// The library's indexer behind a gate: `started` opens when indexing begins;
// indexing then waits until `release` opens or the indexer is cancelled.
struct IndexerGate {
  Gate started;
  Gate release;

  Data::QvPointCloudIndexTask::IndexerFactory factory() {
    return [this](std::shared_ptr<ImportExport::ImportStatusData> data, const ImportExport::ScanImportData& entry,
                  std::shared_ptr<ImportExport::ConvertProgressUpdater> updater)
               -> std::unique_ptr<ImportExport::PointCloudIndexerInterface> {
      return std::make_unique<Gated>(*this, ImportExport::createIndexer(std::move(data), entry, std::move(updater)));
    };
  }

  class Gated : public ImportExport::PointCloudIndexerInterface {
   public:
    Gated(IndexerGate& gate, std::unique_ptr<ImportExport::PointCloudIndexerInterface> inner)
        : gate_(gate), inner_(std::move(inner)) {}
    QvCode index() override {
      gate_.started.open();
      gate_.release.wait();
      return inner_->index();
    }
    void cancel() override {
      inner_->cancel();
      gate_.release.open();
    }

   private:
    IndexerGate& gate_;
    std::unique_ptr<ImportExport::PointCloudIndexerInterface> inner_;
  };
};

// A host queue whose one thread is held by a task until `release` opens.
struct BusyQueue {
  std::shared_ptr<Dispatch::QvTaskQueue> queue = Dispatch::QvTaskQueue::createQueue(1, 5);
  Gate running;
  Gate release;

  struct Blocker : Dispatch::QvTask {
    explicit Blocker(BusyQueue& q) : owner(q) {}
    void run() override {
      owner.running.open();
      owner.release.wait();
    }
    BusyQueue& owner;
  };

  BusyQueue() {
    queue->addTask(std::make_shared<Blocker>(*this));
    running.wait();
  }
  ~BusyQueue() {
    release.open();
    queue->waitTillFinished();
  }
};

// What a completion callback saw.
struct Completions {
  std::mutex mutex;
  std::vector<QvScanImportStatus> seen;
  std::vector<std::thread::id> threads;

  QvScanDataStreamImporter::CompletionCallback callback() {
    return [this](const QvScanImportStatus& s) {
      std::lock_guard<std::mutex> lock(mutex);
      seen.push_back(s);
      threads.push_back(std::this_thread::get_id());
    };
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return seen.size();
  }
  int last() {
    std::lock_guard<std::mutex> lock(mutex);
    return seen.empty() ? 0 : seen.back().result;
  }
};

// A batch of `n` points on a helix starting at point `first`, with colours
// and intensities derived from the index.
inline QvPointBuffer helixBatch(uint32_t first, uint32_t n) {
  QvPointBuffer b(n);
  std::vector<double> pos(size_t(n) * 3);
  std::vector<uint32_t> colors(n);
  std::vector<uint8_t> intensities(n);
  for (uint32_t i = 0; i < n; ++i) {
    const double t = double(first + i) * 0.001;
    pos[3 * i] = 10.0 * std::cos(t) + 0.25 * (first + i) / 1000.0;
    pos[3 * i + 1] = 10.0 * std::sin(t);
    pos[3 * i + 2] = 0.002 * (first + i);
    colors[i] = QvPointBuffer::packColor(uint8_t(i), uint8_t(i >> 8), uint8_t(first), 255);
    intensities[i] = uint8_t((first + i) % 251);
  }
  b.setPositions(std::move(pos));
  b.setColors(std::move(colors));
  b.setIntensities(std::move(intensities));
  return b;
}

// An output folder, and TMPDIR pointed at a folder of the test's own so that
// what an importer leaves in the temporary folder can be seen.
class StreamImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp());
    fs::create_directories(out());
    tmpOverride_.emplace(tmp());
  }
  void TearDown() override { tmpOverride_.reset(); }
  fs::path tmp() const { return dir_.path() / "tmp"; }
  fs::path out() const { return dir_.path() / "out"; }
  // The folders importers made under the temporary folder and left there.
  std::vector<fs::path> temporaryLeftovers() const {
    std::vector<fs::path> left;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tmp() / "Korveth" / "ORVANE", ec)) left.push_back(e.path());
    return left;
  }
  std::vector<std::string> outputFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  static QvScanMetadata metadata(const std::string& name) {
    QvScanMetadata m;
    m.name = QvString(name);
    return m;
  }

  QvSharedPtr<QvScanDataStreamImporter> make(const QvScanMetadata& m, QvCode& code,
                                             std::shared_ptr<Dispatch::QvTaskQueue> queue = {},
                                             Data::QvPointCloudIndexTask::IndexerFactory indexer = {},
                                             const QvScanImportOptions& options = {}) {
    return Importer::create(QvString(out().wstring()), m, options, code, queue, {}, standInParts(std::move(indexer)));
  }

  qvtest::ScratchDir dir_;
  std::optional<qvtest::TmpDirOverride> tmpOverride_;
};

}  // namespace streamtest
