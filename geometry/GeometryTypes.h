#pragma once
// The geometry kernel's tolerance record and its plain 3-D and 2-D value types:
// points, vectors, the 4x4 row-major transform matrix, scale factors,
// quaternions and the release-version value, with the kernel's load-time
// constants. Everything here is a small inline value operation; nothing
// allocates, nothing throws, and no operation reports failure (a division by a
// zero length or determinant yields non-finite values, normalisation guards
// itself with the tolerance).
//
// All constants are constant-initialised, so they are valid before any other
// static object of the library (or of the host) is constructed.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

#include "geometry/GeometryHooks.h"

// Tolerance record: points are equal within `equalPoint`, vectors within
// `equalVector` (also the zero-length, parallel, perpendicular and normalising
// threshold).
class ZuGeTol {
 public:
  constexpr ZuGeTol() noexcept = default;
  constexpr ZuGeTol(double equalPoint, double equalVector) noexcept
      : equalPoint_(equalPoint), equalVector_(equalVector) {}
  constexpr double equalPoint() const noexcept { return equalPoint_; }
  constexpr double equalVector() const noexcept { return equalVector_; }
  constexpr void setEqualPoint(double value) noexcept { equalPoint_ = value; }
  constexpr void setEqualVector(double value) noexcept { equalVector_ = value; }

 private:
  double equalPoint_ = 1e-10;
  double equalVector_ = 1e-12;
  [[maybe_unused]] uint32_t reserved_ = 0;
};

// The process-wide tolerance; operations that take no tolerance use it.
inline constexpr ZuGeTol GeometryTolerance{};

class ZuGeMatrix3d;
class ZuGePlanarEnt;
class ZuGePoint2d;

// The coordinates that points and vectors share, with `set` and index access
// returning the derived type.
template <class Self>
class ZuGeCoordinates3d {
 public:
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;

  constexpr ZuGeCoordinates3d() noexcept = default;
  constexpr ZuGeCoordinates3d(double xx, double yy, double zz) noexcept : x(xx), y(yy), z(zz) {}

  constexpr Self& set(double xx, double yy, double zz) noexcept {
    x = xx;
    y = yy;
    z = zz;
    return static_cast<Self&>(*this);
  }
  constexpr double& operator[](int i) noexcept { return i == 0 ? x : (i == 1 ? y : z); }
  constexpr double operator[](int i) const noexcept { return i == 0 ? x : (i == 1 ? y : z); }
};

template <class Self>
class ZuGeCoordinates2d {
 public:
  double x = 0.0;
  double y = 0.0;

  constexpr ZuGeCoordinates2d() noexcept = default;
  constexpr ZuGeCoordinates2d(double xx, double yy) noexcept : x(xx), y(yy) {}

  constexpr Self& set(double xx, double yy) noexcept {
    x = xx;
    y = yy;
    return static_cast<Self&>(*this);
  }
  constexpr Self& negate() noexcept { return set(-x, -y); }
};

class ZuGeVector3d : public ZuGeCoordinates3d<ZuGeVector3d> {
 public:
  using ZuGeCoordinates3d::ZuGeCoordinates3d;

  constexpr ZuGeVector3d operator+(const ZuGeVector3d& v) const noexcept { return {x + v.x, y + v.y, z + v.z}; }
  constexpr ZuGeVector3d operator-(const ZuGeVector3d& v) const noexcept { return {x - v.x, y - v.y, z - v.z}; }
  constexpr ZuGeVector3d operator-() const noexcept { return {-x, -y, -z}; }
  constexpr ZuGeVector3d& negate() noexcept { return set(-x, -y, -z); }
  constexpr ZuGeVector3d& operator+=(const ZuGeVector3d& v) noexcept { return set(x + v.x, y + v.y, z + v.z); }
  constexpr ZuGeVector3d& operator-=(const ZuGeVector3d& v) noexcept { return set(x - v.x, y - v.y, z - v.z); }
  constexpr ZuGeVector3d operator*(double s) const noexcept { return {x * s, y * s, z * s}; }
  constexpr ZuGeVector3d& operator*=(double s) noexcept { return set(x * s, y * s, z * s); }
  constexpr ZuGeVector3d operator/(double s) const noexcept { return {x / s, y / s, z / s}; }

