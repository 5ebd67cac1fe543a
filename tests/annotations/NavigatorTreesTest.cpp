// The project navigator from document to document: a navigator is read by the
// document reader into its record, built into trees and written into a new
// project document, which Python's XML parser compares with the expected
// document and xmllint checks. Also: saves that repeat, the region tree
// emptied, and groups as deep as the reader allows (and far deeper) built,
// written and destroyed without recursion.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "annotations/AnnotationObjects.h"
#include "annotations/NavigatorTrees.h"
#include "document/CqvpElements.h"
#include "support/TestData.h"
#include "tests/annotations/InfoMgrTestSupport.h"
#include "tests/document/XmlTestSupport.h"

using namespace Korveth::Nexmora::Data;
using namespace infomgrtest;

namespace {

// The least view states the navigator needs: an identifier and a kind.
class View3D final : public ViewState3D {
 public:
  // The identifier and the save flag are the whole state of this stub. The flag defaults to saved,
  // so only the one view that tests the unsaved case has to name it.
  explicit View3D(const std::wstring& id, bool saved = true) {
    setId(id);
    setSaveFlag(saved);
  }
  // Both constructor arguments are passed on. With the identifier alone, a clone of an unsaved
  // view would come out as saved.
  std::unique_ptr<ViewState> clone() const override { return std::make_unique<View3D>(getId(), getSaveFlag()); }
  void transformBy(const Korveth::Nexmora::Foundation::QvTransform&) override {}
  double getFieldOfView() const override { return 0.0; }
  void setFieldOfView(double) override {}
  void writeToElement(CqvpViewState*, const std::wstring&) const override {}
};

// The 2.5-D counterpart takes no save flag, since no case needs an unsaved view of this kind.
class View25D final : public ViewState25D {
 public:
  explicit View25D(const std::wstring& id) { setId(id); }
  std::unique_ptr<ViewState> clone() const override { return std::make_unique<View25D>(getId()); }
  void writeToElement(CqvpViewState25D*) const override {}
};

// The project's view states: "v3" and "unsaved" (left out of the view-state
// save) are 3-D, "v25" is 2.5-D.
NavigatorViewStates projectViews() {
  // Navigator references are matched against these identifiers while the trees are written, not
  // while they are built. The match is exact: the reference "V3" in the cases below finds nothing.
  NavigatorViewStates views;
  views.push_back(std::make_unique<View3D>(L"v3"));
  views.push_back(std::make_unique<View3D>(L"unsaved", false));
  views.push_back(std::make_unique<View25D>(L"v25"));
  return views;
}

// The navigator text goes in unescaped, so callers pass complete, well-formed XML, or an empty
// string for a document without a navigator.
std::string documentWith(const std::string& navigator) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Korveth Version=\"1.0\">" + navigator + "</Korveth>";
}

// The checks are EXPECT and not ASSERT because a fatal gtest assertion can't be used in a function
// that returns a value. After a failed parse the null test skips the read, and the caller gets a
// default record instead of a crash.
ProjectNavigatorRecord readRecord(const std::string& xml) {
  auto document = parseDocument(xml);
  ProjectProjectNavigator record;
  EXPECT_NE(document->typedRoot, nullptr);
  if (document->typedRoot != nullptr)
    EXPECT_EQ(readNavigatorElement(record, document->typedRoot->ProjectNavigator), QvCode(100));
  // The explicit move is needed because a member of a local object is not moved implicitly on
  // return.
  return std::move(record.navigator);
}

// A new project document holding only the navigator, as the save writes it.
std::string writeDocument(const NavigatorTrees& trees, const NavigatorViewStates& views) {
  // The document is given its root twice: setRoot attaches the element, and typedRoot is the typed
  // pointer the rest of the code uses. The two have to name the same object. Nothing here deletes
  // the root after it has been handed over.
  CqvpDocument document;
  auto* root = new CqvpKorveth();
  EXPECT_TRUE(document.setRoot(root));
  document.typedRoot = root;
  root->Version = L"1.0";
  writeProjectNavigator(*root, trees, views);
  // Starting from false means that a write which doesn't report success counts as a failure.
  bool ok = false;
  std::string text = xmltest::write(document, &ok);
  EXPECT_TRUE(ok);
  return text;
}

