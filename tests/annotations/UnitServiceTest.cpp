// The process-wide unit service: its defaults, the international and
// US-survey forms of the unit types that project documents store, and the
// display texts of lengths (feet and inches, adapted units), which never
// depend on the process's locale.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/common/QvUnitService.h"
#include "tests/annotations/DisplayTextSupport.h"

using namespace Korveth::Nexmora::Foundation;

// Checks the unit service through static calls, so what one test sets stays visible to the next.
// Tables of rows drive the work: one maps unit types between international and survey forms and
// checks their size in metres, two others list lengths with their expected texts. Both text tables
// run through one shared function, called once as the process stands and once under a locale with
// a decimal comma. Settings changed directly are put back by hand at the end of their test.
TEST(UnitService, InternationalAndSurveyForms) {
  struct Case {
    QvUnitType type;
    bool survey;
    QvUnitType international;
    QvUnitType us;
    double metres;
  } cases[] = {
      {QV_UNIT_METER, false, QV_UNIT_METER, QV_UNIT_METER, 1.0},
      {QV_UNIT_MILLIMETER, false, QV_UNIT_MILLIMETER, QV_UNIT_MILLIMETER, 0.001},
      {QV_UNIT_FOOT, false, QV_UNIT_FOOT, QV_UNIT_US_SURVEY_FOOT, 0.3048},
      {QV_UNIT_US_SURVEY_FOOT, true, QV_UNIT_FOOT, QV_UNIT_US_SURVEY_FOOT, 1200.0 / 3937.0},
      {QV_UNIT_INCH, false, QV_UNIT_INCH, QV_UNIT_US_SURVEY_INCH, 0.0254},
      {QV_UNIT_US_SURVEY_MILE, true, QV_UNIT_MILE, QV_UNIT_US_SURVEY_MILE, 5280 * 1200.0 / 3937.0},
      {QV_UNIT_FEET_AND_INCH, false, QV_UNIT_FEET_AND_INCH, QV_UNIT_US_SURVEY_FEET_AND_INCH, 0.3048},
      {QV_UNIT_US_SURVEY_FEET_AND_INCH, true, QV_UNIT_FEET_AND_INCH, QV_UNIT_US_SURVEY_FEET_AND_INCH, 1200.0 / 3937.0},
  };
  for (const Case& c : cases) {
    // The flag starts at the opposite of the expected value, so a call that leaves it untouched
    // fails the check. The types start at -1 for the same reason.
    bool survey = !c.survey;
    QvUnitType international = QvUnitType(-1), us = QvUnitType(-1), back = QvUnitType(-1);
    EXPECT_TRUE(QvUnitService::getInternationalUnitType(c.type, survey, international));
    EXPECT_EQ(survey, c.survey) << c.type;
    EXPECT_EQ(international, c.international) << c.type;
    // With true the call goes to the survey form, with false back to the international one. The
    // survey mile goes to mile, to survey mile and to mile again, while the metre has no survey
    // form and stays a metre throughout.
    EXPECT_TRUE(QvUnitService::getUSUnitType(international, true, us));
    EXPECT_EQ(us, c.us) << c.type;
    EXPECT_TRUE(QvUnitService::getUSUnitType(us, false, back));
    EXPECT_EQ(back, c.international) << c.type;
    // The foot and the survey foot differ by about 6.1e-7 m, so a tolerance of 1e-12 still tells
    // them apart.
    EXPECT_NEAR(QvUnitService::getUnitScale(c.type), c.metres, 1e-12) << c.type;
  }
  bool survey = true;
  QvUnitType international = QV_UNIT_METER;
  // An unknown type makes the call return false, yet both outputs are written: the flag becomes
  // false and the type is handed through unchanged.
  EXPECT_FALSE(QvUnitService::getInternationalUnitType(QvUnitType(4242), survey, international));
  EXPECT_FALSE(survey);
  EXPECT_EQ(international, QvUnitType(4242));
  EXPECT_FALSE(QvUnitService::isKnownUnitType(QvUnitType(4242)));
}

