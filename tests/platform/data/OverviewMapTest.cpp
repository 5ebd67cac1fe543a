/*
 * Checks overview maps: an image with a placement, bounds and a resolution, saved as a PNG and a
 * text file. The tests save and reload a map, feed in unusable files, create blank standard maps
 * and draw one map over another. Failure is reported through isGood or the result of save, not by
 * an exception, so each test asks for that state. Pixels are addressed by row then column, with
 * row 0 at the largest y.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "platform/common/QvUtf8.h"
#include "platform/data/QvOverviewMap.h"
#include "support/TestData.h"

using namespace Korveth::Nexmora::Data;
using namespace Korveth::Nexmora::Foundation;
namespace fs = std::filesystem;

namespace {
QvString w(const fs::path& p) { return QvString(fromUtf8(p.string())); }
}  // namespace

TEST(OverviewMap, SavedAndReadBack) {
  qvtest::ScratchDir dir;
  QvImage image(5, 4, true);
  image.at(3, 4) = {9, 8, 7, 6};
  const QvTransform placement(QvRotationMatrix({0, -1, 0}, {1, 0, 0}, {0, 0, 1}), {10, 20, 0.1});
  const QvBox bounds({0, 0, -1}, {5, 4, 1.5});
  QvOverviewMap map(image, placement, bounds, 0.05);
  ASSERT_TRUE(map.isGood());
  ASSERT_TRUE(map.save(w(dir / "m.png"), w(dir / "m.md")));
  QvOverviewMap back(w(dir / "m.png"), w(dir / "m.md"));
  ASSERT_TRUE(back.isGood());
  EXPECT_EQ(back.getImage(), image);
  // These comparisons are exact, so the text file has to hold enough digits for 0.05 and 0.1 to
  // come back as the same doubles.
  EXPECT_EQ(back.getTransform(), placement);
  EXPECT_EQ(back.getBounds(), bounds);
  EXPECT_EQ(back.getResolution(), 0.05);
  EXPECT_EQ(back.getAlignedBounds(), map.getAlignedBounds());
  // The rotation sends (x, y) to (-y, x). The y range 0 to 4 becomes x from -4 to 0, plus 10 gives
  // 6 to 10. The x range 0 to 5 becomes y from 20 to 25, and z moves up by 0.1.
  EXPECT_EQ(map.getAlignedBounds(), QvBox({6, 20, -0.9}, {10, 25, 1.6}));
  // Pillow reads the image too.
  auto r = qvtest::runCommand(qvtest::python() +
                              " -c \"import sys; from PIL import Image; im=Image.open(sys.argv[1]);"
                              " print(im.size, im.getpixel((4,3)))\" '" +
                              (dir / "m.png").string() + "'");
  EXPECT_EQ(r.output, "(5, 4) (9, 8, 7, 6)\n");
}

TEST(OverviewMap, UnusableFilesAreNotGood) {
  qvtest::ScratchDir dir;
  QvOverviewMap good(QvImage(2, 2, true), QvTransform(), QvBox({0, 0, 0}, {1, 1, 1}), 0.5);
  ASSERT_TRUE(good.save(w(dir / "m.png"), w(dir / "m.md")));
  std::ifstream in(dir / "m.md");
  // The broken texts below reuse parts of this good one, so the row for zero resolution differs
  // from a valid file in that line alone. The image stays good throughout, which leaves the text
  // to decide.
  const std::string md((std::istreambuf_iterator<char>(in)), {});
  struct Case {
    const char* name;
    std::string md;
  };
  const std::vector<Case> table = {
      {"other format", "Something 2\n" + md.substr(md.find('\n') + 1)},
      {"missing value", "QvOverviewMap 1\nresolution 0.5\ntransform 1 0 0\nbounds 0 0 0 1 1 1\n"},
      {"no number", "QvOverviewMap 1\nresolution abc\n"},
      {"zero resolution", "QvOverviewMap 1\nresolution 0\n" + md.substr(md.find("transform"))},
      {"empty", ""},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    // The temporary stream closes the file before the constructor on the next line reads it.
    std::ofstream(dir / "bad.md") << c.md;
    EXPECT_FALSE(QvOverviewMap(w(dir / "m.png"), w(dir / "bad.md")).isGood());
  }
  EXPECT_TRUE(QvOverviewMap(w(dir / "m.png"), w(dir / "m.md")).isGood());
  EXPECT_FALSE(QvOverviewMap(w(dir / "none.png"), w(dir / "m.md")).isGood());
  std::ofstream(dir / "junk.png") << "not a png";
  EXPECT_FALSE(QvOverviewMap(w(dir / "junk.png"), QvTransform(), QvBox(), 0.01).isGood());
  // Empty bounds do not make a map unusable, so in the line above it was the image that failed.
  EXPECT_TRUE(QvOverviewMap(w(dir / "m.png"), QvTransform(), QvBox(), 0.01).isGood());
  // A map without an image is not good. save refuses it before creating the image file.
  EXPECT_FALSE(QvOverviewMap(QvImage(), QvTransform(), QvBox(), 0.01).save(w(dir / "x.png"), w(dir / "x.md")));
  EXPECT_FALSE(fs::exists(dir / "x.png"));
}

TEST(OverviewMap, StandardMapsAreBlankAndPlacedAtTheirCentre) {
  const QvOverviewMap map = QvOverviewMap::standard(0, {100, 200, 5}, 50, 50, 0.04, 50);
  ASSERT_TRUE(map.isGood());
  // 50 m at 0.04 m a pixel gives 1250 pixels.
  EXPECT_EQ(map.getImage().getWidth(), 1250u);
  EXPECT_EQ(map.getImage().getHeight(), 1250u);
  EXPECT_EQ(map.getImage(), QvImage(1250, 1250, true));
  EXPECT_EQ(map.getResolution(), 0.04);
  EXPECT_EQ(map.getTransform(), QvTransform(QvRotationMatrix(), {100, 200, 5}));
  // The given point is the centre in height as well: half of the depth of 50 on either side of z =
  // 5 gives -20 to 30.
  EXPECT_EQ(map.getAlignedBounds(), QvBox({75, 175, -20}, {125, 225, 30}));

  struct Case {
    const char* name;
    int kind;
    double width, height, resolution, depth;
  };
  // NaN needs care because a test for "zero or less" is false for it. A width of 1e9 m would need
  // 2.5e10 pixels, more than a 32-bit size can hold.
  const Case refused[] = {
      {"unknown kind", 1, 50, 50, 0.04, 50},         {"no width", 0, 0, 50, 0.04, 50},
      {"negative height", 0, 50, -1, 0.04, 50},      {"no resolution", 0, 50, 50, 0, 50},
      {"not a number", 0, 50, 50, std::nan(""), 50}, {"beyond the largest image", 0, 1e9, 50, 0.04, 50},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(QvOverviewMap::standard(c.kind, {0, 0, 0}, c.width, c.height, c.resolution, c.depth).isGood());
  }
}

TEST(OverviewMap, CombinedMapsDrawTheSecondOnTheFirst) {
  // A blank 10 x 10 m map at 0.5 m a pixel around the origin; a 2 x 2 pixel
  // map of 1 x 1 m placed at (3, 3).
  const QvOverviewMap under = QvOverviewMap::standard(0, {0, 0, 0}, 10, 10, 0.5, 10);
  auto overOf = [](QvRGBA pixel, const QvTransform& placement) {
    QvImage image(2, 2, true);
    for (uint32_t r = 0; r < 2; ++r)
      for (uint32_t c = 0; c < 2; ++c) image.at(r, c) = pixel;
    // This pixel lets the test see that an empty pixel of the upper map leaves the lower one as it
    // is.
    image.at(0, 0) = {0, 0, 0, 0};  // its top-left pixel is empty
    return QvOverviewMap(image, placement, QvBox({0, 0, 0}, {1, 1, 0}), 0.5);
  };
  const QvTransform atThree(QvRotationMatrix(), {3, 3, 0});
  struct Case {
    const char* name;
    QvRGBA pixel;
    int mode;
    QvRGBA colour;
    QvRGBA expected;
  };
  // A tint multiplies each channel and divides by 255: 200 * 255 / 255 = 200, 200 * 0 = 0 and 100
  // * 51 / 255 = 20. Over an empty pixel a half covered one keeps its colour and its alpha of 128,
  // so the colour must not end up darkened by the alpha.
  const Case table[] = {
      {"white leaves the colours", {10, 200, 30, 255}, 0, {255, 255, 255, 255}, {10, 200, 30, 255}},
      {"a tint scales each channel", {200, 200, 100, 255}, 0, {255, 0, 51, 255}, {200, 0, 20, 255}},
      {"mode 1 paints the colour", {10, 200, 30, 255}, 1, {0, 0, 255, 255}, {0, 0, 255, 255}},
      {"half covered over nothing", {10, 200, 30, 128}, 0, {255, 255, 255, 255}, {10, 200, 30, 128}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    const QvOverviewMap both = QvOverviewMap::combine(under, overOf(c.pixel, atThree), c.mode, c.colour);
    ASSERT_TRUE(both.isGood());
    EXPECT_TRUE(both.getTransform().isIdentity());
    EXPECT_EQ(both.getBounds(), QvBox({-5, -5, -5}, {5, 5, 5}));
    EXPECT_EQ(both.getResolution(), 0.5);
    ASSERT_EQ(both.getImage().getWidth(), 20u);
    ASSERT_EQ(both.getImage().getHeight(), 20u);
    // The small map spans x 3..4 (columns 16, 17) and y 3..4 (rows 2, 3).
    for (uint32_t r = 0; r < 20; ++r)
      for (uint32_t col = 0; col < 20; ++col) {
        // Columns count from the left edge, (3 + 5) / 0.5 = 16, and rows from the top edge, (5 -
        // 4) / 0.5 = 2. The pixel left out at (2, 16) is the empty one of the small map.
        const bool covered = r >= 2 && r <= 3 && col >= 16 && col <= 17 && !(r == 2 && col == 16);
        ASSERT_EQ(both.getImage().at(r, col), covered ? c.expected : QvRGBA{}) << r << " " << col;
      }
  }

  // An opaque pixel over an opaque one replaces it; beyond the first map the
  // result grows to hold both.
  QvImage red(2, 2, true);
  for (uint32_t i = 0; i < 4; ++i) red.data()[i] = {255, 0, 0, 255};
  const QvOverviewMap base(red, QvTransform(), QvBox({0, 0, 0}, {1, 1, 0}), 0.5);
  QvImage blue(1, 1, true);
  blue.at(0, 0) = {0, 0, 255, 255};
  // This map covers x 1.5 to 2 and y 0 to 0.5. Together with the first one, x runs from 0 to 2 and
  // y from 0 to 1, which makes 4 x 2 pixels.
  const QvOverviewMap far(blue, QvTransform(QvRotationMatrix(), {1.5, 0, 0}), QvBox({0, 0, 0}, {0.5, 0.5, 0}), 0.5);
  const QvOverviewMap grown = QvOverviewMap::combine(base, far, 0, {255, 255, 255, 255});
  ASSERT_TRUE(grown.isGood());
  EXPECT_EQ(grown.getBounds(), QvBox({0, 0, 0}, {2, 1, 0}));
  ASSERT_EQ(grown.getImage().getWidth(), 4u);
  ASSERT_EQ(grown.getImage().getHeight(), 2u);
  EXPECT_EQ(grown.getImage().at(0, 0), (QvRGBA{255, 0, 0, 255}));
  // The blue pixel lies at the bottom, so it is in row 1: (1 - 0.5) / 0.5 = 1. The pixel above it
  // and the gap to its left belong to neither map and stay empty.
  EXPECT_EQ(grown.getImage().at(1, 3), (QvRGBA{0, 0, 255, 255}));
  EXPECT_EQ(grown.getImage().at(0, 3), QvRGBA{});
  EXPECT_EQ(grown.getImage().at(1, 2), QvRGBA{});

  // A map that is not good adds nothing; an unknown mode gives nothing.
  const QvOverviewMap bad;
  EXPECT_EQ(QvOverviewMap::combine(base, bad, 0, {}).getImage(), red);
  // The colour is all zeros here. The one good map still comes back in red, so no tint is applied
  // when the other map is missing.
  EXPECT_EQ(QvOverviewMap::combine(bad, base, 0, {}).getImage(), red);
  EXPECT_FALSE(QvOverviewMap::combine(bad, bad, 0, {}).isGood());
  EXPECT_FALSE(QvOverviewMap::combine(base, far, 7, {}).isGood());
}
