/*
 * Checks the wide string class with small tables of inputs and expected results: UTF-8 conversion,
 * comparison, lower-casing, splitting, trimming and number parsing. Each table loop puts a text
 * from the current row in a scoped trace, so a failure names its row. The number parsers report
 * success by their return value and write through a reference, so those tests check both. The last
 * test parses and lower-cases again while a locale object is alive, to show that the results do
 * not depend on it.
 */
#include "platform/common/QvString.h"
#include "support/CommaLocale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <locale>
#include <string>
#include <vector>

using Korveth::Nexmora::Foundation::QvString;

namespace {

TEST(QvString, HoldsNulTerminatedWideTextAndConvertsUtf8) {
  const QvString s(L"Grüße €");
  EXPECT_EQ(std::wcslen(s.getWString()), s.length());
  // The literal is cut after \x9F because a hex escape also takes in the hex digits that follow
  // it: "\x9Fe" would be read as one value too large for a char.
  EXPECT_EQ(s.getString(), "Gr\xC3\xBC\xC3\x9F"
                           "e \xE2\x82\xAC");
  EXPECT_EQ(QvString("Gr\xC3\xBC\xC3\x9F"
                     "e \xE2\x82\xAC"),
            s);
  // The casts choose between the wide and the narrow constructor, since a plain null pointer fits
  // both. Null gives an empty string.
  EXPECT_TRUE(QvString(static_cast<const wchar_t*>(nullptr)).isEmpty());
  EXPECT_TRUE(QvString(static_cast<const char*>(nullptr)).isEmpty());
  EXPECT_EQ(QvString(L"ab") + QvString(L"cd"), QvString(L"abcd"));
  QvString t(L"x");
  t += QvString(L"yz");
  t += L'!';
  EXPECT_EQ(t.str(), L"xyz!");
}

TEST(QvString, ComparesWithAndWithoutCase) {
  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    bool exact;
    bool ignoringCase;
  };
  const Case cases[] = {
      {L"scan.QVS", L"scan.qvs", false, true},
      {L"ÄÖÜ Straße", L"äöü straße", false, true},
      {L"ŁÓDŹ", L"łódź", false, true},
      {L"ΑΘΗΝΑ", L"αθηνα", false, true},
      {L"МОСКВА", L"москва", false, true},
      {L"abc", L"abc", true, true},
      {L"abc", L"abd", false, false},
      {L"abc", L"abcd", false, false},
      {L"", L"", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "a=" << QvString(c.a).getString());
    EXPECT_EQ(QvString(c.a).isEqualTo(QvString(c.b)), c.exact);
    EXPECT_EQ(QvString(c.a).isEqualTo(QvString(c.b), true), c.ignoringCase);
    // compare has to return zero for exactly the pairs that isEqualTo accepts, or ordering and
    // equality would disagree.
    EXPECT_EQ(QvString(c.a).compare(QvString(c.b), true) == 0, c.ignoringCase);
  }
  EXPECT_LT(QvString(L"abc").compare(QvString(L"abd")), 0);
  // The first differing character decides before the length does, so "b" comes after "abc". Only
  // when one text is a prefix of the other does the shorter one come first.
  EXPECT_GT(QvString(L"b").compare(QvString(L"abc")), 0);
  EXPECT_LT(QvString(L"ab").compare(QvString(L"abc")), 0);
  EXPECT_LT(QvString(L"A"), QvString(L"a"));
  EXPECT_TRUE(QvString(L"Scan.PTS").endsWith(QvString(L".pts"), true));
  EXPECT_FALSE(QvString(L"Scan.PTS").endsWith(QvString(L".pts")));
  // The suffix is longer than the text. A start position of 2 - 4 would wrap around in unsigned
  // arithmetic, so the lengths have to be compared first.
  EXPECT_FALSE(QvString(L"ts").endsWith(QvString(L".pts"), true));
  EXPECT_TRUE(QvString(L"Project").startsWith(QvString(L"PRO"), true));
  EXPECT_FALSE(QvString(L"Project").startsWith(QvString(L"PRO")));
}

TEST(QvString, LowerCaseUsesItsOwnTableNotTheLocale) {
  EXPECT_EQ(QvString(L"ÀÉÎÕÜ×Ÿ ĞİŞ ẞ ＡＢ").toLower().str(), L"àéîõü×ÿ ğiş ß ａｂ");
  EXPECT_EQ(QvString(L"already lower 123").toLower().str(), L"already lower 123");
}

