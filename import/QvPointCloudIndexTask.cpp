#include "import/QvPointCloudIndexTask.h"

#include <new>
#include <utility>

namespace Korveth::Nexmora::Data {

using namespace Foundation;
using namespace ImportExport;

QvPointCloudIndexTask::IndexerFactory QvPointCloudIndexTask::defaultIndexerFactory() {
  return [](std::shared_ptr<ImportStatusData> data, const ScanImportData& entry,
            std::shared_ptr<ConvertProgressUpdater> updater) {
    return createIndexer(std::move(data), entry, std::move(updater));
  };
}

QvPointCloudIndexTask::QvPointCloudIndexTask(std::shared_ptr<ImportStatusManager> statusManager,
                                             std::shared_ptr<ConvertProgressManager> progressManager,
                                             std::shared_ptr<ConvertProgressUpdater> progressUpdater,
                                             std::shared_ptr<const ScanMap> scans, DoneCallback onDone,
                                             IndexerFactory makeIndexer)
    : statusManager_(std::move(statusManager)),
      progressManager_(std::move(progressManager)),
      progressUpdater_(std::move(progressUpdater)),
      scans_(std::move(scans)),
      onDone_(std::move(onDone)),
      makeIndexer_(makeIndexer ? std::move(makeIndexer) : defaultIndexerFactory()) {}

QvPointCloudIndexTask::~QvPointCloudIndexTask() = default;

bool QvPointCloudIndexTask::requestCancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (decided_) return false;
  cancelRequested_.store(true, std::memory_order_release);
  if (indexer_) indexer_->cancel();
  return true;
}

bool QvPointCloudIndexTask::isOutcomeDecided() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return decided_;
}

QvCode QvPointCloudIndexTask::indexScan(const std::wstring& name, const ScanImportData& entry,
                                        const std::shared_ptr<QvTimer>& timer) {
  // One query: a scan registered without a progress record has nothing
  // that would ever give it one.
  ConvertProgressInfo* info = progressManager_ ? progressManager_->getProgressForScan(name) : nullptr;
  if (info == nullptr) return QV_FAILURE;
  const std::shared_ptr<ImportStatusData> data = statusManager_->getImportData(name);
  ImportStatusData* scanData = data.get();
  // The range image is for this run only, whatever its end.
  struct ReleaseRangeImage {
    ImportStatusData* data;
    ~ReleaseRangeImage() {
      if (data) data->rangeImage.reset();
    }
  } releaseRangeImage{scanData};
  std::shared_ptr<ConvertProgressUpdater> updater =
      progressUpdater_ ? progressUpdater_ : std::make_shared<ConvertProgressUpdater>(info, timer, nullptr);
  PointCloudIndexerInterface* indexer = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cancelRequested_.load(std::memory_order_acquire)) return QV_CANCELLED;
    indexer_ = makeIndexer_(data, entry, std::move(updater));
    indexer = indexer_.get();
  }
  if (indexer == nullptr) return QV_FAILURE;
  // Only this thread replaces or frees the indexer, so it may run unlocked;
  // a cancel reaches it under the lock.
  const QvCode code = indexer->index();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    indexer_.reset();
  }
  // A scan that is not written is a failure (101) whatever the indexer's
  // own code; a scan with a range image is written only with its raster
  // cache, and a cache that cannot be written fails it with 100013.
  if (code != QV_SUCCESS && code != QV_CANCELLED) return QV_FAILURE;
  if (code == QV_SUCCESS && scanData && scanData->rangeImage) return writeRangeImageCache(*scanData, cancelRequested_);
  return code;
}

void QvPointCloudIndexTask::run() {
  const std::shared_ptr<QvTimer> timer = [&] {
    if (progressUpdater_ && progressUpdater_->getTimer()) return progressUpdater_->getTimer();
    auto t = std::make_shared<QvTimer>();
    t->start();
    return t;
  }();
  QvCode result = QV_SUCCESS;
  while (!isCancelRequested() && statusManager_ && nextIndex_ < statusManager_->size()) {
    const std::wstring name = statusManager_->getImportScanName(nextIndex_++);
    const auto entry = scans_ ? scans_->find(name) : ScanMap::const_iterator();
    if (!scans_ || entry == scans_->end()) continue;
    QvCode code = QV_FAILURE;
    try {
      code = indexScan(name, entry->second, timer);
    } catch (const std::bad_alloc&) {
      code = QV_CONVERSION_FAILED;
    } catch (...) {
      code = QV_FAILURE;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      indexer_.reset();
    }
    if (code == QV_CANCELLED) continue;  // the loop ends on the request
    if (code != QV_SUCCESS) {
      statusManager_->addImportStatus(name, code);
      result = code;
    }
  }
  QvCode outcome;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    indexer_.reset();
    outcome = cancelRequested_.load(std::memory_order_acquire) ? QV_CANCELLED : result;
    decided_ = true;
  }
  try {
    if (onDone_) onDone_(outcome);
  } catch (...) {
    // A completion must not throw; it cannot end the queue's thread.
  }
}

}  // namespace Korveth::Nexmora::Data
