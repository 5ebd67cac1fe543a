// Saving projects through the public handle: a clean project writes
// nothing, an edited one is written with a backup of the package before,
// a failing save leaves the package and reports -1, and two saves at the
// same moment in one process: one runs, the other fails at once.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/common/QvRotationMatrix.h"
#include "ProjectHandleTestSupport.h"
#include "support/TestData.h"

namespace statetest {
namespace {

// The tests drive save() through a handle opened from a real package and judge it by what is on
// disk before and after: the package, the listing of the support folder and leftover temporary
// files. Edits go straight into the project state reached with stateOf(), and each test sets the
// dirty flag itself, because that flag decides whether save() writes.
class QvProjectSaveTest : public ProjectHandleFixture {
 protected:
  static QvTransform someTransform() {
    // Rotation about all three axes and three different offsets, so that a lost or swapped
    // component shows when the project is reopened.
    return QvTransform(QvRotationMatrix({0.1, -0.2, 0.3}, {1, 1, 1}), {12.5, -3.25, 100.0});
  }
  static void expectUnzipAccepts(const fs::path& qvp) {
    // An independent tool checks the archive: -t tests every entry against its checksum, -q keeps
    // the output short. The quotes keep a path with spaces as one argument.
    const auto check = qvtest::runCommand("unzip -tq '" + qvp.string() + "'");
    EXPECT_EQ(check.status, 0) << check.output;
  }
};

TEST_F(QvProjectSaveTest, ASaveRightAfterALoadWritesNothing) {
  const fs::path qvp = makeProject("Site.qvp", {path("a.qvs"), path("b.qvs")}, {true, false});
  QvCode code = QV_FAILURE;
  QvSharedPtr<QvProject> project = open(qvp, code);
  ASSERT_TRUE(project);
  // Bytes alone would not reveal a rewrite with the same content; the write time is there to catch
  // that.
  const FileStamp before{fs::file_size(qvp), fs::last_write_time(qvp), qvtest::readFile(qvp)};
  // Listed after open(), since loading itself fills this folder and only changes made by save()
  // should count.
  const auto support = folderListing(path("Site Support"));
  EXPECT_FALSE(support.empty());  // the cache folder made by the load

  EXPECT_EQ(project->save(), QV_SUCCESS);
  EXPECT_EQ((FileStamp{fs::file_size(qvp), fs::last_write_time(qvp), qvtest::readFile(qvp)}), before);
  EXPECT_EQ(folderListing(path("Site Support")), support);
  EXPECT_TRUE(temporaryLeftovers().empty());
}

TEST_F(QvProjectSaveTest, AnEditedProjectIsWrittenWithABackupOfThePackageBefore) {
  const fs::path qvp = makeProject("Site.qvp", {path("a.qvs"), path("b.qvs")}, {true, false});
  const std::string original = qvtest::readFile(qvp);
  QvCode code = QV_FAILURE;
  QvSharedPtr<QvProject> project = open(qvp, code);
  ASSERT_TRUE(project);
  QvProjectData* state = stateOf(project);
  state->setToGlobalFromWorld(someTransform());
  state->setIsProjectDirty(true);

  ASSERT_EQ(project->save(), QV_SUCCESS);
  // A successful save has to clear the flag; otherwise the second save below would write again and
  // add another backup.
  EXPECT_FALSE(state->getIsProjectDirty());
  EXPECT_NE(qvtest::readFile(qvp), original);
  EXPECT_EQ(qvtest::readFile(path("Site Support/Site.qvp.bk1")), original);
  expectUnzipAccepts(qvp);
  EXPECT_TRUE(temporaryLeftovers().empty());
  // Saving again without an edit writes nothing more.
  const std::string saved = qvtest::readFile(qvp);
  EXPECT_EQ(project->save(), QV_SUCCESS);
  EXPECT_EQ(qvtest::readFile(qvp), saved);
  // A second backup would give away a needless save even if the package came out byte for byte the
  // same.
  EXPECT_FALSE(fs::exists(path("Site Support/Site.qvp.bk2")));
  project.reset();

  QvSharedPtr<QvProject> reopened = open(qvp, code);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(code, QV_SUCCESS);
  EXPECT_EQ(reopened->getProjectLoadCode(), QV_SUCCESS);
  EXPECT_TRUE(stateOf(reopened)->getToGlobalFromWorldTransform().isEqualTo(someTransform(), 1e-9));
  EXPECT_EQ(reopened->getImpl()->scans.size(), 2u);
  ASSERT_NE(reopened->getImpl()->repository, nullptr);
  // One shot for two scans matches the single true in the {true, false} given to makeProject.
  EXPECT_EQ(reopened->getImpl()->repository->impl().laserShots.size(), 1u);
  EXPECT_TRUE(temporaryLeftovers().empty());
}

TEST_F(QvProjectSaveTest, AFailedSaveLeavesThePackageAndTheEditsUnsaved) {
  const fs::path qvp = makeProject("Site.qvp", {path("a.qvs")});
  QvCode code = QV_FAILURE;
  QvSharedPtr<QvProject> project = open(qvp, code);
  ASSERT_TRUE(project);
  QvProjectData* state = stateOf(project);
  const std::string original = qvtest::readFile(qvp);
  const auto support = folderListing(path("Site Support"));
  state->setToGlobalFromWorld(someTransform());
  state->setIsProjectDirty(true);

  // The hook gets the name of the element writer at work. Throwing at the scan elements makes the
  // save fail from within, and the exception must come back as QV_SAVE_FAILED instead of leaving
  // save().
  state->setElementWriterHook([](const char* writer) {
    if (std::string(writer) == "writeScanElements") throw std::runtime_error("disk full");
  });
  EXPECT_EQ(project->save(), QV_SAVE_FAILED);
  EXPECT_EQ(qvtest::readFile(qvp), original);
  EXPECT_EQ(folderListing(path("Site Support")), support);
  // The edits must still count as unsaved, or the retry below would find a clean project and write
  // nothing.
  EXPECT_TRUE(state->getIsProjectDirty());
  EXPECT_TRUE(temporaryLeftovers().empty());

  // The save lock was let go: the next save writes the edits.
  state->setElementWriterHook({});
  EXPECT_EQ(project->save(), QV_SUCCESS);
  EXPECT_FALSE(state->getIsProjectDirty());
  // The backup is number one and holds the original, so the failed attempt used up no backup.
  EXPECT_EQ(qvtest::readFile(path("Site Support/Site.qvp.bk1")), original);
  expectUnzipAccepts(qvp);
}

TEST_F(QvProjectSaveTest, OfTwoSavesAtOnceOneRunsAndTheOtherFails) {
  // Separate folders leave the two projects no file in common, so only the save lock can make
  // their saves collide.
  fs::create_directories(path("one"));
  fs::create_directories(path("two"));
  const fs::path first = makeProject("one/First.qvp", {path("one/a.qvs")});
  const fs::path second = makeProject("two/Second.qvp", {path("two/b.qvs")});
  QvCode code = QV_FAILURE;
  QvSharedPtr<QvProject> a = open(first, code);
  QvSharedPtr<QvProject> b = open(second, code);
  ASSERT_TRUE(a && b);
  // Both must be dirty. With a clean first project nothing would be written, the hook would not
  // run and the second thread would wait forever.
  stateOf(a)->setIsProjectDirty(true);
  stateOf(b)->setIsProjectDirty(true);
  const std::string secondBefore = qvtest::readFile(second);

  // The first save waits inside its writers (holding the save lock) until
  // the second has answered.
  std::mutex m;
  std::condition_variable cv;
  bool firstInside = false;
  bool secondDone = false;
  stateOf(a)->setElementWriterHook([&](const char* writer) {
    if (std::string(writer) != "writeProjectElements") return;
    std::unique_lock<std::mutex> lock(m);
    firstInside = true;
    cv.notify_all();
    // Waiting releases m, which lets the second thread lock it and set secondDone. The predicate
    // also covers spurious wake-ups.
    cv.wait(lock, [&] { return secondDone; });
  });
  // Each code starts as the opposite of the expected result, so a save that did not run cannot
  // pass.
  QvCode firstCode = QV_FAILURE;
  QvCode secondCode = QV_SUCCESS;
  std::thread one([&] { firstCode = a->save(); });
  std::thread two([&] {
    {
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [&] { return firstInside; });
    }
    // Called with m released, because the lock_guard after it locks m again. This save has to fail
    // at once: if it waited for the save lock, each thread would be waiting for the other.
    secondCode = b->save();
    const std::lock_guard<std::mutex> lock(m);
    secondDone = true;
    cv.notify_all();
  });
  one.join();
  two.join();
  EXPECT_EQ(firstCode, QV_SUCCESS);
  EXPECT_EQ(secondCode, QV_SAVE_FAILED);
  EXPECT_EQ(qvtest::readFile(second), secondBefore);
  EXPECT_TRUE(stateOf(b)->getIsProjectDirty());
  EXPECT_TRUE(temporaryLeftovers().empty());
  // With the lock free again the second project saves.
  EXPECT_EQ(b->save(), QV_SUCCESS);
  expectUnzipAccepts(first);
  expectUnzipAccepts(second);
}

}  // namespace
}  // namespace statetest
