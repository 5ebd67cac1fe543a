// "Visible points only": one row per reason a point is left out, checked
// against the plain reading filtered by the same rule; and the point-count
// estimate.
#include <gtest/gtest.h>

#include <functional>

#include "platform/dataaccess/QvDataAccessUtilities.h"
#include "platform/dataaccess/QvPointIterators.h"
#include "platform/engine/EngineTestSupport.h"
#include "platform/engine/IQvPointClassifier.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/QvEngineState.h"
#include "platform/engine/QvPointVisibilityCheck.h"
#include "platform/engine/ScanTestSupport.h"
#include "platform/engine/VoxelTreeRunTime.h"

using namespace Korveth::Nexmora::Engine;
using namespace Korveth::Nexmora::Data;
using Korveth::Nexmora::Foundation::QV_SUCCESS;
using Korveth::Nexmora::Foundation::QvMemoryMapFile;

namespace {

// Deletes the points whose x (scan frame) is below 5.
struct LeftHalfDeleted final : IQvPointClassifier {
  // Decides by position alone, so the scan, container and point index stay unnamed. p is in the
  // scan frame, and returning 0 sets no flag.
  uint8_t classify(const VoxelTreeRunTime&, const VoxelContainer&, uint32_t,
                   const QvVector3T<double>& p) const override {
    return p.x < 5.0 ? kPointDeleted : 0;
  }
};

// Holds just the two values that the keep rules in the tests look at.
struct Point {
  QvVector3T<double> p;
  uint8_t classification;
};

// visible switches the filtering under test on or off. project may be null, which one row of the
// table below uses.
std::vector<Point> readAll(PointCloudProject* project, VoxelTreeRunTime* scan, bool visible) {
  QvScanPointIterator it(project, scan, visible, true);
  std::vector<Point> out;
  for (; !it.atEnd(); it.moveToNextPoint())
    out.push_back({it.getPoint().getPosition(0), it.getPoint().getClassification(0)});
  return out;
}

// Each test gets its own fixture, so settings changed in one test do not reach the next. all is
// the reading without any filter, taken once in SetUp, and serves as the baseline from which
// expected counts are worked out.
struct VisibleFixture : ::testing::Test {
  // Declared before state and therefore destroyed after it, so the folder outlasts the engine
  // state that has its scan file open.
  enginetest::ScratchFolder folder;
  QvEngineState state;
  VoxelTreeRunTime* scan = nullptr;
  std::vector<Point> all;

  // A failed ASSERT in here keeps the test body from running, so the tests can use scan and all
  // without checking them.
  void SetUp() override {
    enginetest::ScanSpec spec;
    spec.classification = true;
    spec.lidar = true;
    ASSERT_TRUE(enginetest::writeScan(folder.wide("v.qvs"), enginetest::makePoints(20000, 3), spec));
    scan = new VoxelTreeRunTime(&state);
    ASSERT_EQ(scan->loadFromMedium(folder.wide("v.qvs")), QV_SUCCESS);
    ASSERT_TRUE(state.getPointCloudProject()->addScan(scan));
    all = readAll(state.getPointCloudProject(), scan, false);
    ASSERT_EQ(all.size(), 20000u);
  }

  // Counts the baseline points a rule keeps; the rule is written out by hand in each test and does
  // not use the engine's own visibility code.
  size_t expected(const std::function<bool(const Point&)>& keep) const {
    size_t n = 0;
    for (const Point& p : all) n += keep(p) ? 1 : 0;
    return n;
  }
};

}  // namespace

