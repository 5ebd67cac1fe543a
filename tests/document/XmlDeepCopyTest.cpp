// Deep copies of element subtrees: typed and generic attributes, texts and
// children come back through the writer byte for byte; deep trees copy on a
// small stack; every refused allocation gives null and leaks nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "document/CqvpDocument.h"
#include "document/CqvpElements.h"
#include "document/CqvpParser.h"
#include "document/CxmlElement.h"
#include "document/CxmlFormatter.h"
#include "geometry/GeometryHooks.h"
#include "tests/document/FailingHooks.h"

namespace {

// Gives the text of a deep copy of root. Because setRoot hands the copy to the local document, the
// caller's tree is only read and stays usable.
std::string written(const CxmlElement& root, int precision) {
  CxmlDocument document;
  // The document owns its root: hand it a copy and write that.
  CxmlElement* copy = cxmlDeepCopy(root);
  // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so cannot
  // stand in a function that returns a string.
  EXPECT_NE(copy, nullptr);
  document.setRoot(copy);
  std::ostringstream out;
  out.precision(precision);
  CxmlFormatter formatter(out);
  EXPECT_TRUE(formatter.formatDocument(document));
  return out.str();
}

std::string writtenAsIs(const CxmlDocument& document, int precision) {
  std::ostringstream out;
  out.precision(precision);
  CxmlFormatter formatter(out);
  EXPECT_TRUE(formatter.formatDocument(document));
  return out.str();
}

// Mixes numeric attributes, an unlisted attribute on a known element, escaped characters and an
// element with text around a child. Tab and newline are written as &#9; and &#10; because an XML
// parser turns raw ones in attribute values into spaces.
const std::string kCylinder =
    "<ImpFilter><CylinderSelection SelectionOrder=\"3\" note=\"a &amp; &lt;b&gt; &quot;q&quot;&#9;t&#10;n\">"
    "<CommonProperties SelectionType=\"2\"><Inverted Value=\"1\"/><SelectionId Value=\"{1234}\"/></CommonProperties>"
    "<CylinderInfo CenterX=\"0.1\" CenterY=\"-2.5\" CenterZ=\"1e-300\" DirectionX=\"0\" DirectionY=\"0\""
    " DirectionZ=\"1\" Radius=\"3.25\" extra=\"\xc3\xa9\"/>"
    "<Unknown>some text <b>inner</b> more</Unknown>"
    "<GeometryVolumeType Value=\"0\"/></CylinderSelection></ImpFilter>";

TEST(XmlDeepCopy, TypedSubtreeWritesTheSameBytes) {
  CqvpDocument document;
  CqvpParser parser;
  ASSERT_TRUE(parser.parseMemory(kCylinder, &document));
  const CxmlElement& root = *document.getRoot();
  // Seventeen significant digits are enough to tell any two doubles apart, so a value that lost
  // its last bits in the copy would show up here.
  EXPECT_EQ(written(root, 17), writtenAsIs(document, 17));
  // The copy is generic: its attributes hold the values as text, with doubles
  // exact, and it no longer depends on the source.
  std::unique_ptr<CxmlElement> copy(cxmlDeepCopy(*root.getChild(0)));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->getName(), L"CylinderSelection");
  EXPECT_EQ(copy->getAttribute(0)->getName(), L"SelectionOrder");
  EXPECT_EQ(copy->getAttribute(1)->getValue(), L"a & <b> \"q\"\tt\nn");
  const CxmlElement* info = copy->getChild(1);
  ASSERT_EQ(info->getName(), L"CylinderInfo");
  EXPECT_EQ(info->getAttribute(0)->getName(), L"CenterX");
  EXPECT_EQ(std::stod(info->getAttribute(0)->getValue()), 0.1);
  EXPECT_EQ(std::stod(info->getAttribute(2)->getValue()), 1e-300);
  // Seven numbers, CenterX to Radius, take indexes 0 to 6, so the extra attribute comes at 7,
  // after them as in the source.
  EXPECT_EQ(info->getAttribute(7)->getValue(), L"\u00e9");
  EXPECT_EQ(copy->getChild(2)->getText(), root.getChild(0)->getChild(2)->getText());
  // Values with short forms write alike at the project writer's precision.
  const std::string simple =
      "<CylinderInfo CenterX=\"1.5\" CenterY=\"-2\" CenterZ=\"0\" DirectionX=\"0\" DirectionY=\"0\""
      " DirectionZ=\"1\" Radius=\"3.25\"/>";
  CqvpDocument second;
  ASSERT_TRUE(parser.parseMemory(simple, &second));
  // These values are exact in binary and short, so 15 and 17 digits give the same text. A value
  // like 0.1 would not do: at 17 digits it is 0.10000000000000001.
  for (int precision : {15, 17}) EXPECT_EQ(written(*second.getRoot(), precision), writtenAsIs(second, precision));
}

