// Hermite sampling, node bound boxes against dense samples, box containment
// and disjointness, the sample tree, and curve sample data requests.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "geometry/GeEllipArc3d.h"
#include "geometry/GeLinearEnt3d.h"
#include "geometry/GePointEnt3d.h"
#include "geometry/GeSampleTree.h"
#include "geometry/GeTestSupport.h"

namespace {

ZuGeMatrix3d identity() {
  ZuGeMatrix3d m;
  m.setToIdentity();
  return m;
}

// Refines the node [t0, t1] until its box can be built; the box and the spacing.
bool refinedBounds(ZuGeImpPointOnCurve3d& poc, double t0, double t1, ZuGeSampleList& list, NmBoundBox& box,
                   int& rounds) {
  // mid = -1 marks a piece not sampled yet. first and last are outputs of that first call, so
  // their start values do not matter; later calls need all three as they were left.
  int32_t first = 0, last = 0, mid = -1;
  if (!sampleCurveHermite(poc, t0, t1, 3, list, first, last, mid)) return false;
  for (rounds = 0; rounds < 12; ++rounds) {
    // n samples in list order enclose n - 1 gaps, so the spacing starts at an eighth of the piece
    // and halves with each further sampling.
    const int n = list.countBetween(first, last) - 1;
    if (buildNodeBounds(list, 3, first, last, (t1 - t0) / n, box, 1e-7)) return true;
    if (!sampleCurveHermite(poc, t0, t1, 3, list, first, last, mid)) return false;
  }
  return false;
}

}  // namespace

TEST(GeSampleTree, HermiteSamplingHalvesTheSpacing) {
  const ZuGeImpLinearEnt3d line(ZuGePoint3d(0, 0, 0), ZuGeVector3d(2, 0, 0), true, true);
  ZuGeImpPointOnCurve3d poc(line);
  ZuGeSampleList list;
  int32_t first = -1, last = -1, mid = -1;
  ASSERT_TRUE(sampleCurveHermite(poc, 0.0, 1.0, 3, list, first, last, mid));
  // Nine samples make eight equal gaps, and sample 4 is the middle one.
  EXPECT_EQ(list.count, 9);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(mid, 4);
  EXPECT_EQ(list.countBetween(first, last), 9);
  ASSERT_TRUE(sampleCurveHermite(poc, 0.0, 1.0, 3, list, first, last, mid));
  // The second call puts one new sample into each of the eight gaps: 9 + 8 = 17.
  EXPECT_EQ(list.count, 17);
  EXPECT_EQ(list.countBetween(first, last), 17);
  // List order runs through evenly spaced points (x = 2t), tangents (2, 0, 0).
  int k = 0;
  // Samples must be visited through next, because refinement links new ones in between existing
  // ones; a negative index ends the list.
  for (int32_t i = first; i >= 0; i = list.next[i], ++k) {
    EXPECT_NEAR(list.sample(i)[0], 2.0 * k / 16.0, 1e-15) << k;
    EXPECT_EQ(list.sample(i)[3], 2.0);
  }
  EXPECT_EQ(k, 17);
  // The middle index still names the sample at t = 0.5 after refinement.
  EXPECT_NEAR(list.sample(mid)[0], 1.0, 1e-15);

  // A straight segment has one axis: one generator along it.
  NmBoundBox box;
  ASSERT_TRUE(buildNodeBounds(list, 3, first, last, 1.0 / 16, box, 1e-7));
  ASSERT_FALSE(box.isBox());
  ASSERT_EQ(box.generatorCount(), 1);
  // The generator is the segment's length 2 with a small margin, about 2.0400004. Its sign is
  // free, hence the absolute value.
  EXPECT_NEAR(std::fabs(box.generator(0)[0]), 2.0 * (1 + 2e-7) * 1.02, 1e-9);
  EXPECT_NEAR(box.generator(0)[1], 0.0, 1e-12);
}

TEST(GeSampleTree, NodeBoxesHoldTheCurvePiece) {
  ZuGeImpEllipArc3d ellipse;
  ellipse.set(ZuGePoint3d(1, 2, 3), ZuGeVector3d(1, 0, 0), ZuGeVector3d(0, 0.6, 0.8), 3.0, 1.0);
  struct Case {
    // The pieces range from a short arc to nearly a full turn, 6.2 of about 6.283, and one starts
    // at a negative parameter.
    double t0, t1;
  } cases[] = {{0.0, 0.5}, {0.2, 1.9}, {-1.0, 2.5}, {0.0, 6.2}};
  for (const Case& c : cases) {
    ZuGeImpPointOnCurve3d poc(ellipse);
    ZuGeSampleList list;
    NmBoundBox box;
    int rounds = 0;
    ASSERT_TRUE(refinedBounds(poc, c.t0, c.t1, list, box, rounds)) << c.t0 << " " << c.t1;
    // The box is built from samples but must hold the whole curve piece, so points between the
    // samples are tested too.
    for (int i = 0; i <= 400; ++i) {
      const ZuGePoint3d p = ellipse.evalPoint(c.t0 + (c.t1 - c.t0) * i / 400);
      const double q[3] = {p.x, p.y, p.z};
      EXPECT_TRUE(box.contains(q, 1e-9)) << c.t0 << " " << c.t1 << " " << i;
    }
    // A point well off the piece is outside.
    const double far[3] = {1 + 10, 2, 3};
    // With centre x = 1 and radius 3 the ellipse reaches x = 4 at most, so x = 11 is clearly
    // outside.
    EXPECT_FALSE(box.contains(far, 1e-9));
  }
}

