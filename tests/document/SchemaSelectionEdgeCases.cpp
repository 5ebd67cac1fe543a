// Selection, clip and region elements: the omission chains, the one-of
// selection slots of "ImpFilter" and "GeometryVolumeFilter", numbers at their
// edges, and the builders an engine uses to write the segment list.
#include <gtest/gtest.h>

#include "tests/document/SchemaAnnotationsSupport.h"

namespace {

using namespace annotationtest;

// Each pair holds an input fragment and the text expected after reading and writing it. Being left
// out travels upwards: a DeleteRegion without a RootNode goes, and its DeleteRegionManager goes
// with it, while one bare RootNode keeps both and is written with its numbers at 0. RegionManager
// and LimitBoxList do not pass this on.
TEST(SchemaSelection, OmissionChains) {
  // Two empty forms occur, and they are not interchangeable. An element read without children
  // closes in its own tag, as in "<RegionManager/>". One that has a child which is then left out
  // gets an opening and a closing tag with nothing between them, because the child still exists in
  // the tree.
  const RewriteCase cases[] = {
      {"<DefaultLayer/>", ""},
      {"<DefaultLayer><Layer/></DefaultLayer>",
       "<DefaultLayer>\n\t<Layer Id=\"\" Name=\"\" Index=\"0\" Visible=\"0\" Locked=\"0\" Removed=\"0\"/>\n</DefaultLayer>\n"},
      // A region manager whose only child is left out is still written, empty.
      {"<RegionManager><DefaultLayer/></RegionManager>", "<RegionManager>\n</RegionManager>\n"},
      {"<RegionManager/>", "<RegionManager/>\n"},
      {"<DeleteRegionManager><DeleteRegion/></DeleteRegionManager>", ""},
      {"<DeleteRegionManager/>", ""},
      {"<DeleteRegionManager><DeleteRegion><RootNode/></DeleteRegion></DeleteRegionManager>",
       "<DeleteRegionManager>\n\t<DeleteRegion>\n\t\t<RootNode LeafNode=\"0\" OperationFlag=\"0\"/>\n\t</DeleteRegion>\n"
       "</DeleteRegionManager>\n"},
      {"<ClipManager><MultiSpatialFilter/></ClipManager>", ""},
      {"<ClipManager><MultiSpatialFilter><OperationFlag/></MultiSpatialFilter></ClipManager>",
       "<ClipManager>\n\t<MultiSpatialFilter>\n\t\t<OperationFlag Value=\"0\"/>\n\t</MultiSpatialFilter>\n</ClipManager>\n"},
      // A present but empty AllSpatialFilters keeps its filter.
      {"<MultiSpatialFilter><AllSpatialFilters/></MultiSpatialFilter>",
       "<MultiSpatialFilter>\n\t<AllSpatialFilters/>\n</MultiSpatialFilter>\n"},
      {"<ClipFilters/>", ""},
      {"<ClipFilters><MultiSpatialFilter/></ClipFilters>", ""},
      {"<BoundingBox/>", ""},
      {"<BoundingBox><Max X=\"1\"/></BoundingBox>",
       "<BoundingBox>\n\t<Max X=\"1\" Y=\"0\" Z=\"0\"/>\n</BoundingBox>\n"},
      {"<SelectionBounds/>", ""},
      {"<OperationTree/>", ""},
      {"<MultiPlaneFilter/>", ""},
      {"<MultiPlaneFilter><GeometryVolumeType/></MultiPlaneFilter>",
       "<MultiPlaneFilter>\n\t<GeometryVolumeType Value=\"0\"/>\n</MultiPlaneFilter>\n"},
      // A MultiPlaneFilter that is left out leaves its LimitBoxList written.
      {"<LimitBoxList><MultiPlaneFilter/></LimitBoxList>", "<LimitBoxList>\n</LimitBoxList>\n"},
      // Containers that are written even when empty.
      {"<RegionArray/>", "<RegionArray/>\n"},
      {"<ClassificationManager/>", "<ClassificationManager/>\n"},
      {"<AllGeometryVolumeFilters/>", "<AllGeometryVolumeFilters/>\n"},
      {"<TreeList/>", "<TreeList/>\n"},
      {"<PointCloudSegmentList/>", "<PointCloudSegmentList/>\n"},
      {"<ImpFilter/>", "<ImpFilter/>\n"},
      {"<CommonProperties/>", "<CommonProperties SelectionType=\"0\"/>\n"},
  };
  expectRewrites(cases);
}

// Typed attributes come out in a fixed order whatever the input order, with absent numbers filled
// in as 0. PlaneInfo is given PlaneDistance first, yet distance is written first. An attribute the
// class does not know, such as "more" on ClipNode, is kept.
TEST(SchemaSelection, AttributesAtTheirEdges) {
  // The unsigned fields have 32 bits, so -1 becomes 4294967295 and -2 becomes 4294967294, and
  // 99999999999 stops at 4294967295. Flags are plain integers: "true" is not a number and reads as
  // 0, while 2 stays 2 and is not reduced to 1. GlobalTransform is written with the first index
  // running fastest (m11, m21, m31), and its missing cells become 0, even on the diagonal.
  const RewriteCase cases[] = {
      {"<ClipNode guid=\"\"/>", "<ClipNode/>\n"},
      {"<ClipNode/>", "<ClipNode/>\n"},
      {"<ClipNode guid=\"{g}\" more=\"1\"/>", "<ClipNode guid=\"{g}\" more=\"1\"/>\n"},
      {"<GeometryVolumeFilter/>", "<GeometryVolumeFilter GeometryVolumeFilterOrder=\"0\" id=\"\"/>\n"},
      {"<OctreeInfo MaxDepth=\"12\"/>",
       "<OctreeInfo MinX=\"0\" MinY=\"0\" MinZ=\"0\" Size=\"0\" MaxDepth=\"12\" ElementNumber=\"0\" Data=\"\"/>\n"},
      // A negative text keeps its two's complement bits.
      {"<OctreeInfo MaxDepth=\"-1\" ElementNumber=\"-2\"/>",
       "<OctreeInfo MinX=\"0\" MinY=\"0\" MinZ=\"0\" Size=\"0\" MaxDepth=\"4294967295\" ElementNumber=\"4294967294\" "
       "Data=\"\"/>\n"},
      // Every unsigned value reads back as written; larger texts saturate.
      {"<OctreeInfo MaxDepth=\"4294967295\" ElementNumber=\"99999999999\"/>",
       "<OctreeInfo MinX=\"0\" MinY=\"0\" MinZ=\"0\" Size=\"0\" MaxDepth=\"4294967295\" ElementNumber=\"4294967295\" "
       "Data=\"\"/>\n"},
      {"<Inverted Value=\"true\"/>", "<Inverted Value=\"0\"/>\n"},
      {"<Inverted Value=\"2\"/>", "<Inverted Value=\"2\"/>\n"},
      {"<Classification Id=\"70000\"/>", "<Classification Id=\"70000\" Name=\"\" Visible=\"0\" Locked=\"0\"/>\n"},
      {"<CoordinateSystem/>", "<CoordinateSystem Value=\"\"/>\n"},
      {"<GlobalTransform m44=\"1\" m11=\"1\" m12=\"2\" m21=\"3\"/>",
       "<GlobalTransform m11=\"1\" m21=\"3\" m31=\"0\" m41=\"0\" m12=\"2\" m22=\"0\" m32=\"0\" m42=\"0\" m13=\"0\" "
       "m23=\"0\" m33=\"0\" m43=\"0\" m14=\"0\" m24=\"0\" m34=\"0\" m44=\"1\"/>\n"},
      {"<PlaneInfo PlaneDistance=\"2\" distance=\"1\"/>",
       "<PlaneInfo distance=\"1\" PlaneX=\"0\" PlaneY=\"0\" PlaneZ=\"0\" PlaneDistance=\"2\"/>\n"},
      {"<GlobalOffset/>", "<GlobalOffset X=\"0\" Y=\"0\" Z=\"0\"/>\n"},
      {"<Layer Visible=\"true\" Id=\"7\"/>",
       "<Layer Id=\"7\" Name=\"\" Index=\"0\" Visible=\"0\" Locked=\"0\" Removed=\"0\"/>\n"},
      {"<Plane D=\"1.5\"/>", "<Plane Index=\"0\" X=\"0\" Y=\"0\" Z=\"0\" D=\"1.5\"/>\n"},
  };
  expectRewrites(cases);
}

// One selection of each kind, in the order of the "ImpFilter" slots.
constexpr const char* kKinds[] = {"RectangleSelection",  "LassoSelection",  "CylinderSelection", "PlaneSelection",
                                  "MultiPlaneSelection", "SphereSelection", "MultiSelection",    "OctreeSelection"};

// Runs all 64 ordered pairs, including two selections of the same kind. The group holds one
// selection in total, not one per kind, so the first child claims it and the second must leave
// every slot untouched.
TEST(SchemaSelection, ImpFilterTakesTheFirstSelectionOfAnyKind) {
  for (int first = 0; first < 8; ++first) {
    for (int second = 0; second < 8; ++second) {
      SCOPED_TRACE(std::string(kKinds[first]) + " then " + kKinds[second]);
      // The two SelectionOrder values tell the children apart when both have the same kind;
      // without them, swapped or duplicated output would look correct.
      const std::string xml = std::string("<ImpFilter><") + kKinds[first] + " SelectionOrder=\"1\"/><" +
                              kKinds[second] + " SelectionOrder=\"2\"/></ImpFilter>";
      auto document = readUnderRoot(xml);
      const auto* filter = childAs<CqvpImpFilter>(*document->getRoot(), 0);
      ASSERT_NE(filter, nullptr);
      EXPECT_EQ(filter->getSelectionIndex(), first);
      // This array must keep the order of kKinds and of the numbers getSelectionIndex returns,
      // since the loop below compares position k in one with position k in the other.
      const CxmlElement* slots[] = {filter->RectangleSelection, filter->LassoSelection,      filter->CylinderSelection,
                                    filter->PlaneSelection,     filter->MultiPlaneSelection, filter->SphereSelection,
                                    filter->MultiSelection,     filter->OctreeSelection};
      for (int k = 0; k < 8; ++k) EXPECT_EQ(slots[k] != nullptr, k == first) << k;
      // The slot points to the very object in the child list, not to a copy, so a change made
      // through one is seen through the other.
      EXPECT_EQ(slots[first], filter->getChild(0));
      ASSERT_EQ(filter->getChildCount(), 2);
      // Writing follows the child list and not the slots. That is why the second selection, which
      // no slot points to, still appears in the output and in its original place.
      EXPECT_EQ(writeElement(*filter), std::string("<ImpFilter>\n\t<") + kKinds[first] +
                                           " SelectionOrder=\"1\"/>\n\t<" + kKinds[second] +
                                           " SelectionOrder=\"2\"/>\n</ImpFilter>\n");
    }
  }
  // Without a selection the index is 8, one past the last slot, 7. Callers have to test for it
  // before they use the result to pick a slot.
  CqvpImpFilter empty;
  EXPECT_EQ(empty.getSelectionIndex(), 8);
}

// A kind without a slot does not use up the choice. With SphereSelection first, child 0 is linked
// nowhere and the rectangle at child 1 takes its slot; with LassoSelection first, the lasso takes
// the choice and the rectangle stays an ordinary child. Either way exactly one slot is filled.
TEST(SchemaSelection, GeometryVolumeFilterHasSixSlots) {
  for (const char* kind : kKinds) {
    SCOPED_TRACE(kind);
    // The trailing rectangle is a probe: whether it gets linked shows if the group was still open
    // after the first child.
    auto document =
        readUnderRoot(std::string("<GeometryVolumeFilter><") + kind + "/><RectangleSelection/></GeometryVolumeFilter>");
    const auto* filter = childAs<CqvpGeometryVolumeFilter>(*document->getRoot(), 0);
    ASSERT_NE(filter, nullptr);
    const std::string k(kind);
    const bool noSlot = k == "SphereSelection" || k == "MultiSelection";
    const CxmlElement* first = filter->getChild(0);
    const CxmlElement* slots[] = {filter->RectangleSelection,  filter->LassoSelection,  filter->PlaneSelection,
                                  filter->MultiPlaneSelection, filter->OctreeSelection, filter->CylinderSelection};
    int filled = 0;
    for (const CxmlElement* s : slots) filled += s != nullptr;
    EXPECT_EQ(filled, 1);
    if (noSlot) {
      // The sphere or multi-selection is kept generic; the rectangle after it is linked.
      EXPECT_EQ(filter->RectangleSelection, filter->getChild(1));
    } else {
      // The slots stand in a different order here than in kKinds, so the first child is searched
      // for instead of indexed. Together with the count of one, finding it shows that the second
      // child was not linked.
      EXPECT_TRUE(std::find(std::begin(slots), std::end(slots), first) != std::end(slots));
    }
    EXPECT_EQ(filter->getChildCount(), 2);
  }
}

// Levels alternate between left and right, starting with left at 0. The depth of 200 makes the
// last level 199, an odd number, so the innermost node is a RightChildNode.
TEST(SchemaSelection, OperationTreesNestToAnyDepth) {
  std::string xml = "<OperationTree><RootNode>";
  const int depth = 200;
  for (int i = 0; i < depth; ++i) xml += i % 2 == 0 ? "<LeftChildNode>" : "<RightChildNode>";
  xml += "<ImpFilter><OctreeSelection/></ImpFilter>";
  // Closing tags run from the innermost level outwards and use the same parity test, so each one
  // matches its opening tag.
  for (int i = depth - 1; i >= 0; --i) xml += i % 2 == 0 ? "</LeftChildNode>" : "</RightChildNode>";
  xml += "</RootNode></OperationTree>";
  auto document = readUnderRoot(xml);
  const auto* tree = childAs<CqvpOperationTree>(*document->getRoot(), 0);
  ASSERT_NE(tree, nullptr);
  const CxmlElement* node = tree->RootNode;
  // The three node classes each declare their own child links, so every step has to find out which
  // class it stands on. Level 0 leaves the RootNode by its left link, level 1 leaves that
  // LeftChildNode by its right link, and so on. A broken link shows up as null at the next level,
  // with the level number in the message.
  for (int i = 0; i < depth; ++i) {
    ASSERT_NE(node, nullptr) << i;
    const CxmlElement* next = nullptr;
    // The cast gives both branches of the conditional a common pointer type, as the left and right
    // links point to different classes.
    if (auto* r = dynamic_cast<const CqvpRootNode*>(node))
      next = i % 2 == 0 ? (const CxmlElement*)r->LeftChildNode : r->RightChildNode;
    if (auto* l = dynamic_cast<const CqvpLeftChildNode*>(node))
      next = i % 2 == 0 ? (const CxmlElement*)l->LeftChildNode : l->RightChildNode;
    if (auto* r = dynamic_cast<const CqvpRightChildNode*>(node))
      next = i % 2 == 0 ? (const CxmlElement*)r->LeftChildNode : r->RightChildNode;
    node = next;
  }
  // An odd depth would end on a LeftChildNode and fail here, so changing the depth means changing
  // this class too.
  const auto* leaf = dynamic_cast<const CqvpRightChildNode*>(node);
  ASSERT_NE(leaf, nullptr);
  ASSERT_NE(leaf->ImpFilter, nullptr);
  EXPECT_EQ(leaf->ImpFilter->getSelectionIndex(), 7);
}

// Each add call appends a new child, links it if its slot is free, and returns it so that calls
// can be chained. The test keeps plain pointers into the tree and deletes none of them.
TEST(SchemaSelection, EngineBuildsTheSegmentListWithBuilders) {
  CqvpKorveth root;
  CqvpPointCloudSegmentList* list = root.addPointCloudSegmentList();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(root.PointCloudSegmentList, list);
  // A new list starts with empty slots; adding the list does not create its children.
  EXPECT_EQ(list->RegionManager, nullptr);
  CqvpLayer* layer = list->addRegionManager()->addRegionArray()->addLayer();
  layer->Id = L"L1";
  layer->addColor()->R = 1;
  CqvpSelectionBounds* bounds = layer->addSelectionBounds();
  bounds->addMin();
  bounds->addMax()->X = 2;
  CqvpRootNode* node = layer->addOperationTree()->addRootNode();
  node->LeafNode = 1;
  CqvpImpFilter* filter = node->addImpFilter();
  CqvpOctreeSelection* octree = filter->addOctreeSelection();
  CqvpRectangleSelection* late = filter->addRectangleSelection();  // made, but the group is full
  // The builder returns a usable element even when the group is taken. Its result therefore does
  // not tell whether the element was linked; only the slot or the index does.
  EXPECT_EQ(late, filter->getChild(1));
  EXPECT_EQ(filter->RectangleSelection, nullptr);
  EXPECT_EQ(filter->getSelectionIndex(), 7);
  CqvpCommonProperties* common = octree->addCommonProperties();
  common->addSelectionBoundingBox();  // empty: left out
  common->addTreeLists()->addTree()->addFileId();
  CqvpOctreeInfo* info = octree->addOctreeInfo();
  info->ElementNumber = 1;
  octree->addGeometryVolumeType()->Value = 2;
  // The path read back at the end depends on this rule. If the later, empty manager replaced the
  // first in the slot, its RegionArray would be null there.
  list->addRegionManager();  // a second one: slot keeps the first
  CqvpClassification* classification = list->addClassificationManager()->addClassification();
  classification->Id = 3;
  CqvpClipNode* clip = list->addClipManager()->addMultiSpatialFilter()->addAllSpatialFilters()->addClipNode();
  clip->guid = L"c";
  CqvpGeometryVolumeFilter* gvf = clip->addAllGeometryVolumeFilters()->addGeometryVolumeFilter();
  gvf->addPlaneSelection()->addPlaneInfo()->PlaneDistance = 4;
  CqvpMultiPlaneFilter* box = clip->addLimitBoxList()->addMultiPlaneFilter();
  box->addPlaneList()->addPlane()->D = 1;
  clip->addTreeList();
  clip->addClipOutSide()->Value = 1;
  root.addCoordinateSystem()->Value = L"EPSG:1";

  // Only the list is written, not the root around it. Reading the text under a fresh root and
  // writing it again must give the same text, which shows that what was left out the first time
  // changes nothing on the second pass.
  const std::string written = writeElement(*list);
  auto document = readUnderRoot(written);
  const CqvpPointCloudSegmentList* again = document->typedRoot->PointCloudSegmentList;
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(writeElement(*again), written);
  EXPECT_EQ(again->RegionManager->RegionArray->Layer[0]->OperationTree->RootNode->ImpFilter->getSelectionIndex(), 7);
  EXPECT_EQ(again->ClipManager->MultiSpatialFilter->AllSpatialFilters->ClipNode[0]->guid, L"c");
  // The search matches any element name that contains this text, and the SelectionBounds added
  // above does not. So it fails only if the empty box was written after all.
  EXPECT_EQ(written.find("BoundingBox"), std::string::npos);
  // distance was never set and comes out as 0, next to the 4 given to PlaneDistance: the two are
  // separate fields.
  EXPECT_NE(written.find("<PlaneInfo distance=\"0\" PlaneX=\"0\" PlaneY=\"0\" PlaneZ=\"0\" PlaneDistance=\"4\"/>"),
            std::string::npos);
  // The coordinate system hangs on the root, outside the written list, so it is checked on the
  // built tree.
  EXPECT_EQ(root.CoordinateSystem->Value, L"EPSG:1");
}

}  // namespace
