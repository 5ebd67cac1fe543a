#pragma once
// The side files an import writes next to the raster file (.qvc) of a
// structured shot that it takes over from an existing project, and their
// removal by every save.
//
// For a raster file F/B.ext the files are, in F:
//   B_inter18_0.temp16  the shot record below, 155 bytes
//   B_inter29_0.temp27  the single byte "0"
//   B.thumbnail         the 512 x 512 RGBA PNG thumbnail (structured/Preview.h)
//   B.llt               the raw 512 x 256 RGBA latitude-longitude preview,
//                       524,288 bytes (structured/Preview.h)
//
// The shot record, little-endian, without padding:
//   0    u8       1
//   1    f32      smallest pixel intensity / 65535
//   5    f32      largest pixel intensity / 65535
//   9    6 x f64  box of the pixel positions beyond 0.001 of the origin:
//                 minimum x, y, z, maximum x, y, z (an empty QvBox when none)
//   57   u64      number of those pixels
//   65   u32      column count of the spherical model (low 32 bits)
//   69   u32      row count (low 32 bits)
//   73   4 x f64  azimuth start and end, elevation start and end of the model
//   105  3 x f64  translation of the shot transform
//   129  3 x f64  rotation of the shot transform as QvRotationMatrix::toEulerAngle
//   153  u8       1
//   154  u8       1
// Intensities and positions are those of every pixel of the image, read tile
// by tile; a raster without pixels would give 1.0 and 0.0.
//
// Each file is written only when it is missing; a record of another size than
// 155 bytes and a preview of another size than 524,288 bytes count as missing
// (left by a writer that did not finish). A file is written under a fresh
// temporary name beside its target (created exclusively, so nothing planted
// there is ever opened), synced, and then moved to its name: without
// replacing anything when the name was free, over the file when a damaged
// regular file was there. Whatever else stands at a name (a symbolic link, a
// folder) is left alone and counts as present. So the step can run any number
// of times over the same shot, also from two processes at once, and a crash
// leaves each name either absent or complete.
#include <array>
#include <cstdint>
#include <string>

#include "platform/common/QvBox.h"
#include "platform/common/QvCode.h"
#include "platform/common/QvSphericalModel.h"
#include "platform/common/QvTransform.h"
#include "platform/common/QvVector3T.h"

namespace Korveth::Nexmora::ImportExport {

// The four side files of a shot, as bits of a set.
enum IntermediateShotFile : uint32_t {
  SHOT_FILE_RECORD = 1,     // "_inter18_0.temp16"
  SHOT_FILE_MARKER = 2,     // "_inter29_0.temp27"
  SHOT_FILE_THUMBNAIL = 4,  // ".thumbnail"
  SHOT_FILE_PREVIEW = 8,    // ".llt"
};
inline constexpr uint32_t kAllShotFiles = SHOT_FILE_RECORD | SHOT_FILE_MARKER | SHOT_FILE_THUMBNAIL | SHOT_FILE_PREVIEW;

inline constexpr uint64_t kShotRecordSize = 155;
// The raster reader keeps this many decoded tiles while the record is made.
inline constexpr uint64_t kShotRecordTileCache = 200;

// The paths of the side files of the raster file at `rasterPath`.
struct IntermediateShotFileNames {
  std::wstring record;
  std::wstring marker;
  std::wstring thumbnail;
  std::wstring preview;
};
IntermediateShotFileNames intermediateShotFileNames(const std::wstring& rasterPath);

// The content of the shot record.
struct IntermediateShotRecord {
  float smallestIntensity = 1.0f;
  float largestIntensity = 0.0f;
  Foundation::QvBox box;
  uint64_t pointCount = 0;
  uint32_t columns = 0;
  uint32_t rows = 0;
  Foundation::QvSphericalModel::AngularParameters azimuth;
  Foundation::QvSphericalModel::AngularParameters elevation;
  Foundation::QvVector3T<double> translation;
  Foundation::QvVector3T<double> eulerAngles;
};
std::array<uint8_t, kShotRecordSize> encodeIntermediateShotRecord(const IntermediateShotRecord& record);

// What one run did.
struct IntermediateShotFilesResult {
  // QV_SUCCESS           every file is in place, or was left out because the
  //                      raster has no colour image of its model's size (see
  //                      `skipped`);
  // QV_FILE_NOT_FOUND    no raster file; nothing written;
  // QV_NOT_LOADABLE      the raster file is damaged (its header, or a tile that
  //                      does not decode); nothing written;
  // QV_OUT_OF_MEMORY     memory ran out; what was written before stays;
  // QV_FAILURE           a file could not be written; the others were.
  Foundation::QvCode code = Foundation::QV_SUCCESS;
  uint32_t written = 0;  // IntermediateShotFile bits of the files this run put in place
  uint32_t skipped = 0;  // the thumbnail and preview bits, when there was no usable colour image
};

// Writes the missing side files of the structured shot whose raster file is
// `rasterPath`, with the shot's transform `shotTransform`. Never throws.
IntermediateShotFilesResult writeIntermediateShotFiles(const std::wstring& rasterPath,
                                                       const Foundation::QvTransform& shotTransform) noexcept;

// The thumbnail and preview step alone: writes whichever of the two is
// missing beside `rasterPath` from a colour image of `imageRows` rows of
// `rowBytes` bytes each (R, G, B per pixel), drawn for `model`. Neither is
// written (both are reported as skipped) when the image has no rows or holds
// fewer than the model's rows x columns x 3 bytes. Never throws.
IntermediateShotFilesResult writeShotPreviewFiles(const std::wstring& rasterPath,
                                                  const Foundation::QvSphericalModel& model, const uint8_t* image,
                                                  uint64_t imageRows, uint64_t rowBytes) noexcept;

// Removes the record and the marker file of the raster file at `rasterPath`
// (what every project save does for each of its scans); the thumbnail and
// the preview stay. QV_SUCCESS when neither name is left afterwards (also
// when neither was there), QV_FAILURE otherwise.
Foundation::QvCode removeIntermediateShotFiles(const std::wstring& rasterPath) noexcept;

}  // namespace Korveth::Nexmora::ImportExport
