/*
 * Imports scan files into a project, one import at a time for each importer, in the background or
 * with the caller waiting. mainImport claims `running`, then prepare, on the caller's thread,
 * takes the shared import state, makes the temporary folder, hands files and settings to the
 * import service and starts the worker. The worker runs the job and calls complete, which gathers
 * the statuses, saves, gives up the shared state through reset, calls the host and wakes the
 * waiters. A cancel signals the service, or leaves a note for prepare, and then waits for that
 * same end.
 */
#include <cmath>
#include <cstdint>
#include <exception>
#include <set>
#include <stdexcept>
#include <vector>

#include "import/ConversionContainer.h"
#include "import/ExistingTargetProject.h"
#include "import/ImporterProjectState.h"
#include "import/ImportPhaseClock.h"
#include "import/ImportServiceImpl.h"
#include "import/QvProjectImporterImpl.h"
#include "importlibrary/ImportFileManager.h"
#include "importlibrary/ImportStatusManager.h"
#include "importlibrary/ImportUtils.h"
#include "package/ProjectPackage.h"
#include "platform/filesystem/QvFileSystem.h"

namespace Korveth::Nexmora::Data {

using Foundation::QvBuffer;
using Foundation::QvCode;
using Foundation::QvFileSystem;
using Foundation::QvString;
using ImportExport::ImporterProjectState;

namespace {

constexpr const wchar_t* kTempSubfolder = L"Korveth/ORVANE";
// Value of a numeric limit or density setting that leaves what the conversion's settings already
// hold. It is tested before limitValue, which would turn it into -1.
constexpr uint32_t kKeep = 0xFFFFFFFF;

// A limit as the conversion reads it: a signed 32-bit integer made single
// precision.
float limitValue(uint32_t value) { return float(int32_t(value)); }

// Whether the integer part of `low` is below that of `high`.
bool integerPartBelow(double low, double high) { return std::trunc(low) < std::trunc(high); }

void deliver(const QvProjectImporter::Impl::Completion& completion, QvCode code,
             const QvProjectImporter::Impl::Statuses& statuses) {
  if (!completion) return;
  try {
    completion(code, statuses);
  } catch (...) {
    // A host callback must not throw; the import's end goes on regardless.
  }
}

bool isEmptyDirectory(const std::wstring& folder) {
  return QvFileSystem::isDirectory(folder) && QvFileSystem::list(folder).empty();
}

// The failed load of an existing target: it leaves the import without a
// callback.
class ProjectLoadError : public std::runtime_error {
 public:
  ProjectLoadError() : std::runtime_error("Could Not Load Project") {}
};

// The identity addCustomPluginPath holds the shared state under while it adds
// a folder.
const char pluginPathUser = 0;

}  // namespace

// ---- Impl ----

QvProjectImporter::Impl::Impl(const QvString& path) : projectPath(path) {
  // A state no import uses goes; one another importer works on stays.
  if (ImporterProjectState::discard(this)) ImportExport::ImportUtils::getImportFileManager().reset();
}

// cancel returns once `running` is false, but the worker may still be leaving complete at that
// moment. The join makes sure it has let go of the members before they are destroyed.
QvProjectImporter::Impl::~Impl() {
  cancel();
  {
    std::lock_guard<std::mutex> guard(threadLock);
    if (importThread) {
      if (importThread->isRunning()) importThread->stop();
      importThread->join();
      importThread.reset();
    }
    worker_.reset();
  }
  if (ImporterProjectState::discard(this)) ImportExport::ImportUtils::getImportFileManager().reset();
}

QvProjectImporter::Impl::Statuses QvProjectImporter::Impl::buildStatusList() const {
  Statuses list;
  list.reserve(uint32_t(scanStatuses.size()));
  // scanStatuses is a map by name, so the host gets the scans in name order, not in the order of
  // the input files.
  for (const auto& [name, code] : scanStatuses) list.append(QvScanImportStatus{QvString(name), code});
  return list;
}

// Brings the importer back to its idle state after a finished import, after an exception and after
// a refusal made once the shared state was taken. It can run at any stage of the preparation,
// because a step is undone only if its flag says it was done. The statuses are cleared too, so a
// list for the host has to be built before this call.
void QvProjectImporter::Impl::reset() {
  bool discarded = false;
  {
    // Clearing serviceLive_ and discarding the state under one lock means that a concurrent
    // signalCancel either reaches the service before this or merely sets the pending flag; it
    // cannot use a service being freed.
    std::lock_guard<std::mutex> guard(stateLock);
    serviceLive_ = false;
    cancelPending_ = false;
    if (stateHeld_) {
      discarded = ImporterProjectState::discard(this);
      stateHeld_ = false;
    }
  }
  if (discarded) ImportExport::ImportUtils::getImportFileManager().reset();
  if (tempFolderCreated) {
    // The conversion removes the folder with its state; one that was never
    // handed to it (or survived it) goes here, with its empty shared levels.
    if (!QvFileSystem::removeTempDirectory(importTempFolder.view(), kTempSubfolder) &&
        QvFileSystem::isDirectory(importTempFolder.view()))
      QvFileSystem::removeAll(importTempFolder.view());
    tempFolderCreated = false;
  }
  // A support folder this import made stays only with the project it
  // belongs to.
  if (supportFolderCreated_ && !QvFileSystem::exists(projectFile_) && isEmptyDirectory(supportFolder_))
    QvFileSystem::remove(supportFolder_);
  supportFolderCreated_ = false;
  scanStatuses.clear();
}

void QvProjectImporter::Impl::endImport() {
  {
    std::lock_guard<std::mutex> guard(lock);
    // Cleared under `lock`, so that a waiter that has just seen `running` true is already asleep
    // on `finished` when the notify comes; without the lock it could miss that wake-up and wait
    // forever.
    running.store(false);
  }
  finished.notify_all();
}

bool QvProjectImporter::Impl::mainImport(const QvBuffer<QvString>& files, const QvImportFilesSettings& settings,
                                         ProgressFunction progress, const Completion& completion) {
  if (settings.refuseImport != 0) {
    deliver(completion, Foundation::QV_IMPORT_REFUSED, {});
    return false;
  }
  // Claimed at once, so that two threads never prepare together.
  bool idle = false;
  if (!running.compare_exchange_strong(idle, true)) {
    // The claim was not won, so this refusal must not call endImport: that would clear the flag of
    // the import that is running.
    deliver(completion, Foundation::QV_IMPORT_RUNNING, {});
    return false;
  }
  ImportExport::ImportPhaseClock::startImport();
  {
    std::lock_guard<std::mutex> guard(stateLock);
    cancelPending_ = false;
  }
  Statuses statuses;
  QvCode code = Foundation::QV_FAILURE;
  try {
    code = prepare(files, settings, progress, completion, statuses);
  } catch (const ProjectLoadError&) {
    // The existing target did not load: no callback.
    reset();
    endImport();
    throw;
  } catch (...) {
    reset();
    code = Foundation::QV_FAILURE;
    statuses.clear();
  }
  if (code == Foundation::QV_SUCCESS) return true;
  // The host is called before `running` is cleared: waiters return after the callback, and an
  // import started from inside it is refused with QV_IMPORT_RUNNING.
  deliver(completion, code, statuses);
  endImport();
  return false;
}

QvCode QvProjectImporter::Impl::prepare(const QvBuffer<QvString>& files, const QvImportFilesSettings& settings,
                                        ProgressFunction progress, const Completion& completion, Statuses& statuses) {
  {
    std::lock_guard<std::mutex> guard(threadLock);
    if (importThread) {
      if (importThread->isRunning()) importThread->stop();
      importThread->join();
      importThread.reset();
    }
    worker_.reset();
  }
  scanStatuses.clear();

  // Names are compared in lower case and without their folder, so a/Hall.las and b/hall.las
  // conflict. This check comes before the shared state is taken and so needs no clean-up.
  std::set<std::wstring> baseNames;
  for (const QvString& file : files)
    if (!baseNames.insert(QvFileSystem::lowercaseBasename(file.view())).second) return Foundation::QV_NAME_CONFLICT;

  // The shared state is this importer's for the whole import; while
  // another importer works on it, this one keeps off.
  if (ImporterProjectState::acquire(this) != Foundation::QV_SUCCESS) return Foundation::QV_IMPORT_RUNNING;
  ImporterProjectState* state = nullptr;
  {
    std::lock_guard<std::mutex> guard(stateLock);
    stateHeld_ = true;
    state = ImporterProjectState::get();
  }
  // Refusals before the project set-up leave the state as it is.
  const auto refuseKeepingState = [&](QvCode code) {
    {
      std::lock_guard<std::mutex> guard(stateLock);
      stateHeld_ = false;
      ImporterProjectState::release(this);
    }
    reset();
    return code;
  };
  state->getProjectState().setViewElementsEnabled(false);
  ImportExport::useConverterTimer.store(0);

  const std::wstring folder = QvFileSystem::parentPath(projectPath.view());
  if (!folder.empty() && !QvFileSystem::isDirectory(folder) && !QvFileSystem::createDirectory(folder, true))
    return refuseKeepingState(Foundation::QV_FOLDER_NOT_CREATED);
  importTempFolder = QvString(QvFileSystem::createTempDirectory(kTempSubfolder));
  if (importTempFolder.isEmpty()) return refuseKeepingState(Foundation::QV_FOLDER_NOT_CREATED);
  // From here reset removes the folder, whichever step refuses or throws.
  tempFolderCreated = true;

  projectFile_ = QvFileSystem::addExtension(projectPath.view(), L".qvp");
  QvString support;
  supportFolder_.clear();
  if (getProjectSupportFolder(QvString(projectFile_), support) == Foundation::QV_SUCCESS || !support.isEmpty()) {
    supportFolder_ = support.str();
    // Looked up before the steps below can make the folder, as afterwards it could not be told
    // whether it was there already.
    supportFolderCreated_ = !QvFileSystem::isDirectory(supportFolder_);
  }

  // From here on, every refusal discards the state.
  const auto refuse = [&](QvCode code, Statuses list) {
    // `list` comes by value: the caller's buildStatusList has run before this reset empties
    // scanStatuses.
    reset();
    statuses = std::move(list);
    return code;
  };
  ImportExport::ImportService::ImportServiceImpl& service = state->getImportService();
  if (!service.setProjectPaths(projectFile_, importTempFolder.str()))
    return refuse(Foundation::QV_FOLDER_NOT_CREATED, {});

  if (QvFileSystem::exists(projectFile_) &&
      ImportExport::takeOverExistingProject(*state, projectFile_) != Foundation::QV_SUCCESS)
    throw ProjectLoadError();

  std::vector<std::wstring> inputs;
  inputs.reserve(files.size());
  for (const QvString& file : files) inputs.push_back(file.str());
  const QvCode prepared = service.prepareImportJob(inputs, scanStatuses);
  if (prepared != Foundation::QV_SUCCESS || service.getAllJobFiles().empty())
    return refuse(Foundation::QV_NOTHING_TO_IMPORT, buildStatusList());
  if (!applySettings(*state, settings)) return refuse(Foundation::QV_INVALID_ARGUMENT, buildStatusList());
  uint64_t requiredMB = 0, availableMB = 0;
  if (!service.checkDiskSpace(requiredMB, availableMB))
    return refuse(Foundation::QV_IMPORT_DISK_SPACE, buildStatusList());
  for (const QvString& file : files)
    if (!QvFileSystem::exists(file.view())) return refuse(Foundation::QV_FILE_NOT_FOUND, {});

  {
    // A cancel that came during the preparation ends the run at once.
    std::lock_guard<std::mutex> stateGuard(stateLock);
    // The flag and the pending cancel are handled under one hold of stateLock. A cancel noted in
    // cancelPending_ is passed on here; a later one finds serviceLive_ set and goes straight to
    // the service, so none falls between the two.
    serviceLive_ = true;
    if (cancelPending_) service.cancel();
  }
  bool started = false;
  {
    std::lock_guard<std::mutex> guard(threadLock);
    worker_ = std::make_unique<ImportWorker>(this, progress, completion, settings.createOverviewMaps);
    importThread = std::make_unique<Foundation::QvThread>(worker_.get());
    started = importThread->start();
    if (!started) {
      importThread.reset();
      worker_.reset();
    }
  }
  return started ? Foundation::QV_SUCCESS : refuse(Foundation::QV_FAILURE, {});
}

bool QvProjectImporter::Impl::applySettings(ImporterProjectState& state, const QvImportFilesSettings& settings) {
  ImportExport::ImportService::ImportServiceImpl& service = state.getImportService();
  ImportExport::PellmarkCloudProject* cloud = service.getCloudProject();
  if (cloud == nullptr) return false;
  QvBuffer<QvString> jobFiles;
  for (const std::wstring& file : service.getJobFiles()) jobFiles.append(QvString(file));
  state.getContainer().configureFiles(jobFiles);

  ImportExport::ImportSettingsHolder& holder = cloud->getSettings();
  ImportExport::ImportFilterSettings& filter = holder.filter();
  filter.rangeClip = settings.rangeClipEnabled != 0 ? 1 : 0;
  if (filter.rangeClip == 0) {
    filter.minRange = 0.0;
    filter.maxRange = 2000.0;
  } else {
    if (settings.rangeMin != kKeep) filter.minRange = double(limitValue(settings.rangeMin));
    if (settings.rangeMax != kKeep) filter.maxRange = double(limitValue(settings.rangeMax));
    // Compares whole numbers: 5 to 6 passes, 5 to 5 is refused, and so is a new minimum of 5
    // against a kept maximum of 5.9, since both have the integer part 5. False makes prepare
    // refuse with QV_INVALID_ARGUMENT.
    if (!integerPartBelow(filter.minRange, filter.maxRange)) return false;
  }
  if (settings.intensityMin != kKeep) filter.minIntensity = limitValue(settings.intensityMin);
  if (settings.intensityMax != kKeep) filter.maxIntensity = limitValue(settings.intensityMax);
  if (!integerPartBelow(filter.minIntensity, filter.maxIntensity)) return false;

  filter.structuredInput = settings.noiseFilterEnabled;
  filter.noiseLevel = int32_t(settings.noiseLevel);
  if (settings.density != kKeep) holder.coordinateSystems().density = int32_t(settings.density);
  filter.filterFlag = settings.filterFlag;

  if (settings.originalCS.isEmpty() && settings.targetCS.isEmpty()) {
    holder.setSourceCoordinateSystem(QvString());
    holder.setTargetCoordinateSystem(QvString());
    return true;
  }
  if (!settings.originalCS.isEmpty()) holder.setSourceCoordinateSystem(settings.originalCS);
  // Read back from the holder, so a source it already had counts when only a target was given.
  // With source A and no target, the target becomes A; with no source from either place, a given
  // target is dropped.
  const QvString source = holder.coordinateSystems().sourceCoordinateSystem;
  if (source.isEmpty()) holder.setTargetCoordinateSystem(QvString());
  else holder.setTargetCoordinateSystem(settings.targetCS.isEmpty() ? source : settings.targetCS);
  return true;
}

void QvProjectImporter::Impl::ImportWorker::run() {
  bool cancelled = false;
  try {
    if (ImporterProjectState* state = ImporterProjectState::get())
      state->getImportService().runImportJob(progress_, [&](bool wasCancelled) { cancelled = wasCancelled; });
  } catch (...) {
    // The completion below still reports the import's end.
  }
  // After the run loop has returned: the completion discards the service
  // that ran it.
  owner_->complete(cancelled, createOverviewMaps_, completion_);
}

void QvProjectImporter::Impl::ImportWorker::stop() { owner_->signalCancel(); }

// Holds `lock` from the first status to the clearing of `running`, so a waiter cannot return
// before the host's callback has. What throws inside is caught step by step, because `running`
// must be cleared for the waiters and the next import.
void QvProjectImporter::Impl::complete(bool cancelled, uint8_t createOverviewMaps, const Completion& completion) {
  std::unique_lock<std::mutex> guard(lock);
  QvCode code = Foundation::QV_FAILURE;
  Statuses list;
  try {
    ImporterProjectState* state = ImporterProjectState::get();
    ImportExport::PellmarkCloudProject* cloud =
        state != nullptr ? state->getImportService().getCloudProject() : nullptr;
    bool success = false;
    if (cloud != nullptr) {
      const ImportExport::ImportStatusManager scans(cloud->getStatusManager());
      for (size_t i = 0; i < scans.size(); ++i) {
        const std::wstring name = scans.getImportScanName(i);
        const QvCode status = scans.getImportStatus(name);
        scanStatuses[name] = status;
        // One converted scan is enough to save the project. Of three scans with one success, the
        // project is saved and, if that works, the code is QV_SUCCESS and the list carries the two
        // failures.
        if (status == Foundation::QV_SUCCESS) success = true;
      }
    }
    bool saved = false;
    if (success) {
      ImportExport::ImportPhaseClock::stamp(ImportExport::ImportPhaseClock::SAVE_START);
      // Saving is tried after a cancel too, so scans that were already converted are kept; the
      // code still becomes QV_CANCELLED below.
      saved = state->getImportService().saveImportedProject(createOverviewMaps != 0);
      ImportExport::ImportPhaseClock::stamp(ImportExport::ImportPhaseClock::SAVE_END);
    }
    if (!success) {
      code = cancelled ? Foundation::QV_CANCELLED : Foundation::QV_CONVERSION_FAILED;
    } else if (!saved) {
      code = cancelled ? Foundation::QV_CANCELLED : Foundation::QV_FAILURE;
    } else {
      code = cancelled ? Foundation::QV_CANCELLED : Foundation::QV_SUCCESS;
      list = buildStatusList();
    }
  } catch (...) {
    code = Foundation::QV_FAILURE;
    list.clear();
  }
  try {
    // Done before the callback, so the import's hold on the shared state and its temporary folder
    // are dealt with when the host is called; the list above is a copy and survives the clearing.
    reset();
  } catch (...) {
    // Nothing of the import is left to report on.
  }
  ImportExport::ImportPhaseClock::stamp(ImportExport::ImportPhaseClock::COMPLETION);
  deliver(completion, code, list);
  running.store(false);
  // The notify after the unlock still needs `finished` alive, which the destructor ensures by
  // joining this thread first.
  guard.unlock();
  finished.notify_all();
}

void QvProjectImporter::Impl::signalCancel() {
  std::lock_guard<std::mutex> guard(stateLock);
  // The preparation is still under way, or the import is already at its end: there is no service
  // to reach, so the wish is kept for prepare, and mainImport clears it when a new import begins.
  if (!serviceLive_) {
    cancelPending_ = true;
    return;
  }
  if (ImporterProjectState* state = ImporterProjectState::get()) state->getImportService().cancel();
}

void QvProjectImporter::Impl::cancel() {
  if (!running.load()) return;
  signalCancel();
  waitTillFinished();
}

void QvProjectImporter::Impl::waitTillFinished() {
  std::unique_lock<std::mutex> guard(lock);
  finished.wait(guard, [&] { return !running.load(); });
}

// ---- QvProjectImporter ----

QvProjectImporter::QvProjectImporter(const QvString& projectPath) : impl_(new Impl(projectPath)) {}

QvProjectImporter::~QvProjectImporter() { delete impl_; }

void QvProjectImporter::importFiles(const QvBuffer<QvString>& files, const QvImportFilesSettings& settings,
                                    ProgressFunction progress, CompletionFunction completion) {
  Impl::Completion wrapped;
  if (completion != nullptr) wrapped = completion;
  impl_->mainImport(files, settings, progress, wrapped);
}

QvCode QvProjectImporter::importFilesSynchronously(const QvBuffer<QvString>& files,
                                                   const QvImportFilesSettings& settings,
                                                   QvBuffer<QvScanImportStatus>& statuses, ProgressFunction progress) {
  QvCode result = Foundation::QV_FAILURE;
  // The lambda writes to this frame's variables by reference, which holds only because the wait
  // below keeps the frame until the worker has delivered. A refusal has called it already on this
  // thread, so there is nothing to wait for.
  const Impl::Completion store = [&](QvCode code, const Impl::Statuses& reported) {
    result = code;
    statuses = reported;
  };
  if (impl_->mainImport(files, settings, progress, store)) impl_->waitTillFinished();
  return result;
}

void QvProjectImporter::cancel() { impl_->cancel(); }

void QvProjectImporter::waitTillFinished() { impl_->waitTillFinished(); }

void QvProjectImporter::addCustomPluginPath(const QvString& folder) {
  // Only while no import uses the shared state: the running import's list
  // is not changed under it.
  if (ImporterProjectState::acquire(&pluginPathUser) != Foundation::QV_SUCCESS) return;
  if (ImporterProjectState* state = ImporterProjectState::get())
    state->getImportService().addCustomPluginPath(folder.str());
  ImporterProjectState::release(&pluginPathUser);
}

}  // namespace Korveth::Nexmora::Data
