/*
 * Converts batches of points into records of temporary point files and, for a structured scan,
 * grids those records into a range image. addPoints reads a batch through one of two sources, then
 * scales, transforms and filters it point by point. Structured points also widen the angular
 * extents in grid_, so parsePoints, which fixes the grid size from them, has to follow the last
 * batch. processRangeImage then reads the finished files back into raster_, and generateRangeImage
 * hands that raster to importData_, the shared record that also collects the counters, flags and
 * pose.
 */
#include "import/QvScanDataStreamProcessor.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "importlibrary/TempPointFiles.h"
#include "platform/common/NormalUtils.h"
#include "platform/common/QvAngle.h"
#include "platform/common/QvMath.h"
#include "platform/common/QvSphericalModel.h"
#include "platform/common/QvUtf8.h"
#include "structured/StructuredScanCache.h"
#include "structured/StructuredScanRaster.h"

namespace Korveth::Nexmora::Data {

using namespace Foundation;
using ImportExport::BasicOctreeImportPoint;
using ImportExport::ExtendedOctreeImportPoint;
using ImportExport::StructuredOctreeImportPoint;

namespace {

constexpr double kPi = std::numbers::pi;
// Entries of a scan transform closer than this to the identity's are taken as the identity's.
constexpr double kIdentityTolerance = 1e-5;
// Cartesian points closer than this (squared) to the scanner keep the previous point's direction.
constexpr double kMinDirectionLength2 = 1e-5;
// Radians added on both sides of a direction. A scan whose points share one direction then still
// spans more than zero, which processRangeImage requires.
constexpr double kExtentMargin = 1e-6;

// The points of a buffer through its virtual getters (hosts may serve their
// own storage).
struct VirtualSource {
  // The flags are read once here, so the source does not see a later change to the buffer's
  // attributes.
  explicit VirtualSource(const QvPointBuffer& b)
      : buffer(b),
        spherical(b.getCoordinateType() == QV_COORDINATE_SPHERICAL),
        hasNormals(b.hasNormals()),
        hasColor(b.hasColor()),
        hasIntensity(b.hasIntensity()),
        hasSegments(b.hasSegments()),
        hasClassification(b.hasClassification()),
        hasTimestamps(b.hasTimestamps()) {}

  bool position(uint32_t i, double& a, double& b, double& c) const { return buffer.getPosition(i, a, b, c); }
  bool normal(uint32_t i, double& x, double& y, double& z) const { return buffer.getNormal(i, x, y, z); }
  // Tests its own flag, unlike the getters below, because convertAttributes calls it for every
  // point and clears the colour on false.
  bool color(uint32_t i, uint8_t rgba[4]) const { return hasColor && buffer.getColor(i, rgba); }
  bool intensity(uint32_t i, uint8_t& v) const { return buffer.getIntensity(i, v); }
  bool segment(uint32_t i, uint16_t& v) const { return buffer.getSegmentId(i, v); }
  bool classification(uint32_t i, uint8_t& v) const { return buffer.getClassification(i, v); }
  bool timestamp(uint32_t i, double& v) const { return buffer.getTimestamp(i, v); }

  // Held by reference, so a source must not outlive its buffer.
  const QvPointBuffer& buffer;
  bool spherical, hasNormals, hasColor, hasIntensity, hasSegments, hasClassification, hasTimestamps;
};

// The points of a plain QvPointBuffer whose arrays hold every point of the
// batch, read from the arrays directly.
struct ArraySource {
  // Takes bare pointers into the buffer's arrays: call fits first, and do not change the buffer
  // while the source is in use. The array of an absent attribute may be empty, so its flag has to
  // be tested before its pointer is read.
  explicit ArraySource(const QvPointBuffer& b)
      : positions(b.getPositionArray().data()),
        normals(b.getNormalArray().data()),
        colors(b.getColorArray().data()),
        intensities(b.getIntensityArray().data()),
        segments(b.getSegmentIdArray().data()),
        classifications(b.getClassificationArray().data()),
        timestamps(b.getTimestampArray().data()),
        spherical(b.getCoordinateType() == QV_COORDINATE_SPHERICAL),
        hasNormals(b.hasNormals()),
        hasColor(b.hasColor()),
        hasIntensity(b.hasIntensity()),
        hasSegments(b.hasSegments()),
        hasClassification(b.hasClassification()),
        hasTimestamps(b.hasTimestamps()) {}

