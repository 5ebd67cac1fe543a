#pragma once
// The preparation of an import job from the paths a host gives: folders
// expanded in natural order, missing and unreadable inputs reported by base
// name, a reader chosen per file, project files replaced by their scans, and
// the files that clash with files already queued, with scans of the project
// or with each other taken out of the job.
//
// Per-file statuses go into a table keyed by the file's base name (its
// supported base name, as its scan would be named):
//   100     taken
//   1001    missing
//   100001  no reader takes it (also anything that is not a regular file,
//           such as a FIFO, which a reader would wait on for ever)
//   100017  already queued, or its scan name is taken by a scan or a shot
//           of the project or by an earlier input
#include <map>
#include <string>
#include <vector>

#include "import/ProjectFileWorkers.h"
#include "platform/common/QvBuffer.h"
#include "platform/common/QvCode.h"
#include "platform/common/QvString.h"

namespace Korveth::Nexmora::ImportExport::ImportService {

class ImportPluginFolders;

using ImportStatusTable = std::map<std::wstring, Foundation::QvCode>;

// True when `a` sorts before `b` in natural order: an empty name sorts
// first; otherwise both names are compared lower-cased, character by
// character, except that runs of decimal digits compare by their value
// (leading zeros skipped, the run with more significant digits is the
// larger, runs of one length compare digit by digit: a run of any length is
// compared without converting it); a name that is a prefix of the other
// sorts first. Names that are still equal ("a1" and "a01", "A" and "a")
// compare by their code units, so that the order is total.
bool compareNatural(const Foundation::QvString& a, const Foundation::QvString& b);

// The point files directly in `folder`, in natural order: the regular files
// (symbolic links followed) whose lower-cased extension is one of the import
// library's supported extensions. Subfolders are not entered. Empty for an
// empty path or a path that is not a folder.
std::vector<std::wstring> expandFolder(const std::wstring& folder);

// Whether a reader takes the file: the library's own files (".qvs", ".qvc"
// and ".qvp", in any case), a reader of the format factory for its
// lower-cased extension, or an external parser plug-in.
bool readerTakes(const std::wstring& path);

// The name a path's status is recorded under.
std::wstring statusNameOf(const std::wstring& path);

// Collects the files of `inputs` into `jobFiles` (cleared first): a folder
// gives the files of expandFolder, an existing regular file itself, each
// with the status 100; a missing path gets 1001, anything else that exists
// 100001. A collected file no reader takes gets 100001 and is dropped.
// Result: 101 for no inputs, 1001 when no input exists, 100001 when none is
// kept, else 100.
Foundation::QvCode prepareInputFiles(const std::vector<std::wstring>& inputs, ImportStatusTable& statuses,
                                     Foundation::QvBuffer<Foundation::QvString>& jobFiles);

// The check of the job's files against the files already queued and the
// scans of the project (support folder, file names of the engine project's
// scans, names of the repository's shots: a shot keeps its name when its
// scan file is named otherwise or is offline, and a new scan of that name
// would be taken for it). A file equal to a queued file or to an earlier job file (compared
// lower-cased) gets 100017 and leaves the job, so that it is not converted
// twice into one scan file. The overwrite checker then runs over the queued
// files followed by the remaining job files: a scan input whose scan name
// is taken leaves the job with 100017; a project input with a scan named
// like a taken name leaves the job as a whole, with 100017 under its own
// and that scan's names.
void applyOverlapCheck(Foundation::QvBuffer<Foundation::QvString>& jobFiles,
                       const std::vector<std::wstring>& queuedFiles, const std::wstring& supportFolder,
                       const std::vector<std::wstring>& engineScanFileNames, const std::vector<std::wstring>& shotNames,
                       ImportStatusTable& statuses, const ProjectScanLister& listProjectScans = listProjectScanFiles);

// What the overlap check needs; it runs only when the import has them (a
// conversion container and the engine-side project state).
struct OverlapCheckInputs {
  std::vector<std::wstring> queuedFiles;
  std::wstring supportFolder;
  std::vector<std::wstring> engineScanFileNames;
  std::vector<std::wstring> shotNames;
  ProjectScanLister listProjectScans = listProjectScanFiles;
};

// The whole preparation: 101 for no inputs; the plug-ins of `plugins` (when
// given) are loaded; prepareInputFiles; the project-file extraction (its
// placements to `placements`), whose outputs become `jobFiles`; the overlap
// check when `overlap` is given. Result: prepareInputFiles' when it is not
// 100, else 100 when jobFiles is not empty, else 101.
Foundation::QvCode prepareImportJobFiles(const std::vector<std::wstring>& inputs, ImportStatusTable& statuses,
                                         Foundation::QvBuffer<Foundation::QvString>& jobFiles,
                                         const ImportPluginFolders* plugins, const OverlapCheckInputs* overlap,
                                         const ScanPlacementSink& placements,
                                         const ProjectFileRecogniser& recognise = recogniseProjectFileWithConverter);

}  // namespace Korveth::Nexmora::ImportExport::ImportService
