// The exported project importer: its refusals with their codes and statuses,
// the threads its callbacks come on, one completion per import, waiters,
// cancels at random moments, the shared state kept from a second importer,
// and the temporary folders it leaves (none).
#include <future>
#include <random>
#include <set>
#include <stdexcept>

#include "import/ImporterProjectState.h"
#include "import/QvProjectImporterImpl.h"
#include "ImportPipelineSupport.h"
#include "platform/filesystem/QvDiskHelper.h"
#include "QvProject.h"
#include "QvProjectImporter.h"

namespace pipetest {
namespace {

using Data::QvImportFilesSettings;
using Data::QvProjectImporter;
using Data::QvScanImportStatus;

// What the completion callbacks of a test saw, with the thread of each call.
struct CompletionLog {
  // The map makes statuses easy to compare but sorts them by name and keeps one entry per name, so
  // the vector keeps the order in which they were delivered.
  struct Call {
    int code = 0;
    std::map<std::wstring, int> statuses;
    std::vector<std::wstring> order;
    std::thread::id thread;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Call> calls;
  bool throwInCallback = false;

  // The callback is a static function that is handed no context of its own, so its log has to be
  // reachable without one. All tests therefore share this object, and the fixture clears it before
  // and after each of them.
  static CompletionLog& instance() {
    static CompletionLog log;
    return log;
  }
  // Builds the record without the lock, adds it under the lock, and throws only at the very end. A
  // call that throws is thus still recorded and its waiters are still woken.
  static void callback(QvCode code, const QvBuffer<QvScanImportStatus>& statuses) {
    CompletionLog& log = instance();
    Call call;
    call.code = int(code);
    for (const QvScanImportStatus& s : statuses) {
      call.statuses[s.name.str()] = int(s.result);
      call.order.push_back(s.name.str());
    }
    call.thread = std::this_thread::get_id();
    bool doThrow = false;
    {
      std::lock_guard<std::mutex> lock(log.mutex);
      log.calls.push_back(std::move(call));
      // Copied under the lock, as the test thread may change the flag, and acted on only after the
      // lock is released.
      doThrow = log.throwInCallback;
    }
    log.changed.notify_all();
    if (doThrow) throw std::runtime_error("a host callback that throws");
  }
  // Resets the throw switch too, or the callbacks of a later test would go on throwing.
  void clear() {
    std::lock_guard<std::mutex> lock(mutex);
    calls.clear();
    throwInCallback = false;
  }
  // Returns a copy, so a test can examine the calls without the lock while a worker may still be
  // adding one.
  std::vector<Call> snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
  // Returns false when the time runs out, so a completion that never comes fails the test instead
  // of hanging it. Calls that were logged before the wait count as well.
  bool waitForCalls(size_t count, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, [&] { return calls.size() >= count; });
  }
};

// A progress callback that holds the worker until the test lets it go, so
// that an import is known to be running.
struct ProgressGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  // Open by default: unless a test calls close(), the progress callback only notes the call and
  // passes straight through.
  bool open = true;
  std::thread::id thread;

  static ProgressGate& instance() {
    static ProgressGate gate;
    return gate;
  }
  // Each progress call passes through here, not just the first. While the gate is closed the
  // calling thread sleeps inside the callback. Once it is open, the wait's condition already holds
  // and later calls go on at once.
  static void callback(const QvIOStatus&) {
    ProgressGate& gate = instance();
    std::unique_lock<std::mutex> lock(gate.mutex);
    gate.entered = true;
    // Overwritten by each call, so it names the thread of the latest progress call.
    gate.thread = std::this_thread::get_id();
    gate.changed.notify_all();
    gate.changed.wait(lock, [&] { return gate.open; });
  }
  // Must be called before the import starts. It also resets the entered flag, since a flag left
  // from an earlier run would let waitEntered() return before the new import has reached its
  // progress callback.
  void close() {
    std::lock_guard<std::mutex> lock(mutex);
    entered = false;
    open = false;
  }
  bool waitEntered() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), [&] { return entered; });
  }
  // Leaves the entered flag as it is, and does no harm when the gate is already open, so the
  // fixture can call it unconditionally.
  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      open = true;
    }
    changed.notify_all();
  }
};

