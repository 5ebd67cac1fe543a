#pragma once
// Byte input of the LAS/LAZ reader: a read-only file and a stream of bytes
// over either a window of that file (read through a buffer) or a range of
// memory. The entropy decoder pulls single bytes through getByte, whose fast
// path is one comparison; refilling happens out of line.
//
// Reading past the end of the window or range never fails on the spot: it
// yields zero bytes and raises the stream's overrun flag, which the point
// reader checks once per point. Damaged data therefore decodes to garbage at
// worst, never to a read outside the buffers.
//
// Decoders that know how many bytes a step can consume at the most reserve
// them (reserve), read them without checks and hand back the position they
// reached (release). Near the end of the window the reserved bytes are a
// copy of the last ones followed by zeros, so that reading on behaves as
// getByte does: zeros, and the overrun flag once the position passes the end.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Korveth::Nexmora::Laszip {

class LasFile {
 public:
  LasFile() = default;
  ~LasFile();
  LasFile(const LasFile&) = delete;
  LasFile& operator=(const LasFile&) = delete;

  // Opens path for reading; on failure error says why.
  bool open(const char* path, std::string& error);
  void close();
  bool isOpen() const { return fd_ >= 0; }
  uint64_t size() const { return size_; }

  // Reads exactly n bytes at offset; false when the file ends earlier or the
  // read fails.
  bool readAt(uint64_t offset, void* out, size_t n) const;
  // Reads up to n bytes at offset and answers how many were read.
  size_t readSome(uint64_t offset, void* out, size_t n) const;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

class ByteStream {
 public:
  ByteStream() = default;
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;

  // Reads the bytes [position, limit) of file, through a buffer of
  // bufferBytes (kept across calls).
  void attachFile(const LasFile* file, uint64_t position, uint64_t limit, size_t bufferBytes = size_t(1) << 20);
  // Reads the n bytes at data (not copied; they must outlive the reading).
  void attachMemory(const uint8_t* data, size_t n);
  // Moves to position inside the attached file window, keeping buffered
  // bytes when position lies among them. The limit can be changed with it.
  void seek(uint64_t position, uint64_t limit);

  uint8_t getByte() {
    if (cur_ == end_) [[unlikely]]
      return slowGetByte();
    return *cur_++;
  }
  // Copies n bytes; false (and overrun) when fewer remain.
  bool getBytes(uint8_t* out, size_t n);
  bool getU32(uint32_t& value);
  // A pointer to the next n bytes when they are buffered contiguously
  // (advancing past them), null otherwise.
  const uint8_t* peekAdvance(size_t n) {
    if (static_cast<size_t>(end_ - cur_) < n) return nullptr;
    const uint8_t* p = cur_;
    cur_ += n;
    return p;
  }
  // The next n bytes, readable without checks (zeros after the window's
  // end); the pointer stays valid until the next call on the stream.
  const uint8_t* reserve(size_t n) {
    if (static_cast<size_t>(end_ - cur_) >= n) [[likely]]
      return cur_;
    return reserveSlow(n);
  }
  // Goes on from at, a position inside the bytes of the last reserve. A
  // position past the stream's real bytes raises the overrun flag.
  void release(const uint8_t* at) {
    if (at > end_) [[unlikely]] {
      overrun_ = true;
      at = end_;
    }
    cur_ = at;
  }

  // The file offset (file mode) or the count of bytes consumed (memory mode)
  // of the next byte.
  uint64_t tell() const { return bufferStart_ + static_cast<uint64_t>(cur_ - base_); }
  // Bytes left before the limit.
  uint64_t remaining() const { return limit_ - tell(); }
  bool overrun() const { return overrun_; }
  void clearOverrun() { overrun_ = false; }

 private:
  uint8_t slowGetByte();
  const uint8_t* reserveSlow(size_t n);
  // Loads the next buffer of the file window; false at the limit.
  bool refill();

  const uint8_t* cur_ = nullptr;
  const uint8_t* end_ = nullptr;
  const uint8_t* base_ = nullptr;    // the byte at bufferStart_
  const uint8_t* memory_ = nullptr;  // memory mode: the range
  uint64_t bufferStart_ = 0;
  uint64_t limit_ = 0;
  const LasFile* file_ = nullptr;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t bufferBytes_ = 0;
  std::unique_ptr<uint8_t[]> tail_;  // the last bytes of a reserve near the end, then zeros
  size_t tailBytes_ = 0;
  bool overrun_ = false;
};

}  // namespace Korveth::Nexmora::Laszip
