// The golden document of shots, groups, registration, targets, assets, import
// settings and the voxel layer cache: every element of these tables, with
// unknown elements and attributes mixed in, read into typed classes and
// written back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/TestData.h"
#include "tests/document/SchemaShotsSupport.h"

namespace {

using namespace schematest;

// Reads one golden XML file into typed classes and checks the result from two sides: as text
// written back, and as fields, slots and lists. The fixture parses the input anew for each test
// and hands out the document together with a shortcut to its project. One test compares the
// written text with an expected file and then rewrites its own output. The others walk the typed
// tree from the project or the root, and compare slots with positions in the generic child list to
// show which of several equal elements a slot took.
std::filesystem::path dataDir() { return std::filesystem::path(QV_SOURCE_DIR) / "tests/document/data"; }

// Opens in binary mode so that line endings reach the byte comparison untranslated. A file that
// can't be opened records a failure and yields an empty string; the check is non-fatal because a
// fatal assertion can't be used in a function that returns a value.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class GoldenShotsRegistrationAssets : public ::testing::Test {
 protected:
  // A fatal assertion here keeps the test body from running, which is why the tests dereference
  // document_ and project_ without checking them again.
  void SetUp() override {
    input_ = readFile(dataDir() / "golden_shots_registration_assets.xml");
    expected_ = readFile(dataDir() / "golden_shots_registration_assets.expected.xml");
    document_ = readDocument(input_);
    ASSERT_NE(document_->typedRoot, nullptr);
    project_ = document_->typedRoot->Project;
    ASSERT_NE(project_, nullptr);
  }

  std::string input_;
  std::string expected_;
  std::unique_ptr<CqvpDocument> document_;
  // Points into the tree held by document_ and doesn't own it, so it is valid only as long as that
  // document is.
  CqvpProject* project_ = nullptr;
};

// Covers the write side: the whole text must match, so attribute order, indentation, escaping and
// omitted defaults all count.
TEST_F(GoldenShotsRegistrationAssets, WritesTypedAttributesInOrderUnknownAfterAndDropsDefaults) {
  const std::string written = writeDocument(*document_);
  EXPECT_EQ(written, expected_);

  // An independent XML checker accepts the output.
  QV_EXPECT_XMLLINT_ACCEPTS(written);

  // Reading the output and writing it again changes nothing.
  auto again = readDocument(written);
  // Compares with the first output, not with the input, because the first pass may drop defaults
  // and reorder attributes. From then on the text has to be stable.
  EXPECT_EQ(writeDocument(*again), written);
}