  constexpr double dotProduct(const ZuGeVector3d& v) const noexcept { return x * v.x + y * v.y + z * v.z; }
  constexpr ZuGeVector3d crossProduct(const ZuGeVector3d& v) const noexcept {
    return {y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x};
  }
  double length() const noexcept { return std::sqrt(x * x + y * y + z * z); }

  // Scales to unit length when longer than tol.equalVector(); otherwise unchanged.
  ZuGeVector3d& normalize(const ZuGeTol& tol = GeometryTolerance) noexcept {
    const double len = length();
    if (len > tol.equalVector()) *this *= 1.0 / len;
    return *this;
  }
  ZuGeVector3d normal(const ZuGeTol& tol = GeometryTolerance) const noexcept {
    ZuGeVector3d copy = *this;
    return copy.normalize(tol);
  }

  constexpr bool isEqualTo(const ZuGeVector3d& v, const ZuGeTol& tol = GeometryTolerance) const noexcept {
    const double dx = x - v.x, dy = y - v.y, dz = z - v.z;
    return dx * dx + dy * dy + dz * dz <= tol.equalVector() * tol.equalVector();
  }
  constexpr bool operator==(const ZuGeVector3d& v) const noexcept { return isEqualTo(v, GeometryTolerance); }
  constexpr bool operator!=(const ZuGeVector3d& v) const noexcept { return !isEqualTo(v, GeometryTolerance); }
  constexpr bool isZeroLength(const ZuGeTol& tol = GeometryTolerance) const noexcept {
    return isEqualTo(ZuGeVector3d(), tol);
  }

  bool isCodirectionalTo(const ZuGeVector3d& v, const ZuGeTol& tol = GeometryTolerance) const noexcept {
    return normal().isEqualTo(v.normal(), tol);
  }
  bool isParallelTo(const ZuGeVector3d& v, const ZuGeTol& tol = GeometryTolerance) const noexcept {
    const ZuGeVector3d a = normal();
    ZuGeVector3d b = v.normal();
    if (a.dotProduct(b) < 0.0) b.negate();
    return a.isEqualTo(b, tol);
  }
  bool isPerpendicularTo(const ZuGeVector3d& v, const ZuGeTol& tol = GeometryTolerance) const noexcept {
    return std::fabs(normal().dotProduct(v.normal())) <= tol.equalVector();
  }

  // Index of the component of largest magnitude (ties go to the lower index,
  // except that |x| >= |y| with |x| < |z| gives 2).
  int largestElement() const noexcept {
    const double ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
    if (ax >= ay && ax >= az) return 0;
    if (ax < ay && ay >= az) return 1;
    return 2;
  }

  // A unit vector perpendicular to this one (zero for the zero vector).
  ZuGeVector3d perpVector() const noexcept {
    ZuGeVector3d out;
    GeometryHooks.perpendicularVector(*this, out);
    return out.normalize(ZuGeTol());
  }

  // Angle in [0, pi] by the arc tangent of |this x v| over this . v.
  double angleTo(const ZuGeVector3d& v) const noexcept {
    const double c = dotProduct(v);
    const double s = crossProduct(v).length();
    if (std::fabs(s) <= 1e-10 && std::fabs(c) <= 1e-10) return 0.0;
    return std::atan2(s, c);
  }
  // Angle in [0, 2 pi): the plain angle, replaced by 2 pi - angle when the
  // rotation from this to v turns against `reference`. With useArcTangent false
  // the plain angle is taken from the arc cosine of the normalised dot product.
  double angleTo(const ZuGeVector3d& v, const ZuGeVector3d& reference, bool useArcTangent = true) const noexcept {
    constexpr double twoPi = 2.0 * std::numbers::pi;
    if (useArcTangent) {
      const double angle = angleTo(v);
      return reference.dotProduct(crossProduct(v)) < 0.0 ? twoPi - angle : angle;
    }
    const double c = dotProduct(v) / (v.length() * length());
    if (c > 1.0) return 0.0;
    if (c < -1.0) return std::numbers::pi;
    const double theta = std::acos(c);
    return reference.dotProduct(crossProduct(v)) < 0.0 ? twoPi - theta : theta;
  }

