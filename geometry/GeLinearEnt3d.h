/*
 * Keeps straight curves in one implementation class and hands them out through thin handles.
 * ZuGeImpLinearEnt3d stores an origin, a direction and an interval and answers the ZuGeImpCurve3d
 * interface from them; which ends of the interval are bounded tells a line, a ray and a segment
 * apart. The handle classes declare no data of their own and reach the implementation through
 * linearImp(), a cast of the pointer held by their base. The direction keeps its length, so a
 * parameter counts multiples of that vector and is a distance only when the vector has unit
 * length.
 */
#pragma once
// Lines, rays and segments: the point at t is origin + t direction over the
// entity's interval (a segment from two points runs over [0, 1]). Every
// operation is closed form; the const queries write no state of the line.
#include "geometry/GeCurve3d.h"
#include "geometry/GeInterval.h"

class ZuGeImpLinearEnt3d : public ZuGeImpCurve3d {
 public:
  ZuGeImpLinearEnt3d() noexcept;
  ZuGeImpLinearEnt3d(bool boundedStart, bool boundedEnd) noexcept;
  ZuGeImpLinearEnt3d(const ZuGePoint3d& origin, const ZuGeVector3d& direction, bool boundedStart,
                     bool boundedEnd) noexcept;
  // With a segment running over [0, 1], the direction is the whole way from start to end: (1,0,0)
  // to (5,0,0) gives direction (4,0,0), and t = 0.5 gives (3,0,0).
  ZuGeImpLinearEnt3d(const ZuGePoint3d& start, const ZuGePoint3d& end, bool boundedStart, bool boundedEnd) noexcept;
  ZuGeImpLinearEnt3d(const ZuGeImpLinearEnt3d& other) noexcept;
  ZuGeImpLinearEnt3d& operator=(const ZuGeImpLinearEnt3d& other) noexcept;

  bool isKindOf(int kindCode, bool handleKind = false) const override;
  int kind(bool handleKind = false) const override;
  ZuGeImpObject* copy(const void* owner) const override;
  ZuGeImpObject* clone() const override;
  bool isEqualTo(const ZuGeImpEntity3d& other, const ZuGeTol& tol) const override;
  ZuGeImpEntity3d& transformBy(const ZuGeMatrix3d& matrix) override;
  ZuGeImpEntity3d& translateBy(const ZuGeVector3d& vector) override;
  using ZuGeImpCurve3d::isOn;
  // Declaring one isOn here would hide the base's other overloads of that name, so a
  // using-declaration stands before it. The same pattern repeats below; dropping one breaks calls
  // made through this type.
  bool isOn(const ZuGePoint3d& point, const ZuGeTol& tol) const override;
  void* createExternalEntity() const override;

