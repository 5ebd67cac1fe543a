/*
 * Takes the points of one scan as a stream, has them processed into a scan file and has that scan
 * indexed in the background. create sets up the processor, the progress records and a temporary
 * folder; points may then be added until start, which runs the processor on the caller's thread
 * and queues an index task on the host's queue or one of its own. Callbacks hold the shared Core
 * rather than the importer, and the outcome of a started import goes through Core::finish, which
 * reports once. wait and cancel work on the queued task, and the destructor stops it first.
 */
#include "QvScanDataStreamImporter.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <new>
#include <numbers>
#include <utility>

#include "import/QvScanDataStreamImporterImpl.h"
#include "importlibrary/PointCloudFilter.h"
#include "platform/common/QvRotationMatrix.h"
#include "platform/common/QvTransform.h"
#include "platform/common/QvUtf8.h"
#include "platform/filesystem/QvFileSystem.h"
#include "platform/spatialreference/QvSpatialReferenceUtils.h"

namespace Korveth::Nexmora::Data {

using namespace Foundation;
using namespace ImportExport;

namespace {

constexpr const wchar_t* kTempSubfolder = L"Korveth\\ORVANE";
// The intermediate shot files of a scan (its scan file and side files are
// kStreamedScanFileExtensions).
constexpr const wchar_t* kIntermediateExtensions[] = {L".temp16", L".temp27"};

// What a file is apart from its name: an inode number is unique only within its device, so both
// parts are needed. A file rewritten in place keeps its identity.
struct FileIdentity {
  dev_t device;
  ino_t inode;
};

// lstat looks at a symbolic link itself, not at its target, so the link is what gets remembered
// and compared. False means the file could not be examined, for example because it has gone.
bool identify(const std::wstring& path, FileIdentity& identity) {
  struct stat st {};
  if (::lstat(toUtf8(path).c_str(), &st) != 0) return false;
  identity = {st.st_dev, st.st_ino};
  return true;
}

bool endsWith(const std::wstring& text, const wchar_t* suffix) {
  const std::wstring_view s(suffix);
  return text.size() >= s.size() && text.compare(text.size() - s.size(), s.size(), s) == 0;
}

// Whether `file` (a name in the output folder) is one of the files an import
// of scan `name` writes: exactly "<name>" with a scan-file extension, or
// "<name>_inter..." with an intermediate extension. Names compare exactly.
bool isScanFile(const std::wstring& file, const std::wstring& name) {
  for (const wchar_t* ext : kStreamedScanFileExtensions)
    if (file == name + ext) return true;
  const std::wstring inter = name + L"_inter";
  if (file.size() > inter.size() && file.compare(0, inter.size(), inter) == 0) {
    // For scan Hall the prefix Hall_inter has 10 characters and .temp16 has 7, so a match needs
    // more than 16: Hall_inter.temp16 (17) and Hall_inter3.temp27 (18) pass. Hall2_inter.temp16
    // fails at the prefix and is left to scan Hall2.
    for (const wchar_t* ext : kIntermediateExtensions)
      if (endsWith(file, ext) && file.size() > inter.size() + std::wcslen(ext) - 1) return true;
  }
  return false;
}

}  // namespace

// ---- The shared record ----

struct QvScanDataStreamImporter::Impl::Core {
  // Core is held through shared_ptr by the importer, the progress updater's callback and the index
  // task's callback, so a late report still finds its data. It keeps no reference to the importer
  // itself.
  std::wstring name;
  std::shared_ptr<ImportStatusManager> statusManager;
  std::shared_ptr<ImportStatusData> importData;
  std::wstring outputFolder;
  std::wstring tempFolder;
  // The files named like this scan's own that were there before the import:
  // a cancel leaves them.
  std::map<std::wstring, FileIdentity> existingFiles;
  ProgressCallback progress;
  CompletionCallback completion;
  NotifyCallback notify;
  std::mutex progressMutex;
  uint8_t highestProgress = 0;
  std::atomic<bool> finished{false};

  // Must run before the processor writes anything: what it finds counts as there before the
  // import, and what it misses would be removed on a cancel.
  void rememberExistingFiles() {
    for (const std::wstring& file : QvFileSystem::listFilenames(outputFolder)) {
      FileIdentity identity{};
      if (isScanFile(file, name) && identify(QvFileSystem::combine(outputFolder, file), identity))
        existingFiles.emplace(file, identity);
    }
  }

