#include "structured/Preview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "platform/io/ImageWriters.h"
#include "tests/support/Files.h"
#include "tests/support/TestData.h"

using namespace Korveth::Nexmora::Data;
using Korveth::Nexmora::Foundation::QvAngle;
using Korveth::Nexmora::Foundation::QvSphericalModel;
using std::numbers::pi;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

QvAngle rad(double value) { return QvAngle::createFromRadians(value); }

QvSphericalModel model(double az1, double az2, double el1, double el2, uint64_t columns, uint64_t rows) {
  return QvSphericalModel(rad((az2 - az1) / double(columns)), rad((el2 - el1) / double(rows)), rad(az1), rad(az2),
                          rad(el1), rad(el2));
}

// Every pixel tells where it came from: R = column, G = row (both mod 251),
// B = 1 so that no drawn pixel is all zero.
Bytes codedImage(uint64_t rows, uint64_t columns) {
  Bytes rgb(rows * columns * 3);
  for (uint64_t r = 0; r < rows; ++r) {
    for (uint64_t c = 0; c < columns; ++c) {
      unsigned char* p = &rgb[(r * columns + c) * 3];
      p[0] = (unsigned char)(c % 251);
      p[1] = (unsigned char)(r % 251);
      p[2] = 1;
    }
  }
  return rgb;
}

const unsigned char* canvasPixel(const Bytes& canvas, int y, int x) {
  return &canvas[(size_t(y) * 512 + size_t(x)) * 4];
}

bool drawn(const Bytes& canvas, int y, int x) { return canvasPixel(canvas, y, x)[2] != 0; }

Bytes latLong(const QvSphericalModel& m, const Bytes& rgb, const qvtest::ScratchDir& dir) {
  fs::path path = dir / "scan.llt";
  writeLatLongPreview(m, rgb.data(), path.wstring());
  return qvtest::readFileBytes(path);
}

}  // namespace

TEST(LatLongPreview, FullPanoramaFillsTheCanvas) {
  qvtest::ScratchDir dir;
  // 300 rows by 700 columns: canvas pixel (y, x) shows image pixel
  // (floor(y * 300 / 256), floor(x * 700 / 512)).
  const uint64_t rows = 300, columns = 700;
  Bytes rgb = codedImage(rows, columns);
  Bytes canvas = latLong(model(pi, -pi, pi / 2, -pi / 2, columns, rows), rgb, dir);
  ASSERT_EQ(canvas.size(), 524288u);
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 512; ++x) {
      const unsigned char* p = canvasPixel(canvas, y, x);
      const uint64_t r = uint64_t(y) * rows / 256, c = uint64_t(x) * columns / 512;
      ASSERT_EQ(p[0], c % 251) << y << "," << x;
      ASSERT_EQ(p[1], r % 251) << y << "," << x;
      ASSERT_EQ(p[2], 1);
      ASSERT_EQ(p[3], 0);
    }
  }
  // Canvas pixel (0, 0) is image pixel (0, 0).
  EXPECT_EQ(canvasPixel(canvas, 0, 0)[0], 0);
  EXPECT_EQ(canvasPixel(canvas, 0, 0)[1], 0);
}

TEST(LatLongPreview, ElevationBandAndAzimuthBand) {
  qvtest::ScratchDir dir;
  // Elevation 0.5 to -0.5: canvas rows 87 to 167 only.
  Bytes rgb = codedImage(40, 360);
  Bytes canvas = latLong(model(pi, -pi, 0.5, -0.5, 360, 40), rgb, dir);
  ASSERT_EQ(canvas.size(), 524288u);
  for (int y = 0; y < 256; ++y) {
    EXPECT_EQ(drawn(canvas, y, 100), y >= 87 && y <= 167) << y;
  }
  EXPECT_EQ(canvasPixel(canvas, 87, 0)[1], 0);    // first image row
  EXPECT_EQ(canvasPixel(canvas, 167, 0)[1], 39);  // last image row

  // Azimuth 1.0 to -0.5: columns floor((pi - 1) * 256 / pi) = 174 to
  // floor((pi + 0.5) * 256 / pi) - 1 = 295.
  Bytes narrow = latLong(model(1.0, -0.5, pi / 2, -pi / 2, 150, 20), codedImage(20, 150), dir);
  for (int x = 0; x < 512; ++x) EXPECT_EQ(drawn(narrow, 128, x), x >= 174 && x <= 295) << x;

  // Every fourth byte is 0.
  for (size_t i = 3; i < canvas.size(); i += 4) ASSERT_EQ(canvas[i], 0) << i;
}

