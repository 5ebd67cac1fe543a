#include "platform/filesystem/QvDiskHelper.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <utility>

#include "platform/common/QvUtf8.h"
#include "platform/filesystem/QvFileSystem.h"

namespace Korveth::Nexmora::Foundation {

namespace {

std::mutex simulationMutex;
std::function<bool(std::wstring_view, uint64_t&)> simulation;  // guarded by simulationMutex

}  // namespace

void qvDiskHelperSimulateFreeSpace(std::function<bool(std::wstring_view, uint64_t&)> query) {
  std::lock_guard<std::mutex> lock(simulationMutex);
  simulation = std::move(query);
}

bool QvDiskHelper::checkDiskSpace(std::wstring_view folder, uint64_t& freeBytes) {
  if (folder.empty()) return false;
  std::function<bool(std::wstring_view, uint64_t&)> simulated;
  {
    std::lock_guard<std::mutex> lock(simulationMutex);
    simulated = simulation;
  }
  if (simulated) return simulated(folder, freeBytes);
  std::wstring probe = QvFileSystem::canonical(folder);
  for (;;) {
    struct statvfs figures;
    if (::statvfs(toUtf8(probe).c_str(), &figures) == 0) {
      freeBytes = static_cast<uint64_t>(figures.f_bavail) * static_cast<uint64_t>(figures.f_frsize);
      return true;
    }
    // Only a missing component sends the query up a level; any other
    // failure (no permission, an I/O error) is no answer.
    if ((errno != ENOENT && errno != ENOTDIR) || probe == L"/") return false;
    probe = QvFileSystem::parentPath(probe);
  }
}

}  // namespace Korveth::Nexmora::Foundation
