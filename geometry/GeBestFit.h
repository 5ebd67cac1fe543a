#pragma once
// The best-fit functions on the kernel's point arrays, answering into line and
// plane handles.
#include "geometry/GeLinearEnt3d.h"
#include "geometry/GeometryArray.h"
#include "geometry/GePlane.h"
#include "geometry/NmBestFit.h"

ZuGePoint3d centroidOf(const GeometryArray<ZuGePoint3d>& points) noexcept;
void scatterMatrix(const GeometryArray<ZuGePoint3d>& points, double out[9]) noexcept;
NmMatrix scatterMatrix(const GeometryArray<ZuGePoint3d>& points) noexcept;
// The line (plane) is set whenever the eigen-solver succeeds; true when every
// point lies within tol of it.
bool fitLine(const GeometryArray<ZuGePoint3d>& points, ZuGeLine3d& line, double tol) noexcept;
bool fitPlane(const GeometryArray<ZuGePoint3d>& points, ZuGePlane& plane, double tol) noexcept;
