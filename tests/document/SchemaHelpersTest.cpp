// Hand-written helpers over the element classes: float narrowing of the
// background gradient and the allocation failures of the import settings.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "document/CqvpDocument.h"
#include "document/CqvpElements.h"
#include "document/CqvpParser.h"
#include "document/schema/BackgroundGradient.h"
#include "document/schema/TextImportSettings.h"
#include "geometry/GeometryHooks.h"

namespace {

TEST(SchemaHelpers, GradientStopsAtTheLargestFloatStayFinite) {
  // FLT_MAX as the project writer's 15 digits give it back: a double a little
  // above FLT_MAX, but far closer to it than to the next power of two.
  const std::string xml =
      "<Korveth><BackgroundColor><SimpleGradient>"
      "<ColorRGBA r=\"3.40282346638529e+38\" g=\"-3.40282346638529e+38\" b=\"3.4028235e38\" a=\"1e39\"/>"
      "<ColorRGBA/></SimpleGradient></BackgroundColor></Korveth>";
  CqvpDocument document;
  CqvpParser parser;
  ASSERT_TRUE(parser.parseMemory(xml, &document));
  ASSERT_NE(document.typedRoot, nullptr);
  float colours[8] = {};
  ASSERT_EQ(readBackgroundGradient(document.typedRoot->BackgroundColor, colours),
            Korveth::Nexmora::Foundation::QV_SUCCESS);
  EXPECT_EQ(colours[0], FLT_MAX);
  EXPECT_EQ(colours[1], -FLT_MAX);
  EXPECT_EQ(colours[2], FLT_MAX);
  EXPECT_EQ(colours[3], HUGE_VALF);  // beyond the rounding range: infinity
}

struct ArrayRefusingHooks {
  static inline long allocations = 0;
  static inline long releases = 0;
  static inline bool refuseArrays = false;
  static void* allocate(size_t bytes) {
    ++allocations;
    return std::malloc(bytes);
  }
  static void* allocateArray(size_t bytes) {
    if (refuseArrays) return nullptr;
    ++allocations;
    return std::malloc(bytes);
  }
  static void releaseSized(void* p, size_t) { release(p); }
  static void release(void* p) {
    if (p != nullptr) ++releases;
    std::free(p);
  }
};

TEST(SchemaHelpers, ImportSettingsThatCannotBeLinkedLeakNothing) {
  const GeometryHooksTable saved = GeometryHooks;
  ArrayRefusingHooks::allocations = ArrayRefusingHooks::releases = 0;
  GeometryHooks.allocate = &ArrayRefusingHooks::allocate;
  GeometryHooks.allocateArray = &ArrayRefusingHooks::allocateArray;
  GeometryHooks.releaseSized = &ArrayRefusingHooks::releaseSized;
  GeometryHooks.release = &ArrayRefusingHooks::release;
  auto* element = new CqvpScanImportSettings();
  ASSERT_NE(element, nullptr);
  // No child list can grow: the first part cannot be linked.
  ArrayRefusingHooks::refuseArrays = true;
  const bool written = writeTextImportSettings(Korveth::Nexmora::ImportExport::ScanImportSettings(), element);
  ArrayRefusingHooks::refuseArrays = false;
  delete element;
  GeometryHooks = saved;
  EXPECT_FALSE(written);
  EXPECT_EQ(ArrayRefusingHooks::allocations, ArrayRefusingHooks::releases);
}

}  // namespace
