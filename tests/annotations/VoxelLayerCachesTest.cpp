// Loading the voxel-layer caches of sixteen scans in parallel, with cache
// files written by the engine's own writer: no item, an item without file, a
// checksum mismatch and a match, each scan visited once, nothing outside the
// cache folder touched.
#include <gtest/gtest.h>

#include <array>
#include <atomic>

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

}  // namespace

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
      EXPECT_FALSE(fs::exists(file)) << "a mismatched cache file is deleted";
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
