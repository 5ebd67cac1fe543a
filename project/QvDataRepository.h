#pragma once
// The data repository: the records of a project that the point-cloud engine
// does not hold. Shots (laser and unstructured) with their files, the tree of
// laser groups with their registration, automatic-registration results, the
// registration queue, survey targets, elevation maps and overview-map files,
// virtual scans, publish records, attachments, and the project metadata with
// the save history. It is read from the project document and written into a
// new one at every save.
//
// The repository takes no lock; it is used by one thread at a time.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/common/QvBuffer.h"
#include "platform/common/QvCode.h"
#include "platform/common/QvImageT.h"
#include "platform/common/QvString.h"
#include "platform/common/QvTransform.h"
#include "platform/common/QvUUID.h"
#include "platform/data/QvLaserGroup.h"
#include "platform/data/QvOverviewMap.h"
#include "platform/data/QvProjectRecords.h"
#include "platform/data/QvRegistration.h"
#include "platform/data/QvShot.h"
#include "project/SurveyTargets.h"

class CqvpKorveth;
class CqvpProjectMetaData;
class CqvpShotInfo;
class CqvpGroupInfo;
class CqvpObservationTarget;
class CqvpCheckerboardObservation;
class CqvpSphereObservation;
class CqvpVirtualScanLocations;
class CqvpAutoRegInfo;
class CqvpElevationMap;
class CqvpExtractedTarget;
class CqvpPublishInfoTarget;
class CqvpSaveInformation;

namespace Korveth::Nexmora::Engine {
class QvEngineState;
}

namespace Korveth::Nexmora::Data {

struct ProjectPackage;
class QvProjectInfoMgr;
class QvProjectData;

struct SaveHistoryEntry {
  std::wstring application;
  std::wstring applicationVersion;
  std::wstring user;
  std::wstring timestamp;  // UTC, "YYYY-MM-DD hh:mm:ss"
  uint32_t count = 0;
  bool operator==(const SaveHistoryEntry&) const = default;
};

struct RepositoryMetadata {
  uint32_t majorVersion = 1;
  uint32_t minorVersion = 6;
  uint32_t patchVersion = 0;
  std::wstring customerKey;  // carried from load to save
  std::vector<SaveHistoryEntry> saveHistory;
  bool operator==(const RepositoryMetadata&) const = default;
};

struct AttachmentRecord {
  Foundation::QvUUID id = Foundation::QvUUID::nil();
  int32_t type = 0;  // 0 image, 1 PDF document, 2 binary file
  Foundation::QvString sourcePath;
  Foundation::QvString projectPath;
  Foundation::QvString projectRelativePath;
  Foundation::QvString nubraId;
  Foundation::QvString nubraVer;
  bool persisted = false;  // only persisted records are saved
  bool operator==(const AttachmentRecord&) const = default;
};

// What the shot reader needs to know of the engine's view of the project:
// the project file, the engine's scan records and the folders in which
// missing files are looked for by name. The load driver fills it from the
// project snapshot.
struct RepositoryScanRecord {
  std::wstring id;    // the scan identifier text
  std::wstring path;  // the scan file as the engine resolved it
  bool hasRGB = false;
  bool hasIntensity = false;
};
struct RepositorySnapshotView {
  std::wstring projectPath;
  std::vector<RepositoryScanRecord> scans;
  std::vector<std::wstring> searchFolders;
};
// The view of a project snapshot: its project file, every scan record (found
// or not, so that the shots of missing scans stay) and its search folders.
RepositorySnapshotView makeRepositorySnapshotView(const QvProjectInfoMgr& snapshot);
// The scan records of a snapshot by identifier, built once per document.
struct ScanRecordIndex;

// The application, version and user written into a new save-history entry.
struct SaveIdentity {
  std::wstring application;
  std::wstring version;
  std::wstring user;
};
// This process's identity: the executable's base name, its version
// ("0.0.0.0" for ELF executables) and the real user's login name (empty when
// unknown) -- or the override set for tests.
SaveIdentity currentSaveIdentity();
// Replaces the identity (null restores the process's own). For tests.
void setSaveIdentityOverride(const SaveIdentity* identity);
// The current UTC time as "%F %T".
std::wstring formatUtcTimestamp();

class QvDataRepository {
 public:
  class QvDataRepositoryImpl;

  QvDataRepository();
  virtual ~QvDataRepository();
  QvDataRepository(const QvDataRepository&) = delete;
  QvDataRepository& operator=(const QvDataRepository&) = delete;

  QvDataRepositoryImpl& impl() noexcept { return *impl_; }
  const QvDataRepositoryImpl& impl() const noexcept { return *impl_; }

