#pragma once
// QvPNGSaver: writes images as PNG files. RGBA images become 8-bit RGBA PNGs,
// 16-bit grey images 16-bit grey PNGs; the compression level (zlib 0-9,
// default 6) is the saver's. A file is written beside its target and renamed
// over it once complete, so a failed save leaves the target as it was.
#include <cstdint>

#include "platform/common/QvImageT.h"
#include "platform/common/QvString.h"

namespace Korveth::Nexmora::ImageIO {

class QvPNGSaver {
 public:
  explicit QvPNGSaver(int compressionLevel = 6) noexcept : level_(compressionLevel) {}

  int getCompressionLevel() const noexcept { return level_; }
  void setCompressionLevel(int level) noexcept { level_ = level; }
  // With adaptive filtering (the default) libpng picks a filter per row for
  // smaller files; without it rows are stored unfiltered, which encodes
  // several times faster where the file's size matters less than the time.
  bool getAdaptiveFiltering() const noexcept { return adaptiveFilters_; }
  void setAdaptiveFiltering(bool adaptive) noexcept { adaptiveFilters_ = adaptive; }

  // False on any error: an empty image, a level outside 0-9, an encoder error
  // or warning, a file that cannot be written completely.
  bool Save(const Foundation::QvImage& image, const Foundation::QvString& path) const;
  bool Save(const Foundation::QvImageT<Foundation::QvGrayT<uint16_t>>& image, const Foundation::QvString& path) const;
  // The same PNG as Save of the RGBA image whose pixels are (R, G, B, 255),
  // from height rows of width R, G, B bytes, without building that image.
  bool SaveOpaqueRgb(const uint8_t* rgb, uint32_t width, uint32_t height, const Foundation::QvString& path) const;

 private:
  int level_;
  bool adaptiveFilters_ = true;
};

}  // namespace Korveth::Nexmora::ImageIO
