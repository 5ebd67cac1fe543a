/*
 * Builds direction cones from an axis and spread vectors and answers containment and separation by
 * asking whether a small linear system has a solution with non-negative coefficients. Each test
 * fills a tableau with generators as columns and hands it to searchFeasiblePoint. Failed
 * allocations and undecided searches fall to the cautious side: contained, not separated, or an
 * emptied cone. fromSamples instead derives the cone from curve tangents, in one pass for the axis
 * and a second for the spreads.
 */
#include "geometry/NmCone.h"

#include <cmath>
#include <numbers>

namespace {

// Generator g of the cone: a - e (sign -1) or a + e (sign +1).
inline double generator(const NmVector& a, const NmVector& e, int sign, int i) noexcept { return a[i] + sign * e[i]; }

// A container that could not get its storage shows it by its size, so each tableau is checked here
// before it is filled.
bool allocated(const NmMatrix& t, const NmVector& b, const NmIntVector& rows, const NmIntVector& columns, int m,
               int n) noexcept {
  return t.rows() == m && t.columns() == n && b.size() == m && rows.size() == m && columns.size() == n;
}

}  // namespace

void NmDirectionCone::clear() noexcept {
  axis_.resize(0);
  spreadCount_ = 0;
  spreads_[0].resize(0);
  spreads_[1].resize(0);
}

// The old cone is cleared before values is read, so a caller must not pass this cone's own axis
// data. Only exact zeros count as no axis; a tiny vector is kept.
void NmDirectionCone::setAxis(int n, const double* values) noexcept {
  clear();
  if (n <= 0 || values == nullptr) return;
  bool zero = true;
  for (int i = 0; i < n && zero; ++i) zero = values[i] == 0.0;
  if (zero) return;
  axis_.assign(n, values);
}

void NmDirectionCone::set(int n, const double* axis, int k, const double* const* spreads) noexcept {
  setAxis(n, axis);
  if (isEmpty() || k <= 0 || spreads == nullptr) return;
  if (k > 2) k = 2;
  for (int j = 0; j < k; ++j) {
    spreads_[j].assign(n, spreads[j]);
    if (spreads_[j].size() != n) {
      clear();
      return;
    }
  }
  // The count is raised only after every spread has been stored, so a failure above never leaves a
  // count without its vectors.
  spreadCount_ = k;
  // Degenerate when the axis lies in the set the spreads span: a + e1 =
  // sum of lambda_j g_j with 0 <= lambda_j <= 1, g = (e1 - e2, e1 + e2) or
  // (2 e1) for one spread.
  const NmVector& e1 = spreads_[0];
  // The first n rows state the vector equation and the last k rows the upper bounds on lambda.
  // With one spread, a + e1 = lambda * 2 e1 means a = (2 lambda - 1) e1, so lambda from 0 to 1
  // covers the segment from -e1 to e1. In that case the generators can combine to zero and the
  // cone would have no proper side.
  const int rows = n + k;
  NmMatrix t(rows, k);
  NmVector b(rows);
  NmIntVector rowStatus(rows, NmVarStatus::equality);
  NmIntVector columnStatus(k, NmVarStatus::nonNegative);
  if (!allocated(t, b, rowStatus, columnStatus, rows, k)) {
    clear();
    return;
  }
  for (int i = 0; i < n; ++i) {
    b[i] = axis_[i] + e1[i];
    if (k == 1) {
      t.at(i, 0) = 2.0 * e1[i];
    } else {
      t.at(i, 0) = e1[i] - spreads_[1][i];
      t.at(i, 1) = e1[i] + spreads_[1][i];
    }
  }
  for (int j = 0; j < k; ++j) {
    rowStatus[n + j] = NmVarStatus::slack;
    b[n + j] = 1.0;
    t.at(n + j, j) = 1.0;
  }
  // An undecided search also empties the cone, since an empty cone makes no false claim of
  // separation.
  if (searchFeasiblePoint(t, b, rowStatus, columnStatus, 1e-12) != NmFeasibility::infeasible) clear();
}

