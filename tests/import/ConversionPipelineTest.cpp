// The conversion pipeline over a stand-in converter: every way a conversion
// can end is seen to end, the figures it reports, the settings it builds.
#include <cstdlib>

#include "ImportPipelineSupport.h"

namespace pipetest {
namespace {

using std::chrono::seconds;

// Scan names follow from the file names written below `in()`: the input a.pts is the scan "a" in
// the script's statuses and in the percent table.
class ConversionPipelineTest : public PipelineTest {
 protected:
  fs::path textFile(const std::string& name, int count = 10) {
    const fs::path p = in() / name;
    writePoints(p, count);
    return p;
  }
  // A gridded (structured) E57 file of our writer.
  fs::path griddedE57(const std::string& name) {
    // The name comes without its extension, so the same word serves as the scan's name and as the
    // base of its thumbnail file.
    const fs::path file = in() / (name + ".e57");
    const auto r = qvtest::runCommand(qvtest::python() + " '" + std::string(QV_SOURCE_DIR) +
                                      "/tests/support/e57_writer.py' gridded-spherical '" + file.string() +
                                      "' --rows 4 --columns 5");
    // EXPECT and not ASSERT, since gtest's fatal checks need a function that returns void. When
    // the writer fails, the failure is recorded and the path is still returned.
    EXPECT_EQ(r.status, 0) << r.output;
    return file;
  }
};

TEST_F(ConversionPipelineTest, ConverterThatEndsBeforeItsFirstScanFinishesTheImport) {
  Script script;
  // A step gives the current scan's index, its percent and the total. With the index -1 no scan
  // ever becomes current, and this first step is already the last one.
  script.steps = {{-1, 0.0, 200}};
  script.statuses[L"a"] = Foundation::QV_CONVERSION_FAILED;
  Rig rig(*this, script.factory());
  rig.setFiles({textFile("a.pts")});
  Completion completion;
  runJob(rig.service, completion);
  // Comparing the whole vector checks two things at once: the completion came exactly once, and
  // with false.
  ASSERT_EQ(completion.calls, std::vector<bool>{false});
  EXPECT_TRUE(rig.cloud().isFinished());
  // The end has to be noticed by the second poll at the latest.
  EXPECT_LE(script.polls.load(), 2);
  ASSERT_EQ(rig.cloud().getConvertJobs().size(), 1u);
  EXPECT_EQ(rig.cloud().getConvertJobs()[0]->status, CONVERSION_FAILED);
  // The final report reads finished at 100 although the only scan failed and the script's own last
  // total was 200.
  const auto reports = ProgressLog::instance().snapshot();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().state, QvIOStatus::STATE_FINISHED);
  EXPECT_EQ(reports.back().total, 100);
}

TEST_F(ConversionPipelineTest, StructuredScanThatFailsWithoutThumbnailFinishesTheImport) {
  const fs::path e57 = griddedE57("station");
  // Guards the premise: only a file recognised as structured makes the import look for a
  // thumbnail, so without this check the test could pass for the wrong reason.
  ASSERT_TRUE(ImportUtils::isStructuredData(L"station", wide(e57)));
  Script script;
  // Running without a thumbnail, then ended with a reader failure.
  script.steps = {{0, 10.0, 10}, {0, 40.0, 40}, {0, 100.0, 200}};
  script.statuses[L"station"] = Foundation::QV_INVALID_FILE;
  Rig rig(*this, script.factory());
  rig.setFiles({e57});
  Completion completion;
  runJob(rig.service, completion);
  ASSERT_EQ(completion.calls, std::vector<bool>{false});
  EXPECT_TRUE(rig.cloud().isFinished());
  // No thumbnail turned up during the run, so the import ended without one.
  EXPECT_FALSE(fs::exists(supportFolder() / "station.thumbnail"));
}

TEST_F(ConversionPipelineTest, StructuredScanFiguresWaitForItsThumbnail) {
  const fs::path e57 = griddedE57("station");
  Script script;
  script.steps = {{0, 10.0, 10}, {0, 40.0, 40}, {0, 60.0, 60}};
  Rig rig(*this, script.factory());
  rig.setFiles({e57});
  rig.service.buildImportScanList();
  // The polls are made by hand from here on, so the thumbnail can be put between two of them. The
  // start takes the step at 10 percent, the next poll the one at 40, and both leave the record at
  // 0.
  rig.container.startConversion();  // the first poll: no thumbnail, no status
  PellmarkCloudProject& cloud = rig.cloud();
  EXPECT_EQ(cloud.getConvertJobs()[0]->percent, 0u);
  cloud.pollProgress();
  EXPECT_EQ(cloud.getConvertJobs()[0]->percent, 0u);
  // The text is no real picture: the file's presence alone releases the figures. The poll after it
  // takes the third step, and the record jumps from 0 to 60.
  qvtest::writeFile(supportFolder() / "station.thumbnail", "jpeg");
  cloud.pollProgress();
  EXPECT_EQ(cloud.getConvertJobs()[0]->percent, 60u);
  EXPECT_EQ(cloud.getConvertJobs()[0]->status, CONVERSION_RUNNING);
  // The script has no ending step, so the conversion is still running here and has to be
  // cancelled.
  rig.service.cancel();
}

TEST_F(ConversionPipelineTest, PauseIsReportedAndTheImportStillFinishes) {
  Script script;
  // Paused at an unchanged total: the state change alone is reported.
  script.steps = {{0, 0.0, 0}, {0, 10.0, 10}, {0, 10.0, 10, true}, {0, 10.0, 10, true}, {0, 60.0, 60}, {0, 100.0, 200}};
  Rig rig(*this, script.factory());
  rig.setFiles({textFile("a.pts")});
  Completion completion;
  runJob(rig.service, completion);
  ASSERT_EQ(completion.calls, std::vector<bool>{false});
  const auto reports = ProgressLog::instance().snapshot();
  ASSERT_FALSE(reports.empty());
  // Looks through all reports, because the pause lies in the middle of the script and later
  // reports follow it.
  EXPECT_TRUE(
      std::any_of(reports.begin(), reports.end(), [](const Report& r) { return r.state == QvIOStatus::STATE_PAUSED; }));
  EXPECT_EQ(reports.back().state, QvIOStatus::STATE_FINISHED);
  // The last two steps are not paused, so the flag has to be cleared again by the end.
  EXPECT_FALSE(rig.cloud().isPaused());
}

TEST_F(ConversionPipelineTest, TotalFollowsTheMainConverter) {
  Script script;
  // The total runs over both scans, 0 to 50 during the first and 70 to 95 during the second, while
  // the scan's own percent starts again with the second.
  script.steps = {{0, 0.0, 0}, {0, 40.0, 20}, {0, 100.0, 50}, {1, 40.0, 70}, {1, 90.0, 95}, {1, 100.0, 200}};
  Rig rig(*this, script.factory());
  rig.setFiles({textFile("a.pts"), textFile("b.pts")});
  Completion completion;
  runJob(rig.service, completion);
  const auto reports = ProgressLog::instance().snapshot();
  ASSERT_GE(reports.size(), 2u);
  int highestBeforeEnd = 0;
  // Leaves out the last report: its 100 would satisfy the check below even if no progress had been
  // reported before the end. Writing `k + 1 < size` also avoids subtracting from an unsigned size.
  for (size_t k = 0; k + 1 < reports.size(); ++k) highestBeforeEnd = std::max(highestBeforeEnd, reports[k].total);
  EXPECT_GE(highestBeforeEnd, 90);
  EXPECT_EQ(reports.back().total, 100);
  EXPECT_EQ(rig.cloud().getWeight(), 0.0f);
}

TEST_F(ConversionPipelineTest, ScanPercentThatDropsToZeroWhileCurrentCountsAsDone) {
  Script script;
  // Scan a goes 0, 60, 0 while its index stays current. The first 0 is taken by the start and
  // means nothing done yet; the second follows 60 and is read as 100.
  script.steps = {{0, 0.0, 0}, {0, 60.0, 30}, {0, 0.0, 50}, {1, 30.0, 60}};
  Rig rig(*this, script.factory());
  rig.setFiles({textFile("a.pts"), textFile("b.pts")});
  rig.service.buildImportScanList();
  rig.container.startConversion();
  PellmarkCloudProject& cloud = rig.cloud();
  cloud.pollProgress();
  EXPECT_EQ(cloud.getScanPercent().at(QvString(L"a")), 60);
  cloud.pollProgress();
  EXPECT_EQ(cloud.getScanPercent().at(QvString(L"a")), 100);
  cloud.pollProgress();
  // Moving on to scan b must not touch the figure of a, which no longer appears in the steps.
  EXPECT_EQ(cloud.getScanPercent().at(QvString(L"a")), 100);
  EXPECT_EQ(cloud.getScanPercent().at(QvString(L"b")), 30);
  rig.service.cancel();
}

TEST_F(ConversionPipelineTest, RecordsEndConvertedOrFailedByTheConverterFiles) {
  fs::create_directories(supportFolder());
  // The scripted converter writes no output itself, so the scan file it will name for a is made
  // beforehand in the support folder.
  const fs::path made = makeScanFile(supportFolder(), "a", 40);
  ASSERT_TRUE(fs::exists(made));
  Script script;
  script.steps = {{0, 50.0, 25}, {1, 50.0, 75}, {1, 100.0, 200}};
  // Only a gets a file. Scan b has none and a failing status, so a.qvs alone may reach the engine
  // project.
  script.files[0] = {wide(made)};
  script.statuses[L"a"] = Foundation::QV_SUCCESS;
  script.statuses[L"b"] = Foundation::QV_CONVERSION_FAILED;
  Rig rig(*this, script.factory());
  rig.setFiles({textFile("a.pts"), textFile("b.pts")});
  Completion completion;
  runJob(rig.service, completion);
  const auto& jobs = rig.cloud().getConvertJobs();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0]->status, CONVERSION_DONE);
  EXPECT_EQ(jobs[1]->status, CONVERSION_FAILED);
  // The script never takes a beyond 50 percent; ending as converted lifts its record to 100.
  EXPECT_EQ(jobs[0]->percent, 100u);
  EXPECT_EQ(engineScanNames(rig.state), std::vector<std::wstring>{L"a.qvs"});
}

