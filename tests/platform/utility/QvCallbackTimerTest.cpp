/*
 * These tests run a timer on very short intervals and check what its start, stop and destruction
 * promise while callbacks are in flight. Callbacks bracket their work with enter and leave on a
 * shared CallCounter, and the test thread blocks in waitFor until enough calls have finished. The
 * callbacks capture test locals by reference, so the counter is declared before the timer and
 * outlives it.
 */
#include "platform/utility/QvCallbackTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

using Korveth::Nexmora::Foundation::QvCallbackTimer;

namespace {

// Counts calls and lets a test wait for a number of them.
struct CallCounter {
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;
  bool overlapped = false;
  bool inside = false;

  int enter() {
    std::lock_guard<std::mutex> lock(mutex);
    // Sticky: one call entering before the previous one has left marks the whole test, even if
    // later calls run one at a time.
    if (inside) overlapped = true;
    inside = true;
    return ++calls;
  }
  void leave() {
    std::lock_guard<std::mutex> lock(mutex);
    inside = false;
    // The predicate in waitFor needs inside to be false, so only leave can make it true and enter
    // has no need to notify.
    changed.notify_all();
  }
  void waitFor(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    // Requiring !inside means the n-th call has also passed leave, not merely been counted.
    changed.wait(lock, [&] { return calls >= n && !inside; });
  }
  int count() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
};

}  // namespace

TEST(QvCallbackTimerTest, CallsRepeatOnTheTimersThreadAndNoneRunsAfterStop) {
  CallCounter counter;
  std::atomic<bool> onCaller{false};
  std::atomic<bool> thirdEntered{false};
  std::atomic<bool> stopping{false};
  const auto caller = std::this_thread::get_id();
  QvCallbackTimer timer(
      [&] {
        const int n = counter.enter();
        if (std::this_thread::get_id() == caller) onCaller = true;
        if (n == 3) {
          // The third call is still running while the test stops the timer.
          thirdEntered = true;
          while (!stopping.load()) std::this_thread::yield();
          // Keeps the call running for a while after the test has moved on to stop. A stop that
          // returned early would find inside still true.
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        counter.leave();
      },
      1);
  EXPECT_FALSE(timer.isRunning());
  ASSERT_TRUE(timer.start());
  EXPECT_TRUE(timer.isRunning());
  EXPECT_FALSE(timer.start());
  EXPECT_FALSE(timer.setCallback([] {}));  // not while it runs
  while (!thirdEntered.load()) std::this_thread::yield();
  // Must be set before stop: the third call spins until it sees this flag, and a stop that waits
  // for that call would otherwise never return.
  stopping = true;
  timer.stop();
  EXPECT_FALSE(timer.isRunning());
  {
    std::lock_guard<std::mutex> lock(counter.mutex);
    EXPECT_FALSE(counter.inside);  // stop waited for the running call
    EXPECT_FALSE(counter.overlapped);
    // Read directly because this block already holds the counter's mutex, and count would lock the
    // same non-recursive mutex again.
    EXPECT_EQ(counter.calls, 3);
  }
  EXPECT_FALSE(onCaller.load());
  // At an interval of 1 there is time here for several more ticks, so an unchanged count of 3
  // shows that none was left pending.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(counter.count(), 3);

  // It starts again after a stop.
  ASSERT_TRUE(timer.start());
  // The counter is not reset, so 5 means two calls after the restart. The blocking branch for n ==
  // 3 is not taken again.
  counter.waitFor(5);
  timer.stop();
}

TEST(QvCallbackTimerTest, StopFromInsideTheCallbackMakesThatCallTheLast) {
  CallCounter counter;
  QvCallbackTimer timer;
  timer.setInterval(1);
  ASSERT_TRUE(timer.setCallback([&] {
    // Here stop has to return while its own call is still running. If it waited for that call,
    // leave would not be reached and waitFor(3) would hang.
    if (counter.enter() == 3) timer.stop();
    counter.leave();
  }));
  ASSERT_TRUE(timer.start());
  counter.waitFor(3);
  timer.stop();  // joins the thread that stopped itself
  EXPECT_FALSE(timer.isRunning());
  EXPECT_EQ(counter.count(), 3);
}

TEST(QvCallbackTimerTest, StopFromInsideTheCallbackWhileAnotherThreadStopsDoesNotDeadlock) {
  CallCounter counter;
  std::atomic<bool> entered{false};
  QvCallbackTimer timer;
  timer.setInterval(1);
  ASSERT_TRUE(timer.setCallback([&] {
    counter.enter();
    entered = true;
    // Give the other thread time to be inside its stop, waiting for this call.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    timer.stop();
    counter.leave();
  }));
  ASSERT_TRUE(timer.start());
  while (!entered.load()) std::this_thread::yield();
  // Two stops now meet: this one waits for the call, while the call itself is about to stop the
  // timer. The count of 1 shows that no second tick slipped in.
  timer.stop();
  EXPECT_FALSE(timer.isRunning());
  EXPECT_EQ(counter.count(), 1);
}

TEST(QvCallbackTimerTest, TheTimerMayBeDestroyedFromInsideItsCallback) {
  CallCounter counter;
  auto timer = std::make_unique<QvCallbackTimer>();
  // Needed because the callback empties owned. The test does not touch raw after start, since the
  // timer may already be gone by then.
  QvCallbackTimer* raw = timer.get();
  std::mutex mutex;
  std::unique_ptr<QvCallbackTimer> owned = std::move(timer);
  ASSERT_TRUE(raw->setCallback([&] {
    counter.enter();
    std::unique_ptr<QvCallbackTimer> self;
    {
      std::lock_guard<std::mutex> lock(mutex);
      self = std::move(owned);
    }
    // The lambda goes on to use its captured counter after this line, so the callable must stay
    // alive until the call returns, even though the timer object is destroyed.
    self.reset();  // the timer goes while its callback runs
    counter.leave();
  }));
  raw->setInterval(1);
  ASSERT_TRUE(raw->start());
  counter.waitFor(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(counter.count(), 1);
}

TEST(QvCallbackTimerTest, AThrowingCallbackDoesNotEndTheTimer) {
  CallCounter counter;
  QvCallbackTimer timer(
      [&] {
        const int n = counter.enter();
        // Leaves before throwing, otherwise inside would stay set and the next call would be
        // recorded as an overlap.
        counter.leave();
        if (n == 1) throw std::runtime_error("tick failed");
      },
      1);
  ASSERT_TRUE(timer.start());
  // Reaching 3 takes two further calls after the one that threw.
  counter.waitFor(3);
  timer.stop();
}

TEST(QvCallbackTimerTest, NothingStartsWithoutACallback) {
  QvCallbackTimer timer;
  EXPECT_FALSE(timer.hasCallback());
  EXPECT_FALSE(timer.start());
  EXPECT_FALSE(timer.isRunning());
  timer.stop();  // harmless
  EXPECT_EQ(timer.getInterval(), QvCallbackTimer::kDefaultIntervalMs);
  timer.setInterval(0);
  // An interval of 0 is raised to 1 instead of being stored.
  EXPECT_EQ(timer.getInterval(), 1u);
}
