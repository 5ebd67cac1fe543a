#pragma once
// The raster cache file (.qvc) of a structured scan, and its tile walker.
//
// File layout (little-endian; offsets from the start of the file):
//   0    8    magic "KVTHQVSS"
//   8    4    u32 version, written as 1, not checked
//   12   8    two u32 reserved words, written as 0
//   20   24   azimuth parameters of the spherical model: three f64
//   44   24   elevation parameters: three f64
//   68   4    u32 tile side s (50)
//   72   8    f64 range quantum in metres (0.0001)
//   80   8    f64 target precision: radians per unit of the 8-bit angle offsets
//   88   128  sixteen f64, the 4x4 identity; kept, never applied
//   216  4    u32 reserved, written as 1
//   220  T    one flag byte per tile, written as 0
//   ...  58T  one tile record per tile (below)
//   ...  4    u32 length J of the colour image
//   ...  J    the colour image: a JPEG of columns x rows RGB pixels
//   ...       the tile data, tile after tile
// The image has the model's rows and columns; tileRows = ceil(rows / s),
// tileColumns = ceil(columns / s), T = tileRows x tileColumns.
//
// Tiles are numbered column-major (tile column tc, tile row tr: tc x tileRows +
// tr) and their pixels too (in-tile index (column mod s) x s + row mod s). Every
// tile is s x s; positions outside the image are zero. A tile record is u16
// total compressed size, u16 range-plane size, u16 azimuth-plane size, u16
// elevation-plane size, u16 pixel count (s x s) and a 48-byte box (six f64,
// written as the empty box) that is kept but never used. A tile's data is four
// zlib streams back to back: the ranges (n x u32), the azimuth offsets (n x
// u8), the elevation offsets (n x u8) and the intensities (n x u16), n = s x s;
// the intensity plane takes the bytes the three other sizes leave of the total.
//
// The side file .diff holds a u32 record count and 28-byte pixel-edit records;
// this library always writes it with the count 0 and carries records it reads.
//
// A cache file is untrusted input. The reader refuses, before allocating
// anything sized by the file, a header whose rows, columns or tile side are 0 or
// not below 1,000,000, a tile side whose s x s does not fit the 16-bit pixel
// count, an image of more than kMaxPixels pixels, a range quantum or target
// precision that is not finite and positive, and a tile grid whose flags and
// records cannot fit in the file. The colour image must be a JPEG of exactly
// columns x rows that decodes without error; otherwise the file is unusable.
// A tile whose record sizes are inconsistent, whose data lies beyond the end of
// the file, or whose planes do not inflate to exactly their sizes fails to
// decode, and that failure is reported to the caller (never read as empty
// pixels).
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "geometry/GeometryHooks.h"
#include "platform/common/QvCode.h"
#include "platform/common/QvSphericalModel.h"
#include "platform/io/WholeBufferInflater.h"
#include "platform/io/ZlibBuffers.h"

namespace Korveth::Nexmora::Foundation {
class BinaryFileSource;
}

