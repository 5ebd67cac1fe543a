#pragma once
// What the tests of the conversion pipeline and the import run share: a
// stand-in converter that follows a script one step per poll, a recorder of
// the host's progress callbacks, writers of small input files (text, LAS,
// scan files made by the library's converter, projects saved by the project
// state) and a fixture with TMPDIR pointed at a folder of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "import/ConversionContainer.h"
#include "import/ImportServiceImpl.h"
#include "importlibrary/ImportStatusManager.h"
#include "importlibrary/ImportUtils.h"
#include "importlibrary/LidarDataSourceProcessor.h"
#include "importlibrary/PointCloudConverter.h"
#include "package/ProjectPackage.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "platform/filesystem/QvFileSystem.h"
#include "project/QvProjectData.h"
#include "QvIOStatus.h"
#include "support/Files.h"
#include "support/SmallLasWriter.h"
#include "support/TestData.h"
#include "support/TmpDirOverride.h"

namespace pipetest {

namespace fs = std::filesystem;
using namespace Korveth::Nexmora;
using namespace Korveth::Nexmora::ImportExport;
using Data::QvIOStatus;
using Data::QvProjectData;
using Foundation::QvBuffer;
using Foundation::QvCode;
using Foundation::QvString;
using ImportService::ImportServiceImpl;

inline std::wstring wide(const fs::path& p) { return p.wstring(); }

// ---- stand-in converter ----

// One step of a stand-in conversion: what the converter reports while the
// step is current.
struct Step {
  int index = 0;
  double percent = 0.0;
  int total = 0;
  bool paused = false;
};

// What every stand-in made on it follows and records. Each poll of the
// pipeline begins by asking whether the converter is paused; that question
// moves the script to its next step (the last step stays).
struct Script {
  std::vector<Step> steps{{-1, 0.0, 200}};
  std::map<std::wstring, QvCode> statuses;         // answered by name; 101 otherwise
  std::map<int, std::vector<std::wstring>> files;  // converted files by index
  std::atomic<int> polls{0};
  std::atomic<int> made{0};
  std::atomic<int> started{0};
  std::atomic<int> cancels{0};
  std::mutex mutex;
  std::vector<std::vector<ScanImportData>> entries;  // per converter made, as added

  ConverterFactory factory();
};

class StandInConverter final : public ConverterDriver, public Foundation::QvIThreadWorker {
 public:
  StandInConverter(Script& script, size_t slot) : script_(script), slot_(slot) {}
  Foundation::QvIThreadWorker& worker() override { return *this; }
  void run() override {
    ++script_.started;
    std::unique_lock<std::mutex> lock(mutex_);
    stopped_.wait(lock, [&] { return stop_; });
  }
  void stop() override { cancel(); }
  void setOutputDirectory(const std::wstring&) override {}
  void setTempDirectory(const std::wstring&) override {}
  void addUnconvertedScan(const ScanImportData& entry) override {
    std::lock_guard<std::mutex> lock(script_.mutex);
    script_.entries[slot_].push_back(entry);
  }
  void removeTempFiles() override {}
  bool isPaused() const override {
    step_ = std::min(script_.polls++, int(script_.steps.size()) - 1);
    return current().paused;
  }
  double getProgress() const override { return current().percent; }
  int getTotalProgress() const override { return current().total; }
  uint64_t getRemainingTime() const override { return 1; }
  uint64_t getTotalRemainingTime() const override { return 1; }
  void cancel() override {
    ++script_.cancels;
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    stopped_.notify_all();
  }
  int getCurrentImportingScanIndex() const override { return current().index; }
  std::vector<std::wstring> getConvertedFilesByScanIndex(int index) const override {
    const auto it = script_.files.find(index);
    return it != script_.files.end() ? it->second : std::vector<std::wstring>{};
  }
  QvCode getScanIndexStatusByName(const std::wstring& name) const override {
    const auto it = script_.statuses.find(name);
    return it != script_.statuses.end() ? it->second : Foundation::QV_FAILURE;
  }
  std::wstring getScanName(int index) const override {
    std::lock_guard<std::mutex> lock(script_.mutex);
    const auto& list = script_.entries[slot_];
    return index >= 0 && size_t(index) < list.size() ? list[size_t(index)].scanName : std::wstring();
  }

