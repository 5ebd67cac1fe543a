#include "platform/dataaccess/QvPointWalker.h"

#include <cmath>

#include "platform/common/NormalUtils.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/QvEngineState.h"
#include "platform/engine/QvPointVisibilityCheck.h"
#include "platform/engine/scanfile/QvsReader.h"
#include "platform/engine/VoxelTreeRunTime.h"

namespace Korveth::Nexmora::Data {

using Engine::QvPointVisibilityCheck;
using Engine::VoxelContainer;
using Engine::VoxelTreeRunTime;

QvVector3T<float> QvContainerPointAccessor::getNormal(uint64_t index) const {
  const auto& normals = block().normals;
  return Foundation::NormalUtils::normalForIndex(normals.empty() ? Foundation::NormalUtils::kUpIndex
                                                                 : normals[pointIndex(index)]);
}

namespace {
const Engine::QvsReader* readerOf(const Engine::VoxelContainer* c) {
  return c != nullptr && c->getScan() != nullptr ? c->getScan()->getReader() : nullptr;
}
}  // namespace

bool QvContainerPointAccessor::hasColor() const { return readerOf(container_) && readerOf(container_)->hasColour(); }
bool QvContainerPointAccessor::hasIntensity() const {
  return readerOf(container_) && readerOf(container_)->hasIntensity();
}
bool QvContainerPointAccessor::hasNormal() const { return readerOf(container_) && readerOf(container_)->hasNormals(); }
bool QvContainerPointAccessor::hasClassification() const {
  return readerOf(container_) && readerOf(container_)->hasClassification() && container_->isLidar();
}
bool QvContainerPointAccessor::hasSegment() const {
  return readerOf(container_) && readerOf(container_)->hasSegments();
}
bool QvContainerPointAccessor::hasTimestamp() const {
  return readerOf(container_) && readerOf(container_)->hasTimestamps() && container_->isLidar();
}

QvPointWalker::QvPointWalker(Engine::PointCloudProject* project, Engine::VoxelTreeRunTime* scan, Options options)
    : project_(project), onlyScan_(scan), options_(options) {
  restart();
}

bool QvPointWalker::restart() {
  scans_.clear();
  if (onlyScan_ != nullptr) scans_.push_back(onlyScan_);
  else if (project_ != nullptr) scans_ = project_->getAllScans();
  cells_.clear();
  if (options_.density > 0.0) {
    if (onlyScan_ != nullptr) anchor_ = onlyScan_->getTransformedBounds().min;
    else if (project_ != nullptr) anchor_ = project_->getFullBoundingBox().min;
  }
  container_.reset();
  atEnd_ = false;
  scanCursor_ = 0;
  scanOk_ = !scans_.empty() && beginScan();
  return seekFromCursor();
}

bool QvPointWalker::seekFromCursor() {
  for (;;) {
    if (scanOk_ && containerCursor_ < scan_->getContainerCount()) {
      if (loadCurrentContainer()) return true;
      ++containerCursor_;
      continue;
    }
    if (++scanCursor_ >= scans_.size()) break;
    scanOk_ = beginScan();
  }
  atEnd_ = true;
  container_.reset();
  return false;
}

bool QvPointWalker::nextContainer() {
  if (atEnd_) return false;
  ++containerCursor_;
  return seekFromCursor();
}

bool QvPointWalker::beginScan() {
  scan_ = scans_[scanCursor_];
  containerCursor_ = 0;
  mapping_.close();
  if (scan_ == nullptr || scan_->getReader() == nullptr) return false;
  scanIndex_ = static_cast<int>(scanCursor_);
  if (onlyScan_ != nullptr) {
    scanIndex_ = 0;
    if (project_ != nullptr)
      for (int i = 0; i < project_->getScanCount(); ++i)
        if (project_->getScanAt(i) == onlyScan_) scanIndex_ = i;
  }
  toWorld_ = scan_->getScanToWorldTransform();
  Engine::QvEngineState* state = scan_->getEngineState();
  regions_ = state != nullptr ? &state->getPointRegionManager() : nullptr;
  limitBox_ = state != nullptr ? state->getLimitBoxInGlobalCoordinates() : nullptr;
  scanLimitBox_ = true;
  if (options_.visibleOnly && project_ != nullptr &&
      !QvPointVisibilityCheck::isScanVisible(project_, regions_, scan_, limitBox_, scanLimitBox_))
    return false;
  // Reading through a private mapping; positioned reads when it cannot be made.
  if (mapping_.createFileHandleOnlyRead(scan_->getFileName())) {
    if (!mapping_.map()) mapping_.close();
  }
  return scan_->getContainerCount() > 0;
}

bool QvPointWalker::loadCurrentContainer() {
  const VoxelContainer* source = scan_->getContainer(containerCursor_);
  if (source == nullptr) return false;
  bool containerLimitBox = true;
  const bool filtering = options_.visibleOnly && project_ != nullptr;
  if (filtering && !QvPointVisibilityCheck::isVoxelVisible(project_, regions_, source,
                                                           scanLimitBox_ ? limitBox_ : nullptr, containerLimitBox))
    return false;
  container_ = std::make_unique<VoxelContainer>(scan_, source->getIndex());
  if (!container_->loadAll(mapping_.isMapped() ? &mapping_ : nullptr)) return false;
  const uint32_t n = container_->getLoadedPointCount();
  const bool density = options_.density > 0.0;
  selectionAll_ = !filtering && !density;
  if (selectionAll_) return n > 0;
  selection_.clear();
  selection_.reserve(n);
  const double inv = density ? 1.0 / options_.density : 0.0;
  for (uint32_t i = 0; i < n; ++i) {
    if (filtering && !QvPointVisibilityCheck::isPointVisible(project_, regions_, *container_, i,
                                                             scanLimitBox_ ? limitBox_ : nullptr, containerLimitBox))
      continue;
    if (density) {
      const QvVector3T<double> w = toWorld_ * container_->getPosition(i) - anchor_;
      const std::array<int64_t, 3> key{static_cast<int64_t>(std::floor(w.x * inv)),
                                       static_cast<int64_t>(std::floor(w.y * inv)),
                                       static_cast<int64_t>(std::floor(w.z * inv))};
      if (!cells_.insert(key).second) continue;
    }
    selection_.push_back(i);
  }
  return !selection_.empty();
}

}  // namespace Korveth::Nexmora::Data
