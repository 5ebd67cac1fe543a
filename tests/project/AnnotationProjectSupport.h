#pragma once
// A project package made by the save drivers (two scans by the export writer,
// each with an unstructured shot in the repository, a clip node over no scan,
// both camera records and a viewport camera of 45 degrees) into whose
// document the annotation subtrees of tests/project/data/
// measurements_roundtrip.xml are put, with the scans', shots' and default
// layer's identifiers in place of the fixture's placeholders. Helpers take
// subtrees out of packages and compare them with the tree comparison script.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/engine/PointClipManager.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/tyPointSelectionManager.h"
#include "platform/filter/GeometryVolumeFilter.h"
#include "platform/filter/GeometryVolumeFilterFactory.h"
#include "ProjectHandleTestSupport.h"
#include "QvBoxFilter.h"

namespace statetest {

inline std::string sourcePath(const std::string& relative) { return std::string(QV_SOURCE_DIR) + "/" + relative; }

inline std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Runs the fixture script with the arguments (each quoted); status and output.
inline qvtest::CommandResult runFixtureScript(const std::vector<std::string>& args) {
  std::string command = "/usr/bin/python3 " + quoted(sourcePath("tests/project/data/annotation_fixture.py"));
  for (const std::string& a : args) command += " " + quoted(a);
  return qvtest::runCommand(command + " 2>&1");
}

// Compares two XML files with the tree comparison script: "" when equal,
// else the script's message.
inline std::string treeDifference(const std::filesystem::path& expected, const std::filesystem::path& written) {
  const auto r = qvtest::runCommand("/usr/bin/python3 " + quoted(sourcePath("tests/document/xml_tree_compare.py")) +
                                    " " + quoted(expected.string()) + " " + quoted(written.string()) + " 2>&1");
  return r.status == 0 ? std::string() : r.output + " (status " + std::to_string(r.status) + ")";
}

struct AnnotationPackage {
  std::filesystem::path qvp;
  std::filesystem::path substitutions;  // the placeholder values, as JSON
  std::string scan1, scan2;             // the scans' identifiers as the document holds them
  QvUUID shot1, shot2;                  // the shots the annotations are attached to
};

class AnnotationProjectFixture : public ProjectHandleFixture {
 protected:
  static constexpr const char* kAnnotationSubtrees[] = {"Measurements", "ViewStates", "ViewStates25D",
                                                        "ProjectNavigator"};

  AnnotationPackage buildAnnotationPackage(const std::string& name = "Site.qvp") {
    AnnotationPackage out;
    const std::vector<fs::path> scans = {path("a.qvs"), path("b.qvs")};
    QvProjectData state;
    giveViewport(state);
    QvDataRepository repository;
    auto& records = repository.impl();
    std::vector<std::string> scanIds;
    std::vector<QvUUID> shotIds;
    for (size_t i = 0; i < scans.size(); ++i) {
      EXPECT_TRUE(writeBoxScan(scans[i], {5.0 * double(i), 0, 0}, {1, 2, 1}));
      QvCode code = QV_FAILURE;
      const auto* node = state.addScanFile(wide(scans[i]), code, true);
      EXPECT_NE(node, nullptr) << scans[i];
      if (node == nullptr) return out;
      auto* shot = new QvUnstructuredShot(QvUUID(), QvString(node->getId()), QvString(wide(scans[i])),
                                          QvString(scans[i].stem().wstring()));
      shot->setHasIntensity(true);
      shot->setRelativeFilePath(QvString(scans[i].filename().wstring()));
      records.addShot(shot, 1);
      scanIds.push_back(QvString(node->getId()).getString());
      shotIds.push_back(shot->getShotId());
    }

    // One clip node over no scan: the view state's clip filter takes a copy
    // of what the engine writes for it.
    tyLimitBox* box = state.getActiveLimitBox();
    auto* clips = state.getPointSelectionManager()->getPointClipManager();
    EXPECT_TRUE(box != nullptr && clips != nullptr);
    if (box == nullptr || clips == nullptr) return out;
    QvSharedPtr<GeometryVolumeFilter> volume;
    GeometryVolumeFilterFactory::generateGeoVolFilter(
        QvSharedPtr<QvSpatialFilter>(new QvBoxFilter(P3(-1, -1, -1), P3(1, 1, 1))), box->getBoundingBox(),
        GeometryVolumeFilter::GeoVolumeType(0), volume);
    EXPECT_TRUE(volume);
    if (!volume) return out;
    QvSharedPtr<MultiPlaneFilter> planes(new MultiPlaneFilter());
    for (int face = 0; face < 6; ++face) planes->AddPlane(box->getFaceAt(face)->getPlane());
    clips->addClipNode(Korveth::Nexmora::Engine::PointClipNode({volume}, {planes}, false, nullptr, 0, QvTransform()));

    out.qvp = path(name);
    records.projectPath = QvString(wide(out.qvp));
    QvProjectInfoMgr snapshot(&state, wide(out.qvp));
    ProjectPackage* package = makeProjectPackage(wide(out.qvp));
    state.setIsProjectDirty(true);
    EXPECT_TRUE(repository.saveProjectFiles(package, snapshot, QvString()));
    closeProjectPackage(*package);
    deleteProjectPackage(package);

    out.scan1 = scanIds[0];
    out.scan2 = scanIds[1];
    out.shot1 = shotIds[0];
    out.shot2 = shotIds[1];
    const std::map<std::string, std::string> values = {
        {"SCAN1", scanIds[0]},
        {"SCAN2", scanIds[1]},
        {"scan1", QvUUID::fromLegacyString(QvString(scanIds[0]).str()).getString()},
        {"scan2", QvUUID::fromLegacyString(QvString(scanIds[1]).str()).getString()},
        {"SHOT1", QvString(shotIds[0].toLegacyString()).getString()},
        {"SHOT2", QvString(shotIds[1].toLegacyString()).getString()},
        {"shot1", shotIds[0].getString()},
        {"shot2", shotIds[1].getString()}};
    out.substitutions = path(name + ".json");
    std::ofstream json(out.substitutions);
    json << "{";
    const char* separator = "";
    for (const auto& [key, value] : values) {
      json << separator << "\"" << key << "\": \"" << value << "\"";
      separator = ", ";
    }
    json << "}";
    json.close();

    const auto spliced =
        runFixtureScript({"splice", out.qvp.string(), sourcePath("tests/project/data/measurements_roundtrip.xml"),
                          out.substitutions.string()});
    EXPECT_EQ(spliced.status, 0) << spliced.output;
    return out;
  }

  // The root's `tag` child of the package's (or XML file's) document, written
  // to a file of its own named after `label`; empty when there is none.
  fs::path subtreeOf(const fs::path& source, const std::string& tag, const std::string& label) {
    const fs::path out = path(label + "." + tag + ".xml");
    const auto r = runFixtureScript({"subtree", source.string(), tag, out.string()});
    EXPECT_EQ(r.status, 0) << source << ": " << r.output;
    return r.status == 0 ? out : fs::path();
  }

  // The four annotation subtrees of two sources, compared one by one.
  void expectSameAnnotationSubtrees(const fs::path& expected, const fs::path& written, const std::string& label) {
    for (const char* tag : kAnnotationSubtrees) {
      const fs::path a = subtreeOf(expected, tag, label + ".expected");
      const fs::path b = subtreeOf(written, tag, label + ".written");
      if (a.empty() || b.empty()) continue;
      EXPECT_EQ(treeDifference(a, b), "") << label << ": " << tag;
    }
  }
};

}  // namespace statetest
