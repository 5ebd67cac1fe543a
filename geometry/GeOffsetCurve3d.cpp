// Exact offset curves: chain collapsing, evaluation from the base's
// derivatives, and the operations answered through the base.
#include "geometry/GeOffsetCurve3d.h"

#include <algorithm>
#include <cmath>

#include "geometry/GeCurveIntersectionSet.h"
#include "geometry/GeEllipArc3d.h"
#include "geometry/GeExternalObject.h"
#include "geometry/GeLinearEnt3d.h"
#include "geometry/GePlane.h"
#include "geometry/GePointEnt3d.h"
#include "geometry/NmFunction.h"

namespace {

// Name under which a curve is linked to its base. Both constructors must pass the same one.
constexpr const char* kOffsetLink = "ExactOffsetCurve_Curve";

// Used to avoid storing or applying a matrix that changes nothing. A null transformation_ is what
// lets intersectWith go straight to the base.
bool isIdentity(const ZuGeMatrix3d& m) {
  ZuGeMatrix3d id;
  id.setToIdentity();
  return m.isEqualTo(id, GeometryTolerance);
}

// The curve's current interval without extension, by value, so it can also serve as the saved copy
// while a base is changed for a moment.
ZuGeInterval ownInterval(const ZuGeImpCurve3d& c) {
  ZuGeInterval r(1e-12);
  c.getInterval(r, false, false);
  return r;
}

}  // namespace

// Offsets one point by v × t, where t is the base's unit tangent and v is the normal times the
// signed distance. For a counterclockwise circle of radius 5 in the xy plane and v = (0,0,2), the
// tangent at (5,0,0) is (0,1,0), v × t is (-2,0,0) and the result is (3,0,0): positive distances
// go to the left. `available` tells how many entries of d may be read, and at most two derivatives
// are written to out.
void offsetPointAndDerivatives(const ZuGePoint3d& basePoint, const ZuGeVector3d* d, int available,
                               const ZuGeVector3d& v, int numDeriv, bool reversed, ZuGePoint3d& point,
                               ZuGeVector3d* out) noexcept {
  const ZuGeVector3d zero;
  // Derivatives the base did not deliver count as zero, so d is not read past its end.
  const ZuGeVector3d& d1 = available >= 1 ? d[0] : zero;
  const ZuGeVector3d& d2 = available >= 2 ? d[1] : zero;
  const ZuGeVector3d& d3 = available >= 3 ? d[2] : zero;
  point = basePoint;
  // The base's own derivatives go in first, since the early returns below leave them as the
  // answer. Reversing the parameter negates the first derivative and leaves the second as it is.
  if (numDeriv >= 1) out[0] = reversed ? -d1 : d1;
  if (numDeriv >= 2) out[1] = d2;
  if (v.isZeroLength(ZuGeTol(0.0, 0.0))) return;
  const double s = d1.length();
  if (!(s > 1e-300)) {
    // The base stops here: its second derivative gives the direction it
    // leaves in; where that vanishes too there is no offset direction.
    const double s2 = d2.length();
    if (s2 > 1e-300) point = basePoint + v.crossProduct(d2 / s2);
    return;
  }
  const ZuGeVector3d t = d1 / s;
  point = basePoint + v.crossProduct(t);
  if (numDeriv < 1) return;
  const ZuGeVector3d a = d2 / s;
  const double c = t.dotProduct(a);
  // The derivative of the unit tangent: a without its part along t. On the circle above, by angle,
  // a = (-1,0,0) and c = 0, so v × tp = (0,-2,0) takes the first derivative from (0,5,0) to
  // (0,3,0), the speed of a circle of radius 3.
  const ZuGeVector3d tp = a - t * c;
  const ZuGeVector3d first = d1 + v.crossProduct(tp);
  out[0] = reversed ? -first : first;
  if (numDeriv < 2) return;
  const ZuGeVector3d b = d3 / s;
  // The derivative of c, needed because tp contains t * c. It follows from s' = s c and a' = b - a
  // c.
  const double e = t.dotProduct(b) + a.dotProduct(a) - 2.0 * c * c;
  const ZuGeVector3d tpp = b - (a + tp) * c - t * e;
  out[1] = d2 + v.crossProduct(tpp);
}

// ---- construction ----

ZuGeImpOffsetCurve3d::ZuGeImpOffsetCurve3d(const ZuGeImpCurve3d& base, const ZuGeVector3d& normal, double distance,
                                           bool noCollapse) noexcept {
  bool flag = true;
  // Offsetting an offset curve merges the two: base_ becomes the innermost curve and the distances
  // are added. With noCollapse the chain is kept, and the queries flatten it through collapseChain
  // when they run.
  if (!noCollapse && base.isKindOf(geKindOffsetCurve)) {
    double d0 = 0.0;
    ZuGeVector3d n0;
    ZuGeMatrix3d m;
    base_ = static_cast<const ZuGeImpOffsetCurve3d&>(base).collapseChain(d0, n0, m, flag);
    normal_ = n0;
    distance_ = d0;
    if (normal_.isZeroLength()) normal_ = normal;
    // The old distance must be measured along the side of the new normal before the two are added.
    // An offset of 3 about +z, offset again by 2 about -z, becomes -3 + 2 = -1 about -z.
    if (!normal.isZeroLength() && normal_.dotProduct(normal) < 0.0) {
      normal_.negate();
      distance_ = -distance_;
    }
    if (!normal_.isZeroLength()) normal_.normalize(GeometryTolerance);
    distance_ += distance;
    if (!isIdentity(m)) transformation_ = copyGeometryMatrix(m, this);
  } else {
    base_ = &base;
    normal_ = normal;
    if (!normal_.isZeroLength()) normal_.normalize(GeometryTolerance);
    distance_ = distance;
  }
  // The curve starts unreversed over the base's interval, and a reversed chain is put back by
  // reverseParam at the end. That call needs base_, interval_ and sameDirection_ to be set, so it
  // has to come last.
  sameDirection_ = 1;
  interval_ = ownInterval(*base_);
  linkAssociation(this, const_cast<ZuGeImpCurve3d*>(base_), kOffsetLink);
  setStoredKind(geKindOffsetCurve);
  if (!flag) reverseParam();
}

