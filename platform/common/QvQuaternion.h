#pragma once
// QvQuaternion: a rotation as a unit quaternion w + xi + yj + zk. The default
// quaternion is the identity (w = 1). Rotations of vectors normalise a copy
// first, so a quaternion read from a document with a length other than 1 still
// gives a rotation; the zero quaternion rotates nothing.
#include <cmath>

#include "platform/common/QvRotationMatrix.h"
#include "platform/common/QvVector3T.h"

namespace Korveth::Nexmora::Foundation {

class QvQuaternion {
 public:
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  double w = 1.0;

  constexpr QvQuaternion() noexcept = default;
  // Scalar part w, vector part (x, y, z).
  constexpr QvQuaternion(double w_, double x_, double y_, double z_) noexcept : x(x_), y(y_), z(z_), w(w_) {}

  // The rotation by `angle` radians about `axis` (any length; zero: identity).
  static QvQuaternion fromAxisAngle(const QvVector3T<double>& axis, double angle) noexcept {
    const QvVector3T<double> a = axis.normalized();
    if (a.lengthSquared() == 0.0) return QvQuaternion();
    const double s = std::sin(angle * 0.5);
    return QvQuaternion(std::cos(angle * 0.5), a.x * s, a.y * s, a.z * s);
  }

  double norm() const noexcept { return std::sqrt(x * x + y * y + z * z + w * w); }
  QvQuaternion normalized() const noexcept {
    const double n = norm();
    if (!(n > 0.0) || !std::isfinite(n)) return QvQuaternion();
    return QvQuaternion(w / n, x / n, y / n, z / n);
  }

  constexpr QvQuaternion operator*(const QvQuaternion& b) const noexcept {
    return QvQuaternion(w * b.w - x * b.x - y * b.y - z * b.z, w * b.x + x * b.w + y * b.z - z * b.y,
                        w * b.y - x * b.z + y * b.w + z * b.x, w * b.z + x * b.y - y * b.x + z * b.w);
  }
  constexpr bool operator==(const QvQuaternion& o) const noexcept {
    return x == o.x && y == o.y && z == o.z && w == o.w;
  }

  // The rotation matrix of the normalised quaternion.
  QvRotationMatrix toRotationMatrix() const noexcept {
    const QvQuaternion q = normalized();
    const double xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
    const double xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
    const double wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
    return QvRotationMatrix({1.0 - 2.0 * (yy + zz), 2.0 * (xy - wz), 2.0 * (xz + wy)},
                            {2.0 * (xy + wz), 1.0 - 2.0 * (xx + zz), 2.0 * (yz - wx)},
                            {2.0 * (xz - wy), 2.0 * (yz + wx), 1.0 - 2.0 * (xx + yy)});
  }

  QvVector3T<double> rotate(const QvVector3T<double>& v) const noexcept { return toRotationMatrix() * v; }
};

}  // namespace Korveth::Nexmora::Foundation
