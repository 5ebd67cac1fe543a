/*
 * Converts between bytes and base64 text. Decoding of narrow and wide text meets in one template,
 * decode(), which picks the strict or lenient routine; both classify characters through the same
 * compile-time table. The encoder writes wide text only and appends to what is there, whereas
 * decoding replaces its output. The Data functions at the end are thin wrappers that reduce the
 * result to a vector or a bool.
 */
#include "platform/io/Base64.h"

#include <new>

namespace Korveth::Nexmora::Foundation {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0..63 for alphabet characters, 64 for '=', 65 for white space, 255 otherwise.
constexpr uint8_t kPad = 64;
constexpr uint8_t kSpace = 65;
constexpr uint8_t kBad = 255;

struct DecodeTable {
  uint8_t value[128];
  constexpr DecodeTable() : value() {
    // Everything starts as bad and the later loops overwrite the known characters, so 'A' becomes
    // 0, 'a' 26, '0' 52 and '/' 63.
    for (uint8_t& v : value) v = kBad;
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<uint8_t>(i);
    value[static_cast<unsigned char>('=')] = kPad;
    for (char c : {' ', '\t', '\n', '\r', '\f', '\v'}) value[static_cast<unsigned char>(c)] = kSpace;
  }
};
constexpr DecodeTable kDecode;

template <class Char>
uint8_t classify(Char ch) {
  // Going through the unsigned type reads a char holding 0xE9 as 233, not as a negative number;
  // the range test then keeps it from indexing past the 128 entries.
  const uint32_t c = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Char>>(ch));
  return c < 128 ? kDecode.value[c] : kBad;
}

// Whole groups of four, every character outside the alphabet read as 0.
template <class Char>
Base64Result decodeLenient(std::basic_string_view<Char> text, std::vector<uint8_t>& bytes) {
  const size_t length = text.size();
  if (length < 4) return Base64Result::Ok;
  // At least four characters are present here, so both reads are in range and the size below
  // cannot go under 3 - 2 = 1.
  const size_t padding = (text[length - 1] == Char('=')) + (text[length - 2] == Char('='));
  try {
    bytes.assign((length / 4) * 3 - padding, 0);
  } catch (const std::bad_alloc&) {
    return Base64Result::OutOfMemory;
  }
  size_t o = 0;
  for (size_t i = 0; i + 4 <= length; i += 4) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      const uint8_t s = classify(text[i + k]);
      v = (v << 6) | (s < 64 ? s : 0u);
    }
    const uint8_t group[3] = {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    for (uint8_t b : group) {
      // Drops the filler bytes of a padded last group: "TWE=" yields 4D 61 00, but bytes was sized
      // to 2, so the 00 is not stored.
      if (o < bytes.size()) bytes[o++] = b;
    }
  }
  return Base64Result::Ok;
}

template <class Char>
Base64Result decodeStrict(std::basic_string_view<Char> text, std::vector<uint8_t>& bytes) {
  try {
    // Room for every whole group plus a partial one, so the push_back calls below never reallocate
    // and cannot throw outside this try block.
    bytes.reserve(text.size() / 4 * 3 + 3);
  } catch (const std::bad_alloc&) {
    return Base64Result::OutOfMemory;
  }
  uint32_t group = 0;  // up to four 6-bit values
  int filled = 0;      // values in `group`
  int padding = 0;     // '=' seen; only white space and more '=' may follow
  for (Char ch : text) {
    const uint8_t v = classify(ch);
    if (v == kSpace) continue;
    if (v == kBad) return Base64Result::Invalid;
    if (v == kPad) {
      // Padding closes a group of two or three values.
      if (padding == 0 && filled < 2) return Base64Result::Invalid;
      // Two values allow two '=' and three allow one: "TWE==" reaches 3 + 2 = 5 and is refused.
      if (filled + ++padding > 4) return Base64Result::Invalid;
      continue;
    }
    if (padding != 0) return Base64Result::Invalid;  // data after padding
    // Values enter from the right, so after four of them the first byte sits in bits 16 to 23.
    group = (group << 6) | v;
    if (++filled == 4) {
      bytes.push_back(static_cast<uint8_t>(group >> 16));
      bytes.push_back(static_cast<uint8_t>(group >> 8));
      bytes.push_back(static_cast<uint8_t>(group));
      group = 0;
      filled = 0;
    }
  }
  // Unpadded "TQ" passes because padding is 0, while "TQ=" gives 2 + 1 = 3 and is refused.
  if (padding != 0 && filled + padding != 4) return Base64Result::Invalid;  // "xx=" is a cut group
  switch (filled) {
    case 1: return Base64Result::Invalid;  // six bits cannot make a byte
    // Two values hold 12 bits, of which the low 4 are dropped: "TQ" is 19 * 64 + 16 = 1232, and
    // 1232 >> 4 is 77, the letter M.
    case 2: bytes.push_back(static_cast<uint8_t>(group >> 4)); break;
    case 3:
      // Three values hold 18 bits, of which the low 2 are dropped: "TWE" gives 77 and 97, the
      // letters M and a.
      bytes.push_back(static_cast<uint8_t>(group >> 10));
      bytes.push_back(static_cast<uint8_t>(group >> 2));
      break;
    default: break;
  }
  return Base64Result::Ok;
}

