// Saving a structured scan's edits (raster cache, side-file times, normals
// image, segment files) and exporting its colour image.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <map>

#include "platform/common/NormalUtils.h"
#include "platform/common/QvByteOrder.h"
#include "structured/QvStructuredScanImpl.h"
#include "tests/structured/StructuredScanFixture.h"

using namespace sscantest;
using Data::QvStructuredScan;
using Foundation::NormalUtils;
using Foundation::QV_FAILURE;
using Foundation::QV_READ_ONLY_TARGET;
using Foundation::QV_SUCCESS;
using Foundation::QvVector3T;

namespace {

// Saves and exports a small room scan on disk and judges the result by what the files then hold:
// their bytes, their modification times and what another handle reads from them. A typical test
// loads a handle, edits pixels, saves, and opens a fresh handle, so that the values compared come
// from disk and not from the editing handle's memory. The failure tests take away write
// permission, move the cache aside or put a folder where a file belongs, then compare the old
// content byte for byte. Such obstacles are set up after load, so that it is the save that meets
// them.
const char* const kSideFiles[] = {"badpoints.bin", "normals.u16z", "segments.sgp", "segments.sgb", "segments.u16z"};

void makeSideFiles(const RoomScan& room) {
  fs::create_directories(room.sideFolder());
  // Each file holds its own name as text, so normals.u16z contains "normals.u16z". That is no real
  // image or segment data; it serves the checks on times and unchanged bytes.
  for (const char* name : kSideFiles) qvtest::writeFile(room.sideFolder() / name, std::string_view(name));
}

// Mode 0444 leaves nobody write permission on the file. Replacing or removing a file depends on
// its folder instead, so a save that renames a new file over the old one is not stopped by this
// mode unless it checks it.
void makeReadOnly(const fs::path& p) { ::chmod(p.c_str(), 0444); }

// A failed read marks the test as failed but still returns count values, so the callers' indexing
// stays in range.
std::vector<uint16_t> readLabelImage(const fs::path& p, uint64_t count) {
  std::vector<uint16_t> values(count);
  EXPECT_TRUE(Data::readCompressedU16File(w(p), values.data(), count)) << p;
  return values;
}

}  // namespace

TEST(StructuredScanSave, ReadOnlyHandleAndUnchangedHandle) {
  RoomScan room;
  makeSideFiles(room);
  auto readOnly = room.handle(Data::QV_FILE_ACCESS_READ_ONLY);
  EXPECT_EQ(readOnly.save(), QV_READ_ONLY_TARGET);  // even without changes
  ASSERT_TRUE(readOnly.load());
  const unsigned char red[3] = {255, 0, 0};
  // The edit itself is accepted on a read-only handle; it is save that refuses.
  ASSERT_TRUE(readOnly.setColor(QvPixelIndex{1, 1}, red));
  const auto cacheBefore = qvtest::readFileBytes(room.cache());
  EXPECT_EQ(readOnly.save(), QV_READ_ONLY_TARGET);
  EXPECT_EQ(qvtest::readFileBytes(room.cache()), cacheBefore);

  auto scan = room.handle();
  ASSERT_TRUE(scan.load());
  std::vector<int64_t> times;
  // Times are compared here because rewriting a file with the same content would leave its bytes
  // equal and go unnoticed.
  for (const char* name : kSideFiles) times.push_back(mtime(room.sideFolder() / name));
  const int64_t cacheTime = mtime(room.cache());
  EXPECT_EQ(scan.save(), QV_SUCCESS);
  EXPECT_EQ(mtime(room.cache()), cacheTime);
  for (size_t i = 0; i < times.size(); ++i) EXPECT_EQ(mtime(room.sideFolder() / kSideFiles[i]), times[i]);
}

