#include "platform/spatialreference/QvSpatialReference.h"

#include <cmath>
#include <mutex>

#include "platform/spatialreference/ProjSupport.h"

namespace Korveth::Nexmora::Foundation {

using ProjSupport::ContextPtr;
using ProjSupport::PjPtr;

struct QvSpatialReference::Impl {
  // The operation is declared after its context so that it is destroyed first.
  ContextPtr context;
  PjPtr operation;
  std::mutex mutex;  // a PROJ object and its context serve one thread at a time
};

QvSpatialReference::QvSpatialReference(std::unique_ptr<Impl> impl, std::wstring source, std::wstring target)
    : impl_(std::move(impl)), source_(std::move(source)), target_(std::move(target)) {}

QvSpatialReference::~QvSpatialReference() = default;

std::unique_ptr<QvSpatialReference> QvSpatialReference::create(std::wstring_view source, std::wstring_view target) {
  auto impl = std::make_unique<Impl>();
  impl->context = ProjSupport::makeContext();
  if (!impl->context) return nullptr;
  PJ_CONTEXT* ctx = impl->context.get();
  // Both texts must be CRSs: PROJ would also join two bare operations.
  const PjPtr from = ProjSupport::createCrs(ctx, source);
  const PjPtr to = from ? ProjSupport::createCrs(ctx, target) : nullptr;
  if (!to) return nullptr;
  PjPtr raw(proj_create_crs_to_crs_from_pj(ctx, from.get(), to.get(), nullptr, nullptr));
  if (!raw) return nullptr;
  impl->operation.reset(proj_normalize_for_visualization(ctx, raw.get()));
  if (!impl->operation) return nullptr;
  return std::unique_ptr<QvSpatialReference>(
      new QvSpatialReference(std::move(impl), std::wstring(source), std::wstring(target)));
}

namespace {

bool isFinite(const QvVector3T<double>& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// One point through the operation; the caller holds the object's lock.
bool transformOne(PJ* operation, QvVector3T<double>& point, PJ_DIRECTION direction) {
  if (!isFinite(point)) return false;
  proj_errno_reset(operation);
  const PJ_COORD out = proj_trans(operation, direction, proj_coord(point.x, point.y, point.z, HUGE_VAL));
  const QvVector3T<double> result(out.xyz.x, out.xyz.y, out.xyz.z);
  if (!isFinite(result) || result.x == HUGE_VAL || result.y == HUGE_VAL) return false;
  point = result;
  return true;
}

}  // namespace

bool QvSpatialReference::transform(QvVector3T<double>& point, bool inverse) const {
  std::lock_guard lock(impl_->mutex);
  return transformOne(impl_->operation.get(), point, inverse ? PJ_INV : PJ_FWD);
}

size_t QvSpatialReference::transform(QvVector3T<double>* points, size_t count, bool inverse) const {
  if (points == nullptr) return 0;
  std::lock_guard lock(impl_->mutex);
  size_t done = 0;
  for (size_t i = 0; i < count; ++i)
    if (transformOne(impl_->operation.get(), points[i], inverse ? PJ_INV : PJ_FWD)) ++done;
  return done;
}

}  // namespace Korveth::Nexmora::Foundation
