// Damaged files, made from the samples: each fails with a message, after
// handing out the points it really holds, and never makes the reader
// allocate what its header claims.
#include <gtest/gtest.h>

#include <random>

#include "LazTestSupport.h"
#include "platform/laszip/LaszipApi.h"
#include "support/TestData.h"

using namespace Korveth::Nexmora::Laszip;
using laztest::Bytes;

namespace {

Bytes sampleBytes(const char* name) { return qvtest::readFileBytes(qvtest::testDataDir() / name); }
// The points of an uncompressed sample as raw records; the tests use them as the expected output
// for the compressed file holding the same points.
std::vector<Bytes> twinRecords(const char* name) { return laztest::rawRecords(qvtest::testDataDir() / name).records; }

// The bytes of the largest allocation any of these files may cause: the
// read buffer and decoder models, nothing sized by the file's claims.
constexpr size_t kLargestAllowed = size_t(2) << 20;
// Sum over one whole readFile run. Room for 5000000 claimed points of 30 bytes would take
// 150000000 bytes, far above these 16777216, so allocating by the header's count fails the check.
constexpr size_t kTotalAllowed = size_t(16) << 20;

// Everything one run of readFile observed, kept after its reader is gone. Either openError is
// filled or the reading fields are, depending on opened.
struct Outcome {
  bool opened = false;
  std::string openError;
  std::vector<Bytes> records;  // read before the first failure
  // Message of the read that ended the loop. Reading on past the last point counts as a failure as
  // well, so a complete file also leaves a message here.
  std::string readError;
  laztest::AllocationStats allocations;
};

// Opens the bytes as a file and reads until the first failure (at most
// `limit` points).
Outcome readFile(const qvtest::ScratchDir& dir, const Bytes& bytes, uint64_t limit = 100000) {
  // The name is fixed, so each call replaces the previous file, and tests reopen it by this name
  // after the call. Plain LAS bytes are stored under it too, so the reader has to tell the two
  // kinds apart by content, not by extension.
  std::string path = (dir / "damaged.laz").string();
  qvtest::writeFile(path, bytes);
  Outcome out;
  // Tracking starts after the file is written, so the test's own file writing stays out of the
  // figures.
  laztest::startTrackingAllocations();
  {
    // The inner block destroys the reader before tracking stops, which puts its whole life,
    // destructor included, inside the measured span.
    LasReader reader;
    out.opened = reader.open(path.c_str());
    if (!out.opened) {
      out.openError = reader.error();
    } else {
      // The limit, not the header's count, bounds this loop; a header may claim 2^62 points.
      for (uint64_t i = 0; i < limit; ++i) {
        const uint8_t* record = nullptr;
        if (!reader.readRecord(record)) {
          out.readError = reader.error();
          // A failed read stays failed.
          EXPECT_FALSE(reader.readRecord(record));
          break;
        }
        // The record is copied because the pointer comes from the reader, which is destroyed
        // before the outcome is returned.
        out.records.emplace_back(record, record + reader.recordLength());
      }
    }
  }
  out.allocations = laztest::stopTrackingAllocations();
  return out;
}

// Uses EXPECT, so both figures are reported even if the first is over its bound.
void expectBoundedMemory(const Outcome& o) {
  EXPECT_LE(o.allocations.largest, kLargestAllowed);
  EXPECT_LE(o.allocations.total, kTotalAllowed);
}

// An empty result passes as a prefix, so callers check the number of points separately. The ASSERT
// lines leave this helper alone and do not stop the calling test.
void expectPrefixOf(const std::vector<Bytes>& got, const std::vector<Bytes>& want) {
  ASSERT_LE(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << "point " << i;
}

}  // namespace

TEST(LasMalformed, HeaderClaimingMorePointsReadsWhatIsThereThenFails) {
  QV_REQUIRE_TESTDATA();
  qvtest::ScratchDir dir;
  struct Case {
    const char* file;
    const char* twin;
    // The point count written into the header, as opposed to holds, the number of points the file
    // really contains.
    uint64_t claim;
    size_t holds;
  } cases[] = {
      {"simple.las", "simple.las", 2000, 1065},
      {"simple.las", "simple.las", 0xFFFFFFFFu, 1065},
      {"point10.las.laz", "point10.las", 2000, 1065},
      {"simple.laz", "simple.las", 0xFFFFFFFFu, 1065},
      {"1_4_w_evlr.laz", "1_4_w_evlr.las", 5000000, 1000},
      {"1_4_w_evlr.laz", "1_4_w_evlr.las", uint64_t(1) << 62, 1000},
      {"1_4_w_evlr.las", "1_4_w_evlr.las", uint64_t(1) << 62, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " claiming " + std::to_string(c.claim));
    Bytes b = sampleBytes(c.file);
    // Byte 25 is the minor version. From 1.4 on the count is a 64-bit field at 247, before that a
    // 32-bit one at 107, so the claims of 2^62 are paired with 1.4 samples.
    if (b[25] >= 4) laztest::putAt<uint64_t>(b, 247, c.claim);
    else laztest::putAt<uint32_t>(b, 107, static_cast<uint32_t>(c.claim));
    Outcome o = readFile(dir, b);
    // Opening succeeds: the false count comes to light when reading reaches the end of the real
    // points.
    ASSERT_TRUE(o.opened) << o.openError;
    EXPECT_EQ(o.records.size(), c.holds);
    expectPrefixOf(o.records, twinRecords(c.twin));
    // The message has to name how many points were there, such as 1065 for simple.las claiming
    // 2000.
    EXPECT_NE(o.readError.find(std::to_string(c.holds)), std::string::npos) << o.readError;
    expectBoundedMemory(o);
  }
}

TEST(LasMalformed, DamagedHeadersAndRecordsFailToOpen) {
  QV_REQUIRE_TESTDATA();
  qvtest::ScratchDir dir;
  Bytes point10 = sampleBytes("point10.las");
  Bytes simpleLaz = sampleBytes("simple.laz");
  // Offsets taken from the intact file; the cases below use them to aim at single fields of the
  // LASzip record and the chunk table.
  laztest::LazLayout simple = laztest::lazLayout(simpleLaz);
  // point10.las: header 227, VLRs of 72, 24, 28 and 640 bytes, points at 1207.
  const size_t lastVlr = 227 + 3 * 54 + 72 + 24 + 28;
  struct Case {
    const char* what;
    Bytes bytes;
    const char* message;  // a part of the expected message
  };
  std::vector<Case> cases;
  // Takes the bytes by value, so every case starts from the intact sample and carries just its own
  // damage.
  auto patched = [](Bytes b, auto change) {
    change(b);
    return b;
  };
  cases.push_back({"wrong signature", patched(point10, [](Bytes& b) { b[3] = 'X'; }), "signature"});
  cases.push_back({"empty file", Bytes{}, "too few"});
  cases.push_back({"header cut short", Bytes(point10.begin(), point10.begin() + 100), "too few"});
  // Offset 20 of a record header is its 16-bit data length. The last header starts at 227 + 162 +
  // 124 = 513 and its data at 567, so this length would end at 66102.
  cases.push_back({"VLR length past the end of the file",
                   patched(point10, [&](Bytes& b) { laztest::putAt<uint16_t>(b, lastVlr + 20, 65535); }),
                   "past the end of the file"});
  // A length of 700 ends at 567 + 700 = 1267, which is inside the file but 60 bytes into the
  // points at 1207, so a different check has to catch it.
  cases.push_back({"VLR length past the point data",
                   patched(point10, [&](Bytes& b) { laztest::putAt<uint16_t>(b, lastVlr + 20, 700); }),
                   "past the start of the point data"});
  cases.push_back({"point data offset past the end",
                   patched(point10, [](Bytes& b) { laztest::putAt<uint32_t>(b, 96, 0xFFFFFF00u); }), "past the end"});
  cases.push_back({"header size too small", patched(point10, [](Bytes& b) { laztest::putAt<uint16_t>(b, 94, 100); }),
                   "header size"});
  // Point format 0 needs 20 bytes, so 19 is the largest length that is too short.
  cases.push_back({"record length too small", patched(point10, [](Bytes& b) { laztest::putAt<uint16_t>(b, 105, 19); }),
                   "record length"});
  // Byte 104 holds the point format; LAS defines 0 to 10, so 11 is the first unknown one.
  cases.push_back({"unknown point format", patched(point10, [](Bytes& b) { b[104] = 11; }), "format 11"});
  cases.push_back({"unknown version", patched(point10, [](Bytes& b) { b[25] = 9; }), "version"});
  cases.push_back({"version 1.5", patched(point10, [](Bytes& b) { b[25] = 5; }), "LAS version 1.5 is not supported"});
  // With 300 bytes left, a header size of 301 is one more than the file has, while the 227 bytes
  // of real header are still complete.
  cases.push_back(
      {"header size beyond a short file",
       patched(Bytes(point10.begin(), point10.begin() + 300), [](Bytes& b) { laztest::putAt<uint16_t>(b, 94, 301); }),
       "exceeds the file size"});
  // The record's data is preceded by its 54-byte header, where offset 18 is the record ID. With
  // another ID the record is no longer recognised, although the points are still marked as
  // compressed.
  cases.push_back(
      {"LAZ without its LASzip record",
       patched(simpleLaz, [&](Bytes& b) { laztest::putAt<uint16_t>(b, simple.laszipVlrData - 54 + 18, 1); }),
       "LASzip record"});
  // The fixed part of the LASzip record takes 34 bytes and each item 6: type, size and version,
  // two bytes each. This changes the size of the second item.
  cases.push_back(
      {"LASzip items not matching the format",
       patched(simpleLaz, [&](Bytes& b) { laztest::putAt<uint16_t>(b, simple.laszipVlrData + 34 + 6 + 2, 9); }),
       "item"});
  cases.push_back({"unsupported compressor",
                   patched(simpleLaz, [&](Bytes& b) { laztest::putAt<uint16_t>(b, simple.laszipVlrData, 1); }),
                   "compressor"});
  // The table begins with a 32-bit version and a 32-bit chunk count. A count of 2^31 - 1 must be
  // refused before memory is set aside for that many entries.
  cases.push_back({"corrupt chunk table: huge chunk count",
                   patched(simpleLaz, [&](Bytes& b) { laztest::putAt<uint32_t>(b, simple.table + 4, 0x7FFFFFFFu); }),
                   "chunk table"});
  cases.push_back({"corrupt chunk table: version",
                   patched(simpleLaz, [&](Bytes& b) { laztest::putAt<uint32_t>(b, simple.table, 7); }), "chunk table"});
  // Tables that decode to chunk sizes the file cannot have.
  auto withTable = [&](const std::vector<uint32_t>& bytes) {
    // Keeps the file up to the old table and appends the new one in the same place, so the table
    // offset stored before the points remains right.
    Bytes b(simpleLaz.begin(), simpleLaz.begin() + static_cast<std::ptrdiff_t>(simple.table));
    Bytes table = laztest::encodeChunkTable(bytes, {});
    b.insert(b.end(), table.begin(), table.end());
    return b;
  };
  // The table is well formed in itself; what is wrong is the size it decodes to, 5 bytes for a
  // chunk that has to start with a complete record.
  cases.push_back({"corrupt chunk table: chunk smaller than a record", withTable({5}), "fewer than one point record"});
  cases.push_back({"corrupt chunk table: chunk past the table", withTable({1000000}), "past the chunk table"});
  cases.push_back({"corrupt chunk table: no chunks",
                   patched(simpleLaz, [&](Bytes& b) { laztest::putAt<uint32_t>(b, simple.table + 4, 0); }),
                   "chunk table"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = readFile(dir, c.bytes);
    EXPECT_FALSE(o.opened);
    EXPECT_NE(o.openError.find(c.message), std::string::npos) << o.openError;
    expectBoundedMemory(o);

    // The C interface reports the same with a non-zero answer.
    laszip_POINTER h = nullptr;
    ASSERT_EQ(laszip_create(&h), 0);
    std::string path = (dir / "damaged.laz").string();
    // Opens the file readFile has just written, so both interfaces see the same bytes. The caller
    // may pass null when it does not want the compressed flag.
    EXPECT_NE(laszip_open_reader(h, path.c_str(), nullptr), 0);
    laszip_CHAR* e = nullptr;
    EXPECT_EQ(laszip_get_error(h, &e), 0);
    // Must hold before the next line, as a std::string cannot be built from a null pointer.
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(e), o.openError);
    laszip_destroy(h);
  }
}

TEST(LasMalformed, MoreVlrsListedThanFitAreTolerated) {
  QV_REQUIRE_TESTDATA();
  qvtest::ScratchDir dir;
  Bytes b = sampleBytes("point10.las");
  // Offset 100 is the number of variable length records. The header keeps its true point offset,
  // so the listing can end where no further record fits and the points are still found.
  laztest::putAt<uint32_t>(b, 100, 0xFFFFFFFFu);
  Outcome o = readFile(dir, b);
  ASSERT_TRUE(o.opened) << o.openError;
  EXPECT_EQ(o.records.size(), 1065u);
  expectBoundedMemory(o);
}

TEST(LasMalformed, TruncatedFilesAndChunksYieldTheirCompletePoints) {
  QV_REQUIRE_TESTDATA();
  qvtest::ScratchDir dir;
  std::vector<Bytes> simple = twinRecords("simple.las");
  std::vector<Bytes> p10 = twinRecords("point10.las");
  std::vector<Bytes> p14 = twinRecords("1_4_w_evlr.las");
  // Expected points of a file built from n copies of one chunk: the sample's records repeated in
  // order.
  auto times = [](const std::vector<Bytes>& records, int n) {
    std::vector<Bytes> out;
    for (int i = 0; i < n; ++i) out.insert(out.end(), records.begin(), records.end());
    return out;
  };
  Bytes simpleLas = sampleBytes("simple.las");
  Bytes simpleLaz = sampleBytes("simple.laz");
  Bytes point10Laz = sampleBytes("point10.las.laz");
  Bytes evlrLaz = sampleBytes("1_4_w_evlr.laz");
  // Size of the sample's single chunk: the bytes between the 8-byte table offset at the start of
  // the point data and the table itself.
  uint64_t p10Chunk = laztest::lazLayout(point10Laz).table - laztest::lazLayout(point10Laz).pointData - 8;
  uint64_t p14Chunk = laztest::lazLayout(evlrLaz).table - laztest::lazLayout(evlrLaz).pointData - 8;

  struct Case {
    const char* what;
    Bytes bytes;
    std::vector<Bytes> want;  // what the file holds
    size_t atLeast, atMost;   // how many of them must be read
  };
  std::vector<Case> cases;
  // The header takes 227 bytes and a record 34, so the cut leaves 500 complete points and 10 bytes
  // of the next.
  cases.push_back({"LAS cut inside point 500", Bytes(simpleLas.begin(), simpleLas.begin() + 227 + 34 * 500 + 10),
                   simple, 500, 500});
  // The chunk table is lost with the end of the file.
  cases.push_back({"LAZ cut inside its chunk", Bytes(simpleLaz.begin(), simpleLaz.begin() + simpleLaz.size() * 6 / 10),
                   simple, 300, 1064});
  // The chunk itself is untouched here, so all 1065 points must come out although the table is
  // incomplete.
  cases.push_back(
      {"LAZ cut inside its chunk table", Bytes(simpleLaz.begin(), simpleLaz.end() - 5), simple, 1065, 1065});
  // The first chunk gives its 1065 points. A point-wise chunk can be decoded up to the cut, so the
  // second adds at least 200, but not its last one: 2 * 1065 - 1 = 2129 at most.
  cases.push_back({"point-wise chunks cut inside the second",
                   [&] {
                     Bytes f = laztest::assembleLaz(point10Laz, 3, 1065, {}, 3195, true).file;
                     // Start of the points, 8 bytes of table offset, one whole chunk and half of
                     // the second.
                     f.resize(laztest::lazLayout(point10Laz).pointData + 8 + p10Chunk + p10Chunk / 2);
                     return f;
                   }(),
                   times(p10, 3), 1065 + 200, 2129});
  for (bool table : {true, false}) {
    // A layered chunk needs its layers complete before the second point can be decoded, while its
    // first point is stored raw. Two whole chunks and that raw point make 2001, with or without a
    // table.
    cases.push_back({table ? "layered chunks cut inside the third" : "layered chunks cut inside the third, no table",
                     [&] {
                       Bytes f = laztest::assembleLaz(evlrLaz, 4, 1000, {}, 4000, table).file;
                       f.resize(laztest::lazLayout(evlrLaz).pointData + 8 + 2 * p14Chunk + p14Chunk / 3);
                       return f;
                     }(),
                     times(p14, 4), 2001, 2001});
  }
  // A chunk table that agrees with a chunk shorter than its points need.
  cases.push_back(
      {"truncated point-wise chunk",
       laztest::assembleLaz(point10Laz, 2, 1065, {}, 2130, true, {0, static_cast<uint32_t>(p10Chunk / 2)}).file,
       times(p10, 2), 1065 + 200, 2129});
  // The size list shortens the second chunk and leaves the first whole, so 1000 points come from
  // the first and the raw one from the second.
  cases.push_back(
      {"truncated layered chunk",
       laztest::assembleLaz(evlrLaz, 2, 1000, {}, 2000, true, {0, static_cast<uint32_t>(p14Chunk / 2)}).file,
       times(p14, 2), 1001, 1001});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = readFile(dir, c.bytes);
    ASSERT_TRUE(o.opened) << o.openError;
    EXPECT_GE(o.records.size(), c.atLeast);
    EXPECT_LE(o.records.size(), c.atMost);
    // The points read before the cut must be right, not just plentiful enough.
    expectPrefixOf(o.records, c.want);
    EXPECT_FALSE(o.readError.empty());
    expectBoundedMemory(o);

    // Seeking to the last point the header claims, in a fresh reader: the
    // seek or the read after it fails (and both end).
    LasReader reader;
    ASSERT_TRUE(reader.open((dir / "damaged.laz").string().c_str()));
    const uint8_t* record = nullptr;
    // Either step may fail: a seek can land in a damaged chunk without noticing, and the read then
    // reports it.
    bool lastThere = reader.seek(reader.pointCount() - 1) && reader.readRecord(record);
    // The last claimed point exists just in the case where the cut hits the chunk table: there
    // atMost and the header's count are both 1065.
    EXPECT_EQ(lastThere, c.atMost == reader.pointCount());
    if (!lastThere) {
      EXPECT_FALSE(reader.error().empty());
    }
  }
}

