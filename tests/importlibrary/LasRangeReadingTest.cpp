// Reading a LAS or LAZ file in ranges: the ranges cover the file in order,
// LAZ ranges begin at chunks of the chunk table, and the points of the
// ranges read one after another are exactly those of one reader reading the
// whole file, with the same attribute bits.
#include <gtest/gtest.h>

#include <filesystem>

#include "importlibrary/LASDataSource.h"
#include "LasTestSupport.h"
#include "platform/common/QvScanMetaData.h"
#include "platform/laszip/LazTestSupport.h"

using namespace Korveth::Nexmora::ImportExport;
using Korveth::Nexmora::Foundation::IQvUserDataSource;
using Korveth::Nexmora::Foundation::QvScanMetaData;
using qvtest::SmallLasFile;
using qvtest::SmallLasPoint;
using Range = IQvUserDataSource::ReadRange;

namespace {

// The ranges cover [0, count) in order, without gaps.
void expectCover(const std::vector<Range>& ranges, uint64_t count) {
  uint64_t at = 0;
  for (const Range& r : ranges) {
    EXPECT_EQ(r.begin, at);
    EXPECT_LT(r.begin, r.end);
    at = r.end;
  }
  EXPECT_EQ(at, count);
}

// Reads the file through its ranges and through one serial source side by
// side (no copy of the points is kept) and compares every answer; answers
// how many points were compared.
uint64_t expectRangesReadLikeOneReader(const std::filesystem::path& path, unsigned maxRanges,
                                       const std::vector<Range>& ranges) {
  LASDataSource serial(path.wstring());
  EXPECT_TRUE(serial.open());
  LASDataSource splitter(path.wstring());
  EXPECT_TRUE(splitter.open());
  EXPECT_EQ(splitter.getReadRanges(maxRanges), ranges);
  uint8_t capabilities = 0;
  uint64_t compared = 0;
  for (const Range& range : ranges) {
    std::unique_ptr<IQvUserDataSource> part = splitter.openRange(range);
    if (part == nullptr) {
      ADD_FAILURE() << "range " << range.begin << ".." << range.end << " does not open";
      return compared;
    }
    EXPECT_EQ(part->getNumPoints(), range.end - range.begin);
    EXPECT_EQ(part->getProgress(), 0.0);
    while (part->readNextPoint()) {
      if (!serial.readNextPoint()) {
        ADD_FAILURE() << "the ranges give more points than the file: " << compared;
        return compared;
      }
      const lastest::SourcePoint a = lastest::pointOf(serial);
      const lastest::SourcePoint b = lastest::pointOf(*part);
      if (!(a == b)) {
        ADD_FAILURE() << "point " << compared << ": serial " << a << ", range " << b;
        return compared;
      }
      ++compared;
    }
    EXPECT_LE(part->getProgress(), 1.0);
    capabilities |= part->getScanMetaData()->capabilities;
    part->close();
  }
  EXPECT_FALSE(serial.readNextPoint()) << "the ranges give fewer points than the file: " << compared;
  EXPECT_EQ(capabilities, serial.getScanMetaData()->capabilities);
  return compared;
}

TEST(LasRangeReading, SamplesReadInRangesLikeOneReader) {
  QV_REQUIRE_TESTDATA();
  // All of these fit one LAZ chunk or are too small to be worth splitting:
  // no ranges, they are read in one piece.
  for (const char* name : {"simple.las", "simple.laz", "point10.las", "point10.las.laz", "point-time.las.laz",
                           "1_4_w_evlr.las", "1_4_w_evlr.laz", "autzen-bmx-2010.las", "append-bug.laz"}) {
    LASDataSource source(lastest::sample(name).wstring());
    ASSERT_TRUE(source.open()) << name;
    EXPECT_TRUE(source.getReadRanges(16).empty()) << name;
  }
}

TEST(LasRangeReading, DenseLazFileReadsInChunkRangesLikeOneReader) {
  QV_REQUIRE_TESTDATA();
  const auto path = qvtest::testDataDir() / "bench" / "dense-f3.laz";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path;
  LASDataSource source(path.wstring());
  ASSERT_TRUE(source.open());
  const uint64_t count = source.getNumPoints();
  ASSERT_EQ(count, 4000000u);
  // 80 chunks of 50,000 points: 8 ranges of 10 chunks, or one per chunk.
  for (unsigned maxRanges : {8u, 200u}) {
    SCOPED_TRACE(maxRanges);
    const auto ranges = source.getReadRanges(maxRanges);
    ASSERT_EQ(ranges.size(), std::min(maxRanges, 80u));
    expectCover(ranges, count);
    for (const Range& r : ranges) EXPECT_EQ(r.begin % 50000, 0u);
    if (maxRanges == 8) EXPECT_EQ(expectRangesReadLikeOneReader(path, maxRanges, ranges), count);
  }
  // Only a chunk start can begin a range of a LAZ file.
  EXPECT_EQ(source.openRange({50001, 100000}), nullptr);
  EXPECT_EQ(source.openRange({0, count + 1}), nullptr);
  EXPECT_EQ(source.openRange({100, 100}), nullptr);
}

// Files of several chunks assembled from the samples' chunks: with a chunk
// table they split at its chunks; without one they are read in one piece.
TEST(LasRangeReading, AssembledLazFilesSplitAtTheirChunks) {
  QV_REQUIRE_TESTDATA();
  qvtest::ScratchDir dir;
  struct Case {
    const char* sample;
    uint32_t chunks;
    uint32_t chunkSize;
    std::vector<uint32_t> counts;  // variable chunks
    uint64_t points;
  };
  const Case cases[] = {
      {"simple.laz", 5, 1065, {}, 5 * 1065},             // point-wise, colour and time
      {"point10.las.laz", 4, 1065, {}, 3 * 1065 + 200},  // the last chunk cut by the header's count
      {"1_4_w_evlr.laz", 3, 1000, {}, 3000},             // layered
      {"1_4_w_evlr.laz", 3, UINT32_MAX, {1000, 1000, 1000}, 3000},
  };
  for (const Case& c : cases) {
    for (bool table : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.sample << " in " << c.chunks << " chunks, table " << table);
      const auto sample = qvtest::readFileBytes(lastest::sample(c.sample));
      const auto laz = laztest::assembleLaz(sample, c.chunks, c.chunkSize, c.counts, c.points, table);
      const auto path = dir / "assembled.laz";
      qvtest::writeFile(path, laz.file);
      LASDataSource source(path.wstring());
      ASSERT_TRUE(source.open());
      const auto ranges = source.getReadRanges(8);
      if (!table) {
        EXPECT_TRUE(ranges.empty());
        continue;
      }
      ASSERT_EQ(ranges.size(), c.chunks);
      expectCover(ranges, c.points);
      for (size_t k = 0; k < ranges.size(); ++k) EXPECT_EQ(ranges[k].begin, laz.chunkFirsts[k]);
      EXPECT_EQ(expectRangesReadLikeOneReader(path, 8, ranges), c.points);
      // Fewer ranges than chunks: whole chunks each.
      const auto two = source.getReadRanges(2);
      ASSERT_EQ(two.size(), 2u);
      expectCover(two, c.points);
      EXPECT_NE(std::find(laz.chunkFirsts.begin(), laz.chunkFirsts.end(), two[1].begin), laz.chunkFirsts.end());
      EXPECT_EQ(expectRangesReadLikeOneReader(path, 2, two), c.points);
    }
  }
}

