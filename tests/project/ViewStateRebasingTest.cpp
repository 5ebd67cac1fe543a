// View states in the project state: the load re-bases the 3-D ones onto the
// project's frame, every change of the to-global-from-world transform or the
// geo reference re-bases them again (in memory checked against numpy), and
// every save writes the document's values back (saved packages compared by
// Python's zipfile, ElementTree and numpy); the public handle's UCS and
// survey transforms reach them; the save step writes the saved views in list
// order, with the field of view the active camera gives and the default
// region's status apart.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "annotations/AnnotationObjects.h"
#include "platform/common/QvRotationMatrix.h"
#include "platform/engine/SelectionRecords.h"
#include "ProjectEditsTestSupport.h"
#include "ProjectSaveTestSupport.h"
#include "tests/annotations/ViewStateTestSupport.h"

namespace statetest {
namespace {

namespace fs = std::filesystem;
using namespace viewstatetest;
using Korveth::Nexmora::Foundation::QvRotationMatrix;

const char* k25D =
    "<ViewState25D ID=\"plan\" Title=\"Plan\" ScanID=\"{11111111-2222-4333-8444-555555555555}\" DirectionX=\"0\" "
    "DirectionY=\"3\" DirectionZ=\"4\" FOV=\"1.5707963268\"/>";

QvTransform frameOf(const QvVector3T<double>& euler, const QvVector3T<double>& shift) {
  return QvTransform(QvRotationMatrix(euler, {1, 1, 1}), shift);
}

// T = W x translation(-g).
QvTransform worldToGlobal(const QvTransform& w, const QvVector3T<double>& g) {
  return w * QvTransform(QvRotationMatrix(), -g);
}

// Compares the view states of saved packages with those of a reference
// package: camera points to 1e-9 and corners to 1e-6 (relative to the
// document's scale), the clip nodes and everything else as written text, and
// the 2.5-D views as written text.
const char* kCompareScript = R"PY(
import sys, zipfile, xml.etree.ElementTree as ET
import numpy as np

def document(path):
    z = zipfile.ZipFile(path)
    xmls = [n for n in z.namelist() if n.endswith('.xml')]
    assert len(xmls) == 1, z.namelist()
    return ET.fromstring(z.read(xmls[0]))

def geometry(view):
    camera = view.find('Camera')
    points = np.array([[float(camera.find(t).get(k)) for k in 'XYZ'] for t in ('Eye', 'Center', 'Up')])
    corners = np.array([[float(v.get(k)) for k in 'xyz'] for v in view.find('LimitBox').findall('Vertex')])
    return points, corners

def within(actual, expected, rtol):
    scale = max(1.0, float(np.abs(expected).max()) if expected.size else 1.0)
    return actual.shape == expected.shape and np.all(np.abs(actual - expected) <= rtol * np.maximum(np.abs(expected), scale))

for path in sys.argv[2:]:
    reference = document(sys.argv[1])
    expected_views = reference.findall('ViewStates/ViewState')
    assert expected_views, 'the reference holds no view state'
    root = document(path)
    views = root.findall('ViewStates/ViewState')
    assert len(views) == len(expected_views), (path, len(views))
    for expected, actual in zip(expected_views, views):
        (ep, ec), (ap, ac) = geometry(expected), geometry(actual)
        assert within(ap, ep, 1e-9), (path, ap.tolist(), ep.tolist())
        assert within(ac, ec, 1e-6), (path, ac.tolist(), ec.tolist())
        assert ET.tostring(actual.find('ClippingBoundaries')) == ET.tostring(expected.find('ClippingBoundaries')), path
        for view in (expected, actual):
            for tag in ('Camera', 'LimitBox'):
                view.remove(view.find(tag))
        assert ET.tostring(actual) == ET.tostring(expected), (path, ET.tostring(actual), ET.tostring(expected))
    assert ET.tostring(root.find('ViewStates25D')) == ET.tostring(reference.find('ViewStates25D')), path
)PY";

class ViewStateRebasingTest : public ProjectStateFixture {
 protected:
  // A state whose load builds view states from a manager holding the 3-D
  // and 2.5-D records, in the project frame (W, g).
  void load(QvProjectData& state, const QvTransform& w, const QvVector3T<double>& g, const std::string& name) {
    state.setAnnotationObjectBuilder(std::make_shared<AnnotationObjectBuilder>());
    QvProjectInfoMgr manager(&state, wide(package(name)));
    manager.viewStates = {record_};
    manager.viewStates25D = {record25DOf(k25D)};
    manager.globalTransformation = w;
    manager.geoReference = g;
    ASSERT_EQ(state.loadProjectFile(manager, false), QV_SUCCESS);
    ASSERT_EQ(state.getViewStates().size(), 2u);
  }

