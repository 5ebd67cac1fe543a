// The write mode of the raster cache: tiles compressed in parallel, the file
// written through a replacing file.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include "platform/common/QvBox.h"
#include "platform/filesystem/QvFileSystem.h"
#include "platform/filesystem/QvReplacingFile.h"
#include "platform/io/ImageWriters.h"
#include "platform/io/QvIOSource.h"
#include "platform/io/WholeBufferDeflater.h"
#include "platform/io/ZlibBuffers.h"
#include "structured/RasterFile.h"
#include "structured/RasterLayout.h"

namespace Korveth::Nexmora::Data {

using Foundation::QvCode;
using Foundation::QV_FAILURE;
using Foundation::QV_SUCCESS;
using namespace rasterlayout;

namespace {

// Consecutive tiles compressed as one unit of parallel work. Fixed, so that the
// units (and with them the output) do not depend on the number of threads.
constexpr uint64_t kTilesPerBatch = 16;

// The box stored in every tile record: the empty box (minimum +DBL_MAX,
// maximum -DBL_MAX in every axis).
RasterBox emptyTileBox() {
  const Foundation::QvBox empty;
  return {empty.min.x, empty.min.y, empty.min.z, empty.max.x, empty.max.y, empty.max.z};
}

// Gathers one tile from the whole-image planes and deflates its four planes.
// One per worker thread; its compressor (libdeflate at level 6: zlib streams
// that depend only on the plane) and buffers are reused from tile to tile.
class TileEncoder {
 public:
  TileEncoder() = default;

  bool encode(uint64_t tileIndex, uint64_t tileRows, uint32_t side, uint64_t rows, uint64_t columns,
              const uint32_t* ranges, const uint8_t* azimuths, const uint8_t* elevations, const uint16_t* intensities,
              RasterTileRecord& record) {
    if (!deflater_.ready()) return false;
    const uint64_t n = uint64_t(side) * side;
    if (ranges_.size() != n) {
      ranges_.resize(n);
      azimuths_.resize(n);
      elevations_.resize(n);
      intensities_.resize(n);
      const uint64_t room = deflater_.bound(4 * n) + deflater_.bound(2 * n) + 2 * deflater_.bound(n);
      compressed_.resize(room);
    }
    const uint64_t firstColumn = (tileIndex / tileRows) * side;
    const uint64_t firstRow = (tileIndex % tileRows) * side;
    const uint64_t width = std::min<uint64_t>(side, columns - firstColumn);
    const uint64_t height = std::min<uint64_t>(side, rows - firstRow);
    if (width < side || height < side) {
      std::fill(ranges_.begin(), ranges_.end(), 0u);
      std::fill(azimuths_.begin(), azimuths_.end(), uint8_t(0));
      std::fill(elevations_.begin(), elevations_.end(), uint8_t(0));
      std::fill(intensities_.begin(), intensities_.end(), uint16_t(0));
    }
    // In-tile order is column-major: index = column in tile x side + row in tile.
    for (uint64_t r = 0; r < height; ++r) {
      const uint64_t source = (firstRow + r) * columns + firstColumn;
      const uint32_t* rangeRow = ranges + source;
      const uint8_t* azimuthRow = azimuths + source;
      const uint8_t* elevationRow = elevations + source;
      const uint16_t* intensityRow = intensities + source;
      for (uint64_t c = 0; c < width; ++c) {
        const uint64_t at = c * side + r;
        ranges_[at] = rangeRow[c];
        azimuths_[at] = azimuthRow[c];
        elevations_[at] = elevationRow[c];
        intensities_[at] = intensityRow[c];
      }
    }
    uint64_t sizes[4];
    uint64_t used = 0;
    const void* planes[4] = {ranges_.data(), azimuths_.data(), elevations_.data(), intensities_.data()};
    const uint64_t lengths[4] = {4 * n, n, n, 2 * n};
    for (int k = 0; k < 4; ++k) {
      if (!deflater_.compress(planes[k], lengths[k], compressed_.data() + used, compressed_.size() - used, sizes[k])) {
        return false;
      }
      used += sizes[k];
    }
    if (used > kMaxTileBytes) return false;  // cannot happen below a side of about 60
    record.totalSize = uint16_t(used);
    record.rangeSize = uint16_t(sizes[0]);
    record.azimuthSize = uint16_t(sizes[1]);
    record.elevationSize = uint16_t(sizes[2]);
    record.pixelCount = uint16_t(n);
    record.side = uint16_t(side);
    record.box = emptyTileBox();
    record.bytes.assign(compressed_.begin(), compressed_.begin() + std::ptrdiff_t(used));
    return true;
  }

