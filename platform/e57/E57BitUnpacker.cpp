/*
 * Turns packed bit fields into arrays of field values in two steps. The unpacker cuts each span of
 * bytes into raw 64-bit values and remembers, between calls, either the start of a value cut off
 * by the span's end or the bits already used in a byte to be passed again. The conversion
 * functions then apply the stream's type, minimum, scale and offset to those raw values. Spans
 * must therefore be fed in stream order, each call starting where `consumed` left off.
 */
#include "platform/e57/E57BitUnpacker.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace Korveth::Nexmora::E57::detail {

static_assert(std::endian::native == std::endian::little, "the fast paths load little-endian words directly");

namespace {

// Shifting a 64-bit value by 64 is undefined, so full width has its own case.
constexpr uint64_t maskOf(unsigned bits) noexcept { return bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1; }

// `bits` (0..64) bits from bit `position` of the bytes; the caller has checked
// they lie inside them.
uint64_t extractBits(const uint8_t* data, uint64_t position, unsigned bits) noexcept {
  // Reads nothing for zero bits, as `position` may then be just past the last byte.
  if (bits == 0) return 0;
  const uint8_t* p = data + position / 8;
  const unsigned shift = static_cast<unsigned>(position % 8);
  const unsigned bytes = (shift + bits + 7) / 8;  // at most 9
  uint64_t low = 0;
  const unsigned lowBytes = std::min(bytes, 8u);
  for (unsigned i = 0; i < lowBytes; ++i) low |= uint64_t{p[i]} << (8 * i);
  uint64_t value = low >> shift;
  // A 64-bit value at shift 7 touches nine bytes: the first eight give its low 57 bits, the ninth
  // the top 7.
  if (bytes == 9 && shift > 0) value |= uint64_t{p[8]} << (64 - shift);
  return value & maskOf(bits);
}

// Copies whole values only and leaves a partial one at the end to the caller; memcpy makes any
// address acceptable.
template <typename T>
size_t loadAligned(const uint8_t* data, size_t available, uint64_t* out, size_t count) noexcept {
  const size_t n = std::min(count, available / sizeof(T));
  for (size_t i = 0; i < n; ++i) {
    T v;
    std::memcpy(&v, data + i * sizeof(T), sizeof(T));
    out[i] = v;
  }
  return n;
}

uint8_t toByte(double v) noexcept {
  // The negated comparison also sends NaN to 0.
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return static_cast<uint8_t>(std::lround(v));
}

// Saturates just inside the int64 range (about 9.22e18), where llround would have no defined
// result; NaN gives 0.
int64_t toInt64(double v) noexcept {
  if (!(v > -9.2e18)) return v != v ? 0 : INT64_MIN;
  if (v >= 9.2e18) return INT64_MAX;
  return std::llround(v);
}

int64_t integerOf(const StreamSpec& spec, uint64_t raw) noexcept {
  // Added as unsigned, so a large raw value wraps instead of overflowing: minimum -5 and raw 7
  // give 2.
  return static_cast<int64_t>(static_cast<uint64_t>(spec.minimum) + raw);
}

double floatOf(const StreamSpec& spec, uint64_t raw) noexcept {
  if (spec.type == StreamType::Float32) return static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(raw)));
  return std::bit_cast<double>(raw);
}

// Plain integers bypass double, which keeps int64 output exact beyond 2^53; the other types go
// through `fromDouble`.
template <typename T, typename FromInteger, typename FromDouble>
void convertAll(const StreamSpec& spec, const uint64_t* raw, size_t count, T* out, FromInteger fromInteger,
                FromDouble fromDouble) noexcept {
  switch (spec.type) {
    case StreamType::Integer:
      for (size_t i = 0; i < count; ++i) out[i] = fromInteger(integerOf(spec, raw[i]));
      break;
    case StreamType::ScaledInteger: {
      const double scale = spec.scale;
      const double offset = spec.offset;
      for (size_t i = 0; i < count; ++i)
        out[i] = fromDouble(static_cast<double>(integerOf(spec, raw[i])) * scale + offset);
      break;
    }
    case StreamType::Float32:
      for (size_t i = 0; i < count; ++i)
        out[i] = fromDouble(static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(raw[i]))));
      break;
    case StreamType::Float64:
      for (size_t i = 0; i < count; ++i) out[i] = fromDouble(floatOf(spec, raw[i]));
      break;
  }
}

}  // namespace