TEST(StructuredScanSave, PixelEditsRewriteTheCacheAndSetSideFileTimes) {
  RoomScan room;
  makeSideFiles(room);
  const auto sideBefore = qvtest::readFileBytes(room.sideFolder() / "segments.sgp");
  {
    auto scan = room.handle();
    ASSERT_TRUE(scan.load());
    // A block, so that the colour survives the cache's JPEG.
    const unsigned char rgb[3] = {9, 8, 7};
    // QvPixelIndex takes the column first, then the row. JPEG codes pixels in blocks, so a single
    // edited pixel would blend with its neighbours; pixel (5, 6), read back below, lies well
    // inside this square.
    for (uint64_t r = 0; r < 16; ++r)
      for (uint64_t c = 0; c < 16; ++c) ASSERT_TRUE(scan.setColor(QvPixelIndex{c, r}, rgb));
    // Range and intensity are set at one pixel only and compared exactly below, unlike the colour:
    // neither may pass through lossy coding.
    ASSERT_TRUE(scan.setRange(QvPixelIndex{10, 10}, 2.5f));
    ASSERT_TRUE(scan.setNormalizedIntensity(QvPixelIndex{10, 10}, 77));
    EXPECT_EQ(scan.save(), QV_SUCCESS);
    EXPECT_TRUE(scan.getImpl()->pixelsChanged);  // kept after a save
  }
  // The scan file's time is the reference for the side files. If it is 1000, badpoints.bin must
  // show 1000 and the four others 1100.
  const int64_t t = mtime(room.scan);
  EXPECT_EQ(mtime(room.sideFolder() / "badpoints.bin"), t);
  for (const char* name : {"normals.u16z", "segments.sgp", "segments.sgb", "segments.u16z"})
    EXPECT_EQ(mtime(room.sideFolder() / name), t + 100) << name;
  // Only the time of the segment file moved; a pixel edit without a segment edit must not rewrite
  // its content.
  EXPECT_EQ(qvtest::readFileBytes(room.sideFolder() / "segments.sgp"), sideBefore);

  // A new handle sees the edits.
  auto again = room.handle();
  ASSERT_TRUE(again.load());
  unsigned char rgb[3] = {};
  ASSERT_TRUE(again.getColor(QvPixelIndex{5, 6}, rgb));
  // The tolerance of 3 absorbs the JPEG loss: for a stored 9, anything from 6 to 12 passes.
  EXPECT_NEAR(rgb[0], 9, 3);
  EXPECT_NEAR(rgb[1], 8, 3);
  EXPECT_NEAR(rgb[2], 7, 3);
  float range = 0;
  ASSERT_TRUE(again.getRange(QvPixelIndex{10, 10}, range));
  EXPECT_FLOAT_EQ(range, 2.5f);
  unsigned char intensity = 0;
  ASSERT_TRUE(again.getNormalizedIntensity(QvPixelIndex{10, 10}, intensity));
  EXPECT_EQ(intensity, 77);
}

TEST(StructuredScanSave, ReadOnlyScanFileGivesFailureAndTouchesNothing) {
  RoomScan room;
  makeSideFiles(room);
  auto scan = room.handle();
  ASSERT_TRUE(scan.load());
  ASSERT_TRUE(scan.setBadPoint(QvPixelIndex{10, 10}));
  // The handle was opened for writing and already holds the edit, so only the save meets the
  // file's mode. It answers QV_FAILURE, whereas QV_READ_ONLY_TARGET is what save gives for a
  // handle opened read-only.
  makeReadOnly(room.scan);
  const auto cache = qvtest::readFileBytes(room.cache());
  const int64_t badTime = mtime(room.sideFolder() / "badpoints.bin");
  EXPECT_EQ(scan.save(), QV_FAILURE);
  EXPECT_EQ(qvtest::readFileBytes(room.cache()), cache);
  EXPECT_EQ(mtime(room.sideFolder() / "badpoints.bin"), badTime);
}

