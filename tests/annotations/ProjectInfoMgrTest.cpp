// The project information manager over packages written by the package
// writer with scans written by the export writer: the scan list with missing,
// refused and duplicated scans, the document steps and the closing load, the
// stored result code, resolving a missing scan, the copy assignment and the
// layer-cache items.
#include <gtest/gtest.h>

#include <cmath>

#include "annotations/QvProjectInfoMgr.h"
#include "document/CqvpElements.h"
#include "platform/common/QvUnitService.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "platform/filesystem/QvFileSystem.h"
#include "tests/annotations/InfoMgrTestSupport.h"

using namespace Korveth::Nexmora::Data;
using namespace infomgrtest;
using Korveth::Nexmora::Foundation::QvFileSystem;
using Korveth::Nexmora::Foundation::QvUnitService;
using Korveth::Nexmora::Foundation::QvUnitType;
namespace fs = std::filesystem;
namespace engine = Korveth::Nexmora::Engine;

namespace {

// The manager takes wide strings, so paths are converted from their UTF-8 bytes, and expected
// values are built in the same way.
std::wstring w(const fs::path& p) { return fromUtf8(p.string()); }

// One scan entry as it stands under Nodes. The extra text is placed inside the entry, after its
// path, for child elements such as a name or a transformation. Nothing is escaped.
std::string scanXml(const std::wstring& id, const fs::path& path, const std::string& extra = "") {
  return "<VoxelTreeRunTime Id=\"" + toUtf8(id) + "\"><Path Value=\"" + path.string() + "\"/>" + extra +
         "</VoxelTreeRunTime>";
}

// Rewrites the version in the header of an existing scan file, so that a file with otherwise valid
// content can be refused for its version alone. A fatal failure leaves only this helper: the
// calling test goes on, but is marked as failed.
void patchVersion(const fs::path& scan, int version, int subversion) {
  const auto r = qvtest::runCommand(qvtest::python() + " '" + QV_SOURCE_DIR +
                                    "/tests/annotations/data/scan_headers.py' --patch '" + scan.string() + "' " +
                                    std::to_string(version) + " " + std::to_string(subversion));
  ASSERT_EQ(r.status, 0) << r.output;
}

// A project package in a fresh folder with the given root content.
struct ProjectFixture {
  // The folder must be declared before the path, since members are initialised in this order and
  // the path is derived from the folder.
  qvtest::ScratchDir dir;
  fs::path project = dir / "site.qvp";

  // Saving again replaces the package at the same path, which lets one fixture serve several
  // cases.
  void save(const std::string& body) { savePackage(project, projectXml(body)); }
};

// Runs both readers on the package; returns the view-state code.
QvCode readAll(QvProjectInfoMgr& mgr, const fs::path& project, bool removeTemporaryFiles = true,
               bool loadFlag = false) {
  // One call is enough for both readers, because the view-state reader reads the scan nodes as
  // well; the tests find the scan list filled after it. The package is opened anew for each call.
  PackageHandle package(project);
  return mgr.readProjectViewState(package.get(), removeTemporaryFiles, loadFlag);
}

}  // namespace

TEST(ProjectInfoMgr, ConstructionGivesTheTableDefaultsAndTwoSearchPaths) {
  qvtest::ScratchDir dir;
  RecordingState state;
  // The project file doesn't exist here: the constructor works from the path alone.
  QvProjectInfoMgr mgr(&state, w(dir / "site.qvp"));
  ASSERT_EQ(mgr.scanSearchPaths.size(), 2u);
  EXPECT_EQ(mgr.scanSearchPaths[0], w(dir.path()));
  // The second path is the project's name without its extension followed by " Support", in the
  // same folder: site.qvp gives "site Support".
  EXPECT_EQ(mgr.scanSearchPaths[1], w(dir / "site Support"));
  // A project that has never been read already has an identifier.
  EXPECT_FALSE(mgr.projectId.isNil());
  EXPECT_EQ(mgr.axisLabelX, L"x");
  EXPECT_EQ(mgr.colorDisplayMode, 2);
  EXPECT_EQ(mgr.unitPrecision, -1);
  EXPECT_TRUE(mgr.autoUnitAdapt);
  EXPECT_TRUE(mgr.showTags);
  EXPECT_FALSE(mgr.showMirrorBall);
  EXPECT_FALSE(mgr.veercamCamera);
  // 0 means that nothing has been read yet; a read without problems gives 100.
  EXPECT_EQ(mgr.resultCode, QvCode(0));
  EXPECT_TRUE(mgr.backgroundColor == engine::ViewportColor::getDefaultLegacy());

  // An empty path is refused. A path already listed is accepted but not added twice, so the count
  // stays at 2. A new one goes to the end and need not exist on disk.
  EXPECT_FALSE(mgr.addScanSearchPath(L""));
  EXPECT_TRUE(mgr.addScanSearchPath(w(dir.path())));
  EXPECT_EQ(mgr.scanSearchPaths.size(), 2u);
  EXPECT_TRUE(mgr.addScanSearchPath(L"/somewhere/else"));
  EXPECT_EQ(mgr.scanSearchPaths.back(), L"/somewhere/else");
}

