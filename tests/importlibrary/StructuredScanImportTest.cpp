// A gridded source imported as a structured scan: the scan file's header, its
// raster cache read back through the public handles, the points placed by
// the pose, a cache that cannot be written, and a cancel while the range
// image is built.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <numbers>

#include "GeneratedGridSource.h"
#include "importlibrary/ImportStatusManager.h"
#include "importlibrary/PointCloudConverter.h"
#include "importlibrary/ProjectAssembly.h"
#include "platform/common/QvRotationMatrix.h"
#include "platform/common/QvTransform.h"
#include "platform/engine/scanfile/QvsReader.h"
#include "QvPointIteratorSettings.h"
#include "QvProject.h"
#include "QvScan.h"
#include "QvStructuredScan.h"
#include "structured/StructuredScanCache.h"
#include "structured/StructuredScanRaster.h"
#include "support/TestData.h"

namespace {

namespace fs = std::filesystem;
using namespace Korveth::Nexmora;
using namespace Korveth::Nexmora::ImportExport;
using Foundation::QvCode;
using Foundation::QvQuaternion;
using Foundation::QvRotationMatrix;
using Foundation::QvVector3T;
using qvtest::GridScene;

// Takes a generated grid through conversion and compares the results with the scene's own
// formulas, pixel by pixel. StructuredImport runs the whole converter and reads back the scan
// file, its cache and an assembled project, while StructuredProcessor runs the processor alone to
// see the range image in memory. Both use HookedProcessor, whose hook lets a test step in as the
// range image stage begins. The hook is static, so the fixture clears it before and after each
// test. The source file holds just the row and column counts, which must agree with scene_.
constexpr uint64_t kRows = 120, kColumns = 360;
// The cache keeps colour as a JPEG (the processor's own cells are checked
// exactly below).
constexpr int kColourTolerance = 32;

// Calls `hook` as the range image stage begins (then builds it as usual).
struct HookedProcessor : StructuredDataSourceProcessor {
  using StructuredDataSourceProcessor::StructuredDataSourceProcessor;
  // Static because the converter gets its processor through the factory, so a test has no instance
  // to set a hook on.
  static inline std::function<void(HookedProcessor&)> hook;
  int generateRangeImage() override {
    // Calling an empty std::function would throw, and most tests set no hook. The hook returns
    // before the stage begins, so a cancel made in it is already in force then.
    if (hook) hook(*this);
    return StructuredDataSourceProcessor::generateRangeImage();
  }
};

// The point in the scanner's own frame, before the pose. Range is the straight distance, elevation
// rises from the x-y plane and azimuth turns from x towards y: range 2, azimuth 0 and elevation 30
// degrees give (1.732, 0, 1).
QvVector3T<double> scanPoint(const GridScene& scene, uint64_t r, uint64_t c) {
  const double range = scene.range(r, c), a = scene.azimuth(r, c), e = scene.elevation(r, c);
  return {range * std::cos(e) * std::cos(a), range * std::cos(e) * std::sin(a), range * std::sin(e)};
}

// Holds a factory that knows the generated grid, a status manager and the scene that supplies
// expected values. convert() does one full conversion and leaves the resulting files in
// converted_.
class StructuredImport : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = scratch_.path();
    ASSERT_FALSE(root_.empty());
    out_ = root_ / "out";
    tmp_ = root_ / "tmp";
    fs::create_directories(out_);
    fs::create_directories(tmp_);
    qvtest::registerGeneratedGrid<HookedProcessor>(factory_);
    HookedProcessor::hook = nullptr;
    // The same sizes that convert() writes into the source file, so that scene_ describes the grid
    // that is imported.
    scene_.rows = kRows;
    scene_.columns = kColumns;
  }
  void TearDown() override { HookedProcessor::hook = nullptr; }
  std::wstring source(uint64_t rows, uint64_t columns) {
    const fs::path p = root_ / "station.grid";
    qvtest::writeFile(p, std::to_string(rows) + " " + std::to_string(columns));
    return p.wstring();
  }
  // Returns the code recorded under the scan's name, not an answer from start(). With `keep` the
  // caller takes over the converter; otherwise it is destroyed on return.
  QvCode convert(const std::wstring& name, std::unique_ptr<PointCloudConverter>* keep = nullptr) {
    auto c = std::make_unique<PointCloudConverter>(statuses_);
    c->setReaderFactory(&factory_);
    c->setOutputDirectory(out_.wstring());
    c->setTempDirectory(tmp_.wstring());
    ScanImportData e;
    e.scanName = name;
    e.sourcePath = source(kRows, kColumns);
    c->addUnconvertedScan(e);
    // Has to be set before start(), because the hook runs inside that call and cancels through
    // this pointer.
    current_ = c.get();
    c->start();
    converted_ = c->getConvertedFilesByScanIndex(0);
    if (keep != nullptr) *keep = std::move(c);
    // Cleared so that the pointer does not outlive the converter, which is gone after the return
    // unless the caller kept it.
    current_ = nullptr;
    return statuses_.getImportStatus(name);
  }
  std::vector<std::string> filesIn(const fs::path& folder) const {
    std::vector<std::string> out;
    for (const auto& f : fs::directory_iterator(folder)) out.push_back(f.path().filename().string());
    // Directory order is unspecified, so the names are sorted to compare them with a fixed list.
    std::sort(out.begin(), out.end());
    return out;
  }

  qvtest::ScratchDir scratch_;
  fs::path root_, out_, tmp_;
  FileReaderFactory factory_;
  ImportStatusManager statuses_;
  GridScene scene_;
  PointCloudConverter* current_ = nullptr;
  std::vector<std::wstring> converted_;
};

