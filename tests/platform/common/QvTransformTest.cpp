/*
 * Pins down the conventions of the vectors, the bounding box, the rotation matrix and the 4 x 4
 * transform. Matrices are built from rows and multiply column vectors from the left, so in a * b
 * the right operand acts first. Results that are exact in binary are compared with EXPECT_EQ;
 * those that pass through sine, cosine or an inverse get a small tolerance. The two rotation
 * helpers supply the inputs for the transform tests.
 */
#include "platform/common/QvTransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "platform/common/QvBox.h"
#include "platform/common/QvRotationMatrix.h"
#include "platform/common/QvVector2T.h"
#include "platform/common/QvVector3T.h"
#include "platform/common/QvVector4T.h"

using namespace Korveth::Nexmora::Foundation;

namespace {

using V3 = QvVector3T<double>;

// The tolerance is absolute and applies to each component by itself, which suits the small
// coordinates used here.
void expectNear(const V3& a, const V3& b, double tol = 1e-12) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

// Turns x towards y for a positive angle: (1, 0, 0) becomes (cos, sin, 0). The arguments are rows,
// so swapping the two sines would reverse the turn.
QvRotationMatrix rotationZ(double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  return QvRotationMatrix(V3(c, -s, 0), V3(s, c, 0), V3(0, 0, 1));
}

// Turns y towards z for a positive angle: (0, 1, 0) becomes (0, cos, sin).
QvRotationMatrix rotationX(double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  return QvRotationMatrix(V3(1, 0, 0), V3(0, c, -s), V3(0, s, c));
}

TEST(QvVector, ArithmeticOfTheThreeSizes) {
  const V3 a(1, 2, 3), b(4, -5, 6);
  EXPECT_EQ(a + b, V3(5, -3, 9));
  EXPECT_EQ(a - b, V3(-3, 7, -3));
  EXPECT_EQ(-a, V3(-1, -2, -3));
  EXPECT_EQ(a * 2.0, V3(2, 4, 6));
  EXPECT_EQ(2.0 * a, V3(2, 4, 6));
  EXPECT_EQ(b / 2.0, V3(2, -2.5, 3));
  EXPECT_EQ(a.dot(b), 12.0);
  EXPECT_EQ(a.cross(b), V3(27, 6, -13));
  EXPECT_EQ(V3(3, 4, 0).length(), 5.0);
  // A zero vector has no direction. Dividing by its length would give NaN, so it comes back
  // unchanged.
  EXPECT_EQ(V3(0, 0, 0).normalized(), V3(0, 0, 0));
  V3 c = a;
  c += b;
  c -= a;
  c *= 2.0;
  c /= 4.0;
  // Adding b and taking a away leaves b, and times 2 over 4 halves it: (4, -5, 6) becomes (2,
  // -2.5, 3).
  EXPECT_EQ(c, V3(2, -2.5, 3));
  EXPECT_EQ(a[2], 3.0);
  EXPECT_EQ(QvVector3T<float>(a), QvVector3T<float>(1.f, 2.f, 3.f));
  const QvVector2T<double> p(3, 4);
  EXPECT_EQ(p.length(), 5.0);
  EXPECT_EQ((p + p)[1], 8.0);
  const QvVector4T<unsigned char> rgba(10, 20, 30, 255);
  EXPECT_EQ(rgba.w, 255);
  EXPECT_EQ(rgba.xyz(), QvVector3T<unsigned char>(10, 20, 30));
  EXPECT_EQ(QvVector4T<float>(1, 0, 0, 1).dot(QvVector4T<float>(2, 5, 5, 3)), 5.f);
}

TEST(QvBox, EmptyUntilExtended) {
  QvBox box;
  EXPECT_TRUE(box.isEmpty());
  EXPECT_FALSE(box.isValid());
  EXPECT_FALSE(box.contains(V3(0, 0, 0)));
  box.updateBounds(QvBox());  // an empty box adds nothing
  EXPECT_TRUE(box.isEmpty());
  // The first point becomes both corners, so a box of zero size is valid and differs from an empty
  // one.
  box.updateBounds(V3(1, -2, 3));
  EXPECT_TRUE(box.isValid());
  EXPECT_EQ(box.min, V3(1, -2, 3));
  EXPECT_EQ(box.max, V3(1, -2, 3));
  EXPECT_TRUE(box.contains(V3(1, -2, 3)));
  box.updateBounds(V3(-1, 5, 3));
  EXPECT_EQ(box.min, V3(-1, -2, 3));
  EXPECT_EQ(box.max, V3(1, 5, 3));
  // The box is flat in z, so this passes only because the borders count as inside.
  EXPECT_TRUE(box.contains(V3(0, 0, 3)));
  EXPECT_FALSE(box.contains(V3(0, 0, 3.0001)));
  EXPECT_EQ(box.center(), V3(0, 1.5, 3));
  EXPECT_EQ(box.size(), V3(2, 7, 0));
  QvBox other(V3(10, 10, 10), V3(11, 11, 11));
  box.updateBounds(other);
  EXPECT_EQ(box.max, V3(11, 11, 11));
  box.clear();
  EXPECT_TRUE(box.isEmpty());
  // Clearing has to restore the same corners a new box has, since equality compares against one.
  EXPECT_EQ(box, QvBox());
}

TEST(QvTransform, ExchangeFormsKeepAllSixteenValues) {
  double rowMajor[16];
  for (int i = 0; i < 16; ++i) rowMajor[i] = i + 1;
  const QvTransform t = QvTransform::fromRowMajor(rowMajor);
  const auto back = t.toRowMajor();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(back[i], rowMajor[i]);
  // Index 4 * row + column holds that number plus one, so (0, 3) is 4 and (3, 0) is 13. The
  // translation is the last column, 4, 8, 12. The bottom row 13 to 16 is kept too, although a
  // rigid placement would have 0 0 0 1 there.
  EXPECT_EQ(t(0, 3), 4.0);
  EXPECT_EQ(t(3, 0), 13.0);
  EXPECT_EQ(t.getTranslation(), V3(4, 8, 12));
  EXPECT_EQ(t.getRotation().row(1), V3(5, 6, 7));
  double columnMajor[16];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) columnMajor[4 * c + r] = rowMajor[4 * r + c];
  EXPECT_EQ(QvTransform::fromColumnMajor(columnMajor), t);
  const double zeros[16] = {};
  const auto zeroBack = QvTransform::fromRowMajor(zeros).toRowMajor();
  for (double v : zeroBack) EXPECT_EQ(v, 0.0);  // not turned into the identity
}

