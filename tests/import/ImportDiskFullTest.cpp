// A disk that fills in the middle of an import: the scan that no longer fits
// fails with a code and leaves none of its files, and the project is still
// saved with the scans that fit.
//
// The import runs in a child process (a death test of the "threadsafe"
// style, which starts the test binary anew), so that the full disk is the
// child's alone: a small tmpfs mounted in a mount namespace of its own
// (which goes with the child, so no mount is ever left behind), or, where
// mounting is not allowed, a limit on the size of any file the child writes
// (RLIMIT_FSIZE, with SIGXFSZ ignored so that a write past it fails with
// EFBIG). The test is skipped when neither can be set up.
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <set>

#include "import/ImporterProjectState.h"
#include "ImportPipelineSupport.h"
#include "platform/filesystem/QvDiskHelper.h"
#include "QvProject.h"
#include "QvProjectImporter.h"
#include "QvScan.h"

namespace pipetest {
namespace {

using Data::QvImportFilesSettings;
using Data::QvProjectImporter;
using Data::QvScanImportStatus;

// The child's exit codes: every check held on a tmpfs, or under the limit
// on file sizes; some check failed; no full disk could be set up.
constexpr int kHeldOnTmpfs = 0;
constexpr int kHeldUnderLimit = 2;
constexpr int kFailed = 1;
constexpr int kNoFullDisk = 77;
// The full disk: a tmpfs of this size, or this limit on every file.
constexpr const char* kTmpfsOptions = "size=3m,mode=0755";
constexpr rlim_t kFileSizeLimit = 1 << 20;

// Where the child's full disk is: a tmpfs in a mount namespace of its own,
// else the file-size limit. False when neither works.
bool setUpFullDisk(const fs::path& disk, std::string& how, bool& tmpfs) {
  tmpfs = false;
  if (::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
      ::mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, kTmpfsOptions) == 0) {
    how = "a tmpfs of 3 MB";
    tmpfs = true;
    return true;
  }
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < kFileSizeLimit) return false;
  std::signal(SIGXFSZ, SIG_IGN);
  limit.rlim_cur = kFileSizeLimit;
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  how = "a limit of 1 MB on every file";
  return true;
}

class ImportDiskFullTest : public PipelineTest {
 protected:
  fs::path disk() const { return dir_.path() / "disk"; }
  fs::path big() const { return in() / "big.pts"; }
  fs::path small() const { return in() / "small.pts"; }

  // The child's part: the import onto the full disk and its checks. Ends
  // the process with one of the exit codes above (the reasons of a failure
  // on stderr).
  [[noreturn]] void importOntoFullDisk() {
    std::string how;
    bool tmpfs = false;
    if (!setUpFullDisk(disk(), how, tmpfs)) ::_exit(kNoFullDisk);
    int failures = 0;
    const auto fail = [&](const std::string& what) {
      std::fprintf(stderr, "FAILED (%s): %s\n", how.c_str(), what.c_str());
      ++failures;
    };
    // The disk is empty (a fresh tmpfs, or a fresh folder); the temporary
    // folder of the import is on it too.
    fs::create_directories(disk() / "tmp");
    qvtest::TmpDirOverride tmpOnDisk(disk() / "tmp");
    // The free-space check before the import passes: the disk fills while
    // the import runs.
    Foundation::qvDiskHelperSimulateFreeSpace([](std::wstring_view, uint64_t& freeBytes) {
      freeBytes = uint64_t(1) << 40;
      return true;
    });
    const fs::path project = disk() / "target.qvp";
    QvBuffer<QvString> files;
    // The scan that does not fit comes first: the space it took must be
    // given back for the next one to fit.
    files.append(QvString(big().wstring()));
    files.append(QvString(small().wstring()));
    QvBuffer<QvScanImportStatus> statuses;
    QvCode code = Foundation::QV_FAILURE;
    {
      QvProjectImporter importer(QvString(project.wstring()));
      code = importer.importFilesSynchronously(files, QvImportFilesSettings(), statuses, nullptr);
    }
    std::map<std::wstring, int> byName;
    for (const QvScanImportStatus& s : statuses) byName[s.name.str()] = int(s.result);
    if (code != Foundation::QV_SUCCESS) fail("the import answered " + std::to_string(int(code)));
    if (byName.size() != 2 || byName[L"small"] != Foundation::QV_SUCCESS) fail("the scan that fits was not imported");
    const int bigCode = byName.count(L"big") ? byName[L"big"] : 0;
    if (bigCode == 0 || bigCode == Foundation::QV_SUCCESS)
      fail("the scan that does not fit got " + std::to_string(bigCode));

    // Nothing of the failed scan is left on the disk, nor anything of the
    // import's temporary folder (looked at before the project is opened,
    // which makes a working folder of its own there).
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(disk(), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      const fs::path& p = it->path();
      if (p.filename().string().rfind("big", 0) == 0) fail("left behind: " + p.string());
      if (p.parent_path().string().rfind((disk() / "tmp").string(), 0) == 0)
        fail("left in the temporary folder: " + p.string());
    }
    // The project is saved with the scan that fit, and only with it.
    QvCode loaded = Foundation::QV_FAILURE;
    auto saved = Data::QvProject::loadFromFile(QvString(project.wstring()), 0, 0, loaded);
    std::set<std::wstring> scans;
    if (!saved) {
      fail("the project does not load: " + std::to_string(int(loaded)));
    } else {
      for (int i = 0; i < saved->getNumberOfScans(); ++i)
        if (auto scan = saved->getScanAt(i)) scans.insert(scan->getName().str());
    }
    if (scans != std::set<std::wstring>{L"small"})
      fail("the saved project holds " + std::to_string(scans.size()) + " scans, not the one that fit");

    std::fflush(stderr);
    ::_exit(failures != 0 ? kFailed : tmpfs ? kHeldOnTmpfs : kHeldUnderLimit);
  }
};

// The child's exit status, seen by the parent's check of it.
int childStatus = -1;

TEST_F(ImportDiskFullTest, AScanThatNoLongerFitsFailsAloneAndTheProjectIsSaved) {
  fs::create_directories(disk());
  // 200,000 points take about 8 MB of temporary points: more than the disk
  // holds. 500 points fit many times over.
  writePoints(big(), 200000);
  writePoints(small(), 500);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  childStatus = -1;
  EXPECT_EXIT(
      importOntoFullDisk(),
      [](int status) {
        childStatus = status;
        return WIFEXITED(status) && WEXITSTATUS(status) != kFailed;
      },
      "");
  const int code = WIFEXITED(childStatus) ? WEXITSTATUS(childStatus) : -1;
  if (code == kNoFullDisk)
    GTEST_SKIP() << "neither a tmpfs (in a mount namespace of its own) nor a file-size limit can be set up here";
  RecordProperty("full_disk", code == kHeldOnTmpfs ? "tmpfs" : "file-size limit");
}

}  // namespace
}  // namespace pipetest
