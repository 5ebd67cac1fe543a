// Curve-curve intersection by sample-tree subdivision and Newton refinement.
#include "geometry/GeCurveNodeIntersect.h"

#include <algorithm>
#include <cmath>

#include "geometry/GeCurveIntersectionSet.h"
#include "geometry/GeLinearEnt3d.h"
#include "geometry/GePlane.h"
#include "geometry/GePointEnt3d.h"
#include "geometry/GeSampleTree.h"
#include "geometry/NmMatrix.h"
#include "geometry/NmMinimize.h"

namespace {

// Opening angle given to an empty cone by angleOf; no flatness test below lets it pass.
constexpr double kPi = 3.141592653589793;
// Depth counts the splits of both curves together: twenty splits shared evenly leave each curve at
// 1/1024 of its range. Pairs whose cones are both one-sided may go deeper, up to kMaxDepth.
constexpr int kDirectDepth = 20;
constexpr int kMaxDepth = 64;
// A node holding more samples than this is not refined again; prepareNode falls back to a plain
// box.
constexpr int kMaxNodeSamples = 1000;

// One curve of the query, evaluated in the query frame.
struct Side {
  ZuGeImpPointOnCurve3d* poc = nullptr;
  ZuGeCurveSampleData* data = nullptr;
  // Borrowed from the caller, so the matrix must outlive the side.
  const ZuGeMatrix3d* frame = nullptr;
  int dim = 3;

