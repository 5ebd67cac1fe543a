// The colour ramp through a saved project package: the engine ramp writes the
// "ActiveColorRamp" element, the package is saved, an independent reader
// (Python's xml.etree over the package's XML) checks the element, and the
// adapter fills a record from the reopened package.
#include <gtest/gtest.h>

#include <fstream>

#include "document/CqvpDocument.h"
#include "document/CqvpElements.h"
#include "document/CqvpParser.h"
#include "package/ColorRampAdapter.h"
#include "package/ProjectPackage.h"
#include "platform/common/QvUtf8.h"
#include "platform/engine/tyColorRamp.h"
#include "support/TestData.h"

using namespace Korveth::Nexmora::Data;
using Korveth::Nexmora::Engine::ColorRampIndexNode;
using Korveth::Nexmora::Engine::ColorRampNode;
using Korveth::Nexmora::Engine::tyColorRamp;
using Korveth::Nexmora::Foundation::fromUtf8;

namespace {

// 50 stops and 50 labels with values that survive 15 significant digits.
tyColorRamp fullRamp() {
  // The name holds characters that XML has to escape in an attribute, so the round trip also
  // covers escaping.
  tyColorRamp ramp(L"Elevation <50> & \"all\"");
  // Clearing first makes the fifty stops added below the whole list, as the script's exact count
  // requires.
  ramp.clearColors();
  // The colours stay within 0 to 255: red ends at 245 and green at 206. Dividing by 64 gives
  // positions with exact binary values, up to 49/64 = 0.765625, so they can be compared with ==.
  for (int i = 0; i < 50; ++i)
    ramp.addColorNode(static_cast<float>(i * 5), static_cast<float>(255 - i), static_cast<float>(i % 7), i % 3 == 0,
                      static_cast<float>(i) / 64.0f);
  // The labels run from -10 to 14.5 in steps of a half, which are exact as doubles too.
  for (int i = 0; i < 50; ++i) ramp.addLabelNode(-10.0 + i * 0.5);
  ramp.setRampType(3);
  ramp.setRampWidth(512);
  ramp.setLabelRounding(2);
  ramp.setIntensityRangeStart(-0.25);
  ramp.setIntensityRangeEnd(4095.5);
  ramp.setElevationRangeStart(-12.125);
  ramp.setElevationRangeEnd(88.75);
  ramp.setElevationUpdateMode(1);
  ramp.setRangeMinMax(-13, 89);
  ramp.setOutRangePointDisplayMode(2);
  ramp.setFixedStyle(true);
  return ramp;
}

// Saves a package whose document the callback fills; returns its path.
template <class Fill>
std::string savePackage(const qvtest::ScratchDir& dir, const std::string& name, Fill fill) {
  // The callback runs between creating the document and saving it, because it needs an existing
  // p.document and its changes have to reach the file. The checks use EXPECT since the function
  // returns a value, so the path comes back even when a step fails.
  const std::string path = (dir / name).string();
  ProjectPackage* p = makeProjectPackage(fromUtf8(path));
  EXPECT_EQ(createProjectDocument(*p), 100);
  fill(*p);
  EXPECT_EQ(saveProjectPackage(*p), 100);
  deleteProjectPackage(p);
  return path;
}

// The record starts with its default values, so a field the document does not set can be compared
// with a fresh ColorRampNode. It is returned by value and outlives the package, which is closed
// and then deleted here. The status is passed on only if the caller gives a pointer for it.
ColorRampNode readBack(const std::string& path, int* code = nullptr) {
  ProjectPackage* p = makeProjectPackage(fromUtf8(path));
  ColorRampNode record;
  const int c = readActiveColorRamp(p, record);
  if (code != nullptr) *code = c;
  closeProjectPackage(*p);
  deleteProjectPackage(p);
  return record;
}

// The package's document with the fragment in place of its ramp.
std::string savePackageWithRamp(const qvtest::ScratchDir& dir, const std::string& name, const std::string& ramp) {
  // The fragment is parsed into a document of its own and replaces the created one only after
  // parsing succeeded. A failed ASSERT leaves just the lambda, so the package would then be saved
  // with the document it had before.
  return savePackage(dir, name, [&](ProjectPackage& p) {
    auto parsed = std::make_unique<CqvpDocument>();
    CqvpParser parser;
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Korveth Version=\"1.0\">" + ramp + "</Korveth>";
    ASSERT_TRUE(parser.parseMemory(xml, parsed.get()));
    // release() gives up the local pointer's ownership at the moment the package takes it over, so
    // the document has a single owner.
    p.document.reset(parsed.release());
  });
}

}  // namespace

