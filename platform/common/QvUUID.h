#pragma once
// QvUUID: a 16-byte identifier. A default-constructed one is a fresh random
// identifier (RFC 4122 version 4, bytes from the kernel's random source); the
// nil identifier (all zero) means "none".
//
// Text forms (bytes in order, two hex digits each, grouped 4-2-2-2-6):
//  - legacy form, what project documents store in identifier attributes:
//    "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case, with braces;
//  - plain form (getString, getWString): "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx",
//    lower-case, no braces.
// Parsing accepts either: 32 hex digits of either case in the 8-4-4-4-12
// grouping, optionally inside one pair of braces, with optional white space
// around. Anything else is malformed and gives the nil identifier.
//
// Identifiers order by their bytes (the order of their text forms) for use as
// map keys, and hash with std::hash.
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "KvthQvExport.h"

namespace Korveth::Nexmora::Foundation {

class KVTHQV_API QvUUID {
 public:
  // A fresh random identifier. Should no random source answer, the bytes come
  // from a fallback that is still unique within the process (a counter mixed
  // with the time), never left unset.
  QvUUID() noexcept;
  // Parsed from text (either form); malformed text gives the nil identifier.
  explicit QvUUID(std::string_view text) noexcept;
  explicit QvUUID(const char* text) noexcept : QvUUID(std::string_view(text != nullptr ? text : "")) {}
  explicit QvUUID(const std::string& text) noexcept : QvUUID(std::string_view(text)) {}
  explicit QvUUID(const std::array<uint8_t, 16>& bytes) noexcept : bytes_(bytes) {}

  static QvUUID nil() noexcept { return QvUUID(std::array<uint8_t, 16>{}); }
  bool isNil() const noexcept { return bytes_ == std::array<uint8_t, 16>{}; }

  // Parses either text form; false (and `out` untouched) for malformed text.
  static bool parse(std::wstring_view text, QvUUID& out) noexcept;
  static bool parse(std::string_view text, QvUUID& out) noexcept;
  // The identifier of a legacy (or plain) text; nil when malformed or empty.
  static QvUUID fromLegacyString(const wchar_t* text, size_t length) noexcept;
  static QvUUID fromLegacyString(std::wstring_view text) noexcept;

  std::wstring toLegacyString() const;
  std::string getString() const;
  std::wstring getWString() const;

  const std::array<uint8_t, 16>& getBytes() const noexcept { return bytes_; }

  friend bool operator==(const QvUUID& a, const QvUUID& b) noexcept { return a.bytes_ == b.bytes_; }
  friend std::strong_ordering operator<=>(const QvUUID& a, const QvUUID& b) noexcept {
    return std::memcmp(a.bytes_.data(), b.bytes_.data(), 16) <=> 0;
  }

  size_t hash() const noexcept {
    uint64_t a, b;
    std::memcpy(&a, bytes_.data(), 8);
    std::memcpy(&b, bytes_.data() + 8, 8);
    return static_cast<size_t>(a ^ (b * 0x9E3779B97F4A7C15ull));
  }

 private:
  std::array<uint8_t, 16> bytes_;
};

// For tests: while set, the random sources are treated as failing, so that
// the fallback runs on any machine.
void qvUUIDSimulateRandomFailure(bool enabled) noexcept;

}  // namespace Korveth::Nexmora::Foundation

template <>
struct std::hash<Korveth::Nexmora::Foundation::QvUUID> {
  size_t operator()(const Korveth::Nexmora::Foundation::QvUUID& id) const noexcept { return id.hash(); }
};
