// Every scan input of the sample folder imported by the exported importer in
// one call into one new project, opened through the public handles and
// compared with readers of the input formats that are not the library's;
// then two more files imported into that project once measurements and clips
// have been added to it.
#include <cstdio>
#include <cwchar>
#include <set>

#include "annotations/Endpoints.h"
#include "annotations/Measurements.h"
#include "import/ImporterProjectState.h"
#include "ImportPipelineSupport.h"
#include "platform/engine/PointClipManager.h"
#include "platform/engine/tyPointSelectionManager.h"
#include "project/QvProjectImpl.h"
#include "QvBoxFilter.h"
#include "QvProject.h"
#include "QvProjectImporter.h"

namespace pipetest {
namespace {

using Data::QvImportFilesSettings;
using Data::QvProject;
using Data::QvProjectImporter;
using Data::QvScan;
using Data::QvScanImportStatus;
using Foundation::QvBox;
using Foundation::QvSharedPtr;
using Foundation::QvUUID;
using Foundation::QvVector3T;

// The step of the grid a scan file stores its positions on.
constexpr double kPositionQuantum = 0.0001;

// One scan input of the sample folder, with its point count, and the file an
// independent reader reads for the same points: the sample itself, or the
// LAS twin of a LAZ file (the LAZ files without twin are checked against
// their header).
struct Sample {
  const char* file;
  uint64_t points;
  const char* reference;
};

const Sample kSamples[] = {
    {"simple.las", 1065, "simple.las"},
    {"simple.laz", 1065, "simple.las"},
    {"point10.las", 1065, "point10.las"},
    {"point10.las.laz", 1065, "point10.las"},
    {"point-time.las.laz", 1065, "point-time.las.laz"},
    {"1_4_w_evlr.las", 1000, "1_4_w_evlr.las"},
    {"1_4_w_evlr.laz", 1000, "1_4_w_evlr.las"},
    {"autzen-bmx-2010.las", 829, "autzen-bmx-2010.las"},
    {"append-bug.laz", 37805, "append-bug.laz"},
    {"test.pts", 19, "test.pts"},
    {"bunnyDouble.e57", 30571, "bunnyDouble.e57"},
    {"bunnyInt32.e57", 30571, "bunnyInt32.e57"},
};

// What the sample folder holds besides these inputs: its description, and
// the folder of dense files made for timing imports (seven million points
// without LAS twins, which the import benchmarks read).
const std::set<std::string> kNotImported = {"MANIFEST.md", "bench"};

// Samples share base names ("simple.las", "simple.laz"), and an import
// refuses inputs whose scans would be named alike: each goes in under its
// whole file name, dots made underscores, with its own extension.
std::string scanNameOf(std::string name) {
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
}

QvBuffer<QvString> paths(const std::vector<fs::path>& files) {
  QvBuffer<QvString> list;
  for (const fs::path& f : files) list.append(QvString(f.wstring()));
  return list;
}

std::string narrow(const QvString& text) { return fs::path(text.str()).string(); }

std::string describe(const QvBox& box) {
  char text[256];
  std::snprintf(text, sizeof text, "(%.6f %.6f %.6f)-(%.6f %.6f %.6f)", box.min.x, box.min.y, box.min.z, box.max.x,
                box.max.y, box.max.z);
  return text;
}

// Whether the boxes agree to a small part of the quantum.
bool sameBox(const QvBox& a, const QvBox& b) {
  for (int k = 0; k < 3; ++k)
    if (std::abs(a.min[k] - b.min[k]) > kPositionQuantum / 100 ||
        std::abs(a.max[k] - b.max[k]) > kPositionQuantum / 100)
      return false;
  return true;
}

// What one scan of an opened project holds, as the host sees it.
struct ScanFacts {
  std::string id;
  uint64_t points = 0;
  QvBox box;
};

// The measurements and clips of an opened project: each measurement's
// title, attached scan and anchor by its identifier, and the scans each clip
// acts on by the clip's identifier.
struct Annotations {
  std::map<std::wstring, std::wstring> measurements;
  std::map<std::wstring, std::vector<std::wstring>> clips;
  bool operator==(const Annotations&) const = default;
};

void PrintTo(const Annotations& a, std::ostream* out) {
  for (const auto& [id, text] : a.measurements)
    *out << "\n  measurement " << narrow(QvString(id)) << ": " << narrow(QvString(text));
  for (const auto& [id, scans] : a.clips) {
    *out << "\n  clip " << narrow(QvString(id)) << " over";
    for (const std::wstring& scan : scans) *out << " " << narrow(QvString(scan));
  }
}

Annotations annotationsOf(const QvProject& project) {
  Annotations out;
  QvProjectData* state = project.getImpl()->state();
  if (state == nullptr) return out;
  for (const auto& m : state->getMeasurements()) {
    const QvVector3T<double> at = m->getAnchorPosition();
    wchar_t where[128];
    std::swprintf(where, std::size(where), L" at (%.4f %.4f %.4f)", at.x, at.y, at.z);
    out.measurements[m->getInfo().id.getWString()] =
        m->getInfo().title + L" on " + m->getInfo().localScanId.getWString() + where;
  }
  const Engine::PointClipManager& clips = *state->getPointSelectionManager()->getPointClipManager();
  for (size_t i = 0; i < clips.getClipNodeCount(); ++i)
    for (const Engine::SpatialFilterEntry& entry : clips.getClipNode(i)->getSpatialFilters())
      out.clips[entry.id.getWString()] = clips.getClipNode(i)->getScanIds();
  return out;
}

class ImportAllSampleFilesTest : public PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    fs::create_directories(dumps());
  }
  void TearDown() override {
    ImportExport::ImporterProjectState::discard(ImportExport::ImporterProjectState::getUser());
    PipelineTest::TearDown();
  }

