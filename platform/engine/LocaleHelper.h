#pragma once
// LocaleHelper: while an object lives, numbers are formatted and parsed by
// the C library on the calling thread as in the "C" locale (a '.' decimal
// point, no grouping), whatever locale the host set. Only LC_NUMERIC changes;
// the other categories (character set, messages...) stay the thread's own.
//
// It works through the thread's own locale (newlocale/uselocale): other
// threads and the process-wide locale are untouched. Objects nest; each must
// be destroyed on the thread that made it, in reverse order of creation.
#include <locale.h>

namespace Korveth::Nexmora::Engine {

class LocaleHelper {
 public:
  LocaleHelper() noexcept;
  ~LocaleHelper();
  LocaleHelper(const LocaleHelper&) = delete;
  LocaleHelper& operator=(const LocaleHelper&) = delete;
  LocaleHelper(LocaleHelper&&) = delete;
  LocaleHelper& operator=(LocaleHelper&&) = delete;

  // False when no locale object could be made (out of memory): then nothing
  // was changed.
  bool isActive() const noexcept { return locale_ != nullptr; }

 private:
  locale_t locale_ = nullptr;    // ours, installed while we live
  locale_t previous_ = nullptr;  // the thread's locale before (maybe LC_GLOBAL_LOCALE)
};

}  // namespace Korveth::Nexmora::Engine
