#pragma once
// What an import takes from the header of a scan file (".qvs") that it adds
// as it is: whether the scan is structured, its attributes, its box and the
// placement its writer recorded.
//
// The header is taken only from a file of at least kScanFileHeaderMinimumSize
// bytes whose header block starts with the magic "KVOCT"; the fields then come
// from these offsets of the block (little-endian):
//   16   3 x f64  translation
//   40   3 x f64  rotation values
//   160  6 x f64  bounding box: minimum x, y, z, then maximum x, y, z
//   224  u8       colour flag
//   226  u8       intensity flag
// The structured flag is the engine's own answer for the file. A file too
// short, without the magic, or unreadable gives every field zero and an
// empty box.
#include <cstdint>
#include <string>

#include "platform/common/QvBox.h"
#include "platform/common/QvVector3T.h"

namespace Korveth::Nexmora::ImportExport {

// One byte more than the header block: a file that holds the block and
// nothing else has no scan.
inline constexpr uint64_t kScanFileHeaderMinimumSize = 98606;

struct ScanFileHeaderInfo {
  uint8_t structured = 0;
  uint8_t hasColor = 0;
  uint8_t hasIntensity = 0;
  Foundation::QvBox box;
  Foundation::QvVector3T<double> rotation{0, 0, 0};
  Foundation::QvVector3T<double> translation{0, 0, 0};
};

ScanFileHeaderInfo readScanFileHeaderInfo(const std::wstring& path);

}  // namespace Korveth::Nexmora::ImportExport
