// The import settings holder, its per-scan settings, the column-kind and
// units tables, and the file kinds; text files read with the settings that
// their detection gives.
#include "import/ImportSettingsHolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "import/PointFileKind.h"
#include "import/TextColumnDetection.h"
#include "importlibrary/TextDataSource.h"
#include "platform/common/QvUnitService.h"
#include "support/Files.h"
#include "support/TestData.h"

namespace ie = Korveth::Nexmora::ImportExport;
using Korveth::Nexmora::Foundation::QvString;

// Follows the settings of an import from a file name to the values a reader gets. The name decides
// a kind, text detection builds a record around it, and the holder keeps that record beside its
// filter and coordinate values until buildScanImportSettings flattens everything into a job. Paths
// under /nowhere let detection run on the name alone, while scratch files are read through
// TextDataSource to show that the detected settings fit their content. The unit type is
// process-wide state that a new target system changes, so its test sets a known value before
// relying on it.
TEST(PointFileKind, NameEndingsGiveKinds) {
  const std::pair<const wchar_t*, uint32_t> cases[] = {
      {L"a.pts", 2},     {L"a.xyz", 2}, {L"/d/a.txt", 2}, {L"A.PTS", 2},   {L"b.XyZ", 2}, {L"scan.qvs", 0},
      {L"SCAN.QVS", 0},  {L"p.qvp", 3}, {L"p.QvP", 3},    {L"c.e57", 1},   {L"c.las", 1}, {L"noending", 1},
      {L"x.pts.bak", 1}, {L".pts", 2},  {L"", 1},         {L"äöü.txt", 2},
  };
  // The last ending decides, in either case: "x.pts.bak" falls to kind 1 although it contains
  // ".pts", and a name that is nothing but ".pts" is still kind 2. Names with no ending, or empty
  // ones, also get 1.
  for (const auto& [name, kind] : cases) EXPECT_EQ(ie::classifyPointFileName(QvString(name)), kind) << name;
}

TEST(TextImportSettings, ColumnKindsAndUnits) {
  const std::pair<const wchar_t*, uint32_t> kinds[] = {
      {L"X", 0},
      {L"x", 0},
      {L"Y", 1},
      {L"Z", 2},
      {L"Int(1)", 3},
      {L"Int(256)", 3},
      {L"Int(4084)", 3},
      {L"INT(4084)", 3},
      {L"R", 4},
      {L"g", 5},
      {L"B", 6},
      {L"V1", 7},
      {L"v2", 8},
      {L"V3", 9},
      {L"None", 10},
      {L"Timestamp", 10},
      {L"Int(2)", 10},
      {L"", 10},
      {L"classification", 11},
      {L"Classification", 11},
      {L"CLASSIFICATION", 11},
  };
  // The intensity names match as whole texts, not by their "Int(" prefix: three ranges give 3,
  // while "Int(2)" drops to 10 like other unknown names.
  for (const auto& [name, kind] : kinds) EXPECT_EQ(ie::textColumnKindOfName(QvString(name)), kind) << name;

  // The defaults map to X, Y, Z for their three columns; names past the
  // slots are ignored columns.
  ie::TextImportSettings s;
  std::vector<uint32_t> out;
  ie::mapTextColumnNames(s, out);
  EXPECT_EQ(out, (std::vector<uint32_t>{0, 1, 2}));
  s.columnCount = 16;
  // The same vector is passed again and must end with 16 entries, not 19, so the mapping replaces
  // its content instead of appending.
  ie::mapTextColumnNames(s, out);
  // Kinds follow the name in each slot and not its index: kind 3 comes three times after 9, then
  // 11, and the three columns left over get 10.
  EXPECT_EQ(out, (std::vector<uint32_t>{0, 1, 2, 4, 5, 6, 7, 8, 9, 3, 3, 3, 11, 10, 10, 10}));

  const std::pair<uint32_t, double> units[] = {
      {0, 0.001}, {1, 0.01}, {2, 1.0}, {3, 0.0254}, {4, 0.3048}, {5, 0.3048006096012192}, {6, 1.0}, {0xFFFFFFFF, 1.0}};
  // Entries 4 and 5 differ only from the seventh decimal on, so the comparison is exact. Values
  // outside the table, such as 6, give 1.0 and leave coordinates unscaled.
  for (const auto& [u, factor] : units) EXPECT_EQ(ie::textUnitsFactor(u), factor) << u;
}

