/*
 * Drives the task queue through its public calls and checks what tasks, waiters and worker threads
 * observe. Function bodies are wrapped as tasks that count their runs, and a gate can hold a
 * worker inside a task, so that states which would otherwise pass in microseconds stay still long
 * enough to check. The gated tests share one order: add the task, wait until it arrives at the
 * gate, check or act, open the gate, then wait for the outcome. Task bodies capture the test's
 * locals by reference, so each body has to end before those locals do.
 */
#include "platform/dispatch/QvTaskQueue.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using Korveth::Nexmora::Dispatch::QV_TASK_CANCELLED;
using Korveth::Nexmora::Dispatch::QV_TASK_FINISHED;
using Korveth::Nexmora::Dispatch::QV_TASK_QUEUED;
using Korveth::Nexmora::Dispatch::QV_TASK_RUNNING;
using Korveth::Nexmora::Dispatch::QvTask;
using Korveth::Nexmora::Dispatch::QvTaskQueue;

namespace {

// Adapts a callable to QvTask. The run counter is atomic because a worker raises it while the test
// thread may read it.
class FunctionTask : public QvTask {
 public:
  explicit FunctionTask(std::function<void()> body) : body_(std::move(body)) {}
  void run() override {
    // Counted before the body is called, so a body that throws still counts as one run.
    ++runs;
    body_();
  }
  std::atomic<int> runs{0};

 private:
  std::function<void()> body_;
};

std::shared_ptr<FunctionTask> makeTask(std::function<void()> body) {
  return std::make_shared<FunctionTask>(std::move(body));
}

// A gate that tasks wait at until the test opens it.
class Gate {
 public:
  // Reports the arrival, then blocks until the gate is open. Testers and tasks share one condition
  // variable, so notify_all is needed: a single wake-up could go to another blocked task instead
  // of the tester. The gate never closes again, so a later pass returns at once.
  void pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  // The arrival count only grows, so this returns at once when n tasks have already arrived.
  void waitArrived(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return arrived_ >= n; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool open_ = false;
};

// On Linux the nice value belongs to a thread, and passing a thread id reads just that one. The
// result is the calling thread's, so a worker's value has to be read from inside a task.
int threadNice() {
  errno = 0;
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

}  // namespace

TEST(QvTaskQueueTest, ASerialQueueRunsTasksInOrderOnOneThreadOfItsOwn) {
  auto queue = QvTaskQueue::createQueue(0, 5);
  ASSERT_TRUE(queue);
  // Asking for 0 threads still yields one worker, which is what makes the queue serial.
  EXPECT_EQ(queue->getThreadCount(), 1u);
  EXPECT_EQ(queue->getPriority(), 5);
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::vector<std::shared_ptr<FunctionTask>> tasks;
  for (int i = 0; i < 200; ++i) {
    tasks.push_back(makeTask([&, i] {
      order.push_back(i);  // one thread: no lock needed
      threads.push_back(std::this_thread::get_id());
    }));
    EXPECT_EQ(tasks.back()->getTaskState(), QV_TASK_QUEUED);
    ASSERT_TRUE(queue->addTask(tasks.back()));
  }
  // The vectors have no lock, so the test reads them only after this wait, when the worker has
  // stopped writing.
  EXPECT_TRUE(queue->waitTillFinished());
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(std::count(threads.begin(), threads.end(), threads.front()), 200);
  EXPECT_NE(threads.front(), std::this_thread::get_id());
  for (const auto& task : tasks) {
    EXPECT_EQ(task->getTaskState(), QV_TASK_FINISHED);
    EXPECT_EQ(task->runs.load(), 1);
    EXPECT_TRUE(task->waitTillFinished());  // finished: at once
  }
  // A task runs once: it is not taken again, here or by another queue.
  auto other = QvTaskQueue::createQueue(1, 5);
  EXPECT_FALSE(queue->addTask(tasks.front()));
  EXPECT_FALSE(other->addTask(tasks.front()));
  EXPECT_FALSE(queue->addTask(nullptr));
  EXPECT_TRUE(queue->waitTillFinished());  // idle: at once
}

TEST(QvTaskQueueTest, EveryWaiterOfATaskWakesWhenItFinishes) {
  auto queue = QvTaskQueue::createQueue(0, 5);
  Gate gate;
  auto task = makeTask([&] { gate.pass(); });
  ASSERT_TRUE(queue->addTask(task));
  // Without this wait the worker might not have taken the task yet, and the state could still be
  // queued.
  gate.waitArrived(1);
  EXPECT_EQ(task->getTaskState(), QV_TASK_RUNNING);

  constexpr int kWaiters = 8;
  std::atomic<int> waiting{0};
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&, i] {
      ++waiting;
      // Half wait on the task, half on the queue.
      const bool ok = (i % 2 == 0) ? task->waitTillFinished() : queue->waitTillFinished();
      EXPECT_TRUE(ok);
      EXPECT_EQ(task->getTaskState(), QV_TASK_FINISHED);
      ++woken;
    });
  }
  while (waiting.load() < kWaiters) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let them block
  EXPECT_EQ(woken.load(), 0);
  gate.open();
  for (auto& w : waiters) w.join();
  EXPECT_EQ(woken.load(), kWaiters);
}

