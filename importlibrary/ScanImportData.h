#pragma once
// ScanImportData: the description of one scan's conversion job handed to the
// import library: the scan's name and source, how to read it (text settings,
// clips, coordinate systems), an optional scan transform and five flags.
//
// Flags (each 0 or 1):
// - convert (first flag): convert the source into <output>/<name>.qvs;
// - report (second flag): report <output>/<name>.qvs as the scan's file (an
//   existing one when convert is 0);
// - streamedStructured (middle flag): the points of a streamed structured scan;
// - skip: unused;
// - hasTransform: the nine transform parameters go into the scan file's
//   header (its translation and rotation), never into the points.
#include <array>
#include <cfloat>
#include <cstdint>
#include <string>
#include <vector>

namespace Korveth::Nexmora::ImportExport {

// Column kinds of a text point file.
enum TextColumnKind : uint32_t {
  TEXT_COLUMN_X = 0,
  TEXT_COLUMN_Y = 1,
  TEXT_COLUMN_Z = 2,
  TEXT_COLUMN_INTENSITY = 3,
  TEXT_COLUMN_R = 4,
  TEXT_COLUMN_G = 5,
  TEXT_COLUMN_B = 6,
  TEXT_COLUMN_NX = 7,
  TEXT_COLUMN_NY = 8,
  TEXT_COLUMN_NZ = 9,
  TEXT_COLUMN_IGNORED = 10,
  TEXT_COLUMN_CLASSIFICATION = 11,
};

// How a text point file is read. The blank delimiter means a run of blanks
// and tabs (leading ones ignored); any other delimiter separates fields one
// by one. Columns past the kinds given are ignored.
struct ScanTextSettings {
  double scale = 1.0;  // positions are multiplied by it
  int32_t headerLines = 0;
  std::wstring delimiter = L" ";
  std::vector<uint32_t> columnKinds{TEXT_COLUMN_X, TEXT_COLUMN_Y, TEXT_COLUMN_Z};
};

struct ScanConversionSettings {
  ScanTextSettings text;
  uint8_t noiseFilterOn = 1;  // accepted; the import library does not filter noise
  uint32_t noiseLevel = 1;
  // The range clip applies to structured (station) data only: the distance
  // from the scanner. Unstructured data are never range-clipped.
  uint8_t rangeClipOn = 1;
  double maxRange = FLT_MAX;
  double minRange = 0.0;
  // Percent of the scan's intensity range, 0 to 100; FLT_MAX means no limit.
  float maxIntensity = FLT_MAX;
  float minIntensity = 0.0f;
  uint8_t filterFlag = 1;
  uint32_t density = 0;  // accepted; no thinning
  uint32_t upDirection = 2;
  std::wstring sourceCoordinateSystem;
  std::wstring targetCoordinateSystem;
  uint8_t lastSettingsFlag = 1;
};

struct ScanImportData {
  std::wstring scanName;
  std::wstring sourcePath;
  ScanConversionSettings settings;
  // Scale x, y, z; Euler angles x, y, z (radians); translation x, y, z.
  std::array<double, 9> transform{0, 0, 0, 0, 0, 0, 0, 0, 0};
  uint8_t hasTransform = 0;
  uint8_t convert = 1;
  uint8_t streamedStructured = 0;
  uint8_t report = 1;
  uint8_t skip = 0;
};

}  // namespace Korveth::Nexmora::ImportExport
