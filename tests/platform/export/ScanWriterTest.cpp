// The scan writer's settings, edge cases of the octree and failures.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <tbb/global_control.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>

#include "tests/platform/export/ExportTestSupport.h"

namespace {

using namespace exporttest;
using Korveth::Nexmora::Data::QvIOStatus;
using Korveth::Nexmora::Engine::OctreeFileHeader;
using Korveth::Nexmora::Engine::QvsColumn;
using Korveth::Nexmora::Foundation::QV_SUCCESS;
using Korveth::Nexmora::Foundation::QvString;
using Korveth::Nexmora::Foundation::QvVector3T;

const AttributeSet kAll{"all", true, true, true, true, true, false};
const AttributeSet kExtended{"extended", true, true, true, true, true, true};
const QvUUID kId("{6A1F0B3C-2D4E-4F5A-8B6C-7D8E9F0A1B2C}");

size_t filesIn(const std::filesystem::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

// The points of the octree edge cases below: more identical points than a
// container holds, a cluster denser than the sort key resolves, and an
// extent too wide for 32-bit steps.
std::vector<ExtendedOctreeImportPoint> edgeCasePoints() {
  std::vector<ExtendedOctreeImportPoint> points;
  std::mt19937 rng(3);
  ExtendedOctreeImportPoint p;
  p.intensity = 0.37f;               // not byte-valued: stored as f32
  p.rgba[3] = 128;                   // translucent: stored as RGBA
  for (int i = 0; i < 70000; ++i) {  // identical
    p.x = 10.0, p.y = 20.0, p.z = 30.0;
    p.classification = static_cast<uint8_t>(i % 3);
    points.push_back(p);
  }
  for (int i = 0; i < 70000; ++i) {  // within a 0.6 mm cube
    p.x = 10.5 + (rng() % 6) * 1e-4, p.y = 20.5 + (rng() % 6) * 1e-4, p.z = 30.5 + (rng() % 6) * 1e-4;
    p.intensity = static_cast<float>(rng() % 1000) * 0.001f;
    points.push_back(p);
  }
  for (int i = 0; i < 50; ++i) {  // far away: 2^34 steps of root extent
    p.x = 10.0 + 1.6e6 * (i % 2), p.y = 20.0 + (i % 7), p.z = 30.0;
    points.push_back(p);
  }
  return points;
}

// Clustered points with some non-finite positions among them (refused by
// writePoint, skipped by writePoints).
std::vector<ExtendedOctreeImportPoint> pointsWithHoles() {
  auto points = clusteredPoints(60000, 8);
  for (size_t i = 5; i < points.size(); i += 997) points[i].y = std::numeric_limits<double>::quiet_NaN();
  for (size_t i = 11; i < points.size(); i += 1999) points[i].z = -std::numeric_limits<double>::infinity();
  return points;
}

// Writes the points through one writer: one by one or in blocks of a few
// sizes, kept in memory up to `threshold`, on `threads` threads (0: all).
bool writeThrough(const std::filesystem::path& path, const std::vector<ExtendedOctreeImportPoint>& points,
                  uint64_t threshold, bool bulk, int threads, std::vector<uint32_t>* order = nullptr,
                  bool* spilled = nullptr) {
  std::unique_ptr<tbb::global_control> limit;
  if (threads > 0) limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, threads);
  QvSExporter<ExtendedOctreeImportPoint> e{path.wstring()};
  configure(e, kExtended);
  e.setScanId(kId);
  e.setNodeName(QvString(L"same"));
  e.setSpillThreshold(threshold);
  e.setSourceOrder(order);
  if (bulk) {
    const size_t blocks[] = {1, 7, 4096, 30011};
    for (size_t at = 0, b = 0; at < points.size(); ++b) {
      const size_t n = std::min(points.size() - at, blocks[b % 4]);
      if (!e.writePoints(points.data() + at, n)) return false;
      at += n;
    }
  } else {
    for (const auto& p : points) e.writePoint(p);
  }
  if (spilled != nullptr) *spilled = e.isSpilled();
  return e.writeOutQVS();
}

// Where the points were kept (in memory, spilled and built out of core in
// batches, down to batches smaller than one container), how they were handed
// over and the number of threads never change the file, nor the source order.
TEST(ScanWriter, SpilledAndInMemoryWritesGiveTheSameBytes) {
  qvtest::ScratchDir dir;
  struct Data {
    const char* name;
    std::vector<ExtendedOctreeImportPoint> points;
  };
  const Data data[] = {
      {"clustered", clusteredPoints(90000, 5)}, {"edge cases", edgeCasePoints()}, {"holes", pointsWithHoles()}};
  struct Way {
    uint64_t threshold;
    bool bulk;
    int threads;
  };
  const Way ways[] = {{UINT64_MAX, true, 0}, {0, false, 0},   {1000, false, 0}, {65536, true, 0},  {89999, false, 0},
                      {1000, true, 0},       {1000, true, 1}, {20000, true, 3}, {200000, true, 1}, {8192, false, 2}};
  for (const Data& d : data) {
    SCOPED_TRACE(d.name);
    std::vector<uint32_t> memoryOrder;
    ASSERT_TRUE(writeThrough(dir / "memory.qvs", d.points, UINT64_MAX, false, 0, &memoryOrder));
    const auto expected = fileBytes(dir / "memory.qvs");
    for (const Way& w : ways) {
      SCOPED_TRACE(::testing::Message() << "threshold " << w.threshold << (w.bulk ? " bulk" : " one by one")
                                        << " threads " << w.threads);
      std::vector<uint32_t> order;
      bool spilled = false;
      ASSERT_TRUE(writeThrough(dir / "other.qvs", d.points, w.threshold, w.bulk, w.threads, &order, &spilled));
      EXPECT_EQ(spilled, w.threshold < d.points.size());
      EXPECT_TRUE(fileBytes(dir / "other.qvs") == expected);
      EXPECT_TRUE(order == memoryOrder);
      // The spill files are unlinked at once: only the scans themselves are visible.
      EXPECT_EQ(filesIn(dir.path()), 2u);
    }
  }
  // The source order names, for each point of the file, the kept point it is.
  const auto& points = data[2].points;
  std::vector<uint32_t> order;
  ASSERT_TRUE(writeThrough(dir / "order.qvs", points, 1000, true, 0, &order));
  std::vector<const ExtendedOctreeImportPoint*> kept;
  for (const auto& p : points)
    if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) kept.push_back(&p);
  QvsReader reader;
  ASSERT_EQ(reader.open((dir / "order.qvs").wstring()), QV_SUCCESS);
  const QvsPointBlock all = readAll(reader);
  ASSERT_EQ(all.size(), kept.size());
  ASSERT_EQ(order.size(), kept.size());
  std::vector<bool> seen(kept.size(), false);
  for (size_t k = 0; k < all.size(); ++k) {
    ASSERT_LT(order[k], kept.size());
    EXPECT_FALSE(seen[order[k]]);
    seen[order[k]] = true;
    const ExtendedOctreeImportPoint& p = *kept[order[k]];
    EXPECT_LE(std::abs(all.positions[k].x - p.x), 0.6e-4);
    EXPECT_LE(std::abs(all.positions[k].y - p.y), 0.6e-4);
    EXPECT_EQ(all.timestamps[k], p.timestamp) << k;
  }
}

