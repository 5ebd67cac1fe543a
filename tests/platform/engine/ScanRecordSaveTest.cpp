// A scan's "VoxelTreeRunTime" element: the 23 children in slot order, their
// spelling, and every record value surviving the document writer and reader.
#include <gtest/gtest.h>

#include <regex>

#include "document/CqvpDocument.h"
#include "document/CqvpElements.h"
#include "document/SchemaShotsSupport.h"
#include "platform/common/QvUtf8.h"
#include "platform/engine/QvEngineState.h"
#include "platform/engine/VoxelTreeRunTime.h"

using namespace Korveth::Nexmora::Engine;
using Korveth::Nexmora::Foundation::toUtf8;

namespace {

// The values make a loss visible: the name holds characters that XML must escape, the point count
// is the largest 64-bit unsigned number, the LIDAR classes are out of order, and one deleted
// class, 300, does not fit a byte.
VoxelTreeNode sampleRecord() {
  VoxelTreeNode r;
  r.visible = false;
  r.registered = true;
  r.nodeColor = {0.25f, 0.5f, 0.75f, 1.0f};
  r.selected = true;
  r.position = {1000.5, -2000.25, 12.125};
  r.rotation = {0.1, -0.2, 3.0};
  r.scale = {1, 2, 0.5};
  r.nodeName = L"Station <7> & \"north\"";
  r.groupName = L"Floor 2";
  r.filePath = L"/data/scans/station7.qvs";
  r.relativePath = L"scans/station7.qvs";
  r.id = L"{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
  r.pointCount = 18446744073709551615ull;
  r.hasRGB = true;
  r.hasNormals = false;
  r.hasIntensity = true;
  r.normalizeIntensity = true;
  r.minIntensity = -12.5f;
  r.maxIntensity = 2047.0f;
  r.rangeImageWidth = 10240;
  r.rangeImageHeight = 4096;
  r.isLidar = true;
  r.lidarClasses = {5, 2, 3};
  r.deletedClasses = {7, 300};
  return r;
}

// Names are compared by position, so a child added, removed or moved in the saved element needs
// the same change here and in the count of 23 that the test checks. MaxIntensity comes before
// MinIntensity.
const char* const kChildOrder[] = {"Translation",
                                   "Rotation",
                                   "Scale",
                                   "Color",
                                   "Visible",
                                   "Registered",
                                   "Selected",
                                   "NodeName",
                                   "Group",
                                   "Path",
                                   "RelativePath",
                                   "NumPoints",
                                   "HasRGB",
                                   "HasNormals",
                                   "HasIntensity",
                                   "NormalizeIntensity",
                                   "MaxIntensity",
                                   "MinIntensity",
                                   "RangeImageWidth",
                                   "RangeImageHeight",
                                   "IsLidarData",
                                   "LidarClassification",
                                   "DeletedClassification"};

}  // namespace