ZuGeImpOffsetCurve3d::ZuGeImpOffsetCurve3d(const ZuGeImpOffsetCurve3d& other) noexcept
    : ZuGeImpCurve3d(other),
      normal_(other.normal_),
      distance_(other.distance_),
      interval_(other.interval_),
      base_(other.base_),
      sameDirection_(other.sameDirection_) {
  // The matrix is copied because each curve releases its own in the destructor; sharing the
  // pointer would free it twice. The base is shared, and the copy needs its own link to it.
  if (other.transformation_ != nullptr) transformation_ = copyGeometryMatrix(*other.transformation_, this);
  linkAssociation(this, const_cast<ZuGeImpCurve3d*>(base_), kOffsetLink);
}

// Releases only the matrix. The base is referred to and not owned, so it is not deleted here.
ZuGeImpOffsetCurve3d::~ZuGeImpOffsetCurve3d() {
  if (transformation_ != nullptr) qvRelease(transformation_, sizeof(ZuGeMatrix3d));
}

ZuGeImpObject* ZuGeImpOffsetCurve3d::copy(const void* owner) const {
  return newGeometryObject<ZuGeImpOffsetCurve3d>(owner, *this);
}
ZuGeImpObject* ZuGeImpOffsetCurve3d::clone() const { return cloneGeometryObject<ZuGeImpOffsetCurve3d>(*this); }

bool ZuGeImpOffsetCurve3d::isKindOf(int kindCode, bool handleKind) const {
  if (kindCode == (handleKind ? kind(true) : geKindOffsetCurve)) return true;
  return ZuGeImpCurve3d::isKindOf(kindCode, handleKind);
}

int ZuGeImpOffsetCurve3d::kind(bool handleKind) const { return handleKind ? handleKindCode() : geKindOffsetCurve; }

void ZuGeImpOffsetCurve3d::notifyModified(GeometryAssociationLink*) { broadcastModified(this); }
// Passed on as a plain modification: evaluation reads the base afresh, so its new position already
// shows in this curve, and applying the matrix here too would move the curve twice.
void ZuGeImpOffsetCurve3d::notifyTransformed(GeometryAssociationLink*, const ZuGeMatrix3d&) { broadcastModified(this); }

void* ZuGeImpOffsetCurve3d::createExternalEntity() const { return externalCreateCurve(*this); }

// Flattens nested offsets into one distance, normal, matrix and direction over the returned
// innermost curve. The distance is measured in that curve's space, along its own tangent, so
// callers offset first and apply the matrix afterwards. The chain has at least one member, since
// this object is itself an offset curve.
const ZuGeImpCurve3d* ZuGeImpOffsetCurve3d::collapseChain(double& distance, ZuGeVector3d& normal,
                                                          ZuGeMatrix3d& transformation,
                                                          bool& sameDirection) const noexcept {
  // The chain is short (collapsed at construction); walk it innermost first.
  const ZuGeImpOffsetCurve3d* chain[64];
  int k = 0;
  const ZuGeImpCurve3d* c = this;
  while (c != nullptr && c->isKindOf(geKindOffsetCurve) && k < 64) {
    chain[k++] = static_cast<const ZuGeImpOffsetCurve3d*>(c);
    c = chain[k - 1]->base_;
  }
  const ZuGeImpOffsetCurve3d* inner = chain[k - 1];
  distance = inner->distance_;
  normal = inner->normal_;
  if (inner->transformation_ != nullptr) transformation = *inner->transformation_;
  else transformation.setToIdentity();
  sameDirection = inner->sameDirection_ != 0;
  ZuGeVector3d m = inner->normal_;
  for (int j = k - 2; j >= 0; --j) {
    const ZuGeImpOffsetCurve3d* cj = chain[j];
    // An outer distance is measured after the inner matrix, so it is divided by the stretch of the
    // transformed normal. If the inner matrix scales by 2, an outer distance of 6 is 3 in the
    // base's units.
    const ZuGeVector3d v = transformedVector(transformation, m);
    const double len = v.length();
    double dj = len > 0.0 ? cj->distance_ / len : cj->distance_;
    if (v.dotProduct(cj->normal_) < 0.0) dj = -dj;
    // A reversed inner curve has the opposite tangent, which puts the outer offset on the other
    // side of the base.
    if (!sameDirection) dj = -dj;
    distance += dj;
    // The outer matrix goes on the left because it acts after the ones already gathered.
    if (cj->transformation_ != nullptr) transformation = *cj->transformation_ * transformation;
    if (cj->sameDirection_ == 0) sameDirection = !sameDirection;
    m = cj->normal_;
  }
  return c;
}

