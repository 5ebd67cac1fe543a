// The process-wide unit service: its defaults, and the international and
// US-survey forms of the unit types that project documents store.
#include <gtest/gtest.h>

#include "platform/common/QvUnitService.h"

using namespace Korveth::Nexmora::Foundation;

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
    bool survey = !c.survey;
    QvUnitType international = QvUnitType(-1), us = QvUnitType(-1), back = QvUnitType(-1);
    EXPECT_TRUE(QvUnitService::getInternationalUnitType(c.type, survey, international));
    EXPECT_EQ(survey, c.survey) << c.type;
    EXPECT_EQ(international, c.international) << c.type;
    EXPECT_TRUE(QvUnitService::getUSUnitType(international, true, us));
    EXPECT_EQ(us, c.us) << c.type;
    EXPECT_TRUE(QvUnitService::getUSUnitType(us, false, back));
    EXPECT_EQ(back, c.international) << c.type;
    EXPECT_NEAR(QvUnitService::getUnitScale(c.type), c.metres, 1e-12) << c.type;
  }
  bool survey = true;
  QvUnitType international = QV_UNIT_METER;
  EXPECT_FALSE(QvUnitService::getInternationalUnitType(QvUnitType(4242), survey, international));
  EXPECT_FALSE(survey);
  EXPECT_EQ(international, QvUnitType(4242));
  EXPECT_FALSE(QvUnitService::isKnownUnitType(QvUnitType(4242)));
}

TEST(UnitService, ProcessWideSettings) {
  EXPECT_EQ(QvUnitService::getUnitPrecision(), -1);
  EXPECT_TRUE(QvUnitService::getUnitAdapted());
  QvUnitService::setUnitPrecision(3);
  QvUnitService::setUnitAdapted(false);
  QvUnitService::setUnitType(QV_UNIT_US_SURVEY_FOOT);
  EXPECT_EQ(QvUnitService::getUnitPrecision(), 3);
  EXPECT_FALSE(QvUnitService::getUnitAdapted());
  EXPECT_EQ(QvUnitService::getUnitType(), QV_UNIT_US_SURVEY_FOOT);
  QvUnitService::setUnitPrecision(-1);
  QvUnitService::setUnitAdapted(true);
  QvUnitService::setUnitType(QV_UNIT_METER);
}
