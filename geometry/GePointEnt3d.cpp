/*
 * Implements points as geometric entities: a fixed position holding its own coordinates, and a
 * point defined by a curve and a parameter. The latter computes nothing when its parameter is set.
 * Queries such as point() and derivative() ask the curve to fill the evaluation record when the
 * needed flag is missing. Transforms of such a point do not touch the curve but collect in the
 * record's matrix, which the curve's evaluator applies. An association link to the curve tells the
 * point when the curve changes or is deleted, so that evaluator data derived from it can be
 * dropped.
 */
#include "geometry/GePointEnt3d.h"

namespace {
constexpr const char* kPointOnCurveLink = "PointOnCurve3d_Curve3d";
}

// Returns null when the allocation fails; callers must be ready for that, as takeRecordFrom is.
ZuGeMatrix3d* copyGeometryMatrix(const ZuGeMatrix3d& m, const void* owner) noexcept {
  void* memory = allocateGeometryObject(sizeof(ZuGeMatrix3d), 0, owner);
  if (memory == nullptr) return nullptr;
  return ::new (memory) ZuGeMatrix3d(m);
}

void composeGeometryMatrix(ZuGeMatrix3d*& stored, const ZuGeMatrix3d& m, const void* owner) noexcept {
  // A null matrix stands for no transform so far, so the first one is simply copied. Later ones
  // multiply from the left, which makes them act after those already stored.
  if (stored != nullptr) stored->preMultiplyBy(m);
  else stored = copyGeometryMatrix(m, owner);
}

bool matchingGeometryMatrices(const ZuGeMatrix3d* a, const ZuGeMatrix3d* b) noexcept {
  // Identical pointers also cover the case of two nulls. One null against a stored matrix counts
  // as different, even if that matrix is the identity.
  if (a == b) return true;
  return a != nullptr && b != nullptr && a->isEqualTo(*b, GeometryTolerance);
}

// ---- point entity ----

bool ZuGeImpPointEnt3d::isKindOf(int kindCode, bool handleKind) const {
  if (kindCode == geKindPointEnt) return true;
  if (handleKind && is2d() && kindCode == geKindPointEnt2d) return true;
  return ZuGeImpEntity3d::isKindOf(kindCode, handleKind);
}

bool ZuGeImpPointEnt3d::isOn(const ZuGePoint3d& p, const ZuGeTol& tol) const { return point().isEqualTo(p, tol); }

// ---- position ----

bool ZuGeImpPosition3d::isKindOf(int kindCode, bool handleKind) const {
  // With handleKind the code must match what this object reports as its own kind(true); without
  // it, the fixed class code is enough. Failing that, the base class answers for the more general
  // kinds.
  if (handleKind ? kindCode == kind(true) : kindCode == geKindPosition) return true;
  return ZuGeImpPointEnt3d::isKindOf(kindCode, handleKind);
}

int ZuGeImpPosition3d::kind(bool handleKind) const { return handleKind ? handleKindCode() : geKindPosition; }

ZuGeImpObject* ZuGeImpPosition3d::copy(const void* owner) const {
  return newGeometryObject<ZuGeImpPosition3d>(owner, *this);
}
ZuGeImpObject* ZuGeImpPosition3d::clone() const { return cloneGeometryObject<ZuGeImpPosition3d>(*this); }

bool ZuGeImpPosition3d::isEqualTo(const ZuGeImpEntity3d& other, const ZuGeTol& tol) const {
  // Both kind checks must pass before the static_cast below, since other may be any entity.
  if (other.kind(true) != kind(true) || !other.isKindOf(geKindPosition)) return false;
  return point_.isEqualTo(static_cast<const ZuGeImpPosition3d&>(other).point_, tol);
}

ZuGeImpEntity3d& ZuGeImpPosition3d::transformBy(const ZuGeMatrix3d& matrix) {
  point_.transformBy(matrix);
  broadcastTransformed(this, matrix);
  return *this;
}

ZuGeImpEntity3d& ZuGeImpPosition3d::translateBy(const ZuGeVector3d& vector) {
  point_ += vector;
  // The broadcast takes a matrix, so the shift is expressed as one for the listeners.
  ZuGeMatrix3d m;
  m.setToTranslation(vector);
  broadcastTransformed(this, m);
  return *this;
}

bool ZuGeImpPosition3d::isOn(const ZuGePoint3d& p, const ZuGeTol& tol) const { return point_.isEqualTo(p, tol); }

// ---- point on a curve ----