// The layered sample with one layer cut short (its size in the chunk says
// so, and the chunk table agrees): the points before the first one whose
// decoding runs past the layer's end come out as the twin holds them, then
// the reading fails at that point, reading in order and seeking alike. The
// points where each cut layer runs out are those of the reader that checked
// every byte it read.
TEST(LasMalformed, ShortenedLayerFailsAtThePointThatRunsPastIt) {
  QV_REQUIRE_TESTDATA();
  qvtest::ScratchDir dir;
  const Bytes sample = sampleBytes("1_4_w_evlr.laz");
  const std::vector<Bytes> twin = twinRecords("1_4_w_evlr.las");
  const laztest::LazLayout l = laztest::lazLayout(sample);
  constexpr uint32_t kLayers = 9;
  const size_t sizesAt = l.pointData + 8 + 30 + 4;  // after the first record and the point count
  auto shortened = [&](uint32_t layer, double keep) {
    // The layers follow the nine 32-bit sizes in the same order, so a layer begins after the table
    // of sizes plus the sizes of the layers before it.
    size_t cut = sizesAt + 4 * kLayers;
    for (uint32_t i = 0; i < layer; ++i) cut += laztest::getAt<uint32_t>(sample, sizesAt + 4 * i);
    const uint32_t bytes = laztest::getAt<uint32_t>(sample, sizesAt + 4 * layer);
    // The fraction is cut towards zero, so a layer of 101 bytes at 0.5 keeps 50.
    const uint32_t kept = static_cast<uint32_t>(bytes * keep);
    // Copies up to the kept part of the layer; the next statement skips the rest of it and appends
    // the later layers, stopping before the old chunk table.
    Bytes b(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(cut + kept));
    b.insert(b.end(), sample.begin() + static_cast<std::ptrdiff_t>(cut + bytes),
             sample.begin() + static_cast<std::ptrdiff_t>(l.table));
    // Without this change the sizes would no longer add up and the later layers would be read from
    // the wrong place.
    laztest::putAt<uint32_t>(b, sizesAt + 4 * layer, kept);
    // The first 8 bytes of the point data give the position of the chunk table. This has to follow
    // the insertion, since the new length is where the table will begin.
    laztest::putAt<int64_t>(b, l.pointData, static_cast<int64_t>(b.size()));
    return laztest::assembleLaz(b, 1, 50000, {}, 1000, true).file;
  };
  struct Case {
    uint32_t layer;  // XY, Z, flags, intensity, scan angle, GPS time
    double keep;
    // Number of points that come out, which is also the index of the failing one: with 419, points
    // 0 to 418 are good and the message names point 419.
    size_t points;
  } cases[] = {{0, 0.5, 419}, {0, 0.9, 893}, {1, 0.5, 472}, {1, 0.9, 907}, {3, 0.5, 91},  {3, 0.9, 662},
               {4, 0.5, 515}, {4, 0.9, 909}, {5, 0.5, 418}, {5, 0.9, 916}, {8, 0.5, 202}, {8, 0.9, 758}};
  for (const Case& c : cases) {
    SCOPED_TRACE("layer " + std::to_string(c.layer) + " keeping " + std::to_string(c.keep));
    Outcome o = readFile(dir, shortened(c.layer, c.keep));
    ASSERT_TRUE(o.opened) << o.openError;
    EXPECT_EQ(o.records.size(), c.points);
    expectPrefixOf(o.records, twin);
    EXPECT_NE(o.readError.find("point " + std::to_string(c.points) + " cannot be decoded"), std::string::npos)
        << o.readError;

    LasReader reader;
    ASSERT_TRUE(reader.open((dir / "damaged.laz").string().c_str()));
    const uint8_t* record = nullptr;
    // The last good point must be reachable by seeking, although its chunk fails one point later.
    ASSERT_TRUE(reader.seek(c.points - 1)) << reader.error();
    ASSERT_TRUE(reader.readRecord(record)) << reader.error();
    EXPECT_EQ(Bytes(record, record + reader.recordLength()), twin[c.points - 1]);
    // The target lies behind the failing point in the same chunk, so the seek has to decode
    // through the failure and reports it itself.
    EXPECT_FALSE(reader.seek(c.points + 1));
  }
}

