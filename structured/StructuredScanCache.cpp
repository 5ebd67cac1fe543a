/*
 * Converts between the row-wise cell grids held in memory and the raster cache on disk. For a
 * write, the interleaved cells are first split into one plane per quantity, which the tile writer
 * and the PNG thread then read at the same time; the new cache goes to a temporary file and is
 * renamed into place before the previews are made from the colour plane. For a read, the model and
 * counts are taken from the cache first, then the cells are allocated and filled, and the angle
 * tables are built last. Those tables must exist before a cell can be turned into a 3-D point,
 * because a cell stores only a range and two small angle offsets.
 */
#include "structured/StructuredScanCache.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <thread>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "platform/common/QvByteOrder.h"
#include "platform/filesystem/QvFileSystem.h"
#include "platform/filesystem/QvReplacingFile.h"
#include "platform/imageio/QvPNGSaver.h"
#include "platform/io/ImageWriters.h"
#include "platform/io/ZlibBuffers.h"
#include "structured/Preview.h"

namespace Korveth::Nexmora::Data {

using Foundation::QV_FAILURE;
using Foundation::QV_NOT_LOADABLE;
using Foundation::QV_READ_ONLY_TARGET;
using Foundation::QV_SUCCESS;
using Foundation::QvCode;
using Foundation::QvFileSystem;

namespace {

using Clock = std::chrono::steady_clock;

// The full-size colour image stands at .thumbnail only until the 512 x 512
// thumbnail replaces it, so it is written fast rather than small: stored
// (deflate level 0) and unfiltered, it costs little more than its bytes.
constexpr int kFullSizePngLevel = 0;

// Rows of cells handed to one parallel task while the planes are built.
constexpr size_t kPlaneRowGrain = 16;

// The whole-image planes of one cache write, row-major.
struct CachePlanes {
  std::unique_ptr<uint32_t[]> ranges;
  std::unique_ptr<uint8_t[]> azimuths;
  std::unique_ptr<uint8_t[]> elevations;
  std::unique_ptr<uint16_t[]> intensities;
  std::unique_ptr<uint8_t[]> rgb;

