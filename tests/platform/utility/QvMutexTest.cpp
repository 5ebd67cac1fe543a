/*
 * Each test sets up a holder of a lock and checks what other attempts on it return, mostly from a
 * second thread. Results go into plain locals that are read only after join, which orders the
 * write before the read.
 */
#include "platform/utility/QvMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <stdexcept>
#include <thread>
#include <vector>

using Korveth::Nexmora::Foundation::QvMutex;
using Korveth::Nexmora::Foundation::QvReadWriteMutex;
using Korveth::Nexmora::Foundation::QvTryLockScope;

TEST(QvMutexTest, TryLockFailsWhileHeldAndOnlyTheHolderUnlocks) {
  QvMutex mutex;
  ASSERT_TRUE(mutex.tryLock());
  EXPECT_TRUE(mutex.isHeldByCurrentThread());
  // Not recursive: the holder's second try fails too.
  EXPECT_FALSE(mutex.tryLock());

  // Both start as true, so the false values checked below must have come from the other thread's
  // calls.
  bool otherTry = true;
  bool otherUnlock = true;
  std::thread other([&] {
    otherTry = mutex.tryLock();
    otherUnlock = mutex.unlock();  // a thread that does not hold it frees nothing
  });
  other.join();
  EXPECT_FALSE(otherTry);
  EXPECT_FALSE(otherUnlock);
  EXPECT_TRUE(mutex.isHeldByCurrentThread());

  EXPECT_TRUE(mutex.unlock());
  EXPECT_FALSE(mutex.unlock());
  EXPECT_TRUE(mutex.tryLock());
  EXPECT_TRUE(mutex.unlock());
}

TEST(QvMutexTest, OneOfManySimultaneousTriesWins) {
  QvMutex mutex;
  constexpr int kThreads = 8;
  std::barrier start(kThreads);
  // Without this second barrier the winner could unlock before a slow thread had tried, and that
  // thread would win as well, giving 2 winners instead of 1.
  std::barrier tried(kThreads);
  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      const bool won = mutex.tryLock();
      if (won) ++winners;
      tried.arrive_and_wait();  // every try happens while the winner holds it
      if (won) mutex.unlock();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);
  EXPECT_TRUE(mutex.tryLock());
  mutex.unlock();
}

TEST(QvMutexTest, LockWaitsForTheHolder) {
  QvMutex mutex;
  mutex.lock();
  std::atomic<bool> entered{false};
  std::thread waiter([&] {
    mutex.lock();
    entered = true;
    mutex.unlock();
  });
  // Gives the waiter time to reach lock. If it is scheduled late, entered is still false, so a
  // slow machine cannot fail the check below.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(entered.load());
  mutex.unlock();
  waiter.join();
  EXPECT_TRUE(entered.load());
}

TEST(QvMutexTest, TryLockScopeReleasesOnException) {
  QvMutex mutex;
  try {
    QvTryLockScope scope(mutex);
    ASSERT_TRUE(scope.isLocked());
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
  // The mutex is not recursive, so this succeeds only if unwinding released it. The lock taken
  // here is also the one the next thread runs into.
  EXPECT_TRUE(mutex.tryLock());
  // A scope whose try failed does not release the holder's lock.
  {
    std::thread other([&] {
      QvTryLockScope scope(mutex);
      EXPECT_FALSE(scope.isLocked());
    });
    other.join();
  }
  EXPECT_TRUE(mutex.isHeldByCurrentThread());
  mutex.unlock();
}

TEST(QvReadWriteMutexTest, ExclusiveScopeKeepsReadersOut) {
  QvReadWriteMutex mutex;
  {
    QvReadWriteMutex::ExclusiveScope scope(mutex);
    bool reader = true;
    std::thread other([&] {
      reader = mutex.tryLockShared();
      if (reader) mutex.unlockShared();
    });
    other.join();
    EXPECT_FALSE(reader);
  }
  {
    QvReadWriteMutex::SharedScope a(mutex);
    EXPECT_TRUE(mutex.tryLockShared());  // readers share
    // Gives back only the extra shared hold. Scope a still has its own, which is why the exclusive
    // try on the next line fails.
    mutex.unlockShared();
    EXPECT_FALSE(mutex.tryLockExclusive());
  }
  // Succeeds only when every shared hold has been returned, so it also checks that the scope
  // released its own.
  EXPECT_TRUE(mutex.tryLockExclusive());
  mutex.unlockExclusive();
}
