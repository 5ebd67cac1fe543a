// Temporary folders below the system temporary folder: levels shared by every
// user (sticky, world-writable), the private leaf, the fallback to this user's
// own levels when a shared one cannot be trusted, and their removal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/common/QvUtf8.h"
#include "platform/filesystem/QvFileSystem.h"
#include "support/Files.h"
#include "support/TestData.h"
#include "TemporaryFolderFixture.h"

namespace {

namespace fs = std::filesystem;
using namespace Korveth::Nexmora::Foundation;

std::wstring wide(const fs::path& p) { return fromUtf8(p.string()); }
fs::path narrow(const std::wstring& p) { return toUtf8(p); }

unsigned modeOf(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
}

// A user id that is neither root nor this process's user.
constexpr uid_t kOtherUser = 4242;

// The private form of a first level for this user: "Korveth" -> "Korveth-<uid>".
std::string privateLevel(const std::string& level) { return level + "-" + std::to_string(::geteuid()); }

// A fresh TMPDIR, and the umask 077, so that any mode wider than 0700 must
// have been set on purpose.
class TempFolders : public TemporaryFolderTest {
 protected:
  void SetUp() override {
    TemporaryFolderTest::SetUp();
    oldMask_ = ::umask(077);
  }
  void TearDown() override {
    ::umask(oldMask_);
    TemporaryFolderTest::TearDown();
  }

 private:
  mode_t oldMask_ = 022;
};

TEST_F(TempFolders, SharedLevelsAreStickyAndOpenOnlyTheLeafIsPrivate) {
  const fs::path tmp = scratch_.path();
  const fs::path a = narrow(QvFileSystem::createTempDirectory(L"Korveth\\ORVANE"));
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a.parent_path(), tmp / "Korveth" / "ORVANE");
  EXPECT_EQ(modeOf(tmp / "Korveth"), 01777u);
  EXPECT_EQ(modeOf(tmp / "Korveth" / "ORVANE"), 01777u);
  EXPECT_EQ(modeOf(a), 0700u);
  // Deeper subfolders and working folders get the same levels.
  WorkingLock lock;
  const fs::path deep = narrow(QvFileSystem::createWorkingTempDirectory(L"One/Two/Three", lock));
  ASSERT_FALSE(deep.empty());
  EXPECT_TRUE(lock.held());
  EXPECT_EQ(deep.parent_path(), tmp / "One" / "Two" / "Three");
  for (const char* level : {"One", "One/Two", "One/Two/Three"}) EXPECT_EQ(modeOf(tmp / level), 01777u) << level;
  EXPECT_EQ(modeOf(deep), 0700u);
  // Existing levels keep the mode they have.
  fs::create_directories(tmp / "Kept" / "Inner");
  ::chmod((tmp / "Kept").c_str(), 0750);
  ASSERT_FALSE(QvFileSystem::createTempDirectory(L"Kept/Inner").empty());
  EXPECT_EQ(modeOf(tmp / "Kept"), 0750u);
}