 private:
  const Step& current() const { return script_.steps[size_t(std::max(step_, 0))]; }

  Script& script_;
  size_t slot_;
  mutable int step_ = 0;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
};

inline ConverterFactory Script::factory() {
  return [this](ImportStatusManager&) -> std::unique_ptr<ConverterDriver> {
    ++made;
    std::lock_guard<std::mutex> lock(mutex);
    entries.emplace_back();
    return std::make_unique<StandInConverter>(*this, entries.size() - 1);
  };
}

// ---- the host's callbacks ----

struct Report {
  int total = 0;
  int state = 0;
  std::vector<Data::QvIOScanStatus> scans;
  std::chrono::steady_clock::time_point at;
};

// The progress callback is a plain function: the reports go to one
// process-wide log, and a test may hook the call.
struct ProgressLog {
  std::mutex mutex;
  std::vector<Report> reports;
  std::function<void(const QvIOStatus&)> hook;

  static ProgressLog& instance() {
    static ProgressLog log;
    return log;
  }
  static void callback(const QvIOStatus& status) {
    ProgressLog& log = instance();
    {
      std::lock_guard<std::mutex> lock(log.mutex);
      log.reports.push_back(
          {status.getTotalProgress(), status.getIOState(), status.getAllProgress(), std::chrono::steady_clock::now()});
    }
    if (log.hook) log.hook(status);
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex);
    reports.clear();
    hook = nullptr;
  }
  std::vector<Report> snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return reports;
  }
};

// What the completion function saw.
struct Completion {
  std::mutex mutex;
  std::condition_variable done;
  std::vector<bool> calls;

  ImportServiceImpl::CompletionFunction function() {
    return [this](bool cancelled) {
      std::lock_guard<std::mutex> lock(mutex);
      calls.push_back(cancelled);
      done.notify_all();
    };
  }
  // Waits (bounded, so that a job that never ends fails instead of hanging).
  bool waitFor(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    return done.wait_for(lock, limit, [&] { return !calls.empty(); });
  }
};

// ---- input files ----

// A text point file "x y z" per line, preceded by `header` lines.
inline void writePoints(const fs::path& path, int count, const std::string& delimiter = " ",
                        const std::string& header = "", double offset = 0.0) {
  std::ofstream out(path, std::ios::binary);
  out << header;
  for (int i = 0; i < count; ++i)
    out << (offset + i * 0.01) << delimiter << (offset + (i % 17) * 0.02) << delimiter << (i % 5) * 0.1 << "\n";
}

inline void writeLas(const fs::path& path, int count) {
  std::vector<qvtest::SmallLasPoint> points(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) points[size_t(i)].at(i * 3, (i * 7) % 101, i % 13).withIntensity(uint16_t(i));
  qvtest::writeFile(path, qvtest::writeSmallLas(qvtest::SmallLasFile(0, points)));
}

// Converts a text file into <folder>/<name>.qvs with the library's converter.
inline fs::path makeScanFile(const fs::path& folder, const std::string& name, int count) {
  const fs::path source = folder / (name + "-source.pts");
  writePoints(source, count);
  ImportStatusManager statuses;
  PointCloudConverter converter(statuses);
  converter.setOutputDirectory(wide(folder));
  converter.setTempDirectory(wide(folder));
  ScanImportData entry;
  entry.scanName = QvString(name.c_str()).str();
  entry.sourcePath = wide(source);
  converter.addUnconvertedScan(entry);
  converter.start();
  fs::remove(source);
  return folder / (name + ".qvs");
}

