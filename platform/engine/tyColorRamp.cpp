/*
 * Maps a scalar to a colour by blending linearly between colour stops. getColorForValue turns a
 * value into a position within the range, and getColorAt clamps it and reads the lookup table, or
 * calls interpolate when update has not built one. Stops are searched in stored order, so after
 * adding them out of order call sort, then update. Editing stops leaves an existing table as it
 * was, so the change shows only after update or reset.
 */
#include "platform/engine/tyColorRamp.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "document/CqvpElements.h"
#include "platform/engine/ColorRampAccessorTables.h"
#include "platform/engine/ElementSlots.h"

namespace Korveth::Nexmora::Engine {

namespace {

// The negated test sends NaN to 0 along with negatives, and both bounds are checked before
// rounding, so the cast stays in range. 127.5 gives 128.
uint8_t toByte(double v) noexcept {
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return static_cast<uint8_t>(std::lround(v));
}

// Nearest integer, saturated; non-finite values give 0.
int32_t roundToInt(double v) noexcept {
  if (!std::isfinite(v)) return 0;
  const double r = std::round(v);  // halves away from zero
  // The limits are compared as doubles, since converting an out-of-range double to int32_t is
  // undefined.
  if (r >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (r <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

}  // namespace

tyColorRamp::tyColorRamp(const std::wstring& name) {
  d_.name = name;
  d_.rampWidth = 256;
  // Room for the full cap, so addColorNode does not reallocate as this ramp fills.
  d_.colors.reserve(kMaxColors);
  d_.colors.emplace_back(0.0f, 0.0f, 255.0f, false, 0.0f);     // blue
  d_.colors.emplace_back(0.0f, 255.0f, 255.0f, false, 0.25f);  // cyan
  d_.colors.emplace_back(0.0f, 255.0f, 0.0f, false, 0.5f);     // green
  d_.colors.emplace_back(255.0f, 255.0f, 0.0f, false, 0.75f);  // yellow
  d_.colors.emplace_back(255.0f, 0.0f, 0.0f, false, 1.0f);     // red
}

void tyColorRamp::clearColors() noexcept { d_.colors.clear(); }

bool tyColorRamp::addColorNode(float r, float g, float b, bool solid, float t) {
  if (d_.colors.size() >= kMaxColors) return false;
  d_.colors.emplace_back(r, g, b, solid, t);
  return true;
}

bool tyColorRamp::addLabelNode(double value) {
  if (d_.labels.size() >= kMaxLabels) return false;
  d_.labels.push_back(value);
  return true;
}

void tyColorRamp::setRangeMinMax(double minimum, double maximum) noexcept {
  d_.rangeMin = minimum;
  d_.rangeMax = maximum;
}

void tyColorRamp::sort() {
  std::stable_sort(d_.colors.begin(), d_.colors.end(),
                   [](const ColorRampIndexNode& a, const ColorRampIndexNode& b) { return a.t < b.t; });
}

// Looks for the first segment that ends beyond t and blends its two stops. With the default stops,
// t = 0.3 lies between cyan at 0.25 and green at 0.5, so f = 0.2 and the colour is (0, 255, 204).
// Without stops the answer is black.
std::array<uint8_t, 3> tyColorRamp::interpolate(double t) const noexcept {
  if (d_.colors.empty()) return {0, 0, 0};
  auto colourOf = [](const ColorRampIndexNode& c) {
    return std::array<uint8_t, 3>{toByte(c.r), toByte(c.g), toByte(c.b)};
  };
  // Also catches NaN, which would otherwise run through the comparisons below.
  if (!(t > d_.colors.front().t)) return colourOf(d_.colors.front());
  for (size_t i = 0; i + 1 < d_.colors.size(); ++i) {
    const ColorRampIndexNode& a = d_.colors[i];
    const ColorRampIndexNode& b = d_.colors[i + 1];
    // A position equal to the segment's end belongs to the next segment. Two stops sharing a
    // position past the first stop therefore make a hard edge, where the later one wins.
    if (t >= b.t) continue;
    // The second test protects the division below when stops are unsorted or a position is NaN.
    if (a.solid || !(b.t > a.t)) return colourOf(a);
    const double f = (t - a.t) / (static_cast<double>(b.t) - a.t);
    return {toByte(a.r + (b.r - a.r) * f), toByte(a.g + (b.g - a.g) * f), toByte(a.b + (b.b - a.b) * f)};
  }
  // Reached at or beyond the last stop, and for a ramp with a single stop.
  return colourOf(d_.colors.back());
}

void tyColorRamp::update() {
  lookup_.assign(kLookupSize, {0, 0, 0});
  // Entry k stands for t = k / 255, so both ends are exact. This must call interpolate, not
  // getColorAt, which would see a table of full size and read back the black entries.
  for (size_t k = 0; k < kLookupSize; ++k) lookup_[k] = interpolate(static_cast<double>(k) / (kLookupSize - 1));
}

std::array<uint8_t, 3> tyColorRamp::getColorAt(double t) const noexcept {
  // std::clamp passes NaN through, and rounding it would give an unusable index.
  if (std::isnan(t)) t = 0.0;
  t = std::clamp(t, 0.0, 1.0);
  // Takes the nearest entry without blending. With the default stops, t = 0.5 scales to 127.5 and
  // reads entry 128, which is (2, 255, 0), where interpolate would give (0, 255, 0).
  if (lookup_.size() == kLookupSize) return lookup_[static_cast<size_t>(std::lround(t * (kLookupSize - 1)))];
  return interpolate(t);
}

std::array<uint8_t, 3> tyColorRamp::getColorForValue(double value) const noexcept {
  const double width = d_.rangeMax - d_.rangeMin;
  // Only the magnitude is tested, so a reversed range works: from 10 to 0, the value 2.5 lands at
  // (2.5 - 10) / -10 = 0.75.
  if (!(std::fabs(width) > 0.0) || !std::isfinite(width)) return getColorAt(0.0);
  return getColorAt((value - d_.rangeMin) / width);
}

void tyColorRamp::onSave(CqvpActiveColorRamp* e) const {
  if (e == nullptr) return;
  // These counts bound the index into the writer tables below and are also the counts written to
  // the document.
  const size_t colourCount = std::min(d_.colors.size(), kMaxColors);
  const size_t labelCount = std::min(d_.labels.size(), kMaxLabels);
  if (auto* c = addSlotElement(*e, e->Interpolation)) c->Value = d_.rampType;
  if (auto* c = addSlotElement(*e, e->Width)) c->Value = d_.rampWidth;
  if (auto* c = addSlotElement(*e, e->Name)) c->Value = d_.name;
  if (auto* c = addSlotElement(*e, e->NumColors)) c->Value = static_cast<int32_t>(colourCount);
  if (auto* colours = addSlotElement(*e, e->Colors)) {
    for (size_t i = 0; i < colourCount; ++i) {
      const ColorRampIndexNode& s = d_.colors[i];
      const ColorStopValues v{roundToInt(s.r), roundToInt(s.g), roundToInt(s.b), s.solid ? 1 : 0, s.t};
      // The first stop that cannot be written ends the loop; the elements after the colours are
      // still attempted.
      if (!kColorStopWriters[i](*colours, v)) break;
    }
  }
  if (auto* c = addSlotElement(*e, e->NumLabels)) c->Value = static_cast<int32_t>(labelCount);
  if (auto* labels = addSlotElement(*e, e->Labels)) {
    for (size_t i = 0; i < labelCount; ++i)
      if (!kLabelWriters[i](*labels, d_.labels[i])) break;
  }
  if (auto* c = addSlotElement(*e, e->LabelRounding)) c->Value = d_.labelRounding;
  if (auto* c = addSlotElement(*e, e->IntensityRangeStart)) c->Value = d_.intensityRangeStart;
  if (auto* c = addSlotElement(*e, e->IntensityRangeEnd)) c->Value = d_.intensityRangeEnd;
  if (auto* c = addSlotElement(*e, e->ElevationRangeStart)) c->Value = d_.elevationRangeStart;
  if (auto* c = addSlotElement(*e, e->ElevationRangeEnd)) c->Value = d_.elevationRangeEnd;
  if (auto* c = addSlotElement(*e, e->ElevationUpdateMode)) c->Value = d_.elevationUpdateMode;
  if (auto* c = addSlotElement(*e, e->RangeMax)) c->Value = d_.rangeMax;
  if (auto* c = addSlotElement(*e, e->RangeMin)) c->Value = d_.rangeMin;
  if (auto* c = addSlotElement(*e, e->DisplayMode)) c->Value = d_.outRangeDisplayMode;
  if (auto* c = addSlotElement(*e, e->IsFixedStyle)) c->Value = d_.fixedStyle ? 1 : 0;
}

}  // namespace Korveth::Nexmora::Engine