TEST(LasMalformed, DamagedChunkBytesNeverReadOutsideTheFile) {
  QV_REQUIRE_TESTDATA();
  qvtest::ScratchDir dir;
  // A fixed seed repeats the same damage on every run, so the round named in the trace can be
  // replayed.
  std::mt19937 rng(2024);
  for (const char* name : {"simple.laz", "1_4_w_evlr.laz", "append-bug.laz"}) {
    Bytes original = sampleBytes(name);
    laztest::LazLayout l = laztest::lazLayout(original);
    for (int round = 0; round < 6; ++round) {
      SCOPED_TRACE(std::string(name) + " round " + std::to_string(round));
      Bytes b = original;
      // Overwrite a run of bytes somewhere inside the chunk.
      size_t span = static_cast<size_t>(l.table - l.pointData - 8);
      // Starts behind the 8-byte table offset, so the header and the way to the chunk table stay
      // intact and the damage reaches the decoders.
      size_t at = l.pointData + 8 + rng() % span;
      size_t run = 1 + rng() % 64;
      // The run is 1 to 64 bytes long and is clipped where the chunk table begins.
      for (size_t i = at; i < std::min<size_t>(at + run, l.table); ++i) b[i] = static_cast<uint8_t>(rng());
      Outcome o = readFile(dir, b, 40000);
      // Either all points come out (garbage where the bytes were hit) or the
      // reading stops with a message.
      uint64_t count = b[25] >= 4 ? laztest::getAt<uint64_t>(b, 247) : laztest::getAt<uint32_t>(b, 107);
      if (o.opened && o.readError.empty()) {
        EXPECT_EQ(o.records.size(), count);
      }
      if (!o.opened) {
        EXPECT_FALSE(o.openError.empty());
      }
      // In a layered chunk the damage may hit the layer sizes; even then a wild size must not turn
      // into an allocation.
      expectBoundedMemory(o);
    }
  }
}

