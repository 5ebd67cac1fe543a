#include "platform/spatialreference/QvSpatialReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numbers>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/common/QvCode.h"
#include "platform/common/QvUtf8.h"
#include "platform/spatialreference/QvSpatialReferenceUtils.h"
#include "support/TestData.h"

using namespace Korveth::Nexmora::Foundation;

namespace {

using V3 = QvVector3T<double>;

// WGS 84 / UTM zone 32N written out in full, without authority codes, so that
// PROJ has to read the definition rather than look a code up.
const wchar_t* const kUtm32Wkt1 =
    LR"(PROJCS["WGS 84 / UTM zone 32N",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],)"
    LR"(PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]],PROJECTION["Transverse_Mercator"],)"
    LR"(PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",9],PARAMETER["scale_factor",0.9996],)"
    LR"(PARAMETER["false_easting",500000],PARAMETER["false_northing",0],UNIT["metre",1]])";
const wchar_t* const kUtm32Wkt2 =
    LR"(PROJCRS["UTM 32N by hand",BASEGEOGCRS["WGS 84",DATUM["World Geodetic System 1984",)"
    LR"(ELLIPSOID["WGS 84",6378137,298.257223563,LENGTHUNIT["metre",1]]],PRIMEM["Greenwich",0,)"
    LR"(ANGLEUNIT["degree",0.0174532925199433]]],CONVERSION["UTM zone 32N",METHOD["Transverse Mercator"],)"
    LR"(PARAMETER["Latitude of natural origin",0,ANGLEUNIT["degree",0.0174532925199433]],)"
    LR"(PARAMETER["Longitude of natural origin",9,ANGLEUNIT["degree",0.0174532925199433]],)"
    LR"(PARAMETER["Scale factor at natural origin",0.9996,SCALEUNIT["unity",1]],)"
    LR"(PARAMETER["False easting",500000,LENGTHUNIT["metre",1]],PARAMETER["False northing",0,LENGTHUNIT["metre",1]]],)"
    LR"(CS[Cartesian,2],AXIS["easting",east,ORDER[1],LENGTHUNIT["metre",1]],)"
    LR"(AXIS["northing",north,ORDER[2],LENGTHUNIT["metre",1]]])";
const wchar_t* const kWgs84Wkt1 =
    LR"(GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],PRIMEM["Greenwich",0],)"
    LR"(UNIT["degree",0.0174532925199433]])";

TEST(QvSpatialReferenceUtils, ValidityOfCoordinateSystemTexts) {
  struct Case {
    std::wstring text;
    int code;
  };
  const Case cases[] = {
      {L"EPSG:4326", QV_SUCCESS},
      {L"EPSG:32632", QV_SUCCESS},
      {L"  EPSG:25832\n", QV_SUCCESS},
      {L"epsg:4326", QV_SUCCESS},
      {L"urn:ogc:def:crs:EPSG::2056", QV_SUCCESS},
      {kUtm32Wkt1, QV_SUCCESS},
      {kUtm32Wkt2, QV_SUCCESS},
      {kWgs84Wkt1, QV_SUCCESS},
      {LR"(GEOGCS ["WGS 84", DATUM ["WGS_1984", SPHEROID ["WGS 84", 6378137, 298.257223563]], PRIMEM ["Greenwich", 0], UNIT ["degree", 0.0174532925199433]])",
       QV_SUCCESS},
      {L"+proj=utm +zone=32 +datum=WGS84 +units=m +no_defs", QV_SUCCESS},
      {L"+proj=utm +zone=32 +datum=WGS84 +type=crs", QV_SUCCESS},
      {L"proj=longlat ellps=GRS80", QV_SUCCESS},
      {L"", QV_FAILURE},
      {L"   ", QV_FAILURE},
      {L"EPSG:", QV_FAILURE},
      {L"EPSG:999999", QV_FAILURE},
      {L"EPSG:1671", QV_FAILURE},  // a datum transformation, not a CRS
      {L"EPSG:4326x", QV_FAILURE},
      {L"WGS 84 please", QV_FAILURE},
      {L"bad", QV_FAILURE},  // PROJ would match it loosely to some system's name
      {L"WGS 84", QV_FAILURE},
      {L"EPSG :4326", QV_FAILURE},
      {L"+proj=nonexistent", QV_FAILURE},
      {L"+proj=utm +zone=99", QV_FAILURE},
      {L"+proj=pipeline +step +proj=axisswap +order=2,1", QV_FAILURE},
      {std::wstring(kUtm32Wkt1).substr(0, 120), QV_FAILURE},  // truncated WKT
      {LR"(GEOGCS["x",DATUM["y",SPHEROID["z",-1,0]]])", QV_FAILURE},
      {std::wstring(L"EPSG:4326\0garbage", 17), QV_FAILURE},
      {L"EPSG:4326 \u00e9", QV_FAILURE},
  };
  const QvSpatialReferenceUtils& utils = QvSpatialReferenceUtils::getInstance();
  EXPECT_EQ(&utils, &QvSpatialReferenceUtils::getInstance());
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "text " << toUtf8(c.text));
    EXPECT_EQ(utils.isValidCoordinateSystem(c.text), c.code);
    EXPECT_EQ(utils.isValidCoordinateSystem(QvString(c.text)), c.code);
    // A transformation exists exactly when both ends are valid.
    EXPECT_EQ(QvSpatialReference::create(c.text, L"EPSG:4326") != nullptr, c.code == QV_SUCCESS);
    EXPECT_EQ(QvSpatialReference::create(L"EPSG:3857", c.text) != nullptr, c.code == QV_SUCCESS);
  }
}

