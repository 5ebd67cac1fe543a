// Bound boxes, sample trees, the Hermite sampler and curve sample data.
#include "geometry/GeSampleTree.h"

#include <algorithm>
#include <cmath>

#include "geometry/GeCurve3d.h"
#include "geometry/GePointEnt3d.h"
#include "geometry/NmMatrix.h"

// ---- bound boxes ----

void NmBoundBox::setGenerators(int n, const double* origin, int k, const double* const* generators) noexcept {
  origin_ = NmVector(n, origin);
  // An empty upper_ is what marks generator mode, since isBox() looks only at its size.
  upper_.resize(0);
  // Generators past the eighth are dropped, and a negative k leaves the origin alone as a single
  // point.
  generatorCount_ = std::clamp(k, 0, kMaxGenerators);
  for (int j = 0; j < kMaxGenerators; ++j) {
    if (j < generatorCount_) generators_[j] = NmVector(n, generators[j]);
    else generators_[j].resize(0);
  }
}

// The two corners may come in any order: a = (3, 0) and b = (1, 2) give origin (1, 0) and upper
// (3, 2).
void NmBoundBox::setBox(int n, const double* a, const double* b) noexcept {
  origin_.resize(n);
  upper_.resize(n);
  // If either vector cannot be sized, both are emptied. The dimension is then 0, which contains
  // nothing and is disjoint from everything.
  if (origin_.size() != n || upper_.size() != n) {
    origin_.resize(0);
    upper_.resize(0);
  }
  for (int i = 0; i < origin_.size(); ++i) {
    origin_[i] = std::min(a[i], b[i]);
    upper_[i] = std::max(a[i], b[i]);
  }
  generatorCount_ = 0;
}

void NmBoundBox::setPoint(int n, const double* p) noexcept {
  origin_ = NmVector(n, p);
  upper_.resize(0);
  generatorCount_ = 0;
}

// Each box edge becomes one generator along its axis, so origin (1, 0) with upper (3, 2) turns
// into generators (2, 0) and (0, 2) from the same origin.
NmBoundBox NmBoundBox::toGenerators() const noexcept {
  if (!isBox()) return *this;
  NmBoundBox out;
  const int n = origin_.size();
  out.origin_ = origin_;
  out.generatorCount_ = std::min(n, kMaxGenerators);
  for (int i = 0; i < out.generatorCount_; ++i) {
    out.generators_[i].resize(n, 0.0);
    if (out.generators_[i].size() == n) out.generators_[i][i] = upper_[i] - origin_[i];
  }
  return out;
}

// Box mode compares coordinates directly. Generator mode asks whether coefficients in [0, 1] exist
// that reach p, which is a linear feasibility problem. With `below` the first coordinate has no
// lower limit.
bool NmBoundBox::containsWith(const double* p, double tol, bool below) const noexcept {
  const int n = origin_.size();
  if (n == 0 || p == nullptr) return false;
  // Here the comparison is exact and includes the faces; tol plays no part.
  if (isBox()) {
    for (int i = 0; i < n; ++i) {
      if (p[i] > upper_[i]) return false;
      if (p[i] < origin_[i] && !(below && i == 0)) return false;
    }
    return true;
  }
  const int k = generatorCount_;
  // The extra column for `below` is a direction along the negative first axis whose coefficient
  // has no upper limit.
  const int columns = k + (below ? 1 : 0);
  if (columns == 0) {
    for (int i = 0; i < n; ++i)
      if (std::fabs(p[i] - origin_[i]) > tol) return false;
    return true;
  }
  // The first n rows are equations for the coordinates; the other k rows keep each generator
  // coefficient at or below 1.
  const int rows = n + k;
  NmMatrix t(rows, columns);
  NmVector b(rows);
  NmIntVector rowStatus(rows, NmVarStatus::equality);
  NmIntVector columnStatus(columns, NmVarStatus::nonNegative);
  if (t.rows() != rows || b.size() != rows || rowStatus.size() != rows || columnStatus.size() != columns) return false;
  for (int i = 0; i < n; ++i) {
    // For origin (1, 0), the single generator (2, 0) and p = (2, 0), the right side is (1, 0), so
    // c = 0.5 solves it and p is inside.
    b[i] = p[i] - origin_[i];
    for (int j = 0; j < k; ++j) t.at(i, j) = generators_[j][i];
    if (below) t.at(i, k) = i == 0 ? -1.0 : 0.0;
  }
  // Each of these rows reads c_j + slack = 1. As the columns are already non-negative, this
  // confines c_j to [0, 1]; the `below` column gets no such row.
  for (int j = 0; j < k; ++j) {
    rowStatus[n + j] = NmVarStatus::slack;
    b[n + j] = 1.0;
    t.at(n + j, j) = 1.0;
  }
  return searchFeasiblePoint(t, b, rowStatus, columnStatus, tol) == NmFeasibility::feasible;
}