  // Rotates about `axis` (normalised under GeometryTolerance) by `angle` radians.
  ZuGeVector3d& rotateBy(double angle, const ZuGeVector3d& axis) noexcept {
    const ZuGeVector3d a = axis.normal();
    const ZuGeVector3d p = a * dotProduct(a);
    const ZuGeVector3d q = *this - p;
    *this = p + q * std::cos(angle) + a.crossProduct(q) * std::sin(angle);
    return *this;
  }

  // Applies the linear part of `m` (no translation).
  inline ZuGeVector3d& transformBy(const ZuGeMatrix3d& m) noexcept;

  // This vector moved along `direction` until it is perpendicular to
  // `planeNormal` (no test for a direction parallel to the plane).
  constexpr ZuGeVector3d project(const ZuGeVector3d& planeNormal, const ZuGeVector3d& direction) const noexcept {
    return *this - direction * (dotProduct(planeNormal) / direction.dotProduct(planeNormal));
  }
};

constexpr ZuGeVector3d operator*(double s, const ZuGeVector3d& v) noexcept { return v * s; }

class ZuGePoint3d : public ZuGeCoordinates3d<ZuGePoint3d> {
 public:
  using ZuGeCoordinates3d::ZuGeCoordinates3d;

  constexpr ZuGeVector3d asVector() const noexcept { return {x, y, z}; }

  constexpr ZuGePoint3d operator+(const ZuGeVector3d& v) const noexcept { return {x + v.x, y + v.y, z + v.z}; }
  constexpr ZuGePoint3d operator-(const ZuGeVector3d& v) const noexcept { return {x - v.x, y - v.y, z - v.z}; }
  constexpr ZuGeVector3d operator-(const ZuGePoint3d& p) const noexcept { return {x - p.x, y - p.y, z - p.z}; }
  constexpr ZuGePoint3d& operator+=(const ZuGeVector3d& v) noexcept { return set(x + v.x, y + v.y, z + v.z); }
  constexpr ZuGePoint3d& operator-=(const ZuGeVector3d& v) noexcept { return set(x - v.x, y - v.y, z - v.z); }

  double distanceTo(const ZuGePoint3d& p) const noexcept { return (*this - p).length(); }
  constexpr bool isEqualTo(const ZuGePoint3d& p, const ZuGeTol& tol = GeometryTolerance) const noexcept {
    const double dx = x - p.x, dy = y - p.y, dz = z - p.z;
    return dx * dx + dy * dy + dz * dz <= tol.equalPoint() * tol.equalPoint();
  }
  constexpr bool operator==(const ZuGePoint3d& p) const noexcept { return isEqualTo(p, GeometryTolerance); }
  constexpr bool operator!=(const ZuGePoint3d& p) const noexcept { return !isEqualTo(p, GeometryTolerance); }

  // Applies `m` to (x, y, z, 1); a projective row other than exactly
  // (0, 0, 0, 1) divides the result by its product with the point.
  inline ZuGePoint3d& transformBy(const ZuGeMatrix3d& m) noexcept;

  // Parallel projection onto the plane along `direction`; the point itself
  // when the direction lies in the plane (or the handle is null).
  ZuGePoint3d project(const ZuGePlanarEnt& plane, const ZuGeVector3d& direction) const noexcept;
  // Projection along the plane's normal.
  ZuGePoint3d orthoProject(const ZuGePlanarEnt& plane) const noexcept;
  // Coordinates along the plane's (not necessarily orthogonal) u and v axes.
  ZuGePoint2d convert2d(const ZuGePlanarEnt& plane) const noexcept;
};

class ZuGeVector2d : public ZuGeCoordinates2d<ZuGeVector2d> {
 public:
  using ZuGeCoordinates2d::ZuGeCoordinates2d;
};

// Also the (u, v) parameters of a point on a surface.
class ZuGePoint2d : public ZuGeCoordinates2d<ZuGePoint2d> {
 public:
  using ZuGeCoordinates2d::ZuGeCoordinates2d;
};

