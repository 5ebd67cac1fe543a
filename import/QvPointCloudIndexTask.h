#pragma once
// QvPointCloudIndexTask: the task that writes the scan files of a streamed
// import, one scan after another, on a thread of a dispatch queue.
//
// For each status entry of the status manager whose name the scan map holds,
// the task takes the scan's progress record (one query: a scan without one
// fails with 101), makes an indexer and runs it; a scan whose import data
// holds a range image then gets its raster cache. The outcome is 100, or the
// last failure (100013 when memory ran out or the raster cache cannot be
// written, 101 for any other exception or failure), or 102 once a cancel was requested. The outcome is decided under
// the task's lock, then `onDone` receives it with no lock held; an exception
// thrown by `onDone` is caught and dropped.
//
// requestCancel may be called from any thread: it answers false, and changes
// nothing, once the outcome is decided; otherwise the task ends with 102 at
// its next step (at once when it has not started), and a running indexer is
// cancelled under the lock that guards it.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "importlibrary/ConvertProgress.h"
#include "importlibrary/ImportStatusManager.h"
#include "importlibrary/PointCloudIndexer.h"
#include "importlibrary/ScanImportData.h"
#include "platform/common/QvCode.h"
#include "platform/dispatch/QvTask.h"

namespace Korveth::Nexmora::Data {

class QvPointCloudIndexTask : public Dispatch::QvTask {
 public:
  using ScanMap = std::map<std::wstring, ImportExport::ScanImportData>;
  using DoneCallback = std::function<void(Foundation::QvCode)>;
  using IndexerFactory = std::function<std::unique_ptr<ImportExport::PointCloudIndexerInterface>(
      std::shared_ptr<ImportExport::ImportStatusData>, const ImportExport::ScanImportData&,
      std::shared_ptr<ImportExport::ConvertProgressUpdater>)>;

  // The import library's indexer.
  static IndexerFactory defaultIndexerFactory();

  QvPointCloudIndexTask(std::shared_ptr<ImportExport::ImportStatusManager> statusManager,
                        std::shared_ptr<ImportExport::ConvertProgressManager> progressManager,
                        std::shared_ptr<ImportExport::ConvertProgressUpdater> progressUpdater,
                        std::shared_ptr<const ScanMap> scans, DoneCallback onDone,
                        IndexerFactory makeIndexer = defaultIndexerFactory());
  ~QvPointCloudIndexTask() override;

  void run() override;

  bool requestCancel();
  bool isCancelRequested() const noexcept { return cancelRequested_.load(std::memory_order_acquire); }
  // Whether the outcome is decided (onDone is then being called, or was).
  bool isOutcomeDecided() const;

 private:
  // Indexes one scan; answers its code.
  Foundation::QvCode indexScan(const std::wstring& name, const ImportExport::ScanImportData& entry,
                               const std::shared_ptr<Foundation::QvTimer>& timer);

  mutable std::mutex mutex_;  // guards indexer_ and decided_
  std::shared_ptr<ImportExport::ImportStatusManager> statusManager_;
  std::shared_ptr<ImportExport::ConvertProgressManager> progressManager_;
  std::shared_ptr<ImportExport::ConvertProgressUpdater> progressUpdater_;
  std::atomic<bool> cancelRequested_{false};
  size_t nextIndex_ = 0;
  std::unique_ptr<ImportExport::PointCloudIndexerInterface> indexer_;
  bool decided_ = false;
  std::shared_ptr<const ScanMap> scans_;
  DoneCallback onDone_;
  IndexerFactory makeIndexer_;
};

}  // namespace Korveth::Nexmora::Data
