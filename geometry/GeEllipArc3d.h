#pragma once
// Circles, circular arcs, ellipses and elliptical arcs: the point at t is
// centre + cos(x) majorRadius majorAxis + sin(x) minorRadius minorAxis with
// x = t + angleOffset, over [startParam, endParam]. Closed forms wherever the
// shape allows; the generic curve algorithms otherwise. The const queries
// write no state of the arc, so one arc may be queried from several threads.
#include <cmath>

#include "geometry/GeCurve3d.h"

class ZuGeImpLinearEnt3d;

class ZuGeImpEllipArc3d : public ZuGeImpCurve3d {
 public:
  ZuGeImpEllipArc3d() noexcept;
  ZuGeImpEllipArc3d(const ZuGeImpEllipArc3d& other) noexcept;
  ZuGeImpEllipArc3d& operator=(const ZuGeImpEllipArc3d& other) noexcept;

  ZuGeImpEllipArc3d& set(const ZuGePoint3d& centre, const ZuGeVector3d& majorAxis, const ZuGeVector3d& minorAxis,
                         double majorRadius, double minorRadius) noexcept;
  ZuGeImpEllipArc3d& set(const ZuGePoint3d& centre, const ZuGeVector3d& majorAxis, const ZuGeVector3d& minorAxis,
                         double majorRadius, double minorRadius, double startAngle, double endAngle) noexcept;
  // A full circle about `normal`, starting at centre + |radius| perp(normal).
  ZuGeImpEllipArc3d& set(const ZuGePoint3d& centre, const ZuGeVector3d& normal, double radius) noexcept;
  ZuGeImpEllipArc3d& setAngles(double start, double end, bool notify) noexcept;

  bool isKindOf(int kindCode, bool handleKind = false) const override;
  int kind(bool handleKind = false) const override;
  ZuGeImpObject* copy(const void* owner) const override;
  ZuGeImpObject* clone() const override;
  bool isEqualTo(const ZuGeImpEntity3d& other, const ZuGeTol& tol) const override;
  ZuGeImpEntity3d& transformBy(const ZuGeMatrix3d& matrix) override;
  ZuGeImpEntity3d& translateBy(const ZuGeVector3d& vector) override;
  ZuGeImpEntity3d& scaleBy(double factor, const ZuGePoint3d& centre) override;
  using ZuGeImpCurve3d::isOn;

  void convertTo2d(void* handle) override;
  void convertTo3d(void* handle) override;
  using ZuGeImpCurve3d::getInterval;
  void getInterval(ZuGeInterval& interval, ZuGePoint3d& start, ZuGePoint3d& end) const override;
  void getInterval(ZuGeInterval& interval, bool extendLower, bool extendUpper) const override;
  ZuGeImpCurve3d& resetInterval() override;
  ZuGeImpCurve3d& setInterval(const ZuGeInterval& interval, bool notify) override;
  ZuGeImpCurve3d& reverseParam() override;
  using ZuGeImpCurve3d::closestPointTo;
  ZuGePoint3d closestPointTo(const ZuGePoint3d& point, const ZuGeTol& tol) const override;
  using ZuGeImpCurve3d::getClosestPointTo;
  void getClosestPointTo(const ZuGeImpCurve3d& curve, PoC& onThis, PoC& onOther, const ZuGeTol& tol) const override;
  void getClosestPointTo(const ZuGePoint3d& point, PoC& onThis, const ZuGeTol& tol) const override;
  bool getNormalPoint(const ZuGePoint3d& point, PoC& foot, const ZuGeTol& tol) const override;
  bool isOn(double param, const ZuGeTol& tol) const override;
  bool isOn(const ZuGePoint3d& point, double& param, const ZuGeTol& tol) const override;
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
  using ZuGeImpCurve3d::evalPoint;
  ZuGePoint3d evalPoint(double param, int numDeriv, GeometryArray<ZuGeVector3d>& derivatives) const override;
  ZuGePoint3d evalPoint(double param) const override;
  bool area(double fromParam, double toParam, double& area, const ZuGeTol& tol) const override;
  void unprojectPoint(const PoC& source, const ZuGeImpPlanarEnt& plane, const ZuGeVector3d& direction, PoC& out,
                      const ZuGeTol& tol) const override;
  void getBoundBlock(ZuGeImpBoundBlock3d& out, int dimension, const ZuGeInterval& range,
                     bool orthogonal) const override;
  bool isCoincident(const ZuGeImpCurve3d& curve, bool& sameDirection, const ZuGeTol& tol) const override;
  using ZuGeImpCurve3d::intersectWith;
  bool intersectWith(const ZuGeInterval& range1, const ZuGeInterval& range2, const ZuGeVector3d& vector,
                     ZuGeCurveIntersectionSet& result, const ZuGeTol& tol) const override;
  bool intersectWith(const ZuGeImpCurve3d& curve, const ZuGeVector3d& vector, ZuGeCurveIntersectionSet& result,
                     const ZuGeTol& tol) const override;
  // Where the offset of an ellipse by `offsetDistance` towards its inside
  // crosses itself, in closed form; false for circles and outward offsets.
  bool getSelfIntersections(ZuGeCurveIntersectionSet& result, const ZuGeVector3d& planeNormal, double offsetDistance,
                            const ZuGeTol& tol) const override;
  ZuGeImpCurve3d* offset(double distance, const ZuGeVector3d& planeNormal, GeometryArray<double>* rangeStarts,
                         GeometryArray<double>* rangeEnds, int joinType, const ZuGeTol& tol) const override;
  // The arc seen on `plane` along `direction`: an arc whose point at t is the
  // projection of this arc's point at t, a segment when the arc's plane
  // holds the direction, or the projection of what a degenerate arc is; null
  // for a direction parallel to the plane or when memory runs out.
  ZuGeImpEntity3d* orthoProject(const ZuGeImpPlanarEnt& plane, const ZuGeVector3d& direction,
                                const ZuGeTol& tol) const override;
  void getSamplePoints(double fromParam, double toParam, double approxEps, PoC& poc, GeometryArray<ZuGePoint3d>& points,
                       GeometryArray<double>& params, GeometryArray<ZuGeVector3d>* firstDerivatives,
                       GeometryArray<ZuGeVector3d>* secondDerivatives) const override;
  void evaluate(int numDeriv, ZuGeCurveEvalRecord& record, const void* extra) const override;
  bool isOnCurve(const ZuGePoint3d& point, const ZuGeTol& tol) const override;

