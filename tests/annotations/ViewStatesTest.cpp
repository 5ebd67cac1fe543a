// View states: loading from their records, the document writers (child and
// attribute order checked by Python's ElementTree and xmllint, values read
// back by the document reader), re-basing against numpy with the clip nodes
// written in the document's frame, deep copies, the 2.5-D direction, and the
// lookup by identifier text.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <list>
#include <numbers>

#include "platform/common/QvRotationMatrix.h"
#include "tests/annotations/ViewStateTestSupport.h"
#include "tests/document/SchemaShotsSupport.h"

using namespace viewstatetest;
using Korveth::Nexmora::Engine::EngineMultiSpatialFilter;
using Korveth::Nexmora::Foundation::QvRotationMatrix;

namespace {

// Loads view states from records read out of XML text, writes them to document elements and
// compares text, values and identity. Most checks go round in a circle: text to record, record to
// view, view to element, element to text, and in places back to a record. A view held in a moved
// frame must still write the document's own coordinates, so the same helpers serve before and
// after re-basing. Python scripts check the element order and the moved geometry independently of
// the C++ code.
const QvUUID kShown1 = QvUUID::fromLegacyString(L"{11111111-2222-4333-8444-555555555555}");
// The XML fixture spells this identifier in lower case without braces. The tests compare parsed
// values, so the spelling makes no difference.
const QvUUID kShown2 = QvUUID::fromLegacyString(L"{66666666-7777-4888-9999-AAAAAAAAAAAA}");

// Widens character by character, which is right for plain ASCII such as the identifier text it is
// used on.
std::wstring wide(const char* text) { return std::wstring(text, text + std::char_traits<char>::length(text)); }

QvTransform translation(const QvVector3T<double>& t) { return QvTransform(QvRotationMatrix(), t); }

// T = W x translation(-g), as the project state builds it.
QvTransform worldToGlobal(const QvVector3T<double>& euler, const QvVector3T<double>& shift,
                          const QvVector3T<double>& geoReference) {
  // The geo-reference is subtracted first, then the rotation and the shift apply. The
  // geo-reference point itself therefore lands on the shift: in the first re-basing frame (1000,
  // 2000, 50) goes to (5, -7, 2).
  return QvTransform(QvRotationMatrix(euler, {1, 1, 1}), shift) * translation(-geoReference);
}

ViewState3D loadedView(const std::string& xml = viewStateXml()) {
  ViewState3D view;
  view.loadFromRecord(recordOf(xml));
  return view;
}

// The writer's text without the layout between elements.
std::string compact(const std::string& xml) {
  // Drops line breaks and tabs wherever they stand but keeps spaces, so attributes stay separated
  // and a title such as "North & up" survives.
  std::string out;
  for (size_t i = 0; i < xml.size(); ++i) {
    if (xml[i] == '\n' || xml[i] == '\t') continue;
    out += xml[i];
  }
  return out;
}

// The default region's text decides which statuses leave the regions element, so a test can pass
// another one than the fixture's.
std::string written(const ViewState3D& view, const std::wstring& defaultRegion = wide(kDefaultRegion)) {
  CqvpViewState element;
  view.writeToElement(&element, defaultRegion);
  return compact(schematest::writeElement(element));
}

std::string written(const ViewState25D& view) {
  CqvpViewState25D element;
  view.writeToElement(&element);
  return compact(schematest::writeElement(element));
}

// The "ClippingBoundaries" subtree a view writes (empty without one).
std::string writtenClipping(const ViewState3D& view) {
  // The text keeps its layout, so it should be compared with another result of this function and
  // not with compacted text.
  CqvpViewState element;
  view.writeToElement(&element, wide(kDefaultRegion));
  return element.ClippingBoundaries != nullptr ? schematest::writeElement(*element.ClippingBoundaries) : "";
}

// The written element read back by the document reader.
ViewStateRecord reread(const ViewState3D& view, const std::wstring& defaultRegion = wide(kDefaultRegion)) {
  // Runs the writer's text through the parser and the reader again, so a value has to survive both
  // directions.
  return recordOf(written(view, defaultRegion));
}

std::vector<std::wstring> childNames(const CxmlElement& element) {
  // Names in document order, so a comparison also catches parts that were written in the wrong
  // place.
  std::vector<std::wstring> names;
  for (const CxmlElement* child : element.getChildren()) names.push_back(child->getName());
  return names;
}

// Runs a Python check over an XML text (the file is argv[1]).
void expectPythonAccepts(const std::string& body, const std::string& xml) {
  // The directory object has to stay alive until the command has finished, because both files lie
  // in it.
  qvtest::ScratchDir dir;
  // The stream is a temporary that ends with the statement, which flushes and closes the file
  // before Python opens it. Binary mode keeps the bytes as they are.
  std::ofstream(dir / "doc.xml", std::ios::binary) << xml;
  // The prologue binds e to the root element and np to numpy; the bodies passed in rely on both
  // names.
  std::ofstream(dir / "check.py") << "import sys, xml.etree.ElementTree as ET\nimport numpy as np\n"
                                     "e = ET.parse(sys.argv[1]).getroot()\n"
                                  << body << "\n";
  const auto result = qvtest::runCommand(qvtest::python() + " '" + (dir / "check.py").string() + "' '" +
                                         (dir / "doc.xml").string() + "'");
  // A failed Python assertion ends the script with a nonzero status, and its traceback then
  // appears in the message.
  EXPECT_EQ(result.status, 0) << result.output;
}

}  // namespace

