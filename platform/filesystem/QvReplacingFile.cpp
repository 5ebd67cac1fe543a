#include "platform/filesystem/QvReplacingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>

#include "platform/common/QvUtf8.h"

namespace Korveth::Nexmora::Foundation {

std::string temporaryNameBeside(const std::string& target) {
  static std::atomic<uint64_t> counter{0};
  uint64_t mix = uint64_t(::getpid()) * 0x9E3779B97F4A7C15ull;
  mix ^= uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
  mix ^= (counter.fetch_add(1, std::memory_order_relaxed) + 1) * 0xBF58476D1CE4E5B9ull;
  mix ^= mix >> 31;
  static constexpr char kHex[] = "0123456789abcdef";
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temporary = folder + "." + name.substr(0, 200) + ".qvtmp-";
  for (int i = 0; i < 12; ++i) temporary += kHex[(mix >> (4 * i)) & 0xF];
  return temporary;
}

ReplacingFile::~ReplacingFile() { discard(); }

void ReplacingFile::discard() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
  }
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
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    // A replaced file keeps its permission bits.
    if (exists) ::fchmod(fd, info.st_mode & 07777);
    file_ = ::fdopen(fd, "wb");
    if (file_ == nullptr) {
      ::close(fd);
      ::unlink(name.c_str());
      return false;
    }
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
  bool written = !failed_ && std::fflush(file_) == 0 && !std::ferror(file_);
  written = written && ::fsync(::fileno(file_)) == 0;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!written || !closed || ::rename(temporary_.c_str(), target_.c_str()) != 0) {
    discard();
    return false;
  }
  temporary_.clear();
  return true;
}

bool replaceFileContent(std::wstring_view target, const void* data, size_t length) {
  ReplacingFile file;
  return file.open(target) && file.write(data, length) && file.commit();
}

}  // namespace Korveth::Nexmora::Foundation