TEST(QvSpatialReferenceUtils, CartwellTransformationOnlyBetweenTwoDifferentValidSystems) {
  const QvSpatialReferenceUtils& utils = QvSpatialReferenceUtils::getInstance();
  struct Case {
    const wchar_t* source;
    const wchar_t* target;
    bool exists;
  };
  const Case cases[] = {
      {L"EPSG:32632", L"EPSG:4326", true},
      {L"EPSG:4326", L"EPSG:32632", true},
      {L"EPSG:32632", L"EPSG:25832", true},
      {L"EPSG:32632", L"EPSG:32632", false},
      {L"EPSG:32632", kUtm32Wkt1, false},  // the same system written out
      {L"EPSG:4326", kWgs84Wkt1, false},   // the same, axis order aside
      {L"EPSG:4326", L"OGC:CRS84", false},
      {L"", L"EPSG:4326", false},
      {L"EPSG:4326", L"", false},
      {L"", L"", false},
      {L"not a system", L"EPSG:4326", false},
      {L"EPSG:4326", L"EPSG:999999", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << toUtf8(c.source) << " -> " << toUtf8(c.target));
    const auto t = utils.getCartwellTransformation(c.source, c.target);
    EXPECT_EQ(t != nullptr, c.exists);
    if (t) {
      EXPECT_EQ(t->getSourceCoordinateSystem(), c.source);
      EXPECT_EQ(t->getTargetCoordinateSystem(), c.target);
    }
  }
}

TEST(QvSpatialReferenceUtils, CacheMakesTheTransformationOncePerPair) {
  QvCartwellTransformationCache cache;
  const auto a = cache.get(L"EPSG:32632", L"EPSG:4326");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(cache.get(L"EPSG:32632", L"EPSG:4326"), a);
  const auto b = cache.get(L"EPSG:32633", L"EPSG:4326");
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b, a);
  EXPECT_EQ(cache.get(L"EPSG:32633", L"bad"), nullptr);
  EXPECT_EQ(cache.get(L"EPSG:32633", L"bad"), nullptr);
  V3 p(500000, 0, 0);
  EXPECT_TRUE(a->transform(p, false)) << "an answer stays usable after the cache moved on";
  EXPECT_NEAR(p.x, 9.0, 1e-12);
  cache.clear();
  EXPECT_NE(cache.get(L"EPSG:32632", L"EPSG:4326"), a) << "cleared: made again";
}