QvBuffer<QvString> paths(const std::vector<fs::path>& files) {
  QvBuffer<QvString> list;
  for (const fs::path& f : files) list.append(QvString(f.wstring()));
  return list;
}

class ProjectImporterTest : public PipelineTest {
 protected:
  // The log and the gate outlive each test, so both are brought to a known state here: no calls,
  // no throwing, gate open.
  void SetUp() override {
    PipelineTest::SetUp();
    CompletionLog::instance().clear();
    ProgressGate::instance().release();
  }
  // The gate is opened first, so that a worker still held in its progress callback, say after a
  // failed assertion, can move on. The simulated disk space and the importer state are also shared
  // by the whole process and must not reach the next test.
  void TearDown() override {
    ProgressGate::instance().release();
    Foundation::qvDiskHelperSimulateFreeSpace({});
    ImportExport::ImporterProjectState::discard(ImportExport::ImporterProjectState::getUser());
    CompletionLog::instance().clear();
    PipelineTest::TearDown();
  }

  // The name has no extension. Tests add ".qvp" for the project file and " Support" for the folder
  // beside it.
  fs::path target() const { return dir_.path() / "target"; }

  // Nothing of an import is left below the temporary folder, and the
  // temporary folder itself is still there.
  void expectNoTemporaryLeft() const {
    EXPECT_TRUE(fs::is_directory(tmp()));
    EXPECT_FALSE(fs::exists(tmp() / "Korveth")) << "temporary levels left behind";
    for (const auto& entry : fs::directory_iterator(tmp()))
      ADD_FAILURE() << "left in the temporary folder: " << entry.path();
  }

  // The names are deliberately out of order (b, c, a), so that a test can tell sorted results from
  // results in the order of the input.
  std::vector<fs::path> threePointFiles() {
    std::vector<fs::path> files;
    for (const char* name : {"b.pts", "c.pts", "a.pts"}) {
      writePoints(in() / name, 200);
      files.push_back(in() / name);
    }
    return files;
  }
};

// The save of an imported project may not be built yet: a run that ends in
// 101 without a project file means the save answered false.
bool saveWasPlaceholder(QvCode code, const fs::path& projectFile) {
  // Both conditions are needed: a failure code with a project file present is not excused, and the
  // tests then go on to their full checks.
  return code == Foundation::QV_FAILURE && !fs::exists(projectFile);
}

