// The document reader: tree building, reports, conversions, untrusted input,
// threads and locale.
#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cmath>
#include <fstream>
#include <locale>
#include <thread>

#include "document/CxmlDocument.h"
#include "document/CxmlParser.h"
#include "document/CxmlUtf16.h"
#include "support/TestData.h"
#include "XmlTestSupport.h"

namespace {

using xmltest::RecordingParser;
using xmltest::toUtf8;

TEST(XmlReader, GenericTreeHoldsEveryAttributeInDocumentOrder) {
  CxmlDocument document;
  RecordingParser parser;
  // The names come as z, a, m so that a reader that sorted attributes would fail here.
  ASSERT_TRUE(
      parser.parseMemory(R"(<Unknown z="3" a="1" m="2"><Inner q="&amp;x" r="&lt;"/><Inner/></Unknown>)", &document));
  EXPECT_EQ(parser.getStatus(), CxmlParseStatus::Success);
  EXPECT_TRUE(parser.reports.empty());
  EXPECT_EQ(parser.getDocument(), &document);
  const CxmlElement* root = document.getRoot();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->getName(), L"Unknown");
  ASSERT_EQ(root->getAttributeCount(), 3);
  EXPECT_EQ(root->getAttribute(0)->getName(), L"z");
  EXPECT_EQ(root->getAttribute(1)->getName(), L"a");
  EXPECT_EQ(root->getAttribute(2)->getName(), L"m");
  ASSERT_EQ(root->getChildCount(), 2);
  const CxmlElement* inner = root->getChild(0);
  EXPECT_EQ(inner->getAttribute(0)->getValue(), L"&x");
  EXPECT_EQ(inner->getAttribute(1)->getValue(), L"<");
  EXPECT_EQ(root->getChild(1)->getAttributeCount(), 0);
}

TEST(XmlReader, TextIsFoldedAndIndentationVanishes) {
  CxmlDocument document;
  ASSERT_TRUE(xmltest::parse("<a>\n\t<b>  Hello   world  </b>\n\t<c>\n\t\t<d/>\n\t</c>\n</a>\n", document));
  const CxmlElement* a = document.getRoot();
  EXPECT_EQ(a->getText(), L"");
  // The leading run of blanks is dropped and inner runs shrink to one blank, but the trailing run
  // also leaves one blank behind instead of vanishing.
  EXPECT_EQ(a->getChild(0)->getText(), L"Hello world ");
  EXPECT_EQ(a->getChild(1)->getText(), L"");
  EXPECT_EQ(a->getChild(1)->getChild(0)->getText(), L"");
}

// The character data of an element folds as one piece, wherever references,
// CDATA sections, comments or children split it.
TEST(XmlReader, CharacterDataFoldsAsOnePiece) {
  // For "  one <b/>  <c/> two  " the leading blanks go, "one " keeps its blank, and the blanks
  // between the children and before "two" add nothing because the text already ends in one. The
  // result is "one two ". A referenced tab folds like a typed one, while a referenced carriage
  // return is kept.
  struct Case {
    const char* xml;
    const wchar_t* text;
  } cases[] = {
      {"<a>x&#32;y</a>", L"x y"},
      {"<a>x &amp; y</a>", L"x & y"},
      {"<a>a<![CDATA[ b ]]>c</a>", L"a b c"},
      {"<a>left<!-- c -->  right</a>", L"left right"},
      {"<a>Hello<b/> world</a>", L"Hello world"},
      {"<a>  one <b/>  <c/> two  </a>", L"one two "},
      {"<a>&#13;</a>", L"\r"},
      {"<a>tab&#9;ref</a>", L"tab ref"},
      {"<a>&#x1F600;&#x10348;</a>", L"\U0001F600\U00010348"},
      {"<a>\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x9A\x80</a>", L"\u00e9\u4e2d\U0001F680"},
  };
  for (const Case& c : cases) {
    CxmlDocument document;
    ASSERT_TRUE(xmltest::parse(c.xml, document)) << c.xml;
    EXPECT_EQ(document.getRoot()->getText(), c.text) << c.xml;
  }
}

