// The structured-scan cache builder and readers, end to end on real files:
// written by writeStructuredScanCache, checked by independent readers
// (Python, djpeg, pngcheck) and read back into both grids.
#include "structured/StructuredScanCache.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "platform/filesystem/QvFileSystem.h"
#include "structured/QvTiledScanHeader.h"
#include "structured/RasterFile.h"
#include "structured/RasterTestSupport.h"
#include "support/TestData.h"

using namespace Korveth::Nexmora::Data;
using namespace rastertest;
using Korveth::Nexmora::Foundation::QV_FAILURE;
using Korveth::Nexmora::Foundation::QV_NOT_LOADABLE;
using Korveth::Nexmora::Foundation::QV_READ_ONLY_TARGET;
using Korveth::Nexmora::Foundation::QV_SUCCESS;
namespace fs = std::filesystem;

namespace {

// QV_SOURCE_DIR comes from the build, so the scripts are found whatever the working directory is.
std::string script(const char* name) { return std::string(QV_SOURCE_DIR) + "/tests/structured/" + name; }

// One pixel as the tests define it: the range in metres, zero for no return, and the angle offsets
// as raw bytes.
struct PixelValues {
  float range;
  uint8_t azimuth, elevation, r, g, b;
  uint16_t intensity;
};

// The scan of a room with planar walls around the station: every direction's
// range is the distance to the nearest wall of a 8 x 6 x 5 m box. Offsets run
// through 0-255, every 13th pixel has no return, colours and intensities are
// smooth so that the JPEG stays close. Pixel (0, 0) has the range 1.23456 m.
PixelValues roomPixel(const QvSphericalModel& model, uint64_t row, uint64_t column) {
  // Image positions are given as column first, then row, the reverse of this function's own
  // parameters.
  const auto polar = model.polarFromImage({column, row});
  const double d[3] = {std::cos(polar.elevation) * std::cos(polar.azimuth),
                       std::cos(polar.elevation) * std::sin(polar.azimuth), std::sin(polar.elevation)};
  const double half[3] = {4.0, 3.0, 2.5};
  // Along a unit direction the wall of axis k is half[k] / |d[k]| away, and the smallest of the
  // three is the wall that is hit. An axis almost parallel to its walls is skipped to avoid
  // dividing by nearly zero. A unit vector has a component of at least 0.57, so t always ends
  // finite.
  double t = std::numeric_limits<double>::infinity();
  for (int k = 0; k < 3; ++k) {
    if (std::fabs(d[k]) > 1e-12) t = std::min(t, half[k] / std::fabs(d[k]));
  }
  const uint64_t rows = model.getRowCount();
  const uint64_t columns = model.getColumnCount();
  PixelValues v{};
  // Row-major indexes 7, 20, 33 and so on have no return.
  v.range = (row * columns + column) % 13 == 7 ? 0.0f : float(t);
  if (row == 0 && column == 0) v.range = 1.23456f;
  v.azimuth = uint8_t((row * 7 + column) % 256);
  v.elevation = uint8_t((row + column * 3) % 256);
  // The product comes before the division, so the ramp runs from 0 in the first row to exactly 255
  // in the last. Rows and columns must both be at least 2, or the divisor is zero.
  v.r = uint8_t(row * 255 / (rows - 1));
  v.g = uint8_t(column * 255 / (columns - 1));
  v.b = 90;
  v.intensity = uint16_t(257 * (column * 255 / (columns - 1)) + row % 200);
  return v;
}

// Fills a raster with the room. With empty set, only the ranges become zero; offsets, colours and
// intensities keep their values, so a reader must judge emptiness by range alone.
StructuredScanRaster roomRaster(uint64_t rows, uint64_t columns, bool empty = false) {
  StructuredScanRaster raster;
  raster.model = modelOf(rows, columns);
  EXPECT_TRUE(raster.allocateCells(rows, columns));
  for (uint64_t row = 0; row < rows; ++row) {
    for (uint64_t column = 0; column < columns; ++column) {
      const PixelValues v = roomPixel(raster.model, row, column);
      uint8_t* cell = raster.cell({column, row});
      StructuredCell::setRange(cell, empty ? 0.0f : v.range);
      cell[4] = v.azimuth;
      cell[5] = v.elevation;
      cell[6] = v.r;
      cell[7] = v.g;
      cell[8] = v.b;
      StructuredCell::setIntensity(cell, v.intensity);
      // Normal and segment bytes are not part of the cache.
      StructuredCell::setNormalIndex(cell, 1234);
      StructuredCell::setSegmentId(cell, 77);
    }
  }
  return raster;
}

// The planes an independent reader expects in the cache, from the cells.
Planes planesOf(const StructuredScanRaster& raster) {
  Planes p;
  p.rows = raster.rows;
  p.columns = raster.columns;
  for (uint64_t row = 0; row < raster.rows; ++row) {
    for (uint64_t column = 0; column < raster.columns; ++column) {
      const uint8_t* cell = raster.cell({column, row});
      // Ranges are stored in steps of 0.1 mm, rounded half up: 1.23456 m becomes floor(12345.6 +
      // 0.5) = 12346. The sum is done here rather than with rangeToQuanta, so an error there
      // cannot hide in both sides of the comparison.
      p.ranges.push_back(uint32_t(std::floor(double(StructuredCell::range(cell)) * 10000.0 + 0.5)));
      p.azimuth.push_back(cell[4]);
      p.elevation.push_back(cell[5]);
      p.intensity.push_back(StructuredCell::intensity(cell));
      p.rgb.insert(p.rgb.end(), cell + 6, cell + 9);
    }
  }
  return p;
}

qvtest::CommandResult python(const std::string& arguments) {
  return qvtest::runCommand(qvtest::python() + " " + arguments);
}

// Offset of tile k's data in a cache of `tiles` tiles.
size_t tileDataOffset(const std::string& bytes, size_t tiles, size_t k) {
  // The fields lie at unaligned offsets, so they are copied out with memcpy instead of being read
  // through a cast pointer.
  auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  auto u16 = [&](size_t at) {
    uint16_t v;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
  };
  // The tile tables start at byte 220 and take 59 bytes per tile, followed by the 4-byte length of
  // the JPEG and the JPEG itself. With 6 tiles the length stands at 220 + 354 = 574 and the JPEG
  // at 578. The data of tile 0 begins right after it.
  size_t at = 220 + 59 * tiles + 4 + u32(220 + 59 * tiles);
  // The tables hold one byte for each tile first, then a 58-byte entry for each. An entry opens
  // with a 16-bit size, and adding up the sizes of the earlier tiles leads to tile k. With 6 tiles
  // the first two sizes are at 226 and 284.
  for (size_t i = 0; i < k; ++i) at += u16(220 + tiles + 58 * i);
  return at;
}

// Compares a raster read from a cache with the one it was written from, allowing for what the
// format loses: ranges are rounded to quanta and colours pass through JPEG, while offsets and
// intensities must be exact. A failed ASSERT leaves only this function, and the calling test
// continues.
void expectCellsMatch(const StructuredScanRaster& read, const StructuredScanRaster& written) {
  ASSERT_EQ(read.rows, written.rows);
  ASSERT_EQ(read.columns, written.columns);
  uint64_t empty = 0;
  for (uint64_t row = 0; row < written.rows; ++row) {
    for (uint64_t column = 0; column < written.columns; ++column) {
      const uint8_t* a = read.cell({column, row});
      const uint8_t* b = written.cell({column, row});
      const uint32_t quanta = uint32_t(std::floor(double(StructuredCell::range(b)) * 10000.0 + 0.5));
      const float expected = float(quanta * 0.0001);
      const float got = StructuredCell::range(a);
      // The tolerance is one float step above the expected value, as the reader may scale in
      // another order. For an empty cell that step is the smallest denormal, so in practice the
      // range must be exactly zero.
      ASSERT_LE(std::fabs(got - expected), std::nextafter(expected, 1e30f) - expected) << row << ", " << column;
      ASSERT_EQ(a[4], b[4]);
      ASSERT_EQ(a[5], b[5]);
      for (int k = 6; k < 9; ++k) ASSERT_NEAR(int(a[k]), int(b[k]), 12) << row << ", " << column;
      ASSERT_EQ(StructuredCell::intensity(a), StructuredCell::intensity(b));
      for (int k = 11; k < 17; ++k) ASSERT_EQ(a[k], 0) << "byte " << k;
      // Emptiness is counted after rounding, so a range below half a quantum, such as 0.00004 m,
      // would count as empty too.
      if (quanta == 0) ++empty;
    }
  }
  EXPECT_EQ(read.emptyCellCount, empty);
}

// Gives each test a scratch folder with a scan in it. The cache and its companions stand beside
// the scan under the same name with other extensions.
class StructuredScanCache : public ::testing::Test {
 protected:
  qvtest::ScratchDir dir_;
  // Members are initialised in the order of declaration, so dir_ must stay above scan_.
  fs::path scan_ = dir_ / "room.qvs";
  // replace_extension changes the path it is called on, hence the copy.
  fs::path with(const char* extension) const { return fs::path(scan_).replace_extension(extension); }

