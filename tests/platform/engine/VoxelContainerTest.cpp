// Voxel containers: level counts, loading level by level (appending or
// again), trimming to whole levels, writer scans, point conversions and the
// density amount of a container.
#include <gtest/gtest.h>
#include <tbb/parallel_for.h>

#include "platform/common/QvMemoryMapFile.h"
#include "platform/engine/EngineTestSupport.h"
#include "platform/engine/QvEngineState.h"
#include "platform/engine/QvPointVisibilityCheck.h"
#include "platform/engine/ScanTestSupport.h"
#include "platform/engine/VoxelTreeRawPointConverter.h"
#include "platform/engine/VoxelTreeRunTime.h"

using namespace Korveth::Nexmora::Engine;
using Korveth::Nexmora::Foundation::QV_SUCCESS;
using Korveth::Nexmora::Foundation::QvMemoryMapFile;

// Levels are prefixes: getCumulativeCount(l) is the number of points in memory once levels 0 to l
// are loaded, so the counts may not fall and the last one equals the container's total. The loop
// relies on this to compare a load in two steps with a load in one.
TEST(VoxelContainer, LevelsLoadAsPrefixesByPreadOrMapping) {
  enginetest::ScratchFolder folder;
  ASSERT_TRUE(enginetest::writeScan(folder.wide("c.qvs"), enginetest::makePoints(60000, 8), {}));
  QvEngineState state;
  VoxelTreeRunTime scan(&state);
  ASSERT_EQ(scan.loadFromMedium(folder.wide("c.qvs")), QV_SUCCESS);
  QvMemoryMapFile mapping;
  ASSERT_TRUE(mapping.createFileHandleOnlyRead(folder.wide("c.qvs")));
  ASSERT_TRUE(mapping.map());
  uint64_t total = 0;
  for (VoxelContainer* c : scan.getVoxelContainerList()) {
    total += static_cast<uint64_t>(c->getTotalPointCount());
    ASSERT_GE(c->getLevelCount(), 1);
    for (int l = 1; l < c->getLevelCount(); ++l) EXPECT_LE(c->getCumulativeCount(l - 1), c->getCumulativeCount(l));
    EXPECT_EQ(c->getCumulativeCount(c->getLevelCount() - 1), static_cast<uint32_t>(c->getTotalPointCount()));
    // The sample level must reach 200 points, or be the last level when the container holds fewer.
    // The check does not ask for the lowest such level.
    const int sample = c->getSampleLevel(200);
    EXPECT_TRUE(c->getCumulativeCount(sample) >= 200 || sample == c->getLevelCount() - 1);
    // Level numbers start at 0, so an unloaded container reports -1.
    EXPECT_EQ(c->getLoadedLevel(), -1);

    // Level 0 by pread, then the rest appended from the mapping: the same
    // points as everything read at once.
    ASSERT_TRUE(c->loadTerrestialLODInternal(0, nullptr, false));
    EXPECT_EQ(c->getLoadedPointCount(), c->getCumulativeCount(0));
    // Level 99 lies past the end and is cut to the last level. With the last argument true, the
    // points of level 0 stay in front and the remaining levels follow them.
    ASSERT_TRUE(c->loadTerrestialLODInternal(99, &mapping, true));
    EXPECT_EQ(c->getLoadedLevel(), c->getLevelCount() - 1);
    // This must be a copy: the next load has appending off and refills the same point block.
    const std::vector<QvVector3T<double>> stepwise = c->getPointBlock().positions;
    ASSERT_TRUE(c->loadTerrestialLODInternal(c->getLevelCount() - 1, nullptr, false));
    ASSERT_EQ(stepwise, c->getPointBlock().positions);
    const QvBox cube = c->getCube();
    for (const auto& p : stepwise) ASSERT_TRUE(cube.contains(p));

    // A partly loaded level is trimmed to the level below.
    if (c->getLevelCount() > 1) {
      // Dropping one point leaves the top level incomplete. With cumulative counts of 100 and 250,
      // the 249 points left would be trimmed back to 100. A container of one level is skipped, as
      // it has no level below to fall back to.
      c->truncateLoadedPoints(c->getLoadedPointCount() - 1);
      c->makeLoadedLevelWhole();
      EXPECT_EQ(c->getLoadedLevel(), c->getLevelCount() - 2);
      EXPECT_EQ(c->getLoadedPointCount(), c->getCumulativeCount(c->getLevelCount() - 2));
    }
    c->unload();
    EXPECT_EQ(c->getLoadedPointCount(), 0u);
  }
  EXPECT_EQ(total, scan.getTotalAmountOfPoints());

  // Conversions: grid steps into the scan frame, points into world and global.
  scan.setTransform({1, 1, 1}, {0, 0, 1.0}, {10, 20, 30});
  VoxelContainer* c = scan.getContainer(0);
  ASSERT_TRUE(c->loadAll());
  const QvVector3T<double>& p = c->getPosition(0);
  EXPECT_EQ(c->getTerrestialPoint(0).position, p);
  const uint32_t steps[3] = {10, 20, 30};
  const QvVector3T<double> s = VoxelTreeRawPointConverter::rawPointToScanCoord(*c, steps);
  // Grid steps count from the cube's minimum corner, so 10 steps in x lie 10 quanta above
  // cubeMin.x.
  EXPECT_DOUBLE_EQ(s.x, c->getEntry().cubeMin.x + 10 * scan.getPositionQuantum());
  // World and global conversions are checked against different transforms:
  // getScanToWorldTransform() for world, getTransform() for global.
  const QvVector3T<double> w = VoxelTreeRawPointConverter::rawPointToWorldCoord(scan, p);
  const QvVector3T<double> expected = scan.getScanToWorldTransform() * p;
  EXPECT_EQ(w, expected);
  EXPECT_EQ(VoxelTreeRawPointConverter::rawPointToGlobalCoord(scan, p), scan.getTransform() * p);
}