TEST(ProjectInfoMgr, RefusedAndMissingScansKeepTheSameRecordsInEitherOrder) {
  ProjectFixture f;
  // A default-constructed identifier is a new one each time, so the two scans differ. The helper
  // returns the text form that the document entry has to carry.
  const std::wstring good = writeTestScan(f.dir / "good.qvs", QvUUID());
  const std::wstring newer = writeTestScan(f.dir / "newer.qvs", QvUUID());
  // Version 4.2 is one the reader refuses, with code 100005.
  patchVersion(f.dir / "newer.qvs", 4, 2);
  const std::string g = scanXml(good, f.dir / "good.qvs");
  const std::string n = scanXml(newer, f.dir / "newer.qvs", "<NodeName Value=\"Newer\"/>");
  const std::string m = scanXml(L"{MISSING}", f.dir / "gone.qvs");
  // The same identifier again, with another file: the first record stays.
  const std::string d = scanXml(good, f.dir / "good.qvs", "<NodeName Value=\"Second\"/>");

  struct Case {
    std::string nodes;
    // The code returned is that of the last scan with a problem. With the refused scan first and
    // the missing one after it the result is 1001, in the other order it is 100005. The repeated
    // good scan at the end doesn't reset it.
    QvCode code;
  } cases[] = {{g + n + m + d, QvCode(1001)}, {g + m + n + d, QvCode(100005)}};
  std::vector<std::vector<std::tuple<std::wstring, bool, std::wstring>>> seen;
  for (const Case& c : cases) {
    f.save("<Nodes>" + c.nodes + "</Nodes>");
    RecordingState state;
    QvProjectInfoMgr mgr(&state, w(f.project));
    PackageHandle package(f.project);
    EXPECT_EQ(mgr.readScanNodes(package.get()), c.code);
    EXPECT_TRUE(mgr.scanNodesRead);
    // Four entries give three records, because the repeated identifier adds none.
    ASSERT_EQ(mgr.scans.size(), 3u);
    std::vector<std::tuple<std::wstring, bool, std::wstring>> records;
    for (const auto& s : mgr.scans) records.emplace_back(s.id, s.found, s.filePath);
    // Sorted, so that the two runs can be compared whatever order the document listed the scans
    // in. The files are written once, before the loop, so the identifiers are the same in both
    // runs.
    std::sort(records.begin(), records.end());
    seen.push_back(records);
    for (const auto& s : mgr.scans) {
      if (s.id == good) {
        EXPECT_TRUE(s.found);
        // The repeated entry differs only in its name, so a later entry that overwrote the first
        // would be noticed here.
        EXPECT_NE(s.nodeName, L"Second");
        EXPECT_EQ(s.filePath, w(f.dir / "good.qvs"));
      } else if (s.id == newer) {
        // Refused: kept where it was found, but not found, so it is not loaded
        // and is written back as read.
        EXPECT_FALSE(s.found);
        EXPECT_EQ(s.filePath, w(f.dir / "newer.qvs"));
        EXPECT_EQ(s.nodeName, L"Newer");
      } else {
        EXPECT_FALSE(s.found);
      }
    }
  }
  EXPECT_EQ(seen[0], seen[1]);

  // The engine refuses to load the refused file itself.
  engine::VoxelTreeRunTime scan;
  engine::VoxelTreeNode record;
  record.filePath = w(f.dir / "newer.qvs");
  EXPECT_FALSE(scan.onLoad(record));
}

TEST(ProjectInfoMgr, ScanNodesWithoutAnOpenPackage) {
  qvtest::ScratchDir dir;
  RecordingState state;
  QvProjectInfoMgr mgr(&state, w(dir / "absent.qvp"));
  PackageHandle package(dir / "absent.qvp");
  // A package that couldn't be opened and a null package give the same code.
  EXPECT_EQ(mgr.readScanNodes(package.get()), QvCode(101));
  EXPECT_EQ(mgr.readScanNodes(nullptr), QvCode(101));
  // The flag records that the read was attempted, not that it succeeded.
  EXPECT_TRUE(mgr.scanNodesRead);
  EXPECT_TRUE(mgr.scans.empty());
}

