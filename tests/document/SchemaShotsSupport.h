#pragma once
// Reading and writing small project documents in the schema tests of shots,
// registration and assets: parse text with the project-document reader, write
// a document or a single element as the project writer does (15 significant
// digits).
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "document/CqvpDocument.h"
#include "document/CqvpElements.h"
#include "document/CqvpParser.h"
#include "document/CxmlFormatter.h"

namespace schematest {

inline std::unique_ptr<CqvpDocument> readDocument(std::string_view xml) {
  auto document = std::make_unique<CqvpDocument>();
  CqvpParser parser;
  const bool ok = parser.parseMemory(xml, document.get());
  EXPECT_TRUE(ok) << "document did not parse:\n" << xml;
  return document;
}

inline std::string writeDocument(const CxmlDocument& document) {
  std::ostringstream out;
  out.precision(15);
  CxmlFormatter formatter(out);
  EXPECT_TRUE(formatter.formatDocument(document));
  return out.str();
}

// The element with its subtree, written at depth 0 (empty when omitted).
inline std::string writeElement(const CxmlElement& element) {
  std::ostringstream out;
  out.precision(15);
  {
    CxmlFormatter formatter(out);
    formatter.writeElement(element);
    EXPECT_TRUE(formatter.flush());
  }
  return out.str();
}

// A document "Korveth" > "Project" holding the fragment.
inline std::string inProject(std::string_view fragment) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Korveth><Project>" + std::string(fragment) +
         "</Project></Korveth>";
}

// The typed "Project" of a document read from inProject().
inline CqvpProject* projectOf(const CqvpDocument& document) {
  return document.typedRoot != nullptr ? document.typedRoot->Project : nullptr;
}

// Reads inProject(fragment) and writes the first child of "Project" alone.
inline std::string rewriteInProject(std::string_view fragment) {
  auto document = readDocument(inProject(fragment));
  CqvpProject* project = projectOf(*document);
  if (project == nullptr || project->getChildCount() == 0) {
    ADD_FAILURE() << "no Project child in " << fragment;
    return {};
  }
  return writeElement(*project->getChild(0));
}

// Reads "Korveth" holding the fragment and writes the root's first child alone.
inline std::string rewriteInRoot(std::string_view fragment) {
  auto document = readDocument("<Korveth>" + std::string(fragment) + "</Korveth>");
  if (document->typedRoot == nullptr || document->typedRoot->getChildCount() == 0) {
    ADD_FAILURE() << "no root child in " << fragment;
    return {};
  }
  return writeElement(*document->typedRoot->getChild(0));
}

// One row of a rewrite table: a fragment read and written back alone. A row
// of four says what it shows and where the fragment stands; a row of two is
// a fragment under the root, named by its own text.
struct RewriteCase {
  RewriteCase(const char* what, const char* input, const char* expected, bool underRoot = false)
      : what(what), input(input), expected(expected), underRoot(underRoot) {}
  RewriteCase(const char* input, const char* expected)
      : what(input), input(input), expected(expected), underRoot(true) {}

  const char* what;
  const char* input;     // a fragment under "Project", or under the root with underRoot
  const char* expected;  // that fragment written alone ("" when omitted)
  bool underRoot;
};

// The fragment of the row read where it stands and written back alone.
inline std::string rewrite(const RewriteCase& row) {
  return row.underRoot ? rewriteInRoot(row.input) : rewriteInProject(row.input);
}

// The tables instantiate this fixture (INSTANTIATE_TEST_SUITE_P); its one
// test is defined in SchemaShotsGroups.cpp.
class TableRewrite : public ::testing::TestWithParam<RewriteCase> {};

// Typed child of a generic child list by position, or null when it is of
// another class.
template <typename T>
T* childAs(const CxmlElement& parent, int index) {
  return dynamic_cast<T*>(parent.getChild(index));
}

}  // namespace schematest
