// Every LAS, LAZ and text sample goes through the converter into a scan file
// that the engine opens, with the sample's point count and its positions
// (as an independent reader gives them) within half the position quantum.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "importlibrary/FileReaderFactory.h"
#include "importlibrary/ImportStatusManager.h"
#include "importlibrary/LidarDataSourceProcessor.h"
#include "importlibrary/PointCloudConverter.h"
#include "platform/common/QvVector3T.h"
#include "platform/engine/scanfile/QvsReader.h"
#include "support/TestData.h"

namespace {

namespace fs = std::filesystem;
using namespace Korveth::Nexmora;
using namespace Korveth::Nexmora::ImportExport;
using Foundation::QvVector3T;

// Positions of an uncompressed LAS file, read by Python's struct and numpy.
std::vector<QvVector3T<double>> independentLasPositions(const fs::path& las) {
  const auto r = qvtest::runCommand(qvtest::python() + " '" + std::string(QV_SOURCE_DIR) +
                                    "/tests/importlibrary/read_las_points.py' '" + las.string() + "'");
  EXPECT_EQ(r.status, 0) << r.output;
  std::istringstream in(r.output);
  std::string line;
  std::getline(in, line);
  std::vector<QvVector3T<double>> points;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    QvVector3T<double> p;
    fields >> p.x >> p.y >> p.z;
    points.push_back(p);
  }
  return points;
}

// Positions of a text file's "x y z ..." lines after its count line, by numpy.
std::vector<QvVector3T<double>> numpyTextPositions(const fs::path& text) {
  const auto r =
      qvtest::runCommand(qvtest::python() +
                         " -c 'import numpy, sys; a = numpy.loadtxt(sys.argv[1], skiprows=1, usecols=(0, 1, 2)); "
                         "[print(repr(x), repr(y), repr(z)) for x, y, z in a]' '" +
                         text.string() + "'");
  EXPECT_EQ(r.status, 0) << r.output;
  std::istringstream in(r.output);
  std::vector<QvVector3T<double>> points;
  QvVector3T<double> p;
  while (in >> p.x >> p.y >> p.z) points.push_back(p);
  return points;
}

std::vector<QvVector3T<double>> scanPositions(const fs::path& scan, double& quantum) {
  Engine::QvsReader reader;
  Engine::QvsPointBlock all;
  EXPECT_EQ(reader.open(scan.wstring()), Foundation::QV_SUCCESS) << scan;
  quantum = reader.getPositionQuantum();
  for (size_t c = 0; c < reader.containerCount(); ++c)
    reader.readPoints(c, 0, reader.container(c).pointCount, all, true);
  EXPECT_EQ(all.size(), reader.getPointCount());
  return all.positions;
}

// Whether each expected point has its own scan point within `tolerance` on
// every axis (a matching of the two sets, not only of their bounds).
size_t unmatched(const std::vector<QvVector3T<double>>& expected, const std::vector<QvVector3T<double>>& got,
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

struct Sample {
  const char* file;
  const char* lasTwin;  // uncompressed file with the same points (empty: none)
  size_t points;
};

TEST(SampleFilesConversion, EverySampleBecomesAScanFileWithItsPoints) {
  QV_REQUIRE_TESTDATA();
  registerLasReaders(getFormatFactory());
  const fs::path data = qvtest::testDataDir();
  qvtest::ScratchDir dir;
  fs::create_directories(dir / "out");
  fs::create_directories(dir / "tmp");
  const Sample samples[] = {
      {"simple.las", "simple.las", 1065},
      {"simple.laz", "simple.las", 1065},
      {"point10.las", "point10.las", 1065},
      {"point10.las.laz", "point10.las", 1065},
      {"point-time.las.laz", "", 1065},
      {"1_4_w_evlr.las", "1_4_w_evlr.las", 1000},
      {"1_4_w_evlr.laz", "1_4_w_evlr.las", 1000},
      {"autzen-bmx-2010.las", "autzen-bmx-2010.las", 829},
      {"append-bug.laz", "", 37805},
      {"test.pts", "", 19},
  };
  ImportStatusManager statuses;
  PointCloudConverter converter(statuses);
  converter.setOutputDirectory((dir / "out").wstring());
  converter.setTempDirectory((dir / "tmp").wstring());
  for (const Sample& s : samples) {
    ScanImportData e;
    e.scanName = fs::path(s.file).stem().wstring() + L"-" + fs::path(s.file).extension().wstring().substr(1);
    e.sourcePath = (data / s.file).wstring();
    e.settings.text.headerLines = 1;  // the count line of the .pts sample
    e.settings.text.columnKinds = {TEXT_COLUMN_X, TEXT_COLUMN_Y, TEXT_COLUMN_Z, TEXT_COLUMN_INTENSITY,
                                   TEXT_COLUMN_R, TEXT_COLUMN_G, TEXT_COLUMN_B};
    converter.addUnconvertedScan(e);
  }
  converter.start();
  for (size_t i = 0; i < std::size(samples); ++i) {
    const Sample& s = samples[i];
    SCOPED_TRACE(s.file);
    const std::vector<std::wstring> files = converter.getConvertedFilesByScanIndex(int(i));
    ASSERT_EQ(files.size(), 1u);
    double quantum = 0;
    const auto got = scanPositions(files[0], quantum);
    EXPECT_EQ(got.size(), s.points);
    if (*s.lasTwin != '\0') {
      const auto expected = independentLasPositions(data / s.lasTwin);
      ASSERT_EQ(expected.size(), s.points);
      EXPECT_EQ(unmatched(expected, got, quantum / 2 + 1e-9), 0u);
    } else if (fs::path(s.file).extension() == ".pts") {
      EXPECT_EQ(unmatched(numpyTextPositions(data / s.file), got, quantum / 2 + 1e-9), 0u);
    }
  }
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

}  // namespace
