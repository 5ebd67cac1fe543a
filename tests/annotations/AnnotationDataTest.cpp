// The annotation record, the annotation mix-in's kind codes and the attached
// project: defaults and deep copies, and the "AnnotationInfo" and
// "AttachedProject" elements written, checked by Python's ElementTree and
// xmllint, and read back through the document reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>

#include "annotations/AnnotationData.h"
#include "annotations/MeasurementRecords.h"
#include "support/TestData.h"
#include "tests/document/SchemaShotsSupport.h"

using namespace Korveth::Nexmora::Data;
using Korveth::Nexmora::Foundation::QV_SUCCESS;
using Korveth::Nexmora::Foundation::QvRotationMatrix;
using Korveth::Nexmora::Foundation::QvString;
using Korveth::Nexmora::Foundation::QvTransform;
using Korveth::Nexmora::Foundation::QvUUID;

using schematest::readDocument;
using schematest::writeElement;

namespace {

// Runs a Python script over an XML text; the script finds the file in argv[1]
// and reports failures through assertions (exit status and output).
qvtest::CommandResult runPythonOnXml(const std::string& script, const std::string& xml) {
  qvtest::ScratchDir dir;
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before Python opens it.
  std::ofstream(dir / "check.py") << script;
  std::ofstream(dir / "doc.xml", std::ios::binary) << xml;
  // The single quotes keep a path with spaces one shell argument.
  return qvtest::runCommand(qvtest::python() + " '" + (dir / "check.py").string() + "' '" + (dir / "doc.xml").string() +
                            "'");
}

// Cuts each wide character down to one char, so it is right only for ASCII text; here it is used
// for ids.
std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Fills the record with values that differ from the defaults, so that a field lost on the way
// shows up. The ids are created anew on each call, so a test must keep one record and compare
// against that, not against a second call.
AnnotationData sampleData() {
  AnnotationData data;
  // The angle brackets, the ampersand and the quotes have to be escaped in an XML attribute.
  data.title = L"Pipe <A> & \"B\"";
  data.description = L"Flange, east side";
  data.thirdText = L"carried only";
  // Six fixed decimals would turn 1e-7 into 0.000000, so z shows whether numbers are written with
  // enough digits.
  data.sourcePoint = {1.5, -2.25, 1e-7};
  data.attachmentIds = {QvUUID(), QvUUID()};
  data.tagIds = {QvUUID()};
  // Not nil, unlike the field's default; the writer leaves out LocalScanAnnotation for a nil scan
  // id.
  data.localScanId = QvUUID();
  // With a rotation other than the identity, a lost R element cannot go unnoticed.
  const QvRotationMatrix turn({0, 0, std::numbers::pi / 2}, {1, 1, 1});
  data.localScanTransform = QvTransform(turn, {10, 20, 30});
  return data;
}

}  // namespace

// Checks that two default records get different ids, then changes a copy and looks at its source
// again; a string or list shared between them would show the change.
TEST(AnnotationData, DefaultsAndCopiesAreDeep) {
  const AnnotationData a;
  const AnnotationData b;
  EXPECT_FALSE(a.id.isNil());
  EXPECT_NE(a.id, b.id);
  EXPECT_TRUE(a.saveFlag);
  EXPECT_TRUE(a.localScanId.isNil());
  EXPECT_TRUE(a.title.empty() && a.description.empty() && a.thirdText.empty());
  EXPECT_TRUE(a.attachmentIds.empty() && a.tagIds.empty());
  EXPECT_EQ(a.sourcePoint.x, 0.0);
  EXPECT_EQ(a.localScanTransform, QvTransform());

  const AnnotationData source = sampleData();
  AnnotationData copy = source;
  EXPECT_EQ(copy.id, source.id);
  EXPECT_EQ(copy.thirdText, source.thirdText);
  EXPECT_EQ(copy.attachmentIds, source.attachmentIds);
  EXPECT_EQ(copy.localScanTransform, source.localScanTransform);
  // One list shrinks, one grows and a string is replaced; the source must still hold 2
  // attachments, 1 tag and its old title.
  copy.attachmentIds.clear();
  copy.tagIds.push_back(QvUUID());
  copy.title = L"changed";
  EXPECT_EQ(source.attachmentIds.size(), 2u);
  EXPECT_EQ(source.tagIds.size(), 1u);
  EXPECT_EQ(source.title, L"Pipe <A> & \"B\"");
}

