// Scans and projects made straight from a host's points or from scan files
// (the static makers of QvProjectImporter): what the project opens with,
// which attributes a scan gets, and every refusal with nothing written, a
// file never replaced and no partial file left behind.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "import/ImporterProjectState.h"
#include "MadeProjectsSupport.h"
#include "QvProjectImporter.h"
#include "support/Files.h"
#include "support/TestData.h"
#include "support/TmpDirOverride.h"

namespace madetest {
namespace {

using Data::QvImportPointCloudSettings;
using Data::QvPointBuffer;
using Data::QvProjectImporter;
using Foundation::QvBuffer;
using Foundation::QvCode;
using Foundation::QvString;

#if defined(__SANITIZE_ADDRESS__)
// The large buffer is five times smaller under the address sanitizer, which slows each memory
// access. GCC announces it with this macro and Clang through __has_feature. The second query is
// nested because a preprocessor without __has_feature could not parse it within the same
// condition.
constexpr uint32_t kLargeCount = 200000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr uint32_t kLargeCount = 200000;
#else
constexpr uint32_t kLargeCount = 1000000;
#endif
#else
constexpr uint32_t kLargeCount = 1000000;
#endif

// Sets only the scan name and type; the other settings keep their defaults. The name matters to
// the tests because it becomes the file name, as in "One" giving One.qvs.
QvImportPointCloudSettings named(const std::string& name, Data::QvScanType type = Data::QV_SCAN_TYPE_TERRESTRIAL) {
  QvImportPointCloudSettings s;
  s.scanName = QvString(name.c_str());
  s.scanType = type;
  return s;
}

QvString text(const fs::path& p) { return QvString(p.wstring()); }

// The progress callback is a plain function: a test may hook it.
std::function<void()> progressHook;
// Shared by all tests of the process, as a plain function has no object to keep it in; SetUp sets
// it back to 0.
int progressCalls = 0;
void onProgress(const Data::QvIOStatus&) {
  ++progressCalls;
  if (progressHook) progressHook();
}

// Gives each test a scratch folder of its own. The folder handed to the temporary-folder override
// lies inside it, so a listing of dir_.path() before and after a call also covers what is left
// there.
class ProjectsFromPoints : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder has to exist before the override is pointed at it.
    fs::create_directories(dir_.path() / "tmp");
    tmp_.emplace(dir_.path() / "tmp");
    progressHook = nullptr;
    progressCalls = 0;
  }
  void TearDown() override {
    // A hook may capture locals of the test body by reference, and those are gone by now.
    progressHook = nullptr;
    // Ends the override while its folder still exists, since dir_ is destroyed only after
    // TearDown.
    tmp_.reset();
  }
  fs::path path(const std::string& name) const { return dir_.path() / name; }

  // The scan file opened alone.
  static Foundation::QvSharedPtr<Data::QvScan> openScan(const fs::path& file) {
    QvCode code = Foundation::QV_FAILURE;
    auto scan = Data::QvScan::loadFile(text(file), Data::QV_FILE_ACCESS_READ_ONLY, code);
    // A fatal assertion cannot be used in a function that returns a value, so callers check the
    // returned pointer themselves before they use it.
    EXPECT_EQ(code, Foundation::QV_SUCCESS) << file;
    return scan;
  }

  // A list of one scan file, "scans/One.qvs", made for it.
  QvBuffer<QvString> oneScan() const {
    // Writes to disk although the method is const. Call it before a listing is taken for
    // comparison, or the new scan counts as a change.
    EXPECT_EQ(QvProjectImporter::createScanFromPoints(latticeBuffer(30), text(path("scans")), named("One"), nullptr),
              Foundation::QV_SUCCESS);
    QvBuffer<QvString> scans;
    scans.append(text(path("scans/One.qvs")));
    return scans;
  }

  // Declared before tmp_ and so destroyed after it, which keeps the folder alive for as long as
  // the override could refer to it.
  qvtest::ScratchDir dir_;
  std::optional<qvtest::TmpDirOverride> tmp_;
};

