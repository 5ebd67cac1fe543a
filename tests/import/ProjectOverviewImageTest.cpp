#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "import/DataRepoView.h"
#include "project/QvProjectData.h"

using namespace Korveth::Nexmora::Foundation;
using Korveth::Nexmora::Data::QvProjectData;
using Korveth::Nexmora::ImportExport::OverviewDepthImage;
using Korveth::Nexmora::ImportExport::overviewImageSize;
using Korveth::Nexmora::ImportExport::renderProjectOverviewImage;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
QvBox box(double x0, double y0, double x1, double y1) { return QvBox({x0, y0, 0}, {x1, y1, 1}); }
}  // namespace

TEST(ProjectOverviewImage, SizesFollowTheExtentsAndDegenerateBoxesGiveNoImage) {
  struct Case {
    const char* name;
    QvBox bounds;
    uint32_t width, height;
  };
  const Case table[] = {
      {"10 x 5", box(0, 0, 10, 5), 3000, 1500},
      {"100 x 20: more than 3000 steps", box(-50, 10, 50, 30), 5000, 1000},
      {"7 x 3", box(1, 1, 8, 4), 3000, 1286},
      {"5 x 10", box(0, 0, 5, 10), 1500, 3000},
      {"square", box(0, 0, 7, 7), 3000, 3000},
      {"exactly 3000 steps", box(0, 0, 60, 1), 3000, 50},
      {"10 x 0", box(0, 0, 10, 0), 3000, 1},
      {"0 x 10", box(3, 3, 3, 13), 1, 3000},
      {"a point", box(2, 2, 2, 2), 3000, 3000},
      {"huge but finite", box(0, 0, 1e300, 1), 5000, 1},
      {"empty", QvBox(), 0, 0},
      {"inverted in x", box(10, 0, 0, 5), 0, 0},
      {"inverted in y", box(0, 5, 10, 0), 0, 0},
      {"inverted in z", QvBox({0, 0, 1}, {10, 5, 0}), 0, 0},
      {"not a number", box(0, 0, kNaN, 5), 0, 0},
      {"infinite", box(-kInf, 0, 10, 5), 0, 0},
      {"extent beyond the doubles", box(-DBL_MAX, 0, DBL_MAX, 5), 0, 0},
  };
  QvProjectData state;
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    uint32_t w = 7, h = 7;
    EXPECT_EQ(overviewImageSize(c.bounds, w, h), c.width != 0);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);

    QvImage image(2, 2, true);
    OverviewDepthImage depth(3, 3, true);
    const QvBox returned = renderProjectOverviewImage(state, c.bounds, image, depth);
    EXPECT_EQ(std::memcmp(&returned, &c.bounds, sizeof returned), 0);  // NaN included
    EXPECT_EQ(image.getWidth(), c.width);
    EXPECT_EQ(image.getHeight(), c.height);
    EXPECT_EQ(depth.getWidth(), c.width);
    EXPECT_EQ(depth.getHeight(), c.height);
    EXPECT_EQ(image.isEmpty(), c.width == 0);
    if (!depth.isEmpty()) {
      EXPECT_EQ(depth.at(0, 0).value, 65535);
      EXPECT_EQ(depth.at(depth.getHeight() - 1, depth.getWidth() - 1).value, 65535);
    }
  }
}