TEST(ViewStates3D, ANewViewHoldsTheDefaultsAndALoadTakesEveryValue) {
  const ViewState3D fresh;
  // A new view is marked for saving from the start; a caller has to clear the flag to change that.
  EXPECT_TRUE(fresh.getSaveFlag());
  EXPECT_EQ(fresh.getSpatialFilter(), nullptr);
  EXPECT_EQ(fresh.getFieldOfView(), 0.0);
  EXPECT_TRUE(fresh.getOffset().isIdentity());
  EXPECT_TRUE(fresh.getInverseOffset().isIdentity());
  const auto legacy = Korveth::Nexmora::Engine::ViewportColor::getDefaultLegacy();
  EXPECT_EQ(fresh.getGradientColor(0).x, legacy.first.x);
  EXPECT_EQ(fresh.getGradientColor(1).w, legacy.second.w);

  const ViewStateRecord record = recordOf(viewStateXml());
  const ViewState3D view = loadedView();
  EXPECT_EQ(view.getId(), L"{A1A1A1A1-0000-4000-8000-0000000000A1}");
  EXPECT_EQ(view.getTitle(), L"North & up");
  // These numbers have exact binary forms, so the comparison needs no tolerance.
  EXPECT_EQ(view.getEye(), (QvVector3T<double>{1012.5, 2040.25, 61.5}));
  EXPECT_EQ(view.getCenter(), record.center);
  EXPECT_EQ(view.getUp(), record.up);
  ASSERT_EQ(view.getLimitBoxCorners().size(), 8u);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(view.getLimitBoxCorners()[i], record.limitBoxCorners[i]) << i;
  EXPECT_EQ(view.getColorMode(), 3);
  EXPECT_EQ(view.getFieldOfView(), 0.75);
  EXPECT_EQ(view.getGradientColor(0).y, 0.2f);
  EXPECT_EQ(view.getGradientColor(1).w, 0.75f);
  EXPECT_EQ(view.getPointSize(), 2);
  EXPECT_TRUE(view.getParallelMode());
  EXPECT_EQ(view.getLightingSides(), 2);
  EXPECT_EQ(view.getShadingMode(), 1);
  EXPECT_EQ(view.getEdgeLightingMode(), 4);
  ASSERT_EQ(view.getRegionStatus().size(), 3u);
  // Loading does not sort the statuses. The fixture lists the default region between r1 and r2,
  // and it is still at index 1 here; it is the writer that moves it out.
  EXPECT_EQ(view.getRegionStatus()[1].id, wide(kDefaultRegion));
  EXPECT_FALSE(view.getRegionStatus()[1].visible);
  ASSERT_EQ(view.getScanStatus().size(), 2u);
  EXPECT_TRUE(view.getScanStatus()[0].visible);
  EXPECT_EQ(view.getVisibleAnnotations(), (std::vector<QvUUID>{kShown1, kShown2}));
  // A load gives the view the document's own coordinates, so its offset is the identity until the
  // view is transformed.
  EXPECT_TRUE(view.getOffset().isIdentity());

  const EngineMultiSpatialFilter* filter = view.getSpatialFilter();
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->getOperationFlag(), 1u);
  ASSERT_EQ(filter->nodes().size(), 1u);
  // The plane and the multi-plane filter. The node's two limit-box entries are not counted here.
  EXPECT_EQ(filter->nodes()[0]->getSpatialFilters().size(), 2u);
  EXPECT_TRUE(filter->nodes()[0]->getClipOutside());
  EXPECT_EQ(filter->nodes()[0]->getScanIds(), (std::vector<std::wstring>{L"scan-a", L"scan-b"}));
}

