#pragma once
// QvSharedPtr<T>: the reference-counted handle through which every object is
// handed to the host. A handle is {object pointer, counter object}; the counter
// object holds the atomic count and the deleter. The counter is created when a
// handle first takes a non-null object; when the last handle lets go, the
// deleter runs exactly once (on that thread) and the counter is freed.
//
// An empty handle (null object) means failure; the reason travels in the
// accompanying QvCode. Handles to one object may be copied and destroyed from
// any threads at once; one handle object itself is not for concurrent writes.
//
// If the counter object cannot be allocated, the given object is destroyed
// with its deleter at once and the handle is empty (nothing leaks, nothing throws).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace Korveth::Nexmora::Foundation {

class QvSharedCounter {
 public:
  QvSharedCounter() noexcept = default;
  QvSharedCounter(const QvSharedCounter&) = delete;
  QvSharedCounter& operator=(const QvSharedCounter&) = delete;

  void acquire() noexcept { count_.fetch_add(1, std::memory_order_relaxed); }
  // Drops one reference; the last one destroys the object and the counter.
  void release() noexcept {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      destroyObject();
      delete this;
    }
  }
  uint32_t count() const noexcept { return count_.load(std::memory_order_acquire); }

 protected:
  virtual ~QvSharedCounter() = default;
  virtual void destroyObject() noexcept = 0;

 private:
  std::atomic<uint32_t> count_{1};
};

template <class P, class D>
class QvSharedCounterWith final : public QvSharedCounter {
 public:
  QvSharedCounterWith(P object, D deleter) noexcept : object_(object), deleter_(std::move(deleter)) {}

 private:
  void destroyObject() noexcept override { deleter_(object_); }
  P object_;
  D deleter_;
};

template <class T>
class QvSharedPtr {
  template <class U>
  friend class QvSharedPtr;

 public:
  using element_type = T;

  // Deletes a non-null object through `delete` (its virtual destructor, if any).
  static void defaultDeleter(T* object) noexcept {
    if (object != nullptr) delete object;
  }

  QvSharedPtr() noexcept = default;
  QvSharedPtr(std::nullptr_t) noexcept {}

  // Takes ownership of `object`, destroyed later by defaultDeleter.
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  explicit QvSharedPtr(U* object) noexcept : QvSharedPtr(object, &QvSharedPtr<U>::defaultDeleter) {}

  // Takes ownership of `object`, destroyed later by deleter(object). A null
  // object gives an empty handle and the deleter is never called.
  template <class U, class D, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  QvSharedPtr(U* object, D deleter) noexcept {
    static_assert(std::is_nothrow_move_constructible_v<D>, "deleters must move without throwing");
    if (object == nullptr) return;
    auto* counter = new (std::nothrow) QvSharedCounterWith<U*, D>(object, std::move(deleter));
    if (counter == nullptr) {
      deleter(object);
      return;
    }
    object_ = object;
    counter_ = counter;
  }

  // Shares ownership with `owner` but points at `alias` (for casts and members).
  template <class U>
  QvSharedPtr(const QvSharedPtr<U>& owner, T* alias) noexcept : object_(alias), counter_(owner.counter_) {
    if (counter_ != nullptr) counter_->acquire();
  }

  QvSharedPtr(const QvSharedPtr& other) noexcept : object_(other.object_), counter_(other.counter_) {
    if (counter_ != nullptr) counter_->acquire();
  }
  QvSharedPtr(QvSharedPtr&& other) noexcept
      : object_(std::exchange(other.object_, nullptr)), counter_(std::exchange(other.counter_, nullptr)) {}

  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  QvSharedPtr(const QvSharedPtr<U>& other) noexcept : object_(other.object_), counter_(other.counter_) {
    if (counter_ != nullptr) counter_->acquire();
  }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  QvSharedPtr(QvSharedPtr<U>&& other) noexcept
      : object_(std::exchange(other.object_, nullptr)), counter_(std::exchange(other.counter_, nullptr)) {}

  ~QvSharedPtr() {
    if (counter_ != nullptr) counter_->release();
  }

  QvSharedPtr& operator=(const QvSharedPtr& other) noexcept {
    QvSharedPtr(other).swap(*this);
    return *this;
  }
  QvSharedPtr& operator=(QvSharedPtr&& other) noexcept {
    QvSharedPtr(std::move(other)).swap(*this);
    return *this;
  }
  template <class U>
  QvSharedPtr& operator=(const QvSharedPtr<U>& other) noexcept {
    QvSharedPtr(other).swap(*this);
    return *this;
  }
  template <class U>
  QvSharedPtr& operator=(QvSharedPtr<U>&& other) noexcept {
    QvSharedPtr(std::move(other)).swap(*this);
    return *this;
  }

  void swap(QvSharedPtr& other) noexcept {
    std::swap(object_, other.object_);
    std::swap(counter_, other.counter_);
  }
  void reset() noexcept { QvSharedPtr().swap(*this); }
  template <class U>
  void reset(U* object) noexcept {
    QvSharedPtr(object).swap(*this);
  }
  template <class U, class D>
  void reset(U* object, D deleter) noexcept {
    QvSharedPtr(object, std::move(deleter)).swap(*this);
  }

  T* get() const noexcept { return object_; }
  T* operator->() const noexcept { return object_; }
  template <class U = T, class = std::enable_if_t<!std::is_void_v<U>>>
  U& operator*() const noexcept {
    return *object_;
  }
  explicit operator bool() const noexcept { return object_ != nullptr; }
  bool isNull() const noexcept { return object_ == nullptr; }
  // The number of handles sharing the object (0 for an empty handle).
  uint32_t useCount() const noexcept { return counter_ != nullptr ? counter_->count() : 0; }

  template <class U>
  bool operator==(const QvSharedPtr<U>& other) const noexcept {
    return object_ == other.get();
  }
  bool operator==(std::nullptr_t) const noexcept { return object_ == nullptr; }

 private:
  T* object_ = nullptr;
  QvSharedCounter* counter_ = nullptr;
};

// A handle to a new T built from `args` (empty when memory runs out).
template <class T, class... Args>
QvSharedPtr<T> makeQvShared(Args&&... args) {
  return QvSharedPtr<T>(new (std::nothrow) T(std::forward<Args>(args)...));
}

template <class T, class U>
QvSharedPtr<T> staticPointerCast(const QvSharedPtr<U>& p) noexcept {
  return QvSharedPtr<T>(p, static_cast<T*>(p.get()));
}

// A handle sharing ownership when the object is a T, otherwise empty.
template <class T, class U>
QvSharedPtr<T> dynamicPointerCast(const QvSharedPtr<U>& p) noexcept {
  T* cast = dynamic_cast<T*>(p.get());
  return cast != nullptr ? QvSharedPtr<T>(p, cast) : QvSharedPtr<T>();
}

}  // namespace Korveth::Nexmora::Foundation
