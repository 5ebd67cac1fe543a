#pragma once
// A lasting intersection of two curves (or of one curve with itself): it is
// attached to both curves, computes its answer on the first query, keeps it,
// and forgets it when either curve is modified or transformed. A curve's own
// interval can be narrowed to a range for the computation; the curves get
// their intervals back afterwards.
#include "geometry/GeCurve3d.h"
#include "geometry/GeCurveIntersectionSet.h"

class ZuGeImpCurveCurveInt3d : public ZuGeImpEntity3d {
 public:
  ZuGeImpCurveCurveInt3d() noexcept;
  // Attached to the same curves with the same direction, ranges, answer and tolerance.
  ZuGeImpCurveCurveInt3d(const ZuGeImpCurveCurveInt3d& other) noexcept;
  ZuGeImpCurveCurveInt3d& operator=(const ZuGeImpCurveCurveInt3d&) = delete;
  ~ZuGeImpCurveCurveInt3d() override = default;

  bool isKindOf(int kindCode, bool handleKind = false) const override;
  int kind(bool handleKind = false) const override;
  ZuGeImpObject* copy(const void* owner) const override;
  ZuGeImpObject* clone() const override;
  void notifyModified(GeometryAssociationLink* link) override;
  void notifyDeleted(GeometryAssociationLink* link) override;
  void notifyTransformed(GeometryAssociationLink* link, const ZuGeMatrix3d& matrix) override;
  bool isEqualTo(const ZuGeImpEntity3d& other, const ZuGeTol& tol) const override;
  // Moves the kept answer (isolated points and overlap ends) and the direction.
  ZuGeImpEntity3d& transformBy(const ZuGeMatrix3d& matrix) override;
  using ZuGeImpEntity3d::isOn;
  bool isOn(const ZuGePoint3d& point, const ZuGeTol& tol) const override;

  // Attaches the curves (the same curve twice intersects it with itself) over
  // their own intervals. A zero direction is derived from the curves' common
  // plane. False, with no curve attached, when a link cannot be made.
  bool set(ZuGeImpCurve3d* curve1, ZuGeImpCurve3d* curve2, const ZuGeVector3d& direction, const ZuGeTol& tol) noexcept;
  // The same over the given ranges.
  bool set(ZuGeImpCurve3d* curve1, ZuGeImpCurve3d* curve2, const ZuGeInterval& range1, const ZuGeInterval& range2,
           const ZuGeVector3d& direction, const ZuGeTol& tol) noexcept;

  // Queries compute first when the kept answer is out of date.
  int numIntersections() const noexcept;
  int numOverlaps() const noexcept;
  // The i-th isolated point; (0, 0, 0) for an index out of range.
  ZuGePoint3d getIntersectionPoint(int i) const noexcept;
  // False (outputs unchanged) for an index out of range.
  bool getIntersectionParams(int i, double& paramOn1, double& paramOn2) const noexcept;
  // The isolated intersections, each output emptied first; false (all empty)
  // when memory runs out.
  bool getAll(GeometryArray<ZuGePoint3d>& points, GeometryArray<double>& paramsOn1, GeometryArray<double>& paramsOn2,
              GeometryArray<int>& codes1, GeometryArray<int>& codes2, GeometryArray<double>& tolerances) const noexcept;
  // The whole answer, overlaps included.
  const ZuGeCurveIntersectionSet& results() const noexcept;

  ZuGeImpCurve3d* curve1() const noexcept { return curve1_; }
  ZuGeImpCurve3d* curve2() const noexcept { return curve2_; }
  const ZuGeVector3d& direction() const noexcept { return direction_; }
  const ZuGeInterval& range1() const noexcept { return range1_; }
  const ZuGeInterval& range2() const noexcept { return range2_; }
  const ZuGeTol& tolerance() const noexcept { return tol_; }
  // The kept answer belongs to the current curves, ranges and direction.
  bool isValid() const noexcept { return valid_ != 0; }

 private:
  bool attach(ZuGeImpCurve3d* curve1, ZuGeImpCurve3d* curve2, const ZuGeVector3d& direction) noexcept;
  void detachAll() noexcept;
  void setDirection(const ZuGeVector3d& direction) noexcept;
  void compute() const noexcept;

  ZuGeVector3d direction_;
  ZuGeImpCurve3d* curve1_ = nullptr;
  ZuGeImpCurve3d* curve2_ = nullptr;
  ZuGeInterval range1_{1e-12};
  ZuGeInterval range2_{1e-12};
  mutable ZuGeCurveIntersectionSet results_;
  ZuGeTol tol_;
  mutable uint8_t valid_ = 0;
  mutable uint8_t computing_ = 0;
};
