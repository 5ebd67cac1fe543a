#include "QvProjectLoadUtility.h"

#include <memory>
#include <string>
#include <vector>

#include "annotations/QvProjectInfoMgr.h"
#include "package/ProjectPackage.h"
#include "platform/common/QvBoundary.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/tyViewport.h"
#include "platform/filesystem/QvFileSystem.h"
#include "project/QvProjectData.h"

namespace Korveth::Nexmora::Data {

using Foundation::QvCode;
using Foundation::QvFileSystem;

namespace {

bool loadSucceeded(QvCode v) {
  return v == Foundation::QV_SUCCESS || v == Foundation::QV_OLDER_SCAN_SUBVERSION || v == Foundation::QV_FILE_NOT_FOUND;
}

// A package record freed on every way out.
struct PackageRecord {
  ProjectPackage* package;
  explicit PackageRecord(const std::wstring& path) : package(makeProjectPackage(path)) {}
  ~PackageRecord() { deleteProjectPackage(package); }
  PackageRecord(const PackageRecord&) = delete;
  PackageRecord& operator=(const PackageRecord&) = delete;
};

QvCode resolveAll(QvProjectInfoMgr* snapshot, IQvProjectFilePathResolver* resolver);
QvCode resolveOne(const wchar_t* projectPath, const wchar_t* scanPath, const wchar_t*& newPath);

// The bodies of the load utility's functions, which run them at the boundary.
bool loadWorld(const std::wstring& path, QvProjectData*& project, QvCode& code, IQvProjectFilePathResolver* resolver,
               bool lightWeight, bool ignoreClips) {
  std::unique_ptr<QvProjectData> state(new QvProjectData());
  if (!state) {
    code = Foundation::QV_FAILURE;
    return false;
  }
  state->getPointCloudProject()->setLightWeight(lightWeight);
  state->getPointCloudProject()->setIgnoreClip(ignoreClips);
  state->setIgnoreClips(ignoreClips);
  code = Foundation::QV_FAILURE;

  bool loaded = false;
  const std::wstring extension = QvFileSystem::extension(path);
  if (extension == L".qvp") {
    state->setActiveViewport(std::make_unique<Engine::tyViewport>(L"Default", state.get(), 640, 480, 0));
    QvProjectInfoMgr snapshot(state.get(), path);
    // Only the codes and the path are read from it once the state is loaded.
    snapshot.membersMayBeTaken = true;
    const PackageRecord record(path);
    if (record.package == nullptr) return false;
    const QvCode opened = openProjectPackageChecked(*record.package);
    if (opened != Foundation::QV_SUCCESS) {
      // The caller's project stays as it was.
      code = opened;
      return false;
    }
    QvCode s = snapshot.readScanNodes(record.package);
    if (s == Foundation::QV_FILE_NOT_FOUND) s = resolveAll(&snapshot, resolver);
    QvCode v = snapshot.readProjectViewState(record.package, true, false);
    if (v != Foundation::QV_FAILURE && v != Foundation::QV_CANCELLED) {
      // The view-state read ends in the state's load; a second load of the
      // same path only finds it loaded and answers 100, which would hide a
      // missing or refused scan of the first: the first result stays then.
      const bool alreadyLoaded = !state->getProjectFile().empty();
      const QvCode again = state->loadProjectFile(snapshot, false);
      if (!(alreadyLoaded && again == Foundation::QV_SUCCESS)) v = again;
    }
    loaded = loadSucceeded(v);
    // A loaded project reports the weightier of the two codes; a failed load
    // reports its failure, which a note of the scan read (1001, 100003, 102)
    // must not hide.
    code = loaded || !Foundation::qvIsLoadNote(s) ? Foundation::qvCombineLoadCodes(s, v) : v;
  } else if (extension == L".qvs") {
    const Engine::VoxelTreeRunTime* scan = state->addScanFile(path, code, true);
    loaded = scan != nullptr && (code == Foundation::QV_SUCCESS || code == Foundation::QV_OLDER_SCAN_SUBVERSION);
  }

  if (!loaded) {
    project = nullptr;
    return false;
  }
  delete project;
  project = state.release();
  return true;
}

}  // namespace

bool QvProjectLoadUtility::loadPointCloudWorld(const std::wstring& path, QvProjectData*& project, QvCode& code,
                                               IQvProjectFilePathResolver* resolver, bool lightWeight,
                                               bool ignoreClips) {
  return Foundation::qvBoundary([&] { return loadWorld(path, project, code, resolver, lightWeight, ignoreClips); },
                                Foundation::qvAnswer(code, false));
}

QvCode QvProjectLoadUtility::resolveScanPaths(QvProjectInfoMgr* snapshot, IQvProjectFilePathResolver* resolver) {
  return Foundation::qvBoundary([&] { return resolveAll(snapshot, resolver); });
}

QvCode QvProjectLoadUtility::resolveScanPath(const wchar_t* projectPath, const wchar_t* scanPath,
                                             const wchar_t*& newPath) {
  return Foundation::qvBoundary([&] { return resolveOne(projectPath, scanPath, newPath); });
}

namespace {

QvCode resolveAll(QvProjectInfoMgr* snapshot, IQvProjectFilePathResolver* resolver) {
  QvCode result = Foundation::QV_SUCCESS;
  if (snapshot == nullptr) return result;
  const std::wstring projectPath = snapshot->projectPath;
  // A copy: re-reading a record replaces it in the snapshot.
  const std::vector<Engine::VoxelTreeNode> records = snapshot->scans;
  for (const Engine::VoxelTreeNode& record : records) {
    // Only scans whose files were not found are offered.
    if (record.found) continue;
    const wchar_t* out = nullptr;
    const QvCode r = resolver != nullptr ? resolver->resolveFilePath(projectPath.c_str(), record.filePath.c_str(), out)
                                         : resolveOne(projectPath.c_str(), record.filePath.c_str(), out);
    if (r == Foundation::QV_SUCCESS && out != nullptr) {
      const std::wstring newPath(out);  // the resolver's text is copied at once
      snapshot->resolveScanRecord(record.id, newPath);
    } else if (r == Foundation::QV_CANCELLED) {
      return Foundation::QV_CANCELLED;
    } else if (r == Foundation::QV_FILE_NOT_FOUND) {
      result = Foundation::QV_FILE_NOT_FOUND;
    }
  }
  return result;
}

QvCode resolveOne(const wchar_t* projectPath, const wchar_t* scanPath, const wchar_t*& newPath) {
  if (scanPath == nullptr) return Foundation::QV_FILE_NOT_FOUND;
  std::vector<std::wstring> folders;
  if (projectPath != nullptr && *projectPath != L'\0') folders.push_back(QvFileSystem::parentPath(projectPath));
  // The found path is handed back, owned here until the next call.
  thread_local std::wstring found;
  std::wstring out;
  if (!QvFileSystem::findFirstExisting(out, scanPath, folders)) return Foundation::QV_FILE_NOT_FOUND;
  found = std::move(out);
  newPath = found.c_str();
  return Foundation::QV_SUCCESS;
}

}  // namespace

}  // namespace Korveth::Nexmora::Data
