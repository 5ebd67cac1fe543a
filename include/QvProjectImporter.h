#pragma once
// QvProjectImporter: imports scan files (text point lists, E57, LAS and LAZ,
// plug-in formats, the library's own ".qvs" scans and ".qvp" projects) into
// one target project package. An importer is bound to its target for its
// whole life; the package is "<projectPath>.qvp" (".qvp" is added unless the
// path ends in it already, in any case). A target that exists is imported
// into: its scans stay and the new ones are added.
//
// An import is prepared on the caller's thread (folders, checks, the job),
// then converted and saved on one worker thread of the importer. Its outcome
// reaches the host through the completion callback, exactly once per import
// (see below for the one exception).
//
// Callbacks (each may be null):
// - progress: called on the worker thread while the scans are converted,
//   with the total percent, one entry per scan and the state (running,
//   paused, finished).
// - completion: called once per import with a code and the per-scan
//   statuses, in ascending order of the scan name. A refusal (below) is
//   reported on the caller's thread before importFiles returns; every other
//   outcome on the worker thread. A callback must not throw (an exception is
//   caught and dropped) and must not call waitTillFinished, cancel or the
//   destructor of the same importer.
//
// Codes of the completion:
//   107     the settings refuse the import (refuseImport)
//   100000  an import of this importer runs already, or another importer's
//           import runs in the process (only one importer works at a time;
//           the running import is not touched)
//   100017  two inputs share a base name, ignoring case
//   1006    the project's folder, the temporary folder or the project's
//           support folder could not be made
//   1005    no input can be imported (statuses per input: 1001 missing,
//           100001 no reader takes it, 100017 a name taken already)
//   103     the settings' range or intensity minimum is not below the
//           maximum (statuses per input)
//   106     the disk lacks the space the conversion needs (statuses per input)
//   1001    an input does not exist
//   100     at least one scan was imported and the project saved (statuses
//           per scan)
//   102     cancelled (the statuses when something was imported and saved:
//           the scans completed before the cancel took hold are kept, with
//           100, and every other input has 102)
//   100013  no scan was imported
//   101     the project could not be built or saved
// The refusals before the worker starts are 107 to 1001 above; they and
// every other outcome leave no temporary folder of the import behind.
//
// A target that exists and cannot be loaded raises std::runtime_error with
// the text "Could Not Load Project" from importFiles and
// importFilesSynchronously; no callback is made then, the target is left as
// it was and the importer can import again.
//
// Threads: any host thread may call every operation; cancel and
// waitTillFinished may be called from several threads at once, also while
// another thread is in importFiles. The destructor acts as cancel and waits
// for the import's end: no callback arrives after it has returned.
#include <cstdint>

#include "KvthQvExport.h"
#include "platform/common/QvBuffer.h"
#include "platform/common/QvCode.h"
#include "platform/common/QvString.h"
#include "QvIOStatus.h"
#include "QvScanImportStatus.h"

namespace Korveth::Nexmora::Data {

// How the files of one import are converted. A limit of 0xFFFFFFFF keeps
// the value the import derives from its files; limits are read as signed
// 32-bit integers.
struct QvImportFilesSettings {
  // Range clip on (non-zero): only points within rangeMin to rangeMax of
  // their station are kept. Off, the range is 0 to 2000.
  uint8_t rangeClipEnabled = 0;
  uint32_t rangeMin = 0xFFFFFFFF;
  uint32_t rangeMax = 0xFFFFFFFF;
  // Intensity limits, applied whether or not the range clip is on.
  uint32_t intensityMin = 0xFFFFFFFF;
  uint32_t intensityMax = 0xFFFFFFFF;
  uint8_t noiseFilterEnabled = 0;
  // 0 minimal, 1 medium, 2 aggressive.
  uint32_t noiseLevel = 1;
  // The conversion's density setting.
  uint32_t density = 1;
  // Non-zero: the import is refused at once with 107.
  uint8_t refuseImport = 0;
  // The last flag of the conversion's filter settings.
  uint8_t filterFlag = 1;
  // Coordinate system of the input files and of the result; empty for none.
  // Both empty: the scans are read and written without one.
  Foundation::QvString originalCS;
  Foundation::QvString targetCS;
  // Non-zero: the save also builds the project's overview maps.
  uint8_t createOverviewMaps = 0;
};

class KVTHQV_API QvProjectImporter {
 public:
  class Impl;

  using ProgressFunction = void (*)(const QvIOStatus& status);
  using CompletionFunction = void (*)(Foundation::QvCode code,
                                      const Foundation::QvBuffer<QvScanImportStatus>& statuses);

  // An importer into `projectPath`. A shared import state that no import
  // uses is discarded.
  explicit QvProjectImporter(const Foundation::QvString& projectPath);
  // Cancels a running import and waits for its end (its completion, 102 or
  // the outcome it had reached, has been delivered when this returns).
  virtual ~QvProjectImporter();
  QvProjectImporter(const QvProjectImporter&) = delete;
  QvProjectImporter& operator=(const QvProjectImporter&) = delete;

  // Starts an import of `files` (files and folders; a folder gives the point
  // files directly in it). Returns when the import is refused (after its
  // completion) or runs on the worker thread.
  void importFiles(const Foundation::QvBuffer<Foundation::QvString>& files, const QvImportFilesSettings& settings,
                   ProgressFunction progress, CompletionFunction completion);
  // Imports `files` and waits for the end: the completion's code, with its
  // statuses in `statuses` (replaced). A refusal returns at once.
  Foundation::QvCode importFilesSynchronously(const Foundation::QvBuffer<Foundation::QvString>& files,
                                              const QvImportFilesSettings& settings,
                                              Foundation::QvBuffer<QvScanImportStatus>& statuses,
                                              ProgressFunction progress);
  // Asks a running import to stop and waits until its completion (102, or
  // the outcome it had reached) has been delivered. A cancel that comes
  // once every scan has its result (the conversion's end not yet seen, or
  // the project being saved) stops nothing: the import ends with its own
  // result. Does nothing when no import runs: the next import is not
  // affected.
  void cancel();
  // Blocks until no import of this importer runs; returns at once when none
  // does.
  void waitTillFinished();

  // Adds a folder of import plug-ins for the next import. The folders are
  // dropped at the end of every import and when an importer is made, so a
  // host adds them after making the importer and before each import; while
  // another import runs the call does nothing.
  static void addCustomPluginPath(const Foundation::QvString& folder);

  Impl* getImpl() const noexcept { return impl_; }

 private:
  Impl* impl_;
};

}  // namespace Korveth::Nexmora::Data
