// View states, limit boxes and navigator elements: write rules, omission,
// the builders of the save side, and typed parents.
#include <gtest/gtest.h>

#include "tests/document/SchemaAnnotationsSupport.h"

namespace {

using namespace annotationtest;

// Checks view states, limit boxes and navigator elements by reading and writing small fragments
// and by building trees in code. A table first fixes which elements and attributes are written or
// omitted. The next test parses elements that may stand under several parents and checks which
// list or slot each one enters. The save-side test assembles a view state and a navigator,
// compares the first with literal text and sends the second through a write, a read and another
// write. The last one follows a long chain of nested scan groups.
TEST(SchemaViews, WriteRulesAndOmission) {
  // Each row gives the fragment and the text expected back, empty when the element is omitted. A
  // plain view state drops zeros, including "-0", and "true" doesn't set the lighting mode; the
  // 25D state writes its directions and FOV even when they are at their defaults. An empty camera
  // is omitted, but one holding an empty Up is kept, because Up writes its three zeros regardless.
  // Face and VisibleAnnotations are written even when they hold nothing.
  const RewriteCase cases[] = {
      {"<ViewState ID=\"a\" Title=\"b\"/>", "<ViewState ID=\"a\" Title=\"b\"/>\n"},
      {"<ViewState FOV=\"0\" ColorMode=\"0\" PointSize=\"1\"/>", "<ViewState ID=\"\" Title=\"\" PointSize=\"1\"/>\n"},
      {"<ViewState FOV=\"-0\" EdgeLightingMode=\"true\"/>", "<ViewState ID=\"\" Title=\"\"/>\n"},
      {"<ViewState25D/>",
       "<ViewState25D ID=\"\" Title=\"\" ScanID=\"\" DirectionX=\"0\" DirectionY=\"1\" DirectionZ=\"0\" "
       "FOV=\"1.5707963268\"/>\n"},
      {"<ViewState25D DirectionY=\"0\" ColorMode=\"1\"/>",
       "<ViewState25D ID=\"\" Title=\"\" ScanID=\"\" DirectionX=\"0\" DirectionY=\"0\" DirectionZ=\"0\" "
       "FOV=\"1.5707963268\" ColorMode=\"1\"/>\n"},
      {"<Camera/>", ""},
      {"<Camera><Up/></Camera>", "<Camera>\n\t<Up X=\"0\" Y=\"0\" Z=\"0\"/>\n</Camera>\n"},
      {"<ClippingBoundaries/>", ""},
      {"<ClippingBoundaries><OperationFlag/></ClippingBoundaries>",
       "<ClippingBoundaries>\n\t<OperationFlag Value=\"0\"/>\n</ClippingBoundaries>\n"},
      {"<DefaultRegionStatus/>", ""},
      {"<DefaultRegion/>", ""},
      {"<DefaultRegion><Region/></DefaultRegion>",
       "<DefaultRegion>\n\t<Region ID=\"\" Title=\"\" Index=\"0\" Visible=\"0\" IsolateVisible=\"0\"/>\n</DefaultRegion>\n"},
      {"<Status ID=\"s\"/>", "<Status ID=\"s\" Visible=\"0\"/>\n"},
      {"<Face/>", "<Face/>\n"},
      {"<LimitBox/>", "<LimitBox Visible=\"0\" NodeName=\"\" FirstTime=\"0\"/>\n"},
      {"<Regions/>", "<Regions Isolated=\"0\"/>\n"},
      {"<Scans/>", "<Scans Isolated=\"0\"/>\n"},
      {"<Scan Visible=\"1\" VirtualScan=\"1\"/>",
       "<Scan ID=\"\" Title=\"\" VirtualScan=\"1\" Visible=\"1\" IsolateVisible=\"0\"/>\n"},
      {"<StateGroup/>", "<StateGroup ID=\"\" Title=\"\"/>\n"},
      {"<RegionGroup/>", "<RegionGroup ID=\"\" Title=\"\" Visible=\"0\" IsolateVisible=\"0\"/>\n"},
      {"<ScanGroup Title=\"&lt;g&gt;\"/>",
       "<ScanGroup ID=\"\" Title=\"&lt;g>\" Visible=\"0\" IsolateVisible=\"0\"/>\n"},
      {"<VisibleAnnotations/>", "<VisibleAnnotations/>\n"},
      {"<Eye X=\"1\"/>", "<Eye X=\"1\" Y=\"0\" Z=\"0\"/>\n"},
  };
  expectRewrites(cases);
  // A view state whose FOV is set to 0 drops it.
  CqvpViewState state;
  // Writes the same object twice with a change in between: the decision to write FOV follows the
  // current value, not whether the field was ever assigned.
  state.FOV = 0.5;
  EXPECT_EQ(writeElement(state), "<ViewState ID=\"\" Title=\"\" FOV=\"0.5\"/>\n");
  state.FOV = 0;
  EXPECT_EQ(writeElement(state), "<ViewState ID=\"\" Title=\"\"/>\n");
}

// Vertices, regions and view states occur at several levels of this document, so each count below
// shows that a list takes direct children of its own parent and nothing from deeper levels.
TEST(SchemaViews, TypedParentsOfSharedElements) {
  auto document = readUnderRoot(
      "<ViewStates><ViewState><Vertex/><LimitBox><Vertex/><Face><Vertex/></Face></LimitBox><LimitBox/></ViewState></ViewStates>"
      "<ProjectNavigator><Regions><Status/><Region/><RegionGroup><Region/></RegionGroup><Region/></Regions>"
      "<States><ViewState/><ViewState/><StateGroup><ViewState/><ViewState25D/></StateGroup></States></ProjectNavigator>"
      "<ViewStates25D><ViewState25D/><ViewState/></ViewStates25D>");
  const CqvpKorveth& root = *document->typedRoot;
  const CqvpViewState& state = *root.ViewStates->ViewState[0];
  // A view state has no list checked here for loose vertices, so this one is looked up as child 0.
  // That puts the limit box at index 1 and the surplus box at index 2.
  EXPECT_NE(childAs<CqvpVertex>(state, 0), nullptr);
  ASSERT_NE(state.LimitBox, nullptr);
  EXPECT_EQ(state.LimitBox, state.getChild(1));
  // Two vertices lie below the limit box, but the one inside the face belongs to the face, so the
  // count is 1.
  ASSERT_EQ(state.LimitBox->Vertex.size(), 1u);
  ASSERT_EQ(state.LimitBox->Face.size(), 1u);
  ASSERT_EQ(state.LimitBox->Face[0]->Vertex.size(), 1u);
  EXPECT_NE(childAs<CqvpLimitBox>(state, 2), nullptr);

  const CqvpRegions& regions = *root.ProjectNavigator->Regions;
  EXPECT_EQ(regions.Status.size(), 1u);
  // The two regions beside the group count; the one inside it doesn't.
  EXPECT_EQ(regions.Region.size(), 2u);
  EXPECT_EQ(regions.RegionGroup.size(), 1u);
  const CqvpStates& states = *root.ProjectNavigator->States;
  EXPECT_EQ(states.ViewState.size(), 2u);  // lists take every one
  // The two kinds of view state in one group are sorted into separate lists by class.
  EXPECT_EQ(states.StateGroup[0]->ViewState.size(), 1u);
  EXPECT_EQ(states.StateGroup[0]->ViewState25D.size(), 1u);
  EXPECT_EQ(root.ViewStates25D->ViewState25D.size(), 1u);
  // A plain view state under the 25D parent is typed but left out of the 25D list, so it is
  // reached through the child list at index 1.
  EXPECT_NE(childAs<CqvpViewState>(*root.ViewStates25D, 1), nullptr);
}

// Combines add methods with elements created and linked by hand. The order in which children are
// added is the order in the expected text.
TEST(SchemaViews, SaveSideWritesAViewStateAndTheNavigator) {
  CqvpKorveth root;
  CqvpViewStates* states = root.addViewStates();
  auto* state = new CqvpViewState();
  ASSERT_NE(state, nullptr);
  // Linking by hand takes two steps, one for the typed list and one for the child list.
  states->ViewState.append(state);
  states->addChild(state);
  state->ID = L"v1";
  state->Title = L"View & more";
  state->FOV = 0.75;
  CqvpCamera* camera = state->addCamera();
  auto* eye = new CqvpEye();
  // The eye is added before the centre and the up vector, and the output keeps that order.
  camera->Eye = eye;
  camera->addChild(eye);
  eye->Y = -1;
  // Left at zero on purpose of the comparison: the centre is still written with all three
  // coordinates.
  camera->addCenter();
  camera->addUp()->Z = 1;
  auto* box = new CqvpLimitBox();
  state->LimitBox = box;
  state->addChild(box);
  box->addVertex()->x = 1;
  // Stays empty and so counts as default; the expected text has no trace of it between the limit
  // box and the regions.
  CqvpClippingBoundaries* clipping = state->addClippingBoundaries();
  EXPECT_TRUE(clipping->isDefault());
  state->addRegions()->addStatus()->ID = L"r1";
  auto* defaultStatus = new CqvpDefaultRegionStatus();
  state->DefaultRegionStatus = defaultStatus;
  state->addChild(defaultStatus);
  // A single status inside is enough to keep the parent, which on its own would be omitted.
  defaultStatus->addStatus()->Visible = 1;
  state->addScanLocations()->addStatus()->ID = L"s1";
  state->addVisibleAnnnotations()->addGUID()->Value = L"{a}";

  CqvpViewStates25D* states25 = root.addViewStates25D();
  EXPECT_NE(states25, nullptr);
  // Stands alone on the stack and isn't attached to the root; it serves only to show that the add
  // method returns an element.
  CqvpViewState25D section;
  EXPECT_NE(section.addVisibleAnnnotations(), nullptr);

  CqvpProjectNavigator* navigator = root.addProjectNavigator();
  auto* tree = new CqvpStates();
  navigator->States = tree;
  navigator->addChild(tree);
  tree->addStateGroup()->addViewState()->ID = L"v1";
  tree->addViewState25D();
  navigator->addDefaultRegion()->addRegion()->ID = L"d";
  // Adds a region, a nested group and another region. The mix matters: a writer that went through
  // the typed lists one after the other would put both regions together.
  CqvpRegions* regions = navigator->addRegions();
  regions->addRegion();
  regions->addRegionGroup()->addRegionGroup()->addRegion();
  regions->addRegion();
  CqvpScans* scans = navigator->addScans();
  scans->addScanGroup()->addScanGroup()->addScan();
  scans->addScan();
  CqvpLimitBoxes* boxes = root.addLimitBoxes();
  boxes->addLimitBox()->addFace()->addVertex();

  // Compares the view states alone, so the navigator and the limit boxes under the same root don't
  // affect this text.
  EXPECT_EQ(writeElement(*states), "<ViewStates>\n"
                                   "\t<ViewState ID=\"v1\" Title=\"View &amp; more\" FOV=\"0.75\">\n"
                                   "\t\t<Camera>\n"
                                   "\t\t\t<Eye X=\"0\" Y=\"-1\" Z=\"0\"/>\n"
                                   "\t\t\t<Center X=\"0\" Y=\"0\" Z=\"0\"/>\n"
                                   "\t\t\t<Up X=\"0\" Y=\"0\" Z=\"1\"/>\n"
                                   "\t\t</Camera>\n"
                                   "\t\t<LimitBox Visible=\"0\" NodeName=\"\" FirstTime=\"0\">\n"
                                   "\t\t\t<Vertex x=\"1\" y=\"0\" z=\"0\"/>\n"
                                   "\t\t</LimitBox>\n"
                                   "\t\t<Regions Isolated=\"0\">\n"
                                   "\t\t\t<Status ID=\"r1\" Visible=\"0\"/>\n"
                                   "\t\t</Regions>\n"
                                   "\t\t<DefaultRegionStatus>\n"
                                   "\t\t\t<Status ID=\"\" Visible=\"1\"/>\n"
                                   "\t\t</DefaultRegionStatus>\n"
                                   "\t\t<ScanLocations>\n"
                                   "\t\t\t<Status ID=\"s1\" Visible=\"0\"/>\n"
                                   "\t\t</ScanLocations>\n"
                                   "\t\t<VisibleAnnotations>\n"
                                   "\t\t\t<GUID Value=\"{a}\"/>\n"
                                   "\t\t</VisibleAnnotations>\n"
                                   "\t</ViewState>\n"
                                   "</ViewStates>\n");

  // The navigator written and read back keeps its interleaved tree order.
  const std::string written = writeElement(*navigator);
  // The written element is placed under a fresh root and parsed, so the checks on it below rely on
  // the text and not on the objects built above.
  auto document = readUnderRoot(written);
  const CqvpProjectNavigator* again = document->typedRoot->ProjectNavigator;
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(writeElement(*again), written);
  ASSERT_EQ(again->Regions->Region.size(), 2u);
  ASSERT_EQ(again->Regions->RegionGroup.size(), 1u);
  // Index 1 in the child list is the group between the two regions, an order that the separate
  // lists can't show.
  EXPECT_EQ(again->Regions->getChild(1), again->Regions->RegionGroup[0]);
  EXPECT_EQ(again->Scans->ScanGroup[0]->ScanGroup[0]->Scan.size(), 1u);
  EXPECT_EQ(again->States->StateGroup[0]->ViewState[0]->ID, L"v1");
  EXPECT_EQ(again->DefaultRegion->Region->ID, L"d");
  // The limit boxes are checked in memory; they aren't part of either text written here.
  ASSERT_EQ(boxes->LimitBox.size(), 1u);
  EXPECT_EQ(boxes->LimitBox[0]->Face[0]->Vertex.size(), 1u);
}

// Reading has to cope with 300 groups inside one another, and each must end up in the list of its
// direct parent.
TEST(SchemaViews, NavigatorGroupsNestDeeply) {
  std::string xml = "<ProjectNavigator><Scans>";
  const int depth = 300;
  // Opens groups "g0" to "g299" without closing them, so the leaf lands in the innermost; the
  // second loop then closes the same number.
  for (int i = 0; i < depth; ++i) xml += "<ScanGroup ID=\"g" + std::to_string(i) + "\">";
  xml += "<Scan ID=\"leaf\"/>";
  for (int i = 0; i < depth; ++i) xml += "</ScanGroup>";
  xml += "</Scans></ProjectNavigator>";
  auto document = readUnderRoot(xml);
  const CqvpScans* scans = document->typedRoot->ProjectNavigator->Scans;
  ASSERT_NE(scans, nullptr);
  const CqvpScanGroup* group = scans->ScanGroup[0];
  // Starts at 1 because the outermost group is already in hand: 299 steps lead from "g0" to
  // "g299". The size is asserted before each step, so a broken chain stops the test with its depth
  // instead of indexing an empty list.
  for (int i = 1; i < depth; ++i) {
    ASSERT_EQ(group->ScanGroup.size(), 1u) << i;
    group = group->ScanGroup[0];
  }
  ASSERT_EQ(group->Scan.size(), 1u);
  EXPECT_EQ(group->Scan[0]->ID, L"leaf");
}

}  // namespace
