// The converters from selection, clip and operation-tree elements to the
// engine's records, on small documents read by the project-document parser.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "annotations/SelectionReaders.h"
#include "platform/engine/tyPointSelectionManager.h"
#include "support/TestData.h"
#include "tests/annotations/ElementTestSupport.h"
#include "tests/document/SchemaShotsSupport.h"

using namespace Korveth::Nexmora;
using namespace Korveth::Nexmora::Data;
using Engine::ClipManagerNode;
using Engine::MultiSelectionNode;
using Engine::OctreeSelectionNode;
using Engine::OperationTreeIntermNode;
using Engine::SelectionKind;
using Foundation::QvVector3T;
using annotationtest::rootAs;
using schematest::readDocument;

namespace {

// Gathers the coefficients into one array so that a single EXPECT_EQ compares a whole plane. That
// comparison is exact, so the expected side is built as a ZuGePlane too and goes through the same
// scaling as the plane that was read. Where the expected values are plain numbers, the tests use
// tolerances instead.
std::array<double, 4> coefficients(const ZuGePlane& p) {
  std::array<double, 4> c{};
  p.getCoefficients(c[0], c[1], c[2], c[3]);
  return c;
}

std::string planeXml(double x, double y, double z, double d) {
  std::ostringstream s;
  // Seventeen significant digits are enough for a double to survive the trip through text. With
  // the stream's default of six, a coefficient with more digits would reach the reader changed.
  s.precision(17);
  s << "<Plane X=\"" << x << "\" Y=\"" << y << "\" Z=\"" << z << "\" D=\"" << d << "\"/>";
  return s.str();
}

// A selection's common properties with every child the engine writes.
const char* kCommon =
    "<CommonProperties SelectionType=\"2\"><BoundingBox><Min X=\"-1\" Y=\"-2\" Z=\"-3\"/><Max X=\"1\" Y=\"2\" "
    "Z=\"3\"/></BoundingBox><Inverted Value=\"1\"/><LayerIndex Value=\"4\"/><SelectionSource Value=\"5\"/>"
    "<SelectionId Value=\"6\"/><LimitBoxEnabled Value=\"0\"/><LimitBoxPlanes/><TreeLists/>"
    "<CoordinateSystemChanged Value=\"0\"/><CoordinateSystem Value=\"\"/></CommonProperties>";

// Gives a complete plane selection whose only variable part is its order, so a test can tell
// several copies apart by selectionOrder. The distance 0.5 and the plane (0, 0, 2, -4) are fixed;
// tests that nest this selection inside another count on those values differing from the outer
// ones.
std::string planeSelection(int order) {
  return "<PlaneSelection SelectionOrder=\"" + std::to_string(order) + "\">" + kCommon +
         "<PlaneInfo distance=\"0.5\" PlaneX=\"0\" PlaneY=\"0\" PlaneZ=\"2\" PlaneDistance=\"-4\"/>"
         "<GeometryVolumeType Value=\"0\"/></PlaneSelection>";
}

}  // namespace

TEST(SelectionReaders, PlanesWithAZeroNormalAreTheDefaultPlane) {
  auto zero = readDocument("<Plane X=\"0\" Y=\"0\" Z=\"0\" D=\"5\"/>");
  // Starts from a plane that is not the default one, so a reader that returned early on a zero
  // normal without writing its output would fail the comparison.
  ZuGePlane plane(1, 2, 3, 4);
  readPlaneElement(plane, rootAs<CqvpPlane>(zero));
  EXPECT_EQ(coefficients(plane), coefficients(ZuGePlane()));

  auto info = readDocument("<PlaneInfo distance=\"9\" PlaneX=\"0\" PlaneY=\"0\" PlaneZ=\"0\" PlaneDistance=\"3\"/>");
  // The first read has already left the default plane here, so the starting value must be set
  // again for the PlaneInfo case to prove anything.
  plane = ZuGePlane(1, 2, 3, 4);
  readPlaneElement(plane, rootAs<CqvpPlaneInfo>(info));
  EXPECT_EQ(coefficients(plane), coefficients(ZuGePlane()));

  auto real = readDocument("<Plane X=\"0\" Y=\"3\" Z=\"4\" D=\"-10\"/>");
  readPlaneElement(plane, rootAs<CqvpPlane>(real));
  const auto c = coefficients(plane);
  // The kernel may normalise: the plane is 0.6 y + 0.8 z - 2 = 0 up to scale.
  const double scale = c[1] / 3.0;
  // The scale comes from the y coefficient, so the check holds with or without normalising.
  // Divided by the normal's length of 5, the coefficients are 0.6, 0.8 and -2 and the scale is
  // 0.2: 4 * 0.2 = 0.8 and -10 * 0.2 = -2. Left as written, the scale is 1.
  EXPECT_NEAR(c[0], 0.0, 1e-12);
  EXPECT_NEAR(c[2], 4.0 * scale, 1e-12);
  EXPECT_NEAR(c[3], -10.0 * scale, 1e-12);
}

