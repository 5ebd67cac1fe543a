#pragma once
// IQvPointClassifier: decides the deleted, clipped and filtered flags of the
// points of a container as its levels load. The project holds one (the
// selection machinery installs it); without one every flag is clear.
#include <cstdint>

#include "platform/common/QvVector3T.h"

namespace Korveth::Nexmora::Engine {

class VoxelTreeRunTime;
class VoxelContainer;

enum VoxelPointFlag : uint8_t {
  kPointDeleted = 1,
  kPointClipped = 2,
  kPointFiltered = 4,
};

class IQvPointClassifier {
 public:
  virtual ~IQvPointClassifier() = default;
  // The flags of one point: `indexInContainer` counts in file order,
  // `scanPoint` is the point in the scan's own frame.
  virtual uint8_t classify(const VoxelTreeRunTime& scan, const VoxelContainer& container, uint32_t indexInContainer,
                           const Foundation::QvVector3T<double>& scanPoint) const = 0;
  // The flags of the points begin..end-1 of the container (scanPoints and
  // flags indexed like indexInContainer). The default classifies point by
  // point; a classifier may resolve what depends on the scan once.
  virtual void classifyRange(const VoxelTreeRunTime& scan, const VoxelContainer& container, uint32_t begin,
                             uint32_t end, const Foundation::QvVector3T<double>* scanPoints, uint8_t* flags) const {
    for (uint32_t k = begin; k < end; ++k) flags[k] = classify(scan, container, k, scanPoints[k]);
  }
};

}  // namespace Korveth::Nexmora::Engine