// The check on a shared level's lstat record.
TEST(SharedTempLevelCheck, RealFoldersOfRootOrTheUserOrStickyOnes) {
  constexpr uid_t me = 1000;
  struct Case {
    mode_t mode;
    uid_t owner;
    bool usable;
  };
  const Case cases[] = {
      {S_IFDIR | 0700, me, true},          {S_IFDIR | 0777, me, true},          {S_IFDIR | 0755, 0, true},
      {S_IFDIR | 0777, 0, true},           {S_IFDIR | 01777, kOtherUser, true}, {S_IFDIR | 01700, kOtherUser, true},
      {S_IFDIR | 0777, kOtherUser, false}, {S_IFDIR | 0755, kOtherUser, false}, {S_IFDIR | 0700, kOtherUser, false},
      {S_IFLNK | 0777, me, false},         {S_IFLNK | 01777, 0, false},         {S_IFREG | 01777, me, false},
      {S_IFIFO | 0600, me, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(isUsableSharedTempLevel(c.mode, c.owner, me), c.usable)
        << std::oct << c.mode << " owned by " << std::dec << c.owner;
  // Root itself may use its own levels.
  EXPECT_TRUE(isUsableSharedTempLevel(S_IFDIR | 0700, 0, 0));
  EXPECT_FALSE(isUsableSharedTempLevel(S_IFDIR | 0700, kOtherUser, 0));
}

// A shared level that is a link, not a folder, or another user's open folder
// is not used: the folder is made in this user's private levels, and nothing
// is made where a link points.
TEST_F(TempFolders, UnusableSharedLevelsFallBackToPrivateOnes) {
  struct Case {
    const char* what;
    void (*prepare)(const fs::path& tmp);
    bool needsRoot;
  };
  const Case cases[] = {
      {"ORVANE a link",
       [](const fs::path& tmp) {
         fs::create_directories(tmp / "Korveth");
         fs::create_directory_symlink(tmp / "elsewhere", tmp / "Korveth" / "ORVANE");
       },
       false},
      {"Korveth a link", [](const fs::path& tmp) { fs::create_directory_symlink(tmp / "elsewhere", tmp / "Korveth"); },
       false},
      {"Korveth a file", [](const fs::path& tmp) { qvtest::writeFile(tmp / "Korveth", ""); }, false},
      {"ORVANE a file",
       [](const fs::path& tmp) {
         fs::create_directories(tmp / "Korveth");
         qvtest::writeFile(tmp / "Korveth" / "ORVANE", "");
       },
       false},
      {"ORVANE another user's, not sticky",
       [](const fs::path& tmp) {
         fs::create_directories(tmp / "Korveth" / "ORVANE");
         ::chmod((tmp / "Korveth" / "ORVANE").c_str(), 0777);
         ASSERT_EQ(::chown((tmp / "Korveth" / "ORVANE").c_str(), kOtherUser, kOtherUser), 0);
       },
       true},
      {"Korveth another user's, not sticky",
       [](const fs::path& tmp) {
         fs::create_directories(tmp / "Korveth");
         ::chmod((tmp / "Korveth").c_str(), 0777);
         ASSERT_EQ(::chown((tmp / "Korveth").c_str(), kOtherUser, kOtherUser), 0);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && ::geteuid() != 0) continue;  // only root can give a folder to another user
    const fs::path tmp = scratch_ / (std::string("case-") + std::to_string(&c - cases));
    fs::create_directories(tmp / "elsewhere");
    useTemp(tmp);
    c.prepare(tmp);
    const fs::path made = narrow(QvFileSystem::createTempDirectory(L"Korveth/ORVANE"));
    ASSERT_FALSE(made.empty());
    const fs::path own = tmp / privateLevel("Korveth");
    EXPECT_EQ(made.parent_path(), own / "ORVANE");
    EXPECT_EQ(modeOf(own), 0700u);
    EXPECT_EQ(modeOf(own / "ORVANE"), 0700u);
    EXPECT_EQ(modeOf(made), 0700u);
    EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
    // The private levels are used again as they are, and go on removal.
    const fs::path again = narrow(QvFileSystem::createTempDirectory(L"Korveth/ORVANE"));
    EXPECT_EQ(again.parent_path(), own / "ORVANE");
    EXPECT_TRUE(QvFileSystem::removeTempDirectory(wide(made), L"Korveth/ORVANE"));
    EXPECT_TRUE(QvFileSystem::removeTempDirectory(wide(again), L"Korveth/ORVANE"));
    EXPECT_FALSE(fs::exists(own));
  }
}

// Another user's shared level is used when it is sticky, as the system
// temporary folder is.
TEST_F(TempFolders, AnotherUsersStickyLevelIsShared) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  const fs::path tmp = scratch_.path();
  fs::create_directories(tmp / "Korveth" / "ORVANE");
  for (const fs::path& level : {tmp / "Korveth", tmp / "Korveth" / "ORVANE"}) {
    ::chmod(level.c_str(), 01777);
    ASSERT_EQ(::chown(level.c_str(), kOtherUser, kOtherUser), 0);
  }
  const fs::path made = narrow(QvFileSystem::createTempDirectory(L"Korveth/ORVANE"));
  EXPECT_EQ(made.parent_path(), tmp / "Korveth" / "ORVANE");
  EXPECT_FALSE(fs::exists(tmp / privateLevel("Korveth")));
}

// The private levels must be this user's real folders; one that is open to
// others is closed again.
TEST_F(TempFolders, PrivateLevelsAreThisUsersOwn) {
  const fs::path tmp = scratch_.path();
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "Korveth");  // the shared level unusable
  fs::create_directories(tmp / "elsewhere");
  fs::create_directories(tmp / privateLevel("Korveth"));
  ::chmod((tmp / privateLevel("Korveth")).c_str(), 0755);
  EXPECT_EQ(narrow(QvFileSystem::createTempDirectory(L"Korveth/ORVANE")).parent_path(),
            tmp / privateLevel("Korveth") / "ORVANE");
  EXPECT_EQ(modeOf(tmp / privateLevel("Korveth")), 0700u);

  fs::remove_all(tmp / privateLevel("Korveth"));
  fs::create_directory_symlink(tmp / "elsewhere", tmp / privateLevel("Korveth"));
  EXPECT_TRUE(QvFileSystem::createTempDirectory(L"Korveth/ORVANE").empty());
  EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));

  if (::geteuid() == 0) {
    fs::remove(tmp / privateLevel("Korveth"));
    fs::create_directories(tmp / privateLevel("Korveth"));
    ::chmod((tmp / privateLevel("Korveth")).c_str(), 01777);
    ASSERT_EQ(::chown((tmp / privateLevel("Korveth")).c_str(), kOtherUser, kOtherUser), 0);
    EXPECT_TRUE(QvFileSystem::createTempDirectory(L"Korveth/ORVANE").empty());
    EXPECT_TRUE(fs::is_empty(tmp / privateLevel("Korveth")));
  }
}

