#pragma once
// ImportPluginRegistry: loaded import plug-ins (ImportPluginApi.h) and the
// extensions they read. ImportCodecUtils uses the process-wide one; a
// registry of its own keeps its own list (the shared objects themselves are
// loaded once per process by the dynamic loader).
//
// loadFolder takes each regular file named "*.so" directly in the folder, in
// name order, when it is a regular file (symbolic links followed), writable
// by neither its group nor others, and owned by this user or by root. It is
// loaded by its resolved path (dlopen with RTLD_NOW | RTLD_LOCAL; a file put
// in place of the checked one meanwhile is not taken), and skipped when it does not load, lacks an entry point, has
// another interface version or names no usable extension (one that another
// plug-in of the registry has not named already). Each file is taken once
// (by its resolved path and its identity on disk); an unchanged file that
// was skipped is not tried again. A plug-in that was taken is never
// unloaded, so that no parser outlives its code. Thread-safe.
#include <sys/types.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "importlibrary/ImportPluginApi.h"

namespace Korveth::Nexmora::ImportExport {

class ImportPluginRegistry {
 public:
  ImportPluginRegistry() = default;
  ImportPluginRegistry(const ImportPluginRegistry&) = delete;
  ImportPluginRegistry& operator=(const ImportPluginRegistry&) = delete;

  // The registry of ImportCodecUtils (never destroyed: a host may release
  // parsers from its own static objects).
  static ImportPluginRegistry& processWide();

  // The number of plug-ins this call took (0 for a missing folder).
  size_t loadFolder(const std::wstring& folder);
  // A new parser of the plug-in that names the extension (lower-case with
  // its dot), or null. Dropping its last reference destroys it through its
  // plug-in.
  std::shared_ptr<IQvImportPluginFileParser> createParser(const std::wstring& extension) const;
  bool hasExtension(const std::wstring& extension) const;
  // The extensions of its plug-ins, sorted.
  std::vector<std::wstring> extensions() const;
  size_t size() const;

 private:
  struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    int64_t size = 0;
    int64_t modified = 0;  // nanoseconds
    bool operator==(const FileIdentity&) const = default;
  };
  struct Plugin {
    std::string path;  // resolved
    FileIdentity identity;
    plugin_api::CreateParserFunction create = nullptr;
    plugin_api::DestroyParserFunction destroy = nullptr;
    std::vector<std::wstring> extensions;
  };

  bool loadFile(const std::wstring& path);
  bool readEntryPoints(void* handle, Plugin& plugin) const;
  const Plugin* find(const std::wstring& extension) const;

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::map<std::string, FileIdentity> skipped_;
};

}  // namespace Korveth::Nexmora::ImportExport