namespace Korveth::Nexmora::Data {

class RasterFile;

// One pixel of a decoded tile.
struct RasterPixel {
  uint32_t range = 0;  // in range quanta; 0: no return
  uint8_t azimuthOffset = 0;
  uint8_t elevationOffset = 0;
  uint16_t intensity = 0;
};
static_assert(sizeof(RasterPixel) == 8);

// One record of the .diff file: 24 bytes carried unchanged, then R, G, B, A.
struct RasterEdit {
  std::array<uint8_t, 24> carried{};
  std::array<uint8_t, 4> colour{};
};
static_assert(sizeof(RasterEdit) == 28);

// The box of a tile record: minimum x, y, z then maximum x, y, z. Written as
// the empty box (QvBox's default: minimum +DBL_MAX, maximum -DBL_MAX), kept
// on reading, never used.
using RasterBox = std::array<double, 6>;

// The sizes of a tile as its record states them. The intensity plane takes
// what the three plane sizes leave of the total.
struct RasterTileSizes {
  uint16_t totalSize = 0;
  uint16_t pixelCount = 0;
  uint16_t side = 0;
  uint16_t rangeSize = 0;
  uint16_t azimuthSize = 0;
  uint16_t elevationSize = 0;
};

// A compressed tile on its way into a file.
struct RasterTileRecord : RasterTileSizes {
  std::vector<uint8_t> bytes;  // the four zlib streams back to back
  RasterBox box{};
};

// A tile of a read-mode file: its record, and its pixels while it is resident.
struct RasterTile : RasterTileSizes {
  enum class State : uint8_t { Compressed, Decoded, Failed };
  std::vector<RasterPixel> pixels;
  RasterBox box{};
  uint64_t dataPosition = 0;  // absolute file offset of the tile's data
  State state = State::Compressed;
  uint32_t pins = 0;  // walks reading the tile's pixels: it is not evicted meanwhile
};

// Walks a read-mode file tile by tile (see visitNextRasterTile).
struct SphericalScanReader {
  // One decoded pixel, as a point in the scan's own frame.
  struct RawPixel {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    std::array<uint8_t, 4> colour{};  // R, G, B and A = the 8-bit intensity (0 without a range)
    uint16_t intensity = 0;
    uint8_t azimuthOffset = 0;
    uint8_t elevationOffset = 0;
  };
  using Callback = std::function<void(const RawPixel&, uint64_t column, uint64_t row)>;

  RasterFile* file = nullptr;
  uint64_t pixelsPerTile = 0;  // side x side, informational
  uint64_t next = 0;           // next tile index to visit
  uint64_t end = 0;            // one past the last tile index to visit
  // Set when a tile failed to decode; the walk stops at that tile.
  bool failed = false;
  uint64_t failedTile = 0;

  // A reader over every tile of the file.
  static SphericalScanReader wholeFile(RasterFile& file);
};

// Visits tile `reader.next` and advances: calls `callback` for every position
// of the tile, its columns in the outer loop and its rows in the inner one,
// also for positions beyond the image's last row or column (zero pixels without
// colour; callbacks skip them). Returns false without calling the callback when
// next has reached end, and also when the tile fails to decode: then `failed`
// and `failedTile` are set and the callback is not called for that tile. The
// tile stays decoded while its pixels are handed out, even when the callback
// queries the file.
bool visitNextRasterTile(SphericalScanReader& reader, const SphericalScanReader::Callback& callback);
// The same walk for any callable taking (const RawPixel&, uint64_t column,
// uint64_t row): a lambda is chosen over the std::function form and is called
// inline, once per pixel, without an indirect call.
template <class Visit>
bool visitNextRasterTile(SphericalScanReader& reader, Visit&& callback);

class RasterFile : public QvHookAllocated {
 public:
  using QvSphericalModel = Foundation::QvSphericalModel;
  using QvCode = Foundation::QvCode;

  static constexpr std::array<char, 8> kMagic = {'K', 'V', 'T', 'H', 'Q', 'V', 'S', 'S'};
  static constexpr uint32_t kVersion = 1;
  static constexpr uint64_t kHeaderSize = 220;
  static constexpr uint64_t kTileRecordSize = 58;
  static constexpr uint64_t kEditRecordSize = 28;
  static constexpr uint32_t kDefaultTileSide = 50;
  static constexpr double kDefaultRangeQuantum = 0.0001;
  static constexpr double kDefaultTargetPrecision = 0.00001;
  // Rows, columns and tile side of a valid header are each below this.
  static constexpr uint64_t kAxisLimit = 1000000;
  // Largest image a reader accepts, in pixels.
  static constexpr uint64_t kMaxPixels = uint64_t(1) << 31;
  // Cells of a range grid filled by fillRangeCells: f32 range in metres at
  // byte 0, azimuth offset at byte 8, elevation offset at byte 9.
  static constexpr size_t kRangeCellSize = 12;

