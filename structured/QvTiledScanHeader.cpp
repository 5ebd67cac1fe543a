/*
 * Turns a scan's raster cache into up to two small files, each a 20-byte header followed by a
 * JPEG. QVCtoTiledScan opens the cache, and imageOf builds one full-size RGB image from either the
 * decoded colour image or the tiles' intensities. writeTiledImage then encodes and stores that
 * image, and the preview is scaled from the same pixels in memory, so the tiles are walked at most
 * once per call.
 */
#include "structured/QvTiledScanHeader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/common/QvByteOrder.h"
#include "platform/filesystem/QvFileSystem.h"
#include "platform/filesystem/QvReplacingFile.h"
#include "platform/io/ImageWriters.h"
#include "structured/RasterFile.h"
#include "structured/StructuredScanCache.h"

namespace Korveth::Nexmora::Data {

using Foundation::QV_FAILURE;
using Foundation::QV_NOT_LOADABLE;
using Foundation::QV_SUCCESS;
using Foundation::QvCode;
using Foundation::QvFileSystem;

namespace {

// An RGB image, 3 bytes per pixel, rows top first.
struct RgbImage {
  uint64_t width = 0;
  uint64_t height = 0;
  std::vector<uint8_t> pixels;
};

// The image of the cache in the requested mode; false when a tile fails.
bool imageOf(RasterFile& file, uint32_t mode, RgbImage& image) {
  image.width = file.columns();
  image.height = file.rows();
  const size_t n = size_t(image.width * image.height);
  if (mode == QvTiledScanHeader::Color) {
    // The pointer is not checked here: the caller has already refused a file without a colour
    // image.
    image.pixels.assign(file.colourImage(), file.colourImage() + 3 * n);
    return true;
  }
  image.pixels.assign(3 * n, 0);
  SphericalScanReader reader = SphericalScanReader::wholeFile(file);
  uint8_t* out = image.pixels.data();
  const uint64_t width = image.width;
  const uint64_t height = image.height;
  while (visitNextRasterTile(reader, [&](const SphericalScanReader::RawPixel& pixel, uint64_t column, uint64_t row) {
    // Tiles are full squares even at the image's edge. With 120 columns and side 50, the walk
    // reports columns up to 149; writing those would spill into the next row or past the buffer.
    if (column >= width || row >= height) return;
    uint8_t* at = out + 3 * (row * width + column);
    // colour[3] is the 8-bit intensity (0 where there is no return).
    at[0] = at[1] = at[2] = pixel.colour[3];
  })) {
  }
  // The walk returns false both at its end and at a bad tile, so only this flag tells a complete
  // image from a partial one.
  return !reader.failed;
}

// Scales the image down by averaging boxes of f x f pixels, f the smallest
// whole factor that brings both sides to at most `limit`.
RgbImage scaledDown(const RgbImage& image, uint64_t limit) {
  const uint64_t longest = std::max(image.width, image.height);
  if (longest <= limit) return image;
  // Rounds up; limit must not be 0, which the caller ensures. For 2000 x 1000 and limit 800, f is
  // 2799 / 800 = 3 and the result is 667 x 334.
  const uint64_t f = (longest + limit - 1) / limit;
  RgbImage out;
  out.width = (image.width + f - 1) / f;
  out.height = (image.height + f - 1) / f;
  out.pixels.assign(size_t(out.width * out.height * 3), 0);
  std::vector<uint64_t> sums(size_t(out.width * 3));
  std::vector<uint64_t> counts(size_t(out.width));
  for (uint64_t y = 0; y < out.height; ++y) {
    std::fill(sums.begin(), sums.end(), 0);
    std::fill(counts.begin(), counts.end(), 0);
    // The last box may be cut short: in that example the bottom row of boxes covers only image row
    // 999.
    const uint64_t lastRow = std::min(image.height, (y + 1) * f);
    for (uint64_t row = y * f; row < lastRow; ++row) {
      const uint8_t* in = image.pixels.data() + row * image.width * 3;
      for (uint64_t column = 0; column < image.width; ++column) {
        const uint64_t x = column / f;
        sums[3 * x] += in[3 * column];
        sums[3 * x + 1] += in[3 * column + 1];
        sums[3 * x + 2] += in[3 * column + 2];
        ++counts[x];
      }
    }
    uint8_t* row = out.pixels.data() + y * out.width * 3;
    for (uint64_t x = 0; x < out.width; ++x) {
      // Divides by the pixels actually summed, so cut boxes are not darkened. Adding half the
      // count rounds to nearest: a sum of 10 over 4 pixels gives 3. Rounding the output size up
      // leaves no box empty, so the count is never 0.
      for (int k = 0; k < 3; ++k) row[3 * x + k] = uint8_t((sums[3 * x + k] + counts[x] / 2) / counts[x]);
    }
  }
  return out;
}

bool writeTiledImage(const std::wstring& path, uint32_t mode, const RgbImage& image) {
  if (image.width > UINT32_MAX || image.height > UINT32_MAX) return false;
  unsigned char* jpeg = nullptr;
  uint64_t length = 0;
  encodeJpegToMemory(image.pixels.data(), image.height, image.width, jpeg, length);
  // Takes ownership before the checks below, so every return frees the buffer.
  std::unique_ptr<unsigned char[]> owner(jpeg);
  if (jpeg == nullptr || length == 0 || length > UINT32_MAX) return false;
  uint8_t header[QvTiledScanHeader::kHeaderSize];
  std::memcpy(header, QvTiledScanHeader::kMagic, 4);
  Foundation::storeLittleEndian(header + 4, mode);
  Foundation::storeLittleEndian(header + 8, uint32_t(image.width));
  Foundation::storeLittleEndian(header + 12, uint32_t(image.height));
  Foundation::storeLittleEndian(header + 16, uint32_t(length));
  Foundation::ReplacingFile file;
  // The commit comes last and is reached only when both writes succeed.
  return file.open(path) && file.write(header, sizeof header) && file.write(jpeg, length) && file.commit();
}

std::wstring nameOf(const wchar_t* prefix, uint32_t mode) {
  return std::wstring(prefix) + std::to_wstring(mode) + L".qvh";
}

}  // namespace

std::wstring QvTiledScanHeader::getFullQVHPath(const std::wstring& folder, uint32_t mode) {
  return QvFileSystem::combine(folder, nameOf(L"full_c", mode));
}

std::wstring QvTiledScanHeader::getPreviewQVHPath(const std::wstring& folder, uint32_t mode) {
  return QvFileSystem::combine(folder, nameOf(L"preview_c", mode));
}

QvCode QvTiledScanHeader::QVCtoTiledScan(const std::wstring& scanPath, const GenerationOptions& options) {
  // Tested before the other options, so a request for nothing succeeds even with an unknown mode
  // or empty folder.
  if (options.full == 0 && options.preview == 0) return QV_SUCCESS;
  if ((options.mode != Color && options.mode != GreyIntensity) || options.folder.isEmpty() ||
      options.previewSize == 0) {
    return QV_FAILURE;
  }
  try {
    RasterFile file(QvFileSystem::replaceExtension(scanPath, L".qvc"), kReaderCacheLimit);
    // The colour image is required for grey output too.
    if (!file.isUsable() || file.colourImage() == nullptr) return QV_NOT_LOADABLE;
    RgbImage image;
    if (!imageOf(file, options.mode, image)) return QV_NOT_LOADABLE;
    const std::wstring& folder = options.folder.str();
    // Reached only once the image is built, so an unreadable cache creates no folder.
    if (!QvFileSystem::isDirectory(folder) && !QvFileSystem::createDirectory(folder, true)) return QV_FAILURE;
    if (options.full != 0 && !writeTiledImage(getFullQVHPath(folder, options.mode), options.mode, image)) {
      return QV_FAILURE;
    }
    // A failure here leaves a full image written just above in place.
    if (options.preview != 0 && !writeTiledImage(getPreviewQVHPath(folder, options.mode), options.mode,
                                                 scaledDown(image, options.previewSize))) {
      return QV_FAILURE;
    }
    return QV_SUCCESS;
  } catch (...) {
    // Out of memory for an image.
    return QV_FAILURE;
  }
}

}  // namespace Korveth::Nexmora::Data
