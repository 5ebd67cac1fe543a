// Damaged copies of the bunny samples: each fails with its status, on open
// or on the read of the scan it damages, without a crash and without an
// allocation sized by what the damaged file claims.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "E57TestSupport.h"
#include "support/ReplacedGlobalNew.h"

using namespace e57test;

namespace {

std::atomic<bool> tracking{false};
std::atomic<size_t> largestAllocation{0};

}  // namespace

void qvtestAllocationHook(size_t size) {
  if (!tracking.load(std::memory_order_relaxed)) return;
  size_t seen = largestAllocation.load(std::memory_order_relaxed);
  while (size > seen && !largestAllocation.compare_exchange_weak(seen, size)) {
  }
}

namespace {

constexpr uint64_t kBunnyPoints = 30571;
// bunnyDouble.e57: the compressed vector's section header and its first and
// last data packets (logical offsets; the first page's are physical ones
// too). Each data packet holds 4 bytestreams: x, y, z, invalid state.
constexpr uint64_t kSection = 48;
constexpr uint64_t kFirstPacket = 80;
constexpr uint64_t kLastPacket = 692688;

Bytes bunny() { return sample("bunnyDouble.e57"); }

E57Status openStatus(const Bytes& file) {
  E57Status status;
  auto reader = E57Reader::openMemory(file.data(), file.size(), status);
  return status;
}

// The status of splitting the scan and of reading it all.
std::pair<E57Status, E57Status> scanStatuses(const Bytes& file) {
  E57Status status;
  auto reader = E57Reader::openMemory(file.data(), file.size(), status);
  if (!reader) return {status, status};
  E57Status split;
  const std::vector<uint64_t> bounds = reader->splitRecords(0, 8, split);
  EXPECT_EQ(bounds.empty(), split != E57Status::Ok);
  return {split, readRecords(*reader, 0, 0, reader->getScans()[0].recordCount, 4096).status};
}

Bytes withLe16(Bytes file, uint64_t logical, uint16_t value) {
  uint8_t v[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  patchLogical(file, logical, v, 2);
  return file;
}
Bytes withLe64(Bytes file, uint64_t logical, uint64_t value) {
  uint8_t v[8];
  for (int i = 0; i < 8; ++i) v[i] = static_cast<uint8_t>(value >> (8 * i));
  patchLogical(file, logical, v, 8);
  return file;
}

}  // namespace

TEST(E57DamagedFile, AFlippedByteFailsTheReadThatTouchesItsPage) {
  QV_REQUIRE_TESTDATA();
  const Bytes good = bunny();
  ASSERT_EQ(scanStatuses(good), std::make_pair(E57Status::Ok, E57Status::Ok));
  // In the points: the file opens, the scan's read fails.
  for (size_t at : {size_t{200 * 1024 + 17}, size_t{(kLastPacket / 1020) * 1024 + 1023}}) {
    Bytes file = good;
    file[at] ^= 0x20;
    EXPECT_EQ(openStatus(file), E57Status::Ok);
    EXPECT_EQ(scanStatuses(file).second, E57Status::BadChecksum) << at;
  }
  // A range that does not touch the damaged page still reads.
  Bytes file = good;
  file[600 * 1024 + 5] ^= 1;
  E57Status status;
  auto reader = E57Reader::openMemory(file.data(), file.size(), status);
  ASSERT_TRUE(reader);
  EXPECT_EQ(readRecords(*reader, 0, 0, 1000, 4096).status, E57Status::Ok);
  EXPECT_EQ(readRecords(*reader, 0, 0, kBunnyPoints, 4096).status, E57Status::BadChecksum);
  // In the header's page, the section header's page or the XML: the open or
  // the scan fails.
  for (size_t at : {size_t{30}, size_t{60}, size_t{500}, good.size() - 1500}) {
    Bytes damaged = good;
    damaged[at] ^= 0x01;
    const auto [split, read] = scanStatuses(damaged);
    EXPECT_EQ(read, E57Status::BadChecksum) << at;
  }
}

TEST(E57DamagedFile, ATruncatedFileFailsToOpen) {
  QV_REQUIRE_TESTDATA();
  const Bytes good = bunny();
  qvtest::ScratchDir dir;
  const struct {
    size_t length;
    E57Status status;
  } cases[] = {{0, E57Status::NotE57},       {5, E57Status::NotE57},         {8, E57Status::Truncated},
               {47, E57Status::Truncated},   {48, E57Status::Truncated},     {1023, E57Status::Truncated},
               {1024, E57Status::Truncated}, {100000, E57Status::Truncated}, {good.size() - 1, E57Status::Truncated}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const Bytes cut(good.begin(), good.begin() + static_cast<long>(c.length));
    EXPECT_EQ(openStatus(cut), c.status);
    const auto path = dir / ("cut-" + std::to_string(c.length) + ".e57");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(cut.data()), static_cast<long>(cut.size()));
    E57Status status;
    EXPECT_FALSE(E57Reader::open(path.wstring(), status));
    EXPECT_EQ(status, c.status);
  }
  E57Status status;
  EXPECT_FALSE(E57Reader::open((dir / "missing.e57").wstring(), status));
  EXPECT_EQ(status, E57Status::IoError);
}

