// The project state from a hand-built information manager: codes, scans,
// limit boxes, cameras, view states, colour ramps, clips, re-centring, the
// kept layer-cache items and the usage events of loading.
#include <cmath>

#include "platform/common/QvUnitService.h"
#include "platform/engine/PointClipManager.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/tyColorRamp.h"
#include "platform/engine/tyPointSelectionManager.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "ProjectStateTestSupport.h"

namespace statetest {
namespace {

using Korveth::Nexmora::Engine::ClipManagerNode;
using Korveth::Nexmora::Engine::ClipNode;
using Korveth::Nexmora::Engine::ColorRampIndexNode;
using Korveth::Nexmora::Engine::tyVessaCamera;

class ProjectStateLoadTest : public ProjectStateFixture {
 protected:
  std::unique_ptr<QvProjectInfoMgr> info(QvProjectData& state, const std::filesystem::path& package) {
    return std::make_unique<QvProjectInfoMgr>(&state, wide(package));
  }
  // A scan file of a few points around `origin`.
  std::filesystem::path scan(const std::string& name, const P3& origin = {0, 0, 0}, int points = 20) {
    const auto p = path(name);
    EXPECT_TRUE(writeBoxScan(p, origin, {2, 2, 2}, points));
    return p;
  }
};

TEST_F(ProjectStateLoadTest, PathChecksComeFirstAndLeaveTheStateAlone) {
  const auto qvs = scan("single.qvs");
  const auto upper = package("Upper.QVP");
  struct Case {
    std::wstring path;
    QvCode code;
  } const cases[] = {
      {L"", QV_WRONG_FILE_TYPE},
      {wide(qvs), QV_WRONG_FILE_TYPE},
      {wide(path("Gone.qvp")), QV_FILE_NOT_FOUND},
      {wide(upper), QV_SUCCESS},  // the extension is compared lower-cased
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    QvProjectData state;
    getAnalyticsRecorder().clear();
    const QvUUID id = state.getProjectId();
    QvProjectInfoMgr manager(&state, c.path);
    EXPECT_EQ(state.loadProjectFile(manager, false), c.code);
    if (c.code != QV_SUCCESS) {
      EXPECT_EQ(state.getProjectId(), id);
      EXPECT_TRUE(events().empty());
      EXPECT_TRUE(state.getProjectFile().empty());
    } else {
      EXPECT_EQ(state.getProjectFile(), c.path);
    }
  }
}

TEST_F(ProjectStateLoadTest, LoadingTheLoadedPathAgainChangesNothing) {
  QvProjectData state;
  const auto site = package();
  auto first = info(state, site);
  first->axisLabelX = L"E";
  ASSERT_EQ(state.loadProjectFile(*first, false), QV_SUCCESS);
  const QvUUID id = state.getProjectId();
  EXPECT_EQ(id, first->projectId);
  getAnalyticsRecorder().clear();

  auto second = info(state, site);
  second->axisLabelX = L"Other";
  second->scans.push_back(scanRecord(scan("late.qvs"), L"late"));
  EXPECT_EQ(state.loadProjectFile(*second, true), QV_SUCCESS);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(state.getProjectId(), id);
  EXPECT_EQ(state.getAxisNames()[0], L"E");
  EXPECT_EQ(state.getPointCloudProject()->getScanCount(), 0);
}

TEST_F(ProjectStateLoadTest, ScanCodesKeepAMissingScanAndLoadTheRest) {
  const auto a = scan("a.qvs");
  const auto b = scan("b.qvs", {10, 0, 0});
  const auto older = scan("older.qvs", {20, 0, 0});
  patchU32(older, 12, 1);
  const auto missing = path("missing.qvs");
  struct Case {
    const char* name;
    std::vector<std::filesystem::path> files;
    QvCode code;
    int loaded;
  } const cases[] = {
      {"one missing among three", {a, missing, b}, QV_FILE_NOT_FOUND, 2},
      {"older sub-version", {a, older}, QV_OLDER_SCAN_SUBVERSION, 2},
      {"older after missing", {missing, older}, QV_FILE_NOT_FOUND, 1},
      {"missing after older", {older, missing}, QV_FILE_NOT_FOUND, 1},
      {"all present", {a, b}, QV_SUCCESS, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QvProjectData state;
    auto manager = info(state, package());
    int n = 0;
    for (const auto& f : c.files) manager->scans.push_back(scanRecord(f, L"s" + std::to_wstring(n++)));
    getAnalyticsRecorder().clear();
    EXPECT_EQ(state.loadProjectFile(*manager, false), c.code);
    ASSERT_EQ(state.getPointCloudProject()->getScanCount(), c.loaded);
    // The project is open with what loaded, its event counts those points.
    uint64_t points = 0;
    for (int i = 0; i < c.loaded; ++i) points += state.getPointCloudProject()->getScanAt(i)->getTotalAmountOfPoints();
    EXPECT_GT(points, 0u);
    const auto recorded = events();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0].kind, L"projectClosed");
    EXPECT_EQ(recorded[1].kind, L"projectOpened");
    EXPECT_EQ(recorded[1].pointCount, points);
    EXPECT_EQ(recorded[1].scanCount, c.loaded);
    EXPECT_EQ(state.getProjectFile(), manager->projectPath);
    // Loaded clean: nothing after the load marked the project changed.
    EXPECT_FALSE(state.getIsProjectDirty());
  }
}

TEST_F(ProjectStateLoadTest, AFoundScanThatDoesNotLoadIsMarkedMissing) {
  const auto newer = scan("newer.qvs");
  patchU32(newer, 8, 4);
  const auto good = scan("good.qvs", {5, 0, 0});
  QvProjectData state;
  auto manager = info(state, package());
  manager->scans.push_back(scanRecord(newer, L"newer", true));
  manager->scans.push_back(scanRecord(good, L"good", true));
  EXPECT_EQ(state.loadProjectFile(*manager, false), QV_FILE_NOT_FOUND);
  EXPECT_EQ(state.getPointCloudProject()->getScanCount(), 1);
  // Its record is listed as missing, in the given manager and in the kept copy.
  EXPECT_FALSE(manager->scans[0].found);
  ASSERT_NE(state.getProjectInfo(), nullptr);
  ASSERT_EQ(state.getProjectInfo()->scans.size(), 2u);
  EXPECT_FALSE(state.getProjectInfo()->scans[0].found);
  EXPECT_TRUE(state.getProjectInfo()->scans[1].found);
}

TEST_F(ProjectStateLoadTest, TheLastVisibleLimitBoxBecomesActive) {
  const QvBox b1({0, 0, 0}, {1, 1, 1});
  const QvBox b2({5, 5, 5}, {6, 7, 8});
  struct Case {
    bool firstVisible, secondVisible;
    int active;
  } const cases[] = {{true, false, 0}, {true, true, 1}, {false, false, 0}, {false, true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.firstVisible << c.secondVisible);
    QvProjectData state;
    auto manager = info(state, package());
    manager->limitBoxes.push_back(limitBoxRecord(b1, c.firstVisible, L"first"));
    manager->limitBoxes.push_back(limitBoxRecord(b2, c.secondVisible, L"second"));
    ASSERT_EQ(state.loadProjectFile(*manager, false), QV_SUCCESS);
    ASSERT_EQ(state.getLimitBoxes().size(), 2u);
    EXPECT_EQ(state.getLimitBoxes()[0]->getNodeName(), L"first");
    EXPECT_EQ(state.getLimitBoxes()[1]->getBoundingBox(), b2);
    EXPECT_EQ(state.getActiveLimitBox(), state.getLimitBoxes()[c.active].get());
  }
}

TEST_F(ProjectStateLoadTest, AColourRampOfAListedNameIsRefilledInPlace) {
  QvProjectData state;
  auto ramp = [](const std::wstring& name, float red) {
    Korveth::Nexmora::Engine::ColorRampNode r;
    r.name = name;
    r.colors = {ColorRampIndexNode(red, 0, 0, false, 1.0f), ColorRampIndexNode(0, 0, 255, true, 0.0f)};
    r.labels = {1.5, 2.5};
    r.rangeMin = -2;
    r.rangeMax = 9;
    r.rampType = 3;
    r.fixedStyle = true;
    return r;
  };
  auto first = info(state, package("A.qvp"));
  first->colorDisplayModeRead = true;
  first->colorRamp = ramp(L"Elevation", 255);
  ASSERT_EQ(state.loadProjectFile(*first, false), QV_SUCCESS);
  ASSERT_EQ(state.getColorRamps().size(), 1u);
  auto* loaded = state.getColorRamps()[0].get();
  EXPECT_EQ(state.getActiveColorRamp(), loaded);
  ASSERT_EQ(loaded->getColors().size(), 2u);
  EXPECT_EQ(loaded->getColors()[0].t, 0.0f);  // sorted
  EXPECT_EQ(loaded->getLabels(), (std::vector<double>{1.5, 2.5}));
  EXPECT_EQ(loaded->getRampType(), 3);
  EXPECT_TRUE(loaded->isFixedStyle());
  EXPECT_TRUE(loaded->hasLookup());

  auto second = info(state, package("B.qvp"));
  second->colorDisplayModeRead = true;
  second->colorRamp = ramp(L"Elevation", 7);
  ASSERT_EQ(state.loadProjectFile(*second, false), QV_SUCCESS);
  ASSERT_EQ(state.getColorRamps().size(), 1u);
  EXPECT_EQ(state.getColorRamps()[0].get(), loaded);
  EXPECT_EQ(loaded->getColors()[1].r, 7.0f);

  // Without a display mode the ramp is not read; the active one stays.
  auto third = info(state, package("C.qvp"));
  third->colorRamp = ramp(L"Intensity", 1);
  ASSERT_EQ(state.loadProjectFile(*third, false), QV_SUCCESS);
  EXPECT_EQ(state.getColorRamps().size(), 1u);
  EXPECT_EQ(state.getActiveColorRamp(), loaded);
}

TEST_F(ProjectStateLoadTest, AnotherProjectSendsClosedThenOpened) {
  QvProjectData state;
  const auto a = scan("a.qvs");
  auto first = info(state, package("A.qvp"));
  first->scans.push_back(scanRecord(a, L"a"));
  ASSERT_EQ(state.loadProjectFile(*first, false), QV_SUCCESS);
  const uint64_t points = state.getPointCloudProject()->getScanAt(0)->getTotalAmountOfPoints();
  state.setApplicationName(L"Scanner Suite");

  getAnalyticsRecorder().clear();
  auto second = info(state, package("B.qvp"));
  second->scans.push_back(scanRecord(a, L"a"));
  ASSERT_EQ(state.loadProjectFile(*second, false), QV_SUCCESS);
  const auto recorded = events();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].kind, L"projectClosed");
  EXPECT_EQ(recorded[1].kind, L"projectOpened");
  EXPECT_EQ(recorded[1].projectId, second->projectId.getWString());
  EXPECT_EQ(recorded[1].pointCount, points);
  EXPECT_EQ(recorded[1].scanCount, 1);
  EXPECT_EQ(recorded[1].userRegionCount, 0);
  EXPECT_EQ(recorded[1].application, L"Scanner Suite");
  EXPECT_EQ(recorded[1].bounds, state.getPointCloudProject()->getFullBoundingBox());
}

