#pragma once
// The record behind QvProjectImporter: the calling order of a main import,
// its refusals, its temporary folder, the per-scan statuses and the
// completion protocol.
//
// Locks, in the order they may be taken:
// - `lock` guards the completion (the host's callback included) and the end
//   of an import (`running` cleared, every waiter woken);
// - `stateLock` guards this importer's hold on the shared import state
//   against a concurrent cancel: the state is discarded only under it, and a
//   cancel reaches the import service only under it, so a cancel never
//   works on a state that is being freed;
// - then the import service's lock and the converter lock (taken inside
//   the service and the conversion).
// cancel never takes `lock` (it only waits on `finished`). `threadLock`
// guards the worker thread; it is taken before `stateLock` (a stop of the
// thread is a cancel) and never while `lock` is held.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/common/QvBuffer.h"
#include "platform/common/QvCode.h"
#include "platform/common/QvString.h"
#include "platform/utility/QvThread.h"
#include "QvProjectImporter.h"

namespace Korveth::Nexmora::ImportExport {
class ImporterProjectState;
}

namespace Korveth::Nexmora::Data {

class QvProjectImporter::Impl {
 public:
  using Statuses = Foundation::QvBuffer<QvScanImportStatus>;
  using Completion = std::function<void(Foundation::QvCode, const Statuses&)>;

  class ImportWorker final : public Foundation::QvIThreadWorker {
   public:
    ImportWorker(Impl* owner, ProgressFunction progress, Completion completion, uint8_t createOverviewMaps)
        : owner_(owner),
          progress_(progress),
          completion_(std::move(completion)),
          createOverviewMaps_(createOverviewMaps) {}
    void run() override;
    // A stop of the thread is a cancel of the import.
    void stop() override;

   private:
    Impl* owner_;
    ProgressFunction progress_;
    Completion completion_;
    uint8_t createOverviewMaps_;
  };

  explicit Impl(const Foundation::QvString& projectPath);
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // The main import; true when it goes on on the worker thread (false after
  // a refusal, which has been reported). Throws std::runtime_error ("Could
  // Not Load Project") for an existing target that does not load.
  bool mainImport(const Foundation::QvBuffer<Foundation::QvString>& files, const QvImportFilesSettings& settings,
                  ProgressFunction progress, const Completion& completion);
  void cancel();
  void waitTillFinished();
  bool isRunning() const noexcept { return running.load(); }
  const Foundation::QvString& getProjectPath() const noexcept { return projectPath; }

  const std::wstring& getProjectFile() const noexcept { return projectFile_; }
  // The temporary folder of the current or last import (empty before).
  const Foundation::QvString& getImportTempFolder() const noexcept { return importTempFolder; }

 private:
  // The steps between the claim of `running` and the start of the worker;
  // answers a refusal's code (with its statuses) or 100 when the worker
  // started.
  Foundation::QvCode prepare(const Foundation::QvBuffer<Foundation::QvString>& files,
                             const QvImportFilesSettings& settings, ProgressFunction progress,
                             const Completion& completion, Statuses& statuses);
  // The settings into the conversion's import settings; false when refused.
  bool applySettings(ImportExport::ImporterProjectState& state, const QvImportFilesSettings& settings);
  // The worker's end of an import: statuses, save, reset, report, wake.
  void complete(bool cancelled, uint8_t createOverviewMaps, const Completion& completion);
  // The cancel's signal, without waiting.
  void signalCancel();
  Statuses buildStatusList() const;
  // Discards the shared state this import held, removes the temporary
  // folder (and a support folder this import made that stayed empty) and
  // clears the statuses.
  void reset();
  // Clears `running` and wakes every waiter.
  void endImport();

  bool tempFolderCreated = false;
  Foundation::QvString importTempFolder;
  std::map<std::wstring, Foundation::QvCode> scanStatuses;
  Foundation::QvString projectPath;
  std::unique_ptr<Foundation::QvThread> importThread;  // guarded by threadLock
  std::atomic<bool> running{false};
  std::condition_variable finished;
  std::mutex lock;

  std::unique_ptr<ImportWorker> worker_;  // guarded by threadLock; outlives importThread
  std::mutex threadLock;
  std::mutex stateLock;
  bool stateHeld_ = false;      // this importer is the shared state's user (stateLock)
  bool serviceLive_ = false;    // the worker may run the service: a cancel goes to it (stateLock)
  bool cancelPending_ = false;  // a cancel came during the preparation (stateLock)
  std::wstring projectFile_;
  std::wstring supportFolder_;
  bool supportFolderCreated_ = false;
};

}  // namespace Korveth::Nexmora::Data
