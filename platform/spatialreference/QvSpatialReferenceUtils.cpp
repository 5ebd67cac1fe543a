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

namespace {

bool equivalent(PJ_CONTEXT* ctx, const PJ* a, const PJ* b) {
  return proj_is_equivalent_to_with_ctx(ctx, a, b, PJ_COMP_EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS) != 0;
}

}  // namespace

bool QvSpatialReferenceUtils::isSameCoordinateSystem(std::wstring_view a, std::wstring_view b) const {
  PJ_CONTEXT* ctx = ProjSupport::threadContext();
  const auto crsA = ProjSupport::createCrs(ctx, a);
  const auto crsB = crsA ? ProjSupport::createCrs(ctx, b) : nullptr;
  return crsB && equivalent(ctx, crsA.get(), crsB.get());
}

std::shared_ptr<const QvSpatialReference> QvSpatialReferenceUtils::getCartwellTransformation(
    std::wstring_view source, std::wstring_view target) const {
  PJ_CONTEXT* ctx = ProjSupport::threadContext();
  const auto from = ProjSupport::createCrs(ctx, source);
  const auto to = from ? ProjSupport::createCrs(ctx, target) : nullptr;
  if (!to || equivalent(ctx, from.get(), to.get())) return nullptr;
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
