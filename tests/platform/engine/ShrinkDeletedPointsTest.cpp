// Permanently deleting points: the scan file is rewritten without the points
// the classifier deletes, keeps its identifier and placement, and a failed
// rewrite leaves the file as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "platform/dataaccess/QvPointIterators.h"
#include "platform/engine/EngineTestSupport.h"
#include "platform/engine/IQvPointClassifier.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/PythonCheckSupport.h"
#include "platform/engine/QvEngineState.h"
#include "platform/engine/ScanTestSupport.h"
#include "platform/engine/VoxelTreeRunTime.h"

using namespace Korveth::Nexmora::Engine;
using namespace Korveth::Nexmora::Data;
using Korveth::Nexmora::Foundation::QV_SUCCESS;
using Korveth::Nexmora::Foundation::QvString;
using Korveth::Nexmora::ImportExport::ExtendedOctreeImportPoint;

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

namespace {

// The region a test gives a point: from its timestamp, which the rewrite
// keeps exactly and which is unique per point.
uint16_t regionOf(double timestamp) { return static_cast<uint16_t>(1 + static_cast<uint64_t>(timestamp) % 11); }

// Calls `visit(point index, container, k)` for every point of the scan.
template <class F>
void forEachStoredPoint(VoxelTreeRunTime& scan, F&& visit) {
  for (size_t i = 0; i < scan.getContainerCount(); ++i) {
    VoxelContainer c(&scan, scan.getContainer(i)->getIndex());
    ASSERT_TRUE(c.loadAll());
    for (uint32_t k = 0; k < c.getLoadedPointCount(); ++k) visit(c.getFirstPointIndex() + k, c, k);
  }
}

// Compares the header blocks of two scan files byte by byte, leaving out
// the fields that follow from the points (count, containers, table and
// preview offsets, box, class map), and the preview images; prints "ok".
constexpr const char* kCompareHeaders = R"(
import struct, sys
old, new = (open(p, 'rb').read() for p in sys.argv[1:3])
kept = int(sys.argv[3])
size = 98605
changed = [(64, 72), (132, 152), (160, 208), (232, 264)]
diffs = [o for o in range(size) if old[o] != new[o] and not any(a <= o < b for a, b in changed)]
if diffs:
    print('differs at', diffs[:8]); sys.exit(1)
if struct.unpack_from('<Q', new, 64)[0] != kept:
    print('point count', struct.unpack_from('<Q', new, 64)[0]); sys.exit(1)
(po, ps), (qo, qs) = struct.unpack_from('<QQ', old, 144), struct.unpack_from('<QQ', new, 144)
if ps == 0 or ps != qs or old[po:po + ps] != new[qo:qo + qs] or qo + qs > len(new):
    print('preview', po, ps, qo, qs); sys.exit(1)
print('ok')
)";

}  // namespace

TEST(ShrinkDeletedPoints, KeepsThePreviewTheUnchangedHeaderFieldsAndTheLayerIndexes) {
  enginetest::ScratchFolder folder;
  QvEngineState state;
  PointCloudProject* project = state.getPointCloudProject();
  const std::wstring path = folder.wide("a.qvs");
  // Integral intensities over 0..65535 are stored as 16-bit codes; the
  // points kept (x >= 5) do not reach 0, so only the old range keeps that
  // encoding.
  std::vector<ExtendedOctreeImportPoint> points = enginetest::makePoints(20000, 11);
  points[0].x = 0.5;
  points[1].x = 19.9;
  for (size_t i = 0; i < points.size(); ++i) {
    points[i].intensity = static_cast<float>(std::floor(points[i].x / 20.0 * 65535.0));
    points[i].timestamp = static_cast<double>(i);
  }
  points[1].intensity = 65535.0f;
  {
    Korveth::Nexmora::ImportExport::QvSExporter<ExtendedOctreeImportPoint> exporter{std::wstring_view(path)};
    exporter.setHasRGB(true);
    exporter.setHasIntensity(true);
    exporter.setHasNormals(true);
    exporter.setHasSegments(true, 0);  // 65,536 segments
    exporter.setHasClassification(true);
    exporter.setHasTimestamps(true);
    exporter.setIsTerrestrialScan(false);
    exporter.setCoordinateSystem(QvString(L"EPSG:25832"));
    exporter.setPositionQuantum(0.0005);
    exporter.setNodeName(QvString(L"Station 4"));
    exporter.setTransform({10, 20, 3}, {0.1, -0.2, 0.3});
    exporter.setProvider(7);
    exporter.setStructured(true);
    exporter.setRangeImageSize(400, 50);
    exporter.setAngularExtent({-3.0, 3.0, -1.0, 1.2});
    for (const auto& p : points) ASSERT_TRUE(exporter.writePoint(p));
    ASSERT_TRUE(exporter.writeOutQVS());
  }
  std::vector<uint8_t> jpeg(3000);
  for (size_t i = 0; i < jpeg.size(); ++i) jpeg[i] = static_cast<uint8_t>(i * 37 + 5);
  ASSERT_TRUE(VoxelTreeRunTime::writePreviewImage(path, jpeg.data(), jpeg.size()));
  std::filesystem::copy_file(folder.narrow("a.qvs"), folder.narrow("before.qvs"));

  auto* a = new VoxelTreeRunTime(&state);
  ASSERT_EQ(a->loadFromMedium(path), QV_SUCCESS);
  project->addScan(a);
  forEachStoredPoint(*a, [&](uint64_t index, const VoxelContainer& c, uint32_t k) {
    a->setRegionIndex(index, regionOf(c.getTimestamp(k)));
  });
  size_t kept = 0;
  for (const auto& p : points) kept += p.x >= 5.0 ? 1 : 0;
  project->setPointClassifier(std::make_shared<DeleteBelowX>(5.0));
  ASSERT_TRUE(project->shrinkDeletedPoints(false));
  ASSERT_EQ(a->getTotalAmountOfPoints(), kept);

  const auto check = enginetest::runPythonCheck(
      folder, kCompareHeaders, folder.narrow("before.qvs") + " " + folder.narrow("a.qvs") + " " + std::to_string(kept));
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_EQ(check.output, "ok\n");

  // Every kept point has its own region at its new place.
  ASSERT_TRUE(a->hasLayerCache());
  size_t seen = 0;
  forEachStoredPoint(*a, [&](uint64_t index, const VoxelContainer& c, uint32_t k) {
    ++seen;
    ASSERT_EQ(a->getRegionIndex(index), regionOf(c.getTimestamp(k))) << index;
  });
  EXPECT_EQ(seen, kept);
}
