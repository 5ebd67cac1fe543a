// Cameras: the arc ball's eye and up, the view transform, both projections
// and the frustum on known values, the viewport, and the "tyArcBallCamera"
// element written and read back.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "document/CqvpDocument.h"
#include "document/CqvpElements.h"
#include "document/SchemaShotsSupport.h"
#include "platform/engine/QvEngineState.h"
#include "platform/engine/tyViewport.h"
#include "PythonCheckSupport.h"

using namespace Korveth::Nexmora::Engine;

namespace {

// The tolerance is absolute and applies to each component on its own.
void expectNear(const QvVector3T<double>& a, const QvVector3T<double>& b, double tol = 1e-12) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

// Takes a world point through the view and then the projection. The result is not divided by w, so
// callers can divide for screen positions or use w itself to tell points behind the eye.
QvVector4T<double> clip(const tyCamera& camera, const QvVector3T<double>& p) {
  const QvVector3T<double> q = camera.getCameraTransform() * p;
  return camera.getProjectionMatrix().apply({q.x, q.y, q.z, 1.0});
}

}  // namespace

TEST(Camera, ArcBallEyeUpAndViewTransform) {
  tyVessaCamera camera;
  EXPECT_EQ(camera.getCameraWidth(), 640);
  EXPECT_EQ(camera.getCameraHeight(), 480);
  camera.setCenter({1, 2, 3});
  camera.setDistance(10);
  // With no rotation the eye sits on the +z side of the center: 3 + 10 = 13, looking down -z.
  expectNear(camera.getEye(), {1, 2, 13});
  expectNear(camera.getUp(), {0, 1, 0});
  // A quarter turn about x: the eye swings to -y, up to +z.
  camera.setOrientation(QvQuaternion::fromAxisAngle({1, 0, 0}, M_PI / 2));
  // The turn takes +z to -y, so the eye is the center moved by -10 in y: 2 - 10 = -8.
  expectNear(camera.getEye(), {1, -8, 3});
  expectNear(camera.getUp(), {0, 0, 1});
  const QvTransform view = camera.getCameraTransform();
  expectNear(view * camera.getEye(), {0, 0, 0});
  // The view looks along -z, so the center lies at minus the distance.
  expectNear(view * camera.getCenter(), {0, 0, -10});
  expectNear(view * QvVector3T<double>{1, -8, 4}, {0, 1, 0});  // up is +y on screen
  expectNear(view * QvVector3T<double>{2, -8, 3}, {1, 0, 0});  // right is +x
}

TEST(Camera, PerspectiveAndOrthographicProjectionOnKnownValues) {
  tyVessaCamera camera;
  camera.setDistance(10);
  // With 90 degrees the half height of the view equals the distance ahead, as tan(45 deg) = 1,
  // which keeps the expected numbers simple.
  camera.setFieldOfView(90);
  camera.setCameraNearPlane(1);
  camera.setCameraFarPlane(100);
  camera.setCameraSize(200, 100);
  // Perspective: the point at the top edge of the view 9 units ahead.
  QvVector4T<double> c = clip(camera, {0, 9, 1});
  EXPECT_NEAR(c.y / c.w, 1.0, 1e-12);
  // In perspective w is the distance ahead of the eye: the eye is at z = 10 and the point at z =
  // 1.
  EXPECT_NEAR(c.w, 9.0, 1e-12);
  c = clip(camera, {18, 0, 1});  // aspect 2: right edge at twice the height
  EXPECT_NEAR(c.x / c.w, 1.0, 1e-12);
  // z = 9 is 1 unit ahead of the eye, and z = -90 below is 100 units ahead.
  c = clip(camera, {0, 0, 9});  // near plane maps to -1
  EXPECT_NEAR(c.z / c.w, -1.0, 1e-12);
  c = clip(camera, {0, 0, -90});  // far plane to +1
  EXPECT_NEAR(c.z / c.w, 1.0, 1e-12);

  // Orthographic: half height = distance * tan(45 deg) = 10, half width 20.
  camera.setOrthographic(true);
  // The point is 50 units ahead and still lands on the top edge, because depth does not change the
  // size in this projection; w stays 1 for the same reason.
  c = clip(camera, {0, 10, -40});
  EXPECT_NEAR(c.w, 1.0, 1e-15);
  EXPECT_NEAR(c.y, 1.0, 1e-12);
  c = clip(camera, {-20, 0, 5});
  EXPECT_NEAR(c.x, -1.0, 1e-12);
  // Depth is linear here: (2 * 5 - (100 + 1)) / (100 - 1) = -91 / 99.
  EXPECT_NEAR(c.z, -91.0 / 99.0, 1e-12);  // 5 units ahead of the eye, between near 1 and far 100
}

