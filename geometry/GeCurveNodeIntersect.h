#pragma once
// The subdivision engine of curve-curve intersections: both curves sampled
// into sample trees (in the frame of their common plane when they have one),
// node pairs whose boxes meet subdivided until their tangent cones are
// narrow, candidates refined by damped Newton steps with a bounded
// minimisation as fallback. Overlaps are not found here.
#include "geometry/GeCurve3d.h"

class ZuGeCurveIntersectionSet;

// Clears `set` and fills it with the isolated intersections of A over rangeA
// and B over rangeB (the same curve twice gives where two stretches meet).
bool intersectCurves(const ZuGeImpCurve3d& a, const ZuGeImpCurve3d& b, const ZuGeInterval& rangeA,
                     const ZuGeInterval& rangeB, const ZuGeVector3d& direction, ZuGeCurveIntersectionSet& set,
                     const ZuGeTol& tol);
// The set already holds this point with parameters within 1e-6 of (s, t).
bool isKnownIntersection(const ZuGePoint3d& point, double s, double t, const ZuGeCurveIntersectionSet& set,
                         const ZuGeTol& tol) noexcept;
// The crossing code of X against Y at their points' current parameters.
int crossingCode(const ZuGeImpPointOnCurve3d& x, const ZuGeImpPointOnCurve3d& y, const ZuGeVector3d& n,
                 const ZuGeTol& tol) noexcept;
// Clears `set` and fills it with the parameter pairs s < t of the range at
// which the curve passes twice through one point (not its closing seam).
bool findSelfIntersections(const ZuGeImpCurve3d& curve, const ZuGeInterval& range, const ZuGeVector3d& direction,
                           ZuGeCurveIntersectionSet& set, const ZuGeTol& tol);
