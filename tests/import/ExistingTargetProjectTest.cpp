// An import into an existing project: the target is built and saved by the
// library's own writers (scan files by the converter, raster caches by the
// cache writer, the document by the project state and the repository), then
// taken over by the importer's shared state. Each structured shot is decided
// by the files it still has; groups are gathered under one top-level group;
// targets the reader cannot fully understand are refused untouched; shots
// whose files are offline survive the save.
#include "import/ExistingTargetProject.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "annotations/QvProjectInfoMgr.h"
#include "import/DataRepoView.h"
#include "import/ImporterProjectState.h"
#include "import/IntermediateShotFiles.h"
#include "ImportPipelineSupport.h"
#include "platform/common/QvRotationMatrix.h"
#include "platform/data/QvLaserGroup.h"
#include "platform/data/QvShot.h"
#include "project/QvDataRepository.h"
#include "structured/RasterTestSupport.h"

namespace {

using namespace pipetest;
using Data::QvDataRepository;
using Data::QvLaserGroup;
using Data::QvLaserShot;
using Foundation::QvFileSystem;
using Foundation::QvTransform;
using Foundation::QvUUID;

std::string readBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One structured shot of a target. Every shot is written with its scan file
// (.qvs), its raster cache (.qvc) and its raw file (.pts) in `folder`; the
// flags say which of them are still there when the import comes.
struct ShotSpec {
  std::string name;
  bool scanFile = true;
  bool raster = true;
  bool raw = true;
  int group = -1;  // the index of its top-level group, -1 for none
  std::string folder = "scans";
  bool damagedRaster = false;  // a raster cache whose content does not decode
  std::string rawName{};
  bool withEngineId =
      true;  // false: the shot names no engine scan       // the raw file's base name when it is not the shot's
};

class ExistingTargetTest : public PipelineTest {
 protected:
  fs::path folder(const std::string& name) const { return dir_.path() / name; }
  fs::path scanFile(const ShotSpec& s) const { return folder(s.folder) / (s.name + ".qvs"); }
  fs::path raster(const ShotSpec& s) const { return folder(s.folder) / (s.name + ".qvc"); }
  fs::path raw(const ShotSpec& s) const {
    return folder(s.folder) / "raw" / ((s.rawName.empty() ? s.name : s.rawName) + ".pts");
  }

  static QvTransform placement(double x) {
    return QvTransform(Foundation::QvRotationMatrix({0.1, 0.2, 0.3}, {1.0, 1.0, 1.0}), {x, 2.0, 3.0});
  }

  // Writes and saves the target with `groups` top-level groups, then takes
  // away the files the specs say are gone.
  void writeTarget(const std::vector<ShotSpec>& shots, int groups = 0) {
    QvProjectData state;
    QvDataRepository repository;
    std::vector<QvLaserGroup*> tops;
    for (int g = 0; g < groups; ++g)
      tops.push_back(new QvLaserGroup(QvUUID(), QvString(L"Group " + std::to_wstring(g))));
    double x = 0;
    for (const ShotSpec& s : shots) {
      fs::create_directories(raw(s).parent_path());
      ASSERT_TRUE(fs::exists(makeScanFile(folder(s.folder), s.name, 300)));
      ASSERT_EQ(rastertest::writeCache(raster(s), rastertest::makePlanes(40, 60)), Foundation::QV_SUCCESS);
      writePoints(raw(s), 200);
      QvCode code = Foundation::QV_FAILURE;
      const Engine::VoxelTreeRunTime* scan = state.addScanFile(wide(scanFile(s)), code, true);
      ASSERT_NE(scan, nullptr) << s.name;
      auto* shot = new QvLaserShot(QvUUID(), QvString(s.withEngineId ? scan->getId() : std::wstring()),
                                   QvString(wide(raster(s))), QvString(QvString(s.name.c_str()).str()));
      shot->setRawFilePath(QvString(wide(raw(s))));
      shot->setOriginalTransform(placement(x += 10));
      ids_[s.name] = shot->getShotId();
      repository.impl().addShot(shot, 0);
      if (s.group >= 0) tops[size_t(s.group)]->addShot(shot->getShotId(), shot->getShotName());
    }
    for (QvLaserGroup* g : tops) repository.impl().addGroup(g);

    Data::QvProjectInfoMgr snapshot(&state, wide(projectPath()));
    repository.impl().projectPath = QvString(wide(projectPath()));
    Data::ProjectPackage* package = Data::makeProjectPackage(wide(projectPath()));
    state.setIsProjectDirty(true);
    ASSERT_TRUE(repository.saveProjectFiles(package, snapshot, QvString()));
    Data::closeProjectPackage(*package);
    Data::deleteProjectPackage(package);

    for (const ShotSpec& s : shots) {
      if (!s.scanFile) fs::remove(scanFile(s));
      if (!s.raster) fs::remove(raster(s));
      if (s.damagedRaster) std::ofstream(raster(s), std::ios::binary) << std::string(4096, '\x5a');
      if (!s.raw) fs::remove(raw(s));
    }
  }

