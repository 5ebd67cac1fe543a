#pragma once
// QvCallbackTimer: calls a function periodically on a thread of its own.
//
// After `start`, the callback is called once the interval has passed, and
// again each time the interval has passed since the previous call returned
// (calls never overlap and never bunch up after a slow call). `stop` ends the
// calls: from another thread it waits until a running call has returned, so
// no call runs after it; from inside the callback it only marks the current
// call as the last (the call cannot wait for itself). The destructor stops.
//
// The callback must not throw; an exception that leaves it is caught and the
// timer goes on. Every operation may be called from any thread, also from
// inside the callback.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace Korveth::Nexmora::Foundation {

class QvCallbackTimer {
 public:
  static constexpr uint32_t kDefaultIntervalMs = 1000;

  QvCallbackTimer();
  explicit QvCallbackTimer(std::function<void()> callback, uint32_t intervalMs = kDefaultIntervalMs);
  ~QvCallbackTimer();
  QvCallbackTimer(const QvCallbackTimer&) = delete;
  QvCallbackTimer& operator=(const QvCallbackTimer&) = delete;

  // Sets the function called at each tick; false (and nothing changes) while
  // the timer runs.
  bool setCallback(std::function<void()> callback);
  bool hasCallback() const;
  // Milliseconds between calls (0 counts as 1); a running timer uses the new
  // interval from its next wait on.
  void setInterval(uint32_t milliseconds);
  uint32_t getInterval() const;

  // Starts the calls. False without a callback or when the timer runs
  // already. From inside the callback after `stop`, it takes the stop back.
  bool start();
  // Ends the calls (see above). Does nothing when the timer does not run.
  void stop();
  // True from `start` until `stop`.
  bool isRunning() const;

 private:
  // Shared with the timer's thread, so that a timer destroyed from inside its
  // own callback ends safely.
  struct State {
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::function<void()> callback;
    std::chrono::milliseconds interval{kDefaultIntervalMs};
    bool stopRequested = false;  // guarded by mutex
    bool active = false;         // the thread's loop runs; guarded by mutex
    std::atomic<std::thread::id> threadId{};
  };
  static void loop(const std::shared_ptr<State>& state);
  bool onTimerThread() const noexcept;

  const std::shared_ptr<State> state_;
  std::mutex control_;  // guards handle_
  std::thread handle_;
};

}  // namespace Korveth::Nexmora::Foundation