  void convertTo2d(void* handle) override;
  void convertTo3d(void* handle) override;
  using ZuGeImpCurve3d::getInterval;
  void getInterval(ZuGeInterval& interval, ZuGePoint3d& start, ZuGePoint3d& end) const override;
  void getInterval(ZuGeInterval& interval, bool extendLower, bool extendUpper) const override;
  ZuGeImpCurve3d& resetInterval() override;
  // ZuGeImpOffsetCurve3d narrows its base with notify false for the time of a query and then
  // restores the old interval, so a change made that way must stay silent.
  ZuGeImpCurve3d& setInterval(const ZuGeInterval& interval, bool notify) override;
  ZuGeImpCurve3d& reverseParam() override;
  using ZuGeImpCurve3d::closestPointTo;
  ZuGePoint3d closestPointTo(const ZuGeImpCurve3d& curve, ZuGePoint3d& pointOnOther, const ZuGeTol& tol) const override;
  ZuGePoint3d closestPointTo(const ZuGePoint3d& point, const ZuGeTol& tol) const override;
  using ZuGeImpCurve3d::getClosestPointTo;
  void getClosestPointTo(const ZuGeImpCurve3d& curve, PoC& onThis, PoC& onOther, const ZuGeTol& tol) const override;
  void getClosestPointTo(const ZuGePoint3d& point, PoC& onThis, const ZuGeTol& tol) const override;
  using ZuGeImpCurve3d::getProjClosestPointTo;
  void getProjClosestPointTo(const ZuGePoint3d& point, const ZuGeVector3d& direction, PoC& onThis,
                             const ZuGeTol& tol) const override;
  bool getNormalPoint(const ZuGePoint3d& point, PoC& foot, const ZuGeTol& tol) const override;
  ZuGeImpEntity3d* orthoProject(const ZuGeImpPlanarEnt& plane, const ZuGeVector3d& direction,
                                const ZuGeTol& tol) const override;
  ZuGeImpCurve3d* offset(double distance, const ZuGeVector3d& planeNormal, GeometryArray<double>* rangeStarts,
                         GeometryArray<double>* rangeEnds, int joinType, const ZuGeTol& tol) const override;
  bool isOn(double param, const ZuGeTol& tol) const override;
  bool isOn(const ZuGePoint3d& point, double& param, const ZuGeTol& tol) const override;
  double paramOf(const ZuGePoint3d& point, const ZuGeTol& tol) const override;
  bool isClosed(const ZuGeTol& tol) const override;
  bool isPlanar(ZuGePlane& plane, const ZuGeTol& tol) const override;
  bool isLinear(ZuGeLine3d& line, const ZuGeTol& tol) const override;
  bool isPeriodic(double& period, bool underlying) const override;
  // A parameter span has to be scaled by the length of the direction: with direction (4,0,0), the
  // stretch from 0.25 to 0.75 is 2 long.
  double length(double fromParam, double toParam, double tolerance) const override;
  // The inverse of length(): a distance becomes a parameter step by dividing by the length of the
  // direction, so with direction (4,0,0) going 2 forward from 0 ends at 0.5.
  double paramAtLength(double datumParam, double length, bool forward, double tolerance) const override;
  // The entity handed back belongs to the caller; the offset curve's kind-only overload deletes
  // the one it receives.
  bool isDegenerate(ZuGeImpEntity3d*& degenerateEntity, const ZuGeTol& tol) const override;
  bool isDegenerate(int& degenerateKind, const ZuGeTol& tol) const override;
  void split(double param, ZuGeImpCurve3d*& piece1, ZuGeImpCurve3d*& piece2) const override;
  using ZuGeImpCurve3d::evalPoint;
  ZuGePoint3d evalPoint(double param, int numDeriv, GeometryArray<ZuGeVector3d>& derivatives) const override;
  ZuGePoint3d evalPoint(double param) const override;
  bool area(double fromParam, double toParam, double& area, const ZuGeTol& tol) const override;
  void unprojectPoint(const PoC& source, const ZuGeImpPlanarEnt& plane, const ZuGeVector3d& direction, PoC& out,
                      const ZuGeTol& tol) const override;
  void getBoundBlock(ZuGeImpBoundBlock3d& out, int dimension, const ZuGeInterval& range,
                     bool orthogonal) const override;
  using ZuGeImpCurve3d::intersectWith;
  bool intersectWith(const ZuGeInterval& range1, const ZuGeInterval& range2, const ZuGeVector3d& vector,
                     ZuGeCurveIntersectionSet& result, const ZuGeTol& tol) const override;
  bool intersectWith(const ZuGeImpCurve3d& curve, const ZuGeVector3d& vector, ZuGeCurveIntersectionSet& result,
                     const ZuGeTol& tol) const override;
  bool getSelfIntersections(ZuGeCurveIntersectionSet& result, const ZuGeVector3d& planeNormal, double offsetDistance,
                            const ZuGeTol& tol) const override;
  bool isCoincident(const ZuGeImpCurve3d& curve, bool& sameDirection, const ZuGeTol& tol) const override;
  void evaluate(int numDeriv, ZuGeCurveEvalRecord& record, const void* extra) const override;
  bool isOnCurve(const ZuGePoint3d& point, const ZuGeTol& tol) const override;

