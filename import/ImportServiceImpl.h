#pragma once
// ImportServiceImpl: the one object per process that carries an import of
// scan files into a project. It lives in the importer's process-wide state
// (ImporterProjectState), next to the engine-side project state and the
// conversion container.
//
// Calling order: setProjectPaths, prepareImportJob, getAllJobFiles,
// getJobFiles (handed to ConversionContainer::configureFiles),
// checkDiskSpace, all on the host's thread; then runImportJob on the
// importer's worker thread; cancel from any thread.
//
// The run (runImportJob) makes one conversion job record per entry of the
// scan list, starts the conversion and polls it every 500 ms under `lock`,
// handing a progress record to the host's callback after the lock is
// released: at the first poll, whenever the total or the state changes, and
// once with the state 2 (finished) at the end; the converter's end wakes the
// poll at once rather than after the rest of its interval. A cancel clears `running`
// under `lock` and wakes the poll's sleep, so the loop ends at once without a
// final report. The run then ends the cancelled conversion itself (the
// scans completed by then join the project, every other input is marked
// cancelled); the completion function is called once in every case, with
// true when the cancel took hold of some input before the conversion
// finished (a cancel that came after every scan had its result changes
// nothing).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "import/ImportJobPreparation.h"
#include "import/ImportPluginFolders.h"
#include "importlibrary/ScanImportData.h"
#include "platform/common/QvBuffer.h"
#include "platform/common/QvCode.h"
#include "platform/common/QvString.h"
#include "platform/common/QvUUID.h"
#include "QvIOStatus.h"

namespace Korveth::Nexmora::ImportExport {

class ConversionContainer;
class PellmarkCloudProject;
class ImporterProjectState;

namespace ImportService {

class ImportServiceImpl {
 public:
  using ProgressCallback = void (*)(const Data::QvIOStatus&);
  using CompletionFunction = std::function<void(bool cancelled)>;
  // One entry of the scan list: {scan name, source path}.
  using ScanListEntry = std::pair<Foundation::QvString, Foundation::QvString>;
  static constexpr uint32_t kPollIntervalMs = 500;

  // Registers the LAS and LAZ readers with the import library's format
  // factory when native LAS reading is on (an extension that has a reader
  // keeps it, so a second service registers nothing).
  ImportServiceImpl();
  virtual ~ImportServiceImpl();
  ImportServiceImpl(const ImportServiceImpl&) = delete;
  ImportServiceImpl& operator=(const ImportServiceImpl&) = delete;

  // Set by the state object right after construction.
  void setContainer(ConversionContainer* container) noexcept { container_ = container; }
  void setProjectState(ImporterProjectState* state) noexcept { state_ = state; }
  ConversionContainer* getContainer() const noexcept { return container_; }
  PellmarkCloudProject* getCloudProject() const noexcept { return cloudProject_; }

  // ---- set-up and preparation (host's thread) ----
  // The paths of one import: the support folder beside the project is made
  // when missing (false when that fails), the state's repository is renewed,
  // and a new cloud project is made with the support folder as output and
  // `tempFolder` as its temporary folder.
  bool setProjectPaths(const std::wstring& projectPath, const std::wstring& tempFolder);
  // The job's files from the host's inputs (folders expanded, readers
  // chosen, project files replaced by their scans, files that clash with
  // queued files or with scans of the project left out), with a status per
  // input under its base name: 100 taken, 1001 missing, 100001 unreadable,
  // 100017 in conflict. Answers 101 for no inputs or nothing left, 1001
  // when no input exists, 100001 when none can be read, else 100.
  Foundation::QvCode prepareImportJob(const std::vector<std::wstring>& inputs, ImportStatusTable& statuses);
  // Whether the disk holds 1.5 times the inputs to convert (temporary and
  // support folders); the figures in megabytes.
  bool checkDiskSpace(uint64_t& requiredMB, uint64_t& availableMB);
  // Loads the import plug-ins of the executable's "plugins" folder and of
  // the folders the host added.
  void loadPlugins();
  void addCustomPluginPath(const std::wstring& folder);
  // The job's files as preparation left them.
  void setJobFiles(Foundation::QvBuffer<Foundation::QvString> files) { jobFiles_ = std::move(files); }

