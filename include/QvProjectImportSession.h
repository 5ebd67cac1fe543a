#pragma once
// QvProjectImportSession: builds a project package ".qvp" from scans whose
// points the host streams itself. A session is bound to one project file.
// The host adds the scans one after the other: for each it describes the
// scan (addScan), hands over its points in batches (addPointsToScan) and
// closes it (processScan), which starts the scan's indexing in the
// background; the scan file "<name>.qvs" is written into the project's
// support folder ("<project name> Support" beside the project file). Scans
// are indexed one after another on one queue of the session. When the host
// ends the session (endSession) and every closed scan has finished, the
// session hands the scan files that were written over to a project importer
// (see QvProjectImporter), which builds and saves the package.
//
// Calling order: init; for each scan addScan, addPointsToScan any number of
// times, processScan; then endSession; then waitTillFinished; release the
// handle. Only one scan is open at a time. cancel and cancelScan may come at
// any time. The operations run on host threads and must not overlap, except
// cancel, which may come from another host thread at any time.
//
// File modes: QV_FILE_MODE_ADD adds the scans to the project that exists at
// the path (a new project when there is none); QV_FILE_MODE_REPLACE builds a
// new project in place of one that exists. The host's project is never
// lost:
// - replace mode: init moves an existing project file aside, to a name
//   beside it ("<file name>.<hex digits>.replaced"); the package saved at
//   the end takes its place and the copy is removed then. A session that
//   saves nothing (cancelled, released, ended without a scan, failed) moves
//   the original back before its completion is reported (or before the
//   release returns). The files of the support folder that a new scan of
//   the same name would overwrite (its scan file and side files) are set
//   aside the same way by addScan, and go or come back with the original.
//   A file that another writer put at the path meanwhile is never
//   replaced: the original then stays at its name aside.
// - add mode: the existing project is changed only by the saving import at
//   the end; a cancel, a release or a failure leaves it as it was.
// - a cancel during the hand-over cancels the project import. When the
//   import had finished by then, the saved package stays and the
//   completion says so (100 with its statuses). Otherwise the completion
//   is the cancelled import's: in add mode with what it saved into the
//   project (102 with the statuses of the saved scans, or 102 empty); in
//   the other modes a package it saved is removed, the original comes back
//   and the completion is (102, empty). The same holds for an import that
//   fails.
//
// Codes:
//   init            100; 103 empty path; 1008 the file is read-only or its
//                   folder cannot be written; 1003 add mode and the
//                   existing project does not load; 101 the existing file
//                   cannot be moved aside or the probe file removed; 1006
//                   a folder cannot be made; 1010 the project file cannot
//                   be created. The handle is empty unless the code is 100.
//   addScan         100; 101 after endSession or cancel, when the scan's
//                   name cannot name a file, or when a replaced project's
//                   file of that name cannot be set aside (the scan is then
//                   not added);
//                   109 a scan is open and not closed; 103 empty name; 1007
//                   the name is one of the project's scans or of the
//                   session's (letter case ignored).
//   addPointsToScan 100; 101 after endSession or cancel, or when the
//                   points cannot be kept; 103 an empty batch; 109 no scan
//                   is open.
//   processScan     reports through the scan completion: 101 after
//                   endSession or cancel, or at once when the scan has no
//                   points (the scan stays open for points); 109 no scan is
//                   open. Otherwise the scan's outcome from the queue: 100
//                   written, 101 not written, 102 cancelled, 100013 memory
//                   ran out.
//
// Callbacks (plain functions; each may be null):
// - scan progress: the scan's own progress (one item named after the scan),
//   on the caller's thread while processScan finishes the scan's temporary
//   files, on the queue's thread while the scan is indexed.
// - scan completion: {scan name, code} once per closed scan, on the queue's
//   thread (on the caller's thread when the scan cannot start, and inside
//   cancel or the release for a scan they take out of the queue).
// - session progress: one item per scan and the total over all scans (0 to
//   100, each scan weighted by its points), whenever the total changes; on
//   the thread on which a scan reports progress (also inside
//   addPointsToScan).
// - session completion: exactly once for a session that closed a scan, and
//   never for one that did not: the project import's code with its per-scan
//   statuses (see QvProjectImporter; 1005 when no scan was written), on the
//   project importer's worker thread (or the session's worker thread when
//   the import is refused); (101, empty) when the import could not start
//   (the existing project no longer loads); (102, empty) on the caller's
//   thread inside cancel or the release when they come before the hand-over.
// The session holds none of its locks while it calls a callback. A callback
// must not throw and must not call waitTillFinished, cancel or cancelScan of
// the session, nor release its last handle.
//
// Lifetime: releasing the last handle acts as cancel (unless the session's
// work is over), waits for every scan's indexing and for the hand-over, and
// puts a replaced original back when nothing was saved: no callback arrives
// after the release has returned. Only one session or project importer may
// import at a time in a process; making or releasing a session discards the
// process-wide import state, so neither may happen while another import
// runs.
#include <cstdint>

