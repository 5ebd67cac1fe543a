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
// The leading part of the header block that holds every field of the summary.
inline constexpr size_t kScanHeaderSummaryBytes = kScanHeaderBoxOffset + 48;

struct ScanHeaderSummary {
  bool hasMagic = false;
  uint32_t version = 0;
  uint32_t subversion = 0;
  Foundation::QvBox box;
};

// Takes the magic, the version and the box from the header block of the
// file, as the first kScanHeaderBytes bytes of the file would give them (a
// shorter file's missing bytes count as zero, as does everything of a file
// that cannot be opened). Only the bytes these fields occupy are read.
ScanHeaderSummary readScanHeaderSummary(const std::wstring& path);

}  // namespace Korveth::Nexmora::Data