  // Moves the shot's files to a folder of their own (a drive that went
  // offline), answered; plugBackIn puts them back.
  fs::path unplug(const ShotSpec& s) const {
    const fs::path away = dir_.path() / "unplugged";
    fs::create_directories(away);
    for (const fs::path& f : {scanFile(s), raster(s), raw(s)}) fs::rename(f, away / f.filename());
    return away;
  }
  void plugBackIn(const ShotSpec& s, const fs::path& away) const {
    for (const fs::path& f : {scanFile(s), raster(s), raw(s)}) fs::rename(away / f.filename(), f);
  }

  // A fresh shared state set up for the target, as the importer makes it.
  QvCode takeOver() {
    fs::create_directories(dir_.path() / "work");
    state_ = std::make_unique<ImporterProjectState>();
    EXPECT_TRUE(state_->getImportService().setProjectPaths(wide(projectPath()), wide(dir_.path() / "work")));
    return takeOverExistingProject(*state_, wide(projectPath()));
  }

  PellmarkCloudProject& cloud() { return *state_->getContainer().getCloudProject(); }
  QvDataRepository& repository() { return *state_->getRepository(); }

  const ConversionJob* job(const std::string& name) {
    for (const ConversionJobHandle& j : cloud().getAllJobs())
      if (j->scanName == QvString(name.c_str()).str()) return j.get();
    return nullptr;
  }
  bool isConverterJob(const ConversionJob* j) {
    const auto& list = cloud().getConvertJobs();
    return std::find(list.begin(), list.end(), j) != list.end();
  }
  bool hasTransform(const std::string& name) {
    return state_->getContainer().getScanTransforms().count(QvString(name.c_str()).toLower().str()) != 0;
  }
  size_t sideFileCount(const ShotSpec& s) const {
    const IntermediateShotFileNames names = intermediateShotFileNames(wide(raster(s)));
    size_t n = 0;
    for (const std::wstring& f : {names.record, names.marker, names.thumbnail, names.preview})
      n += fs::exists(fs::path(f)) ? 1 : 0;
    return n;
  }
  std::vector<std::wstring> topLevelGroupNames() {
    std::vector<std::wstring> names;
    const auto view = buildRepositoryView(repository());
    for (const auto& g : view->groups) names.push_back(g->name.str());
    return names;
  }
  size_t engineScanCount() { return state_->getProjectState().getPointCloudProject()->getAllScans().size(); }

  std::map<std::string, QvUUID> ids_;
  std::unique_ptr<ImporterProjectState> state_;
};

TEST_F(ExistingTargetTest, EachStructuredShotIsDecidedByTheFilesItStillHas) {
  const ShotSpec kept{"Kept"};
  const ShotSpec cached{"Cached", false, true, true};
  // Its raw file has a name of its own: the record converts that file.
  const ShotSpec rawOnly{"RawOnly", false, false, true, -1, "scans", false, "capture-7"};
  const ShotSpec offline{"Offline", false, false, false};
  // In a group: its placement is the group's, not its original one.
  const ShotSpec damaged{"Damaged", false, true, true, 0, "scans", true};
  // Its engine scan is there, but the shot does not name it.
  ShotSpec unnamed{"Unnamed"};
  unnamed.withEngineId = false;
  writeTarget({kept, cached, rawOnly, offline, damaged, unnamed}, 1);
  ASSERT_EQ(takeOver(), Foundation::QV_SUCCESS);

  // Loaded: the one scan whose file is there is in the engine project, and
  // every shot is in the repository.
  EXPECT_EQ(engineScanNames(state_->getProjectState()), (std::vector<std::wstring>{L"Kept.qvs", L"Unnamed.qvs"}));
  for (const auto& [name, id] : ids_) EXPECT_TRUE(repository().impl().hasShot(id)) << name;

  // Its engine scan is loaded: nothing to do.
  EXPECT_EQ(job("Kept"), nullptr);
  EXPECT_FALSE(hasTransform("Kept"));
  EXPECT_EQ(sideFileCount(kept), 0u);

  // The raster cache is there: taken over as converted, with its side files
  // and its placement.
  const ConversionJob* c = job("Cached");
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(isConverterJob(c));
  EXPECT_EQ(c->needsConversion, 0);
  EXPECT_EQ(c->notInEngine, 1);
  EXPECT_EQ(c->sourcePath, wide(raw(cached)));
  EXPECT_EQ(c->sourceFolder, wide(raw(cached).parent_path()));
  EXPECT_GT(c->fileSize, 0u);
  EXPECT_EQ(sideFileCount(cached), 4u);
  EXPECT_EQ(fs::file_size(fs::path(intermediateShotFileNames(wide(raster(cached))).record)), kShotRecordSize);
  const auto& transforms = state_->getContainer().getScanTransforms();
  ASSERT_TRUE(hasTransform("Cached"));
  const ScanTransform& t = transforms.at(L"cached");
  const auto euler = placement(20).getRotation().toEulerAngle();
  const ScanTransform expected{1, 1, 1, euler.x, euler.y, euler.z, 20, 2, 3};
  for (size_t k = 0; k < 9; ++k) EXPECT_NEAR(t[k], expected[k], 1e-9) << k;

  // A raster cache that does not decode: taken over all the same, without
  // side files.
  const ConversionJob* d = job("Damaged");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->needsConversion, 0);
  EXPECT_EQ(sideFileCount(damaged), 0u);
  ASSERT_TRUE(hasTransform("Damaged"));
  const ScanTransform& g = transforms.at(L"damaged");
  for (size_t k = 3; k < 9; ++k) EXPECT_NEAR(g[k], 0.0, 1e-12) << k;

