#pragma once
// Polylines: vertices joined by straight segments, parameterised by
// cumulative chord length (knot i is the parameter of vertex i). Closest
// points, projected closest points, lengths and bound blocks are answered per
// segment in closed form; the const queries write no state of the polyline.
#include "geometry/GeometryArray.h"
#include "geometry/GeSplineEnt3d.h"

class ZuGeImpPolyline3d : public ZuGeImpSplineEnt3d {
 public:
  ZuGeImpPolyline3d() noexcept;
  // Vertices copied; knots by chord length; interval [0, last knot]. With too
  // little memory the polyline stays empty.
  ZuGeImpPolyline3d(const ZuGePoint3d* vertices, int count) noexcept;
  ZuGeImpPolyline3d(const ZuGeImpPolyline3d& other) noexcept;
  ZuGeImpPolyline3d& operator=(const ZuGeImpPolyline3d& other) noexcept;

  bool isKindOf(int kindCode, bool handleKind = false) const override;
  int kind(bool handleKind = false) const override;
  ZuGeImpObject* copy(const void* owner) const override;
  ZuGeImpObject* clone() const override;
  bool isEqualTo(const ZuGeImpEntity3d& other, const ZuGeTol& tol) const override;
  ZuGeImpEntity3d& transformBy(const ZuGeMatrix3d& matrix) override;
  using ZuGeImpCurve3d::isOn;
  bool isOn(const ZuGePoint3d& point, const ZuGeTol& tol) const override;

  using ZuGeImpSplineEnt3d::getInterval;
  void getInterval(ZuGeInterval& interval, bool extendLower, bool extendUpper) const override;
  ZuGeImpCurve3d& resetInterval() override;
  ZuGeImpCurve3d& setInterval(const ZuGeInterval& interval, bool notify) override;
  ZuGeImpCurve3d& reverseParam() override;
  using ZuGeImpCurve3d::getClosestPointTo;
  void getClosestPointTo(const ZuGePoint3d& point, PoC& onThis, const ZuGeTol& tol) const override;
  // Segment by segment, each through the other curve's line pair.
  void getClosestPointTo(const ZuGeImpCurve3d& curve, PoC& onThis, PoC& onOther, const ZuGeTol& tol) const override;
  using ZuGeImpCurve3d::getProjClosestPointTo;
  void getProjClosestPointTo(const ZuGePoint3d& point, const ZuGeVector3d& direction, PoC& onThis,
                             const ZuGeTol& tol) const override;
  // A copy moved along the direction onto the plane, with its knots and
  // interval rebuilt; a direction within the plane leaves the copy as it is.
  ZuGeImpEntity3d* orthoProject(const ZuGeImpPlanarEnt& plane, const ZuGeVector3d& direction,
                                const ZuGeTol& tol) const override;
  bool isOn(double param, const ZuGeTol& tol) const override;
  bool isOn(const ZuGePoint3d& point, double& param, const ZuGeTol& tol) const override;
  double paramOf(const ZuGePoint3d& point, const ZuGeTol& tol) const override;
  bool isPeriodic(double& period, bool underlying) const override;
  double length(double fromParam, double toParam, double tolerance) const override;
  double paramAtLength(double datumParam, double length, bool forward, double tolerance) const override;
  bool isDegenerate(ZuGeImpEntity3d*& degenerateEntity, const ZuGeTol& tol) const override;
  bool isDegenerate(int& degenerateKind, const ZuGeTol& tol) const override;
  void split(double param, ZuGeImpCurve3d*& piece1, ZuGeImpCurve3d*& piece2) const override;
  using ZuGeImpCurve3d::evalPoint;
  ZuGePoint3d evalPoint(double param, int numDeriv, GeometryArray<ZuGeVector3d>& derivatives) const override;
  void getBoundBlock(ZuGeImpBoundBlock3d& out, int dimension, const ZuGeInterval& range,
                     bool orthogonal) const override;
  void evaluate(int numDeriv, ZuGeCurveEvalRecord& record, const void* extra) const override;
  // The vertices within the range, with its ends.
  void getSamplePoints(double fromParam, double toParam, double approxEps, PoC& poc, GeometryArray<ZuGePoint3d>& points,
                       GeometryArray<double>& params, GeometryArray<ZuGeVector3d>* firstDerivatives,
                       GeometryArray<ZuGeVector3d>* secondDerivatives) const override;

  int degree() const override;
  int order() const override;
  bool passesThroughControlPoints() const override;
  ZuGePoint3d startPoint(ZuGePoint3d& point) const override;
  ZuGePoint3d endPoint(ZuGePoint3d& point) const override;
  int numVertices() const noexcept { return controlPoints_.length(); }
  const ZuGePoint3d& vertexAt(int i) const noexcept { return controlPoints_[i]; }
  // Knots by cumulative chord length; false when memory runs out.
  bool recomputeKnots() override;
  // The segment i with knot[i] <= param < knot[i + 1] (clamped to the first
  // and last segments); -1 with fewer than two knots.
  int findKnotSpan(double param) const noexcept;
  // The segment and fraction of a point within tol of the polyline.
  bool locatePoint(const ZuGePoint3d& point, int& segment, double& fraction, const ZuGeTol& tol) const noexcept;
};

class ZuGePolylineEvalData : public ZuGeEvaluatorDataCurve {
 public:
  ZuGeImpPolyline3d polyline;  // used when the record carries a matrix
  bool transformed = false;
};
