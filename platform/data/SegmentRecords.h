#pragma once
// The planar segmentation of a structured scan: one Segment per segment id and
// one Patch per small planar piece of a segment. A pixel index p means row
// p / columns, column p mod columns of the range image.
#include <array>
#include <cstdint>
#include <vector>

#include "platform/common/QvBox.h"
#include "platform/common/QvBox2D.h"

namespace Korveth::Nexmora::Data {

struct Segment {
  std::vector<uint64_t> pixels;  // emptied once the patches are built
  std::array<double, 3> centroid{};
  std::array<double, 3> normal{};
  Foundation::QvBox bounds;            // 3-D box of the points
  std::array<uint64_t, 3> reserved{};  // zero; carried as reserved bytes in the segment file
  std::array<float, 6> covariance{};   // xx, xy, xz, yy, yz, zz
  uint32_t firstPatch = 0;
  uint32_t lastPatch = 0;           // firstPatch - 1 (mod 2^32) without patches
  Foundation::QvBox2D imageBounds;  // box of the pixels' (column, row)
  // Further members of the record that nothing here sets or reads.
  uint32_t extra0 = 0;
  uint32_t extra1 = 0;
  std::vector<std::vector<uint64_t>> pixelGroups;
  std::vector<std::array<uint8_t, 16>> entries;
};

struct Patch {
  uint32_t segment = 0;
  std::vector<uint32_t> pixels;
  std::array<double, 3> centroid{};
  std::array<double, 3> normal{};
  std::array<float, 6> covariance{};
};

}  // namespace Korveth::Nexmora::Data
