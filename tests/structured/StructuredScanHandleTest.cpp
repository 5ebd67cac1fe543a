// The structured-scan handle: loading, per-pixel reads and edits in both
// forms, processing the shot's segments and normals, shared copies.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/common/NormalUtils.h"
#include "platform/common/QvByteOrder.h"
#include "structured/QvStructuredScanImpl.h"
#include "tests/structured/StructuredScanFixture.h"

using namespace sscantest;
using Data::QvStructuredScan;
using Foundation::NormalUtils;
using Foundation::QvVector3T;

namespace {

QvVector3T<double> pointOfPixel(const QvStructuredScan& scan, QvPixelIndex p) {
  QvVector3T<double> q;
  EXPECT_TRUE(scan.getPosition(p, q));
  return q;
}

// Writes a segment file by hand: segments as (first, last) patch ranges,
// patches as pixel lists.
void writeSegmentFile(const fs::path& path, const std::vector<std::pair<uint32_t, uint32_t>>& segments,
                      const std::vector<std::vector<uint32_t>>& patches, const std::vector<uint32_t>& patchSegment) {
  std::vector<uint8_t> out(16 + 160 * segments.size() + 8);
  Foundation::storeLittleEndian(out.data() + 8, uint64_t(segments.size()));
  for (size_t i = 0; i < segments.size(); ++i) {
    Foundation::storeLittleEndian(out.data() + 16 + 160 * i + 152, segments[i].first);
    Foundation::storeLittleEndian(out.data() + 16 + 160 * i + 156, segments[i].second);
  }
  Foundation::storeLittleEndian(out.data() + 16 + 160 * segments.size(), uint64_t(patches.size()));
  for (size_t k = 0; k < patches.size(); ++k) {
    std::vector<uint8_t> rec(56 + 4 * patches[k].size());
    Foundation::storeLittleEndian(rec.data() + 48, patchSegment[k]);
    Foundation::storeLittleEndian(rec.data() + 52, uint32_t(patches[k].size()));
    for (size_t j = 0; j < patches[k].size(); ++j)
      Foundation::storeLittleEndian(rec.data() + 56 + 4 * j, patches[k][j]);
    out.insert(out.end(), rec.begin(), rec.end());
  }
  fs::create_directories(path.parent_path());
  qvtest::writeFile(path, out);
}

}  // namespace

TEST(StructuredScanHandle, DefaultHandleHasNothingAndCannotLoad) {
  QvStructuredScan scan;
  EXPECT_EQ(scan.getId(), Foundation::QvUUID::nil());
  EXPECT_FALSE(scan.getSphericalModel());
  EXPECT_FALSE(scan.load());
  Foundation::QvCode code = Foundation::QV_SUCCESS;
  EXPECT_FALSE(scan.isLoaded(code));
  EXPECT_EQ(code, Foundation::QV_FAILURE);
  EXPECT_EQ(scan.getImpl()->fileAccess, Data::QV_FILE_ACCESS_READ_WRITE);
  EXPECT_EQ(scan.getSegmentCount(), 0u);
  EXPECT_EQ(scan.save(), Foundation::QV_SUCCESS);  // nothing to save
  EXPECT_EQ(scan.exportSphericalColorImage(Foundation::QvString(L"/nowhere.jpg")), Foundation::QV_FAILURE);
}

TEST(StructuredScanHandle, FromFileMakesAShotOfTheFileAndLoadsTheCacheBesideIt) {
  RoomScan room;
  EXPECT_FALSE(QvStructuredScan::fromFile(Foundation::QvString(w(room.dir / "missing.qvs"))));
  auto scan = QvStructuredScan::fromFile(Foundation::QvString(w(room.scan)));
  ASSERT_TRUE(scan);
  Data::QvLaserShot& shot = *scan->getImpl()->laserShot;
  EXPECT_EQ(scan->getId(), shot.getShotId());
  EXPECT_NE(scan->getId(), Foundation::QvUUID::nil());
  EXPECT_EQ(shot.getShotName().str(), L"room.qvs");
  EXPECT_TRUE(shot.getPCPGuid().isEmpty());
  EXPECT_FALSE(scan->isLoaded());
  ASSERT_TRUE(scan->load());
  auto model = scan->getSphericalModel();
  ASSERT_TRUE(model);
  EXPECT_EQ(model->getColumnCount(), 120u);
  EXPECT_EQ(model->getRowCount(), 100u);
  EXPECT_EQ(*model, roomModel(100, 120));
}

