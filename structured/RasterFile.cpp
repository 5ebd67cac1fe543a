#include "structured/RasterFile.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <numbers>
#include <type_traits>

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include "platform/common/QvByteOrder.h"
#include "platform/common/QvUtf8.h"
#include "platform/filesystem/QvFileSystem.h"
#include "platform/filesystem/QvReplacingFile.h"
#include "platform/io/ImageWriters.h"
#include "platform/io/JpegMemoryDecoder.h"
#include "platform/io/QvIOSource.h"
#include "platform/io/ZlibBuffers.h"

static_assert(std::endian::native == std::endian::little,
              "raster cache planes are written and read in host order, which must be little-endian");

namespace Korveth::Nexmora::Data {

using Foundation::BinaryFileSource;
using Foundation::QvAngle;
using Foundation::QvCode;
using Foundation::QV_FAILURE;
using Foundation::QV_SUCCESS;

namespace {

// Consecutive tiles compressed as one unit of parallel work. Fixed, so that the
// units (and with them the output) do not depend on the number of threads.
constexpr uint64_t kTilesPerBatch = 16;
// The tile record's sizes and pixel count are 16-bit.
constexpr uint64_t kMaxTileBytes = 65535;
// zlib's fast inflate loop runs while at least this much output room is left
// (the longest match, 258 bytes).
constexpr uint64_t kInflateSlack = 258;

template <class T>
void put(uint8_t*& out, T value) {
  Foundation::storeLittleEndian(out, value);
  out += sizeof value;
}

template <class T>
T get(const uint8_t*& in) {
  T value = Foundation::loadLittleEndian<T>(in);
  in += sizeof value;
  return value;
}

uint64_t ceilDiv(uint64_t a, uint64_t b) { return b == 0 ? 0 : a / b + (a % b != 0); }

void encodeTileRecord(const RasterTileRecord& record, uint8_t* out) {
  put<uint16_t>(out, record.totalSize);
  put<uint16_t>(out, record.rangeSize);
  put<uint16_t>(out, record.azimuthSize);
  put<uint16_t>(out, record.elevationSize);
  put<uint16_t>(out, record.pixelCount);
  for (double v : record.box) put<double>(out, v);
}

// Gathers one tile from the whole-image planes and deflates its four planes.
// One per worker thread; its stream and buffers are reused from tile to tile.
class TileEncoder {
 public:
  TileEncoder() = default;