  // The source paths of the cloud project's records, each once, in record
  // order; empty without a cloud project.
  std::vector<std::wstring> getQueuedFiles() const;
  std::vector<std::wstring> getJobFiles() const;
  // The queued files, then the job's files.
  std::vector<std::wstring> getAllJobFiles() const;

  // ---- the run (worker thread) ----
  void runImportJob(ProgressCallback progress, const CompletionFunction& completion);
  // The scan list from the job's files, its records handed to the cloud
  // project in list order. A ".qvp" file contributes the scan files of its
  // found scan records (read with 100, 100003 or 1001) or, with none, enters
  // as one project input; a parent of sub-scans contributes one entry per
  // sub-scan with its own path; any other file enters under its name. Text
  // files get the settings detected for each of them.
  void buildImportScanList();
  const std::vector<ScanListEntry>& getScanList() const noexcept { return scanList_; }

  // Cancels the import from any thread: the loop is told to end (and woken),
  // then the converter is told to stop. Stopping and freeing it is left to
  // the run. Never waits for the host's progress callback.
  void cancel();
  bool isCancelRequested() const noexcept { return cancelRequested_.load(); }
  bool isRunning() const;

  // Files a laser shot in the state's repository for a structured scan of
  // the job, pointing at the scan's raster cache: "<support folder>/<name>.qvc",
  // or for a scan file (".qvs") taken as it is the ".qvc" beside it, which
  // must exist (its colour, intensity and placement then come from the scan
  // file's header). Nothing for a scan that is not structured, or when the
  // repository already has a shot of that name.
  void addStructuredScanShot(const ScanListEntry& entry, const ScanImportData& settings);
  // Saves the imported project (the completion's step), holding `lock`
  // throughout (a cancel or progress poll waits for it, overview maps
  // included): the shots this import filed whose scan did not end with 100
  // or whose raster cache is missing are removed; the structured shots no
  // group holds join the first group (a new "Default Group" when there is
  // none) with the scan's transform; the project's "Default Map" is made or
  // brought up to date; with `createOverviewMaps` the overview maps are
  // built and the ".dt" markers of the cache folder removed; then the
  // project state, the repository and the package are written. The save
  // waits up to kSaveLockWaitMs for the process-wide save lock when another
  // save holds it. True when the package was written; false without a
  // repository or when the lock stays taken or the write fails.
  bool saveImportedProject(bool createOverviewMaps);
  static constexpr uint32_t kSaveLockWaitMs = 60000;

  const std::wstring& getProjectPath() const noexcept { return projectPath_; }
  const std::wstring& getSupportFolder() const noexcept { return supportFolder_; }
  const std::wstring& getTempFolder() const noexcept { return tempFolder_; }
  std::mutex& getLock() noexcept { return lock_; }
  std::map<Foundation::QvString, Foundation::QvUUID>& getShotIdsByName() noexcept { return shotIdsByName_; }
  const std::vector<std::wstring>& getCustomPluginFolders() const noexcept { return pluginFolders_.customFolders(); }

 private:
  void makeJobRecords();
  // The poll loop, from `running` := true to the end of the job or a cancel.
  void pollUntilDone(ProgressCallback progress);

  mutable std::mutex lock_;
  std::wstring projectPath_;
  std::wstring supportFolder_;
  std::wstring tempFolder_;
  Foundation::QvBuffer<Foundation::QvString> jobFiles_;
  ConversionContainer* container_ = nullptr;
  PellmarkCloudProject* cloudProject_ = nullptr;
  std::map<Foundation::QvString, Foundation::QvUUID> shotIdsByName_;
  ImportPluginFolders pluginFolders_;
  std::atomic<bool> cancelRequested_{false};
  bool running_ = false;  // guarded by lock_

  // The poll's sleep, notified by cancel and by the converter's end. Shared
  // with the converter's end notifier, which may run on the converter's
  // thread after this service is gone.
  struct PollWake {
    std::condition_variable changed;  // waited on under lock_
    std::atomic<bool> converterEnded{false};
  };
  std::shared_ptr<PollWake> wake_ = std::make_shared<PollWake>();
  ImporterProjectState* state_ = nullptr;
  std::vector<ScanListEntry> scanList_;
  // The shots addStructuredScanShot filed since the last save.
  std::vector<Foundation::QvUUID> filedShotIds_;
};

}  // namespace ImportService
}  // namespace Korveth::Nexmora::ImportExport
