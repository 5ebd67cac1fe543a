/*
 * Pins down the conventions of three value types with small inputs worked out by hand: the corner
 * order and emptiness of oriented boxes, the default and product of 4x4 matrices, and the pixel
 * layout of images. Each test builds its own values and shares no state.
 */
#include <gtest/gtest.h>

#include "platform/common/QvImageT.h"
#include "platform/common/QvMatrix4x4T.h"
#include "platform/common/QvOrientedBoundingBox.h"

using namespace Korveth::Nexmora::Foundation;

TEST(QvOrientedBoundingBox, ConstructionAndCorners) {
  const QvOrientedBoundingBox empty;
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_TRUE(empty.getTransform().isIdentity());
  EXPECT_TRUE(QvOrientedBoundingBox(QvBox()).isEmpty());
  EXPECT_EQ(QvOrientedBoundingBox(QvBox()), empty);

  const QvOrientedBoundingBox fromBox(QvBox({1, 2, 3}, {2, 4, 6}));
  EXPECT_FALSE(fromBox.isEmpty());
  EXPECT_EQ(fromBox.getSize(), (QvVector3T<double>{1, 2, 3}));
  // The origin is the minimum corner, not the centre, which would be (1.5, 3, 4.5).
  EXPECT_EQ(fromBox.getTransform().getTranslation(), (QvVector3T<double>{1, 2, 3}));
  const auto corners = fromBox.getCorners();
  EXPECT_EQ(corners[0], (QvVector3T<double>{1, 2, 3}));
  EXPECT_EQ(corners[7], (QvVector3T<double>{2, 4, 6}));
  // The bits of a corner index choose the maximum on x, y and z in turn: 5 is binary 101, so x =
  // 2, y = 2, z = 6.
  EXPECT_EQ(corners[5], (QvVector3T<double>{2, 2, 6}));

  // A quarter turn about z places the x edge along y.
  const QvOrientedBoundingBox turned(QvTransform(QvRotationMatrix({0, -1, 0}, {1, 0, 0}, {0, 0, 1}), {0, 0, 0}),
                                     {2, 1, 1});
  EXPECT_EQ(turned.getCorners()[1], (QvVector3T<double>{0, 2, 0}));
  // A box of zero size is a single point and differs from an empty box.
  EXPECT_FALSE(QvOrientedBoundingBox(QvTransform(), {0, 0, 0}).isEmpty());
}

TEST(QvMatrix4x4T, IdentityByDefault) {
  QvMatrix4x4T<double> m;
  EXPECT_TRUE(m.isIdentity());
  m(0, 3) = 5;
  QvMatrix4x4T<double> n;
  n(1, 3) = 2;
  const auto p = m * n;
  EXPECT_EQ(p(0, 3), 5);
  EXPECT_EQ(p(1, 3), 2);
  EXPECT_FALSE(p.isIdentity());
}

TEST(QvImageT, RowMajorPixels) {
  QvImageT<QvGrayT<uint16_t>> image(3, 2, true);
  EXPECT_EQ(image.getWidth(), 3u);
  EXPECT_EQ(image.getHeight(), 2u);
  EXPECT_EQ(image.at(1, 2).value, 0);
  image.at(1, 2).value = 9;
  // Row 1, column 2 of a 3 pixel wide image is element 1 * 3 + 2 = 5.
  EXPECT_EQ(image.data()[5].value, 9);
  EXPECT_EQ(image.row(1)[2].value, 9);
  QvImage rgba(1, 1);
  EXPECT_EQ(rgba.at(0, 0), (QvRGBA{0, 0, 0, 0}));
  EXPECT_TRUE(QvImage().isEmpty());
}