TEST_F(GoldenShotsRegistrationAssets, ShotsAndTransformsAreTyped) {
  // The stray "ShotInfo" under an unknown element is typed but in no slot.
  ASSERT_EQ(project_->ShotInfo.size(), 2u);
  // A slot and the child list refer to the same object, so comparing pointers shows which child
  // the slot took.
  EXPECT_EQ(project_->GridTransform, project_->getChild(0));
  ASSERT_NE(project_->GridTransform->tform, nullptr);
  // The transform is present after reading although it counts as default. Omission is decided when
  // writing, so readers of the tree can still meet such elements.
  EXPECT_TRUE(project_->GridTransform->isDefault());

  const CqvpShotInfo& shot = *project_->ShotInfo[0];
  EXPECT_EQ(shot.name, L"Scan A");
  EXPECT_FALSE(shot.HasRGB);
  EXPECT_TRUE(shot.HasIntensity);
  EXPECT_EQ(shot.type, 2u);
  EXPECT_EQ(shot.scaleAdjustment, 2u);
  // Known attributes go into typed fields and aren't counted here; what remains in the generic
  // list is the one the class doesn't know. Its value is held unescaped, as "x&y", and has to be
  // escaped again on writing.
  ASSERT_EQ(shot.getAttributeCount(), 1);
  EXPECT_EQ(shot.getAttribute(0)->getName(), L"futureAttr");
  EXPECT_EQ(shot.getAttribute(0)->getValue(), L"x&y");
  // The first "tform" fills the slot; the second is a typed generic child.
  ASSERT_NE(shot.tform, nullptr);
  EXPECT_EQ(shot.tform, shot.getChild(0));
  // The cast succeeds only if the child has the expected class, so this shows that the surplus
  // element was still built as a transform and not as a plain element.
  ASSERT_NE(childAs<CqvpTransform>(shot, 1), nullptr);
  ASSERT_NE(shot.tform->T, nullptr);
  EXPECT_EQ(shot.tform->T->x, 1.5);
  EXPECT_EQ(shot.tform->T->y, -2.0);
  ASSERT_NE(shot.tform->R, nullptr);
  EXPECT_EQ(shot.tform->R->xy, -1.0);
  EXPECT_EQ(shot.tform->R->zz, 1.0);
  ASSERT_NE(shot.tform->S, nullptr);
  EXPECT_EQ(shot.tform->S->x, 2.0);
  ASSERT_NE(shot.OrientedBoundingBox, nullptr);
  ASSERT_NE(shot.OrientedBoundingBox->tform, nullptr);
  EXPECT_EQ(shot.OrientedBoundingBox->tform->t, 7u);
  EXPECT_EQ(shot.OrientedBoundingBox->tform->S->z, 30.0);
  ASSERT_NE(shot.ScanImportSettings, nullptr);
  ASSERT_NE(shot.ScanImportSettings->ScanImportTextSettings, nullptr);
  EXPECT_EQ(shot.ScanImportSettings->ScanImportTextSettings->TextImportColumn.size(), 3u);
  EXPECT_EQ(shot.ScanImportSettings->ScanImportFilterSettings->NoiseFilter->level, 3u);
  EXPECT_EQ(shot.ScanImportSettings->ScanImportAdvancedSettings->upDirection, 5u);

  // Lower-case "structured" and "LOCKED" read as 1.
  EXPECT_EQ(project_->ShotInfo[1]->type, 1u);
  EXPECT_EQ(project_->ShotInfo[1]->scaleAdjustment, 1u);
  EXPECT_TRUE(project_->ShotInfo[1]->HasRGB);
}

// Follows groups down three levels and contrasts the single slots of a group with the lists of the
// project.
TEST_F(GoldenShotsRegistrationAssets, GroupsMapsAndRegistrationAreTyped) {
  ASSERT_EQ(project_->GroupInfo.size(), 1u);
  const CqvpGroupInfo& group = *project_->GroupInfo[0];
  ASSERT_NE(group.LaserRegInfo, nullptr);
  EXPECT_TRUE(group.LaserRegInfo->isReg);
  EXPECT_EQ(group.LaserRegInfo->level, 6u);
  EXPECT_EQ(group.LaserRegInfo->status, 1u);
  EXPECT_TRUE(group.LaserRegInfo->isBundleAdjusted);
  ASSERT_NE(group.LaserRegInfo->histogram, nullptr);
  EXPECT_EQ(group.LaserRegInfo->histogram->binSize, 0.01);
  ASSERT_EQ(group.LaserRegInfo->histogram->value.size(), 3u);
  EXPECT_EQ(group.LaserRegInfo->histogram->value[0]->v, 3.0);
  ASSERT_NE(group.tform, nullptr);
  EXPECT_EQ(group.tform->T->z, 300.0);
  // The group's single map slot holds the first map; the second stays generic.
  ASSERT_NE(group.map, nullptr);
  EXPECT_EQ(group.map->name, L"overview");
  EXPECT_EQ(group.map->bounds->miny, -2.0);
  // The index counts children of every kind, not just maps, so inserting an element before this
  // one in the golden input shifts it.
  ASSERT_NE(childAs<CqvpElevationMap>(group, 3), nullptr);
  EXPECT_EQ(childAs<CqvpElevationMap>(group, 3)->id, L"second-map");
  // Nested groups go to the parent group's list.
  ASSERT_EQ(group.GroupInfo.size(), 1u);
  ASSERT_EQ(group.GroupInfo[0]->GroupInfo.size(), 1u);
  const CqvpLaserRegistrationInfo* inner = group.GroupInfo[0]->GroupInfo[0]->LaserRegInfo;
  ASSERT_NE(inner, nullptr);
  // A text outside the table doesn't stop the parse. Each attribute has its own fallback number: 1
  // for the level, 3 for the status.
  EXPECT_EQ(inner->level, 1u);   // "weird"
  EXPECT_EQ(inner->status, 3u);  // "bad"

  // Directly under the project, maps are collected in a list, while a group has one slot. The maps
  // inside the group don't count here.
  ASSERT_EQ(project_->map.size(), 1u);
  EXPECT_EQ(project_->map[0]->name, L"site map");
  ASSERT_EQ(project_->VirtualScan.size(), 2u);
  ASSERT_NE(project_->VirtualScan[0]->camera, nullptr);
  EXPECT_EQ(project_->VirtualScan[0]->camera->cameraEyeX, -5.0);
  ASSERT_EQ(project_->PublishInfo.size(), 2u);
  EXPECT_FALSE(project_->PublishInfo[0]->success);
  EXPECT_TRUE(project_->PublishInfo[1]->success);
}

