// Sampled polylines with the source curve's derivatives.
#include "geometry/GeAugPolyline3d.h"

#include <cmath>

#include "geometry/GePlane.h"
#include "geometry/GePointEnt3d.h"

namespace {

// Attaching and both notification handlers must use this one name, because a handler ignores a
// link that carries any other.
constexpr const char* kSamplesLink = "Curve_SamplePoints";

}  // namespace

ZuGeImpAugPolyline3d::ZuGeImpAugPolyline3d() noexcept { setStoredKind(geKindAugPolyline); }

// The source's sampler fills points, parameters and the requested derivatives in one call; a null
// array pointer means that order is not wanted. Only the address of the source is kept, and
// fillFirst and fillSecond read through it later, so the source must outlive those calls.
ZuGeImpAugPolyline3d::ZuGeImpAugPolyline3d(const ZuGeImpCurve3d& source, double fromParam, double toParam,
                                           double approxEps, int derivativeOrder) noexcept
    : ZuGeImpAugPolyline3d() {
  ZuGeImpPointOnCurve3d poc(source);
  GeometryArray<double> params(0, 32);
  source.getSamplePoints(fromParam, toParam, approxEps, poc, controlPoints_, params,
                         derivativeOrder >= 1 ? &first_ : nullptr, derivativeOrder >= 2 ? &second_ : nullptr);
  knots_ = params;
  if (knots_.length() != controlPoints_.length()) {
    // Short of memory: nothing rather than a mismatched polyline.
    controlPoints_.setLength(0);
    knots_.setLength(0);
    first_.setLength(0);
    second_.setLength(0);
  }
  if (knots_.length() > 0) interval_.set(knots_[0], knots_[knots_.length() - 1]);
  source_ = &source;
  approxEps_ = approxEps;
  if (source.is2d()) setStoredKind(-35);
}

// The copy shares the source curve by pointer. Derivative arrays that are still empty can be
// filled from it later.
ZuGeImpAugPolyline3d::ZuGeImpAugPolyline3d(const ZuGeImpAugPolyline3d& other) noexcept
    : ZuGeImpPolyline3d(other),
      first_(other.first_),
      second_(other.second_),
      source_(other.source_),
      approxEps_(other.approxEps_) {}

bool ZuGeImpAugPolyline3d::isKindOf(int kindCode, bool handleKind) const {
  if (kindCode == (handleKind && is2d() ? 35 : geKindAugPolyline)) return true;
  return ZuGeImpPolyline3d::isKindOf(kindCode, handleKind);
}

int ZuGeImpAugPolyline3d::kind(bool handleKind) const { return handleKind ? handleKindCode() : geKindAugPolyline; }

ZuGeImpObject* ZuGeImpAugPolyline3d::copy(const void* owner) const {
  return newGeometryObject<ZuGeImpAugPolyline3d>(owner, *this);
}
ZuGeImpObject* ZuGeImpAugPolyline3d::clone() const { return cloneGeometryObject<ZuGeImpAugPolyline3d>(*this); }

// On a matching link the object destroys itself, so it must live on the heap and must not be
// touched afterwards.
void ZuGeImpAugPolyline3d::notifyModified(GeometryAssociationLink* link) {
  // The curve changed: these samples are stale.
  if (isAssociationNamed(link, kSamplesLink)) delete this;
}

void ZuGeImpAugPolyline3d::notifyTransformed(GeometryAssociationLink* link, const ZuGeMatrix3d& matrix) {
  if (!isAssociationNamed(link, kSamplesLink)) return;
  // Scaling the curve also scales the gap between chords and curve: at a scale of 2, samples taken
  // to 0.01 would be off by up to 0.02. Growth up to 1.1 is accepted and the samples are moved
  // instead.
  if (matrix.scale() > 1.1) {
    delete this;
    return;
  }
  moveBy(matrix);
}

