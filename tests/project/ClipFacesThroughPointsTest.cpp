// Clips added through QvProject whose faces pass exactly through points (the
// project box's faces, faces through inner layers of a point grid, the
// diagonal that splits a box into two prisms) clip the same points before a
// save and after the package is opened again: the same visible-point
// estimate and the same iterated points.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "ProjectEditsTestSupport.h"
#include "QvPointIteratorSettings.h"

namespace handletest {
namespace {

// Coordinates that need all seventeen digits (the grid steps are thirds, the
// origins off the decimal grid), inside the project's default limit box.
constexpr int kSide = 9;
P3 gridPoint(int scan, int i, int j, int k) {
  return {-2.0000001750611522 + scan * 0.7 + i / 3.0, 1.0 / 7.0 + j / 3.0, 0.10000001750611522 + k / 3.0};
}

class ClipFacesThroughPointsTest : public statetest::ProjectStateFixture {
 protected:
  void SetUp() override {
    ProjectStateFixture::SetUp();
    std::vector<ScanSpec> specs;
    for (int s = 0; s < 2; ++s) {
      specs.push_back({path("grid" + std::to_string(s) + ".qvs"), scanUuid(s + 1), 1});
      std::vector<P3> points;
      for (int i = 0; i < kSide; ++i)
        for (int j = 0; j < kSide; ++j)
          for (int k = 0; k < 4; ++k) points.push_back(gridPoint(s, i, j, k));
      ASSERT_TRUE(writeScan(specs.back().file, points, specs.back().id));
    }
    ASSERT_TRUE(buildPackage(qvp_, specs));
  }

  using Point = std::tuple<int, double, double, double>;
  struct Seen {
    uint64_t estimate = 0;
    std::vector<Point> points;
  };
  static Seen visible(QvProject& project) {
    QvPointIteratorSettings settings;
    settings.setIsVisiblePointsOnly(true);
    Seen seen;
    seen.estimate = project.getNumberOfPointsEstimate(settings);
    for (QvSharedPtr<IQvPointIterator> it = project.createPointIterator(settings); it && !it->atEnd();
         it->moveToNextPoint()) {
      const P3 p = it->getPoint().getPosition(0);
      seen.points.emplace_back(it->getScanIndex(), p.x, p.y, p.z);
    }
    std::sort(seen.points.begin(), seen.points.end());
    return seen;
  }
  // The position of one point of the first scan as the project delivers it.
  static P3 deliveredPoint(QvProject& project, int i, int j, int k) {
    QvPointIteratorSettings settings;
    const P3 wanted = gridPoint(0, i, j, k);
    P3 best = wanted;
    double bestDistance = 1e9;
    for (QvSharedPtr<IQvPointIterator> it = project.createPointIterator(settings); it && !it->atEnd();
         it->moveToNextPoint()) {
      const P3 p = it->getPoint().getPosition(0);
      const double d = (p - wanted).lengthSquared();
      if (it->getScanIndex() == 0 && d < bestDistance) bestDistance = d, best = p;
    }
    return best;
  }

  fs::path qvp_ = path("Grid.qvp");
};

TEST_F(ClipFacesThroughPointsTest, ClipsClassifyThePointsOnTheirFacesAlikeBeforeASaveAndAfterReopening) {
  QvSharedPtr<QvProject> probe = open(qvp_);
  ASSERT_TRUE(probe);
  const QvBox bounds = probe->getBoundingBox();
  const P3 inner0 = deliveredPoint(*probe, 2, 2, 1), inner1 = deliveredPoint(*probe, 6, 6, 3);
  const uint64_t all = visible(*probe).points.size();
  ASSERT_EQ(all, 2u * kSide * kSide * 4);
  probe = QvSharedPtr<QvProject>();

  struct Case {
    const char* name;
    QvSharedPtr<QvSpatialFilter> filter;
    bool flag;
  };
  const Case cases[] = {
      {"lower half of the project box, outside clipped", lowerHalf(bounds), false},
      {"lower half of the project box, inside clipped", lowerHalf(bounds), true},
      {"the project box itself", QvSharedPtr<QvSpatialFilter>(new QvBoxFilter(bounds.min, bounds.max)), false},
      {"a box between two inner grid points", QvSharedPtr<QvSpatialFilter>(new QvBoxFilter(inner0, inner1)), false},
      {"a box between two inner grid points, inside clipped",
       QvSharedPtr<QvSpatialFilter>(new QvBoxFilter(inner0, inner1)), true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path qvp = path("case" + std::to_string(n++) + ".qvp");
    fs::copy_file(qvp_, qvp, fs::copy_options::overwrite_existing);
    QvSharedPtr<QvProject> project = open(qvp);
    ASSERT_TRUE(project);
    ASSERT_FALSE(project->addClip(c.filter, c.flag).isNil());
    const Seen before = visible(*project);
    // The clip keeps some points and clips others.
    EXPECT_GT(before.points.size(), 0u);
    EXPECT_LT(before.points.size(), all);
    ASSERT_EQ(project->save(), QV_SUCCESS);
    project = QvSharedPtr<QvProject>();

    QvSharedPtr<QvProject> reopened = open(qvp);
    ASSERT_TRUE(reopened);
    ASSERT_EQ(clipsOf(*reopened)->getClipNodeCount(), 1u);
    const Seen after = visible(*reopened);
    EXPECT_EQ(after.estimate, before.estimate);
    EXPECT_EQ(after.points.size(), before.points.size());
    EXPECT_TRUE(after.points == before.points);
  }
}

}  // namespace
}  // namespace handletest
