#pragma once
// The one pair of conversions between the library's wide text and UTF-8, used
// for every file-system path, for the document writer and for narrow messages.
#include <string>
#include <string_view>

namespace Korveth::Nexmora::Foundation {

// Wide (UTF-32) text to UTF-8. Code points that are not Unicode scalar values
// (surrogates, values above U+10FFFF) become U+FFFD.
std::string toUtf8(std::wstring_view text);

// UTF-8 to wide text. Malformed sequences (overlong forms, surrogates, stray
// continuation bytes, truncated sequences) each become U+FFFD.
std::wstring fromUtf8(std::string_view text);

}  // namespace Korveth::Nexmora::Foundation
