// Endpoints and snap frames as value objects: clones are independent copies
// of the same class, the quality metric copies by its coverage rule, and the
// global frame follows the project's global transform at every call.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "annotations/Endpoints.h"
#include "annotations/SnapFrames.h"
#include "platform/engine/QvEngineState.h"

using namespace Korveth::Nexmora::Data;
using Korveth::Nexmora::Engine::QvCylinderQualityMetric;
using Korveth::Nexmora::Engine::QvEngineState;
using Korveth::Nexmora::Engine::QvInlinerQualityMetric;
using Korveth::Nexmora::Foundation::QvCovariance3D;
using Korveth::Nexmora::Foundation::QvCylinder;
using Korveth::Nexmora::Foundation::QvRotationMatrix;
using Korveth::Nexmora::Foundation::QvTransform;
using Korveth::Nexmora::Foundation::QvUUID;
using Korveth::Nexmora::Foundation::QvVector3T;

namespace {

// Exact comparison is right here because the points compared are stored or copied values, not
// computed ones.
bool samePoint(const QvVector3T<double>& a, const QvVector3T<double>& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z;
}

// With the default tolerance of 0 every entry must match exactly, which suits stored rotations;
// pass a tolerance where a rotation has been through an inverse.
bool sameMatrix(const QvRotationMatrix& a, const QvRotationMatrix& b, double tolerance = 0.0) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (std::abs(a(i, j) - b(i, j)) > tolerance) return false;
  return true;
}

}  // namespace

TEST(Endpoints, ClonesKeepTheirClassAndEveryFieldAndAreIndependent) {
  const QvCylinder cylinder({1, 2, 3}, {0, 0, 1}, 0.25);
  QvCoordinateEndpoint coordinate({4, 5, 6});
  QvCylinderEndpoint outer(cylinder, QvCylinderEndpoint::OuterMode, {7, 8, 9});
  DesktopCylinderEndpoint desktop(cylinder, QvCylinderEndpoint::CenterMode, {1.5, 2.5, 3.5});
  // The metric values are all set away from zero so that a field lost in cloning shows up below.
  desktop.getCylinderQualityMetric().coverage = 0.75;
  desktop.getCylinderQualityMetric().meanAngleDeviation = 0.125;
  desktop.getCylinderQualityMetric().inliers = {3, 1, 4};
  const QvUUID preview;
  desktop.setQualityPreviewId(preview);

  // Cloning goes through base pointers, so each class has to supply its own clone; one inherited
  // from a parent class would cut the object down to that parent.
  const QvEndpoint* endpoints[] = {&coordinate, &outer, &desktop};
  for (const QvEndpoint* original : endpoints) {
    SCOPED_TRACE(typeid(*original).name());
    std::unique_ptr<QvEndpoint> copy = original->clone();
    ASSERT_NE(copy, nullptr);
    const QvEndpoint& copied = *copy;
    const QvEndpoint& source = *original;
    // For a reference to a polymorphic object typeid gives the run-time class, so this compares
    // the real classes and not QvEndpoint with itself.
    EXPECT_EQ(typeid(copied), typeid(source));
    EXPECT_TRUE(samePoint(copy->getPosition(), original->getPosition()));
    // No original sits at (-1, -1, -1), so the two positions must differ after this unless copy
    // and source share storage.
    copy->setPosition({-1, -1, -1});
    EXPECT_FALSE(samePoint(copy->getPosition(), original->getPosition()));
  }

  auto outerCopy = outer.clone();
  const auto& c = dynamic_cast<const QvCylinderEndpoint&>(*outerCopy);
  EXPECT_EQ(c.getCylinder(), cylinder);
  EXPECT_EQ(c.getSnapMode(), QvCylinderEndpoint::OuterMode);

  auto desktopCopy = desktop.clone();
  auto& d = dynamic_cast<DesktopCylinderEndpoint&>(*desktopCopy);
  EXPECT_EQ(d.getCylinder(), cylinder);
  EXPECT_EQ(d.getSnapMode(), QvCylinderEndpoint::CenterMode);
  EXPECT_EQ(d.getCylinderQualityMetric().coverage, 0.75);
  EXPECT_EQ(d.getCylinderQualityMetric().meanAngleDeviation, 0.125);
  EXPECT_EQ(d.getQualityPreviewId(), preview);
  // Emptying the copy's inliers must leave the three of the source in place, which proves the list
  // was copied deeply.
  d.clearInliers();
  EXPECT_TRUE(d.getQualityMetric().inliers.empty());
  EXPECT_EQ(desktop.getQualityMetric().inliers.size(), 3u);

  // Moving the endpoint never moves its cylinder.
  desktop.setPosition({10, 10, 10});
  EXPECT_EQ(desktop.getCylinder(), cylinder);
  // The non-const getPosition hands out a reference into the endpoint, so writing through it moves
  // the endpoint itself.
  desktop.getPosition().x = 11;
  EXPECT_EQ(desktop.getPosition().x, 11);
}

