// The C interface as the LAS data source uses it: headers, point fields,
// VLRs and EVLRs of the sample files, checked against the sample manifest
// and against an independent parse of the uncompressed files in Python.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "LazTestSupport.h"
#include "platform/laszip/LaszipApi.h"
#include "support/TestData.h"

namespace {

std::string sample(const char* name) { return (qvtest::testDataDir() / name).string(); }

// A reader handle opened on one file, closed and destroyed at the end.
class Opened {
 public:
  // When the open fails, header and point stay null and ok stays false, so a test has to assert ok
  // before it touches either pointer. The checks are EXPECT rather than ASSERT because a fatal
  // gtest assertion returns from its function with a value expression, which a constructor does
  // not allow.
  explicit Opened(const std::string& path) {
    EXPECT_EQ(laszip_create(&handle), 0);
    ok = laszip_open_reader(handle, path.c_str(), &compressed) == 0;
    if (!ok) return;
    EXPECT_EQ(laszip_get_header_pointer(handle, &header), 0);
    EXPECT_EQ(laszip_get_point_pointer(handle, &point), 0);
  }
  // The close depends on ok because closing a handle with no open file answers non-zero and would
  // fail the test here a second time. The destroy runs in both cases, since the handle exists even
  // when the open failed.
  ~Opened() {
    if (ok) {
      EXPECT_EQ(laszip_close_reader(handle), 0);
    }
    EXPECT_EQ(laszip_destroy(handle), 0);
  }
  std::string error() const {
    laszip_CHAR* e = nullptr;
    laszip_get_error(handle, &e);
    return e ? e : "";
  }
  laszip_POINTER handle = nullptr;
  laszip_header_struct* header = nullptr;
  laszip_point_struct* point = nullptr;
  // Starts at a value that is neither 0 nor 1, so an open that never writes the flag cannot pass a
  // comparison with either.
  laszip_BOOL compressed = -1;
  bool ok = false;
};

// The legacy count wins when it is not zero, otherwise the extended one is taken: 0 and 1000 give
// 1000, and two zeros give 0. The Python script in the field test makes the same choice with its
// "or", so both sides walk the same number of points.
uint64_t pointCount(const laszip_header_struct& h) {
  return h.number_of_point_records != 0 ? h.number_of_point_records : h.extended_number_of_point_records;
}

}  // namespace

