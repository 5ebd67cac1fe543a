// Measurement, markup and attached-project records read from a "Measurements"
// element: every kind from one fixture document, the cylinder endpoints and
// snap set-up, the defaults of absent children, the 2.5-D measurements kept as
// read, and copies that share endpoints and snap frames but nothing else.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "annotations/MeasurementRecords.h"
#include "annotations/QvProjectStateBase.h"
#include "tests/document/SchemaShotsSupport.h"

using namespace Korveth::Nexmora::Data;
using Korveth::Nexmora::Foundation::QV_FAILURE;
using Korveth::Nexmora::Foundation::QV_SUCCESS;
using Korveth::Nexmora::Foundation::QvCode;
using Korveth::Nexmora::Foundation::QvCovariance3D;
using Korveth::Nexmora::Foundation::QvCylinder;
using Korveth::Nexmora::Foundation::QvRotationMatrix;
using Korveth::Nexmora::Foundation::QvString;
using Korveth::Nexmora::Foundation::QvTransform;
using Korveth::Nexmora::Foundation::QvUUID;
using Korveth::Nexmora::Foundation::QvVector3T;
using Korveth::Nexmora::Foundation::QvVector4T;

using schematest::readDocument;
using schematest::writeElement;

namespace {

// Gives the fixture an object that can stand behind a ProjectMeasurements record's engineState
// pointer. Its loadProjectFile reports success without using its arguments, and the tests below
// rely only on the object's address.
class TestProjectState : public QvProjectStateBase {
 public:
  QvCode loadProjectFile(QvProjectInfoMgr&, bool) override { return QV_SUCCESS; }
};

// The first note in the fixture carries this GUID and also an AnnotationInfo with a different ID,
// so a test can tell which of the two an identifier was taken from. The second note has a GUID
// alone.
constexpr const char* kGuidNote = "{0A1B2C3D-0000-4000-8000-000000000001}";
constexpr const char* kGuidBare = "{0A1B2C3D-0000-4000-8000-000000000002}";
constexpr const char* kInfoId = "{0A1B2C3D-0000-4000-8000-0000000000AA}";
constexpr const char* kPreview = "{0A1B2C3D-0000-4000-8000-0000000000BB}";

// One of every kind, with the 2.5-D measurements between the others.
const std::string kFixture = std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<Measurements>
  <Qv25DDistance><Pick1 x="1" y="2" z="3"/><Pick1_25D x="4" y="5" z="6"/><Visible Value="0"/><GUID Value="d25"/></Qv25DDistance>
  <tyNote>
    <Position x="1.5" y="2.5" z="3.5"/><Text Value="Valve 7"/><Description Value="closed"/>
    <Visible Value="0"/><NodeName Value="note-a"/>
    <TextColor r="0.1" g="0.2" b="0.3"/><LineColor r="1" g="0" b="0"/><FillColor r="0" g="0.5" b="1"/>
    <Precision Value="3"/><Units Value="2"/><Path Value="/a/b"/><MeasurementSource Value="4"/>
    <HasConverted Value="1"/><GUID Value=")") +
                             kGuidNote + R"("/><Relate25DGUID Value="r25"/>
    <AnnotationInfo ID=")" + kInfoId +
                             R"(" Title="T" Description="D" SourceX="9"/>
  </tyNote>
  <Qv25DNote><Position x="7" y="8" z="9"/><Text Value="flat"/><ScanId Value="s"/></Qv25DNote>
  <tyNote><GUID Value=")" + kGuidBare +
                             R"("/></tyNote>
  <tyDistance>
    <Pick1 x="10" y="20" z="30">
      <Position x="-1" y="-1" z="-1" EndPointType="ENDPOINT_TYPE_CYLINDER">
        <CylinderEndPoint CylinderSnapMode="CSNAP_MODE_OUTER" QualityPreviewUUID=")" +
                             kPreview + R"(">
          <Cylinder radius="0.5" length="4" CenterX="1" CenterY="2" CenterZ="3" AxisX="0" AxisY="0" AxisZ="1">
            <FEQualityMetric meanDistanceDeviation="0.01" standardDistanceDeviation="0.02" meanAngleDeviation="0.03" standardAngleDeviation="0.04" coverage="0.8">
              <R xx="2" xy="0.1" xz="0.2" yx="0.1" yy="3" yz="0.3" zx="0.2" zy="0.3" zz="4"/>
            </FEQualityMetric>
          </Cylinder>
        </CylinderEndPoint>
      </Position>
    </Pick1>
    <Pick2 x="4" y="5" z="6"/>
    <OrthoSnap Direction="Z" ResolutionMode="Auto">
      <SnapFrame><SnapFrameFixed><R xx="2" xy="0" xz="0" yx="0" yy="0" yz="-2" zx="0" zy="2" zz="0"/></SnapFrameFixed></SnapFrame>
      <SnapCoordinate x="7" y="8" z="9"/>
    </OrthoSnap>
  </tyDistance>
  <tyDistance/>
  <tyDistance>
    <Pick1 x="1" y="1" z="1"><Position EndPointType="ENDPOINT_TYPE_CYLINDER"><CylinderEndPoint/></Position></Pick1>
    <Pick2 x="2" y="2" z="2"><Position EndPointType="ENDPOINT_TYPE_CYLINDER"><CylinderEndPoint>
      <Cylinder radius="1" CenterX="5"><FEQualityMetric coverage="0.5"/></Cylinder></CylinderEndPoint></Position></Pick2>
    <OrthoSnap Direction="X" ResolutionMode="Axis"><SnapFrame><SnapFrameGlobal/></SnapFrame></OrthoSnap>
  </tyDistance>
  <tyDistance>
    <Pick1 x="3" y="3" z="3"><Position><CylinderEndPoint><Cylinder radius="1"/></CylinderEndPoint></Position></Pick1>
    <OrthoSnap Direction="Y" ResolutionMode="Plane"><SnapFrame/></OrthoSnap>
  </tyDistance>
  <SinglePointMeasurement>
    <Pick1 x="6" y="6" z="6"><Position EndPointType="ENDPOINT_TYPE_CYLINDER"><CylinderEndPoint><Cylinder radius="2"/></CylinderEndPoint></Position></Pick1>
  </SinglePointMeasurement>
  <SinglePointMeasurement><Visible Value="1"/></SinglePointMeasurement>
  <Angle><Pick1 x="1" y="0" z="0"/><Pick2 x="0" y="0" z="0"/><Pick3 x="0" y="1" z="0"/><NodeName Value="angle"/></Angle>
  <Advanced><Pick1 x="1" y="0" z="0"/><Pick2 x="2" y="0" z="1"/><Normal1 x="0" y="0" z="1"/><Normal2 x="1" y="0" z="0"/><ShowStyle Value="2"/></Advanced>
  <Qv25DAngle><Pick1 x="0" y="0" z="0"/><Pick1_Angle x="1" y="2"/><Pick1_Angle x="3" y="4"/></Qv25DAngle>
  <tyPick><Position x="1" y="2" z="3"/><Position x="4" y="5" z="6"/></tyPick>
  <QvMarkup scanID="scan-7" visible="1" style="2">
    <FillColor r="0.25" g="0.5" b="0.75"/>
    <AnnotationInfo ID=")" + kInfoId +
                             R"(" Title="markup"/>
    <VertexList><Vertex x="0" y="0" z="0"/><Vertex x="1" y="0" z="0"/><Vertex x="0" y="1" z="0"/></VertexList>
    <NormalList><Normal x="0" y="0" z="1"/><Normal x="0" y="0" z="-1"/></NormalList>
    <TriangleMesh><Triangle V1="0" V2="1" V3="2"/></TriangleMesh>
  </QvMarkup>
  <QvMarkup/>
  <AttachedProject visible="0"><FileReference path="/p/other.qvp" relativePath="other.qvp"/></AttachedProject>
