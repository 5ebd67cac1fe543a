/*
 * Fits a line or a plane to 3-D points through the eigenvectors of their scatter about the
 * centroid. fitLine and fitPlane share principalAxis, which builds the matrix, has it solved and
 * picks one eigenvector; each then measures every point against the result until one is too far.
 * The outputs are written before that tolerance test, so a false answer may still carry a fit.
 */
#include "geometry/NmBestFit.h"

#include <cmath>

ZuGePoint3d centroidOf(const ZuGePoint3d* points, int count) noexcept {
  if (points == nullptr || count <= 0) return ZuGePoint3d();
  double x = 0.0, y = 0.0, z = 0.0;
  for (int i = 0; i < count; ++i) {
    x += points[i].x;
    y += points[i].y;
    z += points[i].z;
  }
  return ZuGePoint3d(x / count, y / count, z / count);
}

// Points at x = 0 and x = 2 have their centroid at 1, so xx = (-1)(-1) + 1 * 1 = 2.
void scatterMatrix(const ZuGePoint3d* points, int count, double out[9]) noexcept {
  for (int i = 0; i < 9; ++i) out[i] = 0.0;
  if (points == nullptr || count <= 0) return;
  const ZuGePoint3d c = centroidOf(points, count);
  for (int i = 0; i < count; ++i) {
    const double d[3] = {points[i].x - c.x, points[i].y - c.y, points[i].z - c.z};
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) out[3 * r + k] += d[r] * d[k];
  }
}

NmMatrix scatterMatrix(const ZuGePoint3d* points, int count) noexcept {
  NmMatrix m(3, 3);
  if (m.rows() == 3) scatterMatrix(points, count, m.data());
  return m;
}

namespace {

// Eigenvector of the first strictly largest (or smallest) eigenvalue.
bool principalAxis(const ZuGePoint3d* points, int count, bool largest, ZuGeVector3d& axis) noexcept {
  if (points == nullptr || count <= 0) return false;
  NmMatrix s = scatterMatrix(points, count);
  NmVector lambda(3);
  if (s.rows() != 3 || !solveSymmetricEigen(s, lambda)) return false;
  int best = 0;
  for (int i = 1; i < 3; ++i)
    if (largest ? lambda[i] > lambda[best] : lambda[i] < lambda[best]) best = i;
  // The solver has replaced s by its eigenvectors, one per column. On tied eigenvalues the lowest
  // index wins.
  axis.set(s.at(0, best), s.at(1, best), s.at(2, best));
  return true;
}

}  // namespace

bool fitLine(const ZuGePoint3d* points, int count, ZuGePoint3d& origin, ZuGeVector3d& direction, double tol) noexcept {
  ZuGeVector3d u;
  if (!principalAxis(points, count, true, u)) return false;
  const ZuGePoint3d c = centroidOf(points, count);
  origin = c;
  direction = u;
  for (int i = 0; i < count; ++i) {
    const ZuGeVector3d v = points[i] - c;
    // The projection does not divide by u . u, so it relies on u having unit length.
    const ZuGePoint3d foot = c + u * v.dotProduct(u);
    if (foot.distanceTo(points[i]) > tol) return false;
  }
  return true;
}

bool fitPlane(const ZuGePoint3d* points, int count, ZuGePoint3d& origin, ZuGeVector3d& normal, double tol) noexcept {
  ZuGeVector3d n;
  if (!principalAxis(points, count, false, n)) return false;
  const ZuGePoint3d c = centroidOf(points, count);
  origin = c;
  normal = n;
  for (int i = 0; i < count; ++i)
    if (std::fabs((points[i] - c).dotProduct(n)) > tol) return false;
  return true;
}
