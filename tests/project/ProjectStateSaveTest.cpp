// Saving a project state: the save lock, the document the state writes
// (checked with Python's zipfile and ElementTree on the saved package), the
// intermediate files of an import, the preview, and a round trip through the
// load utility.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include "package/ProjectPackage.h"
#include "platform/common/QvUnitService.h"
#include "platform/engine/PointCloudProject.h"
#include "ProjectSaveTestSupport.h"
#include "QvProjectLoadUtility.h"

namespace statetest {
namespace {

namespace fs = std::filesystem;

class ProjectStateSaveTest : public ProjectStateFixture {};

TEST_F(ProjectStateSaveTest, TheDocumentHoldsTheStateInOrder) {
  const fs::path scanA = path("a.qvs"), scanB = path("b.qvs");
  ASSERT_TRUE(writeBoxScan(scanA, {0, 0, 0}, {2, 3, 1}));
  ASSERT_TRUE(writeBoxScan(scanB, {5, 0, 0}, {1, 1, 1}));
  // An import's intermediate files beside each scan, and files that stay.
  for (const char* name : {"a_inter18_0.temp16", "a_inter29_0.temp27", "b_inter18_0.temp16", "b_inter29_0.temp27",
                           "a._inter18_0.temp16", "a.temp16", "keep.txt"})
    touch(path(name));
  const fs::path preview = path("source.jpg");
  std::ofstream(preview, std::ios::binary) << "\xFF\xD8 not rendered \xFF\xD9";

  QvProjectData state;
  giveViewport(state);
  QvCode code = QV_FAILURE;
  ASSERT_NE(state.addScanFile(wide(scanA), code, true), nullptr);
  ASSERT_NE(state.addScanFile(wide(scanB), code, true), nullptr);
  state.getWorldCoordInfo().setGeoReference({1000, 2000, 0});
  state.getCurrentCamera().eye = {4, 4, 4};
  std::array<double, 16> m{};
  for (int i = 0; i < 16; ++i) m[size_t(i)] = i;
  state.getWorldCoordInfo().setToGlobalFromWorld(QvTransform::fromRowMajor(m));
  state.setAxisNames(L"East", L"North", L"Up");
  ProjectAssetRecord asset;
  asset.name = QvString(L"Pump");
  asset.boxSize = {1.5, 2.5, 3.5};
  asset.attachmentPoints = QvBuffer<P3>{P3{1, 2, 3}};
  state.getAssets().push_back(asset);
  VoxelLayerCacheItem item;
  item.crc = 77;
  state.getVoxelLayerCacheEntries().push_back(item);
  state.setIsProjectDirty(true);

  const fs::path qvp = path("Site.qvp");
  QvCode packageCode = QV_FAILURE;
  ASSERT_TRUE(saveState(state, qvp, wide(preview), &packageCode));
  ASSERT_EQ(packageCode, QV_SUCCESS);
  EXPECT_FALSE(state.getIsProjectDirty());
  EXPECT_EQ(state.getProjectFile(), wide(qvp));

  for (const char* gone : {"a_inter18_0.temp16", "a_inter29_0.temp27", "b_inter18_0.temp16", "b_inter29_0.temp27"})
    EXPECT_FALSE(fs::exists(path(gone))) << gone;
  for (const char* kept : {"a._inter18_0.temp16", "a.temp16", "keep.txt", "a.qvs", "b.qvs", "source.jpg"})
    EXPECT_TRUE(fs::exists(path(kept))) << kept;

  const std::string check = R"(
order = ['ProjectId', 'Nodes', 'Measurements', 'PointCloudSegmentList', 'ViewStates', 'ViewStates25D',
         'AssetCollection', 'LimitBoxes', 'ProjectNavigator', 'ActiveViewport', 'VeercamCamera', 'VeercamHomeCamera',
         'GeoReference', 'GridOrigin', 'LastActiveGeoReference', 'CoordLabel', 'UnitType', 'UnitPrecision',
         'AutoUnitAdapt', 'GlobalTransformation', 'CoordinateSystem', 'ShowAnnotations', 'ShowMirrorBall',
         'ColorDisplayMode', 'BackgroundColor', 'ActiveColorRamp', 'PreviewImage', 'VoxelLayerCache']
tags = [c.tag for c in root]
assert all(t in order for t in tags), tags
positions = [order.index(t) for t in tags]
assert positions == sorted(positions) and len(set(tags)) == len(tags), tags
for t in ['ProjectId', 'Nodes', 'Measurements', 'ViewStates', 'ViewStates25D', 'AssetCollection', 'LimitBoxes',
          'VeercamCamera', 'LastActiveGeoReference', 'GlobalTransformation', 'VoxelLayerCache', 'PreviewImage']:
    assert t in tags, (t, tags)
assert len(root.find('Measurements')) == 0
assert len(root.findall('Nodes/VoxelTreeRunTime')) == 2
def xyz(e):
    return tuple(float(e.get(k, '0')) for k in ('X', 'Y', 'Z'))
geo = root.find('GeoReference/Origin')
assert geo is None or xyz(geo) == (0, 0, 0), geo
assert xyz(root.find('LastActiveGeoReference/Origin')) == (1000, 2000, 0)
assert xyz(root.find('VeercamCamera/Eye')) == (1004, 2004, 4), xyz(root.find('VeercamCamera/Eye'))
g = root.find('GlobalTransformation')
assert float(g.get('m14')) == 3 and float(g.get('m41')) == 12 and float(g.get('m12')) == 1, g.attrib
label = root.find('CoordLabel/Label')
assert (label.get('X'), label.get('Y'), label.get('Z')) == ('East', 'North', 'Up')
box = root.find('AssetCollection/AssetInfo/AssetBoundingBox')
assert (float(box.get('sizeX')), float(box.get('sizeY')), float(box.get('sizeZ'))) == (1.5, 2.5, 3.5)
assert root.find('VoxelLayerCache/VoxelLayerCacheItem').get('crc') == '77'
jpgs = [n for n in names if n.endswith('.jpg')]
assert len(jpgs) == 1 and z.read(jpgs[0]) == open(sys.argv[1].replace('Site.qvp', 'source.jpg'), 'rb').read(), names
)";
  EXPECT_EQ(runPythonCheck(dir_.path(), qvp, check), 0);
}

TEST_F(ProjectStateSaveTest, OneOfTwoConcurrentSavesFailsAtOnceAndALaterSaveSucceeds) {
  QvProjectData first, second;
  std::mutex mutex;
  std::condition_variable changed;
  bool rejected = false;
  // The save that holds the lock waits inside its writer until the other save
  // has given up, so the two always overlap.
  auto holdUntilRejected = [&](const char*) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return rejected; });
  };
  first.setElementWriterHook(holdUntilRejected);
  second.setElementWriterHook(holdUntilRejected);
  std::barrier start(2);
  std::atomic<int> results[2] = {-1, -1};
  auto run = [&](QvProjectData& state, int slot, const char* name) {
    start.arrive_and_wait();
    const bool saved = saveState(state, path(name));
    results[slot] = saved ? 1 : 0;
    if (!saved) {
      std::lock_guard<std::mutex> lock(mutex);
      rejected = true;
      changed.notify_all();
    }
  };
  std::thread a(run, std::ref(first), 0, "A.qvp"), b(run, std::ref(second), 1, "B.qvp");
  a.join();
  b.join();
  EXPECT_EQ(results[0] + results[1], 1);
  EXPECT_TRUE(rejected);

  QvProjectData third;
  EXPECT_TRUE(saveState(third, path("C.qvp")));
  EXPECT_TRUE(fs::exists(path("C.qvp")));
}

