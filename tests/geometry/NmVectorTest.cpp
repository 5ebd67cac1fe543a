/*
 * Pins down the storage, resizing and arithmetic rules of the numeric vectors and the matrix, then
 * their use of the allocation hooks. A vector of up to four doubles needs no heap block and a
 * longer one does, which shows through usesHeap, block addresses and hook counts. The allocation
 * tests install CountingHooks before they build any vector, so blocks are taken and released under
 * the same table.
 */
#include "geometry/NmVector.h"

#include <gtest/gtest.h>

#include <cmath>

#include "geometry/NmMatrix.h"
#include "NmTestSupport.h"

namespace {

// The size is asserted first, so the loop cannot read past v. The index has already advanced when
// the message is built, hence i - 1.
void expectValues(const NmVector& v, std::initializer_list<double> values) {
  ASSERT_EQ(v.size(), static_cast<int>(values.size()));
  int i = 0;
  for (double x : values) EXPECT_EQ(v[i++], x) << "index " << i - 1;
}

TEST(NmVector, ConstructorsAndStorage) {
  const double five[5] = {1, 2, 3, 4, 5};
  struct Case {
    NmVector v;
    int size;
    // True from five elements on; the rows stand on both sides of that limit. Zero and negative
    // sizes both give an empty vector.
    bool heap;
  } cases[] = {
      {NmVector(), 0, false},   {NmVector(3), 3, false},       {NmVector(4, 2.5), 4, false},
      {NmVector(5), 5, true},   {NmVector(5, five), 5, true},  {NmVector(0, 1.0), 0, false},
      {NmVector(-2), 0, false}, {NmVector(2, five), 2, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.v.size(), c.size);
    EXPECT_EQ(c.v.usesHeap(), c.heap);
    if (c.size == 0) {
      EXPECT_EQ(c.v.data(), nullptr);
    }
  }
  expectValues(NmVector(3), {0, 0, 0});
  expectValues(NmVector(5, five), {1, 2, 3, 4, 5});
  expectValues(NmVector(4, 2.5), {2.5, 2.5, 2.5, 2.5});
}

TEST(NmVector, ResizeKeepsOnlyLongVectorsOfTheSameSize) {
  const double six[6] = {1, 2, 3, 4, 5, 6};
  NmVector four(4, 7.0);
  // Resizing a short vector clears it even at the same size, while the six-element one below keeps
  // its values and its block.
  four.resize(4);
  expectValues(four, {0, 0, 0, 0});
  NmVector longer(6, six);
  const double* block = longer.data();
  longer.resize(6);
  expectValues(longer, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(longer.data(), block);
  longer.resize(3);
  EXPECT_FALSE(longer.usesHeap());
  expectValues(longer, {0, 0, 0});
  longer.resize(2, 9.0);
  expectValues(longer, {9, 9});
  longer.resize(0);
  EXPECT_EQ(longer.size(), 0);
  EXPECT_EQ(longer.data(), nullptr);
}

TEST(NmVector, ResizeKeepAndAssign) {
  const double six[6] = {1, 2, 3, 4, 5, 6};
  struct Case {
    // The pairs cover growth and shrinkage on each side of the four-element limit, crossings both
    // ways, an unchanged size and a drop to empty.
    int from, to;
  } cases[] = {{2, 3}, {3, 6}, {6, 8}, {6, 3}, {8, 5}, {4, 4}, {6, 0}};
  for (const Case& c : cases) {
    const double eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    NmVector v(c.from, eight);
    ASSERT_TRUE(v.resizeKeep(c.to));
    ASSERT_EQ(v.size(), c.to);
    // Only the common prefix is compared; the test leaves open what added elements hold.
    for (int i = 0; i < c.to && i < c.from; ++i) EXPECT_EQ(v[i], eight[i]);
    EXPECT_EQ(v.usesHeap(), c.to > 4);
  }
  NmVector v;
  v.assign(6, six);
  expectValues(v, {1, 2, 3, 4, 5, 6});
  NmVector copy(v);
  copy[0] = -1;
  EXPECT_EQ(v[0], 1);
  NmVector small(2);
  small = v;
  expectValues(small, {1, 2, 3, 4, 5, 6});
  small = NmVector(2, 3.0);
  expectValues(small, {3, 3});
  // The cast to an rvalue selects the move constructor, which takes the values and leaves the
  // source empty.
  NmVector moved(static_cast<NmVector&&>(copy));
  EXPECT_EQ(moved[0], -1);
  EXPECT_EQ(copy.size(), 0);
}

TEST(NmVector, Arithmetic) {
  const double av[3] = {1, -2, 3}, bv[3] = {4, 5, -6};
  const NmVector a(3, av), b(3, bv);
  expectValues(a + b, {5, 3, -3});
  expectValues(a - b, {-3, -7, 9});
  expectValues(-a, {-1, 2, -3});
  expectValues(2.0 * a, {2, -4, 6});
  expectValues(a * 0.5, {0.5, -1, 1.5});
  EXPECT_EQ(dot(a, b), 4 - 10 - 18);
  NmVector c(a);
  c += b;
  c -= a;
  expectValues(c, {4, 5, -6});
  c *= 2;
  c /= 4;
  expectValues(c, {2, 2.5, -3});
  NmVector z(2);
  z.negate();
  // Negative zero compares equal to zero, so only the sign bit shows that negate flipped it.
  EXPECT_TRUE(std::signbit(z[0]));
  // The shorter operand governs dot and in-place sums.
  EXPECT_EQ(dot(a, NmVector(2, 1.0)), -1);
  EXPECT_EQ(dot(NmVector(), a), 0);
  NmVector shortSum(2, 1.0);
  shortSum += a;
  expectValues(shortSum, {2, -1});
}

TEST(NmVector, Reductions) {
  const double v[3] = {1, 2, 3}, w[4] = {-7, 2, 6.5, -0.5};
  struct Case {
    NmVector v;
    double maxAbs;
    double threshold;
    // The comparison is signed and inclusive: with a smallest element of -7, a threshold of -7
    // passes and -6.9 fails. An empty vector passes any threshold.
    bool allAtLeast;
  } cases[] = {
      {NmVector(), 0.0, 5.0, true},      {NmVector(3, v), 3.0, 1.0, true},   {NmVector(3, v), 3.0, 1.5, false},
      {NmVector(4, w), 7.0, -7.0, true}, {NmVector(4, w), 7.0, -6.9, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.v.maxAbs(), c.maxAbs);
    EXPECT_EQ(c.v.allAtLeast(c.threshold), c.allAtLeast);
  }
  const NmVector m = NmVector(4, w).map(&std::fabs);
  expectValues(m, {7, 2, 6.5, 0.5});
  NmVector inPlace(3, v);
  // The unary plus turns the lambda into a plain function pointer.
  inPlace.mapInPlace(+[](double x) { return x * x; });
  expectValues(inPlace, {1, 4, 9});
}

TEST(NmIntVector, Operations) {
  NmIntVector empty;
  EXPECT_EQ(empty.size(), 0);
  NmIntVector v(3, -1);
  EXPECT_EQ(v[2], -1);
  v.at(1) = 5;
  // Three integers survive a resize to the same size, unlike a short NmVector, which is cleared.
  v.resize(3);
  EXPECT_EQ(v[1], 5);  // unchanged at the same size
  v.resize(4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(v[i], 0);
  v.fill(2);
  NmIntVector copy(v);
  EXPECT_EQ(copy.size(), 4);
  EXPECT_EQ(copy[3], 2);
  v.resize(0);
  EXPECT_EQ(v.size(), 0);
}

TEST(NmMatrix, ShapeAccessAndProducts) {
  NmMatrix m(2, 3);
  ASSERT_EQ(m.rows(), 2);
  ASSERT_EQ(m.columns(), 3);
  // Each entry encodes its own position, so swapped indices would show: row 1 is 10, 11, 12 and
  // column 2 is 2, 12.
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) m.at(i, j) = 10 * i + j;
  expectValues(m.row(1), {10, 11, 12});
  expectValues(m.column(2), {2, 12});
  const double xv[3] = {1, 2, 3}, yv[2] = {1, -1};
  // Row by row this is 0 + 2 + 6 = 8 and 10 + 22 + 36 = 68. The left product with (1, -1) is row 0
  // minus row 1, so -10 in each column.
  expectValues(m.multiply(NmVector(3, xv)), {8, 68});
  expectValues(m.leftMultiply(NmVector(2, yv)), {-10, -10, -10});
  m.setColumn(0, NmVector(2, 7.0));
  EXPECT_EQ(m.value(1, 0), 7);
  m.setColumn(3, NmVector(2, 1.0));  // out of range: ignored
  m.setColumn(1, NmVector(3, 1.0));  // wrong size: ignored
  EXPECT_EQ(m.value(0, 1), 1);
  NmMatrix copy(m);
  copy.at(0, 0) = -1;
  EXPECT_EQ(m.value(0, 0), 7);
  const double* block = m.data();
  m.resize(2, 3);
  EXPECT_EQ(m.data(), block);
  // The same shape keeps the block but zeroes it; this entry held 12 before.
  EXPECT_EQ(m.value(1, 2), 0);
  m.resize(0, 3);
  EXPECT_EQ(m.rows(), 0);
  EXPECT_EQ(m.data(), nullptr);
  NmMatrix square(3);
  EXPECT_EQ(square.rows(), 3);
  EXPECT_EQ(square.columns(), 3);
}

TEST(NmAllocation, ShortVectorsNeverAllocate) {
  nmtest::CountingHooks hooks;
  for (int n = 1; n <= 4; ++n) {
    NmVector a(n, 1.0);
    NmVector b(a);
    b += a;
    NmVector c = a + b;
    c.resize(n - 1 > 0 ? n - 1 : 1);
    c.resizeKeep(n);
    NmVector d = c.map(&std::fabs);
    EXPECT_EQ(dot(a, d) >= 0, true);
  }
  EXPECT_EQ(hooks.log().allocations, 0);
}

TEST(NmAllocation, MixedSequenceReleasesEveryBlock) {
  nmtest::CountingHooks hooks;
  {
    // The inner scope destroys all these objects before the counts are read, while the counting
    // hooks are still installed.
    NmVector a(7, 1.0), b(3);
    b = a;
    b.resizeKeep(12);
    b.resizeKeep(2);
    a.resize(9);
    NmMatrix m(5, 5), copy(m);
    copy.resize(2, 8);
    NmIntVector p(6);
    p.resize(9);
    for (int i = 0; i < 5; ++i) m.at(i, i) = i + 1.0;
    NmVector lambda;
    EXPECT_TRUE(solveSymmetricEigen(m, lambda));
    NmVector x(5, 1.0);
    NmMatrix lu(m);
    solveLeastSquares(lu, x, 1e-12);
  }
  // Without this lower bound the equality below would also hold for 0 and 0, if the hooks were
  // never reached.
  EXPECT_GT(hooks.log().allocations, 8);
  EXPECT_EQ(hooks.log().releases, hooks.log().allocations);
  EXPECT_TRUE(hooks.log().live.empty());
}

TEST(NmAllocation, FailingHookGivesEmptyStorageAndFailureAnswers) {
  // The number of successes allowed in each round. Releases do not lower the count, so once the
  // limit is reached every later request in that round is refused.
  for (int refuseAfter : {0, 1, 2, 3}) {
    nmtest::CountingHooks hooks(refuseAfter);
    NmVector big(8, 1.0);
    NmMatrix m(6, 6);
    // Bounded by rows(), which is 0 after a refused block, so nothing is written through a null
    // pointer.
    for (int i = 0; i < m.rows(); ++i) m.at(i, i) = 2.0;
    NmIntVector pivots;
    NmVector lambda;
    const bool eigen = solveSymmetricEigen(m, lambda);
    // Only with every request refused is the outcome fixed. In the other rounds it depends on
    // which request fails, so a solver may succeed or fail but must not crash.
    if (refuseAfter == 0) {
      EXPECT_EQ(big.size(), 0);
      EXPECT_EQ(m.rows(), 0);
      EXPECT_FALSE(eigen);
      EXPECT_FALSE(luDecompose(m, pivots, 1e-12));
    }
    NmVector b(6, 1.0);
    NmMatrix a(6, 6);
    for (int i = 0; i < a.rows(); ++i) a.at(i, i) = 4.0;
    const bool solved = solveLinear(a, b, 1e-12);
    if (solved) {
      ASSERT_EQ(b.size(), 6);
      // The system is 4x = 1 in each row, so a solver that reports success must return 0.25.
      EXPECT_DOUBLE_EQ(b[0], 0.25);
    }
    NmMatrix s(6, 6);
    NmVector r(6, 1.0);
    solveLeastSquares(s, r, 1e-12);  // never reads through a null block
    NmVector copy(big);
    EXPECT_LE(copy.size(), 8);
  }
}

}  // namespace
