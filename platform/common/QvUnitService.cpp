#include "platform/common/QvUnitService.h"

#include <atomic>

namespace Korveth::Nexmora::Foundation {

namespace {

std::atomic<int32_t> gUnitType{QV_UNIT_METER};
std::atomic<int32_t> gUnitPrecision{-1};
std::atomic<bool> gUnitAdapted{true};

constexpr double kFoot = 0.3048;
constexpr double kUsSurveyFoot = 1200.0 / 3937.0;

struct UnitEntry {
  QvUnitType type;
  QvUnitType international;  // the type itself for a non-survey unit
  QvUnitType usSurvey;       // the type itself for a unit without a survey twin
  double metres;             // per unit
};

// One row per unit type; a survey unit names its international twin and
// itself as survey form, an international unit names itself and its twin.
constexpr UnitEntry kUnits[] = {
    {QV_UNIT_METER, QV_UNIT_METER, QV_UNIT_METER, 1.0},
    {QV_UNIT_CENTIMETER, QV_UNIT_CENTIMETER, QV_UNIT_CENTIMETER, 0.01},
    {QV_UNIT_MILLIMETER, QV_UNIT_MILLIMETER, QV_UNIT_MILLIMETER, 0.001},
    {QV_UNIT_KILOMETER, QV_UNIT_KILOMETER, QV_UNIT_KILOMETER, 1000.0},
    {QV_UNIT_INCH, QV_UNIT_INCH, QV_UNIT_US_SURVEY_INCH, kFoot / 12.0},
    {QV_UNIT_FOOT, QV_UNIT_FOOT, QV_UNIT_US_SURVEY_FOOT, kFoot},
    {QV_UNIT_YARD, QV_UNIT_YARD, QV_UNIT_US_SURVEY_YARD, kFoot * 3.0},
    {QV_UNIT_MILE, QV_UNIT_MILE, QV_UNIT_US_SURVEY_MILE, kFoot * 5280.0},
    {QV_UNIT_FEET_AND_INCH, QV_UNIT_FEET_AND_INCH, QV_UNIT_US_SURVEY_FEET_AND_INCH, kFoot},
    {QV_UNIT_US_SURVEY_INCH, QV_UNIT_INCH, QV_UNIT_US_SURVEY_INCH, kUsSurveyFoot / 12.0},
    {QV_UNIT_US_SURVEY_FOOT, QV_UNIT_FOOT, QV_UNIT_US_SURVEY_FOOT, kUsSurveyFoot},
    {QV_UNIT_US_SURVEY_YARD, QV_UNIT_YARD, QV_UNIT_US_SURVEY_YARD, kUsSurveyFoot * 3.0},
    {QV_UNIT_US_SURVEY_MILE, QV_UNIT_MILE, QV_UNIT_US_SURVEY_MILE, kUsSurveyFoot * 5280.0},
    {QV_UNIT_US_SURVEY_FEET_AND_INCH, QV_UNIT_FEET_AND_INCH, QV_UNIT_US_SURVEY_FEET_AND_INCH, kUsSurveyFoot},
};

const UnitEntry* findUnit(QvUnitType type) noexcept {
  for (const UnitEntry& e : kUnits)
    if (e.type == type) return &e;
  return nullptr;
}

}  // namespace

QvUnitType QvUnitService::getUnitType() noexcept {
  return static_cast<QvUnitType>(gUnitType.load(std::memory_order_relaxed));
}
void QvUnitService::setUnitType(const QvUnitType& type) noexcept { gUnitType.store(type, std::memory_order_relaxed); }
int32_t QvUnitService::getUnitPrecision() noexcept { return gUnitPrecision.load(std::memory_order_relaxed); }
void QvUnitService::setUnitPrecision(int32_t precision) noexcept {
  gUnitPrecision.store(precision, std::memory_order_relaxed);
}
bool QvUnitService::getUnitAdapted() noexcept { return gUnitAdapted.load(std::memory_order_relaxed); }
void QvUnitService::setUnitAdapted(bool adapted) noexcept { gUnitAdapted.store(adapted, std::memory_order_relaxed); }

bool QvUnitService::getInternationalUnitType(QvUnitType type, bool& surveyMode, QvUnitType& international) noexcept {
  const UnitEntry* e = findUnit(type);
  if (e == nullptr) {
    surveyMode = false;
    international = type;
    return false;
  }
  // A unit without a survey twin is its own survey form, but it is not a
  // survey unit.
  surveyMode = e->international != e->type;
  international = e->international;
  return true;
}

bool QvUnitService::getUSUnitType(QvUnitType type, bool survey, QvUnitType& us) noexcept {
  const UnitEntry* e = findUnit(type);
  if (e == nullptr) {
    us = type;
    return false;
  }
  us = survey ? e->usSurvey : e->international;
  return true;
}

void QvUnitService::unitTypeToDocument(QvUnitType type, int32_t& value, bool& surveyMode) noexcept {
  QvUnitType international = type;
  getInternationalUnitType(type, surveyMode, international);
  QvUnitType us = international;
  getUSUnitType(international, true, us);
  value = us;
}

QvUnitType QvUnitService::unitTypeFromDocument(int32_t value, int32_t surveyMode) noexcept {
  const auto stored = static_cast<QvUnitType>(value);
  if (surveyMode != 0) return stored;
  bool survey = false;
  QvUnitType international = stored;
  getInternationalUnitType(stored, survey, international);
  return international;
}

double QvUnitService::getUnitScale(QvUnitType type) noexcept {
  const UnitEntry* e = findUnit(type);
  return e != nullptr ? e->metres : 1.0;
}

bool QvUnitService::isKnownUnitType(QvUnitType type) noexcept { return findUnit(type) != nullptr; }

}  // namespace Korveth::Nexmora::Foundation
