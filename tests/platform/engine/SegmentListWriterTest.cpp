// The selection manager's document writer: a segment list with every
// selection kind (in layers, the delete tree and nested multi-selections),
// inverted and limit-box flags, clip filters, tree lists, an octree of 10,000
// codes, a clip list with all four filter kinds and the classes is saved,
// written by the document writer and read back by an independent Python
// reader (xml.etree) that must find exactly the records' values.
#include <gtest/gtest.h>

#include <sstream>

#include "document/CqvpElements.h"
#include "document/CxmlDocument.h"
#include "document/CxmlFormatter.h"
#include "platform/engine/tyPointSelectionManager.h"
#include "SelectionTestSupport.h"

namespace {

using namespace seltest;
using Korveth::Nexmora::Foundation::QvRotationMatrix;

// This helper and the next narrow the text character by character and escape nothing, so names
// must be ASCII without quotes or backslashes.
std::string str(const std::wstring& w) { return std::string(w.begin(), w.end()); }
std::string q(const std::wstring& w) { return "\"" + str(w) + "\""; }
std::string b(bool v) { return v ? "true" : "false"; }
std::string v3(const V3& v) { return num(v.x) + "," + num(v.y) + "," + num(v.z); }

// Takes the plane through PlaneEquation instead of printing the raw coefficients as planeJson
// does, because the document's values are compared in that form.
std::string unitPlane(const ZuGePlane& p) {
  const PlaneEquation e = PlaneEquation::fromZuGePlane(p);
  return "[" + num(e.n.x) + "," + num(e.n.y) + "," + num(e.n.z) + "," + num(e.d) + "]";
}
template <class Planes>
std::string unitPlanes(const Planes& planes) {
  std::string s = "[";
  for (const auto& p : planes) s += (s.size() > 1 ? "," : "") + unitPlane(p);
  return s + "]";
}
template <class Volumes>
std::string volumesJson(const Volumes& volumes) {
  std::string s = "[";
  for (const auto& v : volumes) {
    s += (s.size() > 1 ? "," : "") + std::string("{\"planes\":") + unitPlanes(v.planes) + ",\"corners\":";
    // A prism whose sides do not meet in finite points gets null in place of its corners, so NaN
    // and Infinity stay out of this array. The second prism of the fixture's broken lasso takes
    // this path.
    if (v.cornersFinite()) {
      s += "[";
      for (int k = 0; k < 6; ++k) s += std::string(k ? "," : "") + "[" + v3(v.corners[k]) + "]";
      s += "]";
    } else {
      s += "null";
    }
    s += "}";
  }
  return s + "]";
}

std::string expectedClips(const ClipManagerNode& m);

const char* tagOf(SelectionKind k) {
  switch (k) {
    case SelectionKind::Rectangle: return "RectangleSelection";
    case SelectionKind::Lasso: return "LassoSelection";
    case SelectionKind::Plane: return "PlaneSelection";
    case SelectionKind::MultiPlane: return "MultiPlaneSelection";
    case SelectionKind::Sphere: return "SphereSelection";
    case SelectionKind::Multi: return "MultiSelection";
    case SelectionKind::Octree: return "OctreeSelection";
  }
  return "";
}

// Builds the expected JSON from the common properties, then the clip filters, then the members of
// the record's own kind. It calls itself for a multi-selection's members, so nested ones come out
// as nested objects.
std::string expectedSelection(const SelectionNode& s) {
  std::string j = "{\"kind\":\"" + std::string(tagOf(s.kind())) + "\",\"order\":" + std::to_string(s.selectionOrder) +
                  ",\"type\":" + std::to_string(s.selectionType) + ",\"bounds\":[" + v3(s.bounds.min) + "," +
                  v3(s.bounds.max) + "],\"inverted\":" + b(s.inverted) + ",\"layer\":" + std::to_string(s.layerIndex) +
                  ",\"source\":" + std::to_string(s.selectionSource) + ",\"id\":" + std::to_string(s.selectionId) +
                  ",\"limitEnabled\":" + b(s.limitBoxEnabled) + ",\"limitPlanes\":" + unitPlanes(s.limitBoxPlanes) +
                  ",\"transform\":[";
  const auto m = s.globalTransform.toRowMajor();
  // Walks the row-major matrix column by column: m[4], row 1 column 0, is the second number out
  // and m[1] is the fifth. Swapping the loops would transpose the expected matrix.
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) j += std::string(c || r ? "," : "") + num(m[4 * r + c]);
  j += "],\"csChanged\":" + b(s.coordinateSystemChanged) + ",\"cs\":" + q(s.coordinateSystem) + ",\"trees\":[";
  for (size_t i = 0; i < s.trees.size(); ++i) {
    const SimpleTreeNode& t = s.trees[i];
    j += std::string(i ? "," : "") + "{\"fileId\":" + q(t.fileId) + ",\"visible\":" + b(t.visible) + ",\"pos\":[" +
         v3(t.position) + "],\"rot\":[" + v3(t.rotation) + "],\"scale\":[" + v3(t.scale) + "]}";
  }
  j += "],\"clips\":" + (s.clipFilters.empty() ? std::string("null") : expectedClips(s.clipFilters));
  j += ",\"gvt\":" + std::to_string(s.geometryVolumeType);
  // The casts below are not checked at run time and rely on kind() naming the record's real class.
  // A new kind needs a case here and in tagOf.
  switch (s.kind()) {
    case SelectionKind::Rectangle:
      j += ",\"volumes\":" + volumesJson(static_cast<const RectangleSelectionNode&>(s).volumes);
      break;
    case SelectionKind::Lasso:
      j += ",\"volumes\":" + volumesJson(static_cast<const LassoSelectionNode&>(s).volumes);
      break;
    case SelectionKind::Plane: {
      const auto& n = static_cast<const PlaneSelectionNode&>(s);
      j += ",\"plane\":" + unitPlane(n.plane) + ",\"distance\":" + num(n.distance);
      break;
    }
    case SelectionKind::MultiPlane:
      j += ",\"planes\":" + unitPlanes(static_cast<const MultiPlaneSelectionNode&>(s).planes);
      break;
    case SelectionKind::Sphere: {
      j += ",\"spheres\":[";
      const auto& n = static_cast<const SphereSelectionNode&>(s);
      for (size_t i = 0; i < n.spheres.size(); ++i)
        j += std::string(i ? "," : "") + "[" + v3(n.spheres[i].center) + "," + num(n.spheres[i].radius) + "]";
      j += "]";
      break;
    }
    case SelectionKind::Octree: {
      const auto& o = *static_cast<const OctreeSelectionNode&>(s).octree;
      j += ",\"min\":[" + v3(o.getHelper().getOrigin()) + "],\"size\":" + num(o.getHelper().getSize()) +
           ",\"depth\":" + std::to_string(o.getMaxDepth()) + ",\"codes\":[";
      for (size_t i = 0; i < o.getCodes().size(); ++i) j += (i ? "," : "") + std::to_string(o.getCodes()[i]);
      j += "]";
      break;
    }
    case SelectionKind::Multi: {
      // The reader's member order: rectangle, lasso, plane, multi-plane, octree, sphere, multi.
      const auto& n = static_cast<const MultiSelectionNode&>(s);
      // The seven lists are gathered first, so one index over all of them decides on the commas
      // and an empty list leaves none behind.
      std::vector<std::string> members;
      for (const auto& m : n.rectangles) members.push_back(expectedSelection(m));
      for (const auto& m : n.lassos) members.push_back(expectedSelection(m));
      for (const auto& m : n.planes) members.push_back(expectedSelection(m));
      for (const auto& m : n.multiPlanes) members.push_back(expectedSelection(m));
      for (const auto& m : n.octrees) members.push_back(expectedSelection(m));
      for (const auto& m : n.spheres) members.push_back(expectedSelection(m));
      for (const auto& m : n.multis) members.push_back(expectedSelection(m));
      j += ",\"members\":[";
      for (size_t i = 0; i < members.size(); ++i) j += (i ? "," : "") + members[i];
      j += "]";
      break;
    }
  }
  return j + "}";
}

