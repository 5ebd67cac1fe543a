#pragma once
// Helpers of the LAS data source tests: what a source answers for each of
// its points, the points of a LAS file as an independent Python reader
// (struct and numpy) sees them, and small LAS files written to a folder.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/common/IQvUserDataSource.h"
#include "support/Files.h"
#include "support/SmallLasWriter.h"
#include "support/TestData.h"

namespace lastest {

// Everything a source answers for one point.
struct SourcePoint {
  double x = 0, y = 0, z = 0;
  uint8_t r = 0, g = 0, b = 0;
  float intensity = 0;
  uint8_t classification = 0;
  double time = 0;
  bool operator==(const SourcePoint&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const SourcePoint& p) {
  return os << "(" << p.x << ", " << p.y << ", " << p.z << ") rgb " << int(p.r) << "," << int(p.g) << "," << int(p.b)
            << " i " << p.intensity << " c " << int(p.classification) << " t " << p.time;
}

inline SourcePoint pointOf(const Korveth::Nexmora::Foundation::IQvUserDataSource& s) {
  SourcePoint p;
  s.getPosition(p.x, p.y, p.z);
  s.getColor(p.r, p.g, p.b);
  s.getIntensity(p.intensity);
  s.getClassification(p.classification);
  s.getTimestamp(p.time);
  return p;
}

// Reads the rest of an opened source.
inline std::vector<SourcePoint> readRest(Korveth::Nexmora::Foundation::IQvUserDataSource& s) {
  std::vector<SourcePoint> out;
  while (s.readNextPoint()) out.push_back(pointOf(s));
  return out;
}

// A point as the Python reader prints it.
struct PythonPoint {
  double x = 0, y = 0, z = 0;
  unsigned intensity = 0, classification = 0;
  double time = 0;
  unsigned r = 0, g = 0, b = 0;
};

// The points of an uncompressed LAS file read by tests/importlibrary/read_las_points.py.
inline std::vector<PythonPoint> pythonPoints(const std::filesystem::path& las) {
  const char* source = std::getenv("QV_SOURCE_DIR");
  const std::string root = source != nullptr ? source : QV_SOURCE_DIR;
  const auto result = qvtest::runCommand(qvtest::python() + " '" + root + "/tests/importlibrary/read_las_points.py' '" +
                                         las.string() + "'");
  EXPECT_EQ(result.status, 0) << result.output;
  std::istringstream in(result.output);
  size_t count = 0;
  in >> count;
  std::vector<PythonPoint> out;
  std::string xs, ys, zs, ts;
  for (size_t i = 0; i < count; ++i) {
    PythonPoint p;
    in >> xs >> ys >> zs >> p.intensity >> p.classification >> ts >> p.r >> p.g >> p.b;
    if (!in) break;
    // strtod reads Python's shortest round-trip text back to the same double.
    p.x = std::strtod(xs.c_str(), nullptr);
    p.y = std::strtod(ys.c_str(), nullptr);
    p.z = std::strtod(zs.c_str(), nullptr);
    p.time = std::strtod(ts.c_str(), nullptr);
    out.push_back(p);
  }
  EXPECT_EQ(out.size(), count);
  return out;
}

inline std::filesystem::path sample(const std::string& name) { return qvtest::testDataDir() / name; }

// Writes a small LAS file into `dir` and answers its path.
inline std::filesystem::path writeLas(const qvtest::ScratchDir& dir, const std::string& name,
                                      const qvtest::SmallLasFile& file) {
  const auto path = dir / name;
  qvtest::writeFile(path, qvtest::writeSmallLas(file));
  return path;
}

}  // namespace lastest
