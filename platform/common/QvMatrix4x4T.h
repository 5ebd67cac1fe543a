/*
 * Holds sixteen elements that start as the identity, and multiplies and compares them element by
 * element. Indexes are not checked, so row and column must stay within 0 to 3.
 */
#pragma once
// QvMatrix4x4T<T>: a plain 4x4 matrix, row-major (m[row][column]), the
// identity when default-constructed.
#include <cstddef>

namespace Korveth::Nexmora::Foundation {

template <class T>
struct QvMatrix4x4T {
  T m[4][4] = {{T(1), T(0), T(0), T(0)}, {T(0), T(1), T(0), T(0)}, {T(0), T(0), T(1), T(0)}, {T(0), T(0), T(0), T(1)}};

  constexpr QvMatrix4x4T() noexcept = default;

  constexpr T operator()(int row, int column) const noexcept { return m[row][column]; }
  constexpr T& operator()(int row, int column) noexcept { return m[row][column]; }

  static constexpr QvMatrix4x4T identity() noexcept { return QvMatrix4x4T(); }
  constexpr bool isIdentity() const noexcept { return *this == QvMatrix4x4T(); }

  // Applied to column vectors, a * b acts as b first, then a. The sums go into a separate r, so a
  // = a * b still reads the old elements.
  constexpr QvMatrix4x4T operator*(const QvMatrix4x4T& b) const noexcept {
    QvMatrix4x4T r;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        T sum = T(0);
        for (int k = 0; k < 4; ++k) sum += m[i][k] * b.m[k][j];
        r.m[i][j] = sum;
      }
    return r;
  }

  // Exact comparison: an element off by one rounding step makes isIdentity() false.
  constexpr bool operator==(const QvMatrix4x4T& other) const noexcept {
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        if (m[i][j] != other.m[i][j]) return false;
    return true;
  }
};

}  // namespace Korveth::Nexmora::Foundation