// A leaf becomes {"leaf":...} with its selection or null; an inner node becomes an object with its
// flag and both sides. A child that is not set is treated as an empty leaf, so no null pointer is
// followed.
std::string expectedTree(const OperationTreeIntermNode& n) {
  if (n.isLeaf()) return "{\"leaf\":" + (n.selection ? expectedSelection(*n.selection) : std::string("null")) + "}";
  static const OperationTreeIntermNode kEmpty;
  return "{\"op\":" + std::to_string(n.operation) + ",\"left\":" + expectedTree(n.left ? *n.left : kEmpty) +
         ",\"right\":" + expectedTree(n.right ? *n.right : kEmpty) + "}";
}

// The shape text must start with its own comma, as it is appended straight after "boxGvt". The
// limit box is passed apart because a clip node keeps the boxes in lists of their own.
template <class Filter>
std::string filterJson(const char* tag, const Filter& f, const MultiPlaneFilterNode& box, const std::string& shape) {
  return "{\"kind\":\"" + std::string(tag) + "\",\"id\":" + q(f.id) + ",\"gvt\":" + std::to_string(f.volumeType) +
         ",\"box\":" + unitPlanes(box.planes) + ",\"boxGvt\":" + std::to_string(box.volumeType) + shape + "}";
}

// Lists a node's filters in the fixed order rectangle, lasso, plane, multi-plane. Filter k is
// paired with entry k of the matching limit-box list, so each filter needs a box at its own index.
std::string expectedClips(const ClipManagerNode& m) {
  std::string j = "{\"op\":" + std::to_string(m.operationFlag) + ",\"nodes\":[";
  for (size_t i = 0; i < m.clipNodes.size(); ++i) {
    const ClipNode& n = m.clipNodes[i];
    std::vector<std::string> filters;
    // Ends as the identifier of the last filter in list order: the loop headers raise k first, so
    // k - 1 is the filter just handled. For the second node of fourKindClips it goes from "x" to
    // the plane's and then the multi-plane's identifier, yet the guid stays "x" because the node
    // has one.
    std::wstring lastId = n.id;
    for (size_t k = 0; k < n.rectangles.size(); ++k, lastId = n.rectangles[k - 1].id)
      filters.push_back(filterJson("RectangleSelection", n.rectangles[k], n.rectangleLimitBoxes[k],
                                   ",\"volumes\":" + volumesJson(n.rectangles[k].volumes)));
    for (size_t k = 0; k < n.lassos.size(); ++k, lastId = n.lassos[k - 1].id)
      filters.push_back(filterJson("LassoSelection", n.lassos[k], n.lassoLimitBoxes[k],
                                   ",\"volumes\":" + volumesJson(n.lassos[k].volumes)));
    for (size_t k = 0; k < n.planes.size(); ++k, lastId = n.planes[k - 1].id)
      filters.push_back(
          filterJson("PlaneSelection", n.planes[k], n.planeLimitBoxes[k],
                     ",\"plane\":" + unitPlane(n.planes[k].plane) + ",\"distance\":" + num(n.planes[k].distance)));
    for (size_t k = 0; k < n.multiPlanes.size(); ++k, lastId = n.multiPlanes[k - 1].id)
      filters.push_back(filterJson("MultiPlaneSelection", n.multiPlanes[k], n.multiPlaneLimitBoxes[k],
                                   ",\"planes\":" + unitPlanes(n.multiPlanes[k].planes)));
    // A node keeps its own identifier; one without takes its last filter's.
    j += std::string(i ? "," : "") + "{\"guid\":" + q(n.id.empty() ? lastId : n.id) + ",\"outside\":" + b(n.outside) +
         ",\"scans\":[";
    for (size_t k = 0; k < n.fileIds.size(); ++k) j += (k ? "," : "") + q(n.fileIds[k]);
    j += "],\"filters\":[";
    for (size_t k = 0; k < filters.size(); ++k) j += (k ? "," : "") + filters[k];
    j += "]}";
  }
  return j + "]}";
}