// Prism corners from planes, checked against numpy's linear solver on the
// same plane coefficients: corner k of face f (f = 0, 1) is the common point
// of plane f and sides 2 + k and 2 + (k + 1) % 3.
TEST(SelectionReaders, PrismCornersFromPlanesMatchNumpy) {
  // Planes 0 and 1 are the two end faces and 2 to 4 the sides. They are tilted a little rather
  // than axis-aligned, so a corner depends on all three of its planes and a wrong choice of side
  // shows in the numbers.
  const std::vector<std::array<double, 4>> planes = {{0.1, -0.2, 1.0, -0.5},
                                                     {-0.05, 0.1, -1.0, 7.25},
                                                     {1.0, 0.3, 0.0, 2.0},
                                                     {-0.7, 1.0, 0.1, -3.5},
                                                     {-0.4, -1.0, 0.05, -1.0}};
  std::string xml = "<Volume Index=\"0\"><Planes Index=\"0\">";
  for (const auto& p : planes) xml += planeXml(p[0], p[1], p[2], p[3]);
  xml += "</Planes></Volume>";
  auto document = readDocument(xml);
  tyTriangleSelectionVolume volume;
  readVolumeElement(volume, rootAs<CqvpVolume>(document));

  std::ostringstream script;
  // Python must parse the same doubles that went into the XML, or the two solutions would differ
  // for reasons that have nothing to do with the reader.
  script.precision(17);
  script << "import numpy as np\nP = np.array([";
  for (const auto& p : planes) script << "[" << p[0] << "," << p[1] << "," << p[2] << "," << p[3] << "],";
  script << "])\nfor f in (0, 1):\n  for k in range(3):\n    r = [f, 2 + k, 2 + (k + 1) % 3]\n"
            "    x = np.linalg.solve(P[r, :3], -P[r, 3])\n    print('%.17g %.17g %.17g' % tuple(x))\n";
  qvtest::ScratchDir dir;
  const std::string path = (dir.path() / "corners.py").string();
  // The stream is a temporary, destroyed at the end of this statement. That flushes and closes the
  // script before the interpreter opens it; a named stream would have to be closed first.
  std::ofstream(path) << script.str();
  const auto result = qvtest::runCommand(qvtest::python() + " " + path);
  ASSERT_EQ(result.status, 0) << result.output;
  std::istringstream lines(result.output);
  for (size_t i = 0; i < 6; ++i) {
    double x, y, z;
    // Stops at the first missing or malformed number, since x, y and z are uninitialised until the
    // extraction succeeds.
    ASSERT_TRUE(lines >> x >> y >> z) << result.output;
    EXPECT_NEAR(volume.corners[i].x, x, 1e-9) << "corner " << i;
    EXPECT_NEAR(volume.corners[i].y, y, 1e-9) << "corner " << i;
    EXPECT_NEAR(volume.corners[i].z, z, 1e-9) << "corner " << i;
  }
}

// A volume can give its corners directly as points or indirectly through its planes. The three
// blocks cover more positions than needed, one too few, and none at all with planes missing as
// well.
TEST(SelectionReaders, VolumeCornersComeFromPointsOnlyWithSixPositions) {
  // A unit prism: z = 0 and z = 1, sides x = 0, y = 0, x + y = 1.
  const std::string planes = "<Planes>" + planeXml(0, 0, -1, 0) + planeXml(0, 0, 1, -1) + planeXml(-1, 0, 0, 0) +
                             planeXml(0, -1, 0, 0) + planeXml(1, 1, 0, -1) + planeXml(5, 5, 5, 5) + "</Planes>";
  // Seven positions, one more than a prism has corners, so the reader has to stop after the sixth.
  // The points (i, 0, 0) do not form the prism that the planes describe, which shows which source
  // was used.
  std::string six = "<Points>";
  for (int i = 0; i < 7; ++i) six += "<Position x=\"" + std::to_string(i) + "\" y=\"0\" z=\"0\"/>";
  six += "</Points>";
  std::string five = "<Points>";
  // One position short of a full set. Mixing these points with corners from the planes would give
  // x values of 2, 3 and 4, which the expected prism does not have.
  for (int i = 0; i < 5; ++i) five += "<Position x=\"" + std::to_string(i) + "\" y=\"0\" z=\"0\"/>";
  five += "</Points>";

  {
    auto d = readDocument("<Volume>" + planes + six + "</Volume>");
    tyTriangleSelectionVolume v;
    readVolumeElement(v, rootAs<CqvpVolume>(d));
    // Compared exactly, because positions are taken over as they are and no plane intersection is
    // involved.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(v.corners[static_cast<size_t>(i)], (QvVector3T<double>{double(i), 0, 0}));
  }
  {
    // Five positions: all corners from the planes (the sixth plane is ignored).
    auto d = readDocument("<Volume>" + planes + five + "</Volume>");
    tyTriangleSelectionVolume v;
    readVolumeElement(v, rootAs<CqvpVolume>(d));
    // The order follows from the plane triples. Corner 1 is the meeting of planes 0, 3 and 4: z =
    // 0, y = 0 and x + y = 1 give (1, 0, 0). Corner 2 takes planes 0, 4 and 2 and gives (0, 1, 0).
    // Corners 3 to 5 repeat the pattern on z = 1.
    const QvVector3T<double> expected[6] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
    for (size_t i = 0; i < 6; ++i) {
      EXPECT_NEAR(v.corners[i].x, expected[i].x, 1e-12) << i;
      EXPECT_NEAR(v.corners[i].y, expected[i].y, 1e-12) << i;
      EXPECT_NEAR(v.corners[i].z, expected[i].z, 1e-12) << i;
    }
  }
  {
    // Two planes only and no "Points": the rest are default planes; reading
    // neither fails nor touches memory beyond the five.
    auto d = readDocument("<Volume><Planes>" + planeXml(0, 0, 1, 0) + planeXml(0, 0, 1, -1) + "</Planes></Volume>");
    tyTriangleSelectionVolume v;
    readVolumeElement(v, rootAs<CqvpVolume>(d));
    // Index 4 is the last of the five planes and has no element in the document, so it must hold
    // the default. The corners are not compared here.
    EXPECT_EQ(coefficients(v.planes[4]), coefficients(ZuGePlane()));
  }
}

