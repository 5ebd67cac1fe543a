// LASDataSource on the sample files (checked against an independent Python
// reader) and on small files written for the case: attributes by point
// format, colour and grey, GeoKeys, classes, counts that disagree with the
// file, opening and closing in any order, progress and status texts.
#include "importlibrary/LASDataSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "LasTestSupport.h"
#include "platform/common/QvScanMetaData.h"
#include "platform/common/QvUtf8.h"

using namespace Korveth::Nexmora::ImportExport;
using Korveth::Nexmora::Foundation::QvScanMetaData;
using Korveth::Nexmora::Foundation::QvString;
using lastest::SourcePoint;
using qvtest::SmallLasFile;
using qvtest::SmallLasPoint;

namespace {

// Follows LASDataSource from path to point: a file is taken from the samples or written for the
// case, opened, read with readNextPoint, and asked through getters that answer for the point read
// last. Codes, counts and the capabilities of the point format are known after open, while the
// bits for intensity and classification appear as points are read. A coordinate system, where one
// is given, is set between open and the first point. Most cases are tables whose rows get a fresh
// source each, so no state passes from one row to the next.
constexpr uint8_t kColourAndTime = QvScanMetaData::kColour | QvScanMetaData::kTimestamps;

// Fetches the bits anew at each call, because reading points changes them.
uint8_t capabilities(const LASDataSource& s) { return s.getScanMetaData()->capabilities; }

// Every answer for every point of the samples' LAS files equals what the
// Python reader computes from the raw records; the LAZ twins answer the same.
TEST(LasDataSource, SamplesMatchAnIndependentReader) {
  QV_REQUIRE_TESTDATA();
  struct Case {
    const char* las;
    const char* laz;  // null: no LAZ twin
    uint64_t count;
    uint8_t colourAndTime;
  };
  const Case cases[] = {
      {"simple.las", "simple.laz", 1065, kColourAndTime},
      {"point10.las", "point10.las.laz", 1065, 0},
      {"1_4_w_evlr.las", "1_4_w_evlr.laz", 1000, QvScanMetaData::kTimestamps},
      {"autzen-bmx-2010.las", nullptr, 829, kColourAndTime},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.las);
    // The expected points come from the LAS file and serve its LAZ twin as well, so both are held
    // to the same list, point by point.
    const auto expected = lastest::pythonPoints(lastest::sample(c.las));
    ASSERT_EQ(expected.size(), c.count);
    std::vector<std::string> files{c.las};
    if (c.laz != nullptr) files.push_back(c.laz);
    for (const std::string& name : files) {
      SCOPED_TRACE(name);
      LASDataSource source(lastest::sample(name).wstring());
      ASSERT_TRUE(source.open());
      EXPECT_EQ(source.getErrorCode(), 0);
      EXPECT_EQ(source.getNumPoints(), c.count);
      // The mask leaves out the intensity and classification bits, which depend on the points and
      // are checked after the loop.
      EXPECT_EQ(capabilities(source) & kColourAndTime, c.colourAndTime);
      const auto points = lastest::readRest(source);
      ASSERT_EQ(points.size(), c.count);
      // Starts again for each file: the switch to shifted colours belongs to one reading of one
      // file.
      bool wide = false;
      for (size_t i = 0; i < points.size(); ++i) {
        const SourcePoint& p = points[i];
        const lastest::PythonPoint& q = expected[i];
        ASSERT_EQ(p.x, q.x) << "point " << i;
        ASSERT_EQ(p.y, q.y) << "point " << i;
        ASSERT_EQ(p.z, q.z) << "point " << i;
        ASSERT_EQ(p.intensity, float(q.intensity)) << "point " << i;
        ASSERT_EQ(p.classification, q.classification) << "point " << i;
        ASSERT_EQ(p.time, q.time) << "point " << i;
        if (c.colourAndTime & QvScanMetaData::kColour) {
          // Shifted from the first point with a component above 255 on.
          wide = wide || q.r > 255 || q.g > 255 || q.b > 255;
          // A shift by 8 takes 65535 to 255 and 256 to 1. Once it is on, a dark point with 200
          // becomes 0, although 200 alone would fit in 8 bits.
          const int shift = wide ? 8 : 0;
          ASSERT_EQ(p.r, q.r >> shift) << "point " << i;
          ASSERT_EQ(p.g, q.g >> shift) << "point " << i;
          ASSERT_EQ(p.b, q.b >> shift) << "point " << i;
        } else {
          // Without colour: a grey of the intensity, 0 to 255.
          ASSERT_TRUE(p.r == p.g && p.g == p.b) << "point " << i;
          // One step of difference is allowed, as the division here drops the fraction and the
          // source may round its grey differently.
          ASSERT_LE(std::abs(int(p.r) - int(q.intensity * 255 / 65535)), 1) << "point " << i;
        }
      }
      // The header's count is reached, so a further read must fail and leave the progress at
      // exactly 1.0.
      EXPECT_FALSE(source.readNextPoint());
      EXPECT_EQ(source.getProgress(), 1.0);
      // The points carry intensities and classes: the bits are set once read.
      EXPECT_NE(capabilities(source) & QvScanMetaData::kIntensity, 0);
      EXPECT_NE(capabilities(source) & QvScanMetaData::kClassification, 0);
    }
  }
}

