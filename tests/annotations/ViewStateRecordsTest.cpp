// View-state and navigator records from the document: defaults, the order of
// statuses and of mixed navigator children, the 2.5-D field of view as f32,
// deep copies of the navigator, and groups nested as deep as the document
// reader allows.
#include <gtest/gtest.h>

#include "annotations/ViewStateRecords.h"
#include "document/CqvpElements.h"
#include "tests/annotations/InfoMgrTestSupport.h"

using namespace Korveth::Nexmora::Data;
using namespace infomgrtest;

namespace {

// Turns small XML fragments into parsed documents, reads one element of the typed root into
// records and compares the fields. The readers return 100 when the element is there, even if it is
// empty, and 101 when they are given a null element. View states come out as flat lists, the
// navigator as trees of entries in which a leaf flag separates items from groups. The later tests
// look at ownership: records must outlive the document they came from, and copies must share
// nothing with their source.
const CqvpKorveth& rootOf(const std::unique_ptr<CqvpDocument>& doc) {
  EXPECT_NE(doc->typedRoot, nullptr);
  return *doc->typedRoot;
}

}  // namespace

TEST(ViewStateRecords, OnlyIdAndTitleGiveDefaults) {
  auto doc = parseDocument(projectXml("<ViewStates><ViewState ID=\"v1\" Title=\"First\"/></ViewStates>"));
  ProjectViewStates states;
  ASSERT_EQ(readViewStatesElement(states, rootOf(doc).ViewStates), QvCode(100));
  ASSERT_EQ(states.list.size(), 1u);
  // The key is the element's name, not the ID of the view state, so it does not tell two entries
  // of the list apart.
  EXPECT_EQ(states.list[0].getKey(), "ViewState");
  const ViewStateRecord& r = states.list[0].record;
  EXPECT_EQ(r.id, L"v1");
  EXPECT_EQ(r.title, L"First");
  EXPECT_EQ(r.eye.x, 0.0);
  EXPECT_EQ(r.up.z, 0.0);
  EXPECT_EQ(r.fieldOfView, 0.0);
  EXPECT_TRUE(r.limitBoxCorners.empty());
  EXPECT_TRUE(r.clipManager.empty());
  // A missing background does not mean black: the record takes the engine's legacy colours.
  EXPECT_TRUE(r.backgroundColor == Korveth::Nexmora::Engine::ViewportColor::getDefaultLegacy());
  EXPECT_TRUE(r.regionStatus.empty());
  EXPECT_TRUE(r.scanStatus.empty());
  EXPECT_TRUE(r.visibleAnnotations.empty());

  ProjectViewState one;
  // A null element is reported as 101, while the empty element further down is a success that
  // leaves the list empty.
  EXPECT_EQ(readViewStateElement(one, nullptr), QvCode(101));
  EXPECT_EQ(readViewStatesElement(states, nullptr), QvCode(101));
  auto empty = parseDocument(projectXml("<ViewStates/>"));
  ProjectViewStates none;
  EXPECT_EQ(readViewStatesElement(none, rootOf(empty).ViewStates), QvCode(100));
  EXPECT_TRUE(none.list.empty());
}

