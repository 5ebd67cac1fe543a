// The engine state and its project: defaults, the single dirty flag, scans
// owned by the project, temporary spatial filters and coordinate systems.
#include <gtest/gtest.h>

#include "platform/engine/EngineTestSupport.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/QvEngineState.h"
#include "platform/engine/tyLimitBox.h"
#include "platform/engine/VoxelTreeRunTime.h"

using namespace Korveth::Nexmora::Engine;
using Korveth::Nexmora::Foundation::QV_FAILURE;
using Korveth::Nexmora::Foundation::QV_SUCCESS;
using enginetest::BoxFilter;

// Checks what a QvEngineState holds when new and how it shares state with its PointCloudProject.
// The tests up to the coordinate system one each build their own state and reach the project
// through getPointCloudProject(), so nothing carries over between them. The last one works on a
// bare PointRegionManager. Inside a test the steps do build on each other: later expectations
// count on what was added, removed or refused before, so the order of lines matters.
TEST(EngineState, FreshStateHasItsDefaults) {
  QvEngineState state;
  ASSERT_NE(state.getPointCloudProject(), nullptr);
  EXPECT_EQ(state.getPointCloudProject()->getWorld(), &state);
  EXPECT_NE(state.getPointSelectionManager(), nullptr);
  EXPECT_EQ(state.getActiveViewport(), nullptr);
  EXPECT_EQ(state.getActiveCamera(), nullptr);
  ASSERT_NE(state.getActiveLimitBox(), nullptr);  // the invisible initial box
  EXPECT_FALSE(state.getActiveLimitBox()->isVisible());
  EXPECT_EQ(state.getActiveColorRamp(), nullptr);
  EXPECT_NE(state.getHardwareRenderer(), nullptr);  // the software preview renderer
  EXPECT_TRUE(state.getProjectFile().empty());
  EXPECT_EQ(state.getLimitBoxInGlobalCoordinates()->enabled, 0);

  const ViewportColor legacy = ViewportColor::getDefaultLegacy();
  EXPECT_FLOAT_EQ(legacy.first.x, 0.2f);
  EXPECT_FLOAT_EQ(legacy.second.z, 0.2f);
  const ViewportColor custom = state.getViewportColorProvider().getActiveColor();
  EXPECT_EQ(custom, ViewportColor::getDefaultCustom());
  EXPECT_FLOAT_EQ(custom.first.x, 0.0f);
  EXPECT_FLOAT_EQ(custom.second.y, 0.3f);
  // Only the first half is changed; the comparison below still covers both halves of the pair.
  ViewportColor red;
  red.first = {1, 0, 0, 1};
  state.setCustomViewportColor(red);
  EXPECT_EQ(state.getViewportColorProvider().getActiveColor(), red);
  // The legacy switch takes precedence over the custom colour set just before, without that colour
  // having to be reset.
  state.getViewportColorProvider().setUseLegacy(true);
  EXPECT_EQ(state.getViewportColorProvider().getActiveColor(), legacy);

  EXPECT_EQ(QvProviderUtils::getProviderName(1), L"Korveth");
  // An id without a known name still gives readable text, built from the number itself.
  EXPECT_EQ(QvProviderUtils::getProviderName(77), L"Provider 77");
}

TEST(EngineState, OneDirtyFlagBehindStateAndProject) {
  QvEngineState state;
  PointCloudProject& project = *state.getPointCloudProject();
  EXPECT_FALSE(project.getIsProjectDirty());
  // The flag is set through the state and cleared through the project. Separate flags on the two
  // sides would fail one of the cross reads.
  state.setWorldDirty(true);
  EXPECT_TRUE(project.getIsProjectDirty());
  EXPECT_TRUE(state.isWorldDirty());
  project.setIsProjectDirty(false);
  EXPECT_FALSE(state.isWorldDirty());
}

TEST(EngineState, ProjectOwnsEveryNonNullScanAndHandsOutRemovedOnes) {
  QvEngineState state;
  PointCloudProject& project = *state.getPointCloudProject();
  EXPECT_FALSE(project.addScan(nullptr));
  auto* a = new VoxelTreeRunTime(&state);
  a->setId(L"{A}");
  auto* b = new VoxelTreeRunTime(&state);
  b->setId(L"{B}");
  EXPECT_TRUE(project.addScan(a));
  EXPECT_TRUE(project.addScan(b));  // a scan without a file is accepted too
  EXPECT_EQ(project.getScanCount(), 2);
  EXPECT_EQ(project.getScanAt(1), b);
  // With two scans the valid indexes are 0 and 1. One past the end and a negative index both give
  // null.
  EXPECT_EQ(project.getScanAt(2), nullptr);
  EXPECT_EQ(project.getScanAt(-1), nullptr);
  EXPECT_EQ(project.getScanById(L"{B}"), b);
  // Removal takes the scan out of the project without destroying it, so the pointer stays usable
  // until the delete below. The id is then unknown, and a second removal reports false.
  EXPECT_TRUE(project.removeScan(L"{A}"));
  EXPECT_FALSE(project.removeScan(L"{A}"));
  EXPECT_EQ(project.getScanCount(), 1);
  delete a;  // the caller owns what it removed; b goes with the project
}