bool NmBoundBox::contains(const double* p, double tol) const noexcept { return containsWith(p, tol, false); }
bool NmBoundBox::containsBelow(const double* p, double tol) const noexcept { return containsWith(p, tol, true); }

// Empty boxes and boxes of different dimensions count as disjoint. Two axis-aligned boxes are
// compared per coordinate, and touching faces count as overlap.
bool NmBoundBox::isDisjoint(const NmBoundBox& other, double tol) const noexcept {
  const int n = origin_.size();
  if (n == 0 || other.origin_.size() != n) return true;
  if (isBox() && other.isBox()) {
    for (int i = 0; i < n; ++i)
      if (upper_[i] < other.origin_[i] || other.upper_[i] < origin_[i]) return true;
    return false;
  }
  // A mixed pair is brought to generator form on the box side, so a single recursion reaches the
  // general test below.
  if (isBox()) return toGenerators().isDisjoint(other, tol);
  if (other.isBox()) return isDisjoint(other.toGenerators(), tol);
  const int ka = generatorCount_, kb = other.generatorCount_;
  // Without generators both are points, compared by distance; if just one is a point, the question
  // becomes containment in the other.
  if (ka == 0 && kb == 0) {
    double d2 = 0.0;
    for (int i = 0; i < n; ++i) d2 += (origin_[i] - other.origin_[i]) * (origin_[i] - other.origin_[i]);
    return std::sqrt(d2) > tol;
  }
  if (kb == 0) return !contains(other.origin_.data(), tol);
  if (ka == 0) return !other.contains(origin_.data(), tol);
  // The unknowns are the coefficients of both boxes, and a solution is a common point. In one
  // dimension, [0, 2] and [3, 4] give 2a - b = 3 with a and b in [0, 1]; the left side reaches at
  // most 2, so they are disjoint.
  const int columns = ka + kb, rows = n + columns;
  NmMatrix t(rows, columns);
  NmVector b(rows);
  NmIntVector rowStatus(rows, NmVarStatus::equality);
  NmIntVector columnStatus(columns, NmVarStatus::nonNegative);
  // Without memory the answer is "not disjoint", which rules out no overlap.
  if (t.rows() != rows || b.size() != rows || rowStatus.size() != rows || columnStatus.size() != columns) return false;
  for (int i = 0; i < n; ++i) {
    b[i] = other.origin_[i] - origin_[i];
    for (int j = 0; j < ka; ++j) t.at(i, j) = generators_[j][i];
    for (int j = 0; j < kb; ++j) t.at(i, ka + j) = -other.generators_[j][i];
  }
  for (int j = 0; j < columns; ++j) {
    rowStatus[n + j] = NmVarStatus::slack;
    b[n + j] = 1.0;
    t.at(n + j, j) = 1.0;
  }
  // Only a finding of infeasibility separates the boxes; any other outcome of the search counts as
  // possible overlap.
  return searchFeasiblePoint(t, b, rowStatus, columnStatus, tol) == NmFeasibility::infeasible;
}

void NmBoundBox::transform(const NmMatrix& m) noexcept {
  if (origin_.size() != m.columns()) return;
  if (isBox()) {
    const NmVector a = m.multiply(origin_), b = m.multiply(upper_);
    setBox(a.size(), a.data(), b.data());
    return;
  }
  origin_ = m.multiply(origin_);
  // Generators are directions, so they take the same linear map as the origin; a shift has to come
  // separately through translate().
  for (int j = 0; j < generatorCount_; ++j) generators_[j] = m.multiply(generators_[j]);
}

void NmBoundBox::translate(const NmVector& v) noexcept {
  if (v.size() != origin_.size()) return;
  // Generators are relative to the origin and stay as they are; in box mode the upper corner is
  // absolute and must move too.
  origin_ += v;
  if (isBox()) upper_ += v;
}