  // Releases what the previews do not need.
  void releaseTilePlanes() {
    ranges.reset();
    azimuths.reset();
    elevations.reset();
    intensities.reset();
  }
};

// Splits the interleaved cells into planes. The arrays are allocated uninitialised and the loop
// below sets each element, so the caller must have checked that there are `rows` cell rows of
// exactly `columns` cells. A failed allocation throws std::bad_alloc.
void buildPlanes(const StructuredScanRaster& raster, uint64_t rows, uint64_t columns, CachePlanes& planes) {
  const size_t n = size_t(rows * columns);
  planes.ranges.reset(new uint32_t[n]);
  planes.azimuths.reset(new uint8_t[n]);
  planes.elevations.reset(new uint8_t[n]);
  planes.intensities.reset(new uint16_t[n]);
  planes.rgb.reset(new uint8_t[3 * n]);
  // Each task writes only the plane sections of its own rows, so no locking is needed.
  tbb::parallel_for(tbb::blocked_range<size_t>(0, size_t(rows), kPlaneRowGrain),
                    [&](const tbb::blocked_range<size_t>& span) {
                      for (size_t row = span.begin(); row != span.end(); ++row) {
                        const uint8_t* cell = raster.cells[row].data();
                        // Index of the row's first pixel in the planes: row 2 of a 100-column
                        // image starts at pixel 200, and at byte 600 of the colour plane.
                        const size_t first = row * size_t(columns);
                        uint32_t* ranges = planes.ranges.get() + first;
                        uint8_t* azimuths = planes.azimuths.get() + first;
                        uint8_t* elevations = planes.elevations.get() + first;
                        uint16_t* intensities = planes.intensities.get() + first;
                        uint8_t* rgb = planes.rgb.get() + 3 * first;
                        for (size_t c = 0; c < columns; ++c, cell += StructuredCell::kSize) {
                          ranges[c] = rangeToQuanta(StructuredCell::range(cell));
                          azimuths[c] = cell[StructuredCell::kAzimuthOffset];
                          elevations[c] = cell[StructuredCell::kElevationOffset];
                          intensities[c] = StructuredCell::intensity(cell);
                          const uint8_t* source = cell + StructuredCell::kColour;
                          rgb[3 * c] = source[0];
                          rgb[3 * c + 1] = source[1];
                          rgb[3 * c + 2] = source[2];
                        }
                      }
                    });
}

// Column or row angles of one axis: the nominal direction of each pixel, by
// the model's own rule, so that the tables agree with polarFromImage.
template <class SinCos>
void axisTable(std::vector<SinCos>& table, uint64_t count, double start, double step) {
  table.resize(size_t(count));
  for (uint64_t i = 0; i < count; ++i) {
    const double index = double(i);
    // With a positive step pixel 0 lies at the start angle; otherwise it lies one step further on.
    // Start 1.5 and step -0.1 give 1.4, 1.3 and so on, so the start is then a bound and not the
    // angle of a pixel.
    const double angle = step > 0.0 ? start + index * step : start + (index + 1.0) * step;
    table[size_t(i)] = {std::sin(angle), std::cos(angle)};
  }
}

// Works for both grid types because they name their model, counts and tables alike. The grid's
// model, rows and columns must already be set, as they decide the size and content of the tables.
template <class Grid>
void buildTables(Grid& grid, double targetPrecision) {
  double azimuthStart = 0.0, azimuthStep = 0.0, elevationStart = 0.0, elevationStep = 0.0;
  grid.model.getAngleInformation(azimuthStart, azimuthStep, elevationStart, elevationStep);
  axisTable(grid.columnTable, grid.columns, azimuthStart, azimuthStep);
  axisTable(grid.rowTable, grid.rows, elevationStart, elevationStep);
  // An offset is one byte, so 256 entries cover each possible value and the lookups in pointOf
  // need no range check.
  grid.offsetTable.resize(256);
  for (size_t k = 0; k < 256; ++k) {
    const double angle = double(k) * targetPrecision;
    grid.offsetTable[k] = {std::sin(angle), std::cos(angle)};
  }
}

// Gets the direction from table lookups and products alone, with no sine or cosine call per cell.
// Column and row are not checked against the tables. Range 10 at azimuth 90 degrees and elevation
// 0 gives about (0, 10, 0).
template <class Grid>
std::array<double, 3> pointOf(const Grid& grid, double range, uint64_t column, uint64_t row, uint8_t azimuthOffset,
                              uint8_t elevationOffset) {
  const auto& a = grid.columnTable[size_t(column)];
  const auto& e = grid.rowTable[size_t(row)];
  const auto& i = grid.offsetTable[azimuthOffset];
  const auto& j = grid.offsetTable[elevationOffset];
  // Angle sums: sin(a + d) = sin a cos d + cos a sin d, cos(a + d) = cos a cos d - sin a sin d.
  const double sinAzimuth = a[0] * i[1] + a[1] * i[0];
  const double cosAzimuth = a[1] * i[1] - a[0] * i[0];
  const double sinElevation = e[0] * j[1] + e[1] * j[0];
  const double cosElevation = e[1] * j[1] - e[0] * j[0];
  return {range * cosElevation * cosAzimuth, range * cosElevation * sinAzimuth, range * sinElevation};
}

// Swapping with an empty temporary gives the memory back, whereas clear() would keep the outer
// vector's capacity. The counts go to 0 together with the cells, so that no caller indexes rows
// that are gone.
void dropCells(StructuredScanRaster& raster) {
  std::vector<std::vector<uint8_t>>().swap(raster.cells);
  raster.rows = raster.columns = 0;
  raster.emptyCellCount = 0;
}

void dropCells(RangeCellGrid& grid) {
  std::vector<std::vector<uint8_t>>().swap(grid.cells);
  grid.rows = grid.columns = 0;
}

}  // namespace

RangeCellGrid::RangeCellGrid()
    : model(Foundation::QvSphericalModel::standardPanorama(Foundation::QvAngle::createFromRadians(1.0))) {}

uint32_t rangeToQuanta(float metres) noexcept {
  const double quanta = double(metres) / kRangeQuantum + 0.5;
  // Also false for NaN.
  if (!(quanta >= 0.0)) return 0;
  // Saturation starts at about 429496.73 m; positive infinity ends here too.
  if (quanta >= 4294967295.0) return UINT32_MAX;
  return uint32_t(quanta);
}

QvCode writeStructuredScanCache(const StructuredScanRaster& raster, const std::wstring& scanPath) {
  return writeStructuredScanCache(raster, scanPath, nullptr);
}

QvCode writeStructuredScanCache(const StructuredScanRaster& raster, const std::wstring& scanPath,
                                CacheWriteStages* stages) {
  CacheWriteStages unused;
  // A null `stages` is swapped for a local dummy, so the timing lines below need no null checks.
  CacheWriteStages& stage = stages != nullptr ? *stages : unused;
  // Returns the seconds since its previous call, or since its creation for the first one. The
  // lambda is mutable because it moves its own start time forward, so consecutive calls measure
  // adjoining stages without gaps.
  auto lap = [clock = Clock::now()]() mutable {
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - clock).count();
    clock = now;
    return elapsed;
  };
  if (QvFileSystem::isReadOnly(scanPath)) return QV_READ_ONLY_TARGET;
  const uint64_t rows = raster.model.getRowCount();
  const uint64_t columns = raster.model.getColumnCount();
  // The model and the cells must agree, since the planes are sized from the model but filled from
  // the cells. The UINT32_MAX limits keep the casts for the PNG saver from cutting off a
  // dimension.
  if (rows == 0 || columns == 0 || rows != raster.rows || columns != raster.columns || raster.cells.size() != rows ||
      rows > UINT32_MAX || columns > UINT32_MAX) {
    return QV_FAILURE;
  }
  // A short row would make buildPlanes read past its end, so the row lengths are checked before
  // anything is allocated or written.
  for (const auto& row : raster.cells) {
    if (row.size() != columns * StructuredCell::kSize) return QV_FAILURE;
  }

