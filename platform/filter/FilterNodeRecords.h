#pragma once
// The records of a clip node's filters as the project document describes
// them: a limit box as a list of planes, and the rectangle, lasso and plane
// geometry-volume filters (the multi-plane filter is a MultiPlaneFilterNode).
#include <cstdint>
#include <string>
#include <vector>

#include "geometry/GePlane.h"
#include "platform/filter/SelectionVolumes.h"

namespace Korveth::Nexmora::Data {

struct MultiPlaneFilterNode {
  std::vector<ZuGePlane> planes;
  int32_t order = 0;
  std::wstring id;
  int32_t volumeType = 0;
};

struct RectangleGeometryVolumeFilterNode {
  std::array<tyTriangleSelectionVolume, 2> volumes;
  int32_t order = 0;
  std::wstring id;
  int32_t volumeType = 0;
};

struct LassoGeometryVolumeFilterNode {
  int32_t volumeCount = 0;
  std::vector<tyTriangleSelectionVolume> volumes;
  int32_t order = 0;
  std::wstring id;
  int32_t volumeType = 0;
};

struct PlaneGeometryVolumeFilterNode {
  ZuGePlane plane;
  double distance = 0.0;
  int32_t order = 0;
  std::wstring id;
  int32_t volumeType = 0;
};

}  // namespace Korveth::Nexmora::Data