TEST(XmlReader, CreateElementLinksIntoParentOrRoot) {
  CxmlDocument document;
  CxmlParser parser;
  ASSERT_TRUE(parser.parseMemory("<root/>", &document));
  CxmlElement* root = document.getRoot();
  // Without a parent on a document that has a root: refused.
  CxmlElement stray(L"stray");
  // A refusal must leave the element with the caller. This one lives on the stack, so a document
  // that kept or deleted it would corrupt memory.
  EXPECT_EQ(parser.createElement(&stray, nullptr), nullptr);
  EXPECT_EQ(document.getRoot(), root);
  // With a parent: appended and returned.
  auto* child = new CxmlElement(L"child");
  // Once linked, the child belongs to the tree, which is why the test does not delete it.
  EXPECT_EQ(parser.createElement(child, root), child);
  ASSERT_EQ(root->getChildCount(), 1);
  EXPECT_EQ(root->getChild(0), child);
}

// A reader that keeps only some elements, as derived readers do.
struct Picky : CxmlParser {
  // Counts every element offered, including those that are then refused.
  int calls = 0;
  // The result decides what happens to the subtree: null leaves out the element and what is below
  // it, and any other element becomes the parent of the children read next.
  CxmlElement* createElement(CxmlElement* element, CxmlElement* parent) override {
    ++calls;
    if (element->getName() == L"drop") return nullptr;
    if (element->getName() == L"copy") {  // replaced by a new element
      auto* replacement = new CxmlElement(L"copied");
      for (int i = 0; i < element->getAttributeCount(); ++i) replacement->addAttributeCopy(*element->getAttribute(i));
      // Linking is the job of whoever supplies the element. The base method does it for the
      // elements passed on to it, so a replacement has to be added here.
      if (parent != nullptr) parent->addChild(replacement);
      return replacement;
    }
    return CxmlParser::createElement(element, parent);
  }
};

TEST(XmlReader, RefusedElementDropsItsSubtreeAndReplacementsTakeItsPlace) {
  CxmlDocument document;
  Picky parser;
  ASSERT_TRUE(parser.parseMemory(
      R"(<r><drop a="1"><inner/><inner><deeper/></inner>text</drop><copy x="1" y="2"><kid/></copy><keep/></r>)",
      &document));
  // The calls are for r, drop, inner, inner, deeper, copy, kid and keep. Elements below a refused
  // one are thus still offered, though none of them ends up in the tree.
  EXPECT_EQ(parser.calls, 8);
  const CxmlElement* r = document.getRoot();
  // Only copied and keep remain, in document order; the replacement stands where the copy element
  // was.
  ASSERT_EQ(r->getChildCount(), 2);
  const CxmlElement* copied = r->getChild(0);
  EXPECT_EQ(copied->getName(), L"copied");
  ASSERT_EQ(copied->getAttributeCount(), 2);
  EXPECT_EQ(copied->getAttribute(1)->getValue(), L"2");
  ASSERT_EQ(copied->getChildCount(), 1);
  EXPECT_EQ(copied->getChild(0)->getName(), L"kid");
  EXPECT_EQ(r->getChild(1)->getName(), L"keep");
}

