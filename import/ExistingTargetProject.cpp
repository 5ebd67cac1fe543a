#include "import/ExistingTargetProject.h"

#include <algorithm>
#include <memory>

#include "annotations/QvProjectInfoMgr.h"
#include "document/CqvpDocument.h"
#include "document/schema/root_metadata.h"
#include "import/DataRepoView.h"
#include "import/ImporterProjectState.h"
#include "import/IntermediateShotFiles.h"
#include "import/PointFileCoordinateSystem.h"
#include "package/ProjectPackage.h"
#include "platform/common/QvRotationMatrix.h"
#include "platform/data/QvLaserGroup.h"
#include "platform/data/QvShot.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "platform/filesystem/QvFileSystem.h"
#include "project/QvDataRepository.h"

namespace Korveth::Nexmora::ImportExport {

using Foundation::QvCode;
using Foundation::QvFileSystem;
using Foundation::QvString;
using Foundation::QvTransform;
using Foundation::QvUUID;

namespace {

// A package record that is closed (its unpacked copy removed) and freed on
// every path.
class PackageRecord {
 public:
  explicit PackageRecord(const std::wstring& path) : package_(Data::makeProjectPackage(path)) {}
  ~PackageRecord() {
    if (package_ == nullptr) return;
    Data::closeProjectPackage(*package_);
    Data::deleteProjectPackage(package_);
  }
  PackageRecord(const PackageRecord&) = delete;
  PackageRecord& operator=(const PackageRecord&) = delete;

  Data::ProjectPackage*& get() noexcept { return package_; }

