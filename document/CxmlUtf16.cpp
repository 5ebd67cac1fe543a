/*
 * Converts between UTF-32 wide strings and UTF-16, replacing whatever has no valid counterpart
 * with U+FFFD instead of failing. Appending UTF-16 first widens every unit while noting whether a
 * surrogate occurred; only then does a second pass reread the source and rewrite the output, so
 * text must not point into out.
 */
#include "document/CxmlUtf16.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <type_traits>

std::u16string cxmlToUtf16(std::wstring_view text) {
  std::u16string out;
  out.reserve(text.size() + 1);
  for (wchar_t w : text) {
    // Going through the unsigned type turns a negative wchar_t into a huge value, which the range
    // test below catches.
    auto c = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(w));
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c >= 0x10000) {
      // For example U+1F600 leaves 0xF600, which splits into 0xD83D and 0xDE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

// Appends the UTF-32 form of the UTF-16 text to out; an unpaired surrogate
// becomes U+FFFD. Text without surrogates (nearly all) is widened in one
// straight pass.
void cxmlAppendUtf16(std::wstring& out, const char16_t* text, size_t length) {
  const size_t base = out.size();
  out.resize(base + length);  // never more code points than code units
  wchar_t* dst = out.data() + base;
  bool surrogates = false;
  size_t i = 0;
#if defined(__SSE2__)
  static_assert(sizeof(wchar_t) == 4);
  const __m128i zero = _mm_setzero_si128();
  // The top five bits are the same for all of 0xD800 to 0xDFFF, so one compare finds either half
  // of a pair.
  const __m128i mask = _mm_set1_epi16(static_cast<short>(0xF800));
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xD800));
  __m128i seen = zero;
  for (; i + 8 <= length; i += 8) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    seen = _mm_or_si128(seen, _mm_cmpeq_epi16(_mm_and_si128(units, mask), high));
    // Interleaving with zero units extends each 16-bit unit to 32 bits.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_unpacklo_epi16(units, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 4), _mm_unpackhi_epi16(units, zero));
  }
  surrogates = _mm_movemask_epi8(seen) != 0;
#endif
  // Handles the last units, fewer than eight, or the whole text without SSE2.
  for (; i < length; ++i) {
    const char16_t c = static_cast<char16_t>(text[i]);
    dst[i] = static_cast<wchar_t>(c);
    surrogates |= (c & 0xF800) == 0xD800;
  }
  if (!surrogates) return;
  size_t n = 0;
  for (i = 0; i < length; ++i) {
    const char16_t c = static_cast<char16_t>(text[i]);
    if (c < 0xD800 || c > 0xDFFF) {
      dst[n++] = static_cast<wchar_t>(c);
    } else if (c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // 0xD83D followed by 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      dst[n++] = static_cast<wchar_t>(0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) +
                                      (static_cast<char32_t>(text[i + 1]) - 0xDC00));
      ++i;
    } else {
      dst[n++] = static_cast<wchar_t>(0xFFFD);
    }
  }
  // Each combined pair used one element less than was reserved, so the surplus is cut off.
  out.resize(base + n);
}

std::wstring cxmlFromUtf16(const char16_t* text) {
  std::wstring out;
  if (text != nullptr) cxmlAppendUtf16(out, text, std::char_traits<char16_t>::length(text));
  return out;
}
