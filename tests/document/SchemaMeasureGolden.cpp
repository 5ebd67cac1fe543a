// The golden annotations document: every element of measurements, selections,
// clips, limit boxes, view states and the navigator, with unknown elements and
// attributes mixed in. Written back it changes only as the element rules say
// (attributes in table order with defaults written or dropped by their write
// rule, enums and flags normalised, omitted elements dropped), passes
// xmllint, and a second read and write changes nothing. This file also checks
// the measurement part of the typed tree.
#include <gtest/gtest.h>

#include "support/TestData.h"
#include "tests/document/SchemaAnnotationsSupport.h"

namespace {

using namespace annotationtest;

TEST_F(GoldenAnnotations, WritesOnlyTheDocumentedChangesAndIsStable) {
  const std::string expected = readFile(dataDir() / "golden_annotations.expected.xml");
  const std::string written = writeDocument(*document_);
  EXPECT_EQ(written, expected);

  QV_EXPECT_XMLLINT_ACCEPTS(written);

  auto again = readDocument(written);
  EXPECT_EQ(writeDocument(*again), written);
}

TEST_F(GoldenAnnotations, MeasurementListsHoldEveryKindInDocumentOrder) {
  const CqvpMeasurements* m = root_->Measurements;
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->tyNote.size(), 1u);
  EXPECT_EQ(m->tyDistance.size(), 2u);
  EXPECT_EQ(m->SinglePointMeasurement.size(), 1u);
  EXPECT_EQ(m->Angle.size(), 1u);
  EXPECT_EQ(m->Advanced.size(), 1u);
  EXPECT_EQ(m->tyPick.size(), 1u);
  EXPECT_EQ(m->Qv25DNote.size(), 1u);
  EXPECT_EQ(m->Qv25DDistance.size(), 1u);
  EXPECT_EQ(m->Qv25DAngle.size(), 1u);
  EXPECT_EQ(m->QvMarkup.size(), 1u);
  EXPECT_EQ(m->AttachedProject.size(), 1u);
  EXPECT_EQ(m->getChildCount(), 12);
  // The "tyNote" under an unknown element is typed but in no list.
  const CxmlElement* unknown = root_->getChild(root_->getChildCount() - 1);
  ASSERT_EQ(unknown->getName(), L"UnknownContainer");
  EXPECT_NE(childAs<CqvpTyNote>(*unknown, 1), nullptr);
  EXPECT_NE(childAs<CqvpComment>(*unknown, 2), nullptr);
  EXPECT_NE(childAs<CqvpPosition>(*unknown, 3), nullptr);
}

TEST_F(GoldenAnnotations, NoteSlotsValuesAndComments) {
  const CqvpTyNote& note = *root_->Measurements->tyNote[0];
  ASSERT_NE(note.Position, nullptr);
  EXPECT_EQ(note.Position->z, 3.0);
  EXPECT_EQ(note.Position->EndPointType, 1u);
  // Two "Text" children: the first fills the slot, both stay in order.
  ASSERT_NE(note.Text, nullptr);
  EXPECT_EQ(note.Text->Value, L"first text");
  EXPECT_EQ(note.Text, note.getChild(1));
  ASSERT_NE(childAs<CqvpText>(note, 2), nullptr);
  EXPECT_EQ(childAs<CqvpText>(note, 2)->Value, L"second text");
  EXPECT_EQ(note.Description->Value, L"a note");
  // A comment is typed, in no slot, with its eight attributes converted.
  const CqvpComment* comment = childAs<CqvpComment>(note, 4);
  ASSERT_NE(comment, nullptr);
  EXPECT_EQ(comment->ID, L"c1");
  EXPECT_EQ(comment->CommentText, L"looks <fine>");
  EXPECT_EQ(comment->IsOriginalPost, 1);
  EXPECT_EQ(comment->IsPublished, 0);  // "true" is no integer
  EXPECT_EQ(comment->TimePublished, L"t2");
  EXPECT_EQ(comment->getAttributeCount(), 0);
  // "Visible" without "Value" means 1.
  ASSERT_NE(note.Visible, nullptr);
  EXPECT_EQ(note.Visible->Value, 1);
  EXPECT_EQ(note.NodeName->Value, L"Note 1");
  EXPECT_EQ(note.Precision->Value, 3);
  EXPECT_EQ(note.Units->Value, 2);
  EXPECT_EQ(note.Path->Value, L"/notes/1");
  EXPECT_EQ(note.MeasurementSource->Value, 1);
  EXPECT_EQ(note.HasConverted->Value, 1);
  EXPECT_EQ(note.GUID->Value, L"{10000000-0000-0000-0000-000000000001}");
  EXPECT_EQ(note.Relate25DGUID->Value, L"{20000000-0000-0000-0000-000000000001}");
  EXPECT_EQ(note.TextColor->g, 0.5);
  EXPECT_EQ(note.LineColor->g, 1.0);
  EXPECT_EQ(note.FillColor->r, 0.125);
}