std::string expectedLayer(const LayerNode& l) {
  // A layer whose whole tree is an empty leaf is expected as null, while the same leaf deeper in a
  // tree stays {"leaf":null}. The fixture's third layer and its default layer take this path.
  const bool emptyTree = l.tree.isLeaf() && !l.tree.selection;
  return "{\"id\":" + q(l.id) + ",\"name\":" + q(l.name) + ",\"index\":" + std::to_string(l.index) +
         ",\"visible\":" + b(l.visible) + ",\"locked\":" + b(l.locked) + ",\"removed\":" + b(l.removed) +
         ",\"color\":[" + num(l.color.x) + "," + num(l.color.y) + "," + num(l.color.z) + "],\"bounds\":[" +
         v3(l.selectionBounds.min) + "," + v3(l.selectionBounds.max) +
         "],\"tree\":" + (emptyTree ? std::string("null") : expectedTree(l.tree)) + "}";
}

// Every common property set to a value of its own.
template <class Node>
Node decorated(Built built, int seed) {
  // Copies the concrete record, since the Built and its node die with this call. The cast holds
  // only if Node is the class the builder made, as in decorated<LassoSelectionNode>(lasso(), 7).
  Node n = static_cast<Node&>(*built.node);
  // Different offsets keep neighbouring properties from being mistaken for each other: seed 5
  // gives type 15, source 25, identifier 35, order 5 and layer 2.
  n.selectionType = 10 + seed;
  n.bounds = QvBox({-1.0 - seed, -2, -3}, {4, 5.5, 6.25 + seed});
  n.layerIndex = seed % 3;
  n.selectionSource = 20 + seed;
  n.selectionId = 30 + seed;
  n.selectionOrder = seed;
  n.geometryVolumeType = seed % 2;
  n.coordinateSystem = seed % 2 ? L"EPSG:25832" : L"";
  n.coordinateSystemChanged = seed % 2 == 1;
  QvRotationMatrix r;
  // A rotation about z with cosine 0.6 and sine 0.8. It is not symmetric, so a transposed matrix
  // would not match.
  r.m[0][0] = 0.6, r.m[0][1] = -0.8, r.m[1][0] = 0.8, r.m[1][1] = 0.6;
  n.globalTransform = QvTransform(r, {1000.0 + seed, -20.5, 3.125});
  // Odd seeds get the inverted flag, a limit box and a tree list, while even seeds keep the
  // defaults, so both states are written. In the fixture the tree is visible for seeds 3 and 9 and
  // hidden for 1, 5 and 7.
  if (seed % 2) {
    n.inverted = true;
    n.limitBoxEnabled = true;
    n.limitBoxPlanes = limitPlanes();
    n.trees = {SimpleTreeNode{L"scan-" + std::to_wstring(seed), seed % 3 == 0, {1, 2, 3}, {0.1, 0.2, 0.3}, {1, 1, 2}}};
  }
  return n;
}