// An uncompressed file splits into runs of points. Its colours shift from
// the file's first point with a component above 255 on, wherever the range
// boundaries fall.
TEST(LasRangeReading, UncompressedFileSplitsIntoRunsWithTheFilesColours) {
  qvtest::ScratchDir dir;
  constexpr size_t kPoints = 300000;
  struct Case {
    const char* name;
    size_t wideAt;  // kPoints: none
  };
  const Case cases[] = {{"wide early", 10}, {"wide in a later range", 200000}, {"8-bit colour", kPoints}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SmallLasPoint> points(kPoints);
    for (size_t i = 0; i < kPoints; ++i)
      points[i].at(int32_t(i), int32_t(i % 977), int32_t(i % 31)).withRgb(100, uint16_t(i % 256), 7);
    if (c.wideAt < kPoints) points[c.wideAt].withRgb(300, 2000, 65535);
    points.back().withClass(5);  // only the last range sees a class
    const auto path = lastest::writeLas(dir, "run.las", SmallLasFile(3, std::move(points)));
    LASDataSource source(path.wstring());
    ASSERT_TRUE(source.open());
    const auto ranges = source.getReadRanges(16);
    ASSERT_GE(ranges.size(), 4u);
    expectCover(ranges, kPoints);
    EXPECT_EQ(expectRangesReadLikeOneReader(path, 16, ranges), kPoints);
    // A range of any points opens, also one that was not offered.
    auto part = source.openRange({c.wideAt < kPoints ? c.wideAt + 1 : 5, kPoints});
    ASSERT_NE(part, nullptr);
    ASSERT_TRUE(part->readNextPoint());
    uint8_t r = 0, g = 0, b = 0;
    part->getColor(r, g, b);
    EXPECT_EQ(r, c.wideAt < kPoints ? 0 : 100);
  }
}

// A file whose header claims more points than it holds: the ranges end
// where the file does, as one reader does.
TEST(LasRangeReading, ShortFileEndsWhereOneReaderEnds) {
  qvtest::ScratchDir dir;
  std::vector<SmallLasPoint> points(200000);
  for (size_t i = 0; i < points.size(); ++i) points[i].at(int32_t(i), 0, 0).withIntensity(uint16_t(i));
  SmallLasFile f(1, std::move(points));
  f.legacyCount = 400000;
  const auto path = lastest::writeLas(dir, "short.las", f);
  LASDataSource source(path.wstring());
  ASSERT_TRUE(source.open());
  const auto ranges = source.getReadRanges(8);
  ASSERT_GE(ranges.size(), 2u);
  expectCover(ranges, 400000);
  EXPECT_EQ(expectRangesReadLikeOneReader(path, 8, ranges), 200000u);
}

}  // namespace
