#include "platform/engine/LocaleHelper.h"

namespace Korveth::Nexmora::Engine {

LocaleHelper::LocaleHelper() noexcept {
  previous_ = ::uselocale(static_cast<locale_t>(0));
  if (previous_ == static_cast<locale_t>(0)) return;
  // A copy of the thread's current locale with the numeric category of "C".
  const locale_t copy = ::duplocale(previous_);
  if (copy == static_cast<locale_t>(0)) return;
  const locale_t numericC = ::newlocale(LC_NUMERIC_MASK, "C", copy);
  if (numericC == static_cast<locale_t>(0)) {
    ::freelocale(copy);  // newlocale leaves its base alone when it fails
    return;
  }
  locale_ = numericC;
  ::uselocale(locale_);
}

LocaleHelper::~LocaleHelper() {
  if (locale_ == nullptr) return;
  ::uselocale(previous_);
  ::freelocale(locale_);
}

}  // namespace Korveth::Nexmora::Engine
