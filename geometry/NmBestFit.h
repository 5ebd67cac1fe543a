#pragma once
// Centroid, scatter matrix and the best-fit line and plane of a set of 3-D
// points (a plain span of points; the kernel's array types wrap these).
#include "geometry/GeometryTypes.h"
#include "geometry/NmMatrix.h"

// The average of the points; the origin for an empty set.
ZuGePoint3d centroidOf(const ZuGePoint3d* points, int count) noexcept;
// Sums of the coordinate products relative to the centroid, row-major
// [xx xy xz; xy yy yz; xz yz zz]; not divided by the count.
void scatterMatrix(const ZuGePoint3d* points, int count, double out[9]) noexcept;
NmMatrix scatterMatrix(const ZuGePoint3d* points, int count) noexcept;

// The line through the centroid along the eigenvector of the largest
// eigenvalue of the scatter matrix (unit length). True when every point lies
// within tol of it. The outputs are set whenever the eigen-solver succeeds;
// an empty set or a failed solve answers false and leaves them untouched.
bool fitLine(const ZuGePoint3d* points, int count, ZuGePoint3d& origin, ZuGeVector3d& direction, double tol) noexcept;
// The plane through the centroid normal to the eigenvector of the smallest
// eigenvalue (unit length); true when every point lies within tol of it.
bool fitPlane(const ZuGePoint3d* points, int count, ZuGePoint3d& origin, ZuGeVector3d& normal, double tol) noexcept;
