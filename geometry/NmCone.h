#pragma once
// Direction cones: the non-negative combinations of the generators a - e and
// a + e over up to two spread vectors e (only the ray along a without
// spreads). They bound the tangent directions of a curve piece in 2 or 3
// dimensions; every question about them goes to the tableau feasibility
// solver. An empty cone (no axis) bounds nothing: it contains every direction
// and is never separated from another cone.
#include "geometry/NmMatrix.h"
#include "geometry/NmSampleList.h"
#include "geometry/NmVector.h"

class NmDirectionCone {
 public:
  NmDirectionCone() noexcept {}
  NmDirectionCone(int n, const double* axis, int k, const double* const* spreads) noexcept { set(n, axis, k, spreads); }

  // Axis and k (0-2) spreads of n values each. A cone whose axis lies in the
  // parallelogram (or segment) the spreads span is emptied.
  void set(int n, const double* axis, int k, const double* const* spreads) noexcept;
  // An axis of exact zeros empties the cone; otherwise the ray along it.
  void setAxis(int n, const double* values) noexcept;
  void clear() noexcept;
  void transformBy(const NmMatrix& m) noexcept;

  bool isEmpty() const noexcept { return axis_.size() == 0; }
  int dimension() const noexcept { return axis_.size(); }
  const NmVector& axis() const noexcept { return axis_; }
  int spreadCount() const noexcept { return spreadCount_; }
  const NmVector& spread(int i) const noexcept { return spreads_[i]; }

  // d (dimension values) lies in the cone; an undecided search counts as in.
  bool contains(const double* d, double tol) const noexcept { return contains(d, tol, -1); }
  bool containsUpToSign(const double* d, double tol) const noexcept;
  // The cones share no non-zero direction; an undecided search counts as
  // not separated.
  bool isSeparatedFrom(const NmDirectionCone& other, double tol) const noexcept {
    return isSeparatedFrom(other, tol, -1);
  }
  bool isSeparatedUpToSign(const NmDirectionCone& other, double tol) const noexcept;
  NmDirectionCone opposite() const noexcept;
  // Largest angle between the generators a - e and a + e; 0 for a ray, pi
  // for an empty cone.
  double openingAngle() const noexcept;

  // The cone of the sampled tangents from sample `first` through `last` (n =
  // 2 or 3). True when all tangents lie on one side of the axis. False
  // without touching out when the eigen-solver fails or the input does not fit.
  static bool fromSamples(ZuGeSampleList& samples, int n, int first, int last, NmDirectionCone& out) noexcept;

  // The same tests with the feasibility search's pivot limit given (a
  // negative limit is the solver's own).
  bool contains(const double* d, double tol, int pivotLimit) const noexcept;
  bool isSeparatedFrom(const NmDirectionCone& other, double tol, int pivotLimit) const noexcept;

 private:
  NmVector axis_;
  int spreadCount_ = 0;
  NmVector spreads_[2];
};
