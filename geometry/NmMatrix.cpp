/*
 * Keeps dense matrices in owned, zero-filled row-major blocks and runs the linear algebra on them,
 * reporting trouble through return values or empty shapes. Rectangular systems are reduced to
 * square ones through A A^T or A^T A and handed back to the same solver; a singular least-squares
 * system goes on to the eigen-solver, which first reduces to tridiagonal form and then iterates.
 * The tableau functions preserve the relation basic + T * nonbasic = b through each pivot:
 * equations leave the basis first, then further pivots repair negative basic values. Operands
 * double as work space, so their old contents are often lost.
 */
#include "geometry/NmMatrix.h"

#include <cmath>
#include <cstring>

#include "geometry/GeometryHooks.h"

// Self-assignment has to leave early, because resize() would zero the very block being copied
// from. The shape test after resize() skips the copy when the allocation failed, leaving this
// matrix 0 x 0.
NmMatrix& NmMatrix::operator=(const NmMatrix& other) noexcept {
  if (this == &other) return *this;
  resize(other.rows_, other.columns_);
  if (data_ != nullptr && rows_ == other.rows_ && columns_ == other.columns_)
    std::memcpy(data_, other.data_, sizeof(double) * static_cast<size_t>(rows_) * static_cast<size_t>(columns_));
  return *this;
}

NmMatrix::~NmMatrix() {
  if (data_ != nullptr) qvReleaseArray(data_);
}

void NmMatrix::resize(int rows, int columns) noexcept {
  if (rows > 0 && columns > 0 && rows == rows_ && columns == columns_ && data_ != nullptr) {
    std::memset(data_, 0, sizeof(double) * static_cast<size_t>(rows) * static_cast<size_t>(columns));
    return;
  }
  // The old block is released before the new one is requested, and the shape stays zero until the
  // new block is ready, so each early return below leaves a consistent empty matrix.
  if (data_ != nullptr) qvReleaseArray(data_);
  data_ = nullptr;
  rows_ = columns_ = 0;
  if (rows <= 0 || columns <= 0) return;
  const size_t count = static_cast<size_t>(rows) * static_cast<size_t>(columns);
  // The allocator receives the element count as 32 bits, so 65536 x 65536 = 2^32 elements is
  // refused instead of being truncated by the cast.
  if (count > UINT32_MAX) return;
  data_ = static_cast<double*>(allocateGeometryArray(sizeof(double) * count, 0, static_cast<uint32_t>(count), this));
  if (data_ == nullptr) return;
  std::memset(data_, 0, sizeof(double) * count);
  rows_ = rows;
  columns_ = columns;
}

NmVector NmMatrix::row(int i) const noexcept { return NmVector(columns_, rowData(i)); }

NmVector NmMatrix::column(int j) const noexcept {
  NmVector v(rows_);
  for (int i = 0; i < v.size(); ++i) v[i] = at(i, j);
  return v;
}

void NmMatrix::setColumn(int j, const NmVector& v) noexcept {
  if (j < 0 || j >= columns_ || v.size() != rows_) return;
  for (int i = 0; i < rows_; ++i) at(i, j) = v[i];
}

NmVector NmMatrix::multiply(const NmVector& v) const noexcept {
  NmVector out(rows_);
  // Only the common length takes part: missing values of v count as zero and surplus ones are
  // ignored.
  const int n = v.size() < columns_ ? v.size() : columns_;
  for (int i = 0; i < out.size(); ++i) {
    const double* r = rowData(i);
    double s = 0.0;
    for (int j = 0; j < n; ++j) s += r[j] * v[j];
    out[i] = s;
  }
  return out;
}

NmVector NmMatrix::leftMultiply(const NmVector& v) const noexcept {
  NmVector out(columns_);
  if (out.size() != columns_) return out;
  const int m = v.size() < rows_ ? v.size() : rows_;
  // Adds multiples of whole rows instead of one dot product per column, which reads the block in
  // storage order. The sums need out to start at zero.
  for (int i = 0; i < m; ++i) {
    const double* r = rowData(i);
    const double vi = v[i];
    for (int j = 0; j < columns_; ++j) out[j] += vi * r[j];
  }
  return out;
}

// ---------------------------------------------------------------------------
// LU factorisation and linear solvers

