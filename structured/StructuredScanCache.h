#pragma once
// The raster cache of a structured scan seen from its in-memory range images:
// writing a StructuredScanRaster back as the scan's cache with its previews,
// filling a StructuredScanRaster or a RangeCellGrid from an existing cache,
// turning a cell into a 3-D point, and storing 16-bit label images.
//
// Files beside the scan file (same name, other extension):
//   .qvc        the raster cache (layout in RasterFile.h), replaced through
//   .qvc_temp   the new cache, written first and renamed over .qvc
//   .diff       the edit file, written empty with every new cache
//   .thumbnail  a PNG: the full-size colour image while the new cache is put
//               in place, then the 512 x 512 RGBA thumbnail
//   .llt        the raw 512 x 256 RGBA latitude-longitude preview
// (previews in Preview.h).
//
// Ranges are stored in quanta of 0.0001 m: a cell's range r becomes the u32
// trunc(r / 0.0001 + 0.5), with non-finite or negative values stored as 0 and
// values beyond the u32 range saturated, so 1.23456 m is stored as 12346 and
// reads back as 1.2346 m.
//
// A label image file (writeCompressedU16File):
//   0  8     u64 number of 16-bit values
//   8  rest  one zlib stream (default level) of the values as little-endian u16
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "geometry/GeometryHooks.h"
#include "platform/common/QvCode.h"
#include "platform/common/QvSphericalModel.h"
#include "structured/RasterFile.h"
#include "structured/StructuredScanRaster.h"

namespace Korveth::Nexmora::Data {

// The grid that segmentation reads: 12-byte cells with the f32 range in metres
// at byte 0, the azimuth offset at byte 8 and the elevation offset at byte 9;
// the other bytes are segmentation's and the cache readers leave them as they
// are.
struct RangeCellGrid : QvHookAllocated {
  using SinCos = std::array<double, 2>;
  static constexpr size_t kCellSize = 12;
  static constexpr size_t kRange = 0;
  static constexpr size_t kAzimuthOffset = 8;
  static constexpr size_t kElevationOffset = 9;

  // Empty tables, both counts 0, the standard panorama of 1 radian, no rows.
  RangeCellGrid();

  std::vector<SinCos> columnTable;
  std::vector<SinCos> rowTable;
  std::vector<SinCos> offsetTable;
  uint64_t columns = 0;
  uint64_t rows = 0;
  Foundation::QvSphericalModel model;
  std::vector<std::vector<uint8_t>> cells;  // rows vectors of columns x 12 bytes

  uint8_t* cell(uint64_t column, uint64_t row) { return cells[row].data() + column * kCellSize; }
  const uint8_t* cell(uint64_t column, uint64_t row) const { return cells[row].data() + column * kCellSize; }
};

// Images with fewer rows or columns than this are not usable structured scans.
inline constexpr uint64_t kMinimumScanSide = 10;
// Metres per stored range unit.
inline constexpr double kRangeQuantum = 0.0001;
// Side of the cache's square tiles.
inline constexpr uint32_t kCacheTileSide = 50;
// The load code of a raster whose cells did not fit in memory.
inline constexpr int32_t kLoadOutOfMemory = Foundation::QV_OUT_OF_MEMORY;
// Decoded tiles a cache reader keeps.
inline constexpr uint64_t kReaderCacheLimit = 250;

// The u32 range quanta of a range in metres (see above).
uint32_t rangeToQuanta(float metres) noexcept;

// Writes the raster as the raster cache of the scan at `scanPath`, in this
// order: the full-size colour image at .thumbnail, the new cache at .qvc_temp
// (and the empty .diff), the rename of .qvc_temp over .qvc, then the .llt
// preview and the 512 x 512 thumbnail over .thumbnail.
//   QV_SUCCESS (100)          all written;
//   QV_FAILURE (101)          the new cache could not be put in place: .qvc
//                             keeps its previous content, .qvc_temp and the
//                             new .diff stay where they were written, .llt is
//                             not rewritten and .thumbnail holds the full-size
//                             image when that could be written;
//   QV_READ_ONLY_TARGET (1008) the scan file is read-only; nothing written.
// Also 101 (nothing written) for a raster without cells or whose cell rows do
// not match its counts. Throws std::bad_alloc when the planes do not fit.
Foundation::QvCode writeStructuredScanCache(const StructuredScanRaster& raster, const std::wstring& scanPath);

// Seconds spent in each stage of one writeStructuredScanCache, for profiling.
// The full-size PNG is encoded, and the thumbnail rendered, while the cache is
// written: `png` is their own duration, `pngWait` the part of it that
// outlasted the cache write.
struct CacheWriteStages {
  double planes = 0.0;      // the whole-image planes and the colour image
  double png = 0.0;         // the full-size PNG at .thumbnail, the thumbnail's pixels
  double rasterFile = 0.0;  // the cache at .qvc_temp and the .diff
  double pngWait = 0.0;
  double rename = 0.0;
  double previews = 0.0;  // writing .llt and the 512 x 512 thumbnail
};
// The same write, filling `stages` (when not null) as it goes.
Foundation::QvCode writeStructuredScanCache(const StructuredScanRaster& raster, const std::wstring& scanPath,
                                            CacheWriteStages* stages);

// Fills the raster from the .qvc beside `scanPath` and leaves the outcome in
// raster.loadCode: QV_SUCCESS, QV_NOT_LOADABLE (1003: no cache, a damaged or
// too small cache, or a tile that fails to decode) or 105 (not enough memory
// for the cells). On any failure the raster holds no cells and counts 0.
void readStructuredScanCache(StructuredScanRaster& raster, const std::wstring& scanPath);

// Fills the grid from the .qvc beside `scanPath`: ranges and offsets, the
// model, the counts and the angle tables. False (both counts 0, no rows) when
// there is no usable cache, it has fewer than 10 rows or columns, memory runs
// out or a tile fails to decode.
bool readStructuredScanCache(RangeCellGrid& grid, const std::wstring& scanPath);

// Fills the three tables from the model: one entry per column and per row
// (the nominal direction of each, as QvSphericalModel::polarFromImage gives
// it: the first angle is start + step when the step is 0 or negative), and 256
// offset entries, entry k for the angle k x targetPrecision.
void buildAngleTables(StructuredScanRaster& raster, double targetPrecision);
void buildAngleTables(RangeCellGrid& grid, double targetPrecision);

// The cell's 3-D point in the scan's frame: its range along its column's and
// row's nominal direction moved by its offsets. The position must lie in the
// image and the tables must be built.
std::array<double, 3> cellToPoint(const StructuredScanRaster& raster, uint64_t column, uint64_t row);
std::array<double, 3> cellToPoint(const RangeCellGrid& grid, uint64_t column, uint64_t row);

// The tile walk's callback for the 17-byte grid: stores the pixel in the cell
// at (row, column) and counts it when empty; positions outside the image are
// skipped.
void storeRawPixel(StructuredScanRaster& raster, const SphericalScanReader::RawPixel& pixel, uint64_t column,
                   uint64_t row);

// Writes the label image at `path`, beside it first and then renamed over it.
// False when compression fails or the file cannot be completely written and
// put in place; the previous file then stays as it was.
bool writeCompressedU16File(const std::vector<uint16_t>& values, const std::wstring& path);

}  // namespace Korveth::Nexmora::Data
