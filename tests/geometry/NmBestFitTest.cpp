/*
 * Fits lines and planes to small point sets and checks them, with their centroids and scatter
 * matrices, first against values worked out by hand and then against numpy's SVD. A fitted axis or
 * normal has no defined sign, so the checks take absolute values of components or dot products.
 * The random comparison gathers its fits first and runs one numpy script at the end, so `fits` and
 * `input` must be filled in the same order. The last test goes through the overloads that take
 * point arrays and fill plane and line objects.
 */
#include "geometry/NmBestFit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "NmTestSupport.h"

namespace {

TEST(NmBestFit, CentroidAndScatter) {
  const ZuGePoint3d points[] = {{0, 0, 0}, {2, 0, 0}, {0, 4, 2}, {2, 4, 2}};
  const ZuGePoint3d c = centroidOf(points, 4);
  EXPECT_EQ(c.x, 1);
  EXPECT_EQ(c.y, 2);
  EXPECT_EQ(c.z, 1);
  double s[9];
  scatterMatrix(points, 4, s);
  // The offsets from the centroid are (±1, ±2, ±1) with y and z sharing a sign: yy = 4 * 4 = 16,
  // yz = 4 * 2 = 8, and the x cross terms cancel.
  const double expected[9] = {4, 0, 0, 0, 16, 8, 0, 8, 4};  // sums, not averages
  for (int i = 0; i < 9; ++i) EXPECT_EQ(s[i], expected[i]);
  const NmMatrix m = scatterMatrix(points, 4);
  ASSERT_EQ(m.rows(), 3);
  EXPECT_EQ(m.value(1, 2), 8);
  const ZuGePoint3d none = centroidOf(points, 0);
  EXPECT_EQ(none.x + none.y + none.z, 0);
  ZuGePoint3d origin(7, 7, 7);
  ZuGeVector3d axis(7, 7, 7);
  EXPECT_FALSE(fitLine(points, 0, origin, axis, 1));
  EXPECT_FALSE(fitPlane(nullptr, 3, origin, axis, 1));
  EXPECT_EQ(origin.x, 7);
}

TEST(NmBestFit, PlanesAndLines) {
  ZuGePoint3d square[] = {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  ZuGePoint3d origin;
  ZuGeVector3d normal;
  ASSERT_TRUE(fitPlane(square, 4, origin, normal, 1e-9));
  EXPECT_NEAR(std::fabs(normal.z), 1, 1e-15);
  EXPECT_NEAR(origin.x, 0.5, 1e-15);
  EXPECT_NEAR(origin.y, 0.5, 1e-15);
  EXPECT_NEAR(origin.z, 1, 1e-15);
  // The mean height becomes 1 + 0.01 / 4 = 1.0025, and the best plane still misses each corner by
  // 0.0025, more than the tolerance.
  square[2].z += 0.01;
  EXPECT_FALSE(fitPlane(square, 4, origin, normal, 0.001));
  EXPECT_NEAR(origin.z, 1.0025, 1e-15);  // set even on false

  struct Case {
    std::vector<ZuGePoint3d> points;
    double tol;
    bool line;
  } cases[] = {
      {{{0, 0, 0}, {1, 2, 3}, {2, 4, 6}, {-1, -2, -3}}, 1e-9, true},
      {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 0.3, false},  // a triangle, height 1
      {{{0, 0, 0}, {1, 0, 0}, {0.5, 1e-4, 0}}, 1e-3, true},
      {{{5, 5, 5}}, 1e-12, true},
  };
  // The triangle's best line runs along (1, -1, 0) through (1/3, 1/3, 0) and misses the corner at
  // the origin by 0.47, so 0.3 refuses it.
  for (const Case& c : cases) {
    ZuGePoint3d o;
    ZuGeVector3d u;
    EXPECT_EQ(fitLine(c.points.data(), static_cast<int>(c.points.size()), o, u, c.tol), c.line);
    // The direction must have unit length even when the fit is refused or a single point defines
    // no direction.
    EXPECT_NEAR(u.length(), 1, 1e-12);
  }
}

TEST(NmBestFit, MicrometreLineKeepsItsAxis) {
  // Five collinear points 1 um long along (1, 1, 1): their scatter entries
  // are far below 1e-12, and still reduce to the right axis.
  for (double length : {1e-6, 1e-7, 1e-5}) {
    ZuGePoint3d points[5];
    for (int i = 0; i < 5; ++i) {
      const double t = length * i / 4 / std::sqrt(3.0);
      points[i].set(0.25 + t, -3 + t, 8 + t);
    }
    ZuGePoint3d origin;
    ZuGeVector3d axis;
    ASSERT_TRUE(fitLine(points, 5, origin, axis, 1e-12));
    // The coordinates (near 8) carry rounding of about 1e-15.
    const double k = 1 / std::sqrt(3.0), accuracy = 1e-14 / length;
    // Rounding tilts the axis by about 1e-15 / length, so the allowance grows as the row shrinks:
    // 1e-8 for 1e-6, 1e-7 for 1e-7.
    EXPECT_NEAR(std::fabs(axis.x), k, accuracy);
    EXPECT_NEAR(std::fabs(axis.y), k, accuracy);
    EXPECT_NEAR(std::fabs(axis.z), k, accuracy);
  }
}

TEST(NmBestFit, AxesMatchNumpySvdAtEveryExtent) {
  auto rng = nmtest::seeded(67);
  std::vector<double> input;
  struct Fit {
    ZuGeVector3d line, normal;
  };
  std::vector<Fit> fits;
  for (double extent : {1e-6, 1.0, 1e3}) {
    for (int trial = 0; trial < 60; ++trial) {
      const int count = 5 + trial % 20;
      // A random frame and spreads of 1, 0.3 and 0.05 times the extent.
      ZuGeVector3d a(nmtest::uniform(rng, -1, 1), nmtest::uniform(rng, -1, 1), nmtest::uniform(rng, -1, 1));
      a.normalize();
      ZuGeVector3d b = a.perpVector();
      const ZuGeVector3d c = a.crossProduct(b);
      const ZuGePoint3d centre(nmtest::uniform(rng, -10, 10), nmtest::uniform(rng, -10, 10),
                               nmtest::uniform(rng, -10, 10));
      std::vector<ZuGePoint3d> points;
      for (int i = 0; i < count; ++i)
        points.push_back(centre + a * (extent * nmtest::uniform(rng, -1, 1)) +
                         b * (0.3 * extent * nmtest::uniform(rng, -1, 1)) +
                         c * (0.05 * extent * nmtest::uniform(rng, -1, 1)));
      Fit fit;
      ZuGePoint3d origin;
      // The return values are ignored: a zero tolerance may refuse scattered points, but the
      // outputs are still set.
      fitLine(points.data(), count, origin, fit.line, 0);
      fitPlane(points.data(), count, origin, fit.normal, 0);
      fits.push_back(fit);
      // Each case is its point count followed by 3 * count coordinates, the layout the script
      // steps through with k.
      input.push_back(count);
      for (const ZuGePoint3d& p : points) input.insert(input.end(), {p.x, p.y, p.z});
    }
  }
  const std::vector<double> numpy = nmtest::runNumpy(R"(
data = np.loadtxt(sys.argv[1])
k = 0
while k < len(data):
    n = int(data[k]); p = data[k + 1:k + 1 + 3 * n].reshape(n, 3); k += 1 + 3 * n
    u, s, vt = np.linalg.svd(p - p.mean(axis=0))
    print(" ".join(repr(v) for v in vt[0]), " ".join(repr(v) for v in vt[2]))
)",
                                                     input);
  // Six numbers per case: the first right singular vector is the line, the third, with the least
  // spread, the normal.
  ASSERT_EQ(numpy.size(), 6 * fits.size());
  for (size_t i = 0; i < fits.size(); ++i) {
    const ZuGeVector3d line(numpy[6 * i], numpy[6 * i + 1], numpy[6 * i + 2]);
    const ZuGeVector3d normal(numpy[6 * i + 3], numpy[6 * i + 4], numpy[6 * i + 5]);
    // This allows an angle of about 4.5e-5 radians, with either sign.
    EXPECT_GT(std::fabs(fits[i].line.dotProduct(line)), 1 - 1e-9) << "case " << i;
    EXPECT_GT(std::fabs(fits[i].normal.dotProduct(normal)), 1 - 1e-9) << "case " << i;
  }
}

}  // namespace

