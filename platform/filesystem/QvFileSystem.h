#pragma once
// QvFileSystem: the file and path operations of the library, as static
// functions. Paths are wide strings; they reach the operating system as UTF-8
// (toUtf8). The separator is '/'; Windows paths read from documents are turned
// into this form with nativePathFromWindowsPath first.
//
// No function throws for a file-system error: results are bool (true: done),
// an empty string, or -1, as each contract says. Nothing here reads the process
// locale; only tempPath reads an environment variable (TMPDIR).
//
// Files are never left half-written under their final name: copyFile and the
// cross-file-system rename write a temporary file beside the target and rename
// it into place, named as every replacing writer names it (QvReplacingFile.h).
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/QvBuffer.h"
#include "platform/common/QvString.h"
#include "platform/filesystem/QvWorkingFiles.h"

namespace Korveth::Nexmora::Foundation {

// A handler that serves files of its own kind of path (a host's virtual file
// system, say). Its first operation tells whether it takes a path.
class QvExternalFileProtocol {
 public:
  virtual ~QvExternalFileProtocol() = default;
  virtual bool acceptsPath(std::wstring_view path) const = 0;
};

class QvFileSystem {
 public:
  QvFileSystem() = delete;

  // ---- Queries (symbolic links are followed) ----

  // Whether something exists at the path.
  static bool exists(std::wstring_view path);
  static bool isDirectory(std::wstring_view path);
  // Whether the path is a regular file.
  static bool isFile(std::wstring_view path);
  // Size in bytes of a regular file; -1 when the path is not one.
  static int64_t fileSize(std::wstring_view path);
  // Whether the path exists and cannot be written: it has no write permission
  // bit at all (the read-only attribute, also for a privileged user), or the
  // process may not write it (access W_OK, e.g. a read-only mount). False for a
  // missing path.
  static bool isReadOnly(std::wstring_view path);
  static bool isWritable(std::wstring_view path) { return exists(path) && !isReadOnly(path); }
  // Whether files can be made in the folder: an existing folder must be a
  // writable, searchable directory; for a missing folder, the nearest existing
  // ancestor must be one (so that the folder can be created there).
  static bool canWriteDirectory(std::wstring_view folder);
  // Whether both paths exist and name the same file (device and inode).
  static bool equivalent(std::wstring_view a, std::wstring_view b);
  // Last modification time in nanoseconds since the Unix epoch; -1 when the
  // path does not exist.
  static int64_t lastWriteTime(std::wstring_view path);
  // Sets the modification time (access time untouched).
  static bool modifyLastWriteTime(std::wstring_view path, int64_t nanoseconds);

  // ---- Listing ----

  // Full paths (folder combined with each name) of the entries of `folder`,
  // without "." and "..", in the order the system lists them. With recursive,
  // the entries of subfolders follow each subfolder (symbolic links to folders
  // are listed, not entered). Empty for a missing or unreadable folder.
  static std::vector<std::wstring> list(std::wstring_view folder, bool recursive = false);
  // As list, but the names relative to `folder`.
  static std::vector<std::wstring> listFilenames(std::wstring_view folder, bool recursive = false);

  // ---- Changes ----

