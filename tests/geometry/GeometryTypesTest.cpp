/*
 * Checks the geometry value types against results worked out by hand: tolerances, vectors, points,
 * matrices and release versions. Many inputs sit just inside or just outside a tolerance, so they
 * pin down which side of the limit counts as equal, zero or affine. Exact comparisons are used
 * where the arithmetic has no rounding, and small margins where square roots or trigonometry come
 * in.
 */
#include "geometry/GeometryTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

constexpr double kPi = std::numbers::pi;

// Compares each component separately; a tolerance of 0 demands exact equality.
void expectVector(const ZuGeVector3d& v, double x, double y, double z, double tol = 1e-15) {
  EXPECT_NEAR(v.x, x, tol);
  EXPECT_NEAR(v.y, y, tol);
  EXPECT_NEAR(v.z, z, tol);
}

TEST(GeometryTypes, TolerancesAndConstants) {
  EXPECT_EQ(GeometryTolerance.equalPoint(), 1e-10);
  EXPECT_EQ(GeometryTolerance.equalVector(), 1e-12);
  EXPECT_EQ(GeometryKnotTolerance, 1e-9);
  const ZuGeTol fresh;
  EXPECT_EQ(fresh.equalPoint(), 1e-10);
  EXPECT_EQ(fresh.equalVector(), 1e-12);
  expectVector(zeroVector3d, 0, 0, 0, 0);
  expectVector(xAxis3d, 1, 0, 0, 0);
  expectVector(yAxis3d, 0, 1, 0, 0);
  expectVector(zAxis3d, 0, 0, 1, 0);
  EXPECT_EQ(originPoint3d.x + originPoint3d.y + originPoint3d.z, 0.0);
  // In the flat 4 x 4 numbering the diagonal entries are 0, 5, 10 and 15, the multiples of 5.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(identityMatrix3d[i], (i % 5 == 0) ? 1.0 : 0.0);
  const ZuGeVector3d v;
  const ZuGePoint3d p;
  EXPECT_TRUE(v.x == 0 && v.y == 0 && v.z == 0 && p.x == 0 && p.y == 0 && p.z == 0);
}