// Angles beyond the canvas are clipped: nothing is written outside the 512 by
// 256 canvas (ASan reports any stray write) and the visible part keeps its
// place in the image.
TEST(LatLongPreview, AnglesOutsideTheCanvasAreClipped) {
  qvtest::ScratchDir dir;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double az1, az2, el1, el2;
    uint64_t columns, rows;
    int drawnFrom, drawnTo;  // canvas columns drawn on row 128 (inclusive); -1: none
  };
  const Case cases[] = {
      {"wideAzimuth", 5.0, -5.0, pi / 2, -pi / 2, 1000, 50, 0, 511},
      {"rightOfCanvas", -3.5, -6.0, 1.0, -1.0, 100, 50, -1, -1},
      {"leftOfCanvas", 8.0, 4.0, 1.0, -1.0, 100, 50, -1, -1},
      {"partlyLeft", 4.0, 2.0, 1.0, -1.0, 100, 50, 0, 92},  // x1 = floor((pi - 2) 256 / pi) = 93
      {"tallElevation", pi, -pi, 2.5, -2.5, 100, 500, 0, 511},
      {"increasingAzimuth", -pi, pi, pi / 2, -pi / 2, 100, 50, -1, -1},
      {"increasingElevation", pi, -pi, -1.0, 1.0, 100, 50, -1, -1},
      {"hugeRange", 1e15, -1e15, 1e15, -1e15, 1000, 1000, 0, 511},
      {"nanAzimuth", nan, -pi, pi / 2, -pi / 2, 100, 50, -1, -1},
      {"infiniteElevation", pi, -pi, inf, -pi / 2, 100, 50, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QvSphericalModel m = model(c.az1, c.az2, c.el1, c.el2, c.columns, c.rows);
    Bytes rgb = codedImage(m.getRowCount(), m.getColumnCount());
    Bytes canvas = latLong(m, rgb, dir);
    ASSERT_EQ(canvas.size(), 524288u);
    for (int x = 0; x < 512; ++x) {
      const bool expected = c.drawnFrom >= 0 && x >= c.drawnFrom && x <= c.drawnTo;
      EXPECT_EQ(drawn(canvas, 128, x), expected) << x;
    }
  }
  // The visible part keeps its place: with azimuth 5 to -5 over 1000 columns,
  // canvas column x (azimuth pi - x pi / 256) shows image column
  // floor((x - x0) * 1000 / (x1 - x0)), x0 = floor((pi - 5) 256 / pi) = -152.
  QvSphericalModel wide = model(5.0, -5.0, pi / 2, -pi / 2, 1000, 50);
  Bytes rgb = codedImage(50, 1000);
  Bytes canvas = latLong(wide, rgb, dir);
  const int64_t x0 = int64_t(std::floor((pi - 5.0) * 256 / pi));
  const int64_t x1 = int64_t(std::floor((pi + 5.0) * 256 / pi));
  ASSERT_EQ(x0, -152);
  for (int x : {0, 1, 255, 256, 511}) {
    const uint64_t column = uint64_t(x - x0) * 1000 / uint64_t(x1 - x0);
    EXPECT_EQ(canvasPixel(canvas, 128, x)[0], column % 251) << x;
    // ... which is the column whose direction is the canvas column's azimuth.
    const double azimuth = pi - x * pi / 256;
    EXPECT_NEAR(double(column), (5.0 - azimuth) / 0.01, 2.0) << x;
  }
}

TEST(LatLongPreview, EmptyModelAndFileHandling) {
  qvtest::ScratchDir dir;
  // A model without pixels gives an empty canvas, and no image is read.
  QvSphericalModel empty(rad(0), rad(0), rad(pi), rad(-pi), rad(1), rad(-1));
  Bytes canvas = latLong(empty, Bytes{}, dir);
  EXPECT_EQ(canvas, Bytes(524288, 0));
  // An existing preview is replaced whole; a missing folder writes nothing.
  Bytes rgb = codedImage(10, 20);
  canvas = latLong(model(pi, -pi, pi / 2, -pi / 2, 20, 10), rgb, dir);
  EXPECT_EQ(canvas.size(), 524288u);
  EXPECT_TRUE(drawn(canvas, 0, 0));
  writeLatLongPreview(model(pi, -pi, 0.1, -0.1, 20, 10), rgb.data(), (dir / "missing" / "scan.llt").wstring());
  EXPECT_FALSE(fs::exists(dir / "missing"));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);  // only scan.llt: no temporary file left
}