TEST(QvString, SplitsAtWholeDelimiter) {
  struct Case {
    const wchar_t* text;
    const wchar_t* delimiter;
    bool skipEmpty;
    std::vector<std::wstring> pieces;
  };
  // Without skipEmpty, two delimiters in a row, or one at either end, give an empty piece. Empty
  // text is the exception and gives no piece at all. An empty delimiter never matches, so the text
  // comes back whole.
  const Case cases[] = {
      {L"a,b,,c", L",", false, {L"a", L"b", L"", L"c"}},
      {L"a,b,,c", L",", true, {L"a", L"b", L"c"}},
      {L",a,", L",", false, {L"", L"a", L""}},
      {L"a::b:c", L"::", false, {L"a", L"b:c"}},
      {L"abc", L"", false, {L"abc"}},
      {L"abc", L";", false, {L"abc"}},
      {L"", L",", false, {}},
      {L"1.0 2.0\t3", L" ", false, {L"1.0", L"2.0\t3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QvString(c.text).getString());
    std::vector<std::wstring> got;
    for (const QvString& piece : QvString(c.text).split(QvString(c.delimiter), c.skipEmpty)) got.push_back(piece.str());
    EXPECT_EQ(got, c.pieces);
  }
}

TEST(QvString, TrimsAsciiWhiteSpaceOnly) {
  EXPECT_EQ(QvString(L" \t\r\n x y \v\f").trim().str(), L"x y");
  EXPECT_EQ(QvString(L"   ").trim().str(), L"");
  // The no-break space U+00A0 is outside ASCII and stays, although some wide character functions
  // count it as space.
  EXPECT_EQ(QvString(L"\u00A0x\u00A0").trim().str(), L"\u00A0x\u00A0");
}

TEST(QvString, ParsesNumbersAsTheCLocaleDoes) {
  struct Case {
    const wchar_t* text;
    bool ok;
    double value;
  };
  // Space around the number is allowed, space inside it is not. 1e-320 is a subnormal double and
  // accepted, while 1e400 overflows and is refused. Hex, a double sign and non-ASCII digits are
  // refused too.
  const Case doubles[] = {
      {L"1.5", true, 1.5}, {L"  -2.25e3 ", true, -2250.0},
      {L"+3", true, 3.0},  {L".5", true, 0.5},
      {L"7.", true, 7.0},  {L"1e-320", true, 1e-320},
      {L"1,5", false, 0},  {L"1.5x", false, 0},
      {L"abc", false, 0},  {L"", false, 0},
      {L"  ", false, 0},   {L"+-1", false, 0},
      {L"++1", false, 0},  {L"1e400", false, 0},
      {L"0x10", false, 0}, {L"\u0663", false, 0},
      {L"1 2", false, 0},
  };
  for (const Case& c : doubles) {
    SCOPED_TRACE(QvString(c.text).getString());
    // The start value shows that a refused text leaves the output alone.
    double v = -99.0;
    EXPECT_EQ(QvString(c.text).toDouble(v), c.ok);
    EXPECT_EQ(v, c.ok ? c.value : -99.0);
  }
  struct IntCase {
    const wchar_t* text;
    bool ok;
    int64_t value;
  };
  // The largest int64_t is accepted and the next number refused, not clamped. A fraction or an
  // exponent is refused even when the value would be whole.
  const IntCase integers[] = {
      {L"42", true, 42},
      {L" -7 ", true, -7},
      {L"+8", true, 8},
      {L"9223372036854775807", true, INT64_MAX},
      {L"9223372036854775808", false, 0},
      {L"1.0", false, 0},
      {L"1e3", false, 0},
      {L"", false, 0},
      {L"12a", false, 0},
  };
  for (const IntCase& c : integers) {
    SCOPED_TRACE(QvString(c.text).getString());
    int64_t v = -99;
    EXPECT_EQ(QvString(c.text).toInteger(v), c.ok);
    EXPECT_EQ(v, c.ok ? c.value : -99);
  }
  int32_t small = -1;
  EXPECT_TRUE(QvString(L"-2147483648").toInteger(small));
  EXPECT_EQ(small, INT32_MIN);
  // One above INT32_MAX: the 32-bit overload checks its own range and keeps the earlier value.
  EXPECT_FALSE(QvString(L"2147483648").toInteger(small));
  EXPECT_EQ(small, INT32_MIN);
}

TEST(QvString, NumbersIgnoreTheProcessLocale) {
  qvtest::CommaDecimalLocale locale;
  QV_EXPECT_GERMAN_C_LOCALE(locale);
  double v = 0;
  EXPECT_TRUE(QvString(L"1234.5").toDouble(v));
  EXPECT_EQ(v, 1234.5);
  EXPECT_FALSE(QvString(L"1234,5").toDouble(v));
  int64_t i = 0;
  // With German grouping this text would mean 1234. Here the point simply makes it no integer.
  EXPECT_FALSE(QvString(L"1.234").toInteger(i));
  EXPECT_TRUE(QvString(L"1234").toInteger(i));
  EXPECT_EQ(i, 1234);
  EXPECT_TRUE(QvString(L"STRASSE").toLower().isEqualTo(QvString(L"strasse")));
}

}  // namespace
