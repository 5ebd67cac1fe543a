// Range-image segmentation: segment statistics, the patch partition and the
// two segment files.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <random>

#include "platform/common/QvByteOrder.h"
#include "structured/ScanSegmenter.h"
#include "tests/structured/StructuredScanFixture.h"

using namespace sscantest;
using Data::RangeCellGrid;
using Engine::QvCustomizedSegmentation;

namespace {

// A grid of rows x columns cells with the given ranges (row-major) and zero
// angle offsets.
std::unique_ptr<RangeCellGrid> makeGrid(const QvSphericalModel& model, const std::vector<float>& ranges) {
  // The range is a little-endian float in a cell's first four bytes. The other bytes stay zero, so
  // both angle offsets are zero and a point lies exactly in the direction its row and column
  // tables give. ranges must hold at least rows * columns values.
  auto grid = std::make_unique<RangeCellGrid>();
  grid->model = model;
  grid->columns = model.getColumnCount();
  grid->rows = model.getRowCount();
  grid->cells.assign(size_t(grid->rows), std::vector<uint8_t>(size_t(grid->columns * RangeCellGrid::kCellSize), 0));
  Data::buildAngleTables(*grid, model.computeTargetPrecision(8));
  for (uint64_t r = 0; r < grid->rows; ++r)
    for (uint64_t c = 0; c < grid->columns; ++c)
      Foundation::storeLittleEndian(grid->cell(c, r), ranges[size_t(r * grid->columns + c)]);
  return grid;
}

// A tiny field of view (200 x 200 pixels of 1 microradian) looking along +x.
QvSphericalModel narrowModel() {
  // The half width 1e-4 over a step of 1e-6 gives 2e-4 / 1e-6 = 200 pixels each way. The quotient
  // depends on rounding, so the test that relies on it asserts both counts first.
  const auto a = [](double v) { return QvAngle::createFromRadians(v); };
  return QvSphericalModel(a(1e-6), a(1e-6), a(1e-4), a(-1e-4), a(1e-4), a(-1e-4));
}

// Ranges that put every pixel of the grid on the plane x = distance.
std::vector<float> wallRanges(const QvSphericalModel& model, double distance) {
  // A grid of unit ranges turns cellToPoint into the direction of each pixel. Dividing the
  // distance by the direction's x gives the range at which the ray meets the plane, so every
  // direction must have x greater than zero.
  std::vector<float> ones(size_t(model.getColumnCount() * model.getRowCount()), 1.0f);
  auto unit = makeGrid(model, ones);
  std::vector<float> ranges(ones.size());
  for (uint64_t r = 0; r < unit->rows; ++r)
    for (uint64_t c = 0; c < unit->columns; ++c)
      ranges[size_t(r * unit->columns + c)] = float(distance / Data::cellToPoint(*unit, c, r)[0]);
  return ranges;
}

// The segmenter is built with the address of the grid member. Members are destroyed in reverse
// order, so the grid is declared first to outlive the segmenter.
struct Segmentation {
  std::unique_ptr<RangeCellGrid> grid;
  std::unique_ptr<QvCustomizedSegmentation> segmenter;
};

// Takes over the grid and labels it, with one label per pixel in row-major order and 65535 for a
// pixel in no segment. The check is an EXPECT because ASSERT cannot be used in a function that
// returns a value, so a refusal is reported but the test goes on.
Segmentation segment(std::unique_ptr<RangeCellGrid> grid, std::vector<uint16_t> labels) {
  Segmentation s;
  s.grid = std::move(grid);
  s.segmenter = std::make_unique<QvCustomizedSegmentation>(&s.grid, s.grid->columns, s.grid->rows);
  EXPECT_TRUE(s.segmenter->assignSegmentLabels(std::move(labels), 0));
  return s;
}

// Reads the cache that belongs to the room's scan. Every call gives a grid of its own, which
// matters because segmentation writes its labels into the cells.
std::unique_ptr<RangeCellGrid> roomGrid(const RoomScan& room) {
  auto grid = std::make_unique<RangeCellGrid>();
  EXPECT_TRUE(Data::readStructuredScanCache(*grid, w(room.scan)));
  return grid;
}

// Every pixel gets a wall label here, also one without a return. Dropping those pixels is left to
// the segmenter, which lets the partition test check that it does.
std::vector<uint16_t> wallLabels(const RoomScan& room) {
  std::vector<uint16_t> labels(size_t(room.rows * room.columns));
  for (uint64_t r = 0; r < room.rows; ++r)
    for (uint64_t c = 0; c < room.columns; ++c)
      labels[size_t(r * room.columns + c)] = wallOf(r, c, room.rows, room.columns);
  return labels;
}

}  // namespace