TEST_F(ProjectStateSaveTest, AWriterThatThrowsFreesTheLock) {
  QvProjectData failing;
  failing.setElementWriterHook([](const char* writer) {
    if (std::string(writer) == "writeScanElements") throw std::bad_alloc();
  });
  EXPECT_THROW(saveState(failing, path("Fail.qvp")), std::bad_alloc);
  ASSERT_TRUE(QvProjectData::getSaveLock().tryLock());
  QvProjectData::getSaveLock().unlock();
  QvProjectData next;
  EXPECT_TRUE(saveState(next, path("Next.qvp")));
}

TEST_F(ProjectStateSaveTest, APreviewThatCannotBeWrittenIsRemovedAndRecordedEmpty) {
  const fs::path scan = path("a.qvs");
  ASSERT_TRUE(writeBoxScan(scan, {0, 0, 0}, {2, 3, 1}));
  QvProjectData state;
  QvCode code = QV_FAILURE;
  ASSERT_NE(state.addScanFile(wide(scan), code, true), nullptr);
  uint32_t size = 99;
  // The target is a folder: the image cannot be written there.
  fs::create_directories(path("blocked.jpg"));
  EXPECT_TRUE(state.renderProjectPreview(wide(path("blocked.jpg")), size));
  EXPECT_EQ(size, 0u);
  // A writable target gets the whole JPEG.
  EXPECT_TRUE(state.renderProjectPreview(wide(path("ok.jpg")), size));
  ASSERT_GT(size, 0u);
  EXPECT_EQ(fs::file_size(path("ok.jpg")), size);

  QvProjectData empty;
  size = 5;
  EXPECT_FALSE(empty.renderProjectPreview(wide(path("none.jpg")), size));
  EXPECT_EQ(size, 5u);
}

