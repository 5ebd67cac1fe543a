#pragma once
// QvProjectData: the engine-side state of one open project. On top of the
// engine state (scans, selection manager, viewport, active limit box and
// colour ramp, project path, world frame) it owns every other engine object a
// project has: limit boxes, lights, primitives, measurements, markups,
// attached projects, view states, colour ramps, the cameras, the renderers and
// a copy of the information manager read from the project document.
//
// Loading (loadProjectFile) turns an information manager into engine objects;
// saving (saveProjectState) writes the state into a fresh document of a
// package; clearProject returns it to an empty project. Everything runs on the
// caller's thread; only saving takes a lock (one per process, taken without
// waiting).
#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "annotations/AnnotationData.h"
#include "annotations/QvProjectInfoMgr.h"
#include "annotations/QvProjectStateBase.h"
#include "geometry/GeometryHooks.h"
#include "platform/common/QvBox.h"
#include "platform/common/QvCode.h"
#include "platform/common/QvString.h"
#include "platform/common/QvTransform.h"
#include "platform/common/QvUUID.h"
#include "platform/common/QvVector3T.h"
#include "platform/engine/EngineTypes.h"
#include "platform/engine/KRenderers.h"
#include "platform/engine/tyCamera.h"
#include "platform/engine/tyColorRamp.h"
#include "platform/engine/tyLimitBox.h"
#include "platform/engine/tySceneNode.h"
#include "platform/engine/tySceneObjects.h"
#include "platform/utility/QvMutex.h"

class CqvpKorveth;

namespace Korveth::Nexmora::Engine {
class VoxelTreeRunTime;
}

namespace Korveth::Nexmora::Data {

struct ProjectPackage;
class tyMeasurement;
class QvMarkup;
class AttachedProject;
class ViewState;
class NavigatorTrees;
class GroupTree;
class AnnotationObjectBuilder;

// An owned list of scene nodes: every node in it is deleted (through its
// virtual destructor and the allocation hooks) when it leaves the list.
template <class T>
using QvNodeList = std::vector<std::unique_ptr<T>>;

class QvProjectData : public QvProjectStateBase, public QvHookAllocated {
 public:
  using QvHookAllocated::operator new;
  using QvHookAllocated::operator delete;

  QvProjectData();
  ~QvProjectData() override;
  QvProjectData(const QvProjectData&) = delete;
  QvProjectData& operator=(const QvProjectData&) = delete;

  // ---- lifecycle ----
  // Returns the state to an empty project (a fresh id, one default limit
  // box); sends the project-closed event. Always true.
  bool clearProject();
  // Loads a ".qvs" file (the extension compared lower-cased) and adds it to
  // the project. A missing file or another extension gives null and leaves
  // `code` alone; otherwise `code` is the load result (100 or 100003 for a
  // scan that was added).
  Engine::VoxelTreeRunTime* addScanFile(const std::wstring& path, Foundation::QvCode& code,
                                        bool useFileHeaderTransform);
  // Removes and deletes the first scan of that identifier the project lets go.
  bool removeScanById(const std::wstring& scanId);
  // Takes the node and files it by its type (primitive, measurement, light,
  // limit box, other), then updates the scene bounds.
  void addSceneNode(Engine::tySceneNode* node);
  void updateSceneBounds();
  void fitCameraClipPlanes();
  void setGeoReference(const Foundation::QvVector3T<double>& reference);
  void setToGlobalFromWorld(const Foundation::QvTransform& transform);
  void refreshWorldDependents();
  void resetColorRamps();
  void updateColorRampRange();
  void setAxisNames(const std::wstring& x, const std::wstring& y, const std::wstring& z);
  void applyCoordinateSystemChange();