// Another process may remove an empty level between its check and the
// making of the folder in it: the creation runs once more.
std::vector<std::string> hookCalls;
void removeLevelsOnce(const std::string& base) {
  hookCalls.push_back(base);
  if (hookCalls.size() != 1) return;
  ::rmdir(base.c_str());
  ::rmdir(fs::path(base).parent_path().c_str());
}

struct TempFolderHook {
  explicit TempFolderHook(QvTempFolderHook hook) {
    hookCalls.clear();
    qvFileSystemSetTempFolderHook(hook);
  }
  ~TempFolderHook() { qvFileSystemSetTempFolderHook(nullptr); }
};

TEST_F(TempFolders, ALevelRemovedMeanwhileIsMadeAgain) {
  const fs::path shared = scratch_ / "Korveth" / "ORVANE";
  {
    const TempFolderHook hook(&removeLevelsOnce);
    const fs::path made = narrow(QvFileSystem::createTempDirectory(L"Korveth/ORVANE"));
    EXPECT_EQ(made.parent_path(), shared);
    EXPECT_EQ(hookCalls, (std::vector<std::string>{shared.string(), shared.string()}));
    EXPECT_EQ(modeOf(shared), 01777u);
    EXPECT_TRUE(QvFileSystem::removeTempDirectory(wide(made), L"Korveth/ORVANE"));
    EXPECT_FALSE(fs::exists(shared));
  }
  {
    const TempFolderHook hook(&removeLevelsOnce);
    WorkingLock lock;
    const fs::path made = narrow(QvFileSystem::createWorkingTempDirectory(L"Korveth/ORVANE", lock));
    EXPECT_EQ(made.parent_path(), shared);
    EXPECT_TRUE(lock.held());
    EXPECT_EQ(hookCalls.size(), 2u);
  }
}