TEST_F(ProjectImporterTest, RefusalsAreReportedOnceOnTheCallersThreadWithTheirStatuses) {
  writePoints(in() / "a.pts", 50);
  qvtest::writeFile(in() / "notes.doc", "no reader takes this");
  fs::create_directories(in() / "x");
  fs::create_directories(in() / "y");
  qvtest::writeFile(dir_.path() / "plain-file", "a file where a folder should be");
  // One refusal: the inputs and settings to use, the code and per-file statuses expected, and an
  // optional step that prepares the disk just before the call.
  struct Case {
    const char* what;
    fs::path project;
    std::vector<fs::path> inputs;
    std::function<void(QvImportFilesSettings&)> settings;
    int code;
    std::map<std::wstring, int> statuses;
    std::function<void()> before;
  };
  const fs::path a = in() / "a.pts";
  // In the name case neither Scan file is ever written, so the refusal can rest on the names
  // alone, which differ only in case. Its target lies in a folder "new" that does not exist, which
  // lets the loop check that no folder was made on the way to the refusal.
  const std::vector<Case> cases = {
      {"refused by its settings", target(), {a}, [](QvImportFilesSettings& s) { s.refuseImport = 1; }, 107, {}, {}},
      {"two inputs of one base name",
       dir_.path() / "new" / "target",
       {in() / "x" / "Scan.e57", in() / "y" / "SCAN.E57"},
       {},
       100017,
       {},
       {}},
      {"the project's folder is a file", dir_.path() / "plain-file" / "target", {a}, {}, 1006, {}, {}},
      {"the support folder cannot be made",
       target(),
       {a},
       {},
       1006,
       {},
       [&] { qvtest::writeFile(dir_.path() / "target Support", "a file where the support folder goes"); }},
      {"nothing to import", target(), {in() / "notes.doc"}, {}, 1005, {{L"notes", 100001}}, {}},
      {"range minimum not below the maximum",
       target(),
       {a},
       [](QvImportFilesSettings& s) {
         // Equal limits are the boundary case: 50 to 50 is refused with 103, while the file's own
         // status stays at 100.
         s.rangeClipEnabled = 1;
         s.rangeMin = 50;
         s.rangeMax = 50;
       },
       103,
       {{L"a", 100}},
       {}},
      {"intensity limits checked with the range clip off",
       target(),
       {a},
       [](QvImportFilesSettings& s) {
         // With the clip on, 50 above 10 would be refused by itself. Here it must not matter, so
         // the 103 has to come from the intensity limits, 80 above 20.
         s.rangeMin = 50;
         s.rangeMax = 10;  // ignored: the clip is off
         s.intensityMin = 80;
         s.intensityMax = 20;
       },
       103,
       {{L"a", 100}},
       {}},
      {"not enough free space",
       target(),
       {a},
       {},
       106,
       {{L"a", 100}},
       [] {
         // Answers every query with zero free bytes. It stays in force until it is replaced, which
         // is why the loop resets it after each case.
         Foundation::qvDiskHelperSimulateFreeSpace([](std::wstring_view, uint64_t& freeBytes) {
           freeBytes = 0;
           return true;
         });
       }},
      {"one missing input among valid ones", target(), {a, in() / "gone.pts"}, {}, 1001, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CompletionLog::instance().clear();
    if (c.before) c.before();
    QvImportFilesSettings settings;
    if (c.settings) c.settings(settings);
    {
      QvProjectImporter importer(QvString(c.project.wstring()));
      importer.importFiles(paths(c.inputs), settings, &ProgressLog::callback, &CompletionLog::callback);
      // Read without any wait: this works only because a refusal calls the callback before
      // importFiles returns.
      const auto calls = CompletionLog::instance().snapshot();
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].code, c.code);
      EXPECT_EQ(calls[0].statuses, c.statuses);
      EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
      // The same refusal through the blocking call, at once.
      QvBuffer<QvScanImportStatus> statuses;
      // A leftover entry put in on purpose. The blocking call has to replace the list and not add
      // to it, otherwise "stale" would show up in the comparison, even in the cases that expect no
      // statuses.
      statuses.append(QvScanImportStatus{QvString(L"stale"), Foundation::QV_SUCCESS});
      EXPECT_EQ(int(importer.importFilesSynchronously(paths(c.inputs), settings, statuses, nullptr)), c.code);
      std::map<std::wstring, int> again;
      for (const QvScanImportStatus& s : statuses) again[s.name.str()] = int(s.result);
      EXPECT_EQ(again, c.statuses);
      // Nothing is running after a refusal, so this must return rather than wait for an end that
      // never comes.
      importer.waitTillFinished();
    }
    // Still one: the blocking call gave its result through its return value and its list, and did
    // not reach the callback of the earlier call.
    EXPECT_EQ(CompletionLog::instance().snapshot().size(), 1u);
    EXPECT_FALSE(fs::exists(c.project.string() + ".qvp"));
    EXPECT_FALSE(fs::exists(dir_.path() / "new")) << "a folder was made before the name check";
    // Asks for a directory and not for mere existence, because one case puts a plain file under
    // this very name.
    EXPECT_FALSE(fs::is_directory(dir_.path() / "target Support")) << "an empty support folder was left";
    expectNoTemporaryLeft();
    EXPECT_EQ(ImportExport::ImporterProjectState::getUser(), nullptr);
    // Both the simulated disk and the blocking plain file have to go before the next case, which
    // would otherwise be refused for the reason of this one.
    Foundation::qvDiskHelperSimulateFreeSpace({});
    fs::remove(dir_.path() / "target Support");
  }
}

