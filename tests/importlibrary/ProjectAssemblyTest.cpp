// Project assembly from scan files: the package opens with every scan in the
// given order, tools we did not write accept it, and every refusal leaves
// the disk as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "importlibrary/ProjectAssembly.h"
#include "platform/export/QvSExporter.h"
#include "project/QvProjectData.h"
#include "QvProject.h"
#include "support/Files.h"
#include "support/TestData.h"

namespace {

namespace fs = std::filesystem;
using namespace Korveth::Nexmora;
using namespace Korveth::Nexmora::Foundation;
using ImportExport::assembleProjectFile;
using ImportExport::BasicOctreeImportPoint;
using ImportExport::QvSExporter;

// A scan file of `count` points along a line starting at x0.
bool writeScan(const fs::path& path, int count, double x0, bool structured = false) {
  QvSExporter<BasicOctreeImportPoint> exporter{path.wstring()};
  exporter.setIsTerrestrialScan(true);
  exporter.setHasIntensity(true);
  // A structured scan is given a raster one row high with a column for each point, so width times
  // height equals the point count.
  if (structured) {
    exporter.setStructured(true);
    exporter.setRangeImageSize(count, 1);
    exporter.setAngularExtent({-1.0, 1.0, -0.5, 0.5});
  }
  for (int i = 0; i < count; ++i) {
    BasicOctreeImportPoint p;
    // With x0 = 0 the 40th point (i = 39) is at x 3.9, y 1.95, z 1.39. The fixture's scans start
    // at 0, 10 and -10, so they do not overlap along x.
    p.x = x0 + 0.1 * i, p.y = 0.05 * i, p.z = 1.0 + 0.01 * i;
    p.intensity = float(i % 200);
    if (!exporter.writePoint(p)) return false;
  }
  return exporter.writeOutQVS();
}

// Every entry below the folder with its bytes (folders with a trailing '/').
std::map<std::string, std::string> listing(const fs::path& folder) {
  std::map<std::string, std::string> out;
  // Errors go into `ec` instead of being thrown: a folder that cannot be opened gives an empty
  // listing, and an error on the way ends the walk with what was found so far.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = fs::relative(it->path(), folder).string();
    // Links are tested first because is_directory() follows them, and a dangling link has no file
    // to read. Keeping the link's target as its value shows a link that was pointed elsewhere, and
    // the "@" keeps it from comparing equal to a plain file.
    if (it->is_symlink()) out[name + "@"] = fs::read_symlink(it->path(), ec).string();
    else if (it->is_directory()) out[name + "/"] = "";
    else out[name] = qvtest::readFile(it->path());
  }
  return out;
}

// The package's project document, read by Python's zipfile; empty when the
// package does not hold exactly one.
std::string documentOf(const fs::path& qvp) {
  const auto xml = qvtest::runCommand(qvtest::python() +
                                      " -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                                      "names = [n for n in z.namelist() if n.endswith('.xml')]; "
                                      "assert len(names) == 1, names; "
                                      "sys.stdout.write(z.read(names[0]).decode('utf-8'))\" '" +
                                      qvp.string() + "'");
  EXPECT_EQ(xml.status, 0) << xml.output;
  return xml.status == 0 ? xml.output : std::string();
}

