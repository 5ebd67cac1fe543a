// The stream importer end to end with a stand-in processor that keeps the
// points as given: the scan file it writes, read back through the engine and
// opened in a project; its codes, refused names, records and progress.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <set>

#include "../importlibrary/ScanReadBack.h"
#include "annotations/ScanRecords.h"
#include "importlibrary/PointCloudFilter.h"
#include "importlibrary/ProjectAssembly.h"
#include "QvProject.h"
#include "StreamImportSupport.h"

namespace streamtest {
namespace {

TEST_F(StreamImportTest, StreamedPointsBecomeOneScanFileReadBackAsGiven) {
  QvCode code = Foundation::QV_ERROR;
  std::shared_ptr<Dispatch::QvTaskQueue> noQueue;
  // Called without the make helper and with an empty queue pointer, so the importer has to run its
  // task without a queue from the host.
  auto importer = QvScanDataStreamImporter::create(QvString(out().wstring()), metadata("Quay"), {}, code, noQueue, {});
  ASSERT_TRUE(importer);
  ASSERT_EQ(code, 100);
  const std::wstring temp = importer->getImpl()->getTempFolder();
  EXPECT_TRUE(fs::is_directory(temp));

  // Ten batches make 1,000,000 points. Batch b starts at index b * kBatch, batch 3 at 300000 for
  // example, so the indices run on without a gap or a repeat.
  constexpr uint32_t kBatch = 100000;
  std::vector<Foundation::QvVector3T<double>> streamed;
  std::vector<uint32_t> colours;
  std::vector<uint8_t> intensities;
  for (uint32_t b = 0; b < 10; ++b) {
    const QvPointBuffer batch = helixBatch(b * kBatch, kBatch);
    ASSERT_EQ(importer->importPoints(batch), 100);
    // Positions lie flat as x, y, z, so point i begins at 3 * i. The three copies are kept in
    // streaming order, which the pairing by height below depends on.
    const auto& p = batch.getPositionArray();
    for (uint32_t i = 0; i < kBatch; ++i) streamed.push_back({p[3 * i], p[3 * i + 1], p[3 * i + 2]});
    colours.insert(colours.end(), batch.getColorArray().begin(), batch.getColorArray().end());
    intensities.insert(intensities.end(), batch.getIntensityArray().begin(), batch.getIntensityArray().end());
  }
  Completions done;
  // The progress callback may run on a thread of the import, so the list is guarded while it
  // grows.
  std::mutex progressMutex;
  std::vector<int> progress;
  importer->startImport(
      [&](Data::QvIOStatus& s) {
        std::lock_guard<std::mutex> lock(progressMutex);
        progress.push_back(s.getTotalProgress());
      },
      done.callback());
  // The completion, the last progress value and the removal of the temporary folder are checked
  // next without another wait, so they must be done when this returns.
  EXPECT_EQ(importer->waitTillFinished(), 100);

  ASSERT_EQ(done.count(), 1u);
  EXPECT_EQ(done.seen[0].name, QvString("Quay"));
  EXPECT_EQ(done.seen[0].result, 100);
  // A queued import completes on a thread other than the caller's, unlike a refused start, which
  // reports on the calling thread.
  EXPECT_NE(done.threads[0], std::this_thread::get_id());
  ASSERT_FALSE(progress.empty());
  // Equal neighbours count as sorted: progress may repeat a value but must not fall back.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 100);
  EXPECT_DOUBLE_EQ(importer->getProgress(), 100.0);
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_TRUE(temporaryLeftovers().empty());
  // The shared levels went with the last folder in them.
  EXPECT_TRUE(fs::is_empty(tmp()));

  const fs::path scan = out() / "Quay.qvs";
  EXPECT_EQ(Data::probeScanFileHeader(scan.wstring()), 100);
  double quantum = 0;
  const auto read = qvtest::scanPositions(scan, quantum);
  ASSERT_EQ(read.size(), streamed.size());
  // Coordinates in the file are steps of the quantum, so rounding may move a value by half of one.
  // The 1e-9 leaves room for the error of the double arithmetic.
  EXPECT_EQ(qvtest::unmatched(streamed, read, quantum / 2 + 1e-9), 0u);
  // Heights grow with the point's index by far more than the quantum: the
  // points sorted by height pair each read point with its streamed one.
  Engine::QvsReader reader;
  Engine::QvsPointBlock all;
  ASSERT_EQ(reader.open(scan.wstring()), 100);
  for (size_t c = 0; c < reader.containerCount(); ++c)
    reader.readPoints(c, 0, reader.container(c).pointCount, all, true);
  // The loop below indexes both arrays by point, so a file without colours or intensities has to
  // stop the test here.
  ASSERT_EQ(all.colours.size(), all.size());
  ASSERT_EQ(all.intensities.size(), all.size());
  // Indices are sorted instead of points, which keeps a point's position, colour and intensity
  // together. Afterwards order[k] is the place, among the points read, of the k-th streamed point.
  std::vector<size_t> order(all.size());
  std::iota(order.begin(), order.end(), size_t(0));
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return all.positions[a].z < all.positions[b].z; });
  size_t wrongColour = 0;
  size_t wrongIntensity = 0;
  for (size_t k = 0; k < order.size(); ++k) {
    uint8_t rgba[4];
    // The packed colour is taken apart in memory order, red first. The fourth byte is not
    // compared.
    std::memcpy(rgba, &colours[k], 4);
    const auto& got = all.colours[order[k]];
    if (got[0] != rgba[0] || got[1] != rgba[1] || got[2] != rgba[2]) ++wrongColour;
    // Intensities come back as floats, and half a step of the 8-bit value is allowed: a streamed
    // 128 may read as 127.5 to 128.5.
    if (std::abs(all.intensities[order[k]] - float(intensities[k])) > 0.5f) ++wrongIntensity;
  }
  EXPECT_EQ(wrongColour, 0u);
  EXPECT_EQ(wrongIntensity, 0u) << "first intensity read " << all.intensities[order[1]] << " for "
                                << int(intensities[1]);

