#pragma once
// The engine of the point iterators: walks scans, then their containers,
// then each container's points in file order. Every container is read in
// full into a scratch container of the walker (the scan's own containers are
// not touched, so readers of distinct scans and containers run at once) and
// reduced to the points that count: all of them, the visible ones, and / or
// the first point per density cell.
//
// The walker keeps plain pointers to the engine project and its scans, each
// with a watch on its lifetime: once the project, or the scan the walk stands
// on, is gone, the walk is at its end and touches neither again; a scan gone
// before the walk reaches it is passed over. What the current container's
// accessor answers comes from the walker's own copies, never from the scan.
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "IQvPointAccessor.h"
#include "platform/common/QvLifetime.h"
#include "platform/common/QvMemoryMapFile.h"
#include "platform/common/QvTransform.h"
#include "platform/engine/VoxelContainer.h"

namespace Korveth::Nexmora::Engine {
class PointCloudProject;
class VoxelTreeRunTime;
class PointRegionManager;
class QvLimitBoxFilter;
}  // namespace Korveth::Nexmora::Engine

namespace Korveth::Nexmora::Data {

using Foundation::QvTransform;
using Foundation::QvVector3T;
using Foundation::QvVector4T;

// Which attributes a scan's file holds, taken when the walk enters the scan.
struct QvScanAttributes {
  bool colour = false;
  bool intensity = false;
  bool normals = false;
  bool classification = false;
  bool segments = false;
  bool timestamps = false;
};

// The points [begin, begin + size) of the current selection of one container.
class QvContainerPointAccessor final : public IQvPointAccessor {
 public:
  void bind(const Engine::VoxelContainer* container, const QvTransform* toWorld, const QvScanAttributes* attributes,
            const uint32_t* selection, uint64_t begin, uint64_t size) noexcept {
    container_ = container;
    toWorld_ = toWorld;
    attributes_ = attributes;
    selection_ = selection;
    begin_ = begin;
    size_ = size;
  }
  uint64_t getSize() const override { return size_; }
  QvVector3T<double> getPosition(uint64_t index) const override {
    return *toWorld_ * block().positions[pointIndex(index)];
  }
  QvVector4T<unsigned char> getColor(uint64_t index) const override {
    if (block().colours.empty()) return {255, 255, 255, 255};
    const auto& c = block().colours[pointIndex(index)];
    return {c[0], c[1], c[2], c[3]};
  }
  float getIntensity(uint64_t index) const override {
    return block().intensities.empty() ? 0.0f : block().intensities[pointIndex(index)];
  }
  QvVector3T<float> getNormal(uint64_t index) const override;
  uint8_t getClassification(uint64_t index) const override { return container_->getClassification(pointIndex(index)); }
  uint16_t getSegment(uint64_t index) const override {
    return block().segments.empty() ? 0 : block().segments[pointIndex(index)];
  }
  double getTimestamp(uint64_t index) const override { return container_->getTimestamp(pointIndex(index)); }
  bool hasColor() const override { return attributes_ != nullptr && attributes_->colour; }
  bool hasIntensity() const override { return attributes_ != nullptr && attributes_->intensity; }
  bool hasNormal() const override { return attributes_ != nullptr && attributes_->normals; }
  bool hasClassification() const override {
    return attributes_ != nullptr && attributes_->classification && container_->isLidar();
  }
  bool hasSegment() const override { return attributes_ != nullptr && attributes_->segments; }
  bool hasTimestamp() const override {
    return attributes_ != nullptr && attributes_->timestamps && container_->isLidar();
  }

  uint32_t pointIndex(uint64_t index) const noexcept {
    const uint64_t k = begin_ + index;
    return selection_ != nullptr ? selection_[k] : static_cast<uint32_t>(k);
  }