TEST(ScanWriter, DefaultSpillThresholdIsSixMillionPoints) {
  EXPECT_EQ(Korveth::Nexmora::ImportExport::QvScanBuilder::kDefaultSpillThreshold, uint64_t(6) << 20);
  qvtest::ScratchDir dir;
  QvSExporter<BasicOctreeImportPoint> e{(dir / "a.qvs").wstring()};
  BasicOctreeImportPoint p;
  EXPECT_TRUE(e.writePoint(p));
  EXPECT_FALSE(e.isSpilled());
  e.setSpillThreshold(1);
  EXPECT_TRUE(e.writePoint(p));
  EXPECT_TRUE(e.isSpilled());
}

// A write cancelled before it starts or while it runs (in memory or out of
// core) fails and leaves no file; an existing target stays as it was.
TEST(ScanWriter, CancelledWritesLeaveNoFile) {
  qvtest::ScratchDir dir;
  const auto points = clusteredPoints(200000, 4);
  const auto target = dir / "cancel.qvs";
  std::ofstream(target) << "old content";
  for (uint64_t threshold : {UINT64_MAX, uint64_t(5000)}) {
    for (int when : {-1, 0, 30}) {  // before the write, at its first report, at 30 %
      SCOPED_TRACE(::testing::Message() << "threshold " << threshold << " when " << when);
      std::atomic<bool> cancel{when < 0};
      QvSExporter<ExtendedOctreeImportPoint> e{target.wstring()};
      configure(e, kExtended);
      e.setSpillThreshold(threshold);
      e.setCancelFlag(&cancel);
      int reports = 0;
      e.setProgressListener([&](uint8_t percent) {
        ++reports;
        if (when >= 0 && percent >= when) cancel = true;
      });
      ASSERT_TRUE(e.writePoints(points.data(), points.size()));
      EXPECT_FALSE(e.writeOutQVS());
      EXPECT_FALSE(e.ranOutOfMemory());
      EXPECT_EQ(filesIn(dir.path()), 1u);
      std::ifstream in(target);
      EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "old content");
    }
  }
}