  // The scan has to exist because its permissions decide whether a cache may be written. Its
  // content plays no part in these tests.
  void SetUp() override { qvtest::writeFile(scan_, "scan file"); }
};

}  // namespace

TEST_F(StructuredScanCache, WrittenScanIsAcceptedByIndependentReadersAndReadsBack) {
  const StructuredScanRaster raster = roomRaster(100, 120);
  ASSERT_EQ(writeStructuredScanCache(raster, w(scan_)), QV_SUCCESS);
  // The cache is written under a temporary name and renamed when complete, so nothing may remain
  // at that name after success.
  EXPECT_FALSE(fs::exists(with(".qvc_temp")));

  // The script compares the cache with these planes, which come from the cells and not from the
  // library's own reader.
  dumpPlanes(dir_ / "planes", planesOf(raster));
  auto cache = python(script("check_raster_cache.py") + " " + with(".qvc").string() + " " + (dir_ / "planes").string() +
                      " 100 120");
  EXPECT_EQ(cache.status, 0) << cache.output;

  // The embedded JPEG through djpeg, the thumbnail through pngcheck and PIL.
  const std::string bytes = readFile(with(".qvc"));
  // 100 x 120 pixels make six tiles, as two rows of three tiles with a side of 50 do.
  const size_t tiles = 6;
  uint32_t jpegLength;
  std::memcpy(&jpegLength, bytes.data() + 220 + 59 * tiles, 4);
  qvtest::writeFile(dir_ / "colour.jpg", bytes.substr(220 + 59 * tiles + 4, jpegLength));
  if (qvtest::haveCommand("djpeg")) {
    auto djpeg =
        qvtest::runCommand("djpeg -pnm " + (dir_ / "colour.jpg").string() + " > " + (dir_ / "colour.ppm").string());
    EXPECT_EQ(djpeg.status, 0) << djpeg.output;
    // The first 11 characters are the PPM magic and the size, with the width before the height.
    EXPECT_EQ(readFile(dir_ / "colour.ppm").substr(0, 11), "P6\n120 100\n");
  } else {
    // A missing tool fails the test instead of skipping the check, so the check cannot drop out
    // unnoticed.
    ADD_FAILURE() << "djpeg is missing (scripts/install-deps.sh installs it)";
  }
  if (qvtest::haveCommand("pngcheck")) {
    auto png = qvtest::runCommand("pngcheck " + with(".thumbnail").string());
    EXPECT_EQ(png.status, 0) << png.output;
    EXPECT_NE(png.output.find("(512x512, 32-bit RGB+alpha"), std::string::npos) << png.output;
  } else {
    ADD_FAILURE() << "pngcheck is missing (scripts/install-deps.sh installs it)";
  }
  auto thumbnail = python(script("check_scan_outputs.py") + " png " + with(".thumbnail").string() + " 512 512 RGBA");
  EXPECT_EQ(thumbnail.status, 0) << thumbnail.output;
  EXPECT_EQ(fs::file_size(with(".llt")), 524288u);

  StructuredScanRaster read;
  // This overload reports its result in loadCode, while the one for RangeCellGrid returns a bool.
  readStructuredScanCache(read, w(scan_));
  ASSERT_EQ(read.loadCode, QV_SUCCESS);
  EXPECT_EQ(read.model, raster.model);
  expectCellsMatch(read, raster);
  // 1.23456 m is stored as 12346 quanta.
  EXPECT_NEAR(StructuredCell::range(read.cell({0, 0})), 1.2346f, 1.2e-7f);
}

