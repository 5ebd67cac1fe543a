#pragma once
// QvMemoryMapFile: one regular file opened read-only, read either by
// positioned reads (pread, safe from several threads at once) or through a
// read-only mapping of the whole file. The descriptor and the mapping belong to
// the object and are released by its destructor.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Korveth::Nexmora::Foundation {

class QvMemoryMapFile {
 public:
  QvMemoryMapFile() noexcept = default;
  ~QvMemoryMapFile();
  QvMemoryMapFile(const QvMemoryMapFile&) = delete;
  QvMemoryMapFile& operator=(const QvMemoryMapFile&) = delete;
  QvMemoryMapFile(QvMemoryMapFile&& other) noexcept;
  QvMemoryMapFile& operator=(QvMemoryMapFile&& other) noexcept;

  // Opens `path` for reading; closes whatever was open first. Only regular
  // files are accepted (a folder, a pipe or a device is refused without
  // blocking). The size is taken once, here; the position starts at 0.
  bool createFileHandleOnlyRead(std::wstring_view path);
  bool createFileHandleOnlyReadUtf8(const std::string& utf8Path);
  void close() noexcept;

  bool isOpen() const noexcept { return fd_ >= 0; }
  // Size in bytes when opened; 0 when closed.
  uint64_t getSize() const noexcept { return size_; }
  int getFileDescriptor() const noexcept { return fd_; }

  // The sequential cursor used by read(). Positions past the end are allowed
  // (a read there fails), as with lseek.
  bool setPosition(uint64_t offset) noexcept;
  uint64_t getPosition() const noexcept { return position_; }
  // Reads exactly `count` bytes at the cursor and advances it; false (cursor
  // unchanged) when the file is closed or fewer bytes remain.
  bool read(void* destination, size_t count) noexcept;
  // Reads exactly `count` bytes at `offset` without touching the cursor; false
  // when the range does not lie inside the file. Safe to call concurrently.
  bool readAt(uint64_t offset, void* destination, size_t count) const noexcept;

  // Maps the whole file read-only (once; later calls answer the same mapping).
  // An empty file cannot be mapped: false. As with any mapping, touching pages
  // that another process has cut off the file since faults (SIGBUS); readAt
  // without a mapping fails cleanly instead.
  bool map() noexcept;
  void unmap() noexcept;
  bool isMapped() const noexcept { return mapping_ != nullptr; }
  // The mapped bytes, or null before map(); getSize() bytes long.
  const uint8_t* getData() const noexcept { return static_cast<const uint8_t*>(mapping_); }
  // A pointer to `count` mapped bytes at `offset`, or null when not mapped or
  // the range leaves the file.
  const uint8_t* getRange(uint64_t offset, uint64_t count) const noexcept;

  // Access-pattern hints for the page cache and the mapping (no effect on
  // results): random access turns read-ahead off, sequential turns it up.
  void adviseRandomAccess() const noexcept;
  void adviseSequentialAccess() const noexcept;
  // Lets the kernel drop the cached pages of the file (after a sync).
  void adviseDontNeed() const noexcept;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
  void* mapping_ = nullptr;
};

}  // namespace Korveth::Nexmora::Foundation