TEST(ViewStateRecords, EveryFieldAndTheStatusOrder) {
  // Two fresh, differing identifiers, so that a swapped order of the annotations would show.
  const QvUUID a, b;
  const std::string xml = projectXml(
      "<ViewStates><ViewState ID=\"v\" Title=\"T\" ColorMode=\"3\" FOV=\"0.75\" PointSize=\"4\" ParallelMode=\"2\" "
      "LightingSides=\"1\" ShadingMode=\"5\" EdgeLightingMode=\"6\">"
      "<Camera><Eye X=\"1\" Y=\"2\" Z=\"3\"/><Center X=\"4\" Y=\"5\" Z=\"6\"/><Up X=\"0\" Y=\"0\" Z=\"1\"/></Camera>"
      "<LimitBox><Vertex x=\"0.1\" y=\"0.2\" z=\"0.3\"/><Vertex x=\"1\" y=\"2\" z=\"3\"/></LimitBox>"
      "<ClippingBoundaries><OperationFlag Value=\"7\"/></ClippingBoundaries>"
      "<Regions><Status ID=\"r1\" Visible=\"0\"/><Status ID=\"r2\" Visible=\"1\"/></Regions>"
      "<DefaultRegionStatus><Status ID=\"default\" Visible=\"1\"/></DefaultRegionStatus>"
      "<ScanLocations><Status ID=\"s1\" Visible=\"1\"/></ScanLocations>"
      "<VisibleAnnotations><GUID Value=\"" +
      toUtf8(a.toLegacyString()) + "\"/><GUID Value=\"" + toUtf8(b.toLegacyString()) +
      "\"/></VisibleAnnotations>"
      "<BackgroundColor><SimpleGradient><ColorRGBA r=\"1\" g=\"0\" b=\"0\" a=\"1\"/>"
      "<ColorRGBA r=\"0\" g=\"0\" b=\"0.5\" a=\"0.25\"/></SimpleGradient></BackgroundColor>"
      "</ViewState></ViewStates>");
  auto doc = parseDocument(xml);
  ProjectViewStates states;
  ASSERT_EQ(readViewStatesElement(states, rootOf(doc).ViewStates), QvCode(100));
  const ViewStateRecord& r = states.list.at(0).record;
  EXPECT_EQ(r.eye.y, 2.0);
  EXPECT_EQ(r.center.z, 6.0);
  EXPECT_EQ(r.up.z, 1.0);
  EXPECT_EQ(r.fieldOfView, 0.75);
  ASSERT_EQ(r.limitBoxCorners.size(), 2u);
  // Corners are held as floats. The text 0.3 has no exact binary form, so the comparison needs
  // 0.3f; the double 0.3 would not be equal.
  EXPECT_EQ(r.limitBoxCorners[0].z, 0.3f);
  EXPECT_EQ(r.clipManager.operationFlag, 7u);
  EXPECT_EQ(r.colorMode, 3);
  EXPECT_EQ(r.pointSize, 4);
  // The document says 2, and a nonzero number counts as true.
  EXPECT_TRUE(r.parallelMode);
  EXPECT_EQ(r.lightingSides, 1);
  EXPECT_EQ(r.shadingMode, 5);
  EXPECT_EQ(r.edgeLightingMode, 6);
  // The default region first, though it comes later in the document.
  ASSERT_EQ(r.regionStatus.size(), 3u);
  EXPECT_EQ(r.regionStatus[0].id, L"default");
  EXPECT_EQ(r.regionStatus[1].id, L"r1");
  // The two region statuses differ in visibility, so a mix-up of their attributes would be noticed
  // as well as one of their order.
  EXPECT_FALSE(r.regionStatus[1].visible);
  EXPECT_EQ(r.regionStatus[2].id, L"r2");
  ASSERT_EQ(r.scanStatus.size(), 1u);
  EXPECT_TRUE(r.scanStatus[0].visible);
  EXPECT_EQ(r.visibleAnnotations, (std::vector<QvUUID>{a, b}));
  EXPECT_EQ(r.backgroundColor.first.x, 1.0f);
  EXPECT_EQ(r.backgroundColor.second.z, 0.5f);
  EXPECT_EQ(r.backgroundColor.second.w, 0.25f);
}

TEST(ViewStateRecords, TwoAndAHalfDStatesKeepTheNearestFloat) {
  auto doc = parseDocument(projectXml(
      "<ViewStates25D><ViewState25D ID=\"p\" Title=\"Plan\" ScanID=\"{S}\" DirectionX=\"0\" DirectionY=\"0\" "
      "DirectionZ=\"-1\" FOV=\"1.5707963268\" ColorMode=\"2\"/><ViewState25D ID=\"q\"/></ViewStates25D>"));
  ProjectViewStates25D states;
  ASSERT_EQ(readViewStates25DElement(states, rootOf(doc).ViewStates25D), QvCode(100));
  ASSERT_EQ(states.list.size(), 2u);
  const ViewState25DRecord& r = states.list[0].record;
  EXPECT_EQ(states.list[0].getKey(), "ViewState25D");
  // The scan identifier stays plain text in the record. "{S}" could not be parsed as an
  // identifier, yet it is kept as it stands.
  EXPECT_EQ(r.scanId, L"{S}");
  EXPECT_EQ(r.direction.z, -1.0);
  // The text is narrowed to the nearest float, about 1.57079637. Keeping the full double
  // 1.5707963268 would fail this comparison.
  EXPECT_EQ(r.fieldOfView, static_cast<float>(1.5707963268));
  EXPECT_EQ(r.colorMode, 2);
  // The element's defaults: direction (0, 1, 0), the same field of view.
  EXPECT_EQ(states.list[1].record.direction.y, 1.0);
  EXPECT_EQ(states.list[1].record.fieldOfView, 1.5707964f);
  EXPECT_EQ(readViewStates25DElement(states, nullptr), QvCode(101));
}