// Computes each pixel's point in three ways, from the two grids and from the raster file, and then
// maps the point back to the pixel it came from.
TEST_F(StructuredScanCache, PointsAgreeWithTheRasterFileAndFindTheirPixel) {
  const StructuredScanRaster raster = roomRaster(100, 120);
  ASSERT_EQ(writeStructuredScanCache(raster, w(scan_)), QV_SUCCESS);
  StructuredScanRaster read;
  readStructuredScanCache(read, w(scan_));
  ASSERT_EQ(read.loadCode, QV_SUCCESS);
  RangeCellGrid grid;
  ASSERT_TRUE(readStructuredScanCache(grid, w(scan_)));
  EXPECT_EQ(grid.model, raster.model);
  ASSERT_EQ(grid.rows, 100u);
  ASSERT_EQ(grid.columns, 120u);

  RasterFile file(w(with(".qvc")), 250);
  ASSERT_TRUE(file.isUsable());
  for (uint64_t row = 0; row < read.rows; ++row) {
    for (uint64_t column = 0; column < read.columns; ++column) {
      const auto p = cellToPoint(read, column, row);
      const auto q = cellToPoint(grid, column, row);
      const auto raw = file.getRawPixel(column, row);
      const double r = StructuredCell::range(read.cell({column, row}));
      // The grids hold ranges as floats, whose rounding error grows with the range: at 4 m this
      // allows 8e-7 m. The constant part covers pixels at the origin, where the relative part is
      // zero.
      const double tolerance = 2e-7 * r + 1e-12;
      ASSERT_NEAR(p[0], raw.x, tolerance) << row << ", " << column;
      ASSERT_NEAR(p[1], raw.y, tolerance);
      ASSERT_NEAR(p[2], raw.z, tolerance);
      // Both grids must give identical points, with no tolerance.
      ASSERT_EQ(p, q);
      // Both grids hold the same ranges and offsets.
      const uint8_t* g = grid.cell(column, row);
      float gridRange;
      std::memcpy(&gridRange, g, 4);
      ASSERT_LE(std::fabs(double(gridRange) - r), 2e-7 * r);
      // The offsets sit in bytes 8 and 9 of a range cell but in bytes 4 and 5 of a structured
      // cell.
      ASSERT_EQ(g[8], read.cell({column, row})[4]);
      ASSERT_EQ(g[9], read.cell({column, row})[5]);
      // A pixel without a return lies at the origin and has no direction, so it cannot be mapped
      // back.
      if (r < StructuredCell::kEmptyRange) continue;
      // The offsets shift a point inside its pixel, so the way back has to land on the same row
      // and column for every offset from 0 to 255.
      const auto pixel = read.model.imageFromCartesian(p[0], p[1], p[2]);
      ASSERT_EQ(pixel.column, column) << row;
      ASSERT_EQ(pixel.row, row) << column;
    }
  }
}

