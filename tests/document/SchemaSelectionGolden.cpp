// The selection part of the golden annotations document: regions with their
// operation trees, the one-of selection slots, common properties, shapes,
// clip nodes and classification, as typed slots and lists.
#include <gtest/gtest.h>

#include "tests/document/SchemaAnnotationsSupport.h"

namespace {

using namespace annotationtest;

// Children 2 and 3 of the root are the two segment lists. These positions count all children in
// document order, so an element added before them in the golden document shifts every such index
// in these tests.
TEST_F(GoldenAnnotations, SegmentListSlotsAndSecondListUnderTheRoot) {
  const CqvpPointCloudSegmentList* list = root_->PointCloudSegmentList;
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list, root_->getChild(2));
  ASSERT_NE(list->RegionManager, nullptr);
  ASSERT_NE(list->DeleteRegionManager, nullptr);
  ASSERT_NE(list->ClipManager, nullptr);
  ASSERT_NE(list->ClassificationManager, nullptr);
  // The omission chains of the first list.
  ASSERT_NE(list->RegionManager->DefaultLayer, nullptr);
  // Being default does not stop an element from being read: the slots checked here are filled
  // although their elements carry nothing. DeleteRegionManager is default because its DeleteRegion
  // is, whereas RegionManager is not, even with a default DefaultLayer inside.
  EXPECT_TRUE(list->RegionManager->DefaultLayer->isDefault());
  EXPECT_FALSE(list->RegionManager->isDefault());
  EXPECT_TRUE(list->DeleteRegionManager->isDefault());
  EXPECT_TRUE(list->DeleteRegionManager->DeleteRegion->isDefault());
  EXPECT_TRUE(list->ClipManager->isDefault());
  EXPECT_TRUE(list->ClipManager->MultiSpatialFilter->isDefault());

  // The second list is typed; the root's slot keeps the first.
  const auto* second = childAs<CqvpPointCloudSegmentList>(*root_, 3);
  ASSERT_NE(second, nullptr);
  // One Layer is enough to make the DefaultLayer count as content, in contrast to the first list.
  ASSERT_NE(second->RegionManager->DefaultLayer->Layer, nullptr);
  EXPECT_FALSE(second->RegionManager->DefaultLayer->isDefault());
  EXPECT_FALSE(second->DeleteRegionManager->isDefault());
  // Index 3 is the PlaneSelection slot.
  EXPECT_EQ(second->DeleteRegionManager->DeleteRegion->RootNode->ImpFilter->getSelectionIndex(), 3);
  // An OperationFlag alone keeps the filter and its manager.
  EXPECT_FALSE(second->ClipManager->isDefault());
  EXPECT_EQ(second->ClipManager->MultiSpatialFilter->AllSpatialFilters, nullptr);
  // The second ClipManager fills no slot.
  const auto* secondClip = childAs<CqvpClipManager>(*second, 3);
  // Without a slot, this manager can be reached only by its child position; the clip node test
  // below starts from it in the same way.
  ASSERT_NE(secondClip, nullptr);
  EXPECT_NE(secondClip, second->ClipManager);

  ASSERT_EQ(list->ClassificationManager->Classification.size(), 2u);
  const CqvpClassification& ground = *list->ClassificationManager->Classification[0];
  // 70000 is above 65535, so the value would be damaged if the field had only 16 bits.
  EXPECT_EQ(ground.Id, 70000);
  EXPECT_EQ(ground.Name, L"Ground");
  ASSERT_NE(ground.Color, nullptr);
  EXPECT_EQ(ground.Color->G, 0.25);
  // XML text cannot hold a bare ampersand, so this also checks that the name is unescaped on
  // reading.
  EXPECT_EQ(list->ClassificationManager->Classification[1]->Name, L"Low & vegetation");
  // An absent child leaves its slot null, so readers must check Color before using it.
  EXPECT_EQ(list->ClassificationManager->Classification[1]->Color, nullptr);

  // A segment list under another element is typed but not the root's.
  const CxmlElement* unknown = root_->getChild(root_->getChildCount() - 1);
  // The class follows from the element itself and the slot from its parent, so the list is typed
  // even where nothing links to it.
  EXPECT_NE(childAs<CqvpPointCloudSegmentList>(*unknown, 0), nullptr);
}

