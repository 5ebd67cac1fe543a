// The indexer on temporary point files made by the temporary-file writer:
// the scan file it writes, a cancel, and running out of memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "annotations/ScanRecords.h"
#include "importlibrary/ImportStatusManager.h"
#include "importlibrary/PointCloudIndexer.h"
#include "importlibrary/TempPointFiles.h"
#include "platform/engine/scanfile/QvsReader.h"
#include "support/FailingAllocations.h"
#include "support/Files.h"
#include "support/TestData.h"

namespace {

namespace fs = std::filesystem;
using namespace Korveth::Nexmora;
using namespace Korveth::Nexmora::ImportExport;

// Writes made-up points into temporary files, has an indexer turn them into a scan file, and
// checks the result code and what is left on disk. pointsInTempFiles fills a status record taken
// by name from the shared statuses_, and the tests then create an indexer on that record and call
// index(). The record needs its folders, file list, point kind and counts before the indexer gets
// it. Temporary files go under "tmp" and scan files under "out", so a test can check either folder
// by itself.
class IndexerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "tmp");
    fs::create_directories(dir_ / "out");
  }
  // A status record with `count` points in temporary files of 100,000 points each.
  std::shared_ptr<ImportStatusData> pointsInTempFiles(const std::wstring& name, uint64_t count) {
    auto data = statuses_.getOrCreateImportData(name);
    data->setTempFolder((dir_ / "tmp").wstring());
    data->setOutputFolder((dir_ / "out").wstring());
    TempPointWriter<ExtendedOctreeImportPoint> writer(data->getTempFolder(), name, 100000);
    for (uint64_t i = 0; i < count; ++i) {
      ExtendedOctreeImportPoint p;
      // The points fill rows of 1000, 0.01 apart: i = 2345 gives x 3.45, y 0.02, z 0 and intensity
      // 245.
      p.x = double(i % 1000) * 0.01;
      p.y = double(i / 1000) * 0.01;
      p.z = double(i % 7);
      p.intensity = float(i % 300);
      p.timestamp = double(i);
      EXPECT_EQ(writer.add(p), 0);
    }
    EXPECT_TRUE(writer.flush());
    // The file list and the count are taken after the flush, so that they describe finished files.
    data->tempFiles = writer.files();
    data->tempKind = TempPointKind::Extended;
    data->pointsKept = writer.written();
    // Marks the points as having intensity and timestamps but no colour, which the first test
    // reads back from the scan file.
    data->attributeFlags = 4 | 16;
    return data;
  }
  fs::path scanOf(const std::wstring& name) const { return dir_ / "out" / (name + L".qvs"); }

  qvtest::ScratchDir dir_;
  ImportStatusManager statuses_;
};

TEST_F(IndexerTest, WritesAScanFileTheProbeAndTheEngineAccept) {
  auto data = pointsInTempFiles(L"Million", 1000000);
  ASSERT_EQ(data->tempFiles.size(), 10u);
  auto indexer = createIndexer(data, ScanImportData{}, nullptr);
  EXPECT_EQ(indexer->index(), Foundation::QV_SUCCESS);
  EXPECT_EQ(data->getResultCode(), Foundation::QV_SUCCESS);
  EXPECT_EQ(data->getOutputScanPath(), scanOf(L"Million").wstring());
  EXPECT_EQ(Data::probeScanFileHeader(scanOf(L"Million").wstring()), Foundation::QV_SUCCESS);
  Engine::QvsReader reader;
  ASSERT_EQ(reader.open(scanOf(L"Million").wstring()), Foundation::QV_SUCCESS);
  EXPECT_EQ(reader.getPointCount(), 1000000u);
  EXPECT_TRUE(reader.hasIntensity());
  EXPECT_TRUE(reader.hasTimestamps());
  EXPECT_FALSE(reader.hasColour());
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << "each temporary file goes once its points are taken";
}