// The calls go through references to the two base classes and the results are read from the
// project itself, so both views must work on the same object.
TEST(AnnotationData, AttachedProjectIsKindSixAndItsInfoOperationsWorkOnItsRecord) {
  AttachedProject project;
  EXPECT_TRUE(project.isVisible());
  EXPECT_TRUE(project.getPath().isEmpty() && project.getRelativePath().isEmpty());
  QvAnnotation& annotation = project;
  EXPECT_EQ(annotation.getAnnotationKind(), 6);
  QvVisibleItem& item = project;
  item.setVisible(false);
  EXPECT_FALSE(project.isVisible());

  const AnnotationData data = sampleData();
  annotation.setInfo(data);
  EXPECT_EQ(project.getInfo().id, data.id);
  EXPECT_EQ(project.getInfo().thirdText, data.thirdText);
  const QvUUID other;
  // Replaces the id alone; the title set by setInfo has to survive.
  annotation.setId(other);
  // std::as_const selects the const getInfo, while the copy below is edited through the non-const
  // one.
  EXPECT_EQ(std::as_const(project).getInfo().id, other);
  EXPECT_EQ(project.getInfo().title, data.title);

  project.setPath(QvString(L"/data/other.qvp"));
  // Taken while the project is hidden, which is why the copy is expected to be hidden too. The
  // edits that follow must not reach the original's tags or path.
  AttachedProject copy(project);
  copy.getInfo().tagIds.clear();
  copy.setPath(QvString(L"/elsewhere.qvp"));
  EXPECT_EQ(project.getInfo().tagIds.size(), 1u);
  EXPECT_EQ(project.getPath(), QvString(L"/data/other.qvp"));
  EXPECT_FALSE(copy.isVisible());

  // The kind codes in use; none of them is 4.
  for (int32_t kind : {kAnnotationKindDistance, kAnnotationKindAngle, kAnnotationKindLabel, kAnnotationKindMarkup,
                       kAnnotationKindSinglePoint, kAnnotationKindAttachedProject})
    EXPECT_NE(kind, 4);
}

