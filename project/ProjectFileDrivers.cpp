// The repository's load and save drivers: the sequence that opens the
// repository's part of a project package after the project state was loaded,
// and the one that saves state and repository into a new package.
#include "annotations/QvProjectInfoMgr.h"
#include "document/CqvpDocument.h"
#include "package/ProjectPackage.h"
#include "platform/analytics/QvAnalyticsBase.h"
#include "platform/engine/tyPointSelectionManager.h"
#include "project/QvDataRepository.h"
#include "project/QvProjectData.h"
#include "project/UsageAnalytics.h"

namespace Korveth::Nexmora::Data {

using Foundation::QvCode;

RepositorySnapshotView makeRepositorySnapshotView(const QvProjectInfoMgr& snapshot) {
  RepositorySnapshotView view;
  view.projectPath = snapshot.projectPath;
  view.scans.reserve(snapshot.scans.size());
  for (const Engine::VoxelTreeNode& record : snapshot.scans)
    view.scans.push_back({record.id, record.filePath, record.hasRGB, record.hasIntensity});
  view.searchFolders = snapshot.scanSearchPaths;
  return view;
}

QvCode QvDataRepository::loadProjectFiles(ProjectPackage*& package, QvProjectInfoMgr& snapshot) {
  if (package == nullptr) return Foundation::QV_FAILURE;
  // Without the annotation records neither this read nor the repository's
  // looks at the annotation elements: a package opened here leaves them out.
  // Such a document lacks them, so it never outlives this read (nothing may
  // save it), and the record reads whole documents again afterwards.
  struct LightRead {
    ProjectPackage& package;
    bool on;
    ~LightRead() {
      if (!on) return;
      try {
        closeProjectPackage(package);
      } catch (...) {
        package.document.reset();
        package.isOpen = false;
      }
      package.leftOutTopChildren.clear();
    }
  } light{*package, !snapshot.readAnnotationRecords && !package->isOpen};
  if (light.on) package->leftOutTopChildren = QvProjectInfoMgr::annotationRecordElements();
  const QvCode code = snapshot.readProjectViewState(package, false, true);
  if (code == Foundation::QV_FAILURE || code == Foundation::QV_WRONG_FILE_TYPE) return code;
  impl_->clearShotsAndGroups();
  const RepositorySnapshotView view = makeRepositorySnapshotView(snapshot);
  impl_->readRepositoryFromDocument(*package, &view);
  impl_->resolveVirtualScanFolders(Foundation::QvString(snapshot.projectPath), &view);
  closeProjectPackage(*package);
  return code;
}

bool QvDataRepository::saveProjectFiles(ProjectPackage*& package, QvProjectInfoMgr& snapshot,
                                        const Foundation::QvString& previewSource) {
  auto* state = dynamic_cast<QvProjectData*>(snapshot.engineState);
  if (state == nullptr || package == nullptr) return false;
  if (!state->saveProjectState(package, previewSource.str())) return false;
  return finishProjectSave(package, *state);
}

bool QvDataRepository::finishProjectSave(ProjectPackage*& package, QvProjectData& state) {
  if (package == nullptr) return false;
  QvCode code = Foundation::QV_FAILURE;
  try {
    CqvpKorveth* root = nullptr;
    if (createProjectDocument(*package) == Foundation::QV_SUCCESS && package->document != nullptr)
      root = package->document->typedRoot;
    impl_->writeRepositoryToDocument(root);
    code = saveProjectPackage(*package);
  } catch (...) {
    // The state was marked clean by its save; nothing reached the disk.
    state.setIsProjectDirty(true);
    throw;
  }
  // A package that was not written leaves the edits unsaved: the next save
  // must write them.
  if (code != Foundation::QV_SUCCESS) state.setIsProjectDirty(true);

  if (Foundation::QvAnalyticsBase* analytics = Foundation::getAnalyticsInstance()) analytics->logProjectSaved();
  if (const Engine::tyPointSelectionManager* selections = state.getPointSelectionManager())
    selections->writeSelectionAnalyticsInfo();
  reportAnnotationStatistics(&state);
  return code == Foundation::QV_SUCCESS;
}

}  // namespace Korveth::Nexmora::Data
