#include "platform/io/ImageWriters.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Files.h"
#include "tests/support/TestData.h"

using namespace Korveth::Nexmora::Data;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

// A smooth colour gradient with some noise: compresses like a photograph.
Bytes makeRgb(uint64_t height, uint64_t width, uint32_t seed, int noise = 24) {
  Bytes pixels(height * width * 3);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> jitter(-noise, noise);
  for (uint64_t y = 0; y < height; ++y) {
    for (uint64_t x = 0; x < width; ++x) {
      unsigned char* p = &pixels[(y * width + x) * 3];
      int base[3] = {int(x * 255 / (width > 1 ? width - 1 : 1)), int(y * 255 / (height > 1 ? height - 1 : 1)),
                     int((x + y) * 7 % 256)};
      for (int c = 0; c < 3; ++c) p[c] = (unsigned char)std::clamp(base[c] + jitter(random), 0, 255);
    }
  }
  return pixels;
}

Bytes encode(const Bytes& pixels, uint64_t height, uint64_t width) {
  unsigned char* data = nullptr;
  uint64_t size = 0;
  encodeJpegToMemory(pixels.data(), height, width, data, size);
  std::unique_ptr<unsigned char[]> owned(data);
  if (data == nullptr) return {};
  return Bytes(data, data + size);
}

// Entries of a folder other than the expected ones: left-over temporary files.
std::vector<std::string> strayFiles(const fs::path& folder, const std::vector<std::string>& expected) {
  std::vector<std::string> stray;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) stray.push_back(name);
  }
  return stray;
}

std::string python(const std::string& script) { return qvtest::python() + " -c '" + script + "'"; }

}  // namespace

TEST(ImageWritersJpeg, ZeroSizeWritesNothingAndLeavesOutputs) {
  qvtest::ScratchDir dir;
  Bytes pixels = makeRgb(4, 4, 1);
  for (auto [h, w] : {std::pair<uint64_t, uint64_t>{0, 4}, {4, 0}, {0, 0}}) {
    fs::path path = dir / "zero.jpg";
    EXPECT_FALSE(writeJpegFile(path.wstring(), pixels.data(), h, w));
    EXPECT_FALSE(fs::exists(path));
    unsigned char sentinel = 7;
    unsigned char* data = &sentinel;
    uint64_t size = 12345;
    encodeJpegToMemory(pixels.data(), h, w, data, size);
    EXPECT_EQ(data, &sentinel);
    EXPECT_EQ(size, 12345u);
  }
  EXPECT_TRUE(strayFiles(dir.path(), {}).empty());
}

TEST(ImageWritersJpeg, DimensionsBeyondJpegLimitAreRefused) {
  // Larger than a JPEG can hold: refused before any pixel is read, not
  // truncated to 32 bits.
  qvtest::ScratchDir dir;
  unsigned char pixel[3] = {1, 2, 3};
  const uint64_t huge = (uint64_t(1) << 32) + 1;
  EXPECT_FALSE(writeJpegFile((dir / "big.jpg").wstring(), pixel, huge, 1));
  EXPECT_FALSE(writeJpegFile((dir / "big.jpg").wstring(), pixel, 1, 65501));
  unsigned char* data = nullptr;
  uint64_t size = 0;
  encodeJpegToMemory(pixel, 1, huge, data, size);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(strayFiles(dir.path(), {}).empty());
}

