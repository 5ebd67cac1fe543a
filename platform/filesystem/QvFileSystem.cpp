#include "platform/filesystem/QvFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/common/QvUtf8.h"
#include "platform/filesystem/QvReplacingFile.h"
#include "platform/filesystem/QvWorkingFiles.h"

namespace Korveth::Nexmora::Foundation {

namespace {

std::atomic<bool> simulateCrossDevice{false};

std::string os(std::wstring_view path) { return toUtf8(path); }

bool statPath(std::wstring_view path, struct stat& st) { return !path.empty() && ::stat(os(path).c_str(), &st) == 0; }

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool copyData(int in, int out) {
  // copy_file_range first (in-kernel, reflinks where the file system can);
  // plain reads and writes where it is not supported.
  bool kernelCopy = true;
  while (kernelCopy) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EPERM) return false;
    kernelCopy = false;
  }
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[1 << 20]);
  if (!buffer) return false;
  while (true) {
    const ssize_t n = ::read(in, buffer.get(), 1 << 20);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t written = 0; written < n;) {
      const ssize_t w = ::write(out, buffer.get() + written, size_t(n - written));
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      written += w;
    }
  }
}

// A copy of a file under a temporary name beside its target, holding its
// lock until it is renamed into place (the lock goes with `lock`).
struct TemporaryCopy {
  std::string name;
  WorkingLock lock;
};

// Writes a copy of the regular file `source` to a new temporary file in the
// folder of `target` (empty name on failure, nothing left behind). With
// flush, the data reach the disk before it returns.
TemporaryCopy writeTemporaryCopy(const std::string& source, const std::string& target, bool flush) {
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  // The temporary name every replacing writer of the library uses.
  TemporaryCopy out;
  for (int attempt = 0; attempt < 16 && !out.lock.held(); ++attempt) {
    out.name = temporaryNameBeside(target);
    out.lock = createWorkingFile(out.name, 0600);
    if (!out.lock.held() && errno != EEXIST) return {};
  }
  if (!out.lock.held()) return {};
  const bool ok = copyData(in.fd, out.lock.fd()) && ::fchmod(out.lock.fd(), st.st_mode & 07777) == 0 &&
                  (!flush || syncFileData(out.lock.fd(), out.name));
  if (!ok) {
    ::unlink(out.name.c_str());
    return {};
  }
  return out;
}

void listInto(const std::wstring& folder, const std::wstring& relative, bool recursive, bool names,
              std::vector<std::wstring>& out, int depth) {
  const std::wstring full = relative.empty() ? folder : QvFileSystem::combine(folder, relative);
  const FolderStream stream(::opendir(os(full).c_str()));
  if (!stream) return;
  DIR* dir = stream.get();
  while (dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    const std::wstring name = fromUtf8(entry->d_name);
    const std::wstring rel = relative.empty() ? name : relative + L"/" + name;
    out.push_back(names ? rel : QvFileSystem::combine(folder, rel));
    if (!recursive) continue;
    bool isDir = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      isDir = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (isDir) {
      if (depth < 4096) listInto(folder, rel, recursive, names, out, depth + 1);
    }
  }
}

std::wstring dotted(std::wstring_view ext) {
  if (ext.empty() || ext.front() == L'.') return std::wstring(ext);
  return L"." + std::wstring(ext);
}

std::wstring lower(std::wstring text) { return QvString(std::move(text)).toLower().str(); }

std::vector<std::wstring_view> components(std::wstring_view path) {
  std::vector<std::wstring_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == L'/') ++i;
    const size_t start = i;
    while (i < path.size() && path[i] != L'/') ++i;
    if (i > start) parts.push_back(path.substr(start, i - start));
  }
  return parts;
}

