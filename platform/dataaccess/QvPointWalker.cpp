/*
 * Walks the containers of one scan or of all scans in a project, loading one at a time and
 * selecting the points to deliver. restart() lists the scans and fixes the density grid,
 * beginScan() sets up the state of one scan, and seekFromCursor() advances until
 * loadCurrentContainer() finds a container with something to deliver. Scans and project are held
 * as raw pointers, each paired with a lifetime watch that has to be tested before the pointer is
 * used. Every end of the walk goes through stop().
 */
#include "platform/dataaccess/QvPointWalker.h"

#include <algorithm>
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

QvPointWalker::QvPointWalker(Engine::PointCloudProject* project, Engine::VoxelTreeRunTime* scan, Options options)
    : project_(project), onlyScan_(scan), options_(options) {
  // The watches are taken before restart(), which tests them, and later restarts rely on the same
  // ones.
  if (project_ != nullptr) projectWatch_ = project_->getLifetime().watch();
  if (onlyScan_ != nullptr) onlyScanWatch_ = onlyScan_->getLifetime().watch();
  restart();
}

// Returns false so that callers can end the walk and answer in one statement. The damage flag is
// left alone, so it can still be asked after the end; only restart() clears it.
bool QvPointWalker::stop() noexcept {
  atEnd_ = true;
  scanOk_ = false;
  scan_ = nullptr;
  scanWatch_ = {};
  scans_.clear();
  container_.reset();
  mapping_.close();
  regions_ = nullptr;
  limitBox_ = nullptr;
  return false;
}

namespace {

// Cells finer than this share of the anchor box's largest side are taken as
// that share: finer ones tell apart no two positions a double tells apart,
// and the cell keys of the box's points stay exact integers.
constexpr double kFinestCellsPerExtent = 0x1p52;
// Keys beyond this many cells (points far outside the box) are clamped.
constexpr double kKeyLimit = 0x1p62;

}  // namespace

bool QvPointWalker::restart() {
  stop();
  // Cells taken in an earlier pass would otherwise reject the same points in this one.
  cells_.clear();
  damaged_ = false;
  // The early returns leave the walk at its end, because stop() has set atEnd_ and it is cleared
  // only further down.
  if (project_ != nullptr && !projectWatch_.alive()) return false;
  if (onlyScan_ != nullptr) {
    if (!onlyScanWatch_.alive()) return false;
    scans_.push_back({onlyScan_, onlyScanWatch_});
  } else if (project_ != nullptr) {
    for (Engine::VoxelTreeRunTime* scan : project_->getAllScans())
      scans_.push_back({scan, scan != nullptr ? scan->getLifetime().watch() : Foundation::QvLifetime::Watch()});
  }
  if (options_.density > 0.0) {
    Foundation::QvBox box;
    if (onlyScan_ != nullptr) box = onlyScan_->getTransformedBounds();
    else if (project_ != nullptr) box = project_->getFullBoundingBox();
    if (onlyScan_ != nullptr || project_ != nullptr) anchor_ = box.min;
    const double extent = std::max({box.max.x - box.min.x, box.max.y - box.min.y, box.max.z - box.min.z});
    cellsPerMetre_ = 1.0 / options_.density;
    // A density of 0.1 over an extent of 10 keeps 10 cells per metre; 1e-20 over an extent of 1024
    // is held to 2^42. A flat zero or non-finite extent sets no cap, leaving the clamp in cellOf()
    // as the bound.
    if (std::isfinite(extent) && extent > 0.0)
      cellsPerMetre_ = std::min(cellsPerMetre_, kFinestCellsPerExtent / extent);
  }
  atEnd_ = false;
  scanCursor_ = 0;
  scanOk_ = !scans_.empty() && beginScan();
  return seekFromCursor();
}