 private:
  WholeBufferDeflater deflater_;
  std::vector<uint32_t> ranges_;
  std::vector<uint8_t> azimuths_;
  std::vector<uint8_t> elevations_;
  std::vector<uint16_t> intensities_;
  std::vector<uint8_t> compressed_;
};

struct TileBatch {
  uint64_t first = 0;
  std::vector<RasterTileRecord> records;
  bool ok = true;
};

}  // namespace

// ---------------------------------------------------------------- write mode

RasterFile::RasterFile(const QvSphericalModel& model, uint32_t tileSide, double rangeQuantum)
    : model_(model), tileSide_(tileSide), rangeQuantum_(rangeQuantum) {
  for (int k = 0; k < 4; ++k) matrix_[size_t(k) * 5] = 1.0;
  targetPrecision_ = QvSphericalModel::computeTargetPrecision(model_, 8);
  setGrid();
  edits_.emplace_back();
}

QvCode RasterFile::compressRasterTiles(const uint32_t* ranges, const uint8_t* azimuthOffsets,
                                       const uint8_t* elevationOffsets, const uint16_t* intensities,
                                       const TileSink& sink) const {
  if (ranges == nullptr || azimuthOffsets == nullptr || elevationOffsets == nullptr || intensities == nullptr ||
      tileSide_ == 0 || uint64_t(tileSide_) * tileSide_ > kMaxTileBytes) {
    return QV_FAILURE;
  }
  const uint64_t tiles = tileCount();
  const uint64_t batches = ceilDiv(tiles, kTilesPerBatch);
  std::atomic<bool> failed{false};
  uint64_t nextBatch = 0;
  try {
    tbb::enumerable_thread_specific<TileEncoder> encoders;
    const size_t tokens = size_t(4) * size_t(std::max(1, tbb::this_task_arena::max_concurrency()));
    // Batches are made and handed to the sink in order on one thread at a time
    // (serial in order); the compression between runs on every worker. The
    // number of batches in flight is bounded by the token count, so only a
    // window of compressed tiles is held at any moment.
    tbb::parallel_pipeline(
        tokens,
        tbb::make_filter<void,
                         TileBatch*>(tbb::filter_mode::serial_in_order, [&](tbb::flow_control& control) -> TileBatch* {
          if (nextBatch >= batches || failed.load(std::memory_order_relaxed)) {
            control.stop();
            return nullptr;
          }
          auto* batch = new (std::nothrow) TileBatch;
          if (batch == nullptr) {
            failed = true;
            control.stop();
            return nullptr;
          }
          batch->first = nextBatch++ * kTilesPerBatch;
          return batch;
        }) & tbb::make_filter<TileBatch*, TileBatch*>(tbb::filter_mode::parallel, [&](TileBatch* batch) -> TileBatch* {
          try {
            const uint64_t count = std::min(kTilesPerBatch, tiles - batch->first);
            batch->records.resize(count);
            TileEncoder& encoder = encoders.local();
            for (uint64_t k = 0; k < count && batch->ok; ++k) {
              batch->ok = encoder.encode(batch->first + k, tileRows_, tileSide_, rows_, columns_, ranges,
                                         azimuthOffsets, elevationOffsets, intensities, batch->records[k]);
            }
          } catch (...) {
            batch->ok = false;
          }
          return batch;
        }) & tbb::make_filter<TileBatch*, void>(tbb::filter_mode::serial_in_order, [&](TileBatch* batch) {
          try {
            if (!batch->ok || failed.load(std::memory_order_relaxed) || !sink(batch->first, batch->records)) {
              failed = true;
            }
          } catch (...) {
            failed = true;
          }
          delete batch;
        }));
  } catch (...) {
    return QV_FAILURE;
  }
  return failed ? QV_FAILURE : QV_SUCCESS;
}

QvCode RasterFile::writeRasterFile(const std::wstring& path, const uint8_t* rgb, const uint32_t* ranges,
                                   const uint8_t* azimuthOffsets, const uint8_t* elevationOffsets,
                                   const uint16_t* intensities) {
  if (rgb == nullptr || ranges == nullptr || azimuthOffsets == nullptr || elevationOffsets == nullptr ||
      intensities == nullptr || rows_ == 0 || columns_ == 0 || tileSide_ == 0 ||
      uint64_t(tileSide_) * tileSide_ > kMaxTileBytes) {
    return QV_FAILURE;
  }
  // The edit file beside the cache must be another file.
  const std::wstring diffPath = Foundation::QvFileSystem::replaceExtension(path, L".diff");
  if (diffPath == path) return QV_FAILURE;
  try {
    const uint64_t tiles = tileCount();

    // The colour image first: its encoding is the largest temporary of the
    // write, and it is released before the tiles are compressed.
    unsigned char* jpeg = nullptr;
    uint64_t jpegLength = 0;
    encodeJpegToMemory(rgb, rows_, columns_, jpeg, jpegLength);
    std::unique_ptr<unsigned char[]> jpegOwner(jpeg);
    if (jpeg == nullptr || jpegLength == 0 || jpegLength > std::numeric_limits<uint32_t>::max()) {
      return QV_FAILURE;
    }

    Foundation::ReplacingFile out;
    if (!out.open(path)) return QV_FAILURE;

    RasterHeader fields;
    const auto azimuth = model_.getAzimuthParameters();
    const auto elevation = model_.getElevationParameters();
    fields.azimuth = {azimuth.first, azimuth.second, azimuth.third};
    fields.elevation = {elevation.first, elevation.second, elevation.third};
    fields.tileSide = tileSide_;
    fields.rangeQuantum = rangeQuantum_;
    fields.targetPrecision = targetPrecision_;
    fields.matrix = matrix_;
    uint8_t header[kHeaderSize];
    encodeHeader(fields, header);
    if (!out.write(header, sizeof header)) return QV_FAILURE;

    // Tile flags, then room for the records (written once the sizes are known).
    const uint64_t recordsPosition = kHeaderSize + tiles;
    if (!out.writeZeros(tiles + kTileRecordSize * tiles)) return QV_FAILURE;

    uint8_t length[4];
    uint8_t* lengthAt = length;
    put<uint32_t>(lengthAt, uint32_t(jpegLength));
    if (!out.write(length, sizeof length) || !out.write(jpeg, jpegLength)) return QV_FAILURE;
    jpegOwner.reset();

    std::vector<uint8_t> records(size_t(kTileRecordSize * tiles));
    bool written = true;
    const QvCode compressed =
        compressRasterTiles(ranges, azimuthOffsets, elevationOffsets, intensities,
                            [&](uint64_t first, std::vector<RasterTileRecord>& batch) {
                              for (size_t k = 0; k < batch.size(); ++k) {
                                encodeTileRecord(batch[k], records.data() + (first + k) * kTileRecordSize);
                                written = written && out.write(batch[k].bytes.data(), batch[k].bytes.size());
                                std::vector<uint8_t>().swap(batch[k].bytes);
                              }
                              return written;
                            });
    if (compressed != QV_SUCCESS || !written) return QV_FAILURE;
    if (!out.seek(recordsPosition) || !out.write(records.data(), records.size())) return QV_FAILURE;

    // The edit file of a new cache is always empty. Both files are complete
    // beside their targets before either replaces its target; should the
    // edit file then fail to take its place, the new cache is withdrawn too,
    // so that the two never disagree.
    Foundation::ReplacingFile diff;
    const uint8_t noRecords[4] = {0, 0, 0, 0};
    if (!diff.open(diffPath) || !diff.write(noRecords, sizeof noRecords)) return QV_FAILURE;
    if (!out.commit()) return QV_FAILURE;
    if (!diff.commit()) {
      Foundation::QvFileSystem::remove(path);
      return QV_FAILURE;
    }
    return QV_SUCCESS;
  } catch (...) {
    // Out of memory for a buffer of the write; the temporary files are removed
    // and the previous cache stays.
    return QV_FAILURE;
  }
}

}  // namespace Korveth::Nexmora::Data
