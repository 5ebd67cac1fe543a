#pragma once
// PointCloudConverter: converts a job of scans, one after another, into scan
// files in its output folder. Its thread-worker side (`start`, `stop`) runs
// the whole job on the calling thread (a QvThread's) and asks a running job
// to stop; every other member may be called from any thread meanwhile.
//
// For each entry (ScanImportData) in the order added:
// - convert flag set: the reader of the source's extension reads it into
//   temporary files in a folder of its own below the temporary folder, the
//   indexer writes <output>/<name>.qvs; status 100 and the file is the
//   entry's converted file. No reader: status 100001. Any other failure
//   (unreadable or empty source, a write that fails, memory): status 100013
//   and no file. A cancel: status 102 for the scan being converted; later
//   entries are not started.
// - convert flag clear: with the report flag, <output>/<name>.qvs when it
//   exists is the entry's file, unchanged; no status either way.
// Statuses go into the ImportStatusManager the converter is made on
// (shared with its owner), reusing the records made there before.
//
// Progress: getTotalProgress is 0 before `start`, the job's percent while it
// runs and 200 once it has ended for any reason; getCurrentImportingScanIndex
// is -1 before the first entry and stays at the last entry's index after the
// end. The scan's temporary folders are removed as each scan ends.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "importlibrary/ConvertProgress.h"
#include "importlibrary/ImportStatusManager.h"
#include "importlibrary/ScanImportData.h"
#include "platform/common/QvCode.h"
#include "platform/utility/QvThread.h"
#include "platform/utility/QvTimer.h"

namespace Korveth::Nexmora::ImportExport {

class FileReaderFactory;
class PointCloudProcessor;
class PointCloudIndexerInterface;

class PointCloudConverter : public Foundation::QvIThreadWorker {
 public:
  static constexpr int kFinished = 200;

  explicit PointCloudConverter(ImportStatusManager& statusManager);
  ~PointCloudConverter() override;
  PointCloudConverter(const PointCloudConverter&) = delete;
  PointCloudConverter& operator=(const PointCloudConverter&) = delete;

  // Thread-worker side: `run` (a QvThread's work) calls `start`; `stop`
  // cancels.
  void start();
  void run() override { start(); }
  void stop() override { cancel(); }

  void setOutputDirectory(const std::wstring& folder);
  void setTempDirectory(const std::wstring& folder);
  void addUnconvertedScan(const ScanImportData& entry);
  // Removes the working folders that conversions left in the temporary
  // folder (only folders this converter names; nothing else there).
  void removeTempFiles();
  bool isPaused() const noexcept { return false; }
  // The reader factory to use (the process-wide one by default).
  void setReaderFactory(const FileReaderFactory* factory) noexcept { factory_ = factory; }

  virtual bool isCancelled() const { return cancelled_.load(); }
  // Percent of the current scan, 0 to 100.
  virtual double getProgress() const;
  virtual int getTotalProgress() const;
  // Seconds, estimated from the rate so far (0 when unknown).
  virtual uint64_t getRemainingTime() const;
  virtual uint64_t getTotalRemainingTime() const;
  virtual std::wstring getProgressString() const;
  virtual std::wstring getDialogTitle() const { return L"Importing scans"; }
  virtual void cancel();
  virtual void startLongRunningProcess() {}

  int getCurrentImportingScanIndex() const noexcept { return currentIndex_.load(); }
  // The files made for entry `index` (none: it failed or is not done).
  std::vector<std::wstring> getConvertedFilesByScanIndex(int index) const;
  Foundation::QvCode getScanIndexStatusByName(const std::wstring& name) const;
  std::wstring getImportedFilePath(int index) const;
  size_t getScanCount() const;
  const ScanImportData* getScanEntry(int index) const;

  static bool isProjectFile(const std::wstring& /*path*/) { return false; }

 private:
  void convertOne(size_t index);
  Foundation::QvCode convertEntry(const ScanImportData& entry, const std::shared_ptr<ImportStatusData>& data,
                                  ConvertProgressInfo* info);
  void setCurrent(PointCloudProcessor* processor, PointCloudIndexerInterface* indexer);

  ImportStatusManager& statusManager_;
  const FileReaderFactory* factory_ = nullptr;
  ConvertProgressManager progressManager_;

  mutable std::mutex mutex_;  // guards the members below and the current processor/indexer
  std::wstring outputFolder_;
  std::wstring tempFolder_;
  std::vector<ScanImportData> entries_;
  std::vector<std::vector<std::wstring>> converted_;
  PointCloudProcessor* processor_ = nullptr;
  PointCloudIndexerInterface* indexer_ = nullptr;

  std::atomic<bool> started_{false};
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> finished_{false};
  std::atomic<size_t> jobSize_{0};
  std::atomic<int> currentIndex_{-1};
  std::atomic<double> scanProgress_{0.0};
  std::atomic<const ConvertProgressInfo*> currentInfo_{nullptr};
  Foundation::QvTimer timer_;
};

}  // namespace Korveth::Nexmora::ImportExport
