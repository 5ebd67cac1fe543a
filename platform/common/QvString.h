#pragma once
// QvString: the foundation's wide string, the type of every name and path at
// the public boundary. It holds a std::wstring (32-bit wchar_t, one code point
// per element); narrow text is UTF-8 in both directions.
//
// Nothing here depends on the process locale: case mapping uses the library's
// own table (ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic letters),
// white space is the ASCII set, and number parsing behaves as in the "C" locale.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KvthQvExport.h"

namespace Korveth::Nexmora::Foundation {

class KVTHQV_API QvString {
 public:
  QvString() = default;
  // A null pointer gives the empty string.
  QvString(const wchar_t* text) : text_(text != nullptr ? text : L"") {}
  QvString(const wchar_t* text, size_t length) : text_(text, length) {}
  QvString(std::wstring text) noexcept : text_(std::move(text)) {}
  QvString(std::wstring_view text) : text_(text) {}
  // From UTF-8 (malformed sequences become U+FFFD); a null pointer gives the empty string.
  explicit QvString(const char* utf8);
  explicit QvString(std::string_view utf8);
  explicit QvString(const std::string& utf8) : QvString(std::string_view(utf8)) {}

  // NUL-terminated text, valid while this string lives and is not changed.
  const wchar_t* getWString() const noexcept { return text_.c_str(); }
  // The text as UTF-8.
  std::string getString() const;
  const std::wstring& str() const noexcept { return text_; }
  std::wstring& str() noexcept { return text_; }
  std::wstring_view view() const noexcept { return text_; }

  size_t length() const noexcept { return text_.size(); }
  bool isEmpty() const noexcept { return text_.empty(); }
  wchar_t operator[](size_t i) const noexcept { return text_[i]; }
  void clear() noexcept { text_.clear(); }

  // Comparison; with ignoreCase, letters are compared by their lower-case form.
  bool isEqualTo(const QvString& other, bool ignoreCase = false) const noexcept;
  // <0, 0 or >0 by code point order (of the lower-case forms with ignoreCase).
  int compare(const QvString& other, bool ignoreCase = false) const noexcept;
  bool startsWith(const QvString& prefix, bool ignoreCase = false) const noexcept;
  bool endsWith(const QvString& suffix, bool ignoreCase = false) const noexcept;

  friend bool operator==(const QvString& a, const QvString& b) noexcept { return a.text_ == b.text_; }
  friend std::strong_ordering operator<=>(const QvString& a, const QvString& b) noexcept {
    return a.text_.compare(b.text_) <=> 0;
  }

  QvString& operator+=(const QvString& other) {
    text_ += other.text_;
    return *this;
  }
  QvString& operator+=(wchar_t c) {
    text_ += c;
    return *this;
  }
  friend QvString operator+(QvString a, const QvString& b) { return a += b; }

  // The pieces between occurrences of `delimiter` (the whole delimiter text is
  // one separator). An empty delimiter or text without it gives one piece;
  // empty pieces are kept unless skipEmpty. The empty string gives no pieces.
  std::vector<QvString> split(const QvString& delimiter, bool skipEmpty = false) const;
  // Copy without leading and trailing ASCII white space (space, \t, \n, \v, \f, \r).
  QvString trim() const;
  // Lower-case copy.
  QvString toLower() const;

  // The whole text, without surrounding white space, as a decimal number in the
  // "C" locale's syntax (optional sign, digits with '.', optional exponent;
  // "inf" and "nan" as strtod takes them). False, and `value` untouched, for
  // anything else, including out-of-range values.
  bool toDouble(double& value) const noexcept;
  // The whole text, without surrounding white space, as a decimal integer with
  // optional sign. False, and `value` untouched, when it is not one or does not fit.
  bool toInteger(int64_t& value) const noexcept;
  bool toInteger(int32_t& value) const noexcept;

 private:
  std::wstring text_;
};

// Lower-case form of one code point by the library's own table.
wchar_t qvToLower(wchar_t c) noexcept;
// Whether `c` is ASCII white space.
constexpr bool qvIsSpace(wchar_t c) noexcept { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

}  // namespace Korveth::Nexmora::Foundation

template <>
struct std::hash<Korveth::Nexmora::Foundation::QvString> {
  size_t operator()(const Korveth::Nexmora::Foundation::QvString& s) const noexcept {
    return std::hash<std::wstring>()(s.str());
  }
};