bool luDecompose(NmMatrix& a, NmIntVector& pivots, double threshold) noexcept {
  // Works column by column, using only columns already finished. For rows (0, 2) and (4, 6),
  // column 0 picks 4 and swaps the rows, so pivots[0] = 1; then U01 = 6 / 4 = 1.5 and L11 = 2 - 0
  // * 1.5 = 2. On a refused pivot the matrix is left partly factored.
  const int n = a.rows();
  if (n <= 0 || n != a.columns()) return false;
  pivots.resize(n);
  if (pivots.size() != n) return false;
  pivots.fill(-1);
  double* m = a.data();
  for (int j = 0; j < n; ++j) {
    // Entries of U above the diagonal (unit diagonal).
    for (int i = 0; i < j; ++i) {
      const double* ri = m + i * n;
      double s = ri[j];
      for (int k = 0; k < i; ++k) s -= ri[k] * m[k * n + j];
      // ri[i] is a pivot accepted in an earlier column, so it is not zero.
      m[i * n + j] = s / ri[i];
    }
    // Entries of L on and below the diagonal; the pivot is the first largest.
    double largest = 0.0;
    int pivot = j;
    for (int i = j; i < n; ++i) {
      const double* ri = m + i * n;
      double s = ri[j];
      for (int k = 0; k < j; ++k) s -= ri[k] * m[k * n + j];
      m[i * n + j] = s;
      const double mag = std::fabs(s);
      if (mag > largest) {
        largest = mag;
        pivot = i;
      }
    }
    // A column of exact zeros is refused whatever the threshold, so that the
    // solve never divides by zero.
    if (threshold > largest || largest == 0.0) return false;
    pivots[j] = pivot;
    if (pivot > j) {
      double* rj = m + j * n;
      double* rp = m + pivot * n;
      // The whole row moves, including its finished L part, so luSolve can apply the same
      // exchanges to b one at a time during forward substitution.
      for (int k = 0; k < n; ++k) {
        const double t = rj[k];
        rj[k] = rp[k];
        rp[k] = t;
      }
    }
  }
  return true;
}

void luSolve(const NmMatrix& factors, const NmIntVector& pivots, NmVector& b) noexcept {
  const int n = factors.rows();
  if (n <= 0 || factors.columns() != n || pivots.size() != n || b.size() != n) return;
  const double* m = factors.data();
  double* x = b.data();
  // Forward substitution with the row exchanges interleaved: t takes the value swapped into place
  // i, and x[k] keeps the displaced one for a later step. With the factors of (0, 2), (4, 6) and b
  // = (2, 10), this gives x = (2.5, 1).
  for (int i = 0; i < n; ++i) {
    const int k = pivots[i];
    // An entry still at -1 from a refused factorisation ends the solve here, before anything is
    // divided by that row's diagonal.
    if (k < 0 || k >= n) return;
    double t = x[k];
    x[k] = x[i];
    const double* ri = m + i * n;
    for (int j = 0; j < i; ++j) t -= ri[j] * x[j];
    x[i] = t / ri[i];
  }
  // U has a unit diagonal, so the last unknown is already final and no division is needed. The
  // example ends with x0 = 2.5 - 1.5 * 1 = 1.
  for (int i = n - 2; i >= 0; --i) {
    const double* ri = m + i * n;
    double t = x[i];
    for (int j = i + 1; j < n; ++j) t -= ri[j] * x[j];
    x[i] = t;
  }
}

