// The software preview: a scan written by the export library, red on its left
// half and blue on its right, rendered to a 300 x 300 JPEG that djpeg and
// Python's PIL decode; the start conditions and the state's renderer switch.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/engine/EngineTestSupport.h"
#include "platform/engine/KRenderers.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/PreviewImage.h"
#include "platform/engine/QvEngineState.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "PythonCheckSupport.h"
#include "ScanTestSupport.h"

using namespace Korveth::Nexmora::Engine;
using enginetest::ExtendedOctreeImportPoint;

namespace {

// Points over a 20 x 20 m square, red where x < 10, blue elsewhere; a low
// green sliver under the red half must never show (highest point wins).
std::vector<ExtendedOctreeImportPoint> halfRedPoints(size_t count) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> coord(0.0, 20.0);
  std::vector<ExtendedOctreeImportPoint> points(count);
  for (size_t i = 0; i < count; ++i) {
    auto& p = points[i];
    p.x = coord(rng);
    p.y = coord(rng);
    p.z = 1.0;
    const bool red = p.x < 10.0;
    p.rgba[0] = red ? 255 : 0;
    p.rgba[1] = 0;
    p.rgba[2] = red ? 0 : 255;
    p.rgba[3] = 255;
    // About every tenth point of the red half turns green and drops from z = 1 to z = 0: of
    // 400,000 points some 200,000 are red and 20,000 of those go under. A renderer that kept the
    // lowest or the last point per pixel would show them.
    if (red && i % 10 == 0) {  // below the red surface
      p.z = 0.0;
      p.rgba[0] = 0;
      p.rgba[1] = 255;
    }
  }
  return points;
}

}  // namespace

TEST(PreviewImage, HalfRedScanRendersRedOnTheLeft) {
  enginetest::ScratchFolder folder;
  enginetest::ScanSpec spec;
  spec.rgb = true;
  const std::wstring scanPath = folder.wide("half.qvs");
  ASSERT_TRUE(enginetest::writeScan(scanPath, halfRedPoints(400000), spec));

  QvEngineState state;
  PreviewImage preview(&state);
  ASSERT_TRUE(preview.startPreviewImage(300, 300, 3));
  ASSERT_TRUE(preview.addScan(scanPath));  // not in the state: read from the file
  ASSERT_TRUE(preview.generatePreviewImage());
  ASSERT_GT(preview.getJPEGSize(), 0u);
  const std::string jpeg = folder.narrow("preview.jpg");
  {
    // The block closes the stream, which flushes it, before djpeg and Python open the file;
    // otherwise they could read a JPEG cut short.
    std::ofstream out(jpeg, std::ios::binary);
    out.write(reinterpret_cast<const char*>(preview.getJPEGData()), preview.getJPEGSize());
  }

  if (qvtest::haveCommand("djpeg")) {
    // Fifteen bytes are the PPM header at this size: the P6 line takes 3, "300 300" with its line
    // end 8 and "255" with its line end 4. Cutting there keeps the binary pixels out of the
    // captured text.
    const auto ppm = qvtest::runCommand("djpeg -pnm " + jpeg + " | head -c 15");
    EXPECT_EQ(ppm.status, 0) << ppm.output;
    EXPECT_EQ(ppm.output.substr(0, 11), "P6\n300 300\n") << ppm.output;
  } else {
    ADD_FAILURE() << "djpeg not installed (libjpeg-turbo-progs)";
  }

  // Skipping columns 145 to 154 leaves 145 columns per side, 43,500 pixels. More than 34,800 of
  // them must have the side's own colour, fewer than 435 may be green on the left, and not one may
  // have the other side's colour. The limits 180 and 90 leave room for JPEG loss.
  const std::string script = R"PY(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
assert im.format == 'JPEG' and im.size == (300, 300) and im.mode == 'RGB', (im.format, im.size, im.mode)
px = im.load()
def kind(c):
    r, g, b = c
    if r > 180 and g < 90 and b < 90: return 'red'
    if b > 180 and r < 90 and g < 90: return 'blue'
    if g > 180 and r < 90 and b < 90: return 'green'
    return 'other'
counts = {'left': {}, 'right': {}}
for y in range(300):
    for x in range(300):
        if 145 <= x < 155: continue  # the seam, blurred by the encoder
        side = 'left' if x < 150 else 'right'
        k = kind(px[x, y])
        counts[side][k] = counts[side].get(k, 0) + 1
left, right = counts['left'], counts['right']
n = 145 * 300
assert left.get('red', 0) > 0.8 * n, counts
assert right.get('blue', 0) > 0.8 * n, counts
assert left.get('blue', 0) == 0 and right.get('red', 0) == 0, counts
assert left.get('green', 0) < 0.01 * n, counts
print('ok')
)PY";
  const auto result = enginetest::runPythonCheck(folder, script, jpeg);
  EXPECT_EQ(result.status, 0) << result.output;
}

