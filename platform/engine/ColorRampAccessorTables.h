#pragma once
// The numbered children of "Colors" ("color_00" ... "color_049") and of
// "Labels" ("label_00" ... "label_049") are fifty distinct slots each. These
// tables reach slot i by index: entry i of a reader table reads slot i (false
// when it is empty), entry i of a writer table creates the element of index i,
// appends it and fills slot i while that is empty. Built at compile time.
#include <array>
#include <cstdint>

#include "document/CqvpElements.h"
#include "platform/engine/ElementSlots.h"

namespace Korveth::Nexmora::Engine {

inline constexpr int kColorRampSlotCount = 50;

struct ColorStopValues {
  int32_t r = 0;
  int32_t g = 0;
  int32_t b = 0;
  int32_t solid = 0;
  double t = 0.0;
};

using ColorStopReader = bool (*)(const CqvpColors&, ColorStopValues&);
using ColorStopWriter = bool (*)(CqvpColors&, const ColorStopValues&);
using LabelReader = bool (*)(const CqvpLabels&, double&);
using LabelWriter = bool (*)(CqvpLabels&, double);

namespace rampslots {

template <class T>
bool readStop(const T* stop, ColorStopValues& v) {
  if (stop == nullptr) return false;
  v = {stop->r, stop->g, stop->b, stop->solid, stop->t};
  return true;
}
template <class T>
bool writeStop(CqvpColors& colors, T*& slot, const ColorStopValues& v) {
  T* stop = addSlotElement(colors, slot);
  if (stop == nullptr) return false;
  stop->r = v.r;
  stop->g = v.g;
  stop->b = v.b;
  stop->solid = v.solid;
  stop->t = v.t;
  return true;
}
template <class T>
bool readLabel(const T* label, double& value) {
  if (label == nullptr) return false;
  value = label->Value;
  return true;
}
template <class T>
bool writeLabel(CqvpLabels& labels, T*& slot, double value) {
  T* label = addSlotElement(labels, slot);
  if (label == nullptr) return false;
  label->Value = value;
  return true;
}

}  // namespace rampslots

// clang-format off
#define QV_RAMP_SLOT_INDICES(X)                                                                                  \
  X(00) X(01) X(02) X(03) X(04) X(05) X(06) X(07) X(08) X(09) X(010) X(011) X(012) X(013) X(014) X(015) X(016) \
  X(017) X(018) X(019) X(020) X(021) X(022) X(023) X(024) X(025) X(026) X(027) X(028) X(029) X(030) X(031)     \
  X(032) X(033) X(034) X(035) X(036) X(037) X(038) X(039) X(040) X(041) X(042) X(043) X(044) X(045) X(046)     \
  X(047) X(048) X(049)
// clang-format on

#define QV_RAMP_STOP_READER(N) \
  [](const CqvpColors& c, ColorStopValues& v) { return rampslots::readStop(c.color_##N, v); },
#define QV_RAMP_STOP_WRITER(N) \
  [](CqvpColors& c, const ColorStopValues& v) { return rampslots::writeStop(c, c.color_##N, v); },
#define QV_RAMP_LABEL_READER(N) [](const CqvpLabels& l, double& v) { return rampslots::readLabel(l.label_##N, v); },
#define QV_RAMP_LABEL_WRITER(N) [](CqvpLabels& l, double v) { return rampslots::writeLabel(l, l.label_##N, v); },

inline constexpr std::array<ColorStopReader, kColorRampSlotCount> kColorStopReaders{
    QV_RAMP_SLOT_INDICES(QV_RAMP_STOP_READER)};
inline constexpr std::array<ColorStopWriter, kColorRampSlotCount> kColorStopWriters{
    QV_RAMP_SLOT_INDICES(QV_RAMP_STOP_WRITER)};
inline constexpr std::array<LabelReader, kColorRampSlotCount> kLabelReaders{QV_RAMP_SLOT_INDICES(QV_RAMP_LABEL_READER)};
inline constexpr std::array<LabelWriter, kColorRampSlotCount> kLabelWriters{QV_RAMP_SLOT_INDICES(QV_RAMP_LABEL_WRITER)};

#undef QV_RAMP_STOP_READER
#undef QV_RAMP_STOP_WRITER
#undef QV_RAMP_LABEL_READER
#undef QV_RAMP_LABEL_WRITER
#undef QV_RAMP_SLOT_INDICES

}  // namespace Korveth::Nexmora::Engine
