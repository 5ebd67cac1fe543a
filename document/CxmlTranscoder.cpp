#include "document/CxmlTranscoder.h"

#include <charconv>
#include <climits>
#include <cwchar>
#include <locale.h>
#include <string>
#include <system_error>

namespace {

bool isCSpace(wchar_t c) noexcept { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

// The "C" locale as an object, for the rare forms the fast path leaves to the
// C library (hexadecimal floating point, values out of range, very long text).
locale_t cLocale() noexcept {
  // Created once, on first use, and never freed; null if creation failed, which the caller checks.
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

double slowToDouble(std::wstring_view text) noexcept {
  try {
    std::wstring copy(text);  // wcstod_l needs a terminated string
    locale_t loc = cLocale();
    if (loc == static_cast<locale_t>(nullptr)) return 0.0;
    return wcstod_l(copy.c_str(), nullptr, loc);
  } catch (...) {
    return 0.0;
  }
}

}  // namespace

CxmlTranscoder::~CxmlTranscoder() = default;

double CxmlTranscoder::toDouble(std::wstring_view text) noexcept {
  size_t i = 0;
  while (i < text.size() && isCSpace(text[i])) ++i;
  std::wstring_view rest = text.substr(i);
  // Narrow the ASCII prefix; a number never holds anything else.
  constexpr size_t kMax = 128;
  char buf[kMax];
  size_t n = 0;
  while (n < rest.size() && n < kMax && rest[n] > 0 && rest[n] < 0x80) {
    buf[n] = static_cast<char>(rest[n]);
    ++n;
  }
  // A full buffer may have cut the number short, so the whole text is converted again.
  if (n == kMax) return slowToDouble(rest);
  const char* first = buf;
  const char* last = buf + n;
  bool negative = false;
  if (first != last && (*first == '+' || *first == '-')) {
    negative = *first == '-';
    ++first;
    // from_chars rejects '+' but accepts '-', so the sign is taken off above and a second one
    // refused here; otherwise "+-5" would read as -5.
    if (first != last && (*first == '+' || *first == '-')) return 0.0;
  }
  // The general format would stop at the 'x' and return 0 for "0x1A".
  if (last - first >= 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X')) return slowToDouble(rest);
  double value = 0.0;
  auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
  // from_chars leaves value untouched here, so the C library supplies the huge or tiny result.
  if (ec == std::errc::result_out_of_range) return slowToDouble(rest);
  if (ec != std::errc()) return 0.0;
  (void)ptr;
  return negative ? -value : value;
}

int CxmlTranscoder::toInt(std::wstring_view text) noexcept {
  size_t i = 0;
  while (i < text.size() && isCSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
    negative = text[i] == L'-';
    ++i;
  }
  long long value = 0;
  // Widened before negating, because 2147483648 does not fit an int.
  const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    value = value * 10 + (text[i] - L'0');
    // Checked after each digit, so value stays near the int range and the next multiplication
    // cannot overflow.
    if (value > limit) {  // saturate; the remaining digits change nothing
      value = limit;
      break;
    }
  }
  return static_cast<int>(negative ? -value : value);
}

uint32_t CxmlTranscoder::toUnsigned(std::wstring_view text) noexcept {
  size_t i = 0;
  while (i < text.size() && isCSpace(text[i])) ++i;
  // Saturation is then toInt's: "-3000000000" stops at INT_MIN and returns 2147483648.
  if (i < text.size() && text[i] == L'-') return static_cast<uint32_t>(toInt(text));
  if (i < text.size() && text[i] == L'+') ++i;
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(text[i] - L'0');
    if (value > UINT32_MAX) return UINT32_MAX;  // saturate; the remaining digits change nothing
  }
  return static_cast<uint32_t>(value);
}

bool CxmlTranscoder::toBool(std::wstring_view text) noexcept { return toInt(text) != 0; }