// An uncompressed file whose last record claims to be the LASzip record: the
// points are plain, so the record is an ordinary one and the header handed
// out still locates the points.
TEST(LasMalformed, LaszipRecordInAnUncompressedFileStaysListed) {
  QV_REQUIRE_TESTDATA();
  qvtest::ScratchDir dir;
  Bytes bytes = sampleBytes("point10.las");
  // point10.las: header 227, VLRs of 72, 24, 28 and 640 bytes, points at 1207.
  const size_t lastVlr = 227 + 3 * 54 + 72 + 24 + 28;
  // The user ID field is 16 bytes wide; the array fills the places after the 14 letters with
  // zeros.
  const char userId[16] = "laszip encoded";
  std::copy(userId, userId + 16, bytes.begin() + std::ptrdiff_t(lastVlr + 2));
  // Offset 2 holds the user ID and offset 18 the record ID; both must match for the record to look
  // like LASzip's.
  laztest::putAt<uint16_t>(bytes, lastVlr + 18, 22204);
  ASSERT_EQ(bytes[104], 0);  // point format 0: no compression bits
  const std::string path = (dir / "plain-with-laszip-record.las").string();
  qvtest::writeFile(path, bytes);

  laszip_POINTER h = nullptr;
  ASSERT_EQ(laszip_create(&h), 0);
  // Starts as 1, so the 0 checked below has to come from the call.
  laszip_BOOL compressed = 1;
  ASSERT_EQ(laszip_open_reader(h, path.c_str(), &compressed), 0);
  EXPECT_EQ(compressed, 0);
  laszip_header_struct* header = nullptr;
  ASSERT_EQ(laszip_get_header_pointer(h, &header), 0);
  // The offset and the record count must agree: four records with their headers end exactly at
  // 1207, and dropping one from the list would break that.
  EXPECT_EQ(header->offset_to_point_data, 1207u);
  ASSERT_EQ(header->number_of_variable_length_records, 4u);
  EXPECT_EQ(header->vlrs[3].record_id, 22204);
  EXPECT_EQ(header->vlrs[3].record_length_after_header, 640);
  // Fetched once before the loop; each laszip_read_point refills the same structure, so the
  // pointer stays in use for all points.
  laszip_point_struct* point = nullptr;
  ASSERT_EQ(laszip_get_point_pointer(h, &point), 0);
  const std::vector<Bytes> twin = twinRecords("point10.las");
  ASSERT_EQ(twin.size(), 1065u);
  for (size_t i = 0; i < twin.size(); ++i) {
    ASSERT_EQ(laszip_read_point(h), 0) << i;
    // X is stored at byte 0 and Z at byte 8 of a record as signed 32-bit numbers; getAt reads them
    // unsigned, hence the cast.
    EXPECT_EQ(point->X, int32_t(laztest::getAt<uint32_t>(twin[i], 0))) << i;
    EXPECT_EQ(point->Z, int32_t(laztest::getAt<uint32_t>(twin[i], 8))) << i;
  }
  laszip_close_reader(h);
  laszip_destroy(h);
}

