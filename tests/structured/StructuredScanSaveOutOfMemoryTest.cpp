// Saving segment edits when memory runs out: whichever allocation fails, on
// whichever thread, the save answers its failure code and the segment files
// stay the old set (or, when the failure was absorbed, become the new one).
#include <gtest/gtest.h>

#include <atomic>

#include "structured/QvStructuredScanImpl.h"
#include "support/ReplacedGlobalNew.h"
#include "tests/structured/StructuredScanFixture.h"

// Allocations counted on every thread while g_failAt is set; the one numbered
// g_failAt throws.
static std::atomic<long> g_allocations{0};
static std::atomic<long> g_failAt{0};

void qvtestAllocationHook(size_t) {
  const long failAt = g_failAt.load(std::memory_order_relaxed);
  if (failAt > 0 && g_allocations.fetch_add(1, std::memory_order_relaxed) + 1 == failAt) throw std::bad_alloc();
}

namespace {

using namespace sscantest;
using Data::QvStructuredScan;
using Foundation::QV_FAILURE;
using Foundation::QV_SUCCESS;

const char* const kSegmentFiles[] = {"segments.sgp", "segments.sgb", "segments.u16z"};

std::vector<std::vector<uint8_t>> segmentFiles(const RoomScan& room) {
  std::vector<std::vector<uint8_t>> files;
  for (const char* name : kSegmentFiles) files.push_back(qvtest::readFileBytes(room.sideFolder() / name));
  return files;
}

void putBack(const RoomScan& room, const std::vector<std::vector<uint8_t>>& files) {
  for (size_t k = 0; k < files.size(); ++k) qvtest::writeFile(room.sideFolder() / kSegmentFiles[k], files[k]);
}

}  // namespace

TEST(StructuredScanSaveOutOfMemory, EveryFailedAllocationIsAFailedSave) {
  RoomScan room(40, 60);
  {
    auto scan = room.handle();
    ASSERT_TRUE(scan.load());
    labelByWall(scan, room);  // segments large enough to be split into patches
    ASSERT_EQ(scan.save(), QV_SUCCESS);
  }
  const auto oldFiles = segmentFiles(room);
  auto edit = [&](QvStructuredScan& scan) {
    ASSERT_TRUE(scan.load());
    ASSERT_TRUE(scan.setSegmentId(QvPixelIndex{30, 10}, 3));
  };
  {
    auto scan = room.handle();
    edit(scan);
    ASSERT_EQ(scan.save(), QV_SUCCESS);
  }
  const auto newFiles = segmentFiles(room);
  ASSERT_NE(newFiles, oldFiles);
  putBack(room, oldFiles);

  long failures = 0;
  for (long failAt = 1;; ++failAt) {
    SCOPED_TRACE(failAt);
    auto scan = room.handle();
    edit(scan);
    g_allocations = 0;
    g_failAt = failAt;
    const auto code = scan.save();
    g_failAt = 0;
    const bool hit = g_allocations.load() >= failAt;
    if (code == QV_SUCCESS) {
      ASSERT_EQ(segmentFiles(room), newFiles);
      putBack(room, oldFiles);
    } else {
      ASSERT_EQ(code, QV_FAILURE);
      ASSERT_TRUE(hit);
      ASSERT_EQ(segmentFiles(room), oldFiles);
      ++failures;
    }
    for (const auto& entry : fs::directory_iterator(room.sideFolder()))
      ASSERT_EQ(entry.path().filename().string().find('_'), std::string::npos) << entry.path();
    if (!hit) break;  // every allocation of the save has failed once
  }
  EXPECT_GT(failures, 0);
}