  bool encode(uint64_t tileIndex, uint64_t tileRows, uint32_t side, uint64_t rows, uint64_t columns,
              const uint32_t* ranges, const uint8_t* azimuths, const uint8_t* elevations,
              const uint16_t* intensities, RasterTileRecord& record) {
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
      if (!deflater_.compress(planes[k], lengths[k], compressed_.data() + used, compressed_.size() - used,
                              sizes[k])) {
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
    record.box = RasterBox{};
    record.bytes.assign(compressed_.begin(), compressed_.begin() + std::ptrdiff_t(used));
    return true;
  }

 private:
  Deflater deflater_;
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

SphericalScanReader SphericalScanReader::wholeFile(RasterFile& file) {
  SphericalScanReader reader;
  reader.file = &file;
  reader.pixelsPerTile = uint64_t(file.tileSide()) * file.tileSide();
  reader.next = 0;
  reader.end = file.tileCount();
  return reader;
}

// ---------------------------------------------------------------- write mode

RasterFile::RasterFile(const QvSphericalModel& model, uint32_t tileSide, double rangeQuantum)
    : model_(model), tileSide_(tileSide), rangeQuantum_(rangeQuantum) {
  for (int k = 0; k < 4; ++k) matrix_[size_t(k) * 5] = 1.0;
  targetPrecision_ = QvSphericalModel::computeTargetPrecision(model_, 8);
  setGrid();
  edits_.emplace_back();
}

void RasterFile::setGrid() {
  rows_ = model_.getRowCount();
  columns_ = model_.getColumnCount();
  tileRows_ = ceilDiv(rows_, tileSide_);
  tileColumns_ = ceilDiv(columns_, tileSide_);
}

QvCode RasterFile::compressRasterTiles(const uint32_t* ranges, const uint8_t* azimuthOffsets,
                                       const uint8_t* elevationOffsets, const uint16_t* intensities,
                                       const TileSink& sink) const {
  if (ranges == nullptr || azimuthOffsets == nullptr || elevationOffsets == nullptr ||
      intensities == nullptr || tileSide_ == 0 || uint64_t(tileSide_) * tileSide_ > kMaxTileBytes) {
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
        tbb::make_filter<void, TileBatch*>(
            tbb::filter_mode::serial_in_order,
            [&](tbb::flow_control& control) -> TileBatch* {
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
            }) &
            tbb::make_filter<TileBatch*, TileBatch*>(
                tbb::filter_mode::parallel,
                [&](TileBatch* batch) -> TileBatch* {
                  try {
                    const uint64_t count = std::min(kTilesPerBatch, tiles - batch->first);
                    batch->records.resize(count);
                    TileEncoder& encoder = encoders.local();
                    for (uint64_t k = 0; k < count && batch->ok; ++k) {
                      batch->ok = encoder.encode(batch->first + k, tileRows_, tileSide_, rows_, columns_,
                                                 ranges, azimuthOffsets, elevationOffsets, intensities,
                                                 batch->records[k]);
                    }
                  } catch (...) {
                    batch->ok = false;
                  }
                  return batch;
                }) &
            tbb::make_filter<TileBatch*, void>(
                tbb::filter_mode::serial_in_order, [&](TileBatch* batch) {
                  try {
                    if (!batch->ok || failed.load(std::memory_order_relaxed) ||
                        !sink(batch->first, batch->records)) {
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

    uint8_t header[kHeaderSize];
    uint8_t* at = header;
    std::memcpy(at, kMagic.data(), kMagic.size());
    at += kMagic.size();
    put<uint32_t>(at, kVersion);
    put<uint32_t>(at, 0);
    put<uint32_t>(at, 0);
    const auto azimuth = model_.getAzimuthParameters();
    const auto elevation = model_.getElevationParameters();
    for (double v : {azimuth.first, azimuth.second, azimuth.third}) put<double>(at, v);
    for (double v : {elevation.first, elevation.second, elevation.third}) put<double>(at, v);
    put<uint32_t>(at, tileSide_);
    put<double>(at, rangeQuantum_);
    put<double>(at, targetPrecision_);
    for (double v : matrix_) put<double>(at, v);
    put<uint32_t>(at, 1);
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
    const QvCode compressed = compressRasterTiles(
        ranges, azimuthOffsets, elevationOffsets, intensities,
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

// ---------------------------------------------------------------- read mode

RasterFile::RasterFile(const std::wstring& path, uint64_t cacheLimit)
    : model_(QvAngle::createFromRadians(1.0), QvAngle::createFromRadians(1.0),
             QvAngle::createFromRadians(std::numbers::pi), QvAngle::createFromRadians(-std::numbers::pi),
             QvAngle::createFromRadians(std::numbers::pi / 2), QvAngle::createFromRadians(-std::numbers::pi / 2)),
      path_(path),
      cacheLimit_(std::max<uint64_t>(cacheLimit, 1)) {
  for (int k = 0; k < 4; ++k) matrix_[size_t(k) * 5] = 1.0;
  try {
    edits_.emplace_back();
    readHeaderAndTiles();
  } catch (...) {
    headerValid_ = false;
    colourLength_ = 0;
    colour_.reset();
    tiles_.clear();
  }
  if (!headerValid_) {
    // Nothing sized by a refused header survives it.
    tiles_.clear();
    colourLength_ = 0;
    colour_.reset();
    rows_ = columns_ = tileRows_ = tileColumns_ = 0;
  }
  try {
    readRasterDiff(path);
  } catch (...) {
    edits_.clear();
    diffSourcePath_.clear();
  }
}

RasterFile::~RasterFile() = default;

void RasterFile::readHeaderAndTiles() {
  source_ = std::make_unique<BinaryFileSource>(path_);
  if (source_->hasFailed()) return;
  const int64_t size = int64_t(std::streamoff(source_->size()));
  if (size < int64_t(kHeaderSize)) return;
  fileSize_ = uint64_t(size);

  uint8_t header[kHeaderSize];
  source_->read(reinterpret_cast<char*>(header), kHeaderSize);
  if (source_->hasFailed()) return;
  if (std::memcmp(header, kMagic.data(), kMagic.size()) != 0) return;
  const uint8_t* at = header + kMagic.size();
  version_ = get<uint32_t>(at);
  reserved_[0] = get<uint32_t>(at);
  reserved_[1] = get<uint32_t>(at);
  double azimuth[3];
  double elevation[3];
  for (double& v : azimuth) v = get<double>(at);
  for (double& v : elevation) v = get<double>(at);
  model_ = QvSphericalModel(QvAngle::createFromRadians(-azimuth[2]), QvAngle::createFromRadians(-elevation[2]),
                            QvAngle::createFromRadians(azimuth[0]), QvAngle::createFromRadians(azimuth[1]),
                            QvAngle::createFromRadians(elevation[0]), QvAngle::createFromRadians(elevation[1]));
  tileSide_ = get<uint32_t>(at);
  rangeQuantum_ = get<double>(at);
  targetPrecision_ = get<double>(at);
  for (double& v : matrix_) v = get<double>(at);
  reservedTail_ = get<uint32_t>(at);

  // Validation, before anything sized by the header is allocated.
  rows_ = model_.getRowCount();
  columns_ = model_.getColumnCount();
  if (rows_ == 0 || columns_ == 0 || tileSide_ == 0 || rows_ >= kAxisLimit || columns_ >= kAxisLimit ||
      tileSide_ >= kAxisLimit) {
    return;
  }
  if (uint64_t(tileSide_) * tileSide_ > kMaxTileBytes || rows_ * columns_ > kMaxPixels) return;
  setGrid();
  const uint64_t tiles = tileCount();
  // Flags, records and the colour-image length must all lie in the file.
  if ((1 + kTileRecordSize) * tiles + 4 > fileSize_ - kHeaderSize) return;
  headerValid_ = true;

  // The nominal directions of the columns and rows and the 256 offset angles.
  columnAngles_.resize(columns_);
  rowAngles_.resize(rows_);
  for (uint64_t c = 0; c < columns_; ++c) {
    const double a = model_.polarFromImage({c, 0}).azimuth;
    columnAngles_[c] = {std::sin(a), std::cos(a)};
  }
  for (uint64_t r = 0; r < rows_; ++r) {
    const double e = model_.polarFromImage({0, r}).elevation;
    rowAngles_[r] = {std::sin(e), std::cos(e)};
  }
  for (size_t k = 0; k < offsetAngles_.size(); ++k) {
    const double d = double(k) * targetPrecision_;
    offsetAngles_[k] = {std::sin(d), std::cos(d)};
  }

  std::vector<uint8_t> table(size_t((1 + kTileRecordSize) * tiles));
  source_->read(reinterpret_cast<char*>(table.data()), std::streamsize(table.size()));
  if (source_->hasFailed()) return;  // unusable: no colour image
  tileFlags_.assign(table.begin(), table.begin() + std::ptrdiff_t(tiles));
  tiles_.resize(tiles);
  const uint8_t* record = table.data() + tiles;
  for (RasterTile& tile : tiles_) {
    tile.side = uint16_t(tileSide_);
    tile.totalSize = get<uint16_t>(record);
    tile.rangeSize = get<uint16_t>(record);
    tile.azimuthSize = get<uint16_t>(record);
    tile.elevationSize = get<uint16_t>(record);
    tile.pixelCount = get<uint16_t>(record);
    for (double& v : tile.box) v = get<double>(record);
  }
  std::vector<uint8_t>().swap(table);

  const uint64_t lengthPosition = kHeaderSize + (1 + kTileRecordSize) * tiles;
  uint8_t lengthBytes[4];
  source_->read(reinterpret_cast<char*>(lengthBytes), 4);
  if (source_->hasFailed()) return;
  const uint8_t* lengthAt = lengthBytes;
  const uint64_t length = get<uint32_t>(lengthAt);
  const uint64_t position = lengthPosition + 4;
  if (length > fileSize_ - position) {
    // No colour image and no tile grid.
    tiles_.clear();
    tileRows_ = tileColumns_ = 0;
    return;
  }
  colourPosition_ = position;
  tileDataPosition_ = position + length;
  if (length > 0 && readColourImage(position, length)) {
    colourLength_ = length;
    sourcePosition_ = tileDataPosition_;
  }
  uint64_t data = tileDataPosition_;
  for (RasterTile& tile : tiles_) {
    tile.dataPosition = data;
    data += tile.totalSize;
  }
}

bool RasterFile::readColourImage(uint64_t position, uint64_t length) {
  std::vector<uint8_t> jpeg(length);
  source_->seek(std::streampos(std::streamoff(position)));
  source_->read(reinterpret_cast<char*>(jpeg.data()), std::streamsize(length));
  if (source_->hasFailed()) return false;
  uint8_t* rgb = nullptr;
  if (decodeJpegFromMemory(jpeg.data(), jpeg.size(), columns_, rows_, rgb) != Foundation::QvStatusCode::Ok) {
    return false;
  }
  colour_.reset(rgb);
  return true;
}

void RasterFile::readRasterDiff(const std::wstring& rasterPath) {
  const std::wstring diffPath = Foundation::QvFileSystem::replaceExtension(rasterPath, L".diff");
  BinaryFileSource diff(diffPath);
  if (diff.hasFailed()) return;
  const int64_t size = int64_t(std::streamoff(diff.size()));
  if (size < 4) return;
  uint8_t countBytes[4];
  diff.read(reinterpret_cast<char*>(countBytes), 4);
  if (diff.hasFailed()) return;
  const uint8_t* at = countBytes;
  const uint64_t count = get<uint32_t>(at);
  // Only the complete records the file really holds.
  const uint64_t available = std::min<uint64_t>(count, uint64_t(size - 4) / kEditRecordSize);
  if (available == 0) return;
  constexpr uint64_t kBatch = 1000;
  std::vector<uint8_t> batch(kBatch * kEditRecordSize);
  uint64_t done = 0;
  while (done < available) {
    const uint64_t n = std::min(kBatch, available - done);
    diff.read(reinterpret_cast<char*>(batch.data()), std::streamsize(n * kEditRecordSize));
    if (diff.hasFailed()) break;
    for (uint64_t k = 0; k < n; ++k) {
      if (edits_.empty() || edits_.back().size() == kEditChunk) {
        edits_.emplace_back();
        edits_.back().reserve(size_t(std::min<uint64_t>(kEditChunk, available - done - k)));
      } else if (edits_.back().capacity() == 0) {
        edits_.back().reserve(size_t(std::min<uint64_t>(kEditChunk, available - done - k)));
      }
      RasterEdit edit;
      std::memcpy(&edit, batch.data() + k * kEditRecordSize, kEditRecordSize);
      edits_.back().push_back(edit);
    }
    done += n;
  }
  if (editCount() > 0) diffSourcePath_ = rasterPath;
}

uint64_t RasterFile::editCount() const {
  uint64_t n = 0;
  for (const auto& chunk : edits_) n += chunk.size();
  return n;
}

bool RasterFile::decodeRasterTile(RasterTile& tile) {
  const uint64_t n = uint64_t(tileSide_) * tileSide_;
  // Sizes are checked against the record and the file before anything is read.
  const uint64_t firstThree = uint64_t(tile.rangeSize) + tile.azimuthSize + tile.elevationSize;
  if (tile.pixelCount != n || firstThree > tile.totalSize || tile.rangeSize == 0 || tile.azimuthSize == 0 ||
      tile.elevationSize == 0 || firstThree == tile.totalSize || tile.dataPosition > fileSize_ ||
      tile.totalSize > fileSize_ - tile.dataPosition) {
    return false;
  }
  const uint64_t intensitySize = tile.totalSize - firstThree;
  // One buffer for the whole decode, sized once: the compressed tile, then the
  // four planes back to back, then room that lets zlib's fast loop run to the
  // last byte of every plane (it stops kInflateSlack bytes before the end of
  // its room and finishes byte by byte).
  const uint64_t scratchSize = kMaxTileBytes + 8 * n + kInflateSlack;
  if (scratch_.size() != scratchSize) scratch_.resize(size_t(scratchSize));
  uint8_t* compressed = scratch_.data();
  uint8_t* planes = compressed + kMaxTileBytes;
  // Tiles read in file order follow each other: no seek between them.
  if (tile.dataPosition != sourcePosition_) source_->seek(std::streampos(std::streamoff(tile.dataPosition)));
  sourcePosition_ = kUnknownPosition;
  source_->read(reinterpret_cast<char*>(compressed), tile.totalSize);
  if (source_->hasFailed()) return false;
  sourcePosition_ = tile.dataPosition + tile.totalSize;

  // Each plane must be one complete zlib stream (its Adler-32 checked) that
  // fills exactly its plane and ends exactly at the next plane's start. The
  // room given to a plane reaches kInflateSlack bytes into the next one, not
  // yet decoded: a stream that writes there is longer than its plane and fails.
  if (!inflater_) inflater_.emplace();
  if (!inflater_->ready()) return false;
  const uint64_t sourceOffsets[4] = {0, tile.rangeSize, uint64_t(tile.rangeSize) + tile.azimuthSize, firstThree};
  const uint64_t sourceSizes[4] = {tile.rangeSize, tile.azimuthSize, tile.elevationSize, intensitySize};
  const uint64_t planeSizes[4] = {4 * n, n, n, 2 * n};
  uint64_t planeOffset = 0;
  for (int k = 0; k < 4; ++k) {
    uint64_t produced = 0;
    uint64_t consumed = 0;
    const ZlibStatus status = inflater_->inflate(compressed + sourceOffsets[k], sourceSizes[k], planes + planeOffset,
                                                 planeSizes[k] + kInflateSlack, produced, consumed);
    if (!status) {
      reportInflateFailure(status);
      return false;
    }
    if (produced != planeSizes[k] || consumed != sourceSizes[k]) return false;
    planeOffset += planeSizes[k];
  }
  if (!sparePixels_.empty()) {
    tile.pixels.swap(sparePixels_);
    std::vector<RasterPixel>().swap(sparePixels_);
  }
  tile.pixels.resize(n);
  const uint8_t* ranges = planes;
  const uint8_t* azimuths = planes + 4 * n;
  const uint8_t* elevations = azimuths + n;
  const uint8_t* intensities = elevations + n;
  // Each record is assembled as one little-endian word (range, azimuth
  // offset, elevation offset, intensity from the low byte up), a form the
  // compiler turns into vector unpacks.
  static_assert(offsetof(RasterPixel, range) == 0 && offsetof(RasterPixel, azimuthOffset) == 4 &&
                offsetof(RasterPixel, elevationOffset) == 5 && offsetof(RasterPixel, intensity) == 6 &&
                std::is_trivially_copyable_v<RasterPixel>);
  uint8_t* pixels = reinterpret_cast<uint8_t*>(tile.pixels.data());
  for (uint64_t k = 0; k < n; ++k) {
    uint32_t range;
    uint16_t intensity;
    std::memcpy(&range, ranges + 4 * k, 4);
    std::memcpy(&intensity, intensities + 2 * k, 2);
    const uint64_t word = uint64_t(range) | uint64_t(azimuths[k]) << 32 | uint64_t(elevations[k]) << 40 |
                          uint64_t(intensity) << 48;
    std::memcpy(pixels + 8 * k, &word, sizeof word);
  }
  return true;
}

void RasterFile::evictOverLimit() {
  // From the back of the list, but never the tile just loaded (the front) nor
  // a tile that a walk is reading; while such tiles stand in the way the list
  // may hold one or two tiles more than the limit.
  size_t at = resident_.size();
  while (resident_.size() > cacheLimit_ && at > 1) {
    --at;
    RasterTile& evicted = tiles_[resident_[at]];
    if (evicted.pins > 0) continue;
    // The pixel array of the evicted tile serves the next tile decoded.
    if (sparePixels_.empty()) {
      evicted.pixels.swap(sparePixels_);
    }
    std::vector<RasterPixel>().swap(evicted.pixels);
    evicted.state = RasterTile::State::Compressed;
    resident_.erase(resident_.begin() + std::ptrdiff_t(at));
  }
}

bool RasterFile::loadRasterTile(uint64_t index) {
  if (index >= tiles_.size()) return false;
  RasterTile& tile = tiles_[index];
  switch (tile.state) {
    case RasterTile::State::Failed:
      return false;
    case RasterTile::State::Decoded:
      if (resident_.front() != index) {
        auto found = std::find(resident_.begin(), resident_.end(), index);
        std::iter_swap(found, resident_.begin());
      }
      return true;
    case RasterTile::State::Compressed:
      break;
  }
  bool decoded = false;
  try {
    resident_.insert(resident_.begin(), index);
    decoded = decodeRasterTile(tile);
  } catch (...) {
    decoded = false;
  }
  if (!decoded) {
    // Remembered, so that every later query of the tile reports the failure.
    if (!resident_.empty() && resident_.front() == index) resident_.erase(resident_.begin());
    std::vector<RasterPixel>().swap(tile.pixels);
    tile.state = RasterTile::State::Failed;
    return false;
  }
  tile.state = RasterTile::State::Decoded;
  evictOverLimit();
  return true;
}

SphericalScanReader::RawPixel RasterFile::rawPixelAt(const RasterPixel& record, uint64_t column,
                                                     uint64_t row) const {
  const uint8_t* rgb = colour_ ? colour_.get() + (row * columns_ + column) * 3 : nullptr;
  return rawPixelOf(record, columnAngles_[column], rowAngles_[row], rgb);
}

bool RasterFile::getRawPixel(uint64_t column, uint64_t row, SphericalScanReader::RawPixel& pixel) {
  pixel = {};
  if (tileSide_ == 0 || tileRows_ == 0) return false;
  const uint64_t tileColumn = column / tileSide_;
  const uint64_t tileRow = row / tileSide_;
  if (tileColumn >= tileColumns_ || tileRow >= tileRows_) return false;
  const uint64_t index = tileColumn * tileRows_ + tileRow;
  if (!loadRasterTile(index)) return false;
  if (column >= columns_ || row >= rows_) return true;  // beyond the image: a zero pixel
  const RasterTile& tile = tiles_[index];
  const uint64_t at = (column % tileSide_) * tileSide_ + row % tileSide_;
  pixel = rawPixelAt(tile.pixels[at], column, row);
  return true;
}

SphericalScanReader::RawPixel RasterFile::getRawPixel(uint64_t column, uint64_t row) {
  SphericalScanReader::RawPixel pixel;
  getRawPixel(column, row, pixel);
  return pixel;
}

bool RasterFile::fillRangeCells(std::vector<std::vector<uint8_t>>& cells) {
  if (!isUsable() || cells.size() != rows_) return false;
  for (const auto& row : cells) {
    if (row.size() != columns_ * kRangeCellSize) return false;
  }
  const uint64_t s = tileSide_;
  for (uint64_t tc = 0; tc < tileColumns_; ++tc) {
    for (uint64_t tr = 0; tr < tileRows_; ++tr) {
      const uint64_t index = tc * tileRows_ + tr;
      if (!loadRasterTile(index)) return false;
      const RasterTile& tile = tiles_[index];
      const uint64_t lastColumn = std::min(columns_, (tc + 1) * s);
      const uint64_t lastRow = std::min(rows_, (tr + 1) * s);
      for (uint64_t column = tc * s; column < lastColumn; ++column) {
        for (uint64_t row = tr * s; row < lastRow; ++row) {
          const RasterPixel& pixel = tile.pixels[(column - tc * s) * s + (row - tr * s)];
          uint8_t* cell = cells[row].data() + column * kRangeCellSize;
          const float range = float(double(pixel.range) * rangeQuantum_);
          std::memcpy(cell, &range, sizeof range);
          cell[8] = pixel.azimuthOffset;
          cell[9] = pixel.elevationOffset;
        }
      }
    }
  }
  return true;
}

bool RasterFile::beginTileWalk(uint64_t index, TileWalk& walk) {
  if (index >= tiles_.size()) return false;
  const uint64_t s = tileSide_;
  walk.firstColumn = (index / tileRows_) * s;
  walk.firstRow = (index % tileRows_) * s;
  walk.width = walk.firstColumn < columns_ ? std::min(s, columns_ - walk.firstColumn) : 0;
  walk.height = walk.firstRow < rows_ ? std::min(s, rows_ - walk.firstRow) : 0;
  // The tile's colours lie on `height` image rows, far apart: ask for them now
  // so that they arrive while the tile is decoded instead of one stall per
  // row in the walk's first column.
  if (colour_ && walk.width > 0) {
    const uint8_t* rgb = colour_.get() + (walk.firstRow * columns_ + walk.firstColumn) * 3;
    const uint64_t span = walk.width * 3;
    for (uint64_t r = 0; r < walk.height; ++r, rgb += columns_ * 3) {
      for (uint64_t at = 0; at < span; at += 64) __builtin_prefetch(rgb + at);
      __builtin_prefetch(rgb + span - 1);
    }
  }
  if (!loadRasterTile(index)) return false;
  RasterTile& tile = tiles_[index];
  ++tile.pins;
  walk.tile_ = &tile;
  walk.pixels = tile.pixels.data();
  return true;
}

bool visitNextRasterTile(SphericalScanReader& reader, const SphericalScanReader::Callback& callback) {
  return visitNextRasterTile<const SphericalScanReader::Callback&>(reader, callback);
}

}  // namespace Korveth::Nexmora::Data
