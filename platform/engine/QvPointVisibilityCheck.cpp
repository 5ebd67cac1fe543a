/*
 * Decides in stages which points a reader sees, and estimates how many points a given density
 * leaves. A reader runs the scan or container test first, with its flag starting as true, then
 * hands the resulting flag to the point test. The box tests may clear that flag but never set it
 * again, so it must be reset before moving on to another scan. The estimator stands apart: it
 * works from a container's counts and cube edge and ignores visibility.
 */
#include "platform/engine/QvPointVisibilityCheck.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/IQvPointClassifier.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/PointRegionManager.h"
#include "platform/engine/VoxelContainer.h"
#include "platform/engine/VoxelTreeRawPointConverter.h"
#include "platform/engine/VoxelTreeRunTime.h"

namespace Korveth::Nexmora::Engine {

namespace {

bool boxVisible(const QvBox& worldBox, const QvLimitBoxFilter* limitBox, bool& testLimitBox) {
  // With no enabled filter the flag keeps its value; isPointVisible checks the filter again, so a
  // flag left true costs no points.
  if (limitBox == nullptr || !limitBox->isEnabled()) return true;
  switch (limitBox->classifyWorldBox(worldBox)) {
    case QvLimitBoxFilter::Overlap::Outside: return false;
    case QvLimitBoxFilter::Overlap::Inside: testLimitBox = false; return true;
    case QvLimitBoxFilter::Overlap::Partial: return true;
  }
  return true;
}

}  // namespace

bool QvPointVisibilityCheck::isScanVisible(const PointCloudProject*, const PointRegionManager*,
                                           const VoxelTreeRunTime* scan, const QvLimitBoxFilter* limitBox,
                                           bool& testLimitBox) {
  if (scan == nullptr || !scan->isVisible()) return false;
  return boxVisible(scan->getTransformedBounds(), limitBox, testLimitBox);
}

bool QvPointVisibilityCheck::isVoxelVisible(const PointCloudProject*, const PointRegionManager*,
                                            const VoxelContainer* container, const QvLimitBoxFilter* limitBox,
                                            bool& testLimitBox) {
  if (container == nullptr) return false;
  if (container->getScan() != nullptr && !container->getScan()->isVisible()) return false;
  return boxVisible(container->getWorldBounds(), limitBox, testLimitBox);
}

bool QvPointVisibilityCheck::isPointVisible(const PointCloudProject* project, const PointRegionManager* regions,
                                            const VoxelContainer& container, uint32_t i,
                                            const QvLimitBoxFilter* limitBox, bool testLimitBox) {
  if (project == nullptr) return true;
  const QvVector3T<double>& position = container.getPosition(i);
  const VoxelTreeRunTime* scan = container.getScan();
  // A light-weight project skips the flag and region tests, while the class, spatial-filter and
  // limit-box tests below still apply.
  if (!project->isLightWeight()) {
    if ((container.getPointFlags(i) & (kPointClipped | kPointFiltered | kPointDeleted)) != 0) return false;
    if (!RegionVisibility::isRegionVisible(container.getRegionIndex(i), regions)) return false;
  }
  if (scan != nullptr && scan->isLidarData() && scan->isClassificationDeleted(container.getClassification(i)))
    return false;
  if (scan != nullptr && scan->getAmountOfSpatialFilters() != 0 && scan->testPointOnFilters(position) == 1)
    return false;
  // The limit-box test needs the scan's transform to bring the raw position into world
  // coordinates, so a container without a scan skips it. The spatial filters above take the raw
  // position.
  if (testLimitBox && limitBox != nullptr && limitBox->enabled != 0 && scan != nullptr &&
      limitBox->checkPoint(VoxelTreeRawPointConverter::rawPointToWorldCoord(*scan, position)) == 1)
    return false;
  return true;
}

uint64_t DensityIteratorAmountEstimator::getAmount(const VoxelContainer& c) const noexcept {
  const uint64_t n = static_cast<uint32_t>(c.getTotalPointCount());
  const int levels = c.getLevelCount();
  // A zero, negative or NaN d returns all n points; a positive infinite d returns 0.
  if (n == 0 || levels <= 0 || !(d_ > 0.0) || !std::isfinite(d_)) return d_ > 0.0 ? 0 : n;
  const double edge = c.getEntry().edge;
  // Grid levels: 0 .. levels - 2 (the last level holds the rest).
  const int grids = levels - 1;
  auto cellEdge = [&](int l) { return edge / std::ldexp(1.0, l + 2); };
  auto cells = [&](int l) { return static_cast<double>(c.getCumulativeCount(l)); };
  double amount;
  if (grids <= 0) {
    // A container too small to have grid levels: its points are the cells
    // of the finest grid that still holds them all.
    amount = static_cast<double>(n) * std::min(1.0, std::pow(cellEdge(0) / d_, 2.0));
  } else if (d_ >= cellEdge(0)) {
    // With 100 cells of edge 4, a d of 8 gives 100 * (4 / 8)^2 = 25.
    amount = cells(0) * std::pow(cellEdge(0) / d_, 2.0);
  } else if (d_ <= cellEdge(grids - 1)) {
    amount = cells(grids - 1) * std::pow(cellEdge(grids - 1) / d_, 2.0);
  } else {
    // With edges 4, 2, 1 and d = 3, l stays 0 and t = log2(4 / 3), about 0.415; counts of 100 and
    // 400 then give about 178.
    int l = 0;
    while (l + 1 < grids && cellEdge(l + 1) > d_) ++l;
    // cellEdge(l) > d >= cellEdge(l + 1): geometric interpolation.
    const double t = std::log2(cellEdge(l) / d_);
    // The floor of 1 keeps b / a from dividing by zero.
    const double a = std::max(1.0, cells(l)), b = std::max(1.0, cells(l + 1));
    amount = a * std::pow(b / a, t);
  }
  amount = std::clamp(amount, 1.0, static_cast<double>(n));
  return static_cast<uint64_t>(amount + 0.5);
}

}  // namespace Korveth::Nexmora::Engine