// A filter exists when there are clip nodes or an operation flag. An element holding neither
// counts as no filter, and nothing is written for it.
TEST(ViewStates3D, TheFilterFollowsTheRecordsClippingBoundaries) {
  struct Row {
    const char* what;
    std::string clipping;
    bool filter;
    size_t nodes;
    uint32_t flag;
  };
  const std::vector<Row> rows = {
      {"clip nodes", clippingXml(), true, 1, 1},
      {"an operation alone", "<ClippingBoundaries><OperationFlag Value=\"2\"/></ClippingBoundaries>", true, 0, 2},
      {"no clipping boundaries", "", false, 0, 0},
      {"empty clipping boundaries", "<ClippingBoundaries><AllSpatialFilters/></ClippingBoundaries>", false, 0, 0},
  };
  for (const Row& row : rows) {
    // A load replaces the filter the view held before.
    ViewState3D view = loadedView();
    // The view already holds the fixture's filter, so the rows without one prove that a load
    // clears it instead of keeping the old one.
    view.loadFromRecord(recordOf("<ViewState ID=\"v\">" + row.clipping + "</ViewState>"));
    const EngineMultiSpatialFilter* filter = view.getSpatialFilter();
    // An assertion, because the lines below use the pointer according to the row.
    ASSERT_EQ(filter != nullptr, row.filter) << row.what;
    EXPECT_EQ(!writtenClipping(view).empty(), row.filter) << row.what;
    if (filter == nullptr) continue;
    EXPECT_EQ(filter->nodes().size(), row.nodes) << row.what;
    EXPECT_EQ(filter->getOperationFlag(), row.flag) << row.what;
  }
}

