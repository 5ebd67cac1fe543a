// Loading the voxel-layer caches of sixteen scans in parallel, with cache
// files written by the engine's own writer: no item, an item without file, a
// checksum mismatch and a match, each scan visited once, nothing outside the
// cache folder touched. A cache file is deleted only when its own header
// shows that no scan whose item names it owns it: two items naming one
// file, and a file that cannot be opened for now, keep it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>

#include "annotations/QvProjectInfoMgr.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "tests/annotations/InfoMgrTestSupport.h"
#include "tests/support/Files.h"

using namespace Korveth::Nexmora::Data;
using namespace infomgrtest;
namespace fs = std::filesystem;
namespace engine = Korveth::Nexmora::Engine;

namespace {

constexpr int kScans = 16;
constexpr size_t kPoints = 40;

// Counts how often each scan is asked for.
class CountingProject : public engine::PointCloudProject {
 public:
  using PointCloudProject::PointCloudProject;
  engine::VoxelTreeRunTime* getScanAt(int index) const override {
    if (index >= 0 && index < kScans) visits[static_cast<size_t>(index)].fetch_add(1);
    return PointCloudProject::getScanAt(index);
  }
  mutable std::array<std::atomic<int>, kScans> visits{};
};

uint32_t pythonCrc32(const fs::path& file) {
  const auto r = qvtest::runCommand(qvtest::python() +
                                    " -c \"import sys, zlib; print(zlib.crc32(open(sys.argv[1], 'rb').read()))\" '" +
                                    file.string() + "'");
  EXPECT_EQ(r.status, 0) << r.output;
  return static_cast<uint32_t>(std::stoul(r.output));
}

// A scan of the project from the engine's writer, of kPoints points.
engine::VoxelTreeRunTime* addScan(engine::PointCloudProject& project, engine::QvEngineState& state,
                                  const fs::path& file, uint32_t seed) {
  writeTestScan(file, QvUUID(), kPoints, seed);
  auto* scan = new engine::VoxelTreeRunTime(&state);
  EXPECT_EQ(scan->loadFromMedium(fromUtf8(file.string())), QvCode(100));
  EXPECT_TRUE(project.addScan(scan));
  return scan;
}

QvUUID idOf(const engine::VoxelTreeRunTime& scan) { return QvUUID::fromLegacyString(scan.getId()); }

fs::path cacheFile(const fs::path& folder, const QvUUID& layer) {
  return folder / toUtf8(layer.getWString() + L".vch");
}

// Writes the scan's cache of one region per point (`offset` + p mod 5) with
// the engine's writer; the layer and the file's CRC come back.
std::pair<QvUUID, uint32_t> writeCache(engine::VoxelTreeRunTime& scan, const fs::path& folder, uint16_t offset) {
  for (uint64_t p = 0; p < kPoints; ++p) scan.setRegionIndex(p, static_cast<uint16_t>(offset + p % 5));
  QvUUID layer = QvUUID();
  uint32_t crc = 0;
  EXPECT_TRUE(scan.saveVoxelLayerCache(fromUtf8(folder.string()), layer, crc));
  scan.initializeVoxelLayerCache(QvUUID::nil());
  return {layer, crc};
}

bool holdsCache(const engine::VoxelTreeRunTime& scan, uint16_t offset) {
  if (!scan.hasLayerCache()) return false;
  for (uint64_t p = 0; p < kPoints; ++p)
    if (scan.getRegionIndex(p) != offset + p % 5) return false;
  return true;
}

}  // namespace

