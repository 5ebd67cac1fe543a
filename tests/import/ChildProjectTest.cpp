// Child projects (QvProjectImporter::createChildProject): a parent of five
// scans, three of them structured, placed by the user; a child of two of
// them must put every point where it lay in the parent, keep the shot
// identifiers, and with its own copies open after the parent is gone. Every
// refusal comes once, on the caller's thread, with no statuses and nothing
// written; a child whose placement cannot be saved is not reported as made.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <thread>

#include "import/ChildProject.h"
#include "import/ImporterProjectState.h"
#include "MadeProjectsSupport.h"
#include "platform/common/QvMath.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "project/QvProjectData.h"
#include "project/QvProjectImpl.h"
#include "project/QvScanImpl.h"
#include "QvProjectImporter.h"
#include "QvScanDataStreamImporter.h"
#include "QvStructuredScan.h"
#include "support/Files.h"
#include "support/TestData.h"
#include "support/TmpDirOverride.h"

namespace madetest {
namespace {

using Data::QvProject;
using Data::QvProjectImporter;
using Data::QvScanImportStatus;
using Foundation::QvBuffer;
using Foundation::QvCode;
using Foundation::QvString;
using Foundation::QvTransform;
using Foundation::QvUUID;

QvString text(const fs::path& p) { return QvString(p.wstring()); }

// A rotation about z by `angle` (with a small tilt about x) and a translation.
QvTransform placement(double angle, double tilt, double x, double y, double z) {
  const double c = std::cos(angle), s = std::sin(angle), ct = std::cos(tilt), st = std::sin(tilt);
  // Rz * Rx
  const double m[16] = {c, -s * ct, s * st, x, s, c * ct, -c * st, y, 0, st, ct, z, 0, 0, 0, 1};
  return QvTransform::fromRowMajor(m);
}

double largestEntryDifference(const QvTransform& a, const QvTransform& b) {
  double worst = 0;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) worst = std::max(worst, std::fabs(a(r, c) - b(r, c)));
  return worst;
}

// What the completion saw (the child's completion may come on the import's
// worker thread).
struct Outcome {
  int calls = 0;
  QvCode code = Foundation::QV_ERROR;
  std::vector<QvScanImportStatus> statuses;
  std::thread::id thread;
};
Outcome outcome;
void onCompletion(QvCode code, const QvBuffer<QvScanImportStatus>& statuses) {
  ++outcome.calls;
  outcome.code = code;
  outcome.statuses.assign(statuses.begin(), statuses.end());
  outcome.thread = std::this_thread::get_id();
}

// A station streamed as a structured scan: "<folder>/<name>.qvs" with its
// raster cache ".qvc".
bool streamStation(const fs::path& folder, const std::string& name, double range) {
  constexpr uint32_t kRows = 20, kColumns = 30;
  Data::QvScanMetadata m;
  m.name = QvString(name.c_str());
  m.structured = 1;
  m.rowCount = kRows;
  m.columnCount = kColumns;
  m.azimuthStep = 0.02;
  m.elevationStep = 0.015;
  Data::QvPointBuffer points(kRows * kColumns);
  std::vector<double> xyz;
  std::vector<uint32_t> colors;
  for (uint32_t r = 0; r < kRows; ++r)
    for (uint32_t c = 0; c < kColumns; ++c) {
      const double az = -0.3 + (c + 0.5) * 0.02, el = -0.15 + (r + 0.5) * 0.015;
      const auto p =
          Foundation::QvVector3T<double>(Foundation::QvMath::azElToCartesian(az, el)) * (range + 0.01 * r + 0.02 * c);
      xyz.insert(xyz.end(), {p.x, p.y, p.z});
      colors.push_back(Data::QvPointBuffer::packColor(uint8_t(r * 9), uint8_t(c * 7), 90, 255));
    }
  points.setPositions(std::move(xyz));
  points.setColors(std::move(colors));
  QvCode code = Foundation::QV_FAILURE;
  std::shared_ptr<Dispatch::QvTaskQueue> queue;
  auto importer = Data::QvScanDataStreamImporter::create(text(folder), m, {}, code, queue, {});
  if (!importer || code != Foundation::QV_SUCCESS || importer->importPoints(points) != Foundation::QV_SUCCESS)
    return false;
  QvCode done = Foundation::QV_FAILURE;
  importer->startImport({}, [&](const QvScanImportStatus& s) { done = s.result; });
  importer->waitTillFinished();
  return done == Foundation::QV_SUCCESS && fs::is_regular_file(folder / (name + ".qvc"));
}

// Where a scan of the parent stands.
struct ParentScan {
  fs::path file;
  QvTransform full;
  QvUUID shotId = QvUUID::nil();
  std::vector<Position> points;
};

class ChildProject : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.emplace(tmpDir_.path());
    outcome = Outcome();
  }
  void TearDown() override {
    Data::setChildProjectReopenHook(nullptr);
    tmp_.reset();
  }
  fs::path path(const std::string& name) const { return dir_.path() / name; }
  fs::path parentFile() const { return path("parent/Parent.qvp"); }
  fs::path parentCache() const { return path("parent/Parent Support/Temporary Cache Files"); }

  // Five scans (A, B, C structured; D, E plain) imported into the parent,
  // which the user then placed: its UCS, its survey transform and every
  // scan's own transform.
  void makeParent() {
    const fs::path inputs = path("parent/inputs");
    fs::create_directories(inputs);
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(streamStation(inputs, std::string(1, char('A' + k)), 4.0 + k));
    for (int k = 0; k < 2; ++k)
      ASSERT_EQ(QvProjectImporter::createScanFromPoints(
                    latticeBuffer(1500 + 100 * k, 3.0 * k), text(inputs),
                    {Data::QV_SCAN_TYPE_TERRESTRIAL, QvString(std::string(1, char('D' + k)).c_str())}, nullptr),
                Foundation::QV_SUCCESS);
    QvBuffer<QvString> files;
    for (const char* name : {"A.qvs", "B.qvs", "C.qvs", "D.qvs", "E.qvs"}) files.append(text(inputs / name));
    {
      QvProjectImporter importer(text(parentFile()));
      QvBuffer<QvScanImportStatus> statuses;
      ASSERT_EQ(importer.importFilesSynchronously(files, Data::QvImportFilesSettings(), statuses, nullptr),
                Foundation::QV_SUCCESS);
    }
    QvCode code = Foundation::QV_FAILURE;
    auto parent = QvProject::loadFromFile(text(parentFile()), Data::QV_FILE_ACCESS_READ_WRITE,
                                          Data::QV_PROJECT_WITH_USER_EDITS, code);
    ASSERT_TRUE(parent) << code;
    ASSERT_EQ(parent->getNumberOfScans(), 5);
    ASSERT_EQ(parent->getNumberOfStructuredScans(), 3);
    ASSERT_TRUE(parent->setUCSTransform(placement(0.3, 0.0, 1200.5, -340.25, 12.0)));
    ASSERT_TRUE(parent->setProjectToSurveyPointsTransform(placement(-0.1, 0.0, 5.0, 6.0, 0.5)));
    for (int i = 0; i < 5; ++i)
      ASSERT_TRUE(
          parent->getScanAt(i)->setFullTransform(placement(0.2 * i + 0.05, 0.01 * i, 10.0 * i, -3.0 * i, 0.25 * i)));
    ASSERT_EQ(parent->save(), Foundation::QV_SUCCESS);
  }

  // A child of the parent's scans `names` at `child`, waited for.
  void makeChild(const fs::path& child, std::initializer_list<const wchar_t*> names, bool copyScans,
                 bool copyCacheFiles) {
    outcome = Outcome();
    QvProjectImporter importer(text(child));
    QvBuffer<QvString> list;
    for (const wchar_t* name : names) list.append(QvString(name));
    importer.createChildProject(text(parentFile()), list, copyScans, copyCacheFiles, nullptr, &onCompletion);
    importer.waitTillFinished();
  }

  // The parent as it opens: its scans by name, its two transforms.
  std::map<std::wstring, ParentScan> readProject(const fs::path& file, QvTransform* ucs = nullptr,
                                                 QvTransform* survey = nullptr) {
    std::map<std::wstring, ParentScan> scans;
    QvCode code = Foundation::QV_FAILURE;
    auto project =
        QvProject::loadFromFile(text(file), Data::QV_FILE_ACCESS_READ_ONLY, Data::QV_PROJECT_WITH_USER_EDITS, code);
    EXPECT_TRUE(project) << code;
    if (!project) return scans;
    EXPECT_TRUE(project->getMissingScans().empty());
    if (ucs != nullptr) project->getUCSTransform(*ucs);
    if (survey != nullptr) project->getProjectToSurveyPointsTransform(*survey);
    const auto delivered = deliveredPositions(*project);
    for (int i = 0; i < project->getNumberOfScans(); ++i) {
      auto scan = project->getScanAt(i);
      ParentScan& entry = scans[scan->getName().str()];
      entry.file = fs::path(scan->getFilePath().str());
      scan->getFullTransform(entry.full);
      if (auto structured = scan->getStructuredScan()) entry.shotId = structured->getId();
      if (size_t(i) < delivered.size()) entry.points = delivered[size_t(i)];
    }
    return scans;
  }

  // What the imports left in the temporary folder (TMPDIR, apart from the
  // work folder).
  std::set<std::string> temporaryLeftovers() const { return tree(tmpDir_.path() / "Korveth" / "ORVANE"); }

  qvtest::ScratchDir dir_;
  qvtest::ScratchDir tmpDir_;
  std::optional<qvtest::TmpDirOverride> tmp_;
};