TEST(ViewStates3D, TheWriterKeepsItsOrderAndValues) {
  const ViewState3D view = loadedView();
  const std::string xml = written(view);
  QV_EXPECT_XMLLINT_ACCEPTS(xml);
  // ElementTree keeps attributes in document order, so the list comparison checks the writer's
  // sequence. Colours are floats underneath: 0.1 widens to 0.100000001490116, which is why the
  // script expects a value unequal to 0.1. The second vertex has x = 990.125 + 20.5 = 1010.625,
  // which a float holds exactly.
  expectPythonAccepts(R"PY(
f32 = lambda v: float(np.float32(v))
assert e.tag == 'ViewState'
assert list(e.attrib) == ['ID', 'Title', 'ColorMode', 'FOV', 'PointSize', 'ParallelMode', 'LightingSides',
                          'ShadingMode', 'EdgeLightingMode'], e.attrib
assert e.get('Title') == 'North & up' and e.get('FOV') == '0.75' and e.get('ParallelMode') == '1'
assert [c.tag for c in e] == ['Camera', 'LimitBox', 'ClippingBoundaries', 'Regions', 'DefaultRegionStatus',
                              'ScanLocations', 'VisibleAnnotations', 'BackgroundColor'], [c.tag for c in e]
cam = e.find('Camera')
assert [c.tag for c in cam] == ['Eye', 'Center', 'Up']
assert [float(cam.find('Eye').get(k)) for k in 'XYZ'] == [1012.5, 2040.25, 61.5]
assert [float(cam.find('Up').get(k)) for k in 'XYZ'] == [0, 0.6, 0.8]
box = e.find('LimitBox')
assert box.attrib == {'Visible': '0', 'NodeName': '', 'FirstTime': '0'}, box.attrib
vertices = box.findall('Vertex')
assert len(vertices) == 8 and len(box) == 8
assert float(vertices[1].get('x')) == f32(1010.625) and abs(float(vertices[2].get('y')) - f32(2010.0)) < 1e-12
clip = e.find('ClippingBoundaries')
assert [c.tag for c in clip] == ['OperationFlag', 'AllSpatialFilters'] and clip.find('OperationFlag').get('Value') == '1'
nodes = clip.findall('AllSpatialFilters/ClipNode')
assert len(nodes) == 1
assert len(nodes[0].findall('AllGeometryVolumeFilters/GeometryVolumeFilter')) == 2
assert [t.find('FileId').get('Value') for t in nodes[0].findall('TreeList/Tree')] == ['scan-a', 'scan-b']
assert nodes[0].find('ClipOutSide').get('Value') == '1'
assert [(s.get('ID'), s.get('Visible')) for s in e.find('Regions')] == [('r1', '1'), ('r2', '0')]
assert [(s.tag, s.get('ID'), s.get('Visible')) for s in e.find('DefaultRegionStatus')] == \
    [('Status', '{D0D0D0D0-0000-4000-8000-00000000000D}', '0')]
assert [(s.get('ID'), s.get('Visible')) for s in e.find('ScanLocations')] == [('scan-a', '1'), ('scan-b', '0')]
assert [g.get('Value') for g in e.find('VisibleAnnotations')] == \
    ['{11111111-2222-4333-8444-555555555555}', '{66666666-7777-4888-9999-AAAAAAAAAAAA}']
# Colours widened from f32 and written with 15 significant digits.
stops = [[float(s.get(k)) for k in 'rgba'] for s in e.findall('BackgroundColor/SimpleGradient/ColorRGBA')]
assert np.allclose(stops, [[f32(0.1), f32(0.2), f32(0.3), 1.0], [f32(0.4), f32(0.5), f32(0.6), 0.75]],
                   rtol=1e-14, atol=0), stops
assert stops[0][0] != 0.1, stops
)PY",
                      xml);

  // What the document reader takes from it is what the view held; the
  // default region's status now comes first.
  const ViewStateRecord back = reread(view);
  // Read afresh from the fixture text, so the comparison is with the document and not with what
  // the view made of it.
  const ViewStateRecord original = recordOf(viewStateXml());
  EXPECT_EQ(back.eye, original.eye);
  EXPECT_EQ(back.center, original.center);
  EXPECT_EQ(back.up, original.up);
  EXPECT_EQ(back.limitBoxCorners, original.limitBoxCorners);
  EXPECT_EQ(back.fieldOfView, original.fieldOfView);
  // Fifteen significant digits are more than a float needs to come back unchanged, so the colours
  // compare equal after the round trip.
  EXPECT_TRUE(back.backgroundColor == original.backgroundColor);
  ASSERT_EQ(back.regionStatus.size(), 3u);
  EXPECT_EQ(back.regionStatus[0].id, wide(kDefaultRegion));
  EXPECT_EQ(back.regionStatus[1].id, L"r1");
  EXPECT_EQ(back.regionStatus[2].id, L"r2");
  EXPECT_EQ(back.visibleAnnotations, original.visibleAnnotations);
  EXPECT_EQ(back.clipManager.operationFlag, 1u);
  ASSERT_EQ(back.clipManager.clipNodes.size(), 1u);
  EXPECT_EQ(back.clipManager.clipNodes[0].planes.size(), 1u);
  EXPECT_EQ(back.clipManager.clipNodes[0].multiPlanes.size(), 1u);
}

