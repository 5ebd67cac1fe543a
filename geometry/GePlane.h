#pragma once
// Planes and planar patches: the point at (u, v) is origin + u uAxis + v vAxis,
// optionally bounded in u and v; the normal is uAxis x vAxis, negated when the
// surface's normal is reversed. Every query here is closed form, and the const
// queries write no state, so one plane may be queried from several threads.
#include "geometry/GeSurface.h"

class ZuGeImpLinearEnt3d;
class ZuGeLinearEnt3d;

class ZuGePlaneEvalData : public ZuGeEvaluatorDataSurface {
 public:
  ZuGePoint3d origin;
  ZuGeVector3d uAxis;
  ZuGeVector3d vAxis;
};

class ZuGeImpPlanarEnt : public ZuGeImpSurface {
 public:
  static constexpr uint16_t uLowerFlag = 1;
  static constexpr uint16_t uUpperFlag = 2;
  static constexpr uint16_t vLowerFlag = 4;
  static constexpr uint16_t vUpperFlag = 8;
  static constexpr uint16_t allBoundFlags = 15;

  // The XY plane, unbounded.
  ZuGeImpPlanarEnt() noexcept;
  ZuGeImpPlanarEnt(const ZuGePoint3d& origin, const ZuGeVector3d& normal) noexcept;
  // The plane a x + b y + c z + d = 0.
  ZuGeImpPlanarEnt(double a, double b, double c, double d) noexcept;
  // A patch over [0, 1] x [0, 1] of the given axes when `bounded`, else the plane they span.
  ZuGeImpPlanarEnt(const ZuGePoint3d& origin, const ZuGeVector3d& uAxis, const ZuGeVector3d& vAxis,
                   bool bounded) noexcept;
  ZuGeImpPlanarEnt(const ZuGePoint3d& p1, const ZuGePoint3d& origin, const ZuGePoint3d& p2, bool bounded) noexcept;
  ZuGeImpPlanarEnt(const ZuGeImpPlanarEnt& other) noexcept;
  ZuGeImpPlanarEnt& operator=(const ZuGeImpPlanarEnt& other) noexcept;

  bool isKindOf(int kindCode, bool handleKind = false) const override;
  int kind(bool handleKind = false) const override;
  ZuGeImpObject* copy(const void* owner) const override;
  ZuGeImpObject* clone() const override;
  bool isEqualTo(const ZuGeImpEntity3d& other, const ZuGeTol& tol) const override;
  ZuGeImpEntity3d& transformBy(const ZuGeMatrix3d& matrix) override;
  ZuGeImpEntity3d& translateBy(const ZuGeVector3d& vector) override;
  void* createExternalEntity() const override;

  using ZuGeImpSurface::paramOf;
  ZuGePoint2d paramOf(const ZuGePoint3d& point, const ZuGeTol& tol) const override;
  bool getBoundaryLines(ZuGeImpLinearEnt3d*& line1, ZuGeImpLinearEnt3d*& line2, ZuGeImpLinearEnt3d*& line3,
                        ZuGeImpLinearEnt3d*& line4) const override;
  ZuGePoint3d closestPointTo(const ZuGeImpSurface& other, ZuGePoint3d& pointOnOther, const ZuGeTol& tol) const override;
  ZuGePoint3d closestPointTo(const ZuGeImpCurve3d& curve, ZuGePoint3d& pointOnCurve, const ZuGeTol& tol) const override;
  ZuGePoint3d closestPointTo(const ZuGePoint3d& point, const ZuGeTol& tol) const override;
  void getClosestPointTo(const ZuGeImpSurface& other, ZuGeImpPointOnSurface& onThis, ZuGeImpPointOnSurface& onOther,
                         const ZuGeTol& tol) const override;
  void getClosestPointTo(const ZuGeImpCurve3d& curve, ZuGeImpPointOnCurve3d& onCurve, ZuGeImpPointOnSurface& onThis,
                         const ZuGeTol& tol) const override;
  void getClosestPointTo(const ZuGePoint3d& point, ZuGeImpPointOnSurface& onThis, const ZuGeTol& tol) const override;
  void getEnvelope(ZuGeInterval& u, ZuGeInterval& v) const override;
  void getNaturalEnvelope(ZuGeInterval& u, ZuGeInterval& v) const override;
  void setEnvelope(const ZuGeInterval& u, const ZuGeInterval& v) override;
  bool surfacePredicateA() const override { return false; }
  bool surfacePredicateB() const override { return false; }
  ZuGePoint3d evalPoint(const ZuGePoint2d& params) const override;
  void evaluate(int order, ZuGeSurfaceEvalRecord& record, bool withFirstDerivatives) const override;
  void normalAt(ZuGeSurfaceEvalRecord& record) const override;

