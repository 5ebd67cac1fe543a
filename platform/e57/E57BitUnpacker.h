#pragma once
// Bit-packed values of one bytestream: each value takes `bits` bits (1..64),
// least significant bit first, packed without gaps across the stream's
// buffers, which lie in successive data packets (a value may straddle two
// buffers). The unpacker is fed the buffers' bytes span by span and carries
// the bits of a straddling value from one span to the next.
#include <cstddef>
#include <cstdint>

#include "platform/e57/E57Description.h"

namespace Korveth::Nexmora::E57::detail {

class BitUnpacker {
 public:
  // `startBit`: the bits of the first span's first byte that belong to
  // earlier values (0..7).
  BitUnpacker(unsigned bits, unsigned startBit) noexcept;

  // Unpacks at most `count` (> 0) values from the `size` (> 0) bytes at
  // `data` into `out`: the number unpacked. `consumed` is set to the bytes
  // used up; the next call starts at the first byte not used up (a value
  // that ends inside a byte leaves that byte for the next call).
  size_t unpack(const uint8_t* data, size_t size, uint64_t* out, size_t count, size_t& consumed) noexcept;

 private:
  unsigned bits_;
  uint64_t mask_;
  uint64_t carry_ = 0;      // the low bits of a value that straddles spans
  unsigned carryBits_ = 0;  // how many (less than bits_)
  unsigned skipBits_ = 0;   // bits of the next span's first byte already used
};

// Raw values to field values (Integer: minimum + raw; ScaledInteger: that
// scaled; Float: the bits as IEEE numbers), into the batch's array types.
void convertValues(const StreamSpec& spec, const uint64_t* raw, size_t count, double* out) noexcept;
void convertValues(const StreamSpec& spec, const uint64_t* raw, size_t count, uint8_t* out) noexcept;
void convertValues(const StreamSpec& spec, const uint64_t* raw, size_t count, int64_t* out) noexcept;

}  // namespace Korveth::Nexmora::E57::detail