// The listed edge cases of the value types, one row each.
TEST(GeometryTypes, EdgeCases) {
  struct PerpCase {
    ZuGeVector3d in;
    ZuGeVector3d expected;
  };
  // When |x| and |y| are both below 1/64 the candidate is (z, 0, -x), otherwise (-y, x, 0), and
  // the result is normalised. The last row gives (0.5, 0, 0.01), whose length is the square root
  // of 0.25 + 0.0001.
  const PerpCase perps[] = {
      {{0, 0, 1}, {1, 0, 0}},
      {{0.01, 0.01, 0}, {0, 0, -1}},   // (z, 0, -x) = (0, 0, -0.01) is not zero-length
      {{0, 0, 0}, {0, 0, 0}},          // both candidates zero: stays zero
      {{1, 0, 0}, {0, 1, 0}},          // (-y, x, 0)
      {{0, 0.015625, 5}, {-1, 0, 0}},  // |y| = 1/64 is not below 1/64
      {{0.001, 0, 0}, {0, 0, -1}},     // first candidate (0, 0, -0.001)
      {{-0.01, 0.01, 0.5}, {0.5 / std::sqrt(0.2501), 0, 0.01 / std::sqrt(0.2501)}},
  };
  for (const PerpCase& c : perps) {
    SCOPED_TRACE(testing::Message() << c.in.x << "," << c.in.y << "," << c.in.z);
    const ZuGeVector3d out = c.in.perpVector();
    expectVector(out, c.expected.x, c.expected.y, c.expected.z);
  }
  // Both candidates too short to normalise: the second one comes back as it is.
  const ZuGeVector3d short_ = ZuGeVector3d(1e-15, 0, 0).perpVector();
  EXPECT_EQ(short_.x, 0.0);
  EXPECT_EQ(short_.y, 1e-15);
  EXPECT_EQ(short_.z, 0.0);

  ZuGeVector3d tiny(1e-13, 0, 0);
  // A length of 1e-13 is under the vector tolerance 1e-12, so the vector is left as it is instead
  // of being scaled up from noise.
  tiny.normalize(ZuGeTol());
  EXPECT_EQ(tiny.x, 1e-13);
  ZuGeVector3d big(3, 0, 4);
  big.normalize();
  expectVector(big, 0.6, 0, 0.8);

  struct PointCase {
    double distance;
    bool equal;
  };
  // The limit is inclusive: a distance of exactly 1e-10 is equal, and the slightest excess is not.
  const PointCase points[] = {{1e-10, true}, {1.0000001e-10, false}, {0, true}, {2e-10, false}};
  for (const PointCase& c : points) {
    SCOPED_TRACE(c.distance);
    const ZuGePoint3d o(0, 0, 0), q(0, 0, c.distance);
    EXPECT_EQ(o.isEqualTo(q), c.equal);
    EXPECT_EQ(o == q, c.equal);
    EXPECT_EQ(o != q, !c.equal);
    EXPECT_EQ(o.distanceTo(q), c.distance);
  }

  const ZuGeVector3d xAxis(1, 0, 0);
  EXPECT_EQ(xAxis.angleTo(xAxis), 0.0);
  // With a reference axis the angle is measured counter-clockwise about it and can exceed pi: from
  // +x to -y about +z is three quarters of a turn.
  EXPECT_NEAR(xAxis.angleTo(ZuGeVector3d(0, -1, 0), ZuGeVector3d(0, 0, 1)), 3 * kPi / 2, 1e-15);
  EXPECT_NEAR(xAxis.angleTo(ZuGeVector3d(0, -1, 0), ZuGeVector3d(0, 0, 1), false), 3 * kPi / 2, 1e-15);
  EXPECT_NEAR(xAxis.angleTo(ZuGeVector3d(0, 1, 0), ZuGeVector3d(0, 0, 1)), kPi / 2, 1e-15);
  // A zero vector has no direction; the answer is 0 rather than a NaN.
  EXPECT_EQ(ZuGeVector3d().angleTo(xAxis), 0.0);
  EXPECT_NEAR(xAxis.angleTo(ZuGeVector3d(-2, 0, 0), ZuGeVector3d(0, 0, 1), false), kPi, 1e-15);

  ZuGeMatrix3d nearlyAffine;
  nearlyAffine.entry[0][0] = 2;
  nearlyAffine.entry[1][3] = 5;
  // Small enough for the matrix to be treated as affine. The inverse then gets an exact bottom
  // row, where a general inversion would leave -5e-11 in this entry.
  nearlyAffine.entry[3][2] = 5e-11;
  const ZuGeMatrix3d inv = nearlyAffine.inverse();
  EXPECT_EQ(inv.entry[3][0], 0.0);
  EXPECT_EQ(inv.entry[3][1], 0.0);
  EXPECT_EQ(inv.entry[3][2], 0.0);
  EXPECT_EQ(inv.entry[3][3], 1.0);
  EXPECT_EQ(inv.entry[0][0], 0.5);
  EXPECT_EQ(inv.entry[1][3], -5.0);

  ZuGeMatrix3d projective;
  // This entry becomes the divisor of all three coordinates, so y = 6 / 2 and z = 8 / 2 even
  // though their rows are those of the identity.
  projective.entry[3][3] = 2;
  projective.entry[0][3] = 4;
  ZuGePoint3d p(2, 6, 8);
  p.transformBy(projective);
  EXPECT_EQ(p.x, 3.0);  // (2 + 4) / 2
  EXPECT_EQ(p.y, 3.0);
  EXPECT_EQ(p.z, 4.0);

  EXPECT_TRUE(geometryRelease3_2 < geometryRelease3_5);
  // A version is not less than itself, as a strict ordering requires.
  EXPECT_FALSE(geometryRelease3_5 < geometryRelease3_5);
  EXPECT_FALSE(geometryRelease3_5 < geometryRelease3_2);
  EXPECT_TRUE(currentGeometryRelease < geometryRelease3_5);
  EXPECT_TRUE(geometryRelease1_0 < geometryRelease2_0);
  // Earlier components decide first: the third, 0 against 1, outweighs the fourth, 1 against 0.
  EXPECT_TRUE(GeometryReleaseVersion(3, 2, 0, 1) < GeometryReleaseVersion(3, 2, 1, 0));
  GeometryReleaseVersion copy = currentGeometryRelease;
  EXPECT_TRUE(copy == geometryRelease3_2);
}