ZuGeImpPointOnCurve3d::ZuGeImpPointOnCurve3d(const ZuGeImpCurve3d& curve) noexcept {
  setStoredKind(geKindPointOnCurve);
  setCurve(&curve);
}

ZuGeImpPointOnCurve3d::ZuGeImpPointOnCurve3d(const ZuGeImpCurve3d& curve, double param) noexcept {
  setStoredKind(geKindPointOnCurve);
  setCurve(&curve);
  record_.param = param;
}

ZuGeImpPointOnCurve3d::ZuGeImpPointOnCurve3d(const ZuGeImpPointOnCurve3d& other) noexcept : ZuGeImpPointEnt3d(other) {
  // The link belongs to one object and cannot be copied, so the new point makes its own. This must
  // come before takeRecordFrom, because setCurve releases the record's matrix.
  setCurve(other.curve_);
  takeRecordFrom(other);
}

ZuGeImpPointOnCurve3d& ZuGeImpPointOnCurve3d::operator=(const ZuGeImpPointOnCurve3d& other) noexcept {
  if (this == &other) return *this;
  ZuGeImpPointEnt3d::operator=(other);
  // setCurve returns at once when both points share a curve, so it cannot be relied on to release
  // the old matrix.
  record_.releaseMatrix();
  setCurve(other.curve_);
  takeRecordFrom(other);
  broadcastModified(this);
  return *this;
}

// Copies the parameter, the cached values and their flags, and duplicates the matrix so that each
// record owns its own. The evaluator data is not taken over; the curve builds it again when
// needed.
void ZuGeImpPointOnCurve3d::takeRecordFrom(const ZuGeImpPointOnCurve3d& other) noexcept {
  record_.releaseMatrix();
  record_.param = other.record_.param;
  record_.point = other.record_.point;
  for (int i = 0; i < 3; ++i) record_.derivatives[i] = other.record_.derivatives[i];
  record_.flags = other.record_.flags;
  if (other.record_.matrix != nullptr) {
    record_.matrix = copyGeometryMatrix(*other.record_.matrix, this);
    // Without its own matrix the cached values would describe another point.
    if (record_.matrix == nullptr) record_.flags = 0;
  }
}

ZuGeImpPointOnCurve3d::~ZuGeImpPointOnCurve3d() {
  record_.releaseMatrix();
  // The link has to go before this object does, or the curve would later notify a destroyed point.
  if (curve_ != nullptr) removeAssociation(this, const_cast<ZuGeImpCurve3d*>(curve_), kPointOnCurveLink);
  curve_ = nullptr;
}

bool ZuGeImpPointOnCurve3d::isKindOf(int kindCode, bool handleKind) const {
  if (handleKind ? kindCode == kind(true) : kindCode == geKindPointOnCurve) return true;
  return ZuGeImpPointEnt3d::isKindOf(kindCode, handleKind);
}

int ZuGeImpPointOnCurve3d::kind(bool handleKind) const { return handleKind ? handleKindCode() : geKindPointOnCurve; }

ZuGeImpObject* ZuGeImpPointOnCurve3d::copy(const void* owner) const {
  return newGeometryObject<ZuGeImpPointOnCurve3d>(owner, *this);
}
ZuGeImpObject* ZuGeImpPointOnCurve3d::clone() const { return cloneGeometryObject<ZuGeImpPointOnCurve3d>(*this); }

void ZuGeImpPointOnCurve3d::notifyModified(GeometryAssociationLink*) { record_.releaseEvalData(); }

void ZuGeImpPointOnCurve3d::notifyDeleted(GeometryAssociationLink*) {
  // The evaluator data was made by the curve; it goes with the curve.
  record_.releaseEvalData();
  curve_ = nullptr;
}

bool ZuGeImpPointOnCurve3d::isEqualTo(const ZuGeImpEntity3d& other, const ZuGeTol& tol) const {
  if (other.kind(true) != kind(true) || !other.isKindOf(geKindPointOnCurve)) return false;
  const auto& that = static_cast<const ZuGeImpPointOnCurve3d&>(other);
  // Distinct curve objects may still match by geometry, but a missing curve matches only another
  // missing one. After that, the transforms and the resulting points must agree too.
  if (curve_ != that.curve_) {
    if (curve_ == nullptr || that.curve_ == nullptr || !curve_->isEqualTo(*that.curve_, tol)) return false;
  }
  if (!matchingGeometryMatrices(record_.matrix, that.record_.matrix)) return false;
  return point().isEqualTo(that.point(), tol);
}

