// The progress a deletion reports over a scan file of many containers: every
// hundredth finished container of the point pass, then the stages after it.
#include <gtest/gtest.h>

#include <mutex>
#include <utility>
#include <vector>

#include "platform/engine/PointCloudProject.h"
#include "platform/engine/QvEngineState.h"
#include "platform/engine/SelectionRecords.h"
#include "platform/engine/tyPointSelectionManager.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "platform/export/QvSExporter.h"
#include "structured/QvStructuredScanImpl.h"
#include "structured/StructuredScanDeletion.h"
#include "tests/structured/StructuredScanFixture.h"

using namespace sscantest;
using Engine::VoxelTreeRunTime;
using Foundation::QV_SUCCESS;
using Foundation::QvVector3T;

namespace {

std::mutex seenMutex;
std::vector<float> seen;
void record(const Foundation::QvString&, float fraction) {
  std::lock_guard<std::mutex> lock(seenMutex);
  seen.push_back(fraction);
}

using ExportPoint = Korveth::Nexmora::ImportExport::ExtendedOctreeImportPoint;

ExportPoint at(double x, double y, double z) {
  ExportPoint p;
  p.x = x, p.y = y, p.z = z;
  return p;
}

}  // namespace

// The scan file holds the image's points plus dense clusters, each ringed by
// single points at halving distances: every octree level around a cluster
// then splits off up to seven small containers, so the file has hundreds of
// containers from a few hundred thousand points.
// (250 containers: the point pass reports at 100 and 200 of them.)
TEST(StructuredScanDeletionProgress, ManyContainersReportEveryHundredThenTheStages) {
  Engine::QvEngineState state;
  RoomScan room(100, 120, true);
  Korveth::Nexmora::ImportExport::QvSExporter<ExportPoint> exporter{std::wstring_view(w(room.dir / "points.qvs"))};
  exporter.setPositionQuantum(0.000001);
  {
    auto handle = room.handle();
    ASSERT_TRUE(handle.load());
    for (uint64_t r = 0; r < room.rows; ++r)
      for (uint64_t c = 0; c < room.columns; ++c) {
        if (!room.hasReturn(r, c)) continue;
        QvVector3T<double> q;
        ASSERT_TRUE(handle.getPosition(QvPixelIndex{c, r}, q));
        ASSERT_TRUE(exporter.writePoint(at(q.x, q.y, q.z)));
      }
  }
  // Six clusters; the last one's rings stop after eight and a part, which
  // brings the file to exactly 250 containers.
  const QvVector3T<double> centres[] = {{-4.0, 0.0, 0.0},  {-4.0, 3.0, 1.0},  {-6.0, -2.0, -1.0},
                                        {-3.0, -3.0, 1.5}, {-5.0, 2.0, -1.2}, {-2.5, 1.0, 1.2}};
  for (int i = 0; i < 6; ++i) {
    const QvVector3T<double>& c = centres[i];
    // 66,000 points in a cube of 40 um (quantum 1 um).
    for (int k = 0; k < 66000; ++k)
      ASSERT_TRUE(
          exporter.writePoint(at(c.x + 1e-6 * (k % 40), c.y + 1e-6 * ((k / 40) % 40), c.z + 1e-6 * ((k / 1600) % 40))));
    // Rings of eight points on the diagonals at 0.75 m, 0.375 m, ...
    const int ringPoints = i < 5 ? 12 * 8 : 8 * 8 + 5;
    double d = 0.75;
    for (int n = 0; n < ringPoints; ++n) {
      const int s = n % 8;
      ASSERT_TRUE(
          exporter.writePoint(at(c.x + ((s & 1) ? d : -d), c.y + ((s & 2) ? d : -d), c.z + ((s & 4) ? d : -d))));
      if (s == 7) d *= 0.5;
    }
  }
  ASSERT_TRUE(exporter.writeOutQVS());

  auto* scan = new VoxelTreeRunTime(&state);
  ASSERT_EQ(scan->loadFromMedium(w(room.dir / "points.qvs")), QV_SUCCESS);
  state.getPointCloudProject()->addScan(scan);
  const size_t containers = scan->getVoxelContainerList().size();
  ASSERT_EQ(containers, 250u);

  auto shot = std::make_shared<Data::QvLaserShot>(
      Foundation::QvString(scan->getId()), Foundation::QvString(w(room.scan)), Foundation::QvString(L"room.qvs"));
  shot->setCacheDir(Foundation::QvString(w(room.dir / "cache")));
  // A sphere region that holds cells, so every stage runs.
  auto sphere = std::make_unique<Engine::SphereSelectionNode>();
  sphere->spheres = {{{4.0, 1.0, 0.0}, 0.8}};
  Engine::OperationTreeIntermNode tree;
  tree.selection = std::move(sphere);
  state.getPointSelectionManager()->getPointDeleteRegionManager()->setTree(tree);

  const auto before = qvtest::readFileBytes(room.cache());
  seen.clear();
  ASSERT_EQ(Data::deletePointsFromStructuredShots(&state, {shot}, false, {10, 200, 30, 255}, record), QV_SUCCESS);
  EXPECT_EQ(seen, (std::vector<float>{0.12f, 0.24f, 0.3f, 0.6f, 0.8f, 1.0f}));
  EXPECT_NE(qvtest::readFileBytes(room.cache()), before);
}