#include "geometry/GeBestFit.h"

TEST(NmBestFitArrays, LineAndPlaneHandlesFromPointArrays) {
  GeometryArray<ZuGePoint3d> square;
  for (const ZuGePoint3d& p : {ZuGePoint3d(0, 0, 1), ZuGePoint3d(2, 0, 1), ZuGePoint3d(2, 2, 1), ZuGePoint3d(0, 2, 1)})
    square.append(p);
  ZuGePlane plane;
  ASSERT_TRUE(fitPlane(square, plane, 1e-9));
  EXPECT_NEAR(std::fabs(plane.normal().z), 1.0, 1e-12);
  EXPECT_NEAR(plane.signedDistanceTo(ZuGePoint3d(1, 1, 1)), 0.0, 1e-12);
  const ZuGePoint3d c = centroidOf(square);
  EXPECT_NEAR(c.x, 1.0, 1e-15);
  EXPECT_NEAR(c.z, 1.0, 1e-15);
  square[0].z = 1.01;
  EXPECT_FALSE(fitPlane(square, plane, 0.001));
  GeometryArray<ZuGePoint3d> row;
  for (int i = 0; i < 5; ++i) row.append(ZuGePoint3d(i, 2 * i, 3));
  ZuGeLine3d line;
  ASSERT_TRUE(fitLine(row, line, 1e-9));
  EXPECT_NEAR(std::fabs(line.direction().normal().y), 2 / std::sqrt(5.0), 1e-12);
  // The new point lies 5 / sqrt(5), about 2.24, from the row along (1, 2, 0), so no line comes
  // within 0.1 of all six points.
  row.append(ZuGePoint3d(0, 5, 3));
  EXPECT_FALSE(fitLine(row, line, 0.1));
  double s[9];
  scatterMatrix(square, s);
  // Four x offsets of ±1 give 4; the raised corner changes only the z terms.
  EXPECT_NEAR(s[0], 4.0, 1e-12);
}
