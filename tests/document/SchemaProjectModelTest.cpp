// The root and metadata, display settings, voxel-tree state and colour ramp
// elements: a golden document read into typed classes and written back, and
// the cases of their rules that a golden file does not show on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "document/CqvpDocument.h"
#include "document/CqvpElements.h"
#include "document/CqvpParser.h"
#include "document/CxmlFormatter.h"
#include "document/schema/BackgroundGradient.h"
#include "document/SchemaShotsSupport.h"
#include "support/TestData.h"

using schematest::childAs;
using schematest::readDocument;
using schematest::writeDocument;
using schematest::writeElement;
using Korveth::Nexmora::Foundation::QvCode;

namespace {

// The path starts from the source directory that the build passes in as a macro, so the golden
// files are found whatever directory the test binary is started from.
std::filesystem::path dataDir() { return std::filesystem::path(QV_SOURCE_DIR) / "tests/document/data"; }

// Binary mode keeps line endings as they are on disk, which matters because the golden comparison
// is byte for byte. A file that cannot be opened gives an empty string and no error, so callers
// have to check for emptiness themselves.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Wraps a body for reading. This declaration has no standalone attribute and no line break after
// it, unlike the one the writer produces, so input built here cannot equal the written text by
// accident.
std::string doc(const std::string& body) { return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + body; }

// The head expected in front of each whole written document. Text from writeElement has no such
// line, so comparisons of single elements leave it out.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

}  // namespace