// Mirrors a parameter when this curve runs against its base: over a base interval of [2, 5], 3
// becomes 4. Applying it twice gives the start value, so it also converts base parameters back to
// this curve's. It reads the base's current interval, so it must not be called while that is
// temporarily changed.
double ZuGeImpOffsetCurve3d::baseParam(double t) const noexcept {
  if (sameDirection_ != 0) return t;
  const ZuGeInterval r = ownInterval(*base_);
  return r.isBounded() ? r.lowerBound() + r.upperBound() - t : -t;
}

// This curve's part of the base, in base parameters. Mirroring swaps the ends, so the lower bound
// comes from the upper one: with a base over [0, 10], own [2, 5] becomes [5, 8]. An open end stays
// open on the other side.
ZuGeInterval ZuGeImpOffsetCurve3d::baseRange() const noexcept {
  if (sameDirection_ != 0) return interval_;
  ZuGeInterval r(1e-12);
  if (interval_.isBoundedAbove()) r.setLower(baseParam(interval_.upperBound()));
  if (interval_.isBoundedBelow()) r.setUpper(baseParam(interval_.lowerBound()));
  return r;
}

// Tells whether lengths survive the matrix: no projective part, and columns that are unit vectors
// at right angles. A reflection passes too, as it keeps lengths. No matrix counts as the identity.
bool ZuGeImpOffsetCurve3d::hasRigidTransformation() const noexcept {
  if (transformation_ == nullptr) return true;
  const ZuGeMatrix3d& m = *transformation_;
  if (m(3, 0) != 0.0 || m(3, 1) != 0.0 || m(3, 2) != 0.0 || m(3, 3) != 1.0) return false;
  const ZuGeVector3d c[3] = {{m(0, 0), m(1, 0), m(2, 0)}, {m(0, 1), m(1, 1), m(2, 1)}, {m(0, 2), m(1, 2), m(2, 2)}};
  for (int i = 0; i < 3; ++i) {
    if (std::fabs(c[i].length() - 1.0) > 1e-12) return false;
    for (int j = i + 1; j < 3; ++j)
      if (std::fabs(c[i].dotProduct(c[j])) > 1e-12) return false;
  }
  return true;
}

// ---- interval, direction, transformation ----

void ZuGeImpOffsetCurve3d::getInterval(ZuGeInterval& interval, bool extendLower, bool extendUpper) const {
  if (!extendLower && !extendUpper) {
    interval = interval_;
    return;
  }
  ZuGeInterval extended(1e-12);
  base_->getInterval(extended, extendLower, extendUpper);
  if (extendLower && extendUpper) {
    interval = extended;
    return;
  }
  // The end that is not extended keeps this curve's own bound. A bound is copied only where there
  // is one, so open ends stay open.
  ZuGeInterval r(1e-12);
  if (extendLower) {
    if (extended.isBoundedBelow()) r.setLower(extended.lowerBound());
    if (interval_.isBoundedAbove()) r.setUpper(interval_.upperBound());
  } else {
    if (interval_.isBoundedBelow()) r.setLower(interval_.lowerBound());
    if (extended.isBoundedAbove()) r.setUpper(extended.upperBound());
  }
  interval = r;
}

ZuGeImpCurve3d& ZuGeImpOffsetCurve3d::setInterval(const ZuGeInterval& interval, bool notify) {
  interval_ = interval;
  if (notify) broadcastParameterChanged(this);
  return *this;
}

ZuGeImpCurve3d& ZuGeImpOffsetCurve3d::resetInterval() {
  auto* base = const_cast<ZuGeImpCurve3d*>(base_);
  // The natural range can only be read by resetting the base itself, so its interval is saved
  // first and put back straight after.
  const ZuGeInterval saved = ownInterval(*base);
  base->resetInterval();
  interval_ = ownInterval(*base);
  base->setInterval(saved, true);
  if (sameDirection_ == 0) {
    // In this curve's own (mirrored) values.
    ZuGeInterval r(1e-12);
    // Mirrored about the saved interval, because that is the one baseParam sees afterwards. With
    // saved [1, 2] and a natural range of [0, 4], the result is [-1, 3], and baseParam(-1) gives
    // 4.
    const double s = saved.lowerBound() + saved.upperBound();
    if (interval_.isBounded()) r.set(s - interval_.upperBound(), s - interval_.lowerBound());
    interval_ = r.isBounded() ? r : interval_;
  }
  broadcastParameterChanged(this);
  return *this;
}

// Keeps the same piece of geometry and only turns its parameter. With a base over [0, 10], [2, 5]
// becomes [5, 8]: the old end at 5 is the new start, still at base parameter 5. A base without
// both bounds mirrors about 0, matching baseParam. A second call undoes the first.
ZuGeImpCurve3d& ZuGeImpOffsetCurve3d::reverseParam() {
  const ZuGeInterval b = ownInterval(*base_);
  const double s = b.isBounded() ? b.lowerBound() + b.upperBound() : 0.0;
  ZuGeInterval r(1e-12);
  if (interval_.isBoundedAbove()) r.setLower(s - interval_.upperBound());
  if (interval_.isBoundedBelow()) r.setUpper(s - interval_.lowerBound());
  interval_ = r;
  sameDirection_ = sameDirection_ != 0 ? 0 : 1;
  broadcastModified(this);
  return *this;
}

ZuGeImpEntity3d& ZuGeImpOffsetCurve3d::transformBy(const ZuGeMatrix3d& matrix) {
  // Only the matrix changes. Base, normal and distance stay in the base's space, since evalPoint
  // applies the matrix after the offset.
  composeGeometryMatrix(transformation_, matrix, this);
  broadcastTransformed(this, matrix);
  return *this;
}

