// The queries and edits of an open project: the edge cases of scans by index
// and identifier, names, the memory limit, temporary filters, the survey
// transform, colour maps and the copy of the scan files into the Support
// folder; then every saved edit through save and reopen, and the same edits
// refused by a read-only handle.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "platform/common/QvSystem.h"
#include "platform/common/QvUnitService.h"
#include "ProjectEditsTestSupport.h"
#include "QvProjectConnector.h"
#include "QvStructuredScan.h"

namespace handletest {
namespace {

using Korveth::Nexmora::Foundation::QvSystem;
using Korveth::Nexmora::Foundation::QvUnitService;

class QvProjectEditsTest : public ProjectEditsFixture {};

// Width and height of a PNG as Pillow reads them ("W H"), or the error.
std::string pngSize(const fs::path& png) {
  const auto r =
      qvtest::runCommand("/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                         "im.verify(); print(*Image.open(sys.argv[1]).size)\" '" +
                         png.string() + "' 2>&1");
  std::string out = r.output;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST_F(QvProjectEditsTest, QueriesAndEditsAtTheirEdges) {
  QvSharedPtr<QvProject> project = open(qvp_);
  ASSERT_TRUE(project);

  // Scans by index and identifier.
  ASSERT_EQ(project->getNumberOfScans(), 3);
  EXPECT_FALSE(project->getScanAt(-1));
  EXPECT_FALSE(project->getScanAt(project->getNumberOfScans()));
  EXPECT_FALSE(project->getScanById(QvString(L"{00000000-0000-4000-8000-000000000000}")));
  EXPECT_EQ(project->getIndexOfScan(QvString(project->getScanAt(1)->getScanId())), 1);
  EXPECT_EQ(project->getNumberOfPoints(), 120u);
  EXPECT_EQ(project->getNumberOfStructuredScans(), 1);
  EXPECT_TRUE(project->getMissingScans().isEmpty());

  // Names: the package's base name; "Untitled" for a state without file.
  EXPECT_EQ(project->getProjectName().str(), L"Site");
  {
    QvSharedPtr<QvProjectData> bare(new QvProjectData());
    QvSharedPtr<QvDataRepository> none;
    QvSharedPtr<QvProject> untitled = QvProjectConnector::createQvProjectInstance(bare, none);
    ASSERT_TRUE(untitled);
    EXPECT_EQ(untitled->getProjectName().str(), L"Untitled");
  }

  // The memory limit stays between 128 MB and the memory less 2048 MB.
  project->setSystemMemoryLimitInMB(10);
  EXPECT_EQ(project->getSystemMemoryLimitInMB(), 128u);
  QvSystem::setTotalMemoryOverrideInMB(16384);
  project->setSystemMemoryLimitInMB(20000);
  EXPECT_EQ(project->getSystemMemoryLimitInMB(), 14336u);
  QvSystem::setTotalMemoryOverrideInMB(1024);  // less than the reserve
  project->setSystemMemoryLimitInMB(20000);
  EXPECT_EQ(project->getSystemMemoryLimitInMB(), 128u);
  QvSystem::setTotalMemoryOverrideInMB(0);
  // Nothing so far is saved: the project is still clean.
  EXPECT_FALSE(project->getImpl()->state()->getIsProjectDirty());

  // Iterators: plain ones honour the read-only setting, density ones (in
  // millimetres) sample and only read.
  {
    QvPointIteratorSettings settings;
    settings.setIsReadOnly(false);
    QvSharedPtr<IQvPointIterator> plain = project->createPointIterator(settings);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->isReadOnly());
    uint64_t n = 0;
    for (; !plain->atEnd(); plain->moveToNextPoint()) ++n;
    EXPECT_EQ(n, 120u);
    settings.setDensity(2000.0);  // 2 m cells
    QvSharedPtr<IQvPointBatchIterator> sampled = project->createPointBatchIterator(settings);
    ASSERT_TRUE(sampled);
    EXPECT_TRUE(sampled->isReadOnly());
    uint64_t kept = 0;
    for (; !sampled->atEnd(); sampled->moveToNextPoint()) kept += sampled->getPoint().getSize();
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, 120u);
    settings.setDensity(-1.0);
    QvSharedPtr<QvProject> readOnly = open(qvp_, QV_FILE_ACCESS_READ_ONLY);
    ASSERT_TRUE(readOnly);
    EXPECT_TRUE(readOnly->createPointIterator(settings)->isReadOnly());
  }