  // Only the raw file is left: converted again from it.
  const ConversionJob* r = job("RawOnly");
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(isConverterJob(r));
  EXPECT_EQ(r->needsConversion, 1);
  EXPECT_EQ(r->notInEngine, 1);
  EXPECT_EQ(r->sourcePath, wide(raw(rawOnly)));
  EXPECT_EQ(sideFileCount(rawOnly), 0u);

  // No file at all: kept as loaded, without a record.
  EXPECT_EQ(job("Offline"), nullptr);
  EXPECT_FALSE(hasTransform("Offline"));
  bool found = false;
  const auto shot = repository().findShotByName(QvString(L"Offline"), found);
  ASSERT_TRUE(found);
  EXPECT_EQ(shot->getShotId(), ids_["Offline"]);
  EXPECT_EQ(shot->getRawFilePath().str(), wide(raw(offline)));

  // Without an engine identifier a shot is never left as it is.
  const ConversionJob* u = job("Unnamed");
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->needsConversion, 0);
  EXPECT_EQ(u->notInEngine, 1);

  EXPECT_EQ(cloud().getAllJobs().size(), 4u);
  // The taken-over scans the engine lacks lie in one folder: the converter
  // reports them from there.
  EXPECT_EQ(cloud().getOutputFolder(), wide(folder("scans")));
  // The unpacked copy of the package is gone.
  EXPECT_TRUE(temporaryLeftovers().empty());
}

TEST_F(ExistingTargetTest, TopLevelGroupsAreGatheredOnlyWhenThereAreSeveral) {
  struct Case {
    int groups;
    std::vector<std::wstring> tops;
  };
  const std::vector<Case> cases = {
      {0, {}},
      {1, {L"Group 0"}},
      {3, {kCombinedGroupName}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.groups);
    fs::remove(projectPath());
    ids_.clear();
    std::vector<ShotSpec> shots;
    for (int g = 0; g < std::max(c.groups, 1); ++g)
      for (int k = 0; k < 2; ++k)
        shots.push_back({"S" + std::to_string(c.groups) + std::to_string(g) + std::to_string(k), true, true, true,
                         c.groups > 0 ? g : -1});
    writeTarget(shots, c.groups);
    ASSERT_EQ(takeOver(), Foundation::QV_SUCCESS);
    EXPECT_EQ(topLevelGroupNames(), c.tops);
    const auto view = buildRepositoryView(repository());
    if (c.groups == 3) {
      const QvLaserGroup* combined = repository().impl().getGroup(view->groups[0]->id);
      ASSERT_NE(combined, nullptr);
      ASSERT_EQ(combined->getChildCount(), 3u);
      for (size_t g = 0; g < 3; ++g)
        EXPECT_EQ(combined->getChildAt(g)->getName().str(), L"Group " + std::to_wstring(g));
    }
    // Every shot is listed once.
    std::map<QvUUID, int> listed;
    for (const RepoShotEntry& e : view->groupedShots) ++listed[e.id];
    for (const RepoShotEntry& e : view->ungroupedShots) ++listed[e.id];
    EXPECT_EQ(listed.size(), shots.size());
    for (const auto& [id, n] : listed) EXPECT_EQ(n, 1);
  }
}