TEST(SelectionReaders, CommonPropertiesTakeEveryChildAndDefaultsForAbsentOnes) {
  // Nearly every field gets a value of its own, so two children read into each other's fields
  // would be noticed. The plane selection nested in ClipFilters also carries common properties and
  // a PlaneInfo, whose values must not leak into the outer node.
  auto d = readDocument(
      "<PlaneSelection SelectionOrder=\"7\"><CommonProperties SelectionType=\"3\"><BoundingBox><Min X=\"-1\" "
      "Y=\"-2\" Z=\"-3\"/><Max X=\"1\" Y=\"2\" Z=\"3\"/></BoundingBox><Inverted Value=\"2\"/><LayerIndex "
      "Value=\"4\"/><SelectionSource Value=\"5\"/><SelectionId Value=\"6\"/>"
      "<GlobalTransform m11=\"1\" m21=\"0\" m31=\"0\" m41=\"0\" m12=\"0\" m22=\"1\" m32=\"0\" m42=\"0\" m13=\"0\" "
      "m23=\"0\" m33=\"1\" m43=\"0\" m14=\"10\" m24=\"20\" m34=\"30\" m44=\"1\"/>"
      "<LimitBoxEnabled Value=\"1\"/><LimitBoxPlanes>" +
      planeXml(1, 0, 0, -1) + planeXml(-1, 0, 0, -1) + planeXml(0, 1, 0, -1) + planeXml(0, -1, 0, -1) +
      planeXml(0, 0, 1, -1) + planeXml(0, 0, -1, -1) + planeXml(7, 7, 7, 7) +
      "</LimitBoxPlanes><TreeLists><Tree Index=\"0\"><FileId Value=\"scan-a\"/><Visible Value=\"0\"/>"
      "<CurrentPos X=\"1\" Y=\"2\" Z=\"3\"/><CurrentRot X=\"4\" Y=\"5\" Z=\"6\"/><CurrentScale X=\"2\" Y=\"2\" "
      "Z=\"2\"/></Tree><Tree Index=\"1\"><Visible Value=\"1\"/></Tree></TreeLists>"
      "<CoordinateSystemChanged Value=\"1\"/><CoordinateSystem Value=\"EPSG:25832\"/>"
      "<ClipFilters><MultiSpatialFilter><AllSpatialFilters><ClipNode guid=\"c1\"><AllGeometryVolumeFilters>"
      "<GeometryVolumeFilter GeometryVolumeFilterOrder=\"0\" id=\"f\">" +
      planeSelection(0) +
      "</GeometryVolumeFilter></AllGeometryVolumeFilters></ClipNode></AllSpatialFilters><OperationFlag "
      "Value=\"1\"/></MultiSpatialFilter></ClipFilters></CommonProperties>"
      "<PlaneInfo distance=\"0.25\" PlaneX=\"0\" PlaneY=\"0\" PlaneZ=\"1\" PlaneDistance=\"-2\"/>"
      "<GeometryVolumeType Value=\"3\"/></PlaneSelection>");
  const auto* element = rootAs<CqvpPlaneSelection>(d);
  Engine::PlaneSelectionNode node;
  buildPlaneSelectionNode(node, element);
  EXPECT_EQ(node.selectionType, 3);
  EXPECT_EQ(node.selectionOrder, 7);
  EXPECT_EQ(node.geometryVolumeType, 3);
  EXPECT_EQ(node.bounds.min, (QvVector3T<double>{-1, -2, -3}));
  EXPECT_EQ(node.bounds.max, (QvVector3T<double>{1, 2, 3}));
  // The document writes 2 for this flag, so the reader must not test for equality with 1.
  EXPECT_TRUE(node.inverted);
  EXPECT_TRUE(node.limitBoxEnabled);
  EXPECT_TRUE(node.coordinateSystemChanged);
  EXPECT_EQ(node.layerIndex, 4);
  EXPECT_EQ(node.selectionSource, 5);
  EXPECT_EQ(node.selectionId, 6);
  // No element supplies this value. It is expected to equal the static selection counter as it
  // stands after the read, so nothing that changes the counter may run between the build and this
  // line.
  EXPECT_EQ(node.createdCount, Engine::tyPointSelect::GetNumCreatedSelection());
  EXPECT_EQ(node.coordinateSystem, L"EPSG:25832");
  // The offsets stand in m14, m24 and m34 of the document, and the reader must place them where
  // getTranslation looks. A transposed read would put them in the bottom row instead.
  EXPECT_EQ(node.globalTransform.getTranslation(), (QvVector3T<double>{10, 20, 30}));
  EXPECT_EQ(node.globalTransform(0, 0), 1.0);
  // The list has seven planes. Index 5 must be the sixth one, (0, 0, -1, -1), and the extra (7, 7,
  // 7, 7) must not displace it.
  EXPECT_EQ(coefficients(node.limitBoxPlanes[5]), coefficients(ZuGePlane(0, 0, -1, -1)));
  ASSERT_EQ(node.trees.size(), 2u);
  EXPECT_EQ(node.trees[0].fileId, L"scan-a");
  EXPECT_FALSE(node.trees[0].visible);
  EXPECT_EQ(node.trees[0].rotation, (QvVector3T<double>{4, 5, 6}));
  EXPECT_EQ(node.trees[0].scale, (QvVector3T<double>{2, 2, 2}));
  // A tree without FileId (or other children) keeps the defaults.
  EXPECT_EQ(node.trees[1].fileId, L"");
  EXPECT_EQ(node.trees[1].scale, (QvVector3T<double>{1, 1, 1}));
  // The common properties can hold a clip tree that holds selections again, so this read goes
  // through the clip node reader and back into a plane selection.
  ASSERT_EQ(node.clipFilters.clipNodes.size(), 1u);
  EXPECT_EQ(node.clipFilters.operationFlag, 1u);
  EXPECT_EQ(node.clipFilters.clipNodes[0].planes.size(), 1u);
  // 0.25 and the plane (0, 0, 1, -2) belong to the outer PlaneInfo. The nested selection has 0.5
  // and (0, 0, 2, -4), so a search that descended into CommonProperties would be caught here.
  EXPECT_DOUBLE_EQ(node.distance, 0.25);
  EXPECT_EQ(coefficients(node.plane), coefficients(ZuGePlane(0, 0, 1, -2)));

  // A selection without CommonProperties reads its own geometry on defaults.
  auto bare =
      readDocument("<PlaneSelection SelectionOrder=\"2\"><PlaneInfo distance=\"1\" PlaneZ=\"1\"/></PlaneSelection>");
  Engine::PlaneSelectionNode plain;
  buildPlaneSelectionNode(plain, rootAs<CqvpPlaneSelection>(bare));
  EXPECT_EQ(plain.selectionOrder, 2);
  EXPECT_FALSE(plain.inverted);
  EXPECT_TRUE(plain.trees.empty());
  // The transforms are compared as row-major values against a default-constructed one, which is
  // what a missing GlobalTransform has to leave.
  EXPECT_EQ(plain.globalTransform.toRowMajor(), Foundation::QvTransform().toRowMajor());
  EXPECT_DOUBLE_EQ(plain.distance, 1.0);
}

