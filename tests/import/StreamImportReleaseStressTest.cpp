// Releasing stream importers at random moments: before startImport, while
// the task is queued on a busy shared queue, right after the start or while
// it indexes. Every run must end with at most one completion (exactly one
// once started), none after the release has returned, and no temporary
// folder left. The number of seeded runs is 20, or QV_STREAM_STRESS_RUNS.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "QvScanImportSession.h"
#include "StreamImportSupport.h"

namespace streamtest {
namespace {

TEST_F(StreamImportTest, ReleasesAtRandomMomentsAreClean) {
  const int runs = stressRunCount(20);
  // The first failing seed is enough.
  for (int seed = 1; seed <= runs && !HasFailure(); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random{uint32_t(seed)};
    const int moment = int(random() % 4);  // 0 before start, 1 queued, 2 just started, 3 indexing
    const bool cancelFirst = random() % 2 == 0;
    const uint32_t points = 1000 + random() % 20000;
    const std::string name = "Run" + std::to_string(seed);

    std::unique_ptr<BusyQueue> busy = moment == 1 ? std::make_unique<BusyQueue>() : nullptr;
    // The queue stays busy until the release has returned.
    std::unique_ptr<Watchdog> guard =
        busy ? std::make_unique<Watchdog>("the release waited for the busy queue", [&] { busy->release.open(); })
             : nullptr;
    Completions done;
    size_t atRelease = 0;
    {
      QvCode code = Foundation::QV_ERROR;
      auto importer = make(metadata(name), code, busy ? busy->queue : nullptr);
      ASSERT_EQ(code, 100);
      for (uint32_t first = 0; first < points; first += 4000)
        ASSERT_EQ(importer->importPoints(helixBatch(first, std::min<uint32_t>(4000, points - first))), 100);
      if (moment > 0) importer->startImport({}, done.callback());
      if (moment == 3) {
        // Let the task get some way; how far varies with the seed.
        for (uint32_t spins = random() % 20000; spins > 0; --spins) std::this_thread::yield();
      }
      if (cancelFirst) importer->cancel();
      importer = {};
      atRelease = done.count();
    }
    if (busy) {
      busy->release.open();
      busy->queue->waitTillFinished();
    }
    EXPECT_EQ(done.count(), atRelease) << "a completion after the release";
    EXPECT_EQ(atRelease, moment > 0 ? 1u : 0u);
    if (atRelease == 1) {
      const int result = done.last();
      EXPECT_TRUE(result == 100 || result == 102) << result;
      EXPECT_EQ(fs::exists(out() / (name + ".qvs")), result == 100);
    }
    EXPECT_TRUE(temporaryLeftovers().empty());
  }
}

Completions* gSessionCompletions = nullptr;
void onSessionCompletion(const QvScanImportStatus& status) { gSessionCompletions->callback()(status); }

TEST_F(StreamImportTest, SessionReleasesAtRandomMomentsAreClean) {
  const int runs = stressRunCount(20);
  Completions done;
  gSessionCompletions = &done;
  for (int seed = 1; seed <= runs; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random{uint32_t(seed) * 7919u};
    const bool start = random() % 4 != 0;
    const std::string name = "Session" + std::to_string(seed);
    const size_t before = done.count();
    {
      QvCode code = Foundation::QV_ERROR;
      auto session = Data::QvScanImportSession::init(QvString(out().wstring()), metadata(name), {}, code);
      ASSERT_EQ(code, 100);
      ASSERT_EQ(session->addPoints(helixBatch(0, 1000 + random() % 30000)), 100);
      if (start) session->process(nullptr, onSessionCompletion);
      for (uint32_t spins = random() % 20000; spins > 0; --spins) std::this_thread::yield();
    }
    ASSERT_EQ(done.count(), before + (start ? 1 : 0));
    if (start) {
      const int result = done.last();
      EXPECT_TRUE(result == 100 || result == 102) << result;
      EXPECT_EQ(fs::exists(out() / (name + ".qvs")), result == 100);
    }
    EXPECT_TRUE(temporaryLeftovers().empty());
  }
  gSessionCompletions = nullptr;
}

}  // namespace
}  // namespace streamtest
