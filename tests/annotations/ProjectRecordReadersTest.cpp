// The camera, region, class, limit-box and segment readers, the deep copies
// of the records they fill, and the selection manager taking those records.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "annotations/ProjectRecords.h"
#include "annotations/SelectionReaders.h"
#include "platform/engine/tyPointSelectionManager.h"
#include "tests/annotations/ElementTestSupport.h"
#include "tests/document/SchemaShotsSupport.h"

using namespace Korveth::Nexmora;
using namespace Korveth::Nexmora::Data;
using Foundation::QV_FAILURE;
using Foundation::QV_SUCCESS;
using Foundation::QvVector3T;
using annotationtest::rootAs;
using schematest::readDocument;

namespace {

// The vertex number becomes x and the caller's z goes into each vertex, so a coordinate read back
// tells which vertex of which face it came from. Zero vertices gives an empty Face element.
std::string face(int vertices, double z = 0) {
  std::string s = "<Face>";
  for (int i = 0; i < vertices; ++i)
    s += "<Vertex x=\"" + std::to_string(i) + "\" y=\"1\" z=\"" + std::to_string(z) + "\"/>";
  return s + "</Face>";
}

// Each entry of faces is the vertex count of one face, and the length of the vector is the number
// of faces. The face's position becomes its z, so in a box of six fours the last vertex of the
// last face is (3, 1, 5).
std::string limitBox(const std::vector<int>& faces, const char* name = "box") {
  std::string s = "<LimitBox Visible=\"1\" NodeName=\"" + std::string(name) + "\" FirstTime=\"1\">";
  for (size_t i = 0; i < faces.size(); ++i) s += face(faces[i], double(i));
  return s + "</LimitBox>";
}

// The order 3 is what the copy test looks for after it has changed the original to 77. The same
// leaf is spliced into both children of the layer's tree and into the delete tree, which makes
// three selections in all.
const char* kPlaneLeaf =
    "<ImpFilter><PlaneSelection SelectionOrder=\"3\"><PlaneInfo distance=\"1\" PlaneZ=\"1\"/></PlaneSelection>"
    "</ImpFilter>";

// A segment list with a region holding a two-leaf tree, a default layer, a
// delete tree, a clip node and two classes.
std::string segmentList() {
  // Adjacent literals are joined before any + is applied, so the std::string wrapper is what makes
  // the first + legal; adding kPlaneLeaf to a bare literal would be adding two pointers and would
  // not compile.
  return std::string(
             "<PointCloudSegmentList><RegionManager><RegionArray>"
             "<Layer Id=\"{L1}\" Name=\"walls\" Index=\"1\" Visible=\"1\" Locked=\"1\" Removed=\"0\">"
             "<Color R=\"0.25\" G=\"0.5\" B=\"1\"/><SelectionBounds><Min X=\"-1\" Y=\"-2\" Z=\"-3\"/><Max X=\"1\" "
             "Y=\"2\" Z=\"3\"/></SelectionBounds><OperationTree><RootNode LeafNode=\"0\" OperationFlag=\"1\">"
             "<LeftChildNode LeafNode=\"1\">") +
         kPlaneLeaf + "</LeftChildNode><RightChildNode LeafNode=\"1\">" + kPlaneLeaf +
         "</RightChildNode></RootNode></OperationTree></Layer>"
         "<Layer Id=\"{L2}\" Name=\"bare\" Index=\"2\"/></RegionArray>"
         "<DefaultLayer><Layer Id=\"{D}\" Name=\"Default\" Index=\"0\" Visible=\"1\"/></DefaultLayer></RegionManager>"
         "<DeleteRegionManager><DeleteRegion><RootNode LeafNode=\"1\">" +
         kPlaneLeaf +
         "</RootNode></DeleteRegion></DeleteRegionManager>"
         "<ClipManager><MultiSpatialFilter><AllSpatialFilters><ClipNode guid=\"c\"><AllGeometryVolumeFilters>"
         "<GeometryVolumeFilter GeometryVolumeFilterOrder=\"0\" id=\"f\"><PlaneSelection><PlaneInfo distance=\"2\" "
         "PlaneX=\"1\"/></PlaneSelection></GeometryVolumeFilter></AllGeometryVolumeFilters><LimitBoxList>"
         "<MultiPlaneFilter/></LimitBoxList><TreeList><Tree><FileId Value=\"scan\"/></Tree></TreeList>"
         "<ClipOutSide Value=\"0\"/></ClipNode></AllSpatialFilters><OperationFlag Value=\"0\"/></MultiSpatialFilter>"
         "</ClipManager><ClassificationManager><Classification Id=\"70000\" Name=\"ground\" Visible=\"1\" "
         "Locked=\"0\"><Color R=\"0.5\" G=\"0.25\" B=\"0.125\"/></Classification><Classification Id=\"-1\" "
         "Name=\"other\"/></ClassificationManager></PointCloudSegmentList>";
}

}  // namespace

