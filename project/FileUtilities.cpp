/*
 * Moves bytes between files, ZIP archives and memory, with small helpers for text formatting and
 * for finding the running executable. Archive work goes through minizip, whose handle keeps a
 * cursor on a current entry. Extraction takes two passes over that cursor: planExtraction checks
 * the whole directory and records a plan, then rewinds, and extractZipArchiveChecked walks the
 * entries again in step with that plan, passing file entries to extractCurrentEntry. The order
 * matters, because the plan's paths and sizes belong to the entry at the same position. Failures
 * of files and archives come back as result values or stream state.
 */
#include "project/FileUtilities.h"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <string_view>

#include "platform/common/QvUtf8.h"

namespace Korveth::Nexmora::Foundation {

// Opening at the end (ate) lets tellg give the file's length without reading it; the position then
// goes back to the start for the first read.
BinaryFileSource::BinaryFileSource(const std::wstring& path)
    : stream_(std::make_unique<std::ifstream>(toUtf8(path), std::ios::binary | std::ios::ate)) {
  if (stream_->is_open()) {
    size_ = static_cast<int64_t>(stream_->tellg());
    stream_->seekg(0);
  } else {
    size_ = -1;
  }
}

BinaryFileSource::~BinaryFileSource() = default;

std::streampos BinaryFileSource::tell() { return stream_->tellg(); }
// A seek starts afresh: a failed read before it does not fail the reads after it.
void BinaryFileSource::seek(std::streampos position) {
  // seekg does nothing while the stream's fail bit is set, as it is after a read past the end, so
  // the clearing must come first.
  stream_->clear();
  stream_->seekg(position);
}
// A read that meets the end early still delivers the bytes it got but sets the fail bit, so
// hasFailed then answers true.
void BinaryFileSource::read(char* buffer, std::streamsize count) { stream_->read(buffer, count); }
bool BinaryFileSource::hasFailed() { return stream_->fail() || stream_->bad() || !stream_->is_open(); }
std::streampos BinaryFileSource::size() { return std::streampos(static_cast<std::streamoff>(size_)); }

}  // namespace Korveth::Nexmora::Foundation

