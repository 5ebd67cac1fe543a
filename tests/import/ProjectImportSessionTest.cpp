// The project import session: streamed scans into a new project and into an
// existing one, the calling order and its codes, the opening of the project
// file, the weights of the progress, and cancels before, during and after
// the hand-over, which never lose the host's project.
#include <unistd.h>

#include <cstdlib>

#include "ProjectImportSessionSupport.h"

namespace sessiontest {
namespace {

std::vector<std::string> namesOf(const std::vector<QvScanImportStatus>& statuses) {
  std::vector<std::string> names;
  for (const auto& s : statuses) names.push_back(s.name.getString());
  return names;
}

// Points per scan of the five-scan session: 100000, or QV_SESSION_SCAN_POINTS.
uint32_t scanPoints() {
  const char* points = std::getenv("QV_SESSION_SCAN_POINTS");
  const long n = points ? std::atol(points) : 0;
  return n > 0 && n <= 10000000 ? uint32_t(n) : 100000;
}

TEST_F(SessionTest, StreamedScansBecomeANewProjectAndMoreAreAddedToIt) {
  const fs::path project = projects() / "Harbour.qvp";
  std::map<std::string, Positions> streamed;
  const uint32_t n = scanPoints();
  const std::vector<PlannedScan> first = {{"North", 0, n}, {"East", 10 * n, n}, {"South", 20 * n, n}};
  {
    QvCode code = Foundation::QV_ERROR;
    auto session = open(project, Data::QV_FILE_MODE_REPLACE, code);
    ASSERT_EQ(code, 100);
    EXPECT_TRUE(fs::is_directory(projects() / "Harbour Support"));
    for (const PlannedScan& scan : first) streamed[scan.name] = streamScan(*session, scan);
    session->endSession();
    session->waitTillFinished();
  }
  ASSERT_EQ(events_.completions.size(), 1u);
  EXPECT_EQ(events_.completions[0].code, 100);
  EXPECT_EQ(namesOf(events_.completions[0].statuses), (std::vector<std::string>{"East", "North", "South"}));
  for (const auto& s : events_.completions[0].statuses) EXPECT_EQ(s.result, 100) << s.name.getString();
  EXPECT_NE(events_.completions[0].thread, std::this_thread::get_id());
  ASSERT_EQ(events_.scanCompletions.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events_.scanCompletions[i].result, 100);
    EXPECT_NE(events_.scanCompletionThreads[i], std::this_thread::get_id());
  }
  // The session's progress: one item per scan, a total that is never 0 and
  // never the same twice in a row, 100 at the end.
  ASSERT_FALSE(events_.totals.empty());
  for (size_t i = 0; i < events_.totals.size(); ++i) {
    EXPECT_GT(events_.totals[i], 0);
    EXPECT_LE(events_.totals[i], 100);
    if (i > 0) EXPECT_NE(events_.totals[i], events_.totals[i - 1]);
  }
  EXPECT_EQ(events_.totals.back(), 100);
  EXPECT_TRUE(fs::exists(projects() / "Harbour Support" / "North.qvs"));

  // Add mode: a name the project has already is refused, whatever its case.
  events_.completions.clear();
  const std::vector<PlannedScan> second = {{"West", 30 * n, n}, {"Quay", 40 * n, n}};
  {
    QvCode code = Foundation::QV_ERROR;
    auto session = open(project, Data::QV_FILE_MODE_ADD, code);
    ASSERT_EQ(code, 100);
    QvScanMetadata taken;
    taken.name = QvString("nORTH");
    EXPECT_EQ(session->addScan(taken, {}), 1007);
    for (const PlannedScan& scan : second) streamed[scan.name] = streamScan(*session, scan);
    session->endSession();
    session->waitTillFinished();
  }
  ASSERT_EQ(events_.completions.size(), 1u);
  EXPECT_EQ(events_.completions[0].code, 100);
  EXPECT_TRUE(leftAside().empty());

