#pragma once
// The texts that measurement nodes show beside themselves (lengths in the
// process-wide display units, angles in degrees) and the screen projection
// that a node with a projection function uses for its in-view test.
#include <functional>
#include <string>
#include <utility>

#include "platform/common/QvVector2T.h"
#include "platform/common/QvVector3T.h"

namespace Korveth::Nexmora::Engine {
class tyCamera;
}  // namespace Korveth::Nexmora::Engine

namespace Korveth::Nexmora::Data {

// A length (world units, metres) as the unit service shows it under the
// process-wide unit type and precision: feet and inches for the two
// feet-and-inch types, otherwise the adapted text with its unit symbol. The
// measurement's own precision and unit fields play no part.
std::wstring formatLengthText(double length);

// An angle given in radians as degrees with two decimals followed by the
// degree sign (U+00B0), e.g. "90.00°". The text never depends on the
// process's locale.
std::wstring formatAngleText(double radians);

// A node's projection function: a 3-D point to two angles (first, second).
using QvProjectionFunction = std::function<std::pair<double, double>(const Foundation::QvVector3T<double>&)>;

// The screen position (pixels, y down) of the direction that `projection`
// gives for `point`, taken at distance 10 and mapped through the camera's
// transform and projection matrix.
Foundation::QvVector2T<float> projectToScreen(const Engine::tyCamera& camera, const QvProjectionFunction& projection,
                                              const Foundation::QvVector3T<double>& point);

// Whether a screen position lies on the camera's screen: 0 <= x <= width and
// 0 <= y <= height (edges included; NaN is off screen).
bool isOnScreen(const Engine::tyCamera& camera, const Foundation::QvVector2T<float>& screen);

}  // namespace Korveth::Nexmora::Data