TEST(ImageWritersJpeg, FileAndMemoryAgreeAndDecodeToInputSize) {
  qvtest::ScratchDir dir;
  struct Case {
    uint64_t height, width;
  };
  // Tiny, odd sizes (partial MCUs), one row, one column, and several blocks.
  const Case cases[] = {{1, 1}, {1, 257}, {301, 1}, {17, 33}, {240, 320}, {600, 800}};
  std::string list;
  for (const Case& c : cases) {
    Bytes pixels = makeRgb(c.height, c.width, uint32_t(c.height * 31 + c.width));
    std::string name = std::to_string(c.height) + "x" + std::to_string(c.width);
    fs::path file = dir / (name + ".jpg");
    ASSERT_TRUE(writeJpegFile(file.wstring(), pixels.data(), c.height, c.width)) << name;
    Bytes memory = encode(pixels, c.height, c.width);
    ASSERT_FALSE(memory.empty()) << name;
    EXPECT_EQ(qvtest::readFileBytes(file), memory) << name;
    qvtest::writeFile(dir / (name + ".rgb"), pixels);
    list += name + ",";

    if (qvtest::haveCommand("djpeg")) {
      // djpeg writes a binary PPM whose header names the width and height.
      auto result = qvtest::runCommand("djpeg -pnm " + file.string() + " | head -c 20");
      EXPECT_EQ(result.status, 0) << result.output;
      std::string expected = "P6\n" + std::to_string(c.width) + " " + std::to_string(c.height);
      EXPECT_EQ(result.output.substr(0, expected.size()), expected) << name;
    }
  }
  // PIL: size, mode, baseline, and the pixels close to the input (quality 98).
  std::string script = "import sys, numpy\n"
                       "from PIL import Image\n"
                       "d = sys.argv[1]\n"
                       "for name in sys.argv[2].strip(\",\").split(\",\"):\n"
                       "    h, w = map(int, name.split(\"x\"))\n"
                       "    im = Image.open(d + \"/\" + name + \".jpg\")\n"
                       "    assert im.format == \"JPEG\" and im.mode == \"RGB\", (name, im.mode)\n"
                       "    assert im.size == (w, h), (name, im.size)\n"
                       "    assert not im.info.get(\"progressive\"), name\n"
                       "    a = numpy.asarray(im, dtype=numpy.int16)\n"
                       "    b = numpy.fromfile(d + \"/\" + name + \".rgb\", dtype=numpy.uint8).reshape(h, w, 3)\n"
                       "    err = numpy.abs(a - b).mean()\n"
                       "    assert err < 12, (name, err)\n"
                       "print(\"ok\")\n";
  qvtest::writeFile(dir / "check.py", Bytes(script.begin(), script.end()));
  auto result =
      qvtest::runCommand(qvtest::python() + " " + (dir / "check.py").string() + " " + dir.path().string() + " " + list);
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("ok"), std::string::npos) << result.output;
}

// The memory destination grows in blocks of 65,536 bytes. A stream that fills
// its block exactly makes libjpeg hand over the full block at once, leaving a
// new, empty block: the join must neither drop nor duplicate bytes.
TEST(ImageWritersJpeg, StreamOfExactlyOneBlock) {
  constexpr uint64_t kTarget = 65536;
  const uint64_t width = 96;
  auto size = [&](const Bytes& pixels, uint64_t height) { return encode(pixels, height, width).size(); };
  // Noise makes the stream grow with the height: find the first height whose
  // stream passes the target.
  auto noisy = [&](uint64_t height) { return makeRgb(height, width, 99, 120); };
  uint64_t below = 8, above = 2048;
  ASSERT_LE(size(noisy(below), below), kTarget);
  ASSERT_GT(size(noisy(above), above), kTarget);
  while (above - below > 1) {
    uint64_t mid = (below + above) / 2;
    (size(noisy(mid), mid) > kTarget ? above : below) = mid;
  }
  const uint64_t height = above;
  const Bytes base = noisy(height);
  // Flattening pixels from the end shrinks it again: find the count at which
  // it drops to the target or below.
  auto flattened = [&](uint64_t count) {
    Bytes pixels = base;
    for (uint64_t i = 0; i < count; ++i) std::fill_n(&pixels[pixels.size() - 3 * (i + 1)], 3, 128);
    return pixels;
  };
  uint64_t low = 0, high = height * width;
  while (high - low > 1) {
    uint64_t mid = (low + high) / 2;
    (size(flattened(mid), height) > kTarget ? low : high) = mid;
  }
  // Between those two counts the stream jumps by a few bytes; one channel of
  // a pixel near the boundary tunes it to the exact length.
  std::optional<Bytes> found;
  const Bytes start = flattened(low);
  for (uint64_t pixel = low; pixel < low + 8 && !found; ++pixel) {
    for (size_t channel = 0; channel < 3 && !found; ++channel) {
      for (int value = 0; value < 256 && !found; ++value) {
        Bytes pixels = start;
        pixels[pixels.size() - 3 * (pixel + 1) + channel] = (unsigned char)value;
        if (size(pixels, height) == kTarget) found = pixels;
      }
    }
  }
  ASSERT_TRUE(found.has_value()) << "no image with a stream of exactly 65536 bytes";

  Bytes memory = encode(*found, height, width);
  ASSERT_EQ(memory.size(), kTarget);
  EXPECT_EQ(memory[0], 0xFF);
  EXPECT_EQ(memory[1], 0xD8);
  EXPECT_EQ(memory[kTarget - 2], 0xFF);  // EOI ends the stream, in the last byte of the block
  EXPECT_EQ(memory[kTarget - 1], 0xD9);
  qvtest::ScratchDir dir;
  fs::path file = dir / "block.jpg";
  ASSERT_TRUE(writeJpegFile(file.wstring(), found->data(), height, width));
  EXPECT_EQ(qvtest::readFileBytes(file), memory);
  auto result = qvtest::runCommand(python("from PIL import Image; im = Image.open(\"" + file.string() +
                                          "\"); im.load(); print(im.size[0], im.size[1])"));
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output, std::to_string(width) + " " + std::to_string(height) + "\n");
}

