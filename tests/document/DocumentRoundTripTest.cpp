// Documents read, written, and read and written again with the project
// reader and writer: the second reading gives the same tree and the second
// writing the same bytes. The fixtures are small inputs that once broke this.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "document/CqvpDocument.h"
#include "document/CqvpElements.h"
#include "document/CqvpParser.h"
#include "document/CxmlTranscoder.h"
#include "tests/document/SchemaAnnotationsSupport.h"
#include "XmlTestSupport.h"

namespace {

std::string readFixture(const char* name) {
  return annotationtest::readFile(annotationtest::dataDir() / "roundtrip" / name);
}

struct Reading {
  std::unique_ptr<CqvpDocument> document = std::make_unique<CqvpDocument>();
  bool ok = false;
};

Reading read(const std::string& text) {
  Reading r;
  CqvpParser parser;
  r.ok = parser.parseMemory(text, r.document.get());
  return r;
}

// Reads the fixture, writes it, reads and writes that again; checks that the
// trees and the texts agree and hands back the second reading.
Reading roundTrip(const char* fixture, std::string* written = nullptr) {
  const std::string input = readFixture(fixture);
  EXPECT_FALSE(input.empty()) << fixture;
  Reading first = read(input);
  EXPECT_TRUE(first.ok) << fixture;
  bool ok = false;
  const std::string once = xmltest::write(*first.document, &ok);
  EXPECT_TRUE(ok) << fixture;
  Reading second = read(once);
  EXPECT_TRUE(second.ok) << fixture << ":\n" << once;
  EXPECT_TRUE(xmltest::sameTree(first.document->getRoot(), second.document->getRoot())) << fixture;
  const std::string twice = xmltest::write(*second.document, &ok);
  EXPECT_TRUE(ok) << fixture;
  EXPECT_EQ(once, twice) << fixture;
  if (written != nullptr) *written = once;
  return second;
}

}  // namespace

TEST(DocumentRoundTrip, UnsignedFieldsReadBackEveryValueTheyWrite) {
  // A negative text keeps the two's complement of its number; the writer then
  // writes 4294967295, which must read back as itself.
  std::string written;
  Reading back = roundTrip("unsigned_negative.xml", &written);
  auto* tform = dynamic_cast<CqvpTransform*>(back.document->getRoot());
  ASSERT_NE(tform, nullptr);
  EXPECT_EQ(tform->t, 4294967295u);
  EXPECT_NE(written.find("<tform t=\"4294967295\"/>"), std::string::npos) << written;

  struct Case {
    const wchar_t* text;
    std::uint32_t value;
  } cases[] = {
      {L"0", 0u},
      {L"2147483647", 2147483647u},
      {L"2147483648", 2147483648u},
      {L"4294967295", 4294967295u},
      {L"4294967296", 4294967295u},  // beyond: saturates
      {L"99999999999999999999", 4294967295u},
      {L"  +7x", 7u},
      {L"-1", 4294967295u},
      {L"-2147483648", 2147483648u},
      {L"-99999999999", 2147483648u},  // the saturated int reading, as before
      {L"", 0u},
      {L"x1", 0u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CxmlTranscoder::toUnsigned(c.text), c.value) << xmltest::toUtf8(c.text);
  }
}

TEST(DocumentRoundTrip, DoublesAtTheFiniteLimitStayFinite) {
  // The largest double written with 15 digits would round above the finite
  // range; the nearest 15-digit text inside it is written instead.
  std::string written;
  Reading back = roundTrip("double_largest.xml", &written);
  auto* scaling = dynamic_cast<CqvpScaling*>(back.document->getRoot());
  ASSERT_NE(scaling, nullptr);
  EXPECT_NE(written.find("x=\"1.79769313486231e+308\""), std::string::npos) << written;
  EXPECT_NE(written.find("y=\"-1.79769313486231e+308\""), std::string::npos) << written;
  EXPECT_NE(written.find("z=\"1.79769313486231e+308\""), std::string::npos) << written;
  EXPECT_TRUE(std::isfinite(scaling->x));
  EXPECT_TRUE(std::isfinite(scaling->y));
  EXPECT_EQ(scaling->x, 1.79769313486231e+308);
  EXPECT_EQ(scaling->y, -1.79769313486231e+308);
  EXPECT_LE(scaling->x, DBL_MAX);

  // Other precisions round toward zero the same way, dropping the zeros that
  // the general format drops.
  struct Case {
    int precision;
    double value;
    const char* text;
  } cases[] = {
      {1, DBL_MAX, " v=\"1e+308\""},
      {3, DBL_MAX, " v=\"1.79e+308\""},
      {3, -DBL_MAX, " v=\"-1.79e+308\""},
      {15, 1.797693134862315e308, " v=\"1.79769313486231e+308\""},
      {15, 1.79769313486231e308, " v=\"1.79769313486231e+308\""},  // already inside: unchanged
      {17, DBL_MAX, " v=\"1.7976931348623157e+308\""},
      {15, 1e308, " v=\"1e+308\""},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    out.precision(c.precision);
    CxmlFormatter formatter(out);
    formatter.writeDoubleAttribute(L"v", c.value);
    formatter.flush();
    EXPECT_EQ(out.str(), c.text) << c.precision;
  }
}

TEST(DocumentRoundTrip, TheRootIsWrittenEvenWhenItsClassWouldOmitIt) {
  // "S" with every value at its default is left out as a child, but a
  // document without its root is no XML document.
  std::string written;
  Reading back = roundTrip("omitted_root.xml", &written);
  EXPECT_EQ(written, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<S/>\n");
  ASSERT_NE(dynamic_cast<CqvpScaling*>(back.document->getRoot()), nullptr);
  // Below the root the rule still holds.
  Reading nested = read("<tform t=\"1\"><S/><S x=\"2\"/></tform>");
  ASSERT_TRUE(nested.ok);
  EXPECT_EQ(
      xmltest::write(*nested.document),
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<tform t=\"1\">\n\t<S x=\"2\"/>\n</tform>\n");
}

TEST(DocumentRoundTrip, AttributesExpandedPastTheBoundFailWithoutLeaking) {
  // 2,600 attributes each expanding an entity of 50,000 characters: the
  // parser library's own memory reaches its bound inside the start tag. The
  // parse stops with TooLarge; the sanitizer build checks that nothing the
  // library held is left behind, parse after parse.
  std::string xml = "<!DOCTYPE a [<!ENTITY e '" + std::string(50000, 'x') + "'>]><a";
  for (int i = 0; i < 2600; ++i) xml += " a" + std::to_string(i) + "='&e;'";
  xml += "/>";
  for (int round = 0; round < 2; ++round) {
    CxmlDocument document;
    CxmlParser parser;
    EXPECT_FALSE(parser.parseMemory(xml, &document));
    EXPECT_EQ(parser.getStatus(), CxmlParseStatus::TooLarge);
    EXPECT_EQ(document.getRoot(), nullptr);
  }
  // The parser works normally afterwards.
  Reading fine = read("<S x=\"3\"/>");
  EXPECT_TRUE(fine.ok);
}
