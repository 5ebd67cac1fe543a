// The document writer: layout, escaping, numbers, omissions, failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <streambuf>

#include "document/CxmlDocument.h"
#include "document/CxmlFormatter.h"
#include "support/TestData.h"
#include "XmlTestSupport.h"

namespace {

// Compares the writer's output byte for byte with the expected XML: layout, number formats,
// escaping, omitted elements and error states. Most tests build a tree, pass it through the
// xmltest helpers or a CxmlFormatter and look at the resulting string. The formatter may still
// hold output back, so a test that drives it directly calls flush or formatDocument before reading
// the stream. Characters that XML cannot hold are dropped silently, while bad names, duplicate
// attributes and stream errors make the write fail.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// The parent owns the new element; the returned pointer is only borrowed and stays valid as long
// as the tree does.
CxmlElement* add(CxmlElement* parent, const wchar_t* name) {
  auto* e = new CxmlElement(name);
  parent->addChild(e);
  return e;
}

TEST(XmlWriter, DocumentLayout) {
  {
    CxmlDocument document;
    EXPECT_EQ(xmltest::write(document), kDeclaration);
  }
  {
    CxmlDocument document;
    document.setRoot(new CxmlElement(L"Korveth"));
    EXPECT_EQ(xmltest::write(document), kDeclaration + "<Korveth/>\n");
  }
  {
    CxmlDocument document;
    auto* root = new CxmlElement(L"root");
    document.setRoot(root);
    root->addAttribute(L"a", L"1");
    CxmlElement* group = add(root, L"group");
    add(group, L"leaf")->setText(L"text");
    add(group, L"empty");
    add(root, L"last");
    EXPECT_EQ(xmltest::write(document), kDeclaration + "<root a=\"1\">\n"
                                                       "\t<group>\n"
                                                       "\t\t<leaf>text</leaf>\n"
                                                       "\t\t<empty/>\n"
                                                       "\t</group>\n"
                                                       "\t<last/>\n"
                                                       "</root>\n");
  }
  {
    CxmlDocument document;
    // A DTD name changes two lines: the declaration loses its standalone part, and a DOCTYPE line
    // appears whose system identifier is the name with .dtd added.
    document.setDtdName(L"project");
    document.setRoot(new CxmlElement(L"Korveth"));
    EXPECT_EQ(xmltest::write(document), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                        "<!DOCTYPE Korveth SYSTEM \"project.dtd\">\n"
                                        "<Korveth/>\n");
  }
}

TEST(XmlWriter, TextBesideChildren) {
  CxmlDocument document;
  auto* root = new CxmlElement(L"root");
  document.setRoot(root);
  CxmlElement* spaced = add(root, L"spaced");
  // The trailing space decides the position. "T " is written on a line of its own before the
  // child, while "T" below comes directly before the end tag.
  spaced->setText(L"T ");
  add(spaced, L"child");
  CxmlElement* tight = add(root, L"tight");
  tight->setText(L"T");
  add(tight, L"child");
  // Text ending in white space stands after the start tag; other text before
  // the end tag, where the reader takes it back unchanged.
  EXPECT_EQ(xmltest::write(document), kDeclaration + "<root>\n"
                                                     "\t<spaced>\n"
                                                     "T \n"
                                                     "\t\t<child/>\n"
                                                     "\t</spaced>\n"
                                                     "\t<tight>\n"
                                                     "\t\t<child/>\n"
                                                     "\tT</tight>\n"
                                                     "</root>\n");
}

// An element class with typed attributes, as the generated classes have.
struct Typed : CxmlElement {
  Typed() : CxmlElement(L"Typed") {}
  std::wstring name = L"n";
  double scale = 1.0 / 3.0;
  int32_t index = -1;
  // The largest 32-bit value: passed through a signed conversion it would come out as -1.
  uint32_t count = 4294967295u;
  bool flag = true;
  bool omitted = false;
  // Lets a test switch omission on for a single object through the omitted field.
  bool isDefault() const override { return omitted; }
  // The order of these calls is the order in the output. Attributes added with addAttribute follow
  // after them.
  void writeAttributes(CxmlFormatter& f) const override {
    f.writeStringAttribute(L"name", name);
    f.writeDoubleAttribute(L"scale", scale);
    f.writeIntAttribute(L"index", index);
    f.writeUnsignedAttribute(L"count", count);
    f.writeBoolAttribute(L"flag", flag);
    // The negated flag makes a default object show both forms, 1 for true and 0 for false.
    f.writeBoolAttribute(L"off", !flag);
  }
};

TEST(XmlWriter, TypedAttributesThenGenericOnes) {
  Typed t;
  t.addAttribute(L"extra", L"x");
  t.addAttribute(L"more", L"y");
  EXPECT_EQ(xmltest::writeElement(t),
            "<Typed name=\"n\" scale=\"0.333333333333333\" index=\"-1\" count=\"4294967295\" flag=\"1\" off=\"0\" "
            "extra=\"x\" more=\"y\"/>\n");
}

TEST(XmlWriter, DoublesInTheGeneralFormatWithFifteenDigits) {
  // The general format turns to an exponent below 1e-4, or when the number needs more than 15
  // integer digits. So 123456789012345 stays plain, while the 16-digit value is rounded to
  // 1.23456789012346e+15.
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.1, "0.1"},
      {45.0, "45"},
      {1.0 / 3.0, "0.333333333333333"},
      {2.0 / 3.0, "0.666666666666667"},
      {-0.0, "-0"},
      {0.0, "0"},
      {1e300, "1e+300"},
      {1e-7, "1e-07"},
      {123456789012345.0, "123456789012345"},
      {1234567890123456.0, "1.23456789012346e+15"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "nan"},
  };
  for (const Case& c : cases) {
    Typed t;
    t.scale = c.value;
    const std::string out = xmltest::writeElement(t);
    // The leading space and the closing quote belong to the search, so a longer number that merely
    // starts with the expected digits does not match.
    EXPECT_NE(out.find(std::string(" scale=\"") + c.text + "\""), std::string::npos) << out;
  }
  // The stream's precision decides; the wrapper changes it.
  std::ostringstream out;
  CxmlFormatter formatter(out);
  EXPECT_EQ(formatter.getStream().getPrecision(), 6);
  // setPrecision returns the previous value. 6 is the standard stream default that a bare
  // formatter starts from, and with 3 the value 3.14159 is written as 3.14.
  EXPECT_EQ(formatter.getStream().setPrecision(3), 6);
  EXPECT_EQ(formatter.getStream().getPrecision(), 3);
  EXPECT_EQ(formatter.getStream().isNarrow(), 1);
  formatter.writeDoubleAttribute(L"v", 3.14159);
  formatter.flush();
  EXPECT_EQ(out.str(), " v=\"3.14\"");
}

