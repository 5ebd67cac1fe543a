/*
 * Checks the top-down overview image of a project, first its size alone and then its drawn pixels.
 * The first test feeds a table of boxes to the size function and to the renderer with an empty
 * project, so that both must agree on width, height and refusal. The second writes a small scan to
 * disk, adds it to a project, renders it in a box of known extent and accounts for every pixel
 * whose depth is no longer 65535. That value marks a pixel without a point in both tests, so
 * colour and depth image must be read together.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "import/DataRepoView.h"
#include "platform/engine/ScanTestSupport.h"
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
  // The rows fit a longer side of one pixel per 0.02 units, held between 3000 and 5000: 100 / 0.02
  // gives 5000, 60 / 0.02 gives 3000, 10 is raised to 3000 and 1e300 is cut to 5000. The shorter
  // side keeps the ratio and is rounded, as in 3000 * 3 / 7 = 1285.7, hence 1286, but does not
  // fall below 1. A width of 0 marks a box that must be refused.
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
    // Neither 7 occurs in the table, so a refused box passes only if both outputs are really set
    // to 0.
    uint32_t w = 7, h = 7;
    EXPECT_EQ(overviewImageSize(c.bounds, w, h), c.width != 0);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);

    // The images start with pixels and with sizes different from each other, so a refused box has
    // to empty them and an accepted one has to resize both.
    QvImage image(2, 2, true);
    OverviewDepthImage depth(3, 3, true);
    const QvBox returned = renderProjectOverviewImage(state, c.bounds, image, depth);
    // The bytes are compared because NaN is unequal to itself, and == would fail on the box that
    // holds one.
    EXPECT_EQ(std::memcmp(&returned, &c.bounds, sizeof returned), 0);  // NaN included
    EXPECT_EQ(image.getWidth(), c.width);
    EXPECT_EQ(image.getHeight(), c.height);
    EXPECT_EQ(depth.getWidth(), c.width);
    EXPECT_EQ(depth.getHeight(), c.height);
    EXPECT_EQ(image.isEmpty(), c.width == 0);
    // The project has no scans, so the first and the last pixel must both still hold the mark for
    // no point.
    if (!depth.isEmpty()) {
      EXPECT_EQ(depth.at(0, 0).value, 65535);
      EXPECT_EQ(depth.at(depth.getHeight() - 1, depth.getWidth() - 1).value, 65535);
    }
  }
}

// The image shows the project from above: each pixel the colour of its highest
// point inside the box, its depth measured down from the box's top; points
// outside the box and pixels without a point are left alone.
TEST(ProjectOverviewImage, DrawsTheHighestPointOfEachPixelFromAbove) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(::testing::TempDir()) / "overview-image-drawing";
  // A run that stopped early may have left the folder behind.
  fs::remove_all(folder);
  fs::create_directories(folder);
  struct Point {
    double x, y, z;
    uint8_t r, g, b;
  };
  const Point points[] = {
      {1, 1, 0, 255, 0, 0},        // under the green point
      {1, 1, 2, 0, 255, 0},        // highest at (1, 1)
      {3, 1, 1, 0, 0, 255},        // alone
      {3.5, 1.5, 5, 255, 255, 0},  // above the box
      {9, 9, 1, 255, 255, 255},    // beside the box
  };
  std::vector<enginetest::ExtendedOctreeImportPoint> written;
  for (const Point& p : points) {
    enginetest::ExtendedOctreeImportPoint q{};
    q.x = p.x;
    q.y = p.y;
    q.z = p.z;
    q.rgba[0] = p.r;
    q.rgba[1] = p.g;
    q.rgba[2] = p.b;
    q.rgba[3] = 255;
    written.push_back(q);
  }
  const fs::path scan = folder / "stack.qvs";
  enginetest::ScanSpec spec;
  spec.rgb = true;
  ASSERT_TRUE(enginetest::writeScan(scan.wstring(), written, spec));
  QvProjectData state;
  QvCode code = QV_FAILURE;
  ASSERT_NE(state.addScanFile(scan.wstring(), code, true), nullptr);

  // The box is 4 x 2, which gives 3000 x 1500 pixels, or 750 pixels per unit. Its top at z = 3
  // lies below the yellow point at z = 5, which would otherwise show up near column 2625.
  const QvBox bounds({0, 0, -1}, {4, 2, 3});
  QvImage image;
  OverviewDepthImage depth;
  renderProjectOverviewImage(state, bounds, image, depth);
  ASSERT_EQ(image.getWidth(), 3000u);
  ASSERT_EQ(image.getHeight(), 1500u);

  // The drawn pixels, with what they hold.
  struct Drawn {
    uint32_t row, column;
    QvRGBA colour;
    unsigned short depth;
  };
  std::vector<Drawn> drawn;
  // Only pixels with a depth are collected, so the checks below run over a few squares and not
  // over 4.5 million pixels.
  for (uint32_t r = 0; r < image.getHeight(); ++r)
    for (uint32_t c = 0; c < image.getWidth(); ++c)
      if (depth.at(r, c).value != 65535) drawn.push_back({r, c, image.at(r, c), depth.at(r, c).value});
  ASSERT_FALSE(drawn.empty());
  // A point is drawn as a square of 0.01 m, here 7.5 pixels a side.
  const auto near = [](const Drawn& d, double column, double row) {
    return std::abs(double(d.column) - column) <= 5 && std::abs(double(d.row) - row) <= 5;
  };
  bool green = false, blue = false;
  for (const Drawn& d : drawn) {
    SCOPED_TRACE(::testing::Message() << "pixel row " << d.row << " column " << d.column);
    EXPECT_EQ(d.colour.a, 255);
    if (near(d, 750, 750)) {
      green = true;
      EXPECT_EQ(d.colour, (QvRGBA{0, 255, 0, 255}));
      EXPECT_NEAR(d.depth, 65534.0 / 4.0, 2.0);  // 1 m under the top of a 4 m box
    } else if (near(d, 2250, 750)) {
      blue = true;
      EXPECT_EQ(d.colour, (QvRGBA{0, 0, 255, 255}));
      // The blue point at z = 1 lies 2 of 4 units below the top, so its depth is half of 65534, or
      // 32767.
      EXPECT_NEAR(d.depth, 65534.0 / 2.0, 2.0);
    } else {
      ADD_FAILURE() << "a pixel drawn where no point lies in the box";
    }
  }
  // The loop accepts a missing square without complaint; these two flags prove that both points
  // were drawn.
  EXPECT_TRUE(green);
  EXPECT_TRUE(blue);
  EXPECT_EQ(image.at(0, 0), QvRGBA{});
  fs::remove_all(folder);
}
