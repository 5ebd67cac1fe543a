#include "platform/engine/tyColorRamp.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "document/CqvpElements.h"
#include "platform/engine/ColorRampAccessorTables.h"
#include "platform/engine/ElementSlots.h"

namespace Korveth::Nexmora::Engine {

namespace {

uint8_t toByte(double v) noexcept {
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return static_cast<uint8_t>(std::lround(v));
}

// Nearest integer, saturated; non-finite values give 0.
int32_t roundToInt(double v) noexcept {
  if (!std::isfinite(v)) return 0;
  const double r = std::round(v);  // halves away from zero
  if (r >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (r <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

}  // namespace

tyColorRamp::tyColorRamp(const std::wstring& name) : name_(name) {
  colors_.reserve(kMaxColors);
  colors_.emplace_back(0.0f, 0.0f, 255.0f, false, 0.0f);     // blue
  colors_.emplace_back(0.0f, 255.0f, 255.0f, false, 0.25f);  // cyan
  colors_.emplace_back(0.0f, 255.0f, 0.0f, false, 0.5f);     // green
  colors_.emplace_back(255.0f, 255.0f, 0.0f, false, 0.75f);  // yellow
  colors_.emplace_back(255.0f, 0.0f, 0.0f, false, 1.0f);     // red
}

void tyColorRamp::clearColors() noexcept { colors_.clear(); }

bool tyColorRamp::addColorNode(float r, float g, float b, bool solid, float t) {
  if (colors_.size() >= kMaxColors) return false;
  colors_.emplace_back(r, g, b, solid, t);
  return true;
}

bool tyColorRamp::addLabelNode(double value) {
  if (labels_.size() >= kMaxLabels) return false;
  labels_.push_back(value);
  return true;
}

void tyColorRamp::setRangeMinMax(double minimum, double maximum) noexcept {
  rangeMin_ = minimum;
  rangeMax_ = maximum;
}

void tyColorRamp::sort() {
  std::stable_sort(colors_.begin(), colors_.end(),
                   [](const ColorRampIndexNode& a, const ColorRampIndexNode& b) { return a.t < b.t; });
}

std::array<uint8_t, 3> tyColorRamp::interpolate(double t) const noexcept {
  if (colors_.empty()) return {0, 0, 0};
  auto colourOf = [](const ColorRampIndexNode& c) {
    return std::array<uint8_t, 3>{toByte(c.r), toByte(c.g), toByte(c.b)};
  };
  if (!(t > colors_.front().t)) return colourOf(colors_.front());
  for (size_t i = 0; i + 1 < colors_.size(); ++i) {
    const ColorRampIndexNode& a = colors_[i];
    const ColorRampIndexNode& b = colors_[i + 1];
    if (t >= b.t) continue;
    if (a.solid || !(b.t > a.t)) return colourOf(a);
    const double f = (t - a.t) / (static_cast<double>(b.t) - a.t);
    return {toByte(a.r + (b.r - a.r) * f), toByte(a.g + (b.g - a.g) * f), toByte(a.b + (b.b - a.b) * f)};
  }
  return colourOf(colors_.back());
}

void tyColorRamp::update() {
  lookup_.assign(kLookupSize, {0, 0, 0});
  for (size_t k = 0; k < kLookupSize; ++k) lookup_[k] = interpolate(static_cast<double>(k) / (kLookupSize - 1));
}

std::array<uint8_t, 3> tyColorRamp::getColorAt(double t) const noexcept {
  if (std::isnan(t)) t = 0.0;
  t = std::clamp(t, 0.0, 1.0);
  if (lookup_.size() == kLookupSize) return lookup_[static_cast<size_t>(std::lround(t * (kLookupSize - 1)))];
  return interpolate(t);
}

std::array<uint8_t, 3> tyColorRamp::getColorForValue(double value) const noexcept {
  const double width = rangeMax_ - rangeMin_;
  if (!(std::fabs(width) > 0.0) || !std::isfinite(width)) return getColorAt(0.0);
  return getColorAt((value - rangeMin_) / width);
}

ColorRampNode tyColorRamp::toRecord() const {
  ColorRampNode r;
  r.rampType = rampType_;
  r.rampWidth = rampWidth_;
  r.name = name_;
  r.colors = colors_;
  r.labels = labels_;
  r.labelRounding = labelRounding_;
  r.intensityRangeStart = intensityStart_;
  r.intensityRangeEnd = intensityEnd_;
  r.elevationRangeStart = elevationStart_;
  r.elevationRangeEnd = elevationEnd_;
  r.elevationUpdateMode = elevationUpdateMode_;
  r.rangeMax = rangeMax_;
  r.rangeMin = rangeMin_;
  r.outRangeDisplayMode = outRangeMode_;
  r.fixedStyle = fixedStyle_;
  return r;
}

void tyColorRamp::onSave(CqvpActiveColorRamp* e) const {
  if (e == nullptr) return;
  const size_t colourCount = std::min(colors_.size(), kMaxColors);
  const size_t labelCount = std::min(labels_.size(), kMaxLabels);
  if (auto* c = addSlotElement(*e, e->Interpolation)) c->Value = rampType_;
  if (auto* c = addSlotElement(*e, e->Width)) c->Value = rampWidth_;
  if (auto* c = addSlotElement(*e, e->Name)) c->Value = name_;
  if (auto* c = addSlotElement(*e, e->NumColors)) c->Value = static_cast<int32_t>(colourCount);
  if (auto* colours = addSlotElement(*e, e->Colors)) {
    for (size_t i = 0; i < colourCount; ++i) {
      const ColorRampIndexNode& s = colors_[i];
      const ColorStopValues v{roundToInt(s.r), roundToInt(s.g), roundToInt(s.b), s.solid ? 1 : 0, s.t};
      if (!kColorStopWriters[i](*colours, v)) break;
    }
  }
  if (auto* c = addSlotElement(*e, e->NumLabels)) c->Value = static_cast<int32_t>(labelCount);
  if (auto* labels = addSlotElement(*e, e->Labels)) {
    for (size_t i = 0; i < labelCount; ++i)
      if (!kLabelWriters[i](*labels, labels_[i])) break;
  }
  if (auto* c = addSlotElement(*e, e->LabelRounding)) c->Value = labelRounding_;
  if (auto* c = addSlotElement(*e, e->IntensityRangeStart)) c->Value = intensityStart_;
  if (auto* c = addSlotElement(*e, e->IntensityRangeEnd)) c->Value = intensityEnd_;
  if (auto* c = addSlotElement(*e, e->ElevationRangeStart)) c->Value = elevationStart_;
  if (auto* c = addSlotElement(*e, e->ElevationRangeEnd)) c->Value = elevationEnd_;
  if (auto* c = addSlotElement(*e, e->ElevationUpdateMode)) c->Value = elevationUpdateMode_;
  if (auto* c = addSlotElement(*e, e->RangeMax)) c->Value = rangeMax_;
  if (auto* c = addSlotElement(*e, e->RangeMin)) c->Value = rangeMin_;
  if (auto* c = addSlotElement(*e, e->DisplayMode)) c->Value = outRangeMode_;
  if (auto* c = addSlotElement(*e, e->IsFixedStyle)) c->Value = fixedStyle_ ? 1 : 0;
}

}  // namespace Korveth::Nexmora::Engine