void NmDirectionCone::transformBy(const NmMatrix& m) noexcept {
  if (isEmpty() || m.columns() != axis_.size()) return;
  // The generators a - e and a + e are linear in axis and spreads, so mapping those vectors maps
  // the whole cone.
  axis_ = m.multiply(axis_);
  for (int j = 0; j < spreadCount_; ++j) spreads_[j] = m.multiply(spreads_[j]);
}

bool NmDirectionCone::contains(const double* d, double tol, int pivotLimit) const noexcept {
  if (isEmpty() || d == nullptr) return true;
  const int n = axis_.size();
  NmVector dn(n, d);
  if (dn.size() != n) return true;
  const double m = dn.maxAbs();
  if (m < tol) return true;
  // Scaling the largest component to 1 makes tol independent of the length of d; the test above
  // has already accepted vectors too short to have a direction.
  dn /= m;
  // A ray compares cosines, so the accepted angle is much wider than tol: 1e-6 admits about 0.0014
  // radians.
  if (spreadCount_ == 0) return dot(axis_, dn) / std::sqrt(dot(axis_, axis_) * dot(dn, dn)) > 1.0 - tol;
  const int columns = 2 * spreadCount_;
  NmMatrix t(n, columns);
  NmIntVector rowStatus(n, NmVarStatus::equality);
  NmIntVector columnStatus(columns, NmVarStatus::nonNegative);
  if (!allocated(t, dn, rowStatus, columnStatus, n, columns)) return true;
  for (int j = 0; j < spreadCount_; ++j)
    for (int i = 0; i < n; ++i) {
      t.at(i, 2 * j) = generator(axis_, spreads_[j], -1, i);
      t.at(i, 2 * j + 1) = generator(axis_, spreads_[j], 1, i);
    }
  return searchFeasiblePoint(t, dn, rowStatus, columnStatus, tol, pivotLimit) != NmFeasibility::infeasible;
}

bool NmDirectionCone::containsUpToSign(const double* d, double tol) const noexcept {
  if (contains(d, tol)) return true;
  // Reaching this point means the cone is not empty and d is not null, as contains() answers true
  // for both.
  const int n = axis_.size();
  NmVector negated(n, d);
  if (negated.size() != n) return true;
  negated.negate();
  return contains(negated.data(), tol);
}

bool NmDirectionCone::isSeparatedFrom(const NmDirectionCone& other, double tol, int pivotLimit) const noexcept {
  if (isEmpty() || other.isEmpty() || other.dimension() != dimension()) return false;
  if (other.spreadCount_ == 0) return !contains(other.axis_.data(), tol, pivotLimit);
  if (spreadCount_ == 0) return !other.contains(axis_.data(), tol, pivotLimit);
  if (axis_.maxAbs() < tol || other.axis_.maxAbs() < tol) return false;
  const int n = dimension();
  // The extra row makes this cone's coefficients sum to 1. Without it all coefficients zero would
  // solve the system and no two cones would ever count as separated. Two cones with two spreads
  // each in 3-D give 4 rows and 8 columns.
  const int rows = n + 1;
  const int columns = 2 * (spreadCount_ + other.spreadCount_);
  NmMatrix t(rows, columns);
  NmVector b(rows);
  NmIntVector rowStatus(rows, NmVarStatus::equality);
  NmIntVector columnStatus(columns, NmVarStatus::nonNegative);
  if (!allocated(t, b, rowStatus, columnStatus, rows, columns)) return false;
  // A common direction: this cone's combination (coefficients summing to 1)
  // minus the other's equals zero.
  int c = 0;
  for (int j = 0; j < spreadCount_; ++j)
    for (int sign = -1; sign <= 1; sign += 2, ++c) {
      for (int i = 0; i < n; ++i) t.at(i, c) = generator(axis_, spreads_[j], sign, i);
      t.at(n, c) = 1.0;
    }
  for (int j = 0; j < other.spreadCount_; ++j)
    for (int sign = -1; sign <= 1; sign += 2, ++c)
      for (int i = 0; i < n; ++i) t.at(i, c) = -generator(other.axis_, other.spreads_[j], sign, i);
  b[n] = 1.0;
  return searchFeasiblePoint(t, b, rowStatus, columnStatus, tol, pivotLimit) == NmFeasibility::infeasible;
}

