/*
 * Answers the general questions about a surface (closest point, distance, parameters of a point,
 * whether a point lies on it) by way of a few virtual functions that concrete surfaces supply.
 * closestPointTo, distanceTo and paramOf all end in getClosestPointTo, whose versions here leave
 * the results untouched, so a surface has to override either those or the callers. isOn builds on
 * paramOf, evalPoint and the envelope. A point on a surface is tied to it by an association and
 * caches what was evaluated; notices about the surface empty that cache, and deletion also clears
 * the pointer.
 */
#include "geometry/GeSurface.h"

#include "geometry/GeLinearEnt3d.h"

namespace {
// Linking and unlinking must pass the same name.
constexpr const char* kPointOnSurfaceLink = "PointOnSurface_Surface";

// The boundary lines of a surface, deleted with this holder.
struct BoundaryLines {
  // The member initializers null the four slots before this body runs, so a slot that
  // getBoundaryLines leaves alone is skipped by users and harmless to delete. A holder must not be
  // copied, or the lines would be deleted twice.
  explicit BoundaryLines(const ZuGeImpSurface& surface) {
    any = surface.getBoundaryLines(line[0], line[1], line[2], line[3]);
  }
  ~BoundaryLines() {
    for (ZuGeImpLinearEnt3d* l : line) delete l;
  }
  ZuGeImpLinearEnt3d* line[4] = {nullptr, nullptr, nullptr, nullptr};
  bool any = false;
};
}  // namespace

// ---- surface base ----

bool ZuGeImpSurface::isKindOf(int kindCode, bool handleKind) const {
  return kindCode == geKindSurface || ZuGeImpEntity3d::isKindOf(kindCode, handleKind);
}

// Compares kind, normal direction and envelope, with tol unused. The shape itself is not examined
// here, so that comparison is up to the concrete surface.
bool ZuGeImpSurface::isEqualTo(const ZuGeImpEntity3d& other, const ZuGeTol&) const {
  if (&other == this) return true;
  if (other.kind(true) != kind(true) || !other.isKindOf(geKindSurface)) return false;
  const auto& that = static_cast<const ZuGeImpSurface&>(other);
  if (isNormalReversed() != that.isNormalReversed()) return false;
  ZuGeInterval u1, v1, u2, v2;
  getEnvelope(u1, v1);
  that.getEnvelope(u2, v2);
  return u1.isEqualTo(u2) && v1.isEqualTo(v2);
}

bool ZuGeImpSurface::isOn(const ZuGePoint3d& point, const ZuGeTol& tol) const {
  ZuGePoint2d scratch;
  return isOn(point, scratch, tol);
}

ZuGePoint2d ZuGeImpSurface::paramOf(const ZuGePoint3d& point, const ZuGeTol& tol) const {
  ZuGeImpPointOnSurface onThis;
  getClosestPointTo(point, onThis, tol);
  return onThis.parameters();
}

// A closest point exists even for a point far away, so evaluating at its parameters and comparing
// under tol is what decides. params is written even when the answer is false.
bool ZuGeImpSurface::isOn(const ZuGePoint3d& point, ZuGePoint2d& params, const ZuGeTol& tol) const {
  params = paramOf(point, tol);
  if (!evalPoint(params).isEqualTo(point, tol)) return false;
  return isWithinEnvelope(params, tol);
}

// Parameters slightly outside may still pass, judged by distance in space and not in parameters.
// If (u, v) evaluates to (u, v, 0), u ends at 10 and tol is 0.01, then u = 10.005 clamps to 10 and
// passes, while 10.5 fails. Unbounded sides are not clamped.
bool ZuGeImpSurface::isWithinEnvelope(const ZuGePoint2d& params, const ZuGeTol& tol) const {
  ZuGeInterval u, v;
  getEnvelope(u, v);
  ZuGePoint2d clamped = params;
  bool wasClamped = false;
  auto clamp = [&wasClamped](double& value, const ZuGeInterval& range) {
    if (range.isBoundedBelow() && value < range.lowerBound()) {
      value = range.lowerBound();
      wasClamped = true;
    }
    if (range.isBoundedAbove() && value > range.upperBound()) {
      value = range.upperBound();
      wasClamped = true;
    }
  };
  clamp(clamped.x, u);
  clamp(clamped.y, v);
  if (!wasClamped) return true;
  return evalPoint(clamped).isEqualTo(evalPoint(params), tol);
}

// Keeps the nearest of the candidates from up to four lines; on a tie the earlier line wins. A
// surface that supplies no lines gives a default-constructed point.
ZuGePoint3d ZuGeImpSurface::boundaryClosestPointTo(const ZuGePoint3d& point, const ZuGeTol& tol) const {
  const BoundaryLines lines(*this);
  ZuGePoint3d best;
  // Needed because bestDistance starts at 0, which no candidate could beat.
  bool have = false;
  double bestDistance = 0.0;
  for (ZuGeImpLinearEnt3d* line : lines.line) {
    if (line == nullptr) continue;
    const ZuGePoint3d candidate = line->closestPointTo(point, tol);
    const double distance = candidate.distanceTo(point);
    if (!have || distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
      have = true;
    }
  }
  return best;
}