TEST(SelectionReaders, SelectionsOfEveryKindReadTheirGeometry) {
  // The same unit prism as in the volume test, given by its five planes alone, so the corners of
  // the selections below have to be computed.
  const std::string volume = "<Volume><Planes>" + planeXml(0, 0, -1, 0) + planeXml(0, 0, 1, -1) +
                             planeXml(-1, 0, 0, 0) + planeXml(0, -1, 0, 0) + planeXml(1, 1, 0, -1) +
                             "</Planes></Volume>";
  auto rect = readDocument("<RectangleSelection><VolumeInfo><VolumeLists>" + volume + volume + volume +
                           "</VolumeLists></VolumeInfo></RectangleSelection>");
  Engine::RectangleSelectionNode r;
  buildRectangleSelectionNode(r, rootAs<CqvpRectangleSelection>(rect));
  // Corner 4 lies on planes 1, 3 and 4: z = 1, y = 0 and x + y = 1, hence x = 1. Looking at the
  // second volume shows that the reader got past the first.
  EXPECT_NEAR(r.volumes[1].corners[4].x, 1.0, 1e-12);

  auto lasso = readDocument("<LassoSelection><VolumeInfo><VolumeLists>" + volume + volume + volume +
                            "</VolumeLists></VolumeInfo></LassoSelection>");
  Engine::LassoSelectionNode l;
  buildLassoSelectionNode(l, rootAs<CqvpLassoSelection>(lasso));
  // The document states no count, so the number has to come from the volumes found in the list and
  // agree with the vector's size.
  EXPECT_EQ(l.volumeCount, 3);
  EXPECT_EQ(l.volumes.size(), 3u);

  auto multiPlane = readDocument("<MultiPlaneSelection><PlaneList>" + planeXml(1, 0, 0, 0) + planeXml(0, 1, 0, 0) +
                                 "</PlaneList></MultiPlaneSelection>");
  Engine::MultiPlaneSelectionNode m;
  buildMultiPlaneSelectionNode(m, rootAs<CqvpMultiPlaneSelection>(multiPlane));
  EXPECT_EQ(m.planes.size(), 2u);

  auto sphere = readDocument(
      "<SphereSelection><SphereInfo NumSpheres=\"2\"><SphereLists><Sphere X=\"1\" Y=\"2\" Z=\"3\" Radius=\"4\"/>"
      "<Sphere X=\"5\" Y=\"6\" Z=\"7\" Radius=\"0.5\"/></SphereLists></SphereInfo></SphereSelection>");
  Engine::SphereSelectionNode s;
  buildSphereSelectionNode(s, rootAs<CqvpSphereSelection>(sphere));
  ASSERT_EQ(s.spheres.size(), 2u);
  // The second sphere is checked, not the first, so that reading the first entry twice would fail.
  EXPECT_EQ(s.spheres[1].center, (QvVector3T<double>{5, 6, 7}));
  EXPECT_EQ(s.spheres[1].radius, 0.5);

  // A reader given a node of another kind takes only the common part.
  Engine::SphereSelectionNode other;
  // The element is a valid multi-plane selection but the node has nowhere to put planes. The
  // reader must notice the node's kind before it writes any geometry.
  buildMultiPlaneSelectionNode(other, rootAs<CqvpMultiPlaneSelection>(multiPlane));
  EXPECT_TRUE(other.spheres.empty());
}

TEST(SelectionReaders, MultiSelectionMembersKindByKindWithoutCylinders) {
  auto d = readDocument(
      "<MultiSelection SelectionOrder=\"1\">" + std::string(kCommon) +
      "<MultiSelectionList><RectangleSelection SelectionOrder=\"0\"/>" + planeSelection(1) + planeSelection(2) +
      "<CylinderSelection><CylinderInfo Radius=\"2\"/></CylinderSelection></MultiSelectionList></MultiSelection>");
  MultiSelectionNode node;
  buildMultiSelectionNode(node, rootAs<CqvpMultiSelection>(d));
  // The list has four children, but only those with a record are counted: one rectangle and two
  // planes.
  EXPECT_EQ(node.memberCount, 3);
  EXPECT_EQ(node.rectangles.size(), 1u);
  ASSERT_EQ(node.planes.size(), 2u);
  // Members go into one vector per kind, in document order within that kind. The index no longer
  // gives the place in the whole list; selectionOrder does, so the second plane still reports 2.
  EXPECT_EQ(node.planes[1].selectionOrder, 2);
  EXPECT_DOUBLE_EQ(node.planes[0].distance, 0.5);
  EXPECT_TRUE(node.multis.empty());
  // The cylinder has no record; it is kept as it stands for the next save.
  ASSERT_EQ(node.keptMembers.size(), 1u);
  EXPECT_EQ(node.keptMembers[0].get()->getName(), L"CylinderSelection");
}