TEST(ImportSettingsHolder, DefaultsAndPerScanSettings) {
  ie::ImportSettingsHolder holder;
  EXPECT_EQ(holder.getTextDetection(), nullptr);
  const auto& f = holder.filter();
  EXPECT_EQ(f.structuredInput, 1);
  EXPECT_EQ(f.noiseLevel, 1);
  EXPECT_EQ(f.rangeClip, 1);
  EXPECT_EQ(f.maxRange, 2000.0);
  EXPECT_EQ(f.minRange, 0.0);
  EXPECT_EQ(f.maxIntensity, 100.0f);
  EXPECT_EQ(f.minIntensity, 0.0f);
  EXPECT_EQ(f.filterFlag, 1);
  const auto& c = holder.coordinateSystems();
  EXPECT_EQ(c.density, 1);
  EXPECT_EQ(c.upDirection, 2);
  EXPECT_TRUE(c.sourceCoordinateSystem.isEmpty());
  EXPECT_TRUE(c.targetCoordinateSystem.isEmpty());
  EXPECT_EQ(c.lastSettingsFlag, 1);
  EXPECT_EQ(c.secondFlag, 0);

  // The result says whether the text changed, so the equal second call gives false.
  EXPECT_TRUE(holder.setSourceCoordinateSystem(QvString(L"EPSG:25832")));
  EXPECT_FALSE(holder.setSourceCoordinateSystem(QvString(L"EPSG:25832")));
  EXPECT_TRUE(holder.setTargetCoordinateSystem(QvString(L"EPSG:4978")));
  EXPECT_FALSE(holder.setTargetCoordinateSystem(QvString(L"EPSG:4978")));
  // These accessors return references into the holder, so the writes must show up in the job built
  // below.
  holder.filter().maxRange = 300.0;
  holder.filter().minIntensity = 5.0f;
  holder.coordinateSystems().density = 7;

  // Without a detection: the filter and coordinate systems, default text settings.
  ie::ScanImportData job;
  // A job object may be reused, as it is further down, so building must clear the name left from
  // an earlier scan.
  job.scanName = L"stale";
  ie::buildScanImportSettings(holder, job);
  EXPECT_TRUE(job.scanName.empty());
  EXPECT_EQ(job.settings.noiseFilterOn, 1);
  EXPECT_EQ(job.settings.noiseLevel, 1u);
  EXPECT_EQ(job.settings.rangeClipOn, 1);
  EXPECT_EQ(job.settings.maxRange, 300.0);
  EXPECT_EQ(job.settings.maxIntensity, 100.0f);
  EXPECT_EQ(job.settings.minIntensity, 5.0f);
  EXPECT_EQ(job.settings.density, 7u);
  EXPECT_EQ(job.settings.upDirection, 2u);
  EXPECT_EQ(job.settings.sourceCoordinateSystem, L"EPSG:25832");
  EXPECT_EQ(job.settings.targetCoordinateSystem, L"EPSG:4978");
  EXPECT_EQ(job.settings.lastSettingsFlag, 1);
  EXPECT_EQ(job.settings.text.delimiter, L" ");
  EXPECT_EQ(job.settings.text.columnKinds, (std::vector<uint32_t>{0, 1, 2}));

  // A file that is not text: no text settings.
  ie::autoDetectTextColumns(holder, nullptr, QvString(L"/nowhere/scan.e57"));
  ASSERT_NE(holder.getTextDetection(), nullptr);
  // A record is stored even for a file that is not text; its missing autoSettings is what makes
  // getTextSettings return null.
  EXPECT_EQ(holder.getTextDetection()->kind, 1u);
  EXPECT_EQ(holder.getTextDetection()->autoSettings, nullptr);
  EXPECT_EQ(ie::getTextSettings(holder), nullptr);

  // Units 5 with scale 2.0.
  auto record = ie::detectTextFile(nullptr, QvString(L"/nowhere/missing.pts"));
  // The name alone makes this a text file, so automatic settings exist although no head could be
  // read.
  ASSERT_NE(record->autoSettings, nullptr);
  EXPECT_TRUE(record->head.isEmpty());
  record->autoSettings->units = 5;
  record->autoSettings->scale = 2.0f;
  record->autoSettings->delimiter = L";";
  record->autoSettings->headerLines = 4;
  holder.setTextDetection(std::move(record));
  ie::buildScanImportSettings(holder, job);
  // The job carries one combined factor: scale 2.0 times 0.3048006096012192 for units 5 gives
  // 0.6096012192024384.
  EXPECT_EQ(job.settings.text.scale, 0.6096012192024384);
  EXPECT_EQ(job.settings.text.delimiter, L";");
  EXPECT_EQ(job.settings.text.headerLines, 4);
}

