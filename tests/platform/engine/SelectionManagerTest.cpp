// The selection manager's region table, region indexes and statistics event.
#include <gtest/gtest.h>

#include "platform/analytics/QvAnalyticsBase.h"
#include "platform/engine/tyPointSelectionManager.h"
#include "SelectionTestSupport.h"

namespace {

using namespace seltest;

TEST(SelectionManager, RegionTableFollowsTheLayersAndTheFirstHoldingLayerWins) {
  tyPointSelectionManager manager;
  const QvUUID before = QvUUID::fromLegacyString(manager.getDefaultLayer().id);
  EXPECT_FALSE(before.isNil());
  EXPECT_EQ(manager.getDefaultLayer().index, 0);
  PointCloudSegmentsNode segments;
  // Spheres of radius 1 centred at x = 0, 1 and 2, so neighbours overlap. Only the middle layer is
  // hidden.
  for (int i = 0; i < 3; ++i) {
    LayerNode layer;
    layer.id = QvUUID().getWString();
    layer.visible = i != 1;
    auto sphere = std::make_unique<SphereSelectionNode>();
    sphere->spheres = {{{static_cast<double>(i), 0, 0}, 1.0}};
    layer.tree.selection = std::move(sphere);
    segments.layers.push_back(std::move(layer));
  }
  manager.onLoad(segments);
  const PointRegionManager& regions = *manager.getPointRegionManager();
  ASSERT_EQ(regions.getNumUserRegions(), 3);
  for (int i = 0; i < 3; ++i) {
    QvUUID id;
    ASSERT_TRUE(QvUUID::parse(std::wstring_view(segments.layers[i].id), id));
    // User regions count from 1 in layer order; index 0 is the default layer's.
    EXPECT_EQ(regions.getIndexByLayerId(id), i + 1);
    EXPECT_EQ(regions.isRegionVisible(i + 1), i != 1);
  }
  EXPECT_EQ(manager.regionIndexOf({0.6, 0, 0}, L"A"), 1);  // in layers 1 and 2: the first wins
  // x = 1.8 is 0.8 from the second centre and 0.2 from the third. The second layer wins although
  // it is hidden and its centre is farther away.
  EXPECT_EQ(manager.regionIndexOf({1.8, 0, 0}, L"A"), 2);
  EXPECT_EQ(manager.regionIndexOf({2.9, 0, 0}, L"A"), 3);
  EXPECT_EQ(manager.regionIndexOf({9, 0, 0}, L"A"), regions.getUnassignedLayerIndex());
  // The statistics event counts the layers' selections.
  auto* recorder = dynamic_cast<Korveth::Nexmora::Foundation::QvAnalyticsRecorder*>(
      Korveth::Nexmora::Foundation::getAnalyticsInstance());
  ASSERT_NE(recorder, nullptr);
  // Drops events recorded earlier, so that the count of 1 below covers the statistics call alone.
  recorder->clear();
  manager.writeSelectionAnalyticsInfo();
  const auto events = recorder->getRecordedEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, L"selectionStats");
  EXPECT_EQ(events[0].properties.at(L"sphere"), L"3");
  // Kinds without a selection are reported too; at() would throw if the key were missing.
  EXPECT_EQ(events[0].properties.at(L"rectangle"), L"0");
  EXPECT_EQ(events[0].properties.at(L"layers"), L"3");
  EXPECT_EQ(events[0].properties.at(L"clips"), L"0");
  manager.clearAllSelectionsAndLayers();
  // regions still refers to the manager's own table, so it shows the cleared state.
  EXPECT_EQ(regions.getNumUserRegions(), 0);
  EXPECT_EQ(manager.regionIndexOf({0.6, 0, 0}, L"A"), 0);
}

}  // namespace
