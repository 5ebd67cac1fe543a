/*
 * Provides two-component arithmetic on plain values of one type T. The binary operators build new
 * vectors and the compound assignments are written through them. length and normalized rest on
 * dot, so a change to dot reaches both.
 */
#pragma once
// QvVector2T<T>: a plain 2-component vector (double positions, float normals and
// display colours, unsigned char colours) with the usual component-wise arithmetic.
#include <cmath>
#include <cstddef>

namespace Korveth::Nexmora::Foundation {

template <class T>
struct QvVector2T {
  T x = T();
  T y = T();

  constexpr QvVector2T() noexcept = default;
  constexpr QvVector2T(T x_, T y_) noexcept : x(x_), y(y_) {}
  // Explicit because the casts can lose data: from double to an integer type, 2.9 becomes 2.
  template <class U>
  constexpr explicit QvVector2T(const QvVector2T<U>& v) noexcept : x(static_cast<T>(v.x)), y(static_cast<T>(v.y)) {}

  // The index is not checked: 0 is x and anything else is y.
  constexpr T& operator[](size_t i) noexcept { return i == 0 ? x : y; }
  constexpr const T& operator[](size_t i) const noexcept { return i == 0 ? x : y; }

  // Small types are computed as int, and braces do not accept narrowing, hence the casts back to
  // T. For unsigned char, 200 + 100 is stored as 44.
  constexpr QvVector2T operator+(const QvVector2T& v) const noexcept { return {T(x + v.x), T(y + v.y)}; }
  constexpr QvVector2T operator-(const QvVector2T& v) const noexcept { return {T(x - v.x), T(y - v.y)}; }
  constexpr QvVector2T operator-() const noexcept { return {T(-x), T(-y)}; }
  constexpr QvVector2T operator*(T s) const noexcept { return {T(x * s), T(y * s)}; }
  constexpr QvVector2T operator/(T s) const noexcept { return {T(x / s), T(y / s)}; }
  constexpr QvVector2T& operator+=(const QvVector2T& v) noexcept { return *this = *this + v; }
  constexpr QvVector2T& operator-=(const QvVector2T& v) noexcept { return *this = *this - v; }
  // The factor comes by value, so v *= v.x scales both components by the old x.
  constexpr QvVector2T& operator*=(T s) noexcept { return *this = *this * s; }
  constexpr QvVector2T& operator/=(T s) noexcept { return *this = *this / s; }
  constexpr bool operator==(const QvVector2T& v) const noexcept { return x == v.x && y == v.y; }

  constexpr T dot(const QvVector2T& v) const noexcept { return x * v.x + y * v.y; }
  constexpr T lengthSquared() const noexcept { return dot(*this); }
  T length() const noexcept { return static_cast<T>(std::sqrt(lengthSquared())); }
  // This vector scaled to unit length; the zero vector stays zero.
  QvVector2T normalized() const noexcept {
    const T len = length();
    return len > T(0) ? *this / len : *this;
  }
};

// T is deduced from both operands, so a double vector takes 2.0 * v but not 2 * v.
template <class T>
constexpr QvVector2T<T> operator*(T s, const QvVector2T<T>& v) noexcept {
  return v * s;
}

}  // namespace Korveth::Nexmora::Foundation