  // Whether the arrays of `b` can be read this way: `b` is a plain buffer
  // and every array it carries holds `n` points.
  static bool fits(const QvPointBuffer& b, uint32_t n) {
    // The exact type is required because a derived buffer may override the getters and serve
    // points its arrays do not hold.
    if (typeid(b) != typeid(QvPointBuffer)) return false;
    // An absent attribute passes whatever its size. The division rounds down, so a position array
    // of 8 doubles holds 8 / 3 = 2 points and fails for n = 3.
    const auto complete = [n](bool has, size_t size, size_t per) { return !has || size / per >= n; };
    return complete(true, b.getPositionArray().size(), 3) && complete(b.hasNormals(), b.getNormalArray().size(), 3) &&
           complete(b.hasColor(), b.getColorArray().size(), 1) &&
           complete(b.hasIntensity(), b.getIntensityArray().size(), 1) &&
           complete(b.hasSegments(), b.getSegmentIdArray().size(), 1) &&
           complete(b.hasClassification(), b.getClassificationArray().size(), 1) &&
           complete(b.hasTimestamps(), b.getTimestampArray().size(), 1);
  }

  bool position(uint32_t i, double& a, double& b, double& c) const {
    // The index is widened before multiplying: point 1,500,000,000 starts at entry 4,500,000,000,
    // which would wrap in 32 bits.
    const double* p = positions + size_t(i) * 3;
    a = p[0];
    b = p[1];
    c = p[2];
    return true;
  }
  bool normal(uint32_t i, double& x, double& y, double& z) const {
    const double* p = normals + size_t(i) * 3;
    x = p[0];
    y = p[1];
    z = p[2];
    return true;
  }
  bool color(uint32_t i, uint8_t rgba[4]) const {
    if (!hasColor) return false;
    // Copies the colour's four bytes in memory order, without regard to the host's byte order.
    std::memcpy(rgba, colors + i, 4);
    return true;
  }
  bool intensity(uint32_t i, uint8_t& v) const {
    // No flag is tested here or in the getters below; their callers do that.
    v = intensities[i];
    return true;
  }
  bool segment(uint32_t i, uint16_t& v) const {
    v = segments[i];
    return true;
  }
  bool classification(uint32_t i, uint8_t& v) const {
    v = classifications[i];
    return true;
  }
  bool timestamp(uint32_t i, double& v) const {
    v = timestamps[i];
    return true;
  }