// Follows a buffer through the whole path: points to scan file, scan file into a project, project
// opened again and its points read back. The "made" folder does not exist beforehand, so the call
// must create it.
TEST_F(ProjectsFromPoints, AProjectOfALargeBufferOpensWithEveryPointWithinHalfTheQuantum) {
  const QvPointBuffer points = latticeBuffer(kLargeCount, 250.0);
  const fs::path project = path("made/Large.qvp");
  ASSERT_EQ(QvProjectImporter::createProjectFromPoints(points, text(project), named("Cloud"), &onProgress),
            Foundation::QV_SUCCESS);
  EXPECT_GT(progressCalls, 0);
  EXPECT_TRUE(fs::is_regular_file(path("made/Large Support/Cloud.qvs")));
  // Only the package, its support folder and the scan in it.
  EXPECT_EQ(tree(path("made")), (std::set<std::string>{"Large Support", "Large Support/Cloud.qvs", "Large.qvp"}));

  QvCode code = Foundation::QV_FAILURE;
  auto opened = Data::QvProject::loadFromFile(text(project), Data::QV_FILE_ACCESS_READ_ONLY,
                                              Data::QV_PROJECT_WITH_USER_EDITS, code);
  ASSERT_TRUE(opened);
  ASSERT_EQ(opened->getNumberOfScans(), 1);
  EXPECT_EQ(opened->getScanAt(0)->getName(), QvString(L"Cloud"));
  EXPECT_TRUE(opened->getScanAt(0)->hasColors());
  EXPECT_TRUE(opened->getScanAt(0)->hasIntensities());
  const auto delivered = deliveredPositions(*opened);
  ASSERT_EQ(delivered.size(), 1u);
  // The buffer's positions are sorted for the comparison, so a different order of the points in
  // the file is no failure. Coordinates may move by rounding to the file's grid, hence a limit and
  // not equality.
  EXPECT_LE(largestDifference(delivered[0], sortedPositions(points)), kHalfQuantum);
}

// The three scans have 3000, 3500 and 4000 points and different lattices, so a scan listed at the
// wrong place fails on its points and not just on its name.
TEST_F(ProjectsFromPoints, AProjectOfThreeScanFilesListsTheExistingOnesLastFirst) {
  std::vector<QvPointBuffer> buffers;
  for (int k = 0; k < 3; ++k) {
    buffers.push_back(latticeBuffer(3000 + 500 * k, 40.0 * k));
    ASSERT_EQ(QvProjectImporter::createScanFromPoints(buffers.back(), text(path("scans")),
                                                      named("S" + std::to_string(k)), nullptr),
              Foundation::QV_SUCCESS);
  }
  // An extension in capitals is a scan file too; a missing entry and an
  // entry of another kind are passed over; a file given twice is listed once.
  fs::rename(path("scans/S1.qvs"), path("scans/S1.QVS"));
  // Six entries must come down to three scans. The last two spell the same file differently, so
  // duplicates have to be found by the file meant and not by comparing the strings.
  QvBuffer<QvString> files;
  for (const char* name : {"scans/S0.qvs", "scans/missing.qvs", "scans/S1.QVS", "scans/notes.txt", "scans/S2.qvs",
                           "scans/../scans/S2.qvs"})
    files.append(text(path(name)));
  // The text file exists by the time the project is made, so it is passed over for its kind and
  // not for being absent.
  qvtest::writeFile(path("scans/notes.txt"), "not a scan");
  const fs::path project = path("Three.qvp");
  ASSERT_EQ(QvProjectImporter::createProjectFromScans(files, text(project)), Foundation::QV_SUCCESS);

  QvCode code = Foundation::QV_FAILURE;
  auto opened = Data::QvProject::loadFromFile(text(project), Data::QV_FILE_ACCESS_READ_ONLY,
                                              Data::QV_PROJECT_WITH_USER_EDITS, code);
  ASSERT_TRUE(opened);
  ASSERT_EQ(opened->getNumberOfScans(), 3);
  const auto delivered = deliveredPositions(*opened);
  ASSERT_EQ(delivered.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const int k = 2 - i;  // the last entry first
    // The scan from S1.QVS is still called "S1": renaming the file's extension does not reach the
    // name read here.
    EXPECT_EQ(opened->getScanAt(i)->getName(), QvString(("S" + std::to_string(k)).c_str()));
    EXPECT_LE(largestDifference(delivered[size_t(i)], sortedPositions(buffers[size_t(k)])), kHalfQuantum) << k;
  }
}