std::unique_ptr<OperationTreeIntermNode> leaf(std::unique_ptr<SelectionNode> s) {
  auto n = std::make_unique<OperationTreeIntermNode>();
  n->selection = std::move(s);
  return n;
}
std::unique_ptr<OperationTreeIntermNode> inner(int op, std::unique_ptr<OperationTreeIntermNode> l,
                                               std::unique_ptr<OperationTreeIntermNode> r) {
  auto n = std::make_unique<OperationTreeIntermNode>();
  n->operation = op;
  n->left = std::move(l);
  n->right = std::move(r);
  return n;
}
template <class Node>
std::unique_ptr<SelectionNode> own(Node n) {
  return std::make_unique<Node>(std::move(n));
}

// Two clip nodes that together cover four filter kinds. The result serves both as the filters of
// the fixture's sphere and as the document's own clip list.
ClipManagerNode fourKindClips() {
  ClipManagerNode m;
  m.operationFlag = 1;
  ClipNode a;
  a.id = L"{CLIP-A}";
  a.outside = true;
  a.fileIds = {L"scan-a", L"scan-b"};
  Built r = rectangle(), l = lasso();
  RectangleGeometryVolumeFilterNode rf;
  rf.volumes = static_cast<RectangleSelectionNode&>(*r.node).volumes;
  rf.id = L"11111111-2222-4333-8444-555555555555";
  rf.volumeType = 0;
  LassoGeometryVolumeFilterNode lf;
  lf.volumes = static_cast<LassoSelectionNode&>(*l.node).volumes;
  lf.volumeCount = 3;
  lf.id = L"21111111-2222-4333-8444-555555555555";
  lf.volumeType = 1;
  a.rectangles = {rf};
  a.lassos = {lf};
  MultiPlaneFilterNode box;
  const auto planes = limitPlanes();
  box.planes = {planes.begin(), planes.end()};
  box.volumeType = 3;
  // The box lists run parallel to the filter lists: one box for one filter, at the index where
  // expectedClips looks for it.
  a.rectangleLimitBoxes = {box};
  a.lassoLimitBoxes = {box};
  ClipNode c;
  c.id = L"x";
  c.fileIds = {L"scan-c"};
  PlaneGeometryVolumeFilterNode pf;
  pf.plane = ZuGePlane(0, 1, 1, -2);
  pf.distance = 0.25;
  pf.id = L"31111111-2222-4333-8444-555555555555";
  MultiPlaneFilterNode mf;
  mf.planes = {ZuGePlane(1, 0, 0, -1), ZuGePlane(-1, 0, 0, -1)};
  mf.id = L"41111111-2222-4333-8444-555555555555";
  mf.volumeType = 2;
  c.planes = {pf};
  c.multiPlanes = {mf};
  c.planeLimitBoxes = {box};
  c.multiPlaneLimitBoxes = {box};
  m.clipNodes = {a, c};
  return m;
}