// Takes one document through the full cycle: read it, check the typed slots, write it, compare
// with the expected file, then read and write the result once more. The expected file differs from
// the input in principle, because defaults are filled in and some elements are left out on
// writing.
TEST(SchemaProjectModel, GoldenDocumentReadsIntoTypedSlotsAndWritesTheExpectedFile) {
  const std::string input = readFile(dataDir() / "golden_project_model.xml");
  const std::string expected = readFile(dataDir() / "golden_project_model.expected.xml");
  // An unreadable file would arrive here as empty text. Stopping at this point reports that
  // directly, before the parser turns it into a less obvious failure.
  ASSERT_FALSE(input.empty());
  ASSERT_FALSE(expected.empty());

  auto document = readDocument(input);
  // The typed pointer and the general root must be the same object. The typed one gives access to
  // the slots, the general one to the child list, and the checks below move between both views.
  CqvpKorveth* root = document->typedRoot;
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root, document->getRoot());
  EXPECT_EQ(root->Version, L"1.0");

  // Root and metadata: first-wins single slots, the list of save entries.
  ASSERT_NE(root->ProjectId, nullptr);
  EXPECT_EQ(root->ProjectId->UUID, L"{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
  // A second ProjectId is still created with its own class and stays in the child list at index 1,
  // but the slot keeps pointing at the child at index 0.
  EXPECT_EQ(root->ProjectId, childAs<CqvpProjectId>(*root, 0));
  ASSERT_NE(childAs<CqvpProjectId>(*root, 1), nullptr);
  ASSERT_NE(root->ProjectMetaData, nullptr);
  EXPECT_EQ(root->ProjectMetaData->MajorVersion, 2);
  EXPECT_EQ(root->ProjectMetaData->PatchVersion, 3);
  // Integers are read from their leading digits and the rest is ignored, so "1x" gives 1. A text
  // with no leading digits, such as the "true" values further down, gives 0.
  EXPECT_EQ(root->ProjectMetaData->OldestCompatibleReaderMinorVersion, 1);  // "1x"
  EXPECT_EQ(root->ProjectMetaData->UlvaneCustomerKey, L"");
  ASSERT_EQ(root->ProjectMetaData->SaveInformation.size(), 2u);
  EXPECT_EQ(root->ProjectMetaData->SaveInformation[0]->Application, L"Orvane Desktop");
  // Attribute values are held unescaped in memory. The ampersand has to become an entity again on
  // writing, which the comparison with the expected file covers.
  EXPECT_EQ(root->ProjectMetaData->SaveInformation[0]->UserId, L"u&1");
  EXPECT_EQ(root->ProjectMetaData->SaveInformation[1]->Count, 12);
  ASSERT_NE(root->Project, nullptr);
  EXPECT_EQ(root->Project->cache, L"C:\\cache");
  EXPECT_EQ(root->Project->ver, L"1.0.0");

  // Voxel-tree state.
  ASSERT_NE(root->Nodes, nullptr);
  // VoxelTreeRunTime is a list, so repeated elements are all kept in document order, while the
  // children of one scan have single slots that the first of each name fills.
  ASSERT_EQ(root->Nodes->VoxelTreeRunTime.size(), 2u);
  const CqvpVoxelTreeRunTime& scan = *root->Nodes->VoxelTreeRunTime[0];
  EXPECT_EQ(scan.Id, L"{scan-1}");
  ASSERT_NE(scan.Translation, nullptr);
  EXPECT_EQ(scan.Translation->x, 1.5);
  EXPECT_EQ(scan.Translation, childAs<CqvpVoxelTreeTranslation>(scan, 0));
  EXPECT_NE(childAs<CqvpVoxelTreeTranslation>(scan, 1), nullptr);  // second one: typed, generic only
  ASSERT_NE(scan.Rotation, nullptr);
  EXPECT_EQ(scan.Rotation->z, 0.25);
  ASSERT_NE(scan.Color, nullptr);
  EXPECT_EQ(scan.Color->G, 0.5);
  ASSERT_NE(scan.Visible, nullptr);
  EXPECT_EQ(scan.Visible->Value, 0);
  ASSERT_NE(scan.NodeName, nullptr);
  EXPECT_EQ(scan.NodeName->Value, L"Scan \"1\"");
  ASSERT_NE(scan.Path, nullptr);
  EXPECT_EQ(scan.Path->Value, L"C:\\scans\\a.qvs");
  ASSERT_NE(scan.Registered, nullptr);
  EXPECT_EQ(scan.Registered->Value, 0);  // "true" is no number
  ASSERT_NE(scan.HasRGB, nullptr);
  // Flags such as HasRGB are plain integers, not booleans: 7 stays 7 and is not reduced to 1, so
  // writing it back does not change the file.
  EXPECT_EQ(scan.HasRGB->Value, 7);
  ASSERT_NE(scan.NumPoints, nullptr);
  // The point count is kept as text. Converting it to a number would lose the three leading zeros
  // and the trailing "x", and the document would no longer be written back as it was read.
  EXPECT_EQ(scan.NumPoints->Value, L"000123456789012345678x");
  ASSERT_NE(scan.LidarClassification, nullptr);
  // The trailing space is part of the value and must survive; trimming it on reading would change
  // the written file.
  EXPECT_EQ(scan.LidarClassification->Value, L"2 5 7 ");
  ASSERT_NE(scan.DeletedClassification, nullptr);
  EXPECT_EQ(scan.Group->Value, L"");

  // Colour ramp: the numbered families fill the slot of their index.
  CqvpActiveColorRamp* ramp = root->ActiveColorRamp;
  ASSERT_NE(ramp, nullptr);
  ASSERT_NE(ramp->Interpolation, nullptr);
  EXPECT_EQ(ramp->Interpolation->Value, 2);
  ASSERT_NE(ramp->Name, nullptr);
  EXPECT_EQ(ramp->Name->Value, L"");
  // Slot names are "color_0" followed by the index without padding. Index 3 is color_03, index 10
  // is color_010 and index 49 is color_049, so color_01 and color_010 are different slots and an
  // empty color_01 is no sign that color_010 was misread.
  ASSERT_NE(ramp->Colors, nullptr);
  const CqvpColors& colors = *ramp->Colors;
  ASSERT_NE(colors.color_00, nullptr);
  EXPECT_EQ(colors.color_00->r, 255);
  EXPECT_EQ(colors.color_00->solid, 0);  // "true"
  ASSERT_NE(colors.color_03, nullptr);
  EXPECT_EQ(colors.color_03->r, 7);  // the first of two
  EXPECT_EQ(colors.color_03->solid, 2);
  EXPECT_EQ(colors.color_03->t, 0.5);
  ASSERT_NE(colors.color_010, nullptr);
  EXPECT_EQ(colors.color_010->t, 1.0);
  EXPECT_NE(colors.color_049, nullptr);
  EXPECT_EQ(colors.color_01, nullptr);
  EXPECT_EQ(colors.color_07, nullptr);  // "color_7" and "color_007" are not its names
  // The count includes children that hold no slot: the second color_03 and the elements whose
  // names did not match. Nothing is dropped on reading.
  ASSERT_EQ(colors.getChildCount(), 8);
  for (int i : {5, 6, 7}) {
    const CxmlElement& child = *colors.getChild(i);
    // Applied to a reference to a polymorphic object, typeid gives the dynamic type. The test
    // needs this exact comparison, because a cast to CxmlElement would also succeed for every
    // derived element class.
    EXPECT_EQ(typeid(child), typeid(CxmlElement)) << i;
  }
  ASSERT_NE(ramp->Labels, nullptr);
  ASSERT_NE(ramp->Labels->label_049, nullptr);
  // The comparison is exact, not approximate: the text must be converted to the same double as the
  // literal in this line.
  EXPECT_EQ(ramp->Labels->label_049->Value, -4.25e-7);
  // The element name alone decides the class, while the parent decides whether there is a slot for
  // it. A color_03 below Labels therefore gets its class but is reachable only through the child
  // list.
  EXPECT_NE(childAs<CqvpColor_03>(*ramp->Labels, 1), nullptr);  // typed, but no slot of "Labels"
  ASSERT_NE(ramp->ElevationUpdateMode, nullptr);
  ASSERT_NE(ramp->IsFixedStyle, nullptr);
  EXPECT_EQ(ramp->IsFixedStyle->Value, 1);

  // Display settings.
  ASSERT_NE(root->VeercamCamera, nullptr);
  ASSERT_NE(root->VeercamCamera->ProjectionType, nullptr);
  EXPECT_EQ(root->VeercamCamera->ProjectionType->Value, 0);
  // The two camera classes differ in their slots. leftFOV has one in the home camera, checked
  // below, but in this camera it is only a typed entry in the child list.
  EXPECT_NE(childAs<CqvpLeftFOV>(*root->VeercamCamera, 1), nullptr);
  ASSERT_NE(root->VeercamHomeCamera, nullptr);
  ASSERT_NE(root->VeercamHomeCamera->leftFOV, nullptr);
  EXPECT_EQ(root->VeercamHomeCamera->leftFOV->Value, 30.0);
  ASSERT_NE(root->VeercamHomeCamera->orthoWidth, nullptr);
  EXPECT_EQ(root->VeercamHomeCamera->orthoWidth->Value, 1024.0);
  ASSERT_NE(root->GeoReference, nullptr);
  // A GeoReference is created and linked even when it holds no Origin, so code that uses the slot
  // has to check Origin separately from its parent.
  EXPECT_EQ(root->GeoReference->Origin, nullptr);
  ASSERT_NE(root->GridOrigin, nullptr);
  ASSERT_NE(root->GridOrigin->Origin, nullptr);
  // The value needs double precision throughout, since 1e300 lies far outside the range of a float
  // and would turn into infinity.
  EXPECT_EQ(root->GridOrigin->Origin->X, 1e300);
  ASSERT_NE(root->CoordLabel, nullptr);
  ASSERT_NE(root->CoordLabel->Label, nullptr);
  EXPECT_EQ(root->CoordLabel->Label->Y, L"North <N>");
  ASSERT_NE(root->UnitType, nullptr);
  EXPECT_EQ(root->UnitType->Value, 1);
  // IsSurveyMode is another integer flag that keeps a value other than 0 and 1.
  EXPECT_EQ(root->UnitType->IsSurveyMode, 2);
  ASSERT_NE(root->UnitPrecision, nullptr);
  EXPECT_EQ(root->UnitPrecision->Value, 3);
  ASSERT_NE(root->GlobalTransformation, nullptr);
  EXPECT_EQ(root->GlobalTransformation->m11, 1.0);
  EXPECT_EQ(root->GlobalTransformation->m22, 0.0);
  ASSERT_NE(root->ShowAnnotations, nullptr);
  EXPECT_EQ(root->ShowAnnotations->ShowNotes, 0);
  EXPECT_EQ(root->ShowAnnotations->ShowTags, 1);
  ASSERT_NE(root->BackgroundColor, nullptr);
  ASSERT_NE(root->BackgroundColor->SimpleGradient, nullptr);
  // The number of colour stops in the list is not limited to two, although readBackgroundGradient,
  // tested at the end, takes its colours from the first two.
  EXPECT_EQ(root->BackgroundColor->SimpleGradient->ColorRGBA.size(), 3u);
  ASSERT_NE(root->ActiveViewport, nullptr);
  CqvpTyArcBallCamera* arcBall = root->ActiveViewport->tyArcBallCamera;
  ASSERT_NE(arcBall, nullptr);
  ASSERT_NE(arcBall->Orientation, nullptr);
  EXPECT_EQ(arcBall->Orientation->w, 1.0);
  ASSERT_NE(arcBall->UpAxis, nullptr);
  EXPECT_EQ(arcBall->UpAxis->Value, 2);

  // Written back exactly; the writer's output is valid XML and stable.
  const std::string written = writeDocument(*document);
  // Compares the whole text at once, so attribute order, indentation, number format, escaping and
  // omitted elements are all fixed by the expected file. A deliberate change to the writer needs
  // that file updated too.
  EXPECT_EQ(written, expected);
  qvtest::ScratchDir scratch;
  {
    // The inner scope closes the stream, which flushes it, before xmllint opens the file. Without
    // the scope the tool could read a truncated document.
    std::ofstream out(scratch / "written.xml", std::ios::binary);
    out << written;
  }
  // The external check runs only where the tool is installed; elsewhere it is skipped without
  // failing, and the comparison above still holds.
  if (qvtest::haveCommand("xmllint")) {
    // The single quotes keep a scratch path with spaces together as one argument, and --noout
    // stops the tool from printing the document, so its output holds just the messages shown on
    // failure.
    auto lint = qvtest::runCommand("xmllint --noout '" + (scratch / "written.xml").string() + "'");
    EXPECT_EQ(lint.status, 0) << lint.output;
  }
  // Defaults and omissions settle after one pass: output that is read and written again must not
  // change any further.
  EXPECT_EQ(writeDocument(*readDocument(written)), written);
}

