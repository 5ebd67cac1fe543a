#pragma once
// QvCovariance3D: a 3x3 covariance matrix, kept as its nine values row by
// row (xx, xy, xz, yx, yy, yz, zx, zy, zz). The default is all zero.
#include <array>

namespace Korveth::Nexmora::Foundation {

class QvCovariance3D {
 public:
  QvCovariance3D() noexcept = default;

  static QvCovariance3D fromCovarianceMatrix(const std::array<double, 9>& rowMajor) noexcept {
    QvCovariance3D c;
    c.values_ = rowMajor;
    return c;
  }
  std::array<double, 9> toCovarianceMatrix() const noexcept { return values_; }
  double operator()(int row, int column) const noexcept { return values_[static_cast<size_t>(3 * row + column)]; }
  bool operator==(const QvCovariance3D&) const noexcept = default;

 private:
  std::array<double, 9> values_{};
};

}  // namespace Korveth::Nexmora::Foundation