TEST(StructuredScanSave, SegmentEditsWriteTheSegmentFilesOnly) {
  RoomScan room;
  const auto cache = qvtest::readFileBytes(room.cache());
  const int64_t cacheTime = mtime(room.cache());
  {
    auto scan = room.handle();
    ASSERT_TRUE(scan.load());
    labelByWall(scan, room);
    ASSERT_TRUE(scan.setSegmentId(QvPixelIndex{3, 3}, 12));  // largest label
    EXPECT_EQ(scan.save(), QV_SUCCESS);
    // The count is the largest label plus one, not the number of labels in use: label 12 gives 13,
    // although no pixel carries 6 to 11.
    EXPECT_EQ(scan.getSegmentCount(), 13u);
  }
  EXPECT_EQ(qvtest::readFileBytes(room.cache()), cache);
  EXPECT_EQ(mtime(room.cache()), cacheTime);
  for (const auto& entry : fs::directory_iterator(room.sideFolder()))
    EXPECT_EQ(entry.path().string().find("_temp"), std::string::npos) << entry.path();

  // Sizes: 24 + 160 N + sum (56 + 4 k) and 80 N, checked by Python's struct.
  const std::string check = R"PY(
import struct, sys
d = open(sys.argv[1], 'rb').read()
first, n = struct.unpack_from('<QQ', d, 0)
assert first == 0 and n == 13, (first, n)
p, = struct.unpack_from('<Q', d, 16 + 160 * n)
at = 24 + 160 * n
seen = 0
for i in range(p):
    seg, k = struct.unpack_from('<II', d, at + 48)
    at += 56 + 4 * k
    seen += k
assert at == len(d), (at, len(d))
b = open(sys.argv[2], 'rb').read()
assert len(b) == 80 * n, len(b)
print(seen)
)PY";
  // With 13 segments the patch count sits at byte 16 + 2080 = 2096 and the patches start at 2104.
  // A patch of 10 pixels takes 56 + 40 = 96 bytes, and segments.sgb has 80 * 13 = 1040 bytes. The
  // walk must end exactly at the end of the file, so a wrong size anywhere shows up.
  qvtest::writeFile(room.dir / "check.py", check);
  const auto result = qvtest::runCommand("/usr/bin/python3 " + (room.dir / "check.py").string() + " " +
                                         (room.sideFolder() / "segments.sgp").string() + " " +
                                         (room.sideFolder() / "segments.sgb").string() + " 2>&1");
  // This has to stop the test: on a failure the output is an error text, and std::stoull below
  // would throw on it.
  ASSERT_EQ(result.status, 0) << result.output;
  uint64_t withReturn = 0;
  for (uint64_t r = 0; r < room.rows; ++r)
    for (uint64_t c = 0; c < room.columns; ++c) withReturn += room.hasReturn(r, c);
  EXPECT_EQ(std::stoull(result.output), withReturn);  // every labelled pixel is in one patch

  // The label image: the labels, 65535 where there is no return.
  const auto labels = readLabelImage(room.sideFolder() / "segments.u16z", room.rows * room.columns);
  // The image is stored row by row, so the index is row * 120 + column: 7 is row 0, column 7; 363
  // is row 3, column 3; 11880 is row 99, column 0.
  EXPECT_EQ(labels[7], 65535);
  EXPECT_EQ(labels[3 * 120 + 3], 12);
  EXPECT_EQ(labels[99 * 120 + 0], 2);

  // Round trip: a new handle gets every labelled pixel's segment back. The
  // normals image was not written, so process reports false but keeps the ids.
  auto again = room.handle();
  ASSERT_TRUE(again.load());
  again.process();
  for (uint64_t r = 0; r < room.rows; ++r) {
    for (uint64_t c = 0; c < room.columns; ++c) {
      // Pixels without a return carry no segment, so there is no id to ask for.
      if (!room.hasReturn(r, c)) continue;
      unsigned short id = 0;
      ASSERT_TRUE(again.getSegmentId(QvPixelIndex{c, r}, id));
      ASSERT_EQ(id, (r == 3 && c == 3) ? 12 : wallOf(r, c, room.rows, room.columns)) << r << "," << c;
    }
  }
}