  // ---- from the document ----
  // 103 for an empty path or one not ending in ".qvp" (any case), 1001 when
  // the file does not exist, 100 at once when that path is already loaded;
  // otherwise clears, builds and answers 100, 100003 or 1001 (a missing scan),
  // or the first other result of the build.
  Foundation::QvCode loadProjectFile(QvProjectInfoMgr& info, bool loadFlag) override;
  Foundation::QvCode buildEngineObjectsFromProject(QvProjectInfoMgr& info, bool loadFlag);
  void loadAnnotations(QvProjectInfoMgr& info);
  void loadColorRamps(QvProjectInfoMgr& info);

  // ---- into the document ----
  // Under the process-wide save lock (taken without waiting): the preview
  // (copied from `previewName` when it is not empty, else rendered), a new
  // document in the package with every element of the state, the package
  // path as project path, a clean dirty flag, the import's intermediate files
  // removed. False at once, touching nothing, when another save holds the
  // lock; true otherwise. The lock is released on every way out.
  bool saveProjectState(ProjectPackage* package, const std::wstring& previewName);
  // Renders a 300 x 300 JPEG of the scans to `path`; `size` becomes its byte
  // size. False (size untouched) when the project has no scan.
  bool renderProjectPreview(const std::wstring& path, uint32_t& size);
  // Every element of the state into the document's root, in document order.
  void writeProjectElements(CqvpKorveth* root);
  void writeScanElements(CqvpKorveth* root);
  void writeMeasurementElements(CqvpKorveth* root);
  void writeViewStateElements(CqvpKorveth* root);
  void writeAssetElements(CqvpKorveth* root);
  void writeCameraElements(CqvpKorveth* root);

  // The one save lock of the process.
  static Foundation::QvMutex& getSaveLock() noexcept;

  // Test hook: when set, each element writer calls it with its name
  // ("writeProjectElements", "writeScanElements", ...) before it writes, so a
  // test can make a writer throw.
  void setElementWriterHook(std::function<void(const char* writer)> hook) { elementWriterHook_ = std::move(hook); }
  void runElementWriterHook(const char* writer) const {
    if (elementWriterHook_) elementWriterHook_(writer);
  }

  // ---- changed flag ----
  // The project is changed (its next save writes it) when the world-dirty
  // flag is set or when an annotation or view state differs from what the
  // last load or save left: the annotation lists (measurements, markups,
  // attached projects) and the view-state list by their members, each
  // annotation by its visibility and its annotation data (save flag, texts,
  // attachments; the data is edited in place through getInfo), each
  // measurement also by its node name, each view
  // state by its save flag, identifier, title and shown annotations. The
  // setters of the state that change what a save writes set the flag
  // themselves. Clearing the flag takes what the state holds as saved.
  void setIsProjectDirty(bool dirty) noexcept;
  bool getIsProjectDirty() const noexcept;

