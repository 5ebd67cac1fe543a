/*
 * Turns positioned reads of one regular file, or a range of memory, into a cursor over consecutive
 * bytes. base_ is the loaded byte at bufferStart_, cur_ the next one to hand out and end_ the
 * first one not loaded, so tell() follows from them without a separate counter. When the loaded
 * bytes run out, refill, reserveSlow or the direct path of getBytes read on at tell() through the
 * attached LasFile. An attach call has to come first, and the LasFile must stay open and in place
 * meanwhile, because the stream keeps only its address.
 */
#include "platform/laszip/LasByteStream.h"

#include "platform/common/QvByteOrder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Korveth::Nexmora::Laszip {

LasFile::~LasFile() { close(); }

bool LasFile::open(const char* path, std::string& error) {
  close();
  if (path == nullptr || *path == '\0') {
    error = "no file name given";
    return false;
  }
  int fd;
  // A signal can interrupt open before it finishes, which says nothing about the file, so the call
  // is repeated.
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = std::string("cannot open file '") + path + "': " + std::strerror(errno);
    return false;
  }
  struct stat st;
  // Only a regular file has a dependable st_size and takes pread at any offset. The descriptor is
  // not in fd_ yet, so this path has to close it itself.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = std::string("'") + path + "' is not a regular file";
    ::close(fd);
    return false;
  }
  fd_ = fd;
  size_ = static_cast<uint64_t>(st.st_size);
  return true;
}

void LasFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
}