  // Creates the folder (mode 0777 less the umask); with recursive, its
  // missing parents too. True when the folder exists as a directory afterwards
  // (an existing one included).
  static bool createDirectory(std::wstring_view folder, bool recursive);
  // Makes a new, uniquely named folder (mode 0700, mkdtemp) below
  // <tempPath()>/<subfolder> and returns its path; empty on failure. The
  // subfolder may use '/' or '\' ("Korveth\ORVANE"). Its levels are shared by
  // every user of the machine: missing ones are created sticky and
  // world-writable (01777, like the system temporary folder), and an existing
  // one is used only when it is a real directory (not a symbolic link) that
  // root or this user owns, or that is sticky, so that no one else can move or
  // replace what is made inside it. When a level fails that check (or the
  // folder cannot be made there), the folder is made in this user's private
  // levels instead: <tempPath()>/<first level>-<uid>/<other levels>, mode
  // 0700, which must be real directories owned by this user. Another process
  // may remove an empty level while the folder is being made: the whole
  // creation is then tried once more.
  static std::wstring createTempDirectory(std::wstring_view subfolder);
  // As createTempDirectory, for a working folder: it holds its lock in
  // `lock` for as long as it is in use (QvWorkingFiles.h), and the name marks
  // it as one that removeStaleWorkingTempDirectories may remove once no
  // process holds it.
  static std::wstring createWorkingTempDirectory(std::wstring_view subfolder, WorkingLock& lock);
  // Removes a folder made by createTempDirectory(subfolder) with everything
  // in it, then the subfolder's levels that hold it, from the innermost up,
  // each only while it is empty (another user's or process's folders keep
  // them). Nothing above the subfolder's first level is removed, the
  // temporary folder itself never. A path that is not a folder directly
  // inside <tempPath()>/<subfolder> or its private form is left alone (false);
  // no symbolic link is followed. True when nothing is at `folder` afterwards.
  static bool removeTempDirectory(std::wstring_view folder, std::wstring_view subfolder);
  // Removes the working folders below <tempPath()>/<subfolder> (the shared
  // levels and this user's private ones) that no process holds (left by a
  // process that died), with their content; returns how many. Only this
  // user's folders are removed. Each level must pass the check of
  // createTempDirectory; no symbolic link is followed, folders of other kinds
  // are left alone.
  static int removeStaleWorkingTempDirectories(std::wstring_view subfolder);
  // Removes the regular files of `folder` whose names (as the system gives
  // them, UTF-8) `belongs` accepts and that no process holds (working files of
  // a writer that died); returns how many.
  static int removeStaleWorkingFiles(std::wstring_view folder,
                                     const std::function<bool(const std::string& name)>& belongs);
  // Copies a regular file: its bytes are written to a temporary file beside
  // the target, which is then renamed into place, so the target never appears
  // half-written. The copy gets the source's permission bits. Without
  // overwrite, an existing target is left alone and the call fails (also when
  // another process creates the target meanwhile). Fails when source and
  // target are the same file.
  static bool copyFile(std::wstring_view from, std::wstring_view to, bool overwrite);
  // Renames a file or folder, replacing an existing target file (or empty
  // folder) atomically. When the target is on another file system, a file is
  // copied into the target's folder under a temporary name, flushed to disk,
  // renamed over the target, and only then is the source removed; on failure
  // the source stays and the target is unchanged. Folders are not moved across
  // file systems.
  // The new name is durable: the folder that holds it is synced after the
  // rename (the data of a file are the caller's to sync before).
  static bool rename(std::wstring_view from, std::wstring_view to);
  // Moves the regular file `from` to the new name `to` (which must not exist)
  // as a working file: its data synced to disk and its lock held in `lock`
  // until the caller releases it (after renaming it into place). Across file
  // systems the data are copied into `to`, then `from` is removed. False
  // with nothing at `to` and `from` left when it cannot.
  static bool moveToWorkingFile(std::wstring_view from, std::wstring_view to, WorkingLock& lock);
  // Copies the regular file `from` into the new working file `to` (which must
  // not exist), with the source's permission bits, its data synced and its
  // lock held in `lock`. False with nothing at `to` when it cannot.
  static bool copyToWorkingFile(std::wstring_view from, std::wstring_view to, WorkingLock& lock);
  // Removes a file, a symbolic link or an empty folder. True when nothing is
  // at the path afterwards (a missing path included).
  static bool remove(std::wstring_view path);
  // Removes the path and, for a folder, everything in it. Symbolic links are
  // removed themselves, never followed, so nothing outside the tree is
  // touched. True when nothing is at the path afterwards.
  static bool removeAll(std::wstring_view path);
  // Gives the owner write permission on an existing path.
  static bool makeWritable(std::wstring_view path);

  // ---- Locations ----

  // The system temporary folder: TMPDIR when it names an absolute existing
  // folder, else "/tmp".
  static std::wstring tempPath();
  // The full path of the running executable (from /proc/self/exe); empty when unknown.
  static std::wstring executablePath();
  // The folder of the running executable; empty when unknown.
  static std::wstring executableFolderPath();
  // The process's current folder; empty when unknown.
  static std::wstring currentPath();

