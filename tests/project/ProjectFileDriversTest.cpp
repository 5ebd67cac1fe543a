// The repository's load and save drivers: the sequence around the project
// state's load and save, the usage events of a save, and what a failed step
// leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "document/CqvpDocument.h"
#include "document/CqvpElements.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "project/QvDataRepository.h"
#include "ProjectSaveTestSupport.h"
#include "QvProjectLoadUtility.h"

namespace statetest {
namespace {

namespace fs = std::filesystem;

size_t countOf(const std::vector<std::wstring>& kinds, const std::wstring& kind) {
  return size_t(std::count(kinds.begin(), kinds.end(), kind));
}

// The state, its snapshot and the repository stand side by side here, so each test can drive one
// save or load and then look at all three. The snapshot is built on a pointer to state_; being
// declared after it, it is destroyed first.
class ProjectFileDriversTest : public ProjectStateFixture {
 protected:
  // A state with one scan and its snapshot, as a loaded project has them.
  void SetUp() override {
    ProjectStateFixture::SetUp();
    ASSERT_TRUE(writeScan(path("a.qvs"), {{0, 0, 0}, {1, 2, 3}}, scanId_));
    QvCode code = QV_FAILURE;
    ASSERT_NE(state_.addScanFile(wide(path("a.qvs")), code, true), nullptr);
    // The snapshot is made for Site.qvp once, while save() takes the package path from the test,
    // so the two differ when a test saves elsewhere.
    snapshot_ = std::make_unique<QvProjectInfoMgr>(&state_, wide(path("Site.qvp")));
    // The shot carries the scan's identifier and file path, which ties it to the scan added above.
    // The fixture hands the raw pointer to addShot and does not delete it.
    auto* shot = new QvLaserShot(QvUUID::fromLegacyString(L"{11111111-2222-4333-8444-555555555555}"),
                                 QvString(scanId_.getWString()), QvString(wide(path("a.qvs"))), QvString(L"a"));
    repository_.impl().addShot(shot, 0);
  }
  // The package record lives for one save and is deleted whether the driver succeeded or not. Only
  // the driver's result comes back, so a test can expect false.
  bool save(const fs::path& qvp) {
    ProjectPackage* package = makeProjectPackage(wide(qvp));
    const bool saved = repository_.saveProjectFiles(package, *snapshot_, QvString());
    deleteProjectPackage(package);
    return saved;
  }

