// The generic bound block of a curve over a parameter range: the curve's
// Hermite samples bounded by a principal-axis block, refined until the block
// provably holds the curve between its samples, and cached on the curve for
// that range.
#include <algorithm>
#include <cmath>

#include "geometry/GeBoundBlock3d.h"
#include "geometry/GeCurve3d.h"
#include "geometry/GeIntervalBoundBlock.h"
#include "geometry/GePointEnt3d.h"
#include "geometry/GeSampleTree.h"

namespace {

// A node with more samples than this that still cannot be bounded gets the
// axis-aligned box of its samples instead.
constexpr int kMaxBoundSamples = 1000;
// How far a side left open is sampled.
constexpr double kFar = 1e6;

// The axis-aligned box of the samples first..last, widened by twice the
// sample spacing times the tangent, plus a hundredth of the extent.
void sampleBox(const ZuGeSampleList& list, int dim, int32_t first, int32_t last, double h, NmBoundBox& box) {
  double mn[3] = {1e300, 1e300, 1e300}, mx[3] = {-1e300, -1e300, -1e300};
  const int m = list.countBetween(first, last);
  for (int32_t i = first, c = 0; c < m && list.isIndex(i); i = list.next[i], ++c) {
    const double* p = list.sample(i);
    for (int d = 0; d < dim; ++d) {
      const double w = std::fabs(2.0 * h * p[dim + d]);
      mn[d] = std::min(mn[d], p[d] - w);
      mx[d] = std::max(mx[d], p[d] + w);
    }
  }
  for (int d = 0; d < dim; ++d) {
    const double pad = 0.01 * (mx[d] - mn[d]) + 1e-7;
    mn[d] -= pad;
    mx[d] += pad;
  }
  box.setBox(dim, mn, mx);
}

// When memory runs out: the box of evenly spaced points of [lo, hi], widened
// by twice the largest distance of a piece's midpoint from its chord. It is
// an estimate rather than a proof, but needs no allocation.
void evaluatedBox(const ZuGeImpCurve3d& curve, double lo, double hi, ZuGeImpBoundBlock3d& block) {
  constexpr int kPieces = 64;
  ZuGeImpPointOnCurve3d poc(curve);
  ZuGePoint3d mn = poc.pointAt(lo), mx = mn, previous = mn;
  double widen = 0.0;
  for (int k = 1; k <= kPieces; ++k) {
    const ZuGePoint3d p = poc.pointAt(k == kPieces ? hi : lo + (hi - lo) * k / kPieces);
    const ZuGePoint3d mid = poc.pointAt(lo + (hi - lo) * (k - 0.5) / kPieces);
    for (int c = 0; c < 3; ++c) {
      mn[c] = std::min(mn[c], p[c]);
      mx[c] = std::max(mx[c], p[c]);
    }
    widen = std::max(widen, 2.0 * mid.distanceTo(previous + (p - previous) * 0.5));
    previous = p;
  }
  block.set(mn, mx);
  block.enlarge(widen);
}

// Bounds the curve over `range` from its sample data.
void sampledBlock(const ZuGeImpCurve3d& curve, int dim, const ZuGeInterval& range, ZuGeImpBoundBlock3d& block) {
  ZuGeInterval bounded = range;
  if (!range.isBoundedBelow())
    bounded.setLower(range.isBoundedAbove() && range.upperBound() <= -kFar ? range.upperBound() - kFar : -kFar);
  if (!range.isBoundedAbove())
    bounded.setUpper(range.isBoundedBelow() && range.lowerBound() >= kFar ? range.lowerBound() + kFar : kFar);
  ZuGeImpPointOnCurve3d poc(curve);
  ZuGeMatrix3d frame;
  frame.setToIdentity();
  ZuGeCurveSampleData* data = getCurveSampleData(poc, bounded, dim, frame, 0.0);
  if (data == nullptr) {
    evaluatedBox(curve, bounded.lowerBound(), bounded.upperBound(), block);
    return;
  }
  ZuGeSampleTreeNode* root = data->pieces().root();
  ZuGeSampleList& list = data->samples();
  if (root == nullptr) {
    evaluatedBox(curve, bounded.lowerBound(), bounded.upperBound(), block);
  } else {
    const double lo = root->interval.lowerBound(), hi = root->interval.upperBound();
    const int m0 = list.countBetween(root->firstSample, root->lastSample);
    double h = m0 >= 2 ? (hi - lo) / (m0 - 1) : hi - lo;
    NmBoundBox box;
    for (;;) {
      if (buildNodeBounds(list, dim, root->firstSample, root->lastSample, h, box, 1e-7)) break;
      const int before = list.count;
      if (list.countBetween(root->firstSample, root->lastSample) > kMaxBoundSamples ||
          !sampleCurveHermite(poc, lo, hi, dim, list, root->firstSample, root->lastSample, root->midSample) ||
          list.count == before) {
        sampleBox(list, dim, root->firstSample, root->lastSample, h, box);
        break;
      }
      h /= 2.0;
    }
    block.setFromConvexBound(box);
    cacheBoundBlock(curve, block, range);
  }
  deleteIfUnreferenced(data);
}

}  // namespace

void ZuGeImpCurve3d::getBoundBlock(ZuGeImpBoundBlock3d& out, int dimension, const ZuGeInterval& range,
                                   bool orthogonal) const {
  const int dim = dimension == 2 ? 2 : 3;
  ZuGeImpBoundBlock3d block;
  if (!findCachedBoundBlock(*this, range, block)) {
    const ZuGePoint3d p = ZuGeImpPointOnCurve3d(*this).point();
    if (std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z)) {
      // A curve that does not evaluate gets a fixed, recognisable box.
      out.set(ZuGePoint3d(0, 0, 0), ZuGePoint3d(1e7, 1e7, 1e7));
      return;
    }
    sampledBlock(*this, dim, range, block);
  }
  if (!orthogonal) {
    ZuGePoint3d mn, mx;
    block.getMinMaxPoints(mn, mx);
    block.set(mn, mx);
  }
  block.enlarge(1e-8);
  out = block;
}

void getCurveBoundBlock(const ZuGeImpCurve3d& curve, ZuGeImpBoundBlock3d& out, int dimension, bool orthogonal) {
  ZuGeInterval interval(1e-12);
  curve.getInterval(interval, false, false);
  int degenerateKind = 0;
  if (!curve.isDegenerate(degenerateKind, GeometryTolerance)) {
    curve.getBoundBlock(out, dimension, interval, orthogonal);
    return;
  }
  // A curve that collapsed to a point or less: the box of its end points.
  ZuGePoint3d start, end;
  const bool hasStart = hasStartPoint(curve, start), hasEnd = hasEndPoint(curve, end);
  if (!hasStart && !hasEnd) {
    out = ZuGeImpBoundBlock3d();
    return;
  }
  if (!hasStart) start = end;
  if (!hasEnd) end = start;
  out.set(start, end);
}
