// Cancels that race the end of an import: the completion, the save and the
// discard of the shared state that follows it; and a host completion that
// allocates heavily once the run is over. Each import here is short (its
// converter copies a ready scan file and the pipeline finds it finished at
// once), so that many of them fit in a run and the cancels land in every
// phase. The sanitizer build is what sees a use after free or a double free;
// every build checks that each import is reported exactly once and that its
// statuses agree with the project it saved.
#include <cstring>
#include <random>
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
using std::chrono::microseconds;
using std::chrono::steady_clock;

// What the completion callbacks saw.
struct Calls {
  std::mutex mutex;
  int count = 0;
  int code = 0;
  std::map<std::wstring, int> statuses;
  // Set inside the callback: whether the shared state of the import was
  // still there when the host heard of the end.
  bool stateAlive = false;
  // Memory the callback takes and writes, so that what the import freed is
  // handed out again while its callback runs.
  bool allocate = false;
  size_t allocated = 0;

  static Calls& instance() {
    static Calls calls;
    return calls;
  }
  static void callback(QvCode code, const QvBuffer<QvScanImportStatus>& statuses) {
    Calls& c = instance();
    bool allocate = false;
    {
      std::lock_guard<std::mutex> lock(c.mutex);
      ++c.count;
      c.code = int(code);
      c.statuses.clear();
      for (const QvScanImportStatus& s : statuses) c.statuses[s.name.str()] = int(s.result);
      c.stateAlive = ImportExport::ImporterProjectState::get() != nullptr;
      allocate = c.allocate;
    }
    if (!allocate) return;
    // Many blocks of the sizes the import's objects have, written through.
    std::vector<std::unique_ptr<char[]>> blocks;
    size_t total = 0;
    for (size_t k = 0; k < 4096; ++k) {
      const size_t size = size_t(16) << (k % 12);
      blocks.emplace_back(new char[size]);
      std::memset(blocks.back().get(), int(k & 0xFF), size);
      total += size;
    }
    std::lock_guard<std::mutex> lock(c.mutex);
    c.allocated = total;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex);
    count = 0;
    code = 0;
    statuses.clear();
    stateAlive = false;
    allocated = 0;
  }
};

class ImportCancelRaceTest : public CopyingImportTest {
 protected:
  ImportCancelRaceTest() : CopyingImportTest({"a", "b", "c"}) {}
  void SetUp() override {
    CopyingImportTest::SetUp();
    Calls::instance().clear();
    Calls::instance().allocate = false;
  }
  void TearDown() override {
    Calls::instance().clear();
    Calls::instance().allocate = false;
    CopyingImportTest::TearDown();
  }

  // The pipeline finds each conversion finished at once, and makes no
  // previews.
  void useCopyingConverter() {
    CopyingConverter::Options options;
    options.answerWhenDone = true;
    CopyingImportTest::useCopyingConverter(std::move(options), false);
  }
};

