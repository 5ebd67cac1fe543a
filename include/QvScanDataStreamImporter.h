#pragma once
// QvScanDataStreamImporter: turns points that the host hands over in batches
// into one scan file "<name>.qvs" in an output folder.
//
// Calling order: create; importPoints any number of times; startImport once;
// then waitTillFinished or cancel; release the handle. Each batch is
// converted at once, on the caller's thread, into temporary point files in a
// folder of this importer under the system temporary folder
// ("Korveth/ORVANE"). startImport finishes those files (on the caller's
// thread) and queues one index task, which writes the scan file, on the
// queue given to create or, without one, on a serial queue of the
// importer's own. The temporary folder is removed on every ending: success,
// failure, cancel, or a release without startImport.
//
// Callbacks (each may be empty):
// - progress: receives the import's progress (QvIOStatus, total 0 to 100,
//   never decreasing, 100 at a successful end). It is called on the thread
//   that drives the import at that moment: the caller's inside importPoints
//   and startImport, the queue's thread while the scan is indexed. After it
//   the notify callback from create is called; before startImport only the
//   notify callback is.
// - completion: called exactly once for each startImport with {scan name,
//   code}: on the caller's thread, before startImport returns, when the
//   import cannot start; on the caller's thread inside cancel or the
//   destructor when they take a queued task out of its queue; otherwise on
//   the queue's thread when the index task ends. Codes: 100 the scan file is
//   written; 101 it could not start or was not written; 102 cancelled;
//   100013 memory ran out while indexing; or the import library's code when
//   finishing the temporary files failed.
// A callback must not throw (an exception is caught and dropped), must not
// call waitTillFinished or cancel of the same importer and must not release
// its last handle; the importer holds no lock of its own while it calls one.
//
// create, importPoints and startImport run on the caller's thread and must
// not overlap for one importer. cancel may be called from another thread
// while the index task runs.
//
// Destruction acts as cancel for a task that is queued or running and waits
// for it: no callback arrives after the destructor has returned.
#include <functional>
#include <memory>

#include "KvthQvExport.h"
#include "platform/common/QvCode.h"
#include "platform/common/QvSharedPtr.h"
#include "platform/common/QvString.h"
#include "QvIOStatus.h"
#include "QvPointBuffer.h"
#include "QvScanImportOptions.h"
#include "QvScanImportStatus.h"
#include "QvScanMetadata.h"

namespace Korveth::Nexmora::Dispatch {
class QvTaskQueue;
}

namespace Korveth::Nexmora::Data {

class KVTHQV_API QvScanDataStreamImporter {
 public:
  class Impl;

  using ProgressCallback = std::function<void(QvIOStatus&)>;
  using CompletionCallback = std::function<void(const QvScanImportStatus&)>;
  using NotifyCallback = std::function<void()>;

  // A new importer for the scan `metadata` describes, writing into
  // `outputFolder`. `code` is 100, or 101 when the scan's name cannot name a
  // file (empty, ".", "..", holding '/', '\\' or a control character, or
  // longer than 251 bytes in UTF-8): that importer writes nothing, answers
  // 101 to importPoints and reports {name, 101} from startImport. The handle
  // is returned in both cases (empty only when memory runs out, with code
  // 105). `queue` (may be empty) runs the index task; several importers may
  // share one.
  static Foundation::QvSharedPtr<QvScanDataStreamImporter> create(
      const Foundation::QvString& outputFolder, const QvScanMetadata& metadata, const QvScanImportOptions& options,
      Foundation::QvCode& code, std::shared_ptr<Dispatch::QvTaskQueue>& queue, NotifyCallback notify);

  virtual ~QvScanDataStreamImporter();
  QvScanDataStreamImporter(const QvScanDataStreamImporter&) = delete;
  QvScanDataStreamImporter& operator=(const QvScanDataStreamImporter&) = delete;

  // Converts and keeps one batch: 100; 103 an empty batch; 102 cancelled;
  // 101 without a usable scan name, after startImport, or when the
  // temporary files cannot be written.
  virtual Foundation::QvCode importPoints(const QvPointBuffer& points);
  // Finishes the temporary files and queues the index task; the outcome
  // comes through `completion`. A second call reports {name, 101} on the
  // caller's thread and changes nothing.
  virtual void startImport(ProgressCallback progress, CompletionCallback completion);
  // Blocks until the index task has ended, its completion callback
  // included: 100; 101 when there is no task (before startImport, or after
  // an earlier wait or cancel).
  virtual Foundation::QvCode waitTillFinished();
  // Stops the index task, queued or running: its completion {name, 102}
  // has been delivered and the scan's new files removed when this returns
  // 100. 101 when there is no task, or when its outcome was already decided
  // (the task ended or is delivering its completion; nothing is removed).
  virtual Foundation::QvCode cancel();

  // The import's progress, 0 to 100.
  double getProgress() const;

  Impl* getImpl() const noexcept { return impl_; }

 private:
  explicit QvScanDataStreamImporter(Impl* impl) noexcept : impl_(impl) {}

  Impl* impl_;
};

}  // namespace Korveth::Nexmora::Data
