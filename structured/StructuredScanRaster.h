#pragma once
// The in-memory range image of a structured scan: rows of packed 17-byte cells,
// with the scan's spherical model and tables of sines and cosines that turn a
// cell into a 3-D point without calling the model.
//
// A cell (the cells of a row lie back to back, fields addressed by byte):
//   0-3    f32 range in metres; 0 marks a bad point; below 0.00001 the cell is empty
//   4      u8 azimuth (column) angle offset
//   5      u8 elevation (row) angle offset
//   6-8    R, G, B
//   9-10   u16 intensity (the normalized 8-bit intensity is its high byte)
//   11-12  u16 normal index
//   13-14  u16 segment id; 65535: no segment
//   15-16  not used (zero)
#include "platform/common/QvByteOrder.h"
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "geometry/GeometryHooks.h"
#include "platform/common/QvSphericalModel.h"
#include "QvPixelIndex.h"

namespace Korveth::Nexmora::Data {

// Field access of one 17-byte cell.
struct StructuredCell {
  static constexpr size_t kSize = 17;
  static constexpr size_t kRange = 0;
  static constexpr size_t kAzimuthOffset = 4;
  static constexpr size_t kElevationOffset = 5;
  static constexpr size_t kColour = 6;
  static constexpr size_t kIntensity = 9;
  static constexpr size_t kNormal = 11;
  static constexpr size_t kSegment = 13;
  static constexpr size_t kUnused = 15;
  // A cell whose range is below this (compared in double) is empty.
  static constexpr double kEmptyRange = 0.00001;
  static constexpr uint16_t kNoSegment = 65535;

  static float range(const uint8_t* cell) { return load<float>(cell + kRange); }
  static void setRange(uint8_t* cell, float value) { store(cell + kRange, value); }
  static bool isEmpty(const uint8_t* cell) { return double(range(cell)) < kEmptyRange; }
  static uint16_t intensity(const uint8_t* cell) { return load<uint16_t>(cell + kIntensity); }
  static void setIntensity(uint8_t* cell, uint16_t value) { store(cell + kIntensity, value); }
  static uint16_t normalIndex(const uint8_t* cell) { return load<uint16_t>(cell + kNormal); }
  static void setNormalIndex(uint8_t* cell, uint16_t value) { store(cell + kNormal, value); }
  static uint16_t segmentId(const uint8_t* cell) { return load<uint16_t>(cell + kSegment); }
  static void setSegmentId(uint8_t* cell, uint16_t value) { store(cell + kSegment, value); }
  // Stores the direction (azimuth, elevation in radians) as its offsets from
  // the pixel's nominal angles, in steps of `precision`, clamped to 0..255;
  // the azimuth difference is taken modulo a full turn.
  static void setDirectionOffsets(uint8_t* cell, double azimuth, double elevation, double columnAngle, double rowAngle,
                                  double precision) {
    cell[kAzimuthOffset] = offsetUnits(std::remainder(azimuth - columnAngle, 2.0 * std::numbers::pi), precision);
    cell[kElevationOffset] = offsetUnits(elevation - rowAngle, precision);
  }
  static uint8_t offsetUnits(double delta, double precision) {
    const double k = std::nearbyint(delta / precision);
    return uint8_t(std::clamp(std::isfinite(k) ? k : 0.0, 0.0, 255.0));
  }

 private:
  template <class T>
  static T load(const uint8_t* at) {
    return Foundation::loadLittleEndian<T>(at);
  }
  template <class T>
  static void store(uint8_t* at, T value) {
    Foundation::storeLittleEndian(at, value);
  }
};

class StructuredScanRaster : public QvHookAllocated {
 public:
  // {sine, cosine} of one angle.
  using SinCos = std::array<double, 2>;

  // A raster not yet read: empty tables, no cells, the placeholder model (the
  // standard panorama of 1 radian) and load code -1.
  explicit StructuredScanRaster(std::wstring path = {});

  std::vector<SinCos> columnTable;  // one entry per column
  std::vector<SinCos> rowTable;     // one entry per row
  std::vector<SinCos> offsetTable;  // 256 entries
  std::wstring scanPath;
  uint64_t columns = 0;
  uint64_t rows = 0;
  Foundation::QvSphericalModel model;
  std::vector<std::vector<uint8_t>> cells;  // rows vectors of columns x 17 bytes
  uint64_t emptyCellCount = 0;
  // -1 until the cache has been read, then the code of the read.
  int32_t loadCode = -1;

  bool contains(const QvPixelIndex& pixel) const { return pixel.column < columns && pixel.row < rows; }
  // The cell of a pixel inside the image.
  uint8_t* cell(const QvPixelIndex& pixel) { return cells[pixel.row].data() + pixel.column * StructuredCell::kSize; }
  const uint8_t* cell(const QvPixelIndex& pixel) const {
    return cells[pixel.row].data() + pixel.column * StructuredCell::kSize;
  }

  // Sizes the cells to `rowCount` rows of `columnCount` zeroed cells and sets the
  // counts. False, with no cells and both counts 0, when memory runs out.
  bool allocateCells(uint64_t rowCount, uint64_t columnCount) noexcept;
};

}  // namespace Korveth::Nexmora::Data