TEST(StructuredScanAngleTables, FollowTheModelsRuleForBothStepSigns) {
  const QvAngle a = QvAngle::createFromRadians(0.01);
  const QvSphericalModel models[] = {
      modelOf(30, 40),  // both steps negative: the first angle is start + step
      QvSphericalModel(a, a, QvAngle::createFromRadians(-0.2), QvAngle::createFromRadians(0.2),
                       QvAngle::createFromRadians(-0.1), QvAngle::createFromRadians(0.15))};
  // The tables need only the model and the two sizes, so the grid has no cells here. The second
  // model has positive steps and covers 25 rows and 40 columns.
  for (const QvSphericalModel& model : models) {
    RangeCellGrid grid;
    grid.model = model;
    grid.rows = model.getRowCount();
    grid.columns = model.getColumnCount();
    buildAngleTables(grid, 0.001);
    ASSERT_EQ(grid.columnTable.size(), grid.columns);
    ASSERT_EQ(grid.rowTable.size(), grid.rows);
    // One entry for each value an offset byte can take.
    ASSERT_EQ(grid.offsetTable.size(), 256u);
    double azimuthStart, azimuthStep, elevationStart, elevationStep;
    model.getAngleInformation(azimuthStart, azimuthStep, elevationStart, elevationStep);
    // For the first model the azimuth starts at 1 and steps by -0.05, so column 0 stands at 0.95
    // and not at 1.
    const double first = azimuthStep > 0 ? azimuthStart : azimuthStart + azimuthStep;
    EXPECT_DOUBLE_EQ(grid.columnTable[0][0], std::sin(first));
    for (uint64_t c = 0; c < grid.columns; ++c) {
      const double angle = model.polarFromImage({c, 0}).azimuth;
      // Exact equality is intended: the table must come from the same angles as polarFromImage, or
      // points and pixels would drift apart.
      EXPECT_EQ(grid.columnTable[c][0], std::sin(angle));
      EXPECT_EQ(grid.columnTable[c][1], std::cos(angle));
    }
    for (uint64_t r = 0; r < grid.rows; ++r) {
      const double angle = model.polarFromImage({0, r}).elevation;
      EXPECT_EQ(grid.rowTable[r][0], std::sin(angle));
    }
    EXPECT_EQ(grid.offsetTable[255][0], std::sin(255 * 0.001));
  }
}

