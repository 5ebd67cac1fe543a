// The scan import session: streamed points to one scan file through plain
// function callbacks, with the session's own queue.
#include <gtest/gtest.h>

#include <fstream>

#include "../importlibrary/ScanReadBack.h"
#include "import/QvScanImportSessionImpl.h"
#include "QvScanImportSession.h"
#include "StreamImportSupport.h"

namespace streamtest {
namespace {

using Data::QvScanImportSession;

// What the plain callbacks saw (they carry no context of their own).
Completions* gCompletions = nullptr;
// Atomic because progress may be reported from a thread other than the one that reads the count;
// SetUp sets it back to 0 for each test.
std::atomic<int> gProgressCalls{0};

// Usable only between SetUp and TearDown, while gCompletions points at the fixture's done_. The
// callback it obtains stores the status and the calling thread's id under the mutex of done_.
void onCompletion(const QvScanImportStatus& status) { gCompletions->callback()(status); }
void onProgress(const Data::QvIOStatus&) { ++gProgressCalls; }

class ScanImportSessionTest : public StreamImportTest {
 protected:
  void SetUp() override {
    StreamImportTest::SetUp();
    gCompletions = &done_;
    gProgressCalls = 0;
  }
  void TearDown() override {
    // Cleared while done_ still exists, so the global never outlives the object it points at.
    gCompletions = nullptr;
    StreamImportTest::TearDown();
  }
  QvSharedPtr<QvScanImportSession> init(const std::string& name, QvCode& code) {
    return QvScanImportSession::init(QvString(out().wstring()), metadata(name), {}, code);
  }

  Completions done_;
};

TEST_F(ScanImportSessionTest, PointsBecomeAScanFileReportedOnceFromAnotherThread) {
  QvCode code = Foundation::QV_ERROR;
  auto session = init("Single", code);
  ASSERT_TRUE(session);
  ASSERT_EQ(code, 100);
  ASSERT_EQ(session->addPoints(helixBatch(0, 1000)), 100);
  session->process(onProgress, onCompletion);
  // The wait comes first because the checks below read done_.seen and done_.threads directly,
  // without the mutex that count() takes.
  session->waitTillFinished();
  ASSERT_EQ(done_.count(), 1u);
  EXPECT_EQ(done_.seen[0].name, QvString("Single"));
  EXPECT_EQ(done_.seen[0].result, 100);
  EXPECT_NE(done_.threads[0], std::this_thread::get_id());
  EXPECT_GT(gProgressCalls.load(), 0);
  double quantum = 0;
  EXPECT_EQ(qvtest::scanPositions(out() / "Single.qvs", quantum).size(), 1000u);
  EXPECT_TRUE(temporaryLeftovers().empty());
}

TEST_F(ScanImportSessionTest, ARefusedNameStillGivesASessionThatReports101OnTheCallersThread) {
  QvCode code = Foundation::QV_ERROR;
  auto session = init("../evil", code);
  ASSERT_TRUE(session);
  EXPECT_EQ(code, 101);
  EXPECT_EQ(session->addPoints(helixBatch(0, 10)), 101);
  session->process(nullptr, onCompletion);
  // No wait is needed here: the refusal must already be recorded when process returns, on this
  // same thread.
  ASSERT_EQ(done_.count(), 1u);
  EXPECT_EQ(done_.seen[0].name, QvString("../evil"));
  EXPECT_EQ(done_.seen[0].result, 101);
  EXPECT_EQ(done_.threads[0], std::this_thread::get_id());
  session->waitTillFinished();
  session->cancel();
  session = {};
  EXPECT_TRUE(outputFiles().empty());
  // Joined to the output folder, "../evil" would land one level up, beside "out", where
  // outputFiles() does not look.
  EXPECT_FALSE(fs::exists(dir_.path() / "evil.qvs"));
}

TEST_F(ScanImportSessionTest, WithoutCallbacksTheImportStillRunsToItsEnd) {
  QvCode code = Foundation::QV_ERROR;
  auto session = init("Silent", code);
  ASSERT_EQ(session->addPoints(helixBatch(0, 500)), 100);
  session->process(nullptr, nullptr);
  session->waitTillFinished();
  EXPECT_TRUE(fs::exists(out() / "Silent.qvs"));
  EXPECT_EQ(done_.count(), 0u);
}

TEST_F(ScanImportSessionTest, CancelWhileIndexingReports102AndRemovesTheScansFiles) {
  // Declared before the session so that it is destroyed after it; the gated indexer keeps a
  // reference to this object.
  IndexerGate gate;
  QvCode code = Foundation::QV_ERROR;
  auto session =
      QvScanImportSession::Impl::init(QvString(out().wstring()), metadata("Stopped"), {}, code, {{}, gate.factory()});
  ASSERT_EQ(code, 100);
  ASSERT_EQ(session->addPoints(helixBatch(0, 2000)), 100);
  session->process(nullptr, onCompletion);
  // From here the indexer is held at the release gate, which only its cancel opens in this test,
  // so the import cannot finish before the cancel below.
  gate.started.wait();
  // A file with the scan's name but another extension, which the cancel must remove too for
  // outputFiles() to be empty.
  std::ofstream(out() / "Stopped.llt") << "side file";
  session->cancel();
  ASSERT_EQ(done_.count(), 1u);
  EXPECT_EQ(done_.last(), 102);
  EXPECT_TRUE(outputFiles().empty());
  EXPECT_TRUE(temporaryLeftovers().empty());
}

TEST_F(ScanImportSessionTest, ReleaseRightAfterProcessReportsOnceAndNothingAfter) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    const std::string name = "Released" + std::to_string(round);
    size_t atRelease = 0;
    {
      QvCode code = Foundation::QV_ERROR;
      auto session = init(name, code);
      ASSERT_EQ(session->addPoints(helixBatch(0, 20000)), 100);
      session->process(onProgress, onCompletion);
    }
    // Leaving the block released the session, so its completion must be counted by now.
    atRelease = done_.count();
    // done_ collects over all rounds: round 0 expects 1, round 9 expects 10. A late extra
    // completion from one round would upset the count of the next.
    ASSERT_EQ(atRelease, size_t(round + 1));
    const int result = done_.last();
    EXPECT_TRUE(result == 100 || result == 102) << result;
    // Either outcome of the race is accepted, but the file must exist exactly when the result is
    // 100.
    EXPECT_EQ(fs::exists(out() / (name + ".qvs")), result == 100);
    EXPECT_TRUE(temporaryLeftovers().empty());
  }
}

TEST_F(ScanImportSessionTest, ASecondProcessGets101) {
  QvCode code = Foundation::QV_ERROR;
  auto session = init("Again", code);
  ASSERT_EQ(session->addPoints(helixBatch(0, 700)), 100);
  session->process(nullptr, onCompletion);
  session->process(nullptr, onCompletion);
  session->waitTillFinished();
  ASSERT_EQ(done_.count(), 2u);
  std::vector<int> results{done_.seen[0].result, done_.seen[1].result};
  // Sorted because the refused second call may report 101 before the first import reports its 100.
  std::sort(results.begin(), results.end());
  EXPECT_EQ(results, (std::vector<int>{100, 101}));
  EXPECT_EQ(outputFiles(), std::vector<std::string>{"Again.qvs"});
}

}  // namespace
}  // namespace streamtest
