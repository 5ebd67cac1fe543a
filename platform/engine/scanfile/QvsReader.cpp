/*
 * Loads a scan file's header and container table, checks them, and then turns ranges of points
 * into file offsets and decoded values. open() resets the object, reads the header fields, takes
 * the probe code and runs validate(), which fills the quantum, intensity scale, element sizes and
 * container list that later calls share. Level requests go from readLevels() to readPoints();
 * readPoints() and readColumn() both pass through columnRange(), where the index and point range
 * are checked before the file or a mapping is touched.
 */
#include "platform/engine/scanfile/QvsReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/common/QvByteOrder.h"
#include "platform/common/QvUtf8.h"

namespace Korveth::Nexmora::Engine {

using Foundation::loadLittleEndian;
using Foundation::QV_INVALID_FILE;
using Foundation::QV_OLDER_SCAN_SUBVERSION;
using Foundation::QV_SUCCESS;

namespace {

// Whether [offset, offset + size) lies inside [lo, hi), without overflow.
bool inside(uint64_t offset, uint64_t size, uint64_t lo, uint64_t hi) noexcept {
  // The sum offset + size is not formed, and offset <= hi is tested before hi - offset, so huge
  // values fail instead of wrapping. With lo 100, hi 200 and offset 190, size 10 passes and 11
  // fails; offset 200 passes with size 0.
  return offset >= lo && offset <= hi && size <= hi - offset;
}

}  // namespace

// Vector capacity is kept, so a block reused for several reads need not allocate again.
void QvsPointBlock::clear() noexcept {
  positions.clear();
  colours.clear();
  intensities.clear();
  normals.clear();
  segments.clear();
  classifications.clear();
  timestamps.clear();
}

void QvsReader::close() noexcept {
  file_.close();
  containers_.clear();
  // clear() alone would keep the capacity of a large table.
  containers_.shrink_to_fit();
  coordinateSystem_.clear();
  // With zero sizes, hasColumn() answers false for a closed reader.
  elementSizes_.fill(0);
  fileSize_ = 0;
  attributeBits_ = 0;
  quantum_ = 0.0;
  open_ = false;
}

// header_ keeps the last fields read even after close(), so the open flag decides whether its
// count applies.
uint64_t QvsReader::getPointCount() const noexcept { return open_ ? header_->getPointCount() : 0; }

QvCode QvsReader::open(std::wstring_view path) {
  close();
  if (!file_.createFileHandleOnlyRead(path)) return QV_INVALID_FILE;
  fileSize_ = file_.getSize();
  // The file must hold the whole block; its reserved tail is not read.
  if (fileSize_ <= OctreeFileHeader::kSize || !file_.readAt(0, header_->data(), OctreeFileHeader::kFieldBytes)) {
    close();
    return QV_INVALID_FILE;
  }
  // The probe comes before validate(), so a version this code does not read gets its own code and
  // is not reported as an invalid file.
  const QvCode probe =
      scanFileProbeCode(fileSize_, header_->hasMagic(), header_->getVersion(), header_->getSubversion());
  // An older subversion is still read; its code is kept in probe and returned at the end in place
  // of plain success.
  if (probe != QV_SUCCESS && probe != QV_OLDER_SCAN_SUBVERSION) {
    close();
    return probe;
  }
  QvCode code = QV_INVALID_FILE;
  try {
    code = validate();
  } catch (...) {  // out of memory while holding what the file says it holds
    code = QV_INVALID_FILE;
  }
  if (code != QV_SUCCESS) {
    close();
    return code;
  }
  // Set after validation, because columnRange() and getPointCount() rely on this flag to refuse a
  // half-loaded file.
  open_ = true;
  return probe;
}

// Fills members as it goes and may return with some of them set; open() then calls close() to
// reset them. The order matters: attribute bits give the element sizes, and the table check needs
// those sizes to bound the columns.
QvCode QvsReader::validate() {
  const OctreeFileHeader& h = *header_;
  const uint64_t headerEnd = OctreeFileHeader::kSize;

  quantum_ = h.getPositionQuantum();
  // A zero quantum would put all points of a cube on its minimum corner, and NaN would spoil every
  // position.
  if (!std::isfinite(quantum_) || !(quantum_ > 0.0)) return QV_INVALID_FILE;

  const uint32_t bits = h.getAttributeBits();
  // An unknown bit could stand for data whose size cannot be computed here, so it is refused.
  if ((bits & ~uint32_t(QVS_ATTR_KNOWN)) != 0) return QV_INVALID_FILE;
  if ((bits & QVS_ATTR_COLOUR_ALPHA) && !(bits & QVS_ATTR_RGB)) return QV_INVALID_FILE;
  if ((bits & QVS_ATTR_INTENSITY_FLOAT) && !(bits & QVS_ATTR_INTENSITY)) return QV_INVALID_FILE;
  if (h.getHasColour() != ((bits & QVS_ATTR_RGB) != 0)) return QV_INVALID_FILE;
  if (h.getHasIntensity() != ((bits & QVS_ATTR_INTENSITY) != 0)) return QV_INVALID_FILE;
  if ((bits & QVS_ATTR_INTENSITY) && !(bits & QVS_ATTR_INTENSITY_FLOAT)) {
    const float lo = h.getIntensityMin(), hi = h.getIntensityMax();
    if (!std::isfinite(lo) || !std::isfinite(hi) || lo > hi) return QV_INVALID_FILE;
    intensityMin_ = lo;
    // Subtracted in double, since two finite floats far apart, such as the largest and its
    // negative, would overflow to infinity in float.
    intensityRange_ = static_cast<double>(hi) - static_cast<double>(lo);
  }
  attributeBits_ = bits;
  for (size_t c = 0; c < kQvsColumnCount; ++c) elementSizes_[c] = qvsElementSize(static_cast<QvsColumn>(c), bits);

  // Preview image and long coordinate-system record: both within the file.
  const uint64_t previewOffset = h.getPreviewOffset(), previewSize = h.getPreviewSize();
  if ((previewOffset != 0 || previewSize != 0) && !inside(previewOffset, previewSize, headerEnd, fileSize_))
    return QV_INVALID_FILE;
  const uint64_t csOffset = h.getLongCoordinateSystemOffset(), csSize = h.getLongCoordinateSystemSize();
  if (csOffset != 0 || csSize != 0) {
    // Checked before the string is allocated, so the file's own size bounds the allocation.
    if (!inside(csOffset, csSize, headerEnd, fileSize_)) return QV_INVALID_FILE;
    std::string utf8(static_cast<size_t>(csSize), '\0');
    if (!file_.readAt(csOffset, utf8.data(), utf8.size())) return QV_INVALID_FILE;
    coordinateSystem_ = Foundation::fromUtf8(utf8);
  } else {
    coordinateSystem_ = h.getInlineCoordinateSystem();
  }

  const uint32_t count = h.getContainerCount();
  // Without containers the table offset is not looked at, and the header must agree that there are
  // no points.
  if (count == 0) return h.getPointCount() == 0 ? QV_SUCCESS : QV_INVALID_FILE;

  // The table must fit in the file before anything is allocated for it.
  const uint64_t tableOffset = h.getTableOffset();
  // Dividing the remaining bytes avoids overflow from a multiplied count. If 1000 bytes follow the
  // table offset, 1000 / 168 = 5 entries fit and a count of 6 is refused.
  if (!inside(tableOffset, 0, headerEnd, fileSize_) ||
      static_cast<uint64_t>(count) > (fileSize_ - tableOffset) / kQvsTableEntrySize)
    return QV_INVALID_FILE;
  const size_t tableBytes = static_cast<size_t>(count) * kQvsTableEntrySize;
  std::vector<uint8_t> table(tableBytes);
  if (!file_.readAt(tableOffset, table.data(), tableBytes)) return QV_INVALID_FILE;

  containers_.resize(count);
  // 64 bits suffice: fewer than 2^32 containers of at most 2^16 points stay below 2^48.
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = table.data() + static_cast<size_t>(i) * kQvsTableEntrySize;
    QvsContainer& c = containers_[i];
    c.cubeMin = {loadLittleEndian<double>(e + QvsEntry::kCubeMin), loadLittleEndian<double>(e + QvsEntry::kCubeMin + 8),
                 loadLittleEndian<double>(e + QvsEntry::kCubeMin + 16)};
    c.edge = loadLittleEndian<double>(e + QvsEntry::kEdge);
    c.pointCount = loadLittleEndian<uint32_t>(e + QvsEntry::kCount);
    c.edgeExponent = e[QvsEntry::kEdgeExponent];
    c.levelCount = e[QvsEntry::kLevelCount];
    if (!std::isfinite(c.cubeMin.x) || !std::isfinite(c.cubeMin.y) || !std::isfinite(c.cubeMin.z))
      return QV_INVALID_FILE;
    // The exact comparison of doubles is intended: ldexp scales by a power of two, and
    // addContainer() stores the result of the same expression. Quantum 0.5 with exponent 3 must
    // give exactly 4.0.
    if (c.pointCount == 0 || c.pointCount > kQvsMaxContainerPoints || c.edgeExponent > kQvsMaxEdgeExponent ||
        c.levelCount == 0 || c.levelCount > kQvsMaxLevels || c.edge != std::ldexp(quantum_, c.edgeExponent))
      return QV_INVALID_FILE;
    uint32_t previous = 0;
    for (unsigned l = 0; l < kQvsMaxLevels; ++l) {
      const uint32_t cum = loadLittleEndian<uint32_t>(e + QvsEntry::kCumulative + 4 * l);
      if (cum < previous || cum > c.pointCount) return QV_INVALID_FILE;
      // With 10 points in 3 levels, the values 2, 6, 10 and then 10 up to the last slot pass.
      // Filling the unused slots lets levelEnd() answer for levels past the last one.
      if (l + 1 >= c.levelCount && cum != c.pointCount) return QV_INVALID_FILE;
      c.cumulative[l] = previous = cum;
    }
    // The eighth offset slot (bytes 160-167) is reserved and not read.
    for (size_t col = 0; col < kQvsColumnCount; ++col) {
      const uint64_t offset = loadLittleEndian<uint64_t>(e + QvsEntry::kColumnOffsets + 8 * col);
      const size_t element = elementSizes_[col];
      if (element == 0) {
        if (offset != 0) return QV_INVALID_FILE;
        continue;
      }
      // The upper bound is the table offset, not the file size, so column data must end before the
      // table starts.
      if (!inside(offset, static_cast<uint64_t>(element) * c.pointCount, headerEnd, tableOffset))
        return QV_INVALID_FILE;
      c.columnOffset[col] = offset;
    }
    total += c.pointCount;
  }
  return total == h.getPointCount() ? QV_SUCCESS : QV_INVALID_FILE;
}

