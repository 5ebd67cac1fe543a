#pragma once
// Exact offset curves: the points at a signed distance from a base curve,
// measured in the plane with a given normal perpendicular to the base's
// tangent (base point + distance (normal x unit tangent)). The base is
// referred to, never copied; an offset of an offset is collapsed into one
// offset of the innermost base. Transformations accumulate in a matrix of
// the offset curve; the base is never moved.
#include "geometry/GeCurve3d.h"
#include "geometry/GeInterval.h"

class ZuGeImpPointOnCurve3d;

class ZuGeImpOffsetCurve3d : public ZuGeImpCurve3d {
 public:
  ZuGeImpOffsetCurve3d(const ZuGeImpCurve3d& base, const ZuGeVector3d& normal, double distance,
                       bool noCollapse = false) noexcept;
  ZuGeImpOffsetCurve3d(const ZuGeImpOffsetCurve3d& other) noexcept;
  ZuGeImpOffsetCurve3d& operator=(const ZuGeImpOffsetCurve3d&) = delete;
  ~ZuGeImpOffsetCurve3d() override;

  bool isKindOf(int kindCode, bool handleKind = false) const override;
  int kind(bool handleKind = false) const override;
  ZuGeImpObject* copy(const void* owner) const override;
  ZuGeImpObject* clone() const override;
  void notifyModified(GeometryAssociationLink* link) override;
  void notifyTransformed(GeometryAssociationLink* link, const ZuGeMatrix3d& matrix) override;
  bool isEqualTo(const ZuGeImpEntity3d& other, const ZuGeTol& tol) const override;
  ZuGeImpEntity3d& transformBy(const ZuGeMatrix3d& matrix) override;
  void* createExternalEntity() const override;

  using ZuGeImpCurve3d::getInterval;
  void getInterval(ZuGeInterval& interval, bool extendLower, bool extendUpper) const override;
  ZuGeImpCurve3d& resetInterval() override;
  ZuGeImpCurve3d& setInterval(const ZuGeInterval& interval, bool notify) override;
  ZuGeImpCurve3d& reverseParam() override;
  ZuGeImpCurve3d* offset(double distance, const ZuGeVector3d& planeNormal, GeometryArray<double>* rangeStarts,
                         GeometryArray<double>* rangeEnds, int joinType, const ZuGeTol& tol) const override;
  ZuGeImpCurve3d* offsetSource() const override;
  double paramOf(const ZuGePoint3d& point, const ZuGeTol& tol) const override;
  bool isClosed(const ZuGeTol& tol) const override;
  bool isPlanar(ZuGePlane& plane, const ZuGeTol& tol) const override;
  bool isLinear(ZuGeLine3d& line, const ZuGeTol& tol) const override;
  bool isPeriodic(double& period, bool underlying) const override;
  double length(double fromParam, double toParam, double tolerance) const override;
  double paramAtLength(double datumParam, double length, bool forward, double tolerance) const override;
  bool isDegenerate(ZuGeImpEntity3d*& degenerateEntity, const ZuGeTol& tol) const override;
  bool isDegenerate(int& degenerateKind, const ZuGeTol& tol) const override;
  void split(double param, ZuGeImpCurve3d*& piece1, ZuGeImpCurve3d*& piece2) const override;
  bool explode(GeometryArray<ZuGeImpCurve3d*>& curves, GeometryArray<int>& ownership,
               const ZuGeInterval* range) const override;
  using ZuGeImpCurve3d::evalPoint;
  ZuGePoint3d evalPoint(double param, int numDeriv, GeometryArray<ZuGeVector3d>& derivatives) const override;
  using ZuGeImpCurve3d::intersectWith;
  bool intersectWith(const ZuGeImpCurve3d& curve, const ZuGeVector3d& vector, ZuGeCurveIntersectionSet& result,
                     const ZuGeTol& tol) const override;
  bool getSelfIntersections(ZuGeCurveIntersectionSet& result, const ZuGeVector3d& planeNormal, double offsetDistance,
                            const ZuGeTol& tol) const override;
  void evaluate(int numDeriv, ZuGeCurveEvalRecord& record, const void* extra) const override;

  const ZuGeImpCurve3d* baseCurve() const noexcept { return base_; }
  double distance() const noexcept { return distance_; }
  const ZuGeVector3d& normal() const noexcept { return normal_; }
  bool sameDirection() const noexcept { return sameDirection_ != 0; }
  const ZuGeMatrix3d* transformation() const noexcept { return transformation_; }
  // The one offset of the innermost base this curve amounts to.
  const ZuGeImpCurve3d* collapseChain(double& distance, ZuGeVector3d& normal, ZuGeMatrix3d& transformation,
                                      bool& sameDirection) const noexcept;
  // The parameter ranges over which the offset runs against its base.
  void getReversedRanges(GeometryArray<double>& rangeStarts, GeometryArray<double>& rangeEnds,
                         int count) const noexcept;
  // The base parameter of an offset parameter (mirrored for a reversed curve).
  double baseParam(double param) const noexcept;

 private:
  // The interval mapped to base values, in increasing order.
  ZuGeInterval baseRange() const noexcept;
  bool hasRigidTransformation() const noexcept;

  ZuGeVector3d normal_;
  double distance_ = 0.0;
  ZuGeInterval interval_{1e-12};
  const ZuGeImpCurve3d* base_ = nullptr;
  ZuGeMatrix3d* transformation_ = nullptr;
  uint8_t sameDirection_ = 1;
};

class ZuGeOffsetCurve3dEvalData : public ZuGeEvaluatorDataCurve {
 public:
  ZuGeOffsetCurve3dEvalData() noexcept = default;
  ~ZuGeOffsetCurve3dEvalData() override;
  ZuGeImpPointOnCurve3d* onBase = nullptr;  // owned, on the base with the combined transformation
  ZuGeVector3d offsetVector;                // distance x normal, transformed
  double distance = 0.0;
  double lower = 0.0;
  double upper = 0.0;
  bool sameDirection = true;
  bool bounded = false;
};

// The offset point and derivatives from the base's derivatives D1..D3 at a
// parameter: P + v x T with T the unit tangent (the second derivative's
// direction where the base stops, no offset where both vanish).
void offsetPointAndDerivatives(const ZuGePoint3d& basePoint, const ZuGeVector3d* d, int available,
                               const ZuGeVector3d& offsetVector, int numDeriv, bool reversed, ZuGePoint3d& point,
                               ZuGeVector3d* out) noexcept;

// The rest of an offset once the offset curve exists: the reversed ranges
// when both arrays are given, and for a closed source whose offset does not
// close, a circular arc about the source's end closing it (the result is then
// a composite of the two). Takes ownership of `offset`.
ZuGeImpCurve3d* completeOffset(const ZuGeImpCurve3d& source, ZuGeImpOffsetCurve3d* offset,
                               GeometryArray<double>* rangeStarts, GeometryArray<double>* rangeEnds, int joinType,
                               const ZuGeTol& tol) noexcept;
