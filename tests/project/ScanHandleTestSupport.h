#pragma once
// Fixtures of the scan-handle tests: scans from the export writer, a small
// raster cache beside a scan from the raster writer, placements, and
// comparing transforms.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "IQvPointIterator.h"
#include "platform/common/QvRotationMatrix.h"
#include "platform/common/QvSphericalModel.h"
#include "platform/common/QvTransform.h"
#include "platform/common/QvUtf8.h"
#include "platform/engine/ScanTestSupport.h"
#include "platform/export/QvSExporter.h"
#include "structured/StructuredScanCache.h"
#include "structured/StructuredScanRaster.h"

namespace scanhandletest {

namespace fs = std::filesystem;
namespace Nx = Korveth::Nexmora;

struct ScanOptions {
  bool structured = false;
  int32_t rangeWidth = 0;
  int32_t rangeHeight = 0;
  size_t points = 3000;
};

// A scan from the export writer: points spread over 20 x 10 x 2 m.
inline void writeScan(const fs::path& path, const ScanOptions& options = {}) {
  Nx::ImportExport::QvSExporter<Nx::ImportExport::ExtendedOctreeImportPoint> exporter{
      Nx::Foundation::fromUtf8(path.string())};
  exporter.setHasIntensity(true);
  exporter.setStructured(options.structured);
  exporter.setRangeImageSize(options.rangeWidth, options.rangeHeight);
  for (const auto& p : enginetest::makePoints(options.points)) ASSERT_TRUE(exporter.writePoint(p));
  ASSERT_TRUE(exporter.writeOutQVS());
}

// A small raster cache (".qvc") beside the scan, from the raster writer.
inline void writeRasterCache(const fs::path& scan) {
  using Nx::Foundation::QvAngle;
  Nx::Data::StructuredScanRaster raster;
  raster.model = Nx::Foundation::QvSphericalModel(QvAngle::createFromRadians(0.1), QvAngle::createFromRadians(0.1),
                                                  QvAngle::createFromRadians(1.0), QvAngle::createFromRadians(-1.0),
                                                  QvAngle::createFromRadians(0.5), QvAngle::createFromRadians(-0.5));
  ASSERT_TRUE(raster.allocateCells(10, 20));
  Nx::Data::buildAngleTables(raster, raster.model.computeTargetPrecision(8));
  for (uint64_t r = 0; r < 10; ++r)
    for (uint64_t c = 0; c < 20; ++c) Nx::Data::StructuredCell::setRange(raster.cell({c, r}), 2.0f + float(r));
  ASSERT_EQ(Nx::Data::writeStructuredScanCache(raster, Nx::Foundation::fromUtf8(scan.string())),
            Nx::Foundation::QV_SUCCESS);
}

// Rotation by Euler angles (radians), then the translation.
inline Nx::Foundation::QvTransform placement(const Nx::Foundation::QvVector3T<double>& euler,
                                             const Nx::Foundation::QvVector3T<double>& translation) {
  return Nx::Foundation::QvTransform(Nx::Foundation::QvRotationMatrix(euler, {1.0, 1.0, 1.0}), translation);
}

inline void expectNear(const Nx::Foundation::QvTransform& a, const Nx::Foundation::QvTransform& b, double tolerance) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(a(r, c), b(r, c), tolerance) << "entry " << r << "," << c;
}

inline uint64_t countPoints(Nx::Data::IQvPointIterator& it) {
  uint64_t n = 0;
  for (; !it.atEnd(); it.moveToNextPoint()) ++n;
  return n;
}

}  // namespace scanhandletest