  CachePlanes planes;
  buildPlanes(raster, rows, columns, planes);
  stage.planes = lap();

  const std::wstring tempPath = QvFileSystem::replaceExtension(scanPath, L".qvc_temp");
  const std::wstring thumbnailPath = QvFileSystem::replaceExtension(scanPath, L".thumbnail");
  const std::wstring lltPath = QvFileSystem::replaceExtension(scanPath, L".llt");
  const std::wstring cachePath = QvFileSystem::replaceExtension(scanPath, L".qvc");

  // The full-size PNG is encoded on a thread of its own while the cache is
  // written, and the 512 x 512 thumbnail is rendered there too (into memory
  // only); both are complete before the new cache is renamed into place, and
  // the thumbnail replaces the full-size image only after that rename.
  std::vector<unsigned char> thumbnail;
  bool thumbnailRendered = false;
  std::exception_ptr pngError;
  // The thread and the cache writer share the planes for reading. The thread alone touches
  // `thumbnail`, `thumbnailRendered`, `pngError` and `stage.png` until join(), after which this
  // function may read them.
  std::thread png([&] {
    const auto start = Clock::now();
    try {
      ImageIO::QvPNGSaver saver(kFullSizePngLevel);
      saver.setAdaptiveFiltering(false);
      saver.SaveOpaqueRgb(planes.rgb.get(), uint32_t(columns), uint32_t(rows), Foundation::QvString(thumbnailPath));
      thumbnail.assign(size_t(kThumbnailSide) * kThumbnailSide * 4, 0);
      thumbnailRendered = renderRasterThumbnail(rows, columns, planes.rgb.get(), 0, thumbnail.data()) != 0;
    } catch (...) {
      pngError = std::current_exception();
    }
    stage.png = std::chrono::duration<double>(Clock::now() - start).count();
  });
  QvCode written = QV_FAILURE;
  std::exception_ptr writeError;
  try {
    RasterFile file(raster.model, kCacheTileSide, kRangeQuantum);
    written = file.writeRasterFile(tempPath, planes.rgb.get(), planes.ranges.get(), planes.azimuths.get(),
                                   planes.elevations.get(), planes.intensities.get());
  } catch (...) {
    writeError = std::current_exception();
  }
  stage.rasterFile = lap();
  png.join();
  stage.pngWait = lap();
  // Both errors are raised before the rename, so a failed PNG encoding also leaves the existing
  // cache in place. If both sides failed, the cache writer's error is the one reported.
  if (writeError) std::rethrow_exception(writeError);
  if (pngError) std::rethrow_exception(pngError);