TEST_F(ChildProject, TwoScansSitWhereTheySatInTheParentAndOpenWithoutIt) {
  makeParent();
  QvTransform parentUcs, parentSurvey;
  const auto parent = readProject(parentFile(), &parentUcs, &parentSurvey);
  ASSERT_EQ(parent.size(), 5u);
  ASSERT_FALSE(parent.at(L"A").shotId.isNil());
  // Cache files of the parent: those of the chosen shot A go along (any case
  // of the identifier), those of C and the rest stay.
  fs::create_directories(parentCache() / parent.at(L"A").shotId.getString());
  const std::string a = parent.at(L"A").shotId.getString();
  std::string upperA = a;
  for (char& ch : upperA) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  qvtest::writeFile(parentCache() / (a + ".png"), "tile A");
  qvtest::writeFile(parentCache() / (upperA + "_depth"), "depth A");
  qvtest::writeFile(parentCache() / (parent.at(L"C").shotId.getString() + ".png"), "tile C");
  qvtest::writeFile(parentCache() / "unrelated.txt", "other");
  std::map<std::string, std::string> inputsBefore;
  for (const char* name : {"A.qvs", "A.qvc", "D.qvs"})
    inputsBefore[name] = qvtest::readFile(path("parent/inputs") / name);

  // Names in another case and with an extension.
  const fs::path child = path("child/Child.qvp");
  makeChild(child, {L"a", L"d.qvs"}, true, true);
  ASSERT_EQ(outcome.calls, 1);
  ASSERT_EQ(outcome.code, Foundation::QV_SUCCESS);
  ASSERT_EQ(outcome.statuses.size(), 2u);
  for (const QvScanImportStatus& s : outcome.statuses)
    EXPECT_EQ(s.result, Foundation::QV_SUCCESS) << s.name.getString();
  EXPECT_TRUE(fs::is_regular_file(child));

  // The copies stand in the child's support folder, each scan with its
  // raster cache; the parent's files are untouched.
  const fs::path support = path("child/Child Support");
  for (const char* name : {"A.qvs", "A.qvc", "D.qvs"}) {
    EXPECT_TRUE(fs::is_regular_file(support / name)) << name;
    EXPECT_TRUE(qvtest::readFile(path("parent/inputs") / name) == inputsBefore[name]) << name;
  }
  const std::set<std::string> cache = tree(support / "Temporary Cache Files");
  EXPECT_TRUE(cache.count(a + ".png"));
  EXPECT_TRUE(cache.count(upperA + "_depth"));
  EXPECT_FALSE(cache.count(parent.at(L"C").shotId.getString() + ".png"));
  EXPECT_FALSE(cache.count("unrelated.txt"));

  const auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    QvTransform ucs, survey;
    const auto made = readProject(child, &ucs, &survey);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_LE(largestEntryDifference(ucs, parentUcs), 1e-9);
    EXPECT_LE(largestEntryDifference(survey, parentSurvey), 1e-9);
    for (const wchar_t* name : {L"A", L"D"}) {
      ASSERT_TRUE(made.count(name)) << "no scan " << QvString(name).getString();
      const ParentScan& was = parent.at(name);
      const ParentScan& is = made.at(name);
      EXPECT_EQ(is.file, support / (QvString(name).getString() + ".qvs")) << "the child's own copy";
      EXPECT_LE(largestEntryDifference(is.full, was.full), 1e-9);
      EXPECT_EQ(is.shotId, was.shotId);
      EXPECT_LE(largestDifference(is.points, was.points), 1e-9);
      EXPECT_FALSE(is.points.empty());
    }
  };
  check("with the parent");
  fs::remove_all(path("parent"));
  check("after the parent folder was removed");
}

