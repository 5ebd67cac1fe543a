#pragma once
// StructuredDataSource: a point source whose points come from one gridded
// scan (a station): besides its position, each point read has its pixel (row,
// column) in the scan's grid and its direction and range from the scanner.
// It imports as a structured scan: the points and the range image in the
// scan's own frame, and the scan's pose in the scan file's header.
//
// For the point last read (after a successful readNextPoint):
// - getPosition is the point in the scan's own frame (not posed);
// - getPixel is its row (0 .. rows-1) and column (0 .. columns-1);
// - getSpherical is its range (metres, > 0), azimuth and elevation (radians)
//   in the scan's own frame, with x = r cos(e) cos(a), y = r cos(e) sin(a),
//   z = r sin(e).
// Records without a range (invalid points) are not delivered: their cells of
// the range image stay empty. A pixel delivered twice goes twice into the
// scan file, and once (either point) into the range image.
//
// Known after a successful open: the grid size, the pose and the intensity
// limits. The ranges of getReadRanges/openRange give sources of the same
// kind (their openRange results are StructuredDataSources too).
#include <array>
#include <cstdint>

#include "platform/common/IQvUserDataSource.h"
#include "platform/common/QvQuaternion.h"

namespace Korveth::Nexmora::ImportExport {

class StructuredDataSource : public Foundation::IQvUserDataSource {
 public:
  virtual void getPixel(uint64_t& row, uint64_t& column) const = 0;
  virtual void getSpherical(double& range, double& azimuth, double& elevation) const = 0;

  // Rows and columns of the grid (both > 0 for a usable scan).
  virtual void getGridSize(uint64_t& rows, uint64_t& columns) const = 0;
  // The scan-to-world pose: world = Rz(ez) * Ry(ey) * Rx(ex) * p + translation,
  // the Euler angles (ex, ey, ez) in radians as the scan file header keeps
  // them (see QvRotationMatrix; eulerAnglesFromQuaternion converts a
  // rotation quaternion).
  virtual void getScanTransform(std::array<double, 3>& translation, std::array<double, 3>& eulerAngles) const = 0;
  // The limits of the source's intensity values (min < max when the source
  // has intensities). An intensity i is stored in the range image as
  // round(65535 * (i - min) / (max - min)), clamped to 0..65535; without
  // such limits as round(i), clamped the same way. The scan file keeps i.
  virtual void getIntensityRange(double& min, double& max) const = 0;

  // The Euler angles of the rotation quaternion w + xi + yj + zk (any
  // non-zero length) in the header's convention.
  static std::array<double, 3> eulerAnglesFromQuaternion(double w, double x, double y, double z) noexcept {
    const Foundation::QvVector3T<double> e = Foundation::QvQuaternion(w, x, y, z).toRotationMatrix().toEulerAngle();
    return {e.x, e.y, e.z};
  }
};

}  // namespace Korveth::Nexmora::ImportExport