TEST(ImportSettingsHolder, ChosenThenNamedThenDetectedSettings) {
  ie::TextImportSettings chosen, named;
  chosen.headerLines = 1;
  named.headerLines = 2;
  auto record = ie::detectTextFile(nullptr, QvString(L"/nowhere/a.txt"));
  // Kept as a plain pointer because the checks compare addresses: equal content in another object
  // would not pass.
  const ie::TextImportSettings* detected = record->autoSettings.get();
  int lookups = 0;
  const ie::NamedTextSettingsLookup lookup = [&](const QvString& name) -> const ie::TextImportSettings* {
    ++lookups;
    return name.isEqualTo(QvString(L"Mine")) ? &named : nullptr;
  };
  EXPECT_EQ(ie::getTextSettings(*record, lookup), detected);
  record->settingsName = L"Mine";
  EXPECT_EQ(ie::getTextSettings(*record, lookup), &named);
  // Once a name is set, a lookup that is absent or finds nothing gives null; the detected settings
  // do not step in.
  EXPECT_EQ(ie::getTextSettings(*record, nullptr), nullptr);
  record->settingsName = L"Other";
  EXPECT_EQ(ie::getTextSettings(*record, lookup), nullptr);
  record->chosenSettings = &chosen;
  EXPECT_EQ(ie::getTextSettings(*record, lookup), &chosen);
  // Just "Mine" and "Other" reached the lookup. The record without a name, the null lookup and the
  // chosen settings were each settled without calling it.
  EXPECT_EQ(lookups, 2);

  ie::ImportSettingsHolder holder;
  holder.setNamedTextSettingsLookup(lookup);
  record->chosenSettings = nullptr;
  record->settingsName = L"Mine";
  holder.setTextDetection(std::move(record));
  ie::ScanImportData job;
  ie::buildScanImportSettings(holder, job);
  EXPECT_EQ(job.settings.text.headerLines, 2);
  // A later detection replaces the record.
  ie::autoDetectTextColumns(holder, nullptr, QvString(L"/nowhere/b.xyz"));
  // The new record brings neither a chosen pointer nor a name, so the detected settings apply
  // again although the lookup is still installed.
  EXPECT_EQ(holder.getTextDetection()->path.str(), L"/nowhere/b.xyz");
  EXPECT_EQ(ie::getTextSettings(holder), holder.getTextDetection()->autoSettings.get());
}

