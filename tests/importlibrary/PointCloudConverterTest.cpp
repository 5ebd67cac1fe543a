// The converter end to end on a generated source: files made, statuses,
// progress figures, take-overs, failures, cancel, and the status manager's
// thread safety.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>

#include "annotations/ScanRecords.h"
#include "GeneratedPointSource.h"
#include "importlibrary/ImportStatusManager.h"
#include "importlibrary/PointCloudConverter.h"
#include "importlibrary/PointCloudIndexer.h"
#include "platform/engine/scanfile/QvsReader.h"
#include "platform/utility/QvThread.h"

namespace {

namespace fs = std::filesystem;
using namespace Korveth::Nexmora;
using namespace Korveth::Nexmora::ImportExport;
using Foundation::QvCode;

// Each test gets a fresh fixture: its own root folder with an output and a working folder inside,
// a reader factory that knows the generated source, and an empty status manager. Converters made
// within one test share that manager, so the statuses of several jobs add up in it.
class ConverterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qvconvtest-XXXXXX").string();
    // mkdtemp replaces the X's inside the buffer it is given, so `pattern` must be a writable
    // string, and it holds the real folder name only after this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    out_ = root_ / "out";
    tmp_ = root_ / "tmp";
    fs::create_directories(out_);
    fs::create_directories(tmp_);
    qvtest::registerGeneratedSource(factory_);
    // The switch is static and outlives a test. Setting it here keeps a test that turned it off
    // from changing how the next one reads.
    qvtest::GeneratedPointSource::splittable = true;
  }
  void TearDown() override { fs::remove_all(root_); }

  // Writes a source file whose whole content is the point count in decimal, so a source of
  // 4,000,000 points costs seven bytes on disk.
  std::wstring source(const std::string& name, uint64_t count) {
    const fs::path p = root_ / (name + ".gen");
    qvtest::writeFile(p, std::to_string(count));
    return p.wstring();
  }
  ScanImportData entry(const std::wstring& name, const std::wstring& path) {
    ScanImportData e;
    e.scanName = name;
    e.sourcePath = path;
    return e;
  }
  // The converter works on the fixture's status manager and factory, so it must not outlive the
  // test body.
  std::unique_ptr<PointCloudConverter> converter() {
    auto c = std::make_unique<PointCloudConverter>(statuses_);
    c->setReaderFactory(&factory_);
    c->setOutputDirectory(out_.wstring());
    c->setTempDirectory(tmp_.wstring());
    return c;
  }
  // Counts direct children only: a folder counts as one entry whatever it holds. A missing folder
  // throws instead of giving 0.
  static size_t entriesIn(const fs::path& folder) {
    return size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }

  fs::path root_, out_, tmp_;
  FileReaderFactory factory_;
  ImportStatusManager statuses_;
};

// Reads every point of a scan file.
Engine::QvsPointBlock readScan(const fs::path& path) {
  // A file that does not open gives an empty block, not a failure. Callers must check the size or
  // the opening themselves, since two unreadable files would compare equal.
  Engine::QvsReader reader;
  Engine::QvsPointBlock all;
  if (reader.open(path.wstring()) != Foundation::QV_SUCCESS) return all;
  // The containers are read one after another into the same block, so the points come in the
  // file's container order, which need not be the order of the source.
  for (size_t c = 0; c < reader.containerCount(); ++c) {
    reader.readPoints(c, 0, reader.container(c).pointCount, all, true);
  }
  return all;
}

