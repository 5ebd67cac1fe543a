#pragma once
// A plane angle in radians.
//
// createFromRadians keeps the value exactly as given (pi and -pi stay two
// different angles, as the ends of a panorama's azimuth range must);
// getNormalizedRadians folds it into (-pi, pi] for callers that want the
// principal value.
#include <cmath>
#include <numbers>

namespace Korveth::Nexmora::Foundation {

class QvAngle {
 public:
  constexpr QvAngle() = default;

  static constexpr QvAngle createFromRadians(double radians) { return QvAngle(radians); }
  static constexpr QvAngle createFromDegrees(double degrees) { return QvAngle(degrees * (std::numbers::pi / 180.0)); }

  constexpr double getRadians() const { return radians_; }
  constexpr double getDegrees() const { return radians_ * (180.0 / std::numbers::pi); }

  // The same direction in (-pi, pi]; NaN and infinities stay NaN.
  double getNormalizedRadians() const {
    if (!std::isfinite(radians_)) return std::nan("");
    constexpr double twoPi = 2.0 * std::numbers::pi;
    double a = std::remainder(radians_, twoPi);  // in [-pi, pi]
    if (a <= -std::numbers::pi) a += twoPi;
    return a;
  }

  constexpr bool operator==(const QvAngle&) const = default;

 private:
  constexpr explicit QvAngle(double radians) : radians_(radians) {}
  double radians_ = 0.0;
};

}  // namespace Korveth::Nexmora::Foundation