namespace {

// G = A A^T (m x m), symmetric.
void formRowProducts(const NmMatrix& a, NmMatrix& g) noexcept {
  const int m = a.rows(), n = a.columns();
  g.resize(m, m);
  if (g.rows() != m) return;
  for (int i = 0; i < m; ++i)
    for (int j = 0; j <= i; ++j) {
      const double* ri = a.rowData(i);
      const double* rj = a.rowData(j);
      double s = 0.0;
      for (int k = 0; k < n; ++k) s += ri[k] * rj[k];
      g.at(i, j) = g.at(j, i) = s;
    }
}

// G = A^T A (n x n), symmetric.
void formColumnProducts(const NmMatrix& a, NmMatrix& g) noexcept {
  const int m = a.rows(), n = a.columns();
  g.resize(n, n);
  if (g.rows() != n) return;
  // Accumulates the lower triangle one row of A at a time, relying on the zero fill of resize(),
  // and mirrors it only when the sums are complete.
  for (int r = 0; r < m; ++r) {
    const double* row = a.rowData(r);
    for (int i = 0; i < n; ++i) {
      const double ri = row[i];
      double* gi = g.rowData(i);
      for (int j = 0; j <= i; ++j) gi[j] += ri * row[j];
    }
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) g.at(j, i) = g.at(i, j);
}

// b := A^T b (n values); false when the result could not be stored.
bool applyTranspose(const NmMatrix& a, NmVector& b) noexcept {
  // The product goes into a separate vector because each result value needs all of the old b; b
  // changes only on success, and its size then becomes n.
  NmVector r = a.leftMultiply(b);
  if (r.size() != a.columns()) return false;
  b = static_cast<NmVector&&>(r);
  return true;
}

}  // namespace

bool solveLinear(NmMatrix& a, NmVector& b, double threshold) noexcept {
  const int m = a.rows(), n = a.columns();
  if (m <= 0 || n <= 0 || b.size() != m) return false;
  if (m == n) {
    NmIntVector pivots(m, -1);
    if (!luDecompose(a, pivots, threshold)) return false;
    luSolve(a, pivots, b);
    return true;
  }
  NmMatrix g;
  if (m < n) {
    formRowProducts(a, g);
    // Solves (A A^T) y = b and sets x = A^T y. Working on a copy leaves b unchanged if the square
    // solve fails.
    NmVector y(b);
    if (y.size() != m || !solveLinear(g, y, threshold)) return false;
    NmVector x = a.leftMultiply(y);
    if (x.size() != n) return false;
    b = static_cast<NmVector&&>(x);
    return true;
  }
  formColumnProducts(a, g);
  // From here b holds A^T b with n values, even if the square solve below then fails.
  if (!applyTranspose(a, b)) return false;
  return solveLinear(g, b, threshold);
}

void solveLeastSquares(NmMatrix& a, NmVector& b, double threshold) noexcept {
  const int m = a.rows(), n = a.columns();
  if (m <= 0 || n <= 0 || b.size() != m) {
    b.resize(n > 0 ? n : 0, 0.0);
    return;
  }
  NmMatrix g;
  if (m < n) {
    formRowProducts(a, g);
    NmVector y(b);
    solveLeastSquares(g, y, threshold);
    NmVector x = a.leftMultiply(y);
    // A product matrix that could not be allocated arrives in the recursive call as 0 x 0 and
    // empties y, so the size of y has to be tested as well as that of x.
    if (x.size() != n || y.size() != m) {
      b.resize(n, 0.0);
      return;
    }
    b = static_cast<NmVector&&>(x);
    return;
  }
  if (m > n) {
    formColumnProducts(a, g);
    if (!applyTranspose(a, b)) {
      b.resize(n, 0.0);
      return;
    }
    solveLeastSquares(g, b, threshold);
    return;
  }
  // luDecompose overwrites a even when it fails, so the fallback needs the original values from
  // this copy.
  NmMatrix copy(a);
  NmIntVector pivots(n, -1);
  if (luDecompose(a, pivots, threshold)) {
    luSolve(a, pivots, b);
    return;
  }
  // Singular: the truncated eigen-solution of the normal equations.
  NmVector r;
  // The right-hand side A^T b must be formed before b is cleared below. If the copy could not be
  // allocated, r stays empty and the size test ends the function.
  if (copy.rows() == n) {
    formColumnProducts(copy, a);
    r = copy.leftMultiply(b);
  }
  NmVector lambda(n);
  b.resize(n, 0.0);
  if (a.rows() != n || r.size() != n || lambda.size() != n || b.size() != n) return;
  solveSymmetricEigen(a, lambda);
  for (int i = 0; i < n; ++i) {
    // Each kept eigenvector contributes (v . r) / lambda times itself. For A = diag(2, 0) and b =
    // (4, 5), A^T A has eigenvalues 4 and 0 and r = (8, 0); the zero one is dropped and x = (8 /
    // 4, 0) = (2, 0). The negated test also drops a NaN eigenvalue.
    if (!(lambda[i] > threshold)) continue;
    double vr = 0.0;
    for (int k = 0; k < n; ++k) vr += a.at(k, i) * r[k];
    const double f = vr / lambda[i];
    for (int k = 0; k < n; ++k) b[k] += f * a.at(k, i);
  }
}

