#pragma once
// What the tests of the exported importer share: a converter that
// "converts" each entry by copying the ready scan file of its name
// (<ready folder>/<name>.qvs) into the output folder, with the status 100, as
// the import library's converter does, so that an import through it is
// short and ends with a real project; a fixture whose imports use it; and
// the names of a saved project's scans, read back through the public
// interface.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "import/ConversionContainer.h"
#include "import/ImporterProjectState.h"
#include "importlibrary/ImportStatusManager.h"
#include "importlibrary/PointCloudConverter.h"
#include "importlibrary/ScanImportData.h"
#include "ImportPipelineSupport.h"
#include "QvProject.h"
#include "QvScan.h"

namespace pipetest {

// After entry `pauseAfter` it calls `converted` and goes on only once that
// returns; a cancel seen by then stops it before the next entry. It reports
// itself finished only at the end of its run, so the run loop never sees the
// end before `converted` has returned. With `answerWhenDone` the first
// question for the total waits for the end of the run (or a cancel), so the
// pipeline finds the conversion finished at once and the import needs no
// poll interval.
class CopyingConverter final : public Korveth::Nexmora::ImportExport::ConverterDriver,
                               public Korveth::Nexmora::Foundation::QvIThreadWorker {
 public:
  struct Options {
    size_t pauseAfter = size_t(-1);
    std::function<void()> converted;
    bool answerWhenDone = false;
  };

  CopyingConverter(Korveth::Nexmora::ImportExport::ImportStatusManager& statuses, std::filesystem::path readyFolder,
                   Options options)
      : statuses_(statuses), readyFolder_(std::move(readyFolder)), options_(std::move(options)) {}

  Korveth::Nexmora::Foundation::QvIThreadWorker& worker() override {
    threaded_.store(true);
    return *this;
  }
  void run() override {
    size_t count = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      count = entries_.size();
    }
    for (size_t i = 0; i < count && !cancelled_.load(); ++i) {
      index_.store(int(i));
      std::wstring name;
      std::filesystem::path target;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        name = entries_[i].scanName;
        target = std::filesystem::path(output_) / (name + L".qvs");
      }
      std::filesystem::copy_file(readyFolder_ / (name + L".qvs"), target,
                                 std::filesystem::copy_options::overwrite_existing);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        files_[int(i)] = {target.wstring()};
      }
      if (auto data = statuses_.getOrCreateImportData(name))
        data->setResultCode(Korveth::Nexmora::Foundation::QV_SUCCESS);
      statuses_.addImportStatus(name, Korveth::Nexmora::Foundation::QV_SUCCESS);
      if (i == options_.pauseAfter && options_.converted) options_.converted();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_.store(true);
    }
    ended_.notify_all();
  }
  void stop() override { cancel(); }
  void setOutputDirectory(const std::wstring& folder) override {
    std::lock_guard<std::mutex> lock(mutex_);
    output_ = folder;
  }
  void setTempDirectory(const std::wstring&) override {}
  void addUnconvertedScan(const Korveth::Nexmora::ImportExport::ScanImportData& entry) override {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(entry);
  }
  void removeTempFiles() override {}
  bool isPaused() const override { return false; }
  double getProgress() const override { return 50.0; }
  int getTotalProgress() const override {
    // Only a converter given a thread (the pipeline also makes one it never
    // starts).
    if (options_.answerWhenDone && threaded_.load()) {
      std::unique_lock<std::mutex> lock(mutex_);
      ended_.wait_for(lock, std::chrono::seconds(30), [&] { return finished_.load() || cancelled_.load(); });
    }
    return finished_.load() ? Korveth::Nexmora::ImportExport::PointCloudConverter::kFinished : 50;
  }
  uint64_t getRemainingTime() const override { return 1; }
  uint64_t getTotalRemainingTime() const override { return 1; }
  void cancel() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      cancelled_.store(true);
    }
    ended_.notify_all();
  }
  int getCurrentImportingScanIndex() const override { return index_.load(); }
  std::vector<std::wstring> getConvertedFilesByScanIndex(int index) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = files_.find(index);
    return it != files_.end() ? it->second : std::vector<std::wstring>{};
  }
  Korveth::Nexmora::Foundation::QvCode getScanIndexStatusByName(const std::wstring& name) const override {
    return statuses_.getImportStatus(name);
  }
  std::wstring getScanName(int index) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return index >= 0 && size_t(index) < entries_.size() ? entries_[size_t(index)].scanName : std::wstring();
  }

  // A factory of such converters, for ConversionContainer::setConverterFactory.
  static Korveth::Nexmora::ImportExport::ConverterFactory factory(std::filesystem::path readyFolder, Options options) {
    return [readyFolder, options](Korveth::Nexmora::ImportExport::ImportStatusManager& statuses) {
      return std::make_unique<CopyingConverter>(statuses, readyFolder, options);
    };
  }

 private:
  Korveth::Nexmora::ImportExport::ImportStatusManager& statuses_;
  std::filesystem::path readyFolder_;
  Options options_;
  mutable std::mutex mutex_;
  mutable std::condition_variable ended_;
  std::vector<Korveth::Nexmora::ImportExport::ScanImportData> entries_;
  std::map<int, std::vector<std::wstring>> files_;
  std::wstring output_;
  std::atomic<int> index_{-1};
  std::atomic<bool> threaded_{false};
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> finished_{false};
};