// Octree edge cases (edgeCasePoints).
TEST(ScanWriter, OctreeEdgeCasesKeepEveryPointAndTheLevelRule) {
  qvtest::ScratchDir dir;
  const auto points = edgeCasePoints();
  const auto scan = dir / "edge.qvs";
  ASSERT_TRUE(writeScan(scan, points, kExtended, kId));
  QvsReader reader;
  ASSERT_EQ(reader.open(scan.wstring()), QV_SUCCESS);
  EXPECT_EQ(reader.elementSize(QvsColumn::Colour), 4u);
  EXPECT_EQ(reader.elementSize(QvsColumn::Intensity), 4u);
  size_t sharedCube = 0;
  for (size_t c = 0; c < reader.containerCount(); ++c) {
    EXPECT_LE(reader.container(c).pointCount, 65536u);
    EXPECT_LE(reader.container(c).edgeExponent, 32u);
    if (reader.container(c).edgeExponent == 0) sharedCube += reader.container(c).pointCount;
  }
  // The identical points (and four far-away points equal to them), split
  // over containers of one cube.
  EXPECT_EQ(sharedCube, 70004u);
  writeGivenPoints(dir / "given.bin", points);
  writeExpected(dir / "expected.json", kExtended, points.size(), "edge", "6a1f0b3c-2d4e-4f5a-8b6c-7d8e9f0a1b2c",
                "\"alpha\": true, \"intensity_float\": true");
  const auto check = runChecker(scan, dir / "expected.json", dir / "given.bin");
  EXPECT_EQ(check.status, 0) << check.output;
}

