// A project built by the save drivers from real scans (one structured, with
// its raster cache and laser shot), clips, limit boxes and survey targets is
// opened through QvProject, given a UCS, saved and opened again: the two
// packages' documents are equal but for what the UCS and the save itself
// change. A second cycle that adds a clip adds exactly one clip node.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "AnnotationProjectSupport.h"
#include "platform/engine/PointClipManager.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/tyPointSelectionManager.h"
#include "platform/filter/GeometryVolumeFilter.h"
#include "platform/filter/GeometryVolumeFilterFactory.h"
#include "project/SurveyTargets.h"
#include "QvBoxFilter.h"
#include "ScanHandleTestSupport.h"

namespace statetest {
namespace {

using Korveth::Nexmora::Engine::PointClipNode;
using Korveth::Nexmora::Engine::VoxelTreeRunTime;

// Writes each package's document with the subtrees at the given element
// paths (ElementTree paths below the root) removed; the paths after a "--"
// are removed from the second document only.
const char* kStripScript = R"PY(
import sys, zipfile, xml.etree.ElementTree as ET
def document(package):
    z = zipfile.ZipFile(package)
    xmls = [n for n in z.namelist() if n.endswith('.xml')]
    assert len(xmls) == 1, z.namelist()
    return ET.ElementTree(ET.fromstring(z.read(xmls[0])))
def strip(tree, paths):
    root = tree.getroot()
    for path in paths:
        parent_path, _, name = path.rpartition('/')
        parents = [root] if not parent_path else root.findall(parent_path)
        for parent in parents:
            for child in parent.findall(name):
                parent.remove(child)
a, b, out_a, out_b = sys.argv[1:5]
rest = sys.argv[5:]
both = rest[:rest.index('--')] if '--' in rest else rest
second = rest[rest.index('--') + 1:] if '--' in rest else []
for package, out, extra in ((a, out_a, []), (b, out_b, second)):
    tree = document(package)
    strip(tree, both + extra)
    tree.write(out, encoding='utf-8', xml_declaration=True)
)PY";

// What opening, setting a UCS and saving may change: the global
// transformation, the selections' frames (re-based on the UCS), the save
// history, the document identifier and the preview.
const std::vector<std::string> kChangedBySave = {"GlobalTransformation", ".//CommonProperties/GlobalTransform",
                                                 "ProjectMetaData/SaveInformation", "ProjectId", "PreviewImage"};
// The first save also writes the annotation subtrees of the sample in the
// save's own form (identifier forms, added and dropped children, grouping:
// the annotation round-trip tests check that form); from then on a save
// writes them back unchanged.
const std::vector<std::string> kSkipped = [] {
  std::vector<std::string> skipped = kChangedBySave;
  skipped.insert(skipped.end(), {"Measurements", "ViewStates", "ViewStates25D", "ProjectNavigator"});
  return skipped;
}();
const char* kClipNodes = "PointCloudSegmentList/ClipManager/MultiSpatialFilter/AllSpatialFilters/ClipNode";

struct Comparison {
  int status = -1;
  std::string output;
};

class QvProjectRoundTripTest : public ProjectHandleFixture {
 protected:
  // The package: a structured scan (raster cache beside it, laser shot in
  // the repository) and three export-writer scans with unstructured shots,
  // two clips, a second limit box, and survey targets with observations.
  fs::path build() {
    const fs::path structured = path("station.qvs");
    scanhandletest::writeScan(structured, {.structured = true, .rangeWidth = 20, .rangeHeight = 10, .points = 200});
    scanhandletest::writeRasterCache(structured);
    std::vector<fs::path> scans{structured};
    for (int i = 0; i < 3; ++i) {
      scans.push_back(path("scan" + std::to_string(i) + ".qvs"));
      EXPECT_TRUE(writeBoxScan(scans.back(), {double(5 * i), 1, 0}, {2, 3, 1}, 30));
    }

    QvProjectData state;
    giveViewport(state);
    QvDataRepository repository;
    auto& records = repository.impl();
    std::vector<QvUUID> shotIds;
    for (const fs::path& scan : scans) {
      QvCode code = QV_FAILURE;
      const VoxelTreeRunTime* node = state.addScanFile(wide(scan), code, true);
      EXPECT_NE(node, nullptr) << scan;
      if (node == nullptr) continue;
      const QvString pcp(node->getId());
      const QvString name(scan.stem().wstring());
      QvShot* shot = nullptr;
      if (scan == structured) {
        const fs::path cache = fs::path(scan).replace_extension(".qvc");
        auto* laser = new QvLaserShot(QvUUID(), pcp, QvString(wide(cache)), name);
        records.addShot(laser, 0);
        shot = laser;
      } else {
        auto* cloud = new QvUnstructuredShot(QvUUID(), pcp, QvString(wide(scan)), name);
        records.addShot(cloud, 1);
        shot = cloud;
      }
      // The flags and the relative path as a load finds them from the scan
      // file beside the package.
      shot->setHasIntensity(true);
      shot->setRelativeFilePath(QvString(fs::path(shot->getFilePath().str()).filename().wstring()));
      shotIds.push_back(shot->getShotId());
    }

    // The active box encloses the scene; a second, smaller one is kept too.
    QvBox scene = state.getBoundingBox();
    EXPECT_FALSE(scene.isEmpty());
    scene.min -= P3(1, 1, 1);
    scene.max += P3(1, 1, 1);
    tyLimitBox* active = state.getActiveLimitBox();
    EXPECT_NE(active, nullptr);
    if (active == nullptr) return {};
    active->fromBounds(scene);
    active->setFirstTime(false);
    auto second = std::make_unique<tyLimitBox>(QvBox(scene.min, (scene.min + scene.max) / 2.0), &state);
    second->setNodeName(L"Half");
    second->setFirstTime(false);
    state.getLimitBoxes().push_back(std::move(second));

    // Two clips: the lower half over every scan (clipping inside), the left
    // half over the last two (clipping outside).
    auto* engine = state.getPointCloudProject();
    auto* clips = state.getPointSelectionManager()->getPointClipManager();
    EXPECT_TRUE(engine != nullptr && clips != nullptr);
    if (engine == nullptr || clips == nullptr) return {};
    const P3 mid = (scene.min + scene.max) / 2.0;
    const QvBox halves[] = {QvBox(scene.min, {scene.max.x, scene.max.y, mid.z}),
                            QvBox(scene.min, {mid.x, scene.max.y, scene.max.z})};
    for (int k = 0; k < 2; ++k) {
      QvSharedPtr<GeometryVolumeFilter> volume;
      GeometryVolumeFilterFactory::generateGeoVolFilter(
          QvSharedPtr<QvSpatialFilter>(new QvBoxFilter(halves[k].min, halves[k].max)), active->getBoundingBox(),
          GeometryVolumeFilter::GeoVolumeType(0), volume);
      EXPECT_TRUE(volume);
      if (!volume) return {};
      QvSharedPtr<MultiPlaneFilter> planes(new MultiPlaneFilter());
      for (int face = 0; face < 6; ++face) planes->AddPlane(active->getFaceAt(face)->getPlane());
      const auto& all = engine->getAllScans();
      const std::vector<VoxelTreeRunTime*> over =
          k == 0 ? all : std::vector<VoxelTreeRunTime*>(all.end() - 2, all.end());
      clips->addClipNode(PointClipNode({volume}, {planes}, k == 1, over.data(), int(over.size()), QvTransform()));
    }

    // Survey targets: three surveyed points, observed as a point, a
    // checkerboard and a sphere in three scans (filed in the order a load
    // files them: plain, checkerboard, sphere observations).
    if (shotIds.size() == 4) {
      SurveyTargets& targets = *records.surveyTargets;
      targets.fileSurveyedTarget(QvString(L"T1"), {10, 0, 0}, true, 4);
      targets.fileSurveyedTarget(QvString(L"T2"), {0, 10, 0}, true, 3);
      targets.fileSurveyedTarget(QvString(L"T3"), {0, 0, 10}, true, 2);
      targets.addObservation(QvString(L"T1"), shotIds[0], records.getScanToGroupTransform(shotIds[0]), {1, 0, 0}, 4);
      Korveth::Nexmora::Engine::CheckerboardObservation board;
      board.position = {0, 0, 1};
      board.normal = {0, 0, 1};
      board.up = {0, 1, 0};
      targets.fileObservation(QvString(L"T3"), shotIds[2], records.getScanToGroupTransform(shotIds[2]), board, 2);
      Korveth::Nexmora::Engine::SphereObservation sphere;
      sphere.position = {0, 1, 0};
      sphere.radius = 0.0725;
      targets.fileObservation(QvString(L"T2"), shotIds[1], records.getScanToGroupTransform(shotIds[1]), sphere, 3);
      targets.computeProjectToSurveyTransform();
    }

    // The cache folder as an open project has it.
    const fs::path qvp = path("Site.qvp");
    records.projectPath = QvString(wide(qvp));
    EXPECT_TRUE(records.setCacheDirectory(QvString(), records.projectPath));
    QvProjectInfoMgr snapshot(&state, wide(qvp));
    ProjectPackage* package = makeProjectPackage(wide(qvp));
    state.setIsProjectDirty(true);
    EXPECT_TRUE(repository.saveProjectFiles(package, snapshot, QvString()));
    closeProjectPackage(*package);
    deleteProjectPackage(package);

    // The annotation subtrees of a sample document (measurements of every
    // kind, a markup, an attached project, 3-D and 2.5-D view states and a
    // navigator) in place of the package's own.
    const fs::path none = path("none.json");
    std::ofstream(none) << "{}";
    const auto spliced = runFixtureScript(
        {"splice", qvp.string(), sourcePath("tests/document/data/golden_annotations.xml"), none.string()});
    EXPECT_EQ(spliced.status, 0) << spliced.output;
    return qvp;
  }

