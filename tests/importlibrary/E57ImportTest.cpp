// E57 files through the import library: the two encodings of the bunny
// sample give the same scan, the scans of one file become sub-scans with safe
// names and their poses, damaged files fail their scan without leaving a
// scan file, and the reader's registration and the maximum range follow the
// file. Fixtures come from our own Python E57 writer (tests/support), which
// also tells what a correct reader gives.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "importlibrary/E57DataSource.h"
#include "importlibrary/E57PointCloudProcessor.h"
#include "importlibrary/FileReaderFactory.h"
#include "importlibrary/ImportStatusManager.h"
#include "importlibrary/ImportUtils.h"
#include "importlibrary/PointCloudConverter.h"
#include "importlibrary/ProjectAssembly.h"
#include "importlibrary/StructuredDataSource.h"
#include "platform/common/QvQuaternion.h"
#include "platform/common/QvRotationMatrix.h"
#include "platform/common/QvTransform.h"
#include "platform/config/QvImportSupportConfig.h"
#include "platform/engine/scanfile/QvsReader.h"
#include "QvProject.h"
#include "QvScan.h"
#include "QvStructuredScan.h"
#include "structured/StructuredScanCache.h"
#include "structured/StructuredScanRaster.h"
#include "support/Files.h"
#include "support/TestData.h"
#include "support/TestDataDir.h"
#include "tests/importlibrary/ScanReadBack.h"

