#pragma once
// QvOrientedBoundingBox: a box of a given size placed by a rigid transform.
// The box covers transform x ([0, size.x] x [0, size.y] x [0, size.z]): the
// transform's translation is the box's first corner and its rotation gives
// the directions of the edges.
//
// A default-constructed box is empty: identity transform and size (-1, -1, -1).
// A box is empty when a size component is negative or not a number; a box
// made from an empty QvBox is the default box.
#include <array>
#include <cmath>

#include "platform/common/QvBox.h"
#include "platform/common/QvTransform.h"
#include "platform/common/QvVector3T.h"

namespace Korveth::Nexmora::Foundation {

class QvOrientedBoundingBox {
 public:
  QvOrientedBoundingBox() noexcept = default;
  QvOrientedBoundingBox(const QvTransform& transform, const QvVector3T<double>& size) noexcept
      : transform_(transform), size_(size) {}
  explicit QvOrientedBoundingBox(const QvBox& box) noexcept {
    if (box.isValid()) {
      transform_ = QvTransform(QvRotationMatrix(), box.min);
      size_ = box.size();
    }
  }

  const QvTransform& getTransform() const noexcept { return transform_; }
  const QvVector3T<double>& getSize() const noexcept { return size_; }
  bool isEmpty() const noexcept { return !(size_.x >= 0.0 && size_.y >= 0.0 && size_.z >= 0.0); }

  // The eight corners: corner i takes size.x when bit 0 of i is set, size.y
  // for bit 1 and size.z for bit 2 (corner 0 is the first corner).
  std::array<QvVector3T<double>, 8> getCorners() const noexcept {
    std::array<QvVector3T<double>, 8> corners;
    for (int i = 0; i < 8; ++i) {
      const QvVector3T<double> local{(i & 1) ? size_.x : 0.0, (i & 2) ? size_.y : 0.0, (i & 4) ? size_.z : 0.0};
      corners[i] = transform_ * local;
    }
    return corners;
  }

  bool operator==(const QvOrientedBoundingBox& other) const noexcept {
    return transform_ == other.transform_ && size_ == other.size_;
  }

 private:
  QvTransform transform_;
  QvVector3T<double> size_{-1.0, -1.0, -1.0};
};

}  // namespace Korveth::Nexmora::Foundation