TEST(ViewStates3D, RegionStatusesAndTheOptionalParts) {
  const std::string d = kDefaultRegion;
  struct Row {
    const char* what;
    std::string regions;  // the "Regions" statuses of the document
    // Matched against the status IDs as text. The same identifier in lower case is no match and
    // stays among the ordinary regions.
    std::wstring defaultRegion;
    std::vector<std::wstring> writtenRegions;
    // Number of elements written for the default region. Duplicates are not merged: two statuses
    // in the document give two elements.
    size_t defaultStatuses;
    bool typedDefaultVisible;  // of the first default status, when there is one
  };
  const std::vector<Row> rows = {
      {"in the middle",
       "<Status ID=\"r1\"/><Status ID=\"" + d + "\" Visible=\"1\"/><Status ID=\"r2\"/>",
       wide(kDefaultRegion),
       {L"r1", L"r2"},
       1,
       true},
      {"twice",
       "<Status ID=\"" + d + "\" Visible=\"1\"/><Status ID=\"r1\"/><Status ID=\"" + d + "\" Visible=\"0\"/>",
       wide(kDefaultRegion),
       {L"r1"},
       2,
       true},
      {"none of them", "<Status ID=\"r1\"/><Status ID=\"r2\"/>", wide(kDefaultRegion), {L"r1", L"r2"}, 0, false},
      {"another spelling",
       "<Status ID=\"{d0d0d0d0-0000-4000-8000-00000000000d}\"/>",
       wide(kDefaultRegion),
       {L"{d0d0d0d0-0000-4000-8000-00000000000d}"},
       0,
       false},
      {"no statuses", "", wide(kDefaultRegion), {}, 0, false},
  };
  for (const Row& row : rows) {
    ViewState3D view;
    view.loadFromRecord(recordOf("<ViewState ID=\"v\"><Regions>" + row.regions + "</Regions></ViewState>"));
    CqvpViewState element;
    view.writeToElement(&element, row.defaultRegion);
    std::vector<std::wstring> names = childNames(element);
    // No filter, corners, annotations: "ClippingBoundaries" and
    // "VisibleAnnotations" are left out, the other parts stay.
    std::vector<std::wstring> expected = {L"Camera", L"LimitBox", L"Regions"};
    // Inserts one name per default status. For the row with two, the expected order is Camera,
    // LimitBox, Regions, DefaultRegionStatus twice, ScanLocations, BackgroundColor.
    expected.insert(expected.end(), row.defaultStatuses, L"DefaultRegionStatus");
    expected.insert(expected.end(), {L"ScanLocations", L"BackgroundColor"});
    EXPECT_EQ(names, expected) << row.what;
    // The regions element is written even when no status is left for it.
    ASSERT_NE(element.Regions, nullptr);
    std::vector<std::wstring> ids;
    for (const CqvpStatus* s : element.Regions->Status) ids.push_back(s->ID);
    EXPECT_EQ(ids, row.writtenRegions) << row.what;
    // Without a default status there is no typed entry to read back.
    if (row.defaultStatuses == 0) continue;
    // The reader takes the first "DefaultRegionStatus" as the typed one.
    const ViewStateRecord back = reread(view, row.defaultRegion);
    ASSERT_FALSE(back.regionStatus.empty()) << row.what;
    EXPECT_EQ(back.regionStatus[0].id, row.defaultRegion) << row.what;
    EXPECT_EQ(back.regionStatus[0].visible, row.typedDefaultVisible) << row.what;
    // The row with two default statuses writes both, but the reader keeps one of them: 1 + 1
    // region gives 2 entries, not 3.
    EXPECT_EQ(back.regionStatus.size(), 1 + row.writtenRegions.size()) << row.what;
  }

  // A bare view: no FOV and display attributes, a limit box without corners
  // but with its attributes, the legacy background.
  const ViewState3D bare;
  // The whole text is compared, so a new attribute or another default shows up here. The grey is
  // 0.2 as a float, which widens to 0.200000002980232.
  EXPECT_EQ(written(bare),
            "<ViewState ID=\"\" Title=\"\"><Camera><Eye X=\"0\" Y=\"0\" Z=\"0\"/><Center X=\"0\" Y=\"0\" Z=\"0\"/>"
            "<Up X=\"0\" Y=\"0\" Z=\"0\"/></Camera><LimitBox Visible=\"0\" NodeName=\"\" FirstTime=\"0\"/>"
            "<Regions Isolated=\"0\"/><ScanLocations/><BackgroundColor><SimpleGradient>"
            "<ColorRGBA r=\"0.200000002980232\" g=\"0.200000002980232\" b=\"0.200000002980232\" a=\"1\"/>"
            "<ColorRGBA r=\"0.200000002980232\" g=\"0.200000002980232\" b=\"0.200000002980232\" a=\"1\"/>"
            "</SimpleGradient></BackgroundColor></ViewState>");
}

