// Uniform and chord-tolerance samples of a curve, and the winding count of a
// point about a curve in the XY plane on bounded Hermite pieces.
#include <cmath>

#include "geometry/GeAugPolyline3d.h"
#include "geometry/GePointEnt3d.h"
#include "geometry/GeSampleTree.h"

// Unbounded sides get a window of 1000 parameter units from the bounded end, or -1000 to 1000 with
// no bounds. Five samples on [0, 1] step by 0.25; a periodic curve yields four, as the last would
// be the seam again.
void sampleUniformly(const ZuGeImpCurve3d& curve, int n, GeometryArray<ZuGePoint3d>& points) noexcept {
  points.setLength(0);
  if (n < 2) n = 2;
  ZuGeInterval range(1e-12);
  curve.getInterval(range, false, false);
  double lo = -1000.0, hi = 1000.0;
  if (range.isBounded()) {
    lo = range.lowerBound();
    hi = range.upperBound();
  } else if (range.isBoundedBelow()) {
    lo = range.lowerBound();
    hi = lo + 1000.0;
  } else if (range.isBoundedAbove()) {
    hi = range.upperBound();
    lo = hi - 1000.0;
  }
  double period = 0.0;
  const bool periodic = curve.isPeriodic(period, false);
  const double step = (hi - lo) / (n - 1);
  for (int i = 0; i < n; ++i) {
    if (periodic && i == n - 1) break;  // it repeats the first
    if (points.append(curve.evalPoint(i == n - 1 ? hi : lo + step * i)) < 0) return;
  }
}

void sampleByChordTolerance(const ZuGeImpCurve3d& curve, double lo, double hi, double approxEps,
                            GeometryArray<double>& params, GeometryArray<ZuGeVector3d>* firstDerivatives,
                            GeometryArray<ZuGePoint3d>* points) noexcept {
  params.setLength(0);
  const int mode = points != nullptr ? 2 : firstDerivatives != nullptr ? 1 : 0;
  ZuGeImpAugPolyline3d samples(curve, lo, hi, approxEps, mode);
  for (int i = 0; i < samples.numKnots(); ++i) params.append(samples.knotAt(i));
  if (points != nullptr) samples.getPoints(*points);
  if (firstDerivatives != nullptr) samples.getFirstDerivatives(*firstDerivatives);
}

namespace {

// Shares the int with real counts, so a result must be compared with it before it is added to
// another.
constexpr int kUndecided = 11111;

int signOf(double v) { return v > 0.0 ? 1 : v < 0.0 ? -1 : 0; }

// Counts in half crossings: a piece rising from below q to above it gives 1 - (-1) = 2. Split
// where a sample has exactly q's height, it gives 1 + 1, the same sum.
int windingPiece(ZuGeImpPointOnCurve3d& poc, const double q[2], double from, double to, double lower, double upper,
                 ZuGeSampleList& list, int32_t first, int32_t last, double eps, int depth) {
  if (depth > 64) return kUndecided;
  NmBoundBox box;
  int32_t mid = -1;
  int m = list.countBetween(first, last);
  if (m < 5 && !sampleCurveHermite(poc, from, to, 2, list, first, last, mid)) return kUndecided;
  for (;;) {
    m = list.countBetween(first, last);
    const double h = m >= 2 ? (to - from) / (m - 1) : to - from;
    if (buildNodeBounds(list, 2, first, last, h, box, 1e-7)) break;
    const int before = list.count;
    // Without new samples the bounds would fail again in the same way, so the loop has to give up
    // here.
    if (m > 1000 || !sampleCurveHermite(poc, from, to, 2, list, first, last, mid) || list.count == before)
      return kUndecided;
  }
  if (!box.contains(q, eps)) {
    // Only a piece that the half-line from Q towards +x can meet counts.
    if (!box.containsBelow(q, eps)) return 0;
    auto endSign = [&](int32_t i, bool atCurveEnd) {
      const double dy = list.sample(i)[1] - q[1];
      // Near-zero heights are snapped at the two ends of the whole curve alone. At an inner joint
      // both neighbours read the same sample, so its sign cancels in the sum.
      if (atCurveEnd && std::fabs(dy) < 1e-7) return 0;
      return signOf(dy);
    };
    return endSign(last, to == upper) - endSign(first, from == lower);
  }
  if (box.isBox() || box.generatorCount() < 2) return kUndecided;
  for (int j = 0; j < 2; ++j) {
    double len = 0.0;
    for (int i = 0; i < box.generator(j).size(); ++i) len += box.generator(j)[i] * box.generator(j)[i];
    // The box still holds q although it is already thinner than eps, so halving it further would
    // not settle the side.
    if (std::sqrt(len) < eps) return kUndecided;
  }
  const int32_t middle = list.middleIndex(first, last);
  if (middle == first || middle == last) return kUndecided;
  const double tm = 0.5 * (from + to);
  const int a = windingPiece(poc, q, from, tm, lower, upper, list, first, middle, eps, depth + 1);
  if (a == kUndecided) return kUndecided;
  const int b = windingPiece(poc, q, tm, to, lower, upper, list, middle, last, eps, depth + 1);
  if (b == kUndecided) return kUndecided;
  return a + b;
}

}  // namespace

int windingCount(const ZuGeImpCurve3d& curve, const ZuGePoint3d& point, double from, double to, ZuGeSampleList& list,
                 int32_t first, int32_t last, double eps) noexcept {
  ZuGeImpPointOnCurve3d poc(curve);
  const double q[2] = {point.x, point.y};
  // The range goes in twice: the first pair shrinks with the recursion, the second stays fixed so
  // that a piece can tell whether it touches a true curve end.
  return windingPiece(poc, q, from, to, from, to, list, first, last, eps, 0);
}