ZuGePoint3d ZuGeImpSurface::boundaryClosestPointTo(const ZuGeImpCurve3d& curve, ZuGePoint3d& pointOnCurve,
                                                   const ZuGeTol& tol) const {
  const BoundaryLines lines(*this);
  ZuGePoint3d best;
  bool have = false;
  double bestDistance = 0.0;
  for (ZuGeImpLinearEnt3d* line : lines.line) {
    if (line == nullptr) continue;
    // A fresh point per line, so pointOnCurve changes only along with a better candidate.
    ZuGePoint3d onCurve;
    const ZuGePoint3d candidate = line->closestPointTo(curve, onCurve, tol);
    const double distance = candidate.distanceTo(onCurve);
    if (!have || distance < bestDistance) {
      best = candidate;
      pointOnCurve = onCurve;
      bestDistance = distance;
      have = true;
    }
    // Once a line meets the curve within tol, the remaining lines cannot improve the result
    // noticeably.
    if (candidate.isEqualTo(onCurve, tol)) break;
  }
  return best;
}

ZuGePoint3d ZuGeImpSurface::closestPointTo(const ZuGeImpSurface& other, ZuGePoint3d& pointOnOther,
                                           const ZuGeTol& tol) const {
  ZuGeImpPointOnSurface onThis;
  ZuGeImpPointOnSurface onOther;
  getClosestPointTo(other, onThis, onOther, tol);
  pointOnOther = onOther.point();
  return onThis.point();
}

ZuGePoint3d ZuGeImpSurface::closestPointTo(const ZuGeImpCurve3d& curve, ZuGePoint3d& pointOnCurve,
                                           const ZuGeTol& tol) const {
  ZuGeImpPointOnCurve3d onCurve;
  ZuGeImpPointOnSurface onThis;
  getClosestPointTo(curve, onCurve, onThis, tol);
  pointOnCurve = onCurve.point();
  return onThis.point();
}

ZuGePoint3d ZuGeImpSurface::closestPointTo(const ZuGePoint3d& point, const ZuGeTol& tol) const {
  ZuGeImpPointOnSurface onThis;
  getClosestPointTo(point, onThis, tol);
  return onThis.point();
}

// With this empty version onThis and onOther keep no surface, and closestPointTo then returns
// default-constructed points.
void ZuGeImpSurface::getClosestPointTo(const ZuGeImpSurface&, ZuGeImpPointOnSurface&, ZuGeImpPointOnSurface&,
                                       const ZuGeTol&) const {}
void ZuGeImpSurface::getClosestPointTo(const ZuGeImpCurve3d&, ZuGeImpPointOnCurve3d&, ZuGeImpPointOnSurface&,
                                       const ZuGeTol&) const {}
void ZuGeImpSurface::getClosestPointTo(const ZuGePoint3d&, ZuGeImpPointOnSurface&, const ZuGeTol&) const {}

double ZuGeImpSurface::distanceTo(const ZuGeImpSurface& other, const ZuGeTol& tol) const {
  ZuGePoint3d onOther;
  // The inner call fills onOther before distanceTo reads it, as C++17 evaluates the object
  // expression ahead of the arguments.
  return closestPointTo(other, onOther, tol).distanceTo(onOther);
}
double ZuGeImpSurface::distanceTo(const ZuGeImpCurve3d& curve, const ZuGeTol& tol) const {
  ZuGePoint3d onCurve;
  return closestPointTo(curve, onCurve, tol).distanceTo(onCurve);
}
double ZuGeImpSurface::distanceTo(const ZuGePoint3d& point, const ZuGeTol& tol) const {
  return closestPointTo(point, tol).distanceTo(point);
}

bool ZuGeImpSurface::isNormalReversed() const { return (surfaceFlags_ & normalReversedFlag) != 0; }

ZuGeImpSurface& ZuGeImpSurface::reverseNormal() {
  flipNormalReversed();
  // Sent after the flip, so a listener that queries the surface sees the new direction.
  broadcastModified(this);
  return *this;
}

// ---- point on a surface ----

ZuGeImpPointOnSurface::ZuGeImpPointOnSurface(const ZuGeImpPointOnSurface& other) noexcept : ZuGeImpPointEnt3d(other) {
  // Has to come before the record is copied, because setSurface releases the matrix and clears the
  // valid bits. evalData is not copied: each record deletes its own, so sharing the pointer would
  // delete it twice.
  setSurface(other.surface_);
  record_.params = other.record_.params;
  record_.point = other.record_.point;
  for (int i = 0; i < 5; ++i) record_.derivatives[i] = other.record_.derivatives[i];
  record_.normal = other.record_.normal;
  record_.valid = other.record_.valid;
  if (other.record_.matrix != nullptr) {
    record_.matrix = copyGeometryMatrix(*other.record_.matrix, this);
    // The cached values belong to the matrix; if it could not be copied they must not be used.
    if (record_.matrix == nullptr) record_.valid = 0;
  }
}