TEST(ProjectRecordReaders, CameraDefaultsAndValues) {
  ProjectCamera camera;
  // A missing element is a failure, while an element that is present but empty succeeds and yields
  // the defaults checked below.
  EXPECT_EQ(readCameraElement(camera, nullptr), QV_FAILURE);

  auto empty = readDocument("<tyArcBallCamera/>");
  // The odd value shows that the reader writes the default itself: if it skipped an absent
  // Distance, 99 would survive instead of 1.0.
  camera.camera.distance = 99;
  ASSERT_EQ(readCameraElement(camera, rootAs<CqvpTyArcBallCamera>(empty)), QV_SUCCESS);
  const Engine::CameraNode& c = camera.camera;
  EXPECT_EQ(c.distance, 1.0);
  EXPECT_EQ(c.nearPlane, 0.01);
  EXPECT_EQ(c.farPlane, 1000.0);
  EXPECT_EQ(c.fieldOfView, 45.0);
  EXPECT_TRUE(c.visible);
  EXPECT_FALSE(c.orthographic);
  EXPECT_EQ(c.upAxis, 0u);
  // Without a NodeName child the name falls back to the element's own name.
  EXPECT_EQ(c.nodeName, L"tyArcBallCamera");
  EXPECT_EQ(c.center, (QvVector3T<double>{0, 0, 0}));
  EXPECT_EQ(c.orientation.w, Foundation::QvQuaternion().w);

  auto full = readDocument(
      "<ActiveViewport><tyArcBallCamera><Orientation x=\"0.5\" y=\"0.5\" z=\"0.5\" w=\"0.5\"/><Center X=\"1\" "
      "Y=\"2\" Z=\"3\"/><Distance Value=\"12.5\"/><Orthographic Value=\"1\"/><Visible Value=\"0\"/><NodeName "
      "Value=\"cam\"/><NearPlane Value=\"0.5\"/><FarPlane Value=\"500\"/><FieldOfView Value=\"60\"/><UpAxis "
      "Value=\"2\"/></tyArcBallCamera></ActiveViewport>");
  // The camera sits inside the viewport here, so this covers the nested path, and every field
  // differs from its default so that a skipped one shows up.
  ProjectActiveViewport viewport(nullptr, "ActiveViewport");
  ASSERT_EQ(readActiveViewportElement(viewport, rootAs<CqvpActiveViewport>(full)), QV_SUCCESS);
  const Engine::CameraNode& v = viewport.camera.camera;
  EXPECT_EQ(viewport.getKey(), "ActiveViewport");
  // The viewport keeps the key from its constructor, and the camera inside it stays without one
  // after the read. Boxes in a LimitBoxes list differ: they come out with the key "LimitBox".
  EXPECT_EQ(viewport.camera.getKey(), "");
  EXPECT_EQ(v.orientation.x, 0.5);
  EXPECT_EQ(v.orientation.w, 0.5);
  EXPECT_EQ(v.center, (QvVector3T<double>{1, 2, 3}));
  EXPECT_EQ(v.distance, 12.5);
  EXPECT_TRUE(v.orthographic);
  EXPECT_FALSE(v.visible);
  EXPECT_EQ(v.nodeName, L"cam");
  EXPECT_EQ(v.nearPlane, 0.5);
  EXPECT_EQ(v.farPlane, 500.0);
  EXPECT_EQ(v.fieldOfView, 60.0);
  EXPECT_EQ(v.upAxis, 2u);
}

