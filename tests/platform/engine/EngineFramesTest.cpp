// Frames of the engine state: world, global and geo-global, the node
// transform of scans, and a W that cannot be inverted.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/engine/PointCloudProject.h"
#include "platform/engine/QvEngineState.h"
#include "platform/engine/VoxelTreeRunTime.h"

using namespace Korveth::Nexmora::Engine;
using Korveth::Nexmora::Foundation::QvRotationMatrix;

namespace {

// These tests move transforms and points between the world, global and geo-global frames and
// compare the results with the formulas written out by hand. The geo-reference g and the user
// transform W are set on the project, while the converters and the limit box filter read them
// through the engine state. World to global subtracts g and then applies W; geo-global adds g back
// afterwards. Scans keep their placement in world terms, so changing a frame changes only what is
// derived from it.
QvTransform rotating() { return QvTransform(QvRotationMatrix({0.3, -0.2, 1.1}, {1, 1, 1}), {12.5, -7.0, 3.25}); }

QvTransform someTransform() {
  return QvTransform(QvRotationMatrix({-0.4, 0.7, 2.0}, {1, 1, 1}), {1003.0, 2017.5, 9.0});
}

// Compares all sixteen entries. A tolerance of 0 demands equal values, and a NaN entry fails at
// any tolerance.
void expectNear(const QvTransform& a, const QvTransform& b, double tol) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(a(r, c), b(r, c), tol) << "entry " << r << "," << c;
}

// Sets both a shift and a rotation with translation, so that applying them in the wrong order or
// leaving one out changes the numbers.
struct FramesFixture : ::testing::Test {
  QvEngineState state;
  void SetUp() override {
    state.getPointCloudProject()->setGeoReference({1000, 2000, 5});
    state.getPointCloudProject()->setToGlobalFromWorldTransform(rotating());
  }
};

}  // namespace

TEST(EngineFrames, IdentitiesWhenThereIsNoGeoReferenceAndNoUserTransform) {
  QvEngineState state;
  const QvTransform x = someTransform();
  expectNear(QvCoordConverter::worldToGlobal(&state, x), x, 0);
  expectNear(QvCoordConverter::geoGlobalToWorld(&state, x), x, 0);
  expectNear(QvCoordConverter::globalToGeoGlobal(&state, x), x, 0);
  EXPECT_TRUE(state.getToGlobalFromWorldTransform().isIdentity());
}

TEST_F(FramesFixture, ConvertersAreMutualInversesAndMatchTheirDefinitions) {
  const QvTransform x = someTransform();
  expectNear(QvCoordConverter::globalToWorld(&state, QvCoordConverter::worldToGlobal(&state, x)), x, 1e-9);
  expectNear(QvCoordConverter::globalToGeoGlobal(&state, QvCoordConverter::geoGlobalToGlobal(&state, x)), x, 1e-9);
  expectNear(QvCoordConverter::worldToGeoGlobal(&state, QvCoordConverter::geoGlobalToWorld(&state, x)), x, 1e-9);

  // global = W (world - g); geo-global = global + g.
  const QvVector3T<double> world{1010.0, 1990.0, 7.0};
  // Here world minus g is (10, -10, 2), which W then rotates and moves.
  const QvVector3T<double> expected = rotating() * (world - QvVector3T<double>{1000, 2000, 5});
  const QvVector3T<double> global = state.worldToGlobal(world);
  EXPECT_NEAR(global.x, expected.x, 1e-9);
  EXPECT_NEAR(global.y, expected.y, 1e-9);
  EXPECT_NEAR(global.z, expected.z, 1e-9);
  // The converters take transforms, not points. A pure translation carries the point, and the
  // translation of the result is the converted point.
  QvTransform at;
  at.setTranslation(world);
  const QvVector3T<double> geo =
      QvCoordConverter::globalToGeoGlobal(&state, QvCoordConverter::worldToGlobal(&state, at)).getTranslation();
  EXPECT_NEAR(geo.x, expected.x + 1000, 1e-9);
  EXPECT_NEAR(geo.z, expected.z + 5, 1e-9);
  // This getter returns W alone; the shift by the geo-reference is not part of it.
  expectNear(state.getToGlobalFromWorldTransform(), rotating(), 0);
}