TEST(GeometryTypes, VectorOperations) {
  const ZuGeVector3d a(1, 2, 3), b(-2, 0.5, 4);
  expectVector(a + b, -1, 2.5, 7);
  expectVector(a - b, 3, 1.5, -1);
  expectVector(-a, -1, -2, -3);
  expectVector(2.0 * a, 2, 4, 6);
  expectVector(a * 2.0, 2, 4, 6);
  expectVector(a / 2.0, 0.5, 1, 1.5);
  EXPECT_EQ(a.dotProduct(b), 11.0);
  expectVector(a.crossProduct(b), 6.5, -10, 4.5);
  ZuGeVector3d c = a;
  c -= b;
  c *= 2;
  c.negate();
  // a - b is (3, 1.5, -1); doubled and negated it gives (-6, -3, 2).
  expectVector(c, -6, -3, 2);
  EXPECT_EQ(a[1], 2.0);
  c[2] = 9;
  EXPECT_EQ(c.z, 9.0);

  struct LargestCase {
    ZuGeVector3d v;
    int index;
  };
  // Magnitude decides, not sign, and a tie goes to the lowest index: (1, 2, 2) gives 1, and the
  // zero vector gives 0.
  const LargestCase largest[] = {{{1, 1, 1}, 0}, {{1, 2, 2}, 1},    {{-3, 2, 1}, 0}, {{1, -1, 2}, 2},
                                 {{0, 0, 0}, 0}, {{1, 0.5, -2}, 2}, {{0, 2, 1}, 1}};
  for (const LargestCase& c : largest) EXPECT_EQ(c.v.largestElement(), c.index);

  const ZuGeTol loose(1e-6, 1e-6);
  // The sideways part is 1e-7 over a length of 5, an angle of 2e-8, well within 1e-6. Opposite
  // vectors fail this test but pass the parallel one.
  EXPECT_TRUE(ZuGeVector3d(1, 0, 0).isCodirectionalTo(ZuGeVector3d(5, 1e-7, 0), loose));
  EXPECT_FALSE(ZuGeVector3d(1, 0, 0).isCodirectionalTo(ZuGeVector3d(-5, 0, 0), loose));
  EXPECT_TRUE(ZuGeVector3d(1, 0, 0).isParallelTo(ZuGeVector3d(-5, 1e-7, 0), loose));
  EXPECT_FALSE(ZuGeVector3d(1, 0, 0).isParallelTo(ZuGeVector3d(1, 1, 0), loose));
  EXPECT_TRUE(ZuGeVector3d(1, 0, 0).isPerpendicularTo(ZuGeVector3d(0, 3, 1e-7), loose));
  EXPECT_FALSE(ZuGeVector3d(1, 0, 0).isPerpendicularTo(ZuGeVector3d(1, 1, 0), loose));
  EXPECT_TRUE(ZuGeVector3d(1e-13, 0, 0).isZeroLength());
  EXPECT_FALSE(ZuGeVector3d(1e-11, 0, 0).isZeroLength());
  EXPECT_TRUE(ZuGeVector3d(1, 1, 1) == ZuGeVector3d(1, 1, 1 + 1e-13));

  ZuGeVector3d r(1, 0, 0);
  // The axis has length 7, yet the result keeps length 1, so the axis counts for its direction
  // only.
  r.rotateBy(kPi / 2, ZuGeVector3d(0, 0, 7));
  expectVector(r, 0, 1, 0);
  ZuGeVector3d tilted(1, 0, 1);
  tilted.rotateBy(kPi, ZuGeVector3d(0, 0, 1));
  // The part along the axis, z = 1, survives the half turn; only x changes sign.
  expectVector(tilted, -1, 0, 1, 1e-15);

  // Projects onto the plane with normal z, moving along the slanted direction (0, 1, 1):
  // subtracting it once brings z to 0 and takes y to 0 as well. A perpendicular projection would
  // have kept y = 1.
  const ZuGeVector3d projected = ZuGeVector3d(1, 1, 1).project(ZuGeVector3d(0, 0, 1), ZuGeVector3d(0, 1, 1));
  expectVector(projected, 1, 0, 0);
  EXPECT_NEAR(ZuGeVector3d(3, 4, 12).length(), 13.0, 0);
}