  // ---- Search and path conversion ----

  // The installed external file protocol, or null. None is installed in
  // this library: every path is an ordinary file-system path.
  static const QvExternalFileProtocol* externalFileProtocol() noexcept { return nullptr; }

  // Finds a file for a stored path: the path itself when it is absolute and
  // exists, else its file name (the text after the last '/' or '\', so that
  // stored Windows paths work too) in each folder in turn. True with `out` set
  // to the first existing candidate; false with `out` untouched.
  static bool findFirstExisting(std::wstring& out, std::wstring_view path, const std::vector<std::wstring>& folders);
  static bool findFirstExisting(std::wstring& out, std::wstring_view path, const QvBuffer<QvString>& folders);
  // The second half of findFirstExisting alone: the file name of `path` in
  // each folder in turn. With `pathTried` (the caller has just found nothing
  // at `path` itself), a candidate that is `path` again is not asked for.
  static bool findNameInFolders(std::wstring& out, std::wstring_view path, const std::vector<std::wstring>& folders,
                                bool pathTried = false);
  // The absolute, lexically normalised form of `path` (no "." or ".."
  // components, no repeated or trailing '/'); a relative path is taken against
  // `base` (itself made absolute against the current folder; the current
  // folder when empty). Symbolic links are not resolved and the path need not exist.
  static std::wstring canonical(std::wstring_view path, std::wstring_view base = {});
  // `path` relative to `base` (both made canonical against the current folder;
  // with baseIsFile, base names a file and its folder is used), with ".." for
  // each level up; "." when they are the same folder.
  static std::wstring makeRelative(std::wstring_view base, std::wstring_view path, bool baseIsFile);
  // The path with every '\' turned into '/'.
  static std::wstring nativePathFromWindowsPath(std::wstring_view path);

  // ---- Path text (no file-system access) ----

  // The last component: "/a/b.qvp" -> "b.qvp"; "" for a path ending in '/'.
  static std::wstring filename(std::wstring_view path);
  // The last component without its extension: "/a/b.tar.gz" -> "b.tar".
  static std::wstring basename(std::wstring_view path);
  static std::wstring lowercaseBasename(std::wstring_view path);
  // The extension of the last component with its dot: ".qvp"; "" when it has
  // none (a leading dot alone, as in ".config", starts no extension).
  static std::wstring extension(std::wstring_view path);
  static std::wstring lowercaseExtension(std::wstring_view path);
  // The path with its extension replaced by `ext` (given with or without its
  // dot; an empty one removes the extension).
  static std::wstring replaceExtension(std::wstring_view path, std::wstring_view ext);
  // The path with `ext` appended (with a dot), unless its extension already
  // is `ext`, compared without regard to case.
  static std::wstring addExtension(std::wstring_view path, std::wstring_view ext);
  // The folder part, trailing '/' ignored: "/a/b/c" and "/a/b/c/" -> "/a/b",
  // "/a" -> "/", "a" -> "".
  static std::wstring parentPath(std::wstring_view path);
  // `a` and `b` joined by one '/' (separators at the join collapse; `b` is
  // appended even when it starts with '/'). An empty side gives the other.
  static std::wstring combine(std::wstring_view a, std::wstring_view b);
  static bool isAbsolute(std::wstring_view path) { return !path.empty() && path.front() == L'/'; }
};

// For tests: while set, rename treats every target as being on another file
// system, so that the copy fallback runs on any machine.
void qvFileSystemSimulateCrossDeviceRename(bool enabled);

// Whether a level of a shared temporary subfolder may be used, from its
// lstat record: a real directory owned by root or by `user`, or sticky.
bool isUsableSharedTempLevel(mode_t mode, uid_t owner, uid_t user) noexcept;

// For tests: while set, called with the folder in which a temporary folder is
// about to be made, just before it is made there (null: none).
using QvTempFolderHook = void (*)(const std::string& base);
void qvFileSystemSetTempFolderHook(QvTempFolderHook hook);

}  // namespace Korveth::Nexmora::Foundation