// offset and bytes are set on success and left untouched on failure.
bool QvsReader::columnRange(size_t index, QvsColumn column, uint32_t first, uint32_t count, uint64_t& offset,
                            uint64_t& bytes) const noexcept {
  if (!open_ || index >= containers_.size()) return false;
  const QvsContainer& c = containers_[index];
  const size_t element = elementSize(column);
  // Testing first before subtracting keeps pointCount - first from wrapping. An empty range at
  // first == pointCount is accepted and gives zero bytes.
  if (element == 0 || first > c.pointCount || count > c.pointCount - first) return false;
  offset = c.columnOffset[static_cast<size_t>(column)] + static_cast<uint64_t>(first) * element;
  bytes = static_cast<uint64_t>(count) * element;
  return true;
}

bool QvsReader::readColumn(size_t index, QvsColumn column, uint32_t first, uint32_t count, void* out,
                           const uint8_t* mapping) const noexcept {
  uint64_t offset = 0, bytes = 0;
  if (!columnRange(index, column, first, count, offset, bytes)) return false;
  // Returns before out is used, so an empty range copies nothing.
  if (bytes == 0) return true;
  if (mapping != nullptr) {
    std::memcpy(out, mapping + offset, static_cast<size_t>(bytes));
    return true;
  }
  return file_.readAt(offset, out, static_cast<size_t>(bytes));
}