TEST(SelectionReaders, OperationTreesLeavesAndAbsentChildren) {
  struct Case {
    const char* name;
    std::string xml;
    int32_t rootOperation;
    bool leftLeafWithSelection;
    bool rightEmpty;
  };
  // The leaf carries OperationFlag 3 on purpose: a leaf has no operation, and the flag must not
  // show up in the node.
  const std::string leafPlane = "<LeftChildNode LeafNode=\"1\" OperationFlag=\"3\"><ImpFilter>" + planeSelection(0) +
                                "</ImpFilter></LeftChildNode>";
  // The two documents differ in how they leave the right side empty: by omitting the child, or by
  // a leaf whose ImpFilter has no content. Both must give the same tree.
  const std::vector<Case> cases = {
      {"only a left child", "<RootNode LeafNode=\"0\" OperationFlag=\"2\">" + leafPlane + "</RootNode>", 2, true, true},
      {"both children",
       "<RootNode LeafNode=\"0\" OperationFlag=\"1\">" + leafPlane +
           "<RightChildNode LeafNode=\"1\"><ImpFilter/></RightChildNode></RootNode>",
       1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = readDocument(c.xml);
    OperationTreeIntermNode tree;
    readOperationTreeElement(tree, rootAs<CqvpRootNode>(d));
    EXPECT_EQ(tree.operation, c.rootOperation);
    // A missing child still becomes a node, so an inner node read from a document has both
    // pointers set and the lines below can follow them.
    ASSERT_TRUE(tree.left && tree.right);
    // Minus one marks a node without an operation, here in spite of the 3 in the element.
    EXPECT_EQ(tree.left->operation, -1);
    ASSERT_TRUE(tree.left->selection);
    EXPECT_EQ(tree.left->selection->kind(), SelectionKind::Plane);
    EXPECT_EQ(tree.right->operation, -1);
    EXPECT_FALSE(tree.right->selection);
    EXPECT_TRUE(tree.right->isLeaf());
  }

  // A leaf with a cylinder: no selection (the element is kept for the save).
  auto cylinder = readDocument("<RootNode LeafNode=\"1\"><ImpFilter><CylinderSelection/></ImpFilter></RootNode>");
  OperationTreeIntermNode leaf;
  readOperationTreeElement(leaf, rootAs<CqvpRootNode>(cylinder));
  EXPECT_EQ(leaf.operation, -1);
  EXPECT_FALSE(leaf.selection);
  EXPECT_FALSE(leaf.keptSelection.empty());

  // A null element records an empty node.
  OperationTreeIntermNode empty;
  // Sets a value that the reader has to overwrite. Returning at once on the null element would
  // leave 4 behind and fail the next check.
  empty.operation = 4;
  readOperationTreeElement(empty, static_cast<const CqvpRootNode*>(nullptr));
  EXPECT_EQ(empty.operation, -1);
  EXPECT_TRUE(empty.holdsNoSelection());
}

TEST(SelectionReaders, ClipNodesPickLimitBoxesByOrderAndTolerateAbsentChildren) {
  // The number d serves both as the plane's last coefficient and as the volume type, so an
  // assertion can name the box it expects through volumeType alone: limitBox(12) reads back as 12.
  auto limitBox = [](double d) {
    return "<MultiPlaneFilter><PlaneList>" + planeXml(1, 0, 0, d) + "</PlaneList><GeometryVolumeType Value=\"" +
           std::to_string(int(d)) + "\"/></MultiPlaneFilter>";
  };
  // The order is repeated in the id, so a filter can be traced to its element after the reader has
  // sorted filters by kind.
  auto filter = [](int order, const std::string& selection) {
    return "<GeometryVolumeFilter GeometryVolumeFilterOrder=\"" + std::to_string(order) + "\" id=\"id" +
           std::to_string(order) + "\">" + selection + "</GeometryVolumeFilter>";
  };
  const std::string multiPlane = "<MultiPlaneSelection><PlaneList>" + planeXml(0, 1, 0, 0) +
                                 "</PlaneList><GeometryVolumeType Value=\"2\"/></MultiPlaneSelection>";
  // The filters stand in the order 2, 0, 1, 9, 3, 4 and the boxes 10 to 13 have positions 0 to 3.
  // A filter's order picks the box: 2 gives 12, 0 gives 10, 1 gives 11 and 3 gives 13, while 9 and
  // 4 name none. Because filter orders and document positions disagree, pairing by position would
  // fail.
  auto d = readDocument("<AllSpatialFilters>"
                        "<ClipNode guid=\"a\"><AllGeometryVolumeFilters>" +
                        filter(2, planeSelection(0)) + filter(0, planeSelection(0)) + filter(1, multiPlane) +
                        filter(9, multiPlane) + filter(3, "<OctreeSelection><OctreeInfo/></OctreeSelection>") +
                        filter(4, "<CylinderSelection/>") + "</AllGeometryVolumeFilters><LimitBoxList>" + limitBox(10) +
                        limitBox(11) + limitBox(12) + limitBox(13) +
                        "</LimitBoxList><TreeList><Tree><FileId Value=\"s1\"/></Tree><Tree/></TreeList>"
                        "<ClipOutSide Value=\"1\"/></ClipNode>"
                        "<ClipNode guid=\"no filters\"><LimitBoxList/></ClipNode>"
                        "<ClipNode><AllGeometryVolumeFilters>" +
                        filter(0, planeSelection(0)) + "</AllGeometryVolumeFilters></ClipNode></AllSpatialFilters>");
  ClipManagerNode manager;
  readAllSpatialFiltersElement(manager, rootAs<CqvpAllSpatialFilters>(d));
  ASSERT_EQ(manager.clipNodes.size(), 2u);  // the node without filters adds nothing

  const Engine::ClipNode& a = manager.clipNodes[0];
  EXPECT_EQ(a.id, L"a");
  EXPECT_TRUE(a.outside);
  // Counts the filter elements and not the nodes made from them: two planes, two multi-planes and
  // the two that are only kept.
  EXPECT_EQ(a.filterCount, 6u);
  // The second tree has no FileId and still takes its place in the list as an empty string.
  EXPECT_EQ(a.fileIds, (std::vector<std::wstring>{L"s1", L""}));
  ASSERT_EQ(a.planes.size(), 2u);
  ASSERT_EQ(a.multiPlanes.size(), 2u);
  // Filters keep their document order within a kind and are not sorted, so the plane filter with
  // order 2 comes before the one with order 0.
  EXPECT_EQ(a.planes[0].order, 2);
  EXPECT_EQ(a.planes[0].id, L"id2");
  EXPECT_DOUBLE_EQ(a.planes[0].distance, 0.5);
  EXPECT_EQ(a.multiPlanes[0].volumeType, 2);
  // Limit boxes follow the filters' orders, one per filter.
  ASSERT_EQ(a.planeLimitBoxes.size(), 2u);
  // The box vectors run parallel to the filter vectors: entry i belongs to filter i of the same
  // kind. The first plane filter has order 2 and so gets the third box.
  EXPECT_EQ(a.planeLimitBoxes[0].volumeType, 12);
  EXPECT_EQ(a.planeLimitBoxes[1].volumeType, 10);
  ASSERT_EQ(a.multiPlaneLimitBoxes.size(), 2u);
  EXPECT_EQ(a.multiPlaneLimitBoxes[0].volumeType, 11);
  // A box carries its position in the list; an order that names no limit
  // box gives one without planes and order -1.
  EXPECT_EQ(a.planeLimitBoxes[0].order, 2);
  EXPECT_EQ(a.multiPlaneLimitBoxes[0].order, 1);
  // This filter has order 9, beyond the four boxes. An empty entry holds its place, because
  // leaving it out would shift the boxes of later filters.
  EXPECT_TRUE(a.multiPlaneLimitBoxes[1].planes.empty());
  EXPECT_EQ(a.multiPlaneLimitBoxes[1].order, -1);
  // Octree and cylinder filters give no filter node; they are kept, each
  // with its box (order 3 names one, order 4 none).
  EXPECT_EQ(a.keptFilters.size(), 2u);
  // Kept filters and kept boxes are parallel as well. The octree filter comes first with order 3
  // and box 13, the cylinder second with order 4 and an empty entry.
  ASSERT_EQ(a.keptLimitBoxes.size(), 2u);
  EXPECT_FALSE(a.keptLimitBoxes[0].empty());
  EXPECT_TRUE(a.keptLimitBoxes[1].empty());

  // Index 1 is the third ClipNode of the document, since the second added nothing. It has neither
  // a guid, a limit box list, a tree list nor a ClipOutSide child.
  const Engine::ClipNode& bare = manager.clipNodes[1];
  EXPECT_FALSE(bare.outside);
  EXPECT_TRUE(bare.fileIds.empty());
  ASSERT_EQ(bare.planes.size(), 1u);
  // Even without a limit box list there is one entry per filter, so code that indexes both vectors
  // together stays within range.
  ASSERT_EQ(bare.planeLimitBoxes.size(), 1u);
  EXPECT_TRUE(bare.planeLimitBoxes[0].planes.empty());
}

namespace {

// One reference encoding: the ElementNumber and Data attributes to put in the document, and the
// codes that they must decode to.
struct OctreeDataCase {
  std::string name;
  uint32_t elementNumber = 0;
  std::string data;
  std::vector<uint32_t> codes;
};
struct OctreePointCase {
  double minX, minY, minZ, size;
  uint32_t depth;
  double x, y, z;
  // Signed and wider than a cell code, so a negative value can mean that the point lies outside
  // the grid while any 32-bit code still fits.
  int64_t code;
};

// Returns void and fills its parameters because the ASSERT macros can only be used in functions
// that return nothing. A failed assertion leaves this function but not the test that called it;
// the vectors may then be empty and the loops there do nothing, with the failure already recorded.
void loadOctreeCases(std::vector<OctreeDataCase>& data, std::vector<OctreePointCase>& points) {
  // The string pieces are joined at compile time, so QV_SOURCE_DIR has to expand to a string
  // literal.
  const auto result =
      qvtest::runCommand(qvtest::python() + " " QV_SOURCE_DIR "/tests/annotations/data/octree_cases.py");
  ASSERT_EQ(result.status, 0) << result.output;
  std::istringstream in(result.output);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "data") {
      OctreeDataCase c;
      // The fields are separated by blanks, so a name or a data text must not contain any. What
      // remains on the line after these three is the list of codes, read until the extraction
      // fails.
      fields >> c.name >> c.elementNumber >> c.data;
      uint32_t code;
      while (fields >> code) c.codes.push_back(code);
      data.push_back(std::move(c));
    } else if (kind == "point") {
      OctreePointCase p{};
      fields >> p.minX >> p.minY >> p.minZ >> p.size >> p.depth >> p.x >> p.y >> p.z >> p.code;
      points.push_back(p);
    }
  }
  // Without these two checks, a script that printed nothing would let the tests pass without
  // comparing a single case.
  ASSERT_FALSE(data.empty());
  ASSERT_FALSE(points.empty());
}

