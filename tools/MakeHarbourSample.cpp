// qv-make-sample PROJECT.qvp
//
// Writes a small harbour scene as a project package through the library's own
// writers: two terrestrial scans from the scan writer (a quay and a crane)
// and one structured scan (a station inside a shed) with its raster cache and
// its laser shot in the data repository. The scans go into the project's
// Support folder; the project state and the repository are saved by their
// save drivers. An existing package of that name, its backups and its Support
// folder are replaced. Exit 0 on success, 1 on failure, 2 on bad arguments.
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <system_error>
#include <vector>

#include "annotations/QvProjectInfoMgr.h"
#include "package/ProjectPackage.h"
#include "platform/common/QvAngle.h"
#include "platform/common/QvSphericalModel.h"
#include "platform/data/QvShot.h"
#include "platform/engine/tyLimitBox.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "platform/export/QvSExporter.h"
#include "project/QvDataRepository.h"
#include "project/QvProjectData.h"
#include "structured/StructuredScanCache.h"
#include "structured/StructuredScanRaster.h"

namespace {

namespace fs = std::filesystem;
using namespace Korveth::Nexmora;
using namespace Korveth::Nexmora::Data;
using namespace Korveth::Nexmora::Foundation;
using ImportExport::ExtendedOctreeImportPoint;
using ImportExport::QvSExporter;

int fail(const std::string& what) {
  std::fprintf(stderr, "qv-make-sample: %s\n", what.c_str());
  return 1;
}

ExtendedOctreeImportPoint point(double x, double y, double z, uint8_t grey, float intensity) {
  ExtendedOctreeImportPoint p;
  p.x = x;
  p.y = y;
  p.z = z;
  p.rgba[0] = grey;
  p.rgba[1] = grey;
  p.rgba[2] = uint8_t(grey / 2 + 60);
  p.intensity = intensity;
  return p;
}

bool finish(QvSExporter<ExtendedOctreeImportPoint>& exporter, const std::vector<ExtendedOctreeImportPoint>& points) {
  for (const auto& p : points) {
    if (!exporter.writePoint(p)) return false;
  }
  return exporter.writeOutQVS();
}

void setAttributes(QvSExporter<ExtendedOctreeImportPoint>& exporter) {
  exporter.setIsTerrestrialScan(true);
  exporter.setHasRGB(true);
  exporter.setHasIntensity(true);
}

// The quay: a 40 x 20 m deck at 1.5 m with a 1.5 m wall down to the water.
bool writeQuay(const fs::path& path) {
  std::vector<ExtendedOctreeImportPoint> points;
  for (int i = 0; i <= 80; ++i) {
    for (int j = 0; j <= 40; ++j) {
      const double x = -20.0 + 0.5 * i, y = -10.0 + 0.5 * j;
      points.push_back(point(x, y, 1.5 + 0.02 * std::sin(x), uint8_t(120 + (i + j) % 60), 900.0f + float(j)));
    }
    for (int k = 0; k <= 6; ++k) points.push_back(point(-20.0 + 0.5 * i, -10.0, 0.25 * k, 90, 600.0f));
  }
  QvSExporter<ExtendedOctreeImportPoint> exporter{path.wstring()};
  setAttributes(exporter);
  exporter.setNodeName(QvString(L"Quay"));
  return finish(exporter, points);
}

// The crane: a 2 x 2 m tower 20 m high on the quay with a 12 m jib at its top.
bool writeCrane(const fs::path& path) {
  std::vector<ExtendedOctreeImportPoint> points;
  for (int k = 0; k <= 200; ++k) {
    const double z = 1.5 + 0.1 * k;
    for (int c = 0; c < 4; ++c) {
      points.push_back(point(8.0 + 2.0 * (c & 1), 2.0 + 2.0 * (c >> 1), z, 200, 1500.0f + float(k)));
    }
  }
  for (int k = 0; k <= 120; ++k) points.push_back(point(9.0 - 0.1 * k, 3.0, 21.5, 220, 1700.0f));
  QvSExporter<ExtendedOctreeImportPoint> exporter{path.wstring()};
  setAttributes(exporter);
  exporter.setNodeName(QvString(L"Crane"));
  return finish(exporter, points);
}

// The station: a structured scan from the origin inside a 24 x 18 x 8 m
// shed; every direction's range is the distance to the nearest wall.
StructuredScanRaster stationRaster() {
  constexpr uint64_t kColumns = 90, kRows = 40;
  StructuredScanRaster raster;
  raster.model = QvSphericalModel(
      QvAngle::createFromRadians(2.0 * std::numbers::pi / double(kColumns)),
      QvAngle::createFromRadians(1.2 / double(kRows)), QvAngle::createFromRadians(std::numbers::pi),
      QvAngle::createFromRadians(-std::numbers::pi), QvAngle::createFromRadians(0.6), QvAngle::createFromRadians(-0.6));
  if (!raster.allocateCells(kRows, kColumns)) return raster;
  const double half[3] = {12.0, 9.0, 4.0};
  for (uint64_t row = 0; row < kRows; ++row) {
    for (uint64_t column = 0; column < kColumns; ++column) {
      const auto polar = raster.model.polarFromImage({column, row});
      const double d[3] = {std::cos(polar.elevation) * std::cos(polar.azimuth),
                           std::cos(polar.elevation) * std::sin(polar.azimuth), std::sin(polar.elevation)};
      double range = 1e9;
      for (int k = 0; k < 3; ++k) {
        if (std::fabs(d[k]) > 1e-12) range = std::min(range, half[k] / std::fabs(d[k]));
      }
      uint8_t* cell = raster.cell({column, row});
      StructuredCell::setRange(cell, float(range));
      cell[StructuredCell::kColour + 0] = uint8_t(60 + row * 4);
      cell[StructuredCell::kColour + 1] = uint8_t(column * 2);
      cell[StructuredCell::kColour + 2] = 140;
      StructuredCell::setIntensity(cell, uint16_t(300 + 20 * row));
    }
  }
  buildAngleTables(raster, raster.model.computeTargetPrecision(8));
  return raster;
}

bool writeStation(const fs::path& path, const StructuredScanRaster& raster) {
  std::vector<ExtendedOctreeImportPoint> points;
  for (uint64_t row = 0; row < raster.rows; ++row) {
    for (uint64_t column = 0; column < raster.columns; ++column) {
      const uint8_t* cell = raster.cell({column, row});
      const std::array<double, 3> q = cellToPoint(raster, column, row);
      ExtendedOctreeImportPoint p = point(q[0], q[1], q[2], cell[StructuredCell::kColour], 0.0f);
      p.rgba[1] = cell[StructuredCell::kColour + 1];
      p.rgba[2] = cell[StructuredCell::kColour + 2];
      p.intensity = float(StructuredCell::intensity(cell));
      points.push_back(p);
    }
  }
  double azimuthStart = 0, azimuthStep = 0, elevationStart = 0, elevationStep = 0;
  raster.model.getAngleInformation(azimuthStart, azimuthStep, elevationStart, elevationStep);
  QvSExporter<ExtendedOctreeImportPoint> exporter{path.wstring()};
  setAttributes(exporter);
  exporter.setNodeName(QvString(L"Shed station"));
  exporter.setStructured(true);
  exporter.setRangeImageSize(int32_t(raster.columns), int32_t(raster.rows));
  const double azimuthEnd = azimuthStart + azimuthStep * double(raster.columns);
  const double elevationEnd = elevationStart + elevationStep * double(raster.rows);
  exporter.setAngularExtent({std::min(azimuthStart, azimuthEnd), std::max(azimuthStart, azimuthEnd),
                             std::min(elevationStart, elevationEnd), std::max(elevationStart, elevationEnd)});
  return finish(exporter, points);
}

// Removes the package, its backups and its Support folder, so that the
// sample is made anew.
void removeOldSample(const fs::path& package, const fs::path& support) {
  std::error_code error;
  fs::remove_all(support, error);
  for (const auto& entry : fs::directory_iterator(package.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(package.stem().string() + ".", 0) == 0) fs::remove(entry.path(), error);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || fs::path(argv[1]).extension() != ".qvp") {
    std::fprintf(stderr, "usage: qv-make-sample PROJECT.qvp\n");
    return 2;
  }
  const fs::path package = fs::absolute(argv[1]);
  std::error_code error;
  fs::create_directories(package.parent_path(), error);
  if (error) return fail("cannot make " + package.parent_path().string() + ": " + error.message());

  QvString supportText;
  const QvCode supportCode = getProjectSupportFolder(QvString(package.wstring()), supportText);
  if (supportCode != QV_SUCCESS && supportCode != QV_NOT_A_DIRECTORY) return fail("no Support folder name");
  const fs::path support(supportText.str());
  removeOldSample(package, support);
  fs::create_directories(support, error);
  if (error) return fail("cannot make " + support.string() + ": " + error.message());

  const fs::path quay = support / "Quay.qvs", crane = support / "Crane.qvs", station = support / "Station.qvs";
  if (!writeQuay(quay) || !writeCrane(crane)) return fail("the scan writer failed");
  const StructuredScanRaster raster = stationRaster();
  if (raster.rows == 0 || !writeStation(station, raster)) return fail("the structured scan could not be written");
  if (writeStructuredScanCache(raster, station.wstring()) != QV_SUCCESS) return fail("the raster cache failed");

  QvProjectData state;
  QvDataRepository repository;
  for (const fs::path& scan : {quay, crane, station}) {
    QvCode code = QV_FAILURE;
    Engine::VoxelTreeRunTime* node = state.addScanFile(scan.wstring(), code, true);
    if (node == nullptr || code != QV_SUCCESS) return fail("the project did not take " + scan.string());
    if (scan == station) {
      const fs::path cache = fs::path(station).replace_extension(".qvc");
      repository.impl().addShot(
          new QvLaserShot(QvUUID(), QvString(node->getId()), QvString(cache.wstring()), QvString(L"Station")), 0);
    }
  }
  // The limit box encloses the scene with a margin of 1 m, so that clips
  // added later cover every scan.
  QvBox scene = state.getBoundingBox();
  if (scene.isEmpty() || state.getActiveLimitBox() == nullptr) return fail("the project has no scene bounds");
  scene.min -= QvVector3T<double>(1, 1, 1);
  scene.max += QvVector3T<double>(1, 1, 1);
  state.getActiveLimitBox()->fromBounds(scene);
  state.getActiveLimitBox()->setFirstTime(false);
  state.setIsProjectDirty(true);

  QvProjectInfoMgr snapshot(&state, package.wstring());
  ProjectPackage* record = makeProjectPackage(package.wstring());
  const bool saved = repository.saveProjectFiles(record, snapshot, QvString());
  deleteProjectPackage(record);
  if (!saved) return fail("saving " + package.string() + " failed");
  std::printf("wrote %s with 3 scans in %s\n", package.string().c_str(), support.string().c_str());
  return 0;
}