TEST_F(GoldenAnnotations, AnnotationInfoListsAndMisspeltTags) {
  const CqvpAnnotationInfo* info = root_->Measurements->tyNote[0]->AnnotationInfo;
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->ID, L"{30000000-0000-0000-0000-000000000001}");
  EXPECT_EQ(info->SourceY, -0.0);
  ASSERT_NE(info->AnnotationAttachments, nullptr);
  ASSERT_EQ(info->AnnotationAttachments->GUID.size(), 1u);
  // "AnnnotationTags" (three n) is linked with its three identifiers in order.
  ASSERT_NE(info->AnnnotationTags, nullptr);
  ASSERT_EQ(info->AnnnotationTags->GUID.size(), 3u);
  EXPECT_EQ(info->AnnnotationTags->GUID[2]->Value, L"tag-3");
  // "AnnotationTags" (two n) is a generic element; its GUID is typed but unlinked.
  const CxmlElement* twoN = info->getChild(2);
  ASSERT_EQ(twoN->getName(), L"AnnotationTags");
  EXPECT_EQ(typeid(*twoN), typeid(CxmlElement));
  EXPECT_NE(childAs<CqvpGUID>(*twoN, 0), nullptr);
  // An empty "LocalScanAnnotation" is linked (and omitted on writing).
  ASSERT_NE(info->LocalScanAnnotation, nullptr);
  EXPECT_TRUE(info->LocalScanAnnotation->isDefault());
  // The four comment values are generic children of any parent.
  EXPECT_NE(childAs<CqvpCommentId>(*info, 4), nullptr);
  EXPECT_EQ(childAs<CqvpReplyCount>(*info, 7)->Value, 4);
  EXPECT_EQ(childAs<CqvpHasUnreadItems>(*info, 5)->Value, 1);
  EXPECT_NE(childAs<CqvpIsResolved>(*info, 6), nullptr);

  const CqvpAnnotationInfo* withScan = root_->Measurements->tyDistance[0]->AnnotationInfo;
  ASSERT_NE(withScan, nullptr);
  ASSERT_NE(withScan->LocalScanAnnotation, nullptr);
  EXPECT_FALSE(withScan->LocalScanAnnotation->isDefault());
  ASSERT_NE(withScan->LocalScanAnnotation->tform, nullptr);
  EXPECT_EQ(withScan->LocalScanAnnotation->tform->T->z, 3.0);
  // A default transform and an empty scan id leave the element out.
  const CqvpAnnotationInfo* defaults = root_->Measurements->tyDistance[1]->AnnotationInfo;
  ASSERT_NE(defaults->LocalScanAnnotation, nullptr);
  EXPECT_TRUE(defaults->LocalScanAnnotation->isDefault());
}