namespace Korveth::Nexmora::Data {

using Foundation::toUtf8;

namespace {

// 65536 bytes per step, used in both directions; minizip takes the size as unsigned and returns
// the count read as an int, so the value must fit both.
constexpr size_t kCopyBufferSize = 1 << 16;
// Includes the terminating NUL: planExtraction refuses names of 1041 bytes or more, so the longest
// accepted name has 1040.
constexpr size_t kNameBufferSize = 1041;

struct FileCloser {
  void operator()(FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Checks an entry name and turns it into a relative path with '/' separators.
// Refuses absolute names, drives, ".." components, NULs and empty names.
bool safeEntryPath(std::string_view name, std::string& out) {
  if (name.empty() || isSeparator(name.front())) return false;
  if (name.size() >= 2 && name[1] == ':') return false;  // "C:..." drive form
  out.clear();
  size_t start = 0;
  // The loop runs once more when start equals the size, so the empty part after a trailing
  // separator ends it normally. "a\b/" becomes "a/b/": both separators turn into '/', and the
  // trailing one stays.
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !isSeparator(name[end])) ++end;
    std::string_view component = name.substr(start, end - start);
    if (component == "..") return false;
    if (component.find('\0') != std::string_view::npos) return false;
    if (component.find(':') != std::string_view::npos) return false;  // drive or stream name
    out.append(component);
    if (end < name.size()) out.push_back('/');
    start = end + 1;
  }
  return true;
}

// Compares whole components, not characters: with root "/out", the target "/out2/x" fails at
// "out2", though a plain prefix test would accept it. An empty last component, left by a root such
// as "/out/", ends the comparison. A target equal to the root is not inside.
bool isInside(const std::filesystem::path& root, const std::filesystem::path& target) {
  auto r = root.lexically_normal();
  auto t = target.lexically_normal();
  auto ri = r.begin(), ti = t.begin();
  for (; ri != r.end() && !ri->empty(); ++ri, ++ti) {
    if (ti == t.end() || *ri != *ti) return false;
  }
  return ti != t.end();
}

struct UnzCloser {
  void operator()(unzFile f) const {
    if (f != nullptr) unzClose(f);
  }
};
using UnzPtr = std::unique_ptr<void, UnzCloser>;

// One checked directory entry. The plan keeps the directory's order, duplicates included, because
// extraction matches it to the archive's cursor by position alone.
struct EntryPlan {
  std::string relative;
  bool isFolder = false;
  uint64_t declaredSize = 0;
};

// Reads and checks the whole central directory before anything is written.
ZipExtractResult planExtraction(unzFile zip, const unz_global_info64& global, const ZipExtractLimits& limits,
                                std::vector<EntryPlan>& plan) {
  // Tested before the reserve below, so the count an archive declares cannot ask for more memory
  // than the limit permits.
  if (global.number_entry > limits.maxEntries) return ZipExtractResult::Refused;
  plan.reserve(static_cast<size_t>(global.number_entry));
  uint64_t total = 0;
  if (global.number_entry == 0) return ZipExtractResult::Ok;
  if (unzGoToFirstFile(zip) != UNZ_OK) return ZipExtractResult::Damaged;
  for (uint64_t i = 0; i < global.number_entry; ++i) {
    unz_file_info64 info{};
    char name[kNameBufferSize];
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
      return ZipExtractResult::Damaged;
    // minizip cuts a name that does not fit the buffer; checking the cut form would approve a
    // different name from the stored one.
    if (info.size_filename >= kNameBufferSize) return ZipExtractResult::Refused;
    EntryPlan entry;
    // The length comes from the directory, not from a search for NUL, so safeEntryPath sees a NUL
    // inside the name.
    std::string_view view(name, info.size_filename);
    if (!safeEntryPath(view, entry.relative)) return ZipExtractResult::Refused;
    entry.isFolder = isSeparator(view.back());
    entry.declaredSize = info.uncompressed_size;
    if (!entry.isFolder) {
      // Dividing rather than multiplying avoids overflow. With the default limits an entry of 2
      // MiB is over the allowance, and 2097152 / 1100 gives 1906, so it is refused when its
      // compressed size is below 1906 bytes.
      if (info.uncompressed_size > limits.ratioAllowance &&
          info.uncompressed_size / limits.maxRatio > info.compressed_size)
        return ZipExtractResult::Refused;
      total += info.uncompressed_size;
      if (total > limits.maxTotalBytes) return ZipExtractResult::Refused;
    }
    plan.push_back(std::move(entry));
    // No step after the last entry, since minizip reports the end of the list as a non-OK code,
    // which would read as damage here.
    if (i + 1 < global.number_entry && unzGoToNextFile(zip) != UNZ_OK) return ZipExtractResult::Damaged;
  }
  // Rewinds to the first entry, where the extraction loop expects the cursor.
  return unzGoToFirstFile(zip) == UNZ_OK ? ZipExtractResult::Ok : ZipExtractResult::Damaged;
}

ZipExtractResult extractCurrentEntry(unzFile zip, const std::filesystem::path& target, uint64_t declaredSize,
                                     std::vector<char>& buffer) {
  // The entry is opened before the target, so an entry that cannot be opened does not truncate a
  // file already there.
  if (unzOpenCurrentFile(zip) != UNZ_OK) return ZipExtractResult::Damaged;
  // O_NOFOLLOW makes the open fail when the target's last component is a symbolic link. O_TRUNC
  // means that a later entry of the same name replaces the earlier one's data.
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    unzCloseCurrentFile(zip);
    return ZipExtractResult::WriteFailed;
  }
  ZipExtractResult result = ZipExtractResult::Ok;
  uint64_t written = 0;
  for (;;) {
    int n = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (n == 0) break;
    if (n < 0) { result = ZipExtractResult::Damaged; break; }
    // Counted before the write, so the file on disk never grows past the declared size, the figure
    // that planExtraction summed against the total limit.
    written += static_cast<uint64_t>(n);
    // More data than the directory declares: a forged size.
    if (written > declaredSize) { result = ZipExtractResult::Damaged; break; }
    const char* p = buffer.data();
    size_t left = static_cast<size_t>(n);
    // write may take fewer bytes than asked; the loop goes on with the rest and repeats a call
    // that a signal interrupted.
    while (left > 0) {
      ssize_t w = ::write(fd, p, left);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) { result = ZipExtractResult::WriteFailed; break; }
      p += w;
      left -= static_cast<size_t>(w);
    }
    if (result != ZipExtractResult::Ok) break;
  }
  // close can report a write error that was held back until now; it counts only when no earlier
  // failure is already recorded.
  if (::close(fd) != 0 && result == ZipExtractResult::Ok) result = ZipExtractResult::WriteFailed;
  // Closing the entry verifies the CRC once all of its data was read.
  int closeResult = unzCloseCurrentFile(zip);
  if (result == ZipExtractResult::Ok && (closeResult != UNZ_OK || written != declaredSize))
    result = ZipExtractResult::Damaged;
  return result;
}

}  // namespace