// A box is accepted only with exactly six faces of exactly four vertices. The table goes one over
// and one under on both counts, then the test looks at what a refused box leaves behind, alone and
// inside a list.
TEST(ProjectRecordReaders, LimitBoxesOfSixFacesOfFourVertices) {
  struct Case {
    const char* name;
    std::vector<int> faces;
    Foundation::QvCode code;
  };
  const std::vector<Case> cases = {
      {"six faces of four", {4, 4, 4, 4, 4, 4}, QV_SUCCESS}, {"five faces", {4, 4, 4, 4, 4}, QV_FAILURE},
      {"seven faces", {4, 4, 4, 4, 4, 4, 4}, QV_FAILURE},    {"a face of three", {4, 4, 3, 4, 4, 4}, QV_FAILURE},
      {"a face of five", {4, 4, 4, 4, 4, 5}, QV_FAILURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = readDocument(limitBox(c.faces));
    ProjectLimitBox box;
    EXPECT_EQ(readLimitBoxElement(box, rootAs<CqvpLimitBox>(d)), c.code);
    // The box's own fields are read either way.
    EXPECT_TRUE(box.box.visible);
    EXPECT_TRUE(box.box.firstTime);
    EXPECT_EQ(box.box.nodeName, L"box");
    // Checked only on success, since a refused box may have unset faces. Vertex 3 of face 5 gives
    // x = 3 and z = 5, so swapped or shifted indices would fail here.
    if (c.code == QV_SUCCESS) EXPECT_EQ(box.box.faces[5].vertices[3], (QvVector3T<double>{3, 1, 5}));
  }
  // A face of three after two good ones: the first two faces stay set.
  auto partial = readDocument(limitBox({4, 4, 3, 4, 4, 4}));
  ProjectLimitBox box;
  readLimitBoxElement(box, rootAs<CqvpLimitBox>(partial));
  EXPECT_EQ(box.box.faces[1].vertices[2], (QvVector3T<double>{2, 1, 1}));
  // The refused face does have a third vertex in the document, (2, 1, 2). Seeing zeros instead
  // shows that a face with the wrong count is not copied in part.
  EXPECT_EQ(box.box.faces[2].vertices[2], (QvVector3T<double>{0, 0, 0}));

  // One refused box: 101, and only the good ones are in the list.
  auto list = readDocument("<LimitBoxes>" + limitBox({4, 4, 4, 4, 4, 4}, "a") + limitBox({4, 4, 4, 4, 4}, "b") +
                           limitBox({4, 4, 4, 4, 4, 4}, "c") + "</LimitBoxes>");
  ProjectLimitBoxes boxes(nullptr, "LimitBoxes");
  EXPECT_EQ(readLimitBoxesElement(boxes, rootAs<CqvpLimitBoxes>(list)), QV_FAILURE);
  // The size must be right before boxes[1] is read below, hence ASSERT. Reading goes on after the
  // refused "b", so "c" moves up to index 1.
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[1].box.nodeName, L"c");
  EXPECT_EQ(boxes.boxes[1].getKey(), "LimitBox");

  auto none = readDocument("<LimitBoxes/>");
  ProjectLimitBoxes empty;
  // An empty list is a valid document and succeeds; only the null element below is a failure.
  EXPECT_EQ(readLimitBoxesElement(empty, rootAs<CqvpLimitBoxes>(none)), QV_SUCCESS);
  EXPECT_TRUE(empty.boxes.empty());
  EXPECT_EQ(readLimitBoxesElement(empty, nullptr), QV_FAILURE);
}

