/*
 * Hands the kernel's point arrays as pointer and count to the overloads that do the computing, and
 * writes a fitted line or plane into the caller's handle only when the solve gave a direction.
 */
#include "geometry/GeBestFit.h"

ZuGePoint3d centroidOf(const GeometryArray<ZuGePoint3d>& points) noexcept {
  return centroidOf(points.data(), points.length());
}

void scatterMatrix(const GeometryArray<ZuGePoint3d>& points, double out[9]) noexcept {
  scatterMatrix(points.data(), points.length(), out);
}

NmMatrix scatterMatrix(const GeometryArray<ZuGePoint3d>& points) noexcept {
  return scatterMatrix(points.data(), points.length());
}

bool fitLine(const GeometryArray<ZuGePoint3d>& points, ZuGeLine3d& line, double tol) noexcept {
  // An all-zero origin and direction mark a solve that did not run.
  ZuGePoint3d origin;
  ZuGeVector3d direction;
  const bool fits = fitLine(points.data(), points.length(), origin, direction, tol);
  // Zero tolerances make only an exactly zero direction count as unsolved. The line is set even
  // when fits is false.
  if (!direction.isZeroLength(ZuGeTol(0.0, 0.0))) line.set(origin, direction);
  return fits;
}

bool fitPlane(const GeometryArray<ZuGePoint3d>& points, ZuGePlane& plane, double tol) noexcept {
  ZuGePoint3d origin;
  ZuGeVector3d normal;
  const bool fits = fitPlane(points.data(), points.length(), origin, normal, tol);
  if (!normal.isZeroLength(ZuGeTol(0.0, 0.0))) plane.set(origin, normal);
  return fits;
}
