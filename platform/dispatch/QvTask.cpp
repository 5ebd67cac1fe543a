/*
 * Moves a task through its states under one mutex, so that a start and a cancel racing for the
 * same queued task cannot both succeed, and wakes the waiters once the state is final.
 */
#include "platform/dispatch/QvTask.h"

namespace Korveth::Nexmora::Dispatch {

bool QvTask::waitTillFinished() const {
  // The runner id matches only on the thread executing this task, whose wait could never end.
  if (runner_.load(std::memory_order_acquire) == std::this_thread::get_id() && !isDone()) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return isDone(); });
  return true;
}

bool QvTask::markAdded() noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  if (added_ || state_.load(std::memory_order_relaxed) != QV_TASK_QUEUED) return false;
  added_ = true;
  return true;
}

bool QvTask::markRunning() noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_.load(std::memory_order_relaxed) != QV_TASK_QUEUED) return false;
  runner_.store(std::this_thread::get_id(), std::memory_order_release);
  state_.store(QV_TASK_RUNNING, std::memory_order_release);
  return true;
}

void QvTask::markFinished(bool threw) noexcept {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    threw_.store(threw, std::memory_order_release);
    state_.store(QV_TASK_FINISHED, std::memory_order_release);
    runner_.store(std::thread::id(), std::memory_order_release);
  }
  // The state changed under the mutex, so a waiter between its check and its sleep cannot miss
  // this wake-up.
  done_.notify_all();
}

bool QvTask::markCancelled() noexcept {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_.load(std::memory_order_relaxed) != QV_TASK_QUEUED) return false;
    state_.store(QV_TASK_CANCELLED, std::memory_order_release);
  }
  done_.notify_all();
  return true;
}

}  // namespace Korveth::Nexmora::Dispatch
