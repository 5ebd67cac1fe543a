// A structured scan streamed by a host, through the library's own stream
// processor and indexer: the scan file comes with its raster cache, whose
// range image holds each streamed point in its own pixel; a cache that
// cannot be written fails the scan and takes its file away; a scan without a
// grid is written without a cache.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>

#include "importlibrary/ProjectAssembly.h"
#include "platform/common/QvMath.h"
#include "QvProject.h"
#include "QvScan.h"
#include "QvStructuredScan.h"
#include "StreamImportSupport.h"
#include "structured/StructuredScanCache.h"

namespace streamtest {
namespace {

using Foundation::QvVector3T;

// A station's grid of kRows x kColumns directions, one point at the centre
// of each pixel except the holes, each with a range, colour and intensity of
// its own.
constexpr uint32_t kRows = 40, kColumns = 60;
constexpr double kAzimuth0 = -0.6, kAzimuthStep = 0.02;
constexpr double kElevation0 = -0.3, kElevationStep = 0.015;
// The cache keeps colour as a JPEG.
constexpr int kColourTolerance = 32;

bool isHole(uint32_t r, uint32_t c) { return (r * 7 + c * 3) % 11 == 0; }

struct StationPoint {
  double range, azimuth, elevation;
  uint8_t rgb[3];
  uint8_t intensity;
  QvVector3T<double> position() const {
    return QvVector3T<double>(Foundation::QvMath::azElToCartesian(azimuth, elevation)) * range;
  }
};

std::vector<StationPoint> station() {
  std::vector<StationPoint> points;
  for (uint32_t r = 0; r < kRows; ++r) {
    for (uint32_t c = 0; c < kColumns; ++c) {
      if (isHole(r, c)) continue;
      StationPoint p{5.0 + 0.01 * r + 0.02 * c,
                     kAzimuth0 + (c + 0.5) * kAzimuthStep,
                     kElevation0 + (r + 0.5) * kElevationStep,
                     {uint8_t(r * 4), uint8_t(c * 3), 128},
                     uint8_t((r * 13 + c) % 256)};
      points.push_back(p);
    }
  }
  return points;
}

// The points in batches of up to `batch`, Cartesian or as (range, azimuth,
// elevation).
std::vector<QvPointBuffer> batches(const std::vector<StationPoint>& points, bool spherical, size_t batch) {
  std::vector<QvPointBuffer> out;
  for (size_t first = 0; first < points.size(); first += batch) {
    const size_t n = std::min(batch, points.size() - first);
    QvPointBuffer b{uint32_t(n)};
    std::vector<double> pos(3 * n);
    std::vector<uint32_t> colors(n);
    std::vector<uint8_t> intensities(n);
    for (size_t i = 0; i < n; ++i) {
      const StationPoint& p = points[first + i];
      if (spherical) {
        pos[3 * i] = p.range;
        pos[3 * i + 1] = p.azimuth;
        pos[3 * i + 2] = p.elevation;
      } else {
        const QvVector3T<double> xyz = p.position();
        pos[3 * i] = xyz.x;
        pos[3 * i + 1] = xyz.y;
        pos[3 * i + 2] = xyz.z;
      }
      colors[i] = QvPointBuffer::packColor(p.rgb[0], p.rgb[1], p.rgb[2], 255);
      intensities[i] = p.intensity;
    }
    b.setPositions(std::move(pos));
    b.setColors(std::move(colors));
    b.setIntensities(std::move(intensities));
    if (spherical) b.setCoordinateType(Data::QV_COORDINATE_SPHERICAL);
    out.push_back(std::move(b));
  }
  return out;
}

class StructuredStreamImport : public StreamImportTest {
 protected:
  static QvScanMetadata gridded(const std::string& name, uint32_t rows = kRows, uint32_t columns = kColumns) {
    QvScanMetadata m = metadata(name);
    m.structured = 1;
    m.rowCount = rows;
    m.columnCount = columns;
    m.azimuthStep = kAzimuthStep;
    m.elevationStep = kElevationStep;
    return m;
  }

  // Streams the station through the library's own processor and indexer;
  // the completion's code.
  int stream(const QvScanMetadata& m, bool spherical) {
    QvCode code = Foundation::QV_ERROR;
    std::shared_ptr<Dispatch::QvTaskQueue> noQueue;
    done_.seen.clear();
    importer_ = QvScanDataStreamImporter::create(QvString(out().wstring()), m, {}, code, noQueue, {});
    if (!importer_ || code != 100) return int(code);
    for (const QvPointBuffer& b : batches(station(), spherical, 700)) {
      if (importer_->importPoints(b) != 100) return -1;
    }
    importer_->startImport({}, done_.callback());
    importer_->waitTillFinished();
    return done_.count() == 1 ? done_.last() : -2;
  }

