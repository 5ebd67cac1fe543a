#pragma once
// Cells of a cubic octree addressed by Morton codes. The cube has its minimum
// corner at `origin` and edge `size`; at depth D it holds 2^D cells per axis,
// and the cell (i, j, k) has the code with bit b of i, j, k at bits 3b, 3b + 1
// and 3b + 2. Depths above 10 do not fit 32-bit codes: such an octree, or one
// whose size is not finite and positive, has no cells.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/common/QvBox.h"
#include "platform/common/QvVector3T.h"

namespace Korveth::Nexmora::Foundation {

class QvMortonCodeHelper {
 public:
  static constexpr uint32_t kMaxDepth = 10;

  QvMortonCodeHelper() = default;
  QvMortonCodeHelper(const QvVector3T<double>& origin, double size, uint32_t maxDepth) noexcept
      : origin_(origin), size_(size), depth_(maxDepth) {}

  const QvVector3T<double>& getOrigin() const noexcept { return origin_; }
  double getSize() const noexcept { return size_; }
  uint32_t getMaxDepth() const noexcept { return depth_; }
  bool isUsable() const noexcept {
    return depth_ <= kMaxDepth && std::isfinite(size_) && size_ > 0.0 && std::isfinite(origin_.x) &&
           std::isfinite(origin_.y) && std::isfinite(origin_.z);
  }

  // The low ten bits of v moved to every third bit.
  static constexpr uint32_t spread(uint32_t v) noexcept {
    v &= 0x3ffu;
    v = (v | (v << 16)) & 0x030000ffu;
    v = (v | (v << 8)) & 0x0300f00fu;
    v = (v | (v << 4)) & 0x030c30c3u;
    v = (v | (v << 2)) & 0x09249249u;
    return v;
  }
  static constexpr uint32_t interleave(uint32_t i, uint32_t j, uint32_t k) noexcept {
    return spread(i) | spread(j) << 1 | spread(k) << 2;
  }

  // The code of the cell holding `p` (the cube's far faces belong to the last
  // cells); false outside the cube or for an unusable octree.
  bool cellCode(const QvVector3T<double>& p, uint32_t& code) const noexcept {
    if (!isUsable()) return false;
    const double cells = static_cast<double>(1u << depth_);
    uint32_t index[3];
    for (int a = 0; a < 3; ++a) {
      const double t = (p[a] - origin_[a]) / size_;
      if (!(t >= 0.0 && t <= 1.0)) return false;
      index[a] = std::min(static_cast<uint32_t>(t * cells), (1u << depth_) - 1u);
    }
    code = interleave(index[0], index[1], index[2]);
    return true;
  }

  // The box of a cell; an empty box for an unusable octree or a code beyond it.
  QvBox cellBox(uint32_t code) const noexcept {
    if (!isUsable() || (depth_ < kMaxDepth && (code >> (3 * depth_)) != 0)) return QvBox();
    uint32_t index[3] = {0, 0, 0};
    for (uint32_t b = 0; b < depth_; ++b)
      for (int a = 0; a < 3; ++a) index[a] |= ((code >> (3 * b + a)) & 1u) << b;
    const double edge = size_ / static_cast<double>(1u << depth_);
    const QvVector3T<double> lo{origin_.x + index[0] * edge, origin_.y + index[1] * edge, origin_.z + index[2] * edge};
    return QvBox(lo, lo + QvVector3T<double>(edge, edge, edge));
  }

 private:
  QvVector3T<double> origin_{};
  double size_ = 0.0;
  uint32_t depth_ = 0;
};

// A set of cells of one depth: the codes in their stored order (kept as
// given, duplicates and codes beyond the depth included, so that a writer
// gives them back unchanged), and for lookups a bit per cell (shallow
// octrees, at most 32 KiB) or a sorted copy. An octree that 32-bit codes
// cannot address holds no cell for lookups.
class QvOctreeStructureVec {
 public:
  QvOctreeStructureVec() = default;
  QvOctreeStructureVec(const QvMortonCodeHelper& helper, uint32_t maxDepth, std::vector<uint32_t> codes)
      : helper_(helper.getOrigin(), helper.getSize(), maxDepth), codes_(std::move(codes)) {
    if (!helper_.isUsable()) return;
    if (maxDepth <= kBitsetDepth) {
      bits_.assign(((size_t{1} << (3 * maxDepth)) + 63) / 64, 0);
      for (uint32_t c : codes_)
        if ((c >> (3 * maxDepth)) == 0) bits_[c >> 6] |= uint64_t{1} << (c & 63);
    } else {
      sorted_ = codes_;
      std::sort(sorted_.begin(), sorted_.end());
    }
  }

  const QvMortonCodeHelper& getHelper() const noexcept { return helper_; }
  uint32_t getMaxDepth() const noexcept { return helper_.getMaxDepth(); }
  const std::vector<uint32_t>& getCodes() const noexcept { return codes_; }
  bool contains(const QvVector3T<double>& p) const noexcept {
    uint32_t code;
    if (!helper_.cellCode(p, code)) return false;
    if (!bits_.empty()) return (bits_[code >> 6] >> (code & 63)) & 1u;
    return std::binary_search(sorted_.begin(), sorted_.end(), code);
  }

 private:
  static constexpr uint32_t kBitsetDepth = 6;  // 2^18 bits at the most
  QvMortonCodeHelper helper_;
  std::vector<uint32_t> codes_;
  std::vector<uint32_t> sorted_;
  std::vector<uint64_t> bits_;
};

}  // namespace Korveth::Nexmora::Foundation