  ZuGeImpLinearEnt3d& set(const ZuGePoint3d& origin, const ZuGeVector3d& direction, bool boundedStart,
                          bool boundedEnd) noexcept;
  ZuGeImpLinearEnt3d& set(const ZuGePoint3d& start, const ZuGePoint3d& end, bool boundedStart,
                          bool boundedEnd) noexcept;
  // A reference into this object, so it follows later changes and dies with the object. Copy the
  // value before calling set() if the old one is still needed.
  const ZuGePoint3d& origin() const noexcept { return origin_; }
  // Not normalised, as its length is the scale of the parameter. Use direction() where a unit
  // vector is needed.
  const ZuGeVector3d& directionVector() const noexcept { return direction_; }
  // The direction normalised under GeometryTolerance.
  ZuGeVector3d direction() const noexcept { return direction_.normal(GeometryTolerance); }
  const ZuGeInterval& interval() const noexcept { return interval_; }
  // Has a meaning only when the interval is bounded below; an infinite line has no start to
  // evaluate.
  ZuGePoint3d startPoint() const noexcept { return evalPoint(interval_.lowerBound()); }
  // Likewise needs an interval that is bounded above, which a ray open at its end does not have.
  ZuGePoint3d endPoint() const noexcept { return evalPoint(interval_.upperBound()); }

  // Foot of the perpendicular from `point`, clamped to the interval; false
  // (parameter 0, `foot` untouched) for a zero direction.
  bool projectPoint(const ZuGePoint3d& point, double& param, ZuGePoint3d& foot) const noexcept;
  bool intersectWith(const ZuGeImpPlanarEnt& plane, ZuGePoint3d& point, const ZuGeTol& tol) const noexcept;
  bool isColinearTo(const ZuGeImpLinearEnt3d& other, const ZuGeTol& tol) const noexcept;
  bool isOnPlane(const ZuGeImpPlanarEnt& plane, const ZuGeTol& tol) const noexcept;
  // A new linear entity over the first overlap with `other`, or null.
  ZuGeImpLinearEnt3d* overlap(const ZuGeImpLinearEnt3d& other, const ZuGeTol& tol) const noexcept;
  // The parameter range of this line that covers the block's eight corners.
  void getParamRangeOfBlock(const ZuGeImpBoundBlock3d& block, ZuGeInterval& range) const noexcept;
  // The single intersection point of two linear entities.
  bool intersectLines(const ZuGeImpLinearEnt3d& other, ZuGePoint3d& point, const ZuGeTol& tol) const noexcept;
  // Closest points of two linear entities.
  ZuGePoint3d closestPointToLinear(const ZuGeImpLinearEnt3d& other, ZuGePoint3d& pointOnOther,
                                   const ZuGeTol& tol) const noexcept;

 private:
  // The derived code of this flavour: 23/22 segment, 27/26 ray, 19/18 line, 5/4 position.
  int derivedKind(int code3d) const noexcept;

  // The point at t = 0, which need not be the start: over [2, 5] the entity begins at origin + 2
  // direction.
  ZuGePoint3d origin_;
  // A constructor that sets no direction leaves the x axis, so the entity is not degenerate by
  // default.
  ZuGeVector3d direction_{1.0, 0.0, 0.0};
  // The argument is not a bound. An interval built this way starts open at both ends, and bounds
  // are added with setLower and setUpper.
  ZuGeInterval interval_{1e-12};
};

// Evaluation state that holds its line by value, so unlike ZuGeOffsetCurve3dEvalData it has no
// pointer to free.
class ZuGeLineEvalData : public ZuGeEvaluatorDataCurve {
 public:
  ZuGeImpLinearEnt3d line;
};

