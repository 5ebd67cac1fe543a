// The engine's colour ramp: its five default stops, the stable sort, the
// lookup that update builds and reset drops, the 50-entry limits and the
// children onSave creates.
#include <gtest/gtest.h>

#include <cmath>

#include "document/CqvpElements.h"
#include "platform/engine/tyColorRamp.h"

using namespace Korveth::Nexmora::Engine;

// These tests build a tyColorRamp in memory and compare its colours, limits and saved element with
// values worked out by hand. A ramp is a list of stops, each with a position t, and getColorAt
// blends between neighbouring stops. The same query works straight from the stops or, after
// update, through a lookup table, so the first test asks both ways. Tests that need their own
// stops call clearColors first, because a new ramp already holds five.
TEST(ColorRamp, NewRampRunsFromBlueToRed) {
  tyColorRamp ramp(L"DefaultActiveRamp");
  EXPECT_EQ(ramp.getName(), L"DefaultActiveRamp");
  const std::vector<ColorRampIndexNode> expected = {{0, 0, 255, false, 0.0f},
                                                    {0, 255, 255, false, 0.25f},
                                                    {0, 255, 0, false, 0.5f},
                                                    {255, 255, 0, false, 0.75f},
                                                    {255, 0, 0, false, 1.0f}};
  EXPECT_EQ(ramp.getColors(), expected);
  // At t = 0.125, halfway between the first two stops, green is 127.5 and rounds to 128. Positions
  // below 0 or above 1 take the nearest end stop, and NaN takes the first.
  struct Case {
    double t;
    std::array<uint8_t, 3> rgb;
  } cases[] = {{0.0, {0, 0, 255}},  {0.125, {0, 128, 255}}, {0.5, {0, 255, 0}}, {1.0, {255, 0, 0}},
               {-3.0, {0, 0, 255}}, {7.0, {255, 0, 0}},     {NAN, {0, 0, 255}}};
  for (const auto& c : cases) EXPECT_EQ(ramp.getColorAt(c.t), c.rgb) << c.t;
  ramp.update();
  ASSERT_TRUE(ramp.hasLookup());
  // The lookup has 256 steps: within one step of the exact colour.
  for (const auto& c : cases)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(ramp.getColorAt(c.t)[k], c.rgb[k], 2) << c.t;
}

TEST(ColorRamp, SortIsStableAndSolidStopsHoldTheirColour) {
  tyColorRamp ramp;
  ramp.clearColors();
  ramp.addColorNode(10, 0, 0, true, 0.5f);
  ramp.addColorNode(20, 0, 0, false, 0.0f);
  // This stop shares t = 0.5 with the one added first, which makes a zero-width segment between
  // them. The order of the two decides which colour the left and the right neighbour blend
  // towards.
  ramp.addColorNode(30, 0, 0, false, 0.5f);
  ramp.addColorNode(40, 0, 0, false, 1.0f);
  ramp.sort();
  ASSERT_EQ(ramp.getColors().size(), 4u);
  EXPECT_EQ(ramp.getColors()[0].r, 20);
  EXPECT_EQ(ramp.getColors()[1].r, 10);  // equal t: kept in insertion order
  EXPECT_EQ(ramp.getColors()[2].r, 30);
  EXPECT_EQ(ramp.getColors()[3].r, 40);
  ramp.update();
  // An exact match is possible through the lookup here because red moves by only 10 over half the
  // range, about 0.08 per step, which rounding absorbs.
  EXPECT_EQ(ramp.getColorAt(0.25)[0], 15);  // blends 20 -> 10
  EXPECT_EQ(ramp.getColorAt(0.75)[0], 35);  // 30 -> 40
  ramp.setRangeMinMax(100, 200);
  // The range 100 to 200 maps 175 to t = 0.75, hence 35 again. The value 50 lies below the range
  // and gets the first stop.
  EXPECT_EQ(ramp.getColorForValue(175)[0], 35);
  EXPECT_EQ(ramp.getColorForValue(50)[0], 20);
}

