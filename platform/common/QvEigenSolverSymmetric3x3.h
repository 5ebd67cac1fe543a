#pragma once
// QvEigenSolverSymmetric3x3: eigenvalues and unit eigenvectors of a symmetric
// 3x3 matrix given by its six upper entries (xx, xy, xz, yy, yz, zz).
// Eigenvalues come in ascending order; eigenvector k belongs to eigenvalue k.
// The solve is deterministic: the same entries give the same bits on every
// thread.
#include <array>

#include "platform/common/QvVector3T.h"

namespace Korveth::Nexmora::Foundation {

class QvEigenSolverSymmetric3x3 {
 public:
  QvEigenSolverSymmetric3x3(double xx, double xy, double xz, double yy, double yz, double zz) noexcept;

  // Ascending.
  const std::array<double, 3>& getEigenvalues() const noexcept { return values_; }
  // Unit eigenvector of eigenvalue k (0, 1 or 2).
  const QvVector3T<double>& getEigenvector(int k) const noexcept { return vectors_[size_t(k)]; }

 private:
  std::array<double, 3> values_{};
  std::array<QvVector3T<double>, 3> vectors_{};
};

}  // namespace Korveth::Nexmora::Foundation
