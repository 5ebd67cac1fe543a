#pragma once
// Layout constants of the scan-file body shared by QvsWriter and QvsReader:
// the container table entry, the columns and their element sizes, and the
// level limits. FORMAT.md describes the same layout in prose.
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/common/QvVector3T.h"

namespace Korveth::Nexmora::Engine {

// Columns of a container, in the order the writer stores them.
enum class QvsColumn : uint8_t {
  Position = 0,        // 3 x u32 grid steps from the cube minimum
  Colour = 1,          // RGB or RGBA bytes
  Intensity = 2,       // u16 over the header's range, or f32
  Normal = 3,          // u16 octahedral code
  Segment = 4,         // u16
  Classification = 5,  // u8
  Timestamp = 6,       // f64
};
constexpr size_t kQvsColumnCount = 7;
constexpr size_t kQvsColumnSlots = 8;  // table slots (the last is reserved, 0)

constexpr uint32_t kQvsMaxContainerPoints = 65536;
constexpr unsigned kQvsMaxLevels = 16;        // grid levels 0..14 and a last level
constexpr unsigned kQvsMaxEdgeExponent = 32;  // cube edge = quantum * 2^k, k <= 32
constexpr size_t kQvsTableEntrySize = 168;
constexpr size_t kQvsColumnAlignment = 8;

// Byte offsets inside one table entry.
namespace QvsEntry {
constexpr size_t kCubeMin = 0;          // 3 x f64
constexpr size_t kEdge = 24;            // f64
constexpr size_t kCount = 32;           // u32
constexpr size_t kEdgeExponent = 36;    // u8
constexpr size_t kLevelCount = 37;      // u8
constexpr size_t kCumulative = 40;      // 16 x u32
constexpr size_t kColumnOffsets = 104;  // 8 x u64
}  // namespace QvsEntry

// One container as the table describes it.
struct QvsContainer {
  Foundation::QvVector3T<double> cubeMin;
  double edge = 0.0;
  uint32_t pointCount = 0;
  uint8_t edgeExponent = 0;  // edge = quantum * 2^edgeExponent
  uint8_t levelCount = 0;    // 1..16
  // cumulative[L]: points in levels 0..L; equal to pointCount from the last
  // level on.
  std::array<uint32_t, kQvsMaxLevels> cumulative{};
  // File offset of each column's first element; 0 for an absent column.
  std::array<uint64_t, kQvsColumnSlots> columnOffset{};

  // Points [levelBegin(L), levelEnd(L)) form level L.
  uint32_t levelBegin(unsigned level) const noexcept {
    return level == 0 ? 0 : cumulative[level < kQvsMaxLevels ? level - 1 : kQvsMaxLevels - 1];
  }
  uint32_t levelEnd(unsigned level) const noexcept {
    return cumulative[level < kQvsMaxLevels ? level : kQvsMaxLevels - 1];
  }
  // Points in levels 0..level (all of them from the last level on).
  uint32_t pointsUpToLevel(unsigned level) const noexcept { return levelEnd(level); }
};

// Element size in bytes of a column under the header's attribute bits; 0
// when the column is absent.
size_t qvsElementSize(QvsColumn column, uint32_t attributeBits) noexcept;

}  // namespace Korveth::Nexmora::Engine
