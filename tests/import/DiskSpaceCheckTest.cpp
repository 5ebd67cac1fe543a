// The disk-space estimate of an import job over files of known sizes, with
// the free space of the folders given by a test hook or by the system.
#include "import/DiskSpaceCheck.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/common/QvUtf8.h"
#include "platform/filesystem/QvDiskHelper.h"
#include "support/Files.h"
#include "support/TestData.h"

namespace {

namespace fs = std::filesystem;
namespace svc = Korveth::Nexmora::ImportExport::ImportService;
using Korveth::Nexmora::Foundation::fromUtf8;
using Korveth::Nexmora::Foundation::qvDiskHelperSimulateFreeSpace;

// A binary megabyte, held in 64 bits so that the products below are computed in 64 bits too.
constexpr uint64_t kMB = uint64_t(1) << 20;

std::wstring w(const fs::path& p) { return fromUtf8(p.string()); }

// A sparse file of `bytes` bytes.
std::wstring sizedFile(const fs::path& path, uint64_t bytes) {
  // `resize_file` works only on a file that exists, so an empty one is written first.
  qvtest::writeFile(path, "");
  fs::resize_file(path, bytes);
  return w(path);
}

// Free space per folder as the test says; the folders asked for are noted.
struct SimulatedFreeSpace {
  // The hook is shared by the whole process and stays until the destructor clears it. Two of these
  // must not overlap, since the end of one would also remove the other's hook.
  explicit SimulatedFreeSpace(std::function<bool(std::wstring_view, uint64_t&)> query) {
    qvDiskHelperSimulateFreeSpace(std::move(query));
  }
  ~SimulatedFreeSpace() { qvDiskHelperSimulateFreeSpace({}); }
};

TEST(CheckDiskSpace, OneAndAHalfTimesTheInputsAgainstTheFreeSpaceOfBothFolders) {
  qvtest::ScratchDir dir;
  // The extension is in capitals on purpose: a scan file counts nothing towards the estimate in
  // this spelling too.
  const std::wstring scan = sizedFile(dir / "big.QVS", 500 * kMB);
  const std::wstring a = sizedFile(dir / "a.las", 50 * kMB), b = sizedFile(dir / "b.e57", 30 * kMB);
  const std::wstring temp = L"/simulated/temp", support = L"/simulated/support";

  struct Case {
    const char* what;
    std::vector<std::wstring> files;
    uint64_t tempFree, supportFree;
    bool passes;
    uint64_t requiredMB, availableMB;
  };
  // For a and b the support folder needs (50 + 30) * 1.5 = 120 MB, the temporary folder 50 * 1.5 =
  // 75 MB for the largest input. Exactly enough passes; one byte less than 75 MB fails.
  const std::vector<Case> cases = {
      {"only scan files", {scan}, 10 * kMB, 10 * kMB, true, 0, 10},
      {"80 MB of inputs, 100 MB free", {a, b, scan}, 100 * kMB, 100 * kMB, false, 120, 100},
      {"80 MB of inputs, 120 MB free", {a, b}, 120 * kMB, 120 * kMB, true, 120, 120},
      {"the temporary folder holds the largest only", {a, b}, 75 * kMB, 500 * kMB, true, 120, 500},
      {"the temporary folder too small for the largest", {a, b}, 75 * kMB - 1, 500 * kMB, false, 120, 500},
      {"missing files count nothing", {w(dir / "gone.las"), a}, 75 * kMB, 75 * kMB, true, 75, 75},
  };
  for (const Case& c : cases) {
    SimulatedFreeSpace simulated([&](std::wstring_view folder, uint64_t& freeBytes) {
      freeBytes = folder == temp ? c.tempFree : c.supportFree;
      return true;
    });
    // The 7 fits none of the cases, so a figure left unwritten shows up, even where 0 is expected.
    uint64_t required = 7, available = 7;
    EXPECT_EQ(svc::checkDiskSpace(c.files, temp, support, required, available), c.passes) << c.what;
    EXPECT_EQ(required, c.requiredMB) << c.what;
    EXPECT_EQ(available, c.availableMB) << c.what;
  }
}

TEST(CheckDiskSpace, NoFilesOrNoAnswerFailsNothing) {
  qvtest::ScratchDir dir;
  const std::wstring a = sizedFile(dir / "a.las", 80 * kMB);
  uint64_t required = 7, available = 7;
  // With no files the check passes and leaves both figures as they were.
  EXPECT_TRUE(svc::checkDiskSpace({}, L"/t", L"/s", required, available));
  EXPECT_EQ(required, 7u);
  EXPECT_EQ(available, 7u);
  {
    // The hook answers that the free space is unknown. The need is still worked out, 80 * 1.5 =
    // 120, but the available figure stays untouched and the check passes.
    SimulatedFreeSpace simulated([](std::wstring_view, uint64_t&) { return false; });
    EXPECT_TRUE(svc::checkDiskSpace({a}, L"/t", L"/s", required, available));
    EXPECT_EQ(required, 120u);
    EXPECT_EQ(available, 7u);
  }
  // Folders not made yet are answered for the folder they would be made in.
  available = 0;
  // The hook is gone, so the system answers. The only input is missing and needs 0 MB; `available`
  // starts at 0, so a larger value proves that it was filled in.
  EXPECT_TRUE(
      svc::checkDiskSpace({w(dir / "none.las")}, w(dir / "not" / "yet"), w(dir / "site Support"), required, available));
  EXPECT_EQ(required, 0u);
  EXPECT_GT(available, 0u);
}

}  // namespace