bool NmDirectionCone::isSeparatedUpToSign(const NmDirectionCone& other, double tol) const noexcept {
  if (isEmpty() || other.isEmpty()) return false;
  // If the opposite cone comes back empty, the second test answers false, so no separation is
  // claimed.
  return isSeparatedFrom(other, tol) && isSeparatedFrom(other.opposite(), tol);
}

NmDirectionCone NmDirectionCone::opposite() const noexcept {
  NmDirectionCone out;
  if (isEmpty()) return out;
  // Negating the axis alone is enough: -a + e and -a - e are the negated generators a - e and a +
  // e in swapped order.
  NmVector a = -axis_;
  const double* spreads[2] = {spreads_[0].data(), spreads_[1].data()};
  out.set(a.size(), a.data(), spreadCount_, spreads);
  return out;
}

double NmDirectionCone::openingAngle() const noexcept {
  if (isEmpty()) return std::numbers::pi;
  double c = 1.0;
  const double aa = dot(axis_, axis_);
  for (int j = 0; j < spreadCount_; ++j) {
    const double ee = dot(spreads_[j], spreads_[j]);
    const double ae = dot(axis_, spreads_[j]);
    // The cosine between a - e and a + e, written out in dot products. For a = (1, 0) and e = (0,
    // 1) it is (1 - 1) / 2 = 0, a right angle. The smallest cosine gives the widest angle.
    const double cj = (aa - ee) / std::sqrt((ee + aa - 2.0 * ae) * (ee + aa + 2.0 * ae));
    if (cj < c) c = cj;
  }
  if (c < -1.0) c = -1.0;
  return std::acos(c);
}

namespace {

// The unit tangent of the cursor's sample; false for a zero tangent.
bool unitTangent(const ZuGeSampleList& samples, int n, double t[3]) noexcept {
  // A sample holds n position values followed by n tangent values, hence the offset n.
  const double* s = samples.sample(samples.cursor);
  double length = 0.0;
  for (int i = 0; i < n; ++i) length += s[n + i] * s[n + i];
  length = std::sqrt(length);
  if (!(length > 0.0)) return false;
  for (int i = 0; i < n; ++i) t[i] = s[n + i] / length;
  return true;
}

// Includes the sample `last` itself: the walk ends once the cursor has moved past it or off the
// list.
bool walking(const ZuGeSampleList& samples, int last) noexcept {
  return samples.isIndex(samples.cursor) && !samples.isCursorNextOf(last);
}

}  // namespace