TEST(ImageWritersJpeg, ConcurrentEncodingsAreIndependent) {
  Bytes pixels = makeRgb(120, 160, 5);
  Bytes reference = encode(pixels, 120, 160);
  std::vector<Bytes> results(4);
  std::vector<std::thread> threads;
  for (auto& result : results) {
    threads.emplace_back([&] { result = encode(pixels, 120, 160); });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(result, reference);
}

TEST(ImageWritersFiles, MissingFolderOrDirectoryTargetFails) {
  qvtest::ScratchDir dir;
  Bytes rgb = makeRgb(8, 8, 2);
  Bytes rgba(512 * 512 * 4, 200);
  fs::path missing = dir / "no-such-folder" / "a.jpg";
  EXPECT_FALSE(writeJpegFile(missing.wstring(), rgb.data(), 8, 8));
  EXPECT_FALSE(writePngThumbnail((dir / "no-such-folder" / "a.thumbnail").wstring(), rgba.data()));
  fs::create_directory(dir / "folder");
  EXPECT_FALSE(writeJpegFile((dir / "folder").wstring(), rgb.data(), 8, 8));
  EXPECT_FALSE(writePngThumbnail((dir / "folder").wstring(), rgba.data()));
  EXPECT_FALSE(writeJpegFile(L"", rgb.data(), 8, 8));
  EXPECT_TRUE(strayFiles(dir.path(), {"folder"}).empty());
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
}

TEST(ImageWritersFiles, ReplaceExistingFileAndLeaveNoTemporary) {
  qvtest::ScratchDir dir;
  fs::path jpeg = dir / "image.jpg";
  fs::path png = dir / "image.thumbnail";
  qvtest::writeFile(jpeg, Bytes(100000, 0xAB));  // longer than the new content
  qvtest::writeFile(png, Bytes(3000000, 0xCD));
  Bytes rgb = makeRgb(30, 40, 3);
  Bytes rgba(512 * 512 * 4, 17);
  ASSERT_TRUE(writeJpegFile(jpeg.wstring(), rgb.data(), 30, 40));
  ASSERT_TRUE(writePngThumbnail(png.wstring(), rgba.data()));
  EXPECT_EQ(qvtest::readFileBytes(jpeg), encode(rgb, 30, 40));
  Bytes written = qvtest::readFileBytes(png);
  ASSERT_GT(written.size(), 8u);
  EXPECT_EQ(written[1], 'P');
  EXPECT_LT(written.size(), 3000000u);
  EXPECT_TRUE(strayFiles(dir.path(), {"image.jpg", "image.thumbnail"}).empty());

  // A non-ASCII name goes through as UTF-8.
  fs::path named = dir / "Stra\u00dfe \u6e2c.jpg";
  ASSERT_TRUE(writeJpegFile(std::wstring(L"") + dir.path().wstring() + L"/Stra\u00dfe \u6e2c.jpg", rgb.data(), 30, 40));
  EXPECT_TRUE(fs::exists(named));

  // The new file gets the usual permissions (not those of a private
  // temporary file).
  struct stat info {};
  ASSERT_EQ(::stat(jpeg.c_str(), &info), 0);
  mode_t mask = ::umask(022);
  ::umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0666u & ~mask);
}