TEST(NavigatorRecords, MixedChildrenKeepDocumentOrder) {
  auto doc = parseDocument(projectXml(
      "<ProjectNavigator><States><ViewState ID=\"a\" Title=\"A\"/>"
      "<StateGroup ID=\"g\" Title=\"G\"><ViewState25D ID=\"b\"/><Other/><ViewState25D ID=\"c\"/></StateGroup>"
      "<ViewState ID=\"d\"/></States>"
      "<DefaultRegion><Region ID=\"def\" Title=\"Unassigned\" Index=\"0\" Visible=\"1\"/></DefaultRegion>"
      "<Regions Isolated=\"1\"><Region ID=\"r1\" Index=\"3\" Visible=\"1\" IsolateVisible=\"1\"/>"
      "<RegionGroup ID=\"rg\" Visible=\"1\"><RegionGroup ID=\"rg2\"><Region ID=\"r2\" Index=\"4\"/></RegionGroup>"
      "</RegionGroup><Status ID=\"ignored\"/></Regions>"
      "<Scans><ScanGroup ID=\"sg\" IsolateVisible=\"1\"><Scan ID=\"s1\" VirtualScan=\"1\" Visible=\"1\"/></ScanGroup>"
      "<Scan ID=\"s2\"/></Scans></ProjectNavigator>"));
  ProjectProjectNavigator nav;
  ASSERT_EQ(readNavigatorElement(nav, rootOf(doc).ProjectNavigator), QvCode(100));
  const ProjectNavigatorRecord& n = nav.navigator;
  EXPECT_TRUE(n.present);
  ASSERT_EQ(n.states.size(), 3u);
  EXPECT_TRUE(n.states[0].leaf);
  EXPECT_EQ(n.states[0].title, L"A");
  EXPECT_FALSE(n.states[1].leaf);
  // The unknown element between b and c is passed over: it takes no place in the list and does not
  // end the reading of the group.
  ASSERT_EQ(n.states[1].children.size(), 2u);
  EXPECT_EQ(n.states[1].children[0].id, L"b");
  EXPECT_EQ(n.states[1].children[1].id, L"c");
  EXPECT_EQ(n.states[2].id, L"d");

  // The default region is held apart from the region list, so it does not count among the two
  // regions below.
  ASSERT_NE(n.defaultRegion, nullptr);
  EXPECT_EQ(n.defaultRegion->title, L"Unassigned");
  EXPECT_TRUE(n.defaultRegion->leaf);
  EXPECT_TRUE(n.regionsIsolated);
  // The status element inside the regions is skipped, which leaves r1 and the group rg.
  ASSERT_EQ(n.regions.size(), 2u);
  EXPECT_EQ(n.regions[0].index, 3);
  EXPECT_TRUE(n.regions[0].isolateVisible);
  EXPECT_FALSE(n.regions[1].leaf);
  EXPECT_TRUE(n.regions[1].visible);
  ASSERT_EQ(n.regions[1].children.size(), 1u);
  ASSERT_EQ(n.regions[1].children[0].children.size(), 1u);
  // Follows rg to rg2 to r2. A group inside a group keeps its own level instead of being flattened
  // into the parent.
  EXPECT_EQ(n.regions[1].children[0].children[0].index, 4);

  // Isolation of the whole list and of a single entry are separate: the scans have no such
  // attribute and read false, though their first group is isolate-visible.
  EXPECT_FALSE(n.scansIsolated);
  ASSERT_EQ(n.scans.size(), 2u);
  EXPECT_FALSE(n.scans[0].leaf);
  EXPECT_TRUE(n.scans[0].isolateVisible);
  ASSERT_EQ(n.scans[0].children.size(), 1u);
  EXPECT_TRUE(n.scans[0].children[0].virtualScan);
  EXPECT_TRUE(n.scans[1].leaf);
}

// A default region is taken over only when the navigator also holds a regions element, even an
// empty one. Without it the entry is dropped, and the read still succeeds.
TEST(NavigatorRecords, DefaultRegionNeedsRegions) {
  struct Case {
    const char* body;
    bool hasDefault;
    // Compared only when an entry exists, so the text in the first row has no effect.
    const wchar_t* title;
  } cases[] = {
      {"<DefaultRegion><Region ID=\"d\" Title=\"D\"/></DefaultRegion>", false, L""},
      {"<DefaultRegion/><Regions/>", true, L""},  // an entry at its defaults
      {"<DefaultRegion><Region ID=\"d\" Title=\"D\"/></DefaultRegion><Regions/>", true, L"D"},
  };
  for (const Case& c : cases) {
    auto doc = parseDocument(projectXml(std::string("<ProjectNavigator>") + c.body + "</ProjectNavigator>"));
    ProjectProjectNavigator nav;
    ASSERT_EQ(readNavigatorElement(nav, rootOf(doc).ProjectNavigator), QvCode(100)) << c.body;
    EXPECT_EQ(nav.navigator.defaultRegion != nullptr, c.hasDefault) << c.body;
    if (nav.navigator.defaultRegion) EXPECT_EQ(nav.navigator.defaultRegion->title, c.title);
  }
  ProjectProjectNavigator nav;
  // Set beforehand so that the failing read has to clear it. A record used again must not claim a
  // navigator that was not there.
  nav.navigator.present = true;
  EXPECT_EQ(readNavigatorElement(nav, nullptr), QvCode(101));
  EXPECT_FALSE(nav.navigator.present);
}