  // Temporary filters: the nil identifier, and a filter back in its frame.
  EXPECT_EQ(project->removeTemporarySpatialFilter(QvUUID::nil()), QV_WRONG_FILE_TYPE);
  EXPECT_TRUE(project->addTemporarySpatialFilter(QvSharedPtr<QvSpatialFilter>()).isNil());
  project->getImpl()->state()->setGeoReference({1000.0, 2000.0, 30.0});
  const QvUUID filterId = project->addTemporarySpatialFilter(
      QvSharedPtr<QvSpatialFilter>(new QvBoxFilter(P3{1001, 2002, 33}, P3{1005, 2006, 37})));
  ASSERT_FALSE(filterId.isNil());
  const auto& stored = engineOf(*project)->getSpatialFilters().at(filterId);
  EXPECT_TRUE(stored->contains({3, 4, 5}));  // the engine holds it without the geo reference
  QvBuffer<QvSharedPtr<QvSpatialFilter>> filters;
  const QvBuffer<QvUUID> ids = project->getTemporarySpatialFilters(filters);
  ASSERT_EQ(ids.size(), 1u);
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(ids[0], filterId);
  const auto* back = dynamic_cast<const QvBoxFilter*>(filters[0].get());
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->contains({1003, 2004, 35}));
  EXPECT_FALSE(back->contains({3, 4, 5}));
  EXPECT_NEAR(back->getBoxTransform().getTranslation().x, 1003.0, 1e-9);
  EXPECT_EQ(project->removeTemporarySpatialFilter(filterId), QV_SUCCESS);
  EXPECT_NE(project->removeTemporarySpatialFilter(filterId), QV_SUCCESS);
}

TEST_F(QvProjectEditsTest, TheSurveyTransformNeedsALaserShotAndMovesEveryShotsScan) {
  // Only unstructured shots: refused.
  const fs::path plain = path("Plain.qvp");
  std::vector<ScanSpec> unstructured = specs_;
  for (ScanSpec& s : unstructured) s.shotKind = 1;
  ASSERT_TRUE(buildPackage(plain, unstructured));
  QvSharedPtr<QvProject> project = open(plain);
  ASSERT_TRUE(project);
  const QvTransform shift = QvTransform(QvRotationMatrix::identity(), P3{5, -3, 2});
  EXPECT_FALSE(project->setProjectToSurveyPointsTransform(shift));
  QvTransform kept;
  ASSERT_TRUE(project->getProjectToSurveyPointsTransform(kept));
  EXPECT_TRUE(kept.isIdentity(1e-12));
  EXPECT_FALSE(project->getImpl()->state()->getIsProjectDirty());

  // With a laser shot: stored, and every shot's scan moved by it.
  QvSharedPtr<QvProject> laser = open(qvp_);
  ASSERT_TRUE(laser);
  ASSERT_TRUE(laser->setProjectToSurveyPointsTransform(shift));
  ASSERT_TRUE(laser->getProjectToSurveyPointsTransform(kept));
  EXPECT_TRUE(kept.isEqualTo(shift, 1e-12));
  for (const auto* scan : engineOf(*laser)->getAllScans()) {
    const P3 t = scan->getScanToWorldTransform().getTranslation();
    EXPECT_NEAR(t.x, 5, 1e-9);
    EXPECT_NEAR(t.y, -3, 1e-9);
    EXPECT_NEAR(t.z, 2, 1e-9);
  }
  EXPECT_TRUE(laser->getImpl()->state()->getIsProjectDirty());
}

