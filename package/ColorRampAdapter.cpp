/*
 * Copies the active colour ramp of a project package's document into an engine ramp record. The
 * package is opened first, since the ramp is read from its document's typed root. Every failure
 * return comes before the first write, so a failed call leaves the record as it was. After that,
 * missing elements or short lists still end in success.
 */
#include "package/ColorRampAdapter.h"

#include <algorithm>

#include "document/CqvpDocument.h"
#include "document/CqvpElements.h"
#include "platform/engine/ColorRampAccessorTables.h"

namespace Korveth::Nexmora::Data {

using Engine::ColorRampIndexNode;
using Engine::ColorRampNode;
using Engine::ColorStopValues;
using Foundation::QvCode;

namespace {

// The capped count of an optional "NumColors" / "NumLabels" element.
template <class T>
size_t cappedCount(const T* count) {
  // The sign test must precede the cast: -1 as size_t would be huge and come out as the full slot
  // count. The cap keeps the loops' indexes below kColorRampSlotCount.
  if (count == nullptr || count->Value <= 0) return 0;
  return std::min<size_t>(static_cast<size_t>(count->Value), Engine::kColorRampSlotCount);
}

// An absent element leaves the field at the value the caller's record already held.
template <class T, class V>
void copyValue(const T* element, V& field) {
  if (element != nullptr) field = element->Value;
}

}  // namespace

QvCode readActiveColorRamp(ProjectPackage*& package, ColorRampNode& record) {
  if (package == nullptr) return Foundation::QV_FAILURE;
  if (openProjectPackage(*package) != Foundation::QV_SUCCESS) return Foundation::QV_FAILURE;
  if (package->document == nullptr || package->document->typedRoot == nullptr) return Foundation::QV_FAILURE;
  const CqvpActiveColorRamp* ramp = package->document->typedRoot->ActiveColorRamp;
  if (ramp == nullptr) return Foundation::QV_FAILURE;

  copyValue(ramp->ElevationRangeStart, record.elevationRangeStart);
  copyValue(ramp->ElevationRangeEnd, record.elevationRangeEnd);
  copyValue(ramp->IntensityRangeStart, record.intensityRangeStart);
  copyValue(ramp->IntensityRangeEnd, record.intensityRangeEnd);
  copyValue(ramp->LabelRounding, record.labelRounding);
  copyValue(ramp->Name, record.name);
  copyValue(ramp->Interpolation, record.rampType);
  copyValue(ramp->Width, record.rampWidth);
  copyValue(ramp->RangeMax, record.rangeMax);
  copyValue(ramp->RangeMin, record.rangeMin);
  copyValue(ramp->ElevationUpdateMode, record.elevationUpdateMode);
  copyValue(ramp->DisplayMode, record.outRangeDisplayMode);
  // Unlike the fields above, this one is always written: a missing element gives false.
  record.fixedStyle = ramp->IsFixedStyle != nullptr && ramp->IsFixedStyle->Value != 0;

  const size_t colours = cappedCount(ramp->NumColors);
  if (colours > 0 && ramp->Colors != nullptr) {
    record.colors.reserve(record.colors.size() + colours);
    for (size_t i = 0; i < colours; ++i) {
      ColorStopValues v;
      // The count is only an upper bound: with 5 declared and the third reader returning false,
      // two colours are appended.
      if (!Engine::kColorStopReaders[i](*ramp->Colors, v)) break;
      record.colors.push_back(ColorRampIndexNode(static_cast<float>(v.r), static_cast<float>(v.g),
                                                 static_cast<float>(v.b), v.solid != 0, static_cast<float>(v.t)));
    }
  }
  const size_t labels = cappedCount(ramp->NumLabels);
  if (labels > 0 && ramp->Labels != nullptr) {
    record.labels.reserve(record.labels.size() + labels);
    for (size_t i = 0; i < labels; ++i) {
      double value = 0.0;
      if (!Engine::kLabelReaders[i](*ramp->Labels, value)) break;
      // Passing through float drops digits a float cannot hold: 0.1 is stored as about
      // 0.100000001.
      record.labels.push_back(static_cast<double>(static_cast<float>(value)));
    }
  }
  return Foundation::QV_SUCCESS;
}

}  // namespace Korveth::Nexmora::Data
