// Host filter kinds and the factory that turns them into engine filters: the
// engine filter holds exactly the host filter's points (two independent
// containment tests over random points), infinite depth ranges are bounded by
// the limit bounds, spheres and degenerate shapes give no filter, and moving
// a filter moves its points.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "platform/filter/GeometryVolumeFilterFactory.h"
#include "QvBoxFilter.h"
#include "QvConvexFilter.h"
#include "QvPlaneSlabFilter.h"
#include "QvPolygonPrismFilter.h"
#include "QvSphereFilter.h"

namespace {

using namespace Korveth::Nexmora::Data;
using Korveth::Nexmora::Foundation::QvBox;
using Korveth::Nexmora::Foundation::QvRotationMatrix;
using Korveth::Nexmora::Foundation::QvSharedPtr;
using Korveth::Nexmora::Foundation::QvTransform;
using V3 = Korveth::Nexmora::Foundation::QvVector3T<double>;

// The fixed seed makes every run test the same points, so a mismatch can be reproduced. Each
// coordinate is drawn separately from -extent up to extent, which fills a cube around the origin.
std::vector<V3> randomPoints(size_t n, double extent, uint32_t seed = 3) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> u(-extent, extent);
  std::vector<V3> p(n);
  for (V3& v : p) v = {u(random), u(random), u(random)};
  return p;
}

// Builds the rotation matrix from an axis and an angle in radians. The axis may have any length
// except zero, since it is divided by its length first. For the axis (0, 0, 1) the matrix comes
// down to c, -s, s, c in the upper left and 1 in the last place.
QvTransform rotated(double angle, V3 axis, V3 translation) {
  const double len = std::sqrt(axis.lengthSquared());
  const V3 k = axis / len;
  const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
  QvRotationMatrix r;
  r.m[0][0] = t * k.x * k.x + c, r.m[0][1] = t * k.x * k.y - s * k.z, r.m[0][2] = t * k.x * k.z + s * k.y;
  r.m[1][0] = t * k.x * k.y + s * k.z, r.m[1][1] = t * k.y * k.y + c, r.m[1][2] = t * k.y * k.z - s * k.x;
  r.m[2][0] = t * k.x * k.z - s * k.y, r.m[2][1] = t * k.y * k.z + s * k.x, r.m[2][2] = t * k.z * k.z + c;
  return QvTransform(r, translation);
}

// Wider than the cube of ±6 from which the tests draw their points, so cutting an endless shape at
// this box does not change the answer for any of them.
const QvBox kLimit({-10, -10, -10}, {10, 10, 10});

// Drops the factory's return code: a null pointer is how callers see that no filter was made.
QvSharedPtr<GeometryVolumeFilter> convert(const QvSharedPtr<QvSpatialFilter>& host, const QvBox& limit = kLimit) {
  QvSharedPtr<GeometryVolumeFilter> out;
  GeometryVolumeFilterFactory::generateGeoVolFilter(host, limit, GeometryVolumeFilter::Extruded, out);
  return out;
}

// Both filters agree on every point; answers how many were inside.
size_t expectSamePoints(const QvSpatialFilter& a, const QvSpatialFilter& b, const std::vector<V3>& points,
                        const char* label) {
  // Mismatches are counted and checked once after the loop, so a wrong filter gives one labelled
  // failure instead of thousands.
  size_t mismatches = 0, inside = 0;
  for (const V3& p : points) {
    const bool x = a.contains(p);
    mismatches += x != b.contains(p);
    inside += x;
  }
  EXPECT_EQ(mismatches, 0u) << label;
  return inside;
}