TEST(ProjectInfoMgr, ViewStateReadsTheRootMembersAndEndsInTheLoad) {
  ProjectFixture f;
  // Three different identifiers. One of them is used both for the asset and for the cache item,
  // which are separate records.
  const QvUUID projectId, cacheId, scanId;
  // The document sets the members to values other than their defaults, so each check below shows
  // that the member was really read. Of the two SaveInformation entries the first one counts. The
  // project identifier is written in one text form and the cache identifiers in the other.
  f.save("<ProjectId UUID=\"" + toUtf8(projectId.toLegacyString()) +
         "\"/><ProjectMetaData><SaveInformation Application=\"Surveyor\"/>"
         "<SaveInformation Application=\"Later\"/></ProjectMetaData><Nodes/>"
         "<ActiveViewport><tyArcBallCamera><Distance Value=\"12\"/></tyArcBallCamera></ActiveViewport>"
         "<ViewStates><ViewState ID=\"v\"/></ViewStates><ViewStates25D><ViewState25D ID=\"p\"/></ViewStates25D>"
         "<ProjectNavigator><Scans><Scan ID=\"s\"/></Scans></ProjectNavigator>"
         "<CoordLabel><Label X=\"E\" Y=\"N\" Z=\"H\"/></CoordLabel><UnitPrecision Value=\"4\"/>"
         "<AutoUnitAdapt Value=\"0\"/><PreviewImage ImageSize=\"256\"/>"
         "<GeoReference><Origin X=\"1\" Y=\"2\" Z=\"3\"/></GeoReference>"
         "<LastActiveGeoReference><Origin X=\"4\" Y=\"5\" Z=\"6\"/></LastActiveGeoReference>"
         "<GridOrigin><Origin X=\"7\" Y=\"8\" Z=\"9\"/></GridOrigin>"
         "<VeercamCamera><Eye X=\"1\" Y=\"1\" Z=\"1\"/><ProjectionType Value=\"1\"/></VeercamCamera>"
         "<VeercamHomeCamera><Center X=\"2\" Y=\"2\" Z=\"2\"/><leftFOV Value=\"30\"/><orthoHeight Value=\"5\"/>"
         "</VeercamHomeCamera>"
         "<GlobalTransformation m11=\"1\" m12=\"2\" m13=\"3\" m14=\"4\" m21=\"5\" m22=\"6\" m23=\"7\" m24=\"8\" "
         "m31=\"9\" m32=\"10\" m33=\"11\" m34=\"12\" m41=\"0\" m42=\"0\" m43=\"0\" m44=\"1\"/>"
         "<CoordinateSystem Value=\"EPSG:25832\"/><ShowAnnotations ShowMeasurements=\"0\" ShowNotes=\"1\" "
         "ShowTags=\"0\"/><ShowMirrorBall Value=\"1\"/><ColorDisplayMode Value=\"5\"/>"
         "<BackgroundColor><SimpleGradient><ColorRGBA r=\"1\" g=\"1\" b=\"1\" a=\"1\"/>"
         "<ColorRGBA r=\"0\" g=\"0\" b=\"0\" a=\"1\"/></SimpleGradient></BackgroundColor>"
         "<AssetCollection><AssetInfo AssetId=\"" +
         toUtf8(cacheId.toLegacyString()) +
         "\" AssetName=\"Pump\"><AssetBoundingBox sizeX=\"1.5\" sizeY=\"2\" sizeZ=\"3\"><tform><T x=\"10\" y=\"20\" "
         "z=\"30\"/><R xx=\"0\" xy=\"-1\" yx=\"1\" yy=\"0\"/></tform></AssetBoundingBox>"
         "<AssetAttachmentPoints><T x=\"1\" y=\"2\" z=\"3\"/><T x=\"4\" y=\"5\" z=\"6\"/></AssetAttachmentPoints>"
         "</AssetInfo></AssetCollection>"
         "<VoxelLayerCache><VoxelLayerCacheItem uuid=\"" +
         toUtf8(cacheId.getWString()) + "\" crc=\"4294967295\" pointCloudUUID=\"" + toUtf8(scanId.getWString()) +
         "\"/></VoxelLayerCache>");

  RecordingState state;
  QvProjectInfoMgr mgr(&state, w(f.project));
  // What the load sees: every member already filled.
  std::vector<std::wstring> seenLabels;
  size_t seenCacheItems = 0;
  // The hook runs inside the load, so the values it copies show what was filled by then. Checking
  // the manager afterwards couldn't tell whether a member was read before or after the load.
  state.onLoad = [&](QvProjectInfoMgr& m) {
    seenLabels = {m.axisLabelX, m.axisLabelY, m.axisLabelZ};
    seenCacheItems = m.voxelLayerCacheItems.size();
  };
  fs::path temporary;
  {
    // The inner scope ends the package handle before the temporary folder is looked for.
    PackageHandle package(f.project);
    EXPECT_EQ(mgr.readProjectViewState(package.get(), true, true), QvCode(100));
    // The reader closes the package and lets go of the document itself; the handle is still alive
    // at this point and has not done it.
    EXPECT_FALSE(package.get()->isOpen);
    EXPECT_FALSE(package.get()->document);
    // Kept as a copy because the package is gone when the path is needed.
    temporary = toUtf8(package.get()->temporaryFolder.str());
  }
  // An empty path means that no temporary folder was recorded, so there is nothing to check.
  // Otherwise the folder must have been removed.
  EXPECT_FALSE(temporary.empty() ? false : fs::exists(temporary));
  EXPECT_EQ(state.loads, 1);
  // The load flag given to the reader is passed through to the state.
  EXPECT_TRUE(state.lastFlag);
  EXPECT_EQ(seenLabels, (std::vector<std::wstring>{L"E", L"N", L"H"}));
  EXPECT_EQ(seenCacheItems, 1u);

  EXPECT_EQ(mgr.activeViewport.camera.distance, 12.0);
  EXPECT_EQ(mgr.viewStates.size(), 1u);
  EXPECT_EQ(mgr.viewStates25D.size(), 1u);
  EXPECT_TRUE(mgr.navigatorRead);
  EXPECT_EQ(mgr.navigator.scans.size(), 1u);
  EXPECT_EQ(mgr.unitPrecision, 4);
  EXPECT_FALSE(mgr.autoUnitAdapt);
  EXPECT_EQ(mgr.previewImageSize, 256u);
  EXPECT_EQ(mgr.geoReference.z, 3.0);
  EXPECT_EQ(mgr.lastActiveGeoReference.x, 4.0);
  EXPECT_EQ(mgr.gridOrigin.y, 8.0);
  ASSERT_TRUE(mgr.veercamCamera);
  EXPECT_EQ(mgr.veercamCamera->eye.x, 1.0);
  // The camera stored only an eye, so its centre reads as 0. The home camera below is the reverse:
  // a centre and no eye.
  EXPECT_EQ(mgr.veercamCamera->center.x, 0.0);
  EXPECT_EQ(mgr.veercamCamera->up.z, 0.0);  // an absent child gives 0
  EXPECT_EQ(mgr.veercamCamera->projectionType, 1);
  ASSERT_TRUE(mgr.veercamHomeCamera);
  EXPECT_EQ(mgr.veercamHomeCamera->eye.x, 0.0);
  EXPECT_EQ(mgr.veercamHomeCamera->center.y, 2.0);
  EXPECT_EQ(mgr.veercamHomeCamera->leftFOV, 30.0);
  EXPECT_EQ(mgr.veercamHomeCamera->rightFOV, 0.0);
  EXPECT_EQ(mgr.veercamHomeCamera->orthoHeight, 5.0);
  // Row-major: m14 is the x translation.
  EXPECT_EQ(mgr.globalTransformation.getTranslation().x, 4.0);
  EXPECT_EQ(mgr.globalTransformation.getTranslation().z, 12.0);
  EXPECT_EQ(mgr.coordinateSystem, L"EPSG:25832");
  EXPECT_FALSE(mgr.showMeasurements);
  EXPECT_TRUE(mgr.showNotes);
  EXPECT_FALSE(mgr.showTags);
  EXPECT_TRUE(mgr.showMirrorBall);
  EXPECT_EQ(mgr.colorDisplayMode, 5);
  EXPECT_TRUE(mgr.colorDisplayModeRead);
  // The first colour of the gradient is kept as first, the second as second: red is 1 in one and 0
  // in the other.
  EXPECT_EQ(mgr.backgroundColor.first.x, 1.0f);
  EXPECT_EQ(mgr.backgroundColor.second.x, 0.0f);
  ASSERT_EQ(mgr.assets.size(), 1u);
  const ProjectAssetRecord& a = mgr.assets[0];
  EXPECT_EQ(a.id, cacheId);
  EXPECT_EQ(a.name.str(), L"Pump");
  EXPECT_EQ(a.boxSize.x, 1.5);
  EXPECT_EQ(a.boxSize.z, 3.0);
  EXPECT_EQ(a.boxOrigin.y, 20.0);
  // The first column of the stored rotation is xx 0 and yx 1, which gives the axis (0, 1). The
  // first row would give (0, -1), so the sign of y shows that rows and columns were not exchanged.
  EXPECT_NEAR(a.boxXAxis.x, 0.0, 1e-12);  // the rotation's first column
  EXPECT_NEAR(a.boxXAxis.y, 1.0, 1e-12);
  // The element names no z entries, so they have to come from the identity.
  EXPECT_NEAR(a.boxZAxis.z, 1.0, 1e-12);
  EXPECT_EQ(a.landingXAxis.x, 1.0);  // no landing plane: the identity
  ASSERT_EQ(a.attachmentPoints.size(), 2u);
  EXPECT_EQ(a.attachmentPoints[1].z, 6.0);
  ASSERT_EQ(mgr.voxelLayerCacheItems.size(), 1u);
  EXPECT_EQ(mgr.voxelLayerCacheItems[0].uuid, cacheId);
  EXPECT_EQ(mgr.voxelLayerCacheItems[0].pointCloudUUID, scanId);
  // 4294967295 is the largest value of 32 unsigned bits; a signed conversion would lose it.
  EXPECT_EQ(mgr.voxelLayerCacheItems[0].crc, 4294967295u);
  EXPECT_EQ(mgr.projectId, projectId);
  // The application name is handed to the state and not kept among the members checked above.
  EXPECT_EQ(state.getApplicationName(), L"Surveyor");
}

