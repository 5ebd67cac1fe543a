#pragma once
// Polylines sampled from another curve, carrying the curve's first and second
// derivatives at the vertices; their knots are the source curve's parameters.
// Attached to the source as its cached samples, one follows small
// transformations of the curve and discards itself on any other change.
#include "geometry/GePolyline3d.h"

class ZuGeImpAugPolyline3d : public ZuGeImpPolyline3d {
 public:
  ZuGeImpAugPolyline3d() noexcept;
  // Samples `source` over [fromParam, toParam] with its adaptive sampler,
  // with derivatives up to `derivativeOrder` (0 to 2).
  ZuGeImpAugPolyline3d(const ZuGeImpCurve3d& source, double fromParam, double toParam, double approxEps,
                       int derivativeOrder) noexcept;
  ZuGeImpAugPolyline3d(const ZuGeImpAugPolyline3d& other) noexcept;
  ZuGeImpAugPolyline3d& operator=(const ZuGeImpAugPolyline3d&) = delete;

  bool isKindOf(int kindCode, bool handleKind = false) const override;
  int kind(bool handleKind = false) const override;
  ZuGeImpObject* copy(const void* owner) const override;
  ZuGeImpObject* clone() const override;
  void notifyModified(GeometryAssociationLink* link) override;
  void notifyTransformed(GeometryAssociationLink* link, const ZuGeMatrix3d& matrix) override;
  bool isEqualTo(const ZuGeImpEntity3d& other, const ZuGeTol& tol) const override;
  ZuGeImpEntity3d& transformBy(const ZuGeMatrix3d& matrix) override;
  ZuGeImpEntity3d* orthoProject(const ZuGeImpPlanarEnt& plane, const ZuGeVector3d& direction,
                                const ZuGeTol& tol) const override;
  void split(double param, ZuGeImpCurve3d*& piece1, ZuGeImpCurve3d*& piece2) const override;

  void getPoints(GeometryArray<ZuGePoint3d>& points) const noexcept { points = controlPoints_; }
  // Filled from the source curve on first demand.
  void getFirstDerivatives(GeometryArray<ZuGeVector3d>& out) const noexcept;
  void getSecondDerivatives(GeometryArray<ZuGeVector3d>& out) const noexcept;
  const ZuGeImpCurve3d* sourceCurve() const noexcept { return source_; }
  double approxEps() const noexcept { return approxEps_; }

 private:
  // Vertices as points, derivatives as vectors; nothing broadcast.
  void moveBy(const ZuGeMatrix3d& matrix) noexcept;
  void fillFirst() const noexcept;
  void fillSecond() const noexcept;

  mutable GeometryArray<ZuGeVector3d> first_{0, 8};
  mutable GeometryArray<ZuGeVector3d> second_{0, 8};
  const ZuGeImpCurve3d* source_ = nullptr;
  double approxEps_ = 0.0;
};

// Samples of `curve` kept on it under "Curve_SamplePoints": they live until
// the curve changes (or is scaled by more than 1.1) or goes. Null when memory
// runs out.
ZuGeImpAugPolyline3d* attachSamplePolyline(const ZuGeImpCurve3d& curve, double fromParam, double toParam,
                                           double approxEps, int derivativeOrder) noexcept;

// The parameters (and, where asked, points and first derivatives) of the
// curve's adaptive samples over [lo, hi] with chord tolerance approxEps.
void sampleByChordTolerance(const ZuGeImpCurve3d& curve, double lo, double hi, double approxEps,
                            GeometryArray<double>& params, GeometryArray<ZuGeVector3d>* firstDerivatives,
                            GeometryArray<ZuGePoint3d>* points) noexcept;