// Axis order is x = east, y = north on both sides, although EPSG:4326
// itself lists latitude first.
TEST(QvSpatialReference, AxesAreEastNorth) {
  const auto t = QvSpatialReference::create(L"EPSG:4326", L"EPSG:32632");
  ASSERT_NE(t, nullptr);
  V3 p(9.0, 0.0, 12.5);  // longitude 9 E (the zone's central meridian), latitude 0
  ASSERT_TRUE(t->transform(p, false));
  EXPECT_NEAR(p.x, 500000.0, 1e-6);
  EXPECT_NEAR(p.y, 0.0, 1e-6);
  EXPECT_EQ(p.z, 12.5) << "heights pass through a horizontal transformation";
  V3 north(9.0, 45.0, 0.0);
  ASSERT_TRUE(t->transform(north, false));
  EXPECT_NEAR(north.x, 500000.0, 1e-6);
  EXPECT_GT(north.y, 4.9e6);
  ASSERT_TRUE(t->transform(north, true));
  EXPECT_NEAR(north.x, 9.0, 1e-12);
  EXPECT_NEAR(north.y, 45.0, 1e-12);

  // ETRS89 / LAEA Europe lists northing first; its origin, 52 N 10 E, lies at
  // false easting 4,321,000 m and false northing 3,210,000 m.
  const auto laea = QvSpatialReference::create(L"EPSG:4326", L"EPSG:3035");
  ASSERT_NE(laea, nullptr);
  V3 origin(10.0, 52.0, 0.0);
  ASSERT_TRUE(laea->transform(origin, false));
  EXPECT_NEAR(origin.x, 4321000.0, 1e-6);
  EXPECT_NEAR(origin.y, 3210000.0, 1e-6);

  // Heights take part where the systems are 3-D: WGS 84 geographic 3-D to
  // geocentric puts (0 E, 0 N, h) at (a + h, 0, 0) and the pole at (0, 0, b + h).
  const auto geocentric = QvSpatialReference::create(L"EPSG:4979", L"EPSG:4978");
  ASSERT_NE(geocentric, nullptr);
  V3 equator(0.0, 0.0, 100.0), pole(0.0, 90.0, -50.0);
  ASSERT_TRUE(geocentric->transform(equator, false));
  ASSERT_TRUE(geocentric->transform(pole, false));
  EXPECT_NEAR(equator.x, 6378137.0 + 100.0, 1e-6);
  EXPECT_NEAR(equator.y, 0.0, 1e-6);
  EXPECT_NEAR(equator.z, 0.0, 1e-6);
  EXPECT_NEAR(pole.z, 6356752.314245 - 50.0, 1e-5);
  ASSERT_TRUE(geocentric->transform(equator, true));
  EXPECT_NEAR(equator.z, 100.0, 1e-6);
}

// Geographic -> UTM -> geographic and UTM -> geographic -> UTM over the whole
// zone, each within a micrometre.
TEST(QvSpatialReference, UtmGeographicRoundTrips) {
  const auto t = QvSpatialReference::create(L"EPSG:4326", L"EPSG:32632");
  ASSERT_NE(t, nullptr);
  constexpr double metresPerDegree = 6378137.0 * std::numbers::pi / 180.0;
  double worstGeo = 0.0, worstGrid = 0.0;
  for (double lat = 0.0; lat <= 84.0; lat += 3.5) {
    for (double lon = 3.0; lon <= 15.0; lon += 0.75) {  // a zone and 3 degrees beyond each side
      const V3 geo(lon, lat, 100.0);
      V3 p = geo;
      ASSERT_TRUE(t->transform(p, false));
      const V3 grid = p;
      ASSERT_TRUE(t->transform(p, true));
      worstGeo =
          std::max({worstGeo, std::fabs(p.x - geo.x) * metresPerDegree * std::cos(lat * std::numbers::pi / 180.0),
                    std::fabs(p.y - geo.y) * metresPerDegree, std::fabs(p.z - geo.z)});
      ASSERT_TRUE(t->transform(p, false));
      worstGrid = std::max({worstGrid, std::fabs(p.x - grid.x), std::fabs(p.y - grid.y)});
    }
  }
  EXPECT_LT(worstGeo, 1e-6);
  EXPECT_LT(worstGrid, 1e-6);

  // The batch form gives the same numbers as single points.
  std::vector<V3> batch, single;
  for (int i = 0; i < 50; ++i) batch.emplace_back(6.0 + i * 0.1, 40.0 + i * 0.3, i);
  single = batch;
  EXPECT_EQ(t->transform(batch.data(), batch.size(), false), batch.size());
  for (size_t i = 0; i < single.size(); ++i) {
    ASSERT_TRUE(t->transform(single[i], false));
    EXPECT_EQ(batch[i], single[i]);
  }
}