  // Removes the files this import made in the output folder.
  void removeScanFiles() {
    if (outputFolder.empty()) return;
    for (const std::wstring& file : QvFileSystem::listFilenames(outputFolder)) {
      if (!isScanFile(file, name)) continue;
      const std::wstring path = QvFileSystem::combine(outputFolder, file);
      FileIdentity identity{};
      if (!identify(path, identity)) continue;
      // The same name and the same identity as before the import mean the file is not this
      // import's to remove. A name that was there but now has another inode was made since, so it
      // goes.
      const auto before = existingFiles.find(file);
      if (before != existingFiles.end() && before->second.device == identity.device &&
          before->second.inode == identity.inode)
        continue;
      QvFileSystem::remove(path);
    }
  }

  // Removes the temporary folder, only when it is one this library made, and
  // the shared levels above it once they are empty.
  void removeTempFolder() { QvFileSystem::removeTempDirectory(tempFolder, kTempSubfolder); }

  void onProgress(QvIOStatus& status) {
    {
      // The host sees the import's progress never going back (a stage that
      // starts again from 0 does not lower it).
      std::lock_guard<std::mutex> lock(progressMutex);
      // After a report of 40, a stage that restarts at 5 is shown as 40, and each per-scan figure
      // below 40 is raised to it as well.
      highestProgress = std::max(highestProgress, status.getTotalProgress());
      status.setTotalProgress(highestProgress);
      for (size_t i = 0; i < status.size(); ++i)
        status.setProgress(i, std::max(status.getAllProgress()[i].progress, highestProgress));
    }
    try {
      if (progress) progress(status);
      if (notify) notify();
    } catch (...) {
      // A progress callback must not throw; it cannot end the import.
    }
  }

  void complete(QvCode code) {
    try {
      if (completion) completion(QvScanImportStatus{QvString(name), code});
    } catch (...) {
      // A completion callback must not throw.
    }
  }