// Named children of the top-level element are left out whole: no element of
// theirs reaches createElement, the same name deeper down is kept, and what
// they hold still counts for errors and bounds.
TEST(XmlReader, LeftOutTopChildrenAreParsedButNotBuilt) {
  // The name skip occurs directly under r, inside another skip, and inside keep. Only the one
  // inside keep may be built, since its parent is not the top element and is not itself left out.
  const std::string xml = R"(<r a="1">head<skip x="1"><inner>text<skip/></inner></skip><keep><skip y="2"/></keep>)"
                          R"(<also>more</also>tail<skip/></r>)";
  CxmlDocument document;
  // No element here is named drop or copy, so this reader serves only to count the calls.
  Picky parser;
  parser.setLeftOutTopChildren({L"skip", L"also"});
  ASSERT_TRUE(parser.parseMemory(xml, &document));
  EXPECT_EQ(parser.calls, 3);  // r, keep and the skip inside keep
  const CxmlElement* r = document.getRoot();
  ASSERT_EQ(r->getChildCount(), 1);
  EXPECT_EQ(r->getChild(0)->getName(), L"keep");
  ASSERT_EQ(r->getChild(0)->getChildCount(), 1);
  EXPECT_EQ(r->getChild(0)->getChild(0)->getAttribute(0)->getValue(), L"2");
  EXPECT_EQ(r->getAttributeCount(), 1);

  // The same parser reads the whole document once the list is empty.
  CxmlDocument whole;
  // The list stays set from one parse to the next, so it has to be cleared explicitly.
  parser.setLeftOutTopChildren({});
  ASSERT_TRUE(parser.parseMemory(xml, &whole));
  // The four are skip, keep, also and the closing skip.
  EXPECT_EQ(whole.getRoot()->getChildCount(), 4);
  // The top element's own text is what it is in the whole tree: the text of
  // the left-out children went nowhere.
  EXPECT_EQ(r->getText(), whole.getRoot()->getText());
  EXPECT_EQ(r->getText(), L"headtail");

  struct Case {
    std::string xml;
    CxmlParseStatus status;
  } failures[] = {
      {"<r><skip><a></b></skip><keep/></r>", CxmlParseStatus::ParseError},          // not well-formed inside
      {"<r><skip>&undefined;</skip></r>", CxmlParseStatus::ParseError},             // undeclared entity inside
      {"<r><skip><e><e><e><e/></e></e></e></skip></r>", CxmlParseStatus::TooDeep},  // six levels
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.xml);
    CxmlDocument failed;
    RecordingParser recording;
    recording.setMaxDepth(5);
    // Leaving out skip must not hide what is wrong inside it. Only the last case goes past the
    // depth bound; the first two reach three levels at most.
    recording.setLeftOutTopChildren({L"skip"});
    EXPECT_FALSE(recording.parseMemory(c.xml, &failed));
    EXPECT_EQ(recording.getStatus(), c.status);
  }
  // Five levels with the left-out one among them are within the bound.
  CxmlDocument five;
  CxmlParser bounded;
  bounded.setMaxDepth(5);
  bounded.setLeftOutTopChildren({L"skip"});
  EXPECT_TRUE(bounded.parseMemory("<r><skip><e><e><e/></e></e></skip></r>", &five));
}

TEST(XmlReader, FailuresKeepTheTreeBuiltSoFar) {
  // An element counts from its start tag, so the unclosed c in the first case is already a child.
  // The b with a repeated attribute is not, because its start tag itself is malformed.
  struct Case {
    const char* xml;
    int children;  // of the root, as far as read
  } cases[] = {
      {"<a><b/><c>", 2},
      {"<a><b/></a><second/>", 1},  // a second top-level element is not well-formed
      {"<a><b x='1' x='2'/></a>", 0},
      {"<a>&undefined;</a>", 0},
      {"<a><b></c></a>", 1},
  };
  for (const Case& c : cases) {
    CxmlDocument document;
    RecordingParser parser;
    EXPECT_FALSE(parser.parseMemory(c.xml, &document)) << c.xml;
    EXPECT_EQ(parser.getStatus(), CxmlParseStatus::ParseError) << c.xml;
    // The reader stops at the first fatal error, so one broken document gives exactly one fatal
    // report.
    EXPECT_EQ(parser.count("fatal"), 1u) << c.xml;
    ASSERT_NE(document.getRoot(), nullptr) << c.xml;
    EXPECT_EQ(document.getRoot()->getChildCount(), c.children) << c.xml;
  }
  CxmlDocument empty;
  RecordingParser parser;
  EXPECT_FALSE(parser.parseMemory("", &empty));
  // Empty input has no start tag, so unlike the cases above it leaves the document without a root.
  EXPECT_EQ(empty.getRoot(), nullptr);
  EXPECT_FALSE(parser.parseMemory("<a/>", nullptr));
  // A null document is told apart by its own status, even though the text itself is well-formed.
  EXPECT_EQ(parser.getStatus(), CxmlParseStatus::NoDocument);
}

TEST(XmlReader, MessagesAreCutAfterTheirPrefix) {
  CxmlDocument document;
  RecordingParser parser;
  ASSERT_FALSE(parser.parseMemory("<a>\n<b>\n</a>", &document));
  ASSERT_EQ(parser.reports.size(), 1u);
  EXPECT_EQ(parser.reports[0].kind, "fatal");
  // The error is noticed at the end tag </a>, on the third line, where </b> was still due.
  EXPECT_EQ(parser.reports[0].line, 3u);
  EXPECT_FALSE(parser.reports[0].message.empty());
  EXPECT_EQ(parser.reports[0].message.find(L"Message:"), std::wstring::npos);
}

