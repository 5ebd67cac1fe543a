// Density sampling with cells far finer than the points lie apart keeps every
// point, however small the cell edge, and a cell larger than the scan keeps
// one: the cell keys stay within what they can count.
#include <gtest/gtest.h>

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

template <class Iterator>
uint64_t countPoints(Iterator& it, bool batches) {
  uint64_t n = 0;
  for (; !it.atEnd(); it.moveToNextPoint()) n += batches ? it.getPoint().getSize() : 1;
  return n;
}

TEST(DensityCellKey, TinyAndHugeCellEdgesGiveEveryPointAndOnePoint) {
  enginetest::ScratchFolder folder;
  // Points 0.1 mm apart at least (the writer's quantum) over 20 m, placed
  // far from the origin.
  const auto points = enginetest::makePoints(5000, 23, 20.0, 250000.0);
  const std::wstring path = folder.wide("d.qvs");
  ASSERT_TRUE(enginetest::writeScan(path, points, {}));
  QvEngineState state;
  PointCloudProject* project = state.getPointCloudProject();
  auto* scan = new VoxelTreeRunTime(&state);
  ASSERT_EQ(scan->loadFromMedium(path), QV_SUCCESS);
  project->addScan(scan);

  // Cell edges in metres, as the iterators take them.
  QvScanPointSampleByDensityIterator reference(project, scan, 1e-7, false);
  const uint64_t distinct = countPoints<IQvPointIterator>(reference, false);
  ASSERT_GT(distinct, points.size() * 99 / 100);

  for (const double edge : {1e-12, 1e-30, 1e-200, 1e-303, 5e-324}) {
    SCOPED_TRACE(edge);
    QvScanPointSampleByDensityIterator a(project, scan, edge, false);
    EXPECT_EQ(countPoints<IQvPointIterator>(a, false), distinct);
    QvScanPointBatchSampleByDensityIterator b(project, scan, edge, false);
    EXPECT_EQ(countPoints<IQvPointBatchIterator>(b, true), distinct);
    QvProjectPointIteratorByDensity c(project, edge, false);
    EXPECT_EQ(countPoints<IQvPointIterator>(c, false), distinct);
    QvProjectDownSamplePointBatchIteratorByDensity d(project, edge, false);
    EXPECT_EQ(countPoints<IQvPointBatchIterator>(d, true), distinct);
  }
  for (const double edge : {1e6, 1e300}) {
    SCOPED_TRACE(edge);
    QvScanPointSampleByDensityIterator a(project, scan, edge, false);
    EXPECT_EQ(countPoints<IQvPointIterator>(a, false), 1u);
    QvProjectPointIteratorByDensity c(project, edge, false);
    EXPECT_EQ(countPoints<IQvPointIterator>(c, false), 1u);
  }
}

}  // namespace
