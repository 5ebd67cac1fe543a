// Permanently deleting points: the scan file is rewritten without the points
// the classifier deletes, keeps its identifier and placement, and a failed
// rewrite leaves the file as it was.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/dataaccess/QvPointIterators.h"
#include "platform/engine/EngineTestSupport.h"
#include "platform/engine/IQvPointClassifier.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/QvEngineState.h"
#include "platform/engine/ScanTestSupport.h"
#include "platform/engine/VoxelTreeRunTime.h"

using namespace Korveth::Nexmora::Engine;
using namespace Korveth::Nexmora::Data;
using Korveth::Nexmora::Foundation::QV_SUCCESS;

namespace {

struct DeleteBelowX final : IQvPointClassifier {
  double x;
  explicit DeleteBelowX(double limit) : x(limit) {}
  uint8_t classify(const VoxelTreeRunTime&, const VoxelContainer&, uint32_t,
                   const QvVector3T<double>& p) const override {
    return p.x < x ? kPointDeleted : 0;
  }
};

uint64_t countPoints(PointCloudProject* project, VoxelTreeRunTime* scan, bool visible) {
  QvScanPointIterator it(project, scan, visible, true);
  uint64_t n = 0;
  for (; !it.atEnd(); it.moveToNextPoint()) ++n;
  return n;
}

std::vector<char> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(ShrinkDeletedPoints, RewritesOnlyScansWithDeletedPoints) {
  enginetest::ScratchFolder folder;
  QvEngineState state;
  PointCloudProject* project = state.getPointCloudProject();
  enginetest::ScanSpec spec;
  spec.rgb = true;
  spec.intensity = true;
  spec.classification = true;
  spec.lidar = true;
  ASSERT_TRUE(enginetest::writeScan(folder.wide("a.qvs"), enginetest::makePoints(30000, 1, 20.0), spec));
  ASSERT_TRUE(enginetest::writeScan(folder.wide("b.qvs"), enginetest::makePoints(5000, 2, 4.0, 50.0), spec));
  auto* a = new VoxelTreeRunTime(&state);
  auto* b = new VoxelTreeRunTime(&state);
  ASSERT_EQ(a->loadFromMedium(folder.wide("a.qvs")), QV_SUCCESS);
  ASSERT_EQ(b->loadFromMedium(folder.wide("b.qvs")), QV_SUCCESS);
  project->addScan(a);
  project->addScan(b);
  a->setTransform({1, 1, 1}, {0, 0, 0.3}, {100, 200, 3});
  const std::wstring idA = a->getId();
  const QvTransform placement = a->getScanToWorldTransform();
  const std::vector<char> bBefore = fileBytes(folder.narrow("b.qvs"));

  EXPECT_TRUE(project->shrinkDeletedPoints(false));  // no classifier: nothing deleted
  project->setPointClassifier(std::make_shared<DeleteBelowX>(5.0));
  const uint64_t visible = countPoints(project, a, true);
  ASSERT_LT(visible, 30000u);
  EXPECT_TRUE(project->shrinkDeletedPoints(false));
  EXPECT_EQ(a->getTotalAmountOfPoints(), visible);
  EXPECT_EQ(a->getId(), idA);
  EXPECT_TRUE(a->getScanToWorldTransform().isEqualTo(placement, 1e-12));
  EXPECT_EQ(fileBytes(folder.narrow("b.qvs")), bBefore);  // b had nothing below x = 5
  EXPECT_FALSE(std::filesystem::exists(folder.narrow("a.qvs.shrink.qvs")));

  // The new file on its own: same identifier, the remaining points, no
  // deleted one left.
  VoxelTreeRunTime reopened;
  ASSERT_EQ(reopened.loadFromMedium(folder.wide("a.qvs")), QV_SUCCESS);
  EXPECT_EQ(reopened.getId(), idA);
  EXPECT_EQ(reopened.getTotalAmountOfPoints(), visible);
  project->setPointClassifier(nullptr);
  QvScanPointIterator it(project, a, false, true);
  for (; !it.atEnd(); it.moveToNextPoint()) {
    const QvVector3T<double> scanPoint = placement.getInverse() * it.getPoint().getPosition(0);
    ASSERT_GE(scanPoint.x, 5.0 - 1e-4);
  }
}

TEST(ShrinkDeletedPoints, FailedRewriteLeavesTheFileUntouched) {
  enginetest::ScratchFolder folder;
  QvEngineState state;
  PointCloudProject* project = state.getPointCloudProject();
  const std::wstring path = folder.wide("a.qvs");
  ASSERT_TRUE(enginetest::writeScan(path, enginetest::makePoints(8000, 4), {}));
  auto* a = new VoxelTreeRunTime(&state);
  ASSERT_EQ(a->loadFromMedium(path), QV_SUCCESS);
  project->addScan(a);
  project->setPointClassifier(std::make_shared<DeleteBelowX>(10.0));
  const std::vector<char> before = fileBytes(folder.narrow("a.qvs"));
  // A non-empty folder where the rewrite goes: the rename onto it fails.
  std::filesystem::create_directories(folder.path / "a.qvs.shrink.qvs" / "x");
  EXPECT_FALSE(project->shrinkDeletedPoints(false));
  EXPECT_EQ(fileBytes(folder.narrow("a.qvs")), before);
  EXPECT_EQ(a->getTotalAmountOfPoints(), 8000u);
  EXPECT_EQ(countPoints(project, a, false), 8000u);
}