// Walks the tree down to three leaves: the left node holds a rectangle, and the right node
// branches again into a cylinder and a multi-selection. The inner nodes only join their children.
TEST_F(GoldenAnnotations, LayerOperationTreeAndSelectionSlots) {
  const CqvpRegionArray* array = root_->PointCloudSegmentList->RegionManager->RegionArray;
  ASSERT_NE(array, nullptr);
  ASSERT_EQ(array->Layer.size(), 1u);
  const CqvpLayer& layer = *array->Layer[0];
  EXPECT_EQ(layer.Id, L"{80000000-0000-0000-0000-000000000001}");
  EXPECT_EQ(layer.Index, 1);
  EXPECT_EQ(layer.Visible, 0);  // "true"
  EXPECT_EQ(layer.Locked, 1);
  ASSERT_NE(layer.Color, nullptr);
  EXPECT_EQ(layer.SelectionBounds->Min->Z, -3.0);
  EXPECT_EQ(layer.SelectionBounds->Max->Y, 2.0);

  const CqvpRootNode* rootNode = layer.OperationTree->RootNode;
  ASSERT_NE(rootNode, nullptr);
  EXPECT_EQ(rootNode->LeafNode, 0);
  EXPECT_EQ(rootNode->OperationFlag, 2);
  // The root node has two child nodes and no filter of its own, so this link stays null and the
  // selections have to be looked for further down.
  EXPECT_EQ(rootNode->ImpFilter, nullptr);
  const CqvpLeftChildNode* left = rootNode->LeftChildNode;
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(left->LeafNode, 1);
  // The rectangle fills its slot; the later sphere fills none.
  const CqvpImpFilter* filter = left->ImpFilter;
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->getSelectionIndex(), 0);
  ASSERT_NE(filter->RectangleSelection, nullptr);
  EXPECT_EQ(filter->SphereSelection, nullptr);
  EXPECT_EQ(childAs<CqvpSphereSelection>(*filter, 1)->SelectionOrder, 9);

  // Nested nodes: a LeftChildNode inside a RightChildNode fills its first link.
  const CqvpRightChildNode* right = rootNode->RightChildNode;
  ASSERT_NE(right, nullptr);
  ASSERT_NE(right->LeftChildNode, nullptr);
  ASSERT_NE(right->RightChildNode, nullptr);
  const CqvpImpFilter* cylinder = right->LeftChildNode->ImpFilter;
  // The index follows the slot order of ImpFilter: 0 was the rectangle above, 2 is the cylinder,
  // and 6 below is the multi-selection.
  EXPECT_EQ(cylinder->getSelectionIndex(), 2);
  ASSERT_NE(cylinder->CylinderSelection->CylinderInfo, nullptr);
  EXPECT_EQ(cylinder->CylinderSelection->CylinderInfo->Radius, 0.5);
  const CqvpImpFilter* multi = right->RightChildNode->ImpFilter;
  EXPECT_EQ(multi->getSelectionIndex(), 6);
}

