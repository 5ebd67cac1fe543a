// What the import library tells of a file before its import: the scan name
// it gives, whether its points are structured, and the sub-scans recorded
// for files of several scans.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "importlibrary/ImportStatusManager.h"
#include "importlibrary/ImportUtils.h"
#include "platform/common/QvUtf8.h"
#include "platform/export/QvSExporter.h"
#include "support/Files.h"
#include "support/TestData.h"

namespace {

namespace fs = std::filesystem;
using namespace Korveth::Nexmora::ImportExport;
using Korveth::Nexmora::Foundation::toUtf8;

// Checks the names the import library gives to scans and how it remembers the scans inside one
// file. The name tests run tables of inputs through ImportUtils and pass the results to
// ImportStatusManager::isAcceptableScanName, so the code that makes names and the code that judges
// them must agree. Small files written by QvSExporter show what counts as structured. The manager
// tests store sub-scan lists by path and read them back, first on a local ImportFileManager and
// then on the one shared by the process, which has to be reset before and after use.
std::string narrow(const std::wstring& text) { return toUtf8(text); }

// The length limit shown by the table is 251 bytes of UTF-8, not 251 characters, and a cut falls
// between characters. 300 letters of one byte become 251. 200 letters of two bytes become 125,
// which is 250 bytes, as one more would make 252. 100 such letters and an x take 201 bytes and
// stay whole.
TEST(ImportUtils, SupportedBasenameIsTheFileNameWithoutItsExtensionMadeAScanName) {
  const std::wstring longName(300, L'a');
  const std::wstring longWide(100, L'\u00e9');  // two UTF-8 bytes each
  const struct {
    std::wstring path;
    std::wstring name;
  } cases[] = {
      {L"/data/Site A.las", L"Site A"},
      {L"/data/scan.1.PTS", L"scan.1"},
      {L"relative/Scan10.laz", L"Scan10"},
      {L"noext", L"noext"},
      {L"/d/.hidden", L".hidden"},
      {L"/d/ünïcødé 测量.e57", L"ünïcødé 测量"},
      {L"/d/back\\slash.pts", L"back_slash"},
      {L"/d/tab\there.pts", L"tab_here"},
      {L"/d/bell\x7f\x85.pts", L"bell__"},
      {L"/d/...pts", L".."},  // becomes "_" below
      {L"/d/.pts.pts", L".pts"},
      {L"/d/" + longName + L".pts", std::wstring(251, L'a')},
      {L"/d/" + longWide + L"x.pts", longWide + L"x"},
      {L"/d/" + longWide + longWide + L".pts", std::wstring(125, L'\u00e9')},
      {L"", L""},
      {L"/d/folder/", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.path));
    const std::wstring name = ImportUtils::getSupportedBasename(c.path);
    // The table holds the bare file name for "/d/...pts", which is ".."; as a scan name it would
    // mean the parent folder, so "_" is expected in its place.
    EXPECT_EQ(name, c.name == L".." ? L"_" : c.name);
    // A path without a file name gives an empty name, not the "_" that sanitizeScanName makes of
    // empty text, so callers can still tell that there was none.
    if (!name.empty()) EXPECT_TRUE(ImportStatusManager::isAcceptableScanName(name)) << narrow(name);
  }
}

// Separators, control characters and values outside Unicode each become one "_", while ".." is
// replaced only as the whole name: "../evil" keeps its dots and becomes ".._evil". The byte limit
// holds here too: 62 emoji of four bytes take 248 bytes, and a 63rd would make 252.
TEST(ImportUtils, SanitizedScanNamesAreAlwaysAcceptable) {
  const struct {
    std::wstring name;
    std::wstring clean;
  } cases[] = {
      {L"Scan 1", L"Scan 1"},
      {L"ok.name", L"ok.name"},
      {L"ünïcødé 测量 😀", L"ünïcødé 测量 😀"},
      {L"", L"_"},
      {L".", L"_"},
      {L"..", L"_"},
      {L"...", L"..."},
      {L"../evil", L".._evil"},
      {L"..\\evil", L".._evil"},
      {L"a/b", L"a_b"},
      {std::wstring(L"nul\0x", 5), L"nul_x"},
      {L"\x1b[31mred", L"_[31mred"},
      {L"c1\x9b", L"c1_"},
      // No Unicode scalar values: their UTF-8 form would not spell them.
      {std::wstring(1, wchar_t(0xD800)), L"_"},
      {std::wstring(1, wchar_t(0x110000)), L"_"},
      {std::wstring(1, wchar_t(-5)), L"_"},
      {std::wstring(251, L'z'), std::wstring(251, L'z')},
      {std::wstring(252, L'z'), std::wstring(251, L'z')},
      {std::wstring(70, L'\U0001F600'), std::wstring(62, L'\U0001F600')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.name));
    const std::wstring clean = ImportUtils::sanitizeScanName(c.name);
    EXPECT_EQ(clean, c.clean);
    EXPECT_TRUE(ImportStatusManager::isAcceptableScanName(clean));
  }
}