  // Compares the documents of two packages (with the tree comparison script)
  // without the subtrees at `skip`, and without those at `skipSecond` in the
  // second one. The script's exit status and message.
  Comparison compare(const fs::path& a, const fs::path& b, const std::vector<std::string>& skip,
                     const std::vector<std::string>& skipSecond = {}) {
    const fs::path script = path("strip.py");
    std::ofstream(script) << kStripScript;
    const fs::path outA = path("a.xml"), outB = path("b.xml");
    std::string command = "/usr/bin/python3 '" + script.string() + "' '" + a.string() + "' '" + b.string() + "' '" +
                          outA.string() + "' '" + outB.string() + "'";
    for (const std::string& s : skip) command += " '" + s + "'";
    if (!skipSecond.empty()) command += " --";
    for (const std::string& s : skipSecond) command += " '" + s + "'";
    const auto strip = qvtest::runCommand(command + " 2>&1");
    if (strip.status != 0) return {strip.status, strip.output};
    const std::string compareScript = std::string(QV_SOURCE_DIR) + "/tests/document/xml_tree_compare.py";
    const auto r = qvtest::runCommand("/usr/bin/python3 '" + compareScript + "' '" + outA.string() + "' '" +
                                      outB.string() + "' 2>&1");
    return {r.status, r.output};
  }

