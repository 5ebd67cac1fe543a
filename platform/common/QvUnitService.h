#pragma once
// QvUnitService: the process-wide display units of lengths (unit type,
// precision, and whether lengths adapt their unit to their size), shared by
// every project of the process, and the mapping between a unit type and its
// international or US-survey form that project documents store.
//
// A document stores a unit type as a pair ("UnitType" Value, IsSurveyMode):
// the writer takes the type's international form i and the survey flag s
// (getInternationalUnitType), then writes Value = the US-survey form of i
// (getUSUnitType) and IsSurveyMode = s. The reader keeps Value when the flag
// is set and maps it back to its international form otherwise
// (unitTypeFromDocument). For every unit type u, unit types outside the table
// included, reading what the writer writes gives u back.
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

class QvUnitService {
 public:
  QvUnitService() = delete;

  // ---- process-wide settings (safe from any thread) ----
  // Metres by default.
  static QvUnitType getUnitType() noexcept;
  static void setUnitType(const QvUnitType& type) noexcept;
  // Decimal places of displayed lengths; -1 (the default) lets each display
  // choose its own.
  static int32_t getUnitPrecision() noexcept;
  static void setUnitPrecision(int32_t precision) noexcept;
  // Whether displayed lengths adapt their unit to their size (true by default).
  static bool getUnitAdapted() noexcept;
  static void setUnitAdapted(bool adapted) noexcept;

  // ---- mapping ----
  // The international form of `type` and whether `type` is a US-survey unit.
  // A type outside the table is its own international form, not survey.
  // Returns whether the type is in the table.
  static bool getInternationalUnitType(QvUnitType type, bool& surveyMode, QvUnitType& international) noexcept;
  // With `survey`, the US-survey twin of `type` (the type itself when it has
  // none); without, its international form. Returns whether the type is in
  // the table.
  static bool getUSUnitType(QvUnitType type, bool survey, QvUnitType& us) noexcept;

  // The pair a document stores for `type`: Value and IsSurveyMode.
  static void unitTypeToDocument(QvUnitType type, int32_t& value, bool& surveyMode) noexcept;
  // The unit type a document's pair stands for (the inverse of the above).
  static QvUnitType unitTypeFromDocument(int32_t value, int32_t surveyMode) noexcept;

  // Metres per unit of `type`; 1 for a type outside the table (a feet-and-inch
  // type measures in feet).
  static double getUnitScale(QvUnitType type) noexcept;
  // Whether `type` is one of the table.
  static bool isKnownUnitType(QvUnitType type) noexcept;
};

}  // namespace Korveth::Nexmora::Foundation