// The XML is judged by two independent tools before it is read back, because a mistake made alike
// by the writer and the reader would cancel out in a plain round trip.
TEST(AnnotationData, AnnotationInfoIsWrittenAsElementTreeReadsItAndReadsBack) {
  const AnnotationData data = sampleData();
  CqvpAnnotationInfo element;
  writeAnnotationInfo(data, &element);
  const std::string xml = writeElement(element);
  QV_EXPECT_XMLLINT_ACCEPTS(xml);

  // The raw string stops inside a Python quote wherever an id is spliced in, and the next piece
  // closes that quote. The tag list also fixes the order of the children. AnnnotationTags, with
  // three n's, is the element's spelling in the document; a corrected spelling here would fail.
  std::string script = R"(import sys, xml.etree.ElementTree as ET
e = ET.parse(sys.argv[1]).getroot()
assert e.tag == 'AnnotationInfo', e.tag
assert e.get('ID') == ')" +
                       narrow(data.id.getWString()) + R"(', e.get('ID')
assert e.get('Title') == 'Pipe <A> & "B"', e.get('Title')
assert e.get('Description') == 'Flange, east side'
assert float(e.get('SourceX')) == 1.5 and float(e.get('SourceY')) == -2.25
assert abs(float(e.get('SourceZ')) - 1e-7) < 1e-20
assert [c.tag for c in e] == ['AnnotationAttachments', 'AnnnotationTags', 'LocalScanAnnotation'], [c.tag for c in e]
att = [g.get('Value') for g in e.find('AnnotationAttachments')]
assert att == [')" + narrow(data.attachmentIds[0].getWString()) +
                       "', '" + narrow(data.attachmentIds[1].getWString()) +
                       R"('], att
tags = [g.get('Value') for g in e.find('AnnnotationTags')]
assert tags == [')" + narrow(data.tagIds[0].getWString()) +
                       R"('], tags
local = e.find('LocalScanAnnotation')
assert local.get('ScanId') == ')" +
                       narrow(data.localScanId.getWString()) + R"('
t = local.find('tform/T')
assert [float(t.get(k)) for k in 'xyz'] == [10.0, 20.0, 30.0]
assert local.find('tform/R') is not None
)";
  const auto check = runPythonOnXml(script, xml);
  // A failed Python assertion gives a non-zero status, and the message then shows its output with
  // the XML.
  EXPECT_EQ(check.status, 0) << check.output << "\n" << xml;

  // Read back: every written field returns; the third text and the save flag
  // of the target are left as they were.
  auto document = readDocument(xml);
  const auto* read = dynamic_cast<const CqvpAnnotationInfo*>(document->getRoot());
  // The cast gives null when the root is of another element type; ASSERT ends the test before the
  // pointer is used.
  ASSERT_NE(read, nullptr);
  AnnotationData back;
  // Differs from the source's "carried only" and from the empty default, so both copying and
  // clearing would be noticed. The false flag below works the same way against a default of true.
  back.thirdText = L"mine";
  back.saveFlag = false;
  readAnnotationData(back, read);
  EXPECT_EQ(back.id, data.id);
  EXPECT_EQ(back.title, data.title);
  EXPECT_EQ(back.description, data.description);
  EXPECT_EQ(back.sourcePoint.x, data.sourcePoint.x);
  // Compared exactly: the text written for 1e-7 must parse to the same double.
  EXPECT_EQ(back.sourcePoint.z, data.sourcePoint.z);
  EXPECT_EQ(back.attachmentIds, data.attachmentIds);
  EXPECT_EQ(back.tagIds, data.tagIds);
  EXPECT_EQ(back.localScanId, data.localScanId);
  // Matrix entries may differ by 1e-12, unlike the source point, which must match exactly.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(back.localScanTransform(r, c), data.localScanTransform(r, c), 1e-12);
  EXPECT_EQ(back.thirdText, L"mine");
  EXPECT_FALSE(back.saveFlag);
}

// A default record still writes its two list elements, though empty, while the empty title and the
// zero source point give no attributes and the nil scan id gives no child.
TEST(AnnotationData, AnnotationInfoWithoutScanHasEmptyListsAndNoLocalScan) {
  AnnotationData data;
  CqvpAnnotationInfo element;
  writeAnnotationInfo(data, &element);
  const std::string xml = writeElement(element);
  const auto check = runPythonOnXml(R"(import sys, xml.etree.ElementTree as ET
e = ET.parse(sys.argv[1]).getroot()
assert [c.tag for c in e] == ['AnnotationAttachments', 'AnnnotationTags'], [c.tag for c in e]
assert all(len(c) == 0 for c in e)
assert e.get('Title') is None and e.get('SourceX') is None
)",
                                    xml);
  EXPECT_EQ(check.status, 0) << check.output << "\n" << xml;

  // Nothing happens without an element, in either direction.
  writeAnnotationInfo(data, nullptr);
  AnnotationData untouched = data;
  // The id stands for the whole record here: it would change if the reader reset its target.
  readAnnotationData(untouched, nullptr);
  EXPECT_EQ(untouched.id, data.id);

  // An element without lists or local scan leaves those fields alone.
  auto document = readDocument("<AnnotationInfo ID=\"{01234567-89AB-CDEF-0123-456789ABCDEF}\" Title=\"t\"/>");
  // Starts from a filled record, since with an empty one a field left alone would look the same as
  // a field cleared.
  AnnotationData target = sampleData();
  const auto scan = target.localScanId;
  const auto transform = target.localScanTransform;
  readAnnotationData(target, dynamic_cast<const CqvpAnnotationInfo*>(document->getRoot()));
  EXPECT_EQ(target.id, QvUUID::fromLegacyString(L"{01234567-89AB-CDEF-0123-456789ABCDEF}"));
  EXPECT_EQ(target.title, L"t");
  // A missing attribute is not treated like a missing child element: the sample's description is
  // replaced by empty text, while its two attachments and its local scan stay.
  EXPECT_TRUE(target.description.empty());
  EXPECT_EQ(target.attachmentIds.size(), 2u);
  EXPECT_EQ(target.localScanId, scan);
  EXPECT_EQ(target.localScanTransform, transform);
}

