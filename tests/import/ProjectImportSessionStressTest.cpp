// Project import sessions cancelled or released at random moments, in each
// mode: every session that closed a scan reports exactly once, none reports
// after its release, and the host's project is never lost: it is the saved
// result, which opens, or (replace mode) as it was, or (add mode) holds its
// scans. The number of seeded sessions is
// 100, or QV_STREAM_STRESS_RUNS.
#include <cstdlib>
#include <random>

#include "ProjectImportSessionSupport.h"

namespace sessiontest {
namespace {

enum class Stop { None, Cancel, CancelFromAnotherThread, Release };

TEST_F(SessionTest, CancelsAndReleasesAtRandomMomentsNeverLoseTheProject) {
  const int runs = stressRunCount(100);
  for (int seed = 1; seed <= runs && !HasFailure(); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random{uint32_t(seed)};
    const int kind = int(random() % 3);  // 0 new, 1 replace, 2 add
    const Data::QvFileMode mode = kind == 2 ? Data::QV_FILE_MODE_ADD : Data::QV_FILE_MODE_REPLACE;
    const int scanCount = 1 + int(random() % 3);
    // Moments: 2 per scan (points added, closed), ended, waiting.
    const int steps = 2 * scanCount + 2;
    const int moment = int(random() % uint32_t(steps + 1));  // steps: no stop
    const Stop stop = moment == steps ? Stop::None : Stop(1 + random() % 3);

    fs::remove_all(projects());
    fs::create_directories(projects());
    {
      std::lock_guard<std::mutex> lock(events_.mutex);
      events_.completions.clear();
    }
    const fs::path project = kind == 0 ? projects() / "Run.qvp" : copyBase();
    const std::string original = kind == 0 ? std::string() : bytesOf(project);

    bool closedAny = false;
    bool closedBeforeStop = false;
    size_t atRelease = 0;
    {
      QvCode code = Foundation::QV_ERROR;
      auto session = open(project, mode, code);
      ASSERT_EQ(code, 100);
      std::thread canceller;
      int step = 0;
      // Stops the session when its moment has come; answers whether the
      // session is gone.
      const auto maybeStop = [&]() {
        if (step++ != moment) return false;
        closedBeforeStop = closedAny;
        switch (stop) {
          case Stop::Cancel: session->cancel(); return false;
          case Stop::CancelFromAnotherThread: canceller = std::thread([&] { session->cancel(); }); return false;
          case Stop::Release:
            session = {};
            atRelease = events_.completionCount();
            return true;
          case Stop::None: return false;
        }
        return false;
      };
      bool gone = false;
      for (int s = 0; s < scanCount && !gone; ++s) {
        const PlannedScan scan{"S" + std::to_string(s), uint32_t(s) * 100000, 200 + uint32_t(random() % 3000)};
        QvScanMetadata m;
        m.name = QvString(scan.name);
        if (session->addScan(m, {}) != 100) continue;  // after a cancel
        for (uint32_t done = 0; done < scan.count; done += 1000)
          session->addPointsToScan(helixBatch(scan.first + done, std::min<uint32_t>(1000, scan.count - done)));
        if ((gone = maybeStop())) break;
        session->processScan(nullptr, onScanCompletion);
        closedAny = true;
        gone = maybeStop();
      }
      if (!gone) {
        session->endSession();
        gone = maybeStop();
      }
      // The last moment: a stop while the host waits (a cancel from another
      // thread then runs during the wait).
      if (!gone) gone = maybeStop();
      if (!gone) {
        session->waitTillFinished();
        if (canceller.joinable()) canceller.join();
        session = {};
        atRelease = events_.completionCount();
      }
      if (canceller.joinable()) canceller.join();
    }
    std::vector<Events::Completion> completions;
    {
      std::lock_guard<std::mutex> lock(events_.mutex);
      completions = events_.completions;
    }
    EXPECT_EQ(completions.size(), atRelease) << "a completion after the release";
    if (stop == Stop::None) {
      EXPECT_EQ(completions.size(), closedAny ? 1u : 0u);
    } else if (stop == Stop::CancelFromAnotherThread) {
      // A scan closed while the cancel was on its way may or may not count.
      EXPECT_LE(completions.size(), 1u);
      if (closedBeforeStop) EXPECT_EQ(completions.size(), 1u);
    } else {
      EXPECT_EQ(completions.size(), closedBeforeStop ? 1u : 0u);
    }
    const bool saved = !completions.empty() && completions[0].code == 100;
    if (saved) {
      const auto read = readProject(project);
      for (const auto& status : completions[0].statuses) EXPECT_TRUE(read.count(status.name.getString()));
      if (kind == 2) EXPECT_TRUE(read.count("A") && read.count("B"));
    } else if (kind == 2) {
      // A cancelled import may have added to the host's project; its own
      // scans are all there.
      const auto read = readProject(project);
      EXPECT_TRUE(read.count("A") && read.count("B"));
    } else if (kind == 0) {
      EXPECT_FALSE(fs::exists(project));
    } else {
      EXPECT_EQ(bytesOf(project), original);
    }
    EXPECT_TRUE(leftAside().empty());
    EXPECT_TRUE(temporaryLeftovers().empty());
  }
}

}  // namespace
}  // namespace sessiontest
