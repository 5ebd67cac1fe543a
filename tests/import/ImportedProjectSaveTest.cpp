// The save of an imported project: whole jobs through the service with the
// library's own converter (a gridded E57 station among plain scans), the
// laser shots of structured scans, their group and map, the header of a scan
// file taken as it is, and a save that meets another save holding the lock.
#include <sstream>

#include "import/ImporterProjectState.h"
#include "import/IntermediateShotFiles.h"
#include "import/ScanFileHeaderInfo.h"
#include "ImportPipelineSupport.h"
#include "project/QvDataRepository.h"
#include "project/QvProjectImpl.h"
#include "QvProject.h"

namespace pipetest {
namespace {

using Data::QvDataRepository;
using Data::QvLaserGroup;
using Data::QvShot;
using Foundation::QvTransform;
using Foundation::QvUUID;
using RepositoryImpl = QvDataRepository::QvDataRepositoryImpl;

// Runs whole imports and checks what the save leaves in memory and on disk. A Job sets the project
// paths, then prepares, configures and runs its inputs in that order, and the tests call
// saveImportedProject afterwards and look at the live repository, the support folder or the
// project loaded again from its file. Structured stations bring a raster and a laser shot, which
// the save places in a group. Some tests prepare the repository, damage an input or hold the save
// lock between these steps, and the last two work on scan file headers directly.
class ImportedProjectSaveTest : public PipelineTest {
 protected:
  // A gridded, coloured E57 station of our writer.
  fs::path griddedE57(const std::string& name, int seed = 1) {
    const fs::path file = in() / (name + ".e57");
    const auto r = qvtest::runCommand(qvtest::python() + " '" + std::string(QV_SOURCE_DIR) +
                                      "/tests/support/e57_writer.py' gridded-spherical '" + file.string() +
                                      "' --rows 20 --columns 30 --seed " + std::to_string(seed));
    // A failed writer is recorded with its output, but the path is still returned, so the test
    // goes on and fails again at its first use.
    EXPECT_EQ(r.status, 0) << r.output;
    return file;
  }

  // An import state of the test's own (not the process-wide one) with the
  // library's converter, set up for the target project.
  struct Job {
    ImporterProjectState state;
    std::wstring importTemp;

    explicit Job(const fs::path& project) {
      importTemp = Foundation::QvFileSystem::createTempDirectory(L"Korveth/ORVANE");
      // EXPECT is used because a fatal assertion returns from its function, which a constructor
      // does not allow. Preparing a job relies on these paths.
      EXPECT_TRUE(service().setProjectPaths(wide(project), importTemp));
    }
    ImportServiceImpl& service() { return state.getImportService(); }
    QvDataRepository& repository() { return *state.getRepository(); }
    // Prepares and runs the inputs; every input must be taken.
    void run(const std::vector<fs::path>& inputs) {
      std::vector<std::wstring> paths;
      for (const fs::path& p : inputs) paths.push_back(wide(p));
      ImportService::ImportStatusTable statuses;
      // A fatal failure here leaves run() but not the calling test, which is why the tests check
      // the status of their scans themselves.
      ASSERT_EQ(service().prepareImportJob(paths, statuses), 100);
      QvBuffer<QvString> files;
      // The service's own list is passed on, not the inputs, since preparation decides which files
      // the job takes.
      for (const std::wstring& f : service().getJobFiles()) files.append(QvString(f));
      state.getContainer().configureFiles(files);
      Completion completion;
      runJob(service(), completion, false);
      EXPECT_EQ(completion.calls, std::vector<bool>{false});
    }
    QvCode status(const std::wstring& name) {
      return service().getCloudProject()->getStatusManager().getImportStatus(name);
    }
  };

