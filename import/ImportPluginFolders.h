#pragma once
// ImportPluginFolders: the folders the import service loads import plug-ins
// from: the default folder "plugins" beside the host executable, then the
// folders the host added, in the order added.
//
// Which files of a folder are taken, and that each file is loaded once per
// process however often its folder is loaded, is the plug-in registry's
// (importlibrary/ImportPluginRegistry.h): regular files not writable by
// group or others, owned by this user or by root.
#include <string>
#include <vector>

namespace Korveth::Nexmora::ImportExport::ImportService {

class ImportPluginFolders {
 public:
  // "<folder of the running executable>/plugins"; empty when the executable
  // is unknown.
  static std::wstring defaultFolder();

  // Appends the folder unless it is empty, an equal text is listed already,
  // or it is the default folder (the same text, or the same folder on disk).
  // True when it was appended.
  bool addCustomPluginPath(const std::wstring& folder);
  // Loads the plug-ins of the default folder, then of each added folder.
  void loadPlugins() const;

  const std::vector<std::wstring>& customFolders() const noexcept { return folders_; }

 private:
  std::vector<std::wstring> folders_;
};

}  // namespace Korveth::Nexmora::ImportExport::ImportService
