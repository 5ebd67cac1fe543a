// The translation between a scan's "ScanImportSettings" element and the
// import-settings record, through the real writer and reader.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "document/schema/TextImportSettings.h"
#include "tests/document/SchemaShotsSupport.h"

namespace {

using Korveth::Nexmora::ImportExport::ScanImportSettings;
using namespace schematest;

// The element that writeTextImportSettings makes of the record, as text.
std::string writtenSettings(const ScanImportSettings& record) {
  // The writer fills an element that starts out empty. The check is an EXPECT because an ASSERT
  // cannot be used in a function that returns a value.
  CqvpScanImportSettings element;
  EXPECT_TRUE(writeTextImportSettings(record, &element));
  return writeElement(element);
}

// The record read from "ScanImportSettings" text placed in a shot.
ScanImportSettings readSettings(const std::string& settingsXml) {
  // An empty settingsXml gives a shot without a settings element, which the defaults test relies
  // on.
  auto document = readDocument(inProject("<ShotInfo>" + settingsXml + "</ShotInfo>"));
  const CqvpProject* project = projectOf(*document);
  if (project == nullptr || project->ShotInfo.size() != 1) {
    // The record returned after this is a default one, which a test expecting defaults would
    // accept, so the failure has to be reported here.
    ADD_FAILURE() << "no shot";
    return {};
  }
  // The settings pointer may be null, which the reader accepts. The record is returned by value
  // and stays valid after the document is destroyed.
  return readTextImportSettings(project->ShotInfo[0]->ScanImportSettings);
}

// Goes through text rather than handing the element straight to the reader, so number formatting,
// enum texts and escaping are part of what is compared.
ScanImportSettings roundTrip(const ScanImportSettings& record) { return readSettings(writtenSettings(record)); }

// These are the defaults of the record, used when a part is absent. They differ from the values
// that an element gives when it is present but empty; see PartsPresentTakeTheirElementDefaults.
TEST(TextImportSettings, NoElementGivesTheDefaults) {
  const ScanImportSettings record = readTextImportSettings(nullptr);
  EXPECT_EQ(record.unitScale, 1.0);
  EXPECT_EQ(record.skipLines, 0);
  EXPECT_TRUE(record.separator.empty());
  EXPECT_TRUE(record.importColumns.empty());
  EXPECT_TRUE(record.noiseFilterOn);
  EXPECT_EQ(record.noiseLevel, 1);
  EXPECT_TRUE(record.rangeClipOn);
  EXPECT_EQ(record.rangeMin, 0.0);
  // The range limits are doubles and the intensity limits floats, but both default to the largest
  // single-precision value, hence the cast.
  EXPECT_EQ(record.rangeMax, static_cast<double>(FLT_MAX));
  EXPECT_EQ(record.intensityMin, 0.0f);
  EXPECT_EQ(record.intensityMax, FLT_MAX);
  EXPECT_TRUE(record.filterFlag);
  EXPECT_EQ(record.density, 0);
  EXPECT_EQ(record.upDirection, 2);
  EXPECT_TRUE(record.originalCS.empty());
  EXPECT_TRUE(record.targetCS.empty());
  EXPECT_TRUE(record.settingsFlag);
  // A shot without settings reads the same.
  EXPECT_EQ(readSettings(""), record);
}

// Zero values such as skipLines, density and the lower limits leave no attribute, and reading
// restores them as zero. Level 1 is written as MEDIUM and direction 2 as Z. The two flags, true
// here, leave no trace in the text.
TEST(TextImportSettings, DefaultRecordWritesItsNonZeroValuesAndReadsBackUnchanged) {
  const std::string written = writtenSettings(ScanImportSettings{});
  EXPECT_EQ(written, "<ScanImportSettings>\n"
                     "\t<ScanImportTextSettings unitScale=\"1\"/>\n"
                     "\t<ScanImportFilterSettings>\n"
                     "\t\t<NoiseFilter level=\"MEDIUM\"/>\n"
                     "\t\t<RangeClip max=\"3.40282346638529e+38\"/>\n"
                     "\t\t<IntensityClip max=\"3.40282346638529e+38\"/>\n"
                     "\t</ScanImportFilterSettings>\n"
                     "\t<ScanImportAdvancedSettings upDirection=\"Z\"/>\n"
                     "</ScanImportSettings>\n");
  // 15 digits of the largest single-precision value round back to it exactly.
  EXPECT_EQ(readSettings(written), ScanImportSettings{});
}

// The limits are exactly representable in single precision, since others would not come back
// equal; 0.3048 is not, so unitScale has to stay a double. The columns include -1 and must keep
// their order, and targetCS holds characters that need escaping in an attribute.
TEST(TextImportSettings, EveryCarriedFieldRoundTrips) {
  ScanImportSettings record;
  record.unitScale = 0.3048;
  record.skipLines = 3;
  record.separator = L";";
  record.importColumns = {0, 1, 2, 7, -1};
  record.noiseLevel = 2;
  record.rangeMin = 0.5;
  record.rangeMax = 120.25;
  record.intensityMin = 0.25f;
  record.intensityMax = 2047.0f;
  record.density = 12;
  record.originalCS = L"EPSG:2056";
  record.targetCS = L"EPSG:4326 \"WGS 84\" & <more>";
  for (std::int32_t up = 0; up <= 5; ++up) {
    record.upDirection = up;
    EXPECT_EQ(roundTrip(record), record) << up;
  }
  // Level 0 has to come back with the filter still on. It is therefore written as MINIMAL and not
  // as the element's own level 0, which would drop the filter.
  for (std::int32_t level = 0; level <= 2; ++level) {
    record.noiseLevel = level;
    EXPECT_EQ(roundTrip(record), record) << level;
  }
}

// There is no attribute for "off": a missing element is what says it. The values of a switched-off
// filter are therefore lost, and level 2 and minimum 4 come back as 0.
TEST(TextImportSettings, SwitchedOffFiltersAreAbsentElements) {
  ScanImportSettings record;
  record.noiseFilterOn = false;
  record.noiseLevel = 2;
  record.rangeClipOn = false;
  record.rangeMin = 4;
  const std::string written = writtenSettings(record);
  EXPECT_EQ(written.find("NoiseFilter"), std::string::npos);
  EXPECT_EQ(written.find("RangeClip"), std::string::npos);
  // The filters stay off only because the enclosing filter element is still written, its intensity
  // limit being non-zero. Without that element the defaults would switch both on again.
  const ScanImportSettings back = readSettings(written);
  EXPECT_FALSE(back.noiseFilterOn);
  EXPECT_EQ(back.noiseLevel, 0);
  EXPECT_FALSE(back.rangeClipOn);
  EXPECT_EQ(back.rangeMin, 0.0);  // the limits keep their defaults
  EXPECT_EQ(back.rangeMax, static_cast<double>(FLT_MAX));
}

// An absent part leaves the record defaults alone, but a present one overwrites them with its own.
// The noise level thus goes from 1 to 0, unitScale from 1 to 0 and the direction from 2 to 0.
TEST(TextImportSettings, PartsPresentTakeTheirElementDefaults) {
  // An empty filter element: noise filter off at level 0, range clip off.
  ScanImportSettings record = readSettings("<ScanImportSettings><ScanImportFilterSettings/></ScanImportSettings>");
  EXPECT_FALSE(record.noiseFilterOn);
  EXPECT_EQ(record.noiseLevel, 0);
  EXPECT_FALSE(record.rangeClipOn);
  EXPECT_EQ(record.rangeMax, static_cast<double>(FLT_MAX));
  EXPECT_EQ(record.intensityMax, FLT_MAX);
  // A text element without unitScale reads 0, not 1.
  record = readSettings("<ScanImportSettings><ScanImportTextSettings separator=\",\"/></ScanImportSettings>");
  EXPECT_EQ(record.unitScale, 0.0);
  EXPECT_EQ(record.separator, L",");
  // Without a filter element the filter defaults stand.
  EXPECT_TRUE(record.noiseFilterOn);
  EXPECT_EQ(record.noiseLevel, 1);
  EXPECT_TRUE(record.rangeClipOn);
  // An advanced element with an unknown or missing direction gives X.
  record = readSettings("<ScanImportSettings><ScanImportAdvancedSettings density=\"5\"/></ScanImportSettings>");
  EXPECT_EQ(record.upDirection, 0);
  EXPECT_EQ(record.density, 5);
  record = readSettings("<ScanImportSettings><ScanImportAdvancedSettings upDirection=\"NEG_Y\"/></ScanImportSettings>");
  EXPECT_EQ(record.upDirection, 4);
}

// The outcome depends on the path. Through the record, the filter is on at level 0 and would be
// written as MINIMAL. Rewriting the document directly keeps the element's unknown level, which
// counts as default, so the filter vanishes.
TEST(TextImportSettings, NoiseFilterWithAnUnknownLevelIsMinimalAndDroppedOnWrite) {
  const std::string xml =
      "<ScanImportSettings><ScanImportFilterSettings><NoiseFilter level=\"LOUD\"/></ScanImportFilterSettings>"
      "</ScanImportSettings>";
  const ScanImportSettings record = readSettings(xml);
  EXPECT_TRUE(record.noiseFilterOn);
  EXPECT_EQ(record.noiseLevel, 0);
  auto document = readDocument(inProject("<ShotInfo>" + xml + "</ShotInfo>"));
  EXPECT_EQ(writeDocument(*document).find("NoiseFilter"), std::string::npos);
}

// The record holds range limits as doubles, but they are narrowed to float on the way: 0.1 comes
// back as about 0.10000000149.
TEST(TextImportSettings, LimitsPassThroughSinglePrecision) {
  ScanImportSettings record;
  record.rangeMin = 0.1;
  const ScanImportSettings back = roundTrip(record);
  EXPECT_EQ(back.rangeMin, static_cast<double>(0.1f));
  EXPECT_NE(back.rangeMin, 0.1);

  // Values beyond single precision become infinite rather than undefined.
  const ScanImportSettings huge = readSettings(
      "<ScanImportSettings><ScanImportFilterSettings><RangeClip min=\"-1e300\" max=\"1e300\"/>"
      "<IntensityClip min=\"3.4028235e38\" max=\"1e39\"/></ScanImportFilterSettings></ScanImportSettings>");
  EXPECT_EQ(huge.rangeMin, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(huge.rangeMax, std::numeric_limits<double>::infinity());
  // Rounding to infinity starts at about 3.4028236e38, so 3.4028235e38 still rounds down to the
  // largest value, while 1e39 does not.
  EXPECT_EQ(huge.intensityMin, FLT_MAX);  // within half an ulp of the largest value
  EXPECT_EQ(huge.intensityMax, std::numeric_limits<float>::infinity());
  const ScanImportSettings nan = readSettings(
      "<ScanImportSettings><ScanImportFilterSettings><RangeClip min=\"nan\"/></ScanImportFilterSettings></ScanImportSettings>");
  EXPECT_TRUE(std::isnan(nan.rangeMin));
}

// The writer maps record numbers to table entries before the element sees them, so 7 gives X here,
// whereas 7 set directly on the element gives an empty text.
TEST(TextImportSettings, OutOfRangeRecordValuesWriteTheFirstTableEntry) {
  ScanImportSettings record;
  record.upDirection = 7;
  record.noiseLevel = -1;
  const std::string written = writtenSettings(record);
  EXPECT_NE(written.find("<ScanImportAdvancedSettings upDirection=\"X\"/>"), std::string::npos);
  EXPECT_NE(written.find("<NoiseFilter level=\"MINIMAL\"/>"), std::string::npos);
  const ScanImportSettings back = readSettings(written);
  EXPECT_EQ(back.upDirection, 0);
  EXPECT_EQ(back.noiseLevel, 0);
}

TEST(TextImportSettings, SeparatorStopsAtItsFirstNulAndColumnsKeepTheirOrder) {
  ScanImportSettings record;
  // The length of 7 counts the tab, the bar, the NUL and four letters. Without it the constructor
  // would stop at the NUL itself and the test would prove nothing.
  record.separator = std::wstring(L"\t|\0junk", 7);
  record.importColumns = {5, 3, 4};
  CqvpScanImportSettings element;
  ASSERT_TRUE(writeTextImportSettings(record, &element));
  ASSERT_NE(element.ScanImportTextSettings, nullptr);
  EXPECT_EQ(element.ScanImportTextSettings->separator, L"\t|");
  ASSERT_EQ(element.ScanImportTextSettings->TextImportColumn.size(), 3u);
  EXPECT_EQ(element.ScanImportTextSettings->TextImportColumn[0]->index, 5);
  // The writer creates the text, filter and advanced parts in this fixed order, and each is both a
  // child and the target of its slot.
  EXPECT_EQ(element.getChildCount(), 3);
  EXPECT_EQ(element.getChild(0), element.ScanImportTextSettings);
  EXPECT_EQ(element.getChild(1), element.ScanImportFilterSettings);
  EXPECT_EQ(element.getChild(2), element.ScanImportAdvancedSettings);
  ASSERT_NE(element.ScanImportFilterSettings->NoiseFilter, nullptr);
  EXPECT_EQ(element.ScanImportFilterSettings->getChild(0), element.ScanImportFilterSettings->NoiseFilter);
  // The tab of the separator survives the document.
  EXPECT_EQ(readSettings(writeElement(element)).separator, L"\t|");
}

// Having no target counts as success, so a true result does not prove that anything was written.
TEST(TextImportSettings, NoElementToWriteIntoDoesNothing) {
  EXPECT_TRUE(writeTextImportSettings(ScanImportSettings{}, nullptr));
}

TEST(TextImportSettings, ShotBuilderAndWriterTogether) {
  CqvpProject project;
  CqvpShotInfo* shot = project.addShotInfo();
  CqvpScanImportSettings* settings = shot->addScanImportSettings();
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(shot->ScanImportSettings, settings);
  ScanImportSettings record;
  record.unitScale = 2;
  ASSERT_TRUE(writeTextImportSettings(record, settings));
  // Reads the element back without going through text, so this checks the two translations alone.
  // The default limits fit single precision, which is why the whole record can be compared.
  EXPECT_EQ(readTextImportSettings(settings), record);
}

}  // namespace