TEST_F(GoldenAnnotations, DistanceEndpointsCylinderAndSnapping) {
  const CqvpTyDistance& d = *root_->Measurements->tyDistance[0];
  ASSERT_NE(d.Pick1, nullptr);
  ASSERT_NE(d.Pick1->Position, nullptr);
  EXPECT_EQ(d.Pick1->Position->EndPointType, 1u);
  const CqvpPosition* p2 = d.Pick2->Position;
  ASSERT_NE(p2, nullptr);
  EXPECT_EQ(p2->EndPointType, 2u);
  ASSERT_NE(p2->CylinderEndPoint, nullptr);
  EXPECT_EQ(p2->CylinderEndPoint->CylinderSnapMode, 2u);
  EXPECT_EQ(p2->CylinderEndPoint->QualityPreviewUUID, L"{50000000-0000-0000-0000-000000000001}");
  const CqvpCylinder* cylinder = p2->CylinderEndPoint->Cylinder;
  ASSERT_NE(cylinder, nullptr);
  EXPECT_EQ(cylinder->radius, 0.2);
  EXPECT_EQ(cylinder->AxisZ, 1.0);
  ASSERT_EQ(cylinder->getAttributeCount(), 1);  // "fitter" kept
  ASSERT_NE(cylinder->FEQualityMetric, nullptr);
  EXPECT_EQ(cylinder->FEQualityMetric->coverage, 0.75);
  ASSERT_NE(cylinder->FEQualityMetric->R, nullptr);
  EXPECT_EQ(cylinder->FEQualityMetric->R->xx, 0.5);
  // A "Pick3" under a distance is typed but in no slot.
  EXPECT_NE(childAs<CqvpPick3>(d, 2), nullptr);

  ASSERT_NE(d.OrthoSnap, nullptr);
  EXPECT_EQ(d.OrthoSnap->Direction, 3u);
  EXPECT_EQ(d.OrthoSnap->ResolutionMode, 2u);
  ASSERT_NE(d.OrthoSnap->SnapCoordinate, nullptr);
  const CqvpSnapFrame* frame = d.OrthoSnap->SnapFrame;
  ASSERT_NE(frame, nullptr);
  // Fixed first: it is the frame; the later global frame fills nothing.
  ASSERT_NE(frame->SnapFrameFixed, nullptr);
  EXPECT_EQ(frame->SnapFrameGlobal, nullptr);
  ASSERT_NE(frame->SnapFrameFixed->R, nullptr);
  EXPECT_EQ(frame->SnapFrameFixed->R->yx, -1.0);
  EXPECT_EQ(childAs<CqvpSnapFrameGlobal>(*frame, 1)->Value, 2);

  const CqvpTyDistance& d2 = *root_->Measurements->tyDistance[1];
  EXPECT_EQ(d2.OrthoSnap->Direction, 0u);       // "x" in lower case
  EXPECT_EQ(d2.OrthoSnap->ResolutionMode, 0u);  // "plane"
  ASSERT_NE(d2.OrthoSnap->SnapFrame->SnapFrameGlobal, nullptr);
  EXPECT_EQ(d2.OrthoSnap->SnapFrame->SnapFrameFixed, nullptr);
}