// An attribute whose count differs from the number of points is dropped by itself, while the call
// still succeeds and the other attributes stay. With 500 points the table tries 499 colours, 501
// intensities and 250 timestamps, so both too few and too many are covered.
TEST_F(ProjectsFromPoints, AnAttributeIsWrittenOnlyWithOneElementPerPoint) {
  struct Case {
    const char* name;
    std::function<void(QvPointBuffer&)> change;
    bool color, intensity, timestamps;
  };
  const uint32_t n = 500;
  const std::vector<Case> cases = {
      {"complete", [](QvPointBuffer&) {}, true, true, false},
      {"short colours",
       [&](QvPointBuffer& b) { b.setColors(std::vector<uint32_t>(n - 1, QvPointBuffer::packColor(1, 2, 3, 255))); },
       false, true, false},
      {"colour flag without colours",
       [](QvPointBuffer& b) {
         // The flag is raised after the colours are emptied, leaving a buffer that claims colours
         // and holds none. The count has to decide, not the flag.
         b.setColors({});
         b.setHasColor(true);
       },
       false, true, false},
      {"short intensities", [&](QvPointBuffer& b) { b.setIntensities(std::vector<uint8_t>(n + 1, 9)); }, true, false,
       false},
      {"timestamps", [&](QvPointBuffer& b) { b.setTimestamps(std::vector<double>(n, 12.5)); }, true, true, true},
      {"short timestamps", [&](QvPointBuffer& b) { b.setTimestamps(std::vector<double>(n / 2, 12.5)); }, true, true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new buffer for each case keeps one change from reaching the next. It comes with colours
    // and intensities but without timestamps, as the "complete" row expects.
    QvPointBuffer points = latticeBuffer(n);
    c.change(points);
    // The position in the table gives the names A0 to A5. They must differ, as a scan that already
    // exists is refused. The loop has to run by reference, or the subtraction would use the
    // address of a copy.
    const std::string name = std::string("A") + std::to_string(&c - cases.data());
    ASSERT_EQ(QvProjectImporter::createScanFromPoints(points, text(path("attributes")), named(name), nullptr),
              Foundation::QV_SUCCESS);
    auto scan = openScan(path("attributes/" + name + ".qvs"));
    ASSERT_TRUE(scan);
    // Dropping an attribute must not drop points.
    EXPECT_EQ(scan->getNumberOfPoints(), n);
    EXPECT_EQ(scan->hasColors(), c.color);
    EXPECT_EQ(scan->hasIntensities(), c.intensity);
    EXPECT_EQ(scan->hasTimeStamp(), c.timestamps);
  }
}

// A text that is no coordinate system does not fail the call; the scan is written without one. The
// type is set to lidar because named() gives terrestrial by default, and a setting that was
// ignored would then show.
TEST_F(ProjectsFromPoints, OnlyAValidCoordinateSystemIsWrittenAndTheTypeFollowsTheSettings) {
  struct Case {
    const char* cs;
    bool kept;
  };
  int k = 0;
  for (const Case& c : {Case{"EPSG:32633", true}, Case{"not a coordinate system", false}, Case{"", false}}) {
    SCOPED_TRACE(c.cs);
    QvPointBuffer points = latticeBuffer(100);
    points.setCoordinateSystem(QvString(c.cs));
    // C0 to C2, one new file per case in the same folder.
    const std::string name = "C" + std::to_string(k++);
    ASSERT_EQ(QvProjectImporter::createScanFromPoints(points, text(path("cs")), named(name, Data::QV_SCAN_TYPE_LIDAR),
                                                      nullptr),
              Foundation::QV_SUCCESS);
    auto scan = openScan(path("cs/" + name + ".qvs"));
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->getOriginalCoordinateSystem().isEmpty(), !c.kept);
    EXPECT_EQ(scan->getType(), Data::QV_SCAN_TYPE_LIDAR);
  }
}