// A small scan file; structured ones get a raster size and angular extent.
bool writeScan(const fs::path& path, bool structured) {
  QvSExporter<BasicOctreeImportPoint> exporter{path.wstring()};
  exporter.setIsTerrestrialScan(true);
  if (structured) {
    exporter.setStructured(true);
    exporter.setRangeImageSize(4, 2);
    exporter.setAngularExtent({-1.0, 1.0, -0.5, 0.5});
  }
  // Eight points match the 4 by 2 raster set for structured files.
  for (int i = 0; i < 8; ++i) {
    BasicOctreeImportPoint p;
    p.x = i, p.y = 2.0 * i, p.z = 1.0;
    if (!exporter.writePoint(p)) return false;
  }
  // The exporter produces the file only here, so a true result means that both the points and the
  // final writing succeeded.
  return exporter.writeOutQVS();
}

TEST(ImportUtils, StructuredDataIsAStructuredScanFile) {
  qvtest::ScratchDir dir;
  ASSERT_TRUE(writeScan(dir / "station.qvs", true));
  ASSERT_TRUE(writeScan(dir / "cloud.qvs", false));
  // The two copies have the same bytes as station.qvs and differ only in name: the extension
  // counts in any case, and structured content under .pts is still answered with false.
  fs::copy_file(dir / "station.qvs", dir / "STATION2.QVS");
  fs::copy_file(dir / "station.qvs", dir / "station.pts");
  qvtest::writeFile(dir / "text.qvs", std::string(100000, 'x'));
  const struct {
    const char* file;
    bool structured;
  } cases[] = {
      {"station.qvs", true},  {"STATION2.QVS", true}, {"cloud.qvs", false},
      {"station.pts", false}, {"text.qvs", false},    {"missing.qvs", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::wstring path = (dir / c.file).wstring();
    EXPECT_EQ(ImportUtils::isStructuredData(path), c.structured);
    // With two arguments the second one is the file examined; the first is a name that matches no
    // file and must not change the answer.
    EXPECT_EQ(ImportUtils::isStructuredData(L"any name", path), c.structured);
  }
}

TEST(ImportFileManager, RecordsSafeSubScanNamesPerFile) {
  qvtest::ScratchDir dir;
  const fs::path file = dir / "multi.e57";
  ImportFileManager manager;
  EXPECT_FALSE(manager.isSubScanParentFile(file.wstring()));
  EXPECT_TRUE(manager.getSubScans(file.wstring()).empty());

  // Names are cleaned one by one and keep their places. Both ".." and the empty name become "_",
  // and the duplicate stays, so a position in the list still points to the same scan of the file.
  manager.addSubScans(file.wstring(), {L"Station 1", L"../evil", L"..", L"a/b\\c", L"", L"tab\tname"});
  const std::vector<std::wstring> expected = {L"Station 1", L".._evil", L"_", L"a_b_c", L"_", L"tab_name"};
  EXPECT_TRUE(manager.isSubScanParentFile(file.wstring()));
  EXPECT_EQ(manager.getSubScans(file.wstring()), expected);
  for (const std::wstring& name : manager.getSubScans(file.wstring()))
    EXPECT_TRUE(ImportStatusManager::isAcceptableScanName(name)) << narrow(name);

  // The same file by another spelling of its path.
  const std::wstring spelled = (dir / "sub" / ".." / "." / "multi.e57").wstring();
  EXPECT_TRUE(manager.isSubScanParentFile(spelled));
  EXPECT_EQ(manager.getSubScans(spelled), expected);
  // Paths are compared with their case, so another capitalisation is another file.
  EXPECT_FALSE(manager.isSubScanParentFile((dir / "MULTI.e57").wstring()));

  // A second call replaces the list instead of adding to it, and an empty list makes the file an
  // ordinary one again.
  manager.addSubScans(file.wstring(), {L"Only"});
  EXPECT_EQ(manager.getSubScans(file.wstring()), std::vector<std::wstring>{L"Only"});
  manager.addSubScans(file.wstring(), {});
  EXPECT_FALSE(manager.isSubScanParentFile(file.wstring()));

  manager.addSubScans(L"/x/a.e57", {L"A"});
  manager.addSubScans(L"/x/b.e57", {L"B"});
  manager.reset();
  EXPECT_FALSE(manager.isSubScanParentFile(L"/x/a.e57"));
  EXPECT_FALSE(manager.isSubScanParentFile(L"/x/b.e57"));
  // A file no plug-in reads has no sub-scans to find.
  EXPECT_FALSE(manager.addSubScans(L"/x/c.e57"));
}

// Each thread writes paths of its own, so the sizes it reads back are certain, while all four ask
// about "/t0/f0.e57", which thread 0 writes. That answer depends on timing and is not checked.
TEST(ImportFileManager, IsSharedByTheProcessAndSafeAcrossThreads) {
  ImportFileManager& manager = ImportUtils::getImportFileManager();
  EXPECT_EQ(&manager, &ImportUtils::getImportFileManager());
  manager.reset();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&manager, t] {
      for (int i = 0; i < 500; ++i) {
        const std::wstring path = L"/t" + std::to_wstring(t) + L"/f" + std::to_wstring(i) + L".e57";
        manager.addSubScans(path, {L"a", L"b"});
        EXPECT_EQ(manager.getSubScans(path).size(), 2u);
        manager.isSubScanParentFile(L"/t0/f0.e57");
      }
    });
  }
  // All threads must be joined before the last path of each, f499, is looked up, and before the
  // reset that leaves nothing behind for other tests in the process.
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_TRUE(manager.isSubScanParentFile(L"/t" + std::to_wstring(t) + L"/f499.e57"));
  manager.reset();
  EXPECT_FALSE(manager.isSubScanParentFile(L"/t0/f0.e57"));
}

}  // namespace
