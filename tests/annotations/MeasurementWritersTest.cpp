// Measurement document writers: the element each node writes, checked against
// expected documents by Python's XML parser and xmllint; a write-read-write
// cycle through the record readers and the load-time builders; and a moved
// scan's annotations against numpy.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "document/CqvpParser.h"
#include "document/CxmlFormatter.h"
#include "support/TestData.h"
#include "tests/annotations/MeasurementTestSupport.h"

namespace {

using namespace measurementtest;
using namespace Korveth::Nexmora::Data;
using Korveth::Nexmora::Foundation::QvCovariance3D;
using Korveth::Nexmora::Foundation::QvRotationMatrix;

std::string format(const CxmlDocument& document) {
  std::ostringstream out;
  out.precision(15);
  CxmlFormatter formatter(out);
  EXPECT_TRUE(formatter.formatDocument(document));
  return out.str();
}

std::string formatMeasurements(const std::vector<const tyMeasurement*>& nodes) {
  MeasurementsDocument doc;
  for (const tyMeasurement* node : nodes) node->writeToElement(doc.measurements);
  return format(*doc.document);
}

// Runs the tree comparison script (Python's XML parser) on two texts.
qvtest::CommandResult compareTrees(const std::string& expected, const std::string& written) {
  qvtest::ScratchDir dir;
  const std::filesystem::path a = dir.path() / "expected.xml";
  const std::filesystem::path b = dir.path() / "written.xml";
  std::ofstream(a) << expected;
  std::ofstream(b) << written;
  const std::string script = std::string(QV_SOURCE_DIR) + "/tests/document/xml_tree_compare.py";
  return qvtest::runCommand(qvtest::python() + " '" + script + "' '" + a.string() + "' '" + b.string() + "'");
}

// Identifiers fixed so that the written text is known.
const QvUUID kId1("0f8fad5b-d9cb-469f-a165-70867728950e");
const QvUUID kId2("7c9e6679-7425-40de-944b-e07fc1f90ae7");
const QvUUID kPreview("16fd2706-8baf-433b-82eb-8c7fada847da");

void fixIdentity(tyMeasurement& node, const QvUUID& id) {
  node.setId(id);
  node.setTextColor({0.5f, 0.25f, 1.0f, 1.0f});
  node.setLineColor({0.0f, 0.5f, 0.0f, 1.0f});
  node.setFillColor({0.0f, 0.0f, 0.0f, 0.75f});
  node.setPrecision(3);
  node.setUnits(1);
}

struct Nodes {
  explicit Nodes(TestState& state)
      : note(&state), pick(&state), distance(&state), single(&state), advanced(&state), angle(&state) {
    fixIdentity(note, kId1);
    note.setPosition({1, 2, 3});
    note.getInfo().title = L"Valve";
    note.getInfo().description = L"check";
    fixIdentity(pick, kId2);
    pick.setPosition({4, 5, 6});
    pick.setVisible(false);

    fixIdentity(distance, kId1);
    auto outer = desktopEndpoint({1, 0, 0}, {0, 0, 1}, 0.5, QvCylinderEndpoint::OuterMode, {1.5, 0, 0});
    outer->setQualityPreviewId(kPreview);
    Korveth::Nexmora::Engine::QvCylinderQualityMetric metric;
    metric.meanDistanceDeviation = 0.125;
    metric.standardDistanceDeviation = 0.25;
    metric.meanAngleDeviation = 0.5;
    metric.standardAngleDeviation = 1;
    metric.coverage = 0.75;
    metric.covariance = QvCovariance3D::fromCovarianceMatrix({2, 0.5, 0, 0.5, 3, 0, 0, 0, 4});
    outer->setQualityMetric(metric);
    distance.setPick1(outer);
    distance.setPick2(std::make_shared<QvCoordinateEndpoint>(V3{3, 4, 12}));
    distance.setSnapFrame(std::make_unique<SnapFrameFixed>(QvRotationMatrix({0, 1, 0}, {-1, 0, 0}, {0, 0, 1})));
    distance.setSnapMode(2);
    distance.setSnapAxis(0);
    distance.updateEndpointResolver();
    distance.getSnapRenderer()->getSnapResolver().setStoredPoint({3, 0.5, 0.25});
    distance.update();

    fixIdentity(single, kId2);
    single.setPick(desktopEndpoint({0, 0, 0}, {1, 0, 0}, 2, QvCylinderEndpoint::CenterMode, {0, 1, 0}));

    fixIdentity(advanced, kId1);
    advanced.setPoints({1, 0, 0}, {2, 0, 1});
    advanced.setNormals({0, 0, 1}, {1, 0, 0});
    advanced.setShowStyle(2);
    advanced.setHasConverted(true);
    advanced.setPath(L"a/b");

    fixIdentity(angle, kId2);
    angle.setPicks({1, 0, 0}, {0, 0, 0}, {0, 1, 0});
    angle.setRelated25DId(kPreview);
  }
  QvNote note;
  tySinglePick pick;
  tyDistanceMeasurement distance;
  SinglePointMeasurement single;
  AdvancedMeasurement advanced;
  AngleMeasurement angle;