  // Laser shots in list order, then unstructured shots.
  Foundation::QvBuffer<Foundation::QvUUID> getAllShotIds() const;
  std::shared_ptr<QvShot> findShotByName(const Foundation::QvString& name, bool& found) const;
  std::shared_ptr<QvShot> findShotByPcpGuid(const Foundation::QvString& text) const;
  void updateGroupOverviewMap(const Foundation::QvUUID& groupId, const QvOverviewMap& map);
  // After the scan files were copied into `folder`: each shot whose file of
  // the same name stands there takes it; every shot's relative path is made
  // anew from the project path.
  void relocateScanFiles(const std::wstring& folder);
  // The same from the (source, copy) pairs of the copy: a shot whose file is
  // a source takes its copy, so two scans of one file name stay apart.
  void relocateScanFiles(const std::vector<std::pair<std::wstring, std::wstring>>& copies);
  // Both forms with the engine's scans of `state` too (null: the shots only):
  // a scan whose file was copied takes the copy, and every scan's relative
  // path is made anew from the repository's project path.
  void relocateScanFiles(Engine::QvEngineState* state, const std::wstring& folder);
  void relocateScanFiles(Engine::QvEngineState* state,
                         const std::vector<std::pair<std::wstring, std::wstring>>& copies);

  // ---- Load and save drivers ----
  // The load of an opened project: the snapshot reads the document's view
  // state; unless that answers 101 or 103 (the repository then stays as it
  // was) the shots and groups are emptied, every record the repository holds
  // is read from the document, the virtual-scan folders are found and the
  // package record is closed. Returns the view-state read's code.
  Foundation::QvCode loadProjectFiles(ProjectPackage*& package, QvProjectInfoMgr& snapshot);
  // The save of a project: the snapshot's project state writes its part of a
  // fresh document, the repository adds its own, and the package is written.
  // False at once when the snapshot has no project state or the state's save
  // does not run (another save holds the lock). Otherwise the usage events
  // are sent whatever the package write gave; a failed write marks the
  // project state dirty again, so that the next save writes it. True when the
  // package was saved.
  bool saveProjectFiles(ProjectPackage*& package, QvProjectInfoMgr& snapshot,
                        const Foundation::QvString& previewSource);
  // The rest of that save once the project state has written its part into
  // the package: the repository's part, the package write and the usage
  // events, with the same outcome and dirty-flag rule. False without a
  // package.
  bool finishProjectSave(ProjectPackage*& package, QvProjectData& state);

 private:
  QvDataRepositoryImpl* impl_;
};

class QvDataRepository::QvDataRepositoryImpl {
 public:
  QvDataRepositoryImpl();
  virtual ~QvDataRepositoryImpl();
  QvDataRepositoryImpl(const QvDataRepositoryImpl&) = delete;
  QvDataRepositoryImpl& operator=(const QvDataRepositoryImpl&) = delete;

  // ---- Model ----
  void addShot(QvShot* shot, int kind);
  void removeShot(const Foundation::QvUUID& id, int kind);
  bool hasShot(const Foundation::QvUUID& id) const;
  bool hasShotOfKind(const Foundation::QvUUID& id, int kind) const;
  std::shared_ptr<QvShot> getShot(const Foundation::QvUUID& id) const;
  std::shared_ptr<QvShot> findShotByPcpGuidOfKind(const Foundation::QvString& text, int kind) const;
  void getShotIds(Foundation::QvBuffer<Foundation::QvUUID>& out, int kind) const;
  void getUngroupedShotIds(Foundation::QvBuffer<Foundation::QvUUID>& out, int kind) const;
  Foundation::QvUUID addGroup(QvLaserGroup* group);
  bool hasGroup(const Foundation::QvUUID& id) const;
  QvLaserGroup* getGroup(const Foundation::QvUUID& id) const;
  Foundation::QvBuffer<Foundation::QvUUID> getGroupIds() const;
  void removeGroup(const Foundation::QvUUID& id);
  void moveGroup(const Foundation::QvUUID& id, const Foundation::QvUUID& newParent);
  bool addShotToGroup(const Foundation::QvUUID& id, const Foundation::QvTransform& transform, int kind);
  Foundation::QvTransform getScanToGroupTransform(const Foundation::QvUUID& shotId) const;
  // The product of the group-to-parent transforms from a top-level group
  // down to the shot's entry; the identity when the group does not hold it.
  static Foundation::QvTransform transformWithinTopGroup(const QvLaserGroup& top, const Foundation::QvUUID& shotId);
  bool setCacheDirectory(const Foundation::QvString& folder, const Foundation::QvString& projectPath);
  void setPublishInfo(const Foundation::QvString& key, const QvPublishInfo& record);
  void saveOverviewMapImage(const Foundation::QvUUID& mapId, const Foundation::QvImage& image, bool createMarker);
  void saveOverviewMap(const Foundation::QvUUID& mapId, const QvOverviewMap& map);
  bool loadOverviewMap(const QvMap& map, QvOverviewMap*& out) const;
  bool hasOverviewMapImage(const Foundation::QvUUID& mapId) const;
  void clearShotsAndGroups();

