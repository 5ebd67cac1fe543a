/*
 * Tests the tiled raster cache by writing synthetic pixel planes, reopening the result through
 * RasterFile and comparing what comes back with the planes. The offset helpers encode the byte
 * layout, so a test can copy a good cache, patch or splice one field and expect either a refused
 * file or a single failed tile. Other tests follow the bounded set of decoded tiles, the
 * tile-by-tile walk, the edit file beside the cache, and writes that must fail without harming
 * what was there. A change to the on-disk layout has to be repeated in these helpers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <tbb/global_control.h>

#include "platform/filesystem/QvFileSystem.h"
#include "platform/io/ImageWriters.h"
#include "platform/io/ZlibBuffers.h"
#include "structured/RasterFile.h"
#include "structured/RasterTestSupport.h"
#include "support/TestData.h"

using namespace Korveth::Nexmora::Data;
using namespace rastertest;
using Korveth::Nexmora::Foundation::QV_FAILURE;
using Korveth::Nexmora::Foundation::QV_SUCCESS;
namespace fs = std::filesystem;

namespace {

using RawPixel = SphericalScanReader::RawPixel;

std::string checkerPath() { return std::string(QV_SOURCE_DIR) + "/tests/structured/check_raster_cache.py"; }

// Overwrites sizeof(T) bytes in place and never grows the string, so offset + sizeof(T) must not
// pass its end. T decides how many bytes change, which is why callers spell out uint16_t or
// uint32_t.
template <class T>
void putAt(std::string& bytes, size_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// Copies the value out with memcpy because the fields are not aligned: the records are 58 bytes
// apart and start at 220 + tiles. Nothing checks that offset + sizeof(T) lies inside the string.
template <class T>
T getAt(const std::string& bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// Offsets inside a cache of T tiles.
size_t recordOffset(size_t tiles, size_t k) { return 220 + tiles + 58 * k; }
// Each tile takes 1 + 58 = 59 bytes ahead of the colour image. With 6 tiles the 4-byte length
// stands at 220 + 354 = 574 and the JPEG starts at 578.
size_t jpegLengthOffset(size_t tiles) { return 220 + 59 * tiles; }
// Tile data follows the JPEG without gaps, so the start of tile k is found by adding up the total
// sizes held in the first two bytes of the records before it. A record damaged earlier in the
// string would move the result, so take the offset from intact bytes.
size_t tileDataOffset(const std::string& bytes, size_t tiles, size_t k) {
  size_t at = jpegLengthOffset(tiles) + 4 + getAt<uint32_t>(bytes, jpegLengthOffset(tiles));
  for (size_t i = 0; i < k; ++i) at += getAt<uint16_t>(bytes, recordOffset(tiles, i));
  return at;
}

// The cache with its colour image replaced by `jpeg`.
std::string withColourImage(const std::string& bytes, size_t tiles, const std::string& jpeg) {
  // The old length must be read before the new one is written, since it tells where the tile data
  // begins in the source. Tile records and tile data are carried over unchanged; only the length
  // field and the JPEG differ.
  const size_t lengthAt = jpegLengthOffset(tiles);
  const uint32_t oldLength = getAt<uint32_t>(bytes, lengthAt);
  std::string out = bytes.substr(0, lengthAt);
  out.resize(lengthAt + 4);
  putAt<uint32_t>(out, lengthAt, uint32_t(jpeg.size()));
  out += jpeg;
  out += bytes.substr(lengthAt + 4 + oldLength);
  return out;
}

// Makes a uniform image whose size is the only thing that matters to the tests, which pair it with
// a cache of other dimensions.
std::string jpegOf(uint64_t rows, uint64_t columns) {
  std::vector<uint8_t> rgb(rows * columns * 3, 90);
  unsigned char* data = nullptr;
  uint64_t size = 0;
  encodeJpegToMemory(rgb.data(), rows, columns, data, size);
  std::string jpeg(reinterpret_cast<char*>(data), size);
  // The encoder hands over a new[] buffer, so the bytes are copied into the string before it is
  // released here.
  delete[] data;
  return jpeg;
}

// Gives each test its own 100 x 120 cache of 50 x 50 tiles: 2 tile rows by 3 tile columns, 6 tiles
// in all, the last tile column only 20 pixels wide. The literal offsets, tile numbers and the
// count 6 in the tests below depend on these dimensions.
class RasterCache : public testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests can take path_ and
  // bytes_ as a complete cache.
  void SetUp() override {
    planes_ = makePlanes(100, 120);
    path_ = dir_ / "scan.qvc";
    ASSERT_EQ(writeCache(path_, planes_), QV_SUCCESS);
    bytes_ = readFile(path_);
  }
  qvtest::ScratchDir dir_;
  Planes planes_;
  fs::path path_;
  // Bytes of the good cache. Tests patch copies of it, so each case differs from a valid file in
  // one respect.
  std::string bytes_;
};

}  // namespace

// Has a separate Python script parse the cache and compare it with the dumped planes, so that a
// mistake shared by the C++ writer and reader does not go unnoticed.
TEST(RasterCacheFormat, IndependentReaderAcceptsCachesOfEverySize) {
  // 100 x 120: 2 x 3 tiles (row 60, column 110 in tile 5 at 510); 55 x 55: three
  // partial edge tiles; 60 x 75: the second tile column and row partial; 50 x 50:
  // one whole tile; 1 x 1: one pixel in a zero tile.
  const std::pair<uint64_t, uint64_t> sizes[] = {{100, 120}, {55, 55}, {60, 75}, {50, 50}, {1, 1}};
  for (auto [rows, columns] : sizes) {
    qvtest::ScratchDir dir;
    Planes planes = makePlanes(rows, columns);
    ASSERT_EQ(writeCache(dir / "scan.qvc", planes), QV_SUCCESS);
    dumpPlanes(dir / "planes", planes);
    auto result =
        qvtest::runCommand(qvtest::python() + " " + checkerPath() + " " + (dir / "scan.qvc").string() + " " +
                           (dir / "planes").string() + " " + std::to_string(rows) + " " + std::to_string(columns));
    EXPECT_EQ(result.status, 0) << rows << " x " << columns << ":\n" << result.output;
  }
}

// Takes each pixel through the write and read path. Range, offsets and intensity must survive
// exactly, while colour passes through a JPEG and may differ by up to 8 per channel.
TEST_F(RasterCache, ReadsBackTheSamePixels) {
  RasterFile file(w(path_), 250);
  ASSERT_TRUE(file.isValid());
  ASSERT_TRUE(file.isUsable());
  EXPECT_EQ(file.rows(), 100u);
  EXPECT_EQ(file.columns(), 120u);
  EXPECT_EQ(file.tileRows(), 2u);
  EXPECT_EQ(file.tileColumns(), 3u);
  EXPECT_EQ(file.model(), modelOf(100, 120));
  EXPECT_EQ(file.targetPrecision(), modelOf(100, 120).computeTargetPrecision(8));
  EXPECT_EQ(file.rangeQuantum(), 0.0001);
  for (uint64_t r = 0; r < 100; ++r) {
    for (uint64_t c = 0; c < 120; ++c) {
      const size_t i = planes_.at(r, c);
      RawPixel px;
      // The reader takes column before row, while Planes::at takes row before column. Swapping
      // them would still compile, because both are plain integers.
      ASSERT_TRUE(file.getRawPixel(c, r, px));
      const double range = std::sqrt(px.x * px.x + px.y * px.y + px.z * px.z);
      ASSERT_NEAR(range, planes_.ranges[i] * 0.0001, 1e-9) << r << "," << c;
      // The stored range in 0.1 mm steps comes back as the same f32.
      ASSERT_EQ(float(range), float(planes_.ranges[i] * 0.0001));
      ASSERT_EQ(px.azimuthOffset, planes_.azimuth[i]);
      ASSERT_EQ(px.elevationOffset, planes_.elevation[i]);
      ASSERT_EQ(px.intensity, planes_.intensity[i]);
      for (int k = 0; k < 3; ++k) ASSERT_NEAR(px.colour[k], planes_.rgb[3 * i + k], 8) << r << "," << c;
      // Alpha is the intensity scaled to 8 bits and cut off, not rounded: 40000 * 255 / 65535 =
      // 155.6 gives 155. A pixel with range 0 has alpha 0 whatever its intensity.
      const uint8_t alpha = planes_.ranges[i] == 0 ? 0 : uint8_t(planes_.intensity[i] * 255.0 / 65535.0);
      ASSERT_EQ(px.colour[3], alpha);
      if (planes_.ranges[i] != 0) {
        // The point lies in its own pixel: offsets stay inside the pixel.
        auto back = file.model().imageFromCartesian(px.x, px.y, px.z);
        ASSERT_EQ(back.column, c);
        ASSERT_EQ(back.row, r);
      } else {
        // Range 0 means that there is no point, and the position must then be exactly the origin
        // with no rounding residue.
        ASSERT_EQ(px.x, 0.0);
        ASSERT_EQ(px.y, 0.0);
        ASSERT_EQ(px.z, 0.0);
      }
    }
  }
  // fillRangeCells gives the same ranges and offsets.
  std::vector<std::vector<uint8_t>> cells(100, std::vector<uint8_t>(120 * RasterFile::kRangeCellSize, 0xee));
  ASSERT_TRUE(file.fillRangeCells(cells));
  for (uint64_t r = 0; r < 100; ++r) {
    for (uint64_t c = 0; c < 120; ++c) {
      const size_t i = planes_.at(r, c);
      // In a cell the f32 range takes bytes 0 to 3 and the two offsets bytes 8 and 9. The 0xee
      // fill shows whether the call writes to bytes it does not own.
      const uint8_t* cell = cells[r].data() + c * RasterFile::kRangeCellSize;
      float range;
      std::memcpy(&range, cell, 4);
      ASSERT_EQ(range, float(planes_.ranges[i] * 0.0001));
      ASSERT_EQ(cell[8], planes_.azimuth[i]);
      ASSERT_EQ(cell[9], planes_.elevation[i]);
      ASSERT_EQ(cell[4], 0xee);  // bytes of the segmentation stay
      ASSERT_EQ(cell[11], 0xee);
    }
  }
  // One row short of the image: the shape has to match before any cell is filled, or the copy
  // would run past the outer vector.
  std::vector<std::vector<uint8_t>> wrongShape(99, std::vector<uint8_t>(120 * RasterFile::kRangeCellSize));
  EXPECT_FALSE(file.fillRangeCells(wrongShape));
}

// Covers the two ends of the alpha scale: a pixel without range keeps its intensity of 40000 but
// is fully transparent, and intensity 65535 gives exactly 255.
TEST_F(RasterCache, RangeZeroAndFullIntensityPixels) {
  Planes planes = makePlanes(20, 20);
  planes.ranges[planes.at(3, 4)] = 0;
  planes.intensity[planes.at(3, 4)] = 40000;
  planes.ranges[planes.at(5, 6)] = 12346;  // 1.23456 m stored in 0.1 mm steps
  planes.intensity[planes.at(5, 6)] = 65535;
  ASSERT_EQ(writeCache(dir_ / "small.qvc", planes), QV_SUCCESS);
  RasterFile file(w(dir_ / "small.qvc"), 250);
  ASSERT_TRUE(file.isUsable());
  // Column 4, row 3: the same pixel that was set above as at(3, 4).
  RawPixel none = file.getRawPixel(4, 3);
  EXPECT_EQ(none.x, 0.0);
  EXPECT_EQ(none.y, 0.0);
  EXPECT_EQ(none.z, 0.0);
  EXPECT_EQ(none.colour[3], 0);
  EXPECT_EQ(none.intensity, 40000);
  RawPixel full = file.getRawPixel(6, 5);
  EXPECT_EQ(full.colour[3], 255);
  // 12346 steps of 0.0001 give 1.2346. Narrowing to float drops the tiny error left by the square
  // root of the double coordinates, so an exact comparison works.
  EXPECT_EQ(float(std::sqrt(full.x * full.x + full.y * full.y + full.z * full.z)), 1.2346f);
}

// The walk visits whole tiles, including positions beyond the right edge of the image. Those must
// arrive as zero pixels, so callers have to test column and row before using them as image
// indices.
TEST_F(RasterCache, WalkVisitsEveryPositionTileByTile) {
  RasterFile file(w(path_), 250);
  ASSERT_TRUE(file.isUsable());
  SphericalScanReader reader = SphericalScanReader::wholeFile(file);
  EXPECT_EQ(reader.end, 6u);
  EXPECT_EQ(reader.pixelsPerTile, 2500u);
  // Expected pixels come from a second RasterFile, so looking them up does not change which tiles
  // the walked file holds.
  RasterFile probe(w(path_), 250);
  uint64_t calls = 0;
  std::vector<std::pair<uint64_t, uint64_t>> order;
  uint64_t mismatches = 0;
  uint64_t outside = 0;
  auto callback = [&](const RawPixel& px, uint64_t column, uint64_t row) {
    order.emplace_back(column, row);
    // Positions past the image have no pixel to look up, so they are counted and checked for
    // zeros, then left out of the comparison.
    if (column >= 120 || row >= 100) {
      ++outside;
      if (px.x != 0 || px.y != 0 || px.z != 0 || px.colour[0] != 0 || px.intensity != 0) ++mismatches;
      return;
    }
    RawPixel expected = probe.getRawPixel(column, row);
    if (std::memcmp(&expected, &px, sizeof px) != 0) ++mismatches;
  };
  for (uint64_t k = 0; k < 6; ++k) {
    order.clear();
    ASSERT_TRUE(visitNextRasterTile(reader, callback));
    ++calls;
    ASSERT_EQ(order.size(), 2500u);
    // Tile k = tile column k / 2, tile row k % 2; columns outer, rows inner.
    EXPECT_EQ(order.front(), std::make_pair(50 * (k / 2), 50 * (k % 2)));
    // For tile 5 the first position is (100, 50), the second (100, 51), the fifty-first (101, 50)
    // and the last (149, 99).
    EXPECT_EQ(order[1], std::make_pair(50 * (k / 2), 50 * (k % 2) + 1));
    EXPECT_EQ(order[50], std::make_pair(50 * (k / 2) + 1, 50 * (k % 2)));
    EXPECT_EQ(order.back(), std::make_pair(50 * (k / 2) + 49, 50 * (k % 2) + 49));
  }
  EXPECT_EQ(mismatches, 0u);
  // The tiles of the right column hold 5000 positions, of which 2 * 20 * 50 = 2000 lie in the
  // image, leaving 3000 outside.
  EXPECT_EQ(outside, 2u * 2500u - 2u * 20u * 50u);  // the right tile column is 20 of 50 columns wide
  bool called = false;
  // A false return has two meanings, the end of the walk or a damaged tile. Here it is the end, so
  // the callback stays silent and the failed flag stays clear.
  EXPECT_FALSE(visitNextRasterTile(reader, [&](const RawPixel&, uint64_t, uint64_t) { called = true; }));
  EXPECT_FALSE(called);
  EXPECT_FALSE(reader.failed);

  // The std::function form hands out the same pixels in the same order.
  SphericalScanReader again = SphericalScanReader::wholeFile(file);
  // The copied lambda captures by reference and so still fills the same order list and counters,
  // which is why they are reset before this second walk.
  const SphericalScanReader::Callback asFunction = callback;
  order.clear();
  mismatches = 0;
  outside = 0;
  uint64_t tiles = 0;
  while (visitNextRasterTile(again, asFunction)) ++tiles;
  EXPECT_EQ(tiles, 6u);
  ASSERT_EQ(order.size(), 6u * 2500u);
  for (uint64_t k = 0; k < 6; ++k) {
    // The list now runs through all six tiles without being cleared, so tile k starts at entry
    // 2500 * k.
    EXPECT_EQ(order[2500 * k], std::make_pair(50 * (k / 2), 50 * (k % 2)));
    EXPECT_EQ(order[2500 * k + 50], std::make_pair(50 * (k / 2) + 1, 50 * (k % 2)));
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(outside, 2u * 2500u - 2u * 20u * 50u);
  EXPECT_FALSE(again.failed);
}

TEST_F(RasterCache, OutputIsTheSameWhateverTheNumberOfThreads) {
  Planes planes = makePlanes(420, 380);  // 9 x 8 tiles: several batches of work
  std::string one;
  std::string many;
  {
    // The limit holds only while this object lives. It must be gone before the next block, because
    // TBB applies the smallest of the active limits and the second run would otherwise also use
    // one thread.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
    ASSERT_EQ(writeCache(dir_ / "one.qvc", planes), QV_SUCCESS);
    one = readFile(dir_ / "one.qvc");
  }
  {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 8);
    ASSERT_EQ(writeCache(dir_ / "many.qvc", planes), QV_SUCCESS);
    many = readFile(dir_ / "many.qvc");
  }
  ASSERT_FALSE(one.empty());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two whole binary files.
  EXPECT_TRUE(one == many);
}

// Each case spoils one header field or cuts the file short. The constructor must then leave an
// object that answers false to later calls, not one that reads with bad dimensions.
TEST_F(RasterCache, InvalidHeadersAreRefused) {
  struct Case {
    std::string name;
    std::string bytes;
  };
  std::vector<Case> cases;
  for (size_t k = 0; k < 8; ++k) {
    std::string b = bytes_;
    b[k] ^= 0x20;
    cases.push_back({"magic byte " + std::to_string(k), b});
  }
  // The type of the value sets how many bytes are patched: a double replaces 8 and a uint32_t 4.
  // An untyped 0 meant for a double field would change only half of it.
  auto patched = [&](const std::string& name, size_t offset, auto value) {
    std::string b = bytes_;
    putAt(b, offset, value);
    cases.push_back({name, b});
  };
  patched("model without rows (elevation step 0)", 60, 0.0);
  patched("model without columns (azimuth start = end)", 28, 1.0);
  patched("tile side 0", 68, uint32_t(0));
  patched("tile side 1,000,000", 68, uint32_t(1000000));
  // 256 * 256 = 65536 is one more than 16 bits can hold; 255, with 65025 pixels, is the largest
  // side that fits.
  patched("tile side whose tiles overflow the 16-bit pixel count", 68, uint32_t(256));
  // 999,999 columns: 40,000 tiles whose records cannot fit in this file.
  patched("more tiles than the file can hold", 36, -2.0 / 999999.0);
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  for (const auto& [what, value] :
       {std::pair{"NaN", nan}, std::pair{"infinite", inf}, std::pair{"zero", 0.0}, std::pair{"negative", -0.0001}}) {
    patched(std::string("range quantum ") + what, 72, value);
    patched(std::string("target precision ") + what, 80, value);
  }
  // One byte less than the fixed 220-byte header.
  cases.push_back({"truncated header", bytes_.substr(0, 219)});
  // The length field covers bytes 574 to 577, so a file of 576 bytes holds only half of it.
  cases.push_back({"cut before the colour-image length", bytes_.substr(0, 220 + 59 * 6 + 2)});
  cases.push_back({"empty file", std::string()});
  for (const Case& c : cases) {
    writeFile(dir_ / "bad.qvc", c.bytes);
    RasterFile file(w(dir_ / "bad.qvc"), 250);
    EXPECT_FALSE(file.isValid()) << c.name;
    EXPECT_FALSE(file.isUsable()) << c.name;
    EXPECT_FALSE(file.loadRasterTile(0)) << c.name;
    RawPixel px;
    EXPECT_FALSE(file.getRawPixel(0, 0, px)) << c.name;
  }
  RasterFile missing(w(dir_ / "missing.qvc"), 250);
  EXPECT_FALSE(missing.isValid());
}

// Rows below 1,000,000 pass; 1,000,000 rows are refused even when the tile
// grid (tile side 255, one tile column) fits the file.
TEST_F(RasterCache, OneMillionRowsAreRefused) {
  struct Case {
    uint64_t rows;
    bool valid;
  } cases[] = {{999999, true}, {1000000, false}};
  for (const Case& c : cases) {
    std::string b = bytes_;
    // The row count is derived from the elevation span and step, so the step is patched to produce
    // it.
    putAt(b, 60, -1.2 / double(c.rows));
    putAt(b, 68, uint32_t(255));
    // Both row counts need ceil(rows / 255) = 3922 tiles, that is 3922 * 59 = 231,398 bytes of
    // tile table. The padding covers this, so the two cases differ only in the row limit.
    b.append(size_t(300000), '\0');  // room for 3,922 tile records
    writeFile(dir_ / "tall.qvc", b);
    RasterFile file(w(dir_ / "tall.qvc"), 4);
    EXPECT_EQ(file.isValid(), c.valid) << c.rows;
    if (c.valid) {
      EXPECT_EQ(file.rows(), c.rows);
    }
  }
}

// Separates the two levels of acceptance: the header and tile table are good, so isValid holds,
// but without a complete JPEG of the model's size the file is not usable.
TEST_F(RasterCache, CachesWithoutAUsableColourImageAreRefused) {
  const size_t tiles = 6;
  const size_t lengthAt = jpegLengthOffset(tiles);
  const uint32_t jpegLength = getAt<uint32_t>(bytes_, lengthAt);
  const std::string jpeg = bytes_.substr(lengthAt + 4, jpegLength);
  struct Case {
    std::string name;
    std::string bytes;
  };
  std::string tooLong = bytes_;
  // The JPEG begins after the length field, so a length equal to the whole file size must run past
  // the end.
  putAt<uint32_t>(tooLong, lengthAt, uint32_t(bytes_.size()));
  const Case cases[] = {
      {"length beyond the file", tooLong},
      {"length 0", withColourImage(bytes_, tiles, "")},
      {"JPEG of another size", withColourImage(bytes_, tiles, jpegOf(100, 119))},
      {"JPEG of one row less", withColourImage(bytes_, tiles, jpegOf(99, 120))},
      {"first half of the JPEG", withColourImage(bytes_, tiles, jpeg.substr(0, jpeg.size() / 2))},
      {"JPEG without its end", withColourImage(bytes_, tiles, jpeg.substr(0, jpeg.size() - 200))},
      {"not a JPEG", withColourImage(bytes_, tiles, std::string(jpeg.size(), '\x5a'))},
  };
  for (const Case& c : cases) {
    writeFile(dir_ / "bad.qvc", c.bytes);
    RasterFile file(w(dir_ / "bad.qvc"), 250);
    EXPECT_TRUE(file.isValid()) << c.name;
    // A rejected image reports length 0 and no pixels, whatever length the file itself states.
    EXPECT_EQ(file.getColorImageLength(), 0u) << c.name;
    EXPECT_FALSE(file.isUsable()) << c.name;
    EXPECT_EQ(file.colourImage(), nullptr) << c.name;
  }
  // The same JPEG spliced back in is accepted.
  writeFile(dir_ / "good.qvc", withColourImage(bytes_, tiles, jpeg));
  // Shows that the splicing is sound, so the refusals above come from the JPEGs and not from the
  // way the files were put together.
  EXPECT_TRUE(RasterFile(w(dir_ / "good.qvc"), 250).isUsable());
}

// Damage in one tile must stay in that tile: the other five still load, and the bad one reports
// failure where zeros could be mistaken for pixels without range.
TEST_F(RasterCache, DamagedTilesAreReportedNotReadAsEmpty) {
  const size_t tiles = 6;
  struct Case {
    std::string name;
    std::string bytes;
    uint64_t tile;
  };
  std::vector<Case> cases;
  {
    std::string b = bytes_;
    // One flipped bit in the compressed data either breaks the inflation or leaves a result that
    // fails zlib's Adler-32 checksum.
    b[tileDataOffset(b, tiles, 3) + 40] ^= 0x10;
    cases.push_back({"flipped byte in tile 3", b, 3});
  }
  {
    std::string b = bytes_;
    const size_t at = recordOffset(tiles, 2);
    // With the range length set to the total less 10, the azimuth and elevation streams no longer
    // fit. Nothing would remain for the intensity plane, and an unsigned subtraction would wrap
    // around to a huge size.
    putAt<uint16_t>(b, at + 2, uint16_t(getAt<uint16_t>(b, at) - 10));  // range plane larger than the tile
    cases.push_back({"plane sizes beyond the total of tile 2", b, 2});
  }
  {
    std::string b = bytes_;
    const size_t at = recordOffset(tiles, 1);
    // The lengths still fit the total, so the record looks plausible. Range gains a byte and the
    // streams after it start one byte late, which only shows when they are inflated.
    putAt<uint16_t>(b, at + 2, uint16_t(getAt<uint16_t>(b, at + 2) + 1));  // boundaries shifted by one byte
    cases.push_back({"plane boundary shifted in tile 1", b, 1});
  }
  {
    std::string b = bytes_;
    // A tile holds 50 * 50 = 2500 pixels even where it hangs over the image edge, so 2499
    // contradicts the tile side.
    putAt<uint16_t>(b, recordOffset(tiles, 4) + 8, uint16_t(2499));
    cases.push_back({"pixel count 2499 in tile 4", b, 4});
  }
  cases.push_back({"file cut inside tile 5", bytes_.substr(0, bytes_.size() - 30), 5});
  for (const Case& c : cases) {
    writeFile(dir_ / "bad.qvc", c.bytes);
    RasterFile file(w(dir_ / "bad.qvc"), 250);
    ASSERT_TRUE(file.isUsable()) << c.name;
    // Keeps the expected error output out of the test log. GoogleTest allows one stderr capture at
    // a time, so the code up to GetCapturedStderr uses EXPECT: an ASSERT that returned early would
    // leave the capture open.
    testing::internal::CaptureStderr();
    for (uint64_t k = 0; k < tiles; ++k) EXPECT_EQ(file.loadRasterTile(k), k != c.tile) << c.name << " tile " << k;
    EXPECT_EQ(file.tile(c.tile).state, RasterTile::State::Failed) << c.name;
    EXPECT_TRUE(file.tile(c.tile).pixels.empty()) << c.name;
    RawPixel px;
    // Picks a pixel three columns and three rows into the damaged tile. For tile 5 this is column
    // 103, row 53, still within the 20 columns that belong to the image.
    const uint64_t column = 50 * (c.tile / 2) + 3;
    const uint64_t row = 50 * (c.tile % 2) + 3;
    EXPECT_FALSE(file.getRawPixel(column, row, px)) << c.name;
    std::vector<std::vector<uint8_t>> cells(100, std::vector<uint8_t>(120 * RasterFile::kRangeCellSize));
    EXPECT_FALSE(file.fillRangeCells(cells)) << c.name;

    // The walk stops at the damaged tile and says which one it was.
    RasterFile walked(w(dir_ / "bad.qvc"), 250);
    SphericalScanReader reader = SphericalScanReader::wholeFile(walked);
    uint64_t visited = 0;
    while (visitNextRasterTile(reader, [](const RawPixel&, uint64_t, uint64_t) {})) ++visited;
    testing::internal::GetCapturedStderr();
    // Tiles are walked in ascending order, so the number visited before the stop equals the number
    // of the damaged tile.
    EXPECT_EQ(visited, c.tile) << c.name;
    EXPECT_TRUE(reader.failed) << c.name;
    EXPECT_EQ(reader.failedTile, c.tile) << c.name;
  }
}

namespace {

// The cache with the data of its last tile replaced by four zlib streams of
// the given plane lengths (in bytes) and `extra` bytes after the last stream,
// its record updated to match.
std::string withLastTile(const std::string& bytes, size_t tiles, const size_t (&lengths)[4], size_t extra = 0) {
  // One repeated byte per plane makes the expected values independent of byte order, and keeps the
  // packed streams far below the 16-bit size limit.
  const uint8_t fill[4] = {0x39, 7, 9, 0x92};  // range bytes 0x39393939, offsets 7 and 9, intensity 0x9292
  std::string data;
  uint16_t sizes[4];
  for (int k = 0; k < 4; ++k) {
    std::vector<uint8_t> plane(lengths[k], fill[k]);
    std::vector<uint8_t> packed;
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns a string.
    EXPECT_TRUE(compressBufferToVector(plane.data(), plane.size(), packed));
    sizes[k] = uint16_t(packed.size());
    data.append(reinterpret_cast<const char*>(packed.data()), packed.size());
  }
  data.append(extra, '\0');
  const size_t at = tileDataOffset(bytes, tiles, tiles - 1);
  std::string out = bytes.substr(0, at) + data;
  const size_t record = recordOffset(tiles, tiles - 1);
  // The record receives the total and the first three stream lengths; the intensity stream is what
  // remains. Extra bytes count towards the total, so they appear at the end of the intensity
  // stream.
  putAt<uint16_t>(out, record, uint16_t(data.size()));
  for (int k = 0; k < 3; ++k) putAt<uint16_t>(out, record + 2 + 2 * k, sizes[k]);
  return out;
}

}  // namespace

TEST_F(RasterCache, PlanesThatDoNotInflateToTheirExactSizeFailTheTile) {
  const size_t tiles = 6;
  const size_t n = 2500;
  // Replaced by planes of the right sizes, the tile reads back the new pixels.
  {
    // A pixel takes 4 bytes of range, 1 of azimuth offset, 1 of elevation offset and 2 of
    // intensity, each kind in a plane of its own.
    const size_t exact[4] = {4 * n, n, n, 2 * n};
    writeFile(dir_ / "new.qvc", withLastTile(bytes_, tiles, exact));
    RasterFile file(w(dir_ / "new.qvc"), 250);
    ASSERT_TRUE(file.isUsable());
    RawPixel px;
    ASSERT_TRUE(file.getRawPixel(110, 60, px));
    EXPECT_EQ(px.azimuthOffset, 7);
    EXPECT_EQ(px.elevationOffset, 9);
    EXPECT_EQ(px.intensity, 0x9292);
    // Pixels lie column by column within a tile. Column 110, row 60 is column 10, row 10 of tile
    // 5, hence 10 * 50 + 10 = 510.
    EXPECT_EQ(file.tile(5).pixels[510].range, 0x39393939u);
  }
  struct Case {
    const char* name;
    size_t lengths[4];
    size_t extra;
  };
  // Streams one element short or long, and longer than the next plane's
  // start by more than zlib's longest match, in the first and the last plane.
  const Case cases[] = {
      {"range plane one value short", {4 * n - 4, n, n, 2 * n}, 0},
      {"range plane one byte long", {4 * n + 1, n, n, 2 * n}, 0},
      {"range plane 300 bytes long", {4 * n + 300, n, n, 2 * n}, 0},
      {"azimuth plane one byte short", {4 * n, n - 1, n, 2 * n}, 0},
      {"elevation plane one byte long", {4 * n, n, n + 1, 2 * n}, 0},
      {"intensity plane one value short", {4 * n, n, n, 2 * n - 2}, 0},
      {"intensity plane one byte long", {4 * n, n, n, 2 * n + 1}, 0},
      {"intensity plane 4000 bytes long", {4 * n, n, n, 2 * n + 4000}, 0},
      {"a byte after the intensity stream", {4 * n, n, n, 2 * n}, 1},
  };
  for (const Case& c : cases) {
    writeFile(dir_ / "bad.qvc", withLastTile(bytes_, tiles, c.lengths, c.extra));
    RasterFile file(w(dir_ / "bad.qvc"), 250);
    ASSERT_TRUE(file.isUsable()) << c.name;
    testing::internal::CaptureStderr();
    for (uint64_t k = 0; k + 1 < tiles; ++k) EXPECT_TRUE(file.loadRasterTile(k)) << c.name << " tile " << k;
    EXPECT_FALSE(file.loadRasterTile(5)) << c.name;
    // The second call must fail too: a failed tile keeps its state and does not turn into an empty
    // tile on a later request.
    EXPECT_FALSE(file.loadRasterTile(5)) << c.name << ": the failure is kept";
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(file.tile(5).state, RasterTile::State::Failed) << c.name;
    EXPECT_TRUE(file.tile(5).pixels.empty()) << c.name;
    RawPixel px;
    EXPECT_FALSE(file.getRawPixel(110, 60, px)) << c.name;
  }
}

TEST(RasterCacheTiles, ResidentTilesAreBoundedAndMovedToTheFront) {
  qvtest::ScratchDir dir;
  Planes planes = makePlanes(50, 130);  // side 5: 10 x 26 = 260 tiles
  ASSERT_EQ(writeCache(dir / "scan.qvc", planes, 5), QV_SUCCESS);
  RasterFile file(w(dir / "scan.qvc"), 250);
  ASSERT_TRUE(file.isUsable());
  ASSERT_EQ(file.tileCount(), 260u);
  // Loads 251 tiles with room for 250, so the last load has to push out tile 0, the one loaded
  // first.
  for (uint64_t k = 0; k <= 250; ++k) ASSERT_TRUE(file.loadRasterTile(k));
  ASSERT_EQ(file.residentTiles().size(), 250u);
  EXPECT_EQ(file.residentTiles().front(), 250u);
  EXPECT_EQ(file.residentTiles().back(), 1u);
  uint64_t decoded = 0;
  for (uint64_t k = 0; k < 260; ++k) decoded += !file.tile(k).pixels.empty();
  EXPECT_EQ(decoded, 250u);
  EXPECT_EQ(file.tile(0).state, RasterTile::State::Compressed);
  EXPECT_TRUE(file.tile(0).pixels.empty());

  // A resident tile that is not at the front swaps places with the front entry.
  const auto before = file.residentTiles();
  const size_t place = size_t(std::find(before.begin(), before.end(), 100) - before.begin());
  ASSERT_TRUE(file.loadRasterTile(100));
  EXPECT_EQ(file.residentTiles().front(), 100u);
  // Only two entries trade places and the rest keep theirs, so the list is not a strict order of
  // last use.
  EXPECT_EQ(file.residentTiles()[place], 250u);
  for (size_t i = 1; i < before.size(); ++i) {
    if (i != place) {
      EXPECT_EQ(file.residentTiles()[i], before[i]);
    }
  }
}

// Emptying the file after the first read proves where later pixels come from: tile 0 is served
// from memory, while tile 1 has to go to the file and fails.
TEST(RasterCacheTiles, ResidentTileDoesNotTouchTheFile) {
  qvtest::ScratchDir dir;
  Planes planes = makePlanes(100, 120);
  ASSERT_EQ(writeCache(dir / "scan.qvc", planes), QV_SUCCESS);
  RasterFile file(w(dir / "scan.qvc"), 250);
  ASSERT_TRUE(file.isUsable());
  const RawPixel first = file.getRawPixel(7, 9);
  fs::resize_file(dir / "scan.qvc", 0);  // the open file loses its tile data
  RawPixel again;
  EXPECT_TRUE(file.getRawPixel(7, 9, again));
  EXPECT_EQ(std::memcmp(&first, &again, sizeof again), 0);
  EXPECT_FALSE(file.loadRasterTile(1));  // not resident: read from the file, which is gone
}

// A limit of 0 must not evict the tile that was just decoded, or the pixel would be read from an
// empty vector.
TEST(RasterCacheTiles, CacheLimitZeroStillKeepsTheTileBeingRead) {
  qvtest::ScratchDir dir;
  Planes planes = makePlanes(100, 120);
  ASSERT_EQ(writeCache(dir / "scan.qvc", planes), QV_SUCCESS);
  RasterFile file(w(dir / "scan.qvc"), 0);
  RawPixel px;
  ASSERT_TRUE(file.getRawPixel(110, 60, px));
  EXPECT_EQ(px.intensity, planes.intensity[planes.at(60, 110)]);
  EXPECT_EQ(file.residentTiles().size(), 1u);
}

TEST(RasterCacheDiff, RecordsAreReadAsTheFileHoldsThem) {
  qvtest::ScratchDir dir;
  Planes planes = makePlanes(20, 20);
  ASSERT_EQ(writeCache(dir / "scan.qvc", planes), QV_SUCCESS);
  // A newly written cache comes with an edit file that holds only a 32-bit count of 0.
  EXPECT_EQ(readFile(dir / "scan.diff"), std::string(4, '\0'));
  // Writes the count and the records independently, so the two can disagree. A record has 28
  // bytes; its first four carry the index k and its last four the colour, which lets the reader's
  // order be checked.
  auto diffWith = [&](uint32_t count, uint64_t records) {
    std::string b(4, '\0');
    putAt<uint32_t>(b, 0, count);
    for (uint64_t k = 0; k < records; ++k) {
      std::string record(28, '\0');
      putAt<uint32_t>(record, 0, uint32_t(k));
      record[24] = char(k & 0xff);
      record[27] = char(0x80);
      b += record;
    }
    writeFile(dir / "scan.diff", b);
  };
  struct Case {
    uint32_t count;
    uint64_t records;
    uint64_t expected;
    // Edits are handed out in chunks of at most 10,000 records. With a count of 0 there is still
    // one chunk, and it is empty.
    std::vector<size_t> chunks;
  };
  const Case cases[] = {
      {2500, 2500, 2500, {2500}},
      {25000, 25000, 25000, {10000, 10000, 5000}},
      {10, 3, 3, {3}},  // count beyond the file: only the complete records
      {0, 5, 0, {0}},
  };
  for (const Case& c : cases) {
    diffWith(c.count, c.records);
    std::string b = readFile(dir / "scan.diff");
    // Adds 14 of a record's 28 bytes, so the file ends in the middle of the fourth record, which
    // must be dropped.
    if (c.count == 10) writeFile(dir / "scan.diff", b + std::string(14, '\x01'));  // half a record more
    RasterFile file(w(dir / "scan.qvc"), 250);
    ASSERT_TRUE(file.isUsable());
    EXPECT_EQ(file.editCount(), c.expected) << c.count;
    std::vector<size_t> chunks;
    for (const auto& chunk : file.edits()) chunks.push_back(chunk.size());
    EXPECT_EQ(chunks, c.chunks) << c.count;
    // The index runs on across chunk borders, so a record lost, repeated or moved at a border
    // shows up as a wrong id.
    uint64_t k = 0;
    for (const auto& chunk : file.edits()) {
      for (const RasterEdit& edit : chunk) {
        uint32_t id;
        std::memcpy(&id, edit.carried.data(), 4);
        ASSERT_EQ(id, k);
        ASSERT_EQ(edit.colour[0], uint8_t(k & 0xff));
        ASSERT_EQ(edit.colour[3], 0x80);
        ++k;
      }
    }
    EXPECT_EQ(file.diffSourcePath().empty(), c.expected == 0);
  }
  // A missing edit file is no error: the cache opens with no edits and no source path.
  fs::remove(dir / "scan.diff");
  RasterFile file(w(dir / "scan.qvc"), 250);
  EXPECT_EQ(file.editCount(), 0u);
  EXPECT_TRUE(file.diffSourcePath().empty());
}

TEST(RasterCacheWrite, WritingReplacesTheDiffWithFourZeroBytes) {
  qvtest::ScratchDir dir;
  writeFile(dir / "scan.diff", std::string(60, '\x07'));
  Planes planes = makePlanes(20, 20);
  // Replacing the extension .qvc_temp by .diff gives scan.diff, so writing under the temporary
  // name resets the same edit file as writing scan.qvc.
  ASSERT_EQ(writeCache(dir / "scan.qvc_temp", planes), QV_SUCCESS);
  EXPECT_EQ(readFile(dir / "scan.diff"), std::string(4, '\0'));
  EXPECT_TRUE(RasterFile(w(dir / "scan.qvc_temp"), 250).isUsable());
}

// A failed write must not create folders, leave a partial cache or touch the existing edit file,
// since that file may hold edits belonging to an older cache.
TEST(RasterCacheWrite, FailuresLeaveNoCacheAndKeepTheDiff) {
  qvtest::ScratchDir dir;
  Planes planes = makePlanes(20, 20);
  writeFile(dir / "scan.diff", "keep");
  fs::create_directory(dir / "scan.qvc");  // a folder where the cache should go
  EXPECT_EQ(writeCache(dir / "scan.qvc", planes), QV_FAILURE);
  EXPECT_TRUE(fs::is_directory(dir / "scan.qvc"));
  EXPECT_EQ(readFile(dir / "scan.diff"), "keep");
  EXPECT_EQ(writeCache(dir / "missing" / "scan.qvc", planes), QV_FAILURE);
  EXPECT_FALSE(fs::exists(dir / "missing"));

  // No pixels, no planes, or a tile side whose tiles cannot be recorded.
  RasterFile empty(QvSphericalModel(QvAngle::createFromRadians(0.0), QvAngle::createFromRadians(0.0),
                                    QvAngle::createFromRadians(1.0), QvAngle::createFromRadians(-1.0),
                                    QvAngle::createFromRadians(1.0), QvAngle::createFromRadians(-1.0)),
                   50, 0.0001);
  EXPECT_EQ(empty.writeRasterFile(w(dir / "a.qvc"), planes.rgb.data(), planes.ranges.data(), planes.azimuth.data(),
                                  planes.elevation.data(), planes.intensity.data()),
            QV_FAILURE);
  RasterFile model(modelOf(20, 20), 50, 0.0001);
  EXPECT_EQ(model.writeRasterFile(w(dir / "b.qvc"), planes.rgb.data(), nullptr, planes.azimuth.data(),
                                  planes.elevation.data(), planes.intensity.data()),
            QV_FAILURE);
  // Side 256 gives more pixels per tile than the 16-bit count can record, and side 0 gives no
  // tiles at all.
  EXPECT_EQ(writeCache(dir / "c.qvc", planes, 256), QV_FAILURE);
  EXPECT_EQ(writeCache(dir / "d.qvc", planes, 0), QV_FAILURE);
  for (const char* name : {"a.qvc", "b.qvc", "c.qvc", "d.qvc"}) EXPECT_FALSE(fs::exists(dir / name)) << name;
}

// A write that fails after the cache was written out (its edit file cannot
// be made) keeps the previous cache byte for byte and leaves no other file.
TEST(RasterCacheWrite, FailedRewriteKeepsThePreviousCache) {
  qvtest::ScratchDir dir;
  ASSERT_EQ(writeCache(dir / "scan.qvc", makePlanes(20, 20)), QV_SUCCESS);
  const std::string before = readFile(dir / "scan.qvc");
  fs::remove(dir / "scan.diff");
  fs::create_directory(dir / "scan.diff");  // a folder where the edit file should go
  // The new planes have another size than the old ones, so a cache replaced too early could not
  // pass for the previous one.
  EXPECT_EQ(writeCache(dir / "scan.qvc", makePlanes(30, 40)), QV_FAILURE);
  EXPECT_EQ(readFile(dir / "scan.qvc"), before);
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) entries += entry.exists();
  EXPECT_EQ(entries, 2u);  // scan.qvc and the scan.diff folder
  EXPECT_TRUE(RasterFile(w(dir / "scan.qvc"), 10).isUsable());
}

// The tiles are handed to the callback in runs, and returning false ends the compression. The 72
// tiles must fill at least two runs, otherwise the refusal would never happen.
TEST(RasterCacheWrite, SinkThatRefusesStopsTheCompression) {
  Planes planes = makePlanes(420, 380);
  RasterFile file(modelOf(420, 380), 50, 0.0001);
  uint64_t runs = 0;
  uint64_t nextTile = 0;
  bool ordered = true;
  auto code = file.compressRasterTiles(planes.ranges.data(), planes.azimuth.data(), planes.elevation.data(),
                                       planes.intensity.data(), [&](uint64_t first, std::vector<RasterTileRecord>& r) {
                                         // Each run must start where the one before ended, because
                                         // the callback is told only the first tile number and
                                         // infers the others from the position.
                                         ordered = ordered && first == nextTile;
                                         nextTile = first + r.size();
                                         // Accepts the first run and refuses the second; a third
                                         // call would raise the count checked below.
                                         return ++runs < 2;
                                       });
  EXPECT_EQ(code, QV_FAILURE);
  EXPECT_TRUE(ordered);
  EXPECT_EQ(runs, 2u);
}

// Only the part after the last dot of the file name counts as an extension. A dot in a folder name
// or at the start of a hidden file's name does not, so there the new extension is appended.
TEST(RasterCachePaths, ExtensionIsReplacedOrAppended) {
  EXPECT_EQ(Korveth::Nexmora::Foundation::QvFileSystem::replaceExtension(L"/a/b/scan.qvs", L".qvc"), L"/a/b/scan.qvc");
  EXPECT_EQ(Korveth::Nexmora::Foundation::QvFileSystem::replaceExtension(L"/a/b/scan.qvc_temp", L".diff"),
            L"/a/b/scan.diff");
  EXPECT_EQ(Korveth::Nexmora::Foundation::QvFileSystem::replaceExtension(L"/a.b/scan", L".qvc"), L"/a.b/scan.qvc");
  EXPECT_EQ(Korveth::Nexmora::Foundation::QvFileSystem::replaceExtension(L"/a/b/.hidden", L".qvc"),
            L"/a/b/.hidden.qvc");
  EXPECT_EQ(Korveth::Nexmora::Foundation::QvFileSystem::replaceExtension(L"scan.x.qvs", L".llt"), L"scan.x.llt");
}

TEST(RasterCacheTiles, WalkedTileStaysDecodedWhileTheCallbackReadsOthers) {
  qvtest::ScratchDir dir;
  Planes planes = makePlanes(100, 120);
  ASSERT_EQ(writeCache(dir / "scan.qvc", planes), QV_SUCCESS);
  // Room for a single tile makes each lookup in the callback compete with the tile being walked.
  RasterFile file(w(dir / "scan.qvc"), 1);
  SphericalScanReader reader = SphericalScanReader::wholeFile(file);
  uint64_t wrong = 0;
  uint64_t seen = 0;
  const auto check = [&](const RawPixel& px, uint64_t column, uint64_t row) {
    // Every pixel makes the file load another tile, with room for one.
    RawPixel other;
    // Moving 50 rows on, modulo 100, always lands in the other tile row, so this is never the
    // walked tile. The remainders also keep positions past the right edge within the image.
    if (!file.getRawPixel((column + 50) % 120, (row + 50) % 100, other)) ++wrong;
    if (column >= 120 || row >= 100) return;
    ++seen;
    if (px.intensity != planes.intensity[planes.at(row, column)]) ++wrong;
  };
  while (visitNextRasterTile(reader, check)) {
  }
  EXPECT_FALSE(reader.failed);
  // 15,000 positions in six tiles less the 3000 beyond the right edge leave the 100 * 120 pixels
  // of the image.
  EXPECT_EQ(seen, 12000u);
  EXPECT_EQ(wrong, 0u);
  // The walked tile is held in addition to the one just loaded, so the limit of 1 may be exceeded
  // by one tile.
  EXPECT_LE(file.residentTiles().size(), 2u);
}
