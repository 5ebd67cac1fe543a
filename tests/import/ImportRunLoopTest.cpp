// The run of an import: the scan list, the progress the host sees, cancel
// and completion.
#include "import/PointFileKind.h"
#include "importlibrary/ImportUtils.h"
#include "platform/analytics/QvAnalyticsBase.h"

#include "ImportPipelineSupport.h"

namespace pipetest {
namespace {

using namespace std::chrono;

class ImportRunLoopTest : public PipelineTest {
 protected:
  // The text file goes into the input folder, which SetUp has created. Its extension makes it an
  // input that has to be converted, unlike the .qvs files from makeScanFile.
  fs::path textFile(const std::string& name, int count = 10) {
    const fs::path p = in() / name;
    writePoints(p, count);
    return p;
  }
};

TEST_F(ImportRunLoopTest, OnlyScanFilesGiveOneFinishedReportThenCompletion) {
  const fs::path a = makeScanFile(in(), "a", 30);
  const fs::path b = makeScanFile(in(), "b", 30);
  // An empty factory leaves the container's own converter factory in place; the rig installs one
  // only if it is set.
  Rig rig(*this, {});
  rig.setFiles({a, b});
  Completion completion;
  runJob(rig.service, completion);
  EXPECT_EQ(completion.calls, std::vector<bool>{false});
  const auto reports = ProgressLog::instance().snapshot();
  // With nothing to convert there are no running reports before the finished one.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].total, 100);
  EXPECT_EQ(reports[0].state, QvIOStatus::STATE_FINISHED);
  EXPECT_EQ(rig.status(L"a"), Foundation::QV_SUCCESS);
  EXPECT_EQ(engineScanNames(rig.state), (std::vector<std::wstring>{L"a.qvs", L"b.qvs"}));
}

TEST_F(ImportRunLoopTest, ReportsAtMostTwiceASecondNeverRepeatingAndEndOnceFinished) {
  Script script;
  // Each step is scan index, percent of that scan, then overall total. With two scans, 20 percent
  // of scan 0 gives 10 overall and 20 percent of scan 1 gives 60. The doubled {1, 20.0, 60} must
  // not lead to a second report, and the closing 200 ends the run, which the host sees as 100.
  script.steps = {{0, 0.0, 0},   {0, 20.0, 10}, {0, 40.0, 20}, {0, 60.0, 30},   {0, 80.0, 40},  {1, 0.0, 50},
                  {1, 20.0, 60}, {1, 20.0, 60}, {1, 60.0, 80}, {1, 100.0, 100}, {1, 100.0, 200}};
  Rig rig(*this, script.factory());
  rig.setFiles({textFile("a.pts"), textFile("b.pts")});
  Completion completion;
  const auto start = steady_clock::now();
  runJob(rig.service, completion);
  const double elapsed = duration<double>(steady_clock::now() - start).count();
  const auto reports = ProgressLog::instance().snapshot();
  ASSERT_GE(reports.size(), 3u);
  // Two reports per second of run time, plus two for the ends of the run: a run of 3 seconds may
  // give at most 8.
  EXPECT_LE(double(reports.size()), 2.0 * elapsed + 2.0) << elapsed;
  // The first poll of the loop is reported (the first step went to the poll
  // at the converter's start).
  EXPECT_EQ(reports.front().total, 10);
  int finished = 0;
  for (size_t k = 0; k < reports.size(); ++k) {
    if (reports[k].state == QvIOStatus::STATE_FINISHED) ++finished;
    if (k == 0) continue;
    EXPECT_GE(reports[k].total, reports[k - 1].total);
    // The total may stay the same if the state changes, as when 100 while running is followed by
    // 100 when finished.
    EXPECT_TRUE(reports[k].total != reports[k - 1].total || reports[k].state != reports[k - 1].state) << k;
  }
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(reports.back().state, QvIOStatus::STATE_FINISHED);
  EXPECT_EQ(reports.back().total, 100);
  ASSERT_EQ(reports.back().scans.size(), 2u);
  // The finished report carries full progress for both scans, not just for the one converted last.
  EXPECT_EQ(reports.back().scans[0].progress, 100);
  EXPECT_EQ(reports.back().scans[1].progress, 100);
  EXPECT_EQ(completion.calls, std::vector<bool>{false});
}

TEST_F(ImportRunLoopTest, HundredReportedInStateOneIsFollowedByTheFinishedReport) {
  Script script;
  // The converter's start takes the first step; the loop's first poll sees
  // 100 while still running, the next one the end.
  script.steps = {{0, 0.0, 0}, {0, 100.0, 100}, {0, 100.0, 200}};
  Rig rig(*this, script.factory());
  rig.setFiles({textFile("a.pts")});
  Completion completion;
  runJob(rig.service, completion);
  const auto reports = ProgressLog::instance().snapshot();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().total, 100);
  EXPECT_EQ(reports.back().state, QvIOStatus::STATE_FINISHED);
  // First and last report differ in state, so there are at least two, and a total of 100 alone
  // does not tell the host that the import is over.
  EXPECT_EQ(reports.front().state, QvIOStatus::STATE_RUNNING);
}

TEST_F(ImportRunLoopTest, CancelDuringTheHostCallbackDoesNotWaitForIt) {
  Script script;
  script.steps = {{0, 10.0, 10}, {0, 20.0, 20}, {0, 30.0, 30}};
  Rig rig(*this, script.factory());
  rig.setFiles({textFile("a.pts")});
  std::mutex gateMutex;
  std::condition_variable gate;
  bool inCallback = false, release = false;
  // The hook runs on the worker thread, inside the progress callback but after the log's mutex is
  // released, so a blocked hook does not lock the log. It captures locals of this test, which is
  // why the worker is joined before they go out of scope.
  ProgressLog::instance().hook = [&](const QvIOStatus&) {
    std::unique_lock<std::mutex> lock(gateMutex);
    inCallback = true;
    gate.notify_all();
    // The wait is bounded, so the callback returns after a second even if nobody releases it.
    gate.wait_for(lock, seconds(1), [&] { return release; });
  };
  Completion completion;
  std::thread worker([&] { rig.service.runImportJob(&ProgressLog::callback, completion.function()); });
  {
    std::unique_lock<std::mutex> lock(gateMutex);
    // The predicate covers a callback that was entered before this wait began, whose notification
    // would otherwise be missed.
    ASSERT_TRUE(gate.wait_for(lock, seconds(30), [&] { return inCallback; }));
  }
  rig.service.cancel();  // returns while the callback still blocks
  {
    std::lock_guard<std::mutex> lock(gateMutex);
    EXPECT_FALSE(release);
    // Set under the gate's mutex, so the hook cannot check the flag, miss the change and then
    // sleep through the notification.
    release = true;
  }
  gate.notify_all();
  EXPECT_TRUE(completion.waitFor(seconds(30)));
  worker.join();
  EXPECT_EQ(completion.calls, std::vector<bool>{true});
  const auto reports = ProgressLog::instance().snapshot();
  // The one report is the one whose callback was blocked; cancelling adds neither another running
  // report nor a finished one.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].state, QvIOStatus::STATE_FINISHED);
  EXPECT_GE(script.cancels.load(), 1);
  EXPECT_FALSE(rig.cloud().hasConverter());
}

TEST_F(ImportRunLoopTest, CancelDuringThePollEndsTheJobAsCancelled) {
  Script script;
  // The last step of a script stays current, so this conversion remains at 10 percent and cannot
  // finish by itself; the cancel has to end it.
  script.steps = {{0, 10.0, 10}};
  Rig rig(*this, script.factory());
  rig.setFiles({textFile("a.pts")});
  Completion completion;
  std::thread worker([&] { rig.service.runImportJob(nullptr, completion.function()); });
  while (script.polls.load() < 2) std::this_thread::sleep_for(milliseconds(5));
  // Two polls have been counted by now. The first belongs to the converter's start, so the second
  // shows that the run loop is polling.
  rig.service.cancel();
  EXPECT_TRUE(completion.waitFor(seconds(30)));
  worker.join();
  EXPECT_EQ(completion.calls, std::vector<bool>{true});
  EXPECT_FALSE(rig.service.isRunning());
  EXPECT_FALSE(rig.cloud().hasConverter());
}

TEST_F(ImportRunLoopTest, NullProgressCallbackStillPollsAndCompletes) {
  Script script;
  script.steps = {{0, 10.0, 10}, {0, 100.0, 200}};
  Rig rig(*this, script.factory());
  rig.setFiles({textFile("a.pts")});
  Completion completion;
  runJob(rig.service, completion, false);
  EXPECT_EQ(completion.calls, std::vector<bool>{false});
  // One poll at the converter's start and at least one from the loop, so progress is followed even
  // when there is nobody to tell.
  EXPECT_GE(script.polls.load(), 2);
  EXPECT_TRUE(ProgressLog::instance().snapshot().empty());
}

TEST_F(ImportRunLoopTest, NoRecordsCompleteAtOnceWithoutReports) {
  Rig rig(*this, {});
  rig.setFiles({});
  Completion completion;
  runJob(rig.service, completion);
  // An empty import counts as completed, not as cancelled.
  EXPECT_EQ(completion.calls, std::vector<bool>{false});
  EXPECT_TRUE(ProgressLog::instance().snapshot().empty());
}

TEST_F(ImportRunLoopTest, ParentOfSubScansGivesOneEntryPerSubScan) {
  const fs::path parent = in() / "multi.e57";
  // The content does not matter, since the sub-scan names are registered by hand below instead of
  // being read from the file.
  qvtest::writeFile(parent, "not read");
  ImportFileManager& files = ImportUtils::getImportFileManager();
  files.addSubScans(wide(parent), {L"s1", L"s2", L"s3"});
  Script script;
  Rig rig(*this, script.factory());
  rig.setFiles({parent});
  // Builds the list without running the job, so no converter has to follow the script.
  rig.service.buildImportScanList();
  // The file manager is not part of the rig, so the names are taken out again here, before an
  // assertion can leave the test early.
  files.addSubScans(wide(parent), {});
  const auto& list = rig.service.getScanList();
  ASSERT_EQ(list.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(list[k].first, QvString(L"s" + std::to_wstring(k + 1)));
    EXPECT_EQ(list[k].second, QvString(wide(parent)));
  }
  EXPECT_EQ(rig.cloud().getConvertJobs().size(), 3u);
  // Three convert jobs come from one input, yet the file itself is queued once.
  EXPECT_EQ(rig.service.getQueuedFiles(), std::vector<std::wstring>{wide(parent)});
}

TEST_F(ImportRunLoopTest, ProjectInputContributesItsFoundScans) {
  fs::create_directories(in() / "source");
  const fs::path a = makeScanFile(in() / "source", "a", 30);
  const fs::path b = makeScanFile(in() / "source", "b", 30);
  const fs::path project = in() / "source" / "source.qvp";
  // The source project sits in a folder of its own, apart from the target project the rig is set
  // up for.
  ASSERT_TRUE(makeProject(project, {a, b}));
  Script script;
  Rig rig(*this, script.factory());
  rig.setFiles({project});
  Completion completion;
  runJob(rig.service, completion);
  const auto& list = rig.service.getScanList();
  // The single project input is replaced in the list by the scans found in it, named without their
  // extension.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].first, QvString(L"a"));
  EXPECT_EQ(list[1].first, QvString(L"b"));
  EXPECT_EQ(rig.status(L"a"), Foundation::QV_SUCCESS);
  EXPECT_EQ(rig.status(L"b"), Foundation::QV_SUCCESS);
  EXPECT_EQ(script.made.load(), 0);  // nothing converted
  EXPECT_EQ(engineScanNames(rig.state), (std::vector<std::wstring>{L"a.qvs", L"b.qvs"}));
  EXPECT_EQ(completion.calls, std::vector<bool>{false});
}

TEST_F(ImportRunLoopTest, ProjectInputThatDoesNotLoadIsOneProjectJobThatFailsAlone) {
  const fs::path bad = in() / "bad.qvp";
  // Starts with the signature of a ZIP entry, but no archive follows, so opening the project has
  // to fail on its content.
  qvtest::writeFile(bad, "PK\x03\x04 this is no archive");
  const fs::path a = textFile("a.pts");
  Script script;
  script.steps = {{0, 50.0, 50}, {0, 100.0, 200}};
  Rig rig(*this, script.factory());
  rig.setFiles({bad, a});
  Completion completion;
  runJob(rig.service, completion);
  const auto& list = rig.service.getScanList();
  ASSERT_EQ(list.size(), 2u);
  // With no scans to list, the project stands for itself under its own base name.
  EXPECT_EQ(list[0].first, QvString(L"bad"));
  EXPECT_EQ(list[0].second, QvString(wide(bad)));
  ASSERT_EQ(rig.cloud().getAllJobs().size(), 2u);
  EXPECT_EQ(rig.cloud().getAllJobs()[0]->fileKind, uint32_t(POINT_FILE_PROJECT));
  EXPECT_EQ(rig.cloud().getAllJobs()[0]->status, CONVERSION_FAILED);
  EXPECT_TRUE(rig.cloud().getStatusManager().hasImportStatus(L"bad"));
  EXPECT_NE(rig.status(L"bad"), Foundation::QV_SUCCESS);
  // The other input is still converted.
  EXPECT_EQ(script.started.load(), 1);
  // A failed input does not make the run a cancelled one; the failure shows only in the job and
  // its import status.
  EXPECT_EQ(completion.calls, std::vector<bool>{false});
}

TEST_F(ImportRunLoopTest, ImportStartIsRecordedWithTheNumberOfRecords) {
  // The cast gives null unless the analytics instance in use is the recording one, and the test
  // cannot read events without it.
  auto* recorder = dynamic_cast<Foundation::QvAnalyticsRecorder*>(Foundation::getAnalyticsInstance());
  ASSERT_NE(recorder, nullptr);
  // The recorder is shared, so events of earlier imports are dropped before exactly one is
  // expected.
  recorder->clear();
  Script script;
  script.steps = {{1, 100.0, 200}};
  Rig rig(*this, script.factory());
  rig.setFiles({textFile("a.pts"), textFile("b.pts"), textFile("c.pts")});
  Completion completion;
  runJob(rig.service, completion);
  const auto events = recorder->getRecordedEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, L"importStarted");
  EXPECT_EQ(events[0].fileCount, 3);
  // The event names the project being imported into, whose state the rig owns.
  EXPECT_EQ(events[0].projectId, rig.state.getProjectId().getWString());
}

}  // namespace
}  // namespace pipetest
