// The result codes of the public calls at their edges, each by the name
// QvCode gives it: an argument a call cannot take answers 103, a project
// without state 101 (and -1 where that is the call's own failure), a clip
// filter of a kind the clips do not take says so.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/io/ZipArchive.h"
#include "ProjectEditsTestSupport.h"
#include "QvSphereFilter.h"

namespace handletest {
namespace {

using Korveth::Nexmora::Foundation::QV_ERROR;
using Korveth::Nexmora::Foundation::QV_INVALID_ARGUMENT;

class PublicResultCodesTest : public ProjectEditsFixture {
 protected:
  // A package whose document is older than 1.0.0: its handle has no state.
  QvSharedPtr<QvProject> openWithoutState() {
    const fs::path xml = path("Old.xml");
    std::ofstream(xml) << "<?xml version=\"1.0\"?><Korveth Version=\"0.5\"/>";
    const fs::path qvp = path("Old.qvp");
    EXPECT_TRUE(Korveth::Nexmora::Data::zipFileIntoArchive(qvp.wstring(), xml.wstring(), false));
    QvCode code = QV_FAILURE;
    QvSharedPtr<QvProject> project = QvProject::loadFromFile(QvString(qvp.wstring()), 1, 1, code);
    EXPECT_EQ(code, QV_PROJECT_TOO_OLD);
    return project;
  }
};

TEST_F(PublicResultCodesTest, EachEdgeAnswersItsNamedCode) {
  QvSharedPtr<QvProject> project = open(qvp_);
  QvSharedPtr<QvProject> readOnly = open(qvp_, 0);
  QvSharedPtr<QvProject> stateless = openWithoutState();
  ASSERT_TRUE(project && readOnly && stateless);
  const fs::path text = path("notes.txt");
  std::ofstream(text) << "not a scan";

  const QvSharedPtr<QvSpatialFilter> box = lowerHalf(project->getBoundingBox());
  const QvSharedPtr<QvSpatialFilter> sphere(new QvSphereFilter({1, 1, 1}, 2.0));
  // The identifier addClip answered is nil exactly when its code is not 100.
  const auto clip = [](QvProject& p, const QvSharedPtr<QvSpatialFilter>& filter) {
    QvCode code = QV_SUCCESS;
    const QvUUID id = p.addClip(filter, false, code);
    return id.isNil() == (code != QV_SUCCESS) ? code : QvCode(-2);
  };

  struct Case {
    const char* name;
    std::function<QvCode()> call;
    QvCode expected;
  };
  const std::vector<Case> cases = {
      {"loadFile of a file that is not a scan file",
       [&] {
         QvCode code = QV_SUCCESS;
         return QvScan::loadFile(QvString(text.wstring()), 1, code) ? QV_SUCCESS : code;
       },
       QV_ERROR},
      {"setCoordinateSystem without project state",
       [&] { return stateless->setCoordinateSystem(QvString(L"EPSG:4326")); }, QV_ERROR},
      {"save without project state", [&] { return stateless->save(); }, QV_FAILURE},
      {"removeTemporarySpatialFilter of the nil identifier",
       [&] { return project->removeTemporarySpatialFilter(QvUUID::nil()); }, QV_INVALID_ARGUMENT},
      {"createMap without a base path", [&] { return project->createMap(QvString(), QvBox(), 64, 32); },
       QV_INVALID_ARGUMENT},
      {"addClip of a sphere", [&] { return clip(*project, sphere); }, QV_INVALID_ARGUMENT},
      {"addClip of no filter", [&] { return clip(*project, QvSharedPtr<QvSpatialFilter>()); }, QV_INVALID_ARGUMENT},
      {"addClip on a read-only project", [&] { return clip(*readOnly, box); }, QV_READ_ONLY_TARGET},
      {"addClip without project state", [&] { return clip(*stateless, box); }, QV_FAILURE},
      {"addClip of a box", [&] { return clip(*project, box); }, QV_SUCCESS},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;
  // Only the box became a clip.
  EXPECT_EQ(clipsOf(*project)->getClipNodeCount(), 1u);
}

}  // namespace
}  // namespace handletest
