/*
 * Pins down the ownership rules of a reference-counted handle: which handles share a count, when
 * the deleter runs, and that an object is destroyed as the type it was created with. Destruction
 * is observed through counters outside the handles, and inner scopes end the handles before those
 * counters are read. The last test puts the count under load from eight threads.
 */
#include "platform/common/QvSharedPtr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using Korveth::Nexmora::Foundation::dynamicPointerCast;
using Korveth::Nexmora::Foundation::makeQvShared;
using Korveth::Nexmora::Foundation::QvSharedPtr;
using Korveth::Nexmora::Foundation::staticPointerCast;

namespace {

struct Base {
  virtual ~Base() = default;
  int tag = 1;
};
struct Derived : Base {
  explicit Derived(std::atomic<int>* d) : destroyed(d) {}
  ~Derived() override { ++*destroyed; }
  // Belongs to the test and must outlive the object. It is atomic because the last handle may go
  // away on a worker thread.
  std::atomic<int>* destroyed;
};
// No virtual destructor: the handle must still destroy it as what it was made as.
struct PlainBase {
  int x = 0;
};
struct PlainDerived : PlainBase {
  static inline int destroyed = 0;
  ~PlainDerived() { ++destroyed; }
};

TEST(QvSharedPtr, EmptyHandlesMeanNothingToDelete) {
  QvSharedPtr<int> empty;
  EXPECT_FALSE(empty);
  EXPECT_TRUE(empty.isNull());
  EXPECT_EQ(empty.useCount(), 0u);
  EXPECT_TRUE(empty == nullptr);
  int calls = 0;
  {
    // A null pointer makes an empty handle even with a deleter. std::shared_ptr differs: it would
    // report a count of 1 and call the deleter with null.
    QvSharedPtr<int> nullWithDeleter(static_cast<int*>(nullptr), [&calls](int*) noexcept { ++calls; });
    EXPECT_FALSE(nullWithDeleter);
    QvSharedPtr<int> copy = nullWithDeleter;
    EXPECT_EQ(copy.useCount(), 0u);
  }
  EXPECT_EQ(calls, 0);
}

TEST(QvSharedPtr, CustomDeleterRunsOnceWhenTheLastHandleGoes) {
  int calls = 0;
  int value = 5;
  {
    QvSharedPtr<int> a(&value, [&calls](int* p) noexcept {
      ++calls;
      *p = 0;
    });
    QvSharedPtr<int> b = a;
    QvSharedPtr<int> c;
    c = b;
    EXPECT_EQ(a.useCount(), 3u);
    // A move hands over b's share, so the count stays at 3 while b becomes empty.
    QvSharedPtr<int> d = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_EQ(a.useCount(), 3u);
    a.reset();
    c = nullptr;
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(*d, 5);
    auto& same = d;
    // d is the only owner here, so an assignment that released the old object before taking the
    // new one would run the deleter too early.
    d = same;  // self-assignment keeps the object
    EXPECT_EQ(d.useCount(), 1u);
  }
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(value, 0);
}

TEST(QvSharedPtr, ConvertedAndCastHandlesShareOneCount) {
  std::atomic<int> destroyed{0};
  {
    QvSharedPtr<Base> base = makeQvShared<Derived>(&destroyed);
    ASSERT_TRUE(base);
    QvSharedPtr<Derived> derived = dynamicPointerCast<Derived>(base);
    ASSERT_TRUE(derived);
    EXPECT_EQ(base.useCount(), 2u);
    EXPECT_TRUE(base == derived);
    QvSharedPtr<Derived> again = staticPointerCast<Derived>(base);
    EXPECT_EQ(again.useCount(), 3u);
    struct Other : Base {};
    // The object is a Derived and not an Other, so the failed cast gives an empty handle.
    EXPECT_FALSE(dynamicPointerCast<Other>(base));
    base.reset();
    derived.reset();
    EXPECT_EQ(destroyed.load(), 0);
  }
  EXPECT_EQ(destroyed.load(), 1);

  // The counter is static and outlives any one object, so it is cleared before the measurement.
  PlainDerived::destroyed = 0;
  { QvSharedPtr<PlainBase> p(new PlainDerived); }
  EXPECT_EQ(PlainDerived::destroyed, 1);
}

TEST(QvSharedPtr, CountIsExactUnderManyThreads) {
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> destroyed{0};
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    {
      QvSharedPtr<Base> shared(new Derived(&destroyed));
      for (int t = 0; t < 8; ++t) {
        // Each thread gets its own handle and keeps copies coming and going.
        threads.emplace_back([mine = shared, &go]() mutable {
          while (!go.load()) std::this_thread::yield();
          std::vector<QvSharedPtr<Base>> copies;
          for (int i = 0; i < 2000; ++i) {
            copies.push_back(mine);
            if (copies.size() > 16) copies.erase(copies.begin(), copies.begin() + 8);
            QvSharedPtr<Base> moved = std::move(copies.back());
            copies.back() = moved;
          }
          mine.reset();
        });
      }
      // Eight captured handles plus shared make 9. The go flag holds the workers back until this
      // is read; otherwise their copies would change the number.
      EXPECT_EQ(shared.useCount(), 9u);
      go = true;
    }  // the main thread's handle goes first: a worker thread drops the last one
    // After the joins every worker handle is gone, so the destructor must have run exactly once.
    for (auto& t : threads) t.join();
    EXPECT_EQ(destroyed.load(), 1);
  }
}

}  // namespace