TEST(ColorRamp, ResetDropsOnlyTheLookup) {
  tyColorRamp ramp(L"R");
  ramp.clearColors();
  ramp.addColorNode(1, 2, 3, false, 0.5f);
  ramp.addLabelNode(4.5);
  ramp.setRangeMinMax(-1, 9);
  ramp.setElevationRangeStart(2);
  ramp.setIntensityRangeEnd(3);
  ramp.update();
  ramp.reset();
  EXPECT_FALSE(ramp.hasLookup());
  ASSERT_EQ(ramp.getColors().size(), 1u);
  EXPECT_EQ(ramp.getColors()[0].b, 3.0f);
  EXPECT_EQ(ramp.getLabels(), std::vector<double>{4.5});
  EXPECT_EQ(ramp.getRangeMin(), -1);
  EXPECT_EQ(ramp.getRangeMax(), 9);
  EXPECT_EQ(ramp.getElevationRangeStart(), 2);
  EXPECT_EQ(ramp.getIntensityRangeEnd(), 3);
  EXPECT_EQ(ramp.getName(), L"R");
}

TEST(ColorRamp, KeepsAtMostFiftyStopsAndLabels) {
  tyColorRamp ramp;
  // Without this the five default stops would count towards the limit and refusals would start at
  // i = 45.
  ramp.clearColors();
  for (int i = 0; i < 60; ++i) EXPECT_EQ(ramp.addColorNode(1, 1, 1, false, i / 60.0f), i < 50) << i;
  for (int i = 0; i < 60; ++i) EXPECT_EQ(ramp.addLabelNode(i), i < 50) << i;
  EXPECT_EQ(ramp.getColors().size(), 50u);
  EXPECT_EQ(ramp.getLabels().size(), 50u);
}

TEST(ColorRamp, SaveCreatesTheChildrenInSlotOrderWithRoundedColours) {
  tyColorRamp ramp(L"Ramp");
  ramp.clearColors();
  ramp.addColorNode(254.5f, -3.4f, 12.6f, true, 0.75f);
  ramp.addColorNode(0, 0, 0, false, 1.0f);
  ramp.addLabelNode(2.5);
  CqvpActiveColorRamp element;
  ramp.onSave(&element);
  const char* order[] = {"Interpolation",
                         "Width",
                         "Name",
                         "NumColors",
                         "Colors",
                         "NumLabels",
                         "Labels",
                         "LabelRounding",
                         "IntensityRangeStart",
                         "IntensityRangeEnd",
                         "ElevationRangeStart",
                         "ElevationRangeEnd",
                         "ElevationUpdateMode",
                         "RangeMax",
                         "RangeMin",
                         "DisplayMode",
                         "IsFixedStyle"};
  ASSERT_EQ(element.getChildCount(), 17);
  for (int i = 0; i < 17; ++i) {
    const std::wstring& name = element.getChild(i)->getName();
    EXPECT_EQ(std::string(name.begin(), name.end()), order[i]);
  }
  ASSERT_NE(element.Colors, nullptr);
  ASSERT_NE(element.Colors->color_00, nullptr);
  // Halves are exact in float, so 254.5 really tests the tie; rounding to even would give 254.
  EXPECT_EQ(element.Colors->color_00->r, 255);  // 254.5 rounds half away from zero
  // Rounding does not clamp: a negative channel is saved as a negative number.
  EXPECT_EQ(element.Colors->color_00->g, -3);
  EXPECT_EQ(element.Colors->color_00->b, 13);
  EXPECT_EQ(element.Colors->color_00->solid, 1);
  EXPECT_EQ(element.Colors->color_00->t, 0.75);
  ASSERT_NE(element.Colors->color_01, nullptr);
  // Slots beyond the last stop stay null, so a reader must go by NumColors or test the pointer.
  EXPECT_EQ(element.Colors->color_02, nullptr);
  EXPECT_EQ(element.NumColors->Value, 2);
  EXPECT_EQ(element.NumLabels->Value, 1);
  ASSERT_NE(element.Labels->label_00, nullptr);
  EXPECT_EQ(element.Labels->label_00->Value, 2.5);
  EXPECT_EQ(element.Name->Value, L"Ramp");
  // A null element must be accepted without a crash; there is no result to check.
  ramp.onSave(nullptr);
}