TEST_F(ExistingTargetTest, NoTargetFileLoadsNothing) {
  ASSERT_EQ(takeOver(), Foundation::QV_SUCCESS);
  EXPECT_FALSE(fs::exists(projectPath()));
  EXPECT_EQ(engineScanCount(), 0u);
  EXPECT_TRUE(topLevelGroupNames().empty());
  EXPECT_TRUE(cloud().getAllJobs().empty());
}

TEST_F(ExistingTargetTest, TheOutputFolderFollowsTakenOverScansOnlyWhenTheyShareOne) {
  struct Case {
    std::string second;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{{"scans", "scans"}, {"elsewhere", ""}}) {
    SCOPED_TRACE(c.second);
    fs::remove(projectPath());
    writeTarget({{"A" + c.second, false, true, true}, {"B" + c.second, false, true, true, -1, c.second}});
    ASSERT_EQ(takeOver(), Foundation::QV_SUCCESS);
    EXPECT_EQ(cloud().getAllJobs().size(), 2u);
    EXPECT_EQ(cloud().getOutputFolder(),
              c.expected.empty() ? state_->getImportService().getSupportFolder() : wide(folder(c.expected)));
    // The project's own support folder stays the service's.
    EXPECT_EQ(state_->getImportService().getSupportFolder(), wide(supportFolder()));
  }
}

// A target the reader cannot fully read is refused before anything of it
// enters the state, and the file is left as it was.
TEST_F(ExistingTargetTest, TargetsThatCannotBeFullyReadAreRefusedUntouched) {
  const std::string script = std::string(R"(
import sys, zipfile, re
src, dst = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(src) as z, zipfile.ZipFile(dst, 'w', zipfile.ZIP_DEFLATED) as out:
    for info in z.infolist():
        data = z.read(info.filename)
        if info.filename.lower().endswith('.xml'):
            text = data.decode('utf-8')
            text, n = re.subn(r'MajorVersion="\d+"', 'MajorVersion="9"', text)
            assert n >= 1, 'no version attributes'
            data = text.encode('utf-8')
        out.writestr(info, data)
)");
  struct Case {
    std::string what;
    QvCode code;
  };
  const std::vector<Case> cases = {
      {"a document that needs a newer reader", Foundation::QV_PROJECT_NEEDS_NEWER_READER},
      {"one scan file of a newer version", Foundation::QV_NEWER_SCAN_VERSION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder("scans"));
    fs::remove(projectPath());
    writeTarget({{"One"}, {"Two"}});
    if (c.code == Foundation::QV_PROJECT_NEEDS_NEWER_READER) {
      const fs::path py = dir_.path() / "newer.py";
      std::ofstream(py) << script;
      const fs::path newer = dir_.path() / "newer.qvp";
      ASSERT_EQ(std::system(
                    ("/usr/bin/python3 '" + py.string() + "' '" + projectPath().string() + "' '" + newer.string() + "'")
                        .c_str()),
                0);
      fs::rename(newer, projectPath());
    } else {
      // The scan file's version field (offset 8) names a format after ours.
      std::fstream f(folder("scans") / "Two.qvs", std::ios::binary | std::ios::in | std::ios::out);
      const uint32_t version = 4;
      f.seekp(8);
      f.write(reinterpret_cast<const char*>(&version), 4);
    }
    const std::string before = readBytes(projectPath());
    EXPECT_EQ(takeOver(), c.code);
    EXPECT_EQ(readBytes(projectPath()), before);
    EXPECT_EQ(engineScanCount(), 0u);
    EXPECT_TRUE(repository().getAllShotIds().empty());
    EXPECT_TRUE(cloud().getAllJobs().empty());
    EXPECT_EQ(sideFileCount({"One"}), 0u);
    // The unpacked copy of the package is gone too.
    EXPECT_TRUE(temporaryLeftovers().empty());
  }
}

