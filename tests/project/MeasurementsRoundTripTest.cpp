// Measurements, markups, attached projects, view states and the navigator of
// a package made by the save drivers, opened through QvProject, edited and
// saved: what the save writes, and that a second cycle writes it again.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "AnnotationProjectSupport.h"
#include "annotations/AnnotationObjects.h"

namespace statetest {
namespace {

class MeasurementsRoundTripTest : public AnnotationProjectFixture {
 protected:
  // The expected subtrees with the package's identifiers and engine clip
  // node in place; empty when the script fails.
  fs::path expectedFor(const AnnotationPackage& package) {
    const fs::path expected = path("expected.xml");
    const auto made =
        runFixtureScript({"expected", sourcePath("tests/project/data/measurements_roundtrip.expected.xml"),
                          package.substitutions.string(), package.qvp.string(), expected.string()});
    EXPECT_EQ(made.status, 0) << made.output;
    return made.status == 0 ? expected : fs::path();
  }

  // The 2.5-D measurements of a source's Measurements, in a file of their
  // own, and the names of all Measurements children in their order.
  std::pair<fs::path, std::string> kept25D(const fs::path& source, const std::string& label) {
    const fs::path out = path(label + ".kept25d.xml");
    const auto r = runFixtureScript({"kept25d", source.string(), out.string()});
    EXPECT_EQ(r.status, 0) << r.output;
    return {out, r.output};
  }

  // Opens, saves and checks that the saved Measurements hold the fixture's
  // three 2.5-D elements unchanged, in their order, after every measurement
  // and before every markup and attached project.
  void expectKept25DAfterSave(const AnnotationPackage& package, const fs::path& expected, const std::string& label) {
    {
      QvCode code = QV_FAILURE;
      QvSharedPtr<QvProject> project = open(package.qvp, code);
      ASSERT_EQ(code, QV_SUCCESS);
      ASSERT_TRUE(project);
      // A save without a change writes nothing: mark the project changed.
      stateOf(project)->setIsProjectDirty(true);
      ASSERT_EQ(project->save(), QV_SUCCESS);
    }
    const auto [want, unusedOrder] = kept25D(expected, label + ".expected");
    const auto [got, order] = kept25D(package.qvp, label + ".written");
    EXPECT_EQ(treeDifference(want, got), "") << label;

    std::istringstream names(order);
    std::vector<std::string> tags;
    for (std::string tag; names >> tag;) tags.push_back(tag);
    const auto is25D = [](const std::string& t) {
      return t == "Qv25DNote" || t == "Qv25DDistance" || t == "Qv25DAngle";
    };
    const auto isAfter = [](const std::string& t) { return t == "QvMarkup" || t == "AttachedProject"; };
    size_t first25D = tags.size(), last25D = 0, lastMeasurement = 0, firstAfter = tags.size();
    bool anyMeasurement = false;
    for (size_t i = 0; i < tags.size(); ++i) {
      if (is25D(tags[i])) {
        first25D = std::min(first25D, i);
        last25D = i;
      } else if (isAfter(tags[i])) {
        firstAfter = std::min(firstAfter, i);
      } else {
        lastMeasurement = i;
        anyMeasurement = true;
      }
    }
    ASSERT_LT(first25D, tags.size()) << order;
    if (anyMeasurement) EXPECT_LT(lastMeasurement, first25D) << order;
    EXPECT_LT(last25D, firstAfter) << order;
    // The attached projects are the project state's own: they are there
    // whatever else the save writes, so the order against them is checked.
    EXPECT_LT(firstAfter, tags.size()) << order;
  }
};

// The 2.5-D measurements have no objects; the save writes back the elements
// the load kept, unchanged and in document order, between the measurements
// and the markups. A reopen and second save keeps them again.
TEST_F(MeasurementsRoundTripTest, TwoPointFiveDMeasurementsSurviveSaves) {
  const AnnotationPackage package = buildAnnotationPackage();
  ASSERT_FALSE(package.qvp.empty());
  const fs::path expected = expectedFor(package);
  ASSERT_FALSE(expected.empty());

  expectKept25DAfterSave(package, expected, "first");
  expectKept25DAfterSave(package, expected, "second");
}

// Open read-write, clear the save flags of one distance and one attached
// project, hide a note, save: the four annotation subtrees are those of the
// expected file, the document is well-formed, and a reopen and second save
// writes the same four subtrees.
TEST_F(MeasurementsRoundTripTest, OpenEditSaveWritesTheExpectedSubtrees) {
  const AnnotationPackage package = buildAnnotationPackage();
  ASSERT_FALSE(package.qvp.empty());
  const fs::path expected = expectedFor(package);
  ASSERT_FALSE(expected.empty());

  const QvUUID clearedDistance = QvUUID::fromLegacyString(L"{30000000-0000-0000-0000-000000000015}");
  const QvUUID clearedProject = QvUUID::fromLegacyString(L"{70000000-0000-0000-0000-000000000003}");
  const QvUUID hiddenNote = QvUUID::fromLegacyString(L"{10000000-0000-0000-0000-00000000000F}");
  {
    QvCode code = QV_FAILURE;
    QvSharedPtr<QvProject> project = open(package.qvp, code);
    ASSERT_EQ(code, QV_SUCCESS);
    QvProjectData* state = stateOf(project);
    ASSERT_NE(state, nullptr);
    int edits = 0;
    for (const auto& m : state->getMeasurements()) {
      if (!m) continue;
      if (m->getInfo().id == clearedDistance && m->getAnnotationKind() == kAnnotationKindDistance) {
        m->getInfo().saveFlag = false;
        ++edits;
      }
      if (m->getInfo().id == hiddenNote && m->getAnnotationKind() == kAnnotationKindLabel) {
        m->setVisible(false);
        ++edits;
      }
    }
    for (const auto& attached : state->getAttachedProjects())
      if (attached && attached->getInfo().id == clearedProject) {
        attached->getInfo().saveFlag = false;
        ++edits;
      }
    ASSERT_EQ(edits, 3);
    state->setIsProjectDirty(true);
    ASSERT_EQ(project->save(), QV_SUCCESS);
  }
  expectSameAnnotationSubtrees(expected, package.qvp, "first");
  const fs::path document = path("saved.xml");
  const auto extracted = runFixtureScript({"document", package.qvp.string(), document.string()});
  ASSERT_EQ(extracted.status, 0) << extracted.output;
  const auto lint = qvtest::runCommand("xmllint --noout " + quoted(document.string()) + " 2>&1");
  EXPECT_EQ(lint.status, 0) << lint.output;

  const fs::path first = path("first.qvp");
  fs::copy_file(package.qvp, first);
  {
    QvCode code = QV_FAILURE;
    QvSharedPtr<QvProject> project = open(package.qvp, code);
    ASSERT_EQ(code, QV_SUCCESS);
    stateOf(project)->setIsProjectDirty(true);
    ASSERT_EQ(project->save(), QV_SUCCESS);
  }
  expectSameAnnotationSubtrees(first, package.qvp, "second");
}

}  // namespace
}  // namespace statetest
