#pragma once
// Working files and folders, and how a finished file is put in place.
//
// A working file (a temporary file a writer renames over its target once
// complete, a staged package) and a working folder (a package record's
// temporary folder) hold an exclusive flock from their creation until they are
// renamed into place or removed. A process that dies leaves them without a
// holder, which is how a later sweep tells them from the files of a live
// writer: it removes only what it can lock itself. Where the file system has
// no flock, neither side can lock, and nothing is ever swept.
//
// Every writer that replaces a file makes the change durable in one order:
// the new file's data are synced, the file is renamed into place, then the
// folder holding the new name is synced, so that after a power loss the target
// holds its old or its new content, never a name without its data.
#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Korveth::Nexmora::Foundation {

// A folder stream, closed on every way out (also when collecting its names
// runs out of memory).
struct FolderStreamClose {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using FolderStream = std::unique_ptr<DIR, FolderStreamClose>;
// The stream of the folder open at `fd`, on a descriptor of its own (`fd`
// stays the caller's); null when it cannot be opened.
FolderStream openFolderStream(int fd) noexcept;

// An open descriptor holding the flock of a working file or folder; the lock
// goes with the descriptor (release, destruction).
class WorkingLock {
 public:
  WorkingLock() noexcept = default;
  explicit WorkingLock(int fd) noexcept : fd_(fd) {}
  WorkingLock(WorkingLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  WorkingLock& operator=(WorkingLock&& other) noexcept;
  WorkingLock(const WorkingLock&) = delete;
  WorkingLock& operator=(const WorkingLock&) = delete;
  ~WorkingLock() { release(); }

  int fd() const noexcept { return fd_; }
  bool held() const noexcept { return fd_ >= 0; }
  void release() noexcept;

 private:
  int fd_ = -1;
};

// Creates the new file `path` (O_EXCL, `mode` less the umask) open for writing
// and holding its lock. An invalid lock when the file cannot be made; errno is
// EEXIST when the name is taken (or was swept away while the lock was taken),
// so that callers drawing fresh names try another.
WorkingLock createWorkingFile(const std::string& path, mode_t mode);

// Takes the lock of the open working file or folder `fd`, waiting while a
// sweep holds it. False when that sweep removed it; true without a lock where
// the file system has none.
bool lockWorkingFile(int fd);

// Removes the entry `name` of the folder open as `folderFd` when it is a
// regular file (never a symbolic link) or, with `folder`, a real folder with
// everything in it, that no process holds: its lock is taken without waiting
// and kept until it is gone. True when it was removed.
bool removeUnheldEntry(int folderFd, const std::string& name, bool folder);
// Removes `name` in the folder open as `parent` with everything below it,
// never following a symbolic link (each folder is opened with O_NOFOLLOW
// relative to its parent, so a folder swapped for a link is not entered).
bool removeTree(int parent, const char* name, int depth = 0);

// ---- Durable steps ----

// Syncs the data of the open file `fd` (named `path`, for the observer).
bool syncFileData(int fd, const std::string& path);
// Syncs the folder `folder`, so that the names changed in it last; best
// effort (some file systems cannot sync a folder; the names stand anyway).
void syncFolder(const std::string& folder);
// Renames `from` over `to`, then syncs the folder of `to` (and that of `from`
// when it differs). False when the rename fails.
bool renameDurably(const std::string& from, const std::string& to);
// The folder part of a narrow path ("." for a bare name, "/" for the root).
std::string folderOf(const std::string& path);

// For tests: every durable step of the writers (a file's data synced, a
// rename into place, a folder synced) is reported here in the order taken,
// with the file, the target or the folder. Null stops the reports.
enum class DurableStep : uint8_t { FileSynced, Renamed, FolderSynced };
using DurableStepObserver = void (*)(DurableStep step, const std::string& path);
void setDurableStepObserver(DurableStepObserver observer);

}  // namespace Korveth::Nexmora::Foundation
