#include "platform/utility/QvThread.h"

#include <chrono>
#include <system_error>

namespace Korveth::Nexmora::Foundation {

QvThread::QvThread(QvIThreadWorker* worker) noexcept : worker_(worker), state_(std::make_shared<State>()) {}

QvThread::~QvThread() {
  if (isCurrentThread()) {
    // The worker deletes its thread from inside `run`: the thread cannot wait
    // for itself; it holds the shared state and ends when `run` returns.
    if (handle_.joinable()) handle_.detach();
    return;
  }
  stop();
  join();
}

bool QvThread::isCurrentThread() const noexcept {
  return state_->id.load(std::memory_order_acquire) == std::this_thread::get_id();
}

bool QvThread::start() {
  if (worker_ == nullptr || isRunning()) return false;
  std::unique_lock<std::mutex> guard(control_);
  if (isRunning()) return false;
  // An earlier run has returned; its thread is ending or has ended.
  if (handle_.joinable()) {
    handle_.join();
    state_->id.store(std::thread::id(), std::memory_order_release);
  }
  state_->threw.store(false, std::memory_order_relaxed);
  state_->running.store(true, std::memory_order_release);
  // The new thread waits until its handle is stored and this object is no
  // longer touched, so that a worker that deletes its thread at once finds
  // the handle to let go of. The state (and its launch lock) outlives this.
  const std::shared_ptr<State> state = state_;
  std::lock_guard<std::mutex> launching(state->launch);
  try {
    handle_ = std::thread([state, worker = worker_] {
      { std::lock_guard<std::mutex> launched(state->launch); }
      state->id.store(std::this_thread::get_id(), std::memory_order_release);
      try {
        worker->run();
      } catch (...) {
        state->threw.store(true, std::memory_order_release);
      }
      state->running.store(false, std::memory_order_release);
    });
  } catch (const std::system_error&) {
    state->running.store(false, std::memory_order_release);
    return false;
  }
  guard.unlock();
  return true;
}

bool QvThread::stop() {
  if (!isRunning()) return false;
  worker_->stop();
  return true;
}

bool QvThread::join() {
  if (isCurrentThread() && isRunning()) return false;
  std::lock_guard<std::mutex> guard(control_);
  if (handle_.joinable()) {
    if (handle_.get_id() == std::this_thread::get_id()) return false;
    handle_.join();
    state_->id.store(std::thread::id(), std::memory_order_release);
  }
  return true;
}

void QvThread::sleep(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

}  // namespace Korveth::Nexmora::Foundation