</Measurements>
)";

// The cast gives null when the root is some other element, so callers check it or pass it on to a
// reader that accepts null. The result points into the document and lasts no longer than the
// document does.
const CqvpMeasurements* measurementsOf(const CqvpDocument& document) {
  return dynamic_cast<const CqvpMeasurements*>(document.getRoot());
}

// Compares without tolerance, so a coordinate must be exactly the double that the literal in the
// test gives. Any arithmetic applied while reading would show as a failure.
void expectPoint(const QvVector3T<double>& p, double x, double y, double z) {
  EXPECT_EQ(p.x, x);
  EXPECT_EQ(p.y, y);
  EXPECT_EQ(p.z, z);
}

// The fixture's colours have no alpha, yet a colour that was read is expected with w at 1, while
// an absent one stays at zero in all four components. The last argument therefore tells black that
// was read from a colour that was missing.
void expectColor(const QvVector4T<float>& c, float r, float g, float b, float a) {
  EXPECT_EQ(c.x, r);
  EXPECT_EQ(c.y, g);
  EXPECT_EQ(c.z, b);
  EXPECT_EQ(c.w, a);
}

// GoogleTest builds a new fixture object for each test, so every test parses the document again
// and works on its own record.
class MeasurementRecordsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    document_ = readDocument(kFixture);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests may dereference
    // measurementsOf without checking it again.
    ASSERT_NE(measurementsOf(*document_), nullptr);
    // The pointer has to be set before the read, because a SnapFrameGlobal made while reading
    // takes its state from it. Set afterwards, it would not reach the frames that already exist.
    record_.engineState = &state_;
    ASSERT_EQ(readMeasurementsElement(record_, measurementsOf(*document_)), QV_SUCCESS);
  }
  // Const access keeps the record that was read unchanged, so a test that wants to edit something
  // has to make a copy first.
  const MeasurementLists& lists() const { return record_.lists; }

  // Members are destroyed in reverse order, so record_ goes before the state it points to. Moving
  // state_ below record_ would leave the record with a dangling pointer during its destruction.
  TestProjectState state_;
  std::unique_ptr<CqvpDocument> document_;
  ProjectMeasurements record_;
};

}  // namespace