bool ZuGeImpOffsetCurve3d::isEqualTo(const ZuGeImpEntity3d& other, const ZuGeTol& tol) const {
  if (other.kind(true) != geKindOffsetCurve || !other.isKindOf(geKindOffsetCurve)) return false;
  const auto& that = static_cast<const ZuGeImpOffsetCurve3d&>(other);
  double d1 = 0, d2 = 0;
  ZuGeVector3d n1, n2;
  ZuGeMatrix3d m1, m2;
  bool f1 = true, f2 = true;
  // Compares flattened forms, so a kept chain of offsets 2 and 3 can equal a single offset of 5
  // over the same base and normal.
  const ZuGeImpCurve3d* b1 = collapseChain(d1, n1, m1, f1);
  const ZuGeImpCurve3d* b2 = that.collapseChain(d2, n2, m2, f2);
  if (b1 != b2 && !b1->isEqualTo(*b2, tol)) return false;
  if (!(std::fabs(d1 - d2) < tol.equalPoint())) return false;
  if (!(n1.dotProduct(n2) > 0.0) && !(n1.isZeroLength() && n2.isZeroLength())) return false;
  return m1.isEqualTo(m2, tol) && f1 == f2;
}

// ---- evaluation ----

ZuGePoint3d ZuGeImpOffsetCurve3d::evalPoint(double param, int numDeriv,
                                            GeometryArray<ZuGeVector3d>& derivatives) const {
  double d = 0;
  ZuGeVector3d n;
  ZuGeMatrix3d m;
  bool flag = true;
  const ZuGeImpCurve3d* b = collapseChain(d, n, m, flag);
  // The offset formula yields two derivatives at most, and out has room for no more. A caller
  // asking for more gets two.
  if (numDeriv > 2) numDeriv = 2;
  if (numDeriv < 0) numDeriv = 0;
  // Mirrored over the innermost curve's interval and not with baseParam, because in a kept chain
  // base_ may itself be an offset curve while b never is within the chain's limit.
  const double u = flag ? param : [&] {
    const ZuGeInterval r = ownInterval(*b);
    return r.isBounded() ? r.lowerBound() + r.upperBound() - param : -param;
  }();
  // One more derivative than asked, and the second even for the point alone:
  // where the base stops it gives the offset direction.
  const int k = d != 0.0 ? std::min(numDeriv + 2, 3) : numDeriv;
  GeometryArray<ZuGeVector3d> baseDerivs(0, 4);
  const ZuGePoint3d basePoint = b->evalPoint(u, k, baseDerivs);
  ZuGeVector3d d3[3];
  // The base may return fewer derivatives than asked, so the real count is passed on as
  // `available`.
  for (int i = 0; i < baseDerivs.length() && i < 3; ++i) d3[i] = baseDerivs[i];
  ZuGePoint3d p;
  ZuGeVector3d out[2];
  offsetPointAndDerivatives(basePoint, d3, baseDerivs.length(), n * d, numDeriv, !flag, p, out);
  derivatives.setLength(0);
  for (int i = 0; i < numDeriv; ++i) derivatives.append(transformedVector(m, out[i]));
  return p.transformBy(m);
}

// The evaluation data owns its point-on-curve object, which is why evaluate can drop both with one
// delete when setup fails.
ZuGeOffsetCurve3dEvalData::~ZuGeOffsetCurve3dEvalData() { delete onBase; }

void ZuGeImpOffsetCurve3d::evaluate(int numDeriv, ZuGeCurveEvalRecord& record, const void*) const {
  // The first call flattens the chain and keeps the outcome in the record; later calls read just
  // the parameter. The record's matrix and this curve's offset are therefore fixed at the first
  // call for as long as evalData stays.
  if (record.evalData == nullptr) {
    double d = 0;
    ZuGeVector3d n;
    ZuGeMatrix3d m;
    bool flag = true;
    const ZuGeImpCurve3d* b = collapseChain(d, n, m, flag);
    auto* data = newGeometryObject<ZuGeOffsetCurve3dEvalData>(this);
    if (data == nullptr) return;
    data->onBase = newGeometryObject<ZuGeImpPointOnCurve3d>(this, *b);
    if (data->onBase == nullptr) {
      delete data;
      return;
    }
    // The matrix goes into both the base and the offset vector, so the results below come out in
    // final space and are not transformed again, unlike in evalPoint.
    ZuGeMatrix3d combined = record.matrix != nullptr ? *record.matrix * m : m;
    if (!isIdentity(combined)) data->onBase->transformBy(combined);
    data->offsetVector = transformedVector(combined, n * d);
    // The unscaled distance, kept only to decide how many base derivatives are needed.
    data->distance = d;
    const ZuGeInterval r = ownInterval(*b);
    data->lower = r.lowerBound();
    data->upper = r.upperBound();
    data->bounded = r.isBounded();
    data->sameDirection = flag;
    record.evalData = data;
  }
  auto* data = static_cast<ZuGeOffsetCurve3dEvalData*>(record.evalData);
  const double t = record.param;
  const double u = data->sameDirection ? t : (data->bounded ? data->lower + data->upper - t : -t);
  if (numDeriv > 2) numDeriv = 2;
  const int k = data->distance != 0.0 ? std::min(numDeriv + 2, 3) : numDeriv;
  // Must come before the derivative calls: derivative(i) takes no parameter and answers for the
  // one last set here.
  const ZuGePoint3d basePoint = data->onBase->pointAt(u);
  ZuGeVector3d derivs[3];
  for (int i = 1; i <= k && i <= 3; ++i) derivs[i - 1] = data->onBase->derivative(i);
  ZuGePoint3d p;
  ZuGeVector3d out[2];
  offsetPointAndDerivatives(basePoint, derivs, k, data->offsetVector, numDeriv, !data->sameDirection, p, out);
  record.setPoint(p);
  for (int i = 1; i <= numDeriv; ++i) record.setDerivative(i, out[i - 1]);
}