  const ZuGePoint3d& centre() const noexcept { return centre_; }
  const ZuGeVector3d& majorAxis() const noexcept { return majorAxis_; }
  const ZuGeVector3d& minorAxis() const noexcept { return minorAxis_; }
  double majorRadius() const noexcept { return majorRadius_; }
  double minorRadius() const noexcept { return minorRadius_; }
  double startParam() const noexcept { return startParam_; }
  double endParam() const noexcept { return endParam_; }
  double angleOffset() const noexcept { return angleOffset_; }
  ZuGeVector3d normal() const noexcept { return majorAxis_.crossProduct(minorAxis_); }
  ZuGePoint3d startPoint() const noexcept { return evalPoint(startParam_); }
  // The first derivative at a parameter.
  ZuGeVector3d tangentOf(double param) const noexcept {
    const double x = param + angleOffset_;
    return minorAxis_ * (minorRadius_ * std::cos(x)) - majorAxis_ * (majorRadius_ * std::sin(x));
  }
  ZuGePoint3d endPoint() const noexcept { return evalPoint(endParam_); }

  bool isCircular(const ZuGeTol& tol) const noexcept;
  // The angle moved by whole turns into [startParam, endParam] where it can
  // be, else the nearer of its two neighbours; a non-finite angle gives startParam.
  double fitAngleToRange(double angle) const noexcept;
  // True when some whole-turn shift of `angle` lies in [start - tol, end + tol];
  // the angle is then shifted there.
  static bool inRange(double start, double end, double& angle, double tol) noexcept;
  // The angle moved by whole turns into [-0.1, 2 pi - 0.1).
  static double wrapAngle(double angle) noexcept;
  // Points of the arc (within its range) on the plane through `point` with
  // unit normal `planeNormal`; `tangent` when the arc only touches it.
  bool intersectPlane(const ZuGeVector3d& planeNormal, const ZuGePoint3d& point, int& count, ZuGePoint3d& point1,
                      ZuGePoint3d& point2, bool& tangent, const ZuGeTol& tol) const noexcept;
  // Points of the arc on the line (within the line's bounds).
  bool intersectLine(const ZuGeImpLinearEnt3d& line, int& count, ZuGePoint3d& point1, ZuGePoint3d& point2,
                     bool& tangent, const ZuGeTol& tol) const noexcept;
  // Common points of two circular arcs with different centres.
  bool intersectCircle(const ZuGeImpEllipArc3d& other, int& count, ZuGePoint3d& point1, ZuGePoint3d& point2,
                       bool& tangent, const ZuGeTol& tol) const noexcept;
  // True when the point lies on the arc's plane and strictly inside its full ellipse.
  bool isInside(const ZuGePoint3d& point, const ZuGeTol& tol) const noexcept;

 private:
  // Closed-form pair of two coplanar circular arcs.
  void closestPairCoplanarCircles(const ZuGeImpEllipArc3d& other, PoC& onThis, PoC& onOther, const ZuGeTol& tol) const;
  // The parameter of the ellipse foot of Q (elliptical arcs).
  double ellipseFootParam(const ZuGePoint3d& point, double x, double y, const ZuGeTol& tol) const;
  void applyEvaluation(double param, ZuGePoint3d& point, ZuGeVector3d* derivs, int numDeriv) const noexcept;

  ZuGePoint3d centre_;
  ZuGeVector3d majorAxis_{1.0, 0.0, 0.0};
  ZuGeVector3d minorAxis_{0.0, 1.0, 0.0};
  double minorRadius_ = 1.0;
  double majorRadius_ = 1.0;
  double startParam_ = 0.0;
  double endParam_ = 2.0 * 3.14159265358979323846;
  double angleOffset_ = 0.0;
};

class ZuGeEllipEvalData : public ZuGeEvaluatorDataCurve {
 public:
  ZuGeImpEllipArc3d arc;  // axes scaled by their radii
  double cosine = 1.0;
  double sine = 0.0;
};

class ZuGeCircArc3d : public ZuGeCurve3d {
 public:
  ZuGeCircArc3d() noexcept;
  ZuGeCircArc3d(const ZuGePoint3d& centre, const ZuGeVector3d& normal, double radius) noexcept;
  ZuGeCircArc3d(const ZuGeCircArc3d& other) noexcept = default;
  ZuGeCircArc3d& operator=(const ZuGeCircArc3d& other) noexcept = default;
  ~ZuGeCircArc3d() override;
  int reservedQuery() const override { return 0; }

  ZuGeImpEllipArc3d* arcImp() const noexcept { return static_cast<ZuGeImpEllipArc3d*>(imp_); }
  // A null handle answers the origin / the zero vector.
  ZuGePoint3d center() const noexcept;
  ZuGeVector3d normal() const noexcept;
};
