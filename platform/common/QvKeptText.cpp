#include "platform/common/QvKeptText.h"

#include <array>
#include <functional>
#include <mutex>
#include <unordered_set>

#include "platform/common/QvTextHash.h"

namespace Korveth::Nexmora::Foundation {

namespace {

// Never shrinks, so references into it stay valid.
struct KeptTexts {
  std::mutex mutex;
  std::unordered_set<std::wstring, QvWideTextHash, std::equal_to<>> texts;
};

KeptTexts& keptTexts() {
  static KeptTexts* texts = new KeptTexts();  // kept for the process: objects may outlive static destruction
  return *texts;
}

// The texts this thread looked up last, so that a load naming thousands of
// objects of a few kinds takes the lock once per kind.
struct RecentTexts {
  static constexpr size_t kSlots = 8;
  std::array<const std::wstring*, kSlots> texts{};
  size_t next = 0;
};
thread_local RecentTexts tRecent;

}  // namespace

const std::wstring& qvKeptText(std::wstring_view text) {
  for (const std::wstring* known : tRecent.texts)
    if (known != nullptr && *known == text) return *known;
  KeptTexts& all = keptTexts();
  const std::wstring* kept;
  {
    const std::lock_guard<std::mutex> lock(all.mutex);
    auto it = all.texts.find(text);
    if (it == all.texts.end()) it = all.texts.emplace(text).first;
    kept = &*it;
  }
  tRecent.texts[tRecent.next] = kept;
  tRecent.next = (tRecent.next + 1) % RecentTexts::kSlots;
  return *kept;
}

}  // namespace Korveth::Nexmora::Foundation
