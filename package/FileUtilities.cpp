#include "package/FileUtilities.h"

#include <cstdarg>
#include <cwchar>

namespace Korveth::Nexmora::Data {

std::wstring formatWide(const wchar_t* format, ...) {
  if (format == nullptr) return {};
  std::wstring out(64, L'\0');
  for (int attempt = 0; attempt < 16; ++attempt) {
    va_list args;
    va_start(args, format);
    int n = std::vswprintf(out.data(), out.size() + 1, format, args);
    va_end(args);
    if (n >= 0 && static_cast<size_t>(n) <= out.size()) {
      out.resize(static_cast<size_t>(n));
      return out;
    }
    // vswprintf reports neither the needed length nor a format error apart: grow
    // until it fits, and treat a text beyond 64 MiB characters as an error.
    if (out.size() >= (size_t(1) << 26)) break;
    out.resize(out.size() * 4);
  }
  return {};
}

std::wstring getModuleVersionString() { return L"0.0.0.0"; }

}  // namespace Korveth::Nexmora::Data
