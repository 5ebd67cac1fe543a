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

#include <tbb/global_control.h>

#include "platform/filesystem/QvFileSystem.h"
#include "platform/filesystem/QvWorkingFiles.h"
#include "ProjectHandleTestSupport.h"
#include "support/TestData.h"

namespace statetest {
namespace {

using Korveth::Nexmora::Foundation::DurableStep;
using Korveth::Nexmora::Foundation::setDurableStepObserver;

// A child's save stops at one of its durable steps: the step counted
// `stopAt` sends `stopSignal` to the process itself.
int stepsSeen = 0;
int stopAt = 0;
int stopSignal = SIGKILL;
void stopAtStep(DurableStep, const std::string&) {
  if (++stepsSeen == stopAt) ::raise(stopSignal);
}

bool samePath(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

class QvProjectSaveAtomicityTest : public ProjectHandleFixture {
 protected:
  // These tests fork after loads that run parallel loops. The loops run on
  // the calling thread alone here, so that no idle worker thread can hold a
  // lock (the sanitizer's allocator, say) that the forked child then waits on.
  tbb::global_control serialLoops_{tbb::global_control::max_allowed_parallelism, 1};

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
  // The working files of saves anywhere in the test's folder (the temporary
  // one included): staged packages and temporary files of replacing writers.
  std::vector<std::string> workingFiles() const {
    std::vector<std::string> out;
    for (const auto& [name, stamp] : folderListing(dir_.path()))
      if (name.find(".saving") != std::string::npos || name.find(".qvtmp-") != std::string::npos) out.push_back(name);
    return out;
  }
  // Forks a child that saves an edited copy of the project and stops itself
  // at durable step `step` with `signal`. The child exits 0 when its save
  // succeeded first, 1 when it failed.
  pid_t saveInChild(const fs::path& qvp, int step, int signal, bool crossDevice) {
    QvSharedPtr<QvProject> edited = openEdited(qvp);
    if (!edited) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
      qvFileSystemSimulateCrossDeviceRename(crossDevice);
      stepsSeen = 0;
      stopAt = step;
      stopSignal = signal;
      setDurableStepObserver(&stopAtStep);
      ::_exit(edited->save() == QV_SUCCESS ? 0 : 1);
    }
    return pid;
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

// A save killed at any of its steps leaves working files (its temporary
// folder, its staged package, temporary copies beside the backups); the next
// save of the package, in another process, removes every one of them.
TEST_F(QvProjectSaveAtomicityTest, TheNextSaveRemovesWhatAKilledSaveLeft) {
  const fs::path qvp = makeProject("Site.qvp", {path("a.qvs"), path("b.qvs")}, {true, false});
  for (const bool crossDevice : {false, true}) {
    bool leftStaged = false, leftFolder = false;
    bool completed = false;
    for (int step = 1; step < 200 && !completed; ++step) {
      SCOPED_TRACE("killed at step " + std::to_string(step) + (crossDevice ? " across devices" : ""));
      const pid_t pid = saveInChild(qvp, step, SIGKILL, crossDevice);
      ASSERT_GT(pid, 0);
      const int status = waitFor(pid);
      ASSERT_TRUE(status == 0 || status == 128 + SIGKILL) << status;
      completed = status == 0;  // the save has fewer steps: this was the whole save
      EXPECT_TRUE(unzipAccepts(qvp));
      for (const std::string& name : workingFiles())
        leftStaged = leftStaged || name.find(".saving") != std::string::npos;
      leftFolder = leftFolder || !temporaryLeftovers().empty();

      QvSharedPtr<QvProject> later = openEdited(qvp);
      ASSERT_TRUE(later);
      ASSERT_EQ(later->save(), QV_SUCCESS);
      later.reset();
      EXPECT_TRUE(unzipAccepts(qvp));
      EXPECT_EQ(workingFiles(), std::vector<std::string>());
      EXPECT_EQ(temporaryLeftovers(), std::vector<std::string>());
    }
    EXPECT_TRUE(completed);
    // The kills did leave both kinds behind for the next save to find.
    EXPECT_TRUE(leftStaged);
    EXPECT_TRUE(leftFolder);
  }
}

// A save in progress in another process holds its working files: a save
// meanwhile leaves them alone, and the paused save then completes.
TEST_F(QvProjectSaveAtomicityTest, ASaveLeavesTheWorkingFilesOfALiveSaveAlone) {
  const fs::path qvp = makeProject("Site.qvp", {path("a.qvs"), path("b.qvs")}, {true, false});
  // Three backups, so that a save stages a new one beside them too.
  for (int n = 0; n < 3; ++n) ASSERT_EQ(openEdited(qvp)->save(), QV_SUCCESS);
  ASSERT_TRUE(fs::exists(path("Site Support/Site.qvp.bk3")));
  for (const bool crossDevice : {false, true}) {
    SCOPED_TRACE(crossDevice ? "across devices" : "one device");
    // The step at which the child's package stands staged beside the target
    // (the first that syncs the package's folder); the child stops at the
    // next one, the new backup's copy, made while the package stays staged.
    int staged = 0;
    {
      const pid_t probe = ::fork();
      ASSERT_GE(probe, 0);
      if (probe == 0) {
        static fs::path folder;
        folder = dir_.path();
        static int seen = 0;
        QvSharedPtr<QvProject> edited = openEdited(qvp);
        qvFileSystemSimulateCrossDeviceRename(crossDevice);
        setDurableStepObserver([](DurableStep step, const std::string& path) {
          ++seen;
          if (step == DurableStep::FolderSynced && samePath(path, folder)) ::_exit(seen);
        });
        ::_exit(edited && edited->save() == QV_SUCCESS ? 0 : 255);
      }
      staged = waitFor(probe);
      ASSERT_GT(staged, 0);
      ASSERT_LT(staged, 255);
    }
    const pid_t pid = saveInChild(qvp, staged + 1, SIGSTOP, crossDevice);
    ASSERT_GT(pid, 0);
    // A paused child that the test leaves early is ended with it.
    struct Ender {
      pid_t pid;
      ~Ender() {
        if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
      }
    } ender{pid};
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status));
    const std::vector<std::string> held = workingFiles();
    const std::vector<std::string> heldFolders = temporaryLeftovers();
    ASSERT_EQ(held.size(), 2u);
    EXPECT_NE(held[0].find(".saving"), std::string::npos);
    EXPECT_EQ(held[1].rfind("Site Support/.Site.qvp.bk3.qvtmp-", 0), 0u) << held[1];
    ASSERT_EQ(heldFolders.size(), 1u);

    QvSharedPtr<QvProject> meanwhile = openEdited(qvp);
    ASSERT_TRUE(meanwhile);
    EXPECT_EQ(meanwhile->save(), QV_SUCCESS);
    meanwhile.reset();
    EXPECT_EQ(workingFiles(), held);
    EXPECT_EQ(temporaryLeftovers(), heldFolders);

    ::kill(pid, SIGCONT);
    EXPECT_EQ(waitFor(pid), 0);
    ender.pid = 0;
    EXPECT_TRUE(unzipAccepts(qvp));
    EXPECT_EQ(workingFiles(), std::vector<std::string>());
    EXPECT_EQ(temporaryLeftovers(), std::vector<std::string>());
  }
}

// The new package's data reach the disk before it is renamed over the old
// one, and the package's folder is synced after the rename.
TEST_F(QvProjectSaveAtomicityTest, TheNewPackageIsSyncedRenamedAndItsFolderSynced) {
  static std::vector<std::pair<DurableStep, std::string>> steps;
  const fs::path qvp = makeProject("Site.qvp", {path("a.qvs")});
  QvSharedPtr<QvProject> project = openEdited(qvp);
  ASSERT_TRUE(project);
  steps.clear();
  setDurableStepObserver([](DurableStep step, const std::string& p) { steps.emplace_back(step, p); });
  const QvCode saved = project->save();
  setDurableStepObserver(nullptr);
  ASSERT_EQ(saved, QV_SUCCESS);
  long renamed = -1;
  for (size_t i = 0; i < steps.size(); ++i)
    if (steps[i].first == DurableStep::Renamed && samePath(steps[i].second, qvp)) renamed = long(i);
  ASSERT_GE(renamed, 0);
  bool dataSynced = false, folderSynced = false;
  for (long i = 0; i < renamed; ++i) {
    const std::string& p = steps[size_t(i)].second;
    const bool stagedData = p.ends_with("temp.qvp") || p.ends_with(".saving");
    dataSynced = dataSynced || (steps[size_t(i)].first == DurableStep::FileSynced && stagedData);
  }
  for (size_t i = size_t(renamed) + 1; i < steps.size(); ++i)
    folderSynced =
        folderSynced || (steps[i].first == DurableStep::FolderSynced && samePath(steps[i].second, dir_.path()));
  EXPECT_TRUE(dataSynced);
  EXPECT_TRUE(folderSynced);
}

}  // namespace
}  // namespace statetest
