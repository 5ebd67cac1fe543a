/*
 * Checks the packing of a direction into a 16-bit code and back. Known directions must give exact
 * codes, all codes must decode to unit vectors that encode back to the same direction, and a grid
 * over the sphere bounds the angular error. The last two tests measure that error with
 * angleBetween, so its precision limits what they can detect.
 */
#include "platform/common/NormalUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

using namespace Korveth::Nexmora::Foundation;

namespace {

using N = QvVector3T<float>;

// atan2 of cross and dot products: accurate for small angles, unlike acos.
double angleBetween(const N& a, const N& b) {
  const double ax = a.x, ay = a.y, az = a.z, bx = b.x, by = b.y, bz = b.z;
  const double cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
  return std::atan2(std::sqrt(cx * cx + cy * cy + cz * cz), ax * bx + ay * by + az * bz);
}

TEST(NormalUtils, FixedCodes) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    N normal;
    uint16_t index;
  };
  // The high byte holds u and the low byte v, each as 128 + 127 * value. (1, 1, 0) gives u = v =
  // 0.5, so 63.5 rounds to 64 and the byte is 192, or 0xC0; (-2, -2, 0) gives 128 - 64 = 0x40.
  // Zero and non-finite input falls back to the code for up.
  const Case cases[] = {
      {{0, 0, 0}, 0x8080},   {{0, 0, 1}, 0x8080},    {{0, 0, 5}, 0x8080},   {{0, 0, -1}, 0xFFFF}, {{1, 0, 0}, 0xFF80},
      {{-1, 0, 0}, 0x0180},  {{0, 1, 0}, 0x80FF},    {{0, -1, 0}, 0x8001},  {{1, 1, 0}, 0xC0C0},  {{nan, 0, 1}, 0x8080},
      {{inf, 0, 0}, 0x8080}, {{0, -inf, 1}, 0x8080}, {{-2, -2, 0}, 0x4040},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.normal.x << ", " << c.normal.y << ", " << c.normal.z);
    EXPECT_EQ(NormalUtils::indexForNormal(c.normal), c.index);
  }
  EXPECT_EQ(NormalUtils::normalForIndex(0x8080), N(0, 0, 1));
  EXPECT_EQ(NormalUtils::normalForIndex(NormalUtils::kUpIndex), N(0, 0, 1));
  const N down = NormalUtils::normalForIndex(0xFFFF);
  EXPECT_NEAR(down.z, -1.0f, 1e-6f);
  const N east = NormalUtils::normalForIndex(0xFF80);
  EXPECT_NEAR(east.x, 1.0f, 1e-6f);
}

// Every one of the 65,536 codes decodes to a unit vector whose code decodes to
// the same direction (the codes of the folded edges name the same directions).
TEST(NormalUtils, EveryCodeDecodesToAUnitVectorThatEncodesBack) {
  int mismatches = 0;
  // The counter is wider than the code, since a 16-bit one would wrap after 0xFFFF and never end
  // the loop.
  for (uint32_t i = 0; i <= 0xFFFF; ++i) {
    const N n = NormalUtils::normalForIndex(static_cast<uint16_t>(i));
    ASSERT_NEAR(n.length(), 1.0f, 1e-6f) << std::hex << i;
    const uint16_t again = NormalUtils::indexForNormal(n);
    if (angleBetween(NormalUtils::normalForIndex(again), n) > 1e-5) ++mismatches;
    // Codes with bytes 0x01..0xFF are exact fixed points.
    const bool edgeByte = (i >> 8) == 0 || (i & 0xFF) == 0;
    // The casts to int let bytes below 128 become negative. Byte 1 gives -1 and byte 255 gives 1,
    // but byte 0 gives -128/127, outside the range, so such a code cannot come back unchanged.
    const double u = (static_cast<int>(i >> 8) - 128) / 127.0, v = (static_cast<int>(i & 0xFF) - 128) / 127.0;
    // On the outer edge of the lower half, mirrored codes share a direction: 0xFFC0 and 0xFF40
    // have u = 1 and v = 64/127 or -64/127. Only the direction is compared for these.
    const bool foldedEdge = std::fabs(u) + std::fabs(v) > 1.0 && (std::fabs(u) == 1.0 || std::fabs(v) == 1.0);
    if (!edgeByte && !foldedEdge) {
      EXPECT_EQ(again, i) << std::hex << i;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Directions over the whole sphere come back within the angular step of 8 bits.
TEST(NormalUtils, SphereRoundTripError) {
  double worst = 0.0;
  const int rings = 181, perRing = 360;
  for (int r = 0; r < rings; ++r) {
    // Dividing by rings - 1 gives steps of one degree and includes both poles.
    const double polar = std::numbers::pi * r / (rings - 1);
    for (int k = 0; k < perRing; ++k) {
      const double azimuth = 2.0 * std::numbers::pi * k / perRing;
      const N n(static_cast<float>(std::sin(polar) * std::cos(azimuth)),
                static_cast<float>(std::sin(polar) * std::sin(azimuth)), static_cast<float>(std::cos(polar)));
      const N scaled = n * 3.5f;
      const uint16_t code = NormalUtils::indexForNormal(n);
      EXPECT_EQ(NormalUtils::indexForNormal(scaled), code) << "length does not matter";
      worst = std::max(worst, angleBetween(NormalUtils::normalForIndex(code), n));
    }
  }
  EXPECT_LT(worst * 180.0 / std::numbers::pi, 1.0);
  EXPECT_GT(worst * 180.0 / std::numbers::pi, 0.05) << "the sample reaches between codes";
}

}  // namespace