TEST(EngineState, MemoryLimitAndModesAreKept) {
  QvEngineState state;
  PointCloudProject& project = *state.getPointCloudProject();
  project.setMemoryLimitBytes(128ull << 20);
  // 128 << 20 is 134217728 bytes, and shifting back by 20 gives 128. The shift drops any remainder
  // below one MiB.
  EXPECT_EQ(project.getMemoryLimitBytes() >> 20, 128u);
  project.setLightWeight(true);
  project.setIgnoreClip(true);
  EXPECT_TRUE(project.isLightWeight());
  EXPECT_TRUE(project.isIgnoreClip());
}

TEST(EngineState, SpatialFiltersAreKeyedByFreshIdsInIdentifierOrder) {
  QvEngineState state;
  PointCloudProject& project = *state.getPointCloudProject();
  // An empty pointer is refused with a nil id and leaves no entry: the count further down is 4,
  // five filters less one.
  EXPECT_TRUE(project.addSpatialFilter({}).isNil());
  std::vector<QvUUID> ids;
  for (int i = 0; i < 5; ++i) {
    QvSharedPtr<Korveth::Nexmora::Data::QvSpatialFilter> f(new BoxFilter(QvBox({0, 0, 0}, {1.0 + i, 1, 1})));
    ids.push_back(project.addSpatialFilter(f));
    EXPECT_FALSE(ids.back().isNil());
  }
  // The ids were collected in the order of adding, while the project walks its filters in id
  // order, so the list is sorted before the two are compared.
  std::sort(ids.begin(), ids.end());
  std::vector<QvUUID> walked;
  for (const auto& [id, f] : project.getSpatialFilters()) walked.push_back(id);
  EXPECT_EQ(walked, ids);
  EXPECT_EQ(project.removeSpatialFilter(ids[2]), QV_SUCCESS);
  EXPECT_EQ(project.removeSpatialFilter(ids[2]), QV_FAILURE);
  EXPECT_EQ(project.removeSpatialFilter(QvUUID()), QV_FAILURE);
  EXPECT_EQ(project.getAmountOfSpatialFilters(), 4u);
  project.clearSpatialFilters();
  EXPECT_EQ(project.getAmountOfSpatialFilters(), 0u);
}

TEST(EngineState, TargetCoordinateSystemAcceptsValidOrEmptyTextsOnly) {
  QvEngineState state;
  PointCloudProject& project = *state.getPointCloudProject();
  struct Case {
    const wchar_t* text;
    int code;
  };
  // A refused text follows each of the first two accepted ones, so a failed call always has an
  // earlier value it could wrongly overwrite. The empty text comes last and clears the target.
  const Case cases[] = {
      {L"EPSG:25832", QV_SUCCESS},
      {L"not a coordinate system", QV_FAILURE},
      {L"+proj=utm +zone=33 +ellps=GRS80 +type=crs", QV_SUCCESS},
      {L"EPSG:", QV_FAILURE},
      {L"", QV_SUCCESS},
  };
  // Holds the last accepted text. After the second case it is still EPSG:25832, after the fourth
  // still the +proj text.
  QvString expected;
  for (const Case& c : cases) {
    EXPECT_EQ(project.setTargetCoordinateSystem(QvString(c.text), true), c.code) << QvString(c.text).getString();
    if (c.code == QV_SUCCESS) expected = QvString(c.text);
    EXPECT_EQ(project.getTargetCoordinateSystem(), expected);  // a refused text changes nothing
  }
  EXPECT_TRUE(project.getProjectCurrentCoordinateSystem().isEmpty());
  EXPECT_EQ(project.getCartwellTransformation(), nullptr);
}

TEST(EngineState, RegionTableStartsWithTheUnassignedRegion) {
  PointRegionManager regions;
  EXPECT_EQ(regions.getNumUserRegions(), 0);
  EXPECT_EQ(regions.getUnassignedLayerIndex(), 0);
  EXPECT_TRUE(regions.getLayerIdByIndex(0).isNil());
  const QvUUID a, b;
  // User regions are numbered from 1, because index 0 belongs to the unassigned region. It is not
  // counted among the user regions.
  EXPECT_EQ(regions.addRegion(a), 1);
  EXPECT_EQ(regions.addRegion(b, false), 2);
  EXPECT_EQ(regions.getNumUserRegions(), 2);
  EXPECT_EQ(regions.getLayerIdByIndex(2), b);
  EXPECT_EQ(regions.getIndexByLayerId(a), 1);
  // An index outside the table gives the same nil id as index 0, so a nil result alone does not
  // tell the two apart.
  EXPECT_TRUE(regions.getLayerIdByIndex(7).isNil());
  EXPECT_TRUE(RegionVisibility::isRegionVisible(1, &regions));
  EXPECT_FALSE(RegionVisibility::isRegionVisible(2, &regions));
  // Region 1 was visible a moment ago; marking it removed is enough to hide it.
  EXPECT_TRUE(regions.setRegionRemoved(1, true));
  EXPECT_FALSE(RegionVisibility::isRegionVisible(1, &regions));
  EXPECT_TRUE(RegionVisibility::isRegionVisible(1, nullptr));
  // The refused call must not fall through to region 0. If it hid that region, the lookup of 9 on
  // the next line would turn false.
  EXPECT_FALSE(regions.setRegionVisible(9, false));
  EXPECT_TRUE(RegionVisibility::isRegionVisible(9, &regions));  // unknown: the unassigned region
  regions.clear();
  EXPECT_EQ(regions.getNumUserRegions(), 0);
  EXPECT_TRUE(RegionVisibility::isRegionVisible(0, &regions));
}
