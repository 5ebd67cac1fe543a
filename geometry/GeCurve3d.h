#pragma once
// Implementation base of every curve: the ordered curve interface, the generic
// evaluation bodies, and the public curve handle's queries. Concrete classes
// override what they answer in closed form and inherit the rest.
#include "geometry/GeCurveEvalRecord.h"
#include "geometry/GeEntity3d.h"
#include "geometry/GeInterval.h"

class ZuGeImpSurface;
class ZuGeImpPointOnSurface;
class ZuGeImpPointOnCurve3d;
class ZuGeImpBoundBlock3d;
class ZuGeCurveIntersectionSet;
class ZuGePlane;
class ZuGeLine3d;

class ZuGeImpCurve3d : public ZuGeImpEntity3d {
 public:
  using PoC = ZuGeImpPointOnCurve3d;

  ZuGeImpCurve3d() noexcept { setStoredKind(geKindCurve); }
  ZuGeImpCurve3d(const ZuGeImpCurve3d& other) noexcept = default;
  ZuGeImpCurve3d& operator=(const ZuGeImpCurve3d& other) noexcept = default;
  ~ZuGeImpCurve3d() override = default;

  bool isKindOf(int kindCode, bool handleKind = false) const override;
  using ZuGeImpEntity3d::isOn;
  bool isOn(const ZuGePoint3d& point, const ZuGeTol& tol) const override;

