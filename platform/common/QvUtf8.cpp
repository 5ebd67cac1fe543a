/*
 * Converts between wide text and UTF-8, turning bad input into U+FFFD rather than reporting an
 * error. toUtf8 checks each character and then hands it to appendUtf8, which does no checks of its
 * own. fromUtf8 decodes by hand, and each pass of its loop consumes at least one byte, so it ends
 * on any input.
 */
#include "platform/common/QvUtf8.h"

namespace Korveth::Nexmora::Foundation {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

std::string toUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t w : text) {
    auto c = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(w));
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    appendUtf8(out, c);
  }
  return out;
}

std::wstring fromUtf8(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    unsigned char b = p[i];
    if (b < 0x80) {
      out.push_back(static_cast<wchar_t>(b));
      ++i;
      continue;
    }
    int len = 0;
    char32_t c = 0, min = 0;
    if ((b & 0xE0) == 0xC0) {
      len = 2;
      c = b & 0x1F;
      min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3;
      c = b & 0x0F;
      min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4;
      c = b & 0x07;
      min = 0x10000;
    } else {
      out.push_back(static_cast<wchar_t>(kReplacement));
      ++i;
      continue;
    }
    int k = 1;
    // Stops at the first byte that is not a continuation: E2 82 AC gives 0x20AC, while E2 82 41
    // stops at k = 2, yields one U+FFFD and leaves 41 to be read as "A".
    for (; k < len && i + k < n && (p[i + k] & 0xC0) == 0x80; ++k) c = (c << 6) | (p[i + k] & 0x3F);
    // The min test catches overlong forms: C0 80 decodes to 0, below 0x80.
    if (k < len || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out.push_back(static_cast<wchar_t>(kReplacement));
      i += k;  // skip the lead byte and the continuation bytes it consumed
      continue;
    }
    out.push_back(static_cast<wchar_t>(c));
    i += len;
  }
  return out;
}

}  // namespace Korveth::Nexmora::Foundation