BitUnpacker::BitUnpacker(unsigned bits, unsigned startBit) noexcept
    : bits_(bits), mask_(maskOf(bits)), skipBits_(startBit) {}

size_t BitUnpacker::unpack(const uint8_t* data, size_t size, uint64_t* out, size_t count, size_t& consumed) noexcept {
  const unsigned w = bits_;
  const uint64_t total = uint64_t{size} * 8;
  uint64_t position = skipBits_;
  skipBits_ = 0;
  size_t n = 0;
  if (carryBits_ > 0) {
    // The carry only holds bits after a span was used up, so this span
    // starts on a byte boundary.
    const unsigned need = w - carryBits_;
    // The span is too short to complete the value, so it all joins the carry; 0 is returned
    // although bytes were consumed.
    if (total < need) {
      carry_ |= extractBits(data, 0, static_cast<unsigned>(total)) << carryBits_;
      carryBits_ += static_cast<unsigned>(total);
      consumed = size;
      return 0;
    }
    out[n++] = carry_ | (extractBits(data, 0, need) << carryBits_);
    carry_ = 0;
    carryBits_ = 0;
    position = need;
  }
  // Whole-byte widths without a case here, such as 24, leave k at 0 and fall through to the loops
  // below.
  if (w % 8 == 0 && position % 8 == 0 && n < count) {
    const uint8_t* p = data + position / 8;
    const size_t available = size - static_cast<size_t>(position / 8);
    size_t k = 0;
    switch (w) {
      case 8: k = loadAligned<uint8_t>(p, available, out + n, count - n); break;
      case 16: k = loadAligned<uint16_t>(p, available, out + n, count - n); break;
      case 32: k = loadAligned<uint32_t>(p, available, out + n, count - n); break;
      case 64: k = loadAligned<uint64_t>(p, available, out + n, count - n); break;
      default: break;
    }
    n += k;
    position += uint64_t{k} * w;
  }
  // 57 bits plus at most 7 bits before them just fill the 64-bit word.
  if (w <= 57) {
    // One unaligned 64-bit load holds a value and the bits before it in its
    // first byte.
    const uint64_t mask = mask_;
    while (n < count && position / 8 + 8 <= size) {
      uint64_t word;
      std::memcpy(&word, data + position / 8, 8);
      out[n++] = (word >> (position % 8)) & mask;
      position += w;
    }
  }
  // Takes the last values, too near the end for an eight-byte load, and the widths from 58 up.
  while (n < count && total - position >= w) {
    out[n++] = extractBits(data, position, w);
    position += w;
  }
  if (n < count) {
    // The span ends inside a value: keep its first bits.
    carryBits_ = static_cast<unsigned>(total - position);
    carry_ = extractBits(data, position, carryBits_);
    consumed = size;
    return n;
  }
  // Stopping after one 12-bit value consumes one byte and skips 4 bits of the next, which the
  // caller passes again.
  consumed = static_cast<size_t>(position / 8);
  skipBits_ = static_cast<unsigned>(position % 8);
  return n;
}

void convertValues(const StreamSpec& spec, const uint64_t* raw, size_t count, double* out) noexcept {
  convertAll(
      spec, raw, count, out, [](int64_t v) { return static_cast<double>(v); }, [](double v) { return v; });
}

// Out-of-range values clamp to 0..255 rather than wrap.
void convertValues(const StreamSpec& spec, const uint64_t* raw, size_t count, uint8_t* out) noexcept {
  convertAll(
      spec, raw, count, out, [](int64_t v) { return static_cast<uint8_t>(v < 0     ? 0
                                                                         : v > 255 ? 255
                                                                                   : v); },
      [](double v) { return toByte(v); });
}

void convertValues(const StreamSpec& spec, const uint64_t* raw, size_t count, int64_t* out) noexcept {
  convertAll(
      spec, raw, count, out, [](int64_t v) { return v; }, [](double v) { return toInt64(v); });
}

}  // namespace Korveth::Nexmora::E57::detail
