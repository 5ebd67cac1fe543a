#pragma once
// Unaligned reads and writes of plain values in the byte order of the file
// formats (little-endian, the host's order on x86-64).
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace Korveth::Nexmora::Foundation {

template <class T>
inline T loadLittleEndian(const void* at) noexcept {
  static_assert(std::is_trivially_copyable_v<T>);
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

template <class T>
inline void storeLittleEndian(void* at, T value) noexcept {
  static_assert(std::is_trivially_copyable_v<T>);
  std::memcpy(at, &value, sizeof value);
}

}  // namespace Korveth::Nexmora::Foundation