template <class Char>
Base64Result decode(std::basic_string_view<Char> text, std::vector<uint8_t>& bytes, Base64Mode mode) {
  // Needed because the strict routine appends; a lenient text under four characters also returns
  // Ok without touching the vector.
  bytes.clear();
  const Base64Result result = mode == Base64Mode::Strict ? decodeStrict(text, bytes) : decodeLenient(text, bytes);
  // Strict decoding may have stored whole groups before meeting the error, and callers must not
  // see them.
  if (result != Base64Result::Ok) bytes.clear();
  return result;
}

}  // namespace

Base64Result decodeBase64(std::string_view text, std::vector<uint8_t>& bytes, Base64Mode mode) {
  return decode(text, bytes, mode);
}

Base64Result decodeBase64(std::wstring_view text, std::vector<uint8_t>& bytes, Base64Mode mode) {
  return decode(text, bytes, mode);
}

void encodeBase64(std::span<const uint8_t> bytes, std::wstring& text) {
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  text.reserve(text.size() + (bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t g = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    text.push_back(static_cast<wchar_t>(kAlphabet[(g >> 18) & 63]));
    text.push_back(static_cast<wchar_t>(kAlphabet[(g >> 12) & 63]));
    text.push_back(static_cast<wchar_t>(kAlphabet[(g >> 6) & 63]));
    text.push_back(static_cast<wchar_t>(kAlphabet[g & 63]));
  }
  const size_t rest = bytes.size() - i;
  if (rest == 0) return;
  // The one or two remaining bytes take the high end of the group with zeros below, so a lone M
  // (77) becomes "TQ==" and "Ma" becomes "TWE=".
  uint32_t g = uint32_t{bytes[i]} << 16;
  if (rest == 2) g |= uint32_t{bytes[i + 1]} << 8;
  text.push_back(static_cast<wchar_t>(kAlphabet[(g >> 18) & 63]));
  text.push_back(static_cast<wchar_t>(kAlphabet[(g >> 12) & 63]));
  text.push_back(rest == 2 ? static_cast<wchar_t>(kAlphabet[(g >> 6) & 63]) : L'=');
  text.push_back(L'=');
}

}  // namespace Korveth::Nexmora::Foundation

namespace Korveth::Nexmora::Data {

std::vector<uint8_t> decodeBase64(const char* text, size_t length) {
  std::vector<uint8_t> bytes;
  // The result can be ignored because a failed decode leaves bytes empty; the caller cannot tell
  // that from an empty text.
  if (text != nullptr) Foundation::decodeBase64(std::string_view(text, length), bytes, Foundation::Base64Mode::Lenient);
  return bytes;
}

bool decodeBase64Strict(std::wstring_view text, std::vector<uint8_t>& bytes) {
  // Invalid text and exhausted memory both become false; callers that must tell them apart need
  // the Foundation function.
  return Foundation::decodeBase64(text, bytes, Foundation::Base64Mode::Strict) == Foundation::Base64Result::Ok;
}

}  // namespace Korveth::Nexmora::Data