// Counts matches that do not overlap, as the search goes on behind the last match: "aa" is found
// twice in "aaaa". `part` must not be empty, since the search would then stay at the same place
// for ever.
size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Gives each test three scan files of 40, 25 and 12 points, so that a point count alone tells
// which scan was read. TMPDIR belongs to the whole process, so SetUp keeps the old value and
// TearDown puts it back for the tests that follow.
class ProjectAssembly : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    // The package records' temporary folders go below this test's folder.
    const char* old = std::getenv("TMPDIR");
    // Kept apart from the value, because a variable that was empty and one that was not set are
    // restored in different ways.
    hadTmp_ = old != nullptr;
    // The text is copied before setenv runs, as that call may invalidate the pointer from getenv.
    if (hadTmp_) oldTmp_ = old;
    fs::create_directories(tmp());
    ::setenv("TMPDIR", tmp().c_str(), 1);
    fs::create_directories(dir_ / "scans");
    ASSERT_TRUE(writeScan(scan("Quay"), 40, 0.0));
    ASSERT_TRUE(writeScan(scan("Crane"), 25, 10.0));
    ASSERT_TRUE(writeScan(scan("Shed"), 12, -10.0));
  }
  void TearDown() override {
    if (hadTmp_) ::setenv("TMPDIR", oldTmp_.c_str(), 1);
    else ::unsetenv("TMPDIR");
  }
  fs::path tmp() const { return dir_ / "tmp"; }
  fs::path scan(const std::string& name) const { return dir_ / "scans" / (name + ".qvs"); }
  std::vector<std::wstring> threeScans() const {
    return {scan("Quay").wstring(), scan("Crane").wstring(), scan("Shed").wstring()};
  }
  // What the package records left in the temporary folder.
  std::vector<std::string> temporaryLeftovers() const {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code, a folder that was never made counts as having no leftovers instead of
    // throwing.
    for (const auto& entry : fs::directory_iterator(tmp() / "Korveth" / "ORVANE", ec))
      out.push_back(entry.path().string());
    return out;
  }
  static QvSharedPtr<Data::QvProject> open(const fs::path& file, QvCode& code) {
    return Data::QvProject::loadFromFile(QvString(file.wstring()), 0, 0, code);
  }

  qvtest::ScratchDir dir_;
  std::string oldTmp_;
  bool hadTmp_ = false;
};

TEST_F(ProjectAssembly, PackageOpensWithEveryScanInOrder) {
  const fs::path qvp = dir_ / "out" / "Harbour.qvp";
  // The parent folder is made here, so this test covers the plain case; the refusals below include
  // one where the folder cannot be made.
  fs::create_directories(qvp.parent_path());
  ASSERT_EQ(assembleProjectFile(threeScans(), qvp.wstring()), QV_SUCCESS);

  // Starts as a failure, so that a load that did not set the code could not pass for a success.
  QvCode code = QV_FAILURE;
  auto project = open(qvp, code);
  ASSERT_EQ(code, QV_SUCCESS);
  ASSERT_TRUE(project);
  EXPECT_EQ(project->getProjectLoadCode(), QV_SUCCESS);
  EXPECT_EQ(project->getMissingScans().size(), 0u);
  ASSERT_EQ(project->getNumberOfScans(), 3);
  // The sizes differ, so a wrong order shows in the counts too. They add up to 40 + 25 + 12 = 77,
  // the project's total below.
  const struct {
    const char* name;
    uint64_t points;
  } expected[] = {{"Quay", 40}, {"Crane", 25}, {"Shed", 12}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].name);
    auto handle = project->getScanAt(i);
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->getNumberOfPoints(), expected[i].points);
    // The project refers to the scan file where it lies, not to a copy in the package or the
    // temporary folder.
    EXPECT_EQ(fs::path(handle->getFilePath().str()), scan(expected[i].name));
  }
  EXPECT_EQ(project->getNumberOfPoints(), 77u);
  EXPECT_EQ(project->getNumberOfStructuredScans(), 0);
  // The scan handles ended with the loop, and this drops the project itself, so that temporary
  // files it holds while open are gone before the folder is looked at.
  project = {};
  EXPECT_TRUE(temporaryLeftovers().empty());

  // Tools we did not write accept the archive and its document.
  const auto zip = qvtest::runCommand("unzip -t '" + qvp.string() + "'");
  // unzip -t unpacks each entry in memory and checks its CRC, and a bad archive gives a status
  // other than 0.
  EXPECT_EQ(zip.status, 0) << zip.output;
  const std::string document = documentOf(qvp);
  QV_EXPECT_XMLLINT_ACCEPTS(document);
  EXPECT_EQ(occurrences(document, "<VoxelTreeRunTime"), 3u);
}