TEST_F(GoldenAnnotations, OtherMeasurementsAndTwoAndAHalfDLists) {
  const CqvpMeasurements& m = *root_->Measurements;
  const CqvpSinglePointMeasurement& single = *m.SinglePointMeasurement[0];
  ASSERT_NE(single.Pick1, nullptr);
  EXPECT_EQ(single.Pick1->Position->EndPointType, 1u);  // cylinder text in lower case
  EXPECT_EQ(single.Pick1->Position->CylinderEndPoint->CylinderSnapMode, 1u);
  EXPECT_NE(childAs<CqvpPick2>(single, 1), nullptr);  // no Pick2 slot here
  EXPECT_EQ(single.Visible->Value, 0);                // "true"
  ASSERT_NE(single.FillColor, nullptr);

  const CqvpAngle& angle = *m.Angle[0];
  ASSERT_NE(angle.Pick3, nullptr);
  EXPECT_EQ(angle.Pick3->y, 1.0);
  EXPECT_EQ(angle.Precision->Value, 1);

  const CqvpAdvanced& advanced = *m.Advanced[0];
  EXPECT_EQ(advanced.Normal2->z, -1.0);
  EXPECT_EQ(advanced.ShowStyle->Value, 2);
  EXPECT_EQ(advanced.MeasurementSource->Value, 4);

  ASSERT_EQ(m.tyPick[0]->Position.size(), 2u);
  EXPECT_EQ(m.tyPick[0]->Position[1]->x, 2.0);

  const CqvpQv25DNote& note = *m.Qv25DNote[0];
  EXPECT_EQ(note.Pick_Angle->y, 0.25);
  EXPECT_EQ(note.Text->Value, L"2.5-D note");
  EXPECT_EQ(note.ScanId->Value, L"{aaaaaaaa-0000-0000-0000-000000000001}");
  ASSERT_NE(note.Relate3DGUID, nullptr);

  const CqvpQv25DDistance& dist = *m.Qv25DDistance[0];
  ASSERT_NE(dist.Pick1_25D, nullptr);
  ASSERT_NE(dist.Pick2_25D, nullptr);
  EXPECT_EQ(dist.Pick2_Angle->x, 0.3);

  // The first pick of each kind is a list in "Qv25DAngle", the others single.
  const CqvpQv25DAngle& a = *m.Qv25DAngle[0];
  ASSERT_EQ(a.Pick1_25D.size(), 2u);
  EXPECT_EQ(a.Pick1_25D[1]->x, 2.0);
  ASSERT_NE(a.Pick2_25D, nullptr);
  EXPECT_EQ(a.Pick2_25D->x, 3.0);
  EXPECT_NE(childAs<CqvpPick2_25D>(a, 6), nullptr);
  ASSERT_EQ(a.Pick1_Angle.size(), 2u);
  EXPECT_EQ(a.Pick3_Angle->y, 4.0);
  EXPECT_EQ(a.Relate3DGUID->Value, L"r");
}

TEST_F(GoldenAnnotations, MarkupAndAttachedProject) {
  const CqvpQvMarkup& markup = *root_->Measurements->QvMarkup[0];
  EXPECT_EQ(markup.scanID, L"");
  EXPECT_EQ(markup.visible, 0);
  ASSERT_NE(markup.FillColor, nullptr);
  ASSERT_NE(markup.AnnotationInfo, nullptr);
  EXPECT_EQ(markup.AnnotationInfo->SourceY, 2.5);
  ASSERT_EQ(markup.VertexList->Vertex.size(), 3u);
  ASSERT_EQ(markup.NormalList->Normal.size(), 1u);
  ASSERT_EQ(markup.TriangleMesh->Triangle.size(), 2u);
  EXPECT_EQ(markup.TriangleMesh->Triangle[1]->V3, 99);  // not checked against the vertices

  const CqvpAttachedProject& attached = *root_->Measurements->AttachedProject[0];
  EXPECT_EQ(attached.visible, 1);
  ASSERT_EQ(attached.getAttributeCount(), 1);
  EXPECT_EQ(attached.AnnotationInfo->Title, L"Site B");
  ASSERT_NE(attached.FileReference, nullptr);
  EXPECT_EQ(attached.FileReference->path, L"D:\\other\\b.qvp");
  EXPECT_NE(childAs<CqvpFileReference>(attached, 2), nullptr);
}

TEST_F(GoldenAnnotations, SharedValueElementsLinkUnderOtherTopics) {
  const CqvpVoxelTreeRunTime* scan = root_->Nodes->VoxelTreeRunTime[0];
  ASSERT_NE(scan->Visible, nullptr);
  EXPECT_EQ(scan->Visible->Value, 0);
  EXPECT_EQ(scan->NodeName->Value, L"Scan 1");
  EXPECT_EQ(scan->Path->Value, L"C:\\p\\scan1.qvs");
  const CqvpTyArcBallCamera* camera = root_->ActiveViewport->tyArcBallCamera;
  ASSERT_NE(camera, nullptr);
  ASSERT_NE(camera->Visible, nullptr);
  ASSERT_NE(camera->NodeName, nullptr);
  EXPECT_EQ(camera->NodeName->Value, L"camera");
}

}  // namespace
