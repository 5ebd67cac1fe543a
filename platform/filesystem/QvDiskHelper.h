#pragma once
// QvDiskHelper: free space on the file system that holds a folder.
#include <cstdint>
#include <functional>
#include <string_view>

namespace Korveth::Nexmora::Foundation {

class QvDiskHelper {
 public:
  QvDiskHelper() = delete;

  // The bytes an unprivileged process may still write on the file system of
  // `folder` (statvfs: f_bavail × f_frsize). A folder that does not exist yet
  // is answered for its nearest existing ancestor, where it would be made (a
  // relative path is taken against the current folder). True with
  // `freeBytes` set; false with it untouched for an empty path or when the
  // system answers no figure.
  static bool checkDiskSpace(std::wstring_view folder, uint64_t& freeBytes);
};

// Tests only: answers checkDiskSpace with `query` instead of the system's
// figures (an empty function puts the system's back).
void qvDiskHelperSimulateFreeSpace(std::function<bool(std::wstring_view folder, uint64_t& freeBytes)> query);

}  // namespace Korveth::Nexmora::Foundation
