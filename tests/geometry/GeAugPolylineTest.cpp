// Sampled polylines carrying their source curve's derivatives, and their life
// as a curve's cached samples.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "geometry/GeAugPolyline3d.h"
#include "geometry/GeEllipArc3d.h"
#include "geometry/GeLinearEnt3d.h"
#include "geometry/GePointEnt3d.h"
#include "geometry/GeTestSupport.h"

namespace {

// Looks the cached polyline up by its association name, so it only tells whether one is attached
// to the curve, not whether its points are still right.
bool hasSamples(const ZuGeImpCurve3d& c) { return findAssociation(&c, "Curve_SamplePoints") != nullptr; }

}  // namespace

TEST(GeAugPolyline, SamplesCarryTheSourceParametersAndDerivatives) {
  ZuGeImpEllipArc3d ellipse;
  // The curve is (1 + 2 cos t, sin t, 0), which makes the expected values easy to work out by
  // hand; over [0, pi] it is the upper half.
  ellipse.set(ZuGePoint3d(1, 0, 0), ZuGeVector3d(1, 0, 0), ZuGeVector3d(0, 1, 0), 2.0, 1.0);
  const ZuGeImpAugPolyline3d samples(ellipse, 0.0, std::numbers::pi, 1e-3, 2);
  EXPECT_EQ(samples.kind(), geKindAugPolyline);
  EXPECT_TRUE(samples.isKindOf(geKindPolyline));
  // The split further down reads knots 2 and 3 and the derivatives stored there, so too few
  // samples must end the test here.
  ASSERT_GE(samples.numVertices(), 8);
  GeometryArray<ZuGeVector3d> d1(0, 8), d2(0, 8);
  samples.getFirstDerivatives(d1);
  samples.getSecondDerivatives(d2);
  ASSERT_EQ(d1.length(), samples.numVertices());
  ASSERT_EQ(d2.length(), samples.numVertices());
  EXPECT_EQ(samples.knotAt(0), 0.0);
  EXPECT_NEAR(samples.knotAt(samples.numKnots() - 1), std::numbers::pi, 1e-12);
  for (int i = 0; i < samples.numVertices(); ++i) {
    // Knots are the source curve's own parameters, so evaluating the ellipse at knot i must give
    // vertex i, with d[0] the first derivative and d[1] the second.
    const double t = samples.knotAt(i);
    GeometryArray<ZuGeVector3d> d(0, 2);
    const ZuGePoint3d p = ellipse.evalPoint(t, 2, d);
    EXPECT_TRUE(getest::nearRel(samples.vertexAt(i), getest::eig(p), 1e-12)) << i;
    EXPECT_TRUE(getest::nearRel(d1[i], getest::eig(d[0]), 1e-12)) << i;
    EXPECT_TRUE(getest::nearRel(d2[i], getest::eig(d[1]), 1e-12)) << i;
  }
  // Derivatives filled on demand when the sampler gave none.
  const ZuGeImpAugPolyline3d bare(ellipse, 0.0, 1.0, 1e-3, 0);
  GeometryArray<ZuGeVector3d> later(0, 4);
  bare.getFirstDerivatives(later);
  ASSERT_EQ(later.length(), bare.numVertices());
  // The derivative is (-2 sin t, cos t, 0), which at t = 0 gives (0, 1, 0).
  EXPECT_TRUE(getest::nearRel(later[0], {0, 1, 0}, 1e-12));
  const ZuGeImpAugPolyline3d empty;
  // The array still holds the entries from the call above, so an empty polyline has to cut it back
  // to length 0.
  empty.getFirstDerivatives(later);
  EXPECT_EQ(later.length(), 0);

  // Equal vertices with other derivatives are another polyline.
  ZuGeImpAugPolyline3d twin(samples);
  EXPECT_TRUE(twin.isEqualTo(samples, GeometryTolerance));
  ZuGeMatrix3d stretch;
  ZuGeScale3d(2.0).getMatrix(stretch);
  ZuGeImpAugPolyline3d other(bare);
  ZuGeImpAugPolyline3d scaled(bare);
  GeometryArray<ZuGeVector3d> tmp(0, 2);
  // Asking for the derivatives before the stretch makes sure they are stored when the matrix is
  // applied. Moving the vertices back by one half afterwards restores the positions only, so the
  // first derivative stays near (0, 2, 0) where the unscaled polyline has (0, 1, 0).
  scaled.getFirstDerivatives(tmp);
  scaled.transformBy(stretch);
  ZuGeMatrix3d half;
  ZuGeScale3d(0.5).getMatrix(half);
  for (int i = 0; i < scaled.numVertices(); ++i) {
    ZuGePoint3d p = scaled.vertexAt(i);
    scaled.setControlPointAt(i, p.transformBy(half));
  }
  other.getFirstDerivatives(tmp);
  EXPECT_FALSE(scaled.isEqualTo(other, GeometryTolerance));

  // Split: the derivative at the cut is interpolated between its span's two.
  ZuGeImpCurve3d *a = nullptr, *b = nullptr;
  // The cut lies midway between knots 2 and 3, so the first piece has vertices 0, 1 and 2 plus the
  // cut point: four derivatives, the last one at the cut.
  const double s = 0.5 * (samples.knotAt(2) + samples.knotAt(3));
  samples.split(s, a, b);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  GeometryArray<ZuGeVector3d> da(0, 4), db(0, 4);
  static_cast<ZuGeImpAugPolyline3d*>(a)->getFirstDerivatives(da);
  static_cast<ZuGeImpAugPolyline3d*>(b)->getFirstDerivatives(db);
  ASSERT_EQ(da.length(), 4);
  // The cut is at the middle of the span, so both neighbours weigh one half and the expected value
  // is their plain average.
  EXPECT_TRUE(getest::nearRel(da[3], (getest::eig(d1[2]) + getest::eig(d1[3])) / 2, 1e-12));
  EXPECT_TRUE(getest::nearRel(db[0], getest::eig(da[3])));
  EXPECT_EQ(a->kind(true), geKindAugPolyline);
  // The caller owns both pieces that split hands back.
  delete a;
  delete b;
}