// Optional parts stay null when they are absent and are not invented on writing, so no
// ProjectMetaData appears. Project is different: read without attributes, it is still written with
// its four default ones. The given Version 0.9 is kept and not raised to the default of 1.0.
TEST(SchemaProjectModel, RootWithoutMetadataAndFreshProject) {
  auto document = readDocument(doc("<Korveth Version=\"0.9\"><Project/></Korveth>"));
  ASSERT_NE(document->typedRoot, nullptr);
  EXPECT_EQ(document->typedRoot->ProjectMetaData, nullptr);
  EXPECT_EQ(document->typedRoot->Version, L"0.9");
  EXPECT_EQ(writeDocument(*document), kDeclaration +
                                          "<Korveth Version=\"0.9\">\n"
                                          "\t<Project ver=\"1.0.0\" app=\"Korveth Orvane\" path=\"\" cache=\"\"/>\n"
                                          "</Korveth>\n");
}

// Builds a tree without the parser and checks that the result is written by the same rules as a
// document that was read. Elements come out in the order in which they were added to their parent.
TEST(SchemaProjectModel, BuildersLinkFirstOrAppendAndAlwaysAddTheChild) {
  CqvpDocument document;
  auto* root = new CqvpKorveth();
  ASSERT_TRUE(document.setRoot(root));
  // For parsed input readDocument delivers both root pointers. A document built by hand gets the
  // typed one assigned explicitly, to the same object as the general root.
  document.typedRoot = root;

  CqvpProjectId* first = root->addProjectId();
  CqvpProjectId* second = root->addProjectId();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(root->ProjectId, first);
  // Only the first ProjectId gets a value. One with an empty UUID is left out on writing, so the
  // second is missing from the expected text although it was added to the root.
  first->UUID = L"{A}";
  // The slots without builders are filled by the save path itself.
  auto* metadata = new CqvpProjectMetaData();
  ASSERT_TRUE(root->addChild(metadata));
  // Joining the child list and filling the typed slot are separate steps when no builder does
  // both. The child list gives the element its place in the file, the slot makes it reachable by
  // name.
  root->ProjectMetaData = metadata;
  CqvpSaveInformation* save1 = metadata->addSaveInformation();
  CqvpSaveInformation* save2 = metadata->addSaveInformation();
  ASSERT_EQ(metadata->SaveInformation.size(), 2u);
  EXPECT_EQ(metadata->SaveInformation[0], save1);
  EXPECT_EQ(metadata->SaveInformation[1], save2);
  // Count is signed and written as it stands, so -1 must appear in the second entry while the
  // untouched first entry shows its default of 0.
  save2->Count = -1;

  // The class is named after voxel-tree nodes, but the element it writes is called "Nodes", as the
  // expected text shows.
  CqvpVoxelTreeNodes* nodes = root->addVoxelTreeNodes();
  ASSERT_NE(nodes, nullptr);
  auto* scan = new CqvpVoxelTreeRunTime();
  ASSERT_TRUE(nodes->addChild(scan));
  // A list slot is filled by appending, so later scans do not replace earlier ones; the child list
  // still needs its own call.
  ASSERT_TRUE(nodes->VoxelTreeRunTime.append(scan));
  auto* scale = new CqvpVoxelTreeScale();
  // Scale and Group are added as children without filling the scan's slots. Both are written all
  // the same, with their default values, because a scan writes what is in its child list.
  ASSERT_TRUE(scan->addChild(scale));
  auto* group = new CqvpGroup();
  ASSERT_TRUE(scan->addChild(group));

  CqvpVeercamHomeCamera* home = nullptr;
  {
    home = new CqvpVeercamHomeCamera();
    ASSERT_TRUE(root->addChild(home));
    root->VeercamHomeCamera = home;
  }
  CqvpLeftFOV* fov = home->addLeftFOV();
  ASSERT_NE(fov, nullptr);
  // This builder does both steps, linking the slot and adding the child. The linked leftFOV is
  // what keeps the home camera in the output, since an empty one is left out.
  EXPECT_EQ(home->leftFOV, fov);
  fov->Value = 0.5;
  CqvpGeoReference* geo = root->addGeoReference();  // no Origin: left out
  ASSERT_NE(geo, nullptr);
  CqvpGridOrigin* grid = root->addGridOrigin();
  // An Origin with nothing but zeros is enough to keep the GridOrigin. What counts is that the
  // child is there, not that its values differ from the defaults.
  ASSERT_NE(grid->addOrigin(), nullptr);
  CqvpSimpleGradient* gradient = nullptr;
  {
    CqvpBackgroundColor* background = root->addBackgroundColor();
    gradient = new CqvpSimpleGradient();
    ASSERT_TRUE(background->addChild(gradient));
    background->SimpleGradient = gradient;
  }
  // A fresh colour stop has all four components at 0, alpha included, so it is fully written but
  // describes no opaque colour.
  ASSERT_NE(gradient->addColorRGBA(), nullptr);

  EXPECT_EQ(
      writeDocument(document),
      kDeclaration +
          "<Korveth Version=\"1.0\">\n"
          "\t<ProjectId UUID=\"{A}\"/>\n"
          "\t<ProjectMetaData MajorVersion=\"1\" MinorVersion=\"0\" PatchVersion=\"0\" "
          "OldestCompatibleReaderMajorVersion=\"1\" OldestCompatibleReaderMinorVersion=\"0\" "
          "OldestCompatibleReaderPatchVersion=\"0\">\n"
          "\t\t<SaveInformation Application=\"\" ApplicationVersion=\"\" Timestamp=\"\" UserId=\"\" Count=\"0\"/>\n"
          "\t\t<SaveInformation Application=\"\" ApplicationVersion=\"\" Timestamp=\"\" UserId=\"\" Count=\"-1\"/>\n"
          "\t</ProjectMetaData>\n"
          "\t<Nodes>\n"
          "\t\t<VoxelTreeRunTime Id=\"\">\n"
          "\t\t\t<Scale x=\"0\" y=\"0\" z=\"0\"/>\n"
          "\t\t\t<Group Value=\"\"/>\n"
          "\t\t</VoxelTreeRunTime>\n"
          "\t</Nodes>\n"
          "\t<VeercamHomeCamera>\n"
          "\t\t<leftFOV Value=\"0.5\"/>\n"
          "\t</VeercamHomeCamera>\n"
          "\t<GridOrigin>\n"
          "\t\t<Origin X=\"0\" Y=\"0\" Z=\"0\"/>\n"
          "\t</GridOrigin>\n"
          "\t<BackgroundColor>\n"
          "\t\t<SimpleGradient>\n"
          "\t\t\t<ColorRGBA r=\"0\" g=\"0\" b=\"0\" a=\"0\"/>\n"
          "\t\t</SimpleGradient>\n"
          "\t</BackgroundColor>\n"
          "</Korveth>\n");
}

