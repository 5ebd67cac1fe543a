// The run of an import on the importer's worker thread: the scan list, the
// conversion job records, the start of the conversion and the poll that
// reports progress to the host.
#include <chrono>
#include <climits>
#include <exception>

#include "import/ConversionContainer.h"
#include "import/ImportPhaseClock.h"
#include "import/ImportServiceImpl.h"
#include "import/PointFileKind.h"
#include "import/ProjectFileWorkers.h"
#include "importlibrary/ImportUtils.h"
#include "platform/analytics/QvAnalyticsBase.h"
#include "platform/filesystem/QvFileSystem.h"
#include "project/QvProjectData.h"

namespace Korveth::Nexmora::ImportExport::ImportService {

using Foundation::QvCode;
using Foundation::QvFileSystem;
using Foundation::QvString;

namespace {

// Fills the host's progress record from the cloud project's figures.
void fillProgress(Data::QvIOStatus& record, const PellmarkCloudProject& project, uint8_t state) {
  record.setTotalProgress(project.getTotalPercent());
  std::vector<Data::QvIOScanStatus> items;
  items.reserve(project.getScanPercent().size());
  for (const auto& [name, percent] : project.getScanPercent()) items.push_back({name, percent});
  record.setAllProgress(std::move(items));
  record.setIOState(state);
}

}  // namespace

void ImportServiceImpl::buildImportScanList() {
  scanList_.clear();
  ImportStatusManager* statuses = cloudProject_ != nullptr ? &cloudProject_->getStatusManager() : nullptr;
  // A scan file taken as it is starts with the status 100; adding it to the
  // engine may still fail it.
  const auto take = [&](const std::wstring& path) {
    const std::wstring name = ImportUtils::getSupportedBasename(path);
    if (statuses != nullptr && QvFileSystem::lowercaseExtension(path) == L".qvs") {
      if (auto data = statuses->getOrCreateImportData(name)) {
        data->setResultCode(Foundation::QV_SUCCESS);
        statuses->addImportStatus(name, Foundation::QV_SUCCESS);
      }
    }
    scanList_.emplace_back(QvString(name), QvString(path));
  };
  ImportFileManager& files = ImportUtils::getImportFileManager();
  for (const QvString& file : jobFiles_) {
    const std::wstring& path = file.str();
    if (QvFileSystem::lowercaseExtension(path) == L".qvp") {
      QvCode code = Foundation::QV_FAILURE;
      const std::vector<std::wstring> scans = readProjectInputScans(path, code);
      if (scans.empty()) {
        // Enters as a project input of its own (its failure is recorded
        // when the conversion starts).
        scanList_.emplace_back(QvString(ImportUtils::getSupportedBasename(path)), file);
      } else {
        for (const std::wstring& scan : scans) take(scan);
      }
    } else if (files.isSubScanParentFile(path)) {
      for (const std::wstring& name : files.getSubScans(path)) scanList_.emplace_back(QvString(name), file);
    } else {
      take(path);
    }
  }
  makeJobRecords();
}

void ImportServiceImpl::makeJobRecords() {
  if (cloudProject_ == nullptr) return;
  const ImportSettingsHolder& holder = cloudProject_->getSettings();
  const TextDetectionRecord* jobRecord = holder.getTextDetection();
  // Each text file is read with the layout detected for it; the file the
  // job's own detection was made for keeps that record (and the settings
  // chosen on it).
  std::map<std::wstring, std::unique_ptr<TextDetectionRecord>> detections;
  std::vector<ConversionJobHandle> jobs;
  std::vector<ScanImportData> settings(scanList_.size());
  jobs.reserve(scanList_.size());
  for (size_t k = 0; k < scanList_.size(); ++k) {
    const auto& [name, path] = scanList_[k];
    const uint32_t kind = classifyPointFileName(path);
    const TextDetectionRecord* record = nullptr;
    if (kind == POINT_FILE_TEXT) {
      if (jobRecord != nullptr && jobRecord->path == path) {
        record = jobRecord;
      } else {
        std::unique_ptr<TextDetectionRecord>& detected = detections[path.str()];
        if (!detected) detected = detectTextFile(cloudProject_, path);
        record = detected.get();
      }
    }
    buildScanImportSettings(holder, record, settings[k]);
    auto job = std::make_unique<ConversionJob>(container_, name.str(), path.str(), settings[k]);
    if (kind == POINT_FILE_CONVERTED || kind == POINT_FILE_TEXT) {
      job->needsConversion = 1;
      job->notInEngine = 1;
    }
    jobs.push_back(std::move(job));
  }
  cloudProject_->addJobs(std::move(jobs));
  for (size_t k = 0; k < scanList_.size(); ++k) addStructuredScanShot(scanList_[k], settings[k]);
}

void ImportServiceImpl::runImportJob(ProgressCallback progress, const CompletionFunction& completion) {
  ImportPhaseClock::stamp(ImportPhaseClock::WORKER_START);
  try {
    buildImportScanList();
    if (container_ != nullptr && cloudProject_ != nullptr) {
      const Data::QvProjectData* project = container_->getProjectState();
      Foundation::getAnalyticsInstance()->logImportStarted(
          QvString(project != nullptr ? project->getProjectId().getWString() : std::wstring()),
          cloudProject_->getAllCount());
      loadPlugins();
      ImportPhaseClock::stamp(ImportPhaseClock::CONVERSION_START);
      wake_->converterEnded.store(false);
      container_->startConversion();
      if (cloudProject_->getAllCount() > 0) pollUntilDone(progress);
    }
    ImportPhaseClock::stamp(ImportPhaseClock::RUN_LOOP_END);
  } catch (const std::exception&) {
    // The job ends here; the completion still runs once.
  }
  // A cancel only told the converter to stop; this thread ends the
  // conversion, so that the scans completed by then are in the project and
  // every other input is marked cancelled before the completion reads them.
  bool cancelled = false;
  if (cancelRequested_.load()) {
    if (cloudProject_ == nullptr) {
      cancelled = true;
    } else if (!cloudProject_->isFinished()) {
      try {
        cancelled = cloudProject_->endCancelledConversion();
      } catch (const std::exception&) {
        cancelled = true;
      }
    }
  }
  if (completion) completion(cancelled);
}

void ImportServiceImpl::pollUntilDone(ProgressCallback progress) {
  PellmarkCloudProject& project = *cloudProject_;
  Data::QvIOStatus record;
  // No percentage takes this value, so the first poll always reports.
  int lastTotal = INT_MAX;
  int lastState = -1;
  const auto report = [&](std::unique_lock<std::mutex>& lock, bool due) {
    lock.unlock();
    if (due) {
      progress(record);
      lastTotal = record.getTotalProgress();
      lastState = record.getIOState();
    }
    lock.lock();
  };

  std::unique_lock<std::mutex> lock(lock_);
  running_ = true;
  if (cancelRequested_.load()) {
    running_ = false;
    return;
  }
  for (;;) {
    if (!running_) return;
    if (project.isFinished()) {
      // Once with the state 2, unless that was reported already.
      if (progress != nullptr) {
        fillProgress(record, project, Data::QvIOStatus::STATE_FINISHED);
        report(lock, record.getTotalProgress() != lastTotal || lastState != Data::QvIOStatus::STATE_FINISHED);
      }
      running_ = false;
      return;
    }
    project.pollProgress();
    if (progress != nullptr) {
      const uint8_t state = project.isFinished()                           ? Data::QvIOStatus::STATE_FINISHED
                            : project.hasConverter() && project.isPaused() ? Data::QvIOStatus::STATE_PAUSED
                                                                           : Data::QvIOStatus::STATE_RUNNING;
      fillProgress(record, project, state);
      report(lock, record.getTotalProgress() != lastTotal || record.getIOState() != lastState);
    }
    // A conversion that has just finished goes to its last report at once.
    if (!running_ || project.isFinished()) continue;
    wake_->changed.wait_for(lock, std::chrono::milliseconds(kPollIntervalMs),
                            [&] { return cancelRequested_.load() || wake_->converterEnded.exchange(false); });
    if (cancelRequested_.load()) return;
  }
}

}  // namespace Korveth::Nexmora::ImportExport::ImportService
