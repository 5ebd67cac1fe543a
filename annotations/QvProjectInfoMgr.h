#pragma once
// QvProjectInfoMgr: everything a project document says that the engine
// objects do not hold by themselves, carried from the document to the project
// state. It is filled from an open package by readScanNodes and then
// readProjectViewState, which ends in the project state's load; the state
// keeps a copy, through which missing scans are listed, resolved later and
// written back at save.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "annotations/MeasurementRecords.h"
#include "annotations/ViewStateRecords.h"
#include "platform/common/QvBuffer.h"
#include "platform/common/QvCode.h"
#include "platform/common/QvTransform.h"
#include "platform/common/QvUUID.h"
#include "platform/common/QvVector3T.h"
#include "platform/engine/EngineTypes.h"
#include "platform/engine/SelectionRecords.h"
#include "platform/engine/tyCamera.h"
#include "platform/engine/tyColorRamp.h"
#include "platform/engine/tyLimitBox.h"
#include "platform/engine/tyMesh.h"

class CqvpVoxelLayerCacheItem;

namespace Korveth::Nexmora::Engine {
class PointCloudProject;
}

namespace Korveth::Nexmora::Data {

struct ProjectPackage;
class QvProjectStateBase;

// The "VeercamCamera" record.
struct VeercamCameraRecord {
  Foundation::QvVector3T<double> eye{4, 4, 4};
  Foundation::QvVector3T<double> center{0, 0, 0};
  Foundation::QvVector3T<double> up{0, 0, 1};
  int32_t projectionType = 0;
};

// The "VeercamHomeCamera" record.
struct CameraViewRecord {
  Foundation::QvVector3T<double> eye{4, 4, 4};
  Foundation::QvVector3T<double> center{0, 0, 0};
  Foundation::QvVector3T<double> up{0, 0, 1};
  int32_t projectionType = 0;
  double leftFOV = 45.0;
  double rightFOV = 45.0;
  double topFOV = 45.0;
  double bottomFOV = 45.0;
  double orthoWidth = 1.0;
  double orthoHeight = 1.0;
};

// One "AssetInfo" element.
struct ProjectAssetRecord {
  Foundation::QvUUID id;
  Foundation::QvString name;
  Foundation::QvVector3T<double> boxOrigin{0, 0, 0};
  Foundation::QvVector3T<double> boxXAxis{1, 0, 0};
  Foundation::QvVector3T<double> boxZAxis{0, 0, 1};
  // "sizeX", "sizeY", "sizeZ" of "AssetBoundingBox".
  Foundation::QvVector3T<double> boxSize{0, 0, 0};
  Foundation::QvVector3T<double> landingOrigin{0, 0, 0};
  Foundation::QvVector3T<double> landingXAxis{1, 0, 0};
  Foundation::QvVector3T<double> landingZAxis{0, 0, 1};
  Foundation::QvBuffer<Foundation::QvVector3T<double>> attachmentPoints;
};

// One "VoxelLayerCacheItem": the cache file is the uuid's text + ".vch".
struct VoxelLayerCacheItem {
  Foundation::QvUUID uuid;
  Foundation::QvUUID pointCloudUUID;
  uint32_t crc = 0;
};

class QvProjectInfoMgr {
 public:
  QvProjectInfoMgr(QvProjectStateBase* engineState, const std::wstring& projectPath);
  ~QvProjectInfoMgr();
  QvProjectInfoMgr(const QvProjectInfoMgr&) = delete;
  // Copies the listed members only (see the implementation); self-assignment
  // changes nothing.
  QvProjectInfoMgr& operator=(const QvProjectInfoMgr& other);
  // The same members as operator=, moved out of `other` (which keeps its
  // project path; its other listed members are left empty or unspecified).
  void takeListedMembers(QvProjectInfoMgr& other);
  // Set by an owner that reads nothing of this manager's listed members once
  // the state's load has run: the load then takes them instead of copying.
  bool membersMayBeTaken = false;

  // False for an empty path; appends it unless an equal one is listed.
  bool addScanSearchPath(const std::wstring& path);
  Foundation::QvCode readScanNodes(ProjectPackage* package);
  Foundation::QvCode readProjectViewState(ProjectPackage* package, bool removeTemporaryFiles, bool loadFlag);
  Foundation::QvCode resolveScanRecord(const std::wstring& scanId, const std::wstring& newPath);

