// LAZ decoding checked against the uncompressed twins of the sample files,
// byte for byte, and against files assembled from the samples' chunks
// (several chunks, fixed and variable sizes, with and without a chunk
// table), read in order and by seeking.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "LazTestSupport.h"
#include "support/TestData.h"

using namespace Korveth::Nexmora::Laszip;
using laztest::Bytes;

namespace {

std::string sample(const char* name) { return (qvtest::testDataDir() / name).string(); }

// Reads every point; fails the test on the first read error.
std::vector<Bytes> readAll(LasReader& reader) {
  std::vector<Bytes> out;
  for (uint64_t i = 0; i < reader.pointCount(); ++i) {
    const uint8_t* record = nullptr;
    if (!reader.readRecord(record)) {
      ADD_FAILURE() << "point " << i << ": " << reader.error();
      break;
    }
    out.emplace_back(record, record + reader.recordLength());
  }
  return out;
}

void expectSameRecords(const std::vector<Bytes>& got, const std::vector<Bytes>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << what << ": point " << i << " differs";
}

// Seeks to each index of a table (both directions) and to runs across the
// chunk boundaries, comparing with the records read in order.
void expectSeeksAgree(LasReader& reader, const std::vector<Bytes>& want, const std::vector<uint64_t>& chunkFirsts,
                      const std::string& what) {
  uint64_t n = want.size();
  std::vector<uint64_t> indices = {0, 1, n / 2, n - 2, n - 1};
  for (uint64_t first : chunkFirsts)
    for (int64_t d : {-2, -1, 0, 1, 2}) {
      int64_t i = static_cast<int64_t>(first) + d;
      if (i >= 0 && static_cast<uint64_t>(i) < n) indices.push_back(static_cast<uint64_t>(i));
    }
  std::vector<uint64_t> order = indices;
  std::reverse(order.begin(), order.end());
  order.insert(order.end(), indices.begin(), indices.end());
  for (uint64_t index : order) {
    ASSERT_TRUE(reader.seek(index)) << what << ": seek " << index << ": " << reader.error();
    // A few points on from there, across a chunk boundary where there is one.
    for (uint64_t k = index; k < std::min(n, index + 3); ++k) {
      const uint8_t* record = nullptr;
      ASSERT_TRUE(reader.readRecord(record))
          << what << ": after seek " << index << ", point " << k << ": " << reader.error();
      ASSERT_EQ(Bytes(record, record + reader.recordLength()), want[k])
          << what << ": point " << k << " after seek " << index;
    }
  }
}

}  // namespace

TEST(LazDecode, SamplesDecodeByteIdenticalToTheirLasTwins) {
  QV_REQUIRE_TESTDATA();
  const char* pairs[][2] = {
      {"simple.laz", "simple.las"}, {"point10.las.laz", "point10.las"}, {"1_4_w_evlr.laz", "1_4_w_evlr.las"}};
  for (auto& pair : pairs) {
    laztest::RawLas twin = laztest::rawRecords(qvtest::testDataDir() / pair[1]);
    LasReader reader;
    ASSERT_TRUE(reader.open(sample(pair[0]).c_str())) << pair[0] << ": " << reader.error();
    EXPECT_TRUE(reader.isCompressed());
    EXPECT_EQ(reader.recordLength(), twin.recordLength);
    ASSERT_EQ(reader.pointCount(), twin.count) << pair[0];
    expectSameRecords(readAll(reader), twin.records, pair[0]);
    // Past the last point: a failure with a message, not a record.
    const uint8_t* record = nullptr;
    EXPECT_FALSE(reader.readRecord(record));
    EXPECT_FALSE(reader.error().empty());
  }
}

TEST(LazDecode, PointTimeSampleHoldsThePoint10PointsWithTimes) {
  QV_REQUIRE_TESTDATA();
  laztest::RawLas point10 = laztest::rawRecords(qvtest::testDataDir() / "point10.las");
  LasReader reader;
  ASSERT_TRUE(reader.open(sample("point-time.las.laz").c_str())) << reader.error();
  ASSERT_EQ(reader.pointFormat(), 1u);
  std::vector<Bytes> got = readAll(reader);
  ASSERT_EQ(got.size(), point10.records.size());
  double previous = 0;
  int increasing = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_TRUE(std::equal(point10.records[i].begin(), point10.records[i].end(), got[i].begin())) << "point " << i;
    double t;
    std::memcpy(&t, got[i].data() + 20, 8);
    ASSERT_TRUE(t > 245000 && t < 250000) << "point " << i << " time " << t;
    increasing += t >= previous;
    previous = t;
  }
  EXPECT_GT(increasing, 1000);  // a scan's times run forward
}