  // ---- owned objects ----
  QvNodeList<Engine::tyLimitBox>& getLimitBoxes() noexcept { return limitBoxes_; }
  const QvNodeList<Engine::tyLimitBox>& getLimitBoxes() const noexcept { return limitBoxes_; }
  QvNodeList<Engine::tyLightBase>& getLights() noexcept { return lights_; }
  const QvNodeList<Engine::tyLightBase>& getLights() const noexcept { return lights_; }
  Engine::tySelection* getSelection() const noexcept { return selection_.get(); }
  std::vector<std::unique_ptr<Engine::tyColorRamp>>& getColorRamps() noexcept { return colorRamps_; }
  const std::vector<std::unique_ptr<Engine::tyColorRamp>>& getColorRamps() const noexcept { return colorRamps_; }
  QvNodeList<Engine::QvFEPrimitive>& getPrimitives() noexcept { return primitives_; }
  const QvNodeList<Engine::QvFEPrimitive>& getPrimitives() const noexcept { return primitives_; }
  GroupTree* getGroupTree() const noexcept { return groupTree_.get(); }
  QvNodeList<tyMeasurement>& getMeasurements() noexcept { return measurements_; }
  const QvNodeList<tyMeasurement>& getMeasurements() const noexcept { return measurements_; }
  std::vector<std::unique_ptr<QvMarkup>>& getMarkups() noexcept { return markups_; }
  const std::vector<std::unique_ptr<QvMarkup>>& getMarkups() const noexcept { return markups_; }
  std::vector<std::shared_ptr<AttachedProject>>& getAttachedProjects() noexcept { return attachedProjects_; }
  const std::vector<std::shared_ptr<AttachedProject>>& getAttachedProjects() const noexcept {
    return attachedProjects_;
  }
  Engine::tyConstructionGrid* getConstructionGrid() const noexcept { return constructionGrid_.get(); }
  // The 3-D view states in document order, then the 2.5-D ones.
  std::list<std::unique_ptr<ViewState>>& getViewStates() noexcept { return viewStates_; }
  const std::list<std::unique_ptr<ViewState>>& getViewStates() const noexcept { return viewStates_; }
  Engine::tyColorRamp* getDefaultColorRamp() const noexcept { return defaultColorRamp_.get(); }
  std::vector<Engine::ScanContainerID>& getScanContainers() noexcept { return scanContainers_; }
  Foundation::QvReadWriteMutex& getScanContainerLock() noexcept { return lock_; }
  const Foundation::QvBox& getBounds() const noexcept { return bounds_; }
  const Foundation::QvBox& getTransformedBounds() const noexcept { return transformedBounds_; }
  std::vector<std::wstring>& getScanSearchPaths() noexcept { return scanSearchPaths_; }
  const std::vector<std::wstring>& getScanSearchPaths() const noexcept { return scanSearchPaths_; }
  Engine::KEffectManager* getEffectManager() const noexcept { return effectManager_.get(); }
  Engine::KMirrorBallRenderManager* getMirrorBallRenderManager() const noexcept {
    return mirrorBallRenderManager_.get();
  }
  Engine::KMirrorBallPanoBoard* getMirrorBallPanoBoard() const noexcept { return mirrorBallPanoBoard_.get(); }
  // " x: ", " y: ", " z: " for the default names.
  const std::array<std::wstring, 3>& getAxisLabels() const noexcept { return axisLabels_; }
  // The information manager of the loaded document; null when none is held.
  QvProjectInfoMgr* getProjectInfo() const noexcept { return snapshot_.get(); }

  bool getShowMeasurements() const noexcept { return showMeasurements_; }
  // The setters of values a save writes mark the project changed when the
  // value changes.
  void setShowMeasurements(bool show) noexcept { setMarkingChanged(showMeasurements_, show); }
  bool getShowNotes() const noexcept { return showNotes_; }
  void setShowNotes(bool show) noexcept { setMarkingChanged(showNotes_, show); }
  bool getShowTags() const noexcept { return showTags_; }
  void setShowTags(bool show) noexcept { setMarkingChanged(showTags_, show); }
  bool getShowMirrorBall() const noexcept { return showMirrorBall_; }
  void setShowMirrorBall(bool show) noexcept { setMarkingChanged(showMirrorBall_, show); }

