/*
 * Turns a list of scan files into a saved project package in three stages: check the paths, fill
 * an in-memory project state and repository, then save both. The cheap checks come first, so a bad
 * argument is reported before a folder is made or a scan is loaded. The state and the repository
 * live only for one call and are passed by reference from stage to stage, the state holding the
 * scans and the repository their laser shots. Each stage reports through a result code, and the
 * outermost function turns exceptions into codes as well.
 */
#include "importlibrary/ProjectAssembly.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <thread>

#include "annotations/QvProjectInfoMgr.h"
#include "importlibrary/ImportUtils.h"
#include "importlibrary/MadeFolders.h"
#include "package/ProjectPackage.h"
#include "platform/data/QvShot.h"
#include "platform/engine/tyLimitBox.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "platform/filesystem/QvFileSystem.h"
#include "project/QvDataRepository.h"
#include "project/QvProjectData.h"

namespace Korveth::Nexmora::ImportExport {

namespace {

using Data::ProjectPackage;
using Data::QvDataRepository;
using Data::QvProjectData;
using Foundation::QvCode;
using Foundation::QvFileSystem;
using Foundation::QvString;

constexpr auto kSaveLockPatience = std::chrono::seconds(60);

// The scan files to list: absolute paths, each file once.
QvCode collectScans(const std::vector<std::wstring>& scanPaths, std::vector<std::wstring>& scans) {
  // The first bad path ends the whole call, so a list with one wrong entry yields no project
  // rather than a partial one.
  for (const std::wstring& given : scanPaths) {
    if (given.empty() || QvFileSystem::lowercaseExtension(given) != L".qvs") return Foundation::QV_WRONG_FILE_TYPE;
    const std::wstring path = QvFileSystem::canonical(given);
    if (!QvFileSystem::isFile(path)) return Foundation::QV_FILE_NOT_FOUND;
    // The plain string comparison is tried first; the file system is asked only when the spellings
    // differ, which catches two paths that lead to one file. Skipping the later entry keeps the
    // order of first appearance.
    const bool listed = std::any_of(scans.begin(), scans.end(), [&](const std::wstring& kept) {
      return kept == path || QvFileSystem::equivalent(kept, path);
    });
    if (!listed) scans.push_back(path);
  }
  return Foundation::QV_SUCCESS;
}

QvCode addScans(QvProjectData& state, QvDataRepository& repository, const std::vector<std::wstring>& scans) {
  for (const std::wstring& path : scans) {
    QvCode code = Foundation::QV_FAILURE;
    Engine::VoxelTreeRunTime* node = state.addScanFile(path, code, true);
    // A null node must never be reported as success, or the caller would go on to save a project
    // that lacks this scan; a success code beside a null node therefore becomes QV_FAILURE.
    if (node == nullptr) return code == Foundation::QV_SUCCESS ? Foundation::QV_FAILURE : code;
    const std::wstring cache = QvFileSystem::replaceExtension(path, L".qvc");
    // Both conditions are needed for a shot: a structured scan without its cache file is still
    // listed, only without a laser shot. The shot carries the node's id, which ties it to the scan
    // just added.
    if (node->isStructuredScan() && QvFileSystem::isFile(cache)) {
      repository.impl().addShot(new Data::QvLaserShot(QvString(node->getId()), QvString(cache),
                                                      QvString(ImportUtils::getSupportedBasename(path))),
                                0);
    }
  }
  // Clips added later cover every scan.
  Foundation::QvBox scene = state.getBoundingBox();
  // An empty box has no usable corners to widen, so the limit box is then left as it is. Otherwise
  // each side moves out by 1: x from 2 to 10 becomes 1 to 11.
  if (!scene.isEmpty() && state.getActiveLimitBox() != nullptr) {
    scene.min -= Foundation::QvVector3T<double>(1, 1, 1);
    scene.max += Foundation::QvVector3T<double>(1, 1, 1);
    state.getActiveLimitBox()->fromBounds(scene);
    state.getActiveLimitBox()->setFirstTime(false);
  }
  return Foundation::QV_SUCCESS;
}

// Saves state and repository into a new package at `target`. The save takes
// the process-wide save lock without waiting; while another save holds it,
// the save is tried again with a growing pause, for up to kSaveLockPatience.
// 100, 1007 when something appeared at the target meanwhile, or 101.
QvCode savePackage(QvProjectData& state, QvDataRepository& repository, const std::wstring& target) {
  // The deadline is fixed once, before the first try, so the pauses and the time spent in the
  // tries themselves both count against it. The steady clock keeps it unaffected by changes of the
  // system time.
  const auto deadline = std::chrono::steady_clock::now() + kSaveLockPatience;
  auto pause = std::chrono::milliseconds(5);
  for (;;) {
    // Checked again before every try, since another process may have put something there during
    // the pause.
    if (anythingAt(target)) return Foundation::QV_TARGET_EXISTS;
    ProjectPackage* package = Data::makeProjectPackage(target);
    if (package == nullptr) throw std::bad_alloc();
    // Closes and deletes the package on every way out of this pass, including an exception, so
    // each try starts with a new one. The snapshot is declared later and is therefore destroyed
    // first, while the package still exists.
    struct Free {
      ProjectPackage*& package;
      ~Free() {
        Data::closeProjectPackage(*package);
        Data::deleteProjectPackage(package);
      }
    } release{package};
    Data::QvProjectInfoMgr snapshot(&state, target);
    state.setIsProjectDirty(true);
    if (repository.saveProjectFiles(package, snapshot, QvString())) return Foundation::QV_SUCCESS;
    // A save that ran set the project path; one that found the lock taken
    // touched nothing.
    if (!state.getProjectFile().empty() || std::chrono::steady_clock::now() >= deadline) return Foundation::QV_FAILURE;
    std::this_thread::sleep_for(pause);
    // The pauses run 5, 10, 20, 40, 80, 160, 320 and then 500 ms, so a short wait ends quickly and
    // a long one does not keep the processor busy.
    pause = std::min(pause * 2, std::chrono::milliseconds(500));
  }
}

QvCode assemble(const std::vector<std::wstring>& scanPaths, const std::wstring& projectPath) {
  if (scanPaths.empty()) return Foundation::QV_NOTHING_TO_IMPORT;
  if (projectPath.empty() || QvFileSystem::lowercaseExtension(projectPath) != L".qvp")
    return Foundation::QV_WRONG_FILE_TYPE;
  const std::wstring target = QvFileSystem::canonical(projectPath);
  if (anythingAt(target)) return Foundation::QV_TARGET_EXISTS;
  std::vector<std::wstring> scans;
  if (const QvCode code = collectScans(scanPaths, scans); code != Foundation::QV_SUCCESS) return code;

  const std::wstring folder = QvFileSystem::parentPath(target);
  // Declared before the state and the repository so that it is destroyed after them: on an early
  // return, a folder made here is removed only once they are gone.
  MadeFolders made;
  if (!QvFileSystem::isDirectory(folder) && !made.make(folder)) return Foundation::QV_FOLDER_NOT_CREATED;
  if (!QvFileSystem::canWriteDirectory(folder)) return Foundation::QV_READ_ONLY_TARGET;

  auto state = std::make_unique<QvProjectData>();
  auto repository = std::make_unique<QvDataRepository>();
  // An assembled project carries no view parts of its own, as an import's.
  state->setViewElementsEnabled(false);
  if (const QvCode code = addScans(*state, *repository, scans); code != Foundation::QV_SUCCESS) return code;
  repository->impl().projectPath = QvString(target);
  const QvCode saved = savePackage(*state, *repository, target);
  // Without keep() the folders made above would be removed on return, so it is called only after
  // the package has been written.
  if (saved == Foundation::QV_SUCCESS) made.keep();
  return saved;
}

}  // namespace

// No exception leaves this function. Running out of memory has its own code and so must be caught
// before the catch-all.
QvCode assembleProjectFile(const std::vector<std::wstring>& scanPaths, const std::wstring& projectPath) {
  try {
    return assemble(scanPaths, projectPath);
  } catch (const std::bad_alloc&) {
    return Foundation::QV_OUT_OF_MEMORY;
  } catch (...) {
    return Foundation::QV_FAILURE;
  }
}

}  // namespace Korveth::Nexmora::ImportExport