TEST_F(ImportCancelRaceTest, CancelsAtEveryMomentOfShortImportsEndEachOnce) {
  // One import uncancelled, to scale the moments of the cancels to it.
  steady_clock::duration span{};
  {
    QvProjectImporter importer(QvString(target().wstring()));
    useCopyingConverter();
    const auto start = steady_clock::now();
    importer.importFiles(inputs(), QvImportFilesSettings(), &ProgressLog::callback, &Calls::callback);
    importer.waitTillFinished();
    span = steady_clock::now() - start;
    ASSERT_EQ(Calls::instance().count, 1);
    ASSERT_EQ(Calls::instance().code, 100);
    ASSERT_EQ(savedScans(), (std::set<std::wstring>{L"a", L"b", L"c"}));
  }
  const auto spanUs = std::max<int64_t>(1, std::chrono::duration_cast<microseconds>(span).count());
  std::mt19937 random(31);
  std::map<int, int> seen;
  constexpr int kImports = 30;
  for (int run = 0; run < kImports; ++run) {
    SCOPED_TRACE("import " + std::to_string(run));
    Calls::instance().clear();
    fs::remove(projectFile());
    fs::remove_all(supportFolder());
    // From just before the import to just after its end.
    const auto pause = microseconds(std::uniform_int_distribution<int64_t>(0, spanUs + spanUs / 4)(random));
    {
      QvProjectImporter importer(QvString(target().wstring()));
      useCopyingConverter();
      switch (run % 3) {
        case 0: {
          // From another thread, racing the preparation, the run, the
          // completion or the discard of the state.
          std::thread canceller([&] {
            std::this_thread::sleep_for(pause);
            importer.cancel();
          });
          importer.importFiles(inputs(), QvImportFilesSettings(), &ProgressLog::callback, &Calls::callback);
          canceller.join();
          importer.waitTillFinished();
          break;
        }
        case 1:
          // Two threads cancel at once.
          importer.importFiles(inputs(), QvImportFilesSettings(), &ProgressLog::callback, &Calls::callback);
          {
            std::thread first([&] {
              std::this_thread::sleep_for(pause);
              importer.cancel();
            });
            std::this_thread::sleep_for(pause);
            importer.cancel();
            first.join();
          }
          break;
        default:
          // The destructor, at some moment of the import.
          importer.importFiles(inputs(), QvImportFilesSettings(), &ProgressLog::callback, &Calls::callback);
          std::this_thread::sleep_for(pause);
          break;
      }
    }
    Calls& c = Calls::instance();
    ASSERT_EQ(c.count, 1);
    ++seen[c.code];
    EXPECT_TRUE(c.code == 100 || c.code == 102 || c.code == 100013) << c.code;
    EXPECT_FALSE(c.stateAlive) << "the host heard of the end while the import's state was still there";
    EXPECT_EQ(ImportExport::ImporterProjectState::get(), nullptr);
    // What the host was told is what the project holds.
    std::set<std::wstring> imported;
    for (const auto& [name, code] : c.statuses)
      if (code == Foundation::QV_SUCCESS) imported.insert(name);
    EXPECT_EQ(savedScans(), imported);
    EXPECT_TRUE(temporaryLeftovers().empty());
  }
  std::string spread;
  for (const auto& [code, count] : seen) spread += std::to_string(code) + ": " + std::to_string(count) + " ";
  RecordProperty("outcomes", spread);
}

TEST_F(ImportCancelRaceTest, ACompletionThatAllocatesHeavilyRunsOnceTheRunIsOver) {
  Calls::instance().allocate = true;
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    Calls::instance().clear();
    fs::remove(projectFile());
    QvProjectImporter importer(QvString(target().wstring()));
    useCopyingConverter();
    QvBuffer<QvScanImportStatus> statuses;
    importer.importFiles(inputs(), QvImportFilesSettings(), &ProgressLog::callback, &Calls::callback);
    importer.waitTillFinished();
    Calls& c = Calls::instance();
    ASSERT_EQ(c.count, 1);
    EXPECT_EQ(c.code, 100);
    EXPECT_GT(c.allocated, 0u);
    // The service that ran the import, its container and its project
    // state were freed before the callback: nothing of the run was still
    // on the stack to use them.
    EXPECT_FALSE(c.stateAlive);
    EXPECT_EQ(savedScans(), (std::set<std::wstring>{L"a", L"b", L"c"}));
  }
}

TEST_F(ImportCancelRaceTest, ACancelWhileIdleMakesNoState) {
  QvProjectImporter importer(QvString(target().wstring()));
  ASSERT_EQ(ImportExport::ImporterProjectState::get(), nullptr);
  importer.cancel();
  EXPECT_EQ(ImportExport::ImporterProjectState::get(), nullptr);
  // After an import too.
  useCopyingConverter();
  importer.importFiles(inputs(), QvImportFilesSettings(), nullptr, &Calls::callback);
  importer.waitTillFinished();
  importer.cancel();
  EXPECT_EQ(ImportExport::ImporterProjectState::get(), nullptr);
  EXPECT_EQ(Calls::instance().count, 1);
}

}  // namespace
}  // namespace pipetest