TEST(QvTransform, IdentityComposeApplyAndInverse) {
  EXPECT_TRUE(QvTransform().isIdentity());
  EXPECT_TRUE(QvTransform::identity().isIdentity());
  const QvTransform a(rotationZ(0.3), V3(1, 2, 3));
  const QvTransform b(rotationX(-1.1), V3(-4, 0.5, 7));
  const V3 p(0.25, -3, 9);
  expectNear((a * b) * p, a * (b * p));
  expectNear(a * p, rotationZ(0.3) * p + V3(1, 2, 3));
  expectNear(a.rotateOnly(p), rotationZ(0.3) * p);
  QvTransform c = a;
  c *= b;
  // Tolerance zero asks for identical values, so *= has to multiply on the right just as * does.
  EXPECT_TRUE(c.isEqualTo(a * b, 0.0));
  EXPECT_TRUE((a * a.getInverse()).isIdentity(1e-12));
  EXPECT_TRUE((a.getInverse() * a).isIdentity(1e-12));
  expectNear(a.getInverse() * (a * p), p);
  // Scaled linear parts invert too.
  QvRotationMatrix scaled = rotationZ(0.7) * QvRotationMatrix(V3(2, 0, 0), V3(0, 3, 0), V3(0, 0, 0.5));
  // The determinant is 2 * 3 * 0.5 = 3. A transposed matrix undoes a pure rotation but not this
  // one, so a real inverse is needed.
  const QvTransform s(scaled, V3(5, 6, 7));
  EXPECT_TRUE((s * s.getInverse()).isIdentity(1e-12));
  const QvVector3T<float> normal(0.f, 1.f, 0.f);
  // The translation of 9 must not reach a direction: a quarter turn takes (0, 1, 0) to (-1, 0, 0).
  const QvVector3T<float> turned = QvTransform(rotationZ(std::numbers::pi / 2), V3(9, 9, 9)).rotateOnly(normal);
  EXPECT_NEAR(turned.x, -1.f, 1e-6f);
  EXPECT_NEAR(turned.y, 0.f, 1e-6f);
}

TEST(QvTransform, ToleranceComparisons) {
  double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Element 3 is the x translation. 5e-6 lies between the two tolerances tried below, so one
  // accepts it and the other refuses it.
  m[3] = 5e-6;
  const QvTransform nearly = QvTransform::fromRowMajor(m);
  EXPECT_FALSE(nearly.isIdentity());
  EXPECT_TRUE(nearly.isIdentity(1e-5));
  EXPECT_FALSE(nearly.isIdentity(1e-6));
  EXPECT_TRUE(nearly.isEqualTo(QvTransform(), 1e-5));
  EXPECT_FALSE(nearly == QvTransform());
  // Comparisons with NaN are false, so a check that looks for differences above the tolerance
  // would let it through. It has to fail even with a tolerance of 1.
  m[3] = std::nan("");
  EXPECT_FALSE(QvTransform::fromRowMajor(m).isIdentity(1.0));
  EXPECT_TRUE(rotationZ(0).isIdentity());
  EXPECT_TRUE((rotationZ(0.4) * rotationZ(0.4).transposed()).isIdentity(1e-15));
  EXPECT_TRUE((rotationZ(0.4) * rotationZ(0.4).inverse()).isIdentity(1e-15));
  EXPECT_NEAR(rotationX(1.0).determinant(), 1.0, 1e-15);
}

}  // namespace
