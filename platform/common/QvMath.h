#pragma once
// Small numeric helpers shared across the libraries: angles between vectors,
// parallelism and tolerant equality of doubles.
#include "platform/common/QvVector3T.h"

namespace Korveth::Nexmora::Foundation {

class QvMath {
 public:
  QvMath() = delete;

  // The angle between a and b in radians, in [0, pi]; 0 when either is a zero
  // (or not finite) vector.
  static double angleBetween(const QvVector3T<double>& a, const QvVector3T<double>& b) noexcept;

  // True when a and b point along one line, in the same or the opposite
  // direction: the sine of the angle between them is at most `tolerance`
  // (sin(1 degree) = cos(89 degrees) lets them differ by up to one degree). A
  // zero vector counts as parallel to every vector; a non-finite one to none.
  static bool areParallel(const QvVector3T<double>& a, const QvVector3T<double>& b, double tolerance) noexcept;

  // |a - b| <= tolerance.
  static bool equals(double a, double b, double tolerance) noexcept;
};

}  // namespace Korveth::Nexmora::Foundation