// A state saved, loaded through the load utility and saved again writes the
// same document: scans (also a missing and a refused one, after the loaded
// ones), limit boxes, cameras under a geo reference, axis names, show flags,
// the global transformation, background, assets and layer-cache items. (The
// last active geo reference is the loaded state's own, the origin: the saved
// coordinates already hold the shift.)
TEST_F(ProjectStateSaveTest, SaveLoadSaveWritesTheSameDocument) {
  const fs::path a = path("a.qvs"), b = path("b.qvs"), c = path("c.qvs");
  ASSERT_TRUE(writeBoxScan(a, {0, 0, 0}, {2, 3, 1}));
  ASSERT_TRUE(writeBoxScan(b, {5, 0, 0}, {1, 1, 1}));
  ASSERT_TRUE(writeBoxScan(c, {9, 0, 0}, {1, 2, 1}));
  {
    QvProjectData state;
    giveViewport(state);
    QvCode code = QV_FAILURE;
    for (const fs::path& scan : {a, b, c}) ASSERT_NE(state.addScanFile(wide(scan), code, true), nullptr);
    state.getWorldCoordInfo().setGeoReference({1000, 2000, 0});
    state.getCurrentCamera().eye = {4, 5, 6};
    state.getHomeCamera().center = {1, 1, 1};
    state.getHomeCamera().leftFOV = 30;
    state.getWorldCoordInfo().setToGlobalFromWorld(QvTransform(QvRotationMatrix(), {10, 20, 30}));
    state.setAxisNames(L"E", L"N", L"H");
    state.setShowNotes(false);
    state.setShowMirrorBall(true);
    Korveth::Nexmora::Engine::ViewportColor background;
    background.first = {0.1f, 0.2f, 0.3f, 1.0f};
    state.setCustomViewportColor(background);
    ProjectAssetRecord asset;
    asset.name = QvString(L"Valve");
    asset.boxOrigin = {1, 2, 3};
    asset.boxSize = {4, 5, 6};
    asset.attachmentPoints = QvBuffer<P3>{P3{1, 0, 0}, P3{0, 1, 0}};
    state.getAssets().push_back(asset);
    VoxelLayerCacheItem item;
    item.crc = 4242;
    state.getVoxelLayerCacheEntries().push_back(item);
    ASSERT_TRUE(saveState(state, path("First.qvp")));
  }
  // One scan goes missing, one becomes a version the engine refuses.
  fs::remove(b);
  patchU32(c, 8, 4);

  QvProjectData* loaded = nullptr;
  QvCode code = QV_SUCCESS;
  ASSERT_TRUE(QvProjectLoadUtility::loadPointCloudWorld(wide(path("First.qvp")), loaded, code, nullptr, false, true));
  std::unique_ptr<QvProjectData> owner(loaded);
  // The refused scan's code is larger than the missing scan's.
  EXPECT_EQ(code, QV_NEWER_SCAN_VERSION);
  EXPECT_EQ(loaded->getPointCloudProject()->getScanCount(), 1);
  EXPECT_FALSE(loaded->getIsProjectDirty());
  ASSERT_TRUE(saveState(*loaded, path("Second.qvp")));

  const std::string check = R"(
second = root
first = ET.fromstring(zipfile.ZipFile(sys.argv[1].replace('Second.qvp', 'First.qvp')).read(
    [n for n in zipfile.ZipFile(sys.argv[1].replace('Second.qvp', 'First.qvp')).namelist() if n.endswith('.xml')][0]))
def text(e):
    tail, e.tail = e.tail, None
    out = ET.tostring(e)
    e.tail = tail
    return out
for tag in ['ProjectId', 'LimitBoxes', 'VeercamCamera', 'VeercamHomeCamera', 'GeoReference', 'GridOrigin',
            'CoordLabel', 'UnitType', 'UnitPrecision', 'AutoUnitAdapt',
            'GlobalTransformation', 'CoordinateSystem', 'ShowAnnotations', 'ShowMirrorBall', 'BackgroundColor',
            'AssetCollection', 'VoxelLayerCache', 'ViewStates', 'ViewStates25D', 'Measurements']:
    f, s = first.find(tag), second.find(tag)
    assert (f is None) == (s is None), tag
    assert f is None or text(f) == text(s), (tag, text(f), text(s))
assert second.find('AssetCollection') is not None and second.find('VoxelLayerCache') is not None
nodes1 = {n.find('Id').text if n.find('Id') is not None else n.get('Id'): n for n in first.findall('Nodes/VoxelTreeRunTime')}
nodes2 = [n for n in second.findall('Nodes/VoxelTreeRunTime')]
assert len(nodes1) == 3 and len(nodes2) == 3, (len(nodes1), len(nodes2))
ids2 = [n.find('Id').text if n.find('Id') is not None else n.get('Id') for n in nodes2]
paths2 = [n.find('Path').get('Value') for n in nodes2]
assert paths2[0].endswith('a.qvs'), paths2
for i, n in zip(ids2, nodes2):
    assert text(nodes1[i]) == text(n), (text(nodes1[i]), text(n))
)";
  EXPECT_EQ(runPythonCheck(dir_.path(), path("Second.qvp"), check), 0);
}