// Each loop runs to its own array's length because the derivatives may still be empty. The knots
// stay, since the transformation moves points and not their parameters.
void ZuGeImpAugPolyline3d::moveBy(const ZuGeMatrix3d& matrix) noexcept {
  for (int i = 0; i < controlPoints_.length(); ++i) controlPoints_[i].transformBy(matrix);
  for (int i = 0; i < first_.length(); ++i) first_[i].transformBy(matrix);
  for (int i = 0; i < second_.length(); ++i) second_[i].transformBy(matrix);
}

bool ZuGeImpAugPolyline3d::isEqualTo(const ZuGeImpEntity3d& other, const ZuGeTol& tol) const {
  // Both tests must precede the cast below, which relies on other being of this class.
  if (other.kind(true) != kind(true) || !other.isKindOf(geKindAugPolyline)) return false;
  const auto& that = static_cast<const ZuGeImpAugPolyline3d&>(other);
  if (numVertices() != that.numVertices() || first_.length() != that.first_.length()) return false;
  for (int i = 0; i < numVertices(); ++i)
    if (!controlPoints_[i].isEqualTo(that.controlPoints_[i], tol)) return false;
  for (int i = 0; i < first_.length(); ++i)
    if (!first_[i].isEqualTo(that.first_[i], tol)) return false;
  return true;
}

ZuGeImpEntity3d& ZuGeImpAugPolyline3d::transformBy(const ZuGeMatrix3d& matrix) {
  moveBy(matrix);
  broadcastTransformed(this, matrix);
  return *this;
}

ZuGeImpEntity3d* ZuGeImpAugPolyline3d::orthoProject(const ZuGeImpPlanarEnt& plane, const ZuGeVector3d& direction,
                                                    const ZuGeTol&) const {
  // Filled before copying so that the copy's first derivatives get projected too. Left empty, they
  // would later be read from the source curve, unprojected.
  fillFirst();
  auto* copy = newGeometryObject<ZuGeImpAugPolyline3d>(this, *this);
  if (copy == nullptr) return nullptr;
  const ZuGeVector3d m = plane.normal();
  const ZuGePoint3d o = plane.pointOnPlane();
  const double along = direction.dotProduct(m);
  // The divisor must be nonzero, so a direction parallel to the plane skips the projection.
  // Neither vector needs unit length: with normal (0,0,1) through the origin and direction
  // (0,0,2), the point (1,2,6) moves by 6/2 = 3 directions and lands on (1,2,0).
  if (along != 0.0 && std::isfinite(along)) {
    for (int i = 0; i < copy->controlPoints_.length(); ++i) {
      ZuGePoint3d& v = copy->controlPoints_[i];
      v -= direction * ((v - o).dotProduct(m) / along);
    }
    // Derivatives are vectors, so the plane's origin plays no part here.
    for (int i = 0; i < copy->first_.length(); ++i) {
      ZuGeVector3d& d = copy->first_[i];
      d -= direction * (d.dotProduct(m) / along);
    }
  }
  if (!copy->recomputeKnots()) {
    delete copy;
    return nullptr;
  }
  return copy;
}

// A non-empty array counts as complete, which is why a failed append empties it again: a partial
// one would never be finished. Without a source nothing is filled.
void ZuGeImpAugPolyline3d::fillFirst() const noexcept {
  if (source_ == nullptr || !first_.isEmpty()) return;
  ZuGeImpPointOnCurve3d poc(*source_);
  for (int i = 0; i < knots_.length(); ++i) {
    poc.setParam(knots_[i]);
    if (first_.append(poc.derivative(1)) < 0) {
      first_.setLength(0);
      return;
    }
  }
}

void ZuGeImpAugPolyline3d::fillSecond() const noexcept {
  if (source_ == nullptr || !second_.isEmpty()) return;
  // The point evaluator is already placed at each knot, so missing first derivatives are gathered
  // in the same loop. On failure they are dropped only if this call began them.
  const bool withFirst = first_.isEmpty();
  ZuGeImpPointOnCurve3d poc(*source_);
  for (int i = 0; i < knots_.length(); ++i) {
    poc.setParam(knots_[i]);
    if ((withFirst && first_.append(poc.derivative(1)) < 0) || second_.append(poc.derivative(2)) < 0) {
      if (withFirst) first_.setLength(0);
      second_.setLength(0);
      return;
    }
  }
}