TEST(XmlWriter, AttributeEscaping) {
  // Tab, line feed and carriage return become character references because an XML parser would
  // otherwise normalise them to spaces in an attribute. An apostrophe needs no escape between
  // double quotes, and > is allowed there.
  struct Case {
    const wchar_t* value;
    const char* text;
  } cases[] = {
      {L"A&B", "A&amp;B"},
      {L"A&amp;B", "A&amp;amp;B"},  // read back as A&amp;B, as it was
      {L"&amp;", "&amp;amp;"},
      {L"a\"b<c>d", "a&quot;b&lt;c>d"},
      {L"it's", "it's"},
      {L"a\tb\nc\rd", "a&#9;b&#10;c&#13;d"},
      {L"bad\x01\x1f\uFFFE\uFFFF ctl", "bad ctl"},
      {L"caf\u00e9 \U0001F600", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {L"", ""},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    CxmlFormatter formatter(out);
    formatter.writeStringAttribute(L"v", c.value);
    ASSERT_TRUE(formatter.flush());
    EXPECT_EQ(out.str(), std::string(" v=\"") + c.text + "\"") << xmltest::toUtf8(c.value);
  }
  // Code points XML cannot hold at all: lone surrogates, beyond U+10FFFF.
  std::wstring odd = L"x";
  // C++ does not accept these code points as universal character names in a literal, hence the
  // casts.
  odd.push_back(static_cast<wchar_t>(0xD800));
  odd.push_back(static_cast<wchar_t>(0x110000));
  odd.push_back(L'y');
  std::ostringstream out;
  CxmlFormatter formatter(out);
  formatter.writeStringAttribute(L"v", odd);
  formatter.writeRawText(odd);
  ASSERT_TRUE(formatter.flush());
  // Both calls drop the two code points and keep x and y. The flush still succeeds, so such
  // characters do not count as a failure.
  EXPECT_EQ(out.str(), " v=\"xy\"xy");
}

TEST(XmlWriter, TextEscaping) {
  CxmlElement e(L"t");
  // Unlike in attributes, > is escaped here, so the sequence ]]>, which XML forbids in text,
  // cannot appear. Quotes stay as they are, and the control character 2 vanishes.
  e.setText(L"a&b <c> ]]> \"q\" 'a' \r\x02\U00010348");
  EXPECT_EQ(xmltest::writeElement(e), "<t>a&amp;b &lt;c&gt; ]]&gt; \"q\" 'a' &#13;\xF0\x90\x8D\x88</t>\n");
}

TEST(XmlWriter, WrittenValuesReadBackUnchanged) {
  const std::wstring values[] = {
      L"A&amp;B", L"&lt;&gt;&quot;", L"a\tb\nc\r\nd", L"  lead and trail  ", L"\"'<>&", L"\u00e9\U0001F600", L"",
  };
  CxmlDocument document;
  auto* root = new CxmlElement(L"r");
  document.setRoot(root);
  // The current attribute count gives each value its own name, v0 to v6. Equal names would make
  // the write fail.
  for (const std::wstring& v : values) root->addAttribute(L"v" + std::to_wstring(root->getAttributeCount()), v);
  // Holds only single spaces and a carriage return, which folding treats as an ordinary character,
  // so the text is already in folded form.
  add(root, L"text")->setText(L"x&amp;y <z> ]]> a\rb");
  CxmlDocument back;
  ASSERT_TRUE(xmltest::parse(xmltest::write(document), back));
  EXPECT_TRUE(xmltest::sameTree(document.getRoot(), back.getRoot()));
}

TEST(XmlWriter, DefaultElementsVanishWithTheirSubtree) {
  CxmlDocument document;
  auto* root = new CxmlElement(L"root");
  document.setRoot(root);
  auto* omitted = new Typed;
  omitted->omitted = true;
  root->addChild(omitted);
  auto* kept = new Typed;  // not default, but inside an omitted element
  omitted->addChild(kept);
  add(root, L"after");
  EXPECT_EQ(xmltest::write(document), kDeclaration + "<root>\n\t<after/>\n</root>\n");

  // An element whose children are all omitted still has children.
  CxmlDocument second;
  auto* parent = new CxmlElement(L"parent");
  second.setRoot(parent);
  auto* gone = new Typed;
  gone->omitted = true;
  parent->addChild(gone);
  // Start and end tag are chosen because the element has a child, even though that child writes
  // nothing. The short form <parent/> is for elements without children.
  EXPECT_EQ(xmltest::write(second), kDeclaration + "<parent>\n</parent>\n");

  // The root is written even when its class would omit it.
  CxmlDocument third;
  auto* root3 = new Typed;
  root3->omitted = true;
  third.setRoot(root3);
  EXPECT_EQ(xmltest::write(third),
            kDeclaration + "<Typed name=\"n\" scale=\"0.333333333333333\" index=\"-1\" count=\"4294967295\" "
                           "flag=\"1\" off=\"0\"/>\n");
}

TEST(XmlWriter, DeepTreeIsWrittenWithoutRecursion) {
  CxmlDocument document;
  CxmlElement* e = new CxmlElement(L"e");
  document.setRoot(e);
  // Indentation grows with the depth, so the output holds 64,000,000 tabs at this setting. A
  // greater depth raises that with its square.
  constexpr size_t kDepth = 8000;
  for (size_t i = 0; i < kDepth; ++i) {
    auto* child = new CxmlElement(L"e");
    e->addChild(child);
    e = child;
  }
  bool ok = false;
  std::string out;
  // A writer that recursed per level would overflow this small stack.
  xmltest::runOnSmallStack([&] { out = xmltest::write(document, &ok); });
  EXPECT_TRUE(ok);
  // Tabs: 0 + 1 + ... + depth on both tag lines, the innermost only once.
  const size_t tabs = static_cast<size_t>(std::count(out.begin(), out.end(), '\t'));
  // Level k has k tabs on each of its two tag lines, which sums to depth * (depth + 1). The
  // innermost element is a single line, so its depth is taken off once.
  EXPECT_EQ(tabs, kDepth * (kDepth + 1) - kDepth);
}

// A stream buffer that takes a fixed number of bytes, then fails.
struct FailingBuffer : std::streambuf {
  explicit FailingBuffer(size_t limit) : left(limit) {}
  size_t left;
  std::string taken;
  // No put area is ever set, so single characters arrive here one by one. Returning eof tells the
  // stream that the write failed.
  int_type overflow(int_type c) override {
    if (left == 0 || c == traits_type::eof()) return traits_type::eof();
    --left;
    taken.push_back(static_cast<char>(c));
    return c;
  }
  // Takes what still fits and returns that count. With 10 bytes left and 38 offered it returns 10,
  // and the short count puts the stream into its failed state.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const std::streamsize k = std::min<std::streamsize>(n, static_cast<std::streamsize>(left));
    taken.append(s, static_cast<size_t>(k));
    left -= static_cast<size_t>(k);
    return k;
  }
};

