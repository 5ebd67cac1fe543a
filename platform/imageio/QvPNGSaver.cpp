/*
 * Saves three pixel layouts as PNG through one helper: each public method rejects empty input,
 * describes its pixels in a PngLayout and passes them on with the saver's level and filter
 * setting.
 */
#include "platform/imageio/QvPNGSaver.h"

#include <vector>

#include "platform/io/PngEncoding.h"

namespace Korveth::Nexmora::ImageIO {

namespace {

bool encodeAndWrite(const PngLayout& layout, const void* pixels, const Foundation::QvString& path) {
  if (path.isEmpty()) return false;
  std::vector<uint8_t> bytes;
  // The whole PNG is built in memory first, so an encoding failure returns before the target file
  // is touched.
  if (!encodePng(layout, pixels, bytes)) return false;
  return writeFileReplacing(path.str(), bytes);
}

}  // namespace

bool QvPNGSaver::Save(const Foundation::QvImage& image, const Foundation::QvString& path) const {
  // The pixels are handed over as raw bytes, so a pixel must be exactly four 8-bit channels with
  // no padding.
  static_assert(sizeof(Foundation::QvRGBA) == 4);
  if (image.isEmpty()) return false;
  return encodeAndWrite({image.getWidth(), image.getHeight(), 8, 4, level_, adaptiveFilters_}, image.data(), path);
}

bool QvPNGSaver::Save(const Foundation::QvImageT<Foundation::QvGrayT<uint16_t>>& image,
                      const Foundation::QvString& path) const {
  static_assert(sizeof(Foundation::QvGrayT<uint16_t>) == 2);
  if (image.isEmpty()) return false;
  return encodeAndWrite({image.getWidth(), image.getHeight(), 16, 1, level_, adaptiveFilters_}, image.data(), path);
}

bool QvPNGSaver::SaveOpaqueRgb(const uint8_t* rgb, uint32_t width, uint32_t height,
                               const Foundation::QvString& path) const {
  // The buffer's length cannot be checked here: the caller must supply width * height * 3 bytes,
  // 15,000 for a 100 x 50 image.
  if (rgb == nullptr || width == 0 || height == 0) return false;
  return encodeAndWrite({width, height, 8, 3, level_, adaptiveFilters_}, rgb, path);
}

}  // namespace Korveth::Nexmora::ImageIO
