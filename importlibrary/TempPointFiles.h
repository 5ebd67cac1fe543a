#pragma once
// Temporary point files: the points of a scan between its reader and its
// indexer. Each file holds one chunk: a 32-byte header ("QVTMPPTS", record
// kind, record size, point count) and the records, the in-memory import
// points as they are. Files are made with O_EXCL and mode 0600 in the scan's
// temporary folder; a chunk holds up to `kChunkPoints` points, so that
// memory does not grow with the scan.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "importlibrary/ImportStatusData.h"
#include "platform/export/OctreeImportPoint.h"

namespace Korveth::Nexmora::ImportExport {

template <class P>
constexpr TempPointKind tempPointKindOf() {
  if constexpr (std::is_same_v<P, StructuredOctreeImportPoint>) return TempPointKind::Structured;
  else if constexpr (std::is_same_v<P, ExtendedOctreeImportPoint>) return TempPointKind::Extended;
  else return TempPointKind::Basic;
}

namespace temp_points {
constexpr size_t kChunkPoints = size_t(1) << 20;
constexpr size_t kHeaderSize = 32;

// Writes one chunk file; false (and no file) on failure.
bool writeChunk(const std::wstring& path, TempPointKind kind, const void* records, size_t recordSize, size_t count);
// Reads a chunk file's header: its kind, record size and count; false when it is not one.
bool readHeader(int fd, TempPointKind& kind, size_t& recordSize, uint64_t& count);
// Reads exactly `bytes` (retrying short reads); false on an error or the end of the file.
bool readRecords(int fd, void* out, size_t bytes);
}  // namespace temp_points

// Memory for one chunk of points, mapped from the system directly, so that
// it goes back to the system when released (freed heap memory of the
// reading threads would otherwise stay with the process).
class ChunkMemory {
 public:
  ChunkMemory() = default;
  ~ChunkMemory() { release(); }
  ChunkMemory(const ChunkMemory&) = delete;
  ChunkMemory& operator=(const ChunkMemory&) = delete;
  // Room for `bytes`; throws std::bad_alloc when the system gives none.
  void* reserve(size_t bytes);
  void release() noexcept;
  void* data() const noexcept { return data_; }

 private:
  void* data_ = nullptr;
  size_t bytes_ = 0;
};

// Collects points into chunks and writes each full chunk as a new file
// named <folder>/<prefix>-<n>.qvtmp. `beforeWrite`, when set, may change
// the chunk's points or drop some (it answers how many stay; it keeps the
// order of those it keeps) just before the chunk is written.
template <class P>
class TempPointWriter {
  static_assert(std::is_trivially_copyable_v<P>, "chunks are copied as bytes");

 public:
  using BeforeWrite = std::function<size_t(P* points, size_t count)>;

  TempPointWriter(std::wstring folder, std::wstring prefix, size_t chunkPoints = temp_points::kChunkPoints)
      : folder_(std::move(folder)), prefix_(std::move(prefix)), chunkPoints_(chunkPoints == 0 ? 1 : chunkPoints) {}

  void setBeforeWrite(BeforeWrite f) { beforeWrite_ = std::move(f); }

  // 0 when kept, 2 when the chunk could not be written (the writer has failed).
  int add(const P& p) {
    if (failed_) return 2;
    if (points_ == nullptr) points_ = static_cast<P*>(memory_.reserve(chunkPoints_ * sizeof(P)));
    points_[held_++] = p;
    if (held_ >= chunkPoints_ && !flush()) return 2;
    return 0;
  }
  // Writes what is held as a new chunk (nothing when empty); false on failure.
  bool flush() {
    if (failed_) return false;
    if (held_ == 0) return true;
    size_t n = held_;
    if (beforeWrite_) n = beforeWrite_(points_, n);
    if (n > 0) {
      std::wstring path = folder_ + L"/" + prefix_ + L"-" + std::to_wstring(files_.size()) + L".qvtmp";
      if (!temp_points::writeChunk(path, tempPointKindOf<P>(), points_, sizeof(P), n)) {
        failed_ = true;
        return false;
      }
      files_.push_back(std::move(path));
      written_ += n;
    }
    held_ = 0;
    return true;
  }
  // Gives the held memory back (the points held are dropped).
  void release() noexcept {
    held_ = 0;
    points_ = nullptr;
    memory_.release();
  }
  const std::vector<std::wstring>& files() const noexcept { return files_; }
  uint64_t written() const noexcept { return written_; }
  size_t held() const noexcept { return held_; }
  bool failed() const noexcept { return failed_; }

 private:
  std::wstring folder_;
  std::wstring prefix_;
  size_t chunkPoints_;
  BeforeWrite beforeWrite_;
  ChunkMemory memory_;
  P* points_ = nullptr;
  size_t held_ = 0;
  std::vector<std::wstring> files_;
  uint64_t written_ = 0;
  bool failed_ = false;
};

}  // namespace Korveth::Nexmora::ImportExport