TEST(StructuredDataSourceEuler, QuaternionsGiveTheHeadersEulerAngles) {
  const double h = std::numbers::pi / 2;
  // Covers the turns about single axes, a mixed one, and the inputs that easily break the
  // formulas: the middle angle at a quarter turn, where the other two are no longer unique, and a
  // quaternion whose length is not 1.
  const QvQuaternion cases[] = {
      {1, 0, 0, 0},
      QvQuaternion::fromAxisAngle({1, 0, 0}, 0.7),
      QvQuaternion::fromAxisAngle({0, 1, 0}, -1.1),
      QvQuaternion::fromAxisAngle({0, 0, 1}, 3.0),
      QvQuaternion::fromAxisAngle({0.2, -0.3, 1.0}, 0.8),
      QvQuaternion::fromAxisAngle({0, 1, 0}, h),                 // gimbal lock
      QvQuaternion::fromAxisAngle({1, 1, 0}, std::numbers::pi),  // half turn
      {-0.5, 0.5, -0.5, 0.5},                                    // negated quaternion, same rotation kind
      {2.0, 0.4, -0.6, 1.0},                                     // not of length 1
  };
  for (const QvQuaternion& q : cases) {
    const auto e = StructuredDataSource::eulerAnglesFromQuaternion(q.w, q.x, q.y, q.z);
    // Compares the rotations and not the angles, because different sets of Euler angles can stand
    // for the same rotation.
    const QvRotationMatrix fromEuler({e[0], e[1], e[2]}, {1, 1, 1});
    EXPECT_TRUE(fromEuler.isEqualTo(q.toRotationMatrix(), 1e-12)) << q.w << " " << q.x << " " << q.y << " " << q.z;
    // The middle angle has to stay within a quarter turn either way, with 1e-15 for rounding.
    EXPECT_LE(std::fabs(e[1]), h + 1e-15);
  }
}