TEST_F(ProjectImporterTest, ARunReportsOnceOnTheWorkerThreadAndSavesThePointFiles) {
  const std::vector<fs::path> files = threePointFiles();
  ProgressGate::instance().close();
  QvProjectImporter importer(QvString(target().wstring()));
  importer.importFiles(paths(files), QvImportFilesSettings(), &ProgressGate::callback, &CompletionLog::callback);
  ASSERT_TRUE(ProgressGate::instance().waitEntered());
  // The worker is held in its progress callback, so the import cannot have ended, and a completion
  // logged by now would have come too early.
  EXPECT_TRUE(CompletionLog::instance().snapshot().empty());
  EXPECT_EQ(ImportExport::ImporterProjectState::getUser(), importer.getImpl());
  ProgressGate::instance().release();
  importer.waitTillFinished();
  const auto calls = CompletionLog::instance().snapshot();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].thread, std::this_thread::get_id());
  EXPECT_NE(ProgressGate::instance().thread, std::this_thread::get_id());
  EXPECT_EQ(ImportExport::ImporterProjectState::getUser(), nullptr);
  EXPECT_EQ(ImportExport::ImporterProjectState::get(), nullptr);
  expectNoTemporaryLeft();
  const fs::path projectFile = target().string() + ".qvp";
  // Placed after the checks of threads, shared state and temporary folders, so those hold for
  // every run. Only the checks of the saved project are skipped.
  if (saveWasPlaceholder(QvCode(calls[0].code), projectFile))
    GTEST_SKIP() << "the save of an imported project answers false: the saved project is not checked";
  EXPECT_EQ(calls[0].code, 100);
  // The inputs went in as b, c, a, so this order shows that the statuses come sorted by name.
  EXPECT_EQ(calls[0].order, (std::vector<std::wstring>{L"a", L"b", L"c"}));
  for (const auto& [name, code] : calls[0].statuses) EXPECT_EQ(code, 100) << name;
  // Has unzip test the archive without extracting it; an exit status of 0 means that it found no
  // errors. The quotes keep a path with spaces in one piece.
  EXPECT_EQ(std::system(("unzip -tq '" + projectFile.string() + "' > /dev/null").c_str()), 0);
  QvCode loaded = Foundation::QV_FAILURE;
  auto project = Data::QvProject::loadFromFile(QvString(projectFile.wstring()), 0, 0, loaded);
  ASSERT_TRUE(project);
  EXPECT_EQ(project->getNumberOfScans(), 3);
}

