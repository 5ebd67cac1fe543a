// Hostile documents that multiply content through declared entities in ways
// other than text: elements and white space.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <string>

#include "document/CxmlDocument.h"
#include "document/CxmlParser.h"
#include "XmlTestSupport.h"

namespace {

// An internal subset whose entity l0 holds body and whose l1..l3 each hold
// ten references to the level below, and a root using l3 `uses` times. The
// number of expansions stays well below the parser's count limit, so only
// the size bound can stop them.
std::string multiplied(const std::string& body, int uses) {
  std::string xml = "<!DOCTYPE a [<!ENTITY l0 '" + body + "'>";
  for (int i = 1; i <= 3; ++i) {
    xml += "<!ENTITY l" + std::to_string(i) + " '";
    for (int j = 0; j < 10; ++j) xml += "&l" + std::to_string(i - 1) + ";";
    xml += "'>";
  }
  xml += "]><a>";
  for (int i = 0; i < uses; ++i) xml += "&l3;";
  return xml + "</a>";
}

std::string repeated(const std::string& piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

TEST(ReaderExpansionBounds, ElementsAndWhiteSpaceFromEntitiesAreBounded) {
  struct Case {
    const char* what;
    std::string xml;
  };
  const Case cases[] = {
      // 1000 elements of 18 source bytes each, 1000 times: 18 million
      // characters of markup from a file of 18 KB.
      {"elements", multiplied(repeated("<xxxxxxxxxxxxxxx/>", 1000), 1)},
      // 100 KB of spaces, 3000 times: 300 million characters scanned.
      {"white space", multiplied(std::string(100000, ' '), 3)},
  };
  for (const Case& c : cases) {
    CxmlDocument document;
    CxmlParser parser;
    EXPECT_FALSE(parser.parseMemory(c.xml, &document)) << c.what;
    EXPECT_EQ(parser.getStatus(), CxmlParseStatus::TooLarge) << c.what;
    ASSERT_NE(document.getRoot(), nullptr) << c.what;
    EXPECT_LT(document.getRoot()->getChildCount(), 1000000) << c.what;
  }
  // The same markup written out in the file itself is read in full.
  const std::string plain = "<a>" + repeated("<xxxxxxxxxxxxxxx/>", 200000) + "</a>";
  CxmlDocument document;
  CxmlParser parser;
  ASSERT_TRUE(parser.parseMemory(plain, &document));
  EXPECT_EQ(document.getRoot()->getChildCount(), 200000);
}

long peakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Runs in a fresh process (death-test child), whose peak memory starts at
// what it inherited.
void parseHugeAttributeValue() {
  // 2000 references to an entity of 100 000 characters in one attribute
  // value: 200 million characters that the parser library would gather
  // before any handler sees the value.
  std::string xml = "<!DOCTYPE a [<!ENTITY big '" + std::string(100000, 'x') + "'>]><a v='";
  for (int i = 0; i < 2000; ++i) xml += "&big;";
  xml += "'/>";
  const long before = peakKilobytes();
  CxmlDocument document;
  CxmlParser parser;
  const bool ok = parser.parseMemory(xml, &document);
  const long grown = peakKilobytes() - before;
  std::exit(!ok && parser.getStatus() == CxmlParseStatus::TooLarge && grown < 256 * 1024 ? 0 : 1);
}

TEST(ReaderExpansionBoundsDeathTest, AttributeValueExpansionIsBoundedInsideTheParserLibrary) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(parseHugeAttributeValue(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