  fs::path target() const { return dir_.path() / "Samples"; }
  fs::path projectFile() const { return dir_.path() / "Samples.qvp"; }
  fs::path dumps() const { return dir_.path() / "positions"; }

  // The samples copied into the input folder under their scan names.
  std::vector<fs::path> copySamples() {
    std::vector<fs::path> files;
    for (const Sample& s : kSamples) {
      const fs::path copy = in() / (scanNameOf(s.file) + fs::path(s.file).extension().string());
      fs::copy_file(qvtest::testDataDir() / s.file, copy);
      files.push_back(copy);
    }
    return files;
  }

  // Imports every sample in one call; whether the import and each scan of
  // it answered 100.
  bool importSamples(QvProjectImporter& importer) {
    std::vector<std::string> names;
    for (const Sample& s : kSamples) names.push_back(scanNameOf(s.file));
    return importAndExpect(importer, copySamples(), names);
  }

  // Imports the files in one call: whether the import answered 100 with a
  // status of 100 for each of `names` and for nothing else.
  static bool importAndExpect(QvProjectImporter& importer, const std::vector<fs::path>& files,
                              const std::vector<std::string>& names) {
    QvBuffer<QvScanImportStatus> statuses;
    const QvCode code = importer.importFilesSynchronously(paths(files), QvImportFilesSettings(), statuses, nullptr);
    EXPECT_EQ(code, 100);
    std::map<std::string, int> byName;
    for (const QvScanImportStatus& s : statuses) byName[narrow(s.name)] = int(s.result);
    std::map<std::string, int> expected;
    for (const std::string& name : names) expected[name] = 100;
    EXPECT_EQ(byName, expected);
    return code == 100 && byName == expected;
  }

  QvSharedPtr<QvProject> open(Data::QvFileAccess access) {
    QvCode code = Foundation::QV_FAILURE;
    auto project =
        QvProject::loadFromFile(QvString(projectFile().wstring()), access, Data::QV_PROJECT_WITH_USER_EDITS, code);
    EXPECT_EQ(code, 100);
    if (project) EXPECT_EQ(project->getProjectLoadCode(), 100);
    return project;
  }

  // Every scan of the project by name; a name twice fails the test.
  static std::map<std::string, ScanFacts> scansOf(const QvProject& project) {
    std::map<std::string, ScanFacts> scans;
    for (int i = 0; i < project.getNumberOfScans(); ++i) {
      const QvSharedPtr<QvScan> scan = project.getScanAt(i);
      if (!scan) {
        ADD_FAILURE() << "no handle for scan " << i;
        continue;
      }
      const std::string name = narrow(scan->getName());
      EXPECT_EQ(scans.count(name), 0u) << name << " twice";
      scans[name] = {narrow(scan->getScanId()), scan->getNumberOfPoints(), scan->getBoundingBox()};
    }
    return scans;
  }

