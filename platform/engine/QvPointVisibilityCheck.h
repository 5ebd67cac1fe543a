#pragma once
// Visibility of scans, containers and points for "visible points only"
// reading: a hidden scan shows nothing; a box wholly outside an enabled
// limit-box filter shows nothing, and one wholly inside clears the caller's
// flag so that its points need no limit-box test. Points are refused when
// flagged (clipped, filtered, deleted) or in a hidden region (unless the
// project is light weight), of a deleted class, outside a temporary spatial
// filter, or outside the limit box.
#include <cstdint>

#include "platform/engine/QvLimitBoxFilter.h"

namespace Korveth::Nexmora::Engine {

class PointCloudProject;
class PointRegionManager;
class VoxelTreeRunTime;
class VoxelContainer;

struct QvPointVisibilityCheck {
  static bool isScanVisible(const PointCloudProject* project, const PointRegionManager* regions,
                            const VoxelTreeRunTime* scan, const QvLimitBoxFilter* limitBox, bool& testLimitBox);
  static bool isVoxelVisible(const PointCloudProject* project, const PointRegionManager* regions,
                             const VoxelContainer* container, const QvLimitBoxFilter* limitBox, bool& testLimitBox);
  // Whether loaded point `i` of the container counts. Without a project every
  // point counts.
  static bool isPointVisible(const PointCloudProject* project, const PointRegionManager* regions,
                             const VoxelContainer& container, uint32_t i, const QvLimitBoxFilter* limitBox,
                             bool testLimitBox);
};

// The number of points a density reading with cell edge d would keep in a
// container, estimated from its level counts: level L (all but the last)
// holds one point per occupied cell of edge e_L = cube edge / 2^(L+2), so
// the count of cells of edge d is interpolated (log-linearly in the edge)
// between the two levels whose edges bracket d; beyond the coarsest or the
// finest grid it scales with the square of the edge ratio (scans sample
// surfaces). The amount is at least 1 and never exceeds the container's
// points; a container without points gives 0, a d of 0 or less all points.
class DensityIteratorAmountEstimator {
 public:
  explicit DensityIteratorAmountEstimator(double d) noexcept : d_(d) {}
  double getDensity() const noexcept { return d_; }
  uint64_t getAmount(const VoxelContainer& container) const noexcept;

 private:
  double d_;
};

}  // namespace Korveth::Nexmora::Engine