// Worked examples published in the EPSG Guidance Note 7-2 (Coordinate
// Conversions and Transformations including Formulas), whose results are
// quoted to 0.01 of the grid unit: checked here within that rounding; the
// same points are checked within 1 mm against PROJ's own cs2cs program below,
// an independent reading of the same definitions.
struct ControlPoint {
  const char* name;
  const wchar_t* geographic;  // the geodetic CRS of the example
  const wchar_t* projected;
  const char* geographicCode;
  const char* projectedCode;
  double lon, lat;           // degrees
  double easting, northing;  // grid unit of the projected CRS
};
const ControlPoint kControlPoints[] = {
    {"Transverse Mercator, OSGB 1936 / British National Grid", L"EPSG:4277", L"EPSG:27700", "EPSG:4277", "EPSG:27700",
     0.5, 50.5, 577274.99, 69740.50},
    {"Lambert Conic Conformal (2SP), NAD27 / Texas South Central (US survey feet)", L"EPSG:4267", L"EPSG:32040",
     "EPSG:4267", "EPSG:32040", -96.0, 28.5, 2963503.91, 254759.80},
    {"Mercator (variant A), Makassar / NEIEZ", L"EPSG:4257", L"EPSG:3002", "EPSG:4257", "EPSG:3002", 120.0, -3.0,
     5009726.58, 569150.82},
};

TEST(QvSpatialReference, PublishedControlPoints) {
  for (const ControlPoint& c : kControlPoints) {
    SCOPED_TRACE(c.name);
    const auto t = QvSpatialReference::create(c.geographic, c.projected);
    ASSERT_NE(t, nullptr);
    V3 p(c.lon, c.lat, 0.0);
    ASSERT_TRUE(t->transform(p, false));
    // The guidance note's own series differ from PROJ's exact algorithms by
    // up to 8 mm at these points; the quoted values are rounded to 0.01.
    EXPECT_NEAR(p.x, c.easting, 0.0125);
    EXPECT_NEAR(p.y, c.northing, 0.0125);
    ASSERT_TRUE(t->transform(p, true));
    EXPECT_NEAR(p.x, c.lon, 1e-11);
    EXPECT_NEAR(p.y, c.lat, 1e-11);
  }
}

// Easting and northing of a geographic point (latitude first, as cs2cs reads
// these systems) by PROJ's command-line program cs2cs.
bool cs2csProject(const char* from, const char* to, double lat, double lon, double& e, double& n) {
  std::ostringstream command;
  command.precision(17);
  command << "echo '" << lat << " " << lon << "' | cs2cs -f %.6f " << from << " " << to;
  const auto run = qvtest::runCommand(command.str());
  return run.status == 0 && std::sscanf(run.output.c_str(), "%lf %lf", &e, &n) == 2;
}

// The control points, and points across Great Britain with a datum change
// (WGS 84 to the British grid on OSGB 1936), through cs2cs: within 1 mm, so
// both choose the same operation and read the axes alike.
TEST(QvSpatialReference, AgreesWithCs2cs) {
  if (!qvtest::haveCommand("cs2cs")) GTEST_SKIP() << "cs2cs (Debian proj-bin) is not installed";
  for (const ControlPoint& c : kControlPoints) {
    SCOPED_TRACE(c.name);
    double e = 0, n = 0;
    ASSERT_TRUE(cs2csProject(c.geographicCode, c.projectedCode, c.lat, c.lon, e, n));
    const auto t = QvSpatialReference::create(c.geographic, c.projected);
    ASSERT_NE(t, nullptr);
    V3 p(c.lon, c.lat, 0.0);
    ASSERT_TRUE(t->transform(p, false));
    EXPECT_NEAR(p.x, e, 0.001);
    EXPECT_NEAR(p.y, n, 0.001);
  }
  const auto shift = QvSpatialReference::create(L"EPSG:4326", L"EPSG:27700");
  ASSERT_NE(shift, nullptr);
  const double points[][2] = {{51.5, -1.0}, {57.1, -4.2}, {50.2, -5.1}, {53.4, 1.2}};
  for (const auto& ll : points) {
    SCOPED_TRACE(testing::Message() << ll[0] << " " << ll[1]);
    double e = 0, n = 0;
    ASSERT_TRUE(cs2csProject("EPSG:4326", "EPSG:27700", ll[0], ll[1], e, n));
    V3 p(ll[1], ll[0], 0.0);
    ASSERT_TRUE(shift->transform(p, false));
    EXPECT_NEAR(p.x, e, 0.001);
    EXPECT_NEAR(p.y, n, 0.001);
    // Back within about 2 mm: the 2-D grid does not keep the height change
    // of the datum shift, which the way back would need.
    ASSERT_TRUE(shift->transform(p, true));
    EXPECT_NEAR(p.x, ll[1], 3e-8);
    EXPECT_NEAR(p.y, ll[0], 3e-8);
  }
}