  // How many elements match the path below the root of the package's document.
  int countOf(const fs::path& qvp, const std::string& elementPath) {
    const auto r = qvtest::runCommand(
        "/usr/bin/python3 -c \"import sys, zipfile, xml.etree.ElementTree as ET; z = zipfile.ZipFile(sys.argv[1]); "
        "x = [n for n in z.namelist() if n.endswith('.xml')][0]; "
        "print(len(ET.fromstring(z.read(x)).findall(sys.argv[2])))\" '" +
        qvp.string() + "' '" + elementPath + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    return std::atoi(r.output.c_str());
  }
};

TEST_F(QvProjectRoundTripTest, OpenSetUcsSaveReopenKeepsTheDocument) {
  const fs::path qvp = build();
  ASSERT_FALSE(qvp.empty());
  const fs::path original = path("original.qvp");
  fs::copy_file(qvp, original);

  {
    QvCode code = QV_FAILURE;
    QvSharedPtr<QvProject> project = open(qvp, code);
    ASSERT_EQ(code, QV_SUCCESS);
    ASSERT_TRUE(project);
    EXPECT_EQ(project->getNumberOfScans(), 4);
    ASSERT_TRUE(project->setUCSTransform(scanhandletest::placement({0.0, 0.0, 0.4}, {12.5, -3.0, 1.25})));
    ASSERT_EQ(project->save(), QV_SUCCESS);
  }
  {
    QvCode code = QV_FAILURE;
    QvSharedPtr<QvProject> reopened = open(qvp, code);
    ASSERT_EQ(code, QV_SUCCESS);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->getNumberOfScans(), 4);
    EXPECT_EQ(reopened->getNumberOfStructuredScans(), 1);
  }
  // An open sets the colour ramp's value range to the active limit box's
  // height (0 to 5 here); the drivers' package has the range it was built
  // with. The second cycle compares the ramp in full.
  std::vector<std::string> skip = kSkipped;
  skip.insert(skip.end(), {"ActiveColorRamp/RangeMin", "ActiveColorRamp/RangeMax"});
  const Comparison c = compare(original, qvp, skip);
  EXPECT_EQ(c.status, 0) << c.output;
  EXPECT_EQ(countOf(original, kClipNodes), 2);
  EXPECT_EQ(countOf(original, "Measurements/*"), 12);
  EXPECT_EQ(countOf(qvp, kClipNodes), 2);
  EXPECT_EQ(countOf(qvp, "Nodes/VoxelTreeRunTime"), 4);
  EXPECT_EQ(countOf(qvp, "LimitBoxes/*"), 2);
  EXPECT_EQ(countOf(qvp, "Project/ShotInfo"), 4);
  EXPECT_EQ(countOf(qvp, "ActiveColorRamp/RangeMax[@Value=\"5\"]"), 1);

  // A second cycle adding a clip: one more clip node, nothing else changed.
  const fs::path first = path("first.qvp");
  fs::copy_file(qvp, first);
  {
    QvCode code = QV_FAILURE;
    QvSharedPtr<QvProject> project = open(qvp, code);
    ASSERT_EQ(code, QV_SUCCESS);
    ASSERT_TRUE(project);
    const QvBox box = project->getBoundingBox();
    const P3 top{box.max.x, box.max.y, (box.min.z + box.max.z) / 2};
    ASSERT_FALSE(project->addClip(QvSharedPtr<QvSpatialFilter>(new QvBoxFilter(box.min, top)), false).isNil());
    ASSERT_EQ(project->save(), QV_SUCCESS);
  }
  EXPECT_EQ(countOf(qvp, kClipNodes), 3);
  // The view states' limit-box corners are held in single precision in the
  // world frame: re-basing them at each load under a UCS rounds them anew.
  std::vector<std::string> resaveSkipped = kChangedBySave;
  resaveSkipped.push_back("ViewStates/ViewState/LimitBox");
  const Comparison second = compare(first, qvp, resaveSkipped, {std::string(kClipNodes) + "[last()]"});
  EXPECT_EQ(second.status, 0) << second.output;
}

}  // namespace
}  // namespace statetest