// Every unit type written is the unit type read back.
TEST_F(ProjectStateSaveTest, EveryUnitTypeReadsBackAsWritten) {
  const QvUnitType before = QvUnitService::getUnitType();
  for (int32_t u : {0, 1, 2, 3, 4, 5, 6, 7, 14, 15, 16, 17, 101, 102, 42}) {
    QvUnitService::setUnitType(static_cast<QvUnitType>(u));
    QvProjectData state;
    const fs::path qvp = path("Unit" + std::to_string(u) + ".qvp");
    ASSERT_TRUE(saveState(state, qvp));
    QvUnitService::setUnitType(QV_UNIT_METER);
    QvProjectData* loaded = nullptr;
    QvCode code = QV_FAILURE;
    ASSERT_TRUE(QvProjectLoadUtility::loadPointCloudWorld(wide(qvp), loaded, code, nullptr, false, false)) << u;
    delete loaded;
    EXPECT_EQ(int32_t(QvUnitService::getUnitType()), u);
  }
  QvUnitService::setUnitType(before);
}

// Clips survive a save and a load whether the load applies them (user edits
// 1) or ignores them (user edits 0): an ignored clip is kept aside and saved.
TEST_F(ProjectStateSaveTest, ClipsRoundTripWhetherIgnoredOrApplied) {
  QvProjectData state;
  QvProjectInfoMgr manager(&state, wide(package("Clips.qvp")));
  manager.segments.clipManager = std::make_unique<Korveth::Nexmora::Engine::ClipManagerNode>();
  Korveth::Nexmora::Engine::ClipNode clip;
  clip.id = L"{0C0C0C0C-1111-4222-8333-444444444444}";
  clip.outside = true;
  manager.segments.clipManager->clipNodes.push_back(clip);
  ASSERT_EQ(state.loadProjectFile(manager, false), QV_SUCCESS);
  fs::remove(path("Clips.qvp"));
  ASSERT_TRUE(saveState(state, path("First.qvp")));

  for (bool ignore : {true, false}) {
    SCOPED_TRACE(ignore);
    QvProjectData* loaded = nullptr;
    QvCode code = QV_FAILURE;
    ASSERT_TRUE(
        QvProjectLoadUtility::loadPointCloudWorld(wide(path("First.qvp")), loaded, code, nullptr, ignore, ignore));
    std::unique_ptr<QvProjectData> owner(loaded);
    const fs::path second = path(ignore ? "Ignored.qvp" : "Applied.qvp");
    ASSERT_TRUE(saveState(*loaded, second));
    EXPECT_EQ(runPythonCheck(dir_.path(), second, R"(
first_zip = zipfile.ZipFile(sys.argv[1].rsplit('/', 1)[0] + '/First.qvp')
first = ET.fromstring(first_zip.read([n for n in first_zip.namelist() if n.endswith('.xml')][0]))
a, b = first.find('PointCloudSegmentList'), root.find('PointCloudSegmentList')
assert b'0C0C0C0C-1111-4222-8333-444444444444' in ET.tostring(a).upper(), ET.tostring(a)
a.tail = b.tail = None
assert ET.tostring(a) == ET.tostring(b), (ET.tostring(a), ET.tostring(b))
)"),
              0);
  }
}

}  // namespace
}  // namespace statetest
