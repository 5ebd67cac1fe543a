// The load utility: packages and scan files into project states, and the
// resolution of missing scan files by the built-in search and by host
// resolvers. Packages are made by the state's save and the package writer,
// scans by the export writer.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/PointCloudProject.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "platform/io/ZipArchive.h"
#include "ProjectSaveTestSupport.h"
#include "QvProjectLoadUtility.h"

namespace statetest {
namespace {

namespace fs = std::filesystem;

// A host resolver that answers from a script and records what it was asked.
class ScriptedResolver : public IQvProjectFilePathResolver {
 public:
  QvCode resolveFilePath(const wchar_t* projectPath, const wchar_t* scanPath, const wchar_t*& newPath) override {
    asked.emplace_back(scanPath);
    EXPECT_NE(projectPath, nullptr);
    const size_t n = asked.size() - 1;
    if (n < paths.size() && !paths[n].empty()) newPath = paths[n].c_str();
    return n < codes.size() ? codes[n] : QV_FILE_NOT_FOUND;
  }
  std::vector<QvCode> codes;
  std::vector<std::wstring> paths;
  std::vector<std::wstring> asked;
};

class ProjectLoadUtilityTest : public ProjectStateFixture {
 protected:
  // A package listing the given scans (written first), saved by a state.
  fs::path makeProject(const std::string& name, const std::vector<fs::path>& scans) {
    QvProjectData state;
    giveViewport(state);
    QvCode code = QV_FAILURE;
    double x = 0;
    for (const fs::path& scan : scans) {
      EXPECT_TRUE(writeBoxScan(scan, {x, 0, 0}, {1, 2, 1}));
      EXPECT_NE(state.addScanFile(wide(scan), code, true), nullptr);
      x += 5;
    }
    const fs::path qvp = path(name);
    EXPECT_TRUE(saveState(state, qvp));
    return qvp;
  }
  // A package around a hand-written document.
  fs::path packDocument(const std::string& name, const std::string& xml) {
    const fs::path file = path(name + ".xml");
    std::ofstream(file) << xml;
    const fs::path qvp = path(name + ".qvp");
    EXPECT_TRUE(zipFileIntoArchive(wide(qvp), wide(file), false));
    return qvp;
  }
  struct Loaded {
    bool ok = false;
    QvCode code = QV_SUCCESS;
    std::unique_ptr<QvProjectData> state;
  };
  static Loaded load(const fs::path& file, IQvProjectFilePathResolver* resolver = nullptr) {
    Loaded out;
    QvProjectData* state = nullptr;
    out.ok = QvProjectLoadUtility::loadPointCloudWorld(wide(file), state, out.code, resolver, false, false);
    out.state.reset(state);
    return out;
  }
  static int scanCount(const Loaded& l) { return l.state ? l.state->getPointCloudProject()->getScanCount() : -1; }
};

TEST_F(ProjectLoadUtilityTest, ExtensionsAndRefusedFiles) {
  const fs::path qvp = makeProject("Site.qvp", {path("a.qvs")});
  fs::copy_file(qvp, path("Upper.QVP"));
  ASSERT_TRUE(writeBoxScan(path("single.qvs"), {0, 0, 0}, {1, 1, 1}));
  ASSERT_TRUE(writeBoxScan(path("v4.qvs"), {0, 0, 0}, {1, 1, 1}));
  patchU32(path("v4.qvs"), 8, 4);
  ASSERT_TRUE(writeBoxScan(path("old.qvs"), {0, 0, 0}, {1, 1, 1}));
  patchU32(path("old.qvs"), 12, 1);
  std::ofstream(path("broken.qvp")) << "not a zip";
  const fs::path tooOld = packDocument("TooOld", "<?xml version=\"1.0\"?><Korveth Version=\"0.5\"/>");
  const fs::path tooNew = packDocument(
      "TooNew",
      "<?xml version=\"1.0\"?><Korveth><ProjectMetaData MajorVersion=\"9\" MinorVersion=\"0\" PatchVersion=\"0\" "
      "OldestCompatibleReaderMajorVersion=\"9\"/></Korveth>");
  touch(path("cloud.e57"));

  struct Case {
    fs::path file;
    bool ok;
    QvCode code;
    int scans;  // -1: no state handed back
    bool viewport;
  };
  const Case cases[] = {
      {qvp, true, QV_SUCCESS, 1, true},
      {path("Upper.QVP"), false, QV_FAILURE, -1, false},
      {path("cloud.e57"), false, QV_FAILURE, -1, false},
      {path("single.qvs"), true, QV_SUCCESS, 1, false},
      {path("old.qvs"), true, QV_OLDER_SCAN_SUBVERSION, 1, false},
      {path("v4.qvs"), false, QV_NEWER_SCAN_VERSION, -1, false},
      {path("missing.qvs"), false, QV_FAILURE, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    const Loaded l = load(c.file);
    EXPECT_EQ(l.ok, c.ok);
    EXPECT_EQ(l.code, c.code);
    EXPECT_EQ(scanCount(l), c.scans);
    if (l.state) {
      EXPECT_EQ(l.state->getActiveViewport() != nullptr, c.viewport);
      EXPECT_FALSE(l.state->getIsProjectDirty());
    }
  }

  // Packages refused by the package reader leave the caller's state alone.
  for (const auto& [file, expected] :
       std::vector<std::pair<fs::path, QvCode>>{{path("broken.qvp"), QV_PROJECT_PACKAGE_UNOPENABLE},
                                                {tooOld, QV_PROJECT_TOO_OLD},
                                                {tooNew, QV_PROJECT_NEEDS_NEWER_READER}}) {
    SCOPED_TRACE(file.string());
    auto* kept = new QvProjectData();
    QvProjectData* out = kept;
    QvCode code = QV_SUCCESS;
    EXPECT_FALSE(QvProjectLoadUtility::loadPointCloudWorld(wide(file), out, code, nullptr, false, false));
    EXPECT_EQ(code, expected);
    EXPECT_EQ(out, kept);
    delete kept;
  }
}

TEST_F(ProjectLoadUtilityTest, AScanFoundNowhereLoadsWithItsRecordUnresolved) {
  fs::create_directories(path("scans"));
  const fs::path qvp = makeProject("Site.qvp", {path("scans/a.qvs"), path("scans/b.qvs")});
  fs::remove(path("scans/b.qvs"));
  const Loaded l = load(qvp);
  ASSERT_TRUE(l.ok);
  // The missing scan's code stays, although the second load of the path
  // answers 100.
  EXPECT_EQ(l.code, QV_FILE_NOT_FOUND);
  EXPECT_EQ(scanCount(l), 1);
  ASSERT_NE(l.state->getProjectInfo(), nullptr);
  ASSERT_EQ(l.state->getProjectInfo()->scans.size(), 2u);
  EXPECT_FALSE(l.state->getProjectInfo()->scans[1].found);
  EXPECT_FALSE(l.state->getIsProjectDirty());
}

TEST_F(ProjectLoadUtilityTest, HostResolversMoveCancelAndAreAskedOnlyAboutMissingScans) {
  fs::create_directories(path("scans"));
  fs::create_directories(path("moved"));
  const fs::path qvp = makeProject("Site.qvp", {path("scans/a.qvs"), path("scans/b.qvs"), path("scans/c.qvs")});
  fs::rename(path("scans/a.qvs"), path("moved/a.qvs"));
  fs::rename(path("scans/c.qvs"), path("moved/c.qvs"));

  {  // Cancelled at the first missing scan: the second is never offered.
    ScriptedResolver resolver;
    resolver.codes = {QV_CANCELLED};
    const Loaded l = load(qvp, &resolver);
    ASSERT_TRUE(l.ok);
    // The load's own 1001 for the scans left missing is the larger code.
    EXPECT_EQ(l.code, QV_FILE_NOT_FOUND);
    ASSERT_EQ(resolver.asked.size(), 1u);
    EXPECT_EQ(resolver.asked[0], wide(path("scans/a.qvs")));
    EXPECT_EQ(scanCount(l), 1);
  }
  {  // The first resolved to its new place, the second not found.
    ScriptedResolver resolver;
    resolver.codes = {QV_SUCCESS, QV_FILE_NOT_FOUND};
    resolver.paths = {wide(path("moved/a.qvs"))};
    const Loaded l = load(qvp, &resolver);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.code, QV_FILE_NOT_FOUND);
    ASSERT_EQ(resolver.asked.size(), 2u);
    EXPECT_EQ(resolver.asked[1], wide(path("scans/c.qvs")));
    ASSERT_EQ(scanCount(l), 2);
    std::vector<std::wstring> files;
    for (const auto* scan : l.state->getPointCloudProject()->getAllScans()) files.push_back(scan->getFileName());
    EXPECT_NE(std::find(files.begin(), files.end(), wide(path("moved/a.qvs"))), files.end());
  }
  {  // Codes other than 100, 102 and 1001 change nothing.
    ScriptedResolver resolver;
    resolver.codes = {QV_WRONG_FILE_TYPE, QV_WRONG_FILE_TYPE};
    const Loaded l = load(qvp, &resolver);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.code, QV_FILE_NOT_FOUND);
    EXPECT_EQ(resolver.asked.size(), 2u);
  }
}

TEST_F(ProjectLoadUtilityTest, TheBuiltInResolutionHandsBackTheFoundPath) {
  touch(path("s.qvs"));
  const std::wstring project = wide(path("Site.qvp"));
  const wchar_t* out = nullptr;
  EXPECT_EQ(QvProjectLoadUtility::resolveScanPath(project.c_str(), L"/nowhere/s.qvs", out), QV_SUCCESS);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::wstring(out), wide(path("s.qvs")));
  const wchar_t* untouched = L"sentinel";
  EXPECT_EQ(QvProjectLoadUtility::resolveScanPath(project.c_str(), L"/nowhere/t.qvs", untouched), QV_FILE_NOT_FOUND);
  EXPECT_EQ(std::wstring(untouched), L"sentinel");
  // Without a project path only the stored path counts.
  EXPECT_EQ(QvProjectLoadUtility::resolveScanPath(nullptr, L"/nowhere/s.qvs", untouched), QV_FILE_NOT_FOUND);
  const std::wstring stored = wide(path("s.qvs"));
  EXPECT_EQ(QvProjectLoadUtility::resolveScanPath(nullptr, stored.c_str(), out), QV_SUCCESS);