// Separates the two decisions made while reading. The name picks the class wherever the element
// occurs, and the parent's own set of slots decides whether it is linked. The missing Version also
// shows the default, since the root is written with "1.0".
TEST(SchemaProjectModel, ElementsUnderUnexpectedParentsAreTypedButGenericThere) {
  auto document = readDocument(doc("<Korveth><Project><Translation x=\"1\"/></Project>"
                                   "<VeercamCamera><leftFOV Value=\"30\"/><orthoHeight/></VeercamCamera>"
                                   "<Colors><label_00 Value=\"2\"/></Colors>"
                                   "<Nodes><Scale z=\"5\"/></Nodes></Korveth>"));
  CqvpKorveth* root = document->typedRoot;
  ASSERT_NE(root, nullptr);
  ASSERT_NE(root->Project, nullptr);
  // Project has no use for a Translation, yet it is created with its own class, and so its missing
  // y and z are written as 0.
  EXPECT_NE(childAs<CqvpVoxelTreeTranslation>(*root->Project, 0), nullptr);
  ASSERT_NE(root->VeercamCamera, nullptr);
  EXPECT_NE(childAs<CqvpLeftFOV>(*root->VeercamCamera, 0), nullptr);
  EXPECT_EQ(root->VeercamCamera->ProjectionType, nullptr);
  // A "Colors" outside a ramp is typed, but it is not the ramp's.
  EXPECT_EQ(root->ActiveColorRamp, nullptr);
  // Index 2 counts the direct children of the root: Project is 0, VeercamCamera is 1 and Colors is
  // 2.
  auto* colors = childAs<CqvpColors>(*root, 2);
  ASSERT_NE(colors, nullptr);
  EXPECT_NE(childAs<CqvpLabel_00>(*colors, 0), nullptr);
  // The camera has no typed child, so it is left out with its generic ones;
  // the other elements are written back in place with their typed attributes.
  EXPECT_EQ(writeDocument(*document), kDeclaration +
                                          "<Korveth Version=\"1.0\">\n"
                                          "\t<Project ver=\"1.0.0\" app=\"Korveth Orvane\" path=\"\" cache=\"\">\n"
                                          "\t\t<Translation x=\"1\" y=\"0\" z=\"0\"/>\n"
                                          "\t</Project>\n"
                                          "\t<Colors>\n"
                                          "\t\t<label_00 Value=\"2\"/>\n"
                                          "\t</Colors>\n"
                                          "\t<Nodes>\n"
                                          "\t\t<Scale x=\"0\" y=\"0\" z=\"5\"/>\n"
                                          "\t</Nodes>\n"
                                          "</Korveth>\n");
}

