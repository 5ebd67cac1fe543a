#pragma once
// MadeFolders: makes a folder with its missing parents and remembers what it
// made, so that a call that fails later takes back exactly those folders
// (each only while it is empty) and leaves nothing behind.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/common/QvUtf8.h"
#include "platform/filesystem/QvFileSystem.h"

namespace Korveth::Nexmora::ImportExport {

// Whether anything is at the path, a dangling symbolic link included.
inline bool anythingAt(const std::wstring& path) {
  struct stat st {};
  return ::lstat(Foundation::toUtf8(path).c_str(), &st) == 0;
}

class MadeFolders {
 public:
  MadeFolders() = default;
  MadeFolders(const MadeFolders&) = delete;
  MadeFolders& operator=(const MadeFolders&) = delete;
  // Removes what it made unless kept.
  ~MadeFolders() { undo(); }

  // True when the folder exists as a directory afterwards.
  bool make(const std::wstring& folder) {
    std::vector<std::wstring> missing;  // deepest first
    for (std::wstring level = folder; !level.empty() && level != L"/" && !anythingAt(level);
         level = Foundation::QvFileSystem::parentPath(level))
      missing.push_back(level);
    made_.insert(made_.end(), missing.rbegin(), missing.rend());
    return Foundation::QvFileSystem::createDirectory(folder, true);
  }
  // What was made stays.
  void keep() noexcept { made_.clear(); }
  // Removes what was made, the last made first; a folder that is not empty
  // stays.
  void undo() noexcept {
    for (auto level = made_.rbegin(); level != made_.rend(); ++level) Foundation::QvFileSystem::remove(*level);
    made_.clear();
  }

 private:
  std::vector<std::wstring> made_;  // in the order they were made
};

}  // namespace Korveth::Nexmora::ImportExport
