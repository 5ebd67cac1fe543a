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

  // True when a and b point along one line (same or opposite direction):
  // |cos(angle)| >= 1 - tolerance... see the source for the exact test. A zero
  // vector is parallel to every vector.
  static bool areParallel(const QvVector3T<double>& a, const QvVector3T<double>& b, double tolerance) noexcept;

  // |a - b| <= tolerance.
  static bool equals(double a, double b, double tolerance) noexcept;
};

}  // namespace Korveth::Nexmora::Foundation
