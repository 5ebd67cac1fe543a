#pragma once
// Cameras of the engine: the frustum test, the camera base tyCamera (image
// size, view transform, projection) and the arc-ball camera tyVessaCamera
// that project documents store under "ActiveViewport" > "tyArcBallCamera".
//
// Camera coordinates look down -z with y up. The arc ball circles its centre:
// eye = centre + distance * R(q) * (0, 0, 1), up = R(q) * (0, 1, 0). The
// perspective projection uses the vertical field of view (degrees); the
// orthographic one spans a half height of distance * tan(fov / 2) and the
// matching half width.
#include <array>
#include <string>

#include "platform/common/QvMatrix4x4T.h"
#include "platform/common/QvProjection.h"
#include "platform/common/QvQuaternion.h"
#include "platform/common/QvTransform.h"
#include "platform/common/QvVector3T.h"
#include "platform/common/QvVector4T.h"
#include "platform/engine/tySceneNode.h"

class CqvpActiveViewport;

namespace Korveth::Nexmora::Engine {

using Foundation::QvMatrix4x4T;
using Foundation::QvProjection;
using Foundation::QvQuaternion;
using Foundation::QvVector4T;

// The arc-ball camera as a project document carries it.
struct CameraNode {
  QvQuaternion orientation;
  QvVector3T<double> center{0, 0, 0};
  double distance = 1.0;
  bool orthographic = false;
  bool visible = true;
  std::wstring nodeName = L"tyArcBallCamera";
  double nearPlane = 0.01;
  double farPlane = 1000.0;
  double fieldOfView = 45.0;  // degrees
  uint32_t upAxis = 0;
};

// The active viewport's record: its camera.
struct ActiveViewportNode {
  CameraNode camera;
};

// Six planes a x + b y + c z + d >= 0 (inside) from a projection x view
// matrix: left, right, bottom, top, near, far.
class tyFrustum {
 public:
  tyFrustum() noexcept = default;
  explicit tyFrustum(const QvMatrix4x4T<double>& projectionTimesView) noexcept { set(projectionTimesView); }
  void set(const QvMatrix4x4T<double>& m) noexcept;
  // Inside or on every plane; a non-finite point is outside.
  bool pointInFrustum(const QvVector3T<double>& p) const noexcept;
  const std::array<QvVector4T<double>, 6>& getPlanes() const noexcept { return planes_; }

 private:
  std::array<QvVector4T<double>, 6> planes_{};
};

class tyCamera : public tySceneNode {
 public:
  explicit tyCamera(QvEngineState* state = nullptr) : tySceneNode(state) { setNodeClassName(L"tyCamera"); }

  int getCameraWidth() const noexcept { return width_; }
  int getCameraHeight() const noexcept { return height_; }
  // Sizes below 1 are taken as 1.
  void setCameraSize(int width, int height) noexcept;

  // World (global) to camera coordinates.
  virtual QvTransform getCameraTransform() const { return QvTransform(); }
  virtual QvProjection getProjectionMatrix() const { return QvProjection(); }
  tyFrustum getFrustum() const;

  // Writes the camera below the "ActiveViewport" element; the base camera
  // writes nothing.
  virtual void onSave(CqvpActiveViewport* element) const { (void)element; }

  // The view transform looking from eye at centre with the given up.
  static QvTransform lookAt(const QvVector3T<double>& eye, const QvVector3T<double>& centre,
                            const QvVector3T<double>& up) noexcept;

 private:
  int width_ = 640;
  int height_ = 480;
};

class tyVessaCamera : public tyCamera {
 public:
  explicit tyVessaCamera(QvEngineState* state = nullptr);

  const QvQuaternion& getCurrentOrientation() const noexcept { return orientation_; }
  void setOrientation(const QvQuaternion& q) noexcept { orientation_ = q; }
  const QvVector3T<double>& getCenter() const noexcept { return center_; }
  void setCenter(const QvVector3T<double>& c) noexcept { center_ = c; }
  double getDistance() const noexcept { return distance_; }
  void setDistance(double d) noexcept { distance_ = d; }
  bool isOrthographic() const noexcept { return orthographic_; }
  void setOrthographic(bool ortho) noexcept { orthographic_ = ortho; }
  double getCameraNearPlane() const noexcept { return near_; }
  void setCameraNearPlane(double n) noexcept { near_ = n; }
  double getCameraFarPlane() const noexcept { return far_; }
  void setCameraFarPlane(double f) noexcept { far_ = f; }
  // Degrees.
  double getFieldOfView() const noexcept { return fov_; }
  void setFieldOfView(double degrees) noexcept { fov_ = degrees; }
  uint32_t getUpAxis() const noexcept { return upAxis_; }
  void setUpAxis(uint32_t axis) noexcept { upAxis_ = axis; }

  QvVector3T<double> getEye() const noexcept;
  QvVector3T<double> getUp() const noexcept;

  QvTransform getCameraTransform() const override;
  QvProjection getProjectionMatrix() const override;

  // Takes every field of the record. Always true.
  bool onLoad(const CameraNode& record);
  CameraNode toRecord() const;
  // A "tyArcBallCamera" with its ten children (Orientation, Center, Distance,
  // Orthographic, Visible, NodeName, NearPlane, FarPlane, FieldOfView,
  // UpAxis) becomes the element's camera.
  void onSave(CqvpActiveViewport* element) const override;

 private:
  QvQuaternion orientation_;
  QvVector3T<double> center_{0, 0, 0};
  double distance_ = 1.0;
  bool orthographic_ = false;
  double near_ = 0.01;
  double far_ = 1000.0;
  double fov_ = 45.0;
  uint32_t upAxis_ = 0;
};

}  // namespace Korveth::Nexmora::Engine
