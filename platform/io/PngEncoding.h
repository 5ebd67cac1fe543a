#pragma once
// The one libpng encoder of the library and its whole-file writer: QvPNGSaver
// (platform/imageio) and writePngThumbnail (ImageWriters.h) both write through
// them.
#include <cstdint>
#include <string>
#include <vector>

namespace Korveth::Nexmora::ImageIO {

struct PngLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  int bitDepth = 8;          // 8 or 16
  int channels = 4;          // 1 grey, 3 RGB rows written as opaque RGBA (8-bit), 4 RGBA
  int compressionLevel = 6;  // zlib level 0-9
  // libpng chooses a row filter adaptively (small files); without, rows are
  // stored unfiltered, much faster to encode and larger.
  bool adaptiveFilters = true;
};

// Encodes height rows of width pixels (each row width * channels samples of
// bitDepth bits; 16-bit samples in the host's byte order) as a PNG stream,
// not interlaced. RGB rows (3 channels, 8-bit) become an RGBA PNG whose alpha
// is 255 throughout. False, with `out` cleared, when libpng reports an error or
// a warning, or the layout is unusable.
bool encodePng(const PngLayout& layout, const void* pixels, std::vector<uint8_t>& out);

// Writes the bytes to a new file beside `path` and renames it over `path`
// once every byte reached the disk. False, with `path` as it was, on any
// failure.
bool writeFileReplacing(const std::wstring& path, const std::vector<uint8_t>& bytes);

}  // namespace Korveth::Nexmora::ImageIO
