#include "platform/engine/VoxelContainer.h"

#include <algorithm>

#include "platform/common/QvMemoryMapFile.h"
#include "platform/engine/IQvPointClassifier.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/QvEngineState.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "platform/engine/scanfile/QvsReader.h"

namespace Korveth::Nexmora::Engine {

VoxelContainer::VoxelContainer(VoxelTreeRunTime* scan, uint32_t index, const QvsContainer& entry,
                               uint64_t firstPointIndex) noexcept
    : scan_(scan), index_(index), entry_(entry), firstPoint_(firstPointIndex),
      lidar_(scan != nullptr && scan->isLidarData()) {}

namespace {
const QvsContainer kNoContainer{};
}

VoxelContainer::VoxelContainer(VoxelTreeRunTime* scan, uint32_t index) noexcept
    : VoxelContainer(scan, index,
                     scan != nullptr && scan->getContainer(index) != nullptr ? scan->getContainer(index)->getEntry()
                                                                             : kNoContainer,
                     scan != nullptr && scan->getContainer(index) != nullptr
                         ? scan->getContainer(index)->getFirstPointIndex()
                         : 0) {}

uint32_t VoxelContainer::getCumulativeCount(int level) const noexcept {
  if (level < 0) return 0;
  if (entry_.levelCount == 0) return entry_.pointCount;
  if (level >= entry_.levelCount) return entry_.pointCount;
  return entry_.pointsUpToLevel(static_cast<unsigned>(level));
}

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

uint32_t VoxelContainer::getLoadedPointCount() const noexcept {
  return static_cast<uint32_t>(lidar_ ? lidarPoints_.size() : terrestrial_.size());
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
  const unsigned first = append ? static_cast<unsigned>(loadedLevel_ + 1) : 0u;
  const uint8_t* bytes = nullptr;
  if (mapping != nullptr && mapping->isMapped() && mapping->getSize() == reader.fileSize()) bytes = mapping->getData();

  QvsPointBlock block;
  if (!reader.readLevels(index_, first, static_cast<unsigned>(level) + 1, block, false, bytes)) return false;

  const uint32_t begin = first == 0 ? 0 : getCumulativeCount(static_cast<int>(first) - 1);
  const size_t n = block.size();
  const bool rgb = !block.colours.empty(), inten = !block.intensities.empty(), nrm = !block.normals.empty();
  const bool seg = !block.segments.empty(), cls = !block.classifications.empty(), ts = !block.timestamps.empty();
  const IQvPointClassifier* classifier = nullptr;
  if (QvEngineState* state = scan_->getEngineState(); state != nullptr && state->getPointCloudProject() != nullptr)
    classifier = state->getPointCloudProject()->getPointClassifier();

  auto fill = [&](VoxelTerrestialPoint& p, size_t i) {
    p.position = block.positions[i];
    if (rgb) std::copy(block.colours[i].begin(), block.colours[i].end(), p.rgba);
    if (inten) p.intensity = block.intensities[i];
    if (nrm) p.normal = block.normals[i];
    if (seg) p.segment = block.segments[i];
  };
  // Points are built in place of the levels that follow the kept ones.
  if (lidar_) {
    if (!append) lidarPoints_.clear();
    lidarPoints_.resize(begin);
    lidarPoints_.reserve(begin + n);
    for (size_t i = 0; i < n; ++i) {
      VoxelLidarPoint& p = lidarPoints_.emplace_back();
      fill(p, i);
      if (cls) p.classification = block.classifications[i];
      if (ts) p.timestamp = block.timestamps[i];
    }
  } else {
    if (!append) terrestrial_.clear();
    terrestrial_.resize(begin);
    terrestrial_.reserve(begin + n);
    for (size_t i = 0; i < n; ++i) fill(terrestrial_.emplace_back(), i);
  }
  if (classifier != nullptr) {
    for (size_t i = 0; i < n; ++i) {
      const uint32_t k = begin + static_cast<uint32_t>(i);
      VoxelTerrestialPoint& p = lidar_ ? static_cast<VoxelTerrestialPoint&>(lidarPoints_[k]) : terrestrial_[k];
      p.flags = classifier->classify(*scan_, *this, k, p.position);
    }
  }
  loadedLevel_ = level;
  return true;
}

void VoxelContainer::makeLoadedLevelWhole() {
  if (loadedLevel_ <= 0) return;
  const uint32_t loaded = getLoadedPointCount();
  if (loaded >= getCumulativeCount(loadedLevel_)) return;
  const uint32_t below = getCumulativeCount(loadedLevel_ - 1);
  if (lidar_)
    lidarPoints_.resize(below);
  else
    terrestrial_.resize(below);
  --loadedLevel_;
}

void VoxelContainer::unload() noexcept {
  terrestrial_.clear();
  terrestrial_.shrink_to_fit();
  lidarPoints_.clear();
  lidarPoints_.shrink_to_fit();
  loadedLevel_ = -1;
}

uint16_t VoxelContainer::getRegionIndex(uint32_t i) const noexcept {
  return scan_ == nullptr ? 0 : scan_->getRegionIndex(firstPoint_ + i);
}

}  // namespace Korveth::Nexmora::Engine