// A project package at `path` holding the given scan files, saved by a
// project state.
inline bool makeProject(const fs::path& path, const std::vector<fs::path>& scans) {
  QvProjectData state;
  for (const fs::path& scan : scans) {
    QvCode code = Foundation::QV_FAILURE;
    if (state.addScanFile(wide(scan), code, true) == nullptr) return false;
  }
  Data::ProjectPackage* package = Data::makeProjectPackage(wide(path));
  const bool saved = state.saveProjectState(package, L"") && Data::saveProjectPackage(*package) == 100;
  Data::closeProjectPackage(*package);
  Data::deleteProjectPackage(package);
  return saved;
}

// The file names of the engine project's scans, sorted.
inline std::vector<std::wstring> engineScanNames(const QvProjectData& state) {
  std::vector<std::wstring> names;
  for (const Engine::VoxelTreeRunTime* scan : state.getPointCloudProject()->getAllScans())
    names.push_back(Foundation::QvFileSystem::filename(scan->getFileName()));
  std::sort(names.begin(), names.end());
  return names;
}

// ---- fixture ----

// TMPDIR is a folder of the test's own, the conversion is driven by the run
// loop (no timers), and a service with its container and project state runs
// one import at a time.
class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp());
    fs::create_directories(in());
    tmpOverride_.emplace(tmp());
    timerBefore_ = useConverterTimer.load();
    useConverterTimer.store(0);
    registerLasReaders(getFormatFactory());
    ProgressLog::instance().clear();
  }
  void TearDown() override {
    ProgressLog::instance().clear();
    useConverterTimer.store(timerBefore_);
    tmpOverride_.reset();
  }

  fs::path tmp() const { return dir_.path() / "tmp"; }
  fs::path in() const { return dir_.path() / "in"; }
  fs::path projectPath() const { return dir_.path() / "target.qvp"; }
  fs::path supportFolder() const { return dir_.path() / "target Support"; }

  // What is left below <TMPDIR>/Korveth/ORVANE.
  std::vector<fs::path> temporaryLeftovers() const {
    std::vector<fs::path> left;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tmp() / "Korveth" / "ORVANE", ec)) left.push_back(e.path());
    return left;
  }

  // A service over a container of `state`, set up for the target project
  // with a fresh import temporary folder.
  struct Rig {
    QvProjectData state;
    ConversionContainer container{&state};
    ImportServiceImpl service;
    std::wstring importTemp;

    Rig(PipelineTest& test, const ConverterFactory& factory) {
      if (factory) container.setConverterFactory(factory);
      service.setContainer(&container);
      importTemp = Foundation::QvFileSystem::createTempDirectory(L"Korveth/ORVANE");
      EXPECT_TRUE(service.setProjectPaths(wide(test.projectPath()), importTemp));
    }
    PellmarkCloudProject& cloud() { return *container.getCloudProject(); }
    void setFiles(const std::vector<fs::path>& files) {
      QvBuffer<QvString> list;
      for (const fs::path& f : files) list.append(QvString(wide(f)));
      container.configureFiles(list);
      service.setJobFiles(std::move(list));
    }
    QvCode status(const std::wstring& name) { return cloud().getStatusManager().getImportStatus(name); }
  };

  // Runs the job on a worker thread and waits for its completion; a job that
  // has not ended after `limit` is cancelled (and fails the test).
  static void runJob(ImportServiceImpl& service, Completion& completion, bool withProgress = true,
                     std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::thread worker(
        [&] { service.runImportJob(withProgress ? &ProgressLog::callback : nullptr, completion.function()); });
    const bool ended = completion.waitFor(limit);
    if (!ended) service.cancel();
    worker.join();
    EXPECT_TRUE(ended) << "the import did not end";
  }

  qvtest::ScratchDir dir_;
  std::optional<qvtest::TmpDirOverride> tmpOverride_;
  uint8_t timerBefore_ = 0;
};

}  // namespace pipetest