// Covers elements that wrap one another: sphere and checkerboard observations hold an extracted
// observation, which in turn holds the observation with its coordinates.
TEST_F(GoldenShotsRegistrationAssets, TargetsObservationsAndAutoRegistrationAreTyped) {
  ASSERT_EQ(project_->monument.size(), 2u);
  EXPECT_EQ(project_->monument[0]->markerType, 2);
  EXPECT_FALSE(project_->monument[0]->isGroundTruth);
  ASSERT_NE(project_->monument[0]->T, nullptr);
  EXPECT_EQ(project_->monument[0]->T->y, 20.0);
  EXPECT_EQ(project_->monument[1]->markerType, 4);
  ASSERT_EQ(project_->observation.size(), 1u);
  EXPECT_EQ(project_->observation[0]->T->z, 3.0);
  ASSERT_EQ(project_->extractedobservation.size(), 3u);
  // Default elements keep their places in the list after reading, so the one with content is found
  // at index 2, not 0.
  EXPECT_TRUE(project_->extractedobservation[0]->isDefault());
  EXPECT_TRUE(project_->extractedobservation[1]->isDefault());
  ASSERT_NE(project_->extractedobservation[2]->observation, nullptr);
  EXPECT_EQ(project_->extractedobservation[2]->observation->monumentId, L"M2");
  ASSERT_EQ(project_->sphereobservation.size(), 1u);
  const CqvpExtractedTarget* sphereTarget = project_->sphereobservation[0]->extractedobservation;
  ASSERT_NE(sphereTarget, nullptr);
  ASSERT_NE(sphereTarget->observation, nullptr);
  EXPECT_FALSE(sphereTarget->observation->enabled);
  EXPECT_EQ(sphereTarget->observation->T->x, 4.0);
  ASSERT_EQ(project_->checkerboardobservation.size(), 3u);
  ASSERT_NE(project_->checkerboardobservation[0]->extractedobservation, nullptr);
  EXPECT_EQ(project_->checkerboardobservation[0]->checkerboardorientation->upx, 1.0);
  // An element without content counts as default while its neighbours with content don't, so the
  // list mixes entries that will be written with one that won't.
  EXPECT_TRUE(project_->checkerboardobservation[1]->isDefault());
  EXPECT_FALSE(project_->checkerboardobservation[2]->isDefault());

  ASSERT_EQ(project_->QueueItemInfo.size(), 2u);
  ASSERT_NE(project_->QueueItemInfo[0]->RegMergeInfo, nullptr);
  EXPECT_EQ(project_->QueueItemInfo[0]->RegMergeInfo->mergeType, 2u);
  EXPECT_EQ(project_->QueueItemInfo[0]->RegMergeInfo->regMarker.size(), 2u);
  EXPECT_FALSE(project_->QueueItemInfo[0]->RegMergeInfo->regMarker[0]->onLeftPane);
  EXPECT_EQ(project_->QueueItemInfo[1]->RegMergeInfo->mergeType, 1u);

  // The second "AutoRegInfo" is typed but the single slot keeps the first.
  ASSERT_NE(project_->AutoRegInfo, nullptr);
  EXPECT_EQ(project_->AutoRegInfo->Phase, 3);
  ASSERT_NE(project_->AutoRegInfo->PairMatchMap, nullptr);
  const auto& results = project_->AutoRegInfo->PairMatchMap->PairMatchResult;
  ASSERT_EQ(results.size(), 3u);
  ASSERT_NE(results[0]->IdPair, nullptr);
  EXPECT_EQ(results[0]->IdPair->rightId, 2);  // the first; the second stays generic
  ASSERT_NE(results[0]->MatchingScan, nullptr);
  const CqvpMatchingScan& scan = *results[0]->MatchingScan;
  EXPECT_EQ(scan.weight, 0.75);
  // Here both pairs land in a list, whereas the enclosing result has a single slot for the same
  // element name. The parent's class decides which it is.
  ASSERT_EQ(scan.IdPair.size(), 2u);
  EXPECT_EQ(scan.IdPair[1]->leftId, 7);
  ASSERT_NE(scan.MatchingMetrics, nullptr);
  EXPECT_EQ(scan.MatchingMetrics->match, 120);
  // The middle result is default but still counted, so positions in this list needn't match those
  // after writing and reading again.
  EXPECT_TRUE(results[1]->isDefault());
  EXPECT_FALSE(results[2]->isDefault());

  ASSERT_EQ(project_->Attachment.size(), 2u);
  EXPECT_EQ(project_->Attachment[0]->type, 2u);
  EXPECT_EQ(project_->Attachment[1]->type, 1u);
}