// Common handle for the straight curves. The derived handles differ in how they set the
// implementation, not in what they store.
class ZuGeLinearEnt3d : public ZuGeCurve3d {
 public:
  ZuGeLinearEnt3d() noexcept = default;
  ZuGeLinearEnt3d(const ZuGeLinearEnt3d& other) noexcept = default;
  ZuGeLinearEnt3d& operator=(const ZuGeLinearEnt3d& other) noexcept = default;
  ~ZuGeLinearEnt3d() override;
  int reservedQuery() const override { return 0; }

  // The cast is unchecked: imp_ must point to a linear implementation. A null pointer stays null,
  // so callers that may hold an empty handle test the result, as the offset curve's isLinear does.
  ZuGeImpLinearEnt3d* linearImp() const noexcept { return static_cast<ZuGeImpLinearEnt3d*>(imp_); }
  ZuGePoint3d pointOnLine() const noexcept;
  ZuGeVector3d direction() const noexcept;
  bool intersectWith(const ZuGeLinearEnt3d& other, ZuGePoint3d& point,
                     const ZuGeTol& tol = GeometryTolerance) const noexcept;
  bool isColinearTo(const ZuGeLinearEnt3d& other, const ZuGeTol& tol = GeometryTolerance) const noexcept;
};

class ZuGeLine3d : public ZuGeLinearEnt3d {
 public:
  ZuGeLine3d() noexcept;
  ZuGeLine3d(const ZuGePoint3d& point, const ZuGeVector3d& vector) noexcept;
  ZuGeLine3d(const ZuGeLine3d& other) noexcept = default;
  ZuGeLine3d& operator=(const ZuGeLine3d& other) noexcept = default;
  ~ZuGeLine3d() override;
  int reservedQuery() const override { return 0; }
  // Changes the geometry behind the handle. The offset curve's isLinear passes in values derived
  // from the line's own origin and direction, having first taken them as copies.
  ZuGeLine3d& set(const ZuGePoint3d& point, const ZuGeVector3d& vector) noexcept;
};

class ZuGeLineSeg3d : public ZuGeLinearEnt3d {
 public:
  ZuGeLineSeg3d() noexcept;
  ZuGeLineSeg3d(const ZuGePoint3d& start, const ZuGePoint3d& end) noexcept;
  ZuGeLineSeg3d(const ZuGeLineSeg3d& other) noexcept = default;
  ZuGeLineSeg3d& operator=(const ZuGeLineSeg3d& other) noexcept = default;
  ~ZuGeLineSeg3d() override;
  int reservedQuery() const override { return 0; }
  // Both ends are given as points, so the segment's parameter runs over [0, 1] whatever its
  // length.
  ZuGeLineSeg3d& set(const ZuGePoint3d& start, const ZuGePoint3d& end) noexcept;
  ZuGePoint3d startPoint() const noexcept;
  ZuGePoint3d endPoint() const noexcept;
  double length() const noexcept;
};

// The 2-D line handle: not polymorphic; its implementation has z = 0 and is
// bound with the negative line code.
class ZuGeLine2d : public ZuGeEntity2dHandle {
 public:
  ZuGeLine2d() noexcept;
  ZuGeLine2d(const ZuGePoint2d& point, const ZuGeVector2d& vector) noexcept;
  ZuGeLine2d(const ZuGeLine2d& other) noexcept;
  ZuGeLine2d& operator=(const ZuGeLine2d& other) noexcept;
  // Not virtual, so the object has to be destroyed as a ZuGeLine2d and not through a pointer to
  // its base.
  ~ZuGeLine2d();
  // The 2-D handle shares the 3-D implementation class, so the rule for the cast is the same: imp
  // must be linear or null.
  ZuGeImpLinearEnt3d* linearImp() const noexcept { return static_cast<ZuGeImpLinearEnt3d*>(imp); }
};