// 4x4 transform, row-major (entry[row][column]). The upper-left 3x3 block is
// the linear part, column 3 rows 0-2 the translation, row 3 the projective row.
// Points are column vectors: M applies as M * (x, y, z, 1).
class ZuGeMatrix3d {
 public:
  double entry[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

  constexpr ZuGeMatrix3d() noexcept = default;

  constexpr ZuGeMatrix3d& setToIdentity() noexcept {
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) entry[r][c] = r == c ? 1.0 : 0.0;
    return *this;
  }
  constexpr double& operator()(int row, int column) noexcept { return entry[row][column]; }
  constexpr double operator()(int row, int column) const noexcept { return entry[row][column]; }
  // Element access by flat row-major index 0-15.
  constexpr double& operator[](int flat) noexcept { return entry[flat >> 2][flat & 3]; }
  constexpr double operator[](int flat) const noexcept { return entry[flat >> 2][flat & 3]; }

  // Column-wise comparison of rows 0-2 as vectors under `tol`; row 3 is not compared.
  constexpr bool isEqualTo(const ZuGeMatrix3d& m, const ZuGeTol& tol = GeometryTolerance) const noexcept {
    for (int c = 0; c < 4; ++c) {
      const ZuGeVector3d a(entry[0][c], entry[1][c], entry[2][c]);
      const ZuGeVector3d b(m.entry[0][c], m.entry[1][c], m.entry[2][c]);
      if (!a.isEqualTo(b, tol)) return false;
    }
    return true;
  }
  constexpr bool operator==(const ZuGeMatrix3d& m) const noexcept { return isEqualTo(m, GeometryTolerance); }
  constexpr bool operator!=(const ZuGeMatrix3d& m) const noexcept { return !isEqualTo(m, GeometryTolerance); }

  // this = a * b; safe when this is a or b.
  constexpr ZuGeMatrix3d& product(const ZuGeMatrix3d& a, const ZuGeMatrix3d& b) noexcept {
    double result[4][4] = {};
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        result[r][c] = a.entry[r][0] * b.entry[0][c] + a.entry[r][1] * b.entry[1][c] + a.entry[r][2] * b.entry[2][c] +
                       a.entry[r][3] * b.entry[3][c];
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) entry[r][c] = result[r][c];
    return *this;
  }
  constexpr ZuGeMatrix3d& preMultiplyBy(const ZuGeMatrix3d& m) noexcept { return product(m, *this); }
  constexpr ZuGeMatrix3d& postMultiplyBy(const ZuGeMatrix3d& m) noexcept { return product(*this, m); }
  constexpr ZuGeMatrix3d operator*(const ZuGeMatrix3d& m) const noexcept {
    ZuGeMatrix3d result;
    result.product(*this, m);
    return result;
  }

  // Determinant of the linear part, expanded along the first column.
  constexpr double det3x3() const noexcept {
    const auto& m = entry;
    return (m[1][1] * m[2][2] - m[1][2] * m[2][1]) * m[0][0] - (m[0][1] * m[2][2] - m[0][2] * m[2][1]) * m[1][0] +
           (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * m[2][0];
  }
  // Largest column length of the linear part.
  double scale() const noexcept {
    double largest = 0.0;
    for (int c = 0; c < 3; ++c) {
      const double sq = entry[0][c] * entry[0][c] + entry[1][c] * entry[1][c] + entry[2][c] * entry[2][c];
      if (sq > largest) largest = sq;
    }
    return std::sqrt(largest);
  }

  // The inverse: by cofactors when the matrix is affine within 1e-10, by
  // Gauss-Jordan elimination with partial pivoting otherwise. A singular
  // matrix yields non-finite entries.
  ZuGeMatrix3d inverse() const noexcept;

  constexpr ZuGeMatrix3d& setCoordSystem(const ZuGePoint3d& origin, const ZuGeVector3d& xAxis,
                                         const ZuGeVector3d& yAxis, const ZuGeVector3d& zAxis) noexcept {
    for (int r = 0; r < 3; ++r) {
      entry[r][0] = xAxis[r];
      entry[r][1] = yAxis[r];
      entry[r][2] = zAxis[r];
      entry[r][3] = origin[r];
    }
    entry[3][0] = entry[3][1] = entry[3][2] = 0.0;
    entry[3][3] = 1.0;
    return *this;
  }
  constexpr ZuGeMatrix3d& setToTranslation(const ZuGeVector3d& v) noexcept {
    setToIdentity();
    entry[0][3] = v.x;
    entry[1][3] = v.y;
    entry[2][3] = v.z;
    return *this;
  }
  constexpr ZuGeVector3d translation() const noexcept { return {entry[0][3], entry[1][3], entry[2][3]}; }

  // Uniform scaling by `factor` about `centre`.
  ZuGeMatrix3d& setToScaling(double factor, const ZuGePoint3d& centre = ZuGePoint3d()) noexcept;
  // Rotation by `angle` radians about `axis` through `centre`.
  ZuGeMatrix3d& setToRotation(double angle, const ZuGeVector3d& axis,
                              const ZuGePoint3d& centre = ZuGePoint3d()) noexcept;
  // Reflection in the plane.
  ZuGeMatrix3d& setToMirroring(const ZuGePlanarEnt& plane) noexcept;
  // Parallel projection onto the plane along `direction`; the identity when
  // the direction lies in the plane.
  ZuGeMatrix3d& setToProjection(const ZuGePlanarEnt& plane, const ZuGeVector3d& direction) noexcept;
};