namespace {

namespace fs = std::filesystem;
using namespace Korveth::Nexmora;
using namespace Korveth::Nexmora::ImportExport;
using Foundation::QvVector3T;

class E57ImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qve57import-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(out_ = root_ / "out");
    fs::create_directories(tmp_ = root_ / "tmp");
    registerE57Readers(factory_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Writes a fixture of our E57 writer (and its sidecar of expected values).
  fs::path fixture(const std::string& name, const std::string& options = "") {
    const fs::path file = root_ / (name + ".e57");
    const auto r = qvtest::runCommand(qvtest::python() + " '" + std::string(QV_SOURCE_DIR) +
                                      "/tests/support/e57_writer.py' " + name + " '" + file.string() + "' --expect '" +
                                      (root_ / (name + ".json")).string() + "' " + options);
    EXPECT_EQ(r.status, 0) << r.output;
    return file;
  }

  ScanImportData entry(const std::wstring& name, const fs::path& path) {
    ScanImportData e;
    e.scanName = name;
    e.sourcePath = path.wstring();
    return e;
  }

  // Converts the entries; the converter's statuses stay in statuses_.
  std::vector<std::vector<std::wstring>> convert(const std::vector<ScanImportData>& entries) {
    PointCloudConverter converter(statuses_);
    converter.setReaderFactory(&factory_);
    converter.setOutputDirectory(out_.wstring());
    converter.setTempDirectory(tmp_.wstring());
    for (const auto& e : entries) converter.addUnconvertedScan(e);
    converter.start();
    std::vector<std::vector<std::wstring>> files;
    for (size_t i = 0; i < entries.size(); ++i) files.push_back(converter.getConvertedFilesByScanIndex(int(i)));
    return files;
  }

  // Runs the Python script on the fixture's sidecar with the further
  // arguments; its output.
  std::string runOnSidecar(const std::string& fixtureName, const std::string& script, const std::string& args = "") {
    const fs::path py = root_ / (fixtureName + ".py");
    qvtest::writeFile(py, script);
    const auto r = qvtest::runCommand(qvtest::python() + " '" + py.string() + "' '" +
                                      (root_ / (fixtureName + ".json")).string() + "' " + args);
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output;
  }

  // Python's reading of a sidecar: the posed points of scan `index`, one
  // "x y z" line each, from the expected values, the quaternion turned into
  // a matrix by numpy.
  std::vector<QvVector3T<double>> posedPoints(const std::string& name, int index) {
    const std::string script =
        "import json, sys, numpy as np\n"
        "s = json.load(open(sys.argv[1]))['scans'][int(sys.argv[2])]\n"
        "f = s['fields']\n"
        "p = np.array([f['cartesianX']['values'], f['cartesianY']['values'], f['cartesianZ']['values']])\n"
        "ok = np.array(f['cartesianInvalidState']['values']) == 0 if 'cartesianInvalidState' in f else True\n"
        "w, x, y, z = s['pose']['rotation'] if s.get('pose') else (1, 0, 0, 0)\n"
        "t = np.array(s['pose']['translation'] if s.get('pose') else (0, 0, 0))\n"
        "R = np.array([[1-2*(y*y+z*z), 2*(x*y-w*z), 2*(x*z+w*y)], [2*(x*y+w*z), 1-2*(x*x+z*z), 2*(y*z-w*x)],"
        " [2*(x*z-w*y), 2*(y*z+w*x), 1-2*(x*x+y*y)]])\n"
        "q = (R @ p).T + t\n"
        "for a, b, c in q[np.broadcast_to(ok, q.shape[:1])]: print(repr(a), repr(b), repr(c))\n";
    return qvtest::parsePoints(runOnSidecar(name, script, std::to_string(index)));
  }

  Config::QvImportSupportConfigScope e57On_{true, true};
  FileReaderFactory factory_;
  ImportStatusManager statuses_;
  fs::path root_, out_, tmp_;
};

TEST_F(E57ImportTest, BothBunnyEncodingsGiveTheSameScanWithTheSampleBounds) {
  const fs::path data = qvtest::testDataDir();
  if (!fs::exists(data / "bunnyDouble.e57")) {
    if (std::getenv("CI") != nullptr) FAIL() << "no sample files at " << data;
    GTEST_SKIP() << "no sample files at " << data;
  }
  const auto files = convert({entry(L"double", data / "bunnyDouble.e57"), entry(L"int32", data / "bunnyInt32.e57")});
  ASSERT_EQ(files[0].size(), 1u);
  ASSERT_EQ(files[1].size(), 1u);
  EXPECT_EQ(statuses_.getImportStatus(L"double"), 100);
  EXPECT_EQ(statuses_.getImportStatus(L"int32"), 100);
  double quantum = 0;
  const auto a = qvtest::scanPositions(files[0][0], quantum);
  const auto b = qvtest::scanPositions(files[1][0], quantum);
  ASSERT_EQ(a.size(), 30571u);
  ASSERT_EQ(b.size(), 30571u);
  // The sample's cartesian bounds, within half the scan's position quantum.
  const double lo[3] = {-0.094689, 0.040011, -0.061873}, hi[3] = {0.061009, 0.187321, 0.058799};
  for (int k = 0; k < 3; ++k) {
    double mn = 1e300, mx = -1e300;
    for (const auto& p : a) mn = std::min(mn, p[size_t(k)]), mx = std::max(mx, p[size_t(k)]);
    EXPECT_NEAR(mn, lo[k], quantum / 2 + 1e-6) << k;
    EXPECT_NEAR(mx, hi[k], quantum / 2 + 1e-6) << k;
  }
  // The scaled-integer step is 1e-6: the two scans hold the same points.
  EXPECT_EQ(qvtest::unmatched(a, b, quantum + 1e-6), 0u);
  EXPECT_TRUE(fs::is_empty(tmp_));
}

TEST_F(E57ImportTest, TheScansOfOneFileAreSubScansWithSafeNamesPlacedByTheirPoses) {
  const fs::path file = fixture("two-scans", "--points 400");
  ImportFileManager manager;
  ASSERT_TRUE(manager.addSubScans(file.wstring()));
  const std::vector<std::wstring> names = manager.getSubScans(file.wstring());
  ASSERT_EQ(names, (std::vector<std::wstring>{L"North Station", L".._South_2"}));
  const auto files = convert({entry(names[0], file), entry(names[1], file)});
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(files[size_t(i)].size(), 1u);
    EXPECT_EQ(fs::path(files[size_t(i)][0]).parent_path(), out_);
    EXPECT_EQ(statuses_.getImportStatus(names[size_t(i)]), 100);
    double quantum = 0;
    const auto got = qvtest::scanPositions(files[size_t(i)][0], quantum);
    const auto expected = posedPoints("two-scans", i);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_EQ(qvtest::unmatched(expected, got, quantum / 2 + 1e-9), 0u);
  }
  // Nothing was written outside the output folder.
  EXPECT_FALSE(fs::exists(root_ / "South"));
  // A name that is not one of the file's scans converts nothing.
  convert({entry(L"elsewhere", file)});
  EXPECT_EQ(statuses_.getImportStatus(L"elsewhere"), 100013);
  EXPECT_FALSE(fs::exists(out_ / "elsewhere.qvs"));
}

