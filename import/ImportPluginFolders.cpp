/*
 * Keeps the host's extra plug-in folders and loads them after the default one. The default folder
 * is worked out afresh at each use and never stored in the list, so adding it is refused.
 */
#include "import/ImportPluginFolders.h"

#include <algorithm>

#include "importlibrary/ImportCodecUtils.h"
#include "platform/filesystem/QvFileSystem.h"

namespace Korveth::Nexmora::ImportExport::ImportService {

using Foundation::QvFileSystem;

std::wstring ImportPluginFolders::defaultFolder() {
  const std::wstring executableFolder = QvFileSystem::executableFolderPath();
  if (executableFolder.empty()) return {};
  return QvFileSystem::combine(executableFolder, L"plugins");
}

bool ImportPluginFolders::addCustomPluginPath(const std::wstring& folder) {
  // Compares the text alone, so another spelling of a listed folder is appended too.
  if (folder.empty() || std::find(folders_.begin(), folders_.end(), folder) != folders_.end()) return false;
  const std::wstring standard = defaultFolder();
  // The second test also finds the default folder when it is reached through a link.
  if (!standard.empty() && (QvFileSystem::canonical(folder) == standard || QvFileSystem::equivalent(folder, standard)))
    return false;
  folders_.push_back(folder);
  return true;
}

void ImportPluginFolders::loadPlugins() const {
  const std::wstring standard = defaultFolder();
  if (!standard.empty()) ImportCodecUtils::loadExternalPlugins(standard);
  for (const std::wstring& folder : folders_) ImportCodecUtils::loadExternalPlugins(folder);
}

}  // namespace Korveth::Nexmora::ImportExport::ImportService