TEST(HostFilterFactory, EngineFiltersHoldTheHostFiltersPoints) {
  const auto points = randomPoints(100000, 6.0);
  std::vector<V3> star;
  for (int k = 0; k < 10; ++k) {
    // Ten corners, 36 degrees apart, alternate between radius 4 and 1.5, which makes the outline
    // concave. Corner 0 is (4, 0) shifted to (4.5, -0.5).
    const double r = k % 2 ? 1.5 : 4.0, a = k * M_PI / 5;
    star.push_back(V3(r * std::cos(a), r * std::sin(a), 0.0) + V3(0.5, -0.5, 0.0));
  }
  // The order matters: the triangle count at the end picks the star prism as rows[2].
  struct Row {
    const char* name;
    QvSharedPtr<QvSpatialFilter> host;
    GeometryVolumeFilter::Kind kind;
  } rows[] = {
      {"oriented box",
       QvSharedPtr<QvSpatialFilter>(new QvBoxFilter(rotated(0.6, {1, 2, 3}, {0.5, -1, 0.25}), {2.5, 1.5, 3})),
       GeometryVolumeFilter::Kind::Rectangle},
      {"axis box", QvSharedPtr<QvSpatialFilter>(new QvBoxFilter(V3(-1, -2, -3), V3(3, 1, 2))),
       GeometryVolumeFilter::Kind::Rectangle},
      {"star prism", QvSharedPtr<QvSpatialFilter>(new QvPolygonPrismFilter({0, 0, -1}, {0.2, -0.1, 1}, star, -2, 3.5)),
       GeometryVolumeFilter::Kind::Lasso},
      {"slab", QvSharedPtr<QvSpatialFilter>(new QvPlaneSlabFilter({1, 1, 0}, {1, -2, 0.5}, 0.8)),
       GeometryVolumeFilter::Kind::Plane},
      {"convex",
       QvSharedPtr<QvSpatialFilter>(
           new QvConvexFilter({{{1, 0, 0}, -2}, {{-1, 1, 0}, -3}, {{0, -2, 1}, -4}, {{0, 0, -1}, -1}})),
       GeometryVolumeFilter::Kind::MultiPlane},
  };
  for (const Row& row : rows) {
    const auto engine = convert(row.host);
    ASSERT_TRUE(engine) << row.name;
    EXPECT_EQ(engine->getKind(), row.kind) << row.name;
    const size_t inside = expectSamePoints(*row.host, *engine, points, row.name);
    // Two filters that both refuse or both accept everything would agree on every point. These
    // bounds rule that out: at least one percent of the points must be inside, and at least one
    // outside.
    EXPECT_GT(inside, 1000u) << row.name;
    EXPECT_LT(inside, points.size()) << row.name;
  }
  // The star is ear-clipped into its eight triangles.
  const auto lasso = convert(rows[2].host);
  // A simple polygon with n corners splits into n - 2 triangles, so ten corners give eight
  // volumes.
  EXPECT_EQ(lasso->getVolumes().size(), 8u);
}