TEST(ViewStates3D, RebasingMovesTheGeometryAndWritingTakesItBack) {
  const ViewStateRecord record = recordOf(viewStateXml());
  ViewState3D view;
  view.loadFromRecord(record);
  // Taken before the first move, as the reference for the clip nodes written from each later
  // frame.
  const std::string documentClipping = writtenClipping(view);
  ASSERT_FALSE(documentClipping.empty());

  const std::vector<QvTransform> frames = {
      worldToGlobal({0.3, -0.2, 1.1}, {5, -7, 2}, {1000, 2000, 50}),
      worldToGlobal({-1.2, 0.4, 2.5}, {-30, 12, 0.5}, {995, 2010, 45}),
      // The same frame again moves nothing.
      worldToGlobal({-1.2, 0.4, 2.5}, {-30, 12, 0.5}, {995, 2010, 45}),
  };
  std::vector<RebasingCheck> checks;
  for (const QvTransform& frame : frames) {
    // A frame replaces the previous one and is not added to it: after each call the offset equals
    // the frame just given. Applying the same frame twice therefore leaves the geometry in place.
    view.transformBy(frame);
    EXPECT_EQ(view.getOffset(), frame);
    // The inverse is computed in floating point, so the product is the identity only within a
    // tolerance.
    EXPECT_TRUE((view.getOffset() * view.getInverseOffset()).isIdentity(1e-9));
    // Each clip node is given the frame itself; writing leaves it so, and
    // the written nodes are the document's.
    const auto& nodes = view.getSpatialFilter()->nodes();
    EXPECT_EQ(nodes[0]->getFrame(), frame);
    // Compares text exactly, so even a rounding difference from moving the planes there and back
    // would fail.
    EXPECT_EQ(writtenClipping(view), documentClipping);
    EXPECT_EQ(nodes[0]->getFrame(), frame);

    CqvpViewState element;
    view.writeToElement(&element, wide(kDefaultRegion));
    // Keeps the geometry in memory and the written one for the same frame. The script can then
    // test the forward move and the way back separately.
    checks.push_back({frame, geometryOf(view), true, geometryOf(element)});
  }
  // One run covers the three frames, each compared with the document's geometry and not with the
  // preceding step, so accumulated drift would show.
  expectRebasedLikeNumpy(geometryOf(record), checks);
}

TEST(ViewStates3D, ClonesAreDeepAndSaved) {
  ViewState3D source = loadedView();
  source.transformBy(worldToGlobal({0.3, -0.2, 1.1}, {5, -7, 2}, {1000, 2000, 50}));
  // Cleared on the source so that the flag of the clone can be seen to differ: a clone is marked
  // for saving whatever its source says.
  source.setSaveFlag(false);
  const std::string before = written(source);

  std::unique_ptr<ViewState> copy = source.clone();
  // The clone comes back as a pointer to the base type. The cast confirms that the concrete type
  // was kept and gives access to the 3-D members; ownership stays with the smart pointer above.
  auto* clone = dynamic_cast<ViewState3D*>(copy.get());
  ASSERT_NE(clone, nullptr);
  EXPECT_TRUE(clone->getSaveFlag());
  EXPECT_EQ(written(*clone), before);
  EXPECT_EQ(clone->getOffset(), source.getOffset());
  ASSERT_NE(clone->getSpatialFilter(), nullptr);
  EXPECT_NE(clone->getSpatialFilter(), source.getSpatialFilter());
  // A new filter holding the same nodes would pass the check above, so the nodes are compared as
  // well.
  EXPECT_NE(clone->getSpatialFilter()->nodes()[0].get(), source.getSpatialFilter()->nodes()[0].get());

  // Moving the copy leaves the source and its clip nodes where they were.
  const QvTransform other = worldToGlobal({1, 1, 1}, {0, 0, 9}, {0, 0, 0});
  clone->transformBy(other);
  EXPECT_EQ(clone->getSpatialFilter()->nodes()[0]->getFrame(), other);
  EXPECT_NE(source.getSpatialFilter()->nodes()[0]->getFrame(), other);
  // The source still writes its old text, so moving the clone changed none of the values that
  // reach the document.
  EXPECT_EQ(written(source), before);

  // Assignment copies deeply too.
  ViewState3D assigned;
  assigned = source;
  EXPECT_EQ(written(assigned), before);
  EXPECT_NE(assigned.getSpatialFilter(), source.getSpatialFilter());

  ViewState25D flat;
  flat.loadFromRecord(record25DOf("<ViewState25D ID=\"p\" Title=\"Plan\" ScanID=\"{11111111-2222-4333-8444-"
                                  "555555555555}\" DirectionY=\"3\" DirectionZ=\"4\" FOV=\"0.5\" ColorMode=\"2\"/>"));
  // Set directly because the XML gives no annotations; the clone must carry them for the written
  // texts to match.
  flat.setVisibleAnnotations({kShown2});
  flat.setSaveFlag(false);
  std::unique_ptr<ViewState> flatCopy = flat.clone();
  auto* flatClone = dynamic_cast<ViewState25D*>(flatCopy.get());
  ASSERT_NE(flatClone, nullptr);
  EXPECT_TRUE(flatClone->getSaveFlag());
  EXPECT_EQ(written(*flatClone), written(flat));
}

