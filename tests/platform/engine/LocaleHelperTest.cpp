#include "platform/engine/LocaleHelper.h"

#include <langinfo.h>
#include <locale.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <latch>
#include <string>
#include <thread>

#include "support/TestData.h"

using Korveth::Nexmora::Engine::LocaleHelper;

namespace {

std::string format(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

std::string radix() { return ::nl_langinfo(RADIXCHAR); }
std::string codeset() { return ::nl_langinfo(CODESET); }

// The German locale as an object, compiled from the system's locale sources
// into a scratch folder when it is not installed; null when neither works. It
// is loaded process-wide for a moment and copied (glibc's newlocale keeps a
// copy of LOCPATH it never frees; setlocale does not).
locale_t makeGermanLocale(const qvtest::ScratchDir& scratch, bool& builtInScratch) {
  builtInScratch = false;
  const std::string saved = ::setlocale(LC_ALL, nullptr);
  bool loaded = ::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  if (!loaded && qvtest::haveCommand("localedef")) {
    const auto made = qvtest::runCommand("localedef -i de_DE -f UTF-8 '" + (scratch / "de_DE.UTF-8").string() + "'");
    if (made.status <= 1) {  // 1: warnings only
      ::setenv("LOCPATH", scratch.path().c_str(), 1);
      loaded = ::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
      ::unsetenv("LOCPATH");
      builtInScratch = loaded;
    }
  }
  const locale_t german = loaded ? ::duplocale(LC_GLOBAL_LOCALE) : static_cast<locale_t>(0);
  ::setlocale(LC_ALL, saved.c_str());
  return german;
}

// The German locale is made once for all tests (compiling it takes a while).
class LocaleHelperTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new qvtest::ScratchDir;
    german_ = makeGermanLocale(*scratch_, builtInScratch_);
  }
  static void TearDownTestSuite() {
    if (german_ != static_cast<locale_t>(0)) ::freelocale(german_);
    german_ = static_cast<locale_t>(0);
    delete scratch_;
    scratch_ = nullptr;
  }
  void SetUp() override {
    if (german_ == static_cast<locale_t>(0)) GTEST_SKIP() << "de_DE.UTF-8 is neither installed nor buildable";
  }
  static inline qvtest::ScratchDir* scratch_ = nullptr;
  static inline locale_t german_ = static_cast<locale_t>(0);
  static inline bool builtInScratch_ = false;
};

// Two threads under the German locale at the same time, one with a helper and
// one without: each sees its own decimal point, and the helper's thread gets
// the German point back when the helper goes.
TEST_F(LocaleHelperTest, PointOnlyOnTheHelpersThread) {
  std::latch bothReady(2), bothChecked(2);
  std::string withHelper, withoutHelper, afterHelper, parsed, charset;
  double read = 0;
  std::thread helped([&] {
    ::uselocale(german_);
    {
      LocaleHelper helper;
      EXPECT_TRUE(helper.isActive());
      bothReady.arrive_and_wait();
      withHelper = format(1.5);
      read = std::strtod("2.25", nullptr);
      charset = codeset();
      bothChecked.arrive_and_wait();
    }
    afterHelper = format(1.5);
    ::uselocale(LC_GLOBAL_LOCALE);
  });
  std::thread plain([&] {
    ::uselocale(german_);
    bothReady.arrive_and_wait();
    withoutHelper = format(1.5);
    parsed = radix();
    bothChecked.arrive_and_wait();
    ::uselocale(LC_GLOBAL_LOCALE);
  });
  helped.join();
  plain.join();
  EXPECT_EQ(withHelper, "1.5");
  EXPECT_EQ(read, 2.25);
  EXPECT_EQ(charset, "UTF-8") << "only the numeric category changes";
  EXPECT_EQ(withoutHelper, "1,5");
  EXPECT_EQ(parsed, ",");
  EXPECT_EQ(afterHelper, "1,5");
}

// Two helper threads at once under the German locale, with nested helpers.
TEST_F(LocaleHelperTest, TwoThreadsWithNestedHelpers) {
  std::latch together(2);
  std::string results[2];
  auto body = [&](int k) {
    ::uselocale(german_);
    std::string& out = results[k];
    {
      LocaleHelper outer;
      together.arrive_and_wait();
      out += format(1.5) + " ";
      {
        LocaleHelper inner;
        out += format(1.5) + " ";
      }
      out += format(1.5) + " ";
    }
    out += format(1.5);
    ::uselocale(LC_GLOBAL_LOCALE);
  };
  std::thread a(body, 0), b(body, 1);
  a.join();
  b.join();
  EXPECT_EQ(results[0], "1.5 1.5 1.5 1,5");
  EXPECT_EQ(results[1], "1.5 1.5 1.5 1,5");
}

// Under a process-wide German locale (as a host would set it) a helper leaves
// the process locale as it was, and restores the global-locale state.
TEST_F(LocaleHelperTest, LeavesTheProcessLocaleAlone) {
  const std::string savedNumeric = ::setlocale(LC_NUMERIC, nullptr);
  if (builtInScratch_) ::setenv("LOCPATH", scratch_->path().c_str(), 1);
  const bool german = ::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  ::unsetenv("LOCPATH");
  ASSERT_TRUE(german);
  ASSERT_EQ(format(1.5), "1,5");
  {
    LocaleHelper helper;
    EXPECT_EQ(format(1.5), "1.5");
    EXPECT_STREQ(::setlocale(LC_NUMERIC, nullptr), "de_DE.UTF-8") << "the process locale is unchanged";
    std::string other;
    std::thread([&] { other = format(1.5); }).join();
    EXPECT_EQ(other, "1,5") << "a new thread follows the process locale";
  }
  EXPECT_EQ(::uselocale(static_cast<locale_t>(0)), LC_GLOBAL_LOCALE);
  EXPECT_EQ(format(1.5), "1,5");
  ::setlocale(LC_NUMERIC, savedNumeric.c_str());
  EXPECT_EQ(format(1.5), "1.5");
}

}  // namespace