TEST_F(QvProjectEditsTest, ColourMapsTakeTheirSizeFromTheAreaAndTheTwoBounds) {
  QvSharedPtr<QvProject> project = open(qvp_);
  ASSERT_TRUE(project);
  const QvBox tenByFive(P3{0, 0, 0}, P3{10, 5, 6});
  struct Case {
    const char* name;
    QvBox box;
    uint64_t a, b;
    QvCode code;
    const char* size;  // null: no file
  };
  const Case cases[] = {
      {"within", tenByFive, 1000, 50, QV_SUCCESS, "1000 500"},
      {"scaled", tenByFive, 400, 300, QV_SUCCESS, "300 150"},
      {"tall", QvBox(P3{0, 0, 0}, P3{5, 10, 6}), 1000, 50, QV_SUCCESS, "500 1000"},
      {"zero bounds", tenByFive, 0, 0, QV_SUCCESS, "1 1"},
      {"project box", QvBox(), 1450, 1450, QV_SUCCESS, nullptr},
      {"no extent along y", QvBox(P3{0, 2, 0}, P3{10, 2, 6}), 1000, 1000, QV_FAILURE, nullptr},
      {"no extent along x", QvBox(P3{3, 0, 0}, P3{3, 5, 6}), 1000, 1000, QV_FAILURE, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path base = path(std::string("map-") + c.name);
    const fs::path png = base.string() + ".png";
    EXPECT_EQ(project->createMap(QvString(base.wstring()), c.box, c.a, c.b), c.code);
    if (c.code != QV_SUCCESS) {
      EXPECT_FALSE(fs::exists(png));
    } else if (c.size != nullptr) {
      EXPECT_EQ(pngSize(png), c.size);
    } else {
      // The project's box: 29 x 3 units at 0.02 gives 1450 x 150.
      EXPECT_EQ(pngSize(png), "1450 150");
    }
  }
  // The map shows the points: some pixels are opaque, the cells without a
  // point transparent.
  const auto r = qvtest::runCommand("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                    "a = Image.open(sys.argv[1]).getchannel('A'); lo, hi = a.getextrema(); "
                                    "print(lo, hi)\" '" +
                                    path("map-within.png").string() + "'");
  EXPECT_EQ(r.output, "0 255\n");
  // A handle without state makes no map.
  QvSharedPtr<QvProjectData> bare(new QvProjectData());
  QvSharedPtr<QvDataRepository> none;
  EXPECT_EQ(QvProjectConnector::createQvProjectInstance(bare, none)
                ->createMap(QvString(path("bare").wstring()), QvBox(), 100, 100),
            QV_FAILURE);
}

TEST_F(QvProjectEditsTest, CopyingScansStopsAtAMissingFileWithoutSaving) {
  QvSharedPtr<QvProject> project = open(qvp_);
  ASSERT_TRUE(project);
  const std::string before = bytesOf(qvp_);
  fs::remove(specs_[1].file);
  EXPECT_EQ(project->copyScansToProjectFolder(), QV_FILE_NOT_FOUND);
  EXPECT_TRUE(fs::exists(supportOf(qvp_) / "scan0.qvs"));
  EXPECT_FALSE(fs::exists(supportOf(qvp_) / "scan2.qvs"));
  EXPECT_EQ(bytesOf(qvp_), before);
  EXPECT_FALSE(fs::exists(backupOf(qvp_, 1)));
}

// The copy into a Support folder this user cannot write: 1008, nothing
// copied, nothing saved. 0 when that held, else the step that failed.
int copyIntoReadOnlySupport(const fs::path& qvp, const fs::path& scan0) {
  QvCode code = QV_FAILURE;
  QvSharedPtr<QvProject> project = QvProject::loadFromFile(QvString(qvp.wstring()), 1, 1, code);
  if (!project) return 2;
  const std::string before = bytesOf(qvp);
  if (project->copyScansToProjectFolder() != QV_READ_ONLY_TARGET) return 3;
  if (bytesOf(qvp) != before || fs::exists(supportOf(qvp) / scan0.filename())) return 4;
  return fs::path(project->getScanAt(0)->getFilePath().str()) == scan0 ? 0 : 5;
}

TEST_F(QvProjectEditsTest, CopyingScansIntoASupportFolderThatCannotBeWrittenIsRefused) {
  fs::create_directories(supportOf(qvp_));
  fs::permissions(supportOf(qvp_), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  if (::geteuid() != 0) {
    EXPECT_EQ(copyIntoReadOnlySupport(qvp_, specs_[0].file), 0);
    fs::permissions(supportOf(qvp_), fs::perms::owner_all);
    return;
  }
  // Root writes every folder: the copy runs in a child that drops to an
  // unprivileged user, on files that user may read and write.
  fs::create_directories(path("tmp-unprivileged"));
  for (const fs::path& p : {dir_.path(), path("tmp-unprivileged")}) fs::permissions(p, fs::perms::all);
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    if (entry.is_regular_file()) fs::permissions(entry.path(), fs::perms::all);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    ::setenv("TMPDIR", path("tmp-unprivileged").c_str(), 1);
    ::_exit(copyIntoReadOnlySupport(qvp_, specs_[0].file));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: cannot drop privileges, 2: no load, 3: not refused, 4: files changed";
  fs::permissions(supportOf(qvp_), fs::perms::owner_all);
}

TEST_F(QvProjectEditsTest, ScansOfOneFileNameGetACopyEachAndAStaleFileStays) {
  // Two scans named a.qvs in two folders, with different points; a third
  // file of that name already lies in the Support folder.
  fs::create_directories(path("one"));
  fs::create_directories(path("two"));
  const std::vector<ScanSpec> scans{{path("one/a.qvs"), scanUuid(11), 1}, {path("two/a.qvs"), scanUuid(12), 1}};
  ASSERT_TRUE(writeScan(scans[0].file, {{0, 0, 0}, {1, 1, 1}}, scans[0].id));
  ASSERT_TRUE(writeScan(scans[1].file, {{5, 5, 5}, {6, 6, 6}, {7, 7, 7}}, scans[1].id));
  const fs::path qvp = path("Twins.qvp");
  ASSERT_TRUE(buildPackage(qvp, scans));
  fs::create_directories(supportOf(qvp));
  std::ofstream(supportOf(qvp) / "a (2).qvc") << "not this scan's cache";
  ASSERT_TRUE(writeScan(supportOf(qvp) / "a.qvs", {{9, 9, 9}}, scanUuid(13)));
  const std::string stale = bytesOf(supportOf(qvp) / "a.qvs");

  {
    QvSharedPtr<QvProject> project = open(qvp);
    ASSERT_TRUE(project);
    EXPECT_EQ(project->copyScansToProjectFolder(), QV_SUCCESS);
  }
  // Neither scan took the stale file or the stray cache; each has its own copy.
  EXPECT_EQ(bytesOf(supportOf(qvp) / "a.qvs"), stale);
  EXPECT_EQ(bytesOf(supportOf(qvp) / "a (3).qvs"), bytesOf(scans[0].file));
  EXPECT_EQ(bytesOf(supportOf(qvp) / "a (4).qvs"), bytesOf(scans[1].file));
  QvSharedPtr<QvProject> reopened = open(qvp);
  ASSERT_TRUE(reopened);
  ASSERT_EQ(reopened->getNumberOfScans(), 2);
  EXPECT_EQ(fs::path(reopened->getScanAt(0)->getFilePath().str()), supportOf(qvp) / "a (3).qvs");
  EXPECT_EQ(fs::path(reopened->getScanAt(1)->getFilePath().str()), supportOf(qvp) / "a (4).qvs");
  EXPECT_EQ(reopened->getScanAt(0)->getNumberOfPoints(), 2u);
  EXPECT_EQ(reopened->getScanAt(1)->getNumberOfPoints(), 3u);
  // A second copy finds every scan in place and copies nothing more.
  const auto contents = folderContents(supportOf(qvp));
  EXPECT_EQ(reopened->copyScansToProjectFolder(), QV_SUCCESS);
  size_t scanFiles = 0;
  for (const auto& entry : fs::directory_iterator(supportOf(qvp))) scanFiles += entry.path().extension() == ".qvs";
  EXPECT_EQ(scanFiles, 3u);
}

// ---- saved edits ----

struct Edit {
  const char* name;
  // Applies the edit; its result as the operation reports it (true when it
  // reported success).
  std::function<bool(QvProject&)> apply;
  // Checks the reopened project.
  std::function<void(QvProject&)> check;
};

class QvProjectSavedEditsTest : public ProjectEditsFixture {
 protected:
  void SetUp() override {
    ProjectEditsFixture::SetUp();
    // The base package holds one clip, so that removing clips changes it.
    QvSharedPtr<QvProject> project = open(qvp_);
    ASSERT_TRUE(project);
    ASSERT_FALSE(project->addClip(lowerHalf(project->getBoundingBox()), false).isNil());
    ASSERT_EQ(project->save(), QV_SUCCESS);
    fs::remove_all(supportOf(qvp_));
    base_ = bytesOf(qvp_);
  }
  std::string base_;
};

std::vector<Edit> savedEdits(const std::vector<ScanSpec>& specs) {
  const QvTransform ucs(QvRotationMatrix::identity(), P3{100, 200, 300});
  const QvTransform survey(QvRotationMatrix::identity(), P3{1, 2, 3});
  const fs::path removedFile = specs[2].file;
  return {
      {"setUCSTransform", [=](QvProject& p) { return p.setUCSTransform(ucs); },
       [=](QvProject& p) {
         QvTransform t;
         ASSERT_TRUE(p.getUCSTransform(t));
         EXPECT_TRUE(t.isEqualTo(ucs, 1e-9));
       }},
      {"setUnitType",
       [](QvProject& p) { return p.setUnitType(Korveth::Nexmora::Foundation::QV_UNIT_FOOT) == QV_SUCCESS; },
       [](QvProject& p) { EXPECT_EQ(p.getUnitType(), Korveth::Nexmora::Foundation::QV_UNIT_FOOT); }},
      {"setCoordinateSystem", [](QvProject& p) { return p.setCoordinateSystem(QvString(L"EPSG:32633")) == QV_SUCCESS; },
       [](QvProject& p) {
         QvString system;
         ASSERT_TRUE(p.getCoordinateSystem(system));
         EXPECT_EQ(system.str(), L"EPSG:32633");
       }},
      // The document keeps the transform, but a load computes it anew from
      // the survey targets: what stays is where the scans were moved.
      {"setProjectToSurveyPointsTransform", [=](QvProject& p) { return p.setProjectToSurveyPointsTransform(survey); },
       [=](QvProject& p) {
         for (const auto* scan : engineOf(p)->getAllScans()) {
           const P3 t = scan->getScanToWorldTransform().getTranslation();
           EXPECT_NEAR(t.x, 1, 1e-9);
           EXPECT_NEAR(t.y, 2, 1e-9);
           EXPECT_NEAR(t.z, 3, 1e-9);
         }
       }},
      {"removeScan", [](QvProject& p) { return p.removeScan(p.getScanAt(2)->getScanId()) == QV_SUCCESS; },
       [=](QvProject& p) {
         ASSERT_EQ(p.getNumberOfScans(), 2);
         for (int i = 0; i < 2; ++i) EXPECT_NE(fs::path(p.getScanAt(i)->getFilePath().str()), removedFile);
       }},
      {"addClip", [](QvProject& p) { return !p.addClip(lowerHalf(p.getBoundingBox()), true).isNil(); },
       [](QvProject& p) { EXPECT_EQ(clipsOf(p)->getClipNodeCount(), 2u); }},
      {"removeLastClip", [](QvProject& p) { return p.removeLastClip() == QV_SUCCESS; },
       [](QvProject& p) { EXPECT_EQ(clipsOf(p)->getClipNodeCount(), 0u); }},
      {"clearUserEdits",
       [](QvProject& p) {
         p.clearUserEdits();
         return clipsOf(p)->getClipNodeCount() == 0;
       },
       [](QvProject& p) { EXPECT_EQ(clipsOf(p)->getClipNodeCount(), 0u); }},
      {"copyScansToProjectFolder", [](QvProject& p) { return p.copyScansToProjectFolder() == QV_SUCCESS; },
       [](QvProject& p) {
         for (int i = 0; i < p.getNumberOfScans(); ++i)
           EXPECT_EQ(fs::path(p.getScanAt(i)->getFilePath().str()).parent_path().filename().string(), "Site Support");
       }},
  };
}

TEST_F(QvProjectSavedEditsTest, EachEditIsSavedBackedUpAndReopened) {
  for (const Edit& edit : savedEdits(specs_)) {
    SCOPED_TRACE(edit.name);
    fs::remove_all(supportOf(qvp_));
    std::ofstream(qvp_, std::ios::binary | std::ios::trunc) << base_;
    QvUnitService::setUnitType(Korveth::Nexmora::Foundation::QV_UNIT_METER);
    {
      QvSharedPtr<QvProject> project = open(qvp_);
      ASSERT_TRUE(project);
      ASSERT_TRUE(edit.apply(*project));
      EXPECT_EQ(project->save(), QV_SUCCESS);
    }
    EXPECT_EQ(bytesOf(backupOf(qvp_, 1)), base_);
    EXPECT_NE(bytesOf(qvp_), base_);
    QvUnitService::setUnitType(Korveth::Nexmora::Foundation::QV_UNIT_METER);
    QvSharedPtr<QvProject> reopened = open(qvp_);
    ASSERT_TRUE(reopened);
    edit.check(*reopened);
  }
  QvUnitService::setUnitType(Korveth::Nexmora::Foundation::QV_UNIT_METER);
}

TEST_F(QvProjectSavedEditsTest, AReadOnlyHandleRefusesEveryEditAndChangesNoFile) {
  fs::remove_all(supportOf(qvp_));
  const auto before = folderContents(dir_.path());
  QvSharedPtr<QvProject> project = open(qvp_, QV_FILE_ACCESS_READ_ONLY);
  ASSERT_TRUE(project);
  const size_t clips = clipsOf(*project)->getClipNodeCount();
  for (const Edit& edit : savedEdits(specs_)) {
    SCOPED_TRACE(edit.name);
    EXPECT_FALSE(edit.apply(*project));
    EXPECT_EQ(project->save(), QV_READ_ONLY_TARGET);
  }
  EXPECT_EQ(clipsOf(*project)->getClipNodeCount(), clips);
  EXPECT_EQ(project->getNumberOfScans(), 3);
  EXPECT_EQ(project->removeClip(QvUUID::nil()), QV_READ_ONLY_TARGET);
  EXPECT_EQ(project->removeAllClips(), QV_READ_ONLY_TARGET);
  EXPECT_EQ(project->deletePointsFromStructuredScan(false, {0, 0, 0, 255}, nullptr), QV_READ_ONLY_TARGET);
  EXPECT_FALSE(project->permanentlyDeletePoints());
  EXPECT_EQ(QvUnitService::getUnitType(), Korveth::Nexmora::Foundation::QV_UNIT_METER);
  EXPECT_EQ(folderContents(dir_.path()), before);
}

TEST_F(QvProjectSavedEditsTest, AUcsWithinTheToleranceLeavesTheProjectClean) {
  QvSharedPtr<QvProject> project = open(qvp_);
  ASSERT_TRUE(project);
  QvTransform current;
  ASSERT_TRUE(project->getUCSTransform(current));
  auto entries = current.toRowMajor();
  for (double& e : entries) e += 4e-6;
  EXPECT_TRUE(project->setUCSTransform(QvTransform::fromRowMajor(entries)));
  EXPECT_FALSE(project->getImpl()->state()->getIsProjectDirty());
  EXPECT_EQ(project->save(), QV_SUCCESS);
  EXPECT_EQ(bytesOf(qvp_), base_);
  EXPECT_FALSE(fs::exists(backupOf(qvp_, 1)));
}

}  // namespace
}  // namespace handletest