TEST_F(StructuredImport, AGridBecomesAStructuredScanWithItsCacheHeaderAndPose) {
  ASSERT_EQ(convert(L"Station"), Foundation::QV_SUCCESS);
  const fs::path scan = out_ / "Station.qvs";
  // One source gives one converted file; the files beside it, checked next, are not listed as
  // results.
  ASSERT_EQ(converted_, std::vector<std::wstring>{scan.wstring()});
  for (const char* ext : {".qvc", ".thumbnail", ".llt", ".diff"}) {
    EXPECT_TRUE(fs::is_regular_file(fs::path(scan).replace_extension(ext))) << ext;
  }
  // The cache's temporary name must be gone once the cache is complete.
  EXPECT_FALSE(fs::exists(fs::path(scan).replace_extension(".qvc_temp")));
  EXPECT_TRUE(fs::is_empty(tmp_));

  Engine::QvsReader reader;
  ASSERT_EQ(reader.open(scan.wstring()), Foundation::QV_SUCCESS);
  const auto& header = reader.header();
  EXPECT_EQ(header.getStructured(), 1);
  EXPECT_EQ(header.getRangeImageWidth(), int32_t(kColumns));
  EXPECT_EQ(header.getRangeImageHeight(), int32_t(kRows));
  const QvVector3T<double> t = header.getTranslation(), euler = header.getRotation();
  // The translation must come through bit for bit. The rotation went through Euler angles, so it
  // is compared as a matrix with a small tolerance.
  EXPECT_EQ(t.x, GridScene::kTranslation[0]);
  EXPECT_EQ(t.y, GridScene::kTranslation[1]);
  EXPECT_EQ(t.z, GridScene::kTranslation[2]);
  const QvRotationMatrix pose = GridScene::rotation().toRotationMatrix();
  EXPECT_TRUE(QvRotationMatrix(euler, {1, 1, 1}).isEqualTo(pose, 1e-12));
  // The same header fields as Python's struct reads them from the file.
  {
    const auto e = StructuredDataSource::eulerAnglesFromQuaternion(GridScene::rotation().w, GridScene::rotation().x,
                                                                   GridScene::rotation().y, GridScene::rotation().z);
    // Seventeen significant digits are enough for a double to read back as the same value, so the
    // script can compare the translation with ==.
    char expected[256];
    std::snprintf(expected, sizeof expected, "%llu %llu %.17g %.17g %.17g %.17g %.17g %.17g",
                  (unsigned long long)kColumns, (unsigned long long)kRows, t.x, t.y, t.z, e[0], e[1], e[2]);
    // Checks the bytes on disk without the C++ reader, which could otherwise hide an error shared
    // with the writer. The six doubles at offset 16 are the translation (16 to 39) and the Euler
    // angles (40 to 63); the width and height at 88 end at byte 96, which is why 96 bytes are
    // read. The angles may differ by less than 1e-15.
    const std::string command =
        qvtest::python() +
        " -c \"import struct,sys; b=open(sys.argv[1],'rb').read(96); "
        "x=[float(v) for v in sys.argv[2:]]; "
        "ok=b[77]==1 and struct.unpack_from('<2i',b,88)==(int(x[0]),int(x[1])) "
        "and list(struct.unpack_from('<6d',b,16))==[x[2],x[3],x[4]]+list(struct.unpack_from('<3d',b,40)) "
        "and max(abs(a-c) for a,c in zip(struct.unpack_from('<3d',b,40),x[5:]))<1e-15; "
        "sys.exit(0 if ok else 1)\" '" +
        scan.string() + "' " + expected;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }
  // Counted from the scene, because pixels without a return take up a cell of the 120 x 360 =
  // 43,200 but give no point.
  uint64_t valid = 0;
  for (uint64_t r = 0; r < kRows; ++r)
    for (uint64_t c = 0; c < kColumns; ++c) valid += GridScene::valid(r, c) ? 1 : 0;
  EXPECT_EQ(reader.getPointCount(), valid);
  EXPECT_TRUE(reader.hasColour());
  EXPECT_TRUE(reader.hasIntensity());

  // The assembled project opens with the scan structured, posed as the
  // source said, and every point where the pose puts its scan-frame point.
  const fs::path project = root_ / "Station.qvp";
  ASSERT_EQ(assembleProjectFile({scan.wstring()}, project.wstring()), Foundation::QV_SUCCESS);
  QvCode code = Foundation::QV_FAILURE;
  auto opened = Data::QvProject::loadFromFile(Foundation::QvString(project.wstring()), 0, 0, code);
  ASSERT_TRUE(opened);
  ASSERT_EQ(code, Foundation::QV_SUCCESS);
  ASSERT_EQ(opened->getNumberOfScans(), 1);
  EXPECT_EQ(opened->getNumberOfStructuredScans(), 1);
  auto qvscan = opened->getScanAt(0);
  ASSERT_TRUE(qvscan);
  EXPECT_TRUE(qvscan->isStructured());
  EXPECT_EQ(qvscan->getStructuredScanWidth(), kColumns);
  EXPECT_EQ(qvscan->getStructuredScanHeight(), kRows);
  Foundation::QvTransform full;
  ASSERT_TRUE(qvscan->getFullTransform(full));
  EXPECT_TRUE(full.getRotation().isEqualTo(pose, 1e-9));
  EXPECT_NEAR(full.getTranslation().x, t.x, 1e-9);

  auto points = qvscan->createPointIterator(Data::QvPointIteratorSettings());
  ASSERT_TRUE(points);
  // For a rotation the transpose is the inverse, so this takes world directions back into the
  // scan's frame.
  const QvRotationMatrix inverse = pose.transposed();
  const double step = scene_.step();
  uint64_t seen = 0;
  double worst = 0.0;
  for (; !points->atEnd(); points->moveToNextPoint()) {
    const QvVector3T<double> world = points->getPoint().getPosition(0);
    // The pixel of the point, from its direction in the scan's frame.
    const QvVector3T<double> local = inverse * QvVector3T<double>{world.x - t.x, world.y - t.y, world.z - t.z};
    // atan2 with the horizontal distance gives the elevation without needing the range, and the
    // azimuth comes out between -pi and pi.
    const double a = std::atan2(local.y, local.x), e = std::atan2(local.z, std::hypot(local.x, local.y));
    // The middle of column c lies at azimuth pi/2 - (c + 0.5) * step, so this is c * step, brought
    // into -pi to pi. With a step of 1 degree, azimuth -99.5 gives 189, which remainder() turns
    // into -171.
    const double cf = std::remainder(std::numbers::pi / 2 - a - 0.5 * step, 2.0 * std::numbers::pi);
    // Values below minus half a step get a full turn added: -171 degrees becomes 189 again, column
    // 189. A small negative such as -0.3 rounds to column 0 and must not be turned. The modulo
    // keeps a result of 360 inside the grid.
    const uint64_t c = uint64_t(std::llround((cf < -0.5 * step ? cf + 2.0 * std::numbers::pi : cf) / step)) % kColumns;
    // Rows count from the top: with 120 rows, an elevation of 59.5 steps is row 0 and -59.5 steps
    // is row 119.
    const uint64_t r = uint64_t(std::llround(double(kRows) / 2 - 0.5 - e / step));
    // Catches both ends, as a negative row turns into a huge unsigned number.
    ASSERT_LT(r, kRows);
    const QvVector3T<double> expected = pose * scanPoint(scene_, r, c) + QvVector3T<double>{t.x, t.y, t.z};
    // Keeps the largest distance, so that one check after the loop covers the points without a
    // message for each.
    worst = std::max(worst, (expected - world).length());
    ++seen;
  }
  // Together with the distance check this shows that no point was lost on the way into the
  // project.
  EXPECT_EQ(seen, valid);
  EXPECT_LT(worst, 1e-3);
}

