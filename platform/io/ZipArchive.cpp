/*
 * Packs one file into a ZIP archive and unpacks whole archives through minizip. Extraction makes
 * two passes over the central directory: the first validates names and sizes into a plan, the
 * second walks the same entries again and writes them, so the archive's cursor and the plan's
 * index must advance together. Data moves through one heap buffer per operation in both
 * directions. Failures end an operation at once, with handles and an unfinished new archive
 * released on the way out.
 */
#include "platform/io/ZipArchive.h"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/common/QvFile.h"
#include "platform/common/QvUtf8.h"
#include "platform/filesystem/QvReplacingFile.h"

namespace Korveth::Nexmora::Data {

using Foundation::toUtf8;

namespace {

constexpr size_t kCopyBufferSize = 1 << 16;
constexpr size_t kNameBufferSize = 1041;

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Checks an entry name and turns it into a relative path with '/' separators.
// Refuses absolute names, drives, ".." components, NULs and empty names.
bool safeEntryPath(std::string_view name, std::string& out) {
  // Both tests look at the raw name, since a leading separator or a drive makes it absolute before
  // any splitting into components.
  if (name.empty() || isSeparator(name.front())) return false;
  if (name.size() >= 2 && name[1] == ':') return false;  // "C:..." drive form
  out.clear();
  size_t start = 0;
  // The bound includes name.size(), so a trailing separator yields one last empty component that
  // adds nothing: "a\b/" becomes "a/b/", still marked as a folder by its final slash.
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

// Compares whole components, not characters: for root "out", "out/a" is inside, while "outer/a"
// and "out" itself are not. A root written "out/" normalizes with an empty last component, at
// which the loop stops.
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

struct EntryPlan {
  std::string relative;
  bool isFolder = false;
  uint64_t declaredSize = 0;
};

// Reads and checks the whole central directory before anything is written.
QvStatus planExtraction(unzFile zip, const unz_global_info64& global, const ZipExtractLimits& limits,
                        std::vector<EntryPlan>& plan) {
  if (global.number_entry > limits.maxEntries) return QvStatusCode::Refused;
  plan.reserve(static_cast<size_t>(global.number_entry));
  uint64_t total = 0;
  if (global.number_entry == 0) return QvStatusCode::Ok;
  if (unzGoToFirstFile(zip) != UNZ_OK) return QvStatusCode::Corrupt;
  for (uint64_t i = 0; i < global.number_entry; ++i) {
    unz_file_info64 info{};
    char name[kNameBufferSize];
    if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
      return QvStatusCode::Corrupt;
    // minizip reports the stored length even when it had to cut the name, so 1040 bytes is the
    // longest name accepted and a longer one is refused rather than used truncated.
    if (info.size_filename >= kNameBufferSize) return QvStatusCode::Refused;
    EntryPlan entry;
    // Built from the stored length, not up to the first NUL, so that safeEntryPath sees a NUL
    // inside the name.
    std::string_view view(name, info.size_filename);
    if (!safeEntryPath(view, entry.relative)) return QvStatusCode::Refused;
    entry.isFolder = isSeparator(view.back());
    entry.declaredSize = info.uncompressed_size;
    if (!entry.isFolder) {
      // Dividing avoids the overflow that multiplying the compressed size could cause. With the
      // default limits, 11,000,000 bytes declared from 9,000 compressed gives 10,000 > 9,000 and
      // is refused; from 10,000 compressed it passes. Entries up to ratioAllowance skip the test,
      // and maxRatio must not be 0.
      if (info.uncompressed_size > limits.ratioAllowance &&
          info.uncompressed_size / limits.maxRatio > info.compressed_size)
        return QvStatusCode::Refused;
      total += info.uncompressed_size;
      if (total > limits.maxTotalBytes) return QvStatusCode::Refused;
    }
    plan.push_back(std::move(entry));
    if (i + 1 < global.number_entry && unzGoToNextFile(zip) != UNZ_OK) return QvStatusCode::Corrupt;
  }
  // Rewinds the cursor so that the extraction loop starts at the entry described by plan[0].
  return unzGoToFirstFile(zip) == UNZ_OK ? QvStatusCode::Ok : QvStatusCode::Corrupt;
}

// Expects the cursor on the entry to write and a buffer that is not empty, because a read into
// zero bytes would look like the end of the data.
QvStatus extractCurrentEntry(unzFile zip, const std::filesystem::path& target, uint64_t declaredSize,
                             std::vector<char>& buffer) {
  if (unzOpenCurrentFile(zip) != UNZ_OK) return QvStatusCode::Corrupt;
  // O_TRUNC replaces an existing file, so a later entry of the same name wins. O_NOFOLLOW makes
  // the open fail when the target's last component is a symbolic link.
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    unzCloseCurrentFile(zip);
    return QvStatusCode::WriteFailed;
  }
  QvStatus result = QvStatusCode::Ok;
  uint64_t written = 0;
  for (;;) {
    int n = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (n == 0) break;
    if (n < 0) {
      result = QvStatusCode::Corrupt;
      break;
    }
    written += static_cast<uint64_t>(n);
    // More data than the directory declares: a forged size.
    if (written > declaredSize) {
      result = QvStatusCode::Corrupt;
      break;
    }
    const char* p = buffer.data();
    size_t left = static_cast<size_t>(n);
    // write may take part of the data: if it accepts 40,000 of 65,536 bytes, the next turn offers
    // the remaining 25,536. An interrupted call is repeated without advancing.
    while (left > 0) {
      ssize_t w = ::write(fd, p, left);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        result = QvStatusCode::WriteFailed;
        break;
      }
      p += w;
      left -= static_cast<size_t>(w);
    }
    if (result != QvStatusCode::Ok) break;
  }
  // Some file systems report a failed write at close. An earlier failure keeps its own status.
  if (::close(fd) != 0 && result == QvStatusCode::Ok) result = QvStatusCode::WriteFailed;
  // Closing the entry verifies the CRC once all of its data was read.
  int closeResult = unzCloseCurrentFile(zip);
  if (result == QvStatusCode::Ok && (closeResult != UNZ_OK || written != declaredSize)) result = QvStatusCode::Corrupt;
  return result;
}

}  // namespace

