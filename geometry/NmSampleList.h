#pragma once
// The linked list of curve samples (a point and a tangent per sample, `width`
// doubles each) that sample trees and direction cones read. A new sample
// always takes the next free slot, so indices never change; list order runs
// through `next`. Storage grows by 256 slots through the kernel's array hook.
#include <cstdint>

#include "geometry/NmMatrix.h"
#include "geometry/NmVector.h"

class ZuGeSampleList {
 public:
  static constexpr int32_t kGrowth = 256;

  // Width 0 and no storage; the first sample inserted sets the width.
  ZuGeSampleList() noexcept {}
  explicit ZuGeSampleList(int32_t width) noexcept { reset(width); }
  ZuGeSampleList(const ZuGeSampleList&) = delete;
  ZuGeSampleList& operator=(const ZuGeSampleList&) = delete;
  ~ZuGeSampleList() { release(); }

  // Empty list of the given width (storage reallocated when the width changes).
  void reset(int32_t width) noexcept;
  // Empty list, storage kept and zeroed.
  void clear() noexcept;
  // Inserts after the tail. False when storage could not grow or the sample's
  // size is not the width.
  bool append(const NmVector& sample) noexcept;
  // Inserts after the cursor; the new sample becomes the cursor.
  bool insertAfterCursor(const NmVector& sample) noexcept;

  void setCursor(int32_t i) noexcept { cursor = i; }
  void advance() noexcept { cursor = isIndex(cursor) ? next[cursor] : -1; }
  bool isCursorNextOf(int32_t i) const noexcept { return isIndex(i) && cursor == next[i]; }
  // Samples from a to b inclusive along the list (1 when a == b); when b is
  // not reached, the samples from a to the end.
  int32_t countBetween(int32_t a, int32_t b) const noexcept;
  int32_t middleIndex(int32_t a, int32_t b) const noexcept;
  void copySample(int32_t i, NmVector& out) const noexcept;
  void copyCurrent(NmVector& out) const noexcept { copySample(cursor, out); }
  const double* sample(int32_t i) const noexcept { return values + static_cast<int64_t>(i) * width; }
  // Every sample becomes matrix x sample + translation; the matrix has
  // `width` columns and may change the width. False when storage failed
  // (the list is then unchanged).
  bool transformSamples(const NmMatrix& matrix, const NmVector& translation) noexcept;

  bool isIndex(int32_t i) const noexcept { return i >= 0 && i < count; }

  int32_t width = 0;
  int32_t* next = nullptr;
  double* values = nullptr;
  int32_t tail = -1;
  int32_t cursor = -1;
  int32_t count = 0;
  int32_t capacity = 0;

 private:
  bool grow() noexcept;
  int32_t store(const NmVector& sample) noexcept;
  void release() noexcept;
};