  virtual void convertTo2d(void* handle);
  virtual void convertTo3d(void* handle);
  virtual void getInterval(ZuGeInterval& interval, ZuGePoint3d& start, ZuGePoint3d& end) const;
  virtual void getInterval(ZuGeInterval& interval, bool extendLower, bool extendUpper) const = 0;
  virtual ZuGeImpCurve3d& resetInterval() = 0;
  virtual ZuGeImpCurve3d& setInterval(const ZuGeInterval& interval, bool notify) = 0;
  virtual ZuGeImpCurve3d& reverseParam() = 0;
  virtual double distanceTo(const ZuGeImpSurface& surface, const ZuGeTol& tol) const;
  virtual double distanceTo(const ZuGeImpCurve3d& curve, const ZuGeTol& tol) const;
  virtual double distanceTo(const ZuGePoint3d& point, const ZuGeTol& tol) const;
  virtual ZuGePoint3d closestPointTo(const ZuGeImpSurface& surface, ZuGePoint3d& pointOnSurface,
                                     const ZuGeTol& tol) const;
  virtual ZuGePoint3d closestPointTo(const ZuGeImpCurve3d& curve, ZuGePoint3d& pointOnOther, const ZuGeTol& tol) const;
  virtual ZuGePoint3d closestPointTo(const ZuGePoint3d& point, const ZuGeTol& tol) const;
  virtual void getClosestPointTo(const ZuGeImpSurface& surface, PoC& onThis, ZuGeImpPointOnSurface& onSurface,
                                 const ZuGeTol& tol) const;
  virtual void getClosestPointTo(const ZuGeImpCurve3d& curve, PoC& onThis, PoC& onOther, const ZuGeTol& tol) const;
  virtual void getClosestPointTo(const ZuGePoint3d& point, PoC& onThis, const ZuGeTol& tol) const;
  virtual ZuGePoint3d projClosestPointTo(const ZuGeImpCurve3d& curve, const ZuGeVector3d& direction,
                                         ZuGePoint3d& pointOnOther, const ZuGeTol& tol) const;
  virtual ZuGePoint3d projClosestPointTo(const ZuGePoint3d& point, const ZuGeVector3d& direction,
                                         const ZuGeTol& tol) const;
  virtual void getProjClosestPointTo(const ZuGeImpCurve3d& curve, const ZuGeVector3d& direction, PoC& onThis,
                                     PoC& onOther, const ZuGeTol& tol) const;
  virtual void getProjClosestPointTo(const ZuGePoint3d& point, const ZuGeVector3d& direction, PoC& onThis,
                                     const ZuGeTol& tol) const;
  virtual bool getNormalPoint(const ZuGePoint3d& point, PoC& foot, const ZuGeTol& tol) const;
  virtual ZuGeImpEntity3d* orthoProject(const ZuGeImpPlanarEnt& plane, const ZuGeVector3d& direction,
                                        const ZuGeTol& tol) const;
  virtual ZuGeImpCurve3d* offset(double distance, const ZuGeVector3d& planeNormal, GeometryArray<double>* rangeStarts,
                                 GeometryArray<double>* rangeEnds, int joinType, const ZuGeTol& tol) const;
  virtual ZuGeImpCurve3d* offsetSource() const;
  virtual bool isOn(double param, const ZuGeTol& tol) const;
  virtual bool isOn(const ZuGePoint3d& point, double& param, const ZuGeTol& tol) const;
  virtual int containment(const ZuGePoint3d& point, bool& positive, const ZuGeTol& tol) const;
  virtual bool isCounterClockwise() const;
  virtual double paramOf(const ZuGePoint3d& point, const ZuGeTol& tol) const;
  virtual bool isClosed(const ZuGeTol& tol) const;
  virtual bool isPlanar(ZuGePlane& plane, const ZuGeTol& tol) const;
  virtual bool isLinear(ZuGeLine3d& line, const ZuGeTol& tol) const;
  virtual bool isPeriodic(double& period, bool underlying) const = 0;
  virtual double length(double fromParam, double toParam, double tolerance) const;
  virtual double paramAtLength(double datumParam, double length, bool forward, double tolerance) const;
  virtual bool isDegenerate(ZuGeImpEntity3d*& degenerateEntity, const ZuGeTol& tol) const = 0;
  virtual bool isDegenerate(int& degenerateKind, const ZuGeTol& tol) const = 0;
  virtual void split(double param, ZuGeImpCurve3d*& piece1, ZuGeImpCurve3d*& piece2) const = 0;
  virtual bool explode(GeometryArray<ZuGeImpCurve3d*>& curves, GeometryArray<int>& ownership,
                       const ZuGeInterval* range) const;
  virtual ZuGePoint3d evalPoint(double param, int numDeriv, GeometryArray<ZuGeVector3d>& derivatives) const;
  virtual ZuGePoint3d evalPoint(double param) const;
  virtual ZuGePoint3d evalPointBelow(double param, int numDeriv, GeometryArray<ZuGeVector3d>& derivatives) const;
  virtual ZuGePoint3d evalPointAbove(double param, int numDeriv, GeometryArray<ZuGeVector3d>& derivatives) const;
  virtual bool area(double fromParam, double toParam, double& area, const ZuGeTol& tol) const;
  virtual void unprojectPoint(const PoC& source, const ZuGeImpPlanarEnt& plane, const ZuGeVector3d& direction, PoC& out,
                              const ZuGeTol& tol) const;
  virtual void getBoundBlock(ZuGeImpBoundBlock3d& out, int dimension, const ZuGeInterval& range, bool orthogonal) const;
  virtual bool intersectWith(const ZuGeInterval& range1, const ZuGeInterval& range2, const ZuGeVector3d& vector,
                             ZuGeCurveIntersectionSet& result, const ZuGeTol& tol) const;
  virtual bool intersectWith(const ZuGeImpCurve3d& curve, const ZuGeVector3d& vector, ZuGeCurveIntersectionSet& result,
                             const ZuGeTol& tol) const;
  virtual bool getSelfIntersections(ZuGeCurveIntersectionSet& result, const ZuGeVector3d& planeNormal,
                                    double offsetDistance, const ZuGeTol& tol) const;
  virtual bool isCoincident(const ZuGeImpCurve3d& curve, bool& sameDirection, const ZuGeTol& tol) const;
  virtual void getSamplePoints(double fromParam, double toParam, double approxEps, PoC& poc,
                               GeometryArray<ZuGePoint3d>& points, GeometryArray<double>& params,
                               GeometryArray<ZuGeVector3d>* firstDerivatives,
                               GeometryArray<ZuGeVector3d>* secondDerivatives) const;
  virtual void evaluate(int numDeriv, ZuGeCurveEvalRecord& record, const void* extra) const = 0;
  virtual bool isOnCurve(const ZuGePoint3d& point, const ZuGeTol& tol) const;
};

// The steps of evalPointBelow / evalPointAbove: 1e-20, doubled until the
// parameter moved by it differs from the parameter.
double evalStepBelow(double param) noexcept;
double evalStepAbove(double param) noexcept;

// Start and end points of a curve, when bounded there.
bool hasStartPoint(const ZuGeImpCurve3d& curve, ZuGePoint3d& point);
bool hasEndPoint(const ZuGeImpCurve3d& curve, ZuGePoint3d& point);
bool containsEntry(const GeometryArray<void*>& array, const void* pointer, int fromIndex);

