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
//
// Display texts of lengths (getDisplayStringInFeetAndInch,
// getAdaptedDisplayStringWithUnit) take the length in metres and never depend
// on the process's locale:
//  - numbers in fixed notation with '.' as decimal point and no digit
//    grouping; a text that rounds to zero carries no minus sign;
//  - a precision below 0 (the service's "let the display choose") means 2
//    decimals; a precision above 12 is taken as 12;
//  - a length that is not a number or is infinite reads "nan", "inf" or
//    "-inf" (followed by the unit symbol where one is written).
// Feet and inches: the length in inches rounded to the precision, then split
// into whole feet and the inches left: `3' 3.37"` for 1 m, `-3' 3.37"` for
// -1 m, `0' 3.94"` below one foot, `1' 0.00"` where the inches round up to a
// foot. With fractional inches the inches are rounded to 1/2^p inch (p the
// precision; 4, that is 1/16 inch, when below 0; at most 8) and written as
// whole inches and a reduced fraction: `3' 3 3/8"`, `0' 1/2"`, `2' 0"`.
// Adapted text: the unit is the process-wide unit type (metres for a type
// outside the table). When the service adapts units and the length is finite
// and not zero, the unit is the longest of the unit's ladder that is not
// longer than the length, or the ladder's shortest: mm, cm, m, km for the
// metric units; in, ft, mi for inches, feet and miles; in, yd, mi for yards;
// the survey ladders alike in survey units. The text is the length in that
// unit, then one blank and the unit's symbol ("m", "cm", "mm", "km", "in",
// "ft", "yd", "mi"; survey units "US in", "US ft", "US yd", "US mi"):
// `1.50 km`, `25.00 cm`, `328.08 US ft`. Under a feet-and-inch unit type it
// is the feet-and-inch text (decimal inches, survey feet for the survey type)
// with its marks, whatever the symbol flag.
#include <cstdint>

#include "platform/common/QvString.h"
#include "platform/common/QvUnitType.h"

namespace Korveth::Nexmora::Foundation {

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
  // The feet-and-inch text of a length in metres (see above): in US-survey
  // feet when `usSurvey`, international feet otherwise; inches as a fraction
  // when `fractionalInches`, decimal otherwise.
  static QvString getDisplayStringInFeetAndInch(double metres, int32_t precision, bool usSurvey, bool fractionalInches);
  // The adapted text of a length in metres (see above). `unit` receives the
  // unit chosen; `withSymbol` appends a blank and the unit's symbol.
  static QvString getAdaptedDisplayStringWithUnit(double metres, int32_t precision, QvUnitType& unit, bool withSymbol);
  // The symbol of a unit type ("m", "US ft", ...); empty for the feet-and-inch
  // types and for types outside the table.
  static const wchar_t* getUnitSymbol(QvUnitType type) noexcept;

  // Whether `type` is one of the table.
  static bool isKnownUnitType(QvUnitType type) noexcept;
};

}  // namespace Korveth::Nexmora::Foundation