TEST(ScanWriter, HeaderSettingsAndALongCoordinateSystem) {
  qvtest::ScratchDir dir;
  std::wstring wkt = L"PROJCRS[\"Ünïcode test\",";
  while (wkt.size() < 6000) wkt += L"PARAMETER[\"x\",0.5],";
  wkt += L"]";
  for (const std::wstring& cs : {std::wstring(L"EPSG:25832"), wkt}) {
    const auto scan = dir / "settings.qvs";
    QvSExporter<BasicOctreeImportPoint> e{scan.wstring()};
    e.setIsTerrestrialScan(false);
    e.setCoordinateSystem(QvString(cs));
    e.setHasClassification(true);
    e.setHasSegments(4);
    e.setPositionQuantum(0.001);
    e.setNodeName(QvString(L"Station \U0001F600 7"));
    e.setTransform({100.5, -20.25, 3.0}, {0.5, -0.25, 1.5});
    e.setProvider(7);
    e.setStructured(true);
    e.setRangeImageSize(2000, 1000);
    e.setAngularExtent({-3.0, 3.0, -1.0, 1.25});
    std::vector<ExtendedOctreeImportPoint> given;
    for (int i = 0; i < 1000; ++i) {
      BasicOctreeImportPoint p;
      p.x = i * 0.01, p.y = -i * 0.02, p.z = 5.0;
      p.classification = static_cast<uint8_t>(i % 2 ? 2 : 200);
      p.segment = static_cast<uint16_t>(i % 4);
      ASSERT_TRUE(e.writePoint(p));
      ExtendedOctreeImportPoint x;
      static_cast<BasicOctreeImportPoint&>(x) = p;
      given.push_back(x);
    }
    ASSERT_TRUE(e.writeOutQVS());
    QvsReader reader;
    ASSERT_EQ(reader.open(scan.wstring()), QV_SUCCESS);
    const OctreeFileHeader& h = reader.header();
    EXPECT_EQ(reader.getCoordinateSystem(), cs);
    EXPECT_EQ(h.getLidar(), 1);
    EXPECT_EQ(h.getTranslation(), (QvVector3T<double>{100.5, -20.25, 3.0}));
    EXPECT_EQ(h.getRotation().z, 1.5);
    EXPECT_EQ(h.getStructured(), 1);
    EXPECT_EQ(h.getRangeImageHeight(), 1000);
    EXPECT_EQ(h.getAngle(3), 1.25);
    EXPECT_EQ(h.getProvider(), 7u);
    EXPECT_EQ(h.getSegmentCount(), 4);
    EXPECT_EQ(h.getPositionQuantum(), 0.001);
    EXPECT_EQ(h.getNodeName(), L"Station \U0001F600 7");
    EXPECT_TRUE(h.hasClass(2) && h.hasClass(200) && !h.hasClass(3));
    EXPECT_FALSE(h.getScanUuid().isNil());
    EXPECT_EQ(h.getIdentifier(), h.getScanUuid().toLegacyString());

    const AttributeSet a{"cls", false, false, false, true, true, false};
    std::string extra =
        "\"lidar\": 1, \"quantum\": 0.001, \"segment_count\": 4, \"translation\": [100.5, -20.25, 3.0], "
        "\"rotation\": [0.5, -0.25, 1.5], \"provider\": 7, \"structured\": 1, \"range_image\": [2000, 1000], "
        "\"angles\": [-3.0, 3.0, -1.0, 1.25], \"coordinate_system\": \"";
    for (wchar_t c : cs) {
      if (c < 0x80) {
        extra += (c == L'"') ? std::string("\\\"") : std::string(1, static_cast<char>(c));
      } else {
        char u[16];
        std::snprintf(u, sizeof u, "\\u%04x", static_cast<unsigned>(c));
        extra += u;
      }
    }
    extra += "\"";
    writeGivenPoints(dir / "given.bin", given);
    writeExpected(dir / "expected.json", a, given.size(), "Station \\ud83d\\ude00 7", h.getScanUuid().getString(),
                  extra);
    EXPECT_EQ(runChecker(scan, dir / "expected.json", dir / "given.bin").status, 0)
        << runChecker(scan, dir / "expected.json", dir / "given.bin").output;
  }
}

TEST(ScanWriter, EmptyAndSinglePointScans) {
  qvtest::ScratchDir dir;
  {
    QvSExporter<BasicOctreeImportPoint> e{(dir / "empty.qvs").wstring()};
    ASSERT_TRUE(e.writeOutQVS());
    EXPECT_EQ(std::filesystem::file_size(dir / "empty.qvs"), 98606u);
    QvsReader reader;
    EXPECT_EQ(reader.open((dir / "empty.qvs").wstring()), QV_SUCCESS);
    EXPECT_EQ(reader.containerCount(), 0u);
    EXPECT_EQ(reader.header().getBoundingBox(), Korveth::Nexmora::Foundation::QvBox());
    EXPECT_GT(reader.header().getIntensityMin(), reader.header().getIntensityMax());
  }
  {
    QvSExporter<BasicOctreeImportPoint> e{(dir / "one.qvs").wstring()};
    e.setHasRGB(true);
    BasicOctreeImportPoint p;
    p.x = -3.25, p.y = 1e5, p.z = 0.0;
    p.rgba[0] = 9;
    ASSERT_TRUE(e.writePoint(p));
    ASSERT_TRUE(e.writeOutQVS());
    QvsReader reader;
    ASSERT_EQ(reader.open((dir / "one.qvs").wstring()), QV_SUCCESS);
    ASSERT_EQ(reader.containerCount(), 1u);
    const QvsPointBlock all = readAll(reader);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all.positions[0].x, -3.25);
    EXPECT_EQ(all.positions[0].y, 1e5);
    EXPECT_EQ(all.colours[0][0], 9);
    EXPECT_EQ(reader.header().getBoundingBox().min, all.positions[0]);
  }
}