TEST_F(StructuredImport, TheRangeImageAnswersEachPixelAsTheSourceGaveIt) {
  ASSERT_EQ(convert(L"Station"), Foundation::QV_SUCCESS);
  const fs::path scan = out_ / "Station.qvs";
  const fs::path project = root_ / "Station.qvp";
  ASSERT_EQ(assembleProjectFile({scan.wstring()}, project.wstring()), Foundation::QV_SUCCESS);
  QvCode code = Foundation::QV_FAILURE;
  auto opened = Data::QvProject::loadFromFile(Foundation::QvString(project.wstring()), 0, 0, code);
  ASSERT_TRUE(opened);
  auto handle = opened->getScanAt(0)->getStructuredScan();
  ASSERT_TRUE(handle);
  // The raster has to be loaded before the pixel queries below.
  ASSERT_TRUE(handle->load());

  // The full 16-bit intensities, straight from the cache.
  Data::StructuredScanRaster raster;
  // Read beside the handle because the handle gives intensity with 8 bits, while the cells hold
  // 16.
  Data::readStructuredScanCache(raster, scan.wstring());
  ASSERT_EQ(raster.loadCode, Foundation::QV_SUCCESS);
  ASSERT_EQ(raster.rows, kRows);
  ASSERT_EQ(raster.columns, kColumns);
  const double precision = raster.model.computeTargetPrecision(8);

  uint64_t empty = 0;
  double worstDirection = 0.0;
  for (uint64_t r = 0; r < kRows; ++r) {
    for (uint64_t c = 0; c < kColumns; ++c) {
      // The pixel index takes the column first, while the scene's functions take the row first.
      // Swapping them would go unnoticed by the compiler.
      const Data::QvPixelIndex pixel{c, r};
      if (!GridScene::valid(r, c)) {
        EXPECT_TRUE(handle->isBadPoint(pixel)) << r << "," << c;
        ++empty;
        continue;
      }
      float range = 0;
      ASSERT_TRUE(handle->getRange(pixel, range));
      // Ranges in the cache are rounded to multiples of the quantum, so they may be off by half of
      // one; 1e-6 allows for the conversion to float.
      EXPECT_NEAR(range, scene_.range(r, c), 0.5 * Data::kRangeQuantum + 1e-6) << r << "," << c;
      unsigned char rgb[3] = {0, 0, 0};
      ASSERT_TRUE(handle->getColor(pixel, rgb));
      uint8_t red, green, blue;
      GridScene::colour(r, c, red, green, blue);
      // The bytes are promoted to int before subtracting, so a darker result gives a negative
      // difference and does not wrap around.
      const int error = std::max({std::abs(rgb[0] - red), std::abs(rgb[1] - green), std::abs(rgb[2] - blue)});
      EXPECT_LE(error, kColourTolerance) << r << "," << c;
      // The cache spreads intensity from the source's minimum to its maximum over 16 bits: a value
      // halfway gives 32767.5, which rounds to 32768.
      const uint16_t intensity =
          uint16_t(std::lround(65535.0 * (GridScene::intensity(r, c) - GridScene::kIntensityMin) /
                               (GridScene::kIntensityMax - GridScene::kIntensityMin)));
      EXPECT_EQ(Data::StructuredCell::intensity(raster.cell(pixel)), intensity) << r << "," << c;
      unsigned char normalized = 0;
      ASSERT_TRUE(handle->getNormalizedIntensity(pixel, normalized));
      // The 8-bit value is the high byte of the 16-bit one, so 32768 gives 128.
      EXPECT_EQ(normalized, intensity >> 8);
      // The cell's point lies along the source's direction, although that is
      // up to 0.35 pixel off the pixel's nominal angle.
      QvVector3T<double> position;
      ASSERT_TRUE(handle->getPosition(pixel, position));
      const QvVector3T<double> expected = scanPoint(scene_, r, c);
      // For small errors, distance divided by range is the angle in radians: 1 mm at 10 m is
      // 0.0001.
      const double angle = (position - expected).length() / expected.length();
      worstDirection = std::max(worstDirection, angle);
    }
  }
  EXPECT_EQ(raster.emptyCellCount, empty);
  // One offset unit rounds by at most half a unit on each axis.
  EXPECT_LT(worstDirection, precision) << "offset units of " << precision << " rad";
}