TEST(XmlReader, WarningAloneDoesNotFail) {
  CxmlDocument document;
  RecordingParser parser;
  // Declaring an attribute twice is legal XML: the first declaration counts and a parser may warn
  // about the second. That makes it a way to get a warning without an error.
  ASSERT_TRUE(parser.parseMemory("<!DOCTYPE a [<!ATTLIST a m CDATA 'x'><!ATTLIST a m CDATA 'y'>]><a/>", &document));
  EXPECT_EQ(parser.count("warning"), 1u);
  EXPECT_EQ(parser.count("error") + parser.count("fatal"), 0u);
  ASSERT_EQ(document.getRoot()->getAttributeCount(), 1);  // the first declaration's default
  EXPECT_EQ(document.getRoot()->getAttribute(0)->getValue(), L"x");
}

TEST(XmlReader, FilesOpenByAnyName) {
  qvtest::ScratchDir dir;
  // Each part of this name breaks if the path is taken for a URL: # would start a fragment and %20
  // would turn into a blank. The non-ASCII letters also need a correct conversion from wide text.
  const std::filesystem::path file = dir / "n\u00e4me #1 %20 \u4e2d.xml";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the parser opens it.
  std::ofstream(file) << "<a x=\"1\"/>";
  CxmlDocument document;
  CxmlParser parser;
  ASSERT_TRUE(parser.parse(xmltest::widePath(file), &document));
  EXPECT_EQ(document.getRoot()->getName(), L"a");

  CxmlDocument missing;
  RecordingParser failing;
  EXPECT_FALSE(failing.parse(xmltest::widePath(dir / "missing.xml"), &missing));
  EXPECT_NE(failing.getStatus(), CxmlParseStatus::Success);
  EXPECT_FALSE(failing.reports.empty());
  CxmlDocument folder;
  // A folder exists and may even open, but cannot be read as a document. It has to fail like a
  // missing file.
  EXPECT_FALSE(failing.parse(xmltest::widePath(dir.path()), &folder));
}

TEST(XmlReader, TranscoderConversions) {
  // The longest numeric start of the text counts and the rest is ignored, so "1e" gives 1 and
  // "1,5" gives 1. Leading white space is skipped, one sign is allowed, and text without a number
  // gives 0. Too large a value becomes infinite and too small a one 0.
  struct DoubleCase {
    const wchar_t* text;
    double value;
  } doubles[] = {
      {L" 2.5e3x", 2500.0},   {L"abc", 0.0},           {L"", 0.0},       {L"-0.125", -0.125},
      {L"+7", 7.0},           {L"\t\n 1.5", 1.5},      {L".5", 0.5},     {L"1.", 1.0},
      {L"1e", 1.0},           {L"1,5", 1.0},           {L"0x10", 16.0},  {L"-0x1p-1", -0.5},
      {L"+-1", 0.0},          {L"- 1", 0.0},           {L"0.1", 0.1},    {L"1e400", HUGE_VAL},
      {L"-1e400", -HUGE_VAL}, {L"4.9e-324", 4.9e-324}, {L"1e-400", 0.0}, {L"0.333333333333333", 0.333333333333333},
  };
  for (const DoubleCase& c : doubles) EXPECT_EQ(CxmlTranscoder::toDouble(c.text), c.value) << toUtf8(c.text);
  EXPECT_TRUE(std::isinf(CxmlTranscoder::toDouble(L"inf")));
  EXPECT_TRUE(std::isnan(CxmlTranscoder::toDouble(L"nan")));
  // The digit 1 stands at decimal place 201, so the number is 1e-201 times 1e201, which is 1.
  // Cutting the text to a short buffer would lose the digit or the exponent and give a very
  // different value.
  std::wstring longNumber = L"0." + std::wstring(200, L'0') + L"1e201";
  EXPECT_DOUBLE_EQ(CxmlTranscoder::toDouble(longNumber), 1.0);

  struct IntCase {
    const wchar_t* text;
    int value;
  } ints[] = {
      {L"12abc", 12},
      {L"abc", 0},
      {L"", 0},
      {L"  -42", -42},
      {L"+5", 5},
      {L"2147483647", 2147483647},
      {L"2147483648", 2147483647},
      {L"99999999999999999999", 2147483647},
      {L"-2147483648", -2147483647 - 1},
      {L"-99999999999", -2147483647 - 1},
      {L"1.9", 1},
      {L"- 3", 0},
      {L"0x10", 0},
  };
  for (const IntCase& c : ints) EXPECT_EQ(CxmlTranscoder::toInt(c.text), c.value) << toUtf8(c.text);
  for (const wchar_t* t : {L"1", L"-3", L" 7x"}) EXPECT_TRUE(CxmlTranscoder::toBool(t)) << toUtf8(t);
  // The text is judged as a number, not as a word: "true" starts with no digit, counts as 0 and is
  // therefore false.
  for (const wchar_t* t : {L"0", L"true", L"", L"false", L"-0"}) EXPECT_FALSE(CxmlTranscoder::toBool(t)) << toUtf8(t);
}

