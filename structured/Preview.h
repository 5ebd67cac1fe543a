#pragma once
// The two small previews written beside a structured scan's raster cache,
// both made from the scan's colour plane (rows x columns pixels, row-major,
// R, G, B per pixel):
//  - ".llt": a raw 512 x 256 RGBA latitude-longitude image, 524,288 bytes, no
//    header, top row first. Column x stands for the azimuth pi - x * pi / 256,
//    row y for the elevation top - y * (top - bottom) / 256, where top =
//    max(elevation start, pi/2) and bottom = min(elevation end, -pi/2). The
//    colour image is placed on its band of azimuth and elevation by nearest
//    sample (rounded down); A is 0 everywhere and unreached pixels are 0.
//  - ".thumbnail": a 512 x 512 RGBA disc centred on (255.5, 255.5) that rolls
//    the colour image around its last row (the nadir at the centre, the first
//    rows at the rim), written as PNG by writePngThumbnail.
#include <cstdint>
#include <string>

#include "platform/common/QvSphericalModel.h"
#include "platform/common/QvString.h"

namespace Korveth::Nexmora::Data {

inline constexpr uint32_t kLatLongWidth = 512;
inline constexpr uint32_t kLatLongHeight = 256;
inline constexpr uint64_t kLatLongBytes = uint64_t(kLatLongWidth) * kLatLongHeight * 4;

// Draws the ".llt" preview of the colour plane (of the model's rows and
// columns) into canvas (kLatLongBytes bytes, zeroed by the caller), with the
// clipping that writeLatLongPreview describes.
void renderLatLongPreview(const Foundation::QvSphericalModel& model, const unsigned char* rgb, unsigned char* canvas);

// Renders the ".llt" preview of the colour plane (of the model's rows and
// columns) and writes it at path, replacing the file once complete. Parts of
// the image that fall outside the canvas (azimuths beyond +-pi, or angles that
// are not finite) are clipped; nothing is ever drawn outside the 512 x 256
// canvas. A model with an increasing azimuth or elevation range draws nothing.
// Write errors are not reported; a failed write leaves the previous file.
void writeLatLongPreview(const Foundation::QvSphericalModel& model, const unsigned char* rgb,
                         const Foundation::QvString& path);

// Renders the 512 x 512 RGBA thumbnail of a rows x columns colour plane into
// out (1,048,576 bytes, zeroed by the caller). An output pixel that averages
// at least one image pixel gets their mean colour (truncated) and A = 255;
// any other gets A = 0 and keeps its R, G, B. reserved is not read. Returns 0
// without touching out when rows or columns is 0, else 1.
uint32_t renderRasterThumbnail(uint64_t rows, uint64_t columns, const unsigned char* rgb, int reserved,
                               unsigned char* out);

}  // namespace Korveth::Nexmora::Data
