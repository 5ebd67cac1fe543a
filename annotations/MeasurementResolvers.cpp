#include "annotations/MeasurementResolvers.h"

#include <numbers>
#include <optional>

#include "geometry/GeEllipArc3d.h"
#include "geometry/GeLinearEnt3d.h"
#include "geometry/GePlane.h"
#include "platform/common/QvMath.h"

namespace Korveth::Nexmora::Data {

using Foundation::QvCylinder;
using Foundation::QvMath;
using Vec3 = Foundation::QvVector3T<double>;

namespace {

ZuGePoint3d toPoint(const Vec3& v) noexcept { return {v.x, v.y, v.z}; }
ZuGeVector3d toVector(const Vec3& v) noexcept { return {v.x, v.y, v.z}; }
Vec3 toVec(const ZuGePoint3d& p) noexcept { return {p.x, p.y, p.z}; }

ZuGeCircArc3d rimOf(const QvCylinder& cylinder) {
  return ZuGeCircArc3d(toPoint(cylinder.getOrigin()), toVector(cylinder.getAxisOfSymmetry()), cylinder.getRadius());
}

const QvCylinderEndpoint* asCylinder(const QvEndpoint& e) noexcept { return dynamic_cast<const QvCylinderEndpoint*>(&e); }
QvCylinderEndpoint* asCylinder(QvEndpoint& e) noexcept { return dynamic_cast<QvCylinderEndpoint*>(&e); }

// 0 not usable, 1 point-like, 2 outer.
int endpointRole(const QvEndpoint& e) noexcept {
  if (const QvCylinderEndpoint* c = asCylinder(e)) {
    if (c->getSnapMode() == QvCylinderEndpoint::CenterMode) return 1;
    if (c->getSnapMode() == QvCylinderEndpoint::OuterMode) return 2;
    return 0;
  }
  return dynamic_cast<const QvCoordinateEndpoint*>(&e) != nullptr ? 1 : 0;
}

// Classifies the pair and moves every cylinder endpoint to its cylinder's
// origin, where the searches start from. A pair of another kind is left as
// it is: nothing is known about how its endpoints are meant to be measured.
int resolvePrelude(QvEndpoint& a, QvEndpoint& b) {
  const int kind = classifyEndpointPair(a, b);
  if (kind == EndpointPairOther) return kind;
  for (QvEndpoint* e : {&a, &b})
    if (QvCylinderEndpoint* c = asCylinder(*e)) c->setPosition(c->getCylinder().getOrigin());
  return kind;
}

const QvCylinder& cylinderOf(const QvEndpoint& e) noexcept { return asCylinder(e)->getCylinder(); }

// One projection step of the searches: `point` projected onto the plane
// through `through` normal to `axis` (plane mode), or its nearest point on the
// line through `through` along `axis` (axis mode). The plane and line handles
// are reused across steps so that a step allocates nothing.
class StepProjector {
 public:
  StepProjector(const Vec3& axis, bool planeMode) : axis_(toVector(axis)), planeMode_(planeMode) {
    if (planeMode_)
      plane_.emplace(ZuGePoint3d(), axis_);
    else
      line_.emplace(ZuGePoint3d(), axis_);
  }
  ZuGePoint3d operator()(const ZuGePoint3d& point, const ZuGePoint3d& through) {
    if (planeMode_) {
      plane_->set(through, axis_);
      return point.orthoProject(*plane_);
    }
    line_->set(through, axis_);
    return line_->closestPointTo(point);
  }