TEST(HostFilterFactory, UnboundedDepthIsBoundedByTheLimitBox) {
  const std::vector<V3> square{{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  const double inf = std::numeric_limits<double>::infinity();
  QvSharedPtr<QvSpatialFilter> host(new QvPolygonPrismFilter({0, 0, 0}, {0, 0, 1}, square, -inf, inf));
  // The depth runs along z, and the limits there, -2 and 3, differ in size so that swapped or
  // mirrored ends would show. The points below lie 0.1 to either side of each end.
  const QvBox limit({-5, -5, -2}, {5, 5, 3});
  const auto engine = convert(host, limit);
  ASSERT_TRUE(engine);
  EXPECT_TRUE(engine->contains({0.5, 0.5, 2.9}));
  EXPECT_TRUE(engine->contains({0.5, 0.5, -1.9}));
  EXPECT_FALSE(engine->contains({0.5, 0.5, 3.1}));
  EXPECT_FALSE(engine->contains({0.5, 0.5, -2.1}));
  // The host filter keeps its infinite range; just the engine filter is bounded.
  EXPECT_TRUE(host->contains({0.5, 0.5, 100}));
  // Without limit bounds an unbounded prism gives no filter.
  EXPECT_FALSE(convert(host, QvBox()));
}

TEST(HostFilterFactory, SpheresAndDegenerateShapesGiveNoFilter) {
  const std::vector<V3> line{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  // The edges (0,0)-(2,2) and (2,0)-(0,2) cross at (1,1). The two halves wind in opposite
  // directions, so the signed area is zero although the corners are not in one line.
  const std::vector<V3> crossing{{0, 0, 0}, {2, 2, 0}, {2, 0, 0}, {0, 2, 0}};
  QvSharedPtr<QvSpatialFilter> cases[] = {
      QvSharedPtr<QvSpatialFilter>(new QvSphereFilter({0, 0, 0}, 2)),
      QvSharedPtr<QvSpatialFilter>(new QvBoxFilter(V3(0, 0, 0), V3(1, 1, 0))),
      QvSharedPtr<QvSpatialFilter>(new QvPolygonPrismFilter({0, 0, 0}, {0, 0, 1}, line, 0, 1)),
      QvSharedPtr<QvSpatialFilter>(new QvPolygonPrismFilter({0, 0, 0}, {0, 0, 1}, crossing, 0, 1)),
      QvSharedPtr<QvSpatialFilter>(new QvPolygonPrismFilter({0, 0, 0}, {0, 0, 1}, line, 2, 1)),
      QvSharedPtr<QvSpatialFilter>(new QvConvexFilter({{{0, 0, 0}, -1}})),
      QvSharedPtr<QvSpatialFilter>(),
  };
  for (const auto& host : cases) {
    // Starts out null for each case, so a filter from one case cannot be taken for the result of
    // the next.
    QvSharedPtr<GeometryVolumeFilter> out;
    // Every refusal gives the same code, the null host in the last row included.
    EXPECT_EQ(GeometryVolumeFilterFactory::generateGeoVolFilter(host, kLimit, GeometryVolumeFilter::Extruded, out),
              101);
    EXPECT_FALSE(out);
  }
}

TEST(HostFilterFactory, MovedFiltersHoldTheMovedPoints) {
  // Carries the sample cube about 112 units away, far beyond its own size, so a bounded filter
  // that stayed in place would miss the moved points.
  const QvTransform move = rotated(1.1, {0.3, -1, 0.5}, {100, -50, 7});
  const auto points = randomPoints(20000, 6.0, 9);
  std::vector<V3> triangle{{-3, -2, 0}, {3, -1, 0}, {0, 3, 0}};
  QvSharedPtr<QvSpatialFilter> hosts[] = {
      QvSharedPtr<QvSpatialFilter>(new QvBoxFilter(rotated(0.3, {0, 0, 1}, {0, 0, 0}), {2, 3, 1})),
      QvSharedPtr<QvSpatialFilter>(new QvSphereFilter({1, 0, 0}, 2.5)),
      QvSharedPtr<QvSpatialFilter>(new QvPolygonPrismFilter({0, 0, 0}, {0, 0, 1}, triangle, -1, 2)),
      QvSharedPtr<QvSpatialFilter>(new QvPlaneSlabFilter({0, 0, 1}, {0, 1, 1}, 0.5)),
      QvSharedPtr<QvSpatialFilter>(new QvConvexFilter({{{1, 0, 0}, -2}, {{-1, 0, 0}, -2}, {{0, 0, 1}, -1}})),
  };
  for (const auto& host : hosts) {
    // The clone is moved while the host stays, so both can be asked about the same point before
    // and after the move.
    const auto moved = host->clone();
    moved->transformBy(move);
    size_t mismatches = 0, inside = 0;
    for (const V3& p : points) {
      mismatches += host->contains(p) != moved->contains(move * p);
      inside += host->contains(p);
    }
    EXPECT_EQ(mismatches, 0u);
    // A filter that held none of the points would pass the comparison without testing anything.
    EXPECT_GT(inside, 0u);
    // The engine filter moves the same way.
    if (const auto engine = convert(host)) {
      // The sphere has no engine filter and does not get here; its host filter alone is checked.
      const auto engineMoved = engine->clone();
      engineMoved->transformBy(move);
      mismatches = 0;
      for (const V3& p : points) mismatches += engine->contains(p) != engineMoved->contains(move * p);
      EXPECT_EQ(mismatches, 0u);
    }
  }
}

TEST(HostFilterFactory, MultiPlaneFilterWritesAMultiPlaneSelection) {
  MultiPlaneFilter f;
  // A point is inside where a*x + b*y + c*z + d is not positive for each plane. This one means z
  // <= 2 and the next x >= 0: z = 1.5 gives 3 - 4 = -1, inside, and z = 2.5 gives 1, outside.
  f.AddPlane(ZuGePlane(0, 0, 2, -4));
  f.AddPlane(ZuGePlane(-3, 0, 0, 0));
  EXPECT_TRUE(f.contains({1, 0, 1.5}));
  EXPECT_FALSE(f.contains({1, 0, 2.5}));
  EXPECT_FALSE(f.contains({-1, 0, 0}));
  CqvpGeometryVolumeFilter element;
  f.onSave(&element);
  ASSERT_NE(element.MultiPlaneSelection, nullptr);
  ASSERT_NE(element.MultiPlaneSelection->PlaneList, nullptr);
  const auto& planes = element.MultiPlaneSelection->PlaneList->Plane;
  ASSERT_EQ(planes.size(), 2u);
  // Planes are saved with unit normals, and D is scaled along with them: (0, 0, 2, -4) becomes (0,
  // 0, 1, -2). With D left at -4 the plane would move from z = 2 to z = 4.
  EXPECT_DOUBLE_EQ(planes[0]->Z, 1.0);
  EXPECT_DOUBLE_EQ(planes[0]->D, -2.0);
  EXPECT_DOUBLE_EQ(planes[1]->X, -1.0);
  // Index counts from zero in the order the planes were added.
  EXPECT_EQ(planes[1]->Index, 1);
  EXPECT_NE(element.MultiPlaneSelection->CommonProperties, nullptr);
  EXPECT_NE(element.MultiPlaneSelection->GeometryVolumeType, nullptr);
}

TEST(HostFilterFactory, IntersectPlanesGivesPrismCornersOrNonFinitePoints) {
  // The unit prism over (0,0), (1,0), (0,1) between z = 0 and z = 1.
  tyTriangleSelectionVolume v;
  // Bottom and top come first, then the three sides, with normals pointing outward. The expected
  // corners follow this order: 0 to 2 on the bottom, and corner k + 3 above corner k.
  v.planes = {ZuGePlane(0, 0, -1, 0), ZuGePlane(0, 0, 1, -1), ZuGePlane(-1, 0, 0, 0), ZuGePlane(0, -1, 0, 0),
              ZuGePlane(1, 1, 0, -1)};
  v.computeCornersFromPlanes();
  const V3 expected[6] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
  for (int k = 0; k < 6; ++k) {
    EXPECT_NEAR(v.corners[k].x, expected[k].x, 1e-12) << k;
    EXPECT_NEAR(v.corners[k].y, expected[k].y, 1e-12) << k;
    EXPECT_NEAR(v.corners[k].z, expected[k].z, 1e-12) << k;
  }
  EXPECT_TRUE(v.contains({0.2, 0.2, 0.5}));
  // Within the prism's range on each axis, but 0.6 + 0.6 - 1 = 0.2 is positive, so the slanted
  // side alone shuts it out.
  EXPECT_FALSE(v.contains({0.6, 0.6, 0.5}));
  // The planes x = 0 and x = 1 are parallel, so the three share no point. The result says so
  // through non-finite coordinates, which a caller has to test for before using it.
  const V3 none = intersectPlanes(ZuGePlane(1, 0, 0, 0), ZuGePlane(1, 0, 0, -1), ZuGePlane(0, 1, 0, 0));
  EXPECT_FALSE(isFinitePoint(none));
}

}  // namespace
