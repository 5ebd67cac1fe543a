// Limit boxes, view states and the project navigator of the golden
// annotations document as typed slots and lists.
#include <gtest/gtest.h>

#include "tests/document/SchemaAnnotationsSupport.h"

namespace {

using namespace annotationtest;

// The list sizes and pointers are checked with ASSERT before they are used, because ASSERT leaves
// the test at once while EXPECT carries on. Keep that order when adding checks, or a missing
// element turns into a bad access instead of a failure report.
TEST_F(GoldenAnnotations, LimitBoxesFacesAndVertices) {
  const CqvpLimitBoxes* boxes = root_->LimitBoxes;
  ASSERT_NE(boxes, nullptr);
  ASSERT_EQ(boxes->LimitBox.size(), 2u);
  const CqvpLimitBox& box = *boxes->LimitBox[0];
  EXPECT_EQ(box.Visible, 1);
  EXPECT_EQ(box.NodeName, L"Box 1");
  ASSERT_EQ(box.Face.size(), 2u);
  ASSERT_EQ(box.Face[0]->Vertex.size(), 4u);
  EXPECT_EQ(box.Face[0]->Vertex[2]->y, 1.0);
  // Each Vertex list holds only the direct children of its owner. The first face has four, the
  // second none and the box itself two, so a vertex inside a face must not show up in the box's
  // own list.
  EXPECT_TRUE(box.Face[1]->Vertex.empty());
  ASSERT_EQ(box.Vertex.size(), 2u);
  EXPECT_EQ(box.Vertex[1]->z, 1.0);
  EXPECT_EQ(boxes->LimitBox[1]->Visible, 0);  // the attribute's default is 0
}

// Three view states cover three cases: index 0 has no child slots filled, index 1 has nearly
// everything, and index 2 has child elements that are present but mostly count as default.
TEST_F(GoldenAnnotations, ViewStateSlotsAndDefaults) {
  const CqvpViewStates* states = root_->ViewStates;
  ASSERT_NE(states, nullptr);
  ASSERT_EQ(states->ViewState.size(), 3u);
  const CqvpViewState& plain = *states->ViewState[0];
  EXPECT_EQ(plain.Title, L"Only ID and title");
  EXPECT_EQ(plain.FOV, 0.0);
  // A slot with no matching child is null, which differs from the third view state, where the
  // Camera slot is filled by an element whose isDefault() is true.
  EXPECT_EQ(plain.Camera, nullptr);

  const CqvpViewState& full = *states->ViewState[1];
  EXPECT_EQ(full.Title, L"Full & complete");
  EXPECT_EQ(full.ColorMode, 2);
  EXPECT_DOUBLE_EQ(full.FOV, 0.785398163397448);
  EXPECT_EQ(full.PointSize, 3);
  EXPECT_EQ(full.ParallelMode, 1);
  EXPECT_EQ(full.LightingSides, 2);
  EXPECT_EQ(full.ShadingMode, 1);
  EXPECT_EQ(full.EdgeLightingMode, 1);
  ASSERT_EQ(full.getAttributeCount(), 1);  // "Future" kept
  // The first camera is typed; the second (only an Up) is kept, unread.
  ASSERT_NE(full.Camera, nullptr);
  EXPECT_EQ(full.Camera->Eye->Y, -10.0);
  EXPECT_EQ(full.Camera->Center->X, 0.0);
  EXPECT_EQ(full.Camera->Up->Z, 1.0);
  // The index given to childAs counts all children of the view state, so it reaches elements that
  // no slot points to. Here the slot holds the first camera and child 1 is the other one.
  const auto* second = childAs<CqvpCamera>(full, 1);
  ASSERT_NE(second, nullptr);
  // A single Up is enough to make a camera count as not default. This matters because an element
  // whose isDefault() is true is left out when the tree is written.
  EXPECT_FALSE(second->isDefault());
  // First LimitBox fills the slot, the second is generic.
  ASSERT_NE(full.LimitBox, nullptr);
  EXPECT_EQ(full.LimitBox->FirstTime, 1);
  ASSERT_EQ(full.LimitBox->Vertex.size(), 2u);
  // Position 3 is again counted over all children, not over limit boxes, so inserting an element
  // earlier in the view state shifts it.
  EXPECT_EQ(childAs<CqvpLimitBox>(full, 3)->NodeName, L"second");
  ASSERT_NE(full.ClippingBoundaries, nullptr);
  ASSERT_NE(full.ClippingBoundaries->OperationFlag, nullptr);
  ASSERT_EQ(full.ClippingBoundaries->AllSpatialFilters->ClipNode.size(), 1u);
  ASSERT_NE(full.Regions, nullptr);
  EXPECT_EQ(full.Regions->Isolated, 1);
  ASSERT_EQ(full.Regions->Status.size(), 1u);
  ASSERT_NE(full.DefaultRegionStatus, nullptr);
  EXPECT_EQ(full.DefaultRegionStatus->Status->ID, L"default");
  ASSERT_EQ(full.ScanLocations->Status.size(), 1u);
  EXPECT_EQ(full.ScanLocations->Status[0]->Visible, 0);
  ASSERT_EQ(full.VisibleAnnotations->GUID.size(), 2u);
  ASSERT_NE(full.BackgroundColor, nullptr);
  ASSERT_NE(full.BackgroundColor->SimpleGradient, nullptr);
  // A Vertex under a view state is typed but unlinked.
  EXPECT_NE(childAs<CqvpVertex>(full, full.getChildCount() - 1), nullptr);

  // All four slots are filled here, so this checks isDefault() and not absence. Regions answers
  // false where the other three answer true, so it is not omitted along with them.
  const CqvpViewState& empty = *states->ViewState[2];
  EXPECT_TRUE(empty.Camera->isDefault());
  EXPECT_TRUE(empty.ClippingBoundaries->isDefault());
  EXPECT_TRUE(empty.DefaultRegionStatus->isDefault());
  EXPECT_FALSE(empty.Regions->isDefault());
}

TEST_F(GoldenAnnotations, TwoAndAHalfDViewStates) {
  const CqvpViewStates25D* states = root_->ViewStates25D;
  ASSERT_NE(states, nullptr);
  ASSERT_EQ(states->ViewState25D.size(), 2u);
  const CqvpViewState25D& defaults = *states->ViewState25D[0];
  // The first entry shows the values used for unset attributes, and they are not all zero:
  // DirectionY is 1.0, and FOV differs from the 0.0 of a plain ViewState.
  EXPECT_EQ(defaults.DirectionX, 0.0);
  EXPECT_EQ(defaults.DirectionY, 1.0);
  // EXPECT_EQ compares doubles exactly, so the literal must keep these digits; a more precise
  // value would fail.
  EXPECT_EQ(defaults.FOV, 1.5707963268);
  const CqvpViewState25D& section = *states->ViewState25D[1];
  EXPECT_EQ(section.ScanID, L"{aaaaaaaa-0000-0000-0000-000000000001}");
  // An explicit 0 must win over the default of 1.0, so zero cannot be treated as "not set".
  EXPECT_EQ(section.DirectionY, 0.0);
  EXPECT_EQ(section.FOV, 0.5);
  EXPECT_EQ(section.ColorMode, 3);
  ASSERT_EQ(section.VisibleAnnotations->GUID.size(), 1u);
}

TEST_F(GoldenAnnotations, NavigatorTreesKeepLeavesAndGroupsApart) {
  const CqvpProjectNavigator* navigator = root_->ProjectNavigator;
  ASSERT_NE(navigator, nullptr);
  const CqvpStates* states = navigator->States;
  ASSERT_NE(states, nullptr);
  ASSERT_EQ(states->ViewState.size(), 1u);
  ASSERT_EQ(states->StateGroup.size(), 1u);
  ASSERT_EQ(states->ViewState25D.size(), 1u);
  EXPECT_EQ(states->ViewState25D[0]->ID, L"x");
  // Groups nest, and each level lists only its own children: the group's ViewState is not added to
  // the list of States, which stays at one entry.
  const CqvpStateGroup& group = *states->StateGroup[0];
  EXPECT_EQ(group.Title, L"Group 1");
  ASSERT_EQ(group.ViewState.size(), 1u);
  ASSERT_EQ(group.StateGroup.size(), 1u);
  ASSERT_EQ(group.StateGroup[0]->ViewState25D.size(), 1u);
  // View states in the navigator are not the project's view states.
  EXPECT_EQ(root_->ViewStates->ViewState.size(), 3u);

  ASSERT_NE(navigator->DefaultRegion, nullptr);
  EXPECT_EQ(navigator->DefaultRegion->Region->Title, L"Default");
  EXPECT_TRUE(childAs<CqvpDefaultRegion>(*navigator, 2)->isDefault());

  const CqvpRegions* regions = navigator->Regions;
  ASSERT_NE(regions, nullptr);
  ASSERT_EQ(regions->Region.size(), 2u);
  ASSERT_EQ(regions->RegionGroup.size(), 1u);
  EXPECT_EQ(regions->Region[1]->ID, L"r3");
  // These compare pointers, so the typed lists must refer to the same objects as the child list,
  // not to copies. Splitting by kind keeps document order but changes the index: the children are
  // region, group, region, so Region[1] is child 2.
  EXPECT_EQ(regions->Region[0], regions->getChild(0));
  EXPECT_EQ(regions->RegionGroup[0], regions->getChild(1));
  EXPECT_EQ(regions->Region[1], regions->getChild(2));
  // A Status here is linked but has no meaning in the navigator.
  ASSERT_EQ(regions->Status.size(), 1u);
  ASSERT_EQ(regions->RegionGroup[0]->Region.size(), 1u);
  ASSERT_EQ(regions->RegionGroup[0]->RegionGroup.size(), 1u);

  const CqvpScans* scans = navigator->Scans;
  ASSERT_NE(scans, nullptr);
  EXPECT_EQ(scans->Isolated, 1);
  ASSERT_EQ(scans->Scan.size(), 2u);
  ASSERT_EQ(scans->ScanGroup.size(), 1u);
  EXPECT_EQ(scans->ScanGroup[0]->Scan[0]->VirtualScan, 1);
  ASSERT_EQ(scans->ScanGroup[0]->ScanGroup.size(), 1u);
}

TEST_F(GoldenAnnotations, CameraPointsUnderTheDisplayCameras) {
  const CqvpTyArcBallCamera* arcBall = root_->ActiveViewport->tyArcBallCamera;
  ASSERT_NE(arcBall, nullptr);
  ASSERT_NE(arcBall->Center, nullptr);
  EXPECT_EQ(arcBall->Center->Z, 3.0);
  // Eye and Up have no slot on the arc-ball camera.
  EXPECT_NE(childAs<CqvpEye>(*arcBall, 1), nullptr);
  EXPECT_NE(childAs<CqvpUp>(*arcBall, 2), nullptr);
  // Unlike the arc-ball camera, this one has a slot for each of Eye, Center and Up, so the same
  // element names are linked or left unlinked depending on their parent.
  const CqvpVeercamCamera* camera = root_->VeercamCamera;
  ASSERT_NE(camera, nullptr);
  ASSERT_NE(camera->Eye, nullptr);
  EXPECT_EQ(camera->Eye->Y, -20.0);
  ASSERT_NE(camera->Center, nullptr);
  ASSERT_NE(camera->Up, nullptr);
}

}  // namespace