// Starts from the root, because the asset collection, the measurements and the layer cache are
// reached from there and not through the project.
TEST_F(GoldenShotsRegistrationAssets, AssetsFileReferencesAndLayerCacheAreTyped) {
  const CqvpKorveth& root = *document_->typedRoot;
  ASSERT_NE(root.AssetCollection, nullptr);
  ASSERT_EQ(root.AssetCollection->AssetInfo.size(), 2u);
  const CqvpAssetInfo& asset = *root.AssetCollection->AssetInfo[0];
  EXPECT_EQ(asset.AssetName, L"crate");
  ASSERT_NE(asset.AssetBoundingBox, nullptr);
  // The first bounding box fills the slot and is child 0; the check on child 1 below shows that
  // the second one is kept and typed too.
  EXPECT_EQ(asset.AssetBoundingBox, asset.getChild(0));
  EXPECT_EQ(asset.AssetBoundingBox->sizeY, 2.0);
  ASSERT_NE(childAs<CqvpAssetBoundingBox>(asset, 1), nullptr);
  ASSERT_NE(asset.AssetLandingPlane, nullptr);
  EXPECT_TRUE(asset.AssetLandingPlane->isDefault());  // identity transform
  ASSERT_NE(asset.AssetAttachmentPoints, nullptr);
  ASSERT_EQ(asset.AssetAttachmentPoints->T.size(), 3u);
  EXPECT_EQ(asset.AssetAttachmentPoints->T[1]->y, 2.0);

  // An attached project's single file-reference slot keeps the first.
  ASSERT_NE(root.Measurements, nullptr);
  // The attached project is fetched by position and cast, so a null result would mean that the
  // first child was built as another class.
  const auto* attached = childAs<CqvpAttachedProject>(*root.Measurements, 0);
  ASSERT_NE(attached, nullptr);
  ASSERT_NE(attached->FileReference, nullptr);
  EXPECT_EQ(attached->FileReference, attached->getChild(0));
  EXPECT_EQ(attached->FileReference->relativePath, L"other.qvp");
  ASSERT_NE(childAs<CqvpFileReference>(*attached, 1), nullptr);

  ASSERT_NE(root.VoxelLayerCache, nullptr);
  ASSERT_EQ(root.VoxelLayerCache->VoxelLayerCacheItem.size(), 2u);
  // The checksum is kept as text, so the largest unsigned 32-bit number comes through digit for
  // digit, with no conversion that could clamp or wrap it.
  EXPECT_EQ(root.VoxelLayerCache->VoxelLayerCacheItem[0]->crc, L"4294967295");
  // One attribute remains in the generic list, next to the checksum that went into its field.
  EXPECT_EQ(root.VoxelLayerCache->VoxelLayerCacheItem[0]->getAttributeCount(), 1);
}

}  // namespace