  // Write mode: a file of `model`'s image, cut into tiles of `tileSide`, with
  // ranges counted in `rangeQuantum` metres.
  RasterFile(const QvSphericalModel& model, uint32_t tileSide, double rangeQuantum);
  // Read mode: opens the file at `path` and reads its header, tile records,
  // colour image and .diff file. Never throws; ask isValid and isUsable after.
  // At most `cacheLimit` decoded tiles (at least one) are kept.
  RasterFile(const std::wstring& path, uint64_t cacheLimit);
  ~RasterFile();
  RasterFile(const RasterFile&) = delete;
  RasterFile& operator=(const RasterFile&) = delete;

  // ---- write mode

  // Writes a complete cache at `path` and then its .diff file (count 0). Every
  // plane is whole-image and row-major (index row x columns + column) with
  // rows x columns elements; `rgb` has 3 bytes per pixel. Tiles are compressed
  // on TBB worker threads; the file's bytes do not depend on their number.
  // QV_SUCCESS when both files were completely written. Otherwise QV_FAILURE:
  // no partial file is left behind, a previous cache at `path` stays as it was
  // and the .diff file is not touched.
  QvCode writeRasterFile(const std::wstring& path, const uint8_t* rgb, const uint32_t* ranges,
                         const uint8_t* azimuthOffsets, const uint8_t* elevationOffsets, const uint16_t* intensities);

  // Receives the compressed tiles of `compressRasterTiles` in tile order, a
  // run of consecutive tiles starting at `firstTile` at a time, one run after
  // the other (never two at once). Returning false stops the compression.
  using TileSink = std::function<bool(uint64_t firstTile, std::vector<RasterTileRecord>& records)>;
  // Compresses every tile of the four whole-image planes and hands the records
  // to `sink` in tile order. QV_SUCCESS, or QV_FAILURE when a tile could not be
  // compressed (compressor failure, out of memory, compressed planes beyond 65,535
  // bytes) or the sink refused.
  QvCode compressRasterTiles(const uint32_t* ranges, const uint8_t* azimuthOffsets, const uint8_t* elevationOffsets,
                             const uint16_t* intensities, const TileSink& sink) const;

  // ---- read mode

  // The header was read and passed validation.
  bool isValid() const { return headerValid_; }
  // Length of the embedded colour image; 0 when it is absent or did not decode.
  uint64_t getColorImageLength() const { return colourLength_; }
  // Valid and with its colour image: what the cache readers require.
  bool isUsable() const { return headerValid_ && colourLength_ > 0; }

  // Makes tile `index` resident and decoded. False when it is beyond the tile
  // grid or fails to decode (a failure is remembered: the tile is not retried).
  bool loadRasterTile(uint64_t index);
  // The pixel at (column, row). Zero for a position outside the image or in a
  // tile that failed to decode.
  SphericalScanReader::RawPixel getRawPixel(uint64_t column, uint64_t row);
  // As getRawPixel; false (and a zero pixel) when the position lies beyond the
  // tile grid or its tile failed to decode.
  bool getRawPixel(uint64_t column, uint64_t row, SphericalScanReader::RawPixel& pixel);
  // Writes the range (metres, f32) and the two offsets of every image pixel into
  // `cells`: rows vectors of columns x kRangeCellSize bytes; other bytes stay.
  // False, with the cells partly written, when the grid has the wrong shape or
  // a tile failed to decode.
  bool fillRangeCells(std::vector<std::vector<uint8_t>>& cells);

  // ---- both modes

  const QvSphericalModel& model() const { return model_; }
  uint64_t rows() const { return rows_; }
  uint64_t columns() const { return columns_; }
  uint32_t tileSide() const { return tileSide_; }
  double rangeQuantum() const { return rangeQuantum_; }
  double targetPrecision() const { return targetPrecision_; }
  uint64_t tileRows() const { return tileRows_; }
  uint64_t tileColumns() const { return tileColumns_; }
  uint64_t tileCount() const { return tileRows_ * tileColumns_; }
  uint32_t version() const { return version_; }
  const std::array<double, 16>& matrix() const { return matrix_; }