TEST_F(StructuredImport, ACacheThatCannotBeWrittenTakesTheScanFileAwayAndFails) {
  // A folder where the new cache goes: the scan file is written, its cache
  // cannot be.
  fs::create_directories(out_ / "Station.qvc_temp");
  ASSERT_EQ(convert(L"Station"), Foundation::QV_CONVERSION_FAILED);
  EXPECT_TRUE(converted_.empty());
  // The blocking folder is the one thing left, so the scan file that had been written was removed
  // again with its side files.
  EXPECT_EQ(filesIn(out_), std::vector<std::string>{"Station.qvc_temp"});
  EXPECT_TRUE(fs::is_empty(tmp_));
  // Asking for the same name gives the record that the conversion used, still holding its outcome.
  auto data = statuses_.getOrCreateImportData(L"Station");
  EXPECT_EQ(data->getResultCode(), Foundation::QV_CONVERSION_FAILED);
  EXPECT_FALSE(data->rangeImage) << "the range image is released";
}

TEST_F(StructuredImport, ACancelWhileTheRangeImageIsBuiltEndsTheScanWithNoFiles) {
  // Cancels through the converter, as a caller would, from inside its own start() call; current_
  // is set during that time.
  HookedProcessor::hook = [this](HookedProcessor&) { current_->cancel(); };
  EXPECT_EQ(convert(L"Station"), Foundation::QV_CANCELLED);
  EXPECT_TRUE(converted_.empty());
  // The cancel comes before the scan file is written, so not even a partial one may appear.
  EXPECT_TRUE(filesIn(out_).empty());
  EXPECT_TRUE(fs::is_empty(tmp_));
}

