/*
 * Turns lengths in metres into display text and maps unit types between their international and US
 * survey forms, including the pair of values used for documents. Conversions, scales and symbols
 * come from one table searched by type. The current unit and the adapt flag are process-wide
 * settings read when a text is made, whereas precision is taken from the argument and the stored
 * precision is only kept for callers. Text is built as narrow ASCII and widened at the end.
 */
#include "platform/common/QvUnitService.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <numeric>
#include <string>

namespace Korveth::Nexmora::Foundation {

namespace {

// The three settings are independent relaxed atomics: each read is whole, but a reader may see one
// change before another.
std::atomic<int32_t> gUnitType{QV_UNIT_METER};
std::atomic<int32_t> gUnitPrecision{-1};
std::atomic<bool> gUnitAdapted{true};

constexpr double kFoot = 0.3048;
// About 0.61 micrometres longer than the international foot, so a million feet differ by roughly
// 0.61 m; this is why the twins need separate rows.
constexpr double kUsSurveyFoot = 1200.0 / 3937.0;

// Rows are found by type, so their order is free. Both twins of a pair need a row, because
// conversion can start from either one.
struct UnitEntry {
  QvUnitType type;
  QvUnitType international;  // the type itself for a non-survey unit
  QvUnitType usSurvey;       // the type itself for a unit without a survey twin
  double metres;             // per unit
  const wchar_t* symbol;     // empty for the feet-and-inch types
};

// One row per unit type; a survey unit names its international twin and
// itself as survey form, an international unit names itself and its twin.
constexpr UnitEntry kUnits[] = {
    {QV_UNIT_METER, QV_UNIT_METER, QV_UNIT_METER, 1.0, L"m"},
    {QV_UNIT_CENTIMETER, QV_UNIT_CENTIMETER, QV_UNIT_CENTIMETER, 0.01, L"cm"},
    {QV_UNIT_MILLIMETER, QV_UNIT_MILLIMETER, QV_UNIT_MILLIMETER, 0.001, L"mm"},
    {QV_UNIT_KILOMETER, QV_UNIT_KILOMETER, QV_UNIT_KILOMETER, 1000.0, L"km"},
    {QV_UNIT_INCH, QV_UNIT_INCH, QV_UNIT_US_SURVEY_INCH, kFoot / 12.0, L"in"},
    {QV_UNIT_FOOT, QV_UNIT_FOOT, QV_UNIT_US_SURVEY_FOOT, kFoot, L"ft"},
    {QV_UNIT_YARD, QV_UNIT_YARD, QV_UNIT_US_SURVEY_YARD, kFoot * 3.0, L"yd"},
    {QV_UNIT_MILE, QV_UNIT_MILE, QV_UNIT_US_SURVEY_MILE, kFoot * 5280.0, L"mi"},
    {QV_UNIT_FEET_AND_INCH, QV_UNIT_FEET_AND_INCH, QV_UNIT_US_SURVEY_FEET_AND_INCH, kFoot, L""},
    {QV_UNIT_US_SURVEY_INCH, QV_UNIT_INCH, QV_UNIT_US_SURVEY_INCH, kUsSurveyFoot / 12.0, L"US in"},
    {QV_UNIT_US_SURVEY_FOOT, QV_UNIT_FOOT, QV_UNIT_US_SURVEY_FOOT, kUsSurveyFoot, L"US ft"},
    {QV_UNIT_US_SURVEY_YARD, QV_UNIT_YARD, QV_UNIT_US_SURVEY_YARD, kUsSurveyFoot * 3.0, L"US yd"},
    {QV_UNIT_US_SURVEY_MILE, QV_UNIT_MILE, QV_UNIT_US_SURVEY_MILE, kUsSurveyFoot * 5280.0, L"US mi"},
    {QV_UNIT_US_SURVEY_FEET_AND_INCH, QV_UNIT_FEET_AND_INCH, QV_UNIT_US_SURVEY_FEET_AND_INCH, kUsSurveyFoot, L""},
};

// The pointer refers to the static table and stays valid; null means an unlisted type, for which
// each caller picks its own fallback.
const UnitEntry* findUnit(QvUnitType type) noexcept {
  for (const UnitEntry& e : kUnits)
    if (e.type == type) return &e;
  return nullptr;
}

// ---- display texts ----

constexpr int kDefaultDecimals = 2;
// The cap also bounds the inch arithmetic: 12 * 10^12 steps per foot still fits easily in int64_t.
constexpr int kMaxDecimals = 12;
constexpr int kDefaultFractionBits = 4;  // 1/16 inch
constexpr int kMaxFractionBits = 8;
// Beyond this many rounding steps a length is no longer split exactly.
constexpr double kExactLimit = 9007199254740992.0;  // 2^53

// For example, -1 gives 2 decimals, 5 stays 5 and 20 becomes 12.
int decimalsOf(int32_t precision) noexcept {
  if (precision < 0) return kDefaultDecimals;
  return std::min<int32_t>(precision, kMaxDecimals);
}

// Fixed notation with `decimals` decimals, '.' as decimal point, no
// grouping, whatever the locale; no minus sign on a text of zero.
std::string formatFixed(double value, int decimals) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[400];  // the longest double in fixed notation with 12 decimals fits
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  std::string text(buffer, result.ec == std::errc() ? result.ptr : buffer);
  // Done after rounding, so -0.004 with 2 decimals loses its sign and reads 0.00, while -0.01
  // keeps it.
  if (!text.empty() && text[0] == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
  return text;
}

std::wstring widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// The integer `units` of 1/10^decimals as a decimal text.
std::string fixedFromUnits(int64_t units, int decimals, int64_t scale) {
  std::string text = std::to_string(units / scale);
  if (decimals > 0) {
    std::string digits = std::to_string(units % scale);
    text += '.';
    // Restores the leading zeros that to_string drops: 1205 units at scale 100 give 12, then one
    // zero and 5, so 12.05. The remainder is below the scale, so the pad count cannot go negative.
    text.append(static_cast<size_t>(decimals) - digits.size(), '0');
    text += digits;
  }
  return text;
}

std::string feetAndDecimalInches(double inches, int decimals) {
  int64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  const double steps = inches * static_cast<double>(scale);
  // From 2^53 on, a double no longer holds every whole step; the check also keeps llround within
  // int64_t.
  if (steps >= kExactLimit) {
    // Too long to split exactly: whole feet and the inches left, as they come.
    return formatFixed(std::floor(inches / 12.0), 0) + "' " + formatFixed(std::fmod(inches, 12.0), decimals) + "\"";
  }
  // The total is rounded before it is split, so a carry reaches the feet: 71.999 inches with 2
  // decimals is 7200 steps and reads 6' 0.00", not 5' 12.00".
  const auto units = static_cast<int64_t>(std::llround(steps));
  const int64_t perFoot = 12 * scale;
  return std::to_string(units / perFoot) + "' " + fixedFromUnits(units % perFoot, decimals, scale) + "\"";
}

// Expects a length that is not negative. With 4 bits, 67.75 inches is 1084 sixteenths: 5 feet take
// 960, the other 124 are 7 whole inches and 12/16, which reduces to 3/4, giving 5' 7 3/4".
std::string feetAndFractionalInches(double inches, int bits) {
  const int64_t denominator = int64_t{1} << bits;
  const double steps = inches * static_cast<double>(denominator);
  if (steps >= kExactLimit) return feetAndDecimalInches(inches, 0);
  const auto units = static_cast<int64_t>(std::llround(steps));
  const int64_t perFoot = 12 * denominator;
  const int64_t rest = units % perFoot;
  const int64_t whole = rest / denominator;
  int64_t numerator = rest % denominator;
  std::string text = std::to_string(units / perFoot) + "' ";
  if (numerator == 0) return text + std::to_string(whole) + "\"";
  const int64_t divisor = std::gcd(numerator, denominator);
  numerator /= divisor;
  // Zero whole inches are left out before a fraction, so half an inch reads 0' 1/2".
  if (whole != 0) text += std::to_string(whole) + ' ';
  return text + std::to_string(numerator) + '/' + std::to_string(denominator / divisor) + "\"";
}

// Units a length may adapt to, shortest first.
struct Ladder {
  QvUnitType steps[4];
  int count;
};

// Yards and feet never share a ladder, and survey units stay among survey units. A type without a
// ladder gets itself as the only step, so it does not adapt.
Ladder ladderOf(QvUnitType unit) noexcept {
  switch (unit) {
    case QV_UNIT_METER:
    case QV_UNIT_CENTIMETER:
    case QV_UNIT_MILLIMETER:
    case QV_UNIT_KILOMETER: return {{QV_UNIT_MILLIMETER, QV_UNIT_CENTIMETER, QV_UNIT_METER, QV_UNIT_KILOMETER}, 4};
    case QV_UNIT_YARD: return {{QV_UNIT_INCH, QV_UNIT_YARD, QV_UNIT_MILE}, 3};
    case QV_UNIT_US_SURVEY_YARD: return {{QV_UNIT_US_SURVEY_INCH, QV_UNIT_US_SURVEY_YARD, QV_UNIT_US_SURVEY_MILE}, 3};
    case QV_UNIT_INCH:
    case QV_UNIT_FOOT:
    case QV_UNIT_MILE: return {{QV_UNIT_INCH, QV_UNIT_FOOT, QV_UNIT_MILE}, 3};
    case QV_UNIT_US_SURVEY_INCH:
    case QV_UNIT_US_SURVEY_FOOT:
    case QV_UNIT_US_SURVEY_MILE: return {{QV_UNIT_US_SURVEY_INCH, QV_UNIT_US_SURVEY_FOOT, QV_UNIT_US_SURVEY_MILE}, 3};
    default: return {{unit}, 1};
  }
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

// Both outputs are set even on failure: an unlisted type passes through unchanged with surveyMode
// false.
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
  // Works from either twin, since both rows name the same pair; a metric unit gives itself in both
  // cases.
  us = survey ? e->usSurvey : e->international;
  return true;
}

// Stores the survey twin as the value and lets the flag tell which one was meant: foot and US
// survey foot both store QV_UNIT_US_SURVEY_FOOT, with surveyMode false and true. Metres store as
// themselves with false.
void QvUnitService::unitTypeToDocument(QvUnitType type, int32_t& value, bool& surveyMode) noexcept {
  QvUnitType international = type;
  getInternationalUnitType(type, surveyMode, international);
  QvUnitType us = international;
  getUSUnitType(international, true, us);
  value = us;
}

// Reverses unitTypeToDocument: a zero flag turns a survey value back into its international twin,
// any other flag keeps it. Unlisted values come back unchanged, so the result may be a type
// without a table row.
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

// Precision has two meanings: 3 is eighths of an inch with fractionalInches, but three decimals
// without it. Negative values give sixteenths or two decimals.
QvString QvUnitService::getDisplayStringInFeetAndInch(double metres, int32_t precision, bool usSurvey,
                                                      bool fractionalInches) {
  if (!std::isfinite(metres)) return QvString(widen(formatFixed(metres, 0)));
  // Only the magnitude is split, since the helpers divide and round whole steps; the sign is put
  // back on the finished text.
  const double inches = std::fabs(metres) / (usSurvey ? kUsSurveyFoot : kFoot) * 12.0;
  std::string text =
      fractionalInches ? feetAndFractionalInches(inches, precision < 0 ? kDefaultFractionBits
                                                                       : std::min<int32_t>(precision, kMaxFractionBits))
                       : feetAndDecimalInches(inches, decimalsOf(precision));
  // A length that rounds to zero carries no sign.
  if (metres < 0 && text.find_first_of("123456789") != std::string::npos) text.insert(0, 1, '-');
  return QvString(widen(text));
}

QvString QvUnitService::getAdaptedDisplayStringWithUnit(double metres, int32_t precision, QvUnitType& unit,
                                                        bool withSymbol) {
  // Read once, so a concurrent change of the unit cannot mix two units in one text.
  QvUnitType base = getUnitType();
  // The foot and inch marks are already in this text, so withSymbol has no effect here.
  if (base == QV_UNIT_FEET_AND_INCH || base == QV_UNIT_US_SURVEY_FEET_AND_INCH) {
    unit = base;
    return getDisplayStringInFeetAndInch(metres, precision, base == QV_UNIT_US_SURVEY_FEET_AND_INCH, false);
  }
  if (findUnit(base) == nullptr) base = QV_UNIT_METER;
  unit = base;
  // Zero and non-finite lengths have no fitting step and keep the chosen unit.
  if (getUnitAdapted() && std::isfinite(metres) && metres != 0.0) {
    const Ladder ladder = ladderOf(base);
    const double length = std::fabs(metres);
    // Starting at the shortest step covers lengths below all of them; after that the last step
    // that fits wins, which relies on ascending order. With metres set, 0.5 m becomes 50.00 cm and
    // 1500 m becomes 1.50 km. The choice precedes rounding, so 0.999999 m reads 100.00 cm.
    unit = ladder.steps[0];
    for (int i = 1; i < ladder.count; ++i)
      if (getUnitScale(ladder.steps[i]) <= length) unit = ladder.steps[i];
  }
  std::string text = formatFixed(metres / getUnitScale(unit), decimalsOf(precision));
  std::wstring wide = widen(text);
  if (withSymbol) {
    wide += L' ';
    wide += getUnitSymbol(unit);
  }
  return QvString(std::move(wide));
}

const wchar_t* QvUnitService::getUnitSymbol(QvUnitType type) noexcept {
  const UnitEntry* e = findUnit(type);
  return e != nullptr ? e->symbol : L"";
}

// The setter and unitTypeFromDocument accept unlisted values, so a caller that needs a listed unit
// can test for it here.
bool QvUnitService::isKnownUnitType(QvUnitType type) noexcept { return findUnit(type) != nullptr; }

}  // namespace Korveth::Nexmora::Foundation
