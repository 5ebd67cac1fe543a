#pragma once
// Image writers: an RGB image as a JPEG file or as a JPEG byte array, and a
// 512 x 512 RGBA thumbnail as a PNG file.
//
// Pixels:
//  - JPEG functions take RGB bytes (R, G, B per pixel), width * 3 bytes per
//    row, rows top first without padding.
//  - The PNG function takes exactly 512 rows of 512 RGBA pixels (2048 bytes
//    per row, 1,048,576 bytes), top row first.
//
// All three functions keep no state and may run on several threads at once.
// Files are written through ReplacingFile (platform/filesystem/QvReplacingFile.h):
// a failed write never leaves a half-written file and keeps the previous one.
#include <cstdint>

#include "platform/common/QvString.h"

namespace Korveth::Nexmora::Data {

// Writes a baseline JPEG (quality 98) of width x height RGB pixels at path.
// Returns false, creating no file, when height or width is 0 or above 65,500
// (the largest side a JPEG can have), when the file cannot be created, or
// when the JPEG library reports a fatal error.
bool writeJpegFile(const Foundation::QvString& path, const unsigned char* pixels, uint64_t height, uint64_t width);

// Encodes width x height RGB pixels as a baseline JPEG (quality 98) into a
// new byte array allocated with new[]; the caller owns it and frees it with
// delete[]. The stream is the same byte for byte as the file writeJpegFile
// writes for the same pixels. When height or width is 0 or above 65,500, or
// when encoding fails (fatal JPEG error, out of memory), nothing is allocated
// and both outputs are left as they were.
void encodeJpegToMemory(const unsigned char* pixels, uint64_t height, uint64_t width, unsigned char*& outData,
                        uint64_t& outSize);
// The same at the given quality (1 to 100; values outside are clamped).
void encodeJpegToMemory(const unsigned char* pixels, uint64_t height, uint64_t width, int quality,
                        unsigned char*& outData, uint64_t& outSize);

// Writes the 512 x 512 RGBA pixels as a PNG (8 bits per channel, colour type
// RGBA, not interlaced, compression level 6) at path. Returns false when the
// file cannot be created or libpng reports an error or a warning; the path
// then keeps its previous content.
bool writePngThumbnail(const Foundation::QvString& path, const unsigned char* pixels);

// Side of the square thumbnail image, in pixels.
inline constexpr uint32_t kThumbnailSide = 512;

}  // namespace Korveth::Nexmora::Data
