// The project state's model: a fresh state, clearing, adding and removing
// scans, scene nodes, camera clip planes, geo reference, world transform,
// colour-ramp ranges and the dirty flag.
#include <cmath>
#include <limits>

#include "platform/engine/PointCloudProject.h"
#include "platform/engine/tyCamera.h"
#include "platform/engine/tyColorRamp.h"
#include "platform/engine/tyMesh.h"
#include "platform/engine/tySceneObjects.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "ProjectStateTestSupport.h"

namespace statetest {
namespace {

using Korveth::Nexmora::Engine::tyColorRamp;
using Korveth::Nexmora::Engine::tyVessaCamera;
using Korveth::Nexmora::Engine::VoxelTreeRunTime;

// Adds nothing to the shared fixture but gives these tests a suite name of their own. The test at
// the end of the file uses it too, since the unnamed namespace is the same throughout a source
// file.
class ProjectStateLifecycleTest : public ProjectStateFixture {};

// Checks that the state holds just the default limit box and that it is the active one. A failing
// ASSERT leaves only this function, and the calling test goes on.
void expectDefaultBox(const QvProjectData& state) {
  ASSERT_EQ(state.getLimitBoxes().size(), 1u);
  const tyLimitBox* box = state.getLimitBoxes().front().get();
  EXPECT_EQ(state.getActiveLimitBox(), box);
  const QvBox bounds = box->getBoundingBox();
  EXPECT_EQ(bounds.min, (P3{-5, -5, 0}));
  EXPECT_EQ(bounds.max, (P3{5, 5, 5}));
}

TEST_F(ProjectStateLifecycleTest, FreshStateHasTheDocumentedDefaults) {
  QvProjectData state;
  EXPECT_TRUE(state.getProjectFile().empty());
  EXPECT_EQ(state.getAxisNames(), (std::array<std::wstring, 3>{L"x", L"y", L"z"}));
  EXPECT_EQ(state.getAxisLabels(), (std::array<std::wstring, 3>{L" x: ", L" y: ", L" z: "}));
  EXPECT_TRUE(state.getShowMeasurements() && state.getShowNotes() && state.getShowTags() && state.getShowMirrorBall());
  EXPECT_EQ(state.getApplicationName(), L"UNKNOWN_APPLICATION");
  ASSERT_NE(state.getActiveColorRamp(), nullptr);
  EXPECT_EQ(state.getActiveColorRamp()->getName(), L"DefaultActiveRamp");
  // The default ramp is active from the start but is held apart from the list of ramps, which is
  // why the list is still empty below.
  EXPECT_EQ(state.getActiveColorRamp(), state.getDefaultColorRamp());
  EXPECT_TRUE(state.getColorRamps().empty());
  expectDefaultBox(state);
  EXPECT_EQ(state.getLimitBoxes().front()->getNodeName(), L"Default");
  EXPECT_TRUE(state.getViewElementsEnabled());
  EXPECT_FALSE(state.getIgnoreClips());
  EXPECT_FALSE(state.isGeoReferenced());
  EXPECT_EQ(state.getPreviewImageSize(), 0u);
  EXPECT_EQ(state.getProjectInfo(), nullptr);
  EXPECT_EQ(state.getNavigatorTree(), nullptr);
  EXPECT_EQ(state.getProjectCamera(), nullptr);
  EXPECT_EQ(state.getCurrentCamera().eye, (P3{4, 4, 4}));
  EXPECT_EQ(state.getHomeCamera().leftFOV, 45.0);
  EXPECT_FALSE(state.getProjectId().isNil());
  ASSERT_NE(state.getGroupTree(), nullptr);
  EXPECT_EQ(state.getGroupTree()->getRoot().name, L"root");
  // The drawing helpers must all use the state's own effect manager, so the pointers are compared
  // and not just tested for null.
  EXPECT_EQ(state.getMirrorBallRenderManager()->getEffectManager(), state.getEffectManager());
  EXPECT_EQ(state.getMirrorBallPanoBoard()->getEffectManager(), state.getEffectManager());
  EXPECT_EQ(state.getAALine()->getEffectManager(), state.getEffectManager());
  EXPECT_EQ(state.getAAStippleLine()->getEffectManager(), state.getEffectManager());
  // Building a state sends no event; destroying one sends "closed" once.
  EXPECT_TRUE(events().empty());
}

TEST_F(ProjectStateLifecycleTest, ClearProjectResetsTheProjectAndKeepsTheSettings) {
  QvProjectData state;
  const auto folder = dir_.path();
  // The folder appears twice, with another path between, so the result shows both how many entries
  // are removed and which one.
  state.getScanSearchPaths() = {wide(folder), L"/elsewhere", wide(folder)};
  state.setProjectFile(wide(folder / "Site.qvp"));
  state.setPreviewImageSize(1234);
  state.setGridOrigin({1, 2, 3});
  state.setAxisNames(L"E", L"N", L"H");
  state.setGeoReference({1000, 2000, 0});
  ASSERT_TRUE(state.isGeoReferenced());
  state.setToGlobalFromWorld(QvTransform(QvRotationMatrix(), {5, 0, 0}));
  state.getKeyedObjects()[L"k"] = std::make_shared<int>(3);
  state.getLimitBoxes().push_back(std::make_unique<tyLimitBox>(QvBox({0, 0, 0}, {1, 1, 1}), &state));
  state.getOtherNodes().push_back(std::make_unique<Korveth::Nexmora::Engine::tyMesh>(&state));
  state.getColorRamps().push_back(std::make_unique<tyColorRamp>(L"Elevation"));
  // Builds the ramp's lookup, so that its absence after clearing is a real change.
  state.getColorRamps().back()->update();
  // Remains valid across clearProject because clearing keeps the ramps. The checks below use it
  // after the call.
  tyColorRamp* ramp = state.getColorRamps().back().get();
  state.setActiveColorRamp(ramp);
  // What clearing leaves alone.
  state.setShowNotes(false);
  state.setViewElementsEnabled(false);
  state.setIgnoreClips(true);
  state.getAssets().resize(2);
  state.setLastActiveGeoReference({7, 8, 9});
  state.setApplicationName(L"Survey");
  state.getVoxelLayerCacheEntries().resize(1);
  // Set after the geo reference, so setting that reference has not moved this eye. Only the return
  // to the origin during clearing shifts it.
  state.getCurrentCamera().eye = {40, 40, 40};
  // Cleared so that the dirty flag seen afterwards must come from clearProject and not from the
  // setters above.
  state.setWorldDirty(false);
  const QvUUID before = state.getProjectId();

  EXPECT_TRUE(state.clearProject());

  expectDefaultBox(state);
  EXPECT_NE(state.getProjectId(), before);
  EXPECT_FALSE(state.getProjectId().isNil());
  EXPECT_EQ(eventKinds(), (std::vector<std::wstring>{L"projectClosed"}));
  // One of the two equal entries of the package's folder is removed.
  EXPECT_EQ(state.getScanSearchPaths(), (std::vector<std::wstring>{L"/elsewhere", wide(folder)}));
  EXPECT_TRUE(state.getProjectFile().empty());
  EXPECT_EQ(state.getPreviewImageSize(), 0u);
  EXPECT_TRUE(state.getKeyedObjects().empty());
  EXPECT_TRUE(state.getOtherNodes().empty());
  EXPECT_EQ(state.getGridOrigin(), (P3{0, 0, 0}));
  EXPECT_EQ(state.getAxisLabels()[0], L" x: ");
  EXPECT_FALSE(state.isGeoReferenced());
  EXPECT_EQ(state.getGeoReference(), (P3{0, 0, 0}));
  EXPECT_TRUE(state.getToGlobalFromWorldTransform().isIdentity());
  EXPECT_TRUE(state.getIsProjectDirty());
  EXPECT_EQ(state.getViewportColorProvider().getCustomColor(),
            Korveth::Nexmora::Engine::ViewportColor::getDefaultCustom());
  // The ramps stay, without their lookup.
  ASSERT_EQ(state.getColorRamps().size(), 1u);
  EXPECT_FALSE(ramp->hasLookup());
  EXPECT_EQ(state.getActiveColorRamp(), ramp);
  EXPECT_FALSE(state.getShowNotes());
  EXPECT_FALSE(state.getViewElementsEnabled());
  EXPECT_TRUE(state.getIgnoreClips());
  EXPECT_EQ(state.getAssets().size(), 2u);
  EXPECT_EQ(state.getLastActiveGeoReference(), (P3{7, 8, 9}));
  EXPECT_EQ(state.getApplicationName(), L"Survey");
  EXPECT_EQ(state.getVoxelLayerCacheEntries().size(), 1u);
  // The cameras moved with the geo reference back to the origin and stay.
  EXPECT_EQ(state.getCurrentCamera().eye, (P3{1040, 2040, 40}));
}

TEST_F(ProjectStateLifecycleTest, AddScanFileAcceptsOnlyLoadableScanFiles) {
  ASSERT_TRUE(writeBoxScan(path("good.qvs"), {0, 0, 0}, {2, 3, 4}));
  // The same content under an upper-case extension: the check of the name must ignore case.
  std::filesystem::copy_file(path("good.qvs"), path("upper.QVS"));
  std::filesystem::copy_file(path("good.qvs"), path("sub1.qvs"));
  // The value at byte 12 decides between two outcomes. With 1 the scan is added but reported as an
  // older subversion, while with 0 it is refused.
  patchU32(path("sub1.qvs"), 12, 1);
  std::filesystem::copy_file(path("good.qvs"), path("v3s0.qvs"));
  patchU32(path("v3s0.qvs"), 12, 0);
  std::filesystem::copy_file(path("good.qvs"), path("v4.qvs"));
  patchU32(path("v4.qvs"), 8, 4);
  // A valid scan under the wrong extension, so its refusal can only be caused by the name.
  std::filesystem::copy_file(path("good.qvs"), path("scan.qvp"));

  struct Case {
    const char* file;
    bool added;
    QvCode code;  // QV_CANCELLED: left as it was
  } const cases[] = {
      {"missing.qvs", false, QV_CANCELLED},
      {"scan.qvp", false, QV_CANCELLED},
      {"upper.QVS", true, QV_SUCCESS},
      {"sub1.qvs", true, QV_OLDER_SCAN_SUBVERSION},
      {"v3s0.qvs", false, QV_UNSUPPORTED_SCAN_VERSION},
      {"v4.qvs", false, QV_NEWER_SCAN_VERSION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // A new state for each case, so that the expected scan count is 1 or 0 regardless of the cases
    // before.
    QvProjectData state;
    // Preset to a value that marks an untouched result. For a missing file or a wrong extension,
    // addScanFile returns null without writing the code.
    QvCode code = QV_CANCELLED;
    VoxelTreeRunTime* scan = state.addScanFile(wide(path(c.file)), code, true);
    EXPECT_EQ(scan != nullptr, c.added);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(state.getPointCloudProject()->getScanCount(), c.added ? 1 : 0);
    if (scan != nullptr) {
      EXPECT_EQ(state.getPointCloudProject()->getScanAt(0), scan);
      EXPECT_EQ(state.getTransformedBounds().max, (P3{2, 3, 4}));
      EXPECT_FALSE(state.getBounds().isEmpty());
    }
  }
}

TEST_F(ProjectStateLifecycleTest, RemoveScanByIdDeletesTheScan) {
  ASSERT_TRUE(writeBoxScan(path("a.qvs"), {0, 0, 0}, {1, 1, 1}));
  ASSERT_TRUE(writeBoxScan(path("b.qvs"), {5, 0, 0}, {1, 1, 1}));
  QvProjectData state;
  QvCode code = QV_FAILURE;
  VoxelTreeRunTime* a = state.addScanFile(wide(path("a.qvs")), code, true);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(state.addScanFile(wide(path("b.qvs")), code, true), nullptr);
  // A copy, because the scan that owns the text is deleted by removeScanById and the id is needed
  // afterwards.
  const std::wstring id = a->getId();
  EXPECT_FALSE(state.removeScanById(L"no such scan"));
  EXPECT_EQ(state.getPointCloudProject()->getScanCount(), 2);
  EXPECT_TRUE(state.removeScanById(id));
  EXPECT_EQ(state.getPointCloudProject()->getScanCount(), 1);
  EXPECT_EQ(state.getPointCloudProject()->getScanById(id), nullptr);
  // Removing the same id a second time finds nothing and returns false, just like an unknown id.
  EXPECT_FALSE(state.removeScanById(id));
}

TEST_F(ProjectStateLifecycleTest, SceneNodesAreFiledByTheirFirstMatchingType) {
  QvProjectData state;
  // The state takes ownership of each node passed in, so the test deletes none of them.
  state.addSceneNode(new Korveth::Nexmora::Engine::QvFEPrimitive(&state));
  state.addSceneNode(new Korveth::Nexmora::Engine::tyLightBase(&state));
  state.addSceneNode(new tyLimitBox(QvBox({0, 0, 0}, {1, 1, 1}), &state));
  auto* mesh = new Korveth::Nexmora::Engine::tyMesh(&state);
  mesh->setBoundingBox(QvBox({10, 10, 10}, {11, 12, 13}));
  state.addSceneNode(mesh);
  // A null node is ignored, as the unchanged counts below show.
  state.addSceneNode(nullptr);
  EXPECT_EQ(state.getPrimitives().size(), 1u);
  EXPECT_EQ(state.getLights().size(), 1u);
  // The added box comes on top of the default box that a new state already has.
  EXPECT_EQ(state.getLimitBoxes().size(), 2u);
  ASSERT_EQ(state.getOtherNodes().size(), 1u);
  // Other nodes count into the scene bounds; limit boxes and lights do not.
  EXPECT_EQ(state.getBounds(), QvBox({10, 10, 10}, {11, 12, 13}));
  // This box comes from the scans, and none has been added; the mesh does not enter it.
  EXPECT_TRUE(state.getTransformedBounds().isEmpty());
}

// The longest axis of the scans selects the far plane: 999 gives 1000, 1500 and 5000 give 10000,
// and 10000 already gives 100000. When the far plane changes, the near plane becomes a 100000th of
// it, for example 10000 / 100000 = 0.1.
TEST_F(ProjectStateLifecycleTest, CameraClipPlanesFollowTheExtentOfTheScans) {
  struct Case {
    P3 extent;
    double farBefore;
    double farAfter;
    double nearAfter;
  } const cases[] = {
      {{2, 1500, 3}, 1000, 10000, 0.1}, {{5000, 1, 1}, 1000, 10000, 0.1},
      {{10000, 1, 1}, 1000, 100000, 1}, {{999, 1, 1}, 1000, 1000, 0.5},  // far already 1000: both planes stay
      {{999, 1, 1}, 500, 1000, 0.01},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "extent " << c.extent.x << " x " << c.extent.y << ", far " << c.farBefore);
    const auto file = path("extent" + std::to_string(n++) + ".qvs");
    ASSERT_TRUE(writeBoxScan(file, {0, 0, 0}, c.extent));
    QvProjectData state;
    // A new state has no active camera, so this must come before the camera is fetched and the
    // scan is added.
    giveViewport(state);
    auto* camera = dynamic_cast<tyVessaCamera*>(state.getActiveCamera());
    ASSERT_NE(camera, nullptr);
    camera->setCameraFarPlane(c.farBefore);
    // Matches none of the computed near planes, so a case that must leave the planes alone can be
    // told from one that sets them.
    camera->setCameraNearPlane(0.5);
    QvCode code = QV_FAILURE;
    // Adding the scan adjusts the planes by itself; the test makes no separate call.
    ASSERT_NE(state.addScanFile(wide(file), code, true), nullptr);
    EXPECT_DOUBLE_EQ(camera->getCameraFarPlane(), c.farAfter);
    EXPECT_DOUBLE_EQ(camera->getCameraNearPlane(), c.nearAfter);
  }
  // Without a camera nothing happens.
  QvProjectData state;
  // Passes when it returns without a crash; there is no value to compare.
  state.fitCameraClipPlanes();
}

TEST_F(ProjectStateLifecycleTest, GeoReferenceMovesCamerasAndLimitBoxes) {
  QvProjectData state;
  state.getCurrentCamera().eye = {4, 4, 4};
  state.getHomeCamera().center = {1, 1, 1};

  // Below 1e-6: nothing, not even the flag.
  state.setGeoReference({5e-7, 0, 0});
  EXPECT_EQ(state.getGeoReference(), (P3{0, 0, 0}));
  EXPECT_FALSE(state.isGeoReferenced());
  EXPECT_EQ(state.getCurrentCamera().eye, (P3{4, 4, 4}));

  tyLimitBox* first = state.getLimitBoxes().front().get();  // first-time flag set
  auto* second = new tyLimitBox(QvBox({0, 0, 0}, {1, 1, 1}), &state);
  // The two boxes differ in this flag, so the checks below show that a geo reference moves a box
  // whether the flag is set or not.
  second->setFirstTime(false);
  second->setPosition({10, 0, 0});
  state.addSceneNode(second);

  state.setGeoReference({1000, 0, 0});
  EXPECT_TRUE(state.isGeoReferenced());
  EXPECT_EQ(state.getGeoReference(), (P3{1000, 0, 0}));
  // Local positions move against the reference: 4 - 1000 = -996 for the eye. In the same way the
  // second box goes from 10 to -990.
  EXPECT_EQ(state.getCurrentCamera().eye, (P3{-996, 4, 4}));
  EXPECT_EQ(state.getHomeCamera().center, (P3{-999, 1, 1}));
  EXPECT_EQ(first->getPosition(), (P3{-1000, 0, 0}));
  EXPECT_EQ(second->getPosition(), (P3{-990, 0, 0}));

  // Back to the origin: both cameras move by +1000 and the flag clears.
  state.setGeoReference({0, 0, 0});
  EXPECT_FALSE(state.isGeoReferenced());
  EXPECT_EQ(state.getCurrentCamera().eye, (P3{4, 4, 4}));
  EXPECT_EQ(state.getHomeCamera().center, (P3{1, 1, 1}));
  // The up vector is a direction, so the moves of the camera must leave it unchanged.
  EXPECT_EQ(state.getHomeCamera().up, (P3{0, 0, 1}));
  EXPECT_EQ(second->getPosition(), (P3{10, 0, 0}));
}

TEST_F(ProjectStateLifecycleTest, ToGlobalFromWorldReachesTheLimitBoxesOnlyWhenItChanges) {
  QvProjectData state;
  tyLimitBox* box = state.getLimitBoxes().front().get();
  // A shift of 5e-6 is within the tolerance of the comparison, so neither the stored transform nor
  // the box may change.
  const QvTransform almost(QvRotationMatrix(), {5e-6, 0, 0});
  state.setToGlobalFromWorld(almost);
  EXPECT_TRUE(state.getToGlobalFromWorldTransform().isIdentity());
  EXPECT_TRUE(box->getAdditionalTransform().isIdentity());
  const QvTransform moved(QvRotationMatrix(), {3, 0, 0});
  state.setToGlobalFromWorld(moved);
  EXPECT_EQ(state.getToGlobalFromWorldTransform(), moved);
  EXPECT_EQ(box->getAdditionalTransform(), moved);
  // The additional transform enters the bounding box: the default minimum x of -5 plus 3 gives -2.
  EXPECT_EQ(box->getBoundingBox().min, (P3{-2, -5, 0}));
}

TEST_F(ProjectStateLifecycleTest, ColorRampRangeComesFromTheActiveLimitBoxAndIsClamped) {
  struct Case {
    QvBox box;
    double low;
    double high;
  } const cases[] = {
      {QvBox({-1, -1, -2.5}, {1, 1, 7.2}), -3, 8},
      {QvBox({-1e12, -1e12, -1e12}, {1e12, 1e12, 1e12}), std::numeric_limits<int32_t>::min(),
       std::numeric_limits<int32_t>::max()},
      {QvBox({0, 0, 3e9}, {1, 1, 4e9}), std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max()},
  };
  for (const Case& c : cases) {
    QvProjectData state;
    state.getColorRamps().push_back(std::make_unique<tyColorRamp>(L"A"));
    state.getColorRamps().push_back(std::make_unique<tyColorRamp>(L"B"));
    // Changes the box in place, and as the state's only box it is also the active one that the
    // range is taken from.
    state.getLimitBoxes().front()->fromBounds(c.box);
    state.updateColorRampRange();
    for (const auto& ramp : state.getColorRamps()) {
      EXPECT_EQ(ramp->getRangeMin(), c.low);
      EXPECT_EQ(ramp->getRangeMax(), c.high);
    }
    // The default ramp is not in the list and keeps its range.
    EXPECT_EQ(state.getDefaultColorRamp()->getRangeMin(), 0.0);
  }
  // The range is taken in geo-global coordinates: a geo reference moves the
  // first-time box to (0, 0, -100) in the global frame, which is z 0 to 5 again.
  {
    QvProjectData state;
    state.getColorRamps().push_back(std::make_unique<tyColorRamp>(L"A"));
    // No explicit range update follows, so setting the reference must refresh the ramps itself.
    // The box now spans z -100 to -95, and adding 100 back gives 0 to 5.
    state.setGeoReference({0, 0, 100});
    EXPECT_EQ(state.getActiveLimitBox()->getBoundingBox().min.z, -100.0);
    EXPECT_EQ(state.getColorRamps()[0]->getRangeMin(), 0.0);
    EXPECT_EQ(state.getColorRamps()[0]->getRangeMax(), 5.0);
  }
  // No active box: nothing.
  QvProjectData state;
  state.setActiveLimitBox(nullptr);
  state.updateColorRampRange();
}

TEST_F(ProjectStateLifecycleTest, AxisNamesMakeTheirLabels) {
  QvProjectData state;
  state.setAxisNames(L"E", L"N", L"H");
  EXPECT_EQ(state.getAxisNames(), (std::array<std::wstring, 3>{L"E", L"N", L"H"}));
  // A label is the name with a space before it and a colon and a space after it, which makes E
  // into " E: ".
  EXPECT_EQ(state.getAxisLabels(), (std::array<std::wstring, 3>{L" E: ", L" N: ", L" H: "}));
}

// The state and its point cloud project share one flag: a value set through either is seen through
// the other, under both names the state offers.
TEST_F(ProjectStateLifecycleTest, OneDirtyFlagUnderEveryName) {
  QvProjectData state;
  state.setIsProjectDirty(true);
  EXPECT_TRUE(state.isWorldDirty());
  EXPECT_TRUE(state.getPointCloudProject()->getIsProjectDirty());
  state.setWorldDirty(false);
  EXPECT_FALSE(state.getIsProjectDirty());
  state.getPointCloudProject()->setIsProjectDirty(true);
  EXPECT_TRUE(state.getIsProjectDirty());
  // Cleared first, because clearing the project must leave the flag set and an old value would
  // hide a missing step.
  state.setWorldDirty(false);
  state.clearProject();
  EXPECT_TRUE(state.getIsProjectDirty());
}

TEST_F(ProjectStateLifecycleTest, DestroyingAStateSendsProjectClosed) {
  { QvProjectData state; }
  // The inner block has ended, so the state is already destroyed when the events are read.
  EXPECT_EQ(eventKinds(), (std::vector<std::wstring>{L"projectClosed"}));
}

}  // namespace
}  // namespace statetest

