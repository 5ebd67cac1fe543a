#pragma once
// Text-to-value conversions for attribute values. They never depend on the
// process locale: the decimal point is always '.'.
#include <cstdint>
#include <string_view>

#include "geometry/GeometryHooks.h"

class CxmlTranscoder : public QvHookAllocated {
 public:
  virtual ~CxmlTranscoder();

  // Leading white space skipped, the longest numeric prefix converted (decimal
  // or hexadecimal floating point, inf, nan), the rest ignored; 0.0 when no
  // number starts the text. Out-of-range values give +-HUGE_VAL or the nearest
  // representable small value, as strtod does.
  static double toDouble(std::wstring_view text) noexcept;
  // Leading white space skipped, optional sign, decimal digits, the rest
  // ignored; 0 when there are no digits. Saturates at INT_MAX / INT_MIN.
  static int toInt(std::wstring_view text) noexcept;
  // Leading white space skipped, optional '+', decimal digits, the rest
  // ignored; 0 when there are no digits; saturates at UINT32_MAX, so every
  // value 0..4294967295 reads back as written. A text with a minus sign reads
  // as the two's complement of its toInt value ("-1" is 4294967295).
  static uint32_t toUnsigned(std::wstring_view text) noexcept;
  // True exactly when toInt of the text is not 0 ("1" and "-3" are true;
  // "0", "true" and "" are false).
  static bool toBool(std::wstring_view text) noexcept;
};