// ---- queries through the base ----

ZuGeImpCurve3d* ZuGeImpOffsetCurve3d::offsetSource() const { return base_->offsetSource(); }

double ZuGeImpOffsetCurve3d::paramOf(const ZuGePoint3d& point, const ZuGeTol& tol) const {
  double d = 0;
  ZuGeVector3d n;
  ZuGeMatrix3d m;
  bool flag = true;
  const ZuGeImpCurve3d* b = collapseChain(d, n, m, flag);
  if (b->isKindOf(geKindLinearEnt, true) || b->isKindOf(geKindLinearEnt2d, true)) {
    ZuGeImpPointOnCurve3d on(*b);
    b->getClosestPointTo(point, on, tol);
    const double u = on.param();
    if (flag) return u;
    const ZuGeInterval r = ownInterval(*b);
    return r.isBounded() ? r.lowerBound() + r.upperBound() - u : -u;
  }
  return ZuGeImpCurve3d::paramOf(point, tol);
}

bool ZuGeImpOffsetCurve3d::isClosed(const ZuGeTol& tol) const {
  // Without both bounds there are no two end points to compare.
  if (!interval_.isBounded()) return false;
  const double lo = interval_.lowerBound(), hi = interval_.upperBound();
  if (evalPoint(lo).isEqualTo(evalPoint(hi), tol)) return true;
  // A second chance when the offset ends miss each other by more than tol: equal base points with
  // equal first derivatives give equal tangents, and so equal offset points.
  GeometryArray<ZuGeVector3d> a(0, 2), b(0, 2);
  const ZuGePoint3d p = base_->evalPoint(lo, 1, a), q = base_->evalPoint(hi, 1, b);
  return p.isEqualTo(q, tol) && a.length() > 0 && b.length() > 0 && a[0].isEqualTo(b[0], tol);
}

bool ZuGeImpOffsetCurve3d::isPlanar(ZuGePlane& plane, const ZuGeTol& tol) const {
  // Takes the base's plane as this curve's own. That rests on normal_ being perpendicular to the
  // plane, since v × t then stays within it.
  if (!base_->isPlanar(plane, tol)) return false;
  if (transformation_ != nullptr) plane.transformBy(*transformation_);
  return true;
}

bool ZuGeImpOffsetCurve3d::isLinear(ZuGeLine3d& line, const ZuGeTol& tol) const {
  double d = 0;
  ZuGeVector3d n;
  ZuGeMatrix3d m;
  bool flag = true;
  const ZuGeImpCurve3d* b = collapseChain(d, n, m, flag);
  if (!b->isLinear(line, tol) || line.linearImp() == nullptr) return false;
  if (std::fabs(d) > tol.equalPoint()) {
    const ZuGeVector3d dir = line.linearImp()->directionVector();
    // The same v × t shift as in evaluation, applied to the origin. A line along x with normal z
    // and distance 2 moves to y = 2. The direction keeps its length, so the parameter scale is
    // unchanged.
    const ZuGeVector3d w = n.crossProduct(dir).normal(GeometryTolerance);
    line.set(line.linearImp()->origin() + w * d, dir);
  }
  line.transformBy(m);
  return true;
}

bool ZuGeImpOffsetCurve3d::isPeriodic(double& period, bool underlying) const {
  if (!underlying && !isClosed(GeometryTolerance)) return false;
  if (!base_->isPeriodic(period, underlying)) return false;
  if (underlying) return true;
  // A trimmed curve does not repeat even if its base does, so the period counts only when this
  // curve covers the base's whole interval.
  return ownInterval(*base_) == interval_;
}

double ZuGeImpOffsetCurve3d::length(double fromParam, double toParam, double tolerance) const {
  // With no offset of its own and a matrix that keeps lengths, the curve is as long as its base.
  // Otherwise the general routine measures it.
  if (distance_ == 0.0 && hasRigidTransformation()) {
    const double a = baseParam(fromParam), b = baseParam(toParam);
    // Mirroring reverses the order of the ends, so they are swapped back: with a base over [0,
    // 10], own 2 to 5 maps to 8 and 5, and the base measures from 5 to 8.
    return sameDirection_ != 0 ? base_->length(a, b, tolerance) : base_->length(b, a, tolerance);
  }
  return ZuGeImpCurve3d::length(fromParam, toParam, tolerance);
}

double ZuGeImpOffsetCurve3d::paramAtLength(double datumParam, double length, bool forward, double tolerance) const {
  if (distance_ == 0.0 && hasRigidTransformation()) {
    // Forward on a reversed curve is backward on the base. The outer baseParam turns the base's
    // answer back into an own parameter.
    const bool baseForward = sameDirection_ != 0 ? forward : !forward;
    return baseParam(base_->paramAtLength(baseParam(datumParam), length, baseForward, tolerance));
  }
  return ZuGeImpCurve3d::paramAtLength(datumParam, length, forward, tolerance);
}

