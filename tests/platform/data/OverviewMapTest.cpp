#include <gtest/gtest.h>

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
  EXPECT_EQ(back.getTransform(), placement);
  EXPECT_EQ(back.getBounds(), bounds);
  EXPECT_EQ(back.getResolution(), 0.05);
  EXPECT_EQ(back.getAlignedBounds(), map.getAlignedBounds());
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
    std::ofstream(dir / "bad.md") << c.md;
    EXPECT_FALSE(QvOverviewMap(w(dir / "m.png"), w(dir / "bad.md")).isGood());
  }
  EXPECT_TRUE(QvOverviewMap(w(dir / "m.png"), w(dir / "m.md")).isGood());
  EXPECT_FALSE(QvOverviewMap(w(dir / "none.png"), w(dir / "m.md")).isGood());
  std::ofstream(dir / "junk.png") << "not a png";
  EXPECT_FALSE(QvOverviewMap(w(dir / "junk.png"), QvTransform(), QvBox(), 0.01).isGood());
  EXPECT_TRUE(QvOverviewMap(w(dir / "m.png"), QvTransform(), QvBox(), 0.01).isGood());
  EXPECT_FALSE(QvOverviewMap(QvImage(), QvTransform(), QvBox(), 0.01).save(w(dir / "x.png"), w(dir / "x.md")));
  EXPECT_FALSE(fs::exists(dir / "x.png"));
}