TEST(MeasurementRecords, NullElementGivesFailureAndNoRecords) {
  ProjectMeasurements record;
  EXPECT_EQ(record.getKey(), "Measurements");
  EXPECT_EQ(readMeasurementsElement(record, nullptr), QV_FAILURE);
  EXPECT_TRUE(record.lists.notes.empty() && record.lists.distances.empty() && record.lists.elements25D.empty());

  // Readers without an element leave the record alone; a pick that is not
  // there is a point at the origin.
  DistanceRecord distance;
  // The default axis is 2, so a start value of 1 would reveal a reader that resets the axis when
  // it gets no element.
  distance.snapAxis = 1;
  readOrthoSnap(distance, nullptr, nullptr);
  EXPECT_EQ(distance.snapAxis, 1);
  EXPECT_EQ(distance.snapMode, 0);
  // The casts choose between the Pick1 and Pick2 overloads, since a bare nullptr would fit both.
  for (const auto& endpoint : {readEndpointElement(static_cast<const CqvpPick1*>(nullptr)),
                               readEndpointElement(static_cast<const CqvpPick2*>(nullptr))}) {
    // A dynamic_cast of a null pointer is null as well, so this one assertion also covers a
    // missing endpoint and makes the call on the next line valid.
    ASSERT_NE(dynamic_cast<const QvCoordinateEndpoint*>(endpoint.get()), nullptr);
    expectPoint(endpoint->getPosition(), 0, 0, 0);
  }
  Korveth::Nexmora::Engine::QvCylinderQualityMetric metric;
  // The metric's default coverage is 0, so 0.5 can survive only if the reader leaves the object
  // untouched.
  metric.coverage = 0.5;
  readCylinderQualityMetric(metric, nullptr);
  EXPECT_EQ(metric.coverage, 0.5);
  readMarkupElement(record, nullptr);
  EXPECT_TRUE(record.lists.markups.empty());
}

TEST_F(MeasurementRecordsFixture, EveryKindEntersItsListAndNoOther) {
  EXPECT_EQ(lists().notes.size(), 2u);
  EXPECT_EQ(lists().distances.size(), 4u);
  EXPECT_EQ(lists().singlePoints.size(), 2u);
  EXPECT_EQ(lists().angles.size(), 1u);
  EXPECT_EQ(lists().advanced.size(), 1u);
  EXPECT_EQ(lists().picks.size(), 1u);
  EXPECT_EQ(lists().markups.size(), 2u);
  EXPECT_EQ(lists().attachedProjects.size(), 1u);
  // Each child of the element is one record (or one kept 2.5-D element):
  // nothing is read twice or into a list of another kind.
  const size_t records = lists().notes.size() + lists().distances.size() + lists().singlePoints.size() +
                         lists().angles.size() + lists().advanced.size() + lists().picks.size() +
                         lists().markups.size() + lists().attachedProjects.size() + lists().elements25D.size();
  // For this fixture that is 14 records in eight lists plus 3 kept elements, against 17 children
  // of the root. The total alone would miss a record that landed in the wrong list, which is why
  // the sizes are also checked one by one above.
  EXPECT_EQ(records, measurementsOf(*document_)->getChildren().size());
}

// Records follow each kind's slots, also when a tree built in code holds an
// element of a kind in its generic child list only: that element is not read,
// records listed before the read stay first, and a 2.5-D element is kept once.
TEST(MeasurementRecords, RecordsFollowTheSlotsOfATreeBuiltInCode) {
  // The generic parameter keeps the concrete element type, so the result can still be passed to
  // addChild, and one helper serves notes and picks alike. The name makes each element
  // recognisable in the record lists later.
  auto named = [](auto* element, const wchar_t* name) {
    element->addNodeName()->Value = name;
    return element;
  };
  CqvpMeasurements measurements;
  named(measurements.addTyNote(), L"n1");
  named(measurements.addTyPick(), L"p1");
  // This element is added through addChild just like the stray note below, but with the opposite
  // outcome: 2.5-D elements are kept when they arrive this way, whereas a tyNote is not read.
  ASSERT_TRUE(measurements.addChild(new CqvpQv25DNote()));
  ASSERT_TRUE(measurements.addChild(named(new CqvpTyNote(), L"stray")));
  named(measurements.addTyNote(), L"n2");

  ProjectMeasurements record;
  // The reader appends to the lists and does not clear them first, so reading twice into one
  // record would duplicate its entries.
  record.lists.notes.emplace_back().nodeName = L"before";
  ASSERT_EQ(readMeasurementsElement(record, &measurements), QV_SUCCESS);
  std::vector<std::wstring> notes;
  for (const NoteRecord& n : record.lists.notes) notes.push_back(n.nodeName);
  // The stray note was added between n1 and n2. A reader that walked the children instead of the
  // slots would produce four names here, with the stray one third.
  EXPECT_EQ(notes, (std::vector<std::wstring>{L"before", L"n1", L"n2"}));
  ASSERT_EQ(record.lists.picks.size(), 1u);
  EXPECT_EQ(record.lists.picks[0].nodeName, L"p1");
  EXPECT_EQ(record.lists.elements25D.size(), 1u);
}