bool ZuGeImpOffsetCurve3d::isDegenerate(ZuGeImpEntity3d*& degenerateEntity, const ZuGeTol& tol) const {
  double d = 0;
  ZuGeVector3d n;
  ZuGeMatrix3d m;
  bool flag = true;
  const ZuGeImpCurve3d* b = collapseChain(d, n, m, flag);
  // Looks at circular arcs only, which shrink to a point when the distance equals the radius on
  // the inner side: radius 5 offset by 5.
  if (!b->isKindOf(geKindEllipArc) || !static_cast<const ZuGeImpEllipArc3d*>(b)->isCircular(tol)) return false;
  if (std::fabs(d) < tol.equalPoint()) return b->isDegenerate(degenerateEntity, tol);
  // Builds the real offset arc and lets it judge itself. The arc is temporary; the point it
  // reports is a separate object that outlives it and passes to the caller.
  ZuGeImpCurve3d* off = b->offset(d, n, nullptr, nullptr, 0, tol);
  if (off == nullptr) return false;
  ZuGeImpEntity3d* point = nullptr;
  const bool collapsed = off->isDegenerate(point, tol);
  delete off;
  if (!collapsed || point == nullptr) {
    delete point;
    degenerateEntity = nullptr;
    return false;
  }
  point->transformBy(m);
  degenerateEntity = point;
  return true;
}

bool ZuGeImpOffsetCurve3d::isDegenerate(int& degenerateKind, const ZuGeTol& tol) const {
  ZuGeImpEntity3d* entity = nullptr;
  // Runs the full test for its kind alone, so the entity received has to be deleted here.
  if (!isDegenerate(entity, tol) || entity == nullptr) return false;
  degenerateKind = entity->kind(true);
  delete entity;
  return true;
}

void ZuGeImpOffsetCurve3d::split(double param, ZuGeImpCurve3d*& piece1, ZuGeImpCurve3d*& piece2) const {
  piece1 = piece2 = nullptr;
  // Outside the interval both pieces stay null, which is how the caller sees that nothing was
  // split.
  if (!interval_.contains(param)) return;
  auto* a = static_cast<ZuGeImpOffsetCurve3d*>(copy(this));
  auto* b = static_cast<ZuGeImpOffsetCurve3d*>(copy(this));
  if (a == nullptr || b == nullptr) {
    delete a;
    delete b;
    return;
  }
  // Both halves share the base and keep the offset, matrix and direction; only the interval is
  // cut. The parameter is already in this curve's own values, so no mirroring is needed.
  a->interval_.setUpper(param);
  b->interval_.setLower(param);
  piece1 = a;
  piece2 = b;
}

// Explodes the flattened base and wraps each of its pieces in an offset curve with the same
// normal, distance, direction and matrix. The two output arrays run in parallel, and an ownership
// entry of 1 marks a piece that the caller has to free.
bool ZuGeImpOffsetCurve3d::explode(GeometryArray<ZuGeImpCurve3d*>& curves, GeometryArray<int>& ownership,
                                   const ZuGeInterval* range) const {
  curves.setLength(0);
  ownership.setLength(0);
  double d = 0;
  ZuGeVector3d n;
  ZuGeMatrix3d m;
  bool flag = true;
  const ZuGeImpCurve3d* b = collapseChain(d, n, m, flag);
  const bool identity = isIdentity(m);
  const ZuGeInterval own = range != nullptr ? *range : interval_;
  ZuGeInterval mapped = own;
  if (!flag) {
    ZuGeInterval r(1e-12);
    if (own.isBoundedAbove()) r.setLower(baseParam(own.upperBound()));
    if (own.isBoundedBelow()) r.setUpper(baseParam(own.lowerBound()));
    mapped = r;
  }
  // Nothing to wrap: the base's pieces are already this curve's, so they go out with the base's
  // own ownership flags.
  if (d == 0.0 && flag && identity) return b->explode(curves, ownership, &mapped);
  GeometryArray<ZuGeImpCurve3d*> sub(0, 8);
  GeometryArray<int> subFlags(0, 8);
  if (!b->explode(sub, subFlags, &mapped)) return false;
  for (int i = 0; i < sub.length(); ++i) {
    ZuGeImpCurve3d* p = sub[i];
    auto* piece = p != nullptr ? newGeometryObject<ZuGeImpOffsetCurve3d>(this, *p, n, d, false) : nullptr;
    if (piece != nullptr) {
      piece->setInterval(ownInterval(*p), true);
      if (!flag) piece->reverseParam();
      if (!identity) piece->transformBy(m);
    }
    // Done only after the piece has linked itself to p, so that a base curve in use is kept.
    // Pieces flagged 0 belong to someone else and are left alone.
    if (p != nullptr && i < subFlags.length() && subFlags[i] != 0) deleteIfUnreferenced(p);
    if (piece == nullptr) continue;
    // A reversed curve meets the base's pieces last to first, so they are inserted at the front:
    // A, B, C comes out as C, B, A. The ownership entry must go to the same end.
    const bool added = flag ? curves.append(piece) >= 0 : curves.insertAt(0, piece);
    if (!added) {
      delete piece;
      continue;
    }
    if (flag) ownership.append(1);
    else ownership.insertAt(0, 1);
  }
  return true;
}

