// Quaternion rotations against Eigen's, and the two projections on points
// whose clip coordinates are known.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <random>

#include "platform/common/QvProjection.h"
#include "platform/common/QvQuaternion.h"

using namespace Korveth::Nexmora::Foundation;

TEST(Quaternion, RotationMatchesEigenAlsoWhenNotNormalised) {
  // The fixed seed repeats the same 200 cases on every run.
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  for (int i = 0; i < 200; ++i) {
    const QvQuaternion q(u(rng), u(rng), u(rng), u(rng));
    // Components are read by name, so the order in which the random arguments were evaluated does
    // not matter. Eigen takes w first and expects a unit quaternion for its matrix, hence the
    // normalisation on its side only.
    const Eigen::Quaterniond e = Eigen::Quaterniond(q.w, q.x, q.y, q.z).normalized();
    const Eigen::Matrix3d m = e.toRotationMatrix();
    const QvRotationMatrix r = q.toRotationMatrix();
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) EXPECT_NEAR(r.m[a][b], m(a, b), 1e-12) << i;
    const QvVector3T<double> v{u(rng), u(rng), u(rng)};
    const Eigen::Vector3d ev = e * Eigen::Vector3d(v.x, v.y, v.z);
    const QvVector3T<double> rv = q.rotate(v);
    EXPECT_NEAR(rv.x, ev.x(), 1e-12);
    EXPECT_NEAR(rv.y, ev.y(), 1e-12);
    EXPECT_NEAR(rv.z, ev.z(), 1e-12);
  }
  // The zero quaternion and NaN rotate nothing; the default is the identity.
  EXPECT_EQ(QvQuaternion(0, 0, 0, 0).rotate({1, 2, 3}), QvVector3T<double>(1, 2, 3));
  EXPECT_EQ(QvQuaternion(NAN, 0, 0, 0).rotate({1, 2, 3}), QvVector3T<double>(1, 2, 3));
  EXPECT_EQ(QvQuaternion().rotate({1, 2, 3}), QvVector3T<double>(1, 2, 3));
  // The axis has length 2, so this also checks that its length does not alter the angle, which is
  // in radians.
  const QvQuaternion quarter = QvQuaternion::fromAxisAngle({0, 0, 2}, M_PI / 2);
  const QvVector3T<double> x = quarter.rotate({1, 0, 0});
  EXPECT_NEAR(x.x, 0, 1e-15);
  EXPECT_NEAR(x.y, 1, 1e-15);
  // Two quarter turns make a half turn, taking (1, 0, 0) to (-1, 0, 0).
  const QvVector3T<double> twice = (quarter * quarter).rotate({1, 0, 0});
  EXPECT_NEAR(twice.x, -1, 1e-15);
}

TEST(Projection, PerspectiveAndOrthographicMapTheirVolumeToTheUnitCube) {
  // The arguments are the vertical angle in degrees, width over height, near and far distance. The
  // camera looks along -z: at depth 10 the top edge is y = 10 * t and the left edge x = -1.5 * 10
  // * t = -15 * t.
  const QvProjection p = QvProjection::perspective(60.0, 1.5, 0.5, 50.0);
  const double t = std::tan(M_PI / 6);  // half height per unit of depth
  struct Case {
    QvVector3T<double> camera;
    QvVector3T<double> ndc;
  } cases[] = {
      {{0, 0, -0.5}, {0, 0, -1}},
      {{0, 0, -50}, {0, 0, 1}},
      {{0, 10 * t, -10}, {0, 1, 0}},
      {{-15 * t, 0, -10}, {-1, 0, 0}},
  };
  for (const auto& c : cases) {
    const QvVector4T<double> q = p * QvVector4T<double>{c.camera.x, c.camera.y, c.camera.z, 1.0};
    EXPECT_NEAR(q.x / q.w, c.ndc.x, 1e-12);
    EXPECT_NEAR(q.y / q.w, c.ndc.y, 1e-12);
    // A zero here means that depth is not checked: at depth 10 it is about 0.92, as perspective
    // depth is not linear.
    if (c.ndc.z != 0) EXPECT_NEAR(q.z / q.w, c.ndc.z, 1e-12);
  }
  const QvProjection o = QvProjection::orthographic(-4, 2, -1, 3, 1, 11);
  // This is the left, top, near corner; the next point is the opposite one. Both lie at negative z
  // because near and far are distances.
  const QvVector4T<double> a = o * QvVector4T<double>{-4, 3, -1, 1};
  EXPECT_NEAR(a.x, -1, 1e-15);
  EXPECT_NEAR(a.y, 1, 1e-15);
  EXPECT_NEAR(a.z, -1, 1e-15);
  EXPECT_EQ(a.w, 1);
  const QvVector4T<double> b = o * QvVector4T<double>{2, -1, -11, 1};
  EXPECT_NEAR(b.x, 1, 1e-15);
  EXPECT_NEAR(b.y, -1, 1e-15);
  EXPECT_NEAR(b.z, 1, 1e-15);
}
