/*
 * Holds the flock protocol that writers and sweeps share, and the sync and rename steps that put a
 * finished file in place. A writer creates a file, locks it, then checks that it still has a name,
 * because a sweep may get in between creation and lock. A sweep locks without waiting and deletes
 * only while it holds that lock. Each durable step that succeeds is reported to one process-wide
 * observer.
 */
#include "platform/filesystem/QvWorkingFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace Korveth::Nexmora::Foundation {

namespace {

std::atomic<DurableStepObserver> durableObserver{nullptr};

void report(DurableStep step, const std::string& path) {
  // Loaded once into a local, so that an observer reset to null between the test and the call is
  // not called.
  if (DurableStepObserver observer = durableObserver.load(std::memory_order_acquire)) observer(step, path);
}

// Takes the lock of `fd`, waiting for a sweep that holds it. Where the file
// system offers no locks the file goes unlocked: no sweep can lock it either.
void takeLock(int fd) {
  // Only an interruption by a signal is retried; any other error leaves the file unlocked.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

// Whether `fd` was unlinked (a sweep took its lock first and removed it).
bool unlinked(int fd) {
  struct stat st;
  // A failing fstat counts as still linked.
  return ::fstat(fd, &st) == 0 && st.st_nlink == 0;
}

}  // namespace

WorkingLock& WorkingLock::operator=(WorkingLock&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed first, or it would leak along with its lock.
    release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void WorkingLock::release() noexcept {
  // A flock belongs to the open file, not to the descriptor number: it ends when the last
  // duplicate is closed.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

WorkingLock createWorkingFile(const std::string& path, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return WorkingLock();
  takeLock(fd);
  if (unlinked(fd)) {
    ::close(fd);
    // Set after close, which may change errno itself.
    errno = EEXIST;
    return WorkingLock();
  }
  return WorkingLock(fd);
}

bool lockWorkingFile(int fd) {
  takeLock(fd);
  return !unlinked(fd);
}

bool removeUnheldEntry(int folderFd, const std::string& name, bool folder) {
  // O_NONBLOCK keeps the open from hanging on a FIFO, which the type check below then turns away.
  const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (folder ? O_DIRECTORY : 0);
  // held() only tells that the open worked here; the flock is taken further down. The object
  // closes the descriptor on every return, after the removal.
  WorkingLock entry(::openat(folderFd, name.c_str(), flags));
  if (!entry.held()) return false;
  struct stat opened, named;
  if (::fstat(entry.fd(), &opened) != 0 || (folder ? !S_ISDIR(opened.st_mode) : !S_ISREG(opened.st_mode))) return false;
  // Held by a live writer (or no locks here): left alone.
  if (::flock(entry.fd(), LOCK_EX | LOCK_NB) != 0) return false;
  // The name must still be the entry locked.
  if (::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != opened.st_dev ||
      named.st_ino != opened.st_ino)
    return false;
  return folder ? removeTree(folderFd, name.c_str(), 0) : ::unlinkat(folderFd, name.c_str(), 0) == 0;
}

FolderStream openFolderStream(int fd) noexcept {
  // closedir closes its descriptor, so the stream gets a duplicate. Both share one read position.
  const int own = ::dup(fd);
  if (own < 0) return FolderStream();
  FolderStream stream(::fdopendir(own));
  if (!stream) ::close(own);
  return stream;
}

bool removeTree(int parent, const char* name, int depth) {
  if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return true;
  // Unlinking a folder fails with EISDIR on Linux and with EPERM on other systems; only then is
  // the entry opened as a folder.
  if (errno != EISDIR && errno != EPERM) return false;
  // Each level keeps a folder open and a stack frame in use, so the depth is bounded.
  if (depth > 4096) return false;
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  const FolderStream dir(::fdopendir(fd));
  if (!dir) {
    ::close(fd);
    return false;
  }
  // Read all names first: removing entries while reading a folder may skip some.
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir.get())) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.emplace_back(entry->d_name);
  }
  bool ok = true;
  // The recursive call stands before "&& ok", so the remaining children are still removed after
  // one has failed.
  for (const std::string& child : names) ok = removeTree(::dirfd(dir.get()), child.c_str(), depth + 1) && ok;
  if (!ok) return false;
  return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

bool syncFileData(int fd, const std::string& path) {
  if (::fsync(fd) != 0) return false;
  report(DurableStep::FileSynced, path);
  return true;
}

void syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  if (::fsync(fd) == 0) report(DurableStep::FolderSynced, folder);
  ::close(fd);
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // Without this case "/a" would give an empty folder name instead of "/".
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool renameDurably(const std::string& from, const std::string& to) {
  // The data of `from` are not synced here: the caller runs syncFileData first, or the new name
  // could outlive a power loss without its content.
  if (::rename(from.c_str(), to.c_str()) != 0) return false;
  report(DurableStep::Renamed, to);
  const std::string target = folderOf(to);
  syncFolder(target);
  const std::string source = folderOf(from);
  // Compared as text: two spellings of one folder only cost a second sync.
  if (source != target) syncFolder(source);
  return true;
}

void setDurableStepObserver(DurableStepObserver observer) {
  durableObserver.store(observer, std::memory_order_release);
}

}  // namespace Korveth::Nexmora::Foundation