TEST(VoxelLayerCaches, AFileIsDeletedOnlyWhenItsHeaderNamesNoScanOfItsItems) {
  qvtest::ScratchDir dir;
  const fs::path cache = dir / "cache";
  fs::create_directories(cache);
  RecordingState state;
  engine::PointCloudProject project(&state);
  std::vector<engine::VoxelTreeRunTime*> scans;
  for (uint32_t i = 0; i < 12; ++i)
    scans.push_back(addScan(project, state, dir / ("s" + std::to_string(i) + ".qvs"), i));
  std::vector<VoxelLayerCacheItem> items;

  // Scans 0 to 7 all name the file of scan 3's layer; only scan 3 loads it.
  const auto [shared, sharedCrc] = writeCache(*scans[3], cache, 10);
  for (int i = 0; i < 8; ++i) items.push_back({shared, idOf(*scans[size_t(i)]), sharedCrc});

  // Scan 8 names a file that scan 11 (with no item) wrote: deleted.
  const auto [stranger, strangerCrc] = writeCache(*scans[11], cache, 20);
  items.push_back({stranger, idOf(*scans[8]), strangerCrc});
  // Scan 9 names a file with no cache header: deleted.
  const QvUUID garbage;
  qvtest::writeFile(cacheFile(cache, garbage), std::string(200, 'x'));
  items.push_back({garbage, idOf(*scans[9]), 1});
  // Scan 10 names its own cache of another version: it stays.
  auto [future, futureCrc] = writeCache(*scans[10], cache, 30);
  std::vector<uint8_t> bytes = qvtest::readFileBytes(cacheFile(cache, future));
  bytes[8] = 2;
  qvtest::writeFile(cacheFile(cache, future), bytes);
  items.push_back({future, idOf(*scans[10]), futureCrc});
  const std::string sharedBytes = qvtest::readFile(cacheFile(cache, shared));

  // Any order of the scans over the threads gives the same.
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    loadVoxelLayerCachesParallel(project, fromUtf8(cache.string()), items);
    ASSERT_EQ(qvtest::readFile(cacheFile(cache, shared)), sharedBytes);
    ASSERT_TRUE(holdsCache(*scans[3], 10));
    for (int i = 0; i < 8; ++i) {
      ASSERT_EQ(scans[size_t(i)]->getLayerCacheId(), shared);
      if (i != 3) ASSERT_FALSE(scans[size_t(i)]->hasLayerCache());
    }
  }
  EXPECT_FALSE(fs::exists(cacheFile(cache, stranger)));
  EXPECT_FALSE(fs::exists(cacheFile(cache, garbage)));
  EXPECT_EQ(qvtest::readFileBytes(cacheFile(cache, future)), bytes);
  for (size_t i = 8; i < 11; ++i) EXPECT_FALSE(scans[i]->hasLayerCache()) << i;
}

TEST(VoxelLayerCaches, AFileThatCannotBeOpenedForNowStays) {
  qvtest::ScratchDir dir;
  RecordingState state;
  engine::PointCloudProject project(&state);
  engine::VoxelTreeRunTime* scan = addScan(project, state, dir / "s.qvs", 5);
  const auto [layer, crc] = writeCache(*scan, dir.path(), 40);
  const std::vector<VoxelLayerCacheItem> items{{layer, idOf(*scan), crc}};
  const std::string before = qvtest::readFile(cacheFile(dir.path(), layer));

  // No descriptor left to open it with (root too is bound by this limit).
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowest, 0);
  ::close(lowest);
  struct rlimit none = old;
  none.rlim_cur = static_cast<rlim_t>(lowest);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  loadVoxelLayerCaches(project, fromUtf8(dir.path().string()), items, 0, 1);
  const bool openFailed = ::open("/dev/null", O_RDONLY | O_CLOEXEC) < 0;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
  ASSERT_TRUE(openFailed);
  EXPECT_FALSE(scan->hasLayerCache());
  EXPECT_EQ(qvtest::readFile(cacheFile(dir.path(), layer)), before);

  // Once it can be opened it loads.
  loadVoxelLayerCaches(project, fromUtf8(dir.path().string()), items, 0, 1);
  EXPECT_TRUE(holdsCache(*scan, 40));
}

