#pragma once
// The record behind a QvProject handle: the project state, the data
// repository, the outcome of the load, the file access, one scan handle per
// scan of the engine project and the path given to the load. The record has
// no logic of its own beyond construction and destruction; the loader below
// fills it.
//
// Copies of a handle share the record. It knows every handle that shares it,
// so that its owner (the handle its scan records point at) is always a live
// handle, and it is freed by the last one.
#include <memory>
#include <mutex>
#include <vector>

#include "platform/common/QvCode.h"
#include "platform/common/QvSharedPtr.h"
#include "platform/common/QvString.h"
#include "project/QvDataRepository.h"
#include "project/QvProjectData.h"
#include "QvProject.h"
#include "QvTypes.h"

namespace Korveth::Nexmora::Data {

class QvScan;

class QvProject::Impl {
 public:
  explicit Impl(QvProject* ownerHandle) noexcept;
  // Detaches the scan records this project made (a scan handle the host
  // still holds then answers as one without a scan), then destroys the path,
  // the scan list, the repository and the project state, in that order.
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // The project state, or null without one.
  QvProjectData* state() const noexcept { return projectState.get(); }
  // The engine project of the state, or null.
  Engine::PointCloudProject* engineProject() const noexcept;
  bool isReadOnly() const noexcept { return fileAccess == QV_FILE_ACCESS_READ_ONLY; }
  // Points every scan record of the project at `handle` as its owner.
  void setOwner(QvProject* handle) noexcept;
  // Detaches every scan record made for the project and releases the
  // project's scan handles.
  void releaseScans() noexcept;
  // Keeps track of a scan record made for the project (by the project or by
  // the host), so that it always names a live owner handle and is detached
  // with its scan or the project. False when it cannot be kept.
  bool registerScanRecord(const std::shared_ptr<QvScan::Impl>& record) noexcept;
  // Detaches every scan record of that engine scan (which is only compared,
  // never read: it may be gone already).
  void detachScanRecords(const Engine::VoxelTreeRunTime* node) noexcept;

  // Fields, in order.
  QvProject* owner = nullptr;
  Foundation::QvSharedPtr<QvProjectData> projectState;
  Foundation::QvSharedPtr<QvDataRepository> repository;
  Foundation::QvCode loadCode = Foundation::QV_SUCCESS;
  QvFileAccess fileAccess = QV_FILE_ACCESS_READ_ONLY;
  std::vector<Foundation::QvSharedPtr<QvScan>> scans;
  Foundation::QvString projectPath;

  // The handles that share the record (the owner among them) and every scan
  // record made for the project, both under the mutex.
  std::mutex handlesMutex;
  std::vector<QvProject*> handles;
  std::vector<std::weak_ptr<QvScan::Impl>> scanRecords;
};

// Deleters of the handles the library gives out: the default one deletes
// any polymorphic object through its virtual destructor; the scan deleter
// destroys a scan handle (and with the last copy its record).
template <class T>
void qvDefaultDeleter(T* object) noexcept {
  if (object != nullptr) delete object;
}
void qvScanDeleter(QvScan* scan) noexcept;

// The load behind QvProject::loadFromFile: fills the record from the file at
// `path`. 101 for a missing file or a read-only file opened read-write (load
// code 1001 or 1002), the load utility's code when it gives no state, the
// load code combined with 101 or 103 when the repository cannot load (the
// failure outweighs a note, qvCombineLoadCodes), else 100 (the load code
// keeps the detail).
Foundation::QvCode loadProjectHandle(QvProject::Impl& record, const Foundation::QvString& path,
                                     const QvFileAccess& access, const QvProjectUserEdits& userEdits);
// Fills the record read-only around a state (and repository) that exist:
// 101 for an empty state, else 100.
Foundation::QvCode initProjectHandle(QvProject::Impl& record, const Foundation::QvSharedPtr<QvProjectData>& state,
                                     const Foundation::QvSharedPtr<QvDataRepository>& repository);
// Makes one scan handle per scan of the engine project, in engine order
// (nothing without a state with an engine project).
void rebuildScanList(QvProject::Impl& record);
// Sets the engine project's memory limit to half the physical memory.
void applyDefaultMemoryLimit(QvProject::Impl& record);

}  // namespace Korveth::Nexmora::Data
