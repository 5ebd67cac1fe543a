#pragma once
// Helpers of point access: the scan-file mapping a scan handle keeps, and the
// point-count estimate of a reading (all points, visible ones, by density).
#include <cstdint>
#include <memory>

#include "platform/common/QvMemoryMapFile.h"

namespace Korveth::Nexmora::Engine {
class PointCloudProject;
class VoxelTreeRunTime;
}  // namespace Korveth::Nexmora::Engine

namespace Korveth::Nexmora::Data {

struct QvDataAccessUtilities {
  // Maps the scan's file into `mapping` the first time and keeps it; false
  // without a scan or file, or when the file cannot be mapped.
  static bool checkScanFile(std::unique_ptr<Foundation::QvMemoryMapFile>& mapping,
                            const Engine::VoxelTreeRunTime* scan);

  // How many points a reading of the scan would deliver: every container's
  // count for plain readings; otherwise from the points of each container's
  // sample level (the first whose levels hold 200 points, else its last),
  // which are loaded into the scan's containers, tested, and scaled up.
  // `density` is the cell edge (0 or less: none).
  static uint64_t estimatePointCount(Engine::PointCloudProject* project, Engine::VoxelTreeRunTime* scan, double density,
                                     bool visibleOnly, std::unique_ptr<Foundation::QvMemoryMapFile>& mapping);
};

}  // namespace Korveth::Nexmora::Data
