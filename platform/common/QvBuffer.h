#pragma once
// QvBuffer<T>: the foundation's growable array {elements, 32-bit size, 32-bit
// capacity}. It carries file lists, identifiers and statuses across the public
// boundary.
//
// Operations that grow the buffer return false (and leave it unchanged) when
// memory runs out or the size would pass 2^32 - 1; they never throw. Copying a
// buffer, which cannot report a result, throws std::bad_alloc instead.
// Element types must be nothrow move constructible.
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace Korveth::Nexmora::Foundation {

template <class T>
class QvBuffer {
  static_assert(std::is_nothrow_move_constructible_v<T>, "QvBuffer elements must move without throwing");
  static_assert(alignof(T) <= alignof(std::max_align_t), "over-aligned elements are not supported");

 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;
  static constexpr uint32_t kMaxSize = std::numeric_limits<uint32_t>::max();

  QvBuffer() noexcept = default;
  QvBuffer(std::initializer_list<T> items) { copyFrom(items.begin(), items.size()); }
  QvBuffer(const QvBuffer& other) { copyFrom(other.data_, other.size_); }
  QvBuffer(QvBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  QvBuffer& operator=(const QvBuffer& other) {
    if (this != &other) {
      QvBuffer copy(other);
      swap(copy);
    }
    return *this;
  }
  QvBuffer& operator=(QvBuffer&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  ~QvBuffer() { release(); }

  void swap(QvBuffer& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }
  uint32_t size() const noexcept { return size_; }
  uint32_t capacity() const noexcept { return capacity_; }
  bool isEmpty() const noexcept { return size_ == 0; }
  bool empty() const noexcept { return size_ == 0; }

  T& operator[](uint32_t i) noexcept {
    assert(i < size_);
    return data_[i];
  }
  const T& operator[](uint32_t i) const noexcept {
    assert(i < size_);
    return data_[i];
  }
  T& front() noexcept { return (*this)[0]; }
  const T& front() const noexcept { return (*this)[0]; }
  T& back() noexcept { return (*this)[size_ - 1]; }
  const T& back() const noexcept { return (*this)[size_ - 1]; }
  T* begin() noexcept { return data_; }
  T* end() noexcept { return data_ + size_; }
  const T* begin() const noexcept { return data_; }
  const T* end() const noexcept { return data_ + size_; }

  // Destroys the elements; the capacity stays.
  void clear() noexcept {
    std::destroy_n(data_, size_);
    size_ = 0;
  }

  // Makes room for `count` elements without changing the size.
  bool reserve(uint32_t count) noexcept { return count <= capacity_ || reallocate(count); }

  bool append(const T& value) noexcept(std::is_nothrow_copy_constructible_v<T>) { return emplace(value); }
  bool append(T&& value) noexcept { return emplace(std::move(value)); }

  // Constructs one element at the end from `args` (which may refer to an
  // element of this buffer).
  template <class... Args>
  bool emplace(Args&&... args) noexcept(std::is_nothrow_constructible_v<T, Args&&...>) {
    if (size_ < capacity_) {
      ::new (static_cast<void*>(data_ + size_)) T(std::forward<Args>(args)...);
      ++size_;
      return true;
    }
    if (size_ == kMaxSize) return false;
    const uint32_t newCapacity = grownCapacity(size_ + 1);
    T* fresh = allocate(newCapacity);
    if (fresh == nullptr) return false;
    // Build the new element first: the arguments may live in the old storage.
    if constexpr (std::is_nothrow_constructible_v<T, Args&&...>) {
      ::new (static_cast<void*>(fresh + size_)) T(std::forward<Args>(args)...);
    } else {
      try {
        ::new (static_cast<void*>(fresh + size_)) T(std::forward<Args>(args)...);
      } catch (...) {
        std::free(fresh);
        throw;
      }
    }
    relocate(fresh);
    capacity_ = newCapacity;
    ++size_;
    return true;
  }

  // Changes the size; new elements are value-initialised (or copies of `fill`).
  bool resize(uint32_t count) noexcept(std::is_nothrow_default_constructible_v<T>) {
    if (!reserve(count)) return false;
    if (count > size_) {
      std::uninitialized_value_construct_n(data_ + size_, count - size_);
    } else {
      std::destroy_n(data_ + count, size_ - count);
    }
    size_ = count;
    return true;
  }
  bool resize(uint32_t count, const T& fill) noexcept(std::is_nothrow_copy_constructible_v<T>) {
    if (count > capacity_) {
      QvBuffer copy;  // `fill` may be an element of this buffer
      if (!copy.reallocate(count)) return false;
      std::uninitialized_fill_n(copy.data_ + size_, count - size_, fill);
      relocate(copy.data_);
      capacity_ = count;
      copy.data_ = nullptr;
      copy.capacity_ = 0;
    } else if (count > size_) {
      std::uninitialized_fill_n(data_ + size_, count - size_, fill);
    } else {
      std::destroy_n(data_ + count, size_ - count);
    }
    size_ = count;
    return true;
  }

  // Removes the last element (the buffer must not be empty).
  void removeLast() noexcept {
    assert(size_ > 0);
    std::destroy_at(data_ + --size_);
  }

  friend bool operator==(const QvBuffer& a, const QvBuffer& b) {
    if (a.size_ != b.size_) return false;
    for (uint32_t i = 0; i < a.size_; ++i)
      if (!(a.data_[i] == b.data_[i])) return false;
    return true;
  }

 private:
  static T* allocate(uint32_t count) noexcept { return static_cast<T*>(std::malloc(size_t(count) * sizeof(T))); }

  uint32_t grownCapacity(uint32_t needed) const noexcept {
    uint64_t grown = capacity_ < 4 ? 4 : uint64_t(capacity_) * 2;
    if (grown < needed) grown = needed;
    return grown > kMaxSize ? kMaxSize : static_cast<uint32_t>(grown);
  }

  // Moves the elements into `fresh` (room for at least size_) and frees the old storage.
  void relocate(T* fresh) noexcept {
    if (data_ != nullptr) {
      if constexpr (std::is_trivially_copyable_v<T>) {
        std::memcpy(static_cast<void*>(fresh), static_cast<const void*>(data_), size_t(size_) * sizeof(T));
      } else {
        std::uninitialized_move_n(data_, size_, fresh);
        std::destroy_n(data_, size_);
      }
      std::free(data_);
    }
    data_ = fresh;
  }

  bool reallocate(uint32_t count) noexcept {
    T* fresh = allocate(count);
    if (fresh == nullptr && count != 0) return false;
    relocate(fresh);
    capacity_ = count;
    return true;
  }

  void copyFrom(const T* items, size_t count) {
    if (count == 0) return;
    if (count > kMaxSize) throw std::bad_alloc();
    data_ = allocate(static_cast<uint32_t>(count));
    if (data_ == nullptr) throw std::bad_alloc();
    try {
      std::uninitialized_copy_n(items, count, data_);
    } catch (...) {
      std::free(data_);
      data_ = nullptr;
      throw;
    }
    size_ = capacity_ = static_cast<uint32_t>(count);
  }

  void release() noexcept {
    std::destroy_n(data_, size_);
    std::free(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
  }

  T* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
};

}  // namespace Korveth::Nexmora::Foundation
