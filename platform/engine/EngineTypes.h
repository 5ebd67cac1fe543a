#pragma once
// Small value types of the engine state: the world frame, viewport colours,
// scan-container identifiers and the scan record that project documents carry.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/common/QvTransform.h"
#include "platform/common/QvVector3T.h"
#include "platform/common/QvVector4T.h"

namespace Korveth::Nexmora::Engine {

using Foundation::QvTransform;
using Foundation::QvVector3T;
using Foundation::QvVector4T;

// The world coordinate information of a project: the geo reference g and the
// to-global-from-world transform W. World coordinates are absolute project
// coordinates (as documents store them); global = W * (world - g).
class QvWorldCoordInfo {
 public:
  const QvVector3T<double>& getGeoReference() const noexcept { return geoReference_; }
  void setGeoReference(const QvVector3T<double>& g) noexcept {
    geoReference_ = g;
    worldToGlobal_ = composeWorldToGlobal(toGlobalFromWorld_, geoReference_);
  }
  // W as given, also when it cannot be inverted.
  const QvTransform& getToGlobalFromWorld() const noexcept { return toGlobalFromWorld_; }
  void setToGlobalFromWorld(const QvTransform& w) noexcept {
    toGlobalFromWorld_ = w;
    worldToGlobal_ = composeWorldToGlobal(toGlobalFromWorld_, geoReference_);
  }
  // W when it is finite and invertible (|det| >= 1e-12), else the identity:
  // the form every conversion uses.
  QvTransform getUsableToGlobalFromWorld() const noexcept;
  // T = W * Tr(-g) (kept from the last change of W or g, as every point a
  // measurement shows goes through it), and its inverse.
  QvTransform getWorldToGlobal() const noexcept { return worldToGlobal_; }
  QvTransform getGlobalToWorld() const noexcept;

  static bool isUsableTransform(const QvTransform& t) noexcept;

 private:
  static QvTransform composeWorldToGlobal(const QvTransform& w, const QvVector3T<double>& g) noexcept;

  QvVector3T<double> geoReference_{0, 0, 0};
  QvTransform toGlobalFromWorld_;
  QvTransform worldToGlobal_ = composeWorldToGlobal(toGlobalFromWorld_, geoReference_);
};

// Two RGBA colours (top and bottom of the viewport background).
struct ViewportColor {
  QvVector4T<float> first{0.2f, 0.2f, 0.2f, 1.0f};
  QvVector4T<float> second{0.2f, 0.2f, 0.2f, 1.0f};

  // The legacy background: two greys of 0.2.
  static ViewportColor getDefaultLegacy() noexcept { return ViewportColor(); }
  // The custom default: black over a grey of 0.3.
  static ViewportColor getDefaultCustom() noexcept {
    ViewportColor c;
    c.first = {0.0f, 0.0f, 0.0f, 1.0f};
    c.second = {0.3f, 0.3f, 0.3f, 1.0f};
    return c;
  }
  bool operator==(const ViewportColor& o) const noexcept {
    return first.x == o.first.x && first.y == o.first.y && first.z == o.first.z && first.w == o.first.w &&
           second.x == o.second.x && second.y == o.second.y && second.z == o.second.z && second.w == o.second.w;
  }
};

// Which background colour the viewport shows: the custom one unless the
// legacy background is selected.
class ViewportColorProvider {
 public:
  ViewportColor getActiveColor() const noexcept { return useLegacy_ ? ViewportColor::getDefaultLegacy() : custom_; }
  const ViewportColor& getCustomColor() const noexcept { return custom_; }
  void setCustomColor(const ViewportColor& c) noexcept { custom_ = c; }
  void setUseLegacy(bool legacy) noexcept { useLegacy_ = legacy; }
  bool isUsingLegacy() const noexcept { return useLegacy_; }

 private:
  ViewportColor custom_ = ViewportColor::getDefaultCustom();
  bool useLegacy_ = false;
};

// Identifies one voxel container of one scan.
struct ScanContainerID {
  std::wstring scanId;
  uint32_t containerIndex = 0;
  bool operator==(const ScanContainerID&) const = default;
};

// Names of the point-cloud providers recorded in scan files.
struct QvProviderUtils {
  static std::wstring getProviderName(uint32_t provider);
};

// The record of one scan as a project document keeps it.
struct VoxelTreeNode {
  bool visible = true;
  bool registered = false;
  QvVector4T<float> nodeColor{1.0f, 1.0f, 1.0f, 1.0f};
  bool selected = false;
  QvVector3T<double> position{0, 0, 0};
  QvVector3T<double> rotation{0, 0, 0};  // Euler angles, radians
  QvVector3T<double> scale{1, 1, 1};
  std::wstring nodeName = L"VoxelTreeRunTime";
  std::wstring groupName;
  std::wstring filePath;
  std::wstring relativePath;
  std::wstring id;
  uint64_t pointCount = 0;
  bool hasRGB = false;
  bool hasNormals = true;
  bool hasIntensity = true;
  bool found = false;
  bool normalizeIntensity = false;
  float minIntensity = 1.0f;
  float maxIntensity = 0.0f;
  uint32_t rangeImageWidth = 0;
  uint32_t rangeImageHeight = 0;
  bool isLidar = false;
  std::vector<uint16_t> lidarClasses;
  std::vector<uint16_t> deletedClasses;
};

}  // namespace Korveth::Nexmora::Engine