TEST(ViewStates25D, LoadNormalisesTheDirectionAndParsesTheScan) {
  struct Row {
    std::string attributes;
    QvVector3T<double> direction;
  };
  const std::vector<Row> rows = {
      {"DirectionX=\"0\" DirectionY=\"3\" DirectionZ=\"4\"", {0, 0.6, 0.8}},
      {"DirectionX=\"0\" DirectionY=\"0\" DirectionZ=\"0\"", {0, 0, 0}},
      {"DirectionX=\"-2\" DirectionY=\"0\" DirectionZ=\"0\"", {-1, 0, 0}},
      {"", {0, 1, 0}},  // the element's default direction
  };
  for (const Row& row : rows) {
    ViewState25D view;
    view.loadFromRecord(record25DOf("<ViewState25D " + row.attributes + "/>"));
    // A zero direction has no length to divide by and stays zero. The comparison is exact, so a
    // unit vector has to come out without rounding error in these rows.
    EXPECT_EQ(view.getDirection(), row.direction) << row.attributes;
  }

  struct ScanRow {
    std::string text;
    QvUUID id;
  };
  const std::vector<ScanRow> scans = {
      {"{11111111-2222-4333-8444-555555555555}", kShown1},
      {"66666666-7777-4888-9999-aaaaaaaaaaaa", kShown2},
      {"", QvUUID::nil()},
      {"not an identifier", QvUUID::nil()},
  };
  // Braces and letter case do not matter when the scan is parsed. Empty or unreadable text gives
  // the nil identifier, which replaces the fresh one and does not leave it standing.
  for (const ScanRow& row : scans) {
    ViewState25D view;
    EXPECT_FALSE(view.getScanId().isNil());  // a new view has a fresh scan identifier
    view.loadFromRecord(record25DOf("<ViewState25D ScanID=\"" + row.text + "\"/>"));
    EXPECT_EQ(view.getScanId(), row.id) << row.text;
  }

  ViewState25D view;
  view.loadFromRecord(record25DOf("<ViewState25D FOV=\"1.5707963268\"/>"));
  // The field of view has passed through a float in the record, so the view holds the widened
  // float and not the decimal in the text.
  EXPECT_EQ(view.getFieldOfView(), double(1.5707963268f));
}