  const fs::path project = out() / "Quay.qvp";
  ASSERT_EQ(ImportExport::assembleProjectFile({scan.wstring()}, project.wstring()), 100);
  QvCode loaded = Foundation::QV_ERROR;
  // The loader reports through its last argument, so the code and the returned project are checked
  // separately.
  auto opened = Data::QvProject::loadFromFile(QvString(project.wstring()), 0, 0, loaded);
  ASSERT_EQ(loaded, 100);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->getNumberOfScans(), 1);
}

TEST_F(StreamImportTest, WaitAndCancelWithoutARunningTaskAnswer101) {
  QvCode code = Foundation::QV_ERROR;
  auto importer = make(metadata("Early"), code);
  ASSERT_EQ(code, 100);
  // Without a task there is nothing to wait for or to cancel. Neither call may spoil the importer,
  // which still takes points and runs below.
  EXPECT_EQ(importer->waitTillFinished(), 101);
  EXPECT_EQ(importer->cancel(), 101);
  ASSERT_EQ(importer->importPoints(helixBatch(0, 1000)), 100);
  Completions done;
  importer->startImport({}, done.callback());
  EXPECT_EQ(importer->waitTillFinished(), 100);
  EXPECT_EQ(importer->cancel(), 101);
  // The first wait has already collected the 100, so asking again gives 101, as it did before the
  // start.
  EXPECT_EQ(importer->waitTillFinished(), 101);
  EXPECT_EQ(done.count(), 1u);
  EXPECT_TRUE(fs::exists(out() / "Early.qvs"));
}

