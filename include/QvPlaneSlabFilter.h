#pragma once
// QvPlaneSlabFilter: the points within `halfThickness` of a plane (through
// `point`, with `normal`), boundary included.
#include "QvSpatialFilter.h"

namespace Korveth::Nexmora::Data {

class KVTHQV_API QvPlaneSlabFilter : public QvSpatialFilter {
 public:
  QvPlaneSlabFilter(const Foundation::QvVector3T<double>& point, const Foundation::QvVector3T<double>& normal,
                    double halfThickness) noexcept;

  Foundation::QvSharedPtr<QvSpatialFilter> clone() const override;
  void transformBy(const Foundation::QvTransform& transform) override;
  bool contains(const Foundation::QvVector3T<double>& point) const override;

  const Foundation::QvVector3T<double>& getPoint() const noexcept { return point_; }
  // Of unit length.
  const Foundation::QvVector3T<double>& getNormal() const noexcept { return normal_; }
  double getHalfThickness() const noexcept { return halfThickness_; }

 private:
  Foundation::QvVector3T<double> point_;
  Foundation::QvVector3T<double> normal_;
  double halfThickness_;
};

}  // namespace Korveth::Nexmora::Data
