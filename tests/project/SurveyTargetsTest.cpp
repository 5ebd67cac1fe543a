/*
 * Exercises SurveyTargets on small hand-made point sets whose results can be worked out by hand.
 * Targets are keyed by name, observations stay in a list in filing order, and scan transforms are
 * keyed by scan id. Filing surveyed positions and observations fills these stores. After that,
 * computeProjectToSurveyTransform leaves the transform, the mean positions in project coordinates
 * and the residuals in the same object, so the tests file first, compute next and read the members
 * last. Several tests also change the public members directly between calls.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "project/SurveyTargets.h"

using namespace Korveth::Nexmora::Data;
using namespace Korveth::Nexmora::Foundation;
using Vec3 = QvVector3T<double>;

namespace {

// Puts n in the last of sixteen otherwise zero bytes, so equal numbers give equal ids. The cast
// keeps the low eight bits only, so ids are distinct just for n from 0 to 255.
QvUUID scanId(int n) {
  std::array<uint8_t, 16> bytes{};
  bytes[15] = uint8_t(n);
  return QvUUID(bytes);
}

// The tolerance is absolute and applies to each axis separately, not to the distance between the
// points.
void expectNear(const Vec3& a, const Vec3& b, double tol = 1e-9) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

// Scan-to-project transform without rotation: a point measured at (1, 0, 0) lies at (11, 0, 0) in
// the project.
const QvTransform kShift(QvRotationMatrix(), {10, 0, 0});

}  // namespace

TEST(SurveyTargets, ThreeGroundTruthTargetsSolveTheTransform) {
  SurveyTargets t;
  // Surveyed positions are the measured ones shifted by (1, 2, 3); the scan
  // sits 10 along x in the project.
  const Vec3 measured[3] = {{0, 0, 0}, {4, 0, 0}, {0, 5, 1}};
  // Names run A, B, C so that the check below can get the index back from the first letter. For B
  // the measured point (4, 0, 0) becomes (14, 0, 0) in the project and (15, 2, 3) in the survey,
  // which leaves (1, 2, 3) for the transform to find.
  for (int i = 0; i < 3; ++i) {
    const QvString name(std::wstring(1, wchar_t(L'A' + i)));
    t.fileSurveyedTarget(name, measured[i] + Vec3{11, 2, 3}, true, 4);
    t.addObservation(name, scanId(1), kShift, measured[i], 4);
  }
  // Capturing has to start before the computation; the matching GetCapturedStderr call ends it and
  // shows that nothing was printed.
  testing::internal::CaptureStderr();
  QvTransform out;
  t.computeProjectToSurveyTransform(out);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(t.valid);
  EXPECT_TRUE(out.isEqualTo(QvTransform(QvRotationMatrix(), {1, 2, 3}), 1e-9));
  EXPECT_EQ(out, t.projectToSurvey);
  // The means stay in project coordinates, so they carry the scan's shift of 10 but not the solved
  // (1, 2, 3).
  for (auto& [name, target] : t.targets) {
    EXPECT_NEAR(target.residual, 0.0, 1e-9);
    expectNear(target.meanPosition, measured[name[0] - L'A'] + Vec3{10, 0, 0});
  }
  EXPECT_EQ(t.residualCount, 3u);
}

// Two ground truth pairs are too few to fix a rotation about the line through them, so the result
// is identity and valid stays false. Residuals are still computed and counted.
TEST(SurveyTargets, TwoTargetsGiveIdentityWithoutSolver) {
  SurveyTargets t;
  t.fileSurveyedTarget(QvString(L"A"), {1, 0, 0}, true, 4);
  t.fileSurveyedTarget(QvString(L"B"), {0, 1, 0}, true, 4);
  t.addObservation(QvString(L"A"), scanId(1), QvTransform(), {0, 0, 0}, 4);
  t.addObservation(QvString(L"B"), scanId(1), QvTransform(), {0, 0, 0}, 4);
  testing::internal::CaptureStderr();
  // Starts away from identity so that the check proves the output is overwritten even when nothing
  // is solved.
  QvTransform out(QvRotationMatrix(), {5, 5, 5});
  t.computeProjectToSurveyTransform(out);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(t.valid);
  EXPECT_TRUE(out.isIdentity());
  EXPECT_NEAR(t.targets.at(L"A").residual, 1.0, 1e-12);  // against identity
  EXPECT_EQ(t.residualCount, 2u);
}

// The count follows changes of state, not calls: disabling twice leaves 0 instead of wrapping the
// unsigned count, and enabling twice leaves 1. The target is enabled exactly while it has an
// enabled observation.
TEST(SurveyTargets, EnableDisableAndCounts) {
  struct Step {
    bool enable;
    uint64_t count;
    bool targetEnabled;
  };
  SurveyTargets t;
  t.fileSurveyedTarget(QvString(L"M"), {0, 0, 0}, true, 4);
  EXPECT_FALSE(t.targets.at(L"M").enabled);  // no observations yet
  t.addObservation(QvString(L"M"), scanId(1), QvTransform(), {1, 1, 1}, 4);
  for (const Step& s : {Step{false, 0, false}, Step{false, 0, false}, Step{true, 1, true}, Step{true, 1, true}}) {
    t.setObservationEnabled(QvString(L"M"), scanId(1), s.enable);
    EXPECT_EQ(t.targets.at(L"M").observationCount, s.count);
    EXPECT_EQ(t.targets.at(L"M").enabled, s.targetEnabled);
  }
  // An unknown observation changes nothing.
  t.setObservationEnabled(QvString(L"M"), scanId(9), false);
  EXPECT_EQ(t.targets.at(L"M").observationCount, 1u);
}

TEST(SurveyTargets, DisabledTargetAddsNoPairAndKeepsItsMean) {
  SurveyTargets t;
  t.addObservation(QvString(L"X"), scanId(1), kShift, {1, 0, 0}, 4);
  t.setObservationEnabled(QvString(L"X"), scanId(1), false);
  const Vec3 mean = t.targets.at(L"X").meanPosition;
  // A marker value that no computation here would give, so finding it again shows that the
  // target's residual was not touched.
  t.targets.at(L"X").residual = 42.0;
  t.computeProjectToSurveyTransform();
  EXPECT_EQ(t.targets.at(L"X").observationCount, 0u);
  expectNear(t.targets.at(L"X").meanPosition, mean);
  EXPECT_EQ(t.targets.at(L"X").residual, 42.0);  // skipped entirely
}

// With no surveyed position to compare against, the target's own residual is 0 and only the spread
// of its observations is measured. The two scans place it at (11, 2, 3) and (13, 2, 3), so the
// mean is (12, 2, 3), each observation is 1 away, and both the maximum and the root mean square
// are 1.
TEST(SurveyTargets, TargetWithoutGroundTruthTakesTheTransformedMean) {
  SurveyTargets t;
  t.addObservation(QvString(L"N"), scanId(1), kShift, {1, 2, 3}, 3);
  t.addObservation(QvString(L"N"), scanId(2), QvTransform(), {13, 2, 3}, 3);
  EXPECT_EQ(t.observations.front()->kind(), 3u);  // a sphere
  t.computeProjectToSurveyTransform();
  const SurveyTarget& n = t.targets.at(L"N");
  expectNear(n.meanPosition, {12, 2, 3});
  expectNear(n.surveyedPosition, n.meanPosition);
  EXPECT_EQ(n.residual, 0.0);
  EXPECT_NEAR(n.maxObservationResidual, 1.0, 1e-12);
  EXPECT_NEAR(n.rmsObservationResidual, 1.0, 1e-12);
  // Not in the project statistics, which keep their initial values.
  EXPECT_EQ(t.residualCount, 0u);
  EXPECT_EQ(t.minTargetResidual, DBL_MAX);
  EXPECT_EQ(t.maxTargetResidual, -DBL_MAX);
}

TEST(SurveyTargets, FirstScanTransformStaysAndRefilingKeepsCount) {
  SurveyTargets t;
  t.addObservation(QvString(L"A"), scanId(1), kShift, {0, 0, 0}, 4);
  // Files scan 1 again with another transform; the one stored first is kept, so later observations
  // cannot move the scan.
  t.addObservation(QvString(L"B"), scanId(1), QvTransform(), {0, 0, 0}, 4);
  EXPECT_EQ(t.scanTransforms.at(scanId(1)).transform, kShift);
  t.addObservation(QvString(L"A"), scanId(2), QvTransform(), {2, 0, 0}, 4);
  t.averageTargetObservations();
  // Scan 1 puts A at x = 10 and scan 2 at x = 2, which averages to 6.
  expectNear(t.targets.at(L"A").meanPosition, {6, 0, 0});
  const QvUUID oldId = t.targets.at(L"A").id;
  // Filing the target again gives it a new id and a zero mean, while its observations still count
  // and keep it enabled.
  t.fileSurveyedTarget(QvString(L"A"), {1, 1, 1}, true, 4);
  const SurveyTarget& a = t.targets.at(L"A");
  EXPECT_EQ(a.observationCount, 2u);
  EXPECT_TRUE(a.enabled);
  EXPECT_NE(a.id, oldId);
  expectNear(a.meanPosition, {0, 0, 0});
  EXPECT_EQ(t.observationsOfTarget(QvString(L"A")).size(), 2u);
}

// The minimum starts at the largest double and the maximum at the most negative one, so they are
// meaningful only once residualCount is above zero.
TEST(SurveyTargets, InitialStatistics) {
  SurveyTargets t;
  EXPECT_EQ(t.minTargetResidual, 1.7976931348623157e308);
  EXPECT_EQ(t.maxTargetResidual, -1.7976931348623157e308);
  EXPECT_EQ(t.meanTargetResidual, 0.0);
  EXPECT_EQ(t.residualCount, 0u);
  EXPECT_FALSE(t.valid);
  EXPECT_TRUE(t.projectToSurvey.isIdentity());
}

// Filing through the base class must not slice: the stored copy keeps the derived type with its
// normal and pose, and takes its target name from the call rather than from the argument.
TEST(SurveyTargets, FiledObservationIsACloneOfItsClass) {
  SurveyTargets t;
  Korveth::Nexmora::Engine::CheckerboardObservation board;
  board.normal = {0, 0, 1};
  board.pose(0, 3) = 5.0;
  t.fileObservation(QvString(L"C"), scanId(3), QvTransform(), board, 2);
  ASSERT_EQ(t.observations.size(), 1u);
  auto* filed = dynamic_cast<Korveth::Nexmora::Engine::CheckerboardObservation*>(t.observations[0].get());
  ASSERT_NE(filed, nullptr);
  EXPECT_NE(filed, &board);
  EXPECT_EQ(filed->normal, (Vec3{0, 0, 1}));
  EXPECT_EQ(filed->pose(0, 3), 5.0);
  EXPECT_EQ(filed->targetName, QvString(L"C"));
  EXPECT_EQ(t.targets.at(L"C").markerType, 2u);
}

// The lookup of an observation by target and scan finds the first one filed,
// also after the list was changed from outside.
TEST(SurveyTargets, FindObservationFindsTheFirstOfTargetAndScan) {
  SurveyTargets t;
  t.addObservation(QvString(L"A"), scanId(1), kShift, {1, 0, 0}, 4);
  t.addObservation(QvString(L"A"), scanId(1), kShift, {2, 0, 0}, 4);
  t.addObservation(QvString(L"B"), scanId(1), kShift, {3, 0, 0}, 4);
  ASSERT_NE(t.findObservation(QvString(L"A"), scanId(1)), t.observations.end());
  EXPECT_EQ(t.findObservation(QvString(L"A"), scanId(1)) - t.observations.begin(), 0);
  EXPECT_EQ(t.findObservation(QvString(L"B"), scanId(1)) - t.observations.begin(), 2);
  EXPECT_EQ(t.findObservation(QvString(L"B"), scanId(2)), t.observations.end());

  // Two observations share target A and scan 1; switching goes through to the first one only.
  t.setObservationEnabled(QvString(L"A"), scanId(1), false);
  EXPECT_FALSE(t.observations[0]->enabled);
  EXPECT_TRUE(t.observations[1]->enabled);

  // Changed from outside: one removed at the front, one appended, one renamed.
  t.observations.erase(t.observations.begin());
  auto extra = std::make_shared<Korveth::Nexmora::Engine::Observation>();
  extra->targetName = QvString(L"C");
  extra->scanId = scanId(2);
  t.observations.push_back(extra);
  EXPECT_EQ(t.findObservation(QvString(L"A"), scanId(1)) - t.observations.begin(), 0);
  EXPECT_EQ(t.findObservation(QvString(L"C"), scanId(2)) - t.observations.begin(), 2);
  t.observations[1]->targetName = QvString(L"D");
  EXPECT_EQ(t.findObservation(QvString(L"B"), scanId(1)), t.observations.end());
  EXPECT_EQ(t.findObservation(QvString(L"D"), scanId(1)) - t.observations.begin(), 1);
}
