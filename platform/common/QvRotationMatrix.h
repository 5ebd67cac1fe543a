#pragma once
// QvRotationMatrix: the 3x3 linear part of a QvTransform, row-major
// (m[row][column]), applied to column vectors. Usually a rotation, but any
// 3x3 matrix is kept as given (scaled and sheared ones included).
//
// Euler angles are radians (rx, ry, rz) about the fixed x, y and z axes,
// composed as R = Rz(rz) * Ry(ry) * Rx(rx): x first, z last.
#include <cmath>

#include "platform/common/QvVector3T.h"

namespace Korveth::Nexmora::Foundation {

class QvRotationMatrix {
 public:
  double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

  constexpr QvRotationMatrix() noexcept = default;
  // From its three rows.
  constexpr QvRotationMatrix(const QvVector3T<double>& row0, const QvVector3T<double>& row1,
                             const QvVector3T<double>& row2) noexcept
      : m{{row0.x, row0.y, row0.z}, {row1.x, row1.y, row1.z}, {row2.x, row2.y, row2.z}} {}

  // Rz(euler.z) * Ry(euler.y) * Rx(euler.x) * diag(scale): the scale acts
  // first, along the body axes, so column j has length |scale[j]|.
  QvRotationMatrix(const QvVector3T<double>& euler, const QvVector3T<double>& scale) noexcept {
    const double cx = std::cos(euler.x), sx = std::sin(euler.x);
    const double cy = std::cos(euler.y), sy = std::sin(euler.y);
    const double cz = std::cos(euler.z), sz = std::sin(euler.z);
    m[0][0] = cz * cy * scale.x;
    m[0][1] = (cz * sy * sx - sz * cx) * scale.y;
    m[0][2] = (cz * sy * cx + sz * sx) * scale.z;
    m[1][0] = sz * cy * scale.x;
    m[1][1] = (sz * sy * sx + cz * cx) * scale.y;
    m[1][2] = (sz * sy * cx - cz * sx) * scale.z;
    m[2][0] = -sy * scale.x;
    m[2][1] = cy * sx * scale.y;
    m[2][2] = cy * cx * scale.z;
  }

  static constexpr QvRotationMatrix identity() noexcept { return QvRotationMatrix(); }
  // From its three columns: R * (1, 0, 0) = c0, R * (0, 1, 0) = c1 and
  // R * (0, 0, 1) = c2. createFromVectors(a, b x a, b) is the frame whose x
  // axis is a and whose z axis is b.
  static constexpr QvRotationMatrix createFromVectors(const QvVector3T<double>& c0, const QvVector3T<double>& c1,
                                                      const QvVector3T<double>& c2) noexcept {
    QvRotationMatrix r;
    for (int i = 0; i < 3; ++i) {
      r.m[i][0] = c0[static_cast<size_t>(i)];
      r.m[i][1] = c1[static_cast<size_t>(i)];
      r.m[i][2] = c2[static_cast<size_t>(i)];
    }
    return r;
  }

  // Makes the matrix a rotation closest in spirit to its columns: the x
  // column keeps its direction, the z column loses its part along x, and the
  // y column becomes z x x. A zero (or not finite) x column is taken as
  // (1, 0, 0); a z column that has nothing left, as the unit axis least
  // aligned with x, made orthogonal to it.
  void orthonormalize() noexcept {
    auto finiteLength = [](const QvVector3T<double>& v) {
      const double len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
      return std::isfinite(len) ? len : 0.0;
    };
    QvVector3T<double> x = column(0);
    double lx = finiteLength(x);
    x = lx > 0.0 ? x / lx : QvVector3T<double>{1, 0, 0};
    QvVector3T<double> z = column(2);
    z = z - x * (z.x * x.x + z.y * x.y + z.z * x.z);
    double lz = finiteLength(z);
    if (!(lz > 1e-12)) {
      const double ax = std::fabs(x.x), ay = std::fabs(x.y), az = std::fabs(x.z);
      z = (az <= ax && az <= ay) ? QvVector3T<double>{0, 0, 1}
          : (ay <= ax)           ? QvVector3T<double>{0, 1, 0}
                                 : QvVector3T<double>{1, 0, 0};
      z = z - x * (z.x * x.x + z.y * x.y + z.z * x.z);
      lz = finiteLength(z);
    }
    z = z / lz;
    const QvVector3T<double> y{z.y * x.z - z.z * x.y, z.z * x.x - z.x * x.z, z.x * x.y - z.y * x.x};
    *this = createFromVectors(x, y, z);
  }
  // From / to nine values in row-major order.
  static constexpr QvRotationMatrix fromRowMajor(const double* nine) noexcept {
    QvRotationMatrix r;
    for (int i = 0; i < 9; ++i) r.m[i / 3][i % 3] = nine[i];
    return r;
  }
  constexpr void toRowMajor(double* nine) const noexcept {
    for (int i = 0; i < 9; ++i) nine[i] = m[i / 3][i % 3];
  }

