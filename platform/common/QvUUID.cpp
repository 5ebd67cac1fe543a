#include "platform/common/QvUUID.h"

#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <type_traits>

namespace Korveth::Nexmora::Foundation {

namespace {

std::atomic<bool> simulateRandomFailure{false};

// Fills `out` from the kernel's random source (getrandom, which blocks only
// until the pool is first initialised), or without it from the C++ library's
// device source.
// Returns how many bytes it filled.
size_t randomBytes(uint8_t* out, size_t length) noexcept {
  if (simulateRandomFailure.load(std::memory_order_relaxed)) return 0;
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::getrandom(out + done, length - done, 0);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  if (done == length) return done;
  try {
    std::random_device device;
    for (; done < length; ++done) out[done] = static_cast<uint8_t>(device());
  } catch (...) {
  }
  return done;
}

// Fresh identifiers are made in bulk (a load makes one per annotation it
// reads): each thread keeps a small block of kernel random bytes and hands
// out 16 at a time, so one getrandom call serves 256 identifiers. Bytes are
// never handed out twice. A fork gives the child a copy of the block, so the
// child discards every block its parent filled: the atfork handler moves the
// generation on, and a block of an older generation is thrown away unused.
std::atomic<uint64_t> forkGeneration{0};

void onForkChild() noexcept { forkGeneration.fetch_add(1, std::memory_order_relaxed); }

bool registerForkHandler() noexcept { return ::pthread_atfork(nullptr, nullptr, &onForkChild) == 0; }

struct RandomBlock {
  static constexpr size_t kSize = 4096;
  uint8_t bytes[kSize];
  size_t used = kSize;  // empty
  uint64_t generation = 0;
};

// Fills 16 bytes for an identifier; false when no random source answers.
bool identifierBytes(uint8_t* out) noexcept {
  static const bool forkSafe = registerForkHandler();
  thread_local RandomBlock block;
  if (simulateRandomFailure.load(std::memory_order_relaxed)) return false;
  // Without a fork handler a block could outlive a fork: take bytes directly.
  if (!forkSafe) return randomBytes(out, 16) == 16;
  const uint64_t generation = forkGeneration.load(std::memory_order_relaxed);
  if (block.generation != generation) block.used = RandomBlock::kSize;
  if (block.used + 16 > RandomBlock::kSize) {
    if (randomBytes(block.bytes, RandomBlock::kSize) != RandomBlock::kSize) {
      block.used = RandomBlock::kSize;
      return randomBytes(out, 16) == 16;
    }
    block.used = 0;
    block.generation = generation;
  }
  std::memcpy(out, block.bytes + block.used, 16);
  // What was handed out is not kept.
  std::memset(block.bytes + block.used, 0, 16);
  block.used += 16;
  return true;
}

uint64_t mix64(uint64_t z) noexcept {
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Without any random source: an identifier that is still unique within the
// process. A counter, offset by a per-process seed of times and the process
// id, goes through a bijective mix into the bytes the version and variant
// leave whole (so no two calls share them); the rest mixes the current time.
void fallbackBytes(std::array<uint8_t, 16>& bytes) noexcept {
  static std::atomic<uint64_t> counter{0};
  static const uint64_t seed =
      mix64(uint64_t(std::chrono::system_clock::now().time_since_epoch().count()) ^ (uint64_t(::getpid()) << 32) ^
            uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
  const uint64_t unique = mix64(seed + counter.fetch_add(1, std::memory_order_relaxed));
  const uint64_t rest = mix64(unique ^ uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
  static constexpr int kWhole[8] = {0, 1, 2, 3, 4, 5, 7, 9};
  for (int i = 0; i < 8; ++i) bytes[size_t(kWhole[i])] = uint8_t(unique >> (8 * i));
  static constexpr int kOther[8] = {6, 8, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 8; ++i) bytes[size_t(kOther[i])] = uint8_t(rest >> (8 * i));
}

}  // namespace

void qvUUIDSimulateRandomFailure(bool enabled) noexcept {
  simulateRandomFailure.store(enabled, std::memory_order_relaxed);
}

namespace {

// The value of each hexadecimal digit by its character; kNotHex marks every
// other character below 256, so that one OR over a whole text tells whether
// any of its digits was not one.
constexpr uint8_t kNotHex = 0x10;
constexpr std::array<uint8_t, 256> kHexValues = [] {
  std::array<uint8_t, 256> values{};
  for (uint8_t& v : values) v = kNotHex;
  for (int c = '0'; c <= '9'; ++c) values[size_t(c)] = uint8_t(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) values[size_t(c)] = uint8_t(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) values[size_t(c)] = uint8_t(c - 'A' + 10);
  return values;
}();

template <class Char>
uint8_t hexValue(Char c) noexcept {
  const auto code = static_cast<std::make_unsigned_t<Char>>(c);
  return code < 256 ? kHexValues[size_t(code)] : kNotHex;
}

template <class Char>
bool parseText(std::basic_string_view<Char> text, std::array<uint8_t, 16>& bytes) noexcept {
  auto isSpace = [](Char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '{') {
    if (text.size() < 2 || text.back() != '}') return false;
    text = text.substr(1, text.size() - 2);
  }
  if (text.size() != 36) return false;
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return false;
  // Where each byte's two digits start, past the four dashes.
  static constexpr uint8_t kDigitPairs[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
  uint8_t notHex = 0;
  for (size_t byte = 0; byte < 16; ++byte) {
    const uint8_t hi = hexValue(text[kDigitPairs[byte]]);
    const uint8_t lo = hexValue(text[kDigitPairs[byte] + 1]);
    notHex |= hi | lo;
    bytes[byte] = static_cast<uint8_t>(hi << 4 | (lo & 15));
  }
  return (notHex & kNotHex) == 0;
}

template <class Text>
Text format(const std::array<uint8_t, 16>& bytes, bool legacy) {
  const char* digits = legacy ? "0123456789ABCDEF" : "0123456789abcdef";
  Text out;
  out.reserve(38);
  if (legacy) out.push_back('{');
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(static_cast<typename Text::value_type>(digits[bytes[i] >> 4]));
    out.push_back(static_cast<typename Text::value_type>(digits[bytes[i] & 15]));
  }
  if (legacy) out.push_back('}');
  return out;
}

}  // namespace

QvUUID::QvUUID() noexcept {
  if (!identifierBytes(bytes_.data())) fallbackBytes(bytes_);
  bytes_[6] = static_cast<uint8_t>((bytes_[6] & 0x0F) | 0x40);  // version 4
  bytes_[8] = static_cast<uint8_t>((bytes_[8] & 0x3F) | 0x80);  // RFC 4122 variant
}

QvUUID::QvUUID(std::string_view text) noexcept : bytes_{} {
  if (!parseText(text, bytes_)) bytes_ = {};
}

bool QvUUID::parse(std::wstring_view text, QvUUID& out) noexcept {
  std::array<uint8_t, 16> bytes{};
  if (!parseText(text, bytes)) return false;
  out.bytes_ = bytes;
  return true;
}

bool QvUUID::parse(std::string_view text, QvUUID& out) noexcept {
  std::array<uint8_t, 16> bytes{};
  if (!parseText(text, bytes)) return false;
  out.bytes_ = bytes;
  return true;
}

QvUUID QvUUID::fromLegacyString(std::wstring_view text) noexcept {
  QvUUID id = nil();
  parse(text, id);
  return id;
}

QvUUID QvUUID::fromLegacyString(const wchar_t* text, size_t length) noexcept {
  return text != nullptr ? fromLegacyString(std::wstring_view(text, length)) : nil();
}

std::wstring QvUUID::toLegacyString() const { return format<std::wstring>(bytes_, true); }
std::string QvUUID::getString() const { return format<std::string>(bytes_, false); }
std::wstring QvUUID::getWString() const { return format<std::wstring>(bytes_, false); }

}  // namespace Korveth::Nexmora::Foundation