// A manager that only serves the repository and the layer caches reads the
// rest of the document but no annotation records.
TEST(ProjectInfoMgr, WithoutAnnotationRecordsTheRestIsStillRead) {
  ProjectFixture f;
  const QvUUID cacheId, scanId;
  f.save("<Nodes/><Measurements><tyNote><Text Value=\"n\"/></tyNote></Measurements>"
         "<ViewStates><ViewState ID=\"v\"/></ViewStates><ViewStates25D><ViewState25D ID=\"p\"/></ViewStates25D>"
         "<ProjectNavigator><Scans><Scan ID=\"s\"/></Scans></ProjectNavigator><UnitPrecision Value=\"4\"/>"
         "<VoxelLayerCache><VoxelLayerCacheItem uuid=\"" +
         toUtf8(cacheId.getWString()) + "\" crc=\"7\" pointCloudUUID=\"" + toUtf8(scanId.getWString()) +
         "\"/></VoxelLayerCache>");
  // Both runs read the same package. The first one shows that the records are there to be found,
  // so the zeros of the second come from the switch alone.
  for (const bool annotations : {true, false}) {
    SCOPED_TRACE(annotations);
    RecordingState state;
    QvProjectInfoMgr mgr(&state, w(f.project));
    // Set before the read, which is when the switch has its effect.
    mgr.readAnnotationRecords = annotations;
    PackageHandle package(f.project);
    EXPECT_EQ(mgr.readProjectViewState(package.get(), true, false), QvCode(100));
    EXPECT_EQ(mgr.measurements.notes.size(), annotations ? 1u : 0u);
    EXPECT_EQ(mgr.viewStates.size(), annotations ? 1u : 0u);
    EXPECT_EQ(mgr.viewStates25D.size(), annotations ? 1u : 0u);
    EXPECT_EQ(mgr.navigatorRead, annotations);
    EXPECT_EQ(mgr.unitPrecision, 4);
    ASSERT_EQ(mgr.voxelLayerCacheItems.size(), 1u);
    // The layer caches are what such a manager exists for, so they must be read whichever way the
    // switch stands.
    EXPECT_EQ(mgr.voxelLayerCacheItems[0].uuid, cacheId);
  }
}