TEST_F(ProjectStateLoadTest, AFarProjectIsRecentredOnlyWhenAsked) {
  const auto far = scan("far.qvs", {24999, -1, -1});
  for (bool recentre : {false, true}) {
    SCOPED_TRACE(recentre);
    QvProjectData state;
    auto manager = info(state, package());
    manager->scans.push_back(scanRecord(far, L"far"));
    ASSERT_EQ(state.loadProjectFile(*manager, recentre), QV_SUCCESS);
    const P3 g = state.getGeoReference();
    if (recentre) {
      EXPECT_NEAR(g.x, 25000, 1e-6);
      EXPECT_NEAR(g.y, 0, 1e-6);
      EXPECT_NEAR(g.z, 0, 1e-6);
      EXPECT_TRUE(state.isGeoReferenced());
    } else {
      EXPECT_EQ(g, (P3{0, 0, 0}));
    }
  }
  // A project with a geo reference of its own keeps it.
  QvProjectData state;
  auto manager = info(state, package());
  manager->scans.push_back(scanRecord(far, L"far"));
  manager->geoReference = {100, 0, 0};
  ASSERT_EQ(state.loadProjectFile(*manager, true), QV_SUCCESS);
  EXPECT_EQ(state.getGeoReference(), (P3{100, 0, 0}));
  // Not beyond 10000 in any coordinate: no re-centring.
  const auto near = scan("near.qvs", {9990, 0, 0});
  QvProjectData other;
  auto nearInfo = info(other, package());
  nearInfo->scans.push_back(scanRecord(near, L"near"));
  ASSERT_EQ(other.loadProjectFile(*nearInfo, true), QV_SUCCESS);
  EXPECT_EQ(other.getGeoReference(), (P3{0, 0, 0}));
}

