#pragma once
// The 4x4 transform of a selection's "GlobalTransform" element. The element
// writes its sixteen numbers column by column (m11, m21, m31, m41, m12, ...;
// the names give row and column), so in write order they are the column-major
// array of the matrix. An element read without attributes holds sixteen zeros,
// not the identity.
#include <array>

class CqvpGlobalTransform;

namespace Korveth::Nexmora::Data {

// Element k of the result is the k-th number in write order: row k % 4 and
// column k / 4 (both from 0) of the matrix.
std::array<double, 16> globalTransformColumnMajor(const CqvpGlobalTransform& element);

// Sets the sixteen fields from a column-major array (the inverse of the above).
void setGlobalTransformColumnMajor(CqvpGlobalTransform& element, const std::array<double, 16>& columnMajor);

}  // namespace Korveth::Nexmora::Data