// Reads the navigator of `xml`, builds the trees as a load does and writes
// them as a save does.
std::string resave(const std::string& xml, const NavigatorViewStates& views) {
  // Declared before the trees, so the state and the builder outlive what is built with them.
  infomgrtest::RecordingState state;
  AnnotationObjectBuilder builder;
  std::unique_ptr<NavigatorTrees> trees = builder.buildNavigator(state, readRecord(xml), nullptr, nullptr);
  EXPECT_NE(trees, nullptr);
  // Without trees the result is an empty text, which lets the caller's comparison fail normally
  // instead of dereferencing null here.
  return trees ? writeDocument(*trees, views) : std::string();
}

// The stream is a temporary, so it is flushed and closed at the end of the statement, before any
// external program opens the file. Binary mode keeps the bytes exactly as given.
void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Python's parser finds the same element tree in both texts, and xmllint
// accepts the written one.
void expectSameDocument(const std::string& expected, const std::string& written) {
  // The folder has to live until the comparison has run, since the script receives only the paths
  // of the two files.
  qvtest::ScratchDir dir;
  writeFile(dir / "expected.xml", expected);
  writeFile(dir / "written.xml", written);
  const std::string script = std::string(QV_SOURCE_DIR) + "/tests/document/xml_tree_compare.py";
  // The single quotes keep a path with spaces together as one shell argument.
  const auto compare = qvtest::runCommand(qvtest::python() + " '" + script + "' '" + (dir / "expected.xml").string() +
                                          "' '" + (dir / "written.xml").string() + "'");
  // The written document is added to the message because the scratch files are not meant to
  // outlast the test.
  EXPECT_EQ(compare.status, 0) << compare.output << "\nwritten:\n" << written;
  QV_EXPECT_XMLLINT_ACCEPTS(written);
}

// These four texts are what a navigator with no content writes. Each part appears even when
// nothing was read for it, and a case overrides only the parts it changes.
const char* const kDefaultStates = "<States/>";
// This applies when no default region was read: index -1 and both flags on. A default region
// element that was read but is empty gives flags of 0 instead, as the last case shows.
const char* const kDefaultRegion =
    "<DefaultRegion><Region ID=\"\" Title=\"\" Index=\"-1\" Visible=\"1\" IsolateVisible=\"1\"/></DefaultRegion>";
const char* const kDefaultRegions = "<Regions Isolated=\"0\"/>";
const char* const kDefaultScans = "<Scans Isolated=\"0\"/>";