 private:
  const Engine::QvsPointBlock& block() const noexcept { return container_->getPointBlock(); }
  const Engine::VoxelContainer* container_ = nullptr;
  const QvTransform* toWorld_ = nullptr;
  const QvScanAttributes* attributes_ = nullptr;
  const uint32_t* selection_ = nullptr;
  uint64_t begin_ = 0;
  uint64_t size_ = 0;
};

class QvPointWalker {
 public:
  struct Options {
    bool visibleOnly = false;
    double density = 0.0;  // cell edge; 0 or less keeps every point
  };

  // Walks every scan of `project` (scan null) or only `scan`.
  QvPointWalker(Engine::PointCloudProject* project, Engine::VoxelTreeRunTime* scan, Options options);

  // Back to the first container that has points; false when there is none.
  bool restart();
  // The next container with points; false at the end.
  bool nextContainer();
  // Also true once the project or the current scan is gone.
  bool atEnd() const noexcept { return atEnd_ || !live(); }
  // Whether the walk since the last restart skipped a container whose points
  // the scan file did not give (a damaged or truncated file).
  bool skippedDamagedData() const noexcept { return damaged_; }
  // Ends the walk where it stands, dropping everything taken from the project
  // (also what a step that ran out of memory leaves); answers false.
  bool stop() noexcept;

  // The current container's selected points.
  uint64_t size() const noexcept { return selectionAll_ ? container_->getLoadedPointCount() : selection_.size(); }
  const Engine::VoxelContainer& container() const noexcept { return *container_; }
  const QvTransform& toWorld() const noexcept { return toWorld_; }
  const QvScanAttributes& attributes() const noexcept { return attributes_; }
  const uint32_t* selection() const noexcept { return selectionAll_ ? nullptr : selection_.data(); }
  int scanIndex() const noexcept { return scanIndex_; }

 private:
  bool beginScan();
  bool seekFromCursor();
  bool loadCurrentContainer();
  // Whether the project (when there is one) and the current scan (when the
  // walk stands on one) are still there.
  bool live() const noexcept {
    return (project_ == nullptr || projectWatch_.alive()) && (scan_ == nullptr || scanWatch_.alive());
  }
  // The cell of one world coordinate relative to the anchor, in cells of the
  // density's edge.
  int64_t cellOf(double coordinate) const noexcept;

  struct WatchedScan {
    Engine::VoxelTreeRunTime* scan;
    Foundation::QvLifetime::Watch watch;
  };

  Engine::PointCloudProject* project_;
  Foundation::QvLifetime::Watch projectWatch_;
  Engine::VoxelTreeRunTime* onlyScan_;
  Foundation::QvLifetime::Watch onlyScanWatch_;
  Options options_;
  std::vector<WatchedScan> scans_;
  size_t scanCursor_ = 0;
  size_t containerCursor_ = 0;
  int scanIndex_ = 0;
  bool atEnd_ = true;
  bool scanOk_ = false;
  bool damaged_ = false;

  // Per scan.
  Engine::VoxelTreeRunTime* scan_ = nullptr;
  Foundation::QvLifetime::Watch scanWatch_;
  QvScanAttributes attributes_;
  Foundation::QvMemoryMapFile mapping_;
  QvTransform toWorld_;
  bool scanLimitBox_ = true;
  const Engine::PointRegionManager* regions_ = nullptr;
  const Engine::QvLimitBoxFilter* limitBox_ = nullptr;

  // Per container.
  std::unique_ptr<Engine::VoxelContainer> container_;
  std::vector<uint32_t> selection_;
  bool selectionAll_ = true;

  // Density cells seen so far.
  struct CellHash {
    size_t operator()(const std::array<int64_t, 3>& k) const noexcept {
      uint64_t h = static_cast<uint64_t>(k[0]) * 0x9E3779B97F4A7C15ull;
      h ^= static_cast<uint64_t>(k[1]) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
      h ^= static_cast<uint64_t>(k[2]) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
      return static_cast<size_t>(h ^ (h >> 29));
    }
  };
  std::unordered_set<std::array<int64_t, 3>, CellHash> cells_;
  QvVector3T<double> anchor_{0, 0, 0};
  double cellsPerMetre_ = 0.0;
};

}  // namespace Korveth::Nexmora::Data
