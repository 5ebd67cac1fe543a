// Cancelling and releasing a stream importer: a task stopped while queued
// or while indexing reports 102 exactly once and removes exactly this
// scan's new files; an outcome already decided is never undone.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "StreamImportSupport.h"

namespace streamtest {
namespace {

// The stream is a temporary, so the file is closed when the function returns. A file that is
// already there is cut to the new text.
void touch(const fs::path& p, const std::string& text = "x") { std::ofstream(p) << text; }

// A file that cannot be opened reads as an empty string, so a scan file removed by mistake shows
// up as a failed comparison.
std::string contents(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(StreamImportTest, CancelWhileIndexingRemovesExactlyThisScansNewFiles) {
  touch(out() / "Scan1.qvs", "older scan");  // there before the import
  IndexerGate gate;
  QvCode code = Foundation::QV_ERROR;
  auto importer = make(metadata("Scan1"), code, {}, gate.factory());
  ASSERT_EQ(importer->importPoints(helixBatch(0, 3000)), 100);
  Completions done;
  importer->startImport({}, done.callback());
  // The files below have to appear while the indexer is at work. Without this wait the task might
  // still be queued, and the cancel would meet the other case.
  gate.started.wait();
  // What the import writes beside its scan file, and files of others.
  for (const char* name : {"Scan1.qvc", "SCAN1.qvc", "Scan1.b.qvs", "Scan1_inter18_0.temp16", "Scan1_inter29_0.qvc",
                           "Scan1.txt", "Other.qvc", "Scan1.llt"})
    touch(out() / name);
  const std::wstring temp = importer->getImpl()->getTempFolder();
  // The count is read right after this call with no wait between, so cancel may return only once
  // the completion has been delivered.
  EXPECT_EQ(importer->cancel(), 100);
  ASSERT_EQ(done.count(), 1u);
  EXPECT_EQ(done.last(), 102);
  EXPECT_EQ(importer->getImpl()->getScanImportData(QvString("Scan1"))->getResultCode(), 102);
  // Of the eight files written above, Scan1.qvc, Scan1_inter18_0.temp16 and Scan1.llt go.
  // SCAN1.qvc stays because its case differs, Scan1.b.qvs because more of a name follows Scan1,
  // and Scan1.txt and Scan1_inter29_0.qvc although they begin with the scan's name. The list is in
  // byte order, capitals first.
  EXPECT_EQ(outputFiles(), (std::vector<std::string>{"Other.qvc", "SCAN1.qvc", "Scan1.b.qvs", "Scan1.qvs", "Scan1.txt",
                                                     "Scan1_inter29_0.qvc"}));
  EXPECT_EQ(contents(out() / "Scan1.qvs"), "older scan");
  EXPECT_FALSE(fs::exists(temp));
  // With 102 already reported, a second cancel and a wait both answer 101, and the release below
  // adds no completion.
  EXPECT_EQ(importer->cancel(), 101);
  EXPECT_EQ(importer->waitTillFinished(), 101);
  importer = {};
  EXPECT_EQ(done.count(), 1u);
}

TEST_F(StreamImportTest, CancelWhileQueuedOnABusyQueueReports102Once) {
  BusyQueue busy;
  // The queue stays busy until the checks are done: neither the cancel nor
  // the release may wait for it to reach the task.
  Watchdog guard("the cancel or the release waited for the busy queue", [&] { busy.release.open(); });
  QvCode code = Foundation::QV_ERROR;
  auto importer = make(metadata("Queued"), code, busy.queue);
  ASSERT_EQ(importer->importPoints(helixBatch(0, 1000)), 100);
  Completions done;
  importer->startImport({}, done.callback());
  // Makes sure the cancel meets a task that has not begun; a running one would take the path of
  // the test above.
  ASSERT_EQ(importer->getImpl()->getIndexTask()->getTaskState(), Dispatch::QV_TASK_QUEUED);
  const std::wstring temp = importer->getImpl()->getTempFolder();
  EXPECT_EQ(importer->cancel(), 100);
  ASSERT_EQ(done.count(), 1u);
  EXPECT_EQ(done.last(), 102);
  EXPECT_FALSE(fs::exists(temp));
  // Only now can the queue get past its busy work. Draining it shows that the cancelled task
  // neither completes again nor writes a scan file.
  busy.release.open();
  busy.queue->waitTillFinished();
  EXPECT_EQ(done.count(), 1u);
  EXPECT_FALSE(fs::exists(out() / "Queued.qvs"));
}

TEST_F(StreamImportTest, ReleaseWhileQueuedRunsNothingAfterwards) {
  BusyQueue busy;
  Watchdog guard("the release waited for the busy queue", [&] { busy.release.open(); });
  Completions done;
  // Declared outside the block, like the completions, because both are looked at after the
  // importer is gone.
  std::wstring temp;
  {
    QvCode code = Foundation::QV_ERROR;
    auto importer = make(metadata("Gone"), code, busy.queue);
    ASSERT_EQ(importer->importPoints(helixBatch(0, 1000)), 100);
    importer->startImport({}, done.callback());
    temp = importer->getImpl()->getTempFolder();
  }
  // The queue is still busy here, so the 102 must come from the release itself and not from the
  // queue reaching the task.
  EXPECT_EQ(done.count(), 1u);
  EXPECT_EQ(done.last(), 102);
  busy.release.open();
  busy.queue->waitTillFinished();
  EXPECT_EQ(done.count(), 1u);
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_FALSE(fs::exists(out() / "Gone.qvs"));
}

TEST_F(StreamImportTest, ReleaseWhileIndexingCancelsAndWaits) {
  IndexerGate gate;
  Completions done;
  {
    QvCode code = Foundation::QV_ERROR;
    auto importer = make(metadata("Busy"), code, {}, gate.factory());
    ASSERT_EQ(importer->importPoints(helixBatch(0, 1000)), 100);
    importer->startImport({}, done.callback());
    gate.started.wait();
  }
  // Leaving the block is the only request to stop. The checks follow without a wait, so the
  // release must return after the completion and the cleanup.
  EXPECT_EQ(done.count(), 1u);
  EXPECT_EQ(done.last(), 102);
  EXPECT_TRUE(outputFiles().empty());
  EXPECT_TRUE(temporaryLeftovers().empty());
}

TEST_F(StreamImportTest, ACancelDuringTheCompletionOfASuccessAnswers101AndKeepsTheFile) {
  Gate inCompletion;
  Gate finishCompletion;
  // The completion goes on only after the cancel has answered; a cancel
  // that waits for the task would wait for ever.
  Watchdog guard("the cancel waited for the completion it arrived during", [&] { finishCompletion.open(); });
  QvCode code = Foundation::QV_ERROR;
  auto importer = make(metadata("Kept"), code);
  ASSERT_EQ(importer->importPoints(helixBatch(0, 1000)), 100);
  // Atomic because the completion runs on another thread. The plain variable seen is read only
  // after waitTillFinished has returned.
  std::atomic<int> completions{0};
  QvCode seen = Foundation::QV_ERROR;
  importer->startImport({}, [&](const QvScanImportStatus& s) {
    seen = s.result;
    ++completions;
    inCompletion.open();
    finishCompletion.wait();
  });
  inCompletion.wait();
  // The result was decided before the completion began, so the cancel finds nothing to stop and
  // the wait below still gets 100.
  EXPECT_EQ(importer->cancel(), 101);
  finishCompletion.open();
  EXPECT_EQ(importer->waitTillFinished(), 100);
  EXPECT_EQ(completions.load(), 1);
  EXPECT_EQ(seen, 100);
  EXPECT_TRUE(fs::exists(out() / "Kept.qvs"));
  EXPECT_EQ(importer->getImpl()->getStatusManager()->getImportStatus(L"Kept"), 100);
}

TEST_F(StreamImportTest, ImportersShareAHostQueue) {
  auto queue = Dispatch::QvTaskQueue::createQueue(2, 5);
  std::vector<QvSharedPtr<QvScanDataStreamImporter>> importers;
  Completions done;
  for (int i = 0; i < 4; ++i) {
    QvCode code = Foundation::QV_ERROR;
    importers.push_back(make(metadata("Shared" + std::to_string(i)), code, queue));
    // The batches start at 0, 500, 1000 and 1500, so no two scans are given the same stretch of
    // points.
    ASSERT_EQ(importers.back()->importPoints(helixBatch(uint32_t(i) * 500, 500)), 100);
    importers.back()->startImport({}, done.callback());
  }
  for (auto& importer : importers) EXPECT_EQ(importer->waitTillFinished(), 100);
  ASSERT_EQ(done.count(), 4u);
  // Four completions could still contain a repeat; four different names show that each scan
  // reported once.
  std::set<std::string> names;
  for (const auto& s : done.seen) {
    EXPECT_EQ(s.result, 100);
    names.insert(s.name.getString());
  }
  EXPECT_EQ(names.size(), 4u);
  EXPECT_EQ(outputFiles().size(), 4u);
}

}  // namespace
}  // namespace streamtest
