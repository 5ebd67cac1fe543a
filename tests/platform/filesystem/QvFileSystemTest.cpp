/*
 * Runs the path and file functions against literal tables and against real files, and checks the
 * results through std::filesystem and direct system calls, so that the code under test is not its
 * own witness. The path tests work on text alone, apart from the ones that ask for the current
 * folder. The file tests each build a small tree in a scratch folder, act on it, and then check
 * both the answer and what is left on disk, including stray temporary files. Two tests change
 * state that outlives a single call, the TMPDIR variable and the cross-device switch, and put it
 * back at their end. The last test drives the replacing writer through commit, abandonment and
 * refusal.
 */
#include "platform/filesystem/QvFileSystem.h"
#include "platform/filesystem/QvReplacingFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/common/QvUtf8.h"
#include "support/Files.h"
#include "support/TestData.h"

using Korveth::Nexmora::Foundation::fromUtf8;
using Korveth::Nexmora::Foundation::QvBuffer;
using Korveth::Nexmora::Foundation::QvFileSystem;
using Korveth::Nexmora::Foundation::qvFileSystemSimulateCrossDeviceRename;
using Korveth::Nexmora::Foundation::QvString;
using Korveth::Nexmora::Foundation::toUtf8;

namespace fs = std::filesystem;

namespace {

// Goes through UTF-8 bytes, so a name such as "Grüße €.txt" reaches the functions as the same text
// that the test wrote to disk.
std::wstring wide(const fs::path& p) { return fromUtf8(p.string()); }

using qvtest::readFile;
using qvtest::writeFile;

// Lists direct children only, hidden ones included, so a forgotten temporary file shows up as an
// extra name. Sorted because directory_iterator promises no order. It throws when the folder does
// not exist.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Uses lstat, so a link is described itself and not its target. The mask 07777 keeps the sticky
// and set-id bits beside the nine permission bits. The failure value 0xFFFF lies above 07777 and
// therefore cannot equal a real mode.
unsigned modeOf(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
}

// None of these paths needs to exist: the answers come from the text alone.
TEST(QvFileSystemPaths, PathTextTable) {
  struct Case {
    const wchar_t* path;
    const wchar_t* filename;
    const wchar_t* basename;
    const wchar_t* extension;
    const wchar_t* parent;
  };
  // The extension starts at the last dot of the last component, so "b.tar.gz" gives ".gz" and the
  // dot in "/x.y/z" does not count. A leading dot starts no extension (".config"), while a
  // trailing one is an extension of its own ("name." gives "."). A trailing slash means an empty
  // file name, and the parent of "/a/b/" is "/a", where std::filesystem would say "/a/b". The root
  // is its own parent.
  const Case cases[] = {
      {L"/a/b/Scan.QVS", L"Scan.QVS", L"Scan", L".QVS", L"/a/b"},
      {L"/a/b.tar.gz", L"b.tar.gz", L"b.tar", L".gz", L"/a"},
      {L"rel/name", L"name", L"name", L"", L"rel"},
      {L"name.", L"name.", L"name", L".", L""},
      {L"/a/.config", L".config", L".config", L"", L"/a"},
      {L"/a/b/", L"", L"", L"", L"/a"},
      {L"/a", L"a", L"a", L"", L"/"},
      {L"/", L"", L"", L"", L"/"},
      {L"/a//b", L"b", L"b", L"", L"/a"},
      {L"/x.y/z", L"z", L"z", L"", L"/x.y"},
      {L"/a/..", L"..", L"..", L"", L"/a"},
      {L"", L"", L"", L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(toUtf8(c.path));
    EXPECT_EQ(QvFileSystem::filename(c.path), c.filename);
    EXPECT_EQ(QvFileSystem::basename(c.path), c.basename);
    EXPECT_EQ(QvFileSystem::extension(c.path), c.extension);
    EXPECT_EQ(QvFileSystem::parentPath(c.path), c.parent);
  }
  EXPECT_EQ(QvFileSystem::lowercaseExtension(L"/a/Scan.QVS"), L".qvs");
  // Lowercasing reaches beyond ASCII: Ä must become ä.
  EXPECT_EQ(QvFileSystem::lowercaseBasename(L"/a/ÄBC.e57"), L"äbc");
  EXPECT_EQ(QvFileSystem::replaceExtension(L"/a/scan.qvs", L".qvc"), L"/a/scan.qvc");
  // The dot is supplied when the caller leaves it out, and an empty extension removes the old one
  // together with its dot. The rule looks only at the first character, so "_inter18_0.temp16" also
  // gets a dot in front although it contains one further on.
  EXPECT_EQ(QvFileSystem::replaceExtension(L"/a/scan.qvs", L"qvc"), L"/a/scan.qvc");
  EXPECT_EQ(QvFileSystem::replaceExtension(L"/a/scan", L".sgp_temp"), L"/a/scan.sgp_temp");
  EXPECT_EQ(QvFileSystem::replaceExtension(L"/a.b/scan.qvs", L""), L"/a.b/scan");
  EXPECT_EQ(QvFileSystem::replaceExtension(L"/a/scan.qvs", L"_inter18_0.temp16"), L"/a/scan._inter18_0.temp16");
  EXPECT_EQ(QvFileSystem::addExtension(L"/a/project", L".qvp"), L"/a/project.qvp");
  // An extension that is already there in another case is kept as written and not doubled. In the
  // next line ".v2" is a different extension, so the new one is appended after it, not put in its
  // place.
  EXPECT_EQ(QvFileSystem::addExtension(L"/a/project.QVP", L".qvp"), L"/a/project.QVP");
  EXPECT_EQ(QvFileSystem::addExtension(L"/a/project.v2", L"qvp"), L"/a/project.v2.qvp");
  // Exactly one separator ends up between the parts. A leading slash on the second part does not
  // make it absolute, unlike operator/ of std::filesystem, which would drop "/a/" here. An empty
  // part adds no separator.
  EXPECT_EQ(QvFileSystem::combine(L"/a/", L"/b"), L"/a/b");
  EXPECT_EQ(QvFileSystem::combine(L"/a", L"b/c"), L"/a/b/c");
  EXPECT_EQ(QvFileSystem::combine(L"/", L"b"), L"/b");
  EXPECT_EQ(QvFileSystem::combine(L"", L"b"), L"b");
  EXPECT_EQ(QvFileSystem::combine(L"a", L""), L"a");
  // Only the separators change. The drive letter stays in the text, so the result is not an
  // absolute path in the POSIX sense.
  EXPECT_EQ(QvFileSystem::nativePathFromWindowsPath(L"C:\\data\\scan.qvs"), L"C:/data/scan.qvs");
  EXPECT_EQ(QvFileSystem::nativePathFromWindowsPath(L"\\\\server\\share\\x"), L"//server/share/x");
}

TEST(QvFileSystemPaths, CanonicalAndMakeRelativeTables) {
  struct CanonicalCase {
    const wchar_t* path;
    const wchar_t* base;
    const wchar_t* expected;
  };
  // Surplus ".." steps stop at the root: from "/proj/x", the path "../../../../s.qvs" uses two
  // steps to reach "/" and the other two have no effect, which gives "/s.qvs". An absolute path
  // ignores the base, and an empty path stays empty instead of becoming the base.
  const CanonicalCase canonical[] = {
      {L"/a/b/../c/./d", L"", L"/a/c/d"},
      {L"/a//b///", L"", L"/a/b"},
      {L"/../..", L"", L"/"},
      {L"scans/s1.qvs", L"/proj/x", L"/proj/x/scans/s1.qvs"},
      {L"../other/s1.qvs", L"/proj/x/", L"/proj/other/s1.qvs"},
      {L"../../../../s.qvs", L"/proj/x", L"/s.qvs"},
      {L"./s.qvs", L"/proj/./x/..", L"/proj/s.qvs"},
      {L"/abs/s.qvs", L"/proj", L"/abs/s.qvs"},
      {L"", L"/proj", L""},
  };
  for (const CanonicalCase& c : canonical) {
    SCOPED_TRACE(toUtf8(c.path));
    EXPECT_EQ(QvFileSystem::canonical(c.path, c.base), c.expected);
  }
  const std::wstring cwd = QvFileSystem::currentPath();
  ASSERT_FALSE(cwd.empty());
  // Without a base the current folder is used, and a base that is itself relative is first
  // resolved against the current folder.
  EXPECT_EQ(QvFileSystem::canonical(L"x/y"), QvFileSystem::canonical(QvFileSystem::combine(cwd, L"x/y")));
  EXPECT_EQ(QvFileSystem::canonical(L"y", L"rel"), QvFileSystem::combine(QvFileSystem::canonical(L"rel"), L"y"));

  struct RelativeCase {
    const wchar_t* base;
    const wchar_t* path;
    bool baseIsFile;
    const wchar_t* expected;
  };
  // With baseIsFile set, the last component of the base is dropped before counting. From
  // "/proj/a/b" to "/other/s.qvs" nothing is shared, so three "../" lead up to the root and
  // "other/s.qvs" follows. Both sides are normalized first, as the row with "x/.." shows, and
  // equal paths give "." and not an empty text.
  const RelativeCase relative[] = {
      {L"/proj/p.qvp", L"/proj/scans/s.qvs", true, L"scans/s.qvs"},
      {L"/proj", L"/proj/scans/s.qvs", false, L"scans/s.qvs"},
      {L"/proj/", L"/proj/s.qvs", false, L"s.qvs"},
      {L"/proj/sub/p.qvp", L"/proj/scans/s.qvs", true, L"../scans/s.qvs"},
      {L"/proj/a/b", L"/other/s.qvs", false, L"../../../other/s.qvs"},
      {L"/proj", L"/proj", false, L"."},
      {L"/proj/p.qvp", L"/proj/x/../s.qvs", true, L"s.qvs"},
      {L"/projects", L"/proj/s.qvs", false, L"../proj/s.qvs"},  // whole components, not text prefixes
      {L"/proj", L"", false, L""},
  };
  for (const RelativeCase& c : relative) {
    SCOPED_TRACE(toUtf8(std::wstring(c.base) + L" -> " + c.path));
    const std::wstring rel = QvFileSystem::makeRelative(c.base, c.path, c.baseIsFile);
    EXPECT_EQ(rel, c.expected);
    // Skips the row with the empty path. For the others, resolving the relative result against the
    // same folder must lead back to the normalized original.
    if (*c.path != 0) {
      // and back again
      const std::wstring folder = c.baseIsFile ? QvFileSystem::parentPath(c.base) : std::wstring(c.base);
      EXPECT_EQ(QvFileSystem::canonical(rel, folder), QvFileSystem::canonical(c.path));
    }
  }
}

// GoogleTest builds a new fixture object for each test, so each has a scratch folder of its own
// and the short names below cannot collide between tests.
class QvFileSystemTest : public testing::Test {
 protected:
  qvtest::ScratchDir scratch;
  std::wstring at(const std::string& name) const { return wide(scratch / name); }
};

TEST_F(QvFileSystemTest, QueriesOnFilesAndFolders) {
  writeFile(scratch / "Grüße €.txt", "12345");
  fs::create_directory(scratch / "folder");
  EXPECT_TRUE(QvFileSystem::exists(at("Grüße €.txt")));
  EXPECT_TRUE(QvFileSystem::isFile(at("Grüße €.txt")));
  EXPECT_FALSE(QvFileSystem::isDirectory(at("Grüße €.txt")));
  EXPECT_EQ(QvFileSystem::fileSize(at("Grüße €.txt")), 5);
  EXPECT_TRUE(QvFileSystem::isDirectory(at("folder")));
  // The size of a folder is -1, the same answer as for a missing path, so a caller cannot tell the
  // two apart by size. An empty file is distinct from both, with 0.
  EXPECT_EQ(QvFileSystem::fileSize(at("folder")), -1);
  EXPECT_FALSE(QvFileSystem::exists(at("missing")));
  EXPECT_EQ(QvFileSystem::fileSize(at("missing")), -1);
  EXPECT_FALSE(QvFileSystem::exists(L""));

  EXPECT_FALSE(QvFileSystem::isReadOnly(at("Grüße €.txt")));
  EXPECT_TRUE(QvFileSystem::isWritable(at("Grüße €.txt")));
  // A missing path is neither read-only nor writable, so one answer must not be computed as the
  // negation of the other.
  EXPECT_FALSE(QvFileSystem::isReadOnly(at("missing")));
  EXPECT_FALSE(QvFileSystem::isWritable(at("missing")));
  ::chmod((scratch / "Grüße €.txt").c_str(), 0444);
  // An access check reports a 0444 file as writable to root, so this answer has to come from the
  // permission bits.
  EXPECT_TRUE(QvFileSystem::isReadOnly(at("Grüße €.txt")));  // also for a privileged user
  EXPECT_TRUE(QvFileSystem::makeWritable(at("Grüße €.txt")));
  EXPECT_FALSE(QvFileSystem::isReadOnly(at("Grüße €.txt")));

  EXPECT_TRUE(QvFileSystem::canWriteDirectory(at("folder")));
  // For a path that does not exist yet, the answer comes from what exists above it, here the
  // scratch folder. If that is a plain file, as two lines further down, nothing can be created
  // below it and the answer is no.
  EXPECT_TRUE(QvFileSystem::canWriteDirectory(at("not/yet/there")));
  EXPECT_FALSE(QvFileSystem::canWriteDirectory(at("Grüße €.txt")));
  EXPECT_FALSE(QvFileSystem::canWriteDirectory(at("Grüße €.txt/below")));

  fs::create_symlink(scratch / "Grüße €.txt", scratch / "link");
  EXPECT_TRUE(QvFileSystem::equivalent(at("link"), at("Grüße €.txt")));
  EXPECT_FALSE(QvFileSystem::equivalent(at("folder"), at("Grüße €.txt")));
  // Two equal texts are still not equivalent when nothing exists there: the comparison is between
  // files, not between names.
  EXPECT_FALSE(QvFileSystem::equivalent(at("missing"), at("missing")));

  // The stamp has to come back digit for digit, so neither the setter nor the getter may round it
  // or pass it through a double, which cannot hold 19 digits.
  const int64_t stamp = 1'600'000'000'123'456'789;
  EXPECT_TRUE(QvFileSystem::modifyLastWriteTime(at("folder"), stamp));
  EXPECT_EQ(QvFileSystem::lastWriteTime(at("folder")), stamp);
  EXPECT_EQ(QvFileSystem::lastWriteTime(at("missing")), -1);
  EXPECT_FALSE(QvFileSystem::modifyLastWriteTime(at("missing"), stamp));

  const std::wstring exe = QvFileSystem::executableFolderPath();
  EXPECT_TRUE(QvFileSystem::isDirectory(exe));
  EXPECT_TRUE(QvFileSystem::isAbsolute(QvFileSystem::tempPath()));
}

TEST_F(QvFileSystemTest, CreatesFoldersRecursivelyOnlyWhenAsked) {
  // The parents are missing and recursion is off, so the call must fail without leaving the first
  // level behind.
  EXPECT_FALSE(QvFileSystem::createDirectory(at("a/b/c"), false));
  EXPECT_FALSE(fs::exists(scratch / "a"));
  EXPECT_TRUE(QvFileSystem::createDirectory(at("a/b/c"), true));
  EXPECT_TRUE(fs::is_directory(scratch / "a/b/c"));
  EXPECT_TRUE(QvFileSystem::createDirectory(at("a/b/c"), false));  // exists already
  EXPECT_TRUE(QvFileSystem::createDirectory(at("a/b/c/"), true));
  EXPECT_TRUE(QvFileSystem::createDirectory(at("a/d"), false));
  writeFile(scratch / "file", "x");
  // "Exists already" counts as success only for a folder. A plain file in the way fails, both as
  // the target and as one of its parents.
  EXPECT_FALSE(QvFileSystem::createDirectory(at("file"), true));
  EXPECT_FALSE(QvFileSystem::createDirectory(at("file/sub"), true));
  EXPECT_FALSE(QvFileSystem::createDirectory(L"", true));
}

TEST_F(QvFileSystemTest, TemporaryFoldersAreNewPrivateAndUnique) {
  // The value is copied before setenv, because changing the variable can invalidate the text that
  // getenv returned. Afterwards the pointer serves only as a flag, which keeps "was unset" apart
  // from "was empty".
  const char* previous = std::getenv("TMPDIR");
  const std::string saved = previous ? previous : "";
  ::setenv("TMPDIR", scratch.path().c_str(), 1);
  EXPECT_EQ(QvFileSystem::tempPath(), wide(scratch.path()));
  // Both kinds of separator split the levels, so the two calls share one parent folder and differ
  // only in the last, unique name.
  const std::wstring a = QvFileSystem::createTempDirectory(L"Korveth\\ORVANE");
  const std::wstring b = QvFileSystem::createTempDirectory(L"Korveth/ORVANE");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  EXPECT_EQ(QvFileSystem::parentPath(a), at("Korveth/ORVANE"));
  EXPECT_EQ(QvFileSystem::parentPath(b), at("Korveth/ORVANE"));
  // The levels are shared by every user; the folder itself is private.
  EXPECT_EQ(modeOf(scratch / "Korveth"), 01777u);
  // The sticky bit lets every user add folders here but not delete those of others. The exact mode
  // must hold whatever the umask is: a mkdir with 01777 under umask 022 would leave only 01755.
  EXPECT_EQ(modeOf(scratch / "Korveth/ORVANE"), 01777u);
  EXPECT_EQ(modeOf(toUtf8(a)), 0700u);
  EXPECT_TRUE(fs::is_empty(toUtf8(a)));
  // A ".." level would lead out of the temporary folder. It is refused, and the refusal shows as
  // an empty path.
  EXPECT_TRUE(QvFileSystem::createTempDirectory(L"../escape").empty());
  // A level that is a link to somewhere else is not used: the folder is made
  // in this user's own levels instead.
  const std::string uid = std::to_string(::geteuid());
  // For a user id of 1000 the folder is expected below "linked-1000/ORVANE". That "elsewhere"
  // stays empty proves that nothing was made through the link first.
  fs::create_directory(scratch / "elsewhere");
  fs::create_directory_symlink(scratch / "elsewhere", scratch / "linked");
  EXPECT_EQ(QvFileSystem::parentPath(QvFileSystem::createTempDirectory(L"linked/ORVANE")),
            at("linked-" + uid + "/ORVANE"));
  EXPECT_TRUE(fs::is_empty(scratch / "elsewhere"));
  writeFile(scratch / "plainfile", "");
  // A plain file in place of a level is handled like a link: the name with the user id is used,
  // and the file itself stays as it was.
  EXPECT_EQ(QvFileSystem::parentPath(QvFileSystem::createTempDirectory(L"plainfile")), at("plainfile-" + uid));
  EXPECT_EQ(readFile(scratch / "plainfile"), "");
  // The environment belongs to the whole process, so later tests would otherwise look for
  // temporary files in this scratch folder.
  if (previous) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");
}

TEST_F(QvFileSystemTest, CopyFileWritesWholeFilesOnly) {
  // The tail "end" makes the length 300003, an odd size, so a copy loop that loses its last
  // partial block would be noticed.
  writeFile(scratch / "src.bin", std::string(300000, 'a') + "end");
  ::chmod((scratch / "src.bin").c_str(), 0640);
  EXPECT_TRUE(QvFileSystem::copyFile(at("src.bin"), at("dst.bin"), false));
  EXPECT_EQ(readFile(scratch / "dst.bin"), readFile(scratch / "src.bin"));
  EXPECT_EQ(modeOf(scratch / "dst.bin"), 0640u);

  writeFile(scratch / "keep.bin", "old");
  // Without permission to overwrite, the existing target must keep its content and not merely make
  // the call fail.
  EXPECT_FALSE(QvFileSystem::copyFile(at("src.bin"), at("keep.bin"), false));
  EXPECT_EQ(readFile(scratch / "keep.bin"), "old");
  EXPECT_TRUE(QvFileSystem::copyFile(at("src.bin"), at("keep.bin"), true));
  EXPECT_EQ(readFile(scratch / "keep.bin"), readFile(scratch / "src.bin"));

  // Opening the target for writing would truncate the source before it was read, so a copy onto
  // itself is refused even with overwriting allowed.
  EXPECT_FALSE(QvFileSystem::copyFile(at("src.bin"), at("src.bin"), true));  // same file
  EXPECT_EQ(readFile(scratch / "src.bin").size(), 300003u);
  EXPECT_FALSE(QvFileSystem::copyFile(at("missing"), at("x"), true));
  EXPECT_FALSE(QvFileSystem::copyFile(at("src.bin"), at("no/such/folder/x"), true));
  fs::create_directory(scratch / "dir");
  // Folders are accepted neither as source nor as target.
  EXPECT_FALSE(QvFileSystem::copyFile(at("dir"), at("dircopy"), true));
  EXPECT_FALSE(QvFileSystem::copyFile(at("src.bin"), at("dir"), true));
  // No temporary files are left behind.
  EXPECT_EQ(namesIn(scratch.path()), (std::vector<std::string>{"dir", "dst.bin", "keep.bin", "src.bin"}));
}

// Moves a file across file systems (for real when /dev/shm is another device
// than the scratch folder, otherwise through the simulation switch).
void checkCrossDeviceMove(const fs::path& sourceFolder, const fs::path& targetFolder) {
  // The target folder must be empty on entry, since its full listing is compared below. On success
  // "moved.bin" stays there for the caller, while the source is removed again.
  const fs::path source = sourceFolder / "qv-move-source.bin";
  const fs::path target = targetFolder / "moved.bin";
  writeFile(source, std::string(100000, 'z'));
  ::chmod(source.c_str(), 0604);
  // The target exists beforehand with other permissions, so finding 0604 afterwards shows that the
  // mode came with the source and was not kept from the replaced file.
  writeFile(target, "previous");
  EXPECT_TRUE(QvFileSystem::rename(wide(source), wide(target)));
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(readFile(target), std::string(100000, 'z'));
  EXPECT_EQ(modeOf(target), 0604u);
  EXPECT_EQ(namesIn(targetFolder), std::vector<std::string>{"moved.bin"});
  // A failed move keeps the source and leaves nothing behind.
  writeFile(source, "again");
  // The parent of this target does not exist, so the move fails at the target side. The source may
  // be deleted only after the target is complete, otherwise the data would be lost here.
  EXPECT_FALSE(QvFileSystem::rename(wide(source), wide(targetFolder / "missing/moved.bin")));
  EXPECT_EQ(readFile(source), "again");
  fs::remove(source);
}

TEST_F(QvFileSystemTest, RenameReplacesTargets) {
  writeFile(scratch / "a", "new");
  writeFile(scratch / "b", "old");
  EXPECT_TRUE(QvFileSystem::rename(at("a"), at("b")));
  EXPECT_FALSE(fs::exists(scratch / "a"));
  EXPECT_EQ(readFile(scratch / "b"), "new");
  // "a" was moved away above, so this is a rename of a missing source.
  EXPECT_FALSE(QvFileSystem::rename(at("a"), at("c")));
  fs::create_directory(scratch / "d1");
  EXPECT_TRUE(QvFileSystem::rename(at("d1"), at("d2")));
  EXPECT_TRUE(fs::is_directory(scratch / "d2"));

  fs::create_directory(scratch / "target");
  // Both folders lie in one scratch folder, where a plain rename would succeed. The switch makes
  // the moves below take the path for separate file systems. It is not tied to the fixture, so it
  // has to be turned off again at the end.
  qvFileSystemSimulateCrossDeviceRename(true);
  fs::create_directory(scratch / "source");
  checkCrossDeviceMove(scratch / "source", scratch / "target");
  // Needs "moved.bin" from the helper. Source and target are now two names of one file, and POSIX
  // rename reports success for such a pair without doing anything. Only the survival of the
  // content is checked, not whether the source name remains.
  fs::create_hard_link(scratch / "target/moved.bin", scratch / "source/hardlink");
  EXPECT_TRUE(QvFileSystem::rename(at("source/hardlink"), at("target/moved.bin")));  // one file: kept
  EXPECT_EQ(readFile(scratch / "target/moved.bin"), std::string(100000, 'z'));
  // The same kind of folder rename succeeded above while the switch was off. A refused one has to
  // leave the folder in place.
  EXPECT_FALSE(QvFileSystem::rename(at("d2"), at("d3")));  // folders do not move across file systems
  EXPECT_TRUE(fs::is_directory(scratch / "d2"));
  qvFileSystemSimulateCrossDeviceRename(false);
}

TEST_F(QvFileSystemTest, RenameAcrossRealFileSystems) {
  struct stat shm, here;
  // The device numbers are compared last, because they are filled in only when both stat calls
  // succeeded.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(scratch.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev)
    GTEST_SKIP() << "/dev/shm is not a separate file system here";
  qvtest::ScratchDir dummy;  // keep names apart from other runs
  // Borrows the unique name of the second scratch folder for a folder in /dev/shm. That folder is
  // not covered by either scratch object and is therefore removed by hand at the end.
  const fs::path shmFolder = fs::path("/dev/shm") / dummy.path().filename();
  fs::create_directory(shmFolder);
  fs::create_directory(scratch / "target");
  checkCrossDeviceMove(shmFolder, scratch / "target");
  fs::remove_all(shmFolder);
}

TEST_F(QvFileSystemTest, RemoveAndRemoveAllStayInsideTheTree) {
  // Removal means "not there afterwards", so a missing path is a success. An empty folder can be
  // removed too, but one with content is refused and stays whole.
  EXPECT_TRUE(QvFileSystem::remove(at("missing")));
  writeFile(scratch / "file", "x");
  EXPECT_TRUE(QvFileSystem::remove(at("file")));
  EXPECT_FALSE(fs::exists(scratch / "file"));
  fs::create_directories(scratch / "full/sub");
  EXPECT_FALSE(QvFileSystem::remove(at("full")));
  EXPECT_TRUE(fs::exists(scratch / "full/sub"));
  EXPECT_TRUE(QvFileSystem::remove(at("full/sub")));

  // Outside the tree: a folder and a file that links inside point to.
  fs::create_directory(scratch / "outside");
  writeFile(scratch / "outside/precious", "keep");
  fs::create_directories(scratch / "tree/a/b/c");
  writeFile(scratch / "tree/a/b/c/leaf", "1");
  writeFile(scratch / "tree/top", "2");
  fs::create_directory_symlink(scratch / "outside", scratch / "tree/a/dirlink");
  fs::create_symlink(scratch / "outside/precious", scratch / "tree/a/b/filelink");
  ::chmod((scratch / "tree/a/b/c/leaf").c_str(), 0400);
  // The walk must remove links as entries and not enter them, or "outside/precious" would go too.
  // The leaf with mode 0400 is no obstacle, since on POSIX deleting needs write permission on the
  // folder and not on the file.
  EXPECT_TRUE(QvFileSystem::removeAll(at("tree")));
  EXPECT_FALSE(fs::exists(scratch / "tree"));
  EXPECT_EQ(readFile(scratch / "outside/precious"), "keep");
  EXPECT_TRUE(QvFileSystem::removeAll(at("tree")));  // nothing there any more

  // A link given itself is removed, not its target.
  fs::create_directory_symlink(scratch / "outside", scratch / "toplink");
  EXPECT_TRUE(QvFileSystem::removeAll(at("toplink")));
  // symlink_status looks at the link itself. A plain exists follows it, so a link left dangling
  // after its target was deleted would wrongly pass as removed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(scratch / "toplink")));
  EXPECT_TRUE(fs::exists(scratch / "outside/precious"));
  // An empty path is an error here, unlike a missing one.
  EXPECT_FALSE(QvFileSystem::removeAll(L""));
}

TEST_F(QvFileSystemTest, ListsFoldersFlatOrRecursively) {
  fs::create_directories(scratch / "s/deeper");
  writeFile(scratch / "one.qvs", "");
  writeFile(scratch / "s/two.pts", "");
  writeFile(scratch / "s/deeper/three.las", "");
  fs::create_directory_symlink(scratch / "s", scratch / "linked");
  // Takes its argument by value and returns the sorted copy, since the functions promise no order
  // for their results.
  auto sorted = [](std::vector<std::wstring> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(QvFileSystem::listFilenames(wide(scratch.path()))),
            (std::vector<std::wstring>{L"linked", L"one.qvs", L"s"}));
  // Recursive names are relative to the listed folder. "linked" appears as an entry, but nothing
  // such as "linked/two.pts" follows, so links to folders are not entered, which also rules out
  // endless loops.
  EXPECT_EQ(sorted(QvFileSystem::listFilenames(wide(scratch.path()), true)),
            (std::vector<std::wstring>{L"linked", L"one.qvs", L"s", L"s/deeper", L"s/deeper/three.las", L"s/two.pts"}));
  // list gives full paths, where listFilenames gives names relative to the folder.
  EXPECT_EQ(sorted(QvFileSystem::list(at("s"))), (std::vector<std::wstring>{at("s/deeper"), at("s/two.pts")}));
  // A missing folder and a plain file both give an empty list, the same as an empty folder, so
  // callers need another check to tell them apart.
  EXPECT_TRUE(QvFileSystem::list(at("missing")).empty());
  EXPECT_TRUE(QvFileSystem::list(at("one.qvs")).empty());
}

TEST_F(QvFileSystemTest, FindFirstExistingLooksForTheFileName) {
  fs::create_directories(scratch / "f1");
  fs::create_directories(scratch / "f2");
  fs::create_directories(scratch / "f3");
  writeFile(scratch / "f2/scan.qvs", "");
  writeFile(scratch / "f3/scan.qvs", "");
  // The order is the priority: f2 and f3 both hold the file and f2 must win. A missing folder or
  // one without the file is passed over.
  const std::vector<std::wstring> folders = {at("missing"), at("f1"), at("f2"), at("f3")};
  struct Case {
    std::wstring stored;
    bool found;
    std::wstring expected;
  };
  // The name after the last separator of either kind is what gets searched, so a stored Windows
  // path works as well. The row for f3 shows that an existing absolute path wins over the earlier
  // match in f2. With no file name left, as in "/old/", nothing is found.
  const Case cases[] = {
      {L"/old/place/scan.qvs", true, at("f2/scan.qvs")},
      {L"C:\\Users\\x\\scan.qvs", true, at("f2/scan.qvs")},
      {L"scan.qvs", true, at("f2/scan.qvs")},
      {at("f3/scan.qvs"), true, at("f3/scan.qvs")},  // an existing absolute path is itself
      {L"/old/other.qvs", false, L"untouched"},
      {L"/old/", false, L"untouched"},
      {L"", false, L"untouched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(toUtf8(c.stored));
    // The marker text proves that a failed search does not write to the output.
    std::wstring out = L"untouched";
    EXPECT_EQ(QvFileSystem::findFirstExisting(out, c.stored, folders), c.found);
    EXPECT_EQ(out, c.expected);
  }
  // The same search must work when the folders come in a QvBuffer of QvString.
  QvBuffer<QvString> buffer;
  buffer.append(QvString(at("f3")));
  std::wstring out;
  EXPECT_TRUE(QvFileSystem::findFirstExisting(out, L"/x/scan.qvs", buffer));
  EXPECT_EQ(out, at("f3/scan.qvs"));

  // A relative path is not tried as it stands, so a folder whose candidate is
  // that same path is still asked; an absolute one that is absent is not
  // found again through its own folder.
  const std::wstring relativeFolder = fs::relative(scratch / "f2", fs::current_path()).wstring();
  // Joined in the same way as the search joins folder and name, because the result is compared as
  // text.
  const std::wstring relativePath = relativeFolder + L"/scan.qvs";
  out.clear();
  EXPECT_TRUE(QvFileSystem::findFirstExisting(out, relativePath, std::vector<std::wstring>{relativeFolder}));
  EXPECT_EQ(out, relativePath);
  out = L"untouched";
  EXPECT_FALSE(QvFileSystem::findFirstExisting(out, at("f1/scan.qvs"), std::vector<std::wstring>{at("f1")}));
  EXPECT_EQ(out, L"untouched");
}

}  // namespace

// The replacing writer: a committed file replaces the target and keeps its
// permission bits; an abandoned or failed one leaves the target as it was and
// nothing beside it.
TEST(QvReplacingFile, ReplacesWholeFilesOrNothing) {
  using Korveth::Nexmora::Foundation::ReplacingFile;
  qvtest::ScratchDir scratch;
  const fs::path target = scratch / "cache.bin";
  writeFile(target, "old content");
  fs::permissions(target, fs::perms(0640));
  {
    // The braces end the life of the writer, so the checks after them see what its destructor
    // leaves behind.
    ReplacingFile file;
    ASSERT_TRUE(file.open(wide(target)));
    ASSERT_TRUE(file.write("new", 3));
    EXPECT_EQ(readFile(target), "old content");  // nothing changes before the commit
    // The second name is the temporary file. It lies beside the target and therefore on the same
    // file system, where a rename can replace the target in one step.
    EXPECT_EQ(namesIn(scratch.path()).size(), 2u);
    ASSERT_TRUE(file.commit());
  }
  EXPECT_EQ(readFile(target), "new");
  EXPECT_EQ(modeOf(target), 0640u);
  {
    // Here the writer is destroyed without a commit, which must discard the written data and leave
    // the target alone. Its temporary file is looked for further down, in the listing of the
    // folder.
    ReplacingFile file;
    ASSERT_TRUE(file.open(wide(target)));
    ASSERT_TRUE(file.write("abandoned", 9));
  }
  EXPECT_EQ(readFile(target), "new");
  // A read-only target is refused, as opening it for writing would be.
  fs::permissions(target, fs::perms(0440));
  // Root may write to a 0440 file, so the refusal is expected only when the system itself denies
  // write access to this user.
  if (::access(target.c_str(), W_OK) != 0) {
    ReplacingFile file;
    EXPECT_FALSE(file.open(wide(target)));
  }
  fs::permissions(target, fs::perms(0640));
  EXPECT_EQ(namesIn(scratch.path()), (std::vector<std::string>{"cache.bin"}));
  // A folder or a missing folder is no target.
  ReplacingFile file;
  // The same object is used for both attempts, so a failed open must leave the writer in a state
  // in which it can be opened again.
  EXPECT_FALSE(file.open(wide(scratch.path())));
  EXPECT_FALSE(file.open(wide(scratch / "missing" / "a.bin")));
  // No target exists yet: the one-call form must also create a new file and not only replace an
  // old one.
  EXPECT_TRUE(Korveth::Nexmora::Foundation::replaceFileContent(wide(scratch / "fresh.bin"), "abc", 3));
  EXPECT_EQ(readFile(scratch / "fresh.bin"), "abc");
}