// Omission is decided on writing, not on reading. It can also move upwards: an arc-ball camera
// holding just an Eye is left out, which leaves its ActiveViewport with nothing to write, so that
// disappears as well. A Visible or a Center in the camera keeps both.
TEST(SchemaProjectModel, OmissionRulesOfTheDisplayWrappers) {
  // Each element as written; empty when left out.
  const schematest::RewriteCase cases[] = {
      {"<VeercamHomeCamera/>", ""},
      {"<VeercamHomeCamera><leftFOV Value=\"30\"/></VeercamHomeCamera>",
       "<VeercamHomeCamera>\n\t<leftFOV Value=\"30\"/>\n</VeercamHomeCamera>\n"},
      {"<VeercamHomeCamera><Eye X=\"1\"/></VeercamHomeCamera>",
       "<VeercamHomeCamera>\n\t<Eye X=\"1\" Y=\"0\" Z=\"0\"/>\n</VeercamHomeCamera>\n"},
      {"<VeercamCamera><leftFOV Value=\"30\"/><Unknown/></VeercamCamera>", ""},
      {"<VeercamCamera><Up/></VeercamCamera>", "<VeercamCamera>\n\t<Up X=\"0\" Y=\"0\" Z=\"0\"/>\n</VeercamCamera>\n"},
      {"<GeoReference><Unknown/></GeoReference>", ""},
      {"<LastActiveGeoReference><Origin/></LastActiveGeoReference>",
       "<LastActiveGeoReference>\n\t<Origin X=\"0\" Y=\"0\" Z=\"0\"/>\n</LastActiveGeoReference>\n"},
      {"<CoordLabel/>", ""},
      {"<CoordLabel><Label/></CoordLabel>", "<CoordLabel>\n\t<Label X=\"\" Y=\"\" Z=\"\"/>\n</CoordLabel>\n"},
      {"<BackgroundColor/>", ""},
      {"<BackgroundColor><SimpleGradient/></BackgroundColor>",
       "<BackgroundColor>\n\t<SimpleGradient/>\n</BackgroundColor>\n"},
      {"<ActiveViewport><tyArcBallCamera/></ActiveViewport>", ""},
      {"<ActiveViewport><tyArcBallCamera><Eye/></tyArcBallCamera></ActiveViewport>", ""},
      {"<ActiveViewport><tyArcBallCamera><Visible/></tyArcBallCamera></ActiveViewport>",
       "<ActiveViewport>\n\t<tyArcBallCamera>\n\t\t<Visible Value=\"1\"/>\n\t</tyArcBallCamera>\n</ActiveViewport>\n"},
      {"<ActiveViewport><tyArcBallCamera><Center/></tyArcBallCamera></ActiveViewport>",
       "<ActiveViewport>\n\t<tyArcBallCamera>\n\t\t<Center X=\"0\" Y=\"0\" Z=\"0\"/>\n\t</tyArcBallCamera>\n</ActiveViewport>\n"},
      {"<GlobalTransformation m11=\"1\"/>",
       "<GlobalTransformation m11=\"1\" m21=\"0\" m31=\"0\" m41=\"0\" m12=\"0\" m22=\"0\" m32=\"0\" m42=\"0\" "
       "m13=\"0\" m23=\"0\" m33=\"0\" m43=\"0\" m14=\"0\" m24=\"0\" m34=\"0\" m44=\"0\"/>\n"},
      {"<UnitType IsSurveyMode=\"2\"/>", "<UnitType Value=\"1\" IsSurveyMode=\"2\"/>\n"},
      {"<ProjectId UUID=\"\" extra=\"host\"/>", ""},
  };
  for (const schematest::RewriteCase& c : cases) {
    // Each row gets a fresh document, so no state passes from one to the next. The first operand
    // is made a std::string because two character pointers cannot be added.
    auto document = readDocument(doc(std::string("<Korveth>") + c.input + "</Korveth>"));
    ASSERT_NE(document->typedRoot, nullptr);
    // The element must exist after reading even where the expected text is empty. Otherwise a
    // parser that dropped it would look the same as a writer that left it out.
    ASSERT_EQ(document->typedRoot->getChildCount(), 1) << c.input;
    EXPECT_EQ(writeElement(*document->typedRoot->getChild(0)), c.expected) << c.input;
  }
}

