/*
 * Checks the conversion from Euler angles and scale to a matrix against Eigen, and then the way
 * back from matrix to angles. The forward test compares entries directly. The inverse tests
 * compare angles only where they are unique; elsewhere they rebuild a matrix from the returned
 * angles, because different angles can describe one rotation. The random generators have fixed
 * seeds, so the index printed by a failed assertion leads back to the same case.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <Eigen/Geometry>
#include <numbers>
#include <random>

#include "platform/common/QvRotationMatrix.h"

using namespace Korveth::Nexmora::Foundation;

namespace {

using V3 = QvVector3T<double>;
constexpr double kPi = std::numbers::pi;

// The same composition built by Eigen from axis rotations.
Eigen::Matrix3d eigenMatrix(const V3& euler, const V3& scale) {
  const Eigen::Matrix3d r =
      (Eigen::AngleAxisd(euler.z, Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(euler.y, Eigen::Vector3d::UnitY()) *
       Eigen::AngleAxisd(euler.x, Eigen::Vector3d::UnitX()))
          .toRotationMatrix();
  // Scaling on the right multiplies column i by scale i and leaves its direction alone, so the
  // length of each column is its scale.
  return r * Eigen::Vector3d(scale.x, scale.y, scale.z).asDiagonal();
}

double maxDifference(const QvRotationMatrix& a, const Eigen::Matrix3d& b) {
  double worst = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) worst = std::max(worst, std::fabs(a(i, j) - b(i, j)));
  return worst;
}

TEST(QvRotationMatrixEuler, MatchesEigenAxisComposition) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> angle(-2 * kPi, 2 * kPi), scale(0.1, 10.0);
  for (int i = 0; i < 2000; ++i) {
    const V3 e(angle(rng), angle(rng), angle(rng));
    const V3 s = i % 2 ? V3(1, 1, 1) : V3(scale(rng), scale(rng), scale(rng));
    const QvRotationMatrix m(e, s);
    ASSERT_LT(maxDifference(m, eigenMatrix(e, s)), 1e-13) << i;
    const V3 got = m.getScale();
    // The tolerance is relative, since rounding in a length grows with the length: 1e-11 for a
    // scale of 10, 1e-13 for 0.1.
    EXPECT_NEAR(got.x, s.x, 1e-12 * s.x);
    EXPECT_NEAR(got.y, s.y, 1e-12 * s.y);
    EXPECT_NEAR(got.z, s.z, 1e-12 * s.z);
  }
  // A single axis each, against the right-handed textbook forms.
  const QvRotationMatrix z(V3(0, 0, kPi / 2), V3(1, 1, 1));
  const V3 xAxis = z * V3(1, 0, 0);
  EXPECT_NEAR(xAxis.y, 1.0, 1e-15);
  const QvRotationMatrix y(V3(0, kPi / 2, 0), V3(1, 1, 1));
  EXPECT_NEAR((y * V3(0, 0, 1)).x, 1.0, 1e-15);
  const QvRotationMatrix x(V3(kPi / 2, 0, 0), V3(1, 1, 1));
  EXPECT_NEAR((x * V3(0, 1, 0)).z, 1.0, 1e-15);
  // x acts first: Rz(90) * Rx(90) takes y to z and keeps it there.
  const QvRotationMatrix xz(V3(kPi / 2, 0, kPi / 2), V3(1, 1, 1));
  // The order matters: with Rz first, y would go to -x, which Rx leaves in place, and z would be 0
  // instead of 1.
  EXPECT_NEAR((xz * V3(0, 1, 0)).z, 1.0, 1e-15);
}

// Angles inside the principal ranges come back as given; any matrix (scaled,
// near or at the gimbal lock) is rebuilt from its angles and column scale.
TEST(QvRotationMatrixEuler, ToEulerAngleInvertsTheConstructor) {
  struct Case {
    V3 euler;
    V3 scale;
  };
  const Case exact[] = {
      {{0, 0, 0}, {1, 1, 1}},   {{0.1, -0.2, 0.3}, {1, 1, 1}},     {{-3.0, 1.5, 3.1}, {1, 1, 1}},
      {{kPi, 0, 0}, {1, 1, 1}}, {{0.7, -1.5707, -2.5}, {2, 3, 4}}, {{1.0, 0.4, -1.0}, {0.001, 1000, 1}},
  };
  for (const Case& c : exact) {
    SCOPED_TRACE(testing::Message() << c.euler.x << " " << c.euler.y << " " << c.euler.z);
    const V3 back = QvRotationMatrix(c.euler, c.scale).toEulerAngle();
    // The bound on x is looser to leave room for rounding near the lock, where cos(-1.5707) is
    // only about 1e-4.
    EXPECT_NEAR(back.x, c.euler.x, 1e-9);
    EXPECT_NEAR(back.y, c.euler.y, 1e-12);
    EXPECT_NEAR(back.z, c.euler.z, 1e-12);
  }

  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> angle(-4 * kPi, 4 * kPi), scale(0.01, 100.0), tiny(-1e-7, 1e-7);
  for (int i = 0; i < 5000; ++i) {
    V3 e(angle(rng), angle(rng), angle(rng));
    if (i % 4 == 1) e.y = kPi / 2 + tiny(rng);  // close to the lock
    if (i % 4 == 2) e.y = -kPi / 2 + tiny(rng);
    // Indexes 3, 19, ... sit at +pi/2 and 11, 27, ... at -pi/2; those with remainder 7 modulo 8,
    // and multiples of 4, keep a random y.
    if (i % 8 == 3) e.y = (i % 16 == 3) ? kPi / 2 : -kPi / 2;  // at it
    const V3 s = i % 3 ? V3(1, 1, 1) : V3(scale(rng), scale(rng), scale(rng));
    const QvRotationMatrix m(e, s);
    const V3 back = m.toEulerAngle();
    ASSERT_GE(back.y, -kPi / 2);
    ASSERT_LE(back.y, kPi / 2);
    ASSERT_LE(std::fabs(back.x), kPi);
    ASSERT_LE(std::fabs(back.z), kPi);
    const double tolerance = 1e-12 * std::max({s.x, s.y, s.z});
    // The angles may differ from e by whole turns or an equivalent triple, so the matrices are
    // compared, within 1e-10 for a scale of 100.
    ASSERT_LT(maxDifference(QvRotationMatrix(back, s), eigenMatrix(e, s)), tolerance) << i;
  }
}

TEST(QvRotationMatrixEuler, GimbalLockPutsTheRotationIntoRz) {
  for (double sign : {1.0, -1.0}) {
    for (double rx : {0.0, 0.5, -2.0, 3.0}) {
      const double rz = 0.25;
      const QvRotationMatrix m(V3(rx, sign * kPi / 2, rz), V3(1, 1, 1));
      const V3 back = m.toEulerAngle();
      EXPECT_EQ(back.x, 0.0);
      EXPECT_NEAR(back.y, sign * kPi / 2, 1e-12);
      // Rz(c) Ry(+pi/2) Rx(a) = Rz(c - a) Ry(+pi/2); with -pi/2 it is c + a.
      const double expected = std::remainder(rz - sign * rx, 2 * kPi);
      // The difference is wrapped too, because a result near -pi and an expected value near +pi
      // are the same angle.
      EXPECT_NEAR(std::remainder(back.z - expected, 2 * kPi), 0.0, 1e-12);
    }
  }
  // The identity and non-finite-free degenerate input.
  EXPECT_EQ(QvRotationMatrix().toEulerAngle(), V3(0, 0, 0));
  // Zero scale leaves no column direction to read, so only finite angles are required.
  const V3 zero = QvRotationMatrix(V3(0, 0, 0), V3(0, 0, 0)).toEulerAngle();
  EXPECT_TRUE(std::isfinite(zero.x) && std::isfinite(zero.y) && std::isfinite(zero.z));
}

}  // namespace