TEST_F(ChildProject, ScansThatStayInTheParentKeepTheirPlaceAndAFailedSaveIsReported) {
  makeParent();
  {
    // The user renamed the structured scan B in the parent: the child's scan
    // takes its name from its file, and is still known as the parent's.
    QvCode code = Foundation::QV_FAILURE;
    auto parent = QvProject::loadFromFile(text(parentFile()), Data::QV_FILE_ACCESS_READ_WRITE,
                                          Data::QV_PROJECT_WITH_USER_EDITS, code);
    ASSERT_TRUE(parent);
    for (int i = 0; i < parent->getNumberOfScans(); ++i)
      if (parent->getScanAt(i)->getName() == QvString(L"B")) parent->getScanAt(i)->getImpl()->node->setNodeName(L"Bee");
    parent->getImpl()->state()->setIsProjectDirty(true);
    ASSERT_EQ(parent->save(), Foundation::QV_SUCCESS);
  }
  const auto parent = readProject(parentFile());
  ASSERT_EQ(parent.size(), 5u);
  ASSERT_TRUE(parent.count(L"Bee"));
  makeChild(path("child/Child.qvp"), {L"bee", L"E"}, false, false);
  ASSERT_EQ(outcome.calls, 1);
  ASSERT_EQ(outcome.code, Foundation::QV_SUCCESS);
  const auto made = readProject(path("child/Child.qvp"));
  ASSERT_EQ(made.size(), 2u);
  for (const auto& [is, was] : {std::pair{L"B", L"Bee"}, std::pair{L"E", L"E"}}) {
    ASSERT_TRUE(made.count(is));
    EXPECT_LE(largestEntryDifference(made.at(is).full, parent.at(was).full), 1e-9);
    EXPECT_EQ(made.at(is).shotId, parent.at(was).shotId);
    EXPECT_LE(largestDifference(made.at(is).points, parent.at(was).points), 1e-9);
  }
  EXPECT_FALSE(parent.at(L"Bee").shotId.isNil());
  EXPECT_FALSE(fs::exists(path("child/Child Support/B.qvs"))) << "the parent's files are the inputs";

  // A child path with the extension in capitals is taken and written at
  // exactly that path; the project loader opens only ".qvp", so the child
  // cannot be placed and the host hears the load's code.
  makeChild(path("upper/Child.QVP"), {L"bee"}, false, false);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.code, Foundation::QV_FAILURE);
  EXPECT_EQ(outcome.statuses.size(), 1u);
  EXPECT_TRUE(fs::is_regular_file(path("upper/Child.QVP")));
  EXPECT_FALSE(fs::exists(path("upper/Child.QVP.qvp")));

  // The save of the child's placement fails: the host hears of it.
  Data::setChildProjectReopenHook([](QvProject& reopened) {
    reopened.getImpl()->state()->setElementWriterHook([](const char*) { throw std::runtime_error("disk gone"); });
  });
  makeChild(path("child2/Child.qvp"), {L"C"}, false, false);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_NE(outcome.code, Foundation::QV_SUCCESS);
  EXPECT_EQ(outcome.statuses.size(), 1u);
}