// The same element name is linked to a different slot under each parent. The values 1, 2 and 3
// tell the Color elements apart, so a mix-up between parents shows as a wrong number and not just
// as a null slot.
TEST(SchemaProjectModel, ParentsWithSeveralTypedChildrenOfOneName) {
  // "Color" under the scan, a region layer and a classification; "BackgroundColor"
  // under the root and under a view state; "ProjectionType" under both cameras.
  auto document = readDocument(doc(
      "<Korveth>"
      "<Nodes><VoxelTreeRunTime><Color R=\"1\"/></VoxelTreeRunTime></Nodes>"
      "<PointCloudSegmentList><RegionManager><RegionArray><Layer><Color R=\"2\"/></Layer></RegionArray></RegionManager>"
      "<ClassificationManager><Classification><Color R=\"3\"/></Classification></ClassificationManager>"
      "</PointCloudSegmentList>"
      "<ViewStates><ViewState><BackgroundColor><SimpleGradient/></BackgroundColor></ViewState></ViewStates>"
      "<VeercamCamera><ProjectionType Value=\"2\"/></VeercamCamera>"
      "<VeercamHomeCamera><ProjectionType Value=\"3\"/></VeercamHomeCamera>"
      "</Korveth>"));
  CqvpKorveth* root = document->typedRoot;
  ASSERT_NE(root, nullptr);
  ASSERT_NE(root->Nodes, nullptr);
  ASSERT_EQ(root->Nodes->VoxelTreeRunTime.size(), 1u);
  ASSERT_NE(root->Nodes->VoxelTreeRunTime[0]->Color, nullptr);
  EXPECT_EQ(root->Nodes->VoxelTreeRunTime[0]->Color->R, 1.0);
  ASSERT_NE(root->PointCloudSegmentList, nullptr);
  CqvpRegionManager* regions = root->PointCloudSegmentList->RegionManager;
  ASSERT_NE(regions, nullptr);
  ASSERT_NE(regions->RegionArray, nullptr);
  ASSERT_EQ(regions->RegionArray->Layer.size(), 1u);
  ASSERT_NE(regions->RegionArray->Layer[0]->Color, nullptr);
  EXPECT_EQ(regions->RegionArray->Layer[0]->Color->R, 2.0);
  CqvpClassificationManager* classes = root->PointCloudSegmentList->ClassificationManager;
  ASSERT_NE(classes, nullptr);
  ASSERT_EQ(classes->Classification.size(), 1u);
  ASSERT_NE(classes->Classification[0]->Color, nullptr);
  EXPECT_EQ(classes->Classification[0]->Color->R, 3.0);
  // The only BackgroundColor lies inside a view state, so the root's own slot has to stay empty:
  // an element is linked to its direct parent and not to an ancestor with a slot of that name.
  EXPECT_EQ(root->BackgroundColor, nullptr);
  ASSERT_NE(root->ViewStates, nullptr);
  ASSERT_EQ(root->ViewStates->ViewState.size(), 1u);
  EXPECT_NE(root->ViewStates->ViewState[0]->BackgroundColor, nullptr);
  ASSERT_NE(root->VeercamCamera, nullptr);
  ASSERT_NE(root->VeercamCamera->ProjectionType, nullptr);
  // The cameras are given 2 and 3, so this check and the last one would fail if both elements
  // ended up in the same camera.
  EXPECT_EQ(root->VeercamCamera->ProjectionType->Value, 2);
  ASSERT_NE(root->VeercamHomeCamera, nullptr);
  ASSERT_NE(root->VeercamHomeCamera->ProjectionType, nullptr);
  EXPECT_EQ(root->VeercamHomeCamera->ProjectionType->Value, 3);
}

