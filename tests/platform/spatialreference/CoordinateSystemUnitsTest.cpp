// Units and codes of coordinate systems: the horizontal and vertical units
// PROJ gives a system, the EPSG linear unit codes, the text for an EPSG
// code, and the unit type of a system.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "platform/common/QvCode.h"
#include "platform/spatialreference/QvSpatialReferenceUtils.h"

using namespace Korveth::Nexmora::Foundation;

namespace {

constexpr double kUsFoot = 1200.0 / 3937.0;

TEST(CoordinateSystemUnits, HorizontalUnitOfASystem) {
  struct Case {
    std::wstring text;
    int code;
    bool projected;
    bool linear;
    double factor;  // -1: left as it was
  };
  const Case cases[] = {
      {L"EPSG:26910", QV_SUCCESS, true, true, 1.0},                                  // NAD83 / UTM 10N
      {L"EPSG:2227", QV_SUCCESS, true, true, kUsFoot},                               // California zone 3, US feet
      {L"EPSG:2227+6360", QV_SUCCESS, true, true, kUsFoot},                          // with NAVD88 height in US feet
      {L"+proj=tmerc +lat_0=0 +lon_0=9 +units=ft", QV_SUCCESS, true, true, 0.3048},  // international feet
      {L"+proj=utm +zone=32 +units=km", QV_SUCCESS, true, true, 1000.0},
      {L"EPSG:4978", QV_SUCCESS, false, true, 1.0},  // geocentric: metres, not projected
      {L"EPSG:4326", QV_SUCCESS, false, false, -1},  // degrees
      {L"", QV_FAILURE, false, false, -1},
      {L"no system", QV_FAILURE, false, false, -1},
  };
  const auto& utils = QvSpatialReferenceUtils::getInstance();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    bool projected = !c.projected, linear = !c.linear;
    double factor = -1;
    EXPECT_EQ(utils.getCoordinateSystemInfo(c.text, projected, linear, factor), c.code);
    EXPECT_EQ(projected, c.projected);
    EXPECT_EQ(linear, c.linear);
    EXPECT_NEAR(factor, c.factor, 1e-15);
  }
}

TEST(CoordinateSystemUnits, VerticalUnitOfASystem) {
  const auto& utils = QvSpatialReferenceUtils::getInstance();
  struct Case {
    std::wstring text;
    int code;
    double factor;
  };
  const Case cases[] = {
      {L"EPSG:2227+6360", QV_SUCCESS, kUsFoot},  // NAVD88 height (ftUS)
      {L"EPSG:26910+5703", QV_SUCCESS, 1.0},     // NAVD88 height
      {L"EPSG:4979", QV_SUCCESS, 1.0},           // WGS 84 3D: ellipsoidal height in metres
      {L"EPSG:2227", QV_FAILURE, -1},            // no vertical axis
      {L"EPSG:4326", QV_FAILURE, -1},           {L"", QV_FAILURE, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    double factor = -1;
    EXPECT_EQ(utils.getVerticalUnitScale(c.text, factor), c.code);
    EXPECT_NEAR(factor, c.factor, 1e-15);
  }
}

TEST(CoordinateSystemUnits, MetresPerEpsgLinearUnit) {
  const auto& utils = QvSpatialReferenceUtils::getInstance();
  struct Case {
    uint32_t code;
    double metres;
  };
  const Case cases[] = {
      {9001, 1.0},          {9002, 0.3048}, {9003, kUsFoot}, {9030, 1852.0},     {9036, 1000.0},
      {9005, 0.3047972654},  // Clarke's foot, from PROJ's database
      {9102, 1.0},           // a degree is no length
      {9101, 1.0},          {0, 1.0},       {123456, 1.0},   {0xFFFFFFFFu, 1.0},
  };
  for (const Case& c : cases) EXPECT_NEAR(utils.getGeoUnitScale(c.code), c.metres, 1e-12) << c.code;
}

TEST(CoordinateSystemUnits, TextOfAnEpsgCode) {
  const auto& utils = QvSpatialReferenceUtils::getInstance();
  struct Case {
    std::wstring code;
    std::wstring text;
  };
  const Case cases[] = {
      {L"26910", L"EPSG:26910"},
      {L"4326", L"EPSG:4326"},
      {L"32633", L"EPSG:32633"},
      {L"", L""},
      {L"abc", L""},
      {L"-5", L""},
      {L"26910 ", L""},
      {L"0", L""},
      {L"99999999", L""},
      {L"6326", L""},   // a datum, not a coordinate system
      {L"32767", L""},  // user-defined
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code.begin(), c.code.end()));
    const QvString text = utils.getKVTHCoordinateSystemCode(c.code);
    EXPECT_EQ(text.str(), c.text);
    if (!c.text.empty()) EXPECT_EQ(utils.isValidCoordinateSystem(text), QV_SUCCESS);
  }
}

