/*
 * Computes perpendicular vectors, matrix inverses, and scaling and rotation about a centre.
 * Inversion takes one of two routes depending on the bottom row. The two centred transforms are
 * composed with `preMultiplyBy`, so the matrix applied last in the code also acts last on a point.
 */
#include "geometry/GeometryTypes.h"

#include <utility>

void defaultPerpendicularVector(const ZuGeVector3d& in, ZuGeVector3d& out) {
  constexpr double small = 1.0 / 64.0;
  // Near the z axis (-y, x, 0) would be tiny or zero: for (0, 0, 1) it vanishes, while the
  // candidate here gives (1, 0, 0).
  if (std::fabs(in.x) < small && std::fabs(in.y) < small) {
    out.set(in.z, 0.0, -in.x);
    if (!out.isZeroLength(ZuGeTol())) return;
  }
  out.set(-in.y, in.x, 0.0);
}

ZuGeMatrix3d ZuGeMatrix3d::inverse() const noexcept {
  const auto& m = entry;
  ZuGeMatrix3d result;
  if (std::fabs(m[3][0]) <= 1e-10 && std::fabs(m[3][1]) <= 1e-10 && std::fabs(m[3][2]) <= 1e-10 &&
      std::fabs(1.0 - m[3][3]) <= 1e-10) {
    // Affine: invert the linear part by cofactors, then the translation.
    const double invDet = 1.0 / det3x3();
    auto& r = result.entry;
    r[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) * invDet;
    r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * invDet;
    r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * invDet;
    r[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) * invDet;
    r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * invDet;
    r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * invDet;
    r[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) * invDet;
    r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * invDet;
    r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * invDet;
    // The inverse translation is minus the inverted linear part times the old translation, so the
    // nine entries above must be final first.
    for (int i = 0; i < 3; ++i) r[i][3] = -(r[i][0] * m[0][3] + r[i][1] * m[1][3] + r[i][2] * m[2][3]);
    r[3][0] = r[3][1] = r[3][2] = 0.0;
    r[3][3] = 1.0;
    return result;
  }
  // General: Gauss-Jordan elimination with partial pivoting.
  ZuGeMatrix3d work = *this;
  auto& a = work.entry;
  // `b` starts as the identity and gets each row operation applied to `a`; as `a` is reduced to
  // the identity, `b` becomes the inverse.
  auto& b = result.entry;
  for (int k = 0; k < 4; ++k) {
    int pivot = k;
    for (int i = k + 1; i < 4; ++i)
      if (std::fabs(a[i][k]) > std::fabs(a[pivot][k])) pivot = i;
    if (pivot != k)
      for (int c = 0; c < 4; ++c) {
        std::swap(a[k][c], a[pivot][c]);
        std::swap(b[k][c], b[pivot][c]);
      }
    const double inv = 1.0 / a[k][k];
    for (int c = 0; c < 4; ++c) {
      a[k][c] *= inv;
      b[k][c] *= inv;
    }
    for (int i = 0; i < 4; ++i) {
      if (i == k) continue;
      // Saved because the loop below overwrites a[i][k] at c == k.
      const double f = a[i][k];
      if (std::fabs(f) <= 1e-10) continue;
      for (int c = 0; c < 4; ++c) {
        a[i][c] -= f * a[k][c];
        b[i][c] -= f * b[k][c];
      }
    }
  }
  return result;
}

ZuGeMatrix3d& ZuGeMatrix3d::setToScaling(double factor, const ZuGePoint3d& centre) noexcept {
  // Move the centre to the origin, scale, move back: factor 2 about (1, 0, 0) takes x = 3 to 2,
  // then 4, then 5.
  setToTranslation(-centre.asVector());
  ZuGeMatrix3d scaling;
  ZuGeScale3d(factor).getMatrix(scaling);
  preMultiplyBy(scaling);
  ZuGeMatrix3d back;
  back.setToTranslation(centre.asVector());
  return preMultiplyBy(back);
}

ZuGeMatrix3d& ZuGeMatrix3d::setToRotation(double angle, const ZuGeVector3d& axis, const ZuGePoint3d& centre) noexcept {
  setToTranslation(-centre.asVector());
  ZuGeMatrix3d rotation;
  // `getMatrix` writes only the 3x3 block, so `rotation` relies on its identity default for the
  // rest.
  ZuGeQuaternion(angle, axis).getMatrix(rotation);
  preMultiplyBy(rotation);
  ZuGeMatrix3d back;
  back.setToTranslation(centre.asVector());
  return preMultiplyBy(back);
}
