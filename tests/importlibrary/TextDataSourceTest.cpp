// The text point reader against numpy's loadtxt, on the sample file and on
// generated files; bad inputs; parallel ranges; the registered processor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "importlibrary/DataSourceProcessor.h"
#include "importlibrary/FileReaderFactory.h"
#include "importlibrary/ImportStatusManager.h"
#include "importlibrary/TextDataSource.h"
#include "platform/common/QvUtf8.h"
#include "support/Files.h"
#include "support/TestData.h"

namespace ie = Korveth::Nexmora::ImportExport;
namespace fs = std::filesystem;
using ie::TextDataSource;

namespace {

// The path's own bytes are taken as UTF-8, so the non-ASCII file names used further down reach the
// reader as the same names in wide text.
std::wstring wide(const fs::path& p) { return Korveth::Nexmora::Foundation::fromUtf8(p.string()); }

// One point in the form that both readPoints and numpyPoints fill, so two reads compare with a
// plain ==. Colours and the class are int rather than bytes, because a uint8_t would be streamed
// as a character in a failure message.
struct Pt {
  double x, y, z;
  int r, g, b;
  float intensity;
  float nx, ny, nz;
  int cls;
  bool operator==(const Pt& o) const {
    // A NaN is unequal even to itself, so two reads that agree on a "nan" field would otherwise
    // count as different. The comparison still takes -0.0 and 0.0 as equal; a test that cares
    // about the sign of zero must ask signbit itself.
    auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    return same(x, o.x) && same(y, o.y) && same(z, o.z) && r == o.r && g == o.g && b == o.b &&
           same(intensity, o.intensity) && same(nx, o.nx) && same(ny, o.ny) && same(nz, o.nz) && cls == o.cls;
  }
};

// Found by gtest when an expectation on points fails, so that the message shows values instead of
// raw bytes.
std::ostream& operator<<(std::ostream& os, const Pt& p) {
  return os << "(" << p.x << " " << p.y << " " << p.z << " rgb " << p.r << "," << p.g << "," << p.b << " i "
            << p.intensity << " n " << p.nx << "," << p.ny << "," << p.nz << " c " << p.cls << ")";
}

// Reads the source to its end, which is also what brings its skipped count and progress to their
// final values. The source has to be open already, and a second call on it would find nothing
// left.
std::vector<Pt> readPoints(Korveth::Nexmora::Foundation::IQvUserDataSource& source) {
  std::vector<Pt> points;
  while (source.readNextPoint()) {
    Pt p{};
    source.getPosition(p.x, p.y, p.z);
    uint8_t r, g, b, c;
    source.getColor(r, g, b);
    source.getClassification(c);
    source.getIntensity(p.intensity);
    // A layout without normals has to give exactly zero here, since numpyPoints leaves the fields
    // of columns it did not read at zero and the two results are compared whole.
    if (!source.getNormal(p.nx, p.ny, p.nz)) p.nx = p.ny = p.nz = 0;
    p.r = r;
    p.g = g;
    p.b = b;
    p.cls = c;
    points.push_back(p);
  }
  return points;
}

// The kinds stand in column order, one for each field of a line from the left. The defaults
// describe the plainest file: no header, blanks between fields, coordinates unscaled.
ie::ScanTextSettings textSettings(std::vector<uint32_t> kinds, int32_t header = 0, std::wstring delimiter = L" ",
                                  double scale = 1.0) {
  ie::ScanTextSettings s;
  s.columnKinds = std::move(kinds);
  s.headerLines = header;
  s.delimiter = std::move(delimiter);
  s.scale = scale;
  return s;
}

constexpr uint32_t X = ie::TEXT_COLUMN_X, Y = ie::TEXT_COLUMN_Y, Z = ie::TEXT_COLUMN_Z, I = ie::TEXT_COLUMN_INTENSITY,
                   R = ie::TEXT_COLUMN_R, G = ie::TEXT_COLUMN_G, B = ie::TEXT_COLUMN_B, V1 = ie::TEXT_COLUMN_NX,
                   V2 = ie::TEXT_COLUMN_NY, V3 = ie::TEXT_COLUMN_NZ, N = ie::TEXT_COLUMN_IGNORED,
                   C = ie::TEXT_COLUMN_CLASSIFICATION;

// numpy's reading of a file: one row per line, the given columns, as
// "%.17g" texts parsed back into doubles.
std::vector<std::vector<double>> numpyRows(const fs::path& file, const std::string& loadtxtArgs) {
  qvtest::ScratchDir dir;
  const fs::path script = dir / "read.py";
  // ndmin=2 keeps the result a table even when only one row or one column is read; without it,
  // usecols=(3,) would give a flat array and the inner loop over a row would fail. Seventeen
  // significant digits are enough for strtod to get back the very same double, so the trip through
  // text loses nothing.
  qvtest::writeFile(script, "import sys, numpy\n"
                            "a = numpy.loadtxt(sys.argv[1], ndmin=2, " +
                                loadtxtArgs +
                                ")\n"
                                "for row in a:\n"
                                "    print(' '.join('%.17g' % v for v in row))\n");
  // Both paths are put in single quotes for the shell, which lets blanks through but means that a
  // path must not itself contain a single quote.
  const auto result = qvtest::runCommand(qvtest::python() + " '" + script.string() + "' '" + file.string() + "'");
  // A failing script does not stop the helper; its output, with Python's error text, goes into the
  // message, and the caller's comparison then fails as well.
  EXPECT_EQ(result.status, 0) << result.output;
  std::vector<std::vector<double>> rows;
  std::istringstream in(result.output);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<double> row;
    std::string f;
    while (fields >> f) row.push_back(std::strtod(f.c_str(), nullptr));
    rows.push_back(row);
  }
  return rows;
}