TEST(SchemaProjectModel, ReadBackgroundGradient) {
  struct Case {
    const char* background;  // inside <Korveth>; null for a null element
    QvCode expected;
    // Two colours of four components each, in the order r, g, b, a: entries 0 to 3 come from the
    // first stop and 4 to 7 from the second. Rows that expect a failure leave this at zero and it
    // is not compared.
    float colours[8];
  };
  using Korveth::Nexmora::Foundation::QV_FAILURE;
  using Korveth::Nexmora::Foundation::QV_SUCCESS;
  // A marker that none of the rows expects as a colour. Finding it afterwards proves that an entry
  // was not written.
  constexpr float kUntouched = -7.0f;
  // One stop is too few and fails, while a third is ignored, so its r of 9 appears nowhere.
  // Components that are absent count as 0. The doubles 1e300 and -1e300 do not fit a float and are
  // expected as plus and minus infinity, with success still returned.
  const Case cases[] = {
      {nullptr, QV_FAILURE, {}},
      {"<BackgroundColor/>", QV_FAILURE, {}},
      {"<BackgroundColor><Unknown/></BackgroundColor>", QV_FAILURE, {}},
      {"<BackgroundColor><SimpleGradient><ColorRGBA r=\"1\"/></SimpleGradient></BackgroundColor>", QV_FAILURE, {}},
      {"<BackgroundColor><SimpleGradient><ColorRGBA r=\"0.1\" g=\"0.2\" b=\"0.3\" a=\"1\"/>"
       "<ColorRGBA r=\"1\" g=\"0.5\" b=\"0.25\" a=\"0\"/><ColorRGBA r=\"9\"/></SimpleGradient></BackgroundColor>",
       QV_SUCCESS,
       {0.1f, 0.2f, 0.3f, 1.0f, 1.0f, 0.5f, 0.25f, 0.0f}},
      {"<BackgroundColor><SimpleGradient><ColorRGBA r=\"1e300\" g=\"-1e300\"/><ColorRGBA/></SimpleGradient>"
       "</BackgroundColor>",
       QV_SUCCESS,
       {HUGE_VALF, -HUGE_VALF, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Declared outside the branch because element points into this document, which has to live
    // until the gradient has been read. In the null row both stay null.
    std::unique_ptr<CqvpDocument> document;
    const CqvpBackgroundColor* element = nullptr;
    if (c.background != nullptr) {
      document = readDocument(doc(std::string("<Korveth>") + c.background + "</Korveth>"));
      ASSERT_NE(document->typedRoot, nullptr);
      element = document->typedRoot->BackgroundColor;
      ASSERT_NE(element, nullptr) << c.background;
    }
    float colours[8];
    std::fill(std::begin(colours), std::end(colours), kUntouched);
    EXPECT_EQ(readBackgroundGradient(element, colours), c.expected) << (c.background ? c.background : "null");
    // On failure all eight entries must still hold the marker, so callers can set their defaults
    // first and ignore a failed read. The comparison is exact; 0.1 narrowed from double gives the
    // same float as 0.1f, and infinities of equal sign compare equal.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(colours[i], c.expected == QV_SUCCESS ? c.colours[i] : kUntouched) << i;
  }
}
