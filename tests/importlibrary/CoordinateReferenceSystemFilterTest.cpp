// The coordinate filter takes positions in metres along the source system's
// axes and gives metres (or degrees) of the target system: a system in feet
// on either side is converted exactly once. Checked against cs2cs, which is
// given the coordinates in the systems' own units.
#include "importlibrary/PointCloudFilter.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/Files.h"
#include "support/TestData.h"

using namespace Korveth::Nexmora::ImportExport;
using V3 = Korveth::Nexmora::Foundation::QvVector3T<double>;

namespace {

constexpr double kUsFoot = 1200.0 / 3937.0;

// cs2cs's answers for points given in the source system's own units, in
// the order it prints them.
std::vector<V3> cs2cs(const std::string& from, const std::string& to, const std::vector<V3>& points) {
  qvtest::ScratchDir dir;
  std::ostringstream text;
  text.precision(17);
  for (const V3& p : points) text << p.x << " " << p.y << " " << p.z << "\n";
  qvtest::writeFile(dir / "in.txt", text.str());
  const auto result =
      qvtest::runCommand("cs2cs -f %.12f " + from + " " + to + " < '" + (dir / "in.txt").string() + "'");
  EXPECT_EQ(result.status, 0) << result.output;
  std::istringstream in(result.output);
  std::vector<V3> out(points.size());
  for (V3& p : out) EXPECT_TRUE(in >> p.x >> p.y >> p.z) << result.output;
  return out;
}

TEST(CoordinateReferenceSystemFilter, SystemsInFeetAreConvertedOnce) {
  if (!qvtest::haveCommand("cs2cs")) GTEST_SKIP() << "cs2cs (proj-bin) not installed";
  const std::vector<V3> native = {{6000000, 2100000, 100}, {6012345.5, 2087654.25, 250.5}, {5990000, 2110000, -3}};
  struct Case {
    const char* name;
    std::string source, target;
    double sourceUnit, sourceHeightUnit;  // metres per unit of the source's positions
    double targetUnit, targetHeightUnit;  // metres per unit of cs2cs's answers
    bool geographicTarget;                // cs2cs answers latitude, longitude
  };
  const Case cases[] = {
      {"US feet to metres", "EPSG:2227", "EPSG:26910", kUsFoot, 1.0, 1.0, 1.0, false},
      {"with heights in US feet", "EPSG:2227+6360", "EPSG:26910+5703", kUsFoot, kUsFoot, 1.0, 1.0, false},
      {"metres to US feet", "EPSG:26910", "EPSG:2227", 1.0, 1.0, kUsFoot, 1.0, false},
      {"US feet to degrees", "EPSG:2227", "EPSG:4326", kUsFoot, 1.0, 1.0, 1.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Points of the source system in its own units; for a metric source,
    // those of the feet system's points.
    std::vector<V3> sourcePoints = native;
    if (c.sourceUnit == 1.0) sourcePoints = cs2cs("EPSG:2227", c.source, native);
    const std::vector<V3> expected = cs2cs(c.source, c.target, sourcePoints);

    CoordinateReferenceSystemFilter filter;
    ASSERT_TRUE(filter.setCoordinateSystem(std::wstring(c.source.begin(), c.source.end()),
                                           std::wstring(c.target.begin(), c.target.end())));
    ASSERT_TRUE(filter.isTransforming());
    std::vector<V3> points;
    for (const V3& p : sourcePoints)
      points.push_back({p.x * c.sourceUnit, p.y * c.sourceUnit, p.z * c.sourceHeightUnit});
    ASSERT_EQ(filter.transform(points.data(), points.size()), points.size());
    for (size_t i = 0; i < points.size(); ++i) {
      const V3& e = expected[i];
      if (c.geographicTarget) {
        EXPECT_NEAR(points[i].x, e.y, 1e-9) << i;
        EXPECT_NEAR(points[i].y, e.x, 1e-9) << i;
      } else {
        EXPECT_NEAR(points[i].x, e.x * c.targetUnit, 1e-6) << i;
        EXPECT_NEAR(points[i].y, e.y * c.targetUnit, 1e-6) << i;
      }
      // Heights of a system without a vertical axis are not PROJ's: they
      // stay the metres they came in as.
      const double height = c.sourceHeightUnit == 1.0 ? sourcePoints[i].z : e.z * c.targetHeightUnit;
      EXPECT_NEAR(points[i].z, height, 1e-6) << i;
    }
  }
}

}  // namespace