// The target holds a cylinder metric while the argument is typed as the base metric, so the setter
// has to find out at run time whether there is a coverage to take.
TEST(Endpoints, SetQualityMetricTakesCoverageOnlyFromACylinderMetric) {
  QvInlinerQualityMetric plain;
  plain.meanDistanceDeviation = 1;
  plain.standardDistanceDeviation = 2;
  plain.meanAngleDeviation = 3;
  plain.standardAngleDeviation = 4;
  plain.covariance = QvCovariance3D::fromCovarianceMatrix({1, 2, 3, 4, 5, 6, 7, 8, 9});
  plain.inliers = {42};
  QvCylinderQualityMetric cylinder;
  // Assigning through the base reference copies just the shared fields. The two sources then
  // differ only in class and coverage, so a different result can come only from those.
  static_cast<QvInlinerQualityMetric&>(cylinder) = plain;
  cylinder.coverage = 0.5;

  struct Row {
    const char* name;
    const QvInlinerQualityMetric* source;
    double coverage;
  };
  // A plain metric has no coverage to give, and the expected value is 0, not the one the endpoint
  // had before.
  const Row rows[] = {{"cylinder metric", &cylinder, 0.5}, {"plain metric", &plain, 0.0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DesktopCylinderEndpoint endpoint;
    // 0.9 matches neither expected result, so a setter that leaves the old coverage alone fails in
    // both rows.
    endpoint.getCylinderQualityMetric().coverage = 0.9;
    endpoint.setQualityMetric(*row.source);
    const QvCylinderQualityMetric& m = endpoint.getCylinderQualityMetric();
    EXPECT_EQ(m.meanDistanceDeviation, 1);
    EXPECT_EQ(m.standardDistanceDeviation, 2);
    EXPECT_EQ(m.meanAngleDeviation, 3);
    EXPECT_EQ(m.standardAngleDeviation, 4);
    EXPECT_EQ(m.covariance, plain.covariance);
    EXPECT_EQ(m.inliers, plain.inliers);
    EXPECT_EQ(m.coverage, row.coverage);
  }

  // Its own metric given back changes nothing.
  DesktopCylinderEndpoint self;
  self.getCylinderQualityMetric().coverage = 0.25;
  // Source and target are the same object here. A setter that cleared coverage before reading it
  // would end with 0 instead of 0.25.
  self.setQualityMetric(self.getQualityMetric());
  EXPECT_EQ(self.getCylinderQualityMetric().coverage, 0.25);
  EXPECT_TRUE(self.getQualityPreviewId().isNil());
}

TEST(SnapFrames, GlobalFrameReadsTheStateAtEveryCallAndFixedFrameKeepsItsRotation) {
  QvEngineState state;
  // The frame keeps a pointer to the state and does not own it, so the state is declared first and
  // outlives the frame and its clone.
  SnapFrameGlobal global(&state);
  EXPECT_TRUE(sameMatrix(global.getRotation(), QvRotationMatrix::identity()));

  // W turns by 90 degrees about z: the frame is the rotation of W's inverse.
  const QvRotationMatrix quarter({0, 0, std::numbers::pi / 2}, {1, 1, 1});
  // The translation of (100, 200, 0) must have no effect, since a frame yields a rotation only.
  state.getWorldCoordInfo().setToGlobalFromWorld(QvTransform(quarter, {100, 200, 0}));
  // For a pure rotation the transpose is the inverse. The tolerance allows for rounding when the
  // inverse is computed.
  EXPECT_TRUE(sameMatrix(global.getRotation(), quarter.transposed(), 1e-12));
  std::unique_ptr<SnapFrame> globalCopy = global.clone();
  ASSERT_NE(dynamic_cast<SnapFrameGlobal*>(globalCopy.get()), nullptr);
  // The clone shares the state pointer and holds no copy of the rotation; that is why the reset on
  // the next line reaches both frames.
  EXPECT_EQ(dynamic_cast<SnapFrameGlobal&>(*globalCopy).getState(), &state);
  state.getWorldCoordInfo().setToGlobalFromWorld(QvTransform());
  EXPECT_TRUE(sameMatrix(global.getRotation(), QvRotationMatrix::identity(), 1e-12));
  EXPECT_TRUE(sameMatrix(globalCopy->getRotation(), QvRotationMatrix::identity(), 1e-12));

  // Without a state the global frame is the identity.
  EXPECT_TRUE(sameMatrix(SnapFrameGlobal().getRotation(), QvRotationMatrix::identity()));

  SnapFrameFixed fixed(quarter);
  std::unique_ptr<SnapFrame> fixedCopy = fixed.clone();
  ASSERT_NE(dynamic_cast<SnapFrameFixed*>(fixedCopy.get()), nullptr);
  // The clone was taken before this change and must still hold the quarter turn.
  fixed.setRotation(QvRotationMatrix::identity());
  EXPECT_TRUE(sameMatrix(fixedCopy->getRotation(), quarter));
  EXPECT_TRUE(sameMatrix(fixed.getRotation(), QvRotationMatrix::identity()));
}
