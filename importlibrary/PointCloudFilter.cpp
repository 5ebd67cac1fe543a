/*
 * Sets up a coordinate transform and applies it to arrays of points in place. Setup validates the
 * systems, obtains the transformation and the unit factors, and stores them only once nothing can
 * be rejected any more; the transform then reads that stored state without changing it.
 */
#include "importlibrary/PointCloudFilter.h"

#include "platform/common/QvCode.h"
#include "platform/spatialreference/QvSpatialReference.h"
#include "platform/spatialreference/QvSpatialReferenceUtils.h"

namespace Korveth::Nexmora::ImportExport {

using namespace Foundation;

CoordinateReferenceSystemFilter::CoordinateReferenceSystemFilter() = default;
CoordinateReferenceSystemFilter::~CoordinateReferenceSystemFilter() = default;

bool CoordinateReferenceSystemFilter::setCoordinateSystem(const std::wstring& source, const std::wstring& target) {
  const QvSpatialReferenceUtils& utils = QvSpatialReferenceUtils::getInstance();
  // The early returns all come before the members are assigned, so a rejected pair leaves the
  // previous setup in force.
  if (utils.isValidCoordinateSystem(source) != 100) return false;
  if (!target.empty() && utils.isValidCoordinateSystem(target) != 100) return false;
  std::shared_ptr<const QvSpatialReference> transformation;
  if (!target.empty() && !utils.isSameCoordinateSystem(source, target)) {
    transformation = utils.getCartwellTransformation(source, target);
    if (!transformation) return false;
  }
  double sourceUnit = 1.0, targetUnit = 1.0, sourceVertical = 1.0, targetVertical = 1.0;
  if (transformation) {
    bool projected = false, linear = false;
    utils.getCoordinateSystemInfo(source, projected, linear, sourceUnit);
    utils.getCoordinateSystemInfo(target, projected, linear, targetUnit);
    // Heights are scaled by both vertical units or by neither: if one lookup fails, a factor
    // already obtained goes back to 1.
    if (utils.getVerticalUnitScale(source, sourceVertical) != QV_SUCCESS ||
        utils.getVerticalUnitScale(target, targetVertical) != QV_SUCCESS)
      sourceVertical = targetVertical = 1.0;
  }
  source_ = source;
  target_ = target;
  transformation_ = std::move(transformation);
  sourceUnit_ = sourceUnit;
  targetUnit_ = targetUnit;
  sourceVerticalUnit_ = sourceVertical;
  targetVerticalUnit_ = targetVertical;
  return true;
}

size_t CoordinateReferenceSystemFilter::transform(QvVector3T<double>* points, size_t count) const {
  if (!transformation_) return count;
  // Dividing by metres per unit gives source units: with 0.3048, an x of 30.48 becomes 100.
  for (size_t i = 0; i < count; ++i) {
    points[i].x /= sourceUnit_;
    points[i].y /= sourceUnit_;
    points[i].z /= sourceVerticalUnit_;
  }
  const size_t done = transformation_->transform(points, count, false);
  // The count of successes does not tell which points failed, so scaling back covers the whole
  // array.
  for (size_t i = 0; i < count; ++i) {
    points[i].x *= targetUnit_;
    points[i].y *= targetUnit_;
    points[i].z *= targetVerticalUnit_;
  }
  return done;
}

}  // namespace Korveth::Nexmora::ImportExport
