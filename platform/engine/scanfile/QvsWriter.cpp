/*
 * Writes a scan file under a temporary name and moves it over the target at commit. open() creates
 * that file and holds room for the header, addContainer() appends columns while collecting table
 * entries in memory, and commit() appends the table, fills in the header, syncs and renames.
 * Sequential data passes through writeBytes(), and position_ counts buffered bytes too, so it can
 * be recorded as a file offset at once. A failure sets failed_, and writing is then refused until
 * open() starts afresh.
 */
#include "platform/engine/scanfile/QvsWriter.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/common/QvByteOrder.h"
#include "platform/common/QvUtf8.h"

namespace Korveth::Nexmora::Engine {

using Foundation::storeLittleEndian;

namespace {

constexpr size_t kBufferSize = size_t(4) << 20;
constexpr uint64_t kWritebackStep = uint64_t(32) << 20;
constexpr uint64_t kReserveStep = uint64_t(64) << 20;

// "scan.qvs" gives ".", "/scan.qvs" gives "/", and "/a/scan.qvs" gives "/a".
std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

uint64_t qvsFileSizeLimit() noexcept {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return static_cast<uint64_t>(limit.rlim_cur);
}

// Reserves in large steps: with 64 MiB reserved, an end at 65 MiB extends it to 128 MiB. Failure
// is harmless to the callers here, which ignore the result and let the write itself decide.
bool qvsReserveAhead(int fd, uint64_t end, uint64_t& reserved, uint64_t limit) noexcept {
  if (end <= reserved) return true;
  // Capped because growing a file past RLIMIT_FSIZE fails and can raise a signal, even where the
  // data alone would fit.
  const uint64_t target = std::min(std::max(end, reserved + kReserveStep), limit);
  if (target <= reserved ||
      ::fallocate(fd, 0, static_cast<off_t>(reserved), static_cast<off_t>(target - reserved)) != 0) {
    reserved = UINT64_MAX;  // not offered (or no room): plain writes from here on
    return false;
  }
  reserved = target;
  return true;
}

// The name extends the target's own path, so both lie in one folder and the later rename stays
// within it.
int qvsCreateBeside(const std::string& targetUtf8, const char* ending, int flags, unsigned mode, std::string& name) {
  std::random_device rd;
  for (int attempt = 0; attempt < 32; ++attempt) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".~%08x%04x%s", rd(), rd() & 0xFFFFu, ending);
    name = targetUtf8 + suffix;
    const int fd = ::open(name.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    // A taken name is worth another random suffix; other errors would recur.
    if (errno != EEXIST) break;
  }
  // An empty name tells abort() that there is nothing to unlink.
  name.clear();
  return -1;
}

bool qvsWriteFully(int fd, const void* data, size_t size, int64_t offset) noexcept {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // A negative offset writes at the descriptor's current position; otherwise pwrite leaves that
    // position alone.
    const ssize_t n = offset < 0 ? ::write(fd, p, size) : ::pwrite(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, so the loop cannot spin without progress.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    if (offset >= 0) offset += n;
  }
  return true;
}

QvsWriter::~QvsWriter() { abort(); }

bool QvsWriter::open(std::wstring_view targetPath) {
  // Drops an unfinished earlier file before the state is reset.
  abort();
  failed_ = false;
  target_ = std::wstring(targetPath);
  targetUtf8_ = Foundation::toUtf8(targetPath);
  position_ = 0;
  writebackStart_ = 0;
  reserved_ = 0;
  sizeLimit_ = qvsFileSizeLimit();
  points_ = 0;
  containers_ = 0;
  table_.clear();
  // A zero character would cut the path short at c_str(), and a trailing slash names no file.
  if (targetUtf8_.empty() || targetUtf8_.find('\0') != std::string::npos || targetUtf8_.back() == '/') {
    failed_ = true;
    return false;
  }
  fd_ = qvsCreateBeside(targetUtf8_, ".tmp", O_WRONLY, 0666, tempPathUtf8_);
  if (fd_ < 0) {
    failed_ = true;
    return false;
  }
  buffer_.clear();
  buffer_.reserve(kBufferSize);
  // The header is written last; its place is reserved now.
  static const OctreeFileHeader zero;
  return writeBytes(zero.data(), OctreeFileHeader::kSize);
}

bool QvsWriter::flushBuffer() noexcept {
  if (failed_ || fd_ < 0) return false;
  if (!buffer_.empty()) {
    // position_ already includes the buffered bytes, so it is the file's end after this flush.
    qvsReserveAhead(fd_, position_, reserved_, sizeLimit_);
    if (!qvsWriteFully(fd_, buffer_.data(), buffer_.size())) failed_ = true;
  }
  buffer_.clear();
  startWriteback();
  return !failed_;
}

void QvsWriter::startWriteback() noexcept {
  // Starts writing what is complete to disk now, so that the sync at the
  // commit finds little left to do (only a hint: the sync still decides).
  const uint64_t flushed = position_ - buffer_.size();
  if (flushed - writebackStart_ < kWritebackStep) return;
  (void)::sync_file_range(fd_, static_cast<off_t>(writebackStart_), static_cast<off_t>(flushed - writebackStart_),
                          SYNC_FILE_RANGE_WRITE);
  writebackStart_ = flushed;
}

bool QvsWriter::writeBytes(const void* data, size_t size) noexcept {
  if (failed_ || fd_ < 0) return false;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (buffer_.size() + size > kBufferSize) {
    if (!flushBuffer()) return false;
    // Large blocks skip the buffer, but only after the flush above, which keeps the bytes in
    // order.
    if (size >= kBufferSize) {
      qvsReserveAhead(fd_, position_ + size, reserved_, sizeLimit_);
      if (!qvsWriteFully(fd_, p, size)) {
        failed_ = true;
        return false;
      }
      position_ += size;
      return true;
    }
  }
  // Fits in the capacity reserved by open(), so this does not reallocate.
  buffer_.insert(buffer_.end(), p, p + size);
  position_ += size;
  return true;
}

// At position 13 the remainder is 5, so 3 zero bytes lead to 16.
bool QvsWriter::pad() noexcept {
  static const uint8_t zeros[kQvsColumnAlignment] = {};
  const size_t rest = static_cast<size_t>(position_ % kQvsColumnAlignment);
  return rest == 0 || writeBytes(zeros, kQvsColumnAlignment - rest);
}

bool QvsWriter::addContainer(const QvsContainerData& c) {
  if (failed_ || fd_ < 0) return false;
  const uint32_t bits = header_.getAttributeBits();
  bool shapeOk = c.pointCount >= 1 && c.pointCount <= kQvsMaxContainerPoints && c.edgeExponent <= kQvsMaxEdgeExponent &&
                 c.levelCount >= 1 && c.levelCount <= kQvsMaxLevels && containers_ < UINT32_MAX;
  // Checks the levels before the last; later slots are overwritten with the point count below.
  for (unsigned l = 0; shapeOk && l + 1 < c.levelCount; ++l)
    shapeOk = c.cumulative[l] <= c.pointCount && (l == 0 || c.cumulative[l - 1] <= c.cumulative[l]);
  if (!shapeOk) {
    failed_ = true;
    return false;
  }
  uint8_t entry[kQvsTableEntrySize] = {};
  storeLittleEndian(entry + QvsEntry::kCubeMin, c.cubeMin.x);
  storeLittleEndian(entry + QvsEntry::kCubeMin + 8, c.cubeMin.y);
  storeLittleEndian(entry + QvsEntry::kCubeMin + 16, c.cubeMin.z);
  storeLittleEndian(entry + QvsEntry::kEdge, std::ldexp(header_.getPositionQuantum(), c.edgeExponent));
  storeLittleEndian(entry + QvsEntry::kCount, c.pointCount);
  entry[QvsEntry::kEdgeExponent] = c.edgeExponent;
  entry[QvsEntry::kLevelCount] = c.levelCount;
  for (unsigned l = 0; l < kQvsMaxLevels; ++l) {
    // With 10 points, 3 levels and counts 2 and 6, the table gets 2, 6, 10, 10 and so on, as
    // validate() demands.
    const uint32_t cum = l + 1 >= c.levelCount ? c.pointCount : c.cumulative[l];
    storeLittleEndian(entry + QvsEntry::kCumulative + 4 * l, cum);
  }
  for (size_t col = 0; col < kQvsColumnCount; ++col) {
    const size_t element = qvsElementSize(static_cast<QvsColumn>(col), bits);
    if (element == 0) continue;
    if (c.columns[col] == nullptr) {
      failed_ = true;
      return false;
    }
    // Padding goes first, or the recorded offset would point at it.
    if (!pad()) return false;
    storeLittleEndian(entry + QvsEntry::kColumnOffsets + 8 * col, position_);
    if (!writeBytes(c.columns[col], element * c.pointCount)) return false;
  }
  // Added once the columns are written, so the table lists complete containers.
  table_.insert(table_.end(), entry, entry + sizeof entry);
  points_ += c.pointCount;
  ++containers_;
  return true;
}

bool QvsWriter::commit(std::wstring_view coordinateSystem) {
  if (failed_ || fd_ < 0) {
    abort();
    return false;
  }
  const uint32_t bits = header_.getAttributeBits();
  // Derived from the attribute bits because validate() refuses a header where the two disagree.
  header_.setHasColour((bits & QVS_ATTR_RGB) != 0);
  header_.setHasIntensity((bits & QVS_ATTR_INTENSITY) != 0);
  header_.setPointCount(points_);
  header_.setContainerCount(containers_);
  header_.setLongCoordinateSystem(0, 0);
  bool ok = true;
  if (containers_ == 0) {
    header_.setTableOffset(0);
    const uint8_t zero = 0;
    // One byte makes the file longer than its header, which open() in the reader requires.
    ok = writeBytes(&zero, 1);
  } else {
    ok = pad();
    header_.setTableOffset(position_);
    ok = ok && writeBytes(table_.data(), table_.size());
  }
  if (ok && !header_.setInlineCoordinateSystem(coordinateSystem)) {
    const std::string utf8 = Foundation::toUtf8(coordinateSystem);
    header_.setInlineCoordinateSystem(L"");
    header_.setLongCoordinateSystem(position_, utf8.size());
    ok = writeBytes(utf8.data(), utf8.size());
  }
  ok = ok && flushBuffer();
  // Space reserved ahead and not written is given back.
  ok = ok && ::ftruncate(fd_, static_cast<off_t>(position_)) == 0;
  // Written at offset 0 after the data is flushed. The sync comes before the rename, so the target
  // name does not come to refer to content not yet on disk.
  ok = ok && qvsWriteFully(fd_, header_.data(), OctreeFileHeader::kSize, 0) && ::fsync(fd_) == 0;
  if (ok) {
    ok = ::close(fd_) == 0;
    // Cleared even when close() fails, so abort() does not close the same number twice.
    fd_ = -1;
  }
  // The folder's name is made before the rename: nothing may fail once the
  // file is in place.
  std::string folder;
  if (ok) folder = folderOf(targetUtf8_);
  if (ok) ok = ::rename(tempPathUtf8_.c_str(), targetUtf8_.c_str()) == 0;
  if (!ok) {
    failed_ = true;
    abort();
    return false;
  }
  // Without this, the abort() in the destructor would try to unlink the old temporary name.
  tempPathUtf8_.clear();
  // Make the new name durable too.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

// May be called repeatedly; after a successful commit there is no descriptor or name left to act
// on.
void QvsWriter::abort() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!tempPathUtf8_.empty()) ::unlink(tempPathUtf8_.c_str());
  tempPathUtf8_.clear();
  buffer_.clear();
}

}  // namespace Korveth::Nexmora::Engine