TEST_F(GoldenAnnotations, CommonPropertiesAndShapes) {
  // This is the left leaf of the operation tree, reached by the path that the previous test walks
  // step by step.
  const CqvpRectangleSelection& rect = *root_->PointCloudSegmentList->RegionManager->RegionArray->Layer[0]
                                            ->OperationTree->RootNode->LeftChildNode->ImpFilter->RectangleSelection;
  EXPECT_EQ(rect.SelectionOrder, 1);
  // The first CommonProperties fills the slot, the second stays generic.
  const CqvpCommonProperties* common = rect.CommonProperties;
  ASSERT_NE(common, nullptr);
  EXPECT_EQ(common->SelectionType, 1);
  EXPECT_EQ(childAs<CqvpCommonProperties>(rect, 1)->SelectionType, 99);
  ASSERT_NE(common->BoundingBox, nullptr);
  EXPECT_EQ(common->BoundingBox->Max->X, 1.0);
  EXPECT_EQ(common->Inverted->Value, 0);  // "true"
  EXPECT_EQ(common->LayerIndex->Value, 1);
  EXPECT_EQ(common->SelectionSource->Value, 2);
  EXPECT_EQ(common->SelectionId->Value, 11);
  ASSERT_NE(common->GlobalTransform, nullptr);
  EXPECT_EQ(common->GlobalTransform->m11, 0.0);  // sixteen zeros, not the identity
  // Checking a diagonal cell at each end shows that nothing replaces the zeros with ones; code
  // that applies this matrix has to expect it.
  EXPECT_EQ(common->GlobalTransform->m44, 0.0);
  EXPECT_EQ(common->LimitBoxEnabled->Value, 1);
  ASSERT_EQ(common->LimitBoxPlanes->Plane.size(), 1u);
  EXPECT_EQ(common->LimitBoxPlanes->Plane[0]->D, -5.0);
  ASSERT_EQ(common->TreeLists->Tree.size(), 1u);
  // Each part of a tree is a child element with its own slot, so any of them can be null and is
  // checked before its values are used.
  const CqvpTree& tree = *common->TreeLists->Tree[0];
  ASSERT_NE(tree.FileId, nullptr);
  ASSERT_NE(tree.Visible, nullptr);
  EXPECT_EQ(tree.CurrentPos->Y, 2.0);
  EXPECT_EQ(tree.CurrentRot->Z, 0.5);
  ASSERT_NE(tree.CurrentScale, nullptr);
  EXPECT_EQ(common->CoordinateSystem->Value, L"");
  ASSERT_NE(common->ClipFilters, nullptr);
  // The writer leaves out an empty ClipFilters, but reading keeps it, so a filled slot does not
  // mean that the element will be written.
  EXPECT_TRUE(common->ClipFilters->isDefault());
  // "GlobalOffset" is typed but has no slot.
  const auto* offset = childAs<CqvpGlobalOffset>(*common, 12);
  ASSERT_NE(offset, nullptr);
  EXPECT_EQ(offset->Y, 200.0);

  const CqvpVolumeInfo* volumes = rect.VolumeInfo;
  ASSERT_NE(volumes, nullptr);
  // The stored number and the length of the list are two separate things in the typed tree; here
  // both are 2.
  EXPECT_EQ(volumes->NumVolumes, 2);
  ASSERT_EQ(volumes->VolumeLists->Volume.size(), 2u);
  const CqvpVolume& volume = *volumes->VolumeLists->Volume[0];
  // Planes and points sit in containers of their own, so a volume can hold different numbers of
  // each, here two and one.
  ASSERT_EQ(volume.Planes->Plane.size(), 2u);
  ASSERT_EQ(volume.Points->Position.size(), 1u);
  EXPECT_EQ(rect.GeometryVolumeType->Value, 3);

  // The root's "CoordinateSystem" is the same class in the root's slot.
  ASSERT_NE(root_->CoordinateSystem, nullptr);
  EXPECT_EQ(root_->CoordinateSystem->Value, L"EPSG:32633");
}

// Unlike ImpFilter, which links one selection in all, the member list keeps a list for each kind.
// The eight members below are therefore all linked, where an ImpFilter would link just the first.
TEST_F(GoldenAnnotations, MultiSelectionMembersByKind) {
  const CqvpMultiSelection& multi =
      *root_->PointCloudSegmentList->RegionManager->RegionArray->Layer[0]
           ->OperationTree->RootNode->RightChildNode->RightChildNode->ImpFilter->MultiSelection;
  const CqvpMultiSelectionList* members = multi.MultiSelectionList;
  ASSERT_NE(members, nullptr);
  EXPECT_EQ(members->RectangleSelection.size(), 1u);
  EXPECT_EQ(members->LassoSelection.size(), 1u);
  EXPECT_EQ(members->CylinderSelection.size(), 1u);
  EXPECT_EQ(members->PlaneSelection.size(), 1u);
  EXPECT_EQ(members->MultiPlaneSelection.size(), 1u);
  EXPECT_EQ(members->SphereSelection.size(), 1u);
  // A multi-selection may itself be a member, so code that walks the members has to be ready to
  // recurse.
  EXPECT_EQ(members->MultiSelection.size(), 1u);
  EXPECT_EQ(members->OctreeSelection.size(), 1u);
  EXPECT_EQ(members->LassoSelection[0]->SelectionOrder, 2);
  const CqvpPlaneInfo* plane = members->PlaneSelection[0]->PlaneInfo;
  // The two values differ in sign and size, so a mix-up between distance and PlaneDistance would
  // be noticed.
  EXPECT_EQ(plane->distance, 0.5);
  EXPECT_EQ(plane->PlaneDistance, -2.0);
  ASSERT_EQ(members->MultiPlaneSelection[0]->PlaneList->Plane.size(), 2u);
  EXPECT_EQ(members->SphereSelection[0]->SphereInfo->SphereLists->Sphere[0]->Radius, 4.0);
  const CqvpOctreeInfo* octree = members->OctreeSelection[0]->OctreeInfo;
  ASSERT_NE(octree, nullptr);
  EXPECT_EQ(octree->Size, 16.0);
  EXPECT_EQ(octree->MaxDepth, 10u);
  EXPECT_EQ(octree->ElementNumber, 3u);
  // The typed field hands back the text as it stands; this check involves no decoding.
  EXPECT_EQ(octree->Data, L"eJxjZwACAQYGh0eMDAAEeAE7");
  // An empty BoundingBox holding only Min is kept.
  ASSERT_NE(multi.CommonProperties->BoundingBox, nullptr);
  EXPECT_FALSE(multi.CommonProperties->BoundingBox->isDefault());
  // The missing corner stays null and is not filled in with zeros, so code that uses the box must
  // check both corners.
  EXPECT_EQ(multi.CommonProperties->BoundingBox->Max, nullptr);
}