#include "KvthQvExport.h"
#include "platform/common/QvBuffer.h"
#include "platform/common/QvCode.h"
#include "platform/common/QvSharedPtr.h"
#include "platform/common/QvString.h"
#include "QvIOStatus.h"
#include "QvPointBuffer.h"
#include "QvScanImportOptions.h"
#include "QvScanImportStatus.h"
#include "QvScanMetadata.h"

namespace Korveth::Nexmora::Data {

// How a session treats a project that exists at its path: 0 replaces it,
// any other value adds to it.
using QvFileMode = uint32_t;
inline constexpr QvFileMode QV_FILE_MODE_REPLACE = 0;
inline constexpr QvFileMode QV_FILE_MODE_ADD = 1;

class KVTHQV_API QvProjectImportSession {
 public:
  class Impl;

  using ProgressFunction = void (*)(const QvIOStatus& status);
  using CompletionFunction = void (*)(Foundation::QvCode code,
                                      const Foundation::QvBuffer<QvScanImportStatus>& statuses);
  using ScanProgressFunction = void (*)(const QvIOStatus& status);
  using ScanCompletionFunction = void (*)(const QvScanImportStatus& status);

  // A session on the project file `projectPath` (".qvp" is added unless the
  // path ends in it, in any case). `code` as above.
  static Foundation::QvSharedPtr<QvProjectImportSession> init(const Foundation::QvString& projectPath, QvFileMode mode,
                                                              Foundation::QvCode& code, ProgressFunction progress,
                                                              CompletionFunction completion);

  virtual ~QvProjectImportSession();
  QvProjectImportSession(const QvProjectImportSession&) = delete;
  QvProjectImportSession& operator=(const QvProjectImportSession&) = delete;

  // Opens a new scan for points.
  Foundation::QvCode addScan(const QvScanMetadata& metadata, const QvScanImportOptions& options);
  // Converts and keeps one batch of the open scan.
  Foundation::QvCode addPointsToScan(const QvPointBuffer& points);
  // Closes the open scan and starts its indexing.
  void processScan(ScanProgressFunction progress, ScanCompletionFunction completion);
  // No more scans: a scan still open is dropped (no status for it); once
  // every closed scan has finished, the written ones are handed over.
  void endSession();
  // Stops the session for good: the scans' indexing, or the hand-over.
  // Returns when the session's outcome has been reported.
  void cancel();
  // Stops one closed scan (its completion reports 102); the session goes on
  // without it.
  void cancelScan(const Foundation::QvString& name);
  // Blocks until every closed scan has finished and, after endSession, the
  // hand-over has ended with its completion delivered.
  void waitTillFinished();

  Impl* getImpl() const noexcept { return impl_; }

 private:
  explicit QvProjectImportSession(Impl* impl) noexcept : impl_(impl) {}

  Impl* impl_;
};

}  // namespace Korveth::Nexmora::Data