// Covers refusals by content, by name and by folder. A name must be one plain path component:
// separators, dots alone, control characters and overlong names are refused. The limit is tried
// from both sides, as 300 bytes fail while 251 bytes plus ".qvs" make 255, the usual maximum for
// one component, and pass.
TEST_F(ProjectsFromPoints, AScanThatCannotBeMadeIsRefusedWithNothingWritten) {
  const fs::path folder = path("out");
  fs::create_directories(folder);
  // A regular file where a folder is needed makes creating "a-file/sub" fail whatever rights the
  // user running the test has.
  qvtest::writeFile(path("a-file"), "in the way");
  QvPointBuffer shortPositions(10);
  // Ten points need 30 coordinates.
  shortPositions.setPositions(std::vector<double>(15, 1.0));  // five points for ten
  struct Case {
    const char* what;
    QvPointBuffer points;
    std::string name;
    fs::path folder;
    QvCode code;
  };
  const std::vector<Case> cases = {
      {"no points", QvPointBuffer(), "Empty", folder, Foundation::QV_INVALID_ARGUMENT},
      {"short positions", shortPositions, "Short", folder, Foundation::QV_INVALID_ARGUMENT},
      {"a parent folder", latticeBuffer(10), "../x", folder, Foundation::QV_INVALID_ARGUMENT},
      {"a path", latticeBuffer(10), "a/b", folder, Foundation::QV_INVALID_ARGUMENT},
      {"an empty name", latticeBuffer(10), "", folder, Foundation::QV_INVALID_ARGUMENT},
      {"a dot", latticeBuffer(10), ".", folder, Foundation::QV_INVALID_ARGUMENT},
      {"a control character", latticeBuffer(10), "a\tb", folder, Foundation::QV_INVALID_ARGUMENT},
      {"300 bytes", latticeBuffer(10), std::string(300, 'n'), folder, Foundation::QV_INVALID_ARGUMENT},
      {"a folder that cannot be made", latticeBuffer(10), "Fine", path("a-file/sub"),
       Foundation::QV_FOLDER_NOT_CREATED},
  };
  // Taken after all preparation and over the whole scratch folder, not just "out", so that a file
  // written by "../x" one level up would be noticed.
  const std::set<std::string> before = tree(dir_.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(QvProjectImporter::createScanFromPoints(c.points, text(c.folder), named(c.name), nullptr), c.code);
    EXPECT_EQ(treeChanges(before, tree(dir_.path())), "");
  }
  // The longest name that fits one path component is taken.
  EXPECT_EQ(
      QvProjectImporter::createScanFromPoints(latticeBuffer(10), text(folder), named(std::string(251, 'n')), nullptr),
      Foundation::QV_SUCCESS);
}

// Covers two moments at which the target can exist: before the call and during it. A check at the
// start alone would pass the first half and overwrite the other writer's file in the second.
TEST_F(ProjectsFromPoints, AnExistingScanIsNeverReplacedAlsoWhenItAppearsDuringTheWrite) {
  const fs::path scan = path("out/Taken.qvs");
  fs::create_directories(scan.parent_path());
  qvtest::writeFile(scan, "the user's file");
  EXPECT_EQ(
      QvProjectImporter::createScanFromPoints(latticeBuffer(50), text(scan.parent_path()), named("Taken"), &onProgress),
      Foundation::QV_TARGET_EXISTS);
  EXPECT_TRUE(qvtest::readFile(scan) == "the user's file");

  // Another writer makes the file while the points are being written.
  const fs::path raced = path("out/Raced.qvs");
  // Runs inside the maker's progress callback, after the call has begun and found no such file.
  // The existence check lets only the first callback write. If no callback came before the file is
  // put in place, the call would succeed and the test would fail.
  progressHook = [&] {
    if (!fs::exists(raced)) qvtest::writeFile(raced, "made meanwhile");
  };
  EXPECT_EQ(QvProjectImporter::createScanFromPoints(latticeBuffer(50), text(raced.parent_path()), named("Raced"),
                                                    &onProgress),
            Foundation::QV_TARGET_EXISTS);
  EXPECT_TRUE(qvtest::readFile(raced) == "made meanwhile");
  // Nothing but the two foreign files may remain, so the points written before the clash was found
  // must be gone as well.
  EXPECT_EQ(tree(path("out")), (std::set<std::string>{"Raced.qvs", "Taken.qvs"}));
}