// Everything here hangs below the second ClipManager of the second list, which fills no slot, so
// the path starts with two child positions before typed links take over.
TEST_F(GoldenAnnotations, ClipNodeFiltersLimitBoxesAndTrees) {
  const auto* second = childAs<CqvpPointCloudSegmentList>(*root_, 3);
  ASSERT_NE(second, nullptr);
  const auto* clipManager = childAs<CqvpClipManager>(*second, 3);
  ASSERT_NE(clipManager, nullptr);
  const CqvpAllSpatialFilters* all = clipManager->MultiSpatialFilter->AllSpatialFilters;
  ASSERT_NE(all, nullptr);
  ASSERT_EQ(all->ClipNode.size(), 1u);
  const CqvpClipNode& clip = *all->ClipNode[0];
  EXPECT_EQ(clip.guid, L"");
  ASSERT_EQ(clip.AllGeometryVolumeFilters->GeometryVolumeFilter.size(), 2u);
  // A sphere has no slot here; the octree fills its own; the lasso comes too late.
  const CqvpGeometryVolumeFilter& gvf = *clip.AllGeometryVolumeFilters->GeometryVolumeFilter[0];
  EXPECT_EQ(gvf.id, L"");
  // The sphere at child 0 is skipped without using up the choice, so the octree after it is still
  // linked. Only then is the group full, which is why the lasso slot stays null.
  EXPECT_NE(childAs<CqvpSphereSelection>(gvf, 0), nullptr);
  ASSERT_NE(gvf.OctreeSelection, nullptr);
  EXPECT_EQ(gvf.OctreeSelection->OctreeInfo->MaxDepth, 12u);
  EXPECT_EQ(gvf.LassoSelection, nullptr);
  EXPECT_EQ(gvf.RectangleSelection, nullptr);
  const CqvpGeometryVolumeFilter& gvf2 = *clip.AllGeometryVolumeFilters->GeometryVolumeFilter[1];
  EXPECT_EQ(gvf2.GeometryVolumeFilterOrder, 1);
  EXPECT_NE(childAs<CqvpMultiSelection>(gvf2, 0), nullptr);  // no slot for it

  ASSERT_EQ(clip.LimitBoxList->MultiPlaneFilter.size(), 2u);
  // A default filter still takes its place in the list that was read, so the size is 2 and the
  // filter with content is at position 1. The writer leaves empty ones out, so positions can
  // change after a rewrite.
  EXPECT_TRUE(clip.LimitBoxList->MultiPlaneFilter[0]->isDefault());
  EXPECT_FALSE(clip.LimitBoxList->MultiPlaneFilter[1]->isDefault());
  EXPECT_EQ(clip.LimitBoxList->MultiPlaneFilter[1]->GeometryVolumeType->Value, 5);
  ASSERT_EQ(clip.TreeList->Tree.size(), 1u);
  EXPECT_EQ(clip.TreeList->Tree[0]->Index, 3);
  EXPECT_EQ(clip.ClipOutSide->Value, 1);
  // The limit-box triples are typed generic children.
  EXPECT_NE(childAs<CqvpLimitBoxTranslation>(clip, 4), nullptr);
  EXPECT_NE(childAs<CqvpLimitBoxRotation>(clip, 5), nullptr);
  EXPECT_EQ(childAs<CqvpLimitBoxScale>(clip, 6)->Z, 1.0);
}

}  // namespace
