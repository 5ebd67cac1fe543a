#pragma once
// QvBoxFilter: an oriented box. The box is [-h, h] on each axis of its own
// frame; `boxToFrame` places that frame in the filter's frame. A point is
// inside when it lies in the box, faces included.
#include "QvSpatialFilter.h"

namespace Korveth::Nexmora::Data {

class KVTHQV_API QvBoxFilter : public QvSpatialFilter {
 public:
  QvBoxFilter(const Foundation::QvTransform& boxToFrame, const Foundation::QvVector3T<double>& halfExtent);
  // The axis-aligned box from `minimum` to `maximum`.
  QvBoxFilter(const Foundation::QvVector3T<double>& minimum, const Foundation::QvVector3T<double>& maximum);

  Foundation::QvSharedPtr<QvSpatialFilter> clone() const override;
  void transformBy(const Foundation::QvTransform& transform) override;
  bool contains(const Foundation::QvVector3T<double>& point) const override;

  const Foundation::QvTransform& getBoxTransform() const noexcept { return boxToFrame_; }
  const Foundation::QvVector3T<double>& getHalfExtent() const noexcept { return half_; }

 private:
  Foundation::QvTransform boxToFrame_;
  Foundation::QvTransform frameToBox_;
  Foundation::QvVector3T<double> half_;
};

}  // namespace Korveth::Nexmora::Data
