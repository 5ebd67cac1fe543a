#pragma once
// QvProjectLoadUtility: turns a file on disk into an engine-side project
// state: a project package (".qvp") through its document, or one scan file
// (".qvs") as a project of that scan; and resolves the stored paths of scan
// files that are missing, by itself or through a host's resolver. Every
// function runs on the caller's thread.
#include <string>

#include "IQvProjectFilePathResolver.h"
#include "KvthQvExport.h"
#include "platform/common/QvCode.h"

namespace Korveth::Nexmora::Data {

class QvProjectData;
class QvProjectInfoMgr;

class KVTHQV_API QvProjectLoadUtility {
 public:
  // Only static functions: the class holds nothing to assign.
  QvProjectLoadUtility& operator=(const QvProjectLoadUtility&) = delete;

  // Loads `path` into a new project state. The extension is compared exactly:
  // ".qvp" loads the package (with a viewport named "Default"), ".qvs" the
  // scan file (no viewport; the scan placed by its file header); anything
  // else fails with 101. On success `project` receives the new state (a
  // state it held is deleted) and the result is true, `code` telling the
  // detail (100, 100003 for an older accepted scan, 1001 for missing scans,
  // 102 when the resolver cancelled). A package that does not open, is too
  // old or needs a newer reader gives false with 100103, 100101 or 100102
  // and leaves `project` as it was, as does an exception inside (false with
  // 105 when memory ran out, 101 otherwise); other failures give false, the
  // failure's code (never a note such as 1001 or 100003 of the scans read
  // before) and a null `project`. `resolver` may be null (the scans are then looked for
  // in the project's folder).
  static bool loadPointCloudWorld(const std::wstring& path, QvProjectData*& project, Foundation::QvCode& code,
                                  IQvProjectFilePathResolver* resolver, bool lightWeight, bool ignoreClips);

  // Offers every scan of the snapshot whose file was not found to the
  // resolver (or to resolveScanPath without one) and re-reads each record it
  // resolves from the new path. 100, 1001 when some scan stays unresolved,
  // 102 when the resolver cancelled (no later scan is offered then).
  static Foundation::QvCode resolveScanPaths(QvProjectInfoMgr* snapshot, IQvProjectFilePathResolver* resolver);

  // Looks for the scan at its stored path, then by its file name in the
  // project file's folder (none without a project path). 100 with `newPath`
  // naming the file found (owned by this function until its next call on
  // the same thread), or 1001 with `newPath` untouched.
  static Foundation::QvCode resolveScanPath(const wchar_t* projectPath, const wchar_t* scanPath,
                                            const wchar_t*& newPath);
};

}  // namespace Korveth::Nexmora::Data
