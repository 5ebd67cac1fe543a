// Clip nodes written by hand into a package's document, opened and saved
// through QvProject several times: every filter keeps the limit box its order
// names, kept (cylinder) filters included; a clip keeps its identifier and
// its limit-box list, also when some orders name no box; a filter's
// "CommonProperties" come back as they were written. The saved documents are
// read with Python's zipfile and ElementTree.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/common/QvUtf8.h"
#include "platform/engine/PointClipManager.h"
#include "ProjectEditsTestSupport.h"
#include "ProjectSaveTestSupport.h"

namespace handletest {
namespace {

// Puts the ClipNode elements of the file argv[2] (wrapped in one element)
// into the AllSpatialFilters of the package argv[1]'s document.
const char* kInsertClips = R"PY(
import sys, zipfile, xml.etree.ElementTree as ET
package, clips = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(package) as z:
    entries = [(info, z.read(info)) for info in z.infolist()]
out = []
for info, data in entries:
    if info.filename.endswith('.xml'):
        root = ET.fromstring(data)
        target = root.find('PointCloudSegmentList/ClipManager/MultiSpatialFilter/AllSpatialFilters')
        assert target is not None
        for clip in ET.parse(clips).getroot():
            target.append(clip)
        data = ET.tostring(root, encoding='utf-8', xml_declaration=True)
    out.append((info, data))
with zipfile.ZipFile(package, 'w', zipfile.ZIP_DEFLATED) as z:
    for info, data in out:
        z.writestr(info.filename, data)
)PY";

// "%.17g" prints enough digits for a double to read back as exactly the same value, so a changed
// plane in a saved document comes from the save and not from this text. The longest possible
// result, an eleven-character index and four numbers of 24 characters each, is 144 characters and
// fits the buffer.
std::string plane(double x, double y, double z, double d, int index = 0) {
  char text[160];
  std::snprintf(text, sizeof text, "<Plane Index=\"%d\" X=\"%.17g\" Y=\"%.17g\" Z=\"%.17g\" D=\"%.17g\"/>", index, x, y,
                z, d);
  return text;
}

// A limit box marked by its volume type and by the offset of its one plane.
std::string limitBox(int marker) {
  // The marker is written twice, so limitBox(7) has the plane offset -7 and the volume type 7. The
  // Python checks read the volume type to recognise a box wherever it stands in the list after a
  // save.
  return "<MultiPlaneFilter><PlaneList>" + plane(0, 0, 1, -marker) + "</PlaneList><GeometryVolumeType Value=\"" +
         std::to_string(marker) + "\"/></MultiPlaneFilter>";
}

// The order is an index into the clip's LimitBoxList and is independent of where the filter stands
// in the document. The selection has to be a single element, because the checks take the filter's
// first child as its kind.
std::string filter(int order, const std::string& id, const std::string& selection) {
  return "<GeometryVolumeFilter GeometryVolumeFilterOrder=\"" + std::to_string(order) + "\" id=\"" + id + "\">" +
         selection + "</GeometryVolumeFilter>";
}

// A prism over the triangle (0,0) (1,0) (1,1), from z = 0 to z = 1.
std::string prism(int index) {
  // The normals point outwards: a point is inside when X*x + Y*y + Z*z + D is negative for all
  // five planes. For (0.75, 0.25, 0.5) they give -0.5, -0.5, -0.25, -0.25 and -0.5. The last plane
  // is the slanted side y = x. The six corners are the bottom triangle followed by the top one in
  // the same order.
  return "<Volume Index=\"" + std::to_string(index) + "\"><Planes>" + plane(0, 0, -1, 0, 0) + plane(0, 0, 1, -1, 1) +
         plane(0, -1, 0, 0, 2) + plane(1, 0, 0, -1, 3) + plane(-1, 1, 0, 0, 4) +
         "</Planes><Points><Position x=\"0\" y=\"0\" z=\"0\"/><Position x=\"1\" y=\"0\" z=\"0\"/>"
         "<Position x=\"1\" y=\"1\" z=\"0\"/><Position x=\"0\" y=\"0\" z=\"1\"/><Position x=\"1\" y=\"0\" z=\"1\"/>"
         "<Position x=\"1\" y=\"1\" z=\"1\"/></Points></Volume>";
}

// NumVolumes has to agree with the number of prism() calls. The two prisms have the same shape and
// differ only in their index. The properties become the first child of the selection; with the
// default argument the selection has no "CommonProperties" at all.
std::string rectangle(const std::string& properties = "") {
  return "<RectangleSelection SelectionOrder=\"0\">" + properties + "<VolumeInfo NumVolumes=\"2\"><VolumeLists>" +
         prism(0) + prism(1) + "</VolumeLists></VolumeInfo><GeometryVolumeType Value=\"0\"/></RectangleSelection>";
}

// Takes optional properties in the same place as rectangle(), so that one generated block can be
// given to each of the three kinds.
std::string planeSlab(const std::string& properties = "") {
  return "<PlaneSelection SelectionOrder=\"0\">" + properties +
         "<PlaneInfo distance=\"0.5\" PlaneX=\"0\" PlaneY=\"0\" PlaneZ=\"1\" PlaneDistance=\"-2\"/>"
         "<GeometryVolumeType Value=\"0\"/></PlaneSelection>";
}

// Both planes carry Index 0, the default of plane(), so they are told apart by their normals
// alone.
std::string multiPlane(const std::string& properties = "") {
  return "<MultiPlaneSelection SelectionOrder=\"0\">" + properties + "<PlaneList>" + plane(1, 0, 0, -3) +
         plane(0, 1, 0, -3) + "</PlaneList><GeometryVolumeType Value=\"0\"/></MultiPlaneSelection>";
}

// Unlike the three builders above, this selection has its "CommonProperties" built in and takes
// none from the caller, so the properties test leaves it out.
const std::string kCylinder =
    "<CylinderSelection SelectionOrder=\"0\"><CommonProperties SelectionType=\"2\"/>"
    "<CylinderInfo CenterX=\"1\" CenterY=\"2\" CenterZ=\"3\" DirectionX=\"0\" DirectionY=\"0\" DirectionZ=\"1\""
    " Radius=\"0.5\"/><GeometryVolumeType Value=\"0\"/></CylinderSelection>";

// The package qvp_ and the scan list specs_ come from the base fixture. Tests never write to qvp_
// itself: each works on a copy from packageWith() and then alternates saveCycle() with checks on
// the saved file.
class ClipNodeSaveCyclesTest : public ProjectEditsFixture {
 protected:
  // A copy of the fixture's package whose document holds the clip node.
  fs::path packageWith(const std::string& name, const std::string& clipNode) {
    // The name also goes into the clip file's name, so each case needs a name of its own to keep
    // its package apart from the others in the test's directory.
    const fs::path qvp = path(name + ".qvp");
    fs::copy_file(qvp_, qvp, fs::copy_options::overwrite_existing);
    const fs::path clips = path(name + ".clips.xml"), script = path("insert.py");
    // The wrapper makes the text one well-formed document even if several clip nodes are passed;
    // the script appends each child of the wrapper. Both streams are temporaries, closed at the
    // end of their statements, so the files are complete on disk before Python reads them.
    std::ofstream(clips) << "<Clips>" << clipNode << "</Clips>";
    std::ofstream(script) << kInsertClips;
    const std::string command =
        "/usr/bin/python3 '" + script.string() + "' '" + qvp.string() + "' '" + clips.string() + "'";
    // A nonzero status also covers a document without the AllSpatialFilters element, because the
    // script asserts that it exists. EXPECT is used because ASSERT cannot return from a function
    // with a result; the path is returned even after a failure.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return qvp;
  }

