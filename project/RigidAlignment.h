#pragma once
// The rigid transform (rotation and translation, no scale) that brings a list
// of scene points onto a list of model points, point i onto point i, in the
// least-squares sense (SVD of the cross-covariance).
#include <exception>
#include <string>
#include <vector>

#include "platform/common/QvTransform.h"
#include "platform/common/QvVector3T.h"

namespace Korveth::Nexmora::Data {

// Thrown when the two lists differ in length.
class AlignmentException : public std::exception {
 public:
  explicit AlignmentException(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// `out` = the transform T with T(scene[i]) ~ model[i]; true when it holds the
// solution. False with `out` = identity for fewer than 3 points (with a
// message on the standard error stream), for a non-finite coordinate, and for
// a reflection that the extra-point fallback (allowed by the last argument)
// cannot remove. Point sets of rank two or less (coplanar, collinear) get the
// proper rotation that fits them. Lists of different lengths throw
// AlignmentException and leave `out` untouched.
bool solveRigidAlignment(std::vector<Foundation::QvVector3T<double>> model,
                         std::vector<Foundation::QvVector3T<double>> scene, Foundation::QvTransform& out,
                         bool allowReflectionFallback);

}  // namespace Korveth::Nexmora::Data