// Seeds 1 to 10 are each used once, so every decorated record has values of its own. The operation
// flags 0 to 3 all occur in the trees, and the sphere in the delete tree is the selection that
// carries clip filters.
PointCloudSegmentsNode fixture() {
  PointCloudSegmentsNode seg;
  MultiSelectionNode nested = decorated<MultiSelectionNode>(multi(), 5);
  nested.octrees.push_back(decorated<OctreeSelectionNode>(octree(3, 2.5, 20, 3), 6));
  MultiSelectionNode outer;
  outer.multis.push_back(nested);
  outer.lassos.push_back(decorated<LassoSelectionNode>(lasso(), 7));
  // An octree too deep to hold cells is still written as held.
  outer.octrees.push_back(decorated<OctreeSelectionNode>(octree(4294967295u, 6.0, 5, 2), 10));
  outer.memberCount = 3;

  LayerNode l1;
  l1.id = L"{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}";
  // The ampersand and the angle brackets must be escaped in the XML and come back from the reader
  // as typed.
  l1.name = L"Walls & <doors>";
  l1.index = 1;
  l1.visible = false;
  l1.locked = true;
  l1.color = {0.25f, 0.5f, 1.0f};
  l1.selectionBounds = QvBox({-1, -2, -3}, {1, 2, 3});
  // The layer holds its root node by value while inner returns a pointer, so the node's content is
  // moved out and the emptied heap node goes at the end of the statement.
  l1.tree = std::move(*inner(2, leaf(own(decorated<RectangleSelectionNode>(rectangle(), 1))), leaf(own(outer))));
  LayerNode l2;
  l2.id = L"layer-two";
  l2.name = L"Floor";
  l2.index = 2;
  l2.removed = true;
  l2.tree = std::move(*inner(1, leaf(own(decorated<PlaneSelectionNode>(plane(), 2))),
                             leaf(own(decorated<MultiPlaneSelectionNode>(multiPlane(), 3)))));
  LayerNode empty;
  empty.id = L"layer-empty";
  seg.layers = {std::move(l1), std::move(l2), std::move(empty)};
  seg.defaultLayer = std::make_unique<LayerNode>();
  seg.defaultLayer->id = L"default-layer";
  seg.defaultLayer->name = L"Default";
  seg.defaultLayer->color = {1, 1, 1};

  // Delete tree: an octree of 10,000 codes, a lasso with a degenerate prism, and
  // a sphere with clip filters.
  LassoSelectionNode broken = decorated<LassoSelectionNode>(lasso(), 8);
  // The first two planes are parallel, and so are the next two, which leaves corners without a
  // finite point. The lasso's other two prisms keep theirs.
  broken.volumes[1].planes = {ZuGePlane(0, 0, 1, 1), ZuGePlane(0, 0, -1, -1), ZuGePlane(1, 0, 0, 1),
                              ZuGePlane(1, 0, 0, -1), ZuGePlane(0, 1, 0, 0)};
  // Needed after the planes are replaced: the corners are stored apart, and the old ones would
  // still pass as finite.
  broken.volumes[1].computeCornersFromPlanes();
  SphereSelectionNode sphere = decorated<SphereSelectionNode>(spheres(), 9);
  sphere.clipFilters = fourKindClips();
  // Depth 6 has 8^6 = 262,144 cells to draw the 10,000 codes from. Flag 0 sits over flag 3, so an
  // operation node inside another is written too.
  seg.deleteTree = inner(0, leaf(own(decorated<OctreeSelectionNode>(octree(6, 6.0, 10000, 5), 4))),
                         inner(3, leaf(own(broken)), leaf(own(sphere))));
  seg.clipManager = std::make_unique<ClipManagerNode>(fourKindClips());
  seg.classifications = {ClassificationNode{4464, L"Ground", true, false, {0.5f, 0.25f, 0.125f, 0}},
                         ClassificationNode{12, L"Noise", false, true, {1, 0, 0, 0}}};
  return seg;
}

std::string expectedSegments(const PointCloudSegmentsNode& seg) {
  std::string j = "{\"layers\":[";
  for (size_t i = 0; i < seg.layers.size(); ++i) j += (i ? "," : "") + expectedLayer(seg.layers[i]);
  j += "],\"default\":" + expectedLayer(*seg.defaultLayer) + ",\"delete\":" + expectedTree(*seg.deleteTree) +
       ",\"clips\":" + expectedClips(*seg.clipManager) + ",\"classes\":[";
  for (size_t i = 0; i < seg.classifications.size(); ++i) {
    const auto& c = seg.classifications[i];
    j += std::string(i ? "," : "") + "{\"id\":" + std::to_string(c.code) + ",\"name\":" + q(c.name) +
         ",\"visible\":" + b(c.visible) + ",\"locked\":" + b(c.locked) + ",\"color\":[" + num(c.color[0]) + "," +
         num(c.color[1]) + "," + num(c.color[2]) + "]}";
  }
  return j + "]}";
}

