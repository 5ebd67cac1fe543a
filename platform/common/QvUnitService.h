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
  static QvString getDisplayStringInFeetAndInch(double metres, int32_t precision, bool usSurvey,
                                                bool fractionalInches);
  // The adapted text of a length in metres (see above). `unit` receives the
  // unit chosen; `withSymbol` appends a blank and the unit's symbol.
  static QvString getAdaptedDisplayStringWithUnit(double metres, int32_t precision, QvUnitType& unit,
                                                  bool withSymbol);
  // The symbol of a unit type ("m", "US ft", ...); empty for the feet-and-inch
  // types and for types outside the table.
  static const wchar_t* getUnitSymbol(QvUnitType type) noexcept;

  // Whether `type` is one of the table.
  static bool isKnownUnitType(QvUnitType type) noexcept;
};

}  // namespace Korveth::Nexmora::Foundation
