/*
 * Sorts the files of an import into jobs, runs converters over them and adds the resulting scans
 * to the engine's project. ConversionContainer holds transforms, text settings and factories, and
 * reset builds a new PellmarkCloudProject, so configuring and adding jobs come after it and
 * startConversion last. With timers on, batches run on a converter and thread of their own beside
 * the main converter; with timers off, only the main converter runs. Polling copies the
 * converter's progress into the job records, and finishing a record renders previews and adds its
 * files to the engine. ImportConverterMutex covers starting, stopping and cancelling the main
 * converter.
 */
#include "import/ConversionContainer.h"

#include <algorithm>
#include <cmath>

#include "annotations/QvProjectInfoMgr.h"
#include "import/ImportPhaseClock.h"
#include "import/PointFileCoordinateSystem.h"
#include "import/PointFileKind.h"
#include "import/ProjectFileWorkers.h"
#include "importlibrary/E57PointCloudProcessor.h"
#include "importlibrary/ImportUtils.h"
#include "importlibrary/PointCloudConverter.h"
#include "package/ProjectPackage.h"
#include "platform/engine/PreviewImage.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "platform/filesystem/QvFileSystem.h"
#include "project/QvProjectData.h"

namespace Korveth::Nexmora::ImportExport {

using Foundation::QvBuffer;
using Foundation::QvCode;
using Foundation::QvFileSystem;
using Foundation::QvString;

// Shared by all projects of the process and not recursive. stopConverterLocked and
// joinConverterThreadLocked expect it to be held; the batch converter is handled without it.
std::mutex ImportConverterMutex;
// Nonzero: timers poll and batches run. Zero: no timer callback is installed, no batch is started,
// and progress moves only when pollProgress is called directly. It is read anew at several steps,
// so it should not change during an import.
std::atomic<uint8_t> useConverterTimer{1};

namespace {

// Used both to create and to remove a temporary folder; the two calls must agree on it.
constexpr const wchar_t* kTempSubfolder = L"Korveth/ORVANE";
constexpr int kPreviewSide = 300;
// Used when no E57 file yields a positive range.
constexpr int kDefaultMaxRange = 300;

// Scan transforms are keyed by this form, so a lookup ignores the case of the scan name.
std::wstring lowerName(const std::wstring& name) { return QvString(name).toLower().str(); }

// A scan of an older subversion is in the project all the same and counts as added.
bool isAddedCode(QvCode code) { return code == Foundation::QV_SUCCESS || code == Foundation::QV_OLDER_SCAN_SUBVERSION; }

// The import library's converter behind the pipeline's interface.
class LibraryConverter final : public ConverterDriver {
 public:
  explicit LibraryConverter(ImportStatusManager& statusManager) : converter_(statusManager) {}
  Foundation::QvIThreadWorker& worker() override { return converter_; }
  void setOutputDirectory(const std::wstring& folder) override { converter_.setOutputDirectory(folder); }
  void setTempDirectory(const std::wstring& folder) override { converter_.setTempDirectory(folder); }
  void addUnconvertedScan(const ScanImportData& entry) override { converter_.addUnconvertedScan(entry); }
  void removeTempFiles() override { converter_.removeTempFiles(); }
  bool isPaused() const override { return converter_.isPaused(); }
  double getProgress() const override { return converter_.getProgress(); }
  int getTotalProgress() const override { return converter_.getTotalProgress(); }
  uint64_t getRemainingTime() const override { return converter_.getRemainingTime(); }
  uint64_t getTotalRemainingTime() const override { return converter_.getTotalRemainingTime(); }
  void cancel() override { converter_.cancel(); }
  int getCurrentImportingScanIndex() const override { return converter_.getCurrentImportingScanIndex(); }
  std::vector<std::wstring> getConvertedFilesByScanIndex(int index) const override {
    return converter_.getConvertedFilesByScanIndex(index);
  }
  QvCode getScanIndexStatusByName(const std::wstring& name) const override {
    return converter_.getScanIndexStatusByName(name);
  }
  std::wstring getScanName(int index) const override {
    // An index without an entry gives an empty name rather than a null dereference.
    const ScanImportData* entry = converter_.getScanEntry(index);
    return entry != nullptr ? entry->scanName : std::wstring();
  }