  // Writes the positions the scan's batch iterator gives to
  // <dumps>/<name>.f64 (x y z doubles), and their box to `box`; the number
  // written.
  uint64_t dumpPositions(QvScan& scan, const std::string& name, QvBox& box) {
    std::FILE* out = std::fopen((dumps() / (name + ".f64")).c_str(), "wb");
    if (out == nullptr) return 0;
    uint64_t written = 0;
    auto batches = scan.createPointBatchIterator(Data::QvPointIteratorSettings());
    for (; batches && !batches->atEnd(); batches->moveToNextPoint()) {
      const Data::IQvPointAccessor& points = batches->getPoint();
      for (uint64_t i = 0; i < points.getSize(); ++i) {
        const QvVector3T<double> p = points.getPosition(i);
        const double xyz[3] = {p.x, p.y, p.z};
        box.updateBounds(p);
        written += std::fwrite(xyz, sizeof xyz, 1, out);
      }
    }
    if (batches) EXPECT_FALSE(batches->hasSkippedDamagedData()) << name;
    std::fclose(out);
    return written;
  }

  // Runs the position checker over "dump source" pairs; "" when every scan
  // matches, else its report.
  static std::string positionDifferences(const std::vector<std::pair<fs::path, fs::path>>& pairs) {
    std::string command = qvtest::python() + " '" + std::string(QV_SOURCE_DIR) +
                          "/tests/import/check_imported_positions.py' " + std::to_string(kPositionQuantum);
    for (const auto& [dump, source] : pairs) command += " '" + dump.string() + "' '" + source.string() + "'";
    const qvtest::CommandResult result = qvtest::runCommand(command);
    return result.status == 0 ? std::string() : result.output;
  }
};

TEST_F(ImportAllSampleFilesTest, EverySampleImportsInOneCallAndMatchesAnIndependentReader) {
  QV_REQUIRE_TESTDATA();
  // The table covers the sample folder: a sample added later is imported
  // here too, or listed as not a scan input.
  std::set<std::string> listed = kNotImported;
  for (const Sample& s : kSamples) listed.insert(s.file);
  for (const auto& entry : fs::directory_iterator(qvtest::testDataDir()))
    EXPECT_EQ(listed.count(entry.path().filename().string()), 1u)
        << entry.path() << " is neither imported nor listed as no scan input";

  QvProjectImporter importer(QvString(target().wstring()));
  ASSERT_TRUE(importSamples(importer));

  auto project = open(Data::QV_FILE_ACCESS_READ_ONLY);
  ASSERT_TRUE(project);
  ASSERT_EQ(project->getNumberOfScans(), int(std::size(kSamples)));
  std::map<std::string, const Sample*> sampleOf;
  for (const Sample& s : kSamples) sampleOf[scanNameOf(s.file)] = &s;
  QvBox scanUnion;
  uint64_t total = 0;
  std::vector<std::pair<fs::path, fs::path>> pairs;
  for (int i = 0; i < project->getNumberOfScans(); ++i) {
    const QvSharedPtr<QvScan> scan = project->getScanAt(i);
    ASSERT_TRUE(scan);
    const std::string name = narrow(scan->getName());
    ASSERT_EQ(sampleOf.count(name), 1u) << "a scan named " << name;
    const Sample& sample = *sampleOf[name];
    EXPECT_EQ(scan->getNumberOfPoints(), sample.points) << name;
    QvBox points;
    EXPECT_EQ(dumpPositions(*scan, name, points), sample.points) << name;
    EXPECT_TRUE(sameBox(scan->getBoundingBox(), points))
        << name << ": " << describe(scan->getBoundingBox()) << ", its points " << describe(points);
    pairs.emplace_back(dumps() / (name + ".f64"), qvtest::testDataDir() / sample.reference);
    scanUnion.updateBounds(scan->getBoundingBox());
    total += sample.points;
  }
  EXPECT_EQ(project->getNumberOfPoints(), total);
  EXPECT_EQ(project->getBoundingBox(), scanUnion)
      << describe(project->getBoundingBox()) << " against " << describe(scanUnion);
  const std::string differences = positionDifferences(pairs);
  EXPECT_EQ(differences, "");
}