// One row of the table: what is read, and what each of the four parts must look like when written.
// The input must not be null, because it is appended to a string; use "" for an empty navigator.
struct Case {
  const char* name;
  const char* navigator;  // the body of "ProjectNavigator" as read
  // The written parts; null for the part an empty navigator writes.
  const char* states;
  const char* defaultRegion;
  const char* regions;
  const char* scans;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// The order of the parts is the order in which the writer must emit them: states, default region,
// regions, scans. A null part is replaced by its default text.
std::string expectedNavigator(const Case& c) {
  return std::string("<ProjectNavigator>") + (c.states ? c.states : kDefaultStates) +
         (c.defaultRegion ? c.defaultRegion : kDefaultRegion) + (c.regions ? c.regions : kDefaultRegions) +
         (c.scans ? c.scans : kDefaultScans) + "</ProjectNavigator>";
}

// The position in this table matters: a test below takes the nested groups as entry 3, so new
// cases belong at the end. In the first case the element name that was read is ignored. A
// ViewState naming "v25" is written as ViewState25D, and its stored FOV of 0.5 gives way to the
// 2.5-D default. Flags collapse to 0 or 1, so Isolated 7 and IsolateVisible -1 both become 1,
// while an Index of -12 is kept and an absent one becomes 0.
const Case kCases[] = {
    {"ReferencesTakeTheKindOfTheViewStateTheyName",
     "<States><ViewState ID=\"v25\" Title=\"Plan\" ColorMode=\"3\" FOV=\"0.5\"/>"
     "<ViewState25D ID=\"v3\" Title=\"Front\" DirectionX=\"1\" ScanID=\"s\"/></States>",
     "<States><ViewState25D ID=\"v25\" Title=\"Plan\" ScanID=\"\" DirectionX=\"0\" DirectionY=\"1\" "
     "DirectionZ=\"0\" FOV=\"1.5707963268\"/><ViewState ID=\"v3\" Title=\"Front\"/></States>",
     nullptr, nullptr, nullptr},
    {"UnknownReferencesAndOtherChildrenDisappear",
     "<States><ViewState ID=\"nobody\" Title=\"x\"/><Other ID=\"v3\"/>"
     "<StateGroup ID=\"g\" Title=\"G\"><ViewState ID=\"V3\"/><ViewState ID=\"v3\" Title=\"T\"/></StateGroup></States>",
     "<States><StateGroup ID=\"g\" Title=\"G\"><ViewState ID=\"v3\" Title=\"T\"/></StateGroup></States>", nullptr,
     nullptr, nullptr},
    {"AReferenceToAnUnsavedViewStateIsWritten", "<States><ViewState ID=\"unsaved\" Title=\"U\"/></States>",
     "<States><ViewState ID=\"unsaved\" Title=\"U\"/></States>", nullptr, nullptr, nullptr},
    {"NestedGroupsKeepTheirNestingAndOrder",
     "<States><StateGroup ID=\"a\" Title=\"A\"><ViewState ID=\"v3\" Title=\"1\"/>"
     "<StateGroup ID=\"b\" Title=\"B\"><ViewState25D ID=\"v25\" Title=\"2\"/><StateGroup ID=\"c\" Title=\"C\"/>"
     "</StateGroup><ViewState ID=\"unsaved\" Title=\"3\"/></StateGroup><ViewState ID=\"v3\" Title=\"4\"/></States>"
     "<DefaultRegion><Region ID=\"d\" Title=\"Unassigned\" Index=\"0\" Visible=\"1\" IsolateVisible=\"1\"/>"
     "</DefaultRegion>"
     "<Regions><Region ID=\"r1\" Title=\"R1\" Index=\"1\" Visible=\"1\"/>"
     "<RegionGroup ID=\"g1\" Title=\"G1\" Visible=\"1\"><Region ID=\"r2\" Title=\"R2\" Index=\"2\"/>"
     "<RegionGroup ID=\"g2\" Title=\"G2\" IsolateVisible=\"1\"><Region ID=\"r3\" Title=\"R3\" Index=\"3\"/>"
     "</RegionGroup><Region ID=\"r4\" Title=\"R4\" Index=\"4\" IsolateVisible=\"1\"/></RegionGroup>"
     "<Region ID=\"r5\" Title=\"R5\" Index=\"5\"/></Regions>"
     "<Scans><ScanGroup ID=\"sg1\" Title=\"Day\" Visible=\"1\"><Scan ID=\"s1\" Title=\"S1\" Visible=\"1\"/>"
     "<ScanGroup ID=\"sg2\" Title=\"Morning\"><Scan ID=\"s2\" Title=\"S2\"/></ScanGroup>"
     "<Scan ID=\"s3\" Title=\"S3\"/></ScanGroup><Scan ID=\"s4\" Title=\"S4\" IsolateVisible=\"1\"/></Scans>",
     "<States><StateGroup ID=\"a\" Title=\"A\"><ViewState ID=\"v3\" Title=\"1\"/>"
     "<StateGroup ID=\"b\" Title=\"B\"><ViewState25D ID=\"v25\" Title=\"2\" ScanID=\"\" DirectionX=\"0\" "
     "DirectionY=\"1\" DirectionZ=\"0\" FOV=\"1.5707963268\"/><StateGroup ID=\"c\" Title=\"C\"/>"
     "</StateGroup><ViewState ID=\"unsaved\" Title=\"3\"/></StateGroup><ViewState ID=\"v3\" Title=\"4\"/></States>",
     "<DefaultRegion><Region ID=\"d\" Title=\"Unassigned\" Index=\"0\" Visible=\"1\" IsolateVisible=\"1\"/>"
     "</DefaultRegion>",
     "<Regions Isolated=\"0\"><Region ID=\"r1\" Title=\"R1\" Index=\"1\" Visible=\"1\" IsolateVisible=\"0\"/>"
     "<RegionGroup ID=\"g1\" Title=\"G1\" Visible=\"1\" IsolateVisible=\"0\">"
     "<Region ID=\"r2\" Title=\"R2\" Index=\"2\" Visible=\"0\" IsolateVisible=\"0\"/>"
     "<RegionGroup ID=\"g2\" Title=\"G2\" Visible=\"0\" IsolateVisible=\"1\">"
     "<Region ID=\"r3\" Title=\"R3\" Index=\"3\" Visible=\"0\" IsolateVisible=\"0\"/></RegionGroup>"
     "<Region ID=\"r4\" Title=\"R4\" Index=\"4\" Visible=\"0\" IsolateVisible=\"1\"/></RegionGroup>"
     "<Region ID=\"r5\" Title=\"R5\" Index=\"5\" Visible=\"0\" IsolateVisible=\"0\"/></Regions>",
     "<Scans Isolated=\"0\"><ScanGroup ID=\"sg1\" Title=\"Day\" Visible=\"1\" IsolateVisible=\"0\">"
     "<Scan ID=\"s1\" Title=\"S1\" VirtualScan=\"0\" Visible=\"1\" IsolateVisible=\"0\"/>"
     "<ScanGroup ID=\"sg2\" Title=\"Morning\" Visible=\"0\" IsolateVisible=\"0\">"
     "<Scan ID=\"s2\" Title=\"S2\" VirtualScan=\"0\" Visible=\"0\" IsolateVisible=\"0\"/></ScanGroup>"
     "<Scan ID=\"s3\" Title=\"S3\" VirtualScan=\"0\" Visible=\"0\" IsolateVisible=\"0\"/></ScanGroup>"
     "<Scan ID=\"s4\" Title=\"S4\" VirtualScan=\"0\" Visible=\"0\" IsolateVisible=\"1\"/></Scans>"},
    {"IsolatedTreesAndADefaultRegionNotIsolateVisibleRoundTrip",
     "<DefaultRegion><Region ID=\"d\" Title=\"Unassigned\" Index=\"0\" Visible=\"1\" IsolateVisible=\"0\"/>"
     "</DefaultRegion><Regions Isolated=\"1\"/><Scans Isolated=\"1\"/>",
     nullptr,
     "<DefaultRegion><Region ID=\"d\" Title=\"Unassigned\" Index=\"0\" Visible=\"1\" IsolateVisible=\"0\"/>"
     "</DefaultRegion>",
     "<Regions Isolated=\"1\"/>", "<Scans Isolated=\"1\"/>"},
    {"ARegionGroupWritesNoIndexAndFlagsAreOneOrZero",
     "<Regions Isolated=\"7\"><RegionGroup ID=\"g\" Title=\"G\" Index=\"7\" Visible=\"5\">"
     "<Region ID=\"r\" Title=\"R\"/></RegionGroup><Region ID=\"q\" Index=\"-12\" IsolateVisible=\"-1\"/></Regions>",
     nullptr, nullptr,
     "<Regions Isolated=\"1\"><RegionGroup ID=\"g\" Title=\"G\" Visible=\"1\" IsolateVisible=\"0\">"
     "<Region ID=\"r\" Title=\"R\" Index=\"0\" Visible=\"0\" IsolateVisible=\"0\"/></RegionGroup>"
     "<Region ID=\"q\" Title=\"\" Index=\"-12\" Visible=\"0\" IsolateVisible=\"1\"/></Regions>",
     nullptr},
    {"AStoredVirtualScanStaysVirtual",
     "<Scans><Scan ID=\"s\" Title=\"S\" VirtualScan=\"1\" Visible=\"1\"/>"
     "<ScanGroup ID=\"g\" VirtualScan=\"1\"><Scan ID=\"t\" VirtualScan=\"0\"/><Scan ID=\"u\" VirtualScan=\"1\"/>"
     "</ScanGroup></Scans>",
     nullptr, nullptr, nullptr,
     "<Scans Isolated=\"0\"><Scan ID=\"s\" Title=\"S\" VirtualScan=\"1\" Visible=\"1\" IsolateVisible=\"0\"/>"
     "<ScanGroup ID=\"g\" Title=\"\" Visible=\"0\" IsolateVisible=\"0\">"
     "<Scan ID=\"t\" Title=\"\" VirtualScan=\"0\" Visible=\"0\" IsolateVisible=\"0\"/>"
     "<Scan ID=\"u\" Title=\"\" VirtualScan=\"1\" Visible=\"0\" IsolateVisible=\"0\"/></ScanGroup></Scans>"},
    {"AnEmptyNavigatorWritesEveryPart", "", nullptr, nullptr, nullptr, nullptr},
    {"ADefaultRegionWithoutRegionsIsNotRead",
     "<DefaultRegion><Region ID=\"d\" Title=\"D\" Index=\"2\" Visible=\"0\" IsolateVisible=\"0\"/></DefaultRegion>",
     nullptr, nullptr, nullptr, nullptr},
    {"ADefaultRegionWithoutItsRegionIsAnEntryAtItsDefaults", "<DefaultRegion/><Regions/>", nullptr,
     "<DefaultRegion><Region ID=\"\" Title=\"\" Index=\"-1\" Visible=\"0\" IsolateVisible=\"0\"/></DefaultRegion>",
     nullptr, nullptr},
};

// The fixture holds no state and only ties the table to the parameterised test.
class NavigatorDocuments : public ::testing::TestWithParam<Case> {};

// Each case passes through the whole chain: parse, record, trees, new document, text. The result
// is compared as an element tree with the navigator assembled from the case.
TEST_P(NavigatorDocuments, WriteTheExpectedNavigator) {
  const Case& c = GetParam();
  const std::string expected = expectedNavigator(c);
  const NavigatorViewStates views = projectViews();
  const std::string written =
      resave(documentWith(std::string("<ProjectNavigator>") + c.navigator + "</ProjectNavigator>"), views);
  expectSameDocument(documentWith(expected), written);
}

// gtest accepts only letters, digits and underscores in these generated names, and they must be
// unique, so the name of a case has to be a plain identifier.
INSTANTIATE_TEST_SUITE_P(Cases, NavigatorDocuments, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Writing leaves the trees as they were: two saves of one open project write
// the same navigator, and so does a save of the reopened document.
TEST(NavigatorTrees, SavesRepeatAndReopenedDocumentsWriteTheSame) {
  // Entry 3 is the case with nested groups in all three trees, the one with the most to lose if a
  // save altered the trees.
  const Case& nested = kCases[3];
  const NavigatorViewStates views = projectViews();
  NavigatorTrees trees;
  // The record goes straight into a holder owned by the test, because the same trees have to be
  // written twice. The resave helper would build new ones for each call.
  buildNavigatorTrees(
      trees, readRecord(documentWith(std::string("<ProjectNavigator>") + nested.navigator + "</ProjectNavigator>")));
  const std::string first = writeDocument(trees, views);
  const std::string second = writeDocument(trees, views);
  // Equal text is the stricter check. The document comparison after it adds the xmllint check and
  // a readable difference on failure.
  EXPECT_EQ(first, second);
  expectSameDocument(first, second);
  // The first save spells out attributes that the input omitted, such as VirtualScan 0. Reading
  // them back must give the same trees as their absence did.
  expectSameDocument(first, resave(first, views));
}

// A load replaces every tree the holder had; a save with no trees writes an
// empty navigator element.
TEST(NavigatorTrees, BuildingReplacesEveryTree) {
  NavigatorTrees trees;
  // A new holder has no trees at all, which differs from having trees that are empty. Only the
  // former writes a navigator element without parts.
  EXPECT_FALSE(trees.hasStateTree() || trees.hasRegionTree() || trees.hasScanTree());
  EXPECT_TRUE(writeDocument(trees, {}).find("<ProjectNavigator/>") != std::string::npos);

  buildNavigatorTrees(
      trees, readRecord(documentWith("<ProjectNavigator><States><ViewState ID=\"old\"/></States><Regions>"
                                     "<Region ID=\"old\"/></Regions><Scans Isolated=\"1\"><Scan ID=\"old\"/></Scans>"
                                     "</ProjectNavigator>")));
  // Fatal, because the checks further down dereference the trees.
  ASSERT_TRUE(trees.hasStateTree() && trees.hasRegionTree() && trees.hasScanTree());
  EXPECT_TRUE(trees.isScanTreeIsolated());
  ProjectNavigatorRecord empty;
  // A record that is present but has no entries, as an empty navigator element would give.
  empty.present = true;
  // The holder still contains the "old" entries and an isolated scan tree here, so anything that
  // survives this call shows up below.
  buildNavigatorTrees(trees, empty);
  ASSERT_TRUE(trees.hasStateTree() && trees.hasRegionTree() && trees.hasScanTree());
  EXPECT_TRUE(trees.stateRoot->children.empty());
  // The root node itself remains and keeps its kind; only its children are gone.
  EXPECT_EQ(trees.stateRoot->kind, kNavigatorItem);
  EXPECT_TRUE(trees.regionTree->regionsRoot.children.empty());
  EXPECT_TRUE(trees.regionTree->defaultRegion.isolateVisible);
  // The default region returns to the same values that an empty navigator writes: index -1 and
  // isolate-visible.
  EXPECT_EQ(trees.regionTree->defaultRegion.index, -1);
  EXPECT_TRUE(trees.scanRoot->children.empty());
  // This flag was true before the second build, so it has to be reset together with the entries.
  EXPECT_FALSE(trees.isScanTreeIsolated());
}

// Emptying the region tree (the user's edits cleared) drops every region and
// group; the default region and the tree's isolation flag stay.
TEST(NavigatorTrees, ClearingTheRegionTreeKeepsTheDefaultRegion) {
  // Isolated 1 and IsolateVisible 0 are both the opposite of the defaults. A clear that simply
  // made a new region tree would therefore be noticed in the written document.
  const std::string xml =
      documentWith("<ProjectNavigator><DefaultRegion><Region ID=\"d\" Title=\"Unassigned\" Index=\"0\" Visible=\"1\" "
                   "IsolateVisible=\"0\"/></DefaultRegion><Regions Isolated=\"1\"><Region ID=\"r\" Index=\"2\"/>"
                   "<RegionGroup ID=\"g\"><Region ID=\"q\" Index=\"3\"/></RegionGroup></Regions>"
                   "<Scans><Scan ID=\"s\"/></Scans></ProjectNavigator>");
  NavigatorTrees trees;
  buildNavigatorTrees(trees, readRecord(xml));
  EXPECT_TRUE(trees.hasRegionEntries());
  trees.clearRegionTree();
  // The default region doesn't count as an entry: it is still there, yet the answer is now false.
  EXPECT_FALSE(trees.hasRegionEntries());
  // The scan stays in the expected document, since clearing the regions must not touch the other
  // trees. No view states are needed because the state tree is empty.
  expectSameDocument(
      documentWith("<ProjectNavigator><States/><DefaultRegion><Region ID=\"d\" Title=\"Unassigned\" Index=\"0\" "
                   "Visible=\"1\" IsolateVisible=\"0\"/></DefaultRegion><Regions Isolated=\"1\"/><Scans "
                   "Isolated=\"0\"><Scan ID=\"s\" Title=\"\" VirtualScan=\"0\" Visible=\"0\" IsolateVisible=\"0\"/>"
                   "</Scans></ProjectNavigator>"),
      writeDocument(trees, {}));

  // On a holder without a region tree the call does nothing; in particular it must not create an
  // empty one, which would change what a save writes.
  NavigatorTrees none;
  none.clearRegionTree();
  EXPECT_FALSE(none.hasRegionTree());
}

// ---------------------------------------------------------------------------
// Depth

// Groups nested `depth` deep in each tree, a leaf at the bottom.
std::string nestedNavigator(int depth) {
  // With depth 2 the states part is a States element holding group 0, which holds group 1, which
  // holds one leaf. The leaf is named "v3" because a view-state reference that matches none of the
  // project's views would be left out on writing; regions and scans need no match.
  const auto nested = [depth](const std::string& list, const std::string& group, const std::string& leaf) {
    std::string open, close;
    // The closing tags of one list are all alike, so they can be appended in the same loop as the
    // opening ones.
    for (int i = 0; i < depth; ++i) {
      open += "<" + group + " ID=\"" + std::to_string(i) + "\">";
      close += "</" + group + ">";
    }
    return "<" + list + ">" + open + "<" + leaf + " ID=\"v3\"/>" + close + "</" + list + ">";
  };
  return documentWith("<ProjectNavigator>" + nested("States", "StateGroup", "ViewState") +
                      nested("Regions", "RegionGroup", "Region") + nested("Scans", "ScanGroup", "Scan") +
                      "</ProjectNavigator>");
}

// How many nested groups of `group` lead from `list` to an element `leaf`.
template <class List, class Group>
int groupDepth(const List* list, const std::wstring& leaf) {
  // Walks down in a loop, so the measurement itself uses no stack per level. A list holding the
  // leaf directly gives 0, and two groups above the leaf give 2. An empty element, a second child
  // or an unexpected name gives -1, which no caller expects.
  const CxmlElement* at = list;
  int depth = 0;
  while (at != nullptr && at->getChildCount() == 1) {
    const CxmlElement* child = at->getChild(0);
    // The leaf is tested first: reaching it ends the walk without counting it as a group.
    if (child->getName() == leaf) return depth;
    if (child->getName() != Group::kElementName) return -1;
    ++depth;
    at = child;
  }
  return -1;
}

// The deepest navigator the document reader accepts (its root, the navigator
// and the tree element above the groups, a leaf below) is read, built,
// written by the document writer and read back; the trees are then freed.
TEST(NavigatorTrees, GroupsAtTheReadersNestingBoundAreBuiltWrittenAndFreed) {
  const int bound = static_cast<int>(CxmlParser::kDefaultMaxDepth);
  // Four levels are not groups: the root, the navigator, the tree element and the leaf. A bound of
  // 100 would leave 96 groups, since 3 + 96 + 1 = 100.
  const int groups = bound - 4;
  {
    CqvpDocument tooDeep;
    CqvpParser parser;
    // One more group has to be refused. That shows the count used below is the exact limit and not
    // merely some depth that happens to work.
    EXPECT_FALSE(parser.parseMemory(nestedNavigator(groups + 1), &tooDeep));
  }
  const NavigatorViewStates views = projectViews();
  // Held by pointer so that the trees can be destroyed at a chosen point, as their destruction is
  // part of what is tested.
  auto trees = std::make_unique<NavigatorTrees>();
  buildNavigatorTrees(*trees, readRecord(nestedNavigator(groups)));
  const std::string written = writeDocument(*trees, views);
  // From here on only the written text is used.
  trees.reset();

  // Writing must not add a level, otherwise the reader would refuse its own program's output here.
  auto document = parseDocument(written);
  ASSERT_NE(document->typedRoot, nullptr);
  const CqvpProjectNavigator* navigator = document->typedRoot->ProjectNavigator;
  ASSERT_NE(navigator, nullptr);
  // The extra parentheses are needed because the comma between the template arguments would
  // otherwise split the macro's argument.
  EXPECT_EQ((groupDepth<CqvpStates, CqvpStateGroup>(navigator->States, L"ViewState")), groups);
  EXPECT_EQ((groupDepth<CqvpRegions, CqvpRegionGroup>(navigator->Regions, L"Region")), groups);
  EXPECT_EQ((groupDepth<CqvpScans, CqvpScanGroup>(navigator->Scans, L"Scan")), groups);
  // libxml2 takes documents deeper than 256 levels only with --huge.
  qvtest::ScratchDir dir;
  writeFile(dir / "deep.xml", written);
  // The --noout option suppresses the echo of the document, so the captured output holds only
  // messages.
  const auto lint = qvtest::runCommand("xmllint --huge --noout '" + (dir / "deep.xml").string() + "'");
  EXPECT_EQ(lint.status, 0) << lint.output;
}

// Far deeper trees, on a thread with a 256 KiB stack, where a walk that
// recursed once per level would overflow: built, written and freed.
TEST(NavigatorTrees, TreesFarDeeperThanAnyDocumentNeedNoStack) {
  // 256 KiB shared by 50000 levels is about 5 bytes a level, less than any stack frame, so one
  // recursive call per level is certain to overflow.
  constexpr int kDepth = 50000;
  // The record is filled by hand because the document reader stops at its nesting bound, far below
  // this depth.
  ProjectNavigatorRecord record;
  record.present = true;
  record.states.resize(1);
  record.regions.resize(1);
  record.scans.resize(1);
  // The pointers are taken after the resize, which could have moved the entries.
  NavigatorStateEntry* state = &record.states[0];
  NavigatorRegionEntry* region = &record.regions[0];
  NavigatorScanEntry* scan = &record.scans[0];
  // Every children list receives exactly one entry, so no list grows again and the pointers to the
  // current entries stay valid. The first entries plus 50000 added ones make 50000 groups with one
  // leaf below them.
  for (int i = 0; i < kDepth; ++i) {
    state = &state->children.emplace_back();
    region = &region->children.emplace_back();
    scan = &scan->children.emplace_back();
  }
  // Only the innermost entries are leaves; the ones above keep the default and become groups.
  state->leaf = region->leaf = scan->leaf = true;
  // The state leaf has to name an existing view, or it would not be written and the depth check
  // would fail. The region and scan leaves need no identifier.
  state->id = L"v3";

  // A fatal assertion inside the lambda leaves only the lambda. This flag shows that the body ran
  // to its end.
  bool done = false;
  xmltest::runOnSmallStack([&] {
    const NavigatorViewStates views = projectViews();
    auto trees = std::make_unique<NavigatorTrees>();
    buildNavigatorTrees(*trees, record);
    CqvpDocument document;
    auto* root = new CqvpKorveth();
    ASSERT_TRUE(document.setRoot(root));
    document.typedRoot = root;
    writeProjectNavigator(*root, *trees, views);
    // Freed while still on the small stack, so the destructor is tested there too. The document is
    // destroyed on the same stack when the lambda ends.
    trees.reset();
    ASSERT_NE(root->ProjectNavigator, nullptr);
    EXPECT_EQ((groupDepth<CqvpStates, CqvpStateGroup>(root->ProjectNavigator->States, L"ViewState")), kDepth);
    EXPECT_EQ((groupDepth<CqvpScans, CqvpScanGroup>(root->ProjectNavigator->Scans, L"Scan")), kDepth);
    done = true;
  });
  EXPECT_TRUE(done);
}

}  // namespace