TEST(XmlReader, Utf16ToWideText) {
  // Expects wide characters of 32 bits, so that a surrogate pair becomes a single one. The pair
  // DBFF DFFF gives 0x10000 + (0x3FF << 10) + 0x3FF = 0x10FFFF, the last code point. A surrogate
  // without its partner becomes U+FFFD and its neighbours are kept.
  struct Case {
    std::u16string in;
    std::wstring out;
    bool valid;  // converts back to the same units
  } cases[] = {
      {u"plain", L"plain", true},
      {u"\u00e9\u4e2d", L"\u00e9\u4e2d", true},
      {u"\U0001F600", L"\U0001F600", true},
      {std::u16string(u"a") + char16_t(0xD800) + u"b", L"a\uFFFDb", false},  // unpaired high
      {std::u16string(u"a") + char16_t(0xDC00), L"a\uFFFD", false},          // unpaired low
      {std::u16string(1, char16_t(0xD83D)), L"\uFFFD", false},               // high at the end
      {u"0123456789abcdef\U0001F680tail of a longer text", L"0123456789abcdef\U0001F680tail of a longer text", true},
      {u"0123456789abcdef0123456789abcdef", L"0123456789abcdef0123456789abcdef", true},
      {std::u16string(u"01234567") + char16_t(0xDBFF) + char16_t(0xDFFF) + u"89", L"01234567\U0010FFFF89", true},
  };
  for (const Case& c : cases) {
    // Starts with a character already in place to show that the conversion appends and does not
    // overwrite.
    std::wstring out = L">";
    cxmlAppendUtf16(out, c.in.data(), c.in.size());
    EXPECT_EQ(out, L">" + c.out);
    // An unpaired surrogate cannot come back, since U+FFFD no longer tells which unit it replaced.
    if (c.valid) {
      EXPECT_EQ(cxmlToUtf16(c.out), c.in);
    }
  }
  std::wstring beyond = L"x";
  // 0x110000 is one past the last code point and has no UTF-16 form, so it too is replaced by
  // U+FFFD.
  beyond.push_back(static_cast<wchar_t>(0x110000));
  EXPECT_EQ(cxmlToUtf16(beyond), u"x\uFFFD");
  // A null pointer counts as empty text.
  EXPECT_EQ(cxmlFromUtf16(nullptr), L"");
}

// --- Untrusted documents -------------------------------------------------