TEST_F(ProjectStateLoadTest, DocumentSettingsReachTheState) {
  QvProjectData state;
  giveViewport(state);
  auto manager = info(state, package());
  manager->gridOrigin = {1, 2, 3};
  manager->axisLabelX = L"E";
  manager->axisLabelY = L"N";
  manager->axisLabelZ = L"H";
  manager->showMeasurements = false;
  manager->showMirrorBall = false;
  manager->previewImageSize = 4321;
  manager->unitType = QV_UNIT_US_SURVEY_FOOT;
  manager->unitPrecision = 3;
  manager->autoUnitAdapt = false;
  const QvTransform w(QvRotationMatrix(), {0, 0, 12});
  manager->globalTransformation = w;
  manager->colorDisplayModeRead = true;
  manager->colorDisplayMode = 5;
  manager->backgroundColor.first = {0.5f, 0.25f, 0.125f, 1.0f};
  manager->geoReference = {1000, 2000, 0};
  manager->lastActiveGeoReference = {1, 1, 1};
  manager->assets.resize(3);
  manager->assets[1].boxSize = {4, 5, 6};
  manager->projectId = QvUUID("0f8fad5b-d9cb-469f-a165-70867728950e");
  manager->voxelLayerCacheItems.resize(2);
  manager->voxelLayerCacheItems[1].crc = 77;

  ASSERT_EQ(state.loadProjectFile(*manager, false), QV_SUCCESS);
  EXPECT_EQ(state.getGridOrigin(), (P3{1, 2, 3}));
  EXPECT_EQ(state.getAxisLabels()[2], L" H: ");
  EXPECT_FALSE(state.getShowMeasurements());
  EXPECT_TRUE(state.getShowNotes());
  EXPECT_FALSE(state.getShowMirrorBall());
  EXPECT_EQ(state.getPreviewImageSize(), 4321u);
  EXPECT_EQ(QvUnitService::getUnitType(), QV_UNIT_US_SURVEY_FOOT);
  EXPECT_EQ(QvUnitService::getUnitPrecision(), 3);
  EXPECT_FALSE(QvUnitService::getUnitAdapted());
  EXPECT_EQ(state.getToGlobalFromWorldTransform(), w);
  EXPECT_EQ(state.getActiveViewport()->getPointCloudDisplayType(), 5);
  EXPECT_EQ(state.getViewportColorProvider().getCustomColor().first.y, 0.25f);
  EXPECT_EQ(state.getGeoReference(), (P3{1000, 2000, 0}));
  EXPECT_TRUE(state.isGeoReferenced());
  EXPECT_EQ(state.getLastActiveGeoReference(), (P3{1, 1, 1}));
  ASSERT_EQ(state.getAssets().size(), 3u);
  EXPECT_EQ(state.getAssets()[1].boxSize, (P3{4, 5, 6}));
  EXPECT_EQ(state.getProjectId(), manager->projectId);
  // The layer-cache items stay with the state for the next save.
  ASSERT_EQ(state.getVoxelLayerCacheEntries().size(), 2u);
  EXPECT_EQ(state.getVoxelLayerCacheEntries()[1].crc, 77u);
  // The state keeps its own copy of the manager.
  ASSERT_NE(state.getProjectInfo(), nullptr);
  EXPECT_NE(state.getProjectInfo(), manager.get());
  EXPECT_EQ(state.getProjectInfo()->projectPath, manager->projectPath);
  EXPECT_EQ(state.getProjectInfo()->geoReference, (P3{1000, 2000, 0}));
  QvUnitService::setUnitType(QV_UNIT_METER);
  QvUnitService::setUnitPrecision(-1);
  QvUnitService::setUnitAdapted(true);
}

