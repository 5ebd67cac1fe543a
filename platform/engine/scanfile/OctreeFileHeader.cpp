/*
 * Turns the scan header block into typed values and back, and decides from a file's size and
 * leading fields whether this engine can load it. The text, vector and box accessors go through
 * get and put at fixed offsets, so the byte array is the only copy of the state. Both probe entry
 * points end in scanFileProbeCode, which keeps the verdict for a given size, magic and version in
 * one place. A probe without a header argument may be answered from the ScanProbeMemo active on
 * the calling thread, while one that wants the header reads the file each time.
 */
#include "platform/engine/scanfile/OctreeFileHeader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>
#include <memory>

#include "platform/common/QvMemoryMapFile.h"
#include "platform/common/QvUtf8.h"

namespace Korveth::Nexmora::Engine {

namespace {
// Spelled as single characters so that there is no terminating NUL: sizeof is 5, and both the
// compare and the copy cover exactly these bytes.
constexpr char kMagic[5] = {'K', 'V', 'O', 'C', 'T'};
}

void OctreeFileHeader::initializeCurrent() noexcept {
  // The clear has to come first, as it would wipe the fields set below.
  bytes_.fill(0);
  setMagic();
  setVersion(kVersion);
  setSubversion(kSubversion);
  setPositionQuantum(kDefaultPositionQuantum);
  setIntensityMin(1.0f);
  setIntensityMax(0.0f);
}

bool OctreeFileHeader::hasMagic() const noexcept { return hasMagic(bytes_.data()); }
bool OctreeFileHeader::hasMagic(const uint8_t* first) noexcept {
  return std::memcmp(first, kMagic, sizeof kMagic) == 0;
}

void OctreeFileHeader::setMagic() noexcept { std::memcpy(bytes_.data(), kMagic, sizeof kMagic); }

QvVector3T<double> OctreeFileHeader::getVector(size_t offset) const noexcept {
  return {get<double>(offset), get<double>(offset + 8), get<double>(offset + 16)};
}

void OctreeFileHeader::putVector(size_t offset, const QvVector3T<double>& v) noexcept {
  put(offset, v.x);
  put(offset + 8, v.y);
  put(offset + 16, v.z);
}

// Six doubles in a row: the minimum corner at 160, the maximum at 184, ending at 208 where the
// scan UUID starts.
QvBox OctreeFileHeader::getBoundingBox() const noexcept {
  return QvBox(getVector(kBoundingBoxOffset), getVector(kBoundingBoxOffset + 24));
}

void OctreeFileHeader::setBoundingBox(const QvBox& box) noexcept {
  putVector(kBoundingBoxOffset, box.min);
  putVector(kBoundingBoxOffset + 24, box.max);
}

QvUUID OctreeFileHeader::getScanUuid() const noexcept {
  std::array<uint8_t, 16> b;
  std::memcpy(b.data(), bytes_.data() + kScanUuidOffset, 16);
  return QvUUID(b);
}

void OctreeFileHeader::setScanUuid(const QvUUID& id) noexcept {
  std::memcpy(bytes_.data() + kScanUuidOffset, id.getBytes().data(), 16);
}

void OctreeFileHeader::setClass(uint8_t c, bool present) noexcept {
  // Class 10, for example, is bit 2 (mask 0x04) of the map's byte 1; the other seven classes in
  // that byte keep their state.
  uint8_t& byte = bytes_[kClassBitmapOffset + c / 8];
  const uint8_t bit = static_cast<uint8_t>(1u << (c % 8));
  byte = present ? static_cast<uint8_t>(byte | bit) : static_cast<uint8_t>(byte & ~bit);
}

// Reads up to the first NUL or the end of the field, so a field without a terminator is still
// bounded. Each result element holds a whole code point, which needs a 32-bit wchar_t as on Linux.
std::wstring OctreeFileHeader::getUtf16(size_t offset, size_t units) const {
  std::wstring out;
  for (size_t i = 0; i < units; ++i) {
    const uint16_t u = get<uint16_t>(offset + 2 * i);
    if (u == 0) break;
    // A high surrogate in the last unit has no partner inside the field; the bound keeps the read
    // out of the next field.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
      const uint16_t lo = get<uint16_t>(offset + 2 * (i + 1));
      if (lo >= 0xDC00 && lo < 0xE000) {
        // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00)));
        ++i;
        continue;
      }
    }
    // A surrogate without its partner becomes the replacement character, and only that one unit is
    // consumed.
    out.push_back(u >= 0xD800 && u < 0xE000 ? static_cast<wchar_t>(0xFFFD) : static_cast<wchar_t>(u));
  }
  return out;
}