  // Filters and boxes are passed as finished XML, several elements simply joined. The one tree
  // entry names the fixture's first scan and places it with no shift, no rotation and unit scale.
  std::string clipNode(const std::string& guid, const std::string& filters, const std::string& boxes) const {
    return "<ClipNode guid=\"" + guid + "\"><AllGeometryVolumeFilters>" + filters +
           "</AllGeometryVolumeFilters><LimitBoxList>" + boxes + "</LimitBoxList><TreeList><Tree Index=\"0\">" +
           "<FileId Value=\"" + Korveth::Nexmora::Foundation::toUtf8(specs_[0].id.getWString()) +
           "\"/><Visible Value=\"1\"/><CurrentPos X=\"0\" Y=\"0\" Z=\"0\"/><CurrentRot X=\"0\" Y=\"0\" Z=\"0\"/>" +
           "<CurrentScale X=\"1\" Y=\"1\" Z=\"1\"/></Tree></TreeList><ClipOutSide Value=\"0\"/></ClipNode>";
  }

  // Opens the package, marks it changed and saves it.
  void saveCycle(const fs::path& qvp) {
    // The handle lives only in this function, so the next open of the package reads what was
    // written to disk. A failed ASSERT leaves just this helper and the calling test goes on, which
    // is why the tests check the saved document afterwards.
    QvSharedPtr<QvProject> project = open(qvp);
    ASSERT_TRUE(project);
    // The cycle makes no edit of its own, so the flag is set by hand before the save.
    project->getImpl()->state()->setIsProjectDirty(true);
    ASSERT_EQ(project->save(), QV_SUCCESS);
  }

