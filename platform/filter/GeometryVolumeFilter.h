#pragma once
// The engine's spatial filters.
//
// GeometryVolumeFilter: one clip volume of a kind the document stores -
// rectangle (two prisms), lasso (any number of prisms), plane slab (points
// within `distance` of a plane) or multi-plane (points on the inner side,
// signed distance <= 0, of every plane). A rectangle or lasso holds the
// points of any of its prisms.
//
// MultiPlaneFilter: a convex region as outward planes (the limit box of a
// clip filter): a point is inside when its signed distance to every plane is
// <= 0. No planes: every point is inside.
#include <cstdint>
#include <string>
#include <vector>

#include "document/CqvpElements.h"
#include "platform/filter/FilterNodeRecords.h"
#include "platform/filter/PlaneEquation.h"
#include "platform/filter/SelectionVolumes.h"
#include "QvSpatialFilter.h"

namespace Korveth::Nexmora::Data {

class GeometryVolumeFilter : public QvSpatialFilter {
 public:
  enum GeoVolumeType : int32_t { Extruded = 0 };
  enum class Kind { Rectangle, Lasso, Plane, MultiPlane };

  GeometryVolumeFilter() = default;
  explicit GeometryVolumeFilter(const RectangleGeometryVolumeFilterNode& node);
  explicit GeometryVolumeFilter(const LassoGeometryVolumeFilterNode& node);
  explicit GeometryVolumeFilter(const PlaneGeometryVolumeFilterNode& node);
  explicit GeometryVolumeFilter(const MultiPlaneFilterNode& node);
  static GeometryVolumeFilter rectangle(const tyTriangleSelectionVolume& a, const tyTriangleSelectionVolume& b,
                                        int32_t volumeType = Extruded);
  static GeometryVolumeFilter lasso(std::vector<tyTriangleSelectionVolume> volumes, int32_t volumeType = Extruded);
  static GeometryVolumeFilter plane(const ZuGePlane& plane, double distance, int32_t volumeType = Extruded);
  static GeometryVolumeFilter multiPlane(std::vector<ZuGePlane> planes, int32_t volumeType = Extruded);

  Foundation::QvSharedPtr<QvSpatialFilter> clone() const override;
  void transformBy(const Foundation::QvTransform& transform) override;
  bool contains(const Foundation::QvVector3T<double>& point) const override;

  Kind getKind() const noexcept { return kind_; }
  const std::vector<tyTriangleSelectionVolume>& getVolumes() const noexcept { return volumes_; }
  const ZuGePlane& getPlane() const noexcept { return plane_; }
  double getDistance() const noexcept { return distance_; }
  const std::vector<ZuGePlane>& getPlanes() const noexcept { return planes_; }
  int32_t getVolumeType() const noexcept { return volumeType_; }
  int32_t getOrder() const noexcept { return order_; }
  void setOrder(int32_t order) noexcept { order_ = order; }
  const std::wstring& getId() const noexcept { return id_; }
  void setId(std::wstring id) { id_ = std::move(id); }
  // The "CommonProperties" element the filter's selection was read with
  // (null: none); it moves with nothing and is written back as it stands.
  const SharedElement& getCommonProperties() const noexcept { return commonProperties_; }

  // Writes the filter's selection (rectangle, lasso, plane or multi-plane)
  // into the element, with GeometryVolumeFilterOrder and id, and its
  // "CommonProperties" as read (the defaults when it was read with none).
  void onSave(CqvpGeometryVolumeFilter* element) const;

 private:
  void compile();

  Kind kind_ = Kind::MultiPlane;
  std::vector<tyTriangleSelectionVolume> volumes_;
  ZuGePlane plane_;
  double distance_ = 0.0;
  std::vector<ZuGePlane> planes_;
  int32_t volumeType_ = Extruded;
  int32_t order_ = 0;
  std::wstring id_;
  SharedElement commonProperties_;
  // What contains tests.
  std::vector<InwardPrism> prisms_;
  // The box around every usable prism (empty when there is none), so most
  // points far from the prisms are answered by one box test.
  QvVector3T<double> prismsLo_{1, 1, 1}, prismsHi_{0, 0, 0};
  std::vector<PlaneEquation> equations_;
};

class MultiPlaneFilter : public QvSpatialFilter {
 public:
  MultiPlaneFilter() = default;
  explicit MultiPlaneFilter(const MultiPlaneFilterNode& node);
  ~MultiPlaneFilter() override = default;

  void AddPlane(const ZuGePlane& plane);
  const std::vector<ZuGePlane>& getPlanes() const noexcept { return planes_; }
  int32_t getVolumeType() const noexcept { return volumeType_; }
  void setVolumeType(int32_t type) noexcept { volumeType_ = type; }

  Foundation::QvSharedPtr<QvSpatialFilter> clone() const override;
  void transformBy(const Foundation::QvTransform& transform) override;
  bool contains(const Foundation::QvVector3T<double>& point) const override;
  const std::vector<PlaneEquation>& equations() const noexcept { return equations_; }

  // Writes a "MultiPlaneSelection" with the planes into the element.
  void onSave(CqvpGeometryVolumeFilter* element) const;
  // Writes the planes and volume type into a "MultiPlaneFilter" element.
  void writeTo(CqvpMultiPlaneFilter& element) const;

 private:
  std::vector<ZuGePlane> planes_;
  std::vector<PlaneEquation> equations_;
  int32_t volumeType_ = 0;
};

}  // namespace Korveth::Nexmora::Data
