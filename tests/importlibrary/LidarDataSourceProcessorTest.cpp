// The LAS processor: its registration for ".laz" and ".las", the factory,
// preParse handing the source its coordinate system, and whole files read
// into temporary point files (serially and in ranges) that hold exactly the
// points one reader reads, positions converted between units once.
#include "importlibrary/LidarDataSourceProcessor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "importlibrary/ImportStatusManager.h"
#include "importlibrary/PointCloudFilter.h"
#include "importlibrary/TempPointFiles.h"
#include "LasTestSupport.h"
#include "platform/common/QvScanMetaData.h"
#include "platform/common/QvUtf8.h"
#include "platform/laszip/LazTestSupport.h"

using namespace Korveth::Nexmora::ImportExport;
using Korveth::Nexmora::Foundation::IQvUserDataSource;
using Korveth::Nexmora::Foundation::QvScanMetaData;
using qvtest::SmallLasFile;
using qvtest::SmallLasPoint;

namespace {

// The points of a scan's temporary files, in order.
std::vector<ExtendedOctreeImportPoint> tempPoints(const ImportStatusData& data) {
  std::vector<ExtendedOctreeImportPoint> out;
  EXPECT_EQ(data.tempKind, TempPointKind::Extended);
  for (const std::wstring& file : data.tempFiles) {
    const int fd = ::open(Korveth::Nexmora::Foundation::toUtf8(file).c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    if (fd < 0) return out;
    TempPointKind kind{};
    size_t size = 0;
    uint64_t count = 0;
    EXPECT_TRUE(temp_points::readHeader(fd, kind, size, count));
    EXPECT_EQ(size, sizeof(ExtendedOctreeImportPoint));
    const size_t at = out.size();
    out.resize(at + count);
    const auto bytes = ssize_t(count * sizeof(ExtendedOctreeImportPoint));
    EXPECT_EQ(::read(fd, out.data() + at, size_t(bytes)), bytes);
    ::close(fd);
  }
  return out;
}

// A temporary point as the source's answers.
lastest::SourcePoint asSourcePoint(const ExtendedOctreeImportPoint& p) {
  return {p.x, p.y, p.z, p.rgba[0], p.rgba[1], p.rgba[2], p.intensity, p.classification, p.timestamp};
}

struct Import {
  qvtest::ScratchDir temp;
  ImportStatusManager manager;
  std::shared_ptr<ImportStatusData> data;
  FileReaderFactory::DataSourceSlot slot;
  std::unique_ptr<PointCloudProcessor> processor;

  Import(const std::filesystem::path& file, unsigned threads, std::shared_ptr<PointCloudFilter> filter = nullptr) {
    data = manager.getOrCreateImportData(L"scan");
    data->setTempFolder(temp.path().wstring());
    ScanImportData input;
    input.scanName = L"scan";
    input.sourcePath = file.wstring();
    processor = createLasProcessor(L"unused", slot, input, L"");
    auto* lidar = dynamic_cast<LidarDataSourceProcessor*>(processor.get());
    EXPECT_NE(lidar, nullptr);
    if (lidar == nullptr) return;
    lidar->setThreadCount(threads);
    processor->setInput(input);
    processor->setImportData(data);
    processor->setPointCloudFilter(std::move(filter));
  }
};

// Runs the processor and compares its temporary points, and the attribute
// bits it records, with one LASDataSource reading the file; answers the
// number of points. A split read leaves a file per range (these files are
// small enough for one file when read in one piece).
uint64_t expectImportEqualsOneReader(const std::filesystem::path& file, unsigned threads, bool split) {
  Import import(file, threads);
  EXPECT_EQ(import.processor->processScan(), 0);
  EXPECT_EQ(import.data->tempFiles.size() > 1, split);
  const auto points = tempPoints(*import.data);
  LASDataSource serial(file.wstring());
  EXPECT_TRUE(serial.open());
  uint64_t i = 0;
  for (; serial.readNextPoint(); ++i) {
    if (i >= points.size()) {
      ADD_FAILURE() << "the temporary files end after " << i << " points";
      return i;
    }
    const lastest::SourcePoint want = lastest::pointOf(serial);
    if (!(asSourcePoint(points[i]) == want)) {
      ADD_FAILURE() << "point " << i << ": " << asSourcePoint(points[i]) << ", read " << want;
      return i;
    }
  }
  EXPECT_EQ(points.size(), i);
  EXPECT_EQ(import.data->pointsKept, i);
  EXPECT_EQ(import.data->pointsRead, i);
  EXPECT_EQ(import.data->attributeFlags, serial.getScanMetaData()->capabilities);
  return i;
}

TEST(LidarDataSourceProcessor, FilesIntoTemporaryPointsSeriallyAndInRanges) {
  QV_REQUIRE_TESTDATA();
  qvtest::ScratchDir dir;
  // An uncompressed file large enough to split, with 16-bit colour from point 70,000 on.
  std::vector<SmallLasPoint> many(300000);
  for (size_t i = 0; i < many.size(); ++i)
    many[i]
        .at(int32_t(i), -int32_t(i), int32_t(i % 1000))
        .withRgb(uint16_t(i % 200), uint16_t(i >= 70000 ? 40000 : 3), 1)
        .withIntensity(uint16_t(i));
  const auto large = lastest::writeLas(dir, "large.las", SmallLasFile(7, std::move(many)));
  // A sample one point short of its header's count: the points there are kept.
  auto cut = qvtest::readFileBytes(lastest::sample("simple.las"));
  cut.resize(cut.size() - 34);
  const auto clipped = dir / "clipped.las";
  qvtest::writeFile(clipped, cut);

  // A LAZ file of six chunks (colour and time), split at its chunks.
  const auto chunked = dir / "chunked.laz";
  qvtest::writeFile(
      chunked,
      laztest::assembleLaz(qvtest::readFileBytes(lastest::sample("simple.laz")), 6, 1065, {}, 6 * 1065, true).file);

  struct Case {
    std::filesystem::path file;
    uint64_t points;
    bool splits;
  };
  const Case cases[] = {{lastest::sample("simple.las"), 1065, false},
                        {lastest::sample("simple.laz"), 1065, false},
                        {lastest::sample("1_4_w_evlr.laz"), 1000, false},
                        {large, 300000, true},
                        {chunked, 6 * 1065, true},
                        {clipped, 1064, false}};
  for (const Case& c : cases) {
    for (unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(testing::Message() << c.file << ", " << threads << " threads");
      EXPECT_EQ(expectImportEqualsOneReader(c.file, threads, c.splits && threads > 1), c.points);
    }
  }
}

TEST(LidarDataSourceProcessor, RegistrationKeepsEntriesThatExist) {
  FileReaderFactory factory;
  int otherCalls = 0;
  FileReaderFactory::ProcessorFactory other = [&](const std::wstring&, FileReaderFactory::DataSourceSlot&,
                                                  const ScanImportData&, const std::wstring&) {
    ++otherCalls;
    return std::unique_ptr<PointCloudProcessor>();
  };
  ASSERT_TRUE(factory.registerReader(L".las", other, [](const std::wstring&) { return true; }));
  registerLasReaders(factory);
  registerLasReaders(factory);
  EXPECT_TRUE(factory.hasReader(L".laz"));
  EXPECT_TRUE(factory.hasReader(L".las"));
  EXPECT_EQ(factory.getExtensions().size(), 2u);

  ScanImportData input;
  input.sourcePath = L"/somewhere/scan.laz";
  FileReaderFactory::DataSourceSlot slot;
  // ".las" kept the entry it had.
  EXPECT_EQ(factory.createProcessor(L"/x/Scan.LAS", slot, input, L""), nullptr);
  EXPECT_EQ(otherCalls, 1);
  // ".laz" (any case) makes a LAS processor on the scan's source path, not the path given.
  auto processor = factory.createProcessor(L"/x/Scan.LaZ", slot, input, L"");
  ASSERT_NE(dynamic_cast<LidarDataSourceProcessor*>(processor.get()), nullptr);
  auto* source = dynamic_cast<LASDataSource*>(slot.get());
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->getPath(), input.sourcePath);
  EXPECT_EQ(static_cast<LidarDataSourceProcessor*>(processor.get())->getDataSource(), source);
  EXPECT_EQ(factory.createProcessor(L"/x/scan.e57", slot, input, L""), nullptr);
}

// A data source already in the slot is replaced (and destroyed).
TEST(LidarDataSourceProcessor, FactoryReplacesTheSlotsSource) {
  struct Tracked : LASDataSource {
    explicit Tracked(bool& gone) : LASDataSource(std::wstring(L"old.las")), gone_(gone) {}
    ~Tracked() override { gone_ = true; }
    bool& gone_;
  };
  bool gone = false;
  FileReaderFactory::DataSourceSlot slot = std::make_unique<Tracked>(gone);
  ScanImportData input;
  input.sourcePath = L"new.las";
  auto processor = createLasProcessor(L"ignored.las", slot, input, L"");
  EXPECT_TRUE(gone);
  ASSERT_NE(processor, nullptr);
  EXPECT_EQ(static_cast<LASDataSource*>(slot.get())->getPath(), L"new.las");
}

TEST(LidarDataSourceProcessor, PreParseHandsTheSourceTheImportsCoordinateSystem) {
  qvtest::ScratchDir dir;
  const auto feet = lastest::writeLas(
      dir, "ft.las",
      SmallLasFile(0, {SmallLasPoint().at(100, 200, 300)}, {qvtest::geoKeyDirectory({{3076, 0, 1, 9002}})}));
  auto metresFilter = std::make_shared<CoordinateReferenceSystemFilter>();
  ASSERT_TRUE(metresFilter->setCoordinateSystem(L"EPSG:26910", L""));
  struct Case {
    std::shared_ptr<PointCloudFilter> filter;
    double scale;
  };
  const Case cases[] = {
      {nullptr, 0.3048},                               // the keys' international feet
      {std::make_shared<PointCloudFilter>(), 0.3048},  // not a coordinate filter
      {metresFilter, 1.0},                             // the filter's source system
  };
  for (const Case& c : cases) {
    Import import(feet, 1, c.filter);
    ASSERT_EQ(import.processor->preParse(feet.wstring()), 0);
    EXPECT_NEAR(static_cast<LASDataSource*>(import.slot.get())->getUnitScale(), c.scale, 1e-15);
  }
  // A file that does not open fails preParse.
  Import missing(dir / "missing.las", 1);
  EXPECT_NE(missing.processor->preParse(L""), 0);
  EXPECT_NE(missing.processor->processScan(), 0);
}

// A file in US survey feet, read in its State Plane system and imported into
// a UTM system in metres: the reader gives metres, the filter hands PROJ
// feet again, and every position is what cs2cs makes of the file's feet.
TEST(LidarDataSourceProcessor, FeetFileTransformedIntoMetresConvertsUnitsOnce) {
  if (!qvtest::haveCommand("cs2cs")) GTEST_SKIP() << "cs2cs (proj-bin) not installed";
  qvtest::ScratchDir dir;
  std::vector<SmallLasPoint> points;
  for (int i = 0; i < 5; ++i)
    points.push_back(SmallLasPoint().at(600000000 + i * 1234567, 210000000 - i * 7654321, 10000 + i * 100));
  SmallLasFile f(0, points, {qvtest::geoKeyDirectory({{3072, 0, 1, 2227}, {3076, 0, 1, 9003}})});
  const auto file = lastest::writeLas(dir, "stateplane.las", f);

  auto filter = std::make_shared<CoordinateReferenceSystemFilter>();
  ASSERT_TRUE(filter->setCoordinateSystem(L"EPSG:2227", L"EPSG:26910"));
  Import import(file, 1, filter);
  ASSERT_EQ(import.processor->processScan(), 0);
  const auto got = tempPoints(*import.data);
  ASSERT_EQ(got.size(), points.size());

  std::ostringstream input;
  input.precision(17);
  for (const auto& p : points) input << p.x * 0.01 << " " << p.y * 0.01 << " " << p.z * 0.01 << "\n";
  const auto in = dir / "in.txt";
  qvtest::writeFile(in, input.str());
  const auto result = qvtest::runCommand("cs2cs -f %.10f EPSG:2227 EPSG:26910 < '" + in.string() + "'");
  ASSERT_EQ(result.status, 0) << result.output;
  std::istringstream out(result.output);
  for (size_t i = 0; i < got.size(); ++i) {
    double x = 0, y = 0, z = 0;
    ASSERT_TRUE(out >> x >> y >> z) << result.output;
    EXPECT_NEAR(got[i].x, x, 1e-6) << i;
    EXPECT_NEAR(got[i].y, y, 1e-6) << i;
    // The heights of a system without a vertical axis pass PROJ unchanged:
    // metres from the reader, metres in the scan.
    EXPECT_NEAR(got[i].z, points[i].z * 0.01 * 1200.0 / 3937.0, 1e-9) << i;
  }
}

}  // namespace
