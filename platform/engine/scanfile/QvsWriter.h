#pragma once
// QvsWriter: writes a scan file (.qvs) from containers whose points are
// already in level order and encoded column by column. It knows the byte
// layout only; building the octree and the levels from loose points is the
// export library's scan writer (QvSExporter).
//
// The file is written beside its target under a temporary name, flushed to
// disk and renamed over the target by commit(), so the target is either
// untouched or completely written. Every failed write makes the writer fail
// for good; commit() then answers false and the temporary file is removed
// (as it is by abort() and by the destructor without commit).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/scanfile/OctreeFileHeader.h"
#include "platform/engine/scanfile/QvsFormat.h"

namespace Korveth::Nexmora::Engine {

// Writes all `size` bytes to the descriptor (at `offset` when it is not
// negative, else at the file position), retrying short writes and
// interruptions; false on any error.
bool qvsWriteFully(int fd, const void* data, size_t size, int64_t offset = -1) noexcept;

// The process's file-size limit (RLIMIT_FSIZE) in bytes, UINT64_MAX for none.
uint64_t qvsFileSizeLimit() noexcept;

// Reserves the file's blocks up to at least `end` (in steps of 64 MB, never
// past `limit`) when `reserved` is below it, so that the writes that follow
// fill blocks that exist (much faster for the page cache); extends the file
// size. `reserved` is the end reserved so far; after a failure it is
// UINT64_MAX and nothing more is tried. Answers whether the space is there.
bool qvsReserveAhead(int fd, uint64_t end, uint64_t& reserved, uint64_t limit) noexcept;

// Creates a new file beside `targetUtf8`, named after it with a random
// suffix and `ending` (O_EXCL: nothing existing is ever reused), opened with
// `flags` (O_WRONLY or O_RDWR) and `mode` less the umask. Answers the
// descriptor and its name, or -1.
int qvsCreateBeside(const std::string& targetUtf8, const char* ending, int flags, unsigned mode, std::string& name);

// One container to append: its cube, its level boundaries and its encoded
// columns (count * element size bytes each, element sizes as the header's
// attribute bits say; null for the columns the scan lacks).
struct QvsContainerData {
  QvVector3T<double> cubeMin;
  uint8_t edgeExponent = 0;
  uint32_t pointCount = 0;
  uint8_t levelCount = 1;
  std::array<uint32_t, kQvsMaxLevels>
      cumulative{};  // points in levels 0..L; from levelCount - 1 on taken as pointCount
  std::array<const void*, kQvsColumnCount> columns{};
};

class QvsWriter {
 public:
  QvsWriter() = default;
  ~QvsWriter();
  QvsWriter(const QvsWriter&) = delete;
  QvsWriter& operator=(const QvsWriter&) = delete;

  // Creates the temporary file in the target's folder and reserves the
  // header. The header fields that describe the body (point count, container
  // count, table offset, the long coordinate-system record) are filled by
  // commit(); every other field is the caller's, through header().
  bool open(std::wstring_view targetPath);
  OctreeFileHeader& header() noexcept { return header_; }

  // The attribute bits (header offset 72) must be final before the first
  // container: they fix the columns and their element sizes.
  bool addContainer(const QvsContainerData& container);

  // Writes the table, the long coordinate-system record when the text does
  // not fit the header (`coordinateSystem`, UTF-8 stored), then the header,
  // syncs and renames over the target. With no container, the file is the
  // header followed by one zero byte: an empty scan.
  bool commit(std::wstring_view coordinateSystem);
  void abort() noexcept;

  bool failed() const noexcept { return failed_; }
  uint64_t bytesWritten() const noexcept { return position_; }

 private:
  bool writeBytes(const void* data, size_t size) noexcept;
  bool flushBuffer() noexcept;
  void startWriteback() noexcept;
  bool pad() noexcept;

  OctreeFileHeader header_;
  std::wstring target_;
  std::string tempPathUtf8_;
  std::string targetUtf8_;
  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> table_;
  uint64_t position_ = 0;        // file offset of the next byte
  uint64_t writebackStart_ = 0;  // first byte not yet handed to the disk
  uint64_t reserved_ = 0;        // end of the blocks reserved ahead
  uint64_t sizeLimit_ = UINT64_MAX;
  uint64_t points_ = 0;
  uint32_t containers_ = 0;
  int fd_ = -1;
  bool failed_ = false;
};

}  // namespace Korveth::Nexmora::Engine
