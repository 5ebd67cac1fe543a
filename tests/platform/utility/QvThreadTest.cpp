/*
 * The tests hand a worker to a QvThread and check start, stop and join while the run is blocked,
 * has thrown, or is acting on its own thread object. Gates and condition variables fix the moment
 * of each check, so no sleeps are needed. The thread is given a bare pointer to a worker on the
 * test's stack, so the worker is declared first and outlives the thread.
 */
#include "platform/utility/QvThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using Korveth::Nexmora::Foundation::QvIThreadWorker;
using Korveth::Nexmora::Foundation::QvThread;

namespace {

// A worker whose run waits until it is released, by `release` or by `stop`.
class GateWorker : public QvIThreadWorker {
 public:
  // Announces entry, then blocks until the gate opens. The gate is a flag and not just a
  // notification, so a release that arrives before the wait is not lost.
  void run() override {
    runs.fetch_add(1);
    // Not atomic, but written before entered_ is set under the mutex, so a test may read it once
    // waitEntered has returned.
    runThread = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    // Closes the gate behind this run, so that a second start blocks again instead of running
    // straight through.
    open_ = false;
  }
  void stop() override {
    stops.fetch_add(1);
    release();
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void waitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return entered_; });
    // Consumes the signal, so the next waitEntered waits for the next run and is not satisfied by
    // this one.
    entered_ = false;
  }

  std::atomic<int> runs{0};
  std::atomic<int> stops{0};
  std::thread::id runThread;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

class ThrowingWorker : public QvIThreadWorker {
 public:
  void run() override {
    runs.fetch_add(1);
    throw std::runtime_error("worker failed");
  }
  std::atomic<int> runs{0};
};

}  // namespace

TEST(QvThreadTest, RunsTheWorkerOnItsOwnThreadUntilJoinedAndCanRunItAgain) {
  GateWorker worker;
  QvThread thread(&worker);
  EXPECT_FALSE(thread.isRunning());
  EXPECT_TRUE(thread.join());  // nothing started: at once
  EXPECT_FALSE(thread.stop());
  // A stop with nothing running must not reach the worker: it would leave the gate open and the
  // first run would not block.
  EXPECT_EQ(worker.stops.load(), 0);

  ASSERT_TRUE(thread.start());
  worker.waitEntered();
  EXPECT_TRUE(thread.isRunning());
  EXPECT_FALSE(thread.start());  // one run at a time
  EXPECT_NE(worker.runThread, std::this_thread::get_id());
  worker.release();
  EXPECT_TRUE(thread.join());
  EXPECT_FALSE(thread.isRunning());
  EXPECT_EQ(worker.runs.load(), 1);

  // Stopping goes through the worker's stop, which ends this worker's run.
  ASSERT_TRUE(thread.start());
  worker.waitEntered();
  EXPECT_TRUE(thread.stop());
  EXPECT_TRUE(thread.join());
  EXPECT_EQ(worker.runs.load(), 2);
  EXPECT_EQ(worker.stops.load(), 1);
  EXPECT_FALSE(thread.endedWithException());
}

TEST(QvThreadTest, AWorkerThatThrowsEndsItsThreadOnly) {
  ThrowingWorker worker;
  QvThread thread(&worker);
  for (int round = 1; round <= 2; ++round) {
    ASSERT_TRUE(thread.start());
    EXPECT_TRUE(thread.join());
    EXPECT_FALSE(thread.isRunning());
    EXPECT_TRUE(thread.endedWithException());
    // The second round shows that a thread whose worker threw can be started again.
    EXPECT_EQ(worker.runs.load(), round);
  }
}

TEST(QvThreadTest, ManyThreadsJoinAndStopAtOnce) {
  GateWorker worker;
  QvThread thread(&worker);
  ASSERT_TRUE(thread.start());
  worker.waitEntered();
  std::vector<std::thread> joiners;
  std::atomic<int> joined{0};
  for (int i = 0; i < 8; ++i) {
    joiners.emplace_back([&] {
      // A joiner may arrive before or after the stopper has ended the run, and join must return
      // true in both cases.
      if (thread.join()) joined.fetch_add(1);
      EXPECT_FALSE(thread.isRunning());
    });
  }
  std::thread stopper([&] { thread.stop(); });
  stopper.join();
  for (auto& j : joiners) j.join();
  EXPECT_EQ(joined.load(), 8);
  EXPECT_EQ(worker.runs.load(), 1);
}

namespace {

// A worker that, from inside its run, joins its own thread and then deletes it.
class SelfEndingWorker : public QvIThreadWorker {
 public:
  void run() override {
    // The run is still in progress here, so start must refuse, and join must return false instead
    // of waiting for itself.
    ownStart = thread->start();
    ownJoin = thread->join();
    delete thread;
    std::lock_guard<std::mutex> lock(mutex);
    // Set after the delete, so the test wakes only once the thread object is gone. From here on
    // the run uses only the worker's own members.
    done = true;
    // Notifying with the mutex held keeps the test from returning, and destroying this condition
    // variable, while notify_all is still using it.
    finished.notify_all();
  }
  QvThread* thread = nullptr;
  // Both results start as true, so the test's false checks prove that the calls were made and
  // refused.
  bool ownStart = true;
  bool ownJoin = true;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
};

}  // namespace

TEST(QvThreadTest, InsideItsRunAThreadNeitherWaitsForItselfNorOutlivesItsDeletionBadly) {
  SelfEndingWorker worker;
  worker.thread = new QvThread(&worker);
  ASSERT_TRUE(worker.thread->start());
  std::unique_lock<std::mutex> lock(worker.mutex);
  worker.finished.wait(lock, [&] { return worker.done; });
  EXPECT_FALSE(worker.ownStart);
  EXPECT_FALSE(worker.ownJoin);
}
