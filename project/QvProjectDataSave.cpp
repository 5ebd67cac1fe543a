// Saving the project state: the preview image, then every element the state
// owns written into a fresh document of the package, in document order.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "annotations/AnnotationData.h"
#include "annotations/AnnotationObjects.h"
#include "document/CqvpDocument.h"
#include "document/CqvpElements.h"
#include "package/ProjectPackage.h"
#include "package/TransformConverters.h"
#include "platform/common/QvRotationMatrix.h"
#include "platform/common/QvUnitService.h"
#include "platform/common/QvUtf8.h"
#include "platform/engine/ElementSlots.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/PreviewImage.h"
#include "platform/engine/tyCamera.h"
#include "platform/engine/tyColorRamp.h"
#include "platform/engine/tyLimitBox.h"
#include "platform/engine/tyPointSelectionManager.h"
#include "platform/engine/tyViewport.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "platform/filesystem/QvFileSystem.h"
#include "project/QvProjectData.h"

namespace Korveth::Nexmora::Data {

using Engine::addSlotElement;
using Engine::tyLimitBox;
using Engine::VoxelTreeRunTime;
using Foundation::QvFileSystem;
using Foundation::QvRotationMatrix;
using Foundation::QvTransform;
using Foundation::QvUnitService;
using Foundation::QvUnitType;
using Vec3 = Foundation::QvVector3T<double>;

namespace {

// A new child appended to the parent's children and to one of its typed
// lists; null when memory runs out (nothing is linked then).
template <class T>
T* appendListElement(CxmlElement& parent, CqvpSlotList<T>& list) {
  auto* child = new T();
  if (child == nullptr) return nullptr;
  if (!parent.addChild(child)) {
    delete child;
    return nullptr;
  }
  list.append(child);
  return child;
}

template <class T>
void setXYZ(T* element, const Vec3& v) {
  if (element == nullptr) return;
  element->X = v.x;
  element->Y = v.y;
  element->Z = v.z;
}

// Position and the two directions of an asset frame: x along a, z along b.
QvTransform assetFrame(const Vec3& position, const Vec3& a, const Vec3& b) {
  QvRotationMatrix rotation = QvRotationMatrix::createFromVectors(a, b.cross(a), b);
  rotation.orthonormalize();
  return QvTransform(rotation, position);
}

// The import's intermediate files of a scan: in the scan's folder, its base
// name followed by each suffix.
std::vector<std::wstring> intermediateFilesOf(const std::wstring& scanFile) {
  static const wchar_t* const kSuffixes[] = {L"_inter18_0.temp16", L"_inter29_0.temp27"};
  std::vector<std::wstring> files;
  if (scanFile.empty()) return files;
  const std::wstring name = QvFileSystem::filename(scanFile);
  const std::wstring ext = QvFileSystem::extension(scanFile);
  if (name.empty()) return files;
  const std::wstring base =
      (!ext.empty() && name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
          ? name.substr(0, name.size() - ext.size())
          : name;
  const std::wstring folder = QvFileSystem::parentPath(scanFile);
  for (const wchar_t* suffix : kSuffixes)
    files.push_back(folder.empty() ? base + suffix : folder + L"/" + base + suffix);
  return files;
}

// Writes the bytes to a new file at `path` (replacing one there); false when
// anything of it fails.
bool writeWholeFile(const std::wstring& path, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(Foundation::toUtf8(path).c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = size == 0 || (data != nullptr && std::fwrite(data, 1, size, file) == size);
  const bool closed = std::fclose(file) == 0;
  return written && closed;
}

}  // namespace

bool QvProjectData::saveProjectState(ProjectPackage* package, const std::wstring& previewName) {
  Foundation::QvMutex& lock = getSaveLock();
  if (!lock.tryLock()) return false;
  // The lock is released on every way out, an exception from a writer
  // included, so that a failed save never blocks the later ones.
  struct Release {
    Foundation::QvMutex& lock;
    ~Release() { lock.unlock(); }
  } release{lock};

  if (package != nullptr) {
    const std::wstring previewPath = getPackagePreviewPath(*package);
    if (!previewName.empty()) {
      QvFileSystem::copyFile(previewName, previewPath, false);
    } else if (getHardwareRenderer() != nullptr) {
      uint32_t size = 0;
      renderProjectPreview(previewPath, size);
      setPreviewImageSize(size);
      if (size == 0) QvFileSystem::remove(previewPath);
    }
    // The project path is the package's before the elements are written, so
    // that the scans' relative paths of a first save are taken against it.
    setProjectFile(package->packagePath.str());
    if (createProjectDocument(*package) == Foundation::QV_SUCCESS && package->document != nullptr)
      writeProjectElements(package->document->typedRoot);
    setIsProjectDirty(false);
  }

  const std::vector<VoxelTreeRunTime*> scans = getPointCloudProject()->getAllScans();
  for (const VoxelTreeRunTime* scan : scans) {
    if (scan == nullptr) continue;
    for (const std::wstring& file : intermediateFilesOf(scan->getFileName())) QvFileSystem::remove(file);
  }
  return true;
}

bool QvProjectData::renderProjectPreview(const std::wstring& path, uint32_t& size) {
  const std::vector<VoxelTreeRunTime*> scans = getPointCloudProject()->getAllScans();
  if (scans.empty()) return false;
  Engine::PreviewImage preview(this);
  preview.startPreviewImage(300, 300, 3);
  for (const VoxelTreeRunTime* scan : scans)
    if (scan != nullptr) preview.addScan(scan->getFileName());
  // The point-size state around the engine's rendering has no effect here
  // (there is no OpenGL context).
  preview.generatePreviewImage();
  size = preview.getJPEGSize();
  if (!writeWholeFile(path, preview.getJPEGData(), size)) {
    // A partial image is never packaged, nor its size recorded.
    QvFileSystem::remove(path);
    size = 0;
  }
  return true;
}

void QvProjectData::writeProjectElements(CqvpKorveth* root) {
  if (root == nullptr) return;
  runElementWriterHook("writeProjectElements");
  if (CqvpProjectId* id = root->addProjectId()) id->UUID = getProjectId().getWString();
  writeScanElements(root);
  writeMeasurementElements(root);
  if (CqvpPointCloudSegmentList* segments = root->addPointCloudSegmentList())
    if (Engine::tyPointSelectionManager* selections = getPointSelectionManager()) selections->onSave(segments);
  writeViewStateElements(root);
  writeAssetElements(root);

  if (CqvpLimitBoxes* boxes = root->addLimitBoxes()) {
    const QvTransform shift(QvRotationMatrix(), getWorldCoordInfo().getGeoReference());
    for (const auto& box : getLimitBoxes()) {
      if (!box) continue;
      tyLimitBox copy(tyLimitBox::defaultBox(), this);
      copy.copyFrom(*box);
      copy.setAdditionalTransform(shift);
      copy.updateAll();
      copy.onSave(boxes);
    }
  }

  if (getViewElementsEnabled()) {
    if (const NavigatorTrees* navigator = getNavigatorTree()) writeProjectNavigator(*root, *navigator, getViewStates());
    if (const Engine::tyViewport* viewport = getActiveViewport())
      if (const Engine::tyVessaCamera* camera = viewport->getCamera())
        if (CqvpActiveViewport* element = root->addActiveViewport()) camera->onSave(element);
    writeCameraElements(root);
  }

  if (CqvpGeoReference* geo = root->addGeoReference()) setXYZ(geo->addOrigin(), Vec3{0, 0, 0});
  if (CqvpGridOrigin* grid = root->addGridOrigin()) setXYZ(grid->addOrigin(), getGridOrigin());
  const Vec3 geoReference = getGeoReference();
  if (CqvpLastActiveGeoReference* last = root->addLastActiveGeoReference()) setXYZ(last->addOrigin(), geoReference);
  getWorldCoordInfo().setGeoReference(geoReference);

  if (CqvpCoordLabel* labels = root->addCoordLabel())
    if (CqvpLabel* label = addSlotElement(*labels, labels->Label)) {
      label->X = getAxisNames()[0];
      label->Y = getAxisNames()[1];
      label->Z = getAxisNames()[2];
    }
  // The project's own units, not the process-wide ones another project may
  // have set since this one was loaded.
  if (CqvpUnitType* unit = root->addUnitType()) {
    bool surveyMode = false;
    QvUnitService::unitTypeToDocument(getUnitType(), unit->Value, surveyMode);
    unit->IsSurveyMode = surveyMode ? 1 : 0;
  }
  if (CqvpUnitPrecision* precision = root->addUnitPrecision()) precision->Value = getUnitPrecision();
  if (CqvpAutoUnitAdapt* adapt = root->addAutoUnitAdapt()) adapt->Value = getUnitAdapted() ? 1 : 0;
  if (CqvpGlobalTransformation* g = addSlotElement(*root, root->GlobalTransformation)) {
    const std::array<double, 16> m = getToGlobalFromWorldTransform().toRowMajor();
    double* const cells[16] = {&g->m11, &g->m12, &g->m13, &g->m14, &g->m21, &g->m22, &g->m23, &g->m24,
                               &g->m31, &g->m32, &g->m33, &g->m34, &g->m41, &g->m42, &g->m43, &g->m44};
    for (int i = 0; i < 16; ++i) *cells[i] = m[size_t(i)];
  }
  if (CqvpCoordinateSystem* system = root->addCoordinateSystem())
    system->Value = getProjectCurrentCoordinateSystem().str();
  if (CqvpShowAnnotations* show = root->addShowAnnotations()) {
    show->ShowMeasurements = getShowMeasurements() ? 1 : 0;
    show->ShowNotes = getShowNotes() ? 1 : 0;
    show->ShowTags = getShowTags() ? 1 : 0;
  }
  if (CqvpShowMirrorBall* mirror = root->addShowMirrorBall()) mirror->Value = getShowMirrorBall() ? 1 : 0;
  if (const Engine::tyViewport* viewport = getActiveViewport())
    if (CqvpColorDisplayMode* mode = root->addColorDisplayMode()) mode->Value = viewport->getPointCloudDisplayType();
  if (CqvpBackgroundColor* background = root->addBackgroundColor())
    if (CqvpSimpleGradient* gradient = addSlotElement(*background, background->SimpleGradient)) {
      const Engine::ViewportColor colour = getViewportColorProvider().getActiveColor();
      for (const auto& c : {colour.first, colour.second})
        if (CqvpColorRGBA* rgba = gradient->addColorRGBA()) {
          rgba->r = double(c.x);
          rgba->g = double(c.y);
          rgba->b = double(c.z);
          rgba->a = double(c.w);
        }
    }
  if (const Engine::tyColorRamp* ramp = getActiveColorRamp())
    if (CqvpActiveColorRamp* element = addSlotElement(*root, root->ActiveColorRamp)) ramp->onSave(element);
  if (CqvpPreviewImage* preview = root->addPreviewImage()) preview->ImageSize = int32_t(getPreviewImageSize());
  if (!getVoxelLayerCacheEntries().empty())
    if (CqvpVoxelLayerCache* cache = root->addVoxelLayerCache())
      for (const VoxelLayerCacheItem& item : getVoxelLayerCacheEntries())
        writeVoxelLayerCacheItem(item, cache->addVoxelLayerCacheItem());
}

void QvProjectData::writeScanElements(CqvpKorveth* root) {
  if (root == nullptr) return;
  runElementWriterHook("writeScanElements");
  CqvpVoxelTreeNodes* nodes = root->addVoxelTreeNodes();
  if (nodes == nullptr) return;
  const Engine::PointCloudProject* project = getPointCloudProject();
  const std::vector<VoxelTreeRunTime*>& scans = project->getAllScans();
  const size_t count = std::min(scans.size(), size_t(std::max(project->getScanCount(), 0)));
  for (size_t i = 0; i < count; ++i) {
    if (scans[i] == nullptr) continue;
    if (CqvpVoxelTreeRunTime* element = appendListElement(*nodes, nodes->VoxelTreeRunTime)) scans[i]->onSave(element);
  }
  // The scans whose files were missing at load are written back with every
  // value their records hold, so that a save loses none of them.
  const QvProjectInfoMgr* snapshot = getProjectInfo();
  if (snapshot == nullptr) return;
  for (const Engine::VoxelTreeNode& record : snapshot->scans) {
    if (record.found) continue;
    CqvpVoxelTreeRunTime* element = appendListElement(*nodes, nodes->VoxelTreeRunTime);
    if (element == nullptr) continue;
    VoxelTreeRunTime missing(this, true);
    missing.setFromRecord(record);
    missing.onSave(element);
    // The stored relative path is kept as read: with the file missing there
    // is nothing to derive a better one from.
    if (element->RelativePath != nullptr) element->RelativePath->Value = record.relativePath;
  }
}

void QvProjectData::writeMeasurementElements(CqvpKorveth* root) {
  if (root == nullptr) return;
  runElementWriterHook("writeMeasurementElements");
  CqvpMeasurements* measurements = addSlotElement(*root, root->Measurements);
  if (measurements == nullptr) return;
  for (const auto& measurement : getMeasurements())
    if (measurement && measurement->getInfo().saveFlag) measurement->writeToElement(measurements);
  // The 2.5-D measurements have no objects: the elements kept at load go back
  // unchanged, in their document order, so that a save does not drop them.
  if (const QvProjectInfoMgr* snapshot = getProjectInfo())
    for (const KeptElement& kept : snapshot->measurements.elements25D) {
      std::unique_ptr<CxmlElement> copy(kept.copy());
      if (copy && measurements->addChild(copy.get())) copy.release();
    }
  for (const auto& markup : getMarkups())
    if (markup && markup->getInfo().saveFlag) markup->writeToElement(measurements);
  for (const auto& attached : getAttachedProjects())
    if (attached && attached->getInfo().saveFlag) writeAttachedProject(*attached, measurements->addAttachedProject());
}

void QvProjectData::writeViewStateElements(CqvpKorveth* root) {
  if (root == nullptr) return;
  runElementWriterHook("writeViewStateElements");
  // The unassigned region is the default layer: view states name it by the
  // layer's identifier text as the document holds it, and statuses compare
  // by exact text, so that text is taken where the selection manager keeps
  // it (the region table holds parsed identifiers only).
  const Engine::tyPointSelectionManager* selections = getPointSelectionManager();
  std::wstring layer;
  if (selections != nullptr) {
    layer = selections->getDefaultLayer().id;
  } else {
    const Engine::PointRegionManager& regions = getPointRegionManager();
    layer = regions.getLayerIdByIndex(int(regions.getUnassignedLayerIndex())).getWString();
  }
  if (CqvpViewStates* states = root->addViewStates())
    for (const auto& state : getViewStates())
      if (const auto* view = dynamic_cast<const ViewState3D*>(state.get()); view != nullptr && view->getSaveFlag())
        if (CqvpViewState* element = appendListElement(*states, states->ViewState))
          view->writeToElement(element, layer);
  if (CqvpViewStates25D* states = root->addViewStates25D())
    for (const auto& state : getViewStates())
      if (const auto* view = dynamic_cast<const ViewState25D*>(state.get()); view != nullptr && view->getSaveFlag())
        if (CqvpViewState25D* element = appendListElement(*states, states->ViewState25D)) view->writeToElement(element);
}

void QvProjectData::writeAssetElements(CqvpKorveth* root) {
  if (root == nullptr) return;
  runElementWriterHook("writeAssetElements");
  if (getAssets().empty()) return;
  CqvpProjectAssets* collection = root->addProjectAssets();
  if (collection == nullptr) return;
  for (const ProjectAssetRecord& asset : getAssets()) {
    CqvpAssetInfo* info = collection->addAssetInfo();
    if (info == nullptr) continue;
    info->AssetId = asset.id.getWString();
    info->AssetName = asset.name.str();
    if (CqvpAssetBoundingBox* box = info->addAssetBoundingBox()) {
      box->sizeX = asset.boxSize.x;
      box->sizeY = asset.boxSize.y;
      box->sizeZ = asset.boxSize.z;
      writeTransformElement(assetFrame(asset.boxOrigin, asset.boxXAxis, asset.boxZAxis), box->addTransform());
    }
    if (CqvpAssetLandingPlane* landing = addSlotElement(*info, info->AssetLandingPlane))
      writeTransformElement(assetFrame(asset.landingOrigin, asset.landingXAxis, asset.landingZAxis),
                            landing->addTransform());
    if (CqvpAssetAttachmentPoints* points = info->addAssetAttachmentPoints())
      for (const Vec3& p : asset.attachmentPoints)
        if (CqvpTranslation* t = points->addTranslation()) {
          t->x = p.x;
          t->y = p.y;
          t->z = p.z;
        }
  }
}

void QvProjectData::writeCameraElements(CqvpKorveth* root) {
  if (root == nullptr) return;
  runElementWriterHook("writeCameraElements");
  const Vec3 g = getWorldCoordInfo().getGeoReference();
  const VeercamCameraRecord& current = getCurrentCamera();
  if (CqvpVeercamCamera* camera = root->addVeercamCamera()) {
    setXYZ(camera->addEye(), g + current.eye);
    setXYZ(camera->addCenter(), g + current.center);
    setXYZ(camera->addUp(), current.up);
    if (CqvpProjectionType* type = camera->addProjectionType()) type->Value = current.projectionType;
  }
  const CameraViewRecord& home = getHomeCamera();
  if (CqvpVeercamHomeCamera* camera = addSlotElement(*root, root->VeercamHomeCamera)) {
    setXYZ(camera->addEye(), g + home.eye);
    setXYZ(camera->addCenter(), g + home.center);
    setXYZ(camera->addUp(), home.up);
    if (auto* e = camera->addProjectionType()) e->Value = home.projectionType;
    if (auto* e = camera->addLeftFOV()) e->Value = home.leftFOV;
    if (auto* e = camera->addRightFOV()) e->Value = home.rightFOV;
    if (auto* e = camera->addBottomFOV()) e->Value = home.bottomFOV;
    if (auto* e = camera->addTopFOV()) e->Value = home.topFOV;
    if (auto* e = camera->addOrthoWidth()) e->Value = home.orthoWidth;
    if (auto* e = camera->addOrthoHeight()) e->Value = home.orthoHeight;
  }
}

}  // namespace Korveth::Nexmora::Data
