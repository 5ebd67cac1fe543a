#pragma once
// QvPolygonPrismFilter: a simple polygon in a plane, swept along the plane's
// normal over a depth range. The plane passes through `origin` with `normal`;
// the polygon's corners are projected onto it. A point is inside when its
// signed depth n . (p - origin) lies in [minDepth, maxDepth] and its
// projection lies inside the polygon (even-odd rule). Either depth may be
// infinite.
#include <vector>

#include "QvSpatialFilter.h"

namespace Korveth::Nexmora::Data {

class KVTHQV_API QvPolygonPrismFilter : public QvSpatialFilter {
 public:
  QvPolygonPrismFilter(const Foundation::QvVector3T<double>& origin, const Foundation::QvVector3T<double>& normal,
                       std::vector<Foundation::QvVector3T<double>> polygon, double minDepth, double maxDepth);

  Foundation::QvSharedPtr<QvSpatialFilter> clone() const override;
  void transformBy(const Foundation::QvTransform& transform) override;
  bool contains(const Foundation::QvVector3T<double>& point) const override;

  const Foundation::QvVector3T<double>& getOrigin() const noexcept { return origin_; }
  // Of unit length.
  const Foundation::QvVector3T<double>& getNormal() const noexcept { return normal_; }
  // The corners, on the plane.
  const std::vector<Foundation::QvVector3T<double>>& getPolygon() const noexcept { return polygon_; }
  double getMinDepth() const noexcept { return minDepth_; }
  double getMaxDepth() const noexcept { return maxDepth_; }
  // Two unit axes spanning the plane, with u x v = normal.
  void getPlaneAxes(Foundation::QvVector3T<double>& u, Foundation::QvVector3T<double>& v) const noexcept;

 private:
  void project();

  Foundation::QvVector3T<double> origin_;
  Foundation::QvVector3T<double> normal_;
  std::vector<Foundation::QvVector3T<double>> polygon_;
  std::vector<Foundation::QvVector3T<double>> flat_;  // (u, v, 0) of each corner
  double minDepth_;
  double maxDepth_;
};

}  // namespace Korveth::Nexmora::Data
