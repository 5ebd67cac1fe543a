// The coordinate-system text of a point file: LAS 1.4 files whose system is
// given as WKT (the two samples, and files of our own writer with and
// without identifiers, beside GeoKeys), LAS files of GeoKeys, and files an
// import plug-in reads.
#include "import/PointFileCoordinateSystem.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "importlibrary/ImportCodecUtils.h"
#include "importlibrary/LASDataSource.h"
#include "platform/common/QvCode.h"
#include "platform/common/QvUtf8.h"
#include "platform/config/QvImportSupportConfig.h"
#include "platform/spatialreference/QvSpatialReferenceUtils.h"
#include "support/Files.h"
#include "support/SmallLasWriter.h"
#include "support/TestData.h"
#include "support/TestDataDir.h"

namespace {

namespace fs = std::filesystem;
namespace ie = Korveth::Nexmora::ImportExport;
namespace svc = Korveth::Nexmora::ImportExport::ImportService;
using Korveth::Nexmora::Config::QvImportSupportConfigScope;
using Korveth::Nexmora::Foundation::fromUtf8;
using Korveth::Nexmora::Foundation::QvSpatialReferenceUtils;
using Korveth::Nexmora::Foundation::QvString;
using Korveth::Nexmora::Foundation::toUtf8;

std::wstring w(const fs::path& p) { return fromUtf8(p.string()); }

// An empty result means that no coordinate system was found.
QvString systemOf(const fs::path& path) { return svc::getPointFileCoordinateSystem(QvString(w(path))); }

// The last AUTHORITY, 26910, belongs to the whole projected system; the earlier ones name its
// parts, such as 4269 for the geographic system. A reader that took the first one it met would get
// the spheroid's 7019.
constexpr const char* kUtm10WithIds =
    "PROJCS[\"NAD83 / UTM zone 10N\",GEOGCS[\"NAD83\",DATUM[\"North_American_Datum_1983\",SPHEROID[\"GRS "
    "1980\",6378137,298.257222101,AUTHORITY[\"EPSG\",\"7019\"]],AUTHORITY[\"EPSG\",\"6269\"]],PRIMEM[\"Greenwich\",0,"
    "AUTHORITY[\"EPSG\",\"8901\"]],UNIT[\"degree\",0.0174532925199433,AUTHORITY[\"EPSG\",\"9122\"]],AUTHORITY[\"EPSG\","
    "\"4269\"]],PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_meridian\","
    "-123],PARAMETER[\"scale_factor\",0.9996],PARAMETER[\"false_easting\",500000],PARAMETER[\"false_northing\",0],UNIT["
    "\"metre\",1,AUTHORITY[\"EPSG\",\"9001\"]],AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH],AUTHORITY[\"EPSG\","
    "\"26910\"]]";
// The same system with every AUTHORITY left out, so EPSG:26910 can only come from matching the
// name and parameters.
constexpr const char* kUtm10WithoutIds =
    "PROJCS[\"NAD83 / UTM zone 10N\",GEOGCS[\"NAD83\",DATUM[\"North_American_Datum_1983\",SPHEROID[\"GRS "
    "1980\",6378137,298.257222101]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],PROJECTION["
    "\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_meridian\",-123],PARAMETER["
    "\"scale_factor\",0.9996],PARAMETER[\"false_easting\",500000],PARAMETER[\"false_northing\",0],UNIT[\"metre\",1],"
    "AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH]]";
// A transverse Mercator of no registered system, in feet.
constexpr const char* kCustomFeet =
    "PROJCS[\"site grid\",GEOGCS[\"unknown\",DATUM[\"Unknown based on GRS80 ellipsoid\",SPHEROID[\"GRS "
    "1980\",6378137,298.257222101]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],PROJECTION["
    "\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_meridian\",12.377],PARAMETER["
    "\"scale_factor\",0.99971],PARAMETER[\"false_easting\",1000],PARAMETER[\"false_northing\",0],UNIT[\"foot\",0.3048],"
    "AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH]]";

// LAS readers know a WKT record by both its user id and its record number 2112. Passing another
// user id makes a record that has to be ignored although its text is valid.
qvtest::SmallLasVlr wktRecord(const std::string& wkt, const char* userId = "LASF_Projection") {
  // The trailing zeros are not part of the text: the custom WKT must come back equal to its
  // constant, so they have to be dropped on reading.
  qvtest::SmallLasVlr v{userId, 2112, std::vector<uint8_t>(wkt.begin(), wkt.end())};
  // NUL-terminated, padded as some writers do.
  v.data.insert(v.data.end(), 3, uint8_t(0));
  return v;
}

// GeoKeys naming EPSG:32633 (WGS 84 / UTM zone 33N).
qvtest::SmallLasVlr utm33Keys() { return qvtest::geoKeyDirectory({{1024, 0, 1, 1}, {3072, 0, 1, 32633}}); }

// The two encodings differ in bit 4 (0x10), the LAS 1.4 flag for a WKT coordinate system. It is
// set independently of the records passed, so a file can claim WKT and hold only GeoKeys, or the
// reverse.
fs::path writeLas(const fs::path& path, std::vector<qvtest::SmallLasVlr> vlrs, bool wktEncoded) {
  qvtest::SmallLasFile file(6, {qvtest::SmallLasPoint{}.at(1, 2, 3)}, std::move(vlrs));
  file.globalEncoding = wktEncoded ? 0x11 : 0x01;
  qvtest::writeFile(path, qvtest::writeSmallLas(file));
  return path;
}

TEST(PointFileCoordinateSystem, WktOfTheLas14SamplesIsKept) {
  QV_REQUIRE_TESTDATA();
  const auto& utils = QvSpatialReferenceUtils::getInstance();
  const fs::path data = qvtest::testDataDir();

  // NAD83(HARN) / New Mexico Central (ftUS), bound to WGS 84.
  const QvString evlr = systemOf(data / "1_4_w_evlr.las");
  // The queries below need a text, so an empty one ends the test here.
  ASSERT_FALSE(evlr.isEmpty());
  EXPECT_NE(evlr.str().find(L"New Mexico Central"), std::wstring::npos) << toUtf8(evlr.str());
  bool projected = false, linear = false;
  double metres = 0.0;
  ASSERT_EQ(utils.getCoordinateSystemInfo(evlr.view(), projected, linear, metres), 100);
  EXPECT_TRUE(projected);
  EXPECT_TRUE(linear);
  // The tolerance tells the US survey foot, about 0.30480061 m, from the international foot of
  // 0.3048 m; they differ by about 6e-7.
  EXPECT_NEAR(metres, 1200.0 / 3937.0, 1e-12);
  // The compressed copy must give the very same text, not just an equivalent system.
  EXPECT_EQ(systemOf(data / "1_4_w_evlr.laz"), evlr);

  // NAD83 / Oregon LCC (m) with NAVD88 heights in US survey feet.
  const QvString autzen = systemOf(data / "autzen-bmx-2010.las");
  ASSERT_FALSE(autzen.isEmpty());
  // For a compound system this call answers the horizontal unit, here 1 metre. The heights are in
  // another unit and need the separate vertical query.
  ASSERT_EQ(utils.getCoordinateSystemInfo(autzen.view(), projected, linear, metres), 100);
  EXPECT_TRUE(projected);
  EXPECT_DOUBLE_EQ(metres, 1.0);
  double vertical = 0.0;
  ASSERT_EQ(utils.getVerticalUnitScale(autzen.view(), vertical), 100);
  EXPECT_NEAR(vertical, 1200.0 / 3937.0, 1e-12);
  // Horizontal and vertical codes are joined by a plus sign. Comparing with 2991 alone would leave
  // the height system unchecked.
  EXPECT_TRUE(utils.isSameCoordinateSystem(autzen.view(), L"EPSG:2991+6360"));

  // The text scales the positions of the file to metres.
  ie::LASDataSource source{w(data / "1_4_w_evlr.las")};
  source.setCoordinateSystem(evlr.str());
  EXPECT_NEAR(source.getUnitScale(), 1200.0 / 3937.0, 1e-12);
}

// The encoding flag decides which kind of record is tried first, and the other kind serves when
// the first gives nothing. The WKT names zone 10 and the GeoKeys zone 33, so the code that comes
// back shows which record was used. Where both are readable, the one that must lose is stored
// first, so simply taking the first record would fail.
TEST(PointFileCoordinateSystem, WktOfOurOwnFilesBesideGeoKeys) {
  qvtest::ScratchDir dir;
  struct Case {
    const char* what;
    std::vector<qvtest::SmallLasVlr> vlrs;
    bool wktEncoded;
    // Registered systems come back as their short EPSG code, not as the WKT in the file; an empty
    // string means that no system is expected.
    std::wstring expected;  // "=" for the custom WKT itself
  };
  const std::vector<Case> cases = {
      {"WKT with its identifier", {wktRecord(kUtm10WithIds)}, true, L"EPSG:26910"},
      {"WKT identified by PROJ", {wktRecord(kUtm10WithoutIds)}, true, L"EPSG:26910"},
      {"WKT of no registered system", {wktRecord(kCustomFeet)}, true, L"="},
      {"WKT encoded: its WKT over GeoKeys", {utm33Keys(), wktRecord(kUtm10WithIds)}, true, L"EPSG:26910"},
      {"GeoKeys encoded: its GeoKeys over a WKT", {wktRecord(kUtm10WithIds), utm33Keys()}, false, L"EPSG:32633"},
      {"not WKT encoded, but WKT only", {wktRecord(kUtm10WithIds)}, false, L"EPSG:26910"},
      {"an unreadable WKT falls back to GeoKeys", {wktRecord("PROJCS[\"broken\""), utm33Keys()}, true, L"EPSG:32633"},
      {"an unreadable WKT alone", {wktRecord("PROJCS[\"broken\"")}, true, L""},
      {"a WKT record of another user", {wktRecord(kUtm10WithIds, "liblas")}, true, L""},
      {"no records", {}, true, L""},
  };
  const auto& utils = QvSpatialReferenceUtils::getInstance();
  // Numbers the files f0.las to f9.las, so no case reads one left by another.
  int n = 0;
  for (const Case& c : cases) {
    const fs::path path = writeLas(dir / ("f" + std::to_string(n++) + ".las"), c.vlrs, c.wktEncoded);
    const QvString text = systemOf(path);
    // No code exists for this system, so its text must be kept unchanged. It also has to remain
    // usable: the unit is still read from it, here the international foot.
    if (c.expected == L"=") {
      EXPECT_EQ(text.str(), fromUtf8(kCustomFeet)) << c.what;
      bool projected = false, linear = false;
      double metres = 0.0;
      EXPECT_EQ(utils.getCoordinateSystemInfo(text.view(), projected, linear, metres), 100) << c.what;
      EXPECT_DOUBLE_EQ(metres, 0.3048) << c.what;
    } else {
      EXPECT_EQ(text.str(), c.expected) << c.what;
    }
  }
}

TEST(PointFileCoordinateSystem, BySwitchesAndPlugins) {
  qvtest::ScratchDir dir;
  // The upper-case extension checks that LAS files are recognised whatever the case of their
  // ending.
  const fs::path las = writeLas(dir / "a.LAS", {wktRecord(kUtm10WithIds)}, true);
  // Two scans with different systems in one file: the first one's, EPSG:4326, is the answer
  // expected below.
  qvtest::writeFile(dir / "scans.kvpts", "KVPTS\nfirst|10|EPSG:4326\nsecond|5|EPSG:32633\n");
  qvtest::writeFile(dir / "empty.kvpts", "KVPTS\n");
  fs::create_directory(dir / "plugins");
  fs::copy_file(QV_TEST_PLUGIN_GOOD, dir / "plugins" / "points.so");
  // Sets mode 0755 outright, so the copy does not depend on the permissions the built plug-in
  // happened to have.
  fs::permissions(dir / "plugins" / "points.so", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                     fs::perms::others_read | fs::perms::others_exec);
  // Has to come before the .kvpts files are read, as their systems are expected from the plug-in.
  ie::ImportCodecUtils::loadExternalPlugins(w(dir / "plugins"));

  {
    QvImportSupportConfigScope scope(true, true);
    EXPECT_EQ(systemOf(las).str(), L"EPSG:26910");
    // This file was never made; the answer is an empty text, not an exception.
    EXPECT_EQ(systemOf(dir / "x.e57").str(), L"");
  }
  {
    // Without native LAS reading no plug-in reads LAS here.
    QvImportSupportConfigScope scope(false, true);
    // The same file gave EPSG:26910 a moment ago, so only the switch can account for the empty
    // answer.
    EXPECT_EQ(systemOf(las).str(), L"");
  }
  EXPECT_EQ(systemOf(dir / "scans.kvpts").str(), L"EPSG:4326");
  // On a case-sensitive file system this name is a different, missing file, and a missing file
  // gives an empty text even when a plug-in knows its extension.
  EXPECT_EQ(systemOf(dir / "SCANS.kvpts").str(), L"");
  // The file has its header but no scan, so there is no first system to take.
  EXPECT_EQ(systemOf(dir / "empty.kvpts").str(), L"");
  EXPECT_EQ(systemOf(dir / "none.doc").str(), L"");
}

}  // namespace