// ---------------------------------------------------------------------------
// Symmetric eigen-solver

void tridiagonalize(NmMatrix& a, NmVector& d, NmVector& e) noexcept {
  const int n = a.rows();
  if (n <= 0 || a.columns() != n) return;
  if (d.size() != n) d.resize(n);
  if (e.size() != n) e.resize(n);
  if (d.size() != n || e.size() != n) return;
  double* z = a.data();
  auto at = [z, n](int i, int j) -> double& { return z[i * n + j]; };
  // Eliminates rows from the bottom up, each by one reflection built from the entries left of the
  // diagonal. Only the lower triangle is read as input; the upper one stores reflection data for
  // the second pass.
  for (int i = n - 1; i > 0; --i) {
    const int l = i - 1;
    double h = 0.0;
    if (l > 0) {
      double scale = 0.0;
      for (int k = 0; k <= l; ++k) scale += std::fabs(at(i, k));
      // Only an exactly zero row is skipped: small entries are scaled up,
      // so matrices of any magnitude are reduced alike.
      if (scale == 0.0) {
        e[i] = at(i, l);
      } else {
        for (int k = 0; k <= l; ++k) {
          at(i, k) /= scale;
          h += at(i, k) * at(i, k);
        }
        double f = at(i, l);
        // g takes the sign opposite to f, so f - g adds magnitudes and cannot cancel. Entries (3,
        // 4) give scale 7, h = 25/49 and g = -5/7, hence e[i] = -5, the negated length of the row.
        double g = f >= 0.0 ? -std::sqrt(h) : std::sqrt(h);
        e[i] = scale * g;
        h -= f * g;
        at(i, l) = f - g;
        f = 0.0;
        for (int j = 0; j <= l; ++j) {
          // Stores u / h in column i above the diagonal, where the second pass needs it beside the
          // plain u in row i.
          at(j, i) = at(i, j) / h;
          g = 0.0;
          for (int k = 0; k <= j; ++k) g += at(j, k) * at(i, k);
          // Only the lower triangle is kept current, so elements right of the diagonal are taken
          // from their mirror positions.
          for (int k = j + 1; k <= l; ++k) g += at(k, j) * at(i, k);
          e[j] = g / h;
          f += e[j] * at(i, j);
        }
        const double hh = f / (h + h);
        // Subtracts the symmetric rank-two update from the lower triangle. Row j needs e[k] only
        // for k <= j, and those are already corrected, so correction and update can share one
        // loop.
        for (int j = 0; j <= l; ++j) {
          f = at(i, j);
          g = e[j] - hh * f;
          e[j] = g;
          for (int k = 0; k <= j; ++k) at(j, k) -= f * e[k] + g * at(i, k);
        }
      }
    } else {
      e[i] = at(i, l);
    }
    d[i] = h;
  }
  d[0] = 0.0;
  e[0] = 0.0;
  for (int i = 0; i < n; ++i) {
    const int l = i - 1;
    // d[i] still holds h from the first pass; zero means that no reflection was made for this row.
    // Only afterwards is it replaced by the real diagonal value.
    if (d[i] != 0.0) {
      for (int j = 0; j <= l; ++j) {
        double g = 0.0;
        for (int k = 0; k <= l; ++k) g += at(i, k) * at(k, j);
        for (int k = 0; k <= l; ++k) at(k, j) -= g * at(k, i);
      }
    }
    d[i] = at(i, i);
    at(i, i) = 1.0;
    // Row and column i become those of the identity, so the next larger block starts from a valid
    // orthogonal matrix.
    for (int j = 0; j <= l; ++j) at(j, i) = at(i, j) = 0.0;
  }
}

