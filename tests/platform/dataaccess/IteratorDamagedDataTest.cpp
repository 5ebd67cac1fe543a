// An iterator over a scan whose file lost its tail after the scan was opened
// skips the containers the file no longer gives and says so; over an intact
// file it says nothing, and reset() starts the count of damage afresh.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "platform/dataaccess/QvPointIterators.h"
#include "platform/engine/EngineTestSupport.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/QvEngineState.h"
#include "platform/engine/ScanTestSupport.h"
#include "platform/engine/VoxelTreeRunTime.h"

using namespace Korveth::Nexmora::Engine;
using namespace Korveth::Nexmora::Data;
using Korveth::Nexmora::Foundation::QV_SUCCESS;

namespace {

struct Walk {
  uint64_t points;
  bool damaged;
  bool operator==(const Walk&) const = default;
};

template <class Iterator>
Walk walk(Iterator& it, bool batches) {
  uint64_t n = 0;
  for (; !it.atEnd(); it.moveToNextPoint()) n += batches ? it.getPoint().getSize() : 1;
  return {n, it.hasSkippedDamagedData()};
}

// A walk of every iterator kind over the scan (the project holds only it):
// points, batches, density sampling finer than the points lie apart, and
// the project's batches.
std::vector<Walk> walkEveryKind(PointCloudProject* project, VoxelTreeRunTime* scan) {
  QvScanPointIterator points(project, scan, false, true);
  QvScanPointBatchIterator batches(project, scan, false, true);
  QvScanPointSampleByDensityIterator sparse(project, scan, 1e-6, false);
  QvProjectPointBatchIterator all(project, false, true);
  return {walk<IQvPointIterator>(points, false), walk<IQvPointBatchIterator>(batches, true),
          walk<IQvPointIterator>(sparse, false), walk<IQvPointBatchIterator>(all, true)};
}

TEST(IteratorDamagedData, ATruncatedScanFileIsReportedAndAnIntactOneIsNot) {
  enginetest::ScratchFolder folder;
  const auto points = enginetest::makePoints(300000, 17);
  const std::wstring path = folder.wide("t.qvs");
  enginetest::ScanSpec spec;
  spec.intensity = true;
  ASSERT_TRUE(enginetest::writeScan(path, points, spec));
  QvEngineState state;
  PointCloudProject* project = state.getPointCloudProject();
  auto* scan = new VoxelTreeRunTime(&state);
  ASSERT_EQ(scan->loadFromMedium(path), QV_SUCCESS);
  project->addScan(scan);
  ASSERT_GE(scan->getContainerCount(), 4u);

  for (const Walk& w : walkEveryKind(project, scan)) EXPECT_EQ(w, (Walk{points.size(), false}));

  // The file loses the second half of its bytes while the scan stays open
  // (its container table was read when it was opened).
  const std::filesystem::path file = folder.narrow("t.qvs");
  ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(std::filesystem::file_size(file) / 2)), 0);

  const std::vector<Walk> damaged = walkEveryKind(project, scan);
  for (const Walk& w : damaged) {
    EXPECT_GT(w.points, 0u);
    EXPECT_TRUE(w.damaged);
    EXPECT_EQ(w.points, damaged.front().points);
  }
  EXPECT_LT(damaged.front().points, points.size());

  // Standing on the first container the walk has met no damage yet; a fresh
  // walk meets it again.
  QvScanPointIterator it(project, scan, false, true);
  EXPECT_FALSE(it.hasSkippedDamagedData());
  EXPECT_EQ(walk<IQvPointIterator>(it, false), damaged.front());
  it.reset();
  EXPECT_FALSE(it.hasSkippedDamagedData());
  EXPECT_EQ(walk<IQvPointIterator>(it, false), damaged.front());
}

}  // namespace
