// The generic bound block of a curve over a range: it holds a dense sampling
// of the curve (box and oriented block), is cached on the curve per range,
// follows the curve's changes, and under failing allocations ends quickly
// with nothing leaked.
#include <gtest/gtest.h>

#include <cmath>

#include "geometry/GeBoundBlock3d.h"
#include "geometry/GeEllipArc3d.h"
#include "geometry/GeLinearEnt3d.h"
#include "geometry/GeOffsetCurve3d.h"
#include "geometry/GeTestSupport.h"

namespace {

constexpr double kTwoPi = 2 * 3.141592653589793;
constexpr const char* kCacheLink = "Curve_IntervalBoundBlock";

int cachedBlocks(const ZuGeImpCurve3d& curve) {
  int n = 0;
  for (GeometryAssociationLink* l = findAssociation(&curve, kCacheLink); l != nullptr;
       l = nextAssociation(&curve, l, kCacheLink))
    ++n;
  return n;
}

// A helix turn: no plane holds it, so every box side is a real extent.
class Helix : public getest::PeriodicTestCurve<Helix> {
 public:
  void evaluate(int, ZuGeCurveEvalRecord& record, const void*) const override {
    const double t = record.param;
    record.setPoint(ZuGePoint3d(2 * std::cos(t), std::sin(t), 0.3 * t));
    record.setDerivative(1, ZuGeVector3d(-2 * std::sin(t), std::cos(t), 0.3));
    record.setDerivative(2, ZuGeVector3d(-2 * std::cos(t), -std::sin(t), 0));
    record.setDerivative(3, ZuGeVector3d(2 * std::sin(t), -std::cos(t), 0));
  }
};

}  // namespace

TEST(GeCurveBoundBlock, BlocksHoldDenseSamplesOfTheRange) {
  const getest::FigureEight eight;
  const Helix helix;
  ZuGeImpEllipArc3d ellipse;
  ellipse.set(ZuGePoint3d(1, 2, 0), xAxis3d, yAxis3d, 2.0, 1.0);
  const ZuGeImpOffsetCurve3d outward(ellipse, zAxis3d, -0.5);
  struct Case {
    const char* name;
    const ZuGeImpCurve3d* curve;
    double lo, hi;
  } cases[] = {
      {"figure eight", &eight, 0.0, kTwoPi},
      {"figure eight, one loop", &eight, 0.2, 2.9},
      {"helix", &helix, 0.0, kTwoPi},
      {"offset ellipse", &outward, 0.0, kTwoPi},
      {"offset ellipse, quarter", &outward, 0.5, 0.5 + kTwoPi / 4},
  };
  for (const Case& c : cases) {
    for (bool oriented : {false, true}) {
      ZuGeImpBoundBlock3d block;
      c.curve->getBoundBlock(block, 3, ZuGeInterval(c.lo, c.hi), oriented);
      ZuGePoint3d mn, mx;
      block.getMinMaxPoints(mn, mx);
      ZuGePoint3d dmn = c.curve->evalPoint(c.lo), dmx = dmn;
      for (int i = 0; i <= 4000; ++i) {
        const ZuGePoint3d p = c.curve->evalPoint(c.lo + (c.hi - c.lo) * i / 4000);
        EXPECT_TRUE(block.contains(p, 1e-12)) << c.name << " " << oriented << " " << i;
        for (int d = 0; d < 3; ++d) {
          dmn[d] = std::min(dmn[d], p[d]);
          dmx[d] = std::max(dmx[d], p[d]);
        }
      }
      if (oriented) continue;
      // Tight as well: the box of a principal-axis block's corners stays
      // within a quarter of the curve's extent on every side.
      const double extent = dmn.distanceTo(dmx);
      for (int d = 0; d < 3; ++d) {
        EXPECT_LT(dmn[d] - mn[d], 0.25 * extent) << c.name << " " << d;
        EXPECT_LT(mx[d] - dmx[d], 0.25 * extent) << c.name << " " << d;
      }
    }
  }
}

TEST(GeCurveBoundBlock, CachedPerRangeAndDroppedWhenTheCurveChanges) {
  ZuGeImpEllipArc3d ellipse;
  ellipse.set(ZuGePoint3d(), xAxis3d, yAxis3d, 2.0, 1.0);
  ZuGeImpOffsetCurve3d offset(ellipse, zAxis3d, 0.25);
  ZuGeImpBoundBlock3d first, again, other;
  offset.getBoundBlock(first, 3, ZuGeInterval(0.0, 1.0), true);
  offset.getBoundBlock(again, 3, ZuGeInterval(0.0, 1.0), true);
  EXPECT_TRUE(first.isEqualTo(again, ZuGeTol(0.0, 0.0)));
  EXPECT_EQ(cachedBlocks(offset), 1);
  offset.getBoundBlock(other, 3, ZuGeInterval(0.0, 2.0), false);
  EXPECT_EQ(cachedBlocks(offset), 2);
  // A change of the base reaches the offset curve, which drops its blocks.
  ellipse.set(ZuGePoint3d(10, 0, 0), xAxis3d, yAxis3d, 2.0, 1.0);
  EXPECT_EQ(cachedBlocks(offset), 0);
  offset.getBoundBlock(first, 3, ZuGeInterval(0.0, 1.0), false);
  EXPECT_TRUE(first.contains(offset.evalPoint(0.5), 1e-12));
  EXPECT_EQ(cachedBlocks(offset), 1);
}

TEST(GeCurveBoundBlock, FailingAllocationsEndQuicklyAndLeakNothing) {
  bool completed = false;
  for (long k = 0; !completed && k < 2000; ++k) {
    getest::HookGuard guard;
    guard.failingAfter(k);
    {
      const getest::FigureEight curve;
      ZuGeImpBoundBlock3d block;
      curve.getBoundBlock(block, 3, ZuGeInterval(0.0, kTwoPi), false);
      // Whatever storage was left, the answer still holds the curve.
      for (int i = 0; i <= 64; ++i) EXPECT_TRUE(block.contains(curve.evalPoint(kTwoPi * i / 64), 1e-9)) << k;
      completed = cachedBlocks(curve) == 1;
    }
    EXPECT_EQ(getest::CountingHooks::live.load(), 0) << k;
  }
  EXPECT_TRUE(completed);
}

TEST(GeCurveBoundBlock, WholeCurvesAndDegenerateOnes) {
  ZuGeImpLinearEnt3d dot(ZuGePoint3d(1, 2, 3), ZuGePoint3d(1, 2, 3), true, true);
  ZuGeImpBoundBlock3d block;
  getCurveBoundBlock(dot, block, 3, true);
  ZuGePoint3d mn, mx;
  block.getMinMaxPoints(mn, mx);
  EXPECT_TRUE(mn.isEqualTo(ZuGePoint3d(1, 2, 3), ZuGeTol(0.0, 0.0)));
  EXPECT_TRUE(mx.isEqualTo(ZuGePoint3d(1, 2, 3), ZuGeTol(0.0, 0.0)));
  // Any other curve: its own block over its own interval.
  const getest::FigureEight eight;
  ZuGeImpBoundBlock3d own;
  eight.getBoundBlock(own, 3, ZuGeInterval(0.0, kTwoPi), false);
  getCurveBoundBlock(eight, block, 3, false);
  EXPECT_TRUE(block.isEqualTo(own, ZuGeTol(0.0, 0.0)));
}
