#pragma once
// QvTask: one piece of work for a QvTaskQueue.
//
// A task is made as a std::shared_ptr, handed to one queue (addTask) and run
// there once, on one of the queue's threads. Its state (getTaskState):
//   0 QV_TASK_QUEUED    made or waiting in a queue, not started;
//   1 QV_TASK_RUNNING   its `run` runs;
//   2 QV_TASK_FINISHED  its `run` has returned (also by an exception, which
//                       the queue catches: hasThrown);
//   3 QV_TASK_CANCELLED taken out of its queue before it started (removeTask,
//                       or the queue was destroyed); `run` was never called.
// States only move forward. waitTillFinished blocks until the task is
// finished or cancelled; any number of threads may wait at once.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace Korveth::Nexmora::Dispatch {

enum QvTaskState : int32_t {
  QV_TASK_QUEUED = 0,
  QV_TASK_RUNNING = 1,
  QV_TASK_FINISHED = 2,
  QV_TASK_CANCELLED = 3,
};

class QvTask {
 public:
  QvTask() = default;
  virtual ~QvTask() = default;
  QvTask(const QvTask&) = delete;
  QvTask& operator=(const QvTask&) = delete;

  // The work; called once, on a thread of the queue the task was added to.
  virtual void run() = 0;

  int32_t getTaskState() const noexcept { return state_.load(std::memory_order_acquire); }
  // Finished or cancelled.
  bool isDone() const noexcept { return getTaskState() >= QV_TASK_FINISHED; }
  // Blocks until the task is finished or cancelled; returns at once when it
  // is. False (at once) when called from inside the task's own `run`, which
  // cannot wait for itself. A task that is never added to a queue is never
  // done.
  bool waitTillFinished() const;
  // Whether `run` ended with an exception.
  bool hasThrown() const noexcept { return threw_.load(std::memory_order_acquire); }

 private:
  friend class QvTaskQueue;
  // The queue's side; each answers whether the step was taken.
  bool markAdded() noexcept;    // taken by a queue (once)
  bool markRunning() noexcept;  // queued -> running, on the thread that runs it
  void markFinished(bool threw) noexcept;
  bool markCancelled() noexcept;  // queued -> cancelled

  mutable std::mutex mutex_;
  mutable std::condition_variable done_;
  std::atomic<int32_t> state_{QV_TASK_QUEUED};  // changed under mutex_
  std::atomic<bool> threw_{false};
  bool added_ = false;  // guarded by mutex_
  std::atomic<std::thread::id> runner_{};
};

}  // namespace Korveth::Nexmora::Dispatch