  const QvUUID scanId_ = QvUUID::fromLegacyString(L"{0A0B0C0D-1111-4222-8333-444455556666}");
  QvProjectData state_;
  std::unique_ptr<QvProjectInfoMgr> snapshot_;
  QvDataRepository repository_;
};

TEST_F(ProjectFileDriversTest, ASaveWritesStateThenRepositoryAndSendsTheEvents) {
  // The flag is set by hand to give the driver something to save; the check after the save shows
  // that success clears it.
  state_.setIsProjectDirty(true);
  ASSERT_TRUE(save(path("Site.qvp")));
  EXPECT_FALSE(state_.getIsProjectDirty());
  const auto kinds = eventKinds();
  EXPECT_EQ(countOf(kinds, L"projectSaved"), 1u);
  EXPECT_GE(kinds.size(), 2u);  // and the selection and annotation statistics
  // The order of the root's children shows the sequence: Nodes, from the state, comes before the
  // repository's ProjectMetaData and Project, which close the document. The single ShotInfo is the
  // laser shot from SetUp, and testzip gives None when no archive member fails its checksum.
  EXPECT_EQ(runPythonCheck(dir_.path(), path("Site.qvp"), R"(
tags = [c.tag for c in root]
assert tags[-2:] == ['ProjectMetaData', 'Project'], tags
assert tags.index('Nodes') < tags.index('ProjectMetaData')
assert len(root.findall('Project/ShotInfo')) == 1
assert z.testzip() is None
)"),
            0);

  // The saved project loads back: state through the load utility, repository
  // through its driver from a second package record.
  QvProjectData* loaded = nullptr;
  QvCode code = QV_FAILURE;
  ASSERT_TRUE(QvProjectLoadUtility::loadPointCloudWorld(wide(path("Site.qvp")), loaded, code, nullptr, false, false));
  // The utility hands the state out as a raw pointer; owning it here frees it even when a later
  // ASSERT leaves the test early.
  std::unique_ptr<QvProjectData> owner(loaded);
  ASSERT_NE(loaded->getProjectInfo(), nullptr);
  QvDataRepository reread;
  ProjectPackage* package = makeProjectPackage(wide(path("Site.qvp")));
  EXPECT_EQ(reread.loadProjectFiles(package, *loaded->getProjectInfo()), QV_SUCCESS);
  // The driver closes the record itself after reading, so the caller only has to delete it.
  EXPECT_FALSE(package->isOpen);
  deleteProjectPackage(package);
  ASSERT_EQ(reread.impl().laserShots.size(), 1u);
  EXPECT_EQ(reread.impl().laserShots[0]->getShotName().str(), L"a");
}

// A repository load whose snapshot reads no annotation records parses the
// package without the annotation elements; what it reads is the same.
TEST_F(ProjectFileDriversTest, ARepositoryLoadWithoutAnnotationRecordsLeavesTheirElementsOut) {
  state_.setIsProjectDirty(true);
  ASSERT_TRUE(save(path("Site.qvp")));
  const std::vector<std::wstring> leftOut = QvProjectInfoMgr::annotationRecordElements();
  EXPECT_EQ(leftOut,
            (std::vector<std::wstring>{L"Measurements", L"ViewStates", L"ViewStates25D", L"ProjectNavigator"}));

  // The package itself: the whole tree, then the one without those elements.
  for (const bool light : {false, true}) {
    SCOPED_TRACE(light);
    ProjectPackage* package = makeProjectPackage(wide(path("Site.qvp")));
    // The list has to be in place before the package is opened, because opening is what parses the
    // document.
    if (light) package->leftOutTopChildren = leftOut;
    ASSERT_EQ(openProjectPackageChecked(*package), QV_SUCCESS);
    const CqvpKorveth* root = package->document->typedRoot;
    ASSERT_NE(root, nullptr);
    // Run both ways: with light false the element must be there, although the fixture adds no
    // measurement; with light true it must be null.
    EXPECT_EQ(root->Measurements == nullptr, light);
    EXPECT_NE(root->Project, nullptr);
    EXPECT_NE(root->ProjectMetaData, nullptr);
    // Opened by hand rather than by a driver, so the test must also close it before deleting it.
    closeProjectPackage(*package);
    deleteProjectPackage(package);
  }

  for (const bool records : {true, false}) {
    SCOPED_TRACE(records);
    QvProjectInfoMgr snapshot(&state_, wide(path("Site.qvp")));
    // Set before the load, which chooses by this flag whether to parse the annotation elements.
    snapshot.readAnnotationRecords = records;
    QvDataRepository reread;
    ProjectPackage* package = makeProjectPackage(wide(path("Site.qvp")));
    EXPECT_EQ(reread.loadProjectFiles(package, snapshot), QV_SUCCESS);
    // The record is closed and reads whole documents again.
    EXPECT_FALSE(package->isOpen);
    EXPECT_EQ(package->document, nullptr);
    EXPECT_TRUE(package->leftOutTopChildren.empty());
    deleteProjectPackage(package);
    ASSERT_EQ(reread.impl().laserShots.size(), 1u);
    EXPECT_EQ(reread.impl().laserShots[0]->getShotName().str(), L"a");
    // One entry in both passes: the scan is neither lost by the lighter parse nor listed twice.
    ASSERT_EQ(snapshot.scans.size(), 1u);
    EXPECT_EQ(snapshot.scans[0].filePath, wide(path("a.qvs")));
  }
}

TEST_F(ProjectFileDriversTest, AFailedPackageWriteLeavesTheStateDirtyAndStillReports) {
  // The package's folder cannot be made: a regular file stands in its parent's place.
  touch(path("file"));
  state_.setIsProjectDirty(true);
  EXPECT_FALSE(save(path("file/sub/Site.qvp")));
  // The flag survives the failure, so the changes still count as unsaved.
  EXPECT_TRUE(state_.getIsProjectDirty());
  EXPECT_EQ(countOf(eventKinds(), L"projectSaved"), 1u);
}

TEST_F(ProjectFileDriversTest, NoSaveAndNoEventsWithoutTheLockOrAState) {
  state_.setIsProjectDirty(true);
  // The lock is static and so shared with the other tests. The test holds it itself, and save()
  // must return false instead of waiting for it, or the test would hang.
  ASSERT_TRUE(QvProjectData::getSaveLock().tryLock());
  EXPECT_FALSE(save(path("Locked.qvp")));
  // Released before any further check, so that no early exit can leave it held for later tests.
  QvProjectData::getSaveLock().unlock();
  EXPECT_TRUE(state_.getIsProjectDirty());
  EXPECT_FALSE(fs::exists(path("Locked.qvp")));

  // The second refusal: the lock is free again, but the snapshot has no state to save.
  QvProjectInfoMgr orphan(nullptr, wide(path("Orphan.qvp")));
  ProjectPackage* package = makeProjectPackage(wide(path("Orphan.qvp")));
  EXPECT_FALSE(repository_.saveProjectFiles(package, orphan, QvString()));
  deleteProjectPackage(package);
  // Covers both refusals. A write that fails later still reports projectSaved, whereas a save
  // refused at the start reports nothing.
  EXPECT_TRUE(eventKinds().empty());
}

TEST_F(ProjectFileDriversTest, AViewStateReadThatFailsLeavesTheRepositoryAlone) {
  // The stream is a temporary that closes at the end of this statement, so the text is on disk
  // before the load reads it.
  std::ofstream(path("Broken.qvp")) << "not a package";
  ProjectPackage* package = makeProjectPackage(wide(path("Broken.qvp")));
  QvProjectInfoMgr snapshot(&state_, wide(path("Broken.qvp")));
  const QvCode code = repository_.loadProjectFiles(package, snapshot);
  deleteProjectPackage(package);
  EXPECT_TRUE(code == QV_FAILURE || code == QV_WRONG_FILE_TYPE) << code;
  // The shot from SetUp is still the only one: the failed load neither cleared nor replaced it.
  ASSERT_EQ(repository_.impl().laserShots.size(), 1u);
  EXPECT_EQ(repository_.impl().laserShots[0]->getShotName().str(), L"a");
}

TEST_F(ProjectFileDriversTest, RelocatedScanFilesMoveShotsAndEngineScansToTheirCopies) {
  fs::create_directories(path("copies"));
  fs::copy_file(path("a.qvs"), path("copies/a.qvs"));
  repository_.impl().projectPath = QvString(wide(path("Site.qvp")));
  // This form takes pairs of old and new file; the form used further down takes a folder and looks
  // there for a file of the scan's name.
  repository_.relocateScanFiles(&state_, {{wide(path("a.qvs")), wide(path("copies/a.qvs"))}});
  // The pointer is fetched once and read after each relocation, so the engine scan must be changed
  // in place, not replaced.
  const auto* scan = state_.getPointCloudProject()->getAllScans().at(0);
  EXPECT_EQ(scan->getFileName(), wide(path("copies/a.qvs")));
  // Relative to the folder of Site.qvp, the project path set above: the copy in its subfolder
  // copies becomes copies/a.qvs.
  EXPECT_EQ(scan->getRelativePath(), L"copies/a.qvs");
  EXPECT_EQ(repository_.impl().laserShots[0]->getFilePath().str(), wide(path("copies/a.qvs")));

  // By folder: a scan without a file of its name there keeps its file.
  fs::create_directories(path("other"));
  repository_.relocateScanFiles(&state_, wide(path("other")));
  EXPECT_EQ(scan->getFileName(), wide(path("copies/a.qvs")));
  fs::copy_file(path("a.qvs"), path("other/a.qvs"));
  // The same call as before now finds a.qvs in the folder, so the scan moves from copies/a.qvs to
  // other/a.qvs.
  repository_.relocateScanFiles(&state_, wide(path("other")));
  EXPECT_EQ(scan->getFileName(), wide(path("other/a.qvs")));
  EXPECT_EQ(scan->getRelativePath(), L"other/a.qvs");
}

}  // namespace
}  // namespace statetest