  constexpr double operator()(int row, int column) const noexcept { return m[row][column]; }
  constexpr double& operator()(int row, int column) noexcept { return m[row][column]; }
  constexpr QvVector3T<double> row(int i) const noexcept { return {m[i][0], m[i][1], m[i][2]}; }
  constexpr QvVector3T<double> column(int j) const noexcept { return {m[0][j], m[1][j], m[2][j]}; }

  constexpr QvRotationMatrix operator*(const QvRotationMatrix& b) const noexcept {
    QvRotationMatrix r;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) r.m[i][j] = m[i][0] * b.m[0][j] + m[i][1] * b.m[1][j] + m[i][2] * b.m[2][j];
    return r;
  }
  constexpr QvVector3T<double> operator*(const QvVector3T<double>& v) const noexcept {
    return {m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
            m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z};
  }

  constexpr QvRotationMatrix transposed() const noexcept {
    QvRotationMatrix r;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) r.m[i][j] = m[j][i];
    return r;
  }
  constexpr double determinant() const noexcept {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  }
  // The inverse by cofactors; a singular matrix gives non-finite entries.
  constexpr QvRotationMatrix inverse() const noexcept {
    const double inv = 1.0 / determinant();
    QvRotationMatrix r;
    r.m[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) * inv;
    r.m[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * inv;
    r.m[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * inv;
    r.m[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) * inv;
    r.m[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * inv;
    r.m[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * inv;
    r.m[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) * inv;
    r.m[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * inv;
    r.m[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * inv;
    return r;
  }

  // The lengths of the three columns: the scale that the (euler, scale)
  // constructor put in, for positive scales.
  QvVector3T<double> getScale() const noexcept { return {column(0).length(), column(1).length(), column(2).length()}; }

  // The Euler angles (rx, ry, rz) of this matrix's rotation, inverse to the
  // (euler, scale) constructor: ry in [-pi/2, pi/2], rx and rz in (-pi, pi].
  // Column scale is divided out first. At the gimbal lock (ry = +-pi/2, where
  // only rz - rx or rz + rx is defined) rx is 0 and rz carries the rotation.
  QvVector3T<double> toEulerAngle() const noexcept {
    double r[3][3];
    for (int j = 0; j < 3; ++j) {
      const double len = column(j).length();
      const double inv = len > 0.0 ? 1.0 / len : 0.0;
      for (int i = 0; i < 3; ++i) r[i][j] = m[i][j] * inv;
    }
    const double cy = std::hypot(r[0][0], r[1][0]);
    const double ry = std::atan2(-r[2][0], cy);
    constexpr double kGimbal = 1e-12;
    if (cy < kGimbal) {
      // cos(ry) = 0: the matrix is Rz(rz) * Ry(+-pi/2) with rx = 0, whose
      // second column is (-sin rz, cos rz, 0).
      return {0.0, ry, std::atan2(-r[0][1], r[1][1])};
    }
    const double rz = std::atan2(r[1][0], r[0][0]);
    // Row 1 of Rz(rz)^T * R is row 1 of Ry * Rx = (0, cos rx, -sin rx). Taking
    // rx from it (rather than from row 2, scaled by cos ry) stays accurate
    // close to the gimbal lock.
    const double cz = std::cos(rz), sz = std::sin(rz);
    const double rx = std::atan2(sz * r[0][2] - cz * r[1][2], cz * r[1][1] - sz * r[0][1]);
    return {rx, ry, rz};
  }

  // Every entry within `tolerance` of the other's.
  bool isEqualTo(const QvRotationMatrix& other, double tolerance) const noexcept {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        if (!(std::fabs(m[i][j] - other.m[i][j]) <= tolerance)) return false;
    return true;
  }
  bool isIdentity(double tolerance = 0.0) const noexcept { return isEqualTo(QvRotationMatrix(), tolerance); }
  constexpr bool operator==(const QvRotationMatrix& other) const noexcept {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        if (m[i][j] != other.m[i][j]) return false;
    return true;
  }
};

}  // namespace Korveth::Nexmora::Foundation
