// The set-up and preparation of an import on the host's thread.
#include "import/ConversionContainer.h"
#include "import/DiskSpaceCheck.h"
#include "import/ImporterProjectState.h"
#include "import/ImportServiceImpl.h"
#include "package/ProjectPackage.h"
#include "platform/data/QvShot.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "platform/filesystem/QvFileSystem.h"
#include "project/QvDataRepository.h"

namespace Korveth::Nexmora::ImportExport::ImportService {

using Foundation::QvCode;
using Foundation::QvFileSystem;
using Foundation::QvString;

bool ImportServiceImpl::setProjectPaths(const std::wstring& projectPath, const std::wstring& tempFolder) {
  projectPath_ = projectPath;
  QvString support;
  const QvCode found = Data::getProjectSupportFolder(QvString(projectPath), support);
  // QV_NOT_A_DIRECTORY passes because the next step makes the folder. Any other failure ends the
  // call with projectPath_ already changed but the folders and the cloud project as they were.
  if (found != Foundation::QV_SUCCESS && found != Foundation::QV_NOT_A_DIRECTORY) return false;
  if (!QvFileSystem::isDirectory(support.view()) && !QvFileSystem::createDirectory(support.view(), false)) return false;
  supportFolder_ = support.str();
  tempFolder_ = tempFolder;
  if (container_ != nullptr) {
    if (state_ != nullptr) state_->freshRepository();
    container_->reset(projectPath);
    // Fetched after the reset, since a pointer taken earlier could still refer to the previous
    // import's cloud project.
    cloudProject_ = container_->getCloudProject();
    if (cloudProject_ != nullptr) {
      cloudProject_->setOutputFolder(supportFolder_);
      const std::wstring old = cloudProject_->getTempFolder();
      // The folder the cloud project came with goes with all its contents; the comparison keeps
      // the host's folder from being deleted when both are the same path.
      if (!old.empty() && old != tempFolder_ && QvFileSystem::isDirectory(old)) QvFileSystem::removeAll(old);
      cloudProject_->setTempFolder(tempFolder_);
      cloudProject_->setConverterEndNotifier([wake = wake_] {
        // Stored before the notify, so that a poll woken by it finds the flag already set.
        wake->converterEnded.store(true);
        wake->changed.notify_all();
      });
    }
  }
  // Without a container the paths are still recorded and the call succeeds, with cloudProject_
  // left unchanged.
  return true;
}

QvCode ImportServiceImpl::prepareImportJob(const std::vector<std::wstring>& inputs, ImportStatusTable& statuses) {
  // The overlap check needs the pipeline and the engine-side project.
  OverlapCheckInputs overlap;
  const bool checkOverlap = container_ != nullptr && container_->getProjectState() != nullptr;
  if (checkOverlap) {
    // Read from the current cloudProject_, so setProjectPaths has to come first for the queue to
    // belong to this project.
    overlap.queuedFiles = getQueuedFiles();
    overlap.supportFolder = supportFolder_;
    if (const Engine::PointCloudProject* scans = container_->getProjectState()->getPointCloudProject()) {
      for (int k = 0; k < scans->getScanCount(); ++k) {
        // Engine scans are listed by file name without the folder: C:/p/hall.qvs enters as
        // hall.qvs.
        if (const Engine::VoxelTreeRunTime* scan = scans->getScanAt(k))
          overlap.engineScanFileNames.push_back(QvFileSystem::filename(scan->getFileName()));
      }
    }
    // A shot keeps its name whatever its scan file is called (or when that
    // is offline); a new scan of that name would be taken for the old shot.
    if (state_ != nullptr && state_->getRepository()) {
      const Data::QvDataRepository::QvDataRepositoryImpl& repository = state_->getRepository()->impl();
      for (const auto* shots : {&repository.laserShots, &repository.unstructuredShots})
        for (const std::shared_ptr<Data::QvShot>& shot : *shots)
          if (shot) overlap.shotNames.push_back(shot->getShotName().str());
    }
  }
  // A project input's scans keep the placement the project gave them.
  ConversionContainer* container = container_;
  const ScanPlacementSink placements = [container](const std::wstring& scanName, const ScanPlacement& p) {
    if (container == nullptr) return;
    // Nine numbers in the order scale, rotation, translation: scale 1, 1, 1 with no rotation and a
    // shift of 5, 6, 7 is passed as 1, 1, 1, 0, 0, 0, 5, 6, 7.
    container->setScanTransform(scanName, {p.scale.x, p.scale.y, p.scale.z, p.rotation.x, p.rotation.y, p.rotation.z,
                                           p.translation.x, p.translation.y, p.translation.z});
  };
  Foundation::QvBuffer<QvString> files;
  const QvCode code =
      prepareImportJobFiles(inputs, statuses, files, &pluginFolders_, checkOverlap ? &overlap : nullptr, placements);
  // Replaced whatever the code says, so a preparation that fails does not leave the files of an
  // earlier one in the job.
  jobFiles_ = std::move(files);
  return code;
}

bool ImportServiceImpl::checkDiskSpace(uint64_t& requiredMB, uint64_t& availableMB) {
  // The namespace prefix is needed: inside the class the bare name finds this two-argument member
  // and hides the free function. The file list is read here, so the check belongs after
  // preparation.
  return ImportService::checkDiskSpace(getAllJobFiles(), tempFolder_, supportFolder_, requiredMB, availableMB);
}

void ImportServiceImpl::loadPlugins() { pluginFolders_.loadPlugins(); }

void ImportServiceImpl::addCustomPluginPath(const std::wstring& folder) { pluginFolders_.addCustomPluginPath(folder); }

}  // namespace Korveth::Nexmora::ImportExport::ImportService