TEST(ProjectInfoMgr, AbsentRootMembersKeepTheirDefaults) {
  struct Case {
    // The two bodies compare an element that is absent with one that is present but empty; both
    // must lead to the same values.
    const char* body;
  } cases[] = {{""}, {"<CoordLabel/><GeoReference/><ShowAnnotations/>"}};
  for (const Case& c : cases) {
    ProjectFixture f;
    f.save(std::string("<Nodes/>") + c.body);
    RecordingState state;
    // A name left over from an earlier project must not survive: without save information the read
    // replaces it by a fixed text.
    state.setApplicationName(L"previous");
    QvProjectInfoMgr mgr(&state, w(f.project));
    EXPECT_EQ(readAll(mgr, f.project), QvCode(100));
    // An empty CoordLabel element must not blank the labels.
    EXPECT_EQ(mgr.axisLabelX, L"x");
    EXPECT_EQ(mgr.axisLabelY, L"y");
    EXPECT_EQ(mgr.axisLabelZ, L"z");
    EXPECT_EQ(mgr.geoReference.x, 0.0);
    // An empty "ShowAnnotations" holds the element's defaults, all shown.
    EXPECT_TRUE(mgr.showMeasurements);
    EXPECT_TRUE(mgr.showNotes);
    EXPECT_TRUE(mgr.showTags);
    // The display mode is 2 both by default and when a document stores 2. This flag is what tells
    // the two apart.
    EXPECT_FALSE(mgr.colorDisplayModeRead);
    EXPECT_EQ(mgr.colorDisplayMode, 2);
    EXPECT_FALSE(mgr.navigatorRead);
    EXPECT_FALSE(mgr.veercamCamera);
    EXPECT_EQ(state.getApplicationName(), L"UNKNOWN_APPLICATION");
  }
}

TEST(ProjectInfoMgr, ASecondReadReturnsTheFirstCodeAndReadsNothing) {
  ProjectFixture f;
  // The scan file doesn't exist, so the first read ends with 1001, a code that is easy to tell
  // from a plain success.
  f.save("<Nodes>" + scanXml(L"{M}", f.dir / "gone.qvs") + "</Nodes><CoordinateSystem Value=\"first\"/>");
  RecordingState state;
  QvProjectInfoMgr mgr(&state, w(f.project));
  EXPECT_EQ(readAll(mgr, f.project), QvCode(1001));
  f.save("<Nodes/><CoordinateSystem Value=\"second\"/>");
  // Both the package and the load's answer are changed. If the second call read or loaded
  // anything, the code, the coordinate system or the number of loads would show it.
  state.answer = QvCode(100005);
  EXPECT_EQ(readAll(mgr, f.project), QvCode(1001));
  EXPECT_EQ(mgr.coordinateSystem, L"first");
  EXPECT_EQ(state.loads, 1);
  EXPECT_EQ(mgr.scans.size(), 1u);

  // Without a state: 101, also on the second call.
  QvProjectInfoMgr orphan(nullptr, w(f.project));
  EXPECT_EQ(readAll(orphan, f.project), QvCode(101));
  EXPECT_TRUE(orphan.scanNodesRead);
  EXPECT_EQ(readAll(orphan, f.project), QvCode(101));
}

TEST(ProjectInfoMgr, TheLoadCodeJoinsTheScanCodeBySignedComparison) {
  ProjectFixture f;
  const std::wstring good = writeTestScan(f.dir / "good.qvs", QvUUID());
  const std::wstring older = writeTestScan(f.dir / "older.qvs", QvUUID());
  // Version 3.1 is refused with 100003, where 4.2 in the tests above gave 100005.
  patchVersion(f.dir / "older.qvs", 3, 1);
  const std::string g = scanXml(good, f.dir / "good.qvs");
  const std::string o = scanXml(older, f.dir / "older.qvs");
  const std::string m = scanXml(L"{M}", f.dir / "gone.qvs");
  // A scan code of 100 gives way to whatever the load returns. Any other scan code is joined with
  // the load code by taking the larger one: 1001 with 100003 gives 100003, and 100003 with 100
  // stays 100003. The comparison has to be signed, since an unsigned -1 would be larger than 1001.
  struct Case {
    std::string nodes;
    QvCode load;
    QvCode expected;
  } cases[] = {
      {g, QvCode(100), QvCode(100)},       {g, QvCode(1001), QvCode(1001)},
      {g, QvCode(-1), QvCode(-1)},  // a scan code of 100 takes any load code
      {m, QvCode(100), QvCode(1001)},      {m, QvCode(100003), QvCode(100003)},
      {m, QvCode(-1), QvCode(1001)},  // -1 is below 1001
      {m, QvCode(101), QvCode(1001)},      {o, QvCode(100), QvCode(100003)},
      {o, QvCode(100005), QvCode(100005)},
  };
  for (const Case& c : cases) {
    f.save("<Nodes>" + c.nodes + "</Nodes>");
    RecordingState state;
    // The answer is set before the read, because the load happens inside it.
    state.answer = c.load;
    QvProjectInfoMgr mgr(&state, w(f.project));
    EXPECT_EQ(readAll(mgr, f.project), c.expected) << c.nodes << " " << c.load;
    // The joined code is also stored, which is how a second read can return it.
    EXPECT_EQ(mgr.resultCode, c.expected);
  }
}