// Beside its message, a failure says what kind it is.
TEST(LasMalformed, FailuresCarryTheirKind) {
  QV_REQUIRE_TESTDATA();
  using Korveth::Nexmora::Foundation::QvStatusCode;
  qvtest::ScratchDir dir;
  Bytes point10 = sampleBytes("point10.las");
  Bytes badSignature = point10;
  badSignature[3] = 'X';
  Bytes newVersion = point10;
  newVersion[25] = 5;
  struct Case {
    const char* what;
    // Null means that no file is written, so opening meets a path that does not exist.
    const Bytes* bytes;
    QvStatusCode code;
  } cases[] = {{"wrong signature", &badSignature, QvStatusCode::Corrupt},
               {"version 1.5", &newVersion, QvStatusCode::Unsupported},
               {"missing file", nullptr, QvStatusCode::ReadFailed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a file name of its own; with a shared name the missing file would be found as
    // the one left by the case before.
    const std::string path = (dir / (std::string(c.what) + ".las")).string();
    if (c.bytes != nullptr) qvtest::writeFile(path, *c.bytes);
    LasReader reader;
    EXPECT_FALSE(reader.open(path.c_str()));
    EXPECT_EQ(reader.status().code(), c.code) << reader.error();
    EXPECT_FALSE(reader.error().empty());
  }
  LasReader reader;
  ASSERT_TRUE(reader.open((qvtest::testDataDir() / "point10.las").string().c_str()));
  EXPECT_TRUE(reader.status().ok());
  // Points are numbered from 0 to 1064, so 1065 is one past the end. The file is fine, and the
  // failure is therefore blamed on the argument and not on the data.
  EXPECT_FALSE(reader.seek(1065));
  EXPECT_EQ(reader.status().code(), QvStatusCode::InvalidArgument);
}