TEST_F(ChildProject, EveryRefusalComesOnceWithoutStatusesAndWritesNothing) {
  makeParent();
  qvtest::writeFile(path("broken.qvp"), "not a project package");
  fs::create_directories(path("exists"));
  qvtest::writeFile(path("exists/Child.qvp"), "the user's project");
  qvtest::writeFile(path("a-file"), "in the way");
  const UnwritableFolder locked(path("locked"));
  QvBuffer<QvString> names;
  names.append(QvString(L"A"));
  QvBuffer<QvString> unknown;
  unknown.append(QvString(L"Z"));
  struct Case {
    const char* what;
    fs::path parent;
    QvBuffer<QvString> names;
    std::optional<fs::path> child;  // none: an empty child path
    QvCode code;
    bool needsLock = false;
  };
  const std::vector<Case> cases = {
      {"an empty parent path", fs::path(), names, path("c/Child.qvp"), Foundation::QV_INVALID_ARGUMENT},
      {"a missing parent", path("missing.qvp"), names, path("c/Child.qvp"), Foundation::QV_FILE_NOT_FOUND},
      {"no names", parentFile(), {}, path("c/Child.qvp"), Foundation::QV_INVALID_ARGUMENT},
      {"an empty child path", parentFile(), names, std::nullopt, Foundation::QV_INVALID_ARGUMENT},
      {"a child path of another kind", parentFile(), names, path("c/Child.qvs"), Foundation::QV_INVALID_ARGUMENT},
      {"an existing child", parentFile(), names, path("exists/Child.qvp"), Foundation::QV_TARGET_EXISTS},
      {"a folder that cannot be made", parentFile(), names, path("a-file/c/Child.qvp"),
       Foundation::QV_FOLDER_NOT_CREATED},
      {"an unwritable folder", parentFile(), names, path("locked/Child.qvp"), Foundation::QV_READ_ONLY_TARGET, true},
      {"a parent that does not load", path("broken.qvp"), names, path("c/Child.qvp"), QvCode(0)},
      {"no scan of that name", parentFile(), unknown, path("c/deep/Child.qvp"), Foundation::QV_INVALID_ARGUMENT},
  };
  const std::set<std::string> before = tree(dir_.path());
  const std::string parentBytes = qvtest::readFile(parentFile());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsLock && !locked.usable()) {
      std::printf("skipped \"%s\": no folder can be made unwritable here\n", c.what);
      continue;
    }
    outcome = Outcome();
    QvProjectImporter importer(c.child ? text(*c.child) : QvString());
    importer.createChildProject(text(c.parent), c.names, true, true, nullptr, &onCompletion);
    importer.waitTillFinished();
    EXPECT_EQ(outcome.calls, 1);
    if (c.code == QvCode(0)) {
      EXPECT_NE(outcome.code, Foundation::QV_SUCCESS);
    } else {
      EXPECT_EQ(outcome.code, c.code);
    }
    EXPECT_TRUE(outcome.statuses.empty());
    EXPECT_EQ(outcome.thread, std::this_thread::get_id());
    EXPECT_EQ(treeChanges(before, tree(dir_.path())), "");
    EXPECT_TRUE(temporaryLeftovers().empty());
  }
  EXPECT_TRUE(qvtest::readFile(parentFile()) == parentBytes);

  // While another import holds the shared state.
  const char other = 0;
  {
    const ImportExport::ImporterStateUse use(&other);
    ASSERT_TRUE(use.granted());
    outcome = Outcome();
    QvProjectImporter importer(text(path("c/Child.qvp")));
    importer.createChildProject(text(parentFile()), names, true, true, nullptr, &onCompletion);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.code, Foundation::QV_IMPORT_RUNNING);
  }
  ImportExport::ImporterProjectState::discard(&other);
  EXPECT_EQ(treeChanges(before, tree(dir_.path())), "");
}

TEST_F(ChildProject, ACopyThatDiffersFromAFileAlreadyThereIsNotImported) {
  makeParent();
  // An earlier attempt left a different A.qvs in the child's support folder.
  fs::create_directories(path("child/Child Support"));
  qvtest::writeFile(path("child/Child Support/A.qvs"), "left over");
  const std::set<std::string> before = tree(dir_.path());
  makeChild(path("child/Child.qvp"), {L"A", L"B"}, true, false);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.code, Foundation::QV_TARGET_EXISTS);
  EXPECT_TRUE(outcome.statuses.empty());
  EXPECT_TRUE(qvtest::readFile(path("child/Child Support/A.qvs")) == "left over");
  EXPECT_EQ(treeChanges(before, tree(dir_.path())), "");

  // An identical copy is used as it is.
  fs::copy_file(path("parent/inputs/A.qvs"), path("child/Child Support/A.qvs"), fs::copy_options::overwrite_existing);
  makeChild(path("child/Child.qvp"), {L"A", L"B"}, true, false);
  EXPECT_EQ(outcome.code, Foundation::QV_SUCCESS);
  EXPECT_EQ(readProject(path("child/Child.qvp")).size(), 2u);
}

}  // namespace
}  // namespace madetest
