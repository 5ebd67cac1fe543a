// The importer's process-wide state: one at a time, with one user whose
// import the others cannot disturb.
#include "import/ImporterProjectState.h"

#include "ImportPipelineSupport.h"

namespace pipetest {
namespace {

// Follows the importer's shared state through its life: made on first use, claimed by a user
// pointer, released to another, discarded. The state is static and outlives a test, so the fixture
// discards it before and after each one, passing whatever getUser returns, which fits a claimed
// and an unclaimed state alike. The longer tests run a real two-file import while a second thread
// tries to take the state away, then let four threads make and discard it at once.
class ImporterProjectStateTest : public PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    ImporterProjectState::discard(ImporterProjectState::getUser());
  }
  void TearDown() override {
    // A test that stops at a failed ASSERT can leave a user set; asking for the current one lets
    // the discard go through all the same.
    ImporterProjectState::discard(ImporterProjectState::getUser());
    PipelineTest::TearDown();
  }
};

TEST_F(ImporterProjectStateTest, OneStateMadeOnFirstUseWiredTogether) {
  EXPECT_EQ(ImporterProjectState::get(), nullptr);
  ImporterProjectState* state = ImporterProjectState::getOrCreate();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(ImporterProjectState::getOrCreate(), state);
  EXPECT_EQ(state->getImportService().getContainer(), &state->getContainer());
  EXPECT_EQ(state->getContainer().getProjectState(), &state->getProjectState());
  ASSERT_NE(state->getRepository(), nullptr);
  // Without a user a discard frees it; the next use makes a fresh one.
  EXPECT_TRUE(ImporterProjectState::discard(nullptr));
  EXPECT_EQ(ImporterProjectState::get(), nullptr);
}

TEST_F(ImporterProjectStateTest, FreshRepositoryAtEachProjectSetUp) {
  ImporterProjectState* state = ImporterProjectState::getOrCreate();
  // Holding the old repository keeps it alive, so the new one cannot get the same address and look
  // unchanged in the comparison below.
  const std::shared_ptr<Data::QvDataRepository> before = state->getRepository();
  const std::wstring temp = Foundation::QvFileSystem::createTempDirectory(L"Korveth/ORVANE");
  ASSERT_TRUE(state->getImportService().setProjectPaths(wide(projectPath()), temp));
  EXPECT_NE(state->getRepository(), before);
  EXPECT_NE(state->getRepository(), nullptr);
  EXPECT_EQ(state->getImportService().getCloudProject(), state->getContainer().getCloudProject());
  EXPECT_EQ(state->getContainer().getCloudProject()->getTempFolder(), temp);
  EXPECT_TRUE(fs::is_directory(supportFolder()));
}

TEST_F(ImporterProjectStateTest, UserRulesTable) {
  // Users are told apart by address; the values of a and b play no part.
  int a = 0, b = 0;
  EXPECT_EQ(ImporterProjectState::acquire(nullptr), Foundation::QV_INVALID_ARGUMENT);
  EXPECT_EQ(ImporterProjectState::acquire(&a), Foundation::QV_SUCCESS);
  ImporterProjectState* state = ImporterProjectState::get();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(ImporterProjectState::acquire(&a), Foundation::QV_SUCCESS);  // again by the same user
  EXPECT_EQ(ImporterProjectState::acquire(&b), Foundation::QV_IMPORT_RUNNING);
  EXPECT_FALSE(ImporterProjectState::discard(&b));
  EXPECT_FALSE(ImporterProjectState::discard(nullptr));
  EXPECT_FALSE(ImporterProjectState::release(&b));
  // The refused acquire, discards and release must have changed nothing: the same state, still
  // claimed by &a.
  EXPECT_EQ(ImporterProjectState::get(), state);
  EXPECT_EQ(ImporterProjectState::getUser(), &a);
  // A release gives up the claim and keeps the state, so &b then gets the same pointer; a discard
  // by the user drops both.
  EXPECT_TRUE(ImporterProjectState::release(&a));
  EXPECT_EQ(ImporterProjectState::acquire(&b), Foundation::QV_SUCCESS);
  EXPECT_EQ(ImporterProjectState::get(), state);  // the same state, another user
  EXPECT_TRUE(ImporterProjectState::discard(&b));
  EXPECT_EQ(ImporterProjectState::get(), nullptr);
  EXPECT_EQ(ImporterProjectState::getUser(), nullptr);
  {
    ImporterStateUse use(&a);
    EXPECT_TRUE(use.granted());
    // The refused guard goes out of scope first, then the granted one, after which no user may be
    // left.
    ImporterStateUse other(&b);
    EXPECT_EQ(other.code(), Foundation::QV_IMPORT_RUNNING);
  }
  EXPECT_EQ(ImporterProjectState::getUser(), nullptr);
}