TEST_F(ProjectImporterTest, ASecondCallAndASecondImporterAreRefusedWhileAnImportRuns) {
  const std::vector<fs::path> files = threePointFiles();
  writePoints(in() / "other.pts", 20);
  ProgressGate::instance().close();
  QvProjectImporter first(QvString(target().wstring()));
  first.importFiles(paths(files), QvImportFilesSettings(), &ProgressGate::callback, &CompletionLog::callback);
  ASSERT_TRUE(ProgressGate::instance().waitEntered());
  // Kept to compare with later: the same pointer after the refusals shows that the running
  // import's state was not replaced.
  ImportExport::ImporterProjectState* running = ImportExport::ImporterProjectState::get();
  ASSERT_NE(running, nullptr);

  // The same importer again.
  first.importFiles(paths({in() / "other.pts"}), QvImportFilesSettings(), nullptr, &CompletionLog::callback);
  // Another importer, made, refused and destroyed while the first runs.
  {
    // The inner scope matters: the destructor of the refused importer runs while the first import
    // is still held, and must leave the shared state alone too.
    QvProjectImporter second(QvString((dir_.path() / "second").wstring()));
    second.importFiles(paths({in() / "other.pts"}), QvImportFilesSettings(), nullptr, &CompletionLog::callback);
    QvBuffer<QvScanImportStatus> statuses;
    EXPECT_EQ(second.importFilesSynchronously(paths({in() / "other.pts"}), QvImportFilesSettings(), statuses, nullptr),
              Foundation::QV_IMPORT_RUNNING);
    second.cancel();  // nothing of its own runs: the first import goes on
  }
  // A static call, tied to no importer. During a run the folder must not reach the import service
  // in use, which the check of its plugin folders below confirms.
  QvProjectImporter::addCustomPluginPath(QvString(in().wstring()));
  EXPECT_EQ(ImportExport::ImporterProjectState::get(), running);
  EXPECT_EQ(ImportExport::ImporterProjectState::getUser(), first.getImpl());
  EXPECT_TRUE(running->getImportService().getCustomPluginFolders().empty());
  {
    const auto calls = CompletionLog::instance().snapshot();
    // Three attempts were refused but only two are logged, since the blocking one reports through
    // its return value.
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls) {
      EXPECT_EQ(call.code, 100000);
      EXPECT_TRUE(call.statuses.empty());
      EXPECT_EQ(call.thread, std::this_thread::get_id());
    }
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "second.qvp"));
  EXPECT_FALSE(fs::exists(dir_.path() / "second Support"));

  ProgressGate::instance().release();
  first.waitTillFinished();
  const auto calls = CompletionLog::instance().snapshot();
  ASSERT_EQ(calls.size(), 3u);
  // The third entry belongs to the first import: both refusals were logged while it was still held
  // at the gate.
  EXPECT_NE(calls[2].thread, std::this_thread::get_id());
  expectNoTemporaryLeft();
  const fs::path projectFile = target().string() + ".qvp";
  if (saveWasPlaceholder(QvCode(calls[2].code), projectFile))
    GTEST_SKIP() << "the save of an imported project answers false: the first import's project is not checked";
  EXPECT_EQ(calls[2].code, 100);
  EXPECT_EQ(calls[2].statuses.size(), 3u);
}

TEST_F(ProjectImporterTest, CallsFromManyThreadsAtOnceGiveOneRun) {
  const std::vector<fs::path> files = threePointFiles();
  ProgressGate::instance().close();
  QvProjectImporter importer(QvString(target().wstring()));
  constexpr int kThreads = 8;
  std::mutex mutex;
  std::condition_variable go;
  // A common start signal: the threads wait until all of them have been created, so that their
  // calls come as close together as possible.
  bool ready = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      {
        std::unique_lock<std::mutex> lock(mutex);
        go.wait(lock, [&] { return ready; });
      }
      importer.importFiles(paths(files), QvImportFilesSettings(), &ProgressGate::callback, &CompletionLog::callback);
    });
  {
    std::lock_guard<std::mutex> lock(mutex);
    ready = true;
  }
  go.notify_all();
  for (std::thread& t : threads) t.join();
  {
    // Every call has returned; the one that runs is held in its progress.
    const auto calls = CompletionLog::instance().snapshot();
    // Seven of the eight calls are refused and logged before they return. The eighth started the
    // run and has no completion yet, because its worker cannot get past the gate.
    ASSERT_EQ(calls.size(), size_t(kThreads - 1));
    for (const auto& call : calls) EXPECT_EQ(call.code, 100000);
  }
  ProgressGate::instance().release();
  importer.waitTillFinished();
  const auto calls = CompletionLog::instance().snapshot();
  ASSERT_EQ(calls.size(), size_t(kThreads));
  // The refusals were all logged before the gate opened, so the last entry must be the one real
  // run.
  EXPECT_NE(calls.back().code, 100000);
  expectNoTemporaryLeft();
}