// Rounds halves up and clamps to a byte: -20 gives 0, 96.5 gives 97, 254.6 gives 255 and 300 gives
// 255. The limits are tested before the conversion to int, so a huge value cannot overflow it, and
// a NaN fails v > 0 and gives 0.
int colourOf(double v) { return v > 0 ? (v >= 255 ? 255 : int(std::floor(v + 0.5))) : 0; }

// The points numpy reads with the columns named by `kinds` (one usecols entry per kind).
std::vector<Pt> numpyPoints(const fs::path& file, const std::vector<uint32_t>& kinds, const std::string& args,
                            double scale = 1.0) {
  std::string usecols = "usecols=(";
  // The kinds that are really read, in the order of the usecols entries, so that row[k] belongs to
  // read[k]. For kinds {N, X, Y} the argument becomes usecols=(1,2,) and read holds {X, Y}.
  std::vector<uint32_t> read;
  for (size_t k = 0; k < kinds.size(); ++k)
    if (kinds[k] != N) {
      // The comma after each entry stays in at the end, which Python accepts and which a tuple of
      // a single column needs.
      usecols += std::to_string(k) + ",";
      read.push_back(kinds[k]);
    }
  usecols += ")";
  std::vector<Pt> points;
  // With no other arguments usecols stands alone, as a leading comma would be a syntax error in
  // the script.
  for (const auto& row : numpyRows(file, args.empty() ? usecols : args + ", " + usecols)) {
    Pt p{};
    EXPECT_EQ(row.size(), read.size());
    // Bounded by both lengths, so a row of unexpected width is reported by the expectation above
    // and not read past its end.
    for (size_t k = 0; k < read.size() && k < row.size(); ++k) {
      const double v = row[k];
      switch (read[k]) {
        // Only the coordinates take the scale; intensities, normals, colours and classes are
        // compared as they stand in the file.
        case X: p.x = v * scale; break;
        case Y: p.y = v * scale; break;
        case Z: p.z = v * scale; break;
        // Narrowed from the double numpy read, so the comparison is with the nearest float to that
        // double and not with the full value.
        case I: p.intensity = float(v); break;
        case R: p.r = colourOf(v); break;
        case G: p.g = colourOf(v); break;
        case B: p.b = colourOf(v); break;
        case V1: p.nx = float(v); break;
        case V2: p.ny = float(v); break;
        case V3: p.nz = float(v); break;
        case C: p.cls = colourOf(v); break;
      }
    }
    points.push_back(p);
  }
  return points;
}

// The count of skipped lines is fetched only after the last point, since lines are skipped while
// reading and an earlier value would be too small.
std::vector<Pt> readFile(const fs::path& file, const ie::ScanTextSettings& settings, uint64_t* skipped = nullptr) {
  TextDataSource source(wide(file), settings);
  EXPECT_TRUE(source.open()) << file;
  std::vector<Pt> points = readPoints(source);
  if (skipped) *skipped = source.getSkippedRecordCount();
  return points;
}

// The highest resident size the process has reached so far, which Linux gives in KiB. It never
// falls again, so only the difference of two calls says anything, and memory used before the first
// call can hide a later, smaller peak.
long maxRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