bool solveTridiagonalEigen(NmMatrix& zm, NmVector& d, NmVector& e) noexcept {
  const int n = d.size();
  if (n <= 0 || e.size() != n || zm.columns() != n || zm.rows() <= 0) return false;
  const int rows = zm.rows();
  double* z = zm.data();
  // Shifts the off-diagonal so that e[i] couples d[i] and d[i + 1].
  for (int i = 1; i < n; ++i) e[i - 1] = e[i];
  e[n - 1] = 0.0;
  for (int l = 0; l < n; ++l) {
    int iterations = 0;
    int m;
    do {
      // Finds the first coupling too small to change the sum of its neighbouring diagonal
      // magnitudes in floating point. The block l..m can then be treated alone; m == l means d[l]
      // is finished.
      for (m = l; m < n - 1; ++m) {
        const double dd = std::fabs(d[m]) + std::fabs(d[m + 1]);
        if (std::fabs(e[m]) + dd == dd) break;
      }
      if (m != l) {
        if (iterations == 66) return false;
        ++iterations;
        // Forms the shift from the leading 2 x 2 block. The split test has just failed at l, so
        // e[l] is not zero.
        double g = (d[l + 1] - d[l]) / (2.0 * e[l]);
        double r = std::sqrt(g * g + 1.0);
        g = d[m] - d[l] + e[l] / (g + (g >= 0.0 ? std::fabs(r) : -std::fabs(r)));
        double s = 1.0, c = 1.0, p = 0.0;
        int i;
        for (i = m - 1; i >= l; --i) {
          double f = s * e[i];
          const double b = c * e[i];
          r = std::sqrt(f * f + g * g);
          e[i + 1] = r;
          if (r == 0.0) {
            d[i + 1] -= p;
            e[m] = 0.0;
            break;
          }
          s = f / r;
          c = g / r;
          g = d[i + 1] - p;
          r = (d[i] - g) * s + 2.0 * c * b;
          p = s * r;
          d[i + 1] = g + p;
          g = c * r - b;
          // Applies the same rotation to columns i and i + 1 of zm. The row count is independent
          // of n, so each row is transformed on its own.
          for (int k = 0; k < rows; ++k) {
            double* zk = z + k * n;
            f = zk[i + 1];
            zk[i + 1] = s * zk[i] + c * f;
            zk[i] = c * zk[i] - s * f;
          }
        }
        // r is reused during the sweep and may also be zero after a complete one; i >= l shows
        // that the loop broke off early. The continue goes to the loop condition, which holds
        // since m != l, and the block is split again.
        if (r == 0.0 && i >= l) continue;
        d[l] -= p;
        e[l] = g;
        e[m] = 0.0;
      }
    } while (m != l);
  }
  return true;
}

bool solveSymmetricEigen(NmMatrix& a, NmVector& eigenvalues) noexcept {
  const int n = a.rows();
  if (n <= 0 || a.columns() != n) return false;
  if (eigenvalues.size() != n) eigenvalues.resize(n);
  NmVector e(n);
  if (eigenvalues.size() != n || e.size() != n) return false;
  tridiagonalize(a, eigenvalues, e);
  return solveTridiagonalEigen(a, eigenvalues, e);
}

// ---------------------------------------------------------------------------
// Tableau feasibility solver

namespace {

bool tableauFits(const NmMatrix& t, const NmVector& b, const NmIntVector& rowStatus,
                 const NmIntVector& columnStatus) noexcept {
  return t.rows() > 0 && t.columns() > 0 && b.size() == t.rows() && rowStatus.size() == t.rows() &&
         columnStatus.size() == t.columns();
}

// Variables with status equality must stay at zero and redundant rows are dead, so neither may
// take part in a pivot choice.
bool mayEnter(int32_t status) noexcept { return status == NmVarStatus::slack || status == NmVarStatus::nonNegative; }

}  // namespace

void pivotTableau(NmMatrix& t, NmVector& b, NmIntVector& rowStatus, NmIntVector& columnStatus, int r, int c,
                  double) noexcept {
  if (!tableauFits(t, b, rowStatus, columnStatus) || r < 0 || r >= t.rows() || c < 0 || c >= t.columns()) return;
  const int rows = t.rows(), cols = t.columns();
  // The pivot entry is a divisor and must not be zero; both callers below choose it by magnitude
  // or sign.
  const double p = t.at(r, c);
  const int32_t status = rowStatus[r];
  rowStatus[r] = columnStatus[c];
  columnStatus[c] = status;
  const double* pr = t.rowData(r);
  // The other rows go first because they need row r and b[r] undivided; the division by p is
  // already in f. With p = 2 and b[r] = 4, a row with entry 6 and value 10 gets entry -3 and value
  // 10 - 3 * 4 = -2.
  for (int i = 0; i < rows; ++i) {
    if (i == r) continue;
    double* ti = t.rowData(i);
    const double f = ti[c] / p;
    for (int j = 0; j < cols; ++j)
      if (j != c) ti[j] -= f * pr[j];
    ti[c] = ti[c] / -p;
    b[i] += ti[c] * b[r];
  }
  double* tr = t.rowData(r);
  b[r] /= p;
  for (int j = 0; j < cols; ++j)
    if (j != c) tr[j] /= p;
  tr[c] = 1.0 / p;
}

