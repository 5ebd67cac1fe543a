/*
 * Builds repeatable point clouds, sends them through QvSExporter into a scan file and gets the
 * result back through QvsReader or an external Python script. A test generates points, writes them
 * with one AttributeSet, then compares what readAll returns or hands the paths to runChecker. The
 * set given to writeScan must also go to writeExpected, because the first decides which columns
 * exist and the second tells the script which to look for. The helpers share no state, so the side
 * files must be on disk before runChecker starts.
 */
#pragma once
// Points for the scan-writer tests, the files the Python checker reads
// beside a scan (the given points and the expected header), and reading a
// scan back into one flat list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/engine/scanfile/QvsReader.h"
#include "platform/export/QvSExporter.h"
#include "support/TestData.h"

namespace exporttest {

using Korveth::Nexmora::Engine::QvsPointBlock;
using Korveth::Nexmora::Engine::QvsReader;
using Korveth::Nexmora::Foundation::QvUUID;
using Korveth::Nexmora::ImportExport::BasicOctreeImportPoint;
using Korveth::Nexmora::ImportExport::ExtendedOctreeImportPoint;
using Korveth::Nexmora::ImportExport::QvSExporter;

// The timestamps switch also picks the point type in writeScan: extended when set, basic
// otherwise.
struct AttributeSet {
  const char* name;
  bool rgb, intensity, normals, segments, classification, timestamps;
};
// GoogleTest finds this by argument-dependent lookup and prints the set's name instead of its raw
// bytes.
inline void PrintTo(const AttributeSet& a, std::ostream* os) { *os << a.name; }

// Clustered points with duplicates: a dense blob, a sparse spread and exact
// copies, attributes from a fixed seed (intensities are byte values).
inline std::vector<ExtendedOctreeImportPoint> clusteredPoints(size_t count, uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> blob(0.0, 0.6);
  std::uniform_real_distribution<double> spread(-40.0, 40.0);
  std::vector<ExtendedOctreeImportPoint> points;
  points.reserve(count);
  while (points.size() < count) {
    ExtendedOctreeImportPoint p;
    // Kind 0 copies an earlier point, 1 to 5 go to the blob and 6 to 9 to the spread, so roughly
    // 10, 50 and 40 percent. While the list is empty, kind 0 falls through to the blob.
    const uint64_t kind = rng() % 10;
    if (kind == 0 && !points.empty()) {
      p = points[rng() % points.size()];  // an exact duplicate
      points.push_back(p);
      continue;
    }
    if (kind < 6) {
      p.x = 512000.25 + blob(rng);
      p.y = 5400000.5 + blob(rng);
      p.z = 230.0 + blob(rng) * 0.2;
    } else {
      p.x = 512000.25 + spread(rng);
      p.y = 5400000.5 + spread(rng);
      p.z = 230.0 + spread(rng) * 0.1;
    }
    for (int c = 0; c < 3; ++c) p.rgba[c] = static_cast<uint8_t>(rng());
    p.rgba[3] = 255;
    p.intensity = static_cast<float>(rng() % 256);
    p.normal = static_cast<uint16_t>(rng());
    // Segments run from 0 to 16, which is why configure and writeExpected both use a count of 17.
    p.segment = static_cast<uint16_t>(rng() % 17);
    p.classification = static_cast<uint8_t>(rng() % 12);
    // Values lie from 1e9 to just under 1e9 + 100 in microsecond steps, which a double resolves
    // but a float would lose.
    p.timestamp = 1.0e9 + static_cast<double>(rng() % 100000000) * 1e-6;
    points.push_back(p);
  }
  return points;
}

// Call this before the first point is written, since the exporter ignores attribute switches after
// that.
template <class P>
void configure(QvSExporter<P>& e, const AttributeSet& a) {
  e.setHasRGB(a.rgb);
  e.setHasIntensity(a.intensity);
  e.setHasNormals(a.normals);
  e.setHasSegments(a.segments ? 17 : 0);
  e.setHasClassification(a.classification);
  e.setHasTimestamps(a.timestamps);
}

// Writes the points with the extended or the basic point type.
inline bool writeScan(const std::filesystem::path& path, const std::vector<ExtendedOctreeImportPoint>& points,
                      const AttributeSet& a, const QvUUID& id, uint64_t spillThreshold = UINT64_MAX) {
  auto run = [&](auto& exporter) {
    configure(exporter, a);
    exporter.setScanId(id);
    exporter.setSpillThreshold(spillThreshold);
    for (const auto& p : points) {
      // The two exporters take different point types, so the branch is chosen at compile time. The
      // basic one gets the base part of the same point, without its timestamp.
      if constexpr (std::is_same_v<std::decay_t<decltype(exporter)>, QvSExporter<ExtendedOctreeImportPoint>>) {
        if (!exporter.writePoint(p)) return false;
      } else {
        if (!exporter.writePoint(static_cast<const BasicOctreeImportPoint&>(p))) return false;
      }
    }
    return exporter.writeOutQVS();
  };
  if (a.timestamps) {
    QvSExporter<ExtendedOctreeImportPoint> e{path.wstring()};
    return run(e);
  }
  QvSExporter<BasicOctreeImportPoint> e{path.wstring()};
  return run(e);
}

// The given points as the Python checker reads them: packed little-endian
// records x, y, z f64; RGBA u8; intensity f32; normal, segment u16;
// classification u8; timestamp f64.
inline void writeGivenPoints(const std::filesystem::path& path, const std::vector<ExtendedOctreeImportPoint>& points) {
  // 45 bytes is 24 + 4 + 4 + 2 + 2 + 1 + 8. Copying field by field keeps struct padding out of the
  // record.
  std::vector<char> out(points.size() * 45);
  char* at = out.data();
  for (const auto& p : points) {
    std::memcpy(at, &p.x, 8);
    std::memcpy(at + 8, &p.y, 8);
    std::memcpy(at + 16, &p.z, 8);
    std::memcpy(at + 24, p.rgba, 4);
    std::memcpy(at + 28, &p.intensity, 4);
    std::memcpy(at + 32, &p.normal, 2);
    std::memcpy(at + 34, &p.segment, 2);
    std::memcpy(at + 36, &p.classification, 1);
    std::memcpy(at + 37, &p.timestamp, 8);
    at += 45;
  }
  // The temporary stream closes at the end of this statement, so the file is complete before a
  // checker opens it.
  std::ofstream(path, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
}

// The checker's expectations as JSON; `extra` holds further members ("\"alpha\": true, ...").
inline void writeExpected(const std::filesystem::path& path, const AttributeSet& a, size_t pointCount,
                          const std::string& nodeName, const std::string& uuidText, const std::string& extra = "") {
  std::ostringstream j;
  j << "{\"attributes\": [";
  const char* sep = "";
  auto add = [&](bool on, const char* n) {
    if (on) j << sep << '"' << n << '"', sep = ", ";
  };
  add(a.rgb, "rgb");
  add(a.intensity, "intensity");
  add(a.normals, "normals");
  add(a.segments, "segments");
  add(a.classification, "classification");
  add(a.timestamps, "timestamps");
  // The name and UUID go in unescaped, so callers pass text that is already valid inside a JSON
  // string.
  j << "], \"point_count\": " << pointCount << ", \"node_name\": \"" << nodeName << "\", \"uuid\": \"" << uuidText
    << "\", \"segment_count\": " << (a.segments ? 17 : 0);
  // Extra members come last so that they can override an earlier key: Python's json keeps the last
  // duplicate, which lets a caller replace a segment_count of 17 with 4.
  if (!extra.empty()) j << ", " << extra;
  j << "}";
  std::ofstream(path) << j.str();
}

// The optional paths are positional, so decoded needs given as well. The single quotes keep paths
// with spaces whole.
inline qvtest::CommandResult runChecker(const std::filesystem::path& scan, const std::filesystem::path& expected,
                                        const std::filesystem::path& given = {},
                                        const std::filesystem::path& decoded = {}) {
  const std::string script = std::string(QV_SOURCE_DIR) + "/tests/platform/export/check_scan_file.py";
  std::string cmd = qvtest::python() + " '" + script + "' '" + scan.string() + "' '" + expected.string() + "'";
  if (!given.empty()) cmd += " '" + given.string() + "'";
  if (!decoded.empty()) cmd += " '" + decoded.string() + "'";
  return qvtest::runCommand(cmd);
}

// Every point of an open scan, containers in order.
inline QvsPointBlock readAll(const QvsReader& reader) {
  QvsPointBlock all;
  for (size_t c = 0; c < reader.containerCount(); ++c) {
    // Each call adds to the same block. EXPECT is used because ASSERT cannot return from a
    // non-void function, so callers check the total size themselves.
    EXPECT_TRUE(reader.readPoints(c, 0, reader.container(c).pointCount, all, true));
  }
  return all;
}

inline std::vector<uint8_t> fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace exporttest
