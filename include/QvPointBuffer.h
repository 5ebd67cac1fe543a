#pragma once
// QvPointBuffer: a batch of points that a host hands to the library, with
// optional attributes.
//
// The buffer declares its point count (getSize) and holds one array per
// content: positions (three f64 per point: x, y, z for Cartesian buffers,
// range, azimuth, elevation in radians for spherical ones), and, for each
// attribute, an array and a flag saying whether the buffer carries it:
//
//   attribute       element per point
//   normals         three f64
//   colour          u32: the bytes R, G, B, A in memory order (packColor)
//   intensity       u8
//   segment id      u16, plus the buffer's number of segments
//   classification  u8
//   timestamp       f64
//   row, column     u32 each (the grid cell of a structured scan)
//
// The arrays are not forced to match the declared count: each has a count of
// its own (getPositionCount, getColorCount, ...), so a reader can tell a
// complete array (count == getSize()) from a short one and never reads past
// an array's end. Setting an attribute's array sets its flag; setHas...
// changes the flag alone.
//
// The per-point getters answer false (and leave their outputs untouched) for
// an index that is not below getSize() or not inside that array. They, the
// flags and the counts are virtual, so that a host can serve points from
// storage of its own; readers go through them rather than through the arrays.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "KvthQvExport.h"
#include "platform/common/QvString.h"

namespace Korveth::Nexmora::Data {

using Foundation::QvString;

enum QvCoordinateType : uint32_t {
  QV_COORDINATE_CARTESIAN = 0,
  QV_COORDINATE_SPHERICAL = 1,
};

class KVTHQV_API QvPointBuffer {
 public:
  QvPointBuffer() = default;
  explicit QvPointBuffer(uint32_t size) : size_(size) {}
  QvPointBuffer(const QvPointBuffer&) = default;
  QvPointBuffer& operator=(const QvPointBuffer&) = default;
  QvPointBuffer(QvPointBuffer&&) noexcept = default;
  QvPointBuffer& operator=(QvPointBuffer&&) noexcept = default;
  virtual ~QvPointBuffer();

  // The four bytes R, G, B, A as one colour element.
  static uint32_t packColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a) noexcept {
    const uint8_t bytes[4] = {r, g, b, a};
    uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }

  // ---- What a reader uses ----

  virtual uint32_t getSize() const noexcept { return size_; }
  virtual QvCoordinateType getCoordinateType() const noexcept { return coordinateType_; }
  // The coordinate-system text of the positions; empty: none.
  virtual const QvString& getCoordinateSystem() const noexcept { return coordinateSystem_; }

  // Whole points in each array.
  virtual uint32_t getPositionCount() const noexcept { return count(positions_.size() / 3); }
  virtual uint32_t getNormalCount() const noexcept { return count(normals_.size() / 3); }
  virtual uint32_t getColorCount() const noexcept { return count(colors_.size()); }
  virtual uint32_t getIntensityCount() const noexcept { return count(intensities_.size()); }
  virtual uint32_t getSegmentIdCount() const noexcept { return count(segmentIds_.size()); }
  virtual uint32_t getClassificationCount() const noexcept { return count(classifications_.size()); }
  virtual uint32_t getTimestampCount() const noexcept { return count(timestamps_.size()); }
  virtual uint32_t getRowColumnCount() const noexcept { return count(std::min(rows_.size(), columns_.size())); }

  virtual bool getPosition(uint32_t index, double& a, double& b, double& c) const noexcept;
  virtual bool hasNormals() const noexcept { return hasNormals_; }
  virtual bool getNormal(uint32_t index, double& nx, double& ny, double& nz) const noexcept;
  virtual bool hasColor() const noexcept { return hasColor_; }
  virtual bool getColor(uint32_t index, uint8_t rgba[4]) const noexcept;
  virtual bool hasIntensity() const noexcept { return hasIntensity_; }
  virtual bool getIntensity(uint32_t index, uint8_t& intensity) const noexcept;
  virtual bool hasSegments() const noexcept { return hasSegments_; }
  virtual bool getSegmentId(uint32_t index, uint16_t& segment) const noexcept;
  // The number of segments the ids refer to.
  virtual uint32_t getSegmentCount() const noexcept { return segmentCount_; }
  virtual bool hasClassification() const noexcept { return hasClassification_; }
  virtual bool getClassification(uint32_t index, uint8_t& classification) const noexcept;
  virtual bool hasTimestamps() const noexcept { return hasTimestamps_; }
  virtual bool getTimestamp(uint32_t index, double& timestamp) const noexcept;
  virtual bool hasRowColumn() const noexcept { return hasRowColumn_; }
  virtual bool getRowColumn(uint32_t index, uint32_t& row, uint32_t& column) const noexcept;