  // The snapshot's record of a scan that lies in the project's folder is
  // re-read from there.
  ASSERT_TRUE(writeScan(path("r.qvs"), {{0, 0, 0}, {1, 1, 1}},
                        QvUUID::fromLegacyString(L"{6B1F0E3A-2222-4333-8444-555566667777}")));
  QvProjectData state;
  QvProjectInfoMgr snapshot(&state, project);
  QvCode code = QV_FAILURE;
  ASSERT_NE(state.addScanFile(wide(path("r.qvs")), code, true), nullptr);
  Korveth::Nexmora::Engine::VoxelTreeNode record = state.getPointCloudProject()->getAllScans()[0]->toRecord();
  record.filePath = L"/nowhere/r.qvs";
  record.found = false;
  snapshot.scans.push_back(record);
  EXPECT_EQ(QvProjectLoadUtility::resolveScanPaths(&snapshot, nullptr), QV_SUCCESS);
  EXPECT_TRUE(snapshot.scans[0].found);
  EXPECT_EQ(snapshot.scans[0].filePath, wide(path("r.qvs")));
}

// A package whose scans are present, missing, only in the Support folder, and
// found through the relative path while the stored path names nowhere: the
// load reports the missing one and keeps all four records; a save writes the
// missing scan after the loaded ones, as it was read.
TEST_F(ProjectLoadUtilityTest, ScansFoundInTheirSeveralPlacesAndOneMissing) {
  fs::create_directories(path("orig"));
  const fs::path qvp = makeProject("Site.qvp", {path("orig/present.qvs"), path("orig/missing.qvs"),
                                                path("orig/support.qvs"), path("orig/relative.qvs")});
  // The relative scan's stored path is made to point nowhere.
  ASSERT_EQ(runPythonCheck(dir_.path(), qvp, R"(
xml = xmls[0]
text = z.read(xml).decode('utf-8')
assert text.count('orig/relative.qvs') >= 2
entries = [(n, z.read(n)) for n in names]
z.close()
old = sys.argv[1].replace('Site.qvp', 'orig/relative.qvs')
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as out:
    for n, data in entries:
        if n == xml:
            data = data.decode('utf-8').replace('Value="' + old + '"', 'Value="/nowhere/relative.qvs"').encode('utf-8')
        out.writestr(n, data)
)"),
            0);
  fs::remove(path("orig/missing.qvs"));
  fs::create_directories(path("Site Support"));
  fs::rename(path("orig/support.qvs"), path("Site Support/support.qvs"));
  fs::copy_file(qvp, path("Read.qvp"));

  const Loaded l = load(qvp);
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.code, QV_FILE_NOT_FOUND);
  EXPECT_EQ(scanCount(l), 3);
  const QvProjectInfoMgr* info = l.state->getProjectInfo();
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(info->scans.size(), 4u);
  EXPECT_FALSE(info->scans[1].found);
  EXPECT_TRUE(info->scans[2].found);
  EXPECT_NE(info->scans[2].relativePath, L"orig/support.qvs");
  EXPECT_EQ(info->scans[3].relativePath, L"orig/relative.qvs");

  ASSERT_TRUE(saveState(*l.state, path("Saved.qvp")));
  EXPECT_EQ(runPythonCheck(dir_.path(), path("Saved.qvp"), R"(
read = zipfile.ZipFile(sys.argv[1].replace('Saved.qvp', 'Read.qvp'))
before = ET.fromstring(read.read([n for n in read.namelist() if n.endswith('.xml')][0]))
nodes = root.findall('Nodes/VoxelTreeRunTime')
assert len(nodes) == 4, len(nodes)
assert nodes[3].find('Path').get('Value').endswith('orig/missing.qvs'), nodes[3].find('Path').attrib
original = [n for n in before.findall('Nodes/VoxelTreeRunTime') if n.find('Path').get('Value').endswith('missing.qvs')]
assert len(original) == 1
original[0].tail = nodes[3].tail = None
assert ET.tostring(original[0]) == ET.tostring(nodes[3]), (ET.tostring(original[0]), ET.tostring(nodes[3]))
)"),
            0);
}

}  // namespace
}  // namespace statetest
