// The two bunny samples: one scan of 30,571 points, stored as doubles and as
// 32-bit scaled integers (step 1e-6), each with a 1-bit invalid state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>

#include "E57TestSupport.h"

using namespace e57test;

namespace {

// Both files hold this many records, so it serves as the end of a whole read, and one more than it
// must be refused as a range end.
constexpr uint64_t kBunnyPoints = 30571;
// cartesianBounds as the samples' manifest gives them.
constexpr double kBounds[3][2] = {{-0.094689, 0.061009}, {0.040011, 0.187321}, {-0.061873, 0.058799}};

// The guid is the file's own, compared with the reader's getGuid(). The scan inside has another
// guid, which is the same in both samples.
struct Sample {
  const char* file;
  const char* guid;
};
const Sample kSamples[] = {{"bunnyDouble.e57", "{19AA90ED-145E-4B3B-922C-80BC00648844}"},
                           {"bunnyInt32.e57", "{991574D2-854C-4CEF-8CB8-D0132E4BCD0A}"}};

// Hands back whatever open gave and records a failure without stopping the test, so a caller must
// assert on the pointer before using it.
std::unique_ptr<E57Reader> openSample(const char* name) {
  E57Status status;
  auto reader = E57Reader::open((qvtest::testDataDir() / name).wstring(), status);
  EXPECT_EQ(status, E57Status::Ok) << name << ": " << describe(status);
  return reader;
}

// Compares exactly, with no tolerance, the four fields that the bunny scans carry. An ASSERT here
// leaves this helper but not the calling test.
void expectSameRecords(const E57PointBatch& a, const E57PointBatch& b) {
  ASSERT_EQ(a.count, b.count);
  EXPECT_EQ(a.cartesianX, b.cartesianX);
  EXPECT_EQ(a.cartesianY, b.cartesianY);
  EXPECT_EQ(a.cartesianZ, b.cartesianZ);
  EXPECT_EQ(a.cartesianInvalidState, b.cartesianInvalidState);
}

}  // namespace

// Ties the checksum down from three sides: known answers, a bitwise implementation that shares no
// code with the tested one, and the sums stored in real files.
TEST(E57Checksum, IsCrc32cAndPagesStoreItMostSignificantByteFirst) {
  QV_REQUIRE_TESTDATA();
  EXPECT_EQ(crc32c("123456789", 9), 0xE3069283u);
  EXPECT_EQ(crc32c("", 0), 0u);
  // The fixed seed gives the same noise on every run, so a failure can be repeated.
  std::mt19937 random(7);
  Bytes noise(5000);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
  // The lengths run from less than 8 bytes, through exactly 8 and odd tails, to the 1020 bytes
  // that a 1024-byte page protects.
  for (size_t size : {1u, 3u, 8u, 63u, 1020u, 4999u})
    EXPECT_EQ(crc32c(noise.data(), size), slowCrc32c(noise.data(), size));
  for (const Sample& s : kSamples) {
    const Bytes file = sample(s.file);
    // Whole pages are a precondition of the loop below, which reads up to byte at + 1023 without a
    // further check.
    ASSERT_EQ(file.size() % 1024, 0u);
    for (size_t at = 0; at < file.size(); at += 1024) {
      // The first stored byte is the highest: E3 06 92 83 reads as 0xE3069283.
      const uint32_t stored = (uint32_t{file[at + 1020]} << 24) | (uint32_t{file[at + 1021]} << 16) |
                              (uint32_t{file[at + 1022]} << 8) | file[at + 1023];
      ASSERT_EQ(crc32c(file.data() + at, 1020), stored) << s.file << " page " << at / 1024;
    }
  }
}