  // ---- From the document ----
  // Reads every section of the package's document (the package must open);
  // the snapshot may be null (paths are then kept as stored).
  void readRepositoryFromDocument(ProjectPackage& package, const RepositorySnapshotView* snapshot);
  bool readProjectMetaData(const CqvpProjectMetaData* element);
  void readShotElement(const CqvpShotInfo* element, const RepositorySnapshotView* snapshot);
  void readGroupElement(const CqvpGroupInfo* element, QvLaserGroup* parent);
  void readObservationElement(const CqvpObservationTarget* element);
  void readCheckerboardObservation(const CqvpCheckerboardObservation* element);
  void readSphereObservation(const CqvpSphereObservation* element);
  void readVirtualScanElement(const CqvpVirtualScanLocations* element);
  void resolveVirtualScanFolders(const Foundation::QvString& projectPath, const RepositorySnapshotView* snapshot);

  // ---- Into the document ----
  void writeRepositoryToDocument(CqvpKorveth* root);
  void appendSaveHistoryEntry(CqvpProjectMetaData* element);

  // ---- Members ----
  std::vector<AttachmentRecord> attachments;
  QvAutoRegInfo autoRegInfo;
  RepositoryMetadata metadata;
  std::vector<std::shared_ptr<QvShot>> laserShots;
  std::map<Foundation::QvUUID, int64_t> laserShotIndex;
  std::vector<std::shared_ptr<QvShot>> unstructuredShots;
  std::map<Foundation::QvUUID, int64_t> unstructuredShotIndex;
  std::vector<std::shared_ptr<QvLaserGroup>> groups;
  std::map<Foundation::QvUUID, int64_t> groupIndex;
  Foundation::QvString projectPath;
  Foundation::QvString cacheFolder;
  Foundation::QvString userCacheFolder;
  std::unique_ptr<SurveyTargets> surveyTargets;
  std::map<Foundation::QvString, QvPublishInfo> publishInfos;
  QvRegistrationQueue registrationQueue;
  std::vector<QvMap> maps;
  std::vector<QvVirtualScan> virtualScans;

 private:
  std::vector<std::shared_ptr<QvShot>>& shotsOfKind(int kind) { return kind == 0 ? laserShots : unstructuredShots; }
  const std::vector<std::shared_ptr<QvShot>>& shotsOfKind(int kind) const {
    return kind == 0 ? laserShots : unstructuredShots;
  }
  std::map<Foundation::QvUUID, int64_t>& indexOfKind(int kind) {
    return kind == 0 ? laserShotIndex : unstructuredShotIndex;
  }
  const std::map<Foundation::QvUUID, int64_t>& indexOfKind(int kind) const {
    return kind == 0 ? laserShotIndex : unstructuredShotIndex;
  }
  void detachShotFromGroups(const Foundation::QvUUID& shotId);
  void removeShotFromGroupTree(const Foundation::QvUUID& groupId, const Foundation::QvUUID& shotId);
  void forgetShotRegistration(int64_t position, const Foundation::QvUUID& shotId, bool renumber);
  std::wstring overviewMapFile(const Foundation::QvUUID& mapId, const wchar_t* extension) const;

 public:
  // The shot takes newPath when a file stands there; its relative path is
  // made anew from the project path either way.
  void fileShotRelocation(QvShot& shot, const std::wstring& newPath);
  void readShotElement(const CqvpShotInfo* element, const RepositorySnapshotView* snapshot,
                       const ScanRecordIndex& records);
  void fileExtractedObservation(Engine::ExtractedObservation& observation, const CqvpExtractedTarget& extracted,
                                uint32_t markerType);
};

// Section readers and writers without repository state.
bool readAutoRegInfo(const CqvpAutoRegInfo* element, QvAutoRegInfo& info);
QvMap readMapElement(const CqvpElevationMap* element);
bool findFirstExistingFile(const std::wstring& path, std::wstring& found, const std::vector<std::wstring>& folders);
// Whether two point-cloud identifier texts name the same scan: as identifiers
// when both parse (any case, with or without braces), else as texts without
// regard to case.
bool samePcpGuid(const Foundation::QvString& a, const Foundation::QvString& b);

void writeShotElement(const QvShot& shot, CqvpShotInfo* element);
void writeGroupElement(const QvLaserGroup& group, CqvpGroupInfo* element);
void writeMapElement(const QvMap& map, CqvpElevationMap* element);
void writeAutoRegInfo(const QvAutoRegInfo& info, CqvpAutoRegInfo* element);
void writeObservationElement(const Engine::Observation& observation, CqvpObservationTarget* element);
void writeExtractedObservation(const Engine::ExtractedObservation& observation, CqvpExtractedTarget* element);
void writeVirtualScanElement(const QvVirtualScan& scan, CqvpVirtualScanLocations* element);
void writePublishInfoElement(const QvPublishInfo& record, CqvpPublishInfoTarget* element);
void writeSaveInformation(const SaveHistoryEntry& entry, CqvpSaveInformation* element);

}  // namespace Korveth::Nexmora::Data
