// Measurement and annotation elements: defaults, write rules, enum tables,
// the one-of snap frame, the builders of the save side, and elements in
// unexpected places.
#include <gtest/gtest.h>

#include "tests/document/SchemaAnnotationsSupport.h"

namespace {

using namespace annotationtest;

// Checks the values an element has before any attribute is read. They matter to the writer too,
// because several attributes are left out when they equal such a value. The tags element carries
// its name with three n, which is the spelling the reader matches.
TEST(SchemaMeasure, ConstructorDefaults) {
  EXPECT_EQ(CqvpVisible().Value, 1);
  EXPECT_EQ(CqvpPosition().EndPointType, 1u);
  EXPECT_EQ(CqvpCylinderEndPoint().CylinderSnapMode, 1u);
  EXPECT_EQ(CqvpOrthoSnap().Direction, 0u);
  EXPECT_EQ(CqvpPrecision().Value, 0);
  EXPECT_EQ(CqvpTyNote().getName(), L"tyNote");
  EXPECT_EQ(CqvpAnnotationTags().getName(), L"AnnnotationTags");
  const CqvpAnnotationInfo info;
  EXPECT_EQ(info.ID, L"");
  EXPECT_EQ(info.SourceX, 0.0);
  EXPECT_EQ(info.LocalScanAnnotation, nullptr);
  EXPECT_EQ(info.getChildCount(), 0);
}

TEST(SchemaMeasure, WriteRulesOfSingleElements) {
  // Each row gives an element and the text expected after one read and write. Attributes come out
  // in the order of the class, not of the input, and unknown ones such as "foo" follow them. Some
  // are written even at their default, like "x" of "Position" or "ID" of "AnnotationInfo"; others
  // vanish then. "SourceY" of -0 vanishes because it compares equal to 0, while "nan" equals
  // nothing and is written. "V1" of 1.9 reads as the integer 1. An empty expected text means that
  // the element is left out altogether.
  const RewriteCase cases[] = {
      // EndPointType: the coordinate text and unknown texts read as 1 and vanish.
      {R"(<Position x="1" y="2" z="3" EndPointType="ENDPOINT_TYPE_COORD"/>)", "<Position x=\"1\" y=\"2\" z=\"3\"/>\n"},
      {R"(<Position EndPointType="ENDPOINT_TYPE_CYLINDER"/>)",
       "<Position x=\"0\" y=\"0\" z=\"0\" EndPointType=\"ENDPOINT_TYPE_CYLINDER\"/>\n"},
      {R"(<Position EndPointType="ENDPOINT_TYPE_CYLINDER " x="5"/>)", "<Position x=\"5\" y=\"0\" z=\"0\"/>\n"},
      {R"(<CylinderEndPoint CylinderSnapMode="CSNAP_MODE_OUTER" QualityPreviewUUID=""/>)",
       "<CylinderEndPoint CylinderSnapMode=\"CSNAP_MODE_OUTER\"/>\n"},
      {R"(<CylinderEndPoint CylinderSnapMode="csnap_mode_outer"/>)", "<CylinderEndPoint/>\n"},
      {R"(<OrthoSnap Direction="0" ResolutionMode="Axis"/>)", "<OrthoSnap ResolutionMode=\"Axis\"/>\n"},
      {R"(<OrthoSnap ResolutionMode="Auto" Direction="Y"/>)", "<OrthoSnap Direction=\"Y\" ResolutionMode=\"Auto\"/>\n"},
      {"<Visible/>", "<Visible Value=\"1\"/>\n"},
      {R"(<Visible Value="-3"/>)", "<Visible Value=\"-3\"/>\n"},
      {R"(<AnnotationInfo ID="" Title="" Description="" SourceX="0" SourceY="0" SourceZ="0"/>)",
       "<AnnotationInfo ID=\"\"/>\n"},
      {R"(<AnnotationInfo SourceZ="nan" SourceY="-0"/>)", "<AnnotationInfo ID=\"\" SourceZ=\"nan\"/>\n"},
      {R"(<LocalScanAnnotation ScanId=""/>)", ""},
      {R"(<LocalScanAnnotation><tform><T x="2"/></tform></LocalScanAnnotation>)",
       "<LocalScanAnnotation>\n\t<tform>\n\t\t<T x=\"2\"/>\n\t</tform>\n</LocalScanAnnotation>\n"},
      {R"(<LocalScanAnnotation ScanId="s"><tform/></LocalScanAnnotation>)",
       "<LocalScanAnnotation ScanId=\"s\">\n</LocalScanAnnotation>\n"},
      {"<QvMarkup/>", "<QvMarkup scanID=\"\" visible=\"0\" style=\"0\"/>\n"},
      {"<AttachedProject/>", "<AttachedProject visible=\"0\"/>\n"},
      {"<Comment/>",
       "<Comment ID=\"\" User=\"\" UserId=\"\" CommentText=\"\" IsOriginalPost=\"0\" IsPublished=\"0\" TimeCreated=\"\" "
       "TimePublished=\"\"/>\n"},
      {R"(<Cylinder foo="1" radius="2"/>)",
       "<Cylinder radius=\"2\" length=\"0\" CenterX=\"0\" CenterY=\"0\" CenterZ=\"0\" AxisX=\"0\" AxisY=\"0\" AxisZ=\"0\" foo=\"1\"/>\n"},
      {R"(<Triangle V3="7" V1="1.9"/>)", "<Triangle V1=\"1\" V2=\"0\" V3=\"7\"/>\n"},
      {R"(<Text Value="a" Value="b"/>)", ""},  // not well-formed: a repeated attribute
  };
  for (const RewriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty expected text alone does not mark the malformed row, because the empty
    // "LocalScanAnnotation" row has one too and must parse. The search for the second "Value"
    // tells them apart, and for that row the parser itself has to report failure.
    if (*c.expected == '\0' && std::string(c.input).find("Value=\"b\"") != std::string::npos) {
      auto document = std::make_unique<CqvpDocument>();
      CqvpParser parser;
      EXPECT_FALSE(parser.parseMemory("<Korveth>" + std::string(c.input) + "</Korveth>", document.get()));
      continue;
    }
    EXPECT_EQ(rewriteFirst(c.input), c.expected);
  }
}

// Only the one omitted value suppresses an attribute. Another number without a text still writes
// the attribute, with nothing between the quotes.
TEST(SchemaMeasure, EnumValuesOutsideTheTablesWriteEmptyText) {
  CqvpPosition position;
  position.EndPointType = 9;
  EXPECT_EQ(writeElement(position), "<Position x=\"0\" y=\"0\" z=\"0\" EndPointType=\"\"/>\n");
  CqvpOrthoSnap snap;
  // The two enums of one element are handled separately: 4 has no text for "Direction", while 3
  // still writes "Auto" for "ResolutionMode".
  snap.Direction = 4;
  snap.ResolutionMode = 3;
  EXPECT_EQ(writeElement(snap), "<OrthoSnap Direction=\"\" ResolutionMode=\"Auto\"/>\n");
  CqvpCylinderEndPoint end;
  // Zero is not the omitted value here, since the constructor sets 1, so the attribute appears
  // although 0 has no text.
  end.CylinderSnapMode = 0;
  EXPECT_EQ(writeElement(end), "<CylinderEndPoint CylinderSnapMode=\"\"/>\n");
  // An empty text reads back as the omitted value.
  auto document = readUnderRoot("<Position EndPointType=\"\"/>");
  // The number does not survive a round trip: 9 is written as an empty text, which reads as 1.
  EXPECT_EQ(childAs<CqvpPosition>(*document->getRoot(), 0)->EndPointType, 1u);
}

// Whichever of the two kinds comes first becomes the frame, and it closes both slots. Later
// children, of the same or the other kind, stay in the child list without a slot, so nothing is
// lost on writing.
TEST(SchemaMeasure, SnapFrameIsOneOfTwo) {
  auto document = readUnderRoot(
      "<SnapFrame><SnapFrameGlobal Value=\"1\"/><SnapFrameFixed/><SnapFrameGlobal Value=\"2\"/></SnapFrame>");
  const auto* frame = childAs<CqvpSnapFrame>(*document->getRoot(), 0);
  ASSERT_NE(frame, nullptr);
  ASSERT_NE(frame->SnapFrameGlobal, nullptr);
  EXPECT_EQ(frame->SnapFrameGlobal->Value, 1);
  EXPECT_EQ(frame->SnapFrameFixed, nullptr);
  // All three children are kept, although only the first one fills a slot.
  EXPECT_EQ(frame->getChildCount(), 3);

  // The builders follow the same rule.
  CqvpSnapFrame built;
  CqvpSnapFrameFixed* fixed = built.addSnapFrameFixed();
  // The second builder still returns a new element and adds it as a child, so a result that is not
  // null does not prove that the slot was filled. Here the order is reversed from the document
  // above, and the fixed frame wins.
  CqvpSnapFrameGlobal* global = built.addSnapFrameGlobal();
  ASSERT_NE(fixed, nullptr);
  ASSERT_NE(global, nullptr);
  EXPECT_EQ(built.SnapFrameFixed, fixed);
  EXPECT_EQ(built.SnapFrameGlobal, nullptr);
  EXPECT_EQ(built.getChildCount(), 2);
}

// Builds a measurement through the add methods, which create a child, link it and return it for
// its values to be filled in. Children are written in the order they were added, so the order of
// the calls below decides the expected text.
TEST(SchemaMeasure, SaveSideBuildsADistanceInWriteOrder) {
  CqvpMeasurements measurements;
  CqvpTyDistance* d = measurements.addTyDistance();
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(measurements.tyDistance.size(), 1u);
  CqvpPick1* pick1 = d->addPick1();
  pick1->x = 1;
  pick1->addPosition()->x = 1;
  CqvpPosition* end = d->addPick2()->addPosition();
  // The numbers come out as texts: 2 here as "ENDPOINT_TYPE_CYLINDER", 2 for the snap mode as
  // "CSNAP_MODE_OUTER", and 1 for the direction as "X".
  end->EndPointType = 2;
  CqvpCylinderEndPoint* cylinderEnd = end->addCylinderEndPoint();
  cylinderEnd->CylinderSnapMode = 2;
  CqvpOrthoSnap* snap = d->addOrthoSnap();
  snap->Direction = 1;
  // The rotation is written as "R" with only "xy", because the entries left at their default are
  // omitted.
  snap->addSnapFrame()->addSnapFrameFixed()->addRotation()->xy = 0.5;
  snap->addSnapCoordinate();
  d->addVisible();
  // Of the two brackets only the opening one is escaped, so the value is written as D&lt;1>.
  d->addNodeName()->Value = L"D<1>";
  d->addGUID()->Value = L"{g}";
  d->addFillColor()->b = 1;
  // AnnotationInfo has no builder: the save side links it itself.
  auto* info = new CqvpAnnotationInfo();
  ASSERT_NE(info, nullptr);
  // Both steps are needed. The slot gives typed access and keeps the first element, as the
  // builders do; the child list is what the writer follows, so an element without addChild would
  // be missing from the output.
  if (d->AnnotationInfo == nullptr) d->AnnotationInfo = info;
  d->addChild(info);
  // Values may be set after linking, since they are only turned into text when the element is
  // written.
  info->ID = L"{id}";
  info->addAnnotationAttachments()->addGUID()->Value = L"a1";
  info->addAnnotationTags();
  info->addLocalScanAnnotation()->addTransform();  // omitted: no scan, default transform

  // The comparison covers the whole text, including the tab indentation, the order of children and
  // the empty "AnnnotationTags" tag.
  EXPECT_EQ(writeElement(measurements),
            "<Measurements>\n"
            "\t<tyDistance>\n"
            "\t\t<Pick1 x=\"1\" y=\"0\" z=\"0\">\n"
            "\t\t\t<Position x=\"1\" y=\"0\" z=\"0\"/>\n"
            "\t\t</Pick1>\n"
            "\t\t<Pick2 x=\"0\" y=\"0\" z=\"0\">\n"
            "\t\t\t<Position x=\"0\" y=\"0\" z=\"0\" EndPointType=\"ENDPOINT_TYPE_CYLINDER\">\n"
            "\t\t\t\t<CylinderEndPoint CylinderSnapMode=\"CSNAP_MODE_OUTER\"/>\n"
            "\t\t\t</Position>\n"
            "\t\t</Pick2>\n"
            "\t\t<OrthoSnap Direction=\"X\">\n"
            "\t\t\t<SnapFrame>\n"
            "\t\t\t\t<SnapFrameFixed>\n"
            "\t\t\t\t\t<R xy=\"0.5\"/>\n"
            "\t\t\t\t</SnapFrameFixed>\n"
            "\t\t\t</SnapFrame>\n"
            "\t\t\t<SnapCoordinate x=\"0\" y=\"0\" z=\"0\"/>\n"
            "\t\t</OrthoSnap>\n"
            "\t\t<Visible Value=\"1\"/>\n"
            "\t\t<NodeName Value=\"D&lt;1>\"/>\n"
            "\t\t<GUID Value=\"{g}\"/>\n"
            "\t\t<FillColor r=\"0\" g=\"0\" b=\"1\"/>\n"
            "\t\t<AnnotationInfo ID=\"{id}\">\n"
            "\t\t\t<AnnotationAttachments>\n"
            "\t\t\t\t<GUID Value=\"a1\"/>\n"
            "\t\t\t</AnnotationAttachments>\n"
            "\t\t\t<AnnnotationTags/>\n"
            "\t\t</AnnotationInfo>\n"
            "\t</tyDistance>\n"
            "</Measurements>\n");
}

// Calls the remaining builders, checks which slots and lists they fill, and then sends the written
// text through the reader again.
TEST(SchemaMeasure, SaveSideBuildsNotesPicksMarkupsAndAttachedProjects) {
  CqvpMeasurements m;
  CqvpTyNote* note = m.addTyNote();
  note->addPosition()->z = 2;
  note->addText()->Value = L"t";
  note->addDescription();
  note->addVisible()->Value = 0;
  ASSERT_NE(note->addPrecision(), nullptr);
  ASSERT_NE(note->addUnits(), nullptr);
  ASSERT_NE(note->addMeasurementSource(), nullptr);
  ASSERT_NE(note->addHasConverted(), nullptr);
  note->addPath();
  note->addRelate25DGUID();
  note->addTextColor();
  note->addLineColor();
  ASSERT_NE(note->Position, nullptr);
  ASSERT_NE(note->Precision, nullptr);
  // Twelve add calls were made on the note, from addPosition to addLineColor, and each must have
  // added one child.
  EXPECT_EQ(note->getChildCount(), 12);

  CqvpTyPick* pick = m.addTyPick();
  pick->addPosition();
  // "Position" is a list in this class, so the second call adds an entry. In the note above it is
  // a single slot.
  pick->addPosition();
  EXPECT_EQ(pick->Position.size(), 2u);
  CqvpAngle* angle = m.addAngle();
  angle->addPick1();
  angle->addPick2();
  angle->addPick3()->z = 4;
  CqvpAdvanced* advanced = m.addAdvanced();
  advanced->addNormal1();
  advanced->addNormal2();
  advanced->addShowStyle()->Value = 3;
  m.addSinglePointMeasurement()->addPick1();

  CqvpQvMarkup* markup = m.addQvMarkup();
  markup->addFillColor();
  markup->addVertexList()->addVertex()->x = 1;
  markup->addNormalList()->addNormal()->z = 1;
  CqvpTriangle* triangle = markup->addTriangleMesh()->addTriangle();
  triangle->V1 = 0;
  triangle->V2 = 1;
  triangle->V3 = 2;
  CqvpAttachedProject* attached = m.addAttachedProject();
  attached->visible = 1;
  CqvpFileReference* file = attached->addFileReference();
  file->path = L"a&b.qvp";
  // "FileReference" is a single slot: the second element becomes child 1 while the slot keeps the
  // first.
  CqvpFileReference* second = attached->addFileReference();
  EXPECT_EQ(second, attached->getChild(1));
  EXPECT_EQ(attached->FileReference, file);

  // One element of each of seven kinds was added above, so the list sizes must sum to seven.
  EXPECT_EQ(m.tyNote.size() + m.tyPick.size() + m.Angle.size() + m.Advanced.size() + m.SinglePointMeasurement.size() +
                m.QvMarkup.size() + m.AttachedProject.size(),
            7u);
  const std::string written = writeElement(m);
  EXPECT_NE(written.find("<Pick3 x=\"0\" y=\"0\" z=\"4\"/>"), std::string::npos);
  EXPECT_NE(written.find("<Triangle V1=\"0\" V2=\"1\" V3=\"2\"/>"), std::string::npos);
  // The ampersand of the path is escaped, and "relativePath" is written although it is empty.
  EXPECT_NE(written.find("<FileReference path=\"a&amp;b.qvp\" relativePath=\"\"/>"), std::string::npos);
  EXPECT_NE(written.find("<ShowStyle Value=\"3\"/>"), std::string::npos);
  // Read back, the same tree is typed again.
  auto document = readUnderRoot(written);
  const auto* again = childAs<CqvpMeasurements>(*document->getRoot(), 0);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(document->typedRoot->Measurements, again);
  // Equal text after the second pass shows that the first output was already in its final form,
  // with no default left to drop and no order left to change.
  EXPECT_EQ(writeElement(*again), written);
}

// The class of an element follows from its name alone, while a slot is filled only if the parent's
// class has one for it. A misplaced element therefore keeps its type and its position among the
// children, but is reachable only through the child list.
TEST(SchemaMeasure, ElementsUnderUnexpectedParentsAreTypedButUnlinked) {
  auto document = readUnderRoot("<Measurements>"
                                "<tyNote><Pick1/><Pick_Angle/><OrthoSnap/></tyNote>"
                                "<tyDistance><Text/><Position/></tyDistance>"
                                "<Measurements/>"
                                "</Measurements>"
                                "<tyNote/>"
                                "<AnnotationInfo><AnnotationTags/></AnnotationInfo>");
  const CxmlElement& root = *document->getRoot();
  const auto* measurements = childAs<CqvpMeasurements>(root, 0);
  ASSERT_NE(measurements, nullptr);
  // The nested "Measurements" must not take over the slot of the root.
  EXPECT_EQ(document->typedRoot->Measurements, measurements);
  const CqvpTyNote& note = *measurements->tyNote[0];
  EXPECT_NE(childAs<CqvpPick1>(note, 0), nullptr);
  EXPECT_NE(childAs<CqvpPick_Angle>(note, 1), nullptr);
  EXPECT_NE(childAs<CqvpOrthoSnap>(note, 2), nullptr);
  EXPECT_EQ(note.Position, nullptr);
  const CqvpTyDistance& distance = *measurements->tyDistance[0];
  EXPECT_NE(childAs<CqvpText>(distance, 0), nullptr);
  EXPECT_NE(childAs<CqvpPosition>(distance, 1), nullptr);
  // "Position" belongs under a pick. Directly under the distance it neither fills nor creates one.
  EXPECT_EQ(distance.Pick1, nullptr);
  // A nested "Measurements" and a "tyNote" under the root are typed, in no slot.
  EXPECT_NE(childAs<CqvpMeasurements>(*measurements, 2), nullptr);
  EXPECT_EQ(measurements->getChildCount(), 3);
  EXPECT_NE(childAs<CqvpTyNote>(root, 1), nullptr);
  // "AnnotationTags" with two n has no class and leaves the tags slot empty.
  const auto* info = childAs<CqvpAnnotationInfo>(root, 2);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->AnnnotationTags, nullptr);
  const CxmlElement& child = *info->getChild(0);
  // For a reference to a polymorphic object typeid gives the actual class, so this proves a plain
  // CxmlElement and not just something derived from it.
  EXPECT_EQ(typeid(child), typeid(CxmlElement));
  // Names compare exactly: other letter case or a trailing space stays generic.
  EXPECT_EQ(CqvpParser::findFactory(L"tynote"), nullptr);
  EXPECT_EQ(CqvpParser::findFactory(L"AnnotationTags"), nullptr);
  EXPECT_EQ(CqvpParser::findFactory(L"Visible "), nullptr);
  // The counterpart to the three lookups above: the spelling with three n does have a factory, so
  // their null results come from the names.
  EXPECT_NE(CqvpParser::findFactory(L"AnnnotationTags"), nullptr);
}

// A typed element other than "Korveth" can be the root of a document. The typed root then stays
// null, so the element has to be reached through getRoot and a cast.
TEST(SchemaMeasure, CommentElementsBecomeTheRootOfAnEmptyDocument) {
  auto document = readDocument("<Comment ID=\"c\" IsPublished=\"1\"><tyNote/></Comment>");
  const auto* comment = dynamic_cast<CqvpComment*>(document->getRoot());
  ASSERT_NE(comment, nullptr);
  EXPECT_EQ(document->typedRoot, nullptr);
  EXPECT_EQ(comment->IsPublished, 1);
  EXPECT_NE(childAs<CqvpTyNote>(*comment, 0), nullptr);
  auto tags = readDocument("<AnnnotationTags><GUID Value=\"x\"/></AnnnotationTags>");
  const auto* root = dynamic_cast<CqvpAnnotationTags*>(tags->getRoot());
  ASSERT_NE(root, nullptr);
  // Linking depends on the direct parent only, so the list is filled even without a "Korveth"
  // root.
  ASSERT_EQ(root->GUID.size(), 1u);
}

}  // namespace