ZuGeImpCurve3d* ZuGeImpOffsetCurve3d::offset(double distance, const ZuGeVector3d& planeNormal,
                                             GeometryArray<double>* rangeStarts, GeometryArray<double>* rangeEnds,
                                             int joinType, const ZuGeTol& tol) const {
  auto* copyOf = static_cast<ZuGeImpOffsetCurve3d*>(copy(this));
  if (copyOf == nullptr) return nullptr;
  // A curve without a normal of its own takes the caller's, as the distance would otherwise have
  // no side to go to.
  if (copyOf->normal_.isZeroLength()) copyOf->normal_ = planeNormal.normal(GeometryTolerance);
  // The added distance is counted along this curve's normal. With a distance of 3 about +z,
  // offsetting by 2 about -z leaves 1.
  copyOf->distance_ += planeNormal.dotProduct(normal_) < 0.0 ? -distance : distance;
  return completeOffset(*this, copyOf, rangeStarts, rangeEnds, joinType, tol);
}

bool ZuGeImpOffsetCurve3d::intersectWith(const ZuGeImpCurve3d& curve, const ZuGeVector3d& vector,
                                         ZuGeCurveIntersectionSet& result, const ZuGeTol& tol) const {
  // Only without an offset and a matrix do this curve and its base share the same points;
  // otherwise the general routine has to intersect them.
  if (distance_ != 0.0 || transformation_ != nullptr) return ZuGeImpCurve3d::intersectWith(curve, vector, result, tol);
  // The base narrowed to this curve's part for the query; nothing is broadcast.
  auto* base = const_cast<ZuGeImpCurve3d*>(base_);
  const ZuGeInterval saved = ownInterval(*base);
  base->setInterval(baseRange(), false);
  ZuGeCurveIntersectionSet found;
  if (result.isSwapped()) found.toggleSwap();
  base->intersectWith(curve, vector, found, tol);
  // Restored before the results are read, since baseParam below mirrors over the base's current
  // interval and would be wrong with the narrowed one.
  base->setInterval(saved, false);
  result.clear();
  // Base parameters back to this curve's own.
  const bool swapped = result.isSwapped();
  if (swapped) found.toggleSwap();
  for (int i = 0; i < found.numIntersections(); ++i) {
    double s = 0, t = 0;
    int ca = 0, cb = 0;
    found.getIntersectionParams(i, s, t);
    found.getCrossingCodes(i, ca, cb);
    if (swapped) {
      std::swap(s, t);
      std::swap(ca, cb);
    }
    // After the swaps above s and ca belong to this curve, t and cb to the other, so only s needs
    // mirroring. The pair is then added in the order that `result` expects.
    const double own = sameDirection_ != 0 ? s : baseParam(s);
    if (swapped) result.addIntersection(found.getIntersectionPoint(i), t, own, cb, ca, found.getPointTolerance(i));
    else result.addIntersection(found.getIntersectionPoint(i), own, t, ca, cb, found.getPointTolerance(i));
  }
  for (int i = 0; i < found.numOverlaps(); ++i) {
    ZuGeInterval ra(1e-12), rb(1e-12);
    ZuGePoint3d ps, pe;
    bool same = true;
    found.getOverlap(i, ra, rb, ps, pe, same);
    if (swapped) std::swap(ra, rb);
    ZuGeInterval mine = ra;
    if (sameDirection_ == 0) {
      mine = ZuGeInterval(1e-12);
      // Mirroring swaps the ends of the overlap, and a reversed curve also runs the other way
      // along it, so the same-direction flag is flipped.
      if (ra.isBoundedAbove()) mine.setLower(baseParam(ra.upperBound()));
      if (ra.isBoundedBelow()) mine.setUpper(baseParam(ra.lowerBound()));
      same = !same;
    }
    if (swapped) result.addOverlap(rb, mine, ps, pe, same);
    else result.addOverlap(mine, rb, ps, pe, same);
  }
  return result.numIntersections() > 0 || result.numOverlaps() > 0;
}

bool ZuGeImpOffsetCurve3d::getSelfIntersections(ZuGeCurveIntersectionSet& result, const ZuGeVector3d& planeNormal,
                                                double offsetDistance, const ZuGeTol& tol) const {
  double d = 0;
  ZuGeVector3d n;
  ZuGeMatrix3d m;
  bool flag = true;
  const ZuGeImpCurve3d* b = collapseChain(d, n, m, flag);
  // Distances add up, so the base is asked for the crossings of one offset at the total distance.
  // With 3 about +z, 2 more about +z makes 5, and 2 about -z makes 1.
  const double total = n.dotProduct(planeNormal) > 0.0 ? d + offsetDistance : d - offsetDistance;
  auto* base = const_cast<ZuGeImpCurve3d*>(b);
  const ZuGeInterval saved = ownInterval(*base);
  base->setInterval(baseRange(), false);
  ZuGeCurveIntersectionSet working;
  base->getSelfIntersections(working, n.isZeroLength() ? planeNormal : n, total, tol);
  base->setInterval(saved, false);
  result.clear();
  // Taken from the saved interval and not the narrowed one, so that reversed parameters match
  // those used in evaluation.
  const double sum = saved.lowerBound() + saved.upperBound();
  for (int i = 0; i < working.numIntersections(); ++i) {
    double s = 0, t = 0;
    int ca = 0, cb = 0;
    working.getIntersectionParams(i, s, t);
    working.getCrossingCodes(i, ca, cb);
    if (!flag) {
      s = sum - s;
      t = sum - t;
    }
    ZuGePoint3d p = working.getIntersectionPoint(i);
    // The base works before the matrix, so its crossing points still have to be moved into this
    // curve's space.
    p.transformBy(m);
    result.addIntersection(p, s, t, ca, cb, working.getPointTolerance(i));
  }
  return result.numIntersections() > 0;
}

// ---- reversed ranges ----

