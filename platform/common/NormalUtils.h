#pragma once
// NormalUtils: unit normals in 16 bits by the octahedral mapping. A direction
// is projected onto the octahedron |x| + |y| + |z| = 1, the lower half folded
// over the upper, and the two octahedron coordinates u, v in [-1, 1] are
// stored as one byte each (high byte u, low byte v) with 0x80 meaning 0 and
// steps of 1/127, so codes 0x01..0xFF per byte are used. The zero vector and
// non-finite input encode as 0x8080, which decodes to (0, 0, 1).
#include <cstdint>

#include "platform/common/QvVector3T.h"

namespace Korveth::Nexmora::Foundation {

class NormalUtils {
 public:
  static constexpr uint16_t kUpIndex = 0x8080;

  // Any non-zero length is accepted; only the direction is stored.
  static uint16_t indexForNormal(const QvVector3T<float>& normal) noexcept;
  // A unit vector for every index.
  static QvVector3T<float> normalForIndex(uint16_t index) noexcept;
};

}  // namespace Korveth::Nexmora::Foundation
