/*
 * Keeps one owned block of raw elements with a length and a capacity, and copies or shifts them as
 * bytes. `append`, `insertAt`, `setLength` and `reserve` ask `grow` for a larger target when the
 * block is too small, and `grow` hands it to `reallocate`, which swaps the block. Such a swap
 * invalidates pointers and references taken earlier through `data` or indexing. Removing or
 * shortening keeps the block; only `setCapacity` can shrink it.
 */
#pragma once
// The kernel's growable array of 4-, 8- or 24-byte elements (integers,
// pointers and doubles, points and vectors). Storage comes from the
// allocation hooks; new storage is zero-filled, so points and vectors start at
// (0, 0, 0). An array that cannot grow writes nothing: `append` then answers -1
// and `insertAt`, `setLength` and `setCapacity` answer false.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "geometry/GeometryHooks.h"

template <class T>
class GeometryArray : public QvHookAllocated {
  static_assert(sizeof(T) == 4 || sizeof(T) == 8 || sizeof(T) == 24, "4-, 8- or 24-byte elements");
  static_assert(std::is_trivially_copyable_v<T>, "elements are moved as bytes");

 public:
  explicit GeometryArray(int initialCapacity = 0, int growLength = 8) noexcept : growLength_(growLength) {
    if (initialCapacity >= 1) reallocate(initialCapacity);
  }
  GeometryArray(const GeometryArray& other) noexcept : growLength_(other.growLength_) {
    if (other.length_ > 0 && reallocate(other.length_)) {
      std::memcpy(static_cast<void*>(data_), other.data_, sizeof(T) * other.length_);
      length_ = other.length_;
    }
  }
  GeometryArray& operator=(const GeometryArray& other) noexcept {
    if (this == &other) return *this;
    // A block that is already large enough is reused, and `growLength_` stays this array's own.
    if (other.length_ > capacity_ && !reallocate(other.length_)) return *this;
    if (other.length_ > 0) std::memcpy(static_cast<void*>(data_), other.data_, sizeof(T) * other.length_);
    length_ = other.length_;
    return *this;
  }
  ~GeometryArray() { qvReleaseArray(data_); }

  int length() const noexcept { return length_; }
  int capacity() const noexcept { return capacity_; }
  int growLength() const noexcept { return growLength_; }
  void setGrowLength(int n) noexcept { growLength_ = n; }
  bool isEmpty() const noexcept { return length_ == 0; }
  T& operator[](int i) noexcept { return data_[i]; }
  const T& operator[](int i) const noexcept { return data_[i]; }
  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }

  int append(const T& value) noexcept {
    const T copy = value;  // `value` may live in this array
    if (length_ == capacity_ && !grow(length_ + 1)) return -1;
    data_[length_] = copy;
    return length_++;
  }
  bool insertAt(int index, const T& value) noexcept {
    if (index < 0 || index > length_) return false;
    // Taken before anything moves: growing releases the old block and the shift overwrites slots,
    // and `value` may refer to an element there.
    const T copy = value;
    if (length_ == capacity_ && !grow(length_ + 1)) return false;
    // The ranges overlap, hence memmove: with length 5 and index 2, elements 2 to 4 move to 3 to
    // 5. Index 5 moves nothing and appends.
    std::memmove(static_cast<void*>(data_ + index + 1), data_ + index, sizeof(T) * (length_ - index));
    data_[index] = copy;
    ++length_;
    return true;
  }
  void removeAt(int index) noexcept {
    if (index < 0 || index >= length_) return;
    std::memmove(static_cast<void*>(data_ + index), data_ + index + 1, sizeof(T) * (length_ - index - 1));
    --length_;
  }
  bool setLength(int n) noexcept {
    if (n < 0) n = 0;
    if (n > capacity_ && !grow(n)) return false;
    // Slots past the length may still hold removed elements, so they are cleared even when the
    // block did not grow.
    if (n > length_) std::memset(static_cast<void*>(data_ + length_), 0, sizeof(T) * (n - length_));
    length_ = n;
    return true;
  }
  // Grows (by the growth rule) until n elements fit; false when it cannot.
  bool reserve(int n) noexcept { return n <= capacity_ || grow(n); }
  bool setCapacity(int n) noexcept {
    if (n < 0) n = 0;
    return reallocate(n);
  }
  int find(const T& value, int start = 0) const noexcept {
    // Matches bit patterns with no tolerance, so 0.0 and -0.0 differ in an array of doubles.
    for (int i = start < 0 ? 0 : start; i < length_; ++i)
      if (std::memcmp(&data_[i], &value, sizeof(T)) == 0) return i;
    return -1;
  }
  bool find(const T& value, int& index, int start) const noexcept {
    const int found = find(value, start);
    if (found < 0) return false;
    index = found;
    return true;
  }

 private:
  // Below 64 KiB of elements the array doubles; above it grows by 64 KiB.
  static constexpr int kLargeStep = static_cast<int>(65536 / sizeof(T));

  bool grow(int atLeast) noexcept {
    // For doubles, length 100 gives a step of 100 and a target of 200, while length 8192 is
    // already 65536 bytes and steps by 8192. Length 3 with `growLength_` 8 steps by 8 to 11,
    // unless the caller needs more.
    int step = static_cast<int64_t>(length_) * static_cast<int64_t>(sizeof(T)) < 65536 ? length_ : kLargeStep;
    if (step < growLength_) step = growLength_;
    int64_t target = static_cast<int64_t>(length_) + step;
    if (target < atLeast) target = atLeast;
    // Keeps the byte size of the block within a signed 32-bit integer.
    if (target > 0x7fffffff / static_cast<int64_t>(sizeof(T))) return false;
    return reallocate(static_cast<int>(target));
  }
  bool reallocate(int n) noexcept {
    T* fresh = nullptr;
    if (n > 0) {
      const size_t bytes = sizeof(T) * static_cast<size_t>(n);
      fresh = static_cast<T*>(allocateGeometryArray(bytes, 0, static_cast<uint32_t>(n), this));
      if (fresh == nullptr) return false;
      std::memset(static_cast<void*>(fresh), 0, bytes);
      const int keep = length_ < n ? length_ : n;
      if (keep > 0) std::memcpy(static_cast<void*>(fresh), data_, sizeof(T) * keep);
    }
    // Released only after the copy, so a failed allocation leaves the array as it was. With n = 0
    // this just gives the block back and `data_` becomes null.
    qvReleaseArray(data_);
    data_ = fresh;
    capacity_ = n;
    if (length_ > n) length_ = n;
    return true;
  }

  T* data_ = nullptr;
  int capacity_ = 0;
  int length_ = 0;
  int growLength_ = 8;
};