TEST_F(FramesFixture, FullTransformRoundTripsThroughTheScanPlacement) {
  // setFullTransform: D = geoGlobalToWorld(F) as scale 1, Euler angles and
  // translation; getFullTransform: globalToGeoGlobal(N) with N = T D.
  auto* scan = new VoxelTreeRunTime(&state);
  ASSERT_TRUE(state.getPointCloudProject()->addScan(scan));
  const QvTransform full = someTransform();
  const QvTransform d = QvCoordConverter::geoGlobalToWorld(&state, full);
  // The rotation passes through Euler angles and back, so the comparisons below allow 1e-9 instead
  // of asking for exact equality.
  scan->setTransform({1, 1, 1}, d.getRotation().toEulerAngle(), d.getTranslation());
  expectNear(scan->getScanToWorldTransform(), d, 1e-9);
  expectNear(QvCoordConverter::globalToGeoGlobal(&state, scan->getTransform()), full, 1e-9);

  // N follows the frames; D stays.
  state.getPointCloudProject()->setGeoReference({-50, 20, 1});
  expectNear(scan->getScanToWorldTransform(), d, 1e-9);
  expectNear(scan->getTransform(), QvCoordConverter::worldToGlobal(&state, d), 1e-9);
}

TEST(EngineFrames, TransformThatCannotBeInvertedIsKeptButNotUsed) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The second row is all zero, so y is lost and no inverse exists.
  const double singular[16] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const double notFinite[16] = {nan, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (const double* m : {singular, notFinite}) {
    QvEngineState state;
    state.getPointCloudProject()->setGeoReference({10, 0, 0});
    const QvTransform w = QvTransform::fromRowMajor(m);
    state.getPointCloudProject()->setToGlobalFromWorldTransform(w);
    const auto stored = state.getToGlobalFromWorldTransform().toRowMajor();
    const auto given = w.toRowMajor();
    // NaN is unequal to itself, so a stored NaN needs the second test to count as kept.
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(stored[i] == given[i] || (std::isnan(stored[i]) && std::isnan(given[i])));
    const QvVector3T<double> g = state.worldToGlobal({11, 2, 3});
    // With W left out only the geo-reference acts: 11 - 10 = 1, while y and z pass through.
    EXPECT_DOUBLE_EQ(g.x, 1);
    EXPECT_DOUBLE_EQ(g.y, 2);
    EXPECT_DOUBLE_EQ(g.z, 3);
    expectNear(state.getToWorldFromGlobalTransform(), QvTransform(), 0);
  }
}

TEST_F(FramesFixture, LimitBoxFilterTestsWorldPointsInTheGlobalFrame) {
  QvLimitBoxFilter& filter = state.getLimitBoxFilter();
  filter.setFromGlobalBox(QvBox({-1, -1, -1}, {1, 1, 1}));
  filter.setEnabled(true);
  // The world point that T takes to the global origin, and one 2 m beside it.
  const QvVector3T<double> inside = state.globalToWorld({0.5, 0, 0});
  const QvVector3T<double> outside = state.globalToWorld({2.5, 0, 0});
  // The result reads as a rejection flag: 0 is inside the box and 1 is outside.
  EXPECT_EQ(filter.checkPoint(inside), 0);
  EXPECT_EQ(filter.checkPoint(outside), 1);
  EXPECT_EQ(filter.checkGlobalPoint({0.5, 0, 0}), 0);
  // A box of zero size has all its corners in one point, so it can't straddle the border and the
  // answer is clearly Inside or Outside.
  EXPECT_EQ(filter.classifyWorldBox(QvBox(inside, inside)), QvLimitBoxFilter::Overlap::Inside);
  EXPECT_EQ(filter.classifyWorldBox(QvBox(outside, outside)), QvLimitBoxFilter::Overlap::Outside);
  filter.reset();
  EXPECT_EQ(filter.enabled, 0);
}