TEST(RasterThumbnail, RingsNearTheCentreAndTransparentCorners) {
  // 1,024 rows (scale 4), 10 columns: a ring q is image row 1023 - q, and
  // with so few columns each ring gives one pixel (the column start). R = ring.
  const uint64_t rows = 1024, columns = 10;
  Bytes rgb(rows * columns * 3);
  for (uint64_t r = 0; r < rows; ++r) {
    for (uint64_t c = 0; c < columns; ++c) {
      rgb[(r * columns + c) * 3] = (unsigned char)((rows - 1 - r) % 256);  // ring number
      rgb[(r * columns + c) * 3 + 1] = (unsigned char)c;
      rgb[(r * columns + c) * 3 + 2] = 9;
    }
  }
  Bytes out(512 * 512 * 4, 0);
  ASSERT_EQ(renderRasterThumbnail(rows, columns, rgb.data(), 0, out.data()), 1u);
  auto px = [&](int x, int y) { return &out[(size_t(y) * 512 + x) * 4]; };
  // The four pixels next to the centre average rings 2 to 5: (2+3+4+5)/4 = 3.
  for (auto [x, y] : {std::pair{255, 255}, {256, 255}, {255, 256}, {256, 256}}) {
    EXPECT_EQ(px(x, y)[0], 3) << x << "," << y;
    EXPECT_EQ(px(x, y)[2], 9);
    EXPECT_EQ(px(x, y)[3], 255);
  }
  // Column start floor((atan2(dy, dx) + pi) * 10 / (2 pi)): (255, 255) looks
  // along -3pi/4 -> 1.25 -> column 1; (256, 256) along pi/4 -> 6.25 -> 6.
  EXPECT_EQ(px(255, 255)[1], 1);
  EXPECT_EQ(px(256, 256)[1], 6);
  // Radius 300 (ring start 1,200 >= 1,024): transparent, colour untouched.
  EXPECT_EQ(px(511, 511)[3], 0);
  EXPECT_EQ(px(0, 0)[0], 0);
  EXPECT_EQ(px(256 + 212, 256 + 212)[3], 0);  // radius ~300
  // The rim (radius ~255.5, rings ~1022) shows the first image rows.
  EXPECT_EQ(px(0, 255)[3], 255);
  // (0, 255): radius 255.5005, rings 1022 and 1023 (image rows 1 and 0).
  EXPECT_EQ(px(0, 255)[0], (254 + 255) / 2);
  int transparent = 0, opaque = 0;
  for (size_t i = 3; i < out.size(); i += 4) (out[i] == 255 ? opaque : transparent)++;
  EXPECT_GT(opaque, 190000);      // the disc of radius 256
  EXPECT_GT(transparent, 40000);  // the corners
}

TEST(RasterThumbnail, EmptyImageIsRefused) {
  Bytes out(512 * 512 * 4, 77);
  Bytes rgb(30, 5);
  EXPECT_EQ(renderRasterThumbnail(10, 0, rgb.data(), 0, out.data()), 0u);
  EXPECT_EQ(renderRasterThumbnail(0, 10, rgb.data(), 0, out.data()), 0u);
  EXPECT_EQ(out, Bytes(512 * 512 * 4, 77));
}

TEST(RasterThumbnail, SmallImagesStayInBounds) {
  // Fewer rows than output pixels of radius: most rings lie beyond the image
  // (ASan checks that no read leaves the plane).
  for (auto [rows, columns] : {std::pair<uint64_t, uint64_t>{1, 1}, {2, 3}, {255, 1}, {257, 7000}, {3000, 2}}) {
    Bytes rgb(rows * columns * 3, 200);
    Bytes out(512 * 512 * 4, 0);
    ASSERT_EQ(renderRasterThumbnail(rows, columns, rgb.data(), 0, out.data()), 1u);
    for (size_t i = 0; i < out.size(); i += 4) {
      ASSERT_TRUE(out[i + 3] == 0 || (out[i] == 200 && out[i + 3] == 255)) << rows << "x" << columns;
    }
  }
}

// The thumbnail as the cache builder writes it: rendered, then saved as PNG.
TEST(RasterThumbnail, WrittenAsRgbaPng) {
  qvtest::ScratchDir dir;
  const uint64_t rows = 600, columns = 1200;
  Bytes rgb(rows * columns * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = (unsigned char)(i * 7 % 253);
  Bytes out(512 * 512 * 4, 0);
  ASSERT_EQ(renderRasterThumbnail(rows, columns, rgb.data(), 0, out.data()), 1u);
  fs::path path = dir / "scan.thumbnail";
  ASSERT_TRUE(writePngThumbnail(path.wstring(), out.data()));
  std::ofstream(dir / "scan.rgba", std::ios::binary)
      .write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
  if (qvtest::haveCommand("pngcheck")) {
    auto result = qvtest::runCommand("pngcheck " + path.string());
    EXPECT_EQ(result.status, 0) << result.output;
  }
  auto result = qvtest::runCommand(
      qvtest::python() + " -c 'import numpy; from PIL import Image; im = Image.open(\"" + path.string() +
      "\"); assert im.mode == \"RGBA\" and im.size == (512, 512); "
      "assert (numpy.asarray(im) == numpy.fromfile(\"" +
      (dir / "scan.rgba").string() + "\", dtype=numpy.uint8).reshape(512, 512, 4)).all(); print(\"ok\")'");
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output, "ok\n");
}