TEST(QvTaskQueueTest, ATaskThatThrowsIsFinishedAndTheNextOneRuns) {
  auto queue = QvTaskQueue::createQueue(0, 5);
  auto throwsRuntime = makeTask([] { throw std::runtime_error("task failed"); });
  // An int does not derive from std::exception, so a handler for that type alone would let it
  // escape the worker thread and end the process.
  auto throwsOther = makeTask([] { throw 7; });
  auto next = makeTask([] {});
  ASSERT_TRUE(queue->addTask(throwsRuntime));
  ASSERT_TRUE(queue->addTask(throwsOther));
  ASSERT_TRUE(queue->addTask(next));
  // One worker runs tasks in order, so once the last is finished both throwing tasks are finished
  // too.
  EXPECT_TRUE(next->waitTillFinished());
  for (const auto& task : {throwsRuntime, throwsOther}) {
    EXPECT_EQ(task->getTaskState(), QV_TASK_FINISHED);
    EXPECT_TRUE(task->hasThrown());
  }
  EXPECT_EQ(next->runs.load(), 1);
  EXPECT_FALSE(next->hasThrown());
}

TEST(QvTaskQueueTest, ARemovedTaskNeverRunsAndItsWaitersWake) {
  auto queue = QvTaskQueue::createQueue(0, 5);
  Gate gate;
  auto busy = makeTask([&] { gate.pass(); });
  auto queued = makeTask([] {});
  auto last = makeTask([] {});
  ASSERT_TRUE(queue->addTask(busy));
  ASSERT_TRUE(queue->addTask(queued));
  ASSERT_TRUE(queue->addTask(last));
  // Once busy has arrived it no longer counts as pending, which leaves 2 of the 3 added tasks.
  gate.waitArrived(1);
  EXPECT_EQ(queue->getPendingCount(), 2u);

  // This thread may start waiting before or after the removal; the wait has to return true either
  // way, or the join below would hang.
  std::thread waiter([&] { EXPECT_TRUE(queued->waitTillFinished()); });
  EXPECT_FALSE(queue->removeTask(busy));  // it runs
  EXPECT_TRUE(queue->removeTask(queued));
  EXPECT_FALSE(queue->removeTask(queued));  // once
  waiter.join();
  EXPECT_EQ(queued->getTaskState(), QV_TASK_CANCELLED);
  EXPECT_EQ(queue->getPendingCount(), 1u);
  EXPECT_FALSE(queue->addTask(queued));  // a cancelled task does not come back

  gate.open();
  EXPECT_TRUE(queue->waitTillFinished());
  EXPECT_EQ(queued->runs.load(), 0);
  EXPECT_EQ(last->runs.load(), 1);
  EXPECT_FALSE(queue->removeTask(last));  // finished
}

TEST(QvTaskQueueTest, DestructionCancelsWaitingTasksAndWaitsForTheRunningOne) {
  auto queue = QvTaskQueue::createQueue(0, 5);
  Gate gate;
  std::atomic<bool> busyReturned{false};
  auto busy = makeTask([&] {
    gate.pass();
    busyReturned = true;
  });
  std::vector<std::shared_ptr<FunctionTask>> waiting;
  ASSERT_TRUE(queue->addTask(busy));
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(makeTask([] {}));
    ASSERT_TRUE(queue->addTask(waiting.back()));
  }
  gate.waitArrived(1);
  std::atomic<bool> destroyed{false};
  // Destruction needs its own thread: it blocks until busy returns, and busy returns only after
  // this thread opens the gate.
  std::thread destroyer([&] {
    queue.reset();
    destroyed = true;
    EXPECT_TRUE(busyReturned.load());  // the destructor waited for it
  });
  // The gate is still closed here, so these waits return only if the destructor cancels queued
  // tasks before it waits for the running one.
  for (const auto& task : waiting) EXPECT_TRUE(task->waitTillFinished());  // woken by the cancel
  EXPECT_FALSE(destroyed.load());
  gate.open();
  destroyer.join();
  EXPECT_EQ(busy->getTaskState(), QV_TASK_FINISHED);
  for (const auto& task : waiting) {
    EXPECT_EQ(task->getTaskState(), QV_TASK_CANCELLED);
    EXPECT_EQ(task->runs.load(), 0);
  }
}