  uint32_t getPreviewImageSize() const noexcept { return previewImageSize_; }
  void setPreviewImageSize(uint32_t size) noexcept { setMarkingChanged(previewImageSize_, size); }
  // "x", "y", "z" by default.
  const std::array<std::wstring, 3>& getAxisNames() const noexcept { return axisNames_; }
  bool getViewElementsEnabled() const noexcept { return viewElementsEnabled_; }
  void setViewElementsEnabled(bool enabled) noexcept { viewElementsEnabled_ = enabled; }
  NavigatorTrees* getNavigatorTree() const noexcept { return navigatorTree_.get(); }
  void setNavigatorTree(std::unique_ptr<NavigatorTrees> tree);
  bool getIgnoreClips() const noexcept { return ignoreClips_; }
  void setIgnoreClips(bool ignore) noexcept { ignoreClips_ = ignore; }
  const Foundation::QvVector3T<double>& getGridOrigin() const noexcept { return gridOrigin_; }
  void setGridOrigin(const Foundation::QvVector3T<double>& origin) noexcept { setMarkingChanged(gridOrigin_, origin); }
  // True when the geo reference lies farther than 1e-5 from the origin.
  bool isGeoReferenced() const noexcept { return geoReferenced_; }
  QvNodeList<Engine::tySceneNode>& getOtherNodes() noexcept { return otherNodes_; }
  const QvNodeList<Engine::tySceneNode>& getOtherNodes() const noexcept { return otherNodes_; }
  // The camera record read from the project; null when none was applied.
  const Engine::CameraNode* getProjectCamera() const noexcept { return projectCamera_.get(); }
  VeercamCameraRecord& getCurrentCamera() noexcept { return currentCamera_; }
  const VeercamCameraRecord& getCurrentCamera() const noexcept { return currentCamera_; }
  CameraViewRecord& getHomeCamera() noexcept { return homeCamera_; }
  const CameraViewRecord& getHomeCamera() const noexcept { return homeCamera_; }
  bool getCameraApplied() const noexcept { return cameraApplied_; }
  Engine::KAALine* getAALine() const noexcept { return aaLine_.get(); }
  Engine::KLine* getLine() const noexcept { return line_.get(); }
  Engine::KAAStippleLine* getAAStippleLine() const noexcept { return aaStippleLine_.get(); }
  Engine::KStippleLine* getStippleLine() const noexcept { return stippleLine_.get(); }
  std::vector<ProjectAssetRecord>& getAssets() noexcept { return assets_; }
  const std::vector<ProjectAssetRecord>& getAssets() const noexcept { return assets_; }
  // The LastActiveGeoReference element as read (a save writes the geo
  // reference there, not this value).
  const Foundation::QvVector3T<double>& getLastActiveGeoReference() const noexcept { return lastActiveGeoReference_; }
  void setLastActiveGeoReference(const Foundation::QvVector3T<double>& g) noexcept { lastActiveGeoReference_ = g; }
  const Foundation::QvUUID& getProjectId() const noexcept { return projectId_; }
  void setProjectId(const Foundation::QvUUID& id) noexcept { setMarkingChanged(projectId_, id); }
  std::vector<VoxelLayerCacheItem>& getVoxelLayerCacheEntries() noexcept { return voxelLayerCacheEntries_; }
  const std::vector<VoxelLayerCacheItem>& getVoxelLayerCacheEntries() const noexcept { return voxelLayerCacheEntries_; }

  // What builds the measurement nodes, markups, view states and navigator
  // trees from their records at load (a new state has the library's own);
  // with none, loading builds none of them.
  void setAnnotationObjectBuilder(std::shared_ptr<AnnotationObjectBuilder> builder) {
    annotationBuilder_ = std::move(builder);
  }
  AnnotationObjectBuilder* getAnnotationObjectBuilder() const noexcept { return annotationBuilder_.get(); }

 private:
  // clearProject; a state being destroyed gets no new default limit box.
  void clear(bool destroying);

  template <class T>
  void setMarkingChanged(T& field, const T& value) noexcept {
    if (field == value) return;
    field = value;
    setWorldDirty(true);
  }

  // What the last load or save left of the annotations and view states
  // (the objects are told apart by address only; a recorded address is never
  // followed).
  struct SavedAnnotation {
    SavedAnnotation() = default;
    // Copies the record and the name straight into place.
    SavedAnnotation(const void* o, bool v, const AnnotationData& d, const std::wstring& name)
        : object(o), visible(v), data(d), nodeName(name) {}
    const void* object = nullptr;
    bool visible = true;
    AnnotationData data;
    std::wstring nodeName;  // measurements only
  };
  struct SavedViewState {
    const void* object = nullptr;
    bool saveFlag = true;
    std::wstring id;
    std::wstring title;
    std::vector<Foundation::QvUUID> visibleAnnotations;
  };
  std::vector<SavedAnnotation> currentAnnotations() const;
  std::vector<SavedViewState> currentViewStates() const;