  // Members, in declaration order.
  std::wstring projectPath;
  std::vector<Engine::VoxelTreeNode> scans;
  Engine::ActiveViewportNode activeViewport;
  Engine::PointCloudSegmentsNode segments;
  std::vector<Engine::CameraNode> cameras;
  MeasurementLists measurements;
  Engine::TagTypesNode tagTypes;
  std::vector<Engine::LimitBoxNode> limitBoxes;
  std::vector<Engine::MeshNode> meshes;
  std::vector<ViewStateRecord> viewStates;
  std::vector<ViewState25DRecord> viewStates25D;
  std::vector<Engine::VirtualScanNode> virtualScans;
  bool navigatorRead = false;
  ProjectNavigatorRecord navigator;
  QvProjectStateBase* engineState = nullptr;  // not owned
  std::vector<std::wstring> scanSearchPaths;
  uint32_t previewImageSize = 0;
  Foundation::QvVector3T<double> geoReference{0, 0, 0};
  Foundation::QvVector3T<double> lastActiveGeoReference{0, 0, 0};
  Foundation::QvVector3T<double> gridOrigin{0, 0, 0};
  std::wstring axisLabelX = L"x";
  std::wstring axisLabelY = L"y";
  std::wstring axisLabelZ = L"z";
  Foundation::QvTransform globalTransformation;
  bool showMeasurements = true;
  bool showNotes = true;
  bool showTags = true;
  bool showMirrorBall = false;
  std::unique_ptr<VeercamCameraRecord> veercamCamera;
  std::unique_ptr<CameraViewRecord> veercamHomeCamera;
  std::wstring coordinateSystem;
  int32_t colorDisplayMode = 2;
  Engine::ColorRampNode colorRamp;
  bool colorDisplayModeRead = false;
  bool viewStateRead = false;
  bool scanNodesRead = false;
  Foundation::QvCode resultCode = static_cast<Foundation::QvCode>(0);
  Engine::ViewportColor backgroundColor = Engine::ViewportColor::getDefaultLegacy();
  int32_t unitType = 0;
  int32_t unitPrecision = -1;
  bool autoUnitAdapt = true;
  std::vector<ProjectAssetRecord> assets;
  Foundation::QvUUID projectId;
  std::vector<VoxelLayerCacheItem> voxelLayerCacheItems;

  // A reading option, not content (assignment leaves it alone): a manager
  // that serves only the repository's load and the layer caches of a project
  // the state has already loaded clears it, and its view-state read then
  // leaves the measurement, view-state and navigator records unread.
  bool readAnnotationRecords = true;
  // The children of the project element that only the annotation records are
  // read from ("Measurements", "ViewStates", "ViewStates25D",
  // "ProjectNavigator").
  static std::vector<std::wstring> annotationRecordElements();
};

// The "VoxelLayerCacheItem" element: uuid and pointCloudUUID from their
// legacy texts; crc from a text of 1 to 10 decimal digits within 32 bits
// (anything else reads 0).
VoxelLayerCacheItem readVoxelLayerCacheItem(const CqvpVoxelLayerCacheItem* element);
// Writes "uuid", "crc" (unsigned decimal) and "pointCloudUUID"; nothing for a
// null element.
void writeVoxelLayerCacheItem(const VoxelLayerCacheItem& item, CqvpVoxelLayerCacheItem* element);

// Loads the voxel-layer caches of the scans with indices first to last - 1:
// a scan without an item gets an empty cache; with an item, the file
// "<cacheFolder>/<item uuid>.vch" is loaded when it exists and its checksum
// is the item's crc; otherwise the cache is initialised. A file that does not
// load is deleted only when its own header proves that it belongs to no scan
// an item names it for (no cache header, or another layer or scan than every
// such item's): a file that cannot be read now, or of another version, stays.
void loadVoxelLayerCaches(Engine::PointCloudProject& project, const std::wstring& cacheFolder,
                          const std::vector<VoxelLayerCacheItem>& items, int first, int last);
// The same over every scan of the project, in parallel (one scan per
// iteration; each touches only its own scan, and two items naming one file
// leave it to the scan it belongs to).
void loadVoxelLayerCachesParallel(Engine::PointCloudProject& project, const std::wstring& cacheFolder,
                                  const std::vector<VoxelLayerCacheItem>& items);

}  // namespace Korveth::Nexmora::Data