TEST_F(StreamImportTest, UnsafeScanNamesAreRefusedBeforeAnythingIsWritten) {
  // An empty name, two that contain a separator, the parent folder itself, and 300 characters,
  // more than the 255 bytes that common file systems allow in a name.
  for (const std::string& name :
       {std::string(""), std::string("../evil"), std::string("a/b"), std::string(".."), std::string(300, 'n')}) {
    SCOPED_TRACE("name '" + name + "'");
    QvCode code = Foundation::QV_ERROR;
    auto importer = make(metadata(name), code);
    // The refusal is told through the code and not by a null pointer, so a host that goes on
    // calling must get 101 from each call below.
    ASSERT_TRUE(importer);
    EXPECT_EQ(code, 101);
    EXPECT_EQ(importer->importPoints(helixBatch(0, 10)), 101);
    Completions done;
    importer->startImport({}, done.callback());
    // Read without a wait: a refused start completes inside startImport, on the calling thread.
    ASSERT_EQ(done.count(), 1u);
    EXPECT_EQ(done.seen[0].result, 101);
    EXPECT_EQ(done.seen[0].name, QvString(name));
    EXPECT_EQ(done.threads[0], std::this_thread::get_id());
    EXPECT_EQ(importer->waitTillFinished(), 101);
    // Released before the folders are looked at, so the checks also cover what the destruction of
    // a refused importer leaves behind.
    importer = {};
    EXPECT_TRUE(outputFiles().empty());
    // The name "../evil" climbs out of the output folder, so looking there alone would not find
    // the file.
    EXPECT_FALSE(fs::exists(dir_.path() / "evil.qvs"));
    EXPECT_TRUE(temporaryLeftovers().empty());
  }
}

TEST_F(StreamImportTest, ReleaseWithoutStartLeavesNoTemporaryFolder) {
  QvCode code = Foundation::QV_ERROR;
  auto importer = make(metadata("Dropped"), code);
  ASSERT_EQ(code, 100);
  ASSERT_EQ(importer->importPoints(helixBatch(0, 5000)), 100);
  ASSERT_EQ(importer->importPoints(helixBatch(5000, 5000)), 100);
  const std::wstring temp = importer->getImpl()->getTempFolder();
  ASSERT_TRUE(fs::is_directory(temp));
  // No task was started that could clean up, so the release itself has to remove the folder with
  // both batches in it.
  importer = {};
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_TRUE(temporaryLeftovers().empty());
  // The folder above must be empty as well, not just rid of this scan's own folder.
  EXPECT_TRUE(fs::is_empty(tmp()));
  EXPECT_TRUE(outputFiles().empty());
}

TEST_F(StreamImportTest, ASecondStartReports101AndQueuesNothing) {
  QvCode code = Foundation::QV_ERROR;
  auto importer = make(metadata("Twice"), code);
  ASSERT_EQ(importer->importPoints(helixBatch(0, 2000)), 100);
  Completions first;
  Completions second;
  importer->startImport({}, first.callback());
  importer->startImport({}, second.callback());
  // The second start is answered before it returns, while the first import goes on untouched.
  ASSERT_EQ(second.count(), 1u);
  EXPECT_EQ(second.seen[0].result, 101);
  EXPECT_EQ(second.threads[0], std::this_thread::get_id());
  // Points are closed once an import has started. These 10 must not reach the file, which is why
  // it holds 2000 points at the end and not 2010.
  EXPECT_EQ(importer->importPoints(helixBatch(2000, 10)), 101);
  EXPECT_EQ(importer->waitTillFinished(), 100);
  EXPECT_EQ(first.count(), 1u);
  EXPECT_EQ(first.last(), 100);
  // Counted again after the import has ended, because the first result must not be sent to the
  // second callback too.
  EXPECT_EQ(second.count(), 1u);
  EXPECT_EQ(outputFiles(), std::vector<std::string>{"Twice.qvs"});
  double quantum = 0;
  EXPECT_EQ(qvtest::scanPositions(out() / "Twice.qvs", quantum).size(), 2000u);
}