TEST(XmlDeepCopy, DeepChainCopiesWithoutRecursion) {
  std::unique_ptr<CxmlElement> root(new CxmlElement(L"n"));
  // Follows the last element, so that each new one is attached directly without walking down the
  // chain.
  CxmlElement* tip = root.get();
  for (int i = 0; i < 200000; ++i) {
    auto* next = new CxmlElement(L"n");
    ASSERT_TRUE(tip->addChild(next));
    tip = next;
  }
  tip->addAttribute(L"end", L"1");
  std::unique_ptr<CxmlElement> copy(cxmlDeepCopy(*root));
  ASSERT_NE(copy, nullptr);
  int depth = 0;
  const CxmlElement* e = copy.get();
  while (e->getChildCount() == 1) e = e->getChild(0), ++depth;
  // The root is not counted: 200000 steps down means 200001 elements in the copy.
  EXPECT_EQ(depth, 200000);
  EXPECT_EQ(e->getAttribute(0)->getValue(), L"1");
}

using documenttest::FailingHooks;

// Refuses the first allocation, then the second, and so on, until a copy gets through with none
// refused. If a copy needs 40 allocations, rounds 1 to 40 must give null, and round 41 sees a
// count of 40, below 41, and ends the loop.
TEST(XmlDeepCopy, EveryRefusedAllocationGivesNullAndLeaksNothing) {
  CqvpDocument document;
  CqvpParser parser;
  ASSERT_TRUE(parser.parseMemory(kCylinder, &document));
  const std::string expected = writtenAsIs(document, 17);
  const GeometryHooksTable saved = GeometryHooks;
  bool done = false;
  long refused = 0;
  for (long failAt = 1; !done && failAt < 1000; ++failAt) {
    FailingHooks::install(failAt);
    CxmlElement* copy = cxmlDeepCopy(*document.getRoot());
    done = FailingHooks::count < failAt;
    // Switches refusals off but leaves the counting hooks in place, so the writing below cannot be
    // refused. The count has to be read before this, while it covers the copy alone.
    FailingHooks::failAt = -1;
    if (done) {
      ASSERT_NE(copy, nullptr);
      CxmlDocument holder;
      holder.setRoot(copy);
      EXPECT_EQ(writtenAsIs(holder, 17), expected);
    } else {
      EXPECT_EQ(copy, nullptr) << "allocation " << failAt << " refused";
      delete copy;
      ++refused;
    }
    // By now the copy is gone in both branches, with holder at the end of its block or by the
    // delete, so the live count has to be back at zero.
    GeometryHooks = saved;
    EXPECT_EQ(FailingHooks::live, 0) << "leak with allocation " << failAt << " refused";
  }
  EXPECT_TRUE(done);
  // Guards against a test that proves nothing: if the copy bypassed the hooks, the first round
  // would count 0, below 1, and end the loop with nothing refused.
  EXPECT_GT(refused, 10);
}

}  // namespace
