/*
 * Writes small scan files and project packages to a scratch folder, reads them through the
 * repository and checks the shots that result. readShot wraps one ShotInfo element in a document,
 * zips it, opens the package and has the repository read it together with a snapshot. The snapshot
 * brings the scan record, the project path and the search folders, which influence a shot's paths
 * and flags and whether it is kept at all. writeScanHeader supplies the scan files, and the last
 * test reads such a header directly.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "package/ProjectPackage.h"
#include "platform/common/QvUtf8.h"
#include "project/QvDataRepository.h"
#include "project/ScanFileHeader.h"
#include "RepositoryTestSupport.h"
#include "support/TestData.h"

using namespace repotest;
namespace fs = std::filesystem;

namespace {

using Impl = QvDataRepository::QvDataRepositoryImpl;

// A scan file holding only its header block: "KVOCT", version 3,
// subversion 2 and the bounding box at byte 160 (six doubles).
void writeScanHeader(const fs::path& path, const QvBox& box, bool magic = true) {
  // Filled with zeros, so the bytes not set below read as 0. With magic false the rest of the
  // header is still valid, which isolates the magic check.
  std::vector<char> header(kScanHeaderBytes, 0);
  if (magic) std::memcpy(header.data(), "KVOCT", 5);
  const uint32_t version = 3, subversion = 2;
  std::memcpy(header.data() + 8, &version, 4);
  std::memcpy(header.data() + 12, &subversion, 4);
  // Minimum corner first, then the maximum. Six doubles take 48 bytes, so the box ends at byte 208
  // and kScanHeaderBytes must not be smaller.
  const double values[6] = {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z};
  std::memcpy(header.data() + 160, values, sizeof values);
  // The unnamed stream is destroyed at the end of the statement, so the file is closed before the
  // function returns.
  std::ofstream(path, std::ios::binary).write(header.data(), std::streamsize(header.size()));
}

// The sides are 3, 4 and 5 long, so swapped axes would show, and the box cannot be mistaken for a
// unit cube.
const QvBox kHeaderBox({1, 2, 3}, {4, 6, 8});
const std::wstring kRecordId = L"{0000000A-0000-0000-0000-000000000001}";

class ShotElementReader : public ::testing::Test {
 protected:
  void SetUp() override {
    // An ofstream does not create missing folders, so these must exist before a test writes its
    // files.
    fs::create_directories(work_ / "scans");
    fs::create_directories(work_ / "raw");
  }

  // Reads one "ShotInfo" (given as its attributes and children) from a
  // package at work/Site.qvp; the snapshot names the project file.
  Impl& readShot(QvDataRepository& repo, const std::string& shotXml, RepositorySnapshotView* snapshot) {
    const fs::path out =
        zipDocument(work_.path(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Korveth Version=\"1.0\"><Project>" +
                                      shotXml + "</Project></Korveth>\n");
    // The package stays open while the repository reads from it, then it is closed and deleted, in
    // that order.
    ProjectPackage* p = makeProjectPackage(fromUtf8(out.string()));
    repo.impl().readRepositoryFromDocument(*p, snapshot);
    closeProjectPackage(*p);
    deleteProjectPackage(p);
    // The reference points into repo, so the caller must keep repo alive as long as it uses the
    // result.
    return repo.impl();
  }
  std::string at(const std::string& name) const { return (work_ / name).string(); }
  RepositorySnapshotView snapshotWith(const std::wstring& recordPath) const {
    RepositorySnapshotView s;
    s.projectPath = fromUtf8(at("Site.qvp"));
    // The two flags come out as HasRGB true and HasIntensity false. The flags test stores the
    // opposite values in the document to see which side wins.
    s.scans.push_back({kRecordId, recordPath, true, false});
    return s;
  }

  TempDirScope tmp_;
  qvtest::ScratchDir work_;
};

}  // namespace

TEST_F(ShotElementReader, EdgeCases) {
  writeScanHeader(work_ / "scans" / "A.qvs", kHeaderBox);
  // Only A gets a cache file beside it, so a shot resolved to A ends on the .qvc path while one
  // resolved to U stays on the .qvs.
  std::ofstream(work_ / "scans" / "A.qvc") << "cache";
  writeScanHeader(work_ / "scans" / "U.qvs", kHeaderBox);
  writeScanHeader(work_ / "scans" / "bad.qvs", kHeaderBox, false);
  std::ofstream(work_ / "raw" / "A.e57") << "raw";
  const std::string obb =
      "<OrientedBoundingBox><tform><T x=\"9\"/><S x=\"2\" y=\"2\" z=\"2\"/></tform></OrientedBoundingBox>";
  const std::string id1 = " id=\"{00000000-0000-0000-0000-000000000001}\"";

  struct Case {
    std::string name;
    std::string xml;
    std::string recordPath;  // empty: no record path given (the record still exists)
    bool filed;
    std::string path;  // expected file path ("" = not checked)
    std::string relative;
    // Left empty, the box is not checked. That differs from a default QvOrientedBoundingBox(),
    // which demands that the shot has the default box.
    std::optional<QvOrientedBoundingBox> box;
    // Negative means unchecked. FREE expects 0, while LOCKED, an empty value and an unknown word
    // expect 1.
    int scaleAdjustment = -1;
  };
  const std::string A = at("scans/A.qvs"), U = at("scans/U.qvs");
  const std::string recordAttr = " PCPid=\"{0000000A-0000-0000-0000-000000000001}\"";
  // The record exists in all cases; what varies is how the shot refers to it. A PCPid matches
  // regardless of letter case and braces, an unknown one drops the shot, and an empty, nil or
  // absent one keeps it. Without a stored box, an unstructured shot linked to the record takes the
  // header's box and a laser shot the default; the shot is dropped if that header lacks its magic
  // or the file is absent.
  const std::vector<Case> table = {
      {"raster cache beside the scan wins",
       "<ShotInfo" + id1 + recordAttr + " path=\"/elsewhere/A.qvs\">" + obb + "</ShotInfo>", A, true, at("scans/A.qvc"),
       "scans/A.qvc", QvOrientedBoundingBox(shift(9, 0, 0), {2, 2, 2})},
      {"unknown PCPid drops the shot",
       "<ShotInfo" + id1 + " PCPid=\"{0000000B-0000-0000-0000-000000000001}\" path=\"/x.qvs\"/>",
       A,
       false,
       "",
       "",
       {}},
      {"empty PCPid keeps the stored paths", "<ShotInfo" + id1 + " PCPid=\"\" path=\"/x.qvs\" relativePath=\"r.qvs\"/>",
       A, true, "/x.qvs", "r.qvs", QvOrientedBoundingBox()},
      {"nil PCPid is kept",
       "<ShotInfo" + id1 + " PCPid=\"{00000000-0000-0000-0000-000000000000}\" path=\"/x.qvs\"/>",
       A,
       true,
       "/x.qvs",
       "",
       {}},
      {"same identifier in lower case without braces",
       "<ShotInfo" + id1 + " PCPid=\"0000000a-0000-0000-0000-000000000001\" type=\"UNSTRUCTURED\" path=\"/x.qvs\"/>", U,
       true, "", "", QvOrientedBoundingBox(kHeaderBox)},
      {"unstructured shot without a box takes the header's",
       "<ShotInfo" + id1 + recordAttr + " type=\"UNSTRUCTURED\" scaleAdjustment=\"FREE\" path=\"" + U + "\"/>", U, true,
       U, "scans/U.qvs", QvOrientedBoundingBox(kHeaderBox), 0},
      {"laser shot without a box gets the default", "<ShotInfo" + id1 + recordAttr + " path=\"" + U + "\"/>", U, true,
       U, "scans/U.qvs", QvOrientedBoundingBox()},
      {"header without magic drops the shot",
       "<ShotInfo" + id1 + recordAttr + " type=\"UNSTRUCTURED\"/>",
       at("scans/bad.qvs"),
       false,
       "",
       "",
       {}},
      {"missing scan file drops a shot without box",
       "<ShotInfo" + id1 + recordAttr + "/>",
       at("scans/none.qvs"),
       false,
       "",
       "",
       {}},
      {"LOCKED", "<ShotInfo" + id1 + " type=\"UNSTRUCTURED\" scaleAdjustment=\"LOCKED\"/>", A, true, "", "", {}, 1},
      {"empty scale adjustment",
       "<ShotInfo" + id1 + " type=\"UNSTRUCTURED\" scaleAdjustment=\"\"/>",
       A,
       true,
       "",
       "",
       {},
       1},
      {"unknown scale adjustment",
       "<ShotInfo" + id1 + " type=\"UNSTRUCTURED\" scaleAdjustment=\"junk\"/>",
       A,
       true,
       "",
       "",
       {},
       1},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    // A new repository for each case, because the shots all use the same identifier and would
    // otherwise add up in the count.
    QvDataRepository repo;
    RepositorySnapshotView snapshot = snapshotWith(fromUtf8(c.recordPath));
    Impl& r = readShot(repo, c.xml, &snapshot);
    // Laser and unstructured shots are filed in separate lists, so the sum covers both types.
    const size_t count = r.laserShots.size() + r.unstructuredShots.size();
    ASSERT_EQ(count, c.filed ? 1u : 0u);
    if (!c.filed) continue;
    std::shared_ptr<QvShot> shot = r.getShot(id(1));
    ASSERT_TRUE(shot);
    if (!c.path.empty()) EXPECT_EQ(shot->getFilePath().getString(), c.path);
    if (!c.relative.empty()) EXPECT_EQ(shot->getRelativeFilePath().getString(), c.relative);
    if (c.box) {
      EXPECT_EQ(shot->getOrientedBBox(), *c.box);
    }
    if (c.scaleAdjustment >= 0) {
      auto* u = dynamic_cast<QvUnstructuredShot*>(shot.get());
      ASSERT_NE(u, nullptr);
      EXPECT_EQ(u->getScaleAdjustment(), c.scaleAdjustment);
    }
    // The expected status follows the disk: a path to A.qvc exists and gives progress 100, while
    // /x.qvs does not and gives 0.
    const bool present = fs::exists(shot->getFilePath().getString());
    EXPECT_EQ(shot->getScanStatus(), (QvImportStatus{present ? 100.0 : 0.0, present, false}));
  }
}

TEST_F(ShotElementReader, FlagsAndRawPathsFromTheRecordAndTheDisk) {
  writeScanHeader(work_ / "scans" / "A.qvs", kHeaderBox);
  std::ofstream(work_ / "raw" / "A.e57") << "raw";
  QvDataRepository repo;
  RepositorySnapshotView snapshot = snapshotWith(fromUtf8(at("scans/A.qvs")));
  Impl& r = readShot(repo,
                     "<ShotInfo id=\"{00000000-0000-0000-0000-000000000001}\" PCPid=\"" + toUtf8(kRecordId) +
                         "\" HasRGB=\"0\" HasIntensity=\"1\" rawScanPath=\"" + at("raw/A.e57") +
                         "\" relativeRawScanPath=\"stale\" hash=\"h1\"><tform><T x=\"5\"/></tform></ShotInfo>",
                     &snapshot);
  ASSERT_EQ(r.laserShots.size(), 1u);
  auto* shot = dynamic_cast<QvLaserShot*>(r.laserShots[0].get());
  ASSERT_NE(shot, nullptr);
  EXPECT_TRUE(shot->getHasRGB());  // from the engine's record
  EXPECT_FALSE(shot->getHasIntensity());
  EXPECT_EQ(shot->getRawFilePath().getString(), at("raw/A.e57"));
  // The stale stored value is replaced by the path relative to the project file's folder:
  // work/raw/A.e57 seen from work/Site.qvp is raw/A.e57.
  EXPECT_EQ(shot->getRelativeRawFilePath(), QvString(L"raw/A.e57"));
  EXPECT_EQ(shot->getOriginalTransform(), shift(5, 0, 0));
  EXPECT_EQ(shot->getHash(), QvString(L"h1"));

  // Without a snapshot: the stored paths and flags stay.
  QvDataRepository plain;
  // The PCPid matches no record, which drops a shot in the table above. With a null snapshot there
  // are no records to compare with, so this shot is kept.
  Impl& p = readShot(
      plain,
      "<ShotInfo id=\"{00000000-0000-0000-0000-000000000001}\" PCPid=\"{0000000B-0000-0000-0000-000000000001}\""
      " HasRGB=\"0\" path=\"/stored.qvs\" relativeRawScanPath=\"stale\" rawScanPath=\"" +
          at("raw/A.e57") + "\"/>",
      nullptr);
  ASSERT_EQ(p.laserShots.size(), 1u);
  EXPECT_FALSE(p.laserShots[0]->getHasRGB());
  EXPECT_EQ(p.laserShots[0]->getFilePath(), QvString(L"/stored.qvs"));
  EXPECT_EQ(p.laserShots[0]->getRelativeRawFilePath(), QvString(L"stale"));
}

TEST_F(ShotElementReader, MovedProjectFolder) {
  // The project and its scans moved to work/moved; the document still names
  // the old absolute paths.
  fs::create_directories(work_ / "moved" / "scans");
  fs::create_directories(work_ / "moved" / "raw");
  writeScanHeader(work_ / "moved" / "scans" / "B.qvs", kHeaderBox);
  std::ofstream(work_ / "moved" / "raw" / "B.e57") << "raw";
  // Neither absolute path leads to the moved files, and one is in Windows form. The files can be
  // found by name in the search folders or by joining the relative path to the project's folder.
  const std::string shotXml =
      "<ShotInfo id=\"{00000000-0000-0000-0000-000000000001}\" PCPid=\"" + toUtf8(kRecordId) +
      "\" path=\"C:\\old\\site\\scans\\B.qvs\" relativePath=\"scans\\B.qvs\" rawScanPath=\"/old/site/raw/B.e57\""
      " relativeRawScanPath=\"raw/B.e57\">"
      "<OrientedBoundingBox><tform/></OrientedBoundingBox></ShotInfo>";
  struct Case {
    const char* name;
    bool searchFolders;
  };
  for (const Case& c : {Case{"through the search folders", true}, Case{"through the relative paths", false}}) {
    SCOPED_TRACE(c.name);
    QvDataRepository repo;
    RepositorySnapshotView snapshot = snapshotWith(fromUtf8(at("moved/scans/B.qvs")));
    // Replaces the path set by snapshotWith, since relative paths are resolved from the folder of
    // the project file.
    snapshot.projectPath = fromUtf8(at("moved/Site.qvp"));
    if (c.searchFolders) snapshot.searchFolders = {fromUtf8(at("moved/scans")), fromUtf8(at("moved/raw"))};
    Impl& r = readShot(repo, shotXml, &snapshot);
    ASSERT_EQ(r.laserShots.size(), 1u);
    const QvShot& shot = *r.laserShots[0];
    EXPECT_EQ(shot.getFilePath().getString(), at("moved/scans/B.qvs"));
    // Stored with a backslash, the relative path comes out with a forward slash.
    EXPECT_EQ(shot.getRelativeFilePath(), QvString(L"scans/B.qvs"));
    EXPECT_EQ(shot.getRawFilePath().getString(), at("moved/raw/B.e57"));
    EXPECT_EQ(shot.getRelativeRawFilePath(), QvString(L"raw/B.e57"));
    EXPECT_EQ(shot.getScanStatus().progress, 100.0);
    // An empty tform element stands for no rotation, no shift and a scale of 1 on each axis.
    EXPECT_EQ(shot.getOrientedBBox(), QvOrientedBoundingBox(QvTransform(), {1, 1, 1}));
  }
}

TEST(ScanFileHeaderTest, ReadsMagicVersionAndBox) {
  qvtest::ScratchDir dir;
  writeScanHeader(dir / "s.qvs", kHeaderBox);
  const ScanHeaderSummary s = readScanHeaderSummary(fromUtf8((dir / "s.qvs").string()));
  EXPECT_TRUE(s.hasMagic);
  EXPECT_EQ(s.version, 3u);
  EXPECT_EQ(s.subversion, 2u);
  EXPECT_EQ(s.box, kHeaderBox);
  // A short file and a missing one read as zero.
  std::ofstream(dir / "short.qvs") << "KVO";
  // Three bytes hold only the start of the five-byte magic, so a partial match must not count.
  EXPECT_FALSE(readScanHeaderSummary(fromUtf8((dir / "short.qvs").string())).hasMagic);
  EXPECT_FALSE(readScanHeaderSummary(L"/nonexistent/x.qvs").hasMagic);
}