// The processor alone over the grid, with the given settings and threads.
class StructuredProcessor : public StructuredImport {
 protected:
  // `expected` tells only whether the answer should be zero: another nonzero answer than the one
  // given passes as well. The record is new on each call and not taken from statuses_, so two
  // results can be held side by side.
  std::shared_ptr<ImportStatusData> process(const ScanConversionSettings& settings, unsigned threads,
                                            int expected = 0) {
    // Declared before the processor, which keeps working on it, and so destroyed after it.
    qvtest::GeneratedGridSource grid(source(kRows, kColumns));
    HookedProcessor processor(&grid, L"");
    processor.setThreadCount(threads);
    auto data = std::make_shared<ImportStatusData>(L"Direct");
    data->setTempFolder(tmp_.wstring());
    data->setOutputFolder(out_.wstring());
    ScanImportData input;
    input.settings = settings;
    // The input and the record have to be in place before processScan(), which reads the settings
    // and fills the record.
    processor.setInput(input);
    processor.setImportData(data);
    const int answer = processor.processScan();
    EXPECT_EQ(answer != 0, expected != 0);
    // No indexer follows here to use up the temporary files, so they are removed to leave the
    // folder empty for the next run.
    for (const std::wstring& f : data->tempFiles) fs::remove(f);
    return data;
  }
};

TEST_F(StructuredProcessor, TheRangeImageHoldsEachPixelOfTheSourceExactly) {
  // Six threads share the rows here; the single-threaded run at the end must give the same image.
  auto data = process(ScanConversionSettings(), 6);
  ASSERT_TRUE(data->rangeImage);
  // Refers into `data`, which therefore has to stay alive until the comparison with the serial
  // run.
  const Data::StructuredScanRaster& raster = *data->rangeImage;
  ASSERT_EQ(raster.rows, kRows);
  ASSERT_EQ(raster.columns, kColumns);
  EXPECT_EQ(data->structured, 1);
  EXPECT_EQ(data->rowCount, kRows);
  EXPECT_EQ(data->columnCount, kColumns);
  EXPECT_EQ(data->tempKind, TempPointKind::Structured);
  EXPECT_EQ(data->attributeFlags, 1 | 4);
  EXPECT_EQ(data->translation, GridScene::kTranslation);
  // The grid covers the whole turn of azimuth and rows x step of elevation.
  const double step = scene_.step();
  EXPECT_NEAR(data->maxAzimuth - data->minAzimuth, 2.0 * std::numbers::pi, 0.01 * step);
  // The limits are the outer edges of the pixels, not their middles: 120 rows reach 60 steps up,
  // half a step beyond the middle of the top row at 59.5.
  EXPECT_NEAR(data->maxElevation, double(kRows) / 2 * step, 0.05 * step);
  EXPECT_NEAR(data->minElevation, -double(kRows) / 2 * step, 0.05 * step);
  double aStart = 0, aStep = 0, eStart = 0, eStep = 0;
  raster.model.getAngleInformation(aStart, aStep, eStart, eStep);
  EXPECT_LT(aStep, 0.0) << "azimuth falls along the columns";
  EXPECT_LT(eStep, 0.0) << "rows run from the top down";
  const double precision = raster.model.computeTargetPrecision(8);
  uint64_t empty = 0, valid = 0;
  double worstDirection = 0.0;
  for (uint64_t r = 0; r < kRows; ++r) {
    for (uint64_t c = 0; c < kColumns; ++c) {
      const uint8_t* cell = raster.cell({c, r});
      if (!GridScene::valid(r, c)) {
        EXPECT_TRUE(Data::StructuredCell::isEmpty(cell));
        ++empty;
        continue;
      }
      ++valid;
      // In memory the range is the source's value as a float, exact to the bit; rounding to the
      // quantum comes with the cache.
      EXPECT_EQ(Data::StructuredCell::range(cell), float(scene_.range(r, c)));
      uint8_t rgb[3];
      GridScene::colour(r, c, rgb[0], rgb[1], rgb[2]);
      EXPECT_EQ(std::memcmp(cell + Data::StructuredCell::kColour, rgb, 3), 0) << r << "," << c;
      // Scaled from zero to the source's maximum, whereas the cache test above subtracts the
      // minimum first.
      EXPECT_EQ(Data::StructuredCell::intensity(cell),
                uint16_t(std::lround(65535.0 * GridScene::intensity(r, c) / GridScene::kIntensityMax)));
      // The source gives neither normals nor segments, so these fields must be zero and not
      // leftover memory.
      EXPECT_EQ(Data::StructuredCell::normalIndex(cell), 0);
      EXPECT_EQ(Data::StructuredCell::segmentId(cell), 0);
      const auto p = Data::cellToPoint(raster, c, r);
      const QvVector3T<double> expected = scanPoint(scene_, r, c);
      worstDirection =
          std::max(worstDirection, (QvVector3T<double>{p[0], p[1], p[2]} - expected).length() / expected.length());
    }
  }
  EXPECT_EQ(raster.emptyCellCount, empty);
  // Points sent on to the temporary files and filled cells come from the same pixels, so the two
  // counts must agree.
  EXPECT_EQ(data->pointsKept, valid);
  EXPECT_LT(worstDirection, precision);

  // One thread reads the same image.
  auto serial = process(ScanConversionSettings(), 1);
  ASSERT_TRUE(serial->rangeImage);
  // Compares the cell bytes and the angle model whole, so a result that depended on how the rows
  // were shared out would show.
  EXPECT_EQ(serial->rangeImage->cells, raster.cells);
  EXPECT_EQ(serial->rangeImage->model, raster.model);
}