TEST(ProjectInfoMgr, UnitTypesReadBackAsWritten) {
  // Every unit type, and some outside the table, through the document pair
  // the writer makes.
  std::vector<int32_t> types = {0, 1, 2, 3, 4, 5, 6, 7, 14, 15, 16, 17, 101, 102, 8, 99, -3, 7777};
  for (int32_t u : types) {
    // Both are filled by the conversion: the number to store and whether it belongs to survey
    // mode. The pair is needed because the number alone doesn't always identify the unit.
    int32_t value = 0;
    bool survey = false;
    QvUnitService::unitTypeToDocument(static_cast<QvUnitType>(u), value, survey);
    ProjectFixture f;
    f.save("<UnitType Value=\"" + std::to_string(value) + "\" IsSurveyMode=\"" + (survey ? "1" : "0") + "\"/>");
    RecordingState state;
    QvProjectInfoMgr mgr(&state, w(f.project));
    readAll(mgr, f.project);
    EXPECT_EQ(mgr.unitType, u) << "written as " << value << "/" << survey;
    // Reading a project also changes the process-wide unit of the service, not only the manager's
    // own member.
    EXPECT_EQ(QvUnitService::getUnitType(), u);
  }
  // Survey mode keeps the value; otherwise it is mapped to the international unit.
  struct Case {
    const char* attributes;
    int32_t expected;
  } cases[] = {{"Value=\"15\" IsSurveyMode=\"1\"", 15},
               {"Value=\"15\" IsSurveyMode=\"0\"", 5},
               {"Value=\"101\" IsSurveyMode=\"0\"", 102},
               {"Value=\"5\" IsSurveyMode=\"2\"", 5}};
  for (const Case& c : cases) {
    ProjectFixture f;
    f.save(std::string("<UnitType ") + c.attributes + "/>");
    RecordingState state;
    QvProjectInfoMgr mgr(&state, w(f.project));
    readAll(mgr, f.project);
    EXPECT_EQ(mgr.unitType, c.expected) << c.attributes;
  }
  // The reads above changed a process-wide setting. It is put to metres here so that later tests
  // don't inherit the last unit read.
  QvUnitService::setUnitType(Korveth::Nexmora::Foundation::QV_UNIT_METER);
}

TEST(ProjectInfoMgr, CacheItemChecksumTexts) {
  // A checksum is read only from one to ten digits with a value that fits 32 bits; anything else
  // gives 0. Ten characters with leading zeros still read as 12, while eleven give 0 although the
  // value is the same. 4294967296 is one too large, and signs, spaces and letters are refused even
  // when digits follow or precede them.
  struct Case {
    const char* crc;
    uint32_t expected;
  } cases[] = {{"0", 0},          {"123", 123},       {"4294967295", 4294967295u},
               {"4294967296", 0}, {"0000000012", 12}, {"00000000012", 0},
               {"abc", 0},        {"12a", 0},         {"", 0},
               {"-5", 0},         {"+5", 0},          {" 5", 0}};
  const QvUUID id, scan;
  for (const Case& c : cases) {
    CqvpVoxelLayerCacheItem element;
    element.uuid = id.getWString();
    element.pointCloudUUID = scan.toLegacyString();  // either text form reads
    element.crc = fromUtf8(c.crc);
    const VoxelLayerCacheItem item = readVoxelLayerCacheItem(&element);
    EXPECT_EQ(item.crc, c.expected) << '"' << c.crc << '"';
    // An unreadable checksum doesn't affect the identifiers of the item.
    EXPECT_EQ(item.uuid, id);
    EXPECT_EQ(item.pointCloudUUID, scan);
  }
  VoxelLayerCacheItem item;
  // Larger than 2147483647, so writing it as a signed number would give a negative text, which the
  // reader would turn into 0.
  item.crc = 4000000000u;
  CqvpVoxelLayerCacheItem written;
  writeVoxelLayerCacheItem(item, &written);
  EXPECT_EQ(written.crc, L"4000000000");
  EXPECT_EQ(written.uuid, item.uuid.getWString());
  EXPECT_EQ(written.pointCloudUUID, item.pointCloudUUID.getWString());
  EXPECT_EQ(readVoxelLayerCacheItem(&written).crc, 4000000000u);
}

TEST(ProjectInfoMgr, ResolvingAMissingScan) {
  ProjectFixture f;
  const QvUUID wanted;
  const std::wstring wantedText = wanted.toLegacyString();
  // A readable scan with a different identifier, so it can be refused only for not being the one
  // wanted.
  writeTestScan(f.dir / "other.qvs", QvUUID());
  const fs::path moved = f.dir / "moved" / "scan.qvs";
  fs::create_directories(moved.parent_path());
  writeTestScan(moved, wanted);
  // This file carries the wanted identifier, so its refusal below comes from the patched version
  // and not from a mismatch.
  writeTestScan(f.dir / "newer.qvs", wanted);
  patchVersion(f.dir / "newer.qvs", 4, 2);
  // The entry stores a transformation, a colour and flags, so that the checks after resolving can
  // tell which values come from the document and which from the file.
  f.save("<Nodes>" +
         scanXml(wantedText, f.dir / "gone.qvs",
                 "<Translation x=\"1\" y=\"2\" z=\"3\"/><Rotation x=\"0.1\" y=\"0.2\" z=\"0.3\"/>"
                 "<Scale x=\"2\" y=\"2\" z=\"2\"/><Color R=\"0.5\" G=\"0.25\" B=\"0\"/><Visible Value=\"0\"/>"
                 "<Registered Value=\"1\"/>") +
         "</Nodes>");
  RecordingState state;
  QvProjectInfoMgr mgr(&state, w(f.project));
  {
    // The package is closed before any scan is resolved: resolving works on the record and the
    // given file only.
    PackageHandle package(f.project);
    ASSERT_EQ(mgr.readScanNodes(package.get()), QvCode(1001));
  }
  ASSERT_EQ(mgr.scans.size(), 1u);
  // The identifier in the file has to match the record. After a refusal the record must still
  // count as missing, so that another file can be tried.
  EXPECT_EQ(mgr.resolveScanRecord(wantedText, w(f.dir / "other.qvs")), QvCode(101));
  EXPECT_FALSE(mgr.scans[0].found);
  EXPECT_EQ(mgr.resolveScanRecord(wantedText, w(f.dir / "newer.qvs")), QvCode(100005));
  // The file is the right one here, but no record has the given identifier.
  EXPECT_EQ(mgr.resolveScanRecord(L"{NOT-LISTED}", w(moved)), QvCode(101));
  EXPECT_FALSE(mgr.scans[0].found);

  EXPECT_EQ(mgr.resolveScanRecord(wantedText, w(moved)), QvCode(100));
  const engine::VoxelTreeNode& r = mgr.scans[0];
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.filePath, w(moved));
  // Visibility, registration, colour, position and rotation keep what the project stored.
  EXPECT_FALSE(r.visible);
  EXPECT_TRUE(r.registered);
  EXPECT_EQ(r.nodeColor.y, 0.25f);
  EXPECT_EQ(r.position.y, 2.0);
  EXPECT_EQ(r.rotation.z, 0.3);
  // The project stored a scale of 2, but the scale is taken from the file that was found.
  EXPECT_EQ(r.scale.x, 1.0);  // the file's scale
  // The document has no point count, so this can only come from the file.
  EXPECT_EQ(r.pointCount, 64u);
  // A found record is not resolved again.
  EXPECT_EQ(mgr.resolveScanRecord(wantedText, w(moved)), QvCode(101));
}

