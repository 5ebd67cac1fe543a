#pragma once
// QvCylinder: a right circular cylinder by a point on its axis (the origin),
// the direction of its axis of symmetry and its radius. The axis is kept as
// given; callers that need a unit axis normalise it themselves.
#include "platform/common/QvVector3T.h"

namespace Korveth::Nexmora::Foundation {

class QvCylinder {
 public:
  constexpr QvCylinder() noexcept = default;
  constexpr QvCylinder(const QvVector3T<double>& origin, const QvVector3T<double>& axis, double radius) noexcept
      : origin_(origin), axis_(axis), radius_(radius) {}

  constexpr const QvVector3T<double>& getOrigin() const noexcept { return origin_; }
  constexpr const QvVector3T<double>& getAxisOfSymmetry() const noexcept { return axis_; }
  constexpr double getRadius() const noexcept { return radius_; }
  constexpr void setOrigin(const QvVector3T<double>& origin) noexcept { origin_ = origin; }
  constexpr void setAxisOfSymmetry(const QvVector3T<double>& axis) noexcept { axis_ = axis; }
  constexpr void setRadius(double radius) noexcept { radius_ = radius; }

  constexpr bool operator==(const QvCylinder& o) const noexcept {
    return origin_.x == o.origin_.x && origin_.y == o.origin_.y && origin_.z == o.origin_.z && axis_.x == o.axis_.x &&
           axis_.y == o.axis_.y && axis_.z == o.axis_.z && radius_ == o.radius_;
  }

 private:
  QvVector3T<double> origin_{};
  QvVector3T<double> axis_{0.0, 0.0, 1.0};
  double radius_ = 0.0;
};

}  // namespace Korveth::Nexmora::Foundation