TEST(StructuredScanHandle, MissingOrCorruptCacheReportsItsCode) {
  RoomScan room;
  const auto expectNotLoadable = [](Data::QvStructuredScan& scan) {
    EXPECT_FALSE(scan.load());
    Foundation::QvCode code = Foundation::QV_SUCCESS;
    EXPECT_FALSE(scan.isLoaded(code));
    EXPECT_EQ(code, Foundation::QV_NOT_LOADABLE);
  };
  const std::vector<uint8_t> good = qvtest::readFileBytes(room.cache());
  // One tile's data overwritten: the image is unusable and nothing can be edited or saved.
  std::vector<uint8_t> bytes = good;
  for (size_t i = bytes.size() - 400; i < bytes.size(); ++i) bytes[i] ^= 0x5A;
  qvtest::writeFile(room.cache(), bytes);
  auto scan = room.handle();
  expectNotLoadable(scan);
  const unsigned char red[3] = {255, 0, 0};
  EXPECT_FALSE(scan.setColor(QvPixelIndex{0, 0}, red));
  const int64_t before = mtime(room.cache());
  EXPECT_EQ(scan.save(), Foundation::QV_SUCCESS);  // nothing was changed
  EXPECT_EQ(mtime(room.cache()), before);
  EXPECT_EQ(qvtest::readFileBytes(room.cache()), bytes);

  // An angle step (the target precision) that is not finite and positive
  // would put every point at NaN, and a save would write them back.
  for (double precision :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 0.0, -0.00001}) {
    SCOPED_TRACE(precision);
    bytes = good;
    std::memcpy(bytes.data() + 80, &precision, 8);
    qvtest::writeFile(room.cache(), bytes);
    auto damaged = room.handle();
    expectNotLoadable(damaged);
    EXPECT_FALSE(damaged.setSegmentId(QvPixelIndex{11, 10}, 1));
  }

  fs::remove(room.cache());
  auto again = room.handle();
  expectNotLoadable(again);
}

// The per-pixel edge cases, one row per case.
TEST(StructuredScanHandle, PerPixelEdgeCases) {
  RoomScan room;
  auto scan = room.handle();
  // Unloaded: the pixel form of isBadPoint says bad, the point form not.
  EXPECT_TRUE(scan.isBadPoint(QvPixelIndex{1, 1}));
  EXPECT_FALSE(scan.isBadPoint(QvVector3T<double>{4, 0, 0}));
  float range = -5;
  EXPECT_FALSE(scan.getRange(QvPixelIndex{1, 1}, range));
  ASSERT_TRUE(scan.load());
  Data::QvStructuredScan::Impl& impl = *scan.getImpl();

  const QvPixelIndex full{10, 10};  // has a return
  const QvPixelIndex hole{7, 0};    // pixel 7: no return
  ASSERT_TRUE(room.hasReturn(10, 10));
  ASSERT_FALSE(room.hasReturn(0, 7));
  ASSERT_TRUE(scan.getRange(full, range));
  const float original = range;

  struct RangeCase {
    const char* name;
    float value;
    bool accepted;
  };
  const RangeCase cases[] = {
      {"negative", -1.0f, false},
      {"NaN", std::numeric_limits<float>::quiet_NaN(), false},
      {"infinity", std::numeric_limits<float>::infinity(), false},
      {"beyond the stored range", 429500.0f, false},
      {"the current value", original, true},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scan.setRange(full, c.value), c.accepted);
    ASSERT_TRUE(scan.getRange(full, range));
    EXPECT_EQ(range, original);
    EXPECT_FALSE(impl.pixelsChanged);
  }
  EXPECT_TRUE(scan.setRange(full, 429496.0f));
  EXPECT_TRUE(impl.pixelsChanged);
  EXPECT_TRUE(scan.setRange(full, original));

  // Outside the image: an index equal to columns or rows.
  for (QvPixelIndex outside : {QvPixelIndex{120, 0}, QvPixelIndex{0, 100}}) {
    EXPECT_FALSE(scan.getRange(outside, range));
    EXPECT_FALSE(scan.setRange(outside, 1.0f));
    EXPECT_TRUE(scan.isBadPoint(outside));
    unsigned char rgb[3];
    EXPECT_FALSE(scan.getColor(outside, rgb));
    QvVector3T<double> q;
    EXPECT_FALSE(scan.getPosition(outside, q));
  }

  // Intensity: high byte of the stored 16 bits.
  EXPECT_TRUE(scan.setNormalizedIntensity(full, 200));
  EXPECT_EQ(Foundation::loadLittleEndian<uint16_t>(impl.raster->cell(full) + 9), 51200);
  unsigned char intensity = 0;
  EXPECT_TRUE(scan.getNormalizedIntensity(full, intensity));
  EXPECT_EQ(intensity, 200);

  // Empty cell: no normal, no segment, neither can be set.
  QvVector3T<float> n{1, 1, 1};
  EXPECT_FALSE(scan.getNormal(hole, n));
  EXPECT_EQ(n, (QvVector3T<float>{0, 0, 0}));
  unsigned short id = 0;
  EXPECT_FALSE(scan.getSegmentId(hole, id));
  EXPECT_EQ(id, 65535);
  EXPECT_FALSE(scan.setNormal(hole, QvVector3T<float>{0, 0, 1}));
  EXPECT_FALSE(scan.setSegmentId(hole, 3));
  EXPECT_TRUE(scan.isBadPoint(hole));
  // A range of 0.000005 is empty for normals and segments but not a bad point.
  const QvPixelIndex tiny{11, 10};
  EXPECT_TRUE(scan.setRange(tiny, 0.000005f));
  EXPECT_FALSE(scan.isBadPoint(tiny));
  EXPECT_FALSE(scan.getSegmentId(tiny, id));

  // Before process, a non-empty cell's segment id and normal index are 0.
  EXPECT_TRUE(scan.getSegmentId(full, id));
  EXPECT_EQ(id, 0);
  EXPECT_EQ(Foundation::loadLittleEndian<uint16_t>(impl.raster->cell(full) + 11), 0);

  // Bad points.
  EXPECT_FALSE(scan.isBadPoint(full));
  EXPECT_TRUE(scan.setBadPoint(full));
  EXPECT_TRUE(scan.isBadPoint(full));
  EXPECT_TRUE(scan.getRange(full, range));
  EXPECT_EQ(range, 0.0f);
}