// Lexical normal form of an absolute path.
std::wstring normalizeAbsolute(std::wstring_view path) {
  std::vector<std::wstring_view> kept;
  for (std::wstring_view part : components(path)) {
    if (part == L".") continue;
    if (part == L"..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  if (kept.empty()) return L"/";
  std::wstring out;
  for (std::wstring_view part : kept) {
    out += L'/';
    out += part;
  }
  return out;
}

}  // namespace

void qvFileSystemSimulateCrossDeviceRename(bool enabled) { simulateCrossDevice.store(enabled); }

bool QvFileSystem::exists(std::wstring_view path) {
  struct stat st;
  return statPath(path, st);
}

bool QvFileSystem::isDirectory(std::wstring_view path) {
  struct stat st;
  return statPath(path, st) && S_ISDIR(st.st_mode);
}

bool QvFileSystem::isFile(std::wstring_view path) {
  struct stat st;
  return statPath(path, st) && S_ISREG(st.st_mode);
}

int64_t QvFileSystem::fileSize(std::wstring_view path) {
  struct stat st;
  return statPath(path, st) && S_ISREG(st.st_mode) ? int64_t(st.st_size) : -1;
}

bool QvFileSystem::isReadOnly(std::wstring_view path) {
  struct stat st;
  if (!statPath(path, st)) return false;
  if ((st.st_mode & 0222) == 0) return true;
  if (::access(os(path).c_str(), W_OK) == 0) return false;
  return errno == EACCES || errno == EROFS || errno == EPERM || errno == ETXTBSY;
}

bool QvFileSystem::canWriteDirectory(std::wstring_view folder) {
  if (folder.empty()) return false;
  std::wstring probe = canonical(folder);
  while (!exists(probe)) {
    if (probe == L"/") return false;
    probe = parentPath(probe);
  }
  return isDirectory(probe) && ::access(os(probe).c_str(), W_OK | X_OK) == 0;
}

bool QvFileSystem::equivalent(std::wstring_view a, std::wstring_view b) {
  struct stat sa, sb;
  return statPath(a, sa) && statPath(b, sb) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int64_t QvFileSystem::lastWriteTime(std::wstring_view path) {
  struct stat st;
  if (!statPath(path, st)) return -1;
  return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

bool QvFileSystem::modifyLastWriteTime(std::wstring_view path, int64_t nanoseconds) {
  if (path.empty()) return false;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
  times[1].tv_nsec = static_cast<long>(nanoseconds % 1000000000);
  if (times[1].tv_nsec < 0) {
    times[1].tv_nsec += 1000000000;
    times[1].tv_sec -= 1;
  }
  return ::utimensat(AT_FDCWD, os(path).c_str(), times, 0) == 0;
}

std::vector<std::wstring> QvFileSystem::list(std::wstring_view folder, bool recursive) {
  std::vector<std::wstring> out;
  if (!folder.empty()) listInto(std::wstring(folder), {}, recursive, false, out, 0);
  return out;
}

std::vector<std::wstring> QvFileSystem::listFilenames(std::wstring_view folder, bool recursive) {
  std::vector<std::wstring> out;
  if (!folder.empty()) listInto(std::wstring(folder), {}, recursive, true, out, 0);
  return out;
}

bool QvFileSystem::createDirectory(std::wstring_view folder, bool recursive) {
  if (folder.empty()) return false;
  const std::string path = os(folder);
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  if (errno == EEXIST) return isDirectory(folder);
  if (errno != ENOENT || !recursive) return false;
  // Make each missing level from the top down.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    if (path[i - 1] == '/') continue;
    const std::string level = path.substr(0, i);
    if (::mkdir(level.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  return isDirectory(folder);
}

namespace {

// The mkdtemp pattern of package records' working folders (locked while in
// use); other temporary folders use the plain one and are never swept.
constexpr const char kWorkingFolderPrefix[] = "qvwork-";

std::atomic<QvTempFolderHook> tempFolderHook{nullptr};

// The levels of a subfolder of the temporary folder ("Korveth\ORVANE" or
// "Korveth/ORVANE"); false for a level ".." (it would leave the folder).
bool temporaryLevels(std::wstring_view subfolder, std::vector<std::string>& out) {
  std::wstring levels(subfolder);
  for (wchar_t& c : levels)
    if (c == L'\\') c = L'/';
  for (std::wstring_view level : components(levels)) {
    if (level == L".") continue;
    if (level == L"..") return false;
    out.push_back(os(level));
  }
  return true;
}

// The two places of a subfolder's levels: shared by every user, or this
// user's own (the first level named "<level>-<uid>").
enum class TempLayout { Shared, Private };

struct TempPlace {
  TempLayout layout;
  std::vector<std::string> names;
};

// The places of a subfolder's levels in the order they are tried: the shared
// ones, then this user's own (none for an empty subfolder: the temporary
// folder itself is the only place then).
std::vector<TempPlace> temporaryPlaces(const std::vector<std::string>& levels) {
  std::vector<TempPlace> places{{TempLayout::Shared, levels}};
  if (levels.empty()) return places;
  places.push_back({TempLayout::Private, levels});
  places.back().names.front() += "-" + std::to_string(::geteuid());
  return places;
}

bool usableLevel(const struct stat& st, TempLayout layout) {
  const uid_t me = ::geteuid();
  if (layout == TempLayout::Shared) return isUsableSharedTempLevel(st.st_mode, st.st_uid, me);
  return S_ISDIR(st.st_mode) && st.st_uid == me;
}

// Opens the level `name` of the folder open as `parent` without following a
// link (giving it `mode` first when not 0, for a level just made), when it
// passes the check of its layout; an invalid descriptor with `error` set
// otherwise (EPERM for a level that fails the check).
WorkingLock openLevel(int parent, const std::string& name, TempLayout layout, int& error, mode_t mode = 0) {
  WorkingLock level(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (level.held() && mode != 0) ::fchmod(level.fd(), mode);
  if (!level.held() || ::fstat(level.fd(), &st) != 0) {
    error = errno;
    return WorkingLock();
  }
  if (!usableLevel(st, layout)) {
    error = EPERM;
    return WorkingLock();
  }
  // This user's own levels admit no one else, whatever mode they were given.
  if (layout == TempLayout::Private && (st.st_mode & 07777) != 0700) ::fchmod(level.fd(), 0700);
  return level;
}

// Makes the missing levels of <tempPath()>/<levels> in the layout (shared
// ones 01777, private ones 0700: the mode is set after mkdir, which the umask
// cuts) and checks each one; the full path, or empty with `error` set.
std::string makeTemporaryBase(const std::vector<std::string>& levels, TempLayout layout, int& error) {
  std::string current = os(QvFileSystem::tempPath());
  WorkingLock folder(::open(current.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.held()) {
    error = errno;
    return {};
  }
  const mode_t mode = layout == TempLayout::Shared ? 01777 : 0700;
  for (const std::string& name : levels) {
    const bool made = ::mkdirat(folder.fd(), name.c_str(), mode) == 0;
    if (!made && errno != EEXIST) {
      error = errno;
      return {};
    }
    folder = openLevel(folder.fd(), name, layout, error, made ? mode : 0);
    if (!folder.held()) return {};
    if (current.back() != '/') current += '/';
    current += name;
  }
  return current;
}

// Makes a folder with `makeLeaf(base, error)` in the subfolder's shared
// levels, or in this user's private ones when the shared levels cannot be
// used or the folder cannot be made there. A level removed by another process
// meanwhile (ENOENT) makes the whole creation run once more.
template <class MakeLeaf>
std::wstring makeInTemporaryLevels(std::wstring_view subfolder, MakeLeaf&& makeLeaf) {
  std::vector<std::string> levels;
  if (!temporaryLevels(subfolder, levels)) return {};
  for (const auto& [layout, names] : temporaryPlaces(levels)) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      int error = 0;
      const std::string base = makeTemporaryBase(names, layout, error);
      std::string made;
      if (!base.empty()) {
        if (QvTempFolderHook hook = tempFolderHook.load(std::memory_order_acquire)) hook(base);
        made = makeLeaf(base, error);
      }
      if (!made.empty()) return fromUtf8(made);
      if (error != ENOENT) break;
    }
  }
  return {};
}

}  // namespace

bool isUsableSharedTempLevel(mode_t mode, uid_t owner, uid_t user) noexcept {
  return S_ISDIR(mode) && (owner == 0 || owner == user || (mode & S_ISVTX) != 0);
}

void qvFileSystemSetTempFolderHook(QvTempFolderHook hook) { tempFolderHook.store(hook, std::memory_order_release); }

std::wstring QvFileSystem::createTempDirectory(std::wstring_view subfolder) {
  return makeInTemporaryLevels(subfolder, [](const std::string& base, int& error) {
    std::string pattern = base + "/qv-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) return pattern;
    error = errno;
    return std::string();
  });
}

std::wstring QvFileSystem::createWorkingTempDirectory(std::wstring_view subfolder, WorkingLock& lock) {
  lock.release();
  return makeInTemporaryLevels(subfolder, [&lock](const std::string& base, int& error) {
    for (int attempt = 0; attempt < 16; ++attempt) {
      std::string pattern = base + "/" + kWorkingFolderPrefix + "XXXXXX";
      if (::mkdtemp(pattern.data()) == nullptr) {
        error = errno;
        return std::string();
      }
      // A sweep of another save may find the new folder before it is locked
      // and remove it, before it is opened here or before the lock is taken:
      // a fresh one is made then.
      WorkingLock held(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!held.held()) {
        if (errno == ENOENT) continue;
        error = errno;
        ::rmdir(pattern.c_str());
        return std::string();
      }
      if (lockWorkingFile(held.fd())) {
        lock = std::move(held);
        return pattern;
      }
    }
    error = EEXIST;
    return std::string();
  });
}

namespace {

// The levels of a layout opened from the temporary folder down, each below
// the one before without following a link and checked: opened[0] is the
// temporary folder, opened[i + 1] the level names[i]. Stops at the first
// level that is missing or fails its check (`error` tells which).
std::vector<WorkingLock> openTemporaryLevels(const std::vector<std::string>& names, TempLayout layout, int& error) {
  std::vector<WorkingLock> opened;
  WorkingLock temp(::open(os(QvFileSystem::tempPath()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!temp.held()) {
    error = errno;
    return opened;
  }
  opened.push_back(std::move(temp));
  for (const std::string& name : names) {
    WorkingLock next = openLevel(opened.back().fd(), name, layout, error);
    if (!next.held()) break;
    opened.push_back(std::move(next));
  }
  return opened;
}

}  // namespace

bool QvFileSystem::removeTempDirectory(std::wstring_view folder, std::wstring_view subfolder) {
  std::vector<std::string> levels;
  if (!isAbsolute(folder) || !temporaryLevels(subfolder, levels)) return false;
  const std::wstring path = normalizeAbsolute(folder);
  const std::wstring parent = parentPath(path);
  const std::string leaf = os(filename(path));
  if (leaf.empty()) return false;
  const std::wstring temp = tempPath();
  for (const auto& [layout, names] : temporaryPlaces(levels)) {
    std::wstring base = temp;
    for (const std::string& name : names) base = combine(base, fromUtf8(name));
    if (normalizeAbsolute(base) != parent) continue;
    int error = 0;
    const std::vector<WorkingLock> opened = openTemporaryLevels(names, layout, error);
    if (opened.size() != names.size() + 1) return !opened.empty() && error == ENOENT;  // no level, no folder
    if (!removeTree(opened.back().fd(), leaf.c_str())) return false;
    // The levels go from the innermost up while they are empty; rmdir
    // refuses a level that still holds anything.
    for (size_t i = names.size(); i > 0; --i)
      if (::unlinkat(opened[i - 1].fd(), names[i - 1].c_str(), AT_REMOVEDIR) != 0) break;
    return true;
  }
  return false;
}

int QvFileSystem::removeStaleWorkingTempDirectories(std::wstring_view subfolder) {
  std::vector<std::string> levels;
  if (!temporaryLevels(subfolder, levels)) return 0;
  const uid_t me = ::geteuid();
  int removed = 0;
  for (const auto& [layout, names] : temporaryPlaces(levels)) {
    int error = 0;
    const std::vector<WorkingLock> opened = openTemporaryLevels(names, layout, error);
    if (opened.size() != names.size() + 1) continue;
    const int folder = opened.back().fd();
    std::vector<std::string> stale;
    if (const FolderStream dir = openFolderStream(folder)) {
      while (dirent* entry = ::readdir(dir.get())) {
        if (std::strncmp(entry->d_name, kWorkingFolderPrefix, sizeof kWorkingFolderPrefix - 1) != 0) continue;
        // Other users' working folders in the shared levels are theirs to sweep.
        struct stat st;
        if (::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid == me)
          stale.emplace_back(entry->d_name);
      }
    }
    for (const std::string& name : stale) removed += removeUnheldEntry(folder, name, true) ? 1 : 0;
  }
  return removed;
}

int QvFileSystem::removeStaleWorkingFiles(std::wstring_view folder,
                                          const std::function<bool(const std::string& name)>& belongs) {
  if (folder.empty()) return 0;
  WorkingLock dir(::open(os(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.held()) return 0;
  std::vector<std::string> names;
  if (const FolderStream listing = openFolderStream(dir.fd())) {
    while (dirent* entry = ::readdir(listing.get())) {
      if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
      if (belongs(entry->d_name)) names.emplace_back(entry->d_name);
    }
  }
  int removed = 0;
  for (const std::string& name : names) removed += removeUnheldEntry(dir.fd(), name, false) ? 1 : 0;
  return removed;
}

bool QvFileSystem::copyFile(std::wstring_view from, std::wstring_view to, bool overwrite) {
  if (from.empty() || to.empty()) return false;
  struct stat source, target;
  if (!statPath(from, source) || !S_ISREG(source.st_mode)) return false;
  const bool targetExists = statPath(to, target);
  if (targetExists && (!overwrite || (target.st_dev == source.st_dev && target.st_ino == source.st_ino))) return false;
  if (targetExists && S_ISDIR(target.st_mode)) return false;
  const std::string destination = os(to);
  const TemporaryCopy temporary = writeTemporaryCopy(os(from), destination, false);
  if (temporary.name.empty()) return false;
  if (overwrite) {
    if (::rename(temporary.name.c_str(), destination.c_str()) == 0) return true;
    ::unlink(temporary.name.c_str());
    return false;
  }
  // Never replace a target that appeared meanwhile.
  if (::renameat2(AT_FDCWD, temporary.name.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) return true;
  const bool placed = (errno == EINVAL || errno == ENOSYS) && ::link(temporary.name.c_str(), destination.c_str()) == 0;
  ::unlink(temporary.name.c_str());
  return placed;
}

bool QvFileSystem::rename(std::wstring_view from, std::wstring_view to) {
  if (from.empty() || to.empty()) return false;
  const std::string source = os(from);
  const std::string destination = os(to);
  if (!simulateCrossDevice.load(std::memory_order_relaxed)) {
    if (renameDurably(source, destination)) return true;
    if (errno != EXDEV) return false;
  }
  // Another file system: copy beside the target, flush, rename into place,
  // then remove the source.
  struct stat st, target;
  if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (::stat(destination.c_str(), &target) == 0) {
    if (S_ISDIR(target.st_mode)) return false;
    if (target.st_dev == st.st_dev && target.st_ino == st.st_ino) return true;  // one file: nothing to do
  }
  const TemporaryCopy temporary = writeTemporaryCopy(source, destination, true);
  if (temporary.name.empty()) return false;
  if (!renameDurably(temporary.name, destination)) {
    ::unlink(temporary.name.c_str());
    return false;
  }
  return ::unlink(source.c_str()) == 0 || errno == ENOENT;
}

namespace {

// Copies the open regular file `in` (its status `st`) into the new working
// file `to`, which gets its permission bits, its data synced and its folder
// synced; nothing is left at `to` on failure.
bool copyIntoWorkingFile(int in, const struct stat& st, const std::string& to, WorkingLock& lock) {
  WorkingLock copy = createWorkingFile(to, st.st_mode & 07777);
  if (!copy.held()) return false;
  if (::lseek(in, 0, SEEK_SET) != 0 || !copyData(in, copy.fd()) || ::fchmod(copy.fd(), st.st_mode & 07777) != 0 ||
      !syncFileData(copy.fd(), to)) {
    ::unlink(to.c_str());
    return false;
  }
  syncFolder(folderOf(to));
  lock = std::move(copy);
  return true;
}

}  // namespace

bool QvFileSystem::moveToWorkingFile(std::wstring_view from, std::wstring_view to, WorkingLock& lock) {
  lock.release();
  if (from.empty() || to.empty()) return false;
  const std::string source = os(from);
  const std::string destination = os(to);
  WorkingLock held(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!held.held() || ::fstat(held.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The lock is taken on the source: it goes with the file through a rename.
  if (!lockWorkingFile(held.fd()) || !syncFileData(held.fd(), source)) return false;
  if (!simulateCrossDevice.load(std::memory_order_relaxed)) {
    bool moved = ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0;
    if (!moved && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without the no-replace rename: a plain one, when the
      // new name is still free.
      struct stat existing;
      if (::lstat(destination.c_str(), &existing) == 0) return false;
      moved = ::rename(source.c_str(), destination.c_str()) == 0;
    }
    if (moved) {
      syncFolder(folderOf(destination));
      lock = std::move(held);
      return true;
    }
    if (errno != EXDEV) return false;
  }
  // Another file system: the data are copied into the new file, which holds
  // its own lock from its creation.
  if (!copyIntoWorkingFile(held.fd(), st, destination, lock)) return false;
  ::unlink(source.c_str());
  return true;
}

bool QvFileSystem::copyToWorkingFile(std::wstring_view from, std::wstring_view to, WorkingLock& lock) {
  lock.release();
  if (from.empty() || to.empty()) return false;
  Fd in(::open(os(from).c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return copyIntoWorkingFile(in.fd, st, os(to), lock);
}

bool QvFileSystem::remove(std::wstring_view path) {
  if (path.empty()) return false;
  const std::string p = os(path);
  if (::unlink(p.c_str()) == 0 || errno == ENOENT) return true;
  if (errno != EISDIR && errno != EPERM) return false;
  return ::rmdir(p.c_str()) == 0 || errno == ENOENT;
}

bool QvFileSystem::removeAll(std::wstring_view path) {
  if (path.empty()) return false;
  return removeTree(AT_FDCWD, os(path).c_str());
}

bool QvFileSystem::makeWritable(std::wstring_view path) {
  struct stat st;
  return statPath(path, st) && ::chmod(os(path).c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

std::wstring QvFileSystem::tempPath() {
  const char* dir = std::getenv("TMPDIR");
  if (dir != nullptr && dir[0] == '/') {
    struct stat st;
    if (::stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) return normalizeAbsolute(fromUtf8(dir));
  }
  return L"/tmp";
}

std::wstring QvFileSystem::executablePath() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0 || n >= ssize_t(sizeof buffer)) return {};
  return fromUtf8(std::string_view(buffer, size_t(n)));
}

std::wstring QvFileSystem::executableFolderPath() {
  const std::wstring path = executablePath();
  return path.empty() ? path : parentPath(path);
}

std::wstring QvFileSystem::currentPath() {
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) == nullptr) return {};
  return fromUtf8(buffer);
}

bool QvFileSystem::findFirstExisting(std::wstring& out, std::wstring_view path,
                                     const std::vector<std::wstring>& folders) {
  const bool absolute = isAbsolute(path);
  if (absolute && exists(path)) {
    out = path;
    return true;
  }
  return findNameInFolders(out, path, folders, absolute);
}

bool QvFileSystem::findNameInFolders(std::wstring& out, std::wstring_view path,
                                     const std::vector<std::wstring>& folders, bool pathTried) {
  const size_t cut = path.find_last_of(L"/\\");
  const std::wstring_view name = cut == std::wstring_view::npos ? path : path.substr(cut + 1);
  if (name.empty()) return false;
  for (const std::wstring& folder : folders) {
    if (folder.empty()) continue;
    std::wstring candidate = combine(folder, name);
    if (pathTried && candidate == path) continue;
    if (exists(candidate)) {
      out = std::move(candidate);
      return true;
    }
  }
  return false;
}

bool QvFileSystem::findFirstExisting(std::wstring& out, std::wstring_view path, const QvBuffer<QvString>& folders) {
  std::vector<std::wstring> list;
  list.reserve(folders.size());
  for (const QvString& folder : folders) list.push_back(folder.str());
  return findFirstExisting(out, path, list);
}

std::wstring QvFileSystem::canonical(std::wstring_view path, std::wstring_view base) {
  if (path.empty()) return {};
  if (isAbsolute(path)) return normalizeAbsolute(path);
  // The working folder is asked for only when the base does not name the root
  // itself (a project's scans resolve against its absolute folder).
  if (!base.empty() && isAbsolute(base)) return normalizeAbsolute(combine(base, path));
  std::wstring root = currentPath();
  if (root.empty()) root = L"/";
  if (!base.empty()) root = combine(root, base);
  return normalizeAbsolute(combine(root, path));
}

std::wstring QvFileSystem::makeRelative(std::wstring_view base, std::wstring_view path, bool baseIsFile) {
  if (path.empty()) return {};
  std::wstring from = canonical(base.empty() ? std::wstring_view(L".") : base);
  if (baseIsFile) from = parentPath(from);
  const std::wstring to = canonical(path);
  const std::vector<std::wstring_view> a = components(from);
  const std::vector<std::wstring_view> b = components(to);
  size_t common = 0;
  while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
  std::wstring out;
  for (size_t i = common; i < a.size(); ++i) out += out.empty() ? L".." : L"/..";
  for (size_t i = common; i < b.size(); ++i) {
    if (!out.empty()) out += L'/';
    out += b[i];
  }
  return out.empty() ? L"." : out;
}

std::wstring QvFileSystem::nativePathFromWindowsPath(std::wstring_view path) {
  std::wstring out(path);
  for (wchar_t& c : out)
    if (c == L'\\') c = L'/';
  return out;
}

std::wstring QvFileSystem::filename(std::wstring_view path) {
  const size_t slash = path.rfind(L'/');
  return std::wstring(slash == std::wstring_view::npos ? path : path.substr(slash + 1));
}

std::wstring QvFileSystem::extension(std::wstring_view path) {
  const std::wstring name = filename(path);
  if (name == L"." || name == L"..") return {};
  const size_t dot = name.rfind(L'.');
  if (dot == std::wstring::npos || dot == 0) return {};
  return name.substr(dot);
}

std::wstring QvFileSystem::basename(std::wstring_view path) {
  const std::wstring name = filename(path);
  return name.substr(0, name.size() - extension(name).size());
}

std::wstring QvFileSystem::lowercaseBasename(std::wstring_view path) { return lower(basename(path)); }

std::wstring QvFileSystem::lowercaseExtension(std::wstring_view path) { return lower(extension(path)); }

std::wstring QvFileSystem::replaceExtension(std::wstring_view path, std::wstring_view ext) {
  return std::wstring(path.substr(0, path.size() - extension(path).size())) + dotted(ext);
}

std::wstring QvFileSystem::addExtension(std::wstring_view path, std::wstring_view ext) {
  const std::wstring suffix = dotted(ext);
  if (suffix.empty() || lowercaseExtension(path) == lower(suffix)) return std::wstring(path);
  return std::wstring(path) + suffix;
}

std::wstring QvFileSystem::parentPath(std::wstring_view path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == L'/') --end;
  path = path.substr(0, end);
  const size_t slash = path.rfind(L'/');
  if (slash == std::wstring_view::npos) return {};
  size_t cut = slash;
  while (cut > 0 && path[cut - 1] == L'/') --cut;
  return cut == 0 ? L"/" : std::wstring(path.substr(0, cut));
}

std::wstring QvFileSystem::combine(std::wstring_view a, std::wstring_view b) {
  if (a.empty()) return std::wstring(b);
  if (b.empty()) return std::wstring(a);
  size_t end = a.size();
  while (end > 0 && a[end - 1] == L'/') --end;
  size_t start = 0;
  while (start < b.size() && b[start] == L'/') ++start;
  std::wstring out(a.substr(0, end));
  out += L'/';
  out += b.substr(start);
  return out;
}

}  // namespace Korveth::Nexmora::Foundation
