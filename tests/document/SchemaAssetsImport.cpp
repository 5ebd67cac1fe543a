// Assets, attachments, file references, scan import settings and the voxel
// layer cache: enum tables, write conditions, omission, slots and builders.
#include <gtest/gtest.h>

#include "tests/document/SchemaShotsSupport.h"

namespace {

using namespace schematest;

// Root children: read under "Korveth".
const RewriteCase kAssetCases[] = {
    {"asset texts and box sizes are always written",
     "<AssetCollection><AssetInfo><AssetBoundingBox/></AssetInfo></AssetCollection>",
     "<AssetCollection>\n\t<AssetInfo AssetId=\"\" AssetName=\"\">\n\t\t<AssetBoundingBox sizeX=\"0\" sizeY=\"0\" sizeZ=\"0\"/>\n"
     "\t</AssetInfo>\n</AssetCollection>\n",
     true},
    {"a landing plane without tform or with an identity one is not written",
     "<AssetCollection><AssetInfo AssetId=\"a\"><AssetLandingPlane/><AssetLandingPlane><tform><S/></tform></AssetLandingPlane>"
     "<AssetLandingPlane><tform><R xz=\"1\"/></tform></AssetLandingPlane></AssetInfo></AssetCollection>",
     "<AssetCollection>\n\t<AssetInfo AssetId=\"a\" AssetName=\"\">\n\t\t<AssetLandingPlane>\n\t\t\t<tform>\n"
     "\t\t\t\t<R xz=\"1\"/>\n\t\t\t</tform>\n\t\t</AssetLandingPlane>\n\t</AssetInfo>\n</AssetCollection>\n",
     true},
    {"attachment points drop their zero points",
     "<AssetCollection><AssetInfo><AssetAttachmentPoints><T/><T z=\"1\"/></AssetAttachmentPoints></AssetInfo></AssetCollection>",
     "<AssetCollection>\n\t<AssetInfo AssetId=\"\" AssetName=\"\">\n\t\t<AssetAttachmentPoints>\n\t\t\t<T z=\"1\"/>\n"
     "\t\t</AssetAttachmentPoints>\n\t</AssetInfo>\n</AssetCollection>\n",
     true},
    {"cache items always write their three texts",
     "<VoxelLayerCache><VoxelLayerCacheItem pointCloudUUID=\"p\" extra=\"e\"/></VoxelLayerCache>",
     "<VoxelLayerCache>\n\t<VoxelLayerCacheItem uuid=\"\" crc=\"\" pointCloudUUID=\"p\" extra=\"e\"/>\n</VoxelLayerCache>\n",
     true},
};
// Each row becomes a test of its own in the shared TableRewrite suite. Unlike the rows of the next
// table, these set the last field to true, because their elements are children of the root rather
// than of a project.
INSTANTIATE_TEST_SUITE_P(AssetsAndCache, TableRewrite, ::testing::ValuesIn(kAssetCases));

// Import settings live in a "ShotInfo", written as <ShotInfo id="" path="" relativePath="">.
#define SHOT_OPEN "<ShotInfo id=\"\" path=\"\" relativePath=\"\">\n"
// Names of enum values are matched with their case: "medium" and "z" are unknown texts although
// "MEDIUM" and "Z" are valid, so both read as the default and are dropped. A limit or scale is
// left out when it compares equal to zero, which covers "-0" as well, while "nan" compares unequal
// to zero and is kept. In the clip row, min="0" max="5" therefore shrinks to max="5", and the clip
// with both limits at zero disappears as a whole.
const RewriteCase kAttachmentImportCases[] = {
    {"an attachment always writes type and paths", "<Attachment type=\"ATTACHMENT_TYPE_BINARY\"/>",
     "<Attachment UUID=\"\" type=\"ATTACHMENT_TYPE_BINARY\" sourcePath=\"\" projectPath=\"\" projectRelativePath=\"\"/>\n"},
    {"an unknown type text reads as an image", "<Attachment type=\"attachment_type_pdf\" attachmentNubraVer=\"v\"/>",
     "<Attachment UUID=\"\" type=\"ATTACHMENT_TYPE_IMAGE\" sourcePath=\"\" projectPath=\"\" projectRelativePath=\"\" "
     "attachmentNubraVer=\"v\"/>\n"},
    {"text settings write only what is set",
     "<ShotInfo><ScanImportSettings><ScanImportTextSettings skipLines=\"0\" separator=\"\" unitScale=\"-0\">"
     "<TextImportColumn index=\"-1\"/></ScanImportTextSettings></ScanImportSettings></ShotInfo>",
     SHOT_OPEN "\t<ScanImportSettings>\n\t\t<ScanImportTextSettings>\n\t\t\t<TextImportColumn index=\"-1\"/>\n"
               "\t\t</ScanImportTextSettings>\n\t</ScanImportSettings>\n</ShotInfo>\n"},
    {"noise level 0 (an unknown text) drops the filter; clips write only non-zero limits",
     "<ShotInfo><ScanImportSettings><ScanImportFilterSettings><NoiseFilter level=\"medium\"/>"
     "<RangeClip min=\"0\" max=\"5\"/><IntensityClip min=\"0\" max=\"0\"/><RangeClip min=\"2\"/></ScanImportFilterSettings>"
     "</ScanImportSettings></ShotInfo>",
     SHOT_OPEN "\t<ScanImportSettings>\n\t\t<ScanImportFilterSettings>\n\t\t\t<RangeClip max=\"5\"/>\n"
               "\t\t\t<RangeClip min=\"2\"/>\n\t\t</ScanImportFilterSettings>\n\t</ScanImportSettings>\n</ShotInfo>\n"},
    {"a limit that is not a number is written",
     "<ShotInfo><ScanImportSettings><ScanImportFilterSettings><IntensityClip min=\"nan\"/></ScanImportFilterSettings>"
     "</ScanImportSettings></ShotInfo>",
     SHOT_OPEN "\t<ScanImportSettings>\n\t\t<ScanImportFilterSettings>\n\t\t\t<IntensityClip min=\"nan\"/>\n"
               "\t\t</ScanImportFilterSettings>\n\t</ScanImportSettings>\n</ShotInfo>\n"},
    {"advanced settings at their defaults are omitted",
     "<ShotInfo><ScanImportSettings><ScanImportAdvancedSettings upDirection=\"z\" density=\"0\" originalCS=\"\"/>"
     "<ScanImportAdvancedSettings targetCS=\"T\" upDirection=\"NEG_Z\"/></ScanImportSettings></ShotInfo>",
     SHOT_OPEN "\t<ScanImportSettings>\n\t\t<ScanImportAdvancedSettings upDirection=\"NEG_Z\" targetCS=\"T\"/>\n"
               "\t</ScanImportSettings>\n</ShotInfo>\n"},
};
#undef SHOT_OPEN
// The suite is instantiated a second time, so the prefix has to differ from AssetsAndCache.
// SHOT_OPEN may already be undefined here because it was expanded where the table was defined.
INSTANTIATE_TEST_SUITE_P(AttachmentsAndImport, TableRewrite, ::testing::ValuesIn(kAttachmentImportCases));

// Pins the two paths as unconditional attributes: path was never given and still comes out empty.
// The undeclared attribute x is carried along and follows the declared ones.
TEST(AssetsSlots, FileReferenceAlwaysWritesBothPaths) {
  auto document =
      readDocument("<Korveth><AttachedProject><FileReference relativePath=\"r\" x=\"1\"/></AttachedProject></Korveth>");
  // Child 0 of the root is the AttachedProject, and its own child 0 is the reference. The pointer
  // leads into the tree of the document, so the document has to outlive it.
  const auto* reference = childAs<CqvpFileReference>(*document->typedRoot->getChild(0), 0);
  ASSERT_NE(reference, nullptr);
  EXPECT_EQ(writeElement(*reference), "<FileReference path=\"\" relativePath=\"r\" x=\"1\"/>\n");
}

// Sets the numbers directly, since text cannot produce them: the table above shows that an unknown
// type text is read as an image. A number without a table entry has no text, and the attribute is
// then written empty instead of being left out or replaced by a neighbouring value.
TEST(AssetsEnums, ValuesOutsideTheTablesWriteAnEmptyText) {
  CqvpAttachment attachment;
  attachment.type = 7;
  EXPECT_EQ(writeElement(attachment),
            "<Attachment UUID=\"\" type=\"\" sourcePath=\"\" projectPath=\"\" projectRelativePath=\"\"/>\n");
  // Zero has no text either, so the attachment types do not start at 0 and a zeroed field is not a
  // valid type.
  attachment.type = 0;
  EXPECT_EQ(writeElement(attachment),
            "<Attachment UUID=\"\" type=\"\" sourcePath=\"\" projectPath=\"\" projectRelativePath=\"\"/>\n");
  CqvpNoiseFilter noise;
  // A new filter has level 0 and counts as default, which is why a parent drops it. Level 4 is not
  // the default, so the element is written even though the level has no text.
  EXPECT_TRUE(noise.isDefault());
  noise.level = 4;
  EXPECT_EQ(writeElement(noise), "<NoiseFilter level=\"\"/>\n");
  CqvpScanImportAdvancedSettings advanced;
  advanced.upDirection = 7;
  EXPECT_EQ(writeElement(advanced), "<ScanImportAdvancedSettings upDirection=\"\"/>\n");
}

// Covers repeated elements. A single slot keeps the first match, a list takes every match in
// document order, and the child list holds all of them, so a duplicate is not lost on writing even
// though no slot points to it.
TEST(AssetsSlots, FirstChildFillsASingleSlotAndListsCollectAll) {
  auto document = readDocument(
      "<Korveth><AssetCollection><AssetInfo>"
      "<AssetBoundingBox sizeX=\"1\"/><AssetBoundingBox sizeX=\"2\"/>"
      "<AssetAttachmentPoints><T x=\"1\"/><T x=\"2\"/><T x=\"3\"/></AssetAttachmentPoints>"
      "</AssetInfo></AssetCollection><AssetCollection/><VoxelLayerCache><VoxelLayerCacheItem/><VoxelLayerCacheItem/>"
      "</VoxelLayerCache></Korveth>");
  const CqvpKorveth& root = *document->typedRoot;
  // The second, empty AssetCollection does not replace the first one in the slot.
  EXPECT_EQ(root.AssetCollection, root.getChild(0));
  const CqvpAssetInfo& asset = *root.AssetCollection->AssetInfo.at(0);
  ASSERT_NE(asset.AssetBoundingBox, nullptr);
  EXPECT_EQ(asset.AssetBoundingBox->sizeX, 1.0);
  // Two bounding boxes and one AssetAttachmentPoints make three children. The second box is
  // reachable only through the child list.
  EXPECT_EQ(asset.getChildCount(), 3);
  ASSERT_EQ(asset.AssetAttachmentPoints->T.size(), 3u);
  // Index 2 holds x="3", so the list follows the order of the document.
  EXPECT_EQ(asset.AssetAttachmentPoints->T[2]->x, 3.0);
  ASSERT_NE(root.VoxelLayerCache, nullptr);
  EXPECT_EQ(root.VoxelLayerCache->VoxelLayerCacheItem.size(), 2u);
  // Both bounding boxes are written back.
  const std::string written = writeDocument(*document);
  EXPECT_NE(written.find("<AssetBoundingBox sizeX=\"1\" sizeY=\"0\" sizeZ=\"0\"/>"), std::string::npos);
  EXPECT_NE(written.find("<AssetBoundingBox sizeX=\"2\" sizeY=\"0\" sizeZ=\"0\"/>"), std::string::npos);
}

// Builds the tree by hand and compares the text. A builder creates the element, adds it as a child
// and sets the typed slot or appends to the typed list. The values chosen are non-zero on purpose,
// because zero points and identity transforms are dropped on writing and would leave nothing to
// compare.
TEST(AssetsBuilders, BuildAssetsAttachmentsAndCache) {
  CqvpKorveth root;
  CqvpProjectAssets* assets = root.addProjectAssets();
  ASSERT_NE(assets, nullptr);
  // The builder and its type are named after project assets, but the slot and the written element
  // are called AssetCollection.
  EXPECT_EQ(root.AssetCollection, assets);
  CqvpAssetInfo* asset = assets->addAssetInfo();
  asset->AssetId = L"{a}";
  CqvpAssetBoundingBox* box = asset->addAssetBoundingBox();
  box->sizeZ = 2;
  box->addTransform()->addTranslation()->x = 1;
  // No builder for the landing plane: created and linked directly.
  auto* plane = new CqvpAssetLandingPlane();
  // Both steps are needed when there is no builder. The slot serves typed access, while the child
  // list is what carries an element into the output, as the second bounding box in the test above
  // shows.
  asset->AssetLandingPlane = plane;
  asset->addChild(plane);
  plane->addTransform()->addRotation()->yz = 1;
  CqvpAssetAttachmentPoints* points = asset->addAssetAttachmentPoints();
  // Each point has one non-zero coordinate. A point left at zero would still count in the list but
  // would be missing from the text.
  points->addTranslation()->x = 1;
  points->addTranslation()->y = 1;
  EXPECT_EQ(points->T.size(), 2u);
  CqvpVoxelLayerCache* cache = root.addVoxelLayerCache();
  cache->addVoxelLayerCacheItem()->crc = L"42";
  EXPECT_EQ(root.VoxelLayerCache, cache);

  // The root writes Version="1.0" although nothing set it, and AssetName, uuid and pointCloudUUID
  // appear empty because they are written unconditionally. Children come out in the order in which
  // they were added.
  EXPECT_EQ(
      writeElement(root),
      "<Korveth Version=\"1.0\">\n"
      "\t<AssetCollection>\n\t\t<AssetInfo AssetId=\"{a}\" AssetName=\"\">\n"
      "\t\t\t<AssetBoundingBox sizeX=\"0\" sizeY=\"0\" sizeZ=\"2\">\n\t\t\t\t<tform>\n\t\t\t\t\t<T x=\"1\"/>\n"
      "\t\t\t\t</tform>\n\t\t\t</AssetBoundingBox>\n"
      "\t\t\t<AssetLandingPlane>\n\t\t\t\t<tform>\n\t\t\t\t\t<R yz=\"1\"/>\n\t\t\t\t</tform>\n\t\t\t</AssetLandingPlane>\n"
      "\t\t\t<AssetAttachmentPoints>\n\t\t\t\t<T x=\"1\"/>\n\t\t\t\t<T y=\"1\"/>\n\t\t\t</AssetAttachmentPoints>\n"
      "\t\t</AssetInfo>\n\t</AssetCollection>\n"
      "\t<VoxelLayerCache>\n\t\t<VoxelLayerCacheItem uuid=\"\" crc=\"42\" pointCloudUUID=\"\"/>\n\t</VoxelLayerCache>\n"
      "</Korveth>\n");

  CqvpProject project;
  CqvpAttachment* attachment = project.addAttachment();
  // Type 3 is the number behind ATTACHMENT_TYPE_BINARY. attachmentNubraId is an optional
  // attribute: it appears below because it is set, and it is absent from the attachments written
  // in the enum test.
  attachment->type = 3;
  attachment->attachmentNubraId = L"id";
  EXPECT_EQ(project.Attachment.size(), 1u);
  EXPECT_EQ(
      writeElement(*attachment),
      "<Attachment UUID=\"\" type=\"ATTACHMENT_TYPE_BINARY\" sourcePath=\"\" projectPath=\"\" projectRelativePath=\"\" "
      "attachmentNubraId=\"id\"/>\n");
}

}  // namespace