TEST(StructuredScanHandle, PointFormMapsThePointToItsPixel) {
  RoomScan room;
  auto scan = room.handle();
  ASSERT_TRUE(scan.load());
  // Every pixel's position maps back to the same pixel through the point form.
  uint64_t checked = 0;
  for (uint64_t r = 0; r < room.rows; ++r) {
    for (uint64_t c = 0; c < room.columns; ++c) {
      if (!room.hasReturn(r, c)) continue;
      const QvVector3T<double> q = pointOfPixel(scan, {c, r});
      const auto p = scan.getSphericalModel()->imageFromCartesian(q);
      ASSERT_EQ(p.column, c) << r << "," << c;
      ASSERT_EQ(p.row, r) << r << "," << c;
      ++checked;
    }
  }
  EXPECT_GT(checked, 11000u);

  const QvPixelIndex pixel{30, 40};
  const QvVector3T<double> q = pointOfPixel(scan, pixel);
  const unsigned char blue[3] = {1, 2, 250};
  EXPECT_TRUE(scan.setColor(q, blue));
  unsigned char rgb[3] = {};
  EXPECT_TRUE(scan.getColor(pixel, rgb));
  EXPECT_EQ(std::memcmp(rgb, blue, 3), 0);
  EXPECT_TRUE(scan.setSegmentId(q, 9));
  unsigned short id = 0;
  EXPECT_TRUE(scan.getSegmentId(pixel, id));
  EXPECT_EQ(id, 9);
  EXPECT_TRUE(scan.setBadPoint(q));
  EXPECT_TRUE(scan.isBadPoint(q));
  // A point behind the scanner lies outside the image.
  const QvVector3T<double> behind{-4, 0, 0};
  EXPECT_FALSE(scan.isBadPoint(behind));
  QvVector3T<float> n{1, 1, 1};
  EXPECT_FALSE(scan.getNormal(behind, n));
  EXPECT_EQ(n, (QvVector3T<float>{0, 0, 0}));
  EXPECT_FALSE(scan.setRange(behind, 2.0f));
}

TEST(StructuredScanHandle, CopiesShareOneScan) {
  RoomScan room;
  auto original = std::make_unique<QvStructuredScan>(room.shot(), Data::QV_FILE_ACCESS_READ_WRITE);
  ASSERT_TRUE(original->load());
  QvStructuredScan copy(*original);
  QvStructuredScan assigned;
  assigned = *original;
  EXPECT_EQ(copy.getImpl(), original->getImpl());
  EXPECT_EQ(assigned.getImpl(), original->getImpl());
  EXPECT_TRUE(copy.setRange(QvPixelIndex{10, 10}, 2.5f));
  original.reset();  // the other handles keep the scan
  float range = 0;
  EXPECT_TRUE(assigned.getRange(QvPixelIndex{10, 10}, range));
  EXPECT_EQ(range, 2.5f);
  EXPECT_TRUE(assigned.getImpl()->pixelsChanged);
}