TEST_F(StructuredScanCache, ImagesOfEdgeTilesAndEmptyRangesReadBackWhole) {
  // 55 x 70: the positions of the edge tiles outside the image never reach
  // the grid. All-zero ranges: every cell is empty.
  for (bool empty : {false, true}) {
    // The second round writes over the cache of the first, so replacing an existing cache is
    // covered as well.
    const StructuredScanRaster raster = roomRaster(55, 70, empty);
    ASSERT_EQ(writeStructuredScanCache(raster, w(scan_)), QV_SUCCESS);
    StructuredScanRaster read;
    readStructuredScanCache(read, w(scan_));
    ASSERT_EQ(read.loadCode, QV_SUCCESS);
    expectCellsMatch(read, raster);
    if (empty) EXPECT_EQ(read.emptyCellCount, 55u * 70u);
    RangeCellGrid grid;
    ASSERT_TRUE(readStructuredScanCache(grid, w(scan_)));
    EXPECT_EQ(grid.rows * grid.columns, 55u * 70u);
  }
}

TEST_F(StructuredScanCache, UnusableCachesAreRefused) {
  struct Case {
    const char* what;
    uint64_t rows, columns;
  };
  // Below ten rows or columns; a missing cache.
  for (const Case& c : {Case{"9 x 4000", 9, 4000}, Case{"4000 x 9", 4000, 9}, Case{"missing", 0, 0}}) {
    // Removing a file that is not there is no error, so this also works in the first round.
    fs::remove(with(".qvc"));
    // The cache is written through RasterFile directly, so it is well formed and only its size can
    // be the reason for the refusal. The last case writes nothing and tests the missing file.
    if (c.rows > 0) ASSERT_EQ(writeCache(with(".qvc"), makePlanes(c.rows, c.columns)), QV_SUCCESS) << c.what;
    StructuredScanRaster raster;
    readStructuredScanCache(raster, w(scan_));
    EXPECT_EQ(raster.loadCode, QV_NOT_LOADABLE) << c.what;
    EXPECT_TRUE(raster.cells.empty());
    RangeCellGrid grid;
    EXPECT_FALSE(readStructuredScanCache(grid, w(scan_))) << c.what;
    // A refused read must leave the grid empty, so that no caller can use sizes without cells.
    EXPECT_EQ(grid.rows, 0u);
    EXPECT_EQ(grid.columns, 0u);
    EXPECT_TRUE(grid.cells.empty());
  }
}