// Writes that fail half way (here: past a file size limit) are fatal errors
// inside libjpeg and libpng. Each writer must come back with false, leave the
// target as it was and remove its temporary file.
TEST(ImageWritersFiles, WriteErrorsInsideTheLibrariesAreReported) {
  qvtest::ScratchDir dir;
  fs::path jpeg = dir / "image.jpg";
  fs::path png = dir / "image.thumbnail";
  qvtest::writeFile(jpeg, Bytes(10, 1));
  qvtest::writeFile(png, Bytes(10, 2));
  Bytes rgb = makeRgb(400, 400, 8, 120);  // far above the limit below
  Bytes rgba(512 * 512 * 4);
  std::mt19937 random(3);
  for (auto& byte : rgba) byte = (unsigned char)random();

  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  limited.rlim_cur = 16384;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const bool jpegWritten = writeJpegFile(jpeg.wstring(), rgb.data(), 400, 400);
  const bool pngWritten = writePngThumbnail(png.wstring(), rgba.data());
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_FALSE(jpegWritten);
  EXPECT_FALSE(pngWritten);
  EXPECT_EQ(qvtest::readFileBytes(jpeg), Bytes(10, 1));
  EXPECT_EQ(qvtest::readFileBytes(png), Bytes(10, 2));
  EXPECT_TRUE(strayFiles(dir.path(), {"image.jpg", "image.thumbnail"}).empty());
  // The writers still work afterwards.
  EXPECT_TRUE(writeJpegFile(jpeg.wstring(), rgb.data(), 400, 400));
  EXPECT_TRUE(writePngThumbnail(png.wstring(), rgba.data()));
}

TEST(ImageWritersPng, ThumbnailIsLosslessRgbaPng) {
  qvtest::ScratchDir dir;
  Bytes rgba(512 * 512 * 4);
  std::mt19937 random(11);
  for (size_t i = 0; i < rgba.size(); ++i) {
    // Smooth areas, noisy areas and a varying alpha.
    size_t pixel = i / 4, x = pixel % 512, y = pixel / 512;
    rgba[i] = (unsigned char)((i % 4 == 3) ? (x + y) % 256 : (y < 256 ? (x ^ y) : random()));
  }
  fs::path path = dir / "scan.thumbnail";
  ASSERT_TRUE(writePngThumbnail(path.wstring(), rgba.data()));
  qvtest::writeFile(dir / "scan.rgba", rgba);

  Bytes file = qvtest::readFileBytes(path);
  ASSERT_GE(file.size(), 33u);
  const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_TRUE(std::equal(signature, signature + 8, file.begin()));
  // IHDR: 512 x 512, depth 8, colour type 6, compression 0, filter 0, no interlace.
  const unsigned char ihdr[] = {0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 2, 0, 0, 0, 2, 0, 8, 6, 0, 0, 0};
  EXPECT_TRUE(std::equal(std::begin(ihdr), std::end(ihdr), file.begin() + 8));

  if (qvtest::haveCommand("pngcheck")) {
    auto result = qvtest::runCommand("pngcheck " + path.string());
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("512x512"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("RGB+alpha"), std::string::npos) << result.output;
  }
  auto result =
      qvtest::runCommand(python("import numpy; from PIL import Image; im = Image.open(\"" + path.string() +
                                "\"); assert im.format == \"PNG\" and im.mode == \"RGBA\" and im.size == (512, 512); "
                                "a = numpy.asarray(im); b = numpy.fromfile(\"" +
                                (dir / "scan.rgba").string() +
                                "\", dtype=numpy.uint8).reshape(512, 512, 4); assert (a == b).all(); print(\"ok\")"));
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output, "ok\n");
}
