/*
 * Keeps fixed-width samples in one block of doubles, with a parallel array of successor indices
 * that defines the list order. Insertion goes through store, which fills the next free slot and
 * grows both arrays when they are full, and then links the slot in after the cursor. Growth and
 * transformation replace arrays, so pointers obtained from sample() do not outlive them, while
 * indices do.
 */
#include "geometry/NmSampleList.h"

#include <cstring>

#include "geometry/GeometryHooks.h"

namespace {

// The count is 64-bit so that a product such as slots times width can be checked against the
// 32-bit limit before it is narrowed.
template <class T>
T* allocateSlots(int64_t n, const void* owner) noexcept {
  if (n <= 0 || n > INT32_MAX) return nullptr;
  return static_cast<T*>(allocateGeometryArray(sizeof(T) * static_cast<size_t>(n), 0, static_cast<uint32_t>(n), owner));
}

}  // namespace

// Keeps the width, and can be called repeatedly because the pointers are nulled.
void ZuGeSampleList::release() noexcept {
  if (next != nullptr) qvReleaseArray(next);
  if (values != nullptr) qvReleaseArray(values);
  next = nullptr;
  values = nullptr;
  capacity = 0;
  count = 0;
  tail = cursor = -1;
}

void ZuGeSampleList::reset(int32_t newWidth) noexcept {
  if (newWidth != width || capacity == 0) {
    release();
    width = newWidth > 0 ? newWidth : 0;
    // A failed allocation is tolerated here: capacity stays 0 and store tries to grow again.
    if (width > 0) grow();
  }
  clear();
  cursor = -1;
}

// The cursor is left alone; reset clears it separately.
void ZuGeSampleList::clear() noexcept {
  if (capacity > 0) {
    std::memset(next, 0, sizeof(int32_t) * static_cast<size_t>(capacity));
    std::memset(values, 0, sizeof(double) * static_cast<size_t>(capacity) * static_cast<size_t>(width));
  }
  count = 0;
  tail = -1;
}

bool ZuGeSampleList::grow() noexcept {
  if (width <= 0) return false;
  const int64_t slots = static_cast<int64_t>(capacity) + kGrowth;
  int32_t* newNext = allocateSlots<int32_t>(slots, this);
  double* newValues = allocateSlots<double>(slots * width, this);
  // Both new arrays must exist before the old ones are touched, so a failure leaves the list as it
  // was.
  if (newNext == nullptr || newValues == nullptr) {
    if (newNext != nullptr) qvReleaseArray(newNext);
    if (newValues != nullptr) qvReleaseArray(newValues);
    return false;
  }
  std::memset(newNext, 0, sizeof(int32_t) * static_cast<size_t>(slots));
  std::memset(newValues, 0, sizeof(double) * static_cast<size_t>(slots * width));
  if (capacity > 0) {
    std::memcpy(newNext, next, sizeof(int32_t) * static_cast<size_t>(capacity));
    std::memcpy(newValues, values, sizeof(double) * static_cast<size_t>(capacity) * static_cast<size_t>(width));
    qvReleaseArray(next);
    qvReleaseArray(values);
  }
  next = newNext;
  values = newValues;
  capacity = static_cast<int32_t>(slots);
  return true;
}

int32_t ZuGeSampleList::store(const NmVector& sample) noexcept {
  if (width == 0 && capacity == 0) {
    if (sample.size() <= 0) return -1;
    width = sample.size();
  }
  if (sample.size() != width) return -1;
  // Also covers a list without storage, where both numbers are 0.
  if (count == capacity && !grow()) return -1;
  const int32_t slot = count++;
  std::memcpy(values + static_cast<int64_t>(slot) * width, sample.data(), sizeof(double) * static_cast<size_t>(width));
  next[slot] = -1;
  return slot;
}

// On an empty list the tail is -1, which insertAfterCursor accepts only while the count is 0.
bool ZuGeSampleList::append(const NmVector& sample) noexcept {
  cursor = tail;
  return insertAfterCursor(sample);
}

bool ZuGeSampleList::insertAfterCursor(const NmVector& sample) noexcept {
  if (count > 0 && !isIndex(cursor)) return false;
  const int32_t slot = store(sample);
  if (slot < 0) return false;
  if (slot == 0) {
    tail = cursor = 0;
    return true;
  }
  // The successor must be read before it is overwritten. With list 0, 1 and the cursor at 0, new
  // slot 2 gives the order 0, 2, 1, and the tail stays 1.
  next[slot] = next[cursor];
  next[cursor] = slot;
  if (cursor == tail) tail = slot;
  cursor = slot;
  return true;
}

int32_t ZuGeSampleList::countBetween(int32_t a, int32_t b) const noexcept {
  int32_t n = 0;
  // The limit on n ends the walk even if the links formed a loop.
  for (int32_t i = a; isIndex(i) && n < count; i = next[i]) {
    ++n;
    if (i == b) break;
  }
  return n;
}

int32_t ZuGeSampleList::middleIndex(int32_t a, int32_t b) const noexcept {
  const int32_t m = countBetween(a, b);
  // Five samples give 2 steps, to the third; four give 1, to the second. An invalid a gives -1
  // steps and is returned unchanged.
  int32_t steps = (m + 1) / 2 - 1;
  int32_t i = a;
  while (steps-- > 0 && isIndex(i) && isIndex(next[i])) i = next[i];
  return i;
}

void ZuGeSampleList::copySample(int32_t i, NmVector& out) const noexcept {
  if (!isIndex(i)) {
    out.resize(0);
    return;
  }
  out.assign(width, sample(i));
}

bool ZuGeSampleList::transformSamples(const NmMatrix& matrix, const NmVector& translation) noexcept {
  const int32_t newWidth = matrix.rows();
  if (matrix.columns() != width || newWidth <= 0 || translation.size() != newWidth) return false;
  if (capacity == 0) {
    width = newWidth;
    return true;
  }
  // Only the values are rebuilt; the links stay, so order and indices survive.
  double* target = allocateSlots<double>(static_cast<int64_t>(capacity) * newWidth, this);
  if (target == nullptr) return false;
  std::memset(target, 0, sizeof(double) * static_cast<size_t>(capacity) * static_cast<size_t>(newWidth));
  for (int32_t s = 0; s < count; ++s) {
    const double* in = sample(s);
    double* out = target + static_cast<int64_t>(s) * newWidth;
    for (int32_t r = 0; r < newWidth; ++r) {
      const double* row = matrix.rowData(r);
      double v = translation[r];
      for (int32_t c = 0; c < width; ++c) v += row[c] * in[c];
      out[r] = v;
    }
  }
  qvReleaseArray(values);
  values = target;
  // Set last, because the loops above still read the old samples by the old width.
  width = newWidth;
  return true;
}
