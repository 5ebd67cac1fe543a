/*
 * Turns camera settings into a world-to-camera transform and a projection, and combines the two
 * into six planes for point tests. getFrustum reaches the arc-ball overrides through virtual
 * calls, and these recompute from the current fields, so nothing needs refreshing after a setter.
 * The image size kept by the base class enters only as the aspect ratio. Settings come in through
 * a CameraNode and go out as one or as document elements.
 */
#include "platform/engine/tyCamera.h"

#include <cmath>

#include "document/CqvpElements.h"
#include "platform/engine/ElementSlots.h"

namespace Korveth::Nexmora::Engine {

using Foundation::QvRotationMatrix;

// A point is inside when its clip coordinates satisfy -w <= x, y, z <= w. Each inequality is the
// last row plus or minus another row: x <= w, for instance, becomes r3 - r0. The planes are not
// normalised, so only the sign of a plane's value is meaningful, not its size.
void tyFrustum::set(const QvMatrix4x4T<double>& m) noexcept {
  auto row = [&](int r) { return QvVector4T<double>{m(r, 0), m(r, 1), m(r, 2), m(r, 3)}; };
  const QvVector4T<double> r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
  auto add = [](const QvVector4T<double>& a, const QvVector4T<double>& b, double s) {
    return QvVector4T<double>{a.x + s * b.x, a.y + s * b.y, a.z + s * b.z, a.w + s * b.w};
  };
  planes_ = {add(r3, r0, 1), add(r3, r0, -1), add(r3, r1, 1), add(r3, r1, -1), add(r3, r2, 1), add(r3, r2, -1)};
}

bool tyFrustum::pointInFrustum(const QvVector3T<double>& p) const noexcept {
  for (const QvVector4T<double>& q : planes_) {
    const double s = q.x * p.x + q.y * p.y + q.z * p.z + q.w;
    // Written as a negation so that a NaN sum is rejected. A default-constructed frustum has
    // all-zero planes and accepts every finite point.
    if (!(s >= 0.0)) return false;
  }
  return true;
}

void tyCamera::setCameraSize(int width, int height) noexcept {
  width_ = width < 1 ? 1 : width;
  // The floor of 1 keeps the aspect ratio finite, as getProjectionMatrix divides by the height
  // without a check.
  height_ = height < 1 ? 1 : height;
}

// With the view applied first, the planes come out in world coordinates and pointInFrustum takes
// world points directly.
tyFrustum tyCamera::getFrustum() const { return tyFrustum(getProjectionMatrix().times(getCameraTransform())); }

// The rows of r are the camera axes in world coordinates, and the translation sends the eye to the
// origin. Eye (0, 0, 5), centre at the origin and up (0, 1, 0) give an identity rotation and
// translation (0, 0, -5), so the centre lies on -z.
QvTransform tyCamera::lookAt(const QvVector3T<double>& eye, const QvVector3T<double>& centre,
                             const QvVector3T<double>& up) noexcept {
  QvVector3T<double> z = (eye - centre).normalized();
  if (z.lengthSquared() == 0.0) z = {0, 0, 1};
  QvVector3T<double> x = up.cross(z).normalized();
  if (x.lengthSquared() == 0.0) {  // up along the view direction: any perpendicular
    x = QvVector3T<double>{0, 1, 0}.cross(z).normalized();
    // Reached when z runs along y as well; it cannot then also be parallel to x.
    if (x.lengthSquared() == 0.0) x = QvVector3T<double>{1, 0, 0}.cross(z).normalized();
  }
  // Recomputed instead of using up, which need not be perpendicular to z.
  const QvVector3T<double> y = z.cross(x);
  const QvRotationMatrix r(x, y, z);
  return QvTransform(r, -(r * eye));
}

tyVessaCamera::tyVessaCamera(QvEngineState* state) : tyCamera(state) {
  setNodeClassName(L"tyVessaCamera");
  setNodeName(L"tyArcBallCamera");
}

QvVector3T<double> tyVessaCamera::getEye() const noexcept {
  return center_ + orientation_.rotate({0, 0, 1}) * distance_;
}

QvVector3T<double> tyVessaCamera::getUp() const noexcept { return orientation_.rotate({0, 1, 0}); }

QvTransform tyVessaCamera::getCameraTransform() const { return lookAt(getEye(), center_, getUp()); }

QvProjection tyVessaCamera::getProjectionMatrix() const {
  // Divided as doubles: 640 / 480 in integers would give 1.
  const double aspect = static_cast<double>(getCameraWidth()) / static_cast<double>(getCameraHeight());
  if (!orthographic_) return QvProjection::perspective(fov_, aspect, near_, far_);
  // The half height a perspective view shows at the centre's distance, so switching modes keeps
  // the size of things there. Distance 10 and 45 degrees give about 4.14, and about 5.52 for the
  // half width at 640 x 480.
  const double halfHeight = distance_ * std::tan(fov_ * (3.14159265358979323846 / 180.0) * 0.5);
  const double halfWidth = halfHeight * aspect;
  return QvProjection::orthographic(-halfWidth, halfWidth, -halfHeight, halfHeight, near_, far_);
}

bool tyVessaCamera::onLoad(const CameraNode& r) {
  orientation_ = r.orientation;
  center_ = r.center;
  distance_ = r.distance;
  orthographic_ = r.orthographic;
  setVisible(r.visible);
  setNodeName(r.nodeName);
  near_ = r.nearPlane;
  far_ = r.farPlane;
  fov_ = r.fieldOfView;
  upAxis_ = r.upAxis;
  return true;
}

CameraNode tyVessaCamera::toRecord() const {
  CameraNode r;
  r.orientation = orientation_;
  r.center = center_;
  r.distance = distance_;
  r.orthographic = orthographic_;
  r.visible = isVisible();
  r.nodeName = getNodeName();
  r.nearPlane = near_;
  r.farPlane = far_;
  r.fieldOfView = fov_;
  r.upAxis = upAxis_;
  return r;
}

// A child that cannot be added is skipped and the remaining ones are still written. A new setting
// has to be added here as well as in onLoad and toRecord to survive saving and loading.
void tyVessaCamera::onSave(CqvpActiveViewport* element) const {
  if (element == nullptr) return;
  CqvpTyArcBallCamera* cam = addSlotElement(*element, element->tyArcBallCamera);
  if (cam == nullptr) return;
  if (auto* o = addSlotElement(*cam, cam->Orientation)) {
    o->x = orientation_.x;
    o->y = orientation_.y;
    o->z = orientation_.z;
    o->w = orientation_.w;
  }
  if (auto* c = addSlotElement(*cam, cam->Center)) {
    c->X = center_.x;
    c->Y = center_.y;
    c->Z = center_.z;
  }
  if (auto* d = addSlotElement(*cam, cam->Distance)) d->Value = distance_;
  if (auto* o = addSlotElement(*cam, cam->Orthographic)) o->Value = orthographic_ ? 1 : 0;
  if (auto* v = addSlotElement(*cam, cam->Visible)) v->Value = isVisible() ? 1 : 0;
  if (auto* n = addSlotElement(*cam, cam->NodeName)) n->Value = getNodeName();
  if (auto* n = addSlotElement(*cam, cam->NearPlane)) n->Value = near_;
  if (auto* f = addSlotElement(*cam, cam->FarPlane)) f->Value = far_;
  if (auto* f = addSlotElement(*cam, cam->FieldOfView)) f->Value = fov_;
  if (auto* u = addSlotElement(*cam, cam->UpAxis)) u->Value = static_cast<int32_t>(upAxis_);
}

}  // namespace Korveth::Nexmora::Engine
