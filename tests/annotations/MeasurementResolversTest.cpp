// Endpoint resolvers, their renderers and the advanced corner resolve: the
// pair classification, closed-form cases, a seeded table of pairs against
// numpy (closed forms, a step-by-step transcription of the rim searches and
// dense sampling of rim pairs), the bounded searches on degenerate rims, and
// the renderer factory's choice of resolver and axis.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "annotations/MeasurementResolvers.h"
#include "geometry/GeEllipArc3d.h"
#include "support/TestData.h"

using namespace Korveth::Nexmora::Data;
using Korveth::Nexmora::Foundation::QvCylinder;
using Korveth::Nexmora::Foundation::QvRotationMatrix;
using Korveth::Nexmora::Foundation::QvVector3T;
using V = QvVector3T<double>;

namespace {

constexpr uint32_t kCentre = QvCylinderEndpoint::CenterMode;
constexpr uint32_t kOuter = QvCylinderEndpoint::OuterMode;

double dist(const V& a, const V& b) { return (a - b).length(); }

::testing::AssertionResult near(const V& got, const V& want, double tol = 1e-12) {
  if (dist(got, want) <= tol * (1.0 + want.length())) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << got.x << ", " << got.y << ", " << got.z << ") vs (" << want.x << ", "
                                       << want.y << ", " << want.z << ")";
}

// An endpoint of a class the resolvers do not know.
class ForeignEndpoint : public QvEndpoint {
 public:
  void setPosition(const V& p) override { p_ = p; }
  V& getPosition() override { return p_; }
  const V& getPosition() const override { return p_; }
  std::unique_ptr<QvEndpoint> clone() const override { return std::make_unique<ForeignEndpoint>(*this); }

 private:
  V p_{};
};

// The distance from q to the rim of c: the closed form by the plane of the rim.
double rimDistance(const QvCylinder& c, const V& q) {
  const V n = c.getAxisOfSymmetry().normalized();
  const V d = q - c.getOrigin();
  const double h = d.dot(n);
  const double radial = (d - n * h).length();
  return std::sqrt(h * h + (radial - c.getRadius()) * (radial - c.getRadius()));
}

// A fresh snap resolver of each kind.
std::unique_ptr<EndpointSnapResolver> snapResolver(int mode, const V& axis) {
  if (mode == 0) return std::make_unique<EndpointAutoResolver>(axis);
  if (mode == 1) return std::make_unique<EndpointAxisResolver>(axis);
  return std::make_unique<EndpointPlaneResolver>(axis);
}

}  // namespace