 private:
  PointCloudConverter converter_;
};

}  // namespace

std::unique_ptr<ConverterDriver> makeLibraryConverter(ImportStatusManager& statusManager) {
  return std::make_unique<LibraryConverter>(statusManager);
}

// ---- job record ----

ConversionJob::ConversionJob(ConversionContainer* owner, const std::wstring& name, const std::wstring& path,
                             const ScanImportData& importSettings)
    : container(owner),
      fileKind(classifyPointFileName(QvString(path))),
      scanName(name),
      sourcePath(path),
      settings(importSettings),
      sourceFolder(QvFileSystem::parentPath(path)) {
  // The settings passed in may be shared by several files, so this job's copy gets its own name
  // and path.
  settings.scanName = name;
  settings.sourcePath = path;
  // A path that is not a regular file gives -1, which ends up as size 0, the same as an empty
  // file.
  const int64_t size = QvFileSystem::isFile(path) ? QvFileSystem::fileSize(path) : -1;
  fileSize = size > 0 ? uint64_t(size) : 0;
}

// ---- project inputs ----

// ---- cloud project ----

PellmarkCloudProject::PellmarkCloudProject(ConversionContainer* container, Data::QvProjectData* projectState,
                                           const std::wstring& projectPath, const std::wstring& outputFolder,
                                           const std::wstring& tempFolder, ConverterFactory factory)
    : container_(container),
      projectPath_(projectPath),
      batchTimer_(std::make_unique<Foundation::QvCallbackTimer>()),
      refreshTimer_(std::make_unique<Foundation::QvCallbackTimer>()),
      statusManager_(std::make_unique<ImportStatusManager>()),
      settings_(std::make_unique<ImportSettingsHolder>()),
      outputFolder_(outputFolder),
      tempFolder_(tempFolder.empty() ? QvFileSystem::createTempDirectory(kTempSubfolder) : tempFolder),
      projectState_(projectState),
      factory_(factory ? std::move(factory) : ConverterFactory(makeLibraryConverter)) {
  // The flag is read once here: a project built with it at 0 has timers without callbacks for its
  // whole life.
  if (useConverterTimer.load() != 0) {
    refreshTimer_->setCallback([this] { pollProgress(); });
    batchTimer_->setCallback([this] { onBatchTimer(); });
  }
}

PellmarkCloudProject::~PellmarkCloudProject() {
  // Timers and threads stop before the lists are cleared, because the polling code walks them. The
  // raw pointer lists then go before allJobs_, which holds the handles.
  stopBatch();
  refreshTimer_->stop();
  {
    std::lock_guard<std::mutex> lock(ImportConverterMutex);
    stopConverterLocked();
  }
  convertJobs_.clear();
  scanJobs_.clear();
  projectJobs_.clear();
  batches_.clear();
  allJobs_.clear();
  settings_.reset();
  refreshTimer_.reset();
  batchTimer_.reset();
  // A temporary folder of ours goes with its levels when they are empty;
  // any other folder given as the temporary folder goes alone.
  if (!tempFolder_.empty() && !QvFileSystem::removeTempDirectory(tempFolder_, kTempSubfolder))
    QvFileSystem::removeAll(tempFolder_);
}

// Files the grid of kinds marks as scans or projects wait for startConversion; the rest become
// conversion jobs, and those of one call form one batch. Null handles are skipped.
void PellmarkCloudProject::addJobs(std::vector<ConversionJobHandle> jobs) {
  std::vector<ConversionJob*> batch;
  for (ConversionJobHandle& handle : jobs) {
    if (!handle) continue;
    // Taken before the handle is moved into allJobs_; the other lists refer to the job by this
    // pointer.
    ConversionJob* job = handle.get();
    allJobs_.push_back(std::move(handle));
    if (job->fileKind == POINT_FILE_SCAN) {
      scanJobs_.push_back(job);
    } else if (job->fileKind == POINT_FILE_PROJECT) {
      projectJobs_.push_back(job);
    } else {
      convertJobs_.push_back(job);
      batch.push_back(job);
    }
  }
  if (!batch.empty()) {
    batches_.push_back(std::move(batch));
    const int newIndex = int(batches_.size()) - 1;
    // Starts at once only when nothing runs and this batch is next in line: with batch 0 ended,
    // batch 1 starts here. While a batch is running, finishBatch picks up the new one later. With
    // timers off the batch is prepared but not started.
    if (!batchRunning_ && batchIndex_ + 1 == newIndex) {
      batchIndex_ = newIndex;
      if (prepareBatch(batches_[size_t(newIndex)]) && useConverterTimer.load() != 0) startBatch();
    }
  }
  convertCount_ = int(convertJobs_.size());
  allCount_ = int(allJobs_.size());
}

// Such a job joins no batch, and with needsConversion at 0 the main converter gets it with the
// convert flag off. endCancelledConversion leaves it out of the cancelled inputs for the same
// reason.
void PellmarkCloudProject::addConvertedJob(ConversionJobHandle handle) {
  if (!handle) return;
  handle->needsConversion = 0;
  convertJobs_.push_back(handle.get());
  allJobs_.push_back(std::move(handle));
  convertCount_ = int(convertJobs_.size());
  allCount_ = int(allJobs_.size());
}

ScanImportData PellmarkCloudProject::makeEntry(const ConversionJob& job, uint8_t convert, uint8_t report) const {
  ScanImportData entry = job.settings;
  entry.scanName = job.scanName;
  entry.sourcePath = job.sourcePath;
  entry.convert = convert;
  entry.report = report;
  const auto it = scanTransforms_.find(lowerName(job.scanName));
  if (it != scanTransforms_.end()) {
    entry.hasTransform = 1;
    entry.transform = it->second;
  } else {
    // Cleared explicitly, so that a flag already set in the job's settings does not pass without a
    // transform of this project.
    entry.hasTransform = 0;
  }
  return entry;
}

bool PellmarkCloudProject::addToEngine(ConversionJob& job, const std::wstring& file) {
  // Without an engine project there is nothing to add to, and the file counts as added.
  if (projectState_ == nullptr) return true;
  QvCode code = Foundation::QV_FAILURE;
  // Success needs both a scan object and an accepting code.
  const bool added = projectState_->addScanFile(file, code, true) != nullptr && isAddedCode(code);
  if (added) return true;
  // No scan came back although the code says success, so a failure code is chosen by whether the
  // file exists.
  if (isAddedCode(code)) code = QvFileSystem::exists(file) ? Foundation::QV_FAILURE : Foundation::QV_FILE_NOT_FOUND;
  job.status = CONVERSION_FAILED;
  if (auto data = statusManager_->getImportData(job.scanName)) data->setResultCode(code);
  statusManager_->addImportStatus(job.scanName, code);
  return false;
}

// One project file can stand for several scans; the job is done only when each of them was added.
void PellmarkCloudProject::addProjectInput(ConversionJob& job) {
  QvCode code = Foundation::QV_FAILURE;
  const std::vector<std::wstring> files = ImportService::readProjectInputScans(job.sourcePath, code);
  if (files.empty()) {
    // Nothing of it can be added: the input fails alone.
    job.status = CONVERSION_FAILED;
    statusManager_->addImportStatus(job.scanName,
                                    code == Foundation::QV_SUCCESS ? Foundation::QV_FILE_NOT_FOUND : code);
    return;
  }
  bool all = true;
  // addToEngine stands left of && so that it runs for each file: if the second of three fails, the
  // third is still added while the result stays false.
  for (const std::wstring& file : files) all = addToEngine(job, file) && all;
  if (all) job.status = CONVERSION_DONE;
}

void PellmarkCloudProject::startConversion() {
  finished_ = false;
  // A cancelled project starts nothing and stays unfinished.
  if (cancelled_) return;
  for (ConversionJob* job : scanJobs_)
    if (addToEngine(*job, job->sourcePath)) job->status = CONVERSION_DONE;
  for (ConversionJob* job : projectJobs_) addProjectInput(*job);
  // Emptied so that a second start does not add the same files again. convertJobs_ stays, because
  // the converter's scan indices refer to its positions.
  scanJobs_.clear();
  projectJobs_.clear();

  std::vector<ScanImportData> entries;
  entries.reserve(convertJobs_.size());
  const bool timers = useConverterTimer.load() != 0;
  // One entry per job, in list order: polling uses the converter's scan index directly as an index
  // into convertJobs_.
  for (const ConversionJob* job : convertJobs_) {
    // A job whose notInEngine is 0 gets both flags off. With timers on, converting is left to the
    // batches and only structured scans set the report flag. With timers off, this converter gets
    // the job's own convert flag and reports each such scan.
    if (job->notInEngine == 0) entries.push_back(makeEntry(*job, 0, 0));
    else if (timers)
      entries.push_back(makeEntry(*job, 0, ImportUtils::isStructuredData(job->scanName, job->sourcePath) ? 1 : 0));
    else entries.push_back(makeEntry(*job, job->needsConversion, 1));
  }
  if (!entries.empty()) {
    startConverter(entries);
  } else {
    // With nothing to convert, no thread is started and no poll would end the run, so the end
    // state is set here.
    totalPercent_ = 100;
    totalRemaining_ = 0;
    finished_ = true;
    currentIndex_ = convertCount_;
  }
}

void PellmarkCloudProject::startConverter(const std::vector<ScanImportData>& entries) {
  if (!converter_) converter_ = factory_(*statusManager_);
  converter_->setOutputDirectory(outputFolder_);
  converter_->setTempDirectory(tempFolder_);
  for (const ScanImportData& entry : entries) converter_->addUnconvertedScan(entry);
  const bool timers = useConverterTimer.load() != 0;
  if (timers) {
    // The batch converter's share of the total.
    const auto k = float(std::count_if(entries.begin(), entries.end(), [](const auto& e) { return e.report != 0; }));
    const auto n = float(entries.size());
    // Four entries of which four report give 1 - 4/8 = 0.5; with none reporting the batches take
    // the whole total. entries is not empty here, so the divisor is positive.
    weight_ = 1.0f - k / (n + k);
  } else {
    // The batch converter never runs: the total is the main converter's.
    weight_ = 0.0f;
  }
  if (!converterThread_) {
    // Created before the thread, which keeps only a pointer to it.
    converterRun_ = std::make_unique<ConverterRun>(converter_->worker(), converterEndNotifier_);
    converterThread_ = std::make_unique<Foundation::QvThread>(converterRun_.get());
  }
  converterThread_->start();
  if (timers) {
    refreshTimer_->setInterval(1000);
    refreshTimer_->start();
  }
  // Called under the converter lock: a conversion that has ended already is
  // finished without taking it again.
  pollProgressLocked(true);
}

// Takes no lock; if this poll finds the conversion ended, finishConversion takes the mutex itself.
void PellmarkCloudProject::pollProgress() { pollProgressLocked(false); }

void PellmarkCloudProject::pollProgressLocked(bool converterLockHeld) {
  if (!converter_ || container_ == nullptr) return;
  const bool p = converter_->isPaused();
  paused_ = p;
  const float b = getBatchProgress();
  const int total = converter_->getTotalProgress();
  const float c = std::min(1.0f, float(total) / 100.0f);
  // Blends the main converter's share and the batches' share. With weight 0.5, main at 50 percent
  // and batches at 0.25, this is 0.25 + 0.125 = 0.375, shown as 37.
  const float mixed = std::lerp(0.0f, 1.0f - weight_, c) + std::lerp(0.0f, weight_, b);
  totalPercent_ = uint8_t(std::clamp(mixed * 100.0f, 0.0f, 100.0f));
  totalRemaining_ = converter_->getTotalRemainingTime();
  const int i = converter_->getCurrentImportingScanIndex();
  if (total == PointCloudConverter::kFinished) {
    // Finished whatever the index says (a job that failed before its first
    // scan never had one).
    finishConversion(i, converterLockHeld);
    return;
  }
  // No scan is current yet; the totals above are updated, but no job record is touched.
  if (i < 0) return;
  // Clamped first, since the casts to unsigned types below need a value in their range.
  const double q = std::clamp(converter_->getProgress(), 0.0, 100.0);
  if (useConverterTimer.load() == 0) updateScanPercent(i, uint8_t(q));
  if (i < convertCount_) {
    const ConversionJob& job = *convertJobs_[size_t(i)];
    if (isStructuredJob(job) &&
        !QvFileSystem::exists(QvFileSystem::combine(outputFolder_, job.scanName + L".thumbnail"))) {
      // The figures wait for the scan's thumbnail until its scan has a final
      // status without one.
      const QvCode status = converter_->getScanIndexStatusByName(converter_->getScanName(i));
      if (status == Foundation::QV_SUCCESS || status == Foundation::QV_FAILURE) return;
    }
  }
  // Capped before the 64-bit time is narrowed to int.
  if (i == 0) remaining_ = int(std::min<uint64_t>(converter_->getRemainingTime(), uint64_t(INT32_MAX)));
  maxIndex_ = std::max(maxIndex_, i);
  currentIndex_ = i;
  // Scans before the current one have ended: index 3 closes records 0, 1 and 2. Records closed by
  // an earlier poll are skipped inside finishRecord.
  for (int j = 0; j < std::min(i, convertCount_); ++j) finishRecord(size_t(j));
  if (i < convertCount_) {
    ConversionJob& job = *convertJobs_[size_t(i)];
    job.status = p ? CONVERSION_PAUSED : CONVERSION_RUNNING;
    job.percent = uint32_t(q);
  }
}

// Remembers the answer per job, so that repeated polls do not run the test again. The job's
// address serves as the key, which holds because allJobs_ keeps the job in place.
bool PellmarkCloudProject::isStructuredJob(const ConversionJob& job) {
  auto it = structured_.find(&job);
  if (it == structured_.end())
    it = structured_.emplace(&job, ImportUtils::isStructuredData(job.scanName, job.sourcePath)).first;
  return it->second;
}

void PellmarkCloudProject::finishRecord(size_t j) {
  ConversionJob& job = *convertJobs_[j];
  // Closes a record once only; otherwise each poll would render the preview and add the files
  // again.
  if (job.status == CONVERSION_DONE || job.status == CONVERSION_FAILED) return;
  // The outcome is judged by whether the converter lists any files for this index, so the
  // converter must still exist at this point.
  job.status =
      converter_ && !converter_->getConvertedFilesByScanIndex(int(j)).empty() ? CONVERSION_DONE : CONVERSION_FAILED;
  job.percent = 100;
  // Comes after the status is set, because adding a file to the engine can turn a done job into a
  // failed one.
  renderScanPreview(int(j));
}

void PellmarkCloudProject::finishConversion(int index, bool converterLockHeld) {
  // Records are closed before the converter is destroyed, since they ask it for the converted
  // files.
  for (size_t j = 0; j < convertJobs_.size(); ++j) finishRecord(j);
  // A run that never had a current scan passes a negative index, which becomes 0.
  maxIndex_ = std::clamp(index, 0, convertCount_);
  markConversionFinished();
  for (const ConversionJob* job : convertJobs_) scanPercent_[QvString(job->scanName)] = 100;
  // The mutex is not recursive, so a caller that already holds it must not go through
  // stopConverter.
  if (converterLockHeld) {
    refreshTimer_->stop();
    stopConverterLocked();
  } else {
    stopConverter();
  }
}

void PellmarkCloudProject::updateScanPercent(int index, uint8_t percent) {
  const auto nameOf = [&](int k) -> const std::wstring* {
    return k >= 0 && k < convertCount_ ? &convertJobs_[size_t(k)]->scanName : nullptr;
  };
  if (index == lastPercentIndex_) {
    if (const std::wstring* name = nameOf(index)) {
      uint8_t& entry = scanPercent_[QvString(*name)];
      // A drop to 0 while the scan stays current is its end.
      entry = percent == 0 && entry > 0 ? 100 : percent;
    }
  } else if (index > lastPercentIndex_) {
    // Polls can miss short scans: moving from index 1 to 3 sets scans 1 and 2 to 100 and gives 3
    // the current value. nameOf drops indices outside the list, such as a negative start.
    for (int k = lastPercentIndex_; k < index; ++k)
      if (const std::wstring* name = nameOf(k)) scanPercent_[QvString(*name)] = 100;
    if (const std::wstring* name = nameOf(index)) scanPercent_[QvString(*name)] = percent;
  }
  lastPercentIndex_ = index;
}

void PellmarkCloudProject::stopConverter() {
  refreshTimer_->stop();
  std::lock_guard<std::mutex> lock(ImportConverterMutex);
  stopConverterLocked();
}

void PellmarkCloudProject::markConversionFinished() {
  totalPercent_ = 100;
  totalRemaining_ = 0;
  finished_ = true;
  // One past the last job, so no scan counts as current.
  currentIndex_ = convertCount_;
}

// Leaves converter_ alive, so that endCancelledConversion can still read its results after the
// join.
void PellmarkCloudProject::joinConverterThreadLocked() {
  if (converterThread_) {
    converterThread_->stop();
    converterThread_->join();
    converterThread_.reset();
  }
  // Released after the thread that was running it.
  converterRun_.reset();
}

void PellmarkCloudProject::stopConverterLocked() {
  joinConverterThreadLocked();
  // Destroyed last, because the thread and its run object refer to this converter's worker.
  converter_.reset();
}

void PellmarkCloudProject::ConverterRun::run() {
  converter_.run();
  ImportPhaseClock::stamp(ImportPhaseClock::CONVERTER_END);
  // Called on the converter thread. The notifier must not wait for ImportConverterMutex, because a
  // stop joins this thread while holding it.
  if (ended_) ended_();
}

// Only requests the cancel and does not wait; endCancelledConversion joins the thread and settles
// the results. The flag also makes a later startConversion return early.
void PellmarkCloudProject::cancelConversion() {
  refreshTimer_->stop();
  std::lock_guard<std::mutex> lock(ImportConverterMutex);
  cancelled_ = true;
  if (converter_) converter_->cancel();
}

// Returns true when the cancel left at least one input unimported, and false when all of them had
// already ended by themselves.
bool PellmarkCloudProject::endCancelledConversion() {
  refreshTimer_->stop();
  std::lock_guard<std::mutex> lock(ImportConverterMutex);
  cancelled_ = true;
  if (converter_) converter_->cancel();
  joinConverterThreadLocked();
  // The converter is idle now: what it reports is final.
  for (size_t j = 0; j < convertJobs_.size(); ++j) finishRecord(j);
  // Temporary files go once the thread is joined and the converted files have been read.
  if (converter_) converter_->removeTempFiles();
  converter_.reset();

  bool tookHold = false;
  for (const ConversionJobHandle& job : allJobs_) {
    // A scan of an existing target taken over as it is is no input of
    // this import.
    if (job->status == CONVERSION_DONE ||
        (job->fileKind != POINT_FILE_SCAN && job->fileKind != POINT_FILE_PROJECT && job->needsConversion == 0))
      continue;
    const bool known = statusManager_->hasImportStatus(job->scanName);
    const QvCode status = known ? statusManager_->getImportStatus(job->scanName) : Foundation::QV_CANCELLED;
    // An input without a status, or with a success that did not lead to a finished job, is
    // recorded as cancelled. A real failure keeps its own code.
    if (!known || status == Foundation::QV_SUCCESS) {
      if (auto data = statusManager_->getImportData(job->scanName)) data->setResultCode(Foundation::QV_CANCELLED);
      statusManager_->addImportStatus(job->scanName, Foundation::QV_CANCELLED);
    }
    // A real failure does not count as cancelled: one done job and one with a missing file give
    // false, while a further job without a status gives true.
    if (!known || status == Foundation::QV_SUCCESS || status == Foundation::QV_CANCELLED) tookHold = true;
  }
  scanJobs_.clear();
  projectJobs_.clear();
  // The cancel came too late to change anything, so the run is shown as an ordinary finished one.
  if (!tookHold) markConversionFinished();
  return tookHold;
}

// Replaces values of the same name and keeps the others. Names must arrive in lower case, because
// makeEntry looks them up that way.
void PellmarkCloudProject::mergeScanTransforms(const std::map<std::wstring, ScanTransform>& transforms) {
  for (const auto& [name, values] : transforms) scanTransforms_[name] = values;
}

void PellmarkCloudProject::writePreview(const std::wstring& file) {
  // Only the engine's software renderer; no preview without one.
  if (projectState_ == nullptr || projectState_->getHardwareRenderer() == nullptr) return;
  Engine::PreviewImage preview(projectState_);
  // Each step needs the one before it. A failure only means that no preview is written; the job's
  // status does not change.
  if (!preview.startPreviewImage(kPreviewSide, kPreviewSide, 3) || !preview.addScan(file) ||
      !preview.generatePreviewImage())
    return;
  Engine::VoxelTreeRunTime::writePreviewImage(file, preview.getJPEGData(), preview.getJPEGSize());
}

bool PellmarkCloudProject::renderScanPreview(int index) {
  if (index < 0 || index >= int(convertJobs_.size()) || !converter_) return false;
  ConversionJob& job = *convertJobs_[size_t(index)];
  const auto start = std::chrono::steady_clock::now();
  bool added = true;
  // Besides rendering, this is where converted files enter the engine project. The first file that
  // cannot be added ends the loop, and addToEngine has then marked the job failed.
  for (const std::wstring& file : converter_->getConvertedFilesByScanIndex(index)) {
    writePreview(file);
    if (!addToEngine(job, file)) {
      added = false;
      break;
    }
  }
  // The measured time covers adding the files as well as drawing their previews.
  ImportPhaseClock::addPreview(start);
  return added;
}

// ---- batches ----

bool PellmarkCloudProject::prepareBatch(const std::vector<ConversionJob*>& batch) {
  if (batch.empty()) return false;
  // The old thread points at the old converter's worker, so it has to end before that converter is
  // replaced.
  if (batchThread_) {
    batchThread_->stop();
    batchThread_->join();
    batchThread_.reset();
  }
  batchConverter_ = factory_(*statusManager_);
  batchConverter_->setOutputDirectory(outputFolder_);
  batchConverter_->setTempDirectory(tempFolder_);
  for (const ConversionJob* job : batch) {
    // Structured scans are converted here without the report flag, which the main converter sets
    // for them; other scans get the opposite flags.
    const uint8_t structured = isStructuredJob(*job) ? 1 : 0;
    batchConverter_->addUnconvertedScan(makeEntry(*job, structured, structured != 0 ? 0 : 1));
  }
  return true;
}

void PellmarkCloudProject::startBatch() {
  allBatchesDone_ = 0;
  // Nothing prepared means nothing to wait for.
  if (!batchConverter_) {
    allBatchesDone_ = 1;
    return;
  }
  if (!batchThread_) batchThread_ = std::make_unique<Foundation::QvThread>(&batchConverter_->worker());
  batchThread_->start();
  batchTimer_->setInterval(1000);
  batchTimer_->start();
  batchRunning_ = true;
  lastFinishedBatchScan_ = 0;
}

void PellmarkCloudProject::onBatchTimer() {
  if (!batchConverter_ || container_ == nullptr) return;
  const int i = batchConverter_->getCurrentImportingScanIndex();
  // A negative index means no current scan; the last known one is kept.
  if (i >= 0) lastFinishedBatchScan_ = i;
  if (batchConverter_->getTotalProgress() == PointCloudConverter::kFinished) finishBatch();
}

// The thread is joined before its converter is destroyed, as with the main converter.
void PellmarkCloudProject::stopBatch() {
  batchTimer_->stop();
  if (batchThread_) {
    batchThread_->stop();
    batchThread_->join();
    batchThread_.reset();
  }
  batchConverter_.reset();
}

void PellmarkCloudProject::finishBatch() {
  stopBatch();
  batchRunning_ = false;
  // Starts the next batch that can be prepared and returns; the timer brings control back here
  // when it ends. When none is left, batchIndex_ stays on the last batch, which lets addJobs start
  // a later one directly.
  while (batchIndex_ + 1 < int(batches_.size())) {
    ++batchIndex_;
    if (prepareBatch(batches_[size_t(batchIndex_)])) {
      startBatch();
      return;
    }
  }
  allBatchesDone_ = 1;
}

// Each batch counts by its number of jobs. With batches of 2 and 6 jobs and the second at 50
// percent, the result is 2/8 + 6/8 * 0.5 = 0.625.
float PellmarkCloudProject::getBatchProgress() const {
  if (batchIndex_ < 0 || batchIndex_ >= int(batches_.size())) return 0.0f;
  float sum = 0.0f;
  for (const auto& batch : batches_) sum += float(batch.size());
  if (sum <= 0.0f) return 0.0f;
  float done = 0.0f;
  for (int k = 0; k < batchIndex_; ++k) done += float(batches_[size_t(k)].size()) / sum;
  // After stopBatch there is no converter, and the current batch counts as complete.
  const float current = batchConverter_ ? std::min(1.0f, float(batchConverter_->getTotalProgress()) / 100.0f) : 1.0f;
  return done + float(batches_[size_t(batchIndex_)].size()) / sum * current;
}

// ---- container ----

ConversionContainer::ConversionContainer(Data::QvProjectData* projectState)
    : projectState_(projectState),
      factory_(makeLibraryConverter),
      coordinateSystemReader_(ImportService::getPointFileCoordinateSystem) {
  cloudProject_ = makeCloudProject(L"", L"", L"");
}

// The project goes first, while the members its text settings lookup reads through this container
// still exist.
ConversionContainer::~ConversionContainer() { cloudProject_.reset(); }

std::unique_ptr<PellmarkCloudProject> ConversionContainer::makeCloudProject(const std::wstring& projectPath,
                                                                            const std::wstring& outputFolder,
                                                                            const std::wstring& tempFolder) {
  auto project =
      std::make_unique<PellmarkCloudProject>(this, projectState_, projectPath, outputFolder, tempFolder, factory_);
  // The lookup captures this container, so the project must not outlive it.
  project->getSettings().setNamedTextSettingsLookup([this](const QvString& name) { return findTextSettings(name); });
  return project;
}

void ConversionContainer::reset(const std::wstring& projectPath) {
  // The base is the level the fresh folder was made in: the shared one, or
  // this user's own when the shared one cannot be trusted.
  const std::wstring fresh = QvFileSystem::createTempDirectory(kTempSubfolder);
  // If no folder could be made, the base is put together from the system's temporary path, and the
  // new project, given an empty folder name, tries to create one itself.
  const std::wstring base =
      fresh.empty() ? QvFileSystem::combine(QvFileSystem::tempPath(), kTempSubfolder) : QvFileSystem::parentPath(fresh);
  {
    // Clears what earlier conversions left in the folder.
    ImportStatusManager statuses;
    PointCloudConverter sweeper(statuses);
    sweeper.setTempDirectory(fresh);
    sweeper.removeTempFiles();
  }
  // Destroying the old project stops its threads and removes its temporary folder before the new
  // one is built.
  cloudProject_.reset();
  // Converted files go to the base folder, one level above the temporary folder that is removed
  // with the project.
  cloudProject_ = makeCloudProject(projectPath, base, fresh);
  // Transforms belong to one import; named text settings and the factories carry over.
  scanTransforms_.clear();
}

int ConversionContainer::getE57MaxRange(const QvBuffer<QvString>& files) {
  double largest = 0.0;
  for (const QvString& file : files) {
    if (QvFileSystem::lowercaseExtension(file.view()) != L".e57" || !QvFileSystem::isFile(file.view())) continue;
    const double range = E57PointCloudProcessor::getMaxRange(file.str());
    // Infinite or NaN ranges are ignored, so they cannot become the maximum.
    if (std::isfinite(range)) largest = std::max(largest, range);
  }
  if (largest <= 0.0) return kDefaultMaxRange;
  // Ranges of 85.2 and 120.7 give 120. The cap comes first because converting a double beyond the
  // int range is undefined.
  return largest >= double(INT32_MAX) ? INT32_MAX : int(largest);
}

// Writes into the current project's settings, so it has to run after reset, which replaces them.
void ConversionContainer::configureFiles(const QvBuffer<QvString>& files) {
  if (!cloudProject_) return;
  ImportSettingsHolder& holder = cloudProject_->getSettings();
  ImportFilterSettings& filter = holder.filter();
  filter.structuredInput = 0;
  for (const QvString& file : files)
    if (ImportUtils::isStructuredData(file.str())) {
      filter.structuredInput = 1;
      break;
    }
  filter.rangeClip = 1;
  filter.maxRange = double(getE57MaxRange(files));

  if (!files.empty()) {
    QvString system;
    // The first file that names a coordinate system decides for the whole import, as both source
    // and target. If none does, both are set to an empty name.
    for (const QvString& file : files) {
      system = coordinateSystemReader_ ? coordinateSystemReader_(file) : QvString();
      if (!system.isEmpty()) break;
    }
    holder.setSourceCoordinateSystem(system);
    holder.setTargetCoordinateSystem(system);
  }

  // Drops the detection of an earlier set of files, which would otherwise remain when this set has
  // no text file. Only the first text file is examined.
  holder.setTextDetection(nullptr);
  for (const QvString& file : files)
    if (classifyPointFileName(file) == POINT_FILE_TEXT) {
      autoDetectTextColumns(holder, cloudProject_.get(), file);
      break;
    }
}

void ConversionContainer::startConversion() {
  if (!cloudProject_) return;
  // Held for the whole start, which is why the first poll inside startConverter is told that the
  // lock is taken.
  std::lock_guard<std::mutex> lock(ImportConverterMutex);
  // Has to come before the start, because the entries read their transforms while they are being
  // built.
  cloudProject_->mergeScanTransforms(scanTransforms_);
  cloudProject_->startConversion();
}

void ConversionContainer::setScanTransform(const std::wstring& scanName, const ScanTransform& values) {
  const std::wstring key = lowerName(scanName);
  scanTransforms_[key] = values;
  // Also passed to the current project, so it applies to entries built from now on; an entry
  // already handed to a converter keeps what it had.
  if (cloudProject_) cloudProject_->mergeScanTransforms({{key, values}});
}

// The result points into the container's own map; null means that no settings were stored under
// this name.
const TextImportSettings* ConversionContainer::findTextSettings(const QvString& name) const {
  const auto it = namedTextSettings_.find(name);
  return it != namedTextSettings_.end() ? &it->second : nullptr;
}

void ConversionContainer::setTextSettings(const QvString& name, const TextImportSettings& settings) {
  namedTextSettings_[name] = settings;
}

// Applies to projects built afterwards, so the current one keeps its factory until reset. An empty
// factory restores the library converter.
void ConversionContainer::setConverterFactory(ConverterFactory factory) {
  factory_ = factory ? std::move(factory) : ConverterFactory(makeLibraryConverter);
}

// Takes effect at the next configureFiles; an empty reader restores the import service's own.
void ConversionContainer::setCoordinateSystemReader(CoordinateSystemReader reader) {
  coordinateSystemReader_ =
      reader ? std::move(reader) : CoordinateSystemReader(ImportService::getPointFileCoordinateSystem);
}

}  // namespace Korveth::Nexmora::ImportExport
