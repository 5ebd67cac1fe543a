// The corpus of sample documents: each parses as expected, is written in the
// project layout, passes xmllint, and reads back as the same tree.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/TestData.h"
#include "XmlTestSupport.h"

namespace {

using xmltest::RecordingParser;

// Binary mode keeps line ends as they are, which the byte-for-byte comparison with the written
// text needs. A file that cannot be opened gives an empty string, so a missing expected file shows
// up as a difference.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One row of the corpus with its expected outcome. When parses is false, exactly one error, fatal
// error or exception must be reported; warnings are counted apart and do not fail a parse.
struct CorpusFile {
  const char* name;
  bool parses;
  size_t warnings;
  bool wellFormed;  // for the independent check with Python's parser
};

// Each name is used three times: for the source, for the file of the same name under "expected",
// and, up to its first dot, for the test's name, so that part must be unique. The last two rows
// fail to parse but still go through the whole round trip with the tree that was kept.
const CorpusFile kCorpus[] = {
    {"unknown_elements.xml", true, 0, true}, {"attribute_order.xml", true, 0, true}, {"entities.xml", true, 0, true},
    {"whitespace.xml", true, 0, true},       {"project_like.xml", true, 0, true},    {"utf16.xml", true, 0, true},
    {"warning_only.xml", true, 1, true},     {"second_root.xml", false, 0, false},   {"truncated.xml", false, 0, false},
};

class XmlCorpus : public ::testing::TestWithParam<CorpusFile> {};

// Parses, writes, checks the written text against its expected form, parses
// the written text again and compares the trees; writing the second tree
// gives the same bytes.
TEST_P(XmlCorpus, RoundTrip) {
  const CorpusFile& file = GetParam();
  const std::filesystem::path source = xmltest::corpusDir() / file.name;
  CxmlDocument first;
  RecordingParser parser;
  EXPECT_EQ(parser.parse(xmltest::widePath(source), &first), file.parses);
  EXPECT_EQ(parser.count("warning"), file.warnings);
  EXPECT_EQ(parser.count("error") + parser.count("fatal") + parser.count("exception"), file.parses ? 0u : 1u);
  // This holds for the failing files too, since everything below works on the partial tree.
  ASSERT_NE(first.getRoot(), nullptr);

  bool ok = false;
  const std::string written = xmltest::write(first, &ok);
  ASSERT_TRUE(ok);
  const std::filesystem::path expected = xmltest::corpusDir() / "expected" / file.name;
  EXPECT_EQ(written, readFile(expected)) << "differs from " << expected;

  // A new parser keeps the reports of the first read out of the check below. The written text must
  // read back without any report, even for warning_only.xml, whose source gives one warning, and
  // for truncated.xml, whose source does not parse.
  CxmlDocument second;
  RecordingParser again;
  ASSERT_TRUE(again.parseMemory(written, &second)) << written;
  EXPECT_TRUE(again.reports.empty());
  EXPECT_TRUE(xmltest::sameTree(first.getRoot(), second.getRoot()));
  EXPECT_EQ(xmltest::write(second), written);

  qvtest::ScratchDir dir;
  const std::filesystem::path out = dir / file.name;
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before the outside tools read it.
  std::ofstream(out, std::ios::binary) << written;
  // xmllint is optional on a developer's machine, but its absence is a failure when the CI
  // variable is set, so the check cannot be skipped there unnoticed.
  if (qvtest::haveCommand("xmllint")) {
    const auto lint = qvtest::runCommand("xmllint --noout '" + out.string() + "'");
    EXPECT_EQ(lint.status, 0) << lint.output;
  } else if (std::getenv("CI") != nullptr) {
    ADD_FAILURE() << "xmllint missing";
  }
  // The script gets the source and the written file, so a mistake that our parser makes the same
  // way on both reads can still be found. Rows whose source is not well-formed are left out, as an
  // XML parser has to reject them.
  if (file.wellFormed) {
    const std::filesystem::path script =
        std::filesystem::path(QV_SOURCE_DIR) / "tests" / "document" / "xml_tree_compare.py";
    const auto check = qvtest::runCommand(qvtest::python() + " '" + script.string() + "' '" + source.string() + "' '" +
                                          out.string() + "'");
    EXPECT_EQ(check.status, 0) << check.output;
  }
}

// GoogleTest allows no dots in test names, so the extension is cut off: "utf16.xml" becomes
// "utf16".
INSTANTIATE_TEST_SUITE_P(Files, XmlCorpus, ::testing::ValuesIn(kCorpus), [](const auto& info) {
  std::string name = info.param.name;
  return name.substr(0, name.find('.'));
});

// Returns the first direct child with this name, or null if there is none; deeper levels are not
// searched. The parent must not be null.
const CxmlElement* child(const CxmlElement* e, const wchar_t* name) {
  for (const CxmlElement* c : e->getChildren())
    if (c->getName() == name) return c;
  return nullptr;
}

// Returns the address of the caller's document so that getRoot() can be chained. The caller's
// object owns the tree and must outlive every element pointer taken from it. The parse result is
// not passed on; callers check the root instead.
CxmlDocument* load(const char* name, CxmlDocument& document) {
  CxmlParser parser;
  parser.parse(xmltest::widePath(xmltest::corpusDir() / name), &document);
  return &document;
}

TEST(XmlCorpusContent, WhiteSpaceFolding) {
  CxmlDocument document;
  const CxmlElement* root = load("whitespace.xml", document)->getRoot();
  ASSERT_NE(root, nullptr);
  const std::wstring longText =
      L"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n"
      L"y and then a second line that is long enough to break once more at some white space\nnear here ok";
  // White space before the text is dropped and inner runs shrink to one space, but a trailing run
  // leaves one space behind, as in "ends with space ". Text of white space alone becomes empty.
  // Text on both sides of a child is joined into the parent's single text, as "Mixed" shows.
  const std::pair<const wchar_t*, std::wstring> expected[] = {
      {L"Leading", L"starts late"},
      {L"Runs", L"a b c"},
      {L"Trailing", L"ends with space "},
      {L"OnlySpace", L""},
      {L"Long", longText},
      {L"CarriageReturn", L"a\rb \r c"},
      {L"Cdata", L"one <two> & three four"},
      {L"Commented", L"left rightend"},
      {L"CharRef", L"x y z w"},
      {L"Mixed", L"before the child after the child "},
      {L"MixedTight", L"tighttext"},
      {L"Indented", L""},
  };
  for (const auto& [name, text] : expected) {
    const CxmlElement* e = child(root, name);
    // ASSERT is needed because the next line uses the pointer; the message names the row, which
    // the loop would otherwise hide.
    ASSERT_NE(e, nullptr) << xmltest::toUtf8(name);
    EXPECT_EQ(e->getText(), text) << xmltest::toUtf8(name);
  }
  EXPECT_EQ(child(child(root, L"Indented"), L"Inner")->getText(), L"value ");
  EXPECT_EQ(child(child(root, L"MixedTight"), L"Child")->getText(), L"inner");
}

TEST(XmlCorpusContent, EntitiesAndReferences) {
  CxmlDocument document;
  const CxmlElement* root = load("entities.xml", document)->getRoot();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->getAttribute(0)->getValue(), L"Korveth & Partners");
  const CxmlElement* book = root->getChild(0);
  ASSERT_EQ(book->getAttributeCount(), 2);  // the declared default comes after
  EXPECT_EQ(book->getAttribute(0)->getValue(), L"Caf\u00e9 \u4e2d\u6587 \U0001F600");
  EXPECT_EQ(book->getAttribute(1)->getName(), L"status");
  EXPECT_EQ(book->getAttribute(1)->getValue(), L"draft");
  EXPECT_EQ(book->getText(), L"Korveth & Partners wrote it.");
  const CxmlElement* second = root->getChild(1);
  // The same attribute given in the document replaces the declared default, so this one reads
  // "final" where the first book got "draft".
  EXPECT_EQ(second->getAttribute(0)->getValue(), L"final");
  EXPECT_EQ(second->getText(), L"Text with entity space and <angle> brackets.");
  const CxmlElement* note = root->getChild(2);
  EXPECT_EQ(note->getText(), L"Hello, ");
  ASSERT_EQ(note->getChildCount(), 1);  // markup inside an entity is parsed
  EXPECT_EQ(note->getChild(0)->getText(), L"not a tag");
  EXPECT_EQ(root->getChild(3)->getText(), L"\"quoted\" & 'apostrophes'");
  // XML forbids a bare "]]>" in character data, so the text here is compared after references have
  // been resolved.
  EXPECT_EQ(root->getChild(4)->getText(), L"a > b and c ]]> d");
}