TEST_F(ProjectAssembly, TheSameFileGivenTwiceIsListedOnceWhereItComesFirst) {
  // The six entries below name just two files: Crane by its path, through "." and by a hard link,
  // Quay by its path twice and by a symbolic link. Cleaning up the path text would not reveal the
  // hard link, so the files themselves have to be compared.
  fs::create_symlink(scan("Quay"), dir_ / "scans" / "alias.qvs");
  fs::create_hard_link(scan("Crane"), dir_ / "scans" / "hard.QVS");
  const std::vector<std::wstring> scans = {scan("Crane").wstring(),
                                           scan("Quay").wstring(),
                                           (dir_ / "scans" / "." / "Crane.qvs").wstring(),
                                           (dir_ / "scans" / "alias.qvs").wstring(),
                                           (dir_ / "scans" / "hard.QVS").wstring(),
                                           scan("Quay").wstring()};
  const fs::path qvp = dir_ / "Twice.qvp";
  ASSERT_EQ(assembleProjectFile(scans, qvp.wstring()), QV_SUCCESS);
  EXPECT_EQ(occurrences(documentOf(qvp), "<VoxelTreeRunTime"), 2u);
  QvCode code = QV_FAILURE;
  auto project = open(qvp, code);
  ASSERT_EQ(code, QV_SUCCESS);
  ASSERT_EQ(project->getNumberOfScans(), 2);
  // Crane (25 points) is named before Quay (40 points), and the later repeats do not move either
  // of them.
  EXPECT_EQ(project->getScanAt(0)->getNumberOfPoints(), 25u);
  EXPECT_EQ(project->getScanAt(1)->getNumberOfPoints(), 40u);
}

TEST_F(ProjectAssembly, AStructuredScanWithItsRasterCacheGetsItsShot) {
  ASSERT_TRUE(writeScan(dir_ / "scans" / "Station.qvs", 16, 0.0, true));
  ASSERT_TRUE(writeScan(dir_ / "scans" / "Bare.qvs", 16, 5.0, true));
  // The text is no real raster cache, and assembly still succeeds: it goes by the file lying
  // beside the scan. Bare.qvs is just as structured but has no such file.
  qvtest::writeFile(dir_ / "scans" / "Station.qvc", "raster cache");
  const fs::path qvp = dir_ / "Stations.qvp";
  ASSERT_EQ(assembleProjectFile({(dir_ / "scans" / "Station.qvs").wstring(), (dir_ / "scans" / "Bare.qvs").wstring(),
                                 scan("Quay").wstring()},
                                qvp.wstring()),
            QV_SUCCESS);
  const std::string document = documentOf(qvp);
  EXPECT_EQ(occurrences(document, "Station.qvc"), 1u);
  EXPECT_EQ(occurrences(document, "Bare.qvc"), 0u);
}