void OctreeFileHeader::putUtf16(size_t offset, size_t units, std::wstring_view text) noexcept {
  // Clearing the whole field removes the tail of a longer earlier text and supplies the
  // terminator.
  std::memset(bytes_.data() + offset, 0, 2 * units);
  size_t at = 0;
  for (wchar_t wc : text) {
    uint32_t c = static_cast<uint32_t>(wc);
    if (c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) c = 0xFFFD;
    const size_t need = c >= 0x10000 ? 2 : 1;
    // With 128 units and 126 already used, a pair would need 128 > 127 and ends the text, while a
    // single unit still fits.
    if (at + need > units - 1) break;  // keep the terminating NUL; never split a pair
    if (need == 2) {
      c -= 0x10000;
      put(offset + 2 * at++, static_cast<uint16_t>(0xD800 + (c >> 10)));
      put(offset + 2 * at++, static_cast<uint16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      put(offset + 2 * at++, static_cast<uint16_t>(c));
    }
  }
}

std::wstring OctreeFileHeader::getIdentifier() const { return getUtf16(kIdentifierOffset, kIdentifierUnits); }
void OctreeFileHeader::setIdentifier(std::wstring_view text) noexcept {
  putUtf16(kIdentifierOffset, kIdentifierUnits, text);
}
std::wstring OctreeFileHeader::getNodeName() const { return getUtf16(kNodeNameOffset, kNodeNameUnits); }
void OctreeFileHeader::setNodeName(std::wstring_view text) noexcept { putUtf16(kNodeNameOffset, kNodeNameUnits, text); }

std::wstring OctreeFileHeader::getInlineCoordinateSystem() const {
  const char* at = reinterpret_cast<const char*>(bytes_.data() + kCoordinateSystemOffset);
  // strnlen stops at the field's end, so a field filled without a NUL does not run into the
  // position quantum.
  return Foundation::fromUtf8(std::string_view(at, strnlen(at, kCoordinateSystemBytes)));
}

bool OctreeFileHeader::setInlineCoordinateSystem(std::wstring_view text) noexcept {
  std::string utf8;
  // The conversion can throw, for instance when memory runs out, and an exception leaving a
  // noexcept function would end the process.
  try {
    utf8 = Foundation::toUtf8(text);
  } catch (...) {
    return false;
  }
  // Checked before any byte is written, so a refusal leaves the old text. 4,095 bytes still fit
  // with their NUL; an embedded NUL is refused because reading would stop there.
  if (utf8.size() >= kCoordinateSystemBytes || utf8.find('\0') != std::string::npos) return false;
  std::memset(bytes_.data() + kCoordinateSystemOffset, 0, kCoordinateSystemBytes);
  std::memcpy(bytes_.data() + kCoordinateSystemOffset, utf8.data(), utf8.size());
  return true;
}

QvCode scanFileProbeCode(uint64_t fileSize, bool hasMagic, uint32_t version, uint32_t subversion) noexcept {
  // A file of exactly the header's size is refused too. This test comes first because version
  // fields mean nothing without the magic.
  if (fileSize <= OctreeFileHeader::kSize || !hasMagic) return Foundation::QV_INVALID_FILE;
  if (version > OctreeFileHeader::kVersion) return Foundation::QV_NEWER_SCAN_VERSION;
  if (version < OctreeFileHeader::kVersion) return Foundation::QV_UNSUPPORTED_SCAN_VERSION;
  if (subversion == OctreeFileHeader::kSubversion) return Foundation::QV_SUCCESS;
  if (subversion == 1) return Foundation::QV_OLDER_SCAN_SUBVERSION;
  return Foundation::QV_UNSUPPORTED_SCAN_VERSION;
}

// The caller must supply at least kProbeBytes bytes; they are copied out because the buffer need
// not be aligned for 32-bit reads.
QvCode scanFileProbeCode(uint64_t fileSize, const uint8_t* first) noexcept {
  uint32_t version = 0, subversion = 0;
  std::memcpy(&version, first + OctreeFileHeader::kVersionOffset, sizeof version);
  std::memcpy(&subversion, first + OctreeFileHeader::kSubversionOffset, sizeof subversion);
  return scanFileProbeCode(fileSize, OctreeFileHeader::hasMagic(first), version, subversion);
}

namespace {
std::optional<QvCode> probeRegularScanFileNow(std::wstring_view path) {
  const std::string utf8 = Foundation::toUtf8(path);
  // An embedded NUL would make c_str() name a shorter, different path.
  if (utf8.empty() || utf8.find('\0') != std::string::npos) return std::nullopt;
  // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
  const int fd = ::open(utf8.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    // Present but not opened (no permission, ...): a regular file there is
    // still a scan file, refused.
    struct stat st {};
    return ::stat(utf8.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? std::optional<QvCode>(Foundation::QV_INVALID_FILE)
                                                                 : std::nullopt;
  }
  struct stat st {};
  std::optional<QvCode> code;
  // fstat asks the open descriptor, so type and size belong to the very file that is read, even if
  // the path is replaced meanwhile.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // From here the file counts as present, so a short or failed read keeps this answer instead of
    // returning no value.
    code = Foundation::QV_INVALID_FILE;
    // The size test knows the whole header block is there; the answer needs
    // only its leading fields.
    uint8_t first[OctreeFileHeader::kProbeBytes];
    if (static_cast<uint64_t>(st.st_size) > OctreeFileHeader::kSize &&
        ::pread(fd, first, sizeof first, 0) == static_cast<ssize_t>(sizeof first))
      code = scanFileProbeCode(static_cast<uint64_t>(st.st_size), first);
  }
  ::close(fd);
  return code;
}

thread_local ScanProbeMemo* tMemo = nullptr;
}  // namespace

// Scopes form a per-thread stack linked through previous_, so they must end in reverse order of
// creation, on the thread that created them. An inner scope starts empty and does not consult the
// outer one.
ScanProbeMemo::ScanProbeMemo() noexcept : previous_(tMemo) { tMemo = this; }
ScanProbeMemo::~ScanProbeMemo() { tMemo = previous_; }
ScanProbeMemo* ScanProbeMemo::current() noexcept { return tMemo; }

// Null means the path was not probed yet; a pointer to an empty optional means it was, and no
// regular file was there.
const std::optional<QvCode>* ScanProbeMemo::find(std::wstring_view path) const noexcept {
  const auto it = answers_.find(path);
  return it == answers_.end() ? nullptr : &it->second;
}

void ScanProbeMemo::keep(std::wstring_view path, std::optional<QvCode> code) noexcept {
  try {
    answers_.insert_or_assign(std::wstring(path), code);
  } catch (...) {
  }
}

std::optional<QvCode> probeRegularScanFile(std::wstring_view path) {
  ScanProbeMemo* memo = ScanProbeMemo::current();
  if (memo == nullptr) return probeRegularScanFileNow(path);
  if (const std::optional<QvCode>* kept = memo->find(path)) return *kept;
  const std::optional<QvCode> code = probeRegularScanFileNow(path);
  memo->keep(path, code);
  return code;
}

QvCode probeScanFile(std::wstring_view path, OctreeFileHeader* header) {
  if (header == nullptr) return probeRegularScanFile(path).value_or(Foundation::QV_INVALID_FILE);
  Foundation::QvMemoryMapFile file;
  if (!file.createFileHandleOnlyRead(path) || file.getSize() <= OctreeFileHeader::kSize)
    return Foundation::QV_INVALID_FILE;
  // Allocated on the heap to keep nearly 100 KB off the stack.
  auto block = std::make_unique<OctreeFileHeader>();
  if (!file.readAt(0, block->data(), OctreeFileHeader::kSize)) return Foundation::QV_INVALID_FILE;
  const QvCode code = scanFileProbeCode(file.getSize(), block->hasMagic(), block->getVersion(), block->getSubversion());
  // The block is handed over even when the version is refused, so the caller must look at the code
  // before relying on the fields. On the earlier failures the header stays untouched.
  if (header != nullptr) *header = *block;
  return code;
}

}  // namespace Korveth::Nexmora::Engine
