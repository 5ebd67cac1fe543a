// Opening scan files: the probe and load codes, what onLoad takes from the
// record and from the file, structured scans, and the preview image.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/dataaccess/QvPointIterators.h"
#include "platform/engine/EngineTestSupport.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/QvEngineState.h"
#include "platform/engine/scanfile/OctreeFileHeader.h"
#include "platform/engine/ScanTestSupport.h"
#include "platform/engine/VoxelTreeRunTime.h"

using namespace Korveth::Nexmora::Engine;
using namespace Korveth::Nexmora::Foundation;

namespace {

std::vector<char> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncating matters because tests write to the same path again: a shorter case would otherwise
// keep the tail of the longer one before it.
void writeBytes(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The vector is taken by value, so the caller's bytes stay as they were. The version is patched at
// bytes 8 to 11 and the subversion at 12 to 15, in the machine's byte order; the vector must hold
// at least 16 bytes.
std::vector<char> withVersion(std::vector<char> bytes, uint32_t version, uint32_t subversion) {
  std::memcpy(bytes.data() + 8, &version, 4);
  std::memcpy(bytes.data() + 12, &subversion, 4);
  return bytes;
}

}  // namespace

TEST(ScanFileLoad, ProbeAndLoadCodesFollowSizeMagicAndVersion) {
  enginetest::ScratchFolder folder;
  enginetest::ScanSpec spec;
  spec.rgb = true;
  ASSERT_TRUE(enginetest::writeScan(folder.wide("good.qvs"), enginetest::makePoints(500), spec));
  ASSERT_TRUE(enginetest::writeScan(folder.wide("empty.qvs"), {}, spec));
  const std::vector<char> good = readBytes(folder.narrow("good.qvs"));
  // An empty scan takes 98,606 bytes. The "header only" case below keeps 98,605, one byte fewer,
  // and must fail already in the probe.
  ASSERT_EQ(readBytes(folder.narrow("empty.qvs")).size(), 98606u);

  std::vector<char> noMagic = good;
  noMagic[0] = 'X';
  // Cutting 100 bytes off the end leaves the header whole. The probe therefore still answers
  // success, and only the load, which needs the body, refuses the file.
  std::vector<char> truncated(good.begin(), good.end() - 100);
  struct Case {
    const char* name;
    std::vector<char> bytes;
    QvCode probe;
    QvCode load;
  };
  // Only 3/2 loads with plain success. 3/1 loads too but returns its own code; 3/0, 3/3 and 2/2
  // are unsupported, while 4/0 is reported as newer. Except for the truncated body, probe and load
  // agree.
  const Case cases[] = {
      {"header only", std::vector<char>(good.begin(), good.begin() + 98605), QV_INVALID_FILE, QV_INVALID_FILE},
      {"3/2", good, QV_SUCCESS, QV_SUCCESS},
      {"3/1", withVersion(good, 3, 1), QV_OLDER_SCAN_SUBVERSION, QV_OLDER_SCAN_SUBVERSION},
      {"3/0", withVersion(good, 3, 0), QV_UNSUPPORTED_SCAN_VERSION, QV_UNSUPPORTED_SCAN_VERSION},
      {"3/3", withVersion(good, 3, 3), QV_UNSUPPORTED_SCAN_VERSION, QV_UNSUPPORTED_SCAN_VERSION},
      {"2/2", withVersion(good, 2, 2), QV_UNSUPPORTED_SCAN_VERSION, QV_UNSUPPORTED_SCAN_VERSION},
      {"4/0", withVersion(good, 4, 0), QV_NEWER_SCAN_VERSION, QV_NEWER_SCAN_VERSION},
      {"no magic", noMagic, QV_INVALID_FILE, QV_INVALID_FILE},
      {"truncated body", truncated, QV_SUCCESS, QV_INVALID_FILE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.narrow("case.qvs");
    writeBytes(path, c.bytes);
    EXPECT_EQ(VoxelTreeRunTime::checkFileFormat(fromUtf8(path)), c.probe);
    VoxelTreeRunTime scan;
    EXPECT_EQ(scan.loadFromMedium(fromUtf8(path)), c.load);
    // An older subversion still gives a usable scan, so it is exempt here. After the other codes
    // the object must be empty: no points and no reader.
    if (c.load != QV_SUCCESS && c.load != QV_OLDER_SCAN_SUBVERSION) {
      EXPECT_EQ(scan.getTotalAmountOfPoints(), 0u);
      EXPECT_EQ(scan.getReader(), nullptr);
    }
  }

  // Having no points is valid, not an error: both probe and load succeed. A path that does not
  // exist gets the same code as a damaged file.
  VoxelTreeRunTime empty;
  EXPECT_EQ(VoxelTreeRunTime::checkFileFormat(folder.wide("empty.qvs")), QV_SUCCESS);
  EXPECT_EQ(empty.loadFromMedium(folder.wide("empty.qvs")), QV_SUCCESS);
  EXPECT_EQ(empty.getTotalAmountOfPoints(), 0u);
  EXPECT_EQ(VoxelTreeRunTime::checkFileFormat(folder.wide("missing.qvs")), QV_INVALID_FILE);
}

TEST(ScanFileLoad, OnLoadRefusesBodiesOfOtherVersions) {
  // A file of a future version must not be read as ours: onLoad refuses it,
  // and the project leaves that scan out.
  enginetest::ScratchFolder folder;
  ASSERT_TRUE(enginetest::writeScan(folder.wide("good.qvs"), enginetest::makePoints(300), {}));
  const std::vector<char> good = readBytes(folder.narrow("good.qvs"));
  // A matching subversion does not help: 4/2 is refused for its main version just as 4/0 is. 3/0
  // and 2/9 cover the side below the accepted 3/1.
  const std::pair<uint32_t, uint32_t> versions[] = {{4, 0}, {4, 2}, {3, 0}, {2, 9}};
  for (auto [v, s] : versions) {
    writeBytes(folder.narrow("other.qvs"), withVersion(good, v, s));
    VoxelTreeNode record;
    record.filePath = folder.wide("other.qvs");
    QvEngineState state;
    VoxelTreeRunTime scan(&state);
    scan.setUseFileHeaderTransform(false);
    EXPECT_FALSE(scan.onLoad(record)) << v << "/" << s;
    EXPECT_EQ(scan.getTotalAmountOfPoints(), 0u);
  }
  writeBytes(folder.narrow("older.qvs"), withVersion(good, 3, 1));
  VoxelTreeNode record;
  record.filePath = folder.wide("older.qvs");
  VoxelTreeRunTime scan;
  // Subversion 3/1 is older but still accepted, with all 300 points. A record with an empty path
  // is refused.
  EXPECT_TRUE(scan.onLoad(record));
  EXPECT_EQ(scan.getTotalAmountOfPoints(), 300u);
  VoxelTreeRunTime noPath;
  EXPECT_FALSE(noPath.onLoad(VoxelTreeNode()));
}

TEST(ScanFileLoad, OnLoadTakesDisplayStateFromTheRecordAndFactsFromTheFile) {
  enginetest::ScratchFolder folder;
  enginetest::ScanSpec spec;
  spec.intensity = true;
  spec.classification = true;
  spec.lidar = true;
  spec.coordinateSystem = L"EPSG:25832";
  ASSERT_TRUE(enginetest::writeScan(folder.wide("s.qvs"), enginetest::makePoints(2000), spec));

  VoxelTreeNode record;
  record.filePath = folder.wide("s.qvs");
  record.id = L"{11111111-2222-3333-4444-555555555555}";
  record.nodeName = L"From the document";
  record.groupName = L"G";
  record.position = {5, 6, 7};
  record.rotation = {0, 0, 0.5};
  record.visible = false;
  record.nodeColor = {0.5f, 0.25f, 1.0f, 1.0f};
  record.deletedClasses = {3, 1};
  record.pointCount = 99;       // the file's count wins
  record.hasRGB = true;         // the file has no colours
  record.maxIntensity = -1.0f;  // the file's range wins
  QvEngineState state;
  VoxelTreeRunTime scan(&state);
  // With the header transform off, position and rotation come from the record. onLoad applies the
  // placement, so the flag is set before it.
  scan.setUseFileHeaderTransform(false);
  ASSERT_TRUE(scan.onLoad(record));
  EXPECT_EQ(scan.getId(), record.id);
  EXPECT_EQ(scan.getNodeName(), record.nodeName);
  EXPECT_EQ(scan.getGroupName(), L"G");
  EXPECT_EQ(scan.getTranslation(), record.position);
  EXPECT_EQ(scan.getRotation(), record.rotation);
  EXPECT_FALSE(scan.isVisible());
  EXPECT_EQ(scan.getNodeColor().y, 0.25f);
  EXPECT_EQ(scan.getDeletedClasses(), (std::vector<uint16_t>{1, 3}));
  EXPECT_TRUE(scan.isClassificationDeleted(3));
  EXPECT_EQ(scan.getTotalAmountOfPoints(), 2000u);
  EXPECT_FALSE(scan.hasRGB());
  EXPECT_TRUE(scan.hasIntensity());
  EXPECT_TRUE(scan.isLidarData());
  EXPECT_GE(scan.getMaxIntensity(), scan.getMinIntensity());
  EXPECT_EQ(scan.getOriginalCoordinateSystem(), QvString(L"EPSG:25832"));
  EXPECT_FALSE(scan.getLidarClasses().empty());
  EXPECT_EQ(scan.getFileName(), record.filePath);

  // With the header flag the file's placement (identity) is kept.
  VoxelTreeRunTime headerPlaced(&state);
  // The same record is loaded with the flag left at its default: its position (5, 6, 7) is ignored
  // and the scan sits at the origin with scale 1.
  ASSERT_TRUE(headerPlaced.onLoad(record));
  EXPECT_EQ(headerPlaced.getTranslation(), (QvVector3T<double>{0, 0, 0}));
  EXPECT_EQ(headerPlaced.getScale(), (QvVector3T<double>{1, 1, 1}));

  // The file's record, as a resolver reads it.
  VoxelTreeNode info;
  EXPECT_EQ(scan.getVoxelTreeInformation(record.filePath, info), QV_SUCCESS);
  EXPECT_TRUE(info.found);
  EXPECT_EQ(info.pointCount, 2000u);
  EXPECT_TRUE(info.isLidar);
  // The static check answers QV_FAILURE for a readable scan that is not structured. The next test
  // gets the same code for a path that does not exist, so callers cannot tell the two apart.
  EXPECT_EQ(VoxelTreeRunTime::isStructuredScan(record.filePath), QV_FAILURE);
  EXPECT_FALSE(headerPlaced.isStructuredScan());
}

TEST(ScanFileLoad, StructuredFlagComesFromTheHeader) {
  enginetest::ScratchFolder folder;
  ASSERT_TRUE(enginetest::writeScan(folder.wide("s.qvs"), enginetest::makePoints(100), {}));
  std::vector<char> bytes = readBytes(folder.narrow("s.qvs"));
  // Setting this one header byte to 1 is enough to mark the scan as structured. The static check
  // sees it from the path alone, the member function after a load.
  bytes[OctreeFileHeader::kStructuredOffset] = 1;
  writeBytes(folder.narrow("s.qvs"), bytes);
  EXPECT_EQ(VoxelTreeRunTime::isStructuredScan(folder.wide("s.qvs")), QV_SUCCESS);
  VoxelTreeRunTime scan;
  ASSERT_EQ(scan.loadFromMedium(folder.wide("s.qvs")), QV_SUCCESS);
  EXPECT_TRUE(scan.isStructuredScan());
  EXPECT_EQ(VoxelTreeRunTime::isStructuredScan(folder.wide("none.qvs")), QV_FAILURE);
}

TEST(ScanFileLoad, PreviewImageIsAppendedAndTheFileStaysReadable) {
  enginetest::ScratchFolder folder;
  const auto points = enginetest::makePoints(5000);
  ASSERT_TRUE(enginetest::writeScan(folder.wide("s.qvs"), points, {}));
  const std::vector<char> before = readBytes(folder.narrow("s.qvs"));
  // Only the first and last two bytes follow the JPEG form, its start and end markers. These 11
  // bytes are no decodable picture, so the write succeeds without the image being decoded.
  const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 4, 5, 0xFF, 0xD9};
  ASSERT_TRUE(VoxelTreeRunTime::writePreviewImage(folder.wide("s.qvs"), jpeg.data(), jpeg.size()));
  const std::vector<char> after = readBytes(folder.narrow("s.qvs"));
  ASSERT_EQ(after.size(), before.size() + jpeg.size());
  uint64_t offset = 0, size = 0;
  // The header keeps the image's offset in bytes 144 to 151 and its size in bytes 152 to 159. As
  // the image is appended, the offset equals the old file length.
  std::memcpy(&offset, after.data() + 144, 8);
  std::memcpy(&size, after.data() + 152, 8);
  EXPECT_EQ(offset, before.size());
  EXPECT_EQ(size, jpeg.size());
  EXPECT_EQ(std::memcmp(after.data() + offset, jpeg.data(), jpeg.size()), 0);
  // Only the two header words changed.
  for (size_t i = 0; i < before.size(); ++i)
    if (i < 144 || i >= 160) ASSERT_EQ(before[i], after[i]) << i;

  QvEngineState state;
  auto* scan = new VoxelTreeRunTime(&state);
  ASSERT_EQ(scan->loadFromMedium(folder.wide("s.qvs")), QV_SUCCESS);
  state.getPointCloudProject()->addScan(scan);
  Korveth::Nexmora::Data::QvScanPointIterator it(state.getPointCloudProject(), scan, false, true);
  uint64_t n = 0;
  // Walking exactly 5,000 points shows that the appended image is not taken for point data.
  for (; !it.atEnd(); it.moveToNextPoint()) ++n;
  EXPECT_EQ(n, points.size());

  // Not a scan file, a missing file, nothing to write: refused, file untouched.
  writeBytes(folder.narrow("text.qvs"), std::vector<char>(100000, 'a'));
  // At 100,000 bytes the text file is longer than an empty scan, so it is refused for its content,
  // not for being too short.
  EXPECT_FALSE(VoxelTreeRunTime::writePreviewImage(folder.wide("text.qvs"), jpeg.data(), jpeg.size()));
  EXPECT_EQ(readBytes(folder.narrow("text.qvs")).size(), 100000u);
  EXPECT_FALSE(VoxelTreeRunTime::writePreviewImage(folder.wide("none.qvs"), jpeg.data(), jpeg.size()));
  EXPECT_FALSE(VoxelTreeRunTime::writePreviewImage(folder.wide("s.qvs"), jpeg.data(), 0));
}