TEST(LaszipApi, SamplesGiveTheManifestsCountsAndBounds) {
  QV_REQUIRE_TESTDATA();
  // The tolerance follows the decimals of the bounds in the row: 0.005 is half a unit of the
  // second decimal, and 0.0006 is a little over half a unit of the third. The record length
  // includes extra bytes, as in the last row, where format 8 takes 38 bytes and the record has 41.
  struct Case {
    const char* file;
    bool compressed;
    int format, recordLength;
    uint64_t count;
    double minX, maxX, minY, maxY, minZ, maxZ, tolerance;
  } cases[] = {
      {"simple.las", false, 3, 34, 1065, 635619.85, 638982.55, 848899.70, 853535.43, 406.59, 586.38, 0.005},
      {"simple.laz", true, 3, 34, 1065, 635619.85, 638982.55, 848899.70, 853535.43, 406.59, 586.38, 0.005},
      {"point10.las", false, 0, 20, 1065, 493994.87, 494993.68, 4877429.62, 4878817.02, 123.93, 178.73, 0.005},
      {"point10.las.laz", true, 0, 20, 1065, 493994.87, 494993.68, 4877429.62, 4878817.02, 123.93, 178.73, 0.005},
      {"point-time.las.laz", true, 1, 28, 1065, 493994.87, 494993.68, 4877429.62, 4878817.02, 123.93, 178.73, 0.005},
      {"1_4_w_evlr.las", false, 6, 30, 1000, 1694038.446, 1694539.677, 1816492.706, 1816497.976, 5592.75, 5599.07,
       0.0006},
      {"1_4_w_evlr.laz", true, 6, 30, 1000, 1694038.446, 1694539.677, 1816492.706, 1816497.976, 5592.75, 5599.07,
       0.0006},
      {"autzen-bmx-2010.las", false, 7, 36, 829, 194472.82, 194506.92, 259222.19, 259264.09, 422.93, 434.51, 0.005},
      {"append-bug.laz", true, 8, 41, 37805, 698000.00, 699000.00, 6259242.79, 6260000.00, 11.72, 266.03, 0.005},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Made inside the loop, so each file is closed and its handle destroyed before the next row,
    // also when an ASSERT leaves the test early.
    Opened r(sample(c.file));
    ASSERT_TRUE(r.ok) << r.error();
    EXPECT_EQ(r.compressed, c.compressed ? 1 : 0);
    const laszip_header_struct& h = *r.header;
    EXPECT_EQ(h.point_data_format, c.format);
    EXPECT_EQ(h.point_data_record_length, c.recordLength);
    // Fatal, because the loop below reads exactly this many points and then expects the next read
    // to fail.
    ASSERT_EQ(pointCount(h), c.count);
    laszip_I64 count = -1;
    ASSERT_EQ(laszip_get_point_count(r.handle, &count), 0);
    EXPECT_EQ(count, 0);  // points read so far
    // Starting values beyond any coordinate, so the first point replaces both the low and the high
    // of each axis.
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (uint64_t i = 0; i < c.count; ++i) {
      ASSERT_EQ(laszip_read_point(r.handle), 0) << "point " << i << ": " << r.error();
      const laszip_point_struct& p = *r.point;
      // The record stores integers, and scale and offset turn them into coordinates: with a scale
      // of 0.01 and an offset of 0, X = 63561985 becomes 635619.85.
      double v[3] = {p.X * h.x_scale_factor + h.x_offset, p.Y * h.y_scale_factor + h.y_offset,
                     p.Z * h.z_scale_factor + h.z_offset};
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], v[a]);
        hi[a] = std::max(hi[a], v[a]);
      }
    }
    ASSERT_EQ(laszip_get_point_count(r.handle, &count), 0);
    EXPECT_EQ(static_cast<uint64_t>(count), c.count);
    EXPECT_NE(laszip_read_point(r.handle), 0);
    EXPECT_FALSE(r.error().empty());
    // Both arrays go min, max per axis, so axis a sits at 2a and 2a + 1, and z at 4 and 5. The
    // points and the header are each compared with the manifest, so an error in one cannot hide
    // behind the other.
    const double want[6] = {c.minX, c.maxX, c.minY, c.maxY, c.minZ, c.maxZ};
    const double header[6] = {h.min_x, h.max_x, h.min_y, h.max_y, h.min_z, h.max_z};
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(lo[a], want[2 * a], c.tolerance) << "axis " << a;
      EXPECT_NEAR(hi[a], want[2 * a + 1], c.tolerance) << "axis " << a;
      EXPECT_NEAR(header[2 * a], want[2 * a], c.tolerance) << "axis " << a;
      EXPECT_NEAR(header[2 * a + 1], want[2 * a + 1], c.tolerance) << "axis " << a;
    }
  }
}

TEST(LaszipApi, CompressedHeaderReadsLikeItsUncompressedTwin) {
  QV_REQUIRE_TESTDATA();
  const char* pairs[][2] = {
      {"simple.laz", "simple.las"}, {"point10.las.laz", "point10.las"}, {"1_4_w_evlr.laz", "1_4_w_evlr.las"}};
  for (auto& pair : pairs) {
    SCOPED_TRACE(pair[0]);
    Opened laz(sample(pair[0])), las(sample(pair[1]));
    ASSERT_TRUE(laz.ok && las.ok) << laz.error() << las.error();
    const laszip_header_struct &a = *laz.header, &b = *las.header;
    EXPECT_EQ(a.point_data_format, b.point_data_format);
    // A LAZ file stores one more VLR than its twin, the one describing the compression. Equal
    // offsets and VLR counts therefore mean that the reader leaves that record out of the header
    // it hands over and adjusts the offset to match.
    EXPECT_EQ(a.offset_to_point_data, b.offset_to_point_data);
    // Fatal, because the loop below indexes both VLR arrays with the count of the first.
    ASSERT_EQ(a.number_of_variable_length_records, b.number_of_variable_length_records);
    EXPECT_EQ(a.number_of_point_records, b.number_of_point_records);
    EXPECT_EQ(a.extended_number_of_point_records, b.extended_number_of_point_records);
    EXPECT_EQ(a.x_scale_factor, b.x_scale_factor);
    EXPECT_EQ(a.z_offset, b.z_offset);
    EXPECT_NEAR(a.max_y, b.max_y, 1e-6);  // the writers rounded differently
    for (uint32_t i = 0; i < a.number_of_variable_length_records; ++i) {
      EXPECT_EQ(std::memcmp(a.vlrs[i].user_id, b.vlrs[i].user_id, 16), 0);
      EXPECT_EQ(a.vlrs[i].record_id, b.vlrs[i].record_id);
      // Has to hold before the data is compared, since the memcmp uses the first record's length
      // for both buffers.
      ASSERT_EQ(a.vlrs[i].record_length_after_header, b.vlrs[i].record_length_after_header);
      EXPECT_EQ(std::memcmp(a.vlrs[i].data, b.vlrs[i].data, a.vlrs[i].record_length_after_header), 0);
    }
  }
}