bool NmDirectionCone::fromSamples(ZuGeSampleList& samples, int n, int first, int last, NmDirectionCone& out) noexcept {
  if ((n != 2 && n != 3) || samples.width < 2 * n || !samples.isIndex(first) || !samples.isIndex(last)) return false;
  // Pass 1: scatter of the unit tangents.
  NmMatrix s(n, n);
  if (s.rows() != n) return false;
  double t[3];
  for (samples.setCursor(first); walking(samples, last); samples.advance()) {
    const double* raw = samples.sample(samples.cursor);
    for (int i = n; i < 2 * n; ++i)
      if (!std::isfinite(raw[i])) return false;  // nothing can bound such a tangent
    if (!unitTangent(samples, n, t)) continue;
    // The products do not change when t is negated, so tangents on opposite sides support the same
    // axis. Only the lower triangle is summed; it is mirrored afterwards.
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) s.at(i, j) += t[i] * t[j];
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) s.at(j, i) = s.at(i, j);
  NmVector lambda(n);
  if (!solveSymmetricEigen(s, lambda)) return false;
  int index = 0;
  double largest = 0.0;
  for (int i = 0; i < n; ++i)
    if (lambda[i] > largest) {
      largest = lambda[i];
      index = i;
    }
  double a[3], u[2][3];
  for (int r = 0; r < n; ++r) a[r] = s.at(r, index);
  // The remaining eigenvectors in cyclic order; for n = 3 and index 2 these are columns 0 and 1.
  for (int j = 1; j < n; ++j)
    for (int r = 0; r < n; ++r) u[j - 1][r] = s.at(r, (j + index) % n);

  // Pass 2: side of each tangent and its spread along the other axes.
  bool oneSided = true, haveReference = false;
  double s0 = 0.0;
  double spread[2] = {0.0, 0.0};
  double nearestToEquator = 1.0;  // smallest t . a over the flipped tangents
  for (samples.setCursor(first); walking(samples, last); samples.advance()) {
    if (!unitTangent(samples, n, t)) continue;
    double along = 0.0;
    for (int i = 0; i < n; ++i) along += a[i] * t[i];
    if (!haveReference) {
      s0 = along;
      haveReference = true;
    } else if (s0 * along <= 0.0) {
      // The tangent lies on the other side from the first one, or on the equator. It is flipped so
      // that the spread is still measured, and only the return value records the change of side.
      oneSided = false;
      for (int i = 0; i < n; ++i) t[i] = -t[i];
      along = -along;
    }
    // Against the final axis (negated below when s0 < 0).
    const double height = s0 < 0.0 ? -along : along;
    if (height < nearestToEquator) nearestToEquator = height;
    for (int j = 0; j < n - 1; ++j) {
      double across = 0.0;
      for (int i = 0; i < n; ++i) across += t[i] * u[j][i];
      across = std::fabs(across);
      // In 3-D each spread is measured in the plane at unit height along
      // the axis, where the generators span a rectangle.
      const double measure = n == 3 ? across / height : across;
      // A NaN must be stored explicitly because it fails every comparison; once stored it stays
      // and marks the cone as unbounded.
      if (measure > spread[j] || std::isnan(measure)) spread[j] = measure;
    }
  }
  constexpr double kLimit = 0.9999999;
  const double minimumHeight = std::sqrt(1.0 - kLimit * kLimit);
  bool unbounded;
  if (n == 2) {
    unbounded = spread[0] > kLimit;
    // The spread so far is the sine of the angle to the axis; the generators need its tangent. A
    // sine of 0.6 becomes 0.6 / 0.8 = 0.75.
    if (!unbounded) spread[0] = spread[0] / std::sqrt(1.0 - spread[0] * spread[0]);
  } else {
    unbounded = !(nearestToEquator >= minimumHeight) || std::isnan(spread[0]) || std::isnan(spread[1]);
  }
  if (unbounded) {
    out.clear();
    // The result speaks only of the sides, so a caller must ask out.isEmpty() to learn whether the
    // tangents were bounded.
    return oneSided;
  }
  if (s0 < 0.0)
    for (int i = 0; i < n; ++i) a[i] = -a[i];
  out.clear();
  // The members are filled without set() and its degeneracy search: the spreads are built from
  // eigenvectors perpendicular to the axis, so the axis cannot lie in their span.
  out.axis_.assign(n, a);
  out.spreadCount_ = n - 1;
  if (n == 2) {
    double e[2] = {spread[0] * u[0][0], spread[0] * u[0][1]};
    out.spreads_[0].assign(2, e);
  } else {
    double e1[3], e2[3];
    for (int i = 0; i < 3; ++i) {
      // The spreads are the half-diagonals of the rectangle. Spreads 0.5 and 0.2 give e1 = (0.5,
      // -0.2) and e2 = (0.5, 0.2), so a - e and a + e reach all four corners.
      e1[i] = spread[0] * u[0][i] - spread[1] * u[1][i];
      e2[i] = spread[0] * u[0][i] + spread[1] * u[1][i];
    }
    out.spreads_[0].assign(3, e1);
    out.spreads_[1].assign(3, e2);
  }
  return oneSided;
}