  // The decoded colour image: rows x columns x 3 bytes, row-major (null when absent).
  const uint8_t* colourImage() const { return colour_.get(); }
  uint64_t colourRowCount() const { return colour_ ? rows_ : 0; }
  const RasterTile& tile(uint64_t index) const { return tiles_[index]; }
  // Indices of the decoded tiles, most recently loaded first.
  const std::vector<uint64_t>& residentTiles() const { return resident_; }
  uint64_t cacheLimit() const { return cacheLimit_; }

  // The records of the .diff file, in chunks of up to kEditChunk records.
  static constexpr size_t kEditChunk = 10000;
  const std::vector<std::vector<RasterEdit>>& edits() const { return edits_; }
  uint64_t editCount() const;
  // The raster path whose .diff file held records (empty otherwise).
  const std::wstring& diffSourcePath() const { return diffSourcePath_; }

  // Reads the .diff file beside `rasterPath` into the edit store.
  void readRasterDiff(const std::wstring& rasterPath);

 private:
  void setGrid();
  void readHeaderAndTiles();
  bool readColourImage(uint64_t position, uint64_t length);
  bool decodeRasterTile(RasterTile& tile);
  void buildAngleTables();
  void evictOverLimit();
  using SinCos = std::array<double, 2>;
  // The pixel of an image position, from its record, the sines and cosines of
  // its column's and row's nominal directions, and its colour (R, G, B).
  SphericalScanReader::RawPixel rawPixelOf(const RasterPixel& record, const SinCos& column, const SinCos& row,
                                           const uint8_t* rgb) const;
  SphericalScanReader::RawPixel rawPixelAt(const RasterPixel& record, uint64_t column, uint64_t row) const;

  // A decoded tile held for a walk: pinned (never evicted) while this lives.
  class TileWalk {
   public:
    TileWalk() = default;
    ~TileWalk() {
      if (tile_ != nullptr) --tile_->pins;
    }
    TileWalk(const TileWalk&) = delete;
    TileWalk& operator=(const TileWalk&) = delete;

    const RasterPixel* pixels = nullptr;
    uint64_t firstColumn = 0;
    uint64_t firstRow = 0;
    uint64_t width = 0;   // columns of the tile inside the image
    uint64_t height = 0;  // rows of the tile inside the image

   private:
    friend class RasterFile;
    RasterTile* tile_ = nullptr;
  };
  // Loads tile `index` and pins it in `walk`; false when it fails to decode.
  bool beginTileWalk(uint64_t index, TileWalk& walk);
  template <class Visit>
  friend bool visitNextRasterTile(SphericalScanReader&, Visit&&);

  // Header fields.
  uint32_t version_ = kVersion;
  std::array<uint32_t, 2> reserved_{};
  QvSphericalModel model_;
  uint32_t tileSide_ = kDefaultTileSide;
  double rangeQuantum_ = kDefaultRangeQuantum;
  double targetPrecision_ = kDefaultTargetPrecision;
  std::array<double, 16> matrix_{};
  uint32_t reservedTail_ = 1;

  uint64_t rows_ = 0;
  uint64_t columns_ = 0;
  uint64_t tileRows_ = 0;
  uint64_t tileColumns_ = 0;

