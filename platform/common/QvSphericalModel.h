#pragma once
// The angular grid of a range image taken from one station.
//
// Rules of the model
// ------------------
// Each axis (azimuth for the columns, elevation for the rows) is given by a
// start angle, an end angle and a resolution, all in radians:
//  - count: the number of whole steps in the range, floor(|end - start| /
//    |resolution| + 0.5). The resolution's sign is ignored. An axis whose
//    inputs are not all finite, whose resolution is 0, whose count comes out 0
//    or above kMaxAxisCount is empty: count 0 and start, end and step all 0.
//    To get an exact count n, pass resolution (end - start) / n.
//  - step: (end - start) / count, signed: negative when the axis runs from a
//    larger to a smaller angle (the usual panorama runs azimuth from pi to -pi
//    and elevation from pi/2 to -pi/2). The pixels tile [start, end] exactly.
//  - each pixel covers one step of its axis; its nominal direction is the
//    smaller angle of its interval:
//        step > 0:  angle(i) = start + i * step
//        step <= 0: angle(i) = start + (i + 1) * step
//    This is the rule by which angle tables are built from
//    getAngleInformation (first angle = start, or start + step when the step
//    is 0 or negative), so polarFromImage and such tables agree.
//  - a pixel's 8-bit angle offsets k (0 to 255) move its direction upward from
//    the nominal one by k * computeTargetPrecision(8); with the precision at
//    most |step| / 256 the offset direction stays inside the pixel, so
//    imageFromCartesian gives the pixel back.
//  - stored parameters (getAzimuthParameters, getElevationParameters) are
//    {start, end, step}. The six-angle constructor given (-azimuth step,
//    -elevation step, azimuth start, azimuth end, elevation start, elevation
//    end) rebuilds an equal model.
//  - a point (x, y, z) has azimuth atan2(y, x) and elevation
//    atan2(z, hypot(x, y)); the point at range r of direction (a, e) is
//    (r cos e cos a, r cos e sin a, r sin e). Azimuth is periodic: a point is
//    found in the axis' first turn of 2 pi from its smaller end. Elevation is
//    not: rows whose directions lie beyond +-pi/2 are never reached.
//  - imageFromCartesian assigns a point on the boundary between two pixels to
//    the one whose nominal direction it is (within a tolerance of 1e-6 pixel,
//    which absorbs rounding); the upper end of an axis' range belongs to its
//    last pixel there (so the zenith lies in a whole panorama). Thus pixel ->
//    3-D point -> pixel gives the same pixel for every pixel whose directions
//    lie within +-pi/2 of elevation; only a direction exactly at a pole, where
//    all azimuths meet, comes back in the right row but at the column of
//    atan2(y, x), which rounding decides.
#include <cstdint>

#include "platform/common/QvAngle.h"
#include "platform/common/QvVector3T.h"

#include "KvthQvExport.h"

namespace Korveth::Nexmora::Foundation {

class KVTHQV_API QvSphericalModel {
 public:
  // Stored description of one axis: start, end and signed step, in radians.
  struct AngularParameters {
    double first = 0.0;
    double second = 0.0;
    double third = 0.0;
    bool operator==(const AngularParameters&) const = default;
  };
  struct PixelIndex {
    uint64_t column = 0;
    uint64_t row = 0;
    bool operator==(const PixelIndex&) const = default;
  };
  struct PolarIndex {
    double azimuth = 0.0;
    double elevation = 0.0;
  };

  // Largest number of pixels along one axis.
  static constexpr uint64_t kMaxAxisCount = uint64_t(1) << 31;

  // The placeholder whole-sphere model, standardPanorama of 1 radian.
  QvSphericalModel();
  QvSphericalModel(QvAngle azimuthResolution, QvAngle elevationResolution, QvAngle azimuthStart, QvAngle azimuthEnd,
                   QvAngle elevationStart, QvAngle elevationEnd);
  QvSphericalModel(const QvSphericalModel&) = default;
  QvSphericalModel& operator=(const QvSphericalModel&) = default;
  virtual ~QvSphericalModel() = default;

  // Whole sphere: azimuth from pi to -pi, elevation from pi/2 to -pi/2, both
  // at the given resolution.
  static QvSphericalModel standardPanorama(QvAngle resolution);

  uint64_t getRowCount() const { return elevation_.count; }
  uint64_t getColumnCount() const { return azimuth_.count; }

  AngularParameters getAzimuthParameters() const { return azimuth_.parameters(); }
  AngularParameters getElevationParameters() const { return elevation_.parameters(); }

  // Start and signed step of each axis (see the rules above for how the
  // first pixel's angle follows from them).
  void getAngleInformation(double& azimuthStart, double& azimuthStep, double& elevationStart,
                           double& elevationStep) const;

  // Radians per unit of a pixel's angle offsets of the given bit count: the
  // smaller non-zero step of the two axes divided by 2^bits (0 for a model
  // with no pixels).
  double computeTargetPrecision(int bits) const;
  static double computeTargetPrecision(const QvSphericalModel& model, int bits) {
    return model.computeTargetPrecision(bits);
  }

  // Nominal direction of a pixel. Indexes beyond the counts extrapolate the
  // grid.
  PolarIndex polarFromImage(const PixelIndex& pixel) const;

  // The pixel whose interval holds the point's direction; a column (row) equal
  // to the column (row) count means the point lies outside the image along
  // that axis.
  PixelIndex imageFromCartesian(const QvVector3T<double>& point) const {
    return imageFromCartesian(point.x, point.y, point.z);
  }
  PixelIndex imageFromCartesian(double x, double y, double z) const;

  bool operator==(const QvSphericalModel& other) const {
    return azimuth_ == other.azimuth_ && elevation_ == other.elevation_;
  }
  bool operator!=(const QvSphericalModel& other) const { return !(*this == other); }

 private:
  struct Axis {
    double start = 0.0;
    double end = 0.0;
    double step = 0.0;
    uint64_t count = 0;

    static Axis make(double resolution, double start, double end);
    AngularParameters parameters() const { return {start, end, step}; }
    double angleOf(uint64_t index) const;
    // Index of the interval holding angle, or count when none does.
    uint64_t indexOf(double angle, bool periodic) const;
    bool operator==(const Axis&) const = default;
  };

  Axis azimuth_;
  Axis elevation_;
};

}  // namespace Korveth::Nexmora::Foundation