TEST_F(StreamImportTest, OptionsBecomeTheScansImportSettings) {
  struct Case {
    const char* what;
    QvScanImportOptions options;
    // From here on the fields are the expected settings, in the order of the table's columns.
    uint8_t noiseOn;
    uint32_t noiseLevel;
    uint8_t clipOn;
    double maxRange;
    double minRange;
    float maxIntensity;
    float minIntensity;
  };
  // Starts from default options and applies one change, so a row names only what differs from the
  // defaults.
  auto with = [](auto change) {
    QvScanImportOptions o;
    change(o);
    return o;
  };
  // An option left alone must keep the converter's own default, so the table refers to d. The
  // noise level is the exception: default options write 0, while 100 turns the filter off and
  // leaves d.noiseLevel.
  const ImportExport::ScanConversionSettings d;
  const Case cases[] = {
      {"defaults", {}, 1, 0, 0, d.maxRange, d.minRange, d.maxIntensity, d.minIntensity},
      {"noise 100 is off", with([](auto& o) { o.noiseFilterLevel = 100; }), 0, d.noiseLevel, 0, d.maxRange, d.minRange,
       d.maxIntensity, d.minIntensity},
      {"noise 7", with([](auto& o) { o.noiseFilterLevel = 7; }), 1, 7, 0, d.maxRange, d.minRange, d.maxIntensity,
       d.minIntensity},
      {"range max only", with([](auto& o) { o.rangeMax = 50.0; }), 1, 0, 1, 50.0, d.minRange, d.maxIntensity,
       d.minIntensity},
      {"range min only", with([](auto& o) { o.rangeMin = 2.5; }), 1, 0, 1, d.maxRange, 2.5, d.maxIntensity,
       d.minIntensity},
      {"intensities", with([](auto& o) {
         // A negative minimum is not taken over: the row expects d.minIntensity, while the 3 of
         // the next row becomes 3.0. The maximum of 127 is used as given.
         o.intensityMin = -5;
         o.intensityMax = 127;
       }),
       1, 0, 0, d.maxRange, d.minRange, 127.0f, d.minIntensity},
      {"intensity min", with([](auto& o) { o.intensityMin = 3; }), 1, 0, 0, d.maxRange, d.minRange, d.maxIntensity,
       3.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QvCode code = Foundation::QV_ERROR;
    QvScanImportOptions options = c.options;
    // Set alike for each row, so these three must come through whatever else the row changes.
    options.density = 1234;
    options.filterFlag = 0;
    options.targetCS = QvString("EPSG:4978");
    auto importer = make(metadata("Opts"), code, {}, {}, options);
    ASSERT_EQ(code, 100);
    const ImportExport::ScanImportData& e = importer->getImpl()->getScanImportEntry();
    EXPECT_EQ(e.scanName, L"Opts");
    EXPECT_EQ(e.settings.noiseFilterOn, c.noiseOn);
    EXPECT_EQ(e.settings.noiseLevel, c.noiseLevel);
    // Giving one end of the range is enough to switch clipping on; the other end stays at its
    // default.
    EXPECT_EQ(e.settings.rangeClipOn, c.clipOn);
    EXPECT_EQ(e.settings.maxRange, c.maxRange);
    EXPECT_EQ(e.settings.minRange, c.minRange);
    EXPECT_EQ(e.settings.maxIntensity, c.maxIntensity);
    EXPECT_EQ(e.settings.minIntensity, c.minIntensity);
    EXPECT_EQ(e.settings.density, 1234u);
    EXPECT_EQ(e.settings.filterFlag, 0);
    EXPECT_EQ(e.settings.targetCoordinateSystem, L"EPSG:4978");
    EXPECT_EQ(e.transform[0], 1.0);
    EXPECT_EQ(e.transform[2], 1.0);
  }
}

TEST_F(StreamImportTest, TheCoordinateSystemGivesTheFilterAndTheUnitFactor) {
  struct Case {
    const char* cs;
    bool filter;
    double unitScale;
  };
  const Case cases[] = {
      {"", false, 1.0},
      {"not a coordinate system", false, 1.0},
      {"EPSG:32633", true, 1.0},           // UTM, metres
      {"EPSG:2227", true, 1200.0 / 3937},  // California zone 3, US survey feet
      {"EPSG:4326", true, 1.0},            // geographic: no linear unit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cs);
    QvScanMetadata m = metadata("Crs");
    m.coordinateSystem = QvString(c.cs);
    QvCode code = Foundation::QV_ERROR;
    auto importer = make(m, code);
    // An empty or unreadable coordinate system is no error at creation. It only means that there
    // is no filter and that the unit factor stays 1.
    ASSERT_EQ(code, 100);
    const auto data = importer->getImpl()->getScanImportData(QvString("Crs"));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->crsFilter != nullptr, c.filter);
    // The US survey foot is 1200 / 3937, about 0.3048006 metres. The international foot of 0.3048
    // differs by about 6e-7, far more than the tolerance, so mixing up the two fails here.
    EXPECT_NEAR(importer->getImpl()->getUnitScale(), c.unitScale, 1e-12);
  }
}