// With true as its second constructor argument a scan still reads its metadata, so the total of
// 1000 is known, but loadAll() fails on its containers and leaves them without points.
TEST(VoxelContainer, WriterScansLoadNoPoints) {
  enginetest::ScratchFolder folder;
  ASSERT_TRUE(enginetest::writeScan(folder.wide("w.qvs"), enginetest::makePoints(1000), {}));
  QvEngineState state;
  VoxelTreeRunTime writer(&state, true);
  EXPECT_TRUE(writer.isWriter());
  ASSERT_EQ(writer.loadFromMedium(folder.wide("w.qvs")), QV_SUCCESS);
  EXPECT_EQ(writer.getTotalAmountOfPoints(), 1000u);
  for (VoxelContainer* c : writer.getVoxelContainerList()) {
    EXPECT_FALSE(c->loadAll());
    EXPECT_EQ(c->getLoadedPointCount(), 0u);
  }
}

TEST(VoxelContainer, DensityAmountStaysWithinTheContainer) {
  enginetest::ScratchFolder folder;
  ASSERT_TRUE(enginetest::writeScan(folder.wide("e.qvs"), enginetest::makePoints(50000, 6), {}));
  VoxelTreeRunTime scan;
  ASSERT_EQ(scan.loadFromMedium(folder.wide("e.qvs")), QV_SUCCESS);
  for (VoxelContainer* c : scan.getVoxelContainerList()) {
    const uint64_t n = static_cast<uint64_t>(c->getTotalPointCount());
    // Starts again at 0 for each container, since amounts can only be compared within one
    // container.
    uint64_t previous = 0;
    // Finer cells never give fewer points; every amount is 1..n.
    for (double d : {100.0, 10.0, 1.0, 0.1, 0.01, 0.001, 0.0001}) {
      const uint64_t a = DensityIteratorAmountEstimator(d).getAmount(*c);
      EXPECT_GE(a, 1u);
      EXPECT_LE(a, n);
      EXPECT_GE(a, previous);
      previous = a;
    }
    // A cell size of zero or below means no thinning, so the full count comes back.
    EXPECT_EQ(DensityIteratorAmountEstimator(0.0).getAmount(*c), n);
    EXPECT_EQ(DensityIteratorAmountEstimator(-1.0).getAmount(*c), n);
  }
  QvsContainer empty;
  // A container built from a default entry has no points and gives 0, the exception to the minimum
  // of 1 checked above.
  VoxelContainer none(&scan, 0, empty, 0);
  EXPECT_EQ(DensityIteratorAmountEstimator(0.5).getAmount(none), 0u);
}

// Each task loads a different container, so the threads share the scan but no point block. Two
// threads loading the same container is not covered here.
TEST(VoxelContainer, DistinctContainersOfOneScanLoadAtOnce) {
  enginetest::ScratchFolder folder;
  ASSERT_TRUE(enginetest::writeScan(folder.wide("p.qvs"), enginetest::makePoints(200000, 12), {}));
  QvEngineState state;
  VoxelTreeRunTime scan(&state);
  ASSERT_EQ(scan.loadFromMedium(folder.wide("p.qvs")), QV_SUCCESS);
  const std::vector<VoxelContainer*> containers = scan.getVoxelContainerList();
  ASSERT_GT(containers.size(), 3u);
  std::vector<std::vector<QvVector3T<double>>> serial(containers.size());
  for (size_t i = 0; i < containers.size(); ++i) {
    // The reference points go through a separate container object, which leaves the listed ones
    // unloaded until the parallel loop. Comparing by i relies on list position i and container
    // index i meaning the same container.
    VoxelContainer scratch(&scan, static_cast<uint32_t>(i));
    ASSERT_TRUE(scratch.loadAll());
    serial[i] = scratch.getPointBlock().positions;
  }
  tbb::parallel_for(size_t(0), containers.size(), [&](size_t i) {
    ASSERT_TRUE(containers[i]->loadAll());
    EXPECT_EQ(containers[i]->getPointBlock().positions, serial[i]);
  });
}
