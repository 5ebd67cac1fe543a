/*
 * Checks the dense linear solvers and the symmetric eigensolvers on hand-made edge cases and on
 * seeded random matrices, with Eigen and NumPy as independent references. A random test converts
 * each Eigen matrix to the Nm types, solves, compares with Eigen at once, and appends the inputs
 * to one flat list of doubles. After the loop a single NumPy run parses that list with kReadCases
 * and prints its answers, which are matched in the same order through a running index k. Inputs
 * and stored results must therefore be appended in step, once for each case.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <Eigen/Dense>
#include <limits>
#include <vector>

#include "geometry/NmMatrix.h"
#include "NmTestSupport.h"

namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;

// Copies element by element through at(), so the result does not depend on how either library
// orders its storage; Eigen's default is column-major.
NmMatrix toNm(const MatrixXd& a) {
  NmMatrix m(static_cast<int>(a.rows()), static_cast<int>(a.cols()));
  for (int i = 0; i < a.rows(); ++i)
    for (int j = 0; j < a.cols(); ++j) m.at(i, j) = a(i, j);
  return m;
}

NmVector toNm(const VectorXd& v) { return NmVector(static_cast<int>(v.size()), v.data()); }

MatrixXd toEigen(const NmMatrix& m) {
  MatrixXd a(m.rows(), m.columns());
  for (int i = 0; i < m.rows(); ++i)
    for (int j = 0; j < m.columns(); ++j) a(i, j) = m.value(i, j);
  return a;
}

VectorXd toEigen(const NmVector& v) {
  VectorXd x(v.size());
  for (int i = 0; i < v.size(); ++i) x(i) = v[i];
  return x;
}

// Draws row by row from the shared generator, so with a fixed seed the order of calls decides the
// data. Passing cols = 1 gives a column that converts to a VectorXd.
MatrixXd randomMatrix(std::mt19937_64& rng, int rows, int cols) {
  MatrixXd a(rows, cols);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) a(i, j) = nmtest::uniform(rng, -1, 1);
  return a;
}

// Eigen returns singular values in decreasing order, so first over last is the 2-norm condition
// number. A rectangular matrix has min(rows, cols) of them. The matrix must not be empty, and a
// singular one gives a huge or infinite result.
double conditionOf(const MatrixXd& a) {
  Eigen::JacobiSVD<MatrixXd> svd(a);
  const VectorXd s = svd.singularValues();
  return s(0) / s(s.size() - 1);
}

// Writes the two sizes and then the values in row order, which is the order NumPy's reshape(m, n)
// expects.
void append(std::vector<double>& out, const MatrixXd& a) {
  out.push_back(static_cast<double>(a.rows()));
  out.push_back(static_cast<double>(a.cols()));
  for (int i = 0; i < a.rows(); ++i)
    for (int j = 0; j < a.cols(); ++j) out.push_back(a(i, j));
}

// Writes no length: the reader takes as many values as the preceding matrix has rows. A 2 x 3
// matrix with its right-hand side thus fills 2 + 6 + 2 = 10 numbers, and a vector of another
// length would shift every later record.
void append(std::vector<double>& out, const VectorXd& v) {
  for (int i = 0; i < v.size(); ++i) out.push_back(v(i));
}

// Reads (rows, cols, matrix, rhs of rows values) records.
constexpr const char* kReadCases = R"(
data = np.loadtxt(sys.argv[1])
cases = []
k = 0
while k < len(data):
    m, n = int(data[k]), int(data[k + 1]); k += 2
    a = data[k:k + m * n].reshape(m, n); k += m * n
    b = data[k:k + m]; k += m
    cases.append((a, b))
)";

// One solution and the condition number of its matrix.
struct Solved {
  VectorXd x;
  // Kept with the solution because the NumPy comparison runs after the loop, when the matrix is
  // gone, and its tolerance depends on this number.
  double cond;
};

TEST(NmLinear, FactorisationEdgeCases) {
  struct Case {
    int n;
    std::vector<double> a;
    double threshold;
    bool ok;
    // Entry j is the row swapped with row j at step j; -1 marks columns that were not factored.
    // For [[1, 2], [2, 4]] column 0 picks row 1, then the remainder in column 1 is 2 - 1 * 2 = 0,
    // which gives {1, -1}.
    std::vector<int> pivots;
  } cases[] = {
      {2, {0, 1, 1, 0}, 1e-12, true, {1, 1}},
      {2, {1, 2, 2, 4}, 1e-12, false, {1, -1}},  // fails in column 1
      {2, {2, 1, 2, 3}, 1e-12, true, {0, 1}},    // a pivot tie keeps the earlier row
      {2, {0, 1, 0, 1}, 0.0, false, {-1, -1}},   // a zero column is refused at threshold 0
      {1, {5}, 1e-12, true, {0}},
      {1, {1e-13}, 1e-12, false, {-1}},
  };
  for (const Case& c : cases) {
    NmMatrix a(c.n);
    // The case lists are in row order: {2, 1, 2, 3} means [[2, 1], [2, 3]], whose first column
    // holds the tie.
    for (int i = 0; i < c.n * c.n; ++i) a.data()[i] = c.a[i];
    NmIntVector pivots;
    EXPECT_EQ(luDecompose(a, pivots, c.threshold), c.ok);
    // The size must be n even after a failure, and the loop below indexes by it.
    ASSERT_EQ(pivots.size(), c.n);
    for (int i = 0; i < c.n; ++i) EXPECT_EQ(pivots[i], c.pivots[i]) << "case " << c.a[0] << " pivot " << i;
  }
  // Not square or empty: false, pivots untouched.
  for (auto [rows, cols] : {std::pair{2, 3}, std::pair{0, 0}, std::pair{3, 1}}) {
    NmMatrix a(rows, cols);
    // Four nines match none of the row counts tried here, so a resize or a reset to -1 would show.
    NmIntVector pivots(4, 9);
    EXPECT_FALSE(luDecompose(a, pivots, 1e-12));
    EXPECT_EQ(pivots.size(), 4);
    EXPECT_EQ(pivots[0], 9);
  }
}

TEST(NmLinear, SolverEdgeCases) {
  struct Case {
    int rows, cols;
    // b has one entry per row and x one per column. For x0 + x1 = 2 the expected (1, 1) is the
    // solution of least norm; for three equations x = 1, 2, 3 the least-squares answer is their
    // mean, 2.
    std::vector<double> a, b, x;
    bool ok;
  } cases[] = {
      {1, 2, {1, 1}, {2}, {1, 1}, true},
      {3, 1, {1, 1, 1}, {1, 2, 3}, {2}, true},
      {2, 2, {2, 0, 0, 4}, {2, 2}, {1, 0.5}, true},
      {2, 2, {1, 1, 1, 1}, {2, 2}, {2, 2}, false},  // singular: b unchanged
  };
  for (const Case& c : cases) {
    NmMatrix a(c.rows, c.cols);
    for (int i = 0; i < c.rows * c.cols; ++i) a.data()[i] = c.a[i];
    NmVector b(c.rows, c.b.data());
    EXPECT_EQ(solveLinear(a, b, 1e-12), c.ok);
    // b is both input and output, so a 1 x 2 system must grow it from one entry to two.
    ASSERT_EQ(b.size(), static_cast<int>(c.x.size()));
    for (int i = 0; i < b.size(); ++i) EXPECT_NEAR(b[i], c.x[i], 1e-14);
  }
  // Shape mismatches fail without touching b.
  NmMatrix a(2, 2);
  NmVector b(3, 1.0);
  EXPECT_FALSE(solveLinear(a, b, 1e-12));
  EXPECT_EQ(b.size(), 3);
  NmMatrix none;
  EXPECT_FALSE(solveLinear(none, b, 1e-12));

  // The singular system falls back on the eigen-solution of [[2, 2], [2, 2]].
  NmMatrix s(2);
  s.at(0, 0) = s.at(0, 1) = s.at(1, 0) = s.at(1, 1) = 1;
  NmVector r(2, 2.0);
  // The eigenvalues are 4 and 0. A^T b is (4, 4), which lies along the eigenvector of 4, so
  // dividing by 4 gives (1, 1). The direction with eigenvalue 0 must be dropped, not divided by.
  solveLeastSquares(s, r, 1e-12);
  ASSERT_EQ(r.size(), 2);
  EXPECT_NEAR(r[0], 1, 1e-14);
  EXPECT_NEAR(r[1], 1, 1e-14);
  // All eigenvalues below the threshold: the zero vector.
  NmMatrix zero(3);
  NmVector z(3, 1.0);
  solveLeastSquares(zero, z, 1e-12);
  ASSERT_EQ(z.size(), 3);
  EXPECT_EQ(z.maxAbs(), 0.0);
}

TEST(NmLinear, SquareSystemsMatchEigenAndNumpy) {
  auto rng = nmtest::seeded(17);
  std::vector<double> input;
  std::vector<Solved> ours;
  for (int trial = 0; trial < 320; ++trial) {
    const int n = 1 + trial % 8;
    const MatrixXd a = randomMatrix(rng, n, n);
    const VectorXd b = randomMatrix(rng, n, 1);
    const double cond = conditionOf(a);

    // Factors: P A = L U with L's diagonal kept and U's diagonal one.
    NmMatrix lu = toNm(a);
    NmIntVector pivots;
    ASSERT_TRUE(luDecompose(lu, pivots, 1e-14));
    MatrixXd pa = a;
    // The swaps must be replayed in increasing j, since each pivot index refers to rows already
    // moved by earlier steps. With pivots {1, 1} the first swap exchanges rows 0 and 1 and the
    // second changes nothing.
    for (int j = 0; j < n; ++j) pa.row(j).swap(pa.row(pivots[j]));
    const MatrixXd f = toEigen(lu);
    MatrixXd lower = f.triangularView<Eigen::Lower>();
    // Both factors share one matrix. U's unit diagonal is not stored there, so the identity is
    // added before multiplying.
    MatrixXd upper = f.triangularView<Eigen::StrictlyUpper>();
    upper += MatrixXd::Identity(n, n);
    EXPECT_LE((lower * upper - pa).norm(), 1e-13 * a.norm()) << "n " << n;

    NmVector x = toNm(b);
    luSolve(lu, pivots, x);
    const VectorXd reference = a.partialPivLu().solve(b);
    // Rounding errors in the solution grow with the condition number, so the bound does too; the
    // max with 1 keeps it from shrinking for small solutions.
    EXPECT_LE((toEigen(x) - reference).norm(), 1e-9 * cond * std::max(1.0, reference.norm()));

    // A fresh copy is needed because luDecompose has overwritten lu with the factors.
    NmMatrix again = toNm(a);
    NmVector y = toNm(b);
    ASSERT_TRUE(solveLinear(again, y, 1e-14));
    ours.push_back({toEigen(y), cond});
    append(input, a);
    append(input, b);
  }
  const std::vector<double> numpy = nmtest::runNumpy(std::string(kReadCases) + R"(
for a, b in cases:
    print(" ".join(repr(v) for v in np.linalg.solve(a, b)))
)",
                                                     input);
  size_t k = 0;
  for (const Solved& s : ours) {
    // Stops before the inner loop can read past a short reply; the count check after the loops
    // catches surplus numbers.
    ASSERT_LE(k + s.x.size(), numpy.size());
    for (int i = 0; i < s.x.size(); ++i, ++k)
      EXPECT_NEAR(s.x(i), numpy[k], 1e-9 * s.cond * std::max(1.0, std::fabs(numpy[k])));
  }
  EXPECT_EQ(k, numpy.size());
}

TEST(NmLinear, RectangularSystemsMatchLstsqAndPinv) {
  auto rng = nmtest::seeded(23);
  std::vector<double> input;
  std::vector<Solved> ours;
  for (int trial = 0; trial < 240; ++trial) {
    const int m = 1 + trial % 6;
    // The larger size exceeds m by 1 to 3. Trial 7 has m = 2 and n = 2 + 1 + 1 = 4, and being odd
    // it uses a tall 4 x 2 matrix.
    const int n = m + 1 + (trial / 6) % 3;
    const bool wide = trial % 2 == 0;  // fewer equations than unknowns
    const MatrixXd a = wide ? randomMatrix(rng, m, n) : randomMatrix(rng, n, m);
    const VectorXd b = randomMatrix(rng, a.rows(), 1);
    const double cond = conditionOf(a);
    const VectorXd reference = a.completeOrthogonalDecomposition().solve(b);  // minimum norm / least squares
    for (int solver = 0; solver < 2; ++solver) {
      NmMatrix copy = toNm(a);
      NmVector x = toNm(b);
      if (solver == 0) ASSERT_TRUE(solveLinear(copy, x, 1e-14));
      else solveLeastSquares(copy, x, 1e-14);
      ASSERT_EQ(x.size(), a.cols());
      // The condition number enters squared because forming A^T A, as solveLeastSquares does,
      // squares it.
      EXPECT_LE((toEigen(x) - reference).norm(), 1e-9 * cond * cond * std::max(1.0, reference.norm()));
      if (solver == 0) ours.push_back({toEigen(x), cond});
    }
    append(input, a);
    append(input, b);
  }
  // The reference follows the shape: the pseudo-inverse gives the least-norm solution of a wide
  // system, lstsq the least-squares solution of a tall one.
  const std::vector<double> numpy = nmtest::runNumpy(std::string(kReadCases) + R"(
for a, b in cases:
    m, n = a.shape
    x = np.linalg.pinv(a) @ b if m < n else np.linalg.lstsq(a, b, rcond=None)[0]
    print(" ".join(repr(v) for v in x))
)",
                                                     input);
  size_t k = 0;
  for (const Solved& s : ours)
    for (int i = 0; i < s.x.size() && k < numpy.size(); ++i, ++k)
      EXPECT_NEAR(s.x(i), numpy[k], 1e-9 * s.cond * s.cond * std::max(1.0, std::fabs(numpy[k])));
  EXPECT_EQ(k, numpy.size());
}

TEST(NmLinear, SingularLeastSquaresMatchesPinvWithTheSameCut) {
  auto rng = nmtest::seeded(29);
  std::vector<double> input;
  std::vector<VectorXd> ours;
  for (int trial = 0; trial < 200; ++trial) {
    const int n = 2 + trial % 5;
    // Stays between 1 and n - 1, so each matrix is singular. Trial 9 has n = 6 and rank 1 + 1 % 5
    // = 2.
    const int rank = 1 + (trial / 5) % (n - 1);
    // U diag(s) V^T with singular values in [0.5, 2] up to the rank, then zero.
    const Eigen::HouseholderQR<MatrixXd> qu(randomMatrix(rng, n, n)), qv(randomMatrix(rng, n, n));
    VectorXd s = VectorXd::Zero(n);
    for (int i = 0; i < rank; ++i) s(i) = nmtest::uniform(rng, 0.5, 2.0);
    // The Q factors are orthogonal, so the entries of s are the singular values of the product by
    // construction.
    const MatrixXd u = qu.householderQ(), v = qv.householderQ();
    const MatrixXd a = u * s.asDiagonal() * v.transpose();
    const VectorXd b = randomMatrix(rng, n, 1);
    NmMatrix copy = toNm(a);
    NmIntVector pivots;
    ASSERT_FALSE(luDecompose(copy, pivots, 1e-8)) << "rank " << rank << " of " << n;
    NmMatrix work = toNm(a);
    NmVector x = toNm(b);
    solveLeastSquares(work, x, 1e-8);  // keeps eigenvalues of A^T A above 1e-8: singular values above 1e-4
    ASSERT_EQ(x.size(), n);
    const VectorXd reference = a.completeOrthogonalDecomposition().solve(b);
    // The kept singular values lie in [0.5, 2], so their ratio is at most 4 and its square at most
    // 16. That replaces cond * cond, which would be useless for a singular matrix.
    EXPECT_LE((toEigen(x) - reference).norm(), 1e-9 * 16 * std::max(1.0, reference.norm()));
    ours.push_back(toEigen(x));
    append(input, a);
    append(input, b);
  }
  // NumPy's rcond is relative to the largest singular value. Dividing 1e-4 by the 2-norm makes the
  // cut absolute: for norm 2, rcond is 5e-5 and the cut 2 * 5e-5 = 1e-4.
  const std::vector<double> numpy = nmtest::runNumpy(std::string(kReadCases) + R"(
for a, b in cases:
    print(" ".join(repr(v) for v in np.linalg.pinv(a, rcond=1e-4 / np.linalg.norm(a, 2)) @ b))
)",
                                                     input);
  size_t k = 0;
  for (const VectorXd& x : ours)
    for (int i = 0; i < x.size() && k < numpy.size(); ++i, ++k)
      EXPECT_NEAR(x(i), numpy[k], 1e-9 * 16 * std::max(1.0, std::fabs(numpy[k])));
  EXPECT_EQ(k, numpy.size());
}

// Checks eigenpairs of a symmetric matrix against Eigen; returns the sorted
// eigenvalues.
VectorXd checkEigenpairs(const MatrixXd& a) {
  const int n = static_cast<int>(a.rows());
  // The solver works in place: v enters as the matrix and leaves with eigenvectors in its columns,
  // column i belonging to lambda[i].
  NmMatrix v = toNm(a);
  NmVector lambda;
  EXPECT_TRUE(solveSymmetricEigen(v, lambda));
  EXPECT_EQ(lambda.size(), n);
  const MatrixXd vectors = toEigen(v);
  const VectorXd values = toEigen(lambda);
  // The floor keeps the bound above zero even for a matrix of zeros.
  const double scale = std::max(a.norm(), std::numeric_limits<double>::min());
  EXPECT_LE((a * vectors - vectors * values.asDiagonal()).norm(), 1e-12 * scale) << "n " << n << "\n" << a;
  EXPECT_LE((vectors.transpose() * vectors - MatrixXd::Identity(n, n)).norm(), 1e-12) << "n " << n << "\n" << a;
  // Sorts a copy, because the residual check needs values in column order while Eigen's reference
  // values are ascending.
  VectorXd sorted = values;
  std::sort(sorted.data(), sorted.data() + n);
  const Eigen::SelfAdjointEigenSolver<MatrixXd> reference(a);
  const double largest = std::max(reference.eigenvalues().cwiseAbs().maxCoeff(), std::numeric_limits<double>::min());
  EXPECT_LE((sorted - reference.eigenvalues()).cwiseAbs().maxCoeff(), 1e-12 * largest) << "n " << n << "\n" << a;
  return sorted;
}

TEST(NmEigen, SymmetricMatricesAtEveryScaleMatchEigenAndEigh) {
  auto rng = nmtest::seeded(31);
  std::vector<double> input;
  std::vector<VectorXd> ours;
  for (double scale : {1e-15, 1e-13, 1.0, 1e8}) {
    for (int trial = 0; trial < 96; ++trial) {
      const int n = 1 + trial % 8;
      MatrixXd a = randomMatrix(rng, n, n);
      // eval() stores the sum before the assignment; without it a would be overwritten while its
      // transpose is still being read.
      a = (a + a.transpose()).eval() * (scale / 2);
      if (trial % 12 == 5) a.row(n - 1).setZero(), a.col(n - 1).setZero();  // an exactly zero row
      ours.push_back(checkEigenpairs(a));
      append(input, a);
      // The reader expects a right-hand side after each matrix, so zeros fill that place; the
      // script ignores them.
      append(input, VectorXd(VectorXd::Zero(n)));
    }
  }
  const std::vector<double> numpy = nmtest::runNumpy(std::string(kReadCases) + R"(
for a, b in cases:
    print(" ".join(repr(v) for v in np.linalg.eigh(a)[0]))
)",
                                                     input);
  size_t k = 0;
  for (const VectorXd& values : ours) {
    const double largest = std::max(values.cwiseAbs().maxCoeff(), std::numeric_limits<double>::min());
    for (int i = 0; i < values.size() && k < numpy.size(); ++i, ++k)
      EXPECT_LE(std::fabs(values(i) - numpy[k]), 1e-12 * largest);
  }
  EXPECT_EQ(k, numpy.size());
}

TEST(NmEigen, TinyEntriesAreReducedLikeAnyOther) {
  // Rows whose entries sum below 1e-12 are still reduced: these eigenpairs
  // come out wrong when such rows are skipped.
  const double rows[][9] = {
      {2, 1, 1, 1, 3, 1, 1, 1, 4},
      {1, 2, 3, 2, 4, 5, 3, 5, 6},
      {0, 1, 1, 1, 0, 1, 1, 1, 0},
  };
  for (const auto& r : rows)
    for (double scale : {1e-13, 1e-14, 1e-15}) {
      MatrixXd a(3, 3);
      for (int i = 0; i < 9; ++i) a(i / 3, i % 3) = r[i] * scale;
      checkEigenpairs(a);
    }
}

TEST(NmEigen, UnsortedValuesInColumnOrder) {
  struct Case {
    std::vector<double> diagonal;
  } cases[] = {{{1, 1, 1}}, {{3, 1, 2}}, {{5}}, {{-1, 4, 0, 2}}};
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.diagonal.size());
    NmMatrix a(n);
    for (int i = 0; i < n; ++i) a.at(i, i) = c.diagonal[i];
    // Starts with the wrong length on purpose, so the solver has to resize it.
    NmVector lambda(1);
    ASSERT_TRUE(solveSymmetricEigen(a, lambda));
    ASSERT_EQ(lambda.size(), n);
    for (int i = 0; i < n; ++i) {
      // Exact equality is meant: a diagonal matrix needs no rotation, and {3, 1, 2} must come back
      // in that order, not sorted.
      EXPECT_EQ(lambda[i], c.diagonal[i]);
      // The sign of an eigenvector is arbitrary, so absolute values are compared.
      for (int j = 0; j < n; ++j) EXPECT_EQ(std::fabs(a.at(i, j)), i == j ? 1.0 : 0.0);
    }
  }
}

TEST(NmEigen, NotANumberStopsAtTheStepLimit) {
  for (int n : {2, 3, 6}) {
    NmMatrix a(n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) a.at(i, j) = 1.0 / (1 + i + j);
    // Set in both corners to keep the matrix symmetric. Comparisons with NaN are false, so the
    // iteration cannot detect convergence and must end by its limit.
    a.at(0, n - 1) = a.at(n - 1, 0) = std::numeric_limits<double>::quiet_NaN();
    NmVector lambda;
    EXPECT_FALSE(solveSymmetricEigen(a, lambda));
  }
  // A tridiagonal input with a NaN off-diagonal: 66 steps, then false.
  NmMatrix z(2);
  z.at(0, 0) = z.at(1, 1) = 1;
  // Two rows have a single off-diagonal entry, held in ev[1]; ev[0] is a filler.
  const double dv[2] = {1, 2}, ev[2] = {0, std::numeric_limits<double>::quiet_NaN()};
  NmVector d(2, dv), e(2, ev);
  EXPECT_FALSE(solveTridiagonalEigen(z, d, e));
  NmMatrix wrong(3);
  EXPECT_FALSE(solveTridiagonalEigen(wrong, d, e));
}

}  // namespace
