/*
 * Builds a raster in its not-yet-read state and sizes its cell rows so that a failed allocation
 * leaves an empty raster, not an exception.
 */
#include "structured/StructuredScanRaster.h"

#include <cstdint>
#include <new>
#include <utility>

namespace Korveth::Nexmora::Data {

StructuredScanRaster::StructuredScanRaster(std::wstring path)
    : scanPath(std::move(path)),
      model(Foundation::QvSphericalModel::standardPanorama(Foundation::QvAngle::createFromRadians(1.0))) {}

bool StructuredScanRaster::allocateCells(uint64_t rowCount, uint64_t columnCount) noexcept {
  try {
    // Keeps columnCount * 17 below from wrapping round to a short row.
    if (columnCount > SIZE_MAX / StructuredCell::kSize) throw std::bad_alloc();
    cells.clear();
    cells.resize(rowCount);
    for (auto& row : cells) row.resize(columnCount * StructuredCell::kSize);
    rows = rowCount;
    columns = columnCount;
    return true;
  } catch (...) {  // std::bad_alloc or std::length_error
    // Swapping also gives back the outer buffer, which clear() would keep.
    std::vector<std::vector<uint8_t>>().swap(cells);
    rows = columns = 0;
    return false;
  }
}

}  // namespace Korveth::Nexmora::Data