// Labels must match the grid pixel for pixel. After a refusal there are no segments, and the
// bounds writer then reports failure without creating a file.
TEST(ScanSegmenter, RefusesLabelsOfTheWrongSize) {
  RoomScan room;
  auto grid = roomGrid(room);
  QvCustomizedSegmentation segmenter(&grid, grid->columns, grid->rows);
  EXPECT_FALSE(segmenter.assignSegmentLabels({}, 0));
  EXPECT_FALSE(segmenter.assignSegmentLabels(std::vector<uint16_t>(5, 0), 0));
  EXPECT_EQ(segmenter.getSegmentCount(), 0u);
  EXPECT_FALSE(segmenter.writeSegmentBoundsFile(w(room.dir / "b.sgb")));
  EXPECT_FALSE(fs::exists(room.dir / "b.sgb"));
}

// The writers report what they could not write and keep the previous file.
TEST(ScanSegmenter, WritersReportFailuresAndKeepThePreviousFile) {
  RoomScan room;
  auto s = segment(roomGrid(room), wallLabels(room));
  // The parent folder does not exist. The writers must fail rather than create it, which the last
  // check of this test confirms.
  EXPECT_FALSE(s.segmenter->writeSegmentFile(w(room.dir / "missing" / "s.sgp")));
  EXPECT_FALSE(s.segmenter->writeSegmentBoundsFile(w(room.dir / "missing" / "s.sgb")));
  // A folder in the way cannot be replaced.
  for (const char* name : {"s.sgp", "s.sgb"}) fs::create_directories(room.dir / name / "inside");
  // The folder inside makes the target non-empty, so it could not be cleared by a plain remove
  // either. It must still be there after both attempts.
  EXPECT_FALSE(s.segmenter->writeSegmentFile(w(room.dir / "s.sgp")));
  EXPECT_FALSE(s.segmenter->writeSegmentBoundsFile(w(room.dir / "s.sgb")));
  for (const char* name : {"s.sgp", "s.sgb"}) EXPECT_TRUE(fs::is_directory(room.dir / name / "inside"));
  EXPECT_FALSE(fs::exists(room.dir / "missing"));
}

// The segment count is the highest label plus one, with a minimum of one. Patches are numbered
// straight through the segments, so a segment's firstPatch is the number of patches before it and
// its lastPatch is firstPatch + count - 1.
TEST(ScanSegmenter, SegmentCountsAndPatchNumbering) {
  RoomScan room;
  const uint64_t n = room.rows * room.columns;
  {  // No labels at all: one empty segment whose last patch is first - 1.
    auto s = segment(roomGrid(room), std::vector<uint16_t>(size_t(n), 65535));
    ASSERT_EQ(s.segmenter->getSegmentCount(), 1u);
    EXPECT_EQ(s.segmenter->getSegments()[0].firstPatch, 0u);
    // 0 + 0 - 1 wraps round in 32 bits, so an empty first segment must be recognised by its empty
    // patch list and not by comparing first with last.
    EXPECT_EQ(s.segmenter->getSegments()[0].lastPatch, 0xFFFFFFFFu);
    EXPECT_EQ(s.segmenter->getPatchCount(), 0u);
    // Without patches the file is its 24 fixed bytes and one 160-byte segment record.
    EXPECT_EQ(s.segmenter->segmentFileBytes().size(), 24u + 160u);
  }
  {  // Labels 0 and 7: eight segments, 1-6 empty.
    std::vector<uint16_t> labels(size_t(n), 0);
    for (uint64_t p = n / 2; p < n; ++p) labels[size_t(p)] = 7;
    auto s = segment(roomGrid(room), labels);
    ASSERT_EQ(s.segmenter->getSegmentCount(), 8u);
    const auto& segs = s.segmenter->getSegments();
    const auto& lists = s.segmenter->getPatchLists();
    // Empty segments take no patch numbers. If segment 0 had 5 patches, segments 1 to 6 would all
    // hold first 5 and last 4, and segment 7 would start at 5.
    const uint32_t afterFirst = uint32_t(lists[0].size());
    for (int i = 1; i <= 6; ++i) {
      EXPECT_TRUE(lists[size_t(i)].empty());
      EXPECT_EQ(segs[size_t(i)].firstPatch, afterFirst);
      EXPECT_EQ(segs[size_t(i)].lastPatch, afterFirst - 1);
    }
    EXPECT_EQ(segs[7].firstPatch, afterFirst);
    EXPECT_EQ(segs[7].lastPatch, afterFirst + lists[7].size() - 1);
    EXPECT_EQ(s.segmenter->getPatchCount(), lists[0].size() + lists[7].size());
  }
}

