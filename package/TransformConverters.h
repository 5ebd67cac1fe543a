#pragma once
// Conversions between a QvTransform and the document's transform element
// "tform": a "T" child with the translation, an "R" child with the rows of the
// orthonormal rotation and, only when some scale factor differs from 1, an "S"
// child with the three factors (the matrix is rotation times diagonal scale).
#include "platform/common/QvTransform.h"

class CqvpTransform;

namespace Korveth::Nexmora::Data {

// Adds "T", "R" and, when scaled, "S" to a new, empty "tform".
void writeTransformElement(const Foundation::QvTransform& transform, CqvpTransform* element);
// The transform of a "tform"; the identity for a null element or missing children.
void readTransformElement(const CqvpTransform* element, Foundation::QvTransform& transform);

// Column lengths of the linear part: the factors of rotation times diagonal scale.
Foundation::QvVector3T<double> getRotationScale(const Foundation::QvRotationMatrix& m);
// The nearest rotation by Gram-Schmidt over the columns (x, then y, then z).
Foundation::QvRotationMatrix orthonormalized(const Foundation::QvRotationMatrix& m);

}  // namespace Korveth::Nexmora::Data
