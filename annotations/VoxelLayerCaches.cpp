// Loading each scan's voxel-layer cache from the project's cache folder.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_group.h>

#include "annotations/QvProjectInfoMgr.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "platform/filesystem/QvFileSystem.h"

namespace Korveth::Nexmora::Data {

using Foundation::QvFileSystem;
using Foundation::QvUUID;

namespace {

// Whether the cache file of layer `layer` is proven, by its own header, to
// belong to no scan whose item names it. A file that cannot be read now, or
// whose version we do not know, is never proven so: it may be another
// scan's, or readable later.
bool belongsToNoItem(const std::wstring& file, const QvUUID& layer, const std::vector<VoxelLayerCacheItem>& items) {
  using Owner = Engine::VoxelTreeRunTime::LayerCacheOwner;
  const Owner owner = Engine::VoxelTreeRunTime::readVoxelLayerCacheOwner(file);
  if (owner.kind == Owner::Kind::NotACache) return true;
  if (owner.kind != Owner::Kind::Named) return false;
  for (const VoxelLayerCacheItem& item : items)
    if (item.uuid == layer && owner.layerId == layer && owner.scanId == item.pointCloudUUID) return false;
  return true;
}

}  // namespace

void loadVoxelLayerCaches(Engine::PointCloudProject& project, const std::wstring& cacheFolder,
                          const std::vector<VoxelLayerCacheItem>& items, int first, int last) {
  const auto ignoreProgress = [](float) {};
  for (int i = first; i < last; ++i) {
    Engine::VoxelTreeRunTime* scan = project.getScanAt(i);
    if (scan == nullptr) continue;
    const QvUUID id = QvUUID::fromLegacyString(scan->getId());
    const VoxelLayerCacheItem* item = nullptr;
    for (const VoxelLayerCacheItem& candidate : items)
      if (candidate.pointCloudUUID == id) {
        item = &candidate;
        break;
      }
    if (item == nullptr) {
      scan->initializeVoxelLayerCache(id);
      continue;
    }
    // The file name is made from the item's identifier alone, so it always
    // names a file directly inside the cache folder.
    const std::wstring file = QvFileSystem::combine(cacheFolder, item->uuid.getWString() + L".vch");
    if (!QvFileSystem::isFile(file)) {
      scan->initializeVoxelLayerCache(item->uuid);
      continue;
    }
    if (scan->loadVoxelLayerCache(file, item->uuid, ignoreProgress) != item->crc) {
      scan->initializeVoxelLayerCache(item->uuid);
      // Another scan's item may name the same file, and a failed read may
      // be passing: only a file no scan can own goes.
      if (belongsToNoItem(file, item->uuid, items)) QvFileSystem::remove(file);
    }
  }
}

void loadVoxelLayerCachesParallel(Engine::PointCloudProject& project, const std::wstring& cacheFolder,
                                  const std::vector<VoxelLayerCacheItem>& items) {
  const int count = project.getScanCount();
  if (count <= 0) return;
  tbb::task_group_context context;
  tbb::parallel_for(
      tbb::blocked_range<int>(0, count),
      [&](const tbb::blocked_range<int>& range) {
        loadVoxelLayerCaches(project, cacheFolder, items, range.begin(), range.end());
      },
      tbb::auto_partitioner(), context);
}

}  // namespace Korveth::Nexmora::Data
