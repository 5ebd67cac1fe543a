#pragma once
// The import-settings record that a shot carries, and its translation to and
// from the shot's "ScanImportSettings" element.
//
// The record counts noise levels and up directions from 0; the document
// counts them from 1 ("level" of "NoiseFilter", "upDirection" of
// "ScanImportAdvancedSettings"). Range and intensity limits pass through
// single precision on reading.
#include <cfloat>
#include <cstdint>
#include <string>
#include <vector>

class CqvpScanImportSettings;

namespace Korveth::Nexmora::ImportExport {

// The settings a scan was imported with. The defaults are the values that
// readTextImportSettings starts from (and returns for a scan without
// settings).
struct ScanImportSettings {
  // Text part.
  double unitScale = 1.0;
  std::int32_t skipLines = 0;
  std::wstring separator;
  std::vector<std::int32_t> importColumns;
  // Filter part.
  bool noiseFilterOn = true;
  std::int32_t noiseLevel = 1;  // 0 minimal, 1 medium, 2 aggressive
  bool rangeClipOn = true;
  double rangeMax = static_cast<double>(FLT_MAX);
  double rangeMin = 0.0;
  float intensityMax = FLT_MAX;
  float intensityMin = 0.0f;
  bool filterFlag = true;  // not carried by the document; reading leaves it true
  // Advanced part.
  std::int32_t density = 0;
  std::int32_t upDirection = 2;  // 0 X, 1 Y, 2 Z, 3 -X, 4 -Y, 5 -Z
  std::wstring originalCS;
  std::wstring targetCS;
  bool settingsFlag = true;  // not carried by the document; reading leaves it true

  bool operator==(const ScanImportSettings&) const = default;
};

}  // namespace Korveth::Nexmora::ImportExport

// Reads the record from a scan's "ScanImportSettings" element; null gives the
// defaults. A part whose element is missing keeps its defaults; a part whose
// element exists takes that element's own defaults for what it leaves out
// (a "ScanImportTextSettings" without "unitScale" reads as unit scale 0).
Korveth::Nexmora::ImportExport::ScanImportSettings readTextImportSettings(const CqvpScanImportSettings* element);

// Adds the text, filter and advanced parts of the record below element
// (normally fresh from CqvpShotInfo::addScanImportSettings); null does
// nothing. Returns false when memory ran out on the way: element then holds
// only part of the settings and its document must not be saved.
bool writeTextImportSettings(const Korveth::Nexmora::ImportExport::ScanImportSettings& record,
                             CqvpScanImportSettings* element);