TEST_F(IndexerTest, ACancelLeavesNoScanFile) {
  auto data = pointsInTempFiles(L"Cancelled", 1000000);
  auto indexer = createIndexer(data, ScanImportData{}, nullptr);
  Foundation::QvCode code = Foundation::QV_FAILURE;
  std::thread worker([&] { code = indexer->index(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  indexer->cancel();
  // The join comes before `code` is read, as the worker thread writes it.
  worker.join();
  // The cancel may come after index() has finished, and success is then a proper answer, so the
  // cancel checks apply only to the other outcomes.
  if (code != Foundation::QV_SUCCESS) {
    EXPECT_EQ(code, Foundation::QV_CANCELLED);
    EXPECT_FALSE(fs::exists(scanOf(L"Cancelled")));
    EXPECT_TRUE(data->getOutputScanPath().empty());
  }
  // Holds for either outcome: no partly written file under another extension stays in the output
  // folder.
  for (const auto& f : fs::directory_iterator(dir_ / "out")) EXPECT_EQ(f.path().extension(), ".qvs") << f.path();
}

TEST_F(IndexerTest, DamagedTemporaryFilesFailTheScan) {
  auto data = pointsInTempFiles(L"Damaged", 1000);
  qvtest::writeFile(fs::path(data->tempFiles.front()), std::string("not a point file"));
  EXPECT_EQ(createIndexer(data, ScanImportData{}, nullptr)->index(), Foundation::QV_CONVERSION_FAILED);
  EXPECT_FALSE(fs::exists(scanOf(L"Damaged")));
  auto other = pointsInTempFiles(L"OtherKind", 1000);
  // These files are well formed but hold extended points, so the indexer has to refuse the wrong
  // kind instead of misreading the records.
  other->tempKind = TempPointKind::Basic;
  EXPECT_EQ(createIndexer(other, ScanImportData{}, nullptr)->index(), Foundation::QV_CONVERSION_FAILED);
  EXPECT_FALSE(fs::exists(scanOf(L"OtherKind")));
}

// An allocation that fails while the scan file is written comes out of `index`
// as std::bad_alloc (so that a caller can tell it from other failures),
// never as a half-written file.
TEST_F(IndexerTest, RunningOutOfMemoryThrowsAndLeavesNoFile) {
  // TBB's task allocator sets itself up on first use and, when that fails,
  // waits for ever: the first write runs unarmed so that it is set up.
  ASSERT_EQ(createIndexer(pointsInTempFiles(L"Memory", 5000), ScanImportData{}, nullptr)->index(),
            Foundation::QV_SUCCESS);
  // A scan file left from this first run would make the check of a failing round below report it
  // wrongly.
  fs::remove(scanOf(L"Memory"));
  int thrown = 0;
  bool succeeded = false;
  // The failure moves one allocation further on in each round, until k lies beyond what index()
  // allocates and the write succeeds.
  for (long k = 1; k < 2000 && !succeeded; ++k) {
    auto data = pointsInTempFiles(L"Memory", 5000);
    auto indexer = createIndexer(data, ScanImportData{}, nullptr);
    // Armed after the points and the indexer exist, so that the failure falls inside index() and
    // not in the preparation.
    qvtest::FailingAllocations::armOnce(k);
    Foundation::QvCode code = Foundation::QV_FAILURE;
    try {
      code = indexer->index();
    } catch (const std::bad_alloc&) {
      ++thrown;
      code = Foundation::QV_OUT_OF_MEMORY;
    }
    // Disarmed before the checks and the file calls below, which allocate too.
    qvtest::FailingAllocations::disarm();
    succeeded = code == Foundation::QV_SUCCESS;
    if (!succeeded) EXPECT_FALSE(fs::exists(scanOf(L"Memory"))) << k << " " << code;
    fs::remove(scanOf(L"Memory"));
    // A failed round can leave temporary files, and the next round writes its own under the same
    // name.
    for (const auto& f : fs::directory_iterator(dir_ / "tmp")) fs::remove(f.path());
  }
  EXPECT_TRUE(succeeded);
  // Without a single throw the rounds would have proved nothing about running out of memory.
  EXPECT_GT(thrown, 0);
}

}  // namespace
