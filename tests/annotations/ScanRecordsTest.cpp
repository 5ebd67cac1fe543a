// Scan records from "Nodes": the header probe on files made by the export
// writer and by Python's struct, the field table, the path search and the
// combined code of a scan list.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>

#include "annotations/ScanRecords.h"
#include "document/CqvpElements.h"
#include "platform/filesystem/QvFileSystem.h"
#include "tests/annotations/InfoMgrTestSupport.h"

using namespace Korveth::Nexmora::Data;
using namespace infomgrtest;
using Korveth::Nexmora::Foundation::QvFileSystem;
namespace fs = std::filesystem;

namespace {

std::string scriptPath() { return std::string(QV_SOURCE_DIR) + "/tests/annotations/data/scan_headers.py"; }

// The arguments go into the command line as they are, so callers put single quotes around paths. A
// failing ASSERT leaves only this helper: the calling test runs on, and its later checks can fail
// as a result.
void runScript(const std::string& args) {
  const auto r = qvtest::runCommand(qvtest::python() + " '" + scriptPath() + "' " + args);
  ASSERT_EQ(r.status, 0) << r.output;
}

std::wstring w(const fs::path& p) { return fromUtf8(p.string()); }

// Reads one "VoxelTreeRunTime" element from a document text.
QvCode readScan(const std::string& element, ProjectVoxelTree& record) {
  auto doc = parseDocument(projectXml("<Nodes>" + element + "</Nodes>"));
  const CqvpKorveth* root = doc->typedRoot;
  // A text without a scan gives -2, a code that no test here expects, so a broken document cannot
  // pass for a result. The record comes from the caller, who can set projectFolder on it before
  // the read.
  if (root == nullptr || root->Nodes == nullptr || root->Nodes->VoxelTreeRunTime.empty()) return QvCode(-2);
  return readScanElement(record, root->Nodes->VoxelTreeRunTime.front());
}

QvCode readScans(const std::string& elements, ProjectVoxelTreeNodes& record) {
  auto doc = parseDocument(projectXml("<Nodes>" + elements + "</Nodes>"));
  return readScanElements(record, doc->typedRoot->Nodes);
}

// Path and extra are inserted as raw XML, so they must not hold characters that need escaping.
// Further child elements, such as RelativePath, go into extra.
std::string scanElement(const std::wstring& id, const std::string& path, const std::string& extra = "") {
  return "<VoxelTreeRunTime Id=\"" + toUtf8(id) + "\"><Path Value=\"" + path + "\"/>" + extra + "</VoxelTreeRunTime>";
}

}  // namespace

TEST(ScanFileProbe, HeadersFromStructGiveTheTabledCodes) {
  qvtest::ScratchDir dir;
  // A size of 98605 is refused and one more is enough. After that the version numbers decide: 3
  // with subversion 2 gives 100, 3 with 1 gives 100003, the other subversions tried and version 2
  // give 100004, and the versions above 3 give 100005.
  struct Case {
    const char* spec;
    QvCode expected;
  } cases[] = {
      {"exact.qvs:98605:KVOCT:3:2", QvCode(100001)},  // not larger than the header block
      {"v3s2.qvs:98606:KVOCT:3:2", QvCode(100)},
      {"v3s1.qvs:98606:KVOCT:3:1", QvCode(100003)},
      {"v3s0.qvs:98606:KVOCT:3:0", QvCode(100004)},
      {"v3s3.qvs:98606:KVOCT:3:3", QvCode(100004)},
      {"v3sbig.qvs:98606:KVOCT:3:4294967295", QvCode(100004)},  // unsigned: not "below 1"
      {"v4.qvs:98606:KVOCT:4:2", QvCode(100005)},
      {"vbig.qvs:98606:KVOCT:4294967295:2", QvCode(100005)},  // unsigned: above 3, not below
      {"v2.qvs:98606:KVOCT:2:2", QvCode(100004)},
      {"nomagic.qvs:98606:-:3:2", QvCode(100001)},
      {"badmagic.qvs:98606:KVOCX:3:2", QvCode(100001)},
      {"empty.qvs:0:-:0:0", QvCode(100001)},
  };
  std::string args = "'" + dir.path().string() + "'";
  for (const Case& c : cases) args += std::string(" ") + c.spec;
  runScript(args);
  for (const Case& c : cases) {
    // The whole spec went to the script; the part before the first colon is the name of the file
    // to probe.
    const std::string name = std::string(c.spec).substr(0, std::string(c.spec).find(':'));
    EXPECT_EQ(probeScanFileHeader(w(dir / name)), c.expected) << c.spec;
  }
  // A missing file and an empty path share the code of a bad header, so the probe's code alone
  // does not tell them apart.
  EXPECT_EQ(probeScanFileHeader(w(dir / "absent.qvs")), QvCode(100001));
  EXPECT_EQ(probeScanFileHeader(L""), QvCode(100001));
}

