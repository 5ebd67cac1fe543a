/*
 * Implements a one-dimensional range whose two ends can each be present or missing, together with
 * the small handle that allocates one. Setters write a bound value and its flag bit together, and
 * the queries read the flags first, so a value left behind on an unbounded side does not affect
 * them. Comparisons allow for the tolerance stored in the interval, while widening and the choice
 * of intersection bounds use the exact values. The handle frees its interval only while its marker
 * is positive.
 */
#include "geometry/GeInterval.h"

#include <cmath>
#include <new>

ZuGeInterval& ZuGeInterval::set(double lower, double upper) noexcept {
  lower_ = lower;
  upper_ = upper;
  flags_ |= kBoundFlags;
  return *this;
}

// Clearing both flags first leaves exactly one side bounded: set(true, 3) means 3 and upwards,
// whatever the interval held before.
ZuGeInterval& ZuGeInterval::set(bool boundedBelow, double value) noexcept {
  flags_ &= static_cast<uint16_t>(~kBoundFlags);
  if (boundedBelow) {
    lower_ = value;
    flags_ |= boundedBelowFlag;
  } else {
    upper_ = value;
    flags_ |= boundedAboveFlag;
  }
  return *this;
}

ZuGeInterval& ZuGeInterval::setUnbounded() noexcept {
  flags_ &= static_cast<uint16_t>(~kBoundFlags);
  return *this;
}

ZuGeInterval& ZuGeInterval::setLower(double value) noexcept {
  lower_ = value;
  flags_ |= boundedBelowFlag;
  return *this;
}

ZuGeInterval& ZuGeInterval::setUpper(double value) noexcept {
  upper_ = value;
  flags_ |= boundedAboveFlag;
  return *this;
}

// Both tests are strict, so with a tolerance of 0 even equal bounds are not a singleton.
bool ZuGeInterval::isSingleton() const noexcept {
  return isBounded() && lower_ > upper_ - tolerance_ && upper_ + tolerance_ > lower_;
}

double ZuGeInterval::length() const noexcept {
  if (isSingleton()) return 0.0;
  // A negative result means a side is missing, but bounds stored in reverse order give one too:
  // (5, 3) yields -2.
  if (!isBounded()) return -1.0;
  return upper_ - lower_;
}

double ZuGeInterval::representativeValue() const noexcept {
  if (isBoundedAbove()) return upper_;
  if (isBoundedBelow()) return lower_;
  return 0.0;
}

bool ZuGeInterval::contains(double t) const noexcept {
  if (isBoundedBelow() && t < lower_ - tolerance_) return false;
  if (isBoundedAbove() && t > upper_ + tolerance_) return false;
  return true;
}

bool ZuGeInterval::isEqualTo(const ZuGeInterval& other) const noexcept {
  const bool lowerEqual = isBoundedBelow() == other.isBoundedBelow() &&
                          (!isBoundedBelow() || std::fabs(lower_ - other.lower_) <= tolerance_);
  const bool upperEqual = isBoundedAbove() == other.isBoundedAbove() &&
                          (!isBoundedAbove() || std::fabs(upper_ - other.upper_) <= tolerance_);
  return lowerEqual && upperEqual;
}

bool ZuGeInterval::isEqualAtLower(double value) const noexcept {
  return isBoundedBelow() && std::fabs(lower_ - value) <= tolerance_;
}

bool ZuGeInterval::isEqualAtUpper(double value) const noexcept {
  return isBoundedAbove() && std::fabs(upper_ - value) <= tolerance_;
}

bool ZuGeInterval::isDisjoint(const ZuGeInterval& other) const noexcept {
  // The gap must exceed the tolerance of the interval that supplies the lower bound: [0, 1] and
  // [1.05, 2] with tolerance 0.1 are not disjoint, because 0.95 is not above 1.
  if (isBoundedAbove() && other.isBoundedBelow() && other.lower_ - other.tolerance_ > upper_) return true;
  if (other.isBoundedAbove() && isBoundedBelow() && lower_ - tolerance_ > other.upper_) return true;
  return false;
}

void ZuGeInterval::extendToInclude(double t) noexcept {
  if (isBoundedBelow() && lower_ > t) lower_ = t;
  if (isBoundedAbove() && t > upper_) upper_ = t;
}

bool ZuGeInterval::intersectWith(const ZuGeInterval& other, ZuGeInterval& result) const noexcept {
  const bool below = isBoundedBelow() || other.isBoundedBelow();
  const bool above = isBoundedAbove() || other.isBoundedAbove();
  // The larger lower and the smaller upper bound win, so [0, 5] and [3, 9] give [3, 5]. Both
  // operands are fully read before the bounds are stored, so `result` may be one of them.
  double lower = isBoundedBelow() ? lower_ : other.lower_;
  if (other.isBoundedBelow() && other.lower_ > lower) lower = other.lower_;
  double upper = isBoundedAbove() ? upper_ : other.upper_;
  if (other.isBoundedAbove() && other.upper_ < upper) upper = other.upper_;
  result.lower_ = lower;
  result.upper_ = upper;
  result.flags_ &= static_cast<uint16_t>(~kBoundFlags);
  if (below) result.flags_ |= boundedBelowFlag;
  if (above) result.flags_ |= boundedAboveFlag;
  if (!result.isBounded()) return true;
  // On false the result has already been overwritten and holds bounds in reverse order.
  return result.upper_ + tolerance_ >= result.lower_;
}

ZuGeIntervalHandle::ZuGeIntervalHandle(double tolerance) noexcept {
  void* memory = allocateGeometryObject(sizeof(ZuGeInterval), 0, this);
  if (memory == nullptr) return;
  imp_ = ::new (memory) ZuGeInterval(tolerance);
  imp_->setOwner(this);
}

ZuGeIntervalHandle::~ZuGeIntervalHandle() {
  if (marker_ > 0) delete imp_;
  imp_ = nullptr;
  marker_ = 0;
}

bool ZuGeIntervalHandle::ensure() noexcept {
  if (imp_ != nullptr) return true;
  void* memory = allocateGeometryObject(sizeof(ZuGeInterval), 0, this);
  if (memory == nullptr) return false;
  imp_ = ::new (memory) ZuGeInterval(1e-12);
  imp_->setOwner(this);
  marker_ = 37;
  return true;
}