TEST(LazDecode, AppendBugDecodesAllPointsInsideItsBounds) {
  QV_REQUIRE_TESTDATA();
  LasReader reader;
  ASSERT_TRUE(reader.open(sample("append-bug.laz").c_str())) << reader.error();
  const laszip_header_struct& h = reader.header();
  ASSERT_EQ(reader.pointFormat(), 8u);
  ASSERT_EQ(reader.recordLength(), 41u);
  ASSERT_EQ(reader.pointCount(), 37805u);
  std::vector<Bytes> got = readAll(reader);
  ASSERT_EQ(got.size(), 37805u);
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  const double scale[3] = {h.x_scale_factor, h.y_scale_factor, h.z_scale_factor};
  const double offset[3] = {h.x_offset, h.y_offset, h.z_offset};
  const double minB[3] = {h.min_x, h.min_y, h.min_z}, maxB[3] = {h.max_x, h.max_y, h.max_z};
  for (size_t i = 0; i < got.size(); ++i) {
    for (int a = 0; a < 3; ++a) {
      double v = laztest::getAt<int32_t>(got[i], 4 * a) * scale[a] + offset[a];
      ASSERT_GE(v, minB[a] - scale[a] / 2) << "point " << i << " axis " << a;
      ASSERT_LE(v, maxB[a] + scale[a] / 2) << "point " << i << " axis " << a;
      lo[a] = std::min(lo[a], v);
      hi[a] = std::max(hi[a], v);
    }
    uint32_t returnNumber = got[i][14] & 15, returns = got[i][14] >> 4;
    ASSERT_TRUE(returnNumber >= 1 && returnNumber <= returns) << "point " << i;
  }
  // The points span the box the header states.
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(lo[a], minB[a], scale[a]);
    EXPECT_NEAR(hi[a], maxB[a], scale[a]);
  }
}

namespace {

struct AssembledCase {
  std::string name;
  laztest::AssembledLaz laz;
  std::vector<Bytes> expected;
  bool withTable;
};

// Expected records: the first counts[i] records of the sample, chunk by chunk.
std::vector<Bytes> repeatRecords(const std::vector<Bytes>& records, const std::vector<uint32_t>& counts) {
  std::vector<Bytes> out;
  for (uint32_t c : counts) out.insert(out.end(), records.begin(), records.begin() + c);
  return out;
}

std::vector<AssembledCase> assembledCases() {
  std::vector<AssembledCase> cases;
  Bytes point10 = qvtest::readFileBytes(qvtest::testDataDir() / "point10.las.laz");
  Bytes simple = qvtest::readFileBytes(qvtest::testDataDir() / "simple.laz");
  Bytes evlr = qvtest::readFileBytes(qvtest::testDataDir() / "1_4_w_evlr.laz");
  std::vector<Bytes> p10 = laztest::rawRecords(qvtest::testDataDir() / "point10.las").records;
  std::vector<Bytes> simpleRecords = laztest::rawRecords(qvtest::testDataDir() / "simple.las").records;
  std::vector<Bytes> p14 = laztest::rawRecords(qvtest::testDataDir() / "1_4_w_evlr.las").records;

  for (bool table : {true, false}) {
    std::string suffix = table ? "" : ", no chunk table";
    // Point-wise, fixed chunks of 1065: three full chunks.
    cases.push_back({"point-wise fixed" + suffix, laztest::assembleLaz(point10, 3, 1065, {}, 3 * 1065, table),
                     repeatRecords(p10, {1065, 1065, 1065}), table});
    // Point-wise, fixed chunks, the header's count ending inside the third.
    cases.push_back({"point-wise fixed, short last chunk" + suffix,
                     laztest::assembleLaz(point10, 3, 1065, {}, 2 * 1065 + 300, table),
                     repeatRecords(p10, {1065, 1065, 300}), table});
    // Layered, fixed chunks of 1000.
    cases.push_back({"layered fixed" + suffix, laztest::assembleLaz(evlr, 3, 1000, {}, 3000, table),
                     repeatRecords(p14, {1000, 1000, 1000}), table});
    // Layered, variable chunks: the second chunk says it holds 400 points.
    laztest::AssembledLaz variable = laztest::assembleLaz(evlr, 3, UINT32_MAX, {1000, 400, 1000}, 2400, table);
    laztest::putAt<uint32_t>(variable.file, variable.chunkStarts[1] + 30, 400);
    cases.push_back({"layered variable" + suffix, variable, repeatRecords(p14, {1000, 400, 1000}), table});
  }
  // Point-wise variable chunks (they need the table).
  cases.push_back({"point-wise variable", laztest::assembleLaz(point10, 3, UINT32_MAX, {1065, 500, 1065}, 2630, true),
                   repeatRecords(p10, {1065, 500, 1065}), true});
  // Format 3 (time and colour) in two chunks.
  cases.push_back({"point-wise fixed, format 3", laztest::assembleLaz(simple, 2, 1065, {}, 2130, true),
                   repeatRecords(simpleRecords, {1065, 1065}), true});
  return cases;
}

}  // namespace

