// Detection of a text point file's layout from its head.
#include "import/TextColumnDetection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import/ImportSettingsHolder.h"
#include "support/Files.h"
#include "support/TestData.h"

namespace ie = Korveth::Nexmora::ImportExport;
using Korveth::Nexmora::Foundation::QvString;

namespace {

// Holds the parts of the settings that a case compares, with the strings copied to std::wstring so
// that a failed comparison prints plain values.
struct Detected {
  std::wstring delimiter;
  int32_t headerLines;
  int32_t columnCount;
  std::vector<std::wstring> names;  // slot 0 on, as many as given in a case
};

// Each call starts from fresh settings, so whatever detection leaves alone keeps its initial
// value. The cases without a layout rely on this: they expect a space, 0 header lines, 3 columns
// and the default names.
Detected detect(const std::string& head) {
  ie::TextImportSettings s;
  ie::detectTextColumns(ie::readTextHead(std::string_view(head)), s);
  Detected d{s.delimiter.str(), s.headerLines, s.columnCount, {}};
  for (uint32_t i = 0; i < s.columnNames.size(); ++i) d.names.push_back(s.columnNames[i].str());
  // The slot count must hold whether or not a layout was found. EXPECT is used because ASSERT
  // returns without a value, which does not compile in a function that returns one.
  EXPECT_EQ(s.columnNames.size(), ie::kTextColumnSlots);
  return d;
}

// Built from the library's own table, so the cases without a layout follow a change of the default
// names.
std::vector<std::wstring> defaults() {
  std::vector<std::wstring> names;
  for (const wchar_t* n : ie::kDefaultTextColumnNames) names.emplace_back(n);
  return names;
}

// Slots past those given are expected to be "None".
std::vector<std::wstring> names(std::vector<std::wstring> first) {
  // Pads a short list; one longer than kTextColumnSlots would be cut to that size without notice.
  first.resize(ie::kTextColumnSlots, L"None");
  return first;
}

}  // namespace

