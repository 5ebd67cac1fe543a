/*
 * Maps chunk memory and moves chunks to and from disk as a fixed header followed by raw records.
 * Writing builds the header and sends header and records through one retry loop. Reading goes in
 * the same order: readHeader checks and decodes the header, then readRecords takes the records
 * from the same descriptor.
 */
#include "importlibrary/TempPointFiles.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/common/QvUtf8.h"

namespace Korveth::Nexmora::ImportExport {

// The old mapping goes first, so earlier pointers become invalid and a failed call leaves the
// object empty. Zero becomes one byte because mmap refuses a length of zero.
void* ChunkMemory::reserve(size_t bytes) {
  release();
  if (bytes == 0) bytes = 1;
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  data_ = p;
  bytes_ = bytes;
  return p;
}

void ChunkMemory::release() noexcept {
  if (data_ != nullptr) ::munmap(data_, bytes_);
  data_ = nullptr;
  bytes_ = 0;
}

}  // namespace Korveth::Nexmora::ImportExport

namespace Korveth::Nexmora::ImportExport::temp_points {

namespace {

constexpr char kMagic[8] = {'Q', 'V', 'T', 'M', 'P', 'P', 'T', 'S'};

bool writeAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= size_t(n);
  }
  return true;
}

}  // namespace

bool readRecords(int fd, void* data, size_t size) {
  auto* p = static_cast<uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // End of file before `size` bytes fails, though the buffer may already be partly filled.
    if (n == 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

bool writeChunk(const std::wstring& path, TempPointKind kind, const void* records, size_t recordSize, size_t count) {
  const std::string narrow = Foundation::toUtf8(path);
  // An existing file makes the open fail, and the early return leaves that file untouched.
  const int fd = ::open(narrow.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  uint8_t header[kHeaderSize] = {};
  std::memcpy(header, kMagic, 8);
  header[8] = uint8_t(kind);
  const auto size32 = uint32_t(recordSize);
  const auto count64 = uint64_t(count);
  // Fields use the machine's byte order: kind at 8, size at 12, count at 16; the rest stays zero.
  std::memcpy(header + 12, &size32, 4);
  std::memcpy(header + 16, &count64, 8);
  bool ok = writeAll(fd, header, sizeof(header)) && writeAll(fd, records, recordSize * count);
  // Closes even after a failed write, and counts a close error as failure.
  ok = (::close(fd) == 0) && ok;
  if (!ok) ::unlink(narrow.c_str());
  return ok;
}

bool readHeader(int fd, TempPointKind& kind, size_t& recordSize, uint64_t& count) {
  uint8_t header[kHeaderSize];
  if (!readRecords(fd, header, sizeof(header))) return false;
  if (std::memcmp(header, kMagic, 8) != 0 || header[8] > uint8_t(TempPointKind::Structured)) return false;
  kind = TempPointKind(header[8]);
  uint32_t size32 = 0;
  std::memcpy(&size32, header + 12, 4);
  std::memcpy(&count, header + 16, 8);
  recordSize = size32;
  return recordSize > 0;
}

}  // namespace Korveth::Nexmora::ImportExport::temp_points
