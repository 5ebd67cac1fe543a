/*
 * Provides four-component arithmetic on plain values of one type T. w is treated like the other
 * components throughout: it is added, scaled, compared and counted in dot, and therefore in length
 * and normalized. xyz simply drops w and does not divide by it, so a caller with homogeneous
 * coordinates has to do that division itself.
 */
#pragma once
// QvVector4T<T>: a plain 4-component vector (double positions, float normals and
// display colours, unsigned char colours) with the usual component-wise arithmetic.
#include <cmath>
#include <cstddef>

#include "platform/common/QvVector3T.h"
namespace Korveth::Nexmora::Foundation {

template <class T>
struct QvVector4T {
  T x = T();
  T y = T();
  T z = T();
  T w = T();

  constexpr QvVector4T() noexcept = default;
  constexpr QvVector4T(T x_, T y_, T z_, T w_) noexcept : x(x_), y(y_), z(z_), w(w_) {}
  template <class U>
  constexpr explicit QvVector4T(const QvVector4T<U>& v) noexcept
      : x(static_cast<T>(v.x)), y(static_cast<T>(v.y)), z(static_cast<T>(v.z)), w(static_cast<T>(v.w)) {}

  // The index is not checked: 0, 1 and 2 are x, y and z, and anything else is w.
  constexpr T& operator[](size_t i) noexcept { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
  constexpr const T& operator[](size_t i) const noexcept { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }

  // The sums are cast back to T because small types are computed as int, which braces would not
  // accept without a cast.
  constexpr QvVector4T operator+(const QvVector4T& v) const noexcept {
    return {T(x + v.x), T(y + v.y), T(z + v.z), T(w + v.w)};
  }
  constexpr QvVector4T operator-(const QvVector4T& v) const noexcept {
    return {T(x - v.x), T(y - v.y), T(z - v.z), T(w - v.w)};
  }
  constexpr QvVector4T operator-() const noexcept { return {T(-x), T(-y), T(-z), T(-w)}; }
  constexpr QvVector4T operator*(T s) const noexcept { return {T(x * s), T(y * s), T(z * s), T(w * s)}; }
  // Divides each component directly; for integer types the fraction is dropped, so 7 / 2 gives 3.
  constexpr QvVector4T operator/(T s) const noexcept { return {T(x / s), T(y / s), T(z / s), T(w / s)}; }
  constexpr QvVector4T& operator+=(const QvVector4T& v) noexcept { return *this = *this + v; }
  constexpr QvVector4T& operator-=(const QvVector4T& v) noexcept { return *this = *this - v; }
  constexpr QvVector4T& operator*=(T s) noexcept { return *this = *this * s; }
  constexpr QvVector4T& operator/=(T s) noexcept { return *this = *this / s; }
  constexpr bool operator==(const QvVector4T& v) const noexcept { return x == v.x && y == v.y && z == v.z && w == v.w; }

  constexpr T dot(const QvVector4T& v) const noexcept { return x * v.x + y * v.y + z * v.z + w * v.w; }
  constexpr T lengthSquared() const noexcept { return dot(*this); }
  T length() const noexcept { return static_cast<T>(std::sqrt(lengthSquared())); }
  // This vector scaled to unit length; the zero vector stays zero.
  QvVector4T normalized() const noexcept {
    // For (1, 2, 2, 4) the squares add up to 25, so the length is 5 and the result is (0.2, 0.4,
    // 0.4, 0.8) in a floating-point type.
    const T len = length();
    return len > T(0) ? *this / len : *this;
  }
  // The first three components.
  constexpr QvVector3T<T> xyz() const noexcept { return {x, y, z}; }
};

// Lets the scalar stand on the left; it must have exactly the component type for T to be deduced.
template <class T>
constexpr QvVector4T<T> operator*(T s, const QvVector4T<T>& v) noexcept {
  return v * s;
}

}  // namespace Korveth::Nexmora::Foundation
