// A geo-referenced project keeps its geo reference, and every scan its
// position in the geo-global frame, through any number of open/save cycles,
// while each save writes the origin into "GeoReference" and the geo
// reference into "LastActiveGeoReference".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/engine/PointCloudProject.h"
#include "platform/engine/QvEngineState.h"
#include "ProjectHandleTestSupport.h"
#include "ProjectSaveTestSupport.h"
#include "QvScan.h"

namespace statetest {
namespace {

using Korveth::Nexmora::Engine::QvCoordConverter;

class GeoReferenceCyclesTest : public ProjectHandleFixture {};

void expectNear(const P3& got, const P3& want, const char* what) {
  EXPECT_NEAR(got.x, want.x, 1e-6) << what;
  EXPECT_NEAR(got.y, want.y, 1e-6) << what;
  EXPECT_NEAR(got.z, want.z, 1e-6) << what;
}

TEST_F(GeoReferenceCyclesTest, ThreeCyclesKeepTheGeoReferenceAndEveryScansGlobalPosition) {
  const P3 geo{512000.25, 5403000.5, 312.75};
  std::vector<P3> global;  // each scan's geo-global position
  const fs::path qvp = makeProject("Geo.qvp", {path("a.qvs"), path("b.qvs")}, {}, [&](QvProjectData& state) {
    state.setGeoReference(geo);
    for (const auto* scan : state.getPointCloudProject()->getAllScans())
      global.push_back(QvCoordConverter::globalToGeoGlobal(&state, scan->getTransform()).getTranslation());
  });
  ASSERT_EQ(global.size(), 2u);

  for (int cycle = 1; cycle <= 3; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    // The document as every save leaves it.
    const std::string body = "g = root.find('GeoReference/Origin')\n"
                             "l = root.find('LastActiveGeoReference/Origin')\n"
                             "assert [float(g.get(k, '0')) for k in 'XYZ'] == [0, 0, 0], g.attrib\n"
                             "got = [float(l.get(k)) for k in 'XYZ']\n"
                             "want = [512000.25, 5403000.5, 312.75]\n"
                             "assert all(abs(a - b) < 1e-6 for a, b in zip(got, want)), got\n";
    EXPECT_EQ(runPythonCheck(dir_.path(), qvp, body), 0);

    QvCode code = QV_FAILURE;
    QvSharedPtr<QvProject> project = open(qvp, code);
    ASSERT_TRUE(project);
    QvProjectData* state = stateOf(project);
    expectNear(state->getGeoReference(), geo, "geo reference");
    EXPECT_TRUE(state->isGeoReferenced());
    ASSERT_EQ(project->getNumberOfScans(), 2);
    for (int i = 0; i < 2; ++i) {
      QvTransform full;
      ASSERT_TRUE(project->getScanAt(i)->getFullTransform(full));
      expectNear(full.getTranslation(), global[size_t(i)], "scan position");
    }
    state->setIsProjectDirty(true);
    ASSERT_EQ(project->save(), QV_SUCCESS);
  }
}

}  // namespace
}  // namespace statetest
