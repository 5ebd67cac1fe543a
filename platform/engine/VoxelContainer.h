#pragma once
// VoxelContainer: one spatial cell of a scan file with its levels of detail.
// Construction is cheap (it copies the cell's table entry); points are read
// level by level, always as a prefix of the cell's file order, so the points
// loaded are the levels 0..getLoadedLevel(). Each loaded point carries its
// flags (from the project's classifier) and its region index (from the
// scan's layer cache). The loaded points are kept column by column as the
// reader decodes them; VoxelTerrestialPoint and VoxelLidarPoint are the
// assembled view of one point.
#include <cstdint>
#include <vector>

#include "platform/engine/scanfile/QvsReader.h"

#include "platform/common/QvBox.h"
#include "platform/common/QvVector3T.h"
#include "platform/engine/IQvPointClassifier.h"
#include "platform/engine/scanfile/QvsFormat.h"

namespace Korveth::Nexmora::Foundation {
class QvMemoryMapFile;
}

namespace Korveth::Nexmora::Engine {

using Foundation::QvBox;
using Foundation::QvVector3T;

class VoxelTreeRunTime;

class VoxelContainer;

struct VoxelTerrestialPoint {
  QvVector3T<double> position{0, 0, 0};  // scan frame
  uint8_t rgba[4] = {255, 255, 255, 255};
  float intensity = 0.0f;
  uint16_t normal = 0x8080;
  uint16_t segment = 0;
  uint8_t flags = 0;  // VoxelPointFlag bits

  // Hidden by a filter of the project's classifier.
  bool isFiltered() const noexcept { return (flags & kPointFiltered) != 0; }
  // Deleted by the project's classifier (the container names the scan).
  bool isDeleted(const VoxelContainer&) const noexcept { return (flags & kPointDeleted) != 0; }
};

struct VoxelLidarPoint : VoxelTerrestialPoint {
  uint8_t classification = 0;
  double timestamp = 0.0;

  // Also deleted when the container's scan deletes the point's class.
  bool isDeleted(const VoxelContainer& container) const noexcept;
};

class VoxelContainer {
 public:
  VoxelContainer(VoxelTreeRunTime* scan, uint32_t index, const QvsContainer& entry, uint64_t firstPointIndex) noexcept;
  // A scratch copy of container `index` of the scan (no points loaded); an
  // empty container when the scan has no such container.
  VoxelContainer(VoxelTreeRunTime* scan, uint32_t index) noexcept;

  VoxelTreeRunTime* getScan() const noexcept { return scan_; }
  uint32_t getIndex() const noexcept { return index_; }
  const QvsContainer& getEntry() const noexcept { return entry_; }

  int getTotalPointCount() const noexcept { return static_cast<int>(entry_.pointCount); }
  // Index of the cell's first point among all points of the scan.
  uint64_t getFirstPointIndex() const noexcept { return firstPoint_; }
  int getLevelCount() const noexcept { return entry_.levelCount; }
  // Points of levels 0..level; the total from the last level on.
  uint32_t getCumulativeCount(int level) const noexcept;
  // The first level holding at least `minimum` points together with the
  // levels before it, else the last level.
  int getSampleLevel(uint32_t minimum = 200) const noexcept;
  // Cube of the cell in the scan frame.
  QvBox getCube() const noexcept;
  // The cube's box in world coordinates.
  QvBox getWorldBounds() const;

  // The highest level loaded, -1 when none.
  int getLoadedLevel() const noexcept { return loadedLevel_; }
  uint32_t getLoadedPointCount() const noexcept { return static_cast<uint32_t>(block_.size()); }
  bool isLidar() const noexcept { return lidar_; }
  // The loaded columns (only those of the scan's attributes are filled) and
  // the flags of the loaded points.
  const QvsPointBlock& getPointBlock() const noexcept { return block_; }
  const QvVector3T<double>& getPosition(uint32_t i) const noexcept { return block_.positions[i]; }
  uint8_t getPointFlags(uint32_t i) const noexcept { return flags_[i]; }
  uint8_t getClassification(uint32_t i) const noexcept {
    return block_.classifications.empty() ? 0 : block_.classifications[i];
  }
  double getTimestamp(uint32_t i) const noexcept { return block_.timestamps.empty() ? 0.0 : block_.timestamps[i]; }
  // One loaded point assembled from the columns.
  VoxelTerrestialPoint getTerrestialPoint(uint32_t i) const noexcept;
  VoxelLidarPoint getLidarPoint(uint32_t i) const noexcept;
  // Keeps the first `count` loaded points (the loaded level is not changed).
  void truncateLoadedPoints(uint32_t count);

  // Loads the levels up to `level` (clamped to the last). With `append` only
  // the levels above the loaded ones are read; otherwise everything is read
  // again. Reads through the mapping when one is given, else by positioned
  // reads. False when the file does not give the points (the loaded state
  // then stays as it was).
  bool loadTerrestialLODInternal(int level, const Foundation::QvMemoryMapFile* mapping, bool append);
  bool loadLidarLODInternal(int level, const Foundation::QvMemoryMapFile* mapping, bool append);
  bool loadAll(const Foundation::QvMemoryMapFile* mapping = nullptr) {
    return lidar_ ? loadLidarLODInternal(getLevelCount() - 1, mapping, true)
                  : loadTerrestialLODInternal(getLevelCount() - 1, mapping, true);
  }

  // Makes the loaded points agree with the loaded level: when fewer are
  // loaded than the level holds (and the level is above 0), the points are
  // cut back or padded to the level below, which becomes the loaded level.
  void makeLoadedLevelWhole();
  void unload() noexcept;

  // The region index of a loaded point (its scan's layer cache).
  uint16_t getRegionIndex(uint32_t i) const noexcept;

 private:
  bool loadLevels(int level, const Foundation::QvMemoryMapFile* mapping, bool append);

  VoxelTreeRunTime* scan_;
  uint32_t index_;
  QvsContainer entry_;
  uint64_t firstPoint_;
  bool lidar_;
  int loadedLevel_ = -1;
  QvsPointBlock block_;
  std::vector<uint8_t> flags_;
};

}  // namespace Korveth::Nexmora::Engine