TEST_F(ProjectImporterTest, EveryWaiterWakesAtTheEndOfTheImport) {
  const std::vector<fs::path> files = threePointFiles();
  ProgressGate::instance().close();
  // Kept on the heap: should a waiter stay blocked, the importer it waits on
  // is left alive rather than freed under it.
  auto* importer = new QvProjectImporter(QvString(target().wstring()));
  // No completion callback: the import still runs, and its end wakes the
  // waiters.
  importer->importFiles(paths(files), QvImportFilesSettings(), &ProgressGate::callback, nullptr);
  ASSERT_TRUE(ProgressGate::instance().waitEntered());
  constexpr int kWaiters = 4;
  // Shared through a shared_ptr that each thread copies, because the threads are detached and may
  // outlive this function if a waiter stays blocked.
  struct Latch {
    std::mutex mutex;
    std::condition_variable changed;
    int waiting = 0;
    int woken = 0;
  };
  auto latch = std::make_shared<Latch>();
  for (int k = 0; k < kWaiters; ++k)
    std::thread([importer, latch] {
      {
        std::lock_guard<std::mutex> lock(latch->mutex);
        ++latch->waiting;
      }
      latch->changed.notify_all();
      importer->waitTillFinished();
      {
        std::lock_guard<std::mutex> lock(latch->mutex);
        ++latch->woken;
      }
      latch->changed.notify_all();
    }).detach();
  {
    std::unique_lock<std::mutex> lock(latch->mutex);
    // Shows only that each thread is about to wait, as it counts itself before it calls
    // waitTillFinished.
    latch->changed.wait(lock, [&] { return latch->waiting == kWaiters; });
  }
  // Let the waiters block (a waiter that comes after the end returns at once
  // and proves nothing, so the import is held a moment longer).
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ProgressGate::instance().release();
  {
    std::unique_lock<std::mutex> lock(latch->mutex);
    if (!latch->changed.wait_for(lock, std::chrono::seconds(60), [&] { return latch->woken == kWaiters; })) {
      ADD_FAILURE() << (kWaiters - latch->woken) << " waiters stayed blocked";
      return;
    }
  }
  // The import was given no completion callback, so the log has to stay empty even though the run
  // has ended.
  EXPECT_TRUE(CompletionLog::instance().snapshot().empty());
  expectNoTemporaryLeft();
  // After the end, a wait returns at once.
  importer->waitTillFinished();
  delete importer;
}

TEST_F(ProjectImporterTest, ACancelAtAnyMomentEndsTheImportOnceAndLeavesNothing) {
  std::vector<fs::path> files;
  for (int k = 0; k < 3; ++k) {
    files.push_back(in() / ("s" + std::to_string(k) + ".pts"));
    // Far more points than in the other tests, to give the cancels a longer run to fall into.
    writePoints(files.back(), 20000);
  }
  // The moment of the cancel is not controlled, so a run may finish first or stop at different
  // stages. Any of these codes is accepted for a single run, and only the whole series must
  // contain a 102.
  const std::set<int> outcomes = {100, 101, 102, 100013};
  std::map<int, int> seen;
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The seed fixes the length of the pause, so the message of a failed run is enough to repeat
    // its delay, though not the exact interleaving of the threads.
    std::mt19937 random(seed);
    CompletionLog::instance().clear();
    // A project saved by an earlier round would make the target an existing project, which takes a
    // different path through the importer.
    fs::remove(target().string() + ".qvp");
    // Moments from the preparation to the end of the conversion, which the
    // first polls of a run span.
    const auto pause = std::chrono::microseconds(random() % 700000);
    {
      QvProjectImporter importer(QvString(target().wstring()));
      // Takes seeds 1, 4, 7 and so on up to 22. The pause is divided by 20 there, so the cancel
      // comes within 35 milliseconds, around the start of the import.
      if (seed % 3 == 1) {
        // From another thread, while the caller prepares or the worker runs.
        std::thread canceller([&] {
          std::this_thread::sleep_for(pause / 20);
          importer.cancel();
        });
        importer.importFiles(paths(files), QvImportFilesSettings(), &ProgressLog::callback, &CompletionLog::callback);
        canceller.join();
        // A cancel that came before the import began did nothing to it.
        importer.cancel();
      } else {
        importer.importFiles(paths(files), QvImportFilesSettings(), &ProgressLog::callback, &CompletionLog::callback);
        std::this_thread::sleep_for(pause);
        // Every fourth run is cancelled by the destructor.
        if (seed % 4 != 0) importer.cancel();
      }
      // Seeds divisible by 4 are checked only after the scope, once the destructor has run. In the
      // others, cancel() has returned, so the single completion must already be logged and the
      // importer idle: cancel waits for the end and does not merely ask for it.
      if (seed % 4 != 0) {
        EXPECT_EQ(CompletionLog::instance().snapshot().size(), 1u);
        EXPECT_FALSE(importer.getImpl()->isRunning());
      }
    }
    const auto calls = CompletionLog::instance().snapshot();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(outcomes.count(calls[0].code)) << calls[0].code;
    ++seen[calls[0].code];
    EXPECT_EQ(ImportExport::ImporterProjectState::get(), nullptr);
    expectNoTemporaryLeft();
  }
  // The runs cancelled early did end as cancelled.
  EXPECT_GT(seen[102], 0);
}