TEST_F(StructuredProcessor, RangeAndIntensityClipsEmptyTheirCells) {
  // One set of clip limits. FLT_MAX as an upper limit leaves that end open, and the intensity
  // limits are percentages.
  struct Case {
    const char* what;
    double minRange, maxRange;
    float minIntensity, maxIntensity;
    uint8_t rangeClipOn;
  };
  const Case cases[] = {
      {"beyond 6 m", 0.0, 6.0, 0.0f, FLT_MAX, 1},
      {"closer than 3 m", 3.0, FLT_MAX, 0.0f, FLT_MAX, 1},
      {"range clip off", 3.0, 6.0, 0.0f, FLT_MAX, 0},
      {"intensity outside 20 to 70 %", 0.0, FLT_MAX, 20.0f, 70.0f, 1},
  };
  for (const Case& k : cases) {
    ScanConversionSettings settings;
    settings.minRange = k.minRange;
    settings.maxRange = k.maxRange;
    settings.rangeClipOn = k.rangeClipOn;
    settings.minIntensity = k.minIntensity;
    settings.maxIntensity = k.maxIntensity;
    auto data = process(settings, 4);
    ASSERT_TRUE(data->rangeImage) << k.what;
    uint64_t kept = 0, clipped = 0;
    for (uint64_t r = 0; r < kRows; ++r) {
      for (uint64_t c = 0; c < kColumns; ++c) {
        // Pixels without a return are skipped, because they count neither as kept nor as dropped
        // by a clip.
        if (!GridScene::valid(r, c)) continue;
        // The scene's intensity divided by 10 is the percentage the limits refer to, so 450 counts
        // as 45 %.
        const double range = scene_.range(r, c), percent = GridScene::intensity(r, c) / 10.0;
        // The limits belong to the kept part: a range of exactly 6.0 stays with a maximum of 6.0.
        const bool keep = (k.rangeClipOn == 0 || (range >= k.minRange && range <= k.maxRange)) &&
                          percent >= k.minIntensity && (k.maxIntensity == FLT_MAX || percent <= k.maxIntensity);
        EXPECT_EQ(!Data::StructuredCell::isEmpty(data->rangeImage->cell({c, r})), keep)
            << k.what << " " << r << "," << c;
        (keep ? kept : clipped) += 1;
      }
    }
    EXPECT_EQ(data->pointsKept, kept) << k.what;
    EXPECT_EQ(data->droppedByClip, clipped) << k.what;
    // Makes sure that the limits really cut into the scene; if nothing was dropped, the
    // comparisons would pass without testing the clip.
    if (k.rangeClipOn != 0) EXPECT_GT(clipped, 0u) << k.what;
  }
}

TEST_F(StructuredProcessor, ACancelStopsTheRangeImage) {
  // Sets the flag on the processor itself, as no converter is running here.
  HookedProcessor::hook = [](HookedProcessor& p) { p.setCancelled(true); };
  // The last argument asks for an answer other than zero, which is how the processor reports that
  // it stopped.
  auto data = process(ScanConversionSettings(), 4, 1);
  EXPECT_EQ(data->getResultCode(), Foundation::QV_CANCELLED);
  EXPECT_FALSE(data->rangeImage) << "no range image handed on after a cancel";
}

}  // namespace