  ZuGeImpPlanarEnt& set(const ZuGePoint3d& origin, const ZuGeVector3d& normal) noexcept;
  ZuGePoint3d pointOnPlane() const noexcept { return origin_; }
  ZuGeVector3d normal() const noexcept;
  void getCoefficients(double& a, double& b, double& c, double& d) const noexcept;
  void getCoordSystem(ZuGePoint3d& origin, ZuGeVector3d& uAxis, ZuGeVector3d& vAxis) const noexcept;
  void getOrthoCoordSystem(ZuGePoint3d& origin, ZuGeVector3d& uAxis, ZuGeVector3d& vAxis) const noexcept;
  double signedDistanceTo(const ZuGePoint3d& point) const noexcept;
  ZuGePoint2d paramOf(const ZuGePoint3d& point) const noexcept;
  bool isWithinBounds(const ZuGePoint3d& point, const ZuGeTol& tol) const noexcept;
  bool isBounded() const noexcept { return (boundFlags_ & allBoundFlags) != 0; }
  uint16_t boundFlags() const noexcept { return boundFlags_; }
  // The point where the line meets this planar entity; written even when the
  // answer is false because it lies outside the line's or this entity's bounds.
  bool intersectWith(const ZuGeImpLinearEnt3d& line, ZuGePoint3d& result, const ZuGeTol& tol) const noexcept;
  // The line, ray or segment in which two planar entities meet; false when
  // they are parallel or do not meet within their bounds.
  bool intersectWith(const ZuGeImpPlanarEnt& other, ZuGeImpLinearEnt3d& result, const ZuGeTol& tol) const noexcept;
  bool isCoplanarWith(const ZuGeImpPlanarEnt& other, const ZuGeTol& tol) const noexcept;
  // Closest point of this entity to a line, ray or segment, with the point on it.
  ZuGePoint3d closestPointToLinear(const ZuGeImpLinearEnt3d& line, ZuGePoint3d& pointOnLine,
                                   const ZuGeTol& tol) const noexcept;
  ZuGePoint3d closestPointToPlanar(const ZuGeImpPlanarEnt& other, ZuGePoint3d& pointOnOther,
                                   const ZuGeTol& tol) const noexcept;

 private:
  void storeFromNormal(const ZuGePoint3d& origin, const ZuGeVector3d& normal) noexcept;
  void setPatchBounds(bool bounded) noexcept;
  // An unbounded copy of this entity's carrier plane.
  ZuGeImpPlanarEnt unboundedCopy() const noexcept;
  // Parameter range of the unbounded line (origin, direction) inside this
  // entity's bounds; false when empty.
  bool clipLine(const ZuGePoint3d& origin, const ZuGeVector3d& direction, ZuGeInterval& range) const noexcept;

  uint16_t boundFlags_ = 0;
  double bounds_[4] = {0.0, 0.0, 0.0, 0.0};
  ZuGePoint3d origin_;
  ZuGeVector3d vAxis_{0.0, 1.0, 0.0};
  ZuGeVector3d uAxis_{1.0, 0.0, 0.0};
};

class ZuGePlanarEnt : public ZuGeSurface {
 public:
  ZuGePlanarEnt() noexcept = default;
  ZuGePlanarEnt(const ZuGePlanarEnt& other) noexcept = default;
  ZuGePlanarEnt& operator=(const ZuGePlanarEnt& other) noexcept = default;
  ~ZuGePlanarEnt() override;
  int reservedQuery() const override { return 0; }

  ZuGeImpPlanarEnt* planarImp() const noexcept { return static_cast<ZuGeImpPlanarEnt*>(imp_); }
  // A null handle answers zeros.
  void getCoefficients(double& a, double& b, double& c, double& d) const noexcept;
  ZuGeVector3d normal() const noexcept;
  ZuGePoint3d pointOnPlane() const noexcept;
  void getCoordSystem(ZuGePoint3d& origin, ZuGeVector3d& uAxis, ZuGeVector3d& vAxis) const noexcept;
  void getOrthoCoordSystem(ZuGePoint3d& origin, ZuGeVector3d& uAxis, ZuGeVector3d& vAxis) const noexcept;
  bool isCoplanarWith(const ZuGePlanarEnt& other, const ZuGeTol& tol = GeometryTolerance) const noexcept;
  ZuGePoint3d closestPointTo(const ZuGePoint3d& point, const ZuGeTol& tol = GeometryTolerance) const noexcept;
};

class ZuGePlane : public ZuGePlanarEnt {
 public:
  ZuGePlane() noexcept;
  ZuGePlane(const ZuGePoint3d& origin, const ZuGeVector3d& normal) noexcept;
  ZuGePlane(double a, double b, double c, double d) noexcept;
  ZuGePlane(const ZuGePlane& other) noexcept = default;
  ZuGePlane& operator=(const ZuGePlane& other) noexcept = default;
  ~ZuGePlane() override;
  int reservedQuery() const override { return 0; }

  ZuGePlane& set(const ZuGePoint3d& origin, const ZuGeVector3d& normal) noexcept;
  double signedDistanceTo(const ZuGePoint3d& point) const noexcept;
  bool intersectWith(const ZuGeLinearEnt3d& line, ZuGePoint3d& result,
                     const ZuGeTol& tol = GeometryTolerance) const noexcept;
};