TEST(E57DamagedFile, AFileThatIsNotE57IsRecognised) {
  QV_REQUIRE_TESTDATA();
  const Bytes las = sample("simple.las");
  ASSERT_FALSE(las.empty());
  EXPECT_EQ(openStatus(las), E57Status::NotE57);
  EXPECT_FALSE(E57Reader::hasSignature((qvtest::testDataDir() / "simple.las").wstring()));
  EXPECT_TRUE(E57Reader::hasSignature((qvtest::testDataDir() / "bunnyInt32.e57").wstring()));
  // A sound file but for its signature.
  Bytes renamed = bunny();
  renamed[7] = '8';
  resealPage(renamed, 0);
  EXPECT_EQ(openStatus(renamed), E57Status::NotE57);
  // A header no E57 file has: a page size of 0 or of 4 bytes.
  for (uint64_t pageSize : {uint64_t{0}, uint64_t{4}, uint64_t{1} << 40}) {
    Bytes file = bunny();
    putLe64(file, 40, pageSize);
    EXPECT_EQ(openStatus(file), E57Status::NotE57) << pageSize;
  }
}

TEST(E57DamagedFile, PacketHeadersThatLieAreBadStructure) {
  QV_REQUIRE_TESTDATA();
  const Bytes good = bunny();
  const struct {
    const char* what;
    Bytes file;
  } cases[] = {
      // The first packet shorter than its header and buffers: its buffers
      // would overlap the next packet.
      {"packet shorter than its buffers", withLe16(good, kFirstPacket + 2, 1000 - 1)},
      // A buffer longer than the packet holds (16400 -> 65535).
      {"buffer past the packet", withLe16(good, kFirstPacket + 6, 0xFFFF)},
      {"last buffer past the packet", withLe16(good, kFirstPacket + 12, 40000)},
      // The last packet running past the end of the section.
      {"packet past the section", withLe16(good, kLastPacket + 2, 0xFFFF)},
      {"wrong bytestream count", withLe16(good, kFirstPacket + 4, 5)},
      {"no bytestreams", withLe16(good, kFirstPacket + 4, 0)},
      {"unknown packet type",
       [&] {
         Bytes f = good;
         const uint8_t type = 7;
         patchLogical(f, kFirstPacket, &type, 1);
         return f;
       }()},
      // The section header: a length past the file, the first packet outside
      // the section or inside a checksum, an id that is not a compressed
      // vector's.
      {"section past the file", withLe64(good, kSection + 8, uint64_t{1} << 40)},
      {"section too short for its packets", withLe64(good, kSection + 8, 40000)},
      {"data offset before the section", withLe64(good, kSection + 16, 8)},
      {"data offset in a checksum", withLe64(good, kSection + 16, 1022)},
      {"data offset past the file", withLe64(good, kSection + 16, ~uint64_t{0} - 5)},
      {"not a compressed vector section",
       [&] {
         Bytes f = good;
         const uint8_t id = 2;
         patchLogical(f, kSection, &id, 1);
         return f;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(openStatus(c.file), E57Status::Ok);
    const auto [split, read] = scanStatuses(c.file);
    EXPECT_EQ(split, E57Status::BadStructure);
    EXPECT_EQ(read, E57Status::BadStructure);
  }
}

TEST(E57DamagedFile, XmlDescriptionsThatLieFailTheirScan) {
  QV_REQUIRE_TESTDATA();
  const Bytes good = bunny();
  const std::string count = "recordCount=\"30571\"";
  const std::string state = "<cartesianInvalidState type=\"Integer\" minimum=\"0\" maximum=\"1\"/>";
  const struct {
    const char* what;
    Bytes file;
    E57Status status;
  } cases[] = {
      // More records than the section holds: refused before any read.
      {"a trillion records", withXmlEdit(good, count, "recordCount=\"1000000000000\""), E57Status::BadStructure},
      {"the most records", withXmlEdit(good, count, "recordCount=\"9223372036854775807\""), E57Status::BadStructure},
      // One record more than the bytestreams hold: the read finds out.
      {"one record more", withXmlEdit(good, count, "recordCount=\"30572\""), E57Status::BadStructure},
      {"a negative count", withXmlEdit(good, count, "recordCount=\"-1\""), E57Status::BadStructure},
      {"section past the file", withXmlEdit(good, "fileOffset=\"48\"", "fileOffset=\"4800000\""),
       E57Status::BadStructure},
      {"section in a checksum", withXmlEdit(good, "fileOffset=\"48\"", "fileOffset=\"1021\""), E57Status::BadStructure},
      // Bounds beyond 64 bits, or the wrong way round.
      {"integer of 65 bits",
       withXmlEdit(good, "minimum=\"0\" maximum=\"1\"", "minimum=\"-18446744073709551616\" maximum=\"1\""),
       E57Status::BadStructure},
      {"maximum below minimum", withXmlEdit(good, "minimum=\"0\" maximum=\"1\"", "minimum=\"3\" maximum=\"1\""),
       E57Status::BadStructure},
      {"unknown type", withXmlEdit(good, "type=\"Integer\" minimum=\"0\"", "type=\"Complex\" minimum=\"0\""),
       E57Status::BadStructure},
      {"no type", withXmlEdit(good, "type=\"Integer\" minimum=\"0\"", "minimum=\"0\""), E57Status::BadStructure},
      {"a blob in the record", withXmlEdit(good, state, "<cartesianInvalidState type=\"Blob\"/>"),
       E57Status::BadStructure},
      {"a field twice", withXmlEdit(good, state, "<cartesianZ type=\"Integer\" minimum=\"0\" maximum=\"1\"/>"),
       E57Status::BadStructure},
      {"half precision",
       withXmlEdit(good, "<cartesianX type=\"Float\"", "<cartesianX type=\"Float\" precision=\"half\""),
       E57Status::BadStructure},
      {"a string field", withXmlEdit(good, state, "<label type=\"String\"/>"), E57Status::Unsupported},
      {"another codec",
       withXmlEdit(good, "<codecs type=\"Vector\" allowHeterogeneousChildren=\"1\">",
                   "<codecs type=\"Vector\"><vectorChild type=\"Structure\"><zipCodec "
                   "type=\"Structure\"/></vectorChild>"),
       E57Status::Unsupported},
      {"no points", withXmlEdit(good, "<points type=\"CompressedVector\"", "<points type=\"Structure\""),
       E57Status::BadStructure},
      {"a zero rotation",
       withXmlEdit(good, "<temperature type=\"Float\"/>",
                   "<pose type=\"Structure\"><rotation type=\"Structure\"><w type=\"Float\">0</w>"
                   "<x type=\"Float\">0</x><y type=\"Float\">0</y><z type=\"Float\">0</z>"
                   "</rotation></pose>"),
       E57Status::BadStructure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    E57Status status;
    tracking = true;
    largestAllocation = 0;
    auto reader = E57Reader::openMemory(c.file.data(), c.file.size(), status);
    ASSERT_TRUE(reader) << describe(status);
    ASSERT_EQ(reader->getScans().size(), 1u);
    const auto [split, read] = scanStatuses(c.file);
    tracking = false;
    EXPECT_EQ(read, c.status) << describe(read);
    // All but the one record too many are refused before a record is read.
    const bool refused = std::string(c.what) != "one record more";
    auto records = reader->openRecords(0, 0, reader->getScans()[0].recordCount, status);
    EXPECT_EQ(records == nullptr, refused);
    if (refused) EXPECT_EQ(status, c.status);
    // Nothing larger than the block buffers of a record reader.
    EXPECT_LE(largestAllocation.load(), size_t{1} << 20);
  }
}

TEST(E57DamagedFile, HostileXmlIsBadXml) {
  QV_REQUIRE_TESTDATA();
  const Bytes good = bunny();
  std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE e57Root [\n<!ENTITY a \"aaaaaaaaaaaaaaaaaaaa\">\n";
  for (char e = 'b'; e <= 'k'; ++e) {
    const std::string prev(1, static_cast<char>(e - 1));
    bomb += std::string("<!ENTITY ") + e + " \"";
    for (int i = 0; i < 10; ++i) bomb += "&" + prev + ";";
    bomb += "\">\n";
  }
  bomb += "]>\n<e57Root type=\"Structure\"><guid type=\"String\">&k;</guid></e57Root>\n";
  std::string deep = "<?xml version=\"1.0\"?>\n<e57Root type=\"Structure\">";
  for (int i = 0; i < 200000; ++i) deep += "<s type=\"Structure\">";
  for (int i = 0; i < 200000; ++i) deep += "</s>";
  deep += "</e57Root>";
  std::string xml = xmlOf(good);
  const struct {
    const char* what;
    Bytes file;
  } cases[] = {{"entity bomb", withXml(good, bomb)},
               {"200,000 nested elements", withXml(good, deep)},
               {"not well-formed", withXml(good, xml.substr(0, xml.size() / 2))},
               {"empty", withXml(good, "")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tracking = true;
    largestAllocation = 0;
    EXPECT_EQ(openStatus(c.file), E57Status::BadXml);
    tracking = false;
    EXPECT_LE(largestAllocation.load(), size_t{64} << 20);
  }
  // Another root is well-formed XML but no E57 description.
  EXPECT_EQ(openStatus(withXml(good, "<root/>")), E57Status::BadStructure);
  // The XML section placed past the file's pages.
  Bytes file = good;
  putLe64(file, 32, file.size());
  resealPage(file, 0);
  EXPECT_EQ(openStatus(file), E57Status::BadStructure);
}

TEST(E57DamagedFile, FieldsOfUnknownNamesAreSkippedAndConstantFieldsTakeNoBits) {
  QV_REQUIRE_TESTDATA();
  const Bytes good = bunny();
  // The invalid state renamed: its bytestream is still in the packets and is
  // skipped; the coordinates read as before.
  const Bytes renamed = withXmlEdit(good, "<cartesianInvalidState type=\"Integer\" minimum=\"0\" maximum=\"1\"/>",
                                    "<ext:flag type=\"Integer\" minimum=\"0\" maximum=\"1\" xmlns:ext=\"urn:x\"/>");
  E57Status status;
  auto original = E57Reader::openMemory(good.data(), good.size(), status);
  auto reader = E57Reader::openMemory(renamed.data(), renamed.size(), status);
  ASSERT_TRUE(original && reader);
  EXPECT_EQ(reader->getScans()[0].fields, kCartesian);
  Records a = readRecords(*original, 0, 0, kBunnyPoints, 4096);
  Records b = readRecords(*reader, 0, 0, kBunnyPoints, 4096);
  ASSERT_EQ(b.status, E57Status::Ok);
  EXPECT_EQ(a.points.cartesianX, b.points.cartesianX);
  EXPECT_EQ(a.points.cartesianZ, b.points.cartesianZ);
  EXPECT_TRUE(b.points.cartesianInvalidState.empty());

  // A field whose minimum equals its maximum takes no bits: every record
  // holds that value, whatever its bytestream's buffers hold.
  const Bytes constant = withXmlEdit(good, "<cartesianInvalidState type=\"Integer\" minimum=\"0\" maximum=\"1\"/>",
                                     "<cartesianInvalidState type=\"Integer\" minimum=\"2\" maximum=\"2\"/>");
  auto fixed = E57Reader::openMemory(constant.data(), constant.size(), status);
  ASSERT_TRUE(fixed);
  Records c = readRecords(*fixed, 0, 0, kBunnyPoints, 4096);
  ASSERT_EQ(c.status, E57Status::Ok);
  EXPECT_EQ(c.points.cartesianX, a.points.cartesianX);
  EXPECT_EQ(c.points.cartesianInvalidState, std::vector<uint8_t>(kBunnyPoints, 2));
}

TEST(E57DamagedFile, RecordsOfNoBitsAtAllAreRefused) {
  QV_REQUIRE_TESTDATA();
  // Every field made a constant and the count raised: the file's few bytes
  // would claim a trillion identical points.
  Bytes edited = bunny();
  for (const char* axis : {"cartesianX", "cartesianY", "cartesianZ"}) {
    const std::string from =
        std::string("<") + axis +
        " type=\"Float\" minimum=\"-9.4688999999999995e-002\" maximum=\"1.8732099999999999e-001\"/>";
    edited = withXmlEdit(edited, from, std::string("<") + axis + " type=\"Integer\" minimum=\"7\" maximum=\"7\"/>");
  }
  edited = withXmlEdit(edited, "<cartesianInvalidState type=\"Integer\" minimum=\"0\" maximum=\"1\"/>",
                       "<cartesianInvalidState type=\"Integer\" minimum=\"0\" maximum=\"0\"/>");
  for (const char* count : {"recordCount=\"30571\"", "recordCount=\"1000000000000\""}) {
    SCOPED_TRACE(count);
    const Bytes file = withXmlEdit(edited, "recordCount=\"30571\"", count);
    E57Status status = E57Status::Ok;
    auto reader = E57Reader::openMemory(file.data(), file.size(), status);
    if (reader) {
      ASSERT_EQ(reader->getScans().size(), 1u);
      EXPECT_FALSE(reader->openRecords(0, 0, reader->getScans()[0].recordCount, status));
    }
    EXPECT_EQ(status, E57Status::BadStructure);
  }
}
