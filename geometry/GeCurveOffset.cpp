// The generic offset of a curve: an exact offset curve over it, closed by an
// arc where the curve is closed but its offset is not.
#include <cmath>

#include "geometry/GeCompositeCurve3d.h"
#include "geometry/GeEllipArc3d.h"
#include "geometry/GeOffsetCurve3d.h"

// Covers curves with no closed form for their offset: the new object refers to this curve as its
// source, and completeOffset then decides whether that object is the answer or just one piece of
// it.
ZuGeImpCurve3d* ZuGeImpCurve3d::offset(double distance, const ZuGeVector3d& planeNormal,
                                       GeometryArray<double>* rangeStarts, GeometryArray<double>* rangeEnds,
                                       int joinType, const ZuGeTol& tol) const {
  auto* curve = newGeometryObject<ZuGeImpOffsetCurve3d>(this, *this, planeNormal, distance, true);
  if (curve == nullptr) return nullptr;
  if (is2d()) curve->setStoredKind(-geKindOffsetCurve2d);
  return completeOffset(*this, curve, rangeStarts, rangeEnds, joinType, tol);
}

// Takes over `offset`: the caller must go on with the returned pointer alone. That is `offset`
// itself when no closing arc is added, a composite of it and the arc otherwise, and null when an
// allocation or the join fails.
ZuGeImpCurve3d* completeOffset(const ZuGeImpCurve3d& source, ZuGeImpOffsetCurve3d* offset,
                               GeometryArray<double>* rangeStarts, GeometryArray<double>* rangeEnds, int,
                               const ZuGeTol& tol) noexcept {
  const bool both = rangeStarts != nullptr && rangeEnds != nullptr;
  if (both) offset->getReversedRanges(*rangeStarts, *rangeEnds, 21);
  ZuGeInterval range(1e-12);
  source.getInterval(range, false, false);
  if (!range.isBounded() || !source.isClosed(tol) || offset->isClosed(tol)) return offset;
  const double lo = range.lowerBound(), hi = range.upperBound();
  GeometryArray<ZuGeVector3d> atHi(0, 2), atLo(0, 2);
  const ZuGePoint3d a = source.evalPoint(hi, 1, atHi);
  source.evalPoint(lo, 1, atLo);
  // The source is closed, so r and w, the vectors to the offset's end and start, can both be
  // measured from the one seam point.
  const ZuGeVector3d r = offset->evalPoint(hi) - a;
  ZuGeVector3d t = atHi.length() > 0 ? atHi[0] : ZuGeVector3d();
  // An offset end lying ahead along the start tangent means the two ends overlap at the seam, so
  // the arc has to run backwards.
  const bool reversed = atLo.length() > 0 && r.dotProduct(atLo[0]) > 0.0;
  if (reversed) t.negate();
  const ZuGeVector3d w = offset->evalPoint(lo) - a;
  const double radius = r.length();
  if (!(radius > 0.0) || t.isZeroLength()) return offset;
  double sweep = r.angleTo(w, r.crossProduct(t));
  // A gap too small for angleTo is taken as chord over radius: 0.001 on radius 2 sweeps 0.0005.
  if (sweep == 0.0) sweep = (r - w).length() / radius;
  auto* arc = newGeometryObject<ZuGeImpEllipArc3d>(&source);
  if (arc == nullptr) {
    delete offset;
    return nullptr;
  }
  arc->set(a, r / radius, t.normal(GeometryTolerance), radius, radius, 0.0, sweep);
  arc->setStoredKind(geKindCircArc);
  GeometryArray<ZuGeImpCurve3d*> pieces(2);
  pieces.append(offset);
  pieces.append(arc);
  auto* joined = pieces.length() == 2 ? newGeometryObject<ZuGeImpCompositeCurve3d>(&source, pieces, false) : nullptr;
  deleteIfUnreferenced(offset);
  deleteIfUnreferenced(arc);
  if (joined == nullptr || joined->numMembers() != 2) {
    delete joined;
    return nullptr;
  }
  if (both) {
    for (int i = 0; i < rangeStarts->length(); ++i) (*rangeStarts)[i] = joined->memberToParam((*rangeStarts)[i], 0);
    for (int i = 0; i < rangeEnds->length(); ++i) (*rangeEnds)[i] = joined->memberToParam((*rangeEnds)[i], 0);
    // A backward arc counts as a reversed stretch too.
    if (reversed) {
      rangeStarts->append(joined->memberToParam(0.0, 1));
      rangeEnds->append(joined->memberToParam(sweep, 1));
    }
  }
  return joined;
}