TEST_F(ProjectStateLoadTest, TheProjectCameraIsAppliedOnlyWithUsableRecords) {
  struct Case {
    bool current, home;
    double homeFov;
    bool applied;
  } const cases[] = {
      {true, true, 45, true}, {false, true, 45, false}, {true, false, 45, false}, {true, true, NAN, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.current << c.home << c.homeFov);
    QvProjectData state;
    giveViewport(state);
    auto manager = info(state, package());
    if (c.current) {
      manager->veercamCamera = std::make_unique<VeercamCameraRecord>();
      manager->veercamCamera->eye = {9, 9, 9};
    }
    if (c.home) {
      manager->veercamHomeCamera = std::make_unique<CameraViewRecord>();
      manager->veercamHomeCamera->topFOV = c.homeFov;
      manager->veercamHomeCamera->orthoWidth = 3;
    }
    manager->activeViewport.camera.distance = 7;
    manager->activeViewport.camera.center = {1, 2, 3};
    manager->activeViewport.camera.fieldOfView = 30;
    manager->activeViewport.camera.farPlane = 5000;
    manager->activeViewport.camera.upAxis = 2;
    ASSERT_EQ(state.loadProjectFile(*manager, false), QV_SUCCESS);
    EXPECT_EQ(state.getCameraApplied(), c.applied);
    auto* camera = dynamic_cast<tyVessaCamera*>(state.getActiveCamera());
    ASSERT_NE(camera, nullptr);
    if (c.current) EXPECT_EQ(state.getCurrentCamera().eye, (P3{9, 9, 9}));
    if (c.home) EXPECT_EQ(state.getHomeCamera().orthoWidth, 3);
    if (c.applied) {
      ASSERT_NE(state.getProjectCamera(), nullptr);
      EXPECT_EQ(camera->getDistance(), 7);
      EXPECT_EQ(camera->getCenter(), (P3{1, 2, 3}));
      EXPECT_EQ(camera->getFieldOfView(), 30);
      EXPECT_EQ(camera->getCameraFarPlane(), 5000);
      EXPECT_EQ(camera->getUpAxis(), 2u);
    } else {
      EXPECT_EQ(state.getProjectCamera(), nullptr);
      EXPECT_EQ(camera->getDistance(), 1);
    }
  }
}

// Hidden clips (user edits off) stay with the selection manager, unapplied.
TEST_F(ProjectStateLoadTest, IgnoredClipsAreKeptAsideAndShownClipsApplied) {
  for (bool ignore : {false, true}) {
    SCOPED_TRACE(ignore);
    QvProjectData state;
    state.setIgnoreClips(ignore);
    state.getPointCloudProject()->setIgnoreClip(ignore);
    auto manager = info(state, package());
    manager->segments.clipManager = std::make_unique<ClipManagerNode>();
    ClipNode clip;
    clip.id = L"{clip-1}";
    clip.outside = true;
    manager->segments.clipManager->clipNodes.push_back(clip);
    ASSERT_EQ(state.loadProjectFile(*manager, false), QV_SUCCESS);
    auto* clips = state.getPointSelectionManager()->getPointClipManager();
    EXPECT_EQ(clips->getClipNodeCount(), ignore ? 0u : 1u);
    EXPECT_EQ(clips->getIgnoredClipNodeCount(), ignore ? 1u : 0u);
  }
}

}  // namespace
}  // namespace statetest
