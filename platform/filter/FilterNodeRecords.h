#pragma once
// The records of a clip node's filters as the project document describes
// them: a limit box as a list of planes, and the rectangle, lasso and plane
// geometry-volume filters (the multi-plane filter is a MultiPlaneFilterNode).
//
// A filter also carries the "CommonProperties" element its selection had in
// the document, as a copy that copies of the record share (it is never
// changed); null when it had none, and the writer then writes the defaults.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "document/CxmlElement.h"
#include "geometry/GePlane.h"
#include "platform/filter/SelectionVolumes.h"

namespace Korveth::Nexmora::Data {

using SharedElement = std::shared_ptr<const CxmlElement>;

// A shared deep copy of the element; null when memory ran out.
inline SharedElement shareElementCopy(const CxmlElement& element) noexcept {
  CxmlElement* copy = cxmlDeepCopy(element);
  if (copy == nullptr) return nullptr;
  try {
    return SharedElement(copy);
  } catch (...) {  // the shared count could not be allocated (the copy is deleted)
    return nullptr;
  }
}

struct MultiPlaneFilterNode {
  std::vector<ZuGePlane> planes;
  int32_t order = 0;
  std::wstring id;
  int32_t volumeType = 0;
  SharedElement commonProperties;
};

struct RectangleGeometryVolumeFilterNode {
  std::array<tyTriangleSelectionVolume, 2> volumes;
  int32_t order = 0;
  std::wstring id;
  int32_t volumeType = 0;
  SharedElement commonProperties;
};

struct LassoGeometryVolumeFilterNode {
  int32_t volumeCount = 0;
  std::vector<tyTriangleSelectionVolume> volumes;
  int32_t order = 0;
  std::wstring id;
  int32_t volumeType = 0;
  SharedElement commonProperties;
};

struct PlaneGeometryVolumeFilterNode {
  ZuGePlane plane;
  double distance = 0.0;
  int32_t order = 0;
  std::wstring id;
  int32_t volumeType = 0;
  SharedElement commonProperties;
};

}  // namespace Korveth::Nexmora::Data
