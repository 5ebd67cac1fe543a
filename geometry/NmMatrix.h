#pragma once
// Dense row-major matrices of the numeric toolbox and the linear algebra on
// them: LU factorisation by Crout's method, linear and least-squares solvers,
// the symmetric eigen-solver (Householder reduction, then implicit QL) and the
// tableau feasibility solver used by direction cones and bound boxes.
// Failures are `false` results; nothing throws, nothing is written anywhere.
#include <cstdint>

#include "geometry/NmVector.h"

class NmMatrix {
 public:
  NmMatrix() noexcept {}
  explicit NmMatrix(int n) noexcept : NmMatrix(n, n) {}
  NmMatrix(int rows, int columns) noexcept { resize(rows, columns); }
  NmMatrix(const NmMatrix& other) noexcept { *this = other; }
  NmMatrix& operator=(const NmMatrix& other) noexcept;
  ~NmMatrix();

  // Zero-filled rows x columns; the block is kept when the shape is unchanged.
  // A failed allocation (or a dimension <= 0) leaves a 0 x 0 matrix.
  void resize(int rows, int columns) noexcept;
  int rows() const noexcept { return rows_; }
  int columns() const noexcept { return columns_; }
  double& at(int i, int j) noexcept { return data_[i * columns_ + j]; }
  double at(int i, int j) const noexcept { return data_[i * columns_ + j]; }
  double value(int i, int j) const noexcept { return data_[i * columns_ + j]; }
  double* rowData(int i) noexcept { return data_ + i * columns_; }
  const double* rowData(int i) const noexcept { return data_ + i * columns_; }
  double* data() noexcept { return data_; }
  const double* data() const noexcept { return data_; }

  NmVector row(int i) const noexcept;
  NmVector column(int j) const noexcept;
  // Does nothing unless 0 <= j < columns and v has `rows` values.
  void setColumn(int j, const NmVector& v) noexcept;
  // M v (size rows) and v^T M (size columns); over the operand's first values.
  NmVector multiply(const NmVector& v) const noexcept;
  NmVector leftMultiply(const NmVector& v) const noexcept;

 private:
  int rows_ = 0;
  int columns_ = 0;
  double* data_ = nullptr;
};

// Status of a tableau variable; travels with the variable through pivots.
struct NmVarStatus {
  enum : int32_t {
    equality = 0,     // must be zero; leaves the basis
    slack = 1,        // non-negative slack of an upper bound
    redundant = 2,    // an empty equation, never used again
    nonNegative = 3,  // non-negative unknown
  };
};

// Outcome of the feasibility search when its answer matters beyond a bool:
// `undecided` means the pivot limit was reached before either answer.
enum class NmFeasibility { feasible, infeasible, undecided };

// A = L U in place (L with its diagonal, U with a unit diagonal), partial row
// pivoting. False for a non-square or empty matrix (pivots untouched) and for a
// pivot column whose largest candidate is below threshold or exactly zero.
bool luDecompose(NmMatrix& a, NmIntVector& pivots, double threshold) noexcept;
// Solves with the factors; b in, solution out. Mis-sized operands: no change.
void luSolve(const NmMatrix& factors, const NmIntVector& pivots, NmVector& b) noexcept;
// Square: LU. Fewer rows: the minimum-norm solution through A A^T. More rows:
// least squares by the normal equations. A is overwritten; b becomes x.
bool solveLinear(NmMatrix& a, NmVector& b, double threshold) noexcept;
// Like solveLinear, but a singular system is answered with the truncated
// eigen-solution (eigenvalues of A^T A not above threshold dropped).
void solveLeastSquares(NmMatrix& a, NmVector& b, double threshold) noexcept;

// Householder reduction of a symmetric matrix to tridiagonal form; A becomes
// the accumulated orthogonal transformation, d the diagonal, e the
// off-diagonal (e[0] = 0).
void tridiagonalize(NmMatrix& a, NmVector& d, NmVector& e) noexcept;
// Implicit QL on (d, e); Z's columns become the eigenvectors. False when one
// eigenvalue needs more than 66 steps.
bool solveTridiagonalEigen(NmMatrix& z, NmVector& d, NmVector& e) noexcept;
// Eigenvalues unsorted, eigenvector k in column k of A.
bool solveSymmetricEigen(NmMatrix& a, NmVector& eigenvalues) noexcept;

// Jordan exchange of row variable r and column variable c.
void pivotTableau(NmMatrix& t, NmVector& b, NmIntVector& rowStatus, NmIntVector& columnStatus, int r, int c,
                  double tolerance) noexcept;
// Moves every equation out of the basis; false on an inconsistent equation.
bool eliminateEqualityRows(NmMatrix& t, NmVector& b, NmIntVector& rowStatus, NmIntVector& columnStatus,
                           double tolerance) noexcept;
// True when a point with every sign-constrained basic variable >= 0 exists;
// false when none does or after 2 * rows * columns pivots.
bool findFeasiblePoint(NmMatrix& t, NmVector& b, NmIntVector& rowStatus, NmIntVector& columnStatus,
                       double tolerance) noexcept;
// The same search, telling the pivot limit apart from infeasibility. A
// negative limit means 2 * rows * columns. Mis-sized operands are undecided.
NmFeasibility searchFeasiblePoint(NmMatrix& t, NmVector& b, NmIntVector& rowStatus, NmIntVector& columnStatus,
                                  double tolerance, int pivotLimit = -1) noexcept;