  const auto read = readProject(project);
  ASSERT_EQ(read.size(), 5u);
  for (const auto& [name, points] : streamed) {
    ASSERT_TRUE(read.count(name)) << name;
    expectSamePoints(read.at(name), points, name);
  }
  EXPECT_TRUE(temporaryLeftovers().empty());
}

// The order of the calls: each out-of-order call is answered and changes
// nothing; a scan without points stays open; endSession drops an open scan.
TEST_F(SessionTest, CallsOutOfOrderAreRefusedAndAnOpenScanIsDroppedAtTheEnd) {
  const fs::path project = projects() / "Order.qvp";
  QvCode code = Foundation::QV_ERROR;
  auto session = open(project, Data::QV_FILE_MODE_REPLACE, code);
  ASSERT_EQ(code, 100);
  QvScanMetadata m;
  EXPECT_EQ(session->addPointsToScan(helixBatch(0, 10)), 109);
  session->processScan(nullptr, onScanCompletion);
  ASSERT_EQ(events_.scanCompletions.size(), 1u);
  EXPECT_EQ(events_.scanCompletions.back().result, 109);
  EXPECT_EQ(session->addScan(m, {}), 103);
  m.name = QvString("Kept");
  ASSERT_EQ(session->addScan(m, {}), 100);
  QvScanMetadata other;
  other.name = QvString("Other");
  EXPECT_EQ(session->addScan(other, {}), 109);
  // No points yet: 101 at once on this thread, and the scan stays open.
  session->processScan(nullptr, onScanCompletion);
  ASSERT_EQ(events_.scanCompletions.size(), 2u);
  EXPECT_EQ(events_.scanCompletions.back().result, 101);
  EXPECT_EQ(events_.scanCompletions.back().name, QvString("Kept"));
  EXPECT_EQ(events_.scanCompletionThreads.back(), std::this_thread::get_id());
  EXPECT_EQ(session->addPointsToScan(helixBatch(0, 500)), 100);
  session->processScan(nullptr, onScanCompletion);
  session->processScan(nullptr, onScanCompletion);  // nothing open any more
  session->waitTillFinished();
  {
    std::lock_guard<std::mutex> lock(events_.mutex);
    ASSERT_EQ(events_.scanCompletions.size(), 4u);
    EXPECT_EQ(events_.scanCompletions[2].result, 109);
    EXPECT_EQ(events_.scanCompletions[3].result, 100);
  }
  // A name of the session, in any case, and a name no file can take.
  QvScanMetadata again;
  again.name = QvString("KEPT");
  EXPECT_EQ(session->addScan(again, {}), 1007);
  QvScanMetadata bad;
  bad.name = QvString("../Escape");
  EXPECT_EQ(session->addScan(bad, {}), 101);
  // The refused name was not registered: the session is not left open.
  ASSERT_EQ(session->addScan(other, {}), 100);
  EXPECT_EQ(session->addPointsToScan(helixBatch(0, 100)), 100);
  session->endSession();
  EXPECT_EQ(session->addScan(bad, {}), 101);
  EXPECT_EQ(session->addPointsToScan(helixBatch(0, 10)), 101);
  session->processScan(nullptr, onScanCompletion);
  session->waitTillFinished();
  ASSERT_EQ(events_.completions.size(), 1u);
  EXPECT_EQ(events_.completions[0].code, 100);
  EXPECT_EQ(namesOf(events_.completions[0].statuses), std::vector<std::string>{"Kept"});
  EXPECT_EQ(events_.scanCompletions.back().result, 101);
  session = {};
  EXPECT_EQ(readProject(project).size(), 1u);
  EXPECT_FALSE(fs::exists(projects() / "Order Support" / "Other.qvs"));
}

TEST_F(SessionTest, EndingBeforeAnyScanHandsNothingOverAndReportsNothing) {
  const fs::path project = projects() / "Empty.qvp";
  QvCode code = Foundation::QV_ERROR;
  auto session = open(project, Data::QV_FILE_MODE_REPLACE, code);
  ASSERT_EQ(code, 100);
  session->endSession();
  session->waitTillFinished();
  EXPECT_FALSE(session->getImpl()->isHandedOver());
  session = {};
  EXPECT_EQ(events_.completions.size(), 0u);
  EXPECT_FALSE(fs::exists(project));
  // The support folder made for the project went with it.
  EXPECT_FALSE(fs::exists(projects() / "Empty Support"));
}

// The opening of the project file: its codes, and what it leaves.
TEST_F(SessionTest, OpeningTheProjectFile) {
  const fs::path base = copyBase();
  const std::string original = bytesOf(base);
  QvCode code = Foundation::QV_ERROR;

  // Read-only in both modes: refused, untouched.
  fs::permissions(base, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  for (const Data::QvFileMode mode : {Data::QV_FILE_MODE_REPLACE, Data::QV_FILE_MODE_ADD}) {
    EXPECT_FALSE(open(base, mode, code));
    EXPECT_EQ(code, 1008) << mode;
    EXPECT_EQ(bytesOf(base), original);
  }
  fs::permissions(base, fs::perms::owner_write, fs::perm_options::add);

  // Add mode on a file that is no project.
  const fs::path junk = projects() / "Junk.qvp";
  std::ofstream(junk) << "no package";
  EXPECT_FALSE(open(junk, Data::QV_FILE_MODE_ADD, code));
  EXPECT_EQ(code, 1003);
  EXPECT_EQ(bytesOf(junk), "no package");

  // A folder that cannot be made, and one that cannot be written.
  std::ofstream(projects() / "plain") << "a file";
  EXPECT_FALSE(open(projects() / "plain" / "sub" / "P.qvp", Data::QV_FILE_MODE_REPLACE, code));
  EXPECT_EQ(code, 1006);
  if (::geteuid() != 0) {  // the superuser writes into any folder
    fs::create_directories(projects() / "locked");
    fs::permissions(projects() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(open(projects() / "locked" / "P.qvp", Data::QV_FILE_MODE_REPLACE, code));
    EXPECT_EQ(code, 1008);
    fs::permissions(projects() / "locked", fs::perms::owner_all);
  }
  EXPECT_FALSE(open(fs::path(), Data::QV_FILE_MODE_REPLACE, code));
  EXPECT_EQ(code, 103);

  // Replace mode on a writable project: it is set aside, its name is free
  // for the new one, and a release without a scan puts it back.
  {
    auto session = open(base, Data::QV_FILE_MODE_REPLACE, code);
    ASSERT_EQ(code, 100);
    const fs::path aside(session->getImpl()->getReplacedFile());
    EXPECT_FALSE(fs::exists(base));
    EXPECT_EQ(aside.parent_path(), projects());
    EXPECT_EQ(bytesOf(aside), original);
    EXPECT_TRUE(fs::is_directory(projects() / "Base Support"));
  }
  EXPECT_EQ(bytesOf(base), original);
  EXPECT_TRUE(leftAside().empty());

  // A path without the extension names the same package.
  {
    auto session = open(projects() / "Base", Data::QV_FILE_MODE_ADD, code);
    ASSERT_EQ(code, 100);
    QvScanMetadata m;
    m.name = QvString("b");
    EXPECT_EQ(session->addScan(m, {}), 1007);
  }
  // A scan whose file is gone still holds its name in the project.
  fs::remove(projects() / "Base Support" / "A.qvs");
  {
    auto session = open(base, Data::QV_FILE_MODE_ADD, code);
    ASSERT_EQ(code, 100);
    QvScanMetadata m;
    m.name = QvString("A");
    EXPECT_EQ(session->addScan(m, {}), 1007);
  }
  EXPECT_EQ(events_.completions.size(), 0u);
}

// A path the project file cannot be created at: a link to nowhere is not
// written through.
TEST_F(SessionTest, AProjectFileThatCannotBeCreatedGives1010) {
  const fs::path project = projects() / "Dangling.qvp";
  fs::create_symlink(projects() / "nowhere" / "target.qvp", project);
  QvCode code = Foundation::QV_ERROR;
  EXPECT_FALSE(open(project, Data::QV_FILE_MODE_REPLACE, code));
  EXPECT_EQ(code, 1010);
  EXPECT_TRUE(fs::is_symlink(project));
  EXPECT_FALSE(fs::exists(projects() / "nowhere"));
}

TEST_F(SessionTest, WeightsFollowThePointsAndTheTotalStaysWithinAHundred) {
  using Impl = QvProjectImportSession::Impl;
  EXPECT_EQ(Impl::weights({30000000}, 60000000), std::vector<double>{50.0});
  // More points than a signed 32-bit count holds.
  EXPECT_EQ(Impl::weights({3000000000ull, 1000000000ull}, 4000000000ull), (std::vector<double>{75.0, 25.0}));
  EXPECT_EQ(Impl::weights({5, 5}, 0), (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(Impl::totalPercent({{50.0, 40.0}, {50.0, 60.0}}), 50);
  EXPECT_EQ(Impl::totalPercent({{50.0, 0.0}, {50.0, 0.0}}), 0);
  // Estimated weights that add up to 300: the total rises to 100 and stays.
  int last = 0;
  for (double p = 0.0; p <= 100.0; p += 0.5) {
    const int total = Impl::totalPercent({{100.0, p}, {100.0, p}, {100.0, p}});
    EXPECT_GE(total, last) << p;
    EXPECT_LE(total, 100);
    last = total;
  }
  EXPECT_EQ(last, 100);
}

// Cancels before the hand-over, in each mode: one completion (102, empty),
// on the caller's thread; the host's project is as it was.
TEST_F(SessionTest, ACancelBeforeTheHandOverKeepsTheHostsProject) {
  struct Case {
    const char* what;
    bool existing;
    Data::QvFileMode mode;
    bool endFirst;  // endSession before the cancel, while the scan indexes
  };
  const Case cases[] = {
      {"new project", false, Data::QV_FILE_MODE_REPLACE, false},
      {"new project, ended", false, Data::QV_FILE_MODE_REPLACE, true},
      {"replace", true, Data::QV_FILE_MODE_REPLACE, false},
      {"replace, ended", true, Data::QV_FILE_MODE_REPLACE, true},
      {"add", true, Data::QV_FILE_MODE_ADD, false},
      {"add, ended", true, Data::QV_FILE_MODE_ADD, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(projects());
    fs::create_directories(projects());
    events_.completions.clear();
    events_.scanCompletions.clear();
    const fs::path project = c.existing ? copyBase() : projects() / "Fresh.qvp";
    const std::string original = c.existing ? bytesOf(project) : std::string();
    IndexerGate gate;
    {
      Watchdog guard("the cancel waited for the held indexer", [&] { gate.release.open(); });
      QvCode code = Foundation::QV_ERROR;
      auto session = open(project, c.mode, code, standInParts(gate.factory()));
      ASSERT_EQ(code, 100);
      streamScan(*session, {"C", 0, 3000});
      gate.started.wait();
      if (c.endFirst) session->endSession();
      session->cancel();
      EXPECT_EQ(events_.completionCount(), 1u);
      // After the cancel nothing more is taken, and nothing is handed over.
      QvScanMetadata later;
      later.name = QvString("D");
      EXPECT_EQ(session->addScan(later, {}), 101);
      session->endSession();
      session->waitTillFinished();
      EXPECT_FALSE(session->getImpl()->isHandedOver());
    }
    ASSERT_EQ(events_.completions.size(), 1u);
    EXPECT_EQ(events_.completions[0].code, 102);
    EXPECT_TRUE(events_.completions[0].statuses.empty());
    EXPECT_EQ(events_.completions[0].thread, std::this_thread::get_id());
    ASSERT_EQ(events_.scanCompletions.size(), 1u);
    EXPECT_EQ(events_.scanCompletions[0].result, 102);
    if (c.existing) {
      EXPECT_EQ(bytesOf(project), original);
      EXPECT_EQ(readProject(project).size(), 2u);
    } else {
      EXPECT_FALSE(fs::exists(project));
    }
    EXPECT_TRUE(leftAside().empty());
  }
}

// A release instead of a cancel: the same outcome, before the release
// returns.
TEST_F(SessionTest, AReleaseWhileAScanIndexesActsAsCancel) {
  const fs::path project = copyBase();
  const std::string original = bytesOf(project);
  IndexerGate gate;
  {
    Watchdog guard("the release waited for the held indexer", [&] { gate.release.open(); });
    QvCode code = Foundation::QV_ERROR;
    auto session = open(project, Data::QV_FILE_MODE_REPLACE, code, standInParts(gate.factory()));
    ASSERT_EQ(code, 100);
    streamScan(*session, {"C", 0, 3000});
    gate.started.wait();
    session = {};
    EXPECT_EQ(events_.completionCount(), 1u);
  }
  EXPECT_EQ(events_.completions[0].code, 102);
  EXPECT_EQ(bytesOf(project), original);
  EXPECT_TRUE(leftAside().empty());
}

// Replacing a project with a scan of a name it has: the old scan's files
// are kept aside until the new project is saved, and come back otherwise.
TEST_F(SessionTest, AReplacedProjectsScanFilesStayUntilTheNewProjectIsSaved) {
  const fs::path project = copyBase();
  const fs::path support = projects() / "Base Support";
  const std::string original = bytesOf(project);
  const std::string scanA = bytesOf(support / "A.qvs");
  const auto asideInSupport = [&] {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(support)) n += e.path().extension() == ".replaced";
    return n;
  };
  {
    QvCode code = Foundation::QV_ERROR;
    auto session = open(project, Data::QV_FILE_MODE_REPLACE, code);
    ASSERT_EQ(code, 100);
    streamScan(*session, {"A", 700000, 3000});
    session->waitTillFinished();  // the new "A.qvs" is written
    EXPECT_NE(bytesOf(support / "A.qvs"), scanA);
    session->cancel();
  }
  EXPECT_EQ(bytesOf(project), original);
  EXPECT_EQ(bytesOf(support / "A.qvs"), scanA);
  EXPECT_EQ(asideInSupport(), 0u);
  EXPECT_EQ(readProject(project).at("A").positions.size(), 2000u);

  Positions streamed;
  {
    QvCode code = Foundation::QV_ERROR;
    auto session = open(project, Data::QV_FILE_MODE_REPLACE, code);
    ASSERT_EQ(code, 100);
    streamed = streamScan(*session, {"A", 700000, 3000});
    session->endSession();
    session->waitTillFinished();
  }
  ASSERT_EQ(events_.completions.size(), 2u);
  EXPECT_EQ(events_.completions[1].code, 100);
  const auto read = readProject(project);
  ASSERT_EQ(read.size(), 1u);
  expectSamePoints(read.at("A"), streamed, "A");
  EXPECT_EQ(asideInSupport(), 0u);
  EXPECT_TRUE(leftAside().empty());
}

// A cancel of the only scan: the scan reports 102, the session goes on, and
// the hand-over of no scan file saves nothing; a replaced original is back.
TEST_F(SessionTest, CancellingTheOnlyScanSavesNothingAndKeepsTheOriginal) {
  const fs::path project = copyBase();
  const std::string original = bytesOf(project);
  IndexerGate gate;
  {
    Watchdog guard("the scan's cancel waited for the held indexer", [&] { gate.release.open(); });
    QvCode code = Foundation::QV_ERROR;
    auto session = open(project, Data::QV_FILE_MODE_REPLACE, code, standInParts(gate.factory()));
    ASSERT_EQ(code, 100);
    streamScan(*session, {"Only", 0, 3000});
    gate.started.wait();
    session->cancelScan(QvString("Only"));
    session->endSession();
    session->waitTillFinished();
  }
  ASSERT_EQ(events_.scanCompletions.size(), 1u);
  EXPECT_EQ(events_.scanCompletions[0].result, 102);
  ASSERT_EQ(events_.completions.size(), 1u);
  EXPECT_NE(events_.completions[0].code, 100);
  EXPECT_NE(events_.completions[0].code, 102);
  EXPECT_EQ(bytesOf(project), original);
  EXPECT_TRUE(leftAside().empty());
}

// A cancel that comes while the hand-over delivers its outcome: the saved
// project stays and the completion says what happened.
TEST_F(SessionTest, ACancelDuringTheHandOverLeavesTheSavedProject) {
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replace" : "new project");
    fs::remove_all(projects());
    fs::create_directories(projects());
    events_.completions.clear();
    const fs::path project = replace ? copyBase() : projects() / "Late.qvp";
    Gate hold;
    events_.holdCompletion = &hold;
    {
      Watchdog guard("the completion was held for ever", [&] { hold.open(); });
      QvCode code = Foundation::QV_ERROR;
      auto session = open(project, Data::QV_FILE_MODE_REPLACE, code);
      ASSERT_EQ(code, 100);
      const Positions streamed = streamScan(*session, {"Late", 0, 3000});
      session->endSession();
      {
        // The completion has come and waits: the hand-over is not over.
        std::unique_lock<std::mutex> lock(events_.mutex);
        events_.changed.wait(lock, [&] { return !events_.completions.empty(); });
      }
      std::thread canceller([&] { session->cancel(); });
      hold.open();
      canceller.join();
      session->waitTillFinished();
      session = {};
      events_.holdCompletion = nullptr;
      ASSERT_EQ(events_.completions.size(), 1u);
      EXPECT_EQ(events_.completions[0].code, 100);
      const auto read = readProject(project);
      ASSERT_EQ(read.size(), 1u);
      ASSERT_TRUE(read.count("Late"));
      expectSamePoints(read.at("Late"), streamed, "Late");
    }
    EXPECT_TRUE(leftAside().empty());
  }
}

// A cancel as soon as the hand-over has begun: whatever the import had
// reached, one completion, and either a saved project that opens or
// nothing saved with the original in place.
TEST_F(SessionTest, ACancelAsTheHandOverBeginsGivesOneConsistentOutcome) {
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replace" : "new project");
    fs::remove_all(projects());
    fs::create_directories(projects());
    events_.completions.clear();
    const fs::path project = replace ? copyBase() : projects() / "Early.qvp";
    const std::string original = replace ? bytesOf(project) : std::string();
    {
      QvCode code = Foundation::QV_ERROR;
      auto session = open(project, Data::QV_FILE_MODE_REPLACE, code);
      ASSERT_EQ(code, 100);
      streamScan(*session, {"Early", 0, 3000});
      session->getImpl()->waitTillFinished();  // the scan is written
      session->endSession();
      EXPECT_TRUE(session->getImpl()->isHandedOver());
      session->cancel();
      EXPECT_EQ(events_.completionCount(), 1u);
    }
    ASSERT_EQ(events_.completions.size(), 1u);
    const auto& done = events_.completions[0];
    if (done.code == 100) {
      EXPECT_EQ(readProject(project).count("Early"), 1u);
    } else {
      EXPECT_EQ(done.code, 102);
      EXPECT_TRUE(done.statuses.empty());
      if (replace) EXPECT_EQ(bytesOf(project), original);
      else EXPECT_FALSE(fs::exists(project));
    }
    EXPECT_TRUE(leftAside().empty());
  }
}

// The last scan ends while endSession runs on the host thread: both see
// the session ended with every scan finished, and the hand-over starts
// once. First the interleaving held in place (the scan has finished and its
// completion is on its way when endSession comes), then free runs.
TEST_F(SessionTest, TheLastScanEndingDuringEndSessionHandsOverOnce) {
  {
    Gate reached;
    Gate hold;
    events_.scanCompletionReached = &reached;
    events_.holdScanCompletion = &hold;
    Watchdog guard("the scan completion was held for ever", [&] { hold.open(); });
    QvCode code = Foundation::QV_ERROR;
    auto session = open(projects() / "Held.qvp", Data::QV_FILE_MODE_REPLACE, code);
    ASSERT_EQ(code, 100);
    streamScan(*session, {"One", 0, 100});
    reached.wait();
    session->endSession();
    EXPECT_TRUE(session->getImpl()->isHandedOver());
    hold.open();
    session->waitTillFinished();
    events_.scanCompletionReached = events_.holdScanCompletion = nullptr;
  }
  ASSERT_EQ(events_.completions.size(), 1u);
  EXPECT_EQ(events_.completions[0].code, 100);
  for (int run = 0; run < 30 && !HasFailure(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    events_.completions.clear();
    const fs::path project = projects() / ("Race" + std::to_string(run) + ".qvp");
    IndexerGate gate;
    {
      QvCode code = Foundation::QV_ERROR;
      auto session = open(project, Data::QV_FILE_MODE_REPLACE, code, standInParts(gate.factory()));
      ASSERT_EQ(code, 100);
      streamScan(*session, {"One", uint32_t(run), 1});
      gate.started.wait();
      gate.release.open();
      session->endSession();
      session->waitTillFinished();
    }
    ASSERT_EQ(events_.completions.size(), 1u);
    EXPECT_EQ(events_.completions[0].code, 100);
  }
}

}  // namespace
}  // namespace sessiontest