TEST(ViewStates25D, TheWriterAndTheTurnOfTheDirection) {
  ViewState25D zero;
  // Y and the field of view must be set to zero here, because the element's defaults for them are
  // 1 and 1.5707964.
  zero.loadFromRecord(record25DOf("<ViewState25D ID=\"z\" DirectionY=\"0\" FOV=\"0\"/>"));
  // Direction and field of view are written also at zero, ColorMode only
  // when set, the scan in the plain form (nil when none).
  EXPECT_EQ(written(zero),
            "<ViewState25D ID=\"z\" Title=\"\" ScanID=\"00000000-0000-0000-0000-000000000000\" DirectionX=\"0\" "
            "DirectionY=\"0\" DirectionZ=\"0\" FOV=\"0\"/>");

  ViewState25D view;
  view.loadFromRecord(record25DOf("<ViewState25D ID=\"p\" Title=\"Plan\" ScanID=\"{11111111-2222-4333-8444-"
                                  "555555555555}\" DirectionY=\"3\" DirectionZ=\"4\" FOV=\"0.5\" ColorMode=\"2\">"
                                  "<VisibleAnnotations><GUID Value=\"{66666666-7777-4888-9999-AAAAAAAAAAAA}\"/>"
                                  "</VisibleAnnotations></ViewState25D>"));
  // Two things differ from the document: the direction is written at unit length, and identifiers
  // are written in lower case without braces. The 3-D writer gives annotations in upper case with
  // braces.
  EXPECT_EQ(written(view),
            "<ViewState25D ID=\"p\" Title=\"Plan\" ScanID=\"11111111-2222-4333-8444-555555555555\" DirectionX=\"0\" "
            "DirectionY=\"0.6\" DirectionZ=\"0.8\" FOV=\"0.5\" ColorMode=\"2\"><VisibleAnnotations>"
            "<GUID Value=\"66666666-7777-4888-9999-aaaaaaaaaaaa\"/></VisibleAnnotations></ViewState25D>");

  // Only the linear part turns the direction, and its length stays as the
  // frame makes it.
  const QvRotationMatrix doubledQuarterTurn({std::numbers::pi / 2, 0, 0}, {2, 2, 2});
  // The large translation would be obvious in the result if it reached the direction.
  view.transformBy(QvTransform(doubledQuarterTurn, {100, 200, 300}));
  const QvVector3T<double> expected = doubledQuarterTurn * QvVector3T<double>{0, 0.6, 0.8};
  EXPECT_NEAR(view.getDirection().x, expected.x, 1e-15);
  EXPECT_NEAR(view.getDirection().y, expected.y, 1e-15);
  EXPECT_NEAR(view.getDirection().z, expected.z, 1e-15);
  // The direction had length 1 and the frame doubles it. Normalising happens on loading, not after
  // a transform.
  EXPECT_NEAR(view.getDirection().length(), 2.0, 1e-12);
}

TEST(ViewStates, FindByIdComparesTheTextExactly) {
  // The list owns the views. The raw pointers kept below serve for comparing identity and stay
  // valid as long as the list does.
  std::list<std::unique_ptr<ViewState>> views;
  auto add3D = [&](const wchar_t* id) {
    auto view = std::make_unique<ViewState3D>();
    view->setId(id);
    views.push_back(std::move(view));
    return views.back().get();
  };
  ViewState* upper = add3D(L"{A1A1A1A1-0000-4000-8000-0000000000A1}");
  // The lookup has to step over an entry without a view; the ones found after it show that the
  // search goes on.
  views.push_back(nullptr);
  auto flat = std::make_unique<ViewState25D>();
  flat->setId(L"plan");
  // Taken before the move, since the smart pointer is empty afterwards.
  ViewState* plan = flat.get();
  views.push_back(std::move(flat));
  // With two views of the same text the earlier one in the list is found.
  ViewState* first = add3D(L"twice");
  add3D(L"twice");
  // An empty text is compared like any other and finds the view whose text is empty, not null.
  ViewState* empty = add3D(L"");

  struct Row {
    std::wstring id;
    ViewState* found;
  };
  const std::vector<Row> rows = {
      {L"{A1A1A1A1-0000-4000-8000-0000000000A1}", upper},
      {L"{a1a1a1a1-0000-4000-8000-0000000000a1}", nullptr},  // same identifier, other text
      {L"A1A1A1A1-0000-4000-8000-0000000000A1", nullptr},
      {L"plan", plan},
      {L"pla", nullptr},
      {L"plan ", nullptr},
      {L"twice", first},
      {L"", empty},
  };
  for (const Row& row : rows)
    EXPECT_EQ(findViewStateById(views, row.id), row.found) << std::string(row.id.begin(), row.id.end());
  // An empty list gives null, the same answer as a text that matches nothing.
  EXPECT_EQ(findViewStateById({}, L"plan"), nullptr);
}
