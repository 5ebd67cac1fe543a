#pragma once
// QvSphereFilter: a ball; a point is inside when its distance to the centre
// is at most the radius. Moving the filter moves its centre.
#include "QvSpatialFilter.h"

namespace Korveth::Nexmora::Data {

class KVTHQV_API QvSphereFilter : public QvSpatialFilter {
 public:
  QvSphereFilter(const Foundation::QvVector3T<double>& center, double radius) noexcept
      : center_(center), radius_(radius) {}

  Foundation::QvSharedPtr<QvSpatialFilter> clone() const override;
  void transformBy(const Foundation::QvTransform& transform) override;
  bool contains(const Foundation::QvVector3T<double>& point) const override;

  const Foundation::QvVector3T<double>& getCenter() const noexcept { return center_; }
  double getRadius() const noexcept { return radius_; }

 private:
  Foundation::QvVector3T<double> center_;
  double radius_;
};

}  // namespace Korveth::Nexmora::Data
