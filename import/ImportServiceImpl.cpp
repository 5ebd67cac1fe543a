/*
 * Registers the scan file readers, lists the files of an import and passes its running and cancel
 * flags between threads. The queued files come from the cloud project's job records, the job's own
 * from jobFiles_, and getAllJobFiles joins both. cancel changes the flags under lock_, which
 * isRunning also takes, then wakes the poll and only then turns to the converter.
 */
#include "import/ImportServiceImpl.h"

#include "import/ConversionContainer.h"
#include "importlibrary/E57PointCloudProcessor.h"
#include "importlibrary/FileReaderFactory.h"
#include "importlibrary/LidarDataSourceProcessor.h"
#include "platform/config/QvImportSupportConfig.h"

namespace Korveth::Nexmora::ImportExport::ImportService {

ImportServiceImpl::ImportServiceImpl() {
  FileReaderFactory& factory = getFormatFactory();
  if (Config::QvImportSupportConfig::isLasNativeSupportEnabled()) registerLasReaders(factory);
  // Only when native E57 reading is on; the entry is added once per process.
  registerE57Readers(factory);
}

// container_, cloudProject_ and state_ are plain pointers, so destruction frees none of them.
ImportServiceImpl::~ImportServiceImpl() = default;

std::vector<std::wstring> ImportServiceImpl::getQueuedFiles() const {
  std::vector<std::wstring> files;
  if (cloudProject_ == nullptr) return files;
  for (const ConversionJobHandle& job : cloudProject_->getAllJobs()) {
    bool listed = false;
    for (const std::wstring& file : files)
      if (file == job->sourcePath) {
        listed = true;
        break;
      }
    if (!listed) files.push_back(job->sourcePath);
  }
  return files;
}

std::vector<std::wstring> ImportServiceImpl::getJobFiles() const {
  std::vector<std::wstring> files;
  files.reserve(jobFiles_.size());
  for (const Foundation::QvString& file : jobFiles_) files.push_back(file.str());
  return files;
}

std::vector<std::wstring> ImportServiceImpl::getAllJobFiles() const {
  // Only the queued part drops duplicates: queued a, b and job files b, c give a, b, b, c.
  std::vector<std::wstring> files = getQueuedFiles();
  for (const Foundation::QvString& file : jobFiles_) files.push_back(file.str());
  return files;
}

bool ImportServiceImpl::isRunning() const {
  std::lock_guard<std::mutex> lock(lock_);
  return running_;
}

void ImportServiceImpl::cancel() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Changed under the lock the poll waits with, so the wake-up cannot fall between its check and
    // its sleep.
    cancelRequested_.store(true);
    running_ = false;
  }
  wake_->changed.notify_all();
  // After the service's lock: the converter lock comes second.
  if (cloudProject_ != nullptr) cloudProject_->cancelConversion();
}

}  // namespace Korveth::Nexmora::ImportExport::ImportService