  static ViewState3D* view3D(QvProjectData& state) {
    return dynamic_cast<ViewState3D*>(state.getViewStates().front().get());
  }
  static ViewState25D* view25D(QvProjectData& state) {
    return dynamic_cast<ViewState25D*>(state.getViewStates().back().get());
  }

  const ViewStateRecord record_ = recordOf(viewStateXml());
};

TEST_F(ViewStateRebasingTest, FrameChangesMoveTheViewsAndEverySaveWritesTheDocumentsValues) {
  QvProjectData reference;
  load(reference, QvTransform(), {0, 0, 0}, "Reference.qvp");
  ASSERT_TRUE(saveState(reference, path("reference-saved.qvp")));

  // Opened in a frame; then a UCS and a geo reference; then another geo
  // reference alone: two frames in a row after the load.
  const QvTransform w0 = frameOf({0.1, 0.2, -0.7}, {3, 4, 5});
  const QvVector3T<double> g0{1000, 2000, 50};
  const QvTransform w1 = frameOf({0.3, -0.2, 1.1}, {5, -7, 2});
  const QvVector3T<double> g1{990, 2010, 40}, g2{1200.5, 1800.25, -3};

  QvProjectData state;
  load(state, w0, g0, "Site.qvp");
  std::vector<RebasingCheck> checks;
  std::vector<fs::path> saved;
  auto record = [&](const QvTransform& frame, const std::string& name) {
    ViewState3D* view = view3D(state);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->getOffset().isEqualTo(frame, 1e-12));
    EXPECT_TRUE(view->getSpatialFilter()->nodes()[0]->getFrame().isEqualTo(frame, 1e-12));
    checks.push_back({frame, geometryOf(*view), false, {}});
    saved.push_back(path(name));
    ASSERT_TRUE(saveState(state, saved.back()));
  };
  record(worldToGlobal(w0, g0), "loaded.qvp");
  state.setToGlobalFromWorld(w1);
  state.setGeoReference(g1);
  record(worldToGlobal(w1, g1), "moved.qvp");
  state.setGeoReference(g2);
  record(worldToGlobal(w1, g2), "moved-again.qvp");
  expectRebasedLikeNumpy(geometryOf(record_), checks);

  // The 2.5-D view keeps its own direction.
  EXPECT_EQ(view25D(state)->getDirection(), (QvVector3T<double>{0, 0.6, 0.8}));

  std::string command =
      qvtest::python() + " '" + (dir_ / "compare.py").string() + "' '" + path("reference-saved.qvp").string() + "'";
  for (const fs::path& p : saved) command += " '" + p.string() + "'";
  std::ofstream(dir_ / "compare.py") << kCompareScript;
  const auto result = qvtest::runCommand(command);
  EXPECT_EQ(result.status, 0) << result.output;
}

// A view state that counts its re-basings.
template <class View>
class Counting : public View {
 public:
  explicit Counting(int* count) : count_(count) {}
  void transformBy(const QvTransform& frame) override {
    ++*count_;
    View::transformBy(frame);
  }

 private:
  int* count_;
};

class ViewStateHandleTest : public handletest::ProjectEditsFixture {};

TEST_F(ViewStateHandleTest, TheUcsAndSurveyTransformsReachTheThreeDimensionalViews) {
  QvSharedPtr<QvProject> project = handletest::open(qvp_);
  ASSERT_TRUE(project);
  QvProjectData* state = project->getImpl()->state();
  ASSERT_NE(state, nullptr);
  int rebased = 0, flatRebased = 0;
  auto view = std::make_unique<Counting<ViewState3D>>(&rebased);
  view->loadFromRecord(recordOf(viewStateXml()));
  const ViewState3D* held = view.get();
  state->getViewStates().push_back(std::move(view));
  state->getViewStates().push_back(std::make_unique<Counting<ViewState25D>>(&flatRebased));

  const QvTransform ucs = frameOf({0, 0, 0.5}, {10, 20, 0});
  ASSERT_TRUE(project->setUCSTransform(ucs));
  EXPECT_EQ(rebased, 1);
  const QvTransform expected = worldToGlobal(ucs, state->getWorldCoordInfo().getGeoReference());
  EXPECT_TRUE(held->getOffset().isEqualTo(expected, 1e-12));
  EXPECT_TRUE(held->getOffset().isEqualTo(state->getWorldCoordInfo().getWorldToGlobal(), 0.0));
  // The same transform again changes nothing and re-bases nothing.
  ASSERT_TRUE(project->setUCSTransform(ucs));
  EXPECT_EQ(rebased, 1);

  ASSERT_TRUE(project->setProjectToSurveyPointsTransform(frameOf({0, 0, 0.25}, {1, 1, 1})));
  EXPECT_EQ(rebased, 2);
  EXPECT_TRUE(held->getOffset().isEqualTo(expected, 1e-12));
  EXPECT_EQ(flatRebased, 0);

  // The save writes the view in the document's frame.
  ASSERT_EQ(project->save(), QV_SUCCESS);
  ASSERT_EQ(runPythonCheck(dir_.path(), qvp_, R"PY(
views = root.findall('ViewStates/ViewState')
assert len(views) == 1, views
eye = [float(views[0].find('Camera/Eye').get(k)) for k in 'XYZ']
assert max(abs(a - b) for a, b in zip(eye, [1012.5, 2040.25, 61.5])) < 1e-9, eye
assert len(root.findall('ViewStates25D/ViewState25D')) == 1
)PY"),
            0);
}

