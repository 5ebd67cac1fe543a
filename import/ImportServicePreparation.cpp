// The set-up and preparation of an import on the host's thread.
#include "import/ConversionContainer.h"
#include "import/ImporterProjectState.h"
#include "import/ImportServiceImpl.h"
#include "package/ProjectPackage.h"
#include "platform/filesystem/QvFileSystem.h"

namespace Korveth::Nexmora::ImportExport::ImportService {

using Foundation::QvCode;
using Foundation::QvFileSystem;
using Foundation::QvString;

bool ImportServiceImpl::setProjectPaths(const std::wstring& projectPath, const std::wstring& tempFolder) {
  projectPath_ = projectPath;
  QvString support;
  const QvCode found = Data::getProjectSupportFolder(QvString(projectPath), support);
  if (found != Foundation::QV_SUCCESS && found != Foundation::QV_NOT_A_DIRECTORY) return false;
  if (!QvFileSystem::isDirectory(support.view()) && !QvFileSystem::createDirectory(support.view(), false)) return false;
  supportFolder_ = support.str();
  tempFolder_ = tempFolder;
  if (container_ != nullptr) {
    if (state_ != nullptr) state_->freshRepository();
    container_->reset(projectPath);
    cloudProject_ = container_->getCloudProject();
    if (cloudProject_ != nullptr) {
      cloudProject_->setOutputFolder(supportFolder_);
      const std::wstring old = cloudProject_->getTempFolder();
      if (!old.empty() && old != tempFolder_ && QvFileSystem::isDirectory(old)) QvFileSystem::removeAll(old);
      cloudProject_->setTempFolder(tempFolder_);
    }
  }
  return true;
}

// The job preparation proper (folders, readers, the overlap check) is made
// over the import service's preparation functions; until then an import
// gets its files through setJobFiles.
QvCode ImportServiceImpl::prepareImportJob(const std::vector<std::wstring>& /*inputs*/,
                                           std::map<QvString, QvCode>& /*statuses*/) {
  return Foundation::QV_FAILURE;
}

bool ImportServiceImpl::checkDiskSpace(uint64_t& /*requiredMB*/, uint64_t& /*availableMB*/) { return true; }

void ImportServiceImpl::loadPlugins() {}

void ImportServiceImpl::addCustomPluginPath(const std::wstring& folder) {
  for (const std::wstring& known : customPluginFolders_)
    if (known == folder) return;
  customPluginFolders_.push_back(folder);
}

}  // namespace Korveth::Nexmora::ImportExport::ImportService
