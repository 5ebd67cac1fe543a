#pragma once
// QvTransform: a rotation (the 3x3 linear part) plus a translation, held as
// the sixteen doubles of its 4x4 matrix in row-major order, which is also its
// exchange form in project documents and scan metadata. Row 3 is (0, 0, 0, 1)
// for every transform the library builds; other values read from a document
// are kept as given so that they are written back unchanged.
//
// Points are column vectors: a transform maps p to R p + t (row 3 is not used
// when applying). A * B maps p to A(B(p)).
#include <array>
#include <cmath>

#include "platform/common/QvRotationMatrix.h"
#include "platform/common/QvVector3T.h"

namespace Korveth::Nexmora::Foundation {

class QvTransform {
 public:
  // The identity.
  constexpr QvTransform() noexcept = default;
  constexpr QvTransform(const QvRotationMatrix& rotation, const QvVector3T<double>& translation) noexcept {
    setRotation(rotation);
    setTranslation(translation);
  }

  static constexpr QvTransform identity() noexcept { return QvTransform(); }
  static constexpr QvTransform fromRowMajor(const double* sixteen) noexcept {
    QvTransform t;
    for (int i = 0; i < 16; ++i) t.m_[i] = sixteen[i];
    return t;
  }
  static constexpr QvTransform fromRowMajor(const std::array<double, 16>& sixteen) noexcept {
    return fromRowMajor(sixteen.data());
  }
  // From sixteen values listed column by column (m11, m21, m31, m41, m12, ...).
  static constexpr QvTransform fromColumnMajor(const double* sixteen) noexcept {
    QvTransform t;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) t.m_[4 * r + c] = sixteen[4 * c + r];
    return t;
  }
  constexpr std::array<double, 16> toRowMajor() const noexcept { return m_; }
  constexpr void toRowMajor(double* sixteen) const noexcept {
    for (int i = 0; i < 16; ++i) sixteen[i] = m_[i];
  }

  // Entry of row `row` and column `column` (0-3).
  constexpr double operator()(int row, int column) const noexcept { return m_[4 * row + column]; }

  constexpr QvRotationMatrix getRotation() const noexcept {
    QvRotationMatrix r;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) r.m[i][j] = m_[4 * i + j];
    return r;
  }
  constexpr QvVector3T<double> getTranslation() const noexcept { return {m_[3], m_[7], m_[11]}; }
  constexpr void setRotation(const QvRotationMatrix& r) noexcept {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) m_[4 * i + j] = r.m[i][j];
  }
  constexpr void setTranslation(const QvVector3T<double>& t) noexcept {
    m_[3] = t.x;
    m_[7] = t.y;
    m_[11] = t.z;
  }

  // Every one of the sixteen entries within `tolerance` of the other's.
  bool isEqualTo(const QvTransform& other, double tolerance) const noexcept {
    for (int i = 0; i < 16; ++i)
      if (!(std::fabs(m_[i] - other.m_[i]) <= tolerance)) return false;
    return true;
  }
  bool isIdentity(double tolerance = 0.0) const noexcept { return isEqualTo(QvTransform(), tolerance); }
  constexpr bool operator==(const QvTransform& other) const noexcept { return m_ == other.m_; }

  // The composition: (a * b)(p) = a(b(p)); the full 4x4 product.
  constexpr QvTransform operator*(const QvTransform& b) const noexcept {
    QvTransform r;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        r.m_[4 * i + j] = m_[4 * i] * b.m_[j] + m_[4 * i + 1] * b.m_[4 + j] + m_[4 * i + 2] * b.m_[8 + j] +
                          m_[4 * i + 3] * b.m_[12 + j];
    return r;
  }
  constexpr QvTransform& operator*=(const QvTransform& b) noexcept { return *this = *this * b; }

  // A point: R p + t.
  template <class T>
  constexpr QvVector3T<T> operator*(const QvVector3T<T>& p) const noexcept {
    const double x = p.x, y = p.y, z = p.z;
    return {static_cast<T>(m_[0] * x + m_[1] * y + m_[2] * z + m_[3]),
            static_cast<T>(m_[4] * x + m_[5] * y + m_[6] * z + m_[7]),
            static_cast<T>(m_[8] * x + m_[9] * y + m_[10] * z + m_[11])};
  }
  // A direction: R v, without the translation.
  template <class T>
  constexpr QvVector3T<T> rotateOnly(const QvVector3T<T>& v) const noexcept {
    const double x = v.x, y = v.y, z = v.z;
    return {static_cast<T>(m_[0] * x + m_[1] * y + m_[2] * z), static_cast<T>(m_[4] * x + m_[5] * y + m_[6] * z),
            static_cast<T>(m_[8] * x + m_[9] * y + m_[10] * z)};
  }

  // The inverse of the affine map: R^-1 and -R^-1 t, row 3 (0, 0, 0, 1). A
  // singular linear part gives non-finite entries.
  constexpr QvTransform getInverse() const noexcept {
    const QvRotationMatrix inverse = getRotation().inverse();
    return QvTransform(inverse, -(inverse * getTranslation()));
  }

 private:
  std::array<double, 16> m_{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

}  // namespace Korveth::Nexmora::Foundation
