#pragma once
// Conversions of stored points: grid steps of a container into the scan
// frame, and loaded points into world (D) or global (N = T D) coordinates.
#include <cstdint>

#include "platform/engine/VoxelContainer.h"
#include "platform/engine/VoxelTreeRunTime.h"

namespace Korveth::Nexmora::Engine {

struct VoxelTreeRawPointConverter {
  // cube minimum + steps * quantum.
  static QvVector3T<double> rawPointToScanCoord(const VoxelContainer& container, const uint32_t steps[3]) noexcept {
    const double q = container.getScan() != nullptr ? container.getScan()->getPositionQuantum() : 0.0;
    const QvVector3T<double>& m = container.getEntry().cubeMin;
    return {m.x + steps[0] * q, m.y + steps[1] * q, m.z + steps[2] * q};
  }
  static const QvVector3T<double>& rawPointToScanCoord(const VoxelTerrestialPoint& point) noexcept {
    return point.position;
  }
  static QvVector3T<double> rawPointToWorldCoord(const VoxelTreeRunTime& scan, const QvVector3T<double>& scanPoint) {
    return scan.getScanToWorldTransform() * scanPoint;
  }
  static QvVector3T<double> rawPointToGlobalCoord(const VoxelTreeRunTime& scan, const QvVector3T<double>& scanPoint) {
    return scan.getTransform() * scanPoint;
  }
};

}  // namespace Korveth::Nexmora::Engine
