#pragma once
// The implementation record of QvScanDataStreamImporter.
//
// What the index task and the progress updater reach lives in a shared
// record (Core), which each of them keeps alive: a task never touches a
// freed importer, even one released from inside its own callback. The
// importer still waits for its task on release, so that no callback
// arrives after its destructor has returned.
#include <sys/types.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "import/QvPointCloudIndexTask.h"
#include "import/QvScanDataStreamProcessor.h"
#include "importlibrary/ConvertProgress.h"
#include "importlibrary/ImportStatusData.h"
#include "importlibrary/ImportStatusManager.h"
#include "importlibrary/ScanImportData.h"
#include "platform/dispatch/QvTaskQueue.h"
#include "platform/utility/QvTimer.h"
#include "QvScanDataStreamImporter.h"

namespace Korveth::Nexmora::Data {

// The extensions of the files a stream import writes beside its temporary
// point files, each after the scan's name: the scan file and its side files.
inline constexpr const wchar_t* kStreamedScanFileExtensions[] = {L".qvc", L".diff", L".llt", L".thumbnail", L".qvs"};

class QvScanDataStreamImporter::Impl {
 public:
  using ProcessorFactory = std::function<std::shared_ptr<IQvScanDataStreamProcessor>(const QvScanMetadata&)>;

  // How an importer makes its processor and its indexer (the library's own
  // when a member is empty).
  struct Parts {
    ProcessorFactory makeProcessor;
    QvPointCloudIndexTask::IndexerFactory makeIndexer;
  };

  // As QvScanDataStreamImporter::create, with the given parts.
  static Foundation::QvSharedPtr<QvScanDataStreamImporter> create(
      const Foundation::QvString& outputFolder, const QvScanMetadata& metadata, const QvScanImportOptions& options,
      Foundation::QvCode& code, std::shared_ptr<Dispatch::QvTaskQueue>& queue, NotifyCallback notify, Parts parts);

  ~Impl();

  Foundation::QvCode addPoints(const QvPointBuffer& points);
  void start(ProgressCallback progress, CompletionCallback completion);
  Foundation::QvCode wait();
  Foundation::QvCode cancel();

  std::shared_ptr<ImportExport::ImportStatusData> getScanImportData(const Foundation::QvString& name) const;
  double getProgress() const;
  ImportExport::ConvertProgressInfo* getProgressInfo() const;

  double getUnitScale() const noexcept { return unitScale_; }
  const ImportExport::ScanImportData& getScanImportEntry() const noexcept { return scanImportData_; }
  const std::wstring& getTempFolder() const noexcept;
  const std::shared_ptr<ImportExport::ImportStatusManager>& getStatusManager() const noexcept;
  // The task while there is one (for tests).
  std::shared_ptr<QvPointCloudIndexTask> getIndexTask() const { return currentTask(); }

  struct Core;

 private:
  Impl() = default;
  void init(const Foundation::QvString& outputFolder, const QvScanMetadata& metadata,
            const QvScanImportOptions& options, Foundation::QvCode& code, std::shared_ptr<Dispatch::QvTaskQueue>& queue,
            NotifyCallback notify);
  void fillScanImportData();
  void initImportStatusData();
  void setUpCoordinateSystem();
  void registerScan();
  // Stops the task (queued or running) and waits for it; false when its
  // outcome was decided already (then it waits only with waitWhenDecided).
  bool stopTask(const std::shared_ptr<QvPointCloudIndexTask>& task, bool waitWhenDecided);
  std::shared_ptr<QvPointCloudIndexTask> currentTask() const;
  void releaseTask(const std::shared_ptr<QvPointCloudIndexTask>& task);

  QvScanMetadata metadata_;
  QvScanImportOptions options_;
  double unitScale_ = 1.0;
  std::shared_ptr<Core> core_;
  std::shared_ptr<ImportExport::ConvertProgressManager> progressManager_;
  std::shared_ptr<ImportExport::ConvertProgressUpdater> progressUpdater_;
  ImportExport::ScanImportData scanImportData_;
  std::shared_ptr<QvPointCloudIndexTask::ScanMap> scanDataByName_;
  std::shared_ptr<Foundation::QvTimer> timer_;
  mutable std::mutex taskMutex_;  // guards indexTask_ (cancel may come from another thread)
  std::shared_ptr<QvPointCloudIndexTask> indexTask_;
  std::shared_ptr<IQvScanDataStreamProcessor> processor_;
  std::shared_ptr<Dispatch::QvTaskQueue> hostQueue_;
  std::shared_ptr<Dispatch::QvTaskQueue> ownQueue_;
  ProcessorFactory makeProcessor_;
  QvPointCloudIndexTask::IndexerFactory makeIndexer_;
  bool started_ = false;
};

}  // namespace Korveth::Nexmora::Data