// An edit on a handle that was not processed keeps the other pixels'
// segments and normals.
TEST(StructuredScanSave, EditBeforeProcessKeepsTheOtherPixels) {
  RoomScan room;
  // Both have length 1 (0.36 + 0.64) and differ from each other, so a stored normal and a newly
  // set one can be told apart.
  const QvVector3T<float> up{0, 0.6f, 0.8f}, side{0.6f, 0.8f, 0};
  {
    auto scan = room.handle();
    ASSERT_TRUE(scan.load());
    labelByWall(scan, room);
    for (uint64_t c = 0; c < room.columns; ++c)
      if (room.hasReturn(20, c)) ASSERT_TRUE(scan.setNormal(QvPixelIndex{c, 20}, up));
    ASSERT_EQ(scan.save(), QV_SUCCESS);
  }
  {
    auto scan = room.handle();
    ASSERT_TRUE(scan.load());  // not processed
    ASSERT_TRUE(scan.setSegmentId(QvPixelIndex{10, 10}, 5));
    // Row 21 is next to the row stored before, so an edit landing one row off would damage a known
    // normal.
    ASSERT_TRUE(scan.setNormal(QvPixelIndex{10, 21}, side));
    ASSERT_EQ(scan.save(), QV_SUCCESS);
  }
  auto scan = room.handle();
  ASSERT_TRUE(scan.load());
  // Here both the normals and the segment files exist, so process must report true, unlike after a
  // save of segments alone.
  ASSERT_TRUE(scan.process());
  EXPECT_EQ(scan.getSegmentCount(), 6u);
  // Normals are stored as a 16-bit index and come back rounded to the direction of that index.
  // Sending the expected vector through the same conversion allows an exact comparison.
  const QvVector3T<float> expectUp = NormalUtils::normalForIndex(NormalUtils::indexForNormal(up));
  const QvVector3T<float> expectSide = NormalUtils::normalForIndex(NormalUtils::indexForNormal(side));
  for (uint64_t r = 0; r < room.rows; ++r) {
    for (uint64_t c = 0; c < room.columns; ++c) {
      if (!room.hasReturn(r, c)) continue;
      unsigned short id = 0;
      ASSERT_TRUE(scan.getSegmentId(QvPixelIndex{c, r}, id));
      ASSERT_EQ(id, (r == 10 && c == 10) ? 5 : wallOf(r, c, room.rows, room.columns));
      QvVector3T<float> n;
      ASSERT_TRUE(scan.getNormal(QvPixelIndex{c, r}, n));
      const QvVector3T<float> expected =
          r == 20
              ? expectUp
              : (r == 21 && c == 10 ? expectSide : NormalUtils::normalForIndex(NormalUtils::indexForNormal({0, 0, 0})));
      ASSERT_EQ(n, expected) << r << "," << c;
    }
  }
}

// Without any side files, the first edit leaves every other pixel without a
// segment and with the zero normal's index.
TEST(StructuredScanSave, EditWithoutSideFilesLeavesOthersUnassigned) {
  RoomScan room;
  {
    auto scan = room.handle();
    ASSERT_TRUE(scan.load());
    ASSERT_TRUE(scan.setSegmentId(QvPixelIndex{10, 10}, 4));
    ASSERT_TRUE(scan.setNormal(QvPixelIndex{10, 10}, QvVector3T<float>{1, 0, 0}));
    ASSERT_EQ(scan.save(), QV_SUCCESS);
    // Label 4 gives a count of 5, although labels 0 to 3 have no pixels.
    EXPECT_EQ(scan.getSegmentCount(), 5u);
  }
  const uint64_t n = room.rows * room.columns;
  const auto labels = readLabelImage(room.sideFolder() / "segments.u16z", n);
  const auto normals = readLabelImage(room.sideFolder() / "normals.u16z", n);
  // The index of the zero normal is asked for, not assumed to be 0.
  const uint16_t zero = NormalUtils::indexForNormal({0, 0, 0});
  // The edited pixel is p = 10 * 120 + 10 = 1210. The loop also covers the pixels without a
  // return, which must hold the same defaults.
  for (uint64_t p = 0; p < n; ++p) {
    ASSERT_EQ(labels[p], p == 10 * 120 + 10 ? 4 : 65535) << p;
    ASSERT_EQ(normals[p], p == 10 * 120 + 10 ? NormalUtils::indexForNormal({1, 0, 0}) : zero) << p;
  }
}