// Fixed values for the first point guard against an error shared by both readers or by the
// helpers; the comparison with numpy then covers the whole file.
TEST(TextDataSource, SamplePtsFileReadsAsNumpyReadsIt) {
  QV_REQUIRE_TESTDATA();
  const fs::path file = qvtest::testDataDir() / "test.pts";
  const std::vector<uint32_t> kinds{X, Y, Z, I, R, G, B};
  TextDataSource source(wide(file), textSettings(kinds, 1));
  ASSERT_TRUE(source.open());
  EXPECT_EQ(source.getNumPoints(), 19u);
  const std::vector<Pt> points = readPoints(source);
  ASSERT_EQ(points.size(), 19u);
  EXPECT_EQ(points[0].x, 3.980972);
  EXPECT_EQ(points[0].y, -2.006119);
  EXPECT_EQ(points[0].z, -0.010086);
  EXPECT_EQ(points[0].r, 97);
  EXPECT_EQ(points[0].g, 59);
  EXPECT_EQ(points[0].b, 38);
  EXPECT_EQ(points, numpyPoints(file, kinds, "skiprows=1"));
  EXPECT_EQ(source.getSkippedRecordCount(), 0u);
  EXPECT_EQ(source.getProgress(), 1.0);

  // The intensities keep the file's range, which the metadata records.
  const auto rows = numpyRows(file, "skiprows=1, usecols=(3,)");
  // Start values beyond any intensity in the file, so the first row replaces both of them.
  double lo = 1e300, hi = -1e300;
  for (const auto& row : rows) lo = std::min(lo, row[0]), hi = std::max(hi, row[0]);
  const auto* meta = source.getScanMetaData();
  ASSERT_NE(meta, nullptr);
  EXPECT_EQ(meta->minIntensity, float(lo));
  EXPECT_EQ(meta->maxIntensity, float(hi));
  using Meta = Korveth::Nexmora::Foundation::QvScanMetaData;
  // An exact match: with neither normals nor a class column among the kinds, no further capability
  // may be set.
  EXPECT_EQ(meta->capabilities, Meta::kColour | Meta::kIntensity);
}