// The attributes are pasted in as they are, so the caller supplies the quotes. This lets the tests
// write values that no proper writer would produce.
std::string octreeInfo(const std::string& attributes) { return "<OctreeInfo " + attributes + "/>"; }

}  // namespace

TEST(SelectionReaders, OctreeDataFromPythonDecodesToItsCodes) {
  std::vector<OctreeDataCase> data;
  std::vector<OctreePointCase> points;
  loadOctreeCases(data, points);
  for (const OctreeDataCase& c : data) {
    SCOPED_TRACE(c.name);
    auto d = readDocument("<OctreeSelection>" +
                          octreeInfo("MinX=\"0\" MinY=\"0\" MinZ=\"0\" Size=\"16\" MaxDepth=\"10\" ElementNumber=\"" +
                                     std::to_string(c.elementNumber) + "\" Data=\"" + c.data + "\"") +
                          "</OctreeSelection>");
    OctreeSelectionNode node;
    buildOctreeSelectionNode(node, rootAs<CqvpOctreeSelection>(d));
    ASSERT_TRUE(node.octree);
    // Codes stay in document order, duplicates included.
    EXPECT_EQ(node.octree->getCodes(), c.codes);
    // At three bits per level, depth 10 takes 30 bits and fits a uint32_t code. Depth 11 would
    // need 33, and it appears below among the rejected headers.
    EXPECT_EQ(node.octree->getMaxDepth(), 10u);
  }
}