TEST(LasDataSource, SampleGeoKeysGiveCodesAndText) {
  QV_REQUIRE_TESTDATA();
  for (const char* name : {"point10.las", "point10.las.laz"}) {
    SCOPED_TRACE(name);
    LASDataSource source(lastest::sample(name).wstring());
    ASSERT_TRUE(source.open());
    EXPECT_EQ(source.getCoordinateSystemCode(), 26910u);
    EXPECT_EQ(source.getLinearUnitCode(), 9001u);
    EXPECT_EQ(source.getAngularUnitCode(), 9102u);
    // This function takes only the path and finds the system itself, without the source opened
    // above.
    EXPECT_EQ(getLasCoordinateSystemText(QvString(lastest::sample(name).wstring())).str(), L"EPSG:26910");
  }
}

// The text needs a .las extension, readable LAS content and a usable code together. The copy named
// .bin has the right bytes and still gives nothing, and so does the projected code 32767, which
// stands for a user-defined system and names no EPSG entry. Failures give empty text, not an
// error.
TEST(LasDataSource, CoordinateSystemTextOnlyForLasFilesThatExist) {
  QV_REQUIRE_TESTDATA();
  qvtest::ScratchDir dir;
  const auto copy = dir / "POINT10.LAS";  // the extension in any case
  std::filesystem::copy_file(lastest::sample("point10.las"), copy);
  const auto renamed = dir / "point10.bin";
  std::filesystem::copy_file(lastest::sample("point10.las"), renamed);
  const auto noKeys = lastest::writeLas(dir, "nokeys.las", SmallLasFile(0, {SmallLasPoint{}}));
  const auto userDefined = lastest::writeLas(
      dir, "user.las", SmallLasFile(0, {SmallLasPoint{}}, {qvtest::geoKeyDirectory({{3072, 0, 1, 32767}})}));
  const auto notLas = dir / "text.las";
  qvtest::writeFile(notLas, std::string("not a LAS file"));
  struct Case {
    std::filesystem::path path;
    std::wstring text;
  };
  const Case cases[] = {
      {copy, L"EPSG:26910"}, {renamed, L""}, {noKeys, L""},
      {userDefined, L""},    {notLas, L""},  {dir / "missing.las", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(getLasCoordinateSystemText(QvString(c.path.wstring())).str(), c.text) << c.path;
}

// Colour and timestamps come from the point format, intensity and
// classification from the points read.
TEST(LasDataSource, CapabilitiesByFormatAndByPoints) {
  qvtest::ScratchDir dir;
  struct Case {
    uint8_t format;
    uint8_t fromFormat;
  };
  const Case cases[] = {{0, 0},
                        {1, QvScanMetaData::kTimestamps},
                        {2, QvScanMetaData::kColour},
                        {3, kColourAndTime},
                        {6, QvScanMetaData::kTimestamps},
                        {7, kColourAndTime}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.format));
    // The order of the points matters: two with zeros, then one with an intensity, then one with a
    // class. Each read can therefore add at most one bit, and the checks below see which point
    // added it.
    SmallLasFile f(c.format,
                   {SmallLasPoint{}, SmallLasPoint{}, SmallLasPoint().withIntensity(7), SmallLasPoint().withClass(2)});
    LASDataSource source(lastest::writeLas(dir, "f.las", f).wstring());
    ASSERT_TRUE(source.open());
    // Nothing has been read yet, so only the bits of the point format can be set.
    EXPECT_EQ(capabilities(source), c.fromFormat);
    ASSERT_TRUE(source.readNextPoint());
    ASSERT_TRUE(source.readNextPoint());
    EXPECT_EQ(capabilities(source), c.fromFormat);  // zeros set nothing
    ASSERT_TRUE(source.readNextPoint());
    EXPECT_EQ(capabilities(source), c.fromFormat | QvScanMetaData::kIntensity);
    ASSERT_TRUE(source.readNextPoint());
    // Bits add up: the last point has no intensity, yet the bit set by the point before it stays.
    EXPECT_EQ(capabilities(source), c.fromFormat | QvScanMetaData::kIntensity | QvScanMetaData::kClassification);
    EXPECT_FALSE(source.readNextPoint());
  }
}

