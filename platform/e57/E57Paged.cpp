/*
 * Presents the checksummed pages of an E57 file as one continuous run of payload bytes. A
 * ByteSource delivers raw bytes from a file or from memory; PagedFile reads whole pages from it,
 * verifies them and closes the gaps their checksums leave. PagedFile::open must succeed first, as
 * the page size and count it takes from the header drive the offset arithmetic of the rest. On top
 * of readPages, readLogical makes one-off reads that fail on a bad page in their range, while
 * BlockCache keeps recent blocks and serves the good pages around a bad one.
 */
#include "platform/e57/E57Paged.h"

#include <fcntl.h>
#include <isa-l/crc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

namespace Korveth::Nexmora::E57 {

uint32_t crc32c(const void* data, size_t size) noexcept {
  // crc32_iscsi neither inverts its initial value nor its result: the
  // standard CRC-32C starts from all ones and inverts the remainder.
  uint32_t crc = 0xFFFFFFFFu;
  auto* bytes = static_cast<unsigned char*>(const_cast<void*>(data));
  while (size > 0) {
    // crc32_iscsi takes its length as an int, so larger buffers go through in pieces of at most 1
    // GiB. The running remainder is passed from one piece to the next, and the inversion happens
    // once at the end.
    const int chunk = static_cast<int>(std::min<size_t>(size, size_t{1} << 30));
    crc = crc32_iscsi(bytes, chunk, crc);
    bytes += chunk;
    size -= static_cast<size_t>(chunk);
  }
  return ~crc;
}

namespace {

// The CRC-32C of three pages' payloads at once: three independent chains of
// the SSE4.2 instruction, whose latency one chain alone would wait on.
__attribute__((target("sse4.2"))) void crc32cThree(const uint8_t* a, const uint8_t* b, const uint8_t* c, size_t size,
                                                   uint32_t out[3]) noexcept {
  uint64_t x = 0xFFFFFFFFu, y = 0xFFFFFFFFu, z = 0xFFFFFFFFu;
  size_t at = 0;
  // Eight bytes per step, then single bytes for the rest: a payload of 1020 bytes takes 127 steps
  // and leaves 4 bytes. memcpy does the loads because the pages need not be aligned.
  for (; at + 8 <= size; at += 8) {
    uint64_t u, v, w;
    std::memcpy(&u, a + at, 8);
    std::memcpy(&v, b + at, 8);
    std::memcpy(&w, c + at, 8);
    x = __builtin_ia32_crc32di(x, u);
    y = __builtin_ia32_crc32di(y, v);
    z = __builtin_ia32_crc32di(z, w);
  }
  uint32_t x32 = uint32_t(x), y32 = uint32_t(y), z32 = uint32_t(z);
  for (; at < size; ++at) {
    x32 = __builtin_ia32_crc32qi(x32, a[at]);
    y32 = __builtin_ia32_crc32qi(y32, b[at]);
    z32 = __builtin_ia32_crc32qi(z32, c[at]);
  }
  out[0] = ~x32;
  out[1] = ~y32;
  out[2] = ~z32;
}

// crc32cThree may run only when this is true, since a processor without SSE4.2 would fault on the
// instruction. The answer cannot change while the process runs, so it is asked for once.
bool haveSse42() noexcept {
  static const bool have = __builtin_cpu_supports("sse4.2");
  return have;
}

uint32_t storedChecksum(const uint8_t* page, uint64_t payload) noexcept {
  return uint32_t(page[payload]) << 24 | uint32_t(page[payload + 1]) << 16 | uint32_t(page[payload + 2]) << 8 |
         uint32_t(page[payload + 3]);
}

}  // namespace

// Writes 1 or 0 to `good` for each of the `count` pages and returns how many passed, so a bad page
// does not stop the check. `pageSize` must be greater than 4, or the payload size would wrap
// around.
uint64_t checkPages(const void* data, uint64_t count, uint64_t pageSize, uint8_t* good) noexcept {
  const auto* pages = static_cast<const uint8_t*>(data);
  const uint64_t payload = pageSize - 4;
  uint64_t i = 0, passed = 0;
  if (haveSse42()) {
    for (; i + 3 <= count; i += 3) {
      uint32_t crc[3];
      const uint8_t* p = pages + i * pageSize;
      crc32cThree(p, p + pageSize, p + 2 * pageSize, size_t(payload), crc);
      for (uint64_t k = 0; k < 3; ++k) {
        good[i + k] = crc[k] == storedChecksum(p + k * pageSize, payload) ? 1 : 0;
        passed += good[i + k];
      }
    }
  }
  // Takes the one or two pages left over from the groups of three, or all of them where SSE4.2 is
  // missing.
  for (; i < count; ++i) {
    const uint8_t* p = pages + i * pageSize;
    good[i] = crc32c(p, size_t(payload)) == storedChecksum(p, payload) ? 1 : 0;
    passed += good[i];
  }
  return passed;
}

namespace detail {
namespace {

// Owns the descriptor and closes it when destroyed. Reads use pread, which leaves the shared file
// position alone, so threads can read through one source at once.
class FileSource final : public ByteSource {
 public:
  FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~FileSource() override { ::close(fd_); }
  uint64_t size() const noexcept override { return size_; }
  E57Status readAt(uint64_t offset, void* destination, size_t size) const noexcept override {
    auto* out = static_cast<uint8_t*>(destination);
    // pread may return less than was asked for, so the loop continues from where it stopped. An
    // interrupted call is simply repeated, and a return of 0 means that the file ended before the
    // request was filled.
    while (size > 0) {
      // off_t is signed, so an offset beyond its range has to be caught before the cast turns it
      // negative.
      if (offset > static_cast<uint64_t>(INT64_MAX)) return E57Status::Truncated;
      const ssize_t got = ::pread(fd_, out, std::min<size_t>(size, size_t{1} << 30), static_cast<off_t>(offset));
      if (got < 0) {
        if (errno == EINTR) continue;
        return E57Status::IoError;
      }
      if (got == 0) return E57Status::Truncated;
      out += got;
      offset += static_cast<uint64_t>(got);
      size -= static_cast<size_t>(got);
    }
    return E57Status::Ok;
  }