// Checks the description of the scan first, then the points against that description, and last the
// same records read from memory.
TEST(E57Samples, GiveTheirScanWithItsCountBoundsAndPoints) {
  QV_REQUIRE_TESTDATA();
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.file);
    auto reader = openSample(s.file);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->getGuid(), s.guid);
    EXPECT_EQ(reader->getFileSize(), sample(s.file).size());
    ASSERT_EQ(reader->getScans().size(), 1u);
    const E57ScanInfo& scan = reader->getScans()[0];
    EXPECT_EQ(scan.name, "bunny");
    EXPECT_EQ(scan.guid, "{9CA24C38-C93E-40E8-A366-F49977C7E3EB}");
    EXPECT_EQ(scan.recordCount, kBunnyPoints);
    EXPECT_EQ(scan.fields, kCartesian | kCartesianInvalidState);
    EXPECT_FALSE(scan.pose.present);
    EXPECT_FALSE(scan.isGridded());
    EXPECT_FALSE(scan.rangeBounds.present);
    for (int a = 0; a < 3; ++a) {
      EXPECT_TRUE(scan.cartesianBounds[a].present);
      EXPECT_NEAR(scan.cartesianBounds[a].minimum, kBounds[a][0], 1e-9);
      EXPECT_NEAR(scan.cartesianBounds[a].maximum, kBounds[a][1], 1e-9);
    }
    // The step is larger than the scan, so the read has to stop at the end of the range and not at
    // a full batch.
    Records all = readRecords(*reader, 0, 0, kBunnyPoints, 100000);
    ASSERT_EQ(all.status, E57Status::Ok) << describe(all.status);
    ASSERT_EQ(all.points.count, kBunnyPoints);
    const std::vector<double>* axes[3] = {&all.points.cartesianX, &all.points.cartesianY, &all.points.cartesianZ};
    for (int a = 0; a < 3; ++a) {
      const auto [lo, hi] = std::minmax_element(axes[a]->begin(), axes[a]->end());
      // Looser than the 1e-9 used for the described bounds, because points stored as integers are
      // rounded to a step of 1e-6 and may lie half a step off.
      EXPECT_NEAR(*lo, kBounds[a][0], 1e-6) << "axis " << a;
      EXPECT_NEAR(*hi, kBounds[a][1], 1e-6) << "axis " << a;
    }
    // Fields the scan does not have must leave their vectors empty, not filled with zeros.
    EXPECT_TRUE(all.points.sphericalRange.empty());
    EXPECT_TRUE(all.points.intensity.empty());
    EXPECT_EQ(std::count(all.points.cartesianInvalidState.begin(), all.points.cartesianInvalidState.end(), 0),
              static_cast<long>(kBunnyPoints));

    // The same from memory, in batches that straddle every packet boundary.
    const Bytes bytes = sample(s.file);
    E57Status status;
    auto inMemory = E57Reader::openMemory(bytes.data(), bytes.size(), status);
    ASSERT_TRUE(inMemory) << describe(status);
    // With a step of 2050 there are 14 full batches, 28700 records, and a last one of 1871; with a
    // step of 1 every record is a batch of its own.
    for (size_t step : {1u, 7u, 2048u, 2050u}) {
      Records again = readRecords(*inMemory, 0, 0, kBunnyPoints, step);
      EXPECT_EQ(again.status, E57Status::Ok);
      expectSameRecords(again.points, all.points);
    }
  }
}

TEST(E57Samples, BothEncodingsGiveTheSamePointsInTheSameOrder) {
  QV_REQUIRE_TESTDATA();
  auto doubles = openSample("bunnyDouble.e57");
  auto integers = openSample("bunnyInt32.e57");
  ASSERT_TRUE(doubles && integers);
  Records a = readRecords(*doubles, 0, 0, kBunnyPoints, 5000);
  Records b = readRecords(*integers, 0, 0, kBunnyPoints, 5000);
  // The loop below indexes both results up to kBunnyPoints, so both counts are asserted first.
  ASSERT_EQ(a.points.count, kBunnyPoints);
  ASSERT_EQ(b.points.count, kBunnyPoints);
  double worst = 0.0;
  for (size_t i = 0; i < kBunnyPoints; ++i) {
    worst = std::max({worst, std::abs(a.points.cartesianX[i] - b.points.cartesianX[i]),
                      std::abs(a.points.cartesianY[i] - b.points.cartesianY[i]),
                      std::abs(a.points.cartesianZ[i] - b.points.cartesianZ[i])});
  }
  // Rounding to the scaled integers' step of 1e-6 moves a value by half a step.
  EXPECT_LE(worst, 0.5e-6 + 1e-12);
  EXPECT_EQ(a.points.cartesianInvalidState, b.points.cartesianInvalidState);
  // The scaled integers are exactly multiples of the step.
  for (size_t i = 0; i < kBunnyPoints; i += 97) {
    // Coordinates stay below 0.2, so the quotient is below 200,000 and its rounding error is far
    // smaller than the 1e-6 allowed. The stride of 97 samples 316 points.
    const double steps = b.points.cartesianX[i] / 1e-6;
    EXPECT_NEAR(steps, std::round(steps), 1e-6);
  }
}

