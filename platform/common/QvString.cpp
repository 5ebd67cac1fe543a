/*
 * Holds text as wide characters, converting from UTF-8 on construction and back in getString.
 * Case-insensitive comparisons and toLower share qvToLower, which maps one character to one
 * character and uses no locale. Number parsing trims the text, narrows it to ASCII in a stack
 * buffer and passes it to std::from_chars; the caller's value is written only on success.
 */
#include "platform/common/QvString.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

#include "platform/common/QvUtf8.h"

namespace Korveth::Nexmora::Foundation {

// Lowers one character by block-specific offsets or by parity. Characters outside the listed
// ranges, UTF-16 surrogates included, come back unchanged.
wchar_t qvToLower(wchar_t w) noexcept {
  const auto c = static_cast<uint32_t>(w);
  auto lower = [](uint32_t v) { return static_cast<wchar_t>(v); };
  // Many blocks alternate capital and small letters. Where capitals are even, an even code moves
  // up by one; where they are odd, an odd one does.
  const bool even = (c & 1u) == 0;
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? lower(c + 32) : w;
  // 0xD7 is the multiplication sign, which sits among the capitals but has no lower case.
  if (c < 0x100) return (c >= 0xC0 && c <= 0xDE && c != 0xD7) ? lower(c + 32) : w;
  if (c < 0x180) {  // Latin Extended-A
    // These two capitals have their small letters outside this block, so the parity rule cannot
    // serve them.
    if (c == 0x130) return L'i';
    if (c == 0x178) return lower(0xFF);
    if ((c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return even ? lower(c + 1) : w;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return even ? w : lower(c + 1);
    return w;
  }
  if (c < 0x370) return w;
  if (c < 0x400) {  // Greek
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return lower(c + 32);
    if (c == 0x386) return lower(0x3AC);
    if (c >= 0x388 && c <= 0x38A) return lower(c + 37);
    if (c == 0x38C) return lower(0x3CC);
    if (c == 0x38E || c == 0x38F) return lower(c + 63);
    return w;
  }
  if (c < 0x530) {  // Cyrillic and its supplement
    if (c >= 0x410 && c <= 0x42F) return lower(c + 32);
    if (c <= 0x40F) return lower(c + 80);
    // The gap from 0x482 to 0x489 holds a sign and combining marks, which have no case.
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F))
      return even ? lower(c + 1) : w;
    // This capital's partner lies at the end of the run, which shifts the capitals after it to odd
    // codes.
    if (c == 0x4C0) return lower(0x4CF);
    if (c >= 0x4C1 && c <= 0x4CE) return even ? w : lower(c + 1);
    return w;
  }
  if (c >= 0x1E00 && c <= 0x1EFF) {  // Latin Extended Additional
    if (c == 0x1E9E) return lower(0xDF);
    if (c <= 0x1E95 || c >= 0x1EA0) return even ? lower(c + 1) : w;
    return w;
  }
  if (c >= 0xFF21 && c <= 0xFF3A) return lower(c + 32);  // full-width Latin capitals
  return w;
}

QvString::QvString(const char* utf8) {
  if (utf8 != nullptr) text_ = fromUtf8(utf8);
}

QvString::QvString(std::string_view utf8) : text_(fromUtf8(utf8)) {}

std::string QvString::getString() const { return toUtf8(text_); }

namespace {

bool equalRange(const wchar_t* a, const wchar_t* b, size_t n, bool ignoreCase) noexcept {
  // Both ranges must hold n characters; the callers compare sizes first.
  if (!ignoreCase) return std::wmemcmp(a, b, n) == 0;
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i] && qvToLower(a[i]) != qvToLower(b[i])) return false;
  return true;
}

std::wstring_view trimmedView(std::wstring_view v) noexcept {
  size_t begin = 0, end = v.size();
  while (begin < end && qvIsSpace(v[begin])) ++begin;
  while (end > begin && qvIsSpace(v[end - 1])) --end;
  return v.substr(begin, end - begin);
}

// Copies the trimmed text as ASCII into `out` for std::from_chars. A leading
// '+' is dropped when a digit or '.' follows it. Fails on non-ASCII text or
// text longer than the buffer (no decimal number needs more).
template <size_t N>
bool numberText(std::wstring_view text, char (&out)[N], size_t& length) noexcept {
  std::wstring_view v = trimmedView(text);
  // The plus must go because from_chars rejects it. It stays before another sign, so that "+-5"
  // fails instead of being read as -5.
  if (v.size() >= 2 && v[0] == L'+' && v[1] != L'-' && v[1] != L'+') v.remove_prefix(1);
  if (v.empty() || v.size() > N) return false;
  for (size_t i = 0; i < v.size(); ++i) {
    // Checked before narrowing: U+0131 would otherwise be cut to 0x31 and pass as the digit 1.
    if (static_cast<uint32_t>(v[i]) > 0x7F) return false;
    out[i] = static_cast<char>(v[i]);
  }
  length = v.size();
  return true;
}

}  // namespace