void ZuGeImpAugPolyline3d::getFirstDerivatives(GeometryArray<ZuGeVector3d>& out) const noexcept {
  fillFirst();
  out = first_;
}

void ZuGeImpAugPolyline3d::getSecondDerivatives(GeometryArray<ZuGeVector3d>& out) const noexcept {
  fillSecond();
  out = second_;
}

// Both pieces share a new vertex interpolated on the chord, not evaluated on the source. With
// knots 0, 1, 2, 3 and param 1.5 in span 1, the first piece gets i + 2 = 3 knots (0, 1, 1.5) and
// the second n - i = 3 (1.5, 2, 3). Both outputs stay null on failure.
void ZuGeImpAugPolyline3d::split(double param, ZuGeImpCurve3d*& piece1, ZuGeImpCurve3d*& piece2) const {
  piece1 = piece2 = nullptr;
  const int i = findKnotSpan(param);
  if (i < 0) return;
  fillFirst();
  const int n = numVertices();
  const double h = knots_[i + 1] - knots_[i];
  // A span of zero length would divide by zero, so the cut falls on its first vertex.
  const double f = h > 0.0 ? (param - knots_[i]) / h : 0.0;
  const ZuGePoint3d x = controlPoints_[i] + (controlPoints_[i + 1] - controlPoints_[i]) * f;
  const bool withDerivs = first_.length() == n;
  const ZuGeVector3d dx = withDerivs ? first_[i] + (first_[i + 1] - first_[i]) * f : ZuGeVector3d();
  auto* a = newGeometryObject<ZuGeImpAugPolyline3d>(this);
  auto* b = newGeometryObject<ZuGeImpAugPolyline3d>(this);
  // The chain stops at the first failed allocation, and both pieces are then deleted at the end.
  bool ok = a != nullptr && b != nullptr && a->controlPoints_.setLength(i + 2) && a->knots_.setLength(i + 2) &&
            b->controlPoints_.setLength(n - i) && b->knots_.setLength(n - i) &&
            (!withDerivs || (a->first_.setLength(i + 2) && b->first_.setLength(n - i)));
  if (ok) {
    for (int k = 0; k <= i; ++k) {
      a->controlPoints_[k] = controlPoints_[k];
      a->knots_[k] = knots_[k];
      if (withDerivs) a->first_[k] = first_[k];
    }
    a->controlPoints_[i + 1] = x;
    a->knots_[i + 1] = param;
    b->controlPoints_[0] = x;
    b->knots_[0] = param;
    if (withDerivs) {
      a->first_[i + 1] = dx;
      b->first_[0] = dx;
    }
    for (int k = i + 1; k < n; ++k) {
      b->controlPoints_[k - i] = controlPoints_[k];
      b->knots_[k - i] = knots_[k];
      if (withDerivs) b->first_[k - i] = first_[k];
    }
    a->interval_.set(a->knots_[0], param);
    b->interval_.set(param, b->knots_[n - i - 1]);
    // The knots are still parameters of the source, so each piece can fill its second derivatives
    // from it on demand.
    a->source_ = b->source_ = source_;
    a->approxEps_ = b->approxEps_ = approxEps_;
    if (is2d()) {
      a->setStoredKind(-35);
      b->setStoredKind(-35);
    }
    piece1 = a;
    piece2 = b;
    return;
  }
  delete a;
  delete b;
}

ZuGeImpAugPolyline3d* attachSamplePolyline(const ZuGeImpCurve3d& curve, double fromParam, double toParam,
                                           double approxEps, int derivativeOrder) noexcept {
  auto* samples =
      newGeometryObject<ZuGeImpAugPolyline3d>(&curve, curve, fromParam, toParam, approxEps, derivativeOrder);
  if (samples == nullptr) return nullptr;
  // Samples that cannot be linked are deleted here, as the caller gets only null.
  if (!linkAssociation(const_cast<ZuGeImpCurve3d*>(&curve), samples, kSamplesLink)) {
    delete samples;
    return nullptr;
  }
  deleteIfUnreferenced(samples);
  return samples;
}
