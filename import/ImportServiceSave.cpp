// The structured shots of an import and the save of the imported project.
#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include "import/ConversionContainer.h"
#include "import/DataRepoView.h"
#include "import/ImporterProjectState.h"
#include "import/ImportServiceImpl.h"
#include "import/IntermediateShotFiles.h"
#include "import/OverviewMaps.h"
#include "import/ScanFileHeaderInfo.h"
#include "importlibrary/ImportUtils.h"
#include "package/ProjectPackage.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "platform/filesystem/QvFileSystem.h"
#include "project/QvDataRepository.h"
#include "project/QvProjectData.h"

namespace Korveth::Nexmora::ImportExport::ImportService {

using Data::QvDataRepository;
using Data::QvLaserGroup;
using Data::QvProjectData;
using Data::QvShot;
using Foundation::QvBox;
using Foundation::QvFileSystem;
using Foundation::QvString;
using Foundation::QvTransform;
using Foundation::QvUUID;
using RepositoryImpl = QvDataRepository::QvDataRepositoryImpl;

namespace {

constexpr int kLaserShotKind = 0;
// The registration level of a scan placed by its own transform.
constexpr int32_t kDefaultGroupRegistrationLevel = 5;
const wchar_t* const kDefaultGroupName = L"Default Group";
const wchar_t* const kDefaultMapName = L"Default Map";

// The settings of a shot as the project document records them.
ScanImportSettings shotImportSettings(const ScanImportData& data) {
  const ScanConversionSettings& s = data.settings;
  ScanImportSettings out;
  out.unitScale = s.text.scale;
  out.skipLines = s.text.headerLines;
  out.separator = s.text.delimiter;
  out.importColumns.assign(s.text.columnKinds.begin(), s.text.columnKinds.end());
  out.noiseFilterOn = s.noiseFilterOn != 0;
  out.noiseLevel = int32_t(s.noiseLevel);
  out.rangeClipOn = s.rangeClipOn != 0;
  out.rangeMax = s.maxRange;
  out.rangeMin = s.minRange;
  out.intensityMax = s.maxIntensity;
  out.intensityMin = s.minIntensity;
  out.filterFlag = s.filterFlag != 0;
  out.density = int32_t(s.density);
  out.upDirection = int32_t(s.upDirection);
  out.originalCS = s.sourceCoordinateSystem;
  out.targetCS = s.targetCoordinateSystem;
  out.settingsFlag = s.lastSettingsFlag != 0;
  return out;
}

// The raster cache beside a scan file.
std::wstring rasterCacheOf(const std::wstring& scanFile) { return QvFileSystem::replaceExtension(scanFile, L".qvc"); }

// The project's "Default Map" over `bounds` with the overview image of the
// project there: the existing map takes the bounds and a new image, so that
// repeated imports into one project keep one map.
void refreshDefaultMap(QvDataRepository& repository, QvProjectData& state, const QvBox& bounds) {
  RepositoryImpl& impl = repository.impl();
  Foundation::QvImage image;
  OverviewDepthImage depth;
  renderProjectOverviewImage(state, bounds, image, depth);
  const auto existing = std::find_if(impl.maps.begin(), impl.maps.end(),
                                     [](const Data::QvMap& map) { return map.getName() == QvString(kDefaultMapName); });
  QvUUID mapId;
  if (existing != impl.maps.end()) {
    existing->setBounds(bounds);
    existing->setTransform(QvTransform::identity());
    mapId = existing->getId();
  } else {
    impl.maps.emplace_back(mapId, QvString(kDefaultMapName), QvString(), QvString(), bounds, QvTransform::identity());
  }
  impl.saveOverviewMapImage(mapId, image, true);
  const std::shared_ptr<DataRepoView::ViewImpl> view = buildRepositoryView(repository);
  for (const auto& group : view->groups) buildGroupOverviewMap(repository, *group);
}

// Each engine scan with a raster cache beside it and a shot of its name: the
// shot takes the scan's identifier and, when no group holds it yet, joins the
// first group (made as "Default Group" when the repository has none) with
// the scan's transform. A shot some group already holds keeps its place and
// its registration. Then the project's default map is brought up to date.
void assignDefaultGroup(QvDataRepository& repository, QvProjectData& state) {
  RepositoryImpl& impl = repository.impl();
  const Foundation::QvBuffer<QvUUID> groupIds = impl.getGroupIds();
  bool haveGroup = !groupIds.empty();
  QvUUID groupId = haveGroup ? groupIds[0] : QvUUID::nil();
  Foundation::QvBuffer<QvUUID> ungroupedIds;
  impl.getUngroupedShotIds(ungroupedIds, kLaserShotKind);
  const std::set<QvUUID> ungrouped(ungroupedIds.begin(), ungroupedIds.end());

  for (const Engine::VoxelTreeRunTime* scan : state.getPointCloudProject()->getAllScans()) {
    if (scan == nullptr || !QvFileSystem::isFile(rasterCacheOf(scan->getFileName()))) continue;
    bool found = false;
    const std::shared_ptr<QvShot> shot = repository.findShotByName(QvString(scan->getNodeName()), found);
    if (!found || shot == nullptr) continue;
    if (!haveGroup) {
      groupId = impl.addGroup(new QvLaserGroup(QvUUID(), QvString(kDefaultGroupName)));
      haveGroup = true;
    }
    shot->setPCPGuid(QvString(scan->getId()));
    QvLaserGroup* group = impl.getGroup(groupId);
    if (group == nullptr || ungrouped.count(shot->getShotId()) == 0 || group->isValidShot(shot->getShotId())) continue;
    QvLaserGroup* entry = group->addShot(shot->getShotId(), QvString());
    Data::QvLaserRegistrationResults results;
    results.setTransform(scan->getTransform());
    entry->getRegistrationInfo().setResults(results, kDefaultGroupRegistrationLevel);
  }
  if (!haveGroup) return;
  state.updateSceneBounds();
  refreshDefaultMap(repository, state, state.getTransformedBounds());
}

// The project state's part of the save, waiting for the process-wide save
// lock while another save holds it (retrying with a growing pause, up to
// `waitMs`).
bool saveStateWaitingForLock(QvProjectData& state, Data::ProjectPackage* package, uint32_t waitMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  std::chrono::milliseconds pause(2);
  for (;;) {
    if (state.saveProjectState(package, L"")) return true;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(200));
  }
}

}  // namespace

