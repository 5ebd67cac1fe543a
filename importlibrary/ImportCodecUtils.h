#pragma once
// ImportCodecUtils: the formats the import library takes and its external
// parser plug-ins.
//
// getSupportedExtensions: every extension a folder of point files expands
// to, lower-case with its dot (".las"): the format factory's readers, the
// loaded plug-ins' extensions and the library's own scan files (".qvs").
// Never ".qvc" (raster caches beside structured scans) nor ".qvp"
// (projects are not scans). Sorted, each once.
//
// loadExternalPlugins: loads the import plug-ins of a folder into the
// process-wide plug-in registry (ImportPluginRegistry.h says which files are
// taken and how); a plug-in once taken stays loaded. Of two plug-ins naming
// one extension, the first taken keeps it.
//
// getExternalParser: a new parser from the plug-in that names the path's
// lower-cased extension, or null; the file is not opened. The parser may be
// kept as long as its holder likes (its plug-in is never unloaded); dropping
// the last reference destroys it through its plug-in.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "importlibrary/IQvImportPluginFileParser.h"

namespace Korveth::Nexmora::ImportExport {

class ImportCodecUtils {
 public:
  ImportCodecUtils() = delete;

  static std::vector<std::wstring> getSupportedExtensions();
  // The number of plug-ins this call loaded (0 for a missing folder).
  static size_t loadExternalPlugins(const std::wstring& folder);
  static std::shared_ptr<IQvImportPluginFileParser> getExternalParser(const std::wstring& path);
  // Whether a loaded plug-in names the path's lower-cased extension.
  static bool hasExternalParser(const std::wstring& path);
};

}  // namespace Korveth::Nexmora::ImportExport