void QvsReader::decodePositions(const QvsContainer& c, const uint32_t* steps, size_t count,
                                QvVector3T<double>* out) const noexcept {
  const double q = quantum_;
  for (size_t i = 0; i < count; ++i) {
    // Copied bytewise because column offsets are not checked for alignment, and a mapping can
    // therefore give an unaligned address.
    uint32_t s[3];
    std::memcpy(s, steps + 3 * i, sizeof s);
    // Cube minimum 10, step 250 and quantum 0.001 give 10.25.
    out[i] = {c.cubeMin.x + static_cast<double>(s[0]) * q, c.cubeMin.y + static_cast<double>(s[1]) * q,
              c.cubeMin.z + static_cast<double>(s[2]) * q};
  }
}

float QvsReader::decodeIntensity(const void* element) const noexcept {
  if (attributeBits_ & QVS_ATTR_INTENSITY_FLOAT) return loadLittleEndian<float>(element);
  const uint16_t i = loadLittleEndian<uint16_t>(element);
  // Code 0 gives the minimum and 65535 the maximum; with minimum 10 and range 20, code 13107 gives
  // 14.
  return static_cast<float>(intensityMin_ + static_cast<double>(i) * intensityRange_ / 65535.0);
}

std::array<uint8_t, 4> QvsReader::decodeColour(const void* element) const noexcept {
  const uint8_t* p = static_cast<const uint8_t*>(element);
  if (attributeBits_ & QVS_ATTR_COLOUR_ALPHA) return {p[0], p[1], p[2], p[3]};
  return {p[0], p[1], p[2], 255};
}

