// Opening a project: the load behind QvProject::loadFromFile, the handle's
// list of scan handles and the handle made around an existing state.
#include <memory>
#include <new>

#include "annotations/QvProjectInfoMgr.h"
#include "package/ProjectPackage.h"
#include "platform/common/QvBoundary.h"
#include "platform/common/QvSystem.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/scanfile/OctreeFileHeader.h"
#include "platform/filesystem/QvFileSystem.h"
#include "project/QvProjectImpl.h"
#include "project/QvScanImpl.h"
#include "QvProject.h"
#include "QvProjectLoadUtility.h"
#include "QvScan.h"

namespace Korveth::Nexmora::Data {

using Foundation::QvCode;
using Foundation::QvFileSystem;
using Foundation::QvSharedPtr;
using Foundation::QvString;

namespace {

// A package record that is closed (its temporary folder removed) and freed
// on every way out.
struct ClosingPackage {
  ProjectPackage* package;
  explicit ClosingPackage(const std::wstring& path) : package(makeProjectPackage(path)) {}
  ~ClosingPackage() {
    // Closing names the temporary folder to remove; without memory for that
    // the folder stays, and the record is freed all the same.
    try {
      if (package != nullptr) closeProjectPackage(*package);
    } catch (...) {
    }
    deleteProjectPackage(package);
  }
  ClosingPackage(const ClosingPackage&) = delete;
  ClosingPackage& operator=(const ClosingPackage&) = delete;
};

}  // namespace

QvSharedPtr<QvProject> QvProject::loadFromFile(const QvString& path, const QvFileAccess& access,
                                               const QvProjectUserEdits& userEdits, QvCode& code) {
  // A handle that fails halfway is released (with all it made) on the way out.
  return Foundation::qvBoundary(
      [&] {
        QvSharedPtr<QvProject> project(new QvProject(), &qvDefaultDeleter<QvProject>);
        if (!project) throw std::bad_alloc();
        code = loadProjectHandle(*project->impl_, path, access, userEdits);
        // A document older than 1.0.0 still gives a handle, without state.
        if (code == Foundation::QV_SUCCESS || code == Foundation::QV_PROJECT_TOO_OLD) return project;
        return QvSharedPtr<QvProject>();
      },
      Foundation::qvAnswer(code, QvSharedPtr<QvProject>()));
}

QvCode loadProjectHandle(QvProject::Impl& record, const QvString& path, const QvFileAccess& access,
                         const QvProjectUserEdits& userEdits) {
  record.projectPath = path;
  record.fileAccess = access;
  if (!QvFileSystem::exists(path.str())) {
    record.loadCode = Foundation::QV_FILE_NOT_FOUND;
    return Foundation::QV_FAILURE;
  }
  if (access != QV_FILE_ACCESS_READ_ONLY && QvFileSystem::isReadOnly(path.str())) {
    record.loadCode = Foundation::QV_READ_ONLY_FILE;
    return Foundation::QV_FAILURE;
  }

  // Both parses of the document list the same scan files: each is probed once.
  Engine::ScanProbeMemo probes;

  // Without user edits the engine project runs light and ignores the clips.
  const bool withoutEdits = userEdits == QV_PROJECT_WITHOUT_USER_EDITS;
  QvProjectData* loaded = nullptr;
  const bool ok = QvProjectLoadUtility::loadPointCloudWorld(path.str(), loaded, record.loadCode, nullptr, withoutEdits,
                                                            withoutEdits);
  // Releasing the handle the record held deletes a state no one else holds.
  record.projectState = QvSharedPtr<QvProjectData>(loaded, &qvDefaultDeleter<QvProjectData>);
  if (!ok || !record.projectState) return record.loadCode;

  if (!record.repository)
    record.repository = QvSharedPtr<QvDataRepository>(new QvDataRepository(), &qvDefaultDeleter<QvDataRepository>);
  QvDataRepository& repository = *record.repository;

  // The state holds the annotations already: this manager serves the
  // repository and the layer caches only.
  QvProjectInfoMgr snapshot(record.projectState.get(), path.str());
  snapshot.readAnnotationRecords = false;
  ClosingPackage package(path.str());
  const QvCode r = repository.loadProjectFiles(package.package, snapshot);
  if (r == Foundation::QV_FAILURE || r == Foundation::QV_WRONG_FILE_TYPE) {
    record.loadCode = Foundation::qvCombineLoadCodes(record.loadCode, r);
    return record.loadCode;
  }

  QvString cacheFolder;
  getTemporaryCacheFolder(path, cacheFolder);  // its code does not matter: the repository checks the folder
  if (!repository.impl().setCacheDirectory(cacheFolder, path))
    record.loadCode = Foundation::qvCombineLoadCodes(record.loadCode, Foundation::QV_CACHE_FOLDER_UNUSABLE);

  if (Engine::PointCloudProject* engine = record.engineProject())
    loadVoxelLayerCachesParallel(*engine, repository.impl().cacheFolder.str(), snapshot.voxelLayerCacheItems);

  rebuildScanList(record);
  applyDefaultMemoryLimit(record);
  return Foundation::QV_SUCCESS;
}

void rebuildScanList(QvProject::Impl& record) {
  Engine::PointCloudProject* engine = record.engineProject();
  if (engine == nullptr) return;
  record.releaseScans();
  const int count = engine->getScanCount();
  record.scans.reserve(count > 0 ? static_cast<size_t>(count) : 0);
  for (int i = 0; i < count; ++i) {
    record.scans.emplace_back(new QvScan(record.owner, i, record.fileAccess), &qvScanDeleter);
    // A handle that could not make its record has no scan: the list would
    // lose that scan, so the load fails as memory ran out.
    const QvSharedPtr<QvScan>& made = record.scans.back();
    if (!made || (made->getImpl()->node == nullptr && engine->getScanAt(i) != nullptr)) throw std::bad_alloc();
  }
}

void applyDefaultMemoryLimit(QvProject::Impl& record) {
  Engine::PointCloudProject* engine = record.engineProject();
  if (engine == nullptr) return;
  // Half the physical memory, in 64 bits (a machine of 8 GB or more would
  // overflow 32), within the bounds every engine limit keeps.
  const uint64_t totalMB = Foundation::QvSystem::getTotalMemoryInMB();
  const uint64_t limitMB = Foundation::QvSystem::clampMemoryLimitInMB(totalMB >> 1, totalMB);
  engine->setMemoryLimitBytes(limitMB << 20);
}

QvCode initProjectHandle(QvProject::Impl& record, const QvSharedPtr<QvProjectData>& state,
                         const QvSharedPtr<QvDataRepository>& repository) {
  if (!state) return Foundation::QV_FAILURE;
  record.fileAccess = QV_FILE_ACCESS_READ_ONLY;
  record.projectState = state;
  if (repository) record.repository = repository;
  rebuildScanList(record);
  applyDefaultMemoryLimit(record);
  return Foundation::QV_SUCCESS;
}

}  // namespace Korveth::Nexmora::Data