TEST_F(ViewStateRebasingTest, TheSaveStepWritesTheSavedViewsInListOrder) {
  using Korveth::Nexmora::Engine::LayerNode;
  struct Row {
    const char* what;
    bool camera;              // the active viewport's camera record, 45 degrees
    std::vector<bool> saved;  // per 3-D and 2.5-D view, alternating kinds
    std::string check;        // Python over `root`
  };
  const std::vector<Row> rows = {
      {"no views",
       true,
       {},
       "assert root.find('ViewStates') is not None and len(root.find('ViewStates')) == 0\n"
       "assert root.find('ViewStates25D') is not None and len(root.find('ViewStates25D')) == 0\n"},
      {"unsaved views",
       false,
       {false, false},
       "assert len(root.find('ViewStates')) == 0 and len(root.find('ViewStates25D')) == 0\n"},
      {"saved and unsaved",
       true,
       {true, true, false, false, true, true},
       "assert [v.get('ID') for v in root.find('ViewStates')] == ['v0', 'v4']\n"
       "assert [v.get('ID') for v in root.find('ViewStates25D')] == ['p1', 'p5']\n"
       "assert all(abs(float(v.get('FOV')) - 1.5707963267948966) < 1e-14 for v in root.find('ViewStates'))\n"
       "v = root.find('ViewStates/ViewState')\n"
       "assert [c.tag for c in v].index('DefaultRegionStatus') == [c.tag for c in v].index('Regions') + 1\n"
       "assert v.find('DefaultRegionStatus/Status').get('ID') == '{D0D0D0D0-0000-4000-8000-00000000000D}'\n"
       "assert [s.get('ID') for s in v.find('Regions')] == ['r1', 'r2']\n"},
      {"no camera record", false, {true}, "assert [v.get('FOV') for v in root.find('ViewStates')] == [None]\n"},
  };
  for (const Row& row : rows) {
    QvProjectData state;
    state.setAnnotationObjectBuilder(std::make_shared<AnnotationObjectBuilder>());
    QvProjectInfoMgr manager(&state, wide(package("Views.qvp")));
    for (size_t i = 0; i < row.saved.size(); ++i) {
      if (i % 2 == 0) manager.viewStates.push_back(recordOf(viewStateXml("v" + std::to_string(i), "0")));
      else manager.viewStates25D.push_back(record25DOf("<ViewState25D ID=\"p" + std::to_string(i) + "\"/>"));
    }
    if (row.camera) {
      manager.activeViewport.camera.fieldOfView = 45;
      manager.veercamCamera = std::make_unique<VeercamCameraRecord>();
      manager.veercamHomeCamera = std::make_unique<CameraViewRecord>();
    }
    manager.segments.defaultLayer = std::make_unique<LayerNode>();
    manager.segments.defaultLayer->id = wide(kDefaultRegion);
    ASSERT_EQ(state.loadProjectFile(manager, false), QV_SUCCESS) << row.what;
    // The list holds the 3-D views first, then the 2.5-D ones, each kind in
    // record order; the flags follow the rows in that order.
    std::vector<bool> flags;
    for (size_t i = 0; i < row.saved.size(); i += 2) flags.push_back(row.saved[i]);
    for (size_t i = 1; i < row.saved.size(); i += 2) flags.push_back(row.saved[i]);
    ASSERT_EQ(state.getViewStates().size(), flags.size()) << row.what;
    size_t k = 0;
    for (const auto& view : state.getViewStates()) view->setSaveFlag(flags[k++]);

    const fs::path out = path(std::string("views-") + std::to_string(&row - rows.data()) + ".qvp");
    ASSERT_TRUE(saveState(state, out)) << row.what;
    EXPECT_EQ(runPythonCheck(dir_.path(), out, row.check), 0) << row.what;
  }
}

}  // namespace
}  // namespace statetest