  // A hook-allocated object, or std::bad_alloc when the hooks give no memory.
  template <class T, class... Args>
  static std::unique_ptr<T> makeHookOwned(Args&&... args) {
    T* object = new T(std::forward<Args>(args)...);
    if (object == nullptr) throw std::bad_alloc();
    return std::unique_ptr<T>(object);
  }

  // Fields, in declaration order.
  QvNodeList<Engine::tyLimitBox> limitBoxes_;
  QvNodeList<Engine::tyLightBase> lights_;
  std::unique_ptr<Engine::tySelection> selection_;
  std::vector<std::unique_ptr<Engine::tyColorRamp>> colorRamps_;
  QvNodeList<Engine::QvFEPrimitive> primitives_;
  std::unique_ptr<GroupTree> groupTree_;
  QvNodeList<tyMeasurement> measurements_;
  std::vector<std::unique_ptr<QvMarkup>> markups_;
  std::vector<std::shared_ptr<AttachedProject>> attachedProjects_;
  std::unique_ptr<Engine::tyConstructionGrid> constructionGrid_;
  std::list<std::unique_ptr<ViewState>> viewStates_;
  std::unique_ptr<Engine::tyColorRamp> defaultColorRamp_;
  std::vector<Engine::ScanContainerID> scanContainers_;
  Foundation::QvReadWriteMutex lock_;
  Foundation::QvBox bounds_;
  Foundation::QvBox transformedBounds_;
  std::vector<std::wstring> scanSearchPaths_;
  std::unique_ptr<Engine::KEffectManager> effectManager_;
  std::unique_ptr<Engine::KMirrorBallRenderManager> mirrorBallRenderManager_;
  std::unique_ptr<Engine::KMirrorBallPanoBoard> mirrorBallPanoBoard_;
  std::array<std::wstring, 3> axisLabels_{L" x: ", L" y: ", L" z: "};
  std::unique_ptr<QvProjectInfoMgr> snapshot_;
  bool showMeasurements_ = true;
  bool showNotes_ = true;
  bool showTags_ = true;
  bool showMirrorBall_ = true;
  uint32_t previewImageSize_ = 0;
  std::array<std::wstring, 3> axisNames_{L"x", L"y", L"z"};
  bool viewElementsEnabled_ = true;
  std::unique_ptr<NavigatorTrees> navigatorTree_;
  bool ignoreClips_ = false;
  Foundation::QvVector3T<double> gridOrigin_{0, 0, 0};
  bool geoReferenced_ = false;
  QvNodeList<Engine::tySceneNode> otherNodes_;
  std::unique_ptr<Engine::CameraNode> projectCamera_;
  VeercamCameraRecord currentCamera_;
  CameraViewRecord homeCamera_;
  bool cameraApplied_ = false;
  std::unique_ptr<Engine::KAALine> aaLine_;
  std::unique_ptr<Engine::KLine> line_;
  std::unique_ptr<Engine::KAAStippleLine> aaStippleLine_;
  std::unique_ptr<Engine::KStippleLine> stippleLine_;
  std::vector<ProjectAssetRecord> assets_;
  Foundation::QvVector3T<double> lastActiveGeoReference_{0, 0, 0};
  Foundation::QvUUID projectId_;
  // The application name is the base's (the information manager sets it).
  std::vector<VoxelLayerCacheItem> voxelLayerCacheEntries_;

  std::shared_ptr<AnnotationObjectBuilder> annotationBuilder_;
  std::function<void(const char*)> elementWriterHook_;
  std::vector<SavedAnnotation> savedAnnotations_;
  std::vector<SavedViewState> savedViewStates_;
};

}  // namespace Korveth::Nexmora::Data