 private:
  ZuGeVector3d axis_;
  bool planeMode_;
  std::optional<ZuGePlane> plane_;
  std::optional<ZuGeLine3d> line_;
};

// The rim point an eighth of a turn on from `onRim` about the rim's normal:
// where the searches start, away from the first guess.
ZuGePoint3d turnedStart(const ZuGeCircArc3d& rim, const ZuGePoint3d& onRim) {
  const ZuGePoint3d centre = rim.center();
  ZuGeVector3d radial = onRim - centre;
  radial.rotateBy(std::numbers::pi / 4.0, rim.normal());
  return centre + radial;
}

}  // namespace

int classifyEndpointPair(const QvEndpoint& a, const QvEndpoint& b) {
  const int ra = endpointRole(a), rb = endpointRole(b);
  if (ra == 0 || rb == 0) return EndpointPairOther;
  if (ra == 1) return rb == 1 ? EndpointPairPoints : EndpointPairPointOuter;
  return rb == 1 ? EndpointPairOuterPoint : EndpointPairOuterOuter;
}

namespace ResolverSearch {

Segment searchRimFromPoint(const Vec3& point, const QvCylinder& cylinder, const Vec3& axis, bool planeMode) {
  const ZuGeCircArc3d rim = rimOf(cylinder);
  StepProjector project(axis, planeMode);
  const ZuGePoint3d p = toPoint(point);
  const ZuGePoint3d q0 = project(p, toPoint(cylinder.getOrigin()));
  ZuGePoint3d start = turnedStart(rim, rim.closestPointTo(q0));
  ZuGePoint3d end = q0;
  Segment out;
  while (out.steps < kRimMaxSteps) {
    const double d0 = start.distanceTo(end);
    const ZuGePoint3d q = project(p, start);
    start = rim.closestPointTo(q);
    end = q;
    ++out.steps;
    const double d = start.distanceTo(end);
    // Stops on the first step that does not shorten the segment (a NaN
    // length included).
    if (QvMath::equals(d, d0, kLengthTolerance) || !(d < d0)) break;
  }
  out.start = toVec(start);
  out.end = toVec(end);
  return out;
}

Segment searchTwoRims(const QvCylinder& cylinderA, const QvCylinder& cylinderB, const Vec3& axis, bool planeMode) {
  const ZuGeCircArc3d rimA = rimOf(cylinderA);
  const ZuGeCircArc3d rimB = rimOf(cylinderB);
  StepProjector project(axis, planeMode);
  const ZuGePoint3d b0 = rimB.closestPointTo(toPoint(cylinderA.getOrigin()));
  ZuGePoint3d start = turnedStart(rimB, b0);
  ZuGePoint3d end = b0;
  Segment out;
  bool onA = false;
  while (out.steps < kTwoRimMaxSteps) {
    const double d0 = start.distanceTo(end);
    const ZuGePoint3d s = start;
    const ZuGePoint3d q = project(s, end);
    onA = (out.steps % 2) == 1;  // B first, then A, B, A, ...
    start = (onA ? rimA : rimB).closestPointTo(q);
    end = s;
    ++out.steps;
    // The first step works on B alone (both ends of the starting segment lie
    // on it) and often keeps the length, for instance when the rims are normal
    // to the axis in axis mode: stopping there would leave both endpoints on
    // B. Convergence counts once both rims have taken a step.
    if (out.steps >= 2 && QvMath::equals(start.distanceTo(end), d0, kLengthTolerance)) break;
  }
  out.start = toVec(start);
  out.end = toVec(end);
  out.lastOnA = onA;
  return out;
}

}  // namespace ResolverSearch

EndpointResolver::~EndpointResolver() = default;
EndpointSimpleResolver::~EndpointSimpleResolver() = default;
EndpointSnapResolver::~EndpointSnapResolver() = default;
EndpointAutoResolver::~EndpointAutoResolver() = default;
EndpointAxisResolver::~EndpointAxisResolver() = default;
EndpointPlaneResolver::~EndpointPlaneResolver() = default;

void EndpointSimpleResolver::resolve(QvEndpoint& a, QvEndpoint& b) {
  switch (resolvePrelude(a, b)) {
    case EndpointPairPointOuter:
      b.setPosition(toVec(rimOf(cylinderOf(b)).closestPointTo(toPoint(a.getPosition()))));
      break;
    case EndpointPairOuterPoint:
      a.setPosition(toVec(rimOf(cylinderOf(a)).closestPointTo(toPoint(b.getPosition()))));
      break;
    case EndpointPairOuterOuter: {
      const ZuGeCircArc3d rimA = rimOf(cylinderOf(a));
      const ZuGeCircArc3d rimB = rimOf(cylinderOf(b));
      ZuGePoint3d onB;
      const ZuGePoint3d onA = rimA.closestPointTo(rimB, onB);
      a.setPosition(toVec(onA));
      b.setPosition(toVec(onB));
      break;
    }
    default:
      break;
  }
}

double EndpointSimpleResolver::distance(const QvEndpoint& a, const QvEndpoint& b) const {
  return (a.getPosition() - b.getPosition()).length();
}

double EndpointSnapResolver::distance(const QvEndpoint& a, const QvEndpoint& /*b*/) const {
  return (a.getPosition() - storedPoint_).length();
}

void EndpointSnapResolver::resolveSnapped(QvEndpoint& a, QvEndpoint& b, bool plane) {
  using namespace ResolverSearch;
  switch (resolvePrelude(a, b)) {
    case EndpointPairPoints:
      break;
    case EndpointPairPointOuter:
      b.setPosition(searchRimFromPoint(a.getPosition(), cylinderOf(b), axis_, plane).start);
      break;
    case EndpointPairOuterPoint:
      a.setPosition(searchRimFromPoint(b.getPosition(), cylinderOf(a), axis_, plane).start);
      break;
    case EndpointPairOuterOuter: {
      const Segment s = searchTwoRims(cylinderOf(a), cylinderOf(b), axis_, plane);
      a.setPosition(s.lastOnA ? s.start : s.end);
      b.setPosition(s.lastOnA ? s.end : s.start);
      break;
    }
    default:
      return;  // another kind: the stored point stays
  }
  const Vec3& pa = a.getPosition();
  const Vec3& pb = b.getPosition();
  const double along = (pb - pa).dot(axis_);
  storedPoint_ = plane ? pb - axis_ * along : pa + axis_ * along;
}

void EndpointPlaneResolver::resolve(QvEndpoint& a, QvEndpoint& b) { resolveSnapped(a, b, true); }
void EndpointAxisResolver::resolve(QvEndpoint& a, QvEndpoint& b) { resolveSnapped(a, b, false); }

void EndpointAutoResolver::resolve(QvEndpoint& a, QvEndpoint& b) {
  resolveSnapped(a, b, true);
  const Vec3 a1 = a.getPosition(), b1 = b.getPosition(), p1 = getStoredPoint();
  resolveSnapped(a, b, false);
  const Vec3 p2 = getStoredPoint();
  // The longer result wins; on a tie the axis result (already in place).
  if ((a1 - p1).lengthSquared() > (a.getPosition() - p2).lengthSquared()) {
    a.setPosition(a1);
    b.setPosition(b1);
    setStoredPoint(p1);
  }
}

AdvancedMeasurementResolver::~AdvancedMeasurementResolver() = default;

void AdvancedMeasurementResolver::resolve(const Vec3& pA, const Vec3& nA, const Vec3& pB, const Vec3& nB,
                                          Vec3& point1, Vec3& point2, Vec3& point3) const {
  // cos(89 degrees): normals within about a degree of one line are parallel.
  constexpr double kParallelTolerance = 0.0174524064372836;
  if (QvMath::areParallel(nA, nB, kParallelTolerance)) {
    point1 = pA;
    point2 = pB;
    point3 = (pA + pB) * 0.5;
    return;
  }
  const Vec3 d = nA.cross(nB).normalized();
  const ZuGePlane crossSection(toPoint(pA), toVector(d));
  const ZuGePlane surfaceB(toPoint(pB), toVector(nB));
  ZuGePoint3d hit;
  if (surfaceB.intersectWith(ZuGeLine3d(toPoint(pA), toVector(nA.cross(d))), hit)) point3 = toVec(hit);
  point1 = pA;
  // Point 2 is sought in a buffer that holds point 3, which it keeps when the
  // line misses the plane.
  hit = toPoint(point3);
  crossSection.intersectWith(ZuGeLine3d(toPoint(pB), toVector(d)), hit);
  point2 = toVec(hit);
}

MeasurementResolverRenderer::~MeasurementResolverRenderer() = default;
MeasurementSimpleResolverRenderer::~MeasurementSimpleResolverRenderer() = default;
MeasurementSnapResolverRenderer::~MeasurementSnapResolverRenderer() = default;
MeasurementAutoResolverRenderer::~MeasurementAutoResolverRenderer() = default;
MeasurementAxisResolverRenderer::~MeasurementAxisResolverRenderer() = default;
MeasurementPlaneResolverRenderer::~MeasurementPlaneResolverRenderer() = default;

std::unique_ptr<MeasurementResolverRenderer> makeResolverRenderer(const SnapFrame* frame, uint32_t snapMode,
                                                                  uint32_t snapAxis) {
  if (frame == nullptr) return std::make_unique<MeasurementSimpleResolverRenderer>();
  if (snapMode > 2) return nullptr;
  // A snap axis outside 0-2 (a damaged file) names no column: it snaps to Z,
  // the axis an absent direction reads as, and the renderer keeps the index
  // so that it is written back as it came.
  const int column = snapAxis <= 2 ? static_cast<int>(snapAxis) : 2;
  // The formulas of the snapped resolves need a unit axis; a rotation's
  // column already is one.
  const Vec3 axis = frame->getRotation().column(column).normalized();
  switch (snapMode) {
    case 0:
      return std::make_unique<MeasurementAutoResolverRenderer>(frame, snapAxis, axis);
    case 1:
      return std::make_unique<MeasurementAxisResolverRenderer>(frame, snapAxis, axis);
    default:
      return std::make_unique<MeasurementPlaneResolverRenderer>(frame, snapAxis, axis);
  }
}

}  // namespace Korveth::Nexmora::Data
