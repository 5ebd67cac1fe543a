// Saving an open project into its package file.
#include <memory>

#include "annotations/QvProjectInfoMgr.h"
#include "package/ProjectPackage.h"
#include "platform/common/QvBoundary.h"
#include "project/QvProjectImpl.h"
#include "QvProject.h"

namespace Korveth::Nexmora::Data {

using Foundation::QvCode;

QvCode QvProject::save() {
  return Foundation::qvBoundary([&] {
    if (impl_->isReadOnly()) return Foundation::QV_READ_ONLY_TARGET;
    QvProjectData* state = impl_->state();
    if (state == nullptr || !impl_->repository) return Foundation::QV_FAILURE;
    if (!state->getIsProjectDirty()) return Foundation::QV_SUCCESS;

    // The package is the state's own project file: a save makes that the
    // package path, whatever path the handle was loaded from.
    const std::wstring packagePath = state->getProjectFile();
    ProjectPackage* package = makeProjectPackage(packagePath);
    if (package == nullptr) return Foundation::QV_SAVE_FAILED;

    QvCode result = Foundation::QV_SAVE_FAILED;
    try {
      // The state's snapshot of its document; a state built without one (a
      // scan file opened alone) saves through a fresh one.
      std::unique_ptr<QvProjectInfoMgr> fresh;
      QvProjectInfoMgr* snapshot = state->getProjectInfo();
      if (snapshot == nullptr || snapshot->engineState != state) {
        fresh = std::make_unique<QvProjectInfoMgr>(state, packagePath);
        snapshot = fresh.get();
      }
      if (impl_->repository->saveProjectFiles(package, *snapshot, Foundation::QvString()))
        result = Foundation::QV_SUCCESS;
    } catch (const std::bad_alloc&) {
      result = Foundation::QV_OUT_OF_MEMORY;  // the drivers leave the package on disk as it was
    } catch (...) {
      result = Foundation::QV_SAVE_FAILED;
    }
    // The record's temporary folder goes on every way out (without memory to
    // name it, it stays); the record goes.
    try {
      closeProjectPackage(*package);
    } catch (...) {
    }
    deleteProjectPackage(package);
    return result;
  });
}

}  // namespace Korveth::Nexmora::Data
