// Clips and the delete region on a scan from the export writer: a box filter
// clips the points inside it (outside flag 0) or outside it (1), a sphere
// gives no clip volume, removing an unknown filter answers 101, and a node
// made in a shifted frame, cloned and moved back saves the stored values.
#include <gtest/gtest.h>

#include <sstream>

#include "document/CxmlDocument.h"
#include "document/CxmlFormatter.h"
#include "platform/dataaccess/QvDataAccessUtilities.h"
#include "platform/dataaccess/QvPointIterators.h"
#include "platform/engine/EngineTestSupport.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/QvEngineState.h"
#include "platform/engine/ScanTestSupport.h"
#include "platform/engine/tyPointSelectionManager.h"
#include "platform/engine/VoxelContainer.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "platform/filter/GeometryVolumeFilterFactory.h"
#include "QvBoxFilter.h"
#include "QvSphereFilter.h"

namespace {

using namespace Korveth::Nexmora::Engine;
using namespace Korveth::Nexmora::Data;
using Korveth::Nexmora::Foundation::QV_SUCCESS;
using V3 = QvVector3T<double>;

// Gives each test one loaded scan in a project without clips. The tests compare what visible()
// returns with counts made directly from the positions in all.
struct ClipFixture : ::testing::Test {
  enginetest::ScratchFolder folder;
  QvEngineState state;
  VoxelTreeRunTime* scan = nullptr;
  std::vector<V3> all;
  // The state's own manager, whose classifier the state's project uses.
  tyPointSelectionManager& manager = *state.getPointSelectionManager();
  // The limit box the clips are made under: larger than the scan.
  MultiPlaneFilter limit;

  void SetUp() override {
    ASSERT_TRUE(enginetest::writeScan(folder.wide("c.qvs"), enginetest::makePoints(20000, 5), {}));
    scan = new VoxelTreeRunTime(&state);
    ASSERT_EQ(scan->loadFromMedium(folder.wide("c.qvs")), QV_SUCCESS);
    ASSERT_TRUE(state.getPointCloudProject()->addScan(scan));
    // Read before any clip or delete region exists, so it holds the whole scan and serves as the
    // reference for the tests.
    all = visible();
    ASSERT_EQ(all.size(), 20000u);
    // A point is held when n * p + d <= 0 for each plane: normal (1, 0, 0) with d = -50 means x <=
    // 50. The six together make the cube from -50 to 50.
    for (const auto& [n, d] : std::initializer_list<std::pair<V3, double>>{{{0, 0, -1}, -50},
                                                                           {{0, 0, 1}, -50},
                                                                           {{0, -1, 0}, -50},
                                                                           {{1, 0, 0}, -50},
                                                                           {{0, 1, 0}, -50},
                                                                           {{-1, 0, 0}, -50}})
      limit.AddPlane(ZuGePlane(n.x, n.y, n.z, d));
  }

  // Walks the scan anew on each call, so the result shows the clips and regions in force at that
  // moment.
  std::vector<V3> visible() {
    std::vector<V3> out;
    QvScanPointIterator it(state.getPointCloudProject(), scan, true, true);
    for (; !it.atEnd(); it.moveToNextPoint()) out.push_back(it.getPoint().getPosition(0));
    return out;
  }

  // The engine steps of adding a clip; nil when the factory gives no volume.
  QvUUID addClip(const QvSharedPtr<QvSpatialFilter>& host, bool flag) {
    QvSharedPtr<GeometryVolumeFilter> volume;
    GeometryVolumeFilterFactory::generateGeoVolFilter(host, QvBox({-50, -50, -50}, {50, 50, 50}),
                                                      GeometryVolumeFilter::Extruded, volume);
    // The factory leaves the pointer null for a shape it cannot turn into a volume. Returning here
    // means no node is made and the clip list is untouched.
    if (!volume) return QvUUID::nil();
    // The volume is moved into the global frame first; the node gets the world-to-global transform
    // as its last argument, so it can bring the volume back to the document frame.
    volume->transformBy(QvCoordConverter::geoGlobalToGlobal(&state, QvTransform()));
    std::vector<QvSharedPtr<GeometryVolumeFilter>> volumes{volume};
    // The node gets its own copy of the limit box, so the fixture's stays as it is for the next
    // clip.
    std::vector<QvSharedPtr<MultiPlaneFilter>> boxes{QvSharedPtr<MultiPlaneFilter>(new MultiPlaneFilter(limit))};
    std::vector<VoxelTreeRunTime*> scans;
    // The scans passed in are those the clip will act on, so a scan hidden now is left out of it.
    for (VoxelTreeRunTime* s : state.getPointCloudProject()->getAllScans())
      if (s->isVisible()) scans.push_back(s);
    // The node's flag says whether to clip outside, the opposite of this function's flag: true
    // here removes the points inside the shape.
    const PointClipNode node(volumes, boxes, !flag, scans.data(), static_cast<int>(scans.size()),
                             QvCoordConverter::worldToGlobal(&state, QvTransform()));
    manager.getPointClipManager()->addClipNode(node);
    manager.applySelectionEffect(state.getPointCloudProject());
    // The identifier is read from the finished node, since that is the one later used to remove
    // the filter.
    return node.getSpatialFilters().back().id;
  }