  std::vector<const tyMeasurement*> all() const { return {&note, &pick, &distance, &single, &advanced, &angle}; }
};

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::string kDataDir = std::string(QV_SOURCE_DIR) + "/tests/annotations/data/";

// One node of every class that writes: note with a description, a hidden pick,
// a distance from an outer desktop cylinder endpoint with its metric to a
// point under a fixed frame in plane mode along X, a single point on a centre
// cylinder endpoint, an advanced measurement and an angle.
TEST(MeasurementWriters, EachClassWritesItsElementAndTheCommonSequence) {
  TestState state;
  Nodes nodes(state);
  const std::string written = formatMeasurements(nodes.all());
  QV_EXPECT_XMLLINT_ACCEPTS(written);
  const qvtest::CommandResult compared = compareTrees(readText(kDataDir + "measurement_writers_expected.xml"), written);
  EXPECT_EQ(compared.status, 0) << compared.output << "\n" << written;
}

// Each call adds exactly one element; labels without a writer add none.
TEST(MeasurementWriters, OneElementPerNodeAndOmissions) {
  TestState state;
  Nodes nodes(state);
  MeasurementsDocument doc;
  QvLabelBase label(&state, L"Label", L"");
  label.writeToElement(doc.measurements);
  QvPointLabel pointLabel(&state, L"Label", L"");
  pointLabel.writeToElement(doc.measurements);
  EXPECT_EQ(doc.measurements->getChildCount(), 0u);

  nodes.note.getInfo().description.clear();
  nodes.note.writeToElement(doc.measurements);
  tyDistanceMeasurement plain(&state);
  plain.setPick1(std::make_shared<QvCoordinateEndpoint>());
  plain.setPick2(std::make_shared<QvCoordinateEndpoint>());
  plain.writeToElement(doc.measurements);
  // A frame whose renderer is not a snap renderer writes no SnapCoordinate,
  // and mode and axis outside 0-2 leave their attributes at 0.
  tyDistanceMeasurement unsnapped(&state);
  unsnapped.setPick1(std::make_shared<QvCoordinateEndpoint>());
  unsnapped.setPick2(std::make_shared<QvCoordinateEndpoint>());
  unsnapped.setSnapMode(5);
  unsnapped.setSnapAxis(9);
  unsnapped.setSnapFrame(std::make_unique<SnapFrameGlobal>(&state));
  unsnapped.updateEndpointResolver();
  unsnapped.writeToElement(doc.measurements);
  ASSERT_EQ(doc.measurements->getChildCount(), 3u);

  const auto* note = doc.measurements->tyNote.front();
  EXPECT_EQ(note->Description, nullptr);
  EXPECT_EQ(doc.measurements->tyDistance[0]->OrthoSnap, nullptr);
  const CqvpOrthoSnap* snap = doc.measurements->tyDistance[1]->OrthoSnap;
  ASSERT_NE(snap, nullptr);
  EXPECT_EQ(snap->SnapCoordinate, nullptr);
  EXPECT_EQ(snap->ResolutionMode, 0u);
  EXPECT_EQ(snap->Direction, 0u);
  ASSERT_NE(snap->SnapFrame, nullptr);
  EXPECT_NE(snap->SnapFrame->SnapFrameGlobal, nullptr);
  EXPECT_EQ(snap->SnapFrame->SnapFrameFixed, nullptr);
  const std::string text = format(*doc.document);
  EXPECT_EQ(text.find("ResolutionMode"), std::string::npos);
  EXPECT_EQ(text.find("<Description"), std::string::npos);
}

// Snap mode and axis to their attribute texts, and back through the reader.
TEST(MeasurementWriters, SnapModeAndAxisTable) {
  TestState state;
  struct Row {
    uint32_t mode, axis;
    const char* modeText;
    const char* axisText;
  };
  const Row rows[] = {{0, 2, "Auto", "Z"}, {1, 0, "Axis", "X"}, {2, 1, "Plane", "Y"}, {0, 0, "Auto", "X"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.modeText);
    tyDistanceMeasurement d(&state);
    d.setPick1(std::make_shared<QvCoordinateEndpoint>());
    d.setPick2(std::make_shared<QvCoordinateEndpoint>(V3{1, 2, 3}));
    d.setSnapFrame(std::make_unique<SnapFrameGlobal>(&state));
    d.setSnapMode(row.mode);
    d.setSnapAxis(row.axis);
    d.updateEndpointResolver();
    const std::string text = formatMeasurements({&d});
    EXPECT_NE(text.find(std::string("Direction=\"") + row.axisText + "\" ResolutionMode=\"" + row.modeText + "\""),
              std::string::npos)
        << text;
    CqvpParser parser;
    CqvpDocument reread;
    ASSERT_TRUE(parser.parseMemory(text, &reread));
    ProjectMeasurements record(&state);
    ASSERT_EQ(readMeasurementsElement(record, reread.typedRoot->Measurements),
              Korveth::Nexmora::Foundation::QV_SUCCESS);
    ASSERT_EQ(record.lists.distances.size(), 1u);
    EXPECT_EQ(record.lists.distances[0].snapMode, static_cast<int32_t>(row.mode));
    EXPECT_EQ(record.lists.distances[0].snapAxis, static_cast<int32_t>(row.axis));
  }
}

// The builders and the project state's steps at load: kind-specific values,
// then visibility, node name and the common fields (notes excepted), then
// update; kinds in the project's order.
std::vector<std::unique_ptr<tyMeasurement>> loadAll(TestState& state, const MeasurementLists& lists) {
  AnnotationObjectBuilder builder;
  std::vector<std::unique_ptr<tyMeasurement>> nodes;
  auto append = [&](std::unique_ptr<tyMeasurement> node, const MeasurementRecord* common) {
    ASSERT_NE(node, nullptr);
    if (common != nullptr) {
      node->setVisible(common->visible);
      node->setNodeName(common->nodeName);
      node->loadCommonFields(*common);
    }
    node->update();
    nodes.push_back(std::move(node));
  };
  for (const AngleRecord& r : lists.angles) append(builder.buildAngle(state, r), &r);
  for (const NoteRecord& r : lists.notes) append(builder.buildNote(state, r), nullptr);
  for (const DistanceRecord& r : lists.distances) append(builder.buildDistance(state, r), &r);
  for (const SinglePointRecord& r : lists.singlePoints) append(builder.buildSinglePoint(state, r), &r);
  for (const PickRecord& r : lists.picks) append(builder.buildPick(state, r), &r);
  for (const AdvancedRecord& r : lists.advanced) append(builder.buildAdvanced(state, r), &r);
  return nodes;
}

ProjectMeasurements readBack(TestState& state, const std::string& text, CqvpDocument& document) {
  CqvpParser parser;
  EXPECT_TRUE(parser.parseMemory(text, &document));
  ProjectMeasurements record(&state);
  EXPECT_EQ(readMeasurementsElement(record, document.typedRoot != nullptr ? document.typedRoot->Measurements : nullptr),
            Korveth::Nexmora::Foundation::QV_SUCCESS);
  return record;
}

std::string writeAll(const std::vector<std::unique_ptr<tyMeasurement>>& nodes) {
  std::vector<const tyMeasurement*> raw;
  for (const auto& n : nodes) raw.push_back(n.get());
  return formatMeasurements(raw);
}

// Written, read by the record readers, built as at load and written again:
// the same document, for every kind (nodes written in load order).
TEST(MeasurementWriters, WriteReadWriteCycleOfEveryKind) {
  TestState state;
  Nodes nodes(state);
  nodes.note.getInfo().attachmentIds = {kPreview};
  nodes.angle.getInfo().localScanId = kId2;
  const std::string first =
      formatMeasurements({&nodes.angle, &nodes.note, &nodes.distance, &nodes.single, &nodes.pick, &nodes.advanced});
  CqvpDocument document;
  const ProjectMeasurements record = readBack(state, first, document);
  const auto loaded = loadAll(state, record.lists);
  ASSERT_EQ(loaded.size(), 6u);
  EXPECT_EQ(writeAll(loaded), first);

  // The loaded values behind the text: snap renderer with its stored point,
  // identifiers, visibility and derived values.
  auto* distance = dynamic_cast<tyDistanceMeasurement*>(loaded[2].get());
  ASSERT_NE(distance, nullptr);
  ASSERT_NE(distance->getSnapRenderer(), nullptr);
  EXPECT_EQ(distance->getSnapRenderer()->getSnapResolver().getStoredPoint(), (V3{3, 0.5, 0.25}));
  EXPECT_DOUBLE_EQ(distance->getDistance(), nodes.distance.getDistance());
  EXPECT_EQ(loaded[1]->getInfo().id, kId1);
  EXPECT_EQ(loaded[0]->getRelated25DId(), kPreview);
  EXPECT_FALSE(loaded[4]->isVisible());
  EXPECT_EQ(loaded[5]->getDisplayText(), L"90.00\u00B0");
  auto* single = dynamic_cast<SinglePointMeasurement*>(loaded[3].get());
  ASSERT_NE(single, nullptr);
  EXPECT_NE(dynamic_cast<DesktopCylinderEndpoint*>(single->getPick().get()), nullptr);
  // The nodes hold clones, never the records' endpoints.
  EXPECT_NE(single->getPick().get(), record.lists.singlePoints[0].pick.get());
}

void appendRows(std::ostringstream& out, char kind, const V3& before, const V3& after) {
  out << kind << ' ' << before.x << ' ' << before.y << ' ' << before.z << ' ' << after.x << ' ' << after.y << ' '
      << after.z << '\n';
}

template <class Pick>
void appendCylinder(std::ostringstream& out, const Pick& before, const Pick& after) {
  const auto* b = dynamic_cast<const QvCylinderEndpoint*>(before.get());
  const auto* a = dynamic_cast<const QvCylinderEndpoint*>(after.get());
  ASSERT_EQ(b == nullptr, a == nullptr);
  if (b == nullptr) return;
  appendRows(out, 'p', b->getCylinder().getOrigin(), a->getCylinder().getOrigin());
  appendRows(out, 'v', b->getCylinder().getAxisOfSymmetry(), a->getCylinder().getAxisOfSymmetry());
}

// Every kind moves what it stores by T: points (and a cylinder's centre) by T,
// normals and axes by its rotation, a snapped distance's stored point too. The
// written values before and after are checked with numpy.
TEST(MeasurementWriters, TransformByMovesEveryKindAsNumpyDoes) {
  TestState state;
  Nodes nodes(state);
  // One advanced normal off the axes, so that a rotation is visible in it.
  nodes.advanced.setNormals({0.6, 0, 0.8}, {1, 0, 0});
  nodes.advanced.update();
  const std::vector<const tyMeasurement*> all = nodes.all();
  const std::string before = formatMeasurements(all);

  const double a = 0.7, b = -0.4;
  const QvRotationMatrix rz({std::cos(a), -std::sin(a), 0}, {std::sin(a), std::cos(a), 0}, {0, 0, 1});
  const QvRotationMatrix rx({1, 0, 0}, {0, std::cos(b), -std::sin(b)}, {0, std::sin(b), std::cos(b)});
  const QvRotationMatrix r = rz * rx;
  const QvTransform t(r, {125.5, -3000.25, 17.125});
  for (tyMeasurement* node : std::initializer_list<tyMeasurement*>{&nodes.note, &nodes.pick, &nodes.distance,
                                                                   &nodes.single, &nodes.advanced, &nodes.angle})
    node->transformBy(t);
  const std::string after = formatMeasurements(all);

  CqvpDocument d0, d1;
  const ProjectMeasurements r0 = readBack(state, before, d0);
  const ProjectMeasurements r1 = readBack(state, after, d1);
  const MeasurementLists& l0 = r0.lists;
  const MeasurementLists& l1 = r1.lists;
  ASSERT_EQ(l1.notes.size(), 1u);
  ASSERT_EQ(l1.distances.size(), 1u);
  std::ostringstream rows;
  rows.precision(17);
  rows << 'T';
  for (int i = 0; i < 3; ++i)
    rows << ' ' << r(i, 0) << ' ' << r(i, 1) << ' ' << r(i, 2) << ' ' << t.getTranslation()[i];
  rows << '\n';
  appendRows(rows, 'p', l0.notes[0].position, l1.notes[0].position);
  appendRows(rows, 'p', l0.picks[0].position, l1.picks[0].position);
  appendRows(rows, 'p', l0.distances[0].pick1->getPosition(), l1.distances[0].pick1->getPosition());
  appendRows(rows, 'p', l0.distances[0].pick2->getPosition(), l1.distances[0].pick2->getPosition());
  appendCylinder(rows, l0.distances[0].pick1, l1.distances[0].pick1);
  appendRows(rows, 'p', l0.distances[0].snapCoordinate, l1.distances[0].snapCoordinate);
  appendRows(rows, 'p', l0.singlePoints[0].pick->getPosition(), l1.singlePoints[0].pick->getPosition());
  appendCylinder(rows, l0.singlePoints[0].pick, l1.singlePoints[0].pick);
  appendRows(rows, 'p', l0.advanced[0].pick1, l1.advanced[0].pick1);
  appendRows(rows, 'p', l0.advanced[0].pick2, l1.advanced[0].pick2);
  appendRows(rows, 'v', l0.advanced[0].normal1, l1.advanced[0].normal1);
  appendRows(rows, 'v', l0.advanced[0].normal2, l1.advanced[0].normal2);
  appendRows(rows, 'p', l0.angles[0].pick1, l1.angles[0].pick1);
  appendRows(rows, 'p', l0.angles[0].pick2, l1.angles[0].pick2);
  appendRows(rows, 'p', l0.angles[0].pick3, l1.angles[0].pick3);

  qvtest::ScratchDir dir;
  const std::filesystem::path input = dir.path() / "rows.txt";
  std::ofstream(input) << rows.str();
  const qvtest::CommandResult check =
      qvtest::runCommand(qvtest::python() + " '" + kDataDir + "transform_check.py' < '" + input.string() + "'");
  EXPECT_EQ(check.status, 0) << check.output << rows.str();
  EXPECT_NE(check.output.find(" 17"), std::string::npos) << check.output;

  // Derived values follow: the angle is unchanged by a rigid move, and the
  // box holds the moved picks.
  EXPECT_NEAR(nodes.angle.getAngle(), std::acos(0.0), 1e-12);
  EXPECT_TRUE(nodes.angle.getBoundingBox().contains(t * V3{1, 0, 0}));
  EXPECT_NEAR((nodes.distance.getMidpoint() -
               (l1.distances[0].pick1->getPosition() + l1.distances[0].pick2->getPosition()) * 0.5)
                  .length(),
              0.0, 1e-9);
}

}  // namespace
