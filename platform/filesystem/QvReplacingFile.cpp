/*
 * Builds new content in a locked temporary file and moves it over the target with one rename. The
 * calls run in the order open, then any mix of write, writeZeros and seek, then commit. A failed
 * write or seek sets failed_, which makes later ones return false and commit refuse, so the result
 * of commit alone tells whether everything went through. An object dropped without a successful
 * commit is cleaned up by discard, which the destructor runs.
 */
#include "platform/filesystem/QvReplacingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>

#include "platform/common/QvUtf8.h"
#include "platform/filesystem/QvWorkingFiles.h"

namespace Korveth::Nexmora::Foundation {

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kTemporaryMark = ".qvtmp-";
constexpr size_t kTemporaryDigits = 12;
// Counted in bytes: the longest temporary name is 1 + 200 + 7 + 12 = 220, below the usual limit of
// 255 for a path component.
constexpr size_t kKeptNameLength = 200;

}  // namespace

std::string temporaryNameBeside(const std::string& target) {
  static std::atomic<uint64_t> counter{0};
  uint64_t mix = uint64_t(::getpid()) * 0x9E3779B97F4A7C15ull;
  mix ^= uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
  // The counter separates calls that fall in the same clock tick. The shift below folds high bits
  // into the low 48, the only ones the 12 digits use.
  mix ^= (counter.fetch_add(1, std::memory_order_relaxed) + 1) * 0xBF58476D1CE4E5B9ull;
  mix ^= mix >> 31;
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temporary = folder + "." + name.substr(0, kKeptNameLength) + std::string(kTemporaryMark);
  for (size_t i = 0; i < kTemporaryDigits; ++i) temporary += kHex[(mix >> (4 * i)) & 0xF];
  return temporary;
}

bool isTemporaryNameOf(std::string_view name, std::string_view targetName) {
  const std::string_view kept = targetName.substr(0, kKeptNameLength);
  // For the target "a.txt" the stem ".a.txt.qvtmp-" has 1 + 5 + 7 = 13 bytes, so only names of 25
  // bytes can match. Testing the size first also keeps name[0] valid for an empty name.
  const size_t stem = 1 + kept.size() + kTemporaryMark.size();
  if (name.size() != stem + kTemporaryDigits || name[0] != '.' || name.substr(1, kept.size()) != kept ||
      name.substr(1 + kept.size(), kTemporaryMark.size()) != kTemporaryMark)
    return false;
  return name.substr(stem).find_first_not_of(kHex) == std::string_view::npos;
}

ReplacingFile::~ReplacingFile() { discard(); }

void ReplacingFile::discard() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  // Unlinked before the lock is released, so no sweep can lock the file while it still has its
  // name.
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
  }
  lock_.release();
  failed_ = false;
}

bool ReplacingFile::open(std::wstring_view target) {
  discard();
  target_ = toUtf8(target);
  if (target_.empty() || target_.back() == '/') return false;
  struct stat info {};
  const bool exists = ::stat(target_.c_str(), &info) == 0;
  if (exists) {
    // Behave like opening the target for writing: a folder or a file without
    // write permission is refused.
    if (S_ISDIR(info.st_mode) || ::access(target_.c_str(), W_OK) != 0) return false;
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = temporaryNameBeside(target_);
    WorkingLock created = createWorkingFile(name, 0666);
    if (!created.held()) {
      // Only a taken name is worth another draw; any other error would meet the next name too.
      if (errno == EEXIST) continue;
      return false;
    }
    // A replaced file keeps its permission bits.
    if (exists) ::fchmod(created.fd(), info.st_mode & 07777);
    // The stream writes through its own descriptor; the lock stays with the
    // one kept until the file is renamed into place or removed.
    const int fd = ::fcntl(created.fd(), F_DUPFD_CLOEXEC, 0);
    file_ = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (file_ == nullptr) {
      // A failed fdopen leaves the descriptor open, so it is closed by hand.
      if (fd >= 0) ::close(fd);
      ::unlink(name.c_str());
      return false;
    }
    lock_ = std::move(created);
    // setvbuf must come before the first transfer on the stream.
    std::setvbuf(file_, nullptr, _IOFBF, size_t(1) << 20);
    temporary_ = std::move(name);
    return true;
  }
  return false;
}

bool ReplacingFile::write(const void* data, size_t length) {
  if (file_ == nullptr || failed_) return false;
  if (length != 0 && std::fwrite(data, 1, length, file_) != length) failed_ = true;
  return !failed_;
}

bool ReplacingFile::writeZeros(uint64_t length) {
  static const uint8_t zeros[4096] = {};
  while (length > 0) {
    // A length of 10000 goes out as 4096, 4096 and 1808 bytes.
    const size_t piece = size_t(std::min<uint64_t>(length, sizeof zeros));
    if (!write(zeros, piece)) return false;
    length -= piece;
  }
  return true;
}

bool ReplacingFile::seek(uint64_t position) {
  if (file_ == nullptr || failed_) return false;
  if (::fseeko(file_, off_t(position), SEEK_SET) != 0) failed_ = true;
  return !failed_;
}

bool ReplacingFile::commit() {
  if (file_ == nullptr) return false;
  // fsync does not see bytes still in the stdio buffer, so they are flushed first. ferror also
  // catches errors made by callers writing through stream().
  bool written = !failed_ && std::fflush(file_) == 0 && !std::ferror(file_);
  written = written && syncFileData(::fileno(file_), temporary_);
  const bool closed = std::fclose(file_) == 0;
  // Cleared at once, since discard would otherwise close the stream a second time.
  file_ = nullptr;
  if (!written || !closed || !renameDurably(temporary_, target_)) {
    discard();
    return false;
  }
  // The temporary name is gone after the rename; clearing it keeps the destructor from unlinking
  // that path.
  temporary_.clear();
  lock_.release();
  return true;
}

bool replaceFileContent(std::wstring_view target, const void* data, size_t length) {
  ReplacingFile file;
  return file.open(target) && file.write(data, length) && file.commit();
}

}  // namespace Korveth::Nexmora::Foundation