  // The && order matters: an incomplete temporary file must not be renamed over a good cache.
  const bool renamed = written == QV_SUCCESS && QvFileSystem::rename(tempPath, cachePath);
  stage.rename = lap();
  if (!renamed) return QV_FAILURE;

  planes.releaseTilePlanes();
  writeLatLongPreview(raster.model, planes.rgb.get(), Foundation::QvString(lltPath));
  // Skipped when rendering reported 0, in which case the full-size image stays at that path.
  if (thumbnailRendered) writePngThumbnail(Foundation::QvString(thumbnailPath), thumbnail.data());
  stage.previews = lap();
  return QV_SUCCESS;
}

void storeRawPixel(StructuredScanRaster& raster, const SphericalScanReader::RawPixel& pixel, uint64_t column,
                   uint64_t row) {
  if (column >= raster.columns || row >= raster.rows) return;
  uint8_t* cell = raster.cells[size_t(row)].data() + column * StructuredCell::kSize;
  // Only the distance is kept from the Cartesian position; the direction is recovered later from
  // row, column and offsets. A pixel at (3, 4, 0) is stored with range 5.
  const float range = float(std::sqrt(pixel.x * pixel.x + pixel.y * pixel.y + pixel.z * pixel.z));
  StructuredCell::setRange(cell, range);
  cell[StructuredCell::kAzimuthOffset] = pixel.azimuthOffset;
  cell[StructuredCell::kElevationOffset] = pixel.elevationOffset;
  cell[StructuredCell::kColour] = pixel.colour[0];
  cell[StructuredCell::kColour + 1] = pixel.colour[1];
  cell[StructuredCell::kColour + 2] = pixel.colour[2];
  StructuredCell::setIntensity(cell, pixel.intensity);
  // Clears the cell from the normal to its end, so nothing is left there from an earlier use of
  // the cell.
  std::memset(cell + StructuredCell::kNormal, 0, StructuredCell::kSize - StructuredCell::kNormal);
  // The count only grows here, so it must be set to 0 before a walk, and storing the same empty
  // pixel twice would count it twice.
  if (double(range) < StructuredCell::kEmptyRange) ++raster.emptyCellCount;
}

void readStructuredScanCache(StructuredScanRaster& raster, const std::wstring& scanPath) {
  RasterFile file(QvFileSystem::replaceExtension(scanPath, L".qvc"), kReaderCacheLimit);
  // A cache that opens but has no colour image is refused as well.
  if (!file.isValid() || file.getColorImageLength() == 0) {
    dropCells(raster);
    raster.loadCode = QV_NOT_LOADABLE;
    return;
  }
  raster.model = file.model();
  const uint64_t columns = file.model().getColumnCount();
  const uint64_t rows = file.model().getRowCount();
  if (columns < kMinimumScanSide || rows < kMinimumScanSide) {
    dropCells(raster);
    raster.loadCode = QV_NOT_LOADABLE;
    return;
  }
  raster.emptyCellCount = 0;
  if (!raster.allocateCells(rows, columns)) {
    raster.loadCode = kLoadOutOfMemory;
    return;
  }
  SphericalScanReader reader = SphericalScanReader::wholeFile(file);
  // The walk just stops when there is no further tile to visit; whether it ended early because of
  // an error is told by `reader.failed`, tested after the loop.
  while (visitNextRasterTile(reader, [&](const SphericalScanReader::RawPixel& pixel, uint64_t column, uint64_t row) {
    storeRawPixel(raster, pixel, column, row);
  })) {
  }
  if (reader.failed) {
    // A tile that cannot be read must not come back as empty pixels, which
    // the next save would write over the scan's data.
    dropCells(raster);
    raster.loadCode = QV_NOT_LOADABLE;
    return;
  }
  // Comes after the walk because the tables need the model and the counts, and a failed load has
  // no use for them.
  buildAngleTables(raster, file.targetPrecision());
  raster.loadCode = QV_SUCCESS;
}

