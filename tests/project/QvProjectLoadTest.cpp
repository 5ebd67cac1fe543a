// Opening projects through the public handle: the outcomes of a load, the
// handle around an existing state, the scan handles, the layer-cache records
// and the memory limit; and the sharing of one record by copies of a handle.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "platform/common/QvSystem.h"
#include "platform/common/QvUtf8.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "platform/io/ZipArchive.h"
#include "project/QvScanImpl.h"
#include "ProjectHandleTestSupport.h"
#include "QvProjectConnector.h"
#include "QvScan.h"

namespace statetest {
namespace {

// Checks what a host gets from opening a package: the returned code, the handle and its detail
// code, the scan handles and the project state behind them. The tests build packages in the
// fixture's folder, spoil some of them after they are written, open them through the fixture and
// look into the handle's Impl record. Where saving matters, the state is marked dirty first, and a
// Python script then reads the written package. The later tests cover handle lifetime: copies
// share one record, and scan handles follow its surviving owner until the last copy goes.
class QvProjectLoadTest : public ProjectHandleFixture {
 protected:
  // A package around a hand-written document.
  fs::path packDocument(const std::string& name, const std::string& xml) {
    const fs::path file = path(name + ".xml");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is zipped below.
    std::ofstream(file) << xml;
    const fs::path qvp = path(name + ".qvp");
    // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(zipFileIntoArchive(wide(qvp), wide(file), false));
    fs::remove(file);
    return qvp;
  }
  // Keeps two outcomes apart: -1 when no handle came back, 0 when a handle exists but lists no
  // scans, as for a document that is too old.
  static int scanCount(const QvSharedPtr<QvProject>& project) {
    return project ? static_cast<int>(project->getImpl()->scans.size()) : -1;
  }
};

TEST_F(QvProjectLoadTest, OutcomesOfALoad) {
  // Packages, each in its own folder so that their Support folders stay apart.
  for (const char* folder : {"ok", "ro", "file", "missing", "v4"}) fs::create_directories(path(folder));
  const fs::path good = makeProject("ok/Site.qvp", {path("ok/a.qvs"), path("ok/b.qvs")});
  const fs::path readOnly = makeProject("ro/Site.qvp", {path("ro/a.qvs")});
  // The mode changes only after makeProject has written the package. The same file then serves two
  // rows: opening it read-write fails, opening it read-only succeeds.
  ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
  const fs::path blockedSupport = makeProject("file/Site.qvp", {path("file/a.qvs")});
  touch(path("file/Site Support"));  // a regular file where the Support folder belongs
  const fs::path missingScan = makeProject("missing/Site.qvp", {path("missing/a.qvs"), path("missing/gone.qvs")});
  // Removed after the package is built, so the document still lists the scan when the project is
  // opened.
  fs::remove(path("missing/gone.qvs"));
  const fs::path newerScan = makeProject("v4/Site.qvp", {path("v4/a.qvs"), path("v4/b.qvs")});
  patchU32(path("v4/b.qvs"), 8, 4);  // a scan of a newer format than the engine reads
  const fs::path tooOld = packDocument("TooOld", "<?xml version=\"1.0\"?><Korveth Version=\"0.5\"/>");
  ASSERT_TRUE(writeBoxScan(path("single.qvs"), {0, 0, 0}, {1, 1, 1}));  // scans open through QvScan::loadFile
  // The extension is that of a project but the content is no archive, so this row reaches the
  // package check, unlike the missing path and the scan file.
  std::ofstream(path("broken.qvp")) << "not a package";

  // One row of the table. A load reports twice: code is what the open call returns, loadCode is
  // what the handle remembers. A missing scan gives QV_SUCCESS with QV_FILE_NOT_FOUND, since the
  // rest of the project is usable.
  struct Case {
    const char* what;
    fs::path file;
    // 1 opens read-write, 0 read-only.
    QvFileAccess access;
    // 0 loads without user edits, which must also make the engine project light-weight and have
    // clips ignored.
    QvProjectUserEdits edits;
    QvCode code;      // of loadFromFile
    bool handle;      // a handle is returned
    QvCode loadCode;  // the handle's detail
    int scans;        // scan handles (-1: no handle)
    bool state;       // the handle has a project state
    QvCode saveCode;  // of save() right after the load
  };
  // The two rows for the old document fix the order of checks in save(): without a state it
  // returns QV_FAILURE, but on a read-only handle QV_READ_ONLY_TARGET comes first. Packages used
  // by two rows stay valid for the second, because the save after the first must leave their bytes
  // alone.
  const Case cases[] = {
      {"missing path", path("none.qvp"), 1, 1, QV_FAILURE, false, QV_SUCCESS, -1, false, QV_SUCCESS},
      {"scan file", path("single.qvs"), 1, 1, QV_WRONG_FILE_TYPE, false, QV_SUCCESS, -1, false, QV_SUCCESS},
      {"not a package", path("broken.qvp"), 1, 1, QV_PROJECT_PACKAGE_UNOPENABLE, false, QV_SUCCESS, -1, false,
       QV_SUCCESS},
      {"read-only package read-write", readOnly, 1, 1, QV_FAILURE, false, QV_SUCCESS, -1, false, QV_SUCCESS},
      {"read-only package read-only", readOnly, 0, 1, QV_SUCCESS, true, QV_SUCCESS, 1, true, QV_READ_ONLY_TARGET},
      {"plain load", good, 1, 1, QV_SUCCESS, true, QV_SUCCESS, 2, true, QV_SUCCESS},
      {"without user edits", good, 1, 0, QV_SUCCESS, true, QV_SUCCESS, 2, true, QV_SUCCESS},
      {"file in place of the Support folder", blockedSupport, 1, 1, QV_SUCCESS, true, QV_CACHE_FOLDER_UNUSABLE, 1, true,
       QV_SUCCESS},
      {"missing scan", missingScan, 1, 1, QV_SUCCESS, true, QV_FILE_NOT_FOUND, 1, true, QV_SUCCESS},
      {"newer scan beside a good one", newerScan, 1, 1, QV_SUCCESS, true, QV_NEWER_SCAN_VERSION, 1, true, QV_SUCCESS},
      {"document older than 1.0.0", tooOld, 1, 1, QV_PROJECT_TOO_OLD, true, QV_PROJECT_TOO_OLD, 0, false, QV_FAILURE},
      {"document older than 1.0.0 read-only", tooOld, 0, 1, QV_PROJECT_TOO_OLD, true, QV_PROJECT_TOO_OLD, 0, false,
       QV_READ_ONLY_TARGET},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts with a code that no row expects, so a load that forgets to set it fails the
    // comparison.
    QvCode code = QV_SAVE_FAILED;
    QvSharedPtr<QvProject> project = open(c.file, code, c.access, c.edits);
    EXPECT_EQ(code, c.code);
    ASSERT_EQ(bool(project), c.handle);
    if (project) {
      EXPECT_EQ(project->getProjectLoadCode(), c.loadCode);
      EXPECT_EQ(scanCount(project), c.scans);
      EXPECT_EQ(stateOf(project) != nullptr, c.state);
      EXPECT_EQ(project->getImpl()->fileAccess, c.access);
      EXPECT_EQ(project->getImpl()->projectPath.str(), wide(c.file));
      // A document older than 1.0.0 gives a handle without a state, so these checks are skipped
      // there.
      if (QvProjectData* state = stateOf(project)) {
        const auto* engine = state->getPointCloudProject();
        EXPECT_EQ(engine->isLightWeight(), c.edits == 0);
        EXPECT_EQ(engine->isIgnoreClip(), c.edits == 0);
        EXPECT_EQ(state->getIgnoreClips(), c.edits == 0);
        EXPECT_FALSE(state->getIsProjectDirty());
        // The scan handles follow the engine's scans in order.
        for (int i = 0; i < scanCount(project); ++i)
          EXPECT_EQ(project->getImpl()->scans[size_t(i)]->getImpl()->node, engine->getScanAt(i));
      }
      // Read after the load and before the save. Nothing was edited, so the bytes must stay the
      // same whether save() succeeds or refuses.
      const auto before = qvtest::readFile(c.file);
      EXPECT_EQ(project->save(), c.saveCode);
      EXPECT_EQ(qvtest::readFile(c.file), before);
    }
    EXPECT_TRUE(temporaryLeftovers().empty());
  }
  // Opening a path that does not exist must not create a file there.
  EXPECT_FALSE(fs::exists(path("none.qvp")));
}

// The missing scan sits in the middle of three, so the test also shows that the handles close the
// gap: index 1 is c.qvs, while the project info still has a record for gone.qvs.
TEST_F(QvProjectLoadTest, AMissingScanStaysListedAsMissing) {
  const fs::path qvp = makeProject("Site.qvp", {path("a.qvs"), path("gone.qvs"), path("c.qvs")});
  fs::remove(path("gone.qvs"));
  QvCode code = QV_FAILURE;
  QvSharedPtr<QvProject> project = open(qvp, code);
  ASSERT_TRUE(project);
  EXPECT_EQ(code, QV_SUCCESS);
  EXPECT_EQ(project->getProjectLoadCode(), QV_FILE_NOT_FOUND);
  ASSERT_NE(stateOf(project)->getProjectInfo(), nullptr);
  std::vector<std::wstring> missing;
  for (const auto& record : stateOf(project)->getProjectInfo()->scans)
    if (!record.found) missing.push_back(fs::path(record.filePath).stem().wstring());
  EXPECT_EQ(missing, std::vector<std::wstring>{L"gone"});
  // Fatal on a wrong count, because the next line indexes the second handle.
  ASSERT_EQ(project->getImpl()->scans.size(), 2u);
  EXPECT_EQ(project->getImpl()->scans[1]->getImpl()->node->getFileName(), wide(path("c.qvs")));
}

TEST_F(QvProjectLoadTest, ANewerScanKeepsItsElementThroughASave) {
  const fs::path qvp = makeProject("Site.qvp", {path("a.qvs"), path("b.qvs")});
  patchU32(path("b.qvs"), 8, 4);
  QvCode code = QV_FAILURE;
  QvSharedPtr<QvProject> project = open(qvp, code);
  ASSERT_TRUE(project);
  EXPECT_EQ(project->getProjectLoadCode(), QV_NEWER_SCAN_VERSION);
  ASSERT_EQ(project->getImpl()->scans.size(), 1u);
  // Without the dirty flag a save leaves the package as it is, and the check below would only see
  // the document that makeProject wrote.
  stateOf(project)->setIsProjectDirty(true);  // an edit
  ASSERT_EQ(project->save(), QV_SUCCESS);
  EXPECT_TRUE(temporaryLeftovers().empty());
  // The script joins attributes and text of the elements under Nodes, so it does not depend on
  // where a scan's path is stored. b.qvs must still appear although it has no scan handle.
  // testzip() returns None when no archive member is damaged.
  EXPECT_EQ(runPythonCheck(dir_.path(), qvp, R"(
nodes = root.find('Nodes')
assert nodes is not None
texts = [' '.join(e.attrib.values()) + ' ' + (e.text or '') for e in nodes.iter()]
assert any('b.qvs' in t for t in texts), texts
assert any('a.qvs' in t for t in texts), texts
assert z.testzip() is None
)"),
            0);
}

TEST_F(QvProjectLoadTest, LayerCacheRecordsComeFromTheDocumentAndAreSavedAgain) {
  std::vector<VoxelLayerCacheItem> items;
  // The callback changes the state that makeProject saves, and keeps a copy in items to compare
  // with later.
  const fs::path qvp = makeProject("Site.qvp", {path("a.qvs"), path("b.qvs")}, {}, [&](QvProjectData& state) {
    // The checksums count down from 0x9ABCDEF0, which is 2596069104 in decimal and above the
    // signed 32-bit maximum. Reading or writing them as signed numbers would show up as a
    // mismatch.
    for (auto* scan : state.getPointCloudProject()->getAllScans())
      items.push_back({QvUUID(), QvUUID::fromLegacyString(scan->getId()), 0x9ABCDEF0u - uint32_t(items.size())});
    state.getVoxelLayerCacheEntries() = items;
  });
  // Proves that the callback ran for both scans; with an empty list the comparisons below would
  // pass without testing anything.
  ASSERT_EQ(items.size(), 2u);
  QvCode code = QV_FAILURE;
  QvSharedPtr<QvProject> project = open(qvp, code);
  ASSERT_TRUE(project);
  const auto& loaded = stateOf(project)->getVoxelLayerCacheEntries();
  ASSERT_EQ(loaded.size(), items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(loaded[i].uuid, items[i].uuid);
    EXPECT_EQ(loaded[i].pointCloudUUID, items[i].pointCloudUUID);
    EXPECT_EQ(loaded[i].crc, items[i].crc);
  }

  // Forces the document to be written again, this time from the records that were loaded.
  stateOf(project)->setIsProjectDirty(true);
  ASSERT_EQ(project->save(), QV_SUCCESS);
  // Builds a Python list of (uuid, crc) pairs and puts it in front of the script; the trailing
  // comma is valid there.
  std::string expected = "expected = [";
  for (const auto& item : items)
    expected += "('" + toUtf8(item.uuid.getWString()) + "', " + std::to_string(item.crc) + "),";
  expected += "]\n";
  // UUIDs are compared without braces and in lower case, so only their spelling may differ.
  // Checksums and the order of the records must match exactly.
  EXPECT_EQ(runPythonCheck(dir_.path(), qvp, expected + R"(
got = [(e.get('uuid'), int(e.get('crc'))) for e in root.iter('VoxelLayerCacheItem')]
norm = lambda u: u.strip('{}').lower()
assert [(norm(u), c) for u, c in got] == [(norm(u), c) for u, c in expected], (got, expected)
)"),
            0);
}

TEST_F(QvProjectLoadTest, TheConnectorGivesAReadOnlyHandleSharingTheState) {
  ASSERT_TRUE(writeBoxScan(path("a.qvs"), {0, 0, 0}, {1, 1, 1}));
  QvSharedPtr<QvProjectData> state(new QvProjectData());
  QvCode code = QV_FAILURE;
  ASSERT_NE(state->addScanFile(wide(path("a.qvs")), code, true), nullptr);
  // Makes the refused save meaningful: there is something to write, and the flag must still be set
  // after save() returns QV_READ_ONLY_TARGET.
  state->setIsProjectDirty(true);
  QvSharedPtr<QvDataRepository> repository(new QvDataRepository());

  QvSharedPtr<QvProject> project = QvProjectConnector::createQvProjectInstance(state, repository);
  ASSERT_TRUE(project);
  EXPECT_EQ(project->getImpl()->fileAccess, QV_FILE_ACCESS_READ_ONLY);
  // The handle works on the very same state object, not on a copy of it.
  EXPECT_EQ(project->getImpl()->state(), state.get());
  EXPECT_EQ(project->getImpl()->repository.get(), repository.get());
  EXPECT_EQ(project->getProjectLoadCode(), QV_SUCCESS);
  EXPECT_EQ(project->getImpl()->scans.size(), 1u);
  EXPECT_EQ(project->save(), QV_READ_ONLY_TARGET);
  EXPECT_TRUE(state->getIsProjectDirty());
  EXPECT_EQ(dynamic_cast<QvProjectConnector*>(project.get()), nullptr);  // a plain project handle

  // Without a repository the project holds none; without a state there is no project.
  QvSharedPtr<QvDataRepository> none;
  QvSharedPtr<QvProject> bare = QvProjectConnector::createQvProjectInstance(state, none);
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->getImpl()->repository);
  QvSharedPtr<QvProjectData> noState;
  EXPECT_FALSE(QvProjectConnector::createQvProjectInstance(noState, repository));

