/*
 * Gives access to one container of a scan: its bounds, its point counts per level of detail, and
 * the points loaded so far. Loading reads levels into the point block, then sizes the flags to
 * match and lets the project's classifier, if there is one, fill them. Block, flags and loaded
 * level describe the same points and have to change together; a loaded level of -1 means that
 * nothing is loaded. Point accessors take indexes local to the container.
 */
#include "platform/engine/VoxelContainer.h"

#include <algorithm>

#include "platform/common/QvMemoryMapFile.h"
#include "platform/engine/IQvPointClassifier.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/QvEngineState.h"
#include "platform/engine/scanfile/QvsReader.h"
#include "platform/engine/VoxelTreeRunTime.h"

namespace Korveth::Nexmora::Engine {

VoxelContainer::VoxelContainer(VoxelTreeRunTime* scan, uint32_t index, const QvsContainer& entry,
                               uint64_t firstPointIndex) noexcept
    : scan_(scan),
      index_(index),
      entry_(entry),
      firstPoint_(firstPointIndex),
      lidar_(scan != nullptr && scan->isLidarData()) {}

namespace {
// Used as the entry when there is no scan or the scan has no container at the index.
const QvsContainer kNoContainer{};
}

VoxelContainer::VoxelContainer(VoxelTreeRunTime* scan, uint32_t index) noexcept
    : VoxelContainer(scan, index,
                     scan != nullptr && scan->getContainer(index) != nullptr ? scan->getContainer(index)->getEntry()
                                                                             : kNoContainer,
                     scan != nullptr && scan->getContainer(index) != nullptr
                         ? scan->getContainer(index)->getFirstPointIndex()
                         : 0) {}

// Counts the points in levels 0 to `level` together. Below 0 the answer is 0, and from the last
// level on it is the container's total. The negative case must return first, because the level is
// cast to unsigned at the end.
uint32_t VoxelContainer::getCumulativeCount(int level) const noexcept {
  if (level < 0) return 0;
  if (entry_.levelCount == 0) return entry_.pointCount;
  if (level >= entry_.levelCount) return entry_.pointCount;
  return entry_.pointsUpToLevel(static_cast<unsigned>(level));
}

// Finds the coarsest level that reaches the minimum. With cumulative counts 100, 400 and 1600, a
// minimum of 300 gives level 1; 5000 is never reached and gives the last level, 2. Without levels
// the result is 0.
int VoxelContainer::getSampleLevel(uint32_t minimum) const noexcept {
  for (int l = 0; l < getLevelCount(); ++l)
    if (getCumulativeCount(l) >= minimum) return l;
  return std::max(0, getLevelCount() - 1);
}

QvBox VoxelContainer::getCube() const noexcept {
  return QvBox(entry_.cubeMin, entry_.cubeMin + QvVector3T<double>{entry_.edge, entry_.edge, entry_.edge});
}

QvBox VoxelContainer::getWorldBounds() const {
  if (scan_ == nullptr) return getCube();
  return QvCoordConverter::transformBox(scan_->getScanToWorldTransform(), getCube());
}

// The index must be below the loaded count, as positions and flags are read without a check. Other
// columns may be absent, and their fields then keep the point's defaults.
VoxelTerrestialPoint VoxelContainer::getTerrestialPoint(uint32_t i) const noexcept {
  VoxelTerrestialPoint p;
  p.position = block_.positions[i];
  if (!block_.colours.empty()) std::copy(block_.colours[i].begin(), block_.colours[i].end(), p.rgba);
  if (!block_.intensities.empty()) p.intensity = block_.intensities[i];
  if (!block_.normals.empty()) p.normal = block_.normals[i];
  if (!block_.segments.empty()) p.segment = block_.segments[i];
  p.flags = flags_[i];
  return p;
}

bool VoxelLidarPoint::isDeleted(const VoxelContainer& container) const noexcept {
  if (VoxelTerrestialPoint::isDeleted(container)) return true;
  // A point can also count as deleted through its class, without a mark of its own.
  return container.getScan() != nullptr && container.getScan()->isClassificationDeleted(classification);
}

VoxelLidarPoint VoxelContainer::getLidarPoint(uint32_t i) const noexcept {
  VoxelLidarPoint p;
  static_cast<VoxelTerrestialPoint&>(p) = getTerrestialPoint(i);
  p.classification = getClassification(i);
  p.timestamp = getTimestamp(i);
  return p;
}

void VoxelContainer::truncateLoadedPoints(uint32_t count) {
  if (count >= block_.size()) return;
  // An absent column is empty and must stay so: an unguarded resize would grow it with filler
  // values, and the empty() tests elsewhere would take it for real data.
  auto cut = [count](auto& column) {
    if (column.size() > count) column.resize(count);
  };
  cut(block_.positions);
  cut(block_.colours);
  cut(block_.intensities);
  cut(block_.normals);
  cut(block_.segments);
  cut(block_.classifications);
  cut(block_.timestamps);
  flags_.resize(count);
}

bool VoxelContainer::loadTerrestialLODInternal(int level, const Foundation::QvMemoryMapFile* mapping, bool append) {
  return loadLevels(level, mapping, append);
}

bool VoxelContainer::loadLidarLODInternal(int level, const Foundation::QvMemoryMapFile* mapping, bool append) {
  return loadLevels(level, mapping, append);
}

bool VoxelContainer::loadLevels(int level, const Foundation::QvMemoryMapFile* mapping, bool append) {
  if (scan_ == nullptr || scan_->isWriter() || scan_->getReader() == nullptr || entry_.levelCount == 0) return false;
  const QvsReader& reader = *scan_->getReader();
  level = std::min(level, static_cast<int>(entry_.levelCount) - 1);
  if (level < 0) return false;
  if (append && level <= loadedLevel_) return true;
  // Appending continues after whole loaded levels; anything else reads again.
  if (append && loadedLevel_ >= 0 && block_.size() >= getCumulativeCount(loadedLevel_))
    truncateLoadedPoints(getCumulativeCount(loadedLevel_));
  else append = false;
  // With level 2 loaded and level 4 wanted, an append reads levels 3 and 4; the end passed to the
  // reader is exclusive, here 5.
  const unsigned first = append ? static_cast<unsigned>(loadedLevel_ + 1) : 0u;
  const uint8_t* bytes = nullptr;
  // The mapping is used only if its size equals that of the reader's file; otherwise the pointer
  // stays null.
  if (mapping != nullptr && mapping->isMapped() && mapping->getSize() == reader.fileSize()) bytes = mapping->getData();
  if (!reader.readLevels(index_, first, static_cast<unsigned>(level) + 1, block_, append, bytes)) {
    if (!append) {
      block_.clear();
      flags_.clear();
      loadedLevel_ = -1;
    }
    return false;
  }
  // After a fresh read the old flags must go, or `begin` would skip points that need classifying.
  // On an append from 400 to 1600 points, just 400 to 1599 are classified.
  if (!append) flags_.clear();
  const uint32_t begin = static_cast<uint32_t>(flags_.size());
  flags_.resize(block_.size(), 0);
  const IQvPointClassifier* classifier = nullptr;
  if (QvEngineState* state = scan_->getEngineState(); state != nullptr && state->getPointCloudProject() != nullptr)
    classifier = state->getPointCloudProject()->getPointClassifier();
  if (classifier != nullptr)
    classifier->classifyRange(*scan_, *this, begin, static_cast<uint32_t>(block_.size()), block_.positions.data(),
                              flags_.data());
  loadedLevel_ = level;
  return true;
}

void VoxelContainer::makeLoadedLevelWhole() {
  // Level 0 stays even when partly loaded, as there is no lower level to fall back to.
  if (loadedLevel_ <= 0) return;
  if (getLoadedPointCount() >= getCumulativeCount(loadedLevel_)) return;
  // With cumulative counts 100, 400 and 1600, level 2 loaded and 900 points held, this cuts back
  // to 400 points and level 1.
  truncateLoadedPoints(getCumulativeCount(loadedLevel_ - 1));
  --loadedLevel_;
}

void VoxelContainer::unload() noexcept {
  // Assigning new objects gives the memory back, whereas clear() would keep the vectors' capacity.
  block_ = QvsPointBlock();
  flags_ = std::vector<uint8_t>();
  loadedLevel_ = -1;
}

uint16_t VoxelContainer::getRegionIndex(uint32_t i) const noexcept {
  // Regions are indexed across the whole scan: with a first point of 1000, local point 5 is looked
  // up as 1005.
  return scan_ == nullptr ? 0 : scan_->getRegionIndex(firstPoint_ + i);
}

}  // namespace Korveth::Nexmora::Engine
