#pragma once
// The part of a scan file's header (".qvs") that the project records read
// without the engine: the magic and the scan's bounding box.
//
// Header layout (little-endian; the header block is 98,605 bytes):
//   0    5   magic "KVOCT"
//   8    4   u32 version
//   12   4   u32 subversion
//   16   24  translation (3 x f64)
//   40   ..  rotation
//   160  48  bounding box: minimum x, y, z, then maximum x, y, z (f64)
//   224  1   colour flag
//   226  1   intensity flag
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/common/QvBox.h"

namespace Korveth::Nexmora::Data {

inline constexpr size_t kScanHeaderBytes = 98605;
inline constexpr size_t kScanHeaderBoxOffset = 160;

struct ScanHeaderSummary {
  bool hasMagic = false;
  uint32_t version = 0;
  uint32_t subversion = 0;
  Foundation::QvBox box;
};

// Reads the first kScanHeaderBytes bytes of the file (fewer when it is
// shorter; the rest counts as zero, as does everything of a file that cannot
// be opened) and takes the magic, the version and the box from them.
ScanHeaderSummary readScanHeaderSummary(const std::wstring& path);

}  // namespace Korveth::Nexmora::Data