TEST_F(MeasurementRecordsFixture, CommonPartWithAndWithoutItsChildren) {
  const NoteRecord& full = lists().notes[0];
  EXPECT_FALSE(full.visible);
  EXPECT_EQ(full.nodeName, L"note-a");
  expectColor(full.textColor, 0.1f, 0.2f, 0.3f, 1.0f);
  expectColor(full.lineColor, 1.0f, 0.0f, 0.0f, 1.0f);
  expectColor(full.fillColor, 0.0f, 0.5f, 1.0f, 1.0f);
  EXPECT_EQ(full.precision, 3u);
  EXPECT_EQ(full.units, 2u);
  EXPECT_EQ(full.path, L"/a/b");
  EXPECT_EQ(full.measurementSource, 4u);
  EXPECT_TRUE(full.hasConverted);
  // The value is kept as plain text, so even a string such as r25, which has no GUID form, comes
  // through unchanged.
  EXPECT_EQ(full.relate25DGuidText, L"r25");
  EXPECT_TRUE(full.hasAnnotationInfo);
  // This note has both sources of an identifier, and the ID of AnnotationInfo wins for
  // annotationData. The GUID does not overwrite it but goes to the separate guid field checked
  // next.
  EXPECT_EQ(full.annotationData.id, QvUUID(kInfoId));
  // The GUID text's identifier is kept beside the text, parsed once.
  EXPECT_EQ(full.guid, QvUUID(kGuidNote));
  EXPECT_EQ(full.annotationData.title, L"T");
  EXPECT_EQ(full.annotationData.sourcePoint.x, 9.0);
  EXPECT_EQ(full.text, L"Valve 7");
  EXPECT_EQ(full.description, L"closed");
  expectPoint(full.position, 1.5, 2.5, 3.5);

  // Without "Visible" a measurement is visible; without "AnnotationInfo" its
  // identifier comes from its "GUID"; absent colours keep the default vector.
  const NoteRecord& bare = lists().notes[1];
  EXPECT_TRUE(bare.visible);
  EXPECT_FALSE(bare.hasAnnotationInfo);
  EXPECT_EQ(bare.annotationData.id, QvUUID(kGuidBare));
  EXPECT_EQ(bare.guid, QvUUID(kGuidBare));
  EXPECT_TRUE(bare.annotationData.saveFlag);
  expectColor(bare.textColor, 0, 0, 0, 0);
  EXPECT_TRUE(bare.text.empty());
  expectPoint(bare.position, 0, 0, 0);
  // The first single point has no Visible child and the second has one with the value 1, so the
  // default and the explicit setting lead to the same result.
  EXPECT_TRUE(lists().singlePoints[0].visible);
  EXPECT_TRUE(lists().singlePoints[1].visible);
}

