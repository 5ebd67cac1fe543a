/*
 * Saves small images with QvPNGSaver into scratch folders and reads the files back with Pillow and
 * Python's zlib, so the pixels are judged by code independent of the saver. Expected values are
 * either written out in the tests or taken from a second save of the same picture. The failure
 * test instead watches the folder, where a refused save must leave both the old target and the
 * number of files unchanged. Python with Pillow and numpy must be installed, while pngcheck is
 * used only if present.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/common/QvUtf8.h"
#include "platform/imageio/QvPNGSaver.h"
#include "support/TestData.h"

using namespace Korveth::Nexmora::Foundation;
using Korveth::Nexmora::ImageIO::QvPNGSaver;
namespace fs = std::filesystem;

namespace {

// Reads the bytes of the path as UTF-8 to get the wide text that the saver takes.
QvString w(const fs::path& p) { return QvString(fromUtf8(p.string())); }

// Decodes with Pillow and prints mode, size and every pixel value.
std::string decodeWithPillow(const fs::path& png) {
  // Image.open reads little more than the header, so im.load() is what forces the pixel data to be
  // decoded and makes damage there fail the command. The image is not converted, so the printed
  // mode shows the channels really stored.
  const auto r = qvtest::runCommand(qvtest::python() +
                                    " -c \"import sys; from PIL import Image; im=Image.open(sys.argv[1]); im.load();"
                                    " print(im.mode, im.size[0], im.size[1]); print(list(im.getdata()))\" '" +
                                    png.string() + "'");
  // The fatal ASSERT macros need a void function, so a failure is recorded here and the caller's
  // comparison still runs.
  EXPECT_EQ(r.status, 0) << r.output;
  return r.output;
}

size_t filesIn(const fs::path& dir) {
  size_t n = 0;
  for (auto& e : fs::directory_iterator(dir)) n += e.is_regular_file();
  return n;
}

}  // namespace

TEST(QvPNGSaver, RgbaImageDecodesToTheSamePixels) {
  qvtest::ScratchDir dir;
  // The constructor takes width then height, but at() takes row then column: at(0, 2) is the third
  // pixel printed and at(1, 1) the fifth. Pixels not set here are expected as zeros.
  QvImage image(3, 2, true);
  image.at(0, 0) = {255, 0, 0, 255};
  image.at(0, 2) = {1, 2, 3, 4};
  image.at(1, 1) = {10, 20, 30, 128};
  ASSERT_TRUE(QvPNGSaver().Save(image, w(dir / "a.png")));
  EXPECT_EQ(
      decodeWithPillow(dir / "a.png"),
      "RGBA 3 2\n[(255, 0, 0, 255), (0, 0, 0, 0), (1, 2, 3, 4), (0, 0, 0, 0), (10, 20, 30, 128), (0, 0, 0, 0)]\n");
  if (qvtest::haveCommand("pngcheck")) {
    auto check = qvtest::runCommand("pngcheck -q '" + (dir / "a.png").string() + "'");
    EXPECT_EQ(check.status, 0) << check.output;
  }
}

TEST(QvPNGSaver, SixteenBitGreyKeepsEveryBit) {
  qvtest::ScratchDir dir;
  QvImageT<QvGrayT<uint16_t>> image(2, 2, true);
  // The two bytes differ, so a swapped byte order would show as 513 instead of 258. The value 1
  // below would vanish if samples were cut to their high byte.
  image.at(0, 0).value = 0x0102;
  image.at(0, 1).value = 65535;
  image.at(1, 0).value = 1;
  ASSERT_TRUE(QvPNGSaver(9).Save(image, w(dir / "g.png")));
  // Reads the header by hand: the ten bytes after "IHDR" are width, height, bit depth and colour
  // type. The length of the first IDAT chunk stands in the four bytes before its name, and that
  // chunk must hold the whole zlib stream for decompress to succeed.
  const auto r = qvtest::runCommand(
      qvtest::python() +
      " -c \"import sys,zlib,struct; d=open(sys.argv[1],'rb').read(); i=d.index(b'IHDR');"
      " w,h,bits,ct=struct.unpack('>IIBB',d[i+4:i+14]); j=d.index(b'IDAT'); n=struct.unpack('>I',d[j-4:j])[0];"
      " raw=zlib.decompress(d[j+4:j+4+n]); print(w,h,bits,ct,raw.hex())\" '" +
      (dir / "g.png").string() + "'");
  ASSERT_EQ(r.status, 0) << r.output;
  // 16-bit grey, rows with filter byte 0 or a filter: check the header and
  // decode the values with Pillow as well.
  EXPECT_EQ(r.output.substr(0, 9), "2 2 16 0 ");
  const auto pil =
      qvtest::runCommand(qvtest::python() +
                         " -c \"import sys,numpy; from PIL import Image; a=numpy.array(Image.open(sys.argv[1]));"
                         " print(a.dtype.itemsize, a.tolist())\" '" +
                         (dir / "g.png").string() + "'");
  ASSERT_EQ(pil.status, 0) << pil.output;
  // The item size before the first space is cut off, since it tells which integer type Pillow
  // picked and not what was saved.
  EXPECT_EQ(pil.output.substr(pil.output.find(' ') + 1), "[[258, 65535], [1, 0]]\n");
}

TEST(QvPNGSaver, CompressionLevelMatters) {
  qvtest::ScratchDir dir;
  QvImage image(64, 64, true);
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x) image.at(y, x) = {uint8_t(x * 4), uint8_t(y * 4), uint8_t((x ^ y) & 7), 255};
  ASSERT_TRUE(QvPNGSaver(0).Save(image, w(dir / "0.png")));
  ASSERT_TRUE(QvPNGSaver(9).Save(image, w(dir / "9.png")));
  EXPECT_GT(fs::file_size(dir / "0.png"), fs::file_size(dir / "9.png"));
  // The raw pixels alone are 16384 bytes, and a stored file adds a filter byte per row and the
  // chunk headers.
  EXPECT_GT(fs::file_size(dir / "0.png"), 64u * 64u * 4u);  // stored, not deflated
}

TEST(QvPNGSaver, FailuresLeaveNoFileAndKeepTheTarget) {
  qvtest::ScratchDir dir;
  // These two files are the whole content of the folder, which is why the counts below expect 2.
  std::ofstream(dir / "keep.png") << "old";
  std::ofstream(dir / "file") << "x";
  QvImage image(2, 2, true);
  struct Case {
    const char* name;
    QvPNGSaver saver;
    QvImage image;
    fs::path target;
  };
  const std::vector<Case> table = {
      {"empty image", QvPNGSaver(), QvImage(), dir / "keep.png"},
      {"level out of range", QvPNGSaver(12), image, dir / "keep.png"},
      {"negative level", QvPNGSaver(-1), image, dir / "keep.png"},
      {"missing folder", QvPNGSaver(), image, dir / "none" / "x.png"},
      {"a file in the folder's place", QvPNGSaver(), image, dir / "file" / "x.png"},
      {"target is a folder", QvPNGSaver(), image, dir.path()},
  };
  // The first three rows aim at the existing file, so they show that a refusal happens without
  // touching it; the others have a target that cannot be written.
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.saver.Save(c.image, w(c.target)));
    std::ifstream in(dir / "keep.png");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "old");
    EXPECT_EQ(filesIn(dir.path()), 2u);  // no temporary file left
  }
  EXPECT_FALSE(QvPNGSaver().Save(image, QvString()));
  // Replacing works.
  EXPECT_TRUE(QvPNGSaver().Save(image, w(dir / "keep.png")));
  // The old content was three bytes long, less than the PNG signature.
  EXPECT_NE(fs::file_size(dir / "keep.png"), 3u);
  EXPECT_EQ(filesIn(dir.path()), 2u);
}

TEST(QvPNGSaver, RgbRowsAreSavedAsTheOpaqueRgbaImageAtEveryLevelAndFilterChoice) {
  qvtest::ScratchDir dir;
  constexpr uint32_t width = 7, height = 5;
  // Rows are packed without padding, 21 bytes each, so the pixel at row 1, column 2 starts at byte
  // (7 + 2) * 3 = 27.
  std::vector<uint8_t> rgb(width * height * 3);
  QvImage image(width, height, true);
  for (uint32_t r = 0; r < height; ++r) {
    for (uint32_t c = 0; c < width; ++c) {
      uint8_t* p = rgb.data() + (r * width + c) * 3;
      // All three stay within a byte: the largest red is 166, the largest green 180, and blue runs
      // from 200 down to 176.
      p[0] = uint8_t(r * 40 + c), p[1] = uint8_t(c * 30), p[2] = uint8_t(200 - r * c);
      image.at(r, c) = {p[0], p[1], p[2], 255};
    }
  }
  ASSERT_TRUE(QvPNGSaver(6).Save(image, w(dir / "rgba.png")));
  const std::string expected = decodeWithPillow(dir / "rgba.png");
  EXPECT_EQ(expected.rfind("RGBA 7 5", 0), 0u) << expected;
  for (int level : {0, 1, 9}) {
    for (bool adaptive : {true, false}) {
      QvPNGSaver saver(level);
      // Filtering and level change only how rows are stored, so all six files must decode to the
      // reference, including its RGBA mode with alpha 255.
      saver.setAdaptiveFiltering(adaptive);
      ASSERT_TRUE(saver.SaveOpaqueRgb(rgb.data(), width, height, w(dir / "rgb.png"))) << level;
      EXPECT_EQ(decodeWithPillow(dir / "rgb.png"), expected) << level << " " << adaptive;
    }
  }
  EXPECT_FALSE(QvPNGSaver().SaveOpaqueRgb(nullptr, width, height, w(dir / "none.png")));
  EXPECT_FALSE(QvPNGSaver().SaveOpaqueRgb(rgb.data(), 0, height, w(dir / "none.png")));
  EXPECT_FALSE(fs::exists(dir / "none.png"));
}