TEST(LaszipApi, GeoKeysAndExtendedRecordsAreCarried) {
  QV_REQUIRE_TESTDATA();
  {
    Opened r(sample("point10.las"));
    ASSERT_TRUE(r.ok) << r.error();
    ASSERT_EQ(r.header->number_of_variable_length_records, 4u);
    const laszip_vlr_struct& keys = r.header->vlrs[0];
    // The user id is a fixed field of 16 bytes that has no terminator when it is full, so strnlen
    // stops at 16.
    EXPECT_EQ(std::string(keys.user_id, strnlen(keys.user_id, 16)), "LASF_Projection");
    EXPECT_EQ(keys.record_id, 34735);
    ASSERT_EQ(keys.record_length_after_header, 72);
    ASSERT_NE(keys.data, nullptr);
    // GeoKey directory: version 1, and as many 8-byte keys as the record holds.
    uint16_t words[4];
    // Copied out because the data pointer promises no alignment for 16-bit reads. The fourth word
    // is the number of keys: 72 bytes are the 8 of the directory header and 8 keys of 8 bytes
    // each.
    std::memcpy(words, keys.data, 8);
    EXPECT_EQ(words[0], 1);
    EXPECT_EQ(8u + 8u * words[3], keys.record_length_after_header);
  }
  for (const char* name : {"1_4_w_evlr.las", "1_4_w_evlr.laz"}) {
    SCOPED_TRACE(name);
    Opened r(sample(name));
    ASSERT_TRUE(r.ok) << r.error();
    ASSERT_EQ(r.header->number_of_extended_variable_length_records, 1u);
    const laszip_evlr_struct& e = r.header->evlrs[0];
    EXPECT_EQ(std::string(e.user_id, strnlen(e.user_id, 16)), "pylastest");
    EXPECT_EQ(e.record_id, 42);
    EXPECT_TRUE(e.record_length_after_header == 0 || e.data != nullptr);
  }
}

