#include "importlibrary/PointCloudFilter.h"

#include "platform/spatialreference/QvSpatialReference.h"
#include "platform/spatialreference/QvSpatialReferenceUtils.h"

namespace Korveth::Nexmora::ImportExport {

using namespace Foundation;

CoordinateReferenceSystemFilter::CoordinateReferenceSystemFilter() = default;
CoordinateReferenceSystemFilter::~CoordinateReferenceSystemFilter() = default;

bool CoordinateReferenceSystemFilter::setCoordinateSystem(const std::wstring& source, const std::wstring& target) {
  const QvSpatialReferenceUtils& utils = QvSpatialReferenceUtils::getInstance();
  if (utils.isValidCoordinateSystem(source) != 100) return false;
  if (!target.empty() && utils.isValidCoordinateSystem(target) != 100) return false;
  std::shared_ptr<const QvSpatialReference> transformation;
  if (!target.empty() && !utils.isSameCoordinateSystem(source, target)) {
    transformation = utils.getCartwellTransformation(source, target);
    if (!transformation) return false;
  }
  source_ = source;
  target_ = target;
  transformation_ = std::move(transformation);
  return true;
}

size_t CoordinateReferenceSystemFilter::transform(QvVector3T<double>* points, size_t count) const {
  if (!transformation_) return count;
  for (size_t i = 0; i < count; ++i) {
    points[i].x /= sourceUnit_;
    points[i].y /= sourceUnit_;
    points[i].z /= sourceUnit_;
  }
  const size_t done = transformation_->transform(points, count, false);
  for (size_t i = 0; i < count; ++i) {
    points[i].x *= targetUnit_;
    points[i].y *= targetUnit_;
    points[i].z *= targetUnit_;
  }
  return done;
}

}  // namespace Korveth::Nexmora::ImportExport