// Scale factors along x, y and z.
class ZuGeScale3d {
 public:
  double sx = 1.0;
  double sy = 1.0;
  double sz = 1.0;
  constexpr ZuGeScale3d() noexcept = default;
  constexpr explicit ZuGeScale3d(double factor) noexcept : sx(factor), sy(factor), sz(factor) {}
  constexpr ZuGeScale3d(double x, double y, double z) noexcept : sx(x), sy(y), sz(z) {}
  // Sets the linear part of `m` to the diagonal (sx, sy, sz); the rest of `m` is kept.
  constexpr void getMatrix(ZuGeMatrix3d& m) const noexcept {
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) m.entry[r][c] = 0.0;
    m.entry[0][0] = sx;
    m.entry[1][1] = sy;
    m.entry[2][2] = sz;
  }
};

class ZuGeQuaternion {
 public:
  double w = 1.0;
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  constexpr ZuGeQuaternion() noexcept = default;
  constexpr ZuGeQuaternion(double ww, double xx, double yy, double zz) noexcept : w(ww), x(xx), y(yy), z(zz) {}
  // Rotation by `angle` radians about `axis` (normalised under GeometryTolerance).
  ZuGeQuaternion(double angle, const ZuGeVector3d& axis) noexcept {
    const ZuGeVector3d a = axis.normal();
    const double s = std::sin(angle / 2.0);
    w = std::cos(angle / 2.0);
    x = s * a.x;
    y = s * a.y;
    z = s * a.z;
  }
  // Sets the linear part of `m` to the rotation of this quaternion; the rest of `m` is kept.
  constexpr void getMatrix(ZuGeMatrix3d& m) const noexcept {
    m.entry[0][0] = 1.0 - 2.0 * (y * y + z * z);
    m.entry[0][1] = 2.0 * x * y - 2.0 * w * z;
    m.entry[0][2] = 2.0 * x * z + 2.0 * w * y;
    m.entry[1][0] = 2.0 * x * y + 2.0 * w * z;
    m.entry[1][1] = 1.0 - 2.0 * (x * x + z * z);
    m.entry[1][2] = 2.0 * y * z - 2.0 * w * x;
    m.entry[2][0] = 2.0 * x * z - 2.0 * w * y;
    m.entry[2][1] = 2.0 * y * z + 2.0 * w * x;
    m.entry[2][2] = 1.0 - 2.0 * (x * x + y * y);
  }
};

inline ZuGeVector3d& ZuGeVector3d::transformBy(const ZuGeMatrix3d& m) noexcept {
  const auto& e = m.entry;
  return set(e[0][0] * x + e[0][1] * y + e[0][2] * z, e[1][0] * x + e[1][1] * y + e[1][2] * z,
             e[2][0] * x + e[2][1] * y + e[2][2] * z);
}

