// Working files and folders (held while in use, swept once their holder is
// gone) and the order of the durable steps of the replacing writers.
#include "platform/filesystem/QvWorkingFiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/common/QvUtf8.h"
#include "platform/filesystem/QvFileSystem.h"
#include "platform/filesystem/QvReplacingFile.h"
#include "support/Files.h"
#include "support/TestData.h"
#include "TemporaryFolderFixture.h"

namespace {

namespace fs = std::filesystem;
using namespace Korveth::Nexmora::Foundation;

std::wstring wide(const fs::path& p) { return fromUtf8(p.string()); }

std::vector<std::pair<DurableStep, std::string>> steps;
void recordStep(DurableStep step, const std::string& path) { steps.emplace_back(step, path); }

// Records the durable steps while it lives.
struct StepRecorder {
  StepRecorder() {
    steps.clear();
    setDurableStepObserver(&recordStep);
  }
  ~StepRecorder() { setDurableStepObserver(nullptr); }
  // The place of the first step of the kind on `path` at or after `from`; -1 when none.
  static long find(DurableStep step, const fs::path& path, size_t from = 0) {
    for (size_t i = from; i < steps.size(); ++i) {
      std::error_code ec;
      if (steps[i].first == step && fs::equivalent(steps[i].second, path, ec)) return long(i);
    }
    return -1;
  }
};

// A replaced file's data reach the disk before its rename, and its folder is
// synced after it, on every replacing path: the writer's commit, a rename
// within a file system and across file systems, a staged working file.
TEST(DurableSteps, TheFolderIsSyncedAfterEveryRenameIntoPlace) {
  qvtest::ScratchDir scratch;
  const fs::path target = scratch / "target.bin";
  const fs::path source = scratch / "sub" / "source.bin";
  fs::create_directories(source.parent_path());
  struct Case {
    const char* name;
    bool dataSynced;  // the writer syncs the data itself (a plain rename leaves that to its caller)
    bool (*replace)(const fs::path& source, const fs::path& target);
  };
  const Case cases[] = {
      {"replacing writer", true,
       [](const fs::path&, const fs::path& to) {
         ReplacingFile file;
         return file.open(wide(to)) && file.write("new", 3) && file.commit();
       }},
      {"rename", false,
       [](const fs::path& from, const fs::path& to) { return QvFileSystem::rename(wide(from), wide(to)); }},
      {"rename across file systems", true,
       [](const fs::path& from, const fs::path& to) {
         qvFileSystemSimulateCrossDeviceRename(true);
         const bool ok = QvFileSystem::rename(wide(from), wide(to));
         qvFileSystemSimulateCrossDeviceRename(false);
         return ok;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::writeFile(source, "new");
    qvtest::writeFile(target, "old");
    StepRecorder recorder;
    ASSERT_TRUE(c.replace(source, target));
    EXPECT_EQ(qvtest::readFile(target), "new");
    const long renamed = StepRecorder::find(DurableStep::Renamed, target);
    ASSERT_GE(renamed, 0);
    EXPECT_GT(StepRecorder::find(DurableStep::FolderSynced, scratch.path(), size_t(renamed)), renamed);
    if (c.dataSynced) {
      bool before = false;
      for (long i = 0; i < renamed; ++i) before = before || steps[size_t(i)].first == DurableStep::FileSynced;
      EXPECT_TRUE(before);
    }
  }

  // A staged working file: data synced and the new name's folder synced
  // before it is renamed into place.
  for (const bool crossDevice : {false, true}) {
    SCOPED_TRACE(crossDevice ? "staged across file systems" : "staged");
    qvtest::writeFile(source, "staged");
    const fs::path staged = scratch / ".target.bin.saving";
    StepRecorder recorder;
    WorkingLock lock;
    qvFileSystemSimulateCrossDeviceRename(crossDevice);
    const bool moved = QvFileSystem::moveToWorkingFile(wide(source), wide(staged), lock);
    qvFileSystemSimulateCrossDeviceRename(false);
    ASSERT_TRUE(moved);
    EXPECT_TRUE(lock.held());
    EXPECT_FALSE(fs::exists(source));
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front().first, DurableStep::FileSynced);
    EXPECT_GE(StepRecorder::find(DurableStep::FolderSynced, scratch.path()), 1);
    ASSERT_TRUE(QvFileSystem::rename(wide(staged), wide(target)));
    EXPECT_EQ(qvtest::readFile(target), "staged");
  }
}

// Only files no process holds are swept, and only those the caller names.
TEST(WorkingFiles, StaleOnesGoHeldAndOtherOnesStay) {
  qvtest::ScratchDir scratch;
  const fs::path target = scratch / "Site.qvp";
  qvtest::writeFile(target, "package");
  const auto ours = [](const std::string& name) { return isTemporaryNameOf(name, "Site.qvp"); };

  // A live writer's temporary file.
  ReplacingFile live;
  ASSERT_TRUE(live.open(wide(target)));
  ASSERT_TRUE(live.write("new", 3));
  // What a writer that died left: the same kind of name, no holder.
  const fs::path stale = scratch / ".Site.qvp.qvtmp-0123456789ab";
  qvtest::writeFile(stale, "stale");
  // Names that are not the package's temporary files.
  const fs::path other = scratch / ".Other.qvp.qvtmp-0123456789ab";
  const fs::path almost = scratch / ".Site.qvp.qvtmp-0123456789";
  qvtest::writeFile(other, "other");
  qvtest::writeFile(almost, "almost");
  // A link with the name of a temporary file is not followed.
  const fs::path outside = scratch / "outside.bin";
  qvtest::writeFile(outside, "outside");
  fs::create_symlink(outside, scratch / ".Site.qvp.qvtmp-aaaaaaaaaaaa");

  EXPECT_EQ(QvFileSystem::removeStaleWorkingFiles(wide(scratch.path()), ours), 1);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(other) && fs::exists(almost));
  EXPECT_EQ(qvtest::readFile(outside), "outside");
  EXPECT_TRUE(fs::is_symlink(scratch / ".Site.qvp.qvtmp-aaaaaaaaaaaa"));
  ASSERT_TRUE(live.commit());
  EXPECT_EQ(qvtest::readFile(target), "new");

  // A staged file is held until its lock goes.
  qvtest::writeFile(scratch / "archive", "staged");
  const fs::path staged = scratch / ".Site.qvp.1.saving";
  const auto stagedName = [](const std::string& name) { return name == ".Site.qvp.1.saving"; };
  {
    WorkingLock lock;
    ASSERT_TRUE(QvFileSystem::moveToWorkingFile(wide(scratch / "archive"), wide(staged), lock));
    EXPECT_EQ(QvFileSystem::removeStaleWorkingFiles(wide(scratch.path()), stagedName), 0);
    EXPECT_TRUE(fs::exists(staged));
  }
  EXPECT_EQ(QvFileSystem::removeStaleWorkingFiles(wide(scratch.path()), stagedName), 1);
  EXPECT_FALSE(fs::exists(staged));
}

using WorkingFolders = TemporaryFolderTest;

// A working folder whose holder is gone is swept with its content; a held
// one, a temporary folder of another kind and whatever a link points at stay.
TEST_F(WorkingFolders, StaleOnesGoHeldOnesAndOtherKindsStay) {
  WorkingLock heldLock, staleLock;
  const fs::path held = toUtf8(QvFileSystem::createWorkingTempDirectory(L"Korveth\\ORVANE", heldLock));
  const fs::path stale = toUtf8(QvFileSystem::createWorkingTempDirectory(L"Korveth/ORVANE", staleLock));
  const fs::path plain = toUtf8(QvFileSystem::createTempDirectory(L"Korveth/ORVANE"));
  ASSERT_FALSE(held.empty() || stale.empty() || plain.empty());
  EXPECT_TRUE(heldLock.held() && staleLock.held());
  EXPECT_EQ(held.parent_path(), scratch_ / "Korveth" / "ORVANE");
  qvtest::writeFile(held / "document.xml", "held");
  fs::create_directories(stale / "deep" / "er");
  qvtest::writeFile(stale / "deep" / "er" / "temp.qvp", "stale");
  staleLock.release();
  // A link named like a working folder, to a folder outside.
  const fs::path outside = scratch_ / "outside";
  fs::create_directories(outside);
  qvtest::writeFile(outside / "keep.txt", "keep");
  fs::create_directory_symlink(outside, scratch_ / "Korveth" / "ORVANE" / "qvwork-link00");

  EXPECT_EQ(QvFileSystem::removeStaleWorkingTempDirectories(L"Korveth/ORVANE"), 1);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_EQ(qvtest::readFile(held / "document.xml"), "held");
  EXPECT_TRUE(fs::is_directory(plain));
  EXPECT_EQ(qvtest::readFile(outside / "keep.txt"), "keep");
  // Once its holder lets go, the held one goes too.
  heldLock.release();
  EXPECT_EQ(QvFileSystem::removeStaleWorkingTempDirectories(L"Korveth/ORVANE"), 1);
  EXPECT_FALSE(fs::exists(held));
  EXPECT_TRUE(fs::is_directory(plain));
  EXPECT_EQ(QvFileSystem::removeStaleWorkingTempDirectories(L"../Korveth"), 0);
}

// A level of the subfolder that is a link is not entered.
TEST_F(WorkingFolders, ALinkedLevelIsNotEntered) {
  const fs::path elsewhere = scratch_ / "elsewhere";
  fs::create_directories(elsewhere / "ORVANE" / "qvwork-abcdef");
  qvtest::writeFile(elsewhere / "ORVANE" / "qvwork-abcdef" / "keep.txt", "keep");
  fs::create_directory_symlink(elsewhere, scratch_ / "Korveth");
  EXPECT_EQ(QvFileSystem::removeStaleWorkingTempDirectories(L"Korveth/ORVANE"), 0);
  EXPECT_EQ(qvtest::readFile(elsewhere / "ORVANE" / "qvwork-abcdef" / "keep.txt"), "keep");
}

// Working folders made in this user's private levels (the shared ones being
// unusable) are swept too; in shared levels of another user, only this
// user's own working folders are.
TEST_F(WorkingFolders, PrivateLevelsAndOtherUsersSharedLevelsAreSwept) {
  const fs::path elsewhere = scratch_ / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, scratch_ / "Korveth");
  WorkingLock lock;
  const fs::path own = toUtf8(QvFileSystem::createWorkingTempDirectory(L"Korveth/ORVANE", lock));
  ASSERT_EQ(own.parent_path(), scratch_ / ("Korveth-" + std::to_string(::geteuid())) / "ORVANE");
  lock.release();
  EXPECT_EQ(QvFileSystem::removeStaleWorkingTempDirectories(L"Korveth/ORVANE"), 1);
  EXPECT_FALSE(fs::exists(own));
  EXPECT_TRUE(fs::is_empty(elsewhere));

  if (::geteuid() != 0) return;  // only root can give a folder to another user
  fs::remove(scratch_ / "Korveth");
  const fs::path mine = toUtf8(QvFileSystem::createWorkingTempDirectory(L"Korveth/ORVANE", lock));
  ASSERT_EQ(mine.parent_path(), scratch_ / "Korveth" / "ORVANE");
  lock.release();
  const fs::path theirs = scratch_ / "Korveth" / "ORVANE" / "qvwork-theirs";
  fs::create_directories(theirs);
  constexpr uid_t other = 4242;
  for (const fs::path& path : {scratch_ / "Korveth", scratch_ / "Korveth" / "ORVANE", theirs})
    ASSERT_EQ(::chown(path.c_str(), other, other), 0);
  EXPECT_EQ(QvFileSystem::removeStaleWorkingTempDirectories(L"Korveth/ORVANE"), 1);
  EXPECT_FALSE(fs::exists(mine));
  EXPECT_TRUE(fs::is_directory(theirs));
}

}  // namespace
