#pragma once
// QvConvexFilter: the intersection of half-spaces given by outward planes
// n . p + d = 0: a point is inside when n . p + d <= 0 for every plane.
// Normals need not be of unit length. No planes: every point is inside.
#include <vector>

#include "QvSpatialFilter.h"

namespace Korveth::Nexmora::Data {

class KVTHQV_API QvConvexFilter : public QvSpatialFilter {
 public:
  struct Plane {
    Foundation::QvVector3T<double> normal;
    double d = 0.0;
  };

  QvConvexFilter() = default;
  explicit QvConvexFilter(std::vector<Plane> planes) : planes_(std::move(planes)) {}
  void addPlane(const Foundation::QvVector3T<double>& normal, double d) { planes_.push_back({normal, d}); }

  Foundation::QvSharedPtr<QvSpatialFilter> clone() const override;
  void transformBy(const Foundation::QvTransform& transform) override;
  bool contains(const Foundation::QvVector3T<double>& point) const override;

  const std::vector<Plane>& getPlanes() const noexcept { return planes_; }

 private:
  std::vector<Plane> planes_;
};

}  // namespace Korveth::Nexmora::Data
