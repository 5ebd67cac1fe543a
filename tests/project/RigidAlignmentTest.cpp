/*
 * Checks solveRigidAlignment, which finds the rotation and translation that carry scene points
 * onto model points. The main test collects named point sets, writes them to one text file, runs a
 * Python script on it once and compares the parsed answers, looked up by name, with what the
 * solver returns. The other tests cover input without a solution: a reflection, too few points,
 * lists of unequal length and non-finite coordinates. There the output becomes the identity,
 * except for unequal lengths, which throw and leave it as it was.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "project/RigidAlignment.h"
#include "support/TestData.h"

using namespace Korveth::Nexmora::Data;
using namespace Korveth::Nexmora::Foundation;
using Vec3 = QvVector3T<double>;
using Points = std::vector<Vec3>;

namespace {

struct Case {
  std::string name;
  Points model, scene;
};

// r is row-major: entry i stands for row i / 3 and column i % 3, so r[5] is row 1, column 2.
struct Reference {
  bool ok = false;
  double r[9] = {};
  double t[3] = {};
  double residual = 0.0;
};

Points transformed(const Points& points, const QvTransform& t) {
  Points out;
  for (const Vec3& p : points) out.push_back(t * p);
  return out;
}

QvTransform rotationAboutZ(double angle, Vec3 shift = {}) {
  const double c = std::cos(angle), s = std::sin(angle);
  return QvTransform(QvRotationMatrix({c, -s, 0}, {s, c, 0}, {0, 0, 1}), shift);
}

// Sum of squared distances after moving scene onto model. The loop runs over model alone, so scene
// needs at least as many points.
double residualOf(const Points& model, const Points& scene, const QvTransform& t) {
  double sum = 0.0;
  for (size_t i = 0; i < model.size(); ++i) sum += (t * scene[i] - model[i]).lengthSquared();
  return sum;
}

// Runs the numpy reference on every case at once.
std::map<std::string, Reference> reference(const std::vector<Case>& cases) {
  qvtest::ScratchDir dir;
  const auto input = dir / "cases.txt";
  {
    // The enclosing block ends the stream, which flushes and closes the file before the script
    // opens it.
    std::ofstream out(input);
    // 17 significant digits bring a double back exactly from text; the default 6 would cause
    // differences far above the 1e-9 tolerance.
    out.precision(17);
    for (const Case& c : cases) {
      out << c.name << "|1|";
      for (const Vec3& p : c.model) out << p.x << ' ' << p.y << ' ' << p.z << ' ';
      out << '|';
      for (const Vec3& p : c.scene) out << p.x << ' ' << p.y << ' ' << p.z << ' ';
      out << '\n';
    }
  }
  const std::string script = std::string(QV_SOURCE_DIR) + "/tests/project/data/rigid_alignment_reference.py";
  const auto run = qvtest::runCommand(qvtest::python() + " '" + script + "' '" + input.string() + "'");
  // ASSERT_EQ cannot be used in a function that returns a value, so a failed script is only
  // recorded here; the caller's size check stops the test when answers are absent.
  EXPECT_EQ(run.status, 0) << run.output;
  std::map<std::string, Reference> refs;
  std::istringstream lines(run.output);
  std::string name;
  // Each answer is 15 tokens: name, flag, nine rotation entries, three translation entries and the
  // residual. Failed cases need all of them too, or the next name would be read from the wrong
  // place. Names must not contain blanks.
  while (lines >> name) {
    Reference ref;
    int ok = 0;
    lines >> ok;
    ref.ok = ok != 0;
    for (double& v : ref.r) lines >> v;
    for (double& v : ref.t) lines >> v;
    lines >> ref.residual;
    refs[name] = ref;
  }
  return refs;
}

}  // namespace

// Every case against the numpy reference: the result flag always, R and t
// within 1e-9 where the solution is unique, the residual where it is not
// (collinear points leave the rotation about the line free).
TEST(RigidAlignment, AgreesWithNumpyReference) {
  const Points tetra{{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0, 0, 3}};
  const Points triangle{{0, 0, 0}, {4, 0, 1}, {1, 3, 0}};
  // The fixed seed repeats the generator's sequence in each run, so a failure can be reproduced.
  std::mt19937 rng(20261226);
  std::normal_distribution<double> noise(0.0, 0.001);
  std::uniform_real_distribution<double> coordinate(-20.0, 20.0);
  Points cloud;
  for (int i = 0; i < 50; ++i) cloud.push_back({coordinate(rng), coordinate(rng), coordinate(rng)});
  // A proper rotation in short decimals: the first row has length 0.1296 + 0.2304 + 0.64 = 1, and
  // the determinant is +1.
  const QvTransform random(QvRotationMatrix({0.36, 0.48, -0.8}, {-0.8, 0.6, 0.0}, {0.48, 0.64, 0.6}),
                           Vec3{5.5, -3.25, 12.0});
  Points noisy = transformed(cloud, random);
  for (Vec3& p : noisy) p += Vec3{noise(rng), noise(rng), noise(rng)};
  const Points plane{{0, 0, 0}, {3, 0, 0}, {0, 2, 0}, {1, 1, 0}, {2, 5, 0}};
  // Negating x looks like a mirror image, but with all z at 0 a half turn about the y axis, (x, y,
  // z) to (-x, y, -z), gives the same points, so an exact rotation exists.
  const Points mirroredInPlane{{0, 0, 0}, {-3, 0, 0}, {0, 2, 0}, {-1, 1, 0}, {-2, 5, 0}};
  const Points line{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {5, 5, 5}};
  const QvTransform lineMove = rotationAboutZ(0.7, {1, -2, 0.5});
  Points mirroredTetra;
  for (const Vec3& p : tetra) mirroredTetra.push_back({-p.x, p.y, p.z});
  // The first two model points coincide while their scene partners lie 1 apart, so no rigid motion
  // can fit exactly.
  const Points twoEqualFirst{{1, 1, 1}, {1, 1, 1}, {0, 3, 0}, {2, 0, 5}};
  // Nearly planar and mirrored: a full-rank reflection that the extra point
  // (one unit off the plane) turns into a rotation.
  const Points nearPlane{{0, 0, 0}, {3, 0, 0}, {0, 2, 0}, {1, 1, 0.01}, {2, 5, 0}};
  Points nearPlaneMirrored;
  for (const Vec3& p : nearPlane) nearPlaneMirrored.push_back({-p.x, p.y, p.z});

  struct Expect {
    Case c;
    bool exactFit;   // R and t must fit the points exactly
    bool uniqueFit;  // compare R and t with the reference (else the residual)
  };
  const std::vector<Expect> table = {
      {{"shifted3", transformed(triangle, QvTransform(QvRotationMatrix(), {1, 2, 3})), triangle}, true, true},
      {{"rotated90", transformed(tetra, rotationAboutZ(M_PI / 2)), tetra}, true, true},
      {{"noisy50", noisy, cloud}, false, true},
      {{"coplanar", transformed(plane, rotationAboutZ(0.3, {2, 0, 1})), plane}, true, true},
      {{"mirroredInPlane", mirroredInPlane, plane}, true, true},
      {{"collinear", transformed(line, lineMove), line}, true, false},
      {{"mirroredFullRank", mirroredTetra, tetra}, false, true},
      {{"allEqual", Points(4, Vec3{1, 2, 3}), Points(4, Vec3{4, 5, 6})}, true, true},
      {{"firstTwoModelEqual", twoEqualFirst, tetra}, false, true},
      {{"fallbackSucceeds", nearPlaneMirrored, nearPlane}, false, true},
  };
  std::vector<Case> cases;
  for (const Expect& e : table) cases.push_back(e.c);
  const auto refs = reference(cases);
  // The map is keyed by name, so two cases sharing a name would collapse into one entry and fail
  // here.
  ASSERT_EQ(refs.size(), table.size());

  for (const Expect& e : table) {
    SCOPED_TRACE(e.c.name);
    const Reference& ref = refs.at(e.c.name);
    QvTransform out;
    const bool ok = solveRigidAlignment(e.c.model, e.c.scene, out, true);
    EXPECT_EQ(ok, ref.ok);
    if (!ok) {
      EXPECT_TRUE(out.isIdentity());
      continue;
    }
    EXPECT_NEAR(out.getRotation().determinant(), 1.0, 1e-12);
    if (e.uniqueFit) {
      for (int i = 0; i < 9; ++i) EXPECT_NEAR(out(i / 3, i % 3), ref.r[i], 1e-9) << "R entry " << i;
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(out(i, 3), ref.t[i], 1e-9) << "t entry " << i;
    }
    EXPECT_NEAR(residualOf(e.c.model, e.c.scene, out), ref.residual, 1e-9);
    // The residual sums squares, so a bound near 1e-18 means distances of about 1e-9 at most.
    if (e.exactFit) EXPECT_LT(residualOf(e.c.model, e.c.scene, out), 1e-18 + 1e-20);
  }
  // The mirrored tetrahedron stays a reflection after the extra point, so the
  // fallback gives up; the reference agrees (checked above).
  EXPECT_FALSE(refs.at("mirroredFullRank").ok);
  EXPECT_TRUE(refs.at("fallbackSucceeds").ok);
  QvTransform direct;
  // Without the fallback the same points fail, which shows that the success above came through the
  // extra point.
  EXPECT_FALSE(solveRigidAlignment(nearPlaneMirrored, nearPlane, direct, false));  // a reflection at first
}

TEST(RigidAlignment, WithoutFallbackAReflectionGivesIdentity) {
  const Points tetra{{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0, 0, 3}};
  Points mirrored;
  for (const Vec3& p : tetra) mirrored.push_back({-p.x, p.y, p.z});
  // Starts away from the identity, so the check below proves that the call reset it.
  QvTransform out(QvRotationMatrix(), {9, 9, 9});
  EXPECT_FALSE(solveRigidAlignment(mirrored, tetra, out, false));
  EXPECT_TRUE(out.isIdentity());
}

TEST(RigidAlignment, TooFewPointsPrintsAndGivesIdentity) {
  QvTransform out(QvRotationMatrix(), {1, 1, 1});
  testing::internal::CaptureStderr();
  EXPECT_FALSE(solveRigidAlignment({{0, 0, 0}, {1, 0, 0}}, {{0, 0, 0}, {1, 0, 0}}, out, true));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Not enough points to compute solution\n");
  EXPECT_TRUE(out.isIdentity());
}

TEST(RigidAlignment, DifferentLengthsThrowAndLeaveOutAlone) {
  const QvTransform before(QvRotationMatrix(), {7, 8, 9});
  QvTransform out = before;
  try {
    solveRigidAlignment({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, out, true);
    FAIL() << "no exception";
  } catch (const AlignmentException& e) {
    EXPECT_STREQ(e.what(), "model and scene pt vectors do not match in size");
    AlignmentException copy = e;
    EXPECT_STREQ(copy.what(), e.what());
  }
  EXPECT_EQ(out, before);
}

TEST(RigidAlignment, NonFiniteCoordinateGivesIdentity) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (double bad : {nan, inf}) {
    QvTransform out(QvRotationMatrix(), {1, 1, 1});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(
        solveRigidAlignment({{0, 0, 0}, {1, 0, bad}, {0, 1, 0}}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, out, true));
    // Three points of equal count pass the size checks, and the empty output shows that this
    // refusal is silent, unlike the one for too few points.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(out.isIdentity());
  }
}