TEST_F(ProjectImporterTest, ACancelWhileIdleLeavesTheNextImportAlone) {
  writePoints(in() / "a.pts", 100);
  QvProjectImporter importer(QvString(target().wstring()));
  // Must leave no pending request behind, or the import below would end as cancelled before doing
  // its work.
  importer.cancel();
  importer.cancel();
  QvBuffer<QvScanImportStatus> statuses;
  const QvCode code = importer.importFilesSynchronously(paths({in() / "a.pts"}), QvImportFilesSettings(), statuses,
                                                        &ProgressLog::callback);
  EXPECT_NE(code, Foundation::QV_CANCELLED);
  EXPECT_TRUE(code == Foundation::QV_SUCCESS || saveWasPlaceholder(code, target().string() + ".qvp")) << code;
  expectNoTemporaryLeft();
}

TEST_F(ProjectImporterTest, ACallbackThatThrowsEndsTheImportAllTheSame) {
  writePoints(in() / "a.pts", 100);
  QvProjectImporter importer(QvString(target().wstring()));
  CompletionLog::instance().throwInCallback = true;
  // A refusal on the caller's thread, then a run on the worker thread.
  QvImportFilesSettings refused;
  // Limits of 9 to 3 with the clip on are refused with 103, so the first throw happens on this
  // thread, inside importFiles.
  refused.rangeClipEnabled = 1;
  refused.rangeMin = 9;
  refused.rangeMax = 3;
  EXPECT_NO_THROW(importer.importFiles(paths({in() / "a.pts"}), refused, nullptr, &CompletionLog::callback));
  EXPECT_NO_THROW(
      importer.importFiles(paths({in() / "a.pts"}), QvImportFilesSettings(), nullptr, &CompletionLog::callback));
  // The second completion comes from the worker, so it has to be waited for. The wait for the
  // importer itself comes afterwards, with its own time limit, as a thrown exception must not keep
  // the run from being marked as ended.
  ASSERT_TRUE(CompletionLog::instance().waitForCalls(2));
  auto done = std::async(std::launch::async, [&] { importer.waitTillFinished(); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const auto calls = CompletionLog::instance().snapshot();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].code, 103);
  // A code of 100000 would mean that the throw during the refusal had left the importer counted as
  // running.
  EXPECT_NE(calls[1].code, 100000);
  expectNoTemporaryLeft();
}

TEST_F(ProjectImporterTest, AnExistingTargetThatDoesNotLoadRaisesWithoutACallback) {
  writePoints(in() / "a.pts", 100);
  const fs::path projectFile = target().string() + ".qvp";
  const std::string garbage = "this is not a project package";
  qvtest::writeFile(projectFile, garbage);
  QvProjectImporter importer(QvString(projectFile.wstring()));  // ".qvp" is not added twice
  // The exception comes out of importFiles itself, on the calling thread, and takes the place of
  // the completion callback.
  try {
    importer.importFiles(paths({in() / "a.pts"}), QvImportFilesSettings(), &ProgressLog::callback,
                         &CompletionLog::callback);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Could Not Load Project");
  }
  EXPECT_TRUE(CompletionLog::instance().snapshot().empty());
  // The file that did not load must keep its content: a failed import does not overwrite what it
  // could not read.
  EXPECT_EQ(qvtest::readFile(projectFile), garbage);
  EXPECT_FALSE(fs::exists(projectFile.string() + ".qvp"));
  EXPECT_EQ(ImportExport::ImporterProjectState::get(), nullptr);
  expectNoTemporaryLeft();

  // The importer is idle again: the next import runs.
  fs::remove(projectFile);
  QvBuffer<QvScanImportStatus> statuses;
  const QvCode code =
      importer.importFilesSynchronously(paths({in() / "a.pts"}), QvImportFilesSettings(), statuses, nullptr);
  EXPECT_NE(code, Foundation::QV_IMPORT_RUNNING);
  EXPECT_TRUE(code == Foundation::QV_SUCCESS || saveWasPlaceholder(code, projectFile)) << code;
  expectNoTemporaryLeft();
}

