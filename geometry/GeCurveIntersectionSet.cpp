/*
 * Stores isolated intersections and overlaps in parallel arrays. Each isolated one takes a point,
 * three entries in params_ and two crossing codes; each overlap takes two owned intervals, a
 * direction entry and two end points placed after all isolated points. When swapped_ is set,
 * curves A and B trade places on both writing and reading, without moving stored data. Additions
 * reserve room first, so the arrays stay in line.
 */
#include "geometry/GeCurveIntersectionSet.h"

#include <new>

namespace {
// Returns null when no memory is available; otherwise the caller owns the interval.
ZuGeInterval* newInterval(const ZuGeInterval& source, const void* owner) noexcept {
  void* memory = allocateGeometryObject(sizeof(ZuGeInterval), 0, owner);
  if (memory == nullptr) return nullptr;
  return ::new (memory) ZuGeInterval(source);
}
}  // namespace

ZuGeCurveIntersectionSet::ZuGeCurveIntersectionSet() noexcept
    : points_(0, 8), params_(0, 8), crossingCodes_(0, 8), overlapIntervals_(0, 8), overlapDirections_(0, 8) {}

// The arrays are first built empty, because the assignment clears them before copying.
ZuGeCurveIntersectionSet::ZuGeCurveIntersectionSet(const ZuGeCurveIntersectionSet& other) noexcept
    : ZuGeCurveIntersectionSet() {
  *this = other;
}

ZuGeCurveIntersectionSet& ZuGeCurveIntersectionSet::operator=(const ZuGeCurveIntersectionSet& other) noexcept {
  // Without this test, clear would destroy the very data about to be copied.
  if (this == &other) return *this;
  clear();
  points_ = other.points_;
  params_ = other.params_;
  crossingCodes_ = other.crossingCodes_;
  overlapDirections_ = other.overlapDirections_;
  // An array that could not get storage leaves the set empty rather than
  // with entries that no longer line up.
  if (points_.length() != other.points_.length() || params_.length() != other.params_.length() ||
      crossingCodes_.length() != other.crossingCodes_.length() ||
      overlapDirections_.length() != other.overlapDirections_.length()) {
    clear();
    // Copied on failure too, since clear leaves the flag alone.
    swapped_ = other.swapped_;
    return *this;
  }
  // The overlap intervals are the set's own objects: each is copied.
  for (int i = 0; i < other.overlapIntervals_.length(); ++i) {
    ZuGeInterval* copy = newInterval(*other.overlapIntervals_[i], this);
    // A copy that did not enter the array is not yet owned by the set, so it is deleted
    // separately; clear then deletes those already appended.
    if (copy == nullptr || overlapIntervals_.append(copy) < 0) {
      delete copy;
      clear();
      break;
    }
  }
  swapped_ = other.swapped_;
  return *this;
}

ZuGeCurveIntersectionSet::~ZuGeCurveIntersectionSet() { clear(); }

bool ZuGeCurveIntersectionSet::addIntersection(const ZuGePoint3d& point, double paramA, double paramB, int codeA,
                                               int codeB, double pointTolerance) noexcept {
  // Reserve everything first so that a failure stores nothing.
  const int n = numIntersections();
  if (!points_.reserve(points_.length() + 1) || !params_.reserve(params_.length() + 3) ||
      !crossingCodes_.reserve(crossingCodes_.length() + 2))
    return false;
  if (numOverlaps() == 0) points_.append(point);
  else points_.insertAt(n, point);
  const bool s = swapped_ != 0;
  // The stored order is first curve, second curve, tolerance. With swapped_ set, the caller's B is
  // the stored first curve.
  params_.append(s ? paramB : paramA);
  params_.append(s ? paramA : paramB);
  params_.append(pointTolerance);
  crossingCodes_.append(s ? codeB : codeA);
  crossingCodes_.append(s ? codeA : codeB);
  return true;
}

