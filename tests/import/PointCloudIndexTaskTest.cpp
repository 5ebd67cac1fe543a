// The index task on its own: a scan without a progress record fails at once
// instead of waiting for one, failures and exceptions of the indexer become
// the task's outcome, and a cancel of a task that never started ends it
// with 102 at once.
#include <gtest/gtest.h>

#include <future>
#include <new>
#include <optional>

#include "StreamImportSupport.h"

namespace streamtest {
namespace {

using Data::QvPointCloudIndexTask;

struct Scripted : ImportExport::PointCloudIndexerInterface {
  explicit Scripted(std::function<QvCode()> f) : answer(std::move(f)) {}
  QvCode index() override { return answer(); }
  void cancel() override {}
  std::function<QvCode()> answer;
};

// Queues whose thread is stuck in a task: kept for the life of the process,
// as releasing one would wait for that thread.
std::vector<std::shared_ptr<Dispatch::QvTaskQueue>>& abandoned =
    *new std::vector<std::shared_ptr<Dispatch::QvTaskQueue>>;

struct TaskFixture {
  std::shared_ptr<ImportExport::ImportStatusManager> status = std::make_shared<ImportExport::ImportStatusManager>();
  std::shared_ptr<ImportExport::ConvertProgressManager> progress =
      std::make_shared<ImportExport::ConvertProgressManager>();
  std::shared_ptr<QvPointCloudIndexTask::ScanMap> scans = std::make_shared<QvPointCloudIndexTask::ScanMap>();
  std::shared_ptr<Dispatch::QvTaskQueue> queue = Dispatch::QvTaskQueue::createQueue(0, 5);

  void addScan(const std::wstring& name, bool withProgressRecord) {
    status->getOrCreateImportData(name);
    status->addImportStatus(name, Foundation::QV_SUCCESS);
    ImportExport::ScanImportData entry;
    entry.scanName = name;
    (*scans)[name] = entry;
    if (withProgressRecord) progress->addScans({entry}, L"/nowhere");
  }

  // Runs a task with the given indexer and answers its outcome, or nothing
  // when the task has not ended within kHangLimit (its queue is then
  // abandoned).
  std::optional<QvCode> run(std::function<QvCode()> indexer, int* doneCalls = nullptr) {
    auto outcome = std::make_shared<std::promise<QvCode>>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    std::future<QvCode> ended = outcome->get_future();
    auto task = std::make_shared<QvPointCloudIndexTask>(
        status, progress, nullptr, scans,
        [outcome, calls](QvCode c) {
          if (++*calls == 1) outcome->set_value(c);
        },
        [indexer](auto, const auto&, auto) { return std::make_unique<Scripted>(indexer); });
    queue->addTask(task);
    if (ended.wait_for(kHangLimit) != std::future_status::ready) {
      abandoned.push_back(queue);
      return std::nullopt;
    }
    task->waitTillFinished();
    EXPECT_TRUE(task->isOutcomeDecided());
    if (doneCalls) *doneCalls = calls->load();
    return ended.get();
  }
};

TEST(PointCloudIndexTask, AScanWithoutAProgressRecordFailsAtOnce) {
  TaskFixture f;
  f.addScan(L"Orphan", false);
  auto indexed = std::make_shared<std::atomic<bool>>(false);
  const std::optional<QvCode> outcome = f.run([indexed] {
    *indexed = true;
    return QvCode(100);
  });
  ASSERT_TRUE(outcome) << "the task is still waiting for a progress record";
  EXPECT_EQ(*outcome, 101);
  EXPECT_FALSE(*indexed);
  EXPECT_EQ(f.status->getImportStatus(L"Orphan"), 101);
}

TEST(PointCloudIndexTask, TheIndexersFailuresBecomeTheOutcome) {
  struct Case {
    const char* what;
    std::function<QvCode()> indexer;
    int outcome;
  };
  const Case cases[] = {
      {"success", [] { return QvCode(100); }, 100},
      {"a failure code", [] { return QvCode(100013); }, 101},
      {"out of memory", []() -> QvCode { throw std::bad_alloc(); }, 100013},
      {"another exception", []() -> QvCode { throw std::runtime_error("disk"); }, 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TaskFixture f;
    f.addScan(L"S", true);
    int calls = 0;
    const std::optional<QvCode> outcome = f.run(c.indexer, &calls);
    ASSERT_TRUE(outcome) << "the task has not ended";
    EXPECT_EQ(*outcome, c.outcome);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(f.status->getImportStatus(L"S"), c.outcome);
  }
}

TEST(PointCloudIndexTask, ACancelledTaskThatNeverStartedEndsWith102WithoutIndexing) {
  TaskFixture f;
  f.addScan(L"S", true);
  bool indexed = false;
  std::promise<QvCode> outcome;
  auto task = std::make_shared<QvPointCloudIndexTask>(
      f.status, f.progress, nullptr, f.scans, [&](QvCode c) { outcome.set_value(c); },
      [&](auto, const auto&, auto) {
        indexed = true;
        return std::make_unique<Scripted>([] { return QvCode(100); });
      });
  EXPECT_TRUE(task->requestCancel());
  f.queue->addTask(task);
  task->waitTillFinished();
  EXPECT_EQ(outcome.get_future().get(), 102);
  EXPECT_FALSE(indexed);
  EXPECT_FALSE(task->requestCancel());
}

}  // namespace
}  // namespace streamtest
