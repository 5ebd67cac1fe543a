// Markups: built from their records (scan identifier from text, only bit 0 of
// the style, mesh appended), written into "Measurements" in their element
// order (an empty NormalList without normals, triangle indices unchanged),
// read back through a real document by the document reader and the record
// reader, and moved with their scan.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "annotations/AnnotationObjects.h"
#include "annotations/MeasurementRecords.h"
#include "annotations/QvMarkup.h"
#include "annotations/QvProjectStateBase.h"
#include "platform/engine/ElementSlots.h"
#include "support/TestData.h"
#include "tests/document/SchemaShotsSupport.h"

using namespace Korveth::Nexmora::Data;
using namespace Korveth::Nexmora::Foundation;

using schematest::readDocument;
using schematest::writeDocument;
using schematest::writeElement;

namespace {

class TestProjectState : public QvProjectStateBase {
 public:
  QvCode loadProjectFile(QvProjectInfoMgr&, bool) override { return QV_SUCCESS; }
};

// All three are in the plain 36-character form the writer gives back, so the same text turns up in
// the expected XML. sampleRecord counts on that length when it widens kScan.
constexpr const char* kScan = "0a1b2c3d-0000-4000-8000-0000000000cc";
constexpr const char* kInfoId = "0a1b2c3d-0000-4000-8000-0000000000aa";
constexpr const char* kTag = "0a1b2c3d-0000-4000-8000-0000000000bb";

// Each value is set so that a change shows: style 3 has another bit set besides bit 0, alpha is
// not 1, the title needs escaping in XML, and the transform both turns and shifts.
MarkupRecord sampleRecord() {
  MarkupRecord r;
  r.visible = false;
  r.scanIdText = std::wstring(kScan, kScan + 36);
  r.style = 3;
  r.color = {0.25f, 0.5f, 0.75f, 0.5f};
  r.annotationData.id = QvUUID(kInfoId);
  r.annotationData.title = L"Crack <north> & \"wall\"";
  r.annotationData.tagIds = {QvUUID(kTag)};
  r.annotationData.localScanId = QvUUID(kScan);
  r.annotationData.localScanTransform = QvTransform(QvRotationMatrix({0, -1, 0}, {1, 0, 0}, {0, 0, 1}), {5, 6, 7});
  r.positions = {{0, 0, 0}, {1.5, 0, 0}, {0, 2.25, -1}};
  // The second triangle reverses the winding of the first, and the third names vertices that the
  // three positions do not have. A check, clamp or reordering of indices on the way to the mesh or
  // the document would show.
  r.triangles = {{0, 1, 2}, {2, 1, 0}, {-1, 7, std::numeric_limits<int32_t>::max()}};
  return r;
}

TEST(QvMarkup, NewMarkupDefaults) {
  QvMarkup markup;
  EXPECT_EQ(markup.getAnnotationKind(), 3);
  EXPECT_TRUE(markup.isVisible());
  EXPECT_TRUE(markup.getScanId().isNil());
  EXPECT_FALSE(markup.getStyle());
  EXPECT_TRUE(markup.getMesh().empty());
  EXPECT_TRUE(markup.getInfo().saveFlag);
}

TEST(QvMarkup, LoadFromRecord) {
  // The scan identifier is parsed from the record's text; only bit 0 of the
  // style counts.
  struct Case {
    // Braces and upper case parse to the same identifier as the plain form, while empty text,
    // "scan-7" and a last character outside ASCII give nil. Style 2 is false and 3 is true because
    // bit 0 decides; 0xFFFFFFFE has all the other bits set and is false.
    const wchar_t* scanText;
    uint32_t style;
    const char* scan;  // expected, "" for nil
    bool expectedStyle;
  } cases[] = {
      {L"0a1b2c3d-0000-4000-8000-0000000000cc", 0, kScan, false},
      {L"{0A1B2C3D-0000-4000-8000-0000000000CC}", 1, kScan, true},
      {L"", 2, "", false},
      {L"scan-7", 3, "", true},
      {L"0a1b2c3d-0000-4000-8000-0000000000c\u00FC", 0xFFFFFFFEu, "", false},
  };
  for (const Case& c : cases) {
    MarkupRecord record = sampleRecord();
    record.scanIdText = c.scanText;
    record.style = c.style;
    QvMarkup markup;
    markup.loadFromRecord(record);
    // The first character of the expected text picks the branch, so "" means nil. No two rows
    // share a style, which makes the printed style enough to find the failing row.
    EXPECT_EQ(markup.getScanId(), *c.scan ? QvUUID(c.scan) : QvUUID::nil()) << c.style;
    EXPECT_EQ(markup.getStyle(), c.expectedStyle) << c.style;
  }

  const MarkupRecord record = sampleRecord();
  TestProjectState state;
  AnnotationObjectBuilder builder;
  std::unique_ptr<QvMarkup> built = builder.buildMarkup(state, record);
  ASSERT_NE(built, nullptr);
  const QvMarkup& m = *built;
  EXPECT_FALSE(m.isVisible());
  EXPECT_EQ(m.getAnnotationKind(), 3);
  EXPECT_EQ(m.getFillColor().x, 0.25f);
  EXPECT_EQ(m.getFillColor().w, 0.5f);  // all four components
  EXPECT_EQ(m.getInfo().id, QvUUID(kInfoId));
  EXPECT_EQ(m.getInfo().title, record.annotationData.title);
  EXPECT_EQ(m.getInfo().localScanTransform, record.annotationData.localScanTransform);
  EXPECT_EQ(m.getMesh().positions, record.positions);
  EXPECT_TRUE(m.getMesh().normals.empty());
  ASSERT_EQ(m.getMesh().triangles.size(), 3u);
  EXPECT_EQ(m.getMesh().triangles[1], QvIndexedTriangle(2, 1, 0));

  // A second record is appended after what the mesh holds.
  QvMarkup twice;
  twice.loadFromRecord(record);
  MarkupRecord more;
  more.positions = {{9, 9, 9}};
  more.normals = {{0, 0, 1}};
  more.triangles = {{0, 0, 0}};
  // Loading does not clear the mesh: this gives 3 + 1 positions, 0 + 1 normals and 3 + 1
  // triangles. Normals can therefore be fewer than positions, and a markup meant to equal one
  // record has to start out new.
  twice.loadFromRecord(more);
  ASSERT_EQ(twice.getMesh().positions.size(), 4u);
  EXPECT_EQ(twice.getMesh().positions[3], (QvVector3T<double>{9, 9, 9}));
  EXPECT_EQ(twice.getMesh().normals.size(), 1u);
  EXPECT_EQ(twice.getMesh().triangles.size(), 4u);
  EXPECT_EQ(twice.getMesh().triangles[0], QvIndexedTriangle(0, 1, 2));
}

TEST(QvMarkup, WritesItsElementInOrder) {
  QvMarkup markup;
  markup.loadFromRecord(sampleRecord());
  CqvpMeasurements measurements;
  // A call adds one child to the parent it is given, so the size of 1 below also shows that the
  // null call added nothing.
  markup.writeToElement(&measurements);
  markup.writeToElement(nullptr);  // nothing, no crash
  ASSERT_EQ(measurements.QvMarkup.size(), 1u);
  // The formatter indents by tabs; the identifiers are in their plain form.
  const std::string expected =
      std::string(R"(<QvMarkup scanID="0a1b2c3d-0000-4000-8000-0000000000cc" visible="0" style="1">
	<FillColor r="0.25" g="0.5" b="0.75"/>
	<AnnotationInfo ID="0a1b2c3d-0000-4000-8000-0000000000aa" Title="Crack &lt;north> &amp; &quot;wall&quot;">
		<AnnotationAttachments/>
		<AnnnotationTags>
			<GUID Value="0a1b2c3d-0000-4000-8000-0000000000bb"/>
		</AnnnotationTags>
		<LocalScanAnnotation ScanId="0a1b2c3d-0000-4000-8000-0000000000cc">
			<tform>
				<T x="5" y="6" z="7"/>
				<R xx="0" xy="-1" yx="1" yy="0"/>
			</tform>
		</LocalScanAnnotation>
	</AnnotationInfo>
	<VertexList>
		<Vertex x="0" y="0" z="0"/>
		<Vertex x="1.5" y="0" z="0"/>
		<Vertex x="0" y="2.25" z="-1"/>
	</VertexList>
	<NormalList/>
	<TriangleMesh>
		<Triangle V1="0" V2="1" V3="2"/>
		<Triangle V1="2" V2="1" V3="0"/>
		<Triangle V1="-1" V2="7" V3="2147483647"/>
	</TriangleMesh>
</QvMarkup>
)");
  // Style 3 comes out as 1 because the markup keeps a bool, and the alpha of 0.5 is not written.
  // In the title the greater-than sign stays unescaped. The rotation lists xx, xy, yx and yy,
  // which differ from the identity matrix here; zz is 1 and does not appear.
  EXPECT_EQ(writeElement(*measurements.QvMarkup[0]), expected);

  // Style false and visible write as 0 and 1; a nil scan as the nil text.
  QvMarkup plain;
  plain.setStyle(false);
  plain.writeToElement(&measurements);
  ASSERT_EQ(measurements.QvMarkup.size(), 2u);
  const std::string head = R"(<QvMarkup scanID="00000000-0000-0000-0000-000000000000" visible="1" style="0">)";
  EXPECT_EQ(writeElement(*measurements.QvMarkup[1]).substr(0, head.size()), head);
}

// Written into a project document, serialised, checked by xmllint, parsed back
// by the document reader and read into a record: the markup loaded from it
// equals the one written, and writing it again gives the same text.
TEST(QvMarkup, RoundTripThroughADocument) {
  MarkupRecord record = sampleRecord();
  record.visible = true;
  record.style = 0;
  record.color.w = 1.0f;  // documents hold no alpha; the reader gives 1
  // 0.1 has no exact binary form, yet positions are compared with plain equality after reading, so
  // the text must carry enough digits to give the same double back. This fourth position also
  // matches the four normals below.
  record.positions.push_back({-1e-7, 123456.789, 0.1});
  record.normals = {{0, 0, 1}, {0.6, 0.8, 0}, {-1, 0, 0}, {0.1, 0.2, 0.3}};
  record.triangles.push_back({std::numeric_limits<int32_t>::min(), 3, 3});
  QvMarkup markup;
  markup.loadFromRecord(record);
  // Never loaded, so it takes the defaults through the document: a nil scan and an empty mesh.
  QvMarkup second;
  second.setVisible(false);

  // The order of the two writes decides which record is read back at index 0 and which at 1. The
  // checks inside are EXPECT because an ASSERT returns without a value, which a lambda returning a
  // string does not allow.
  auto write = [](const QvMarkup& a, const QvMarkup& b) {
    CqvpDocument document;
    auto* root = new CqvpKorveth();
    EXPECT_TRUE(document.setRoot(root));
    document.typedRoot = root;
    CqvpMeasurements* measurements = Korveth::Nexmora::Engine::addSlotElement(*root, root->Measurements);
    EXPECT_NE(measurements, nullptr);
    a.writeToElement(measurements);
    b.writeToElement(measurements);
    return writeDocument(document);
  };
  const std::string text = write(markup, second);
  QV_EXPECT_XMLLINT_ACCEPTS(text);

  auto document = readDocument(text);
  ASSERT_NE(document->typedRoot, nullptr);
  ProjectMeasurements read;
  ASSERT_EQ(readMeasurementsElement(read, document->typedRoot->Measurements), QV_SUCCESS);
  ASSERT_EQ(read.lists.markups.size(), 2u);
  QvMarkup back;
  back.loadFromRecord(read.lists.markups[0]);
  QvMarkup secondBack;
  secondBack.loadFromRecord(read.lists.markups[1]);

  EXPECT_EQ(back.isVisible(), markup.isVisible());
  EXPECT_EQ(back.getScanId(), markup.getScanId());
  EXPECT_EQ(back.getStyle(), markup.getStyle());
  EXPECT_EQ(back.getFillColor().x, markup.getFillColor().x);
  EXPECT_EQ(back.getFillColor().y, markup.getFillColor().y);
  EXPECT_EQ(back.getFillColor().z, markup.getFillColor().z);
  EXPECT_EQ(back.getFillColor().w, 1.0f);
  EXPECT_EQ(back.getInfo().id, markup.getInfo().id);
  EXPECT_EQ(back.getInfo().title, markup.getInfo().title);
  EXPECT_EQ(back.getInfo().tagIds, markup.getInfo().tagIds);
  EXPECT_EQ(back.getInfo().localScanId, markup.getInfo().localScanId);
  EXPECT_TRUE(back.getInfo().localScanTransform.isEqualTo(markup.getInfo().localScanTransform, 1e-12));
  EXPECT_EQ(back.getMesh().positions, markup.getMesh().positions);
  EXPECT_EQ(back.getMesh().normals, markup.getMesh().normals);
  EXPECT_EQ(back.getMesh().triangles, markup.getMesh().triangles);
  // The record holds indices as 64-bit integers. Checking it directly shows that the 32-bit
  // minimum is already right before loadFromRecord converts it.
  EXPECT_EQ(read.lists.markups[0].triangles.back(), (QvVector3T<int64_t>{std::numeric_limits<int32_t>::min(), 3, 3}));
  EXPECT_FALSE(secondBack.isVisible());
  EXPECT_TRUE(secondBack.getScanId().isNil());
  EXPECT_EQ(secondBack.getInfo().id, second.getInfo().id);
  EXPECT_TRUE(secondBack.getMesh().empty());

  // Comparing whole texts also covers what the field checks above do not name.
  EXPECT_EQ(write(back, secondBack), text);
}

// Positions move by the whole transform, normals by its rotation only.
TEST(QvMarkup, TransformMovesPositionsAndTurnsNormals) {
  MarkupRecord record;
  record.positions = {{1, 0, 0}, {0, 2, 3}};
  record.normals = {{1, 0, 0}, {0, 0, 1}};
  record.triangles = {{0, 1, 0}};
  QvMarkup markup;
  markup.loadFromRecord(record);
  const QvTransform turn(QvRotationMatrix({0, -1, 0}, {1, 0, 0}, {0, 0, 1}), {10, 20, 30});  // 90 degrees about z
  markup.transformBy(turn);
  const auto& mesh = markup.getMesh();
  // The rotation takes (x, y, z) to (-y, x, z). So (1, 0, 0) becomes (0, 1, 0) and, shifted by
  // (10, 20, 30), ends at (10, 21, 30); (0, 2, 3) becomes (-2, 0, 3) and then (8, 20, 33). These
  // values involve no rounding, so exact equality holds.
  EXPECT_EQ(mesh.positions[0], (QvVector3T<double>{10, 21, 30}));
  EXPECT_EQ(mesh.positions[1], (QvVector3T<double>{8, 20, 33}));
  // If the shift were applied to normals as well, this one would come out as (10, 21, 30).
  EXPECT_EQ(mesh.normals[0], (QvVector3T<double>{0, 1, 0}));
  EXPECT_EQ(mesh.normals[1], (QvVector3T<double>{0, 0, 1}));
  EXPECT_EQ(mesh.triangles[0], QvIndexedTriangle(0, 1, 0));
}

}  // namespace