TEST(TextColumnDetection, HeadsGiveTheirLayouts) {
  struct Case {
    const char* name;
    std::string head;
    std::wstring delimiter;
    int32_t headerLines;
    int32_t columnCount;
    std::vector<std::wstring> names;
  };
  // Long enough to reach the limit kTextHeadLineBytes, so the case that uses it shows that a
  // bounded first line still counts as one header line.
  const std::string longLine(10000, 'h');
  // Neighbouring cases differ in one trait that changes the answer. A first column of 1, 2, 3
  // before three decimals is expected as None, while 100, 101, 102 in a file of just three columns
  // stays X. Likewise 0.0 0.6 0.8 after Z, a vector of length 1, gives V1 to V3, but 120 64 255
  // gives R, G, B.
  const std::vector<Case> cases = {
      {"running index", "1 10.0 20.0 30.0\n2 10.5 20.5 30.5\n3 11.0 21.0 31.0\n", L" ", 0, 4,
       names({L"None", L"X", L"Y", L"Z"})},
      {"comma with two header lines", "name,east,north\nunits: m\n1.0,2.0,3.0\n1.5,2.5,3.5\n", L",", 2, 3,
       names({L"X", L"Y", L"Z"})},
      {"six columns, a unit vector", "1 2 3 0.0 0.6 0.8\n1 2 3 0.0 0.6 0.8\n1 2 3 0.0 0.6 0.8\n", L" ", 0, 6,
       names({L"X", L"Y", L"Z", L"V1", L"V2", L"V3"})},
      {"six columns, bytes", "1 2 3 120 64 255\n1 2 3 120 64 255\n1 2 3 120 64 255\n", L" ", 0, 6,
       names({L"X", L"Y", L"Z", L"R", L"G", L"B"})},
      {"tab-separated decimals", "1.5\t2.5\t3.5\n1.5\t2.5\t3.5\n1.5\t2.5\t3.5\n", L"\t", 0, 3,
       names({L"X", L"Y", L"Z"})},
      {"a header line holding stars", "# * comment\n1 2 3\n4 5 6\n7 8 9\n", L" ", 1, 3, names({L"X", L"Y", L"Z"})},
      {"three integer columns counting up", "100 200 5\n101 200 5\n102 200 5\n", L" ", 0, 3, names({L"X", L"Y", L"Z"})},
      {"a repeated integer first column", "100 200 5 7\n100 201 5 7\n100 202 5 7\n", L" ", 0, 4,
       names({L"X", L"Y", L"Z", L"Int(1)"})},
      {"aligned columns", "  1.5   2.0  30.25\n 11.5  12.0   3.25\n101.5 102.0 300.25\n", L" ", 0, 3,
       names({L"X", L"Y", L"Z"})},
      {"an overlong first line", longLine + "\n1 2 3\n4 5 6\n7 8 9\n", L" ", 1, 3, names({L"X", L"Y", L"Z"})},
      {"five columns: the two past Z are not named", "1 2 3 7 0.5\n1 2 3 7 0.5\n1 2 3 7 0.5\n", L" ", 0, 5,
       names({L"X", L"Y", L"Z"})},
      {"text columns between numbers", "a 1 b 2 3\na 1 b 2 3\na 1 b 2 3\n", L" ", 0, 5,
       names({L"None", L"X", L"None", L"Y", L"Z"})},
      {"seven columns: intensity then colour", "1 2 3 -1035 97 59 38\n1 2 3 -1164 32 19 11\n1 2 3 7 1 1 1\n", L" ", 0,
       7, names({L"X", L"Y", L"Z", L"Int(1)", L"R", L"G", L"B"})},
      {"seven columns: normal then intensity", "1 2 3 0 0 1 50\n1 2 3 0 0 1 50\n1 2 3 0 0 1 50\n", L" ", 0, 7,
       names({L"X", L"Y", L"Z", L"V1", L"V2", L"V3", L"Int(1)"})},
      {"ten columns: normal, intensity, colour", "1 2 3 0 1 0 500 10 20 30\n1 2 3 0 1 0 500 10 20 30\n\n", L" ", 0, 10,
       names({L"X", L"Y", L"Z", L"V1", L"V2", L"V3", L"Int(1)", L"R", L"G", L"B"})},
      {"a byte order mark and CRLF",
       "\xEF\xBB\xBF"
       "1,2,3\r\n4,5,6\r\n7,8,9\r\n",
       L",", 0, 3, names({L"X", L"Y", L"Z"})},
      {"sixteen columns", "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n\n", L" ", 0,
       16, names({L"X", L"Y", L"Z"})},
      // No layout: the defaults stay.
      {"two lines", "1 2 3\n4 5 6\n", L" ", 0, 3, defaults()},
      {"only text", "a b c\nd e f\ng h i\n", L" ", 0, 3, defaults()},
      {"two numbers a line", "1 2\n3 4\n5 6\n", L" ", 0, 3, defaults()},
      {"samples that disagree", "1 2 3\n1 2 3\n1 2 3 4\n", L" ", 0, 3, defaults()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Detected d = detect(c.head);
    EXPECT_EQ(d.delimiter, c.delimiter);
    EXPECT_EQ(d.headerLines, c.headerLines);
    EXPECT_EQ(d.columnCount, c.columnCount);
    // Compares every slot and not just those a case lists: in the case of five columns, a name
    // given to slot 3 or 4 would fail here.
    EXPECT_EQ(d.names, c.names);
  }
}

// Covers the reader alone: its limits on line count and line length, its answer for paths it
// cannot read, and how it trims and splits.
TEST(TextColumnDetection, HeadIsBoundedAndKeepsLinesAfterALongOne) {
  qvtest::ScratchDir dir;
  std::string text = std::string(10000, 'x') + "\n";
  // Thirty short lines after the long one, more than the head may hold, so the line limit is what
  // ends the reading.
  for (int i = 0; i < 30; ++i) text += std::to_string(i) + ".5 1 2\n";
  qvtest::writeFile(dir / "head.xyz", text);
  const auto lines = ie::readTextHead(QvString((dir / "head.xyz").wstring()));
  ASSERT_EQ(lines.size(), ie::kTextHeadLines);
  EXPECT_EQ(lines[0].length(), ie::kTextHeadLineBytes);
  EXPECT_EQ(lines[1].str(), L"0.5 1 2");
  EXPECT_EQ(lines[19].str(), L"18.5 1 2");
  // A missing file and a folder both give an empty list, with no exception.
  EXPECT_TRUE(ie::readTextHead(QvString((dir / "missing.xyz").wstring())).empty());
  EXPECT_TRUE(ie::readTextHead(QvString(dir.path().wstring())).empty());

  // The last line without a line end is a line; blanks around lines go.
  const auto tail = ie::readTextHead(std::string_view("  a  \r\n\nb"));
  // The blank line in the middle is kept as an empty entry, so the positions in the list still
  // match those in the text.
  ASSERT_EQ(tail.size(), 3u);
  EXPECT_EQ(tail[0].str(), L"a");
  EXPECT_EQ(tail[1].str(), L"");
  EXPECT_EQ(tail[2].str(), L"b");
}

// Follows a real file through detection, the holder's settings and the job built from them, so a
// value lost between two stages shows up.
TEST(TextColumnDetection, SamplePtsFileIsDetectedAndImported) {
  QV_REQUIRE_TESTDATA();
  const QvString path((qvtest::testDataDir() / "test.pts").wstring());
  ie::ImportSettingsHolder holder;
  ie::autoDetectTextColumns(holder, nullptr, path);
  const ie::TextDetectionRecord* record = holder.getTextDetection();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->kind, 2u);
  // The record joins the head's lines with a star after each. The first line is just 19, which is
  // the one header line expected below.
  EXPECT_TRUE(record->head.startsWith(QvString(L"19*3.980972 -2.006119 -0.010086 -1035 97 59 38*")));
  const ie::TextImportSettings* s = ie::getTextSettings(holder);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->name.str(), L"Auto Import");
  EXPECT_EQ(s->delimiter.str(), L" ");
  EXPECT_EQ(s->headerLines, 1);
  EXPECT_EQ(s->columnCount, 7);
  // The first data line, with -1035 97 59 38 after its position, has the layout of the table's
  // case of intensity then colour.
  const std::vector<std::wstring> expected{L"X", L"Y", L"Z", L"Int(1)", L"R", L"G", L"B"};
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(s->columnNames[i].str(), expected[i]) << i;

  ie::ScanImportData job;
  ie::buildScanImportSettings(holder, job);
  // The detected header count has to reach the job as well, or the line holding 19 would be taken
  // for data.
  EXPECT_EQ(job.settings.text.headerLines, 1);
  // The kinds follow the order of the names above: X is 0, Int(1) is 3 and B is 6.
  EXPECT_EQ(job.settings.text.columnKinds, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6}));
}