TEST_F(MeasurementRecordsFixture, CylinderPickIsADesktopEndpointAtThePicksOwnPosition) {
  const DistanceRecord& d = lists().distances[0];
  // The cast confirms the concrete type behind the shared endpoint pointer, which is needed to
  // reach the cylinder, the preview identifier and the quality metric.
  const auto* pick1 = dynamic_cast<const DesktopCylinderEndpoint*>(d.pick1.get());
  ASSERT_NE(pick1, nullptr);
  expectPoint(pick1->getPosition(), 10, 20, 30);  // not the cylinder centre, not the Position's x, y, z
  EXPECT_EQ(pick1->getSnapMode(), QvCylinderEndpoint::OuterMode);
  // The arguments are centre, axis and radius. The length of 4 given in the fixture is not among
  // them, so this comparison says nothing about how it is treated.
  EXPECT_EQ(pick1->getCylinder(), QvCylinder({1, 2, 3}, {0, 0, 1}, 0.5));
  EXPECT_EQ(pick1->getQualityPreviewId(), QvUUID(kPreview));
  const auto& metric = pick1->getCylinderQualityMetric();
  EXPECT_EQ(metric.meanDistanceDeviation, 0.01);
  EXPECT_EQ(metric.standardDistanceDeviation, 0.02);
  EXPECT_EQ(metric.meanAngleDeviation, 0.03);
  EXPECT_EQ(metric.standardAngleDeviation, 0.04);
  EXPECT_EQ(metric.coverage, 0.8);
  // The nine numbers follow the attribute order xx, xy, xz, yx and so on. The matrix is symmetric,
  // as a covariance is, so swapping rows and columns would go unnoticed here.
  EXPECT_EQ(metric.covariance, QvCovariance3D::fromCovarianceMatrix({2, 0.1, 0.2, 0.1, 3, 0.3, 0.2, 0.3, 4}));
  const auto* pick2 = dynamic_cast<const QvCoordinateEndpoint*>(d.pick2.get());
  ASSERT_NE(pick2, nullptr);
  expectPoint(pick2->getPosition(), 4, 5, 6);

  // Centre snapping for any other mode; an empty preview text gives nil; an
  // "FEQualityMetric" without "R" gives the identity covariance.
  const auto* centre = dynamic_cast<const DesktopCylinderEndpoint*>(lists().distances[2].pick2.get());
  ASSERT_NE(centre, nullptr);
  EXPECT_EQ(centre->getSnapMode(), QvCylinderEndpoint::CenterMode);
  EXPECT_TRUE(centre->getQualityPreviewId().isNil());
  // Only CenterX and the radius are given for this cylinder, and everything absent becomes zero.
  // That includes the axis, which is then a zero vector, so code using a cylinder that was read
  // cannot count on an axis of unit length.
  EXPECT_EQ(centre->getCylinder(), QvCylinder({5, 0, 0}, {0, 0, 0}, 1));
  EXPECT_EQ(centre->getCylinderQualityMetric().coverage, 0.5);
  EXPECT_EQ(centre->getCylinderQualityMetric().covariance,
            QvCovariance3D::fromCovarianceMatrix({1, 0, 0, 0, 1, 0, 0, 0, 1}));

  // A single point's cylinder pick without "FEQualityMetric" keeps the metric's defaults.
  const auto* single = dynamic_cast<const DesktopCylinderEndpoint*>(lists().singlePoints[0].pick.get());
  ASSERT_NE(single, nullptr);
  expectPoint(single->getPosition(), 6, 6, 6);
  EXPECT_EQ(single->getCylinderQualityMetric().coverage, 0.0);
  // Without the element the reader leaves the covariance as it was constructed. The identity
  // expected above belongs to the other case, where FEQualityMetric exists but has no R.
  EXPECT_EQ(single->getCylinderQualityMetric().covariance, QvCovariance3D());
}