  // Read mode.
  std::wstring path_;
  std::unique_ptr<Foundation::BinaryFileSource> source_;
  bool headerValid_ = false;
  uint64_t fileSize_ = 0;
  uint64_t cacheLimit_ = 1;
  std::vector<uint8_t> tileFlags_;
  std::vector<RasterTile> tiles_;
  std::vector<uint64_t> resident_;
  uint64_t tileDataPosition_ = 0;
  uint64_t colourPosition_ = 0;
  uint64_t colourLength_ = 0;
  std::unique_ptr<uint8_t[]> colour_;
  std::vector<std::vector<RasterEdit>> edits_;
  std::wstring diffSourcePath_;
  // Sines and cosines of the nominal direction of every column and row, and of
  // the 256 offset angles, so that a pixel becomes a point without trigonometry.
  std::vector<SinCos> columnAngles_;
  std::vector<SinCos> rowAngles_;
  std::array<SinCos, 256> offsetAngles_{};
  // Tile decoding: the compressed bytes and the four planes, and the
  // decompressor of the planes' zlib streams, set up on the first decode and
  // reused.
  std::vector<uint8_t> scratch_;
  std::unique_ptr<WholeBufferInflater> inflater_;
  // The pixel array of the last evicted tile, reused by the next decode.
  std::vector<RasterPixel> sparePixels_;
  // Where the file source stands after the last tile read, so that tiles read
  // in order need no seek; kUnknownPosition when not known.
  static constexpr uint64_t kUnknownPosition = ~uint64_t(0);
  uint64_t sourcePosition_ = kUnknownPosition;
};

// Inlined into the tile walk, where it runs once per pixel.
[[gnu::always_inline]] inline SphericalScanReader::RawPixel RasterFile::rawPixelOf(const RasterPixel& record,
                                                                                   const SinCos& a, const SinCos& e,
                                                                                   const uint8_t* rgb) const {
  SphericalScanReader::RawPixel pixel;
  // Angle sums from the tables: the pixel's direction is its column's and row's
  // nominal direction plus its offsets times the target precision.
  const SinCos& i = offsetAngles_[record.azimuthOffset];
  const SinCos& j = offsetAngles_[record.elevationOffset];
  const double sinAzimuth = a[0] * i[1] + a[1] * i[0];
  const double cosAzimuth = a[1] * i[1] - a[0] * i[0];
  const double sinElevation = e[0] * j[1] + e[1] * j[0];
  const double cosElevation = e[1] * j[1] - e[0] * j[0];
  const double r = double(record.range) * rangeQuantum_;
  pixel.x = r * cosElevation * cosAzimuth;
  pixel.y = r * cosElevation * sinAzimuth;
  pixel.z = r * sinElevation;
  if (rgb != nullptr) pixel.colour = {rgb[0], rgb[1], rgb[2], 0};
  // The 8-bit intensity, intensity x 255 / 65535 truncated: as 65535 = 255 x
  // 257 that is exactly intensity / 257.
  pixel.colour[3] = record.range == 0 ? 0 : uint8_t(record.intensity / 257u);
  pixel.intensity = record.intensity;
  pixel.azimuthOffset = record.azimuthOffset;
  pixel.elevationOffset = record.elevationOffset;
  return pixel;
}

template <class Visit>
bool visitNextRasterTile(SphericalScanReader& reader, Visit&& callback) {
  if (reader.file == nullptr || reader.next >= reader.end) return false;
  const uint64_t index = reader.next++;
  RasterFile& file = *reader.file;
  RasterFile::TileWalk walk;
  if (!file.beginTileWalk(index, walk)) {
    reader.failed = true;
    reader.failedTile = index;
    return false;
  }
  const uint64_t s = file.tileSide_;
  const SphericalScanReader::RawPixel outside;
  const RasterFile::SinCos* rowAngles = walk.height > 0 ? file.rowAngles_.data() + walk.firstRow : nullptr;
  // Down a column of the tile the colour steps one image row at a time; the
  // tile's part of the colour image (side x 3 bytes of side rows) stays in the
  // cache from one column to the next.
  const uint8_t* colour = file.colour_.get();
  const uint64_t colourStride = file.columns_ * 3;
  for (uint64_t c = 0; c < s; ++c) {
    const uint64_t column = walk.firstColumn + c;
    uint64_t r = 0;
    if (c < walk.width) {
      const RasterFile::SinCos& a = file.columnAngles_[column];
      const RasterPixel* records = walk.pixels + c * s;
      if (colour == nullptr) {
        for (; r < walk.height; ++r) {
          callback(file.rawPixelOf(records[r], a, rowAngles[r], nullptr), column, walk.firstRow + r);
        }
      } else {
        const uint8_t* rgb = colour + walk.firstRow * colourStride + column * 3;
        for (; r < walk.height; ++r, rgb += colourStride) {
          callback(file.rawPixelOf(records[r], a, rowAngles[r], rgb), column, walk.firstRow + r);
        }
      }
    }
    for (; r < s; ++r) callback(outside, column, walk.firstRow + r);  // beyond the image
  }
  return true;
}

}  // namespace Korveth::Nexmora::Data
