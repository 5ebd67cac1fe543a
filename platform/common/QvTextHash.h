#pragma once
// The hash of wide texts that also takes views: with std::equal_to<>, a set or
// map keyed by std::wstring is then searched with a std::wstring_view without
// copying it into a key first.
#include <cstddef>
#include <functional>
#include <string_view>

namespace Korveth::Nexmora::Foundation {

struct QvWideTextHash {
  using is_transparent = void;
  size_t operator()(std::wstring_view text) const noexcept { return std::hash<std::wstring_view>{}(text); }
};

}  // namespace Korveth::Nexmora::Foundation
