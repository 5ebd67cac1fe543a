#pragma once
// Small services of the project layer: wide printf-style formatting and the
// host executable's version.
#include <string>

namespace Korveth::Nexmora::Data {

// printf-style formatting into a wide string; empty for a null format or on a
// formatting error.
std::wstring formatWide(const wchar_t* format, ...);

// The version of the executable that started the process, "%d.%d.%d.%d"; ELF
// executables carry no version resource, so this is "0.0.0.0".
std::wstring getModuleVersionString();

}  // namespace Korveth::Nexmora::Data