TEST_F(ProjectsFromPoints, AFailedWriteLeavesNoFileAndARetrySucceeds) {
  // Two points too far apart for the writer's grid: the write fails.
  QvPointBuffer tooWide(2);
  // Six coordinates for two points, 1e13 apart in x. The count is right, so the buffer passes the
  // argument check and fails only in the writing.
  tooWide.setPositions({0.0, 0.0, 0.0, 1e13, 0.0, 0.0});
  // Neither "new" nor "new/folder" exists before the call, so both levels have to be removed again
  // after the failure.
  EXPECT_EQ(QvProjectImporter::createScanFromPoints(tooWide, text(path("new/folder")), named("Wide"), nullptr),
            Foundation::QV_CONVERSION_FAILED);
  EXPECT_FALSE(fs::exists(path("new"))) << "the folders made for it are gone too";
  // A folder that was there before the call must survive the failure, empty as it was.
  fs::create_directories(path("kept"));
  EXPECT_EQ(QvProjectImporter::createScanFromPoints(tooWide, text(path("kept")), named("Wide"), nullptr),
            Foundation::QV_CONVERSION_FAILED);
  EXPECT_TRUE(tree(path("kept")).empty());
  // The same name in the same folder: a partial file left by the failed call would turn this into
  // QV_TARGET_EXISTS.
  EXPECT_EQ(QvProjectImporter::createScanFromPoints(latticeBuffer(20), text(path("kept")), named("Wide"), nullptr),
            Foundation::QV_SUCCESS);
  EXPECT_EQ(tree(path("kept")), std::set<std::string>{"Wide.qvs"});
}

TEST_F(ProjectsFromPoints, AProjectThatCannotBeMadeIsRefusedWithNothingWritten) {
  // Made before the listing below, so that every refused case with a usable scan fails for the
  // reason in its row and not for lack of scans.
  const QvBuffer<QvString> scans = oneScan();
  QvBuffer<QvString> missing;
  missing.append(text(path("scans/None.qvs")));
  qvtest::writeFile(path("Existing.qvp"), "the user's project");
  qvtest::writeFile(path("a-file"), "in the way");
  struct Case {
    const char* what;
    QvBuffer<QvString> files;
    fs::path project;
    QvCode code;
  };
  // The order of checks is not tested, as each row has a single fault. A list whose files are all
  // missing gives the same code as an empty list, and the wrong extension is refused although the
  // scan is good.
  const std::vector<Case> cases = {
      {"no entry", {}, path("P.qvp"), Foundation::QV_NOTHING_TO_IMPORT},
      {"no existing scan", missing, path("P.qvp"), Foundation::QV_NOTHING_TO_IMPORT},
      {"not a project path", scans, path("P.qvz"), Foundation::QV_PROJECT_PACKAGE_UNOPENABLE},
      {"an existing project", scans, path("Existing.qvp"), Foundation::QV_TARGET_EXISTS},
      {"a folder that cannot be made", scans, path("a-file/sub/P.qvp"), Foundation::QV_FOLDER_NOT_CREATED},
  };
  const std::set<std::string> before = tree(dir_.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(QvProjectImporter::createProjectFromScans(c.files, text(c.project)), c.code);
    EXPECT_EQ(treeChanges(before, tree(dir_.path())), "");
  }
  // The content is read back too, since a rewritten file keeps its place in a listing.
  EXPECT_TRUE(qvtest::readFile(path("Existing.qvp")) == "the user's project");

  // From points: an existing project before any folder is made, a folder
  // that cannot be made, a name that is no file name.
  EXPECT_EQ(
      QvProjectImporter::createProjectFromPoints(latticeBuffer(10), text(path("Existing.qvp")), named("X"), nullptr),
      Foundation::QV_TARGET_EXISTS);
  // Here the parent of the package is itself a regular file, so the support folder beside it
  // cannot be made.
  EXPECT_EQ(
      QvProjectImporter::createProjectFromPoints(latticeBuffer(10), text(path("a-file/P.qvp")), named("X"), nullptr),
      Foundation::QV_FOLDER_NOT_CREATED);
  // The scan name is held to the same rule as when a scan is made alone; "../x" would leave the
  // support folder.
  EXPECT_EQ(QvProjectImporter::createProjectFromPoints(latticeBuffer(10), text(path("P.qvp")), named("../x"), nullptr),
            Foundation::QV_INVALID_ARGUMENT);
  EXPECT_EQ(QvProjectImporter::createProjectFromPoints(QvPointBuffer(), text(path("P.qvp")), named("X"), nullptr),
            Foundation::QV_INVALID_ARGUMENT);
  // One comparison covers all four calls above, against the listing taken before the table.
  EXPECT_EQ(treeChanges(before, tree(dir_.path())), "");
}

