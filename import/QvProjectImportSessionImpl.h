#pragma once
// The implementation record of QvProjectImportSession: the scans of the
// session with their stream importers, the weights of the session's
// progress, the hand-over to the project importer, and what becomes of an
// existing project file.
//
// Locks: `lock_` guards the scan table and the session's flags; it is a leaf
// lock: while it is held the session calls no callback and no importer
// operation, and reads the scans' progress records only as their atomic
// figures, which take no lock. `threadLock_` guards the worker thread; it
// is never taken while `lock_` is held.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "import/QvScanDataStreamImporterImpl.h"
#include "QvProjectImporter.h"
#include "QvProjectImportSession.h"

namespace Korveth::Nexmora::Data {

class QvProjectImportSession::Impl {
 public:
  using Statuses = Foundation::QvBuffer<QvScanImportStatus>;

  // As QvProjectImportSession::init, with every scan's importer made of the
  // given parts.
  static Foundation::QvSharedPtr<QvProjectImportSession> init(const Foundation::QvString& projectPath, QvFileMode mode,
                                                              Foundation::QvCode& code, ProgressFunction progress,
                                                              CompletionFunction completion,
                                                              QvScanDataStreamImporter::Impl::Parts parts);

  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  Foundation::QvCode addScan(const QvScanMetadata& metadata, const QvScanImportOptions& options);
  Foundation::QvCode addPointsToScan(const QvPointBuffer& points);
  void processScan(ScanProgressFunction progress, ScanCompletionFunction completion);
  void endSession();
  void cancel();
  void cancelScan(const Foundation::QvString& name);
  void waitTillFinished();

  // The share of the session's progress of each scan (percent), from the
  // points counted per scan and the total they are weighed against.
  static std::vector<double> weights(const std::vector<uint64_t>& counts, uint64_t total);
  // The session's total percent from each scan's weight and progress
  // (percent), never above 100.
  static uint8_t totalPercent(const std::vector<std::pair<double, double>>& weightAndProgress);

  const std::wstring& getProjectFile() const noexcept { return projectFile_; }
  const std::wstring& getSupportFolder() const noexcept { return supportFolder_; }
  // Where init moved the replaced project file (empty when it moved none).
  const std::wstring& getReplacedFile() const noexcept { return asideFile_; }
  QvProjectImporter& getProjectImporter() noexcept { return *projectImporter_; }
  // Whether the hand-over has started (for tests).
  bool isHandedOver() const noexcept { return handedOver_.load(); }

 private:
  struct Scan {
    QvScanMetadata metadata;
    uint64_t points = 0;
    double weight = 0.0;
    Foundation::QvSharedPtr<QvScanDataStreamImporter> importer;
    const ImportExport::ConvertProgressInfo* progressInfo = nullptr;
    ScanCompletionFunction completion = nullptr;
    bool closed = false;    // processScan started it
    bool finished = false;  // its completion has come
    Foundation::QvCode result = Foundation::QV_FAILURE;
  };

  Impl() = default;
  Foundation::QvCode open(const Foundation::QvString& projectPath, QvFileMode mode);

  // Scan events, from the scans' importers.
  void onScanDone(const QvScanImportStatus& status);
  void aggregateProgress();

  // Recomputes every scan's weight from its points (lock_ held).
  void setWeightsLocked();
  // Drops the open scan, if any (lock_ held); its importer is kept until
  // the session goes, as a progress report may still read its record.
  void dropOpenScanLocked();
  // Whether every closed scan has finished and one was closed (lock_ held).
  bool allFinishedLocked() const;

  // Starts the hand-over once, when the session is ended, not cancelled and
  // every closed scan has finished.
  void handOverWhenReady();
  void runHandOver();
  void handOverDone();
  // Delivers the session's completion once.
  void report(Foundation::QvCode code, const Statuses& statuses);
  // Sets aside the files of a replaced project's scan named `name`; false
  // when one of them could not be, or the files are settled already.
  bool setAsideScanFiles(const std::wstring& name);
  // Settles the files once: a saved package keeps its place and the
  // replaced original goes with the scan files set aside for it; otherwise
  // they all come back.
  void settleFiles(bool saved);
  void joinWorker();

  Foundation::QvString path_;
  std::wstring projectFile_;
  std::wstring supportFolder_;
  std::wstring asideFile_;
  // The replaced project's scan files that a new scan of the same name
  // would overwrite, each with where it was set aside (lock_).
  std::vector<std::pair<std::wstring, std::wstring>> asideScanFiles_;
  std::unique_ptr<QvProjectImporter> projectImporter_;
  QvScanDataStreamImporter::Impl::Parts parts_;
  ProgressFunction progress_ = nullptr;
  CompletionFunction completion_ = nullptr;
  std::vector<Foundation::QvString> knownNames_;
  std::shared_ptr<Dispatch::QvTaskQueue> taskQueue_;

  mutable std::mutex lock_;
  std::condition_variable handOverEnded_;
  std::map<std::wstring, Scan> scans_;  // by name
  std::vector<Foundation::QvSharedPtr<QvScanDataStreamImporter>> dropped_;
  std::wstring currentScan_;  // open for points; empty when none
  uint64_t totalPoints_ = 0;
  uint8_t lastTotal_ = 0;
  bool anyClosed_ = false;
  bool handOverFinished_ = false;
  bool supportCreated_ = false;
  bool makesProject_ = false;  // no project stays at the path: this session makes one
  std::atomic<bool> ended_{false};
  std::atomic<bool> cancelling_{false};
  std::atomic<bool> handedOver_{false};
  std::atomic<bool> reported_{false};
  std::atomic<bool> settled_{false};

  std::mutex threadLock_;
  std::thread worker_;
};

}  // namespace Korveth::Nexmora::Data
