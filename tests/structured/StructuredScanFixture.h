#pragma once
// A small structured scan on disk for the handle, saving and segmentation
// tests: a room of planar walls seen from the origin, written by the cache
// writer beside an (empty) scan file, with labels that follow the walls.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/common/QvUtf8.h"
#include "platform/data/QvShot.h"
#include "QvStructuredScan.h"
#include "structured/StructuredScanCache.h"
#include "structured/StructuredScanRaster.h"
#include "support/Files.h"
#include "support/TestData.h"

namespace sscantest {

namespace fs = std::filesystem;
using namespace Korveth::Nexmora;
using Data::QvPixelIndex;
using Data::StructuredCell;
using Data::StructuredScanRaster;
using Foundation::QvAngle;
using Foundation::QvSphericalModel;

inline std::wstring w(const fs::path& p) { return Foundation::fromUtf8(p.string()); }

// A model of rows x columns pixels; a negative step on both axes (azimuth
// from 1 to -1 radian, elevation from 0.6 to -0.6 radian).
inline QvSphericalModel roomModel(uint64_t rows, uint64_t columns) {
  return QvSphericalModel(QvAngle::createFromRadians(2.0 / double(columns)),
                          QvAngle::createFromRadians(1.2 / double(rows)), QvAngle::createFromRadians(1.0),
                          QvAngle::createFromRadians(-1.0), QvAngle::createFromRadians(0.6),
                          QvAngle::createFromRadians(-0.6));
}

// The wall a pixel sees: 0 the wall at x = 4 (left half), 1 the wall at
// y = -3 (right half), 2 the floor z = -1.5 (lower rows); every 23rd pixel
// has no return.
inline uint16_t wallOf(uint64_t row, uint64_t column, uint64_t rows, uint64_t columns) {
  if (row > rows * 3 / 4) return 2;
  return column < columns / 2 ? 0 : 1;
}
inline bool isHole(uint64_t row, uint64_t column, uint64_t columns) { return (row * columns + column) % 23 == 7; }

// A raster of the room: ranges put each pixel's point on its wall, offsets
// 0-255, a smooth colour and an intensity that depend on the position.
// With `interior`, offsets stay within 16-239, so that no point lies near the
// edge of its pixel (points of a scan file, stored at a coarser quantum, then
// keep their pixel).
inline std::unique_ptr<StructuredScanRaster> makeRoomRaster(uint64_t rows, uint64_t columns, bool interior = false) {
  auto raster = std::make_unique<StructuredScanRaster>();
  raster->model = roomModel(rows, columns);
  EXPECT_TRUE(raster->allocateCells(rows, columns));
  Data::buildAngleTables(*raster, raster->model.computeTargetPrecision(8));
  for (uint64_t r = 0; r < rows; ++r) {
    for (uint64_t c = 0; c < columns; ++c) {
      uint8_t* cell = raster->cell({c, r});
      cell[StructuredCell::kAzimuthOffset] = uint8_t(interior ? 16 + (r * 7 + c * 3) % 224 : (r * 7 + c * 3) % 256);
      cell[StructuredCell::kElevationOffset] = uint8_t(interior ? 16 + (r * 5 + c) % 224 : (r * 5 + c) % 256);
      StructuredCell::setRange(cell, 1.0f);
      const std::array<double, 3> d = Data::cellToPoint(*raster, c, r);
      float range = 0.0f;
      if (!isHole(r, c, columns)) {
        switch (wallOf(r, c, rows, columns)) {
          case 0: range = float(4.0 / std::fabs(d[0])); break;
          case 1: range = float(3.0 / std::fabs(d[1])); break;
          default: range = float(1.5 / std::fabs(d[2])); break;
        }
      }
      StructuredCell::setRange(cell, range);
      cell[StructuredCell::kColour] = uint8_t(r * 255 / (rows - 1));
      cell[StructuredCell::kColour + 1] = uint8_t(c * 255 / (columns - 1));
      cell[StructuredCell::kColour + 2] = 100;
      StructuredCell::setIntensity(cell, uint16_t((r * 977 + c * 13) % 65536));
    }
  }
  return raster;
}

// A scan folder with "room.qvs" (empty) and its cache.
struct RoomScan {
  qvtest::ScratchDir dir;
  fs::path scan;
  uint64_t rows;
  uint64_t columns;

  explicit RoomScan(uint64_t rowCount = 100, uint64_t columnCount = 120, bool interiorOffsets = false)
      : rows(rowCount), columns(columnCount) {
    scan = dir / "room.qvs";
    qvtest::writeFile(scan, std::string_view("scan"));
    auto raster = makeRoomRaster(rows, columns, interiorOffsets);
    EXPECT_EQ(Data::writeStructuredScanCache(*raster, w(scan)), Foundation::QV_SUCCESS);
  }
  fs::path cache() const { return fs::path(scan).replace_extension(".qvc"); }
  // The shot's side-file folder when the shot has no cache folder.
  fs::path sideFolder() const { return dir / "room_qvdata"; }

  std::shared_ptr<Data::QvLaserShot> shot() const {
    return std::make_shared<Data::QvLaserShot>(Foundation::QvString(), Foundation::QvString(w(scan)),
                                               Foundation::QvString(L"room.qvs"));
  }
  Data::QvStructuredScan handle(Data::QvFileAccess access = Data::QV_FILE_ACCESS_READ_WRITE) const {
    return Data::QvStructuredScan(shot(), access);
  }
  // Pixels with a return, in row-major order.
  bool hasReturn(uint64_t row, uint64_t column) const { return !isHole(row, column, columns); }
};

// Labels every pixel with a return by its wall.
inline void labelByWall(Data::QvStructuredScan& scan, const RoomScan& room) {
  for (uint64_t r = 0; r < room.rows; ++r)
    for (uint64_t c = 0; c < room.columns; ++c)
      if (room.hasReturn(r, c))
        ASSERT_TRUE(scan.setSegmentId(QvPixelIndex{c, r}, wallOf(r, c, room.rows, room.columns)));
}

// Modification time in nanoseconds since the epoch, read with stat(2).
inline int64_t mtime(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return -1;
  return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace sscantest
