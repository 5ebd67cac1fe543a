#pragma once
// Curves defined by a knot vector and control points: what follows from the
// knots and the control polygon alone (knot spans and multiplicities, the
// knot-based parameter range, continuity at a knot, closedness, linearity and
// planarity of the polygon, degeneracy, a tight box from the convex-hull
// property, reversal and transformation). Evaluation, degree and splitting
// belong to the concrete classes.
#include "geometry/GeCurve3d.h"
#include "geometry/GeInterval.h"
#include "geometry/GeometryArray.h"

// Ascending knots with the tolerance under which two knots are the same knot.
class ZuGeKnotVector : public GeometryArray<double> {
 public:
  explicit ZuGeKnotVector(double tolerance = GeometryKnotTolerance) noexcept
      : GeometryArray<double>(0, 8), tolerance_(tolerance) {}
  ZuGeKnotVector(const ZuGeKnotVector& other) noexcept = default;
  ZuGeKnotVector& operator=(const ZuGeKnotVector& other) noexcept {
    GeometryArray<double>::operator=(other);
    tolerance_ = other.tolerance_;
    return *this;
  }
  // The elements only; the tolerance stays.
  ZuGeKnotVector& operator=(const GeometryArray<double>& values) noexcept {
    GeometryArray<double>::operator=(values);
    return *this;
  }

  double tolerance() const noexcept { return tolerance_; }
  ZuGeKnotVector& setTolerance(double tolerance) noexcept {
    tolerance_ = tolerance;
    return *this;
  }
  // The span i with knot[i] <= param < knot[i + 1] among the spans an order
  // uses, clamped to [0, length - 2]; -1 with fewer than two knots.
  int findKnotSpan(int order, double param, ZuGeInterval& span) const noexcept;
  int multiplicityAt(int index) const noexcept;
  // The first knot, then each knot more than the tolerance above its predecessor.
  void distinctKnots(GeometryArray<double>& out) const noexcept;
  bool isEqualTo(const ZuGeKnotVector& other) const noexcept;
  // Knots mirrored within [first, last], still ascending.
  ZuGeKnotVector& reverse() noexcept;

 private:
  double tolerance_;
};

// Element i swapped with element length - 1 - i.
void reverseArray(GeometryArray<double>& values) noexcept;
void reverseArray(GeometryArray<ZuGePoint3d>& values) noexcept;

class ZuGeImpSplineEnt3d : public ZuGeImpCurve3d {
 public:
  static constexpr uint8_t periodicFlag = 2;
  static constexpr uint8_t linearFlag = 8;
  static constexpr uint8_t planarFlag = 16;

  ZuGeImpSplineEnt3d() noexcept;
  ZuGeImpSplineEnt3d(const ZuGeImpSplineEnt3d& other) noexcept = default;
  ZuGeImpSplineEnt3d& operator=(const ZuGeImpSplineEnt3d& other) noexcept;
  ~ZuGeImpSplineEnt3d() override = default;

  bool isKindOf(int kindCode, bool handleKind = false) const override;
  bool isEqualTo(const ZuGeImpEntity3d& other, const ZuGeTol& tol) const override;
  ZuGeImpEntity3d& transformBy(const ZuGeMatrix3d& matrix) override;
  ZuGeImpEntity3d& translateBy(const ZuGeVector3d& vector) override;
  void getInterval(ZuGeInterval& interval, ZuGePoint3d& start, ZuGePoint3d& end) const override;
  void getInterval(ZuGeInterval& interval, bool extendLower, bool extendUpper) const override;
  ZuGeImpCurve3d& resetInterval() override;
  ZuGeImpCurve3d& setInterval(const ZuGeInterval& interval, bool notify) override;
  ZuGeImpCurve3d& reverseParam() override;
  bool isClosed(const ZuGeTol& tol) const override;
  bool isPlanar(ZuGePlane& plane, const ZuGeTol& tol) const override;
  bool isLinear(ZuGeLine3d& line, const ZuGeTol& tol) const override;
  bool isPeriodic(double& period, bool underlying) const override;
  bool isDegenerate(ZuGeImpEntity3d*& degenerateEntity, const ZuGeTol& tol) const override;
  bool isDegenerate(int& degenerateKind, const ZuGeTol& tol) const override;
  void getBoundBlock(ZuGeImpBoundBlock3d& out, int dimension, const ZuGeInterval& range,
                     bool orthogonal) const override;
  // Degree one: the control points after `from` up to `to`, ending with the
  // point at `to`; otherwise the generic adaptive sampling.
  void getSamplePoints(double fromParam, double toParam, double approxEps, PoC& poc, GeometryArray<ZuGePoint3d>& points,
                       GeometryArray<double>& params, GeometryArray<ZuGeVector3d>* firstDerivatives,
                       GeometryArray<ZuGeVector3d>* secondDerivatives) const override;

  virtual ZuGeImpSplineEnt3d& resetToKnotRange();
  virtual int degree() const = 0;
  virtual int order() const;
  virtual int continuityAtKnot(int knotIndex, const ZuGeTol& tol) const;
  virtual double startParam() const;
  virtual double endParam() const;
  virtual ZuGePoint3d startPoint(ZuGePoint3d& point) const;
  virtual ZuGePoint3d endPoint(ZuGePoint3d& point) const;
  virtual double startKnotParam() const;
  virtual double endKnotParam() const;
  virtual bool passesThroughControlPoints() const = 0;
  virtual ZuGePoint3d controlPointAt(ZuGePoint3d& point, int index) const;
  virtual ZuGeImpSplineEnt3d& setControlPointAt(int index, const ZuGePoint3d& point);
  virtual bool recomputeKnots() = 0;

  int numKnots() const noexcept { return knots_.length(); }
  double knotAt(int i) const noexcept { return knots_[i]; }
  int numControlPoints() const noexcept { return controlPoints_.length(); }
  const ZuGeKnotVector& knots() const noexcept { return knots_; }
  uint8_t splineFlags() const noexcept { return flags_; }

 protected:
  ZuGeKnotVector knots_;
  GeometryArray<ZuGePoint3d> controlPoints_{0, 8};
  mutable uint8_t flags_ = 0;
  mutable uint8_t knownFlags_ = 0;
  ZuGeInterval interval_{0.0, 0.0, 1e-12};
};