TEST_F(ConversionPipelineTest, RecordsGoToTheConverterConvertedAndReportedWithTheirTransforms) {
  Script script;
  Rig rig(*this, script.factory());
  // The two names differ only in case and count as one scan. The second call replaces the first,
  // which leaves one entry whose first value is 3 and not 2.
  rig.container.setScanTransform(L"Scan A", {2, 2, 2, 0, 0, 0.5, 10, 20, 30});
  rig.container.setScanTransform(L"scan a", {3, 3, 3, 0, 0, 0.5, 10, 20, 30});
  EXPECT_EQ(rig.container.getScanTransforms().size(), 1u);
  rig.setFiles({textFile("Scan A.pts"), textFile("b.pts")});
  Completion completion;
  runJob(rig.service, completion);
  ASSERT_EQ(script.entries.size(), 2u);  // the batch converter, then the main one
  const std::vector<ScanImportData>& main = script.entries[1];
  ASSERT_EQ(main.size(), 2u);
  EXPECT_EQ(main[0].scanName, L"Scan A");
  EXPECT_EQ(main[0].convert, 1);
  EXPECT_EQ(main[0].report, 1);
  EXPECT_EQ(main[0].hasTransform, 1);
  EXPECT_EQ(main[0].transform[0], 3.0);
  EXPECT_EQ(main[0].transform[8], 30.0);
  // No transform was set for b, so its entry must say so instead of carrying over the one of the
  // entry before it.
  EXPECT_EQ(main[1].hasTransform, 0);
}

