/*
 * Provides three-component arithmetic on plain values of one type T, plus the cross product. The
 * compound assignments go through the binary operators, which finish a new vector before anything
 * is overwritten, so v += v works. length and normalized are derived from dot.
 */
#pragma once
// QvVector3T<T>: a plain 3-component vector (double positions, float normals and
// display colours, unsigned char colours) with the usual component-wise arithmetic.
#include <cmath>
#include <cstddef>

namespace Korveth::Nexmora::Foundation {

template <class T>
struct QvVector3T {
  T x = T();
  T y = T();
  T z = T();

  constexpr QvVector3T() noexcept = default;
  constexpr QvVector3T(T x_, T y_, T z_) noexcept : x(x_), y(y_), z(z_) {}
  template <class U>
  constexpr explicit QvVector3T(const QvVector3T<U>& v) noexcept
      : x(static_cast<T>(v.x)), y(static_cast<T>(v.y)), z(static_cast<T>(v.z)) {}

  // The index is not checked: 0 is x, 1 is y and anything else is z.
  constexpr T& operator[](size_t i) noexcept { return i == 0 ? x : i == 1 ? y : z; }
  constexpr const T& operator[](size_t i) const noexcept { return i == 0 ? x : i == 1 ? y : z; }

  // The casts to T bring int results back for small types such as unsigned char, which the braces
  // would otherwise treat as narrowing.
  constexpr QvVector3T operator+(const QvVector3T& v) const noexcept { return {T(x + v.x), T(y + v.y), T(z + v.z)}; }
  constexpr QvVector3T operator-(const QvVector3T& v) const noexcept { return {T(x - v.x), T(y - v.y), T(z - v.z)}; }
  constexpr QvVector3T operator-() const noexcept { return {T(-x), T(-y), T(-z)}; }
  constexpr QvVector3T operator*(T s) const noexcept { return {T(x * s), T(y * s), T(z * s)}; }
  constexpr QvVector3T operator/(T s) const noexcept { return {T(x / s), T(y / s), T(z / s)}; }
  constexpr QvVector3T& operator+=(const QvVector3T& v) noexcept { return *this = *this + v; }
  constexpr QvVector3T& operator-=(const QvVector3T& v) noexcept { return *this = *this - v; }
  constexpr QvVector3T& operator*=(T s) noexcept { return *this = *this * s; }
  constexpr QvVector3T& operator/=(T s) noexcept { return *this = *this / s; }
  // Compares exactly, with no tolerance, so results rounded differently are unequal, and a vector
  // holding a NaN does not equal itself.
  constexpr bool operator==(const QvVector3T& v) const noexcept { return x == v.x && y == v.y && z == v.z; }

  constexpr T dot(const QvVector3T& v) const noexcept { return x * v.x + y * v.y + z * v.z; }
  constexpr T lengthSquared() const noexcept { return dot(*this); }
  T length() const noexcept { return static_cast<T>(std::sqrt(lengthSquared())); }
  // This vector scaled to unit length; the zero vector stays zero.
  QvVector3T normalized() const noexcept {
    // For (1, 2, 2) the length is 3, so each component is divided by 3. A NaN length fails the
    // comparison below, and the vector comes back unchanged.
    const T len = length();
    return len > T(0) ? *this / len : *this;
  }
  constexpr QvVector3T cross(const QvVector3T& v) const noexcept {
    // Right-handed: (1, 0, 0) cross (0, 1, 0) gives (0, 0, 1). Swapping the operands flips the
    // sign, so their order matters to callers.
    return {y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x};
  }
};

// The scalar must have exactly the component type, or T cannot be deduced.
template <class T>
constexpr QvVector3T<T> operator*(T s, const QvVector3T<T>& v) noexcept {
  return v * s;
}

}  // namespace Korveth::Nexmora::Foundation