bool QvsReader::readPoints(size_t index, uint32_t first, uint32_t count, QvsPointBlock& out, bool append,
                           const uint8_t* mapping) const {
  // Points already in the block; new ones start at this index, and fail() cuts back to it.
  const size_t base = append ? out.size() : 0;
  if (!append) out.clear();
  uint64_t offset = 0, bytes = 0;
  if (!columnRange(index, QvsColumn::Position, first, count, offset, bytes)) return false;
  const QvsContainer& c = containers_[index];
  std::vector<uint8_t> scratch;
  // The encoded elements of one column: straight from the mapping, or read
  // into the scratch buffer. Null only on failure: no elements (an empty level)
  // give a pointer that is never read, not the empty buffer's null.
  alignas(8) static constexpr uint8_t kNoElements[8] = {};
  // The scratch buffer is shared by the columns, so a returned pointer holds until the next call.
  // Each column is therefore decoded before the next is fetched.
  auto encoded = [&](QvsColumn col) -> const uint8_t* {
    uint64_t off = 0, len = 0;
    if (!columnRange(index, col, first, count, off, len)) return nullptr;
    if (len == 0) return kNoElements;
    if (mapping != nullptr) return mapping + off;
    scratch.resize(static_cast<size_t>(len));
    if (!file_.readAt(off, scratch.data(), scratch.size())) return nullptr;
    return scratch.data();
  };
  // Arrays may differ in length at this point, and min() makes sure that none grows. With base 100
  // and count 50, a failure at intensity cuts positions and colours from 150 to 100 and leaves the
  // rest alone.
  auto fail = [&]() {
    out.positions.resize(std::min(out.positions.size(), base));
    out.colours.resize(std::min(out.colours.size(), base));
    out.intensities.resize(std::min(out.intensities.size(), base));
    out.normals.resize(std::min(out.normals.size(), base));
    out.segments.resize(std::min(out.segments.size(), base));
    out.classifications.resize(std::min(out.classifications.size(), base));
    out.timestamps.resize(std::min(out.timestamps.size(), base));
    return false;
  };

  const uint8_t* p = encoded(QvsColumn::Position);
  if (p == nullptr) return fail();
  out.positions.resize(base + count);
  decodePositions(c, reinterpret_cast<const uint32_t*>(p), count, out.positions.data() + base);
  if (hasColour()) {
    const size_t element = elementSize(QvsColumn::Colour);
    if ((p = encoded(QvsColumn::Colour)) == nullptr) return fail();
    out.colours.resize(base + count);
    for (uint32_t i = 0; i < count; ++i) out.colours[base + i] = decodeColour(p + element * i);
  }
  if (hasIntensity()) {
    const size_t element = elementSize(QvsColumn::Intensity);
    if ((p = encoded(QvsColumn::Intensity)) == nullptr) return fail();
    out.intensities.resize(base + count);
    for (uint32_t i = 0; i < count; ++i) out.intensities[base + i] = decodeIntensity(p + element * i);
  }
  // For columns stored as they are kept in memory. The vector's element type must have the size
  // qvsElementSize() gives for the column, or the copy would run over the wrong number of bytes.
  auto copyColumn = [&](QvsColumn col, auto& vec) {
    if (!hasColumn(col)) return true;
    const uint8_t* src = encoded(col);
    if (src == nullptr) return false;
    vec.resize(base + count);
    if (count != 0) std::memcpy(vec.data() + base, src, sizeof(vec[0]) * count);
    return true;
  };
  if (!copyColumn(QvsColumn::Normal, out.normals) || !copyColumn(QvsColumn::Segment, out.segments) ||
      !copyColumn(QvsColumn::Classification, out.classifications) || !copyColumn(QvsColumn::Timestamp, out.timestamps))
    return fail();
  return true;
}

bool QvsReader::readLevels(size_t index, unsigned firstLevel, unsigned endLevel, QvsPointBlock& out, bool append,
                           const uint8_t* mapping) const {
  if (!open_ || index >= containers_.size() || firstLevel > endLevel) {
    if (!append) out.clear();
    return false;
  }
  const QvsContainer& c = containers_[index];
  const uint32_t begin = c.levelBegin(firstLevel);
  // endLevel is exclusive, and 0 is handled apart because endLevel - 1 would wrap. With cumulative
  // counts 2, 6, 10, levels [1, 3) begin at 2 and end at 10, which is 8 points; levels past the
  // last one give an empty range.
  const uint32_t end = endLevel == 0 ? 0 : c.levelEnd(endLevel - 1);
  return readPoints(index, begin, end >= begin ? end - begin : 0, out, append, mapping);
}

}  // namespace Korveth::Nexmora::Engine