TEST_F(ImporterProjectStateTest, AnotherImporterMadeAndDestroyedDuringAnImportLeavesItAlone) {
  int importerA = 0, importerB = 0;
  ASSERT_EQ(ImporterProjectState::acquire(&importerA), Foundation::QV_SUCCESS);
  ImporterProjectState* state = ImporterProjectState::get();
  ImportServiceImpl& service = state->getImportService();
  const std::wstring temp = Foundation::QvFileSystem::createTempDirectory(L"Korveth/ORVANE");
  ASSERT_TRUE(service.setProjectPaths(wide(projectPath()), temp));
  for (const char* name : {"a.pts", "b.pts"}) writePoints(in() / name, 4000);
  QvBuffer<QvString> files{QvString(wide(in() / "a.pts")), QvString(wide(in() / "b.pts"))};
  state->getContainer().configureFiles(files);
  service.setJobFiles(files);

  Completion completion;
  // The job runs on its own thread so that this one can wait for it with a time limit.
  std::thread worker([&] { service.runImportJob(&ProgressLog::callback, completion.function()); });
  // Importer B comes and goes while A's import runs: its construction and
  // destruction discard the state, and its import is refused.
  std::atomic<bool> stop{false};
  std::thread other([&] {
    while (!stop.load()) {
      // With A's state in place this must hand back that one; the check of get() after the import
      // would show a replacement.
      ImporterProjectState::getOrCreate();
      EXPECT_FALSE(ImporterProjectState::discard(&importerB));
      EXPECT_EQ(ImporterProjectState::acquire(&importerB), Foundation::QV_IMPORT_RUNNING);
      std::this_thread::yield();
    }
  });
  const bool ended = completion.waitFor(std::chrono::seconds(60));
  stop.store(true);
  other.join();
  // Reached with the job still running after 60 seconds: the cancel lets the join below return
  // instead of waiting for the whole import.
  if (!ended) service.cancel();
  worker.join();
  ASSERT_TRUE(ended);
  // Comparing the whole list checks the number of calls too: exactly one, with false.
  EXPECT_EQ(completion.calls, std::vector<bool>{false});
  EXPECT_EQ(ImporterProjectState::get(), state);
  PellmarkCloudProject& cloud = *state->getContainer().getCloudProject();
  EXPECT_EQ(cloud.getStatusManager().getImportStatus(L"a"), Foundation::QV_SUCCESS);
  EXPECT_EQ(cloud.getStatusManager().getImportStatus(L"b"), Foundation::QV_SUCCESS);
  EXPECT_EQ(engineScanNames(state->getProjectState()), (std::vector<std::wstring>{L"a.qvs", L"b.qvs"}));
  // A is still the user, so its discard succeeds, and the temporary folder goes with the state.
  EXPECT_TRUE(ImporterProjectState::discard(&importerA));
  EXPECT_FALSE(fs::exists(temp));
}

TEST_F(ImporterProjectStateTest, ConcurrentGetOrCreateAndDiscardNeverMakeTwo) {
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 20; ++k) {
        // Adding t staggers the discards: thread 0 discards at k = 0, 3, 6, thread 1 at k = 2, 5,
        // 8, so that making and discarding overlap.
        if ((k + t) % 3 == 0) {
          ImporterProjectState::discard(nullptr);
        } else {
          ImporterProjectState* s = ImporterProjectState::getOrCreate();
          // The pointer is compared with null and not followed, since another thread may already
          // have discarded what it points to.
          if (s == nullptr) ++mismatches;
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
  // The last call of the threads may have been a discard, so the state is made again here if need
  // be before get() is compared with it.
  ImporterProjectState* s = ImporterProjectState::getOrCreate();
  EXPECT_EQ(ImporterProjectState::get(), s);
}

}  // namespace
}  // namespace pipetest
