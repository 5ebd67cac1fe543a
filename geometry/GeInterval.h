/*
 * Stores two bound values, a tolerance and a flag word that says which of the values count. A new
 * interval starts unbounded unless both bounds are given, and the setters then turn single sides
 * on. The owning handle is allocated separately, points to its interval and is pointed back to by
 * it. Code that reads the raw bounds has to check the flags first, because the values stay in
 * place when a side becomes unbounded.
 */
#pragma once
// Parameter interval of curves and surfaces: each side bounded or not, with a
// tolerance under which two bound values count as equal.
#include <cstdint>

#include "geometry/GeometryHooks.h"

class ZuGeIntervalHandle;

// The order of the bounds is not checked or corrected here; a caller that passes them reversed
// gets them stored reversed.
class ZuGeInterval : public QvHookAllocated {
 public:
  static constexpr uint16_t boundedAboveFlag = 1;
  static constexpr uint16_t boundedBelowFlag = 2;

  explicit ZuGeInterval(double tolerance = 1e-12) noexcept : tolerance_(tolerance) {}
  ZuGeInterval(double lower, double upper, double tolerance = 1e-12) noexcept
      : lower_(lower), upper_(upper), tolerance_(tolerance), flags_(boundedAboveFlag | boundedBelowFlag) {}
  // Only the two bound flags are taken over, and the copy starts without an owner because it
  // belongs to no handle yet.
  ZuGeInterval(const ZuGeInterval& other) noexcept
      : lower_(other.lower_),
        upper_(other.upper_),
        tolerance_(other.tolerance_),
        flags_(other.flags_ & (boundedAboveFlag | boundedBelowFlag)) {}
  // Bounds, tolerance and the two bound flags; the owner stays.
  ZuGeInterval& operator=(const ZuGeInterval& other) noexcept {
    lower_ = other.lower_;
    upper_ = other.upper_;
    tolerance_ = other.tolerance_;
    // Replaces just the two bound bits and keeps the rest of this object's word: with 5 here and 2
    // in the other, the result is (5 & ~3) | 2 = 6.
    flags_ = static_cast<uint16_t>((flags_ & ~kBoundFlags) | (other.flags_ & kBoundFlags));
    return *this;
  }

  // Returns the stored number even when that side is unbounded.
  double lowerBound() const noexcept { return lower_; }
  double upperBound() const noexcept { return upper_; }
  double tolerance() const noexcept { return tolerance_; }
  uint16_t flags() const noexcept { return flags_; }
  ZuGeIntervalHandle* owner() const noexcept { return owner_; }
  void setOwner(ZuGeIntervalHandle* owner) noexcept { owner_ = owner; }
  void setTolerance(double tolerance) noexcept { tolerance_ = tolerance; }

  ZuGeInterval& set(double lower, double upper) noexcept;
  ZuGeInterval& set(bool boundedBelow, double value) noexcept;
  ZuGeInterval& setUnbounded() noexcept;
  ZuGeInterval& setLower(double value) noexcept;
  ZuGeInterval& setUpper(double value) noexcept;
  // Raw values; the flags stay as they are.
  void setLowerValue(double value) noexcept { lower_ = value; }
  void setUpperValue(double value) noexcept { upper_ = value; }
  void getBounds(double& lower, double& upper) const noexcept {
    lower = lower_;
    upper = upper_;
  }

  bool isBounded() const noexcept { return (flags_ & kBoundFlags) == kBoundFlags; }
  bool isBoundedAbove() const noexcept { return (flags_ & boundedAboveFlag) != 0; }
  bool isBoundedBelow() const noexcept { return (flags_ & boundedBelowFlag) != 0; }
  bool isUnbounded() const noexcept { return (flags_ & kBoundFlags) == 0; }
  bool isSingleton() const noexcept;
  double length() const noexcept;
  double representativeValue() const noexcept;
  bool contains(double t) const noexcept;
  bool isEqualTo(const ZuGeInterval& other) const noexcept;
  // Equality uses the tolerance of the left operand, so a == b and b == a can differ when the
  // tolerances do.
  bool operator==(const ZuGeInterval& other) const noexcept { return isEqualTo(other); }
  bool operator!=(const ZuGeInterval& other) const noexcept { return !isEqualTo(other); }
  bool isEqualAtLower(double value) const noexcept;
  bool isEqualAtUpper(double value) const noexcept;
  bool isDisjoint(const ZuGeInterval& other) const noexcept;
  bool overlaps(const ZuGeInterval& other) const noexcept { return !isDisjoint(other); }
  void extendToInclude(double t) noexcept;
  bool intersectWith(const ZuGeInterval& other, ZuGeInterval& result) const noexcept;

 private:
  static constexpr uint16_t kBoundFlags = boundedAboveFlag | boundedBelowFlag;
  double lower_ = 0.0;
  double upper_ = 0.0;
  double tolerance_ = 1e-12;
  uint16_t flags_ = 0;
  // Back pointer only; this class does not delete it.
  ZuGeIntervalHandle* owner_ = nullptr;
};

// Small owning handle through which the library passes an interval to a curve.
class ZuGeIntervalHandle {
 public:
  // Starts without an interval; ensure() supplies one on demand.
  ZuGeIntervalHandle() noexcept = default;
  explicit ZuGeIntervalHandle(double tolerance) noexcept;
  // Copying is ruled out because two handles would both delete the same interval.
  ZuGeIntervalHandle(const ZuGeIntervalHandle&) = delete;
  ZuGeIntervalHandle& operator=(const ZuGeIntervalHandle&) = delete;
  ~ZuGeIntervalHandle();

  ZuGeInterval* imp() const noexcept { return imp_; }
  int32_t marker() const noexcept { return marker_; }
  double representativeValue() const noexcept { return imp_ != nullptr ? imp_->representativeValue() : 0.0; }
  // Without an interval the values are dropped silently, so call ensure() first when they matter.
  ZuGeIntervalHandle& set(double lower, double upper) noexcept {
    if (imp_ != nullptr) imp_->set(lower, upper);
    return *this;
  }
  // Gives this handle an interval (tolerance 1e-12) when it has none; false when that fails.
  bool ensure() noexcept;

 private:
  ZuGeInterval* imp_ = nullptr;
  // A positive value makes the destructor delete the interval.
  int32_t marker_ = 37;
};