TEST(CoordinateSystemUnits, TextKeptForADefinition) {
  const auto& utils = QvSpatialReferenceUtils::getInstance();
  const std::wstring custom = L"+proj=tmerc +lat_0=0 +lon_0=9.123 +k=0.9997 +x_0=700 +units=ft +type=crs";
  struct Case {
    std::wstring definition;
    std::wstring text;
  };
  const Case cases[] = {
      {L"EPSG:26910", L"EPSG:26910"},
      {L"  EPSG:4326\n", L"EPSG:4326"},
      // A compound of two codes that EPSG registers as one system.
      {L"EPSG:2227+6360", L"EPSG:8716"},
      // Systems PROJ does not identify with full confidence stay as they are.
      {L" " + custom + L" ", custom},
      {L"+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs +type=crs",
       L"+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs +type=crs"},
      {L"", L""},
      {L"no system", L""},
      {L"PROJCS[\"broken\"", L""},
  };
  for (const Case& c : cases) {
    const QvString text = utils.identifyCoordinateSystem(c.definition);
    EXPECT_EQ(text.str(), c.text) << std::string(c.definition.begin(), c.definition.end());
    if (!c.text.empty()) EXPECT_TRUE(utils.isSameCoordinateSystem(text.view(), c.definition));
  }
}

TEST(CoordinateSystemUnits, UnitTypeOfASystem) {
  const auto& utils = QvSpatialReferenceUtils::getInstance();
  struct Case {
    std::wstring text;
    QvUnitType type;
  };
  const Case cases[] = {
      {L"EPSG:26910", QV_UNIT_METER},
      {L"EPSG:2227", QV_UNIT_US_SURVEY_FOOT},
      {L"+proj=tmerc +lat_0=0 +lon_0=9 +units=ft", QV_UNIT_FOOT},
      {L"+proj=tmerc +lat_0=0 +lon_0=9 +units=us-ft", QV_UNIT_US_SURVEY_FOOT},
      {L"+proj=utm +zone=32 +units=km", QV_UNIT_KILOMETER},
      {L"+proj=utm +zone=32 +units=cm", QV_UNIT_CENTIMETER},
      {L"+proj=utm +zone=32 +units=yd", QV_UNIT_YARD},
      {L"EPSG:4326", QV_UNIT_METER},  // no linear unit
      {L"nonsense", QV_UNIT_METER},
  };
  for (const Case& c : cases) EXPECT_EQ(utils.getUnitType(c.text), c.type) << std::string(c.text.begin(), c.text.end());
}

// Every thread has its own PROJ context: the answers do not depend on who asks at the same time.
TEST(CoordinateSystemUnits, SeveralThreadsAskAtOnce) {
  const auto& utils = QvSpatialReferenceUtils::getInstance();
  std::vector<int> faults(6, 0);
  std::vector<std::thread> threads;
  for (size_t k = 0; k < faults.size(); ++k) {
    threads.emplace_back([&, k] {
      for (int round = 0; round < 20; ++round) {
        bool projected = false, linear = false;
        double factor = 0;
        if (utils.getCoordinateSystemInfo(L"EPSG:2227", projected, linear, factor) != QV_SUCCESS || !linear ||
            std::fabs(factor - kUsFoot) > 1e-15)
          ++faults[k];
        if (utils.getKVTHCoordinateSystemCode(L"26910").str() != L"EPSG:26910") ++faults[k];
        if (utils.getUnitType(L"EPSG:2227") != QV_UNIT_US_SURVEY_FOOT) ++faults[k];
        if (utils.getGeoUnitScale(9005) == 1.0) ++faults[k];
      }
    });
  }
  for (auto& t : threads) t.join();
  for (size_t k = 0; k < faults.size(); ++k) EXPECT_EQ(faults[k], 0) << "thread " << k;
}

}  // namespace