// Both sides print one line per point with the same fields in the same order, so a field added to
// one has to be added to the other. The script's offset tables for time and colour list only some
// formats and print zeros for the rest; a sample of another format needs its offsets entered there
// first.
TEST(LaszipApi, PointFieldsMatchAnIndependentParse) {
  QV_REQUIRE_TESTDATA();
  // Python reads the records with struct and prints the fields the reader
  // hands out; the reader's point records must print the same.
  const char* script = R"PY(
import struct, sys
d = open(sys.argv[1], 'rb').read()
off = struct.unpack_from('<I', d, 96)[0]; fmt = d[104]; rl = struct.unpack_from('<H', d, 105)[0]
n = struct.unpack_from('<I', d, 107)[0] or struct.unpack_from('<Q', d, 247)[0]
gps = {1: 20, 3: 20, 6: 22, 7: 22}.get(fmt); rgb = {2: 20, 3: 28, 7: 30}.get(fmt)
for i in range(n):
    r = d[off + i * rl: off + (i + 1) * rl]
    x, y, z, inten = struct.unpack_from('<iiiH', r, 0)
    if fmt < 6:
        f = [r[14] & 7, (r[14] >> 3) & 7, (r[14] >> 6) & 1, r[14] >> 7, r[15] & 31, r[15] >> 5,
             struct.unpack_from('<b', r, 16)[0], r[17], struct.unpack_from('<H', r, 18)[0]]
    else:
        f = [r[14] & 15, r[14] >> 4, r[15] & 15, (r[15] >> 4) & 3, (r[15] >> 6) & 1, r[15] >> 7, r[16], r[17],
             struct.unpack_from('<h', r, 18)[0], struct.unpack_from('<H', r, 20)[0]]
    t = struct.unpack_from('<Q', r, gps)[0] if gps is not None else 0
    c = list(struct.unpack_from('<HHH', r, rgb)) if rgb is not None else [0, 0, 0]
    print(x, y, z, inten, *f, t, *c)
)PY";
  qvtest::ScratchDir dir;
  std::string scriptPath = (dir / "fields.py").string();
  qvtest::writeFile(scriptPath, laztest::Bytes(script, script + std::strlen(script)));
  // Uncompressed files only, because the script finds point i by slicing at the data offset plus i
  // record lengths.
  for (const char* name : {"point10.las", "simple.las", "1_4_w_evlr.las", "autzen-bmx-2010.las"}) {
    SCOPED_TRACE(name);
    qvtest::CommandResult py = qvtest::runCommand(qvtest::python() + " " + scriptPath + " " + sample(name));
    ASSERT_EQ(py.status, 0) << py.output;
    Opened r(sample(name));
    ASSERT_TRUE(r.ok) << r.error();
    std::ostringstream mine;
    for (uint64_t i = 0; i < pointCount(*r.header); ++i) {
      ASSERT_EQ(laszip_read_point(r.handle), 0) << r.error();
      const laszip_point_struct& p = *r.point;
      // The raw integers are printed without scale and offset, which keeps the text comparison
      // exact.
      mine << p.X << ' ' << p.Y << ' ' << p.Z << ' ' << p.intensity << ' ';
      if (r.header->point_data_format < 6) {
        // The casts to int are needed because the stream would print fields of one byte as
        // characters. The three flags are put back together as the top bits of byte 15: a point
        // that is only withheld gives 1 << 2 = 4 here, and 128 >> 5 = 4 in the script.
        mine << int(p.return_number) << ' ' << int(p.number_of_returns) << ' ' << int(p.scan_direction_flag) << ' '
             << int(p.edge_of_flight_line) << ' ' << int(p.classification) << ' '
             << int(p.synthetic_flag | p.keypoint_flag << 1 | p.withheld_flag << 2) << ' ' << int(p.scan_angle_rank)
             << ' ' << int(p.user_data) << ' ' << p.point_source_ID;
      } else {
        // From format 6 on, the return numbers have four bits each and the classification a whole
        // byte, so the extended fields are the ones that match the record.
        mine << int(p.extended_return_number) << ' ' << int(p.extended_number_of_returns) << ' '
             << int(p.extended_classification_flags) << ' ' << int(p.extended_scanner_channel) << ' '
             << int(p.scan_direction_flag) << ' ' << int(p.edge_of_flight_line) << ' ' << int(p.extended_classification)
             << ' ' << int(p.user_data) << ' ' << p.extended_scan_angle << ' ' << p.point_source_ID;
      }
      // The time is printed as its 64-bit pattern, so no decimal formatting can differ between the
      // two languages; 1.0 prints as 4607182418800017408. Formats without a time must leave the
      // field zero, as the script prints 0 for them.
      uint64_t t;
      std::memcpy(&t, &p.gps_time, 8);
      mine << ' ' << t << ' ' << p.rgb[0] << ' ' << p.rgb[1] << ' ' << p.rgb[2] << '\n';
    }
    ASSERT_EQ(mine.str(), py.output);
  }
}

TEST(LaszipApi, Format8CarriesNirAndExtraBytesAndLegacyFields) {
  QV_REQUIRE_TESTDATA();
  // Two readers on the same file, one handing out record bytes and the other the point struct.
  // They advance in step, so each pass of the loop must read exactly one point from each.
  Korveth::Nexmora::Laszip::LasReader raw;
  ASSERT_TRUE(raw.open(sample("append-bug.laz").c_str())) << raw.error();
  Opened r(sample("append-bug.laz"));
  ASSERT_TRUE(r.ok) << r.error();
  ASSERT_EQ(r.point->num_extra_bytes, 3);
  ASSERT_NE(r.point->extra_bytes, nullptr);
  for (int i = 0; i < 37805; ++i) {
    const uint8_t* record = nullptr;
    ASSERT_TRUE(raw.readRecord(record));
    ASSERT_EQ(laszip_read_point(r.handle), 0) << r.error();
    const laszip_point_struct& p = *r.point;
    // In a format 8 record the colours start at byte 30, the near infrared value is at 36 and the
    // extra bytes run from 38 to 40. The struct carries the near infrared value as the fourth
    // entry of rgb.
    ASSERT_EQ(p.rgb[0], laztest::getAt<uint16_t>(laztest::Bytes(record, record + 41), 30));
    ASSERT_EQ(p.rgb[3], laztest::getAt<uint16_t>(laztest::Bytes(record, record + 41), 36));
    ASSERT_EQ(std::memcmp(p.extra_bytes, record + 38, 3), 0);
    // The legacy fields summarise the extended ones.
    ASSERT_EQ(p.classification, p.extended_classification < 32 ? p.extended_classification : 0);
    // The legacy return number has three bits, so a ninth return reads as 7.
    ASSERT_EQ(p.return_number, std::min<int>(p.extended_return_number, 7));
    // The extended angle counts steps of 0.006 degrees and the legacy one whole degrees, rounded
    // to the nearest: 2600 steps are 15.6 degrees and give 16, and -2600 give -16.
    ASSERT_EQ(p.scan_angle_rank, static_cast<int>(std::lround(p.extended_scan_angle * 0.006)));
  }
}

