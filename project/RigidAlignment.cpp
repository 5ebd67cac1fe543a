#include "project/RigidAlignment.h"

#include <Eigen/Dense>
#include <Eigen/SVD>

#include <cmath>
#include <cstdio>

namespace Korveth::Nexmora::Data {

using Foundation::QvRotationMatrix;
using Foundation::QvTransform;
using Vec3 = Foundation::QvVector3T<double>;

namespace {

Vec3 runningMean(const std::vector<Vec3>& points) {
  Vec3 c;
  double k = 0.0;
  for (const Vec3& p : points) {
    k += 1.0;
    c = c + (p - c) / k;
  }
  return c;
}

Vec3 unit(const Vec3& v) {
  const double len = v.length();
  return len > 0.0 ? v / len : Vec3();
}

// The point that stands off the plane of the first three points by the unit
// normal of that plane (the first point itself when the normal is zero).
Vec3 offPlanePoint(const std::vector<Vec3>& p) {
  const Vec3 n = unit(unit(p[1] - p[0]).cross(unit(p[2] - p[0])));
  return p[0] + n;
}

bool allFinite(const std::vector<Vec3>& points) {
  for (const Vec3& p : points)
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
  return true;
}

}  // namespace

bool solveRigidAlignment(std::vector<Vec3> model, std::vector<Vec3> scene, QvTransform& out,
                         bool allowReflectionFallback) {
  if (model.size() != scene.size()) throw AlignmentException("model and scene pt vectors do not match in size");
  if (model.size() < 3) {
    std::fputs("Not enough points to compute solution\n", stderr);
    out = QvTransform::identity();
    return false;
  }
  // The decomposition of a matrix with a non-finite entry returns at once
  // with unusable factors.
  if (!allFinite(model) || !allFinite(scene)) {
    out = QvTransform::identity();
    return false;
  }
  const std::vector<Vec3> givenModel = model, givenScene = scene;

  const Vec3 cm = runningMean(model);
  const Vec3 cs = runningMean(scene);
  Eigen::MatrixXd h = Eigen::MatrixXd::Zero(3, 3);
  for (size_t i = 0; i < model.size(); ++i) {
    const Vec3 m = model[i] - cm;
    const Vec3 s = scene[i] - cs;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) h(r, c) += s[r] * m[c];
  }
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(h, Eigen::ComputeThinU | Eigen::ComputeThinV);
  const Eigen::MatrixXd& u = svd.matrixU();
  const Eigen::MatrixXd& v = svd.matrixV();
  Eigen::MatrixXd r = v * u.transpose();
  const double det = r.determinant();
  const Eigen::VectorXd& sigma = svd.singularValues();

  bool reflection = det < 0.0;
  if (reflection && sigma(2) <= 1e-9 * sigma(0)) {
    // Rank two or less: the third singular direction has no weight, so its
    // sign is free. Flipping it gives the proper rotation with the same fit.
    Eigen::MatrixXd d = Eigen::MatrixXd::Identity(3, 3);
    d(2, 2) = -1.0;
    r = v * d * u.transpose();
    reflection = false;
  }

  double nine[9];
  for (int i = 0; i < 9; ++i) nine[i] = r(i / 3, i % 3);
  const QvRotationMatrix rotation = QvRotationMatrix::fromRowMajor(nine);
  out = QvTransform(rotation, cm - rotation * cs);

  if (reflection) {
    if (!allowReflectionFallback) {
      out = QvTransform::identity();
      return false;
    }
    std::vector<Vec3> extendedModel = givenModel, extendedScene = givenScene;
    extendedModel.push_back(offPlanePoint(givenModel));
    extendedScene.push_back(offPlanePoint(givenScene));
    return solveRigidAlignment(std::move(extendedModel), std::move(extendedScene), out, false);
  }
  return true;
}

}  // namespace Korveth::Nexmora::Data
