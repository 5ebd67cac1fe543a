// Display texts of measurements: lengths in the unit service's text for the
// process-wide unit type, angles in degrees with two decimals and the degree
// sign whatever the host's locale, and the screen position of a projected
// point with the on-screen test.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "annotations/MeasurementDisplayText.h"
#include "platform/common/QvProjection.h"
#include "platform/common/QvUnitService.h"
#include "platform/engine/tyCamera.h"
#include "tests/annotations/DisplayTextSupport.h"

using namespace Korveth::Nexmora::Data;
using namespace Korveth::Nexmora::Foundation;
using Korveth::Nexmora::Engine::tyCamera;

namespace {

// The length text is exactly the unit service's text for the arguments that
// belong to the unit type: feet and inches (survey flag by type, decimal
// inches) for the two feet-and-inch types, otherwise the adapted text in
// metres with its symbol.
TEST(MeasurementDisplayText, LengthFollowsTheUnitService) {
  struct Case {
    QvUnitType type;
    int32_t precision;
    double length;
    const wchar_t* expected;
  } cases[] = {
      {QV_UNIT_FEET_AND_INCH, 2, 100.0, L"328' 1.01\""},
      {QV_UNIT_US_SURVEY_FEET_AND_INCH, 2, 100.0, L"328' 1.00\""},
      {QV_UNIT_FEET_AND_INCH, -1, 1.0, L"3' 3.37\""},
      {QV_UNIT_METER, 2, 1500.0, L"1.50 km"},
      {QV_UNIT_METER, 3, 0.25, L"25.000 cm"},
      {QV_UNIT_METER, -1, 2.5, L"2.50 m"},
      {QV_UNIT_FOOT, 1, 3.048, L"10.0 ft"},
  };
  for (const Case& c : cases) {
    annotationtest::ScopedUnitSettings units(c.type, c.precision);
    const std::wstring text = formatLengthText(c.length);
    EXPECT_EQ(text, c.expected) << c.type << " " << c.length;
    QvUnitType unit = QV_UNIT_METER;
    const std::wstring service =
        c.type == QV_UNIT_FEET_AND_INCH
            ? QvUnitService::getDisplayStringInFeetAndInch(c.length, c.precision, false, false).str()
        : c.type == QV_UNIT_US_SURVEY_FEET_AND_INCH
            ? QvUnitService::getDisplayStringInFeetAndInch(c.length, c.precision, true, false).str()
            : QvUnitService::getAdaptedDisplayStringWithUnit(c.length, c.precision, unit, true).str();
    EXPECT_EQ(text, service) << c.type;
  }
  // Only the service's precision counts: a change there changes the text.
  annotationtest::ScopedUnitSettings units(QV_UNIT_METER, 4);
  EXPECT_EQ(formatLengthText(2.5), L"2.5000 m");
}

// 0, pi/2, pi and a few more; the same under a host locale with a decimal
// comma and digit grouping.
TEST(MeasurementDisplayText, AngleInDegreesWithTwoDecimalsAnyLocale) {
  struct Case {
    double radians;
    const wchar_t* expected;
  } cases[] = {
      {0.0, L"0.00\u00B0"},
      {std::numbers::pi / 2, L"90.00\u00B0"},
      {std::numbers::pi, L"180.00\u00B0"},
      {-std::numbers::pi / 4, L"-45.00\u00B0"},
      {20.0 * std::numbers::pi, L"3600.00\u00B0"},  // no digit grouping
      {0.5, L"28.65\u00B0"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatAngleText(c.radians), c.expected) << c.radians;

  annotationtest::ScopedDecimalCommaLocale comma;
  // The locale is really in force for streams that do not choose their own.
  std::wostringstream plain;
  plain << std::fixed << 3600.5;
  ASSERT_EQ(plain.str(), L"3.600,500000");
  for (const Case& c : cases) EXPECT_EQ(formatAngleText(c.radians), c.expected) << c.radians;
}

// A camera with a set transform and projection.
class FixedCamera : public tyCamera {
 public:
  FixedCamera(int width, int height, const QvTransform& transform, const QvProjection& projection)
      : transform_(transform), projection_(projection) {
    setCameraSize(width, height);
  }
  QvTransform getCameraTransform() const override { return transform_; }
  QvProjection getProjectionMatrix() const override { return projection_; }

 private:
  QvTransform transform_;
  QvProjection projection_;
};

QvProjectionFunction constantAngles(double first, double second) {
  return [first, second](const QvVector3T<double>&) { return std::pair<double, double>(first, second); };
}

TEST(MeasurementDisplayText, ProjectionToScreen) {
  const QvVector3T<double> anyPoint{1, 2, 3};
  // The direction straight up (second = pi/2) is (0, 0, 10): with an identity
  // camera c = (0, 0) and the point lands at (W / 2, H - 1 - H / 2).
  {
    FixedCamera camera(640, 480, QvTransform(), QvProjection());
    const QvVector2T<float> s = projectToScreen(camera, constantAngles(0.3, std::numbers::pi / 2), anyPoint);
    EXPECT_EQ(s.x, 320.0f);
    EXPECT_EQ(s.y, 239.0f);
    EXPECT_TRUE(isOnScreen(camera, s));
  }
  // An orthographic view of [-20, 20]^2: first = 0 points along x (c.x =
  // 0.5), first = pi/2 along y (c.y = 0.5, drawn above the centre); the
  // camera transform moves the direction before it is projected; the
  // function receives the point.
  const QvProjection ortho = QvProjection::orthographic(-20, 20, -20, 20, -100, 100);
  FixedCamera camera(400, 200, QvTransform(), ortho);
  QvVector2T<float> s = projectToScreen(camera, constantAngles(0, 0), anyPoint);
  EXPECT_FLOAT_EQ(s.x, 300.0f);
  EXPECT_FLOAT_EQ(s.y, 99.0f);
  s = projectToScreen(camera, constantAngles(std::numbers::pi / 2, 0), anyPoint);
  EXPECT_NEAR(s.x, 200.0f, 1e-4);
  EXPECT_FLOAT_EQ(s.y, 199.0f - 150.0f);
  FixedCamera shifted(400, 200, QvTransform(QvRotationMatrix(), {-10, 10, 0}), ortho);
  s = projectToScreen(shifted, constantAngles(0, 0), anyPoint);
  EXPECT_FLOAT_EQ(s.x, 200.0f);
  EXPECT_FLOAT_EQ(s.y, 199.0f - 150.0f);
  QvVector3T<double> seen{};
  projectToScreen(
      camera,
      [&seen](const QvVector3T<double>& p) {
        seen = p;
        return std::pair<double, double>(0, 0);
      },
      anyPoint);
  EXPECT_EQ(seen, anyPoint);
  // Without a function nothing is on screen.
  EXPECT_FALSE(isOnScreen(camera, projectToScreen(camera, QvProjectionFunction(), anyPoint)));
}

TEST(MeasurementDisplayText, OnScreenIncludesTheEdges) {
  FixedCamera camera(400, 200, QvTransform(), QvProjection());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float x, y;
    bool on;
  } cases[] = {
      {0, 0, true},        {400, 200, true},     {200, 100, true},  {-0.001f, 100, false}, {400.01f, 100, false},
      {200, -0.5f, false}, {200, 200.5f, false}, {nan, 100, false}, {200, nan, false},
  };
  for (const Case& c : cases) EXPECT_EQ(isOnScreen(camera, {c.x, c.y}), c.on) << c.x << ", " << c.y;
}

}  // namespace