  // Point and derivatives 1..order at t, in dim frame coordinates.
  void eval(double t, int order, double out[3][3]) const {
    // derivative(k) takes no parameter, so pointAt(t) has to run first to place the evaluator. All
    // three coordinates are written even in a planar query, and rows above the requested order are
    // left untouched.
    ZuGePoint3d p = poc->pointAt(t);
    p.transformBy(*frame);
    for (int d = 0; d < 3; ++d) out[0][d] = p[d];
    for (int k = 1; k <= order && k <= 2; ++k) {
      const ZuGeVector3d v = transformedVector(*frame, poc->derivative(k));
      for (int d = 0; d < 3; ++d) out[k][d] = v[d];
    }
  }
};

// Everything the recursion shares. In segment mode the second curve is the straight piece from s0
// to s1 with a parameter from 0 to 1, and b is not evaluated. candA and candB are parallel: entry
// i of both belongs to the same solution.
struct Query {
  Side a, b;
  bool segmentMode = false;
  double s0[3] = {0, 0, 0}, s1[3] = {0, 0, 0};
  double eps = 1e-10;
  int dim = 3;
  GeometryArray<double>* candA = nullptr;
  GeometryArray<double>* candB = nullptr;
};

double dot(const double* a, const double* b, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

// Boxes and cones of the current node, built once; false when the samples
// could not be made dense enough (the node is then solved directly).
bool prepareNode(Side& side, ZuGeSampleTreeNode* node) {
  ZuGeSampleList& list = side.data->samples();
  if (node == nullptr) return false;
  // The nodes stay in the tree and are met again with many partners, so bounds, cone and middle
  // sample are worked out on the first visit only.
  if (node->boundsReady != 0) return true;
  const double lo = node->interval.lowerBound(), hi = node->interval.upperBound();
  bool dense = false;
  bool finite = true;
  {
    // Samples that are not numbers are never made dense by refining.
    const int m = list.countBetween(node->firstSample, node->lastSample);
    for (int32_t i = node->firstSample, c = 0; c < m && list.isIndex(i) && finite; i = list.next[i], ++c)
      for (int d = 0; d < 2 * side.dim; ++d) finite = finite && std::isfinite(list.sample(i)[d]);
  }
  for (; finite;) {
    const int m = list.countBetween(node->firstSample, node->lastSample);
    // Mean parameter spacing of the samples, which sets how far the bounds must reach between
    // them. 5 samples over a range of 1 give 0.25.
    double h = m >= 2 ? (hi - lo) / (m - 1) : hi - lo;
    if (m < 5) {
      if (!sampleCurveHermite(*side.poc, lo, hi, side.dim, list, node->firstSample, node->lastSample, node->midSample))
        break;
      // The refining pass is taken to have halved the spacing: 3 samples over a range of 1 give
      // 0.5 before it and 0.25 after it.
      h /= 2.0;
    }
    if (buildNodeBounds(list, side.dim, node->firstSample, node->lastSample, h, node->bounds, 1e-7)) {
      dense = true;
      break;
    }
    // A pass that adds no sample would repeat with the same result, so an unchanged count ends the
    // loop.
    const int before = list.count;
    if (list.countBetween(node->firstSample, node->lastSample) > kMaxNodeSamples ||
        !sampleCurveHermite(*side.poc, lo, hi, side.dim, list, node->firstSample, node->lastSample, node->midSample) ||
        list.count == before)
      break;
  }
  if (!dense) {
    // The axis-aligned box of the samples, widened as node boxes are.
    double mn[3] = {1e300, 1e300, 1e300}, mx[3] = {-1e300, -1e300, -1e300};
    const int m = list.countBetween(node->firstSample, node->lastSample);
    const double h = m >= 2 ? (hi - lo) / (m - 1) : hi - lo;
    for (int32_t i = node->firstSample, c = 0; c < m && list.isIndex(i); i = list.next[i], ++c) {
      const double* p = list.sample(i);
      for (int d = 0; d < side.dim; ++d) {
        // Each sample stores dim coordinates followed by dim derivative values. The box reaches
        // two spacings along the tangent to cover the curve between samples: h = 0.1 and a
        // derivative of 3 widen that axis by 0.6 on both sides.
        const double w = std::fabs(2.0 * h * p[side.dim + d]);
        mn[d] = std::min(mn[d], p[d] - w);
        mx[d] = std::max(mx[d], p[d] + w);
      }
    }
    for (int d = 0; d < side.dim; ++d) {
      // One percent of the extent plus a fixed amount, so that a flat box still has thickness: an
      // extent of 2 is padded by 0.0200001 at either end.
      const double pad = 0.01 * (mx[d] - mn[d]) + 1e-7;
      mn[d] -= pad;
      mx[d] += pad;
    }
    node->bounds.setBox(side.dim, mn, mx);
  }
  node->boundsReady = 1;
  node->coneOneSided =
      NmDirectionCone::fromSamples(list, side.dim, node->firstSample, node->lastSample, node->cone) ? 1 : 0;
  // A midSample that refining has already set is kept; otherwise the middle of the run is looked
  // up, as the halves of the node are cut there.
  if (node->midSample < 0) node->midSample = list.middleIndex(node->firstSample, node->lastSample);
  return dense;
}

// An empty cone counts as fully open, so its node is never treated as nearly straight and is
// preferred when choosing which one to split.
double angleOf(const ZuGeSampleTreeNode& node) { return node.cone.isEmpty() ? kPi : node.cone.openingAngle(); }

// Carries the query through the untyped context pointer of the minimizer's callbacks.
struct FunctionContext {
  const Query* q;
};

// Fills points and first derivatives only, leaving row 2 of both arrays unset. For a segment the
// derivative is the constant s1 - s0, since t runs from 0 to 1.
void pointsAt(const Query& q, double s, double t, double pa[3][3], double pb[3][3]) {
  q.a.eval(s, 1, pa);
  if (q.segmentMode) {
    for (int d = 0; d < 3; ++d) {
      pb[0][d] = q.s0[d] + t * (q.s1[d] - q.s0[d]);
      pb[1][d] = q.s1[d] - q.s0[d];
    }
  } else {
    q.b.eval(t, 1, pb);
  }
}

// Squared distance of the two points. It stays smooth at zero, where the distance itself has no
// derivative, so callers take the root before comparing with a length.
double pairValue(void* context, const NmVector& x) {
  const Query& q = *static_cast<FunctionContext*>(context)->q;
  double pa[3][3], pb[3][3];
  pointsAt(q, x[0], x[1], pa, pb);
  double f = 0.0;
  for (int d = 0; d < q.dim; ++d) f += (pa[0][d] - pb[0][d]) * (pa[0][d] - pb[0][d]);
  return f;
}

// Derivative of the squared distance: 2 diff.A' for the first parameter and -2 diff.B' for the
// second. On one axis with diff 0.5, A' = 4 and B' = 2 this gives 4 and -2.
NmVector& pairGradient(NmVector& out, void* context, const NmVector& x) {
  const Query& q = *static_cast<FunctionContext*>(context)->q;
  double pa[3][3], pb[3][3];
  pointsAt(q, x[0], x[1], pa, pb);
  out.resize(2);
  if (out.size() != 2) return out;
  double ga = 0.0, gb = 0.0;
  for (int d = 0; d < q.dim; ++d) {
    const double diff = pa[0][d] - pb[0][d];
    ga += 2.0 * diff * pa[1][d];
    gb -= 2.0 * diff * pb[1][d];
  }
  out[0] = ga;
  out[1] = gb;
  return out;
}

// Fallback for when Newton bounces between the ends of a range. The box is ordered low A, high A,
// low B, high B. A minimum that stays eps or more away from zero is a near miss and counts as no
// solution.
bool minimizeCurvePairDistance(const Query& q, const double box[4], NmVector& x) {
  NmVector lower(2), upper(2);
  if (lower.size() != 2 || upper.size() != 2) return false;
  lower[0] = box[0];
  upper[0] = box[1];
  lower[1] = box[2];
  upper[1] = box[3];
  FunctionContext context{&q};
  NmFuncNC1 f(&context, 2, &pairValue, &pairGradient, lower, upper);
  double value = 0.0;
  if (!f.minimize(x, value, q.eps)) return false;
  return std::sqrt(value) < q.eps;
}

// The Newton step of the curve pair (order 1, or 2 for tangential contacts).
bool newtonStep(int order, int dim, const double a[3][3], const double b[3][3], double d[2]) {
  d[0] = d[1] = 0.0;
  // Linearises A + d0 A' = B + d1 B'. In space that is three equations for two unknowns, hence the
  // least-squares solve; its first two entries are the steps.
  if (order == 1) {
    NmMatrix m(dim, 2);
    NmVector r(dim);
    if (m.rows() != dim || r.size() != dim) return false;
    for (int i = 0; i < dim; ++i) {
      m.at(i, 0) = a[1][i];
      m.at(i, 1) = -b[1][i];
      r[i] = b[0][i] - a[0][i];
    }
    solveLeastSquares(m, r, 1e-15);
    if (r.size() < 2) return false;
    d[0] = r[0];
    d[1] = r[1];
    return true;
  }
  const double aa = dot(a[1], a[1], dim);
  // Without a tangent on the first curve k is undefined. The zero step returned here makes the
  // caller stop and accept the point only if it is already within two tolerances.
  if (aa < 1e-30) return true;
  // Rescales the first curve's parameter so that its tangent best matches the second's: a' = (2,0)
  // and b' = (6,0) give k = 3. Under that scaling its derivatives become k a' and k² a''.
  const double k = dot(a[1], b[1], dim) / aa;
  NmMatrix m(2 * dim, 2);
  NmVector r(2 * dim);
  if (m.rows() != 2 * dim || r.size() != 2 * dim) return false;
  // The upper rows ask for equal points, the lower rows for equal rescaled tangents. At a
  // tangential contact the point equations alone are nearly singular, and the tangent equations
  // pin the parameters down.
  for (int i = 0; i < dim; ++i) {
    m.at(i, 0) = k * a[1][i];
    m.at(i, 1) = -b[1][i];
    r[i] = b[0][i] - a[0][i];
    m.at(dim + i, 0) = k * k * a[2][i];
    m.at(dim + i, 1) = -b[2][i];
    r[dim + i] = b[1][i] - k * a[1][i];
  }
  solveLeastSquares(m, r, 1e-15);
  if (r.size() < 2) return false;
  // Undoes the rescaling: with k = 3 a solved step of 0.1 moves the first parameter by 0.3.
  d[0] = k * r[0];
  d[1] = r[1];
  return true;
}

// Newton iteration confined to the two parameter ranges. On success x holds the solution; on
// failure it may hold any intermediate value, so callers must not use it. A null nb means the
// segment, with range 0 to 1.
bool solveCurvePairNewton(const Query& q, const ZuGeSampleTreeNode& na, const ZuGeSampleTreeNode* nb, int order,
                          NmVector& x) {
  const double box[4] = {na.interval.lowerBound(), na.interval.upperBound(),
                         nb != nullptr ? nb->interval.lowerBound() : 0.0,
                         nb != nullptr ? nb->interval.upperBound() : 1.0};
  if (x.size() != 2 || x[0] < box[0] || x[0] > box[1] || x[1] < box[2] || x[1] > box[3]) return false;
  const int dim = q.dim;
  // Kept across passes, not reset: having been stopped at both ends of one range shows that the
  // iteration is swinging to and fro.
  bool clamped[4] = {false, false, false, false};
  for (int pass = 0; pass < 66; ++pass) {
    double pa[3][3] = {}, pb[3][3] = {};
    q.a.eval(x[0], order, pa);
    if (q.segmentMode) {
      for (int d = 0; d < 3; ++d) {
        pb[0][d] = q.s0[d] + x[1] * (q.s1[d] - q.s0[d]);
        pb[1][d] = q.s1[d] - q.s0[d];
        pb[2][d] = 0.0;
      }
    } else {
      q.b.eval(x[1], order, pb);
    }
    const double speed = std::max(std::sqrt(dot(pa[1], pa[1], dim)), std::sqrt(dot(pb[1], pb[1], dim)));
    double dist = 0.0;
    for (int d = 0; d < dim; ++d) dist += (pa[0][d] - pb[0][d]) * (pa[0][d] - pb[0][d]);
    dist = std::sqrt(dist);
    if (!std::isfinite(dist)) return false;
    // Closeness is enough for a first-order solve. A second-order solve normally goes on, because
    // near a tangential contact a whole stretch lies within eps and the first close point need not
    // be the contact.
    if (dist < q.eps) {
      if (order == 1 || speed < q.eps) return true;
      bool steep = false;
      for (int i = 0; i < dim; ++i)
        if (std::fabs(pa[1][i]) > q.eps && std::fabs(pb[1][i] / pa[1][i]) > q.eps) steep = true;
      if (!steep) return true;
    }
    double step[2];
    if (!newtonStep(order, dim, pa, pb, step)) return false;
    // Steps that move neither point by more than a twentieth of eps count as zero: eps = 1e-6 and
    // speed 10 give 5e-9. Steps that are not finite are dropped as well.
    const double small = speed > 0.0 ? 0.05 * q.eps / speed : 0.0;
    for (double& v : step)
      if (std::fabs(v) < small || !std::isfinite(v)) v = 0.0;
    if (step[0] == 0.0 && step[1] == 0.0) return dist < 2.0 * q.eps;
    // True when the parameter sits on an end of its range and the step pushes it further out.
    const bool onA = (x[0] == box[0] && step[0] < 0) || (x[0] == box[1] && step[0] > 0);
    const bool onB = (x[1] == box[2] && step[1] < 0) || (x[1] == box[3] && step[1] > 0);
    if (onA && onB) return false;
    // Only the blocked parameter still wants to move, so the solution lies outside the range. For
    // example, steps of -0.1 and 5e-6 have the ratio 5e-5 and stop here. The divisor is nonzero
    // because onA requires a nonzero step.
    if (onA && std::fabs(step[1] / step[0]) < 1e-4) return false;
    if (onB && std::fabs(step[0] / step[1]) < 1e-4) return false;
    x[0] += step[0];
    x[1] += step[1];
    if (x[0] < box[0]) x[0] = box[0], clamped[0] = true;
    if (x[0] > box[1]) x[0] = box[1], clamped[1] = true;
    if (x[1] < box[2]) x[1] = box[2], clamped[2] = true;
    if (x[1] > box[3]) x[1] = box[3], clamped[3] = true;
    // Both ends of one range have been hit, so the bounded minimizer takes over from the current
    // x.
    if ((clamped[0] && clamped[1]) || (clamped[2] && clamped[3])) return minimizeCurvePairDistance(q, box, x);
  }
  return false;
}

// Runs Newton from (s, t) and records the solution. True means that a solution was reached, even
// if there was no memory to store it. Different starts may record the same solution; the public
// functions filter repeats.
bool refine(const Query& q, const ZuGeSampleTreeNode& na, const ZuGeSampleTreeNode* nb, bool secondOrder, double s,
            double t) {
  NmVector x(2);
  if (x.size() != 2) return false;
  x[0] = s;
  x[1] = t;
  if (!solveCurvePairNewton(q, na, nb, 1, x)) return false;
  if (secondOrder) {
    // The second-order pass works on a copy, so if it fails the first-order solution is still
    // there to be stored.
    NmVector y(x);
    if (y.size() == 2 && solveCurvePairNewton(q, na, nb, 2, y)) x = y;
  }
  const int n = q.candA->length();
  if (q.candA->append(x[0]) < 0) return true;
  // Takes back the first parameter when the second cannot be stored, keeping the two arrays in
  // step.
  if (q.candB->append(x[1]) < 0) q.candA->setLength(n);
  return true;
}

// Moves to the current node's left or right half, making it on first use;
// false when that half holds no sample of its own or memory runs out.
bool enterHalf(ZuGeSampleTree& tree, bool left) {
  ZuGeSampleTreeNode* node = tree.current();
  ZuGeSampleTreeNode* existing = left ? node->left : node->right;
  if (existing != nullptr) {
    tree.goTo(existing);
    return true;
  }
  if (left ? node->firstSample == node->midSample : node->midSample == node->lastSample) return false;
  const double lo = node->interval.lowerBound(), hi = node->interval.upperBound(), mid = 0.5 * (lo + hi);
  ZuGeSampleTreeNode child;
  child.interval.set(left ? lo : mid, left ? mid : hi);
  // Both halves keep midSample as an end, so their sample runs meet without a gap.
  child.firstSample = left ? node->firstSample : node->midSample;
  child.lastSample = left ? node->midSample : node->lastSample;
  return left ? tree.makeLeft(child) : tree.makeRight(child);
}

// Works on the current nodes of both trees. Pairs with disjoint boxes are dropped, pairs simple
// enough go to Newton, and the rest are split on one side and tried again. Both trees stand at the
// same nodes on return as on entry.
void intersectSampleNodes(Query& q, int depth) {
  const bool denseA = prepareNode(q.a, q.a.data->pieces().current());
  const bool denseB = prepareNode(q.b, q.b.data->pieces().current());
  ZuGeSampleTreeNode& na = *q.a.data->pieces().current();
  ZuGeSampleTreeNode& nb = *q.b.data->pieces().current();
  if (na.bounds.isDisjoint(nb.bounds, q.eps)) return;
  const double angA = angleOf(na), angB = angleOf(nb);
  const double loA = na.interval.lowerBound(), hiA = na.interval.upperBound(), midA = 0.5 * (loA + hiA);
  const double loB = nb.interval.lowerBound(), hiB = nb.interval.upperBound(), midB = 0.5 * (loB + hiB);
  // No tangent direction is shared, not even reversed, so the pieces cannot touch tangentially and
  // a first-order solve will do.
  const bool separated = !na.cone.isEmpty() && !nb.cone.isEmpty() && na.cone.isSeparatedUpToSign(nb.cone, q.eps);
  // Splitting further is pointless or too deep, so the pair is solved from several starts whatever
  // its cones look like.
  const bool direct = depth >= kMaxDepth || !denseA || !denseB;
  if (na.coneOneSided != 0 && nb.coneOneSided != 0 && !direct) {
    if (separated) {
      refine(q, na, &nb, false, midA, midB);
      return;
    }
    // Nearly parallel, nearly straight pieces may touch, so second order is used. The middle is
    // tried first and the first start that converges ends the search. Wider pieces fall through to
    // the split.
    if (angA < 0.2 && angB < 0.2) {
      const double starts[5][2] = {{midA, midB}, {midA, hiB}, {midA, loB}, {hiA, midB}, {loA, midB}};
      for (const auto& s : starts)
        if (refine(q, na, &nb, true, s[0], s[1])) return;
      return;
    }
  } else if ((angA < 0.1 && angB < 0.1) || depth >= kDirectDepth || direct) {
    const bool second = !separated;
    // The piece whose cone is not one-sided is started from both of its ends, the other from its
    // middle. Both starts always run, since each may reach a different solution.
    if (na.coneOneSided != 0 && nb.coneOneSided == 0) {
      refine(q, na, &nb, second, midA, loB);
      refine(q, na, &nb, second, midA, hiB);
    } else if (nb.coneOneSided != 0 && na.coneOneSided == 0) {
      refine(q, na, &nb, second, loA, midB);
      refine(q, na, &nb, second, hiA, midB);
    } else {
      const double starts[5][2] = {{loA, loB}, {hiA, loB}, {loA, hiB}, {hiA, hiB}, {midA, midB}};
      for (const auto& s : starts) refine(q, na, &nb, second, s[0], s[1]);
    }
    return;
  }
  // Subdivide the node with the larger opening.
  Side& split = angA < angB ? q.b : q.a;
  ZuGeSampleTree& tree = split.data->pieces();
  // enterHalf moves the tree's current node, so the parent is remembered and restored after each
  // half; the next half and the caller depend on it.
  ZuGeSampleTreeNode* node = tree.current();
  for (bool left : {true, false}) {
    if (!enterHalf(tree, left)) continue;
    intersectSampleNodes(q, depth + 1);
    tree.goTo(node);
  }
}

// Same scheme as intersectSampleNodes, but only the curve is split; the segment keeps one box and
// Newton starts from its middle, t = 0.5.
void intersectNodeWithSegment(Query& q, const NmBoundBox& segment, int depth) {
  const bool dense = prepareNode(q.a, q.a.data->pieces().current());
  ZuGeSampleTree& tree = q.a.data->pieces();
  ZuGeSampleTreeNode* node = tree.current();
  ZuGeSampleTreeNode& na = *node;
  if (na.bounds.isDisjoint(segment, q.eps)) return;
  const double angA = angleOf(na);
  double dir[3];
  for (int d = 0; d < 3; ++d) dir[d] = q.s1[d] - q.s0[d];
  // The segment runs along some tangent direction of the piece, or the cone is empty and cannot
  // rule that out. A contact may then be tangential, which calls for the second-order solve.
  const bool line = na.cone.isEmpty() || na.cone.containsUpToSign(dir, q.eps);
  const double loA = na.interval.lowerBound(), hiA = na.interval.upperBound(), midA = 0.5 * (loA + hiA);
  // A node without an interior sample, or one this deep, is solved directly.
  const bool canSplit =
      dense && depth < kDirectDepth && na.firstSample != na.midSample && na.midSample != na.lastSample;
  auto subdivide = [&]() {
    for (bool left : {true, false}) {
      if (!enterHalf(tree, left)) continue;
      intersectNodeWithSegment(q, segment, depth + 1);
      tree.goTo(node);
    }
  };
  // Without a one-sided cone the piece may meet the segment more than once, so once splitting ends
  // both ends and the middle are all tried and all results kept.
  if (na.coneOneSided == 0) {
    if (angA >= 0.2 && canSplit) {
      subdivide();
      return;
    }
    refine(q, na, nullptr, line, loA, 0.5);
    refine(q, na, nullptr, line, hiA, 0.5);
    refine(q, na, nullptr, line, midA, 0.5);
    return;
  }
  if (!line) {
    refine(q, na, nullptr, false, midA, 0.5);
    return;
  }
  if (angA >= 0.2 && canSplit) {
    subdivide();
    return;
  }
  // The other starts are used only if the middle fails, so this piece yields at most one
  // candidate.
  if (!refine(q, na, nullptr, true, midA, 0.5) && !refine(q, na, nullptr, true, hiA, 0.5))
    refine(q, na, nullptr, true, loA, 0.5);
}

// The frame a query works in: a common plane's frame with dimension 2, else
// the identity in three dimensions.
struct QueryFrame {
  ZuGeMatrix3d matrix;
  double offset = 0.0;
  int dim = 3;
  ZuGeVector3d n;
  bool planar = false;
};

void planeFrame(const ZuGePlane& plane, const ZuGeVector3d& direction, const ZuGeTol& tol, ZuGeMatrix3d& frame,
                double& offset, ZuGeVector3d& n);

// A query that is not planar keeps the identity, three dimensions and the caller's direction as
// normal.
QueryFrame queryFrame(bool planar, const ZuGePlane& plane, const ZuGeVector3d& direction, const ZuGeTol& tol) {
  QueryFrame f;
  f.matrix.setToIdentity();
  f.n = direction;
  f.planar = planar && plane.planarImp() != nullptr;
  if (f.planar) {
    planeFrame(plane, direction, tol, f.matrix, f.offset, f.n);
    f.dim = 2;
  }
  return f;
}

// The frame of a common plane: rows u, v, n about the plane's point, so the
// plane is z = 0 there; the plane z = c keeps the identity with offset c.
void planeFrame(const ZuGePlane& plane, const ZuGeVector3d& direction, const ZuGeTol& tol, ZuGeMatrix3d& frame,
                double& offset, ZuGeVector3d& n) {
  n = plane.normal();
  // Turned to the caller's side, because the sign of the crossing codes depends on which way n
  // points.
  if (n.dotProduct(direction) < 0.0) n.negate();
  const ZuGePoint3d o = plane.pointOnPlane();
  const ZuGeVector3d z(0, 0, 1);
  frame.setToIdentity();
  // In a plane of constant z, x and y already serve as plane coordinates. n may still be -z here;
  // it matters for the codes, not for the frame.
  if (n.isEqualTo(z, tol) || n.isEqualTo(-z, tol)) {
    offset = o.z;
    return;
  }
  const ZuGeVector3d u = n.perpVector().normal(GeometryTolerance);
  const ZuGeVector3d v = n.crossProduct(u);
  const ZuGeVector3d rows[3] = {u, v, n};
  for (int r = 0; r < 3; ++r) {
    frame(r, 0) = rows[r].x;
    frame(r, 1) = rows[r].y;
    frame(r, 2) = rows[r].z;
    // The translation that sends o to the origin: for o = (1,2,3) and the row (0,1,0) it is -2,
    // and 2 - 2 = 0.
    frame(r, 3) = -rows[r].dotProduct(o.asVector());
  }
  offset = 0.0;
}

// Samples taken in model space and carried into the frame.
ZuGeCurveSampleData* framedSampleData(ZuGeImpPointOnCurve3d& poc, const ZuGeInterval& range, int dim,
                                      const ZuGeMatrix3d& frame, double offset) {
  ZuGeMatrix3d identity;
  identity.setToIdentity();
  ZuGeCurveSampleData* data = getCurveSampleData(poc, range, 3, identity, 0.0);
  if (data != nullptr && dim == 2 && !reframeSampleData(*data, frame, offset, 2)) {
    deleteIfUnreferenced(data);
    return nullptr;
  }
  // The recursion starts from the current node, so the tree is put back to its root first.
  if (data != nullptr) data->pieces().goRoot();
  return data;
}

// The left or right half of a node, made on first use; null when that half
// holds no sample of its own or memory runs out.
ZuGeSampleTreeNode* halfOf(ZuGeSampleTreeNode* node, bool left) {
  // A reference to the parent's own link, so assigning it attaches the new child. Unlike enterHalf
  // this leaves the tree's current node alone, as the self-intersection search holds two nodes of
  // one tree at once.
  ZuGeSampleTreeNode*& slot = left ? node->left : node->right;
  if (slot != nullptr) return slot;
  if (left ? node->firstSample == node->midSample : node->midSample == node->lastSample) return nullptr;
  const double lo = node->interval.lowerBound(), hi = node->interval.upperBound(), mid = 0.5 * (lo + hi);
  slot = new ZuGeSampleTreeNode();
  if (slot == nullptr) return nullptr;
  slot->interval.set(left ? lo : mid, left ? mid : hi);
  slot->firstSample = left ? node->firstSample : node->midSample;
  slot->lastSample = left ? node->midSample : node->lastSample;
  return slot;
}

// Here na and nb are either the same piece or na lies wholly before nb; every recursive call keeps
// that order. Missing halves arrive as null and end the branch.
void selfIntersectSampleNodes(Query& q, ZuGeSampleTreeNode* na, ZuGeSampleTreeNode* nb, double epsParam, int depth) {
  if (na == nullptr || nb == nullptr || depth > kMaxDepth) return;
  const double loA = na->interval.lowerBound(), hiA = na->interval.upperBound(), midA = 0.5 * (loA + hiA);
  const double loB = nb->interval.lowerBound(), hiB = nb->interval.upperBound(), midB = 0.5 * (loB + hiB);
  if (hiA - loA < epsParam || hiB - loB < epsParam) return;
  const bool dense = prepareNode(q.a, na) && prepareNode(q.a, nb);
  if (!dense && loA == loB) return;  // a piece that cannot be bounded is not split again
  if (hiA < loB && na->bounds.isDisjoint(nb->bounds, epsParam)) return;
  const double angA = angleOf(*na), angB = angleOf(*nb);
  const bool oneSided = na->coneOneSided != 0 && nb->coneOneSided != 0;
  if (loA == loB) {
    // A one-sided piece opening by less than 1.0, or any piece opening by less than 0.1, does not
    // turn enough to cross itself. An opening of 0.5 is thus split only when the cone is not
    // one-sided.
    if ((na->coneOneSided == 0 || angA >= 1.0) && angA >= 0.1) {
      ZuGeSampleTreeNode* l = halfOf(na, true);
      ZuGeSampleTreeNode* r = halfOf(na, false);
      selfIntersectSampleNodes(q, l, l, epsParam, depth + 1);
      // The pair (r, l) would only mirror (l, r), so it is left out.
      selfIntersectSampleNodes(q, l, r, epsParam, depth + 1);
      selfIntersectSampleNodes(q, r, r, epsParam, depth + 1);
    }
    return;
  }
  // Neighbours share the exact same split value, so plain equality detects them. They always meet
  // at the join, which is no crossing.
  if (hiA == loB) {
    if (angA < 0.1 && angB < 0.1) return;
    // To close a loop through the join, the way along nb must undo the way along na. If no
    // direction of nb opposes one of na, that is impossible.
    if (oneSided && na->cone.opposite().isSeparatedFrom(nb->cone, epsParam)) return;
  }
  if (oneSided || !dense || depth >= kMaxDepth) {
    const bool separated = oneSided && na->cone.isSeparatedUpToSign(nb->cone, epsParam);
    if (separated) {
      refine(q, *na, nb, false, midA, midB);
      return;
    }
    if ((angA < 0.2 && angB < 0.2) || !dense || depth >= kMaxDepth) {
      refine(q, *na, nb, true, midA, midB);
      return;
    }
  }
  if (angA < angB) {
    selfIntersectSampleNodes(q, na, halfOf(nb, true), epsParam, depth + 1);
    selfIntersectSampleNodes(q, na, halfOf(nb, false), epsParam, depth + 1);
  } else {
    selfIntersectSampleNodes(q, halfOf(na, true), nb, epsParam, depth + 1);
    selfIntersectSampleNodes(q, halfOf(na, false), nb, epsParam, depth + 1);
  }
}

}  // namespace

// Parameters are compared as well as the point, because a curve can pass through one point several
// times and each pass is a separate intersection.
bool isKnownIntersection(const ZuGePoint3d& point, double s, double t, const ZuGeCurveIntersectionSet& set,
                         const ZuGeTol& tol) noexcept {
  for (int i = 0; i < set.numIntersections(); ++i) {
    double a = 0, b = 0;
    set.getIntersectionParams(i, a, b);
    if (set.getIntersectionPoint(i).isEqualTo(point, tol) && std::fabs(a - s) < 1e-6 && std::fabs(b - t) < 1e-6)
      return true;
  }
  return false;
}

// Compares x with y as seen against n. Swapping x and y swaps 4 and 8, so each curve gets its code
// from a call with the other curve first.
int crossingCode(const ZuGeImpPointOnCurve3d& x, const ZuGeImpPointOnCurve3d& y, const ZuGeVector3d& n,
                 const ZuGeTol& tol) noexcept {
  bool usedSecond = false;
  ZuGeVector3d x1 = x.derivative(1), y1 = y.derivative(1);
  // At a stationary point the second derivative stands in for the tangent. If that vanishes too,
  // no side can be told.
  if (x1.isZeroLength(tol)) {
    x1 = x.derivative(2);
    usedSecond = true;
    if (x1.isZeroLength(tol)) return 2;
  }
  if (y1.isZeroLength(tol)) {
    y1 = y.derivative(2);
    usedSecond = true;
    if (y1.isZeroLength(tol)) return 2;
  }
  // For x' = (1,0,0), y' = (0,1,0) and n = (0,0,1) the cross product points along n and the code
  // is 8; with the curves exchanged it is 4.
  if (!x1.isParallelTo(y1, tol)) return x1.crossProduct(y1).dotProduct(n) > 0.0 ? 8 : 4;
  if (usedSecond) return 2;
  const double lx = x1.length(), ly = y1.length();
  // Tangential contact: the side is decided by curvature towards w, the direction n × tangent of
  // x. Dividing by the squared speed removes the parametrisation: a circle of radius 2 run at
  // speed 2 has a second derivative of length 2, giving 2/4 = 0.5.
  const ZuGeVector3d w = n.normal(GeometryTolerance).crossProduct(x1 / lx);
  const double kx = x.derivative(2).dotProduct(w) / (lx * lx);
  const double ky = y.derivative(2).dotProduct(w) / (ly * ly);
  if (kx - ky > 1e-10) return 32;
  if (ky - kx > 1e-10) return 16;
  return 2;
}

// Collects candidate parameters by recursion, then turns them into distinct intersections in set.
// False means that none was stored, whether the curves do not meet or the samples could not be
// made.
bool intersectCurves(const ZuGeImpCurve3d& a, const ZuGeImpCurve3d& b, const ZuGeInterval& rangeA,
                     const ZuGeInterval& rangeB, const ZuGeVector3d& direction, ZuGeCurveIntersectionSet& set,
                     const ZuGeTol& tol) {
  set.clear();
  ZuGeImpPointOnCurve3d pocA(a), pocB(b);
  ZuGePlane plane;
  const QueryFrame f = queryFrame(isCoplanarWith(a, b, plane, tol), plane, direction, tol);
  const ZuGeMatrix3d& frame = f.matrix;
  const double offset = f.offset;
  const int dim = f.dim;
  const ZuGeVector3d& n = f.n;
  const bool planar = f.planar;
  Query q;
  q.eps = tol.equalPoint();
  q.dim = dim;
  q.a = {&pocA, nullptr, &frame, dim};
  q.b = {&pocB, nullptr, &frame, dim};
  GeometryArray<double> candA(0, 8), candB(0, 8);
  q.candA = &candA;
  q.candB = &candB;
  auto release = [&]() {
    if (q.a.data != nullptr) deleteIfUnreferenced(q.a.data);
    if (q.b.data != nullptr) deleteIfUnreferenced(q.b.data);
  };
  auto sampleData = [&](ZuGeImpPointOnCurve3d& poc, const ZuGeInterval& range) {
    return framedSampleData(poc, range, dim, frame, offset);
  };
  q.a.data = sampleData(pocA, rangeA);
  if (q.a.data == nullptr) return false;
  q.a.data->pieces().goRoot();
  if (!b.isKindOf(geKindLinearEnt)) {
    q.b.data = sampleData(pocB, rangeB);
    if (q.b.data == nullptr) {
      release();
      return false;
    }
    q.b.data->pieces().goRoot();
    intersectSampleNodes(q, 0);
  } else {
    ZuGeInterval own(1e-12);
    b.getInterval(own, false, false);
    // An unbounded end starts at parameter 0 and is pushed out below, once the reach of the other
    // curve is known.
    ZuGePoint3d p0 = b.evalPoint(own.isBoundedBelow() ? own.lowerBound() : 0.0);
    ZuGePoint3d p1 = b.evalPoint(own.isBoundedAbove() ? own.upperBound() : 0.0);
    if (!own.isBoundedBelow() || !own.isBoundedAbove()) {
      // An unbounded line: as far as the sampled curve reaches, and then some.
      const ZuGeInterval root = q.a.data->pieces().root()->interval;
      double reach = 1.0;
      for (int i = 0; i <= 8; ++i)
        reach = std::max(
            reach, a.evalPoint(root.lowerBound() + (root.upperBound() - root.lowerBound()) * i / 8).distanceTo(p0));
      // With the farthest tested point of a at distance 5 from p0, an open end moves by 20 times
      // the direction vector.
      const ZuGeVector3d along = static_cast<const ZuGeImpLinearEnt3d&>(b).direction() * (4.0 * reach);
      if (!own.isBoundedBelow()) p0 = p0 - along;
      if (!own.isBoundedAbove()) p1 = p1 + along;
    }
    p0.transformBy(frame);
    p1.transformBy(frame);
    for (int d = 0; d < 3; ++d) {
      q.s0[d] = d < dim ? p0[d] : 0.0;
      q.s1[d] = d < dim ? p1[d] : 0.0;
    }
    q.segmentMode = true;
    double gen[3];
    for (int d = 0; d < 3; ++d) gen[d] = q.s1[d] - q.s0[d];
    const double* gens[1] = {gen};
    NmBoundBox segment;
    segment.setGenerators(dim, q.s0, 1, gens);
    intersectNodeWithSegment(q, segment, 0);
    // candB still holds fractions of the segment from 0 to 1. They are replaced by b's own
    // parameters at the points found on a.
    for (int i = 0; i < candA.length() && i < candB.length(); ++i) candB[i] = b.paramOf(a.evalPoint(candA[i]), tol);
  }
  // On a closed periodic range the end is the start: one seam point, once.
  auto seam = [&](const ZuGeImpCurve3d& c, const ZuGeInterval& range, double& t) {
    double period = 0.0;
    if (!range.isBounded() || !c.isPeriodic(period, false) || !(period > 0.0)) return;
    if (std::fabs((range.upperBound() - range.lowerBound()) - period) > 1e-9) return;
    if (std::fabs(t - range.upperBound()) < 1e-9) t = range.lowerBound();
  };
  for (int i = 0; i < candA.length() && i < candB.length(); ++i) {
    double s = candA[i], t = candB[i];
    // Must come before the duplicate test, so that solutions found at both ends of a closed curve
    // become equal and the second one is dropped.
    seam(a, rangeA, s);
    seam(b, rangeB, t);
    const ZuGePoint3d p = a.evalPoint(s);
    if (isKnownIntersection(p, s, t, set, tol)) continue;
    ZuGeImpPointOnCurve3d atA(a, s), atB(b, t);
    // The other curve goes first, so for codeA the value 32 means that b bends more towards w and
    // 16 that a does. Without a common plane there is no side to speak of and the code stays 1.
    const int codeA = planar ? crossingCode(atB, atA, n, tol) : 1;
    const int codeB = planar ? crossingCode(atA, atB, n, tol) : 1;
    set.addIntersection(p, s, t, codeA, codeB, q.eps);
  }
  release();
  return set.numIntersections() > 0;
}

bool findSelfIntersections(const ZuGeImpCurve3d& curve, const ZuGeInterval& range, const ZuGeVector3d& direction,
                           ZuGeCurveIntersectionSet& set, const ZuGeTol& tol) {
  set.clear();
  if (!range.isBounded()) return false;
  ZuGeImpPointOnCurve3d poc(curve);
  ZuGePlane plane;
  const QueryFrame f = queryFrame(curve.isPlanar(plane, tol), plane, direction, tol);
  const ZuGeMatrix3d& frame = f.matrix;
  const int dim = f.dim;
  const ZuGeVector3d& n = f.n;
  const bool planar = f.planar;
  Query q;
  q.eps = tol.equalPoint();
  q.dim = dim;
  q.a = {&poc, nullptr, &frame, dim};
  q.a.data = framedSampleData(poc, range, dim, frame, f.offset);
  if (q.a.data == nullptr) return false;
  // Both sides share one evaluator. That works because eval copies its results out before the
  // other side moves the evaluator.
  q.b = q.a;
  GeometryArray<double> candS(0, 8), candT(0, 8);
  q.candA = &candS;
  q.candB = &candT;
  // The parameter tolerance: the point tolerance over the fastest tangent.
  ZuGeSampleTreeNode* root = q.a.data->pieces().root();
  const ZuGeSampleList& list = q.a.data->samples();
  double fastest = 0.0;
  const int m = list.countBetween(root->firstSample, root->lastSample);
  for (int32_t i = root->firstSample, c = 0; c < m && list.isIndex(i); i = list.next[i], ++c) {
    const double* sample = list.sample(i);
    // The second half of a sample is its derivative, so this is the speed there. With eps = 1e-6
    // and a top speed of 50 the parameter tolerance becomes 2e-8.
    fastest = std::max(fastest, std::sqrt(dot(sample + dim, sample + dim, dim)));
  }
  const double epsParam = fastest > 0.0 && std::isfinite(fastest) ? q.eps / fastest : q.eps;
  selfIntersectSampleNodes(q, root, root, epsParam, 0);
  double period = 0.0;
  const double lo = range.lowerBound(), hi = range.upperBound();
  const bool onePeriod = curve.isPeriodic(period, false) && std::fabs((hi - lo) - period) < 1.1102230246251565e-15;
  for (int i = 0; i < candS.length() && i < candT.length(); ++i) {
    // Puts the smaller parameter first, so (s, t) and (t, s) are recognised as one crossing.
    double s = std::min(candS[i], candT[i]), t = std::max(candS[i], candT[i]);
    if (onePeriod && std::fabs(s - lo) < 1e-7 && std::fabs(t - hi) < 1e-7) continue;  // the seam
    // On a range from 0 to 1 the pair (0.3, 1) becomes (0, 0.3). t has to take over s before s is
    // overwritten.
    if (onePeriod && std::fabs(t - hi) < 1e-7) {
      // The end of one period is its start: the same crossing as (lo, s).
      t = s;
      s = lo;
    }
    // A point found twice on one stretch (adjacent pieces meeting where they
    // join converge to it from both sides): no loop shorter than a thousand
    // point tolerances is reported.
    if (t - s < 1000.0 * epsParam) continue;
    const ZuGePoint3d p = curve.evalPoint(s);
    // Checks in model space that both parameters really give one point before the pair is stored.
    if (!p.isEqualTo(curve.evalPoint(t), tol) || isKnownIntersection(p, s, t, set, tol)) continue;
    ZuGeImpPointOnCurve3d atS(curve, s), atT(curve, t);
    const int code1 = planar ? crossingCode(atT, atS, n, tol) : 1;
    const int code2 = planar ? crossingCode(atS, atT, n, tol) : 1;
    set.addIntersection(p, s, t, code1, code2, epsParam);
  }
  // q.b.data is the same pointer, so it is released once only.
  deleteIfUnreferenced(q.a.data);
  return set.numIntersections() > 0;
}