TEST(StructuredScanSave, FailedSegmentWritesKeepTheOldFiles) {
  RoomScan room;
  {
    auto scan = room.handle();
    ASSERT_TRUE(scan.load());
    labelByWall(scan, room);
    ASSERT_EQ(scan.save(), QV_SUCCESS);
  }
  const fs::path sgp = room.sideFolder() / "segments.sgp", sgb = room.sideFolder() / "segments.sgb",
                 image = room.sideFolder() / "segments.u16z";
  const auto oldSgp = qvtest::readFileBytes(sgp), oldSgb = qvtest::readFileBytes(sgb),
             oldImage = qvtest::readFileBytes(image);
  auto expectUnchanged = [&] {
    EXPECT_EQ(qvtest::readFileBytes(sgp), oldSgp);
    EXPECT_EQ(qvtest::readFileBytes(sgb), oldSgb);
    EXPECT_EQ(qvtest::readFileBytes(image), oldImage);
    for (const auto& entry : fs::directory_iterator(room.sideFolder()))
      EXPECT_EQ(entry.path().string().find("_temp"), std::string::npos) << entry.path();
  };

  // A read-only label image.
  {
    // Each case starts with a new handle, so an edit that failed to save in one case is not
    // carried into the next.
    auto scan = room.handle();
    ASSERT_TRUE(scan.load());
    ASSERT_TRUE(scan.setSegmentId(QvPixelIndex{10, 10}, 2));
    makeReadOnly(image);
    EXPECT_EQ(scan.save(), QV_FAILURE);
    expectUnchanged();
    ::chmod(image.c_str(), 0644);
  }
  // A read-only segment file.
  {
    auto scan = room.handle();
    ASSERT_TRUE(scan.load());
    ASSERT_TRUE(scan.setSegmentId(QvPixelIndex{10, 10}, 2));
    makeReadOnly(sgp);
    // The inner step names the exact reason, while save reports the general QV_FAILURE. That save
    // fails as well shows the edit is still pending after the first attempt; with nothing to write
    // it would succeed.
    EXPECT_EQ(scan.getImpl()->writeSegmentEdits(), QV_READ_ONLY_TARGET);
    EXPECT_EQ(scan.save(), QV_FAILURE);
    expectUnchanged();
    ::chmod(sgp.c_str(), 0644);
  }
  // The cache can no longer be read for the segmentation: failure, and the
  // segment count stays.
  {
    auto scan = room.handle();
    ASSERT_TRUE(scan.load());
    ASSERT_TRUE(scan.setSegmentId(QvPixelIndex{10, 10}, 2));
    const uint64_t count = scan.getSegmentCount();
    // The pixels are already loaded, so the missing file matters only because the segmentation
    // reads the cache again.
    fs::rename(room.cache(), room.dir / "aside.qvc");
    EXPECT_EQ(scan.save(), QV_FAILURE);
    EXPECT_EQ(scan.getSegmentCount(), count);
    expectUnchanged();
    fs::rename(room.dir / "aside.qvc", room.cache());
  }
}

