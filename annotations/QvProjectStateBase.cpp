/*
 * Holds one project's unit settings apart from the process-wide ones: construction copies them
 * from the unit service, the setters change only that copy, and applyUnitsToService is the one
 * step that writes it back. Each setter returns early on an equal value, so storing the same units
 * again does not mark the world dirty.
 */
#include "annotations/QvProjectStateBase.h"

#include "platform/common/QvUnitService.h"

namespace Korveth::Nexmora::Data {

using Foundation::QvUnitService;

QvProjectStateBase::QvProjectStateBase()
    : unitType_(QvUnitService::getUnitType()),
      unitPrecision_(QvUnitService::getUnitPrecision()),
      unitAdapted_(QvUnitService::getUnitAdapted()) {}

void QvProjectStateBase::setUnitType(Foundation::QvUnitType type) noexcept {
  if (type == unitType_) return;
  unitType_ = type;
  setWorldDirty(true);
}

void QvProjectStateBase::setUnitPrecision(int32_t precision) noexcept {
  if (precision == unitPrecision_) return;
  unitPrecision_ = precision;
  setWorldDirty(true);
}

void QvProjectStateBase::setUnitAdapted(bool adapted) noexcept {
  if (adapted == unitAdapted_) return;
  unitAdapted_ = adapted;
  setWorldDirty(true);
}

void QvProjectStateBase::applyUnitsToService() const noexcept {
  QvUnitService::setUnitType(unitType_);
  QvUnitService::setUnitPrecision(unitPrecision_);
  QvUnitService::setUnitAdapted(unitAdapted_);
}

}  // namespace Korveth::Nexmora::Data