  // Counts by testing the positions directly, without the clip code, which makes it an independent
  // reference.
  size_t countInside(const QvBox& box) const {
    size_t n = 0;
    for (const V3& p : all) n += box.contains(p);
    return n;
  }
};

TEST_F(ClipFixture, BoxClipsInsideOrOutsideAndRemovesByIdentifier) {
  const QvBox box({4, 2, 0}, {12, 7, 1.5});
  const size_t inside = countInside(box);
  ASSERT_GT(inside, 100u);
  struct Row {
    bool flag;
    // The number of points expected to remain: with flag true those outside the box, with false
    // those inside.
    size_t kept;
  } rows[] = {{true, all.size() - inside}, {false, inside}};
  for (const Row& row : rows) {
    const QvUUID id = addClip(QvSharedPtr<QvSpatialFilter>(new QvBoxFilter(box.min, box.max)), row.flag);
    ASSERT_FALSE(id.isNil());
    const auto kept = visible();
    EXPECT_EQ(kept.size(), row.kept) << row.flag;
    // The count alone could be right with the wrong points, so each remaining point is checked
    // against the box as well.
    for (const V3& p : kept) ASSERT_EQ(box.contains(p), !row.flag);
    // The visible-only estimate sees the clip too.
    std::unique_ptr<Korveth::Nexmora::Foundation::QvMemoryMapFile> mapping;
    const double estimate = static_cast<double>(
        QvDataAccessUtilities::estimatePointCount(state.getPointCloudProject(), scan, -1.0, true, mapping));
    // The figure is an estimate, so it is held to between half and one and a half times the true
    // count.
    EXPECT_GT(estimate, 0.5 * row.kept);
    EXPECT_LT(estimate, 1.5 * row.kept);
    // An identifier that matches no filter gives 101 and removes nothing. The real one gives 100,
    // and the node, left without its only volume, goes from the list too.
    EXPECT_EQ(manager.getPointClipManager()->removeSpatialFilterFromClip(QvUUID()), 101);
    EXPECT_EQ(manager.getPointClipManager()->removeSpatialFilterFromClip(id), 100);
    EXPECT_EQ(manager.getPointClipManager()->getClipNodeCount(), 0u);
    manager.applySelectionEffect(state.getPointCloudProject());
    // The whole scan must be back before the next row adds its clip, or the counts of that row
    // would be wrong.
    EXPECT_EQ(visible().size(), all.size());
  }
}

TEST_F(ClipFixture, SphereGivesNoClipAndLeavesTheListAlone) {
  EXPECT_TRUE(addClip(QvSharedPtr<QvSpatialFilter>(new QvSphereFilter({5, 5, 0.5}, 3)), true).isNil());
  EXPECT_EQ(manager.getPointClipManager()->getClipNodeCount(), 0u);
  EXPECT_EQ(visible().size(), all.size());
}

// Loads one clip that would remove every point and changes just the scan it names and the ignore
// flag, so the result shows which of them keeps it from acting.
TEST_F(ClipFixture, ClipsActOnlyOnTheirScansAndIgnoredClipsNeverApply) {
  ClipNode record;
  // The clip names a scan that is not loaded, so it must leave this one alone.
  record.fileIds = {L"some-other-scan"};
  MultiPlaneFilterNode everything;  // no planes: holds every point
  record.multiPlanes = {everything};
  ClipManagerNode list;
  list.clipNodes = {record};
  manager.getPointClipManager()->onLoad(list);
  manager.applySelectionEffect(state.getPointCloudProject());
  EXPECT_EQ(visible().size(), all.size());
  // Now the clip names the loaded scan, and it is the ignore flag alone that holds it back.
  list.clipNodes[0].fileIds = {scan->getId()};
  manager.getPointClipManager()->onLoad(list, /*ignore=*/true);
  manager.applySelectionEffect(state.getPointCloudProject());
  EXPECT_EQ(visible().size(), all.size());
  manager.getPointClipManager()->onLoad(list);
  EXPECT_EQ(visible().size(), 0u);  // every change reaches the project's points at once
  manager.getPointClipManager()->popBackClipNode();
  EXPECT_EQ(visible().size(), all.size());
}

TEST_F(ClipFixture, DeleteTreePointsLeaveTheVisibleIterator) {
  auto sphere = std::make_unique<SphereSelectionNode>();
  // Center (8, 4, 0.5) and radius 3; the direct count below therefore compares squared distances
  // with 9.
  sphere->spheres = {{{8, 4, 0.5}, 3.0}};
  OperationTreeIntermNode tree;
  tree.selection = std::move(sphere);
  PointCloudSegmentsNode segments;
  // The selection is moved into the tree and the tree into the segments, so sphere and tree are
  // emptied and must not be used after this.
  segments.deleteTree = std::make_unique<OperationTreeIntermNode>(std::move(tree));
  manager.onLoad(segments);
  manager.applySelectionEffect(state.getPointCloudProject());
  size_t deleted = 0;
  for (const V3& p : all) deleted += (p - V3(8, 4, 0.5)).lengthSquared() <= 9.0;
  ASSERT_GT(deleted, 100u);
  EXPECT_EQ(visible().size(), all.size() - deleted);
  std::unique_ptr<Korveth::Nexmora::Foundation::QvMemoryMapFile> mapping;
  // The estimate must take the deleted points into account too, not just the iterator.
  EXPECT_LT(QvDataAccessUtilities::estimatePointCount(state.getPointCloudProject(), scan, -1.0, true, mapping),
            all.size());
  EXPECT_FALSE(manager.getPointDeleteRegionManager()->isEmpty());
  // The tree's classify takes global points; a container names the scan.
  const ImpOperationTree* imp = manager.getPointDeleteRegionManager()->getImpOperationTree();
  VoxelContainer scratch(scan, 0);
  // Classify gives 0 for a point inside the region and 1 outside: the first point is the sphere's
  // center, the second lies 3.5 above it, beyond the radius of 3.
  EXPECT_EQ(imp->classify({8, 4, 0.5}, &scratch, 0), 0);
  EXPECT_EQ(imp->classify({8, 4, 4}, &scratch, 0), 1);
  manager.getPointDeleteRegionManager()->clear();
  EXPECT_TRUE(manager.getPointDeleteRegionManager()->isEmpty());
}

TEST_F(ClipFixture, StateManagerMarksPointsWithoutFurtherCalls) {
  // The state made its manager with itself, and the project already uses the
  // manager's classifier: loading segments is enough for the points to follow.
  ASSERT_EQ(state.getPointSelectionManager(), &manager);
  EXPECT_EQ(state.getPointCloudProject()->getPointClassifier(), manager.getClassifier().get());
  auto sphere = std::make_unique<SphereSelectionNode>();
  sphere->spheres = {{{5, 5, 0.5}, 2.0}};
  sphere->inverted = true;  // deletes everything outside the sphere
  OperationTreeIntermNode tree;
  tree.selection = std::move(sphere);
  PointCloudSegmentsNode segments;
  segments.deleteTree = std::make_unique<OperationTreeIntermNode>(std::move(tree));
  ASSERT_TRUE(manager.onLoad(segments));
  // Loading must keep the same classifier object, because the project holds a pointer to it and
  // would otherwise miss the new region.
  EXPECT_EQ(state.getPointCloudProject()->getPointClassifier(), manager.getClassifier().get());
  // No applySelectionEffect call comes before this, so the iterator has to see the region from the
  // load alone.
  const auto kept = visible();
  size_t inside = 0;
  for (const V3& p : all) inside += (p - V3(5, 5, 0.5)).lengthSquared() <= 4.0;
  ASSERT_GT(inside, 50u);
  EXPECT_EQ(kept.size(), inside);
  for (const V3& p : kept) ASSERT_LE((p - V3(5, 5, 0.5)).lengthSquared(), 4.0 + 1e-9);
  // Clearing must drop the delete tree as well, which brings the whole scan back.
  manager.clearAllSelectionsAndLayers();
  EXPECT_EQ(visible().size(), all.size());
}

TEST_F(ClipFixture, HiddenRegionPointsLeaveTheVisibleIterator) {
  PointCloudSegmentsNode segments;
  for (int i = 0; i < 2; ++i) {
    LayerNode layer;
    layer.id = QvUUID().getWString();
    layer.visible = i == 1;  // the first layer is hidden
    auto sphere = std::make_unique<SphereSelectionNode>();
    // The centers are at x = 6 and x = 8 with radius 2.5, so the two spheres overlap.
    sphere->spheres = {{{6.0 + 2 * i, 4, 0.5}, 2.5}};
    layer.tree.selection = std::move(sphere);
    segments.layers.push_back(std::move(layer));
  }
  manager.onLoad(segments);
  // Done after loading, since the points are assigned to the layers that the manager holds at this
  // moment.
  ASSERT_TRUE(manager.assignRegions(scan));
  size_t hidden = 0;
  // Counts the whole first sphere, overlap included: a point in both layers is expected to go with
  // the first, hidden one.
  for (const V3& p : all) hidden += (p - V3(6, 4, 0.5)).lengthSquared() <= 6.25;
  ASSERT_GT(hidden, 100u);
  EXPECT_EQ(visible().size(), all.size() - hidden);
}

// Writes a node as XML text so that two nodes can be compared as strings. With 17 digits different
// doubles give different text, so even a last-bit change from moving a node is seen.
std::string saved(const PointClipNode& node) {
  CxmlDocument document;
  auto* element = new CqvpClipNode();
  document.setRoot(element);
  node.onSave(element);
  std::ostringstream out;
  out.precision(17);
  CxmlFormatter formatter(out);
  formatter.formatDocument(document);
  return out.str();
}

TEST(PointClipNode, RebasedNodeClonedAndMovedBackSavesTheStoredValues) {
  const QvTransform offset(Korveth::Nexmora::Foundation::QvRotationMatrix(), {1000, 0, 0});
  QvSharedPtr<GeometryVolumeFilter> volume;
  GeometryVolumeFilterFactory::generateGeoVolFilter(
      QvSharedPtr<QvSpatialFilter>(new QvBoxFilter(V3(1, 2, 3), V3(4, 5, 6))), QvBox(), GeometryVolumeFilter::Extruded,
      volume);
  ASSERT_TRUE(volume);
  // A fixed identifier, so that it can be looked for in the saved text below.
  volume->setId(L"51111111-2222-4333-8444-555555555555");
  const PointClipNode stored({volume}, {}, true, nullptr, 0, QvTransform());
  // A clone moved to another frame still saves the document-frame values.
  auto copy = stored.clone();
  // Moves the clone by 1000 in x; the saved text must still match that of the node that was not
  // moved.
  copy->updateSelectionVolumeByOffset(offset);
  EXPECT_EQ(saved(*copy), saved(stored));
  EXPECT_NE(saved(stored).find("guid=\"51111111-2222-4333-8444-555555555555\""), std::string::npos);
  // Volumes handed over in a shifted frame are held in the document frame.
  QvSharedPtr<GeometryVolumeFilter> shifted(new GeometryVolumeFilter(*volume));
  shifted->transformBy(offset);
  // The box arrives at x = 1001 to 1004, and the offset passed last lets the node take it back to
  // 1 to 4.
  const PointClipNode rebased({shifted}, {}, true, nullptr, 0, offset);
  // Two points inside, one just short of x = 1, and one at x = 1002 that would count as inside had
  // the offset not been taken out.
  for (const V3& p : {V3(2, 3, 4), V3(3.9, 4.9, 5.9), V3(0.9, 3, 4), V3(1002, 3, 4)})
    EXPECT_EQ(rebased.inside(p), stored.inside(p));
  // Without this, two nodes that hold no point at all would agree in the loop above.
  EXPECT_TRUE(stored.inside({2, 3, 4}));
}

}  // namespace