// Calls must come in the order start, addScan, generate. Steps are tried before their precondition
// holds, and the refused starts do not spoil the object: a valid start on it still succeeds.
TEST(PreviewImage, RefusesWhatItCannotRender) {
  QvEngineState state;
  PreviewImage preview(&state);
  EXPECT_FALSE(preview.addScan(L"/nowhere/a.qvs"));  // not started
  EXPECT_FALSE(preview.generatePreviewImage());
  EXPECT_FALSE(preview.startPreviewImage(300, 300, 4));
  EXPECT_FALSE(preview.startPreviewImage(0, 300, 3));
  ASSERT_TRUE(preview.startPreviewImage(300, 300, 3));
  EXPECT_FALSE(preview.addScan(L"/nowhere/a.qvs"));
  EXPECT_FALSE(preview.generatePreviewImage());  // no scans
  EXPECT_EQ(preview.getJPEGSize(), 0u);
  EXPECT_EQ(preview.getJPEGData(), nullptr);
}

// A fresh state already has the renderer, which reports itself as software despite its type's
// name. Switched off, the getter returns null, so callers must check the pointer; switching on
// again brings a renderer back.
TEST(PreviewImage, HardwareRendererFollowsTheSwitch) {
  QvEngineState state;
  KHardwareRenderer* renderer = state.getHardwareRenderer();
  ASSERT_NE(renderer, nullptr);
  EXPECT_TRUE(renderer->isSoftwareRenderer());
  state.setHardwareRendererEnabled(false);
  EXPECT_EQ(state.getHardwareRenderer(), nullptr);
  state.setHardwareRendererEnabled(true);
  EXPECT_NE(state.getHardwareRenderer(), nullptr);
}

namespace {

// A 20 x 20 m square of points; z rises with x from 0 to 10.
std::vector<ExtendedOctreeImportPoint> slopePoints(size_t count) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> coord(0.0, 20.0);
  std::vector<ExtendedOctreeImportPoint> points(count);
  for (auto& p : points) {
    p.x = coord(rng);
    p.y = coord(rng);
    // Height follows x alone: x = 4 gives z = 2, x = 18 gives z = 9. Left columns are therefore
    // low and right columns high, which is what the height ramp is judged by.
    p.z = p.x * 0.5;
    p.intensity = static_cast<float>(rng() % 4096);
    // Three different, low channels: this colour cannot count as grey, bluish or reddish, only as
    // the points' own.
    p.rgba[0] = 10;
    p.rgba[1] = 20;
    p.rgba[2] = 30;
    p.rgba[3] = 255;
  }
  return points;
}

// drawn counts the pixels unlike the background; the other four each count a part of those, and a
// pixel may fit none of them.
struct PixelStats {
  size_t drawn = 0, grey = 0, bluish = 0, reddish = 0, own = 0;
};