TEST_F(ConversionPipelineTest, BatchConverterIsMadeAndFilledButNeverStarted) {
  Script script;
  script.steps = {{0, 50.0, 50}, {1, 100.0, 200}};
  Rig rig(*this, script.factory());
  rig.setFiles({textFile("a.pts"), textFile("b.pts")});
  Completion completion;
  runJob(rig.service, completion);
  // Two converters are made but one is started. The batch converter still receives both entries,
  // and its index stays at 0.
  EXPECT_EQ(script.made.load(), 2);
  EXPECT_EQ(script.started.load(), 1);
  EXPECT_EQ(script.entries[0].size(), 2u);
  EXPECT_TRUE(rig.cloud().hasBatchConverter());
  EXPECT_FALSE(rig.cloud().isBatchRunning());
  EXPECT_EQ(rig.cloud().getBatchIndex(), 0);
}

TEST_F(ConversionPipelineTest, OnlyScanFilesFinishAtOnceWithoutAConverter) {
  const fs::path a = makeScanFile(in(), "a", 30);
  const fs::path b = makeScanFile(in(), "b", 30);
  Script script;
  Rig rig(*this, script.factory());
  rig.setFiles({a, b});
  rig.service.buildImportScanList();
  // No poll follows: the finish has to be reached inside this call, with both scans already in the
  // engine project.
  rig.container.startConversion();
  EXPECT_EQ(script.made.load(), 0);
  EXPECT_TRUE(rig.cloud().isFinished());
  EXPECT_EQ(rig.cloud().getTotalPercent(), 100);
  EXPECT_EQ(engineScanNames(rig.state), (std::vector<std::wstring>{L"a.qvs", L"b.qvs"}));
}

