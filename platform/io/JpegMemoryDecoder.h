#pragma once
// Decoding of a JPEG held in memory (the colour image embedded in a raster
// cache) into packed RGB rows.
#include <cstddef>
#include <cstdint>

#include "platform/common/QvStatus.h"

namespace Korveth::Nexmora::Data {

// Outcomes: Ok; Corrupt (not a JPEG, damaged or truncated data, or no RGB
// output possible); Mismatch (the image is not of the expected width and
// height); OutOfMemory (the output could not be allocated).
// Decodes `length` bytes at `data`, which must be a JPEG of exactly `width` x
// `height` pixels, into a new array of height rows of width x 3 bytes (R, G, B),
// top row first, owned by the caller (delete[]). The size is checked from the
// JPEG header before anything is allocated. Every libjpeg error and every
// corrupt-data warning ends the decode with Corrupt; nothing is printed, and
// libjpeg never returns into the caller after an error nor exits the process.
// On any result other than Ok, `rgb` is left null.
Foundation::QvStatus decodeJpegFromMemory(const uint8_t* data, size_t length, uint64_t width, uint64_t height,
                                          uint8_t*& rgb);

}  // namespace Korveth::Nexmora::Data