TEST(QvTaskQueueTest, InsideATaskWaitsForItselfAnswerFalseAndTheQueueMayBeReleasedThere) {
  auto queue = QvTaskQueue::createQueue(0, 5);
  std::shared_ptr<QvTaskQueue> held = queue;
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  bool queueWait = true;
  bool taskWait = true;
  Gate gate;
  std::shared_ptr<FunctionTask> task;
  task = makeTask([&] {
    gate.pass();
    // Blocking here would deadlock, since neither the task nor its queue can finish until this
    // body returns.
    queueWait = held->waitTillFinished();
    taskWait = task->waitTillFinished();
    held.reset();  // the last reference: the queue goes on its own thread
    std::lock_guard<std::mutex> lock(mutex);
    finished = true;
    done.notify_all();
  });
  ASSERT_TRUE(queue->addTask(task));
  gate.waitArrived(1);
  // Done while the task is still held at the gate, so that held.reset() in the body is certain to
  // drop the last reference.
  queue.reset();  // the task holds the last reference now
  gate.open();
  std::unique_lock<std::mutex> lock(mutex);
  done.wait(lock, [&] { return finished; });
  EXPECT_FALSE(queueWait);
  EXPECT_FALSE(taskWait);
  lock.unlock();
  // Waits until the body has fully ended, because it still uses the mutex and condition variable
  // on this stack after setting the flag.
  EXPECT_TRUE(task->waitTillFinished());
}

TEST(QvTaskQueueTest, SeveralThreadsRunTasksAtOnce) {
  auto queue = QvTaskQueue::createQueue(4, 5);
  ASSERT_EQ(queue->getThreadCount(), 4u);
  // Each task waits for the other three: they finish only when all run at once.
  std::barrier together(4);
  std::vector<std::shared_ptr<FunctionTask>> tasks;
  for (int i = 0; i < 4; ++i) {
    // With fewer than four tasks running together the barrier never releases, so the test would
    // hang instead of failing a check.
    tasks.push_back(makeTask([&] { together.arrive_and_wait(); }));
    ASSERT_TRUE(queue->addTask(tasks.back()));
  }
  EXPECT_TRUE(queue->waitTillFinished());
  for (const auto& task : tasks) EXPECT_EQ(task->getTaskState(), QV_TASK_FINISHED);
}

TEST(QvTaskQueueTest, PriorityBelowNormalLowersTheWorkersAndNormalKeepsThem) {
  // Measured instead of assumed to be 0, as the test process may itself have been started with
  // another nice value.
  const int base = threadNice();
  // Requested priorities are clamped to 0..10: -3 is stored as 0 and 42 as 10. Below 5 the
  // expected nice value rises, by 2 at priority 4 and by 10 at 0, capped at 19, the highest Linux
  // allows. With a base of 12, priority 0 expects min(22, 19) = 19.
  struct Case {
    int32_t priority;
    int32_t stored;
    int expectedNice;
  };
  const Case cases[] = {
      {5, 5, base},
      {9, 9, base},
      {4, 4, std::min(base + 2, 19)},
      {0, 0, std::min(base + 10, 19)},
      {-3, 0, std::min(base + 10, 19)},
      {42, 10, base},
  };
  for (const auto& c : cases) {
    auto queue = QvTaskQueue::createQueue(1, c.priority);
    EXPECT_EQ(queue->getPriority(), c.stored);
    // Outside the nice range of -20 to 19, so a task that never stored its value cannot match by
    // chance.
    int seen = -100;
    auto task = makeTask([&] { seen = threadNice(); });
    ASSERT_TRUE(queue->addTask(task));
    ASSERT_TRUE(task->waitTillFinished());
    EXPECT_EQ(seen, c.expectedNice) << "priority " << c.priority;
  }
  EXPECT_EQ(threadNice(), base);  // the caller's thread is untouched
}