TEST_F(ConversionPipelineTest, StartingTheConversionLeavesTheProcessRandomSequenceAlone) {
  Script script;
  script.steps = {{0, 50.0, 50}};
  Rig rig(*this, script.factory());
  rig.setFiles({textFile("a.pts")});
  rig.service.buildImportScanList();
  // Seeding twice with the same value makes the next number known in advance. If the start drew
  // from `rand` or seeded it anew, the number drawn after it would differ. The scan list is built
  // before the seeding and stays outside the check.
  std::srand(12345);
  const int expected = std::rand();
  std::srand(12345);
  rig.container.startConversion();
  EXPECT_EQ(std::rand(), expected);
  rig.service.cancel();
}

TEST_F(ConversionPipelineTest, ConfigureFilesSetsTheJobWideSettings) {
  // No converter factory is needed, since the conversion is never started.
  Rig rig(*this, {});
  std::vector<QvString> asked;
  // Set before the files are given, because `setFiles` is what builds the settings read below.
  // Only the .las file gets a system; the text file gets an empty answer.
  rig.container.setCoordinateSystemReader([&](const QvString& path) {
    asked.push_back(path);
    return path.endsWith(L".las", true) ? QvString(L"EPSG:26910") : QvString();
  });
  const fs::path pts = textFile("a.pts");
  const fs::path las = in() / "b.las";
  writeLas(las, 20);
  rig.setFiles({pts, las});
  const ImportSettingsHolder& holder = rig.cloud().getSettings();
  // No E57 input: the default range limit; no structured input.
  EXPECT_EQ(holder.filter().maxRange, 300.0);
  EXPECT_EQ(holder.filter().rangeClip, 1);
  EXPECT_EQ(holder.filter().structuredInput, 0);
  // The first file without a system does not hide the second's.
  EXPECT_EQ(holder.coordinateSystems().sourceCoordinateSystem, QvString(L"EPSG:26910"));
  EXPECT_EQ(holder.coordinateSystems().targetCoordinateSystem, QvString(L"EPSG:26910"));
  EXPECT_EQ(asked.size(), 2u);
  // The detection is the first text file's.
  ASSERT_NE(holder.getTextDetection(), nullptr);
  EXPECT_EQ(holder.getTextDetection()->path, QvString(wide(pts)));
  // Asked directly with a list that holds no E57 file, the function gives the same 300 as the
  // settings above.
  EXPECT_EQ(ConversionContainer::getE57MaxRange({QvString(wide(pts))}), 300);
}

}  // namespace
}  // namespace pipetest