TEST(LazDecode, AssembledMultiChunkFilesReadInOrderAndBySeeking) {
  QV_REQUIRE_TESTDATA();
  qvtest::ScratchDir dir;
  for (AssembledCase& c : assembledCases()) {
    SCOPED_TRACE(c.name);
    std::string path = (dir / "assembled.laz").string();
    qvtest::writeFile(path, c.laz.file);
    LasReader reader;
    ASSERT_TRUE(reader.open(path.c_str())) << reader.error();
    ASSERT_EQ(reader.pointCount(), c.expected.size());
    EXPECT_EQ(reader.warning().empty(), c.withTable) << reader.warning();
    expectSameRecords(readAll(reader), c.expected, c.name);
    const uint8_t* record = nullptr;
    EXPECT_FALSE(reader.readRecord(record));

    // Seeking in a fresh reader (which must find chunks it has not seen) and
    // in the one that has read everything.
    LasReader fresh;
    ASSERT_TRUE(fresh.open(path.c_str())) << fresh.error();
    uint64_t last = c.expected.size() - 1;
    ASSERT_TRUE(fresh.seek(last)) << fresh.error();
    ASSERT_TRUE(fresh.readRecord(record)) << fresh.error();
    EXPECT_EQ(Bytes(record, record + fresh.recordLength()), c.expected[last]);
    expectSeeksAgree(fresh, c.expected, c.laz.chunkFirsts, c.name);
    expectSeeksAgree(reader, c.expected, c.laz.chunkFirsts, c.name);
  }
}

// The layered files without a LAS twin (format 6 of many chunks, colour,
// NIR and extra bytes: the dense benchmark files and append-bug.laz),
// against the FNV-1a digest of their records as the reader decoded them
// before its layered decoding was reworked, every record checked against
// the file's bounds on the way. The dense files are optional test data.
TEST(LazDecode, LayeredFilesWithoutTwinsDecodeToTheirKnownRecords) {
  QV_REQUIRE_TESTDATA();
  struct Case {
    const char* name;
    uint64_t points;
    uint64_t digest;
  } cases[] = {{"append-bug.laz", 37805, 0x3f7150bfb85f3a9bull},
               {"bench/dense-f6.laz", 1000000, 0x2b8390a72c00ce9full},
               {"bench/dense-f7.laz", 1000000, 0xeb6ccbaaae4f2decull},
               {"bench/dense-f8.laz", 1000000, 0xbb0d66c52fb454efull}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!std::filesystem::exists(qvtest::testDataDir() / c.name)) continue;
    LasReader reader;
    ASSERT_TRUE(reader.open(sample(c.name).c_str())) << reader.error();
    ASSERT_EQ(reader.pointCount(), c.points);
    const laszip_header_struct& h = reader.header();
    auto digestFrom = [&](uint64_t first) {
      uint64_t digest = 0xcbf29ce484222325ull;
      for (uint64_t i = first; i < c.points; ++i) {
        const uint8_t* record = nullptr;
        if (!reader.readRecord(record)) {
          ADD_FAILURE() << "point " << i << ": " << reader.error();
          return uint64_t(0);
        }
        int32_t xyz[3];
        std::memcpy(xyz, record, sizeof xyz);
        const double x = xyz[0] * h.x_scale_factor + h.x_offset, y = xyz[1] * h.y_scale_factor + h.y_offset,
                     z = xyz[2] * h.z_scale_factor + h.z_offset;
        if (!(x >= h.min_x - 1e-6 && x <= h.max_x + 1e-6 && y >= h.min_y - 1e-6 && y <= h.max_y + 1e-6 &&
              z >= h.min_z - 1e-6 && z <= h.max_z + 1e-6)) {
          ADD_FAILURE() << "point " << i << " lies outside the header's bounds";
          return uint64_t(0);
        }
        for (uint32_t k = 0; k < reader.recordLength(); ++k) digest = (digest ^ record[k]) * 0x100000001b3ull;
      }
      return digest;
    };
    EXPECT_EQ(digestFrom(0), c.digest);
  }
}

