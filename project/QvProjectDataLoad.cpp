// The project state from an information manager: engine objects, cameras,
// limit boxes, view states, selections, display settings and the colour ramp.
#include <cmath>
#include <memory>

#include "annotations/AnnotationObjects.h"
#include "platform/common/QvUnitService.h"
#include "platform/engine/PointClipManager.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/tyMesh.h"
#include "platform/engine/tyPointSelectionManager.h"
#include "platform/engine/tyViewport.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "platform/filesystem/QvFileSystem.h"
#include "project/QvProjectData.h"
#include "project/UsageAnalytics.h"

namespace Korveth::Nexmora::Data {

using Engine::tyLimitBox;
using Engine::VoxelTreeRunTime;
using Foundation::QvCode;
using Foundation::QvFileSystem;
using Foundation::QvUnitService;
using Foundation::QvUnitType;
using Foundation::QvVector3T;

namespace {

constexpr double kDegreesToRadians = 0.017453292519943295;

bool isLoadedCode(QvCode code) noexcept { return code == 100 || code == 100003 || code == 1001; }

// The geo reference a document stands for. A save writes the origin into
// "GeoReference" and the geo reference into "LastActiveGeoReference", so a
// document whose GeoReference holds the origin (or none) has its geo
// reference in the latter; any other GeoReference is the geo reference.
QvVector3T<double> documentGeoReference(const QvProjectInfoMgr& info) noexcept {
  constexpr double kOrigin = 1e-5;  // as close to the origin as "not geo-referenced"
  return info.geoReference.length() > kOrigin ? info.geoReference : info.lastActiveGeoReference;
}

}  // namespace

QvCode QvProjectData::loadProjectFile(QvProjectInfoMgr& info, bool loadFlag) {
  const std::wstring path = info.projectPath;
  if (path.empty() || QvFileSystem::lowercaseExtension(path) != L".qvp") return Foundation::QV_WRONG_FILE_TYPE;
  if (!QvFileSystem::exists(path)) return Foundation::QV_FILE_NOT_FOUND;
  if (path == getProjectFile()) return Foundation::QV_SUCCESS;

  clearProject();
  // The project keeps the units of its document for its own saves; the
  // project just opened is the one the display texts follow.
  setUnitType(static_cast<QvUnitType>(info.unitType));
  setUnitPrecision(info.unitPrecision);
  setUnitAdapted(info.autoUnitAdapt);
  applyUnitsToService();

  const QvCode code = buildEngineObjectsFromProject(info, loadFlag);
  if (!isLoadedCode(code)) return code;

  setProjectFile(path);
  auto copy = std::make_unique<QvProjectInfoMgr>(this, std::wstring());
  if (info.membersMayBeTaken) copy->takeListedMembers(info);
  else *copy = info;
  snapshot_ = std::move(copy);
  // The copy leaves the layer-cache items behind; the state keeps them so
  // that the next save writes them back.
  voxelLayerCacheEntries_ = info.voxelLayerCacheItems;

  updateColorRampRange();
  loadColorRamps(info);
  // What the load built is what the document holds: the project is not
  // changed (from here on nothing marks it changed).
  setIsProjectDirty(false);

  Engine::PointCloudProject* project = getPointCloudProject();
  uint64_t points = 0;
  const int count = project->getScanCount();
  for (int i = 0; i < count; ++i)
    if (const VoxelTreeRunTime* scan = project->getScanAt(i)) points += scan->getTotalAmountOfPoints();
  reportProjectOpened(*this, points);
  return code;
}

QvCode QvProjectData::buildEngineObjectsFromProject(QvProjectInfoMgr& info, bool loadFlag) {
  QvCode code = Foundation::QV_SUCCESS;
  Engine::PointCloudProject* project = getPointCloudProject();
  Engine::tyPointSelectionManager* selections = getPointSelectionManager();

  // Meshes.
  for (const Engine::MeshNode& record : info.meshes) {
    std::unique_ptr<Engine::tyMesh> mesh = makeHookOwned<Engine::tyMesh>(static_cast<Engine::QvEngineState*>(this));
    if (mesh->onLoad(record)) addSceneNode(mesh.release());
  }

  // Scans.
  const std::wstring projectFolder =
      QvFileSystem::isDirectory(info.projectPath) ? info.projectPath : QvFileSystem::parentPath(info.projectPath);
  {
    const Engine::PointCloudProject::DeferredBounds deferred(*project);
    for (Engine::VoxelTreeNode& record : info.scans) {
      std::unique_ptr<VoxelTreeRunTime> scan =
          makeHookOwned<VoxelTreeRunTime>(static_cast<Engine::QvEngineState*>(this));
      scan->setUseFileHeaderTransform(false);
      scan->setSearchPaths(scanSearchPaths_);
      scan->setProjectDirectory(projectFolder);
      if (!scan->onLoad(record)) {
        code = Foundation::QV_FILE_NOT_FOUND;
        // A file that was found but does not load is missing for this project:
        // its record is listed and written back as read.
        record.found = false;
        continue;
      }
      // The probe code of the file the scan holds open (probing it again by
      // path would open it once more).
      const QvCode check = scan->getLoadedFileCode();
      if (check != 100 && code != 1001) code = check;
      const std::wstring id = scan->getId();
      const std::wstring file = scan->getFileName();
      if (project->addScan(scan.get())) scan.release();  // the project owns it now
      openFileStream(id, file);
    }
  }

  gridOrigin_ = info.gridOrigin;
  setAxisNames(info.axisLabelX, info.axisLabelY, info.axisLabelZ);
  showMeasurements_ = info.showMeasurements;
  showNotes_ = info.showNotes;
  showTags_ = info.showTags;
  showMirrorBall_ = info.showMirrorBall;
  loadAnnotations(info);

  // Cameras.
  if (info.veercamCamera != nullptr) currentCamera_ = *info.veercamCamera;
  bool homeUsable = false;
  if (info.veercamHomeCamera != nullptr) {
    homeCamera_ = *info.veercamHomeCamera;
    const CameraViewRecord& h = *info.veercamHomeCamera;
    homeUsable = !(std::isnan(h.leftFOV) || std::isnan(h.rightFOV) || std::isnan(h.topFOV) || std::isnan(h.bottomFOV) ||
                   std::isnan(h.orthoWidth) || std::isnan(h.orthoHeight));
  }
  if (info.veercamCamera == nullptr || info.veercamHomeCamera == nullptr || !homeUsable) {
    cameraApplied_ = false;
  } else {
    cameraApplied_ = true;
    projectCamera_ = std::make_unique<Engine::CameraNode>(info.activeViewport.camera);
    Engine::tyViewport* viewport = getActiveViewport();
    if (viewport != nullptr && viewport->getCamera() != nullptr) {
      Engine::tyVessaCamera loaded(static_cast<Engine::QvEngineState*>(this));
      loaded.onLoad(*projectCamera_);
      if (auto* camera = dynamic_cast<Engine::tyVessaCamera*>(viewport->getCamera())) {
        camera->setOrientation(loaded.getCurrentOrientation());
        camera->setDistance(loaded.getDistance());
        camera->setCenter(loaded.getCenter());
        camera->setOrthographic(loaded.isOrthographic());
        camera->setCameraNearPlane(loaded.getCameraNearPlane());
        camera->setCameraFarPlane(loaded.getCameraFarPlane());
        camera->setFieldOfView(loaded.getFieldOfView());
        camera->setUpAxis(loaded.getUpAxis());
      }
    }
  }

  // Limit boxes: the first record fills the box the clearing made; the last
  // visible box becomes the active one.
  for (size_t i = 0; i < info.limitBoxes.size(); ++i) {
    tyLimitBox* box = nullptr;
    if (i == 0 && !limitBoxes_.empty()) {
      box = limitBoxes_.front().get();
      box->onLoad(info.limitBoxes[i]);
    } else {
      std::unique_ptr<tyLimitBox> added = makeHookOwned<tyLimitBox>(tyLimitBox::defaultBox(), this);
      added->onLoad(info.limitBoxes[i]);
      box = added.get();
      limitBoxes_.push_back(std::move(added));
    }
    if (box->isVisible()) setActiveLimitBox(box);
  }

  // View states: the 3-D ones, then the 2.5-D ones.
  if (annotationBuilder_ != nullptr) {
    for (const ViewStateRecord& record : info.viewStates) {
      std::unique_ptr<ViewState3D> view = annotationBuilder_->buildViewState3D(*this, record);
      if (view == nullptr) continue;
      if (view->getFieldOfView() <= 0.0 && projectCamera_ != nullptr)
        view->setFieldOfView(2.0 * projectCamera_->fieldOfView * kDegreesToRadians);
      viewStates_.push_back(std::move(view));
    }
    for (const ViewState25DRecord& record : info.viewStates25D) {
      std::unique_ptr<ViewState25D> view = annotationBuilder_->buildViewState25D(*this, record);
      if (view != nullptr) viewStates_.push_back(std::move(view));
    }
  }

  // Selections; ignored clips stay with the manager, unapplied.
  {
    const Engine::PointCloudSegmentsNode segments = info.segments;
    selections->onLoad(segments, false, ignoreClips_);
  }
  previewImageSize_ = info.previewImageSize;
  setUnitType(static_cast<QvUnitType>(info.unitType));
  QvUnitService::setUnitType(getUnitType());
  setToGlobalFromWorld(info.globalTransformation);
  if (info.colorDisplayModeRead && getActiveViewport() != nullptr)
    getActiveViewport()->setPointCloudDisplayType(info.colorDisplayMode);
  setCustomViewportColor(info.backgroundColor);
  setGeoReference(documentGeoReference(info));
  lastActiveGeoReference_ = info.lastActiveGeoReference;
  project->update();

  if (!project->isLightWeight()) {
    if (!project->isIgnoreClip()) selections->getPointClipManager()->applyClipNodeListEffect(project);
    Engine::SelectionEffectOptions options;
    options.flags[0] = false;
    options.flags[1] = true;
    options.flags[2] = true;
    options.flags[3] = false;
    selections->applySelectionEffect(project, nullptr, nullptr, options);
  }

  if (info.navigatorRead) {
    navigatorTree_.reset();
    if (annotationBuilder_ != nullptr)
      navigatorTree_ =
          annotationBuilder_->buildNavigator(*this, info.navigator, selections->getPointRegionManager(), project);
  }

  // A project far from the origin without a geo reference is re-centred on
  // its data.
  if (loadFlag) {
    updateSceneBounds();
    const QvVector3T<double> c = project->getFullBoundingBox().center();
    if (!geoReferenced_ && (std::fabs(c.x) > 10000.0 || std::fabs(c.y) > 10000.0 || std::fabs(c.z) > 10000.0))
      setGeoReference(c);
  }

  if (!info.coordinateSystem.empty()) {
    const Foundation::QvString system(info.coordinateSystem);
    if (!system.isEqualTo(project->getProjectOriginalCoordinateSystem(), true))
      project->setTargetCoordinateSystem(system, true);
  }

  assets_ = info.assets;
  projectId_ = info.projectId;
  return code;
}

void QvProjectData::loadAnnotations(QvProjectInfoMgr& info) {
  const MeasurementLists& lists = info.measurements;
  if (annotationBuilder_ != nullptr) {
    AnnotationObjectBuilder& builder = *annotationBuilder_;
    // Every node but a note takes visibility, name and the common fields
    // from its record; a note's record sets it completely (and updates it
    // once already), then every node updates its derived values.
    auto append = [this](std::unique_ptr<tyMeasurement> node, const MeasurementRecord* common) {
      if (node == nullptr) return;
      if (common != nullptr) {
        node->setVisible(common->visible);
        node->setNodeName(common->nodeName);
        node->loadCommonFields(*common);
      }
      node->update();
      measurements_.push_back(std::move(node));
    };
    measurements_.reserve(measurements_.size() + lists.angles.size() + lists.notes.size() + lists.distances.size() +
                          lists.singlePoints.size() + lists.picks.size() + lists.advanced.size());
    {
      // These nodes take their identifier from their record in append; a
      // note's is set by its builder (the default one sets it like append).
      const MeasurementIdentifiersFromRecords fromRecords;
      for (const AngleRecord& r : lists.angles) append(builder.buildAngle(*this, r), &r);
    }
    for (const NoteRecord& r : lists.notes) append(builder.buildNote(*this, r), nullptr);
    {
      const MeasurementIdentifiersFromRecords fromRecords;
      for (const DistanceRecord& r : lists.distances) append(builder.buildDistance(*this, r), &r);
      for (const SinglePointRecord& r : lists.singlePoints) append(builder.buildSinglePoint(*this, r), &r);
      for (const PickRecord& r : lists.picks) append(builder.buildPick(*this, r), &r);
      for (const AdvancedRecord& r : lists.advanced) append(builder.buildAdvanced(*this, r), &r);
    }
    for (const MarkupRecord& r : lists.markups) {
      std::unique_ptr<QvMarkup> markup = builder.buildMarkup(*this, r);
      if (markup != nullptr) markups_.push_back(std::move(markup));
    }
  }
  for (const AttachedProject& record : lists.attachedProjects)
    attachedProjects_.push_back(std::make_shared<AttachedProject>(record));
}

void QvProjectData::loadColorRamps(QvProjectInfoMgr& info) {
  if (!info.colorDisplayModeRead) return;
  const Engine::ColorRampNode record = info.colorRamp;
  Engine::tyColorRamp* ramp = nullptr;
  for (const auto& candidate : colorRamps_) {
    if (candidate->getName() == record.name) {
      ramp = candidate.get();
      break;
    }
  }
  if (ramp == nullptr) {
    colorRamps_.push_back(makeHookOwned<Engine::tyColorRamp>(record.name));
    ramp = colorRamps_.back().get();
  }
  ramp->clearColors();
  ramp->clearLabels();
  ramp->setRangeMinMax(record.rangeMin, record.rangeMax);
  ramp->setElevationRangeEnd(record.elevationRangeEnd);
  ramp->setElevationRangeStart(record.elevationRangeStart);
  ramp->setElevationUpdateMode(record.elevationUpdateMode);
  ramp->setIntensityRangeEnd(record.intensityRangeEnd);
  ramp->setIntensityRangeStart(record.intensityRangeStart);
  ramp->setLabelRounding(record.labelRounding);
  for (const Engine::ColorRampIndexNode& stop : record.colors)
    ramp->addColorNode(stop.r, stop.g, stop.b, stop.solid, stop.t);
  for (double label : record.labels) ramp->addLabelNode(label);
  ramp->setName(record.name);
  ramp->setOutRangePointDisplayMode(record.outRangeDisplayMode);
  ramp->setRampType(record.rampType);
  ramp->setRampWidth(record.rampWidth);
  // The style flag goes with the ramp, so a save writes it back as read.
  ramp->setFixedStyle(record.fixedStyle);
  ramp->sort();
  ramp->update();
  setActiveColorRamp(ramp);
}

}  // namespace Korveth::Nexmora::Data
