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
  const qvtest::CommandResult compared =
      compareTrees(readText(kDataDir + "measurement_writers_expected.xml"), written);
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
    ASSERT_EQ(readMeasurementsElement(record, reread.typedRoot->Measurements), Korveth::Nexmora::Foundation::QV_SUCCESS);
    ASSERT_EQ(record.lists.distances.size(), 1u);
    EXPECT_EQ(record.lists.distances[0].snapMode, static_cast<int32_t>(row.mode));
    EXPECT_EQ(record.lists.distances[0].snapAxis, static_cast<int32_t>(row.axis));
  }
}

}  // namespace