TEST_F(StructuredScanCache, ATileThatFailsToDecodeFailsTheWholeRead) {
  ASSERT_EQ(writeStructuredScanCache(roomRaster(100, 120), w(scan_)), QV_SUCCESS);
  std::string bytes = readFile(with(".qvc"));
  // Tile 4's range stream: its Adler-32 no longer matches.
  bytes[tileDataOffset(bytes, 6, 4) + 20] ^= 0x5a;
  qvtest::writeFile(with(".qvc"), bytes);
  StructuredScanRaster raster;
  readStructuredScanCache(raster, w(scan_));
  EXPECT_EQ(raster.loadCode, QV_NOT_LOADABLE);
  EXPECT_TRUE(raster.cells.empty());
  RangeCellGrid grid;
  EXPECT_FALSE(readStructuredScanCache(grid, w(scan_)));
  EXPECT_TRUE(grid.cells.empty());
  // The grey images are made from the tiles: no image of a damaged cache.
  QvTiledScanHeader::GenerationOptions options;
  options.full = 1;
  options.folder = w(dir_ / "shot");
  options.mode = QvTiledScanHeader::GreyIntensity;
  // The colour image would come from the embedded JPEG, so a grey mode is needed to reach the
  // damaged tile.
  EXPECT_EQ(QvTiledScanHeader::QVCtoTiledScan(w(scan_), options), QV_NOT_LOADABLE);
  EXPECT_FALSE(fs::exists(QvTiledScanHeader::getFullQVHPath(options.folder.str(), 1)));
}

TEST_F(StructuredScanCache, ReadOnlyScanIsRefusedAndNothingIsWritten) {
  // Mode 0444 takes the write permission from everyone. The refusal must come before the first
  // output file, so the loop below looks for each of them, the temporary cache included.
  ASSERT_EQ(::chmod(scan_.c_str(), 0444), 0);
  EXPECT_EQ(writeStructuredScanCache(roomRaster(20, 30), w(scan_)), QV_READ_ONLY_TARGET);
  for (const char* extension : {".qvc", ".qvc_temp", ".diff", ".thumbnail", ".llt"}) {
    EXPECT_FALSE(fs::exists(with(extension))) << extension;
  }
}

TEST_F(StructuredScanCache, FailedRenameKeepsTheNewFilesBesideAndTheOldPreview) {
  // The .qvc path is a folder that holds a file: the rename cannot replace it.
  fs::create_directories(with(".qvc"));
  qvtest::writeFile(with(".qvc") / "keep", "x");
  qvtest::writeFile(with(".llt"), "old preview");
  const StructuredScanRaster raster = roomRaster(40, 60);
  // The result is a failure although the new cache is complete. The .llt preview is replaced only
  // after the rename, which is why the old one must survive here.
  EXPECT_EQ(writeStructuredScanCache(raster, w(scan_)), QV_FAILURE);
  EXPECT_EQ(readFile(with(".llt")), "old preview");
  EXPECT_TRUE(fs::is_directory(with(".qvc")));
  // The .diff is written before the rename and consists of four zero bytes.
  EXPECT_EQ(readFile(with(".diff")), std::string(4, '\0'));
  // The new cache stands complete at .qvc_temp.
  dumpPlanes(dir_ / "planes", planesOf(raster));
  auto cache = python(script("check_raster_cache.py") + " " + with(".qvc_temp").string() + " " +
                      (dir_ / "planes").string() + " 40 60");
  EXPECT_EQ(cache.status, 0) << cache.output;
  // The .thumbnail holds the full-size colour image.
  auto png = python(script("check_scan_outputs.py") + " png " + with(".thumbnail").string() + " 60 40 RGBA");
  // The thumbnail is still 60 x 40 here and 512 x 512 after a successful write, so it is brought
  // to its final size after the rename.
  EXPECT_EQ(png.status, 0) << png.output;
}