TEST(XmlWriter, StreamFailureIsReported) {
  CxmlDocument document;
  auto* root = new CxmlElement(L"root");
  document.setRoot(root);
  // The children alone come to about 389,000 bytes, so even the largest limit below is reached in
  // the middle of the document.
  for (int i = 0; i < 20000; ++i) add(root, L"child")->addAttribute(L"i", std::to_wstring(i));
  for (size_t limit : {size_t{0}, size_t{10}, size_t{100000}}) {
    FailingBuffer buffer(limit);
    std::ostream out(&buffer);
    CxmlFormatter formatter(out);
    EXPECT_FALSE(formatter.formatDocument(document)) << limit;
    EXPECT_EQ(formatter.getStatus(), CxmlFormatter::Status::StreamFailed);
    EXPECT_FALSE(formatter.good());
  }
  FailingBuffer roomy(size_t{1} << 40);
  std::ostream out(&roomy);
  CxmlFormatter formatter(out);
  EXPECT_TRUE(formatter.formatDocument(document));
  EXPECT_TRUE(formatter.good());

  // On Linux this device opens normally but fails every write for lack of space. The check is
  // skipped where it does not exist.
  if (std::filesystem::exists("/dev/full")) {
    std::ofstream full("/dev/full", std::ios::binary);
    CxmlFormatter onFull(full);
    EXPECT_FALSE(onFull.formatDocument(document));
  }
}