void ImportServiceImpl::addStructuredScanShot(const ScanListEntry& entry, const ScanImportData& settings) {
  if (state_ == nullptr || !state_->getRepository()) return;
  QvDataRepository& repository = *state_->getRepository();
  const auto& [name, source] = entry;
  const bool scanFile = source.endsWith(QvString(L".qvs"), true);
  ScanFileHeaderInfo header;
  if (scanFile) {
    header = readScanFileHeaderInfo(source.str());
    if (header.structured == 0) return;
  } else if (!ImportUtils::isStructuredData(name.str(), source.str())) {
    return;
  }
  std::wstring cachePath = QvFileSystem::combine(supportFolder_, name.str() + L".qvc");
  if (scanFile) {
    cachePath = rasterCacheOf(source.str());
    if (!QvFileSystem::isFile(cachePath)) return;
  }
  bool found = false;
  repository.findShotByName(name, found);
  if (found) return;

  const auto known = shotIdsByName_.find(name);
  const QvUUID id = known != shotIdsByName_.end() ? known->second : QvUUID();
  auto shot = std::make_unique<Data::QvLaserShot>(id, QvString(QvUUID::nil().getWString()), QvString(cachePath), name);
  // The raster's path relative to the project, so that a project moved with
  // its support folder still finds it.
  if (!projectPath_.empty()) {
    shot->setRelativeFilePath(QvString(QvFileSystem::makeRelative(projectPath_, cachePath, true)));
    shot->setRelativeRawFilePath(QvString(QvFileSystem::makeRelative(projectPath_, source.str(), true)));
  }
  shot->setRawFilePath(source);
  if (scanFile) {
    shot->setHasRGB(header.hasColor != 0);
    shot->setHasIntensity(header.hasIntensity != 0);
    shot->setOriginalTransform(
        QvTransform(Foundation::QvRotationMatrix(header.rotation, {1.0, 1.0, 1.0}), header.translation));
  }
  shot->setImportSettings(shotImportSettings(settings));
  // A scan file's raster exists already; a converted scan's is still to come.
  shot->setScanStatus({scanFile ? 1.0 : 0.0, scanFile, false});
  filedShotIds_.push_back(shot->getShotId());
  const int kind = shot->getStructureType();
  repository.impl().addShot(shot.release(), kind);
}