TEST(XmlReader, NoExternalEntityOrDtdIsRead) {
  qvtest::ScratchDir dir;
  const std::string secret = (dir / "secret.txt").string();
  std::ofstream(secret) << "SECRET";
  const std::string dtd = (dir / "defaults.dtd").string();
  // If this were loaded, element a would gain the attribute leaked, and &e; would expand to the
  // marker text. The checks below look for both.
  std::ofstream(dtd) << "<!ATTLIST a leaked CDATA 'SECRET'><!ENTITY e 'SECRET'>";
  // The routes are an entity given by file URL, one given by plain path, a parameter entity
  // expanded inside the DTD, and an external DTD without and with a reference to its entity.
  const std::string cases[] = {
      "<!DOCTYPE a [<!ENTITY e SYSTEM 'file://" + secret + "'>]><a>&e;</a>",
      "<!DOCTYPE a [<!ENTITY e SYSTEM '" + secret + "'>]><a x='1'>&e;</a>",
      "<!DOCTYPE a [<!ENTITY % p SYSTEM 'file://" + secret + "'>%p;]><a/>",
      "<!DOCTYPE a SYSTEM 'file://" + dtd + "'><a/>",
      "<!DOCTYPE a SYSTEM 'file://" + dtd + "'><a>&e;</a>",
  };
  for (const std::string& xml : cases) {
    CxmlDocument document;
    CxmlParser parser;
    // The result is left unchecked on purpose: skipping the reference and failing the parse are
    // both acceptable, as long as the tree holds none of the outside text.
    parser.parseMemory(xml, &document);
    // Whatever the outcome, nothing of the outside files reached the tree.
    const std::string written = xmltest::write(document);
    EXPECT_EQ(written.find("SECRET"), std::string::npos) << xml;
    EXPECT_EQ(written.find("leaked"), std::string::npos) << xml;
  }
}

TEST(XmlReader, EntityExpansionIsBounded) {
  // Nested expansion ("billion laughs"): stopped by the count of expansions.
  std::string lol = "<!DOCTYPE a [<!ENTITY l0 'lol'>";
  // Each level refers ten times to the one before, so l9 stands for 10^9 copies of "lol", some
  // three billion characters, from a document of well under a kilobyte.
  for (int i = 1; i < 10; ++i) {
    lol += "<!ENTITY l" + std::to_string(i) + " '";
    for (int j = 0; j < 10; ++j) lol += "&l" + std::to_string(i - 1) + ";";
    lol += "'>";
  }
  lol += "]><a>&l9;</a>";
  {
    CxmlDocument document;
    RecordingParser parser;
    EXPECT_FALSE(parser.parseMemory(lol, &document));
    EXPECT_EQ(parser.getStatus(), CxmlParseStatus::ParseError);
  }
  // One large entity used within the count limit: stopped by the size bound.
  std::string big = "<!DOCTYPE a [<!ENTITY big '" + std::string(100000, 'x') + "'>]><a>";
  // About 125 KB of source would grow to 5000 times 100000, that is 500 million characters. With
  // only 5000 expansions, the count limit does not trigger and the status is TooLarge, not
  // ParseError.
  for (int i = 0; i < 5000; ++i) big += "&big;";
  big += "</a>";
  {
    CxmlDocument document;
    RecordingParser parser;
    EXPECT_FALSE(parser.parseMemory(big, &document));
    EXPECT_EQ(parser.getStatus(), CxmlParseStatus::TooLarge);
    EXPECT_EQ(parser.count("fatal"), 1u);
  }
  // Attribute defaults multiplied by many elements: the same bound.
  std::string defaults = "<!DOCTYPE a [<!ATTLIST b v CDATA '" + std::string(10000, 'y') + "'>]><a>";
  // No entity is involved here: every <b/> receives the 10000 character default, 30 million
  // characters in all from about 22 KB of source.
  for (int i = 0; i < 3000; ++i) defaults += "<b/>";
  defaults += "</a>";
  {
    CxmlDocument document;
    CxmlParser parser;
    EXPECT_FALSE(parser.parseMemory(defaults, &document));
    EXPECT_EQ(parser.getStatus(), CxmlParseStatus::TooLarge);
  }
  // Predefined entities and modest use of declared ones are fine.
  std::string many = "<!DOCTYPE a [<!ENTITY e 'ee'>]><a v='&e;&amp;'>";
  // These 300000 references give one character each and must not count as entity expansions, or a
  // long text with many escapes would be refused.
  for (int i = 0; i < 100000; ++i) many += "&amp;&lt;&#65;";
  for (int i = 0; i < 1000; ++i) many += "&e;";
  many += "</a>";
  CxmlDocument document;
  CxmlParser parser;
  ASSERT_TRUE(parser.parseMemory(many, &document));
  // Three characters from each of the 100000 rounds, plus two from each of the 1000 uses of e.
  EXPECT_EQ(document.getRoot()->getText().size(), 300000u + 2000u);
  EXPECT_EQ(document.getRoot()->getAttribute(0)->getValue(), L"ee&");
}