// Fewer bytes than asked for mean the end of the file or a read error; the result does not tell
// which. pread leaves the descriptor's position alone, so several streams can share one LasFile.
size_t LasFile::readSome(uint64_t offset, void* out, size_t n) const {
  if (fd_ < 0 || offset >= size_) return 0;
  if (n > size_ - offset) n = static_cast<size_t>(size_ - offset);
  size_t done = 0;
  auto* dst = static_cast<uint8_t*>(out);
  while (done < n) {
    ssize_t got = ::pread(fd_, dst + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

bool LasFile::readAt(uint64_t offset, void* out, size_t n) const {
  // Subtracting from size_ instead of adding n to offset cannot wrap around.
  if (offset > size_ || n > size_ - offset) return false;
  return readSome(offset, out, n) == n;
}

void ByteStream::attachFile(const LasFile* file, uint64_t position, uint64_t limit, size_t bufferBytes) {
  // reserveSlow may have enlarged the buffer; the next attach then brings it back to the size
  // asked for.
  if (!buffer_ || bufferBytes_ != bufferBytes) {
    buffer_.reset(new uint8_t[bufferBytes]);
    bufferBytes_ = bufferBytes;
  }
  file_ = file;
  if (limit > file->size()) limit = file->size();
  limit_ = limit;
  bufferStart_ = position;
  base_ = cur_ = end_ = buffer_.get();
  overrun_ = false;
}

void ByteStream::attachMemory(const uint8_t* data, size_t n) {
  file_ = nullptr;
  bufferStart_ = 0;
  limit_ = n;
  memory_ = base_ = cur_ = data;
  end_ = data + n;
  overrun_ = false;
}

void ByteStream::seek(uint64_t position, uint64_t limit) {
  overrun_ = false;
  if (file_ == nullptr) {
    // Memory mode: the range stays, only the position moves.
    uint64_t size = limit_;
    // reserveSlow may have left the pointers in tail_, so they are rebuilt from memory_.
    bufferStart_ = 0;
    base_ = memory_;
    end_ = memory_ + size;
    cur_ = base_ + (position < size ? position : size);
    return;
  }
  if (limit > file_->size()) limit = file_->size();
  limit_ = limit;
  // With bytes 1000 to 1500 loaded, position 1200 and limit 1300 put cur_ at base_ + 200 and end_
  // at base_ + 300, without a file read.
  uint64_t loadedEnd = bufferStart_ + static_cast<uint64_t>(end_ - base_);
  if (position >= bufferStart_ && position <= loadedEnd) {
    cur_ = base_ + (position - bufferStart_);
    // Buffered bytes beyond the new limit are not handed out.
    if (loadedEnd > limit_) end_ = limit_ >= position ? base_ + (limit_ - bufferStart_) : cur_;
    return;
  }
  bufferStart_ = position;
  base_ = cur_ = end_ = buffer_.get();
}

bool ByteStream::refill() {
  if (file_ == nullptr || cur_ != end_) return cur_ != end_;
  uint64_t position = tell();
  if (position >= limit_) return false;
  uint64_t want = limit_ - position;
  if (want > bufferBytes_) want = bufferBytes_;
  size_t got = file_->readSome(position, buffer_.get(), static_cast<size_t>(want));
  bufferStart_ = position;
  base_ = cur_ = buffer_.get();
  end_ = cur_ + got;
  return got > 0;
}

uint8_t ByteStream::slowGetByte() {
  if (!refill()) {
    overrun_ = true;
    return 0;
  }
  return *cur_++;
}

namespace {

// Puts the `have` bytes at from (which may lie inside buffer) at the start of
// buffer, which is grown to hold at least `need` bytes.
uint8_t* moveToFront(std::unique_ptr<uint8_t[]>& buffer, size_t& capacity, const uint8_t* from, size_t have,
                     size_t need) {
  // from may point into the old buffer, which is therefore released only after the copy; within
  // one buffer the ranges may overlap, hence memmove.
  if (capacity < need) {
    std::unique_ptr<uint8_t[]> grown(new uint8_t[need]);
    std::memcpy(grown.get(), from, have);
    buffer = std::move(grown);
    capacity = need;
  } else {
    std::memmove(buffer.get(), from, have);
  }
  return buffer.get();
}

}  // namespace

// With n = 8, 3 bytes unread and 2 more before the limit, the result is 5 real bytes and 3 zeros.
// end_ stays behind the fifth, so that release notices a position beyond it.
const uint8_t* ByteStream::reserveSlow(size_t n) {
  size_t have = static_cast<size_t>(end_ - cur_);
  uint64_t position = tell();
  if (file_ != nullptr && position + have < limit_) {
    // More of the window is in the file: the unread bytes move to the front
    // of the buffer and the buffer fills up behind them.
    uint8_t* buffer = moveToFront(buffer_, bufferBytes_, cur_, have, n);
    uint64_t want = limit_ - position - have;
    if (want > bufferBytes_ - have) want = bufferBytes_ - have;
    size_t got = file_->readSome(position + have, buffer + have, static_cast<size_t>(want));
    bufferStart_ = position;
    base_ = cur_ = buffer;
    end_ = buffer + have + got;
    have += got;
    if (have >= n) return cur_;
  }
  // Fewer than n bytes remain: a copy of them, then zeros.
  uint8_t* tail = moveToFront(tail_, tailBytes_, cur_, have, n);
  std::memset(tail + have, 0, n - have);
  bufferStart_ = position;
  base_ = cur_ = tail;
  end_ = cur_ + have;
  return cur_;
}

bool ByteStream::getBytes(uint8_t* out, size_t n) {
  while (n > 0) {
    size_t have = static_cast<size_t>(end_ - cur_);
    if (have == 0) {
      // Large reads go straight from the file into the destination.
      if (file_ != nullptr && n >= bufferBytes_ / 2) {
        uint64_t position = tell();
        if (limit_ < position || n > limit_ - position || !file_->readAt(position, out, n)) {
          overrun_ = true;
          return false;
        }
        // An empty buffer right behind the bytes just read makes the next refill start there.
        bufferStart_ = position + n;
        base_ = cur_ = end_ = buffer_.get();
        return true;
      }
      if (!refill()) {
        overrun_ = true;
        return false;
      }
      continue;
    }
    size_t take = have < n ? have : n;
    std::memcpy(out, cur_, take);
    cur_ += take;
    out += take;
    n -= take;
  }
  return true;
}

bool ByteStream::getU32(uint32_t& value) {
  uint8_t b[4];
  if (!getBytes(b, 4)) return false;
  value = Foundation::loadLittleEndian<uint32_t>(b);
  return true;
}

}  // namespace Korveth::Nexmora::Laszip