// A system written as WKT1 or WKT2 and its "EPSG:n" code give the same
// transformation, both ways.
TEST(QvSpatialReference, WktAndCodeGiveTheSameTransformation) {
  const auto byCode = QvSpatialReference::create(L"EPSG:32632", L"EPSG:4326");
  const auto byWkt1 = QvSpatialReference::create(kUtm32Wkt1, L"EPSG:4326");
  const auto byWkt2 = QvSpatialReference::create(kUtm32Wkt2, kWgs84Wkt1);
  ASSERT_NE(byCode, nullptr);
  ASSERT_NE(byWkt1, nullptr);
  ASSERT_NE(byWkt2, nullptr);
  for (double e = 200000; e <= 800000; e += 100000) {
    for (double n = 0; n <= 9000000; n += 1500000) {
      V3 a(e, n, 0), b(e, n, 0), c(e, n, 0);
      ASSERT_TRUE(byCode->transform(a, false));
      ASSERT_TRUE(byWkt1->transform(b, false));
      ASSERT_TRUE(byWkt2->transform(c, false));
      EXPECT_NEAR(a.x, b.x, 1e-12);
      EXPECT_NEAR(a.y, b.y, 1e-12);
      EXPECT_NEAR(a.x, c.x, 1e-12);
      EXPECT_NEAR(a.y, c.y, 1e-12);
      ASSERT_TRUE(byCode->transform(a, true));
      ASSERT_TRUE(byWkt2->transform(c, true));
      EXPECT_NEAR(a.x, c.x, 1e-7);
      EXPECT_NEAR(a.y, c.y, 1e-7);
    }
  }
}

TEST(QvSpatialReference, FailedPointsStayUnchanged) {
  const auto t = QvSpatialReference::create(L"EPSG:4326", L"EPSG:3857");
  ASSERT_NE(t, nullptr);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const V3 bad[] = {{nan, 0, 0}, {0, inf, 0}, {0, 0, nan}, {0, 91, 0}, {0, -95, 0}};
  for (const V3& b : bad) {
    V3 p = b;
    EXPECT_FALSE(t->transform(p, false)) << b.x << " " << b.y << " " << b.z;
    EXPECT_TRUE(std::memcmp(&p, &b, sizeof p) == 0) << "left as given";
  }
  std::vector<V3> mixed = {{10, 50, 0}, {0, 95, 0}, {-10, -50, 0}};
  EXPECT_EQ(t->transform(mixed.data(), mixed.size(), false), 2u);
  EXPECT_EQ(mixed[1], V3(0, 95, 0));
  EXPECT_GT(std::fabs(mixed[0].x), 1e6);
  EXPECT_EQ(t->transform(nullptr, 3, false), 0u);
}

// Validity questions and one shared transformation from many threads at once
// give what one thread gives.
TEST(QvSpatialReference, SeveralThreads) {
  const auto shared = QvSpatialReference::create(L"EPSG:32632", L"EPSG:4326");
  ASSERT_NE(shared, nullptr);
  std::vector<V3> inputs;
  for (int i = 0; i < 400; ++i) inputs.emplace_back(300000 + 997.0 * i, 4000000 + 7919.0 * i, 0.5 * i);
  std::vector<V3> expected = inputs;
  ASSERT_EQ(shared->transform(expected.data(), expected.size(), false), expected.size());

  constexpr int kThreads = 8;
  std::vector<int> faults(kThreads, 0);
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k) {
    threads.emplace_back([&, k] {
      const QvSpatialReferenceUtils& utils = QvSpatialReferenceUtils::getInstance();
      const auto own = QvSpatialReference::create(kUtm32Wkt1, L"EPSG:4326");
      if (!own) {
        ++faults[k];
        return;
      }
      for (int round = 0; round < 5; ++round) {
        if (utils.isValidCoordinateSystem(L"EPSG:25832") != QV_SUCCESS) ++faults[k];
        if (utils.isValidCoordinateSystem(L"EPSG:0") != QV_FAILURE) ++faults[k];
        for (size_t i = static_cast<size_t>(k); i < inputs.size(); i += 3) {
          V3 a = inputs[i], b = inputs[i];
          if (!shared->transform(a, false) || !(a == expected[i])) ++faults[k];
          if (!own->transform(b, false) || std::fabs(b.x - expected[i].x) > 1e-12 ||
              std::fabs(b.y - expected[i].y) > 1e-12)
            ++faults[k];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int k = 0; k < kThreads; ++k) EXPECT_EQ(faults[k], 0) << "thread " << k;
}

}  // namespace