TEST(EndpointPairKind, ClassifiesByClassAndSnapMode) {
  const QvCylinder cyl({0, 0, 0}, {0, 0, 1}, 1);
  QvCoordinateEndpoint point;
  QvCylinderEndpoint centre(cyl, kCentre, {}), outer(cyl, kOuter, {}), badMode(cyl, 7, {});
  DesktopCylinderEndpoint desktopCentre(cyl, kCentre, {}), desktopOuter(cyl, kOuter, {});
  ForeignEndpoint foreign;
  const struct {
    const QvEndpoint *a, *b;
    int kind;
  } cases[] = {
      {&point, &point, 1},        {&point, &centre, 1},        {&desktopCentre, &point, 1},
      {&point, &outer, 2},        {&centre, &desktopOuter, 2}, {&outer, &point, 3},
      {&desktopOuter, &centre, 3}, {&outer, &desktopOuter, 4}, {&foreign, &point, 0},
      {&outer, &foreign, 0},      {&badMode, &point, 0},       {&outer, &badMode, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(classifyEndpointPair(*c.a, *c.b), c.kind) << (&c - cases);
}

TEST(EndpointResolvers, CentreModeCylindersResolveToTheirOrigin) {
  const QvCylinder ca({1, 2, 3}, {0, 1, 1}, 2.0), cb({-4, 0, 7}, {1, 0, 0}, 0.5);
  const V n = V{0.3, -0.2, 0.9}.normalized();
  std::vector<std::unique_ptr<EndpointResolver>> resolvers;
  resolvers.push_back(std::make_unique<EndpointSimpleResolver>());
  for (int mode = 0; mode < 3; ++mode) resolvers.push_back(snapResolver(mode, n));
  for (auto& r : resolvers) {
    QvCylinderEndpoint a(ca, kCentre, {9, 9, 9});
    DesktopCylinderEndpoint b(cb, kCentre, {-9, 5, 1});
    r->resolve(a, b);
    EXPECT_EQ(a.getPosition(), ca.getOrigin());
    EXPECT_EQ(b.getPosition(), cb.getOrigin());
    // A plain point keeps its position beside a centre-mode cylinder.
    QvCoordinateEndpoint p({4, 5, 6});
    QvCylinderEndpoint c(ca, kCentre, {0, 0, 0});
    r->resolve(p, c);
    EXPECT_EQ(p.getPosition(), (V{4, 5, 6}));
    EXPECT_EQ(c.getPosition(), ca.getOrigin());
  }
}

TEST(EndpointResolvers, SnappedModesOnPlainPoints) {
  const V n{0, 0, 1};
  const struct {
    V b;
    int mode;  // 0 auto, 1 axis, 2 plane
    V stored;
    double distance;
  } cases[] = {
      {{3, 4, 12}, 2, {3, 4, 0}, 5.0},  {{3, 4, 12}, 1, {0, 0, 12}, 12.0}, {{3, 4, 12}, 0, {0, 0, 12}, 12.0},
      // A tie (25 against 25) takes the axis result.
      {{3, 4, 5}, 0, {0, 0, 5}, 5.0},
      // The plane result when it is the longer one.
      {{3, 4, 1}, 0, {3, 4, 0}, 5.0},
  };
  for (const auto& c : cases) {
    auto r = snapResolver(c.mode, n);
    QvCoordinateEndpoint a({0, 0, 0}), b(c.b);
    r->resolve(a, b);
    EXPECT_TRUE(near(r->getStoredPoint(), c.stored)) << c.mode;
    EXPECT_DOUBLE_EQ(r->distance(a, b), c.distance) << c.mode;
    EXPECT_EQ(a.getPosition(), (V{0, 0, 0}));
    EXPECT_EQ(b.getPosition(), c.b);
    // The snapped distance does not look at b: it is |a - stored point|.
    QvCoordinateEndpoint elsewhere({100, 100, 100});
    EXPECT_DOUBLE_EQ(r->distance(a, elsewhere), c.distance);
    r->setStoredPoint({0, 3, 4});
    EXPECT_DOUBLE_EQ(r->distance(a, b), 5.0);
  }
}

TEST(EndpointResolvers, PairsOfAnotherKindAreLeftAlone) {
  const QvCylinder cyl({5, 0, 0}, {0, 0, 1}, 1);
  for (int mode = -1; mode < 3; ++mode) {
    ForeignEndpoint foreign;
    foreign.setPosition({1, 2, 3});
    QvCylinderEndpoint outer(cyl, kOuter, {7, 7, 7});
    QvCylinderEndpoint badMode(cyl, 9, {8, 8, 8});
    std::unique_ptr<EndpointResolver> r;
    if (mode < 0) {
      r = std::make_unique<EndpointSimpleResolver>();
    } else {
      auto s = snapResolver(mode, {0, 0, 1});
      s->setStoredPoint({4, 4, 4});
      r = std::move(s);
    }
    r->resolve(foreign, outer);
    r->resolve(badMode, outer);
    EXPECT_EQ(foreign.getPosition(), (V{1, 2, 3}));
    EXPECT_EQ(outer.getPosition(), (V{7, 7, 7}));
    EXPECT_EQ(badMode.getPosition(), (V{8, 8, 8}));
    if (auto* s = dynamic_cast<EndpointSnapResolver*>(r.get())) EXPECT_EQ(s->getStoredPoint(), (V{4, 4, 4}));
  }
}

TEST(EndpointSimpleResolver, OuterRimsMoveToTheirNearestPoints) {
  // One outer endpoint: the rim point nearest the other endpoint, whichever
  // side it is on; the cylinder's axis need not be a unit vector.
  const QvCylinder cyl({1, 1, 1}, {0, 0, 3}, 2.0);
  const V points[] = {{5, 1, 1}, {1, -3, 4}, {-2, 5, -6}, {1.5, 1.2, 1.0}};
  for (const V& q : points) {
    const V radial = V{q.x - 1, q.y - 1, 0}.normalized();
    const V expected = V{1, 1, 1} + radial * 2.0;
    EndpointSimpleResolver r;
    QvCoordinateEndpoint p(q);
    QvCylinderEndpoint c(cyl, kOuter, {0, 0, 0});
    r.resolve(p, c);
    EXPECT_TRUE(near(c.getPosition(), expected));
    EXPECT_EQ(p.getPosition(), q);
    QvCylinderEndpoint c2(cyl, kOuter, {0, 0, 0});
    QvCylinderEndpoint centre(QvCylinder(q, {1, 0, 0}, 0.3), kCentre, {0, 0, 0});
    r.resolve(c2, centre);
    EXPECT_TRUE(near(c2.getPosition(), expected));
    EXPECT_NEAR(r.distance(c2, centre), rimDistance(cyl, q), 1e-12);
  }
  // Two coaxial rims, one above the other (every pair of facing points is
  // closest): sqrt(h^2 + (r1 - r2)^2).
  EndpointSimpleResolver r;
  QvCylinderEndpoint a(QvCylinder({0, 0, 0}, {0, 0, 1}, 1.0), kOuter, {});
  QvCylinderEndpoint b(QvCylinder({0, 0, 3}, {0, 0, -1}, 5.0), kOuter, {});
  r.resolve(a, b);
  EXPECT_NEAR(r.distance(a, b), 5.0, 1e-9);
  EXPECT_NEAR(dist(a.getPosition(), {0, 0, 0}), 1.0, 1e-12);
  EXPECT_NEAR(dist(b.getPosition(), {0, 0, 3}), 5.0, 1e-12);
}

namespace {

struct PairRow {
  int kind[2];  // 0 point, 1 centre, 2 outer
  V position[2];
  QvCylinder cylinder[2];
  V axis;
};

std::unique_ptr<QvEndpoint> makeEndpoint(const PairRow& row, int i) {
  if (row.kind[i] == 0) return std::make_unique<QvCoordinateEndpoint>(row.position[i]);
  return std::make_unique<DesktopCylinderEndpoint>(row.cylinder[i], row.kind[i] == 1 ? kCentre : kOuter,
                                                   row.position[i]);
}

// Seeded pairs of every kind, with rims in general position and some whose
// axes are parallel to each other or to the snap axis (the searches' special
// cases).
std::vector<PairRow> seededRows() {
  std::mt19937_64 rng(18);
  std::uniform_real_distribution<double> coord(-5, 5), radius(0.2, 3.0), gauss(-1, 1);
  auto unitVec = [&] {
    for (;;) {
      const V v{gauss(rng), gauss(rng), gauss(rng)};
      if (v.length() > 0.2 && v.length() < 1.0) return v.normalized();
    }
  };
  auto vec = [&] { return V{coord(rng), coord(rng), coord(rng)}; };
  std::vector<PairRow> rows;
  for (int i = 0; i < 240; ++i) {
    PairRow row{};
    row.axis = unitVec();
    for (int k = 0; k < 2; ++k) {
      row.kind[k] = static_cast<int>(rng() % 3);
      row.position[k] = vec();
      row.cylinder[k] = QvCylinder(vec(), unitVec() * (0.5 + radius(rng)), radius(rng));
    }
    if (i % 4 == 0) row.kind[0] = row.kind[1] = 2;
    // Rims in parallel planes, and rims normal to the snap axis.
    if (i % 8 == 1) row.cylinder[1].setAxisOfSymmetry(row.cylinder[0].getAxisOfSymmetry() * -2.0);
    if (i % 8 == 2) {
      row.cylinder[0].setAxisOfSymmetry(row.axis);
      row.cylinder[1].setAxisOfSymmetry(row.axis * 3.0);
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

TEST(EndpointResolvers, SeededPairsMatchNumpy) {
  const std::vector<PairRow> rows = seededRows();
  qvtest::ScratchDir dir;
  const std::string in = (dir / "pairs.txt").string(), out = (dir / "resolved.txt").string();
  {
    std::ofstream f(in);
    f.precision(17);
    for (const PairRow& row : rows) {
      for (int k = 0; k < 2; ++k) {
        const QvCylinder& c = row.cylinder[k];
        f << row.kind[k] << ' ' << row.position[k].x << ' ' << row.position[k].y << ' ' << row.position[k].z << ' '
          << c.getOrigin().x << ' ' << c.getOrigin().y << ' ' << c.getOrigin().z << ' ' << c.getAxisOfSymmetry().x
          << ' ' << c.getAxisOfSymmetry().y << ' ' << c.getAxisOfSymmetry().z << ' ' << c.getRadius() << ' ';
        // Where the rim starts: its nearest point to points on the axis.
        const ZuGeCircArc3d rim(ZuGePoint3d(c.getOrigin().x, c.getOrigin().y, c.getOrigin().z),
                                ZuGeVector3d(c.getAxisOfSymmetry().x, c.getAxisOfSymmetry().y, c.getAxisOfSymmetry().z),
                                c.getRadius());
        const ZuGeVector3d u = (rim.evalPoint(0.0) - rim.center()).normal();
        f << u.x << ' ' << u.y << ' ' << u.z << ' ';
      }
      f << row.axis.x << ' ' << row.axis.y << ' ' << row.axis.z << '\n';
    }
  }
  const std::string script = std::string(QV_SOURCE_DIR) + "/tests/annotations/data/resolver_reference.py";
  const qvtest::CommandResult run = qvtest::runCommand(qvtest::python() + " " + script + " resolve " + in + " " + out);
  ASSERT_EQ(run.status, 0) << run.output;
  std::ifstream f(out);
  for (size_t i = 0; i < rows.size(); ++i) {
    const PairRow& row = rows[i];
    for (int mode = 0; mode < 4; ++mode) {  // simple, plane, axis, auto
      double v[10];
      for (double& x : v) ASSERT_TRUE(f >> x);
      const V wantA{v[0], v[1], v[2]}, wantB{v[3], v[4], v[5]}, wantP{v[6], v[7], v[8]};
      std::unique_ptr<QvEndpoint> a = makeEndpoint(row, 0), b = makeEndpoint(row, 1);
      std::unique_ptr<EndpointResolver> r;
      if (mode == 0)
        r = std::make_unique<EndpointSimpleResolver>();
      else
        r = snapResolver(mode == 1 ? 2 : mode == 2 ? 1 : 0, row.axis);
      r->resolve(*a, *b);
      const double d = r->distance(*a, *b);
      const std::string what = "row " + std::to_string(i) + " mode " + std::to_string(mode);
      if (mode == 0 && row.kind[0] == 2 && row.kind[1] == 2) {
        // Two rims under the simple resolver: the closest pair, by its
        // distance against dense sampling, both points on their rims.
        EXPECT_NEAR(d, v[9], 1e-6) << what;
        EXPECT_NEAR(rimDistance(row.cylinder[0], a->getPosition()), 0.0, 1e-9) << what;
        EXPECT_NEAR(rimDistance(row.cylinder[1], b->getPosition()), 0.0, 1e-9) << what;
        continue;
      }
      EXPECT_TRUE(near(a->getPosition(), wantA, 1e-9)) << what;
      EXPECT_TRUE(near(b->getPosition(), wantB, 1e-9)) << what;
      if (auto* s = dynamic_cast<EndpointSnapResolver*>(r.get()))
        EXPECT_TRUE(near(s->getStoredPoint(), wantP, 1e-9)) << what;
      EXPECT_NEAR(d, v[9], 1e-9 * (1 + v[9])) << what;
      // Outer endpoints end on their rims in every mode.
      for (int k = 0; k < 2; ++k)
        if (row.kind[k] == 2)
          EXPECT_NEAR(rimDistance(row.cylinder[k], (k == 0 ? a : b)->getPosition()), 0.0, 1e-9) << what;
    }
  }
}

TEST(ResolverSearch, TwoRimSearchNeedsBothRims) {
  // Rims normal to the snap axis in axis mode: the first step (on B alone)
  // keeps the segment's length. The endpoints still end one on each rim.
  const QvCylinder a({0, 0, 0}, {0, 0, 1}, 1.0), b({3, 0, 5}, {0, 0, 1}, 1.0);
  for (int mode = 0; mode < 3; ++mode) {
    auto r = snapResolver(mode, {0, 0, 1});
    QvCylinderEndpoint ea(a, kOuter, {}), eb(b, kOuter, {});
    r->resolve(ea, eb);
    EXPECT_NEAR(rimDistance(a, ea.getPosition()), 0.0, 1e-9) << mode;
    EXPECT_NEAR(rimDistance(b, eb.getPosition()), 0.0, 1e-9) << mode;
    // Axis: the height difference; plane and auto: the gap between the rims
    // seen from above (1) against the height (5), auto taking the longer.
    EXPECT_NEAR(r->distance(ea, eb), mode == 2 ? 1.0 : 5.0, 1e-6) << mode;
  }
}

TEST(ResolverSearch, DegenerateRimsEndTheSearches) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const QvCylinder good({3, 0, 0}, {0, 0, 1}, 1.0);
  // A rim of no finite radius: lengths are NaN and never compare equal, so
  // the two-rim search runs to its bound in both modes.
  const QvCylinder broken({0, 0, 0}, {0, 0, 1}, nan);
  for (bool plane : {true, false}) {
    EXPECT_EQ(ResolverSearch::searchTwoRims(broken, good, {0, 0, 1}, plane).steps, ResolverSearch::kTwoRimMaxSteps);
    EXPECT_EQ(ResolverSearch::searchTwoRims(good, broken, {0, 0, 1}, plane).steps, ResolverSearch::kTwoRimMaxSteps);
    // The search from a point stops on the first step that does not shorten.
    EXPECT_EQ(ResolverSearch::searchRimFromPoint({5, 1, 2}, broken, {0, 0, 1}, plane).steps, 1u);
  }
  // Rims of radius 0 or with a zero axis end quickly without a NaN.
  const QvCylinder point({0, 0, 0}, {0, 0, 1}, 0.0), noAxis({0, 0, 0}, {0, 0, 0}, 1.0);
  for (const QvCylinder& c : {point, noAxis})
    for (bool plane : {true, false}) {
      const ResolverSearch::Segment s = ResolverSearch::searchTwoRims(c, good, {0, 0, 1}, plane);
      EXPECT_LT(s.steps, 100u);
      EXPECT_TRUE(std::isfinite(s.start.x + s.start.y + s.start.z + s.end.x + s.end.y + s.end.z));
    }
}

TEST(AdvancedMeasurementResolver, CornerOfTwoSurfaces) {
  AdvancedMeasurementResolver r;
  const double oneDegree = std::acos(-1.0) / 180.0;
  const struct {
    const char* name;
    V pA, nA, pB, nB, p1, p2, p3;
  } cases[] = {
      {"equal normals: midpoint", {1, 2, 3}, {0, 0, 1}, {5, 0, -1}, {0, 0, 1}, {1, 2, 3}, {5, 0, -1}, {3, 1, 1}},
      {"opposite normals", {0, 0, 0}, {1, 0, 0}, {2, 2, 2}, {-1, 0, 0}, {0, 0, 0}, {2, 2, 2}, {1, 1, 1}},
      {"half a degree apart",
       {0, 0, 0},
       {0, 0, 1},
       {2, 0, 0},
       {std::sin(0.5 * oneDegree), 0, std::cos(0.5 * oneDegree)},
       {0, 0, 0},
       {2, 0, 0},
       {1, 0, 0}},
      {"a zero normal", {0, 0, 0}, {0, 0, 0}, {2, 4, 6}, {0, 1, 0}, {0, 0, 0}, {2, 4, 6}, {1, 2, 3}},
      {"right angle", {1, 0, 0}, {0, 0, 1}, {2, 0, 1}, {1, 0, 0}, {1, 0, 0}, {2, 0, 1}, {2, 0, 0}},
  };
  for (const auto& c : cases) {
    V p1{9, 9, 9}, p2{9, 9, 9}, p3{9, 9, 9};
    r.resolve(c.pA, c.nA, c.pB, c.nB, p1, p2, p3);
    EXPECT_TRUE(near(p1, c.p1)) << c.name;
    EXPECT_TRUE(near(p2, c.p2)) << c.name;
    EXPECT_TRUE(near(p3, c.p3)) << c.name;
  }
  // Two degrees apart are no longer parallel: the corner is where the
  // surfaces meet, not the midpoint.
  V p1, p2, p3;
  r.resolve({0, 0, 0}, {0, 0, 1}, {2, 0, 0}, {std::sin(2 * oneDegree), 0, std::cos(2 * oneDegree)}, p1, p2, p3);
  EXPECT_TRUE(near(p3, {2, 0, 0}));
}

TEST(AdvancedMeasurementResolver, CornerLiesOnBothSurfacesInTheCrossSection) {
  // Random non-parallel surfaces: point 3 is on surface B, in the cross
  // section through pA (normal to the common line d) and on surface A's
  // trace there; point 2 is pB moved along d into that cross section.
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(-1, 1);
  AdvancedMeasurementResolver r;
  for (int i = 0; i < 200; ++i) {
    const V pA{3 * u(rng), 3 * u(rng), 3 * u(rng)}, pB{3 * u(rng), 3 * u(rng), 3 * u(rng)};
    const V nA = V{u(rng), u(rng), u(rng)}.normalized(), nB = V{u(rng), u(rng), u(rng)}.normalized();
    if (nA.cross(nB).length() < 0.1) continue;
    const V d = nA.cross(nB).normalized();
    V p1, p2, p3;
    r.resolve(pA, nA, pB, nB, p1, p2, p3);
    EXPECT_EQ(p1, pA);
    EXPECT_NEAR((p3 - pB).dot(nB), 0.0, 1e-9) << i;
    EXPECT_NEAR((p3 - pA).dot(nA), 0.0, 1e-9) << i;
    EXPECT_NEAR((p3 - pA).dot(d), 0.0, 1e-9) << i;
    EXPECT_NEAR((p2 - pA).dot(d), 0.0, 1e-9) << i;
    EXPECT_NEAR((p2 - pB).cross(d).length(), 0.0, 1e-9) << i;
  }
}

TEST(MeasurementRenderers, FactoryPicksResolverAndAxis) {
  // A frame whose columns are distinct unit axes.
  const QvRotationMatrix rot = QvRotationMatrix::createFromVectors({0, 1, 0}, {0, 0, 1}, {1, 0, 0});
  const SnapFrameFixed frame(rot);
  const struct {
    uint32_t mode, axis;
    const char* kind;  // "auto", "axis", "plane" or "" (null)
    V resolverAxis;
  } cases[] = {
      {0, 0, "auto", {0, 1, 0}},  {1, 1, "axis", {0, 0, 1}},  {2, 2, "plane", {1, 0, 0}},
      {1, 0, "axis", {0, 1, 0}},  {3, 0, "", {}},             {0xFFFFFFFFu, 1, "", {}},
      // An axis index outside 0-2 snaps to the frame's Z column and is kept.
      {2, 3, "plane", {1, 0, 0}}, {0, 0xFFFFFFFFu, "auto", {1, 0, 0}},
  };
  for (const auto& c : cases) {
    std::unique_ptr<MeasurementResolverRenderer> r = makeResolverRenderer(&frame, c.mode, c.axis);
    const std::string kind = c.kind;
    if (kind.empty()) {
      EXPECT_EQ(r, nullptr) << c.mode;
      continue;
    }
    auto* snap = dynamic_cast<MeasurementSnapResolverRenderer*>(r.get());
    ASSERT_NE(snap, nullptr) << c.mode;
    EXPECT_EQ(snap->getFrame(), &frame);
    EXPECT_EQ(snap->getAxisIndex(), c.axis);
    EXPECT_EQ(&snap->getResolver(), &snap->getSnapResolver());
    EXPECT_EQ(snap->getSnapResolver().getAxis(), c.resolverAxis) << c.mode << " " << c.axis;
    EXPECT_EQ(snap->getSnapResolver().getStoredPoint(), (V{0, 0, 0}));
    const EndpointResolver& er = snap->getResolver();
    EXPECT_EQ(dynamic_cast<const EndpointAutoResolver*>(&er) != nullptr, kind == "auto");
    EXPECT_EQ(dynamic_cast<const EndpointAxisResolver*>(&er) != nullptr, kind == "axis");
    EXPECT_EQ(dynamic_cast<const EndpointPlaneResolver*>(&er) != nullptr, kind == "plane");
    EXPECT_EQ(dynamic_cast<MeasurementAutoResolverRenderer*>(r.get()) != nullptr, kind == "auto");
    EXPECT_EQ(dynamic_cast<MeasurementAxisResolverRenderer*>(r.get()) != nullptr, kind == "axis");
    EXPECT_EQ(dynamic_cast<MeasurementPlaneResolverRenderer*>(r.get()) != nullptr, kind == "plane");
  }
  // No frame: the simple renderer, whatever the snap values.
  for (uint32_t mode : {0u, 2u, 7u}) {
    std::unique_ptr<MeasurementResolverRenderer> r = makeResolverRenderer(nullptr, mode, 9);
    ASSERT_NE(r, nullptr);
    EXPECT_NE(dynamic_cast<MeasurementSimpleResolverRenderer*>(r.get()), nullptr);
    EXPECT_NE(dynamic_cast<EndpointSimpleResolver*>(&r->getResolver()), nullptr);
  }
}