TEST(UnitService, ProcessWideSettings) {
  // These defaults hold only if no earlier test in the process has left other settings behind.
  EXPECT_EQ(QvUnitService::getUnitPrecision(), -1);
  EXPECT_TRUE(QvUnitService::getUnitAdapted());
  QvUnitService::setUnitPrecision(3);
  QvUnitService::setUnitAdapted(false);
  QvUnitService::setUnitType(QV_UNIT_US_SURVEY_FOOT);
  EXPECT_EQ(QvUnitService::getUnitPrecision(), 3);
  EXPECT_FALSE(QvUnitService::getUnitAdapted());
  EXPECT_EQ(QvUnitService::getUnitType(), QV_UNIT_US_SURVEY_FOOT);
  // Restores the values checked at the start, and the metre, for later tests. The checks above are
  // EXPECTs, which do not return early, so these lines run even after a failed one.
  QvUnitService::setUnitPrecision(-1);
  QvUnitService::setUnitAdapted(true);
  QvUnitService::setUnitType(QV_UNIT_METER);
}

namespace {

struct FeetAndInchCase {
  double metres;
  // Decimals of the inches in decimal form. In fractional form it is the power of two of the
  // denominator: 1 gives halves, so 3.37 in becomes 6.74 halves, rounds to 7 and reads 3 1/2.
  int32_t precision;
  // Survey inches are slightly longer: 100 m is 3937.008 international inches, hence 1.01 after
  // 328 feet, but 3937 survey inches, hence 1.00.
  bool usSurvey;
  bool fractional;
  const wchar_t* expected;
};

// Rounding carries into the feet, signs, precision bounds and fractions.
const FeetAndInchCase kFeetAndInchCases[] = {
    {1.0, 2, false, false, L"3' 3.37\""},
    {100.0, 2, false, false, L"328' 1.01\""},
    {100.0, 2, true, false, L"328' 1.00\""},  // 100 m is exactly 3937 survey inches
    {0.3047, 2, false, false, L"1' 0.00\""},  // 11.996 in rounds up to a whole foot
    {0.1, 2, false, false, L"0' 3.94\""},
    {-1.0, 2, false, false, L"-3' 3.37\""},
    {-0.0001, 2, false, false, L"0' 0.00\""},  // rounds to zero: no sign
    {0.0, 2, false, false, L"0' 0.00\""},
    {1.0, 0, false, false, L"3' 3\""},
    {1.0, -1, false, false, L"3' 3.37\""},            // the display's own choice: 2
    {1.0, 40, false, false, L"3' 3.370078740157\""},  // at most 12 decimals
    {0.3048 * 3 + 0.0254 * 0.1, 1, false, false, L"3' 0.1\""},
    {1.0, -1, false, true, L"3' 3 3/8\""},  // 1/16 inch by default
    {1.0, 1, false, true, L"3' 3 1/2\""},
    {0.0127, 4, false, true, L"0' 1/2\""},
    {0.6096, 4, false, true, L"2' 0\""},
    {-0.6096 - 0.0254 * 0.25, 6, false, true, L"-2' 1/4\""},
    {std::numeric_limits<double>::quiet_NaN(), 2, false, false, L"nan"},
    {std::numeric_limits<double>::infinity(), 2, false, true, L"inf"},
    {-std::numeric_limits<double>::infinity(), 2, true, false, L"-inf"},
};

struct AdaptedCase {
  QvUnitType base;
  // When false the length stays in the base unit, so 0.1524 m reads 0.17 yd instead of moving to
  // inches.
  bool adapted;
  double metres;
  int32_t precision;
  // Feet and inches carry their own marks, so their text is the same with or without a symbol.
  bool withSymbol;
  QvUnitType expectedUnit;
  const wchar_t* expected;
};

// The unit follows the magnitude before rounding, so -0.0000001 m goes to millimetres and then
// loses its sign as 0.00, while an exact zero stays in metres.
const AdaptedCase kAdaptedCases[] = {
    {QV_UNIT_METER, true, 1500.0, 2, true, QV_UNIT_KILOMETER, L"1.50 km"},
    {QV_UNIT_METER, true, 2.5, 2, true, QV_UNIT_METER, L"2.50 m"},
    {QV_UNIT_METER, true, 0.25, 2, true, QV_UNIT_CENTIMETER, L"25.00 cm"},
    {QV_UNIT_METER, true, -0.25, 2, true, QV_UNIT_CENTIMETER, L"-25.00 cm"},
    {QV_UNIT_METER, true, 0.004, 3, true, QV_UNIT_MILLIMETER, L"4.000 mm"},
    {QV_UNIT_METER, true, 0.0001, 2, true, QV_UNIT_MILLIMETER, L"0.10 mm"},  // below the ladder
    {QV_UNIT_METER, true, 0.0, 2, true, QV_UNIT_METER, L"0.00 m"},
    {QV_UNIT_METER, true, 1.0, -1, false, QV_UNIT_METER, L"1.00"},
    {QV_UNIT_METER, true, -0.0000001, 2, true, QV_UNIT_MILLIMETER, L"0.00 mm"},
    {QV_UNIT_METER, true, 1234567.0, 1, true, QV_UNIT_KILOMETER, L"1234.6 km"},  // no grouping
    {QV_UNIT_CENTIMETER, false, 2.5, 2, true, QV_UNIT_CENTIMETER, L"250.00 cm"},
    {QV_UNIT_MILLIMETER, true, 2.5, 2, true, QV_UNIT_METER, L"2.50 m"},
    {QV_UNIT_FOOT, true, 0.1524, 2, true, QV_UNIT_INCH, L"6.00 in"},
    {QV_UNIT_FOOT, true, 3.048, 2, true, QV_UNIT_FOOT, L"10.00 ft"},
    {QV_UNIT_INCH, true, 1609.344, 2, true, QV_UNIT_MILE, L"1.00 mi"},
    {QV_UNIT_YARD, true, 1.0, 2, true, QV_UNIT_YARD, L"1.09 yd"},
    {QV_UNIT_YARD, false, 0.1524, 2, true, QV_UNIT_YARD, L"0.17 yd"},
    {QV_UNIT_US_SURVEY_FOOT, false, 100.0, 2, true, QV_UNIT_US_SURVEY_FOOT, L"328.08 US ft"},
    {QV_UNIT_US_SURVEY_FOOT, true, 0.0254, 2, true, QV_UNIT_US_SURVEY_INCH, L"1.00 US in"},
    {QV_UNIT_US_SURVEY_YARD, true, 10000.0, 2, true, QV_UNIT_US_SURVEY_MILE, L"6.21 US mi"},
    {QvUnitType(4242), true, 2.5, 2, true, QV_UNIT_METER, L"2.50 m"},  // outside the table: metres
    {QV_UNIT_FEET_AND_INCH, true, 1.0, 2, true, QV_UNIT_FEET_AND_INCH, L"3' 3.37\""},
    {QV_UNIT_US_SURVEY_FEET_AND_INCH, true, 100.0, 2, false, QV_UNIT_US_SURVEY_FEET_AND_INCH, L"328' 1.00\""},
    {QV_UNIT_METER, true, std::numeric_limits<double>::quiet_NaN(), 2, true, QV_UNIT_METER, L"nan m"},
};

void expectDisplayTexts() {
  for (const FeetAndInchCase& c : kFeetAndInchCases) {
    EXPECT_EQ(QvUnitService::getDisplayStringInFeetAndInch(c.metres, c.precision, c.usSurvey, c.fractional).str(),
              c.expected)
        << c.metres << " precision " << c.precision << " survey " << c.usSurvey << " fractional " << c.fractional;
  }
  for (const AdaptedCase& c : kAdaptedCases) {
    // The 7 matches no precision in the table. The row that asks for -1 still expects two
    // decimals, so the process-wide precision must not leak into the text.
    annotationtest::ScopedUnitSettings units(c.base, 7, c.adapted);
    QvUnitType unit = QvUnitType(-1);
    EXPECT_EQ(QvUnitService::getAdaptedDisplayStringWithUnit(c.metres, c.precision, unit, c.withSymbol).str(),
              c.expected)
        << c.metres << " in unit " << c.base << " adapted " << c.adapted;
    EXPECT_EQ(unit, c.expectedUnit) << c.metres << " in unit " << c.base;
  }
}

}  // namespace

TEST(UnitService, DisplayTexts) { expectDisplayTexts(); }

TEST(UnitService, DisplayTextsIgnoreAGlobalLocaleWithADecimalComma) {
  // Must live until the checks are done. A formatter that followed the global locale would write
  // 3,37 where the table expects 3.37.
  annotationtest::ScopedDecimalCommaLocale comma;
  expectDisplayTexts();
}

TEST(UnitService, UnitSymbols) {
  EXPECT_STREQ(QvUnitService::getUnitSymbol(QV_UNIT_METER), L"m");
  EXPECT_STREQ(QvUnitService::getUnitSymbol(QV_UNIT_US_SURVEY_MILE), L"US mi");
  EXPECT_STREQ(QvUnitService::getUnitSymbol(QV_UNIT_FEET_AND_INCH), L"");
  // An unknown type gives an empty string, not a null pointer: EXPECT_STREQ treats the two as
  // different.
  EXPECT_STREQ(QvUnitService::getUnitSymbol(QvUnitType(4242)), L"");
}