// The overlap case of two coincident curves: overlaps and touching points go
// into `result`; true when the curves are coincident and something was added.
bool intersectCoincident(const ZuGeImpCurve3d& a, const ZuGeImpCurve3d& b, ZuGeCurveIntersectionSet& result,
                         const ZuGeTol& tol);
// Where B's ends lie on A (+-1e50 for a missing end).
void endParamsOnCurve(const ZuGeImpCurve3d& a, const ZuGeImpCurve3d& b, bool reversed, double& paramOfStart,
                      double& paramOfEnd, const ZuGeTol& tol);
// The nearest pair among each curve's end points against the other curve.
bool closestEndPointPair(const ZuGeImpCurve3d& a, const ZuGeImpCurve3d& b, ZuGePoint3d& pointA, ZuGePoint3d& pointB,
                         double& paramA, double& paramB, const ZuGeTol& tol);

// Appends one sample (point, parameter and the derivatives asked for) to the
// outputs of getSamplePoints; false, with every output emptied, when one of
// them cannot grow: a partial sampling would pass for the whole range.
bool appendSample(GeometryArray<ZuGePoint3d>& points, GeometryArray<double>& params,
                  GeometryArray<ZuGeVector3d>* firstDerivatives, GeometryArray<ZuGeVector3d>* secondDerivatives,
                  const ZuGePoint3d& point, double param, const ZuGeVector3d& first,
                  const ZuGeVector3d& second) noexcept;

// n evenly spaced points of the curve's interval (+-1000 stand in for a
// missing end); a periodic curve leaves out the last, which repeats the first.
void sampleUniformly(const ZuGeImpCurve3d& curve, int n, GeometryArray<ZuGePoint3d>& points) noexcept;

// Trims A's end and B's start to the intersection of A (extended past its
// end) and B (extended before its start) nearest the joint parameters; false,
// both curves unchanged, when there is none beyond the joint.
bool trimToIntersection(ZuGeImpCurve3d& a, ZuGeImpCurve3d& b, double joinA, double joinB, const ZuGeTol& tol);

// The bound block of the whole curve; a degenerate curve gets the box of its
// end points (the default block when it has none).
void getCurveBoundBlock(const ZuGeImpCurve3d& curve, ZuGeImpBoundBlock3d& out, int dimension, bool orthogonal);

// True when both curves lie in one plane, which `plane` receives (the first
// curve's plane when both are planar).
bool isCoplanarWith(const ZuGeImpCurve3d& a, const ZuGeImpCurve3d& b, ZuGePlane& plane, const ZuGeTol& tol);
// The Newton stage of the two-curve search: damped steps on |A(s) - B(t)|^2
// inside the windows (null: the curve's interval), never ending farther apart
// than it started.
void refineClosestPoints(const ZuGeImpCurve3d& a, const ZuGeImpCurve3d& b, ZuGeImpPointOnCurve3d& onA,
                         ZuGeImpPointOnCurve3d& onB, const ZuGeInterval* windowA, const ZuGeInterval* windowB,
                         const ZuGeTol& tol);
// The parameter in [a, b] at which the curve comes closest to the line through
// `point` along `direction` (a zero direction: closest to the point).
double closestApproachToLine(const ZuGeImpCurve3d& curve, const ZuGePoint3d& point, double a, double b,
                             const ZuGeVector3d& direction, double e);

class ZuGeCurve3d : public ZuGeEntity3d {
 public:
  ZuGeCurve3d() noexcept = default;
  ZuGeCurve3d(const ZuGeCurve3d& other) noexcept = default;
  ZuGeCurve3d& operator=(const ZuGeCurve3d& other) noexcept = default;
  ~ZuGeCurve3d() override;
  int reservedQuery() const override { return 0; }

  ZuGeImpCurve3d* curveImp() const noexcept { return static_cast<ZuGeImpCurve3d*>(imp_); }

  // Closest point of this curve to `point`; a curve that degenerates to a
  // point or a segment answers through that. A null handle answers (0, 0, 0).
  ZuGePoint3d closestPointTo(const ZuGePoint3d& point, const ZuGeTol& tol = GeometryTolerance) const;
  ZuGePoint3d closestPointTo(const ZuGeCurve3d& other, ZuGePoint3d& pointOnOther,
                             const ZuGeTol& tol = GeometryTolerance) const;
  // The curve's own parameter interval; false for a null handle or when the
  // interval handle cannot get storage.
  bool getInterval(ZuGeIntervalHandle& interval) const;
  ZuGePoint3d evalPoint(double param) const;
};