TEST(StructuredScanHandle, ProcessFailsWithoutSegmentsAndUnloadClearsState) {
  RoomScan room;
  auto scan = room.handle();
  EXPECT_FALSE(scan.process());  // not loaded
  ASSERT_TRUE(scan.load());
  EXPECT_FALSE(scan.process());  // the shot has no segment file
  EXPECT_EQ(scan.getSegmentCount(), 0u);
  EXPECT_TRUE(scan.setRange(QvPixelIndex{10, 10}, 2.0f));
  scan.unload();
  EXPECT_FALSE(scan.isLoaded());
  EXPECT_FALSE(scan.getImpl()->pixelsChanged);
  EXPECT_TRUE(scan.getSphericalModel());  // the model stays
  ASSERT_TRUE(scan.load());
  float range = 0;
  EXPECT_TRUE(scan.getRange(QvPixelIndex{10, 10}, range));
  EXPECT_NE(range, 2.0f);  // the unsaved edit is gone
}

// Segments whose patch range is empty (last = first - 1) or reaches beyond
// the patch list, and segment indexes that cannot be stored.
TEST(StructuredScanHandle, ProcessReadsSegmentRangesSafely) {
  RoomScan room;
  const fs::path sgp = room.sideFolder() / "segments.sgp";
  // Segment 0: patches 0-1. Segment 1: empty with first patch 0 (last
  // 0xFFFFFFFF). Segment 2: patch 2, with a pixel index beyond the image.
  const uint32_t a = 10 * 120 + 10, b = 10 * 120 + 11, c = 50 * 120 + 100, hole = 7;
  writeSegmentFile(sgp, {{0, 1}, {0, 0xFFFFFFFFu}, {2, 2}}, {{a, hole}, {b}, {c, 0xFFFFFFF0u}}, {0, 0, 2});
  // A normals image of the right size, all index 0x8080.
  std::vector<uint16_t> normals(100 * 120, NormalUtils::indexForNormal({0, 0, 1}));
  ASSERT_TRUE(Data::writeCompressedU16File(normals, w(room.sideFolder() / "normals.u16z")));

  auto scan = room.handle();
  ASSERT_TRUE(scan.load());
  ASSERT_TRUE(scan.process());
  EXPECT_EQ(scan.getSegmentCount(), 3u);
  unsigned short id = 0;
  EXPECT_TRUE(scan.getSegmentId(QvPixelIndex{10, 10}, id));
  EXPECT_EQ(id, 0);
  EXPECT_TRUE(scan.getSegmentId(QvPixelIndex{11, 10}, id));
  EXPECT_EQ(id, 0);
  EXPECT_TRUE(scan.getSegmentId(QvPixelIndex{100, 50}, id));
  EXPECT_EQ(id, 2);
  EXPECT_TRUE(scan.getSegmentId(QvPixelIndex{12, 10}, id));
  EXPECT_EQ(id, 65535);
  QvVector3T<float> n;
  EXPECT_TRUE(scan.getNormal(QvPixelIndex{12, 10}, n));
  EXPECT_NEAR(n.z, 1.0f, 1e-6f);
  // The empty cell gets the zero normal's index.
  EXPECT_EQ(Foundation::loadLittleEndian<uint16_t>(scan.getImpl()->raster->cell({7, 0}) + 11),
            NormalUtils::indexForNormal({0, 0, 0}));

  // A normals image of the wrong size fails process.
  normals.pop_back();
  ASSERT_TRUE(Data::writeCompressedU16File(normals, w(room.sideFolder() / "normals.u16z")));
  auto other = room.handle();
  ASSERT_TRUE(other.load());
  EXPECT_FALSE(other.process());
}

TEST(StructuredScanHandle, ProcessLeavesSegmentIdsAtOrAbove65535Unassigned) {
  RoomScan room;
  std::vector<std::pair<uint32_t, uint32_t>> segments(65536, {1, 0});
  segments[65535] = {0, 0};  // index 65535 names the only patch
  writeSegmentFile(room.sideFolder() / "segments.sgp", segments, {{10 * 120 + 10}}, {65535});
  auto scan = room.handle();
  ASSERT_TRUE(scan.load());
  scan.process();  // no normals image: false, the segment ids are kept
  unsigned short id = 0;
  EXPECT_TRUE(scan.getSegmentId(QvPixelIndex{10, 10}, id));
  EXPECT_EQ(id, 65535);
}