TEST(SelectionReaders, MortonCodesOfSamplePointsMatchThePythonReference) {
  std::vector<OctreeDataCase> data;
  std::vector<OctreePointCase> points;
  loadOctreeCases(data, points);
  for (const OctreePointCase& p : points) {
    const Foundation::QvMortonCodeHelper helper({p.minX, p.minY, p.minZ}, p.size, p.depth);
    uint32_t code = 0;
    const bool inside = helper.cellCode({p.x, p.y, p.z}, code);
    SCOPED_TRACE(testing::Message() << "point " << p.x << " " << p.y << " " << p.z << " depth " << p.depth);
    EXPECT_EQ(inside, p.code >= 0);
    // A point outside has no code to compare, and converting a negative reference value to
    // uint32_t would give a meaningless large number.
    if (!inside || p.code < 0) continue;
    EXPECT_EQ(code, static_cast<uint32_t>(p.code));
    // The cell's box holds the point, and the structure finds it.
    const Foundation::QvBox box = helper.cellBox(code);
    // Both ends are inclusive, so a point lying exactly on a cell's border passes.
    EXPECT_TRUE(box.min.x <= p.x && p.x <= box.max.x && box.min.z <= p.z && p.z <= box.max.z);
    // A structure made of just this one cell must report the point as contained, which ties the
    // lookup to the same code that cellCode returned.
    const Foundation::QvOctreeStructureVec cells(helper, p.depth, {code});
    EXPECT_TRUE(cells.contains({p.x, p.y, p.z}));
  }
}

// Bad octree data leaves that selection without cells; everything around it
// in the document is read.
TEST(SelectionReaders, BadOctreeDataGivesNoCellsAndTheRestReads) {
  // The cases below either damage this stream or keep it and spoil one header attribute, so each
  // rejection has a single cause.
  const std::string good = "Data=\"eJxjZwACAQYGh0eMDAAEeAE7\"";  // 7, 4096, 123456
  const std::string geometry = "MinX=\"0\" MinY=\"0\" MinZ=\"0\" ";
  // The corrupt stream differs from the good one only in its last character, and the short one is
  // its first ten characters. A count of 4294967295 would ask for about 16 GiB if memory were
  // reserved before the data was checked. NaN fails every ordered comparison, so a test written as
  // size <= 0 would let it through.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"corrupt stream",
       geometry + "Size=\"16\" MaxDepth=\"10\" ElementNumber=\"3\" Data=\"eJxjZwACAQYGh0eMDAAEeAE8\""},
      {"not base64", geometry + "Size=\"16\" MaxDepth=\"10\" ElementNumber=\"3\" Data=\"@@@@\""},
      {"cut short", geometry + "Size=\"16\" MaxDepth=\"10\" ElementNumber=\"3\" Data=\"eJxjZwACAQ\""},
      {"huge count, tiny data", geometry + "Size=\"16\" MaxDepth=\"10\" ElementNumber=\"4294967295\" " + good},
      {"fewer codes than declared", geometry + "Size=\"16\" MaxDepth=\"10\" ElementNumber=\"4\" " + good},
      {"depth -1", geometry + "Size=\"16\" MaxDepth=\"-1\" ElementNumber=\"3\" " + good},
      {"depth 11", geometry + "Size=\"16\" MaxDepth=\"11\" ElementNumber=\"3\" " + good},
      {"size 0", geometry + "Size=\"0\" MaxDepth=\"10\" ElementNumber=\"3\" " + good},
      {"size negative", geometry + "Size=\"-2\" MaxDepth=\"10\" ElementNumber=\"3\" " + good},
      {"size not a number", geometry + "Size=\"nan\" MaxDepth=\"10\" ElementNumber=\"3\" " + good},
      {"size infinite", geometry + "Size=\"inf\" MaxDepth=\"10\" ElementNumber=\"3\" " + good},
  };
  for (const auto& [name, attributes] : cases) {
    SCOPED_TRACE(name);
    // The octree is the left leaf and a sound plane selection the right one, so the checks can
    // tell a local failure from one that ends the read of the whole tree.
    auto d = readDocument(
        "<RootNode LeafNode=\"0\" OperationFlag=\"0\"><LeftChildNode LeafNode=\"1\"><ImpFilter><OctreeSelection "
        "SelectionOrder=\"4\">" +
        octreeInfo(attributes) +
        "</OctreeSelection></ImpFilter></LeftChildNode><RightChildNode LeafNode=\"1\">"
        "<ImpFilter>" +
        planeSelection(5) + "</ImpFilter></RightChildNode></RootNode>");
    OperationTreeIntermNode tree;
    EXPECT_NO_THROW(readOperationTreeElement(tree, rootAs<CqvpRootNode>(d)));
    ASSERT_TRUE(tree.left && tree.left->selection);
    // Casting to a reference throws if the leaf holds another kind, so a wrong kind fails the test
    // here rather than further down.
    const auto& octree = dynamic_cast<const OctreeSelectionNode&>(*tree.left->selection);
    EXPECT_EQ(octree.selectionOrder, 4);
    // The structure exists even when its data was refused; only its code list is empty. Callers
    // can therefore ask contains and get false.
    ASSERT_TRUE(octree.octree);
    EXPECT_TRUE(octree.octree->getCodes().empty());
    EXPECT_FALSE(octree.octree->contains({1, 1, 1}));
    ASSERT_TRUE(tree.right && tree.right->selection);
    EXPECT_EQ(tree.right->selection->selectionOrder, 5);
  }
  // The same stream with a sound header reads.
  auto d = readDocument("<OctreeSelection>" +
                        octreeInfo(geometry + "Size=\"16\" MaxDepth=\"10\" ElementNumber=\"3\" " + good) +
                        "</OctreeSelection>");
  OctreeSelectionNode node;
  // The control for the cases above: with the header intact the same text gives its three codes,
  // so the rejections were not caused by the stream itself.
  buildOctreeSelectionNode(node, rootAs<CqvpOctreeSelection>(d));
  EXPECT_EQ(node.octree->getCodes(), (std::vector<uint32_t>{7, 4096, 123456}));
}