  // The package's clip nodes in canonical XML, one per line.
  std::string clipNodesOf(const fs::path& qvp) {
    // The canonical form sorts attributes and strips white space around text, so two results
    // differ only in content or in the order of elements. A document without clip nodes gives an
    // empty string.
    const fs::path out = path("clips.txt");
    EXPECT_EQ(statetest::runPythonCheck(dir_.path(), qvp,
                                        "out = open(r'" + out.string() +
                                            "', 'w')\n"
                                            "for clip in root.iter('ClipNode'):\n"
                                            "    out.write(ET.canonicalize(ET.tostring(clip), strip_text=True))\n"
                                            "    out.write('\\n')\n"),
              0);
    // Every call writes the same clips.txt, so the content is returned and not the path; a later
    // call would replace it.
    return bytesOf(out);
  }
};

// Asserts that every filter's order names the box marked for its kind.
std::string boxesPairedCheck(size_t boxCount) {
  // Each order is resolved against the list in the same document, so a save may renumber the boxes
  // as long as filter and box stay paired. For the boxes 9, 7 a rectangle of order 0 finds '9' and
  // a cylinder of order 1 finds '7'. The box count catches boxes that were dropped or doubled, and
  // a filter kind outside the table ends the script with an error.
  return "kinds = {'CylinderSelection': '7', 'RectangleSelection': '9'}\n"
         "clips = list(root.iter('ClipNode'))\n"
         "assert len(clips) == 1, len(clips)\n"
         "boxes = clips[0].find('LimitBoxList').findall('MultiPlaneFilter')\n"
         "assert len(boxes) == " +
         std::to_string(boxCount) +
         ", len(boxes)\n"
         "for f in clips[0].find('AllGeometryVolumeFilters').findall('GeometryVolumeFilter'):\n"
         "    kind = f[0].tag\n"
         "    order = int(f.get('GeometryVolumeFilterOrder'))\n"
         "    assert 0 <= order < len(boxes), (kind, order)\n"
         "    got = boxes[order].find('GeometryVolumeType').get('Value')\n"
         "    assert got == kinds[kind], (kind, order, got)\n";
}

TEST_F(ClipNodeSaveCyclesTest, EveryFilterKeepsItsOwnLimitBoxThroughSaves) {
  struct Case {
    const char* name;
    std::string filters;
  };
  // The place in the document and the order vary separately. The second case swaps only the places
  // of the filters, the third swaps the orders together with the boxes. Code that pairs filters
  // and boxes by document position would pass the first case and fail the second.
  const Case cases[] = {
      {"cylinder then rectangle", filter(0, "{CYL-1}", kCylinder) + filter(1, "{RECT-1}", rectangle())},
      {"rectangle then cylinder", filter(1, "{RECT-1}", rectangle()) + filter(0, "{CYL-1}", kCylinder)},
      {"cylinder naming the second box", filter(1, "{CYL-1}", kCylinder) + filter(0, "{RECT-1}", rectangle())},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Box 7 belongs to the cylinder, box 9 to the rectangle.
    const bool cylinderFirst = std::string(c.name) != "cylinder naming the second box";
    // In the third case the cylinder has order 1, so its box 7 has to come second in the list.
    const std::string boxes = cylinderFirst ? limitBox(7) + limitBox(9) : limitBox(9) + limitBox(7);
    const fs::path qvp = packageWith("pairs" + std::to_string(n++), clipNode("{CLIP-1}", c.filters, boxes));
    // Run before any save, this proves that the handwritten pairing is right, so a later failure
    // can be put down to the save.
    ASSERT_EQ(statetest::runPythonCheck(dir_.path(), qvp, boxesPairedCheck(2)), 0);
    // Each cycle starts from the output of the one before, so an error that needs a saved document
    // as its input shows up from the second cycle on.
    for (int cycle = 1; cycle <= 3; ++cycle) {
      SCOPED_TRACE("cycle " + std::to_string(cycle));
      // The live rectangle is bounded by its own box.
      QvSharedPtr<QvProject> project = open(qvp);
      ASSERT_TRUE(project);
      const auto* node = clipsOf(*project)->getClipNode(0);
      ASSERT_NE(node, nullptr);
      // The document holds two filters but the live node lists one, the rectangle. The cylinder's
      // pairing can therefore be checked only in the saved XML.
      ASSERT_EQ(node->getSpatialFilters().size(), 1u);
      ASSERT_TRUE(node->getSpatialFilters()[0].limitBox);
      EXPECT_EQ(node->getSpatialFilters()[0].limitBox->getVolumeType(), 9);
      // Releases this handle before saveCycle() opens the same package again.
      project = QvSharedPtr<QvProject>();
      saveCycle(qvp);
      EXPECT_EQ(statetest::runPythonCheck(dir_.path(), qvp, boxesPairedCheck(2)), 0);
    }
  }
}

TEST_F(ClipNodeSaveCyclesTest, AClipWithOrdersNamingNoBoxIsTheSameAtEverySave) {
  // One box, named by the plane filter; the other two orders name none.
  const std::string filters =
      filter(0, "{GVF-1}", planeSlab()) + filter(3, "{GVF-4}", multiPlane()) + filter(5, "{GVF-5}", kCylinder);
  // With a single box the only valid index is 0, so the orders 3 and 5 point past the end of the
  // list.
  const fs::path qvp = packageWith("pastTheEnd", clipNode("{CLIP-1}", filters, limitBox(9)));
  std::vector<std::string> saved;
  for (int cycle = 1; cycle <= 3; ++cycle) {
    SCOPED_TRACE("save " + std::to_string(cycle));
    saveCycle(qvp);
    saved.push_back(clipNodesOf(qvp));
    // The two orders without a box are checked as at least 1 and not as 3 and 5: a save may
    // renumber them, but 0 would tie those filters to the plane filter's box.
    EXPECT_EQ(statetest::runPythonCheck(dir_.path(), qvp,
                                        "clips = list(root.iter('ClipNode'))\n"
                                        "assert len(clips) == 1, len(clips)\n"
                                        "assert clips[0].get('guid') == '{CLIP-1}', clips[0].get('guid')\n"
                                        "boxes = clips[0].find('LimitBoxList').findall('MultiPlaneFilter')\n"
                                        "assert len(boxes) == 1, len(boxes)\n"
                                        "assert boxes[0].find('GeometryVolumeType').get('Value') == '9'\n"
                                        "orders = {f.get('id'): int(f.get('GeometryVolumeFilterOrder'))\n"
                                        "          for f in clips[0].iter('GeometryVolumeFilter')}\n"
                                        "assert orders['{GVF-1}'] == 0, orders\n"
                                        "assert orders['{GVF-4}'] >= 1 and orders['{GVF-5}'] >= 1, orders\n"),
              0);
  }
  // The first save is the baseline, not the handwritten input, since a save may rewrite details
  // such as the orders. After that the clip must not change, so a box or filter added at each save
  // would fail here.
  EXPECT_EQ(saved[1], saved[0]);
  EXPECT_EQ(saved[2], saved[0]);
}

TEST_F(ClipNodeSaveCyclesTest, FilterCommonPropertiesComeBackAsWritten) {
  // Each filter kind with properties of its own: bounds, the inverted flag,
  // a layer index and a global transform (a quarter turn and a move).
  auto properties = [](int k) {
    // Every value that depends on k differs between the filters, so properties that end up on the
    // wrong filter are noticed. For k = 2 the text holds SelectionType 2, Min Z 2.125, Max Z 7.5,
    // LayerIndex 4 and m34 9. The decimals are pasted behind the integer, which gives k + 0.125
    // only while k is not negative.
    char text[1024];
    std::snprintf(text, sizeof text,
                  "<CommonProperties SelectionType=\"%d\"><BoundingBox><Min X=\"-1.5\" Y=\"-2.25\" Z=\"%d.125\"/>"
                  "<Max X=\"3\" Y=\"4\" Z=\"%d.5\"/></BoundingBox><Inverted Value=\"1\"/><LayerIndex Value=\"%d\"/>"
                  "<GlobalTransform m11=\"0\" m21=\"1\" m31=\"0\" m41=\"0\" m12=\"-1\" m22=\"0\" m32=\"0\" m42=\"0\""
                  " m13=\"0\" m23=\"0\" m33=\"1\" m43=\"0\" m14=\"10.5\" m24=\"-3.25\" m34=\"%d\" m44=\"1\"/>"
                  "</CommonProperties>",
                  k, k, k + 5, k + 2, k + 7);
    return std::string(text);
  };
  // The argument of properties() has to equal the digit in the filter's id, because the check
  // reads k back from the sixth character of the id, as the 2 in "{GVF-2}". That works for single
  // digits only.
  const std::string filters = filter(0, "{GVF-1}", rectangle(properties(1))) +
                              filter(1, "{GVF-2}", planeSlab(properties(2))) +
                              filter(2, "{GVF-3}", multiPlane(properties(3)));
  // There is one box for each of the orders 0 to 2, so every filter has a box and only the
  // properties are under test.
  const fs::path qvp =
      packageWith("properties", clipNode("{CLIP-1}", filters, limitBox(7) + limitBox(8) + limitBox(9)));
  // The numbers are compared exactly, which is sound because fractions such as .125, .25 and .5
  // have exact binary forms. Matrix entries are looked up by name, so their order in the element
  // does not matter.
  const std::string check =
      "filters = list(root.iter('GeometryVolumeFilter'))\n"
      "assert len(filters) == 3, len(filters)\n"
      "for f in filters:\n"
      "    k = int(f.get('id')[5])\n"
      "    p = f[0].find('CommonProperties')\n"
      "    assert p is not None, k\n"
      "    assert int(p.get('SelectionType')) == k\n"
      "    lo, hi = p.find('BoundingBox/Min'), p.find('BoundingBox/Max')\n"
      "    assert [float(lo.get(a)) for a in 'XYZ'] == [-1.5, -2.25, k + 0.125], k\n"
      "    assert [float(hi.get(a)) for a in 'XYZ'] == [3, 4, k + 5.5], k\n"
      "    assert int(p.find('Inverted').get('Value')) == 1, k\n"
      "    assert int(p.find('LayerIndex').get('Value')) == k + 2, k\n"
      "    t = p.find('GlobalTransform')\n"
      "    want = {'m11': 0, 'm21': 1, 'm12': -1, 'm22': 0, 'm33': 1, 'm14': 10.5, 'm24': -3.25, 'm34': k + 7,\n"
      "            'm44': 1, 'm31': 0, 'm41': 0, 'm32': 0, 'm42': 0, 'm13': 0, 'm23': 0, 'm43': 0}\n"
      "    assert {n: float(t.get(n)) for n in want} == want, (k, t.attrib)\n";
  // The second pass opens a document the project wrote itself, which shows that the saved form of
  // the properties can be read again.
  for (int cycle = 1; cycle <= 2; ++cycle) {
    SCOPED_TRACE("save " + std::to_string(cycle));
    saveCycle(qvp);
    EXPECT_EQ(statetest::runPythonCheck(dir_.path(), qvp, check), 0);
  }
}

}  // namespace
}  // namespace handletest