// Rounding down keeps cells equally wide across the anchor: at 10 cells per metre 0.37 falls in
// cell 3 and -0.05 in cell -1, where truncation would merge it into cell 0. The clamps come before
// the casts because converting a double outside the int64_t range is undefined.
int64_t QvPointWalker::cellOf(double coordinate) const noexcept {
  const double cell = std::floor(coordinate * cellsPerMetre_);
  if (!(cell > -kKeyLimit)) return static_cast<int64_t>(-kKeyLimit);  // NaN too
  if (!(cell < kKeyLimit)) return static_cast<int64_t>(kKeyLimit);
  return static_cast<int64_t>(cell);
}

bool QvPointWalker::seekFromCursor() {
  for (;;) {
    // scanOk_ is tested first, since scan_ may be null after a failed beginScan(). Rejected
    // containers and scans are passed over here, so a walk that goes on always stands on a loaded
    // container.
    if (scanOk_ && containerCursor_ < scan_->getContainerCount()) {
      if (loadCurrentContainer()) return true;
      ++containerCursor_;
      continue;
    }
    if (++scanCursor_ >= scans_.size()) break;
    scanOk_ = beginScan();
  }
  return stop();
}

bool QvPointWalker::nextContainer() {
  if (atEnd()) return stop();
  ++containerCursor_;
  return seekFromCursor();
}

bool QvPointWalker::beginScan() {
  // scan_ stays null until the watch shows the scan alive, and the mapping is closed because it
  // belongs to the scan before.
  scan_ = nullptr;
  scanWatch_ = scans_[scanCursor_].watch;
  containerCursor_ = 0;
  mapping_.close();
  if (!scanWatch_.alive()) return false;
  scan_ = scans_[scanCursor_].scan;
  const Engine::QvsReader* reader = scan_ != nullptr ? scan_->getReader() : nullptr;
  if (reader == nullptr) return false;
  attributes_ = {reader->hasColour(),         reader->hasIntensity(), reader->hasNormals(),
                 reader->hasClassification(), reader->hasSegments(),  reader->hasTimestamps()};
  // The position in the walk is only a fallback: a single scan that is third in its project gets
  // index 2, not 0.
  scanIndex_ = onlyScan_ != nullptr ? 0 : static_cast<int>(scanCursor_);
  if (project_ != nullptr)
    for (int i = 0; i < project_->getScanCount(); ++i)
      if (project_->getScanAt(i) == scan_) scanIndex_ = i;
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
  // The points go into a container of the walker's own with the same index, so the scan's
  // containers keep their loaded state. The visibility test above comes first to spare reading
  // hidden containers.
  container_ = std::make_unique<VoxelContainer>(scan_, source->getIndex());
  if (!container_->loadAll(mapping_.isMapped() ? &mapping_ : nullptr)) {
    // The file does not give the container's points: they are skipped, and
    // the walk says so.
    damaged_ = true;
    return false;
  }
  const uint32_t n = container_->getLoadedPointCount();
  const bool density = options_.density > 0.0;
  selectionAll_ = !filtering && !density;
  if (selectionAll_) return n > 0;
  selection_.clear();
  selection_.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    // Visibility is tested before the density grid, so a hidden point cannot claim a cell and shut
    // out a visible one.
    if (filtering && !QvPointVisibilityCheck::isPointVisible(project_, regions_, *container_, i,
                                                             scanLimitBox_ ? limitBox_ : nullptr, containerLimitBox))
      continue;
    if (density) {
      const QvVector3T<double> w = toWorld_ * container_->getPosition(i) - anchor_;
      const std::array<int64_t, 3> key{cellOf(w.x), cellOf(w.y), cellOf(w.z)};
      // The set lives across containers and scans, so a cell gives one point in the whole walk,
      // the first to reach it.
      if (!cells_.insert(key).second) continue;
    }
    selection_.push_back(i);
  }
  // A container left without selected points counts as rejected, and the walk moves on to the
  // next.
  return !selection_.empty();
}

}  // namespace Korveth::Nexmora::Data
