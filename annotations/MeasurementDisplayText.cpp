/*
 * Turns measured lengths and angles into display text and finds where a point appears on a
 * camera's screen. Lengths go through the process-wide unit service, while angles are formatted
 * here. For the in-view test, projectToScreen produces a pixel position and isOnScreen judges it;
 * the two share NaN as the sign for no position.
 */
#include "annotations/MeasurementDisplayText.h"

#include <cmath>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>

#include "platform/common/QvUnitService.h"
#include "platform/engine/tyCamera.h"

namespace Korveth::Nexmora::Data {

using Foundation::QvUnitService;
using Foundation::QvUnitType;
using Foundation::QvVector2T;
using Foundation::QvVector3T;
using Foundation::QvVector4T;

namespace {
// 180 divided by pi.
constexpr double kDegreesPerRadian = 57.29577951308232;
// The projection function's direction is taken at this distance.
constexpr double kProjectionDistance = 10.0;
}  // namespace

// The unit and precision are asked for at each call, so a changed setting shows in the next text
// without any cached state to refresh.
std::wstring formatLengthText(double length) {
  const QvUnitType unit = QvUnitService::getUnitType();
  const int32_t precision = QvUnitService::getUnitPrecision();
  if (unit == Foundation::QV_UNIT_FEET_AND_INCH)
    return QvUnitService::getDisplayStringInFeetAndInch(length, precision, false, false).str();
  if (unit == Foundation::QV_UNIT_US_SURVEY_FEET_AND_INCH)
    return QvUnitService::getDisplayStringInFeetAndInch(length, precision, true, false).str();
  // Only this path scales the length first; the feet-and-inch calls above receive it as given.
  const double scaled = QvUnitService::getUnitScale(Foundation::QV_UNIT_METER) * length;
  QvUnitType chosen = unit;  // the unit service reports the unit it chose; not needed here
  return QvUnitService::getAdaptedDisplayStringWithUnit(scaled, precision, chosen, true).str();
}

std::wstring formatAngleText(double radians) {
  std::wostringstream stream;
  // A host may have set a global locale with a decimal comma or digit
  // grouping; the display text is the same everywhere.
  stream.imbue(std::locale::classic());
  // One radian gives 57.30 and pi / 2 gives 90.00. The degree sign is written as an escape, so it
  // does not depend on the source file's encoding.
  stream << std::fixed << std::setprecision(2) << radians * kDegreesPerRadian << L'\u00B0';
  return stream.str();
}

QvVector2T<float> projectToScreen(const Engine::tyCamera& camera, const QvProjectionFunction& projection,
                                  const QvVector3T<double>& point) {
  if (!projection) {
    // NaN fails each comparison in isOnScreen, so the caller needs no separate test for a missing
    // projection.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    return {nan, nan};  // never on screen
  }
  const auto [first, second] = projection(point);
  // The first angle turns around z and the second rises towards it: (0, 0) gives (10, 0, 0), and
  // (0, pi / 2) gives (0, 0, 10) up to rounding.
  const QvVector3T<double> direction{kProjectionDistance * std::cos(first) * std::cos(second),
                                     kProjectionDistance * std::sin(first) * std::cos(second),
                                     kProjectionDistance * std::sin(second)};
  const QvVector3T<double> q = camera.getCameraTransform() * direction;
  QvVector4T<double> c = camera.getProjectionMatrix().apply({q.x, q.y, q.z, 1.0});
  c.x /= c.w;
  c.y /= c.w;
  const auto width = static_cast<float>(camera.getCameraWidth());
  const auto height = static_cast<float>(camera.getCameraHeight());
  const auto cx = static_cast<float>(c.x);
  const auto cy = static_cast<float>(c.y);
  // Maps -1..1 to pixels and flips y. On an 800 x 600 screen the centre (0, 0) lands at (400,
  // 299), and cy = -1 lands at y = 599.
  return {(cx * 0.5f + 0.5f) * width, (height - 1.0f) - (cy * 0.5f + 0.5f) * height};
}

bool isOnScreen(const Engine::tyCamera& camera, const QvVector2T<float>& screen) {
  const auto width = static_cast<float>(camera.getCameraWidth());
  const auto height = static_cast<float>(camera.getCameraHeight());
  return screen.x >= 0.0f && screen.x <= width && screen.y >= 0.0f && screen.y <= height;
}

}  // namespace Korveth::Nexmora::Data