  // The end of the import, whatever its outcome; runs once.
  void finish(QvCode code) {
    // The index task, wait, stopTask and start can all get here, some at the same time. The first
    // caller's code stands and the rest do nothing; that is why stopTask may call it twice.
    if (finished.exchange(true)) return;
    if (code == QV_SUCCESS) {
      // A success counts only if the scan file is really there; otherwise it becomes QV_FAILURE
      // before anything is recorded.
      const std::wstring path = importData->getOutputScanPath();
      if (path.empty() || !QvFileSystem::exists(path)) code = QV_FAILURE;
    }
    // Only a cancel removes the scan's files here; after a failure they stay.
    if (code == QV_CANCELLED) removeScanFiles();
    statusManager->addImportStatus(name, code);
    importData->setResultCode(code);
    removeTempFolder();
    complete(code);
  }
};

// ---- Creation ----

QvSharedPtr<QvScanDataStreamImporter> QvScanDataStreamImporter::create(const QvString& outputFolder,
                                                                       const QvScanMetadata& metadata,
                                                                       const QvScanImportOptions& options, QvCode& code,
                                                                       std::shared_ptr<Dispatch::QvTaskQueue>& queue,
                                                                       NotifyCallback notify) {
  return Impl::create(outputFolder, metadata, options, code, queue, std::move(notify), {});
}

QvSharedPtr<QvScanDataStreamImporter> QvScanDataStreamImporter::Impl::create(
    const QvString& outputFolder, const QvScanMetadata& metadata, const QvScanImportOptions& options, QvCode& code,
    std::shared_ptr<Dispatch::QvTaskQueue>& queue, NotifyCallback notify, Parts parts) {
  // Stands until there is a handle, so running out of memory on the way reports this code. A
  // failed init is different: the handle is returned with `made`, and addPoints and start then
  // refuse for want of a processor.
  code = QV_OUT_OF_MEMORY;
  try {
    std::unique_ptr<Impl> impl(new Impl());
    impl->makeIndexer_ = std::move(parts.makeIndexer);
    if (!parts.makeProcessor) parts.makeProcessor = createScanDataStreamProcessor;
    impl->makeProcessor_ = std::move(parts.makeProcessor);
    QvCode made = QV_FAILURE;
    impl->init(outputFolder, metadata, options, made, queue, std::move(notify));
    auto* importer = new QvScanDataStreamImporter(impl.get());
    impl.release();
    QvSharedPtr<QvScanDataStreamImporter> handle(importer);
    if (handle) code = made;
    return handle;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

void QvScanDataStreamImporter::Impl::init(const QvString& outputFolder, const QvScanMetadata& metadata,
                                          const QvScanImportOptions& options, QvCode& code,
                                          std::shared_ptr<Dispatch::QvTaskQueue>& queue, NotifyCallback notify) {
  metadata_ = metadata;
  options_ = options;
  core_ = std::make_shared<Core>();
  core_->name = metadata.name.str();
  core_->outputFolder = outputFolder.str();
  core_->statusManager = std::make_shared<ImportStatusManager>();
  progressManager_ = std::make_shared<ConvertProgressManager>();
  scanDataByName_ = std::make_shared<QvPointCloudIndexTask::ScanMap>();
  hostQueue_ = queue;

  core_->importData = core_->statusManager->getOrCreateImportData(core_->name);
  if (!core_->importData) {
    code = QV_FAILURE;
    return;
  }
  processor_ = makeProcessor_(metadata_);
  if (!processor_) {
    code = QV_FAILURE;
    return;
  }
  core_->rememberExistingFiles();
  fillScanImportData();
  initImportStatusData();
  PointCloudProcessor& processor = processor_->getProcessor();
  processor.setInput(scanImportData_);
  processor.setImportData(core_->importData);
  setUpCoordinateSystem();
  core_->notify = std::move(notify);
  registerScan();

  const std::wstring& cs = metadata_.coordinateSystem.str();
  if (!cs.empty()) {
    bool projected = false;
    bool linear = false;
    double factor = 1.0;
    // The factor is used only for a linear system and when it is finite and above zero; otherwise
    // unitScale_ keeps its initial value. A factor of 0.3048 is what addPoints then hands to the
    // processor with each buffer.
    if (QvSpatialReferenceUtils::getInstance().getCoordinateSystemInfo(cs, projected, linear, factor) == QV_SUCCESS &&
        linear && std::isfinite(factor) && factor > 0.0)
      unitScale_ = factor;
  }
  code = QV_SUCCESS;
}

void QvScanDataStreamImporter::Impl::fillScanImportData() {
  ScanImportData& s = scanImportData_;
  s.scanName = core_->name;
  s.sourcePath.clear();
  s.convert = s.streamedStructured = metadata_.structured != 0 ? 1 : 0;
  s.report = 1;
  ScanConversionSettings& settings = s.settings;
  settings.noiseFilterOn = options_.noiseFilterLevel != 100 ? 1 : 0;
  if (settings.noiseFilterOn != 0) settings.noiseLevel = options_.noiseFilterLevel;
  // A negative limit means not given and keeps the default. With rangeMax 50 and rangeMin -1
  // clipping is on, maxRange becomes 50 and minRange is untouched; with both negative it is off.
  settings.rangeClipOn = options_.rangeMax >= 0.0 || options_.rangeMin >= 0.0 ? 1 : 0;
  if (options_.rangeMax >= 0.0) settings.maxRange = options_.rangeMax;
  if (options_.rangeMin >= 0.0) settings.minRange = options_.rangeMin;
  if (options_.intensityMax >= 0) settings.maxIntensity = float(options_.intensityMax);
  if (options_.intensityMin >= 0) settings.minIntensity = float(options_.intensityMin);
  settings.filterFlag = options_.filterFlag;
  settings.density = options_.density;
  settings.sourceCoordinateSystem = metadata_.coordinateSystem.str();
  settings.targetCoordinateSystem = options_.targetCS.str();
  settings.lastSettingsFlag = 1;
  s.transform[0] = s.transform[1] = s.transform[2] = 1.0;
}

void QvScanDataStreamImporter::Impl::initImportStatusData() {
  ImportStatusData& data = *core_->importData;
  double sixteen[16];
  // Row by row: element (1, 2) goes to index 1 * 4 + 2 = 6, the layout fromRowMajor takes.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) sixteen[r * 4 + c] = metadata_.transform(r, c);
  const QvTransform transform = QvTransform::fromRowMajor(sixteen);
  const QvVector3T<double> euler = transform.getRotation().toEulerAngle();
  const QvVector3T<double> translation = transform.getTranslation();
  data.eulerAngles = {euler.x, euler.y, euler.z};
  data.translation = {translation.x, translation.y, translation.z};
  data.rowCount = metadata_.rowCount;
  data.columnCount = metadata_.columnCount;

  const std::wstring temp = QvFileSystem::createTempDirectory(kTempSubfolder);
  if (temp.empty()) return;
  data.setTempFolder(temp);
  data.setOutputFolder(core_->outputFolder);
  core_->tempFolder = data.getTempFolder();

  data.terrestrial = metadata_.scanType == QV_SCAN_TYPE_TERRESTRIAL;
  data.pointFormat = metadata_.pointFormat;
  // The extents start inverted, each low end high and each high end low, so a running minimum and
  // maximum take over the first value: the smaller of 999999 and 12.5 is 12.5.
  data.rangeLow = 999999.0f;
  data.rangeHigh = -999999.0f;
  data.counterA = data.counterB = 0;
  data.filled = 1;
  data.maxAzimuth = -std::numbers::pi;
  data.minAzimuth = std::numbers::pi;
  data.maxElevation = -std::numbers::pi / 2;
  data.minElevation = std::numbers::pi / 2;
  data.coordinateSystem = metadata_.coordinateSystem.str();
  data.structured = metadata_.structured;
}

void QvScanDataStreamImporter::Impl::setUpCoordinateSystem() {
  const std::wstring& cs = metadata_.coordinateSystem.str();
  // A missing, unknown or refused system is no error: no coordinate filter is set and the import
  // goes on without one.
  if (cs.empty() || QvSpatialReferenceUtils::getInstance().isValidCoordinateSystem(cs) != QV_SUCCESS) return;
  auto filter = std::make_shared<CoordinateReferenceSystemFilter>();
  if (!filter->setCoordinateSystem(cs, options_.targetCS.str())) return;
  core_->importData->crsFilter = filter;
  processor_->getProcessor().setPointCloudFilter(filter);
}

void QvScanDataStreamImporter::Impl::registerScan() {
  (*scanDataByName_)[core_->name] = scanImportData_;
  progressManager_->addScans({scanImportData_}, core_->importData->getOutputFolder());
  timer_ = std::make_shared<QvTimer>();
  timer_->start();
  std::shared_ptr<Core> core = core_;
  progressUpdater_ = std::make_shared<ConvertProgressUpdater>(progressManager_->getProgressForScan(core_->name), timer_,
                                                              [core](QvIOStatus& s) { core->onProgress(s); });
  processor_->getProcessor().setConvertProgressUpdater(progressUpdater_);
  progressUpdater_->setCurrentStage(ConvertProgressInfo::STAGE_READING);
}

// ---- The import ----

QvCode QvScanDataStreamImporter::Impl::addPoints(const QvPointBuffer& points) {
  if (!processor_ || started_) return QV_FAILURE;
  return processor_->addPoints(points, unitScale_);
}

void QvScanDataStreamImporter::Impl::start(ProgressCallback progress, CompletionCallback completion) {
  if (!processor_ || started_) {
    // Nothing to start, or started before: this call changes nothing.
    try {
      if (completion) completion(QvScanImportStatus{metadata_.name, QV_FAILURE});
    } catch (...) {
    }
    return;
  }
  started_ = true;
  core_->progress = std::move(progress);
  core_->completion = std::move(completion);
  // Runs here on the caller's thread, so startImport returns only after this stage. If it fails,
  // no task is made, and the completion has been called by the time start returns.
  if (processor_->getProcessor().processScan() != 0) {
    core_->finish(core_->importData->getResultCode());
    return;
  }
  core_->statusManager->addImportStatus(core_->name, QV_SUCCESS);
  std::shared_ptr<Core> core = core_;
  auto task = std::make_shared<QvPointCloudIndexTask>(
      core_->statusManager, progressManager_, progressUpdater_, scanDataByName_,
      [core](QvCode code) { core->finish(code); }, makeIndexer_);
  std::shared_ptr<Dispatch::QvTaskQueue> queue = hostQueue_;
  if (!queue) {
    ownQueue_ = Dispatch::QvTaskQueue::createQueue(0, Dispatch::QvTaskQueue::kNormalPriority);
    queue = ownQueue_;
  }
  {
    // Stored before the task is queued, so a wait or cancel from another thread finds it as soon
    // as it can run. If the queue refuses it, it is taken back and the import ends as a failure.
    std::lock_guard<std::mutex> lock(taskMutex_);
    indexTask_ = task;
  }
  if (!queue || !queue->addTask(task)) {
    {
      std::lock_guard<std::mutex> lock(taskMutex_);
      indexTask_.reset();
    }
    core_->finish(QV_FAILURE);
  }
}

// Hands out a shared copy, so callers wait on the task without holding taskMutex_ and it lives on
// even if another thread releases it.
std::shared_ptr<QvPointCloudIndexTask> QvScanDataStreamImporter::Impl::currentTask() const {
  std::lock_guard<std::mutex> lock(taskMutex_);
  return indexTask_;
}

void QvScanDataStreamImporter::Impl::releaseTask(const std::shared_ptr<QvPointCloudIndexTask>& task) {
  std::lock_guard<std::mutex> lock(taskMutex_);
  if (indexTask_ == task) indexTask_.reset();
}

QvCode QvScanDataStreamImporter::Impl::wait() {
  const std::shared_ptr<QvPointCloudIndexTask> task = currentTask();
  if (!task) return QV_FAILURE;
  task->waitTillFinished();
  // Taken out of its queue by someone else (the queue went away): it never
  // ran, so its outcome is told here.
  if (task->getTaskState() == Dispatch::QV_TASK_CANCELLED) core_->finish(QV_CANCELLED);
  releaseTask(task);
  // Success means that the task has ended, not that the scan was imported; that outcome goes to
  // the completion. With the task released, a second call returns QV_FAILURE.
  return QV_SUCCESS;
}

bool QvScanDataStreamImporter::Impl::stopTask(const std::shared_ptr<QvPointCloudIndexTask>& task,
                                              bool waitWhenDecided) {
  // A refused request means the task's outcome is already decided. cancel then returns without
  // waiting, while the destructor passes true and waits, because it is about to free what the task
  // uses.
  if (!task->requestCancel()) {
    if (waitWhenDecided) task->waitTillFinished();
    return false;
  }
  const std::shared_ptr<Dispatch::QvTaskQueue>& queue = hostQueue_ ? hostQueue_ : ownQueue_;
  // A task still waiting never runs: its outcome is told here.
  if (queue && queue->removeTask(task)) core_->finish(QV_CANCELLED);
  task->waitTillFinished();
  if (task->getTaskState() == Dispatch::QV_TASK_CANCELLED) core_->finish(QV_CANCELLED);
  return true;
}

QvCode QvScanDataStreamImporter::Impl::cancel() {
  const std::shared_ptr<QvPointCloudIndexTask> task = currentTask();
  if (!task || !stopTask(task, false)) return QV_FAILURE;
  releaseTask(task);
  return QV_SUCCESS;
}

QvScanDataStreamImporter::Impl::~Impl() {
  if (const std::shared_ptr<QvPointCloudIndexTask> task = currentTask()) stopTask(task, true);
  indexTask_.reset();
  // The processor lets go of its temporary files before their folder goes.
  processor_.reset();
  // core_ is null when init was never reached. For an import that was never started this is where
  // its folder goes, since finish did not run.
  if (core_) core_->removeTempFolder();
  // Let go after the task has been stopped, since stopTask needs the queue to take a waiting task
  // out.
  ownQueue_.reset();
}

// ---- Queries ----

std::shared_ptr<ImportStatusData> QvScanDataStreamImporter::Impl::getScanImportData(const QvString& name) const {
  return core_ ? core_->statusManager->getImportData(name.str()) : nullptr;
}

double QvScanDataStreamImporter::Impl::getProgress() const {
  if (!progressManager_) return 0.0;
  return std::clamp(progressManager_->getTotalProgress(), 0.0, 100.0);
}

// The pointer is a bare one into this importer's progress records, so a caller must not keep it
// past the importer.
ConvertProgressInfo* QvScanDataStreamImporter::Impl::getProgressInfo() const {
  return progressManager_ ? progressManager_->getProgressForScan(core_->name) : nullptr;
}

const std::wstring& QvScanDataStreamImporter::Impl::getTempFolder() const noexcept { return core_->tempFolder; }

const std::shared_ptr<ImportStatusManager>& QvScanDataStreamImporter::Impl::getStatusManager() const noexcept {
  return core_->statusManager;
}

// ---- The exported class ----

QvScanDataStreamImporter::~QvScanDataStreamImporter() { delete impl_; }

QvCode QvScanDataStreamImporter::importPoints(const QvPointBuffer& points) { return impl_->addPoints(points); }

void QvScanDataStreamImporter::startImport(ProgressCallback progress, CompletionCallback completion) {
  impl_->start(std::move(progress), std::move(completion));
}

QvCode QvScanDataStreamImporter::waitTillFinished() { return impl_->wait(); }

QvCode QvScanDataStreamImporter::cancel() { return impl_->cancel(); }

double QvScanDataStreamImporter::getProgress() const { return impl_->getProgress(); }

}  // namespace Korveth::Nexmora::Data