// ---- sample tree ----

void ZuGeSampleTreeNode::copyRecord(const ZuGeSampleTreeNode& other) noexcept {
  // The child links are left out on purpose: copying them would give two nodes the same subtree,
  // which release() would then delete twice.
  if (this == &other) return;
  interval = other.interval;
  bounds = other.bounds;
  cone = other.cone;
  boundsReady = other.boundsReady;
  coneOneSided = other.coneOneSided;
  firstSample = other.firstSample;
  lastSample = other.lastSample;
  midSample = other.midSample;
}

ZuGeSampleTree::ZuGeSampleTree(const ZuGeSampleTreeNode& root) noexcept { setRoot(root); }

ZuGeSampleTree::~ZuGeSampleTree() { release(); }

void ZuGeSampleTree::release() noexcept {
  // Repeatedly the first leaf found from the root goes, so children always
  // go before their parent and no recursion is needed.
  while (root_ != nullptr) {
    ZuGeSampleTreeNode* parent = nullptr;
    ZuGeSampleTreeNode* node = root_;
    while (node->left != nullptr || node->right != nullptr) {
      parent = node;
      node = node->left != nullptr ? node->left : node->right;
    }
    // The leaf is unlinked before it is deleted, so the next descent from the root cannot run into
    // freed memory.
    if (parent == nullptr) root_ = nullptr;
    else if (parent->left == node) parent->left = nullptr;
    else parent->right = nullptr;
    delete node;
  }
  current_ = nullptr;
}

// The old tree is freed before `record` is read, so `record` must not be a node of this tree.
bool ZuGeSampleTree::setRoot(const ZuGeSampleTreeNode& record) noexcept {
  release();
  root_ = new ZuGeSampleTreeNode(record);
  current_ = root_;
  return root_ != nullptr;
}

// `slot` refers to a child pointer of the current node. Overwriting an existing child keeps that
// child's own subtree.
bool ZuGeSampleTree::makeChild(ZuGeSampleTreeNode*& slot, const ZuGeSampleTreeNode& record) noexcept {
  if (current_ == nullptr) return false;
  if (slot != nullptr) {
    // A child is made once; an existing one is only overwritten.
    slot->copyRecord(record);
  } else {
    slot = new ZuGeSampleTreeNode(record);
    if (slot == nullptr) return false;
  }
  // The new child becomes current, so a caller making both children must return to the parent in
  // between.
  current_ = slot;
  return true;
}

bool ZuGeSampleTree::makeLeft(const ZuGeSampleTreeNode& record) noexcept {
  // The null test is needed here as well, because current_->left is formed before makeChild can
  // check anything.
  return current_ != nullptr && makeChild(current_->left, record);
}

bool ZuGeSampleTree::makeRight(const ZuGeSampleTreeNode& record) noexcept {
  return current_ != nullptr && makeChild(current_->right, record);
}

// ---- sampling ----

namespace {

// A sample holds the point followed by the tangent; for dim = 2 that is x, y, dx, dy. The point is
// evaluated first because derivative() takes no parameter of its own.
bool takeSample(ZuGeImpPointOnCurve3d& poc, double t, int dim, NmVector& sample) noexcept {
  const ZuGePoint3d p = poc.pointAt(t);
  ZuGeVector3d d = poc.derivative(1);
  // Where the first derivative vanishes, the second one gives the direction, and failing that the
  // x axis. The length is measured in three dimensions, before coordinates beyond dim are dropped.
  if (d.length() < 1e-12) {
    d = poc.derivative(2);
    if (d.length() < 1e-12) d.set(1.0, 0.0, 0.0);
  }
  sample.resize(2 * dim);
  if (sample.size() != 2 * dim) return false;
  for (int i = 0; i < dim; ++i) {
    sample[i] = p[i];
    sample[dim + i] = d[i];
  }
  return true;
}

}  // namespace

