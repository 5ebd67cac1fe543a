// Damaged, truncated and hostile inputs through the whole conversion: each
// ends with a status for its scan, a scan file only on success, and no
// working folder left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "importlibrary/FileReaderFactory.h"
#include "importlibrary/ImportStatusManager.h"
#include "importlibrary/LidarDataSourceProcessor.h"
#include "importlibrary/PointCloudConverter.h"
#include "platform/common/QvUtf8.h"
#include "platform/engine/scanfile/QvsReader.h"
#include "support/Files.h"
#include "support/TestData.h"

namespace {

namespace fs = std::filesystem;
using namespace Korveth::Nexmora;
using namespace Korveth::Nexmora::ImportExport;
using Foundation::QvCode;

// One input and its expected end; points is looked at only when the scan succeeds.
struct Case {
  std::string name;
  std::string file;     // written into the scratch folder under this name
  std::string content;  // its bytes
  QvCode status;
  int64_t points;  // points of the scan on success (-1: any)
};

std::string sample(const char* name) { return qvtest::readFile(qvtest::testDataDir() / name); }

// XOR with a nonzero value changes each byte it touches and keeps the length. With 300 bytes, from
// 100 and step 97, bytes 100, 197 and 294 change. A step of 0 would never end.
std::string flipped(std::string bytes, size_t from, size_t step) {
  for (size_t i = from; i < bytes.size(); i += step) bytes[i] = char(bytes[i] ^ 0x5A);
  return bytes;
}

// Little-endian UTF-16 with its byte order mark. Following each character with a zero byte is
// right for ASCII only: '1' becomes 31 00.
std::string utf16(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    // Appended as a char, since the string literal "\0" would count as empty and add nothing.
    out += '\0';
  }
  return out;
}

// All inputs go through one converter in a single run, so a bad one must not keep those after it
// from being converted.
TEST(ConversionBadInput, EachInputEndsWithItsStatusAndLeavesNothingHalfMade) {
  QV_REQUIRE_TESTDATA();
  registerLasReaders(getFormatFactory());
  const std::string las = sample("simple.las");
  const std::string laz = sample("simple.laz");
  // simple.las: its records of 34 bytes start right after its 227-byte header.
  const size_t lasPoints = 227;
  // The cut LAS keeps 227 + 34 * 500 + 17 = 17244 bytes: 500 whole records and half of the next,
  // which must not be counted. The order matters, because scans are named by their index and the
  // check of dropped points below asks for "scan 8".
  const Case cases[] = {
      {"cut LAS", "cut.las", las.substr(0, lasPoints + 34 * 500 + 17), Foundation::QV_SUCCESS, 500},
      {"header only", "header.las", las.substr(0, lasPoints), Foundation::QV_CONVERSION_FAILED, 0},
      {"short header", "short.las", las.substr(0, 100), Foundation::QV_CONVERSION_FAILED, 0},
      {"cut LAZ", "cut.laz", laz.substr(0, laz.size() / 2), Foundation::QV_SUCCESS, -1},
      {"damaged LAZ", "damaged.laz", flipped(laz, laz.size() / 3, 97), Foundation::QV_SUCCESS, -1},
      {"text named LAS", "text.las", "1 2 3\n4 5 6\n", Foundation::QV_CONVERSION_FAILED, 0},
      {"garbage text", "garbage.xyz", "no numbers here\nnor here: x y z\n\x01\x02\n", Foundation::QV_CONVERSION_FAILED,
       0},
      {"UTF-16 text", "wide.txt", utf16("1 2 3\n4 5 6\n"), Foundation::QV_CONVERSION_FAILED, 0},
      {"non-finite text", "nan.xyz", "1 2 3\nnan 2 3\n4 inf 6\n7 8 9\n", Foundation::QV_SUCCESS, 2},
      {"non-ASCII path", "test filename \xC3\xA4\xC3\xB6\xC3\xBC.las", las, Foundation::QV_SUCCESS, 1065},
  };
  qvtest::ScratchDir dir;
  fs::create_directories(dir / "out");
  fs::create_directories(dir / "tmp");
  ImportStatusManager statuses;
  PointCloudConverter converter(statuses);
  converter.setOutputDirectory((dir / "out").wstring());
  converter.setTempDirectory((dir / "tmp").wstring());
  for (size_t i = 0; i < std::size(cases); ++i) {
    qvtest::writeFile(dir / cases[i].file, cases[i].content);
    ScanImportData e;
    e.scanName = L"scan " + std::to_wstring(i);
    e.sourcePath = Foundation::fromUtf8((dir / cases[i].file).string());
    converter.addUnconvertedScan(e);
  }
  // The statuses are read straight after this call, so it must not return before each scan has
  // ended.
  converter.start();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::wstring name = L"scan " + std::to_wstring(i);
    const fs::path scan = dir / "out" / (name + L".qvs");
    // A damaged LAZ file may also fail as a whole: what matters is a clean end.
    if (c.name == "damaged LAZ" && statuses.getImportStatus(name) == Foundation::QV_CONVERSION_FAILED) {
      // When the damaged LAZ file succeeds instead, it goes through the general checks below like
      // the others.
      EXPECT_FALSE(fs::exists(scan));
      continue;
    }
    ASSERT_EQ(statuses.getImportStatus(name), c.status);
    if (c.status != Foundation::QV_SUCCESS) {
      EXPECT_FALSE(fs::exists(scan));
      // Entries were added in table order, so i is also the converter's scan index.
      EXPECT_TRUE(converter.getConvertedFilesByScanIndex(int(i)).empty());
      continue;
    }
    Engine::QvsReader reader;
    // Opening the result shows that a reported success left a readable scan file.
    ASSERT_EQ(reader.open(scan.wstring()), Foundation::QV_SUCCESS);
    if (c.points >= 0) EXPECT_EQ(int64_t(reader.getPointCount()), c.points);
    // Also holds for the cases with -1: a damaged file may lose points, but a success with none is
    // not accepted.
    EXPECT_GT(reader.getPointCount(), 0u);
  }
  const auto nan = statuses.getImportData(L"scan 8");
  ASSERT_NE(nan, nullptr);
  // The two are the lines "nan 2 3" and "4 inf 6"; the other two of the four lines are the scan's
  // points.
  EXPECT_EQ(nan->droppedNonFinite, 2u) << "non-finite positions are dropped and counted";
  // Checked once after all the scans, so a working folder left by any of them, failed or not, is
  // found here.
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
  for (const auto& f : fs::directory_iterator(dir / "out")) EXPECT_EQ(f.path().extension(), ".qvs") << f.path();
}

}  // namespace