TEST(ProjectInfoMgr, CopyAssignmentIsDeepAndCopiesTheListedMembers) {
  // Two states, so that the copy can be seen to change from its own to that of the source. They
  // are declared before the managers and so outlive them.
  RecordingState stateA, stateB;
  QvProjectInfoMgr source(&stateA, L"/p/a.qvp");
  source.scans.resize(2);
  source.scans[0].id = L"{S0}";
  source.segments.deleteTree = std::make_unique<engine::OperationTreeIntermNode>();
  source.segments.deleteTree->operation = 1;
  source.segments.layers.resize(1);
  source.segments.layers[0].name = L"Layer";
  source.veercamCamera = std::make_unique<VeercamCameraRecord>();
  source.veercamCamera->eye = {9, 9, 9};
  source.navigatorRead = true;
  source.navigator.defaultRegion = std::make_unique<NavigatorRegionEntry>();
  source.navigator.defaultRegion->title = L"Unassigned";
  DistanceRecord distance;
  distance.nodeName = L"d1";
  source.measurements.distances.push_back(distance);
  source.unitType = 5;
  source.coordinateSystem = L"EPSG:1";
  source.axisLabelX = L"E";  // not copied
  // Neither the view states nor the cache items are copied. They are filled here so that their
  // absence in the copy means something.
  source.viewStates.resize(3);
  source.voxelLayerCacheItems.resize(2);

  QvProjectInfoMgr copy(&stateB, L"/p/b.qvp");
  // The destination has a home camera and the source has none, while both have the other camera.
  // These are the two situations the assignment treats differently.
  copy.veercamHomeCamera = std::make_unique<CameraViewRecord>();
  copy.veercamHomeCamera->leftFOV = 12.0;
  // The plain pointer is kept only to compare addresses later; the manager owns the record.
  auto* ownCamera = new VeercamCameraRecord();
  copy.veercamCamera.reset(ownCamera);
  copy = source;

  EXPECT_EQ(copy.projectPath, L"/p/a.qvp");
  // The state is taken over as a pointer, so both managers now work on the state of the source.
  EXPECT_EQ(copy.engineState, &stateA);
  ASSERT_EQ(copy.scans.size(), 2u);
  EXPECT_EQ(copy.unitType, 5);
  EXPECT_EQ(copy.coordinateSystem, L"EPSG:1");
  EXPECT_TRUE(copy.navigatorRead);
  // Members outside the list keep their values.
  EXPECT_EQ(copy.axisLabelX, L"x");
  EXPECT_TRUE(copy.viewStates.empty());
  EXPECT_TRUE(copy.voxelLayerCacheItems.empty());
  // The camera records: copied into the record the destination has; a record
  // the source lacks leaves the destination's.
  EXPECT_EQ(copy.veercamCamera.get(), ownCamera);
  EXPECT_EQ(copy.veercamCamera->eye.x, 9.0);
  ASSERT_TRUE(copy.veercamHomeCamera);
  EXPECT_EQ(copy.veercamHomeCamera->leftFOV, 12.0);

  // Later changes to the source leave the copy alone.
  source.segments.deleteTree->operation = 2;
  source.segments.layers[0].name = L"changed";
  source.veercamCamera->eye = {1, 1, 1};
  source.navigator.defaultRegion->title = L"changed";
  source.scans[0].id = L"changed";
  ASSERT_TRUE(copy.segments.deleteTree);
  // A different address shows that the tree was cloned. Sharing it would let the change above
  // reach the copy.
  EXPECT_NE(copy.segments.deleteTree.get(), source.segments.deleteTree.get());
  EXPECT_EQ(copy.segments.deleteTree->operation, 1);
  EXPECT_EQ(copy.segments.layers[0].name, L"Layer");
  EXPECT_EQ(copy.veercamCamera->eye.x, 9.0);
  ASSERT_TRUE(copy.navigator.defaultRegion);
  EXPECT_EQ(copy.navigator.defaultRegion->title, L"Unassigned");
  EXPECT_EQ(copy.scans[0].id, L"{S0}");
  // Measurement records are copied one by one and share their endpoints.
  ASSERT_EQ(copy.measurements.distances.size(), 1u);
  EXPECT_EQ(copy.measurements.distances[0].pick1.get(), source.measurements.distances[0].pick1.get());

  // Self-assignment changes nothing.
  QvProjectInfoMgr& same = copy;
  // Assigning through a second name keeps compilers from warning about an obvious self-assignment.
  // An assignment that emptied the destination before copying would lose everything here.
  copy = same;
  EXPECT_EQ(copy.veercamCamera.get(), ownCamera);
  EXPECT_EQ(copy.segments.layers.size(), 1u);
  EXPECT_EQ(copy.navigator.defaultRegion->title, L"Unassigned");
}