TEST(VoxelLayerCaches, SixteenScansInParallel) {
  qvtest::ScratchDir dir;
  const fs::path cache = dir / "cache";
  fs::create_directories(cache);
  RecordingState state;
  CountingProject project(&state);
  std::vector<VoxelLayerCacheItem> items;
  std::array<QvUUID, kScans> layerIds;
  for (int i = 0; i < kScans; ++i) {
    const fs::path file = dir / ("scan" + std::to_string(i) + ".qvs");
    writeTestScan(file, QvUUID(), kPoints, 100 + i);
    auto* scan = new engine::VoxelTreeRunTime(&state);
    ASSERT_EQ(scan->loadFromMedium(fromUtf8(file.string())), QvCode(100));
    ASSERT_TRUE(project.addScan(scan));
    if (i < 4) continue;  // no item
    VoxelLayerCacheItem item;
    item.pointCloudUUID = QvUUID::fromLegacyString(scan->getId());
    if (i >= 8) {
      // A cache file from the engine's writer, with one region per point.
      for (uint64_t p = 0; p < kPoints; ++p) scan->setRegionIndex(p, static_cast<uint16_t>((p + i) % 7));
      QvUUID layer = QvUUID::nil();
      uint32_t crc = 0;
      ASSERT_TRUE(scan->saveVoxelLayerCache(fromUtf8(cache.string()), layer, crc));
      const fs::path written = cache / toUtf8(layer.getWString() + L".vch");
      EXPECT_EQ(pythonCrc32(written), crc);
      item.uuid = layer;
      item.crc = i < 12 ? crc ^ 1u : crc;  // 8 to 11 mismatch
      scan->initializeVoxelLayerCache(QvUUID::nil());
    }
    layerIds[static_cast<size_t>(i)] = item.uuid;
    items.push_back(item);
  }
  // Files of the same names outside the cache folder, and an unrelated file
  // inside it, must stay as they are.
  for (int i = 4; i < 12; ++i)
    qvtest::writeFile(dir / toUtf8(layerIds[static_cast<size_t>(i)].getWString() + L".vch"), "outside");
  qvtest::writeFile(cache / "unrelated.vch", "keep");

  loadVoxelLayerCachesParallel(project, fromUtf8(cache.string()), items);

  for (int i = 0; i < kScans; ++i) {
    SCOPED_TRACE(i);
    const engine::VoxelTreeRunTime* scan = project.getAllScans()[static_cast<size_t>(i)];
    EXPECT_EQ(project.visits[static_cast<size_t>(i)].load(), 1);
    const fs::path file = cache / toUtf8(layerIds[static_cast<size_t>(i)].getWString() + L".vch");
    if (i < 4) {
      EXPECT_EQ(scan->getLayerCacheId(), QvUUID::fromLegacyString(scan->getId()));
      EXPECT_FALSE(scan->hasLayerCache());
    } else if (i < 8) {
      EXPECT_EQ(scan->getLayerCacheId(), layerIds[static_cast<size_t>(i)]);
      EXPECT_FALSE(scan->hasLayerCache());
    } else if (i < 12) {
      EXPECT_EQ(scan->getLayerCacheId(), layerIds[static_cast<size_t>(i)]);
      EXPECT_FALSE(scan->hasLayerCache());
      EXPECT_TRUE(fs::exists(file)) << "a cache file whose header names its own scan stays";
    } else {
      EXPECT_EQ(scan->getLayerCacheId(), layerIds[static_cast<size_t>(i)]);
      ASSERT_TRUE(scan->hasLayerCache());
      for (uint64_t p = 0; p < kPoints; ++p) EXPECT_EQ(scan->getRegionIndex(p), (p + i) % 7);
      EXPECT_TRUE(fs::exists(file));
    }
    if (i >= 4 && i < 12)
      EXPECT_EQ(qvtest::readFile(dir / toUtf8(layerIds[static_cast<size_t>(i)].getWString() + L".vch")), "outside");
  }
  EXPECT_EQ(qvtest::readFile(cache / "unrelated.vch"), "keep");

  // An empty project runs nothing.
  CountingProject empty(&state);
  loadVoxelLayerCachesParallel(empty, fromUtf8(cache.string()), items);
}

TEST(VoxelLayerCaches, ARangeTouchesOnlyItsScans) {
  qvtest::ScratchDir dir;
  RecordingState state;
  CountingProject project(&state);
  for (int i = 0; i < 4; ++i) {
    const fs::path file = dir / ("s" + std::to_string(i) + ".qvs");
    writeTestScan(file, QvUUID(), 8, i);
    auto* scan = new engine::VoxelTreeRunTime(&state);
    ASSERT_EQ(scan->loadFromMedium(fromUtf8(file.string())), QvCode(100));
    project.addScan(scan);
  }
  loadVoxelLayerCaches(project, fromUtf8(dir.path().string()), {}, 1, 3);
  EXPECT_EQ(project.visits[0].load(), 0);
  EXPECT_EQ(project.visits[1].load(), 1);
  EXPECT_EQ(project.visits[2].load(), 1);
  EXPECT_EQ(project.visits[3].load(), 0);
  EXPECT_TRUE(project.getAllScans()[0]->getLayerCacheId().isNil());
  EXPECT_FALSE(project.getAllScans()[1]->getLayerCacheId().isNil());
}