 private:
  int fd_;
  uint64_t size_;
};

// Keeps a pointer to the caller's buffer without copying it, so the buffer must outlive the source
// and everything reading through it.
class MemorySource final : public ByteSource {
 public:
  MemorySource(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  uint64_t size() const noexcept override { return size_; }
  E57Status readAt(uint64_t offset, void* destination, size_t size) const noexcept override {
    // Compares with the bytes that remain instead of adding offset and size, whose sum could wrap
    // around and pass.
    if (offset > size_ || size > size_ - offset) return E57Status::Truncated;
    if (size > 0) std::memcpy(destination, data_ + offset, size);
    return E57Status::Ok;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

// Page sizes a sound file may have: room for the header and its checksum, and
// small enough that one page is a reasonable read.
constexpr uint64_t kMinPageSize = 64;
constexpr uint64_t kMaxPageSize = uint64_t{1} << 20;

}  // namespace

std::unique_ptr<ByteSource> ByteSource::openFile(const std::string& utf8Path, E57Status& status) {
  const int fd = ::open(utf8Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    status = E57Status::IoError;
    return nullptr;
  }
  struct stat st {};
  // Directories, pipes and devices are refused: their reported size does not tell how many bytes
  // can be read, and the size is relied on afterwards.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    status = E57Status::IoError;
    return nullptr;
  }
  auto source = std::unique_ptr<ByteSource>(new (std::nothrow) FileSource(fd, static_cast<uint64_t>(st.st_size)));
  // When the allocation fails no FileSource exists to close the descriptor, so it is closed here.
  if (!source) {
    ::close(fd);
    status = E57Status::OutOfMemory;
    return nullptr;
  }
  status = E57Status::Ok;
  return source;
}

std::unique_ptr<ByteSource> ByteSource::inMemory(const void* data, size_t size) {
  return std::make_unique<MemorySource>(data, size);
}

E57Status PagedFile::open(std::unique_ptr<ByteSource> source) {
  source_ = std::move(source);
  uint8_t head[kFileHeaderSize];
  const uint64_t size = source_->size();
  // The signature is checked before the full header so that a short file of another kind is
  // NotE57, while one that starts like an E57 file but ends within the header is Truncated.
  if (size < sizeof kSignature) return E57Status::NotE57;
  if (E57Status s = source_->readAt(0, head, sizeof kSignature); s != E57Status::Ok) return s;
  if (std::memcmp(head, kSignature, sizeof kSignature) != 0) return E57Status::NotE57;
  if (size < kFileHeaderSize) return E57Status::Truncated;
  if (E57Status s = source_->readAt(0, head, kFileHeaderSize); s != E57Status::Ok) return s;
  header_.majorVersion = loadLe32(head + 8);
  header_.minorVersion = loadLe32(head + 12);
  header_.physicalLength = loadLe64(head + 16);
  header_.xmlPhysicalOffset = loadLe64(head + 24);
  header_.xmlLogicalLength = loadLe64(head + 32);
  header_.pageSize = loadLe64(head + 40);
  // These limits must hold before any page arithmetic. They keep the payload size positive, bound
  // the buffer allocated below and guarantee that `good` in readLogical is large enough.
  if (header_.pageSize < kMinPageSize || header_.pageSize > kMaxPageSize) return E57Status::NotE57;
  if (header_.physicalLength < header_.pageSize) return E57Status::NotE57;
  if (header_.majorVersion != 1) return E57Status::Unsupported;
  if (size < header_.physicalLength) return E57Status::Truncated;
  // Must be set before readPages, which checks its range against it. A trailing partial page is
  // not counted: 2500 bytes in pages of 1024 make 2 pages.
  pageCount_ = header_.physicalLength / header_.pageSize;
  // The header's own page must be sound.
  std::vector<uint8_t> page(header_.pageSize);
  uint8_t good = 0;
  if (E57Status s = readPages(0, 1, page.data(), &good); s != E57Status::Ok) return s;
  if (good == 0) return E57Status::BadChecksum;
  return E57Status::Ok;
}

// With pages of 1024 bytes and payloads of 1020, physical 1030 is byte 6 of page 1 and gives
// logical 1026. Physical 1020 to 1023 hold page 0's checksum and have no logical offset.
bool PagedFile::toLogical(uint64_t physical, uint64_t& logical) const noexcept {
  const uint64_t page = physical / header_.pageSize;
  const uint64_t within = physical % header_.pageSize;
  if (page >= pageCount_ || within >= payloadSize()) return false;
  logical = page * payloadSize() + within;
  return true;
}

// Ok means only that the bytes were read. Pages that failed their checksum are moved into place
// like the others, so the caller has to consult `good` before using them.
E57Status PagedFile::readPages(uint64_t firstPage, uint64_t count, uint8_t* pages, uint8_t* good) const noexcept {
  if (firstPage > pageCount_ || count > pageCount_ - firstPage) return E57Status::Truncated;
  const uint64_t pageSize = header_.pageSize;
  const uint64_t payload = payloadSize();
  if (E57Status s = source_->readAt(firstPage * pageSize, pages, static_cast<size_t>(count * pageSize));
      s != E57Status::Ok)
    return s;
  // The checksums must be verified before the payloads move, because the move overwrites them.
  checkPages(pages, count, pageSize, good);
  // Page 0's payload is already in place; later ones move down over the
  // checksums before them.
  for (uint64_t i = 1; i < count; ++i)
    std::memmove(pages + i * payload, pages + i * pageSize, static_cast<size_t>(payload));
  return E57Status::Ok;
}

E57Status PagedFile::readLogical(uint64_t logical, void* destination, size_t size,
                                 std::vector<uint8_t>& scratch) const {
  if (size == 0) return E57Status::Ok;
  if (logical > logicalSize() || size > logicalSize() - logical) return E57Status::Truncated;
  const uint64_t payload = payloadSize();
  const uint64_t first = logical / payload;
  const uint64_t last = (logical + size - 1) / payload;
  // A bounded number of pages at a time.
  const uint64_t perRead = std::max<uint64_t>(1, kBlockBytes / header_.pageSize);
  auto* out = static_cast<uint8_t*>(destination);
  // Sized for the smallest page open accepts, which gives the greatest number of pages per read.
  uint8_t good[kBlockBytes / kMinPageSize];
  for (uint64_t page = first; page <= last; page += perRead) {
    const uint64_t count = std::min(perRead, last - page + 1);
    const size_t bytes = static_cast<size_t>(count * header_.pageSize);
    if (scratch.size() < bytes) scratch.resize(bytes);
    if (E57Status s = readPages(page, count, scratch.data(), good); s != E57Status::Ok) return s;
    for (uint64_t i = 0; i < count; ++i)
      if (good[i] == 0) return E57Status::BadChecksum;
    // Cuts the request to this group of pages. With payloads of 1020, logical 1000 and size 50
    // touch pages 0 and 1, and bytes 1000 to 1049 are copied out of the joined payloads.
    const uint64_t from = std::max(logical, page * payload);
    const uint64_t to = std::min(logical + size, (page + count) * payload);
    std::memcpy(out, scratch.data() + (from - page * payload), static_cast<size_t>(to - from));
    out += to - from;
  }
  return E57Status::Ok;
}

// The file must already be open, since its page size is divided by here, and must outlive the
// cache, which keeps a reference. Buffers are allocated only when a slot is first used.
BlockCache::BlockCache(const PagedFile& file, unsigned slots, uint64_t blockBytes)
    : file_(file), pagesPerBlock_(std::max<uint64_t>(1, blockBytes / file.pageSize())), slots_(std::max(1u, slots)) {}

// The pointer handed out refers into a slot, so it is valid only until a later call reuses that
// slot for another block. Even a hit updates the slot's last use, so one cache must not be shared
// between threads without locking.
E57Status BlockCache::view(uint64_t logical, const uint8_t*& data, size_t& available) {
  const uint64_t payload = file_.payloadSize();
  const uint64_t page = logical / payload;
  if (page >= file_.pageCount()) return E57Status::Truncated;
  const uint64_t block = page / pagesPerBlock_;
  Slot* slot = nullptr;
  for (Slot& s : slots_)
    if (s.block == block) slot = &s;
  if (slot == nullptr) {
    // Picks the least recently used slot. Slots not yet used have a last use of 0 and are
    // therefore taken first.
    slot = &*std::min_element(slots_.begin(), slots_.end(),
                              [](const Slot& a, const Slot& b) { return a.lastUse < b.lastUse; });
    if (!slot->bytes) {
      slot->bytes.reset(new (std::nothrow) uint8_t[pagesPerBlock_ * file_.pageSize()]);
      slot->good.reset(new (std::nothrow) uint8_t[pagesPerBlock_]);
      if (!slot->bytes || !slot->good) {
        // A null `bytes` marks a slot without buffers, so both must be there or `bytes` is
        // dropped; otherwise the next call would skip the allocation and use a null `good`.
        slot->bytes.reset();
        return E57Status::OutOfMemory;
      }
    }
    const uint64_t firstPage = block * pagesPerBlock_;
    const uint64_t pages = std::min(pagesPerBlock_, file_.pageCount() - firstPage);
    // The slot is disowned before its buffer is overwritten. If the read fails, a later lookup for
    // the old block then misses instead of finding half-replaced bytes.
    slot->block = ~uint64_t{0};
    if (E57Status s = file_.readPages(firstPage, pages, slot->bytes.get(), slot->good.get()); s != E57Status::Ok)
      return s;
    bytesRead_ += pages * file_.pageSize();
    slot->block = block;
    slot->pages = pages;
    slot->badPages = pages - static_cast<uint64_t>(std::count(slot->good.get(), slot->good.get() + pages, 1));
  }
  slot->lastUse = ++clock_;
  const uint64_t firstPage = block * pagesPerBlock_;
  uint64_t goodPages = slot->pages - (page - firstPage);
  // With bad pages in the block, only the unbroken run of good ones from the wanted page counts,
  // so the view stops before the first bad page. If the wanted page itself is bad, the run is
  // empty and the call fails.
  if (slot->badPages > 0) {
    goodPages = 0;
    for (uint64_t p = page - firstPage; p < slot->pages && slot->good[p] != 0; ++p) ++goodPages;
  }
  if (goodPages == 0) return E57Status::BadChecksum;
  data = slot->bytes.get() + (logical - firstPage * payload);
  // With payloads of 1020 and 512 pages per block, logical 523000 lies in page 512, the first of
  // block 1, which starts at 522240. The data then begins at byte 760, and a full block of good
  // pages leaves 521480 bytes available.
  available = static_cast<size_t>((page - firstPage + goodPages) * payload - (logical - firstPage * payload));
  return E57Status::Ok;
}

// Each view gives at least one byte, so the loop always advances. When a later part fails, the
// bytes before it have already been written to the destination.
E57Status BlockCache::copy(uint64_t logical, void* destination, size_t size) {
  auto* out = static_cast<uint8_t*>(destination);
  while (size > 0) {
    const uint8_t* data = nullptr;
    size_t available = 0;
    if (E57Status s = view(logical, data, available); s != E57Status::Ok) return s;
    const size_t n = std::min(size, available);
    std::memcpy(out, data, n);
    out += n;
    logical += n;
    size -= n;
  }
  return E57Status::Ok;
}

}  // namespace detail
}  // namespace Korveth::Nexmora::E57