TEST_F(StreamImportTest, AnIndexerThatWritesNothingEndsWith101InBothRecords) {
  // The indexer claims success, in its answer and in the scan's record,
  // without writing a file.
  struct Liar : ImportExport::PointCloudIndexerInterface {
    // Shares the scan's own record with the importer, so the false success lands where the
    // importer keeps its result.
    explicit Liar(std::shared_ptr<ImportExport::ImportStatusData> d) : data(std::move(d)) {}
    QvCode index() override {
      data->setResultCode(Foundation::QV_SUCCESS);
      return Foundation::QV_SUCCESS;
    }
    void cancel() override {}
    std::shared_ptr<ImportExport::ImportStatusData> data;
  };
  QvCode code = Foundation::QV_ERROR;
  auto importer = make(metadata("Ghost"), code, {},
                       [](auto data, const auto&, auto) { return std::make_unique<Liar>(std::move(data)); });
  ASSERT_EQ(importer->importPoints(helixBatch(0, 100)), 100);
  Completions done;
  importer->startImport({}, done.callback());
  // Used only to be sure the import is over; the result is judged by the completion and the two
  // records.
  importer->waitTillFinished();
  ASSERT_EQ(done.count(), 1u);
  EXPECT_EQ(done.last(), 101);
  // The record held success when the indexer returned. The missing file has to overturn that here,
  // in the completion and in the status manager alike.
  EXPECT_EQ(importer->getImpl()->getScanImportData(QvString("Ghost"))->getResultCode(), 101);
  EXPECT_EQ(importer->getImpl()->getStatusManager()->getImportStatus(L"Ghost"), 101);
}

TEST_F(StreamImportTest, ThrowingCallbacksDoNotEndTheImport) {
  QvCode code = Foundation::QV_ERROR;
  auto importer = make(metadata("Thrower"), code);
  ASSERT_EQ(importer->importPoints(helixBatch(0, 1000)), 100);
  std::atomic<int> completions{0};
  importer->startImport([](Data::QvIOStatus&) { throw std::runtime_error("progress"); },
                        [&](const QvScanImportStatus&) {
                          ++completions;
                          throw std::runtime_error("completion");
                        });
  // An exception that leaves a thread's function ends the whole program, so both must be caught
  // inside the import. The 100 shows that they do not change its result either.
  EXPECT_EQ(importer->waitTillFinished(), 100);
  EXPECT_EQ(completions.load(), 1);
  EXPECT_TRUE(fs::exists(out() / "Thrower.qvs"));
  EXPECT_TRUE(temporaryLeftovers().empty());
}

}  // namespace
}  // namespace streamtest