// A shot whose files are offline is saved back as it was, and once its files
// are back it is a scan of the project again.
TEST_F(ExistingTargetTest, AShotWhoseFilesAreOfflineSurvivesTheSave) {
  const ShotSpec offline{"Away"};
  writeTarget({{"Here"}, offline});
  const fs::path away = unplug(offline);

  ASSERT_EQ(takeOver(), Foundation::QV_SUCCESS);
  EXPECT_EQ(job("Away"), nullptr);
  {
    // The save of the shared state, as the end of an import makes it.
    Data::QvProjectInfoMgr snapshot(&state_->getProjectState(), wide(projectPath()));
    Data::ProjectPackage* package = Data::makeProjectPackage(wide(projectPath()));
    state_->getProjectState().setIsProjectDirty(true);
    ASSERT_TRUE(repository().saveProjectFiles(package, snapshot, QvString()));
    Data::closeProjectPackage(*package);
    Data::deleteProjectPackage(package);
  }

  plugBackIn(offline, away);
  ASSERT_EQ(takeOver(), Foundation::QV_SUCCESS);
  bool found = false;
  const auto shot = repository().findShotByName(QvString(L"Away"), found);
  ASSERT_TRUE(found);
  EXPECT_EQ(shot->getShotId(), ids_["Away"]);
  EXPECT_EQ(shot->getFilePath().str(), wide(raster(offline)));
  EXPECT_EQ(shot->getRawFilePath().str(), wide(raw(offline)));
  EXPECT_EQ(engineScanNames(state_->getProjectState()), (std::vector<std::wstring>{L"Away.qvs", L"Here.qvs"}));
  // Both are loaded as they are: nothing to take over.
  EXPECT_TRUE(cloud().getAllJobs().empty());
}

// A shot of the target whose files are offline keeps its name: a new input
// of that name is refused, since its scan would be taken for the old shot.
TEST_F(ExistingTargetTest, AnInputNamedLikeAShotOfTheTargetIsRefused) {
  const ShotSpec offline{"Away"};
  writeTarget({{"Here"}, offline});
  const fs::path away = unplug(offline);
  ASSERT_EQ(takeOver(), Foundation::QV_SUCCESS);
  bool found = false;
  ASSERT_TRUE(repository().findShotByName(QvString(L"Away"), found) && found);
  // No scan of the engine project bears the name: only the shot does.
  const std::vector<std::wstring> engine = engineScanNames(state_->getProjectState());
  EXPECT_EQ(std::count(engine.begin(), engine.end(), L"Away.qvs"), 0);

  writePoints(in() / "AWAY.pts", 50);
  writePoints(in() / "New.pts", 50);
  ImportService::ImportStatusTable statuses;
  ImportServiceImpl& service = state_->getImportService();
  EXPECT_EQ(service.prepareImportJob({wide(in() / "AWAY.pts"), wide(in() / "New.pts")}, statuses),
            Foundation::QV_SUCCESS);
  EXPECT_EQ(statuses, (ImportService::ImportStatusTable{{L"AWAY", Foundation::QV_NAME_CONFLICT},
                                                        {L"New", Foundation::QV_SUCCESS}}));
  EXPECT_EQ(service.getJobFiles(), std::vector<std::wstring>{wide(in() / "New.pts")});
}

// The records go through the service's run with the library's converter: a
// shot with only its raw file left is converted again into the project.
TEST_F(ExistingTargetTest, AShotWithOnlyItsRawFileIsConvertedAgainByTheRun) {
  const ShotSpec rawOnly{"Again", false, false, true};
  writeTarget({{"Stays"}, rawOnly});
  ASSERT_EQ(takeOver(), Foundation::QV_SUCCESS);
  ImportServiceImpl& service = state_->getImportService();
  service.setJobFiles({});
  Completion completion;
  runJob(service, completion, false);
  EXPECT_EQ(completion.calls, std::vector<bool>{false});
  EXPECT_EQ(cloud().getStatusManager().getImportStatus(L"Again"), Foundation::QV_SUCCESS);
  EXPECT_TRUE(fs::exists(supportFolder() / "Again.qvs"));
  EXPECT_EQ(engineScanNames(state_->getProjectState()), (std::vector<std::wstring>{L"Again.qvs", L"Stays.qvs"}));
}

// A target without scans: saved by the library (an empty list) or written
// by another tool (no list at all).
TEST_F(ExistingTargetTest, ATargetWithoutScansCanBeImportedInto) {
  for (const bool withList : {true, false}) {
    SCOPED_TRACE(withList);
    fs::remove(projectPath());
    if (withList) {
      writeTarget({});
    } else {
      const fs::path py = dir_.path() / "pack.py";
      std::ofstream(py) << "import sys, zipfile\n"
                           "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                           "    z.writestr('target.xml', '<?xml version=\"1.0\"?><Korveth Version=\"1.0\"/>')\n";
      ASSERT_EQ(std::system(("/usr/bin/python3 '" + py.string() + "' '" + projectPath().string() + "'").c_str()), 0);
    }
    EXPECT_EQ(takeOver(), Foundation::QV_SUCCESS);
    EXPECT_EQ(engineScanCount(), 0u);
    EXPECT_TRUE(temporaryLeftovers().empty());
  }
}

}  // namespace