TEST_F(StructuredScanCache, RastersThatDoNotMatchTheirModelAreNotWritten) {
  StructuredScanRaster raster = roomRaster(20, 30);
  // One element short of rows times columns, the cells no longer fit the model. This must be
  // noticed before a file is opened, as the checks for leftovers show.
  raster.cells.pop_back();
  EXPECT_EQ(writeStructuredScanCache(raster, w(scan_)), QV_FAILURE);
  StructuredScanRaster none;  // no cells at all
  EXPECT_EQ(writeStructuredScanCache(none, w(scan_)), QV_FAILURE);
  EXPECT_FALSE(fs::exists(with(".qvc_temp")));
  EXPECT_FALSE(fs::exists(with(".thumbnail")));
}

TEST(StructuredScanRangeQuanta, RoundHalfUpAndStayInRange) {
  struct Case {
    float metres;
    uint32_t quanta;
  };
  // A quantum is 0.1 mm. 0.00004 m is 0.4 quanta and rounds to 0, while 0.00006 m is 0.6 and
  // rounds to 1. Negative values and NaN become 0. 429496.71875 m is 4294967187.5 quanta, rounds
  // up to 4294967188 and is the largest float that still fits in 32 bits. Larger values are held
  // at UINT32_MAX, since converting them directly would be undefined.
  const Case cases[] = {{1.23456f, 12346},
                        {0.0f, 0},
                        {0.00004f, 0},
                        {0.00006f, 1},
                        {-2.0f, 0},
                        {std::numeric_limits<float>::quiet_NaN(), 0},
                        {std::numeric_limits<float>::infinity(), UINT32_MAX},
                        {-std::numeric_limits<float>::infinity(), 0},
                        {429496.71875f, 4294967188u},
                        {429496.8f, UINT32_MAX},
                        {1e9f, UINT32_MAX}};
  for (const Case& c : cases) EXPECT_EQ(rangeToQuanta(c.metres), c.quanta) << c.metres;
}

TEST(StructuredScanLabelImage, IsACountAndOneZlibStream) {
  qvtest::ScratchDir dir;
  std::vector<uint16_t> values(5000);
  // The values run past 255 and wrap at 65536, so both bytes of a label are in use and swapped
  // bytes would show.
  for (size_t k = 0; k < values.size(); ++k) values[k] = uint16_t(k * 37 % 65536);
  for (const auto& v : {std::vector<uint16_t>{}, values}) {
    const fs::path path = dir / "labels.u16z";
    // An earlier file at the path shows that the writer replaces the content instead of appending
    // to it.
    qvtest::writeFile(path, "previous");
    ASSERT_TRUE(writeCompressedU16File(v, w(path)));
    writePlane(dir / "expected.u16", v);
    auto check =
        python(script("check_scan_outputs.py") + " label " + path.string() + " " + (dir / "expected.u16").string());
    EXPECT_EQ(check.status, 0) << check.output;
    // The count takes the first eight bytes and is zero for an empty image, which still has a zlib
    // stream after it.
    if (v.empty()) EXPECT_EQ(readFile(path).substr(0, 8), std::string(8, '\0'));
  }
  // A target that cannot be replaced keeps its content and reports false.
  fs::create_directories(dir / "folder.u16z" / "inside");
  EXPECT_FALSE(writeCompressedU16File(values, w(dir / "folder.u16z")));
  EXPECT_TRUE(fs::is_directory(dir / "folder.u16z" / "inside"));
  // As with the folder in the way, a missing parent folder gives false and is not created for the
  // caller.
  EXPECT_FALSE(writeCompressedU16File(values, w(dir / "no-such-folder" / "labels.u16z")));
}