bool QvString::isEqualTo(const QvString& other, bool ignoreCase) const noexcept {
  return text_.size() == other.text_.size() && equalRange(text_.data(), other.text_.data(), text_.size(), ignoreCase);
}

// Orders by unsigned character value, not by language rules. When one text is a prefix of the
// other, the shorter comes first: "ab" against "abc" gives -1.
int QvString::compare(const QvString& other, bool ignoreCase) const noexcept {
  const size_t n = std::min(text_.size(), other.text_.size());
  for (size_t i = 0; i < n; ++i) {
    uint32_t a = static_cast<uint32_t>(text_[i]);
    uint32_t b = static_cast<uint32_t>(other.text_[i]);
    if (ignoreCase) {
      a = static_cast<uint32_t>(qvToLower(text_[i]));
      b = static_cast<uint32_t>(qvToLower(other.text_[i]));
    }
    if (a != b) return a < b ? -1 : 1;
  }
  if (text_.size() == other.text_.size()) return 0;
  return text_.size() < other.text_.size() ? -1 : 1;
}

bool QvString::startsWith(const QvString& prefix, bool ignoreCase) const noexcept {
  const size_t n = prefix.text_.size();
  return n <= text_.size() && equalRange(text_.data(), prefix.text_.data(), n, ignoreCase);
}

bool QvString::endsWith(const QvString& suffix, bool ignoreCase) const noexcept {
  const size_t n = suffix.text_.size();
  // The size test comes first because the start offset would wrap around for a suffix longer than
  // the text.
  return n <= text_.size() && equalRange(text_.data() + text_.size() - n, suffix.text_.data(), n, ignoreCase);
}

// Empty text gives no pieces, even when empty ones are kept. Otherwise "a,,b" split at "," gives
// "a", "" and "b", or just "a" and "b" with skipEmpty, and a trailing delimiter adds a final empty
// piece.
std::vector<QvString> QvString::split(const QvString& delimiter, bool skipEmpty) const {
  std::vector<QvString> pieces;
  if (text_.empty()) return pieces;
  const std::wstring& d = delimiter.text_;
  // An empty delimiter would match at start without advancing, and the loop below would never end.
  if (d.empty()) {
    pieces.emplace_back(text_);
    return pieces;
  }
  size_t start = 0;
  while (true) {
    const size_t hit = text_.find(d, start);
    const size_t end = hit == std::wstring::npos ? text_.size() : hit;
    if (end > start || !skipEmpty) pieces.emplace_back(std::wstring_view(text_).substr(start, end - start));
    if (hit == std::wstring::npos) break;
    start = hit + d.size();
  }
  return pieces;
}

QvString QvString::trim() const { return QvString(trimmedView(text_)); }

QvString QvString::toLower() const {
  std::wstring out(text_);
  for (wchar_t& c : out) c = qvToLower(c);
  return QvString(std::move(out));
}

bool QvString::toDouble(double& value) const noexcept {
  char buffer[128];
  size_t n = 0;
  if (!numberText(text_, buffer, n)) return false;
  double parsed = 0.0;
  const auto [end, ec] = std::from_chars(buffer, buffer + n, parsed, std::chars_format::general);
  // Requiring end at the last character rejects trailing text such as "12abc"; a value out of
  // double's range fails through ec.
  if (ec != std::errc() || end != buffer + n) return false;
  value = parsed;
  return true;
}

bool QvString::toInteger(int64_t& value) const noexcept {
  // The longest int64_t takes 20 characters with its sign, though text padded with zeros beyond 32
  // characters fails.
  char buffer[32];
  size_t n = 0;
  if (!numberText(text_, buffer, n)) return false;
  int64_t parsed = 0;
  const auto [end, ec] = std::from_chars(buffer, buffer + n, parsed, 10);
  if (ec != std::errc() || end != buffer + n) return false;
  value = parsed;
  return true;
}

bool QvString::toInteger(int32_t& value) const noexcept {
  int64_t wide = 0;
  // Parses in 64 bits first, so 2147483648 is read correctly and then refused by the range test
  // rather than wrapped.
  if (!toInteger(wide) || wide < std::numeric_limits<int32_t>::min() || wide > std::numeric_limits<int32_t>::max())
    return false;
  value = static_cast<int32_t>(wide);
  return true;
}

}  // namespace Korveth::Nexmora::Foundation