bool ImportServiceImpl::saveImportedProject(bool createOverviewMaps) {
  std::lock_guard<std::mutex> lock(lock_);
  if (state_ == nullptr || !state_->getRepository()) return false;
  QvDataRepository& repository = *state_->getRepository();
  RepositoryImpl& impl = repository.impl();
  QvProjectData& state = state_->getProjectState();
  // Runs on the importer's worker thread: nothing may escape it.
  try {
    QvString cacheFolder;
    if (!projectPath_.empty()) {
      QvString support;
      const Foundation::QvCode found = Data::getProjectSupportFolder(QvString(projectPath_), support);
      if (found == Foundation::QV_SUCCESS || found == Foundation::QV_NOT_A_DIRECTORY)
        cacheFolder = QvString(QvFileSystem::combine(support.str(), L"Temporary Cache Files"));
    }
    impl.setCacheDirectory(cacheFolder, QvString(projectPath_));
    state.setShowMirrorBall(true);

    // The shots of scans that failed, or whose raster was never written, go:
    // the project must not point at files that do not exist.
    std::vector<QvUUID> filed;
    filed.swap(filedShotIds_);
    for (const QvUUID& id : filed) {
      const std::shared_ptr<QvShot> shot = impl.getShot(id);
      if (shot == nullptr) continue;
      const bool converted = cloudProject_ != nullptr && cloudProject_->getStatusManager().getImportStatus(
                                                             shot->getShotName().str()) == Foundation::QV_SUCCESS;
      if (!converted || !QvFileSystem::isFile(shot->getFilePath().str())) impl.removeShot(id, kLaserShotKind);
    }

    assignDefaultGroup(repository, state);
    if (createOverviewMaps) {
      buildOverviewMaps(repository, state, OverviewMapProgress());
      if (!impl.cacheFolder.isEmpty()) removeOverviewDataFiles(impl.cacheFolder.str());
    }

    Data::ProjectPackage* package = Data::makeProjectPackage(projectPath_);
    if (package == nullptr) return false;
    // The record's temporary folder and the record go on every way out.
    struct PackageRelease {
      Data::ProjectPackage*& package;
      ~PackageRelease() {
        try {
          Data::closeProjectPackage(*package);
        } catch (...) {
        }
        Data::deleteProjectPackage(package);
      }
    } release{package};
    if (!saveStateWaitingForLock(state, package, kSaveLockWaitMs) || !repository.finishProjectSave(package, state))
      return false;

    // The side files an import leaves beside the raster of a structured shot
    // go with every save.
    for (const std::shared_ptr<QvShot>& shot : impl.laserShots)
      if (shot != nullptr && !shot->getFilePath().isEmpty()) removeIntermediateShotFiles(shot->getFilePath().str());
    for (const Engine::VoxelTreeRunTime* scan : state.getPointCloudProject()->getAllScans())
      if (scan != nullptr && !scan->getFileName().empty())
        removeIntermediateShotFiles(rasterCacheOf(scan->getFileName()));
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace Korveth::Nexmora::ImportExport::ImportService
