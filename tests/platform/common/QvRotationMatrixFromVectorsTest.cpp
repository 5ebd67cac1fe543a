#include <gtest/gtest.h>

#include <cmath>
#include <Eigen/Dense>

#include "platform/common/QvRotationMatrix.h"

using Korveth::Nexmora::Foundation::QvRotationMatrix;
using V = Korveth::Nexmora::Foundation::QvVector3T<double>;

namespace {

Eigen::Matrix3d toEigen(const QvRotationMatrix& r) {
  Eigen::Matrix3d m;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m(i, j) = r(i, j);
  return m;
}

}  // namespace

TEST(QvRotationMatrixFromVectorsTest, ArgumentsAreColumns) {
  // A frame rotated 30 degrees about z and tilted: R * x = a, R * z = b.
  const double c = std::cos(0.5), s = std::sin(0.5);
  const V a{c, s, 0};
  const V b{0, 0, 1};
  const V y = b.cross(a);
  const QvRotationMatrix r = QvRotationMatrix::createFromVectors(a, y, b);
  const V rx = r * V{1, 0, 0};
  const V rz = r * V{0, 0, 1};
  EXPECT_DOUBLE_EQ(rx.x, a.x);
  EXPECT_DOUBLE_EQ(rx.y, a.y);
  EXPECT_DOUBLE_EQ(rz.z, 1.0);
  // b x a is the y column, and the frame is right-handed.
  const Eigen::Matrix3d m = toEigen(r);
  EXPECT_NEAR(m.determinant(), 1.0, 1e-12);
  EXPECT_TRUE((m.transpose() * m).isApprox(Eigen::Matrix3d::Identity(), 1e-12));
  // Taking the columns back gives the inputs: the reader's inverse.
  EXPECT_EQ(r.column(0), a);
  EXPECT_EQ(r.column(2), b);
}

TEST(QvRotationMatrixFromVectorsTest, OrthonormalizeKeepsXAndMakesARotation) {
  struct Case {
    V a, b;
  };
  const Case cases[] = {
      {{2, 0, 0}, {0.1, 0, 3}},  // scaled, slightly skewed
      {{1, 1, 0}, {0, 1, 1}},    // skewed
      {{0, 0, 0}, {0, 0, 1}},    // no x direction
      {{1, 0, 0}, {5, 0, 0}},    // z along x
      {{0, 0, 1}, {0, 0, 0}},    // no z direction
      {{NAN, 0, 0}, {0, 0, 1}},  // not finite
  };
  for (const Case& k : cases) {
    QvRotationMatrix r = QvRotationMatrix::createFromVectors(k.a, k.b.cross(k.a), k.b);
    r.orthonormalize();
    const Eigen::Matrix3d m = toEigen(r);
    EXPECT_TRUE(m.allFinite());
    EXPECT_NEAR(m.determinant(), 1.0, 1e-12);
    EXPECT_TRUE((m.transpose() * m).isApprox(Eigen::Matrix3d::Identity(), 1e-12));
    const double la = k.a.length();
    if (std::isfinite(la) && la > 0) {
      const Eigen::Vector3d x = m.col(0);
      EXPECT_NEAR(x.dot(Eigen::Vector3d(k.a.x, k.a.y, k.a.z) / la), 1.0, 1e-12);
    }
  }
}
