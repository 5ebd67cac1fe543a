#pragma once
// tyColorRamp: the engine's colour ramp, which colours points by a scalar
// (elevation, intensity). Colour stops hold r, g, b on the 0-255 scale, a
// solid flag (the colour holds up to the next stop instead of blending) and a
// position t in [0, 1]. A new ramp holds five stops: blue, cyan, green,
// yellow and red at t = 0, 0.25, 0.5, 0.75 and 1.
//
// A ramp keeps at most 50 stops and 50 label values (the document holds no
// more); update() builds the colour lookup, reset() drops only the lookup.
// ColorRampNode is the ramp as a project document carries it.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "geometry/GeometryHooks.h"

class CqvpActiveColorRamp;

namespace Korveth::Nexmora::Engine {

struct ColorRampIndexNode {
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
  bool solid = false;
  float t = 0.0f;

  ColorRampIndexNode() noexcept = default;
  ColorRampIndexNode(float r_, float g_, float b_, bool solid_, float t_) noexcept
      : r(r_), g(g_), b(b_), solid(solid_), t(t_) {}
  ColorRampIndexNode(const ColorRampIndexNode&) noexcept = default;
  ColorRampIndexNode(ColorRampIndexNode&& other) noexcept
      : r(other.r), g(other.g), b(other.b), solid(other.solid), t(other.t) {}
  ColorRampIndexNode& operator=(const ColorRampIndexNode&) noexcept = default;
  ColorRampIndexNode& operator=(ColorRampIndexNode&&) noexcept = default;
  bool operator==(const ColorRampIndexNode&) const noexcept = default;
};

struct ColorRampNode {
  int32_t rampType = 0;
  int32_t rampWidth = 0;
  std::wstring name;
  std::vector<ColorRampIndexNode> colors;
  std::vector<double> labels;
  int32_t labelRounding = 0;
  double intensityRangeStart = 0.0;
  double intensityRangeEnd = 0.0;
  double elevationRangeStart = 0.0;
  double elevationRangeEnd = 0.0;
  int32_t elevationUpdateMode = 0;
  double rangeMax = 0.0;
  double rangeMin = 0.0;
  int32_t outRangeDisplayMode = 0;
  bool fixedStyle = false;
};

class tyColorRamp : public QvHookAllocated {
 public:
  static constexpr size_t kMaxColors = 50;
  static constexpr size_t kMaxLabels = 50;
  static constexpr size_t kLookupSize = 256;

  explicit tyColorRamp(const std::wstring& name = L"");

  const std::wstring& getName() const noexcept { return d_.name; }
  void setName(const std::wstring& name) { d_.name = name; }
  int32_t getRampType() const noexcept { return d_.rampType; }
  void setRampType(int32_t type) noexcept { d_.rampType = type; }
  int32_t getRampWidth() const noexcept { return d_.rampWidth; }
  void setRampWidth(int32_t width) noexcept { d_.rampWidth = width; }

  const std::vector<ColorRampIndexNode>& getColors() const noexcept { return d_.colors; }
  void clearColors() noexcept;
  // False (nothing added) when the ramp already holds 50 stops.
  bool addColorNode(float r, float g, float b, bool solid, float t);
  const std::vector<double>& getLabels() const noexcept { return d_.labels; }
  void clearLabels() noexcept { d_.labels.clear(); }
  // False (nothing added) when the ramp already holds 50 labels.
  bool addLabelNode(double value);

  int32_t getLabelRounding() const noexcept { return d_.labelRounding; }
  void setLabelRounding(int32_t r) noexcept { d_.labelRounding = r; }
  double getIntensityRangeStart() const noexcept { return d_.intensityRangeStart; }
  void setIntensityRangeStart(double v) noexcept { d_.intensityRangeStart = v; }
  double getIntensityRangeEnd() const noexcept { return d_.intensityRangeEnd; }
  void setIntensityRangeEnd(double v) noexcept { d_.intensityRangeEnd = v; }
  double getElevationRangeStart() const noexcept { return d_.elevationRangeStart; }
  void setElevationRangeStart(double v) noexcept { d_.elevationRangeStart = v; }
  double getElevationRangeEnd() const noexcept { return d_.elevationRangeEnd; }
  void setElevationRangeEnd(double v) noexcept { d_.elevationRangeEnd = v; }
  int32_t getElevationUpdateMode() const noexcept { return d_.elevationUpdateMode; }
  void setElevationUpdateMode(int32_t m) noexcept { d_.elevationUpdateMode = m; }
  double getRangeMin() const noexcept { return d_.rangeMin; }
  double getRangeMax() const noexcept { return d_.rangeMax; }
  void setRangeMinMax(double minimum, double maximum) noexcept;
  int32_t getOutRangePointDisplayMode() const noexcept { return d_.outRangeDisplayMode; }
  void setOutRangePointDisplayMode(int32_t m) noexcept { d_.outRangeDisplayMode = m; }
  bool isFixedStyle() const noexcept { return d_.fixedStyle; }
  void setFixedStyle(bool fixed) noexcept { d_.fixedStyle = fixed; }

  // Orders the stops by t; stops of equal t keep their order.
  void sort();
  // Builds the 256-entry lookup over t from the stops as they stand.
  void update();
  bool hasLookup() const noexcept { return !lookup_.empty(); }
  // Drops the lookup; stops, labels and ranges stay.
  void reset() noexcept { lookup_.clear(); }

  // The colour (0-255 per channel) at position t in [0, 1] (clamped; NaN
  // gives the first stop's colour). Uses the lookup when there is one.
  std::array<uint8_t, 3> getColorAt(double t) const noexcept;
  // The colour of a value within [range min, range max] (a range of zero
  // width gives the first stop's colour).
  std::array<uint8_t, 3> getColorForValue(double value) const noexcept;

  // The ramp as a record.
  const ColorRampNode& toRecord() const noexcept { return d_; }
  // Creates the children of the "ActiveColorRamp" element: Interpolation,
  // Width, Name, NumColors, Colors (color_00 upward), NumLabels, Labels
  // (label_00 upward), LabelRounding, IntensityRangeStart, IntensityRangeEnd,
  // ElevationRangeStart, ElevationRangeEnd, ElevationUpdateMode, RangeMax,
  // RangeMin, DisplayMode, IsFixedStyle. r, g and b are rounded to the
  // nearest integer. A null element writes nothing.
  void onSave(CqvpActiveColorRamp* element) const;

 private:
  std::array<uint8_t, 3> interpolate(double t) const noexcept;

  ColorRampNode d_;
  std::vector<std::array<uint8_t, 3>> lookup_;
};

}  // namespace Korveth::Nexmora::Engine