  static std::shared_ptr<QvShot> shotNamed(const QvDataRepository& repository, const wchar_t* name) {
    // The search reports success through the flag, so its pointer counts only when the flag is
    // set; otherwise callers get null.
    bool found = false;
    std::shared_ptr<QvShot> shot = repository.findShotByName(QvString(name), found);
    return found ? shot : nullptr;
  }
  // Counts instead of searching, so that a second map of the same name is noticed.
  static size_t mapsNamed(const RepositoryImpl& impl, const wchar_t* name) {
    size_t n = 0;
    for (const Data::QvMap& map : impl.maps) n += map.getName() == QvString(name) ? 1 : 0;
    return n;
  }
  static std::vector<fs::path> filesWithExtension(const fs::path& folder, const std::string& extension) {
    std::vector<fs::path> found;
    std::error_code ec;
    // With the error code a missing folder gives an empty list instead of an exception. A test
    // that expects no files must therefore check separately that the folder exists.
    for (const auto& e : fs::directory_iterator(folder, ec))
      if (e.path().extension() == extension) found.push_back(e.path());
    return found;
  }
  // The header fields of a scan file as Python's struct reads them.
  static std::vector<double> pythonHeaderFields(const fs::path& file) {
    const auto r = qvtest::runCommand(qvtest::python() + " '" + std::string(QV_SOURCE_DIR) +
                                      "/tests/import/scan_header_fields.py' '" + file.string() + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    // Reading stops at the first text that is not a number, which shortens the list and makes the
    // comparison with fieldsOf fail.
    std::istringstream in(r.output);
    std::vector<double> values;
    double v = 0;
    while (in >> v) values.push_back(v);
    return values;
  }
  static std::vector<double> fieldsOf(const ScanFileHeaderInfo& h) {
    // Builds the list in the order the script prints it: a leading 1, four vectors of three values
    // and two flags, 15 numbers in all. A change to the script's output must be matched here.
    std::vector<double> v{1};
    for (const auto* vec : {&h.translation, &h.rotation, &h.box.min, &h.box.max})
      for (size_t i = 0; i < 3; ++i) v.push_back((*vec)[i]);
    v.push_back(h.hasColor);
    v.push_back(h.hasIntensity);
    return v;
  }
};

TEST_F(ImportedProjectSaveTest, AJobWithAStructuredStationSavesAProjectThatOpens) {
  const fs::path station = griddedE57("station");
  writePoints(in() / "a.pts", 300);
  writeLas(in() / "b.las", 200);
  Job job(projectPath());
  job.run({station, in() / "a.pts", in() / "b.las"});
  for (const wchar_t* name : {L"station", L"a", L"b"}) ASSERT_EQ(job.status(name), 100) << name;
  const fs::path raster = supportFolder() / "station.qvc";
  ASSERT_TRUE(fs::exists(raster));
  // Side files an earlier take-over may have left beside the raster.
  const IntermediateShotFileNames sideFiles = intermediateShotFileNames(wide(raster));
  // Both files hold filler, so the save has to remove them by name and cannot depend on readable
  // content.
  qvtest::writeFile(sideFiles.record, std::string(155, '\1'));
  qvtest::writeFile(sideFiles.marker, "0");

  ASSERT_TRUE(job.service().saveImportedProject(false));
  ASSERT_TRUE(fs::exists(projectPath()));
  const auto zip = qvtest::runCommand("unzip -t '" + projectPath().string() + "'");
  EXPECT_EQ(zip.status, 0) << zip.output;
  EXPECT_FALSE(fs::exists(sideFiles.record));
  EXPECT_FALSE(fs::exists(sideFiles.marker));

  QvCode code = Foundation::QV_FAILURE;
  // The project is loaded again from disk, so the checks below see what was written and not the
  // importer's state in memory.
  auto project = Data::QvProject::loadFromFile(QvString(wide(projectPath())), 0, 0, code);
  ASSERT_EQ(code, 100);
  ASSERT_TRUE(project);
  EXPECT_EQ(project->getNumberOfScans(), 3);
  EXPECT_EQ(project->getNumberOfStructuredScans(), 1);
  const QvDataRepository& loaded = *project->getImpl()->repository;
  const RepositoryImpl& impl = loaded.impl();
  // Three scans but one shot: the plain inputs a and b get none.
  ASSERT_EQ(impl.laserShots.size(), 1u);
  const std::shared_ptr<QvShot> shot = shotNamed(loaded, L"station");
  ASSERT_TRUE(shot);
  // Compares the files themselves, as the stored path may be spelled differently.
  EXPECT_TRUE(fs::equivalent(fs::path(shot->getFilePath().str()), raster));
  EXPECT_EQ(shot->getRawFilePath().str(), wide(station));
  // The shot names the engine scan it belongs to.
  int stationIndex = -1;
  // The link is by id, not by name or position; the index stays -1 when no scan carries the id the
  // shot holds.
  for (int k = 0; k < project->getNumberOfScans(); ++k)
    if (project->getScanAt(k)->getScanId() == shot->getPCPGuid()) stationIndex = k;
  EXPECT_GE(stationIndex, 0);

  ASSERT_EQ(impl.groups.size(), 1u);
  const QvLaserGroup& group = *impl.groups[0];
  EXPECT_EQ(group.getName().str(), L"Default Group");
  ASSERT_EQ(group.getChildCount(), 1u);
  const QvLaserGroup* entry = group.getChild(shot->getShotId());
  ASSERT_NE(entry, nullptr);
  // Level 5 is what the save gives a shot it files itself; the test with groups made beforehand
  // uses 3 to tell the two apart.
  EXPECT_EQ(entry->getRegistrationInfo().getRegistrationLevel(), 5);
  EXPECT_EQ(mapsNamed(impl, L"Default Map"), 1u);
}

TEST_F(ImportedProjectSaveTest, RepeatedSavesKeepOneDefaultMapAndOverviewMapsLeaveNoMarkers) {
  Job job(projectPath());
  job.run({griddedE57("station")});
  ASSERT_EQ(job.status(L"station"), 100);
  ASSERT_TRUE(job.service().saveImportedProject(false));
  const fs::path cache = supportFolder() / "Temporary Cache Files";
  // A reference into the live repository, so the same name shows the state after each save.
  const RepositoryImpl& impl = job.repository().impl();
  ASSERT_EQ(mapsNamed(impl, L"Default Map"), 1u);
  // The id is copied before the second save. The count alone would not reveal a map that was
  // deleted and created anew.
  const QvUUID mapId = impl.maps[0].getId();

  ASSERT_TRUE(job.service().saveImportedProject(true));
  EXPECT_EQ(mapsNamed(impl, L"Default Map"), 1u);
  EXPECT_EQ(impl.maps[0].getId(), mapId);
  EXPECT_TRUE(impl.maps[0].getBounds().isValid());
  // Checked first because the file search also gives an empty list for a missing folder, which
  // would let the marker check pass for the wrong reason.
  EXPECT_TRUE(fs::is_directory(cache));
  EXPECT_TRUE(filesWithExtension(cache, ".dt").empty());
  EXPECT_FALSE(filesWithExtension(cache, ".png").empty());
  ASSERT_EQ(impl.groups.size(), 1u);
  // The second save must find the shot already in its group and not add it again.
  EXPECT_EQ(impl.groups[0]->getChildCount(), 1u);
}

TEST_F(ImportedProjectSaveTest, ShotsThatSomeGroupHoldsKeepTheirGroupAndRegistration) {
  Job job(projectPath());
  job.run({griddedE57("s1", 1), griddedE57("s2", 2), griddedE57("s3", 3)});
  RepositoryImpl& impl = job.repository().impl();
  // The shots are there as soon as the job has run, before any save, which lets the test group two
  // of them by hand.
  ASSERT_EQ(impl.laserShots.size(), 3u);
  // The target held s1 and s2, each in a group of its own, finely placed.
  Data::QvLaserRegistrationResults placed;
  // The translation serves as a mark: x must still be 5.0 after the save, or the placement was
  // overwritten.
  placed.setTransform(QvTransform(Foundation::QvRotationMatrix::identity(), {5.0, 6.0, 7.0}));
  QvUUID groupIds[2];
  const wchar_t* names[2] = {L"s1", L"s2"};
  for (int k = 0; k < 2; ++k) {
    const std::shared_ptr<QvShot> shot = shotNamed(job.repository(), names[k]);
    ASSERT_TRUE(shot);
    auto group = std::make_unique<QvLaserGroup>(QvUUID(), QvString(k == 0 ? L"First" : L"Second"));
    // addShot returns the new entry, and its registration is set to level 3 on the spot. s3 is
    // left out of both groups on purpose.
    group->addShot(shot->getShotId(), QvString())->getRegistrationInfo().setResults(placed, 3);
    // release() ends the unique_ptr's ownership, so the group now belongs to the repository. The
    // returned id finds it again after the save.
    groupIds[k] = impl.addGroup(group.release());
  }

  ASSERT_TRUE(job.service().saveImportedProject(false));
  // Still two: with groups present, the save adds no default group.
  ASSERT_EQ(impl.groups.size(), 2u);
  const QvLaserGroup& first = *impl.getGroup(groupIds[0]);
  const QvLaserGroup& second = *impl.getGroup(groupIds[1]);
  // Only the new shot joined the first group.
  EXPECT_EQ(first.getChildCount(), 2u);
  EXPECT_EQ(second.getChildCount(), 1u);
  for (int k = 0; k < 2; ++k) {
    const QvLaserGroup& group = k == 0 ? first : second;
    const QvLaserGroup* entry = group.getChild(shotNamed(job.repository(), names[k])->getShotId());
    ASSERT_NE(entry, nullptr) << k;
    EXPECT_EQ(entry->getRegistrationInfo().getRegistrationLevel(), 3) << k;
    EXPECT_EQ(entry->getRegistrationInfo().getResults().getTransform().getTranslation().x, 5.0) << k;
  }
  const QvLaserGroup* added = first.getChild(shotNamed(job.repository(), L"s3")->getShotId());
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->getRegistrationInfo().getRegistrationLevel(), 5);
  // s2 must not be filed a second time in the first group just because it is missing there; its
  // place in the second group counts.
  EXPECT_EQ(first.getChild(shotNamed(job.repository(), L"s2")->getShotId()), nullptr);
}

TEST_F(ImportedProjectSaveTest, AStructuredScanThatFailsLeavesNoShot) {
  const fs::path good = griddedE57("good", 1);
  const fs::path bad = griddedE57("bad", 2);
  // The points of the bad station are damaged: its header still reads as a
  // gridded scan, its data pages fail their checksums.
  {
    // Opening for both reading and writing keeps the content; with out alone the file would be
    // truncated. The block closes the stream, so the damage is on disk before the file is read
    // again.
    std::fstream f(bad, std::ios::in | std::ios::out | std::ios::binary);
    // Overwrites bytes 4096 to 6143, two whole pages of 1024 bytes in the E57 layout, and leaves
    // the start of the file intact.
    f.seekp(4096);
    const std::string garbage(2048, '\x5a');
    f.write(garbage.data(), std::streamsize(garbage.size()));
  }
  // A precondition: if the damaged file no longer counted as structured, the missing shot below
  // would prove nothing.
  ASSERT_TRUE(ImportUtils::isStructuredData(L"bad", wide(bad)));
  Job job(projectPath());
  job.run({good, bad});
  ASSERT_EQ(job.status(L"good"), 100);
  ASSERT_NE(job.status(L"bad"), 100);
  // Its raster stands there all the same (a leftover of an earlier run).
  qvtest::writeFile(supportFolder() / "bad.qvc", "not a raster");

  // With a raster in place for the bad scan, a missing raster cannot be the reason that it gets no
  // shot.
  ASSERT_TRUE(job.service().saveImportedProject(false));
  EXPECT_TRUE(shotNamed(job.repository(), L"good"));
  EXPECT_FALSE(shotNamed(job.repository(), L"bad"));
  QvCode code = Foundation::QV_FAILURE;
  auto project = Data::QvProject::loadFromFile(QvString(wide(projectPath())), 0, 0, code);
  ASSERT_TRUE(project);
  EXPECT_EQ(project->getImpl()->repository->impl().laserShots.size(), 1u);
}

TEST_F(ImportedProjectSaveTest, TheSaveWaitsForAnotherSaveThatHoldsTheLock) {
  Job job(projectPath());
  writePoints(in() / "a.pts", 100);
  job.run({in() / "a.pts"});
  Foundation::QvMutex& saveLock = Data::QvProjectData::getSaveLock();
  ASSERT_TRUE(saveLock.tryLock());
  // Atomic because both threads use it while the saver runs. The two plain flags are written by
  // the saver and read after join(), which orders the accesses.
  std::atomic<bool> released{false};
  bool saved = false;
  bool endedBeforeRelease = false;
  // The save needs its own thread: it has to block on the lock that this thread holds and later
  // releases.
  std::thread saver([&] {
    saved = job.service().saveImportedProject(false);
    endedBeforeRelease = !released.load();
  });
  // Another save of the process holds the lock for a while.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Set before the unlock. In the other order the saver could finish in between, read false and
  // report an early end that never happened. The sleep before it gives a save that ignores the
  // lock time to be caught.
  released.store(true);
  saveLock.unlock();
  saver.join();
  EXPECT_FALSE(endedBeforeRelease);
  EXPECT_TRUE(saved);
  EXPECT_TRUE(fs::exists(projectPath()));
}

TEST_F(ImportedProjectSaveTest, TheSideFilesOfAShotWithoutItsScanGoWithTheSave) {
  Job job(projectPath());
  writePoints(in() / "a.pts", 100);
  job.run({in() / "a.pts"});
  // A shot the project kept although its scan is offline, its raster in a
  // folder of its own with the side files a take-over wrote.
  fs::create_directories(in() / "offline");
  // The raster lies outside the support folder, so the save can reach its side files only through
  // the path the shot holds.
  const fs::path raster = in() / "offline" / "kept.qvc";
  qvtest::writeFile(raster, "raster");
  const IntermediateShotFileNames sideFiles = intermediateShotFileNames(wide(raster));
  qvtest::writeFile(sideFiles.record, std::string(155, '\1'));
  qvtest::writeFile(sideFiles.marker, "0");
  qvtest::writeFile(sideFiles.thumbnail, "png");
  // Added straight to the repository because no input of the job yields this shot; the repository
  // takes over the raw pointer.
  job.repository().impl().addShot(new Data::QvLaserShot(QvString(), QvString(wide(raster)), QvString(L"kept")), 0);

  ASSERT_TRUE(job.service().saveImportedProject(false));
  EXPECT_FALSE(fs::exists(sideFiles.record));
  EXPECT_FALSE(fs::exists(sideFiles.marker));
  // Only the record and the marker are temporary; the thumbnail, the raster and the shot itself
  // must survive.
  EXPECT_TRUE(fs::exists(sideFiles.thumbnail));
  EXPECT_TRUE(fs::exists(raster));
  EXPECT_TRUE(shotNamed(job.repository(), L"kept"));
}

TEST_F(ImportedProjectSaveTest, TheHeaderOfAScanFileIsReadAtItsOffsets) {
  // A structured scan file and its raster, as the converter wrote them.
  Job first(dir_.path() / "first.qvp");
  first.run({griddedE57("station")});
  // The support folder is named after the project file: "first.qvp" gives "first Support" beside
  // it.
  const fs::path firstSupport = dir_.path() / "first Support";
  const fs::path structured = firstSupport / "station.qvs";
  ASSERT_TRUE(fs::exists(structured));
  const fs::path plain = makeScanFile(in(), "plain", 50);

  for (const fs::path& file : {structured, plain}) {
    const ScanFileHeaderInfo header = readScanFileHeaderInfo(wide(file));
    // The script reads the same bytes independently, so a wrong offset in the C++ reader shows up
    // as a difference.
    EXPECT_EQ(fieldsOf(header), pythonHeaderFields(file)) << file;
    EXPECT_EQ(header.structured, file == structured ? 1 : 0) << file;
  }
  // The station's writer recorded its colour and its pose.
  const ScanFileHeaderInfo station = readScanFileHeaderInfo(wide(structured));
  EXPECT_EQ(station.hasColor, 1);
  // A header that is not taken has zeros here, so a station with a real pose is needed to tell a
  // successful read from a rejected one.
  EXPECT_NE(station.translation, (Foundation::QvVector3T<double>{0, 0, 0}));
  EXPECT_TRUE(station.box.isValid());

  // Too short by one byte, without the magic, missing: nothing is taken.
  const fs::path shortFile = in() / "short.qvs";
  const fs::path noMagic = in() / "nomagic.qvs";
  fs::copy_file(structured, shortFile);
  // The copy is otherwise valid and one byte below the minimum, so its length alone must cause the
  // rejection.
  fs::resize_file(shortFile, kScanFileHeaderMinimumSize - 1);
  fs::copy_file(structured, noMagic);
  {
    std::fstream f(noMagic, std::ios::in | std::ios::out | std::ios::binary);
    // Replaces the first five bytes in place and keeps the size, so the magic is the one thing
    // wrong with this copy.
    f.write("XXXXX", 5);
  }
  for (const fs::path& file : {shortFile, noMagic, in() / "gone.qvs"}) {
    // Each of the three gives a header with cleared fields instead of an exception, so callers can
    // test the structured flag without further checks.
    const ScanFileHeaderInfo header = readScanFileHeaderInfo(wide(file));
    EXPECT_EQ(header.structured, 0) << file;
    EXPECT_EQ(header.hasColor, 0) << file;
    EXPECT_EQ(header.hasIntensity, 0) << file;
    EXPECT_TRUE(header.box.isEmpty()) << file;
    EXPECT_EQ(header.translation, (Foundation::QvVector3T<double>{0, 0, 0})) << file;
    EXPECT_EQ(header.rotation, (Foundation::QvVector3T<double>{0, 0, 0})) << file;
  }
}

TEST_F(ImportedProjectSaveTest, AStructuredScanFileGetsAShotOnlyWithItsRaster) {
  Job first(dir_.path() / "first.qvp");
  first.run({griddedE57("station")});
  const fs::path firstSupport = dir_.path() / "first Support";
  fs::create_directories(in() / "scans");
  const fs::path scan = in() / "scans" / "station.qvs";
  fs::copy_file(firstSupport / "station.qvs", scan);
  const ScanFileHeaderInfo header = readScanFileHeaderInfo(wide(scan));
  ASSERT_EQ(header.structured, 1);

  Job second(projectPath());
  const ImportServiceImpl::ScanListEntry entry{QvString(L"station"), QvString(wide(scan))};
  // Calls the filing step alone, without a job. The scan is structured, but no raster lies beside
  // it, so no shot may appear.
  second.service().addStructuredScanShot(entry, ScanImportData());
  EXPECT_FALSE(shotNamed(second.repository(), L"station"));

  // The raster is looked for next to the scan under the same base name with the ending .qvc; once
  // it is there, the same call succeeds.
  fs::copy_file(firstSupport / "station.qvc", in() / "scans" / "station.qvc");
  second.service().addStructuredScanShot(entry, ScanImportData());
  const std::shared_ptr<QvShot> shot = shotNamed(second.repository(), L"station");
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->getFilePath().str(), wide(in() / "scans" / "station.qvc"));
  EXPECT_EQ(shot->getHasRGB(), header.hasColor != 0);
  EXPECT_EQ(shot->getHasIntensity(), header.hasIntensity != 0);
  // With default import data, the shot's pose has to come from the scan file's header, so the
  // expected transform is built from its rotation and translation.
  const QvTransform expected(Foundation::QvRotationMatrix(header.rotation, {1, 1, 1}), header.translation);
  EXPECT_EQ(shot->getOriginalTransform().getTranslation(), header.translation);
  EXPECT_TRUE(shot->getOriginalTransform() == expected);
  EXPECT_EQ(shot->getScanStatus().progress, 1.0);
  EXPECT_TRUE(shot->getScanStatus().ready);
  // A second call files nothing more.
  second.service().addStructuredScanShot(entry, ScanImportData());
  EXPECT_EQ(second.repository().impl().laserShots.size(), 1u);

  // A scan file too short to hold a header is not structured.
  const fs::path shortScan = in() / "scans" / "short.qvs";
  fs::copy_file(scan, shortScan);
  fs::resize_file(shortScan, kScanFileHeaderMinimumSize - 1);
  // The raster is supplied this time, so the short header is what must keep the shot out.
  fs::copy_file(in() / "scans" / "station.qvc", in() / "scans" / "short.qvc");
  second.service().addStructuredScanShot({QvString(L"short"), QvString(wide(shortScan))}, ScanImportData());
  EXPECT_FALSE(shotNamed(second.repository(), L"short"));
}

}  // namespace
}  // namespace pipetest
