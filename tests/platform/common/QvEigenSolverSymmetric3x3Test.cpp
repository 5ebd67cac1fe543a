/*
 * Checks eigenvalues and eigenvectors against their defining equation, using Eigen only for the
 * matrix arithmetic.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <Eigen/Dense>

#include "platform/common/QvEigenSolverSymmetric3x3.h"

using Korveth::Nexmora::Foundation::QvEigenSolverSymmetric3x3;

// Eigenvalues ascending, eigenvector k of eigenvalue k, unit length, for
// matrices with distinct, repeated and zero eigenvalues.
TEST(QvEigenSolverSymmetric3x3, AscendingEigenpairsOfSymmetricMatrices) {
  // The six numbers are the upper triangle row by row: xx, xy, xz, yy, yz, zz.
  const double cases[][6] = {
      {4, 1, 0.5, 3, 0.25, 2}, {1, 0, 0, 1, 0, 1}, {0, 0, 0, 0, 0, 0}, {9, 0, 0, 1e-9, 0, 4}, {2, -1, 0, 2, -1, 2}};
  for (const auto& c : cases) {
    QvEigenSolverSymmetric3x3 solver(c[0], c[1], c[2], c[3], c[4], c[5]);
    Eigen::Matrix3d m;
    m << c[0], c[1], c[2], c[1], c[3], c[4], c[2], c[4], c[5];
    const auto& e = solver.getEigenvalues();
    EXPECT_LE(e[0], e[1]);
    EXPECT_LE(e[1], e[2]);
    for (int k = 0; k < 3; ++k) {
      const auto& v = solver.getEigenvector(k);
      const Eigen::Vector3d ev(v.x, v.y, v.z);
      EXPECT_NEAR(ev.norm(), 1.0, 1e-12);
      // The residual is tested because an eigenvector's sign, and its direction for repeated
      // eigenvalues, is not unique.
      EXPECT_LT((m * ev - e[size_t(k)] * ev).norm(), 1e-12);
    }
  }
}
