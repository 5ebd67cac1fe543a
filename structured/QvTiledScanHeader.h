#pragma once
// The tiled-scan images of a shot: small files in the shot's folder under the
// cache folder that hold one image of the scan, rebuilt from the scan's raster
// cache (.qvc) whenever that is rewritten.
//
// Names (in the shot's folder):
//   "full_c<mode>.qvh"     the image at the cache's full size
//   "preview_c<mode>.qvh"  the image scaled down so that neither side exceeds
//                          the preview limit (800 pixels unless told
//                          otherwise), by averaging whole boxes of pixels
// where <mode> is the decimal colour mode: 0 colour (the cache's colour
// image), 1 grey intensity (each pixel the 8-bit intensity, intensity / 257,
// of its range pixel; 0 where there is no return).
//
// Layout (little-endian):
//   0   4  magic "QVTH"
//   4   4  u32 colour mode
//   8   4  u32 width (columns)
//   12  4  u32 height (rows)
//   16  4  u32 length L of the JPEG
//   20  L  the image as a baseline JPEG (RGB; grey images have R = G = B)
//
// Files are written beside their target and renamed over it, so a failed
// write leaves the previous file. Only the two names above are ever written,
// and only inside the folder given; the raster cache is only read.
#include <cstdint>
#include <string>

#include "platform/common/QvCode.h"
#include "platform/common/QvString.h"

namespace Korveth::Nexmora::Data {

class QvTiledScanHeader {
 public:
  enum ColorMode : uint32_t { Color = 0, GreyIntensity = 1 };

  static constexpr char kMagic[4] = {'Q', 'V', 'T', 'H'};
  static constexpr uint64_t kHeaderSize = 20;
  static constexpr uint64_t kDefaultPreviewSize = 800;

  struct GenerationOptions {
    uint8_t full = 0;             // write "full_c<mode>.qvh"
    uint8_t preview = 0;          // write "preview_c<mode>.qvh"
    Foundation::QvString folder;  // the shot's folder; created when missing
    uint32_t mode = Color;
    uint64_t previewSize = kDefaultPreviewSize;  // largest side of the preview
    uint32_t reserved = 0;                       // passed on by callers, not read
  };

  // combine(folder, "full_c<mode>.qvh") and combine(folder, "preview_c<mode>.qvh").
  static std::wstring getFullQVHPath(const std::wstring& folder, uint32_t mode);
  static std::wstring getPreviewQVHPath(const std::wstring& folder, uint32_t mode);

  // Writes the requested images from the .qvc beside `scanPath` into the
  // options' folder. QV_SUCCESS when every requested file was written (also
  // when none was requested); QV_NOT_LOADABLE (1003) when the cache is missing
  // or unusable or a tile fails to decode; QV_FAILURE (101) for an unknown
  // mode, an empty folder, a preview size of 0 or a file that could not be
  // written.
  static Foundation::QvCode QVCtoTiledScan(const std::wstring& scanPath, const GenerationOptions& options);
};

}  // namespace Korveth::Nexmora::Data