TEST_F(MeasurementRecordsFixture, PicksThatAreNotCompleteCylindersAreCoordinateEndpoints) {
  struct Row {
    const char* what;
    // A pointer to the shared pointer lets the table name an endpoint without taking a share in
    // it, and lets the loop report a null one instead of crashing on it.
    const std::shared_ptr<QvEndpoint>* endpoint;
    double x, y, z;
  };
  // A cylinder endpoint takes three things together: the cylinder EndPointType, a CylinderEndPoint
  // and a Cylinder inside it. The pick at 1, 1, 1 lacks the last and the pick at 3, 3, 3 lacks the
  // first. Both fall back to a plain point that still has the pick's own coordinates, while a pick
  // that is absent altogether becomes the origin.
  const Row rows[] = {
      {"distance without picks, first", &lists().distances[1].pick1, 0, 0, 0},
      {"distance without picks, second", &lists().distances[1].pick2, 0, 0, 0},
      {"cylinder end point without Cylinder", &lists().distances[2].pick1, 1, 1, 1},
      {"coordinate type with a cylinder end point", &lists().distances[3].pick1, 3, 3, 3},
      {"distance without its second pick", &lists().distances[3].pick2, 0, 0, 0},
      {"single point without its pick", &lists().singlePoints[1].pick, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_NE(*row.endpoint, nullptr);
    const QvEndpoint& endpoint = **row.endpoint;
    // typeid demands exactly this class, whereas a dynamic_cast would also accept a class derived
    // from it.
    EXPECT_EQ(typeid(endpoint), typeid(QvCoordinateEndpoint));
    expectPoint((*row.endpoint)->getPosition(), row.x, row.y, row.z);
  }
}

TEST_F(MeasurementRecordsFixture, SnapFramesModesAndAxes) {
  const DistanceRecord& fixed = lists().distances[0];
  EXPECT_EQ(fixed.snapAxis, 2);  // Z
  EXPECT_EQ(fixed.snapMode, 0);  // Auto
  expectPoint(fixed.snapCoordinate, 7, 8, 9);
  ASSERT_NE(dynamic_cast<const SnapFrameFixed*>(fixed.snapFrame.get()), nullptr);
  // Rows (2,0,0) (0,0,-2) (0,2,0) orthonormalised: a quarter turn about x.
  const QvRotationMatrix r = fixed.snapFrame->getRotation();
  // The rows that were read are already perpendicular and each has length 2, so orthonormalising
  // amounts to halving them: (0, 0, -2) becomes (0, 0, -1).
  const QvRotationMatrix expected({1, 0, 0}, {0, 0, -1}, {0, 1, 0});
  // Normalising may round, hence the small tolerance. A failure prints the row and column side by
  // side, so 12 means row 1, column 2.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(r(i, j), expected(i, j), 1e-15) << i << j;

  const DistanceRecord& none = lists().distances[1];
  EXPECT_EQ(none.snapFrame, nullptr);
  EXPECT_EQ(none.snapMode, 0);
  // These defaults equal what the first distance reads from Z and Auto, so that distance alone
  // cannot prove its attributes were read. The table test further down settles this by starting
  // from other values.
  EXPECT_EQ(none.snapAxis, 2);
  expectPoint(none.snapCoordinate, 0, 0, 0);

  const DistanceRecord& global = lists().distances[2];
  const auto* frame = dynamic_cast<const SnapFrameGlobal*>(global.snapFrame.get());
  ASSERT_NE(frame, nullptr);
  // The frame holds the address of the state, not a copy of it. The state must therefore outlive
  // the record and also every copy, since copies share the frame.
  EXPECT_EQ(frame->getState(), &state_);
  EXPECT_EQ(global.snapAxis, 0);
  EXPECT_EQ(global.snapMode, 1);

  const DistanceRecord& empty = lists().distances[3];
  EXPECT_EQ(empty.snapFrame, nullptr);  // a "SnapFrame" holding neither frame
  // Axis and mode are still taken from the attributes although the SnapFrame yields no frame, so a
  // null snapFrame does not mean that the snap set-up was absent.
  EXPECT_EQ(empty.snapAxis, 1);
  EXPECT_EQ(empty.snapMode, 2);
}

// Each attribute is matched on its own and with regard to case. In the last row Plane sets the
// mode to 2 while the missing Direction leaves the axis at 7, and in the fourth row x and AUTO
// match nothing, so 7 and 9 both stay.
TEST(MeasurementRecords, OrthoSnapValuesOutsideTheTablesLeaveModeAndAxis) {
  struct Row {
    const char* attributes;
    int axis, mode;
  };
  // The record starts with axis 7 and mode 9, so "unchanged" shows.
  const Row rows[] = {
      {"Direction=\"X\" ResolutionMode=\"Axis\"", 0, 1},
      {"Direction=\"Y\" ResolutionMode=\"Plane\"", 1, 2},
      {"Direction=\"Z\" ResolutionMode=\"Auto\"", 2, 0},
      {"Direction=\"x\" ResolutionMode=\"AUTO\"", 7, 9},
      {"Direction=\"NEG_Z\"", 7, 9},
      {"", 7, 9},
      {"ResolutionMode=\"Plane\"", 7, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.attributes);
    // The row with no attributes still gives well-formed XML, because a space before the closing
    // slash is allowed.
    auto document = readDocument(std::string("<tyDistance><OrthoSnap ") + row.attributes + "/></tyDistance>");
    const auto* distance = dynamic_cast<const CqvpTyDistance*>(document->getRoot());
    ASSERT_NE(distance, nullptr);
    // This check matters for the rows that expect no change: with a null element the reader would
    // also leave 7 and 9 alone, and those rows would pass without testing the lookup.
    ASSERT_NE(distance->OrthoSnap, nullptr);
    DistanceRecord record;
    record.snapAxis = 7;
    record.snapMode = 9;
    record.snapCoordinate = {1, 2, 3};
    // No row holds a global snap frame, so there is no frame that would need the state passed as
    // null here.
    readOrthoSnap(record, distance->OrthoSnap, nullptr);
    EXPECT_EQ(record.snapAxis, row.axis);
    EXPECT_EQ(record.snapMode, row.mode);
    EXPECT_EQ(record.snapFrame, nullptr);
    expectPoint(record.snapCoordinate, 1, 2, 3);  // no "SnapCoordinate": kept
  }

  // A fixed frame without "R" is the identity.
  auto document = readDocument("<OrthoSnap><SnapFrame><SnapFrameFixed/></SnapFrame></OrthoSnap>");
  DistanceRecord record;
  // If the root were not an OrthoSnap, the cast would pass null and no frame would be made, which
  // the next assertion reports.
  readOrthoSnap(record, dynamic_cast<const CqvpOrthoSnap*>(document->getRoot()), nullptr);
  ASSERT_NE(dynamic_cast<const SnapFrameFixed*>(record.snapFrame.get()), nullptr);
  const QvRotationMatrix r = record.snapFrame->getRotation();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(r(i, j), i == j ? 1.0 : 0.0);
}

TEST_F(MeasurementRecordsFixture, AnglesAdvancedPicksMarkupsAndAttachedProjects) {
  const AngleRecord& angle = lists().angles[0];
  expectPoint(angle.pick1, 1, 0, 0);
  expectPoint(angle.pick2, 0, 0, 0);
  expectPoint(angle.pick3, 0, 1, 0);
  EXPECT_EQ(angle.nodeName, L"angle");

  const AdvancedRecord& advanced = lists().advanced[0];
  expectPoint(advanced.pick1, 1, 0, 0);
  expectPoint(advanced.pick2, 2, 0, 1);
  expectPoint(advanced.normal1, 0, 0, 1);
  expectPoint(advanced.normal2, 1, 0, 0);
  EXPECT_EQ(advanced.showStyle, 2u);

  expectPoint(lists().picks[0].position, 1, 2, 3);  // the first "Position"

  const MarkupRecord& markup = lists().markups[0];
  EXPECT_TRUE(markup.visible);
  EXPECT_EQ(markup.scanIdText, L"scan-7");
  EXPECT_EQ(markup.style, 2u);  // read as stored
  expectColor(markup.color, 0.25f, 0.5f, 0.75f, 1.0f);
  EXPECT_EQ(markup.annotationData.id, QvUUID(kInfoId));
  EXPECT_EQ(markup.annotationData.title, L"markup");
  ASSERT_EQ(markup.positions.size(), 3u);
  expectPoint(markup.positions[2], 0, 1, 0);
  // Three vertices and two normals are kept as they are, with nothing padded or trimmed. Code that
  // looks up a normal by vertex number has to check the size of the list first.
  ASSERT_EQ(markup.normals.size(), 2u);
  expectPoint(markup.normals[1], 0, 0, -1);
  ASSERT_EQ(markup.triangles.size(), 1u);
  // V1 goes to x and V3 to z, stored as the same zero-based numbers that the document holds.
  EXPECT_EQ(markup.triangles[0].x, 0);
  EXPECT_EQ(markup.triangles[0].z, 2);

  const MarkupRecord& bare = lists().markups[1];
  // A markup's visibility is an attribute and its absence means hidden, the opposite of a
  // measurement, where a missing Visible child means visible.
  EXPECT_FALSE(bare.visible);
  EXPECT_TRUE(bare.positions.empty() && bare.normals.empty() && bare.triangles.empty());
  EXPECT_FALSE(bare.annotationData.id.isNil());  // its own fresh identifier

  const AttachedProject& project = lists().attachedProjects[0];
  EXPECT_FALSE(project.isVisible());
  EXPECT_EQ(project.getPath(), QvString(L"/p/other.qvp"));
  EXPECT_EQ(project.getRelativePath(), QvString(L"other.qvp"));
  EXPECT_EQ(project.getAnnotationKind(), 6);
}

TEST_F(MeasurementRecordsFixture, TwoPointFiveDMeasurementsAreKeptInDocumentOrderAndWriteBackUnchanged) {
  const CqvpMeasurements& element = *measurementsOf(*document_);
  std::vector<const CxmlElement*> originals;
  // Walking the generic child list gives the originals in document order whatever their kind,
  // which is the order the single elements25D list has to reproduce.
  for (const CxmlElement* child : element.getChildren()) {
    const std::wstring& name = child->getName();
    if (name == L"Qv25DNote" || name == L"Qv25DDistance" || name == L"Qv25DAngle") originals.push_back(child);
  }
  ASSERT_EQ(originals.size(), 3u);
  ASSERT_EQ(lists().elements25D.size(), 3u);
  const wchar_t* order[] = {L"Qv25DDistance", L"Qv25DNote", L"Qv25DAngle"};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const CxmlElement* kept = lists().elements25D[i].get();
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->getName(), order[i]);
    // The record holds its own copy and not a pointer into the document, so it stays usable after
    // the document is gone.
    EXPECT_NE(kept, originals[i]);
    // Comparing the written text checks the whole subtree at once, including repeated children
    // such as the two Pick1_Angle elements.
    EXPECT_EQ(writeElement(*kept), writeElement(*originals[i]));
  }

  // A writer appends fresh copies; the written document reads back to the
  // same 2.5-D elements and to no records.
  CqvpMeasurements out;
  // The tree takes over the element it is given, so it gets a copy. Passing the kept element
  // itself would leave it with two owners.
  for (const KeptElement& kept : lists().elements25D) ASSERT_TRUE(out.addChild(kept.copy()));
  auto again = readDocument(writeElement(out));
  ProjectMeasurements back;
  // If the written text read back with another root, measurementsOf would return null and the
  // reader would answer QV_FAILURE, so this assertion covers that case too.
  ASSERT_EQ(readMeasurementsElement(back, measurementsOf(*again)), QV_SUCCESS);
  EXPECT_TRUE(back.lists.notes.empty() && back.lists.distances.empty() && back.lists.angles.empty());
  ASSERT_EQ(back.lists.elements25D.size(), 3u);
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(writeElement(*back.lists.elements25D[i].get()), writeElement(*originals[i])) << i;
}