TEST(ScanSegmenter, PatchesPartitionEachSegmentAndEmptyCellsStayUnlabelled) {
  RoomScan room;
  auto labels = wallLabels(room);
  auto s = segment(roomGrid(room), labels);
  ASSERT_EQ(s.segmenter->getSegmentCount(), 3u);
  // expected is built from the room and the input labels, found from the patches. Comparing them
  // per segment shows lost, doubled and misplaced pixels alike.
  std::vector<std::vector<uint32_t>> expected(3), found(3);
  for (uint64_t r = 0; r < room.rows; ++r) {
    for (uint64_t c = 0; c < room.columns; ++c) {
      // Patches name pixels by row-major index: with 120 columns, row 2 and column 5 give 245.
      const uint32_t p = uint32_t(r * room.columns + c);
      if (room.hasReturn(r, c)) {
        expected[labels[p]].push_back(p);
        EXPECT_EQ(Engine::gridLabel(*s.grid, c, r), labels[p]);
      } else {
        EXPECT_EQ(Engine::gridLabel(*s.grid, c, r), 65535) << r << "," << c;
      }
    }
  }
  uint64_t total = 0;
  for (size_t i = 0; i < 3; ++i) {
    // Once the patches are built, the pixel indexes are held by the patches and the segment's own
    // list is empty.
    EXPECT_TRUE(s.segmenter->getSegments()[i].pixels.empty());
    for (const auto& patch : s.segmenter->getPatchLists()[i]) {
      EXPECT_EQ(patch.segment, i);
      found[i].insert(found[i].end(), patch.pixels.begin(), patch.pixels.end());
      ++total;
    }
    // The expected list is ascending because the image was walked in row-major order, while
    // patches come in the order of the splits. A pixel held by two patches survives the sort as a
    // duplicate and breaks the equality.
    std::sort(found[i].begin(), found[i].end());
    EXPECT_EQ(found[i], expected[i]) << "segment " << i;
  }
  EXPECT_EQ(total, s.segmenter->getPatchCount());

  // File sizes: 24 + 160 N + sum (56 + 4 k) and 80 N.
  uint64_t size = 24 + 160 * 3;
  // A patch record is 56 bytes plus a 4-byte index per pixel, so a patch of 150 pixels takes 656
  // bytes.
  for (const auto& list : s.segmenter->getPatchLists())
    for (const auto& patch : list) size += 56 + 4 * patch.pixels.size();
  ASSERT_TRUE(s.segmenter->writeSegmentFile(w(room.dir / "s.sgp")));
  ASSERT_TRUE(s.segmenter->writeSegmentBoundsFile(w(room.dir / "s.sgb")));
  EXPECT_EQ(fs::file_size(room.dir / "s.sgp"), size);
  EXPECT_EQ(fs::file_size(room.dir / "s.sgb"), 240u);
}

