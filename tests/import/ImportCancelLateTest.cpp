// A cancel that comes late in an import: after scans were converted but
// before the run saw their end, and while the imported project is saved.
// Whatever the moment, the statuses the host gets and the saved project
// agree: a scan reported imported is in the project, and the project holds
// no scan reported otherwise.
#include <set>

#include "import/ImporterProjectState.h"
#include "import/QvProjectImporterImpl.h"
#include "ImporterTestSupport.h"
#include "ImportPipelineSupport.h"
#include "QvProjectImporter.h"

namespace pipetest {
namespace {

using Data::QvImportFilesSettings;
using Data::QvProjectImporter;
using Data::QvScanImportStatus;
using std::chrono::seconds;

// What the completion callback saw.
struct Outcome {
  std::mutex mutex;
  std::condition_variable done;
  int calls = 0;
  int code = 0;
  std::map<std::wstring, int> statuses;

  static Outcome& instance() {
    static Outcome outcome;
    return outcome;
  }
  static void callback(QvCode code, const QvBuffer<QvScanImportStatus>& statuses) {
    Outcome& o = instance();
    {
      std::lock_guard<std::mutex> lock(o.mutex);
      ++o.calls;
      o.code = int(code);
      o.statuses.clear();
      for (const QvScanImportStatus& s : statuses) o.statuses[s.name.str()] = int(s.result);
    }
    o.done.notify_all();
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex);
    calls = 0;
    code = 0;
    statuses.clear();
  }
};

class ImportCancelLateTest : public CopyingImportTest {
 protected:
  ImportCancelLateTest() : CopyingImportTest({"a", "b"}) {}
  void SetUp() override {
    CopyingImportTest::SetUp();
    Outcome::instance().clear();
  }
  void TearDown() override {
    Outcome::instance().clear();
    CopyingImportTest::TearDown();
  }

  // Every later import of the process converts with CopyingConverter.
  void useCopyingConverter(size_t pauseAfter, std::function<void()> converted) {
    CopyingConverter::Options options;
    options.pauseAfter = pauseAfter;
    options.converted = std::move(converted);
    CopyingImportTest::useCopyingConverter(std::move(options));
  }

  // The statuses of the completion against the project on disk.
  void expectStatusesMatchTheProject() const {
    Outcome& o = Outcome::instance();
    std::set<std::wstring> imported;
    for (const auto& [name, code] : o.statuses)
      if (code == Foundation::QV_SUCCESS) imported.insert(name);
    EXPECT_EQ(savedScans(), imported) << "the scans reported imported are not the scans saved";
  }
};

// The cancel comes from another thread while the converter is held after
// scan `pauseAfter`; the converter goes on once the importer has taken the
// cancel (the run loop then ends without seeing the conversion's end).
struct LateCancel {
  QvProjectImporter& importer;
  std::mutex mutex;
  std::condition_variable changed;
  bool reached = false;
  std::thread canceller;

  explicit LateCancel(QvProjectImporter& i) : importer(i) {}
  ~LateCancel() {
    if (canceller.joinable()) canceller.join();
  }
  // On the converter's thread.
  void converted() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      reached = true;
    }
    changed.notify_all();
    ImportExport::ImporterProjectState* state = ImportExport::ImporterProjectState::get();
    for (int k = 0; k < 30000 && state != nullptr && !state->getImportService().isCancelRequested(); ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void cancelWhenReached() {
    canceller = std::thread([this] {
      {
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, seconds(60), [&] { return reached; })) return;
      }
      importer.cancel();
    });
  }
};

TEST_F(ImportCancelLateTest, ACancelAfterScansWereConvertedKeepsThemAndReportsWhatWasSaved) {
  struct Case {
    const char* what;
    size_t pauseAfter;
    int code;
    std::map<std::wstring, int> statuses;
  };
  const std::vector<Case> cases = {
      // Every scan was converted before the cancel: it has nothing left to
      // stop, and the import ends with its true result.
      {"after the last scan", 1, 100, {{L"a", 100}, {L"b", 100}}},
      // The first scan is complete and kept; the second is never started.
      {"after the first scan", 0, 102, {{L"a", 100}, {L"b", 102}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome::instance().clear();
    fs::remove(projectFile());
    fs::remove_all(supportFolder());
    {
      QvProjectImporter importer(QvString(target().wstring()));
      LateCancel late(importer);
      useCopyingConverter(c.pauseAfter, [&late] { late.converted(); });
      late.cancelWhenReached();
      importer.importFiles(inputs(), QvImportFilesSettings(), &ProgressLog::callback, &Outcome::callback);
      late.canceller.join();
      importer.waitTillFinished();
    }
    Outcome& o = Outcome::instance();
    ASSERT_EQ(o.calls, 1);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.statuses, c.statuses);
    expectStatusesMatchTheProject();
    // No scan file is left in the support folder for a scan the project
    // does not hold.
    const std::set<std::wstring> saved = savedScans();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(supportFolder(), ec))
      if (entry.path().extension() == ".qvs")
        EXPECT_TRUE(saved.count(entry.path().stem().wstring())) << "left behind: " << entry.path();
    EXPECT_TRUE(temporaryLeftovers().empty());
  }
}

// A cancel that comes once the conversion has ended, while the save of the
// imported project waits for another save to finish: the save goes on and
// the import reports its true result.
TEST_F(ImportCancelLateTest, ACancelDuringTheSaveLetsTheSaveFinish) {
  QvProjectImporter importer(QvString(target().wstring()));
  useCopyingConverter(1, {});
  Foundation::QvMutex& saveLock = QvProjectData::getSaveLock();
  ASSERT_TRUE(saveLock.tryLock());
  std::mutex mutex;
  std::condition_variable changed;
  bool ended = false;
  ProgressLog::instance().hook = [&](const QvIOStatus& status) {
    if (status.getIOState() != QvIOStatus::STATE_FINISHED) return;
    std::lock_guard<std::mutex> lock(mutex);
    ended = true;
    changed.notify_all();
  };
  importer.importFiles(inputs(), QvImportFilesSettings(), &ProgressLog::callback, &Outcome::callback);
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, seconds(60), [&] { return ended; }));
  }
  std::thread canceller([&] { importer.cancel(); });
  // The save cannot have written anything while the lock is held.
  EXPECT_EQ(Outcome::instance().calls, 0);
  saveLock.unlock();
  canceller.join();
  importer.waitTillFinished();
  Outcome& o = Outcome::instance();
  ASSERT_EQ(o.calls, 1);
  EXPECT_EQ(o.code, 100);
  EXPECT_EQ(o.statuses, (std::map<std::wstring, int>{{L"a", 100}, {L"b", 100}}));
  EXPECT_EQ(savedScans(), (std::set<std::wstring>{L"a", L"b"}));
  EXPECT_TRUE(temporaryLeftovers().empty());
}

}  // namespace
}  // namespace pipetest