bool readStructuredScanCache(RangeCellGrid& grid, const std::wstring& scanPath) {
  RasterFile file(QvFileSystem::replaceExtension(scanPath, L".qvc"), kReaderCacheLimit);
  if (!file.isValid() || file.getColorImageLength() == 0) {
    dropCells(grid);
    return false;
  }
  // The model and counts are set before the cells exist, so each failure below must go through
  // dropCells to bring the counts back to 0.
  grid.model = file.model();
  grid.columns = file.model().getColumnCount();
  grid.rows = file.model().getRowCount();
  if (grid.columns < kMinimumScanSide || grid.rows < kMinimumScanSide) {
    dropCells(grid);
    return false;
  }
  try {
    // Clearing first destroys the old rows, so the new ones start with zero bytes instead of
    // values from an earlier load. Running out of memory halfway through the rows is caught below
    // and drops the rows already made.
    grid.cells.clear();
    grid.cells.resize(size_t(grid.rows));
    for (auto& row : grid.cells) row.resize(size_t(grid.columns * RangeCellGrid::kCellSize));
  } catch (...) {
    dropCells(grid);
    return false;
  }
  if (!file.fillRangeCells(grid.cells)) {
    dropCells(grid);
    return false;
  }
  buildAngleTables(grid, file.targetPrecision());
  return true;
}

void buildAngleTables(StructuredScanRaster& raster, double targetPrecision) { buildTables(raster, targetPrecision); }
void buildAngleTables(RangeCellGrid& grid, double targetPrecision) { buildTables(grid, targetPrecision); }

std::array<double, 3> cellToPoint(const StructuredScanRaster& raster, uint64_t column, uint64_t row) {
  const uint8_t* cell = raster.cells[size_t(row)].data() + column * StructuredCell::kSize;
  return pointOf(raster, double(StructuredCell::range(cell)), column, row, cell[StructuredCell::kAzimuthOffset],
                 cell[StructuredCell::kElevationOffset]);
}

std::array<double, 3> cellToPoint(const RangeCellGrid& grid, uint64_t column, uint64_t row) {
  const uint8_t* cell = grid.cell(column, row);
  return pointOf(grid, double(Foundation::loadLittleEndian<float>(cell + RangeCellGrid::kRange)), column, row,
                 cell[RangeCellGrid::kAzimuthOffset], cell[RangeCellGrid::kElevationOffset]);
}

// The values are converted to bytes one by one so that the file is the same whatever the byte
// order of the machine. An empty image is valid and gives a count of 0 followed by the compressed
// form of no bytes.
bool writeCompressedU16File(const std::vector<uint16_t>& values, const std::wstring& path) {
  std::vector<uint8_t> compressed;
  try {
    std::vector<uint8_t> bytes(values.size() * 2);
    for (size_t k = 0; k < values.size(); ++k) Foundation::storeLittleEndian(bytes.data() + 2 * k, values[k]);
    const uint8_t none = 0;
    // data() of an empty vector may be null, so the address of a dummy byte is passed instead,
    // with length 0.
    if (!compressBufferToVector(bytes.empty() ? &none : bytes.data(), bytes.size(), compressed)) return false;
  } catch (...) {
    return false;
  }
  uint8_t count[8];
  Foundation::storeLittleEndian(count, uint64_t(values.size()));
  Foundation::ReplacingFile file;
  // The count comes first so that a reader knows the size before it inflates: three values are
  // stored as count 3 and 6 bytes before compression. Returning before commit() leaves the target
  // file as it was.
  if (!file.open(path) || !file.write(count, sizeof count) || !file.write(compressed.data(), compressed.size())) {
    return false;
  }
  return file.commit();
}

}  // namespace Korveth::Nexmora::Data
