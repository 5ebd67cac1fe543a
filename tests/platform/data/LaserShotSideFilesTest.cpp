/*
 * Checks the files kept beside a laser scan: where they are placed, and how segments, patches and
 * the normals image are read from them. The helpers write these files byte by byte, at the paths
 * the shot itself reports, and the shot then reads them back. Damaged variants are made from one
 * good file by cutting it or overwriting a field at a computed offset. A failed read has to return
 * false and leave empty lists for segments, or an untouched image for normals.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/common/QvUtf8.h"
#include "platform/data/QvShot.h"
#include "support/TestData.h"

using namespace Korveth::Nexmora::Data;
using namespace Korveth::Nexmora::Foundation;
namespace fs = std::filesystem;

namespace {

// Writes a segment file in the layout the segmentation writes: u64 first
// segment, u64 count, 160-byte segment records, u64 patch count, patch records.
class SegmentFileWriter {
 public:
  // Fields are written one by one, so padding in the struct cannot reach the file. The sizes are
  // 24 for the centroid, 48 for the bounds and 32 for the image bounds, which makes 104.
  void segment(const Segment& s) {
    segments_ += bytes(s.centroid);
    for (int i = 0; i < 3; ++i) segments_ += bytes(s.bounds.min[i]);
    for (int i = 0; i < 3; ++i) segments_ += bytes(s.bounds.max[i]);
    segments_ += bytes(s.imageBounds.min.x) + bytes(s.imageBounds.min.y) + bytes(s.imageBounds.max.x) +
                 bytes(s.imageBounds.max.y);
    // These bytes fill offsets 104 to 127. They put the covariance at 128, firstPatch at 152 and
    // lastPatch at 156, and bring the record to 160 bytes.
    segments_ += std::string(24, '\0');
    segments_ += bytes(s.covariance) + bytes(s.firstPatch) + bytes(s.lastPatch);
    ++n_;
  }
  void patch(const Patch& p) {
    // The segment index lands at offset 48 and the pixel count at 52. The pixels follow from 56 at
    // 4 bytes each, so patch records differ in length and can only be walked in order.
    patches_ += bytes(p.centroid) + bytes(p.covariance) + bytes(p.segment) + bytes(uint32_t(p.pixels.size()));
    patches_.append(reinterpret_cast<const char*>(p.pixels.data()), p.pixels.size() * 4);
    ++p_;
  }
  std::string file() const { return bytes(uint64_t(0)) + bytes(n_) + segments_ + bytes(p_) + patches_; }

 private:
  // Copies the value as it lies in memory, so it suits plain data only and writes the byte order
  // of the machine.
  template <class T>
  static std::string bytes(const T& v) {
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
  }
  std::string segments_, patches_;
  // The type matters: the counters go into the file at their own size, and the layout needs 8
  // bytes for each.
  uint64_t n_ = 0, p_ = 0;
};

void writeFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  // The stream is a temporary, so the file is flushed and closed at the end of this line, before a
  // reader opens it.
  std::ofstream(path, std::ios::binary) << bytes;
}

// The normals image as the label-image writer makes it, here with Python's
// zlib: u64 count, then one zlib stream of little-endian u16 values.
void writeLabelImage(const std::string& path, const std::vector<uint16_t>& values, const std::string& tail = "") {
  fs::create_directories(fs::path(path).parent_path());
  std::string list;
  for (uint16_t v : values) list += std::to_string(v) + ",";
  const auto r = qvtest::runCommand(qvtest::python() + " -c \"import sys,struct,zlib; v=[" + list +
                                    "]; d=struct.pack('<Q',len(v))+zlib.compress(struct.pack('<%dH'%len(v),*v))+"
                                    "sys.argv[2].encode(); open(sys.argv[1],'wb').write(d)\" '" +
                                    path + "' '" + tail + "'");
  ASSERT_EQ(r.status, 0) << r.output;
}

struct Fixture {
  // The folder has to be declared before the shot, whose initialiser uses its path. It is also
  // destroyed after the shot.
  qvtest::ScratchDir dir;
  QvLaserShot shot{QvString(L"{00000000-0000-0000-0000-00000000000A}"),
                   QvString(fromUtf8((dir / "site" / "scan.qvs").string())), QvString(L"scan.qvs")};
  Fixture() { fs::create_directories(dir / "site"); }
  std::string segmentFile() const { return toUtf8(shot.getRangeImageStatus()->PanoManager.getSegmentFilePath()); }
  std::string normalsFile() const { return toUtf8(shot.getRangeImageStatus()->PanoManager.getNormalsImageFile()); }
};

std::string sampleSegmentFile() {
  SegmentFileWriter w;
  Segment a;
  a.centroid = {1, 2, 3};
  a.bounds = QvBox({0, 0, 0}, {2, 4, 6});
  a.imageBounds.min = {5, 6};
  a.imageBounds.max = {7, 8};
  a.covariance = {1.5f, 0.25f, 0, 2, 0, 3};
  a.firstPatch = 0;
  a.lastPatch = 1;
  Segment empty;
  // Patch ranges include both ends, so an empty one is written with first one above last: 1 - 2 +
  // 1 = 0 patches.
  empty.firstPatch = 2;
  empty.lastPatch = 1;  // no patches
  w.segment(a);
  w.segment(empty);
  Patch p0;
  p0.centroid = {1, 1, 1};
  p0.covariance = {1, 0, 0, 1, 0, 1};
  p0.pixels = {10, 11, 12};
  Patch p1;
  p1.pixels = {20};
  w.patch(p0);
  w.patch(p1);
  return w.file();
}

}  // namespace

TEST(LaserShotSideFiles, PanoManagerPathsAreStable) {
  Fixture f;
  const auto status = f.shot.getRangeImageStatus();
  ASSERT_TRUE(status);
  // This is a reference into the status object, so status has to stay in scope while it is used.
  const QvPanoManager& pano = status->PanoManager;
  const fs::path folder = f.dir / "site" / "scan_qvdata";
  EXPECT_EQ(toUtf8(pano.getBadPointsFile()), (folder / "badpoints.bin").string());
  EXPECT_EQ(toUtf8(pano.getNormalsImageFile()), (folder / "normals.u16z").string());
  EXPECT_EQ(toUtf8(pano.getSegmentInfoPath()), (folder / "segments.sgb").string());
  EXPECT_EQ(toUtf8(pano.getSegmentImageFile()), (folder / "segments.u16z").string());
  EXPECT_EQ(toUtf8(pano.getSegmentFilePath()), (folder / "segments.sgp").string());
  EXPECT_TRUE(fs::is_directory(folder.parent_path()));
  EXPECT_EQ(f.shot.getRangeImageStatus()->PanoManager.getSegmentFilePath(), pano.getSegmentFilePath());

  // With a cache folder: one folder per shot identifier inside it.
  fs::create_directories(f.dir / "cache");
  f.shot.setCacheDir(QvString(fromUtf8((f.dir / "cache").string())));
  // The status is fetched again because the cache folder was set after the first one was taken.
  // The shot identifier now names the folder in place of the scan's file name.
  const std::string inCache = toUtf8(f.shot.getRangeImageStatus()->PanoManager.getNormalsImageFile());
  EXPECT_EQ(inCache, (f.dir / "cache" / toUtf8(f.shot.getShotId().getWString()) / "normals.u16z").string());
  EXPECT_TRUE(fs::is_directory(fs::path(inCache).parent_path().parent_path()));
  EXPECT_EQ(f.shot.getOverviewMap(), nullptr);
}

TEST(LaserShotSideFiles, SegmentsAndPatchesReadBack) {
  Fixture f;
  writeFile(f.segmentFile(), sampleSegmentFile());
  std::vector<Segment> segments;
  std::vector<Patch> patches;
  ASSERT_TRUE(f.shot.getSegmentsAndPatches(segments, patches));
  ASSERT_EQ(segments.size(), 2u);
  ASSERT_EQ(patches.size(), 2u);
  EXPECT_EQ(segments[0].centroid, (std::array<double, 3>{1, 2, 3}));
  EXPECT_EQ(segments[0].bounds, QvBox({0, 0, 0}, {2, 4, 6}));
  EXPECT_EQ(segments[0].imageBounds.max.y, 8.0);
  EXPECT_EQ(segments[0].covariance[1], 0.25f);
  EXPECT_EQ(segments[0].lastPatch, 1u);
  EXPECT_EQ(segments[1].firstPatch, 2u);
  EXPECT_EQ(patches[0].pixels, (std::vector<uint32_t>{10, 11, 12}));
  EXPECT_EQ(patches[0].centroid, (std::array<double, 3>{1, 1, 1}));
  EXPECT_EQ(patches[1].pixels, (std::vector<uint32_t>{20}));
  // The sample never sets this field, so the default of 0 is what was written. It matches the
  // first segment, whose range covers both patches.
  EXPECT_EQ(patches[1].segment, 0u);
}

TEST(LaserShotSideFiles, DamagedSegmentFilesGiveEmptyLists) {
  const std::string good = sampleSegmentFile();
  // Overwrites eight bytes in a copy, so the good file stays usable for the next row.
  auto withCount = [&](size_t offset, uint64_t value) {
    std::string s = good;
    std::memcpy(s.data() + offset, &value, 8);
    return s;
  };
  // 16 bytes of header and two records of 160 put the patch count at 336. The first patch starts
  // at 344, and the whole file has 472 bytes.
  const size_t patchCountAt = 16 + 160 * 2;
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The cuts fall inside the first segment record, inside the patch count and inside the last
  // pixel. For the count of 2^60, the product with 160 wraps to 0 in 64 bits, so a reader that
  // multiplies before comparing with the file size would accept it.
  const std::vector<Case> table = {
      {"empty", ""},
      {"header only", good.substr(0, 16)},
      {"cut in a segment", good.substr(0, 100)},
      {"cut before the patch count", good.substr(0, patchCountAt + 4)},
      {"cut in a patch", good.substr(0, good.size() - 1)},
      {"trailing byte", good + "x"},
      {"huge segment count", withCount(8, uint64_t(1) << 60)},
      {"huge patch count", withCount(patchCountAt, ~uint64_t(0))},
      {"patch names no segment",
       [&] {
         std::string s = good;
         const uint32_t seg = 7;
         // Offset 48 of the first patch is its segment index. 7 is out of range with two segments.
         std::memcpy(s.data() + patchCountAt + 8 + 48, &seg, 4);
         return s;
       }()},
      {"huge pixel count",
       [&] {
         std::string s = good;
         const uint32_t k = 0xFFFFFFFFu;
         // Offset 52 is the pixel count. Times 4 it exceeds 32 bits, so the size has to be worked
         // out in a wider type.
         std::memcpy(s.data() + patchCountAt + 8 + 52, &k, 4);
         return s;
       }()},
      {"segment range beyond the patches",
       [&] {
         std::string s = good;
         const uint32_t last = 5;
         // Offset 156 of the first segment is lastPatch. 5 points past the two patches in the
         // file.
         std::memcpy(s.data() + 16 + 156, &last, 4);
         return s;
       }()},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    Fixture f;
    writeFile(f.segmentFile(), c.bytes);
    // The lists start with three entries each, so the checks below show that a failed read clears
    // them.
    std::vector<Segment> segments(3);
    std::vector<Patch> patches(3);
    EXPECT_FALSE(f.shot.getSegmentsAndPatches(segments, patches));
    EXPECT_TRUE(segments.empty());
    EXPECT_TRUE(patches.empty());
  }
  Fixture missing;
  std::vector<Segment> segments;
  std::vector<Patch> patches;
  EXPECT_FALSE(missing.shot.getSegmentsAndPatches(segments, patches));
}

TEST(LaserShotSideFiles, NormalsImage) {
  Fixture f;
  writeLabelImage(f.normalsFile(), {1, 2, 3, 400, 65535, 6});
  QvImageT<QvGrayT<uint16_t>> image(3, 2, true);
  ASSERT_TRUE(f.shot.getNormal(image));
  EXPECT_EQ(image.at(0, 0).value, 1);
  // Values run row by row and at takes the row first: (1, 0) is index 1 * 3 + 0 = 3, which holds
  // 400.
  EXPECT_EQ(image.at(1, 0).value, 400);
  EXPECT_EQ(image.at(1, 1).value, 65535);

  struct Case {
    const char* name;
    uint32_t width, height;
    std::vector<uint16_t> values;
    std::string tail;
    bool ok;
  };
  for (const Case& c : {Case{"count differs from the image", 2, 2, {1, 2, 3, 4, 5, 6}, "", false},
                        Case{"image larger than the file", 4, 2, {1, 2, 3, 4, 5, 6}, "", false},
                        Case{"bytes after the stream are ignored", 3, 2, {1, 2, 3, 4, 5, 6}, "zz", true}}) {
    SCOPED_TRACE(c.name);
    writeLabelImage(f.normalsFile(), c.values, c.tail);
    QvImageT<QvGrayT<uint16_t>> target(c.width, c.height, true);
    // The marker shows whether a refused read touched the image. The count in the file has to
    // equal width times height: 6 values fit neither 2 x 2 nor 4 x 2.
    target.at(0, 0).value = 77;
    EXPECT_EQ(f.shot.getNormal(target), c.ok);
    if (!c.ok) EXPECT_EQ(target.at(0, 0).value, 77);
  }
  // A truncated stream and a count that promises more than the stream holds.
  writeLabelImage(f.normalsFile(), {1, 2, 3, 4, 5, 6});
  const auto size = fs::file_size(f.normalsFile());
  // A zlib stream ends with a 4-byte checksum, so this cut leaves it incomplete. The read has to
  // fail even if the values themselves could still be unpacked.
  fs::resize_file(f.normalsFile(), size - 3);
  QvImageT<QvGrayT<uint16_t>> target(3, 2, true);
  EXPECT_FALSE(f.shot.getNormal(target));
  std::vector<uint16_t> values(6);
  EXPECT_FALSE(readCompressedU16File(fromUtf8(f.normalsFile()), values.data(), 6));
  EXPECT_FALSE(readCompressedU16File(L"/nonexistent", values.data(), 6));
}