TEST(GeAugPolyline, CachedSamplesFollowRotationsAndGoOnOtherChanges) {
  getest::HookGuard guard;
  // Counting starts before any curve exists, and the inner block destroys the curves and arrays
  // before the live count is read, so samples that were never freed would show up as a count above
  // zero.
  guard.counting();
  {
    ZuGeImpEllipArc3d ellipse;
    ellipse.set(ZuGePoint3d(), ZuGeVector3d(1, 0, 0), ZuGeVector3d(0, 1, 0), 2.0, 1.0);
    // The curve keeps ownership of the returned polyline. The pointer stays usable through the
    // rotation but dangles after the scaling below, so nothing may read it from there on.
    ZuGeImpAugPolyline3d* samples = attachSamplePolyline(ellipse, 0.0, 2.0, 1e-3, 1);
    ASSERT_NE(samples, nullptr);
    ASSERT_TRUE(hasSamples(ellipse));
    ZuGeMatrix3d turn;
    ZuGeQuaternion(0.7, ZuGeVector3d(1, 2, 3)).getMatrix(turn);
    ellipse.transformBy(turn);
    ASSERT_TRUE(hasSamples(ellipse));
    GeometryArray<ZuGeVector3d> d1(0, 8);
    samples->getFirstDerivatives(d1);
    for (int i = 0; i < samples->numVertices(); ++i) {
      GeometryArray<ZuGeVector3d> d(0, 1);
      // The rotated ellipse is evaluated at the old knots: a rotation leaves parameters alone,
      // while vertices and derivatives must both have turned with the curve.
      const ZuGePoint3d p = ellipse.evalPoint(samples->knotAt(i), 1, d);
      EXPECT_TRUE(getest::nearRel(samples->vertexAt(i), getest::eig(p), 1e-12)) << i;
      EXPECT_TRUE(getest::nearRel(d1[i], getest::eig(d[0]), 1e-12)) << i;
    }
    ZuGeMatrix3d twice;
    ZuGeScale3d(2.0).getMatrix(twice);
    ellipse.transformBy(twice);
    EXPECT_FALSE(hasSamples(ellipse));  // deleted with the stretch

    ZuGeImpLinearEnt3d line(ZuGePoint3d(), ZuGePoint3d(1, 1, 0), true, true);
    ASSERT_NE(attachSamplePolyline(line, 0.0, 1.0, 1e-3, 0), nullptr);
    line.set(ZuGePoint3d(), ZuGePoint3d(2, 0, 0), true, true);
    EXPECT_FALSE(hasSamples(line));  // stale after a change
    // Samples still attached when the curve goes are freed with it.
    ASSERT_NE(attachSamplePolyline(line, 0.0, 1.0, 1e-3, 2), nullptr);
  }
  EXPECT_EQ(getest::CountingHooks::live.load(), 0);
}
