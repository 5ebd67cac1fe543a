#include "platform/dispatch/QvTaskQueue.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <utility>

namespace Korveth::Nexmora::Dispatch {

struct QvTaskQueue::State {
  std::mutex mutex;
  std::condition_variable work;  // a task was added, or the queue stops
  std::condition_variable idle;  // nothing waits or runs
  std::deque<std::shared_ptr<QvTask>> pending;
  size_t running = 0;
  bool stopping = false;
  int niceIncrement = 0;  // applied by each worker to itself
};

namespace {

// The queue whose worker runs on this thread (null elsewhere).
thread_local const void* currentQueue = nullptr;

// Lowers the calling thread's scheduling priority (Linux applies the nice
// value of PRIO_PROCESS with a thread id to that thread alone).
void lowerThreadPriority(int increment) {
  if (increment <= 0) return;
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, tid);
  if (current == -1 && errno != 0) return;
  ::setpriority(PRIO_PROCESS, tid, std::min(current + increment, 19));
}

}  // namespace

std::shared_ptr<QvTaskQueue> QvTaskQueue::createQueue(uint32_t threadCount, int32_t priority) {
  std::shared_ptr<QvTaskQueue> queue(
      new QvTaskQueue(threadCount == 0 ? 1 : threadCount, std::clamp(priority, kLowestPriority, kHighestPriority)));
  queue->state_->niceIncrement = 2 * std::max(0, kNormalPriority - queue->priority_);
  try {
    for (uint32_t i = 0; i < queue->threadCount_; ++i) {
      queue->threads_.emplace_back([state = queue->state_] { work(state); });
    }
  } catch (const std::system_error&) {
    return nullptr;  // the destructor stops the threads already made
  }
  return queue;
}

QvTaskQueue::QvTaskQueue(uint32_t threadCount, int32_t priority)
    : threadCount_(threadCount), priority_(priority), state_(std::make_shared<State>()) {}

QvTaskQueue::~QvTaskQueue() {
  std::deque<std::shared_ptr<QvTask>> cancelled;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopping = true;
    cancelled.swap(state_->pending);
  }
  state_->work.notify_all();
  state_->idle.notify_all();
  for (const auto& task : cancelled) task->markCancelled();
  cancelled.clear();  // the tasks' destructors run outside the lock
  for (auto& thread : threads_) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // released from inside one of its tasks
    } else if (thread.joinable()) {
      thread.join();
    }
  }
}

void QvTaskQueue::work(const std::shared_ptr<State>& state) {
  currentQueue = state.get();
  lowerThreadPriority(state->niceIncrement);
  std::unique_lock<std::mutex> lock(state->mutex);
  for (;;) {
    state->work.wait(lock, [&] { return state->stopping || !state->pending.empty(); });
    if (state->pending.empty()) break;  // stopping
    std::shared_ptr<QvTask> task = std::move(state->pending.front());
    state->pending.pop_front();
    // Taken and marked running under the queue's lock, so that removeTask
    // either finds it waiting or not at all.
    if (!task->markRunning()) continue;
    ++state->running;
    lock.unlock();
    bool threw = false;
    try {
      task->run();
    } catch (...) {
      threw = true;
    }
    task->markFinished(threw);
    task.reset();  // its destructor runs before the queue counts as idle
    lock.lock();
    --state->running;
    if (state->running == 0 && state->pending.empty()) state->idle.notify_all();
  }
  currentQueue = nullptr;
}

bool QvTaskQueue::addTask(std::shared_ptr<QvTask> task) {
  if (!task || !task->markAdded()) return false;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->pending.push_back(std::move(task));
  }
  state_->work.notify_one();
  return true;
}

bool QvTaskQueue::removeTask(const std::shared_ptr<QvTask>& task) {
  if (!task) return false;
  std::shared_ptr<QvTask> removed;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = std::find(state_->pending.begin(), state_->pending.end(), task);
    if (it == state_->pending.end()) return false;
    removed = std::move(*it);
    state_->pending.erase(it);
    removed->markCancelled();
    if (state_->running == 0 && state_->pending.empty()) state_->idle.notify_all();
  }
  return true;
}

bool QvTaskQueue::waitTillFinished() {
  if (currentQueue == state_.get()) return false;
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->idle.wait(lock, [&] { return state_->stopping || (state_->running == 0 && state_->pending.empty()); });
  return true;
}

size_t QvTaskQueue::getPendingCount() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->pending.size();
}

}  // namespace Korveth::Nexmora::Dispatch
