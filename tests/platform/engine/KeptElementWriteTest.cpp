// Selection and filter elements the engine has no record for (cylinders) are
// kept as deep copies where they stood (a leaf, a multi-selection member, a
// clip filter with its limit box) and come back through the document writer
// byte for byte, also after the records are copied.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "document/CqvpDocument.h"
#include "document/CqvpElements.h"
#include "document/CqvpParser.h"
#include "document/CxmlDocument.h"
#include "document/CxmlFormatter.h"
#include "platform/engine/tyPointSelectionManager.h"

namespace {

using namespace Korveth::Nexmora::Engine;

// Parses small XML texts, stores the parsed elements as KeptElement copies in segment records,
// loads those into a tyPointSelectionManager and saves them again. The saved text is parsed once
// more and searched for the elements. Elements are compared as text from written(), so both sides
// pass through the same formatter and the constants need not match its layout. A manager has to be
// loaded before saved() has anything to write.
const std::string kCylinder =
    "<CylinderSelection SelectionOrder=\"4\"><CommonProperties SelectionType=\"2\">"
    "<BoundingBox><Min X=\"-1.25\" Y=\"0.1\" Z=\"3\"/><Max X=\"2\" Y=\"4.75\" Z=\"9\"/></BoundingBox>"
    "<Inverted Value=\"1\"/><SelectionId Value=\"77\"/></CommonProperties>"
    "<CylinderInfo CenterX=\"0.30000000000000004\" CenterY=\"-2.5\" CenterZ=\"1\" DirectionX=\"0\""
    " DirectionY=\"0.6\" DirectionZ=\"0.8\" Radius=\"3.25\" vendor=\"x &amp; y\"/>"
    "<GeometryVolumeType Value=\"0\"/></CylinderSelection>";
const std::string kCylinderFilter = "<GeometryVolumeFilter>" + kCylinder + "</GeometryVolumeFilter>";
const std::string kLimitBox = "<MultiPlaneFilter><GeometryVolumeType Value=\"0\"/></MultiPlaneFilter>";

// Owns the parsed document. The reference from root() points into it, so a Parsed must outlive
// each use of its elements; the tests keep them as named locals.
struct Parsed {
  CqvpDocument document;
  explicit Parsed(const std::string& xml) {
    CqvpParser parser;
    EXPECT_TRUE(parser.parseMemory(xml, &document)) << xml;
  }
  const CxmlElement& root() const { return *document.getRoot(); }
};

// Formats a deep copy under a document of its own, so the element stays in the tree it came from
// and can be written repeatedly.
std::string written(const CxmlElement& element) {
  CxmlDocument document;
  EXPECT_TRUE(document.setRoot(cxmlDeepCopy(element)));
  std::ostringstream out;
  // Seventeen significant digits bring a double back exactly. With the stream's default of six,
  // 0.30000000000000004 would be printed as 0.3.
  out.precision(17);
  CxmlFormatter formatter(out);
  EXPECT_TRUE(formatter.formatDocument(document));
  return out.str();
}

// The root goes into the document first, then the manager fills the segment list added below it.
// The precision matches written(), so numbers come out alike in both.
std::string saved(const tyPointSelectionManager& manager) {
  CxmlDocument document;
  auto* root = new CqvpKorveth();
  EXPECT_TRUE(document.setRoot(root));
  manager.onSave(root->addPointCloudSegmentList());
  std::ostringstream out;
  out.precision(17);
  CxmlFormatter formatter(out);
  EXPECT_TRUE(formatter.formatDocument(document));
  return out.str();
}

// The elements of that name in the tree, with the names of their parents.
std::vector<std::pair<const CxmlElement*, std::wstring>> find(const CxmlElement& root, const std::wstring& name) {
  std::vector<std::pair<const CxmlElement*, std::wstring>> found;
  // An explicit stack replaces recursion. The parent pushed last is searched first, so results do
  // not follow document order. Matches are pushed too, which finds elements nested in them; the
  // root itself is not reported.
  std::vector<const CxmlElement*> pending{&root};
  while (!pending.empty()) {
    const CxmlElement* e = pending.back();
    pending.pop_back();
    for (const CxmlElement* c : e->getChildren()) {
      if (c->getName() == name) found.emplace_back(c, e->getName());
      pending.push_back(c);
    }
  }
  return found;
}

TEST(KeptElements, CylindersComeBackWhereTheyStoodByteForByte) {
  const Parsed cylinder(kCylinder), filter(kCylinderFilter), box(kLimitBox);
  const std::string expected = written(cylinder.root());

  PointCloudSegmentsNode segments;
  LayerNode layer;
  layer.id = L"{6f1c3a52-0000-4000-8000-000000000001}";
  layer.tree.keptSelection = KeptElement(cylinder.root());  // a leaf of a cylinder only
  segments.layers.push_back(layer);
  segments.defaultLayer = std::make_unique<LayerNode>();
  segments.defaultLayer->id = L"{6f1c3a52-0000-4000-8000-000000000003}";
  // Mixes a sphere, which has a record of its own, with a kept cylinder, so both kinds must
  // survive in one list. The members are added before the std::move below, which leaves this
  // pointer null.
  auto multi = std::make_unique<MultiSelectionNode>();
  auto sphere = SphereSelectionNode();
  sphere.spheres = {{{1, 2, 3}, 4}};
  multi->spheres.push_back(sphere);
  ASSERT_TRUE(keepUnmodelledElement(multi->keptMembers, cylinder.root()));
  segments.deleteTree = std::make_unique<OperationTreeIntermNode>();
  segments.deleteTree->operation = 0;
  segments.deleteTree->left = std::make_unique<OperationTreeIntermNode>();
  segments.deleteTree->left->selection = std::move(multi);
  segments.deleteTree->right = std::make_unique<OperationTreeIntermNode>();
  segments.deleteTree->right->keptSelection = KeptElement(cylinder.root());
  segments.clipManager = std::make_unique<ClipManagerNode>();
  ClipNode clip;
  clip.id = L"{6f1c3a52-0000-4000-8000-000000000002}";
  clip.fileIds = {L"scan"};
  ASSERT_TRUE(keepUnmodelledElement(clip.keptFilters, filter.root()));
  ASSERT_TRUE(keepUnmodelledElement(clip.keptLimitBoxes, box.root()));
  segments.clipManager->clipNodes.push_back(clip);

  tyPointSelectionManager manager;
  ASSERT_TRUE(manager.onLoad(segments));
  const std::string xml = saved(manager);
  const Parsed back(xml);
  const auto cylinders = find(back.root(), L"CylinderSelection");
  std::vector<std::wstring> parents;
  for (const auto& [element, parent] : cylinders) {
    EXPECT_EQ(written(*element), expected);
    parents.push_back(parent);
  }
  // Sorting makes the result independent of the search order. Four cylinders are expected: the
  // layer's leaf and the right leaf of the delete tree each stand in an ImpFilter, one is a member
  // of the multi-selection, and one sits in the clip's volume filter.
  std::sort(parents.begin(), parents.end());
  EXPECT_EQ(parents,
            (std::vector<std::wstring>{L"GeometryVolumeFilter", L"ImpFilter", L"ImpFilter", L"MultiSelectionList"}));
  const auto boxes = find(back.root(), L"LimitBoxList");
  // The size is asserted, not just expected, because the next lines index into the result.
  ASSERT_EQ(boxes.size(), 1u);
  ASSERT_EQ(boxes[0].first->getChildCount(), 1);
  EXPECT_EQ(written(*boxes[0].first->getChild(0)), written(box.root()));
  // A delete tree of kept elements only is still written.
  EXPECT_FALSE(manager.getPointDeleteRegionManager()->isEmpty());

  // Copies of the records keep their own copies of the elements.
  const PointCloudSegmentsNode copy(segments);
  // Overwriting the source destroys its elements. If the copy merely pointed at them, loading it
  // below would read freed memory; equal output shows that it has its own.
  segments = PointCloudSegmentsNode();
  tyPointSelectionManager second;
  ASSERT_TRUE(second.onLoad(copy));
  EXPECT_EQ(saved(second), xml);
}

TEST(KeptElements, KeptCylindersHoldNoPoints) {
  const Parsed cylinder(kCylinder);
  PointCloudSegmentsNode segments;
  segments.deleteTree = std::make_unique<OperationTreeIntermNode>();
  segments.deleteTree->keptSelection = KeptElement(cylinder.root());
  tyPointSelectionManager manager;
  ASSERT_TRUE(manager.onLoad(segments));
  // The first point is the cylinder's centre, the second lies far beyond its radius of 3.25. A
  // kept element must flag neither side, although its tree loads successfully.
  for (const QvVector3T<double>& p : {QvVector3T<double>(0.3, -2.5, 1), QvVector3T<double>(100, 0, 0)})
    EXPECT_EQ(manager.flagsOf(p, L"scan"), 0) << p.x;
  EXPECT_TRUE(KeptElement().empty());
  EXPECT_FALSE(KeptElement(cylinder.root()).empty());
}

}  // namespace
