/*
 * Declares a small class tree in which the abstract base answers containment through the virtual
 * point(), and the two concrete classes differ in where that point comes from. One stores
 * coordinates; the other asks a linked curve and keeps the result in a record. Changing the curve,
 * the parameter or the transform invalidates parts of that record, and the next query fills them
 * again.
 */
#pragma once
// Zero-dimensional entities: a fixed position, and a point that lives on a
// curve at a parameter and caches what the curve's evaluator produced.
#include "geometry/GeCurve3d.h"

// Each derived constructor calls setStoredKind again, replacing the general kind stored by this
// base constructor.
class ZuGeImpPointEnt3d : public ZuGeImpEntity3d {
 public:
  ZuGeImpPointEnt3d() noexcept { setStoredKind(geKindPointEnt); }
  ZuGeImpPointEnt3d(const ZuGeImpPointEnt3d& other) noexcept = default;
  ZuGeImpPointEnt3d& operator=(const ZuGeImpPointEnt3d& other) noexcept = default;

  bool isKindOf(int kindCode, bool handleKind = false) const override;
  using ZuGeImpEntity3d::isOn;
  // Compares with point(), so a derived class gets a working test by supplying that alone. The
  // using line keeps the other isOn overloads visible, which this override would otherwise hide.
  bool isOn(const ZuGePoint3d& point, const ZuGeTol& tol) const override;
  virtual ZuGePoint3d point() const = 0;
};

class ZuGeImpPosition3d : public ZuGeImpPointEnt3d {
 public:
  ZuGeImpPosition3d() noexcept { setStoredKind(geKindPosition); }
  explicit ZuGeImpPosition3d(const ZuGePoint3d& point) noexcept : point_(point) { setStoredKind(geKindPosition); }
  ZuGeImpPosition3d(double x, double y, double z) noexcept : point_(x, y, z) { setStoredKind(geKindPosition); }
  ZuGeImpPosition3d(const ZuGeImpPosition3d& other) noexcept = default;
  ZuGeImpPosition3d& operator=(const ZuGeImpPosition3d& other) noexcept = default;

  bool isKindOf(int kindCode, bool handleKind = false) const override;
  int kind(bool handleKind = false) const override;
  ZuGeImpObject* copy(const void* owner) const override;
  ZuGeImpObject* clone() const override;
  bool isEqualTo(const ZuGeImpEntity3d& other, const ZuGeTol& tol) const override;
  ZuGeImpEntity3d& transformBy(const ZuGeMatrix3d& matrix) override;
  ZuGeImpEntity3d& translateBy(const ZuGeVector3d& vector) override;
  using ZuGeImpPointEnt3d::isOn;
  bool isOn(const ZuGePoint3d& point, const ZuGeTol& tol) const override;
  ZuGePoint3d point() const override { return point_; }
  void setPoint(const ZuGePoint3d& point) noexcept { point_ = point; }

 private:
  ZuGePoint3d point_;
};

// The point does not own its curve. It holds a link to it, and if the curve is deleted first,
// curve() becomes null and point() returns a default point.
class ZuGeImpPointOnCurve3d : public ZuGeImpPointEnt3d {
 public:
  // Starts without a curve; setCurve and setParam make it usable.
  ZuGeImpPointOnCurve3d() noexcept { setStoredKind(geKindPointOnCurve); }
  explicit ZuGeImpPointOnCurve3d(const ZuGeImpCurve3d& curve) noexcept;
  ZuGeImpPointOnCurve3d(const ZuGeImpCurve3d& curve, double param) noexcept;
  ZuGeImpPointOnCurve3d(const ZuGeImpPointOnCurve3d& other) noexcept;
  ZuGeImpPointOnCurve3d& operator=(const ZuGeImpPointOnCurve3d& other) noexcept;
  ~ZuGeImpPointOnCurve3d() override;

  bool isKindOf(int kindCode, bool handleKind = false) const override;
  int kind(bool handleKind = false) const override;
  ZuGeImpObject* copy(const void* owner) const override;
  ZuGeImpObject* clone() const override;
  // The curve calls these two through the link: a change costs the point its evaluator data, a
  // deletion also its curve pointer.
  void notifyModified(GeometryAssociationLink* link) override;
  void notifyDeleted(GeometryAssociationLink* link) override;
  bool isEqualTo(const ZuGeImpEntity3d& other, const ZuGeTol& tol) const override;
  ZuGeImpEntity3d& transformBy(const ZuGeMatrix3d& matrix) override;
  ZuGePoint3d point() const override;

  ZuGeImpPointOnCurve3d& setCurve(const ZuGeImpCurve3d* curve) noexcept;
  ZuGeImpPointOnCurve3d& setParam(double t) noexcept;
  // The caller vouches that `point` is the curve's point at t.
  ZuGeImpPointOnCurve3d& setParam(double t, const ZuGePoint3d& point) noexcept;
  double param() const noexcept { return record_.param; }
  const ZuGeImpCurve3d* curve() const noexcept { return curve_; }
  // Null as long as no transform has been applied. The record owns the matrix, so the pointer is
  // good only until the next setCurve, assignment or destruction.
  const ZuGeMatrix3d* matrix() const noexcept { return record_.matrix; }
  const ZuGeCurveEvalRecord& record() const noexcept { return record_; }

  // Not const, unlike point() and derivative(): this and derivativeAt leave the object at
  // parameter t.
  ZuGePoint3d pointAt(double t) noexcept;
  ZuGeVector3d derivative(int i) const noexcept;
  ZuGeVector3d derivativeAt(int i, double t) noexcept;
  bool isSingular(const ZuGeTol& tol) const noexcept;
  bool curvature(double& kappa, ZuGeVector3d& normalPart) const noexcept;

 private:
  void takeRecordFrom(const ZuGeImpPointOnCurve3d& other) noexcept;
  // Const although it writes, because the record is mutable. Does nothing without a curve.
  void evaluateUpTo(int order) const noexcept;

  // Non-null only while the association link exists; setCurve, notifyDeleted and the destructor
  // keep the two in step.
  const ZuGeImpCurve3d* curve_ = nullptr;
  // Mutable so that const queries can fill the cache, which means that even reading a point may
  // write to the object.
  mutable ZuGeCurveEvalRecord record_;
};