TEST(ColorRampAdapter, FullRampRoundTripsThroughThePackage) {
  qvtest::ScratchDir dir;
  const tyColorRamp ramp = fullRamp();
  const std::string path = savePackage(dir, "ramp.qvp", [&](ProjectPackage& p) {
    CqvpKorveth* root = p.document->typedRoot;
    auto* element = new CqvpActiveColorRamp();
    // The element is both added as a child and stored in the root's typed member before the ramp
    // writes its values into it.
    ASSERT_TRUE(root->addChild(element));
    root->ActiveColorRamp = element;
    ramp.onSave(element);
  });

  // An independent reader of the saved XML.
  const std::string script = (dir / "check.py").string();
  {
    // The enclosing block ends the stream's life, so the script is flushed and closed before
    // Python is started on it.
    std::ofstream py(script);
    // The order of the child elements and of each stop's attributes is checked as well as the
    // values. The tags are a fixed "color_0" or "label_0" followed by the plain index, not a
    // padded number: stop 7 is color_07 and stop 12 is color_012.
    py << R"PY(
import sys, zipfile, xml.etree.ElementTree as ET
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
xml = [n for n in z.namelist() if n.endswith('.xml')]
root = ET.fromstring(z.read(xml[0]))
ramps = root.findall('ActiveColorRamp')
assert len(ramps) == 1, ramps
r = ramps[0]
order = [c.tag for c in r]
assert order == ['Interpolation','Width','Name','NumColors','Colors','NumLabels','Labels','LabelRounding',
                 'IntensityRangeStart','IntensityRangeEnd','ElevationRangeStart','ElevationRangeEnd',
                 'ElevationUpdateMode','RangeMax','RangeMin','DisplayMode','IsFixedStyle'], order
v = lambda tag: r.find(tag).get('Value')
assert v('Name') == 'Elevation <50> & "all"', v('Name')
assert (v('Interpolation'), v('Width'), v('NumColors'), v('NumLabels')) == ('3', '512', '50', '50')
assert float(v('IntensityRangeEnd')) == 4095.5 and float(v('ElevationRangeStart')) == -12.125
assert (v('ElevationUpdateMode'), v('DisplayMode'), v('IsFixedStyle'), v('LabelRounding')) == ('1', '2', '1', '2')
assert float(v('RangeMin')) == -13 and float(v('RangeMax')) == 89
stops = list(r.find('Colors'))
assert [s.tag for s in stops] == ['color_0%d' % i for i in range(50)]
for i, s in enumerate(stops):
    assert list(s.attrib.keys()) == ['r', 'g', 'b', 'solid', 't'], s.attrib
    assert (int(s.get('r')), int(s.get('g')), int(s.get('b'))) == (i * 5, 255 - i, i % 7), s.attrib
    assert int(s.get('solid')) == (1 if i % 3 == 0 else 0)
    assert float(s.get('t')) == i / 64.0
labels = list(r.find('Labels'))
assert [l.tag for l in labels] == ['label_0%d' % i for i in range(50)]
assert [float(l.get('Value')) for l in labels] == [-10.0 + i * 0.5 for i in range(50)]
print('ok')
)PY";
  }
  const auto result = qvtest::runCommand(qvtest::python() + " " + script + " " + path);
  EXPECT_EQ(result.status, 0) << result.output;

  // Starts at a value other than the expected 100, so a status that was never set fails the test.
  int code = 0;
  const ColorRampNode record = readBack(path, &code);
  EXPECT_EQ(code, 100);
  // The expected values come from the engine ramp's own record, so writing through onSave() and
  // reading through the adapter must agree with toRecord(). Comparing field by field makes a
  // failure name the field.
  const ColorRampNode expected = ramp.toRecord();
  EXPECT_EQ(record.rampType, expected.rampType);
  EXPECT_EQ(record.rampWidth, expected.rampWidth);
  EXPECT_EQ(record.name, expected.name);
  EXPECT_EQ(record.colors, expected.colors);
  EXPECT_EQ(record.labels, expected.labels);
  EXPECT_EQ(record.labelRounding, expected.labelRounding);
  EXPECT_EQ(record.intensityRangeStart, expected.intensityRangeStart);
  EXPECT_EQ(record.intensityRangeEnd, expected.intensityRangeEnd);
  EXPECT_EQ(record.elevationRangeStart, expected.elevationRangeStart);
  EXPECT_EQ(record.elevationRangeEnd, expected.elevationRangeEnd);
  EXPECT_EQ(record.elevationUpdateMode, expected.elevationUpdateMode);
  EXPECT_EQ(record.rangeMax, expected.rangeMax);
  EXPECT_EQ(record.rangeMin, expected.rangeMin);
  EXPECT_EQ(record.outRangeDisplayMode, expected.outRangeDisplayMode);
  EXPECT_EQ(record.fixedStyle, expected.fixedStyle);
}

