#pragma once
// QvProjection: a 4x4 projection matrix (m[row][column], applied to column
// vectors) that maps camera coordinates (looking down -z, y up) to clip
// coordinates; after the division by w the visible volume is [-1, 1]^3.
#include <cmath>

#include "platform/common/QvMatrix4x4T.h"
#include "platform/common/QvTransform.h"
#include "platform/common/QvVector3T.h"
#include "platform/common/QvVector4T.h"

namespace Korveth::Nexmora::Foundation {

class QvProjection {
 public:
  QvMatrix4x4T<double> matrix;  // the identity by default

  QvProjection() noexcept = default;
  explicit QvProjection(const QvMatrix4x4T<double>& m) noexcept : matrix(m) {}

  // Perspective by the vertical field of view (degrees), width / height,
  // and the distances of the near and far planes.
  static QvProjection perspective(double fovYDegrees, double aspect, double nearPlane, double farPlane) noexcept {
    QvProjection p;
    const double f = 1.0 / std::tan(fovYDegrees * (3.14159265358979323846 / 180.0) * 0.5);
    QvMatrix4x4T<double>& m = p.matrix;
    m = QvMatrix4x4T<double>();
    m(0, 0) = f / aspect;
    m(1, 1) = f;
    m(2, 2) = (farPlane + nearPlane) / (nearPlane - farPlane);
    m(2, 3) = 2.0 * farPlane * nearPlane / (nearPlane - farPlane);
    m(3, 2) = -1.0;
    m(3, 3) = 0.0;
    return p;
  }

  // Orthographic over [left, right] x [bottom, top] between the near and far
  // planes.
  static QvProjection orthographic(double left, double right, double bottom, double top, double nearPlane,
                                   double farPlane) noexcept {
    QvProjection p;
    QvMatrix4x4T<double>& m = p.matrix;
    m(0, 0) = 2.0 / (right - left);
    m(1, 1) = 2.0 / (top - bottom);
    m(2, 2) = -2.0 / (farPlane - nearPlane);
    m(0, 3) = -(right + left) / (right - left);
    m(1, 3) = -(top + bottom) / (top - bottom);
    m(2, 3) = -(farPlane + nearPlane) / (farPlane - nearPlane);
    return p;
  }

  QvVector4T<double> apply(const QvVector4T<double>& v) const noexcept {
    const double in[4] = {v.x, v.y, v.z, v.w};
    double out[4];
    for (int r = 0; r < 4; ++r)
      out[r] = matrix(r, 0) * in[0] + matrix(r, 1) * in[1] + matrix(r, 2) * in[2] + matrix(r, 3) * in[3];
    return {out[0], out[1], out[2], out[3]};
  }
  QvVector4T<double> operator*(const QvVector4T<double>& v) const noexcept { return apply(v); }

  // This matrix times the affine transform `t` (projection after t).
  QvMatrix4x4T<double> times(const QvTransform& t) const noexcept {
    QvMatrix4x4T<double> tm;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) tm(r, c) = t(r, c);
    return matrix * tm;
  }
};

}  // namespace Korveth::Nexmora::Foundation
