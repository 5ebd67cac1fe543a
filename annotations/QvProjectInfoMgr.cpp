/*
 * Gathers what a project package's document holds into one manager object, then hands that object
 * to the engine. Control runs from readProjectViewState, which reads the scans if that has not
 * happened yet, walks the document in numbered steps and ends with the engine's loadProjectFile.
 * Steps that can be refused fill a local record first and move it into the manager on success, so
 * a bad element leaves earlier values standing. The flags viewStateRead and scanNodesRead keep the
 * document from being read twice. Helpers above the class turn elements into plain values, and the
 * two functions at the end convert voxel-layer cache items in both directions.
 */
#include "annotations/QvProjectInfoMgr.h"

#include <array>
#include <type_traits>
#include <unordered_set>

#include "annotations/ProjectRecords.h"
#include "annotations/QvProjectStateBase.h"
#include "annotations/ScanRecords.h"
#include "document/CqvpDocument.h"
#include "document/CqvpElements.h"
#include "document/schema/BackgroundGradient.h"
#include "package/ColorRampAdapter.h"
#include "package/ProjectPackage.h"
#include "package/TransformConverters.h"
#include "platform/common/QvUnitService.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "platform/filesystem/QvFileSystem.h"

namespace Korveth::Nexmora::Data {

using Foundation::QvCode;
using Foundation::QvFileSystem;
using Foundation::QvUUID;
using Foundation::QvVector3T;

namespace {

constexpr QvCode kSuccess = Foundation::QV_SUCCESS;
constexpr QvCode kFailure = Foundation::QV_FAILURE;

// The document root of the package, opened when needed; null when the
// package does not open or its document has no project root.
const CqvpKorveth* openRoot(ProjectPackage* package) {
  // The returned root belongs to the package's document, so it must not be used after the package
  // is closed.
  if (package == nullptr || openProjectPackage(*package) != kSuccess || !package->document) return nullptr;
  return package->document->typedRoot;
}

// An absent point reads as (0, 0, 0). Callers that want to keep an earlier value must test the
// pointer themselves before calling, as the geo reference step does.
template <class Point>
QvVector3T<double> pointOrZero(const Point* p) {
  return p != nullptr ? QvVector3T<double>{p->X, p->Y, p->Z} : QvVector3T<double>{0, 0, 0};
}

// An absent value element reads as 0.0, which cannot be told from a stored zero afterwards.
template <class Value>
double valueOrZero(const Value* v) {
  return v != nullptr ? static_cast<double>(v->Value) : 0.0;
}

// Eye, centre, up and projection type of either camera element.
template <class Record, class Element>
void readCameraFrame(Record& r, const Element& e) {
  // All four fields are overwritten: a child the element lacks becomes zero here and does not keep
  // what the record held before.
  r.eye = pointOrZero(e.Eye);
  r.center = pointOrZero(e.Center);
  r.up = pointOrZero(e.Up);
  r.projectionType = e.ProjectionType != nullptr ? e.ProjectionType->Value : 0;
}

// Origin, X axis and Z axis of a transform element's frame (the identity for
// a null element).
void readFrame(const CqvpTransform* element, QvVector3T<double>& origin, QvVector3T<double>& xAxis,
               QvVector3T<double>& zAxis) {
  Foundation::QvTransform t;
  if (element != nullptr) readTransformElement(element, t);
  // The axes are turned by the rotation alone, because a translation must not change a direction.
  // With a quarter turn about Z and an origin of (5, 0, 0), xAxis becomes (0, 1, 0), zAxis stays
  // (0, 0, 1) and the 5 shows up in origin only.
  const Foundation::QvRotationMatrix r = t.getRotation();
  origin = t.getTranslation();
  xAxis = r * QvVector3T<double>{1, 0, 0};
  zAxis = r * QvVector3T<double>{0, 0, 1};
}

// Builds one asset by value from its element. Missing parts are not an error: the box and the
// landing plane each fall back to the identity frame through readFrame, and missing attachment
// points give an empty contribution.
ProjectAssetRecord readAsset(const CqvpAssetInfo& e) {
  ProjectAssetRecord a;
  a.id = QvUUID::fromLegacyString(e.AssetId);
  a.name = Foundation::QvString(e.AssetName);
  const CqvpTransform* box = nullptr;
  if (e.AssetBoundingBox != nullptr) {
    box = e.AssetBoundingBox->tform;
    a.boxSize = {e.AssetBoundingBox->sizeX, e.AssetBoundingBox->sizeY, e.AssetBoundingBox->sizeZ};
  }
  readFrame(box, a.boxOrigin, a.boxXAxis, a.boxZAxis);
  const CqvpTransform* landing = nullptr;
  // The landing frame is taken from the first child. The count is tested before getChild(0), and a
  // first child of another type makes the cast null, which readFrame turns into the identity
  // frame.
  if (e.AssetLandingPlane != nullptr && e.AssetLandingPlane->getChildCount() > 0)
    landing = dynamic_cast<const CqvpTransform*>(e.AssetLandingPlane->getChild(0));
  readFrame(landing, a.landingOrigin, a.landingXAxis, a.landingZAxis);
  if (e.AssetAttachmentPoints != nullptr)
    for (const CqvpTranslation* t : e.AssetAttachmentPoints->T) a.attachmentPoints.append({t->x, t->y, t->z});
  return a;
}

// A whole text of 1 to 10 decimal digits whose value fits 32 bits.
bool readCrcText(const std::wstring& text, uint32_t& out) noexcept {
  // The ten-digit limit bounds the sum at 9999999999, so the 64-bit accumulation below cannot
  // overflow and one range check after the loop is enough.
  if (text.empty() || text.size() > 10) return false;
  uint64_t value = 0;
  for (wchar_t c : text) {
    // Signs, blanks and hexadecimal letters are refused, so "+12" and "12 " both fail. Leading
    // zeros are allowed within the ten characters: "0000000042" gives 42.
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + static_cast<uint64_t>(c - L'0');
  }
  // "4294967295" passes and "4294967296" is refused. Since out is assigned after this test, it
  // keeps its old value on any failure.
  if (value > 0xFFFFFFFFull) return false;
  out = static_cast<uint32_t>(value);
  return true;
}

// Step 1: the camera of "ActiveViewport".
void readActiveViewportStep(QvProjectInfoMgr& mgr, const CqvpKorveth& root) {
  // The caller has already checked that ActiveViewport is there, but its camera child may still be
  // null. That case answers 101, and the manager then keeps the camera it had.
  ProjectActiveViewport record(mgr.engineState, "ActiveViewport");
  if (readCameraElement(record.camera, root.ActiveViewport->tyArcBallCamera) == kSuccess)
    mgr.activeViewport.camera = record.camera.camera;
}

// Step 2: "PointCloudSegmentList" replaces the segments, whatever its parts
// answered.
void readSegmentsStep(QvProjectInfoMgr& mgr, const CqvpKorveth& root) {
  // Starting from a fresh record means nothing of the manager's earlier segments survives the move
  // below, including its default layer, which becomes null when the document gives none.
  ProjectSegments record(mgr.engineState, "PointCloudSegmentList");
  readPointCloudSegmentsElement(record, root.PointCloudSegmentList);
  mgr.segments = std::move(record.segments);
}

// Step 4: the limit boxes, all or none.
void readLimitBoxesStep(QvProjectInfoMgr& mgr, const CqvpKorveth& root) {
  // The reader may have appended some boxes before it meets a bad one, so they are collected here
  // and dropped together on failure. On success they are added behind the boxes already in the
  // manager.
  ProjectLimitBoxes record(mgr.engineState, "LimitBoxes");
  if (readLimitBoxesElement(record, root.LimitBoxes) != kSuccess) return;
  for (ProjectLimitBox& box : record.boxes) mgr.limitBoxes.push_back(std::move(box.box));
}

}  // namespace

// ---- construction ----

QvProjectInfoMgr::QvProjectInfoMgr(QvProjectStateBase* state, const std::wstring& path)
    : projectPath(path), engineState(state) {
  // The project's own folder is entered before the support folder, and scanSearchPaths keeps that
  // order.
  addScanSearchPath(QvFileSystem::parentPath(projectPath));
  // The support folder is searched whether or not it exists yet.
  Foundation::QvString support;
  // If this leaves the text empty, addScanSearchPath refuses it and no entry is made.
  getProjectSupportFolder(Foundation::QvString(projectPath), support);
  addScanSearchPath(support.str());
}

QvProjectInfoMgr::~QvProjectInfoMgr() = default;

// Returns whether the path is in the list afterwards, so a duplicate also answers true. Paths are
// compared as exact text: two spellings of the same folder, such as one with a trailing separator,
// are kept as two entries.
bool QvProjectInfoMgr::addScanSearchPath(const std::wstring& path) {
  if (path.empty()) return false;
  for (const std::wstring& p : scanSearchPaths)
    if (p == path) return true;
  scanSearchPaths.push_back(path);
  return true;
}

namespace {

// The members operator= and takeListedMembers pass on, from `o` (a const
// source is copied, a mutable one moved from).
template <class Source>
void assignListed(QvProjectInfoMgr& to, Source& o) {
  // The choice between copy and move rests on how Source is deduced: operator= passes a const
  // object and gets copies, takeListedMembers passes a mutable one and its members are moved out.
  constexpr bool take = !std::is_const_v<Source>;
  // The decltype(auto) return type matters: it passes a reference through. With plain auto the
  // lambda would return a new object, costing an extra copy or move per member.
  auto pass = [](auto& member) -> decltype(auto) {
    if constexpr (take) return std::move(member);
    else return static_cast<const std::remove_reference_t<decltype(member)>&>(member);
  };
  to.projectPath = o.projectPath;  // the source keeps its path
  to.scans = pass(o.scans);
  to.activeViewport = pass(o.activeViewport);
  to.segments = pass(o.segments);
  to.cameras = pass(o.cameras);
  to.measurements = pass(o.measurements);
  to.tagTypes = pass(o.tagTypes);
  to.limitBoxes = pass(o.limitBoxes);
  to.unitType = o.unitType;
  to.unitPrecision = o.unitPrecision;
  to.meshes = pass(o.meshes);
  to.engineState = o.engineState;
  to.scanSearchPaths = pass(o.scanSearchPaths);
  to.previewImageSize = o.previewImageSize;
  to.geoReference = o.geoReference;
  // A camera record the source lacks leaves ours as it is.
  if (o.veercamCamera) {
    // The contents are assigned into a record owned by the target, so the two managers never share
    // a camera record, and after a move the source still owns its own, moved-from one.
    if (!to.veercamCamera) to.veercamCamera = std::make_unique<VeercamCameraRecord>();
    *to.veercamCamera = pass(*o.veercamCamera);
  }
  if (o.veercamHomeCamera) {
    if (!to.veercamHomeCamera) to.veercamHomeCamera = std::make_unique<CameraViewRecord>();
    *to.veercamHomeCamera = pass(*o.veercamHomeCamera);
  }
  to.coordinateSystem = pass(o.coordinateSystem);
  // The flag travels with the navigator, so the target knows whether the navigator it received
  // came from a document.
  to.navigatorRead = o.navigatorRead;
  to.navigator = pass(o.navigator);
}

}  // namespace

// Covers just the members named in assignListed. Others, such as viewStates, assets, colorRamp and
// the flags viewStateRead and scanNodesRead, keep the target's values. A new member that should be
// passed on has to be added there, which serves both functions.
QvProjectInfoMgr& QvProjectInfoMgr::operator=(const QvProjectInfoMgr& o) {
  if (this == &o) return *this;
  assignListed(*this, o);
  return *this;
}

void QvProjectInfoMgr::takeListedMembers(QvProjectInfoMgr& o) {
  // Needed for more than speed: moving a container onto itself could leave it empty.
  if (this == &o) return;
  assignListed(*this, o);
}

// ---- scans ----

QvCode QvProjectInfoMgr::readScanNodes(ProjectPackage* package) {
  // The record carries the search paths and the project folder along, because the scan reader gets
  // nothing else from the manager to locate scan files with.
  ProjectVoxelTreeNodes record;
  record.engineState = engineState;
  record.scanSearchPaths = scanSearchPaths;
  record.projectFolder = QvFileSystem::parentPath(projectPath);

  // This answer stands when the package does not open or has no root; otherwise the scan reader's
  // code replaces it.
  QvCode result = kFailure;
  if (const CqvpKorveth* root = openRoot(package)) {
    result = readScanElements(record, root->Nodes);
    // Every record read is taken, also when a scan was missing or refused:
    // such a record is not found, so the engine leaves it alone and the save
    // writes it back. Of records with one identifier the first stays.
    std::unordered_set<std::wstring> seen;
    // The new records go behind those already in scans. Identifiers are compared within this
    // reading alone, so with A, B, A in the document the second A is dropped, while an A present
    // beforehand is not noticed.
    scans.reserve(scans.size() + record.list.size());
    for (ProjectVoxelTree& scan : record.list)
      if (seen.insert(scan.node.id).second) scans.push_back(std::move(scan.node));
  }
  // Set even after a failure, so readProjectViewState will not try again. The code returned here
  // is then known to this caller only, since the later call starts from success.
  scanNodesRead = true;
  return result;
}

// Attaches a scan file chosen by its path to a record whose file was not found. The file is read
// into a separate node first, so scans stays unchanged on every failing path.
QvCode QvProjectInfoMgr::resolveScanRecord(const std::wstring& scanId, const std::wstring& newPath) {
  for (Engine::VoxelTreeNode& record : scans) {
    // Records already found are passed over, so an existing link is never replaced through this
    // call.
    if (record.id != scanId || record.found) continue;
    Engine::VoxelTreeRunTime reader(engineState);
    Engine::VoxelTreeNode node;
    const QvCode code = reader.getVoxelTreeInformation(newPath, node);
    // A scan of an older subversion is accepted as readable. Any other code ends the search and
    // goes back to the caller as it is.
    if (code != kSuccess && code != Foundation::QV_OLDER_SCAN_SUBVERSION) return code;
    // The file is readable but holds another scan. The search goes on, and with no further match
    // the result is kFailure.
    if (node.id != scanId) continue;
    // Visibility, registration, colour and pose are the project's settings for this scan, so they
    // are carried over from the old record; the remaining fields come from the file.
    node.visible = record.visible;
    node.registered = record.registered;
    node.nodeColor = record.nodeColor;
    node.position = record.position;
    node.rotation = record.rotation;
    node.found = true;
    // Assigning in place keeps the record's position in scans.
    record = std::move(node);
    return kSuccess;
  }
  return kFailure;
}

// ---- the rest of the document ----

std::vector<std::wstring> QvProjectInfoMgr::annotationRecordElements() {
  return {L"Measurements", L"ViewStates", L"ViewStates25D", L"ProjectNavigator"};
}

QvCode QvProjectInfoMgr::readProjectViewState(ProjectPackage* package, bool removeTemporaryFiles, bool loadFlag) {
  // Later calls return the stored code and ignore their arguments, so removeTemporaryFiles and
  // loadFlag take effect in the first call alone.
  if (viewStateRead) return resultCode;
  viewStateRead = true;
  resultCode = kSuccess;
  if (!scanNodesRead) resultCode = readScanNodes(package);
  // The scans have been read by this point even without an engine state. Everything below may use
  // engineState without testing it again.
  if (engineState == nullptr) {
    // Kept, so that a later call answers the same.
    resultCode = kFailure;
    return resultCode;
  }

  // Each step opens the package again (an open package answers at once) and
  // leaves its members alone when its element is absent or refused.
  const CqvpKorveth* root = nullptr;

  // 1. The active viewport's camera.
  if ((root = openRoot(package)) != nullptr && root->ActiveViewport != nullptr) readActiveViewportStep(*this, *root);
  // 2. Segments: layers, delete regions, clips, classification.
  if ((root = openRoot(package)) != nullptr && root->PointCloudSegmentList != nullptr) readSegmentsStep(*this, *root);
  // 3. Measurements.
  if (readAnnotationRecords && (root = openRoot(package)) != nullptr && root->Measurements != nullptr) {
    ProjectMeasurements record(engineState);
    // Measurements replace the earlier lists as a whole, whereas the view states in steps 5 and 6
    // are appended.
    if (readMeasurementsElement(record, root->Measurements) == kSuccess) measurements = std::move(record.lists);
  }
  // 4. Limit boxes.
  if ((root = openRoot(package)) != nullptr && root->LimitBoxes != nullptr) readLimitBoxesStep(*this, *root);
  // 5. 3-D view states.
  if (readAnnotationRecords && (root = openRoot(package)) != nullptr && root->ViewStates != nullptr) {
    ProjectViewStates record;
    if (readViewStatesElement(record, root->ViewStates) == kSuccess)
      for (ProjectViewState& s : record.list) viewStates.push_back(std::move(s.record));
  }
  // 6. 2.5-D view states.
  if (readAnnotationRecords && (root = openRoot(package)) != nullptr && root->ViewStates25D != nullptr) {
    ProjectViewStates25D record;
    if (readViewStates25DElement(record, root->ViewStates25D) == kSuccess)
      for (ProjectViewState25D& s : record.list) viewStates25D.push_back(std::move(s.record));
  }
  // 7. Navigator.
  if (readAnnotationRecords && (root = openRoot(package)) != nullptr && root->ProjectNavigator != nullptr) {
    ProjectProjectNavigator record;
    if (readNavigatorElement(record, root->ProjectNavigator) == kSuccess) {
      navigator = std::move(record.navigator);
      // Set on success only, which tells a navigator read from the document from a default one.
      navigatorRead = true;
    }
  }
  // 8. Axis labels.
  if ((root = openRoot(package)) != nullptr && root->CoordLabel != nullptr && root->CoordLabel->Label != nullptr) {
    axisLabelX = root->CoordLabel->Label->X;
    axisLabelY = root->CoordLabel->Label->Y;
    axisLabelZ = root->CoordLabel->Label->Z;
  }
  // 9. Unit type: a survey unit is stored as it is, any other as its US
  // twin, which maps back to the international unit.
  if ((root = openRoot(package)) != nullptr && root->UnitType != nullptr) {
    const Foundation::QvUnitType unit =
        Foundation::QvUnitService::unitTypeFromDocument(root->UnitType->Value, root->UnitType->IsSurveyMode);
    unitType = unit;
    // The unit also goes to the unit service through a static call, so its effect is not limited
    // to this manager.
    Foundation::QvUnitService::setUnitType(unit);
  }
  // 10. Precision, adaptation, preview size.
  if ((root = openRoot(package)) != nullptr) {
    // The three settings are independent: an absent one keeps its value while the others are still
    // taken.
    if (root->UnitPrecision != nullptr) unitPrecision = root->UnitPrecision->Value;
    if (root->AutoUnitAdapt != nullptr) autoUnitAdapt = root->AutoUnitAdapt->Value != 0;
    if (root->PreviewImage != nullptr) previewImageSize = static_cast<uint32_t>(root->PreviewImage->ImageSize);
  }
  // 11. Geo references and grid origin.
  if ((root = openRoot(package)) != nullptr) {
    // Origin is tested before pointOrZero is called, so a reference without an origin keeps the
    // former value and is not reset to zero.
    if (root->GeoReference != nullptr && root->GeoReference->Origin != nullptr)
      geoReference = pointOrZero(root->GeoReference->Origin);
    if (root->LastActiveGeoReference != nullptr && root->LastActiveGeoReference->Origin != nullptr)
      lastActiveGeoReference = pointOrZero(root->LastActiveGeoReference->Origin);
    if (root->GridOrigin != nullptr && root->GridOrigin->Origin != nullptr)
      gridOrigin = pointOrZero(root->GridOrigin->Origin);
  }
  // 12. The current camera.
  if ((root = openRoot(package)) != nullptr && root->VeercamCamera != nullptr) {
    // Created only when the document has this camera, so a null pointer means that none was given.
    // assignListed relies on the same meaning.
    if (!veercamCamera) veercamCamera = std::make_unique<VeercamCameraRecord>();
    readCameraFrame(*veercamCamera, *root->VeercamCamera);
  }
  // 13. The home camera.
  if ((root = openRoot(package)) != nullptr && root->VeercamHomeCamera != nullptr) {
    if (!veercamHomeCamera) veercamHomeCamera = std::make_unique<CameraViewRecord>();
    const CqvpVeercamHomeCamera& e = *root->VeercamHomeCamera;
    CameraViewRecord& r = *veercamHomeCamera;
    readCameraFrame(r, e);
    // A missing field of view or size becomes 0.0, replacing whatever the record held.
    r.leftFOV = valueOrZero(e.leftFOV);
    r.rightFOV = valueOrZero(e.rightFOV);
    r.bottomFOV = valueOrZero(e.bottomFOV);
    r.topFOV = valueOrZero(e.topFOV);
    r.orthoWidth = valueOrZero(e.orthoWidth);
    r.orthoHeight = valueOrZero(e.orthoHeight);
  }
  // 14. Global transformation, row i and column j from mij.
  if ((root = openRoot(package)) != nullptr && root->GlobalTransformation != nullptr) {
    const CqvpGlobalTransformation& m = *root->GlobalTransformation;
    // Element mij lands at index (i - 1) * 4 + (j - 1): m14 is at 3, m21 at 4 and m23 at 6.
    // Listing the members in another order would transpose or scramble the matrix.
    const std::array<double, 16> rows = {m.m11, m.m12, m.m13, m.m14, m.m21, m.m22, m.m23, m.m24,
                                         m.m31, m.m32, m.m33, m.m34, m.m41, m.m42, m.m43, m.m44};
    globalTransformation = Foundation::QvTransform::fromRowMajor(rows);
  }
  // 15. Coordinate system.
  if ((root = openRoot(package)) != nullptr && root->CoordinateSystem != nullptr)
    coordinateSystem = root->CoordinateSystem->Value;
  // 16. Show flags.
  if ((root = openRoot(package)) != nullptr) {
    if (root->ShowAnnotations != nullptr) {
      showMeasurements = root->ShowAnnotations->ShowMeasurements != 0;
      showNotes = root->ShowAnnotations->ShowNotes != 0;
      showTags = root->ShowAnnotations->ShowTags != 0;
    }
    if (root->ShowMirrorBall != nullptr) showMirrorBall = root->ShowMirrorBall->Value != 0;
  }
  // 17. Colour display mode.
  if ((root = openRoot(package)) != nullptr && root->ColorDisplayMode != nullptr) {
    colorDisplayMode = root->ColorDisplayMode->Value;
    // Records that the mode came from the document, which the value alone could not show.
    colorDisplayModeRead = true;
  }
  // 18. Background.
  if ((root = openRoot(package)) != nullptr && root->BackgroundColor != nullptr) {
    Engine::ViewportColor c;
    // Entries 0 to 3 hold the first colour and 4 to 7 the second. They start from the defaults of
    // ViewportColor, so an entry the reader does not set keeps its default, and a refused gradient
    // never reaches backgroundColor.
    float colours[8] = {c.first.x, c.first.y, c.first.z, c.first.w, c.second.x, c.second.y, c.second.z, c.second.w};
    if (readBackgroundGradient(root->BackgroundColor, colours) == kSuccess) {
      c.first = {colours[0], colours[1], colours[2], colours[3]};
      c.second = {colours[4], colours[5], colours[6], colours[7]};
      backgroundColor = c;
    }
  }
  // 19. The active colour ramp of the document.
  if (package != nullptr) {
    // The reader works on a copy of the current ramp, so a failure part way cannot leave colorRamp
    // half changed. It takes the package itself, which is why this step tests package and not a
    // root.
    Engine::ColorRampNode ramp = colorRamp;
    ProjectPackage* p = package;
    if (readActiveColorRamp(p, ramp) == kSuccess) colorRamp = std::move(ramp);
  }
  // 20. Assets.
  if ((root = openRoot(package)) != nullptr && root->AssetCollection != nullptr) {
    // Clearing inside the test makes a present collection replace the old list, even with an empty
    // one, while an absent collection leaves it alone.
    assets.clear();
    assets.reserve(root->AssetCollection->AssetInfo.size());
    for (const CqvpAssetInfo* a : root->AssetCollection->AssetInfo) assets.push_back(readAsset(*a));
  }
  // 21. Voxel-layer cache items.
  if ((root = openRoot(package)) != nullptr && root->VoxelLayerCache != nullptr) {
    voxelLayerCacheItems.clear();
    voxelLayerCacheItems.reserve(root->VoxelLayerCache->VoxelLayerCacheItem.size());
    for (const CqvpVoxelLayerCacheItem* item : root->VoxelLayerCache->VoxelLayerCacheItem)
      voxelLayerCacheItems.push_back(readVoxelLayerCacheItem(item));
  }
  // 22. Project identifier.
  if ((root = openRoot(package)) != nullptr && root->ProjectId != nullptr)
    projectId = QvUUID::fromLegacyString(root->ProjectId->UUID);
  // 23. The application that saved the document.
  if ((root = openRoot(package)) != nullptr) {
    const CqvpProjectMetaData* meta = root->ProjectMetaData;
    // The name comes from the first save entry. The engine is given a name in either case,
    // provided the document has a root.
    if (meta != nullptr && !meta->SaveInformation.empty())
      engineState->setApplicationName(meta->SaveInformation.front()->Application);
    else engineState->setApplicationName(L"UNKNOWN_APPLICATION");
  }

  // This must follow the last step, because root points into the package's document. From here on
  // only values copied into the manager are used.
  if (removeTemporaryFiles && package != nullptr) closeProjectPackage(*package);

  // The engine receives the manager after all steps have run, so members filled later than this
  // would not be seen by it.
  const QvCode code = engineState->loadProjectFile(*this, loadFlag);
  // A reading problem is not hidden by a good load: with 101 from the scans and 100 from the
  // engine, 101 stays. After a successful reading the engine's code is taken whatever it is;
  // otherwise the numerically larger code wins.
  if (resultCode == kSuccess || static_cast<int32_t>(code) > static_cast<int32_t>(resultCode)) resultCode = code;
  return resultCode;
}

// ---- voxel-layer caches ----

VoxelLayerCacheItem readVoxelLayerCacheItem(const CqvpVoxelLayerCacheItem* element) {
  // A null element gives a default item. Text that is not a valid checksum gives 0, so "12a" and
  // "0" read the same.
  VoxelLayerCacheItem item;
  if (element == nullptr) return item;
  item.uuid = QvUUID::fromLegacyString(element->uuid);
  item.pointCloudUUID = QvUUID::fromLegacyString(element->pointCloudUUID);
  uint32_t crc = 0;
  item.crc = readCrcText(element->crc, crc) ? crc : 0;
  return item;
}

// The checksum is written as plain decimal digits, the form readCrcText accepts; the largest
// 32-bit value, 4294967295, just fits its ten-digit limit. A null element is ignored.
void writeVoxelLayerCacheItem(const VoxelLayerCacheItem& item, CqvpVoxelLayerCacheItem* element) {
  if (element == nullptr) return;
  element->uuid = item.uuid.getWString();
  element->crc = std::to_wstring(item.crc);
  element->pointCloudUUID = item.pointCloudUUID.getWString();
}

}  // namespace Korveth::Nexmora::Data
