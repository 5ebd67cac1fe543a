#pragma once
// QvScanImportSession: the simplest way to turn streamed points into one
// scan file "<name>.qvs" without a project. A session wraps one
// QvScanDataStreamImporter (see there for the files, the temporary folder
// and the codes) and runs its index task on a serial queue of its own.
//
// Calling order: init; addPoints any number of times; process once; then
// waitTillFinished or cancel; release the handle. addPoints and process run
// on the caller's thread and must not overlap.
//
// Callbacks are plain functions, either may be null:
// - progress receives the import's progress (total 0 to 100, never
//   decreasing, 100 at a successful end), on the caller's thread while
//   process finishes the temporary files, on the session's queue thread
//   while the scan is indexed;
// - completion receives {scan name, code} exactly once per process call: on
//   the caller's thread before process returns when the import cannot start
//   (101, or the import library's code when the temporary files cannot be
//   finished) and for a second process call (101); on the caller's thread
//   inside cancel or the release when they stop a task that had not begun;
//   otherwise on the queue's thread when indexing ends (100 written, 101
//   not written, 102 cancelled, 100013 memory ran out).
// A callback must not throw, must not call waitTillFinished or cancel of the
// same session and must not release its last handle.
//
// Releasing the last handle cancels a queued or running index task and
// waits for it: no callback arrives after the release has returned, and the
// session's temporary folder is gone.
#include "KvthQvExport.h"
#include "platform/common/QvCode.h"
#include "platform/common/QvSharedPtr.h"
#include "platform/common/QvString.h"
#include "QvIOStatus.h"
#include "QvPointBuffer.h"
#include "QvScanDataStreamImporter.h"
#include "QvScanImportOptions.h"
#include "QvScanMetadata.h"

namespace Korveth::Nexmora::Data {

class KVTHQV_API QvScanImportSession {
 public:
  class Impl;

  using ProgressFunction = void (*)(const QvIOStatus&);
  using CompletionFunction = void (*)(const QvScanImportStatus&);

  // A new session for the scan `metadata` describes, writing into
  // `outputFolder`. `code` is 100, or 101 when the scan's name cannot name a
  // file (see QvScanDataStreamImporter::create); the session is returned in
  // both cases (empty only when memory runs out, code 105).
  static Foundation::QvSharedPtr<QvScanImportSession> init(const Foundation::QvString& outputFolder,
                                                           const QvScanMetadata& metadata,
                                                           const QvScanImportOptions& options,
                                                           Foundation::QvCode& code);

  virtual ~QvScanImportSession();
  QvScanImportSession(const QvScanImportSession&) = delete;
  QvScanImportSession& operator=(const QvScanImportSession&) = delete;

  // Converts and keeps one batch: 100; 103 an empty batch; 101 without a
  // usable scan name, after process, or when the temporary files cannot be
  // written.
  Foundation::QvCode addPoints(const QvPointBuffer& points);
  // Starts the import; its outcome comes through `completion`.
  void process(ProgressFunction progress, CompletionFunction completion);
  // Stops the import (see QvScanDataStreamImporter::cancel); its code is
  // not passed on.
  void cancel();
  // Blocks until the index task has ended, its completion included.
  void waitTillFinished();

  Impl* getImpl() const noexcept { return impl_; }

 private:
  explicit QvScanImportSession(Impl* impl) noexcept : impl_(impl) {}

  Impl* impl_;
};

}  // namespace Korveth::Nexmora::Data
