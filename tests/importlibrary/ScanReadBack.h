#pragma once
// Reading a converted scan file back through the engine's reader, and
// matching two point sets point by point.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/common/QvVector3T.h"
#include "platform/engine/scanfile/QvsReader.h"

namespace qvtest {

using Korveth::Nexmora::Foundation::QvVector3T;

// Every stored position of the scan file, and its position quantum.
inline std::vector<QvVector3T<double>> scanPositions(const std::filesystem::path& scan, double& quantum) {
  Korveth::Nexmora::Engine::QvsReader reader;
  Korveth::Nexmora::Engine::QvsPointBlock all;
  EXPECT_EQ(reader.open(scan.wstring()), Korveth::Nexmora::Foundation::QV_SUCCESS) << scan;
  quantum = reader.getPositionQuantum();
  for (size_t c = 0; c < reader.containerCount(); ++c)
    reader.readPoints(c, 0, reader.container(c).pointCount, all, true);
  EXPECT_EQ(all.size(), reader.getPointCount());
  return all.positions;
}

// Whether each expected point has its own scan point within `tolerance` on
// every axis (a matching of the two sets, not only of their bounds).
inline size_t unmatched(const std::vector<QvVector3T<double>>& expected, const std::vector<QvVector3T<double>>& got,
                        double tolerance) {
  using Cell = std::tuple<int64_t, int64_t, int64_t>;
  const double side = 4 * tolerance;
  auto cellOf = [&](const QvVector3T<double>& p) {
    return Cell{int64_t(std::floor(p.x / side)), int64_t(std::floor(p.y / side)), int64_t(std::floor(p.z / side))};
  };
  std::multimap<Cell, size_t> grid;
  for (size_t i = 0; i < got.size(); ++i) grid.emplace(cellOf(got[i]), i);
  std::vector<bool> used(got.size(), false);
  size_t missing = 0;
  for (const auto& p : expected) {
    const auto [cx, cy, cz] = cellOf(p);
    bool found = false;
    for (int64_t dx = -1; dx <= 1 && !found; ++dx)
      for (int64_t dy = -1; dy <= 1 && !found; ++dy)
        for (int64_t dz = -1; dz <= 1 && !found; ++dz) {
          auto [lo, hi] = grid.equal_range(Cell{cx + dx, cy + dy, cz + dz});
          for (auto it = lo; it != hi; ++it) {
            const auto& q = got[it->second];
            if (!used[it->second] && std::abs(q.x - p.x) <= tolerance && std::abs(q.y - p.y) <= tolerance &&
                std::abs(q.z - p.z) <= tolerance) {
              used[it->second] = found = true;
              break;
            }
          }
        }
    if (!found) ++missing;
  }
  return missing;
}

// The points of text lines "x y z" (as Python's repr gives the numbers).
inline std::vector<QvVector3T<double>> parsePoints(const std::string& text) {
  std::istringstream in(text);
  std::vector<QvVector3T<double>> points;
  QvVector3T<double> p;
  while (in >> p.x >> p.y >> p.z) points.push_back(p);
  return points;
}

}  // namespace qvtest
