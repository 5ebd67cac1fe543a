/*
 * Checks the zlib wrappers from both sides: one-shot calls that pack and unpack a buffer, and
 * Deflater and Inflater objects that keep one stream for many jobs. Input comes from seeded noise
 * or constant bytes, is packed, then unpacked and compared with the source. The reused objects are
 * held against the one-shot calls, so state left behind by an earlier stream shows up as a
 * difference. Failures are read from the returned ZlibStatus, whose code gives the kind and whose
 * detail carries zlib's own number.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <zlib.h>

#include "platform/io/ZlibBuffers.h"

using namespace Korveth::Nexmora::Data;

namespace {

// A fixed seed gives the same bytes on every run, so a failing size or length can be reproduced.
// Each draw keeps its low 8 bits; such noise leaves deflate almost nothing to shorten.
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) b = uint8_t(rng());
  return bytes;
}

}  // namespace

TEST(ZlibBuffers, CompressWithoutDestinationGivesTheWorstCaseSize) {
  uint64_t bound = 0;
  bool smaller = false;
  // With no destination and no room, the call answers with a size instead of a stream. The source
  // is null too, so the answer has to come from the length 10000 alone.
  ASSERT_TRUE(compressBuffer(nullptr, 10000, nullptr, 0, bound, &smaller));
  EXPECT_TRUE(smaller);
  EXPECT_GE(bound, 10000u);
  // The worst case really holds the stream of incompressible data.
  auto noise = randomBytes(10000, 1);
  std::vector<uint8_t> out(bound);
  uint64_t length = 0;
  ASSERT_TRUE(compressBuffer(noise.data(), 10000, out.data(), out.size(), length, &smaller));
  // Noise does not shrink, and the stream adds a header and a check value, so the result is no
  // shorter than the input yet must still fit the bound.
  EXPECT_FALSE(smaller);
  EXPECT_LE(length, bound);
}

TEST(ZlibBuffers, ZerosCompressFarAndRoundTripThroughZlib) {
  std::vector<uint8_t> zeros(10000, 0);
  uint64_t bound = 0;
  ASSERT_TRUE(compressBuffer(zeros.data(), 10000, nullptr, 0, bound));
  std::vector<uint8_t> out(bound);
  uint64_t length = 0;
  bool smaller = false;
  ASSERT_TRUE(compressBuffer(zeros.data(), 10000, out.data(), out.size(), length, &smaller));
  EXPECT_TRUE(smaller);
  // A deflate match covers at most 258 bytes, so 10000 zeros need about 39 matches of a few bits
  // each.
  EXPECT_LT(length, 100u);
  // zlib's own one-shot decoder reads it as one complete stream.
  std::vector<uint8_t> back(10000, 1);
  // The length goes in as the room and comes back as the bytes produced. The buffer starts as
  // ones, so zeros found in it afterwards were written by the decoder.
  uLongf backLength = back.size();
  ASSERT_EQ(uncompress(back.data(), &backLength, out.data(), uLong(length)), Z_OK);
  EXPECT_EQ(backLength, 10000u);
  EXPECT_EQ(back, zeros);
}

TEST(ZlibBuffers, CompressIntoTooSmallRoomFailsWithACode) {
  auto noise = randomBytes(5000, 2);
  std::vector<uint8_t> out(100);
  uint64_t length = 0;
  ZlibStatus status = compressBuffer(noise.data(), 5000, out.data(), out.size(), length);
  EXPECT_FALSE(status);
  EXPECT_EQ(status.code(), QvStatusCode::LibraryFailed);
  EXPECT_EQ(zlibMessage(status), "QvCompression Error: " + std::to_string(status.detail()));
}

TEST(ZlibBuffers, VectorRoundTripAndExactSizes) {
  // Size 0 belongs here: an empty input still gives a stream with header and check value, and
  // unpacking it must consume those bytes while producing none.
  for (size_t n : {size_t(0), size_t(1), size_t(2500), size_t(100000)}) {
    auto data = randomBytes(n, uint32_t(n));
    for (size_t i = 0; i < n; i += 3) data[i] = 0;  // partly compressible
    std::vector<uint8_t> packed;
    ASSERT_TRUE(compressBufferToVector(data.data(), n, packed)) << n;
    // The room is exactly n, so the decoder must go on to the trailing check value after the
    // output is full; otherwise consumed would fall short of packed.size().
    std::vector<uint8_t> back(n);
    uint64_t produced = 0;
    uint64_t consumed = 0;
    ASSERT_TRUE(inflateBuffer(packed.data(), int64_t(packed.size()), back.data(), n, &produced, &consumed)) << n;
    EXPECT_EQ(produced, n);
    EXPECT_EQ(consumed, packed.size());
    EXPECT_EQ(back, data);
  }
}

TEST(ZlibBuffers, InflateFailuresAreCodesNotExceptions) {
  std::vector<uint8_t> data(1000, 7);
  std::vector<uint8_t> packed;
  ASSERT_TRUE(compressBufferToVector(data.data(), data.size(), packed));

  struct Case {
    const char* name;
    std::vector<uint8_t> input;
    size_t room;
    // The expected zlib number, or 0 where the case leaves the number open.
    int code;
  };
  std::vector<uint8_t> flipped = packed;
  // Which error a changed byte in the middle causes depends on the bits it hits, so this case
  // checks the status code but not the detail.
  flipped[flipped.size() / 2] ^= 0x55;
  std::vector<uint8_t> badAdler = packed;
  // The last byte belongs to the Adler-32 at the end of the stream: the data itself inflates in
  // full and the comparison of the sums is what fails.
  badAdler.back() ^= 1;
  // Z_BUF_ERROR covers both kinds of shortage: 999 bytes of room for 1000 bytes of data, and input
  // that stops inside the four-byte check value.
  const Case cases[] = {
      {"destination one byte short", packed, data.size() - 1, Z_BUF_ERROR},
      {"truncated stream", std::vector<uint8_t>(packed.begin(), packed.end() - 3), data.size(), Z_BUF_ERROR},
      {"damaged data", flipped, data.size(), 0},
      {"wrong check value", badAdler, data.size(), Z_DATA_ERROR},
      {"not a zlib stream", std::vector<uint8_t>(20, 0xab), data.size(), Z_DATA_ERROR},
      {"empty input", {}, data.size(), Z_BUF_ERROR},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(c.room);
    // GoogleTest allows one stderr capture at a time, so each round has to collect its own before
    // the next one starts.
    testing::internal::CaptureStderr();
    ZlibStatus status = inflateBuffer(c.input.data(), int64_t(c.input.size()), out.data(), out.size());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(status) << c.name;
    EXPECT_EQ(status.code(), QvStatusCode::Corrupt) << c.name;
    EXPECT_EQ(zlibMessage(status), "Error inflating buffer!") << c.name;
    if (c.code != 0) {
      EXPECT_EQ(status.detail(), c.code) << c.name;
    }
    // The failure is the status's to tell: nothing is printed.
    EXPECT_EQ(err, "") << c.name;
  }
}

TEST(ZlibBuffers, TrailingInputAndShortStreamsAreVisible) {
  std::vector<uint8_t> data(300, 9);
  std::vector<uint8_t> packed;
  ASSERT_TRUE(compressBufferToVector(data.data(), data.size(), packed));
  std::vector<uint8_t> extra = packed;
  extra.push_back(0);
  std::vector<uint8_t> out(400);
  uint64_t produced = 0;
  uint64_t consumed = 0;
  // A stream that ends early in a larger room, with a byte after it: the call
  // succeeds and the counts tell an exact-size caller what happened.
  ASSERT_TRUE(inflateBuffer(extra.data(), int64_t(extra.size()), out.data(), out.size(), &produced, &consumed));
  EXPECT_EQ(produced, 300u);
  EXPECT_EQ(consumed, packed.size());
  testing::internal::CaptureStderr();
  // The input length is signed, so a negative one can reach the call; it must be refused as a
  // status before it is taken for a huge unsigned size.
  const ZlibStatus negative = inflateBuffer(packed.data(), -1, out.data(), out.size());
  EXPECT_EQ(negative.code(), QvStatusCode::Corrupt);
  EXPECT_EQ(negative.detail(), Z_STREAM_ERROR);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ZlibBuffers, ReusedDeflaterWritesWhatAFreshStreamWrites) {
  Deflater deflater;
  ASSERT_TRUE(deflater.ready());
  // Four different inputs pass through the same deflater, so a window or check sum carried over
  // from one would change the bytes of the next.
  for (uint32_t seed = 0; seed < 4; ++seed) {
    auto data = randomBytes(3000, seed);
    for (size_t i = 0; i < data.size(); i += 2) data[i] = uint8_t(i);
    std::vector<uint8_t> fresh;
    ASSERT_TRUE(compressBufferToVector(data.data(), data.size(), fresh));
    std::vector<uint8_t> reused(deflater.bound(data.size()));
    uint64_t length = 0;
    ASSERT_TRUE(deflater.compress(data.data(), data.size(), reused.data(), reused.size(), length));
    // The buffer was sized for the worst case; cutting it to the written length makes the vector
    // comparison cover the stream alone.
    reused.resize(length);
    EXPECT_EQ(reused, fresh) << seed;
  }
}

TEST(ZlibBuffers, ReusedInflaterReadsEveryStreamAsAFreshOne) {
  Inflater inflater;
  ASSERT_TRUE(inflater.ready());
  struct Step {
    std::vector<uint8_t> data;  // what a good stream holds
    bool damaged;               // the stream is given with a flipped check value instead
  };
  std::vector<Step> steps;
  for (uint32_t seed = 0; seed < 6; ++seed) {
    auto data = randomBytes(size_t(seed) * 1500, seed);
    for (size_t i = 0; i < data.size(); i += 2) data[i] = uint8_t(i / 7);
    // Seeds 1 and 4 are damaged, and each is followed by a good stream, which shows that the
    // inflater recovers after an error.
    steps.push_back({data, seed % 3 == 1});
  }
  steps.push_back({{}, false});  // an empty stream after the others
  for (const Step& step : steps) {
    std::vector<uint8_t> packed;
    ASSERT_TRUE(compressBufferToVector(step.data.data(), step.data.size(), packed));
    // The flip must come before the extra byte is appended, or back() would no longer be part of
    // the check value.
    if (step.damaged) packed.back() ^= 1;
    const size_t streamLength = packed.size();
    packed.push_back(0x5a);  // a byte after the stream is left unread
    // The 300 spare bytes hold 0xee, a marker that reveals a write beyond the stream's data.
    std::vector<uint8_t> out(step.data.size() + 300, 0xee);
    uint64_t produced = 0;
    uint64_t consumed = 0;
    const ZlibStatus status =
        inflater.inflate(packed.data(), packed.size(), out.data(), out.size(), produced, consumed);
    if (step.damaged) {
      EXPECT_FALSE(status) << step.data.size();
      EXPECT_EQ(status.detail(), Z_DATA_ERROR) << step.data.size();
      continue;
    }
    ASSERT_TRUE(status) << step.data.size() << ": " << status.detail();
    EXPECT_EQ(produced, step.data.size());
    EXPECT_EQ(consumed, streamLength);
    EXPECT_TRUE(std::equal(step.data.begin(), step.data.end(), out.begin())) << step.data.size();
    EXPECT_EQ(out[step.data.size()], 0xee) << "nothing written past the stream's data";
  }
  // Room that ends one byte early fails on the reused stream as on a fresh one.
  std::vector<uint8_t> data(4000, 3);
  std::vector<uint8_t> packed;
  ASSERT_TRUE(compressBufferToVector(data.data(), data.size(), packed));
  std::vector<uint8_t> out(data.size() - 1);
  uint64_t produced = 0;
  uint64_t consumed = 0;
  const ZlibStatus status = inflater.inflate(packed.data(), packed.size(), out.data(), out.size(), produced, consumed);
  EXPECT_FALSE(status);
  EXPECT_EQ(status.detail(), Z_BUF_ERROR);
  // Although the call fails, the count still reports the 3999 bytes that fitted.
  EXPECT_EQ(produced, out.size());
}

// A stream of unknown length grows its output only as far as the stream goes
// and never beyond the limit; bytes after the stream's end are not read.
TEST(ZlibBuffers, GrowingInflateStopsAtTheLimitAndTheStreamsEnd) {
  const std::vector<uint8_t> data = randomBytes(50000, 9);
  std::vector<uint8_t> packed;
  ASSERT_TRUE(compressBufferToVector(data.data(), data.size(), packed));
  std::vector<uint8_t> trailing = packed;
  trailing.insert(trailing.end(), {1, 2, 3});
  // Ten bytes less removes the four-byte check value and the last six bytes of compressed data
  // before it.
  const std::vector<uint8_t> cut(packed.begin(), packed.end() - 10);
  struct Case {
    const char* name;
    const std::vector<uint8_t>* input;
    uint64_t limit;
    QvStatusCode code;
    // Bytes expected in the output. A limit of 49999 keeps 49999 bytes although the status is
    // TooLarge; for Corrupt the number is not compared.
    size_t kept;
  } cases[] = {
      {"whole stream, room to spare", &packed, 1 << 20, QvStatusCode::Ok, 50000},
      {"limit exactly the stream", &packed, 50000, QvStatusCode::Ok, 50000},
      {"limit one byte short", &packed, 49999, QvStatusCode::TooLarge, 49999},
      {"bytes after the stream", &trailing, 1 << 20, QvStatusCode::Ok, 50000},
      {"stream cut short", &cut, 1 << 20, QvStatusCode::Corrupt, 0},
  };
  Inflater inflater;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> out;
    const ZlibStatus status = inflater.inflateGrowing(c.input->data(), c.input->size(), out, c.limit);
    EXPECT_EQ(status.code(), c.code);
    if (c.code != QvStatusCode::Corrupt) {
      ASSERT_EQ(out.size(), c.kept);
      EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
    }
    // The limit holds for failed streams too, whatever they left in the output.
    EXPECT_LE(out.size(), c.limit);
  }
  std::vector<uint8_t> out;
  EXPECT_EQ(inflater.inflateGrowing(nullptr, 0, out, 100).code(), QvStatusCode::Corrupt);  // no stream at all
}