ZuGeImpEntity3d& ZuGeImpPointOnCurve3d::transformBy(const ZuGeMatrix3d& matrix) {
  composeGeometryMatrix(record_.matrix, matrix, this);
  // The evaluator data may hold a copy of the curve transformed by the former matrix, so it is
  // rebuilt on the next evaluation.
  record_.releaseEvalData();
  broadcastTransformed(this, matrix);
  return *this;
}

void ZuGeImpPointOnCurve3d::evaluateUpTo(int order) const noexcept {
  if (curve_ != nullptr) curve_->evaluate(order, record_, nullptr);
}

ZuGePoint3d ZuGeImpPointOnCurve3d::point() const {
  // Without a curve the answer is a default point. Otherwise the cached point is used while its
  // flag holds, and the curve is evaluated at order 0 if not.
  if (curve_ == nullptr) return ZuGePoint3d();
  if (!record_.isPointValid()) evaluateUpTo(0);
  return record_.point;
}

ZuGeImpPointOnCurve3d& ZuGeImpPointOnCurve3d::setCurve(const ZuGeImpCurve3d* curve) noexcept {
  if (curve == curve_) return *this;
  if (curve_ != nullptr) removeAssociation(this, const_cast<ZuGeImpCurve3d*>(curve_), kPointOnCurveLink);
  curve_ = nullptr;
  // Without its link the point would not hear of the curve's end, so a curve
  // that cannot be linked is not stored.
  if (curve != nullptr && linkAssociation(this, const_cast<ZuGeImpCurve3d*>(curve), kPointOnCurveLink)) curve_ = curve;
  // The matrix was gathered for the former curve and does not carry over to the new one. Setting
  // the same curve again returns earlier and keeps it.
  record_.releaseMatrix();
  broadcastModified(this);
  return *this;
}

ZuGeImpPointOnCurve3d& ZuGeImpPointOnCurve3d::setParam(double t) noexcept {
  record_.param = t;
  // Cached values belong to the old parameter. The evaluator data stays, since it depends on curve
  // and matrix but not on the parameter.
  record_.clearFlags();
  broadcastModified(this);
  return *this;
}

ZuGeImpPointOnCurve3d& ZuGeImpPointOnCurve3d::setParam(double t, const ZuGePoint3d& p) noexcept {
  setParam(t);
  // Must follow setParam, which clears the flags and would discard a point stored before it.
  record_.setPoint(p);
  return *this;
}

ZuGePoint3d ZuGeImpPointOnCurve3d::pointAt(double t) noexcept {
  if (curve_ == nullptr) return ZuGePoint3d();
  // Moves this point to t for good; param() returns t afterwards.
  setParam(t);
  evaluateUpTo(0);
  return record_.point;
}

ZuGeVector3d ZuGeImpPointOnCurve3d::derivative(int i) const noexcept {
  // Orders outside 1 to 3 and a missing curve give a default vector, without any evaluation.
  if (curve_ == nullptr || i < 1 || i > 3) return ZuGeVector3d();
  if (!record_.flag(i)) evaluateUpTo(i);
  return record_.getDerivative(i);
}

ZuGeVector3d ZuGeImpPointOnCurve3d::derivativeAt(int i, double t) noexcept {
  if (curve_ == nullptr || i < 1 || i > 3) return ZuGeVector3d();
  setParam(t);
  evaluateUpTo(i);
  return record_.getDerivative(i);
}

bool ZuGeImpPointOnCurve3d::isSingular(const ZuGeTol& tol) const noexcept { return derivative(1).isZeroLength(tol); }

bool ZuGeImpPointOnCurve3d::curvature(double& kappa, ZuGeVector3d& normalPart) const noexcept {
  // Rules out a zero first derivative, by which the lines below divide. On this path kappa and
  // normalPart are left as they were.
  if (isSingular(GeometryTolerance)) return false;
  const ZuGeVector3d d1 = derivative(1);
  const ZuGeVector3d d2 = derivative(2);
  const double speed = d1.length();
  // Curvature is |d1 x d2| / |d1|^3. On a circle of radius 2 taken by angle, both derivatives have
  // length 2 and are perpendicular, giving 4 / 8 = 0.5.
  kappa = d1.crossProduct(d2).length() / (speed * speed * speed);
  // Removes from d2 its component along d1, leaving the part perpendicular to the tangent.
  normalPart = d2 - d1 * (d1.dotProduct(d2) / d1.dotProduct(d1));
  return true;
}
