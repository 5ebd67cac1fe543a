/*
 * Checks the in-memory raster on its own, with no scan file or cache behind it. Cells are raw
 * bytes held in one buffer per row, so the tests write through the static cell setters and then
 * compare bytes, sizes and neighbouring cells. Row and column counts must agree with the buffers,
 * since bounds checks depend on them, also after a failed allocation.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "structured/StructuredScanRaster.h"

using namespace Korveth::Nexmora::Data;
using Korveth::Nexmora::Foundation::QvAngle;
using Korveth::Nexmora::Foundation::QvSphericalModel;

TEST(StructuredScanRaster, NewRasterIsEmptyWithThePlaceholderModel) {
  StructuredScanRaster raster(L"/scans/a.qvs");
  EXPECT_EQ(raster.scanPath, L"/scans/a.qvs");
  EXPECT_EQ(raster.loadCode, -1);
  EXPECT_EQ(raster.rows, 0u);
  EXPECT_EQ(raster.columns, 0u);
  EXPECT_EQ(raster.emptyCellCount, 0u);
  EXPECT_TRUE(raster.cells.empty());
  EXPECT_TRUE(raster.columnTable.empty() && raster.rowTable.empty() && raster.offsetTable.empty());
  EXPECT_EQ(raster.model, QvSphericalModel::standardPanorama(QvAngle::createFromRadians(1.0)));
  EXPECT_FALSE(raster.contains({0, 0}));
}

TEST(StructuredScanRaster, CellsArePacked17ByteRecords) {
  StructuredScanRaster raster;
  ASSERT_TRUE(raster.allocateCells(3, 4));
  ASSERT_EQ(raster.cells.size(), 3u);
  ASSERT_EQ(raster.cells[2].size(), 4u * 17u);
  EXPECT_TRUE(raster.contains({3, 2}));
  EXPECT_FALSE(raster.contains({4, 2}));  // a column equal to the count is outside
  EXPECT_FALSE(raster.contains({3, 3}));

  uint8_t* cell = raster.cell({2, 1});
  // Pixel indexes are column first: {2, 1} is row 1, column 2, so the cell starts 2 * 17 = 34
  // bytes into that row's buffer.
  EXPECT_EQ(cell, raster.cells[1].data() + 34);
  StructuredCell::setRange(cell, 2.5f);
  cell[StructuredCell::kAzimuthOffset] = 7;
  cell[StructuredCell::kElevationOffset] = 8;
  cell[StructuredCell::kColour] = 1;
  cell[StructuredCell::kColour + 2] = 3;
  StructuredCell::setIntensity(cell, 51200);
  StructuredCell::setNormalIndex(cell, 0x1234);
  StructuredCell::setSegmentId(cell, StructuredCell::kNoSegment);
  // Multi-byte fields are little-endian and unaligned: 2.5f is 0x40200000, and 51200 is 0xC800,
  // stored as 00 c8.
  const uint8_t expected[17] = {0x00, 0x00, 0x20, 0x40, 7, 8, 1, 0, 3, 0x00, 0xc8, 0x34, 0x12, 0xff, 0xff, 0, 0};
  EXPECT_EQ(std::memcmp(cell, expected, 17), 0);
  EXPECT_EQ(cell[StructuredCell::kIntensity + 1], 200);  // the normalized intensity is the high byte
  // Neighbours are untouched.
  for (size_t k = 0; k < 17; ++k) {
    EXPECT_EQ(raster.cell({1, 1})[k], 0);
    EXPECT_EQ(raster.cell({3, 1})[k], 0);
  }
}

TEST(StructuredScanRaster, EmptyCellsLieBelowTheThreshold) {
  uint8_t cell[17] = {};
  // The comparison is signed, so -1 counts as empty although its magnitude is large.
  const std::pair<float, bool> cases[] = {{0.0f, true},      {0.000005f, true}, {0.0000099f, true},
                                          {0.00002f, false}, {1.0f, false},     {-1.0f, true}};
  for (auto [range, empty] : cases) {
    StructuredCell::setRange(cell, range);
    EXPECT_EQ(StructuredCell::isEmpty(cell), empty) << range;
  }
}

TEST(StructuredScanRaster, AllocationFailureLeavesNoCells) {
  StructuredScanRaster raster;
  ASSERT_TRUE(raster.allocateCells(2, 2));
  // The earlier 2 x 2 success matters: the failed call must also drop those old cells and reset
  // both counts.
  EXPECT_FALSE(raster.allocateCells(1, uint64_t(1) << 62));
  EXPECT_TRUE(raster.cells.empty());
  EXPECT_EQ(raster.rows, 0u);
  EXPECT_EQ(raster.columns, 0u);
}
