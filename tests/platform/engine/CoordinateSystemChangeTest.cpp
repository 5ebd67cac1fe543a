// A change of the project's coordinate system moves the scans' origins from
// the source system (the first scan that names one) into the target, at once
// or at the next update; clearing the target puts them back.
#include <gtest/gtest.h>

#include "platform/engine/EngineTestSupport.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/QvEngineState.h"
#include "platform/engine/ScanTestSupport.h"
#include "platform/engine/VoxelTreeRunTime.h"

using namespace Korveth::Nexmora::Engine;
using Korveth::Nexmora::Foundation::QV_FAILURE;
using Korveth::Nexmora::Foundation::QV_SUCCESS;

TEST(CoordinateSystemChange, ScansMoveFromSourceToTarget) {
  enginetest::ScratchFolder folder;
  QvEngineState state;
  PointCloudProject* project = state.getPointCloudProject();
  enginetest::ScanSpec none;
  enginetest::ScanSpec utm;
  utm.coordinateSystem = L"EPSG:25832";
  ASSERT_TRUE(enginetest::writeScan(folder.wide("none.qvs"), enginetest::makePoints(100), none));
  ASSERT_TRUE(enginetest::writeScan(folder.wide("utm.qvs"), enginetest::makePoints(100), utm));
  for (const char* name : {"none.qvs", "utm.qvs"}) {
    VoxelTreeNode record;
    record.filePath = folder.wide(name);
    record.position = {500000.0, 5500000.0, 100.0};
    auto* scan = new VoxelTreeRunTime(&state);
    scan->setUseFileHeaderTransform(false);
    ASSERT_TRUE(scan->onLoad(record));
    project->addScan(scan);
  }
  VoxelTreeRunTime* moved = project->getScanAt(1);
  EXPECT_EQ(project->getProjectOriginalCoordinateSystem(), QvString(L"EPSG:25832"));
  EXPECT_EQ(project->getProjectCurrentCoordinateSystem(), QvString(L"EPSG:25832"));

  EXPECT_EQ(project->setTargetCoordinateSystem(QvString(L"bogus"), true), QV_FAILURE);
  EXPECT_EQ(project->getProjectCurrentCoordinateSystem(), QvString(L"EPSG:25832"));

  // Deferred: nothing moves until the update.
  ASSERT_EQ(project->setTargetCoordinateSystem(QvString(L"EPSG:4326"), false), QV_SUCCESS);
  EXPECT_EQ(moved->getTranslation().x, 500000.0);
  ASSERT_NE(state.getCartwellTransformation(), nullptr);
  project->updateAfterChangedCS();
  // UTM zone 32 easting 500000 is the central meridian 9 degrees east.
  EXPECT_NEAR(moved->getTranslation().x, 9.0, 1e-9);
  EXPECT_NEAR(moved->getTranslation().y, 49.65, 0.01);
  // A scan of no system stays where it was.
  EXPECT_EQ(project->getScanAt(0)->getTranslation().x, 500000.0);
  // Applying again does not move twice; clearing the target moves back.
  project->updateAfterChangedCS();
  EXPECT_NEAR(moved->getTranslation().x, 9.0, 1e-9);
  ASSERT_EQ(project->setTargetCoordinateSystem(QvString(), true), QV_SUCCESS);
  EXPECT_EQ(state.getCartwellTransformation(), nullptr);
  EXPECT_EQ(moved->getTranslation().x, 500000.0);
  EXPECT_EQ(moved->getTranslation().y, 5500000.0);
}
