/*
 * Measures the files to convert in one pass, then tests the largest and the total in exact bytes
 * against one folder each, so the rounded megabyte outputs never decide the result.
 */
#include "import/DiskSpaceCheck.h"

#include <algorithm>

#include "platform/filesystem/QvDiskHelper.h"
#include "platform/filesystem/QvFileSystem.h"

namespace Korveth::Nexmora::ImportExport::ImportService {

using Foundation::QvDiskHelper;
using Foundation::QvFileSystem;

namespace {

// Exact in 128 bits: sizes near 2^64 do not wrap.
using Wide = unsigned __int128;

// Whether 1.5 × bytes is more than the free bytes.
bool exceeds(Wide bytes, uint64_t freeBytes) { return bytes * 3 > Wide(freeBytes) * 2; }

}  // namespace

bool checkDiskSpace(const std::vector<std::wstring>& files, const std::wstring& tempFolder,
                    const std::wstring& supportFolder, uint64_t& requiredMB, uint64_t& availableMB) {
  if (files.empty()) return true;
  Wide largest = 0, total = 0;
  for (const std::wstring& file : files) {
    if (QvFileSystem::lowercaseExtension(file) == L".qvs") continue;
    const int64_t size = QvFileSystem::fileSize(file);
    // Must precede the casts below: a size of -1 would become 2^64 - 1 and fail both tests.
    if (size < 0) continue;
    largest = std::max<Wide>(largest, uint64_t(size));
    total += uint64_t(size);
  }
  // The shift applies last and rounds down: 3 MB of files gives 4, not 4.5.
  const Wide required = total * 3 / 2 >> 20;
  requiredMB = required > UINT64_MAX ? UINT64_MAX : uint64_t(required);

  // If neither query succeeds, this stays true and availableMB keeps the caller's value.
  bool enough = true;
  uint64_t freeBytes = 0;
  if (QvDiskHelper::checkDiskSpace(tempFolder, freeBytes)) {
    availableMB = freeBytes >> 20;
    if (exceeds(largest, freeBytes)) enough = false;
  }
  if (QvDiskHelper::checkDiskSpace(supportFolder, freeBytes)) {
    availableMB = freeBytes >> 20;
    if (exceeds(total, freeBytes)) enough = false;
  }
  return enough;
}

}  // namespace Korveth::Nexmora::ImportExport::ImportService
