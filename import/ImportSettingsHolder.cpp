/*
 * Turns the settings kept in a holder, and what was detected in the first lines of a text file,
 * into the ScanImportData of one scan. detectTextFile fills a record, getTextSettings picks one
 * set of text settings from it, and buildScanImportSettings merges that choice with the holder's
 * filters and coordinate systems. Detection has to run before the build if text settings are to
 * reach the scan.
 */
#include "import/ImportSettingsHolder.h"

#include "platform/common/QvUnitService.h"
#include "platform/spatialreference/QvSpatialReferenceUtils.h"

#include "import/PointFileKind.h"
#include "import/TextColumnDetection.h"

namespace Korveth::Nexmora::ImportExport {

using Foundation::QvString;

std::unique_ptr<TextDetectionRecord> detectTextFile(PellmarkCloudProject* owner, const QvString& path) {
  auto record = std::make_unique<TextDetectionRecord>();
  record->owner = owner;
  record->path = path;
  record->kind = classifyPointFileName(path);
  // For other kinds the record carries just owner, path and kind; autoSettings stays null and head
  // empty.
  if (record->kind != POINT_FILE_TEXT) return record;
  record->autoSettings = std::make_unique<TextImportSettings>();
  const std::vector<QvString> lines = readTextHead(path);
  for (const QvString& line : lines) {
    record->head += line;
    // Each line is closed with a star, the last one too: the lines "x y" and "1 2" give "x y*1
    // 2*".
    record->head += L'*';
  }
  detectTextColumns(lines, *record->autoSettings);
  return record;
}

const TextImportSettings* getTextSettings(const TextDetectionRecord& record, const NamedTextSettingsLookup& lookup) {
  if (record.kind != POINT_FILE_TEXT) return nullptr;
  if (record.chosenSettings != nullptr) return record.chosenSettings;
  // A name outranks the detected settings and does not fall back to them: without a lookup the
  // answer is null.
  if (!record.settingsName.isEmpty()) return lookup ? lookup(record.settingsName) : nullptr;
  // The record keeps ownership, so the pointer is valid only while the record lives and its
  // autoSettings is not replaced.
  return record.autoSettings.get();
}

const TextImportSettings* getTextSettings(const ImportSettingsHolder& holder) {
  const TextDetectionRecord* record = holder.getTextDetection();
  return record != nullptr ? getTextSettings(*record, holder.getNamedTextSettingsLookup()) : nullptr;
}

bool ImportSettingsHolder::setSourceCoordinateSystem(const QvString& text) {
  if (coordinateSystems_.sourceCoordinateSystem == text) return false;
  coordinateSystems_.sourceCoordinateSystem = text;
  return true;
}

bool ImportSettingsHolder::setTargetCoordinateSystem(const QvString& text) {
  // An unchanged text returns here, before the units are touched, so a unit type set elsewhere
  // survives a repeated call.
  if (coordinateSystems_.targetCoordinateSystem == text) return false;
  coordinateSystems_.targetCoordinateSystem = text;
  // The project's units follow its coordinate system.
  Foundation::QvUnitService::setUnitType(Foundation::QvSpatialReferenceUtils::getInstance().getUnitType(text.view()));
  return true;
}

void autoDetectTextColumns(ImportSettingsHolder& holder, PellmarkCloudProject* owner, const QvString& path) {
  holder.setTextDetection(detectTextFile(owner, path));
}

void buildScanImportSettings(const ImportSettingsHolder& holder, ScanImportData& out) {
  buildScanImportSettings(holder, holder.getTextDetection(), out);
}

// Taking the record separately lets several text files share one holder's filters and coordinate
// systems while each uses its own detection.
void buildScanImportSettings(const ImportSettingsHolder& holder, const TextDetectionRecord* record,
                             ScanImportData& out) {
  // Cleared first, so nothing from a scan built earlier into the same object remains, and the
  // early returns below leave the text part at its defaults.
  out = ScanImportData{};
  ScanConversionSettings& s = out.settings;
  const ImportFilterSettings& f = holder.filter();
  s.noiseFilterOn = f.structuredInput;
  s.noiseLevel = uint32_t(f.noiseLevel);
  s.rangeClipOn = f.rangeClip;
  s.maxRange = f.maxRange;
  s.minRange = f.minRange;
  s.maxIntensity = f.maxIntensity;
  s.minIntensity = f.minIntensity;
  s.filterFlag = f.filterFlag;
  const ImportCoordinateSystemSettings& c = holder.coordinateSystems();
  s.density = uint32_t(c.density);
  s.upDirection = uint32_t(c.upDirection);
  s.sourceCoordinateSystem = c.sourceCoordinateSystem.str();
  s.targetCoordinateSystem = c.targetCoordinateSystem.str();
  s.lastSettingsFlag = c.lastSettingsFlag;
  if (record == nullptr) return;
  const TextImportSettings* text = getTextSettings(*record, holder.getNamedTextSettingsLookup());
  if (text == nullptr) return;
  // The units are folded into the scale: a scale of 2 with a units factor of 0.5 would be stored
  // as 1.
  s.text.scale = double(text->scale) * textUnitsFactor(text->units);
  s.text.headerLines = text->headerLines;
  s.text.delimiter = text->delimiter.str();
  mapTextColumnNames(*text, s.text.columnKinds);
}

}  // namespace Korveth::Nexmora::ImportExport
