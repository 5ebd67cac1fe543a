#pragma once
// The one way this library replaces a file: the new content is written to a
// temporary file beside the target (same folder, so the final rename never
// crosses a file system), flushed to disk, and renamed over the target only
// once complete; the folder is synced after the rename, so that the new name
// survives a power loss. Until then the target keeps its previous content; a
// file that is abandoned or whose commit fails is removed, so no partial file
// remains under either name. The temporary file holds its working lock while
// it exists (QvWorkingFiles.h): one left by a process that died is known as
// stale.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/filesystem/QvWorkingFiles.h"

namespace Korveth::Nexmora::Foundation {

class ReplacingFile {
 public:
  ReplacingFile() = default;
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Creates the temporary file beside `target`: with the target's permission
  // bits when it exists, else mode 0666 less the umask.
  // False when the target exists and is a folder or may not be written, when
  // its folder does not exist, or when no temporary file can be made there.
  bool open(std::wstring_view target);
  // The temporary file, open for binary writing; null before open().
  std::FILE* stream() const { return file_; }
  bool isOpen() const { return file_ != nullptr; }

  // Writes all `length` bytes; false (and the file is spoilt) otherwise.
  bool write(const void* data, size_t length);
  bool writeZeros(uint64_t length);
  // Moves the write position (for headers written after their data).
  bool seek(uint64_t position);

  // Flushes to disk, closes and renames over the target. True only when every
  // byte reached the disk and the rename succeeded; on false the target is
  // unchanged and the temporary file is gone.
  bool commit();
  // Drops the temporary file; the target stays as it was.
  void discard();

 private:
  std::string target_;
  std::string temporary_;
  std::FILE* file_ = nullptr;
  WorkingLock lock_;
  bool failed_ = false;
};

// Replaces `target` with `length` bytes at `data` through a ReplacingFile.
bool replaceFileContent(std::wstring_view target, const void* data, size_t length);

// The name of a fresh temporary file beside `target` (a hidden name in the
// same folder, cut so that it stays within one path component's limit).
std::string temporaryNameBeside(const std::string& target);
// Whether the file name `name` is one temporaryNameBeside gives for a target
// named `targetName` (both without their folder, in UTF-8).
bool isTemporaryNameOf(std::string_view name, std::string_view targetName);

}  // namespace Korveth::Nexmora::Foundation