namespace {

// Speed of the offset along the base's tangent, times the squared speed of the base, which avoids
// dividing by a small length. A negative value means the offset runs backwards. For a circle of
// radius 5 by angle and distance 7 to the inside, the value is 125 - 7 * 25 = -50. The void
// pointers serve the root finder's callbacks.
struct SpeedContext {
  ZuGeVector3d normal;
  double distance;
  ZuGeImpPointOnCurve3d* onBase;
  static double value(void* c, double u) {
    auto* s = static_cast<SpeedContext*>(c);
    s->onBase->pointAt(u);
    const ZuGeVector3d d1 = s->onBase->derivative(1), d2 = s->onBase->derivative(2);
    const double len = d1.length();
    return len * len * len + s->distance * s->normal.crossProduct(d2).dotProduct(d1);
  }
  static double slope(void* c, double u) {
    auto* s = static_cast<SpeedContext*>(c);
    s->onBase->pointAt(u);
    const ZuGeVector3d d1 = s->onBase->derivative(1), d2 = s->onBase->derivative(2), d3 = s->onBase->derivative(3);
    // The exact derivative of value(). The term with n × d2 dotted with d2 is missing because it
    // is zero, those two being at right angles.
    return s->distance * s->normal.crossProduct(d3).dotProduct(d1) + 3.0 * d1.length() * d1.dotProduct(d2);
  }
};

}  // namespace

// Finds the stretches where the offset runs against its base, as happens where the distance
// exceeds the radius of curvature on the inner side. The search runs in base parameters, and the
// ranges are turned into this curve's own only at the end. An unbounded curve gives empty lists.
void ZuGeImpOffsetCurve3d::getReversedRanges(GeometryArray<double>& rangeStarts, GeometryArray<double>& rangeEnds,
                                             int count) const noexcept {
  rangeStarts.setLength(0);
  rangeEnds.setLength(0);
  if (!interval_.isBounded()) return;
  double d = 0;
  ZuGeVector3d n;
  ZuGeMatrix3d m;
  bool flag = true;
  const ZuGeImpCurve3d* b = collapseChain(d, n, m, flag);
  const ZuGeInterval range = baseRange();
  const double lo = range.lowerBound(), hi = range.upperBound();
  ZuGeImpPointOnCurve3d onBase(*b);
  SpeedContext context{n, d, &onBase};
  double scale = 0.0;
  // Six evenly spaced samples set the size of the function, so that the root search and the sign
  // test at the ends adapt to the model's units.
  for (int i = 0; i <= 5; ++i)
    scale = std::max(scale, std::fabs(SpeedContext::value(&context, lo + (hi - lo) * i / 5)));
  scale *= 1000.0;
  NmFuncC1 g(&context, &SpeedContext::value, &SpeedContext::slope, lo, hi);
  NmVector roots;
  g.findAllRoots(count > 0 ? count : 21, roots, scale);
  GeometryArray<double> list(0, 8);
  for (int i = 0; i < roots.size(); ++i) {
    const double r = roots[i];
    // Merges roots closer than 1e-6. Only the last one kept is compared, which relies on the roots
    // arriving in ascending order.
    if (list.length() > 0 && std::fabs(r - list[list.length() - 1]) < 1e-6) continue;
    list.append(r);
  }
  double period = 0.0;
  if (list.length() >= 2 && std::fabs(list[0] - lo) < 1e-6 && std::fabs(list[list.length() - 1] - hi) < 1e-6 &&
      b->isPeriodic(period, false) && std::fabs((hi - lo) - period) < 1e-6) {
    // On a full period both end roots are the same seam point and not two separate changes, so
    // both are dropped.
    list.removeAt(list.length() - 1);
    list.removeAt(0);
  }
  // Only sign changes stay.
  for (int i = 0; i < list.length();) {
    // Samples the middle of the gap on each side. A root where the function only touches zero has
    // the same sign on both sides and goes: over [0, 10] with a touch at 4, the samples at 2 and 7
    // are both positive. After a removal i stays, as the next root has moved into its place.
    const double before = i == 0 ? lo : list[i - 1];
    const double after = i + 1 < list.length() ? list[i + 1] : hi;
    const double gb = SpeedContext::value(&context, 0.5 * (before + list[i]));
    const double ga = SpeedContext::value(&context, 0.5 * (list[i] + after));
    if (gb * ga >= 0.0) list.removeAt(i);
    else ++i;
  }
  // A rounding margin of double epsilon times the scaled size: a largest sample of 125 gives about
  // -2.8e-11. Values between this and zero do not count as reversed.
  const double e = -scale * 2.220446049250313e-16;
  // A stretch already reversed at an end has no sign change there, so the end itself is added to
  // complete the pair. Over [0, 10] with a single root at 3 and a negative start, the list becomes
  // 0, 3. A curve reversed throughout gets 0, 10.
  if (SpeedContext::value(&context, lo) < e && (list.isEmpty() || list[0] - lo > 1e-6)) list.insertAt(0, lo);
  if (SpeedContext::value(&context, hi) < e && (list.isEmpty() || hi - list[list.length() - 1] > 1e-6)) list.append(hi);
  for (int i = 0; i + 1 < list.length(); i += 2) {
    double s = list[i], t = list[i + 1];
    if (!flag) {
      // Mirroring swaps start and end, so they are exchanged to keep the start below the end. With
      // a base over [0, 10], the range 1 to 2 becomes 8 to 9.
      const double a = baseParam(t), c = baseParam(s);
      s = a;
      t = c;
    }
    rangeStarts.append(s);
    rangeEnds.append(t);
  }
}