TEST(XmlReader, NestingIsBounded) {
  auto nested = [](int depth) {
    std::string xml;
    for (int i = 0; i < depth; ++i) xml += "<e>";
    for (int i = 0; i < depth; ++i) xml += "</e>";
    return xml;
  };
  {
    CxmlDocument document;
    CxmlParser parser;
    // The default bound is inclusive: 1000 levels pass and 1001 fail.
    EXPECT_TRUE(parser.parseMemory(nested(1000), &document));
  }
  for (int depth : {1001, 200000}) {
    CxmlDocument document;
    RecordingParser parser;
    EXPECT_FALSE(parser.parseMemory(nested(depth), &document));
    EXPECT_EQ(parser.getStatus(), CxmlParseStatus::TooDeep);
    ASSERT_EQ(parser.count("fatal"), 1u);
    // The message has to name the bound, so that a user can see which limit was hit.
    EXPECT_NE(parser.reports[0].message.find(L"1000"), std::wstring::npos);
    // The tree as far as read is intact and can be written.
    EXPECT_FALSE(xmltest::write(document).empty());
  }
  CxmlDocument document;
  CxmlParser parser;
  parser.setMaxDepth(5);
  EXPECT_TRUE(parser.parseMemory(nested(5), &document));
  CxmlDocument deeper;
  EXPECT_FALSE(parser.parseMemory(nested(6), &deeper));
}

TEST(XmlReader, OutOfMemoryFailsTheParse) {
  // A reader whose elements cannot be made reports it; the parse fails.
  struct Starved : CxmlParser {
    CxmlElement* createElement(CxmlElement* element, CxmlElement* parent) override {
      if (element->getName() == L"big") {
        // Null alone only means that the element is not wanted, and the parse would go on and
        // succeed. This call is what turns it into a failure.
        noteOutOfMemory();
        return nullptr;
      }
      return CxmlParser::createElement(element, parent);
    }
  };
  CxmlDocument document;
  Starved parser;
  EXPECT_FALSE(parser.parseMemory("<a><b/><big/><c/></a>", &document));
  EXPECT_EQ(parser.getStatus(), CxmlParseStatus::OutOfMemory);
  // Only b was added. The c after the failing element is not, although createElement would have
  // accepted it.
  EXPECT_EQ(document.getRoot()->getChildCount(), 1);
  // The next parse starts clean.
  CxmlDocument next;
  // Uses the same parser again, so an out-of-memory mark left over from the failed parse would
  // show here.
  EXPECT_TRUE(parser.parseMemory("<a><b/></a>", &next));
}

// --- Threads and locale --------------------------------------------------

// Runs in a fresh process (death-test child), so that the parser library is
// started by these threads racing for it.
void parseInThreadsFromColdStart() {
  std::string xml = "<root>";
  for (int i = 0; i < 2000; ++i) xml += "<item n=\"" + std::to_string(i) + "\">text</item>";
  xml += "</root>";
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The threads share xml, which they only read, and the atomic counter. Capturing by reference
    // is sound because all of them are joined before this function ends.
    threads.emplace_back([&] {
      CxmlDocument document;
      CxmlParser parser;
      if (parser.parseMemory(xml, &document) && document.getRoot()->getChildCount() == 2000) ++good;
    });
  }
  for (std::thread& t : threads) t.join();
  // The death test judges the process by its exit code, so the function must end the process and
  // not return.
  std::exit(good == 8 ? 0 : 1);
}

TEST(XmlReaderDeathTest, FirstParsesOnSeveralThreadsAtOnce) {
  // In this style the child starts the test program afresh and runs only this test. The default
  // style forks the running process, which would carry over a parser library already started
  // there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(parseInThreadsFromColdStart(), ::testing::ExitedWithCode(0), "");
}

TEST(XmlReader, ParsesInParallel) {
  std::string xml = "<root>";
  for (int i = 0; i < 500; ++i) xml += "<item v=\"" + std::to_string(i) + ".5\"/>";
  xml += "</root>";
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int k = 0; k < 5; ++k) {
        CxmlDocument document;
        CxmlParser parser;
        // The size check is a cheap test for completeness: the written form is longer than the
        // source, so output cut short would be caught.
        if (parser.parseMemory(xml, &document) && xmltest::write(document).size() > xml.size()) ++good;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Four threads with five rounds each.
  EXPECT_EQ(good, 20);
}

struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // "\3" is a single character of value 3, meaning groups of three digits, and not the digit '3'.
  // With it a stream writes 1234567 as 1.234.567.
  std::string do_grouping() const override { return "\3"; }
};
// Facets are looked up by character type, so wide streams would keep the point without this second
// one.
struct WideCommaDecimal : std::numpunct<wchar_t> {
  wchar_t do_decimal_point() const override { return L','; }
  wchar_t do_thousands_sep() const override { return L'.'; }
  std::string do_grouping() const override { return "\3"; }
};

// Under a German-style locale (C++ global locale and, where installed, the C
// numeric locale) the same texts read and write the same numbers.
TEST(XmlReader, NumbersIgnoreTheLocale) {
  const std::string xml = "<a d=\"1234.5\" i=\"-1234567\"><b v=\"0.1\"/></a>";
  // Called once before and once after the locale change. The string stream has to be made inside,
  // because a stream takes the global locale at its construction; one made earlier would keep the
  // classic one and prove nothing.
  auto roundTrip = [&] {
    CxmlDocument document;
    CxmlParser parser;
    EXPECT_TRUE(parser.parseMemory(xml, &document));
    std::ostringstream out;
    out.precision(15);
    CxmlFormatter formatter(out);
    const CxmlElement* a = document.getRoot();
    formatter.writeDoubleAttribute(L"d", CxmlTranscoder::toDouble(a->getAttribute(0)->getValue()));
    formatter.writeIntAttribute(L"i", CxmlTranscoder::toInt(a->getAttribute(1)->getValue()));
    formatter.writeDoubleAttribute(L"v", CxmlTranscoder::toDouble(a->getChild(0)->getAttribute(0)->getValue()));
    // Large enough for thousands separators to appear if the locale's grouping were applied, as
    // are the two integers.
    formatter.writeDoubleAttribute(L"big", 12345678.25);
    formatter.writeUnsignedAttribute(L"u", 4294967295u);
    formatter.flush();
    return out.str() + "|" + xmltest::write(document);
  };
  const std::string classic = roundTrip();
  // Checks the text before the bar against fixed values. Comparing only the two runs with each
  // other would miss a mistake common to both.
  EXPECT_EQ(classic.substr(0, classic.find('|')),
            " d=\"1234.5\" i=\"-1234567\" v=\"0.1\" big=\"12345678.25\" u=\"4294967295\"");

  // The locale objects own the facets made with new and delete them. The combined locale has no
  // name, so it cannot be relied on to change the C locale too, which is why LC_NUMERIC is set
  // separately.
  const std::locale saved =
      std::locale::global(std::locale(std::locale(std::locale::classic(), new CommaDecimal), new WideCommaDecimal));
  // Copied into a string, because the next call of setlocale may overwrite the text it returned.
  std::string savedC = std::setlocale(LC_NUMERIC, nullptr);
  bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  qvtest::ScratchDir localeDir;
  if (!german && qvtest::haveCommand("localedef")) {
    // Not installed: compile it from the system's locale sources.
    const auto made = qvtest::runCommand("localedef -i de_DE -f UTF-8 '" + (localeDir / "de_DE.UTF-8").string() + "'");
    if (made.status <= 1) {  // 1: warnings only
      ::setenv("LOCPATH", localeDir.path().c_str(), 1);
      // LOCPATH points the C library to the freshly compiled locale just for this call and is
      // removed right after, so later locale lookups are not affected.
      german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
      ::unsetenv("LOCPATH");
    }
  }
  if (german) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.1f", 0.5);
    // Makes sure that the C locale really uses the comma; otherwise the comparison below would
    // pass without testing it.
    EXPECT_STREQ(buf, "0,5");
  }
  const std::string localized = roundTrip();
  // Both locales go back before the comparison, so neither its failure message nor later tests run
  // under the changed ones.
  std::setlocale(LC_NUMERIC, savedC.c_str());
  std::locale::global(saved);
  EXPECT_EQ(localized, classic);
  if (!german) GTEST_LOG_(INFO) << "de_DE.UTF-8 not installed: only the C++ global locale was changed";
}

}  // namespace