TEST_F(VisibleFixture, EachReasonLeavesOutExactlyItsPoints) {
  PointCloudProject* project = state.getPointCloudProject();
  // No geo reference is set in this test, so global and world coordinates agree and the same box
  // serves both the engine's filters and the rules on delivered positions.
  const QvBox box({2, 1, 0}, {9, 6, 1.5});
  // set brings about one reason for hiding, keep is the same rule as a predicate on the baseline,
  // and project is what the reader is given.
  struct Row {
    const char* name;
    std::function<void()> set;
    std::function<bool(const Point&)> keep;
    PointCloudProject* project;
  };
  // Undoes every setting the rows touch. A new row that changes something else must have it
  // restored here too, or it will leak into the rows after it.
  auto reset = [&] {
    scan->setVisible(true);
    scan->setDeletedClasses({});
    project->clearSpatialFilters();
    state.getLimitBoxFilter().reset();
    project->setPointClassifier(nullptr);
    project->setLightWeight(false);
  };
  auto everything = [](const Point&) { return true; };
  const Row rows[] = {
      {"nothing hidden", [] {}, everything, project},
      {"hidden scan", [&] { scan->setVisible(false); }, [](const Point&) { return false; }, project},
      {"deleted class",
       [&] {
         scan->setDeletedClasses({3, 5});
       },
       [](const Point& p) { return p.classification != 3 && p.classification != 5; }, project},
      {"temporary filter",
       [&] { project->addSpatialFilter(QvSharedPtr<QvSpatialFilter>(new enginetest::BoxFilter(box))); },
       [&](const Point& p) { return box.contains(p.p); }, project},
      {"limit box off", [&] { state.getLimitBoxFilter().setFromGlobalBox(box); }, everything, project},
      {"limit box on",
       [&] {
         // Same box as in the row above, where it hides nothing: setting a box and enabling the
         // filter are separate steps.
         state.getLimitBoxFilter().setFromGlobalBox(box);
         state.getLimitBoxFilter().setEnabled(true);
       },
       [&](const Point& p) { return box.contains(p.p); }, project},
      {"classifier flags", [&] { project->setPointClassifier(std::make_shared<LeftHalfDeleted>()); },
       [](const Point& p) { return p.p.x >= 5.0; }, project},
      {"light weight ignores flags",
       [&] {
         // The same classifier as in the row above is installed, but light weight mode keeps its
         // flags from hiding points, so all of them come back.
         project->setPointClassifier(std::make_shared<LeftHalfDeleted>());
         project->setLightWeight(true);
       },
       everything, project},
      {"null project shows every point", [&] { scan->setVisible(false); }, everything, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Resetting before each row, not after, gives every row the same start even if an earlier one
    // failed.
    reset();
    row.set();
    EXPECT_EQ(readAll(row.project, scan, true).size(), expected(row.keep));
  }
  reset();
}

TEST_F(VisibleFixture, HiddenRegionsComeFromTheLayerCache) {
  PointCloudProject* project = state.getPointCloudProject();
  // The region starts out visible, so the first reading below must still give every point although
  // a quarter of them belong to it.
  const uint16_t region = state.getPointRegionManager().addRegion(QvUUID(), true);
  // Indices 0, 4, 8 up to 19996 are assigned, 5000 of the 20000 points. Hiding the region must
  // therefore leave 15000.
  for (uint64_t i = 0; i < scan->getTotalAmountOfPoints(); i += 4) scan->setRegionIndex(i, region);
  EXPECT_EQ(readAll(project, scan, true).size(), all.size());
  state.getPointRegionManager().setRegionVisible(region, false);
  EXPECT_EQ(readAll(project, scan, true).size(), all.size() - all.size() / 4);
  state.getPointRegionManager().clear();  // an unknown index counts as unassigned
  EXPECT_EQ(readAll(project, scan, true).size(), all.size());
}

TEST_F(VisibleFixture, BoxChecksOfScansAndContainers) {
  PointCloudProject* project = state.getPointCloudProject();
  QvLimitBoxFilter& filter = state.getLimitBoxFilter();
  // Passed to each check, which may clear it to say that single points need no box test.
  bool flag = true;
  // The limit box filter has not been enabled yet, so it cannot hide the scan.
  EXPECT_TRUE(QvPointVisibilityCheck::isScanVisible(project, nullptr, scan, &filter, flag));
  filter.setFromGlobalBox(QvBox({100, 100, 100}, {101, 101, 101}));
  filter.setEnabled(true);
  EXPECT_FALSE(QvPointVisibilityCheck::isScanVisible(project, nullptr, scan, &filter, flag));
  // The point reading has to agree with the scan check: a box that misses the scan gives no
  // points.
  EXPECT_TRUE(readAll(project, scan, true).empty());
  filter.setFromGlobalBox(QvBox({-100, -100, -100}, {100, 100, 100}));
  // Set to true again so that the false expected below can only come from this call.
  flag = true;
  EXPECT_TRUE(QvPointVisibilityCheck::isScanVisible(project, nullptr, scan, &filter, flag));
  EXPECT_FALSE(flag);  // wholly inside: no point needs the test
  scan->setVisible(false);
  flag = true;
  // The box still holds the whole scan, so it is the scan's own hidden state that decides here.
  EXPECT_FALSE(QvPointVisibilityCheck::isScanVisible(project, nullptr, scan, &filter, flag));
  EXPECT_FALSE(QvPointVisibilityCheck::isScanVisible(project, nullptr, nullptr, &filter, flag));
}

TEST_F(VisibleFixture, EstimatesCountWithoutLoadingForDefaultsAndSampleOtherwise) {
  PointCloudProject* project = state.getPointCloudProject();
  std::unique_ptr<QvMemoryMapFile> mapping;
  // A negative density asks for no thinning, so the estimate is the exact point count.
  EXPECT_EQ(QvDataAccessUtilities::estimatePointCount(project, scan, -1.0, false, mapping), 20000u);
  // Level -1 means nothing is loaded. This has to be checked before the later estimates, which may
  // load containers for their samples.
  for (VoxelContainer* c : scan->getVoxelContainerList()) EXPECT_EQ(c->getLoadedLevel(), -1);
  ASSERT_NE(mapping, nullptr);
  // Remembers the mapping the first call created, to show that later calls reuse it.
  const QvMemoryMapFile* kept = mapping.get();
  EXPECT_EQ(QvDataAccessUtilities::estimatePointCount(project, scan, 0.0, false, mapping), 20000u);
  EXPECT_EQ(mapping.get(), kept);  // mapped once and kept

  EXPECT_EQ(QvDataAccessUtilities::estimatePointCount(project, scan, -1.0, true, mapping), 20000u);
  scan->setDeletedClasses({0, 1, 2, 3});  // about half of the eight classes
  // Deleted classes force sampling, so only a range is checked: 6000 to 14000 of 20000. The
  // factors are applied from left to right; 3 / 10 by itself would be 0 in integers.
  const uint64_t half = QvDataAccessUtilities::estimatePointCount(project, scan, -1.0, true, mapping);
  EXPECT_GT(half, 20000u * 3 / 10);
  EXPECT_LT(half, 20000u * 7 / 10);
  scan->setVisible(false);
  EXPECT_EQ(QvDataAccessUtilities::estimatePointCount(project, scan, -1.0, true, mapping), 0u);
  scan->setVisible(true);
  scan->setDeletedClasses({});

  // Densities below one unit are fractions, not a zero cell edge.
  for (double d : {0.0005, 0.05, 0.5, 2.0}) {
    SCOPED_TRACE(d);
    const uint64_t estimate = QvDataAccessUtilities::estimatePointCount(project, scan, d, false, mapping);
    QvScanPointSampleByDensityIterator it(project, scan, d, false);
    // Counts the points the iterator really delivers; inside the loop this name hides the mapping
    // pointer above.
    uint64_t kept = 0;
    for (; !it.atEnd(); it.moveToNextPoint()) ++kept;
    EXPECT_GT(estimate, 0u);
    EXPECT_LE(estimate, 20000u);
    // The estimate may be off by a factor of 2.5 either way, 0.4 being 1 / 2.5: for 4000 delivered
    // points it must lie between 1600 and 10000.
    EXPECT_GT(static_cast<double>(estimate), 0.4 * static_cast<double>(kept));
    EXPECT_LT(static_cast<double>(estimate), 2.5 * static_cast<double>(kept));
  }
  EXPECT_EQ(QvDataAccessUtilities::estimatePointCount(project, nullptr, -1.0, false, mapping), 0u);
  // A separate empty mapping, so that the scan without a file cannot be answered from the one
  // already mapped.
  std::unique_ptr<QvMemoryMapFile> none;
  VoxelTreeRunTime noFile(&state);
  EXPECT_EQ(QvDataAccessUtilities::estimatePointCount(project, &noFile, -1.0, false, none), 0u);
}

TEST_F(VisibleFixture, FiltersAndLimitBoxesLiveInTheGlobalFrame) {
  PointCloudProject* project = state.getPointCloudProject();
  project->setGeoReference({10, 0, 0});               // global = world - (10, 0, 0)
  const QvBox global({-10, -50, -50}, {-4, 50, 50});  // world x from 0 to 6
  // The same region written in world coordinates. The y and z sides of the box are left out of the
  // rule because they are meant to reach beyond the points.
  auto inWorldBox = [](const Point& p) { return p.p.x >= 0.0 && p.p.x <= 6.0; };
  project->addSpatialFilter(QvSharedPtr<QvSpatialFilter>(new enginetest::BoxFilter(global)));
  EXPECT_EQ(readAll(project, scan, true).size(), expected(inWorldBox));
  // The spatial filter has to go first, or the limit box would not be tested by itself.
  project->clearSpatialFilters();
  state.getLimitBoxFilter().setFromGlobalBox(global);
  state.getLimitBoxFilter().setEnabled(true);
  EXPECT_EQ(readAll(project, scan, true).size(), expected(inWorldBox));
  // Positions stay world coordinates.
  EXPECT_EQ(readAll(project, scan, false).size(), all.size());
  // all was read in SetUp, before the geo reference was set, so equality shows that setting it
  // does not move delivered positions.
  EXPECT_EQ(readAll(project, scan, false)[0].p, all[0].p);
}
