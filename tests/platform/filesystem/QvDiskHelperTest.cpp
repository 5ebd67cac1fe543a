#include "platform/filesystem/QvDiskHelper.h"

#include <gtest/gtest.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/common/QvUtf8.h"
#include "support/Files.h"
#include "support/TestData.h"

using Korveth::Nexmora::Foundation::fromUtf8;
using Korveth::Nexmora::Foundation::QvDiskHelper;
using Korveth::Nexmora::Foundation::qvDiskHelperSimulateFreeSpace;

namespace fs = std::filesystem;

namespace {

constexpr long kTmpfsMagic = 0x01021994;

// Free bytes of the file system of `existing` as Python's os.statvfs gives
// them (f_bavail * f_frsize); -1 when Python fails.
long long pythonFreeBytes(const fs::path& existing) {
  const auto run = qvtest::runCommand(
      qvtest::python() + " -c \"import os,sys; s=os.statvfs(sys.argv[1]); print(s.f_bavail*s.f_frsize)\" '" +
      existing.string() + "'");
  if (run.status != 0) return -1;
  return std::atoll(run.output.c_str());
}

// Our figure for `query`, taken between two equal figures of Python's for
// `existing`. Other writers on the same file system (tests running beside
// this one) can change the figure and change it back between the readings,
// so a window with a different figure of ours is tried again; a figure that
// is wrong differs in every window.
void expectSameFreeBytes(const std::wstring& query, const fs::path& existing) {
  long long lastStable = -1;
  uint64_t lastOurs = 0;
  for (int attempt = 0; attempt < 50; ++attempt) {
    const long long before = pythonFreeBytes(existing);
    uint64_t ours = 0;
    ASSERT_TRUE(QvDiskHelper::checkDiskSpace(query, ours));
    const long long after = pythonFreeBytes(existing);
    ASSERT_GE(before, 0);
    if (before != after) continue;
    if (ours == static_cast<uint64_t>(before)) return;
    lastStable = before;
    lastOurs = ours;
  }
  if (lastStable < 0) GTEST_SKIP() << "free space of " << existing << " kept changing";
  EXPECT_EQ(lastOurs, static_cast<uint64_t>(lastStable)) << "in no window of equal readings";
}

}  // namespace

TEST(QvDiskHelperTest, AMissingPathIsAnsweredForItsNearestExistingAncestorOnTmpfs) {
  struct statfs info;
  if (::statfs("/dev/shm", &info) != 0 || static_cast<long>(info.f_type) != kTmpfsMagic) {
    GTEST_SKIP() << "/dev/shm is not a tmpfs here";
  }
  char tmpl[] = "/dev/shm/qvdisk-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path folder(tmpl);
  qvtest::writeFile(folder / "file.bin", std::string(3 * 4096, 'x'));
  const std::wstring base = fromUtf8(folder.string());
  const struct {
    std::wstring query;
  } cases[] = {
      {base},
      {base + L"/"},
      {base + L"/missing"},
      {base + L"/missing/deeper/still"},
      {base + L"/file.bin/under-a-file"},
      {base + L"/missing/../missing2/./x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Korveth::Nexmora::Foundation::toUtf8(c.query));
    expectSameFreeBytes(c.query, folder);
  }
  // A relative path is taken against the current folder.
  const fs::path previous = fs::current_path();
  fs::current_path(folder);
  expectSameFreeBytes(L"not/made/yet", folder);
  fs::current_path(previous);
  std::error_code ec;
  fs::remove_all(folder, ec);
}

TEST(QvDiskHelperTest, NoPathNoFigureAndTheSimulationAnswersInstead) {
  uint64_t bytes = 77;
  EXPECT_FALSE(QvDiskHelper::checkDiskSpace(L"", bytes));
  EXPECT_EQ(bytes, 77u);

  qvDiskHelperSimulateFreeSpace([](std::wstring_view folder, uint64_t& free) {
    if (folder == L"/nowhere") return false;
    free = 100ull << 20;
    return true;
  });
  EXPECT_TRUE(QvDiskHelper::checkDiskSpace(L"/tmp", bytes));
  EXPECT_EQ(bytes, 100ull << 20);
  bytes = 5;
  EXPECT_FALSE(QvDiskHelper::checkDiskSpace(L"/nowhere", bytes));
  EXPECT_EQ(bytes, 5u);
  qvDiskHelperSimulateFreeSpace({});
  EXPECT_TRUE(QvDiskHelper::checkDiskSpace(L"/tmp", bytes));
  EXPECT_NE(bytes, 100ull << 20);
}