// A segment file that cannot be replaced (a folder in its place) fails the
// save after the files before it were put in place: those get their previous
// content back, so the set stays the old one, and nothing is left beside it.
TEST(StructuredScanSave, SegmentFilesAreReplacedAllOrNone) {
  for (const char* blocked : {"segments.sgp", "segments.sgb", "segments.u16z"}) {
    SCOPED_TRACE(blocked);
    // A new room for each round, since the folder left in the way would spoil the next one.
    RoomScan room(40, 48);
    {
      auto scan = room.handle();
      ASSERT_TRUE(scan.load());
      labelByWall(scan, room);
      ASSERT_EQ(scan.save(), QV_SUCCESS);
    }
    const fs::path folder = room.sideFolder();
    fs::remove(folder / blocked);
    // The inner folder keeps the blocking one from being empty, so a plain remove cannot clear the
    // way for the new file.
    fs::create_directories(folder / blocked / "inside");
    std::map<std::string, std::vector<uint8_t>> before;
    // The blocked name is now a folder and is left out, so two files are recorded.
    for (const char* name : {"segments.sgp", "segments.sgb", "segments.u16z"})
      if (fs::is_regular_file(folder / name)) before[name] = qvtest::readFileBytes(folder / name);
    auto scan = room.handle();
    ASSERT_TRUE(scan.load());
    ASSERT_TRUE(scan.setSegmentId(QvPixelIndex{11, 10}, 7));
    EXPECT_EQ(scan.save(), QV_FAILURE);
    for (const auto& [name, bytes] : before) EXPECT_EQ(qvtest::readFileBytes(folder / name), bytes) << name;
    EXPECT_TRUE(fs::is_directory(folder / blocked / "inside"));
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
      ++entries;
      // None of the three names has an underscore, so one in an entry gives away a leftover. Only
      // the file name is searched, as the folders above it may contain one.
      EXPECT_EQ(entry.path().filename().string().find("_"), std::string::npos) << entry.path();
    }
    // Two old files and the blocking folder.
    EXPECT_EQ(entries, 3u);
  }
}

TEST(StructuredScanSave, FailedNormalsWriteKeepsTheOldImage) {
  RoomScan room;
  makeSideFiles(room);
  const fs::path normals = room.sideFolder() / "normals.u16z";
  auto scan = room.handle();
  ASSERT_TRUE(scan.load());
  ASSERT_TRUE(scan.setNormal(QvPixelIndex{10, 10}, QvVector3T<float>{1, 0, 0}));
  makeReadOnly(normals);
  EXPECT_EQ(scan.getImpl()->writeNormalsImage(), QV_READ_ONLY_TARGET);
  EXPECT_EQ(scan.save(), QV_FAILURE);
  // The text written by makeSideFiles is still there.
  EXPECT_EQ(qvtest::readFile(normals), "normals.u16z");
  // A folder in the way cannot be replaced either.
  fs::remove(normals);
  fs::create_directories(normals / "inside");
  // The normal set above is still pending after the failed save, so this call tries to write
  // again.
  EXPECT_EQ(scan.save(), QV_FAILURE);
  EXPECT_TRUE(fs::is_directory(normals / "inside"));
}

TEST(StructuredScanSave, ExportedColourImageIsColumnsByRowsWithRowZeroOnTop) {
  RoomScan room;
  auto scan = room.handle();
  const fs::path jpeg = room.dir / "colour.jpg";
  EXPECT_EQ(scan.exportSphericalColorImage(Foundation::QvString(w(jpeg))), QV_SUCCESS);  // loads first
  const std::string check = R"PY(
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert('RGB')
w, h = im.size
assert (w, h) == (120, 100), im.size
top = im.getpixel((60, 0)); bottom = im.getpixel((60, 99))
assert top[0] < 20 and bottom[0] > 235, (top, bottom)
left = im.getpixel((0, 50)); right = im.getpixel((119, 50))
assert left[1] < 20 and right[1] > 235, (left, right)
assert abs(top[2] - 100) < 12
print('ok')
)PY";
  // Red must rise from top to bottom, green from left to right, and blue stay near 100. A vertical
  // flip would swap the red ends, a horizontal one the green ends, and exchanged axes would
  // already fail the 120 by 100 size.
  qvtest::writeFile(room.dir / "check.py", check);
  const auto result =
      qvtest::runCommand("/usr/bin/python3 " + (room.dir / "check.py").string() + " " + jpeg.string() + " 2>&1");
  EXPECT_EQ(result.status, 0) << result.output;

  // The missing folders are not created; the export fails.
  EXPECT_EQ(scan.exportSphericalColorImage(Foundation::QvString(w(room.dir / "no" / "such" / "x.jpg"))), QV_FAILURE);
  fs::remove(room.cache());
  // The first handle has already loaded its pixels, so a new one is needed to meet the missing
  // cache. The target path was writable before, so the failure comes from loading.
  auto unloadable = room.handle();
  EXPECT_EQ(unloadable.exportSphericalColorImage(Foundation::QvString(w(jpeg))), QV_FAILURE);
}