// The names of the scans of the project saved at `projectFile` (none when
// there is no such file; a file that does not load fails the test).
inline std::set<std::wstring> savedScanNames(const std::filesystem::path& projectFile) {
  std::set<std::wstring> names;
  if (!std::filesystem::exists(projectFile)) return names;
  Korveth::Nexmora::Foundation::QvCode loaded = Korveth::Nexmora::Foundation::QV_FAILURE;
  auto project = Korveth::Nexmora::Data::QvProject::loadFromFile(
      Korveth::Nexmora::Foundation::QvString(projectFile.wstring()), 0, 0, loaded);
  EXPECT_TRUE(project) << "the saved project does not load: " << int(loaded);
  if (!project) return names;
  for (int i = 0; i < project->getNumberOfScans(); ++i)
    if (auto scan = project->getScanAt(i)) names.insert(scan->getName().str());
  return names;
}

// Imports of text inputs <in>/<name>.pts, each converted by copying the
// ready scan of its name, into <scratch>/target.qvp.
class CopyingImportTest : public PipelineTest {
 protected:
  explicit CopyingImportTest(std::vector<std::string> names) : names_(std::move(names)) {}
  void SetUp() override {
    PipelineTest::SetUp();
    fs::create_directories(ready());
    for (const std::string& name : names_) {
      makeScanFile(ready(), name, 40);
      writePoints(in() / (name + ".pts"), 40);
    }
  }
  void TearDown() override {
    ImportExport::ImporterProjectState::discard(ImportExport::ImporterProjectState::getUser());
    PipelineTest::TearDown();
  }

  fs::path target() const { return dir_.path() / "target"; }
  fs::path ready() const { return dir_.path() / "ready"; }
  fs::path projectFile() const { return dir_.path() / "target.qvp"; }
  QvBuffer<QvString> inputs() const {
    QvBuffer<QvString> list;
    for (const std::string& name : names_) list.append(QvString((in() / (name + ".pts")).wstring()));
    return list;
  }
  // Makes the shared state (after the importer's constructor has discarded
  // any) with the copying converter; without the renderer no previews are
  // made, and an import is then a matter of milliseconds.
  void useCopyingConverter(CopyingConverter::Options options, bool renderer = true) {
    ImportExport::ImporterProjectState* state = ImportExport::ImporterProjectState::getOrCreate();
    ASSERT_NE(state, nullptr);
    state->getContainer().setConverterFactory(CopyingConverter::factory(ready(), std::move(options)));
    if (!renderer) state->getProjectState().setHardwareRendererEnabled(false);
  }
  std::set<std::wstring> savedScans() const { return savedScanNames(projectFile()); }

 private:
  std::vector<std::string> names_;
};

}  // namespace pipetest
