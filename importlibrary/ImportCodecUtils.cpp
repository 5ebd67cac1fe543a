/*
 * Merges the extensions of the reader factory and the plug-in registry into one list, and passes
 * plug-in requests on to that registry. It keeps no state, so answers follow whatever is
 * registered or loaded at the time of the call.
 */
#include "importlibrary/ImportCodecUtils.h"

#include <set>

#include "importlibrary/FileReaderFactory.h"
#include "importlibrary/ImportPluginRegistry.h"
#include "platform/filesystem/QvFileSystem.h"

namespace Korveth::Nexmora::ImportExport {

using Foundation::QvFileSystem;

std::vector<std::wstring> ImportCodecUtils::getSupportedExtensions() {
  std::set<std::wstring> out{L".qvs"};
  for (std::wstring extension : getFormatFactory().getExtensions()) {
    for (wchar_t& c : extension)
      if (c >= L'A' && c <= L'Z') c = wchar_t(c - L'A' + L'a');
    // Drops an empty name, a lone dot and a name without its dot: ".LAS" enters as ".las", "LAS"
    // does not.
    if (extension.size() > 1 && extension.front() == L'.') out.insert(extension);
  }
  for (const std::wstring& extension : ImportPluginRegistry::processWide().extensions()) out.insert(extension);
  // Erased after both merges, so that no reader or plug-in naming them can bring them back.
  out.erase(L".qvc");
  out.erase(L".qvp");
  return {out.begin(), out.end()};
}

size_t ImportCodecUtils::loadExternalPlugins(const std::wstring& folder) {
  return ImportPluginRegistry::processWide().loadFolder(folder);
}

std::shared_ptr<IQvImportPluginFileParser> ImportCodecUtils::getExternalParser(const std::wstring& path) {
  return ImportPluginRegistry::processWide().createParser(QvFileSystem::lowercaseExtension(path));
}

bool ImportCodecUtils::hasExternalParser(const std::wstring& path) {
  return ImportPluginRegistry::processWide().hasExtension(QvFileSystem::lowercaseExtension(path));
}

}  // namespace Korveth::Nexmora::ImportExport
