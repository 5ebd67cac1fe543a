#pragma once
// Small file services of the project package: adding one file to a ZIP archive,
// extracting a whole archive, a byte source over a binary file, base64 decoding,
// wide printf-style formatting and the host executable's version.
#include <cstdint>
#include <fstream>
#include <ios>
#include <memory>
#include <string>
#include <vector>

namespace Korveth::Nexmora::Foundation {

// Abstract byte source.
class QvIOSource {
 public:
  virtual ~QvIOSource() = default;
  virtual std::streampos tell() = 0;
  virtual void seek(std::streampos position) = 0;
  virtual void read(char* buffer, std::streamsize count) = 0;
  virtual bool hasFailed() = 0;
  virtual std::streampos size() = 0;
};

// Byte source over a file opened for binary reading. A file that cannot be
// opened gives a size of -1 and hasFailed() true.
class BinaryFileSource final : public QvIOSource {
 public:
  explicit BinaryFileSource(const std::wstring& path);
  ~BinaryFileSource() override;
  std::streampos tell() override;
  void seek(std::streampos position) override;
  void read(char* buffer, std::streamsize count) override;
  bool hasFailed() override;
  std::streampos size() override;

 private:
  std::unique_ptr<std::ifstream> stream_;
  int64_t size_ = -1;
};

}  // namespace Korveth::Nexmora::Foundation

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

// Outcome of an extraction, so that callers can tell a damaged archive from a
// failure of their own disk.
enum class ZipExtractResult {
  Ok,
  Damaged,      // the archive does not open, is truncated, or an entry fails its CRC or size
  Refused,      // a name or a size breaks the rules below; nothing was written
  WriteFailed,  // the destination could not be written (full disk, missing folder)
};

// Adds `file` to `archive` as an entry named by the file's name alone (folders are
// never stored), deflated at the default level with all-zero entry information.
// With append false an existing archive is replaced. True only when the entry and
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
ZipExtractResult extractZipArchiveChecked(const std::wstring& archive, const std::wstring& destination,
                                         const ZipExtractLimits& limits = ZipExtractLimits());
inline bool extractZipArchive(const std::wstring& archive, const std::wstring& destination,
                              const ZipExtractLimits& limits = ZipExtractLimits()) {
  return extractZipArchiveChecked(archive, destination, limits) == ZipExtractResult::Ok;
}

// Standard base64 (RFC 4648) decoding. Fewer than four characters give nothing;
// '=' and characters outside the alphabet count as 0; an incomplete last group is
// ignored; the result has (length / 4) * 3 bytes less the padding of the last two
// characters.
std::vector<uint8_t> decodeBase64(const char* text, size_t length);

// printf-style formatting into a wide string; empty for a null format or on a
// formatting error.
std::wstring formatWide(const wchar_t* format, ...);

// The version of the executable that started the process, "%d.%d.%d.%d"; ELF
// executables carry no version resource, so this is "0.0.0.0".
std::wstring getModuleVersionString();

// Full path of the executable that started the process (empty when unknown).
std::wstring getModulePath();

}  // namespace Korveth::Nexmora::Data