  const double* positions;
  const double* normals;
  const uint32_t* colors;
  const uint8_t* intensities;
  const uint16_t* segments;
  const uint8_t* classifications;
  const double* timestamps;
  bool spherical, hasNormals, hasColor, hasIntensity, hasSegments, hasClassification, hasTimestamps;
};

// Returns the index of the point's normal, or the previous index when the source gives none. Only
// the rotation of the transform is applied, since a translation must not bend a direction.
template <class Source>
uint16_t normalIndex(const Source& source, uint32_t i, uint16_t previous, const QvTransform* rotation) {
  double x = 0, y = 0, z = 0;
  if (!source.normal(i, x, y, z)) return previous;
  QvVector3T<double> n(x, y, z);
  if (rotation != nullptr) n = rotation->rotateOnly(n);
  return NormalUtils::indexForNormal(QvVector3T<float>(float(n.x), float(n.y), float(n.z)));
}

// The attributes of point i; those the buffer does not give keep their values.
template <class Source>
void convertAttributes(const Source& source, uint32_t i, BasicOctreeImportPoint& p) {
  // Colour is the exception to carrying over: addBatch reuses one record, so without this a point
  // lacking a colour would take that of the point before it.
  if (!source.color(i, p.rgba)) std::memset(p.rgba, 0, sizeof p.rgba);
  if (source.hasIntensity) {
    uint8_t v = 0;
    // Stays on the 0 to 255 scale of the source; the range image widens it to 16 bits later.
    if (source.intensity(i, v)) p.intensity = float(v);
  }
  if (source.hasNormals) p.normal = normalIndex(source, i, p.normal, nullptr);
  if (source.hasSegments) source.segment(i, p.segment);
  if (source.hasClassification) source.classification(i, p.classification);
}

// Stores a direction with its azimuth in (-pi, pi] and its elevation in
// [-pi/2, pi/2]: an elevation past a pole is folded back over it, which turns
// the azimuth half a turn, so that the stored direction is the one given.
void storeDirection(double azimuth, double elevation, StructuredOctreeImportPoint& p) {
  // For example, azimuth 0.5 with elevation 2.0 becomes elevation pi - 2.0 = 1.1416 and azimuth
  // 0.5 + pi = 3.6416, which the last normalization brings to -2.6416. The azimuth therefore has
  // to be normalized after the fold.
  double e = QvAngle::createFromRadians(elevation).getNormalizedRadians();
  if (e > kPi / 2) {
    e = kPi - e;
    azimuth += kPi;
  } else if (e < -kPi / 2) {
    e = -kPi - e;
    azimuth += kPi;
  }
  p.azimuth = float(QvAngle::createFromRadians(azimuth).getNormalizedRadians());
  p.elevation = float(e);
}

// A structured point: its position and direction from a Cartesian or a
// spherical buffer.
template <class Source>
bool convertStreamPoint(const Source& source, uint32_t i, StructuredOctreeImportPoint& p) {
  double a = 0, b = 0, c = 0;
  if (!source.position(i, a, b, c)) return false;
  if (source.spherical) {
    // In a spherical buffer a is the range, b the azimuth and c the elevation. The direction is
    // stored from the given angles rather than worked back from x, y and z, so it takes no extra
    // rounding and survives a range of zero.
    const QvVector3T<double> d = QvMath::azElToCartesian(b, c);
    p.x = a * d.x;
    p.y = a * d.y;
    p.z = a * d.z;
    storeDirection(b, c, p);
  } else {
    p.x = a;
    p.y = b;
    p.z = c;
    // The limit is a squared length, about 0.0032 in the buffer's own units, because addBatch
    // applies the unit scale only after this conversion.
    if (a * a + b * b + c * c > kMinDirectionLength2) {
      double azimuth = 0, elevation = 0;
      QvMath::cartesianToAzEl(a, b, c, azimuth, elevation);
      storeDirection(azimuth, elevation, p);
    }
  }
  convertAttributes(source, i, p);
  return true;
}

// Widens the extents by the stored direction of `p`. Points within 3 degrees
// of a pole, where every azimuth meets, do not widen the azimuth range.
void widenExtents(QvStructuredScanInfo& g, const StructuredOctreeImportPoint& p) {
  const double a = double(p.azimuth), e = double(p.elevation);
  // The clamps keep the azimuth range within one turn: 3.1415924 plus the margin would pass pi, so
  // the maximum becomes pi.
  const double aHigh = std::min(kPi, a + kExtentMargin);
  const double aLow = std::max(-kPi, a - kExtentMargin);
  double eHigh = e + kExtentMargin;
  if (eHigh > kPi) eHigh = kPi;
  double eLow = e - kExtentMargin;
  if (eLow < -kPi) eLow = -kPi;
  if (std::fabs(e) < QvMath::toRadians(87.0)) {
    if (aHigh > g.maxAzimuth) g.maxAzimuth = aHigh;
    if (g.minAzimuth > aLow) g.minAzimuth = aLow;
  }
  if (eHigh > g.maxElevation) g.maxElevation = eHigh;
  if (eLow < g.minElevation) g.minElevation = eLow;
}

bool finite(double x, double y, double z) { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }

}  // namespace

template <class P>
QvScanDataStreamProcessor<P>::QvScanDataStreamProcessor(const QvScanMetadata& metadata) : metadata_(metadata) {
  this->setPointCount(metadata.pointCount);
}

template <class P>
QvScanDataStreamProcessor<P>::~QvScanDataStreamProcessor() = default;

// Nothing is read from the path, because the points arrive through addPoints; 0 means success, as
// in parsePoints.
template <class P>
int QvScanDataStreamProcessor<P>::preParse(const std::wstring& /*path*/) {
  return 0;
}

template <class P>
int QvScanDataStreamProcessor<P>::postParse() {
  return 0;
}

// Keeps the pose as a translation and Euler angles, since addPoints leaves the points of such a
// scan untransformed. The caller must have checked importData_.
template <class P>
void QvScanDataStreamProcessor<P>::recordStructuredPose() {
  ImportExport::ImportStatusData& data = *this->importData_;
  data.structured = 1;
  const QvTransform t = QvTransform::fromRowMajor(&metadata_.transform.m[0][0]);
  const QvVector3T<double> translation = t.getTranslation();
  const QvVector3T<double> euler = t.getRotation().toEulerAngle();
  data.translation = {translation.x, translation.y, translation.z};
  data.eulerAngles = {euler.x, euler.y, euler.z};
}

template <class P>
int QvScanDataStreamProcessor<P>::parsePoints() {
  if (!this->importData_) return QV_FAILURE;
  const bool written = this->writeNewTempFile();
  // Runs before the result is tested, so that the points are released after a failed write too.
  this->releasePoints();
  if (!written) return QV_FAILURE;
  if (metadata_.structured != 0) recordStructuredPose();
  return 0;
}

// The bits are merged over all batches, so a flag means that at least one batch had the attribute.
// Colour and intensity give 1 + 4 = 5; a later batch with normals makes it 7. Segment ids have no
// bit.
template <class P>
void QvScanDataStreamProcessor<P>::setAttributeFlags(const QvPointBuffer& buffer) {
  if (!this->importData_) return;
  uint8_t flags = 0;
  if (buffer.hasColor()) flags |= 1;
  if (buffer.hasNormals()) flags |= 2;
  if (buffer.hasIntensity()) flags |= 4;
  if (buffer.hasClassification()) flags |= 8;
  if (buffer.hasTimestamps()) flags |= 16;
  this->importData_->attributeFlags |= flags;
}

// The record type decides at compile time what is kept: structured records get a direction,
// extended ones a timestamp, basic ones neither. False means the source gave no position, and
// addBatch counts the point as skipped.
template <class P>
template <class Source>
bool QvScanDataStreamProcessor<P>::convertFrom(const Source& source, uint32_t index, P& point) const {
  if constexpr (std::is_same_v<P, StructuredOctreeImportPoint>) {
    return convertStreamPoint(source, index, point);
  } else {
    if (!source.position(index, point.x, point.y, point.z)) return false;
    convertAttributes(source, index, point);
    if constexpr (std::is_same_v<P, ExtendedOctreeImportPoint>) {
      if (source.hasTimestamps) source.timestamp(index, point.timestamp);
    }
    return true;
  }
}

template <class P>
bool QvScanDataStreamProcessor<P>::convertPoint(const QvPointBuffer& buffer, uint32_t index, P& point) {
  return convertFrom(VirtualSource(buffer), index, point);
}

// Writes the points of one batch in order and adds its counts to importData_. The order of steps
// matters: convert, scale, transform, test for finite values, write.
template <class P>
template <class Source>
QvCode QvScanDataStreamProcessor<P>::addBatch(const Source& source, uint32_t count, double scale, bool applyScale,
                                              const QvTransform* transform, bool normals) {
  constexpr bool kVirtual = std::is_same_v<Source, VirtualSource>;
  // One record serves the whole batch, which is how an attribute that a getter withholds keeps the
  // previous point's value.
  P p{};
  std::memset(p.rgba, 0, sizeof p.rgba);
  p.intensity = 0.0f;
  QvCode result = QV_SUCCESS;
  uint64_t skipped = 0, nonFinite = 0;
  uint32_t i = 0;
  for (; i < count; ++i) {
    bool ok;
    // Getter-based points go through convertPoint, whose structured form widens the extents
    // itself. Array points bypass it for speed, so the extents are widened here instead; dropping
    // either branch's widening would shrink the grid.
    if constexpr (kVirtual) {
      ok = convertPoint(source.buffer, i, p);
    } else {
      ok = convertFrom(source, i, p);
      if constexpr (std::is_same_v<P, StructuredOctreeImportPoint>) {
        if (ok && extents_ != nullptr && finite(p.x, p.y, p.z)) widenExtents(*extents_, p);
      }
    }
    if (!ok) {
      ++skipped;
      continue;
    }
    // Scaling comes first, so the transform's translation is in scaled units. With scale 0.001 and
    // translation 5, x = 1000 becomes 1 + 5 = 6; the other order would give 1.005.
    if (applyScale) {
      p.x *= scale;
      p.y *= scale;
      p.z *= scale;
    }
    if (transform != nullptr) {
      const QvVector3T<double> q = *transform * QvVector3T<double>(p.x, p.y, p.z);
      p.x = q.x;
      p.y = q.y;
      p.z = q.z;
      // Starts again from the source's normal rather than turning the index already stored, which
      // would add a second rounding.
      if (normals) p.normal = normalIndex(source, i, p.normal, transform);
    }
    // Tested after scaling and transforming, so it catches values that overflowed there as well as
    // bad input.
    if (!finite(p.x, p.y, p.z)) {
      ++nonFinite;
      continue;
    }
    // Leaves i at the failing point, which is therefore not counted as read.
    if (this->addPointToTempFile(p) == 2) {
      result = QV_FAILURE;
      break;
    }
    if (this->isCancelled()) {
      result = QV_CANCELLED;
      // This point is already written, so it has to count. A cancel at index 9 adds 10 to
      // pointsRead, while a write failure at index 9 adds 9.
      ++i;
      break;
    }
  }
  // Reached after success, failure and cancellation alike. pointsRead includes the skipped and the
  // non-finite points.
  ImportExport::ImportStatusData& data = *this->importData_;
  data.pointsRead += i;
  data.skippedRecords += skipped;
  data.droppedNonFinite += nonFinite;
  return result;
}

// An empty buffer is refused before anything changes. The attribute flags are recorded before the
// points, so they remain even if the batch then fails.
template <class P>
QvCode QvScanDataStreamProcessor<P>::addPoints(const QvPointBuffer& buffer, double unitScale) {
  const uint32_t n = buffer.getSize();
  if (n == 0) return QV_INVALID_ARGUMENT;
  if (!this->importData_) return QV_FAILURE;
  setAttributeFlags(buffer);
  const bool normals = buffer.hasNormals();
  // Exactly 1 saves the multiplications. A NaN scale counts as different and makes every converted
  // point non-finite, so all of them are dropped.
  const bool applyScale = !(unitScale == 1.0);
  // Structured scans keep their points in the scan's own frame; their
  // transform goes to the scan file's header.
  QvTransform transform;
  bool applyTransform = false;
  if (metadata_.structured == 0) {
    transform = QvTransform::fromRowMajor(&metadata_.transform.m[0][0]);
    const QvTransform identity;
    for (int r = 0; r < 4 && !applyTransform; ++r)
      for (int c = 0; c < 4; ++c)
        if (!QvMath::zero(transform(r, c) - identity(r, c), kIdentityTolerance)) applyTransform = true;
  }
  const QvTransform* t = applyTransform ? &transform : nullptr;
  // Buffers of another type, or with an array too short for n points, take the getter path, where
  // a single point can be refused without losing the batch.
  if (ArraySource::fits(buffer, n)) return addBatch(ArraySource(buffer), n, unitScale, applyScale, t, normals);
  return addBatch(VirtualSource(buffer), n, unitScale, applyScale, t, normals);
}

// The member templates are defined in this source file, so a new record type needs its own line
// here to link.
template class QvScanDataStreamProcessor<BasicOctreeImportPoint>;
template class QvScanDataStreamProcessor<ExtendedOctreeImportPoint>;
template class QvScanDataStreamProcessor<StructuredOctreeImportPoint>;

// ---- Structured ----

QvStructuredScanDataStreamProcessor::QvStructuredScanDataStreamProcessor(const QvScanMetadata& metadata)
    : Base(metadata) {
  // addBatch in the base widens the grid through this pointer. It refers to a member of this very
  // object, so a copied processor would still widen the original's grid.
  extents_ = &grid_;
}

QvStructuredScanDataStreamProcessor::~QvStructuredScanDataStreamProcessor() = default;

bool QvStructuredScanDataStreamProcessor::convertPoint(const QvPointBuffer& buffer, uint32_t index,
                                                       StructuredOctreeImportPoint& point) {
  if (!convertFrom(VirtualSource(buffer), index, point)) return false;
  // A non-finite position is kept out of the extents; addBatch drops that point afterwards.
  if (finite(point.x, point.y, point.z)) widenExtents(grid_, point);
  return true;
}

namespace {

// span / step truncated toward zero; 0 unless both are finite and above 0.
// Values past the u32 range come out as its largest value.
uint32_t derivedAxis(double span, double step) {
  // The negated tests also turn NaN away. A span of 6.283 with step 0.01 gives 628.3, so 628.
  if (!(std::isfinite(step) && step > 0.0) || !(std::isfinite(span) && span > 0.0)) return 0;
  const double n = std::trunc(span / step);
  // Converting a double beyond the 32-bit range would be undefined, and a tiny step can even make
  // the quotient infinite.
  if (!(n < 4294967295.0)) return UINT32_MAX;
  return uint32_t(n);
}

}  // namespace

// Stores the size in grid_, where processRangeImage picks it up. The given counts are used only if
// both are positive as signed numbers, so 0xFFFFFFFF reads as -1 and both axes are then derived
// from the extents and steps.
QvStructuredScanInfo QvStructuredScanDataStreamProcessor::getGridSize() {
  if (int32_t(metadata_.columnCount) > 0 && int32_t(metadata_.rowCount) > 0) {
    grid_.columns = metadata_.columnCount;
    grid_.rows = metadata_.rowCount;
  } else {
    grid_.columns = derivedAxis(grid_.maxAzimuth - grid_.minAzimuth, metadata_.azimuthStep);
    grid_.rows = derivedAxis(grid_.maxElevation - grid_.minElevation, metadata_.elevationStep);
  }
  return grid_;
}

int QvStructuredScanDataStreamProcessor::parsePoints() {
  if (const int r = Base::parsePoints(); r != 0) return r;
  const QvStructuredScanInfo g = getGridSize();
  // The axes are also tested singly because a zero on one of them makes the product zero, however
  // large the other is. The product of two 32-bit counts fits in 64 bits.
  if (g.columns > kMaxGridCells || g.rows > kMaxGridCells || uint64_t(g.columns) * g.rows > kMaxGridCells)
    return QV_FAILURE;
  ImportExport::ImportStatusData& data = *importData_;
  data.structured = 1;
  data.rowCount = g.rows;
  data.columnCount = g.columns;
  data.maxAzimuth = g.maxAzimuth;
  data.minAzimuth = g.minAzimuth;
  data.maxElevation = g.maxElevation;
  data.minElevation = g.minElevation;
  return 0;
}

namespace {

// The nominal angle of each pixel of an axis of increasing angles.
std::vector<double> pixelAngles(double start, double step, uint64_t count) {
  std::vector<double> out(count);
  // Multiplying rather than adding the step repeatedly keeps rounding errors from piling up along
  // the axis.
  for (uint64_t i = 0; i < count; ++i) out[i] = start + double(i) * step;
  return out;
}

// Closes a file descriptor when it goes out of scope.
struct FdCloser {
  int fd;
  // Covers the early returns while a point file is being read; a failed open leaves nothing to
  // close.
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

int QvStructuredScanDataStreamProcessor::processRangeImage() {
  // Cleared first, so that a run that fails or is cancelled leaves no older image for
  // generateRangeImage.
  raster_.reset();
  if (!importData_ || isCancelled()) return 1;
  const ImportExport::ImportStatusData& data = *importData_;
  const uint64_t columns = grid_.columns, rows = grid_.rows;
  // Not a failure: a scan without a grid goes on without a range image.
  if (columns == 0 || rows == 0) return 0;
  // Ties memory to the amount of data: 8 cells for each kept point plus 16,777,216. A million
  // points allow 24,777,216 cells, so 10,000 columns may have at most 2,477 rows. Capping the
  // point count at 2^40 keeps the product from overflowing.
  const uint64_t limit = std::min<uint64_t>(data.pointsKept, uint64_t(1) << 40) * 8 + (uint64_t(1) << 24);
  if (rows > limit / columns) return 1;
  const double azimuthSpan = grid_.maxAzimuth - grid_.minAzimuth;
  const double elevationSpan = grid_.maxElevation - grid_.minElevation;
  if (!(azimuthSpan > 0.0) || !(elevationSpan > 0.0)) return 1;
  const QvSphericalModel model(
      QvAngle::createFromRadians(azimuthSpan / double(columns)),
      QvAngle::createFromRadians(elevationSpan / double(rows)), QvAngle::createFromRadians(grid_.minAzimuth),
      QvAngle::createFromRadians(grid_.maxAzimuth), QvAngle::createFromRadians(grid_.minElevation),
      QvAngle::createFromRadians(grid_.maxElevation));
  // The model works out its own counts from steps and limits, where rounding may give one more or
  // less. Its pixel indices must match the raster allocated below.
  if (model.getColumnCount() != columns || model.getRowCount() != rows) return 1;
  const double precision = model.computeTargetPrecision(8);
  if (!(precision > 0.0)) return 1;
  auto raster = std::make_shared<StructuredScanRaster>();
  if (!raster->allocateCells(rows, columns)) return 1;
  raster->model = model;
  double azimuthStart = 0, azimuthStep = 0, elevationStart = 0, elevationStep = 0;
  model.getAngleInformation(azimuthStart, azimuthStep, elevationStart, elevationStep);
  const std::vector<double> columnAngle = pixelAngles(azimuthStart, azimuthStep, columns);
  const std::vector<double> rowAngle = pixelAngles(elevationStart, elevationStep, rows);

  constexpr size_t kBlock = size_t(1) << 16;
  std::vector<StructuredOctreeImportPoint> block(kBlock);
  uint64_t filled = 0;
  for (const std::wstring& file : data.tempFiles) {
    const std::string path = toUtf8(file);
    const FdCloser fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (fd.fd < 0) return 1;
    ImportExport::TempPointKind kind{};
    size_t recordSize = 0;
    uint64_t count = 0;
    // The records are read straight into structs, so the kind and the record size must match
    // exactly.
    if (!ImportExport::temp_points::readHeader(fd.fd, kind, recordSize, count) ||
        kind != ImportExport::TempPointKind::Structured || recordSize != sizeof(StructuredOctreeImportPoint))
      return 1;
    for (uint64_t done = 0; done < count;) {
      // Tested once per block of at most 65,536 records, which bounds how long a cancel waits.
      if (isCancelled()) return 1;
      const size_t n = size_t(std::min<uint64_t>(kBlock, count - done));
      if (!ImportExport::temp_points::readRecords(fd.fd, block.data(), n * sizeof(StructuredOctreeImportPoint)))
        return 1;
      done += n;
      for (size_t k = 0; k < n; ++k) {
        const StructuredOctreeImportPoint& p = block[k];
        const double range = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        // Drops points without a usable direction: range zero, NaN, or a range that overflowed.
        if (!(range > 0.0) || !std::isfinite(range)) continue;
        const double a = double(p.azimuth), e = double(p.elevation);
        const QvVector3T<double> d = QvMath::azElToCartesian(a, e);
        // The pixel comes from the stored direction, the same values that set the extents, not
        // from the position.
        const QvSphericalModel::PixelIndex pixel = model.imageFromCartesian(d.x, d.y, d.z);
        // Points near a pole can land outside, because widenExtents leaves their azimuth out of
        // the range.
        if (pixel.column >= columns || pixel.row >= rows) continue;
        uint8_t* cell = raster->cell({pixel.column, pixel.row});
        // The first point in file order keeps the pixel; later ones stay in the point files but
        // not in the image.
        if (!StructuredCell::isEmpty(cell)) continue;
        // Ranges too small to tell from an empty cell still mark the pixel taken.
        StructuredCell::setRange(cell, std::max(float(range), float(StructuredCell::kEmptyRange * 2)));
        cell[StructuredCell::kColour + 0] = p.rgba[0];
        cell[StructuredCell::kColour + 1] = p.rgba[1];
        cell[StructuredCell::kColour + 2] = p.rgba[2];
        // 257 maps 255 to 65,535 exactly, and 100 to 25,700. NaN passes through the clamp, hence
        // the test on the next line.
        const double intensity = std::clamp(std::nearbyint(double(p.intensity) * 257.0), 0.0, 65535.0);
        StructuredCell::setIntensity(cell, uint16_t(std::isfinite(intensity) ? intensity : 0.0));
        StructuredCell::setDirectionOffsets(cell, a, e, columnAngle[pixel.column], rowAngle[pixel.row], precision);
        ++filled;
      }
    }
  }
  if (isCancelled()) return 1;
  // Holds because a pixel is filled at most once: 4 rows of 5 columns with 12 filled leave 8
  // empty.
  raster->emptyCellCount = rows * columns - filled;
  buildAngleTables(*raster, precision);
  // Published only when complete, so raster_ is either null or a whole image.
  raster_ = std::move(raster);
  return 0;
}

int QvStructuredScanDataStreamProcessor::generateRangeImage() {
  if (!importData_ || isCancelled()) return 1;
  // Moves the raster out, so a second call changes nothing. Having no raster still counts as
  // success.
  if (raster_) importData_->rangeImage = std::move(raster_);
  return 0;
}

// ---- Choice ----

QvScanDataStreamProcessorKind scanDataStreamProcessorKind(const QvScanMetadata& metadata) noexcept {
  // Structured wins over the point format, so with both set to 1 the records carry directions and
  // no timestamps.
  if (metadata.structured == 1) return QvScanDataStreamProcessorKind::Structured;
  if (metadata.pointFormat == 1) return QvScanDataStreamProcessorKind::Extended;
  return QvScanDataStreamProcessorKind::Basic;
}

std::shared_ptr<IQvScanDataStreamProcessor> createScanDataStreamProcessor(const QvScanMetadata& metadata) {
  switch (scanDataStreamProcessorKind(metadata)) {
    case QvScanDataStreamProcessorKind::Structured:
      return std::make_shared<QvStructuredScanDataStreamProcessor>(metadata);
    case QvScanDataStreamProcessorKind::Extended:
      return std::make_shared<QvScanDataStreamProcessor<ExtendedOctreeImportPoint>>(metadata);
    case QvScanDataStreamProcessorKind::Basic: break;
  }
  return std::make_shared<QvScanDataStreamProcessor<BasicOctreeImportPoint>>(metadata);
}

}  // namespace Korveth::Nexmora::Data
