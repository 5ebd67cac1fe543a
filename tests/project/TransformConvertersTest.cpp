/*
 * Checks the conversion between QvTransform and the document's transform element in both
 * directions. Writing splits the matrix into a translation, a rotation with unit rows and, when
 * needed, a scale; reading multiplies them together again and treats absent parts as identity. The
 * tests look at the element's children in between, so an error in one direction cannot be hidden
 * by the other.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "document/CqvpElements.h"
#include "package/TransformConverters.h"

using namespace Korveth::Nexmora::Data;
using namespace Korveth::Nexmora::Foundation;

namespace {
// Takes the matrix row by row, so the sine with the minus sign lands in row x, column y, which is
// the entry the test reads back as xy.
QvRotationMatrix rotationZ(double angle) {
  double c = std::cos(angle), s = std::sin(angle);
  return QvRotationMatrix({c, -s, 0}, {s, c, 0}, {0, 0, 1});
}
}  // namespace

TEST(TransformConverters, WritesTranslationRotationAndScaleOnlyWhenScaled) {
  CqvpTransform plain;
  writeTransformElement(QvTransform(rotationZ(0.3), {1, 2, 3}), &plain);
  ASSERT_NE(plain.T, nullptr);
  ASSERT_NE(plain.R, nullptr);
  EXPECT_EQ(plain.S, nullptr);
  EXPECT_EQ(plain.getChildCount(), 2);
  EXPECT_DOUBLE_EQ(plain.T->z, 3);
  EXPECT_NEAR(plain.R->xy, -std::sin(0.3), 1e-15);

  QvRotationMatrix r = rotationZ(0.7);
  // Doubling all nine entries makes each row 2 long, so the writer should find a scale of 2 on
  // every axis and divide it out of the rotation.
  QvRotationMatrix scaledBy2 = r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) scaledBy2(i, j) *= 2;
  CqvpTransform scaled;
  writeTransformElement(QvTransform(scaledBy2, {0, 0, 0}), &scaled);
  ASSERT_NE(scaled.S, nullptr);
  EXPECT_NEAR(scaled.S->x, 2, 1e-12);
  EXPECT_NEAR(scaled.S->y, 2, 1e-12);
  EXPECT_NEAR(scaled.S->z, 2, 1e-12);
  EXPECT_NEAR(scaled.R->xx, std::cos(0.7), 1e-12);  // orthonormal rows

  QvTransform back;
  readTransformElement(&scaled, back);
  EXPECT_TRUE(back.getRotation().isEqualTo(scaledBy2, 1e-12));
  // Reuses the transform that still holds the doubled matrix: an element without a scale must not
  // leave the old one behind.
  readTransformElement(&plain, back);
  EXPECT_TRUE(back.getRotation().isEqualTo(rotationZ(0.3), 1e-12));
  EXPECT_DOUBLE_EQ(back.getTranslation().y, 2);
}

TEST(TransformConverters, MissingPartsReadAsIdentity) {
  // A transform far from identity, set again before the second read, shows that reading resets the
  // target instead of leaving it alone.
  QvTransform t(rotationZ(1), {5, 5, 5});
  readTransformElement(nullptr, t);
  EXPECT_TRUE(t.isIdentity());
  CqvpTransform empty;
  t = QvTransform(rotationZ(1), {5, 5, 5});
  readTransformElement(&empty, t);
  EXPECT_TRUE(t.isIdentity());
  // Scale factors within 1e-5 of 1 are ignored.
  CqvpTransform nearOne;
  CqvpScaling* s = nearOne.addScaling();
  s->x = 1 + 5e-6;
  readTransformElement(&nearOne, t);
  EXPECT_TRUE(t.isIdentity());
}

// Both directions share the tolerance: 1 + 5e-6 is no scale, 1 + 2e-5 is one.
TEST(TransformConverters, ScaleToleranceBoundary) {
  struct Case {
    double factor;
    bool applied;
  } cases[] = {{1 + 5e-6, false}, {1 - 5e-6, false}, {1 + 2e-5, true}, {1 - 2e-5, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.factor);
    CqvpTransform element;
    CqvpScaling* s = element.addScaling();
    // With no rotation in the element, the diagonal of the result is the scale factor itself.
    s->x = s->y = s->z = c.factor;
    QvTransform read;
    readTransformElement(&element, read);
    // The limit of 1e-15 is far below the 5e-6 deviation, so a small scale that was applied after
    // all would fail here.
    EXPECT_NEAR(read.getRotation()(0, 0), c.applied ? c.factor : 1.0, 1e-15);
    EXPECT_NEAR(read.getRotation()(2, 2), c.applied ? c.factor : 1.0, 1e-15);

    QvRotationMatrix m;
    for (int i = 0; i < 3; ++i) m(i, i) = c.factor;
    CqvpTransform written;
    writeTransformElement(QvTransform(m, {0, 0, 0}), &written);
    EXPECT_EQ(written.S != nullptr, c.applied);
    if (written.S != nullptr) EXPECT_NEAR(written.S->y, c.factor, 1e-15);
  }
}
