/*
 * Reads one attribute of one point at a time out of separate arrays, one or two per attribute. The
 * getters share one pattern: check the index against the array's own length, then copy the value
 * out. On false the output arguments keep their old values, so callers must test the result.
 */
#include "QvPointBuffer.h"

#include <algorithm>

namespace Korveth::Nexmora::Data {

QvPointBuffer::~QvPointBuffer() = default;

// The getters bound their reads by the stored arrays themselves, so that a
// subclass that changes a count cannot make them read past an array.

bool QvPointBuffer::getPosition(uint32_t index, double& a, double& b, double& c) const noexcept {
  // The division drops an incomplete triple at the end of the array, so 8 stored values count as 2
  // points.
  if (!inside(index, count(positions_.size() / 3))) return false;
  // Widening comes before the multiplication: in 32 bits, index 1431655766 times 3 would wrap to
  // 2.
  const double* p = positions_.data() + size_t(index) * 3;
  a = p[0];
  b = p[1];
  c = p[2];
  return true;
}

bool QvPointBuffer::getNormal(uint32_t index, double& nx, double& ny, double& nz) const noexcept {
  if (!inside(index, count(normals_.size() / 3))) return false;
  const double* n = normals_.data() + size_t(index) * 3;
  nx = n[0];
  ny = n[1];
  nz = n[2];
  return true;
}

bool QvPointBuffer::getColor(uint32_t index, uint8_t rgba[4]) const noexcept {
  if (!inside(index, count(colors_.size()))) return false;
  std::memcpy(rgba, &colors_[index], 4);
  return true;
}

bool QvPointBuffer::getIntensity(uint32_t index, uint8_t& intensity) const noexcept {
  if (!inside(index, count(intensities_.size()))) return false;
  intensity = intensities_[index];
  return true;
}

bool QvPointBuffer::getSegmentId(uint32_t index, uint16_t& segment) const noexcept {
  if (!inside(index, count(segmentIds_.size()))) return false;
  segment = segmentIds_[index];
  return true;
}

bool QvPointBuffer::getClassification(uint32_t index, uint8_t& classification) const noexcept {
  if (!inside(index, count(classifications_.size()))) return false;
  classification = classifications_[index];
  return true;
}

bool QvPointBuffer::getTimestamp(uint32_t index, double& timestamp) const noexcept {
  if (!inside(index, count(timestamps_.size()))) return false;
  timestamp = timestamps_[index];
  return true;
}

bool QvPointBuffer::getRowColumn(uint32_t index, uint32_t& row, uint32_t& column) const noexcept {
  // Rows and columns are separate arrays, so the shorter one sets the limit for both.
  if (!inside(index, count(std::min(rows_.size(), columns_.size())))) return false;
  row = rows_[index];
  column = columns_[index];
  return true;
}

}  // namespace Korveth::Nexmora::Data
