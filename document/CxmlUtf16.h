#pragma once
// Conversions between the wide text of the tree (UTF-32) and the UTF-16 of
// the parser library. Surrogate pairs are combined and split; an unpaired
// surrogate or a value outside Unicode becomes U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>

std::u16string cxmlToUtf16(std::wstring_view text);
// Appends the UTF-32 form of length UTF-16 units to out.
void cxmlAppendUtf16(std::wstring& out, const char16_t* text, size_t length);
// The UTF-32 form of a terminated UTF-16 text (null gives the empty text).
std::wstring cxmlFromUtf16(const char16_t* text);