 private:
  Data::ProjectPackage* package_;
};

// Whether the scan-record read took every record of the document: it did
// with 100, 100003 or 1001, and a document without a list of scans has no
// record to lose.
bool scanRecordsComplete(QvCode code, const Data::ProjectPackage& package) {
  if (code == Foundation::QV_SUCCESS || code == Foundation::QV_OLDER_SCAN_SUBVERSION ||
      code == Foundation::QV_FILE_NOT_FOUND)
    return true;
  const CqvpKorveth* root = package.document != nullptr ? package.document->typedRoot : nullptr;
  return code == Foundation::QV_FAILURE && root != nullptr && root->Nodes == nullptr;
}

ScanTransform scanTransformOf(const QvTransform& transform) {
  const Foundation::QvVector3T<double> euler = transform.getRotation().toEulerAngle();
  const Foundation::QvVector3T<double> t = transform.getTranslation();
  return {1.0, 1.0, 1.0, euler.x, euler.y, euler.z, t.x, t.y, t.z};
}

// The engine scan with identifier `id` of the shared project, or null.
const Engine::VoxelTreeRunTime* findEngineScan(Data::QvProjectData& state, const std::wstring& id) {
  if (id.empty()) return nullptr;
  const Engine::PointCloudProject* project = state.getPointCloudProject();
  if (project == nullptr) return nullptr;
  for (const Engine::VoxelTreeRunTime* scan : project->getAllScans())
    if (scan != nullptr && scan->getId() == id) return scan;
  return nullptr;
}

// With two or more top-level groups, a new top-level group takes them all
// as children, in their order; the view is built again.
void gatherTopLevelGroups(Data::QvDataRepository& repository, std::shared_ptr<DataRepoView::ViewImpl>& view) {
  if (view->groups.size() < 2) return;
  auto owned = std::make_unique<Data::QvLaserGroup>(QvUUID(), QvString(kCombinedGroupName));
  Data::QvDataRepository::QvDataRepositoryImpl& impl = repository.impl();
  const QvUUID combined = impl.addGroup(owned.release());
  for (const std::shared_ptr<RepoGroup::GroupImpl>& group : view->groups) impl.moveGroup(group->id, combined);
  view = buildRepositoryView(repository);
}

// The take-over of one view entry: a structured shot only, and a failure of
// one shot leaves it as the load made it.
void takeOverEntry(ImporterProjectState& state, const RepoShotEntry& entry, bool grouped,
                   const std::wstring& projectFolder, std::vector<ConversionJobHandle>& reconvert,
                   std::vector<std::wstring>& folders) {
  const std::shared_ptr<Data::QvShot> shot = state.getRepository()->impl().getShot(entry.id);
  if (!shot || dynamic_cast<const Data::QvLaserShot*>(shot.get()) == nullptr) return;
  try {
    takeOverExistingShot(state, *shot, entry.pcpIdentifier.str(),
                         grouped ? entry.transform : shot->getOriginalTransform(), projectFolder, reconvert, folders);
  } catch (...) {
    // Nothing of this shot reached the pipeline: it is saved back as loaded.
  }
}

}  // namespace

ScanImportData importDataFromShotSettings(const ScanImportSettings& s) {
  ScanImportData data;
  ScanConversionSettings& out = data.settings;
  out.text.scale = s.unitScale;
  out.text.headerLines = s.skipLines;
  if (!s.separator.empty()) out.text.delimiter = s.separator;
  if (!s.importColumns.empty()) {
    out.text.columnKinds.clear();
    for (const int32_t column : s.importColumns)
      out.text.columnKinds.push_back(
          column >= 0 && column <= int32_t(TEXT_COLUMN_CLASSIFICATION) ? uint32_t(column) : TEXT_COLUMN_IGNORED);
  }
  out.noiseFilterOn = s.noiseFilterOn ? 1 : 0;
  out.noiseLevel = s.noiseLevel >= 0 ? uint32_t(s.noiseLevel) : 0;
  out.rangeClipOn = s.rangeClipOn ? 1 : 0;
  out.maxRange = s.rangeMax;
  out.minRange = s.rangeMin;
  out.maxIntensity = s.intensityMax;
  out.minIntensity = s.intensityMin;
  out.filterFlag = s.filterFlag ? 1 : 0;
  out.density = s.density >= 0 ? uint32_t(s.density) : 0;
  out.upDirection = s.upDirection >= 0 ? uint32_t(s.upDirection) : 2;
  out.sourceCoordinateSystem = s.originalCS;
  out.targetCoordinateSystem = s.targetCS;
  out.lastSettingsFlag = s.settingsFlag ? 1 : 0;
  return data;
}

ExistingShotOutcome takeOverExistingShot(ImporterProjectState& state, const Data::QvShot& shot,
                                         const std::wstring& engineScanId, const QvTransform& transform,
                                         const std::wstring& projectFolder, std::vector<ConversionJobHandle>& reconvert,
                                         std::vector<std::wstring>& outputFolders) {
  const std::wstring& name = shot.getShotName().str();
  const Engine::VoxelTreeRunTime* scan = findEngineScan(state.getProjectState(), engineScanId);
  if (scan != nullptr && QvFileSystem::exists(scan->getFileName())) return ExistingShotOutcome::STAYS;

  // The raw file as the shot names it (a relative one from the project's
  // folder), and the job path: the raw file's folder, the shot's name and
  // the raw file's extension. A job path that names no file while the raw
  // file exists gives way to the raw file.
  const std::wstring& rawText = shot.getRawFilePath().str();
  const std::wstring raw = rawText.empty() ? std::wstring() : QvFileSystem::canonical(rawText, projectFolder);
  const bool rawExists = !raw.empty() && QvFileSystem::isFile(raw);
  std::wstring source;
  if (!raw.empty()) {
    source = QvFileSystem::canonical(QvFileSystem::parentPath(raw) + L"/" + name + QvFileSystem::extension(raw),
                                     projectFolder);
    if (rawExists && !QvFileSystem::exists(source)) source = raw;
  }

  const std::wstring& scanFile = shot.getFilePath().str();
  const bool scanFileExists = !scanFile.empty() && QvFileSystem::isFile(scanFile);
  // Without any file of the shot there is nothing to convert or take over:
  // the shot is kept as it is, so that files on a drive that is offline
  // now are found again later.
  if (!scanFileExists && !rawExists) return ExistingShotOutcome::OFFLINE;

  ScanImportData settings = importDataFromShotSettings(shot.getImportSettings());
  if (settings.settings.sourceCoordinateSystem.empty() && settings.settings.targetCoordinateSystem.empty() &&
      !source.empty())
    settings.settings.sourceCoordinateSystem = ImportService::getPointFileCoordinateSystem(QvString(source)).str();
  ConversionContainer& container = state.getContainer();
  auto job = std::make_unique<ConversionJob>(&container, name, source, settings);
  job->notInEngine = scan == nullptr ? 1 : 0;

  if (scanFileExists) {
    job->needsConversion = 0;
    if (job->notInEngine != 0) outputFolders.push_back(QvFileSystem::parentPath(scanFile));
    // Never throws; a damaged raster only leaves its side files out.
    writeIntermediateShotFiles(scanFile, transform);
  } else {
    job->needsConversion = 1;
  }
  container.setScanTransform(name, scanTransformOf(transform));

  if (scanFileExists) {
    if (PellmarkCloudProject* cloud = container.getCloudProject()) cloud->addConvertedJob(std::move(job));
    return ExistingShotOutcome::TAKEN_OVER;
  }
  reconvert.push_back(std::move(job));
  return ExistingShotOutcome::RECONVERT;
}

QvCode takeOverExistingProject(ImporterProjectState& state, const std::wstring& projectFile) {
  if (!QvFileSystem::exists(projectFile)) return Foundation::QV_SUCCESS;

  QvCode code = Foundation::QV_FAILURE;
  {
    PackageRecord package(projectFile);
    if (package.get() == nullptr) return Foundation::QV_OUT_OF_MEMORY;
    // The version check comes first: a document this reader does not fully
    // understand is never read into the state, so it is never saved back
    // as the current version.
    code = Data::openProjectPackageChecked(*package.get());
    if (code != Foundation::QV_SUCCESS) return code;

    Data::QvProjectInfoMgr snapshot(&state.getProjectState(), projectFile);
    // Every scan record must be read, found or not; a refused one would be
    // missing from the saved project.
    code = snapshot.readScanNodes(package.get());
    if (!scanRecordsComplete(code, *package.get())) return code;

    code = state.getRepository()->loadProjectFiles(package.get(), snapshot);
    if (code == Foundation::QV_FAILURE || code == Foundation::QV_WRONG_FILE_TYPE) return code;
  }

  Data::QvDataRepository& repository = *state.getRepository();
  std::shared_ptr<DataRepoView::ViewImpl> view = buildRepositoryView(repository);
  gatherTopLevelGroups(repository, view);

  const std::wstring projectFolder = QvFileSystem::parentPath(QvFileSystem::canonical(projectFile));
  std::vector<ConversionJobHandle> reconvert;
  std::vector<std::wstring> folders;
  for (const RepoShotEntry& entry : view->groupedShots)
    takeOverEntry(state, entry, true, projectFolder, reconvert, folders);
  for (const RepoShotEntry& entry : view->ungroupedShots)
    takeOverEntry(state, entry, false, projectFolder, reconvert, folders);

  PellmarkCloudProject* cloud = state.getContainer().getCloudProject();
  if (!reconvert.empty() && cloud != nullptr) cloud->addJobs(std::move(reconvert));

  // Taken-over scans that the engine project lacks are reported from the
  // converter's output folder: when they all lie in one folder, the
  // conversion writes there.
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  if (folders.size() == 1 && cloud != nullptr) cloud->setOutputFolder(folders.front());
  return Foundation::QV_SUCCESS;
}

}  // namespace Korveth::Nexmora::ImportExport
