#pragma once
// ZIP archives of plain files: adding one file to an archive, and extracting
// a whole archive under the rules an untrusted archive needs.
#include <cstdint>
#include <string>

#include "platform/common/QvStatus.h"

namespace Korveth::Nexmora::Data {

// Limits that extraction enforces on an archive before it writes anything.
struct ZipExtractLimits {
  uint64_t maxEntries = 65535;
  // Sum of the entries' uncompressed sizes.
  uint64_t maxTotalBytes = uint64_t(64) << 30;
  // An entry may expand to at most this many times its compressed size (plus
  // `ratioAllowance`); deflate itself cannot exceed about 1032:1, so only a
  // forged size declaration trips this.
  uint64_t maxRatio = 1100;
  uint64_t ratioAllowance = uint64_t(1) << 20;
};

// Outcomes of an extraction, so that callers can tell a damaged archive from
// a failure of their own disk: Ok; Corrupt (the archive does not open, is
// truncated, or an entry fails its CRC or size); Refused (a name or a size
// breaks the rules below; nothing was written); WriteFailed (the destination
// could not be written: full disk, missing folder).
using Foundation::QvStatus;
using Foundation::QvStatusCode;

// Adds `file` to `archive` as an entry named by the file's name alone (folders are
// never stored), deflated at the default level with all-zero entry information.
// With append false an existing archive is replaced: the new one is written
// beside it and renamed over it once complete, so a failure keeps the old one. True only when the entry and
// the archive were written and closed without error.
bool zipFileIntoArchive(const std::wstring& archive, const std::wstring& file, bool append);

// Extracts every entry of `archive` into `destination` (made, not recursively,
// when missing). The whole central directory is checked first, so a refused
// archive writes nothing: names that are absolute, hold a drive, a ".." component
// (with either separator) or a NUL, or that would land outside the destination;
// more entries or more bytes than `limits` allow. Each entry's data must match its
// CRC and declared size. A file entry inside a folder extracts only when that
// folder exists (the archive held the folder's own entry earlier). On failure the
// files already extracted stay.
QvStatus extractZipArchiveChecked(const std::wstring& archive, const std::wstring& destination,
                                  const ZipExtractLimits& limits = ZipExtractLimits());
inline bool extractZipArchive(const std::wstring& archive, const std::wstring& destination,
                              const ZipExtractLimits& limits = ZipExtractLimits()) {
  return extractZipArchiveChecked(archive, destination, limits).ok();
}

}  // namespace Korveth::Nexmora::Data