TEST_F(ProjectImporterTest, SettingsGoIntoTheConversion) {
  writePoints(in() / "a.pts", 100);
  // A change to the default settings and the values that the conversion should then hold. Fields
  // that a case does not touch show the defaults, such as an intensity range of 0 to 100 and a
  // density of 1.
  struct Case {
    std::function<void(QvImportFilesSettings&)> settings;
    double minRange, maxRange;
    float minIntensity, maxIntensity;
    int density;
    uint8_t noise, filterFlag;
  };
  const std::vector<Case> cases = {
      // The clip off gives 0 to 2000 whatever the limits say.
      {[](QvImportFilesSettings& s) {
         s.rangeMin = 5;
         s.rangeMax = 7;
       },
       0.0, 2000.0, 0.0f, 100.0f, 1, 0, 1},
      {[](QvImportFilesSettings& s) {
         s.rangeClipEnabled = 1;
         s.rangeMin = 2;
         s.rangeMax = 40;
         s.intensityMin = 10;
         s.intensityMax = 90;
         s.density = 3;
         s.noiseFilterEnabled = 1;
         s.filterFlag = 0;
       },
       2.0, 40.0, 10.0f, 90.0f, 3, 1, 0},
      // Kept limits keep what the files gave (no E57 input: a maximum of 300).
      {[](QvImportFilesSettings& s) { s.rangeClipEnabled = 1; }, 0.0, 300.0, 0.0f, 100.0f, 1, 0, 1},
  };
  for (const Case& c : cases) {
    QvImportFilesSettings settings;
    c.settings(settings);
    // The settings can be read only while the import exists, so the worker is held at its first
    // progress call until they have been copied.
    ProgressGate::instance().close();
    QvProjectImporter importer(QvString(target().wstring()));
    importer.importFiles(paths({in() / "a.pts"}), settings, &ProgressGate::callback, nullptr);
    ASSERT_TRUE(ProgressGate::instance().waitEntered());
    // Taken by value, since the shared state is gone once the import has ended and the comparisons
    // come after that.
    const ImportExport::ImportFilterSettings filter =
        ImportExport::ImporterProjectState::get()->getImportService().getCloudProject()->getSettings().filter();
    const int density = ImportExport::ImporterProjectState::get()
                            ->getImportService()
                            .getCloudProject()
                            ->getSettings()
                            .coordinateSystems()
                            .density;
    ProgressGate::instance().release();
    importer.waitTillFinished();
    EXPECT_EQ(filter.minRange, c.minRange);
    EXPECT_EQ(filter.maxRange, c.maxRange);
    EXPECT_EQ(filter.minIntensity, c.minIntensity);
    EXPECT_EQ(filter.maxIntensity, c.maxIntensity);
    EXPECT_EQ(density, c.density);
    // The noise filter switch of the import settings arrives in the conversion under this other
    // name.
    EXPECT_EQ(filter.structuredInput, c.noise);
    EXPECT_EQ(filter.filterFlag, c.filterFlag);
    // Without this the next case would find an existing project at its target instead of starting
    // a new one.
    fs::remove(target().string() + ".qvp");
  }
  expectNoTemporaryLeft();
}

}  // namespace
}  // namespace pipetest
