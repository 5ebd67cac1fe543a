#pragma once
// QvThread: runs one worker object's `run` on a thread of its own.
//
// QvIThreadWorker is the worker side: `run` is the work, `stop` asks a
// running `run` to end soon (what it does is the worker's own: set a flag,
// signal a condition; the default does nothing). The thread never owns its
// worker; the worker must outlive every use of the thread (delete the thread
// first, then the worker).
//
// A thread runs its worker once per `start`; after `run` has returned it may
// be started again. `join` waits until `run` has returned. An exception that
// leaves `run` is caught at the thread's boundary (the process goes on) and
// noted (endedWithException).
//
// Every operation may be called from any thread, also from inside `run`:
// there `start` answers false (the thread runs), `join` answers false at once
// (a thread cannot wait for itself), `stop` forwards to the worker, and the
// destructor lets the thread end on its own.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace Korveth::Nexmora::Foundation {

class QvIThreadWorker {
 public:
  virtual ~QvIThreadWorker() = default;
  // The work; called on the thread of the QvThread that runs this worker.
  virtual void run() = 0;
  // Asks a running `run` to end; called by QvThread::stop on the caller's
  // thread while `run` runs. Must not wait for `run` to end.
  virtual void stop() {}
};

class QvThread {
 public:
  // The worker is not owned; null gives a thread that never starts.
  explicit QvThread(QvIThreadWorker* worker) noexcept;
  // Stops a running worker and waits for its `run` to return; on the thread
  // itself (the worker deletes its own thread) the thread ends on its own.
  ~QvThread();
  QvThread(const QvThread&) = delete;
  QvThread& operator=(const QvThread&) = delete;

  // Starts a thread that calls the worker's `run`. False when there is no
  // worker, when it runs already, or when the system makes no thread.
  bool start();
  // When `run` runs: calls the worker's `stop` and answers true; otherwise
  // does nothing and answers false. Does not wait (see join).
  bool stop();
  // Waits until `run` has returned (at once when it is not running). False
  // only when called from the thread itself.
  bool join();
  // True from `start` until `run` has returned.
  bool isRunning() const noexcept { return state_->running.load(std::memory_order_acquire); }
  // Whether the calling thread is this thread.
  bool isCurrentThread() const noexcept;
  // Whether the last `run` ended with an exception.
  bool endedWithException() const noexcept { return state_->threw.load(std::memory_order_acquire); }

  // Puts the calling thread to sleep for the given milliseconds.
  static void sleep(uint32_t milliseconds);

 private:
  // What the running thread shares with this object; the thread holds it too,
  // so a thread that outlives the object (destroyed from inside `run`) ends
  // safely.
  struct State {
    std::atomic<bool> running{false};
    std::atomic<bool> threw{false};
    std::atomic<std::thread::id> id{};
    std::mutex launch;  // held by start until the new thread's handle is stored
  };

  QvIThreadWorker* const worker_;
  const std::shared_ptr<State> state_;
  std::mutex control_;  // guards handle_ (start, join, destruction)
  std::thread handle_;
};

}  // namespace Korveth::Nexmora::Foundation
