#pragma once
// The import settings of one cloud project: how its scans are filtered,
// which coordinate systems they are read in and written to, and how its
// text point files are read. buildScanImportSettings turns them into the
// import library's per-scan settings.
#include <cstdint>
#include <functional>
#include <memory>

#include "import/TextImportSettings.h"
#include "importlibrary/ScanImportData.h"
#include "platform/common/QvString.h"

namespace Korveth::Nexmora::ImportExport {

class PellmarkCloudProject;

// Filter settings; each field goes into the ScanConversionSettings field of the
// same role.
struct ImportFilterSettings {
  uint8_t structuredInput = 1;  // some input is structured scan data (noise filter on)
  int32_t noiseLevel = 1;
  uint8_t rangeClip = 1;
  double maxRange = 2000.0;
  double minRange = 0.0;
  float maxIntensity = 100.0f;  // percent of the scan's intensity range
  float minIntensity = 0.0f;
  uint8_t filterFlag = 1;
};

struct ImportCoordinateSystemSettings {
  int32_t density = 1;
  int32_t upDirection = 2;
  Foundation::QvString sourceCoordinateSystem;
  Foundation::QvString targetCoordinateSystem;
  uint8_t lastSettingsFlag = 1;
  uint8_t secondFlag = 0;  // kept with the record; no setting reads it
};

// What a detection found for one file.
struct TextDetectionRecord {
  PellmarkCloudProject* owner = nullptr;
  Foundation::QvString path;
  uint32_t kind = 1;  // classifyPointFileName of the path
  // The settings the detection made; only for a text point file.
  std::unique_ptr<TextImportSettings> autoSettings;
  // Settings chosen for the file elsewhere (not owned); they win.
  const TextImportSettings* chosenSettings = nullptr;
  // The name of named settings to use instead of the detected ones.
  Foundation::QvString settingsName;
  // The head lines, each followed by "*" (for display; the detection reads
  // the lines themselves).
  Foundation::QvString head;
};

// Finds named text settings (the conversion's own list); null when there
// are none of that name.
using NamedTextSettingsLookup = std::function<const TextImportSettings*(const Foundation::QvString& name)>;

// A detection record for `path`: its kind, and for a text point file
// settings detected from its head.
std::unique_ptr<TextDetectionRecord> detectTextFile(PellmarkCloudProject* owner, const Foundation::QvString& path);

// The settings a text file is read with: none unless it is a text point
// file; else the chosen settings, else the named ones (when a name is set:
// those of `lookup`, possibly none), else the detected ones.
const TextImportSettings* getTextSettings(const TextDetectionRecord& record, const NamedTextSettingsLookup& lookup);

class ImportSettingsHolder {
 public:
  ImportSettingsHolder() = default;
  ImportSettingsHolder(const ImportSettingsHolder&) = delete;
  ImportSettingsHolder& operator=(const ImportSettingsHolder&) = delete;

  ImportFilterSettings& filter() noexcept { return filter_; }
  const ImportFilterSettings& filter() const noexcept { return filter_; }
  ImportCoordinateSystemSettings& coordinateSystems() noexcept { return coordinateSystems_; }
  const ImportCoordinateSystemSettings& coordinateSystems() const noexcept { return coordinateSystems_; }

  // The record of the last detection; null until one has run.
  const TextDetectionRecord* getTextDetection() const noexcept { return detection_.get(); }
  TextDetectionRecord* getTextDetection() noexcept { return detection_.get(); }
  void setTextDetection(std::unique_ptr<TextDetectionRecord> record) noexcept { detection_ = std::move(record); }

  void setNamedTextSettingsLookup(NamedTextSettingsLookup lookup) { lookup_ = std::move(lookup); }
  const NamedTextSettingsLookup& getNamedTextSettingsLookup() const noexcept { return lookup_; }

  // Store the text when it differs from the one held; true when it changed.
  // A changed target also sets the process-wide unit type to the unit of
  // that system.
  bool setSourceCoordinateSystem(const Foundation::QvString& text);
  bool setTargetCoordinateSystem(const Foundation::QvString& text);

 private:
  ImportFilterSettings filter_;
  ImportCoordinateSystemSettings coordinateSystems_;
  std::unique_ptr<TextDetectionRecord> detection_;
  NamedTextSettingsLookup lookup_;
};

// Detects `path` (detectTextFile) and puts the record in the holder in place
// of the previous one.
void autoDetectTextColumns(ImportSettingsHolder& holder, PellmarkCloudProject* owner, const Foundation::QvString& path);

// The text settings of the holder's detection record (none without one).
const TextImportSettings* getTextSettings(const ImportSettingsHolder& holder);

// The per-scan settings: a fresh ScanImportData with the holder's filter and
// coordinate-system settings and, when `record` gives text settings S, S's
// delimiter, header lines, column kinds and scale (S.scale in metres by its
// units). The first form reads the holder's own detection record.
void buildScanImportSettings(const ImportSettingsHolder& holder, ScanImportData& out);
void buildScanImportSettings(const ImportSettingsHolder& holder, const TextDetectionRecord* record,
                             ScanImportData& out);

}  // namespace Korveth::Nexmora::ImportExport