TEST(LaszipApi, FailuresAnswerNonZeroWithAMessage) {
  QV_REQUIRE_TESTDATA();
  laszip_CHAR* message = nullptr;
  // Without a handle there is nowhere to keep a message, so only the return value is checked.
  EXPECT_NE(laszip_create(nullptr), 0);
  EXPECT_NE(laszip_read_point(nullptr), 0);
  EXPECT_NE(laszip_get_error(nullptr, &message), 0);
  EXPECT_NE(laszip_destroy(nullptr), 0);

  // One handle goes through all the failures below, so each refused call must also leave it fit
  // for the next open.
  laszip_POINTER h = nullptr;
  ASSERT_EQ(laszip_create(&h), 0);
  // Reads the message of the latest failure, so it has to be called before another call on the
  // handle can replace it.
  auto lastError = [&] {
    laszip_CHAR* e = nullptr;
    EXPECT_EQ(laszip_get_error(h, &e), 0);
    return std::string(e ? e : "");
  };
  EXPECT_NE(laszip_read_point(h), 0);
  EXPECT_NE(lastError(), "");
  EXPECT_NE(laszip_close_reader(h), 0);
  EXPECT_NE(laszip_open_reader(h, "/nonexistent/dir/file.las", nullptr), 0);
  EXPECT_NE(lastError().find("/nonexistent/dir/file.las"), std::string::npos) << lastError();
  // Some systems let a folder be opened like a file and fail only on reading, so the reader has to
  // refuse it at either step.
  EXPECT_NE(laszip_open_reader(h, qvtest::testDataDir().string().c_str(), nullptr), 0);  // a folder

  ASSERT_EQ(laszip_open_reader(h, sample("point10.las").c_str(), nullptr), 0) << lastError();
  // The refusal must leave the first file open, because the seeks and reads below go on using it.
  EXPECT_NE(laszip_open_reader(h, sample("simple.las").c_str(), nullptr), 0);  // already open
  // With 1065 points the valid indices are 0 to 1064; -1 and 1065 are the nearest ones outside.
  EXPECT_NE(laszip_seek_point(h, -1), 0);
  EXPECT_NE(laszip_seek_point(h, 1065), 0);
  EXPECT_NE(lastError(), "");
  // The last point can still be read, which puts the reader at the end, so the second read fails
  // with a message that names the point count.
  ASSERT_EQ(laszip_seek_point(h, 1064), 0) << lastError();
  EXPECT_EQ(laszip_read_point(h), 0);
  EXPECT_NE(laszip_read_point(h), 0);
  EXPECT_NE(lastError().find("1065"), std::string::npos) << lastError();
  EXPECT_EQ(laszip_close_reader(h), 0);
  // Reopening after a close works, seeking a LAZ file lands on the point
  // the uncompressed twin has there, and destroy closes what is open.
  ASSERT_EQ(laszip_open_reader(h, sample("simple.laz").c_str(), nullptr), 0) << lastError();
  laszip_point_struct* point = nullptr;
  ASSERT_EQ(laszip_get_point_pointer(h, &point), 0);
  laztest::RawLas twin = laztest::rawRecords(qvtest::testDataDir() / "simple.las");
  // Jumps backwards and forwards and touches both the last and the first point, so a seek cannot
  // pass merely by reading on from where the previous one ended.
  for (int index : {1000, 3, 1064, 0}) {
    ASSERT_EQ(laszip_seek_point(h, index), 0) << lastError();
    ASSERT_EQ(laszip_read_point(h), 0) << lastError();
    EXPECT_EQ(point->X, laztest::getAt<int32_t>(twin.records[index], 0));
    // Format 3 keeps its colours at bytes 28, 30 and 32, so this is the last of the three and the
    // end of the 34-byte record.
    EXPECT_EQ(point->rgb[2], laztest::getAt<uint16_t>(twin.records[index], 32));
  }
  EXPECT_EQ(laszip_destroy(h), 0);
}