TEST(ScanFileProbe, ExportedScansAndTheirPatchedVersions) {
  qvtest::ScratchDir dir;
  const fs::path scan = dir / "exported.qvs";
  writeTestScan(scan, QvUUID());
  EXPECT_EQ(probeScanFileHeader(w(scan)), QvCode(100));
  struct Case {
    int version, subversion;
    QvCode expected;
  } cases[] = {{3, 1, QvCode(100003)}, {3, 0, QvCode(100004)}, {3, 3, QvCode(100004)},
               {4, 2, QvCode(100005)}, {2, 2, QvCode(100004)}, {3, 2, QvCode(100)}};
  // The rows patch one and the same file, each over the last. The final row writes 3.2 back and
  // gets 100 again, which shows that the refusals came from the version numbers and not from other
  // damage to the file.
  for (const Case& c : cases) {
    runScript("--patch '" + scan.string() + "' " + std::to_string(c.version) + " " + std::to_string(c.subversion));
    EXPECT_EQ(probeScanFileHeader(w(scan)), c.expected) << c.version << "." << c.subversion;
  }
}

TEST(ScanFileProbe, FolderAndFifoAsPathAreRefusedWithoutBlocking) {
  qvtest::ScratchDir dir;
  const fs::path fifo = dir / "pipe.qvs";
  // Opening a FIFO for reading in the ordinary way waits until a writer appears, and none ever
  // does here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir / "folder.qvs");
  // Run where a hang shows as a timeout instead of a stuck test.
  auto probe = std::async(std::launch::async, [&] {
    ProjectVoxelTree a, b;
    a.projectFolder = b.projectFolder = w(dir.path());
    const QvCode fromFifo = readScan(scanElement(L"{A}", fifo.string()), a);
    const QvCode fromFolder = readScan(scanElement(L"{B}", (dir / "folder.qvs").string()), b);
    return std::make_pair(std::make_pair(fromFifo, fromFolder), std::make_pair(a.node.found, b.node.found));
  });
  ASSERT_EQ(probe.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the probe blocked";
  const auto [codes, found] = probe.get();
  // Both paths exist, so the code is the probe's refusal and not the 1001 of a missing file.
  EXPECT_EQ(codes.first, QvCode(100001));
  EXPECT_EQ(codes.second, QvCode(100001));
  EXPECT_FALSE(found.first);
  EXPECT_FALSE(found.second);
}

TEST(ScanClassList, TokensEndAtSpaces) {
  struct Case {
    const char* text;
    std::vector<uint16_t> expected;
  } cases[] = {
      {"2 5 3 ", {2, 3, 5}},
      {"2 5 3", {2, 5}},  // the text after the last space is not read
      {"300 7 ", {7}},
      {" 2 5 ", {}},  // starts with a space
      {"", {}},
      {"4", {}},  // no space at all
      {"9 9 1 ", {1, 9, 9}},
      {"0 255 256 -1 ", {0, 255}},
      {"3  4 ", {3, 4}},          // an empty token is skipped
      {"x 6 7q 8 ", {6, 8}},      // so is one that is not a number
      {"99999999999 12 ", {12}},  // and one outside 32 bits
      {"+5 ", {5}},
  };
  // A number counts only once a space ends it, so "2 5 3" gives 2 and 5. Values outside 0 to 255
  // are dropped; the rest come back in ascending order with duplicates kept, so "9 9 1 " gives 1,
  // 9, 9. A space at the very start empties the whole result, while an empty token further on is
  // merely skipped.
  for (const Case& c : cases) EXPECT_EQ(parseClassList(c.text), c.expected) << '"' << c.text << '"';
}

TEST(ScanRecordFields, AbsentChildrenGiveTheirDefaults) {
  ProjectVoxelTree r;
  // An element without a Path counts as a missing file, but the record is still filled. A code
  // other than 100 therefore does not mean that the fields are unset.
  EXPECT_EQ(readScan("<VoxelTreeRunTime Id=\"{X}\"/>", r), QvCode(1001));
  const auto& n = r.node;
  EXPECT_EQ(n.id, L"{X}");
  EXPECT_EQ(n.position.x, 0.0);
  EXPECT_EQ(n.scale.x, 1.0);
  EXPECT_EQ(n.scale.z, 1.0);
  EXPECT_EQ(n.nodeColor.x, 1.0f);
  EXPECT_EQ(n.nodeColor.w, 1.0f);
  EXPECT_EQ(n.nodeName, L"VoxelTreeRunTime");
  EXPECT_TRUE(n.visible);
  EXPECT_TRUE(n.hasNormals);
  EXPECT_TRUE(n.hasIntensity);
  EXPECT_FALSE(n.hasRGB);
  // Without the two intensity children the minimum is above the maximum, so users of the record
  // cannot take for granted that the range is in order.
  EXPECT_EQ(n.minIntensity, 1.0f);
  EXPECT_EQ(n.maxIntensity, 0.0f);
  EXPECT_EQ(n.pointCount, 0u);
  EXPECT_FALSE(n.found);
  EXPECT_TRUE(n.filePath.empty());
  EXPECT_EQ(readScanElement(r, nullptr), QvCode(101));
}

TEST(ScanRecordFields, EveryChildIsTaken) {
  ProjectVoxelTree r;
  const std::string body =
      "<VoxelTreeRunTime Id=\"{ID}\"><Translation x=\"1\" y=\"2\" z=\"3\"/><Rotation x=\"0.5\" y=\"0\" z=\"-1\"/>"
      "<Scale x=\"2\" y=\"2\" z=\"3\"/><Color R=\"0.1\" G=\"0.2\" B=\"0.3\"/><Visible Value=\"0\"/>"
      "<Registered Value=\"1\"/><Selected Value=\"7\"/><NodeName Value=\"North\"/><Group Value=\"G1\"/>"
      "<Path Value=\"C:\\data\\none.qvs\"/><NumPoints Value=\"18446744073709551615\"/><HasRGB Value=\"1\"/>"
      "<HasNormals Value=\"0\"/><HasIntensity Value=\"0\"/><NormalizeIntensity Value=\"1\"/>"
      "<MaxIntensity Value=\"4095.5\"/><MinIntensity Value=\"0.1\"/><RangeImageWidth Value=\"640\"/>"
      "<RangeImageHeight Value=\"480\"/><IsLidarData Value=\"1\"/><LidarClassification Value=\"2 5 3 \"/>"
      "<DeletedClassification Value=\"7 \"/></VoxelTreeRunTime>";
  // The named file does not exist, hence 1001. Flags whose default the test above checks get the
  // opposite value here, such as Visible 0 and HasRGB 1, so a child that was passed over would be
  // noticed.
  EXPECT_EQ(readScan(body, r), QvCode(1001));
  const auto& n = r.node;
  EXPECT_EQ(n.position.z, 3.0);
  EXPECT_EQ(n.rotation.z, -1.0);
  EXPECT_EQ(n.scale.z, 3.0);
  EXPECT_EQ(n.nodeColor.x, 0.1f);
  EXPECT_EQ(n.nodeColor.z, 0.3f);
  EXPECT_EQ(n.nodeColor.w, 1.0f);
  EXPECT_FALSE(n.visible);
  EXPECT_TRUE(n.registered);
  EXPECT_TRUE(n.selected);
  EXPECT_EQ(n.nodeName, L"North");
  EXPECT_EQ(n.groupName, L"G1");
  EXPECT_EQ(n.filePath, L"C:/data/none.qvs");  // native form, kept while missing
  // The largest unsigned 64-bit value; going through a signed integer or a double would not keep
  // it.
  EXPECT_EQ(n.pointCount, UINT64_MAX);
  EXPECT_TRUE(n.hasRGB);
  EXPECT_FALSE(n.hasNormals);
  EXPECT_FALSE(n.hasIntensity);
  EXPECT_TRUE(n.normalizeIntensity);
  EXPECT_EQ(n.maxIntensity, 4095.5f);
  EXPECT_EQ(n.minIntensity, 0.1f);
  EXPECT_EQ(n.rangeImageWidth, 640u);
  EXPECT_EQ(n.rangeImageHeight, 480u);
  EXPECT_EQ(n.lidarClasses, (std::vector<uint16_t>{2, 3, 5}));
  EXPECT_EQ(n.deletedClasses, (std::vector<uint16_t>{7}));
}

TEST(ScanRecordFields, ClassListsNeedTheLidarFlagAndCountsMustRead) {
  struct Case {
    // A class list is kept only with an IsLidarData that is present and not zero, so 3 works as
    // well as 1. The whole count text must be a number that fits 64 bits: "12x" gives 0 and not
    // 12, and "-1" gives 0 instead of wrapping round to the largest value.
    const char* extra;
    size_t lidarClasses;
    uint64_t points;
  } cases[] = {
      {"<LidarClassification Value=\"2 5 \"/><NumPoints Value=\"12\"/>", 0, 12},
      {"<IsLidarData Value=\"0\"/><LidarClassification Value=\"2 5 \"/>", 0, 0},
      {"<IsLidarData Value=\"3\"/><LidarClassification Value=\"2 5 \"/>", 2, 0},
      {"<NumPoints Value=\"12x\"/>", 0, 0},
      {"<NumPoints Value=\"-1\"/>", 0, 0},
      {"<NumPoints Value=\"18446744073709551616\"/>", 0, 0},  // one above 64 bits
      {"<NumPoints Value=\"\"/>", 0, 0},
  };
  for (const Case& c : cases) {
    ProjectVoxelTree r;
    readScan(std::string("<VoxelTreeRunTime Id=\"{I}\">") + c.extra + "</VoxelTreeRunTime>", r);
    EXPECT_EQ(r.node.lidarClasses.size(), c.lidarClasses) << c.extra;
    EXPECT_EQ(r.node.pointCount, c.points) << c.extra;
  }
}

TEST(ScanPathSearch, RecordedRelativeAndSearchFolderPaths) {
  qvtest::ScratchDir dir;
  const fs::path project = dir / "site";
  const fs::path support = dir / "site Support";
  const fs::path elsewhere = dir / "elsewhere";
  fs::create_directories(project / "scans");
  fs::create_directories(support);
  fs::create_directories(elsewhere);
  const std::wstring present = writeTestScan(project / "present.qvs", QvUUID());
  const std::wstring supported = writeTestScan(support / "supported.qvs", QvUUID());
  const std::wstring relative = writeTestScan(project / "scans" / "rel.qvs", QvUUID());

  ProjectVoxelTreeNodes list;
  list.projectFolder = w(project);
  // The elsewhere folder is left out and stays empty, so the two scans recorded there cannot be
  // found under their recorded paths.
  list.scanSearchPaths = {w(project), w(support)};
  const std::string nodes =
      scanElement(present, (project / "present.qvs").string()) +
      // Stored with the Windows path of another machine: found by name in the support folder.
      scanElement(supported, "D:\\old\\place\\supported.qvs") +
      scanElement(relative, (elsewhere / "gone.qvs").string(), "<RelativePath Value=\"scans\\rel.qvs\"/>") +
      scanElement(L"{MISSING}", (elsewhere / "missing.qvs").string(), "<RelativePath Value=\"nowhere.qvs\"/>");
  // One missing scan among four is enough for 1001. It still gets a record, and the records keep
  // the document's order, which the indices below rely on.
  EXPECT_EQ(readScans(nodes, list), QvCode(1001));
  ASSERT_EQ(list.list.size(), 4u);
  EXPECT_EQ(list.list[0].getKey(), "VoxelTreeRunTime");

  const auto& a = list.list[0].node;
  EXPECT_TRUE(a.found);
  EXPECT_EQ(a.filePath, w(project / "present.qvs"));
  // The document gave no RelativePath for this scan; the value is worked out from the place where
  // the file was found.
  EXPECT_EQ(a.relativePath, L"present.qvs");

  const auto& b = list.list[1].node;
  EXPECT_TRUE(b.found);
  EXPECT_EQ(b.filePath, w(support / "supported.qvs"));
  EXPECT_EQ(b.relativePath, L"../site Support/supported.qvs");  // rewritten against the project folder

  const auto& c = list.list[2].node;
  EXPECT_TRUE(c.found);
  EXPECT_EQ(c.filePath, w(project / "scans" / "rel.qvs"));
  EXPECT_EQ(c.relativePath, L"scans/rel.qvs");  // the document's text, in native form

  const auto& d = list.list[3].node;
  EXPECT_FALSE(d.found);
  // With nothing found, both paths stay as the document gave them.
  EXPECT_EQ(d.filePath, w(elsewhere / "missing.qvs"));
  EXPECT_EQ(d.relativePath, L"nowhere.qvs");
}

// The recorded relative path wins only when a regular file is there: a
// folder or a pipe there leaves the recorded path (without blocking on the
// pipe), while a regular file there is the scan's file even when the probe
// refuses it.
TEST(ScanPathSearch, RelativeCandidateMustBeARegularFile) {
  qvtest::ScratchDir dir;
  const fs::path project = dir / "site";
  fs::create_directories(project / "folder.qvs");
  ASSERT_EQ(::mkfifo((project / "pipe.qvs").c_str(), 0600), 0);
  {
    // The inner scope closes the stream, so the text is in the file before the probe reads it.
    std::ofstream junk(project / "junk.qvs", std::ios::binary);
    junk << "not a scan";
  }
  // This scan lies outside the project folder and no search folders are set, so only its recorded
  // path leads to it. filePath then tells which of the two candidates was taken.
  const fs::path real = dir / "real.qvs";
  const std::wstring id = writeTestScan(real, QvUUID());
  struct Row {
    const char* relative;
    QvCode code;
    bool found;
    fs::path path;
  };
  // In the junk row the recorded path leads to a good scan, yet the result is 100001 with the path
  // of the junk file. The choice between the paths is made on the file type, and a refusal by the
  // probe does not send the search back.
  const Row rows[] = {
      {"folder.qvs", QvCode(100), true, real},
      {"pipe.qvs", QvCode(100), true, real},
      {"junk.qvs", QvCode(100001), false, project / "junk.qvs"},
      {"absent.qvs", QvCode(100), true, real},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.relative);
    auto read = std::async(std::launch::async, [&] {
      ProjectVoxelTree record;
      record.projectFolder = w(project);
      const std::string extra = std::string("<RelativePath Value=\"") + row.relative + "\"/>";
      const QvCode code = readScan(scanElement(id, real.string(), extra), record);
      return std::make_pair(code, record.node);
    });
    ASSERT_EQ(read.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the probe blocked";
    const auto [code, node] = read.get();
    EXPECT_EQ(code, row.code);
    EXPECT_EQ(node.found, row.found);
    EXPECT_EQ(node.filePath, w(row.path));
  }
}

TEST(ScanListCode, MissingAndRefusedScansAreKeptInEitherOrder) {
  qvtest::ScratchDir dir;
  const std::wstring good = writeTestScan(dir / "good.qvs", QvUUID());
  const std::wstring older = writeTestScan(dir / "older.qvs", QvUUID());
  const std::wstring newer = writeTestScan(dir / "newer.qvs", QvUUID());
  runScript("--patch '" + (dir / "older.qvs").string() + "' 3 1");
  runScript("--patch '" + (dir / "newer.qvs").string() + "' 4 2");
  const std::string g = scanElement(good, (dir / "good.qvs").string());
  const std::string o = scanElement(older, (dir / "older.qvs").string());
  const std::string n = scanElement(newer, (dir / "newer.qvs").string());
  const std::string m1 = scanElement(L"{M1}", (dir / "m1.qvs").string());
  const std::string m2 = scanElement(L"{M2}", (dir / "m2.qvs").string());

  struct Case {
    std::string nodes;
    QvCode expected;
    size_t records;
  } cases[] = {
      {"", QvCode(100), 0},
      {g, QvCode(100), 1},
      {g + o, QvCode(100003), 2},
      {o + g, QvCode(100003), 2},  // an older subversion is not undone by a later good scan
      {m1 + g + m2, QvCode(1001), 3},
      {o + m1, QvCode(1001), 2},
      {m1 + o, QvCode(1001), 2},  // 100003 does not replace 1001
      {n + m1, QvCode(1001), 2},  // the last missing or refused scan gives the code
      {m1 + n, QvCode(100005), 2},
      {g + n + g, QvCode(100005), 3},
  };
  // The code starts at 100, and good scans leave it alone. A missing scan sets 1001 and a refused
  // one its own code, so m1 then n goes from 100 to 1001 to 100005, while n then m1 ends at 1001.
  // An older scan turns 100 into 100003 but leaves 1001 standing.
  for (const Case& c : cases) {
    ProjectVoxelTreeNodes list;
    list.projectFolder = w(dir.path());
    EXPECT_EQ(readScans(c.nodes, list), c.expected) << c.nodes;
    EXPECT_EQ(list.list.size(), c.records) << c.nodes;
    for (const ProjectVoxelTree& r : list.list) {
      // A scan with the older subversion counts as found even though it changes the list's code,
      // so 100003 does not mean that a scan was turned away.
      const bool accepted = r.node.id == good || r.node.id == older;
      EXPECT_EQ(r.node.found, accepted) << toUtf8(r.node.id);
      // A refused scan keeps the path it was found at.
      if (r.node.id == newer) EXPECT_EQ(r.node.filePath, w(dir / "newer.qvs"));
    }
  }
  ProjectVoxelTreeNodes none;
  // No Nodes element at all gives 101, whereas one without children gives 100 in the first row of
  // the table.
  EXPECT_EQ(readScanElements(none, nullptr), QvCode(101));
}