bool ZuGeCurveIntersectionSet::addOverlap(const ZuGeInterval& rangeA, const ZuGeInterval& rangeB,
                                          const ZuGePoint3d& start, const ZuGePoint3d& end,
                                          bool sameDirection) noexcept {
  if (!points_.reserve(points_.length() + 2) || !overlapIntervals_.reserve(overlapIntervals_.length() + 2) ||
      !overlapDirections_.reserve(overlapDirections_.length() + 1))
    return false;
  ZuGeInterval* a = newInterval(rangeA, this);
  ZuGeInterval* b = newInterval(rangeB, this);
  // One of the two may have succeeded, so both are deleted; deleting null does nothing.
  if (a == nullptr || b == nullptr) {
    delete a;
    delete b;
    return false;
  }
  const bool s = swapped_ != 0;
  overlapIntervals_.append(s ? b : a);
  overlapIntervals_.append(s ? a : b);
  // For curves running in opposite directions, trading the curves also reverses which end comes
  // first. getOverlap makes the same exchange, so the caller gets back the order it gave.
  if (!sameDirection && s) {
    points_.append(end);
    points_.append(start);
  } else {
    points_.append(start);
    points_.append(end);
  }
  overlapDirections_.append(sameDirection ? 1 : 0);
  return true;
}

void ZuGeCurveIntersectionSet::getIntersectionParams(int i, double& paramA, double& paramB) const noexcept {
  const int s = swapped_ != 0 ? 1 : 0;
  // For i = 1 the entries are 3 and 4, with the tolerance at 5. Unswapped, A reads 3 and B reads
  // 4; swapped, A reads 4 and B reads 3.
  paramA = params_[3 * i + s];
  paramB = params_[3 * i + 1 - s];
}

void ZuGeCurveIntersectionSet::getCrossingCodes(int i, int& codeA, int& codeB) const noexcept {
  const int s = swapped_ != 0 ? 1 : 0;
  codeA = crossingCodes_[2 * i + s];
  codeB = crossingCodes_[2 * i + 1 - s];
}

// Expects an index within the overlaps and does not check it. The intervals are handed out as
// copies, so the set keeps its own.
void ZuGeCurveIntersectionSet::getOverlap(int i, ZuGeInterval& rangeA, ZuGeInterval& rangeB, ZuGePoint3d& start,
                                          ZuGePoint3d& end, bool& sameDirection) const noexcept {
  const int s = swapped_ != 0 ? 1 : 0;
  rangeA = *overlapIntervals_[2 * i + s];
  rangeB = *overlapIntervals_[2 * i + 1 - s];
  sameDirection = overlapDirections_[i] != 0;
  start = points_[numIntersections() + 2 * i];
  end = points_[numIntersections() + 2 * i + 1];
  if (!sameDirection && s != 0) {
    const ZuGePoint3d t = start;
    start = end;
    end = t;
  }
}

void ZuGeCurveIntersectionSet::removeIntersection(int i) noexcept {
  if (i < 0 || i >= numIntersections()) return;
  points_.removeAt(i);
  // Each removal moves later entries down, so the same index is removed repeatedly: for i = 1,
  // index 3 three times takes out the original entries 3, 4 and 5.
  for (int k = 0; k < 3; ++k) params_.removeAt(3 * i);
  for (int k = 0; k < 2; ++k) crossingCodes_.removeAt(2 * i);
}

void ZuGeCurveIntersectionSet::transformPoints(const ZuGeMatrix3d& matrix) noexcept {
  // Covers isolated points and overlap ends alike, as they share one array.
  for (int i = 0; i < points_.length(); ++i) points_[i].transformBy(matrix);
}

void ZuGeCurveIntersectionSet::clear() noexcept {
  // The intervals must be deleted while the array still holds their pointers; emptying it first
  // would lose them.
  for (int i = 0; i < overlapIntervals_.length(); ++i) delete overlapIntervals_[i];
  points_.setLength(0);
  params_.setLength(0);
  crossingCodes_.setLength(0);
  overlapIntervals_.setLength(0);
  overlapDirections_.setLength(0);
}