// Each case writes 500 lines in a layout of its own and reads them twice, here and in numpy. The
// seed is fixed, so a failure comes back with the same numbers on the next run.
TEST(TextDataSource, GeneratedLayoutsReadAsNumpyReadsThem) {
  qvtest::ScratchDir dir;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> coord(-5000.0, 5000.0);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> byte(-20, 300);  // some out of range: clamped
  std::uniform_int_distribution<int> pad(0, 4);

  // One file layout. The delimiter and header count are given twice, once for the reader and once
  // inside numpyArgs, and the two must say the same, or the readers would disagree for a reason
  // that has nothing to do with the code under test.
  struct Case {
    const char* name;
    std::vector<uint32_t> kinds;
    std::wstring delimiter;
    int header;
    double scale;
    std::string numpyArgs;
    // Writes one data line.
    std::function<std::string(int)> line;
  };
  // Nine digits lose part of the random value, which does no harm: both readers start from the
  // written text, not from the number it came from.
  auto num = [&](double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return std::string(buf);
  };
  const std::vector<Case> cases = {
      {"comma-crlf-scaled",
       {X, Y, Z, R, G, B},
       L",",
       2,
       0.001,
       "delimiter=',', skiprows=2",
       [&](int) {
         // Blanks around some commas and a carriage return before the line end must not become
         // part of a field or make it unreadable.
         return num(coord(rng)) + " , " + num(coord(rng)) + "," + num(coord(rng)) + "," + std::to_string(byte(rng)) +
                "," + std::to_string(byte(rng)) + ", " + std::to_string(byte(rng)) + "\r\n";
       }},
      {"aligned-blanks-and-tabs",
       {X, Y, Z, I},
       L" ",
       0,
       1.0,
       "",
       [&](int) {
         std::string s(size_t(pad(rng)), ' ');
         // Fields 0 and 2 are followed by one to five blanks, fields 1 and 3 by a tab and a blank.
         // A run of mixed blanks therefore has to count as one separator, and each line ends in
         // blanks that must not open a fifth field.
         for (int k = 0; k < 4; ++k) s += num(coord(rng)) + (k % 2 ? "\t " : std::string(size_t(1 + pad(rng)), ' '));
         return s + "\n";
       }},
      {"tabs-normals-classification-ignored",
       {N, X, Y, Z, V1, V2, V3, C},
       L"\t",
       1,
       1.0,
       "delimiter='\\t', skiprows=1",
       [&](int i) {
         const double a = unit(rng), b = unit(rng), c = unit(rng);
         // The small addend keeps the division below defined should all three components come out
         // as zero.
         const double n = std::sqrt(a * a + b * b + c * c) + 1e-9;
         return std::to_string(i) + "\t" + num(coord(rng)) + "\t" + num(coord(rng)) + "\t" + num(coord(rng)) + "\t" +
                num(a / n) + "\t" + num(b / n) + "\t" + num(c / n) + "\t" + std::to_string(i % 20) + "\n";
       }},
      {"number-forms",
       {X, Y, Z},
       L" ",
       0,
       2.5,
       "",
       [&](int i) {
         static const char* forms[] = {"+1.5", ".25", "7.", "-3e-2", "1E+3", "0", "-0.0", "12345678.875"};
         return std::string(forms[i % 8]) + " " + forms[(i + 3) % 8] + " " + forms[(i + 5) % 8] + "\n";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / (std::string(c.name) + ".txt");
    std::string text;
    for (int h = 0; h < c.header; ++h) text += "header line " + std::to_string(h) + "\n";
    for (int i = 0; i < 500; ++i) text += c.line(i);
    qvtest::writeFile(file, text);
    // Starts at a value that no case expects, so a count that was never written cannot pass for
    // zero.
    uint64_t skipped = 99;
    const std::vector<Pt> ours = readFile(file, textSettings(c.kinds, c.header, c.delimiter, c.scale), &skipped);
    EXPECT_EQ(ours.size(), 500u);
    EXPECT_EQ(ours, numpyPoints(file, c.kinds, c.numpyArgs, c.scale));
    EXPECT_EQ(skipped, 0u);
  }
}

// Numbers of every length and form read as the correctly rounded double
// that numpy reads (short decimals take a path of their own).
TEST(TextDataSource, NumbersReadAsCorrectlyRoundedDoubles) {
  qvtest::ScratchDir dir;
  std::mt19937_64 rng(3);
  auto digits = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += char('0' + rng() % 10);
    return s;
  };
  auto number = [&] {
    // About a third of the numbers are negative, and one in seven of the others carries an
    // explicit plus.
    std::string s = rng() % 3 == 0 ? "-" : (rng() % 7 == 0 ? "+" : "");
    const int whole = int(rng() % 18), fraction = int(rng() % 24);
    s += digits(whole);
    // With no digits before the point at least one must follow it, so an empty number or a lone
    // "." never arises: whole 0 and fraction 0 give something like ".4".
    if (fraction > 0 || whole == 0) s += "." + digits(std::max(fraction, whole == 0 ? 1 : 0));
    // The largest case is 17 digits with e279, just under 1e296, which a double still holds.
    if (rng() % 5 == 0) s += (rng() % 2 ? "e" : "E-") + std::to_string(rng() % 280);  // no overflow
    return s;
  };
  std::string text;
  for (int i = 0; i < 20000; ++i) text += number() + " " + number() + "\t" + number() + "\n";
  // Values at the edges: 15 and 16 digits, the largest exact integers, tiny and huge.
  text += "999999999999999 9999999999999999 9007199254740993\n";
  text += "0.123456789012345 0.1234567890123456 123456789012345.6\n";
  // The smallest subnormal, the smallest normal and the largest finite double.
  text += "4.9e-324 2.2250738585072014e-308 1.7976931348623157e308\n";
  text += "-0 -0.0 000000000000000000000001.5\n";
  qvtest::writeFile(dir / "numbers.xyz", text);
  const std::vector<Pt> ours = readFile(dir / "numbers.xyz", textSettings({X, Y, Z}));
  const std::vector<Pt> theirs = numpyPoints(dir / "numbers.xyz", {X, Y, Z}, "");
  ASSERT_EQ(ours.size(), 20004u);
  ASSERT_EQ(theirs.size(), ours.size());
  size_t differing = 0;
  // Counts every differing point but prints only the first five, so one systematic error does not
  // flood the log with thousands of lines.
  for (size_t i = 0; i < ours.size(); ++i)
    if (!(ours[i] == theirs[i]) && differing++ < 5)
      ADD_FAILURE() << "line " << i << ": " << ours[i] << " against " << theirs[i];
  EXPECT_EQ(differing, 0u);
  // The comparison above takes -0 and 0 as equal, so the sign of the last line's two zeros is
  // checked apart.
  EXPECT_TRUE(std::signbit(ours.back().x));
  EXPECT_TRUE(std::signbit(ours.back().y));
}

TEST(TextDataSource, LinesWithoutAPointAreSkippedAndCounted) {
  qvtest::ScratchDir dir;
  // Three outcomes are possible: a line gives a point, is counted as skipped, or is passed over
  // silently. The last is for blank lines, where both flags are false.
  struct Line {
    const char* text;
    bool point;    // gives a point
    bool counted;  // counted as skipped when it does not
  };
  // Kinds X Y Z, a column ignored, then R: five columns are needed.
  const Line lines[] = {
      {"1 2 3 x 4", true, false},     {"1 2 3 x 4 extra columns past the kinds", true, false},
      {"   ", false, false},          {"", false, false},
      {"1 2 3 x", false, true},                                      // too few fields
      {"1 2 three x 4", false, true}, {"1,5 2 3 x 4", false, true},  // a comma is no decimal point
      {"1.5.2 2 3 x 4", false, true}, {"0x10 2 3 x 4", false, true},
      {"1 2 3 x 4e999", false, true},  // out of range
      {"# comment", false, true},     {"nan 2 3 x 4", true, false},
  };
  std::string text;
  size_t points = 0, counted = 0;
  for (const Line& l : lines) {
    text += std::string(l.text) + "\n";
    // Adds one for a true flag, so the expected totals follow the table and stay right when a line
    // is added to it.
    points += l.point;
    counted += l.counted;
  }
  qvtest::writeFile(dir / "mixed.xyz", text);
  uint64_t skipped = 0;
  EXPECT_EQ(readFile(dir / "mixed.xyz", textSettings({X, Y, Z, N, R}), &skipped).size(), points);
  EXPECT_EQ(skipped, counted);

  // Only garbage: nothing read, every line counted, the read ends normally.
  text.clear();
  // A control byte, a DEL and a 0xC3 that no valid UTF-8 continuation follows; none of them may
  // end the read early.
  for (int i = 0; i < 1000; ++i) text += "garbage \x01\x7f\xc3 line " + std::to_string(i) + "\n";
  qvtest::writeFile(dir / "garbage.pts", text);
  EXPECT_TRUE(readFile(dir / "garbage.pts", textSettings({X, Y, Z}), &skipped).empty());
  // The helper overwrites the variable, so this is the count of the second file alone and not a
  // sum with the first.
  EXPECT_EQ(skipped, 1000u);
}

TEST(TextDataSource, NonFiniteCoordinatesAreGivenAsTheyAre) {
  qvtest::ScratchDir dir;
  qvtest::writeFile(dir / "nonfinite.xyz", "nan 1 2\ninf -inf 3\n1 2 3\n1e308 1e308 1e308\n");
  // The scale of 10 turns 3 into 30 and lifts 1e308 above the largest double, while NaN and the
  // infinities pass through it unchanged. Dropping such points is the processor's work, as the
  // test of the registered reader shows.
  const std::vector<Pt> points = readFile(dir / "nonfinite.xyz", textSettings({X, Y, Z}, 0, L" ", 10.0));
  ASSERT_EQ(points.size(), 4u);
  EXPECT_TRUE(std::isnan(points[0].x));
  EXPECT_EQ(points[1].x, INFINITY);
  EXPECT_EQ(points[1].y, -INFINITY);
  EXPECT_EQ(points[2].z, 30.0);
  EXPECT_EQ(points[3].x, INFINITY);  // the scale overflows
}

TEST(TextDataSource, ByteOrderMarksAndNonAsciiPaths) {
  qvtest::ScratchDir dir;
  // A UTF-8 mark is dropped, also before header lines.
  qvtest::writeFile(dir / "bom.xyz", "\xEF\xBB\xBF"
                                     "1 2 3\n4 5 6\n");
  qvtest::writeFile(dir / "bom-header.xyz", "\xEF\xBB\xBF"
                                            "2\n1 2 3\n4 5 6\n");
  // With the mark left in, the first file would lose its first point, as "1" would no longer be a
  // number. In the second the header line "2" takes the mark's place at the front and must still
  // count as one line.
  for (const auto& [name, header] : {std::pair{"bom.xyz", 0}, std::pair{"bom-header.xyz", 1}}) {
    uint64_t skipped = 9;
    const auto points = readFile(dir / name, textSettings({X, Y, Z}, header), &skipped);
    ASSERT_EQ(points.size(), 2u) << name;
    EXPECT_EQ(points[0].x, 1.0) << name;
    EXPECT_EQ(skipped, 0u) << name;
  }

  // UTF-16 (either byte order, with or without a mark) is refused, not read as garbage.
  std::string le = "\xFF\xFE", be = "\xFE\xFF", bare;
  for (char c : std::string("1 2 3\n4 5 6\n")) {
    // Every character here is ASCII, so its UTF-16 form is the byte itself and a zero, in the
    // order of the encoding.
    le += std::string{c, '\0'};
    be += std::string{'\0', c};
    bare += std::string{c, '\0'};
  }
  for (const auto& [name, bytes] : {std::pair{"le.pts", le}, std::pair{"be.pts", be}, std::pair{"bare.pts", bare}}) {
    qvtest::writeFile(dir / name, bytes);
    TextDataSource source(wide(dir / name), textSettings({X, Y, Z}));
    EXPECT_FALSE(source.open()) << name;
    EXPECT_EQ(source.getErrorCode(), 1) << name;
    // A source that refused its file must be harmless to read from: it gives no point.
    EXPECT_FALSE(source.readNextPoint()) << name;
    EXPECT_FALSE(TextDataSource::isReadableTextFile(wide(dir / name))) << name;
  }

  // Placed after the generated cases, since only the checks below need the sample file.
  QV_REQUIRE_TESTDATA();
  const fs::path unicode = dir / fs::path(u8"test filename äöü.pts");
  fs::copy_file(qvtest::testDataDir() / "test.pts", unicode);
  EXPECT_TRUE(TextDataSource::isReadableTextFile(wide(unicode)));
  EXPECT_EQ(readFile(unicode, textSettings({X, Y, Z, I, R, G, B}, 1)).size(), 19u);
}

// The file holds two good points, one line just over the limit and a last line of 100 MiB. Both
// long lines must be dropped and counted once each, whether the file is read in one go or in
// ranges, and without being held in memory.
TEST(TextDataSource, OverlongLinesAreSkippedInBoundedMemory) {
  qvtest::ScratchDir dir;
  const fs::path file = dir / "long.xyz";
  {
    std::ofstream out(file, std::ios::binary);
    out << "1 2 3\n";
    out << std::string(TextDataSource::kMaxLineBytes + 10, '7') << "\n";  // longer than a line may be
    out << "4 5 6\n";
    // 100 MB of numbers and blanks without a line end.
    const std::string chunk = [] {
      std::string s;
      while (s.size() < (1u << 20)) s += "1 ";
      return s;
    }();
    for (int i = 0; i < 100; ++i) out << chunk;
  }
  // Taken after the file is written, so that the memory used for writing it is already in the peak
  // and is not charged to the reader.
  const long before = maxRssKiB();
  TextDataSource source(wide(file), textSettings({X, Y, Z}));
  ASSERT_TRUE(source.open());
  const std::vector<Pt> points = readPoints(source);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[1].x, 4.0);
  EXPECT_EQ(source.getSkippedRecordCount(), 2u);
  EXPECT_EQ(source.getProgress(), 1.0);

  // The ranges find their line starts in bounded memory as well, and read the same.
  source.setMinimumRangeBytes(1 << 20);
  const auto ranges = source.getReadRanges(16);
  ASSERT_FALSE(ranges.empty());
  std::vector<Pt> fromRanges;
  uint64_t skipped = 0;
  for (const auto& r : ranges) {
    auto part = source.openRange(r);
    ASSERT_NE(part, nullptr);
    const auto got = readPoints(*part);
    fromRanges.insert(fromRanges.end(), got.begin(), got.end());
    skipped += part->getSkippedRecordCount();
  }
  EXPECT_EQ(fromRanges, points);
  EXPECT_EQ(skipped, 2u);
  const long growthKiB = maxRssKiB() - before;
  // Covers the serial read and the ranges together. The limit of 24 MiB is far below the length of
  // the line, so a reader that gathered the line in memory would exceed it.
  EXPECT_LT(growthKiB, 24 * 1024) << "reading a 100 MB line grew the peak memory by " << growthKiB << " KiB";
}