TEST_F(ProjectsFromPoints, AnUnwritableFolderIsRefusedWithNothingWritten) {
  // The scan has to be written first, and outside the locked folder, so that only the target
  // stands in the way.
  const QvBuffer<QvString> scans = oneScan();
  // Must stay alive to the end of the test, as the folder's state belongs to this object.
  const UnwritableFolder locked(path("locked"));
  // Mode bits do not stop a privileged user, so the test is skipped where the folder would stay
  // writable.
  if (!locked.usable()) GTEST_SKIP() << "no folder can be made unwritable here (neither mode bits nor a bind mount)";
  // The same locked folder gives a different code for each maker. Assembling from scans reports a
  // read-only target; making a project from points fails earlier, at the folder for its scan; a
  // scan alone fails in the writing.
  EXPECT_EQ(QvProjectImporter::createProjectFromScans(scans, text(path("locked/P.qvp"))),
            Foundation::QV_READ_ONLY_TARGET);
  EXPECT_EQ(
      QvProjectImporter::createProjectFromPoints(latticeBuffer(10), text(path("locked/P.qvp")), named("X"), nullptr),
      Foundation::QV_FOLDER_NOT_CREATED);
  EXPECT_EQ(QvProjectImporter::createScanFromPoints(latticeBuffer(10), text(path("locked")), named("X"), nullptr),
            Foundation::QV_CONVERSION_FAILED);
  EXPECT_TRUE(tree(path("locked")).empty());
}

// Assembling a project needs the state that importers share, so it is refused while another holder
// has it and works once that holder is gone.
TEST_F(ProjectsFromPoints, AProjectIsNotAssembledWhileAnImportHoldsTheSharedState) {
  const QvBuffer<QvString> scans = oneScan();
  // Only the address is used, as the identity of the holder; the value has no meaning.
  const char importer = 0;
  {
    // The braces bound the hold: it ends when this object is destroyed, before the second attempt.
    const ImportExport::ImporterStateUse use(&importer);
    ASSERT_TRUE(use.granted());
    EXPECT_EQ(QvProjectImporter::createProjectFromScans(scans, text(path("Busy/P.qvp"))),
              Foundation::QV_IMPORT_RUNNING);
    // The refusal comes before the target folder is made.
    EXPECT_FALSE(fs::exists(path("Busy")));
  }
  EXPECT_EQ(QvProjectImporter::createProjectFromScans(scans, text(path("Busy/P.qvp"))), Foundation::QV_SUCCESS);
  // Drops what is kept for this address before the local behind it goes out of scope and the
  // address can be used again.
  ImportExport::ImporterProjectState::discard(&importer);
}

}  // namespace
}  // namespace madetest
