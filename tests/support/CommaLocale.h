#pragma once
// A German-style process locale for the tests that check that numbers do not
// depend on it: while a CommaDecimalLocale lives, the C++ global locale uses a
// decimal comma and '.' as thousands separator (for char and wchar_t), and
// the C locale is "de_DE.UTF-8". The install script generates that locale;
// where it is missing the C half is left out with a note, and under CI (the
// variable CI set) its absence fails the test.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <locale>
#include <string>

namespace qvtest {

struct CommaPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

struct WideCommaPunct : std::numpunct<wchar_t> {
  wchar_t do_decimal_point() const override { return L','; }
  wchar_t do_thousands_sep() const override { return L'.'; }
  std::string do_grouping() const override { return "\3"; }
};

class CommaDecimalLocale {
 public:
  CommaDecimalLocale()
      : previous_(
            std::locale::global(std::locale(std::locale(std::locale::classic(), new CommaPunct), new WideCommaPunct))),
        previousC_(std::setlocale(LC_ALL, nullptr)) {
    german_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  }
  ~CommaDecimalLocale() {
    std::setlocale(LC_ALL, previousC_.c_str());
    std::locale::global(previous_);
  }
  CommaDecimalLocale(const CommaDecimalLocale&) = delete;
  CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

  // Whether the C locale is the German one too.
  bool german() const { return german_; }

 private:
  std::locale previous_;
  std::string previousC_;
  bool german_ = false;
};

// Inside a test: fails under CI, notes elsewhere, when the German C locale
// is not installed.
#define QV_EXPECT_GERMAN_C_LOCALE(locale)                                                       \
  do {                                                                                          \
    if (!(locale).german()) {                                                                   \
      if (std::getenv("CI") != nullptr)                                                         \
        ADD_FAILURE() << "de_DE.UTF-8 is not installed (scripts/install-deps.sh makes it)";     \
      else GTEST_LOG_(INFO) << "de_DE.UTF-8 not installed: only the C++ global locale changed"; \
    }                                                                                           \
  } while (0)

}  // namespace qvtest