TEST_F(ConverterTest, ConvertsOneEntryIntoItsScanFileAndReportsIt) {
  auto conv = converter();
  conv->addUnconvertedScan(entry(L"Alpha", source("alpha", 5000)));
  // Before the start the progress is 0 and no scan is current (-1). The threaded tests below poll
  // this index to learn that a scan has begun.
  EXPECT_EQ(conv->getTotalProgress(), 0);
  EXPECT_EQ(conv->getCurrentImportingScanIndex(), -1);
  conv->start();
  // A finished job stands at 200 however many entries it had, and the current index stays on the
  // last scan instead of going back to -1.
  EXPECT_EQ(conv->getTotalProgress(), 200);
  EXPECT_EQ(conv->getCurrentImportingScanIndex(), 0);
  const fs::path scan = out_ / "Alpha.qvs";
  EXPECT_EQ(conv->getConvertedFilesByScanIndex(0), std::vector<std::wstring>{scan.wstring()});
  EXPECT_EQ(statuses_.getImportStatus(L"Alpha"), Foundation::QV_SUCCESS);
  EXPECT_EQ(conv->getScanIndexStatusByName(L"Alpha"), Foundation::QV_SUCCESS);
  EXPECT_EQ(Data::probeScanFileHeader(scan.wstring()), Foundation::QV_SUCCESS);
  EXPECT_EQ(entriesIn(tmp_), 0u) << "the scan's working folder is removed";
  EXPECT_EQ(entriesIn(out_), 1u) << "only the scan file is written";

  // Every generated point is in the file, within half the position quantum.
  Engine::QvsReader reader;
  ASSERT_EQ(reader.open(scan.wstring()), Foundation::QV_SUCCESS);
  // Rounding to the quantum moves a coordinate by at most half of it; the 1e-12 leaves room for
  // floating-point error in the comparison.
  const double half = reader.getPositionQuantum() / 2 + 1e-12;
  const Engine::QvsPointBlock points = readScan(scan);
  ASSERT_EQ(points.size(), 5000u);
  std::vector<bool> seen(5000, false);
  for (size_t k = 0; k < points.size(); ++k) {
    const auto& p = points.positions[k];
    // Recovers the source index from x, which grows by 0.001 per point: x = 1.2340002 gives 1234.
    // A negative x would wrap to a huge unsigned value, so the range check below must come before
    // `seen` is indexed.
    const auto i = uint64_t(std::llround(p.x / 0.001));
    ASSERT_LT(i, 5000u);
    EXPECT_NEAR(p.y, qvtest::GeneratedPoint::y(i), half);
    EXPECT_NEAR(p.z, qvtest::GeneratedPoint::z(i), half);
    EXPECT_EQ(points.colours[k][0], qvtest::GeneratedPoint::red(i));
    EXPECT_FLOAT_EQ(points.intensities[k], qvtest::GeneratedPoint::intensity(i));
    seen[i] = true;
  }
  // With exactly 5000 points in the file, every index seen means that none is missing and none is
  // stored twice.
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](bool b) { return b; }));
}

TEST_F(ConverterTest, ParallelAndSerialReadsGiveTheSamePoints) {
  const std::wstring path = source("many", 300000);
  std::vector<Engine::QvsPointBlock> results;
  for (bool split : {false, true}) {
    // Must be set before the job starts, as it decides whether the source may be read in ranges.
    qvtest::GeneratedPointSource::splittable = split;
    auto conv = converter();
    const std::wstring name = split ? L"Split" : L"Serial";
    conv->addUnconvertedScan(entry(name, path));
    conv->start();
    ASSERT_EQ(statuses_.getImportStatus(name), Foundation::QV_SUCCESS);
    results.push_back(readScan(out_ / (name + L".qvs")));
  }
  // Guards the comparisons below, which two empty blocks would pass. They compare element by
  // element, so a split read must also keep the order of the serial one.
  ASSERT_EQ(results[0].size(), 300000u);
  EXPECT_EQ(results[0].positions, results[1].positions);
  EXPECT_EQ(results[0].colours, results[1].colours);
}

TEST_F(ConverterTest, TakenOverEntriesAreReportedUnchangedAndGetNoStatus) {
  const fs::path existing = out_ / "Old.qvs";
  // The content is no scan file at all, so the test also shows that a take-over reports the file
  // by its name without needing to read it.
  qvtest::writeFile(existing, std::string("not touched"));
  const auto before = fs::last_write_time(existing);
  auto conv = converter();
  ScanImportData old = entry(L"Old", L"");
  old.convert = 0;
  ScanImportData silent = entry(L"Old", L"");
  silent.convert = 0;
  // Same scan name as the first entry, so the file exists here too and only the cleared `report`
  // keeps it out of the results.
  silent.report = 0;
  ScanImportData missing = entry(L"Missing", L"");
  missing.convert = 0;
  conv->addUnconvertedScan(old);
  conv->addUnconvertedScan(silent);
  conv->addUnconvertedScan(missing);
  conv->start();
  EXPECT_EQ(conv->getConvertedFilesByScanIndex(0), std::vector<std::wstring>{existing.wstring()});
  EXPECT_TRUE(conv->getConvertedFilesByScanIndex(1).empty());
  EXPECT_TRUE(conv->getConvertedFilesByScanIndex(2).empty());
  EXPECT_EQ(fs::last_write_time(existing), before);
  EXPECT_EQ(qvtest::readFile(existing), "not touched");
  EXPECT_EQ(statuses_.size(), 0u);
  EXPECT_EQ(conv->getTotalProgress(), 200);
}