#include "document/FailingHooks.h"

namespace statetest {
namespace {

// Every allocation the construction makes through the hooks may fail: the
// state then either comes up whole or the failure passes out with nothing
// left allocated.
TEST_F(ProjectStateLifecycleTest, ConstructionUnderMemoryExhaustionLeavesNothingBehind) {
  // The hooks are global, so the table is kept and put back after each attempt. Otherwise later
  // code would go on allocating through the failing ones.
  const GeometryHooksTable saved = GeometryHooks;
  int refusals = 0;
  bool completed = false;
  // Each pass lets a later allocation fail. If the construction made 3 allocations, n = 1 to 3
  // would be refused and n = 4 would complete, as 3 is less than 4. The bound of 500 ends the loop
  // should that never happen.
  for (long n = 1; n < 500 && !completed; ++n) {
    SCOPED_TRACE(n);
    documenttest::FailingHooks::install(n);
    try {
      QvProjectData state;
      // Read while the state is still alive, straight after its construction, so the count does
      // not include anything its destruction might do.
      completed = documenttest::FailingHooks::count < n;  // no allocation was refused
    } catch (const std::bad_alloc&) {
      ++refusals;
    }
    // Read after the try block, where the state is gone on both paths: destroyed normally or
    // unwound by the exception. A value other than 0 means a block was not returned.
    const long live = documenttest::FailingHooks::live;
    GeometryHooks = saved;
    EXPECT_EQ(live, 0);
  }
  EXPECT_TRUE(completed);
  // Shows that the construction does allocate through the hooks; otherwise the first pass would
  // complete and the test would prove nothing.
  EXPECT_GT(refusals, 0);
  // A state made on the heap comes from the hooks too.
  documenttest::FailingHooks::install(1);
  // The very first allocation, that of the object itself, is refused. The expression then yields
  // null instead of throwing, and the constructor does not run, so there is nothing to delete.
  QvProjectData* none = new QvProjectData;
  GeometryHooks = saved;
  EXPECT_EQ(none, nullptr);
}

}  // namespace
}  // namespace statetest
