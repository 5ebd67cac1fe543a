// A save cut short, in child processes: by a file-size limit (every write
// beyond it fails) and by kill -9 at points spread over a save. The package
// and its backups stay whole, nothing half-written stays beside them, and the
// project saves again afterwards.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "platform/filesystem/QvFileSystem.h"
#include "ProjectHandleTestSupport.h"
#include "support/TestData.h"

namespace statetest {
namespace {

class QvProjectSaveAtomicityTest : public ProjectHandleFixture {
 protected:
  // The files of the test's folder but the temporary one.
  std::map<std::string, FileStamp> projectFiles() const {
    auto files = folderListing(dir_.path());
    std::erase_if(files, [](const auto& entry) { return entry.first.rfind("tmp", 0) == 0; });
    return files;
  }
  static bool unzipAccepts(const fs::path& qvp) {
    return qvtest::runCommand("unzip -tq '" + qvp.string() + "'").status == 0;
  }
  // The size of the project document inside a package.
  static long documentSize(const fs::path& qvp) {
    const auto r =
        qvtest::runCommand("/usr/bin/python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                           "print([i.file_size for i in z.infolist() if i.filename.endswith('.xml')][0])\" '" +
                           qvp.string() + "'");
    return r.status == 0 ? std::stol(r.output) : -1;
  }
  // Loads the project and marks it edited.
  QvSharedPtr<QvProject> openEdited(const fs::path& qvp) {
    QvCode code = QV_FAILURE;
    QvSharedPtr<QvProject> project = open(qvp, code);
    if (project) {
      stateOf(project)->setToGlobalFromWorld(QvTransform(QvRotationMatrix(), {1.5, 2.5, 3.5}));
      stateOf(project)->setIsProjectDirty(true);
    }
    return project;
  }
  // Puts the files back as they were (a child saved its copy of the project).
  void restore(const std::map<std::string, FileStamp>& files) const {
    for (const auto& [name, stamp] : projectFiles())
      if (!files.count(name)) fs::remove_all(dir_.path() / name);
    for (const auto& [name, stamp] : files) {
      if (name.back() == '/') continue;
      const fs::path file = dir_.path() / name;
      if (qvtest::readFile(file) != stamp.bytes) qvtest::writeFile(file, stamp.bytes);
      fs::last_write_time(file, stamp.time);
    }
  }
  static int waitFor(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

TEST_F(QvProjectSaveAtomicityTest, ASaveBeyondTheFileSizeLimitFailsAndChangesNothing) {
  const fs::path qvp = makeProject("Site.qvp", {path("a.qvs"), path("b.qvs")}, {true, false});
  // A first save makes a backup, so that the cases also check one.
  QvSharedPtr<QvProject> project = openEdited(qvp);
  ASSERT_TRUE(project);
  ASSERT_EQ(project->save(), QV_SUCCESS);
  ASSERT_TRUE(fs::exists(path("Site Support/Site.qvp.bk1")));
  stateOf(project)->setToGlobalFromWorld(QvTransform(QvRotationMatrix(), {7, 8, 9}));
  stateOf(project)->setIsProjectDirty(true);
  const auto before = projectFiles();

  // The size of the document this save writes, from a child that saves.
  const pid_t probe = ::fork();
  ASSERT_GE(probe, 0);
  if (probe == 0) {
    if (project->save() != QV_SUCCESS) ::_exit(1);
    qvtest::writeFile(path("tmp/size"), std::to_string(documentSize(qvp)));
    ::_exit(0);
  }
  ASSERT_EQ(waitFor(probe), 0);
  const long written = std::stol(qvtest::readFile(path("tmp/size")));
  ASSERT_GT(written, 4096);
  restore(before);
  ASSERT_EQ(projectFiles(), before);

  for (const rlim_t limit : {rlim_t(0), rlim_t(4096), rlim_t(written / 2), rlim_t(written - 1)}) {
    SCOPED_TRACE(limit);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      struct rlimit rl {
        limit, RLIM_INFINITY
      };
      ::setrlimit(RLIMIT_FSIZE, &rl);
      if (project->save() != QV_SAVE_FAILED) {
        std::fprintf(stderr, "saved under limit %ld, document %ld\n", long(limit), documentSize(qvp));
        ::_exit(1);
      }
      rl.rlim_cur = RLIM_INFINITY;
      ::setrlimit(RLIMIT_FSIZE, &rl);
      if (projectFiles() != before) {
        const auto now = projectFiles();
        for (const auto& [name, stamp] : now)
          if (!before.count(name) || !(before.at(name) == stamp)) std::fprintf(stderr, "changed: %s\n", name.c_str());
        for (const auto& [name, stamp] : before)
          if (!now.count(name)) std::fprintf(stderr, "gone: %s\n", name.c_str());
        ::_exit(2);
      }
      if (!temporaryLeftovers().empty()) ::_exit(3);
      if (project->save() != QV_SUCCESS) ::_exit(4);
      if (!unzipAccepts(qvp)) ::_exit(5);
      ::_exit(0);
    }
    // 1: the save did not fail; 2: a file changed or stayed; 3: a temporary
    // folder stayed; 4: the next save failed; 5: that package is damaged.
    EXPECT_EQ(waitFor(pid), 0);
    restore(before);
  }
}

TEST_F(QvProjectSaveAtomicityTest, AKilledSaveLeavesTheOldOrTheNewPackage) {
  if (!qvtest::haveCommand("unzip")) GTEST_SKIP() << "unzip not installed";
  const fs::path qvp = makeProject("Site.qvp", {path("a.qvs"), path("b.qvs")}, {true, false});
  // How long a save takes here.
  QvSharedPtr<QvProject> project = openEdited(qvp);
  ASSERT_TRUE(project);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(project->save(), QV_SUCCESS);
  const auto measured = std::chrono::steady_clock::now() - start;
  project.reset();

  for (const bool crossDevice : {false, true}) {
    for (const double fraction : {0.0, 0.1, 0.25, 0.4, 0.5, 0.6, 0.75, 0.9, 1.0, 1.5}) {
      SCOPED_TRACE(std::to_string(fraction) + (crossDevice ? " across devices" : ""));
      // Every package that existed so far: the package and its backups.
      std::set<std::string> known;
      for (const auto& [name, stamp] : projectFiles())
        if (name.find(".qvp") != std::string::npos) known.insert(stamp.bytes);
      const std::string old = qvtest::readFile(qvp);

      QvSharedPtr<QvProject> edited = openEdited(qvp);
      ASSERT_TRUE(edited);
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        qvFileSystemSimulateCrossDeviceRename(crossDevice);
        ::_exit(edited->save() == QV_SUCCESS ? 0 : 1);
      }
      std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(measured * fraction));
      ::kill(pid, SIGKILL);
      const int status = waitFor(pid);
      EXPECT_TRUE(status == 0 || status == 128 + SIGKILL) << status;
      edited.reset();

      EXPECT_TRUE(unzipAccepts(qvp));
      const std::string now = qvtest::readFile(qvp);
      if (now != old) {
        // The new package, complete: it opens and holds the edit.
        QvCode code = QV_FAILURE;
        QvSharedPtr<QvProject> reopened = open(qvp, code);
        ASSERT_TRUE(reopened) << code;
        EXPECT_TRUE(stateOf(reopened)->getToGlobalFromWorldTransform().isEqualTo(
            QvTransform(QvRotationMatrix(), {1.5, 2.5, 3.5}), 1e-9));
      }
      for (int n = 1; n <= 3; ++n) {
        const fs::path backup = path("Site Support/Site.qvp.bk" + std::to_string(n));
        if (!fs::exists(backup)) continue;
        EXPECT_TRUE(unzipAccepts(backup)) << backup;
        EXPECT_TRUE(known.count(qvtest::readFile(backup))) << backup;
      }
      // Whatever the killed save left, a later open and save work.
      QvSharedPtr<QvProject> later = openEdited(qvp);
      ASSERT_TRUE(later);
      EXPECT_EQ(later->save(), QV_SUCCESS);
      EXPECT_TRUE(unzipAccepts(qvp));
    }
  }
}

}  // namespace
}  // namespace statetest