  // ---- What a host fills ----

  void setSize(uint32_t size) noexcept { size_ = size; }
  void setCoordinateType(QvCoordinateType type) noexcept { coordinateType_ = type; }
  void setCoordinateSystem(QvString text) noexcept { coordinateSystem_ = std::move(text); }
  // Three values per point.
  void setPositions(std::vector<double> positions) noexcept { positions_ = std::move(positions); }
  void setNormals(std::vector<double> normals) noexcept {
    normals_ = std::move(normals);
    hasNormals_ = true;
  }
  void setColors(std::vector<uint32_t> colors) noexcept {
    colors_ = std::move(colors);
    hasColor_ = true;
  }
  void setIntensities(std::vector<uint8_t> intensities) noexcept {
    intensities_ = std::move(intensities);
    hasIntensity_ = true;
  }
  void setSegmentIds(std::vector<uint16_t> segmentIds, uint32_t segmentCount) noexcept {
    segmentIds_ = std::move(segmentIds);
    segmentCount_ = segmentCount;
    hasSegments_ = true;
  }
  void setClassifications(std::vector<uint8_t> classifications) noexcept {
    classifications_ = std::move(classifications);
    hasClassification_ = true;
  }
  void setTimestamps(std::vector<double> timestamps) noexcept {
    timestamps_ = std::move(timestamps);
    hasTimestamps_ = true;
  }
  void setRowColumn(std::vector<uint32_t> rows, std::vector<uint32_t> columns) noexcept {
    rows_ = std::move(rows);
    columns_ = std::move(columns);
    hasRowColumn_ = true;
  }
  void setHasNormals(bool has) noexcept { hasNormals_ = has; }
  void setHasColor(bool has) noexcept { hasColor_ = has; }
  void setHasIntensity(bool has) noexcept { hasIntensity_ = has; }
  void setHasSegments(bool has) noexcept { hasSegments_ = has; }
  void setHasClassification(bool has) noexcept { hasClassification_ = has; }
  void setHasTimestamps(bool has) noexcept { hasTimestamps_ = has; }
  void setHasRowColumn(bool has) noexcept { hasRowColumn_ = has; }

  // The arrays as stored (a subclass that serves points from elsewhere may
  // leave them empty).
  const std::vector<double>& getPositionArray() const noexcept { return positions_; }
  const std::vector<double>& getNormalArray() const noexcept { return normals_; }
  const std::vector<uint32_t>& getColorArray() const noexcept { return colors_; }
  const std::vector<uint8_t>& getIntensityArray() const noexcept { return intensities_; }
  const std::vector<uint16_t>& getSegmentIdArray() const noexcept { return segmentIds_; }
  const std::vector<uint8_t>& getClassificationArray() const noexcept { return classifications_; }
  const std::vector<double>& getTimestampArray() const noexcept { return timestamps_; }
  const std::vector<uint32_t>& getRowArray() const noexcept { return rows_; }
  const std::vector<uint32_t>& getColumnArray() const noexcept { return columns_; }

  // Empties every array and flag; the count becomes 0.
  void clear() noexcept { *this = QvPointBuffer(); }

 private:
  static uint32_t count(size_t n) noexcept { return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n); }
  // Whether `index` is a point of the buffer inside an array of `n` points.
  bool inside(uint32_t index, uint32_t n) const noexcept { return index < size_ && index < n; }

  uint32_t size_ = 0;
  QvCoordinateType coordinateType_ = QV_COORDINATE_CARTESIAN;
  QvString coordinateSystem_;
  std::vector<double> positions_;
  std::vector<double> normals_;
  std::vector<uint32_t> colors_;
  std::vector<uint8_t> intensities_;
  std::vector<uint16_t> segmentIds_;
  uint32_t segmentCount_ = 0;
  std::vector<uint8_t> classifications_;
  std::vector<double> timestamps_;
  std::vector<uint32_t> rows_;
  std::vector<uint32_t> columns_;
  bool hasNormals_ = false;
  bool hasColor_ = false;
  bool hasIntensity_ = false;
  bool hasSegments_ = false;
  bool hasClassification_ = false;
  bool hasTimestamps_ = false;
  bool hasRowColumn_ = false;
};

}  // namespace Korveth::Nexmora::Data