TEST(XmlWriter, NamesThatXmlCannotHoldFailTheWrite) {
  const wchar_t* badNames[] = {L"", L"1abc", L"a b", L"a<b", L"-x", L"a\"b"};
  for (const wchar_t* name : badNames) {
    CxmlDocument document;
    auto* root = new CxmlElement(L"root");
    document.setRoot(root);
    add(root, name);
    // Starts as true so that the expectation holds only if the write really reports the failure.
    bool ok = true;
    xmltest::write(document, &ok);
    EXPECT_FALSE(ok) << xmltest::toUtf8(name);

    CxmlDocument attributes;
    auto* e = new CxmlElement(L"root");
    attributes.setRoot(e);
    // The tree takes the bad name without complaint; names are checked when they are written.
    e->addAttribute(name, L"v");
    std::ostringstream out;
    CxmlFormatter formatter(out);
    EXPECT_FALSE(formatter.formatDocument(attributes));
    EXPECT_EQ(formatter.getStatus(), CxmlFormatter::Status::InvalidName);
  }
  // Names the reader accepts are written.
  CxmlDocument document;
  // The colon, hyphen, dot and digit are allowed after the first character, and letters beyond
  // ASCII are allowed anywhere in a name.
  auto* root = new CxmlElement(L"r\u00e9:\u4e2d-._1");
  document.setRoot(root);
  root->addAttribute(L"\u00e9t\u00e9", L"1");
  bool ok = false;
  const std::string out = xmltest::write(document, &ok);
  EXPECT_TRUE(ok);
  CxmlDocument back;
  EXPECT_TRUE(xmltest::parse(out, back));
}

TEST(XmlWriter, DuplicateAttributeFailsTheWrite) {
  CxmlDocument document;
  auto* t = new Typed;
  document.setRoot(t);
  // The clash is between a typed and a generic attribute, so the writer has to compare names
  // across both groups.
  t->addAttribute(L"scale", L"2");  // same name as a typed attribute
  std::ostringstream out;
  CxmlFormatter formatter(out);
  EXPECT_FALSE(formatter.formatDocument(document));
  EXPECT_EQ(formatter.getStatus(), CxmlFormatter::Status::DuplicateAttribute);
}

TEST(XmlWriter, StreamWrapperOperations) {
  std::ostringstream out;
  {
    CdualStreamT stream(out);
    // writeChar takes a string but writes just its first character: L">x" gives > alone, and the
    // empty string further down gives nothing.
    stream.writeXmlDeclarationStart().writeChar(L"?").writeChar(L">x").writeNarrowChar('\n');
    // The smallest int is written as a difference because 2147483648 does not fit an int literal.
    stream.writeInt(-2147483647 - 1).writeNarrowChar(' ').writeUnsigned(0).writeNarrowChar(' ');
    stream.writeBool(true).writeBool(false).writeNarrowChar(' ');
    // writeString converts to UTF-8 but escapes nothing, so < and & pass through unchanged.
    stream.writeString(L"\u00e9<&").writeBytes("!");
    stream.writeChar(L"");
  }  // the destructor hands buffered output on
  EXPECT_EQ(out.str(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n-2147483648 0 10 \xC3\xA9<&!");
}

}  // namespace
