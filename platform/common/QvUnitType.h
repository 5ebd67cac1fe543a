#pragma once
// QvUnitType: the display units of lengths.
#include <cstdint>

namespace Korveth::Nexmora::Foundation {

// Unit types. Metric units have no survey form; each international foot-based
// unit has a US-survey twin.
enum QvUnitType : int32_t {
  QV_UNIT_METER = 0,
  QV_UNIT_CENTIMETER = 1,
  QV_UNIT_MILLIMETER = 2,
  QV_UNIT_KILOMETER = 3,
  QV_UNIT_INCH = 4,
  QV_UNIT_FOOT = 5,
  QV_UNIT_YARD = 6,
  QV_UNIT_MILE = 7,
  QV_UNIT_US_SURVEY_INCH = 14,
  QV_UNIT_US_SURVEY_FOOT = 15,
  QV_UNIT_US_SURVEY_YARD = 16,
  QV_UNIT_US_SURVEY_MILE = 17,
  // Lengths shown in feet and inches (survey, international).
  QV_UNIT_US_SURVEY_FEET_AND_INCH = 101,
  QV_UNIT_FEET_AND_INCH = 102,
};

}  // namespace Korveth::Nexmora::Foundation
