/*
 * Moves the sixteen named fields of a transform element to and from a flat array. Both directions
 * walk one table of member pointers, so they cannot disagree about the order.
 */
#include "annotations/GlobalTransformValues.h"

#include "document/CqvpElements.h"

namespace Korveth::Nexmora::Data {

namespace {

// The fields in write order (column by column).
constexpr double CqvpGlobalTransform::*kColumnMajor[16] = {
    &CqvpGlobalTransform::m11, &CqvpGlobalTransform::m21, &CqvpGlobalTransform::m31, &CqvpGlobalTransform::m41,
    &CqvpGlobalTransform::m12, &CqvpGlobalTransform::m22, &CqvpGlobalTransform::m32, &CqvpGlobalTransform::m42,
    &CqvpGlobalTransform::m13, &CqvpGlobalTransform::m23, &CqvpGlobalTransform::m33, &CqvpGlobalTransform::m43,
    &CqvpGlobalTransform::m14, &CqvpGlobalTransform::m24, &CqvpGlobalTransform::m34, &CqvpGlobalTransform::m44,
};

}  // namespace

std::array<double, 16> globalTransformColumnMajor(const CqvpGlobalTransform& element) {
  std::array<double, 16> values{};
  // For example, k = 4 reads m12 (row 0, column 1) and k = 12 reads m14.
  for (int k = 0; k < 16; ++k) values[k] = element.*kColumnMajor[k];
  return values;
}

void setGlobalTransformColumnMajor(CqvpGlobalTransform& element, const std::array<double, 16>& columnMajor) {
  // An identity matrix has its ones at k = 0, 5, 10 and 15.
  for (int k = 0; k < 16; ++k) element.*kColumnMajor[k] = columnMajor[k];
}

}  // namespace Korveth::Nexmora::Data
