// Shots, groups, transforms, maps, virtual scans and publish records: write
// conditions, omission, slot linking and builders.
#include <gtest/gtest.h>

#include "tests/document/SchemaShotsSupport.h"

namespace {

using namespace schematest;

// Checks how shots, groups, transforms, maps, virtual scans and publish records are written,
// mostly through tables of small fragments. This single parameterised body serves every table
// instantiated on the fixture: it reads the row's fragment, writes that element alone and compares
// the text, naming the row on failure. The tests after the tables cover what one fragment can't
// show: a default element vanishing over two reads, the parent deciding which slot or list an
// element enters, and a tree built in code instead of parsed.
TEST_P(TableRewrite, WritesAsTheTableSays) {
  const RewriteCase& c = GetParam();
  EXPECT_EQ(rewrite(c), c.expected) << c.what;
}

// Rows of three strings leave underRoot false, so each fragment stands under "Project". The two
// flags default to true and are written only when false: "-3" is a non-zero number, reads true and
// is dropped, while the word "true" isn't a number, reads false and comes out as "0". The type and
// scale texts are matched exactly, including case and spaces. Any other text reads as 1, the value
// that is omitted, so "unstructured" disappears on writing just as "STRUCTURED" does.
const RewriteCase kShotCases[] = {
    {"id, path and relativePath are always written", "<ShotInfo/>",
     "<ShotInfo id=\"\" path=\"\" relativePath=\"\"/>\n"},
    {"HasRGB 0 is written", "<ShotInfo HasRGB=\"0\"/>",
     "<ShotInfo id=\"\" HasRGB=\"0\" path=\"\" relativePath=\"\"/>\n"},
    {"HasRGB 1 and any non-zero integer are not", "<ShotInfo HasRGB=\"1\" HasIntensity=\"-3\"/>",
     "<ShotInfo id=\"\" path=\"\" relativePath=\"\"/>\n"},
    {"HasIntensity 0 and text that is no number read false", "<ShotInfo HasIntensity=\"0\" HasRGB=\"true\"/>",
     "<ShotInfo id=\"\" HasRGB=\"0\" HasIntensity=\"0\" path=\"\" relativePath=\"\"/>\n"},
    {"UNSTRUCTURED and FREE are written", "<ShotInfo scaleAdjustment=\"FREE\" type=\"UNSTRUCTURED\"/>",
     "<ShotInfo id=\"\" path=\"\" relativePath=\"\" type=\"UNSTRUCTURED\" scaleAdjustment=\"FREE\"/>\n"},
    {"STRUCTURED and LOCKED are not", "<ShotInfo type=\"STRUCTURED\" scaleAdjustment=\"LOCKED\"/>",
     "<ShotInfo id=\"\" path=\"\" relativePath=\"\"/>\n"},
    {"another letter case reads as 1", "<ShotInfo type=\"unstructured\" scaleAdjustment=\"Free\"/>",
     "<ShotInfo id=\"\" path=\"\" relativePath=\"\"/>\n"},
    {"a trailing space or an empty text reads as 1", "<ShotInfo type=\"UNSTRUCTURED \" scaleAdjustment=\"\"/>",
     "<ShotInfo id=\"\" path=\"\" relativePath=\"\"/>\n"},
    {"texts in table order, unknown after",
     "<ShotInfo zz=\"1\" hash=\"h\" headerNubraGUIDver=\"6\" headerNubraGUID=\"5\" thumbnailNubraGUIDver=\"4\" "
     "thumbnailNubraGUID=\"3\" shotNubraGUIDver=\"2\" shotNubraGUID=\"1\" relativeRawScanPath=\"rr\" "
     "rawScanPath=\"r\" relativePath=\"b\" path=\"a\" PCPid=\"p\" id=\"i\" name=\"n\"/>",
     "<ShotInfo name=\"n\" id=\"i\" PCPid=\"p\" path=\"a\" relativePath=\"b\" rawScanPath=\"r\" "
     "relativeRawScanPath=\"rr\" shotNubraGUID=\"1\" shotNubraGUIDver=\"2\" thumbnailNubraGUID=\"3\" "
     "thumbnailNubraGUIDver=\"4\" headerNubraGUID=\"5\" headerNubraGUIDver=\"6\" hash=\"h\" zz=\"1\"/>\n"},
    {"a second tform is kept and written in place",
     "<ShotInfo id=\"s\"><tform><T x=\"1\"/></tform><tform><T y=\"2\"/></tform></ShotInfo>",
     "<ShotInfo id=\"s\" path=\"\" relativePath=\"\">\n\t<tform>\n\t\t<T x=\"1\"/>\n\t</tform>\n"
     "\t<tform>\n\t\t<T y=\"2\"/>\n\t</tform>\n</ShotInfo>\n"},
};
// The prefix becomes part of the test names and has to differ between instantiations of this
// fixture. Rows appear there by index, so inserting one renumbers those after it.
INSTANTIATE_TEST_SUITE_P(ShotInfo, TableRewrite, ::testing::ValuesIn(kShotCases));

// Each part has its own default: 0 for T, the identity for R and 1 for S. The comparison is exact,
// so 0.999999999999999 is kept, while "-0" equals 0 and is dropped. Two different rules lead to
// 4294967295 for t: 99999999999 is too large and is clamped, and -1 wraps to its 32-bit pattern. A
// tform whose only child is omitted still gets separate start and end tags; one without children
// closes itself.
const RewriteCase kTransformCases[] = {
    {"an identity grid transform is not written",
     "<GridTransform><tform><T x=\"0\" y=\"-0\" z=\"0\"/><R xx=\"1\" yy=\"1\" zz=\"1\"/><S x=\"1\"/></tform></GridTransform>",
     ""},
    {"a grid transform without tform is not written", "<GridTransform/>", ""},
    {"a translated grid transform is", "<GridTransform><tform><T z=\"2.5\"/></tform></GridTransform>",
     "<GridTransform>\n\t<tform>\n\t\t<T z=\"2.5\"/>\n\t</tform>\n</GridTransform>\n"},
    {"R writes only what differs from the identity, S what differs from 1",
     "<GridTransform><tform><R zz=\"-1\"/><S x=\"2\" y=\"1\" z=\"1\"/></tform></GridTransform>",
     "<GridTransform>\n\t<tform>\n\t\t<R zz=\"-1\"/>\n\t\t<S x=\"2\"/>\n\t</tform>\n</GridTransform>\n"},
    {"R keeps the identity's diagonal default exactly",
     "<GridTransform><tform><R xx=\"0.999999999999999\"/></tform></GridTransform>",
     "<GridTransform>\n\t<tform>\n\t\t<R xx=\"0.999999999999999\"/>\n\t</tform>\n</GridTransform>\n"},
    {"a non-zero t keeps an otherwise empty tform, written with its omitted child counted",
     "<GridTransform><tform t=\"5\"><T/></tform></GridTransform>",
     "<GridTransform>\n\t<tform t=\"5\">\n\t</tform>\n</GridTransform>\n"},
    {"t saturates at the largest unsigned", "<GridTransform><tform t=\"99999999999\"/></GridTransform>",
     "<GridTransform>\n\t<tform t=\"4294967295\"/>\n</GridTransform>\n"},
    {"t keeps the 32 bits of a negative number", "<GridTransform><tform t=\"-1\"/></GridTransform>",
     "<GridTransform>\n\t<tform t=\"4294967295\"/>\n</GridTransform>\n"},
    {"doubles are written with 15 significant digits",
     "<GridTransform><tform><T x=\"0.1\" y=\"0.333333333333333333\" z=\"1e-300\"/></tform></GridTransform>",
     "<GridTransform>\n\t<tform>\n\t\t<T x=\"0.1\" y=\"0.333333333333333\" z=\"1e-300\"/>\n\t</tform>\n</GridTransform>\n"},
    {"unknown attributes of T come after the known ones",
     "<GridTransform><tform><T q=\"1\" y=\"3\"/></tform></GridTransform>",
     "<GridTransform>\n\t<tform>\n\t\t<T y=\"3\" q=\"1\"/>\n\t</tform>\n</GridTransform>\n"},
};
INSTANTIATE_TEST_SUITE_P(Transforms, TableRewrite, ::testing::ValuesIn(kTransformCases));

// Identifiers are written even when empty, optional texts only when they have content. Of two
// bounds the first holds only a negative zero and is dropped, so the second is written although
// the slot belongs to the first. An omitted camera leaves its parent with separate start and end
// tags. The publish record has no omission at all: a missing success reads as 1 and is written as
// "1".
const RewriteCase kGroupMapCases[] = {
    {"an empty group name is omitted, its id always written", "<GroupInfo name=\"\"/>", "<GroupInfo id=\"\"/>\n"},
    {"name before id", "<GroupInfo id=\"g\" name=\"G\"/>", "<GroupInfo name=\"G\" id=\"g\"/>\n"},
    {"map id and name always, its identifiers only with text", "<map mapNubraGUIDver=\"2\"/>",
     "<map id=\"\" name=\"\" mapNubraGUIDver=\"2\"/>\n"},
    {"empty bounds are omitted, also negative zero",
     "<map id=\"m\" name=\"M\"><bounds minx=\"-0\"/><bounds maxx=\"4\"/></map>",
     "<map id=\"m\" name=\"M\">\n\t<bounds maxx=\"4\"/>\n</map>\n"},
    {"a virtual scan camera writes its non-zero values",
     "<VirtualScan name=\"v\"><camera cameraUpZ=\"1\" cameraEyeY=\"0\"/></VirtualScan>",
     "<VirtualScan id=\"\" name=\"v\">\n\t<camera cameraUpZ=\"1\"/>\n</VirtualScan>\n"},
    {"a camera at zero is omitted",
     "<VirtualScan id=\"a\" name=\"b\" virtualScanNubraGUIDver=\"3\"><camera/></VirtualScan>",
     "<VirtualScan id=\"a\" name=\"b\" virtualScanNubraGUIDver=\"3\">\n</VirtualScan>\n"},
    {"a publish record writes everything", "<PublishInfo cloudFolderPath=\"f\"/>",
     "<PublishInfo userId=\"\" projectFileId=\"\" parentFolderId=\"\" cloudFilePath=\"\" cloudFolderPath=\"f\" "
     "lastModifiedDate=\"\" success=\"1\"/>\n"},
};
INSTANTIATE_TEST_SUITE_P(GroupsAndMaps, TableRewrite, ::testing::ValuesIn(kGroupMapCases));

// A save turns an identity transform into a missing one. Code that uses this slot therefore has to
// treat null and identity alike.
TEST(ShotsSlots, IdentityGridTransformDisappearsAndLeavesTheSlotEmptyOnTheNextRead) {
  auto first = readDocument(inProject("<GridTransform><tform><T/><R/></tform></GridTransform><ShotInfo/>"));
  ASSERT_NE(projectOf(*first)->GridTransform, nullptr);
  const std::string written = writeDocument(*first);
  // Searching for the bare name covers start and end tags alike, so not even an empty element may
  // be left behind.
  EXPECT_EQ(written.find("GridTransform"), std::string::npos);
  auto second = readDocument(written);
  EXPECT_EQ(projectOf(*second)->GridTransform, nullptr);
}

// The same element names appear under several parents here, so that a slot or list filled from the
// wrong level changes a count or an id below.
TEST(ShotsSlots, TypedParentsDecideTheSlot) {
  auto document =
      readDocument(inProject("<GroupInfo id=\"outer\">"
                             "<map id=\"m1\"/><map id=\"m2\"/>"
                             "<GroupInfo id=\"inner\"><tform/></GroupInfo>"
                             "<LaserRegInfo/><LaserRegInfo/>"
                             "</GroupInfo>"
                             "<map id=\"top\"/>"
                             "<ShotInfo><OrientedBoundingBox/><OrientedBoundingBox/><ScanImportSettings/></ShotInfo>"
                             "<UnknownHolder><tform t=\"1\"/><GroupInfo id=\"lost\"/></UnknownHolder>"));
  const CqvpProject& project = *projectOf(*document);
  ASSERT_EQ(project.GroupInfo.size(), 1u);
  const CqvpGroupInfo& outer = *project.GroupInfo[0];
  ASSERT_NE(outer.map, nullptr);
  EXPECT_EQ(outer.map->id, L"m1");
  // Two maps, the inner group and two registration records make five: elements that found no free
  // slot stay in the child list.
  EXPECT_EQ(outer.getChildCount(), 5);
  ASSERT_EQ(outer.GroupInfo.size(), 1u);
  EXPECT_EQ(outer.GroupInfo[0]->id, L"inner");
  EXPECT_NE(outer.GroupInfo[0]->tform, nullptr);
  // Children 0 to 2 are the two maps and the inner group, so index 3 is the first of the two
  // registration records.
  EXPECT_EQ(outer.LaserRegInfo, outer.getChild(3));
  // The maps "m1" and "m2" belong to the group and must not show up in the project's list.
  ASSERT_EQ(project.map.size(), 1u);
  EXPECT_EQ(project.map[0]->id, L"top");

  ASSERT_EQ(project.ShotInfo.size(), 1u);
  const CqvpShotInfo& shot = *project.ShotInfo[0];
  EXPECT_EQ(shot.OrientedBoundingBox, shot.getChild(0));
  // The two boxes take indexes 0 and 1, so the surplus box still occupies a place before the
  // import settings.
  EXPECT_EQ(shot.ScanImportSettings, shot.getChild(2));

  // Under an unknown parent the elements are typed, but in no slot.
  const CxmlElement& holder = *project.getChild(3);
  EXPECT_NE(childAs<CqvpTransform>(holder, 0), nullptr);
  EXPECT_NE(childAs<CqvpGroupInfo>(holder, 1), nullptr);
}

// Builds the tree through the add methods, which create a child, append it and return it for
// filling. Elements come out in the order they were added, so moving a call changes the expected
// text.
TEST(ShotsBuilders, BuildAShotAndAGroupTreeInWriteOrder) {
  CqvpProject project;
  CqvpShotInfo* shot = project.addShotInfo();
  ASSERT_NE(shot, nullptr);
  EXPECT_EQ(project.ShotInfo.size(), 1u);
  shot->id = L"{s}";
  // Holds characters that matter in an XML attribute. The ampersand, the less-than sign and the
  // quotes are escaped in the output, while the greater-than sign stays as it is.
  shot->path = L"a&b<c>\"d\".qvs";
  CqvpTransform* original = shot->addTransform();
  ASSERT_NE(original, nullptr);
  original->addTranslation()->x = 3;
  original->addRotation()->xy = 0.5;
  // A single slot keeps its first child; the builder still appends the second.
  CqvpTransform* again = shot->addTransform();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(shot->tform, original);
  EXPECT_EQ(shot->getChildCount(), 2);
  again->addScaling()->z = 4;
  // No builder for the oriented box: the caller links it.
  auto* box = new CqvpOrientedBoundingBox();
  ASSERT_NE(box, nullptr);
  // The typed slot and the child list are set in two separate steps; linking by hand means doing
  // both.
  shot->OrientedBoundingBox = box;
  shot->addChild(box);
  box->addTransform()->addTranslation()->z = 1;
  // The number 2 is written as "UNSTRUCTURED"; 1 would leave the attribute out.
  shot->type = 2;
  // The attribute is still written because 7 isn't the omitted value. An empty text reads as 1, as
  // the shot table shows, so 7 wouldn't survive a save and reload.
  shot->scaleAdjustment = 7;  // outside the table: an empty text

  CqvpGroupInfo* group = project.addGroupInfo();
  group->id = L"{g}";
  // A non-zero t is enough to keep a transform that has no children.
  group->addTransform()->t = 3;
  group->addGroupInfo()->name = L"child";
  EXPECT_EQ(group->GroupInfo.size(), 1u);
  EXPECT_NE(group->tform, nullptr);

  CqvpElevationMap* map = project.addElevationMap();
  map->addBoundingBox()->maxz = 9;
  // Nothing is set on this transform, so it is missing from the expected map below.
  map->addTransform();
  CqvpVirtualScanLocations* scan = project.addVirtualScanLocations();
  scan->addCameraParameters()->cameraCenterX = -1;
  project.addPublishInfoTarget()->userId = L"u";
  CqvpToGridTransform* grid = project.addToGridTransform();
  // Tiny but not zero: with an exact comparison the value is kept, and with it the whole grid
  // transform.
  grid->addTransform()->addTranslation()->x = 1e-20;
  // The second grid transform is appended as the last child without replacing the first in the
  // slot. It stays empty and is therefore absent from the output.
  CqvpToGridTransform* secondGrid = project.addToGridTransform();
  EXPECT_EQ(secondGrid, project.getChild(project.getChildCount() - 1));
  EXPECT_EQ(project.GridTransform, grid);

  // The project's own attributes are written although the test sets none of them, even those with
  // empty text.
  EXPECT_EQ(
      writeElement(project),
      "<Project ver=\"1.0.0\" app=\"Korveth Orvane\" path=\"\" cache=\"\">\n"
      "\t<ShotInfo id=\"{s}\" path=\"a&amp;b&lt;c>&quot;d&quot;.qvs\" relativePath=\"\" type=\"UNSTRUCTURED\" scaleAdjustment=\"\">\n"
      "\t\t<tform>\n\t\t\t<T x=\"3\"/>\n\t\t\t<R xy=\"0.5\"/>\n\t\t</tform>\n"
      "\t\t<tform>\n\t\t\t<S z=\"4\"/>\n\t\t</tform>\n"
      "\t\t<OrientedBoundingBox>\n\t\t\t<tform>\n\t\t\t\t<T z=\"1\"/>\n\t\t\t</tform>\n\t\t</OrientedBoundingBox>\n"
      "\t</ShotInfo>\n"
      "\t<GroupInfo id=\"{g}\">\n\t\t<tform t=\"3\"/>\n\t\t<GroupInfo name=\"child\" id=\"\"/>\n\t</GroupInfo>\n"
      "\t<map id=\"\" name=\"\">\n\t\t<bounds maxz=\"9\"/>\n\t</map>\n"
      "\t<VirtualScan id=\"\" name=\"\">\n\t\t<camera cameraCenterX=\"-1\"/>\n\t</VirtualScan>\n"
      "\t<PublishInfo userId=\"u\" projectFileId=\"\" parentFolderId=\"\" cloudFilePath=\"\" cloudFolderPath=\"\" "
      "lastModifiedDate=\"\" success=\"1\"/>\n"
      "\t<GridTransform>\n\t\t<tform>\n\t\t\t<T x=\"1e-20\"/>\n\t\t</tform>\n\t</GridTransform>\n"
      "</Project>\n");
}

}  // namespace