TEST_F(ProjectAssembly, RefusalsGiveTheirCodeAndLeaveTheDiskAsItWas) {
  fs::create_directories(dir_ / "locked");
  qvtest::writeFile(dir_ / "Existing.qvp", "the user's project");
  fs::create_symlink(dir_ / "nowhere.qvp", dir_ / "Dangling.qvp");
  qvtest::writeFile(dir_ / "afile", "x");
  qvtest::writeFile(dir_ / "scans" / "garbage.qvs", std::string(200000, 'g'));
  fs::create_directory(dir_ / "scans" / "folder.qvs");
  qvtest::writeFile(dir_ / "scans" / "points.pts", "1 2 3\n");
  // The folder loses its write permission but can still be read and entered, so that listing() can
  // walk it.
  fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  const std::wstring garbage = (dir_ / "scans" / "garbage.qvs").wstring();

  // The cases that have one wrong scan put a good one before it where they can, so the refusal
  // must come from looking beyond the first entry.
  const struct {
    const char* what;
    std::vector<std::wstring> scans;
    fs::path project;
    QvCode code;
  } cases[] = {
      {"no scans", {}, dir_ / "A.qvp", QV_NOTHING_TO_IMPORT},
      {"a project path of another kind", threeScans(), dir_ / "A.qvz", QV_WRONG_FILE_TYPE},
      {"an empty project path", threeScans(), fs::path(), QV_WRONG_FILE_TYPE},
      {"a scan of another kind",
       {scan("Quay").wstring(), (dir_ / "scans" / "points.pts").wstring()},
       dir_ / "A.qvp",
       QV_WRONG_FILE_TYPE},
      {"a missing scan",
       {scan("Quay").wstring(), (dir_ / "scans" / "gone.qvs").wstring()},
       dir_ / "A.qvp",
       QV_FILE_NOT_FOUND},
      {"a folder named like a scan", {(dir_ / "scans" / "folder.qvs").wstring()}, dir_ / "A.qvp", QV_FILE_NOT_FOUND},
      {"an existing project", threeScans(), dir_ / "Existing.qvp", QV_TARGET_EXISTS},
      {"a dangling link at the project path", threeScans(), dir_ / "Dangling.qvp", QV_TARGET_EXISTS},
      {"a folder that cannot be made", threeScans(), dir_ / "afile" / "sub" / "A.qvp", QV_FOLDER_NOT_CREATED},
      {"a file that is no scan, in folders made for it",
       {scan("Quay").wstring(), garbage},
       dir_ / "new" / "deeper" / "A.qvp",
       QV_INVALID_FILE},
  };
  // Taken once the preparations are done, so that a later difference comes from
  // assembleProjectFile. It covers the temporary folder as well, which lies below the same root.
  const auto before = listing(dir_.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(assembleProjectFile(c.scans, c.project.wstring()), c.code);
    // Compared after each case, so that the trace names the one that changed something. An empty
    // folder counts too: if "new/deeper" were made for the garbage scan and left there, "new/"
    // would show up in the listing.
    EXPECT_EQ(listing(dir_.path()), before);
  }
  // The superuser may write in spite of the folder's permissions, so this refusal cannot be
  // provoked as root.
  if (::geteuid() != 0) {
    EXPECT_EQ(assembleProjectFile(threeScans(), (dir_ / "locked" / "A.qvp").wstring()), QV_READ_ONLY_TARGET);
    EXPECT_EQ(listing(dir_.path()), before);
  }
  fs::permissions(dir_ / "locked", fs::perms::owner_all);
}

TEST_F(ProjectAssembly, WaitsForAnotherSaveToReleaseTheSaveLock) {
  std::atomic<bool> held{false};
  std::thread holder([&] {
    Korveth::Nexmora::Foundation::QvMutex& lock = Data::QvProjectData::getSaveLock();
    lock.lock();
    // Set after the lock is taken, so that once the loop below ends, assembly meets a lock that is
    // already held.
    held = true;
    // While this lasts, a save that gave up at once on a busy lock would return an error instead
    // of QV_SUCCESS.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    lock.unlock();
  });
  while (!held) std::this_thread::yield();
  const fs::path qvp = dir_ / "Busy.qvp";
  const QvCode code = assembleProjectFile(threeScans(), qvp.wstring());
  // Joined before the assertions, because a failed ASSERT returns from the test, and destroying a
  // thread that is still joinable ends the process.
  holder.join();
  EXPECT_EQ(code, QV_SUCCESS);
  QvCode loaded = QV_FAILURE;
  auto project = open(qvp, loaded);
  ASSERT_EQ(loaded, QV_SUCCESS);
  EXPECT_EQ(project->getNumberOfScans(), 3);
}

}  // namespace
