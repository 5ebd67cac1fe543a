#include "document/schema/TextImportSettings.h"

#include "document/CqvpElements.h"
#include "platform/common/QvFloat.h"

using Korveth::Nexmora::ImportExport::ScanImportSettings;

namespace {

// Links a child created without a builder the way a builder does: appended to
// the generic children, and into the single slot while that is empty.
template <typename Child>
Child* linkNew(CxmlElement& parent, Child*& slot) {
  Child* child = new Child();
  if (child == nullptr) return nullptr;
  if (!parent.addChild(child)) {  // the list could not grow: the child is still ours
    delete child;
    return nullptr;
  }
  if (slot == nullptr) slot = child;
  return child;
}

}  // namespace

ScanImportSettings readTextImportSettings(const CqvpScanImportSettings* element) {
  ScanImportSettings record;
  if (element == nullptr) return record;

  // Text part.
  if (const CqvpScanImportTextSettings* text = element->ScanImportTextSettings) {
    record.unitScale = text->unitScale;
    record.skipLines = text->skipLines;
    record.separator = text->separator;
    record.importColumns.reserve(text->TextImportColumn.size());
    for (const CqvpTextImportColumn* column : text->TextImportColumn) record.importColumns.push_back(column->index);
  }

  // Filter part: without a filter element the defaults stand (noise filter on
  // at medium, range clip on); with one, what it lacks is off.
  if (const CqvpScanImportFilterSettings* filter = element->ScanImportFilterSettings) {
    if (const CqvpNoiseFilter* noise = filter->NoiseFilter) {
      record.noiseFilterOn = true;
      record.noiseLevel = (noise->level >= 1 && noise->level <= 3) ? static_cast<std::int32_t>(noise->level) - 1 : 0;
    } else {
      record.noiseFilterOn = false;
      record.noiseLevel = 0;
    }
    if (const CqvpRangeClip* range = filter->RangeClip) {
      record.rangeClipOn = true;
      record.rangeMin = static_cast<double>(Korveth::Nexmora::Foundation::narrowToFloat(range->min));
      record.rangeMax = static_cast<double>(Korveth::Nexmora::Foundation::narrowToFloat(range->max));
    } else {
      record.rangeClipOn = false;
    }
    if (const CqvpIntensityClip* intensity = filter->IntensityClip) {
      record.intensityMin = Korveth::Nexmora::Foundation::narrowToFloat(intensity->min);
      record.intensityMax = Korveth::Nexmora::Foundation::narrowToFloat(intensity->max);
    }
  }

  // Advanced part.
  if (const CqvpScanImportAdvancedSettings* advanced = element->ScanImportAdvancedSettings) {
    record.density = advanced->density;
    record.upDirection = (advanced->upDirection >= 1 && advanced->upDirection <= 6)
                             ? static_cast<std::int32_t>(advanced->upDirection) - 1
                             : 0;
    record.originalCS = advanced->originalCS;
    record.targetCS = advanced->targetCS;
  }
  // The two flags the document does not carry stay true.
  return record;
}

bool writeTextImportSettings(const ScanImportSettings& record, CqvpScanImportSettings* element) {
  if (element == nullptr) return true;

  // Text part.
  CqvpScanImportTextSettings* text = linkNew(*element, element->ScanImportTextSettings);
  if (text == nullptr) return false;
  text->unitScale = record.unitScale;
  text->skipLines = record.skipLines;
  text->separator = record.separator.substr(0, record.separator.find(L'\0'));
  for (std::int32_t index : record.importColumns) {
    CqvpTextImportColumn* column = text->addTextImportColumn();
    if (column == nullptr) return false;
    column->index = index;
  }

  // Filter part: the intensity clip is always written (and dropped again by
  // the writer when both its limits are 0).
  CqvpScanImportFilterSettings* filter = element->addScanImportFilterSettings();
  if (filter == nullptr) return false;
  if (record.noiseFilterOn) {
    CqvpNoiseFilter* noise = linkNew(*filter, filter->NoiseFilter);
    if (noise == nullptr) return false;
    noise->level =
        (record.noiseLevel >= 0 && record.noiseLevel <= 2) ? static_cast<std::uint32_t>(record.noiseLevel) + 1 : 1;
  }
  if (record.rangeClipOn) {
    CqvpRangeClip* range = filter->addRangeClip();
    if (range == nullptr) return false;
    range->min = record.rangeMin;
    range->max = record.rangeMax;
  }
  CqvpIntensityClip* intensity = filter->addIntensityClip();
  if (intensity == nullptr) return false;
  intensity->min = static_cast<double>(record.intensityMin);
  intensity->max = static_cast<double>(record.intensityMax);

  // Advanced part.
  CqvpScanImportAdvancedSettings* advanced = element->addScanImportAdvancedSettings();
  if (advanced == nullptr) return false;
  advanced->density = record.density;
  advanced->upDirection =
      (record.upDirection >= 0 && record.upDirection <= 5) ? static_cast<std::uint32_t>(record.upDirection) + 1 : 1;
  advanced->originalCS = record.originalCS;
  advanced->targetCS = record.targetCS;
  return true;
}
