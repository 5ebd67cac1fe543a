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
#include "QvImportPointCloudSettings.h"
#include "QvIOStatus.h"
#include "QvScanImportStatus.h"

namespace Korveth::Nexmora::Data {

class QvPointBuffer;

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

  // ---- Child projects and projects made from points or scans ----

  // Makes a new project at this importer's project path (which must end in
  // ".qvp", in any case, and must not exist) from the scans of the project
  // `parentPath` whose names are in `scanNames` (compared without regard to
  // case; "name.ext" stands for "name"). The scans are imported as an import
  // of their files would, then the child is given the parent's UCS and
  // project-to-survey transforms and each scan its place in the parent, so
  // that every point lies where it lay there; structured scans keep their
  // shot identifiers. With `copyScans` the scan files (and the raster cache
  // ".qvc" beside each) are copied into the child's support folder first,
  // so that the child does not depend on the parent's files: a file already
  // there is used only when it is identical (1007 otherwise, 101 when a copy
  // fails). With `copyCacheFiles` the parent's cache files of those shots
  // (the files of its "Temporary Cache Files" folder whose names begin with
  // a shot identifier) are copied into the child's cache folder (existing
  // files are kept).
  //
  // The outcome reaches `completion` once, as for importFiles. Refusals, on
  // the caller's thread with no statuses and nothing written: 103 an empty
  // parent path, no names, an empty child path or one not ending in ".qvp";
  // 1001 the parent does not exist; 1007 the child exists; 1006 its folder
  // cannot be made; 1008 its folder cannot be written; the load code when
  // the parent does not open read-only; 103 no scan matches; 100000 an
  // import runs. Otherwise the import's code, except that a successful
  // import answers the code of reopening the child (100 when it opens) or of
  // saving it with the parent's placement.
  void createChildProject(const Foundation::QvString& parentPath,
                          const Foundation::QvBuffer<Foundation::QvString>& scanNames, bool copyScans,
                          bool copyCacheFiles, ProgressFunction progress, CompletionFunction completion);

  // Writes the scan "<folder>/<settings.scanName>.qvs" from `points`, on the
  // caller's thread (`progress` gets the writer's progress). 100; 103 no
  // points, a position array that does not hold every point, or a name that
  // is not a plain file name; 1006 the folder cannot be made; 1007 the scan
  // file exists (it is never replaced); 100013 the scan could not be
  // written (no file is left).
  static Foundation::QvCode createScanFromPoints(const QvPointBuffer& points, const Foundation::QvString& folder,
                                                 const QvImportPointCloudSettings& settings, ProgressFunction progress);
  // Writes a new project `projectPath` (".qvp") listing the existing ".qvs"
  // files of `scanFiles`, last entry first (missing entries and other files
  // are skipped; a file given twice is listed once). 100; 1005 nothing to
  // list; 100103 the path does not end in ".qvp"; 1007 the project exists;
  // 1006 its folder cannot be made; 1008 its folder cannot be written;
  // 100000 an import runs; a scan's load code, or 101.
  static Foundation::QvCode createProjectFromScans(const Foundation::QvBuffer<Foundation::QvString>& scanFiles,
                                                   const Foundation::QvString& projectPath);
  // Writes the scan of `points` into the support folder of the new project
  // `projectPath` ("<project> Support") and the project listing it. 100;
  // 1007 the project exists (before anything is made); 1006 the support
  // folder cannot be made; the codes of createScanFromPoints; 101 when the
  // scan was written but the project could not be (the scan stays).
  static Foundation::QvCode createProjectFromPoints(const QvPointBuffer& points,
                                                    const Foundation::QvString& projectPath,
                                                    const QvImportPointCloudSettings& settings,
                                                    ProgressFunction progress);

  Impl* getImpl() const noexcept { return impl_; }

 private:
  Impl* impl_;
};

}  // namespace Korveth::Nexmora::Data
