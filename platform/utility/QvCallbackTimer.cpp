#include "platform/utility/QvCallbackTimer.h"

#include <system_error>
#include <utility>

namespace Korveth::Nexmora::Foundation {

namespace {

std::chrono::milliseconds intervalOf(uint32_t milliseconds) {
  return std::chrono::milliseconds(milliseconds == 0 ? 1 : milliseconds);
}

}  // namespace

QvCallbackTimer::QvCallbackTimer() : state_(std::make_shared<State>()) {}

QvCallbackTimer::QvCallbackTimer(std::function<void()> callback, uint32_t intervalMs) : QvCallbackTimer() {
  state_->callback = std::move(callback);
  state_->interval = intervalOf(intervalMs);
}

QvCallbackTimer::~QvCallbackTimer() {
  if (onTimerThread()) {
    // Destroyed from inside its own callback: the thread holds the shared
    // state and ends when the callback returns.
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->stopRequested = true;
    }
    if (handle_.joinable()) handle_.detach();
    return;
  }
  stop();
}

bool QvCallbackTimer::onTimerThread() const noexcept {
  return state_->threadId.load(std::memory_order_acquire) == std::this_thread::get_id();
}

bool QvCallbackTimer::setCallback(std::function<void()> callback) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->active) return false;
  state_->callback = std::move(callback);
  return true;
}

bool QvCallbackTimer::hasCallback() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return static_cast<bool>(state_->callback);
}

void QvCallbackTimer::setInterval(uint32_t milliseconds) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->interval = intervalOf(milliseconds);
  }
  state_->wake.notify_all();
}

uint32_t QvCallbackTimer::getInterval() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return static_cast<uint32_t>(state_->interval.count());
}

bool QvCallbackTimer::isRunning() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->active && !state_->stopRequested;
}

void QvCallbackTimer::loop(const std::shared_ptr<State>& state) {
  state->threadId.store(std::this_thread::get_id(), std::memory_order_release);
  std::unique_lock<std::mutex> lock(state->mutex);
  auto due = std::chrono::steady_clock::now() + state->interval;
  while (!state->stopRequested) {
    // A changed interval moves the due time of the wait in progress.
    const auto interval = state->interval;
    if (state->wake.wait_until(lock, due, [&] { return state->stopRequested || state->interval != interval; })) {
      if (state->stopRequested) break;
      due = due - interval + state->interval;
      continue;
    }
    // The callback cannot change while the loop runs (setCallback refuses).
    lock.unlock();
    try {
      state->callback();
    } catch (...) {
      // A throwing callback does not end the timer.
    }
    lock.lock();
    due = std::chrono::steady_clock::now() + state->interval;
  }
  state->active = false;
}

bool QvCallbackTimer::start() {
  if (onTimerThread()) {
    // From inside the callback: the timer runs, unless the callback stopped it.
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->active || !state_->stopRequested) return false;
    state_->stopRequested = false;
    return true;
  }
  std::unique_lock<std::mutex> guard(control_);
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->callback || (state_->active && !state_->stopRequested)) return false;
  }
  // A timer stopped from inside its callback may still be finishing that call.
  if (handle_.joinable()) {
    handle_.join();
    state_->threadId.store(std::thread::id(), std::memory_order_release);
  }
  // The state's lock is held until the handle is stored and this object is
  // no longer touched: the loop takes it first, so a callback that destroys
  // the timer finds the handle. The state outlives this object.
  const std::shared_ptr<State> state = state_;
  std::lock_guard<std::mutex> lock(state->mutex);
  state->stopRequested = false;
  state->active = true;
  try {
    handle_ = std::thread([state] { loop(state); });
  } catch (const std::system_error&) {
    state->active = false;
    return false;
  }
  guard.unlock();
  return true;
}

void QvCallbackTimer::stop() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopRequested = true;
  }
  state_->wake.notify_all();
  // From inside the callback: the current call is the last; the thread ends
  // when it returns and is joined by the next start or the destructor.
  if (onTimerThread()) return;
  std::lock_guard<std::mutex> guard(control_);
  if (handle_.joinable()) {
    handle_.join();
    state_->threadId.store(std::thread::id(), std::memory_order_release);
  }
}

}  // namespace Korveth::Nexmora::Foundation