  // Releasing the handles leaves the state to its other holder.
  project.reset();
  bare.reset();
  // Both handles held a share of the state. A count of 1 shows that they gave it back and that the
  // refused call without a state kept nothing.
  EXPECT_EQ(state.useCount(), 1u);
  EXPECT_EQ(state->getPointCloudProject()->getScanCount(), 1);
}

// The limit is half the memory, held between 128 MB and the total less 2048 MB. For 3000 MB, half
// is 1500 but the ceiling is 952, so 952 wins. For 1024 MB the ceiling would lie below zero, so
// the floor of 128 applies.
TEST_F(QvProjectLoadTest, TheMemoryLimitIsHalfThePhysicalMemory) {
  const fs::path qvp = makeProject("Site.qvp", {path("a.qvs")});
  struct Case {
    uint64_t totalMB;
    uint64_t limitMB;
  };
  // Small machines keep the 128 MB floor and 2048 MB for the system.
  for (const Case c : {Case{16384, 8192}, Case{65536, 32768}, Case{8192, 4096}, Case{3000, 952}, Case{1024, 128}}) {
    SCOPED_TRACE(c.totalMB);
    QvSystem::setTotalMemoryOverrideInMB(c.totalMB);
    QvCode code = QV_FAILURE;
    QvSharedPtr<QvProject> project = open(qvp, code);
    ASSERT_TRUE(project);
    // The table is in megabytes and the engine answers in bytes; shifting by 20 converts. The
    // operand is 64 bits wide, as 32768 MB is already 2^35 bytes.
    EXPECT_EQ(stateOf(project)->getPointCloudProject()->getMemoryLimitBytes(), c.limitMB << 20);
  }
  // The override is static and would outlast this test, so it is cleared. The next line then
  // expects a real, non-zero amount.
  QvSystem::setTotalMemoryOverrideInMB(0);
  EXPECT_GT(QvSystem::getTotalMemoryInMB(), 0u);

  // The bounds every limit keeps, also below 2048 MB of memory.
  EXPECT_EQ(QvSystem::clampMemoryLimitInMB(10, 16384), 128u);
  EXPECT_EQ(QvSystem::clampMemoryLimitInMB(20000, 16384), 14336u);
  // The ceiling is 2048 - 2048 = 0, below the floor, and the floor wins.
  EXPECT_EQ(QvSystem::clampMemoryLimitInMB(20000, 2048), 128u);
  // Here 1000 - 2048 would wrap around in unsigned arithmetic and give a huge ceiling, so the
  // result of 128 guards against that.
  EXPECT_EQ(QvSystem::clampMemoryLimitInMB(500, 1000), 128u);
  // Both values exceed 32 bits; the request is under its ceiling and must come back unchanged.
  EXPECT_EQ(QvSystem::clampMemoryLimitInMB(uint64_t(1) << 40, uint64_t(1) << 41), (uint64_t(1) << 40));
}

TEST_F(QvProjectLoadTest, CopiesShareOneRecordAndTheLastFreesIt) {
  const fs::path qvp = makeProject("Site.qvp", {path("a.qvs"), path("b.qvs")});
  QvCode code = QV_FAILURE;
  QvSharedPtr<QvProject> project = open(qvp, code);
  ASSERT_TRUE(project);
  // A plain pointer that holds no share of the record. It serves only for identity comparisons
  // while some handle keeps the record alive.
  QvProject::Impl* record = project->getImpl();
  QvSharedPtr<QvScan> scan = record->scans[0];
  EXPECT_EQ(scan->getImpl()->owner, project.get());

  auto copy = std::make_unique<QvProject>(*project);
  EXPECT_EQ(copy->getImpl(), record);
  // The scan's owner pointed at the handle destroyed here, so it has to move to the surviving copy
  // or it would dangle.
  project.reset();  // the first handle goes; the record stays with the copy
  EXPECT_EQ(copy->getImpl()->scans.size(), 2u);
  EXPECT_EQ(scan->getImpl()->owner, copy.get());
  EXPECT_NE(scan->getImpl()->node, nullptr);

  {
    QvProject assigned = *copy;
    assigned = *copy;  // the same record: nothing changes
    EXPECT_EQ(assigned.getImpl(), record);
  }
  // The inner handle is gone, and the owner must again be one that still lives.
  EXPECT_EQ(scan->getImpl()->owner, copy.get());

  // Assigning another project's handle leaves this record for that one.
  const fs::path other = makeProject("Other.qvp", {path("c.qvs")});
  QvSharedPtr<QvProject> second = open(other, code);
  ASSERT_TRUE(second);
  // A third handle on the first record. The assignment gives up that share and takes one of the
  // second record, and releasing it afterwards must leave the second project intact.
  auto held = std::make_unique<QvProject>(*copy);
  *held = *second;
  EXPECT_EQ(held->getImpl(), second->getImpl());
  held.reset();
  EXPECT_EQ(second->getImpl()->scans.size(), 1u);

  // The last handle frees the record; the scan handle kept by the host is
  // detached from the project that is gone.
  copy.reset();
  // The host's own reference keeps the scan handle alive, so its pointers into the freed project
  // must be null rather than stale.
  EXPECT_EQ(scan->getImpl()->owner, nullptr);
  EXPECT_EQ(scan->getImpl()->node, nullptr);
  EXPECT_EQ(scan->getImpl()->engineProject, nullptr);
}

TEST(QvPointIteratorSettings, DefaultsCopiesAndAssignment) {
  QvPointIteratorSettings settings;
  EXPECT_TRUE(settings.getIsReadOnly());
  EXPECT_FALSE(settings.getIsVisiblePointsOnly());
  EXPECT_EQ(settings.getDensity(), -1.0);
  settings.setIsReadOnly(false);
  settings.setIsVisiblePointsOnly(true);
  settings.setDensity(0.5);
  QvPointIteratorSettings copy(settings);
  // Changed after the copy was made: the copy must still report 0.5, while the object assigned
  // later gets 2.0.
  settings.setDensity(2.0);  // the copy has its own record
  EXPECT_FALSE(copy.getIsReadOnly());
  EXPECT_TRUE(copy.getIsVisiblePointsOnly());
  EXPECT_EQ(copy.getDensity(), 0.5);
  QvPointIteratorSettings assigned;
  assigned = settings;
  const QvPointIteratorSettings& self = assigned;
  // An assignment that released its old record before copying would lose the values checked below.
  assigned = self;  // self-assignment keeps the record
  EXPECT_FALSE(assigned.getIsReadOnly());
  EXPECT_EQ(assigned.getDensity(), 2.0);
}

}  // namespace
}  // namespace statetest