// Centroids, covariances and normals against numpy over the same points.
TEST(ScanSegmenter, StatisticsMatchNumpy) {
  RoomScan room;
  auto labels = wallLabels(room);
  // A fourth, curved segment: every pixel of rows 30-34 of the left wall.
  for (uint64_t r = 30; r < 35; ++r)
    for (uint64_t c = 0; c < 60; ++c) labels[size_t(r * room.columns + c)] = 3;
  auto s = segment(roomGrid(room), labels);
  // The points and labels, as numpy will read them.
  std::vector<uint8_t> points;
  // Each record is four doubles: x, y, z and the label, so numpy can read the file as one array.
  // Records follow pixel order, which lets the script recover row and column from the record's
  // index. The label comes from the segmented grid, so pixels without a return carry 65535 and
  // match no segment.
  for (uint64_t r = 0; r < room.rows; ++r) {
    for (uint64_t c = 0; c < room.columns; ++c) {
      const uint16_t label = Engine::gridLabel(*s.grid, c, r);
      const auto q = Data::cellToPoint(*s.grid, c, r);
      uint8_t rec[32];
      for (int k = 0; k < 3; ++k) Foundation::storeLittleEndian(rec + 8 * k, q[size_t(k)]);
      Foundation::storeLittleEndian(rec + 24, double(label));
      points.insert(points.end(), rec, rec + 32);
    }
  }
  qvtest::writeFile(room.dir / "points.bin", points);
  std::vector<uint8_t> normals;
  // The script takes the normals from a file of their own, three doubles per segment in segment
  // order.
  for (const auto& seg : s.segmenter->getSegments()) {
    for (double v : seg.normal) {
      uint8_t b[8];
      Foundation::storeLittleEndian(b, v);
      normals.insert(normals.end(), b, b + 8);
    }
  }
  qvtest::writeFile(room.dir / "normals.bin", normals);
  ASSERT_TRUE(s.segmenter->writeSegmentFile(w(room.dir / "s.sgp")));
  ASSERT_TRUE(s.segmenter->writeSegmentBoundsFile(w(room.dir / "s.sgb")));

  // Segment records start at byte 16, with the centroid at 0, the box at 24, the image bounds at
  // 72 and the upper triangle of the covariance at 128. The covariance is stored as floats, hence
  // its looser tolerance. The expected normal is the eigenvector of the smallest eigenvalue, which
  // eigh returns first, turned to face the origin: its dot product with the centroid must not be
  // positive.
  const std::string check = R"PY(
import sys, struct
import numpy as np
d = sys.argv[1]
pts = np.fromfile(d + '/points.bin', dtype='<f8').reshape(-1, 4)
nrm = np.fromfile(d + '/normals.bin', dtype='<f8').reshape(-1, 3)
sgp = open(d + '/s.sgp', 'rb').read()
sgb = open(d + '/s.sgb', 'rb').read()
first, n = struct.unpack_from('<QQ', sgp, 0)
assert n == 4 == len(nrm), n
cols = 120
for i in range(n):
    sel = np.nonzero(pts[:, 3] == i)[0]
    p = pts[sel, :3]
    rec = sgp[16 + 160 * i: 16 + 160 * (i + 1)]
    cen = np.array(struct.unpack_from('<3d', rec, 0))
    box = np.array(struct.unpack_from('<6d', rec, 24))
    img = np.array(struct.unpack_from('<4d', rec, 72))
    cov = np.array(struct.unpack_from('<6f', rec, 128))
    m = p.mean(axis=0)
    assert np.allclose(cen, m, rtol=1e-12, atol=1e-12), (i, cen, m)
    assert np.allclose(box, np.concatenate([p.min(axis=0), p.max(axis=0)]), rtol=0, atol=0), i
    cc, rr = sel % cols, sel // cols
    assert list(img) == [cc.min(), rr.min(), cc.max(), rr.max()], (i, img)
    full = (p.T @ p) / len(p) - np.outer(m, m)
    want = np.array([full[0,0], full[0,1], full[0,2], full[1,1], full[1,2], full[2,2]], dtype=np.float32)
    assert np.allclose(cov, want, rtol=1e-5, atol=1e-7), (i, cov, want)
    f = cov.astype(np.float64)
    mat = np.array([[f[0], f[1], f[2]], [f[1], f[3], f[4]], [f[2], f[4], f[5]]])
    w_, v = np.linalg.eigh(mat)
    e = v[:, 0]
    if e @ m > 0: e = -e
    assert np.allclose(nrm[i], e, atol=1e-6), (i, nrm[i], e)
    assert nrm[i] @ m <= 0
    b = sgb[80 * i: 80 * (i + 1)]
    lb = struct.unpack_from('<4f', b, 0)
    assert list(lb) == [np.float32(x) for x in img], (lb, img)
    assert b[16:24] == bytes(8) and b[72:80] == bytes(8)
    assert np.array_equal(np.array(struct.unpack_from('<6d', b, 24)), box)
print('ok')
)PY";
  qvtest::writeFile(room.dir / "check.py", check);
  // A failed assert makes Python exit with a non-zero status, and its traceback becomes the
  // failure message.
  const auto result =
      qvtest::runCommand("/usr/bin/python3 " + (room.dir / "check.py").string() + " " + room.dir.path().string());
  EXPECT_EQ(result.status, 0) << result.output;
}

