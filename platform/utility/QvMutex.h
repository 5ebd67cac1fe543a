#pragma once
// QvMutex: a non-recursive mutex that knows its holder. tryLock never waits;
// unlock releases the mutex only when the calling thread holds it, so a
// thread whose tryLock failed cannot free a lock another thread took.
//
// QvReadWriteMutex: a shared mutex with a scope for exclusive (writer) use.
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace Korveth::Nexmora::Foundation {

class QvMutex {
 public:
  QvMutex() noexcept = default;
  QvMutex(const QvMutex&) = delete;
  QvMutex& operator=(const QvMutex&) = delete;

  // Waits until the mutex is free and takes it.
  void lock();
  // Takes the mutex when it is free; false at once when it is held (also by
  // the calling thread).
  bool tryLock() noexcept;
  // Releases the mutex when the calling thread holds it; false (and nothing
  // changes) otherwise.
  bool unlock() noexcept;
  // Whether the calling thread holds the mutex.
  bool isHeldByCurrentThread() const noexcept;

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> holder_{};
};

// Holds a QvMutex taken with tryLock for one scope and releases it on every
// way out of the scope, exceptions included.
class QvTryLockScope {
 public:
  explicit QvTryLockScope(QvMutex& mutex) noexcept : mutex_(mutex), locked_(mutex.tryLock()) {}
  ~QvTryLockScope() {
    if (locked_) mutex_.unlock();
  }
  QvTryLockScope(const QvTryLockScope&) = delete;
  QvTryLockScope& operator=(const QvTryLockScope&) = delete;
  bool isLocked() const noexcept { return locked_; }

 private:
  QvMutex& mutex_;
  bool locked_;
};

class QvReadWriteMutex {
 public:
  QvReadWriteMutex() noexcept = default;
  QvReadWriteMutex(const QvReadWriteMutex&) = delete;
  QvReadWriteMutex& operator=(const QvReadWriteMutex&) = delete;

  void lockExclusive() { mutex_.lock(); }
  bool tryLockExclusive() noexcept { return mutex_.try_lock(); }
  void unlockExclusive() noexcept { mutex_.unlock(); }
  void lockShared() { mutex_.lock_shared(); }
  bool tryLockShared() noexcept { return mutex_.try_lock_shared(); }
  void unlockShared() noexcept { mutex_.unlock_shared(); }

  // Writer access for the lifetime of the scope object.
  class ExclusiveScope {
   public:
    explicit ExclusiveScope(QvReadWriteMutex& mutex) : mutex_(mutex) { mutex_.lockExclusive(); }
    ~ExclusiveScope() { mutex_.unlockExclusive(); }
    ExclusiveScope(const ExclusiveScope&) = delete;
    ExclusiveScope& operator=(const ExclusiveScope&) = delete;

   private:
    QvReadWriteMutex& mutex_;
  };

  // Reader access for the lifetime of the scope object.
  class SharedScope {
   public:
    explicit SharedScope(QvReadWriteMutex& mutex) : mutex_(mutex) { mutex_.lockShared(); }
    ~SharedScope() { mutex_.unlockShared(); }
    SharedScope(const SharedScope&) = delete;
    SharedScope& operator=(const SharedScope&) = delete;

   private:
    QvReadWriteMutex& mutex_;
  };

 private:
  std::shared_mutex mutex_;
};

}  // namespace Korveth::Nexmora::Foundation
