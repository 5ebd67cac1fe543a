// The header block's field positions, its texts, and the probe codes.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "platform/engine/scanfile/OctreeFileHeader.h"
#include "platform/engine/scanfile/QvsReader.h"
#include "support/TestData.h"

namespace {

using namespace Korveth::Nexmora::Engine;
using Korveth::Nexmora::Foundation::QvCode;

// Copies the bytes out instead of casting the pointer, so the offset needs no alignment. T must be
// trivially copyable, and offset plus its size must stay within the 98,605 header bytes, as
// nothing checks this. The value comes out in the machine's byte order.
template <class T>
T at(const OctreeFileHeader& h, size_t offset) {
  T v;
  std::memcpy(&v, h.data() + offset, sizeof v);
  return v;
}

// Values go in through the setters and are read back as raw bytes at fixed offsets. A setter and
// getter that agreed on a wrong place would pass a plain round trip, but fail here.
TEST(OctreeFileHeader, FieldsLieAtTheirDocumentedOffsets) {
  static_assert(sizeof(OctreeFileHeader) == 98605);
  auto h = std::make_unique<OctreeFileHeader>();
  h->initializeCurrent();
  EXPECT_EQ(std::memcmp(h->data(), "KVOCT\0\0\0", 8), 0);
  EXPECT_EQ(at<uint32_t>(*h, 8), 3u);
  EXPECT_EQ(at<uint32_t>(*h, 12), 2u);
  EXPECT_EQ(at<double>(*h, 5128), 0.0001);
  // Offsets 80 and 84 hold the intensity minimum and maximum. A new header starts with them
  // reversed, 1 above 0, so a file with intensities needs both set.
  EXPECT_EQ(at<float>(*h, 80), 1.0f);
  EXPECT_EQ(at<float>(*h, 84), 0.0f);

  h->setTranslation({1.5, 2.5, 3.5});
  h->setRotation({0.1, 0.2, 0.3});
  h->setPointCount(0x123456789ull);
  h->setAttributeBits(0x25);
  h->setLidar(1);
  h->setStructured(1);
  h->setSegmentInfo(1);
  h->setRangeImageWidth(-7);
  h->setRangeImageHeight(9);
  // Index 3 must land at 120, which is 96 + 3 * 8: four doubles from 96 to 127, right before the
  // provider at 128.
  h->setAngle(3, -1.25);
  h->setProvider(77);
  h->setContainerCount(12);
  // The value needs more than 32 bits, as does the point count above, so a field cut to four bytes
  // would show.
  h->setTableOffset(1ull << 40);
  h->setPreviewOffset(111);
  h->setPreviewSize(222);
  h->setBoundingBox(QvBox({-1, -2, -3}, {4, 5, 6}));
  const QvUUID id("{00112233-4455-6677-8899-AABBCCDDEEFF}");
  h->setScanUuid(id);
  h->setHasColour(true);
  h->setHasIntensity(true);
  h->setSegmentCount(0xBEEF);
  h->setClass(0, true);
  h->setClass(13, true);
  h->setClass(255, true);
  EXPECT_EQ(at<double>(*h, 16), 1.5);
  EXPECT_EQ(at<double>(*h, 32), 3.5);
  EXPECT_EQ(at<double>(*h, 48), 0.2);
  EXPECT_EQ(at<uint64_t>(*h, 64), 0x123456789ull);
  EXPECT_EQ(at<uint32_t>(*h, 72), 0x25u);
  EXPECT_EQ(h->data()[76] + h->data()[77] + h->data()[78], 3);
  EXPECT_EQ(at<int32_t>(*h, 88), -7);
  EXPECT_EQ(at<int32_t>(*h, 92), 9);
  EXPECT_EQ(at<double>(*h, 120), -1.25);
  EXPECT_EQ(at<uint32_t>(*h, 128), 77u);
  EXPECT_EQ(at<uint32_t>(*h, 132), 12u);
  EXPECT_EQ(at<uint64_t>(*h, 136), 1ull << 40);
  EXPECT_EQ(at<uint64_t>(*h, 144), 111u);
  EXPECT_EQ(at<uint64_t>(*h, 152), 222u);
  EXPECT_EQ(at<double>(*h, 160), -1.0);
  EXPECT_EQ(at<double>(*h, 200), 6.0);
  // The sixteen identifier bytes lie in the order of the text, from 00 at 208 to FF at 223. A
  // layout with the first group as a little-endian integer would begin with 33.
  EXPECT_EQ(h->data()[208], 0x00);
  EXPECT_EQ(h->data()[223], 0xFF);
  EXPECT_EQ(h->data()[224], 1);
  EXPECT_EQ(h->data()[226], 1);
  EXPECT_EQ(at<uint16_t>(*h, 228), 0xBEEF);
  // Class n is bit n % 8 of byte 232 + n / 8. Class 13 is bit 5 of byte 233, giving 0x20, and
  // class 255 is bit 7 of byte 263, giving 0x80.
  EXPECT_EQ(h->data()[232], 0x01);
  EXPECT_EQ(h->data()[233], 0x20);
  EXPECT_EQ(h->data()[263], 0x80);
  EXPECT_EQ(h->getScanUuid(), id);
  EXPECT_EQ(h->getBoundingBox(), QvBox({-1, -2, -3}, {4, 5, 6}));
  // Class 12 shares a byte with class 13, so this shows that the single bit is tested and not the
  // whole byte.
  EXPECT_TRUE(h->hasClass(13) && !h->hasClass(12));
}

TEST(OctreeFileHeader, TextsAreStoredAsUtf16AndUtf8WithinTheirFields) {
  auto h = std::make_unique<OctreeFileHeader>();
  h->setIdentifier(L"{00112233-4455-6677-8899-AABBCCDDEEFF}");
  EXPECT_EQ(at<uint16_t>(*h, 264), u'{');
  // The text has 38 characters of two bytes each, so the closing brace is number 37, counted from
  // 0.
  EXPECT_EQ(at<uint16_t>(*h, 264 + 2 * 37), u'}');
  EXPECT_EQ(h->getIdentifier(), L"{00112233-4455-6677-8899-AABBCCDDEEFF}");

  // A character outside the basic plane takes a surrogate pair; a name too
  // long is cut before the pair that would not fit, keeping the NUL.
  h->setNodeName(L"a\U0001F600b");
  // The name starts at 520 with the letter a. U+1F600 less 0x10000 is 0xF600: its upper ten bits,
  // 0x3D, give 0xD83D and its lower ten, 0x200, give 0xDE00.
  EXPECT_EQ(at<uint16_t>(*h, 522), 0xD83D);
  EXPECT_EQ(at<uint16_t>(*h, 524), 0xDE00);
  EXPECT_EQ(h->getNodeName(), L"a\U0001F600b");
  // The field spans 520 to 1031, which is 256 units with one kept for the NUL. After 254 letters a
  // single unit is free, too little for the pair, so both halves are dropped.
  std::wstring longName(254, L'x');
  longName += L"\U0001F600";
  h->setNodeName(longName);
  EXPECT_EQ(h->getNodeName(), std::wstring(254, L'x'));
  EXPECT_EQ(at<uint16_t>(*h, 1032 - 2), 0);

  EXPECT_TRUE(h->setInlineCoordinateSystem(L"EPSG:4326 \u00fc"));
  // The thirteen bytes are ten ASCII characters, two bytes for the umlaut and the closing NUL.
  EXPECT_EQ(std::memcmp(h->data() + 1032, "EPSG:4326 \xc3\xbc", 13), 0);
  EXPECT_EQ(h->getInlineCoordinateSystem(), L"EPSG:4326 \u00fc");
  // This field has 4096 bytes, 1032 to 5127, including the NUL. A text of 4096 bytes is refused,
  // not cut as a node name is, while 4095 just fits.
  EXPECT_FALSE(h->setInlineCoordinateSystem(std::wstring(4096, L'w')));
  EXPECT_TRUE(h->setInlineCoordinateSystem(std::wstring(4095, L'w')));
  EXPECT_EQ(h->data()[5127], 0);
}

// Builds a file of zeros with a magic, version and subversion, so it names no containers and no
// points. The size must be at least 16, because the version fields are copied without a check. An
// empty magic leaves the zeros in place.
void writeFile(const std::filesystem::path& path, size_t size, const char* magic, uint32_t version, uint32_t sub) {
  std::vector<char> bytes(size, 0);
  std::memcpy(bytes.data(), magic, std::min<size_t>(5, std::strlen(magic)));
  std::memcpy(bytes.data() + 8, &version, 4);
  std::memcpy(bytes.data() + 12, &sub, 4);
  const double quantum = 0.0001;
  // The reader refuses a quantum of zero, so the rows expected to open need a real one.
  if (size >= 5136) std::memcpy(bytes.data() + 5128, &quantum, 8);
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(ScanFileProbe, CodesFromSizeMagicVersionAndSubversion) {
  struct Row {
    size_t size;
    const char* magic;
    uint32_t version, subversion;
    int code;
  };
  // Code 100003, for 3/1, still opens. Other subversions of 3, and version 2 with any subversion
  // tried here, give 100004; version 4 gives 100005. A wrong magic or a file without a byte after
  // the header gives 100001.
  const Row rows[] = {
      {98605, "KVOCT", 3, 2, 100001},  // the header alone is too short
      {98606, "KVOCT", 3, 2, 100},     // an empty scan
      {98606, "KVOCT", 3, 1, 100003}, {98606, "KVOCT", 3, 0, 100004}, {98606, "KVOCT", 3, 3, 100004},
      {98606, "KVOCT", 2, 2, 100004}, {98606, "KVOCT", 2, 7, 100004}, {98606, "KVOCT", 4, 0, 100005},
      {98606, "KVOCT", 4, 2, 100005}, {98606, "KVOCX", 3, 2, 100001}, {98606, "", 3, 2, 100001},
      {16, "KVOCT", 3, 2, 100001},
  };
  qvtest::ScratchDir dir;
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.size << " " << r.magic << " " << r.version << "/" << r.subversion);
    // Each row is checked three ways: by the bare rule, by a probe of a real file and by the
    // reader's open. They have to agree.
    EXPECT_EQ(scanFileProbeCode(r.size, std::strcmp(r.magic, "KVOCT") == 0, r.version, r.subversion), r.code);
    const auto path = dir / "probe.qvs";
    writeFile(path, r.size, r.magic, r.version, r.subversion);
    auto header = std::make_unique<OctreeFileHeader>();
    EXPECT_EQ(probeScanFile(path.wstring(), header.get()), r.code);
    // The reader opens exactly the files the probe accepts, with the same code.
    QvsReader reader;
    EXPECT_EQ(reader.open(path.wstring()), r.code);
    EXPECT_EQ(reader.isOpen(), r.code == 100 || r.code == 100003);
    if (reader.isOpen()) {
      EXPECT_EQ(reader.containerCount(), 0u);
    }
  }
  EXPECT_EQ(probeScanFile((dir / "absent.qvs").wstring()), 100001);
  EXPECT_EQ(probeScanFile(dir.path().wstring()), 100001);  // a folder
}