TEST(ColorRampAdapter, CountsAreCappedAndArraysStopAtTheFirstGap) {
  qvtest::ScratchDir dir;
  std::string stops, labels;
  // Red holds the stop's index, so a stop read back shows which element it came from.
  for (int i = 0; i < 50; ++i) {
    stops += "<color_0" + std::to_string(i) + " r=\"" + std::to_string(i) + "\" g=\"0\" b=\"0\" solid=\"0\" t=\"0\"/>";
    labels += "<label_0" + std::to_string(i) + " Value=\"0.1\"/>";
  }
  // The declared count and the elements present both limit the result. 60 declared stops with 50
  // elements give 50, and 2 declared with 50 elements give 2. In the gap case 5 are declared but
  // color_02 is absent, so reading ends after color_00 and color_01 and never reaches color_03.
  // Missing label elements give an empty list.
  struct Case {
    std::string name, body;
    size_t colours, labels;
  } cases[] = {
      {"capped.qvp",
       "<NumColors Value=\"60\"/><Colors>" + stops + "</Colors><NumLabels Value=\"70\"/><Labels>" + labels +
           "</Labels>",
       50, 50},
      {"two.qvp",
       "<NumColors Value=\"2\"/><Colors>" + stops + "</Colors><NumLabels Value=\"1\"/><Labels>" + labels + "</Labels>",
       2, 1},
      {"gap.qvp",
       "<NumColors Value=\"5\"/><Colors><color_00 r=\"300\" g=\"-5\" b=\"0\" solid=\"7\" t=\"0.25\"/><color_01/><color_03/></Colors>",
       2, 0},
      {"none.qvp", "<NumColors Value=\"0\"/>", 0, 0},
  };
  for (const auto& c : cases) {
    const std::string path = savePackageWithRamp(dir, c.name, "<ActiveColorRamp>" + c.body + "</ActiveColorRamp>");
    int code = 0;
    const ColorRampNode record = readBack(path, &code);
    EXPECT_EQ(code, 100) << c.name;
    EXPECT_EQ(record.colors.size(), c.colours) << c.name;
    EXPECT_EQ(record.labels.size(), c.labels) << c.name;
    // The label passes through a float on its way to the double, so the text 0.1 comes back as
    // about 0.1000000015 and would not equal the double 0.1.
    if (!record.labels.empty()) EXPECT_EQ(record.labels[0], static_cast<double>(0.1f));
    // The last stop kept is color_049, so the fifty stops are in order from the first.
    if (c.name == "capped.qvp") EXPECT_EQ(record.colors.back().r, 49.0f);
    if (c.name == "gap.qvp") {
      // Colour values outside 0 to 255 are kept as they are, and any nonzero "solid", here 7,
      // reads as true. The empty color_01 still counts as a stop.
      EXPECT_EQ(record.colors[0], ColorRampIndexNode(300.0f, -5.0f, 0.0f, true, 0.25f));
      EXPECT_FALSE(record.fixedStyle);
      // The fragment has no such element, so the field must keep the default of a new record,
      // whatever that default is.
      EXPECT_EQ(record.elevationUpdateMode, ColorRampNode().elevationUpdateMode);
    }
  }
}

TEST(ColorRampAdapter, NoRampOrNoPackageLeavesTheRecordAlone) {
  qvtest::ScratchDir dir;
  // The empty callback leaves the new document without a ramp element.
  const std::string path = savePackage(dir, "plain.qvp", [](ProjectPackage&) {});
  ColorRampNode record;
  // A value no reader would produce by itself, used to notice a record that was reset or filled.
  record.name = L"keep";
  ProjectPackage* p = makeProjectPackage(fromUtf8(path));
  EXPECT_EQ(readActiveColorRamp(p, record), 101);
  closeProjectPackage(*p);
  deleteProjectPackage(p);
  // A null package is a permitted argument and gives the same status as a document without a ramp.
  ProjectPackage* none = nullptr;
  EXPECT_EQ(readActiveColorRamp(none, record), 101);
  // No file was ever written at this path, so this covers a package that cannot be read.
  ProjectPackage* missing = makeProjectPackage(fromUtf8((dir / "missing.qvp").string()));
  EXPECT_EQ(readActiveColorRamp(missing, record), 101);
  deleteProjectPackage(missing);
  // One record goes through all three calls, so a change made by any of them is seen here.
  EXPECT_EQ(record.name, L"keep");
  EXPECT_TRUE(record.colors.empty());
}
