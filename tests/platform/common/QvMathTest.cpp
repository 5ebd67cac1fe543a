// Angles between vectors (full precision near 0 and pi, zero vectors),
// parallelism under a sine tolerance, and tolerant equality.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "platform/common/QvMath.h"

using Korveth::Nexmora::Foundation::QvMath;
using V = Korveth::Nexmora::Foundation::QvVector3T<double>;

TEST(QvMath, AngleBetween) {
  const double pi = std::numbers::pi;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // In the last row, 1e-300 squared would become 0 and 1e200 squared infinity, so the expected
  // angles require scaling or an equally careful method.
  const struct {
    V a, b;
    double angle;
  } cases[] = {
      {{1, 0, 0}, {1, 0, 0}, 0.0},          {{1, 0, 0}, {-3, 0, 0}, pi},       {{1, 0, 0}, {0, 2, 0}, pi / 2},
      {{1, 1, 0}, {0, 0, 5}, pi / 2},       {{1, 0, 0}, {1, 1, 0}, pi / 4},    {{1, 0, 0}, {-1, 1, 0}, 3 * pi / 4},
      // Tiny angles keep their value (an arc cosine would give 0).
      {{1, 0, 0}, {1, 1e-9, 0}, 1e-9},      {{1, 0, 0}, {-1, 1e-9, 0}, pi - 1e-9},
      // A zero or non-finite vector gives 0.
      {{0, 0, 0}, {1, 2, 3}, 0.0},          {{1, 2, 3}, {0, 0, 0}, 0.0},       {{nan, 0, 0}, {1, 0, 0}, 0.0},
      // Products that would underflow or overflow.
      {{1e-300, 0, 0}, {0, 1e-300, 0}, pi / 2}, {{1e200, 0, 0}, {1e200, 1e200, 0}, pi / 4},
  };
  for (const auto& c : cases) {
    const double got = QvMath::angleBetween(c.a, c.b);
    // The tolerance is about 1e-15 near zero, small enough to confirm the 1e-9 angle, and grows to
    // about 4e-15 at pi.
    EXPECT_NEAR(got, c.angle, 1e-15 * (1 + c.angle)) << c.a.x << " " << c.b.x << " " << c.b.y;
    EXPECT_GE(got, 0.0);
    EXPECT_LE(got, pi);
    // Swapping the arguments must give the identical double, not just a close one.
    EXPECT_EQ(got, QvMath::angleBetween(c.b, c.a));
  }
}

TEST(QvMath, AreParallelAndEquals) {
  const double tol = std::cos(89.0 * std::numbers::pi / 180.0);  // sin(1 degree)
  // Returns a unit vector in the xz plane, turned from the z axis by the given angle.
  auto tilted = [](double degrees) {
    const double t = degrees * std::numbers::pi / 180.0;
    return V{std::sin(t), 0, std::cos(t)};
  };
  // Opposite directions count as parallel, so 179.01 degrees is 0.99 from the axis and passes
  // while 1.01 fails. A zero vector is parallel to everything, but NaN to nothing. The tolerance
  // is independent of length, as the pair scaled by 1e-6 shows.
  const struct {
    V a, b;
    bool parallel;
  } cases[] = {
      {{0, 0, 1}, {0, 0, 1}, true},  {{0, 0, 1}, {0, 0, -4}, true}, {{0, 0, 1}, tilted(0.99), true},
      {{0, 0, 1}, tilted(179.01), true}, {{0, 0, 1}, tilted(1.01), false}, {{0, 0, 1}, tilted(90), false},
      {{0, 0, 0}, {1, 2, 3}, true},  {{0, 0, 2}, tilted(0.99) * 1e-6, true},
      {{std::numeric_limits<double>::quiet_NaN(), 0, 1}, {0, 0, 1}, false},
      // Products that would underflow or overflow.
      {{1e-300, 0, 0}, {0, 1e-300, 0}, false}, {{1e200, 0, 0}, {-1e200, 0, 0}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QvMath::areParallel(c.a, c.b, tol), c.parallel) << c.b.x << " " << c.b.z;
    EXPECT_EQ(QvMath::areParallel(c.b, c.a, tol), c.parallel);
  }
  EXPECT_TRUE(QvMath::equals(1.0, 1.0 + 1e-11, 1e-10));
  // Equal values pass even with zero tolerance, so the limit is inclusive.
  EXPECT_TRUE(QvMath::equals(-2.0, -2.0, 0.0));
  EXPECT_FALSE(QvMath::equals(1.0, 1.0 + 2e-10, 1e-10));
  EXPECT_FALSE(QvMath::equals(std::numeric_limits<double>::quiet_NaN(), 0.0, 1.0));
}
