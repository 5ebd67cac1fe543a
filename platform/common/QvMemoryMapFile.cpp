/*
 * Opens one regular file read-only and serves byte ranges from it, as copies or as pointers into a
 * mapping. Opening fixes the size against which later ranges are checked. Copies come from the
 * mapping while one exists and from pread otherwise, so mapping is optional for reading but
 * required for pointers. Closing, or being moved from, leaves the object in the closed state that
 * the other methods test for.
 */
#include "platform/common/QvMemoryMapFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include "platform/common/QvUtf8.h"

namespace Korveth::Nexmora::Foundation {

QvMemoryMapFile::~QvMemoryMapFile() { close(); }

QvMemoryMapFile::QvMemoryMapFile(QvMemoryMapFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      size_(std::exchange(other.size_, 0)),
      position_(std::exchange(other.position_, 0)),
      mapping_(std::exchange(other.mapping_, nullptr)) {}

QvMemoryMapFile& QvMemoryMapFile::operator=(QvMemoryMapFile&& other) noexcept {
  // Without this test a self-move would close the very file it is meant to keep.
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
    position_ = std::exchange(other.position_, 0);
    mapping_ = std::exchange(other.mapping_, nullptr);
  }
  return *this;
}

bool QvMemoryMapFile::createFileHandleOnlyRead(std::wstring_view path) {
  return createFileHandleOnlyReadUtf8(toUtf8(path));
}

bool QvMemoryMapFile::createFileHandleOnlyReadUtf8(const std::string& utf8Path) {
  close();
  // c_str() ends at the first NUL, so a path such as "a\0b" would open "a" instead.
  if (utf8Path.empty() || utf8Path.find('\0') != std::string::npos) return false;
  // O_NONBLOCK keeps a FIFO from blocking the open; it is refused just below.
  const int fd = ::open(utf8Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  // Checks the open descriptor, not the path, so the type and size belong to the file actually
  // opened even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    ::close(fd);
    return false;
  }
  // The descriptor is handed out blocking, as files are. Of the status flags
  // F_SETFL sets, the open above gave only O_NONBLOCK: clearing them all
  // clears just that one, without asking for them first.
  ::fcntl(fd, F_SETFL, 0);
  fd_ = fd;
  size_ = static_cast<uint64_t>(st.st_size);
  position_ = 0;
  return true;
}

void QvMemoryMapFile::close() noexcept {
  // Must run before size_ is cleared, because munmap takes its length from size_.
  unmap();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
  position_ = 0;
}

bool QvMemoryMapFile::setPosition(uint64_t offset) noexcept {
  if (fd_ < 0) return false;
  position_ = offset;
  return true;
}

bool QvMemoryMapFile::read(void* destination, size_t count) noexcept {
  if (!readAt(position_, destination, count)) return false;
  position_ += count;
  return true;
}

bool QvMemoryMapFile::readAt(uint64_t offset, void* destination, size_t count) const noexcept {
  if (fd_ < 0) return false;
  // The first test keeps size_ - offset from wrapping, and no sum can overflow. With size 100 and
  // offset 90, a count of 10 passes and 20 fails.
  if (offset > size_ || count > size_ - offset) return false;
  if (count == 0) return true;
  if (destination == nullptr) return false;
  if (mapping_ != nullptr) {
    const auto* from = static_cast<const uint8_t*>(mapping_) + offset;
    std::copy(from, from + count, static_cast<uint8_t*>(destination));
    return true;
  }
  auto* out = static_cast<uint8_t*>(destination);
  size_t done = 0;
  while (done < count) {
    // Caps one request at 1 GiB, as a single pread may transfer less than a very large count; 2.5
    // GiB takes at least three rounds.
    const size_t chunk = std::min<size_t>(count - done, size_t{1} << 30);
    const ssize_t got = ::pread(fd_, out + done, chunk, static_cast<off_t>(offset + done));
    if (got < 0) {
      // Interrupted by a signal before any byte arrived: done is unchanged, so the same range is
      // asked for again.
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return false;  // the file shrank since it was opened
    done += static_cast<size_t>(got);
  }
  return true;
}

bool QvMemoryMapFile::map() noexcept {
  if (mapping_ != nullptr) return true;
  // mmap rejects a zero length, and a size beyond size_t would be cut by the cast.
  if (fd_ < 0 || size_ == 0 || size_ > std::numeric_limits<size_t>::max()) return false;
  void* p = ::mmap(nullptr, static_cast<size_t>(size_), PROT_READ, MAP_SHARED, fd_, 0);
  if (p == MAP_FAILED) return false;
  mapping_ = p;
  return true;
}

void QvMemoryMapFile::unmap() noexcept {
  if (mapping_ != nullptr) ::munmap(mapping_, static_cast<size_t>(size_));
  mapping_ = nullptr;
}

const uint8_t* QvMemoryMapFile::getRange(uint64_t offset, uint64_t count) const noexcept {
  // A zero count at the very end gives a non-null one-past-the-end pointer, which must not be
  // read.
  if (mapping_ == nullptr || offset > size_ || count > size_ - offset) return nullptr;
  return static_cast<const uint8_t*>(mapping_) + offset;
}

void QvMemoryMapFile::adviseRandomAccess() const noexcept {
  if (fd_ >= 0) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_RANDOM);
  if (mapping_ != nullptr) ::madvise(mapping_, static_cast<size_t>(size_), MADV_RANDOM);
}

void QvMemoryMapFile::adviseSequentialAccess() const noexcept {
  if (fd_ >= 0) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (mapping_ != nullptr) ::madvise(mapping_, static_cast<size_t>(size_), MADV_SEQUENTIAL);
}

void QvMemoryMapFile::adviseDontNeed() const noexcept {
  // The mapping lets go of its pages first, since the kernel does not drop cached pages that are
  // still mapped.
  if (mapping_ != nullptr) ::madvise(mapping_, static_cast<size_t>(size_), MADV_DONTNEED);
  if (fd_ >= 0) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
}

}  // namespace Korveth::Nexmora::Foundation