  QvSharedPtr<QvScanDataStreamImporter> importer_;
  Completions done_;
};

TEST_F(StructuredStreamImport, EachStreamedPointHoldsItsOwnPixelOfTheCachedRangeImage) {
  for (const bool spherical : {false, true}) {
    SCOPED_TRACE(spherical ? "spherical batches" : "Cartesian batches");
    const std::string name = spherical ? "Spherical" : "Cartesian";
    ASSERT_EQ(stream(gridded(name), spherical), 100);
    const fs::path scan = out() / (name + ".qvs");
    ASSERT_TRUE(fs::is_regular_file(scan));
    EXPECT_TRUE(fs::is_regular_file(fs::path(scan).replace_extension(".qvc")));
    EXPECT_FALSE(fs::exists(fs::path(scan).replace_extension(".qvc_temp")));
    EXPECT_TRUE(temporaryLeftovers().empty());

    Data::StructuredScanRaster raster;
    Data::readStructuredScanCache(raster, scan.wstring());
    ASSERT_EQ(raster.loadCode, Foundation::QV_SUCCESS);
    ASSERT_EQ(raster.rows, kRows);
    ASSERT_EQ(raster.columns, kColumns);
    const std::vector<StationPoint> points = station();
    EXPECT_EQ(raster.emptyCellCount, uint64_t(kRows) * kColumns - points.size());

    const fs::path project = out() / (name + ".qvp");
    ASSERT_EQ(ImportExport::assembleProjectFile({scan.wstring()}, project.wstring()), 100);
    QvCode loaded = Foundation::QV_ERROR;
    auto opened = Data::QvProject::loadFromFile(QvString(project.wstring()), 0, 0, loaded);
    ASSERT_TRUE(opened);
    ASSERT_EQ(opened->getNumberOfStructuredScans(), 1);
    auto handle = opened->getScanAt(0)->getStructuredScan();
    ASSERT_TRUE(handle);
    ASSERT_TRUE(handle->load());

    // A cell keeps its direction as 8-bit offsets from its pixel's nominal
    // angle, in units of the smaller pixel side / 256: half a unit of
    // rounding, and on the wider axis whatever lies past 255 units.
    const double precision = raster.model.computeTargetPrecision(8);
    double a0 = 0, da = 0, e0 = 0, de = 0;
    raster.model.getAngleInformation(a0, da, e0, de);
    const double azimuthBound = std::max(1.0, std::fabs(da) / precision - 255.0) * precision + 1e-9;
    const double elevationBound = std::max(1.0, std::fabs(de) / precision - 255.0) * precision + 1e-9;
    std::set<std::pair<uint64_t, uint64_t>> pixels;
    for (const StationPoint& p : points) {
      const QvVector3T<double> xyz = p.position();
      const auto pixel = raster.model.imageFromCartesian(xyz.x, xyz.y, xyz.z);
      ASSERT_LT(pixel.column, uint64_t(kColumns));
      ASSERT_LT(pixel.row, uint64_t(kRows));
      EXPECT_TRUE(pixels.insert({pixel.row, pixel.column}).second) << "two points in one pixel";
      const Data::QvPixelIndex at{pixel.column, pixel.row};
      float range = 0;
      ASSERT_TRUE(handle->getRange(at, range));
      EXPECT_NEAR(range, p.range, 0.5 * Data::kRangeQuantum + 1e-6);
      unsigned char rgb[3] = {0, 0, 0};
      ASSERT_TRUE(handle->getColor(at, rgb));
      for (int k = 0; k < 3; ++k) EXPECT_LE(std::abs(int(rgb[k]) - int(p.rgb[k])), kColourTolerance);
      EXPECT_EQ(Data::StructuredCell::intensity(raster.cell(at)), uint16_t(p.intensity) * 257u);
      QvVector3T<double> position;
      ASSERT_TRUE(handle->getPosition(at, position));
      double azimuth = 0, elevation = 0;
      Foundation::QvMath::cartesianToAzEl(position.x, position.y, position.z, azimuth, elevation);
      EXPECT_NEAR(azimuth, p.azimuth, azimuthBound) << pixel.row << "," << pixel.column;
      EXPECT_NEAR(elevation, p.elevation, elevationBound) << pixel.row << "," << pixel.column;
    }
  }
}

TEST_F(StructuredStreamImport, ACacheThatCannotBeWrittenFailsTheScanAndTakesItsFileAway) {
  // A folder where the new cache goes: the scan file is written, its cache
  // cannot be.
  fs::create_directories(out() / "Blocked.qvc_temp");
  EXPECT_EQ(stream(gridded("Blocked"), false), int(Foundation::QV_CONVERSION_FAILED));
  EXPECT_EQ(outputFiles(), std::vector<std::string>{"Blocked.qvc_temp"});
  EXPECT_TRUE(temporaryLeftovers().empty());
  auto data = importer_->getImpl()->getScanImportData(QvString("Blocked"));
  ASSERT_TRUE(data);
  EXPECT_EQ(data->getResultCode(), Foundation::QV_CONVERSION_FAILED);
  EXPECT_FALSE(data->rangeImage) << "the range image is released";
}

TEST_F(StructuredStreamImport, AScanWithoutAGridIsWrittenWithoutACache) {
  // Neither counts nor steps: no grid to hold a range image.
  QvScanMetadata m = gridded("Gridless", 0, 0);
  m.azimuthStep = 0.0;
  m.elevationStep = 0.0;
  ASSERT_EQ(stream(m, false), 100);
  EXPECT_EQ(outputFiles(), std::vector<std::string>{"Gridless.qvs"});
  auto data = importer_->getImpl()->getScanImportData(QvString("Gridless"));
  ASSERT_TRUE(data);
  EXPECT_FALSE(data->rangeImage);
}

}  // namespace
}  // namespace streamtest