std::vector<QvIOStatus> g_reports;
void record(const QvIOStatus& s) { g_reports.push_back(s); }

TEST(ScanWriter, ProgressComesInOneEntryAndEndsFinished) {
  qvtest::ScratchDir dir;
  g_reports.clear();
  QvSExporter<BasicOctreeImportPoint> e{(dir / "progress.qvs").wstring()};
  for (const auto& p : clusteredPoints(300000, 2)) ASSERT_TRUE(e.writePoint(p));
  ASSERT_TRUE(e.writeOutQVS(&record));
  ASSERT_GE(g_reports.size(), 2u);
  uint8_t last = 0;
  for (const QvIOStatus& s : g_reports) {
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s.getAllProgress()[0].name, QvString(L"progress"));
    EXPECT_GE(s.getTotalProgress(), last);
    last = s.getTotalProgress();
  }
  EXPECT_EQ(g_reports.back().getTotalProgress(), 100);
  EXPECT_EQ(g_reports.back().getIOState(), QvIOStatus::STATE_FINISHED);
  EXPECT_EQ(g_reports.front().getIOState(), QvIOStatus::STATE_RUNNING);
}

TEST(ScanWriter, NonFinitePositionsAreRefusedAndNotKept) {
  qvtest::ScratchDir dir;
  QvSExporter<BasicOctreeImportPoint> e{(dir / "nan.qvs").wstring()};
  BasicOctreeImportPoint p;
  EXPECT_TRUE(e.writePoint(p));
  p.y = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(e.writePoint(p));
  p.y = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(e.writePoint(p));
  EXPECT_EQ(e.getPointCount(), 1u);
  ASSERT_TRUE(e.writeOutQVS());
  // One write per writer: its points are gone after it.
  EXPECT_FALSE(e.writePoint(BasicOctreeImportPoint()));
  EXPECT_FALSE(e.writeOutQVS());
  QvsReader reader;
  EXPECT_EQ(reader.open((dir / "nan.qvs").wstring()), QV_SUCCESS);
}

// A non-finite intensity keeps its point and is stored as the lowest finite
// intensity of the scan, or 0 when no point has one; the finite values still
// fit the 16-bit column.
TEST(ScanWriter, NonFiniteIntensitiesAreStoredAsTheLowestFiniteOne) {
  qvtest::ScratchDir dir;
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::vector<float> given, stored;
    bool u16;
  };
  const Case cases[] = {
      // 10 to 65,545: every whole value has its own 16-bit code.
      {"mixed",
       {12.0f, nan, 40.0f, inf, -inf, 10.0f, 65545.0f},
       {12.0f, 10.0f, 40.0f, 10.0f, 10.0f, 10.0f, 65545.0f},
       true},
      {"none finite", {nan, inf, -inf}, {0.0f, 0.0f, 0.0f}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / (std::string(c.name) + ".qvs");
    {
      QvSExporter<BasicOctreeImportPoint> e{path.wstring()};
      e.setHasIntensity(true);
      for (size_t i = 0; i < c.given.size(); ++i) {
        BasicOctreeImportPoint p;
        p.x = double(i);  // the point's index, to match it after the container order
        p.intensity = c.given[i];
        ASSERT_TRUE(e.writePoint(p));
      }
      ASSERT_TRUE(e.writeOutQVS());
    }
    QvsReader reader;
    ASSERT_EQ(reader.open(path.wstring()), QV_SUCCESS);
    EXPECT_EQ((reader.getAttributeBits() & Korveth::Nexmora::Engine::QVS_ATTR_INTENSITY_FLOAT) == 0, c.u16);
    const QvsPointBlock all = readAll(reader);
    ASSERT_EQ(all.size(), c.given.size());
    for (size_t k = 0; k < all.size(); ++k) {
      const size_t i = size_t(std::lround(all.positions[k].x));
      ASSERT_LT(i, c.stored.size());
      EXPECT_EQ(all.intensities[k], c.stored[i]) << i;
    }
  }
}

