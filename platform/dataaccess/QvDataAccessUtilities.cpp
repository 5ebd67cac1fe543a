/*
 * Estimates how many points a reading will deliver by extrapolating from a sample of each
 * container instead of reading all of them. The scan's file is mapped first, then hidden scans and
 * containers drop out whole, and each remaining container adds its own share to the total. A plain
 * reading needs only the stored counts; visibility and density each scale that share.
 */
#include "platform/dataaccess/QvDataAccessUtilities.h"

#include "platform/engine/PointCloudProject.h"
#include "platform/engine/QvEngineState.h"
#include "platform/engine/QvPointVisibilityCheck.h"
#include "platform/engine/VoxelTreeRunTime.h"

namespace Korveth::Nexmora::Data {

using Engine::QvPointVisibilityCheck;

bool QvDataAccessUtilities::checkScanFile(std::unique_ptr<Foundation::QvMemoryMapFile>& mapping,
                                          const Engine::VoxelTreeRunTime* scan) {
  if (scan == nullptr || scan->getFileName().empty()) return false;
  // A mapping that is already mapped is kept without comparing it with the scan's file name, so a
  // caller must keep one `mapping` per scan.
  if (mapping != nullptr && mapping->isMapped()) return true;
  // Mapped aside and moved in only on success, so a failed attempt leaves the caller's `mapping`
  // as it was.
  auto file = std::make_unique<Foundation::QvMemoryMapFile>();
  if (!file->createFileHandleOnlyRead(scan->getFileName()) || !file->map()) return false;
  mapping = std::move(file);
  return true;
}

uint64_t QvDataAccessUtilities::estimatePointCount(Engine::PointCloudProject* project, Engine::VoxelTreeRunTime* scan,
                                                   double d, bool visible,
                                                   std::unique_ptr<Foundation::QvMemoryMapFile>& mapping) {
  if (scan == nullptr) return 0;
  if (!checkScanFile(mapping, scan)) return 0;
  Engine::QvEngineState* state = scan->getEngineState();
  const Engine::PointRegionManager* regions = state != nullptr ? &state->getPointRegionManager() : nullptr;
  const Engine::QvLimitBoxFilter* limitBox = state != nullptr ? state->getLimitBoxInGlobalCoordinates() : nullptr;
  bool scanFlag = true;
  if (visible && project != nullptr &&
      !QvPointVisibilityCheck::isScanVisible(project, regions, scan, limitBox, scanFlag))
    return 0;
  const Engine::DensityIteratorAmountEstimator estimator(d);
  uint64_t total = 0;
  for (Engine::VoxelContainer* c : scan->getVoxelContainerList()) {
    bool containerFlag = true;
    if (visible && project != nullptr &&
        !QvPointVisibilityCheck::isVoxelVisible(project, regions, c, scanFlag ? limitBox : nullptr, containerFlag))
      continue;
    const uint64_t n = static_cast<uint32_t>(c->getTotalPointCount());
    // Written as a negation so that a NaN density counts as none.
    if (!(d > 0.0) && !visible) {
      total += n;
      continue;
    }
    const int level = c->getSampleLevel(200);
    const uint64_t m = c->getCumulativeCount(level);
    // Without sample points there is nothing to scale from, and m is the divisor below.
    if (m == 0) continue;
    uint64_t s = m;
    uint64_t estimate = n;
    if (visible) {
      c->makeLoadedLevelWhole();
      const bool loaded = c->isLidar() ? c->loadLidarLODInternal(level, mapping.get(), true)
                                       : c->loadTerrestialLODInternal(level, mapping.get(), true);
      if (!loaded) continue;
      s = 0;
      for (uint32_t i = 0; i < m && i < c->getLoadedPointCount(); ++i)
        if (QvPointVisibilityCheck::isPointVisible(project, regions, *c, i, scanFlag ? limitBox : nullptr,
                                                   containerFlag))
          ++s;
      // The visible share of the sample is applied to the whole container: n = 1000, m = 200 and s
      // = 50 give 250.
      estimate = static_cast<uint64_t>(static_cast<double>(n * s) / static_cast<double>(m));
    }
    if (d > 0.0) {
      // The density amount replaces n as the base: a = 400 with s = 50 of m = 200 visible gives
      // 100.
      const uint64_t a = estimator.getAmount(*c);
      estimate = visible ? static_cast<uint64_t>(static_cast<double>(a * s) / static_cast<double>(m)) : a;
    }
    total += estimate;
  }
  return total;
}

}  // namespace Korveth::Nexmora::Data
