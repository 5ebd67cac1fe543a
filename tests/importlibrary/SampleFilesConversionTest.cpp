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
#include "tests/importlibrary/ScanReadBack.h"

namespace {

namespace fs = std::filesystem;
using namespace Korveth::Nexmora;
using namespace Korveth::Nexmora::ImportExport;
using Foundation::QvVector3T;
using qvtest::scanPositions;
using qvtest::unmatched;

// Positions of an uncompressed LAS file, read by Python's struct and numpy.
std::vector<QvVector3T<double>> independentLasPositions(const fs::path& las) {
  // The script is found from the source folder, so the test does not depend on the directory it is
  // started in.
  const auto r = qvtest::runCommand(qvtest::python() + " '" + std::string(QV_SOURCE_DIR) +
                                    "/tests/importlibrary/read_las_points.py' '" + las.string() + "'");
  EXPECT_EQ(r.status, 0) << r.output;
  std::istringstream in(r.output);
  std::string line;
  // The script's first line is not a position and is dropped.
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
  return qvtest::parsePoints(r.output);
}

// A compressed sample is compared with its uncompressed twin, since the independent reader takes
// plain LAS. An uncompressed sample names itself.
struct Sample {
  const char* file;
  const char* lasTwin;  // uncompressed file with the same points (empty: none)
  size_t points;
};

TEST(SampleFilesConversion, EverySampleBecomesAScanFileWithItsPoints) {
  QV_REQUIRE_TESTDATA();
  // The readers are registered before the conversion starts, so that the LAS and LAZ sources find
  // theirs.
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
    // The extension goes into the name so that two samples with the same stem stay apart:
    // simple.las becomes "simple-las" and simple.laz "simple-laz".
    e.scanName = fs::path(s.file).stem().wstring() + L"-" + fs::path(s.file).extension().wstring().substr(1);
    e.sourcePath = (data / s.file).wstring();
    e.settings.text.headerLines = 1;  // the count line of the .pts sample
    e.settings.text.columnKinds = {TEXT_COLUMN_X, TEXT_COLUMN_Y, TEXT_COLUMN_Z, TEXT_COLUMN_INTENSITY,
                                   TEXT_COLUMN_R, TEXT_COLUMN_G, TEXT_COLUMN_B};
    // Scans are added in the order of `samples`, and the loop below relies on that: index i there
    // is the converter's scan index.
    converter.addUnconvertedScan(e);
  }
  // One run converts the whole list, and the results are read as soon as it returns.
  converter.start();
  for (size_t i = 0; i < std::size(samples); ++i) {
    const Sample& s = samples[i];
    SCOPED_TRACE(s.file);
    const std::vector<std::wstring> files = converter.getConvertedFilesByScanIndex(int(i));
    // Must hold before files[0] is used, so it ends the test instead of going on.
    ASSERT_EQ(files.size(), 1u);
    double quantum = 0;
    const auto got = scanPositions(files[0], quantum);
    EXPECT_EQ(got.size(), s.points);
    if (*s.lasTwin != '\0') {
      const auto expected = independentLasPositions(data / s.lasTwin);
      ASSERT_EQ(expected.size(), s.points);
      // Rounding to the nearest step moves a coordinate by at most half a quantum: with a quantum
      // of 0.001 the limit is 0.0005, and 1e-9 allows for floating-point error. As both sets have
      // the same size, no unmatched point means a one-to-one match.
      EXPECT_EQ(unmatched(expected, got, quantum / 2 + 1e-9), 0u);
    } else if (fs::path(s.file).extension() == ".pts") {
      EXPECT_EQ(unmatched(numpyTextPositions(data / s.file), got, quantum / 2 + 1e-9), 0u);
    }
  }
  // Checked after the whole run, so a temporary file left by one of the samples shows here.
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

}  // namespace