inline ZuGePoint3d& ZuGePoint3d::transformBy(const ZuGeMatrix3d& m) noexcept {
  const auto& e = m.entry;
  const double px = e[0][0] * x + e[0][1] * y + e[0][2] * z + e[0][3];
  const double py = e[1][0] * x + e[1][1] * y + e[1][2] * z + e[1][3];
  const double pz = e[2][0] * x + e[2][1] * y + e[2][2] * z + e[2][3];
  if (e[3][0] == 0.0 && e[3][1] == 0.0 && e[3][2] == 0.0 && e[3][3] == 1.0) return set(px, py, pz);
  const double w = e[3][0] * x + e[3][1] * y + e[3][2] * z + e[3][3];
  return set(px / w, py / w, pz / w);
}

inline ZuGeVector3d operator*(const ZuGeMatrix3d& m, const ZuGeVector3d& v) noexcept {
  ZuGeVector3d result = v;
  return result.transformBy(m);
}
inline ZuGePoint3d operator*(const ZuGeMatrix3d& m, const ZuGePoint3d& p) noexcept {
  ZuGePoint3d result = p;
  return result.transformBy(m);
}

// Release of the kernel: ten bytes, the first four the components (major,
// minor and two further ones), the other six zero. Compared by the first four.
class GeometryReleaseVersion {
 public:
  uint8_t bytes[10] = {};
  constexpr GeometryReleaseVersion() noexcept = default;
  constexpr GeometryReleaseVersion(uint8_t major, uint8_t minor, uint8_t third = 0, uint8_t fourth = 0) noexcept
      : bytes{major, minor, third, fourth, 0, 0, 0, 0, 0, 0} {}
  constexpr uint8_t major() const noexcept { return bytes[0]; }
  constexpr uint8_t minor() const noexcept { return bytes[1]; }
  constexpr bool operator<(const GeometryReleaseVersion& other) const noexcept {
    for (int i = 0; i < 4; ++i)
      if (bytes[i] != other.bytes[i]) return bytes[i] < other.bytes[i];
    return false;
  }
  constexpr bool operator==(const GeometryReleaseVersion& other) const noexcept {
    for (int i = 0; i < 4; ++i)
      if (bytes[i] != other.bytes[i]) return false;
    return true;
  }
};
static_assert(sizeof(GeometryReleaseVersion) == 10);

// The kernel's constants.
inline constexpr GeometryReleaseVersion geometryRelease1_0{1, 0};
inline constexpr GeometryReleaseVersion geometryRelease2_0{2, 0};
inline constexpr GeometryReleaseVersion geometryRelease3_0{3, 0};
inline constexpr GeometryReleaseVersion geometryRelease3_1{3, 1};
inline constexpr GeometryReleaseVersion geometryRelease3_2{3, 2};
inline constexpr GeometryReleaseVersion geometryRelease3_3{3, 3};
inline constexpr GeometryReleaseVersion geometryRelease3_4{3, 4};
inline constexpr GeometryReleaseVersion geometryRelease3_5{3, 5};
// The release the kernel behaves as: below 3.5, so the line code keeps its
// older closest-point method.
inline constexpr GeometryReleaseVersion currentGeometryRelease = geometryRelease3_2;

inline constexpr ZuGeVector3d zeroVector3d{0.0, 0.0, 0.0};
inline constexpr ZuGeVector3d xAxis3d{1.0, 0.0, 0.0};
inline constexpr ZuGeVector3d yAxis3d{0.0, 1.0, 0.0};
inline constexpr ZuGeVector3d zAxis3d{0.0, 0.0, 1.0};
inline constexpr ZuGePoint3d originPoint3d{0.0, 0.0, 0.0};
inline constexpr ZuGeMatrix3d identityMatrix3d{};

// The default perpendicular-vector hook: for |x| and |y| both below 1/64 the
// candidate (z, 0, -x), else (or when that is zero-length) (-y, x, 0). Not
// normalised; ZuGeVector3d::perpVector normalises it.
void defaultPerpendicularVector(const ZuGeVector3d& in, ZuGeVector3d& out);