// The folder goes with its content; then each level while it is empty,
// never the temporary folder itself.
TEST_F(TempFolders, RemovalTakesEmptyLevelsUpwardOnly) {
  const fs::path tmp = scratch_.path();
  const std::wstring a = QvFileSystem::createTempDirectory(L"Korveth\\ORVANE");
  const std::wstring b = QvFileSystem::createTempDirectory(L"Korveth/ORVANE");
  ASSERT_FALSE(a.empty() || b.empty());
  fs::create_directories(narrow(a) / "sub" / "deeper");
  qvtest::writeFile(narrow(a) / "sub" / "deeper" / "points.bin", "data");
  qvtest::writeFile(narrow(a) / "top.xml", "x");

  EXPECT_TRUE(QvFileSystem::removeTempDirectory(a, L"Korveth/ORVANE"));
  EXPECT_FALSE(fs::exists(narrow(a)));
  EXPECT_TRUE(fs::is_directory(narrow(b)));  // ORVANE still holds b
  // Korveth holds something else: ORVANE goes, Korveth stays.
  fs::create_directories(tmp / "Korveth" / "other");
  EXPECT_TRUE(QvFileSystem::removeTempDirectory(b + L"/", L"Korveth\\ORVANE"));
  EXPECT_FALSE(fs::exists(tmp / "Korveth" / "ORVANE"));
  EXPECT_TRUE(fs::is_directory(tmp / "Korveth" / "other"));
  // The last folder takes every level with it; the temporary folder stays.
  fs::remove(tmp / "Korveth" / "other");
  const std::wstring c = QvFileSystem::createTempDirectory(L"Korveth/ORVANE");
  EXPECT_TRUE(QvFileSystem::removeTempDirectory(c, L"Korveth/ORVANE"));
  EXPECT_TRUE(fs::is_directory(tmp));
  EXPECT_TRUE(fs::is_empty(tmp));
  // A folder already gone counts as removed.
  EXPECT_TRUE(QvFileSystem::removeTempDirectory(c, L"Korveth/ORVANE"));
  EXPECT_TRUE(fs::is_empty(tmp));
  // A subfolder of one level: the temporary folder is never a candidate.
  const std::wstring d = QvFileSystem::createTempDirectory(L"Single");
  EXPECT_TRUE(QvFileSystem::removeTempDirectory(d, L"Single"));
  EXPECT_TRUE(fs::is_directory(tmp));
  EXPECT_TRUE(fs::is_empty(tmp));
}

// Only a folder directly inside the subfolder's levels is removed; a level
// that is a link is not followed.
TEST_F(TempFolders, RemovalLeavesOtherPathsAlone) {
  const fs::path tmp = scratch_.path();
  const std::wstring made = QvFileSystem::createTempDirectory(L"Korveth/ORVANE");
  ASSERT_FALSE(made.empty());
  fs::create_directories(tmp / "elsewhere" / "qv-keep");
  qvtest::writeFile(tmp / "elsewhere" / "qv-keep" / "keep.txt", "keep");
  fs::create_directories(tmp / "Korveth" / "ORVANE" / "qv-nested" / "inner");
  const std::vector<std::wstring> refused = {
      wide(tmp / "elsewhere" / "qv-keep"),                       // outside the subfolder
      wide(tmp / "Korveth" / "ORVANE"),                          // a level itself
      wide(tmp / "Korveth"),                                     // a level itself
      wide(tmp / "Korveth" / "ORVANE" / "qv-nested" / "inner"),  // not directly inside
      made.substr(1),                                            // relative
      wide(tmp / "Korveth" / "ORVANE" / ".." / "qv-x"),          // normalised: inside Korveth
      L"",
  };
  for (const std::wstring& path : refused) EXPECT_FALSE(QvFileSystem::removeTempDirectory(path, L"Korveth/ORVANE"));
  EXPECT_FALSE(QvFileSystem::removeTempDirectory(made, L"Other/ORVANE"));
  EXPECT_FALSE(QvFileSystem::removeTempDirectory(made, L"../Korveth/ORVANE"));
  EXPECT_TRUE(fs::is_directory(narrow(made)));
  EXPECT_TRUE(fs::is_directory(tmp / "Korveth" / "ORVANE" / "qv-nested" / "inner"));
  EXPECT_EQ(qvtest::readFile(tmp / "elsewhere" / "qv-keep" / "keep.txt"), "keep");

  // ORVANE swapped for a link to a folder holding a folder of that name.
  fs::remove_all(tmp / "Korveth" / "ORVANE");
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "Korveth" / "ORVANE");
  EXPECT_FALSE(QvFileSystem::removeTempDirectory(wide(tmp / "Korveth" / "ORVANE" / "qv-keep"), L"Korveth/ORVANE"));
  EXPECT_EQ(qvtest::readFile(tmp / "elsewhere" / "qv-keep" / "keep.txt"), "keep");
  EXPECT_TRUE(fs::is_symlink(tmp / "Korveth" / "ORVANE"));
}

}  // namespace