TEST_F(MeasurementRecordsFixture, CopiesShareEndpointsAndSnapFramesAndCopyEverythingElse) {
  MeasurementLists copy;
  // Assigning to an existing object runs the copy assignment. An initialiser on the declaration
  // would run the copy constructor, which the record copy further down exercises.
  copy = lists();
  const MeasurementLists& source = lists();

  EXPECT_EQ(copy.distances[0].pick1.get(), source.distances[0].pick1.get());
  EXPECT_EQ(copy.distances[0].pick2.get(), source.distances[0].pick2.get());
  EXPECT_EQ(copy.distances[0].snapFrame.get(), source.distances[0].snapFrame.get());
  EXPECT_EQ(copy.singlePoints[0].pick.get(), source.singlePoints[0].pick.get());
  // One owner is the source list and the other is the copy, so the reader has kept no further
  // reference to the endpoint.
  EXPECT_EQ(source.distances[0].pick1.use_count(), 2);

  copy.notes[0].text = L"changed";
  copy.notes[0].annotationData.tagIds.push_back(QvUUID());
  copy.markups[0].positions.clear();
  copy.attachedProjects[0].setPath(QvString(L"/moved.qvp"));
  copy.attachedProjects[0].getInfo().title = L"moved";
  EXPECT_EQ(source.notes[0].text, L"Valve 7");
  EXPECT_TRUE(source.notes[0].annotationData.tagIds.empty());
  EXPECT_EQ(source.markups[0].positions.size(), 3u);
  EXPECT_EQ(source.attachedProjects[0].getPath(), QvString(L"/p/other.qvp"));
  EXPECT_TRUE(source.attachedProjects[0].getInfo().title.empty());

  ASSERT_EQ(copy.elements25D.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NE(copy.elements25D[i].get(), source.elements25D[i].get());
    EXPECT_EQ(writeElement(*copy.elements25D[i].get()), writeElement(*source.elements25D[i].get()));
  }

  // The whole record copies the same way; self-assignment changes nothing.
  ProjectMeasurements recordCopy(record_);
  // Only the pointer is copied, so the record and its copy refer to the same state object.
  EXPECT_EQ(recordCopy.engineState, &state_);
  EXPECT_EQ(recordCopy.lists.distances[2].snapFrame.get(), source.distances[2].snapFrame.get());
  // Assignment has to replace deep copies, and doing so by freeing the old elements first would
  // destroy the source when both sides are the same object. The text taken here is what the
  // element must still write afterwards.
  const std::string before = writeElement(*copy.elements25D[0].get());
  // Going through a reference avoids the warning that compilers may give for a plain
  // self-assignment.
  MeasurementLists& alias = copy;
  copy = alias;
  EXPECT_EQ(copy.elements25D.size(), 3u);
  EXPECT_EQ(writeElement(*copy.elements25D[0].get()), before);
  EXPECT_EQ(copy.notes[0].text, L"changed");

  // Moving leaves the source's kept elements to the target.
  const CxmlElement* kept = copy.elements25D[1].get();
  MeasurementLists moved = std::move(copy);
  EXPECT_EQ(moved.elements25D[1].get(), kept);
}

