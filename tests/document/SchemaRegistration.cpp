// Registration records, survey targets and observations, auto-registration
// results and the registration queue: enum tables, write conditions,
// omission, slot linking and builders.
#include <gtest/gtest.h>

#include "tests/document/SchemaShotsSupport.h"

namespace {

using namespace schematest;

// "LaserRegInfo" lives in a "GroupInfo"; the group's own attribute is "id".
const RewriteCase kRegistrationCases[] = {
    {"FINE_ALIGNED and OK are written in table order",
     "<GroupInfo><LaserRegInfo status=\"OK\" level=\"FINE_ALIGNED\" isReg=\"1\"/></GroupInfo>",
     "<GroupInfo id=\"\">\n\t<LaserRegInfo isReg=\"1\" level=\"FINE_ALIGNED\" status=\"OK\"/>\n</GroupInfo>\n"},
    {"UNKNOWN and COULD_NOT_COMPUTE are not; isReg is always written",
     "<GroupInfo><LaserRegInfo level=\"UNKNOWN\" status=\"COULD_NOT_COMPUTE\"/></GroupInfo>",
     "<GroupInfo id=\"\">\n\t<LaserRegInfo isReg=\"0\"/>\n</GroupInfo>\n"},
    {"unknown texts read as UNKNOWN and COULD_NOT_COMPUTE and disappear",
     "<GroupInfo><LaserRegInfo level=\"fine_aligned\" status=\"ok\"/></GroupInfo>",
     "<GroupInfo id=\"\">\n\t<LaserRegInfo isReg=\"0\"/>\n</GroupInfo>\n"},
    {"the doubles only when non-zero, isBundleAdjusted only when 1",
     "<GroupInfo><LaserRegInfo isBundleAdjusted=\"0\" adjustmentResidual=\"1e-9\" orthonormality=\"0\" quality=\"-0\" "
     "overlap=\"0.25\" level=\"COARSE_ALIGNED\" status=\"QUALITY_WARNING\"/></GroupInfo>",
     "<GroupInfo id=\"\">\n\t<LaserRegInfo isReg=\"0\" level=\"COARSE_ALIGNED\" overlap=\"0.25\" adjustmentResidual=\"1e-09\" "
     "status=\"QUALITY_WARNING\"/>\n</GroupInfo>\n"},
    {"a histogram and its values are always written",
     "<GroupInfo><LaserRegInfo><histogram><value/><value v=\"2\"/></histogram></LaserRegInfo></GroupInfo>",
     "<GroupInfo id=\"\">\n\t<LaserRegInfo isReg=\"0\">\n\t\t<histogram binSize=\"0\">\n\t\t\t<value v=\"0\"/>\n"
     "\t\t\t<value v=\"2\"/>\n\t\t</histogram>\n\t</LaserRegInfo>\n</GroupInfo>\n"},
};
// Runs TableRewrite once for each row above. The rows show that enum texts are matched with their
// exact case, so "fine_aligned" falls back to UNKNOWN and is then left out. A quality of "-0"
// equals zero and is left out too, while a residual of 1e-9 is kept and comes back as "1e-09".
INSTANTIATE_TEST_SUITE_P(LaserRegInfo, TableRewrite, ::testing::ValuesIn(kRegistrationCases));

// Attributes are written in a fixed order, whatever their order in the input: guid comes last in
// the second row and first in its output. The defaults differ per attribute, with markerType 4,
// enabled 1 and isGroundTruth 1, so a 0 read for isGroundTruth is information and must be written.
const RewriteCase kTargetCases[] = {
    {"a monument at its defaults", "<monument/>",
     "<monument monumentId=\"\" markerType=\"4\" enabled=\"1\" adjustmentAvgResidual=\"0\"/>\n"},
    {"isGroundTruth 0 is written, 1 is not",
     "<monument isGroundTruth=\"0\" enabled=\"0\" markerType=\"0\" guid=\"g\"/>",
     "<monument guid=\"g\" monumentId=\"\" markerType=\"0\" enabled=\"0\" isGroundTruth=\"0\" adjustmentAvgResidual=\"0\"/>\n"},
    {"an observation always writes its three attributes", "<observation><T x=\"1\"/></observation>",
     "<observation monumentId=\"\" shotId=\"\" enabled=\"1\">\n\t<T x=\"1\"/>\n</observation>\n"},
    {"an extracted observation without children is not written", "<extractedobservation/>", ""},
    {"nor with only an identity rotation", "<extractedobservation><R/></extractedobservation>", ""},
    {"a rotation alone keeps it", "<extractedobservation><R yy=\"-1\"/></extractedobservation>",
     "<extractedobservation>\n\t<R yy=\"-1\"/>\n</extractedobservation>\n"},
    {"an observation keeps it, also an empty one", "<extractedobservation><observation/><R/></extractedobservation>",
     "<extractedobservation>\n\t<observation monumentId=\"\" shotId=\"\" enabled=\"1\"/>\n</extractedobservation>\n"},
    {"a sphere observation always writes radius and residual", "<sphereobservation/>",
     "<sphereobservation radius=\"0\" radialresidual=\"0\"/>\n"},
    {"a checkerboard observation with nothing in it is not written",
     "<checkerboardobservation><extractedobservation/><checkerboardorientation nx=\"0\"/></checkerboardobservation>",
     ""},
    {"an orientation with only upz is written with upz alone",
     "<checkerboardobservation><checkerboardorientation upz=\"1\" nz=\"0\"/></checkerboardobservation>",
     "<checkerboardobservation>\n\t<checkerboardorientation upz=\"1\"/>\n</checkerboardobservation>\n"},
};
// Rotations and translations are written sparsely, listing just the components that differ from
// the identity or from zero. A yy of -1 is therefore written alone, and an identity R vanishes.
// Omission also moves upwards: a checkerboard observation whose two children both have nothing to
// write is left out itself, whereas a sphere observation stays because its two attributes are
// unconditional.
INSTANTIATE_TEST_SUITE_P(Targets, TableRewrite, ::testing::ValuesIn(kTargetCases));

// Dropping works per entry. Of two pair results in one map, the empty one disappears and the one
// with an IdPair stays, while the map itself is written even when it has no results. Phase is
// signed, so -2 counts as non-zero.
const RewriteCase kAutoRegQueueCases[] = {
    {"Phase only when non-zero", "<AutoRegInfo Phase=\"0\"><PairMatchMap/></AutoRegInfo>",
     "<AutoRegInfo>\n\t<PairMatchMap/>\n</AutoRegInfo>\n"},
    {"a pair result without IdPair and MatchingScan is not written",
     "<AutoRegInfo Phase=\"-2\"><PairMatchMap><PairMatchResult/><PairMatchResult><IdPair/></PairMatchResult>"
     "</PairMatchMap></AutoRegInfo>",
     "<AutoRegInfo Phase=\"-2\">\n\t<PairMatchMap>\n\t\t<PairMatchResult>\n\t\t\t<IdPair leftId=\"0\" rightId=\"0\"/>\n"
     "\t\t</PairMatchResult>\n\t</PairMatchMap>\n</AutoRegInfo>\n"},
    {"matching scan and metrics always write their values",
     "<AutoRegInfo><PairMatchMap><PairMatchResult><MatchingScan><MatchingMetrics/></MatchingScan></PairMatchResult>"
     "</PairMatchMap></AutoRegInfo>",
     "<AutoRegInfo>\n\t<PairMatchMap>\n\t\t<PairMatchResult>\n\t\t\t<MatchingScan status=\"0\" weight=\"0\">\n"
     "\t\t\t\t<MatchingMetrics match=\"0\" noMatch=\"0\" overlap=\"0\" balance=\"0\" quality=\"0\"/>\n"
     "\t\t\t</MatchingScan>\n\t\t</PairMatchResult>\n\t</PairMatchMap>\n</AutoRegInfo>\n"},
    {"a queue item writes its ids always, isLinkedScan only when 1", "<QueueItemInfo isLinkedScan=\"0\" rtId=\"r\"/>",
     "<QueueItemInfo id=\"\" ltId=\"\" rtId=\"r\"/>\n"},
    {"any mergeType text but MERGE_TYPE_GROUP is written as MERGE_TYPE_SCAN",
     "<QueueItemInfo isLinkedScan=\"1\"><RegMergeInfo mergeType=\"MERGE_TYPE_GROUP \"/></QueueItemInfo>",
     "<QueueItemInfo id=\"\" ltId=\"\" rtId=\"\" isLinkedScan=\"1\">\n"
     "\t<RegMergeInfo ltId=\"\" rtId=\"\" mergeType=\"MERGE_TYPE_SCAN\"/>\n</QueueItemInfo>\n"},
    {"markers always write all four values",
     "<QueueItemInfo><RegMergeInfo mergeType=\"MERGE_TYPE_GROUP\"><regMarker y=\"-1.5\"/></RegMergeInfo></QueueItemInfo>",
     "<QueueItemInfo id=\"\" ltId=\"\" rtId=\"\">\n\t<RegMergeInfo ltId=\"\" rtId=\"\" mergeType=\"MERGE_TYPE_GROUP\">\n"
     "\t\t<regMarker x=\"0\" y=\"-1.5\" z=\"0\" onLeftPane=\"1\"/>\n\t</RegMergeInfo>\n</QueueItemInfo>\n"},
};
// The mergeType text is compared exactly: "MERGE_TYPE_GROUP " with its trailing space does not
// match and becomes MERGE_TYPE_SCAN. In the last row a marker given just y is written in full,
// which shows onLeftPane defaulting to 1.
INSTANTIATE_TEST_SUITE_P(AutoRegistrationAndQueue, TableRewrite, ::testing::ValuesIn(kAutoRegQueueCases));

// Reading turns unknown texts into a default, so these numbers can only be set from code. The
// condition for writing and the lookup of the text are separate steps: 9 and 0 are not the values
// that suppress the attribute, so it is written, and the lookup then finds no text for them.
TEST(RegistrationEnums, ValuesOutsideTheTablesWriteAnEmptyText) {
  CqvpLaserRegistrationInfo info;
  info.level = 9;
  info.status = 0;
  EXPECT_EQ(writeElement(info), "<LaserRegInfo isReg=\"0\" level=\"\" status=\"\"/>\n");
  CqvpRegistrationMergeInfo merge;
  // mergeType has no value that suppresses it, so an unlisted number shows up as an empty
  // attribute. Reading that output back would give the scan type, not 3.
  merge.mergeType = 3;
  EXPECT_EQ(writeElement(merge), "<RegMergeInfo ltId=\"\" rtId=\"\" mergeType=\"\"/>\n");
}

// Elements of one name go to different slots depending on their direct parent, and to a list or a
// single slot depending on that parent's class. Duplicates and distinct ids in the input make it
// visible which element was linked.
TEST(RegistrationSlots, ObservationsAndIdPairsLinkByTheirParent) {
  auto document = readDocument(inProject(
      "<observation monumentId=\"a\"/>"
      "<extractedobservation><observation monumentId=\"b\"/><observation monumentId=\"c\"/><R/><R xx=\"2\"/></extractedobservation>"
      "<sphereobservation><extractedobservation/><extractedobservation/></sphereobservation>"
      "<checkerboardobservation><extractedobservation/><checkerboardorientation/></checkerboardobservation>"
      "<AutoRegInfo><PairMatchMap><PairMatchResult>"
      "<IdPair leftId=\"1\"/><IdPair leftId=\"2\"/>"
      "<MatchingScan><IdPair leftId=\"3\"/><IdPair leftId=\"4\"/><tform/><MatchingMetrics/><MatchingMetrics/></MatchingScan>"
      "<MatchingScan/>"
      "</PairMatchResult></PairMatchMap></AutoRegInfo>"
      "<QueueItemInfo><RegMergeInfo/><RegMergeInfo/></QueueItemInfo>"));
  const CqvpProject& project = *projectOf(*document);
  // The input holds three observation elements, but the two inside the extracted observation
  // belong to that parent, so the project's list has just the one with id "a".
  ASSERT_EQ(project.observation.size(), 1u);
  EXPECT_EQ(project.observation[0]->monumentId, L"a");
  ASSERT_EQ(project.extractedobservation.size(), 1u);
  const CqvpExtractedTarget& extracted = *project.extractedobservation[0];
  ASSERT_NE(extracted.observation, nullptr);
  EXPECT_EQ(extracted.observation->monumentId, L"b");
  // The children are two observations at 0 and 1 and two rotations at 2 and 3. Index 2 is thus the
  // first rotation, and the later one with xx of 2 must not replace it.
  EXPECT_EQ(extracted.R, extracted.getChild(2));
  // The duplicates that lost the slot remain in the child list, so all four are still there to be
  // written.
  EXPECT_EQ(extracted.getChildCount(), 4);

  ASSERT_EQ(project.sphereobservation.size(), 1u);
  EXPECT_EQ(project.sphereobservation[0]->extractedobservation, project.sphereobservation[0]->getChild(0));
  ASSERT_EQ(project.checkerboardobservation.size(), 1u);
  EXPECT_NE(project.checkerboardobservation[0]->extractedobservation, nullptr);
  EXPECT_NE(project.checkerboardobservation[0]->checkerboardorientation, nullptr);

  const CqvpPairMatchResult& result = *project.AutoRegInfo->PairMatchMap->PairMatchResult.at(0);
  ASSERT_NE(result.IdPair, nullptr);
  EXPECT_EQ(result.IdPair->leftId, 1);
  ASSERT_NE(result.MatchingScan, nullptr);
  // Two IdPair elements come first, so the first MatchingScan is child 2. The empty one after it
  // must not take over the slot, or the checks below would look at an object without children.
  EXPECT_EQ(result.MatchingScan, result.getChild(2));
  // IdPair is a single slot in the pair result but a list in the matching scan. There the ids 3
  // and 4 are both kept, in document order, and neither reaches the result's own slot.
  ASSERT_EQ(result.MatchingScan->IdPair.size(), 2u);
  EXPECT_EQ(result.MatchingScan->IdPair[1]->leftId, 4);
  EXPECT_NE(result.MatchingScan->tform, nullptr);
  // Index 3 follows from two IdPair elements and the tform in front, which makes it the first of
  // the two MatchingMetrics.
  EXPECT_EQ(result.MatchingScan->MatchingMetrics, result.MatchingScan->getChild(3));

  ASSERT_EQ(project.QueueItemInfo.size(), 1u);
  EXPECT_EQ(project.QueueItemInfo[0]->RegMergeInfo, project.QueueItemInfo[0]->getChild(0));
}

// Builds the same kinds of element from code and compares the whole text. Children are written in
// the order of the calls below, so moving a builder call changes the expected output.
TEST(RegistrationBuilders, BuildTargetsAndMatchesInSaveOrder) {
  CqvpProject project;
  CqvpMonumentTarget* monument = project.addMonumentTarget();
  monument->monumentId = L"M";
  // A nested builder returns the new child, which allows its value to be set in the same
  // statement. Only x is written for this T, since y and z stay at zero.
  monument->addTranslation()->x = 1;
  project.addObservationTarget()->shotId = L"s";
  CqvpSphereObservation* sphere = project.addSphereObservation();
  sphere->radius = 0.5;
  CqvpExtractedTarget* extracted = sphere->addExtractedTarget();
  CqvpObservationTarget* observation = extracted->addObservationTarget();
  observation->monumentId = L"S";
  observation->addTranslation()->z = 2;
  extracted->addRotation()->zx = 1;
  // The observation built below the extracted target must also fill its single slot; besides the
  // place in the child list, that link is how other code reaches it.
  EXPECT_EQ(extracted->observation, observation);
  CqvpCheckerboardObservation* board = project.addCheckerboardObservation();
  board->addCheckerboardOrientation()->nz = 1;
  CqvpAutoRegInfo* autoReg = project.addAutoRegInfo();
  autoReg->Phase = 2;
  CqvpPairMatchResult* pair = autoReg->addMatchingResultsMap()->addPairMatchResult();
  // No builder for the pair's IdPair: the caller links it.
  auto* ids = new CqvpIdPair();
  ASSERT_NE(ids, nullptr);
  ids->leftId = 10;
  ids->rightId = 11;
  pair->IdPair = ids;
  // Added before the matching scan is built, which puts the IdPair first in the pair result.
  // Filling the slot alone does not give the element a place in the child list.
  pair->addChild(ids);
  CqvpMatchingScan* match = pair->addMatchingScan();
  match->weight = 0.5;
  match->addTransform()->addTranslation()->y = 1;
  match->addMatchingMetrics()->quality = 0.75;
  // Each call appends a new pair instead of returning the existing one. The two statements
  // therefore set different objects, written as leftId 1 with rightId 0 and leftId 0 with rightId
  // 2.
  match->addIdPair()->leftId = 1;
  match->addIdPair()->rightId = 2;
  EXPECT_EQ(match->IdPair.size(), 2u);
  // No builder for the queue: construct, link and fill.
  auto* item = new CqvpQueueItemInfo();
  // The queue item goes into a list and its merge info further down into a single slot, so one is
  // pushed and the other assigned. Both also need addChild.
  project.QueueItemInfo.push_back(item);
  project.addChild(item);
  auto* merge = new CqvpRegistrationMergeInfo();
  item->RegMergeInfo = merge;
  item->addChild(merge);
  // The default is true, so setting false shows that the value is really stored and written as 0.
  // The mergeType is left alone and comes out as MERGE_TYPE_SCAN, its default.
  merge->addRegistrationMarker()->onLeftPane = false;

  // The project is written directly, without a document around it, so the expected text has
  // neither an XML declaration nor a Korveth root and its indentation starts at Project.
  EXPECT_EQ(
      writeElement(project),
      "<Project ver=\"1.0.0\" app=\"Korveth Orvane\" path=\"\" cache=\"\">\n"
      "\t<monument monumentId=\"M\" markerType=\"4\" enabled=\"1\" adjustmentAvgResidual=\"0\">\n\t\t<T x=\"1\"/>\n\t</monument>\n"
      "\t<observation monumentId=\"\" shotId=\"s\" enabled=\"1\"/>\n"
      "\t<sphereobservation radius=\"0.5\" radialresidual=\"0\">\n\t\t<extractedobservation>\n"
      "\t\t\t<observation monumentId=\"S\" shotId=\"\" enabled=\"1\">\n\t\t\t\t<T z=\"2\"/>\n\t\t\t</observation>\n"
      "\t\t\t<R zx=\"1\"/>\n\t\t</extractedobservation>\n\t</sphereobservation>\n"
      "\t<checkerboardobservation>\n\t\t<checkerboardorientation nz=\"1\"/>\n\t</checkerboardobservation>\n"
      "\t<AutoRegInfo Phase=\"2\">\n\t\t<PairMatchMap>\n\t\t\t<PairMatchResult>\n"
      "\t\t\t\t<IdPair leftId=\"10\" rightId=\"11\"/>\n"
      "\t\t\t\t<MatchingScan status=\"0\" weight=\"0.5\">\n"
      "\t\t\t\t\t<tform>\n\t\t\t\t\t\t<T y=\"1\"/>\n\t\t\t\t\t</tform>\n"
      "\t\t\t\t\t<MatchingMetrics match=\"0\" noMatch=\"0\" overlap=\"0\" balance=\"0\" quality=\"0.75\"/>\n"
      "\t\t\t\t\t<IdPair leftId=\"1\" rightId=\"0\"/>\n\t\t\t\t\t<IdPair leftId=\"0\" rightId=\"2\"/>\n"
      "\t\t\t\t</MatchingScan>\n\t\t\t</PairMatchResult>\n\t\t</PairMatchMap>\n\t</AutoRegInfo>\n"
      "\t<QueueItemInfo id=\"\" ltId=\"\" rtId=\"\">\n\t\t<RegMergeInfo ltId=\"\" rtId=\"\" mergeType=\"MERGE_TYPE_SCAN\">\n"
      "\t\t\t<regMarker x=\"0\" y=\"0\" z=\"0\" onLeftPane=\"0\"/>\n\t\t</RegMergeInfo>\n\t</QueueItemInfo>\n"
      "</Project>\n");
}

}  // namespace
