#pragma once
// QvImageT<P>: a width x height raster of pixels of type P, stored row by row
// (top row first) without padding. Pixel types: QvRGBA (four bytes) and
// QvGrayT<T> (one grey value of type T, e.g. 16-bit normal or label indexes).
// QvImage is the RGBA image.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Korveth::Nexmora::Foundation {

struct QvRGBA {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  constexpr bool operator==(const QvRGBA&) const noexcept = default;
};

template <class T>
struct QvGrayT {
  T value = T();
  constexpr bool operator==(const QvGrayT&) const noexcept = default;
};

template <class P>
class QvImageT {
 public:
  using Pixel = P;

  QvImageT() = default;
  // A width x height image; with init every pixel is value-initialised (all
  // zero), without it too (pixels are never left indeterminate). Throws
  // std::bad_alloc when the pixels do not fit in memory.
  QvImageT(uint32_t width, uint32_t height, bool init = true)
      : width_(width), height_(height), pixels_(size_t(width) * height) {
    (void)init;
  }

  uint32_t getWidth() const noexcept { return width_; }
  uint32_t getHeight() const noexcept { return height_; }
  bool isEmpty() const noexcept { return pixels_.empty(); }

  // The pixel of a row (0 = top) and column; no bounds check.
  P& at(uint32_t row, uint32_t column) noexcept { return pixels_[size_t(row) * width_ + column]; }
  const P& at(uint32_t row, uint32_t column) const noexcept { return pixels_[size_t(row) * width_ + column]; }
  P& operator()(uint32_t row, uint32_t column) noexcept { return at(row, column); }
  const P& operator()(uint32_t row, uint32_t column) const noexcept { return at(row, column); }

  P* data() noexcept { return pixels_.data(); }
  const P* data() const noexcept { return pixels_.data(); }
  P* row(uint32_t r) noexcept { return pixels_.data() + size_t(r) * width_; }
  const P* row(uint32_t r) const noexcept { return pixels_.data() + size_t(r) * width_; }

  bool operator==(const QvImageT&) const = default;

 private:
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  std::vector<P> pixels_;
};

using QvImage = QvImageT<QvRGBA>;

}  // namespace Korveth::Nexmora::Foundation