namespace {

TEST(PointClipManager, MultiFilterIsAnIndependentCloneInOrder) {
  ClipManagerNode list;
  list.operationFlag = 3;
  for (bool outside : {false, true}) {
    ClipNode node;
    node.outside = outside;
    node.fileIds = {L"scan"};
    // The planes are x + 1 <= 0 for the first node and x - 1 <= 0 for the second, whose outside
    // flag reverses it to x > 1.
    node.multiPlanes = {MultiPlaneFilterNode{{ZuGePlane(1, 0, 0, outside ? -1.0 : 1.0)}, 0, L"", 0, {}}};
    list.clipNodes.push_back(node);
  }
  PointClipManager manager;
  manager.onLoad(list);
  // Cloned before the manager is emptied, so the checks that follow hold only if the clone shares
  // no list with it.
  const auto filter = manager.getImpMultiFilter().clone();
  manager.popAllClipNodes();
  EXPECT_EQ(filter->getOperationFlag(), 3u);
  std::vector<bool> outsides;
  // The order must be that of the loaded list.
  for (auto it = filter->iterBegin(); it != filter->iterEnd(); ++it) outsides.push_back((*it)->getClipOutside());
  EXPECT_EQ(outsides, (std::vector<bool>{false, true}));
  // Symmetric difference of "x <= -1" and "not x <= 1".
  EXPECT_TRUE(filter->clips({-2, 0, 0}, L"scan"));
  EXPECT_FALSE(filter->clips({0, 0, 0}, L"scan"));
  EXPECT_TRUE(filter->clips({2, 0, 0}, L"scan"));
  // Both nodes name "scan" alone, so the same point in another scan is not clipped.
  EXPECT_FALSE(filter->clips({2, 0, 0}, L"other"));
  // The emptied manager clips nothing, while its clone still clips this point.
  EXPECT_FALSE(manager.clips({2, 0, 0}, L"scan"));
}

}  // namespace
