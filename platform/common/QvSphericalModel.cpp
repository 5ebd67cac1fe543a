/*
 * Maps between pixel indexes and directions on a grid of two independent axes. Axis::make settles
 * start, step and count once, and both mappings work from them: angleOf turns an index into an
 * angle, while indexOf goes from an angle to an index and answers count when nothing matches. A
 * Cartesian point is first turned into azimuth and elevation, then each axis is searched
 * separately, so a point can miss along one axis only.
 */
#include "platform/common/QvSphericalModel.h"

#include <cmath>
#include <initializer_list>
#include <numbers>

namespace Korveth::Nexmora::Foundation {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// Fraction of a pixel by which a direction may fall short of its pixel's lower
// edge and still belong to it: rounding in trigonometry and in angle tables.
constexpr double kEdgeTolerance = 1e-6;

}  // namespace

QvSphericalModel::Axis QvSphericalModel::Axis::make(double resolution, double start, double end) {
  Axis axis;
  if (!std::isfinite(resolution) || !std::isfinite(start) || !std::isfinite(end) || resolution == 0.0) {
    return axis;
  }
  const double span = std::fabs(end - start);
  // Rounds to the nearest whole number of steps; the step is then refitted to the range. With
  // resolution 1, a span of 2 pi gives floor(6.78) = 6 and a step of size pi/3.
  const double steps = std::floor(span / std::fabs(resolution) + 0.5);
  // Must come before the cast to uint64_t, since a span that overflows to infinity has no integer
  // value.
  if (!(steps >= 1.0) || steps > double(kMaxAxisCount)) return axis;
  axis.start = start;
  axis.end = end;
  axis.count = uint64_t(steps);
  axis.step = (end - start) / steps;
  return axis;
}

double QvSphericalModel::Axis::angleOf(uint64_t index) const {
  const double i = double(index);
  return step > 0.0 ? start + i * step : start + (i + 1.0) * step;
}

uint64_t QvSphericalModel::Axis::indexOf(double angle, bool periodic) const {
  // An empty axis has step 0, so this return also prevents a division by zero width.
  if (count == 0 || !std::isfinite(angle)) return count;
  const double width = std::fabs(step);
  // Lower edge of the axis: the smallest nominal direction.
  const double low = step > 0.0 ? start : start + double(count) * step;
  double d = angle - low;
  if (periodic) {
    // fmod keeps the sign of d, hence the lift by one turn when it is negative.
    d = std::fmod(d, kTwoPi);
    if (d < 0.0) d += kTwoPi;
  }
  double t = d / width;
  double k = std::floor(t + kEdgeTolerance);
  if (periodic && !(k < double(count))) {
    // Just below the lower edge by rounding: fmod moved it a whole turn up.
    const double below = t - kTwoPi / width;
    if (below + kEdgeTolerance >= 0.0) k = std::floor(below + kEdgeTolerance);
  }
  // The axis' upper end closes its last pixel (the zenith belongs to a
  // panorama).
  if (k == double(count) && t <= double(count) + kEdgeTolerance) k = double(count) - 1.0;
  if (!(k >= 0.0 && k < double(count))) return count;
  const uint64_t fromLow = uint64_t(k);
  // k counts up from the smaller end, so a descending axis mirrors it. With 6 columns from pi to
  // -pi, azimuth 0 gives k = 3 and column 6 - 1 - 3 = 2, whose angleOf is 0 again.
  return step > 0.0 ? fromLow : count - 1 - fromLow;
}

QvSphericalModel::QvSphericalModel() : QvSphericalModel(standardPanorama(QvAngle::createFromRadians(1.0))) {}

QvSphericalModel::QvSphericalModel(QvAngle azimuthResolution, QvAngle elevationResolution, QvAngle azimuthStart,
                                   QvAngle azimuthEnd, QvAngle elevationStart, QvAngle elevationEnd)
    : azimuth_(Axis::make(azimuthResolution.getRadians(), azimuthStart.getRadians(), azimuthEnd.getRadians())),
      elevation_(Axis::make(elevationResolution.getRadians(), elevationStart.getRadians(), elevationEnd.getRadians())) {
}

QvSphericalModel QvSphericalModel::standardPanorama(QvAngle resolution) {
  using std::numbers::pi;
  return QvSphericalModel(resolution, resolution, QvAngle::createFromRadians(pi), QvAngle::createFromRadians(-pi),
                          QvAngle::createFromRadians(pi / 2), QvAngle::createFromRadians(-pi / 2));
}

void QvSphericalModel::getAngleInformation(double& azimuthStart, double& azimuthStep, double& elevationStart,
                                           double& elevationStep) const {
  azimuthStart = azimuth_.start;
  azimuthStep = azimuth_.step;
  elevationStart = elevation_.start;
  elevationStep = elevation_.step;
}

double QvSphericalModel::computeTargetPrecision(int bits) const {
  double step = 0.0;
  for (const Axis* axis : {&azimuth_, &elevation_}) {
    const double width = std::fabs(axis->step);
    // The smaller width wins so that one unit suits both axes; an empty axis, with width 0, is
    // passed over.
    if (width > 0.0 && (step == 0.0 || width < step)) step = width;
  }
  return std::ldexp(step, -bits);
}

QvSphericalModel::PolarIndex QvSphericalModel::polarFromImage(const PixelIndex& pixel) const {
  return {azimuth_.angleOf(pixel.column), elevation_.angleOf(pixel.row)};
}

QvSphericalModel::PixelIndex QvSphericalModel::imageFromCartesian(double x, double y, double z) const {
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) {
    return {azimuth_.count, elevation_.count};
  }
  const double azimuth = std::atan2(y, x);
  // hypot is never negative, which keeps the elevation within +-pi/2.
  const double elevation = std::atan2(z, std::hypot(x, y));
  return {azimuth_.indexOf(azimuth, true), elevation_.indexOf(elevation, false)};
}

}  // namespace Korveth::Nexmora::Foundation
