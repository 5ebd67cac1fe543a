// The queries and edits of an open project: identity, units and coordinate
// system, points and boxes, the scan handles, missing scans, the user and
// survey transforms, removing a scan, point iterators, the memory limit, the
// folders beside the project, temporary spatial filters, user edits and the
// deletion of points. Clips are in QvProjectClip.cpp, the copy of the scan
// files and colour maps in QvProjectFiles.cpp.
//
// A read-only handle refuses every edit (1008, false, or nothing done);
// temporary spatial filters stay allowed, since they are never saved. An
// edit that changes what a save writes marks the project dirty.
#include <memory>
#include <string>
#include <vector>

#include "annotations/NavigatorTrees.h"
#include "package/ProjectPackage.h"
#include "platform/common/QvBoundary.h"
#include "platform/common/QvSystem.h"
#include "platform/common/QvUnitService.h"
#include "platform/dataaccess/QvPointIterators.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/QvEngineState.h"
#include "platform/engine/tyPointSelectionManager.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "platform/filesystem/QvFileSystem.h"
#include "project/QvProjectImpl.h"
#include "project/QvScanImpl.h"
#include "QvProject.h"
#include "QvScan.h"
#include "QvStructuredScan.h"
#include "structured/StructuredScanDeletion.h"

namespace Korveth::Nexmora::Data {

using Engine::PointCloudProject;
using Engine::QvCoordConverter;
using Engine::VoxelTreeRunTime;
using Foundation::QvBox;
using Foundation::QvBuffer;
using Foundation::QvCode;
using Foundation::QvFileSystem;
using Foundation::QvSharedPtr;
using Foundation::QvString;
using Foundation::QvTransform;
using Foundation::QvUUID;
using Foundation::QvVector3T;

namespace {

// A transform that equals the current one within this tolerance in every
// entry is no change.
constexpr double kTransformTolerance = 1e-5;

// Accepts a null state, so callers need no check of their own. The flag stays set until
// saveProjectState resets it for the package it is given.
void markDirty(QvProjectData* state) {
  if (state != nullptr) state->setIsProjectDirty(true);
}

// The engine scan that a shot's point-cloud identifier names.
VoxelTreeRunTime* engineScanOfShot(const PointCloudProject& project, const QvShot& shot) {
  // The engine's own lookup by the identifier's text goes first; only when it finds nothing are
  // the scans compared one by one.
  if (VoxelTreeRunTime* scan = project.getScanById(shot.getPCPGuid().str())) return scan;
  // Here samePcpGuid decides the match instead of the lookup above. The first match in the
  // engine's scan order wins, and null entries are skipped.
  for (VoxelTreeRunTime* scan : project.getAllScans())
    if (scan != nullptr && samePcpGuid(QvString(scan->getId()), shot.getPCPGuid())) return scan;
  // Null tells setProjectToSurveyPointsTransform that this shot has no scan to move; it then goes
  // on with the next shot.
  return nullptr;
}

// Takes ownership of the object. makeProjectIterator names T explicitly as the interface, so the
// deleter is the interface's and not that of the concrete iterator class.
template <class T>
QvSharedPtr<T> handOut(T* object) {
  return QvSharedPtr<T>(object, &qvDefaultDeleter<T>);
}

}  // namespace

// ---- identity ----

QvUUID QvProject::getProjectIdentifier() const {
  const QvProjectData* state = impl_->state();
  // A handle without project state answers with the nil identifier, so callers have to be ready
  // for nil.
  return state != nullptr ? state->getProjectId() : QvUUID::nil();
}

QvString QvProject::getProjectName() const {
  // The lambda does the work and qvBoundary supplies the second argument's answer if it fails. A
  // failure therefore gives an empty name, which differs from the Untitled of a project that has
  // no file path.
  return Foundation::qvBoundary(
      [&]() -> QvString {
        const QvProjectData* state = impl_->state();
        // A missing state becomes an empty path, so it takes the same Untitled branch as a project
        // without a file.
        const std::wstring path = state != nullptr ? state->getProjectFile() : std::wstring();
        if (path.empty()) return QvString(L"Untitled");
        return QvString(QvFileSystem::basename(path));
      },
      Foundation::qvAnswer(QvString()));
}

// ---- units and coordinate system ----

// A project's unit type is its own (what its save writes); the unit service
// follows the project whose units were set last, for the display texts.
QvUnitType QvProject::getUnitType() const {
  const QvProjectData* state = impl_->state();
  // Without a state there is no unit type of the project's own, so the process-wide one stands in,
  // matching what setUnitType changes in that case.
  return state != nullptr ? state->getUnitType() : Foundation::QvUnitService::getUnitType();
}

QvCode QvProject::setUnitType(const QvUnitType& unitType) {
  if (impl_->isReadOnly()) return Foundation::QV_READ_ONLY_TARGET;
  QvProjectData* state = impl_->state();
  // With no state only the process-wide service can take the unit, and there is no project to mark
  // as changed.
  if (state == nullptr) {
    Foundation::QvUnitService::setUnitType(unitType);
    return Foundation::QV_SUCCESS;
  }
  // Setting the unit the project already has is a success without effect: the project is not
  // marked changed, so no needless save follows.
  if (unitType == state->getUnitType()) return Foundation::QV_SUCCESS;
  state->setUnitType(unitType);  // marks the project changed
  Foundation::QvUnitService::setUnitType(unitType);
  return Foundation::QV_SUCCESS;
}

bool QvProject::getCoordinateSystem(QvString& coordinateSystem) const {
  return Foundation::qvBoundary(
      [&]() -> bool {
        const PointCloudProject* project = impl_->engineProject();
        // On false the caller's string is left untouched, so it must not be read as an empty
        // coordinate system.
        if (project == nullptr) return false;
        coordinateSystem = project->getProjectCurrentCoordinateSystem();
        return true;
      },
      Foundation::qvAnswer(false));
}

QvCode QvProject::setCoordinateSystem(const QvString& coordinateSystem) {
  return Foundation::qvBoundary([&]() -> QvCode {
    if (impl_->isReadOnly()) return Foundation::QV_READ_ONLY_TARGET;
    QvProjectData* state = impl_->state();
    PointCloudProject* project = impl_->engineProject();
    if (state == nullptr || project == nullptr) return Foundation::QV_ERROR;
    // The engine has to accept the system first. Only on success does the state follow and the
    // project become dirty; a refusal goes back with the engine's own code and leaves the state
    // alone.
    const QvCode result = project->setTargetCoordinateSystem(coordinateSystem, true);
    if (result == Foundation::QV_SUCCESS) {
      state->applyCoordinateSystemChange();
      markDirty(state);
    }
    return result;
  });
}

// ---- points, boxes and scans ----

uint64_t QvProject::getNumberOfPoints() const {
  // The sum runs over the handles the host sees, not over the engine's scan list, and an empty
  // handle adds nothing.
  uint64_t total = 0;
  for (const QvSharedPtr<QvScan>& scan : impl_->scans)
    if (scan) total += scan->getNumberOfPoints();
  return total;
}

uint64_t QvProject::getNumberOfPointsEstimate(const QvPointIteratorSettings& settings) const {
  return Foundation::qvBoundary(
      [&]() -> uint64_t {
        // A scan handle without a scan node estimates 0.
        uint64_t total = 0;
        // Each handle gets the same settings. If one of them fails, the whole answer becomes 0
        // through the boundary, never a partial sum.
        for (const QvSharedPtr<QvScan>& scan : impl_->scans)
          if (scan) total += scan->getNumberOfPointsEstimate(settings);
        return total;
      },
      Foundation::qvAnswer(uint64_t(0)));
}

QvBox QvProject::getBoundingBox() const {
  return Foundation::qvBoundary(
      [&]() -> QvBox {
        // A default-constructed box is the answer both without an engine project and on a failure,
        // so the host cannot tell the two apart.
        const PointCloudProject* project = impl_->engineProject();
        return project != nullptr ? project->getFullBoundingBox() : QvBox();
      },
      Foundation::qvAnswer(QvBox()));
}

QvBox QvProject::getVisibleBoundingBox() const {
  return Foundation::qvBoundary(
      [&]() -> QvBox {
        // Same fallback as getBoundingBox, but the extents are those of the visible voxels.
        const PointCloudProject* project = impl_->engineProject();
        return project != nullptr ? project->getVisibleVoxelExtents() : QvBox();
      },
      Foundation::qvAnswer(QvBox()));
}

int QvProject::getNumberOfScans() const { return static_cast<int>(impl_->scans.size()); }

QvSharedPtr<QvScan> QvProject::getScanAt(int index) const {
  // The sign is tested before the cast to size_t. This is also where an unknown identifier ends:
  // getIndexOfScan gives -1, and getScanById and removeScan then receive an empty handle.
  if (index < 0 || size_t(index) >= impl_->scans.size()) return QvSharedPtr<QvScan>();
  return impl_->scans[size_t(index)];
}

// Gives the position in the handle list, or -1. The position holds only until the next removal:
// with handles A, B and C, removing B moves C from index 2 to 1.
int QvProject::getIndexOfScan(const QvString& scanId) const {
  // The nodes' identifiers are compared where they are: nothing is copied, so
  // nothing can fail (a handle without node has the empty identifier).
  static const std::wstring kNone;
  for (size_t i = 0; i < impl_->scans.size(); ++i) {
    const QvScan* scan = impl_->scans[i].get();
    const QvScan::Impl* record = scan != nullptr ? scan->getImpl() : nullptr;
    // kNone is a named object of the same type as the identifier, so the conditional yields a
    // reference to one of the two. A temporary in its place would force a copy.
    const std::wstring& id = record != nullptr && record->node != nullptr ? record->node->getId() : kNone;
    if (id == scanId.str()) return static_cast<int>(i);
  }
  return -1;
}

QvSharedPtr<QvScan> QvProject::getScanById(const QvString& scanId) const { return getScanAt(getIndexOfScan(scanId)); }

int QvProject::getNumberOfStructuredScans() const {
  // Counts the shots in the repository rather than the handles in impl_->scans, so the two numbers
  // need not agree. No repository counts as 0.
  const QvDataRepository* repository = impl_->repository.get();
  return repository != nullptr ? static_cast<int>(repository->impl().laserShots.size()) : 0;
}

QvBuffer<QvString> QvProject::getMissingScans() const {
  return Foundation::qvBoundary(
      [&]() -> QvBuffer<QvString> {
        QvBuffer<QvString> missing;
        const QvProjectData* state = impl_->state();
        // The list comes from the project info that writeScanElements also reads: the records
        // named here are the ones it writes back on a save.
        const QvProjectInfoMgr* info = state != nullptr ? state->getProjectInfo() : nullptr;
        if (info == nullptr) return missing;
        // The path is converted before basename runs; otherwise a path with backslashes could be
        // taken as one long file name on a platform that separates folders with forward slashes.
        for (const Engine::VoxelTreeNode& record : info->scans) {
          // Documents written on Windows keep backslashes in their paths.
          if (!record.found)
            missing.append(QvString(QvFileSystem::basename(QvFileSystem::nativePathFromWindowsPath(record.filePath))));
        }
        return missing;
      },
      Foundation::qvAnswer(QvBuffer<QvString>()));
}

// ---- transforms ----

bool QvProject::getUCSTransform(QvTransform& transform) const {
  const QvProjectData* state = impl_->state();
  // On false the output parameter keeps its old value.
  if (state == nullptr) return false;
  transform = state->getToGlobalFromWorldTransform();
  return true;
}

bool QvProject::setUCSTransform(const QvTransform& transform) {
  return Foundation::qvBoundary(
      [&]() -> bool {
        QvProjectData* state = impl_->state();
        if (impl_->isReadOnly() || state == nullptr) return false;
        // The comparison is with the stored transform. An entry going from 10.0 to 10.000001
        // differs by 1e-6, below 1e-5, so the call returns true with nothing stored and nothing
        // marked; a step of 0.001 is stored. Repeated tiny steps do not add up, since each is
        // dropped against the same stored value.
        if (transform.isEqualTo(state->getToGlobalFromWorldTransform(), kTransformTolerance)) return true;
        state->setToGlobalFromWorld(transform);
        markDirty(state);
        return true;
      },
      Foundation::qvAnswer(false));
}

bool QvProject::getProjectToSurveyPointsTransform(QvTransform& transform) const {
  const QvDataRepository* repository = impl_->repository.get();
  if (repository == nullptr) return false;
  // Survey targets exist only once something has created them, for instance the first successful
  // set. Until then the answer is true with the identity; false is kept for a handle without
  // repository.
  const SurveyTargets* targets = repository->impl().surveyTargets.get();
  transform = targets != nullptr ? targets->projectToSurvey : QvTransform::identity();
  return true;
}

bool QvProject::setProjectToSurveyPointsTransform(const QvTransform& transform) {
  return Foundation::qvBoundary(
      [&]() -> bool {
        QvDataRepository* repository = impl_->repository.get();
        QvProjectData* state = impl_->state();
        PointCloudProject* project = impl_->engineProject();
        // All preconditions are tested before the first change, so a refused call leaves targets
        // and scans as they were.
        if (impl_->isReadOnly() || repository == nullptr || state == nullptr || project == nullptr) return false;
        QvDataRepository::QvDataRepositoryImpl& data = repository->impl();
        // Without shots there is nothing to place, and no survey targets are created either.
        if (data.laserShots.empty()) return false;

        // Created on first use. The new transform is stored before the averages and residuals are
        // recomputed, so that nothing they read from it is out of date.
        if (!data.surveyTargets) data.surveyTargets = std::make_unique<SurveyTargets>();
        data.surveyTargets->projectToSurvey = transform;
        data.surveyTargets->averageTargetObservations();
        data.surveyTargets->computeTargetResiduals();

        // Every shot's scan moves to project-to-survey x its place in its group,
        // taken from the geo-global frame into the world.
        const QvTransform toSurvey = state->getToGlobalFromWorldTransform() * transform;
        // The placement is built from the shot's place in its group, not from the scan's current
        // transform, so calling again with the same transform does not move the scans a second
        // time.
        for (const QvUUID& id : repository->getAllShotIds()) {
          const std::shared_ptr<QvShot> shot = data.getShot(id);
          // An identifier that yields no shot is skipped and does not stop the others.
          if (!shot) continue;
          const QvTransform world =
              QvCoordConverter::geoGlobalToWorld(state, toSurvey * data.getScanToGroupTransform(id));
          // Only rotation and translation are taken from the computed transform; the scale is set
          // to 1 on all three axes.
          if (VoxelTreeRunTime* scan = engineScanOfShot(*project, *shot))
            scan->setTransform({1.0, 1.0, 1.0}, world.getRotation().toEulerAngle(), world.getTranslation());
        }
        // Refreshed once after the loop, when the scans have their new places, and the active
        // limit box after that. Unlike setUCSTransform there is no comparison with the old value,
        // so an equal transform also marks the project dirty.
        state->refreshWorldDependents();
        project->updateActiveLimitBox();
        markDirty(state);
        return true;
      },
      Foundation::qvAnswer(false));
}

// ---- edits of the scan list ----

QvCode QvProject::removeScan(const QvString& scanId) {
  // The order matters: everything needed from the scan is read first, then the engine scan goes,
  // then the handles, and the repository's shots last. The checks before the removal change
  // nothing.
  return Foundation::qvBoundary([&]() -> QvCode {
    if (impl_->isReadOnly()) return Foundation::QV_READ_ONLY_TARGET;
    QvProjectData* state = impl_->state();
    QvDataRepository* repository = impl_->repository.get();
    if (state == nullptr || repository == nullptr || impl_->engineProject() == nullptr) return Foundation::QV_FAILURE;
    const int index = getIndexOfScan(scanId);
    // An unknown identifier gives index -1 and thus an empty handle, which ends the call with
    // QV_FAILURE on the next line.
    QvSharedPtr<QvScan> handle = getScanAt(index);
    if (!handle) return Foundation::QV_FAILURE;

    // Only the shot of a structured scan leaves the repository with the scan.
    bool structured = false;
    QvUUID shotId = QvUUID::nil();
    // The shot's identifier is copied now, while the handle still has its node; after the removal
    // below the handle is detached and can no longer be relied on for it.
    if (const QvSharedPtr<QvStructuredScan> structuredScan = handle->getStructuredScan()) {
      structured = true;
      shotId = structuredScan->getId();
    }
    // Taken before the removal, which frees the scan. Afterwards the pointer only identifies the
    // records to detach and must not be dereferenced.
    const Engine::VoxelTreeRunTime* node = handle->getImpl()->node;
    // When the state does not remove the scan, the handle list, the records and the dirty flag are
    // still untouched, and the code differs from the QV_FAILURE of the checks above.
    if (!state->removeScanById(scanId.str())) return Foundation::QV_FILE_NOT_FOUND;
    // The engine scan is gone: every handle of it the host keeps answers as a
    // scan without node from now on (first, so that no later failure leaves
    // a handle on the freed scan).
    impl_->detachScanRecords(node);
    // Keeps the handle list in step with the engine. Later handles move down by one, so indexes
    // the host kept from before are stale.
    impl_->scans.erase(impl_->scans.begin() + index);
    // Marked before the shots are removed, so that a failure there still leaves the project dirty
    // for the scan already gone.
    markDirty(state);
    if (structured) {
      repository->impl().removeShot(shotId, 0);
      repository->impl().removeShot(shotId, 1);
    }
    return Foundation::QV_SUCCESS;
  });
}

// ---- point iterators ----

namespace {

// A project iterator of the plain kind (density 0 or less) or of the density
// kind; the density is given in millimetres. Null without an engine project.
template <class Interface, class Plain, class ByDensity>
QvSharedPtr<Interface> makeProjectIterator(const QvProject::Impl& record, const QvPointIteratorSettings& settings) {
  PointCloudProject* project = record.engineProject();
  if (project == nullptr) return QvSharedPtr<Interface>();
  // Millimetres become metres: a setting of 5 reaches the density iterator as 0.005, while 0 or -1
  // selects the plain one.
  const double density = settings.getDensity() * 0.001;
  const bool visibleOnly = settings.getIsVisiblePointsOnly();
  // The plain iterator is read-only if either the handle or the settings say so; settings cannot
  // lift the handle's restriction. The density iterators take no such flag.
  if (density <= 0.0)
    return handOut<Interface>(new Plain(project, visibleOnly, record.isReadOnly() || settings.getIsReadOnly()));
  return handOut<Interface>(new ByDensity(project, density, visibleOnly));
}

}  // namespace

QvSharedPtr<IQvPointIterator> QvProject::createPointIterator(const QvPointIteratorSettings& settings) {
  return Foundation::qvBoundary(
      [&]() -> QvSharedPtr<IQvPointIterator> {
        // The interface is the first template argument, then the plain class and the density
        // class; the settings alone decide which of the two is built.
        return makeProjectIterator<IQvPointIterator, QvProjectPointIterator, QvProjectPointIteratorByDensity>(*impl_,
                                                                                                              settings);
      },
      Foundation::qvAnswer(QvSharedPtr<IQvPointIterator>()));
}

QvSharedPtr<IQvPointBatchIterator> QvProject::createPointBatchIterator(const QvPointIteratorSettings& settings) {
  return Foundation::qvBoundary(
      [&]() -> QvSharedPtr<IQvPointBatchIterator> {
        // Same choice as for single points, with the down-sampling class for a positive density.
        return makeProjectIterator<IQvPointBatchIterator, QvProjectPointBatchIterator,
                                   QvProjectDownSamplePointBatchIteratorByDensity>(*impl_, settings);
      },
      Foundation::qvAnswer(QvSharedPtr<IQvPointBatchIterator>()));
}

// ---- memory limit ----

void QvProject::setSystemMemoryLimitInMB(uint64_t megabytes) {
  return Foundation::qvBoundary(
      [&]() -> void {
        PointCloudProject* project = impl_->engineProject();
        if (project == nullptr) return;
        // The limit is clamped before it is turned into bytes, since shifting an unbounded value
        // left by 20 bits could lose its top bits. The host can read the value really in force
        // from getSystemMemoryLimitInMB.
        const uint64_t limit =
            Foundation::QvSystem::clampMemoryLimitInMB(megabytes, Foundation::QvSystem::getTotalMemoryInMB());
        // Megabytes to bytes: 2048 becomes 2147483648.
        project->setMemoryLimitBytes(limit << 20);
      },
      Foundation::qvIgnoreFailure);
}

uint64_t QvProject::getSystemMemoryLimitInMB() const {
  const PointCloudProject* project = impl_->engineProject();
  // The shift back rounds down to whole megabytes; 0 means there is no engine project.
  return project != nullptr ? project->getMemoryLimitBytes() >> 20 : 0;
}

// ---- folders ----

QvCode QvProject::getSupportFolder(const QvString& projectPath, QvString& folder) {
  // Works from the given path alone and reads nothing of this handle's project; the helper's code
  // is passed on unchanged.
  return Foundation::qvBoundary([&]() -> QvCode { return getProjectSupportFolder(projectPath, folder); });
}

QvCode QvProject::getCacheFolder(const QvString& projectPath, QvString& folder) {
  return Foundation::qvBoundary([&]() -> QvCode { return getTemporaryCacheFolder(projectPath, folder); });
}

// ---- temporary spatial filters ----

QvUUID QvProject::addTemporarySpatialFilter(const QvSharedPtr<QvSpatialFilter>& filter) {
  return Foundation::qvBoundary(
      [&]() -> QvUUID {
        PointCloudProject* project = impl_->engineProject();
        // Nil is the sign of failure here, and removeTemporarySpatialFilter refuses nil, so the
        // result of a failed add cannot remove anything.
        if (!filter || project == nullptr) return QvUUID::nil();
        // The frame change below alters the filter, so it is done on a clone; the host's own
        // filter keeps its coordinates.
        QvSharedPtr<QvSpatialFilter> own = filter->clone();
        if (!own) return QvUUID::nil();
        // Converting a default transform yields the frame change itself, from the host's
        // geo-global frame to the engine's global one. getTemporarySpatialFilters applies the
        // opposite conversion.
        own->transformBy(QvCoordConverter::geoGlobalToGlobal(project->getWorld(), QvTransform()));
        return project->addSpatialFilter(own);
      },
      Foundation::qvAnswer(QvUUID::nil()));
}

QvCode QvProject::removeTemporarySpatialFilter(const QvUUID& filterId) {
  return Foundation::qvBoundary([&]() -> QvCode {
    // Nil is rejected before the engine project is looked at, so it gives QV_INVALID_ARGUMENT even
    // on a handle without one.
    if (filterId.isNil()) return Foundation::QV_INVALID_ARGUMENT;
    PointCloudProject* project = impl_->engineProject();
    if (project == nullptr) return Foundation::QV_FAILURE;
    return project->removeSpatialFilter(filterId);
  });
}

QvBuffer<QvUUID> QvProject::getTemporarySpatialFilters(QvBuffer<QvSharedPtr<QvSpatialFilter>>& filters) const {
  return Foundation::qvBoundary(
      [&]() -> QvBuffer<QvUUID> {
        // Emptied first, so that a handle without engine project leaves no filters of an earlier
        // call behind.
        filters.clear();
        QvBuffer<QvUUID> ids;
        const PointCloudProject* project = impl_->engineProject();
        if (project == nullptr) return ids;
        // Back into the frame the host gave them in.
        const QvTransform toHost = QvCoordConverter::globalToGeoGlobal(project->getWorld(), QvTransform());
        // Identifiers and filters are appended in pairs, so ids[i] belongs to filters[i]. A filter
        // that is empty or cannot be cloned is left out of both.
        for (const auto& [id, filter] : project->getSpatialFilters()) {
          QvSharedPtr<QvSpatialFilter> copy = filter ? filter->clone() : QvSharedPtr<QvSpatialFilter>();
          if (!copy) continue;
          // The clone is converted, never the engine's filter, which has to stay in the global
          // frame.
          copy->transformBy(toHost);
          ids.append(id);
          filters.append(copy);
        }
        return ids;
      },
      [&filters](QvCode) noexcept {
        // A failure between the two appends would leave one buffer longer than the other, so both
        // are handed back empty.
        filters.clear();
        return QvBuffer<QvUUID>();
      });
}

QvCode QvProject::removeAllTemporarySpatialFilters() {
  return Foundation::qvBoundary([&]() -> QvCode {
    PointCloudProject* project = impl_->engineProject();
    if (project == nullptr) return Foundation::QV_FAILURE;
    // Having no filters to remove is a success as well.
    project->clearSpatialFilters();
    return Foundation::QV_SUCCESS;
  });
}

// ---- user edits ----

void QvProject::clearUserEdits() {
  return Foundation::qvBoundary(
      [&]() -> void {
        QvProjectData* state = impl_->state();
        if (impl_->isReadOnly() || state == nullptr) return;
        Engine::tyPointSelectionManager* selections = state->getPointSelectionManager();
        if (selections == nullptr) return;
        Engine::PointClipManager* clips = selections->getPointClipManager();
        Engine::PointDeletionManager* deletion = selections->getPointDeleteRegionManager();
        Engine::PointRegionManager* regions = selections->getPointRegionManager();
        NavigatorTrees* navigator = state->getNavigatorTree();
        // Worked out before anything is cleared, since the counts would read zero afterwards.
        // Ignored clip nodes count too: 0 active and 2 ignored give 2, so the project has changed.
        const bool changed = clips->getClipNodeCount() + clips->getIgnoredClipNodeCount() > 0 || !deletion->isEmpty() ||
                             (regions != nullptr && regions->getNumUserRegions() > 0) ||
                             (navigator != nullptr && navigator->hasRegionEntries());

        PointCloudProject* project = impl_->engineProject();
        // The clips, deletions and regions are emptied first and the effects applied after, so
        // that the points are evaluated against the emptied lists rather than the old edits.
        clips->popAllClipNodes();
        deletion->clear();
        if (regions != nullptr) regions->clear();
        clips->applyClipNodeListEffect(project);
        selections->applySelectionEffect(project, nullptr, nullptr, Engine::SelectionEffectOptions{});
        // The navigator's region tree lists the regions just removed.
        if (navigator != nullptr) navigator->clearRegionTree();
        // The effects are applied again in any case, but a project that had no edits to clear
        // stays clean and asks for no save.
        if (changed) markDirty(state);
      },
      Foundation::qvIgnoreFailure);
}

bool QvProject::permanentlyDeletePoints() {
  return Foundation::qvBoundary(
      [&]() -> bool {
        PointCloudProject* project = impl_->engineProject();
        // False here means nothing was attempted, while a false from the engine call below means a
        // rewrite failed; the host gets the same answer for both.
        if (impl_->isReadOnly() || project == nullptr) return false;
        // False when a scan's rewrite failed (that scan's file stays as it was).
        return project->shrinkDeletedPoints(false, nullptr);
      },
      Foundation::qvAnswer(false));
}

QvCode QvProject::deletePointsFromStructuredScan(bool flag, const Foundation::QvVector4T<unsigned char>& color,
                                                 ProgressCallback progress) {
  return Foundation::qvBoundary([&]() -> QvCode {
    if (impl_->isReadOnly()) return Foundation::QV_READ_ONLY_TARGET;
    QvProjectData* state = impl_->state();
    if (state == nullptr) return Foundation::QV_FAILURE;
    // Shared pointers keep the shots alive for the whole deletion. Without a repository the list
    // stays empty and is still handed on, so the called function decides the result for no shots.
    std::vector<std::shared_ptr<QvShot>> shots;
    if (const QvDataRepository* repository = impl_->repository.get()) {
      for (const QvUUID& id : repository->getAllShotIds())
        if (std::shared_ptr<QvShot> shot = repository->impl().getShot(id)) shots.push_back(std::move(shot));
    }
    return deletePointsFromStructuredShots(state, shots, flag, color, progress);
  });
}

}  // namespace Korveth::Nexmora::Data
