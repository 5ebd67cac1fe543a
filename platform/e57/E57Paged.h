#pragma once
// The physical layer of an E57 file: the bytes (a file read with pread, or a
// buffer in memory), the file header, and the pages of `pageSize` bytes whose
// last 4 bytes hold the CRC-32C of the rest, stored most significant byte
// first. Logical offsets count the payload bytes of the pages only; physical
// offsets count every byte of the file.
//
// Nothing here maps the file: a file shortened while it is read makes the
// read fail with Truncated instead of raising SIGBUS.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/e57/E57Reader.h"

namespace Korveth::Nexmora::E57::detail {

// Random access to the file's bytes; thread-safe (concurrent reads at
// different offsets).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t size() const noexcept = 0;
  // Reads exactly `size` bytes at `offset`: Truncated when the source ends
  // before, IoError when the system fails.
  virtual E57Status readAt(uint64_t offset, void* destination, size_t size) const noexcept = 0;

  static std::unique_ptr<ByteSource> openFile(const std::string& utf8Path, E57Status& status);
  static std::unique_ptr<ByteSource> inMemory(const void* data, size_t size);
};

inline constexpr size_t kFileHeaderSize = 48;
// The bytes of one block of pages read at a time.
inline constexpr uint64_t kBlockBytes = uint64_t{512} << 10;
inline constexpr char kSignature[8] = {'A', 'S', 'T', 'M', '-', 'E', '5', '7'};

struct FileHeader {
  uint32_t majorVersion = 0;
  uint32_t minorVersion = 0;
  uint64_t physicalLength = 0;
  uint64_t xmlPhysicalOffset = 0;
  uint64_t xmlLogicalLength = 0;
  uint64_t pageSize = 0;
};

class PagedFile {
 public:
  // Reads and checks the header (its page's checksum included).
  E57Status open(std::unique_ptr<ByteSource> source);

  const FileHeader& header() const noexcept { return header_; }
  uint64_t pageSize() const noexcept { return header_.pageSize; }
  uint64_t payloadSize() const noexcept { return header_.pageSize - 4; }
  // The whole pages of the file (the header's physical length; open checked
  // the file holds them).
  uint64_t pageCount() const noexcept { return pageCount_; }
  uint64_t logicalSize() const noexcept { return pageCount_ * payloadSize(); }
  uint64_t physicalSize() const noexcept { return header_.physicalLength; }
  const ByteSource& source() const noexcept { return *source_; }

  // The logical offset of a physical one; false when it lies in a checksum
  // or past the pages.
  bool toLogical(uint64_t physical, uint64_t& logical) const noexcept;

  // Reads the pages [firstPage, firstPage + count) into `pages` (count *
  // pageSize bytes) and checks each: `good[i]` tells whether page i's
  // checksum matched. The payloads are then moved together so that `pages`
  // holds count * payloadSize logical bytes from the first page's start.
  E57Status readPages(uint64_t firstPage, uint64_t count, uint8_t* pages, uint8_t* good) const noexcept;

  // Reads `size` logical bytes at `logical`, every page touched checked.
  // `scratch` is reused between calls.
  E57Status readLogical(uint64_t logical, void* destination, size_t size, std::vector<uint8_t>& scratch) const;

 private:
  std::unique_ptr<ByteSource> source_;
  FileHeader header_;
  uint64_t pageCount_ = 0;
};

// A bounded cache of blocks of checked pages, for one record reader: the
// streams of a compressed vector advance through the same region of the
// file, so each block is read and checked once while they pass over it.
class BlockCache {
 public:
  // `slots` blocks of about `blockBytes` each (at least one page).
  BlockCache(const PagedFile& file, unsigned slots, uint64_t blockBytes = kBlockBytes);

  // Points `data` at the logical bytes from `logical` on, `available` of them
  // (at least 1) lying in one block and in checked pages.
  E57Status view(uint64_t logical, const uint8_t*& data, size_t& available);
  // Copies `size` logical bytes at `logical` (they may span blocks).
  E57Status copy(uint64_t logical, void* destination, size_t size);

  uint64_t bytesRead() const noexcept { return bytesRead_; }

 private:
  struct Slot {
    std::unique_ptr<uint8_t[]> bytes;
    std::unique_ptr<uint8_t[]> good;
    uint64_t block = ~uint64_t{0};
    uint64_t pages = 0;
    uint64_t badPages = 0;
    uint64_t lastUse = 0;
  };
  const PagedFile& file_;
  uint64_t pagesPerBlock_;
  std::vector<Slot> slots_;
  uint64_t clock_ = 0;
  uint64_t bytesRead_ = 0;
};

inline uint16_t loadLe16(const uint8_t* p) noexcept { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t loadLe32(const uint8_t* p) noexcept {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline uint64_t loadLe64(const uint8_t* p) noexcept {
  return uint64_t{loadLe32(p)} | (uint64_t{loadLe32(p + 4)} << 32);
}

}  // namespace Korveth::Nexmora::E57::detail