// Formats 6 to 10 keep the whole class byte; formats 0 to 5 the low 5 bits.
TEST(LasDataSource, ClassificationOfLegacyAndExtendedFormats) {
  qvtest::ScratchDir dir;
  struct Case {
    uint8_t format;
    uint8_t stored;
    uint8_t expected;
  };
  // 0xA5 is 1010 0101 in binary, and its low 5 bits, 00101, give 5. 0x40 has none of the low 5
  // bits set and gives 0 in format 0, whereas the same value, 64, stays 64 in format 6.
  const Case cases[] = {{6, 64, 64}, {6, 40, 40}, {7, 255, 255}, {6, 2, 2}, {1, 0xA5, 5}, {0, 0x40, 0}, {3, 31, 31}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << int(c.format) << " class byte " << int(c.stored));
    LASDataSource source(
        lastest::writeLas(dir, "c.las", SmallLasFile(c.format, {SmallLasPoint().withClass(c.stored)})).wstring());
    ASSERT_TRUE(source.open());
    ASSERT_TRUE(source.readNextPoint());
    // 99 is none of the expected classes, so a getter that leaves its output alone would be
    // noticed.
    uint8_t classification = 99;
    source.getClassification(classification);
    EXPECT_EQ(classification, c.expected);
    // The bit follows the class as answered, not the stored byte: 0x40 in format 0 reads as 0 and
    // must not claim a classification.
    EXPECT_EQ((capabilities(source) & QvScanMetaData::kClassification) != 0, c.expected != 0);
  }
}

