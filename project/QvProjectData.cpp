/*
 * Holds one project's scans, scene nodes, limit boxes, views and coordinate frame, and keeps what
 * is derived from them in step. Nodes are owned by typed lists, while the active limit box and
 * color ramp are plain pointers into that storage, so they are changed or nulled before their
 * targets go. Setters of the frame store the new value first and then go through
 * refreshWorldDependents, which rebuilds bounds, selection volumes, view states and ramp ranges.
 * Unsaved changes are found in two ways: a flag, and a comparison of annotations and views with
 * the records taken when the project was last marked unchanged.
 */
#include "project/QvProjectData.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "annotations/AnnotationObjects.h"
#include "platform/common/QvOrientedBoundingBox.h"
#include "platform/engine/PointClipManager.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/QvEngineState.h"
#include "platform/engine/tyPointSelectionManager.h"
#include "platform/engine/tyViewport.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "platform/filesystem/QvFileSystem.h"
#include "platform/spatialreference/QvSpatialReference.h"
#include "project/UsageAnalytics.h"

namespace Korveth::Nexmora::Data {

using Engine::tyLimitBox;
using Engine::VoxelTreeRunTime;
using Foundation::QvBox;
using Foundation::QvCode;
using Foundation::QvFileSystem;
using Foundation::QvTransform;
using Foundation::QvVector3T;

namespace {

// The one save lock of the process. A mutex's constructor is constant, so
// the lock exists before any code of the library runs.
Foundation::QvMutex gSaveLock;

// The double as a 32-bit integer, truncated toward zero; values beyond the
// range give its ends and a NaN gives 0, so the conversion is always defined.
int32_t toInt32Saturated(double v) noexcept {
  // A NaN fails both range comparisons below and would reach the cast, which is undefined for it,
  // so it is sorted out first.
  if (std::isnan(v)) return 0;
  constexpr double lo = static_cast<double>(std::numeric_limits<int32_t>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<int32_t>::max());
  // Both ends are exact as doubles, so nothing outside the range slips past: 3e9 gives 2147483647,
  // -3e9 gives -2147483648, and -7.9 reaches the cast and gives -7.
  if (v <= lo) return std::numeric_limits<int32_t>::min();
  if (v >= hi) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

}  // namespace

// Handed out by reference, so callers working on different projects still lock the same object. No
// method here takes it.
Foundation::QvMutex& QvProjectData::getSaveLock() noexcept { return gSaveLock; }

QvProjectData::QvProjectData()
    : selection_(makeHookOwned<Engine::tySelection>()),
      groupTree_(std::make_unique<GroupTree>()),
      constructionGrid_(makeHookOwned<Engine::tyConstructionGrid>()),
      defaultColorRamp_(makeHookOwned<Engine::tyColorRamp>(L"DefaultActiveRamp")),
      effectManager_(makeHookOwned<Engine::KEffectManager>()),
      mirrorBallRenderManager_(makeHookOwned<Engine::KMirrorBallRenderManager>()),
      mirrorBallPanoBoard_(makeHookOwned<Engine::KMirrorBallPanoBoard>()),
      aaLine_(makeHookOwned<Engine::KAALine>()),
      line_(makeHookOwned<Engine::KLine>()),
      aaStippleLine_(makeHookOwned<Engine::KAAStippleLine>()),
      stippleLine_(makeHookOwned<Engine::KStippleLine>()) {
  // The effect manager stays owned by effectManager_; its users get a plain pointer to it. The two
  // antialiased lines are connected the same way further down.
  mirrorBallRenderManager_->setEffectManager(effectManager_.get());
  mirrorBallPanoBoard_->setEffectManager(effectManager_.get());
  // Loading builds the annotation objects of the document's records.
  annotationBuilder_ = std::make_shared<AnnotationObjectBuilder>();
  // The engine state starts with an active limit box: it becomes the
  // project's "Default" box, owned by the list.
  if (getActiveLimitBox() != nullptr) {
    // Ownership moves out of the engine state while its active pointer goes on naming the box. The
    // box is kept only if it is that active one; otherwise it is destroyed at the end of this
    // block.
    std::unique_ptr<tyLimitBox> initial = takeInitialLimitBox();
    if (initial != nullptr && initial.get() == getActiveLimitBox()) {
      initial->setNodeName(L"Default");
      limitBoxes_.push_back(std::move(initial));
    }
  }
  aaLine_->setEffectManager(effectManager_.get());
  aaStippleLine_->setEffectManager(effectManager_.get());
  setActiveColorRamp(defaultColorRamp_.get());
}

QvProjectData::~QvProjectData() {
  // Clearing leaves fresh empty records behind (a default layer, an empty
  // deletion tree); when memory for them runs out, the members still go with
  // their own destructors below, and nothing leaves a destructor.
  try {
    // Passing true skips making a new default limit box, which would need memory and would have to
    // be destroyed again at once.
    clear(true);
  } catch (...) {
  }
  // Repeats what clear does, because clear may have thrown before it got there. The active pointer
  // is dropped before the list destroys the box it names.
  setActiveLimitBox(nullptr);
  limitBoxes_.clear();
  aaLine_.reset();
  line_.reset();
  aaStippleLine_.reset();
  stippleLine_.reset();
  // The default ramp is still alive here and goes later with the members, so the active pointer
  // never outlasts it.
  setActiveColorRamp(nullptr);
  // The rest goes in reverse order of declaration with the members.
}

// Takes ownership and destroys the previous tree. The project counts as changed even when the new
// tree is null.
void QvProjectData::setNavigatorTree(std::unique_ptr<NavigatorTrees> tree) {
  navigatorTree_ = std::move(tree);
  setWorldDirty(true);
}

// Takes the record that getIsProjectDirty later compares by position: measurements, then markups,
// then attached projects. Both methods must walk the lists in this same order, or an unchanged
// project would look edited.
std::vector<QvProjectData::SavedAnnotation> QvProjectData::currentAnnotations() const {
  std::vector<SavedAnnotation> out;
  out.reserve(measurements_.size() + markups_.size() + attachedProjects_.size());
  // Names are passed by reference, so each is copied once, into the record
  // (a load records thousands of annotations here).
  static const std::wstring noName;
  // A null entry still gets an empty record, so that the positions after it stay aligned. Only
  // measurements bring a node name.
  auto add = [&out](const QvAnnotation* annotation, const std::wstring& nodeName) {
    if (annotation != nullptr) out.emplace_back(annotation, annotation->isVisible(), annotation->getInfo(), nodeName);
    else out.emplace_back();
  };
  for (const auto& node : measurements_) add(node.get(), node != nullptr ? node->getNodeName() : noName);
  for (const auto& markup : markups_) add(markup.get(), noName);
  for (const auto& attached : attachedProjects_) add(attached.get(), noName);
  return out;
}

// Copies the compared values of each view in list order. As with annotations, a null view leaves
// an empty record to hold its place.
std::vector<QvProjectData::SavedViewState> QvProjectData::currentViewStates() const {
  std::vector<SavedViewState> out;
  out.reserve(viewStates_.size());
  for (const auto& view : viewStates_) {
    if (view == nullptr) {
      out.push_back({});
      continue;
    }
    out.push_back({view.get(), view->getSaveFlag(), view->getId(), view->getTitle(), view->getVisibleAnnotations()});
  }
  return out;
}

// Marking the project changed only sets the flag. Marking it unchanged also records the present
// annotations and views as the saved ones, so it belongs after a completed save or load.
void QvProjectData::setIsProjectDirty(bool dirty) noexcept {
  if (dirty) {
    setWorldDirty(true);
    return;
  }
  try {
    // Both lists are built in locals and moved in only when complete. If memory runs out on the
    // second, the earlier saved records are still whole.
    std::vector<SavedAnnotation> annotations = currentAnnotations();
    std::vector<SavedViewState> views = currentViewStates();
    savedAnnotations_ = std::move(annotations);
    savedViewStates_ = std::move(views);
    setWorldDirty(false);
  } catch (const std::bad_alloc&) {
    // Without a record of what is saved the project stays changed, so that
    // the next save writes it rather than lose an edit.
    setWorldDirty(true);
  }
}

// Edits made directly on an annotation or view need not set the flag, so a clear flag is followed
// by a comparison with the saved records. Order counts: with A, B saved and B, A present, the
// first pair already differs.
bool QvProjectData::getIsProjectDirty() const noexcept {
  if (isWorldDirty()) return true;
  // Walks the lists in place, so that the query never allocates.
  size_t i = 0;
  // Each call uses up one saved record and moves i past it. The saved pointer is only compared,
  // not followed, so the object it named may already be gone.
  auto differs = [this, &i](const QvAnnotation* annotation) {
    if (i >= savedAnnotations_.size()) return true;
    const SavedAnnotation& saved = savedAnnotations_[i++];
    if (annotation != saved.object) return true;
    return annotation != nullptr &&
           (annotation->isVisible() != saved.visible || !(annotation->getInfo() == saved.data));
  };
  // The name is read only after differs answered false, which means a record was used up, so i is
  // at least 1 and i - 1 is the record of this node.
  for (const auto& node : measurements_)
    if (differs(node.get()) || (node != nullptr && node->getNodeName() != savedAnnotations_[i - 1].nodeName))
      return true;
  for (const auto& markup : markups_)
    if (differs(markup.get())) return true;
  for (const auto& attached : attachedProjects_)
    if (differs(attached.get())) return true;
  // Catches removals from the end: with three saved and the last one removed, the walks match
  // twice and stop at i = 2, not 3.
  if (i != savedAnnotations_.size()) return true;
  size_t v = 0;
  for (const auto& view : viewStates_) {
    if (v >= savedViewStates_.size()) return true;
    const SavedViewState& saved = savedViewStates_[v++];
    if (view.get() != saved.object) return true;
    if (view != nullptr &&
        (view->getSaveFlag() != saved.saveFlag || view->getId() != saved.id || view->getTitle() != saved.title ||
         view->getVisibleAnnotations() != saved.visibleAnnotations))
      return true;
  }
  return v != savedViewStates_.size();
}

bool QvProjectData::clearProject() {
  clear(false);
  return true;
}

// Empties the state for reuse, or for destruction when destroying is true. The order matters:
// loading stops before the scans go, active pointers are nulled before their lists, and the frame
// is reset once the lists are empty, so that few objects have to follow it.
void QvProjectData::clear(bool destroying) {
  Engine::PointCloudProject* project = getPointCloudProject();
  Engine::tyPointSelectionManager* selections = getPointSelectionManager();

  cancelPointLoading(true);
  {
    // The exclusive lock covers only the containers and is released before the project unloads its
    // scans.
    Foundation::QvReadWriteMutex::ExclusiveScope scope(lock_);
    scanContainers_.clear();
    scanContainers_.shrink_to_fit();
  }
  setWorldDirty(true);
  project->unloadProject();

  selections->clearAllSelectionsAndLayers(true);
  selections->getPointClipManager()->popAllClipNodes();
  selection_->clearAll();
  groupTree_->clear();

  measurements_.clear();
  markups_.clear();
  attachedProjects_.clear();
  lights_.clear();
  otherNodes_.clear();
  constructionGrid_->reset();
  setActiveLimitBox(nullptr);
  limitBoxes_.clear();
  primitives_.clear();

  bounds_.clear();
  transformedBounds_.clear();

  // A state being destroyed needs no new box (and must not fail making one).
  if (!destroying) {
    // Moving the pointer into the list does not move the box itself, so the active pointer set
    // just before stays valid.
    std::unique_ptr<tyLimitBox> box = makeHookOwned<tyLimitBox>(tyLimitBox::defaultBox(), this);
    setActiveLimitBox(box.get());
    limitBoxes_.push_back(std::move(box));
  }

  viewStates_.clear();
  resetColorRamps();
  getLimitBoxFilter().reset();

  // The folder is worked out from the project file, so this must run before the file name is
  // emptied. Only the first matching search path is removed; the others stay for the next project.
  if (!getProjectFile().empty()) {
    const std::wstring folder = QvFileSystem::parentPath(getProjectFile());
    auto it = std::find(scanSearchPaths_.begin(), scanSearchPaths_.end(), folder);
    if (it != scanSearchPaths_.end()) scanSearchPaths_.erase(it);
  }
  setProjectFile(L"");
  previewImageSize_ = 0;

  auto& keyed = getKeyedObjects();
  for (auto& entry : keyed) entry.second.reset();
  keyed.clear();

  snapshot_.reset();

  gridOrigin_ = {0, 0, 0};
  setAxisNames(L"x", L"y", L"z");
  // Set by hand because setGeoReference returns early, without touching this flag, when the
  // reference is already zero.
  geoReferenced_ = false;
  setGeoReference({0, 0, 0});
  setToGlobalFromWorld(QvTransform::identity());

  projectId_ = Foundation::QvUUID();
  getViewportColorProvider().setCustomColor(Engine::ViewportColor::getDefaultCustom());
  reportProjectClosed();
}

// Returns the added scan, or null on any failure. The code is written only once loading has been
// tried, and a scan the project refuses leaves the load's code in place, so the pointer is what
// tells whether a scan was added.
VoxelTreeRunTime* QvProjectData::addScanFile(const std::wstring& path, QvCode& code, bool useFileHeaderTransform) {
  if (!QvFileSystem::exists(path) || QvFileSystem::lowercaseExtension(path) != L".qvs") return nullptr;
  std::unique_ptr<VoxelTreeRunTime> scan = makeHookOwned<VoxelTreeRunTime>(static_cast<Engine::QvEngineState*>(this));
  scan->setUseFileHeaderTransform(useFileHeaderTransform);
  code = scan->loadFromMedium(path);
  if (code != 100 && code != 100003) return nullptr;
  Engine::PointCloudProject* project = getPointCloudProject();
  // Until the project accepts the scan, the unique_ptr owns it and destroys it on either early
  // return.
  if (!project->addScan(scan.get())) return nullptr;
  VoxelTreeRunTime* added = scan.release();  // the project owns it now
  // Adding can only widen the scene, so the bounds are extended by this one scan instead of being
  // rebuilt.
  bounds_.updateBounds(added->getBoundingBox());
  transformedBounds_.updateBounds(added->getTransformedBounds());
  // Clips that already exist are applied to the new scan alone. The camera planes follow after the
  // transformed bounds, which they are computed from.
  getPointSelectionManager()->getPointClipManager()->applyClipNodeListEffect(added);
  fitCameraClipPlanes();
  openFileStream(added->getId(), path);
  getLimitBoxFilter().reset();
  return added;
}

bool QvProjectData::removeScanById(const std::wstring& scanId) {
  Engine::PointCloudProject* project = getPointCloudProject();
  // Works on a copy of the list, since removeScan changes the project's own while the loop runs.
  const std::vector<VoxelTreeRunTime*> scans = project->getAllScans();
  for (VoxelTreeRunTime* scan : scans) {
    if (scan == nullptr || scan->getId() != scanId) continue;
    // Once removed, the scan belongs to this method, which closes its stream and deletes it.
    // Pointers to it held elsewhere are invalid from then on. If the removal is refused, the
    // search goes on.
    if (!project->removeScan(scanId)) continue;
    closeFileStream(scanId);
    scan->clearCache();
    delete scan;
    return true;
  }
  return false;
}

// Takes ownership of the node, so the caller must neither delete it nor add it twice. The first
// matching type decides the list, and an added limit box does not become the active one.
void QvProjectData::addSceneNode(Engine::tySceneNode* node) {
  if (node == nullptr) return;
  if (auto* primitive = dynamic_cast<Engine::QvFEPrimitive*>(node)) {
    primitives_.emplace_back(primitive);
  } else if (auto* measurement = dynamic_cast<tyMeasurement*>(node)) {
    measurements_.emplace_back(measurement);
  } else if (auto* light = dynamic_cast<Engine::tyLightBase*>(node)) {
    lights_.emplace_back(light);
  } else if (auto* box = dynamic_cast<tyLimitBox*>(node)) {
    limitBoxes_.emplace_back(box);
  } else {
    otherNodes_.emplace_back(node);
  }
  updateSceneBounds();
}

// Rebuilds both boxes from nothing, so they can shrink as well as grow. Scans and otherNodes_
// count; measurements, lights, limit boxes and primitives do not.
void QvProjectData::updateSceneBounds() {
  Engine::PointCloudProject* project = getPointCloudProject();
  project->update();
  bounds_.clear();
  transformedBounds_.clear();
  const std::vector<VoxelTreeRunTime*> scans = project->getAllScans();
  for (VoxelTreeRunTime* scan : scans) {
    if (scan == nullptr) continue;
    bounds_.updateBounds(scan->getBoundingBox());
    transformedBounds_.updateBounds(scan->getTransformedBounds());
  }
  for (const auto& node : otherNodes_) {
    bounds_.updateBounds(node->getBoundingBox());
    // Other nodes widen only the plain bounds, unless the node is itself a scan, which has
    // transformed bounds too.
    if (auto* scan = dynamic_cast<const VoxelTreeRunTime*>(node.get()))
      transformedBounds_.updateBounds(scan->getTransformedBounds());
  }
}

void QvProjectData::fitCameraClipPlanes() {
  auto* camera = dynamic_cast<Engine::tyVessaCamera*>(getActiveCamera());
  if (camera == nullptr) return;
  const QvVector3T<double> size = transformedBounds_.max - transformedBounds_.min;
  const double extent = std::max({size.x, size.y, size.z});
  double farPlane = 1000.0;
  double nearPlane = 0.01;
  // An infinite extent is kept out because dividing it by ten would never end the loop. Scenes up
  // to 1000 keep the planes 0.01 and 1000.
  if (extent > 1000.0 && !std::isinf(extent)) {
    // With 10^n <= extent < 10^(n+1): far 10^(n+1), near 10^(n-4).
    double d = extent / 10.0;
    // For an extent of 25000, d starts at 2500 and falls to 250, 25 and 2.5, so k is 3: far is
    // 100000 and near is 1.
    int k = 0;
    do {
      d /= 10.0;
      ++k;
    } while (d >= 10.0);
    farPlane = std::pow(10.0, k + 2);
    nearPlane = std::pow(10.0, k - 1) * 0.01;
  } else if (std::fabs(camera->getCameraFarPlane() - 1000.0) <= 1e-5) {
    return;
  }
  camera->setCameraFarPlane(farPlane);
  camera->setCameraNearPlane(nearPlane);
}

// Moves the origin while things stay where they are in the world: stored positions shift by the
// opposite of the change. Changes shorter than 1e-6 are ignored and do not mark the project
// changed.
void QvProjectData::setGeoReference(const QvVector3T<double>& reference) {
  const QvVector3T<double> old = getWorldCoordInfo().getGeoReference();
  if ((old - reference).length() < 1e-6) return;
  setWorldDirty(true);
  geoReferenced_ = reference.length() > 1e-5;
  getWorldCoordInfo().setGeoReference(reference);
  getPointCloudProject()->setGeoReference(reference);
  for (const auto& box : limitBoxes_) {
    // A first-time box is placed from its translation; any other is shifted from where it stands.
    // If the reference goes from 100 to 130 along x, such a box at 50 moves to 20.
    if (box->getFirstTime()) box->setPosition(box->getTranslation() - reference);
    else box->setPosition(box->getPosition() + (old - reference));
    box->updateGlobalBoundingBox();
  }
  const QvVector3T<double> d = reference - old;
  currentCamera_.eye -= d;
  currentCamera_.center -= d;
  homeCamera_.eye -= d;
  homeCamera_.center -= d;
  refreshWorldDependents();
  getLimitBoxFilter().reset();
}

void QvProjectData::setToGlobalFromWorld(const QvTransform& transform) {
  if (getWorldCoordInfo().getToGlobalFromWorld().isEqualTo(transform, 1e-5)) return;
  setWorldDirty(true);
  getWorldCoordInfo().setToGlobalFromWorld(transform);
  getPointCloudProject()->setToGlobalFromWorldTransform(transform);
  // Boxes take the transform as an additional one and keep their positions; unlike with a new
  // reference, the cameras are not moved.
  for (const auto& box : limitBoxes_) {
    box->setAdditionalTransform(transform);
    box->updateGlobalBoundingBox();
  }
  refreshWorldDependents();
  getLimitBoxFilter().reset();
}

// Expects the coordinate info and the limit boxes to be up to date already. Other nodes refresh
// their boxes before updateSceneBounds, which reads them.
void QvProjectData::refreshWorldDependents() {
  for (const auto& node : otherNodes_) node->updateGlobalBoundingBox();
  updateSceneBounds();
  for (const auto& node : measurements_) node->updateGlobalBoundingBox();
  for (const auto& node : lights_) node->updateGlobalBoundingBox();
  // Global = W * (world - g).
  const QvTransform frame = getWorldCoordInfo().getWorldToGlobal();
  getPointSelectionManager()->updateSelectionVolumes(frame);
  for (const auto& viewState : viewStates_)
    if (auto* view = dynamic_cast<ViewState3D*>(viewState.get())) view->transformBy(frame);
  // The ramps are reset first and then get their range from the active limit box; without a usable
  // box they stay as reset.
  for (const auto& ramp : colorRamps_) ramp->reset();
  updateColorRampRange();
}

void QvProjectData::resetColorRamps() {
  for (const auto& ramp : colorRamps_) ramp->reset();
}

void QvProjectData::updateColorRampRange() {
  const tyLimitBox* box = getActiveLimitBox();
  if (box == nullptr) return;
  const Foundation::QvOrientedBoundingBox bounds = box->getOrientedBounds();
  if (bounds.isEmpty()) return;
  // The box may be rotated, so its height range is taken from all its corners in geo-global
  // coordinates, not from two opposite ones.
  const Foundation::QvOrientedBoundingBox geoGlobal(
      Engine::QvCoordConverter::globalToGeoGlobal(this, bounds.getTransform()), bounds.getSize());
  QvBox aligned;
  for (const QvVector3T<double>& corner : geoGlobal.getCorners()) aligned.updateBounds(corner);
  // A box far out (or not finite) must not overflow the integer range.
  const int32_t low = toInt32Saturated(std::floor(aligned.min.z));
  const int32_t high = toInt32Saturated(std::ceil(aligned.max.z));
  for (const auto& ramp : colorRamps_) ramp->setRangeMinMax(low, high);
}

void QvProjectData::setAxisNames(const std::wstring& x, const std::wstring& y, const std::wstring& z) {
  const std::array<std::wstring, 3> names{x, y, z};
  // Unchanged names must not mark the project as changed. For new ones the labels are rebuilt, so
  // x becomes a space, x, a colon and a space.
  if (names == axisNames_) return;
  axisNames_ = names;
  setWorldDirty(true);
  for (size_t i = 0; i < 3; ++i) axisLabels_[i] = L" " + axisNames_[i] + L": ";
}

// Brings limit boxes and measurements into the project's present coordinate system and drops those
// that belong to another one. The scene bounds are refreshed first, because first-time boxes are
// fitted to them.
void QvProjectData::applyCoordinateSystemChange() {
  Engine::PointCloudProject* project = getPointCloudProject();
  updateSceneBounds();
  project->updateAfterChangedCS();
  const Foundation::QvString source = project->getProjectOriginalCoordinateSystem();
  const std::shared_ptr<const Foundation::QvSpatialReference> reference = getCartwellTransformation();

  for (size_t i = 0; i < limitBoxes_.size();) {
    tyLimitBox* box = limitBoxes_[i].get();
    // Done once per box while the flag stays set: the box is put at its place with the reference
    // added and then backed up. The conversion below starts from the backup, so repeated changes
    // do not pile up on each other.
    if (!box->getCoordinateSystemChanged()) {
      box->setCoordinateSystemChanged(true);
      box->setPosition(getWorldCoordInfo().getGeoReference() + box->getTranslation());
      box->updateGlobalBoundingBox();
      box->backupLimitBox();
    }
    const bool first = box->getFirstTime();
    // A first-time box is fitted to the scene; an empty scene has nothing
    // to fit, and its empty box would make the box inside out.
    if (first && !project->getBoundingBox().isEmpty()) {
      QvBox bounds = project->getBoundingBox();
      // The margin keeps points on the scene's faces inside the box: a scene from 0 to 10 gives
      // -0.1 to 10.1.
      bounds.min -= QvVector3T<double>{0.1, 0.1, 0.1};
      bounds.max += QvVector3T<double>{0.1, 0.1, 0.1};
      box->fromBounds(bounds);
    }
    if (box->getBackupLimitBox() != nullptr && !first) {
      // The corners are changed on a temporary copy, so the backup stays as it was. Without a
      // transformation the box simply returns to its backup.
      tyLimitBox temporary(tyLimitBox::defaultBox(), this);
      temporary.copyFrom(*box->getBackupLimitBox());
      const Foundation::QvString& system = box->getCoordinateSystem();
      if (system.isEmpty() || system.isEqualTo(source, true)) {
        if (reference != nullptr) {
          for (int f = 0; f < 6; ++f) {
            const Engine::tyFace* face = temporary.getFaceAt(f);
            if (face == nullptr) break;
            for (int v = 0; v < face->getNumVertices(); ++v) {
              // Face vertices are global while the transformation works on world coordinates, so
              // each one goes to world, through the transformation and back.
              QvVector3T<double> p = globalToWorld(face->getVertex(v));
              reference->transform(p, true);
              temporary.setFaceVertex(f, v, worldToGlobal(p));
            }
          }
        }
        temporary.updateAll();
        box->copyFrom(temporary);
        box->updateGlobalBoundingBox();
      } else {
        // A box of another coordinate system leaves the project.
        if (getActiveLimitBox() == box) setActiveLimitBox(nullptr);
        limitBoxes_.erase(limitBoxes_.begin() + static_cast<std::ptrdiff_t>(i));
        // The next box has moved into position i, so the index must not advance.
        continue;
      }
    }
    ++i;
  }
  // If the active box was dropped, or none was active, the last remaining box takes over.
  if (getActiveLimitBox() == nullptr && !limitBoxes_.empty()) setActiveLimitBox(limitBoxes_.back().get());
  getLimitBoxFilter().reset();

  // Measurements follow the same rule as boxes, but their points are not converted here; those
  // that stay only refresh their bounds. Erasing one that was in the saved records also makes
  // getIsProjectDirty answer true.
  for (size_t i = 0; i < measurements_.size();) {
    tyMeasurement* node = measurements_[i].get();
    const Foundation::QvString& system = node->getCoordinateSystem();
    if (system.isEmpty() || system.isEqualTo(source, true)) {
      node->updateGlobalBoundingBox();
      ++i;
    } else {
      measurements_.erase(measurements_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

}  // namespace Korveth::Nexmora::Data