TEST_F(ConverterTest, FailuresGiveTheirStatusAndLeaveNothingBehind) {
  const fs::path foreign = root_ / "scan.foo";
  qvtest::writeFile(foreign, std::string("1 2 3"));
  const struct {
    std::wstring name;
    std::wstring path;
    QvCode status;
  } cases[] = {
      {L"NoReader", foreign.wstring(), Foundation::QV_INVALID_FILE},
      {L"Missing", (root_ / "absent.gen").wstring(), Foundation::QV_CONVERSION_FAILED},
      {L"Empty", source("empty", 0), Foundation::QV_CONVERSION_FAILED},
      {L"Unreadable", (root_ / "blank.gen").wstring(), Foundation::QV_CONVERSION_FAILED},
  };
  // Written after the table that names it, but before the start, when the converter first needs
  // the file. Unlike "empty.gen", which holds the count 0, this one holds no count.
  qvtest::writeFile(root_ / "blank.gen", std::string());
  auto conv = converter();
  for (const auto& c : cases) conv->addUnconvertedScan(entry(c.name, c.path));
  conv->addUnconvertedScan(entry(L"Good", source("good", 100)));
  conv->start();
  // Entries keep the order they were added in, so case i is scan index i and "Good" comes last,
  // behind all the failures.
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(statuses_.getImportStatus(cases[i].name), cases[i].status) << i;
    EXPECT_TRUE(conv->getConvertedFilesByScanIndex(int(i)).empty()) << i;
    EXPECT_FALSE(fs::exists(out_ / (cases[i].name + L".qvs"))) << i;
    // A scan may have a status without an import record. Where there is no record the expected
    // value is compared with itself; where there is one, its result code must agree with the
    // status.
    EXPECT_EQ(statuses_.getImportData(cases[i].name) ? statuses_.getImportData(cases[i].name)->getResultCode()
                                                     : cases[i].status,
              cases[i].status);
  }
  EXPECT_EQ(statuses_.getImportStatus(L"Good"), Foundation::QV_SUCCESS) << "a failed scan does not stop the job";
  EXPECT_EQ(entriesIn(tmp_), 0u);
  EXPECT_EQ(entriesIn(out_), 1u);
}

TEST_F(ConverterTest, ACancelStopsTheScanLeavesNoFileAndEndsTheJob) {
  auto conv = converter();
  conv->addUnconvertedScan(entry(L"Big", source("big", 4000000)));
  conv->addUnconvertedScan(entry(L"Next", source("next", 10)));
  std::thread worker([&] { conv->start(); });
  while (conv->getCurrentImportingScanIndex() < 0) std::this_thread::yield();
  // Gives the scan time to get under way, so that the cancel lands in the middle of the work.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  conv->cancel();
  worker.join();
  EXPECT_EQ(conv->getTotalProgress(), 200);
  EXPECT_TRUE(conv->isCancelled());
  // The timing is not fixed: a fast machine may finish the scan before the cancel arrives. Success
  // is therefore accepted, and only an unfinished scan must be marked cancelled and have no file.
  if (statuses_.getImportStatus(L"Big") != Foundation::QV_SUCCESS) {
    EXPECT_EQ(statuses_.getImportStatus(L"Big"), Foundation::QV_CANCELLED);
    EXPECT_FALSE(fs::exists(out_ / "Big.qvs"));
  }
  EXPECT_FALSE(statuses_.hasImportStatus(L"Next")) << "no entry starts after a cancel";
  EXPECT_EQ(entriesIn(tmp_), 0u);
  for (const auto& f : fs::directory_iterator(out_)) EXPECT_EQ(f.path().extension(), ".qvs") << f.path();
}

TEST_F(ConverterTest, RunsOnAThreadOfItsOwnAndStopsWhenTheThreadIsStopped) {
  auto conv = converter();
  conv->addUnconvertedScan(entry(L"Small", source("small", 1000)));
  conv->addUnconvertedScan(entry(L"Big", source("big", 4000000)));
  Foundation::QvThread thread(conv.get());
  ASSERT_TRUE(thread.start());
  while (conv->getCurrentImportingScanIndex() < 1) std::this_thread::yield();
  // Stops the thread, not the converter. Index 1 was reached first, so "Small" is already done and
  // must keep its success.
  thread.stop();
  ASSERT_TRUE(thread.join());
  EXPECT_EQ(conv->getTotalProgress(), 200);
  EXPECT_EQ(statuses_.getImportStatus(L"Small"), Foundation::QV_SUCCESS);
  EXPECT_NE(statuses_.getImportStatus(L"Big"), Foundation::QV_FAILURE) << "the stopped scan has its own status";
  EXPECT_EQ(entriesIn(tmp_), 0u);
}

