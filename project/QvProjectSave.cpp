// Saving an open project into its package file.
#include <memory>

#include "annotations/QvProjectInfoMgr.h"
#include "package/ProjectPackage.h"
#include "project/QvProjectImpl.h"
#include "QvProject.h"

namespace Korveth::Nexmora::Data {

using Foundation::QvCode;

QvCode QvProject::save() {
  if (impl_->isReadOnly()) return Foundation::QV_READ_ONLY_TARGET;
  QvProjectData* state = impl_->state();
  if (state == nullptr || !impl_->repository) return Foundation::QV_FAILURE;
  if (!state->getIsProjectDirty()) return Foundation::QV_SUCCESS;

  // The package is the state's own project file: a save makes that the
  // package path, whatever path the handle was loaded from.
  const std::wstring packagePath = state->getProjectFile();
  ProjectPackage* package = makeProjectPackage(packagePath);
  if (package == nullptr) return Foundation::QV_SAVE_FAILED;

  bool saved = false;
  try {
    // The state's snapshot of its document; a state built without one (a
    // scan file opened alone) saves through a fresh one.
    std::unique_ptr<QvProjectInfoMgr> fresh;
    QvProjectInfoMgr* snapshot = state->getProjectInfo();
    if (snapshot == nullptr || snapshot->engineState != state) {
      fresh = std::make_unique<QvProjectInfoMgr>(state, packagePath);
      snapshot = fresh.get();
    }
    saved = impl_->repository->saveProjectFiles(package, *snapshot, Foundation::QvString());
  } catch (...) {
    saved = false;  // the drivers leave the package on disk as it was
  }
  // The record's temporary folder goes on every way out.
  if (package != nullptr) closeProjectPackage(*package);
  deleteProjectPackage(package);
  return saved ? Foundation::QV_SUCCESS : Foundation::QV_SAVE_FAILED;
}

}  // namespace Korveth::Nexmora::Data