TEST(ProjectRecordReaders, ClassesTakeTheLowSixteenBitsOfTheirIdAndNoAlpha) {
  auto d = readDocument(
      "<ClassificationManager><Classification Id=\"70000\" Name=\"a\" Visible=\"1\" Locked=\"1\"><Color R=\"0.5\" "
      "G=\"0.25\" B=\"1\"/></Classification><Classification Id=\"-1\"/><Classification Id=\"65536\"/>"
      "<Classification Id=\"7\" Name=\"seven\"/></ClassificationManager>");
  ProjectSegments segments;
  readClassificationManagerElement(segments, rootAs<CqvpClassificationManager>(d));
  const auto& c = segments.segments.classifications;
  ASSERT_EQ(c.size(), 4u);
  // 70000 - 65536 = 4464. In the same way -1 becomes 65535 and 65536 becomes 0, so different ids
  // in a document can end up as the same code.
  EXPECT_EQ(c[0].code, 4464);
  EXPECT_EQ(c[1].code, 65535);
  EXPECT_EQ(c[2].code, 0);
  EXPECT_EQ(c[3].code, 7);
  EXPECT_EQ(c[0].name, L"a");
  EXPECT_TRUE(c[0].visible && c[0].locked);
  // The fourth component stays 0 because the Color element carries only R, G and B. The chosen
  // fractions are exact in float, so plain equality works.
  EXPECT_EQ(c[0].color, (std::array<float, 4>{0.5f, 0.25f, 1.0f, 0.0f}));
  EXPECT_FALSE(c[3].visible);
  EXPECT_EQ(c[3].color, (std::array<float, 4>{}));
}

TEST(ProjectRecordReaders, RegionsKeepTheDefaultLayerWithoutOne) {
  auto d = readDocument(
      "<RegionManager><RegionArray><Layer Id=\"{A}\" Name=\"a\" Index=\"3\" Visible=\"1\"><SelectionBounds><Min "
      "X=\"1\" Y=\"1\" Z=\"1\"/></SelectionBounds></Layer><Layer Id=\"{B}\"/></RegionArray><DefaultLayer/>"
      "</RegionManager>");
  ProjectSegments segments;
  readRegionManagerElement(segments, rootAs<CqvpRegionManager>(d));
  // A DefaultLayer element with no Layer inside leaves the pointer null rather than creating a
  // blank layer, so code using the record has to test it.
  EXPECT_FALSE(segments.segments.defaultLayer);
  // A default layer set before stays as it is.
  segments.segments.defaultLayer = std::make_unique<Engine::LayerNode>();
  segments.segments.defaultLayer->name = L"engine default";
  // The raw pointer is kept to compare identity: a reader that swapped in a new layer with the
  // same name would still fail.
  const Engine::LayerNode* before = segments.segments.defaultLayer.get();
  // Emptied so that the two layers counted further down come from the second read alone.
  segments.segments.layers.clear();
  readRegionManagerElement(segments, rootAs<CqvpRegionManager>(d));
  EXPECT_EQ(segments.segments.defaultLayer.get(), before);
  EXPECT_EQ(segments.segments.defaultLayer->name, L"engine default");

  // The engine taking such a record keeps its own default layer.
  Engine::tyPointSelectionManager manager;
  // Copied by value before the load, so the comparison afterwards is against the id the manager
  // had at construction.
  const std::wstring engineId = manager.getDefaultLayer().id;
  ProjectSegments fresh;
  readRegionManagerElement(fresh, rootAs<CqvpRegionManager>(d));
  ASSERT_TRUE(manager.onLoad(fresh.segments));
  // Without this check, two empty ids would compare equal and the next line would prove nothing.
  EXPECT_FALSE(engineId.empty());
  EXPECT_EQ(manager.getDefaultLayer().id, engineId);
  ASSERT_EQ(segments.segments.layers.size(), 2u);
  const Engine::LayerNode& a = segments.segments.layers[0];
  EXPECT_EQ(a.id, L"{A}");
  EXPECT_EQ(a.index, 3);
  EXPECT_TRUE(a.visible);
  EXPECT_EQ(a.selectionBounds.min, (QvVector3T<double>{1, 1, 1}));
  // Without "Max" that corner keeps the default.
  EXPECT_EQ(a.selectionBounds.max, Foundation::QvBox().max);
  EXPECT_FALSE(segments.segments.layers[1].visible);
  // Layer {B} has no OperationTree element, and its tree then reports that it holds no selection.
  EXPECT_TRUE(segments.segments.layers[1].tree.holdsNoSelection());
}