// Taking the members moves what a copy would copy: the same members reach the
// destination, the rest stay, and the source keeps its path (a second load of
// the same manager still finds its project).
TEST(ProjectInfoMgr, TakingTheListedMembersMovesWhatACopyCopies) {
  RecordingState stateA, stateB;
  QvProjectInfoMgr source(&stateA, L"/p/a.qvp");
  source.scans.resize(2);
  source.scans[1].id = L"{S1}";
  source.segments.layers.resize(1);
  source.segments.layers[0].name = L"Layer";
  source.veercamHomeCamera = std::make_unique<CameraViewRecord>();
  source.veercamHomeCamera->leftFOV = 7.0;
  DistanceRecord distance;
  distance.nodeName = L"d1";
  source.measurements.distances.push_back(distance);
  // Remembered before the transfer, since the record may no longer be in the source afterwards.
  const QvEndpoint* pick = source.measurements.distances[0].pick1.get();
  source.coordinateSystem = L"EPSG:2";
  source.axisLabelX = L"E";
  source.voxelLayerCacheItems.resize(2);

  QvProjectInfoMgr taken(&stateB, L"/p/b.qvp");
  taken.takeListedMembers(source);
  EXPECT_EQ(taken.projectPath, L"/p/a.qvp");
  // The path is copied rather than moved, unlike the lists.
  EXPECT_EQ(source.projectPath, L"/p/a.qvp");
  EXPECT_EQ(taken.engineState, &stateA);
  ASSERT_EQ(taken.scans.size(), 2u);
  EXPECT_EQ(taken.scans[1].id, L"{S1}");
  ASSERT_EQ(taken.segments.layers.size(), 1u);
  EXPECT_EQ(taken.segments.layers[0].name, L"Layer");
  ASSERT_TRUE(taken.veercamHomeCamera);
  EXPECT_EQ(taken.veercamHomeCamera->leftFOV, 7.0);
  // Neither side had this camera, and taking the members must not create an empty record.
  EXPECT_FALSE(taken.veercamCamera);
  ASSERT_EQ(taken.measurements.distances.size(), 1u);
  EXPECT_EQ(taken.measurements.distances[0].nodeName, L"d1");
  EXPECT_EQ(taken.measurements.distances[0].pick1.get(), pick);
  EXPECT_EQ(taken.coordinateSystem, L"EPSG:2");
  // Outside the list, as with a copy.
  EXPECT_EQ(taken.axisLabelX, L"x");
  EXPECT_TRUE(taken.voxelLayerCacheItems.empty());
  // Members outside the list stay in the source, filled as they were.
  EXPECT_EQ(source.voxelLayerCacheItems.size(), 2u);
}

TEST(ProjectInfoMgr, LimitBoxesAreTakenAllOrNoneAndSegmentsReplaced) {
  // Builds a box with the given number of faces, each with four vertices. Six faces make a box
  // that is accepted, any other count used here one that is refused.
  const auto box = [](int faces) {
    std::string b = "<LimitBox Visible=\"1\" NodeName=\"box\">";
    for (int f = 0; f < faces; ++f) {
      b += "<Face>";
      for (int v = 0; v < 4; ++v)
        b += "<Vertex x=\"" + std::to_string(f) + "\" y=\"" + std::to_string(v) + "\" z=\"1\"/>";
      b += "</Face>";
    }
    return b + "</LimitBox>";
  };
  // In the second case the first box is complete, but the second has only five faces. One bad box
  // rejects the whole list, so the result is 0 and not 1.
  struct Case {
    std::string boxes;
    size_t taken;
  } cases[] = {{box(6) + box(6), 2}, {box(6) + box(5), 0}, {"", 0}};
  for (const Case& c : cases) {
    ProjectFixture f;
    f.save("<LimitBoxes>" + c.boxes +
           "</LimitBoxes><PointCloudSegmentList><RegionManager><RegionArray><Layer Name=\"L1\" Index=\"1\"/>"
           "</RegionArray></RegionManager><ClassificationManager><Classification Id=\"70000\" Name=\"c\"/>"
           "</ClassificationManager></PointCloudSegmentList>");
    RecordingState state;
    QvProjectInfoMgr mgr(&state, w(f.project));
    readAll(mgr, f.project);
    EXPECT_EQ(mgr.limitBoxes.size(), c.taken) << c.boxes.size();
    // The segments are read in every case, also when the boxes were refused.
    ASSERT_EQ(mgr.segments.layers.size(), 1u);
    EXPECT_EQ(mgr.segments.layers[0].name, L"L1");
    ASSERT_EQ(mgr.segments.classifications.size(), 1u);
    // The classification code is kept in 16 bits, so an identifier that is too large wraps around:
    // 70000 - 65536 = 4464.
    EXPECT_EQ(mgr.segments.classifications[0].code, 4464);
  }
}
