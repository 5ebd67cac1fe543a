// The read mode of the raster cache: header validation, the colour image,
// the .diff file, and tiles decoded on demand into a bounded cache.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <numbers>

#include "platform/filesystem/QvFileSystem.h"
#include "platform/io/JpegMemoryDecoder.h"
#include "platform/io/QvIOSource.h"
#include "platform/io/ZlibBuffers.h"
#include "structured/RasterFile.h"
#include "structured/RasterLayout.h"

namespace Korveth::Nexmora::Data {

using Foundation::BinaryFileSource;
using Foundation::QvAngle;
using namespace rasterlayout;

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
  RasterHeader fields;
  if (!decodeHeader(header, fields)) return;
  version_ = fields.version;
  reserved_ = fields.reserved;
  const auto& azimuth = fields.azimuth;
  const auto& elevation = fields.elevation;
  model_ = QvSphericalModel(QvAngle::createFromRadians(-azimuth[2]), QvAngle::createFromRadians(-elevation[2]),
                            QvAngle::createFromRadians(azimuth[0]), QvAngle::createFromRadians(azimuth[1]),
                            QvAngle::createFromRadians(elevation[0]), QvAngle::createFromRadians(elevation[1]));
  tileSide_ = fields.tileSide;
  rangeQuantum_ = fields.rangeQuantum;
  targetPrecision_ = fields.targetPrecision;
  matrix_ = fields.matrix;
  reservedTail_ = fields.reservedTail;

  // Validation, before anything sized by the header is allocated.
  rows_ = model_.getRowCount();
  columns_ = model_.getColumnCount();
  if (rows_ == 0 || columns_ == 0 || tileSide_ == 0 || rows_ >= kAxisLimit || columns_ >= kAxisLimit ||
      tileSide_ >= kAxisLimit) {
    return;
  }
  if (uint64_t(tileSide_) * tileSide_ > kMaxTileBytes || rows_ * columns_ > kMaxPixels) return;
  // Every point is a range times the range quantum along angles that step by
  // the target precision: anything but a finite positive step would make
  // every point of the scan a bad one.
  if (!std::isfinite(rangeQuantum_) || !(rangeQuantum_ > 0.0) || !std::isfinite(targetPrecision_) ||
      !(targetPrecision_ > 0.0))
    return;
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
    decodeTileRecord(record, tile, tile.box);
    tile.side = uint16_t(tileSide_);
    record += kTileRecordSize;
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
  // four planes back to back.
  const uint64_t scratchSize = kMaxTileBytes + 8 * n;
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
  // sizes are known, so each plane is inflated whole in one call.
  if (!inflater_) inflater_ = std::make_unique<WholeBufferInflater>();
  if (!inflater_->ready()) return false;
  const uint64_t sourceOffsets[4] = {0, tile.rangeSize, uint64_t(tile.rangeSize) + tile.azimuthSize, firstThree};
  const uint64_t sourceSizes[4] = {tile.rangeSize, tile.azimuthSize, tile.elevationSize, intensitySize};
  const uint64_t planeSizes[4] = {4 * n, n, n, 2 * n};
  uint64_t planeOffset = 0;
  for (int k = 0; k < 4; ++k) {
    const Foundation::QvStatus status =
        inflater_->inflateExact(compressed + sourceOffsets[k], sourceSizes[k], planes + planeOffset, planeSizes[k]);
    if (!status) return false;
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
    const uint64_t word =
        uint64_t(range) | uint64_t(azimuths[k]) << 32 | uint64_t(elevations[k]) << 40 | uint64_t(intensity) << 48;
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
    case RasterTile::State::Failed: return false;
    case RasterTile::State::Decoded:
      if (resident_.front() != index) {
        auto found = std::find(resident_.begin(), resident_.end(), index);
        std::iter_swap(found, resident_.begin());
      }
      return true;
    case RasterTile::State::Compressed: break;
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

SphericalScanReader::RawPixel RasterFile::rawPixelAt(const RasterPixel& record, uint64_t column, uint64_t row) const {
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