TEST_F(ImportAllSampleFilesTest, AnImportOfTwoMoreFilesKeepsTheScansMeasurementsAndClipsOfTheProject) {
  QV_REQUIRE_TESTDATA();
  QvProjectImporter importer(QvString(target().wstring()));
  ASSERT_TRUE(importSamples(importer));

  // A distance across one scan and a note on another, each attached to its
  // scan, and two clips, added through the project's handle and saved.
  Annotations added;
  std::map<std::string, ScanFacts> before;
  {
    auto project = open(Data::QV_FILE_ACCESS_READ_WRITE);
    ASSERT_TRUE(project);
    before = scansOf(*project);
    ASSERT_EQ(before.size(), std::size(kSamples));
    QvProjectData* state = project->getImpl()->state();
    ASSERT_NE(state, nullptr);
    const ScanFacts& simple = before["simple_las"];
    const ScanFacts& bunny = before["bunnyDouble_e57"];
    auto* distance = new Data::tyDistanceMeasurement(state);
    distance->setPick1(std::make_shared<Data::QvCoordinateEndpoint>(simple.box.min));
    distance->setPick2(std::make_shared<Data::QvCoordinateEndpoint>(simple.box.max));
    distance->getInfo().title = L"Across simple";
    distance->getInfo().localScanId = QvUUID::fromLegacyString(QvString(simple.id.c_str()).str());
    distance->update();
    state->addSceneNode(distance);
    auto* note = new Data::QvNote(state);
    note->setPosition(bunny.box.center());
    note->getInfo().title = L"Bunny";
    note->getInfo().localScanId = QvUUID::fromLegacyString(QvString(bunny.id.c_str()).str());
    note->update();
    state->addSceneNode(note);
    const QvBox lowerSimple(simple.box.min, simple.box.center());
    const std::pair<QvSharedPtr<Data::QvSpatialFilter>, bool> clips[] = {
        {QvSharedPtr<Data::QvSpatialFilter>(new Data::QvBoxFilter(lowerSimple.min, lowerSimple.max)), true},
        {QvSharedPtr<Data::QvSpatialFilter>(new Data::QvBoxFilter(bunny.box.min, bunny.box.max)), false}};
    for (const auto& [filter, flag] : clips) {
      QvCode code = Foundation::QV_FAILURE;
      EXPECT_FALSE(project->addClip(filter, flag, code).isNil());
      EXPECT_EQ(code, 100);
    }
    added = annotationsOf(*project);
    ASSERT_EQ(added.measurements.size(), 2u);
    ASSERT_EQ(added.clips.size(), 2u);
    ASSERT_EQ(project->save(), 100);
  }
  {
    auto saved = open(Data::QV_FILE_ACCESS_READ_ONLY);
    ASSERT_TRUE(saved);
    ASSERT_EQ(annotationsOf(*saved), added) << "the save itself lost an annotation";
  }

  // Two more files of formats the sample folder lacks: a plain text file
  // and a scan file of the library's own.
  writePoints(in() / "Pier.xyz", 500, " ", "", 3.0);
  const fs::path tower = makeScanFile(in(), "Tower", 300);
  writePoints(in() / "Tower-points.xyz", 300);
  ASSERT_TRUE(importAndExpect(importer, {in() / "Pier.xyz", tower}, {"Pier", "Tower"}));

  auto project = open(Data::QV_FILE_ACCESS_READ_ONLY);
  ASSERT_TRUE(project);
  std::map<std::string, ScanFacts> after = scansOf(*project);
  EXPECT_EQ(after.size(), before.size() + 2);
  for (const auto& [name, facts] : before) {
    ASSERT_EQ(after.count(name), 1u) << name << " is gone";
    EXPECT_EQ(after[name].id, facts.id) << name;
    EXPECT_EQ(after[name].points, facts.points) << name;
    EXPECT_EQ(after[name].box, facts.box) << name;
  }
  EXPECT_EQ(after["Pier"].points, 500u);
  EXPECT_EQ(after["Tower"].points, 300u);
  EXPECT_EQ(annotationsOf(*project), added);
  QvBox scanUnion;
  for (const auto& [name, facts] : after) scanUnion.updateBounds(facts.box);
  EXPECT_EQ(project->getBoundingBox(), scanUnion);
  for (int i = 0; i < project->getNumberOfScans(); ++i) {
    const QvSharedPtr<QvScan> scan = project->getScanAt(i);
    const std::string name = narrow(scan->getName());
    QvBox box;
    if (name == "Pier" || name == "Tower") EXPECT_GT(dumpPositions(*scan, name, box), 0u);
  }
  EXPECT_EQ(positionDifferences(
                {{dumps() / "Pier.f64", in() / "Pier.xyz"}, {dumps() / "Tower.f64", in() / "Tower-points.xyz"}}),
            "");
  // The clips answer to their identifiers through the handle.
  auto editable = open(Data::QV_FILE_ACCESS_READ_WRITE);
  ASSERT_TRUE(editable);
  for (const auto& [id, scans] : added.clips)
    EXPECT_EQ(editable->removeClip(QvUUID::fromLegacyString(id)), 100) << fs::path(id).string();
}

}  // namespace
}  // namespace pipetest