TEST(GeSampleTree, BoxTestsInBothModes) {
  NmBoundBox a, b;
  const double a0[3] = {0, 0, 0}, a1[3] = {1, 1, 1}, b0[3] = {1, 0.5, 0.5}, b1[3] = {2, 2, 2};
  a.setBox(3, a0, a1);
  b.setBox(3, b0, b1);
  EXPECT_FALSE(a.isDisjoint(b, 1e-12));  // touching faces
  const double c0[3] = {1.5, 0, 0}, c1[3] = {2, 1, 1};
  NmBoundBox c;
  c.setBox(3, c0, c1);
  EXPECT_TRUE(a.isDisjoint(c, 1e-12));

  // A thin diagonal parallelepiped against a box corner region.
  NmBoundBox diag;
  const double o[3] = {0, 0, 0}, g[3] = {2, 2, 0};
  const double* gens[1] = {g};
  // A single generator from the origin makes the box a bare segment from (0, 0, 0) to (2, 2, 0).
  diag.setGenerators(3, o, 1, gens);
  const double onIt[3] = {1, 1, 0}, offIt[3] = {1, 0.5, 0};
  EXPECT_TRUE(diag.contains(onIt, 1e-9));
  EXPECT_FALSE(diag.contains(offIt, 1e-9));
  NmBoundBox corner;
  const double k0[3] = {1.6, -1, -1}, k1[3] = {3, 1.0, 1};
  corner.setBox(3, k0, k1);
  // On the diagonal y equals x, so x >= 1.6 puts y above the box's limit of 1.
  EXPECT_TRUE(diag.isDisjoint(corner, 1e-9));  // the box misses the segment
  const double k2[3] = {3, 1.7, 1};
  corner.setBox(3, k0, k2);
  // Raising the limit to 1.7 lets the diagonal pass through for x from 1.6 to 1.7.
  EXPECT_FALSE(diag.isDisjoint(corner, 1e-9));
  // Below: extended towards negative x.
  const double left[3] = {-5, 1, 0};
  EXPECT_FALSE(diag.contains(left, 1e-9));
  // Moving (-5, 1, 0) along +x reaches (1, 1, 0) on the diagonal, so it counts as below.
  EXPECT_TRUE(diag.containsBelow(left, 1e-9));
  EXPECT_FALSE(a.contains(left, 1e-9));
  const double leftInBox[3] = {-5, 0.5, 0.5};
  EXPECT_TRUE(a.containsBelow(leftInBox, 1e-9));

  // Moving a box moves what it contains.
  NmMatrix swapXY(3);
  swapXY.at(0, 1) = swapXY.at(1, 0) = swapXY.at(2, 2) = 1.0;
  NmVector shift(3, 0.0);
  shift[2] = 4.0;
  // The diagonal is symmetric in x and y, so the swap maps it onto itself and only the shift moves
  // it, by 4 in z.
  diag.transform(swapXY);
  diag.translate(shift);
  const double moved[3] = {1, 1, 4};
  EXPECT_TRUE(diag.contains(moved, 1e-9));
  NmBoundBox point;
  point.setPoint(3, moved);
  EXPECT_FALSE(point.isDisjoint(diag, 1e-9));
  EXPECT_TRUE(point.isDisjoint(a, 1e-9));
}

TEST(GeSampleTree, DensityTestIsSkippedAboveAThousandSamples) {
  const ZuGeImpEllipArc3d circle = [] {
    ZuGeImpEllipArc3d c;
    c.set(ZuGePoint3d(), ZuGeVector3d(1, 0, 0), ZuGeVector3d(0, 1, 0), 1.0, 1.0);
    return c;
  }();
  ZuGeImpPointOnCurve3d poc(circle);
  ZuGeSampleList list;
  int32_t first = 0, last = 0, mid = -1;
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(sampleCurveHermite(poc, 0.0, 6.0, 3, list, first, last, mid));
  // The first call gives 9 samples and the seven others double the gaps to 1024, which makes 1025
  // samples.
  ASSERT_GT(list.countBetween(first, last), 1000);
  NmBoundBox box;
  // A spacing far too wide for the samples would fail the density test below 1000.
  EXPECT_TRUE(buildNodeBounds(list, 3, first, last, 1.0, box, 1e-7));
}