// Files of one job are each detected and read with their own settings.
TEST(ImportSettingsHolder, EachTextFileIsReadWithItsOwnDetectedSettings) {
  qvtest::ScratchDir dir;
  qvtest::writeFile(dir / "a.xyz", "1.5,2.5,3.5\n-4,5,6\n7,-8.25,9\n");
  qvtest::writeFile(dir / "aligned.txt", "  1.5   2.0  30.25\n 11.5  12.0   3.25\n101.5 102.0 300.25\n");
  qvtest::writeFile(dir / "indexed.pts", "# id x y z\n1 10.0 20.0 30.0\n2 10.5 20.5 30.5\n3 11.0 21.0 31.0\n");
  qvtest::writeFile(dir / "stars.xyz", "# * scan 3 *\n1 2 3\n4 5 6\n7 8 9\n");
  struct Case {
    std::filesystem::path path;
    size_t points;
    double minX, maxX, minY, maxY, minZ, maxZ;
  };
  // The bounds show which columns were read: in indexed.pts the smallest X is 10.0, where taking
  // the id column for X would give 1.
  std::vector<Case> cases = {
      {dir / "a.xyz", 3, -4, 7, -8.25, 5, 3.5, 9},
      {dir / "aligned.txt", 3, 1.5, 101.5, 2.0, 102.0, 3.25, 300.25},
      {dir / "indexed.pts", 3, 10.0, 11.0, 20.0, 21.0, 30.0, 31.0},
      {dir / "stars.xyz", 3, 1, 7, 2, 8, 3, 9},
  };
  if (std::filesystem::exists(qvtest::testDataDir() / "test.pts"))
    cases.push_back(
        {qvtest::testDataDir() / "test.pts", 19, -25.050461, 3.980972, -24.533554, -2.006119, -2.000961, -0.010086});
  else ADD_FAILURE() << "sample files not found at " << qvtest::testDataDir();
  ie::ImportSettingsHolder holder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    // The record goes straight to the builder and is not stored in the holder, so one holder
    // serves all files and nothing detected for one reaches the next.
    const auto record = ie::detectTextFile(nullptr, QvString(c.path.wstring()));
    ie::ScanImportData job;
    ie::buildScanImportSettings(holder, record.get(), job);
    ie::TextDataSource source(c.path.wstring(), job.settings.text);
    ASSERT_TRUE(source.open());
    size_t n = 0;
    // The bounds start inverted and far out, so the first point replaces both ends.
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    while (source.readNextPoint()) {
      double p[3];
      source.getPosition(p[0], p[1], p[2]);
      for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
      ++n;
    }
    EXPECT_EQ(n, c.points);
    // Header and comment lines must be covered by the detected settings and not show up as skipped
    // records.
    EXPECT_EQ(source.getSkippedRecordCount(), 0u);
    // The comparison is exact, so a value such as -25.050461 would fail if the reader passed it
    // through a float.
    EXPECT_EQ(lo[0], c.minX);
    EXPECT_EQ(hi[0], c.maxX);
    EXPECT_EQ(lo[1], c.minY);
    EXPECT_EQ(hi[1], c.maxY);
    EXPECT_EQ(lo[2], c.minZ);
    EXPECT_EQ(hi[2], c.maxZ);
  }
}

namespace {

// A new target system sets the process-wide unit type to its unit; an equal
// text changes nothing.
TEST(ImportSettingsHolder, ANewTargetSystemSetsTheUnitType) {
  using namespace Korveth::Nexmora::Foundation;
  Korveth::Nexmora::ImportExport::ImportSettingsHolder holder;
  QvUnitService::setUnitType(QV_UNIT_METER);
  EXPECT_TRUE(holder.setTargetCoordinateSystem(QvString(L"EPSG:2227")));  // US survey feet
  EXPECT_EQ(QvUnitService::getUnitType(), QV_UNIT_US_SURVEY_FOOT);
  // Back to metres first: if the equal text were applied again, the unit would turn to survey feet
  // and show it.
  QvUnitService::setUnitType(QV_UNIT_METER);
  EXPECT_FALSE(holder.setTargetCoordinateSystem(QvString(L"EPSG:2227")));
  EXPECT_EQ(QvUnitService::getUnitType(), QV_UNIT_METER);
  EXPECT_TRUE(holder.setTargetCoordinateSystem(QvString(L"EPSG:26910")));  // metres
  EXPECT_EQ(QvUnitService::getUnitType(), QV_UNIT_METER);
}

}  // namespace