ZuGeImpPointOnSurface::~ZuGeImpPointOnSurface() {
  record_.releaseMatrix();
  // After notifyDeleted surface_ is null, so no unlinking is attempted on a surface that is gone.
  if (surface_ != nullptr) removeAssociation(this, const_cast<ZuGeImpSurface*>(surface_), kPointOnSurfaceLink);
  surface_ = nullptr;
}

bool ZuGeImpPointOnSurface::isKindOf(int kindCode, bool handleKind) const {
  return kindCode == geKindPointOnSurface || ZuGeImpPointEnt3d::isKindOf(kindCode, handleKind);
}
int ZuGeImpPointOnSurface::kind(bool) const { return geKindPointOnSurface; }
ZuGeImpObject* ZuGeImpPointOnSurface::copy(const void* owner) const {
  return newGeometryObject<ZuGeImpPointOnSurface>(owner, *this);
}
ZuGeImpObject* ZuGeImpPointOnSurface::clone() const { return cloneGeometryObject<ZuGeImpPointOnSurface>(*this); }

// Parameters and matrix survive, so the next point() evaluates the changed surface at the same
// place.
void ZuGeImpPointOnSurface::notifyModified(GeometryAssociationLink*) { record_.releaseEvalData(); }
void ZuGeImpPointOnSurface::notifyDeleted(GeometryAssociationLink*) {
  record_.releaseEvalData();
  surface_ = nullptr;
}

// Compares the resulting points and not the parameters, so different (u, v) pairs that reach the
// same place match. The surfaces may be separate objects if they compare equal.
bool ZuGeImpPointOnSurface::isEqualTo(const ZuGeImpEntity3d& other, const ZuGeTol& tol) const {
  if (other.kind(true) != kind(true) || !other.isKindOf(geKindPointOnSurface)) return false;
  const auto& that = static_cast<const ZuGeImpPointOnSurface&>(other);
  if (surface_ != that.surface_) {
    if (surface_ == nullptr || that.surface_ == nullptr || !surface_->isEqualTo(*that.surface_, tol)) return false;
  }
  if (!matchingGeometryMatrices(record_.matrix, that.record_.matrix)) return false;
  return point().isEqualTo(that.point(), tol);
}

// Leaves the surface alone and folds the move into this point's own matrix. Values cached under
// the earlier matrix are dropped before the broadcast.
ZuGeImpEntity3d& ZuGeImpPointOnSurface::transformBy(const ZuGeMatrix3d& matrix) {
  composeGeometryMatrix(record_.matrix, matrix, this);
  record_.releaseEvalData();
  broadcastTransformed(this, matrix);
  return *this;
}

// Evaluates on demand. evaluate is expected to store the point and mark it valid; otherwise this
// returns whatever the record held and evaluates again on the next call.
ZuGePoint3d ZuGeImpPointOnSurface::point() const {
  if (surface_ == nullptr) return ZuGePoint3d();
  if ((record_.valid & ZuGeSurfaceEvalRecord::pointValid) == 0) surface_->evaluate(0, record_, false);
  return record_.point;
}

// Setting the same surface again changes nothing and keeps the matrix. A different one drops the
// matrix and the cached values but keeps the parameters.
ZuGeImpPointOnSurface& ZuGeImpPointOnSurface::setSurface(const ZuGeImpSurface* surface) noexcept {
  if (surface == surface_) return *this;
  if (surface_ != nullptr) removeAssociation(this, const_cast<ZuGeImpSurface*>(surface_), kPointOnSurfaceLink);
  surface_ = nullptr;
  // The pointer is stored only if the link succeeds; without it no deletion notice would arrive to
  // clear surface_, and it could dangle.
  if (surface != nullptr && linkAssociation(this, const_cast<ZuGeImpSurface*>(surface), kPointOnSurfaceLink))
    surface_ = surface;
  record_.releaseMatrix();
  broadcastModified(this);
  return *this;
}

ZuGeImpPointOnSurface& ZuGeImpPointOnSurface::setParameters(const ZuGePoint2d& uv) noexcept {
  record_.params = uv;
  // Keeps the evaluator data allocated for reuse, unlike releaseEvalData.
  record_.clearValid();
  broadcastModified(this);
  return *this;
}

ZuGeImpPointOnSurface& ZuGeImpPointOnSurface::setParametersAndPoint(const ZuGePoint2d& uv,
                                                                    const ZuGePoint3d& p) noexcept {
  // The order matters: setParameters clears the valid bits, then setPoint marks the given point,
  // which point() returns without evaluating. Nothing checks that p matches uv.
  setParameters(uv);
  record_.setPoint(p);
  return *this;
}

ZuGeImpPointOnSurface& ZuGeImpPointOnSurface::setFromSurface(const ZuGeImpSurface* surface, const ZuGePoint2d& uv,
                                                             const ZuGePoint3d& p) noexcept {
  // Must run first, since changing the surface would invalidate a point stored earlier.
  setSurface(surface);
  return setParametersAndPoint(uv, p);
}