TEST(ProjectRecordReaders, SegmentListReadsAndItsCopyIsIndependent) {
  auto d = readDocument(segmentList());
  ProjectSegments record(nullptr, "PointCloudSegmentList");
  EXPECT_EQ(readPointCloudSegmentsElement(record, nullptr), QV_FAILURE);
  ASSERT_EQ(readPointCloudSegmentsElement(record, rootAs<CqvpPointCloudSegmentList>(d)), QV_SUCCESS);
  Engine::PointCloudSegmentsNode& s = record.segments;
  ASSERT_EQ(s.layers.size(), 2u);
  EXPECT_EQ(s.layers[0].name, L"walls");
  EXPECT_EQ(s.layers[0].color, (QvVector3T<float>{0.25f, 0.5f, 1.0f}));
  EXPECT_TRUE(s.layers[0].locked);
  EXPECT_EQ(s.layers[0].tree.operation, 1);
  // Both pointers are dereferenced when the original is changed below, so the test must stop here
  // if either is null.
  ASSERT_TRUE(s.layers[0].tree.left && s.layers[0].tree.left->selection);
  ASSERT_TRUE(s.defaultLayer);
  EXPECT_EQ(s.defaultLayer->id, L"{D}");
  ASSERT_TRUE(s.deleteTree);
  ASSERT_TRUE(s.deleteTree->selection);
  ASSERT_TRUE(s.clipManager);
  ASSERT_EQ(s.clipManager->clipNodes.size(), 1u);
  EXPECT_EQ(s.clipManager->clipNodes[0].fileIds, (std::vector<std::wstring>{L"scan"}));
  ASSERT_EQ(s.classifications.size(), 2u);
  EXPECT_EQ(s.classifications[0].code, 4464);

  // A copy owns its trees, clip manager and default layer.
  const ProjectSegments copy = record;
  // Nested objects are changed before layers.clear(), which destroys the layers that own them. Had
  // the copy shared any of these nodes, it would show 77, a missing child or the changed name.
  s.layers[0].tree.left->selection->selectionOrder = 77;
  s.layers[0].tree.right.reset();
  s.deleteTree->selection.reset();
  s.clipManager->clipNodes.clear();
  s.defaultLayer->name = L"changed";
  s.layers.clear();
  const Engine::PointCloudSegmentsNode& c = copy.segments;
  ASSERT_EQ(c.layers.size(), 2u);
  // Still the 3 from kPlaneLeaf, not the 77 written to the original.
  EXPECT_EQ(c.layers[0].tree.left->selection->selectionOrder, 3);
  EXPECT_TRUE(c.layers[0].tree.right);
  EXPECT_TRUE(c.deleteTree->selection);
  EXPECT_EQ(c.clipManager->clipNodes.size(), 1u);
  EXPECT_EQ(c.defaultLayer->name, L"Default");
  EXPECT_EQ(copy.getKey(), "PointCloudSegmentList");

  // A second read of the step replaces the delete tree and clip manager.
  ProjectSegments again = copy;
  const Engine::OperationTreeIntermNode* oldTree = again.segments.deleteTree.get();
  readPointCloudSegmentsElement(again, rootAs<CqvpPointCloudSegmentList>(d));
  EXPECT_NE(again.segments.deleteTree.get(), oldTree);
  // The record already held one clip node before this read, so a reader that appended would give
  // 2.
  EXPECT_EQ(again.segments.clipManager->clipNodes.size(), 1u);
}