// An empty list gets nine evenly spaced samples. Later calls halve the spacing between first and
// last, which relies on the samples there being evenly spaced in the parameter.
bool sampleCurveHermite(ZuGeImpPointOnCurve3d& poc, double t0, double t1, int dim, ZuGeSampleList& list, int32_t& first,
                        int32_t& last, int32_t& mid) noexcept {
  NmVector sample;
  if (list.count == 0) {
    list.reset(2 * dim);
    for (int k = 0; k <= 8; ++k) {
      if (!takeSample(poc, t0 + k * (t1 - t0) / 8.0, dim, sample) || !list.append(sample)) return false;
      if (k == 4) mid = list.tail;
    }
    first = 0;
    last = list.tail;
    return true;
  }
  // Spans are one fewer than samples: nine samples give n = 8, and inserting one per span makes
  // seventeen.
  const int n = list.countBetween(first, last) - 1;
  const double h = n > 1 ? (t1 - t0) / n : t1 - t0;
  // A zero, tiny or NaN step inserts nothing yet still reports success, so true does not prove
  // that the list grew.
  if (!(std::fabs(h) >= 1e-16)) return true;
  list.setCursor(first);
  int inserted = 0;
  // At most one sample per existing span (a guard against a rounding step).
  for (int k = 0; k < std::max(n, 1); ++k) {
    const double t = t0 + (k + 0.5) * h;
    if (!(t < t1)) break;
    if (!takeSample(poc, t, dim, sample) || !list.insertAfterCursor(sample)) return false;
    list.advance();
    ++inserted;
    // With n = 8, mid is taken after the fourth insertion, halfway through the interval. With a
    // single span n / 2 is 0, which `inserted` has already passed, so mid keeps its value.
    if (inserted == n / 2) mid = list.cursor;
  }
  return true;
}

// The axes are the eigenvectors of the scatter of the sample points about their mean. Projecting
// the samples on each axis gives the extent, which is widened for what the curve may do between
// samples.
bool buildNodeBounds(const ZuGeSampleList& list, int dim, int32_t first, int32_t last, double h, NmBoundBox& box,
                     double tol) noexcept {
  const int m = list.countBetween(first, last);
  if (m <= 0 || dim < 1 || dim > 3) return false;
  double mean[3] = {0, 0, 0};
  for (int32_t i = first, c = 0; c < m && list.isIndex(i); i = list.next[i], ++c)
    for (int d = 0; d < dim; ++d) mean[d] += list.sample(i)[d];
  for (double& v : mean) v /= m;
  NmMatrix s(dim);
  if (s.rows() != dim) return false;
  // This sums the products of deviations from the mean; it is left undivided, as only the axis
  // directions and relative sizes matter.
  for (int32_t i = first, c = 0; c < m && list.isIndex(i); i = list.next[i], ++c) {
    const double* p = list.sample(i);
    for (int a = 0; a < dim; ++a)
      for (int b = 0; b < dim; ++b) s.at(a, b) += (p[a] - mean[a]) * (p[b] - mean[b]);
  }
  for (int a = 0; a < dim; ++a)
    for (int b = 0; b < dim; ++b)
      if (!std::isfinite(s.at(a, b))) return false;
  NmVector values;
  if (!solveSymmetricEigen(s, values) || values.size() != dim) return false;
  double largest = 0.0;
  for (int a = 0; a < dim; ++a) largest = std::max(largest, values[a]);
  double axes[3][3];
  int k = 0;
  for (int a = 0; a < dim; ++a) {
    // Positive beyond the rounding of the decomposition.
    if (!(values[a] > largest * 1e-24) || !(values[a] > 0.0)) continue;
    // The solver leaves the eigenvectors in the columns of s. A direction without spread gets no
    // axis, so samples on a straight line need just one generator.
    for (int d = 0; d < dim; ++d) axes[k][d] = s.at(d, a);
    ++k;
  }
  // No spread in any direction means that the samples coincide, and the box is a point.
  if (k == 0) {
    box.setPoint(dim, mean);
    return true;
  }
  double origin[3] = {mean[0], mean[1], mean[2]};
  double gens[3][3];
  const double* genPtr[3] = {gens[0], gens[1], gens[2]};
  bool dense = true;
  for (int a = 0; a < k; ++a) {
    double lo = 0.0, hi = 0.0;
    int32_t loAt = -1, hiAt = -1;
    for (int32_t i = first, c = 0; c < m && list.isIndex(i); i = list.next[i], ++c) {
      const double* p = list.sample(i);
      double v = 0.0;
      for (int d = 0; d < dim; ++d) v += axes[a][d] * (p[d] - mean[d]);
      if (loAt < 0 || v < lo) {
        lo = v;
        loAt = i;
      }
      if (hiAt < 0 || v > hi) {
        hi = v;
        hiAt = i;
      }
    }
    const double rawLo = lo, rawHi = hi;
    // An extreme at an interior sample may be exceeded nearby, so the range is stretched by the
    // tangent's component over 2h both ways. With v = 1, w = 0.1 and h = 0.05, hi becomes 1.01.
    // Extremes at the end samples are not stretched.
    for (int32_t at : {loAt, hiAt}) {
      if (at == first || at == last || at < 0) continue;
      const double* p = list.sample(at);
      double v = 0.0, w = 0.0;
      for (int d = 0; d < dim; ++d) {
        v += axes[a][d] * (p[d] - mean[d]);
        w += axes[a][d] * p[dim + d];
      }
      lo = std::min({lo, v - 2.0 * h * w, v + 2.0 * h * w});
      hi = std::max({hi, v - 2.0 * h * w, v + 2.0 * h * w});
    }
    const double width = hi - lo;
    lo -= 0.01 * width;
    hi += 0.01 * width;
    const double raw = rawHi - rawLo;
    // The widening may add at most an eighth of the sampled width. From a raw range [0, 1], a
    // reach to 1.2 pads to a width of 1.224 and asks for refinement, while 1.1 pads to 1.122 and
    // passes. Beyond 1000 samples the box is accepted anyway, which ends refinement.
    if (m <= 1000 && (hi - lo) - raw > 0.125 * raw + 1e-12) dense = false;
    // Coefficient 0 now stands for lo and 1 for hi along this axis, with the origin moved from the
    // mean to the low corner.
    for (int d = 0; d < dim; ++d) {
      gens[a][d] = (hi - lo) * axes[a][d];
      origin[d] += lo * axes[a][d];
    }
  }
  // `box` has not been touched at this point, so the caller's old bounds survive a request for
  // refinement.
  if (!dense) return false;
  for (int a = 0; a < k; ++a)
    for (int d = 0; d < dim; ++d) {
      // Here tol is a fraction of each generator's length, added at both ends. The origin must
      // move first, while the generator still has its unwidened length.
      origin[d] -= tol * gens[a][d];
      gens[a][d] += 2.0 * tol * gens[a][d];
    }
  box.setGenerators(dim, origin, k, genPtr);
  return true;
}