// Pixels of column band [x0, x1) that differ from the background.
PixelStats stats(const PreviewImage& preview, int x0, int x1, const std::array<uint8_t, 3>& background) {
  PixelStats s;
  const auto& px = preview.getPixels();
  for (int y = 0; y < 300; ++y)
    for (int x = x0; x < x1; ++x) {
      // Rows are 300 pixels of 3 bytes without padding, so x = 10, y = 2 starts at byte (600 + 10)
      // * 3 = 1830.
      const uint8_t* c = &px[(static_cast<size_t>(y) * 300 + x) * 3];
      if (c[0] == background[0] && c[1] == background[1] && c[2] == background[2]) continue;
      ++s.drawn;
      if (c[0] == c[1] && c[1] == c[2]) ++s.grey;
      if (c[2] > 200 && c[0] < 60) ++s.bluish;
      if (c[0] > 200 && c[2] < 60) ++s.reddish;
      if (c[0] == 10 && c[1] == 20 && c[2] == 30) ++s.own;
    }
  return s;
}

}  // namespace

TEST(PreviewImage, ColoursByRgbElseIntensityElseHeight) {
  enginetest::ScratchFolder folder;
  const auto points = slopePoints(300000);
  QvEngineState state;
  ViewportColor background;
  background.first = background.second = {1, 1, 1, 1};  // white, never a point colour here
  state.setCustomViewportColor(background);
  const std::array<uint8_t, 3> white{255, 255, 255};
  // Each case takes one source away. The first file has both colour and intensity, which shows
  // that colour wins; the second has intensity only; the third has neither and falls back to
  // height.
  struct Case {
    const char* name;
    bool rgb, intensity;
  } cases[] = {{"rgb.qvs", true, true}, {"intensity.qvs", false, true}, {"height.qvs", false, false}};
  for (const auto& c : cases) {
    enginetest::ScanSpec spec;
    spec.rgb = c.rgb;
    spec.intensity = c.intensity;
    const std::wstring path = folder.wide(c.name);
    ASSERT_TRUE(enginetest::writeScan(path, points, spec)) << c.name;
    PreviewImage preview(&state);
    ASSERT_TRUE(preview.startPreviewImage(300, 300, 3));
    ASSERT_TRUE(preview.addScan(path));
    ASSERT_TRUE(preview.generatePreviewImage());
    // About 200,000 of the 300,000 points: whole levels, so a little more.
    EXPECT_GE(preview.getRenderedPointCount(), 200000u) << c.name;
    EXPECT_LT(preview.getRenderedPointCount(), 300000u) << c.name;
    const PixelStats left = stats(preview, 0, 100, white), right = stats(preview, 200, 300, white);
    EXPECT_GT(left.drawn, 25000u) << c.name;
    EXPECT_GT(right.drawn, 25000u) << c.name;
    if (c.rgb) {
      EXPECT_EQ(left.own, left.drawn) << "the points' own colour";
    } else if (c.intensity) {
      EXPECT_EQ(left.grey, left.drawn) << c.name;
    } else {  // default ramp over the height: low (left) blue, high (right) red
      EXPECT_GT(left.bluish, left.drawn / 2) << c.name;
      EXPECT_GT(right.reddish, right.drawn / 2) << c.name;
    }
  }
}

TEST(PreviewImage, UsesTheStateScanOfThatFile) {
  enginetest::ScratchFolder folder;
  enginetest::ScanSpec spec;
  spec.rgb = true;
  const std::wstring path = folder.wide("state.qvs");
  ASSERT_TRUE(enginetest::writeScan(path, halfRedPoints(20000), spec));
  QvEngineState state;
  auto* scan = new VoxelTreeRunTime(&state);
  ASSERT_EQ(scan->loadFromMedium(path), 100);
  ASSERT_TRUE(state.getPointCloudProject()->addScan(scan));
  std::filesystem::remove(folder.path / "state.qvs");  // only the state's open scan can still read it
  PreviewImage preview(&state);
  ASSERT_TRUE(preview.startPreviewImage(300, 300, 3));
  // The file is gone by now, so this succeeds only if the path is matched to the scan already in
  // the project.
  ASSERT_TRUE(preview.addScan(path));
  ASSERT_TRUE(preview.generatePreviewImage());
  // 20,000 points lie far below the 200,000 or so to which the larger scans are thinned, so all
  // are rendered. The count includes the green points hidden under the red surface.
  EXPECT_EQ(preview.getRenderedPointCount(), 20000u);
}
