#pragma once
// LegacyBox2f: the 24-byte 2-D box of older files: f32 minimum column,
// minimum row, maximum column, maximum row, then 8 zero bytes.
#include <array>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/common/QvBox2D.h"
#include "platform/common/QvByteOrder.h"

namespace Korveth::Nexmora::Foundation {

struct LegacyBox2f {
  static constexpr size_t kSize = 24;

  float minColumn = 0.0f;
  float minRow = 0.0f;
  float maxColumn = 0.0f;
  float maxRow = 0.0f;

  // The box narrowed to f32 (x is the column, y the row). Values beyond the
  // f32 range (the corners of an empty box) become infinities of their sign.
  static LegacyBox2f fromQvBox(const QvBox2D& box) noexcept {
    return {narrow(box.min.x), narrow(box.min.y), narrow(box.max.x), narrow(box.max.y)};
  }
  static float narrow(double v) noexcept {
    if (v > double(FLT_MAX)) return std::numeric_limits<float>::infinity();
    if (v < -double(FLT_MAX)) return -std::numeric_limits<float>::infinity();
    return float(v);
  }

  // The 24 bytes, little-endian.
  std::array<uint8_t, kSize> bytes() const noexcept {
    std::array<uint8_t, kSize> out{};
    storeLittleEndian(out.data() + 0, minColumn);
    storeLittleEndian(out.data() + 4, minRow);
    storeLittleEndian(out.data() + 8, maxColumn);
    storeLittleEndian(out.data() + 12, maxRow);
    return out;
  }
};

}  // namespace Korveth::Nexmora::Foundation