// ---- sample data ----

ZuGeCurveSampleData::ZuGeCurveSampleData(const ZuGeSampleTreeNode& root, int dimension, ZuGeImpPointOnCurve3d& poc,
                                         const ZuGeMatrix3d& transform, double planeHeight) noexcept {
  transform_.setToIdentity();
  planeHeight_ = planeHeight;
  dimension_ = static_cast<uint32_t>(dimension);
  // A copy of the root is used because the sampler writes the first, last and middle sample
  // indices into it.
  ZuGeSampleTreeNode first(root);
  valid_ = sampleCurveHermite(poc, root.interval.lowerBound(), root.interval.upperBound(), dimension, samples_,
                              first.firstSample, first.lastSample, first.midSample);
  // Bounds and cone copied from `root` do not describe the new samples, so both are marked as not
  // built.
  first.boundsReady = 0;
  first.coneOneSided = 0;
  valid_ = valid_ && pieces_.setRoot(first);
  transform_ = transform;
}

bool ZuGeCurveSampleData::isKindOf(int kindCode, bool handleKind) const {
  return kindCode == geKindCurveSampleData || ZuGeImpObject::isKindOf(kindCode, handleKind);
}
int ZuGeCurveSampleData::kind(bool) const { return geKindCurveSampleData; }
ZuGeImpObject* ZuGeCurveSampleData::copy(const void*) const { return nullptr; }
ZuGeImpObject* ZuGeCurveSampleData::clone() const { return nullptr; }
// Samples of a changed curve are useless, so the object destroys itself; nothing may use it after
// this call.
void ZuGeCurveSampleData::notifyModified(GeometryAssociationLink*) { delete this; }