TEST(ScanRecordSave, WritesTheChildrenInSlotOrderAndEveryValueSurvives) {
  QvEngineState state;
  VoxelTreeRunTime scan(&state);
  scan.setFromRecord(sampleRecord());

  CqvpDocument document;
  auto* root = new CqvpKorveth();
  ASSERT_TRUE(document.setRoot(root));
  // The test builds this document itself, so it sets typedRoot by hand; in the document read back
  // below it is already filled.
  document.typedRoot = root;
  CqvpVoxelTreeNodes* nodes = root->addVoxelTreeNodes();
  auto* element = new CqvpVoxelTreeRunTime();
  // The element is entered twice: as a child of the node and in the typed list, the kind of list
  // through which the test finds the scan after reading.
  ASSERT_TRUE(nodes->addChild(element));
  ASSERT_TRUE(nodes->VoxelTreeRunTime.append(element));
  scan.onSave(element);

  // Asserted, not just expected, because the loop below fetches children by index up to 22.
  ASSERT_EQ(element->getChildCount(), 23);
  for (int i = 0; i < 23; ++i) EXPECT_EQ(toUtf8(element->getChild(i)->getName()), kChildOrder[i]) << i;

  const std::string text = schematest::writeDocument(document);
  // The patterns stop before the end of each tag, so whatever follows the last attribute they name
  // does not matter.
  EXPECT_NE(text.find("<Translation x=\"1000.5\" y=\"-2000.25\" z=\"12.125\""), std::string::npos) << text;
  EXPECT_NE(text.find("<Visible Value=\"0\""), std::string::npos);
  EXPECT_NE(text.find("<Registered Value=\"1\""), std::string::npos);
  EXPECT_NE(text.find("<NumPoints Value=\"18446744073709551615\""), std::string::npos);
  // The codes come out in ascending order, {5, 2, 3} as 2 3 5, with a space after each one, the
  // last included.
  EXPECT_NE(text.find("<LidarClassification Value=\"2 3 5 \""), std::string::npos);
  EXPECT_NE(text.find("<DeletedClassification Value=\"7 \""), std::string::npos);  // codes above 255 dropped
  EXPECT_NE(text.find("Id=\"{6F9619FF-8B86-D011-B42D-00C04FC964FF}\""), std::string::npos);

  auto back = schematest::readDocument(text);
  ASSERT_NE(back->typedRoot, nullptr);
  ASSERT_NE(back->typedRoot->Nodes, nullptr);
  ASSERT_EQ(back->typedRoot->Nodes->VoxelTreeRunTime.size(), 1u);
  const CqvpVoxelTreeRunTime& e = *back->typedRoot->Nodes->VoxelTreeRunTime[0];
  const VoxelTreeNode r = sampleRecord();
  EXPECT_EQ(e.Id, r.id);
  EXPECT_EQ(e.Translation->x, r.position.x);
  EXPECT_EQ(e.Translation->y, r.position.y);
  EXPECT_EQ(e.Rotation->z, r.rotation.z);
  EXPECT_EQ(e.Rotation->y, r.rotation.y);
  EXPECT_EQ(e.Scale->y, 2.0);
  // The record's floats 0.25 and 0.75 are exact in binary, so plain equality with the double
  // literals holds.
  EXPECT_EQ(e.Color->R, 0.25);
  EXPECT_EQ(e.Color->B, 0.75);
  EXPECT_EQ(e.Visible->Value, 0);
  EXPECT_EQ(e.Registered->Value, 1);
  EXPECT_EQ(e.Selected->Value, 1);
  EXPECT_EQ(e.NodeName->Value, r.nodeName);
  EXPECT_EQ(e.Group->Value, r.groupName);
  EXPECT_EQ(e.Path->Value, r.filePath);
  EXPECT_EQ(e.RelativePath->Value, r.relativePath);  // no project folder: as stored
  // The count is kept as text, so 2^64 - 1 survives; a double would round it to 2^64.
  EXPECT_EQ(e.NumPoints->Value, L"18446744073709551615");
  EXPECT_EQ(e.HasRGB->Value, 1);
  EXPECT_EQ(e.HasNormals->Value, 0);
  EXPECT_EQ(e.HasIntensity->Value, 1);
  EXPECT_EQ(e.NormalizeIntensity->Value, 1);
  EXPECT_EQ(e.MaxIntensity->Value, 2047.0);
  EXPECT_EQ(e.MinIntensity->Value, -12.5);
  EXPECT_EQ(e.RangeImageWidth->Value, 10240);
  EXPECT_EQ(e.RangeImageHeight->Value, 4096);
  EXPECT_EQ(e.IsLidarData->Value, 1);
  EXPECT_EQ(e.LidarClassification->Value, L"2 3 5 ");
  EXPECT_EQ(e.DeletedClassification->Value, L"7 ");
}

TEST(ScanRecordSave, RelativePathFollowsTheProjectFolderWhenThereIsOne) {
  QvEngineState state;
  state.setProjectFile(L"/data/site/Site.qvp");
  VoxelTreeRunTime scan(&state);
  VoxelTreeNode r = sampleRecord();
  r.filePath = L"/data/site/scans/a.qvs";
  r.relativePath = L"elsewhere/a.qvs";
  scan.setFromRecord(r);
  auto* element = new CqvpVoxelTreeRunTime();
  scan.onSave(element);
  ASSERT_NE(element->RelativePath, nullptr);
  // The scan lies under /data/site, the folder of the project file, so onSave drops that part of
  // /data/site/scans/a.qvs and keeps scans/a.qvs. The record's own relative path, elsewhere/a.qvs,
  // is replaced, while Path keeps the full one.
  EXPECT_EQ(element->RelativePath->Value, L"scans/a.qvs");
  ASSERT_NE(element->Path, nullptr);
  EXPECT_EQ(element->Path->Value, r.filePath);
  // No document took this element over, unlike in the test above, so the test deletes it itself.
  delete element;
}