// The leaf rules: small segments form one patch, large flat ones split.
TEST(ScanSegmenter, PatchSizesFollowTheLimits) {
  // At 5 m a step of 1 microradian is 5 micrometres, so the whole image is about 1 mm wide and 20
  // rows are about 0.1 mm high.
  const QvSphericalModel model = narrowModel();
  ASSERT_EQ(model.getColumnCount(), 200u);
  ASSERT_EQ(model.getRowCount(), 200u);
  const std::vector<float> wall = wallRanges(model, 5.0);
  struct Case {
    const char* name;
    uint64_t rows;  // the segment: the first `rows` rows
    bool split;
  };
  // 20 rows of 200 pixels are 4000 points and stay whole, 30 rows are 6000 and must split, because
  // a patch holds fewer than 5000 pixels here however small its extent.
  for (const Case& c : {Case{"4000 flat points within a tiny spread", 20, false}, Case{"6000 flat points", 30, true}}) {
    SCOPED_TRACE(c.name);
    std::vector<uint16_t> labels(wall.size(), 65535);
    std::fill(labels.begin(), labels.begin() + ptrdiff_t(c.rows * 200), 0);
    auto s = segment(makeGrid(model, wall), labels);
    const auto& patches = s.segmenter->getPatchLists()[0];
    if (c.split) {
      EXPECT_GE(patches.size(), 2u);
      for (const auto& p : patches) EXPECT_LT(p.pixels.size(), 5000u);
    } else {
      EXPECT_EQ(patches.size(), 1u);
    }
  }
  // 150 points of any shape: one patch. One point: one one-pixel patch.
  std::mt19937 random(7);
  // Ranges jump between 1 m and 50.95 m in steps of 5 cm. The fixed seed and the plain remainder
  // give the same values with every standard library.
  std::vector<float> rough(wall.size());
  for (float& r : rough) r = 1.0f + float(random() % 1000) * 0.05f;
  std::vector<uint16_t> labels(wall.size(), 65535);
  std::fill(labels.begin(), labels.begin() + 150, 0);
  // Pixel 1000 is row 5, column 0, well away from the 150 labelled pixels of row 0.
  labels[1000] = 1;
  auto s = segment(makeGrid(model, rough), labels);
  ASSERT_EQ(s.segmenter->getPatchLists()[0].size(), 1u);
  EXPECT_EQ(s.segmenter->getPatchLists()[0][0].pixels.size(), 150u);
  ASSERT_EQ(s.segmenter->getPatchLists()[1].size(), 1u);
  EXPECT_EQ(s.segmenter->getPatchLists()[1][0].pixels, std::vector<uint32_t>{1000});
}

// A million points at one place: every split's partition puts all of them
// on one side, so the range is split at its middle instead.
TEST(ScanSegmenter, CoincidentPointsFinish) {
  const auto a = [](double v) { return QvAngle::createFromRadians(v); };
  const QvSphericalModel model(a(1e-6), a(1e-6), a(5e-4), a(-5e-4), a(5e-4), a(-5e-4));
  ASSERT_EQ(model.getColumnCount() * model.getRowCount(), 1000000u);
  auto grid = makeGrid(model, std::vector<float>(1000000, 5.0f));
  // With one table entry for all columns and one for all rows, equal ranges and zero offsets,
  // every cell yields the same point.
  for (auto& e : grid->columnTable) e = grid->columnTable[0];
  for (auto& e : grid->rowTable) e = grid->rowTable[0];
  auto s = segment(std::move(grid), std::vector<uint16_t>(1000000, 0));
  uint64_t total = 0;
  for (const auto& p : s.segmenter->getPatchLists()[0]) {
    // Halving alone gets there in eight levels: 1000000 / 128 is about 7812, still too many, and
    // 1000000 / 256 is about 3906.
    EXPECT_LT(p.pixels.size(), 5000u);
    total += p.pixels.size();
  }
  EXPECT_EQ(total, 1000000u);
}

TEST(ScanSegmenter, FilesAreIdenticalAtAnyThreadCount) {
  RoomScan room(200, 240);
  std::vector<uint16_t> labels(size_t(room.rows * room.columns));
  // Labels form blocks of 9 x 8 pixels, and the parity term mixes neighbours: columns 7 and 8 of
  // row 0 both get label 1. The highest value is 22 * 30 + 29 + 1 = 690, which gives many small,
  // interleaved segments.
  for (uint64_t r = 0; r < room.rows; ++r)
    for (uint64_t c = 0; c < room.columns; ++c)
      labels[size_t(r * room.columns + c)] = uint16_t((r / 9) * 30 + c / 8 + (r + c) % 2);
  auto segmentWith = [&](size_t threads) {
    // The limit holds only while this object lives, and it is destroyed after the returned
    // segmentation has been built. Each run reads a fresh grid, so no labels carry over.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    return segment(roomGrid(room), labels);
  };
  auto one = segmentWith(1);
  auto many = segmentWith(8);
  EXPECT_GT(one.segmenter->getSegmentCount(), 600u);
  EXPECT_EQ(one.segmenter->segmentFileBytes(), many.segmenter->segmentFileBytes());
  EXPECT_EQ(one.segmenter->segmentBoundsBytes(), many.segmenter->segmentBoundsBytes());
}
