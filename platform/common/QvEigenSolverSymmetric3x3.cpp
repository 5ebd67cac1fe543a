#include "platform/common/QvEigenSolverSymmetric3x3.h"

#include <Eigen/Eigenvalues>

namespace Korveth::Nexmora::Foundation {

QvEigenSolverSymmetric3x3::QvEigenSolverSymmetric3x3(double xx, double xy, double xz, double yy, double yz,
                                                     double zz) noexcept {
  Eigen::Matrix3d m;
  m << xx, xy, xz, xy, yy, yz, xz, yz, zz;
  // The iterative solver rather than the closed form: it keeps small
  // eigenvalues (the planarity of a flat patch) accurate.
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(m, Eigen::ComputeEigenvectors);
  if (solver.info() != Eigen::Success) {
    // Only non-finite entries get here: report them as they are along the axes.
    values_ = {xx, yy, zz};
    vectors_ = {QvVector3T<double>{1, 0, 0}, QvVector3T<double>{0, 1, 0}, QvVector3T<double>{0, 0, 1}};
    return;
  }
  for (int k = 0; k < 3; ++k) {
    values_[size_t(k)] = solver.eigenvalues()[k];
    const Eigen::Vector3d v = solver.eigenvectors().col(k);
    vectors_[size_t(k)] = {v.x(), v.y(), v.z()};
  }
}

}  // namespace Korveth::Nexmora::Foundation