TEST_F(StructuredScanCache, TiledImagesAreWrittenFromTheRewrittenCache) {
  const StructuredScanRaster raster = roomRaster(100, 120);
  ASSERT_EQ(writeStructuredScanCache(raster, w(scan_)), QV_SUCCESS);
  const Planes planes = planesOf(raster);
  // Reference images: the colour plane, and the grey intensity (0 without a return).
  writePlane(dir_ / "colour.rgb", planes.rgb);
  std::vector<uint8_t> grey;
  for (size_t i = 0; i < planes.ranges.size(); ++i) {
    // Dividing by 257 maps 16 bits to 8 exactly at both ends, since 255 * 257 = 65535. A pixel
    // without a return is black whatever its intensity.
    const uint8_t g = planes.ranges[i] == 0 ? 0 : uint8_t(planes.intensity[i] / 257);
    grey.insert(grey.end(), {g, g, g});
  }
  writePlane(dir_ / "grey.rgb", grey);

  // Neither of these two folders exists yet, so the image writer has to create them.
  const std::wstring folder = w(dir_ / "cache" / "shot-id");
  // previewSize limits the longer side. At 800 the 120 x 100 image keeps its size. At 50 it must
  // shrink by a whole factor: 120 / 50 = 2.4 calls for 3, giving 40 x 34, as 100 / 3 is rounded
  // up.
  struct Case {
    uint32_t mode;
    uint64_t previewSize;
    const char* reference;
    int previewWidth, previewHeight;
    double fullError, previewError;
  };
  // The grey images have a black pixel at every 13th position, which JPEG
  // blurs; their box means are smooth.
  for (const Case& c : {Case{0, 800, "colour.rgb", 120, 100, 3.0, 3.0}, Case{1, 50, "grey.rgb", 40, 34, 12.0, 4.0}}) {
    QvTiledScanHeader::GenerationOptions options;
    options.full = 1;
    options.preview = 1;
    options.folder = folder;
    options.mode = c.mode;
    options.previewSize = c.previewSize;
    ASSERT_EQ(QvTiledScanHeader::QVCtoTiledScan(w(scan_), options), QV_SUCCESS) << c.mode;
    const std::wstring full = QvTiledScanHeader::getFullQVHPath(folder, c.mode);
    const std::wstring preview = QvTiledScanHeader::getPreviewQVHPath(folder, c.mode);
    // The mode is part of the file name, so images of both modes can share a folder.
    EXPECT_EQ(full, folder + L"/full_c" + std::to_wstring(c.mode) + L".qvh");
    EXPECT_EQ(preview, folder + L"/preview_c" + std::to_wstring(c.mode) + L".qvh");
    const std::string reference = (dir_ / c.reference).string();
    // The script is given the mode, the expected size, the reference image with its own size, and
    // the largest error it may accept.
    auto checkFull =
        python(script("check_scan_outputs.py") + " qvh " + fs::path(full).string() + " " + std::to_string(c.mode) +
               " 120 100 " + reference + " 120 100 " + std::to_string(c.fullError));
    EXPECT_EQ(checkFull.status, 0) << c.mode << ": " << checkFull.output;
    auto checkPreview =
        python(script("check_scan_outputs.py") + " qvh " + fs::path(preview).string() + " " + std::to_string(c.mode) +
               " " + std::to_string(c.previewWidth) + " " + std::to_string(c.previewHeight) + " " + reference +
               " 120 100 " + std::to_string(c.previewError));
    EXPECT_EQ(checkPreview.status, 0) << c.mode << ": " << checkPreview.output;
  }

  // Only what is asked for is written; bad requests and missing caches fail.
  fs::remove_all(dir_ / "cache");
  // With only the preview requested, the full image must not appear. The folder was removed first,
  // so that files left by the loop cannot affect these checks. The mode is left at its default,
  // which is 0.
  QvTiledScanHeader::GenerationOptions options;
  options.preview = 1;
  options.folder = folder;
  ASSERT_EQ(QvTiledScanHeader::QVCtoTiledScan(w(scan_), options), QV_SUCCESS);
  EXPECT_FALSE(fs::exists(QvTiledScanHeader::getFullQVHPath(folder, 0)));
  EXPECT_TRUE(fs::exists(QvTiledScanHeader::getPreviewQVHPath(folder, 0)));
  // An unknown mode is a plain failure, while a scan without a cache is reported as not loadable,
  // so callers can tell the two apart.
  options.mode = 2;
  EXPECT_EQ(QvTiledScanHeader::QVCtoTiledScan(w(scan_), options), QV_FAILURE);
  options.mode = 0;
  EXPECT_EQ(QvTiledScanHeader::QVCtoTiledScan(w(dir_ / "other.qvs"), options), QV_NOT_LOADABLE);
}