// Three ways of reading one file must agree: a serial read, ranges that the source proposes, and
// ranges cut at awkward places. Points are compared in order, so the ranges have to be joined in
// the order of their offsets.
TEST(TextDataSource, RangesReadInOrderGiveTheSerialRead) {
  qvtest::ScratchDir dir;
  const fs::path file = dir / "ranges.pts";
  // The blank second line counts as one of the three header lines, although a blank line among the
  // data is passed over without being counted.
  std::string text = "3 header lines\n\n12345\n";
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> v(-100, 100);
  for (int i = 0; i < 20000; ++i) {
    // True for i = 0, 997 and so on up to 19940, which makes the 21 skipped lines expected below.
    if (i % 997 == 0) text += "not a point\n";
    char buf[128];
    std::snprintf(buf, sizeof buf, "%.6f %.6f %.6f %d %d %d %d\n", v(rng), v(rng), v(rng), i % 4096, i % 256,
                  (i * 7) % 256, (i * 13) % 256);
    text += buf;
  }
  text += "1 2 3 4 5 6 7";  // the last line has no line end
  qvtest::writeFile(file, text);
  const auto settings = textSettings({X, Y, Z, I, R, G, B}, 3);

  TextDataSource serial(wide(file), settings);
  ASSERT_TRUE(serial.open());
  const std::vector<Pt> expected = readPoints(serial);
  ASSERT_EQ(expected.size(), 20001u);
  const uint64_t expectedSkipped = serial.getSkippedRecordCount();
  EXPECT_EQ(expectedSkipped, 21u);

  TextDataSource source(wide(file), settings);
  ASSERT_TRUE(source.open());
  // Just behind the last header line, at byte 22. The header stands first in the text, so the
  // search cannot land on digits inside a point.
  const uint64_t dataStart = text.find("12345\n") + 6;
  {
    // Small files are read as one range by default.
    const auto one = source.getReadRanges(8);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].begin, dataStart);
    EXPECT_EQ(one[0].end, text.size());
  }
  // Lowered so that a file of this size can be split even 64 ways; otherwise the default would
  // keep it in one piece.
  source.setMinimumRangeBytes(1000);
  for (unsigned maxRanges : {2u, 7u, 64u}) {
    SCOPED_TRACE(maxRanges);
    const auto ranges = source.getReadRanges(maxRanges);
    ASSERT_EQ(ranges.size(), maxRanges);
    EXPECT_EQ(ranges.front().begin, dataStart);
    EXPECT_EQ(ranges.back().end, text.size());
    std::vector<Pt> got;
    uint64_t skipped = 0;
    for (size_t k = 0; k < ranges.size(); ++k) {
      // Each range starts where the one before it ends. With the checks of the first begin and the
      // last end, this means that no byte is left out or read twice.
      if (k > 0) EXPECT_EQ(ranges[k].begin, ranges[k - 1].end);
      // A proposed range starts right behind a line end, so no line is divided between two of
      // them.
      EXPECT_EQ(text[ranges[k].begin - 1], '\n');
      auto part = source.openRange(ranges[k]);
      ASSERT_NE(part, nullptr);
      EXPECT_TRUE(std::isfinite(part->getProgress()));
      const auto points = readPoints(*part);
      got.insert(got.end(), points.begin(), points.end());
      skipped += part->getSkippedRecordCount();
      EXPECT_EQ(part->getProgress(), 1.0);
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(skipped, expectedSkipped);
  }

  // Ranges cut anywhere (also before the data and inside lines) still read
  // each line once: a range reads the lines that begin in it.
  std::vector<Pt> got;
  uint64_t skipped = 0;
  uint64_t previous = 0;
  // The first junk line starts at byte 22 and takes 12 bytes, so the first point starts at byte
  // 34.
  const uint64_t firstPoint = text.find("not a point\n") + 12;
  // The first range, 0 to 5, lies inside the header and gives nothing. The next, 5 to 23, holds
  // the start of the junk line and counts it; 23 to 35 holds the start of the first point and
  // reads that line to its end. The cut three bytes before the end falls inside the last line,
  // which belongs to the range before it, so the final range is empty of points.
  for (uint64_t cut : {uint64_t(5), dataStart + 1, firstPoint + 1, uint64_t(text.size() / 3),
                       uint64_t(text.size() / 3 + 1), uint64_t(text.size() - 3), uint64_t(text.size())}) {
    auto part = source.openRange({previous, cut});
    ASSERT_NE(part, nullptr);
    const auto points = readPoints(*part);
    got.insert(got.end(), points.begin(), points.end());
    skipped += part->getSkippedRecordCount();
    previous = cut;
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(skipped, expectedSkipped);
  // The range sources' intensities reach the source they were made from.
  EXPECT_EQ(source.getScanMetaData()->minIntensity, 0.0f);
  EXPECT_EQ(source.getScanMetaData()->maxIntensity, 4095.0f);
}

TEST(TextDataSource, ProgressIsFiniteAndGrowsToOne) {
  qvtest::ScratchDir dir;
  qvtest::writeFile(dir / "empty.xyz", "");
  qvtest::writeFile(dir / "header-only.xyz", "5\n");
  for (const char* name : {"empty.xyz", "header-only.xyz"}) {
    // One header line is asked for, though the empty file has none; opening must succeed all the
    // same.
    TextDataSource source(wide(dir / name), textSettings({X, Y, Z}, 1));
    // Asked before the file is open, when there is no size yet to divide by.
    EXPECT_EQ(source.getProgress(), 0.0);
    ASSERT_TRUE(source.open()) << name;
    EXPECT_FALSE(source.readNextPoint()) << name;
    EXPECT_EQ(source.getProgress(), 1.0) << name;
    EXPECT_EQ(source.getNumPoints(), 0u) << name;
    EXPECT_TRUE(source.getReadRanges(4).empty()) << name;
  }
  std::string text;
  for (int i = 0; i < 300000; ++i) {
    char line[32];
    // Eleven bytes for every line, so an estimate from the average length of the first lines comes
    // close to the true count.
    std::snprintf(line, sizeof line, "%06d 1 2\n", i);
    text += line;
  }
  qvtest::writeFile(dir / "many.xyz", text);
  TextDataSource source(wide(dir / "many.xyz"), textSettings({X, Y, Z}));
  ASSERT_TRUE(source.open());
  // An estimate from the head of the file, within a few percent here.
  EXPECT_NEAR(double(source.getNumPoints()), 300000.0, 30000.0);
  double last = source.getProgress();
  EXPECT_EQ(last, 0.0);
  size_t n = 0;
  while (source.readNextPoint()) {
    const double p = source.getProgress();
    // Checked after each single point, so that one step back or above 1 anywhere in the file is
    // caught.
    ASSERT_TRUE(p >= last && p <= 1.0) << p;
    last = p;
    ++n;
  }
  EXPECT_EQ(n, 300000u);
  EXPECT_EQ(source.getProgress(), 1.0);
}

// The registered reader, driven by its processor into temporary point files.
namespace {

// Appends the files in the given order, which is what lets the caller compare the result with a
// serial read point by point.
std::vector<ie::BasicOctreeImportPoint> readTempFiles(const std::vector<std::wstring>& files) {
  std::vector<ie::BasicOctreeImportPoint> points;
  for (const auto& f : files) {
    const int fd = ::open(Korveth::Nexmora::Foundation::toUtf8(f).c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    if (fd < 0) continue;
    ie::TempPointKind kind;
    size_t recordSize = 0;
    uint64_t count = 0;
    EXPECT_TRUE(ie::temp_points::readHeader(fd, kind, recordSize, count));
    EXPECT_EQ(kind, ie::TempPointKind::Basic);
    EXPECT_EQ(recordSize, sizeof(ie::BasicOctreeImportPoint));
    const size_t old = points.size();
    points.resize(old + count);
    // The records follow the header directly and are read in one go into the space just added. The
    // explicit offset makes the read independent of where readHeader left the file position.
    EXPECT_EQ(::pread(fd, points.data() + old, count * recordSize, ie::temp_points::kHeaderSize),
              ssize_t(count * recordSize));
    ::close(fd);
  }
  return points;
}

}  // namespace

// The whole way from the factory through the processor to the point files, with one thread and
// with four. The order of the points must not depend on the number of threads.
TEST(TextDataSource, RegisteredReaderWritesTheSerialReadIntoPointFiles) {
  for (const wchar_t* ext : {L".pts", L".xyz", L".txt"}) EXPECT_TRUE(ie::getFormatFactory().hasReader(ext)) << ext;

  qvtest::ScratchDir dir;
  const fs::path file = dir / fs::path(u8"scan äöü.xyz");
  std::string text = "x y z r g b\n";
  for (int i = 0; i < 40000; ++i) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%d.25 %d.5 %s %d %d %d\n", i, -i, i % 1000 == 7 ? "nan" : "3.75", i % 256,
                  (i / 3) % 256, 255);
    text += buf;
    // True for i = 0, 5000 and so on up to 35000, which gives the eight skipped records expected
    // later.
    if (i % 5000 == 0) text += "garbage\n";
  }
  qvtest::writeFile(file, text);
  const auto settings = textSettings({X, Y, Z, R, G, B}, 1, L" ", 0.5);

  TextDataSource serial(wide(file), settings);
  ASSERT_TRUE(serial.open());
  std::vector<Pt> expected;
  for (const Pt& p : readPoints(serial))
    if (std::isfinite(p.z)) expected.push_back(p);
  ASSERT_EQ(expected.size(), 40000u - 40u);

  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    ie::ImportStatusManager manager;
    // Each round has its own import data and its own temporary folder, so counts and files of the
    // first cannot leak into the second.
    auto data = manager.getOrCreateImportData(L"scan" + std::to_wstring(threads));
    ASSERT_NE(data, nullptr);
    const fs::path temp = dir / ("temp" + std::to_string(threads));
    fs::create_directory(temp);
    data->setTempFolder(wide(temp));
    ie::ScanImportData job;
    job.scanName = data->getName();
    job.sourcePath = wide(file);
    job.settings.text = settings;
    ie::FileReaderFactory::DataSourceSlot slot;
    auto processor = ie::getFormatFactory().createProcessor(wide(file), slot, job, L"");
    ASSERT_NE(processor, nullptr);
    ASSERT_NE(slot, nullptr);
    auto* text = dynamic_cast<TextDataSource*>(slot.get());
    ASSERT_NE(text, nullptr);
    // 64 KiB, well below the size of this file, so that four threads really get several ranges. It
    // has to be set before processScan runs.
    text->setMinimumRangeBytes(64 << 10);
    auto* dsp = dynamic_cast<ie::DataSourceProcessor<ie::BasicOctreeImportPoint>*>(processor.get());
    ASSERT_NE(dsp, nullptr);
    dsp->setThreadCount(threads);
    processor->setImportData(data);
    ASSERT_EQ(processor->processScan(), 0);
    // Points read include the 40 with a NaN, which are counted again as dropped. Lines that give
    // no point are in neither number and appear only as skipped records.
    EXPECT_EQ(data->pointsRead, 40000u);
    EXPECT_EQ(data->droppedNonFinite, 40u);
    EXPECT_EQ(data->skippedRecords, 8u);
    EXPECT_EQ(data->pointsKept, expected.size());
    EXPECT_EQ(data->attributeFlags, 1u);  // colour
    // More than one file is the sign that the work was indeed divided.
    if (threads > 1) EXPECT_GT(data->tempFiles.size(), 1u);
    const auto written = readTempFiles(data->tempFiles);
    ASSERT_EQ(written.size(), expected.size());
    size_t differing = 0;
    for (size_t i = 0; i < written.size(); ++i) {
      const auto& w = written[i];
      const Pt& e = expected[i];
      // Nothing is read for the intensity in this layout, so the record must hold zero there.
      differing += !(w.x == e.x && w.y == e.y && w.z == e.z && w.rgba[0] == e.r && w.rgba[1] == e.g &&
                     w.rgba[2] == e.b && w.intensity == 0.0f);
    }
    EXPECT_EQ(differing, 0u);
  }

  // A UTF-16 file fails its scan.
  qvtest::writeFile(dir / "wide.pts", std::string("\xFF\xFE"
                                                  "1\0 \0"
                                                  "2\0 \0"
                                                  "3\0\n\0",
                                                  14));
  ie::ImportStatusManager manager;
  auto data = manager.getOrCreateImportData(L"wide");
  data->setTempFolder(wide(dir.path()));
  ie::ScanImportData job;
  job.sourcePath = wide(dir / "wide.pts");
  ie::FileReaderFactory::DataSourceSlot slot;
  auto processor = ie::getFormatFactory().createProcessor(job.sourcePath, slot, job, L"");
  ASSERT_NE(processor, nullptr);
  processor->setImportData(data);
  // The factory still makes a processor for such a file; the refusal comes only when the scan is
  // run, and must reach both the return value and the import data's result code.
  EXPECT_NE(processor->processScan(), 0);
  EXPECT_EQ(data->getResultCode(), Korveth::Nexmora::Foundation::QV_CONVERSION_FAILED);
}