bool zipFileIntoArchive(const std::wstring& archive, const std::wstring& file, bool append) {
  std::error_code ec;
  const std::string archivePath = toUtf8(archive);
  if (!append && std::filesystem::exists(archivePath, ec)) std::filesystem::remove(archivePath, ec);

  std::vector<char> buffer;
  try {
    // Allocated before the archive is opened, so a failure here has no minizip handle to close.
    buffer.resize(kCopyBufferSize);
  } catch (...) {
    return false;
  }

  // The handle is a plain pointer without an owner: every return from here on must pass through
  // zipClose.
  zipFile zip = zipOpen64(archivePath.c_str(), append ? APPEND_STATUS_ADDINZIP : APPEND_STATUS_CREATE);
  if (zip == nullptr) return false;

  std::string narrow = toUtf8(file);
  // "/tmp/a.txt" gives "a.txt". A path that ends in a separator gives an empty name, which is
  // rejected below.
  size_t cut = narrow.find_last_of("/\\");
  std::string entryName = cut == std::string::npos ? narrow : narrow.substr(cut + 1);

  zip_fileinfo info{};
  // The negative window bits select raw deflate without a zlib header, the form that ZIP entries
  // hold.
  if (entryName.empty() ||
      zipOpenNewFileInZip3_64(zip, entryName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0,
                              0) != ZIP_OK) {
    zipClose(zip, nullptr);
    return false;
  }

  // When the source does not open, the copy loop is skipped but the entry and the archive are
  // still closed below, and the answer is false.
  FilePtr source(std::fopen(narrow.c_str(), "rb"));
  bool ok = source != nullptr;
  while (ok) {
    size_t n = std::fread(buffer.data(), 1, buffer.size(), source.get());
    // A short count means either the end of the file or an error, and ferror tells them apart.
    if (n < buffer.size() && std::ferror(source.get())) ok = false;
    if (n == 0) break;
    if (ok && zipWriteInFileInZip(zip, buffer.data(), static_cast<unsigned>(n)) != ZIP_OK) ok = false;
  }
  source.reset();
  // The entry must be closed before the archive. Both calls run even after a failed copy, and
  // their results count because closing still writes data.
  int closeEntry = zipCloseFileInZip(zip);
  int closeArchive = zipClose(zip, nullptr);
  return ok && closeEntry == ZIP_OK && closeArchive == ZIP_OK;
}