// Wraps a number for comparison with probeRegularScanFile, which returns nullopt for a path that
// does not exist.
std::optional<QvCode> code(int value) { return static_cast<QvCode>(value); }

// Inside a memo scope a path is probed once: a later change of the file is
// not seen until the scope ends; other paths, and probes outside any scope,
// read the disk.
TEST(ScanFileProbe, AMemoScopeAnswersEachPathFromItsFirstProbe) {
  qvtest::ScratchDir dir;
  const auto scan = dir / "memo.qvs";
  const auto other = dir / "other.qvs";
  writeFile(scan, 98606, "KVOCT", 3, 2);
  writeFile(other, 98606, "KVOCT", 3, 1);
  EXPECT_EQ(ScanProbeMemo::current(), nullptr);
  {
    ScanProbeMemo memo;
    EXPECT_EQ(ScanProbeMemo::current(), &memo);
    EXPECT_EQ(probeRegularScanFile(scan.wstring()), code(100));
    EXPECT_EQ(probeRegularScanFile((dir / "absent.qvs").wstring()), std::nullopt);
    // Read from disk, this file would now give 100005, so a 100 below can only come from the memo.
    // The missing path is remembered as well: it stays nullopt although the file now exists.
    writeFile(scan, 98606, "KVOCT", 4, 0);
    writeFile(dir / "absent.qvs", 98606, "KVOCT", 3, 2);
    EXPECT_EQ(probeRegularScanFile(scan.wstring()), code(100));
    EXPECT_EQ(probeScanFile(scan.wstring()), 100);
    EXPECT_EQ(probeRegularScanFile((dir / "absent.qvs").wstring()), std::nullopt);
    EXPECT_EQ(probeRegularScanFile(other.wstring()), code(100003));
    // The full-header probe, which the engine's open uses, always reads.
    auto header = std::make_unique<OctreeFileHeader>();
    EXPECT_EQ(probeScanFile(scan.wstring(), header.get()), 100005);
    {
      // An inner scope starts empty and does not look into the outer one, so it reads the disk.
      // When it ends, the outer memo is current again.
      ScanProbeMemo inner;
      EXPECT_EQ(probeRegularScanFile(scan.wstring()), code(100005));
    }
    EXPECT_EQ(ScanProbeMemo::current(), &memo);
  }
  EXPECT_EQ(ScanProbeMemo::current(), nullptr);
  EXPECT_EQ(probeRegularScanFile(scan.wstring()), code(100005));
  EXPECT_EQ(probeRegularScanFile((dir / "absent.qvs").wstring()), code(100));
}

}  // namespace