TEST(GeSampleTree, TreeNodesAndRelease) {
  getest::HookGuard guard;
  guard.counting();
  {
    ZuGeSampleTreeNode root;
    root.interval.set(0.0, 1.0);
    ZuGeSampleTree tree(root);
    ZuGeSampleTreeNode half(root);
    half.interval.set(0.0, 0.5);
    // makeLeft hangs a copy below the current node and moves to it, so the next makeLeft goes one
    // level deeper.
    ASSERT_TRUE(tree.makeLeft(half));
    ZuGeSampleTreeNode* left = tree.current();
    half.interval.set(0.0, 0.25);
    ASSERT_TRUE(tree.makeLeft(half));
    // Without going back, the right half would end up below the 0..0.25 node.
    tree.goRoot();
    half.interval.set(0.5, 1.0);
    ASSERT_TRUE(tree.makeRight(half));
    tree.goTo(left);
    EXPECT_TRUE(tree.hasLeft());
    EXPECT_FALSE(tree.hasRight());
    EXPECT_EQ(tree.getCurrent().interval.upperBound(), 0.5);
    int nodes = 0;
    tree.forEach([&](ZuGeSampleTreeNode&) { ++nodes; });
    // The root, its two children and the one grandchild.
    EXPECT_EQ(nodes, 4);
  }
  // The inner block has ended, so the tree is gone and nothing may remain allocated.
  EXPECT_EQ(getest::CountingHooks::live.load(), 0);
}

TEST(GeSampleTree, SampleDataRequestsBuildAndRelease) {
  getest::HookGuard guard;
  guard.counting();
  {
    ZuGeImpEllipArc3d arc;
    arc.set(ZuGePoint3d(), ZuGeVector3d(1, 0, 0), ZuGeVector3d(0, 1, 0), 2.0, 2.0, 0.0, 2.0);
    // The second pass shows that the arc can be sampled afresh after its first data was released.
    for (int k = 0; k < 2; ++k) {
      ZuGeImpPointOnCurve3d poc(arc);
      ZuGeCurveSampleData* data = getCurveSampleData(poc, ZuGeInterval(0.0, 2.0), 3, identity(), 0.0);
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(data->kind(), geKindCurveSampleData);
      EXPECT_EQ(data->copy(nullptr), nullptr);
      EXPECT_EQ(data->clone(), nullptr);
      EXPECT_EQ(data->samples().count, 9);
      EXPECT_EQ(data->pieces().root()->midSample, 4);
      deleteIfUnreferenced(data);
      // Releasing the data must also remove its association from the arc, or the next request
      // would find a dead entry.
      EXPECT_EQ(findAssociation(&arc, "Curve_SampleData"), nullptr);
    }
    // An unbounded line is sampled over +-1e6.
    const ZuGeImpLinearEnt3d line(ZuGePoint3d(), ZuGeVector3d(0, 1, 0), false, false);
    ZuGeImpPointOnCurve3d onLine(line);
    ZuGeCurveSampleData* data = getCurveSampleData(onLine, ZuGeInterval(), 2, identity(), 0.0);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->pieces().root()->interval.lowerBound(), -1e6);
    EXPECT_EQ(data->pieces().root()->interval.upperBound(), 1e6);
    // Each sample holds a position and a tangent, so two dimensions need 4 numbers and three need
    // 6.
    EXPECT_EQ(data->samples().width, 4);
    // Re-framed into a translated frame in three dimensions.
    ZuGeMatrix3d shift;
    shift.setToTranslation(ZuGeVector3d(5, 0, 1));
    ASSERT_TRUE(reframeSampleData(*data, shift, 0.0, 3));
    EXPECT_EQ(data->samples().width, 6);
    const double* s = data->samples().sample(4);  // the middle one, at the origin
    EXPECT_NEAR(s[0], 5.0, 1e-9);
    EXPECT_NEAR(s[1], 0.0, 1e-9);
    EXPECT_NEAR(s[2], 1.0, 1e-9);
    EXPECT_NEAR(s[4], 1.0, 1e-12);  // the tangent is only rotated
    deleteIfUnreferenced(data);
  }
  EXPECT_EQ(getest::CountingHooks::live.load(), 0);
  // The point of failure moves on by one each round, so different allocations fail in turn.
  for (long k = 0; k < 30; ++k) {
    getest::HookGuard failing;
    failing.failingAfter(k);
    {
      ZuGeImpEllipArc3d arc;
      ZuGeImpPointOnCurve3d poc(arc);
      ZuGeCurveSampleData* data = getCurveSampleData(poc, ZuGeInterval(0.0, 2.0), 3, identity(), 0.0);
      // Null is an accepted outcome here, and the result of buildNodeBounds is ignored because it
      // may fail too; what counts is that nothing leaks.
      if (data != nullptr) {
        NmBoundBox box;
        ZuGeSampleTreeNode* root = data->pieces().root();
        buildNodeBounds(data->samples(), 3, root->firstSample, root->lastSample, 0.25, box, 1e-7);
        deleteIfUnreferenced(data);
      }
    }
    EXPECT_EQ(getest::CountingHooks::live.load(), 0) << k;
  }
}