TEST(LazDecode, SeekingInTheSamplesMatchesReadingInOrder) {
  QV_REQUIRE_TESTDATA();
  for (const char* name : {"simple.laz", "point10.las.laz", "1_4_w_evlr.laz", "append-bug.laz", "simple.las",
                           "1_4_w_evlr.las", "autzen-bmx-2010.las"}) {
    SCOPED_TRACE(name);
    LasReader reader;
    ASSERT_TRUE(reader.open(sample(name).c_str())) << reader.error();
    std::vector<Bytes> all = readAll(reader);
    ASSERT_EQ(all.size(), reader.pointCount());
    expectSeeksAgree(reader, all, {0, 17, 1000}, name);
    EXPECT_FALSE(reader.seek(reader.pointCount()));
    EXPECT_FALSE(reader.error().empty());
  }
}

// The chunk table's first points, through the C interface: what a reader
// split among several handles seeks to. Each handle that seeks to one reads
// the file's points from there on.
TEST(LazDecode, ChunkStartsComeFromTheChunkTable) {
  QV_REQUIRE_TESTDATA();
  qvtest::ScratchDir dir;
  auto chunkStarts = [](laszip_POINTER h) {
    const laszip_U64* starts = nullptr;
    laszip_U64 count = 99;
    EXPECT_EQ(laszip_get_chunk_point_starts(h, &starts, &count), 0);
    return count == 0 ? std::vector<uint64_t>{} : std::vector<uint64_t>(starts, starts + count);
  };
  for (AssembledCase& c : assembledCases()) {
    SCOPED_TRACE(c.name);
    std::string path = (dir / "assembled.laz").string();
    qvtest::writeFile(path, c.laz.file);
    laszip_POINTER h = nullptr;
    ASSERT_EQ(laszip_create(&h), 0);
    ASSERT_EQ(laszip_open_reader(h, path.c_str(), nullptr), 0);
    const std::vector<uint64_t> starts = chunkStarts(h);
    if (!c.withTable) {
      EXPECT_TRUE(starts.empty());
    } else {
      EXPECT_EQ(starts, c.laz.chunkFirsts);
      // From each start backwards, so that no seek continues a chunk already entered.
      laszip_point_struct* point = nullptr;
      ASSERT_EQ(laszip_get_point_pointer(h, &point), 0);
      for (size_t k = starts.size(); k-- > 0;) {
        ASSERT_EQ(laszip_seek_point(h, static_cast<laszip_I64>(starts[k])), 0);
        ASSERT_EQ(laszip_read_point(h), 0);
        const Bytes& want = c.expected[starts[k]];
        EXPECT_EQ(point->X, laztest::getAt<int32_t>(want, 0)) << "chunk " << k;
        EXPECT_EQ(point->Y, laztest::getAt<int32_t>(want, 4)) << "chunk " << k;
      }
    }
    laszip_close_reader(h);
    // No file open: a failure, not an empty table.
    const laszip_U64* none = nullptr;
    laszip_U64 count = 0;
    EXPECT_NE(laszip_get_chunk_point_starts(h, &none, &count), 0);
    laszip_destroy(h);
  }
  // A LAS file has no chunks to list; a LAZ file of one chunk lists that one.
  laszip_POINTER h = nullptr;
  ASSERT_EQ(laszip_create(&h), 0);
  ASSERT_EQ(laszip_open_reader(h, sample("simple.las").c_str(), nullptr), 0);
  EXPECT_TRUE(chunkStarts(h).empty());
  laszip_close_reader(h);
  ASSERT_EQ(laszip_open_reader(h, sample("simple.laz").c_str(), nullptr), 0);
  EXPECT_EQ(chunkStarts(h), std::vector<uint64_t>{0});
  laszip_destroy(h);
}