TEST_F(ConverterTest, TheHeaderTakesTheEntrysTransformAndThePointsStay) {
  auto conv = converter();
  ScanImportData e = entry(L"Moved", source("moved", 1000));
  e.hasTransform = 1;
  // The checks below read the middle three values as the rotation and the last three as the
  // translation.
  e.transform = {1, 1, 1, 0.1, 0.2, 0.3, 10, 20, 30};
  conv->addUnconvertedScan(e);
  conv->addUnconvertedScan(entry(L"Plain", source("plain", 1000)));
  conv->start();
  Engine::QvsReader moved, plain;
  ASSERT_EQ(moved.open((out_ / "Moved.qvs").wstring()), Foundation::QV_SUCCESS);
  ASSERT_EQ(plain.open((out_ / "Plain.qvs").wstring()), Foundation::QV_SUCCESS);
  EXPECT_EQ(moved.header().getTranslation().x, 10);
  EXPECT_EQ(moved.header().getTranslation().z, 30);
  EXPECT_EQ(moved.header().getRotation().y, 0.2);
  EXPECT_EQ(plain.header().getTranslation().x, 0);
  // Both sources generate the same 1000 points, so equal positions show that the transform went
  // into the header alone.
  EXPECT_EQ(readScan(out_ / "Moved.qvs").positions, readScan(out_ / "Plain.qvs").positions);
}

// The folder with the "qvconv-" prefix goes with everything nested in it, while a folder and a
// file without the prefix stay.
TEST_F(ConverterTest, RemoveTempFilesClearsOnlyConversionFolders) {
  fs::create_directories(tmp_ / "qvconv-leftover" / "deep");
  qvtest::writeFile(tmp_ / "qvconv-leftover" / "deep" / "x", std::string("x"));
  fs::create_directories(tmp_ / "someone-else");
  qvtest::writeFile(tmp_ / "keep.txt", std::string("k"));
  converter()->removeTempFiles();
  EXPECT_FALSE(fs::exists(tmp_ / "qvconv-leftover"));
  EXPECT_TRUE(fs::exists(tmp_ / "someone-else"));
  EXPECT_TRUE(fs::exists(tmp_ / "keep.txt"));
}

TEST(ImportStatusManagerTest, RefusesNamesThatCannotBeScanFiles) {
  ImportStatusManager m;
  for (const std::wstring& bad :
       {std::wstring(), std::wstring(L"."), std::wstring(L".."), std::wstring(L"../x"), std::wstring(L"a/b"),
        std::wstring(L"a\\b"), std::wstring(L"a\nb"), std::wstring(L"a\0b", 3), std::wstring(252, L'n')}) {
    EXPECT_EQ(m.getOrCreateImportData(bad), nullptr) << Foundation::toUtf8(bad);
  }
  EXPECT_NE(m.getOrCreateImportData(std::wstring(251, L'n')), nullptr) << "251 bytes and \".qvs\" make 255";
  // The limit counts UTF-8 bytes, not characters: 126 letters of two bytes each make 252, one more
  // than the 251 allowed above.
  EXPECT_EQ(m.getOrCreateImportData(std::wstring(126, L'\u00e4')), nullptr) << "252 bytes in UTF-8";
  const auto a = m.getOrCreateImportData(L"Scan \u00e4 1");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(m.getOrCreateImportData(L"Scan \u00e4 1"), a);
  EXPECT_EQ(m.getImportData(L"Scan \u00e4 1"), a);
  EXPECT_EQ(a->getResultCode(), Foundation::QV_FAILURE) << "a new record does not count as success";
}

TEST(ImportStatusManagerTest, ConcurrentStatusesAndSnapshotsStayConsistent) {
  ImportStatusManager m;
  std::atomic<bool> done{false};
  std::thread copier([&] {
    size_t last = 0;
    while (!done.load()) {
      // Size and last name are both taken from the copy, so they belong to one moment even while
      // the writers go on adding to `m`.
      ImportStatusManager snapshot(m);
      const size_t n = snapshot.size();
      EXPECT_GE(n, last);
      if (n > 0) EXPECT_FALSE(snapshot.getImportScanName(n - 1).empty());
      last = n;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&m, t] {
      for (int i = 0; i < 10000; ++i)
        m.addImportStatus(L"s" + std::to_wstring(t) + L"-" + std::to_wstring(i), QvCode(100));
    });
  }
  for (auto& w : writers) w.join();
  // Set only after all writers have joined, so the copier keeps taking snapshots for as long as
  // entries are being added.
  done = true;
  copier.join();
  EXPECT_EQ(m.size(), 40000u);
  m.addImportStatus(L"s0-0", Foundation::QV_CONVERSION_FAILED);
  EXPECT_EQ(m.size(), 40000u) << "a name has one entry";
  EXPECT_EQ(m.getImportStatus(L"s0-0"), Foundation::QV_CONVERSION_FAILED);
  // Which thread added the first entry depends on scheduling, so only the letter common to all
  // names can be checked.
  EXPECT_EQ(m.getImportScanName(0).substr(0, 1), L"s");
}

}  // namespace