ZipExtractResult extractZipArchiveChecked(const std::wstring& archive, const std::wstring& destination,
                                         const ZipExtractLimits& limits) {
  if (destination.empty()) return ZipExtractResult::WriteFailed;
  UnzPtr zip(unzOpen64(toUtf8(archive).c_str()));
  if (!zip) return ZipExtractResult::Damaged;
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK) return ZipExtractResult::Damaged;

  std::vector<EntryPlan> plan;
  ZipExtractResult checked = planExtraction(zip.get(), global, limits, plan);
  if (checked != ZipExtractResult::Ok) return checked;

  std::filesystem::path root(toUtf8(destination));
  std::error_code ec;
  if (!std::filesystem::is_directory(root, ec)) {
    if (::mkdir(root.c_str(), 0700) != 0) return ZipExtractResult::WriteFailed;
  }

  std::vector<char> buffer(kCopyBufferSize);
  // The index and the archive's cursor advance together; a step that moved one without the other
  // would write an entry's data under another's name.
  for (size_t i = 0; i < plan.size(); ++i) {
    const EntryPlan& entry = plan[i];
    std::filesystem::path target = root / entry.relative;
    if (!isInside(root, target)) return ZipExtractResult::Refused;
    if (entry.isFolder) {
      if (!std::filesystem::is_directory(target, ec) && ::mkdir(target.c_str(), 0700) != 0)
        return ZipExtractResult::WriteFailed;
    } else {
      ZipExtractResult r = extractCurrentEntry(zip.get(), target, entry.declaredSize, buffer);
      if (r != ZipExtractResult::Ok) return r;
    }
    if (i + 1 < plan.size() && unzGoToNextFile(zip.get()) != UNZ_OK) return ZipExtractResult::Damaged;
  }
  return ZipExtractResult::Ok;
}

// Packs four 6-bit values into 24 bits and takes three bytes from them. "TWE=" gives 19, 22, 4 and
// 0, so the bytes are 4D 61 00; one '=' makes the result two bytes long, and the bound on o drops
// the last 00.
std::vector<uint8_t> decodeBase64(const char* text, size_t length) {
  std::vector<uint8_t> out;
  if (text == nullptr || length < 4) return out;
  size_t padding = (text[length - 1] == '=') + (text[length - 2] == '=');
  out.assign((length / 4) * 3 - padding, 0);
  auto sextet = [](unsigned char c) -> uint32_t {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return 0;
  };
  size_t o = 0;
  for (size_t i = 0; i + 4 <= length; i += 4) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) v = (v << 6) | sextet(static_cast<unsigned char>(text[i + k]));
    const uint8_t bytes[3] = {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    for (uint8_t b : bytes) {
      if (o < out.size()) out[o++] = b;
    }
  }
  return out;
}

std::wstring formatWide(const wchar_t* format, ...) {
  if (format == nullptr) return {};
  std::wstring out(64, L'\0');
  // The buffer grows 64, 256, 1024 and so on: a text of 100 characters fails at 64, fits at 256
  // and is cut to 100. The size limit of 2^26 ends the loop at the eleventh attempt.
  for (int attempt = 0; attempt < 16; ++attempt) {
    va_list args;
    // Started anew on every attempt, because vswprintf uses up the argument list.
    va_start(args, format);
    // The extra one is the string's own terminator slot, where vswprintf puts its closing NUL.
    int n = std::vswprintf(out.data(), out.size() + 1, format, args);
    va_end(args);
    if (n >= 0 && static_cast<size_t>(n) <= out.size()) {
      out.resize(static_cast<size_t>(n));
      return out;
    }
    // vswprintf reports neither the needed length nor a format error apart: grow
    // until it fits, and treat a text beyond 64 MiB characters as an error.
    if (out.size() >= (size_t(1) << 26)) break;
    out.resize(out.size() * 4);
  }
  return {};
}

std::wstring getModuleVersionString() { return L"0.0.0.0"; }

std::wstring getModulePath() {
  std::error_code ec;
  // On Linux this link names the running executable. The error_code form turns a failed lookup
  // into an empty result instead of an exception.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return Foundation::fromUtf8(p.string());
}

}  // namespace Korveth::Nexmora::Data