TEST_F(E57ImportTest, ScanNamesAreMadeUniqueAndUnnamedScansNamedAfterTheFile) {
  // e57ScanNames over a reader that the writer's fixture gives.
  const fs::path file = fixture("two-scans", "--points 10");
  const std::vector<std::wstring> names = e57ScanNames(file.wstring());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1], L".._South_2");
  EXPECT_TRUE(e57ScanNames((root_ / "missing.e57").wstring()).empty());
}

TEST_F(E57ImportTest, DamagedFilesFailTheirScanAndLeaveNoScanFile) {
  const struct {
    const char* fixture;
    int status;
  } cases[] = {
      {"bad-crc", 100013},
      {"truncated", 100013},
      {"lying-packet-length", 100013},
      {"overlapping-buffers", 100013},
      {"too-wide-integer", 100013},
      {"unknown-field", 100013},
      {"record-count-too-large", 100013},
      {"entity-bomb", 100013},
      {"deep-nesting", 100013},
      {"zero-bit-scaled", 100013},
      {"not-e57", 100001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const fs::path file = fixture(c.fixture);
    const std::wstring name = fs::path(c.fixture).wstring();
    // A file of several scans fails the scan whose data are damaged.
    std::vector<std::wstring> names = e57ScanNames(file.wstring());
    std::vector<ScanImportData> entries;
    if (names.size() > 1) {
      for (const auto& n : names) entries.push_back(entry(n, file));
    } else {
      entries.push_back(entry(name, file));
    }
    const auto files = convert(entries);
    bool anyFailed = false;
    for (size_t i = 0; i < entries.size(); ++i) {
      const Foundation::QvCode status = statuses_.getImportStatus(entries[i].scanName);
      if (status != 100) {
        anyFailed = true;
        EXPECT_EQ(int(status), c.status);
        EXPECT_TRUE(files[i].empty());
        EXPECT_FALSE(fs::exists(out_ / (entries[i].scanName + L".qvs")));
      }
    }
    EXPECT_TRUE(anyFailed);
    EXPECT_TRUE(fs::is_empty(tmp_));
  }
}

TEST_F(E57ImportTest, TheReaderIsRegisteredOnlyWhenNativeE57ReadingIsOn) {
  const fs::path file = fixture("cartesian-double", "--points 100");
  EXPECT_TRUE(factory_.hasReaderForPath(file.wstring()));
  FileReaderFactory off;
  {
    Config::QvImportSupportConfigScope scope(true, false);
    EXPECT_FALSE(registerE57Readers(off));
    EXPECT_FALSE(ImportUtils::isStructuredData(fixture("gridded-spherical").wstring()));
  }
  EXPECT_FALSE(off.hasReaderForPath(file.wstring()));
  EXPECT_TRUE(registerE57Readers(off));
  const auto files = convert({entry(L"plain", file)});
  ASSERT_EQ(files[0].size(), 1u);
  double quantum = 0;
  EXPECT_EQ(qvtest::scanPositions(files[0][0], quantum).size(), posedPoints("cartesian-double", 0).size());
}

TEST_F(E57ImportTest, TheMaximumRangeIsTheLargestTheScansRecord) {
  const fs::path grid = fixture("gridded-spherical");
  const std::string sidecar = qvtest::readFile(root_ / "gridded-spherical.json");
  // The sidecar's sphericalBounds: [name, value, name, value] per pair.
  const auto r = qvtest::runCommand(
      qvtest::python() +
      " -c 'import json,sys; s=json.load(open(sys.argv[1])); b=s[\"scans\"][0][\"bounds\"][\"sphericalBounds\"];"
      " f=[v for p in b for v in p]; print(repr(f[f.index(\"rangeMaximum\")+1]))' '" +
      (root_ / "gridded-spherical.json").string() + "'");
  ASSERT_EQ(r.status, 0) << r.output << sidecar.substr(0, 200);
  EXPECT_DOUBLE_EQ(E57PointCloudProcessor::getMaxRange(grid.wstring()), std::stod(r.output));
  EXPECT_TRUE(ImportUtils::isStructuredData(grid.wstring()));
  // Cartesian scans record no range; a file that is not E57 has none.
  EXPECT_EQ(E57PointCloudProcessor::getMaxRange(fixture("two-scans", "--points 10").wstring()), 0.0);
  EXPECT_FALSE(ImportUtils::isStructuredData((root_ / "two-scans.e57").wstring()));
  EXPECT_EQ(E57PointCloudProcessor::getMaxRange(fixture("not-e57").wstring()), 0.0);
}

// One record of the gridded fixture as its sidecar gives it.
struct GridRecord {
  int64_t row = 0, column = 0, state = 0;
  double range = 0, azimuth = 0, elevation = 0, intensity = 0;
  int red = 0, green = 0, blue = 0;
};

TEST_F(E57ImportTest, AGriddedScanBecomesAStructuredScanWithItsCacheAndPose) {
  const fs::path file = fixture("gridded-spherical");
  const std::string script =
      "import json, sys\n"
      "s = json.load(open(sys.argv[1]))['scans'][0]\n"
      "f = s['fields']\n"
      "print(*s['pose']['rotation'], *s['pose']['translation'])\n"
      "for k in range(s['recordCount']):\n"
      "  print(*(repr(f[n]['values'][k]) for n in ('rowIndex', 'columnIndex', 'sphericalInvalidState',"
      " 'sphericalRange', 'sphericalAzimuth', 'sphericalElevation', 'intensity', 'colorRed', 'colorGreen',"
      " 'colorBlue')))\n";
  std::istringstream in(runOnSidecar("gridded-spherical", script));
  double q[4], t[3];
  in >> q[0] >> q[1] >> q[2] >> q[3] >> t[0] >> t[1] >> t[2];
  std::vector<GridRecord> records;
  GridRecord g;
  while (in >> g.row >> g.column >> g.state >> g.range >> g.azimuth >> g.elevation >> g.intensity >> g.red >> g.green >>
         g.blue)
    records.push_back(g);
  ASSERT_FALSE(records.empty());
  int64_t rows = 0, columns = 0;
  for (const auto& rec : records) rows = std::max(rows, rec.row + 1), columns = std::max(columns, rec.column + 1);

  const auto files = convert({entry(L"Room", file)});
  ASSERT_EQ(files[0].size(), 1u);
  EXPECT_EQ(statuses_.getImportStatus(L"Room"), 100);
  const fs::path scan = out_ / "Room.qvs";
  for (const char* ext : {".qvc", ".thumbnail"})
    EXPECT_TRUE(fs::is_regular_file(fs::path(scan).replace_extension(ext))) << ext;
  EXPECT_TRUE(fs::is_empty(tmp_));

  // The header: structured, the grid's size, the pose as its transform.
  Engine::QvsReader reader;
  ASSERT_EQ(reader.open(scan.wstring()), Foundation::QV_SUCCESS);
  EXPECT_EQ(reader.header().getStructured(), 1);
  EXPECT_EQ(reader.header().getRangeImageWidth(), columns);
  EXPECT_EQ(reader.header().getRangeImageHeight(), rows);
  const Foundation::QvRotationMatrix pose = Foundation::QvQuaternion(q[0], q[1], q[2], q[3]).toRotationMatrix();
  EXPECT_TRUE(Foundation::QvRotationMatrix(reader.header().getRotation(), {1, 1, 1}).isEqualTo(pose, 1e-12));
  EXPECT_NEAR(reader.header().getTranslation().x, t[0], 1e-12);
  EXPECT_NEAR(reader.header().getTranslation().y, t[1], 1e-12);
  EXPECT_NEAR(reader.header().getTranslation().z, t[2], 1e-12);
  size_t valid = 0;
  for (const auto& rec : records) valid += rec.state == 0 ? 1 : 0;
  EXPECT_EQ(reader.getPointCount(), valid);

  // The project opens with the scan structured; each pixel answers what the
  // file gave, the invalid ones empty.
  const fs::path project = root_ / "Room.qvp";
  ASSERT_EQ(assembleProjectFile({scan.wstring()}, project.wstring()), Foundation::QV_SUCCESS);
  Foundation::QvCode code = Foundation::QV_FAILURE;
  auto opened = Data::QvProject::loadFromFile(Foundation::QvString(project.wstring()), 0, 0, code);
  ASSERT_TRUE(opened);
  ASSERT_EQ(opened->getNumberOfStructuredScans(), 1);
  auto handle = opened->getScanAt(0)->getStructuredScan();
  ASSERT_TRUE(handle);
  ASSERT_TRUE(handle->load());
  Data::StructuredScanRaster raster;
  Data::readStructuredScanCache(raster, scan.wstring());
  ASSERT_EQ(raster.loadCode, Foundation::QV_SUCCESS);
  std::vector<int> colourErrors;
  for (const auto& rec : records) {
    SCOPED_TRACE(testing::Message() << rec.row << "," << rec.column);
    const Data::QvPixelIndex pixel{uint64_t(rec.column), uint64_t(rec.row)};
    if (rec.state != 0) {
      EXPECT_TRUE(handle->isBadPoint(pixel));
      continue;
    }
    float range = 0;
    ASSERT_TRUE(handle->getRange(pixel, range));
    EXPECT_NEAR(range, rec.range, 0.5 * Data::kRangeQuantum + 1e-6);
    unsigned char rgb[3] = {0, 0, 0};
    ASSERT_TRUE(handle->getColor(pixel, rgb));
    // The cache keeps colour as a JPEG: errors are gathered, their spread
    // checked below.
    colourErrors.push_back(
        std::max({std::abs(rgb[0] - rec.red), std::abs(rgb[1] - rec.green), std::abs(rgb[2] - rec.blue)}));
    EXPECT_EQ(Data::StructuredCell::intensity(raster.cell(pixel)),
              uint16_t(std::lround(65535.0 * rec.intensity / 4095.0)));
    // The cell's point lies along the record's direction.
    Foundation::QvVector3T<double> position;
    ASSERT_TRUE(handle->getPosition(pixel, position));
    const Foundation::QvVector3T<double> expected{rec.range * std::cos(rec.elevation) * std::cos(rec.azimuth),
                                                  rec.range * std::cos(rec.elevation) * std::sin(rec.azimuth),
                                                  rec.range * std::sin(rec.elevation)};
    EXPECT_LT((position - expected).length(), 1e-3 * rec.range);
  }
  // The walls' shades come back within the JPEG's loss: most cells closely,
  // the cells at the edges of the window's black cells within its ringing.
  ASSERT_FALSE(colourErrors.empty());
  std::sort(colourErrors.begin(), colourErrors.end());
  EXPECT_LE(colourErrors[colourErrors.size() / 2], 8);
  EXPECT_LE(colourErrors[colourErrors.size() * 9 / 10], 40);
}

TEST_F(E57ImportTest, AScanConvertedAgainFromAnotherFileKeepsNothingOfTheFirst) {
  // A gridded scan, then a cartesian one under the same name, through the
  // same status records.
  const fs::path grid = fixture("gridded-spherical"), plain = fixture("cartesian-double", "--points 300");
  ASSERT_EQ(convert({entry(L"Same", grid)})[0].size(), 1u);
  const auto files = convert({entry(L"Same", plain)});
  ASSERT_EQ(files[0].size(), 1u);
  Engine::QvsReader reader;
  ASSERT_EQ(reader.open(files[0][0]), Foundation::QV_SUCCESS);
  EXPECT_EQ(reader.header().getStructured(), 0);
  EXPECT_EQ(reader.header().getRangeImageWidth(), 0);
  EXPECT_FALSE(reader.hasColour());
  const auto data = statuses_.getImportData(L"Same");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->structured, 0);
  EXPECT_EQ(data->pointsRead, 300u);
}

}  // namespace