TEST(GeometryTypes, MatrixOperations) {
  ZuGeMatrix3d t;
  t.setToTranslation(ZuGeVector3d(1, 2, 3));
  ZuGeMatrix3d r;
  r.setToRotation(kPi / 2, ZuGeVector3d(0, 0, 1), ZuGePoint3d(1, 0, 0));
  const ZuGePoint3d p = r * ZuGePoint3d(2, 0, 0);  // about the vertical line through (1, 0, 0)
  EXPECT_NEAR(p.x, 1, 1e-15);
  EXPECT_NEAR(p.y, 1, 1e-15);
  EXPECT_NEAR(p.z, 0, 1e-15);
  const ZuGeVector3d v = r * ZuGeVector3d(1, 0, 0);  // no translation for vectors
  expectVector(v, 0, 1, 0);

  ZuGeMatrix3d s;
  s.setToScaling(2, ZuGePoint3d(1, 1, 1));
  const ZuGePoint3d q = s * ZuGePoint3d(2, 1, 0);
  // Scaling keeps the centre fixed: each coordinate is 1 + 2 * (p - 1), so 2, 1, 0 become 3, 1,
  // -1.
  EXPECT_EQ(q.x, 3.0);
  EXPECT_EQ(q.y, 1.0);
  EXPECT_EQ(q.z, -1.0);
  EXPECT_EQ(s.scale(), 2.0);
  EXPECT_EQ(s.det3x3(), 8.0);

  // product: safe when the result aliases an operand
  ZuGeMatrix3d m = r;
  // The left operand is also the destination, so the entries must be worked out before any of them
  // is overwritten.
  m.product(m, t);
  EXPECT_TRUE(m.isEqualTo(r * t));
  ZuGeMatrix3d n = t;
  // Puts r on the left, so a point is translated first and then rotated.
  n.preMultiplyBy(r);
  EXPECT_TRUE(n == r * t);
  EXPECT_TRUE((m * m.inverse()).isEqualTo(identityMatrix3d, ZuGeTol(1e-12, 1e-12)));

  // A projective matrix goes through Gauss-Jordan elimination.
  ZuGeMatrix3d g;
  // The leading 0 cannot serve as a pivot, so the elimination has to bring in another row first.
  const double values[16] = {0, 2, 1, 4, 1, 0, 3, 2, 2, 1, 0, 1, 0.5, 0.25, 1, 3};
  for (int i = 0; i < 16; ++i) g[i] = values[i];
  const ZuGeMatrix3d gi = g.inverse();
  const ZuGeMatrix3d product = g * gi;
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(product[i], identityMatrix3d[i], 1e-12);

  // Small factors (1e-8, well above the elimination's 1e-10 cut-off) are
  // eliminated too: the inverse is exact to rounding.
  ZuGeMatrix3d small;
  const double smallValues[16] = {1, 2e-8, 0, 3, 1e-8, 1, 4e-8, 0, 0, 3e-8, 1, 2, 2e-8, 1e-8, 3e-8, 2};
  for (int i = 0; i < 16; ++i) small[i] = smallValues[i];
  const ZuGeMatrix3d smallProduct = small * small.inverse();
  // Skipping a factor of about 1e-8 would leave an error of that order, far above this 1e-14
  // limit.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(smallProduct[i], identityMatrix3d[i], 1e-14) << i;

  ZuGeMatrix3d frame;
  frame.setCoordSystem(ZuGePoint3d(5, 6, 7), ZuGeVector3d(0, 1, 0), ZuGeVector3d(-1, 0, 0), ZuGeVector3d(0, 0, 1));
  // The axes are the columns of the matrix, so one unit along local x is the origin (5, 6, 7) plus
  // (0, 1, 0).
  const ZuGePoint3d local = frame * ZuGePoint3d(1, 0, 0);
  EXPECT_EQ(local.x, 5.0);
  EXPECT_EQ(local.y, 7.0);
  EXPECT_EQ(local.z, 7.0);

  // isEqualTo ignores row 3
  ZuGeMatrix3d rowThree;
  rowThree.entry[3][0] = 9;
  EXPECT_TRUE(rowThree == identityMatrix3d);
  ZuGeMatrix3d off;
  // Below the point tolerance 1e-10 but above the vector tolerance 1e-12: the translation column
  // is held to a tighter limit than points are.
  off.entry[2][3] = 1e-11;
  EXPECT_TRUE(off != identityMatrix3d);

  ZuGeMatrix3d diag;
  ZuGeScale3d(4).getMatrix(diag);
  EXPECT_EQ(diag.det3x3(), 64.0);
  ZuGeMatrix3d quarter;
  // Takes an angle and an axis; pi about x is a half turn, which carries (0, 1, 0) to (0, -1, 0).
  ZuGeQuaternion(kPi, ZuGeVector3d(1, 0, 0)).getMatrix(quarter);
  ZuGePoint3d y(0, 1, 0);
  y.transformBy(quarter);
  EXPECT_NEAR(y.y, -1.0, 1e-15);
}

}  // namespace
