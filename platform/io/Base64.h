#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding): one encoder and one
// decoder with two modes.
//  - Lenient: what the package layer reads. Fewer than four characters give
//    nothing; '=' and characters outside the alphabet count as 0; an
//    incomplete last group is ignored; the result has (length / 4) * 3 bytes
//    less the padding of the last two characters.
//  - Strict: what untrusted binary data needs. ASCII white space is skipped,
//    padding is optional at the end, and anything else (a character outside
//    the alphabet, misplaced padding, a cut group) is refused.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Korveth::Nexmora::Foundation {

enum class Base64Mode : uint8_t { Lenient, Strict };

enum class Base64Result : uint8_t {
  Ok,
  Invalid,      // strict mode only: the text is not base64
  OutOfMemory,  // the output could not be allocated
};

// Decodes `text` into `bytes` (replacing its content; empty unless Ok).
Base64Result decodeBase64(std::string_view text, std::vector<uint8_t>& bytes, Base64Mode mode);
Base64Result decodeBase64(std::wstring_view text, std::vector<uint8_t>& bytes, Base64Mode mode);

// Standard padded base64 of `bytes`, appended to `text`.
void encodeBase64(std::span<const uint8_t> bytes, std::wstring& text);

}  // namespace Korveth::Nexmora::Foundation

namespace Korveth::Nexmora::Data {

// The lenient decoding of `length` characters at `text` (empty on a null text
// or when memory runs out).
std::vector<uint8_t> decodeBase64(const char* text, size_t length);

// The strict decoding; false (and `bytes` empty) on invalid text or when
// memory runs out.
bool decodeBase64Strict(std::wstring_view text, std::vector<uint8_t>& bytes);

using Foundation::encodeBase64;

}  // namespace Korveth::Nexmora::Data