// Every failure answers false and leaves the folder as it was.
TEST(ScanWriter, FailedWritesLeaveNoFile) {
  qvtest::ScratchDir dir;
  const auto points = clusteredPoints(200000, 9);
  // A folder that does not exist.
  EXPECT_FALSE(writeScan(dir / "missing" / "a.qvs", points, kAll, kId));
  // The same, with the spill file needed first.
  EXPECT_FALSE(writeScan(dir / "missing" / "a.qvs", points, kAll, kId, 10));
  EXPECT_EQ(filesIn(dir.path()), 0u);

  // A quantum that cannot be used, and an extent beyond 2^53 steps.
  {
    QvSExporter<BasicOctreeImportPoint> e{(dir / "q.qvs").wstring()};
    e.setPositionQuantum(0.0);
    EXPECT_TRUE(e.writePoint(BasicOctreeImportPoint()));
    EXPECT_FALSE(e.writeOutQVS());
  }
  {
    QvSExporter<BasicOctreeImportPoint> e{(dir / "wide.qvs").wstring()};
    BasicOctreeImportPoint p;
    EXPECT_TRUE(e.writePoint(p));
    p.x = 1e13;
    EXPECT_TRUE(e.writePoint(p));
    EXPECT_FALSE(e.writeOutQVS());
  }
  EXPECT_EQ(filesIn(dir.path()), 0u);

  // The disk filling up (a file-size limit) while writing the scan or the
  // spill file; an existing target stays as it was.
  const auto target = dir / "full.qvs";
  std::ofstream(target) << "old content";
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto previous = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 1 << 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool inMemory = writeScan(target, points, kAll, kId);
  const bool spilled = writeScan(target, points, kAll, kId, 1000);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, previous);
  EXPECT_FALSE(inMemory);
  EXPECT_FALSE(spilled);
  EXPECT_EQ(filesIn(dir.path()), 1u);
  std::ifstream in(target);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "old content");

  // Success replaces the target.
  EXPECT_TRUE(writeScan(target, points, kAll, kId));
  EXPECT_EQ(filesIn(dir.path()), 1u);
  QvsReader reader;
  EXPECT_EQ(reader.open(target.wstring()), QV_SUCCESS);
}

TEST(ScanWriter, SegmentsCanBeOnWithACountOfZero) {
  qvtest::ScratchDir dir;
  QvSExporter<BasicOctreeImportPoint> e{(dir / "seg.qvs").wstring()};
  e.setHasSegments(true, 0);  // 65,536 segments in 16 bits
  BasicOctreeImportPoint p;
  p.segment = 65535;
  EXPECT_TRUE(e.writePoint(p));
  ASSERT_TRUE(e.writeOutQVS());
  QvsReader reader;
  ASSERT_EQ(reader.open((dir / "seg.qvs").wstring()), QV_SUCCESS);
  ASSERT_TRUE(reader.hasSegments());
  EXPECT_EQ(readAll(reader).segments, std::vector<uint16_t>{65535});
}

TEST(ScanWriter, AttributeSwitchesAfterTheFirstPointAreIgnored) {
  qvtest::ScratchDir dir;
  QvSExporter<BasicOctreeImportPoint> e{(dir / "late.qvs").wstring()};
  e.setHasTimestamps(true);  // a basic point has none
  EXPECT_TRUE(e.writePoint(BasicOctreeImportPoint()));
  e.setHasRGB(true);
  ASSERT_TRUE(e.writeOutQVS());
  QvsReader reader;
  ASSERT_EQ(reader.open((dir / "late.qvs").wstring()), QV_SUCCESS);
  EXPECT_EQ(reader.getAttributeBits(), 0u);
}

}  // namespace
