#pragma once
// The one pair of conversions between the library's wide text and UTF-8, used
// for every file-system path, for the document writer and for narrow messages.
#include <string>
#include <string_view>

namespace Korveth::Nexmora::Foundation {

// Appends the UTF-8 form of one code point (which the caller has checked to be
// a Unicode scalar value).
inline void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Wide (UTF-32) text to UTF-8. Code points that are not Unicode scalar values
// (surrogates, values above U+10FFFF) become U+FFFD.
std::string toUtf8(std::wstring_view text);

// UTF-8 to wide text. Malformed sequences (overlong forms, surrogates, stray
// continuation bytes, truncated sequences) each become U+FFFD.
std::wstring fromUtf8(std::string_view text);

}  // namespace Korveth::Nexmora::Foundation