bool eliminateEqualityRows(NmMatrix& t, NmVector& b, NmIntVector& rowStatus, NmIntVector& columnStatus,
                           double tolerance) noexcept {
  if (!tableauFits(t, b, rowStatus, columnStatus)) return false;
  for (int r = 0; r < t.rows(); ++r) {
    // After a pivot the equality status sits on a column, where mayEnter() keeps it from entering
    // again, so one pass over the rows is enough.
    if (rowStatus[r] != NmVarStatus::equality) continue;
    double largest = 0.0;
    int column = -1;
    for (int c = 0; c < t.columns(); ++c) {
      if (!mayEnter(columnStatus[c])) continue;
      const double mag = std::fabs(t.at(r, c));
      if (mag > largest) {
        largest = mag;
        column = c;
      }
    }
    // No usable coefficient remains, so the row reads 0 = b[r]: a contradiction if b[r] is
    // significant, otherwise an equation that adds nothing.
    if (column < 0 || largest < tolerance) {
      if (std::fabs(b[r]) >= tolerance) return false;
      rowStatus[r] = NmVarStatus::redundant;
    } else {
      pivotTableau(t, b, rowStatus, columnStatus, r, column, 1e-12);
    }
  }
  return true;
}

NmFeasibility searchFeasiblePoint(NmMatrix& t, NmVector& b, NmIntVector& rowStatus, NmIntVector& columnStatus,
                                  double tolerance, int pivotLimit) noexcept {
  if (!tableauFits(t, b, rowStatus, columnStatus)) return NmFeasibility::undecided;
  if (!eliminateEqualityRows(t, b, rowStatus, columnStatus, tolerance)) return NmFeasibility::infeasible;
  // The product is formed in 64 bits so that large tableaus cannot overflow it; 3 rows and 4
  // columns allow 24 pivots.
  const int64_t fullLimit = 2 * static_cast<int64_t>(t.rows()) * t.columns();
  const int64_t limit = pivotLimit < 0 ? fullLimit : pivotLimit;
  int64_t pivots = 0;
  for (;;) {
    // Picks the most negative constrained basic value. Starting at 1.0 merely ignores larger
    // values, which need no repair.
    int row = -1;
    double smallest = 1.0;
    for (int i = 0; i < t.rows(); ++i)
      if (mayEnter(rowStatus[i]) && b[i] < smallest) {
        smallest = b[i];
        row = i;
      }
    if (row < 0 || smallest > -tolerance) return NmFeasibility::feasible;
    int column = -1;
    double entry = 1.0;
    const double* tr = t.rowData(row);
    // A basic value equals b minus the row times nonnegative unknowns, so only a negative
    // coefficient can raise it; without one the row proves infeasibility. With b = -2 and entry
    // -4, the pivot makes the value -2 / -4 = 0.5.
    for (int j = 0; j < t.columns(); ++j)
      if (mayEnter(columnStatus[j]) && tr[j] < entry) {
        entry = tr[j];
        column = j;
      }
    if (column < 0 || entry > -tolerance) return NmFeasibility::infeasible;
    // Tested only once a pivot is really needed, so a limit of 0 still yields an answer for a
    // tableau that is already decided.
    if (pivots >= limit) return NmFeasibility::undecided;
    pivotTableau(t, b, rowStatus, columnStatus, row, column, 1e-12);
    ++pivots;
  }
}

bool findFeasiblePoint(NmMatrix& t, NmVector& b, NmIntVector& rowStatus, NmIntVector& columnStatus,
                       double tolerance) noexcept {
  return searchFeasiblePoint(t, b, rowStatus, columnStatus, tolerance) == NmFeasibility::feasible;
}
