/*
 * Builds random but repeatable points and writes them to a scan file for the engine tests. A test
 * fills a ScanSpec, takes points from makePoints or makes its own, and passes both to writeScan,
 * which sets the exporter's options, hands over the points one by one and then writes the file.
 * The points from makePoints carry every attribute in any case; the spec decides which ones the
 * exporter is told of.
 */
#pragma once
// Test scans written by the export library's scan writer.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/common/QvUUID.h"
#include "platform/export/QvSExporter.h"

namespace enginetest {

using Korveth::Nexmora::ImportExport::ExtendedOctreeImportPoint;

struct ScanSpec {
  bool rgb = false;
  bool intensity = false;
  bool normals = false;
  bool segments = false;
  bool classification = false;
  bool timestamps = false;
  bool lidar = false;
  std::wstring coordinateSystem;
  Korveth::Nexmora::Foundation::QvUUID id;
};

// `count` points spread over a box of `extent` metres from `origin`, with
// every attribute drawn at random from a fixed seed.
inline std::vector<ExtendedOctreeImportPoint> makePoints(size_t count, uint32_t seed = 7, double extent = 20.0,
                                                         double originX = 0.0) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> coord(0.0, extent);
  std::vector<ExtendedOctreeImportPoint> points(count);
  for (auto& p : points) {
    p.x = originX + coord(rng);
    // With the default extent of 20 the box is 20 x 10 x 2 m, as y is halved and z cut to a tenth.
    // All draws share one generator, so an added or moved draw changes the values after it.
    p.y = coord(rng) * 0.5;
    p.z = coord(rng) * 0.1;
    p.rgba[0] = static_cast<uint8_t>(rng());
    p.rgba[1] = static_cast<uint8_t>(rng());
    p.rgba[2] = static_cast<uint8_t>(rng());
    p.rgba[3] = 255;
    p.intensity = static_cast<float>(rng() % 4096);
    p.normal = static_cast<uint16_t>(rng());
    p.segment = static_cast<uint16_t>(rng() % 5);
    p.classification = static_cast<uint8_t>(rng() % 8);
    p.timestamp = static_cast<double>(rng() % 1000000) * 0.001;
  }
  return points;
}

inline bool writeScan(const std::wstring& path, const std::vector<ExtendedOctreeImportPoint>& points,
                      const ScanSpec& spec) {
  Korveth::Nexmora::ImportExport::QvSExporter<ExtendedOctreeImportPoint> exporter{std::wstring_view(path)};
  exporter.setHasRGB(spec.rgb);
  exporter.setHasIntensity(spec.intensity);
  exporter.setHasNormals(spec.normals);
  // Five matches makePoints, whose segments run from 0 to 4; 0 is passed when the spec asks for
  // none.
  exporter.setHasSegments(spec.segments ? 5 : 0);
  exporter.setHasClassification(spec.classification);
  exporter.setHasTimestamps(spec.timestamps);
  exporter.setIsTerrestrialScan(!spec.lidar);
  exporter.setScanId(spec.id);
  if (!spec.coordinateSystem.empty())
    exporter.setCoordinateSystem(Korveth::Nexmora::Foundation::QvString(spec.coordinateSystem));
  for (const auto& p : points)
    if (!exporter.writePoint(p)) return false;
  return exporter.writeOutQVS();
}

}  // namespace enginetest
