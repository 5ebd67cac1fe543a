#include "platform/spatialreference/QvSpatialReferenceUtils.h"

#include "platform/common/QvCode.h"
#include "platform/spatialreference/ProjSupport.h"

namespace Korveth::Nexmora::Foundation {

QvSpatialReferenceUtils& QvSpatialReferenceUtils::getInstance() {
  static QvSpatialReferenceUtils instance;
  return instance;
}

int QvSpatialReferenceUtils::isValidCoordinateSystem(std::wstring_view text) const {
  return ProjSupport::createCrs(ProjSupport::threadContext(), text) ? QV_SUCCESS : QV_FAILURE;
}

bool QvSpatialReferenceUtils::isSameCoordinateSystem(std::wstring_view a, std::wstring_view b) const {
  PJ_CONTEXT* ctx = ProjSupport::threadContext();
  const auto crsA = ProjSupport::createCrs(ctx, a);
  const auto crsB = ProjSupport::createCrs(ctx, b);
  return crsA && crsB &&
         proj_is_equivalent_to_with_ctx(ctx, crsA.get(), crsB.get(), PJ_COMP_EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS);
}

std::shared_ptr<const QvSpatialReference> QvSpatialReferenceUtils::getCartwellTransformation(
    std::wstring_view source, std::wstring_view target) const {
  if (isValidCoordinateSystem(source) != QV_SUCCESS || isValidCoordinateSystem(target) != QV_SUCCESS) return nullptr;
  if (isSameCoordinateSystem(source, target)) return nullptr;
  return QvSpatialReference::create(source, target);
}

std::shared_ptr<const QvSpatialReference> QvCartwellTransformationCache::get(std::wstring_view source,
                                                                             std::wstring_view target) {
  std::lock_guard lock(mutex_);
  if (!made_ || source != source_ || target != target_) {
    transformation_ = QvSpatialReferenceUtils::getInstance().getCartwellTransformation(source, target);
    source_ = source;
    target_ = target;
    made_ = true;
  }
  return transformation_;
}

void QvCartwellTransformationCache::clear() {
  std::lock_guard lock(mutex_);
  made_ = false;
  source_.clear();
  target_.clear();
  transformation_.reset();
}

}  // namespace Korveth::Nexmora::Foundation