bool zipFileIntoArchive(const std::wstring& archive, const std::wstring& file, bool append) {
  const std::string target = toUtf8(archive);
  if (target.empty()) return false;
  // A new archive is made beside the target and renamed over it once
  // complete, as every replacing writer does; an append extends the archive
  // where it stands.
  const std::string archivePath = append ? target : Foundation::temporaryNameBeside(target);
  // Removes the temporary archive on each return after this point. An append leaves the path null,
  // because the archive in place must survive a failure.
  struct Leftover {
    const std::string* path;
    ~Leftover() {
      if (path != nullptr) ::unlink(path->c_str());
    }
  } leftover{append ? nullptr : &archivePath};

  std::vector<char> buffer;
  try {
    buffer.resize(kCopyBufferSize);
  } catch (...) {
    return false;
  }

  // What allocates comes before the archive is opened: an exception thrown
  // while it is open would leave minizip's handle behind.
  const std::string narrow = toUtf8(file);
  const size_t cut = narrow.find_last_of("/\\");
  // "dir/a.txt" gives "a.txt"; a path ending in a separator gives an empty name, which is rejected
  // below once the archive has been closed.
  const std::string entryName = cut == std::string::npos ? narrow : narrow.substr(cut + 1);

  zipFile zip = zipOpen64(archivePath.c_str(), append ? APPEND_STATUS_ADDINZIP : APPEND_STATUS_CREATE);
  if (zip == nullptr) return false;

  zip_fileinfo info{};
  if (entryName.empty() ||
      zipOpenNewFileInZip3_64(zip, entryName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, 0) != ZIP_OK) {
    zipClose(zip, nullptr);
    return false;
  }

  // From here a failure clears ok instead of returning, so the entry and then the archive still
  // get closed.
  Foundation::QvFilePtr source(std::fopen(narrow.c_str(), "rb"));
  bool ok = source != nullptr;
  while (ok) {
    size_t n = std::fread(buffer.data(), 1, buffer.size(), source.get());
    // A short count means either the end of the file or a read error, and ferror tells them apart.
    if (n < buffer.size() && std::ferror(source.get())) ok = false;
    if (n == 0) break;
    if (ok && zipWriteInFileInZip(zip, buffer.data(), static_cast<unsigned>(n)) != ZIP_OK) ok = false;
  }
  source.reset();
  int closeEntry = zipCloseFileInZip(zip);
  int closeArchive = zipClose(zip, nullptr);
  if (!ok || closeEntry != ZIP_OK || closeArchive != ZIP_OK) return false;
  if (append) return true;
  // Comes after zipClose, which writes the central directory; renaming sooner would put an
  // incomplete archive at the target.
  if (::rename(archivePath.c_str(), target.c_str()) != 0) return false;
  leftover.path = nullptr;
  return true;
}

QvStatus extractZipArchiveChecked(const std::wstring& archive, const std::wstring& destination,
                                  const ZipExtractLimits& limits) {
  if (destination.empty()) return QvStatusCode::WriteFailed;
  UnzPtr zip(unzOpen64(toUtf8(archive).c_str()));
  if (!zip) return QvStatusCode::Corrupt;
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK) return QvStatusCode::Corrupt;

  std::vector<EntryPlan> plan;
  QvStatus checked = planExtraction(zip.get(), global, limits, plan);
  if (checked != QvStatusCode::Ok) return checked;

  std::filesystem::path root(toUtf8(destination));
  std::error_code ec;
  // An error while looking counts as "not a directory"; mkdir then decides, and fails if a plain
  // file has that name or the parent is missing.
  if (!std::filesystem::is_directory(root, ec)) {
    if (::mkdir(root.c_str(), 0700) != 0) return QvStatusCode::WriteFailed;
  }

  std::vector<char> buffer(kCopyBufferSize);
  for (size_t i = 0; i < plan.size(); ++i) {
    const EntryPlan& entry = plan[i];
    std::filesystem::path target = root / entry.relative;
    if (!isInside(root, target)) return QvStatusCode::Refused;
    if (entry.isFolder) {
      // A folder that already exists is accepted, so repeated folder entries and extraction over
      // an earlier result both work.
      if (!std::filesystem::is_directory(target, ec) && ::mkdir(target.c_str(), 0700) != 0)
        return QvStatusCode::WriteFailed;
    } else {
      QvStatus r = extractCurrentEntry(zip.get(), target, entry.declaredSize, buffer);
      if (r != QvStatusCode::Ok) return r;
    }
    // Moves on only while entries remain, since stepping past the last one returns an end-of-list
    // code that would be taken for corruption.
    if (i + 1 < plan.size() && unzGoToNextFile(zip.get()) != UNZ_OK) return QvStatusCode::Corrupt;
  }
  return QvStatusCode::Ok;
}

}  // namespace Korveth::Nexmora::Data