TEST(NavigatorRecords, CopiesAreDeep) {
  ProjectNavigatorRecord a;
  a.present = true;
  a.defaultRegion = std::make_unique<NavigatorRegionEntry>();
  a.defaultRegion->title = L"Unassigned";
  a.states.resize(1);
  a.states[0].children.resize(1);
  a.states[0].children[0].id = L"inner";
  // Copy construction and assignment are separate paths, and both have to duplicate the default
  // region behind its owning pointer. The source is changed afterwards, so a shared entry would
  // show the new text.
  ProjectNavigatorRecord b = a;
  ProjectNavigatorRecord c;
  c = a;
  a.defaultRegion->title = L"changed";
  a.states[0].children[0].id = L"changed";
  for (const ProjectNavigatorRecord* copy : {&b, &c}) {
    ASSERT_NE(copy->defaultRegion, nullptr);
    EXPECT_NE(copy->defaultRegion.get(), a.defaultRegion.get());
    EXPECT_EQ(copy->defaultRegion->title, L"Unassigned");
    EXPECT_EQ(copy->states.at(0).children.at(0).id, L"inner");
  }
  const ProjectNavigatorRecord& same = c;
  // Self-assignment must keep the region. An assignment that released its own entry before copying
  // would lose the title.
  c = same;
  EXPECT_EQ(c.defaultRegion->title, L"Unassigned");
}

// Groups nested to the document reader's bound: the navigator element sits
// at depth 2 under the root, so the groups fill the rest.
TEST(NavigatorRecords, GroupsAsDeepAsTheReaderAllowsReadCopyAndFree) {
  // Counting the root as depth 1, each list sits at 3, the groups fill 4 to 998 and the leaf sits
  // at 999.
  constexpr int kDepth = 995;
  // Builds one list with a single chain of groups and a leaf at the end. The closing tags are
  // identical, so their order does not matter.
  const auto nested = [](const std::string& list, const std::string& group, const std::string& leaf) {
    std::string open, close;
    for (int i = 0; i < kDepth; ++i) {
      open += "<" + group + " ID=\"" + std::to_string(i) + "\">";
      close += "</" + group + ">";
    }
    return "<" + list + ">" + open + "<" + leaf + " ID=\"leaf\"/>" + close + "</" + list + ">";
  };
  const std::string xml = projectXml("<ProjectNavigator>" + nested("States", "StateGroup", "ViewState") +
                                     nested("Regions", "RegionGroup", "Region") + nested("Scans", "ScanGroup", "Scan") +
                                     "</ProjectNavigator>");
  auto doc = parseDocument(xml);
  auto nav = std::make_unique<ProjectProjectNavigator>();
  ASSERT_EQ(readNavigatorElement(*nav, rootOf(doc).ProjectNavigator), QvCode(100));
  // The document goes before the records are looked at, so the entries must own their texts and
  // children.
  doc.reset();

  // Follows the first child in a loop rather than by recursion. Groups and the final leaf each
  // count one, so a full chain gives 995 + 1 = 996; an empty list gives 0, and a chain cut short
  // gives less.
  const auto depthOf = [](const auto& entries) {
    int depth = 0;
    const auto* level = &entries;
    while (!level->empty()) {
      ++depth;
      if (level->front().leaf) break;
      level = &level->front().children;
    }
    return depth;
  };
  EXPECT_EQ(depthOf(nav->navigator.states), kDepth + 1);
  EXPECT_EQ(depthOf(nav->navigator.regions), kDepth + 1);
  EXPECT_EQ(depthOf(nav->navigator.scans), kDepth + 1);

  auto copy = std::make_unique<ProjectNavigatorRecord>(nav->navigator);
  // Frees one deep tree while its copy lives on. The check after it then covers both the
  // independence of the copy and the release of nearly a thousand levels.
  nav.reset();
  EXPECT_EQ(depthOf(copy->states), kDepth + 1);
  ProjectNavigatorRecord assigned;
  assigned = *copy;
  copy.reset();
  EXPECT_EQ(depthOf(assigned.scans), kDepth + 1);
}