void ZuGeCurveSampleData::notifyTransformed(GeometryAssociationLink*, const ZuGeMatrix3d& matrix) {
  double h = planeHeight_;
  if (dimension_ == 2) {
    // The plane's level after the move.
    h = matrix(2, 0) * transform_(2, 0) * h + matrix(2, 1) * transform_(2, 1) * h +
        matrix(2, 2) * transform_(2, 2) * h + matrix(2, 3);
  }
  reframeSampleData(*this, matrix, h, static_cast<int>(dimension_));
}

bool reframeSampleData(ZuGeCurveSampleData& data, const ZuGeMatrix3d& frame, double offset, int dim) noexcept {
  const int oldDim = data.dimension();
  // The old frame is undone before the new one is applied, so r takes stored coordinates straight
  // to the new ones.
  const ZuGeMatrix3d r = frame * data.transform().inverse();
  // The matrix has one block for points and one for tangents. Going from three to two dimensions
  // makes it 4 by 6, mapping (point, tangent) in one product.
  NmMatrix m(2 * dim, 2 * oldDim);
  NmMatrix linear(dim, oldDim);
  NmVector translation(2 * dim, 0.0), pointShift(dim, 0.0);
  if (m.rows() != 2 * dim || linear.rows() != dim || translation.size() != 2 * dim || pointShift.size() != dim)
    return false;
  for (int i = 0; i < dim; ++i) {
    for (int j = 0; j < oldDim; ++j) {
      m.at(i, j) = r(i, j);
      m.at(dim + i, oldDim + j) = r(i, j);
      linear.at(i, j) = r(i, j);
    }
    // Flat samples store no third coordinate, but all share the plane height, so its contribution
    // is constant. With r(i, 2) = 0.5 and height 4 it adds 2. The tangent half of the shift stays
    // zero.
    translation[i] = (oldDim == 2 ? r(i, 2) * data.planeHeight() : 0.0) + r(i, 3);
    pointShift[i] = translation[i];
  }
  data.pieces().forEach([&](ZuGeSampleTreeNode& node) {
    // Nodes whose bounds or cone are not built yet are skipped; cones hold directions and so take
    // no shift.
    if (node.boundsReady != 0) {
      node.bounds.transform(linear);
      node.bounds.translate(pointShift);
    }
    if (node.coneOneSided != 0) node.cone.transformBy(linear);
  });
  if (!data.samples().transformSamples(m, translation)) return false;
  data.setTransform(frame);
  data.setPlaneHeight(offset);
  data.setDimension(dim);
  return true;
}

ZuGeCurveSampleData* getCurveSampleData(ZuGeImpPointOnCurve3d& poc, const ZuGeInterval& range, int dim,
                                        const ZuGeMatrix3d& frame, double offset) noexcept {
  const ZuGeImpCurve3d* curve = poc.curve();
  if (curve == nullptr) return nullptr;
  for (GeometryAssociationLink* link = findAssociation(curve, "Curve_SampleData"); link != nullptr;
       link = nextAssociation(curve, link, "Curve_SampleData")) {
    // The kind is checked before the cast, since the name of an association alone does not prove
    // the type of its object.
    if (link->first != curve || !link->second->isKindOf(geKindCurveSampleData)) continue;
    auto* data = static_cast<ZuGeCurveSampleData*>(link->second);
    if (data->pieces().isEmpty() || !(data->pieces().root()->interval == range)) continue;
    // An earlier use may have left the current node deep in the tree, so each query starts again
    // at the root.
    data->pieces().goRoot();
    // A different frame forces a conversion only in two dimensions; three-dimensional data of the
    // same dimension is returned in the frame it has.
    if (data->dimension() != dim || (dim == 2 && !(data->transform() == frame)))
      reframeSampleData(*data, frame, offset, dim);
    return data;
  }
  ZuGeSampleTreeNode root;
  root.interval = range;
  // Sampling needs finite ends. Linear curves get substitutes for missing ones; other curves with
  // an open range yield null.
  if (curve->isKindOf(geKindLinearEnt)) {
    if (!range.isBoundedBelow()) root.interval.setLower(-1e6);
    if (!range.isBoundedAbove()) root.interval.setUpper(1e6);
  }
  if (!root.interval.isBounded()) return nullptr;
  auto* data = newGeometryObject<ZuGeCurveSampleData>(curve, root, dim, poc, frame, offset);
  if (data != nullptr && !data->isValid()) {
    delete data;
    return nullptr;
  }
  return data;
}
