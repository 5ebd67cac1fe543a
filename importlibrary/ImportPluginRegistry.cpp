/*
 * Takes shared objects from a folder into the running process and hands out parsers through the
 * functions they export. loadFolder passes each candidate to loadFile, which checks the file,
 * opens it with the dynamic loader and lets readEntryPoints resolve and question it; only then
 * does it join plugins_. Lookups go through find over plugins_, under the mutex that loadFolder
 * holds while it loads. createParser leaves that lock before it calls into plug-in code.
 */
#include "importlibrary/ImportPluginRegistry.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "platform/common/QvUtf8.h"
#include "platform/filesystem/QvFileSystem.h"

namespace Korveth::Nexmora::ImportExport {

namespace {

using Foundation::QvFileSystem;

constexpr size_t kMaxPluginExtensions = 64;
constexpr size_t kMaxExtensionLength = 16;  // the dot and 15 characters

// ".ext" with 1 to 15 letters, digits, '_' or '-', lower-cased; empty when
// the text is not one, or names one of the library's own files.
std::wstring pluginExtension(const char* text) {
  if (text == nullptr || text[0] != '.') return {};
  std::wstring out = L".";
  for (size_t i = 1; text[i] != '\0'; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    // The length is tested before the append, so a 16th character after the dot rejects the whole
    // entry instead of cutting it.
    if (!allowed || out.size() >= kMaxExtensionLength) return {};
    out.push_back(wchar_t(c));
  }
  if (out.size() == 1 || out == L".qvs" || out == L".qvc" || out == L".qvp") return {};
  return out;
}

bool names(const std::vector<std::wstring>& extensions, const std::wstring& extension) {
  return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

}  // namespace

ImportPluginRegistry& ImportPluginRegistry::processWide() {
  static ImportPluginRegistry* registry = new ImportPluginRegistry;
  return *registry;
}

size_t ImportPluginRegistry::loadFolder(const std::wstring& folder) {
  if (folder.empty() || !QvFileSystem::isDirectory(folder)) return 0;
  std::vector<std::wstring> entries = QvFileSystem::listFilenames(folder, false);
  // When two plug-ins name the same extension, the one loaded first keeps it; sorting makes that
  // independent of the directory's own order.
  std::sort(entries.begin(), entries.end());
  size_t taken = 0;
  // Held while plug-in initialisers, version() and extensions() run. The mutex is not recursive,
  // so that code must not call back into this registry.
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::wstring& name : entries) {
    // The size test leaves out a file named just ".so" and keeps the subtraction from wrapping on
    // shorter names.
    if (name.size() <= 3 || name.compare(name.size() - 3, 3, L".so") != 0) continue;
    if (loadFile(QvFileSystem::combine(folder, name))) ++taken;
  }
  return taken;
}

bool ImportPluginRegistry::loadFile(const std::wstring& path) {
  const std::string narrow = Foundation::toUtf8(path);
  // O_NONBLOCK: a FIFO named "x.so" must not block the open.
  const int fd = ::open(narrow.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  // The descriptor stays open until return, so the inode cannot be freed and its number reused
  // before the comparison after dlopen.
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return false;

  char buffer[PATH_MAX];
  const std::string resolved = ::realpath(narrow.c_str(), buffer) != nullptr ? std::string(buffer) : narrow;
  const FileIdentity identity{st.st_dev, st.st_ino, int64_t(st.st_size),
                              int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  // Either match is enough: a hard link to a loaded file has another path but the same inode, and
  // a loaded path stays taken even if its file was replaced.
  for (const auto& plugin : plugins_) {
    if (plugin->path == resolved ||
        (plugin->identity.device == identity.device && plugin->identity.inode == identity.inode))
      return false;
  }
  // Size and modification time count here, unlike in the loop above, so a skipped file that was
  // rebuilt gets another try.
  if (const auto it = skipped_.find(resolved); it != skipped_.end() && it->second == identity) return false;
  // Marked before loading, so each failure below leaves the mark behind. The owner and mode checks
  // return earlier, so a file they turn away is looked at afresh next time.
  skipped_[resolved] = identity;  // until it has proved a plug-in

  // RTLD_NOW makes an unresolved symbol fail here and not in a later parser call; RTLD_LOCAL keeps
  // the same four names in several plug-ins apart.
  void* handle = ::dlopen(resolved.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return false;
  // The file loaded must be the one checked: one put in its place meanwhile
  // is not taken.
  struct stat now {};
  if (::stat(resolved.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
    ::dlclose(handle);
    return false;
  }
  auto plugin = std::make_unique<Plugin>();
  plugin->path = resolved;
  plugin->identity = identity;
  if (!readEntryPoints(handle, *plugin)) {
    // No parser of it was ever made: it may go.
    ::dlclose(handle);
    return false;
  }
  // From here the handle is dropped without dlclose, which keeps the plug-in's code mapped for the
  // function pointers stored in it.
  skipped_.erase(resolved);
  plugins_.push_back(std::move(plugin));
  return true;
}

bool ImportPluginRegistry::readEntryPoints(void* handle, Plugin& plugin) const {
  const auto version = reinterpret_cast<plugin_api::ApiVersionFunction>(::dlsym(handle, plugin_api::kApiVersionSymbol));
  const auto extensions =
      reinterpret_cast<plugin_api::ExtensionsFunction>(::dlsym(handle, plugin_api::kExtensionsSymbol));
  plugin.create = reinterpret_cast<plugin_api::CreateParserFunction>(::dlsym(handle, plugin_api::kCreateParserSymbol));
  plugin.destroy =
      reinterpret_cast<plugin_api::DestroyParserFunction>(::dlsym(handle, plugin_api::kDestroyParserSymbol));
  if (version == nullptr || extensions == nullptr || plugin.create == nullptr || plugin.destroy == nullptr)
    return false;
  // Asked before any other entry point is called, since their signatures are only known to hold
  // for this version.
  if (version() != KVTHQV_IMPORT_PLUGIN_API_VERSION) return false;
  const char* const* list = extensions();
  if (list == nullptr) return false;
  for (size_t i = 0; i < kMaxPluginExtensions && list[i] != nullptr; ++i) {
    const std::wstring extension = pluginExtension(list[i]);
    // The plug-in is not in plugins_ yet, so find cannot see its own repeats and names has to:
    // ".LAS" and ".las" give one entry.
    if (extension.empty() || names(plugin.extensions, extension) || find(extension) != nullptr) continue;
    plugin.extensions.push_back(extension);
  }
  return !plugin.extensions.empty();
}

// The caller must hold mutex_. The match is exact, and an extension has at most one owner because
// readEntryPoints skips those already named.
const ImportPluginRegistry::Plugin* ImportPluginRegistry::find(const std::wstring& extension) const {
  for (const auto& plugin : plugins_)
    if (names(plugin->extensions, extension)) return plugin.get();
  return nullptr;
}

std::shared_ptr<IQvImportPluginFileParser> ImportPluginRegistry::createParser(const std::wstring& extension) const {
  plugin_api::CreateParserFunction create = nullptr;
  plugin_api::DestroyParserFunction destroy = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const Plugin* plugin = find(extension);
    if (plugin == nullptr) return nullptr;
    // Copied out so that create() runs without the lock; the pointers stay valid because a taken
    // plug-in is never unloaded.
    create = plugin->create;
    destroy = plugin->destroy;
  }
  IQvImportPluginFileParser* parser = create();
  if (parser == nullptr) return nullptr;
  // The deleter also runs when the control block cannot be made.
  return std::shared_ptr<IQvImportPluginFileParser>(parser, [destroy](IQvImportPluginFileParser* p) { destroy(p); });
}

bool ImportPluginRegistry::hasExtension(const std::wstring& extension) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return find(extension) != nullptr;
}

std::vector<std::wstring> ImportPluginRegistry::extensions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::wstring> out;
  for (const auto& plugin : plugins_) out.insert(out.end(), plugin->extensions.begin(), plugin->extensions.end());
  std::sort(out.begin(), out.end());
  return out;
}

size_t ImportPluginRegistry::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return plugins_.size();
}

}  // namespace Korveth::Nexmora::ImportExport