// The selection manager: selections it takes count as made; clips loaded
// while ignored are not applied and still come back at save.
TEST(ProjectRecordReaders, SelectionManagerCountsSelectionsAndKeepsIgnoredClips) {
  auto d = readDocument(segmentList());
  ProjectSegments record;
  ASSERT_EQ(readPointCloudSegmentsElement(record, rootAs<CqvpPointCloudSegmentList>(d)), QV_SUCCESS);

  Engine::tyPointSelectionManager manager;
  // The counter is shared by the whole process and other tests may have raised it, so the checks
  // use the difference from this value rather than a fixed number.
  const int32_t before = Engine::tyPointSelect::GetNumCreatedSelection();
  ASSERT_TRUE(manager.onLoad(record.segments, true, true));
  // Two in the layer's tree and one in the delete tree.
  EXPECT_EQ(Engine::tyPointSelect::GetNumCreatedSelection(), before + 3);
  // The plane in the clip node's volume filter is not among the three counted above; the node is
  // held in the ignored list and does not show up as an active clip.
  EXPECT_EQ(manager.getPointClipManager()->getClipNodeCount(), 0u);
  EXPECT_EQ(manager.getPointClipManager()->getIgnoredClipNodeCount(), 1u);

  // Selections read now see the new count.
  Engine::PlaneSelectionNode later;
  // The count is filled in even when there is no element to read. It equals before + 3 exactly
  // because nothing has been taken by the manager since the load.
  readCommonPropertiesElement(later, nullptr);
  EXPECT_EQ(later.createdCount, before + 3);

  CqvpPointCloudSegmentList saved;
  manager.onSave(&saved);
  // Going through text and a fresh parse checks what would really be stored, not just the element
  // objects in memory.
  const std::string text = schematest::writeElement(saved);
  auto back = readDocument(text);
  ProjectSegments reread;
  ASSERT_EQ(readPointCloudSegmentsElement(reread, rootAs<CqvpPointCloudSegmentList>(back)), QV_SUCCESS);
  ASSERT_TRUE(reread.segments.clipManager);
  ASSERT_EQ(reread.segments.clipManager->clipNodes.size(), 1u);
  // This is the plane from volume filter "f", so the ignored clip comes back with its content and
  // not as an empty node.
  EXPECT_EQ(reread.segments.clipManager->clipNodes[0].planes.size(), 1u);
  EXPECT_EQ(reread.segments.classifications.size(), 2u);
  EXPECT_EQ(reread.segments.layers.size(), 2u);
}

namespace {

// Reads a segment list, hands it to a selection manager and writes it back.
std::string throughTheEngine(const CqvpPointCloudSegmentList& element) {
  ProjectSegments record;
  // EXPECT is used because gtest's ASSERT macros return without a value and do not compile in a
  // function returning a string. After a failure the helper therefore carries on and still returns
  // text.
  EXPECT_EQ(readPointCloudSegmentsElement(record, &element), QV_SUCCESS);
  // Each call builds its own manager, so nothing loaded in the first pass can leak into the
  // second.
  Engine::tyPointSelectionManager manager;
  EXPECT_TRUE(manager.onLoad(record.segments));
  CqvpPointCloudSegmentList saved;
  manager.onSave(&saved);
  return schematest::writeElement(saved);
}

}  // namespace

// What the engine writes from the records these readers fill reads back to
// the same records: a second pass writes the same text.
TEST(ProjectRecordReaders, SegmentListsRoundTripThroughTheEngine) {
  // The path is joined at compile time, so QV_SOURCE_DIR has to expand to a string literal.
  std::ifstream golden(QV_SOURCE_DIR "/tests/document/data/golden_annotations.xml");
  ASSERT_TRUE(golden) << "golden document missing";
  // The extra parentheses around the first iterator are needed: without them the line would
  // declare a function instead of a string.
  const std::string goldenText((std::istreambuf_iterator<char>(golden)), std::istreambuf_iterator<char>());
  auto goldenDocument = readDocument(goldenText);
  ASSERT_TRUE(goldenDocument->typedRoot && goldenDocument->typedRoot->PointCloudSegmentList);

  auto mine = readDocument(segmentList());
  // The rows hold plain pointers into goldenDocument and mine, so both documents must outlive the
  // loop. The first name matters too: the check for selection kinds runs only for a name that
  // starts with "every", and renaming that row would silently turn it off.
  const std::vector<std::pair<const char*, const CqvpPointCloudSegmentList*>> cases = {
      {"every selection kind, kept cylinders", goldenDocument->typedRoot->PointCloudSegmentList},
      {"regions, delete tree, clips, classes", rootAs<CqvpPointCloudSegmentList>(mine)},
  };
  for (const auto& [name, element] : cases) {
    SCOPED_TRACE(name);
    const std::string first = throughTheEngine(*element);
    auto again = readDocument(first);
    const std::string second = throughTheEngine(*rootAs<CqvpPointCloudSegmentList>(again));
    // The two engine outputs are compared with each other and not with the input, because the
    // first pass may change the text. Class id 70000, for one, is already 4464 in the record.
    EXPECT_EQ(first, second);
    // Nothing of the document's selections is dropped on the way.
    for (const char* kind : {"RectangleSelection", "CylinderSelection", "OctreeSelection", "MultiSelection"})
      if (std::string(name).find("every") == 0) EXPECT_NE(first.find(kind), std::string::npos) << kind;
  }
}