// Reads the scan once as the reference, then compares it with ranges chosen by the reader and with
// ranges chosen by hand.
TEST(E57Samples, SplitRangesGiveTheSameRecordsAsOneRead) {
  QV_REQUIRE_TESTDATA();
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.file);
    auto reader = openSample(s.file);
    ASSERT_TRUE(reader);
    Records whole = readRecords(*reader, 0, 0, kBunnyPoints, 4096);
    ASSERT_EQ(whole.status, E57Status::Ok);
    for (unsigned ranges : {1u, 2u, 3u, 5u, 64u}) {
      SCOPED_TRACE(ranges);
      E57Status status;
      // The result lists boundaries: range r runs from bounds[r] up to but not including bounds[r
      // + 1], so n ranges need n + 1 entries.
      const std::vector<uint64_t> bounds = reader->splitRecords(0, ranges, status);
      ASSERT_EQ(status, E57Status::Ok);
      ASSERT_GE(bounds.size(), 2u);
      // Fewer ranges than asked for are allowed, as when 64 are wanted from a scan of some 15
      // packets.
      EXPECT_LE(bounds.size(), ranges + 1);
      EXPECT_EQ(bounds.front(), 0u);
      EXPECT_EQ(bounds.back(), kBunnyPoints);
      EXPECT_TRUE(std::is_sorted(bounds.begin(), bounds.end()));
      // Together with the sort check, no two equal neighbours means the boundaries rise strictly,
      // so no range is empty.
      EXPECT_EQ(std::adjacent_find(bounds.begin(), bounds.end()), bounds.end());
      if (ranges > 1) EXPECT_GT(bounds.size(), 2u);  // the bunnies hold about 15 packets
      E57PointBatch joined;
      for (size_t r = 0; r + 1 < bounds.size(); ++r) {
        // The step differs from the 4096 of the whole read, so batches end at other records in the
        // two reads.
        Records part = readRecords(*reader, 0, bounds[r], bounds[r + 1], 1000);
        ASSERT_EQ(part.status, E57Status::Ok) << describe(part.status);
        joined.count += part.points.count;
        append(joined.cartesianX, part.points.cartesianX);
        append(joined.cartesianY, part.points.cartesianY);
        append(joined.cartesianZ, part.points.cartesianZ);
        append(joined.cartesianInvalidState, part.points.cartesianInvalidState);
      }
      expectSameRecords(joined, whole.points);
    }
    // A range may also start anywhere, inside a packet and inside a byte of
    // the 1-bit stream.
    for (auto [begin, end] : {std::pair<uint64_t, uint64_t>{1, 2},
                              {2047, 2053},
                              {12345, 20001},
                              {kBunnyPoints - 3, kBunnyPoints},
                              {500, 500}}) {
      // The range from 12345 starts at bit 1 of byte 1543 of a 1-bit stream (1543 * 8 = 12344).
      // The range {500, 500} is empty and must still end with Ok and no records.
      Records part = readRecords(*reader, 0, begin, end, 333);
      ASSERT_EQ(part.status, E57Status::Ok);
      ASSERT_EQ(part.points.count, end - begin);
      for (size_t i = 0; i < part.points.count; ++i) {
        ASSERT_EQ(part.points.cartesianX[i], whole.points.cartesianX[begin + i]);
        ASSERT_EQ(part.points.cartesianZ[i], whole.points.cartesianZ[begin + i]);
      }
    }
    E57Status status;
    // A range reaching one record past the end and a scan index past the single scan must both
    // give no record reader.
    EXPECT_FALSE(reader->openRecords(0, 10, kBunnyPoints + 1, status));
    EXPECT_FALSE(reader->openRecords(1, 0, 1, status));
  }
}

// One reader is shared by the threads, while each thread opens its own record reader inside
// readRecords.
TEST(E57Samples, RangesReadOnSeveralThreadsAtOnceGiveTheSameRecords) {
  QV_REQUIRE_TESTDATA();
  auto reader = openSample("bunnyInt32.e57");
  ASSERT_TRUE(reader);
  Records whole = readRecords(*reader, 0, 0, kBunnyPoints, 4096);
  E57Status status;
  const std::vector<uint64_t> bounds = reader->splitRecords(0, 6, status);
  ASSERT_EQ(status, E57Status::Ok);
  // Sized before any thread starts, so the vector never moves its elements and each thread writes
  // a slot of its own.
  std::vector<Records> parts(bounds.size() - 1);
  std::vector<std::thread> threads;
  for (size_t r = 0; r + 1 < bounds.size(); ++r)
    threads.emplace_back([&, r] { parts[r] = readRecords(*reader, 0, bounds[r], bounds[r + 1], 500); });
  // The results may be read after the joins, not before. The assertions wait until then as well,
  // so none can leave the test while a thread is still joinable.
  for (std::thread& t : threads) t.join();
  for (size_t r = 0; r < parts.size(); ++r) {
    ASSERT_EQ(parts[r].status, E57Status::Ok);
    // An exact count also keeps the comparison below inside the whole read's values.
    ASSERT_EQ(parts[r].points.count, bounds[r + 1] - bounds[r]);
    EXPECT_TRUE(std::equal(parts[r].points.cartesianY.begin(), parts[r].points.cartesianY.end(),
                           whole.points.cartesianY.begin() + static_cast<long>(bounds[r])));
  }
}