TEST(XmlCorpusContent, AttributesInDocumentOrder) {
  CxmlDocument document;
  const CxmlElement* root = load("attribute_order.xml", document)->getRoot();
  ASSERT_NE(root, nullptr);
  // Order is that of the document, not alphabetical, and names are case-sensitive: "alpha" and
  // "Alpha" are two attributes.
  const wchar_t* names[] = {L"zeta", L"alpha", L"mid", L"Alpha", L"empty", L"spaced"};
  ASSERT_EQ(root->getAttributeCount(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(root->getAttribute(i)->getName(), names[i]);
  // Attribute values are not folded like element text; leading, doubled and trailing spaces all
  // stay.
  EXPECT_EQ(root->getAttribute(5)->getValue(), L"  two  spaces  ");
  const CxmlElement* values = root->getChild(0);
  // References are resolved once only, so "lit" keeps a literal "&amp;" in its value. Tabs and
  // line breaks given as references survive, unlike the literal ones checked at the end of this
  // test.
  const std::pair<const wchar_t*, const wchar_t*> expected[] = {
      {L"quote", L"say \"hi\""}, {L"apos", L"it's"},   {L"amp", L"A&B"},    {L"lit", L"A&amp;B"}, {L"lt", L"a<b"},
      {L"gt", L"a>b"},           {L"tabref", L"a\tb"}, {L"lfref", L"a\nb"}, {L"crref", L"a\rb"},  {L"mixed", L"\"<&>'"},
  };
  ASSERT_EQ(values->getAttributeCount(), 10);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(values->getAttribute(i)->getName(), expected[i].first);
    EXPECT_EQ(values->getAttribute(i)->getValue(), expected[i].second);
  }
  // Literal line breaks and tabs in a value are normalised to spaces.
  EXPECT_EQ(root->getChild(1)->getAttribute(0)->getValue(), L"line one line two tabbed");
}

TEST(XmlCorpusContent, SecondTopLevelElementAndTruncation) {
  // A second top-level element is not well-formed XML: the parser library
  // stops there, the parse fails and the first element's tree is kept.
  CxmlDocument twoRoots;
  RecordingParser parser;
  EXPECT_FALSE(parser.parse(xmltest::widePath(xmltest::corpusDir() / "second_root.xml"), &twoRoots));
  ASSERT_NE(twoRoots.getRoot(), nullptr);
  EXPECT_EQ(twoRoots.getRoot()->getName(), L"First");
  EXPECT_EQ(twoRoots.getRoot()->getChildCount(), 1);
  // Checked before the parser is used again for the truncated file, so only reports of the first
  // read can be counted.
  ASSERT_EQ(parser.reports.size(), 1u);
  EXPECT_EQ(parser.reports[0].line, 5u);

  CxmlDocument truncated;
  EXPECT_FALSE(parser.parse(xmltest::widePath(xmltest::corpusDir() / "truncated.xml"), &truncated));
  ASSERT_NE(truncated.getRoot(), nullptr);
  EXPECT_EQ(truncated.getRoot()->getName(), L"Korveth");
  ASSERT_EQ(truncated.getRoot()->getChildCount(), 1);
  // The child whose start tag was read before the cut stays in the tree with its attributes,
  // although the parse as a whole fails.
  EXPECT_EQ(truncated.getRoot()->getChild(0)->getAttribute(0)->getValue(), L"cut here");
}

TEST(XmlCorpusContent, Utf16Document) {
  CxmlDocument document;
  const CxmlElement* root = load("utf16.xml", document)->getRoot();
  ASSERT_NE(root, nullptr);
  // The last character lies outside the 16-bit range, so UTF-16 stores it as a surrogate pair.
  // Where wchar_t has 32 bits, the two halves must arrive as one character to match the literal;
  // the text below checks the same for element content.
  EXPECT_EQ(root->getAttribute(0)->getValue(), L"\u00e9t\u00e9 \u4e2d\u6587 \U0001F680");
  EXPECT_EQ(root->getText(), L"Plane \U00010348 text");
}

}  // namespace