// The root has to be in the document, and the segment list under the root, before onSave fills the
// list. The text is made last, from the finished tree.
std::string writeDocument(const tyPointSelectionManager& manager) {
  CxmlDocument document;
  auto* root = new CqvpKorveth();
  EXPECT_TRUE(document.setRoot(root));
  manager.onSave(root->addPointCloudSegmentList());
  std::ostringstream out;
  // Seventeen significant digits bring a double back unchanged, and num prints the expected values
  // with as many. The stream's default of six would turn 0.70710678 into 0.707107.
  out.precision(17);
  CxmlFormatter formatter(out);
  EXPECT_TRUE(formatter.formatDocument(document));
  return out.str();
}

// The script gets both files and its exit status is the verdict: anything but 0 fails the test
// with the script's output. The scratch directory must live until the command has ended.
void expectPythonReadsSame(const std::string& xml, const std::string& expected) {
  qvtest::ScratchDir dir;
  qvtest::writeFile(dir / "doc.xml", xml);
  qvtest::writeFile(dir / "expected.json", expected);
  const std::string script = std::string(QV_SOURCE_DIR) + "/tests/platform/engine/data/segment_list_reader.py";
  const auto run = qvtest::runCommand(qvtest::python() + " " + script + " " + (dir / "doc.xml").string() + " " +
                                      (dir / "expected.json").string());
  EXPECT_EQ(run.status, 0) << run.output;
}

TEST(SegmentListWriter, EveryRecordComesBackThroughAnIndependentReader) {
  const PointCloudSegmentsNode seg = fixture();
  tyPointSelectionManager manager;
  ASSERT_TRUE(manager.onLoad(seg));
  const std::string xml = writeDocument(manager);
  QV_EXPECT_XMLLINT_ACCEPTS(xml);
  // The expectation comes from seg and the XML from the manager, so a value lost in either onLoad
  // or onSave shows up.
  expectPythonReadsSame(xml, expectedSegments(seg));
  // A deep copy of the records writes the same document.
  const PointCloudSegmentsNode copy(seg);
  tyPointSelectionManager second;
  second.onLoad(copy);
  // The texts are compared character by character, so the copy must hold the same trees, octrees
  // and clip lists in the same order.
  EXPECT_EQ(writeDocument(second), xml);
}

TEST(SegmentListWriter, IgnoredClipsAreKeptAndWrittenButNotApplied) {
  const PointCloudSegmentsNode seg = fixture();
  tyPointSelectionManager manager;
  manager.onLoad(seg, true, /*ignoreClips=*/true);
  // Neither of the two nodes from fourKindClips counts as active, but both are kept for saving, so
  // the expected JSON is that of a normal load.
  EXPECT_EQ(manager.getPointClipManager()->getClipNodeCount(), 0u);
  EXPECT_EQ(manager.getPointClipManager()->getIgnoredClipNodeCount(), 2u);
  expectPythonReadsSame(writeDocument(manager), expectedSegments(seg));
  // Clearing the clips drops the ignored ones as well, so their count falls from 2 to 0.
  manager.getPointClipManager()->popAllClipNodes();
  EXPECT_EQ(manager.getPointClipManager()->getIgnoredClipNodeCount(), 0u);
}

// Uses a manager that never loaded anything. Tags are searched without a closing bracket, so it
// does not matter whether attributes follow the name.
TEST(SegmentListWriter, EmptyManagerWritesItsFixedShape) {
  tyPointSelectionManager manager;
  const std::string xml = writeDocument(manager);
  EXPECT_NE(xml.find("<RegionArray"), std::string::npos);
  EXPECT_NE(xml.find("<DefaultLayer"), std::string::npos);
  // Searched without the opening bracket, so the name may not occur anywhere in the text.
  EXPECT_EQ(xml.find("DeleteRegionManager"), std::string::npos);
  // A clip manager with no nodes still writes its operation flag.
  EXPECT_NE(xml.find("<OperationFlag"), std::string::npos);
  EXPECT_NE(xml.find("<ClassificationManager"), std::string::npos);
}

}  // namespace
