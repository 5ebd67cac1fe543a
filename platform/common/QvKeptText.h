#pragma once
// Texts that many objects share and never change (class names, kinds of
// measurement): one copy of each distinct text is kept for the process, and
// every object refers to it, so naming thousands of objects allocates nothing.
#include <string>
#include <string_view>

namespace Korveth::Nexmora::Foundation {

// The kept copy of `text`, made on first use; the reference stays valid for
// the process. Meant for a small set of distinct texts (they are never
// freed). Thread-safe; throws std::bad_alloc when a new text cannot be kept.
const std::wstring& qvKeptText(std::wstring_view text);

}  // namespace Korveth::Nexmora::Foundation