TEST(Camera, FrustumHoldsWhatTheProjectionShows) {
  tyVessaCamera camera;
  camera.setDistance(10);
  camera.setFieldOfView(90);
  camera.setCameraNearPlane(1);
  camera.setCameraFarPlane(100);
  // A square view, so at 9 units ahead both half width and half height are 9. That puts 8.9 just
  // inside and 9.1 just outside.
  camera.setCameraSize(100, 100);
  const tyFrustum frustum = camera.getFrustum();
  // Depths count from the eye at z = 10: z = 8.99 is 1.01 ahead and passes the near plane, z = -91
  // is 101 ahead and lies past the far plane. A NaN coordinate must count as outside.
  struct Case {
    QvVector3T<double> p;
    bool inside;
  } cases[] = {
      {{0, 0, 0}, true},    {{0, 0, 8.99}, true},  {{0, 0, 9.5}, false},  // behind the near plane
      {{0, 0, -89}, true},  {{0, 0, -91}, false},  {{8.9, 0, 1}, true},
      {{9.1, 0, 1}, false}, {{0, -9.1, 1}, false}, {{0, 0, 20}, false},  // behind the eye
      {{NAN, 0, 0}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(frustum.pointInFrustum(c.p), c.inside) << c.p.x << " " << c.p.y << " " << c.p.z;
  // The same through the projection: inside exactly when the clip point is.
  for (const auto& c : cases) {
    if (std::isnan(c.p.x)) continue;
    const QvVector4T<double> q = clip(camera, c.p);
    // Comparing with w avoids the division. For the point 10 units behind the eye w is -10, so no
    // absolute value can be within it.
    const bool inClip = q.w > 0 && std::fabs(q.x) <= q.w && std::fabs(q.y) <= q.w && std::fabs(q.z) <= q.w;
    EXPECT_EQ(inClip, c.inside) << c.p.x << " " << c.p.y << " " << c.p.z;
  }
}

TEST(Camera, ViewportOwnsAnArcBallCameraAndBecomesTheStateCamera) {
  QvEngineState state;
  auto viewport = std::make_unique<tyViewport>(L"Default", &state, 300, 200, 0);
  EXPECT_EQ(viewport->getPointCloudDisplayType(), 2);
  EXPECT_EQ(viewport->getName(), L"Default");
  // Taken before the viewport is moved into the state. Moving the unique_ptr changes the owner,
  // not the object, so this address stays good for the comparisons below.
  tyVessaCamera* camera = viewport->getCamera();
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->getCameraWidth(), 300);
  state.setActiveViewport(std::move(viewport));
  EXPECT_EQ(state.getActiveCamera(), camera);
  EXPECT_EQ(state.getActiveViewport()->getCamera(), camera);
  // A null viewport leaves the current one in place, so the camera pointer remains valid.
  state.setActiveViewport(nullptr);  // ignored
  EXPECT_EQ(state.getActiveCamera(), camera);
}

TEST(Camera, SavedCameraReadsBackIntoTheSameRecord) {
  // Visibility, name, both planes and the field of view differ from a fresh camera's values, so a
  // field lost on the way cannot pass by luck. The fractions are exact in binary and survive the
  // text form, which permits exact comparison.
  CameraNode record;
  // The arguments are w, x, y, z, while the script below reads x, y, z, w and so expects -0.5
  // first.
  record.orientation = QvQuaternion(0.5, -0.5, 0.5, 0.5);
  record.center = {1000.25, -20.5, 3.125};
  record.distance = 42.5;
  record.orthographic = true;
  record.visible = false;
  // Quotes, ampersand and angle brackets need escaping in an XML attribute.
  record.nodeName = L"Cam \"A\" & <B>";
  record.nearPlane = 0.125;
  record.farPlane = 12345.5;
  record.fieldOfView = 60;
  record.upAxis = 2;
  tyVessaCamera camera;
  ASSERT_TRUE(camera.onLoad(record));

  CqvpDocument document;
  auto* root = new CqvpKorveth();
  ASSERT_TRUE(document.setRoot(root));
  document.typedRoot = root;
  CqvpActiveViewport* viewport = root->addActiveViewport();
  camera.onSave(viewport);
  ASSERT_NE(viewport->tyArcBallCamera, nullptr);
  const char* order[] = {"Orientation", "Center",    "Distance", "Orthographic", "Visible",
                         "NodeName",    "NearPlane", "FarPlane", "FieldOfView",  "UpAxis"};
  // Checked before the loop, which asks for ten children by index.
  ASSERT_EQ(viewport->tyArcBallCamera->getChildCount(), 10);
  for (int i = 0; i < 10; ++i) {
    const std::wstring& name = viewport->tyArcBallCamera->getChild(i)->getName();
    // Narrowing letter by letter works because these element names are plain ASCII.
    EXPECT_EQ(std::string(name.begin(), name.end()), order[i]);
  }

  const std::string text = schematest::writeDocument(document);
  enginetest::ScratchFolder folder;
  std::string script;
  {
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before Python opens it.
    std::ofstream(folder.narrow("camera.xml")) << text;
    // Python's own XML parser checks the text, so a mistake that the writer and the reader here
    // share would still be found. A failed assert ends the script with a nonzero status.
    script = R"PY(
import sys, xml.etree.ElementTree as ET
cam = ET.parse(sys.argv[1]).getroot().find('ActiveViewport/tyArcBallCamera')
v = lambda tag: cam.find(tag).get('Value')
o = cam.find('Orientation').attrib
assert [float(o[k]) for k in 'xyzw'] == [-0.5, 0.5, 0.5, 0.5], o
c = cam.find('Center').attrib
assert [float(c[k]) for k in 'XYZ'] == [1000.25, -20.5, 3.125], c
assert float(v('Distance')) == 42.5 and v('Orthographic') == '1' and v('Visible') == '0'
assert v('NodeName') == 'Cam "A" & <B>', v('NodeName')
assert float(v('NearPlane')) == 0.125 and float(v('FarPlane')) == 12345.5
assert float(v('FieldOfView')) == 60 and v('UpAxis') == '2'
print('ok')
)PY";
  }
  const auto check = enginetest::runPythonCheck(folder, script, folder.narrow("camera.xml"));
  EXPECT_EQ(check.status, 0) << check.output;

  auto back = schematest::readDocument(text);
  ASSERT_NE(back->typedRoot->ActiveViewport, nullptr);
  const CqvpTyArcBallCamera* e = back->typedRoot->ActiveViewport->tyArcBallCamera;
  ASSERT_NE(e, nullptr);
  CameraNode r;
  // The attributes are passed by name in the constructor's order, w first.
  r.orientation = QvQuaternion(e->Orientation->w, e->Orientation->x, e->Orientation->y, e->Orientation->z);
  r.center = {e->Center->X, e->Center->Y, e->Center->Z};
  r.distance = e->Distance->Value;
  r.orthographic = e->Orthographic->Value != 0;
  r.visible = e->Visible->Value != 0;
  r.nodeName = e->NodeName->Value;
  r.nearPlane = e->NearPlane->Value;
  r.farPlane = e->FarPlane->Value;
  r.fieldOfView = e->FieldOfView->Value;
  r.upAxis = static_cast<uint32_t>(e->UpAxis->Value);
  tyVessaCamera loaded;
  loaded.onLoad(r);
  // The record has now gone through a camera, the XML text and a second camera; it must equal the
  // first one exactly.
  const CameraNode out = loaded.toRecord();
  EXPECT_EQ(out.orientation, record.orientation);
  EXPECT_EQ(out.center, record.center);
  EXPECT_EQ(out.distance, record.distance);
  EXPECT_EQ(out.orthographic, record.orthographic);
  EXPECT_EQ(out.visible, record.visible);
  EXPECT_EQ(out.nodeName, record.nodeName);
  EXPECT_EQ(out.nearPlane, record.nearPlane);
  EXPECT_EQ(out.farPlane, record.farPlane);
  EXPECT_EQ(out.fieldOfView, record.fieldOfView);
  EXPECT_EQ(out.upAxis, record.upAxis);

  // The defaults of a record are those of a fresh camera.
  const CameraNode fresh = tyVessaCamera().toRecord();
  const CameraNode defaults;
  // Compared with the default record, while the planes, field of view and name below are pinned to
  // fixed values, so changing both defaults together is noticed there.
  EXPECT_EQ(fresh.distance, defaults.distance);
  EXPECT_EQ(fresh.nearPlane, 0.01);
  EXPECT_EQ(fresh.farPlane, 1000.0);
  EXPECT_EQ(fresh.fieldOfView, 45.0);
  EXPECT_EQ(fresh.nodeName, L"tyArcBallCamera");
  EXPECT_TRUE(fresh.visible);
}