namespace {

// Nested "LeftChildNode"s under a root down to `depth` elements in all, the
// innermost a leaf holding a plane selection.
std::string deepTree(int depth) {
  std::string open = "<RootNode LeafNode=\"0\" OperationFlag=\"1\">";
  std::string close = "</RootNode>";
  // Root, the chain, then the leaf's ImpFilter > PlaneSelection > PlaneInfo.
  const int chain = depth - 1 - 4;
  // For a depth of 10 the chain has 5 links: the root, 5 links and the 4 elements from the last
  // LeftChildNode to PlaneInfo make 10.
  for (int i = 0; i < chain; ++i) {
    open += "<LeftChildNode LeafNode=\"0\" OperationFlag=\"0\">";
    // The closing tag goes in front, so the innermost element closes first and RootNode last.
    close = "</LeftChildNode>" + close;
  }
  open += "<LeftChildNode LeafNode=\"1\"><ImpFilter><PlaneSelection SelectionOrder=\"9\"><PlaneInfo PlaneZ=\"1\" "
          "distance=\"1\"/></PlaneSelection></ImpFilter></LeftChildNode>";
  return open + close;
}

// Multi-selections nested to `depth` elements in all (each level is a
// "MultiSelection" and its "MultiSelectionList"), a sphere at the bottom.
std::string deepMulti(int depth) {
  std::string open, close;
  // The division rounds down, so the nesting does not exceed the requested depth. For 21 it gives
  // 9 levels, which are 18 elements, and the sphere selection with its SphereInfo brings that to
  // 20.
  const int levels = (depth - 3) / 2;
  for (int i = 0; i < levels; ++i) {
    open += "<MultiSelection SelectionOrder=\"" + std::to_string(i) + "\"><MultiSelectionList>";
    close = "</MultiSelectionList></MultiSelection>" + close;
  }
  return open + "<SphereSelection><SphereInfo/></SphereSelection>" + close;
}

// Counts the levels along the first nested member, the outermost included. That is enough for
// deepMulti, where a level has one member. It loops instead of recursing, so the measurement
// itself needs no stack for a deep node.
int multiDepth(const MultiSelectionNode& node) {
  int depth = 1;
  const MultiSelectionNode* n = &node;
  while (!n->multis.empty()) {
    n = &n->multis.front();
    ++depth;
  }
  return depth;
}

}  // namespace

TEST(SelectionReaders, TreesAndMultiSelectionsAtTheParsersNestingBoundReadCopyAndFree) {
  // Taken from the parser's own constant, so the depths tested here follow if that limit is
  // changed.
  const int bound = static_cast<int>(CxmlParser::kDefaultMaxDepth);
  {
    auto d = readDocument(deepTree(bound));
    OperationTreeIntermNode tree;
    readOperationTreeElement(tree, rootAs<CqvpRootNode>(d));
    int depth = 0;
    const OperationTreeIntermNode* n = &tree;
    while (n->left) {
      // The document has only left children, so the right node at each level was made by the
      // reader.
      ASSERT_TRUE(n->right);
      n = n->left.get();
      ++depth;
    }
    // The walk takes one step per LeftChildNode: bound - 5 links in the chain and then the leaf,
    // bound - 4 in all.
    EXPECT_EQ(depth, bound - 4);
    ASSERT_TRUE(n->selection);
    EXPECT_EQ(n->selection->selectionOrder, 9);
    OperationTreeIntermNode copy(tree);
    // Assigning an empty node frees the deep original while the copy is still in use. If the two
    // shared any nodes, the next check would read freed memory.
    tree = OperationTreeIntermNode();
    EXPECT_FALSE(copy.holdsNoSelection());
  }
  {
    auto d = readDocument(deepMulti(bound));
    MultiSelectionNode multi;
    buildMultiSelectionNode(multi, rootAs<CqvpMultiSelection>(d));
    const int levels = (bound - 3) / 2;
    EXPECT_EQ(multiDepth(multi), levels);
    MultiSelectionNode copy(multi);
    // The clone comes back as a base pointer. It is made from a MultiSelectionNode, which is what
    // makes the static casts below valid.
    std::unique_ptr<Engine::SelectionNode> clone = multi.clone();
    // Drops the original first, so the depths measured next can only come from nodes that the copy
    // and the clone own themselves.
    multi = MultiSelectionNode();
    EXPECT_EQ(multiDepth(copy), levels);
    EXPECT_EQ(multiDepth(static_cast<const MultiSelectionNode&>(*clone)), levels);
    // Assigns over a node that already holds a deep nest, so the old content has to be released
    // and the new one copied in full.
    copy = static_cast<const MultiSelectionNode&>(*clone);
    EXPECT_EQ(multiDepth(copy), levels);
  }
  {
    // A deep multi-selection as a leaf of a tree.
    auto d = readDocument("<RootNode LeafNode=\"1\"><ImpFilter>" + deepMulti(bound - 2) + "</ImpFilter></RootNode>");
    OperationTreeIntermNode tree;
    readOperationTreeElement(tree, rootAs<CqvpRootNode>(d));
    ASSERT_TRUE(tree.selection);
    EXPECT_EQ(tree.selection->kind(), SelectionKind::Multi);
    OperationTreeIntermNode copy = tree;
    // Root and ImpFilter use two elements of the bound, so the nest was built for bound - 2, and
    // this is deepMulti's own formula for that depth.
    EXPECT_EQ(multiDepth(static_cast<const MultiSelectionNode&>(*copy.selection)), (bound - 2 - 3) / 2);

    // The selection manager takes, evaluates and writes such a region.
    Engine::PointCloudSegmentsNode segments;
    Engine::LayerNode layer;
    layer.id = L"{0C6E2A54-2B0B-4C55-9E0C-1D5B3A1F7E10}";
    // The tree is moved into the layer, so copy must not be read after this line; its depth was
    // checked above for that reason.
    layer.tree = std::move(copy);
    segments.layers.push_back(std::move(layer));
    Engine::tyPointSelectionManager manager;
    ASSERT_TRUE(manager.onLoad(segments));
    // The sphere selection at the bottom lists no spheres, so two distant points must get the same
    // answer. Which index that is stays open, as the point here is that evaluating so deep a
    // region finishes.
    EXPECT_EQ(manager.regionIndexOf({1000, 1000, 1000}, L"scan"), manager.regionIndexOf({2000, 0, 0}, L"scan"));
    CqvpPointCloudSegmentList saved;
    manager.onSave(&saved);
    // One layer went in, so one must come out.
    EXPECT_EQ(saved.RegionManager->RegionArray->Layer.size(), 1u);
  }
}
