#pragma once
// QvTaskQueue: runs QvTasks on worker threads of its own, in the order they
// were added.
//
// createQueue(threadCount, priority):
// - threadCount: the number of worker threads; 0 gives the default, one
//   thread, so that the tasks run one after another (a serial queue). With
//   more threads, tasks start in order and may run at the same time.
// - priority: 0 (lowest) to 10; 5 is normal, the priority of the threads that
//   make the queue. Below 5, each step lowers the workers' scheduling
//   priority by two nice levels (0 gives +10); 5 and above run at normal
//   priority, as raising it needs privileges a library should not ask for.
//   Values outside 0..10 are clamped.
//
// A task that throws is finished (QvTask::hasThrown); the worker goes on
// with the next task.
//
// Destruction: tasks that still wait are cancelled (state 3, never run;
// their waiters are woken), and the destructor waits for the tasks that run.
// A queue released from inside one of its own tasks does not wait for that
// task (it cannot); the thread ends when the task returns.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "platform/dispatch/QvTask.h"

namespace Korveth::Nexmora::Dispatch {

class QvTaskQueue {
 public:
  static constexpr int32_t kLowestPriority = 0;
  static constexpr int32_t kNormalPriority = 5;
  static constexpr int32_t kHighestPriority = 10;

  // A new queue with its threads started; null when the system makes no
  // thread.
  static std::shared_ptr<QvTaskQueue> createQueue(uint32_t threadCount, int32_t priority);

  ~QvTaskQueue();
  QvTaskQueue(const QvTaskQueue&) = delete;
  QvTaskQueue& operator=(const QvTaskQueue&) = delete;

  // Queues the task behind the others. False for a null task or one that was
  // added to a queue before (a task runs once).
  bool addTask(std::shared_ptr<QvTask> task);
  // Takes a task that waits in this queue out of it: it is cancelled and
  // never runs. False when it is not waiting here (running, done, elsewhere).
  bool removeTask(const std::shared_ptr<QvTask>& task);
  // Blocks until no task waits or runs (tasks added meanwhile are waited for
  // too). False, at once, when called from one of the queue's own tasks,
  // which would wait for itself.
  bool waitTillFinished();

  uint32_t getThreadCount() const noexcept { return threadCount_; }
  int32_t getPriority() const noexcept { return priority_; }
  // Tasks waiting (not running).
  size_t getPendingCount() const;

 private:
  struct State;
  QvTaskQueue(uint32_t threadCount, int32_t priority);
  static void work(const std::shared_ptr<State>& state);

  const uint32_t threadCount_;
  const int32_t priority_;
  std::shared_ptr<State> state_;
  std::vector<std::thread> threads_;
};

}  // namespace Korveth::Nexmora::Dispatch