// 16-bit colour is brought to 8 bits from the first point with a component
// above 255 on, for every later point too; points before it stay as they
// are. Without colour, the grey of the intensity.
TEST(LasDataSource, ColourAndGrey) {
  qvtest::ScratchDir dir;
  struct Case {
    const char* name;
    uint8_t format;
    std::vector<SmallLasPoint> points;
    std::vector<std::array<uint8_t, 3>> colours;
  };
  // Worked values: 300 >> 8 is 1 and 10 >> 8 is 0, so a wide point darkens its small components
  // too. In the third case 200, 100, 50 follows a wide point and becomes black, while 12, 13, 14
  // before it is kept. Grey is intensity * 255 / 65535 with the fraction dropped: 32768 gives
  // 127.5 and so 127, and 1000 gives 3.9 and so 3. Format 6 has no colour fields, so the 300s set
  // there have no effect.
  const Case cases[] = {
      {"wide", 2, {SmallLasPoint().withRgb(300, 10, 10)}, {{1, 0, 0}}},
      {"narrow first",
       3,
       {SmallLasPoint().withRgb(255, 10, 10), SmallLasPoint().withRgb(300, 10, 10)},
       {{255, 10, 10}, {1, 0, 0}}},
      {"dark points after a wide one",
       7,
       {SmallLasPoint().withRgb(12, 13, 14), SmallLasPoint().withRgb(65535, 256, 0),
        SmallLasPoint().withRgb(200, 100, 50), SmallLasPoint().withRgb(0x1234, 0x5678, 0x9ABC)},
       {{12, 13, 14}, {255, 1, 0}, {0, 0, 0}, {0x12, 0x56, 0x9A}}},
      {"grey",
       0,
       {SmallLasPoint().withIntensity(65535), SmallLasPoint().withIntensity(32768), SmallLasPoint().withIntensity(0),
        SmallLasPoint().withIntensity(1000)},
       {{255, 255, 255}, {127, 127, 127}, {0, 0, 0}, {3, 3, 3}}},
      {"grey of format 6", 6, {SmallLasPoint().withIntensity(65535).withRgb(300, 300, 300)}, {{255, 255, 255}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LASDataSource source(lastest::writeLas(dir, "rgb.las", SmallLasFile(c.format, c.points)).wstring());
    ASSERT_TRUE(source.open());
    for (size_t i = 0; i < c.colours.size(); ++i) {
      ASSERT_TRUE(source.readNextPoint());
      // The start value 9 is in none of the expected colours, so each component has to be written
      // by the getter.
      std::array<uint8_t, 3> rgb{9, 9, 9};
      source.getColor(rgb[0], rgb[1], rgb[2]);
      EXPECT_EQ(rgb, c.colours[i]) << "point " << i;
    }
  }
}

TEST(LasDataSource, GeoKeys) {
  qvtest::ScratchDir dir;
  using Keys = std::vector<std::array<uint16_t, 4>>;
  // Each key is four numbers: id, place of the value, count and value. Place 0 means that the
  // value stands in the key itself.
  struct Case {
    const char* name;
    std::vector<qvtest::SmallLasVlr> vlrs;
    uint32_t code, linear, angular;
  };
  // Stands for "no coordinate system" in the table. Units have no such value: without a usable key
  // they are 9001 for lengths and 9101 for angles.
  constexpr uint32_t none = LASDataSource::kNoCode;
  // A record of 24 bytes whose header claims 1000 keys: two keys are there.
  const qvtest::SmallLasVlr claimsTooMany = qvtest::geoKeyDirectory({{3072, 0, 1, 32633}, {3076, 0, 1, 9002}}, 1000);
  qvtest::SmallLasVlr tooShort = qvtest::geoKeyDirectory({});
  // Six bytes are less than the 8-byte header of a key directory, so not even its key count can be
  // read in full.
  tooShort.data.resize(6);
  qvtest::SmallLasVlr otherRecord = qvtest::geoKeyDirectory({{3072, 0, 1, 32633}});
  // Right user and content but another record number: its bytes must not be taken for keys.
  otherRecord.recordId = 34736;
  qvtest::SmallLasVlr otherUser = qvtest::geoKeyDirectory({{3072, 0, 1, 32633}});
  // The user id lacks its last letter, so a comparison of the beginning alone would wrongly accept
  // the record.
  otherUser.userId = "LASF_Projectio";
  // A projected code (key 3072) wins over a geographic one (2048) in either order. If the
  // projected code is 32767, the answer is no code and not the geographic 4326, since the file's
  // coordinates are not in that system. The values 0 and 32767 and values stored in another record
  // leave the defaults in place. With several directories the later one overrides: 32633 and 9002
  // become 26910 and 9001. A key count beyond the record is cut to the keys that are there.
  const Case cases[] = {
      {"none", {}, none, 9001, 9101},
      {"projected after geographic",
       {qvtest::geoKeyDirectory(Keys{{2048, 0, 1, 4326}, {3072, 0, 1, 32633}})},
       32633,
       9001,
       9101},
      {"geographic after projected",
       {qvtest::geoKeyDirectory(Keys{{3072, 0, 1, 32633}, {2048, 0, 1, 4326}})},
       32633,
       9001,
       9101},
      {"geographic alone", {qvtest::geoKeyDirectory(Keys{{2048, 0, 1, 4326}, {2054, 0, 1, 9102}})}, 4326, 9001, 9102},
      {"units",
       {qvtest::geoKeyDirectory(Keys{{3072, 0, 1, 2227}, {3076, 0, 1, 9003}, {2054, 0, 1, 9102}})},
       2227,
       9003,
       9102},
      {"geographic linear units", {qvtest::geoKeyDirectory(Keys{{2052, 0, 1, 9002}})}, none, 9002, 9101},
      {"later record wins",
       {qvtest::geoKeyDirectory(Keys{{3072, 0, 1, 32633}, {3076, 0, 1, 9002}}),
        qvtest::geoKeyDirectory(Keys{{3072, 0, 1, 26910}, {3076, 0, 1, 9001}})},
       26910,
       9001,
       9101},
      {"count beyond the record", {claimsTooMany}, 32633, 9002, 9101},
      {"record shorter than its header", {tooShort}, none, 9001, 9101},
      {"value elsewhere", {qvtest::geoKeyDirectory(Keys{{3072, 34737, 1, 5}, {3076, 34736, 1, 0}})}, none, 9001, 9101},
      {"user-defined projected",
       {qvtest::geoKeyDirectory(Keys{{2048, 0, 1, 4326}, {3072, 0, 1, 32767}})},
       none,
       9001,
       9101},
      {"undefined values",
       {qvtest::geoKeyDirectory(Keys{{2048, 0, 1, 0}, {3076, 0, 1, 32767}, {2054, 0, 1, 0}})},
       none,
       9001,
       9101},
      {"other records", {otherRecord, otherUser}, none, 9001, 9101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LASDataSource source(lastest::writeLas(dir, "keys.las", SmallLasFile(0, {SmallLasPoint{}}, c.vlrs)).wstring());
    ASSERT_TRUE(source.open());
    EXPECT_EQ(source.getCoordinateSystemCode(), c.code);
    EXPECT_EQ(source.getLinearUnitCode(), c.linear);
    EXPECT_EQ(source.getAngularUnitCode(), c.angular);
  }
}

// The unit scale: the horizontal unit of the coordinate system the file is
// read in, or without one the linear unit of the file's keys.
TEST(LasDataSource, UnitScale) {
  qvtest::ScratchDir dir;
  // The stored integers count hundredths, so this point lies at 1000, 2000, 3 before the unit
  // scale is applied.
  const SmallLasPoint p = SmallLasPoint().at(100000, 200000, 300);
  const auto metres = lastest::writeLas(dir, "m.las", SmallLasFile(0, {p}));
  const auto feet = lastest::writeLas(
      dir, "ft.las", SmallLasFile(0, {p}, {qvtest::geoKeyDirectory({{3072, 0, 1, 2227}, {3076, 0, 1, 9003}})}));
  // The US survey foot in metres, about 0.3048006; the scale turns file units into metres.
  constexpr double kUsFoot = 1200.0 / 3937.0;
  struct Case {
    std::filesystem::path file;
    std::wstring system;
    double scale;
  };
  // The system decides only if it can be understood and measures in lengths. Degrees and
  // unreadable text fall back to the keys, so the file in feet keeps its foot under EPSG:4326.
  // With kilometres the x of 1000 becomes 1,000,000 metres.
  const Case cases[] = {
      {metres, L"", 1.0},
      {feet, L"", kUsFoot},             // the keys' unit
      {feet, L"EPSG:2227", kUsFoot},    // the system's unit
      {metres, L"EPSG:2227", kUsFoot},  // the system given wins over the keys
      {feet, L"EPSG:26910", 1.0},
      {feet, L"EPSG:4326", kUsFoot},  // degrees: the keys' unit
      {feet, L"not a system", kUsFoot},
      {metres, L"+proj=utm +zone=10 +units=km", 1000.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.file << " read in " << std::string(c.system.begin(), c.system.end()));
    LASDataSource source(c.file.wstring());
    ASSERT_TRUE(source.open());
    // Set after open and before the first read, so that the position read below is already scaled.
    source.setCoordinateSystem(c.system);
    EXPECT_NEAR(source.getUnitScale(), c.scale, 1e-15);
    ASSERT_TRUE(source.readNextPoint());
    double x = 0, y = 0, z = 0;
    source.getPosition(x, y, z);
    EXPECT_DOUBLE_EQ(x, 1000.0 * c.scale);
    EXPECT_DOUBLE_EQ(y, 2000.0 * c.scale);
    // The height takes the horizontal scale as well: 3 feet become about 0.9144.
    EXPECT_DOUBLE_EQ(z, 3.0 * c.scale);
  }
}

// A header count the file disagrees with only ends the reading: what is
// there is read, and nothing is set aside for the count.
TEST(LasDataSource, HeaderCountsThatDisagreeWithTheFile) {
  qvtest::ScratchDir dir;
  std::vector<SmallLasPoint> three(3);
  // Gives the points x values of 0.01, 0.02 and 0.03, so the check below can tell them apart and
  // see their order.
  for (int i = 0; i < 3; ++i) three[size_t(i)].at(i + 1, 0, 0);
  auto counted = [&](uint8_t format, std::vector<SmallLasPoint> points, std::optional<uint32_t> legacy,
                     std::optional<uint64_t> extended) {
    SmallLasFile f(format, std::move(points));
    f.legacyCount = legacy;
    f.extendedCount = extended;
    return f;
  };
  struct Case {
    const char* name;
    SmallLasFile file;
    uint64_t count;
    size_t read;
  };
  // The extended count is used only when the legacy count is 0. If both are given and differ, the
  // legacy one rules: with 2 against 3, reading stops after two points although a third is there.
  // Counts that are too large are reported as they stand, and the reading ends after the three
  // points in the file.
  const Case cases[] = {
      {"extended count only", counted(6, three, 0, 5000000), 5000000, 3},
      {"legacy count first", counted(6, three, 2, 3), 2, 2},
      {"legacy count too large", counted(3, three, 1000000, std::nullopt), 1000000, 3},
      {"no points", counted(1, {}, 0, std::nullopt), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LASDataSource source(lastest::writeLas(dir, "count.las", c.file).wstring());
    ASSERT_TRUE(source.open());
    EXPECT_EQ(source.getNumPoints(), c.count);
    const auto points = lastest::readRest(source);
    ASSERT_EQ(points.size(), c.read);
    for (size_t i = 0; i < points.size(); ++i) EXPECT_EQ(points[i].x, 0.01 * double(i + 1));
    EXPECT_FALSE(source.readNextPoint());
    const double progress = source.getProgress();
    // With a count of 0 a plain division would be 0 / 0 and not a number, so an empty file has to
    // report 1.0 by a rule of its own.
    EXPECT_TRUE(std::isfinite(progress));
    EXPECT_GE(progress, 0.0);
    EXPECT_LE(progress, 1.0);
    if (c.count == 0) EXPECT_EQ(progress, 1.0);
  }
}

TEST(LasDataSource, OpenCloseInAnyOrder) {
  QV_REQUIRE_TESTDATA();
  for (const char* name : {"simple.las", "simple.laz"}) {
    SCOPED_TRACE(name);
    LASDataSource source(lastest::sample(name).wstring());
    std::vector<SourcePoint> first;
    ASSERT_TRUE(source.open());
    ASSERT_TRUE(source.open());  // already open: nothing reopened
    for (int i = 0; i < 10 && source.readNextPoint(); ++i) first.push_back(lastest::pointOf(source));
    ASSERT_EQ(first.size(), 10u);
    EXPECT_TRUE(source.close());
    // Opening after a close starts again at the first point, so the same ten points must come back
    // with all their attributes.
    ASSERT_TRUE(source.open());
    for (size_t i = 0; i < 10; ++i) {
      ASSERT_TRUE(source.readNextPoint()) << i;
      EXPECT_EQ(lastest::pointOf(source), first[i]) << i;
    }
    EXPECT_TRUE(source.close());
    // Closing a closed source is no error.
    EXPECT_TRUE(source.close());
    // After close the getters leave their outputs alone, and reading stops.
    SourcePoint sentinel{1, 2, 3, 4, 5, 6, 7, 8, 9};
    SourcePoint p = sentinel;
    source.getPosition(p.x, p.y, p.z);
    source.getColor(p.r, p.g, p.b);
    source.getIntensity(p.intensity);
    source.getClassification(p.classification);
    source.getTimestamp(p.time);
    EXPECT_EQ(p, sentinel);
    // A closed source must not go on from where it stood, although the file has more points.
    EXPECT_FALSE(source.readNextPoint());
    // Only a finite number is asked for here; the value after closing is left open.
    EXPECT_TRUE(std::isfinite(source.getProgress()));
  }
}

TEST(LasDataSource, FailedOpens) {
  QV_REQUIRE_TESTDATA();
  qvtest::ScratchDir dir;
  const auto notLas = dir / "text.las";
  qvtest::writeFile(notLas, std::string("not a LAS file at all, but long enough to be read as a header"));
  const auto cut = dir / "cut.las";
  auto bytes = qvtest::readFileBytes(lastest::sample("simple.las"));
  // 100 bytes begin like a real LAS file but end inside the header, which takes at least 227
  // bytes.
  bytes.resize(100);
  qvtest::writeFile(cut, bytes);
  // Four ways to fail: no file, foreign content, a header cut short and a folder in place of a
  // file. All give the same error code 1, where a successful open leaves 0.
  for (const std::filesystem::path& path : {dir / "missing.las", notLas, cut, std::filesystem::path(dir.path())}) {
    SCOPED_TRACE(path);
    LASDataSource source(path.wstring());
    EXPECT_FALSE(source.open());
    EXPECT_EQ(source.getErrorCode(), 1);
    EXPECT_EQ(source.getProgress(), 0.0);
    EXPECT_FALSE(source.readNextPoint());
    double x = 7;
    // One variable serves all three outputs, so a write to any of them would change the 7.
    source.getPosition(x, x, x);
    EXPECT_EQ(x, 7);
    // Closing after a failed open succeeds, so callers can close without remembering how open
    // ended.
    EXPECT_TRUE(source.close());
    EXPECT_FALSE(source.open());  // still failing, nothing left from the first try
  }
}

TEST(LasDataSource, ProgressAndStatusText) {
  qvtest::ScratchDir dir;
  // With 1000 points, 250 reads give exactly 0.25, which a double holds without rounding, so the
  // check needs no tolerance.
  const auto path = lastest::writeLas(dir, "thousand.las", SmallLasFile(0, std::vector<SmallLasPoint>(1000)));
  LASDataSource source(path.wstring());
  std::wstring text;
  EXPECT_EQ(source.getProgress(), 0.0);
  ASSERT_TRUE(source.open());
  source.getStatusText(text);
  // Opening alone does not count as reading: the text still says "Initializing" and changes once
  // points have been read.
  EXPECT_EQ(text, L"Initializing \"" + path.wstring() + L"\"");
  for (int i = 0; i < 250; ++i) ASSERT_TRUE(source.readNextPoint());
  EXPECT_EQ(source.getProgress(), 0.25);
  source.getStatusText(text);
  EXPECT_EQ(text, L"Reading \"" + path.wstring() + L"\"");
}

// Paths go to the reader as UTF-8.
TEST(LasDataSource, UnicodeFileName) {
  QV_REQUIRE_TESTDATA();
  qvtest::ScratchDir dir;
  // The name is spelled as UTF-8 bytes, two for each of the three umlauts, so it does not depend
  // on the encoding of the source file.
  const std::string narrow = dir.path().string() + "/test filename \xC3\xA4\xC3\xB6\xC3\xBC.las";
  qvtest::writeFile(narrow, qvtest::readFileBytes(lastest::sample("point10.las")));
  const std::wstring wide = Korveth::Nexmora::Foundation::fromUtf8(narrow);
  // Makes sure that each byte pair became one character; otherwise a failed open below would not
  // show whether the conversion or the reader was at fault.
  ASSERT_NE(wide.find(L"\u00E4\u00F6\u00FC"), std::wstring::npos);
  LASDataSource source(wide);
  ASSERT_TRUE(source.open());
  EXPECT_EQ(lastest::readRest(source).size(), 1065u);
  // The text function opens the file by its own path argument, so it needs the same conversion as
  // the source.
  EXPECT_EQ(getLasCoordinateSystemText(QvString(wide)).str(), L"EPSG:26910");
}

}  // namespace
