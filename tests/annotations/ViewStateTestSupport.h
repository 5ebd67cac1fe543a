#pragma once
// What the view-state tests share: a 3-D view state as a document holds it
// (camera, limit-box corners, a clip node of two filters, region and scan
// statuses, annotations, a background), its record as the document reader
// gives it, and the numpy check of re-based values.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "annotations/ViewStateRecords.h"
#include "annotations/ViewStates.h"
#include "document/CqvpElements.h"
#include "support/TestData.h"
#include "tests/annotations/InfoMgrTestSupport.h"

namespace viewstatetest {

using namespace Korveth::Nexmora::Data;
using Korveth::Nexmora::Foundation::QvTransform;
using Korveth::Nexmora::Foundation::QvUUID;
using Korveth::Nexmora::Foundation::QvVector3T;

// The default region's layer identifier text.
inline const char* kDefaultRegion = "{D0D0D0D0-0000-4000-8000-00000000000D}";

// Eight corners of a box near (1000, 2000, 50), written with 17 digits.
inline std::string cornersXml() {
  std::ostringstream s;
  s.precision(17);
  for (int i = 0; i < 8; ++i)
    s << "<Vertex x=\"" << (990.125 + 20.5 * (i & 1)) << "\" y=\"" << (1990.3 + 19.7 * ((i >> 1) & 1)) << "\" z=\""
      << (40.0 + 20.25 * ((i >> 2) & 1)) << "\"/>";
  return s.str();
}

// A clip node with a plane filter and a multi-plane filter, each with its
// own limit box, over two scans, clipping the outside; the nodes combine by
// intersection.
inline std::string clippingXml() {
  return "<ClippingBoundaries><OperationFlag Value=\"1\"/><AllSpatialFilters>"
         "<ClipNode guid=\"{C1C1C1C1-0000-4000-8000-0000000000C1}\"><AllGeometryVolumeFilters>"
         "<GeometryVolumeFilter GeometryVolumeFilterOrder=\"0\" id=\"{F0F0F0F0-0000-4000-8000-0000000000F0}\">"
         "<PlaneSelection><PlaneInfo distance=\"2.5\" PlaneX=\"0\" PlaneY=\"0.6\" PlaneZ=\"0.8\" "
         "PlaneDistance=\"-1240\"/><GeometryVolumeType Value=\"0\"/></PlaneSelection></GeometryVolumeFilter>"
         "<GeometryVolumeFilter GeometryVolumeFilterOrder=\"1\" id=\"{F1F1F1F1-0000-4000-8000-0000000000F1}\">"
         "<MultiPlaneSelection><PlaneList><Plane X=\"1\" Y=\"0\" Z=\"0\" D=\"-1005\"/>"
         "<Plane X=\"-1\" Y=\"0\" Z=\"0\" D=\"995\"/></PlaneList><GeometryVolumeType Value=\"0\"/>"
         "</MultiPlaneSelection></GeometryVolumeFilter></AllGeometryVolumeFilters><LimitBoxList>"
         "<MultiPlaneFilter><PlaneList><Plane X=\"0\" Y=\"0\" Z=\"1\" D=\"-60\"/></PlaneList>"
         "<GeometryVolumeType Value=\"0\"/></MultiPlaneFilter>"
         "<MultiPlaneFilter><PlaneList><Plane X=\"0\" Y=\"0\" Z=\"-1\" D=\"40\"/></PlaneList>"
         "<GeometryVolumeType Value=\"0\"/></MultiPlaneFilter></LimitBoxList>"
         "<TreeList><Tree><FileId Value=\"scan-a\"/></Tree><Tree><FileId Value=\"scan-b\"/></Tree></TreeList>"
         "<ClipOutSide Value=\"1\"/></ClipNode></AllSpatialFilters></ClippingBoundaries>";
}

// One "ViewState" element with every part; the default region's status
// stands among the regions' statuses.
inline std::string viewStateXml(const std::string& id = "{A1A1A1A1-0000-4000-8000-0000000000A1}",
                                const std::string& fov = "0.75") {
  return "<ViewState ID=\"" + id + "\" Title=\"North &amp; up\" ColorMode=\"3\" FOV=\"" + fov +
         "\" PointSize=\"2\" ParallelMode=\"1\" LightingSides=\"2\" ShadingMode=\"1\" EdgeLightingMode=\"4\">"
         "<Camera><Eye X=\"1012.5\" Y=\"2040.25\" Z=\"61.5\"/><Center X=\"1000.125\" Y=\"2000.5\" Z=\"50.75\"/>"
         "<Up X=\"0\" Y=\"0.6\" Z=\"0.8\"/></Camera><LimitBox>" +
         cornersXml() + "</LimitBox>" + clippingXml() + "<Regions><Status ID=\"r1\" Visible=\"1\"/><Status ID=\"" +
         std::string(kDefaultRegion) +
         "\" Visible=\"0\"/><Status ID=\"r2\" Visible=\"0\"/></Regions>"
         "<ScanLocations><Status ID=\"scan-a\" Visible=\"1\"/><Status ID=\"scan-b\" Visible=\"0\"/></ScanLocations>"
         "<VisibleAnnotations><GUID Value=\"{11111111-2222-4333-8444-555555555555}\"/>"
         "<GUID Value=\"66666666-7777-4888-9999-aaaaaaaaaaaa\"/></VisibleAnnotations>"
         "<BackgroundColor><SimpleGradient><ColorRGBA r=\"0.1\" g=\"0.2\" b=\"0.3\" a=\"1\"/>"
         "<ColorRGBA r=\"0.4\" g=\"0.5\" b=\"0.6\" a=\"0.75\"/></SimpleGradient></BackgroundColor></ViewState>";
}

// The record of the first "ViewState" of "ViewStates" holding `body`.
inline ViewStateRecord recordOf(const std::string& body) {
  auto document = infomgrtest::parseDocument(infomgrtest::projectXml("<ViewStates>" + body + "</ViewStates>"));
  ProjectViewStates states;
  EXPECT_EQ(readViewStatesElement(states, document->typedRoot->ViewStates), 100);
  EXPECT_EQ(states.list.size(), 1u);
  return states.list.empty() ? ViewStateRecord() : states.list[0].record;
}

// The record of the first "ViewState25D" of "ViewStates25D" holding `body`.
inline ViewState25DRecord record25DOf(const std::string& body) {
  auto document = infomgrtest::parseDocument(infomgrtest::projectXml("<ViewStates25D>" + body + "</ViewStates25D>"));
  ProjectViewStates25D states;
  EXPECT_EQ(readViewStates25DElement(states, document->typedRoot->ViewStates25D), 100);
  EXPECT_EQ(states.list.size(), 1u);
  return states.list.empty() ? ViewState25DRecord() : states.list[0].record;
}

// Camera points and corners in one frame, as the numpy check takes them.
struct ViewGeometry {
  QvVector3T<double> eye{0, 0, 0}, center{0, 0, 0}, up{0, 0, 0};
  std::vector<QvVector3T<double>> corners;
};

inline ViewGeometry geometryOf(const ViewState3D& view) {
  ViewGeometry g{view.getEye(), view.getCenter(), view.getUp(), {}};
  for (const auto& c : view.getLimitBoxCorners()) g.corners.push_back({c.x, c.y, c.z});
  return g;
}

inline ViewGeometry geometryOf(const ViewStateRecord& record) {
  ViewGeometry g{record.eye, record.center, record.up, {}};
  for (const auto& c : record.limitBoxCorners) g.corners.push_back({c.x, c.y, c.z});
  return g;
}

// The geometry a "ViewState" element holds.
inline ViewGeometry geometryOf(const CqvpViewState& element) {
  ViewGeometry g;
  if (element.Camera != nullptr) {
    if (const auto* p = element.Camera->Eye) g.eye = {p->X, p->Y, p->Z};
    if (const auto* p = element.Camera->Center) g.center = {p->X, p->Y, p->Z};
    if (const auto* p = element.Camera->Up) g.up = {p->X, p->Y, p->Z};
  }
  if (element.LimitBox != nullptr)
    for (const CqvpVertex* v : element.LimitBox->Vertex) g.corners.push_back({v->x, v->y, v->z});
  return g;
}

// One re-basing check: the frame, the values held after it and (when
// `written` is set) the values written then.
struct RebasingCheck {
  QvTransform frame;
  ViewGeometry memory;
  bool hasWritten = false;
  ViewGeometry written;
};

inline std::string json(const QvVector3T<double>& v) {
  char text[96];
  std::snprintf(text, sizeof text, "[%.17g, %.17g, %.17g]", v.x, v.y, v.z);
  return text;
}

inline std::string json(const ViewGeometry& g) {
  std::string corners = "[";
  for (size_t i = 0; i < g.corners.size(); ++i) corners += (i ? ", " : "") + json(g.corners[i]);
  corners += "]";
  return "{\"eye\": " + json(g.eye) + ", \"center\": " + json(g.center) + ", \"up\": " + json(g.up) +
         ", \"corners\": " + corners + "}";
}

// Runs the numpy check of `checks` against the document's geometry; fails
// the test with the script's output when a value disagrees.
inline void expectRebasedLikeNumpy(const ViewGeometry& document, const std::vector<RebasingCheck>& checks) {
  qvtest::ScratchDir dir;
  std::string text = "{\"document\": " + json(document) + ", \"checks\": [";
  for (size_t i = 0; i < checks.size(); ++i) {
    const auto m = checks[i].frame.toRowMajor();
    std::string frame = "[";
    for (size_t k = 0; k < 16; ++k) {
      char number[40];
      std::snprintf(number, sizeof number, "%s%.17g", k ? ", " : "", m[k]);
      frame += number;
    }
    frame += "]";
    text += std::string(i ? ", " : "") + "{\"frame\": " + frame + ", \"memory\": " + json(checks[i].memory);
    if (checks[i].hasWritten) text += ", \"written\": " + json(checks[i].written);
    text += "}";
  }
  text += "]}";
  std::ofstream(dir / "checks.json") << text;
  const auto result =
      qvtest::runCommand(qvtest::python() + " '" + QV_SOURCE_DIR + "/tests/annotations/data/view_state_rebasing.py' '" +
                         (dir / "checks.json").string() + "'");
  EXPECT_EQ(result.status, 0) << result.output;
}

}  // namespace viewstatetest