namespace handletest {
namespace {

TEST_F(QvProjectEditsTest, RemovingAStructuredScanTakesItsShotAndLeavesKeptHandlesSafe) {
  // scan0 has a laser shot; written as a structured scan with a raster cache
  // beside it, it is a structured scan.
  std::vector<P3> points;
  for (int k = 0; k < 40; ++k) points.push_back({double(k % 10), double(k / 10), double(k % 7)});
  ASSERT_TRUE(writeStructuredScan(specs_[0].file, points, specs_[0].id));
  std::ofstream(path("scan0.qvc")) << "raster cache";
  ASSERT_TRUE(buildPackage(qvp_, specs_));
  QvSharedPtr<QvProject> project = open(qvp_);
  ASSERT_TRUE(project);
  QvSharedPtr<QvScan> structured = project->getScanAt(0);
  QvSharedPtr<QvScan> plain = project->getScanAt(1);
  ASSERT_TRUE(structured->getStructuredScan());
  const auto& repository = project->getImpl()->repository->impl();
  ASSERT_EQ(repository.laserShots.size(), 1u);
  ASSERT_EQ(repository.unstructuredShots.size(), 2u);

  EXPECT_EQ(project->removeScan(QvString(L"no such scan")), QV_FAILURE);
  EXPECT_FALSE(project->getImpl()->state()->getIsProjectDirty());

  const QvString structuredId = structured->getScanId();
  EXPECT_EQ(project->removeScan(structuredId), QV_SUCCESS);
  EXPECT_TRUE(repository.laserShots.empty());
  EXPECT_EQ(project->getNumberOfStructuredScans(), 0);
  // The shot of an unstructured scan stays in the repository.
  const QvString plainId = plain->getScanId();
  EXPECT_EQ(project->removeScan(plainId), QV_SUCCESS);
  EXPECT_EQ(repository.unstructuredShots.size(), 2u);

  ASSERT_EQ(project->getNumberOfScans(), 1);
  EXPECT_EQ(project->getNumberOfPoints(), 40u);
  // The handles the host kept answer as handles without a scan.
  EXPECT_EQ(structured->getNumberOfPoints(), 0u);
  EXPECT_TRUE(structured->getScanId().isEmpty());
  EXPECT_EQ(plain->getNumberOfPoints(), 0u);
  EXPECT_EQ(project->getIndexOfScan(plainId), -1);
  EXPECT_TRUE(project->getImpl()->state()->getIsProjectDirty());
}

TEST_F(QvProjectEditsTest, DeletingFromStructuredScansNeedsAStateAndRunsOverTheShots) {
  // Only unstructured shots: no job has a range image to edit.
  std::vector<ScanSpec> unstructured = specs_;
  for (ScanSpec& s : unstructured) s.shotKind = 1;
  ASSERT_TRUE(buildPackage(path("Plain.qvp"), unstructured));
  QvSharedPtr<QvProject> plain = open(path("Plain.qvp"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->deletePointsFromStructuredScan(false, {0, 0, 0, 255}, nullptr), QV_SUCCESS);
  // A laser shot without a raster cache cannot be edited.
  QvSharedPtr<QvProject> project = open(qvp_);
  ASSERT_TRUE(project);
  EXPECT_EQ(project->deletePointsFromStructuredScan(false, {0, 0, 0, 255}, nullptr), QV_FAILURE);
  QvSharedPtr<QvProjectData> bare(new QvProjectData());
  QvSharedPtr<QvDataRepository> none;
  QvSharedPtr<QvProject> connected = QvProjectConnector::createQvProjectInstance(bare, none);
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->deletePointsFromStructuredScan(false, {0, 0, 0, 255}, nullptr), QV_READ_ONLY_TARGET);
}

}  // namespace
}  // namespace handletest