// Makes two trips: a minimal document is read and written again, then a project with its fields
// set is written and read back.
TEST(AnnotationData, AttachedProjectSurvivesWriteAndReadAndGainsAnEmptyFileReference) {
  // Read without "FileReference": empty paths, then written back with one.
  auto document = readDocument(
      "<Measurements><AttachedProject visible=\"1\"><AnnotationInfo ID=\"{11111111-2222-3333-4444-555555555555}\" "
      "Title=\"Annex\"/></AttachedProject></Measurements>");
  ProjectMeasurements record;
  ASSERT_EQ(readMeasurementsElement(record, dynamic_cast<const CqvpMeasurements*>(document->getRoot())), QV_SUCCESS);
  // Has to be an ASSERT, because the next line indexes the list.
  ASSERT_EQ(record.lists.attachedProjects.size(), 1u);
  const AttachedProject& read = record.lists.attachedProjects[0];
  EXPECT_TRUE(read.isVisible());
  EXPECT_TRUE(read.getPath().isEmpty() && read.getRelativePath().isEmpty());
  EXPECT_EQ(read.getInfo().title, L"Annex");

  CqvpMeasurements out;
  // The element is first added to the parent and then filled through the returned pointer.
  writeAttachedProject(read, out.addAttachedProject());
  const std::string xml = writeElement(out);
  QV_EXPECT_XMLLINT_ACCEPTS(xml);
  const auto check = runPythonOnXml(R"(import sys, xml.etree.ElementTree as ET
m = ET.parse(sys.argv[1]).getroot()
a = m.find('AttachedProject')
assert a.get('visible') == '1'
assert [c.tag for c in a] == ['AnnotationInfo', 'FileReference'], [c.tag for c in a]
f = a.find('FileReference')
assert f.get('path') == '' and f.get('relativePath') == '', f.attrib
assert a.find('AnnotationInfo').get('ID') == '11111111-2222-3333-4444-555555555555', a.find('AnnotationInfo').attrib
)",
                                    xml);
  EXPECT_EQ(check.status, 0) << check.output << "\n" << xml;

  // A full project: hidden, both paths, the whole record; back unchanged
  // except for the third text, which documents do not carry.
  AttachedProject project;
  project.setVisible(false);
  project.setInfo(sampleData());
  // The umlaut tests the character encoding and the ampersand the escaping.
  project.setPath(QvString(L"/projects/Ränder & Co/site.qvp"));
  project.setRelativePath(QvString(L"../site.qvp"));
  CqvpMeasurements second;
  writeAttachedProject(project, second.addAttachedProject());
  // Called before the document is serialised, so a stray element from it would break the count of
  // 1 checked below.
  writeAttachedProject(project, nullptr);  // nothing happens
  auto again = readDocument(writeElement(second));
  ProjectMeasurements back;
  ASSERT_EQ(readMeasurementsElement(back, dynamic_cast<const CqvpMeasurements*>(again->getRoot())), QV_SUCCESS);
  ASSERT_EQ(back.lists.attachedProjects.size(), 1u);
  const AttachedProject& p = back.lists.attachedProjects[0];
  EXPECT_FALSE(p.isVisible());
  EXPECT_EQ(p.getPath(), project.getPath());
  EXPECT_EQ(p.getRelativePath(), project.getRelativePath());
  // Compared with the project's own record, as another sampleData() would have other ids.
  EXPECT_EQ(p.getInfo().id, project.getInfo().id);
  EXPECT_EQ(p.getInfo().tagIds, project.getInfo().tagIds);
  EXPECT_EQ(p.getInfo().localScanId, project.getInfo().localScanId);
  // The source held "carried only", so an empty text shows that it was not written.
  EXPECT_TRUE(p.getInfo().thirdText.empty());
}