TEST(MeasurementRecords, DeeplyNestedTwoPointFiveDElementIsKeptCopiedAndFreed) {
  // Measurements > Qv25DNote > a chain of generic elements to the reader's bound.
  constexpr int kChain = 990;
  std::string xml = "<Measurements><Qv25DNote>";
  for (int i = 0; i < kChain; ++i) xml += "<Deep>";
  for (int i = 0; i < kChain; ++i) xml += "</Deep>";
  xml += "</Qv25DNote></Measurements>";
  auto document = readDocument(xml);
  ASSERT_NE(measurementsOf(*document), nullptr);
  ProjectMeasurements record;
  ASSERT_EQ(readMeasurementsElement(record, measurementsOf(*document)), QV_SUCCESS);
  ASSERT_EQ(record.lists.elements25D.size(), 1u);
  // The document, the record and this copy each hold a tree of this depth. All three are freed
  // when the test ends, so destruction is exercised although no line asserts it.
  MeasurementLists copy = record.lists;
  int depth = 0;
  // The count starts at the Qv25DNote and grows by one for each element that has a child. With a
  // chain of two, the note and the first link count and the childless last link stops the loop,
  // giving 2, so the result equals the chain length.
  for (const CxmlElement* e = copy.elements25D[0].get(); e != nullptr && e->getChildCount() > 0; e = e->getChild(0))
    ++depth;
  EXPECT_EQ(depth, kChain);
}
